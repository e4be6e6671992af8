// The log and self-watching screens of the administration interface: the
// event log and access log settings with their shared rollover policy
// form, the auto-restart monitor, the end-user monitoring switches and
// rules, the end-user performance analysis run, the download of its
// reports and the on-demand log rollover of every member.  Included by
// the dispatch table and by the screens' own files.
#ifndef ACGI_LOGS_H
#define ACGI_LOGS_H

#include <cstdint>

struct VezCtx;
struct VezNode;

namespace marlposta {

struct ACGI_SB;
struct ACGI_NVPair;

// ---------------------------------------------------------------------------
// Rollover policy form, shared by the event log and the access logs

// The six summary cells of a ROLLOVER element appended to the buffer.
void        RolloverPolicy_Show_Row(VezNode *policy, ACGI_SB *sb);
// The display text of one schedule code for the frequency, appended to
// the buffer: the buffer's text, or "Unknown frequency" (nothing
// appended) without a frequency.
const char *RolloverPolicyExpandSchedule(const char *code, const char *frequency, ACGI_SB *sb);
// The policy form block, filled from the element (null: a new policy).
void        RolloverPolicyBuildForm(ACGI_NVPair *pairs, int count, ACGI_SB *sb, VezNode *policy);
// Reads the form into the element: 1, or 0 after an error page.
int         RolloverPolicySubmitForm(VezCtx *doc, ACGI_NVPair *pairs, int count, VezNode *policy);

// ---------------------------------------------------------------------------
// Event log

// The LOGTYPE value and the display text of a file format number 1 to 3;
// null for any other number.
const char *elogFileFormatIToXML_x(int number);
const char *elogFileFormatIToDisplay_x(int number);

int CGA_Eventlog_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Eventlog_General_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Eventlog_General_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Eventlog_Directory_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Eventlog_Directory_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);

// ---------------------------------------------------------------------------
// Access logs

int CGA_Accesslog_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Accesslog_Log_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Accesslog_Log_Add(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Accesslog_Log_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Accesslog_Log_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Accesslog_XLFFormat_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Accesslog_XLFFormat_Add(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Accesslog_XLFFormat_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Accesslog_XLFFormat_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Accesslog_Rollover_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Accesslog_Rollover_Add(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Accesslog_Rollover_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Accesslog_Rollover_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Accesslog_Directory_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Accesslog_Directory_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);

// ---------------------------------------------------------------------------
// Auto-restart

int CGA_AutoRestart_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_AutoRestart_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_AutoRestart_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);

// ---------------------------------------------------------------------------
// End-user monitoring switches and rules

int CGA_EndUserMonitoringConfiguration_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_EndUserMonitoringConfiguration_CacheEnable(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_EndUserMonitoringConfiguration_CacheDisable(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_EndUserMonitoringConfiguration_SiteEnable(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_EndUserMonitoringConfiguration_SiteDisable(VezCtx *doc, ACGI_NVPair *pairs, int count);

// Fills a new rule element from the posted urlExp, expType and ruleType:
// 1, or 0 after an error page.
int Admin_SetNewVindlerRuleNode(VezCtx *doc, VezNode *rule, ACGI_NVPair *pairs, int count);
int CGA_Site_EndUserMonitoringRules_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_EndUserMonitoringRules_Create_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_EndUserMonitoringRules_Create_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_EndUserMonitoringRules_InsertAbove_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_EndUserMonitoringRules_InsertBelow_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_EndUserMonitoringRules_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_EndUserMonitoringRules_Edit_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_EndUserMonitoringRules_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_EndUserMonitoringRules_MoveUp(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Site_EndUserMonitoringRules_MoveDown(VezCtx *doc, ACGI_NVPair *pairs, int count);

// ---------------------------------------------------------------------------
// End-user performance analysis run

// 1 when the name does not end with "/".
int IsAFile(const char *name);
// Starts the analysis of the access log in the background: 1 when the
// child was started.
int startVindlerLit(const char *accessLog);
// Reads the status text: 1 with the 16-character output name in out
// (17 bytes) for a successful run, else 0.
int parseResultBuffer(const char *text, char *out);
int CGA_VindlerLite_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_VindlerLite_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_VindlerLite_CheckResult(VezCtx *doc, ACGI_NVPair *pairs, int count);

// ---------------------------------------------------------------------------
// File download and on-demand log rollover

// 1 when the path lies below "/monitoring" without a ".." segment.
int checkAccess(const char *path);
// Writes the download's header straight to standard output: 1, or 0.
int sendHeaders(void);
int CGA_FileDownload(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Rollover_Show(VezCtx *doc, ACGI_NVPair *pairs, int count);
int CGA_Rollover_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count);

}  // namespace marlposta

#endif
