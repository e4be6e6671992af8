// The six network time-outs of each cache, attributes of its
// QUENVARNETINFO: shown for the working cache with a mark where other
// caches differ, edited for one cache or all, and restored to defaults.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admin/cgi/acgi.h"
#include "admin/cgi/acgi_siteint.h"
#include "vek.h"

namespace marlposta {

const ACGI_TimeoutType g_timeoutTypes[] = {
    {"KEEPALIVE_TIMEOUT", "Keep-Alive", "Time limit to keep a client connection open for reuse"},
    {"CLIENTSEND_TIMEOUT", "Client Send", "Time limit to send a network packet to the client"},
    {"CLIENTRECV_TIMEOUT", "Client Receive", "Time limit to receive a network packet from the client"},
    {"OS_CONNECT_TIMEOUT", "Origin Server Connect", "Time limit to establish a connection with the Origin Server"},
    {"OSSEND_TIMEOUT", "Origin Server Send", "Time limit to send a network packet to the Origin Server"},
    {"OSRECV_TIMEOUT", "Origin Server Receive",
     "Time limit for the Origin Server to generate and start sending a response"},
    {nullptr, nullptr, nullptr},
};

namespace {
enum : uint32_t { kTimeoutTypes = 6, kConnectType = 4 };
const char kIllegalCache[] = "Illegal cache reference";
const char kIllegalType[] = "Illegal timeout type reference";

VezNode *x_NetInfo(VezCtx *doc, VezNode *cache)
{
    return ACGI_GetRequiredFirstChildByNameOfParent(doc, cache, "QUENVARNETINFO");
}

// 1 when both elements hold the attribute with the same text, or neither.
int x_Same(const VezNode *a, const VezNode *b, const char *attribute)
{
    const char *x = static_cast<const char *>(VezGetAttribute(a, attribute));
    const char *y = static_cast<const char *>(VezGetAttribute(b, attribute));
    if (!x || !y) return !x && !y;
    return strcmp(x, y) == 0;
}

// Whether every cache agrees with mine on the type: 1 yes, 0 no, -1
// after the missing-element page.
int x_AllAgree(VezCtx *doc, VezNode *mine, const char *attribute)
{
    int agree = 1;
    for (VezNode *c = VezGetFirstElementChild(VezGetDocumentElement(doc), "CACHE"); c;
         c = VezGetNextElementSibling(c, "CACHE")) {
        VezNode *info = x_NetInfo(doc, c);
        if (!info) return -1;
        if (!x_Same(mine, info, attribute)) agree = 0;
    }
    return agree;
}

// The cache of the cache_id field, or null after the error page.
VezNode *x_Cache(VezCtx *doc, ACGI_NVPair *pairs, int count, uint32_t *n)
{
    if (!ACGI_GetParamSelectedRow("cache_id", pairs, count, "cache ID for editing", n)) return nullptr;
    VezNode *cache = *n ? ACGI_GetCacheNodeByNumber(doc, static_cast<int>(*n)) : nullptr;
    if (!cache) (void)ACGI_SiteError(kIllegalCache);
    return cache;
}
}  // namespace

int CGA_NetworkTimeout_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    int32_t cacheId = 0;
    VezNode *cache = ACGI_GetCurrentCacheNode(doc, pairs, count, &cacheId);
    if (!cache) {
        ACGI_PrintTemplate<"CGA.Error-NoClose.html">("Invalid cookie context for current cache");
        return 0;
    }
    ACGI_SB menu, rows, scripts;
    ACGI_SBInit(&menu);
    ACGI_SBInit(&rows);
    ACGI_SBInit(&scripts);
    const auto done = [&](int r) {
        ACGI_SBFree(&menu);
        ACGI_SBFree(&rows);
        ACGI_SBFree(&scripts);
        return r;
    };
    ACGI_BuildCacheMenu(doc, cacheId, nullptr, 1, &menu);
    VezNode *mine = x_NetInfo(doc, cache);
    if (!mine) return done(0);
    int anyDiffers = 0;
    for (uint32_t t = 0; g_timeoutTypes[t].attribute; ++t) {
        const ACGI_TimeoutType &type = g_timeoutTypes[t];
        const int agree = x_AllAgree(doc, mine, type.attribute);
        if (agree < 0) return done(0);
        anyDiffers |= !agree;
        const char *value = static_cast<const char *>(VezGetAttribute(mine, type.attribute));
        const int n = static_cast<int>(t + 1);
        ACGI_SBAppendTemplate<"CGA.NetworkTimeout_Row.html">(
            &rows, n, n, n, n, type.label,
            value                     ? encodeString(value)
            : t + 1 == kConnectType ? "<font size='-1'><i>(Origin<br>Server<br>Send)</i></font>"
                                      : "&nbsp;",
            agree ? "" : "*", type.description);
    }
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&scripts);
    ACGI_SBAppendTemplate<"CGA_JavascriptValidate.html">(&scripts);
    ACGI_SBAppendTemplate<"CGA_JavascriptStyle.html">(&scripts);
    ACGI_PrintTemplate<"CGA.NetworkTimeout_Show.html">(
        static_cast<const char *>(scripts.data), static_cast<const char *>(menu.data),
        static_cast<const char *>(rows.data),
        anyDiffers ? "<font size=\"-1\">*&nbsp;Different values have been configured for caches in the cluster</font>"
                   : "");
    return done(1);
}

int CGA_NetworkTimeout_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t t = 0, n = 0;
    if (!ACGI_GetParamSelectedRow("timeout_id", pairs, count, "Timeout Type to edit", &t)) return 0;
    VezNode *cache = x_Cache(doc, pairs, count, &n);
    if (!cache) return 0;
    VezNode *info = x_NetInfo(doc, cache);
    if (!info) return 0;
    if (t == 0 || t > kTimeoutTypes) return ACGI_SiteError(kIllegalType);
    const ACGI_TimeoutType &type = g_timeoutTypes[t - 1];
    const int agree = x_AllAgree(doc, info, type.attribute);
    if (agree < 0) return 0;
    const int single = ACGI_GetCacheNodeCount(doc) == 1;
    const char *value = static_cast<const char *>(VezGetAttribute(info, type.attribute));
    ACGI_SB scripts;
    ACGI_SBInit(&scripts);
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&scripts);
    ACGI_PrintTemplate<"CGA.NetworkTimeout_Edit.html">(
        static_cast<const char *>(scripts.data), encodeString(ACGI_AttrOrEmpty(cache, "NAME")), static_cast<int>(n),
        static_cast<int>(t), type.label, value ? encodeString(value) : "", value ? "" : "checked",
        single ? "<!-- " : "", agree ? "checked" : "", single ? " -->" : "", type.description);
    ACGI_SBFree(&scripts);
    return 1;
}

int CGA_NetworkTimeout_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t t = 0, n = 0;
    if (!ACGI_GetParamSelectedRow("timeout_id", pairs, count, "Timeout Type to edit", &t)) return 0;
    if (t == 0 || t > kTimeoutTypes) return ACGI_SiteError(kIllegalType);
    VezNode *cache = x_Cache(doc, pairs, count, &n);
    if (!cache) return 0;
    const ACGI_TimeoutType &type = g_timeoutTypes[t - 1];
    const int clusterwide = ACGI_GetParamExists("clusterwide", pairs, count);
    const int usedefault = ACGI_GetParamExists("usedefault", pairs, count);
    const char *duration = nullptr;
    if (!usedefault && !(duration = ACGI_GetParamInteger("duration", pairs, count, type.label))) return 0;
    // The cache server refuses a connect time-out of 0 when it reads the
    // file, so the file is not written with one.
    if (duration && t == kConnectType && strtoll(duration, nullptr, 10) == 0)
        return ACGI_SiteError("This modification would generate an invalid configuration file, thus it is ignored");
    // Every cache's element first, so that a missing one stops the edit
    // before anything changed.
    for (VezNode *c = VezGetFirstElementChild(VezGetDocumentElement(doc), "CACHE"); c;
         c = VezGetNextElementSibling(c, "CACHE"))
        if ((clusterwide || c == cache) && !x_NetInfo(doc, c)) return 0;
    for (VezNode *c = VezGetFirstElementChild(VezGetDocumentElement(doc), "CACHE"); c;
         c = VezGetNextElementSibling(c, "CACHE")) {
        if (!clusterwide && c != cache) continue;
        VezNode *info = ACGI_GetFirstChildByNameOfParent(doc, c, "QUENVARNETINFO");
        if (usedefault) (void)VezRemoveAttribute(info, type.attribute);
        else if (!ACGI_SetAttrCopy(doc, info, type.attribute, duration)) return ACGI_SITE_BUG();
    }
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_NetworkTimeout_RestoreDefaults(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t n = 0;
    VezNode *cache = x_Cache(doc, pairs, count, &n);
    if (!cache) return 0;
    VezNode *info = x_NetInfo(doc, cache);
    if (!info) return 0;
    for (uint32_t t = 0; g_timeoutTypes[t].attribute; ++t) (void)VezRemoveAttribute(info, g_timeoutTypes[t].attribute);
    return ACGI_SiteWriteAndSucceed(doc);
}

}  // namespace marlposta
