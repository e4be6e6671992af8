// incomplete: the administration server's HTTP service is not built yet.
// Until it is, the ports of the ADMINISTRATION listeners are opened and
// every connection on them is answered "503 Service Unavailable" and
// closed; the HTTP state itself (g_HTTPState, HTTP_StateInit) is the cache
// server's, whose termination reason the thread layer keeps.
#ifndef ADMHTTP_H
#define ADMHTTP_H

#include <cstdint>

struct XMLCfg_ListenerT;

namespace marlposta {

// Builds the port table from the listeners of port type 4
// (ADMINISTRATION) in order; 0 on success.
int HTTP_Configure(uint32_t maxConnections, const XMLCfg_ListenerT *listeners, uint32_t listenerCount);
// Opens the listeners of the port table; only type 4 (ADMINISTRATION) is
// opened in the administration server, whatever the argument.  Non-zero
// when every one is open.
int HTTP_OpenPorts(int portTypes);
// Closes the listeners (the poll registry closes the accepted sockets).
void Http_CleanUp(void);
// The number of ports in the table, and the port number of entry i (the
// bound port, also when the configuration asked for port 0).
uint32_t HTTP_PortCount(void);
uint32_t HTTP_PortNumber(uint32_t i);

}  // namespace marlposta

#endif
