// Each member's process identity (the user and group its servers switch
// to) and resource limits, and the cluster's largest cached object, which
// must fit in the largest cache.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admin/cgi/acgi.h"
#include "admin/cgi/acgi_siteint.h"
#include "vek.h"

namespace marlposta {

namespace {
const char kNoCache[] = "Cannot locate selected cache in config file";
const char kNoIdentity[] = "IDENTITY section doesn't exist for this cache in config file";
const char kNoLimits[] = "RESOURCELIMITS section doesn't exist for this cache in config file";
const char kNoLimitsOfOne[] = "RESOURCELIMITS section doesn't exist for a cache in config file";
const char kTooLarge[] = "Maximum Cached Object Size larger than largest Maximum Cache Size";
const char kNoGlobalRules[] = "Missing required GLOBALCACHINGRULES element";
const char kNbsp[] = "&nbsp;";
enum : int64_t { kKilobytesPerMegabyte = 1024 };

// The attribute escaped for a page, "&nbsp;" when absent or empty.
const char *x_Cell(const VezNode *e, const char *name)
{
    const char *v = ACGI_AttrOrEmpty(e, name);
    return *v ? encodeString(v) : kNbsp;
}

void x_Scripts(ACGI_SB *sb)
{
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(sb);
    ACGI_SBAppendTemplate<"CGA_JavascriptValidate.html">(sb);
    ACGI_SBAppendTemplate<"CGA_JavascriptStyle.html">(sb);
}

// The cache of the number and its first child of the tag, or null after
// the error page.
VezNode *x_Section(VezCtx *doc, uint32_t n, const char *tag, const char *missing, VezNode **cache)
{
    *cache = n ? ACGI_GetCacheNodeByNumber(doc, static_cast<int>(n)) : nullptr;
    if (!*cache) {
        (void)ACGI_SiteError(kNoCache);
        return nullptr;
    }
    VezNode *section = ACGI_GetFirstChildByNameOfParent(doc, *cache, tag);
    if (!section) (void)ACGI_SiteError(missing);
    return section;
}

// The largest MAXCACHESIZE_MB of all caches in kilobytes, the edited
// cache counted with its new value; 64-bit, so that no size in megabytes
// overflows when it is turned into kilobytes.  -1 after the error page.
int64_t x_LargestCacheKilobytes(VezCtx *doc, VezNode *edited, const char *newSize)
{
    int64_t largest = 0;
    for (VezNode *c = VezGetFirstElementChild(VezGetDocumentElement(doc), "CACHE"); c;
         c = VezGetNextElementSibling(c, "CACHE")) {
        VezNode *limits = ACGI_GetFirstChildByNameOfParent(doc, c, "RESOURCELIMITS");
        if (!limits) {
            ACGI_PrintTemplate<"CGA.Error-NoClose.html">(kNoLimitsOfOne);
            return -1;
        }
        const char *size = c == edited ? newSize : ACGI_AttrOr(limits, "MAXCACHESIZE_MB", "500");
        const int64_t mb = strtoll(size, nullptr, 10);
        if (mb > largest) largest = mb;
    }
    return largest * kKilobytesPerMegabyte;
}

// A list page's row of one cache: its number as text, the cache and its
// section.
typedef void (*x_RowFunc)(ACGI_SB *rows, const char *number, VezNode *cache, VezNode *section);
void x_IdentityRow(ACGI_SB *rows, const char *t, VezNode *cache, VezNode *identity)
{
    ACGI_SBAppendTemplate<"CGA.ProcessIdentity_Row.html">(rows, t, t, t, t, t, x_Cell(cache, "NAME"),
                                                          x_Cell(identity, "USERID"), x_Cell(identity, "GROUPID"));
}
void x_LimitsRow(ACGI_SB *rows, const char *t, VezNode *cache, VezNode *limits)
{
    ACGI_SBAppendTemplate<"CGA.ResourceLimits_Row.html">(
        rows, t, t, t, t, t, t, x_Cell(cache, "NAME"), encodeString(ACGI_AttrOr(limits, "MAXCACHESIZE_MB", "500")),
        encodeString(ACGI_AttrOr(limits, "MAXINBOUNDCONNECTIONS", "600")));
}

// The identity page (largest null) or the limits page: one row per cache
// from its first child of the tag; a cache without one ends the page.
int x_ListPage(VezCtx *doc, const char *tag, const char *missing, x_RowFunc row, VezNode *largest)
{
    ACGI_SB rows;
    ACGI_SBInit(&rows);
    int n = 0;
    for (VezNode *c = VezGetFirstElementChild(VezGetDocumentElement(doc), "CACHE"); c;
         c = VezGetNextElementSibling(c, "CACHE")) {
        VezNode *section = ACGI_GetFirstChildByNameOfParent(doc, c, tag);
        if (!section) {
            ACGI_SBFree(&rows);
            ACGI_PrintTemplate<"CGA.Error-NoClose.html">(missing);
            return 0;
        }
        char number[16];
        snprintf(number, sizeof number, "%d", ++n);
        row(&rows, number, c, section);
    }
    ACGI_SB scripts;
    ACGI_SBInit(&scripts);
    x_Scripts(&scripts);
    if (row == x_IdentityRow)
        ACGI_PrintTemplate<"CGA.ProcessIdentity_Show.html">(static_cast<const char *>(scripts.data),
                                                            static_cast<const char *>(rows.data));
    else
        ACGI_PrintTemplate<"CGA.ResourceLimits_Show.html">(
            static_cast<const char *>(scripts.data), static_cast<const char *>(rows.data), largest ? "right" : "left",
            largest ? encodeString(ACGI_AttrOrEmpty(largest, "MAXCONTENTLENGTH")) : "No maximum set");
    ACGI_SBFree(&scripts);
    ACGI_SBFree(&rows);
    return 1;
}
}  // namespace

int CGA_ProcessIdentity_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    return x_ListPage(doc, "IDENTITY", kNoIdentity, x_IdentityRow, nullptr);
}

int CGA_ProcessIdentity_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t n = 0;
    if (!ACGI_GetParamSelectedRow("cache_id", pairs, count, "editing", &n)) return 0;
    VezNode *cache = nullptr;
    VezNode *identity = x_Section(doc, n, "IDENTITY", kNoIdentity, &cache);
    if (!identity) return 0;
    char number[16];
    snprintf(number, sizeof number, "%u", n);
    ACGI_PrintTemplate<"CGA.ProcessIdentity_Edit.html">(
        encodeString(ACGI_AttrOrEmpty(cache, "NAME")), static_cast<const char *>(number),
        encodeString(ACGI_AttrOrEmpty(identity, "USERID")), encodeString(ACGI_AttrOrEmpty(identity, "GROUPID")));
    return 1;
}

int CGA_ProcessIdentity_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t n = 0;
    if (!ACGI_GetParamSelectedRow("cache_id", pairs, count, "editing", &n)) return 0;
    const char *user = ACGI_GetParamValue("USERID", pairs, count);
    if (!user) return ACGI_SiteError("Missing userid form field");
    const char *group = ACGI_GetParamValue("GROUPID", pairs, count);
    if (!group) return ACGI_SiteError("Missing groupid form field");
    VezNode *cache = nullptr;
    VezNode *identity = x_Section(doc, n, "IDENTITY", kNoIdentity, &cache);
    if (!identity) return 0;
    if (!ACGI_SetAttrCopy(doc, identity, "USERID", user) || !ACGI_SetAttrCopy(doc, identity, "GROUPID", group))
        return ACGI_SITE_BUG();
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_ResourceLimits_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezNode *rules = ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES");
    if (!rules) return ACGI_SITE_BUG();
    return x_ListPage(doc, "RESOURCELIMITS", kNoLimits, x_LimitsRow,
                      ACGI_GetFirstChildByNameOfParent(doc, rules, "MAXCACHEABLECONTENTLENGTH"));
}

int CGA_ResourceLimits_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t n = 0;
    if (!ACGI_GetParamSelectedRow("cache_id", pairs, count, "editing", &n)) return 0;
    VezNode *cache = nullptr;
    VezNode *limits = x_Section(doc, n, "RESOURCELIMITS", kNoLimits, &cache);
    if (!limits) return 0;
    char number[16];
    snprintf(number, sizeof number, "%u", n);
    ACGI_PrintTemplate<"CGA.ResourceLimits_Edit.html">(
        encodeString(ACGI_AttrOrEmpty(cache, "NAME")), static_cast<const char *>(number),
        encodeString(ACGI_AttrOr(limits, "MAXCACHESIZE_MB", "500")),
        encodeString(ACGI_AttrOr(limits, "MAXINBOUNDCONNECTIONS", "600")));
    return 1;
}

int CGA_ResourceLimits_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *id = ACGI_GetParamInteger("cache_id", pairs, count, "cache ID");
    if (!id) return 0;
    const char *size = ACGI_GetParamInteger("MAXCACHESIZE_MB", pairs, count, "maximum cache size");
    if (!size) return 0;
    const char *connections =
        ACGI_GetParamIntegerInRange("MAXINBOUNDCONNECTIONS", pairs, count, "maximum incoming connections", 1, 32767);
    if (!connections) return 0;
    VezNode *cache = nullptr;
    VezNode *limits = x_Section(doc, static_cast<uint32_t>(strtoul(id, nullptr, 10)), "RESOURCELIMITS", kNoLimits,
                                &cache);
    if (!limits) return 0;
    VezNode *rules = ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES");
    if (!rules) return ACGI_SiteError("GLOBALCACHINGRULES section doesn't exist for this cache in config file");
    if (VezNode *largest = ACGI_GetFirstChildByNameOfParent(doc, rules, "MAXCACHEABLECONTENTLENGTH")) {
        const int64_t kb = x_LargestCacheKilobytes(doc, cache, size);
        if (kb < 0) return 0;
        if (kb < strtoll(ACGI_AttrOr(largest, "MAXCONTENTLENGTH", "0"), nullptr, 10)) return ACGI_SiteError(kTooLarge);
    }
    if (!ACGI_SetAttrCopy(doc, limits, "MAXCACHESIZE_MB", size) ||
        !ACGI_SetAttrCopy(doc, limits, "MAXINBOUNDCONNECTIONS", connections))
        return ACGI_SITE_BUG();
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_MaxCacheableSize_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezNode *rules = ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES");
    if (!rules) return ACGI_SiteError(kNoGlobalRules);
    VezNode *largest = ACGI_GetFirstChildByNameOfParent(doc, rules, "MAXCACHEABLECONTENTLENGTH");
    ACGI_PrintTemplate<"CGA.MaxCacheableSize_Edit.html">(
        largest ? "" : "checked", largest ? "checked" : "",
        largest ? encodeString(ACGI_AttrOrEmpty(largest, "MAXCONTENTLENGTH")) : "");
    return 1;
}

int CGA_MaxCacheableSize_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *enable = ACGI_GetParamString("enable", pairs, count, "");
    if (!enable) return 0;
    VezNode *rules = ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES");
    if (!rules) return ACGI_SiteError(kNoGlobalRules);
    VezNode *largest = ACGI_GetFirstChildByNameOfParent(doc, rules, "MAXCACHEABLECONTENTLENGTH");
    if (strcmp(enable, "yes") == 0) {
        const char *length = ACGI_GetParamInteger("MAXCONTENTLENGTH", pairs, count, "maximum content length");
        if (!length) return 0;
        const int64_t kb = x_LargestCacheKilobytes(doc, nullptr, nullptr);
        if (kb < 0) return 0;
        if (kb < strtoll(length, nullptr, 10)) return ACGI_SiteError(kTooLarge);
        if (!largest) {
            largest = VezCreateElement(doc, "MAXCACHEABLECONTENTLENGTH");
            if (!largest || VezAppendChild(doc, rules, largest) != 0) return ACGI_SITE_BUG();
        }
        if (!ACGI_SetAttrCopy(doc, largest, "MAXCONTENTLENGTH", length)) return ACGI_SITE_BUG();
        if (!ACGI_WriteXMLFile(doc)) return 0;
    } else if (largest) {
        if (!VezRemoveChild(largest)) return ACGI_SITE_BUG();
        if (!ACGI_WriteXMLFile(doc)) return 0;
    }
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}

}  // namespace marlposta
