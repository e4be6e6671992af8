// The HTTP configuration and state records of the process, their start,
// the starting values of a request record and the page of a request that
// names no virtual host.  Both programs link them; nothing here reaches
// the cache server's connection state machine.
#include "wxxc.h"

#include "memmgr/wxmm.h"

HTTPConfigT g_HTTPConfig;
HTTPStateT  g_HTTPState;

int HTTP_StateInit(void)
{
    g_HTTPState.netUser = nullptr;
    g_HTTPState.portsBegin = nullptr;
    g_HTTPState.portsEnd = nullptr;
    g_HTTPState.nSocketCount = 0;
    g_HTTPState.nConnectCount.store(0);
    g_HTTPState.bClosedPorts = 0;
    g_HTTPState.ADITerminationReason.store(0);
    wxtdMutex_NewF(&g_HTTPState.mutex, WXMM_COMMENT);
    return 1;
}

const char x_InvalidHost[] =
    "<HTML><HEAD><TITLE>Invalid Host Specified</TITLE></HEAD>\r\n<BODY>The request did not specify a valid "
    "virtual host.</BODY></HTML>\r\n";

void wxfeReqStartValues(wxfeReqT *req)
{
    req->nAliasIndex = -1;
    req->rePostMember = -1;
    req->resolvedSitePatternIndex = -1;
    req->osIndex = -1;
    // No slot until a lookup hashes the key: slot 0 is some member's.
    req->ownerSlotIndex = -1;
    req->resultCell = req->resultStore;
}
