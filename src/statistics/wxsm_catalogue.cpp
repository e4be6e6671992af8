// The statistics catalogue's start and end, context groups and text
// statistics.
#include "wxsm.h"

#include <cstring>

#include "memmgr/wxmm.h"

void wxsmInitWithConfig(void)
{
    // The statistics memory context comes first: the connection-statistics
    // rows name themselves in it.  The catalogue and its root block are
    // not built yet, so the root stays null and no statistic is counted.
    if (!pWxsmMemCtx) pWxsmMemCtx = wxmmCreateCtxF(wxmmUsageStatsMgr, WXMM_COMMENT);
}

void wxsmCleanUp(void)
{
    wxsmRootBlk_p.store(nullptr, std::memory_order_release);
    // The statistics memory context goes with the catalogue; row names
    // given after this are kept in the default context.
    if (pWxsmMemCtx) {
        if (pConnStatsXNames && wxmmGetBlkCtx(pConnStatsXNames) == pWxsmMemCtx) pConnStatsXNames = nullptr;
        wxmmFreeCtxF(pWxsmMemCtx, 0, WXMM_COMMENT);
        pWxsmMemCtx = nullptr;
    }
}

void wxsmInitCtxGrp(wxsmGrpHdrT *catalogueGrp, wxsmGrpHdrT *newGrp)
{
    // Callers bind rows only while the root block exists; without a
    // catalogue there is nothing to copy the rows from.
    (void)catalogueGrp;
    (void)newGrp;
}

namespace {
void x_ChangeText(GTextT *s, const char *text, uint32_t len)
{
    if (!s) return;
    bool byRef = (s->Flags & WXSM_DEF_FLAG_MSGBYREF) != 0;
    bool hadBuffer = s->Buffer != nullptr;
    if (!hadBuffer && !byRef) {
        // The first text is not clipped; the buffer holds it or the
        // configured capacity, whichever is larger, so that a later copy
        // clipped to the capacity always fits.
        if (s->nBufferSize < len) s->nBufferSize = len;
        s->Buffer = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(s->nBufferSize) + 1, nullptr, WXMM_COMMENT));
        s->Buffer[0] = '\0';
        s->nBufferLen = 0;
    }
    if (text) {
        if (byRef) {
            s->Buffer = const_cast<char *>(text);
            s->nBufferLen = len;
        } else {
            uint32_t n = len;
            if (hadBuffer && n > s->nBufferSize) n = s->nBufferSize;
            memcpy(s->Buffer, text, n);
            s->Buffer[n] = '\0';
            s->nBufferLen = n;
        }
    } else {
        if (byRef) s->Buffer = const_cast<char *>("");
        else if (s->Buffer) s->Buffer[0] = '\0';
        s->nBufferLen = 0;
    }
    if (!bWxsmFormatNeeded.load(std::memory_order_relaxed)) wxsmFormatNeeded();
    // Monitoring-service publishing is not running: no notice to give.
}
}  // namespace

void wxsmChgCtxGrpWXSN(GTextT *rowName, const char *text, uint32_t len) { x_ChangeText(rowName, text, len); }
void wxsmChgCtxGrpWXSB(GTextT *stat, const char *text, uint32_t len) { x_ChangeText(stat, text, len); }

GStatsT *wxsmPostInitWXSV(wxsmGrpHdrT *row, VStatsT *vec, const VStatsT *catalogueVec)
{
    // The cells are made from the catalogue's vector; without the
    // catalogue only cells made earlier can be handed out.
    (void)row;
    (void)catalogueVec;
    return vec ? vec->pStats : nullptr;
}
