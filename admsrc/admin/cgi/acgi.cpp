// The growing text buffer and the request entry of the administration
// interface.
#include "admin/cgi/acgi.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "memmgr/wxmm.h"

namespace marlposta {

namespace {
void x_Reserve(ACGI_SB *sb, uint32_t more)
{
    if (sb->length + more + 1 <= sb->size) return;
    uint32_t size = sb->size ? sb->size : 256;
    while (size < sb->length + more + 1) size *= 2;
    char *p = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(size), nullptr, WXMM_COMMENT));
    if (sb->data) {
        memcpy(p, sb->data, sb->length + 1);
        wxmmFreeF(sb->data, WXMM_COMMENT);
    } else {
        p[0] = '\0';
    }
    sb->data = p;
    sb->size = size;
}
}  // namespace

void ACGI_SBInit(ACGI_SB *sb)
{
    sb->data = nullptr;
    sb->size = 0;
    sb->length = 0;
    x_Reserve(sb, 0);
}

void ACGI_SBFree(ACGI_SB *sb)
{
    if (sb->data) wxmmFreeF(sb->data, WXMM_COMMENT);
    sb->data = nullptr;
    sb->size = sb->length = 0;
}

void ACGI_SBAppendString(ACGI_SB *sb, const char *text)
{
    if (!text) return;
    const uint32_t n = static_cast<uint32_t>(strlen(text));
    x_Reserve(sb, n);
    memcpy(sb->data + sb->length, text, n + 1);
    sb->length += n;
}

void ACGI_SBAppendFormatString(ACGI_SB *sb, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    const int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        x_Reserve(sb, static_cast<uint32_t>(n));
        vsnprintf(sb->data + sb->length, static_cast<size_t>(n) + 1, format, ap);
        sb->length += static_cast<uint32_t>(n);
    }
    va_end(ap);
}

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
