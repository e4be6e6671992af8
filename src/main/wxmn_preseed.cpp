// Built-in documents preloaded at start: the configured error pages (kept
// with the configuration), and in the cache the end-user monitoring script
// and image, the ping page and the service-availability page of every
// site.  The cached ones never expire, so a request for them is an
// ordinary cache hit.  Everything temporary lives in one context that is
// freed when loading ends.
#include "wxmn.h"

#include <cstdio>
#include <cstring>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "esi/ppc.h"
#include "fiber/async.h"
#include "frontend/wxfe.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

// A name under the reserved top-level domain cannot clash with a site.
const char wxfspreseed_VindlerHost[] = "tavrin-smp-vindler.invalid";
// The page is preloaded only while the configured ping URL equals this text exactly; see the
// comparison in _wxfspreseed_Load_PingURL.
const char wxfspreseed_DefaultPingUrl[] = "/_tavrin_http_server_marlpost_static_.html";
const char wxfspreseed_ServiceAvailUrl[] = "/_tavrin_http_server_marlpost_checkserviceavailability_.html";

namespace {
const char kVindlerDir[] = "tavrin_smp_vindler";
const char kVindlerGif[] = "tavrin_smp_vindler.gif";
// Joined to the built-in host as host:port, both in the cache keys of the script and image and in
// the rewrite rules' target URLs. The two must stay equal, or a rewritten request looks for a key
// that was never inserted.
const uint32_t kVindlerPort = 5555;
const char kPingBody[] = "<HTML><HEAD><TITLE>Zeb Marlpost</TITLE></HEAD><BODY>Zeb Marlpost is up.</BODY></HTML>\r\n";
const char kServiceAvailBody[] =
    "<HTML><HEAD><TITLE>Zeb Marlpost</TITLE></HEAD><BODY>The service to requested site is available.</BODY></HTML>\r\n";
const int64_t kNever = 0x7fffffff;
// Size of pUriJS and pUriGIF. A script URI comes out of a word of at most 999 characters, of which
// SRC=" takes 5 and the closing quote 1, so at most 993 characters and the terminator are stored.
const uint32_t kUriBufSize = 1000;
// Chosen with kMaxReportText: in an empty report the leading newline, 8 spaces, a key of 2001
// characters and its newline make 1 + 8 + 2001 + 1 = 2011, exactly the limit. Raise one only
// together with the other.
const uint32_t kMaxListedKey = 2001;
const uint32_t kMaxReportText = 2011;

// Internal response types of the error pages, by type.
const uint32_t kErrorPageResponse[XMLCfg_ErrPageCount] = {21, 23, 22, 12, 3, 19, 13, 15};
// The first four types fall back on the global page.
const uint32_t kSharedTypes = 4;

// Stored in the document's docSource. The monitoring script and image are inserted with the ping
// value too, so that value does not single out the ping page.
enum { BUILTIN_PING = 1, BUILTIN_SERVICE_AVAIL = 2 };

// Non-null only while a load runs. The two URI buffers below are blocks of this context, so all
// three are set together and cleared together.
wxmmCtx *memlocalctx = nullptr;
char    *pUriJS = nullptr;
char    *pUriGIF = nullptr;

// ---- Report text of message 9614 -------------------------------------------

struct x_KeyReport {
    char     text[kMaxReportText + 1];
    // Counts the leading newline but not the terminator, so text[len] is the terminator and the
    // next key is written over it.
    uint32_t len;
    // Keys in the text now, not over the whole load; zero keeps a flush from sending an empty
    // report.
    uint32_t keys;
};

void x_ReportInit(x_KeyReport *r)
{
    r->text[0] = '\n';
    r->text[1] = '\0';
    r->len = 1;
    r->keys = 0;
}

// Sends what has gathered and starts afresh. It must also be called after the last key, since
// x_ReportAdd sends only when the text is full.
void x_ReportFlush(x_KeyReport *r)
{
    if (r->keys) wxlgReport_Inform(9614, wxlgModMain, wxlgSevNotification, r->text);
    x_ReportInit(r);
}

// Appends one line of 8 spaces, the key and a newline. A key of 20 characters adds 29, taking an
// empty report from length 1 to 30. The key's text is copied, so the key may be released right
// after.
void x_ReportAdd(x_KeyReport *r, const wxtx *key)
{
    // A longer key is left out of the report only; its document stays in the cache. The check also
    // bounds the copies below, because even a flush could not make room for such a key.
    if (key->len > kMaxListedKey) return;
    const uint32_t add = 8 + key->len + 1;
    // The limit leaves out the terminator, for which the array has one byte more; a line that
    // would end exactly at 2011 therefore still fits.
    if (r->len + add > kMaxReportText) x_ReportFlush(r);
    memset(r->text + r->len, ' ', 8);
    memcpy(r->text + r->len + 8, key->ptr, key->len);
    r->text[r->len + 8 + key->len] = '\n';
    r->len += add;
    r->text[r->len] = '\0';
    ++r->keys;
}

// ---- Keys and inserts --------------------------------------------------------

// A key {host, URI, "GET"} in the default context; a host of up to 64
// characters and the method sit in the key's own buffers.
void _wxfspreseed_composeKey(wxcaKeyT *key, const char *uri, const wxtx *host)
{
    // Clears the pointers not set here as well, such as the traditional keys, which x_ReleaseKey
    // tests for null before freeing.
    memset(key, 0, sizeof *key);
    key->memCtx = pDefaultCtx_wxmmg;
    // The length is kept apart and no terminator is stored, so a name may fill the buffer
    // completely. SiteName then points into the key itself: a key must not be copied as plain
    // bytes, as the copy would point at the first key's buffer and x_ReleaseKey would take that
    // for a heap block.
    if (host->len <= sizeof key->siteNameBuf) {
        if (host->len) memcpy(key->siteNameBuf, host->ptr, host->len);
        key->SiteName = wxtx{host->len, key->siteNameBuf};
    } else {
        key->SiteName = wxtx{host->len, wxstrCopyToMemctxF(pDefaultCtx_wxmmg, 1, host->ptr, host->len)};
    }
    const uint32_t ulen = static_cast<uint32_t>(strlen(uri));
    // Copied at any length, unlike host and method, so x_ReleaseKey frees it without comparing it
    // with a buffer.
    key->URI = wxtx{ulen, wxstrCopyToMemctxF(pDefaultCtx_wxmmg, 1, uri, ulen)};
    memcpy(key->methodBuf, "GET", 3);
    key->Method = wxtx{3, key->methodBuf};
}

// Undoes _wxfspreseed_composeKey and also frees the traditional keys if they were filled in since.
// Every composed key needs this call before the variable is composed again, because composing
// zeroes the old pointers without freeing them.
void x_ReleaseKey(wxcaKeyT *key)
{
    if (key->SiteName.ptr && key->SiteName.ptr != key->siteNameBuf) wxmmFreeF(key->SiteName.ptr, WXMM_COMMENT);
    if (key->URI.ptr) wxmmFreeF(key->URI.ptr, WXMM_COMMENT);
    if (key->traditionalKey.ptr) wxmmFreeF(key->traditionalKey.ptr, WXMM_COMMENT);
    if (key->traditionalBasicKey.ptr) wxmmFreeF(key->traditionalBasicKey.ptr, WXMM_COMMENT);
    // With the pointers cleared, a second release finds nothing to free.
    memset(key, 0, sizeof *key);
}

// Inserts one built-in document that never expires; a document the cache
// refuses is skipped.  1 when inserted.
int x_InsertBuiltin(wxcaKeyT *key, XMLCfg_SiteT *site, wxcaDocBufListT *list, uint32_t kind, x_KeyReport *report)
{
    wxcaInsertParamsT params;
    memset(&params, 0, sizeof params);
    params.site = site;
    params.sitePatternIndex = -1;
    params.cacheReason = 6;
    params.ownerSlot = -1;
    params.bucket = -1;
    wxcaDocT *doc = nullptr;
    // Callers ignore the 0, so a refused document costs only that document and its line in the
    // report, not the load.
    if (wxcaInsertDocument(key, 0, &params, &doc) != 0 || !doc) return 0;
    wxtx *printable = wxcakeyGetTraditionalKey(key, 0);
    doc->docSource = kind;
    const int64_t tick = static_cast<int64_t>(statistics_timerCount.load());
    // The creation times are the present ones; the far limit goes in for both of the last two
    // times, which is what keeps the document from expiring.
    wxcaSetDocumentTimestamps(list, wxdtGetTime(), tick, tick, kNever, kNever);
    wxcaLinkBufferList(doc, nullptr, list);
    Cache_EndRecordingInvs(doc);
    // The document is expected to be still marked as in update at this point; the waiters are
    // woken and the mark is cleared only after its timestamps and body are in place.
    if (!doc->bInUpdate) wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, doc->docSource, wxdgasrtEnd);
    CondVar_Broadcast(&doc->updateCondVar);
    doc->bInUpdate = 0;
    x_ReportAdd(report, printable);
    return 1;
}

// ---- Error pages -----------------------------------------------------------

// The body list of an error page from its file.  1, also when the file
// cannot be opened (the page stays unset); 0 when the page cannot be built.
int _wxfsCreateErrorDataBufUsingFile(const char *path, uint32_t type, wxcaDocBufListT **out)
{
    *out = nullptr;
    FILE *fp = fopen(path, "rbe");
    if (!fp) {
        wxlgReport_Inform(13382, wxlgModMain, wxlgSevError, path);
        return 1;
    }
    wxcaDocBufListT *list = nullptr;
    Cache_DocumentBufferListInit(&list);
    ++list->refCount;   // the configuration holds it
    // From here on each failure has to give up the reference taken above and close the file.
    if (wxfeiresDraftCommonHdrs(list->response, nullptr, type, nullptr, nullptr, nullptr, nullptr) != 0) {
        Cache_ReleaseDocumentBufferList(list);
        fclose(fp);
        return 0;
    }
    const int64_t size = Util_GetFileSize(fp);
    uint32_t bufLen = cache_documentBufferDataSize;
    // A file that fits one small buffer, up to and including its exact size, is read into small
    // buffers. The flag and the buffer length must be chosen together, since the flag tells which
    // size the list's buffers have.
    if (size <= static_cast<int64_t>(cache_smallDocumentBufferDataSize)) {
        bufLen = cache_smallDocumentBufferDataSize;
        list->isSmallDocument = 1;
    }
    const int read = wxfeiresDraftBrigadeFromFile(list, fp, bufLen);
    fclose(fp);
    if (!read) {
        Cache_ReleaseDocumentBufferList(list);
        return 0;
    }
    wxbeCreateTagInfoBrigade(list, 0);
    *out = list;
    return 1;
}

// Empties or replaces one slot. The old list loses the slot's reference, and the new one is stored
// without counting, so the caller hands over a reference it already holds.
void x_SetList(XMLCfg_ErrorPagesT *pages, uint32_t type, wxcaDocBufListT *list)
{
    if (pages->bodyLists[type]) Cache_ReleaseDocumentBufferList(pages->bodyLists[type]);
    pages->bodyLists[type] = list;
}

// Another holder of a list: one reference more.
wxcaDocBufListT *x_Share(wxcaDocBufListT *list)
{
    if (list) ++list->refCount;
    return list;
}

// The global pages come first because sites may share their lists. On a 0 the lists already set
// stay in the configuration, each with its reference, until wxfspreseed_Unload or another load
// drops them.
int _wxfspreseed_Load_ErrorPages(void)
{
    XMLCfg_ErrorPagesT *global = globalCfg.globalRules ? globalCfg.globalRules->errorPages : nullptr;
    char *globalPath[XMLCfg_ErrPageCount] = {};
    if (global) {
        // Emptying all slots first means that a page whose file name is gone or whose file cannot
        // be opened ends up unset instead of keeping an earlier body. It also allows the plain
        // assignment below.
        for (uint32_t t = 0; t < XMLCfg_ErrPageCount; ++t) x_SetList(global, t, nullptr);
        for (uint32_t t = 0; t < XMLCfg_ErrPageCount; ++t) {
            if (!global->fileNames[t]) continue;
            // The full path is kept for the whole function, since the sites' paths are compared
            // with it further down.
            globalPath[t] = XMLCfg_MakeFullPath(memlocalctx, "files", global->fileNames[t]);
            wxcaDocBufListT *list = nullptr;
            if (!_wxfsCreateErrorDataBufUsingFile(globalPath[t], kErrorPageResponse[t], &list)) return 0;
            global->bodyLists[t] = list;
        }
    }
    for (uint32_t s = 0; s < globalCfg.siteCount; ++s) {
        XMLCfg_SiteT *site = globalCfg.sites[s];
        XMLCfg_ErrorPagesT *pages = site ? site->errorPages : nullptr;
        if (!pages) continue;
        for (uint32_t t = 0; t < XMLCfg_ErrPageCount; ++t) {
            x_SetList(pages, t, nullptr);
            // Types 0 to 3 may use the global list; types 4 and up are set only from the site's
            // own file name.
            const int shared = t < kSharedTypes;
            if (!pages->fileNames[t]) {
                // The global slot may itself be unset; x_Share then passes the null on and the
                // site's page stays unset too.
                if (shared && global) pages->bodyLists[t] = x_Share(global->bodyLists[t]);
                continue;
            }
            char *path = XMLCfg_MakeFullPath(memlocalctx, "files", pages->fileNames[t]);
            // The same file is not read twice: the site takes another reference on the global
            // list. If the global file could not be opened, the site shares the null, and the
            // message is not repeated for each site.
            if (shared && globalPath[t] && strcmp(path, globalPath[t]) == 0) {
                pages->bodyLists[t] = x_Share(global->bodyLists[t]);
                continue;
            }
            wxcaDocBufListT *list = nullptr;
            if (!_wxfsCreateErrorDataBufUsingFile(path, kErrorPageResponse[t], &list)) return 0;
            pages->bodyLists[t] = list;
        }
    }
    return 1;
}

}  // namespace

// Drops the configuration's references to the error pages. A list shared by the global rules and
// several sites is counted once for each holder, so the order of release does not matter. Cached
// documents and rewrite rules are not touched, and globalCfg must still be intact.
void wxfspreseed_Unload(void)
{
    XMLCfg_ErrorPagesT *global = globalCfg.globalRules ? globalCfg.globalRules->errorPages : nullptr;
    if (global)
        for (uint32_t t = 0; t < XMLCfg_ErrPageCount; ++t) x_SetList(global, t, nullptr);
    for (uint32_t s = 0; s < globalCfg.siteCount; ++s) {
        XMLCfg_SiteT *site = globalCfg.sites[s];
        XMLCfg_ErrorPagesT *pages = site ? site->errorPages : nullptr;
        if (!pages) continue;
        for (uint32_t t = 0; t < XMLCfg_ErrPageCount; ++t) x_SetList(pages, t, nullptr);
    }
}

namespace {

// ---- End-user monitoring script and image ---------------------------------

int _wxfspreseed_checkGelkPerfFile(const char *path)
{
    // The suffix starts at the last dot: page.old.html passes, page.html.bak does not.
    const char *dot = strrchr(path, '.');
    if (!dot) return 0;
    if (wxstrzciEqualF(dot, ".html")) return 1;
    wxlgReport_Inform(12712, wxlgModMain, wxlgSevError);
    return 0;
}

// Whether the text holds the word, in any mix of case.
int x_HasCi(const char *text, const char *word)
{
    return wxstrciSubstringF(text, static_cast<uint32_t>(strlen(text)), word, static_cast<uint32_t>(strlen(word))) != nullptr;
}

// From the include file's SCRIPT element: the script's path and URI, and
// the image's path and URI beside it.
int _wxfspreseed_getJSGIFFileName(const char *incPath, char **jsPath, char **gifPath, char *uriJS, char *uriGIF)
{
    const char *slash = strrchr(incPath, '/');
    if (!slash) {
        wxlgReport_Inform(12715, wxlgModMain, wxlgSevError);
        return 0;
    }
    // Leaves out the slash, because the script's URI is expected to bring its own. With
    // /opt/site/perf.html and SRC="/perf.js" the length is 9, and the script's path becomes
    // /opt/site/perf.js.
    const uint32_t dirLen = static_cast<uint32_t>(slash - incPath);
    FILE *fp = fopen(incPath, "re");
    if (!fp) {
        wxlgReport_Inform(13382, wxlgModMain, wxlgSevError, incPath);
        return 0;
    }
    char word[1000];
    char upper[1000];
    int ok = 0, first = 1, found = 0;
    // Reads words split at white space, so the attribute must stand as one word with no blank
    // around its equals sign. The upper-case copy serves only the comparisons; the URI is taken
    // from the word as written.
    while (fscanf(fp, "%999s", word) == 1) {
        wxstrzCopyToUpperF(upper, sizeof upper, 1, word);
        if (first) {
            first = 0;
            // The very first word must hold SCRIPT, as in <script; otherwise the rest of the file
            // is not looked at.
            if (!strstr(upper, "SCRIPT")) break;
            ok = 1;
        }
        if (strncmp(upper, "SRC=\"", 5) == 0) {
            found = 1;
            break;
        }
    }
    fclose(fp);
    if (!ok || !found) {
        wxlgReport_Inform(12713, wxlgModMain, wxlgSevError, "/");
        return 0;
    }
    const char *uri = word + 5;
    // The closing quote must be in the same word, so a URI with a blank in it ends here with
    // message 12714.
    const char *quote = strchr(uri, '"');
    if (!quote) {
        wxlgReport_Inform(12714, wxlgModMain, wxlgSevError);
        return 0;
    }
    const uint32_t uriLen = static_cast<uint32_t>(quote - uri);
    memcpy(uriJS, uri, uriLen);
    uriJS[uriLen] = '\0';
    const uint32_t jsLen = dirLen + uriLen;
    *jsPath = static_cast<char *>(wxmmMallocF(memlocalctx, static_cast<int32_t>(jsLen + 1), nullptr, WXMM_COMMENT));
    memcpy(*jsPath, incPath, dirLen);
    memcpy(*jsPath + dirLen, uriJS, uriLen + 1);
    // Besides checking the name, this guarantees that jsLen is at least 2, which the subtraction
    // for the image's path below relies on.
    if (!x_HasCi(*jsPath, "js")) {
        wxlgReport_Inform(12713, wxlgModMain, wxlgSevError, "/");
        return 0;
    }
    snprintf(uriGIF, kUriBufSize, "/%s/%s", kVindlerDir, kVindlerGif);
    // The image lies beside the script: its name with "gif" for the last
    // two characters.
    *gifPath = static_cast<char *>(wxmmMallocF(memlocalctx, static_cast<int32_t>(jsLen + 2), nullptr, WXMM_COMMENT));
    // For /opt/site/perf.js, jsLen is 17: 15 characters are kept and gif with its terminator
    // follows, giving /opt/site/perf.gif. That is one character longer than the script's path,
    // hence the allocation of jsLen + 2.
    memcpy(*gifPath, *jsPath, jsLen - 2);
    memcpy(*gifPath + jsLen - 2, "gif", 4);
    return 1;
}

// A body list from a file in small buffers, with the given headers.
wxcaDocBufListT *x_ListFromFile(FILE *fp, uint32_t type, const char *contentType)
{
    wxcaDocBufListT *list = nullptr;
    Cache_DocumentBufferListInit(&list);
    ++list->refCount;   // held while the documents are inserted
    // Must agree with the small buffer size given to the file reader below.
    list->isSmallDocument = 1;
    if (wxfeiresDraftCommonHdrs(list->response, nullptr, type, "max-age=infinity", nullptr, contentType, nullptr) != 0 ||
        !wxfeiresDraftBrigadeFromFile(list, fp, cache_smallDocumentBufferDataSize)) {
        Cache_ReleaseDocumentBufferList(list);
        return nullptr;
    }
    wxbeCreateTagInfoBrigade(list, 0);
    return list;
}

// Text for the configuration has to outlive the load, while pUriJS and pUriGIF vanish with the
// temporary context, so rules get copies in the configuration's context, or in the lifetime
// context when there is none.
char *x_CfgCopy(const char *text) { return wxstrzCopyToMemctxF(globalCfg.memCtx ? globalCfg.memCtx : pLifetimeCtx_wxmmg, text); }

// Four rules in front of the configured ones send either URI, on any
// site, to the built-in site, where the cache answers it.  They join the
// global caching rules' own list, the one the URI rewriting reads, so
// that no configured rule sees these URIs first.
void x_AddRewriteRules(const char *hostPort)
{
    XMLCfg_GlobalCachingRulesT *rules = globalCfg.globalCachingRules;
    // Without global caching rules the documents stay cached under the built-in host, but no
    // request is sent to them from other sites.
    if (!rules) return;
    wxmmCtx *ctx = globalCfg.memCtx ? globalCfg.memCtx : pLifetimeCtx_wxmmg;
    // A negative count is treated as no rules.
    const int32_t own = rules->numUrlRewriteRules > 0 ? rules->numUrlRewriteRules : 0;
    const int32_t count = own + 4;
    auto **arr = static_cast<XMLCfg_UrlRewriteRuleT **>(wxmmMallocF(
        ctx, wxmmRequestArrayLen(static_cast<uint64_t>(count), sizeof(XMLCfg_UrlRewriteRuleT *)), &initValZero_wxmmg,
        WXMM_COMMENT));
    // Read in step with the schemes below: entries 0 and 1 make the http rules, 2 and 3 the https
    // ones, which is also what the i < 2 test further down depends on.
    const char *match[4] = {pUriGIF, pUriJS, pUriGIF, pUriJS};
    const char *scheme[4] = {"http", "http", "https", "https"};
    for (uint32_t i = 0; i < 4; ++i) {
        // Roomy enough: 8 characters of scheme, at most 127 of host and port and at most 993 of
        // URI make 1128.
        char url[2200];
        snprintf(url, sizeof url, "%s://%s%s", scheme[i], hostPort, match[i]);
        auto *r = static_cast<XMLCfg_UrlRewriteRuleT *>(
            wxmmMallocF(ctx, static_cast<int32_t>(sizeof(XMLCfg_UrlRewriteRuleT)), &initValZero_wxmmg, WXMM_COMMENT));
        r->matchString = x_CfgCopy(match[i]);
        r->matchLen = static_cast<uint32_t>(strlen(r->matchString));
        r->ignoreCase = 0;
        // A substring match finds the URI whatever stands in front of it, and the full-string
        // replacement then puts the complete built-in URL in place of the whole text.
        r->matchType = XMLCfg_MatchSubstring;
        r->replaceString = x_CfgCopy(url);
        r->replaceLen = static_cast<uint32_t>(strlen(r->replaceString));
        r->replaceType = XMLCfg_ReplaceFullString;
        r->replaceScheme = i < 2 ? XMLCfg_ProtoHttp : XMLCfg_ProtoHttps;
        arr[i] = r;
    }
    // Only pointers move; the configured rules themselves are shared with the old array and keep
    // their order. With 3 configured rules the new array has 7 entries, the configured ones at 4
    // to 6.
    if (own) memcpy(arr + 4, rules->urlRewriteRules, static_cast<size_t>(own) * sizeof(XMLCfg_UrlRewriteRuleT *));
    rules->urlRewriteRules = arr;
    rules->numUrlRewriteRules = count;
}

// Needs the temporary context and both URI buffers that wxfspreseed_Load sets up. A missing or
// unusable file gives 0 and fails the whole load, whereas a document refused by the cache does
// not.
int _wxfspreseed_Load_Vindler(void)
{
    const char *inc = globalCfg.gelkPerfFile;
    if (!_wxfspreseed_checkGelkPerfFile(inc)) return 0;
    char *jsPath = nullptr, *gifPath = nullptr;
    if (!_wxfspreseed_getJSGIFFileName(inc, &jsPath, &gifPath, pUriJS, pUriGIF)) return 0;
    FILE *js = fopen(jsPath, "rbe");
    if (!js) {
        wxlgReport_Inform(13382, wxlgModMain, wxlgSevError, jsPath);
        return 0;
    }
    FILE *gif = fopen(gifPath, "rbe");
    if (!gif) {
        wxlgReport_Inform(13382, wxlgModMain, wxlgSevError, gifPath);
        fclose(js);
        return 0;
    }
    wxcaDocBufListT *jsList = x_ListFromFile(js, 1, "application/x-javascript");
    wxcaDocBufListT *gifList = x_ListFromFile(gif, 5, "image/gif");
    fclose(js);
    fclose(gif);
    // Both lists must exist before anything is inserted, so a failure leaves neither document nor
    // rewrite rules behind; the list that did get built is released at the end.
    int ok = jsList && gifList;
    if (ok) {
        char hostPort[128];
        // Gives tavrin-smp-vindler.invalid:5555, 31 characters, which fits the key's own host
        // buffer. The same text goes to the rewrite rules.
        snprintf(hostPort, sizeof hostPort, "%s:%u", wxfspreseed_VindlerHost, kVindlerPort);
        const wxtx host{static_cast<uint32_t>(strlen(hostPort)), hostPort};
        XMLCfg_SiteT *site = globalCfg.globalRules ? globalCfg.globalRules->defaultSite : nullptr;
        x_KeyReport report;
        x_ReportInit(&report);
        wxcaKeyT key;
        _wxfspreseed_composeKey(&key, pUriJS, &host);
        x_InsertBuiltin(&key, site, jsList, BUILTIN_PING, &report);
        x_ReleaseKey(&key);
        _wxfspreseed_composeKey(&key, pUriGIF, &host);
        x_InsertBuiltin(&key, site, gifList, BUILTIN_PING, &report);
        x_ReleaseKey(&key);
        x_ReportFlush(&report);
        x_AddRewriteRules(hostPort);
    }
    if (jsList) Cache_ReleaseDocumentBufferList(jsList);
    if (gifList) Cache_ReleaseDocumentBufferList(gifList);
    return ok;
}

// ---- Ping and service-availability pages ------------------------------------

void _wxfspreseed_Load_URL(uint32_t which)
{
    const char *uri = which == BUILTIN_PING ? wxfspreseed_DefaultPingUrl : wxfspreseed_ServiceAvailUrl;
    wxcaDocBufListT *list = nullptr;
    Cache_DocumentBufferListInit(&list);
    ++list->refCount;   // held while the documents are inserted
    list->isSmallDocument = 1;
    // A failure here only leaves this page out; the function returns nothing and the load goes on.
    if (wxfeiresDraftCommonHdrs(list->response, nullptr, 1, "max-age=infinity", "no-cache", "text/html", "OK") != 0) {
        Cache_ReleaseDocumentBufferList(list);
        return;
    }
    wxfeiresDraftBrigadeFromString(list, which == BUILTIN_PING ? kPingBody : kServiceAvailBody);
    x_KeyReport report;
    x_ReportInit(&report);
    wxcaKeyT key;
    if (globalCfg.siteCount > 0) {
        // One body list serves every site: three sites give three documents under three host keys,
        // all linked to the same buffers. The reference held here is dropped only after the last
        // insert.
        for (uint32_t s = 0; s < globalCfg.siteCount; ++s) {
            XMLCfg_SiteT *site = globalCfg.sites[s];
            if (!site) continue;
            _wxfspreseed_composeKey(&key, uri, &site->hostKey);
            x_InsertBuiltin(&key, site, list, which, &report);
            x_ReleaseKey(&key);
        }
    } else if (globalCfg.globalRules && globalCfg.globalRules->defaultSite) {
        // Used only when no site is configured at all; with sites present the default site gets no
        // copy of its own.
        XMLCfg_SiteT *site = globalCfg.globalRules->defaultSite;
        _wxfspreseed_composeKey(&key, uri, &site->hostKey);
        x_InsertBuiltin(&key, site, list, which, &report);
        x_ReleaseKey(&key);
    }
    x_ReportFlush(&report);
    Cache_ReleaseDocumentBufferList(list);
}

void _wxfspreseed_Load_PingURL(void)
{
    if (strcmp(globalCfg.builtinPingUrl, wxfspreseed_DefaultPingUrl) != 0) return;
    _wxfspreseed_Load_URL(BUILTIN_PING);
}

// The pointer must return to null, since wxfspreseed_Load takes a non-null one to mean that
// context and buffers are ready for use.
void x_FreeLocalCtx(void)
{
    if (memlocalctx) wxmmFreeCtxF(memlocalctx, 0, WXMM_COMMENT);
    memlocalctx = nullptr;
    pUriJS = nullptr;
    pUriGIF = nullptr;
}
}  // namespace

int wxfspreseed_Load(void)
{
    if (!memlocalctx) {
        memlocalctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
        pUriJS = static_cast<char *>(wxmmMallocF(memlocalctx, kUriBufSize, &initValZero_wxmmg, WXMM_COMMENT));
        pUriGIF = static_cast<char *>(wxmmMallocF(memlocalctx, kUriBufSize, &initValZero_wxmmg, WXMM_COMMENT));
    }
    // Error pages come before anything enters the cache, so a page that cannot be built stops the
    // load with no built-in document inserted.
    if (!_wxfspreseed_Load_ErrorPages()) {
        x_FreeLocalCtx();
        return 0;
    }
    // The monitoring documents are loaded only when an include file is named and the switch is on;
    // the load function runs, and can fail the start, only then.
    if (globalCfg.gelkPerfFile[0] && globalCfg.vindlerOnPerNode && !_wxfspreseed_Load_Vindler()) {
        x_FreeLocalCtx();
        return 0;
    }
    _wxfspreseed_Load_PingURL();
    _wxfspreseed_Load_URL(BUILTIN_SERVICE_AVAIL);
    // Nothing that stays may point into this context: cache keys are built in the default context,
    // and rule texts were copied to the configuration's.
    x_FreeLocalCtx();
    return 1;
}
