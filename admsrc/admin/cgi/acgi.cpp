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

int ACGI_SBAppendTemplate(ACGI_SB *sb, const char *name, const char *argument)
{
    static const struct {
        const char *name;
        const char *head;
        const char *tail;
    } kTemplates[] = {
        {"CGA.Blank.html", "<HTML><HEAD><TITLE>Marlpost Administration</TITLE></HEAD>\n<BODY>\n", "\n</BODY></HTML>\n"},
        {"CGA.SuccessAserv.html",
         "<HTML><HEAD><TITLE>Marlpost Administration</TITLE></HEAD>\n<BODY>\n<H2>Operation Succeeded</H2>\n<P>",
         "</P>\n</BODY></HTML>\n"},
        {"CGA.Error.html",
         "<HTML><HEAD><TITLE>Marlpost Administration</TITLE></HEAD>\n<BODY>\n<H2>Operation Failed</H2>\n<P>",
         "</P>\n</BODY></HTML>\n"},
    };
    for (const auto &t : kTemplates) {
        if (!name || strcmp(name, t.name) != 0) continue;
        ACGI_SBAppendString(sb, t.head);
        ACGI_SBAppendString(sb, argument ? argument : "");
        ACGI_SBAppendString(sb, t.tail);
        return 1;
    }
    return 0;
}

namespace {
int x_HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A decoded copy of n bytes of a query text.
char *x_Decode(const char *p, size_t n)
{
    char *out = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        if (c == '+') c = ' ';
        else if (c == '%' && i + 2 < n && x_HexDigit(p[i + 1]) >= 0 && x_HexDigit(p[i + 2]) >= 0) {
            c = static_cast<char>(x_HexDigit(p[i + 1]) * 16 + x_HexDigit(p[i + 2]));
            i += 2;
        }
        out[o++] = c;
    }
    out[o] = '\0';
    return out;
}
}  // namespace

int32_t ACGI_QueryString2NVPairs_x(const char *text, ACGI_NVPair **pairs)
{
    *pairs = nullptr;
    if (!text || !*text) return 0;
    int32_t n = 1;
    for (const char *p = text; *p; ++p)
        if (*p == '&') ++n;
    auto *out = static_cast<ACGI_NVPair *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(static_cast<size_t>(n) * sizeof(ACGI_NVPair)),
                    &initValZero_wxmmg, WXMM_COMMENT));
    int32_t k = 0;
    for (const char *p = text; k < n;) {
        const char *end = strchr(p, '&');
        const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        const char *eq = static_cast<const char *>(memchr(p, '=', len));
        if (len) {
            out[k].name = x_Decode(p, eq ? static_cast<size_t>(eq - p) : len);
            out[k].value = x_Decode(eq ? eq + 1 : p + len, eq ? len - static_cast<size_t>(eq - p) - 1 : 0);
            ++k;
        }
        if (!end) break;
        p = end + 1;
    }
    *pairs = out;
    return k;
}

const char *ACGI_GetParamValue(const char *name, const ACGI_NVPair *pairs, int32_t count)
{
    for (int32_t i = 0; name && i < count; ++i)
        if (pairs[i].name && strcmp(pairs[i].name, name) == 0) return pairs[i].value;
    return nullptr;
}

void ACGI_FreeNVPairs(ACGI_NVPair *pairs, int32_t count)
{
    if (!pairs) return;
    for (int32_t i = 0; i < count; ++i) {
        if (pairs[i].name) wxmmFreeF(pairs[i].name, WXMM_COMMENT);
        if (pairs[i].value) wxmmFreeF(pairs[i].value, WXMM_COMMENT);
    }
    wxmmFreeF(pairs, WXMM_COMMENT);
}

}  // namespace marlposta
