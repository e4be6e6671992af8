// Context groups: run-time copies of a catalogue group's rows, linked in a
// chain behind the catalogue group; the text statistics' changes; the
// lazily made cells of vector copies; and the reclamation of released
// copies once no walk of a chain can hold them.
#include "wxsmctr.h"

#include "statistics/wxsm.h"
#include "statistics/wxsm_repo.h"

#include <cstring>
#include <mutex>

#include "memmgr/wxmm.h"

namespace {

// Marks a block that wxsmAlcCtxGrp made (kept in the header's reserved
// word, which the catalogue's headers leave 0); reservedWords[0] holds its
// row count.
constexpr uint32_t kAllocatedBlock = 0x43545847;

// Linking, unlinking and the catalogue headers' copy counters change under
// this lock; walkers take none.
std::mutex x_ChainLock;

// Walks in progress, and the released blocks waiting for them to end.
std::atomic<int64_t> x_Walkers{0};
struct x_RetiredT {
    wxsmGrpHdrT *block;
    x_RetiredT  *next;
};
std::mutex x_RetireLock;
x_RetiredT *x_Retired = nullptr;
uint32_t x_RetiredCount = 0;
std::atomic<uint32_t> x_RetiredPending{0};

void *x_Zeroed(size_t bytes) { return wxsmMemZeroed(bytes); }

void x_PublishLink(wxsmGrpHdrT *&link, wxsmGrpHdrT *to)
{
    std::atomic_ref<wxsmGrpHdrT *>(link).store(to, std::memory_order_seq_cst);
}

uint64_t x_Load(const uint64_t &v) { return wxsmStatGet(v); }

// The per-second part of a copy: the catalogue statistic's history,
// maximum, times and callback as they stand (they are being written on
// other threads, so each word is read whole).  A copy's derived chain
// holds only its own row's derived statistics: it counts on its owner's
// thread and must never write the catalogue's.
AStatsT *x_CopyAstat(const AStatsT *p)
{
    AStatsT *a = static_cast<AStatsT *>(x_Zeroed(sizeof(AStatsT)));
    for (uint32_t i = 0; i < wxsmSecSlots; ++i) {
        a->Timed[i] = x_Load(p->Timed[i]);
        a->Incr[i] = x_Load(p->Incr[i]);
    }
    a->maxRps = x_Load(p->maxRps);
    a->wxsa_clbk = p->wxsa_clbk;
    a->numLastReset = x_Load(p->numLastReset);
    a->mavValue = x_Load(p->mavValue);
    a->tadSinceStart = p->tadSinceStart;
    a->tadSinceReset = p->tadSinceReset;
    a->tadStartup = p->tadStartup;
    return a;
}

void x_MarkPublished(wxsmGrpHdrT *cat, uint32_t flags)
{
    if (!(flags & WXSM_DEF_FLAG_PUBLISHED)) return;
    std::atomic_ref<uint32_t> ops(cat->Operations);
    // Published groups' headers carry the mark from their build already.
    if (!(ops.load(std::memory_order_relaxed) & WXSM_OPT_FLAG_PUBLISHED))
        ops.fetch_or(WXSM_OPT_FLAG_PUBLISHED, std::memory_order_relaxed);
}

// mode 1: a statistic of its own; 2: an element of a vector.
void wxsmInitCtxGrpWXSM(wxsmGrpHdrT *cat, wxsmGrpHdrT *hdr, const char *statName, GStatsT *s, int mode,
                        const GStatsT *proto)
{
    s->Descrip = proto->Descrip;
    s->Flags = proto->Flags;
    s->pStatName = statName;
    s->Operations = 0;
    s->pGrpHdr = hdr;
    if (proto->pAstat) s->pAstat = x_CopyAstat(proto->pAstat);
    if (mode == 2) return;
    s->pQevState = nullptr;
    x_MarkPublished(cat, s->Flags);
}

void wxsmInitCtxGrpWXSR(wxsmGrpHdrT *cat, wxsmGrpHdrT *hdr, const char *statName, GStatsT *s, const GStatsT *proto,
                        GStatsT *parent)
{
    wxsmInitCtxGrpWXSM(cat, hdr, statName, s, 1, proto);
    s->Flags |= WXSM_DEF_FLAG_DERIVED;
    if (!s->pAstat || !parent || !parent->pAstat) return;
    s->pAstat->Derived = parent->pAstat->Derived;
    parent->pAstat->Derived = s;
    s->pAstat->Parent = parent;
}

void wxsmInitCtxGrpWXSV(wxsmGrpHdrT *cat, wxsmGrpHdrT *hdr, const char *statName, VStatsT *v, const VStatsT *proto)
{
    v->eMagic = 0x4321dead;
    v->nCount = proto->nCount > 0 ? proto->nCount : 0;
    v->pPrefix = proto->pPrefix;
    v->nPrefixLen = proto->nPrefixLen;
    v->wxsa_clbk = proto->wxsa_clbk;
    v->pStatName = statName;
    v->pGrpHdr = hdr;
    GStatsT *cells = static_cast<GStatsT *>(x_Zeroed(sizeof(GStatsT) * static_cast<size_t>(v->nCount)));
    for (int32_t i = 0; i < v->nCount && proto->pStats; ++i) {
        wxsmInitCtxGrpWXSM(cat, hdr, statName, &cells[i], 2, &proto->pStats[i]);
    }
    std::atomic_ref<GStatsT *>(v->pStats).store(cells, std::memory_order_release);
    if (v->nCount > 0 && proto->pStats) x_MarkPublished(cat, proto->pStats[0].Flags);
}

void wxsmInitCtxGrpWXSQ(wxsmGrpHdrT *cat, wxsmGrpHdrT *hdr, const char *statName, wxsmCircQT *q,
                        const wxsmCircQT *proto)
{
    q->eMagic = 0x4321face;
    q->Flags = proto->Flags;
    q->nCount = proto->nCount;
    q->nSize = proto->nSize;
    q->nIndex = 0;
    q->pMsgRunTime = wxsmStatsInitWXSQ(q, 1);
    q->pMsgStartup = nullptr;
    q->pDescrip = proto->pDescrip ? proto->pDescrip : "";
    q->wxsq_clbk = proto->wxsq_clbk;
    q->pStatName = statName;
    q->pGrpHdr = hdr;
    x_MarkPublished(cat, q->Flags);
}

// Text and row name: a buffer of the capacity holding the text set before
// (cut to it), else the initial text.  A text kept by reference borrows
// its owner's memory: it is neither copied nor ever freed here.
void x_InitCtxText(wxsmGrpHdrT *hdr, GTextT *t, const GTextT *proto, const char *initial, size_t initialLen)
{
    t->nBufferSize = proto->nBufferSize;
    t->Flags = proto->Flags | (t->Flags & WXSM_DEF_FLAG_MSGBYREF);
    t->Descrip = proto->Descrip;
    t->pGrpHdr = hdr;
    t->Operations = 0;
    t->pQevState = nullptr;
    if (t->Flags & WXSM_DEF_FLAG_MSGBYREF) {
        if (!t->Buffer) {
            t->Buffer = const_cast<char *>("");
            t->nBufferLen = 0;
        }
        return;
    }
    char *buf = static_cast<char *>(x_Zeroed(static_cast<size_t>(t->nBufferSize) + 1));
    char *old = t->Buffer;
    const char *src = old ? old : initial;
    size_t n = old ? t->nBufferLen : initialLen;
    if (n > t->nBufferSize) n = t->nBufferSize;
    if (src && n) memcpy(buf, src, n);
    buf[n] = '\0';
    t->Buffer = buf;
    t->nBufferLen = n;
    if (old) wxsmMemFree(old);
}

void wxsmInitCtxGrpWXSB(wxsmGrpHdrT *cat, wxsmGrpHdrT *hdr, GTextT *t, const GTextT *proto)
{
    (void)cat;
    t->wxsb_clbk = proto->wxsb_clbk;
    x_InitCtxText(hdr, t, proto, nullptr, 0);
}

void wxsmInitCtxGrpWXSN(wxsmGrpHdrT *cat, wxsmGrpHdrT *hdr, GTextT *t, const GTextT *proto)
{
    (void)cat;
    t->wxsb_clbk = nullptr;
    x_InitCtxText(hdr, t, proto, proto->Buffer, proto->Buffer ? proto->nBufferLen : 0);
}

// The statistics of one row of a copy, from the catalogue's first row.
void x_InitRow(const wxsmGroupDefT *d, wxsmGrpHdrT *cat, wxsmGrpHdrT *hdr)
{
    char *base = reinterpret_cast<char *>(hdr);
    const char *cbase = reinterpret_cast<const char *>(cat);
    // Persistent statistics of the copy start from the stored values of
    // its context, numbered as in the catalogue's rows.
    uint32_t column = 0;
    const int32_t table = cat->nXmlIndex;
    for (uint32_t i = 0; i < d->entryCount; ++i) {
        const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
        const char *name = wxsmDescTable[e.nameDsc].ptr;
        void *at = base + e.offset;
        const void *proto = cbase + e.offset;
        switch (e.kind) {
        case wxsmKindWXSS:
            wxsmInitCtxGrpWXSM(cat, hdr, name, static_cast<GStatsT *>(at), 1, static_cast<const GStatsT *>(proto));
            break;
        case wxsmKindWXSM:
            wxsmInitCtxGrpWXSM(cat, hdr, name, static_cast<GStatsT *>(at), 1, static_cast<const GStatsT *>(proto));
            wxsmXmlRestoreBuilt(hdr, table, wxsmKindWXSM, at, static_cast<GStatsT *>(at)->Flags, &column);
            break;
        case wxsmKindWXSR:
            wxsmInitCtxGrpWXSR(cat, hdr, name, static_cast<GStatsT *>(at), static_cast<const GStatsT *>(proto),
                               reinterpret_cast<GStatsT *>(base + e.parentOffset));
            wxsmXmlRestoreBuilt(hdr, table, wxsmKindWXSM, at, static_cast<GStatsT *>(at)->Flags, &column);
            break;
        case wxsmKindWXSV: {
            VStatsT *v = static_cast<VStatsT *>(at);
            wxsmInitCtxGrpWXSV(cat, hdr, name, v, static_cast<const VStatsT *>(proto));
            if (v->pStats && v->nCount > 0) wxsmXmlRestoreBuilt(hdr, table, wxsmKindWXSV, v, v->pStats[0].Flags, &column);
            break;
        }
        case wxsmKindWXSQ:
            wxsmInitCtxGrpWXSQ(cat, hdr, name, static_cast<wxsmCircQT *>(at), static_cast<const wxsmCircQT *>(proto));
            wxsmXmlRestoreBuilt(hdr, table, wxsmKindWXSQ, at, static_cast<wxsmCircQT *>(at)->Flags, &column);
            break;
        case wxsmKindWXSB:
            wxsmInitCtxGrpWXSB(cat, hdr, static_cast<GTextT *>(at), static_cast<const GTextT *>(proto));
            wxsmXmlRestoreBuilt(hdr, table, wxsmKindWXSB, at, static_cast<GTextT *>(at)->Flags, &column);
            break;
        case wxsmKindWXSN:
            wxsmInitCtxGrpWXSN(cat, hdr, static_cast<GTextT *>(at), static_cast<const GTextT *>(proto));
            break;
        default: break;
        }
    }
}

// Frees a released block and what its statistics own.
void x_FreeBlock(wxsmGrpHdrT *block)
{
    const wxsmGroupDefT *d = wxsmGroupDef(block->eGrpType);
    const uint64_t rows = block->reservedWords[0];
    const uint32_t selem = block->Selem;
    if (d && (block->Operations & WXSM_OPT_FLAG_CONTEXT) && selem == d->rowSize) {
        for (uint64_t r = 0; r < rows; ++r) {
            char *base = reinterpret_cast<char *>(block) + r * selem;
            for (uint32_t i = 0; i < d->entryCount; ++i) {
                const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
                void *at = base + e.offset;
                switch (e.kind) {
                case wxsmKindWXSM:
                case wxsmKindWXSR:
                case wxsmKindWXSS:
                    if (static_cast<GStatsT *>(at)->pAstat) wxsmMemFree(static_cast<GStatsT *>(at)->pAstat);
                    break;
                case wxsmKindWXSV: {
                    VStatsT *v = static_cast<VStatsT *>(at);
                    for (int32_t k = 0; v->pStats && k < v->nCount; ++k)
                        if (v->pStats[k].pAstat) wxsmMemFree(v->pStats[k].pAstat);
                    if (v->pStats) wxsmMemFree(v->pStats);
                    break;
                }
                case wxsmKindWXSQ: {
                    wxsmCircQT *q = static_cast<wxsmCircQT *>(at);
                    if (q->pMsgRunTime) {
                        // The slot buffers are one block that starts at slot 0's.
                        if (q->nCount && q->pMsgRunTime[0].pBuf && !(q->Flags & WXSM_DEF_FLAG_MSGBYREF))
                            wxsmMemFree(q->pMsgRunTime[0].pBuf);
                        wxsmMemFree(q->pMsgRunTime);
                    }
                    break;
                }
                case wxsmKindWXSB:
                case wxsmKindWXSN: {
                    GTextT *t = static_cast<GTextT *>(at);
                    if (t->Buffer && !(t->Flags & WXSM_DEF_FLAG_MSGBYREF)) wxsmMemFree(t->Buffer);
                    break;
                }
                default: break;
                }
            }
        }
    }
    wxsmMemFree(block);
}

}  // namespace

wxsmGrpHdrT *wxsmAlcCtxGrp(int group, int rows, int rowBytes)
{
    if (rows < 1) rows = 1;
    if (rowBytes < static_cast<int>(sizeof(wxsmGrpHdrT))) rowBytes = static_cast<int>(sizeof(wxsmGrpHdrT));
    wxsmGrpHdrT *h = static_cast<wxsmGrpHdrT *>(x_Zeroed(static_cast<size_t>(rows) * static_cast<size_t>(rowBytes)));
    h->Nelem = static_cast<uint32_t>(rows);
    h->Selem = static_cast<uint32_t>(rowBytes);
    h->nCtxCount = 1;
    h->nXmlIndex = -1;
    h->eGrpType = static_cast<uint32_t>(group);
    h->reserved = kAllocatedBlock;
    h->reservedWords[0] = static_cast<uint64_t>(rows);
    return h;
}

void wxsmInitCtxGrp(wxsmGrpHdrT *catalogueGrp, wxsmGrpHdrT *newGrp)
{
    if (!newGrp) return;
    // A copy made without naming its catalogue group copies the group its
    // block was made for.
    if (!catalogueGrp) catalogueGrp = wxsmCatalogueGroup(newGrp->eGrpType);
    if (!catalogueGrp || catalogueGrp == newGrp) return;
    if (newGrp->Operations & WXSM_OPT_FLAG_CONTEXT) return;
    const uint32_t mark = newGrp->reserved;
    const uint64_t allocRows = newGrp->reservedWords[0];
    void *qevType;
    {
        std::lock_guard<std::mutex> lock(x_ChainLock);
        qevType = catalogueGrp->pQevGrpType;
        wxsmInitGrpHdr(newGrp, catalogueGrp);
    }
    newGrp->reserved = mark;
    newGrp->reservedWords[0] = allocRows;
    // The rows are made without the chain lock: making them allocates.

    const wxsmGroupDefT *d = wxsmGroupDef(newGrp->eGrpType);
    if (d && newGrp->eGrpType != 0) {
        uint32_t rows = 1;
        if (d->layout == wxsmKindWXSD) {
            rows = d->cnt(d->number);
            if (!rows) rows = 1;
        }
        if (mark == kAllocatedBlock && allocRows && rows > allocRows) rows = static_cast<uint32_t>(allocRows);
        if (mark == kAllocatedBlock) newGrp->reservedWords[0] = rows;
        // The copy holds the rows made here, whatever the catalogue's row
        // count was or becomes: walkers go by it.
        newGrp->Nelem = rows;
        for (uint32_t r = 0; r < rows; ++r) {
            wxsmGrpHdrT *hdr = reinterpret_cast<wxsmGrpHdrT *>(reinterpret_cast<char *>(newGrp) +
                                                               static_cast<size_t>(r) * newGrp->Selem);
            if (r > 0) {
                // Every row carries a header of its own, so a row's statistics
                // name their row and group to their callbacks.
                memcpy(static_cast<void *>(hdr), newGrp, sizeof *hdr);
                hdr->nCtxRowIndex = r;
                hdr->Ctxp = nullptr;
                hdr->reserved = 0;
                hdr->reservedWords[0] = 0;
            }
            x_InitRow(d, catalogueGrp, hdr);
        }
        // Each row is published under its own number, after the rows of the
        // catalogue and of the earlier copies.
        for (uint32_t r = 0; r < rows; ++r) {
            wxsmGrpHdrT *hdr = reinterpret_cast<wxsmGrpHdrT *>(reinterpret_cast<char *>(newGrp) +
                                                               static_cast<size_t>(r) * newGrp->Selem);
            wxsmQevRegisterCtxRow(catalogueGrp, hdr, hdr->nCtxIndex * hdr->Nelem + hdr->nCtxRowIndex, &qevType);
        }
        newGrp->pQevGrpType = qevType;
    }
    // Linked once complete: a walker meets the copy whole or not at all.
    std::lock_guard<std::mutex> lock(x_ChainLock);
    newGrp->Ctxp = catalogueGrp->Ctxp;
    x_PublishLink(catalogueGrp->Ctxp, newGrp);
}

void wxsmFreCtxGrp(void *owner, wxsmGrpHdrT *catalogueGrp, wxsmGrpHdrT *ctxGrp)
{
    (void)owner;
    if (!catalogueGrp || !ctxGrp || catalogueGrp == ctxGrp) return;
    {
        std::lock_guard<std::mutex> lock(x_ChainLock);
        wxsmGrpHdrT *p = catalogueGrp;
        while (p && p->Ctxp != ctxGrp) p = p->Ctxp;
        if (!p) return;
        // The released copy keeps its own link, so a walk standing on it
        // goes on to the rest of the chain.
        x_PublishLink(p->Ctxp, ctxGrp->Ctxp);
    }
    // No noun of the copy outlives it: every row's goes now.
    for (uint32_t r = 0; r < ctxGrp->Nelem; ++r)
        wxsmQevDeleteNoun(reinterpret_cast<wxsmGrpHdrT *>(reinterpret_cast<char *>(ctxGrp) +
                                                          static_cast<size_t>(r) * ctxGrp->Selem));
    if (ctxGrp->reserved != kAllocatedBlock) return;
    {
        std::lock_guard<std::mutex> lock(x_RetireLock);
        x_RetiredT *r = static_cast<x_RetiredT *>(x_Zeroed(sizeof(x_RetiredT)));
        r->block = ctxGrp;
        r->next = x_Retired;
        x_Retired = r;
        ++x_RetiredCount;
        x_RetiredPending.store(x_RetiredCount, std::memory_order_relaxed);
    }
    wxsmReclaimCtxGrps();
}

uint32_t wxsmReclaimCtxGrps(void)
{
    std::unique_lock<std::mutex> lock(x_RetireLock, std::try_to_lock);
    if (!lock.owns_lock()) return x_RetiredPending.load(std::memory_order_relaxed);
    // Every listed block was unlinked before this load: when no walk is in
    // progress now, none can still stand on one of them.
    // A read-modify-write, so that a walk that starts later reads after it.
    if (!x_Retired || x_Walkers.fetch_add(0, std::memory_order_seq_cst) != 0) return x_RetiredCount;
    x_RetiredT *r = x_Retired;
    x_Retired = nullptr;
    x_RetiredCount = 0;
    x_RetiredPending.store(0, std::memory_order_relaxed);
    while (r) {
        x_RetiredT *next = r->next;
        x_FreeBlock(r->block);
        wxsmMemFree(r);
        r = next;
    }
    return 0;
}

void wxsmWalkBegin(void)
{
    // Reads the count the reclaimer's own read-modify-write left: when the
    // reclaimer found no walker, its unlinks happen before this walk.
    x_Walkers.fetch_add(1, std::memory_order_seq_cst);
}

void wxsmWalkEnd(void)
{
    if (x_Walkers.fetch_sub(1, std::memory_order_seq_cst) == 1 && x_RetiredPending.load(std::memory_order_relaxed))
        wxsmReclaimCtxGrps();
}

int64_t wxsmGetCtxGrpStatStartValue(const GStatsT *stat)
{
    if (!stat) return 0;
    return static_cast<int64_t>((stat->Flags & WXSM_DEF_FLAG_NORESET) ? wxsmStatGet(stat->curSinceReset)
                                                                       : wxsmStatGet(stat->curSinceStart));
}

// ---------------------------------------------------------------------------
// Text statistics and row names

namespace {
// The length is read by the per-second pass on another thread.
void x_SetTextLen(GTextT *s, uint64_t len) { std::atomic_ref<uint64_t>(s->nBufferLen).store(len, std::memory_order_relaxed); }

// The monitoring service reads texts on its own thread: they change
// under the statistics lock.
void x_ChangeText(GTextT *s, const char *text, uint32_t len)
{
    if (!s) return;
    wxsmStatsLock();
    bool byRef = (s->Flags & WXSM_DEF_FLAG_MSGBYREF) != 0;
    bool hadBuffer = s->Buffer != nullptr;
    if (!hadBuffer && !byRef) {
        // The first text is not clipped; the buffer holds it or the
        // configured capacity, whichever is larger, so that a later copy
        // clipped to the capacity always fits.
        if (s->nBufferSize < len) s->nBufferSize = len;
        s->Buffer = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(s->nBufferSize) + 1, nullptr, WXMM_COMMENT));
        s->Buffer[0] = '\0';
        x_SetTextLen(s, 0);
    }
    if (text) {
        if (byRef) {
            s->Buffer = const_cast<char *>(text);
            x_SetTextLen(s, len);
        } else {
            uint32_t n = len;
            if (hadBuffer && n > s->nBufferSize) n = s->nBufferSize;
            memcpy(s->Buffer, text, n);
            s->Buffer[n] = '\0';
            x_SetTextLen(s, n);
        }
    } else {
        if (byRef) s->Buffer = const_cast<char *>("");
        else if (s->Buffer) s->Buffer[0] = '\0';
        x_SetTextLen(s, 0);
    }
    wxsmStatsUnlock();
    if (!bWxsmFormatNeeded.load(std::memory_order_relaxed)) wxsmFormatNeeded();
}
}  // namespace

void wxsmChgCtxGrpWXSN(GTextT *rowName, const char *text, uint32_t len)
{
    x_ChangeText(rowName, text, len);
    wxsmQevNotifyWXSN(rowName);
}
void wxsmChgCtxGrpWXSB(GTextT *stat, const char *text, uint32_t len)
{
    x_ChangeText(stat, text, len);
    wxsmQevNotifyWXSB(stat);
}

GStatsT *wxsmPostInitWXSV(wxsmGrpHdrT *row, VStatsT *vec, const VStatsT *catalogueVec)
{
    if (!vec) return nullptr;
    GStatsT *cells = std::atomic_ref<GStatsT *>(vec->pStats).load(std::memory_order_acquire);
    if (cells || !catalogueVec || !wxsmRootBlk_p.load(std::memory_order_acquire)) return cells;
    if (!vec->pStatName) vec->pStatName = catalogueVec->pStatName;
    const GStatsT *e0 = catalogueVec->pStats;
    uint32_t column = 0;
    wxsmInitWithConfigWXSV(row, 0, 0, vec, catalogueVec->nCount, e0 ? e0->Flags : 0, e0 ? e0->Descrip : nullptr,
                           catalogueVec->pPrefix, vec->wxsa_clbk, &column);
    return std::atomic_ref<GStatsT *>(vec->pStats).load(std::memory_order_acquire);
}

void wxsmCutCtxChain(wxsmGrpHdrT *catalogueGrp)
{
    if (!catalogueGrp) return;
    std::lock_guard<std::mutex> lock(x_ChainLock);
    if (catalogueGrp->Ctxp) x_PublishLink(catalogueGrp->Ctxp, nullptr);
}
