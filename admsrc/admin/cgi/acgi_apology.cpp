// The error-page screens: the three pages the cache serves in place of a
// site's content (network error, site busy, failed ESI fragment) per site
// and the defaults of the global caching rules, listed and edited.
#include <cstring>

#include "admin/cgi/acgi.h"
#include "admin/cgi/acgi_siteint.h"
#include "config/xmlcfg.h"
#include "vek.h"

namespace marlposta {

namespace {
// The values index kPageTypes and the uri, found, node and value arrays, so their order has to
// follow the rows of that table. kHandled is the number of kinds and the size of those arrays; a
// new kind goes before it.
enum : int { kNetwork = 0, kBusy = 1, kPartial = 2, kHandled = 3 };
// For each kind the TYPE of its ERRORPAGE element, the form field that carries its URI on submit,
// and the message for a second page of the same kind.
const struct {
    const char *type;
    const char *field;
    const char *duplicate;
} kPageTypes[kHandled] = {
    {"NETWORK", "NetworkErrorPage", "Duplicate \"network error\" apology pages in config"},
    {"BACKLOGREACHED", "SiteBusyPage", "Duplicate \"backlog reached\" apology pages in config"},
    {"PARTIALPAGE", "PartialPageErrorPage", "Duplicate \"partial page error\" apology pages in config"},
};
// Kinds the screens neither show nor change, but keep.
const char *const kTolerated[] = {"WTIVALIDATION", "DERODUDAVOVOZ"};
// Both fill texts are recognised by address in x_Shown, so they have to be passed on as these
// arrays and not as copies or equal literals.
const char kDefaultFill[] = "<i>(default page)</i>";
const char kNoPage[] = "N/A";

int x_HandledType(const char *type)
{
    // The test of type inside the loop condition makes a missing TYPE end in -1, like an unknown
    // one.
    for (int i = 0; type && i < kHandled; ++i)
        if (strcmp(type, kPageTypes[i].type) == 0) return i;
    return -1;
}
int x_Tolerated(const char *type)
{
    for (const char *t : kTolerated)
        if (type && strcmp(type, t) == 0) return 1;
    return 0;
}

// The entry of the number: 0 the defaults, n the n-th site; null past the
// last site.
VezNode *x_Entry(VezCtx *doc, uint32_t number)
{
    if (number == 0) return ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES");
    // The limit keeps a large form number from turning negative in the cast. 4294967295, for one,
    // gives null and the usual "cannot locate" message instead of a lookup with -1.
    return number <= INT32_MAX ? XMLCfg_GetSiteNodeByID(doc, static_cast<int32_t>(number)) : nullptr;
}

// A page text as a page shows it: the fill texts are markup of their own.
const char *x_Shown(const char *uri)
{
    // Compares pointers, not characters. A URI from the config that happens to read "N/A" is still
    // encoded like any other.
    return uri == kDefaultFill || uri == kNoPage ? uri : encodeString(uri);
}

// The reader of both pages, with the fill text of a missing page.
int x_Pages(VezCtx *doc, VezNode *entry, const char *fill, const char *uri[kHandled], ACGI_SB *name)
{
    const char *tag = static_cast<const char *>(VezGetTagName(entry));
    // Works for a SITE element and for the global caching rules. The rules have no name of their
    // own, so a fixed label in markup is used, and callers must encode the name only for a site.
    if (strcmp(tag, "SITE") == 0) {
        if (!CGA_Site_GenName(entry, name)) return 0;
    } else {
        ACGI_SBAppendString(name, "<b><i>Default Pages</i></b>");
    }
    // Null marks a kind not seen yet, which is how a duplicate is noticed. The fill text is
    // therefore put in only after the walk. A page without a URI counts as seen with an empty
    // text, and gets no fill.
    for (int i = 0; i < kHandled; ++i) uri[i] = nullptr;
    VezNode *pages = ACGI_GetFirstChildByNameOfParent(doc, entry, "ERRORPAGES");
    for (VezNode *p = pages ? VezGetFirstElementChild(pages, "ERRORPAGE") : nullptr; p;
         p = VezGetNextElementSibling(p, "ERRORPAGE")) {
        const int k = x_HandledType(static_cast<const char *>(VezGetAttribute(p, "TYPE")));
        // Other kinds are passed over silently here, as this reader only serves display.
        // GetSpecificErrorPageNodes, which prepares a change, is stricter.
        if (k < 0) continue;
        if (uri[k]) return ACGI_SiteError(kPageTypes[k].duplicate);
        uri[k] = ACGI_AttrOrEmpty(p, "URI");
    }
    for (int i = 0; i < kHandled; ++i)
        if (!uri[i]) uri[i] = fill;
    return 1;
}
}  // namespace

int GetErrorPageInfo(VezCtx *doc, VezNode *entry, const char **busy, const char **network, const char **partial,
                     ACGI_SB *name, ACGI_SB *row, int number)
{
    const char *uri[kHandled];
    ACGI_SB own;
    ACGI_SBInit(&own);
    // Number 0 stands for the defaults. A site without a page of its own shows that the default
    // applies, while a kind missing from the defaults shows "N/A". The name is gathered in a
    // buffer of its own, so the caller's name and row stay untouched when reading fails.
    const int ok = x_Pages(doc, entry, number > 0 ? kDefaultFill : kNoPage, uri, &own);
    if (ok) {
        ACGI_SBAppendString(name, own.data);
        *network = uri[kNetwork];
        *busy = uri[kBusy];
        *partial = uri[kPartial];
        // A site's generated name is its own text; the defaults' is markup.
        const char *shown = number > 0 ? encodeString(own.data) : static_cast<const char *>(own.data);
        // The row is optional; with a null the caller gets just the name and the three texts.
        if (row)
            ACGI_SBAppendTemplate<"CGA.Site.ApologyPages_Row.html">(row, number, number, number, shown,
                                                                    x_Shown(uri[kNetwork]), x_Shown(uri[kBusy]),
                                                                    x_Shown(uri[kPartial]));
    }
    ACGI_SBFree(&own);
    return ok;
}

int GetSpecificErrorPageNodes(VezCtx *doc, VezNode *entry, VezNode **pages, VezNode **network, VezNode **busy,
                              VezNode **partial)
{
    // The three results are handed over only when the whole walk has succeeded, while pages is set
    // at the start. A null result means the entry has no page of that kind, and a null pages that
    // it has no ERRORPAGES element.
    VezNode *found[kHandled] = {nullptr, nullptr, nullptr};
    *pages = ACGI_GetFirstChildByNameOfParent(doc, entry, "ERRORPAGES");
    for (VezNode *p = *pages ? VezGetFirstElementChild(*pages, "ERRORPAGE") : nullptr; p;
         p = VezGetNextElementSibling(p, "ERRORPAGE")) {
        const char *type = static_cast<const char *>(VezGetAttribute(p, "TYPE"));
        const int k = x_HandledType(type);
        if (k < 0) {
            // A TYPE outside both tables, or none at all, stops the request, so the submit does
            // not alter an element whose content it cannot place. The kinds in kTolerated are
            // stepped over and stay in the document.
            if (!x_Tolerated(type)) return ACGI_SITE_BUG();
            continue;
        }
        if (found[k]) return ACGI_SiteError(kPageTypes[k].duplicate);
        found[k] = p;
    }
    *network = found[kNetwork];
    *busy = found[kBusy];
    *partial = found[kPartial];
    return 1;
}

int CGA_Site_ApologyPages_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    ACGI_SB table;
    ACGI_SBInit(&table);
    ACGI_SBAppendTemplate<"CGA.Site.ApologyPages_Header.html">(&table);
    VezList *sites = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "SITE", &sites);
    const char *busy, *network, *partial;
    // Runs one round more than there are sites. With two sites the entries are numbered 1, 2 and
    // then 0 for the defaults, the numbers x_Entry understands.
    for (uint32_t i = 0; i <= n; ++i) {
        // The sites from 1, then the defaults as 0; an entry that cannot
        // be read has printed its message and has no row.
        VezNode *entry = i < n ? VezGetChildNode(sites, i) : ACGI_GetSingleDescendantElement(doc, "GLOBALCACHINGRULES");
        if (!entry) continue;
        ACGI_SB name;
        ACGI_SBInit(&name);
        (void)GetErrorPageInfo(doc, entry, &busy, &network, &partial, &name, &table,
                               i < n ? static_cast<int>(i + 1) : 0);
        ACGI_SBFree(&name);
    }
    ACGI_SBAppendTemplate<"CGA.Site.ApologyPages_End.html">(&table);
    ACGI_PrintTemplate<"CGA.Site.ApologyPages.html">(static_cast<const char *>(table.data));
    ACGI_SBFree(&table);
    return 1;
}

int CGA_Site_ApologyPages_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t number = 0;
    const char *id = ACGI_GetParamSelectedRow("site_id", pairs, count, "Site", &number);
    if (!id) return 0;
    VezNode *entry = x_Entry(doc, number);
    if (!entry) return ACGI_SiteError("Cannot locate selected site in config file");
    const char *uri[kHandled];
    ACGI_SB name, help;
    ACGI_SBInit(&name);
    ACGI_SBInit(&help);
    const int ok = x_Pages(doc, entry, kNoPage, uri, &name);
    if (ok) {
        ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&help);
        const char *shown[kHandled];
        // On this form "N/A" is only the marker of a missing page. It becomes an empty input, so
        // that submitting the form unchanged does not store the marker as a URI.
        for (int i = 0; i < kHandled; ++i) shown[i] = strcmp(uri[i], kNoPage) == 0 ? "" : encodeString(uri[i]);
        ACGI_PrintTemplate<"CGA.Site.ApologyPages_Edit.html">(
            static_cast<const char *>(help.data), number ? encodeString(name.data) : static_cast<const char *>(name.data),
            shown[kNetwork], shown[kBusy], shown[kPartial], encodeString(id));
    }
    ACGI_SBFree(&name);
    ACGI_SBFree(&help);
    return ok;
}

int CGA_Site_ApologyPages_Edit_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *id = ACGI_GetParamValue("site_id", pairs, count);
    uint32_t number = 0;
    // A missing id, one that is not a number and one past the last site all end as a null entry
    // and share one message.
    VezNode *entry = id && IsValidUInteger(id, &number) ? x_Entry(doc, number) : nullptr;
    if (!entry) return ACGI_SiteError("Cannot locate selected site in config file");
    VezNode *pages = nullptr, *node[kHandled];
    // Run before anything is changed. On 0 the call has already reported the reason, so the
    // request just ends.
    if (!GetSpecificErrorPageNodes(doc, entry, &pages, &node[kNetwork], &node[kBusy], &node[kPartial])) return 0;
    const char *value[kHandled];
    int any = 0;
    for (int i = 0; i < kHandled; ++i) {
        // An absent field is treated like an empty one, and both mean that the entry should have
        // no page of this kind. any records whether at least one page is wanted.
        value[i] = ACGI_GetParamValue(kPageTypes[i].field, pairs, count);
        if (!value[i]) value[i] = "";
        if (*value[i]) any = 1;
    }
    // The container is created only when there is a page to put in it. Its place depends on the
    // parent: a site uses ACGI_InsertInSite, the global rules a list of names whose count, 5, has
    // to match the names given.
    if (any && !pages) {
        pages = VezCreateElement(doc, "ERRORPAGES");
        VezNode *placed = nullptr;
        if (pages && number > 0) placed = ACGI_InsertInSite(doc, entry, pages, "REQUEST_FILTERS");
        else if (pages)
            placed = ACGI_InsertAfterChildOfSameName(doc, entry, pages, 5, "SESSIONS", "EXPIRATION",
                                                     "MULTIVERSIONCOOKIES", "CACHEABILITY",
                                                     "MAXCACHEABLECONTENTLENGTH");
        if (!placed) return ACGI_SiteError("Insert ERRORPAGES element failed");
    }
    // Four cases per kind: a value without a node creates one, a value with a node replaces its
    // URI, no value with a node removes it, and neither does nothing. With "/busy.html" for a site
    // that has only a network page and the other fields empty, a BACKLOGREACHED page is added and
    // the NETWORK one removed.
    for (int i = 0; i < kHandled; ++i) {
        if (*value[i]) {
            if (!node[i]) {
                node[i] = VezCreateElement(doc, "ERRORPAGE");
                // The TYPE is set before the element is attached, so a page without a kind does
                // not get into the document; GetSpecificErrorPageNodes would stop at one.
                if (!node[i] || !ACGI_SetAttrCopy(doc, node[i], "TYPE", kPageTypes[i].type) ||
                    VezAppendChild(doc, pages, node[i]) != 0)
                    return ACGI_SITE_BUG();
            }
            if (!ACGI_SetAttrCopy(doc, node[i], "URI", value[i])) return ACGI_SITE_BUG();
        } else if (node[i]) {
            (void)VezRemoveChild(node[i]);
        }
    }
    // Pages of the kinds these screens do not show stay; the element goes
    // only when nothing is left in it.
    if (pages && !any && !VezGetFirstElementChild(pages, nullptr)) (void)VezRemoveChild(pages);
    return ACGI_SiteWriteAndSucceed(doc);
}

}  // namespace marlposta
