// The administration interface's request entry (its stand-in): every
// request is answered with a page saying that the interface is not yet
// built.  A program of its own, for a test that puts a responder of its
// own in its place, links it alone.
#include <cstdio>

#include "admin/cgi/acgi.h"

namespace marlposta {

void ACGI_ProcessRequest(void)
{
    static const char kPage[] =
        "<HTML><HEAD><TITLE>Marlpost Administration</TITLE></HEAD>\n"
        "<BODY>The administration interface is not yet built.</BODY></HTML>\n";
    printf("Status: 503 Service Unavailable\r\nContent-Type: text/html\r\nContent-Length: %zu\r\n\r\n%s",
           sizeof kPage - 1, kPage);
    fflush(stdout);
}

}  // namespace marlposta
