// Start-up and end of the cookie cache.
#include "wxcc.h"
#include "wxcc_int.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"

namespace {
int x_GC(uint32_t neededSize) { return wxccForcedGarbageCollect(neededSize); }
uint32_t x_gcRegistered = 0;
}  // namespace

int wxccInit(void)
{
    bool sslClientPort = false;
    for (uint32_t i = 0; i < globalCfg.listenerCount; ++i) {
        const XMLCfg_ListenerT &l = globalCfg.listeners[i];
        if (l.portType == XMLCfg_PortNorm && l.sslType != 0) sslClientPort = true;
    }
    if (!sslClientPort) {
        wxlgReport_Inform(17112, wxlgModCookiecache, wxlgSevError);
        return 2;
    }
    if (pHashTable_wxcc) return 0;
    wxccState.indexCtx = wxmmCreateCtxF(wxmmUsageCookieCache, WXMM_COMMENT);
    pHashTable_wxcc = wxuthiOpaqueNew(wxccState.indexCtx, 1, 1, 0, wxccNZBuffKeyComp, wxccNZBuffKeyDup, wxccNZBuffKeyFree,
                                      wxccNZBuffHash, WXUTHI_DEFAULT_MAX_SIZE, 75);
    wxccState.sidIndex = wxuthiWxtxNew(wxccState.indexCtx, 1, 1, 0, wxuthiWxtxHash, WXUTHI_DEFAULT_MAX_SIZE, 75);
    if (!wxccState.endedMutexMade) {
        wxtdMutex_NewF(&wxccState.endedMutex, WXMM_COMMENT);
        wxccState.endedMutexMade = 1;
    }
    if (!x_gcRegistered) {
        wxmmRegisterGCFunction(x_GC, "cookie cache", 64);
        x_gcRegistered = 1;
    }
    wxnetsslSessExpireHook = wxccSessionEnded;
    // Count into the catalogue's row, where the pages and queries read.
    if (wxccStatsX *row = wxsmRow_wxccStatsX(wxsmRootBlk_p.load(std::memory_order_acquire))) g_wxccStats_p = row;
    return 0;
}

void wxccTerm(void)
{
    if (!pHashTable_wxcc) return;
    wxnetsslSessExpireHook = nullptr;
    for (;;) {
        wxuthiBucketIterator *it = wxuthiCreateBucketIterator(pHashTable_wxcc, 0);
        wxuthiBucket *b = wxuthiBucketIteratorFirst(it);
        if (!b) {
            wxuthiBucketIteratorRelease(it);
            break;
        }
        auto *r = static_cast<wxccRecordT *>(b->pRec);
        wxuthiBucketIteratorDeleteBucket(it);
        wxuthiBucketIteratorRelease(it);
        if (r) {
            r->linkedTo = nullptr;   // every record goes
            wxccDeleteRecord(r);
        }
    }
    wxmmFreeCtxF(wxccState.indexCtx, 0, WXMM_COMMENT);
    pHashTable_wxcc = nullptr;
    if (wxccSSLSessionIDBuf) wxmmFreeF(wxccSSLSessionIDBuf, WXMM_COMMENT);
    wxccSSLSessionIDBuf = nullptr;
    wxccSSLSessionIDBufSize = 0;
    wxccSSLSessionIDNzBuff = wxtx{0, nullptr};
    if (keyTxt_x) wxmmFreeF(keyTxt_x, WXMM_COMMENT);
    keyTxt_x = nullptr;
    keyTxtSize_x = 0;
    const uint32_t made = wxccState.endedMutexMade;
    wxtdMutexT m = wxccState.endedMutex;
    memset(&wxccState, 0, offsetof(wxccStateT, endedMutex));
    wxccState.endedMutex = m;
    wxccState.endedMutexMade = made;
    g_wxccStats_p = &g_wxccStatsX;
    memset(&g_wxccStatsX, 0, sizeof g_wxccStatsX);
}
