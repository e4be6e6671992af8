// The request entry of the CGI child: the request's pairs, the choice and
// parse of the configuration file, the dispatch to a screen handler and
// the writing of its page.
#include "admin/cgi/acgi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "http/wxht.h"
#include "memmgr/admmm.h"
#include "security/wxse.h"
#include "utl/wxut.h"

namespace marlposta {

namespace {
enum : int { kPairsFirst = 15, kWordFirst = 512 };

// A new growable byte array of the word's bytes, NUL-terminated.
char *x_NewWord(const char *from, size_t n)
{
    size_t size = kWordFirst;
    while (size < n + 1) size *= 2;
    char *w = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(size), nullptr, WXMM_COMMENT));
    memcpy(w, from, n);
    w[n] = '\0';
    return w;
}

ACGI_NVPair *x_AppendPair(ADTArray *a)
{
    auto *pair = static_cast<ACGI_NVPair *>(ADTA_GetNextEmptyBlock(a));
    pair->name = pair->value = nullptr;
    return pair;
}

// Splits a piece at its first '=' into the pair's name and value.
void x_SplitPiece(ACGI_NVPair *pair, const char *piece)
{
    const char *eq = strchr(piece, '=');
    if (!eq) {
        pair->name = x_NewWord(piece, strlen(piece));
        pair->value = x_NewWord("", 0);
        return;
    }
    pair->name = x_NewWord(piece, static_cast<size_t>(eq - piece));
    pair->value = x_NewWord(eq + 1, strlen(eq + 1));
}

int x_IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// '+' a blank, then every %XX its byte; a '%' without two hexadecimal
// digits ends the text.
void x_Decode(char *s)
{
    for (char *p = s; *p; ++p)
        if (*p == '+') *p = ' ';
    char *o = s;
    for (char *p = s; *p; ++p) {
        if (*p != '%') {
            *o++ = *p;
            continue;
        }
        if (!x_IsHex(p[1]) || !x_IsHex(p[2])) break;
        *o++ = ndwux2c(p + 1);
        p += 2;
    }
    *o = '\0';
}

// The path of a configuration file in the administration configuration
// directory, formed once.
const char *x_ConfigPath(const char **slot, const char *file)
{
    if (*slot) return *slot;
    const char *dir = Env_GetAdminConfigDir();
    char *cwd = nullptr;
    if (!dir || !*dir) dir = cwd = Platform_GetWorkingDirectory();
    if (!dir) dir = ".";
    const size_t n = strlen(dir) + 1 + strlen(file) + 1;
    char *p = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, wxmmRequestLen(n), nullptr, WXMM_COMMENT));
    snprintf(p, n, "%s%s%s", dir, "/", file);
    if (cwd) wxmmFreeF(cwd, WXMM_COMMENT);
    *slot = p;
    return p;
}

}  // namespace

void ACGI_CreateNVPairArray(ADTArray *a) { (void)ADTA_CreateADTArray(a, sizeof(ACGI_NVPair), kPairsFirst); }

char ndwux2c(const char *two)
{
    const auto v = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const int hi = v(two[0]);
    const int lo = hi < 0 ? -1 : v(two[1]);
    if (hi < 0 || lo < 0) return 0;
    return static_cast<char>(hi * 16 + lo);
}

int32_t ACGI_gtlword_x(char **word, char *text, char separator)
{
    const char *sep = strchr(text, separator);
    const size_t n = sep ? static_cast<size_t>(sep - text) : strlen(text);
    *word = x_NewWord(text, n);
    const size_t skip = sep ? n + 1 : n;
    memmove(text, text + skip, strlen(text + skip) + 1);
    return static_cast<int32_t>(n);
}

int ACGI_QueryString2NVPairs_x(char *text, ADTArray *a)
{
    while (text && *text) {
        ACGI_NVPair *pair = x_AppendPair(a);
        // A posted document travels whole: its '&', '+' and '%' are data.
        if (strncmp(text, "POST_BODY", 9) == 0) {
            x_SplitPiece(pair, text);
            text[0] = '\0';
            break;
        }
        char *piece = nullptr;
        (void)ACGI_gtlword_x(&piece, text, '&');
        x_Decode(piece);
        x_SplitPiece(pair, piece);
        wxmmFreeF(piece, WXMM_COMMENT);
    }
    return 1;
}

int ACGI_AppendCookies2NVPairs_x(char *text, ADTArray *a)
{
    while (text && *text) {
        ACGI_NVPair *pair = x_AppendPair(a);
        if (text[0] == ' ') memmove(text, text + 1, strlen(text + 1) + 1);
        char *cookie = nullptr;
        (void)ACGI_gtlword_x(&cookie, text, ';');
        x_SplitPiece(pair, cookie);
        wxmmFreeF(cookie, WXMM_COMMENT);
    }
    return 1;
}

void ACGI_FreeNVPairs(ACGI_NVPair *pairs, int count)
{
    if (!pairs) return;
    for (int i = 0; i < count; ++i) {
        if (pairs[i].name) wxmmFreeF(pairs[i].name, WXMM_COMMENT);
        if (pairs[i].value) wxmmFreeF(pairs[i].value, WXMM_COMMENT);
    }
    ADTA_FreeArrayBuf(pairs);
}

namespace {
ACGI_NVPair *x_cookies = nullptr;
int          x_cookieCount = 0;
}  // namespace

void ACGI_SetRequestCookies(const char *text)
{
    ACGI_FreeRequestCookies();
    if (!text || !*text) return;
    ADTArray a;
    ACGI_CreateNVPairArray(&a);
    char *c = x_NewWord(text, strlen(text));
    (void)ACGI_AppendCookies2NVPairs_x(c, &a);
    wxmmFreeF(c, WXMM_COMMENT);
    x_cookies = static_cast<ACGI_NVPair *>(ADTA_GetActualArray(&a));
    x_cookieCount = static_cast<int>(ADTA_GetNumPopulated(&a));
}

const char *ACGI_GetCookieValue(const char *name)
{
    return x_cookies ? ACGI_GetParamValue(name, x_cookies, x_cookieCount) : nullptr;
}

void ACGI_FreeRequestCookies(void)
{
    ACGI_FreeNVPairs(x_cookies, x_cookieCount);
    x_cookies = nullptr;
    x_cookieCount = 0;
}

namespace {
const char *x_Live, *x_Tmp, *x_LiveBak, *x_Bad, *x_Internal, *x_InternalBak, *x_Audit;
}  // namespace
const char *ACGI_GetQuenvarXMLFullPath(void) { return x_ConfigPath(&x_Live, "marlpost.xml"); }
const char *ACGI_GetTmpFileFullPath(void) { return x_ConfigPath(&x_Tmp, ".marlpost_tmp.xml"); }
const char *ACGI_GetQuenvarXMLBakFullPath(void) { return x_ConfigPath(&x_LiveBak, "marlpost.xml.bak"); }
const char *ACGI_GetBadFileFullPath(void) { return x_ConfigPath(&x_Bad, ".marlpost_bad.xml"); }
const char *ACGI_GetInternalXMLFullPath(void) { return x_ConfigPath(&x_Internal, "internal.xml"); }
const char *ACGI_GetInternalXMLBakFullPath(void) { return x_ConfigPath(&x_InternalBak, "internal.xml.bak"); }
const char *ACGI_GetAuditXMLFullPath(void) { return x_ConfigPath(&x_Audit, "auditconfig.xml"); }

const char *ACGI_GetConfigFileToParse_x(ACGI_NVPair *pairs, int count)
{
    // What the cache server runs: operations, statistics, invalidation and
    // roll-over act on the live file whatever edits are pending.
    static const char *const kOperational[] = {
        "CGA.CleanUp",   "CGA.TopFrame",  "CGA.Operations", "CGA_Rollover",  "CGA",           "CGA.GlobalStats",
        "CGA.Site.Stats", "CGA.Top100",   "CGA.CacheDump",  "CGA.Propagate", "CGA.HealthMon", "CGA.ResetTimedStats"};
    if (const char *screen = ACGI_GetParamValue("SCREEN_ID", pairs, count))
        for (const char *s : kOperational)
            if (strcmp(screen, s) == 0) return ACGI_GetQuenvarXMLFullPath();
    const char *tmp = ACGI_GetTmpFileFullPath();
    return Platform_IsAFile(tmp) ? tmp : ACGI_GetQuenvarXMLFullPath();
}

const ACGI_AdminFunc *ACGI_FindAdminFunc(const char *screenId, const char *action)
{
    const char *s = screenId ? screenId : "";
    const char *a = action ? action : "";
    const int32_t sl = static_cast<int32_t>(strlen(s));
    const int32_t al = static_cast<int32_t>(strlen(a));
    for (const ACGI_AdminFunc *f = gACGI_AdminFuncs; f->screenId; ++f)
        if (f->actionLength == al && memcmp(f->action, a, static_cast<size_t>(al)) == 0 && f->screenIdLength == sl &&
            memcmp(f->screenId, s, static_cast<size_t>(sl)) == 0)
            return f;
    return nullptr;
}

int ACGI_Handler_x(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *screen = ACGI_GetParamValue("SCREEN_ID", pairs, count);
    const char *action = ACGI_GetParamValue("ACTION", pairs, count);
    const ACGI_AdminFunc *f = ACGI_FindAdminFunc(screen, action);
    if (f && f->handler) return f->handler(doc, pairs, count);
    // No row for the pair: the message names what the request lacks.
    const char *message = !screen   ? "SCREEN_ID not present in query string"
                          : !action ? "ACTION not present in query string"
                                    : "admin func not found for this SCREEN_ID/ACTION pair";
    ACGI_PrintTemplate<"CGA.Error.html">(message);
    return 0;
}

int ACGI_RequestIsSameOrigin(void)
{
    // The request's own headers as the CGI environment carries them, put
    // back into a request record, so that both servers judge by one rule.
    static const struct {
        const char *variable;
        const char *header;
    } kHeaders[] = {{"HTTP_HOST", "Host"},
                    {"HTTP_ORIGIN", "Origin"},
                    {"HTTP_REFERER", "Referer"},
                    {"HTTP_SEC_FETCH_SITE", "Sec-Fetch-Site"},
                    {"HTTP_TAVRIN_MARLPOST_ADMIN", wxSecAdminRequestHeader}};
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    wxhtreqT *req = wxhtreqCreate(ctx, "GET", "/marlpostadmin", 1, 1);
    for (const auto &h : kHeaders)
        if (const char *v = getenv(h.variable)) wxhtreqAddHeaderByName(req, h.header, v);
    const char *port = getenv("SERVER_PORT");
    const int ok = wxSecurityRequestIsSameOrigin(req, port ? static_cast<uint32_t>(strtoul(port, nullptr, 10)) : 0);
    wxhtreqDelete(&req);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    return ok;
}

}  // namespace marlposta
