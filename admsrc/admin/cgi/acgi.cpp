// The growing text buffer, the page templates and the writing of the CGI
// response.
#include "admin/cgi/acgi.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "memmgr/wxmm.h"

namespace marlposta {

ACGI_SB ACGI_sb_Response = {nullptr, 0, 0};
int     ACGI_ResponseKind = ACGI_ResponseHTML;
int     ACGI_ResponseTopLevel = 0;

namespace {
// Grows the buffer by the larger of the minimum step and the shortfall
// of a text of n bytes (without its NUL), keeping the text.
void x_Grow(ACGI_SB *sb, int32_t n)
{
    const int32_t shortfall = n + 1 - (sb->capacity - sb->length);
    if (shortfall <= 0) return;
    const int32_t capacity = sb->capacity + (shortfall > ACGI_SBMinGrowth ? shortfall : ACGI_SBMinGrowth);
    char *p = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, capacity, nullptr, WXMM_COMMENT));
    memcpy(p, sb->data, static_cast<size_t>(sb->length) + 1);
    wxmmFreeF(sb->data, WXMM_COMMENT);
    sb->data = p;
    sb->capacity = capacity;
}

void x_AppendV(ACGI_SB *sb, const char *format, va_list ap)
{
    va_list again;
    va_copy(again, ap);
    if (!ACGI_SBAppendFormatStringV_x(sb, format, ap)) (void)ACGI_SBAppendFormatStringV_x(sb, format, again);
    va_end(again);
}
}  // namespace

void ACGI_SBInit(ACGI_SB *sb)
{
    sb->data = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, ACGI_SBInitialSize, nullptr, WXMM_COMMENT));
    sb->data[0] = '\0';
    sb->capacity = ACGI_SBInitialSize;
    sb->length = 0;
}

void ACGI_SBFree(ACGI_SB *sb)
{
    if (sb->data) wxmmFreeF(sb->data, WXMM_COMMENT);
    sb->data = nullptr;
    sb->capacity = sb->length = 0;
}

void ACGI_SBAppendString(ACGI_SB *sb, const char *text)
{
    if (!text) return;
    const int32_t n = static_cast<int32_t>(strlen(text));
    x_Grow(sb, n);
    memcpy(sb->data + sb->length, text, static_cast<size_t>(n) + 1);
    sb->length += n;
}

int ACGI_SBAppendFormatStringV_x(ACGI_SB *sb, const char *format, va_list ap)
{
    const size_t room = static_cast<size_t>(sb->capacity - sb->length);
    const int n = vsnprintf(sb->data + sb->length, room, format, ap);
    if (n < 0) {
        sb->data[sb->length] = '\0';
        return 1;
    }
    if (static_cast<size_t>(n) < room) {
        sb->length += n;
        return 1;
    }
    sb->data[sb->length] = '\0';
    x_Grow(sb, n);
    return 0;
}

int ACGI_SBAppendFormatString(ACGI_SB *sb, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    x_AppendV(sb, format, ap);
    va_end(ap);
    return 1;
}

int ACGI_SBWriteFormatString(ACGI_SB *sb, const char *format, ...)
{
    ACGI_SBResetString(sb);
    va_list ap;
    va_start(ap, format);
    x_AppendV(sb, format, ap);
    va_end(ap);
    return 1;
}

void ACGI_SBResetString(ACGI_SB *sb)
{
    sb->length = 0;
    sb->data[0] = '\0';
}

void ACGI_SBResetStringLen(ACGI_SB *sb, int32_t length)
{
    sb->length = length;
    sb->data[length] = '\0';
}

const char *ACGI_GetTemplateBuffer(const char *name)
{
    if (!name) return nullptr;
    for (const ACGI_Template *t = gACGI_Templates; t->name; ++t)
        if (strcmp(t->name, name) == 0) return t->format;
    return nullptr;
}

namespace {
// The named template formatted with the arguments, appended; the table's
// formats are checked when the table is built, and each call's arguments
// where the checked forms are used.
void x_AppendTemplateV(ACGI_SB *sb, const char *name, va_list ap)
{
    const char *format = ACGI_GetTemplateBuffer(name);
    if (!format) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    x_AppendV(sb, format, ap);
#pragma GCC diagnostic pop
}
}  // namespace

void ACGI_SBAppendTemplate(ACGI_SB *sb, const char *name, ...)
{
    va_list ap;
    va_start(ap, name);
    x_AppendTemplateV(sb, name, ap);
    va_end(ap);
}

void ACGI_PrintTemplate(const char *name, ...)
{
    ACGI_ResponseKind = ACGI_ResponseHTML;
    va_list ap;
    va_start(ap, name);
    x_AppendTemplateV(&ACGI_sb_Response, name, ap);
    va_end(ap);
}

void ACGI_PrintXML(const char *text)
{
    ACGI_ResponseKind = ACGI_ResponseXML;
    ACGI_SBAppendString(&ACGI_sb_Response, text);
}

void ACGI_WriteResponse(ACGI_SB *sb)
{
    if (!sb->data || sb->length == 0) return;
    // No page of another site shows a screen inside a frame of its own,
    // where a click could be taken for one on that page.
    printf("Content-Type: %s\nContent-Length: %u\nX-Frame-Options: %s\nContent-Security-Policy: frame-ancestors %s\n\n",
           ACGI_ResponseKind == ACGI_ResponseXML    ? "text/xml"
           : ACGI_ResponseKind == ACGI_ResponseText ? "text/plain"
                                                    : "text/html",
           static_cast<unsigned>(sb->length), ACGI_ResponseTopLevel ? "DENY" : "SAMEORIGIN",
           ACGI_ResponseTopLevel ? "'none'" : "'self'");
    (void)fwrite(sb->data, 1, static_cast<size_t>(sb->length), stdout);
    fflush(stdout);
}

void AdminReportBug(int line, const char *file)
{
    (void)line;
    (void)file;
    ACGI_PrintTemplate<"CGA.InternalError.html">("Problem generating page. Admin Server should still be running.");
}

}  // namespace marlposta
