// The header lines of a CGI program's output into the request's response.
#include <cstdlib>
#include <cstring>

#include "config/xmlcfg.h"
#include "http/admhttp.h"
#include "http/content/cgi.h"
#include "http/content/content.h"
#include "memmgr/wxmm.h"

namespace marlposta {

namespace {
// Turns the header lines a CGI program writes into the status, headers and redirect target of the
// connection's response. Content_DoCGIScript_DoGotData walks the output buffer line by line and
// hands each complete line to x_Line, which splits name from value by writing terminators into
// that buffer. Progress lives in the caller's cursor and in statusSeen and locationSeen, so the
// parse can resume once more output has arrived. A malformed line replaces the draft with a 500
// page. The buffer size for a Location falls back to 3072 when the configuration gives no positive
// limit.
uint32_t x_MaxUriSize(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    const int32_t n = in && in->misc ? in->misc->maxUriSize : 0;
    return n > 0 ? static_cast<uint32_t>(n) : 3072;
}

int x_Blank(char c) { return c == ' ' || c == '\t'; }

// A header line the response may carry: a name of token characters and a
// value without control bytes (a tab aside).
int x_Clean(const char *line, uint32_t colon, uint32_t len)
{
    if (colon == 0) return 0;
    for (uint32_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        // The unsigned copy makes bytes from 0x80 up compare as large values, so they are refused
        // in a name.
        if (c <= 0x20 || c >= 0x7f || strchr("()<>@,;:\\\"/[]?={}", c)) return 0;
    }
    for (uint32_t i = colon + 1; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        // Bytes from 0x80 up pass in a value, but a CR inside it does not, so one value stays one
        // line.
        if ((c < 0x20 && c != '\t') || c == 0x7f) return 0;
    }
    return 1;
}

// One header line: 1 taken, 0 malformed.
int x_Line(Params_CGIScript *cgi, Content *c, char *line, uint32_t len)
{
    const char *colonp = static_cast<const char *>(memchr(line, ':', len));
    // A line without a colon is skipped and still counts as taken.
    if (!colonp) return 1;
    const uint32_t colon = static_cast<uint32_t>(colonp - line);
    if (!x_Clean(line, colon, len)) return 0;
    line[colon] = '\0';
    uint32_t v = colon + 1;
    while (v < len && x_Blank(line[v])) ++v;
    // Overwrites the CR or LF that ended the line, so the terminator stays inside the buffer.
    line[len] = '\0';
    const char *name = line, *value = line + v;
    if (Str_stricmp(name, "Location") == 0) {
        ContentDraftOutcome *o = cgi->draftOutcome;
        if (!o) return 0;
        const uint32_t max = x_MaxUriSize();
        if (o->location) wxmmFreeF(o->location, WXMM_COMMENT);
        o->location = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(max), nullptr, WXMM_COMMENT));
        snprintf(o->location, max, "%s", value);
        o->kind = ContentOutcomeRedirect;
        o->localRedirect = strchr(o->location, ':') == nullptr;
        cgi->locationSeen = 1;
        return 1;
    }
    if (Str_stricmp(name, "Status") == 0) {
        const long code = strtol(value, nullptr, 10);
        if (code < 100 || code > 999) return 0;
        const char *r = value;
        while (x_Blank(*r)) ++r;
        while (*r && strchr("0123456789 \t", *r)) ++r;
        Content_SetHTTPStatus(c, static_cast<uint32_t>(code), r);
        cgi->statusSeen = 1;
        return 1;
    }
    if (Str_stricmp(name, "Content-Length") == 0) {
        char *end = nullptr;
        const unsigned long n = strtoul(value, &end, 10);
        if (end == value || n > 0xffffffffUL) return 0;
        char text[16];
        snprintf(text, sizeof text, "%lu", n);
        return Content_AddResponseHeader(c, "Content-Length", text, ContentHeaderReplace);
    }
    if (Str_stricmp(name, "Content-Type") == 0) return Content_AddResponseHeader(c, "Content-Type", value, ContentHeaderReplace);
    return Content_AddResponseHeader(c, name, value, 0);
}
}  // namespace

int Content_DoCGIScript_DoGotData(Params_CGIScript *cgi, char **cursor, int)
{
    Params_Serv_HandleConn *conn = cgi ? cgi->conn : nullptr;
    Content *c = conn ? conn->content : nullptr;
    if (!c || !cursor || !*cursor || !cgi->outputBuffer) return ContentCGIFailed;
    c->status = ContentStatusCGIHeaders;
    char *end = cgi->outputBuffer + cgi->outputLength;
    int complete = 0, ok = 1;
    while (*cursor < end) {
        char *line = *cursor;
        char *lf = static_cast<char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        // An unfinished line stays in front of the cursor for the next call.
        if (!lf) break;
        *cursor = lf + 1;
        if (line[0] == '\r' || line[0] == '\n') {
            complete = 1;
            break;
        }
        uint32_t len = static_cast<uint32_t>(lf - line);
        if (len && line[len - 1] == '\r') --len;
        if (!x_Line(cgi, c, line, len)) {
            ok = 0;
            break;
        }
    }
    // Set again on each pass until a Status or Location line has been seen; a later Status line
    // replaces it.
    if (ok && !cgi->statusSeen && !cgi->locationSeen) Content_SetHTTPStatus(c, 200, "OK");
    if (!ok) {
        // The draft's earlier headers go with the page that replaces them.
        if (cgi->draftOutcome) cgi->draftOutcome->kind = ContentOutcomeDrafted;
        cgi->locationSeen = 0;
        return Content_DraftStandardError(c, 500, conn) ? ContentCGIMalformed : ContentCGIFailed;
    }
    if (cgi->locationSeen) return ContentCGIRedirect;
    return complete ? ContentCGIHeadDone : ContentCGIMore;
}

}  // namespace marlposta
