// The rule association screens: the window shared by the policy kinds that
// attaches a policy to caching rules or detaches it, the overview page of
// each kind, the session caching policies and the session binding of each
// site.  Part of the interface header acgi.h, which includes it.
#ifndef ACGI_ASSOC_H
#define ACGI_ASSOC_H

#include <cstdint>

struct VezCtx;
struct VezNode;
struct wxmmCtx;

namespace marlposta {

struct ACGI_SB;
struct ACGI_NVPair;

// ---------------------------------------------------------------------------
// The association window.  The operations take a mode: show the window,
// make the association for the rules of NonAssocList, remove it from the
// rules of AssocList.  Rules are posted by their position among all
// caching rules of the document, so that rules of the same display name
// stay apart.

enum : int { CGA_AssocShow = 1, CGA_AssocMake = 2, CGA_AssocRemove = 3 };

int CGA_Site_CacheRules_URLAssociation_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_URLAssociation_Make(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_URLAssociation_Remove(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_URLAssociation_Compression_Action(VezCtx *doc, ACGI_NVPair *pairs, int count, int mode);
int CGA_Site_CacheRules_URLAssociation_ESI_Action(VezCtx *doc, ACGI_NVPair *pairs, int count, int mode);
int CGA_Site_CacheRules_URLAssociation_SSLONLY_Action(VezCtx *doc, ACGI_NVPair *pairs, int count, int mode);
int CGA_Site_CacheRules_URLAssociation_ErrorCaching_Action(VezCtx *doc, ACGI_NVPair *pairs, int count, int mode);
int CGA_Site_CacheRules_URLAssociation_MVHeaders_Action(VezCtx *doc, ACGI_NVPair *pairs, int count, int mode);
int CGA_Site_CacheRules_URLAssociation_PersonalizedPages_Action(VezCtx *doc, ACGI_NVPair *pairs, int count,
                                                                int mode);
// "<SESSIONNAME>: [no ]cache with session, [no ]cache w/o session."
void x_GetSessionCachingShortDescription(VezNode *policy, ACGI_SB *sb);

// What the rule-side readers of the window and the overview pages share.
// The PARSEHREFS a rule's first PERSONALIZEDPAGESRULE gives ("YES" when
// the attribute is absent), or the empty text when it has none.
const char *CGA_ParseHrefsOfRule(VezNode *rule);
// The five multi-version headers the screens offer, in their order.
extern const char *const kCGA_MVHeaderNames[5];

// ---------------------------------------------------------------------------
// Overview pages

// A table of keys in order of first addition, each with the values added
// under it, the last added first.  Its memory is a pool of its own.
struct QuickHashValue {
    char           *value;
    QuickHashValue *next;
};
struct QuickHashEntry {
    char           *key;
    QuickHashValue *values;
};
struct QuickHash {
    wxmmCtx        *pool;
    QuickHashEntry *entries;
    int32_t         size;       // keys in use
    int32_t         capacity;   // room in entries
};
int             QuickHash_Init(QuickHash *table, int32_t room);
int             QuickHash_Add(QuickHash *table, const char *key, const char *value);
int32_t         QuickHash_GetSize(const QuickHash *table);
QuickHashEntry *QuickHash_FindEntryByIndex(QuickHash *table, int32_t position);
// Frees the table's pool; the table is empty afterwards.
void            QuickHash_Free(QuickHash *table);

int CGA_Site_CacheRules_Compression_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_ESI_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_SSLONLY_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_HTTPErrorCaching_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_MVHeaders_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_PersonalizedPages_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);

// ---------------------------------------------------------------------------
// Session caching policies

int CGA_Site_CacheRules_SessionCaching_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_SessionCaching_Add(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_SessionCaching_Add_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_SessionCaching_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_SessionCaching_Edit_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_CacheRules_SessionCaching_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count);

// ---------------------------------------------------------------------------
// Session binding

int CGA_SessionBinding_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_SessionBinding_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_SessionBinding_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
// Appends the options of the session definitions a row may bind with:
// its own, then those for all sites; 1, or 0 after an error page.
int x_DisplaySessionDefinitions(VezCtx *doc, VezNode *sessions, const char *current, ACGI_SB *sb);

}  // namespace marlposta

#endif
