// Statistic values, row descriptions and group names for the query
// language, read through the catalogue's one entry table: a member number
// is the entry's place in it, and a row is its header followed by the
// group's statistics at the places the table gives.
#include "wxsm_qint.h"

#include <cstring>

#include "string/wxstr.h"

namespace {

const wxsmGroupDefT *x_Group(uint32_t g) { return g < wxsmNumGroups() ? wxsmGroupDef(g) : nullptr; }

// A buffer that holds nothing: no pointer, or the marker of a released one.
bool x_NoBuffer(const char *p) { return !p || p == reinterpret_cast<const char *>(static_cast<intptr_t>(-1)); }

wxsmQueryValueT x_TextOf(const char *p, uint64_t len)
{
    if (len == 0 || x_NoBuffer(p)) return wxsmqEmptyText();
    return wxsmqText(p, len);
}

// The group's description: the Descrip text of the first row's header.
wxsmQueryValueT x_GroupDesc(const wxsmQueryCtxT *ctx)
{
    const auto *hdr = static_cast<const wxsmGrpHdrT *>(ctx->rowArray);
    return hdr ? x_TextOf(hdr->Descrip.ptr, hdr->Descrip.len) : wxsmqEmptyText();
}

}  // namespace

const char *wxsmqCurrentRow(const wxsmQueryCtxT *ctx)
{
    const wxsmGroupDefT *g = x_Group(ctx->group);
    if (!g || !ctx->rowArray || g->layout == wxsmKindWXSG) return nullptr;
    const auto *hdr = static_cast<const wxsmGrpHdrT *>(ctx->rowArray);
    const uint32_t rows = hdr->Nelem ? hdr->Nelem : 1;
    if (ctx->rowIndex >= rows) return nullptr;
    return static_cast<const char *>(ctx->rowArray) + static_cast<uint64_t>(ctx->rowIndex) * g->rowSize;
}

wxsmQueryValueT wxsmqReadEntry(const wxsmEntryDefT *e, const char *row)
{
    const char *at = row + e->offset;
    switch (e->kind) {
    case wxsmKindWXSN:
    case wxsmKindWXSB: {
        const auto *t = reinterpret_cast<const GTextT *>(at);
        return x_TextOf(t->Buffer, t->nBufferLen);
    }
    case wxsmKindWXSV: {
        const auto *v = reinterpret_cast<const VStatsT *>(at);
        if (!v->pStats || v->nCount <= 0) return wxsmqNumber(0);
        return wxsmqNumber(wxsmStatGet(v->pStats[0].curSinceReset));
    }
    case wxsmKindWXSQ: {
        const auto *q = reinterpret_cast<const wxsmCircQT *>(at);
        if (!q->pMsgRunTime || q->nCount == 0 || q->pMsgRunTime[0].nBufLen <= 0) return wxsmqEmptyText();
        return x_TextOf(q->pMsgRunTime[0].pBuf, static_cast<uint64_t>(q->pMsgRunTime[0].nBufLen));
    }
    default: return wxsmqNumber(wxsmStatGet(reinterpret_cast<const GStatsT *>(at)->curSinceReset));
    }
}

wxsmQueryValueT wxsmqKeepText(wxsmQueryCtxT *ctx, wxsmQueryValueT v)
{
    if (v.type != wxsmQvText || v.value == 0 || !ctx->rowPool) return v;
    char *p = wxsmqRowAlloc(ctx, v.value + 1);
    if (!p) return v;
    memcpy(p, v.text, v.value);
    p[v.value] = '\0';
    return wxsmqText(p, v.value);
}

void wxsmQueryEvaluateMember(wxsmQueryCtxT *ctx, wxsmQueryIdentT *ident)
{
    const uint32_t m = ident->member;
    if (ctx->group == wxsmGrp_GenericStats) {
        const wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
        const GenericStats *gs = root ? root->pGenericStats : nullptr;
        if (gs && m == wxsmMbr_GenericStats_formatDuration) ident->value = wxsmqNumber(wxsmStatGet(gs->formatDuration.curSinceReset));
        else if (gs && m == wxsmMbr_GenericStats_formatDurationCount)
            ident->value = wxsmqNumber(wxsmStatGet(gs->formatDurationCount.curSinceReset));
        else ident->value = wxsmqNumber(0);
        return;
    }
    const char *row = wxsmqCurrentRow(ctx);
    if (!row || m == wxsmMemberNone || m > wxsmEntryCount || wxsmEntryDefs[m - 1].group != ctx->group) {
        ident->value = wxsmqNumber(0);
        return;
    }
    ident->value = wxsmqReadEntry(&wxsmEntryDefs[m - 1], row);
}

void wxsmQueryEvaluateRowDesc(wxsmQueryCtxT *ctx, wxsmQueryIdentT *ident)
{
    const wxsmGroupDefT *g = x_Group(ctx->group);
    if (ctx->group == wxsmGrp_GenericStats || !g || !ctx->rowArray) {
        ident->value = wxsmqEmptyText();
        return;
    }
    wxsmQueryValueT v = wxsmqEmptyText();
    const wxsmEntryDefT *first = g->entryCount ? &wxsmEntryDefs[g->firstEntry] : nullptr;
    const char *row = wxsmqCurrentRow(ctx);
    if (first && row && (first->kind == wxsmKindWXSN || first->kind == wxsmKindWXSB)) v = wxsmqReadEntry(first, row);
    if (v.value == 0) v = x_GroupDesc(ctx);
    ident->value = wxsmqKeepText(ctx, v);
}

uint32_t wxsmQueryGroupID(const wxsmTxT *name)
{
    if (!name || !name->ptr) return 0;
    uint64_t len = name->len;
    while (len > 0 && name->ptr[len - 1] == ' ') --len;
    // The whole name, not its end: "timedAggSiteStatsX" is the end of
    // "nontimedAggSiteStatsX" and comes first in the catalogue.
    for (uint32_t g = 0; g < wxsmNumGroups(); ++g) {
        const wxsmTxT n = wxsmGetGroupName(g);
        if (n.len == len && wxstrcsEqualF(n.ptr, static_cast<uint32_t>(n.len), name->ptr, static_cast<uint32_t>(len)))
            return g;
    }
    return 0;
}
