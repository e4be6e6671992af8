// The configuration edit cycle of the administration interface: the
// pending file and its writer, the document helpers every configuration
// screen shares, the working cache and site with their cookies and menus,
// the HTTP client to cache servers and peers, the restart decision with
// apply and cancel, and the diagnostics screens.  Part of the interface
// header acgi.h, which includes it.
#ifndef ACGI_CFGEDIT_H
#define ACGI_CFGEDIT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct VezCtx;
struct VezNode;
typedef struct VezList VezList;

namespace marlposta {

struct ACGI_SB;
struct ACGI_NVPair;

// ---------------------------------------------------------------------------
// The pending file

// Writes the document whole as the pending file: 1 when the file now holds
// it, 0 after an error page.
int ACGI_WriteXMLFile(VezCtx *doc);
// The same with any target in place of the pending file.
int ACGI_WriteXML2TempFile(VezCtx *doc, const char *target);
// Edits are taken one at a time: the lock beside the pending file is held
// from the request's read of the configuration to its last rename.  The
// descriptor to release, -1 when the lock file cannot be had (a write
// then fails on its own).
int  ACGI_LockPendingFile_x(void);
void ACGI_UnlockPendingFile_x(int fd);

// ---------------------------------------------------------------------------
// Document helpers

uint32_t ACGI_GetList(VezCtx *doc, VezNode *start, const char *tag, VezList **list);
VezNode *ACGI_GetSingleDescendantElement(VezCtx *doc, const char *tag);
VezNode *ACGI_GetSingleDescendantElementOfParent(VezCtx *doc, VezNode *parent, const char *tag);
VezNode *ACGI_GetFirstChildByNameOfParent(VezCtx *doc, VezNode *parent, const char *tag);
VezNode *ACGI_GetLastChildByNameOfParent(VezCtx *doc, VezNode *parent, const char *tag);
VezNode *ACGI_GetRequiredFirstChildByNameOfParent(VezCtx *doc, VezNode *parent, const char *tag);
VezNode *ACGI_SearchListWithID(VezList *list, const char *attribute, const char *value);
// A new text (freed with wxmmFreeF) "<prefix>.<n>" with the smallest n
// that no such element below the scope carries.
char    *ACGI_GenerateNewID(VezCtx *doc, VezNode *scope, const char *element, const char *attribute,
                            const char *prefix);
// count names of the elements that follow the new one in schema order.
VezNode *ACGI_InsertAfterChildOfSameName(VezCtx *doc, VezNode *parent, VezNode *element, int count, ...);
VezNode *ACGI_InsertAfterNodesOfSameName(VezCtx *doc, VezNode *parent, VezNode *element, int count, ...);
int      ACGI_RemoveAllNamedChildren(VezCtx *doc, VezNode *element, const char *tag);
int      isDuplicateRule(VezCtx *doc, VezNode *rule, VezNode *scope);

// Wallet-edit results.
enum : int { ACGI_WalletDone = 0, ACGI_WalletNoDefault = 1, ACGI_WalletNoPath = 2, ACGI_WalletNotChanged = 3 };
int         GetWalletLocation_x(VezNode *wallet, const char **text);
int         CheckIfFileExists(const char *path);
int         ModifyWalletLocation_x(VezCtx *doc, VezNode *wallet, const char *path, int check);
int         AddPortWalletLocation_x(VezCtx *doc, VezNode *listen, const char *path, int check);
int         RemoveWalletLocation_x(VezCtx *doc, VezNode *wallet, int check);
const char *GetDefaultWalletLocation(void);

// ---------------------------------------------------------------------------
// Working cache and site

// The configuration reader's look-ups (config/admxmlcfg.h), whose header
// the screens cannot take beside the cache server's.
VezNode *XMLCfg_GetCacheNodeByID(VezCtx *doc, int32_t n);
VezNode *XMLCfg_GetSiteNodeByID(VezCtx *doc, int32_t n);

int      ACGI_GenFullCookieName(const char *cookie, ACGI_SB *sb);
VezNode *ACGI_GetCurrentCacheNode(VezCtx *doc, ACGI_NVPair *pairs, int count, int32_t *cacheId);
VezNode *ACGI_GetCurrentCacheNodeWithCluster(VezCtx *doc, ACGI_NVPair *pairs, int count, int32_t *cacheId);
VezNode *ACGI_GetCacheNodeByCookie(VezCtx *doc, ACGI_NVPair *pairs, int count, int32_t *cacheId);
VezNode *ACGI_GetCurrentSiteNode(VezCtx *doc, ACGI_NVPair *pairs, int count, int32_t *siteId);
VezNode *ACGI_GetCurrentSiteNodeWithAllSites(VezCtx *doc, ACGI_NVPair *pairs, int count, int32_t *siteId);
VezNode *ACGI_GetSiteNodeByCookie(VezCtx *doc, ACGI_NVPair *pairs, int count, int32_t *siteId);
int32_t  ACGI_GetCacheNodeCount(VezCtx *doc);
void     ACGI_BuildMenuOption(int32_t value, int selected, const char *label, ACGI_SB *sb);
void     ACGI_BuildCacheMenu(VezCtx *doc, int32_t selected, const char *extra, int withView, ACGI_SB *sb);
void     ACGI_BuildSiteMenu(VezCtx *doc, int32_t selected, const char *extra, int withView, ACGI_SB *sb);
void     ACGI_BuildMenuViewButton(VezCtx *doc, const char *cookie, const char *field, ACGI_SB *sb);
int      CGA_Site_GenName(VezNode *element, ACGI_SB *sb);
int      ACGI_IsCacheIdentityUnique(VezCtx *doc, const char *name, const char *host, const char *home,
                                    const char *instance, const char *component, int32_t skip);
VezNode *ACGI_GetSessionNodeInfo(VezCtx *doc, ACGI_NVPair *pairs, int count, ACGI_SB *label, int *global,
                                 int32_t *siteCount, int32_t *row, const char **siteIdText);

// ---------------------------------------------------------------------------
// HTTP client to cache servers and peer administration servers

enum HTTPReq_Result : int {
    HTTPReq_OK = 0, HTTPReq_Socket = 1, HTTPReq_Address = 2, HTTPReq_Connect = 3, HTTPReq_WriteBuffer = 4,
    HTTPReq_Write = 5, HTTPReq_BufferSmall = 6, HTTPReq_Lost = 7, HTTPReq_Read = 8, HTTPReq_Close = 9,
    HTTPReq_BadStatus = 10, HTTPReq_Authorization = 11,
    // A new member's host reached without SSL is not this host: the
    // administrator's credentials were not sent.
    HTTPReq_InClear = 12
};
extern const char *const HTTPReq_ErrMsg[13];
enum : int { HTTPReq_ChunkSize = 2048, HTTPReq_ConnectSeconds = 5 };
// Port kinds of the configuration look-up.
enum : int { ACGI_PortNorm = 1, ACGI_PortStatistics = 2, ACGI_PortInvalidation = 3, ACGI_PortAdministration = 4 };

int  MakeHttpRequest(const char *host, int port, const char *path, ACGI_SB *response, const char *sslType,
                     const char *walletLocation, const char *walletPassword);
int  MakeHttpPost(const char *host, int port, const char *path, const char *body, ACGI_SB *response,
                  const char *sslType, const char *walletLocation, const char *walletPassword);
int  MakeHttpRequestNoWait(const char *host, int port, const char *path, const char *sslType,
                           const char *walletLocation, const char *walletPassword);
// The administrator's credential the request came with: handed down by
// the server through the fork, else (a screen run from the command line)
// HTTP_AUTHORIZATION; null when there is none.
const char *ACGI_GetAuthorization(void);
int  InitWriteBuffer(const char *path, char *buffer);
int  InitPostBuffer(const char *path, const char *body, ACGI_SB *sb);
void LogSysError(const char *message);
// The outputs point into the document.
int  ACGI_GetPortConnectInfo(VezCtx *doc, VezNode *cache, int kind, const char **host, int *port,
                             const char **sslType, const char **walletLocation, const char **walletPassword);
int  GetManagementPortInfo(VezCtx *doc, ACGI_NVPair *pairs, int count, const char **host, int *port,
                           const char **sslType, const char **walletLocation, const char **walletPassword);
int  ACGI_RetrieveMarlpostdStats(VezCtx *doc, ACGI_NVPair *pairs, int count, const char *query, VezCtx **reply);

// ---------------------------------------------------------------------------
// Restart decision, apply and cancel

enum : int { ACGI_ChangeNone = 0, ACGI_ChangeDynamic = 1, ACGI_ChangeRestart = 2 };
int      ACGI_NeedsRestart(VezCtx *doc, int32_t *age, uint32_t *liveChecksum);
int      ACGI_NeedsAdminRestart(VezCtx *doc);
int      Determine_TypeOfConfigChange(void);
int      x_DynamicSiteParams(VezCtx *live, VezCtx *pending);
uint32_t x_ChecksumCtxInTmpFile(VezCtx *doc, const char *path);
int      x_PrintNode(VezNode *element, FILE *fp);
int      ACGI_DynamicLoadCfg(VezCtx *doc, ACGI_NVPair *pairs, int count, ACGI_SB *text);
int      CGA_ConfigTree_Apply(VezCtx *doc, ACGI_NVPair *pairs, int count);
int      CGA_ConfigTree_Cancel(VezCtx *doc, ACGI_NVPair *pairs, int count);
int      ACGI_SetKRAVAutoRestart(void);

// ---------------------------------------------------------------------------
// Diagnostics and trace dump

int CGA_Diagnostic_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Diagnostic_Cache_Enable(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Diagnostic_Header_Enable(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Diagnostic_General_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Diagnostic_General_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_TraceDump_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);

// ---------------------------------------------------------------------------
// Sites, error pages, site-to-server mappings, origin servers, the URL
// parameters every site ignores and the origin-server wallet

// The obscuring of a proxy password (config/admxmlcfg.h): the password's
// buffer is complemented in place, out gets 2 * len hexadecimal digits.
void wxseprpwEncryptProxyPassword(char *password, uint32_t len, char *out, uint32_t *outLen);

// The NAMEs of the URLPARAM elements of the first EXCLUDEDURLPARAMS of the
// element's first CACHEABILITY, joined with ", " and escaped for a page
// (an empty name as "&nbsp;"); count is their number.  1.
int CGA_Site_GetExcludedURLParams(VezCtx *doc, VezNode *element, ACGI_SB *sb, uint32_t *count);
int CGA_Site_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_Create(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_Create_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_Edit_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_UndefinedSites_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_UndefinedSites_Edit_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_GlobalURLIgnore_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_GlobalURLIgnore_Edit_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
// Adds an OSWALLET with the location in front of the cache's
// QUENVARNETINFO; with check the location must be readable here.  1, or
// 0 after the error page.
int AddWalletLocation_x(VezCtx *doc, VezNode *cache, const char *location, int check);
int CGA_Site_SSLWallet_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_SSLWallet_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_SSLWallet_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);

// The entry's name and its three pages (the URI, or the fill text of a
// missing page: "<i>(default page)</i>" for a site, "N/A" for the
// defaults, number 0); with row, the list row.  1, or 0 after a
// duplicate page's message.
int GetErrorPageInfo(VezCtx *doc, VezNode *entry, const char **busy, const char **network, const char **partial,
                     ACGI_SB *name, ACGI_SB *row, int number);
// The entry's ERRORPAGES and its three pages (null when absent).  1, or 0
// after the error page of a duplicate or an unknown page.
int GetSpecificErrorPageNodes(VezCtx *doc, VezNode *entry, VezNode **pages, VezNode **network, VezNode **busy,
                              VezNode **partial);
int CGA_Site_ApologyPages_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_ApologyPages_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_ApologyPages_Edit_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);

int CGA_VirtualHostMapping_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_VirtualHostMapping_Create(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_VirtualHostMapping_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_VirtualHostMapping_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_VirtualHostMapping_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_VirtualHostMapping_Move(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_VirtualHostMapping_Association(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_VirtualHostMapping_Association_Make(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_VirtualHostMapping_Association_Remove(VezCtx *doc, ACGI_NVPair *pairs, int count);

int CGA_OriginServers_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_OriginServers_Add(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_OriginServers_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_OriginServers_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_OriginServers_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);

}  // namespace marlposta

#endif
