// Authentication and user-group tables, access-list references and the
// access decision.  No table exists yet, so nothing is ever known and
// nothing is granted: a request for protected content is sent on to its
// repository.
#include "wxsc.h"

#include "utl/wxut.h"

int wxscEvaluateACLs(wxcaDocT *doc, const char *user)
{
    (void)doc;
    // Not knowing the user's groups, the cache cannot decide.
    if (!user || !*user) return WXSTATUS_SC_UG_INVALID;
    return WXSTATUS_SC_UG_NOTFOUND;
}

int wxscIsUserValidInAuthenticationTable(const wxhtauT *auth, wxscAuthEntryT **entry)
{
    (void)auth;
    if (entry) *entry = nullptr;
    return 0;
}

QuenStr *wxscComposeAuthKeyFromHeader(const wxhtauT *auth)
{
    (void)auth;
    return nullptr;
}

wxscAuthEntryT *wxscLookupAuthTableEntry(const QuenStr *key)
{
    (void)key;
    return nullptr;
}

wxscAuthEntryT *wxscInsertAuthTableEntry(const QuenStr *key, const wxhtauT *auth, int *outcome)
{
    (void)key;
    (void)auth;
    if (outcome) *outcome = WXSTATUS_SC_ERROR;
    return nullptr;
}

int wxscHasAuthEntryExpired(const wxscAuthEntryT *entry)
{
    (void)entry;
    return 1;
}

void wxscUpdatePrincipalInAuthTable(wxscAuthEntryT *entry, const char *user)
{
    (void)entry;
    (void)user;
}

wxscUGEntryT *wxscLookupPrincipalInUserGroupTable(const char *user)
{
    (void)user;
    return nullptr;
}

wxscUGEntryT *wxscInsertPrincipalInUserGroupTable(const char *user, uint32_t isGroup, void *groups)
{
    (void)user;
    (void)isGroup;
    (void)groups;
    return nullptr;
}

int wxscHasPVExpired(const wxscUGEntryT *entry)
{
    (void)entry;
    return 1;
}

int wxscmStartMgrFiber(uint32_t mode, wxcaDocT *doc, wxscAuthEntryT *entry, wxfeCtxT *feCtx)
{
    (void)mode;
    (void)doc;
    (void)entry;
    (void)feCtx;
    return 0;
}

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
    (void)doc;
    if (!value || !path) return 0;
    uint32_t n = 0;
    const char *p = value;
    while (*p) {
        while (*p && (x_IsSeparator(*p) || static_cast<unsigned char>(*p) < 33 || static_cast<unsigned char>(*p) > 126))
            ++p;
        if (!*p) break;
        while (*p && !x_IsSeparator(*p)) ++p;
        x_CutToParent(path);
        ++n;
    }
    return n;
}

void wxscInsertHref(wxcaDocT *doc, const char *href, const wxtx *path)
{
    (void)doc;
    (void)href;
    (void)path;
}

void wxscResetAncestorHrefs(wxcaDocT *doc) { (void)doc; }

void wxscUpdateDocOwner(wxcaDocT *doc, const char *owner)
{
    (void)doc;
    (void)owner;
}

void wxscFreeAclElements(wxcaDocT *doc) { (void)doc; }
