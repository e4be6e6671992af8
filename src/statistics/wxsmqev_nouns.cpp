// Monitoring-service publishing: the nouns and states of the catalogue's
// published groups, made at start-up for the catalogue's own rows and
// later for every context group a component makes; the row nouns of
// released context groups.
//
// Tree: root / group noun / row noun "<group>_Row_<n>" (type
// marlpost_<group>) with one state per published statistic; a vector or a
// message ring has a statistic noun under the row noun and one element
// noun "<group>_<statistic>_Row_<i>" per element, each with one state
// "<element noun>_Column_0".
#include "wxsmqev.h"

#include <cstring>
#include <mutex>

namespace {
// wxsmQevCreateRowNoun receives its name buffer as a bare pointer and formats with this size as
// the bound, so a caller's nameBuf must hold at least 256 bytes.
constexpr uint32_t kNameSize = 256;

// Context registrations run on their components' threads: the group noun
// that one of them makes for a group without one is made once.
std::mutex s_grpNounLock;

// The registration macros paste x_ and their KIND argument together, so each name here has to
// match the suffix of its functions. The kind also tells x_Register which type its untyped stat
// pointer has; a mismatch would cast to the wrong structure.
enum x_KindT { x_WXSM, x_WXSR, x_WXSB, x_WXSN, x_WXSV, x_WXSQ };

void x_SetState(void *&slot, void *state)
{
    // Sequentially consistent: see wxsmQevAwaitNotices.
    std::atomic_ref<void *>(slot).store(state, std::memory_order_seq_cst);
}

// Numbers rows through all copies of a group, so that rows of different copies get different noun
// names as long as nCtxRowIndex stays below Nelem. With 4 rows per copy, row 3 of copy 2 is 2 * 4
// + 3 = 11 and is named "<group>_Row_11".
uint32_t x_RowNo(const wxsmGrpHdrT *hdr) { return hdr->nCtxIndex * hdr->Nelem + hdr->nCtxRowIndex; }

int x_StateType(uint32_t kind, uint32_t flags)
{
    // Only the WXSR case looks at flags, which is why x_Elements can pass 0. It masks out the
    // whole mode field and compares it, rather than testing a bit, so only the timestamp mode
    // itself becomes text and the other derived modes stay 8-byte integers.
    switch (kind) {
    case x_WXSR: return (flags & WXSM_DEF_FLAG_DERIVEDMODE) == WXSM_DEF_FLAG_TIMESTAMP ? vuxStateTypeText : vuxStateTypeSb8;
    case x_WXSB:
    case x_WXSN:
    case x_WXSQ: return vuxStateTypeText;
    default: return vuxStateTypeSb8;
    }
}

// The element nouns of a vector or ring and their states.
void x_Elements(uint32_t kind, const char *grpName, const char *rowName, const char *statName, const char *desc,
                void *rowNoun, void *stat)
{
    // The statistic noun is made before the elements are counted, so a ring without messages still
    // appears in the tree, as a noun with no children.
    void *statNoun = wxsmQevNounDoCreate(rowNoun, statName, statName);
    int32_t count = 0;
    if (kind == x_WXSV) {
        VStatsT *v = static_cast<VStatsT *>(stat);
        // A vector without a cell array counts as empty, which keeps the loop below away from a
        // null pStats. The pointer is loaded with acquire before nCount is read, so a count
        // written before the pointer was released is seen along with it.
        count = std::atomic_ref<GStatsT *>(v->pStats).load(std::memory_order_acquire) ? v->nCount : 0;
    } else {
        wxsmCircQT *q = static_cast<wxsmCircQT *>(stat);
        count = q->pMsgRunTime ? static_cast<int32_t>(q->nCount) : 0;
    }
    char elem[kNameSize], state[kNameSize];
    for (int32_t i = 0; i < count; ++i) {
        // Element 2 of statistic S in group G is named "G_S_Row_2" and its state
        // "G_S_Row_2_Column_0". The index is the element's, not the row's: the same names come
        // back under every row, and only the parent nouns tell them apart.
        wxsmSnprintf(elem, sizeof elem, "%s_%s_Row_%d", grpName, statName, i);
        wxsmQevTrace("Creating QEV noun  %s/%s/%s\n", grpName, kind == x_WXSQ ? rowName : elem, statName);
        void *elemNoun = wxsmQevNounDoCreate(statNoun, elem, statName);
        wxsmSnprintf(state, sizeof state, "%s_Column_0", elem);
        void *st = wxsmQevStateDoCreate(elemNoun, state, desc, x_StateType(kind, 0));
        void *target;
        void **slot;
        vuxValueFn fn;
        // Each element has its own state slot, and the element, not the vector or ring, is
        // registered as the callback's argument. The cell and message arrays therefore must not
        // move while their states are registered, since the library keeps these addresses.
        if (kind == x_WXSV) {
            GStatsT *e = &static_cast<VStatsT *>(stat)->pStats[i];
            target = e;
            slot = &e->pQevState;
            fn = wxsmQevCallbackWXSV;
        } else {
            wxsmCircQMsgT *m = &static_cast<wxsmCircQT *>(stat)->pMsgRunTime[i];
            target = m;
            slot = &m->pQevState;
            fn = wxsmQevCallbackWXSQ;
        }
        wxsmQevTrace("Creating QEV state %s/%s/%s/%s/%s [%p:%p]\n", grpName, rowName, statName, elem, "Column_0",
                     target, st);
        x_SetState(*slot, st);
        (void)vuxRegisterCallback(static_cast<vuxStateT *>(st), fn, target, 0);
    }
}

// One statistic's registration, the family's common steps.  startUp: the
// catalogue's registration (detail trace, notices of the texts).
void x_Register(uint32_t kind, wxsmGrpHdrT *hdr, const char *grpName, uint32_t rowNo, const char *statName,
                char **rowName, char *nameBuf, const char *desc, void *stat, void **grpNoun, void **rowNoun,
                const char *traceDesc, int startUp)
{
    // The detail line belongs to the catalogue's registration. Context registrations pass a null
    // traceDesc and startUp 0, so they write none.
    if (startUp)
        wxsmQevTraceLine(wxsmQevTraceDetailBit, "QEV table %s metric %s:%s\n", grpName, statName,
                         traceDesc ? traceDesc : "");
    // Nouns are made on demand: the first published statistic of a row creates the row noun, and
    // the group noun if needed, and later ones find *rowNoun set and return at once. A row that
    // publishes nothing gets no noun.
    wxsmQevCreateGroupNoun(hdr, grpName, rowNo, rowName, nameBuf, grpNoun, rowNoun);
    // Vectors and rings end here because their states hang on the elements. The code below can
    // thus assume a statistic that has one slot of its own.
    if (kind == x_WXSV || kind == x_WXSQ) {
        x_Elements(kind, grpName, *rowName, statName, desc, *rowNoun, stat);
        return;
    }
    uint32_t flags = 0;
    void **slot;
    if (kind == x_WXSB || kind == x_WXSN) {
        GTextT *t = static_cast<GTextT *>(stat);
        flags = t->Flags;
        slot = &t->pQevState;
    } else {
        GStatsT *s = static_cast<GStatsT *>(stat);
        flags = s->Flags;
        slot = &s->pQevState;
    }
    const int type = x_StateType(kind, flags);
    // The row-name kind comes with a null desc from both of its registration functions, so its
    // description is the fixed text "RowName".
    void *st = wxsmQevStateDoCreate(*rowNoun, statName, kind == x_WXSN ? "RowName" : desc, type);
    if (kind == x_WXSR)
        wxsmQevTrace("Creating QEV state %s/%s/%s [%p:%p]\n", grpName, *rowName, statName, stat, st);
    else
        wxsmQevTrace("Creating QEV state %s/%s/%s\n", grpName, *rowName, statName);
    // The slot is filled before the notices below, because those are handed only the statistic and
    // not the new state.
    x_SetState(*slot, st);
    // The last branch can only mean WXSN, since vectors and rings have already returned. A new
    // single-slot kind needs its own branch here, or it would be pulled as a row name.
    vuxValueFn fn = kind == x_WXSM ? wxsmQevCallbackWXSM
                  : kind == x_WXSR ? wxsmQevCallbackWXSR
                  : kind == x_WXSB ? wxsmQevCallbackWXSB
                                   : wxsmQevCallbackWXSN;
    (void)vuxRegisterCallback(static_cast<vuxStateT *>(st), fn, stat, 1);
    // The service fetches what the owners set before publishing started.
    if (startUp && kind == x_WXSB) wxsmQevNotifyWXSB(static_cast<GTextT *>(stat));
    if (startUp && kind == x_WXSN) wxsmQevNotifyWXSN(static_cast<GTextT *>(stat));
}

// Both conditions are read again for every context statistic. Once shutdown or a failed publisher
// clears the switch, further registrations turn into no-ops, even in the middle of a row.
int x_CtxPublishing(void) { return (g_wxsmQevCtx.flags.load() & wxsmQevFlagOn) && wxsmQevSwitchOn(); }

void x_MarkPublished(wxsmGrpHdrT *row0)
{
    // An atomic OR leaves the other option bits in Operations intact when they change at the same
    // time. Relaxed order is enough for setting the bit itself; it must not be used to signal that
    // other data is ready.
    std::atomic_ref<uint32_t>(row0->Operations).fetch_or(WXSM_OPT_FLAG_PUBLISHED, std::memory_order_relaxed);
}

int x_GroupMarked(const wxsmGrpHdrT *row0)
{
    // The const_cast is there only because atomic_ref needs a non-const object; the word is
    // loaded, not written.
    return (std::atomic_ref<uint32_t>(const_cast<uint32_t &>(row0->Operations)).load(std::memory_order_relaxed) &
            WXSM_OPT_FLAG_PUBLISHED) != 0;
}
}  // namespace

uint32_t wxsmQevGroupRows(uint32_t group)
{
    // An unknown group yields 0 rows, just as a WXSG layout does, and wxsmQevCreateNouns then
    // makes no nouns for it. Any layout other than WXSG and WXSH is taken to have a cnt function,
    // which is called without a null test.
    const wxsmGroupDefT *d = wxsmGroupDef(group);
    if (!d || d->layout == wxsmKindWXSG) return 0;
    if (d->layout == wxsmKindWXSH) return d->inlineRows;
    return d->cnt(group);
}

void *wxsmQevStateDoCreate(void *noun, const char *name, const char *desc, int type)
{
    wxsmQevTrace("Creating state %s (%s)\n", name, desc ? desc : "");
    return vuxStateCreate(static_cast<vuxNounT *>(noun), name, desc, desc, 0, type, 0, 106);
}

void wxsmQevCreateGroupNoun(wxsmGrpHdrT *hdr, const char *grpName, uint32_t rowNo, char **rowName, char *nameBuf,
                            void **grpNoun, void **rowNoun)
{
    // A set row noun means the whole job is done for this row, including the group noun. Callers
    // must therefore start each row with *rowNoun null, or its statistics would land under the
    // previous row.
    if (*rowNoun) return;
    // The group noun lives on the catalogue group's first row header, also
    // when a context group makes it: shutdown destroys it from there, and
    // the group's refresh is bound to that header, which is never freed.
    wxsmGrpHdrT *cat = wxsmCatalogueGroup(hdr->eGrpType);
    int made = 0;
    if (!*grpNoun) {
        std::lock_guard<std::mutex> lk(s_grpNounLock);
        // The check is made under the lock. If two components register the first rows of a group
        // together, one creates the noun and stores it on the catalogue header; the other finds it
        // there, keeps made at 0 and so does not bind the refresh callback a second time.
        if (cat && cat->pQevGrpType) {
            *grpNoun = cat->pQevGrpType;
        } else {
            *grpNoun = wxsmQevNounDoCreate(g_wxsmQevCtx.pRootNoun, grpName, nullptr);
            if (cat) cat->pQevGrpType = *grpNoun;
            made = 1;
        }
    }
    wxsmQevCreateRowNoun(grpName, *grpNoun, rowNo, rowName, nameBuf, rowNoun);
    // The row's own header keeps the row noun; wxsmQevDeleteNoun finds it there when the row is
    // released.
    hdr->pQevCtxType = *rowNoun;
    if (made) {
        char type[kNameSize];
        // The refresh is bound by type name, so this string has to stay equal to the type that the
        // group's row nouns carry.
        wxsmSnprintf(type, sizeof type, "marlpost_%s", grpName);
        wxsmQevTrace("Creating QEV type  %s\n", grpName);
        (void)vuxRegisterNounCallback(type, wxsmQevNounCallback, cat ? cat : hdr);
    }
}

void wxsmQevCreateRowNoun(const char *grpName, void *grpNoun, uint32_t rowNo, char **rowName, char *nameBuf,
                          void **rowNoun)
{
    // A name the caller already has is kept. Otherwise *rowName is pointed into nameBuf, so the
    // buffer must outlive each later use of the name; the callers here declare both together, once
    // per row.
    if (!*rowName) {
        wxsmSnprintf(nameBuf, kNameSize, "%s_Row_%d", grpName, static_cast<int>(rowNo));
        *rowName = nameBuf;
    }
    wxsmQevTrace("Creating QEV noun  %s/%s\n", grpName, *rowName);
    *rowNoun = wxsmQevNounDoCreate(grpNoun, *rowName, grpName);
}

// The start-up family ignores rowIndex and takes the row number from the header through x_RowNo,
// so nCtxIndex, Nelem and nCtxRowIndex must be filled in before registration. WXSN is written out
// by hand because its signature has no desc.
#define WXSM_QEV_REGISTER(KIND, T)                                                                                  \
    void wxsmQevRegisterCallback##KIND(wxsmGrpHdrT *hdr, const char *grpName, uint32_t rowIndex,                   \
                                       const char *statName, char **rowName, char *nameBuf, const char *desc,      \
                                       T *stat, void **grpNoun, void **rowNoun, const char *traceDesc)             \
    {                                                                                                              \
        (void)rowIndex;                                                                                            \
        x_Register(x_##KIND, hdr, grpName, x_RowNo(hdr), statName, rowName, nameBuf, desc, stat, grpNoun, rowNoun, \
                   traceDesc, 1);                                                                                  \
    }
WXSM_QEV_REGISTER(WXSM, GStatsT)
WXSM_QEV_REGISTER(WXSR, GStatsT)
WXSM_QEV_REGISTER(WXSB, GTextT)
WXSM_QEV_REGISTER(WXSV, VStatsT)
WXSM_QEV_REGISTER(WXSQ, wxsmCircQT)
#undef WXSM_QEV_REGISTER

void wxsmQevRegisterCallbackWXSN(wxsmGrpHdrT *hdr, const char *grpName, uint32_t rowIndex, const char *statName,
                                 char **rowName, char *nameBuf, GTextT *stat, void **grpNoun, void **rowNoun,
                                 const char *traceDesc)
{
    (void)rowIndex;
    x_Register(x_WXSN, hdr, grpName, x_RowNo(hdr), statName, rowName, nameBuf, nullptr, stat, grpNoun, rowNoun,
               traceDesc, 1);
}

// The context family uses the row number its caller passes, not x_RowNo, and registers with
// startUp 0, so no text notices are sent. It has no WXSR member, as derived statistics go through
// the WXSM one.
#define WXSM_QEV_CTX(KIND, T)                                                                                        \
    void wxsmQevInitCtxGrp##KIND(wxsmGrpHdrT *hdr, const char *grpName, uint32_t rowNo, const char *statName,        \
                                 char **rowName, char *nameBuf, const char *desc, T *stat, void **grpNoun,           \
                                 void **rowNoun)                                                                     \
    {                                                                                                                \
        if (!x_CtxPublishing()) return;                                                                              \
        x_Register(x_##KIND, hdr, grpName, rowNo, statName, rowName, nameBuf, desc, stat, grpNoun, rowNoun, nullptr, \
                   0);                                                                                               \
    }
WXSM_QEV_CTX(WXSM, GStatsT)
WXSM_QEV_CTX(WXSB, GTextT)
WXSM_QEV_CTX(WXSV, VStatsT)
WXSM_QEV_CTX(WXSQ, wxsmCircQT)
#undef WXSM_QEV_CTX

void wxsmQevInitCtxGrpWXSN(wxsmGrpHdrT *hdr, const char *grpName, uint32_t rowNo, const char *statName,
                           char **rowName, char *nameBuf, GTextT *stat, void **grpNoun, void **rowNoun)
{
    if (!x_CtxPublishing()) return;
    x_Register(x_WXSN, hdr, grpName, rowNo, statName, rowName, nameBuf, nullptr, stat, grpNoun, rowNoun, nullptr, 0);
}

void wxsmQevRegisterCtxRow(wxsmGrpHdrT *cat, wxsmGrpHdrT *hdr, uint32_t rowNo, void **grpNoun)
{
    // cat is needed only for the group's published mark; nouns and states are attached to hdr.
    // *grpNoun goes in and out: a caller that keeps it between rows saves the locked lookup of the
    // group noun.
    if (!cat || !hdr || !x_CtxPublishing()) return;
    const wxsmGroupDefT *d = wxsmGroupDef(hdr->eGrpType);
    if (!d) return;
    const char *grpName = wxsmDescTable[d->nameDsc].ptr;
    char nameBuf[kNameSize];
    char *rowName = nullptr;
    void *rowNoun = nullptr;
    char *base = reinterpret_cast<char *>(hdr);
    for (uint32_t i = 0; i < d->entryCount; ++i) {
        const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
        const char *name = wxsmDescTable[e.nameDsc].ptr;
        const char *desc = wxsmDescTable[e.descDsc].ptr;
        void *at = base + e.offset;
        switch (e.kind) {
        case wxsmKindWXSN:
            // A row name has no published flag of its own to go by. It follows the mark on the
            // catalogue's first row, which start-up sets as soon as one statistic of the group is
            // published.
            if (x_GroupMarked(cat))
                wxsmQevInitCtxGrpWXSN(hdr, grpName, rowNo, name, &rowName, nameBuf, static_cast<GTextT *>(at), grpNoun,
                                      &rowNoun);
            break;
        case wxsmKindWXSB:
            if (static_cast<GTextT *>(at)->Flags & WXSM_DEF_FLAG_PUBLISHED)
                wxsmQevInitCtxGrpWXSB(hdr, grpName, rowNo, name, &rowName, nameBuf, desc, static_cast<GTextT *>(at),
                                      grpNoun, &rowNoun);
            break;
        // Because x_Register sees kind WXSM here, even a timestamp statistic gets an 8-byte
        // integer state and is pulled by wxsmQevCallbackWXSM, unlike its catalogue counterpart,
        // which is text.
        case wxsmKindWXSM:
        case wxsmKindWXSR:
            // A context group's derived statistic goes as a numeric one.
            if (static_cast<GStatsT *>(at)->Flags & WXSM_DEF_FLAG_PUBLISHED)
                wxsmQevInitCtxGrpWXSM(hdr, grpName, rowNo, name, &rowName, nameBuf, desc, static_cast<GStatsT *>(at),
                                      grpNoun, &rowNoun);
            break;
        case wxsmKindWXSV: {
            VStatsT *v = static_cast<VStatsT *>(at);
            GStatsT *cells = std::atomic_ref<GStatsT *>(v->pStats).load(std::memory_order_acquire);
            // The first cell's flag decides for the whole vector. The tests before it matter: they
            // keep cells[0] from being read when there is no array or it is empty.
            if (cells && v->nCount > 0 && (cells[0].Flags & WXSM_DEF_FLAG_PUBLISHED))
                wxsmQevInitCtxGrpWXSV(hdr, grpName, rowNo, name, &rowName, nameBuf, desc, v, grpNoun, &rowNoun);
            break;
        }
        case wxsmKindWXSQ:
            if (static_cast<wxsmCircQT *>(at)->Flags & WXSM_DEF_FLAG_PUBLISHED)
                wxsmQevInitCtxGrpWXSQ(hdr, grpName, rowNo, name, &rowName, nameBuf, desc,
                                      static_cast<wxsmCircQT *>(at), grpNoun, &rowNoun);
            break;
        default: break;
        }
    }
}

void wxsmQevCreateNouns(void)
{
    // Group number 0 is left out; the catalogue walk starts at 1.
    for (uint32_t g = 1; g < wxsmGroupCount; ++g) {
        wxsmGrpHdrT *row0 = wxsmCatalogueGroup(g);
        const wxsmGroupDefT *d = wxsmGroupDef(g);
        if (!row0 || !d) continue;
        const char *grpName = wxsmDescTable[d->nameDsc].ptr;
        // Shared by all rows of the group and null until the first published statistic makes the
        // noun, so later rows reuse it without taking the lock.
        void *grpNoun = nullptr;
        const uint32_t rows = wxsmQevGroupRows(g);
        for (uint32_t r = 0; r < rows; ++r) {
            // Rows lie rowSize bytes apart behind the first one: with a rowSize of 512, row 3
            // starts at byte 1536. Widening r first keeps the product from wrapping at 32 bits.
            wxsmGrpHdrT *hdr = reinterpret_cast<wxsmGrpHdrT *>(reinterpret_cast<char *>(row0) +
                                                               static_cast<size_t>(r) * d->rowSize);
            // The name, its buffer and the row noun start afresh for each row; a noun carried over
            // would put this row's states under the previous one.
            char nameBuf[kNameSize];
            char *rowName = nullptr;
            void *rowNoun = nullptr;
            char *base = reinterpret_cast<char *>(hdr);
            for (uint32_t i = 0; i < d->entryCount; ++i) {
                const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
                const char *name = wxsmDescTable[e.nameDsc].ptr;
                const char *desc = wxsmDescTable[e.descDsc].ptr;
                void *at = base + e.offset;
                switch (e.kind) {
                case wxsmKindWXSN: {
                    GTextT *t = static_cast<GTextT *>(at);
                    // The slot is cleared before the published test, so a statistic that is not
                    // published now keeps no state from an earlier start.
                    x_SetState(t->pQevState, nullptr);
                    // The mark is read at this point of the walk, so entry order counts: it may
                    // have been set by a published statistic earlier in this row or in a previous
                    // row.
                    if (x_GroupMarked(row0))
                        wxsmQevRegisterCallbackWXSN(hdr, grpName, r, name, &rowName, nameBuf, t, &grpNoun, &rowNoun,
                                                    desc);
                    break;
                }
                case wxsmKindWXSB: {
                    GTextT *t = static_cast<GTextT *>(at);
                    x_SetState(t->pQevState, nullptr);
                    if (!(t->Flags & WXSM_DEF_FLAG_PUBLISHED)) break;
                    // The mark goes on the first row whichever row is being walked, because
                    // x_GroupMarked is asked about that row, both here and later for context
                    // groups.
                    x_MarkPublished(row0);
                    wxsmQevRegisterCallbackWXSB(hdr, grpName, r, name, &rowName, nameBuf, desc, t, &grpNoun, &rowNoun,
                                                desc);
                    break;
                }
                case wxsmKindWXSM:
                case wxsmKindWXSR: {
                    GStatsT *s = static_cast<GStatsT *>(at);
                    x_SetState(s->pQevState, nullptr);
                    if (!(s->Flags & WXSM_DEF_FLAG_PUBLISHED)) break;
                    x_MarkPublished(row0);
                    // Catalogue rows keep the two kinds apart, so a derived statistic gets its own
                    // callback and, in timestamp mode, a text state.
                    if (e.kind == wxsmKindWXSM)
                        wxsmQevRegisterCallbackWXSM(hdr, grpName, r, name, &rowName, nameBuf, desc, s, &grpNoun,
                                                    &rowNoun, desc);
                    else
                        wxsmQevRegisterCallbackWXSR(hdr, grpName, r, name, &rowName, nameBuf, desc, s, &grpNoun,
                                                    &rowNoun, desc);
                    break;
                }
                case wxsmKindWXSV: {
                    VStatsT *v = static_cast<VStatsT *>(at);
                    GStatsT *cells = std::atomic_ref<GStatsT *>(v->pStats).load(std::memory_order_acquire);
                    if (!cells || v->nCount <= 0 || !(cells[0].Flags & WXSM_DEF_FLAG_PUBLISHED)) break;
                    x_MarkPublished(row0);
                    wxsmQevRegisterCallbackWXSV(hdr, grpName, r, name, &rowName, nameBuf, desc, v, &grpNoun, &rowNoun,
                                                desc);
                    break;
                }
                case wxsmKindWXSQ: {
                    wxsmCircQT *q = static_cast<wxsmCircQT *>(at);
                    if (!(q->Flags & WXSM_DEF_FLAG_PUBLISHED)) break;
                    x_MarkPublished(row0);
                    wxsmQevRegisterCallbackWXSQ(hdr, grpName, r, name, &rowName, nameBuf, desc, q, &grpNoun, &rowNoun,
                                                desc);
                    break;
                }
                default: break;
                }
            }
        }
        if (grpNoun)
            wxsmQevTrace("Loading Group %.*s QEV noun group type %p\n", static_cast<int>(strlen(grpName)), grpName,
                         grpNoun);
        // This is written even when nothing was published. The null then tells
        // wxsmQevCreateGroupNoun to make the group noun when a context row of this group first
        // needs one.
        row0->pQevGrpType = grpNoun;
    }
}

namespace {
// Clears the slots of a single row whether or not they were published, and destroys nothing in the
// library. The slot chosen per kind must mirror x_Register and x_Elements: a kind missing here
// would keep a pointer to a state that goes with its noun.
void x_ForgetStates(wxsmGrpHdrT *hdr)
{
    const wxsmGroupDefT *d = wxsmGroupDef(hdr->eGrpType);
    if (!d) return;
    char *base = reinterpret_cast<char *>(hdr);
    for (uint32_t i = 0; i < d->entryCount; ++i) {
        const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
        void *at = base + e.offset;
        switch (e.kind) {
        case wxsmKindWXSN:
        case wxsmKindWXSB: x_SetState(static_cast<GTextT *>(at)->pQevState, nullptr); break;
        case wxsmKindWXSM:
        case wxsmKindWXSR: x_SetState(static_cast<GStatsT *>(at)->pQevState, nullptr); break;
        case wxsmKindWXSV: {
            VStatsT *v = static_cast<VStatsT *>(at);
            GStatsT *cells = std::atomic_ref<GStatsT *>(v->pStats).load(std::memory_order_acquire);
            // The null test sits in the loop condition, so a vector whose cells were never
            // allocated is passed over whatever its nCount says.
            for (int32_t k = 0; cells && k < v->nCount; ++k) x_SetState(cells[k].pQevState, nullptr);
            break;
        }
        case wxsmKindWXSQ: {
            wxsmCircQT *q = static_cast<wxsmCircQT *>(at);
            for (uint32_t k = 0; q->pMsgRunTime && k < q->nCount; ++k) x_SetState(q->pMsgRunTime[k].pQevState, nullptr);
            break;
        }
        default: break;
        }
    }
}
}  // namespace

void wxsmQevForgetGroupStates(uint32_t group)
{
    // Both lookups come before the walk begins, so the early return cannot leave wxsmWalkBegin
    // without its matching end.
    const wxsmGroupDefT *d = wxsmGroupDef(group);
    wxsmGrpHdrT *cat = wxsmCatalogueGroup(group);
    if (!d || !cat) return;
    // Copies released meanwhile are freed only after the walk.
    wxsmWalkBegin();
    // The walk starts at the catalogue block and follows wxsmCtxNext through the copies, taking
    // the row count from each block's own Nelem. A catalogue of 4 rows with two copies of 4 makes
    // 12 calls of x_ForgetStates.
    for (wxsmGrpHdrT *block = cat; block; block = wxsmCtxNext(block))
        for (uint32_t r = 0; r < block->Nelem; ++r)
            x_ForgetStates(reinterpret_cast<wxsmGrpHdrT *>(reinterpret_cast<char *>(block) +
                                                           static_cast<size_t>(r) * d->rowSize));
    wxsmWalkEnd();
}

void wxsmQevDeleteNoun(wxsmGrpHdrT *hdr)
{
    // A row that never got a noun, because it published nothing or publishing was off, has nothing
    // to undo.
    if (!hdr || !hdr->pQevCtxType) return;
    // The states go with the noun: first the row's statistics lose them,
    // so that a late change cannot hand the library one of them, then the
    // notices already holding one are waited for, then the noun goes.
    x_ForgetStates(hdr);
    wxsmQevAwaitNotices();
    // The destroy waits for the library's call lock, which a pull holds
    // while it waits for a fold of the MainService thread: that wait lets
    // go first.
    wxsmTcellCutWaitsBegin();
    (void)vuxNounDestroy(static_cast<vuxNounT *>(hdr->pQevCtxType));
    // Must follow wxsmTcellCutWaitsBegin on every path, so no return may be added between the two
    // calls.
    wxsmTcellCutWaitsEnd();
    // Clearing the pointer makes a second call for the same row return at the top instead of
    // destroying the noun twice.
    hdr->pQevCtxType = nullptr;
}

