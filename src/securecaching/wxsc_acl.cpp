// Access-list references of protected documents, the lookup of the
// access-list documents in the cache, and the access decision.  Whatever
// is missing, stale or being fetched makes the decision "cannot decide",
// and the request goes to the repository.
#include "wxsc.h"
#include "wxsc_int.h"

#include <cstring>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "utl/wxut.h"

namespace {
// What secure caching keeps with a document (in its memory context).
struct x_DocAclT {
    wxscHrefT      *hrefs;
    uint32_t        ancestorsComplete;
    uint32_t        fetch;
    char           *owner;
    wxscParsedAclT *acl;
};

x_DocAclT *x_Get(const wxcaDocT *doc) { return doc ? static_cast<x_DocAclT *>(doc->pAclElements) : nullptr; }

x_DocAclT *x_Make(wxcaDocT *doc)
{
    if (!doc || !doc->memCtx) return nullptr;
    if (!doc->pAclElements)
        doc->pAclElements =
            wxmmMallocF(doc->memCtx, static_cast<int32_t>(sizeof(x_DocAclT)), &initValZero_wxmmg, WXMM_COMMENT);
    return x_Get(doc);
}

char *x_Dup(wxmmCtx *ctx, const char *s, uint32_t n)
{
    char *d = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    if (!d) return nullptr;
    memcpy(d, s, n);
    d[n] = '\0';
    return d;
}

uint64_t x_HrefSlot(const char *h)
{
    uint64_t v = 1469598103934665603ull;
    for (const char *p = h; *p; ++p) v = (v ^ static_cast<uint8_t>(*p)) * 1099511628211ull;
    const uint64_t buckets = wxcaGetNumHashBuckets();
    return buckets ? v % buckets : v;
}

void x_FreeHref(wxscHrefT *r)
{
    if (r->href) wxmmFreeF(r->href, WXMM_COMMENT);
    if (r->resourceURL) wxmmFreeF(r->resourceURL, WXMM_COMMENT);
    wxmmFreeF(r, WXMM_COMMENT);
}

// A record for the href (a placeholder for null) and the path.
wxscHrefT *x_NewHref(wxmmCtx *ctx, const char *href, const wxtx *path)
{
    auto *r = static_cast<wxscHrefT *>(wxmmMallocF(ctx, static_cast<int32_t>(sizeof(wxscHrefT)), &initValZero_wxmmg,
                                                    WXMM_COMMENT));
    if (!r) return nullptr;
    r->href = x_Dup(ctx, href ? href : "", href ? static_cast<uint32_t>(strlen(href)) : 0);
    r->resourceURL = x_Dup(ctx, path && path->ptr ? path->ptr : "", path && path->ptr ? path->len : 0);
    if (!r->href || !r->resourceURL) {
        x_FreeHref(r);
        return nullptr;
    }
    r->slot = href ? x_HrefSlot(href) : 0;
    r->valid = href ? 1 : 0;
    return r;
}

void x_FreeParsedAcl(wxscParsedAclT *acl)
{
    if (!acl) return;
    for (int32_t i = 0; i < acl->numEntries; ++i)
        if (acl->entries[i].principal) wxmmFreeF(acl->entries[i].principal, WXMM_COMMENT);
    if (acl->entries) wxmmFreeF(acl->entries, WXMM_COMMENT);
    wxmmFreeF(acl, WXMM_COMMENT);
}
}  // namespace

int wxscValidateHref(const char *value)
{
    if (!value) return 0;
    while (*value == ' ' || *value == '\t' || *value == '\r' || *value == '\n' || *value == '\f' || *value == '\v')
        ++value;
    static const char kScheme[] = "http://";
    for (size_t i = 0; i < sizeof kScheme - 1; ++i)
        if (value[i] != kScheme[i]) return 0;
    return value[sizeof kScheme - 1] != '\0';
}

uint32_t wxscCalculateExpectedNumOfAncestors(const wxtx *path)
{
    if (!path || !path->ptr || path->len <= 1) return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i + 1 < path->len; ++i)
        if (path->ptr[i] == '/') ++n;
    return n;
}

namespace {
int x_IsSeparator(char c)
{
    return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The parent collection of the path, in place.
void x_CutToParent(wxtx *path)
{
    if (!path->ptr || path->len == 0) return;
    uint32_t slash = path->len;
    while (slash > 0 && path->ptr[slash - 1] != '/') --slash;
    // slash is one past the last '/', or 0 when there is none.
    if (slash <= 1) path->len = 1;
    else path->len = slash - 1;
}
}  // namespace

uint32_t wxscInsertAncestorHref(wxcaDocT *doc, const char *value, wxtx *path)
{
    if (!value || !path) return 0;
    uint32_t n = 0;
    const char *p = value;
    while (*p) {
        while (*p && (x_IsSeparator(*p) || static_cast<unsigned char>(*p) < 33 || static_cast<unsigned char>(*p) > 126))
            ++p;
        if (!*p) break;
        const char *b = p;
        while (*p && !x_IsSeparator(*p)) ++p;
        x_CutToParent(path);
        ++n;
        x_DocAclT *d = x_Make(doc);
        if (!d) continue;
        if (!d->hrefs) d->hrefs = x_NewHref(doc->memCtx, nullptr, nullptr);
        if (!d->hrefs) continue;
        char *h = x_Dup(doc->memCtx, b, static_cast<uint32_t>(p - b));
        if (!h) continue;
        wxscHrefT *rec = x_NewHref(doc->memCtx, h, path);
        wxmmFreeF(h, WXMM_COMMENT);
        if (!rec) continue;
        wxscHrefT *last = d->hrefs;
        bool dup = false;
        for (wxscHrefT *r = d->hrefs->next; r && !dup; r = r->next) {
            dup = r->slot == rec->slot && strcmp(r->href, rec->href) == 0;
            last = r;
        }
        if (dup) x_FreeHref(rec);
        else last->next = rec;
    }
    return n;
}

void wxscInsertHref(wxcaDocT *doc, const char *href, const wxtx *path)
{
    x_DocAclT *d = x_Make(doc);
    if (!d || !href) return;
    wxscHrefT *rec = x_NewHref(doc->memCtx, href, path);
    if (!rec) return;
    if (d->hrefs) {
        rec->next = d->hrefs->next;
        x_FreeHref(d->hrefs);
    }
    d->hrefs = rec;
}

void wxscResetAncestorHrefs(wxcaDocT *doc)
{
    x_DocAclT *d = x_Get(doc);
    if (!d) return;
    d->ancestorsComplete = 0;
    if (!d->hrefs) return;
    for (wxscHrefT *r = d->hrefs->next; r;) {
        wxscHrefT *next = r->next;
        x_FreeHref(r);
        r = next;
    }
    d->hrefs->next = nullptr;
}

void wxscSetAncestorsComplete(wxcaDocT *doc, uint32_t complete)
{
    if (x_DocAclT *d = complete ? x_Make(doc) : x_Get(doc)) d->ancestorsComplete = complete ? 1 : 0;
}

int wxscAncestorsComplete(const wxcaDocT *doc)
{
    const x_DocAclT *d = x_Get(doc);
    return d && d->ancestorsComplete;
}

wxscHrefT *wxscGetHrefs(const wxcaDocT *doc)
{
    const x_DocAclT *d = x_Get(doc);
    return d ? d->hrefs : nullptr;
}

void wxscUpdateDocOwner(wxcaDocT *doc, const char *owner)
{
    x_DocAclT *d = x_Make(doc);
    if (!d || !owner) return;
    char *copy = x_Dup(doc->memCtx, owner, static_cast<uint32_t>(strlen(owner)));
    if (!copy) return;
    if (d->owner) wxmmFreeF(d->owner, WXMM_COMMENT);
    d->owner = copy;
}

void wxscSetDocFetch(wxcaDocT *doc, uint32_t on)
{
    if (x_DocAclT *d = on ? x_Make(doc) : x_Get(doc)) d->fetch = on ? 1 : 0;
}

void wxscSetParsedACL(wxcaDocT *doc, wxscParsedAclT *acl)
{
    x_DocAclT *d = x_Make(doc);
    if (!d) {
        x_FreeParsedAcl(acl);
        return;
    }
    x_FreeParsedAcl(d->acl);
    d->acl = acl;
    d->fetch = 0;
}

wxscParsedAclT *wxscGetParsedACL(const wxcaDocT *doc)
{
    const x_DocAclT *d = x_Get(doc);
    return d && !d->fetch ? d->acl : nullptr;
}

void wxscFreeAclElements(wxcaDocT *doc)
{
    x_DocAclT *d = x_Get(doc);
    if (!d) return;
    for (wxscHrefT *r = d->hrefs; r;) {
        wxscHrefT *next = r->next;
        x_FreeHref(r);
        r = next;
    }
    x_FreeParsedAcl(d->acl);
    if (d->owner) wxmmFreeF(d->owner, WXMM_COMMENT);
    wxmmFreeF(d, WXMM_COMMENT);
    doc->pAclElements = nullptr;
}

// ---- access-list documents -----------------------------------------------------

namespace {
const char kScInternal[] = "SCINTERNAL";

// The key of the access-list entry of host and path.
void x_AclKey(wxcaKeyT *key, const wxtx *host, const wxtx *path)
{
    memset(key, 0, sizeof *key);
    key->SiteName = *host;
    key->URI = *path;
    key->Method = wxtx{3, const_cast<char *>("GET")};
    key->PostBody = wxtx{0, nullptr};
    key->MultiVersion = wxtx{static_cast<uint32_t>(sizeof kScInternal - 1), const_cast<char *>(kScInternal)};
}

// The host and absolute path of an "http://" reference.
int x_SplitHref(const char *href, wxtx *host, wxtx *path)
{
    while (*href == ' ' || *href == '\t') ++href;
    if (strncmp(href, "http://", 7) != 0) return 0;
    const char *h = href + 7;
    const char *slash = strchr(h, '/');
    if (!slash || slash == h) return 0;
    *host = wxtx{static_cast<uint32_t>(slash - h), const_cast<char *>(h)};
    size_t n = strlen(slash);
    if (n >= 2000) n = 1999;
    *path = wxtx{static_cast<uint32_t>(n), const_cast<char *>(slash)};
    return 1;
}
}  // namespace

int wxscLookupACL(const wxscHrefT *href, const char *host, wxcaDocT **out)
{
    if (out) *out = nullptr;
    wxtx urlHost, path;
    if (!href || !href->valid || !href->href || !x_SplitHref(href->href, &urlHost, &path))
        return WXSTATUS_SC_ACL_INUPDATE;
    const wxtx h = host && *host ? wxtx{static_cast<uint32_t>(strlen(host)), const_cast<char *>(host)} : urlHost;
    wxcaKeyT key;
    x_AclKey(&key, &h, &path);
    wxcaDocT *doc = nullptr;
    if (Cache_LookupDocumentWithKey(&key, &doc, nullptr, nullptr) != wxcaLookupFound || !doc)
        return WXSTATUS_SC_ACL_MISS;
    if (out) *out = doc;
    const x_DocAclT *d = x_Get(doc);
    if (doc->bDocObsolete || doc->bInUpdate || !d || d->fetch || !d->acl) return WXSTATUS_SC_ACL_INUPDATE;
    const wxcaVerT *v = doc->pDocVersionList;
    if (!v || !v->pDocBufferList) return WXSTATUS_SC_ACL_NONFRESH;
    const int64_t now = static_cast<int64_t>(statistics_timerCount.load(std::memory_order_relaxed));
    return now < v->pDocBufferList->expirationTimestamp ? WXSTATUS_SC_ACL_FRESH : WXSTATUS_SC_ACL_NONFRESH;
}

int wxscInvalidateAclEntry(const wxtx *host, const wxtx *uri)
{
    if (!host || !uri || !uri->ptr) return 0;
    wxcaKeyT key;
    x_AclKey(&key, host, uri);
    wxcaDocT *doc = nullptr;
    if (Cache_LookupDocumentWithKey(&key, &doc, nullptr, nullptr) != wxcaLookupFound || !doc) return 0;
    // No decision may use the list any more, whoever still holds the
    // document.
    if (x_DocAclT *d = x_Get(doc)) {
        x_FreeParsedAcl(d->acl);
        d->acl = nullptr;
    }
    wxcaObsoleteDocument(doc);
    return 1;
}

int wxscInvalidateAclEntryOfDocument(const wxcaDocT *doc)
{
    if (!doc) return 0;
    return wxscInvalidateAclEntry(&doc->key.SiteName, &doc->key.URI);
}

// ---- the decision ------------------------------------------------------------

int wxscParsedAclEvaluation(const wxscParsedAclT *acl, const char *user, const wxscUGEntryT *ug, const char *owner,
                            uint32_t scheme, uint32_t position)
{
    if (!acl || acl->numEntries <= 0 || !user) return WXSTATUS_SC_ACLEVAL_DENY;
    const uint32_t grant = position == 1 ? 1u : 4u, deny = position == 1 ? 2u : 8u;
    const uint64_t userSlot = wxscUGSlot(user);
    const bool isOwner = owner && strcmp(owner, user) == 0;
    wxscUGEntryT *const *groups = wxscUGMemberships(ug);
    bool granted = false;
    for (int32_t i = 0; i < acl->numEntries; ++i) {
        const wxscAceT &e = acl->entries[i];
        bool applies = false;
        if (!e.principal) {
            applies = e.slot == wxscAceAll || (e.slot == wxscAceOwner && isOwner);
        } else if (e.slot == userSlot && strcmp(e.principal, user) == 0) {
            applies = true;
        } else if (groups) {
            for (wxscUGEntryT *const *g = groups; *g && !applies; ++g)
                applies = strcmp(wxscUGName(*g), e.principal) == 0;
        }
        if (!applies) continue;
        if (e.bits & deny) return WXSTATUS_SC_ACLEVAL_DENY;
        if (e.bits & grant) {
            if (scheme == 1) return WXSTATUS_SC_ACLEVAL_GRANT;
            granted = true;
        }
    }
    return granted ? WXSTATUS_SC_ACLEVAL_GRANT : WXSTATUS_SC_ACLEVAL_DENY;
}

int wxscEvaluateACLs(wxcaDocT *doc, const char *user)
{
    const x_DocAclT *d = x_Get(doc);
    if (!d || d->fetch || !d->hrefs || !d->ancestorsComplete) return WXSTATUS_SC_ACL_INUPDATE;
    if (!user || !*user) return WXSTATUS_SC_UG_INVALID;
    const wxscUGEntryT *ug = wxscLookupPrincipalInUserGroupTable(user);
    if (!ug || wxscUGIsStale(ug)) return WXSTATUS_SC_UG_NOTFOUND;
    if (wxscUGIsGroup(ug)) return WXSTATUS_SC_UG_INVALID;
    if (wxscUGGroupFetching(ug) || !wxscUGHasMemberships(ug)) return WXSTATUS_SC_UG_INUPDATE;
    const XMLCfg_SiteCfgT *site = doc->site ? doc->site->cfg : nullptr;
    const uint32_t scheme = site ? site->aclScheme : 2;
    char host[256];
    const uint32_t hl = doc->key.SiteName.ptr && doc->key.SiteName.len < sizeof host ? doc->key.SiteName.len : 0;
    if (hl) memcpy(host, doc->key.SiteName.ptr, hl);
    host[hl] = '\0';
    // Every list is looked up before any is evaluated: the first one that
    // is not fresh decides.
    uint32_t position = 1;
    for (const wxscHrefT *r = d->hrefs; r; r = r->next) {
        wxcaDocT *aclDoc = nullptr;
        const int rc = wxscLookupACL(r, host, &aclDoc);
        if (rc != WXSTATUS_SC_ACL_FRESH) return rc;
    }
    for (const wxscHrefT *r = d->hrefs; r; r = r->next, position = 2) {
        wxcaDocT *aclDoc = nullptr;
        (void)wxscLookupACL(r, host, &aclDoc);
        const int rc = wxscParsedAclEvaluation(wxscGetParsedACL(aclDoc), user, ug, d->owner, scheme, position);
        if (rc != WXSTATUS_SC_ACLEVAL_GRANT) return rc;
    }
    return WXSTATUS_SC_ACLEVAL_GRANT;
}
