// The parts of the front end that the administration server uses as they
// stand: the start of the HTTP state record and the page of a request
// that names no virtual host.  They stand alone so that linking them pulls
// in nothing of the cache server's connection state machine.
#include "wxfe.h"

#include "memmgr/wxmm.h"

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
