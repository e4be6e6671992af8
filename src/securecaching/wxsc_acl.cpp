// Access-list references of protected documents, the lookup of the
// access-list documents in the cache, and the access decision.  Whatever
// is missing, stale or being fetched makes the decision "cannot decide",
// and the request goes to the repository.
#include "wxsc.h"
#include "wxsc_int.h"

#include <cstdio>
#include <cstring>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "utl/wxut.h"

namespace {
// What secure caching keeps with a document (in its memory context).
struct x_DocAclT {
    // The order carries meaning: the first record is the document's own access list, or an invalid
    // placeholder for it, and the records after it are the ancestors' lists.
    wxscHrefT      *hrefs;
    // While this is 0 wxscEvaluateACLs refuses to decide, because an ancestor not yet recorded
    // could have a list that denies.
    uint32_t        ancestorsComplete;
    uint32_t        fetch;
    wxscPrincipalRefT *owner;
    // Owned by this record. Null means there is nothing to evaluate, which wxscLookupACL reports
    // as not fresh even before aclExpiry.
    wxscParsedAclT *acl;
    uint32_t        isAclDoc;      // an access-list document
    int64_t         aclExpiry;     // seconds; its list counts until then
    int64_t         aclLifetime;
};

// Readers use this one because it never allocates: a document without elements gives null, and
// each caller treats that as "nothing known".
x_DocAclT *x_Get(const wxcaDocT *doc) { return doc ? static_cast<x_DocAclT *>(doc->pAclElements) : nullptr; }

// Writers use this one. The elements are made on first use, zeroed, so a new document starts
// without references, owner or list and with both marks clear. Null when the document has no
// memory context or memory ran out.
x_DocAclT *x_Make(wxcaDocT *doc)
{
    if (!doc || !doc->memCtx) return nullptr;
    if (!doc->pAclElements)
        doc->pAclElements =
            wxmmMallocF(doc->memCtx, static_cast<int32_t>(sizeof(x_DocAclT)), &initValZero_wxmmg, WXMM_COMMENT);
    return x_Get(doc);
}

// Copies n bytes and adds the NUL, so s may point into a longer text, as the references cut from a
// list do. With n 0 the result is an empty string, not null.
char *x_Dup(wxmmCtx *ctx, const char *s, uint32_t n)
{
    char *d = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    if (!d) return nullptr;
    memcpy(d, s, n);
    d[n] = '\0';
    return d;
}

// Slots let wxscInsertAncestorHref tell most different references apart without comparing texts.
// Equal slots prove nothing, so the text is still compared.
uint64_t x_HrefSlot(const char *h)
{
    uint64_t v = 1469598103934665603ull;
    for (const char *p = h; *p; ++p) v = (v ^ static_cast<uint8_t>(*p)) * 1099511628211ull;
    const uint64_t buckets = wxcaGetNumHashBuckets();
    // The bucket count can be 0, and a division by it would fail; the full hash serves as the slot
    // then.
    return buckets ? v % buckets : v;
}

}  // namespace

// Frees this one record and its two texts. The next pointer is not followed, so whoever walks or
// relinks a list must read next first.
void wxscFreeHref(wxscHrefT *r)
{
    if (!r) return;
    if (r->href) wxmmFreeF(r->href, WXMM_COMMENT);
    if (r->resourceURL) wxmmFreeF(r->resourceURL, WXMM_COMMENT);
    wxmmFreeF(r, WXMM_COMMENT);
}

wxscHrefT *wxscComposeHref(wxmmCtx *ctx, wxscHrefT *rec, const char *href)
{
    const bool made = !rec;
    if (made) {
        rec = static_cast<wxscHrefT *>(wxmmMallocF(ctx, static_cast<int32_t>(sizeof(wxscHrefT)), &initValZero_wxmmg,
                                                   WXMM_COMMENT));
        if (!rec) return nullptr;
    }
    // The new text is made before the old one is freed. When memory runs out an existing record is
    // unchanged, and href may even be the record's own text.
    char *text = x_Dup(ctx, href ? href : "", href ? static_cast<uint32_t>(strlen(href)) : 0);
    if (!text) {
        if (made) wxscFreeHref(rec);
        return nullptr;
    }
    if (rec->href) wxmmFreeF(rec->href, WXMM_COMMENT);
    rec->href = text;
    rec->slot = href ? x_HrefSlot(href) : 0;
    // A null href leaves an empty text with valid 0. wxscAclKeyOf refuses such a record, so a
    // decision that meets a placeholder ends as "in update" instead of skipping a list.
    rec->valid = href ? 1 : 0;
    return rec;
}

int wxscUpdateHrefResourceURL(wxmmCtx *ctx, wxscHrefT *rec, const wxtx *path)
{
    // A missing path is stored as an empty string, so after success resourceURL is never null.
    char *url = x_Dup(ctx, path && path->ptr ? path->ptr : "", path && path->ptr ? path->len : 0);
    if (!url) return -1;
    if (rec->resourceURL) wxmmFreeF(rec->resourceURL, WXMM_COMMENT);
    rec->resourceURL = url;
    return 0;
}

wxscHrefT *wxscComposeHref2(wxmmCtx *ctx, wxscHrefT *rec, const char *href, const wxtx *path)
{
    const bool made = !rec;
    rec = wxscComposeHref(ctx, rec, href);
    if (!rec) return nullptr;
    if (wxscUpdateHrefResourceURL(ctx, rec, path) != 0) {
        // Only a record made in this call is freed here; one passed in still belongs to the
        // caller.
        if (made) wxscFreeHref(rec);
        return nullptr;
    }
    return rec;
}

wxscPrincipalRefT *wxscComposePrincipalRef(wxmmCtx *ctx, wxscPrincipalRefT *ref, const char *name)
{
    // Copied first, so that name may be the text ref already holds and a failure leaves ref as it
    // was. A null name is not allowed.
    char *copy = x_Dup(ctx, name, static_cast<uint32_t>(strlen(name)));
    if (!copy) return nullptr;
    if (!ref) {
        ref = static_cast<wxscPrincipalRefT *>(
            wxmmMallocF(ctx, static_cast<int32_t>(sizeof(wxscPrincipalRefT)), &initValZero_wxmmg, WXMM_COMMENT));
        if (!ref) {
            wxmmFreeF(copy, WXMM_COMMENT);
            return nullptr;
        }
    }
    if (ref->name) wxmmFreeF(ref->name, WXMM_COMMENT);
    ref->name = copy;
    // The slot must follow the name at each change, since wxscEvaluateOneACL compares slots before
    // names and a stale slot would hide the owner.
    ref->slot = wxscUGSlot(copy);
    return ref;
}

void wxscFreePrincipalRef(wxscPrincipalRefT *ref)
{
    if (!ref) return;
    if (ref->name) wxmmFreeF(ref->name, WXMM_COMMENT);
    wxmmFreeF(ref, WXMM_COMMENT);
}

namespace {

// Entries for all principals and for the owner have no principal text, hence the test for each
// entry. Null is accepted, so callers can pass a list that was never set.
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
    // A value shorter than the scheme ends the loop at its NUL, which matches no scheme character,
    // so nothing past the end is read. The comparison is case-sensitive.
    for (size_t i = 0; i < sizeof kScheme - 1; ++i)
        if (value[i] != kScheme[i]) return 0;
    return value[sizeof kScheme - 1] != '\0';
}

uint32_t wxscCalculateExpectedNumOfAncestors(const wxtx *path)
{
    if (!path || !path->ptr || path->len <= 1) return 0;
    uint32_t n = 0;
    // Stops before the last character, so a trailing '/' does not count: "/a/b/c.html" gives 3 and
    // "/a/b/" gives 2.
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

// The list runs from the nearest ancestor outwards, one path cut for each reference. With the path
// "/a/b/c.html" and three references, the records get "/a/b", "/a" and "/". The caller's path
// stays cut afterwards.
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
        // Cut and counted before anything can fail, so a reference that cannot be stored, or is
        // dropped as a repeat, still moves the path on and the next one gets its right parent.
        x_CutToParent(path);
        ++n;
        x_DocAclT *d = x_Make(doc);
        if (!d) continue;
        // The first place is kept for the document's own reference. Without the placeholder the
        // first ancestor would stand there and be evaluated for read instead of resolve.
        if (!d->hrefs) d->hrefs = wxscComposeHref2(doc->memCtx, nullptr, nullptr, nullptr);
        if (!d->hrefs) continue;
        // The reference ends at a separator, not at a NUL, so it needs a terminated copy. The
        // record makes its own copy, and this one is freed right after.
        char *h = x_Dup(doc->memCtx, b, static_cast<uint32_t>(p - b));
        if (!h) continue;
        wxscHrefT *rec = wxscComposeHref2(doc->memCtx, nullptr, h, path);
        wxmmFreeF(h, WXMM_COMMENT);
        if (!rec) continue;
        wxscHrefT *last = d->hrefs;
        bool dup = false;
        // The search starts after the first record, so an ancestor that shares the document's own
        // list is still recorded and gets its resolve check. It also leaves last at the end of the
        // chain for the append.
        for (wxscHrefT *r = d->hrefs->next; r && !dup; r = r->next) {
            dup = r->slot == rec->slot && strcmp(r->href, rec->href) == 0;
            last = r;
        }
        if (dup) wxscFreeHref(rec);
        else last->next = rec;
    }
    return n;
}

void wxscInsertHref(wxcaDocT *doc, const char *href, const wxtx *path)
{
    x_DocAclT *d = x_Make(doc);
    if (!d || !href) return;
    wxscHrefT *rec = wxscComposeHref2(doc->memCtx, nullptr, href, path);
    if (!rec) return;
    // Only the first record is replaced; the ancestors behind it are taken over. That lets this
    // run before or after wxscInsertAncestorHref. The new record is already complete, so a failure
    // above changes nothing.
    if (d->hrefs) {
        rec->next = d->hrefs->next;
        wxscFreeHref(d->hrefs);
    }
    d->hrefs = rec;
}

void wxscResetAncestorHrefs(wxcaDocT *doc)
{
    x_DocAclT *d = x_Get(doc);
    if (!d) return;
    // Cleared even when there is no reference, so that no decision relies on a set of ancestors
    // that is about to be recorded again.
    d->ancestorsComplete = 0;
    if (!d->hrefs) return;
    for (wxscHrefT *r = d->hrefs->next; r;) {
        wxscHrefT *next = r->next;
        wxscFreeHref(r);
        r = next;
    }
    d->hrefs->next = nullptr;
}

void wxscSetAncestorsComplete(wxcaDocT *doc, uint32_t complete)
{
    // Clearing the mark makes no elements, since a document without them already counts as
    // incomplete.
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
    // An existing owner record is updated in place. When memory runs out the previous owner stays,
    // and a null owner does not clear it.
    if (wxscPrincipalRefT *r = wxscComposePrincipalRef(doc->memCtx, d->owner, owner)) d->owner = r;
}

const wxscPrincipalRefT *wxscGetDocOwner(const wxcaDocT *doc)
{
    const x_DocAclT *d = x_Get(doc);
    return d ? d->owner : nullptr;
}

void wxscSetDocFetch(wxcaDocT *doc, uint32_t on)
{
    if (x_DocAclT *d = on ? x_Make(doc) : x_Get(doc)) d->fetch = on ? 1 : 0;
}

// Takes ownership of acl in every case, even when it cannot be stored, so the caller must not free
// it. It must not be the list already stored, because that one is freed first. A null acl leaves
// the document without a list.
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
    // The lifetime restarts with each stored list. With 7200 seconds, a list stored at 1000 is
    // fresh up to 8199 and not fresh from 8200 on.
    if (d->isAclDoc) d->aclExpiry = wxscNow() + d->aclLifetime;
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
        wxscFreeHref(r);
        r = next;
    }
    x_FreeParsedAcl(d->acl);
    wxscFreePrincipalRef(d->owner);
    wxmmFreeF(d, WXMM_COMMENT);
    // Cleared so that a second call does nothing and a later x_Make starts with new elements.
    doc->pAclElements = nullptr;
}

// ---- access-list documents -----------------------------------------------------

const wxtx WXTX_SC_INTERNAL = {10, const_cast<char *>("SCINTERNAL")};

namespace {
// One access-list document: a record of the cache's document type that
// only secure caching holds, in its own memory context.
struct x_AclDocT {
    wxcaDocT   doc;
    char      *key;      // host, a blank, path
    x_AclDocT *next;
};
// Also the modulus in x_AclBucket, so an index always lies within the table.
constexpr uint32_t kAclBuckets = 1024;
x_AclDocT *x_AclDocs[kAclBuckets];

uint32_t x_AclBucket(const char *key)
{
    uint64_t v = 1469598103934665603ull;
    for (const char *p = key; *p; ++p) v = (v ^ static_cast<uint8_t>(*p)) * 1099511628211ull;
    return static_cast<uint32_t>(v % kAclBuckets);
}

// The key of an access-list document: host and path, and the extra part
// that keeps secure caching's own documents apart from pages.  Its
// length, or 0 when it does not fit.
int x_AclKeyText(const char *host, const char *path, char *key, size_t size)
{
    // For host "www" and path "/acls/7" the key is "www /acls/7 SCINTERNAL".
    const int n = snprintf(key, size, "%s %s %.*s", host, path, static_cast<int>(WXTX_SC_INTERNAL.len),
                           WXTX_SC_INTERNAL.ptr);
    // snprintf returns the length it needed, so a result of size or more means the key was cut. It
    // is refused, because two long paths could otherwise share one cut key.
    return n > 0 && n < static_cast<int>(size) ? n : 0;
}

x_AclDocT *x_AclFind(const char *host, const char *path, uint32_t *bucketOut)
{
    // Large enough for the longest parts wxscLookupACL passes: 255 of host, 1999 of path, two
    // blanks, the 10 characters of the extra part and the NUL make 2267.
    char key[2300];
    if (!host || !path || !x_AclKeyText(host, path, key, sizeof key)) return nullptr;
    const uint32_t b = x_AclBucket(key);
    // Written only once a key could be composed, but then also when nothing is found, so
    // wxscAclDocMake can link a new record without hashing again.
    if (bucketOut) *bucketOut = b;
    for (x_AclDocT *a = x_AclDocs[b]; a; a = a->next)
        if (strcmp(a->key, key) == 0) return a;
    return nullptr;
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
    // Keeps the path within the 2000-byte buffer of wxscLookupACL, its NUL included. Both results
    // point into href and are not terminated.
    if (n >= 2000) n = 1999;
    *path = wxtx{static_cast<uint32_t>(n), const_cast<char *>(slash)};
    return 1;
}
}  // namespace

wxcaDocT *wxscAclDocFind(const char *host, const char *path)
{
    x_AclDocT *a = x_AclFind(host, path, nullptr);
    return a ? &a->doc : nullptr;
}

wxcaDocT *wxscAclDocMake(const char *host, const char *path, const XMLCfg_SiteCfgT *site)
{
    uint32_t b = 0;
    // An existing document is returned as it is, and site is not looked at, so its lifetime stays
    // the one it was made with.
    if (x_AclDocT *a = x_AclFind(host, path, &b)) return &a->doc;
    if (!host || !path) return nullptr;
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
    if (!ctx) return nullptr;
    auto *a = static_cast<x_AclDocT *>(
        wxmmMallocF(ctx, static_cast<int32_t>(sizeof(x_AclDocT)), &initValZero_wxmmg, WXMM_COMMENT));
    char key[2300];
    const int n = x_AclKeyText(host, path, key, sizeof key);
    // A key too long for x_AclFind ends here as well, so the bucket number left at 0 is never used
    // for it.
    if (!a || n <= 0 || !(a->key = x_Dup(ctx, key, static_cast<uint32_t>(n)))) {
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
        return nullptr;
    }
    a->doc.memCtx = ctx;
    a->doc.docSource = wxcaDocSourceRepository;
    x_DocAclT *d = x_Make(&a->doc);
    if (!d) {
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
        return nullptr;
    }
    d->isAclDoc = 1;
    // Without a site, or with an expiration time of 0, lists live for 7200 seconds.
    d->aclLifetime = site && site->aclDocExpirationTime ? static_cast<int64_t>(site->aclDocExpirationTime) : 7200;
    // Linked last, when nothing can fail any more, so the table never holds a half-made record.
    a->next = x_AclDocs[b];
    x_AclDocs[b] = a;
    return &a->doc;
}

int wxscAclKeyOf(const wxscHrefT *href, const char *siteHost, char *host, size_t hostSize, char *path, size_t pathSize)
{
    wxtx urlHost, p;
    if (!href || !href->valid || !href->href || !x_SplitHref(href->href, &urlHost, &p)) return 0;
    const wxtx h = siteHost && *siteHost ? wxtx{static_cast<uint32_t>(strlen(siteHost)), const_cast<char *>(siteHost)}
                                         : urlHost;
    // A length equal to the size is refused too, since the NUL needs the last byte.
    if (h.len >= hostSize || p.len >= pathSize) return 0;
    memcpy(host, h.ptr, h.len);
    host[h.len] = '\0';
    memcpy(path, p.ptr, p.len);
    path[p.len] = '\0';
    return 1;
}

int wxscDocHost(const wxcaDocT *doc, char *out, size_t size)
{
    // The site name is counted, not terminated, so its length is checked with room for the NUL. An
    // empty name answers 0.
    if (!doc || !doc->key.SiteName.ptr || !doc->key.SiteName.len || doc->key.SiteName.len >= size) return 0;
    memcpy(out, doc->key.SiteName.ptr, doc->key.SiteName.len);
    out[doc->key.SiteName.len] = '\0';
    return 1;
}

void wxscAclDocsFree(void)
{
    for (uint32_t b = 0; b < kAclBuckets; ++b) {
        for (x_AclDocT *a = x_AclDocs[b]; a;) {
            x_AclDocT *next = a->next;
            // The record lies in the context it names, so both next and the context are read
            // before the context is freed.
            wxmmCtx *ctx = a->doc.memCtx;
            wxscFreeAclElements(&a->doc);
            wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
            a = next;
        }
        x_AclDocs[b] = nullptr;
    }
}

wxscResultT wxscLookupACL(const wxscHrefT *href, const char *host, wxcaDocT **out)
{
    if (out) *out = nullptr;
    char h[256], path[2000];
    // An unusable reference, the placeholder included, answers "in update", which leads to "cannot
    // decide" and never to a grant.
    if (!wxscAclKeyOf(href, host, h, sizeof h, path, sizeof path)) return WXSTATUS_SC_ACL_INUPDATE;
    x_AclDocT *a = x_AclFind(h, path, nullptr);
    if (!a) return WXSTATUS_SC_ACL_MISS;
    if (out) *out = &a->doc;
    const x_DocAclT *d = x_Get(&a->doc);
    // The fetch mark is tested before the list, so a document whose first fetch is running is not
    // reported as one that needs fetching. *out is already set in both cases.
    if (d && d->fetch) return WXSTATUS_SC_ACL_INUPDATE;
    // No list (never read, unreadable or invalidated) needs fetching.
    if (!d || !d->acl) return WXSTATUS_SC_ACL_NONFRESH;
    return wxscNow() < d->aclExpiry ? WXSTATUS_SC_ACL_FRESH : WXSTATUS_SC_ACL_NONFRESH;
}

int wxscInvalidateAclEntry(const wxtx *host, const wxtx *uri)
{
    // Both texts are counted and get terminated copies below, because the table is searched with C
    // strings.
    if (!host || !host->ptr || !uri || !uri->ptr) return 0;
    char h[256], path[2000];
    if (host->len >= sizeof h || uri->len >= sizeof path) return 0;
    memcpy(h, host->ptr, host->len);
    h[host->len] = '\0';
    memcpy(path, uri->ptr, uri->len);
    path[uri->len] = '\0';
    x_AclDocT *a = x_AclFind(h, path, nullptr);
    if (!a) return 0;
    // No decision uses the list any more; the next one fetches it again.
    if (x_DocAclT *d = x_Get(&a->doc)) {
        x_FreeParsedAcl(d->acl);
        // The record stays in its chain and only loses its list, so pointers to its document
        // remain valid. The next lookup finds no list and answers not fresh.
        d->acl = nullptr;
        d->aclExpiry = 0;
    }
    return 1;
}

int wxscInvalidateAclEntryOfDocument(const wxcaDocT *doc)
{
    if (!doc) return 0;
    return wxscInvalidateAclEntry(&doc->key.SiteName, &doc->key.URI);
}

// ---- the decision ------------------------------------------------------------

wxscResultT wxscParsedAclEvaluation(const wxscParsedAclT *acl, const char *user, const wxscPrincipalT *ug,
                                    const char *owner, uint32_t scheme, uint32_t position)
{
    // A missing or empty list grants nothing to anyone.
    if (!acl || acl->numEntries <= 0 || !user) return WXSTATUS_SC_ACLEVAL_DENY;
    // One entry carries both checks: with bits 9 (1 and 8) it grants read at position 1 and denies
    // resolve at position 2.
    const uint32_t grant = position == 1 ? 1u : 4u, deny = position == 1 ? 2u : 8u;
    const uint64_t userSlot = wxscUGSlot(user);
    const bool isOwner = owner && strcmp(owner, user) == 0;
    wxscPrincipalT *const *groups = wxscUGMemberships(ug);
    bool granted = false;
    for (int32_t i = 0; i < acl->numEntries; ++i) {
        const wxscAceT &e = acl->entries[i];
        bool applies = false;
        if (!e.principal) {
            // An entry without a name applies through its marker: to everyone, or only to the
            // document's owner. Any other slot value applies to nobody.
            applies = e.slot == wxscAceAll || (e.slot == wxscAceOwner && isOwner);
        } else if (e.slot == userSlot && strcmp(e.principal, user) == 0) {
            applies = true;
        } else if (groups) {
            // The membership array ends with a null pointer. Groups are matched by name alone,
            // without the slot.
            for (wxscPrincipalT *const *g = groups; *g && !applies; ++g)
                applies = strcmp(wxscUGName(*g), e.principal) == 0;
        }
        if (!applies) continue;
        // Deny is tested before grant, so an entry with both bits denies under either scheme.
        if (e.bits & deny) return WXSTATUS_SC_ACLEVAL_DENY;
        if (e.bits & grant) {
            // Scheme 1 stops at the first applying entry. With a grant for the user followed by a
            // deny for all, scheme 1 grants; scheme 2 remembers the grant, goes on and denies.
            if (scheme == 1) return WXSTATUS_SC_ACLEVAL_GRANT;
            granted = true;
        }
    }
    // Reached when no applying entry denied. If none granted either, the answer is deny.
    return granted ? WXSTATUS_SC_ACLEVAL_GRANT : WXSTATUS_SC_ACLEVAL_DENY;
}

namespace {
// The principal a decision is made for: WXSTATUS_SC_ACLEVAL_GRANT when it
// is a current user whose memberships are known, else what is missing.
int x_PrincipalUsable(const char *user, const wxscPrincipalT **out)
{
    *out = nullptr;
    if (!user || !*user) return WXSTATUS_SC_UG_INVALID;
    const wxscPrincipalT *ug = wxscLookupPrincipalInUserGroupTable(user);
    // Staleness is tested before the kind, so an invalidated group is reported as not found rather
    // than as invalid.
    if (!ug || wxscUGIsStale(ug)) return WXSTATUS_SC_UG_NOTFOUND;
    if (wxscUGIsGroup(ug)) return WXSTATUS_SC_UG_INVALID;
    // Unknown memberships must not pass as "no groups": a deny for one of the user's groups would
    // then be missed.
    if (wxscUGGroupFetching(ug) || !wxscUGHasMemberships(ug)) return WXSTATUS_SC_UG_INUPDATE;
    *out = ug;
    return WXSTATUS_SC_ACLEVAL_GRANT;
}

uint32_t x_Scheme(const wxcaDocT *doc)
{
    const XMLCfg_SiteCfgT *site = doc->site ? doc->site->cfg : nullptr;
    // Without a site configuration the stricter scheme applies, where any applying deny wins.
    return site ? site->aclScheme : 2;
}
}  // namespace

wxscResultT wxscEvaluateOneACL(const wxcaDocT *doc, const wxscParsedAclT *acl, const char *user, uint32_t position)
{
    const wxscPrincipalT *ug = nullptr;
    const int usable = x_PrincipalUsable(user, &ug);
    if (usable != WXSTATUS_SC_ACLEVAL_GRANT) return usable;
    const wxscPrincipalRefT *owner = wxscGetDocOwner(doc);
    // The owner's name is passed on only when it is the user's, so the evaluation needs no more
    // than that to honour owner entries.
    const bool isOwner = owner && owner->slot == wxscUGSlot(user) && strcmp(owner->name, user) == 0;
    return wxscParsedAclEvaluation(acl, user, ug, isOwner ? owner->name : nullptr, x_Scheme(doc), position);
}

wxscResultT wxscEvaluateACLs(wxcaDocT *doc, const char *user)
{
    const x_DocAclT *d = x_Get(doc);
    // Anything still open about the references leaves the decision to the repository, before the
    // principal is looked at.
    if (!d || d->fetch || !d->hrefs || !d->ancestorsComplete) return WXSTATUS_SC_ACL_INUPDATE;
    const wxscPrincipalT *ug = nullptr;
    const int usable = x_PrincipalUsable(user, &ug);
    if (usable != WXSTATUS_SC_ACLEVAL_GRANT) return usable;
    char host[256];
    // With an empty host wxscAclKeyOf falls back to the host in each reference.
    if (!wxscDocHost(doc, host, sizeof host)) host[0] = '\0';
    // Every list is looked up before any is evaluated: the first one that
    // is not fresh decides.
    uint32_t position = 1;
    for (const wxscHrefT *r = d->hrefs; r; r = r->next) {
        wxcaDocT *aclDoc = nullptr;
        const int rc = wxscLookupACL(r, host, &aclDoc);
        if (rc != WXSTATUS_SC_ACL_FRESH) return rc;
    }
    // The first record is evaluated at position 1 for read, each later one at position 2 for
    // resolve.
    for (const wxscHrefT *r = d->hrefs; r; r = r->next, position = 2) {
        wxcaDocT *aclDoc = nullptr;
        (void)wxscLookupACL(r, host, &aclDoc);
        const int rc = wxscEvaluateOneACL(doc, wxscGetParsedACL(aclDoc), user, position);
        // Every list has to grant: the first deny ends the decision, whatever the remaining lists
        // say.
        if (rc != WXSTATUS_SC_ACLEVAL_GRANT) return rc;
    }
    return WXSTATUS_SC_ACLEVAL_GRANT;
}
