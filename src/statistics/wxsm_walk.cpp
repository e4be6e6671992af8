// The generated walks over the catalogue's numeric statistics: for every
// group a row function that hands each numeric statistic of a row to the
// walk's step in row order, the row-name lookup of its NAMEDROWS test and
// one case of the group switch.  Nothing here allocates or locks.
#include "wxsm_walk.h"

namespace {

// The elements of a vector, each with the element of the same index in
// row 0.  The cells are published once complete (release), so a copy's
// vector is either passed over or walked whole.
void x_Vector(wxsmWalkT *w, VStatsT *v, VStatsT *v0)
{
    GStatsT *cells = std::atomic_ref<GStatsT *>(v->pStats).load(std::memory_order_acquire);
    if (!cells || v->nCount <= 0) return;
    GStatsT *cells0 = std::atomic_ref<GStatsT *>(v0->pStats).load(std::memory_order_acquire);
    const int32_t n0 = cells0 ? v0->nCount : 0;
    for (int32_t i = 0; i < v->nCount; ++i) w->element(w, &cells[i], i < n0 ? &cells0[i] : nullptr);
}

// x_Row_<NAME>: the numeric statistics of one row.
#define WXSM_GROUP(no, name, layout, rows, flags, cnt, init, at, title, explain) \
    void x_Row_##name(char *at_, char *at0_, wxsmWalkT *w)                       \
    {                                                                            \
        name *r = reinterpret_cast<name *>(at_);                                 \
        name *r0 = reinterpret_cast<name *>(at0_);                               \
        (void)r;                                                                 \
        (void)r0;                                                                \
        (void)w;
#define WXSM_GROUP_END(no, name) }
#define WXSM_WXSM(g, name, flags, clbk, ver, title) w->stat(w, &r->name, &r0->name);
#define WXSM_WXSR(g, name, mode, parent, flags, ver, title) w->stat(w, &r->name, &r0->name);
#define WXSM_WXSS(g, name, flags, title) w->stat(w, &r->name, &r0->name);
#define WXSM_WXSV(g, name, flags, count, prefix, clbk, ver, title) \
    if (w->element) x_Vector(w, &r->name, &r0->name);
#include "counters/wxsm_catalogue.tbl"

// x_Name_<NAME>: the row's name, null for a group whose rows have none.
#define WXSM_GROUP(no, name, layout, rows, flags, cnt, init, at, title, explain) \
    const GTextT *x_Name_##name(char *at_)                                       \
    {                                                                            \
        name *r = reinterpret_cast<name *>(at_);                                 \
        (void)r;
#define WXSM_WXSN(g, name, flags, size, title) return &r->name;
#define WXSM_GROUP_END(no, name) \
    return nullptr;              \
    }
#include "counters/wxsm_catalogue.tbl"

typedef void (*x_RowFn)(char *row, char *row0, wxsmWalkT *w);
typedef const GTextT *(*x_NameFn)(char *row);

// The group's row 0 in the root block: inline, the GenericStats block or
// the row array (absent until its owner has rows).
wxsmGrpHdrT *x_Row0(wxsmRootBlkT *root, uint32_t group)
{
    const wxsmGroupDefT *d = wxsmGroupDef(group);
    if (!d) return nullptr;
    if (d->layout == wxsmKindWXSG) return root->pGenericStats ? &root->pGenericStats->hdr : nullptr;
    if (d->layout == wxsmKindWXSH) return reinterpret_cast<wxsmGrpHdrT *>(reinterpret_cast<char *>(root) + d->rootOffset);
    return static_cast<wxsmGrpHdrT *>(root->pRowArray[d->slot]);
}

int32_t x_Referenced(const wxsmGrpHdrT *h)
{
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(h->Referenced)).load(std::memory_order_relaxed);
}

uint64_t x_NameLen(const GTextT *t)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(t->nBufferLen)).load(std::memory_order_relaxed);
}

// The group's own rows, then its context copies.  A copy is walked by the
// rows it holds and only when its rows have the catalogue's size.
void x_WalkCopies(wxsmGrpHdrT *row0, x_RowFn rowFn, x_NameFn nameFn, wxsmWalkT *w)
{
    if (!row0) return;
    const uint32_t flags = row0->Flags;
    if ((w->options & wxsmWalkSkipSimpleGroups) && (flags & WXSM_DEF_FLAG_SIMPLE)) return;
    const bool named = (w->options & wxsmWalkSkipNamelessRows) && (flags & WXSM_DEF_FLAG_NAMEDROWS);
    const uint32_t selem = row0->Selem;
    char *base0 = reinterpret_cast<char *>(row0);
    wxsmWalkBegin();
    for (wxsmGrpHdrT *copy = row0; copy; copy = wxsmCtxNext(copy)) {
        if (copy != row0) {
            if (row0->Nelem == 0) break;
            if ((w->options & wxsmWalkSkipUnreferenced) && x_Referenced(copy) == 0) continue;
            if (copy->Selem != selem) continue;
        }
        const uint32_t rows = copy->Nelem;
        char *base = reinterpret_cast<char *>(copy);
        for (uint32_t r = 0; r < rows; ++r) {
            char *row = base + static_cast<size_t>(r) * selem;
            if (named) {
                const GTextT *name = nameFn(row);
                if (!name || x_NameLen(name) == 0) continue;
            }
            w->ctxIndex = reinterpret_cast<wxsmGrpHdrT *>(row)->nCtxIndex;
            rowFn(row, base0, w);
        }
    }
    wxsmWalkEnd();
}

}  // namespace

void wxsmWalkGroup(wxsmRootBlkT *root, uint32_t group, wxsmWalkT *w)
{
    if (!root || !w || !w->stat) return;
    switch (group) {
#define WXSM_GROUP(no, name, layout, rows, flags, cnt, init, at, title, explain) \
    case no: x_WalkCopies(x_Row0(root, no), x_Row_##name, x_Name_##name, w); break;
#include "counters/wxsm_catalogue.tbl"
    default: break;
    }
}

void wxsmWalkCatalogue(wxsmRootBlkT *root, wxsmWalkT *w)
{
    if (!root || !w || !w->stat) return;
    // The table lists the groups in this order.
#define WXSM_GROUP(no, name, layout, rows, flags, cnt, init, at, title, explain) wxsmWalkGroup(root, no, w);
#include "counters/wxsm_catalogue.tbl"
}
