// The caching-rule screens: the rule list with the running cache's
// per-rule counts, one rule's details, the rule editor, and the
// definitions the rules refer to (expiration policies, cookie definitions
// with their association, session definitions).  Part of the interface
// header acgi.h, which includes it.
#ifndef ACGI_CACHERULES_H
#define ACGI_CACHERULES_H

#include <cstddef>
#include <cstdint>

struct VezCtx;
struct VezNode;
struct wxmmCtx;

namespace marlposta {

struct ACGI_SB;
struct ACGI_NVPair;

// ---------------------------------------------------------------------------
// What the rule screens share: an attribute or null; a comparison that is
// false when either side is missing; a text escaped for HTML (empty, or
// "&nbsp;", for none); the error page with a message (result 0); and an
// attribute set from a copy the document keeps.

const char *CGA_RuleAttr(const VezNode *element, const char *name);
int         CGA_RuleAttrIs(const VezNode *element, const char *name, const char *value);
const char *CGA_RuleHtml(const char *text);
const char *CGA_RuleHtmlOrSpace(const char *text);
int         CGA_RuleError(const char *message);
VezNode    *CGA_RuleSetAttr(VezCtx *doc, VezNode *element, const char *name, const char *value);

// ---------------------------------------------------------------------------
// Rule list, details and display names

// One rule's counts from the cache server's reply; the texts are the
// reply's and live as long as it.
struct CGA_RuleStatsRow {
    int32_t     ruleNo;
    const char *matched;
    const char *hits;
    const char *misses;
};
// The rows of one list, in the reply's order.
struct CGA_RuleStatsRows {
    CGA_RuleStatsRow *rows;
    int32_t           count;
    int32_t           capacity;
};
void CGA_FreeRuleStatsRows(CGA_RuleStatsRows *rows);

// A header-name list: ascending byte order, no duplicates, entries in a
// pool context the caller frees whole; it starts from an empty head.
struct CGA_HeaderName {
    size_t          length;
    const char     *name;
    CGA_HeaderName *next;
};

int CGA_CacheRules_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_CacheRules_Details(VezCtx *doc, ACGI_NVPair *pairs, int count);
// Always 1; *reply is null when there are no counts to show.
int x_RetrieveCacheruleStats(VezCtx *doc, ACGI_NVPair *pairs, int count, int32_t siteId, VezCtx **reply);
// 1 when the reply was read (with or without rows), 0 when it is missing
// or does not fit the live configuration (then without rows).
int x_GetPerSiteReqStats(VezCtx *reply, int32_t siteId, CGA_RuleStatsRows *rows);
void x_Build_CacheRules_List(VezCtx *doc, VezNode *parent, int32_t siteId, int32_t offset, VezCtx *reply,
                             int32_t *ruleCount, ACGI_SB *sb);
// Appends the rule's display name as plain text (escape it where shown):
// 1, or 0 after an error page.
int CGA_CacheRules_GenRuleName(VezCtx *doc, VezNode *rule, ACGI_SB *sb);
int CGA_CacheRules_GenSiteName(VezNode *rule, ACGI_SB *sb);
VezNode *CGA_CacheRules_GetSiteNode(VezNode *rule);
// Empties the buffer and writes the rule's display name into it.
int GetSelectorStringOfRule(VezCtx *doc, VezNode *rule, ACGI_SB *sb);
void x_BuildMVHdrAvailableList(VezCtx *doc, wxmmCtx **pool, VezNode *cacheability, CGA_HeaderName *head,
                               int32_t *entries);
void x_Build_Session_Policy_List(VezCtx *doc, VezNode *sessions, VezNode *rule, ACGI_SB *sb);
void x_Build_Session_Option_List(VezCtx *doc, VezNode *rule, ACGI_SB *sb, VezNode *site, int32_t global);
void x_Build_Error_Option_List(VezCtx *doc, VezNode *rule, ACGI_SB *sb);
// The expiry and after texts of a policy, as the details page and the
// editor's option list give them.
void CGA_ExpirationShortTexts(VezNode *policy, ACGI_SB *sb);

// ---------------------------------------------------------------------------
// Rule editor

int CGA_CacheRules_Create(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_CacheRules_Insert(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_CacheRules_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_CacheRules_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_CacheRules_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_CacheRules_Move(VezCtx *doc, ACGI_NVPair *pairs, int count);
int x_CreateSessionRuleRef(VezCtx *doc, VezNode *rule, const char *session, ACGI_NVPair *pairs, int count);

// ---------------------------------------------------------------------------
// Expiration policies

int CGA_Site_Expiration_Defs_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_Expiration_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_Expiration_Add_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_Expiration_Create_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_Expiration_Create_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_Expiration_Edit_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_Expiration_Edit_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_Expiration_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_Expiration_URLAssociation_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_Expiration_URLAssociation_Make(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_Expiration_URLAssociation_Remove(VezCtx *doc, ACGI_NVPair *pairs, int count);
int Admin_SetNewExpirationRuleNode(VezCtx *doc, VezNode *element, ACGI_NVPair *pairs, int count);
// Converts a count of the unit into seconds in place: 1, or 0 after an
// error page.
int Admin_AdjustSeconds(int32_t *value, const char *unit);
int Admin_IsExpirationRuleDuplicate(VezCtx *doc, VezNode *element, int32_t skip);
int IsReferencedByCacheRule(VezCtx *doc, const char *policyName);
int SetExpirationRuleURLList(VezCtx *doc, VezNode *policy, ACGI_SB *sb);
int GetExpirationLongDescription(VezNode *policy, char *text, size_t size);

// ---------------------------------------------------------------------------
// Cookie definitions and their association

int CGA_Site_Cookie_Defs_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_MVCookies_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_MVCookies_Add(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_MVCookies_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_MVCookies_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_MVCookies_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_MVCookies_URLAssociation_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_MVCookies_URLAssociation_Make(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_MVCookies_URLAssociation_Remove(VezCtx *doc, ACGI_NVPair *pairs, int count);
int SetMVCookiesURLList(VezCtx *doc, VezNode *definition, ACGI_SB *sb);
int SetMVCURLAssociationLists(VezCtx *doc, VezNode *definition, ACGI_SB *associated, ACGI_SB *others);
int ModifyMVCRow_x(VezCtx *doc, int32_t number, const char *cookieName, const char *cacheWithout);
int AddMVCRow_x(VezCtx *doc, VezNode *cookies, const char *name, const char *cookieName, const char *cacheWithout);
int DeleteMVCRow_x(VezCtx *doc, int32_t number);

// ---------------------------------------------------------------------------
// Session definitions

int CGA_Site_Session_Defs_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_Session_Defs_Add_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_Session_Defs_Add_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_Session_Defs_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_Session_Defs_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_Session_Defs_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count);
// The SESSIONS element of the default (global) or of the site that the
// posted site_id numbers from 1, made where the schema puts it; null when
// the owner is not there.
VezNode *x_MakeSessions(VezCtx *doc, ACGI_NVPair *pairs, int count, int global);
int IsDuplicateSessionName(VezCtx *doc, VezNode *sessions, int32_t skip, const char *name);
int thisAddSessionRow_x(VezCtx *doc, VezNode *sessions, const char *name, const char *cookieName,
                        const char *parameter, const char *defaultValue, const char *comment);
int ModifySessionRow_x(VezCtx *doc, VezNode *sessions, int32_t position, const char *name, const char *cookieName,
                       const char *parameter, const char *defaultValue, const char *comment);

}  // namespace marlposta

#endif
