// Environment of the tests of sites, rules, filters, security, validators
// and log styles (cfg_env.h, with the regular expressions started too).
#ifndef RULES_ENV_H
#define RULES_ENV_H

#include "cfg_env.h"

// The configuration memory context of a test (freed at its end).
wxmmCtx *TestCtx();

#endif
