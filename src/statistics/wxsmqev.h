// Monitoring-service publishing, inside the statistics module: start and
// stop, the nouns and states of the catalogue, value pulls and the trace
// convention.  The module's face (wxsm.h) holds what other code calls.
#ifndef WXSMQEV_H
#define WXSMQEV_H

#include "wxsm.h"

#include "diagnostics/wxdg.h"
#include "qevapp/vux.h"
#include "threading/wxtd.h"

// The statistics manager's trace (component 3 "stats"); lines of this
// subsystem ask for mask bit 0x8, the per-statistic detail line for 0x10.
extern std::atomic<wxdgTraceRowT *> g_wxsmTrace;
enum : uint32_t { wxsmQevTraceBit = 0x8, wxsmQevTraceDetailBit = 0x10 };
// Lines come from the library's thread as well as the server's: they are
// written one at a time.
void wxsmQevTraceLine(uint32_t bits, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
#define wxsmQevTrace(...) wxsmQevTraceLine(wxsmQevTraceBit, __VA_ARGS__)

// Guards every use of the publishing memory context (a context serves one
// thread at a time, and the library allocates from its own threads too).
extern wxtdMutexT wxsmQevSlock;
void *wxsmQevCtxAlloc(int32_t len);
void *wxsmQevCtxRealloc(void *blk, int32_t len);
// The size a block of len bytes really gets there.
uint32_t wxsmQevCtxOptimal(int32_t len);
void  wxsmQevCtxFree(void *blk);

// The publishing switch (STATSMGRQEVENABLE): 1 on; shutdown and a failed
// publisher write 0.
int  wxsmQevSwitchOn(void);
void wxsmQevSwitchOff(void);

// Start and stop (Part of publishing's life).
int   wxsmQevYvoStartup(void);
int   wxsmQevYvoShutdown(void);
void  wxsmQevDestroyNouns(void);
// Every row of the group and of its copies loses its states (they go with
// the nouns), so that no statistic keeps a state the library freed.
void  wxsmQevForgetGroupStates(uint32_t group);
void *wxsmQevNounDoCreate(void *parent, const char *name, const char *typeBase);
void *wxsmQevMalloc(uint64_t len, void *param);
// The dump file's path for dump n into path (512 bytes): in the logs
// directory, or the working directory without one; 0 when it does not fit.
int   wxsmQevDumpPath(const char *logs, uint32_t logsLen, uint32_t n, char *path);
void  wxsmQevFree(void *blk, void *param);

// Registration.
void  wxsmQevCreateNouns(void);
void *wxsmQevStateDoCreate(void *noun, const char *name, const char *desc, int type);
void  wxsmQevCreateGroupNoun(wxsmGrpHdrT *hdr, const char *grpName, uint32_t rowNo, char **rowName,
                             char *nameBuf, void **grpNoun, void **rowNoun);
void  wxsmQevCreateRowNoun(const char *grpName, void *grpNoun, uint32_t rowNo, char **rowName, char *nameBuf,
                           void **rowNoun);
void  wxsmQevRegisterCallbackWXSM(wxsmGrpHdrT *hdr, const char *grpName, uint32_t rowIndex, const char *statName,
                                  char **rowName, char *nameBuf, const char *desc, GStatsT *stat, void **grpNoun,
                                  void **rowNoun, const char *traceDesc);
void  wxsmQevRegisterCallbackWXSR(wxsmGrpHdrT *hdr, const char *grpName, uint32_t rowIndex, const char *statName,
                                  char **rowName, char *nameBuf, const char *desc, GStatsT *stat, void **grpNoun,
                                  void **rowNoun, const char *traceDesc);
void  wxsmQevRegisterCallbackWXSB(wxsmGrpHdrT *hdr, const char *grpName, uint32_t rowIndex, const char *statName,
                                  char **rowName, char *nameBuf, const char *desc, GTextT *stat, void **grpNoun,
                                  void **rowNoun, const char *traceDesc);
void  wxsmQevRegisterCallbackWXSN(wxsmGrpHdrT *hdr, const char *grpName, uint32_t rowIndex, const char *statName,
                                  char **rowName, char *nameBuf, GTextT *stat, void **grpNoun, void **rowNoun,
                                  const char *traceDesc);
void  wxsmQevRegisterCallbackWXSV(wxsmGrpHdrT *hdr, const char *grpName, uint32_t rowIndex, const char *statName,
                                  char **rowName, char *nameBuf, const char *desc, VStatsT *stat, void **grpNoun,
                                  void **rowNoun, const char *traceDesc);
void  wxsmQevRegisterCallbackWXSQ(wxsmGrpHdrT *hdr, const char *grpName, uint32_t rowIndex, const char *statName,
                                  char **rowName, char *nameBuf, const char *desc, wxsmCircQT *stat, void **grpNoun,
                                  void **rowNoun, const char *traceDesc);
// The rows start-up registers for a group: the owner's row count for a
// row-array group, the fixed count of a root-block group.
uint32_t wxsmQevGroupRows(uint32_t group);

// Value pulls, on the library's thread.
void wxsmQevCallbackWXSM(vuxStateT *state, void *stat, void *unused);
void wxsmQevCallbackWXSV(vuxStateT *state, void *stat, void *unused);
void wxsmQevCallbackWXSR(vuxStateT *state, void *stat, void *unused);
void wxsmQevCallbackWXSN(vuxStateT *state, void *stat, void *unused);
void wxsmQevCallbackWXSB(vuxStateT *state, void *stat, void *unused);
void wxsmQevCallbackWXSQ(vuxStateT *state, void *slot, void *unused);
void wxsmQevNounCallback(void *unused, void *grpHdr);
void wxsmQevStateUpdateInt(void *state, int64_t value);
void wxsmQevStateUpdateStr(void *state, const char *text, uint32_t len);
void wxsmQevForeignBeginExec(void);
// The Recent figure of a RECENT-only statistic: the rises between the
// eleven per-second snapshots, walked back from the current second.
int64_t wxsmQevRecent(const GStatsT *stat);
// Forgets the scratch text (its block goes with the publishing context).
void wxsmQevPullShutdown(void);

// Diagnostic self test (no flow of the server calls it).
void wxsmQevSelfTest(void);
void wxsmQevSelfTestWXSM(GStatsT *stat);
void wxsmQevSelfTestWXSR(GStatsT *stat);
void wxsmQevSelfTestWXSV(VStatsT *vec);
void wxsmQevSelfTestWXSQ(wxsmCircQT *ring);
extern int64_t wxsmQevSelfTestValue;

#endif
