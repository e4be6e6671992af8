// The scenario test kit: a scripted origin, the cache server as a
// process on a generated configuration, and an HTTP client with
// expectations.  An end-to-end case starts the origins, starts the server
// with sites naming them, sends requests and checks both ends.
#ifndef TESTS_SCENARIO_H
#define TESTS_SCENARIO_H

#include "proc.h"
#include "scenario_client.h"
#include "scenario_cluster.h"
#include "scenario_net.h"
#include "scenario_origin.h"
#include "scenario_server.h"

#endif
