// A GROUP of an MQSTATS request that names a group of the statistics
// catalogue: one answer GROUP per selected row, with the requested
// statistics of the row in catalogue order, then ENTRY "ROW" and, for a
// named row, ENTRY "DESC".  The rows may be restricted by a SUBSET
// expression of the query language.  The walk is the same for every
// group: the catalogue's entry table tells where each statistic lies and
// of what kind it is.
//
// A group asked for by number (NAME "1005") has its SUBSET compiled
// against the group it answers, so the expression's names bind to that
// group's statistics; a SUBSET that does not compile leaves the request's
// ENTRYs in place and marks the GROUP with an ERROR attribute carrying
// the compiler's message, so that it cannot be mistaken for "no row
// matched".
#include <cstdio>
#include <cstring>

#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"
#include "statistics/wxsm_qint.h"
#include "vek.h"

namespace {

const char kTagEntry[] = "ENTRY";

bool x_NoBuffer(const char *p) { return !p || p == reinterpret_cast<const char *>(static_cast<intptr_t>(-1)); }

// The row's name, when the group's rows carry one: the empty text when
// the row has none.
const wxsmEntryDefT *x_NameEntry(const wxsmGroupDefT *d)
{
    for (uint32_t i = 0; i < d->entryCount; ++i) {
        const wxsmEntryDefT *e = &wxsmEntryDefs[d->firstEntry + i];
        if (e->kind == wxsmKindWXSN) return e;
    }
    return nullptr;
}

// Appends the statistic's ENTRY to the row element.
void x_AppendValue(VezCtx *ctx, VezNode *row, const wxsmEntryDefT *e, const char *rowBytes)
{
    const wxsmTxT &name = wxsmDescTable[e->nameDsc];
    char nameText[128];
    snprintf(nameText, sizeof nameText, "%.*s", static_cast<int>(name.len), name.ptr);
    if (e->kind == wxsmKindWXSB || e->kind == wxsmKindWXSQ) {
        // Texts change under the statistics lock; the copy is taken under it.
        wxsmStatsLock();
        const wxsmQueryValueT v = wxsmqReadEntry(e, rowBytes);
        wxtx t{0, nullptr};
        char *copy = nullptr;
        if (v.type == wxsmQvText && v.value && !x_NoBuffer(v.text)) {
            copy = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(v.value + 1), nullptr, WXMM_COMMENT));
            memcpy(copy, v.text, v.value);
            t = wxtx{static_cast<uint32_t>(v.value), copy};
        }
        wxsmStatsUnlock();
        Statistics_InsertEntryNodeWxtx(ctx, row, nameText, &t);
        if (copy) wxmmFreeF(copy, WXMM_COMMENT);
        return;
    }
    const wxsmQueryValueT v = wxsmqReadEntry(e, rowBytes);
    Statistics_InsertEntryNode(ctx, row, nameText, v.type == wxsmQvNumber ? v.value : 0);
}

struct x_WalkT {
    wxsmQueryCtxT *q;
    VezCtx        *ctx;
    VezNode       *element;
    VezNode       *entryList;
    const char    *name;
    int32_t        rowNumber;
    int32_t        answered;
};

void x_AnswerRow(x_WalkT &w, const wxsmGroupDefT *d, const wxsmEntryDefT *nameEntry, const char *row, bool namedRows)
{
    VezNode *rowElem = nullptr;
    wxtx desc{0, nullptr};
    char *descCopy = nullptr;
    if (nameEntry) {
        wxsmStatsLock();
        const GTextT *t = reinterpret_cast<const GTextT *>(row + nameEntry->offset);
        if (t->nBufferLen && !x_NoBuffer(t->Buffer)) {
            descCopy = static_cast<char *>(
                wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(t->nBufferLen + 1), nullptr, WXMM_COMMENT));
            memcpy(descCopy, t->Buffer, t->nBufferLen);
            desc = wxtx{static_cast<uint32_t>(t->nBufferLen), descCopy};
        }
        wxsmStatsUnlock();
    }
    const bool hasName = desc.len != 0;
    if (namedRows && !hasName) return;   // takes no ROW number
    if (hasName) {
        const wxsmTxT &n = wxsmDescTable[nameEntry->nameDsc];
        if (wxsmQueryValidEntry(w.ctx, w.entryList, &n)) rowElem = wxsmQueryInsertGroupNode(w.ctx, w.element, w.name);
    }
    for (uint32_t i = 0; i < d->entryCount; ++i) {
        const wxsmEntryDefT *e = &wxsmEntryDefs[d->firstEntry + i];
        if (e->kind == wxsmKindWXSN) continue;
        if (!wxsmQueryValidEntry(w.ctx, w.entryList, &wxsmDescTable[e->nameDsc])) continue;
        if (!rowElem) rowElem = wxsmQueryInsertGroupNode(w.ctx, w.element, w.name);
        x_AppendValue(w.ctx, rowElem, e, row);
    }
    if (rowElem) {
        char rowText[20];
        (void)wxsmSnprintf(rowText, sizeof rowText, "%ld", static_cast<long>(w.rowNumber));
        Statistics_InsertEntryNodeStr(w.ctx, rowElem, "ROW", rowText);
        if (hasName) Statistics_InsertEntryNodeWxtx(w.ctx, rowElem, "DESC", &desc);
        w.q->rowCount = ++w.answered;
    }
    if (descCopy) wxmmFreeF(descCopy, WXMM_COMMENT);
    ++w.rowNumber;
}

void x_Walk(x_WalkT &w, uint32_t group)
{
    const wxsmGroupDefT *d = wxsmGroupDef(group);
    wxsmGrpHdrT *first = wxsmCatalogueGroup(group);
    if (!d || !first) return;
    const wxsmEntryDefT *nameEntry = x_NameEntry(d);
    const bool namedRows = (first->Flags & WXSM_DEF_FLAG_NAMEDROWS) != 0;
    const uint32_t selem = first->Selem ? first->Selem : d->rowSize;
    wxsmWalkBegin();
    for (wxsmGrpHdrT *block = first; block; block = wxsmCtxNext(block)) {
        if (block == first && (first->Flags & WXSM_DEF_FLAG_NOROOTDSP)) continue;
        if (block != first && (std::atomic_ref<int32_t>(block->Referenced).load(std::memory_order_relaxed) == 0 ||
                               block->Selem != selem))
            continue;
        // Each block by the rows it holds.
        const uint32_t rows = block->Nelem ? block->Nelem : 1;
        const char *base = reinterpret_cast<const char *>(block);
        for (uint32_t i = 0; i < rows; ++i) {
            if (!wxsmQuerySelectRow(w.q, base, w.rowNumber, i)) continue;
            x_AnswerRow(w, d, nameEntry, base + static_cast<size_t>(i) * selem, namedRows);
        }
    }
    wxsmWalkEnd();
}

void x_AnswerGeneric(x_WalkT &w)
{
    if (!wxsmQuerySelectRow(w.q, nullptr, 0, 0)) return;
    VezNode *row = wxsmQueryInsertGroupNode(w.ctx, w.element, w.name);
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    const GenericStats *g = root ? root->pGenericStats : nullptr;
    Statistics_InsertEntryNode(w.ctx, row, "formatDuration", g ? wxsmStatGet(g->formatDuration.curSinceReset) : 0);
    Statistics_InsertEntryNode(w.ctx, row, "formatDurationCount",
                               g ? wxsmStatGet(g->formatDurationCount.curSinceReset) : 0);
}

}  // namespace

VezNode *wxsmQueryInsertGroupNode(VezCtx *ctx, VezNode *parent, const char *name)
{
    return Statistics_InsertGroupNode(ctx, parent, name);
}

int wxsmQueryValidEntry(VezCtx *, VezNode *entryList, const wxsmTxT *name)
{
    VezNode *e = VezGetFirstElementChild(entryList, kTagEntry);
    if (!e) return 1;
    for (; e; e = VezGetNextElementSibling(e, kTagEntry)) {
        const char *n = wxstXmlAttr(e, "NAME");
        if (!n) return 0;
        if (strlen(n) == name->len && memcmp(n, name->ptr, name->len) == 0) return 1;
    }
    return 0;
}

int32_t wxsmQuery(int32_t id, const char *expression, VezCtx *ctx, VezNode *root, VezNode *group)
{
    const char *name = wxstXmlAttr(group, "NAME");
    return wxsmQueryQueryGroup(id - 1000, name ? name : "", expression, ctx, root, group);
}

int32_t wxsmQueryQueryGroup(int32_t group, const char *name, const char *expression, VezCtx *ctx, VezNode *,
                            VezNode *element)
{
    if (group < 0 || static_cast<uint32_t>(group) >= wxsmNumGroups()) {
        Statistics_SetEntryStrValue(ctx, element, "Undefined Group Name");
        return 0;
    }
    VezNode *entryList = VezCloneNode(ctx, element, 1);
    wxsmQueryCtxT q;
    wxsmQueryInitCtx(&q, static_cast<uint32_t>(group));
    const wxsmTxT expr{expression ? strlen(expression) : 0, expression ? expression : ""};
    if (wxsmQueryCompile(&q, &expr) != 0) {
        // The request keeps what it asked for and learns why nothing came.
        char *text = VezSaveString(ctx, q.errorText[0] ? q.errorText : "The query could not be compiled");
        if (text) (void)VezSetAttribute(ctx, element, "ERROR", text);
        (void)wxsmQueryFreeCtx(&q);
        return 0;
    }
    while (VezNode *e = VezGetFirstElementChild(element, kTagEntry)) (void)VezRemoveChild(e);
    (void)wxsmExecuteFormat();
    x_WalkT w{&q, ctx, element, entryList, name, 0, 0};
    if (group == 0) x_AnswerGeneric(w);
    else x_Walk(w, static_cast<uint32_t>(group));
    (void)wxsmQueryFreeCtx(&q);
    return 0;
}
