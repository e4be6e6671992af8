// The statistics catalogue: its descriptor table and group and entry
// records (all from wxsm_catalogue.tbl), the per-kind builders, the build
// of the root block at start-up, the owners' initialisers and the lookups
// by group number.
#include "wxsm.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <mutex>

#include "backend/wxbe.h"
#include "config/xmlcfg.h"
#include "fiber/async.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "pipeline/wxbr.h"
#include "threading/wxtd.h"
#include "wxsm_repo.h"

// Set as soon as the root block is allocated, while wxsmRootBlk_p is stored only when every group
// is complete; code that runs during the build, such as x_Clock, therefore reads this one first.
// wxsmCleanUp leaves it set, and a set value makes wxsmInitWithConfig return before building.
wxsmRootBlkT *wxsmRootBlk_x = nullptr;
// The same block as the root, except in log mode 2, where wxsmInitWithConfig gives it a zeroed
// block of its own of the same size.
wxsmRootBlkT *wxsmReadBlk_p = nullptr;
// The hooks start out null and the helpers below test each pointer before the call. The row
// counts, owners' rows and ring sizes are asked for during the build, so a hook that is to affect
// them must be set before wxsmInitWithConfig.
wxsmReqFilterGroupsHookT wxsmReqFilterGroupsHook = {nullptr, nullptr, nullptr, nullptr, 0};
wxsmHitRoadGroupHookT wxsmHitRoadGroupHook = {nullptr, nullptr};
wxsmCacheGroupsHookT wxsmCacheGroupsHook = {};

namespace {

// The flag words of the table, named as it names them.
namespace tbl {
[[maybe_unused]] constexpr uint32_t AGGREGATE = WXSM_DEF_FLAG_AGGREGATE, TIMED = WXSM_DEF_FLAG_TIMED, RECENT = WXSM_DEF_FLAG_RECENT,
                   RPS = WXSM_DEF_FLAG_RPS, DATETIME = WXSM_DEF_FLAG_DATETIME, SPARE = WXSM_DEF_FLAG_SPARE,
                   HIDDEN = WXSM_DEF_FLAG_HIDDEN, SIMPLE = WXSM_DEF_FLAG_SIMPLE, NOFIRST = WXSM_DEF_FLAG_NOFIRST,
                   NOLAST = WXSM_DEF_FLAG_NOLAST, MSGBYREF = WXSM_DEF_FLAG_MSGBYREF, IFACTIVE = WXSM_DEF_FLAG_IFACTIVE,
                   HIWATER = WXSM_DEF_FLAG_HIWATER, LOWATER = WXSM_DEF_FLAG_LOWATER, SUMMATE = WXSM_DEF_FLAG_SUMMATE,
                   TIMESTAMP = WXSM_DEF_FLAG_TIMESTAMP, NORESET = WXSM_DEF_FLAG_NORESET,
                   ALIGNLEFT = WXSM_DEF_FLAG_ALIGNLEFT, PUBLISHED = WXSM_DEF_FLAG_PUBLISHED,
                   NAMEDROWS = WXSM_DEF_FLAG_NAMEDROWS, VERTICAL = WXSM_DEF_FLAG_VERTICAL,
                   NOROOTDSP = WXSM_DEF_FLAG_NOROOTDSP, PERSIST = WXSM_DEF_FLAG_PERSIST,
                   GENERIC = WXSM_DEF_FLAG_GENERIC, INTERNAL = WXSM_DEF_FLAG_INTERNAL;
// V11 is also the version given to the kinds whose table lines carry none, the WXSN and WXSS
// entries.
[[maybe_unused]] constexpr uint32_t V11 = 0xb000000, V10 = 0xa002000;
}  // namespace tbl

// The accepted tuning parameters, sorted by the configuration: one row
// each, its name and its value (held by reference: the values live as
// long as the process).
void x_TweakRows(uint32_t g)
{
    (void)g;
    tweakStatsXInit();
    // This goes through the published root, so it finds rows only after wxsmInitWithConfig has
    // stored wxsmRootBlk_p; before that it returns without naming anything.
    tweakStatsX *rows = wxsmRow_tweakStatsX(wxsmRootBlk_p.load(std::memory_order_acquire));
    if (!rows) return;
    // Both limits are needed: Nelem is the number of rows built, tweakStatsXRowCount the number of
    // parameters. With 3 rows and 2 parameters the third row keeps its initial texts; with no
    // parameters the loop touches nothing.
    for (uint32_t r = 0; r < rows->hdr.Nelem && r < tweakStatsXRowCount; ++r) {
        const XMLCfg_TweakStatsRowT &t = tweakStatsXRows[r];
        wxsmChgCtxGrpWXSN(&rows[r].Name, t.name, static_cast<uint32_t>(strlen(t.name)));
        wxsmChgCtxGrpWXSB(&rows[r].Value, t.value, static_cast<uint32_t>(strlen(t.value)));
    }
}

// The cache store's groups, through the hook it sets (wxsm.h): without it
// a group has one row of the build's own and no initialiser.
#define x_CacheCnt(owner, g) (wxsmCacheGroupsHook.owner.cnt ? wxsmCacheGroupsHook.owner.cnt(g) : 1)
// Expands to an unbraced if without its semicolon, which the init step of WXSM_GROUP below
// supplies. An else written after a use would bind to this if.
#define x_CacheInit(owner, g) \
    if (wxsmCacheGroupsHook.owner.init) wxsmCacheGroupsHook.owner.init(g)
// The owner's rows may be null, and the build then allocates the rows itself.
#define x_CacheRows(owner) wxsmCacheGroupsHook.owner.rows

// The cache rules' recent URIs: the cache shows a message as its text.
constexpr uint32_t kCacheRuleDefaultRingSize = 25;
// Asks the hook on each call and keeps no answer. The default of 25 stands in only for an unset
// hook: a hook that answers 0 yields 0.
uint32_t x_CacheRuleRingSize(void)
{
    return wxsmCacheGroupsHook.ruleRingSize ? wxsmCacheGroupsHook.ruleRingSize() : kCacheRuleDefaultRingSize;
}
// Fits the hook's shorter signature to the ring callback's: only the output buffer, its size, the
// length and the text are passed on, with the length ahead of the text. Without a hook it writes
// nothing to the buffer and returns 0.
int x_CacheRuleMessageDsp(uint32_t grp, char *out, uint32_t size, uint32_t row, uint32_t slot, uint32_t msgNo,
                          uint32_t len, const char *text, int64_t when)
{
    (void)grp;
    (void)row;
    (void)slot;
    (void)msgNo;
    (void)when;
    const auto dsp = wxsmCacheGroupsHook.ruleMessageDsp;
    return dsp ? static_cast<int>(dsp(out, size, len, text)) : 0;
}

// The front end's groups, through the hooks it sets (wxsm.h).
constexpr uint32_t kRfDefaultRingSize = 25;
uint32_t x_RfRingSize(void)
{
    return wxsmReqFilterGroupsHook.ringSize ? wxsmReqFilterGroupsHook.ringSize() : kRfDefaultRingSize;
}
// Passes its arguments on unchanged, so that the entry table can hold a fixed function while the
// hook is set at run time. Without a hook nothing is written and 0 is returned.
int x_RfRingMessageDsp(uint32_t grp, char *out, uint32_t size, uint32_t row, uint32_t slot, uint32_t msgNo,
                       uint32_t len, const char *text, int64_t when)
{
    wxsmRingClbk dsp = wxsmReqFilterGroupsHook.ringMessageDsp;
    return dsp ? dsp(grp, out, size, row, slot, msgNo, len, text, when) : 0;
}
uint32_t x_HitRoadCnt(uint32_t g) { return wxsmHitRoadGroupHook.cnt ? wxsmHitRoadGroupHook.cnt(g) : 1; }
void x_HitRoadInit(uint32_t g)
{
    if (wxsmHitRoadGroupHook.init) wxsmHitRoadGroupHook.init(g);
}

// Row counts, initialisers and per-row counts, one function each.
#define WXSM_NOINIT (void)0
// The cnt and init columns are pasted in as code and may use the parameter g, hence its fixed
// name; the cast to void covers columns that do not use it. Each include of the table works with
// the macros defined just ahead of it, so a set of macros must stay directly above its include.
#define WXSM_GROUP(no, name, layout, rows, flags, cnt, init, at, title, explain) \
    uint32_t x_Cnt_##name(uint32_t g)                                             \
    {                                                                             \
        (void)g;                                                                  \
        return static_cast<uint32_t>(cnt);                                        \
    }                                                                             \
    void x_Init_##name(uint32_t g)                                                \
    {                                                                             \
        (void)g;                                                                  \
        init;                                                                     \
    }
// The count becomes a function so that the constant entry table can hold a pointer to it, while
// the expression itself is evaluated as each row is built, when the configuration and hooks can
// decide it.
#define WXSM_WXSV(g, name, flags, count, prefix, clbk, ver, title) \
    int32_t x_Count_##g##_##name(void) { return static_cast<int32_t>(count); }
#define WXSM_WXSQ(g, name, flags, count, size, clbk, ver, title) \
    int32_t x_Count_##g##_##name(void) { return static_cast<int32_t>(count); }
#include "counters/wxsm_catalogue.tbl"

// Where the build puts a row-array group's rows: the owner's record, or
// null for rows of the build's own.
#define WXSM_OWNED nullptr
// Also null, but never looked at: the build calls at only for WXSD groups, and rows inside the
// root block are found by their offset.
#define WXSM_INROOT nullptr
#define WXSM_GROUP(no, name, layout, rows, flags, cnt, init, at, title, explain) \
    void *x_At_##name(void) { return static_cast<void *>(at); }
#include "counters/wxsm_catalogue.tbl"

// The layout name is pasted onto these macros to choose how a group's rows are found. WXSD rows
// hang from a slot of pRowArray, WXSH rows lie at an offset within the root block, and WXSG has
// neither because its entries go into the GenericStats record. The zeros are fillers that the
// build does not read for that layout.
#define WXSM_GSLOT_WXSG(name) 0
#define WXSM_GSLOT_WXSH(name) 0
#define WXSM_GSLOT_WXSD(name) wxsmSlot_##name
#define WXSM_GOFF_WXSG(name) 0
#define WXSM_GOFF_WXSH(name) static_cast<uint32_t>(offsetof(wxsmRootBlkT, in_##name))
#define WXSM_GOFF_WXSD(name) 0

// The group records in catalogue order, with where each lets its owner
// keep the rows.
struct x_GroupRecT {
    // The part handed to callers by wxsmGroupDef; at stays private to the build.
    wxsmGroupDefT def;
    void *(*at)(void);
};
// The two zeros after the name are the first entry and the entry count, which x_Index fills in
// later.
#define WXSM_GROUP(no, name, layout, rows, flags, cnt, init, at, title, explain)                                   \
    {{no, wxsmKind##layout, rows, (flags), static_cast<uint32_t>(sizeof(struct name)), WXSM_NAME_##name, 0, 0,             \
      WXSM_GSLOT_##layout(name), WXSM_GOFF_##layout(name), x_Cnt_##name, x_Init_##name},                            \
     x_At_##name},
using namespace tbl;
// Not const, because x_Index writes into the records. The position here is catalogue order and not
// the group number, so a lookup by number has to go through x_GroupOfNumber.
x_GroupRecT x_Groups[] = {
#include "counters/wxsm_catalogue.tbl"
};
// x_Index and the build walk wxsmGroupCount records and would run past a shorter array. The check
// covers the number of records only, not that each group number occurs once.
static_assert(sizeof x_Groups / sizeof x_Groups[0] == wxsmGroupCount, "64 groups");

// A row has no gaps: its size is the header's and its entries' sizes.
#define WXSM_GROUP(no, name, layout, rows, flags, cnt, init, at, title, explain) \
    static_assert(sizeof(struct name) == sizeof(wxsmGrpHdrT) + 0
// Closes the assertion that WXSM_GROUP opened; the entry macros between them each append their
// size. A row with one WXSM and one WXSB entry thus checks sizeof(row) == sizeof(wxsmGrpHdrT) + 0
// + sizeof(WXSM_KIND_WXSM) + sizeof(WXSM_KIND_WXSB), and padding between members fails the
// compile.
#define WXSM_GROUP_END(no, name) , "row " #name " is the header and its entries");
#define WXSM_WXSN(g, name, flags, size, title) +sizeof(WXSM_KIND_WXSN)
#define WXSM_WXSB(g, name, flags, size, clbk, ver, title) +sizeof(WXSM_KIND_WXSB)
#define WXSM_WXSM(g, name, flags, clbk, ver, title) +sizeof(WXSM_KIND_WXSM)
#define WXSM_WXSR(g, name, mode, parent, flags, ver, title) +sizeof(WXSM_KIND_WXSR)
#define WXSM_WXSV(g, name, flags, count, prefix, clbk, ver, title) +sizeof(WXSM_KIND_WXSV)
#define WXSM_WXSQ(g, name, flags, count, size, clbk, ver, title) +sizeof(WXSM_KIND_WXSQ)
#define WXSM_WXSS(g, name, flags, title) +sizeof(WXSM_KIND_WXSS)
// A plain pointer in the row. It counts towards the size, but the entry table below defines
// nothing for this kind, so the row builder does not set it up.
#define WXSM_WXSC(g, name) +sizeof(void *)
#include "counters/wxsm_catalogue.tbl"

// Row sizes that the binary statistics file records.
static_assert(sizeof(GenericStats) == 344 && sizeof(SessBindStatsX) == 616 && sizeof(ConnStatsX) == 704 &&
                  sizeof(FiberStatsY) == 1224 && sizeof(timedAggHostStatsX) == 432 &&
                  sizeof(timedPerHostStatsX) == 808 && sizeof(nontimedAggHostStatsX) == 344 &&
                  sizeof(nontimedPerHostStatsX) == 1192 && sizeof(timedAggSiteStatsX) == 2984 &&
                  sizeof(timedPerSiteStatsX) == 3080 && sizeof(nontimedAggSiteStatsX) == 1488 &&
                  sizeof(nontimedPerSiteStatsX) == 1584 && sizeof(MarlpostdStatsX) == 1320 &&
                  sizeof(tweakStatsX) == 360 && sizeof(wxbeStatsX) == 432 && sizeof(wxbeHttpStatusX) == 440 &&
                  sizeof(compStatsX) == 1056 && sizeof(wxbrStatsX) == 4928 && sizeof(wxcadocStatsX) == 968 &&
                  sizeof(WxcaPSStatsX) == 1312 && sizeof(wxcaPopReqX) == 1464 && sizeof(WxcastatsRX) == 712 &&
                  sizeof(WxcastatsX) == 1240 && sizeof(wxlgIOLoggerStatsX) == 360 && sizeof(wxlgLoggingX) == 528 &&
                  sizeof(WxnetStatsY) == 1064 && sizeof(wxplStatsX) == 1408 && sizeof(WxrfstatsRX) == 536 &&
                  sizeof(WxrfstatsX) == 1504 && sizeof(WxrfstatsSip) == 1680 && sizeof(WxrfstatsFormat) == 1680 &&
                  sizeof(WxrfstatsGSip) == 1504 && sizeof(WxrfstatsGFormat) == 1504 &&
                  sizeof(WxrfstatsLGMethod) == 1328 && sizeof(WxrfstatsLGUrl) == 1328,
              "row sizes of the binary statistics file");

// The time stamped on new statistics as their last reset. It prefers the root block's tNow, which
// the build sets before the first group, so that statistics built together carry one time; a null
// block or a tNow of 0 falls back to the system time.
int64_t x_Clock(void)
{
    wxsmRootBlkT *b = wxsmRootBlk_x ? wxsmRootBlk_x : wxsmRootBlk_p.load(std::memory_order_acquire);
    const int64_t now = b ? std::atomic_ref<int64_t>(b->tNow).load(std::memory_order_relaxed) : 0;
    return now ? now : static_cast<int64_t>(time(nullptr));
}

// Creates the statistics context on first use and returns the same one afterwards. wxsmFreeMemory
// sets the pointer back to null, so a call after that would create a new context.
wxmmCtx *x_Ctx(void)
{
    if (!pWxsmMemCtx) pWxsmMemCtx = wxmmCreateCtxF(wxmmUsageStatsMgr, WXMM_COMMENT);
    return pWxsmMemCtx;
}

void *x_Zeroed(size_t bytes) { return wxsmMemZeroed(bytes); }

// Gives an empty text with a valid pointer for a null descriptor or one without text, so the
// header's names never hold a null pointer.
wxsmTxT x_Tx(const wxsmTxT *t) { return t && t->ptr ? *t : wxsmTxT{0, ""}; }

// The header takes IFACTIVE when one of its statistics has it.
void x_MarkIfActive(wxsmGrpHdrT *hdr, uint32_t flags)
{
    // Only ever adds the mark. The header builder assigns Operations afresh, so a header must be
    // initialised before its entries or the mark would be lost.
    if (hdr && (flags & WXSM_DEF_FLAG_IFACTIVE)) hdr->Operations |= WXSM_OPT_FLAG_IFACTIVE;
}

// Copies an earlier text into a fresh buffer of the capacity, cut to it.
char *x_TextBuffer(GTextT *t, const char *fallback, size_t fallbackLen)
{
    // The capacity does not count the terminator, hence the extra byte.
    char *buf = static_cast<char *>(x_Zeroed(static_cast<size_t>(t->nBufferSize) + 1));
    // A text already set by the row's owner wins; the fallback is used only when the buffer is
    // null or its length is 0.
    const char *src = t->Buffer && t->nBufferLen ? t->Buffer : fallback;
    size_t n = t->Buffer && t->nBufferLen ? t->nBufferLen : fallbackLen;
    // With a capacity of 8, "Origin server" (13 bytes) is cut to "Origin s", the terminator goes
    // to buf[8] and nBufferLen becomes 8.
    if (n > t->nBufferSize) n = t->nBufferSize;
    if (src && n) memcpy(buf, src, n);
    buf[n] = '\0';
    // Replaced only after the copy, because src may point at the old buffer. The old buffer is not
    // freed here and stays with whoever supplied it.
    t->Buffer = buf;
    t->nBufferLen = n;
    return buf;
}

// By group number and filled by the build; WXSG groups and groups not yet built read as 0.
int32_t x_TableIndex[wxsmGroupCount];
uint32_t x_GroupOfNumber[wxsmGroupCount];  // index into x_Groups
uint32_t x_Indexed = 0;

// Matches groups to entries in a single pass. This works only because x_Groups and wxsmEntryDefs
// are both expanded from the same table, so the entries of a group are contiguous and the groups
// follow in the same order. Groups with 3, 0 and 2 entries get firstEntry 0, 3, 3 and entryCount
// 3, 0, 2. An entry out of order would stop the advance and leave later groups with no entries.
void x_Index(void)
{
    if (x_Indexed) return;
    uint32_t e = 0;
    for (uint32_t i = 0; i < wxsmGroupCount; ++i) {
        wxsmGroupDefT &d = x_Groups[i].def;
        // The number is used as an index unchecked, so each number in the table must be below
        // wxsmGroupCount.
        x_GroupOfNumber[d.number] = i;
        d.firstEntry = e;
        uint32_t n = 0;
        while (e + n < wxsmEntryCount && wxsmEntryDefs[e + n].group == d.number) ++n;
        d.entryCount = n;
        e += n;
    }
    x_Indexed = 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables

const wxsmTxT wxsmDescTable[wxsmDescCount] = {
#define WXSM_TX(s) {sizeof(s) - 1, s}
#define WXSM_DSC_G(name, title, explain) WXSM_TX(#name), WXSM_TX(title), WXSM_TX(explain),
#define WXSM_DSCG_WXSG(name, title, explain)
#define WXSM_DSCG_WXSH(name, title, explain) WXSM_DSC_G(name, title, explain)
#define WXSM_DSCG_WXSD(name, title, explain) WXSM_DSC_G(name, title, explain)
    WXSM_DSC_G(GenericStats, "GenericStats", "Unclassified Statistics Information")
#define WXSM_GROUP(no, name, layout, rows, flags, cnt, init, at, title, explain) WXSM_DSCG_##layout(name, title, explain)
#define WXSM_WXSN(g, name, flags, size, title) WXSM_TX(#name), WXSM_TX(title),
#define WXSM_WXSB(g, name, flags, size, clbk, ver, title) WXSM_TX(#name), WXSM_TX(title),
#define WXSM_WXSM(g, name, flags, clbk, ver, title) WXSM_TX(#name), WXSM_TX(title),
#define WXSM_WXSR(g, name, mode, parent, flags, ver, title) WXSM_TX(#name), WXSM_TX(title),
#define WXSM_WXSV(g, name, flags, count, prefix, clbk, ver, title) WXSM_TX(#name), WXSM_TX(title),
#define WXSM_WXSQ(g, name, flags, count, size, clbk, ver, title) WXSM_TX(#name), WXSM_TX(title),
#define WXSM_WXSS(g, name, flags, title) WXSM_TX(#name), WXSM_TX(title),
#include "counters/wxsm_catalogue.tbl"
};

// Stores offsets rather than addresses, so one record serves every row of its group: the row
// builder adds the offset, and for WXSR the parent's offset, to the row's start.
#define WXSM_E(g, name, kind, flags, parentOff, size, ver, count, prefix, aclbk, tclbk, rclbk)                    \
    {wxsmGrp_##g, wxsmKind##kind, static_cast<uint32_t>(offsetof(struct g, name)), (flags), WXSM_NAME_##g##_##name,       \
     WXSM_DESC_##g##_##name, wxsmMbr_##g##_##name, parentOff, size, ver, count, prefix, aclbk, tclbk, rclbk},
// Must stay in the order of x_Groups, since x_Index finds a group's entries by walking both side
// by side.
const wxsmEntryDefT wxsmEntryDefs[wxsmEntryCount] = {
#define WXSM_WXSN(g, name, flags, size, title) WXSM_E(g, name, WXSN, flags, 0, size, V11, nullptr, nullptr, nullptr, nullptr, nullptr)
#define WXSM_WXSB(g, name, flags, size, clbk, ver, title) \
    WXSM_E(g, name, WXSB, flags, 0, size, ver, nullptr, nullptr, nullptr, clbk, nullptr)
#define WXSM_WXSM(g, name, flags, clbk, ver, title) \
    WXSM_E(g, name, WXSM, flags, 0, 0, ver, nullptr, nullptr, clbk, nullptr, nullptr)
#define WXSM_WXSR(g, name, mode, parent, flags, ver, title)                                                        \
    WXSM_E(g, name, WXSR, (flags) | (mode), static_cast<uint32_t>(offsetof(struct g, parent)), 0, ver, nullptr, nullptr, \
           nullptr, nullptr, nullptr)
#define WXSM_WXSV(g, name, flags, count, prefix, clbk, ver, title) \
    WXSM_E(g, name, WXSV, flags, 0, 0, ver, x_Count_##g##_##name, prefix, clbk, nullptr, nullptr)
#define WXSM_WXSQ(g, name, flags, count, size, clbk, ver, title) \
    WXSM_E(g, name, WXSQ, flags, 0, size, ver, x_Count_##g##_##name, nullptr, nullptr, nullptr, clbk)
#define WXSM_WXSS(g, name, flags, title) \
    WXSM_E(g, name, WXSS, flags, 0, 0, V11, nullptr, nullptr, nullptr, nullptr, nullptr)
#include "counters/wxsm_catalogue.tbl"
};

// Looks up by group number, not by table position, and returns null for a number out of range; the
// accessors below turn that null into a default. It builds the index if needed, so it also works
// before the catalogue is built.
const wxsmGroupDefT *wxsmGroupDef(uint32_t group)
{
    if (group >= wxsmGroupCount) return nullptr;
    x_Index();
    return &x_Groups[x_GroupOfNumber[group]].def;
}

uint32_t wxsmNumGroups(void) { return wxsmGroupCount; }

wxsmTxT wxsmGetGroupName(uint32_t group)
{
    const wxsmGroupDefT *d = wxsmGroupDef(group);
    return d ? wxsmDescTable[d->nameDsc] : wxsmTxT{0, ""};
}
wxsmTxT wxsmGetGroupDescrip(uint32_t group)
{
    const wxsmGroupDefT *d = wxsmGroupDef(group);
    // WXSM_DSC_G writes name, title and explanation as three neighbouring descriptors, so the
    // title is one past the name and the explanation two past it.
    return d ? wxsmDescTable[d->nameDsc + 1] : wxsmTxT{0, ""};
}
wxsmTxT wxsmGetGroupExplain(uint32_t group)
{
    const wxsmGroupDefT *d = wxsmGroupDef(group);
    return d ? wxsmDescTable[d->nameDsc + 2] : wxsmTxT{0, ""};
}

// An unknown group number is reported as "Private", like a group without the flag.
const char *wxsmGetGroupPublished(uint32_t group)
{
    const wxsmGroupDefT *d = wxsmGroupDef(group);
    return d && (d->flags & WXSM_DEF_FLAG_PUBLISHED) ? "Public" : "Private";
}

// Follows the rules by which the build sizes a group: inline rows for WXSH, the count function
// with a minimum of 1 for WXSD, and 1 for anything else, unknown groups included. The count is
// asked anew on each call, whereas Nelem in the header keeps the number of rows actually built.
uint32_t wxsmStatsNelem(uint32_t group)
{
    const wxsmGroupDefT *d = wxsmGroupDef(group);
    if (!d) return 1;
    if (d->layout == wxsmKindWXSH) return d->inlineRows;
    if (d->layout != wxsmKindWXSD) return 1;
    uint32_t n = d->cnt(group);
    return n ? n : 1;
}

// An unknown number gives 0, which is also the first valid index, so the result cannot tell
// whether a group exists.
int32_t wxsmGroupTableIndex(uint32_t group) { return group < wxsmGroupCount ? x_TableIndex[group] : 0; }

// Only persistent groups use up an index. For groups A (persistent), B (not) and C (persistent), A
// gets 0, B gets 1, and C gets 1 as well because B did not advance it. B's shared index does no
// harm, as its header's nXmlIndex is -1.
int32_t wxsmNextTableIndex(int32_t index, const wxsmGrpHdrT *row0)
{
    return row0 && (row0->Operations & WXSM_OPT_FLAG_PERSIST) ? index + 1 : index;
}

// ---------------------------------------------------------------------------
// Builders

void wxsmInitWithConfigWXSH(wxsmGrpHdrT *hdr, int32_t tableIndex, uint32_t flags, const wxsmTxT *name,
                            const wxsmTxT *desc, const wxsmTxT *expl, uint32_t rows, uint32_t rowBytes,
                            uint32_t rowIndex, uint32_t group)
{
    hdr->GrpName = x_Tx(name);
    hdr->Descrip = x_Tx(desc);
    hdr->Explain = x_Tx(expl);
    hdr->Ctxp = nullptr;
    hdr->ClientCtx = nullptr;
    hdr->pQevGrpType = nullptr;
    hdr->pQevCtxType = nullptr;
    hdr->nCtxIndex = 0;
    // The catalogue header counts as number 0, so wxsmInitGrpHdr hands the first copy number 1.
    hdr->nCtxCount = 1;
    // -1 marks a group that is not stored, either because it is not persistent or because
    // persistence is switched off in the configuration.
    hdr->nXmlIndex = (flags & WXSM_DEF_FLAG_PERSIST) && globalCfg.persistentStats ? tableIndex : -1;
    hdr->eGrpType = group;
    hdr->Nelem = rows;
    hdr->Selem = rowBytes;
    hdr->nCtxRowIndex = rowIndex;
    // SPARE and HIDDEN describe statistics, never a group.
    hdr->Flags = flags & ~(WXSM_DEF_FLAG_SPARE | WXSM_DEF_FLAG_HIDDEN);
    uint32_t ops = 0;
    // Depends on the flag alone and not on the configuration, so wxsmNextTableIndex numbers the
    // groups the same way whether persistence is switched on or off.
    if (flags & WXSM_DEF_FLAG_PERSIST) ops |= WXSM_OPT_FLAG_PERSIST;
    if (flags & WXSM_DEF_FLAG_PUBLISHED) ops |= WXSM_OPT_FLAG_PUBLISHED;
    hdr->Operations = ops;
}

void wxsmInitWithConfigWXSD(wxsmGrpHdrT *hdr, int32_t tableIndex, uint32_t flags, const wxsmTxT *name,
                            const wxsmTxT *desc, const wxsmTxT *expl, uint32_t rows, uint32_t rowBytes,
                            uint32_t rowIndex, uint32_t group)
{
    wxsmInitWithConfigWXSH(hdr, tableIndex, flags, name, desc, expl, rows, rowBytes, rowIndex, group);
    // Added after the call because the shared builder assigns Flags rather than adding to them.
    hdr->Flags |= WXSM_DEF_FLAG_DYNAMIC;
}

void wxsmInitWithConfigWXSM(wxsmGrpHdrT *hdr, int32_t tableIndex, uint32_t row, GStatsT *stat, GStatsT *proto,
                            uint32_t flags, const char *desc, wxsmActionClbk clbk, uint32_t *column)
{
    (void)row;
    stat->Operations = WXSM_OPT_FLAG_SYNCED;
    stat->Descrip = desc;
    stat->pGrpHdr = hdr;
    // A statistic inherits its group's flags, so a flag set on the group acts on every entry built
    // through this function.
    uint32_t f = flags | (hdr ? hdr->Flags : 0);
    if (f & (WXSM_DEF_FLAG_TIMED | WXSM_DEF_FLAG_RECENT | WXSM_DEF_FLAG_RPS | WXSM_DEF_FLAG_DATETIME))
        f |= WXSM_DEF_FLAG_ALIGNLEFT;
    // Must come before the DERIVED mark below: for row 0 proto is stat itself, and a later
    // assignment would wipe the mark out.
    stat->Flags = f;
    x_MarkIfActive(hdr, f);
    // A SIMPLE statistic gets no AStatsT, so pAstat stays as it was, null in a zeroed row. Code
    // that follows pAstat has to allow for that, as the WXSR builder does.
    if (!(f & WXSM_DEF_FLAG_SIMPLE)) {
        AStatsT *a = static_cast<AStatsT *>(x_Zeroed(sizeof(AStatsT)));
        a->tadSinceReset = x_Clock();
        a->wxsa_clbk = clbk;
        stat->pAstat = a;
        // Row 0's copy takes the other rows' sum and is not added into itself.
        if ((f & WXSM_DEF_FLAG_AGGREGATE) && proto) proto->Flags |= WXSM_DEF_FLAG_DERIVED;
    }
    // A vector's elements come without a column: the vector restores them.
    if (column) wxsmXmlRestoreBuilt(hdr, tableIndex, wxsmKindWXSM, stat, f, column);
}

void wxsmInitWithConfigWXSR(wxsmGrpHdrT *hdr, int32_t tableIndex, uint32_t row, GStatsT *stat, GStatsT *parent,
                            uint32_t flags, const char *desc, wxsmActionClbk clbk, uint32_t *column)
{
    // Passes no proto, since the DERIVED mark is set here on every row's own statistic. It has to
    // be added after the call, which assigns Flags.
    wxsmInitWithConfigWXSM(hdr, tableIndex, row, stat, nullptr, flags, desc, clbk, column);
    stat->Flags |= WXSM_DEF_FLAG_DERIVED;
    // The parent must already be built, so it has to stand before its derived statistics in the
    // catalogue; otherwise its pAstat is still null and no link is made. SIMPLE statistics on
    // either side are left unlinked too.
    if (!stat->pAstat || !parent || !parent->pAstat) return;
    // Pushes the statistic onto the head of the parent's list. If A and then B are built under P,
    // P points to B, B to A, and A to whatever P held before, so a walk meets the newest first.
    stat->pAstat->Derived = parent->pAstat->Derived;
    parent->pAstat->Derived = stat;
    stat->pAstat->Parent = parent;
}

void wxsmInitWithConfigWXSV(wxsmGrpHdrT *hdr, int32_t tableIndex, uint32_t row, VStatsT *vec, int32_t count,
                            uint32_t flags, const char *desc, const char *prefix, wxsmActionClbk clbk,
                            uint32_t *column)
{
    // The count functions cast to a signed 32-bit value, so an expression may arrive negative; it
    // is taken as an empty vector.
    if (count < 0) count = 0;
    vec->eMagic = 0x4321dead;
    vec->nCount = count;
    GStatsT *cells = static_cast<GStatsT *>(x_Zeroed(sizeof(GStatsT) * static_cast<size_t>(count)));
    vec->pPrefix = prefix;
    vec->nPrefixLen = prefix ? static_cast<int32_t>(strlen(prefix)) : 0;
    vec->pGrpHdr = hdr;
    vec->wxsa_clbk = clbk;
    for (int32_t i = 0; i < count; ++i) {
        // The elements share the vector's name, so the caller has to set vec->pStatName before
        // this builder runs.
        cells[i].pStatName = vec->pStatName;
        // The null column keeps each element from restoring itself; the null proto leaves row 0's
        // elements without the DERIVED mark.
        wxsmInitWithConfigWXSM(hdr, tableIndex, row, &cells[i], nullptr, flags, desc, clbk, nullptr);
    }
    // Readers on other threads find the cells complete or not at all.
    std::atomic_ref<GStatsT *>(vec->pStats).store(cells, std::memory_order_release);
    // The vector restores its elements once, each from its own stored
    // value; elements past the stored ones keep their initial values.
    if (count > 0) wxsmXmlRestoreBuilt(hdr, tableIndex, wxsmKindWXSV, vec, cells[0].Flags, column);
}

// Allocates the slots of a ring and, unless messages are held by reference, one block for all
// their texts. Each slot takes nSize + 1 bytes, leaving one beyond the message size: with 25 slots
// of 100 bytes the block has 2525 bytes and slot 3 starts at byte 303. By reference, every pBuf
// stays null.
wxsmCircQMsgT *wxsmStatsInitWXSQ(wxsmCircQT *ring, int byRefAllowed)
{
    // Both are required: the caller's permission, which must be exactly 1, and the flag on the
    // ring itself.
    const bool byRef = byRefAllowed == 1 && (ring->Flags & WXSM_DEF_FLAG_MSGBYREF);
    wxsmCircQMsgT *slots = static_cast<wxsmCircQMsgT *>(x_Zeroed(sizeof(wxsmCircQMsgT) * ring->nCount));
    char *block = byRef ? nullptr : static_cast<char *>(x_Zeroed(static_cast<size_t>(ring->nCount) * (ring->nSize + 1)));
    for (uint32_t i = 0; i < ring->nCount; ++i) {
        slots[i].pCircQ = ring;
        slots[i].pBuf = block ? block + static_cast<size_t>(i) * (ring->nSize + 1) : nullptr;
    }
    return slots;
}

void wxsmInitWithConfigWXSQ(wxsmGrpHdrT *hdr, int32_t tableIndex, uint32_t row, wxsmCircQT *ring, uint32_t slots,
                            uint32_t msgBytes, uint32_t flags, const char *desc, wxsmRingClbk clbk,
                            uint32_t *column)
{
    (void)row;
    ring->eMagic = 0x4321face;
    ring->Flags = flags | (hdr ? hdr->Flags : 0);
    x_MarkIfActive(hdr, ring->Flags);
    ring->nIndex = 0;
    ring->nCount = slots;
    ring->nSize = msgBytes;
    // Reads Flags, nCount and nSize from the ring, so those must be set before this call.
    ring->pMsgRunTime = wxsmStatsInitWXSQ(ring, 1);
    ring->pDescrip = desc ? desc : "";
    ring->wxsq_clbk = clbk;
    ring->pGrpHdr = hdr;
    wxsmXmlRestoreBuilt(hdr, tableIndex, wxsmKindWXSQ, ring, ring->Flags, column);
}

void wxsmInitWithConfigWXSB(wxsmGrpHdrT *hdr, int32_t tableIndex, uint32_t row, GTextT *text, uint32_t flags,
                            const char *desc, wxsmTextClbk clbk, uint32_t *column)
{
    (void)row;
    text->Descrip = desc;
    text->Flags = flags | (hdr ? hdr->Flags : 0);
    x_MarkIfActive(hdr, text->Flags);
    text->Operations = WXSM_OPT_FLAG_SYNCED;
    text->pGrpHdr = hdr;
    text->wxsb_clbk = clbk;
    // A text by reference keeps the buffer its owner supplied. Otherwise it points at an empty
    // literal, which must be replaced and never written through, despite the cast.
    if (text->Flags & WXSM_DEF_FLAG_MSGBYREF) {
        if (!text->Buffer || !text->nBufferLen) {
            text->Buffer = const_cast<char *>("");
            text->nBufferLen = 0;
        }
    } else {
        // The capacity in nBufferSize must be set by the caller beforehand. With no fallback, a
        // text without earlier contents starts empty.
        x_TextBuffer(text, nullptr, 0);
    }
    // Comes last, so that the restore finds the buffer, flags and header link in place.
    wxsmXmlRestoreBuilt(hdr, tableIndex, wxsmKindWXSB, text, text->Flags, column);
}

// A row's name is not restored from the repository and takes no column, which is why the table
// index goes unused.
void wxsmInitWithConfigWXSN(wxsmGrpHdrT *hdr, int32_t tableIndex, uint32_t row, GTextT *text, uint32_t flags,
                            const char *desc)
{
    (void)tableIndex;
    (void)row;
    text->Descrip = desc;
    // A fresh row is named by its name entry's title until its owner names it.
    x_TextBuffer(text, desc, desc ? strlen(desc) : 0);
    text->Flags = flags | (hdr ? hdr->Flags : 0);
    x_MarkIfActive(hdr, text->Flags);
    text->pGrpHdr = hdr;
    text->wxsb_clbk = nullptr;
    text->Operations = WXSM_OPT_FLAG_SYNCED;
}

void wxsmInitWithConfigWXSS(wxsmGrpHdrT *genericHdr, GStatsT *stat, uint32_t flags, const char *desc,
                            wxsmActionClbk clbk)
{
    // Unlike the other builders, this takes no flags from the header, does not mark it IFACTIVE
    // and restores nothing; a generic statistic carries only its own flags.
    stat->Flags = flags | WXSM_DEF_FLAG_GENERIC;
    stat->Operations = WXSM_OPT_FLAG_SYNCED;
    stat->Descrip = desc;
    stat->pGrpHdr = genericHdr;
    if (!(stat->Flags & WXSM_DEF_FLAG_SIMPLE)) {
        AStatsT *a = static_cast<AStatsT *>(x_Zeroed(sizeof(AStatsT)));
        a->wxsa_clbk = clbk;
        a->tadSinceReset = x_Clock();
        stat->pAstat = a;
    }
}

namespace {
// Copies of one catalogue header are made on any thread that makes a
// context with rows of its own (a memory context on a NetUser thread as on
// the MainService thread, one for every request): each takes the next
// copy number alone, by one atomic step on the catalogue's count, or two
// copies would share one and with it their rows' numbers.  The catalogue
// header is marked as copied once, under the lock; after that a copy
// reads it and takes its number without the lock, so that the threads do
// not pass a lock between them for every request.
std::mutex x_CopyLock;

void x_MarkCopied(wxsmGrpHdrT *catalogueHdr)
{
    std::atomic_ref<int32_t> ref(catalogueHdr->Referenced);
    std::atomic_ref<uint32_t> ops(catalogueHdr->Operations);
    // Both marks must be seen before the lock is skipped, since they are stored one after the
    // other and another thread may have set only the first.
    if (ref.load(std::memory_order_acquire) && (ops.load(std::memory_order_acquire) & WXSM_OPT_FLAG_CONTEXT)) return;
    std::lock_guard<std::mutex> lock(x_CopyLock);
    // Tested again under the lock, because another thread may have set the marks between the check
    // above and taking the lock.
    if (!ref.load(std::memory_order_relaxed)) ref.store(1, std::memory_order_release);
    if (!(ops.load(std::memory_order_relaxed) & WXSM_OPT_FLAG_CONTEXT))
        ops.fetch_or(WXSM_OPT_FLAG_CONTEXT, std::memory_order_release);
}
}  // namespace

void wxsmInitGrpHdr(wxsmGrpHdrT *newHdr, wxsmGrpHdrT *catalogueHdr)
{
    if (!newHdr || !catalogueHdr) return;
    // Must precede the copying below, so that the new header carries both marks as well.
    x_MarkCopied(catalogueHdr);
    std::atomic_ref<int32_t> count(catalogueHdr->nCtxCount);
    // Copying a header onto itself is avoided here, and its nCtxCount must not be overwritten,
    // because it is the live counter from which later copies take their numbers.
    if (newHdr == catalogueHdr) {
        // The catalogue's own rows as their first copy: only the fields a
        // copy sets change.
        const int32_t index = count.fetch_add(1, std::memory_order_relaxed);
        newHdr->pQevCtxType = nullptr;
        newHdr->nCtxIndex = static_cast<uint32_t>(index);
        newHdr->Ctxp = nullptr;
        return;
    }
    const int32_t index = count.fetch_add(1, std::memory_order_relaxed);
    // The words other threads change (the marks and the count) are read
    // as atomics; the rest of the header is not changed once it is built.
    char *to = reinterpret_cast<char *>(newHdr);
    const char *from = reinterpret_cast<const char *>(catalogueHdr);
    // The copy leaves out two stretches: from Referenced up to Nelem, and from nCtxCount up to
    // nXmlIndex. The fields there are set one by one, so a field added inside either stretch would
    // not reach the copies unless it is assigned here too.
    constexpr size_t kMarks = offsetof(wxsmGrpHdrT, Referenced), kRows = offsetof(wxsmGrpHdrT, Nelem),
                     kCount = offsetof(wxsmGrpHdrT, nCtxCount), kAfter = offsetof(wxsmGrpHdrT, nXmlIndex);
    memcpy(to, from, kMarks);
    newHdr->Referenced = std::atomic_ref<int32_t>(catalogueHdr->Referenced).load(std::memory_order_relaxed);
    newHdr->Flags = catalogueHdr->Flags;
    newHdr->Operations = std::atomic_ref<uint32_t>(catalogueHdr->Operations).load(std::memory_order_relaxed);
    memcpy(to + kRows, from + kRows, kCount - kRows);
    memcpy(to + kAfter, from + kAfter, sizeof *newHdr - kAfter);
    // A copy's count is the number it took, as when the header was copied
    // whole before the count moved on.
    newHdr->nCtxCount = index;
    newHdr->pQevCtxType = nullptr;
    newHdr->nCtxIndex = static_cast<uint32_t>(index);
    newHdr->nCtxRowIndex = catalogueHdr->nCtxRowIndex;
    newHdr->Ctxp = nullptr;
}

// ---------------------------------------------------------------------------
// Entries of one row, built in catalogue order.  proto is row 0 of the
// same group (the row itself for row 0).

namespace {
// Rows are told apart only by their start address, to which each entry's offset is added. The
// name, and for texts the capacity, are set here before the builder is called because the builders
// read them.
void x_BuildRowEntries(const wxsmGroupDefT *d, wxsmGrpHdrT *hdr, wxsmGrpHdrT *row0, uint32_t row,
                         int32_t tableIndex)
{
    char *base = reinterpret_cast<char *>(hdr);
    char *base0 = reinterpret_cast<char *>(row0);
    // Starts again at 0 for each row and is shared by address among the entries that can be
    // restored. Their order in the catalogue therefore decides which stored column each one meets;
    // names and WXSS entries do not take part.
    uint32_t column = 0;
    for (uint32_t i = 0; i < d->entryCount; ++i) {
        const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
        void *at = base + e.offset;
        const char *name = wxsmDescTable[e.nameDsc].ptr;
        const char *desc = wxsmDescTable[e.descDsc].ptr;
        switch (e.kind) {
        case wxsmKindWXSM: {
            GStatsT *s = static_cast<GStatsT *>(at);
            s->pStatName = name;
            wxsmInitWithConfigWXSM(hdr, tableIndex, row, s, reinterpret_cast<GStatsT *>(base0 + e.offset), e.flags,
                                   desc, e.actionClbk, &column);
            break;
        }
        case wxsmKindWXSR: {
            GStatsT *s = static_cast<GStatsT *>(at);
            s->pStatName = name;
            // The parent is taken from the same row, not from row 0.
            wxsmInitWithConfigWXSR(hdr, tableIndex, row, s, reinterpret_cast<GStatsT *>(base + e.parentOffset),
                                   e.flags, desc, e.actionClbk, &column);
            break;
        }
        case wxsmKindWXSV: {
            VStatsT *v = static_cast<VStatsT *>(at);
            v->pStatName = name;
            wxsmInitWithConfigWXSV(hdr, tableIndex, row, v, e.count ? e.count() : 0, e.flags, desc, e.prefix,
                                   e.actionClbk, &column);
            break;
        }
        case wxsmKindWXSQ: {
            wxsmCircQT *q = static_cast<wxsmCircQT *>(at);
            q->pStatName = name;
            int32_t n = e.count ? e.count() : 0;
            // A count of zero or less gives a ring without slots.
            wxsmInitWithConfigWXSQ(hdr, tableIndex, row, q, n > 0 ? static_cast<uint32_t>(n) : 0, e.size, e.flags,
                                   desc, e.ringClbk, &column);
            break;
        }
        case wxsmKindWXSB: {
            GTextT *t = static_cast<GTextT *>(at);
            t->nBufferSize = e.size;
            wxsmInitWithConfigWXSB(hdr, tableIndex, row, t, e.flags, desc, e.textClbk, &column);
            break;
        }
        case wxsmKindWXSN: {
            GTextT *t = static_cast<GTextT *>(at);
            t->nBufferSize = e.size;
            wxsmInitWithConfigWXSN(hdr, tableIndex, row, t, e.flags, desc);
            break;
        }
        case wxsmKindWXSS: {
            GStatsT *s = static_cast<GStatsT *>(at);
            s->pStatName = name;
            wxsmInitWithConfigWXSS(hdr, s, e.flags, desc, e.actionClbk);
            break;
        }
        default: break;
        }
    }
}
}  // namespace

// ---------------------------------------------------------------------------
// The build

void wxsmInitWithConfig(void)
{
    // Comes first, so that the statistics context exists before the query start-up and the build.
    x_Ctx();
    wxsmQueryStartup();
    // The repository is read before the catalogue: the persistent
    // statistics are restored as they are built.
    (void)wxsmXmlStartup();
    // Built once per process; the root block lives until the process ends.
    if (wxsmRootBlk_x || wxsmRootBlk_p.load(std::memory_order_acquire)) return;
    x_Index();
    wxlgReport_Inform(9446, wxlgModStats, wxlgSevTrace);
    const XMLCfg_MiscT *misc = globalCfg.internal ? globalCfg.internal->misc : nullptr;
    const uint32_t logMode = misc ? misc->statsMgrLogMode : 0;

    wxsmRootBlkT *root = static_cast<wxsmRootBlkT *>(x_Zeroed(sizeof(wxsmRootBlkT)));
    wxsmRootBlk_x = root;
    wxsmReadBlk_p = logMode == 2 ? static_cast<wxsmRootBlkT *>(x_Zeroed(sizeof(wxsmRootBlkT))) : root;
    const int64_t now = static_cast<int64_t>(time(nullptr));
    root->eMagic = 0xb000000;
    root->bTiledOutput = misc && misc->statsMgrTiledOutput ? 1 : 0;
    // Starts at 1 for the generic record; the loop then adds one for every group that is not WXSG.
    root->nGroups = 1;
    // Set before any group is built, because x_Clock takes the reset time of every new statistic
    // from tNow.
    root->tStart = root->tReset = root->tNow = now;

    GenericStats *gen = static_cast<GenericStats *>(x_Zeroed(sizeof(GenericStats)));
    // This header is filled in by hand because WXSG groups skip the header builder in the loop
    // below.
    gen->hdr.GrpName = gen->hdr.Descrip = gen->hdr.Explain = wxsmTxT{0, ""};
    gen->hdr.Flags = WXSM_DEF_FLAG_GENERIC;
    gen->hdr.Nelem = 1;
    gen->hdr.Selem = sizeof(GenericStats);
    gen->hdr.nXmlIndex = -1;
    gen->hdr.nCtxCount = 1;
    root->pGenericStats = gen;

    int32_t tableIndex = 0;
    for (uint32_t i = 0; i < wxsmGroupCount; ++i) {
        const wxsmGroupDefT *d = &x_Groups[i].def;
        // These entries go into the one GenericStats record as its only row. They use no table
        // index and are not counted in nGroups.
        if (d->layout == wxsmKindWXSG) {
            x_BuildRowEntries(d, &gen->hdr, &gen->hdr, 0, 0);
            continue;
        }
        uint32_t rows;
        char *base;
        if (d->layout == wxsmKindWXSD) {
            rows = d->cnt(d->number);
            if (!rows) rows = 1;
            base = static_cast<char *>(x_Groups[i].at());
            if (base) {
                // An owner's record is wiped before the build, so it must have room for rows *
                // rowSize bytes and anything stored in it earlier is lost.
                memset(base, 0, static_cast<size_t>(rows) * d->rowSize);
            } else {
                base = static_cast<char *>(x_Zeroed(static_cast<size_t>(rows) * d->rowSize));
            }
            root->pRowArray[d->slot] = base;
        } else {
            rows = d->inlineRows;
            base = reinterpret_cast<char *>(root) + d->rootOffset;
        }
        root->nGroups += 1;
        x_TableIndex[d->number] = tableIndex;
        const wxsmTxT *dsc = &wxsmDescTable[d->nameDsc];
        wxsmGrpHdrT *row0 = reinterpret_cast<wxsmGrpHdrT *>(base);
        // Row 0 has to be built first: building a later row may set DERIVED on row 0's statistics,
        // and building row 0 after that would overwrite those flags.
        for (uint32_t r = 0; r < rows; ++r) {
            wxsmGrpHdrT *hdr = reinterpret_cast<wxsmGrpHdrT *>(base + static_cast<size_t>(r) * d->rowSize);
            if (d->layout == wxsmKindWXSD)
                wxsmInitWithConfigWXSD(hdr, tableIndex, d->flags, &dsc[0], &dsc[1], &dsc[2], rows, d->rowSize, r,
                                       d->number);
            else
                wxsmInitWithConfigWXSH(hdr, tableIndex, d->flags, &dsc[0], &dsc[1], &dsc[2], rows, d->rowSize, r,
                                       d->number);
            x_BuildRowEntries(d, hdr, row0, r, tableIndex);
        }
        // Reads the PERSIST mark from row 0, so it can only follow the row loop.
        tableIndex = wxsmNextTableIndex(tableIndex, row0);
    }

    // Readers that see the pointer see every group complete.
    wxsmRootBlk_p.store(root, std::memory_order_release);
    // Runs after the root is published because initialisers such as x_TweakRows reach their rows
    // through wxsmRootBlk_p and would otherwise do nothing.
    wxsmExecuteInitialize();
    wxsmBinaryOpenFile();
    wxsmQevStartup();
    wxlgReport_Inform(9447, wxlgModStats, wxlgSevTrace, root->nGroups);
}

void wxsmExecuteInitialize(void)
{
    // Does nothing before the build or after wxsmCleanUp, when there are no published rows to
    // initialise.
    if (!wxsmRootBlk_p.load(std::memory_order_acquire)) return;
    // Runs in order of group number, not catalogue order, and leaves out number 0.
    for (uint32_t g = 1; g < wxsmGroupCount; ++g) {
        const wxsmGroupDefT *d = wxsmGroupDef(g);
        if (d && d->init) d->init(g);
    }
}

void wxsmCleanUp(void)
{
    // Only the pointers go here: a thread that read the root before the
    // store may still count into it until the threads have stopped, so
    // the blocks are given back by wxsmFreeMemory at the end of the stop.
    (void)wxsmXmlShutdown();
    // The log side and the binary file are closed while the root pointer is still set; only then
    // is it withdrawn from new readers.
    wxsmQevShutdown();
    wxsmBinaryCloseFile();
    wxsmRootBlk_p.store(nullptr, std::memory_order_release);
    wxsmReadBlk_p = nullptr;
    wxsmQueryShutdown();
}

void wxsmFreeMemory(void)
{
    // Row names given after this are kept in the default context.
    if (pWxsmMemCtx) {
        // The name array is forgotten only if it lies in this context, as it is about to go with
        // it; one held elsewhere stays usable. The block's context has to be asked for before the
        // context is freed.
        if (pConnStatsXNames && wxmmGetBlkCtx(pConnStatsXNames) == pWxsmMemCtx) pConnStatsXNames = nullptr;
        wxmmFreeCtxF(pWxsmMemCtx, 0, WXMM_COMMENT);
        pWxsmMemCtx = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Row counts of the site and origin groups, from the configuration.

uint32_t timedAggHostStatsXCnt(uint32_t) { return 1; }
// The aggregate groups have one row whatever the configuration holds.
uint32_t nontimedAggHostStatsXCnt(uint32_t) { return 1; }
uint32_t timedAggSiteStatsXCnt(uint32_t) { return 1; }
uint32_t nontimedAggSiteStatsXCnt(uint32_t) { return 1; }
uint32_t MarlpostdStatsXCnt(uint32_t) { return 1; }
uint32_t timedPerHostStatsXCnt(uint32_t)
{
    // Four origin servers give rows 0 to 3. With none configured this returns 0, and the build
    // still makes one row.
    return globalCfg.numOriginServers > 0 ? static_cast<uint32_t>(globalCfg.numOriginServers) : 0;
}
// Shares the timed count, so an origin server's index is within range in both groups or in
// neither.
uint32_t nontimedPerHostStatsXCnt(uint32_t g) { return timedPerHostStatsXCnt(g); }
// Row 0 is "Undefined Sites"; configured site i is row i + 1.
uint32_t timedPerSiteStatsXCnt(uint32_t) { return globalCfg.siteCount + 1; }
// The same count as the timed group: with 3 configured sites both have 4 rows, and site 2 is row 3
// in each.
uint32_t nontimedPerSiteStatsXCnt(uint32_t g) { return timedPerSiteStatsXCnt(g); }
