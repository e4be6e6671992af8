// The statistics cells that every layer counts into: the statistic
// records, the catalogue's generated row records, group numbers and root
// block, the counter interface, context groups, the counting threads'
// cells, operation timing, the statistics timer's clock values, bounded
// formatting and the in-memory trace log.  The catalogue's tables, the
// statistics service, its pages, query language, repository and port are
// the statistics module's (statistics/wxsm.h), above every layer.
//
// Threads: a statistic has one writer; its values, ring slots and maximum
// are written and read as relaxed atomics (wxsmStatGet), so any thread may
// read them at any moment.  The root pointer and every context chain link
// (Ctxp) are published with release stores and read with acquire loads.
#ifndef WXSMCTR_H
#define WXSMCTR_H

#include <atomic>
#include <cstddef>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

struct wxmmCtx;
struct CondVar;

// ---------------------------------------------------------------------------
// Statistic records

// Definition flags (one Flags word in every statistic and group header).
enum : uint32_t {
    WXSM_DEF_FLAG_NONE = 0,
    WXSM_DEF_FLAG_AGGREGATE = 0x1,
    WXSM_DEF_FLAG_TIMED = 0x2,
    WXSM_DEF_FLAG_RECENT = 0x4,
    WXSM_DEF_FLAG_RPS = 0x8,
    WXSM_DEF_FLAG_DATETIME = 0x10,
    WXSM_DEF_FLAG_SPARE = 0x20,
    WXSM_DEF_FLAG_HIDDEN = 0x40,
    WXSM_DEF_FLAG_SIMPLE = 0x80,
    WXSM_DEF_FLAG_NOFIRST = 0x100,
    WXSM_DEF_FLAG_NOLAST = 0x200,
    WXSM_DEF_FLAG_MSGBYREF = 0x400,
    WXSM_DEF_FLAG_IFACTIVE = 0x800,
    WXSM_DEF_FLAG_HIWATER = 0x1000,
    WXSM_DEF_FLAG_LOWATER = 0x2000,
    WXSM_DEF_FLAG_SUMMATE = 0x4000,
    WXSM_DEF_FLAG_TIMESTAMP = 0x8000,
    WXSM_DEF_FLAG_DERIVEDMODE = 0xf000,  // mask of the four derived modes
    WXSM_DEF_FLAG_NORESET = 0x20000,
    WXSM_DEF_FLAG_ALIGNLEFT = 0x40000,
    WXSM_DEF_FLAG_PUBLISHED = 0x80000,
    WXSM_DEF_FLAG_NSEC = 0x100000,
    WXSM_DEF_FLAG_USEC = 0x200000,
    WXSM_DEF_FLAG_SUMMARIZE = 0x400000,
    WXSM_DEF_FLAG_NAMEDROWS = 0x800000,
    WXSM_DEF_FLAG_VERTICAL = 0x1000000,
    WXSM_DEF_FLAG_NOROOTDSP = 0x2000000,
    WXSM_DEF_FLAG_PERSIST = 0x4000000,
    WXSM_DEF_FLAG_GENERIC = 0x8000000,
    WXSM_DEF_FLAG_DERIVED = 0x10000000,
    WXSM_DEF_FLAG_DYNAMIC = 0x20000000,
    WXSM_DEF_FLAG_INTERNAL = 0x40000000
};

// Operation flags (run-time state; one Operations word per record).
enum : uint32_t {
    WXSM_OPT_FLAG_NONE = 0,
    WXSM_OPT_FLAG_NOTIFIED = 0x2,
    WXSM_OPT_FLAG_REENTRANT = 0x4,
    WXSM_OPT_FLAG_SYNCED = 0x8,
    WXSM_OPT_FLAG_CONTEXT = 0x10,
    WXSM_OPT_FLAG_PERSIST = 0x20,
    WXSM_OPT_FLAG_PUBLISHED = 0x40,
    WXSM_OPT_FLAG_IFACTIVE = 0x80
};

// A counted text of a group header (length in a 64-bit slot, then the
// pointer), the layout of the runtime library's text view.
struct wxsmTxT {
    uint64_t    len;
    const char *ptr;
};

struct GStatsT;

// The group header at the start of every row of a statistic group.
struct wxsmGrpHdrT {
    wxsmGrpHdrT *Ctxp;          // next context group of this group
    wxsmTxT      GrpName;
    wxsmTxT      Descrip;
    wxsmTxT      Explain;
    void        *ClientCtx;     // owner's context, handed to action callbacks
    void        *pQevGrpType;
    void        *pQevCtxType;
    int32_t      Referenced;
    uint32_t     Flags;
    uint32_t     Operations;
    uint32_t     Nelem;         // rows of the group
    uint32_t     Selem;         // bytes per row
    uint32_t     nCtxIndex;
    uint32_t     nCtxRowIndex;
    int32_t      nCtxCount;
    int32_t      nXmlIndex;
    uint32_t     eGrpType;      // group number
    uint32_t     reserved;
    uint32_t     reservedPad;
    uint64_t     reservedWords[5];
};
static_assert(sizeof(wxsmGrpHdrT) == 168, "the group header of every recorded row");

// Action callback of numeric statistics: group number, the header's
// ClientCtx and GrpName, the row given to the counter call, the statistic's
// name, the amount or new value, and the statistic.  Its result is ignored.
typedef int (*wxsmActionClbk)(uint32_t grp, void *clientCtx, wxsmTxT grpName, uint32_t row,
                              const char *statName, uint64_t *value, GStatsT *stat);

// The per-second part of a numeric statistic; absent (null) in SIMPLE ones.
struct AStatsT {
    GStatsT       *Derived;     // parent: first derived; derived: next sibling
    GStatsT       *Parent;
    uint64_t       Timed[11];
    uint64_t       Incr[11];
    uint64_t       maxRps;
    wxsmActionClbk wxsa_clbk;
    uint64_t       numLastReset;
    uint64_t       mavValue;    // highest since-reset value since the last reset
    int64_t        tadSinceStart;
    int64_t        tadSinceReset;
    int64_t        tadStartup;
};

// A numeric statistic.  curSinceReset is its current value; the maximum
// is kept in its AStatsT (mavValue).
struct GStatsT {
    uint64_t     curSinceReset;
    uint64_t     curSinceStart;
    uint64_t     numStartup;
    uint32_t     Flags;
    uint32_t     Operations;
    AStatsT     *pAstat;
    const char  *Descrip;
    void        *pQevState;
    const char  *pStatName;
    wxsmGrpHdrT *pGrpHdr;
    uint64_t     reserved[2];
};
static_assert(sizeof(GStatsT) == 88 && offsetof(GStatsT, pGrpHdr) == 64, "numeric statistic layout");

// A vector of numeric statistics (one cell per processor, per server...).
struct VStatsT {
    uint32_t       eMagic;      // 0x4321dead
    int32_t        nCount;
    GStatsT       *pStats;      // null in a component's copy until first use
    const char    *pPrefix;
    int32_t        nPrefixLen;
    const char    *pStatName;
    wxsmGrpHdrT   *pGrpHdr;
    wxsmActionClbk wxsa_clbk;
    uint64_t       reserved[4];
};
static_assert(sizeof(VStatsT) == 88, "vector statistic layout");

// Display callback of text statistics.
typedef int (*wxsmTextClbk)(uint32_t grp, char *out, uint32_t size, uint32_t row,
                            const char *text, uint32_t len);

// A text statistic or a row name.
struct GTextT {
    wxsmGrpHdrT *pGrpHdr;
    const char  *Descrip;
    uint32_t     Flags;
    uint32_t     Operations;
    uint64_t     nBufferLen;    // with Buffer, a counted text
    char        *Buffer;
    uint32_t     nBufferSize;   // capacity of the own buffer (holds nBufferSize + 1)
    void        *pQevState;
    wxsmTextClbk wxsb_clbk;
    uint64_t     reserved[4];
};
static_assert(sizeof(GTextT) == 96, "text statistic layout");

struct wxsmCircQT;

// One slot of a message ring.
struct wxsmCircQMsgT {
    int64_t     nMsgDat;        // time of the message (seconds)
    int32_t     nMsgNum;
    int32_t     nBufLen;
    char       *pBuf;           // own buffer of nSize + 1 bytes, or the caller's text (MSGBYREF)
    void       *pQevState;
    wxsmCircQT *pCircQ;
};

// Display callback of message rings: group, output and size, row, slot,
// message number, length, text and time; the bytes written.
typedef int (*wxsmRingClbk)(uint32_t grp, char *out, uint32_t size, uint32_t row, uint32_t slot, uint32_t msgNo,
                            uint32_t len, const char *text, int64_t when);

// A ring of the last messages.
struct wxsmCircQT {
    uint32_t       eMagic;      // 0x4321face
    uint32_t       Flags;
    uint32_t       nCount;      // slots
    uint32_t       nSize;       // bytes kept per message
    uint32_t       nIndex;      // the next slot to fill
    uint32_t       nMsgNo;      // number of the last message
    const char    *pDescrip;    // the empty text when none
    wxsmCircQMsgT *pMsgRunTime;
    wxsmCircQMsgT *pMsgStartup;
    wxsmRingClbk   wxsq_clbk;
    const char    *pStatName;
    wxsmGrpHdrT   *pGrpHdr;
    uint64_t       reserved[2];
};
static_assert(sizeof(wxsmCircQT) == 88, "message ring layout");

// ---------------------------------------------------------------------------
// The catalogue's row records, group numbers and root block, all generated
// from wxsm_catalogue.tbl: a row is its group header followed by the
// group's entries in catalogue order, each entry a field named by its NAME.

// Record type of each entry kind.
#define WXSM_KIND_WXSN GTextT
#define WXSM_KIND_WXSB GTextT
#define WXSM_KIND_WXSM GStatsT
#define WXSM_KIND_WXSR GStatsT
#define WXSM_KIND_WXSV VStatsT
#define WXSM_KIND_WXSQ wxsmCircQT
#define WXSM_KIND_WXSS GStatsT

#define WXSM_GROUP(no, name, layout, rows, flags, cnt, init, at, title, explain) struct name { wxsmGrpHdrT hdr;
#define WXSM_GROUP_END(no, name) };
#define WXSM_WXSN(g, name, flags, size, title) WXSM_KIND_WXSN name;
#define WXSM_WXSB(g, name, flags, size, clbk, ver, title) WXSM_KIND_WXSB name;
#define WXSM_WXSM(g, name, flags, clbk, ver, title) WXSM_KIND_WXSM name;
#define WXSM_WXSR(g, name, mode, parent, flags, ver, title) WXSM_KIND_WXSR name;
#define WXSM_WXSV(g, name, flags, count, prefix, clbk, ver, title) WXSM_KIND_WXSV name;
#define WXSM_WXSQ(g, name, flags, count, size, clbk, ver, title) WXSM_KIND_WXSQ name;
#define WXSM_WXSS(g, name, flags, title) WXSM_KIND_WXSS name;
#define WXSM_WXSC(g, name) void *name;
#include "wxsm_catalogue.tbl"

// Group numbers: wxsmGrp_<NAME>.
enum wxsmGroupNo : uint32_t {
#define WXSM_GROUP(no, name, layout, rows, flags, cnt, init, at, title, explain) wxsmGrp_##name = no,
#include "wxsm_catalogue.tbl"
    wxsmGroupCount = 64,
    // The names the components knew the groups by.
    wxsmGrpFiberStatsY = wxsmGrp_FiberStatsY,
    wxsmGrpWxcadocStatsX = wxsmGrp_wxcadocStatsX,
    wxsmGrpWxcaPSStatsX = wxsmGrp_WxcaPSStatsX,
    wxsmGrpWxmmGlobalStatsX = wxsmGrp_wxmmGlobalStatsX,
    wxsmGrpWxmmFreeQueX = wxsmGrp_wxmmFreeQueX,
    wxsmGrpWxmmGCHandlerX = wxsmGrp_wxmmGCHandlerX,
    wxsmGrpWxmmFullCtxX = wxsmGrp_wxmmFullCtxX,
    wxsmGrpWxmmUsageStatsX = wxsmGrp_wxmmUsageStatsX,
    wxsmGrpWxtdstatsThdX = wxsmGrp_wxtdstatsThdX,
    wxsmGrpWxtdstatsTypeX = wxsmGrp_wxtdstatsTypeX
};

// Places of the row-array groups in the root block's pRowArray, in
// catalogue order: wxsmSlot_<NAME>.
#define WXSM_SLOT_WXSG(name)
#define WXSM_SLOT_WXSH(name)
#define WXSM_SLOT_WXSD(name) wxsmSlot_##name,
enum wxsmRowSlot : uint32_t {
#define WXSM_GROUP(no, name, layout, rows, flags, cnt, init, at, title, explain) WXSM_SLOT_##layout(name)
#include "wxsm_catalogue.tbl"
    wxsmRowSlotCount
};
static_assert(wxsmRowSlotCount == 46, "46 row-array groups");

// ---------------------------------------------------------------------------
// The root block

// The statistics root: null until the catalogue is built and again after
// the statistics clean-up; a null root means statistics are not available
// and every update is skipped.  The rows of the inline groups lie in it
// (in_<NAME>, in catalogue order); the row-array groups are reached
// through pRowArray.  The layout is recorded by the binary statistics
// file, so its size and places are fixed.
#define WXSM_ROOT_WXSG(name, rows)
#define WXSM_ROOT_WXSD(name, rows)
#define WXSM_ROOT_WXSH(name, rows) name in_##name[rows];
struct wxsmRootBlkT {
    uint64_t       eMagic;       // 0xb000000
    uint32_t       reserved;
    uint32_t       bTiledOutput;
    int64_t        tStart;       // time of the build (seconds)
    int64_t        tReset;
    int64_t        tNow;         // current second, cached once a second
    int32_t        nGroups;
    uint32_t       reserved2;
    uint64_t       reservedWords[4];
    GenericStats  *pGenericStats;
#define WXSM_GROUP(no, name, layout, rows, flags, cnt, init, at, title, explain) WXSM_ROOT_##layout(name, rows)
#include "wxsm_catalogue.tbl"
    uint64_t       reservedRows;
    void          *pRowArray[wxsmRowSlotCount];
    // Valid when its year field is non-zero.  The statistics tick rewrites
    // it every second on the MainService thread while file names are made
    // from it on other threads: written and copied only under one lock,
    // through wxsmTmNowStore and wxsmTmNowLoad.
    struct tm      tmNow;
    uint64_t       reservedTail[8];   // two words went to the row-array slots
};

static_assert(sizeof(wxsmRootBlkT) == 106880, "the root block the binary statistics file records");
static_assert(offsetof(wxsmRootBlkT, pGenericStats) == 80 && offsetof(wxsmRootBlkT, in_connpoolStatsX) == 88 &&
                  offsetof(wxsmRootBlkT, pRowArray) == 106392,
              "places the binary statistics file records");

// Row 0 of a group in a root block: wxsmRow_<NAME>(root), null for a
// null root or a row array that does not exist.
#define WXSM_ROW_WXSG(name)
#define WXSM_ROW_WXSH(name) \
    inline name *wxsmRow_##name(wxsmRootBlkT *root) { return root ? root->in_##name : nullptr; }
#define WXSM_ROW_WXSD(name) \
    inline name *wxsmRow_##name(wxsmRootBlkT *root) { return root ? static_cast<name *>(root->pRowArray[wxsmSlot_##name]) : nullptr; }
#define WXSM_GROUP(no, name, layout, rows, flags, cnt, init, at, title, explain) WXSM_ROW_##layout(name)
#include "wxsm_catalogue.tbl"

// ---------------------------------------------------------------------------
// The descriptor table: a counted text for every group's NAME, title and
// explanation and every entry's NAME and title, in catalogue order.
#define WXSM_DSC_GROUP(name) WXSM_NAME_##name, WXSM_DESC_##name, WXSM_EXPL_##name,
#define WXSM_DSC_ENTRY(g, name) WXSM_NAME_##g##_##name, WXSM_DESC_##g##_##name,
#define WXSM_DSC_WXSG(name)
#define WXSM_DSC_WXSH(name) WXSM_DSC_GROUP(name)
#define WXSM_DSC_WXSD(name) WXSM_DSC_GROUP(name)
enum wxsmDescId : uint32_t {
    // Group 0's own texts stand first, in number order; its entries stand
    // where the catalogue lists them.
    WXSM_DSC_GROUP(GenericStats)
#define WXSM_GROUP(no, name, layout, rows, flags, cnt, init, at, title, explain) WXSM_DSC_##layout(name)
#define WXSM_WXSN(g, name, flags, size, title) WXSM_DSC_ENTRY(g, name)
#define WXSM_WXSB(g, name, flags, size, clbk, ver, title) WXSM_DSC_ENTRY(g, name)
#define WXSM_WXSM(g, name, flags, clbk, ver, title) WXSM_DSC_ENTRY(g, name)
#define WXSM_WXSR(g, name, mode, parent, flags, ver, title) WXSM_DSC_ENTRY(g, name)
#define WXSM_WXSV(g, name, flags, count, prefix, clbk, ver, title) WXSM_DSC_ENTRY(g, name)
#define WXSM_WXSQ(g, name, flags, count, size, clbk, ver, title) WXSM_DSC_ENTRY(g, name)
#define WXSM_WXSS(g, name, flags, title) WXSM_DSC_ENTRY(g, name)
#include "wxsm_catalogue.tbl"
    wxsmDescCount
};
static_assert(wxsmDescCount == 1714, "64 x 3 group texts and 761 x 2 entry texts");

// Member numbers of the query language: every entry's place in the table,
// from 1 (wxsmMbr_<GROUP>_<NAME>); 0 is no member.
enum wxsmMemberId : uint32_t {
    wxsmMemberNone = 0,
#define WXSM_WXSN(g, name, flags, size, title) wxsmMbr_##g##_##name,
#define WXSM_WXSB(g, name, flags, size, clbk, ver, title) wxsmMbr_##g##_##name,
#define WXSM_WXSM(g, name, flags, clbk, ver, title) wxsmMbr_##g##_##name,
#define WXSM_WXSR(g, name, mode, parent, flags, ver, title) wxsmMbr_##g##_##name,
#define WXSM_WXSV(g, name, flags, count, prefix, clbk, ver, title) wxsmMbr_##g##_##name,
#define WXSM_WXSQ(g, name, flags, count, size, clbk, ver, title) wxsmMbr_##g##_##name,
#define WXSM_WXSS(g, name, flags, title) wxsmMbr_##g##_##name,
#include "wxsm_catalogue.tbl"
    wxsmMemberEnd
};
static_assert(wxsmMemberEnd == 762, "761 entries");
static_assert(wxsmMbr_GenericStats_formatDuration == 427 && wxsmMbr_GenericStats_formatDurationCount == 428 &&
                  wxsmMbr_WxnetStatsY_name == 429 && wxsmMbr_wxccStatsX_missCount == 756 &&
                  wxsmMbr_SessBindStatsX_name == 1 && wxsmMbr_StatsStatsX_StatsMessageV1 == 163 &&
                  wxsmMbr_wxlgEvtLogFrqX_EvtLogMsg == 365 && wxsmMbr_wxmmUsageStatsX_name == 406 &&
                  wxsmMbr_wxtdstatsThdX_CpuAffinity == 726 && wxsmMbr_timedAggSiteStatsX_CollapsedRequest == 85 &&
                  wxsmMbr_timedPerSiteStatsX_CollapsedRequest == 118,
              "member numbers of the query language");

// Kinds of the catalogue entries.
enum wxsmStatKind : uint32_t {
    wxsmKindWXSM = 1, wxsmKindWXSR = 2, wxsmKindWXSV = 3, wxsmKindWXSQ = 4, wxsmKindWXSB = 5, wxsmKindWXSN = 6,
    wxsmKindWXSS = 7, wxsmKindWXSH = 8, wxsmKindWXSD = 9, wxsmKindWXSG = 10
};

// The catalogue's published statistics, counted from the table: a
// statistic is published when its group's definition flags or its own
// carry PUBLISHED.  wxsmTbl names the flags as the table writes them.
namespace wxsmTbl {
inline constexpr uint32_t AGGREGATE = WXSM_DEF_FLAG_AGGREGATE, TIMED = WXSM_DEF_FLAG_TIMED,
    RECENT = WXSM_DEF_FLAG_RECENT, RPS = WXSM_DEF_FLAG_RPS, DATETIME = WXSM_DEF_FLAG_DATETIME,
    SPARE = WXSM_DEF_FLAG_SPARE, HIDDEN = WXSM_DEF_FLAG_HIDDEN, SIMPLE = WXSM_DEF_FLAG_SIMPLE,
    NOFIRST = WXSM_DEF_FLAG_NOFIRST, NOLAST = WXSM_DEF_FLAG_NOLAST, MSGBYREF = WXSM_DEF_FLAG_MSGBYREF,
    IFACTIVE = WXSM_DEF_FLAG_IFACTIVE, HIWATER = WXSM_DEF_FLAG_HIWATER, LOWATER = WXSM_DEF_FLAG_LOWATER,
    SUMMATE = WXSM_DEF_FLAG_SUMMATE, TIMESTAMP = WXSM_DEF_FLAG_TIMESTAMP, NORESET = WXSM_DEF_FLAG_NORESET,
    ALIGNLEFT = WXSM_DEF_FLAG_ALIGNLEFT, PUBLISHED = WXSM_DEF_FLAG_PUBLISHED, NAMEDROWS = WXSM_DEF_FLAG_NAMEDROWS,
    VERTICAL = WXSM_DEF_FLAG_VERTICAL, NOROOTDSP = WXSM_DEF_FLAG_NOROOTDSP, PERSIST = WXSM_DEF_FLAG_PERSIST,
    GENERIC = WXSM_DEF_FLAG_GENERIC, INTERNAL = WXSM_DEF_FLAG_INTERNAL;

constexpr uint32_t GroupFlags(uint32_t group)
{
#define WXSM_GROUP(no, name, layout, rows, flags, cnt, init, at, title, explain) \
    if (group == (no)) return (flags);
#include "wxsm_catalogue.tbl"
    return 0;
}

// Published statistics of the group (every group: wxsmGroupCount) and
// kind (0: every kind), one row each; a vector counts once.
constexpr uint32_t PublishedCount(uint32_t group, uint32_t kind)
{
    uint32_t n = 0;
    auto at = [&](uint32_t g, uint32_t k, uint32_t f) {
        if ((group == wxsmGroupCount || group == g) && (kind == 0 || kind == k) &&
            ((GroupFlags(g) | f) & PUBLISHED))
            ++n;
    };
#define WXSM_WXSN(g, name, flags, size, title) at(wxsmGrp_##g, wxsmKindWXSN, (flags));
#define WXSM_WXSB(g, name, flags, size, clbk, ver, title) at(wxsmGrp_##g, wxsmKindWXSB, (flags));
#define WXSM_WXSM(g, name, flags, clbk, ver, title) at(wxsmGrp_##g, wxsmKindWXSM, (flags));
#define WXSM_WXSR(g, name, mode, parent, flags, ver, title) at(wxsmGrp_##g, wxsmKindWXSR, (flags) | (mode));
#define WXSM_WXSV(g, name, flags, count, prefix, clbk, ver, title) at(wxsmGrp_##g, wxsmKindWXSV, (flags));
#define WXSM_WXSQ(g, name, flags, count, size, clbk, ver, title) at(wxsmGrp_##g, wxsmKindWXSQ, (flags));
#define WXSM_WXSS(g, name, flags, title) at(wxsmGrp_##g, wxsmKindWXSS, (flags));
#include "wxsm_catalogue.tbl"
    return n;
}

constexpr uint32_t PublishedGroups(void)
{
    uint32_t n = 0;
    for (uint32_t g = 0; g < wxsmGroupCount; ++g)
        if (GroupFlags(g) & PUBLISHED) ++n;
    return n;
}
}  // namespace wxsmTbl

inline constexpr uint32_t wxsmPublishedStatCount = wxsmTbl::PublishedCount(wxsmGroupCount, 0);
inline constexpr uint32_t wxsmPublishedGroupCount = wxsmTbl::PublishedGroups();
static_assert(wxsmPublishedGroupCount == 27 && wxsmPublishedStatCount == 401 &&
                  wxsmTbl::PublishedCount(wxsmGroupCount, wxsmKindWXSM) +
                          wxsmTbl::PublishedCount(wxsmGroupCount, wxsmKindWXSR) ==
                      348 &&
                  wxsmTbl::PublishedCount(wxsmGroupCount, wxsmKindWXSB) == 26 &&
                  wxsmTbl::PublishedCount(wxsmGroupCount, wxsmKindWXSN) == 23 &&
                  wxsmTbl::PublishedCount(wxsmGroupCount, wxsmKindWXSV) == 4,
              "27 published groups: 401 statistics a row (348 numeric, 26 texts, 23 row names, 4 vectors)");

// One entry of the catalogue as the build and every walker read it.
struct wxsmEntryDefT {
    uint32_t       group;
    uint32_t       kind;        // wxsmStatKind
    uint32_t       offset;      // place in the row
    uint32_t       flags;       // the entry's own definition flags (a derived mode included)
    uint32_t       nameDsc;     // wxsmDescId of NAME and of the title
    uint32_t       descDsc;
    uint32_t       member;      // wxsmMemberId
    uint32_t       parentOffset;  // a derived entry's parent's place in the row
    uint32_t       size;        // text buffer bytes, bytes per ring message
    uint32_t       version;     // repository column version
    int32_t      (*count)(void);  // vector elements or ring slots, per row
    const char    *prefix;      // vector element labels
    wxsmActionClbk actionClbk;
    wxsmTextClbk   textClbk;
    wxsmRingClbk   ringClbk;
};

// One group of the catalogue.
// A multi-row group's row count, asked of the component that owns the
// group (by group number).
typedef uint32_t (*wxsmXCntFn)(uint32_t group);
struct wxsmGroupDefT {
    uint32_t    number;
    uint32_t    layout;         // wxsmKindWXSG, wxsmKindWXSH or wxsmKindWXSD
    uint32_t    inlineRows;     // rows of an inline group
    uint32_t    flags;          // the group's definition flags
    uint32_t    rowSize;        // bytes a row
    uint32_t    nameDsc;
    uint32_t    firstEntry;     // index into wxsmEntryDefs
    uint32_t    entryCount;
    uint32_t    slot;           // pRowArray place of a row-array group
    uint32_t    rootOffset;     // place of an inline group's rows in the root block
    wxsmXCntFn  cnt;
    void      (*init)(uint32_t group);
};

inline constexpr uint32_t wxsmEntryCount = 761;

extern std::atomic<wxsmRootBlkT *> wxsmRootBlk_p;
// Row 0's header of a group in the published root block, null without one
// (and for a number past the catalogue).
wxsmGrpHdrT *wxsmCatalogueGroup(uint32_t group);
// The statistics memory context (usage StatsMgr); null until the
// catalogue is built.
extern wxmmCtx *pWxsmMemCtx;
// Zero-filled blocks of the statistics context and their release, from
// any thread.
void *wxsmMemZeroed(size_t bytes);
void  wxsmMemFree(void *blk);
// The current second's slot (0 to 10) of the per-second rings.
extern std::atomic<uint32_t> wxCurSecIndex;

// ---------------------------------------------------------------------------
// Counter interface: (statistic, row, amount or value).  The row is not
// interpreted; it is handed to the action callback.  A null statistic is
// ignored.  No locks are taken; a statistic has one writer at a time.
void wxsmStatsGroupIncr(GStatsT *stat, uint32_t row, uint64_t amount);
void wxsmStatsGroupDecr(GStatsT *stat, uint32_t row, uint64_t amount);  // stops at 0
void wxsmStatsGroupSet(GStatsT *stat, uint32_t row, uint64_t value);
void wxsmStatsGroupMax(GStatsT *stat, uint32_t row, uint64_t value);
// Lowers to the value; a since-reset value of 0 counts as unset.
void wxsmStatsGroupMin(GStatsT *stat, uint32_t row, uint64_t value);
// The derived walk after a parent's change by x (amount or value).
void wxsmStatsGroupDerived(GStatsT *parent, uint32_t row, uint64_t x);
// Appends a message to a ring.
void wxsmGrpStatMessage(wxsmCircQT *ring, const char *text, uint32_t len);

// A value of a statistic, readable on any thread at any moment.
inline uint64_t wxsmStatGet(const uint64_t &v)
{
    return std::atomic_ref<uint64_t>(const_cast<uint64_t &>(v)).load(std::memory_order_relaxed);
}
inline void wxsmStatPut(uint64_t &v, uint64_t x)
{
    std::atomic_ref<uint64_t>(v).store(x, std::memory_order_relaxed);
}

// The update idiom of the counting components: through the counter
// interface when the statistic has a per-second part, else in place on
// curSinceReset (a monitoring notice for a published one); then a display
// pass is requested.  A null statistic or a missing root is skipped.
void wxsmStatsUpdIncr(GStatsT *stat, uint32_t row, uint64_t amount);
void wxsmStatsUpdDecr(GStatsT *stat, uint32_t row, uint64_t amount);
void wxsmStatsUpdSet(GStatsT *stat, uint32_t row, uint64_t value);
void wxsmStatsUpdMax(GStatsT *stat, uint32_t row, uint64_t value);
// Binds a component's copy of a statistic to the catalogue's statistic of
// the same group and position.
void wxsmStatsGroupSync(GStatsT *local, const GStatsT *catalogue);

// Display pass of the summary groups: counting sites ask for one after a
// change (testing bWxsmFormatNeeded first); readers run it before they
// read.  wxsmFormatNeeded sets the flag unless a pass is in progress and
// returns the in-progress flag; wxsmExecuteFormat runs the groups' display
// methods and clears the flag, so changes made during the pass ask for no
// further one.
extern std::atomic<int> bWxsmFormatNeeded;
extern std::atomic<int> bWxsmFormatInProgress;
int wxsmFormatNeeded(void);

// The statistics lock: the display pass, every change of a text
// statistic or a message ring, and every reading of them on a thread that
// does not own them (the monitoring service's pulls) hold it.  Counters
// and operation flags need none: they are relaxed atomics.  Taken around
// short copies only; recursive.
void wxsmStatsLock(void);
void wxsmStatsUnlock(void);

// Context groups and text statistics.
// A zero-filled block of rows for a context group (statistics context).
wxsmGrpHdrT *wxsmAlcCtxGrp(int group, int rows, int rowBytes);
void wxsmInitCtxGrp(wxsmGrpHdrT *catalogueGrp, wxsmGrpHdrT *newGrp);
// Unlinks a context group from its catalogue group's chain.  A block that
// wxsmAlcCtxGrp made is then owned by the statistics: it and the blocks of
// its statistics are freed once no walk of the chain can still hold it, so
// the owner forgets it and does not free it.  Groups kept inside an
// owner's record are only unlinked.
void wxsmFreCtxGrp(void *owner, wxsmGrpHdrT *catalogueGrp, wxsmGrpHdrT *ctxGrp);
// The value to report since start: curSinceReset for NORESET, else
// curSinceStart.
int64_t wxsmGetCtxGrpStatStartValue(const GStatsT *stat);

// Walks of context chains on any thread: between begin and end a walker
// may follow Ctxp (wxsmCtxNext) and read every group it reaches; released
// groups are reclaimed only after every walk that could reach them ended.
// Walkers skip groups whose Referenced is 0.
void wxsmWalkBegin(void);
void wxsmWalkEnd(void);
inline wxsmGrpHdrT *wxsmCtxNext(const wxsmGrpHdrT *h)
{
    return std::atomic_ref<wxsmGrpHdrT *>(const_cast<wxsmGrpHdrT *&>(h->Ctxp)).load(std::memory_order_acquire);
}
// Frees the released groups that no walk can hold any more; the number
// still waiting.
uint32_t wxsmReclaimCtxGrps(void);
void wxsmChgCtxGrpWXSN(GTextT *rowName, const char *text, uint32_t len);
void wxsmChgCtxGrpWXSB(GTextT *stat, const char *text, uint32_t len);
// The cells of a component's copy of a vector statistic, made on first
// use; null while they cannot be made.
GStatsT *wxsmPostInitWXSV(wxsmGrpHdrT *row, VStatsT *vec, const VStatsT *catalogueVec);
// Writes the relative address of a group's statistics page; returns the
// characters written.
int wxsmStatsGetGroupUrl(uint32_t group, char *buf, uint32_t size);

// ---------------------------------------------------------------------------
// Bounded formatting: always NUL-terminates (size > 0); returns the
// characters stored: the full length, size - 1 when cut, 0 for size 0.
int wxsmSnprintf(char *buf, uint32_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int wxsmVsnprintf(char *buf, uint32_t size, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));

// ---------------------------------------------------------------------------
// Operation timing: ring 0 active periods, ring 1 idle or stalled ones.
enum : uint32_t { wxsmStallKindGeneric = 1, wxsmStallKindFiber = 2, wxsmStallKindThread = 3 };

// One cache line each: a thread's kept entry shares no line with another's.
struct alignas(64) wxsmStallEntryT {
    uint32_t    inUse;
    int64_t     startTime;      // seconds
    int64_t     startUsec;      // microsecond counter at the start
    uint32_t    kind;
    void       *context;
    const char *name;
    // Set while a thread keeps the entry as its own: it is then opened and
    // closed by that thread without the ring's lock, and seq is odd while
    // the thread rewrites it so that the page skips a half-written row.
    uint32_t    kept;
    uint32_t    seq;
};

// The two rings (wxsm_stall.cpp); null until built.
struct wxsmStallRingT;
extern wxsmStallRingT *wxsmStall_x[2];
// The entries of a built ring, 0 for none.
uint32_t wxsmStallRingEntries(uint32_t ring);

// The entries of a ring for a setting (STATSMGRACTIVEMSGS,
// STATSMGRSTALLMSGS): up to 80 gives 80, above 1024 gives 1024.
uint32_t wxsmStallRingSize(uint32_t setting);
// Builds both rings once, before the catalogue.
void wxsmInitStallWithConfig(void);
// An open entry, or null when nothing is recorded: no root block, no
// statistics page in use, or the ring is full.
wxsmStallEntryT *wxsmStallBegin(uint32_t kind, void *context, uint32_t ring, const char *name);
// Closes the entry: 1 to the count statistic, the elapsed time in the
// duration statistic's unit to it.  A null or closed entry does nothing.
void wxsmStallEnd(uint32_t ring, wxsmStallEntryT *entry, uint32_t row, GStatsT *count, GStatsT *duration);
// A turn from one period to the other at one reading of the clock (a
// thread that goes from work to a wait, or back): closes entry (ring 0 or
// 1; null for none) as wxsmStallEnd does and opens an entry of the other
// ring as wxsmStallBegin does, starting when the closed one ended.  The
// opened entry, or null.
wxsmStallEntryT *wxsmStallTurn(uint32_t ring, wxsmStallEntryT *entry, uint32_t row, GStatsT *count, GStatsT *duration,
                               uint32_t kind, void *context, const char *name);
// Microseconds since the entry began; 0 for a null or closed entry.
uint64_t wxsmStallElapsed(const wxsmStallEntryT *entry);
// The page of a ring's open operations into buf (size bytes, filled with
// blanks behind the text): *length is the text's length.  Returns buf.
char *wxsmGetStallMsgReport(uint32_t ring, char *buf, uint32_t size, uint32_t *length);
// The menu cell of a ring's page; the characters written.
int wxsmStatsGetStallHref(uint32_t ring, char *buf, uint32_t size);
// The order of the page: larger elapsed times first.
int wxsmSortActiveStallMsg(const void *a, const void *b);

// ---------------------------------------------------------------------------
// Statistics utilities

// Sorts count elements of width bytes in place, ascending by the
// comparator (above 0: first belongs after second); not stable.  Nothing
// for a width above 1024 or fewer than 2 elements.
void wxsmQsort(void *base, uint32_t count, uint32_t width, int (*compare)(const void *, const void *));
// Group lookups by number (-1, the all-ones value, is every group): NAME
// ("" for -1 and numbers past the catalogue), title and explanation ("All
// Groups" for -1, "" past the catalogue).  wxsmGetGroupPublished gives
// "Public" or "Private".
const char *wxsmGetGroupGrpName(uint32_t group);
const char *wxsmGetGroupDescription(uint32_t group);
const char *wxsmStatsGetGroupUrlName(uint32_t group);
const char *wxsmStatsGetGroupUrlExpl(uint32_t group);
// The group whose page a request path names ("/stats_mgr" and a group's
// whole number or its NAME, anything after it), or -1.
int32_t wxsmStatsGetGroupUrlNum(const char *path, uint32_t len);
// One row of the statistics-manager menu; the characters written.
int wxsmStatsGetGroupHref(uint32_t group, char *buf, uint32_t size);
// The six-character word of the binary statistics file's mode, and its
// append at *len when the capacity exceeds *len + 6.
const char *wxsmLogMode(void);
void wxsmLogModeInsert(char *buf, uint32_t capacity, uint32_t *len);
// The initialiser of the statistics manager's own group 14: nothing to do.
void StatsStatsXInit(uint32_t group);

// ---------------------------------------------------------------------------
// What the counting layers read of the statistics service's state (the
// service sets it: statistics/wxsm.h).

// The statistics timer's clock: ticks since start, raised once per
// interval by the timer thread, read without a lock.
extern std::atomic<uint64_t> statistics_timerCount;
// Ticks per second: 1000000 / the timer interval in microseconds.
extern uint32_t statistics_timerIntervalsPerSecond;

// Start and last reset time in seconds.
extern std::atomic<int64_t> statistics_startTimestamp;
extern std::atomic<int64_t> statistics_resetTimestamp;

// The mode of the binary statistics file (wxsm_record.cpp).
enum : uint32_t {
    wxsmBinaryModeNormal = 0, wxsmBinaryModeRecord = 1, wxsmBinaryModeReplay = 2, wxsmBinaryModeEof = 3
};
extern std::atomic<uint32_t> wxsmBinaryMode;

// The statistics port's page-request record.  The countdown (ticks) is
// loaded by the MainService thread when the last page request ends and
// lowered by one per tick; while it or the request count is positive,
// statistics pages are in use.
struct wxsmStatsReqCtxT {
    std::atomic<int64_t> activityCountdown;
    std::atomic<int32_t> requestsInProgress;   // group pages, waiting ones included
    CondVar             *waiters;              // where group-page requests wait for their turn
};
extern wxsmStatsReqCtxT StatsReqCtx;

// ---------------------------------------------------------------------------
// In-memory trace log: categories 0 generic, 1 memory manager, 2
// statistics, 3 event log, each a ring of the MEMLOGROWS last entries (0:
// no log; outside 80 to 1024: 80).  An entry keeps its sequence number,
// time, thread and up to ten arguments of its format (80 bytes each); a
// "%n" is never written through.  Any thread may write at any time.
void wxmlInitWithConfig(void);
// Stops the log; its memory stays until exit.
void wxmlCleanUp(void);
// Between these no entry is written; the pages show the frozen rings.
void wxmlSuspendLog(void);
void wxmlResumeLog(void);
// The entries of a ring for a MEMLOGROWS setting, and of a category now.
uint32_t wxmlRowsFor(uint32_t setting);
uint32_t wxmlCategoryRows(uint32_t category);
void wxmlMemLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void wxmlPrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void wxmlMemLogCat(uint32_t category, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void wxmlMemLogInt(uint32_t category, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
// The trace-log pages: a category's name ("Unknown" above 3), the
// category of a request path ("/stats_log0" to "/stats_log3" exactly, else
// -1), and its rows newest first, one per call into out (0), until none is
// left (1).  The oldest entry of a full ring, the next to be overwritten,
// is not shown.
const char *wxmlStatsGetCategoryName(uint32_t category);
int32_t wxmlStatsGetCategoryUrlNum(const char *path, uint32_t len);
struct wxmlStatsFormatT {
    uint32_t magic;     // 0x87654321 while a pass is active
    uint32_t category;
    uint32_t stop;      // the category's next slot when the pass started
    uint32_t current;   // the slot the next row shows
};
void wxmlStatsFormatInit(wxmlStatsFormatT *f, uint32_t category);
int  wxmlStatsFormatOutput(wxmlStatsFormatT *f, char *out, uint32_t size);
void wxmlStatsFormatComplete(wxmlStatsFormatT *f);

// ---------------------------------------------------------------------------
// Counting off the MainService thread.
//
// Threads: the catalogue's counters have one writer each, the MainService
// thread (the request kinds: the statistics' Worker).  A counting call
// that a NetUser thread (or any thread but the MainService thread) makes
// does not write the catalogue: it adds into a cell of its own thread's
// slot (no lock; a cache-line padded slot head per thread, whose table of
// cells the thread allocates once, on its first count, from a memory
// context of its own), and wxsmTcellFold, on the MainService thread, makes
// the same call with what each cell gained since the last fold.  The fold runs at every tick of
// the statistics clock and before any figure is read (wxsmTcellSync: the
// display pass that every page and the repository run first, the XML
// protocol, a dump and the fiber that hands a page to a Worker), so a
// reader sees every figure counted before its read.  Every figure keeps
// its meaning and totals are exact.  On the
// MainService thread, and before the start-up or after the shutdown, the
// calls write the catalogue at once, as they always did.  A reset and
// an unreset fold first, so what the threads counted before it is
// counted before it, and nothing after it twice.
//
// The calls counted this way, one operation number each (the cell's key
// is the operation, a (16 bits), b (8 bits) and the site).
enum : uint32_t {
    wxsmTcellOpRequestTimed = 1,   // wxsmAsyncRecordRequestTimed: a stat, b notClient, v1 amount, v2 elapsed
    wxsmTcellOpTimed = 2,          // STATISTICS_RECORD_TIMED_x: a stat, v1 amount, v2 elapsed
    wxsmTcellOpGlobalNontimed = 3, // STATISTICS_RECORD_GLOBAL_NONTIMED_x: a stat, v1 delta
    wxsmTcellOpCacheRow = 4,       // wxcaStatAdd: a row, v1 delta
    wxsmTcellOpRuleCount = 5,      // a caching rule's counts: a row number, b count, v1 amount
    wxsmTcellOpRuleRecent = 6,     // a thread's recent requests of the caching rules: a its ring
};
typedef void (*wxsmTcellApplyFn)(uint32_t a, uint32_t b, int32_t site, int64_t v1, int64_t v2);
// Once, before the threads that count start (the shared slot's mutex).
void wxsmTcellStartUp(void);
// The last fold, once the counting threads have stopped; later calls write
// the catalogue at once again.
void wxsmTcellShutdown(void);
// Once every thread that counted has stopped: the threads' tables of cells
// are freed (each thread's table comes from a context of its own, made on
// its first count).
void wxsmTcellRelease(void);
// 1: counted in the calling thread's slot, the caller is done; 0: the
// caller is the MainService thread (or counting is not started) and makes
// its change itself.
inline int wxsmTcellAdd(uint32_t op, wxsmTcellApplyFn fn, uint32_t a, uint32_t b, int32_t site, int64_t v1,
                        int64_t v2);
// The same without the thread's memo (what wxsmTcellAdd does when the memo
// has not the cell): the thread's slot and the cell are looked up, and the
// memo is filled when the slot is the thread's own.
int      wxsmTcellAddLook(uint32_t op, wxsmTcellApplyFn fn, uint32_t a, uint32_t b, int32_t site, int64_t v1,
                          int64_t v2);
// The MainService thread only: applies every slot's changes; the number of
// cells that had any.
uint32_t wxsmTcellFold(void);
// Counts that a higher module keeps per thread in counters of its own (the
// front end's hit road answers) and gives to the catalogue in the same
// pass: fold applies what they gained since the last pass (the number of
// rows that gained any), pending is 1 while any wait for the pass.  The
// module sets both before its threads start; null: none keeps any.
struct wxsmTcellFoldHookT {
    uint32_t (*fold)(void);
    int (*pending)(void);
};
extern wxsmTcellFoldHookT wxsmTcellFoldHook;
// Every change counted before the call is in the catalogue when it
// returns: on the MainService thread, a fold; on the server's own other
// threads nothing (a Worker or a reconfiguration's Dispatch thread reads
// what the fiber that handed it its work folded first, wxsmTcellSync
// there); on a library's thread (the monitoring service's), the wait for
// the next whole fold, bounded (the figures of the last fold stand when
// it runs out).
void     wxsmTcellSync(void);
// Off the MainService thread: waits until a fold that began after the
// call has ended, at most ms; 1 it did, 0 the time ran out.
int      wxsmTcellAwaitFold(uint32_t ms);
// Around a call on the MainService thread that may wait for something a
// reader waiting for a fold holds (the monitoring library's call lock,
// which its pulls hold while they read): meanwhile no reader waits, and
// the readers waiting let go at once (they read what is folded), since
// only the MainService thread folds and their wait would end at its bound
// only.  Nested calls are counted.
void     wxsmTcellCutWaitsBegin(void);
void     wxsmTcellCutWaitsEnd(void);
// Readers waiting for a fold now; waits cut short so far; waits that ran
// out so far.
int32_t  wxsmTcellFoldWaiters(void);
uint64_t wxsmTcellWaitsCut(void);
uint64_t wxsmTcellWaitsTimedOut(void);
int      wxsmTcellOn(void);
uint64_t wxsmTcellFolds(void);

// A cell of a thread's table, and the thread's memo of the cell each
// operation last counted in (by the operation's number modulo
// wxsmTcellMemoOps): a thread's calls of one operation mostly count the
// same key again (a hit's request kind, its bytes, its rule), and such a
// call is then a few stores into the thread's own cell, made here with no
// call, no look in the table and no question of the thread's role.  The
// memo holds while the counting's arming word and the thread roles' word
// have the values it was filled under: a start, a stop and a release move
// the arming word, and a change of roles the other, so a memo filled
// before either is not taken.  Only the thread's own slot is memoed,
// never the shared one.
struct wxsmTcellCellT {
    std::atomic<uint64_t>          key;   // 0: unused
    std::atomic<wxsmTcellApplyFn>  apply;
    std::atomic<int64_t>           v1, v2;
    std::atomic<uint64_t>          seq;   // odd while the writer changes v1 and v2
    int64_t                        done1, done2;   // the fold's alone
};
constexpr uint32_t wxsmTcellMemoOps = 8;
struct wxsmTcellMemoT {
    uint64_t        key;    // 0: none
    wxsmTcellCellT *cell;
};
struct wxsmTcellThreadT {
    uint32_t                      arm;     // the arming word when filled; 0 none
    uint32_t                      roles;   // the roles' word when filled
    const std::atomic<uint32_t>  *rolesWord;
    std::atomic<uint32_t>        *dirty;   // the thread's slot's
    wxsmTcellMemoT                last[wxsmTcellMemoOps];
};
extern constinit thread_local wxsmTcellThreadT wxsmTcellThread;
// Nonzero while counting is started, a value no earlier start had.
extern constinit std::atomic<uint32_t> wxsmTcellArm;

inline uint64_t wxsmTcellKey(uint32_t op, uint32_t a, uint32_t b, int32_t site)
{
    return (static_cast<uint64_t>(op & 0xff) << 56) | (static_cast<uint64_t>(a & 0xffff) << 40) |
           (static_cast<uint64_t>(b & 0xff) << 32) | static_cast<uint32_t>(site);
}

// The cell's one writer at a time (its slot's thread, or the holder of the
// shared slot's mutex) adds to its sums: the sequence count is odd while
// it writes.  A sum that gains nothing is written with its own value.
inline void wxsmTcellBump(wxsmTcellCellT *c, int64_t v1, int64_t v2)
{
    const uint64_t seq = c->seq.load(std::memory_order_relaxed);
    c->seq.store(seq + 1, std::memory_order_relaxed);
    // Release stores: a fold that reads a new sum sees the odd count too.
    c->v1.store(c->v1.load(std::memory_order_relaxed) + v1, std::memory_order_release);
    c->v2.store(c->v2.load(std::memory_order_relaxed) + v2, std::memory_order_release);
    c->seq.store(seq + 2, std::memory_order_release);
}

inline int wxsmTcellAdd(uint32_t op, wxsmTcellApplyFn fn, uint32_t a, uint32_t b, int32_t site, int64_t v1,
                        int64_t v2)
{
    wxsmTcellThreadT &t = wxsmTcellThread;
    const uint64_t key = wxsmTcellKey(op, a, b, site);
    const wxsmTcellMemoT &m = t.last[op % wxsmTcellMemoOps];
    // A memo is filled only with an arming word and a roles' word, so
    // neither is read through null once a key matched.
    if (m.key == key && t.arm == wxsmTcellArm.load(std::memory_order_acquire) &&
        t.roles == t.rolesWord->load(std::memory_order_acquire)) {
        if ((v1 | v2) == 0) return 1;
        wxsmTcellBump(m.cell, v1, v2);
        t.dirty->store(1, std::memory_order_release);
        return 1;
    }
    return wxsmTcellAddLook(op, fn, a, b, site, v1, v2);
}

#endif
