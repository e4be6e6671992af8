// Origin access: request routing, the origin fetch state machine and the
// origin connection pool.
// INCOMPLETE: only the start-up and shut-down steps exist; routing, the
// fetch and the pool grow here in place.
#ifndef WXBE_H
#define WXBE_H

#include <cstdint>

// 0 (in routing-only mode it clears the settings that mode does not use);
// non-zero fails the start.
int  RoutingOnly_Init(void);
// Starts the connection pool for the number of servers; 1, else 0.
int  connPool_Init(uint32_t numServers);
// Writes the pool totals to the pool trace and closes it.
void connPoolShutDown(void);

// Builds the page-assembly tag-info chain of a body list from its body.
// INCOMPLETE: page assembly does not exist yet, so there is nothing to
// build; 0.
struct wxcaDocBufListT;
int  wxbeCreateTagInfoBrigade(wxcaDocBufListT *list, uint32_t flags);

#endif
