// The cluster operations of the administration interface: start, stop
// and restart of the members' cache servers, the operations status pages,
// the propagation of the live configuration to other members and the
// merge of a member's own CACHE element, and the small file service for
// management programs.  Part of the interface header acgi.h, which
// includes it.
#ifndef ACGI_OPS_H
#define ACGI_OPS_H

#include <cstdint>

struct VezCtx;
struct VezNode;

namespace marlposta {

struct ACGI_SB;
struct ACGI_NVPair;

// ---------------------------------------------------------------------------
// Start, stop and restart

// The kinds of operation; the kind fixes the peer request, the XML name
// and the background action.
enum ACGI_OpKind : int { ACGI_OpStart = 0, ACGI_OpStop = 1, ACGI_OpStopAbort = 2, ACGI_OpRestart = 3 };

// A member's administration endpoint as its CACHE element gives it; the
// texts are the document's.
struct ACGI_NodeInfo {
    const char *name;
    const char *host;
    uint16_t    port;
    const char *productHome;      // TAVRINHOME, or null
    int         needsMerge;       // NEEDS_MERGE present
    const char *sslType;          // null: plain HTTP
    const char *walletLocation;   // null: none
    const char *walletPassword;   // always null: the client's default
};

int  x_CGA_Operations_Get_NodeInfo(VezCtx *doc, VezNode *cache, int isOwn, ACGI_NodeInfo *info);
// The same reading for the member's statistics listener, where the
// control commands (log rollovers) go.
int  x_CGA_Operations_Get_MgmtNodeInfo(VezCtx *doc, VezNode *cache, int isOwn, ACGI_NodeInfo *info);
int  x_CGA_Operations_XML_RespRequested(ACGI_NVPair *pairs, int count);
void x_CGA_Operations_XML_StartResp(ACGI_SB *sb);
void x_CGA_Operations_XML_EndResp(ACGI_SB *sb);
// One OPERATION element (escaped values) appended to an open reply; a
// message of null writes no MESSAGE entry.
void x_CGA_Operations_XML_AppendOp(ACGI_SB *sb, const char *name, uint32_t cacheId, const char *result,
                                   const char *message);
void x_CGA_Operations_XML_SingleResp(const char *name, uint32_t cacheId, const char *result, const char *message);
int  x_CGA_Operations_Restart_Local(VezCtx *doc, VezNode *own, ACGI_SB *out);
int  CGA_Operations_Offline_Operation(VezCtx *doc, uint32_t interval, const char *action, const char *cacheList);
// A peer's one-line result text read into out: 1 for "Success: ".
int  x_CGA_Operations_PeerResult(const char *reply, ACGI_SB *out);
// A decimal form value of 1 or more (a cache ID, an interval), else 0.
uint32_t x_CGA_Operations_Number(const char *text);
// The success or error page of an operation, calling back its opener.
void x_CGA_Operations_PrintRunPage(int ok, const ACGI_SB *out);
// The next cache ID off the front of a "^"-separated list, advancing the
// cursor; 0 when the walk ends.
uint32_t x_CGA_Operations_NextListId(const char **cursor);

int CGA_Operations_Op_Selected(VezCtx *doc, ACGI_NVPair *pairs, int count, int kind);
int CGA_Operations_Op_List(VezCtx *doc, ACGI_NVPair *pairs, int count, int kind);
int CGA_Operations_Op_All(VezCtx *doc, ACGI_NVPair *pairs, int count, int kind);
int CGA_Operations_Start_Selected(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Operations_Stop_Selected(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Operations_Restart_Selected(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Operations_Start_List(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Operations_Stop_List(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Operations_Restart_List(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Operations_Start_All(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Operations_Stop_All(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Operations_Restart_All(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Operations_Restart_Raw(VezCtx *doc, ACGI_NVPair *pairs, int count);

// ---------------------------------------------------------------------------
// Status pages

struct ACGI_LocalStatus {
    int      running;
    uint32_t checksum;
    int32_t  uptime;          // -1 not running, -2 unknown
    int      restartNeeded;
    int      adminRestartNeeded;
    int      stateKnown;
};
struct ACGI_PeerStatus {
    int      reachable;
    int      running;
    int32_t  uptime;          // -2 until read, -1 DOWN
    uint32_t checksum;
    int      restartNeeded;
    int      adminRestartNeeded;
    int      needsMerge;
    int      versionCompatible;
    int      stateKnown;
    int      authRefused;
};

void x_CGA_Operations_Local_Status(VezCtx *doc, ACGI_NVPair *pairs, int count, ACGI_LocalStatus *status);
int  CGA_Operations_Cluster_Status(VezCtx *doc, ACGI_NVPair *pairs, int count, VezNode *cache, int isOwn,
                                   ACGI_PeerStatus *status);
// Reads a peer status text into the status (the member's CACHE element
// gives its product home); 1 when the text was well formed.
int  x_CGA_Operations_ReadPeerStatus(VezCtx *doc, VezNode *cache, const char *text, ACGI_PeerStatus *status);
// The uptime column's text: "DOWN", "?", or [days "d "]hh:mm:ss.
void x_CGA_Operations_UptimeText(int64_t uptime, ACGI_SB *sb);
int  CGA_Operations_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int  CGA_Operations_Single_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);

// ---------------------------------------------------------------------------
// Propagation and merge

int CGA_Operations_Propagate_Read(ACGI_SB *body);
int CGA_Operations_Propagate_Single(VezCtx *doc, ACGI_NVPair *pairs, int count, VezNode *cache, const char *body,
                                    ACGI_SB *out, int xml);
int CGA_Operations_Propagate_Selected(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Operations_Propagate_List(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Operations_Propagate_All(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Operations_Propagate_Receive(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Operations_Config_Request(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Operations_Merge_Selected(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Operations_Merge_All(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Cluster_Propagate_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
// The kind of change between the live file and the candidate file
// (ACGI_ChangeNone, ACGI_ChangeDynamic or ACGI_ChangeRestart).
int ACGI_TypeOfConfigChangeOf(const char *candidate);
// Appends to out the table of the changes from the live to the pending
// file, each named "re-read" or "restart" by the list of settings the
// cache server re-reads, for Apply's result page of that kind of change.
void ACGI_DescribeConfigChanges(const char *livePath, const char *pendingPath, int type, ACGI_SB *out);

// ---------------------------------------------------------------------------
// File service

const char *GetFileFullPath_x(ACGI_NVPair *pairs, int count, ACGI_SB *message);
int CGA_File_Read(const char *path, ACGI_SB *out, int binary);
// Writes the text (text mode) or the decoded Base64 text (binary) into a
// new file, created with the owner's bits only, that then replaces the
// file at the path: never through a link, and never keeping an execute
// bit of the old file.
int CGA_File_Write(const char *path, const char *text, ACGI_SB *message, int binary);
int CGA_File_Get(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_File_Put(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_File_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_File_Timestamp(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Dir_List(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Dir_Create(VezCtx *doc, ACGI_NVPair *pairs, int count);

}  // namespace marlposta

#endif
