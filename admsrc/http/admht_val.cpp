// The small value types of a request: its parsed URL, HTTP versions, the
// parsed User-Agent and the chain of buffers a request body arrives in.
#include "http/admht_int.h"

#include <cstdio>
#include <cstring>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace marlposta {

// ---- URLs ----------------------------------------------------------------------

void wxhturlInit(wxhturlT *url) { url->parsed = 0; }

// Gives null until the URL has been parsed, so a caller never sees a path from an unparsed record.
const wxtx *wxhturlGetAbsPath(wxhturlT *url) { return url && url->parsed ? &url->absPath : nullptr; }

wxhturlT *wxhturlFromBuffer(const wxtx *uri, const wxtx *host, wxhturlT *url, wxmmCtx *ctx)
{
    if (url->parsed) return url;
    if (!uri || !uri->ptr) return nullptr;
    memset(url, 0, sizeof *url);
    const char *u = uri->ptr;
    const uint32_t n = uri->len;
    uint32_t path = 0;   // where the path's "/" is, n for none
    // A target that does not start with a slash must be absolute. One without "://", such as "*",
    // gives null and leaves parsed at 0.
    if (n == 0 || u[0] != '/') {
        const char *sep = wxstrcsSubstringF(u, n, "://", 3);
        if (!sep) return nullptr;
        const uint32_t h = static_cast<uint32_t>(sep - u) + 3;
        const char *slash = static_cast<const char *>(memchr(u + h, '/', n - h));
        path = slash ? static_cast<uint32_t>(slash - u) : n;
        if (path > h) url->host = admhtCopy(ctx, u + h, path - h);
        if (n > 4 && admhtAsciiEqual(u, "https", 5)) url->ssl = 1;
    }
    if (path < n) {
        const char *semi = static_cast<const char *>(memchr(u + path + 1, ';', n - path - 1));
        const char *quest = static_cast<const char *>(memchr(u + path + 1, '?', n - path - 1));
        uint32_t pathEnd = n;
        if (quest) {
            const uint32_t q = static_cast<uint32_t>(quest - u) + 1;
            if (q < n) url->query = admhtCopy(ctx, u + q, n - q);
            pathEnd = q - 1;
        }
        // A semicolon behind the question mark belongs to the query and does not start parameters.
        if (semi && (!quest || semi < quest)) {
            const uint32_t s = static_cast<uint32_t>(semi - u) + 1;
            const uint32_t pe = quest ? static_cast<uint32_t>(quest - u) : n;
            if (pe > s) url->params = admhtCopy(ctx, u + s, pe - s);
            // The parameters come before the query, so this moves the path's end further left than
            // the query step did. In the example above it goes from 15 to 13.
            pathEnd = s - 1;
        }
        url->absPath = admhtCopy(ctx, u + path, pathEnd - path);
        url->uri = admhtCopy(ctx, u + path, n - path);
        // A host named in the target itself wins; the one passed in only fills the gap.
        if (!url->host.ptr && host && host->ptr) url->host = admhtCopy(ctx, host->ptr, host->len);
    } else {
        url->absPath = admhtCopy(ctx, "/", 1);
        url->uri = admhtCopy(ctx, "/", 1);
    }
    url->request = nullptr;
    url->parsed = 1;
    url->textSize = url->absPath.len + url->host.len + url->query.len + url->params.len + 11;
    return url;
}

// Works on the URL record inside the request, so the parse happens once and later calls get the
// same result. The link back to the request is set here because wxhturlFromBuffer clears it.
wxhturlT *wxhturlParse(wxhtreqT *req)
{
    wxhturlT *url = wxhturlFromBuffer(&req->uri, wxhtreqGetHost(req), &req->url, req->memCtx);
    if (url) url->request = req;
    return url;
}

// ---- Versions ------------------------------------------------------------------

int wxhtvsnFromBuffer(wxhtvsnT *v, const char *text, uint32_t len, int prefix)
{
    // Leading white space is skipped with or without the prefix.
    uint32_t i = 0;
    while (i < len && (text[i] == '\t' || text[i] == '\n' || text[i] == '\v' || text[i] == '\f' || text[i] == '\r' ||
                       text[i] == ' '))
        ++i;
    // A failure clears only the flag; major and minor keep their earlier values, so parsed has to
    // be checked before they are used.
    auto fail = [v]() {
        v->parsed = 0;
        return static_cast<int>(wxhtBadFormat);
    };
    if (prefix) {
        // Eight bytes is the length of the shortest full form, "HTTP/1.1". The prefix has to be
        // all upper or all lower case.
        if (len - i < 8 || (memcmp(text + i, "HTTP/", 5) != 0 && memcmp(text + i, "http/", 5) != 0)) return fail();
        i += 5;
    }
    // Each number is bounded, so that it neither wraps nor grows the
    // status lines it is written into.
    int32_t major = 0, minor = 0;
    const uint32_t ms = i;
    while (i < len && text[i] >= '0' && text[i] <= '9') {
        major = major * 10 + (text[i] - '0');
        if (major > wxhtvsnMaxNumber) return fail();
        ++i;
    }
    // The length test stands before the read of text[i], so a text that ends after the major
    // number fails without reading past its end.
    if (i == ms || i == len || text[i] != '.') return fail();
    ++i;
    const uint32_t ns = i;
    while (i < len && text[i] >= '0' && text[i] <= '9') {
        minor = minor * 10 + (text[i] - '0');
        if (minor > wxhtvsnMaxNumber) return fail();
        ++i;
    }
    if (i == ns) return fail();
    // With the prefix the version must be the whole text. Without it, trailing text is allowed,
    // which x_VersionAfter relies on when more of the token follows the number.
    if (prefix && i != len) return fail();
    v->major = major;
    v->minor = minor;
    v->parsed = 1;
    return 0;
}

// Returns the number of bytes written and adds no NUL. A null version selects 1.1 or 1.0 by the
// configuration.
int wxhtvsnToBuffer(const wxhtvsnT *v, char *buf)
{
    if (!v) {
        const int v11 = globalCfg.netInfo && globalCfg.netInfo->osUseHttp11;
        memcpy(buf, v11 ? "1.1" : "1.0", 3);
        return 3;
    }
    // Formatted aside first, so that snprintf's NUL does not land in the caller's buffer.
    char tmp[32];
    const int n = snprintf(tmp, sizeof tmp, "%d.%d", v->major, v->minor);
    memcpy(buf, tmp, static_cast<size_t>(n));
    return n;
}

// The code is major times ten plus minor: version 1.0 becomes 10, and compared with 11 gives -1.
int wxhtvsnCmp(const wxhtvsnT *v, int32_t code)
{
    const int64_t a = static_cast<int64_t>(v->major) * 10 + v->minor;
    return a < code ? -1 : (a > code ? 1 : 0);
}

// ---- User agents -----------------------------------------------------------------

namespace {
const char *x_Find(const wxtx *t, const char *s)
{
    return t->ptr ? wxstrcsSubstringF(t->ptr, t->len, s, static_cast<uint32_t>(strlen(s))) : nullptr;
}
// The version after the found text, read without the prefix.
void x_VersionAfter(wxhtvsnT *v, const wxtx *t, const char *at, uint32_t skip)
{
    // The skip steps over the literal that was found, so "MSIE 6.0" with a skip of 5 is read from
    // the "6".
    const uint32_t from = static_cast<uint32_t>(at - t->ptr) + skip;
    wxhtvsnFromBuffer(v, t->ptr + from, t->len - from, 0);
}
}  // namespace

// Fills the record once per request. Without a User-Agent header it returns null and leaves the
// record unparsed; a header without tokens gives a zeroed record that counts as parsed.
wxhtuaT *wxhtuaParse(wxhtreqT *req, wxhtuaT *ua)
{
    if (ua->parsed) return ua;
    wxhthdrItemT *h = wxhthdrFindItemByType(&req->headers, wxhtH_UserAgent);
    if (!h) return nullptr;
    wxhthdrTokenT *t = nullptr;
    wxhthdrGetFirstToken(&req->headers, h, &t);
    if (!t) {
        memset(ua, 0, sizeof *ua);
        ua->parsed = 1;
        return ua;
    }
    ua->parsed = 1;
    if (t->name.len >= 8 && memcmp(t->name.ptr, "Mozilla/", 8) == 0) {
        ua->browser = WXHTUA_MOZILLA;
        x_VersionAfter(&ua->browserVsn, &t->name, t->name.ptr, 8);
        for (wxhthdrTokenT *k = t->next; k; k = k->next) {
            // Such browsers also open with "Mozilla/", so a later MSIE token replaces both the
            // browser and the version set above.
            if (const char *m = x_Find(&k->name, "MSIE ")) {
                ua->browser = WXHTUA_MSIE;
                x_VersionAfter(&ua->browserVsn, &k->name, m, 5);
            }
            // Every further token is tested, so the last one that matches decides the platform.
            if (x_Find(&k->name, "Windows") || x_Find(&k->name, "WinNT"))
                ua->platform = WXHTUA_PF_WINDOWS;
            else if (x_Find(&k->name, "SunOS"))
                ua->platform = WXHTUA_PF_SUNOS;
            else if (x_Find(&k->name, "Linux"))
                ua->platform = WXHTUA_PF_LINUX;
        }
        return ua;
    }
    // Reached only when the first token does not begin with "Mozilla/"; here the name may stand in
    // any token.
    for (wxhthdrTokenT *k = t; k; k = k->next)
        if (x_Find(&k->name, "UP.Browser/")) {
            // The clearing also resets parsed, which therefore has to be set again afterwards.
            memset(ua, 0, sizeof *ua);
            ua->browser = WXHTUA_UPBROWSER;
            ua->parsed = 1;
            break;
        }
    return ua;
}

int32_t wxhtuaGetBrowser(const wxhtuaT *ua) { return ua->browser; }
wxhtvsnT *wxhtuaGetBrowserVsn(wxhtuaT *ua) { return &ua->browserVsn; }

// ---- Request bodies --------------------------------------------------------------

namespace {
uint32_t x_BufferSize(void)
{
    // The configured size, never one without room for a byte of body.
    const uint32_t b = globalCfg.docBufferSize;
    return b > wxhtrpbHeaderSize + 1 ? b : wxhtrpbHeaderSize + 4096;
}

// Only the link and the length are initialised; the data bytes hold nothing defined until they are
// written.
wxhtrpbT *x_NewBuffer(wxmmCtx *ctx, uint32_t size)
{
    auto *b = static_cast<wxhtrpbT *>(wxmmMallocF(ctx, wxmmRequestLen(size), nullptr, WXMM_COMMENT));
    b->next = nullptr;
    b->length = 0;
    return b;
}

// Fills buffers from last on up to the data size; the new last buffer.
wxhtrpbT *x_Fill(wxhtrpbT *last, const char *bytes, uint32_t count, uint32_t room, wxmmCtx *ctx)
{
    // The room argument is the capacity of the first buffer only; each one added has the full data
    // size. With a data size of 100, 250 bytes into an empty buffer become 100, 100 and 50.
    const uint32_t ds = wxhtrpbDataSize();
    for (;;) {
        const uint32_t cap = room - static_cast<uint32_t>(last->length);
        const uint32_t take = count < cap ? count : cap;
        if (take) memcpy(last->data + last->length, bytes, take);
        last->length += static_cast<int32_t>(take);
        bytes += take;
        count -= take;
        // Tested before a new buffer is made, so data that fits exactly does not add an empty one.
        if (!count) return last;
        last->next = x_NewBuffer(ctx, x_BufferSize());
        last = last->next;
        room = ds;
    }
}
}  // namespace

uint32_t wxhtrpbDataSize(void) { return x_BufferSize() - wxhtrpbHeaderSize; }

wxhtrpbT *wxhtrpbInit(const char *bytes, uint32_t count, uint32_t declared, wxmmCtx *ctx)
{
    const uint32_t ds = wxhtrpbDataSize();
    wxhtrpbT *first;
    // The strict comparison leaves room for the NUL within a normal buffer's size. A declared
    // length of 0 takes the chain path below.
    if (declared && declared < ds) {
        // One short buffer for the whole declared body and its NUL.
        first = x_NewBuffer(ctx, wxhtrpbHeaderSize + declared + 1);
        // Bytes beyond the declared length are dropped, since the buffer was sized for that length
        // alone.
        const uint32_t take = count < declared ? count : declared;
        if (take) memcpy(first->data, bytes, take);
        first->length = static_cast<int32_t>(take);
        first->data[take] = '\0';
        return first;
    }
    first = x_NewBuffer(ctx, x_BufferSize());
    x_Fill(first, bytes, count, ds, ctx);
    wxhtrpbNULLTerminate(first, ctx);
    return first;
}

// The argument has to be the end of the chain and a full-size buffer, because x_Fill sets its link
// and counts its room from wxhtrpbDataSize. The caller keeps the result as the new end.
wxhtrpbT *wxhtrpbAppend(wxhtrpbT *last, const char *bytes, uint32_t count, wxmmCtx *ctx)
{
    last = x_Fill(last, bytes, count, wxhtrpbDataSize(), ctx);
    return wxhtrpbNULLTerminate(last, ctx);
}

wxhtrpbT *wxhtrpbNULLTerminate(wxhtrpbT *buf, wxmmCtx *ctx)
{
    while (buf->next) buf = buf->next;
    const uint32_t ds = wxhtrpbDataSize();
    // This NUL is not counted in length, so bytes appended later overwrite it.
    if (static_cast<uint32_t>(buf->length) < ds) {
        buf->data[buf->length] = '\0';
        return buf;
    }
    wxhtrpbT *t = x_NewBuffer(ctx, x_BufferSize());
    buf->next = t;
    t->length = 1;
    t->data[1] = '\0';
    return t;
}

void wxhtrpbRelease(wxhtrpbT *first)
{
    while (first) {
        // The link is read before the buffer holding it is freed. A null chain is accepted.
        wxhtrpbT *next = first->next;
        wxmmFreeF(first, WXMM_COMMENT);
        first = next;
    }
}

// Reports only that there is a body; none of its bytes go into the log.
void wxhtrpbLogPostBody(wxhtrpbT *first)
{
    if (!first) return;
    wxlgReport_Inform(11374, wxlgModFrontend, wxlgSevDebug);
}

}  // namespace marlposta
