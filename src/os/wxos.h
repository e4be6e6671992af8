// Origin servers: the origin table, site patterns, load balancing and the
// network user of the origin side.
// INCOMPLETE: the network user is registered; the origin table and load
// balancing grow here in place.
#ifndef WXOS_H
#define WXOS_H

#include "net/wxnet.h"

// The network user of all origin, member and ping connections.
extern wxnetUserT *wxOS_netUser;

// 1 when the network user for origin connections was registered, else 0.
int wxOS_usrInit(void);
// 0 when the origin servers were set up, else an error code.
int wxOS_Initialize(void);

#endif
