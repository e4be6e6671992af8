// Protected content: the access-list references a repository's response
// gives for a document, and what the authenticated user's entries need
// (a PROPFIND or nothing).  The tables and the manager fiber belong to
// secure caching; the decisions are taken here while the fetch decides
// on the response.
#include "wxbe.h"

#include <cstring>

#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "securecaching/wxsc.h"

namespace {
// Values go to the event log cut to 255 characters.
constexpr int kLogCut = 255;

int x_DefaultInUpdate(const wxscAuthEntryT *entry) { return wxscAuthEntryInFetch(entry); }
// Any scheme but 3 is folded into mode 1, so the default table never hands wxbeNeedAuthPropfindMgr
// a mode it asserts on.
uint32_t x_DefaultMode(const wxscAuthEntryT *entry) { return wxscAuthEntryScheme(entry) == 3 ? 3 : 1; }
// Gathers the user-group flags in one plain struct, so that the decision itself needs no table
// access. A return of 0 means there was no entry, which x_NeedsPropfind takes as a PROPFIND being
// due.
int x_DefaultUGState(const wxscPrincipalT *entry, wxbeUGStateT *s)
{
    memset(s, 0, sizeof *s);
    s->isGroup = wxscUGIsGroup(entry);
    s->stale = wxscUGIsStale(entry);
    s->membershipFetching = wxscUGGroupFetching(entry);
    s->pvFetching = wxscUGVerifierFetching(entry);
    s->hasMembership = wxscUGHasMemberships(entry);
    s->pvExpired = wxscHasPVExpired(entry);
    return entry ? 1 : 0;
}
wxscPrincipalT *x_DefaultInsertUG(const char *user, uint32_t isGroup, void *) {
    return wxscInsertPrincipalInUserGroupTable(user, isGroup, nullptr);
}
}  // namespace

// Initialised by position: the order here must stay that of the members of wxbeScOpsT.
const wxbeScOpsT wxbeScDefaultOps = {
    wxscComposeAuthKeyFromHeader,
    wxscLookupAuthTableEntry,
    wxscHasAuthEntryExpired,
    wxscInsertAuthTableEntry,
    wxscUpdatePrincipalInAuthTable,
    wxscLookupPrincipalInUserGroupTable,
    x_DefaultInsertUG,
    x_DefaultInUpdate,
    x_DefaultMode,
    x_DefaultUGState,
    wxscmStartMgrFiber,
};
// The decisions and the start of the manager go through this pointer; the href and owner updates
// of wxbeDAVAclRefresh call secure caching directly.
const wxbeScOpsT *wxbeScOps = &wxbeScDefaultOps;

// The order of the tests matters. With fresh memberships but pvExpired set and no verifier fetch
// running, mode 3 gives 1 while mode 1 falls through to the membership test and gives 0.
int wxbeNeedAuthPropfindMgr(const wxbeUGStateT *ug, uint32_t mode)
{
    if (!ug) return 1;
    if (mode != 1 && mode != 3) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, mode, wxdgasrtEnd);
        return 0;
    }
    if (ug->isGroup) return 0;
    // Stands before the membershipFetching test, because a membership fetch under way must not
    // hold back a verifier that mode 3 needs.
    if (mode == 3 && !ug->pvFetching && (ug->stale || ug->pvExpired)) return 1;
    if (ug->membershipFetching) return 0;
    if (!ug->stale && ug->hasMembership) return 0;
    return 1;
}

namespace {
int x_NeedsPropfind(const wxbeScOpsT *ops, const wxscPrincipalT *ug, const wxscAuthEntryT *entry)
{
    wxbeUGStateT s;
    if (!ops->ugState(ug, &s)) return 1;
    return wxbeNeedAuthPropfindMgr(&s, ops->entryMode(entry));
}

// The user-group entry of the user, made when missing: 1 made (a
// PROPFIND is due), 0 it was there.
int x_EnsureUG(const wxbeScOpsT *ops, const char *user, wxscPrincipalT **ug)
{
    *ug = user ? ops->lookupUG(user) : nullptr;
    // Without a user *ug stays null and the result is 0, so callers have to test ug as well as the
    // result.
    if (*ug || !user) return 0;
    *ug = ops->insertUG(user, 0, nullptr);
    wxlgReport_Inform(14223, wxlgModSecurecaching, wxlgSevDebug, kLogCut, user);
    return 1;
}
}  // namespace

// A live authorization entry is judged as it stands; a missing or expired one is inserted first,
// then judged. *entryOut is null on the early returns, otherwise the entry last looked up or
// inserted.
int32_t wxbePopulationAuthCacheDecisions(const wxbeScFactsT *f, wxscAuthEntryT **entryOut)
{
    const wxbeScOpsT *ops = wxbeScOps;
    if (entryOut) *entryOut = nullptr;
    if (f->status < 200 || f->status >= 400) return wxbeScPropfindNotRequired;
    if (!f->auth || !f->hasCredentials) {
        wxlgReport_Inform(14220, wxlgModSecurecaching, wxlgSevDebug);
        return wxbeScNoAuthHeader;
    }
    const char *user = f->currentUser;
    // A user header that is present but empty is refused at any status that gets here; a missing
    // one only at 200. A 304 without it goes on with no user.
    if ((f->currentUserPresent && (!user || !*user)) || (!f->currentUserPresent && f->status == 200)) {
        wxlgReport_Inform(14221, wxlgModSecurecaching, wxlgSevWarning);
        return wxbeScNoCurrentUser;
    }
    // Still reachable when the header is flagged absent but the pointer is an empty string; from
    // here on null alone means no user.
    if (user && !*user) user = nullptr;
    QuenStr *key = ops->composeKey(f->auth);
    wxscAuthEntryT *entry = ops->lookupAuth(key);
    if (entryOut) *entryOut = entry;
    if ((user || entry) && entry && !ops->authExpired(entry)) {
        if (ops->entryInUpdate(entry)) return wxbeScAuthEntryInUpdate;
        wxscPrincipalT *ug = user ? ops->lookupUG(user) : nullptr;
        // With no user ug is null, for which the default ugState answers 0, so a PROPFIND is
        // scheduled.
        if (ug || !user) return x_NeedsPropfind(ops, ug, entry) ? wxbeScPropfindSchedule : wxbeScPropfindNotRequired;
        (void)x_EnsureUG(ops, user, &ug);
        return wxbeScPropfindSchedule;
    }
    int outcome = 0;
    entry = ops->insertAuth(key, f->auth, &outcome);
    if (entryOut) *entryOut = entry;
    if (!entry || (outcome != wxbeScAuthInserted && outcome != wxbeScAuthUpdated)) {
        wxlgReport_Inform(14225, wxlgModSecurecaching, wxlgSevError, kLogCut, user ? user : "");
        return wxbeScAuthInsertFailure;
    }
    wxlgReport_Inform(14222, wxlgModSecurecaching, wxlgSevDebug, kLogCut, user ? user : "");
    if (user) ops->updatePrincipal(entry, user);
    wxscPrincipalT *ug = nullptr;
    const int made = x_EnsureUG(ops, user, &ug);
    // Tested after x_EnsureUG, so the user's entry is made even when another update already holds
    // the authorization entry.
    if (ops->entryInUpdate(entry)) return wxbeScAuthEntryInUpdate;
    if (made || !ug || x_NeedsPropfind(ops, ug, entry)) return wxbeScPropfindSchedule;
    wxlgReport_Inform(14224, wxlgModSecurecaching, wxlgSevDebug, kLogCut, user ? user : "");
    return wxbeScPropfindNotRequired;
}

// Returns 1 for population types 6 and 2 even when no header came: the ancestor list is then still
// reset and its completeness set anew. For other types the document is untouched and out is all
// zero.
int wxbeDAVAclRefresh(wxcaDocT *doc, uint32_t populationType, const wxtx *absPath, const wxbeAclHeadersT *h,
                      wxbeAclOutcomeT *out)
{
    memset(out, 0, sizeof *out);
    if (populationType != 6 && populationType != 2) return 0;
    out->refreshed = 1;
    if (h->resourceAcl) {
        if (wxscValidateHref(h->resourceAcl)) {
            wxscInsertHref(doc, h->resourceAcl, absPath);
            wxlgReport_Inform(14226, wxlgModSecurecaching, wxlgSevDebug, kLogCut, h->resourceAcl);
        } else {
            wxlgReport_Inform(14300, wxlgModSecurecaching, wxlgSevWarning, kLogCut, h->resourceAcl);
        }
    }
    uint32_t expected = wxscCalculateExpectedNumOfAncestors(absPath);
    out->expected = expected;
    wxscResetAncestorHrefs(doc);
    if (h->ancestorCount > 0) {
        // A local copy, since wxscInsertAncestorHref gets its address and the completeness test
        // below expects it to have arrived at "/".
        wxtx walk = absPath ? *absPath : wxtx{0, nullptr};
        for (uint32_t i = 0; i < h->ancestorCount; ++i) {
            const char *v = h->ancestorAcls[i];
            if (!wxscValidateHref(v)) {
                wxlgReport_Inform(14301, wxlgModSecurecaching, wxlgSevWarning, kLogCut, v ? v : "");
                // The references are matched to ancestors by position, so going on past a bad one
                // would pair the rest with the wrong ancestors.
                break;
            }
            const uint32_t n = wxscInsertAncestorHref(doc, v, &walk);
            out->stored += n;
            wxlgReport_Inform(14227, wxlgModSecurecaching, wxlgSevDebug, kLogCut, v);
        }
        // Exactly as many references as ancestors, ending at the root;
        // more references than ancestors is no completeness either.
        out->complete = out->stored == expected && walk.ptr && walk.len == 1 && walk.ptr[0] == '/';
    } else {
        // No references is complete only if the path has no ancestors to expect.
        out->complete = expected == 0;
    }
    wxscSetAncestorsComplete(doc, out->complete ? 1 : 0);
    if (h->owner && *h->owner) {
        wxscUpdateDocOwner(doc, h->owner);
        wxlgReport_Inform(14228, wxlgModSecurecaching, wxlgSevDebug, kLogCut, h->owner);
    }
    return 1;
}

// Refreshed and PROPFIND due gives 2, refreshed alone 1, PROPFIND alone 0, neither -1. Failure
// decisions such as wxbeScNoAuthHeader count as no PROPFIND, so a refreshed document still yields
// 1.
int32_t wxbeScManagerMode(int refreshed, int32_t decision)
{
    const int propfind = decision == wxbeScPropfindSchedule;
    if (refreshed) return propfind ? 2 : 1;
    return propfind ? 0 : -1;
}

// The document's references are refreshed before the user is judged and whatever that decision
// turns out to be.
int32_t wxbeDAVAclDecisions(const wxbeScFactsT *f, wxcaDocT *doc, uint32_t populationType, const wxtx *absPath,
                            const wxbeAclHeadersT *h, wxbeAclOutcomeT *out)
{
    wxbeAclOutcomeT local;
    if (!out) out = &local;
    const int refreshed = wxbeDAVAclRefresh(doc, populationType, absPath, h, out);
    wxscAuthEntryT *entry = nullptr;
    const int32_t decision = wxbePopulationAuthCacheDecisions(f, &entry);
    if (decision < wxbeScNoAuthHeader || decision > wxbeScPropfindNotRequired) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, decision, wxdgasrtEnd);
        return decision;
    }
    const int32_t mode = wxbeScManagerMode(refreshed, decision);
    // Mode 0 passes no document, mode 1 no authorization entry, mode 2 both; -1 starts nothing.
    // The result of the start is dropped, so the returned decision does not depend on it.
    if (mode >= 0)
        (void)wxbeScOps->startMgr(static_cast<uint32_t>(mode), mode == 0 ? nullptr : doc,
                                  mode == 1 ? nullptr : entry, f->feCtx);
    out->mgrMode = mode;
    return decision;
}
