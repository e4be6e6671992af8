// The binary record-and-playback file "stats_data" of the logs directory.
//
// A recording is a 1,024-byte header and records back to back.  The
// header holds the block size (106,880) at 0, the interval at 4, the host
// name at 8 and the root block's first 80 bytes (its magic 0xb000000
// first) at 304; from 384 it describes the layout the records were made
// under: the row count and row size of every recorded piece and a digest
// of the catalogue's entry places.  Playback refuses a file whose layout
// differs from the live catalogue's, so a recording made under another
// configuration or build is never shown with counters taken from the
// wrong bytes.
//
// A record is the root block's image, then GenericStats' row, then the
// row array of each of the 46 row-array groups in slot order.  Only
// plain values are copied into a record's image (counters, flags, counts
// and indexes); every reference field is written as zero, so no address
// of the writing process reaches the file.  Playback takes only the three
// counters of each numeric statistic into the live rows: texts, vectors,
// rings and headers stay the live ones, and nothing read from the file is
// ever followed.
//
// Threads: the file opens on the start-up thread; records are written on
// the statistics timer thread (RECORD) and read by the statistics-manager
// page on whichever thread renders it (REPLAY, one render at a time).  The
// two modes exclude each other, so the stream has one user.
#include "wxsm.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

std::FILE *wxsmFp = nullptr;
std::atomic<int32_t> wxsmRecordCnt{0};

namespace {

constexpr uint32_t x_BlockSize = 106880;
constexpr uint32_t x_HeaderSize = 1024;
constexpr uint64_t x_Magic = 0xb000000;
// The layout record: piece count, then (rows, row bytes) per piece, then
// the digest of the catalogue's entries.
constexpr uint32_t x_LayoutAt = 384;
constexpr uint32_t x_Pieces = 1 + wxsmRowSlotCount;
constexpr uint32_t x_LayoutPairsAt = x_LayoutAt + 8;
constexpr uint32_t x_DigestAt = x_LayoutPairsAt + 8 * x_Pieces;
static_assert(x_DigestAt + 8 <= x_HeaderSize, "the layout record fits the header's zero area");

// Scratch of the writer and the reader: the root image and the largest
// piece, made once in the statistics context when the file opens.
char    *x_Image = nullptr;
char    *x_Piece = nullptr;
uint64_t x_PieceSize = 0;

uint64_t x_Fnv(uint64_t h, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        h ^= (v >> (8 * i)) & 0xff;
        h *= 0x100000001b3ull;
    }
    return h;
}

// The places of every entry of the catalogue: a build that lays out its
// rows differently gives another digest.
uint64_t x_Digest(void)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint32_t i = 0; i < wxsmEntryCount; ++i) {
        h = x_Fnv(h, wxsmEntryDefs[i].group);
        h = x_Fnv(h, wxsmEntryDefs[i].kind);
        h = x_Fnv(h, wxsmEntryDefs[i].offset);
    }
    for (uint32_t g = 0; g < wxsmGroupCount; ++g) {
        const wxsmGroupDefT *d = wxsmGroupDef(g);
        h = x_Fnv(h, d ? d->rowSize : 0);
        h = x_Fnv(h, d ? d->layout : 0);
    }
    return h;
}

// Piece k: 0 GenericStats, 1 + slot a row array.  The group, and its rows
// in the live root block (null when absent).
const wxsmGroupDefT *x_PieceGroup(uint32_t k)
{
    if (k == 0) return wxsmGroupDef(wxsmGrp_GenericStats);
    for (uint32_t g = 1; g < wxsmGroupCount; ++g) {
        const wxsmGroupDefT *d = wxsmGroupDef(g);
        if (d && d->layout == wxsmKindWXSD && d->slot == k - 1) return d;
    }
    return nullptr;
}

wxsmGrpHdrT *x_PieceRows(wxsmRootBlkT *root, uint32_t k)
{
    if (!root) return nullptr;
    if (k == 0) return root->pGenericStats ? &root->pGenericStats->hdr : nullptr;
    return static_cast<wxsmGrpHdrT *>(root->pRowArray[k - 1]);
}

// Rows and row bytes of a piece as the live header gives them; 0 and 0
// for an absent piece.
void x_PieceShape(wxsmRootBlkT *root, uint32_t k, uint32_t *nelem, uint32_t *selem)
{
    const wxsmGrpHdrT *h = x_PieceRows(root, k);
    *nelem = h ? h->Nelem : 0;
    *selem = h ? h->Selem : 0;
    if (*nelem == 0 || *selem == 0) *nelem = *selem = 0;
}

uint64_t x_Load64(const uint64_t &v) { return wxsmStatGet(v); }

// The plain fields of a row's image: the header's counts and flags and
// each entry's values; references stay zero.  dst is zero-filled.
void x_ImageRow(const wxsmGroupDefT *d, const char *src, char *dst)
{
    const wxsmGrpHdrT *h = reinterpret_cast<const wxsmGrpHdrT *>(src);
    wxsmGrpHdrT *o = reinterpret_cast<wxsmGrpHdrT *>(dst);
    o->GrpName.len = h->GrpName.len;
    o->Descrip.len = h->Descrip.len;
    o->Explain.len = h->Explain.len;
    o->Referenced = h->Referenced;
    o->Flags = h->Flags;
    o->Operations = h->Operations;
    o->Nelem = h->Nelem;
    o->Selem = h->Selem;
    o->nCtxIndex = h->nCtxIndex;
    o->nCtxRowIndex = h->nCtxRowIndex;
    // Copies made on other threads move the count on.
    o->nCtxCount = std::atomic_ref<int32_t>(const_cast<int32_t &>(h->nCtxCount)).load(std::memory_order_relaxed);
    o->nXmlIndex = h->nXmlIndex;
    o->eGrpType = h->eGrpType;
    for (uint32_t i = 0; i < d->entryCount; ++i) {
        const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
        const char *at = src + e.offset;
        char *to = dst + e.offset;
        switch (e.kind) {
        case wxsmKindWXSM:
        case wxsmKindWXSR:
        case wxsmKindWXSS: {
            const GStatsT *s = reinterpret_cast<const GStatsT *>(at);
            GStatsT *t = reinterpret_cast<GStatsT *>(to);
            t->curSinceReset = x_Load64(s->curSinceReset);
            t->curSinceStart = x_Load64(s->curSinceStart);
            t->numStartup = x_Load64(s->numStartup);
            t->Flags = s->Flags;
            t->Operations = s->Operations;
            break;
        }
        case wxsmKindWXSV: {
            const VStatsT *s = reinterpret_cast<const VStatsT *>(at);
            VStatsT *t = reinterpret_cast<VStatsT *>(to);
            t->eMagic = s->eMagic;
            t->nCount = s->nCount;
            t->nPrefixLen = s->nPrefixLen;
            break;
        }
        case wxsmKindWXSQ: {
            const wxsmCircQT *s = reinterpret_cast<const wxsmCircQT *>(at);
            wxsmCircQT *t = reinterpret_cast<wxsmCircQT *>(to);
            t->eMagic = s->eMagic;
            t->Flags = s->Flags;
            t->nCount = s->nCount;
            t->nSize = s->nSize;
            t->nIndex = s->nIndex;
            t->nMsgNo = s->nMsgNo;
            break;
        }
        case wxsmKindWXSB:
        case wxsmKindWXSN: {
            const GTextT *s = reinterpret_cast<const GTextT *>(at);
            GTextT *t = reinterpret_cast<GTextT *>(to);
            t->Flags = s->Flags;
            t->Operations = s->Operations;
            t->nBufferSize = s->nBufferSize;
            break;
        }
        default: break;
        }
    }
}

// The root block's image: its head, its times and the inline groups'
// rows; the references (GenericStats, the row arrays, the time zone
// name of the cached time) stay zero.
void x_ImageRoot(const wxsmRootBlkT *root, char *dst)
{
    memset(dst, 0, x_BlockSize);
    wxsmRootBlkT *o = reinterpret_cast<wxsmRootBlkT *>(dst);
    o->eMagic = root->eMagic;
    o->bTiledOutput = root->bTiledOutput;
    o->tStart = root->tStart;
    o->tReset = root->tReset;
    o->tNow = std::atomic_ref<int64_t>(const_cast<int64_t &>(root->tNow)).load(std::memory_order_relaxed);
    o->nGroups = root->nGroups;
    (void)wxsmTmNowLoad(root, &o->tmNow);
    o->tmNow.tm_zone = nullptr;
    for (uint32_t g = 1; g < wxsmGroupCount; ++g) {
        const wxsmGroupDefT *d = wxsmGroupDef(g);
        if (!d || d->layout != wxsmKindWXSH) continue;
        for (uint32_t r = 0; r < d->inlineRows; ++r) {
            const size_t at = d->rootOffset + static_cast<size_t>(r) * d->rowSize;
            x_ImageRow(d, reinterpret_cast<const char *>(root) + at, dst + at);
        }
    }
}

// Takes the counters of a row image into the live row.
void x_TakeRow(const wxsmGroupDefT *d, const char *img, char *live)
{
    for (uint32_t i = 0; i < d->entryCount; ++i) {
        const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
        if (e.kind != wxsmKindWXSM && e.kind != wxsmKindWXSR && e.kind != wxsmKindWXSS) continue;
        const GStatsT *s = reinterpret_cast<const GStatsT *>(img + e.offset);
        GStatsT *t = reinterpret_cast<GStatsT *>(live + e.offset);
        wxsmStatPut(t->curSinceReset, s->curSinceReset);
        wxsmStatPut(t->curSinceStart, s->curSinceStart);
        wxsmStatPut(t->numStartup, s->numStartup);
    }
}

// A replayed statistic has no per-second part from now on: its rings
// would not move (the per-second pass stands still in playback).
void x_MarkStat(GStatsT *s)
{
    std::atomic_ref<AStatsT *>(s->pAstat).store(nullptr, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(s->Flags).fetch_and(~uint32_t{WXSM_DEF_FLAG_TIMED | WXSM_DEF_FLAG_RECENT | WXSM_DEF_FLAG_RPS},
                                                  std::memory_order_relaxed);
}

void x_MarkRow(const wxsmGroupDefT *d, char *live, bool header)
{
    if (header) wxsmCutCtxChain(reinterpret_cast<wxsmGrpHdrT *>(live));
    for (uint32_t i = 0; i < d->entryCount; ++i) {
        const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
        if (e.kind == wxsmKindWXSM || e.kind == wxsmKindWXSR || e.kind == wxsmKindWXSS) {
            x_MarkStat(reinterpret_cast<GStatsT *>(live + e.offset));
        } else if (e.kind == wxsmKindWXSV) {
            VStatsT *v = reinterpret_cast<VStatsT *>(live + e.offset);
            GStatsT *cells = std::atomic_ref<GStatsT *>(v->pStats).load(std::memory_order_acquire);
            for (int32_t k = 0; cells && k < v->nCount; ++k) x_MarkStat(&cells[k]);
        }
    }
}

int x_Mode(void) { return static_cast<int>(wxsmBinaryMode.load(std::memory_order_relaxed)); }

void x_NextDue(void)
{
    const uint64_t ticks =
        wxsmBinaryRecordInterval.load(std::memory_order_relaxed) * uint64_t{statistics_timerIntervalsPerSecond};
    wxsmBinaryNextRecordTick.store(statistics_timerCount.load(std::memory_order_relaxed) + ticks,
                                   std::memory_order_relaxed);
}

// The scratch blocks for the live layout; false when a piece is too large
// to hold.
bool x_Scratch(wxsmRootBlkT *root)
{
    uint64_t most = 0;
    for (uint32_t k = 0; k < x_Pieces; ++k) {
        uint32_t n, s;
        x_PieceShape(root, k, &n, &s);
        if (uint64_t{n} * s > most) most = uint64_t{n} * s;
    }
    if (most > wxmmMaxRequestLen) return false;
    x_Image = static_cast<char *>(wxsmMemZeroed(x_BlockSize));
    x_Piece = static_cast<char *>(wxsmMemZeroed(most ? most : 1));
    x_PieceSize = most;
    return x_Image && x_Piece;
}

// A recording's stream buffers one whole record, so that each record
// reaches the file in one write when it is flushed.
void x_RecordBuffer(wxsmRootBlkT *root)
{
    uint64_t total = x_BlockSize;
    for (uint32_t k = 0; k < x_Pieces; ++k) {
        uint32_t n, s;
        x_PieceShape(root, k, &n, &s);
        total += uint64_t{n} * s;
    }
    if (total > wxmmMaxRequestLen) return;
    if (char *buf = static_cast<char *>(wxsmMemZeroed(total))) (void)setvbuf(wxsmFp, buf, _IOFBF, total);
}

// The layout record of the live catalogue into a header.
void x_PutLayout(wxsmRootBlkT *root, unsigned char *hdr)
{
    const uint32_t pieces = x_Pieces;
    memcpy(hdr + x_LayoutAt, &pieces, 4);
    for (uint32_t k = 0; k < x_Pieces; ++k) {
        uint32_t pair[2];
        x_PieceShape(root, k, &pair[0], &pair[1]);
        memcpy(hdr + x_LayoutPairsAt + 8 * k, pair, 8);
    }
    const uint64_t digest = x_Digest();
    memcpy(hdr + x_DigestAt, &digest, 8);
}

FILE *x_Create(const char *path)
{
    // Never through a link, never readable by others; an existing file is
    // emptied and brought to the same mode.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    (void)fchmod(fd, 0600);
    FILE *fp = fdopen(fd, "w");
    if (!fp) close(fd);
    return fp;
}

FILE *x_OpenRead(const char *path)
{
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    FILE *fp = fdopen(fd, "r");
    if (!fp) close(fd);
    return fp;
}
}  // namespace

int wxsmBinaryFileName(char *buf, uint32_t size)
{
    const char *logs = Env_GetQuenvarLogsDir();
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    if (!logs || !*logs) return 0;
    const int n = wxsmSnprintf(buf, size, "%s%s%s", logs, "/", "stats_data");
    // A path cut short would name another file: none at all then.
    if (static_cast<size_t>(n) != strlen(logs) + 11) {
        buf[0] = '\0';
        return 0;
    }
    return 1;
}

void wxsmBinaryOpenFile(void)
{
    if (wxsmFp) return;
    const XMLCfg_MiscT *misc = globalCfg.internal ? globalCfg.internal->misc : nullptr;
    const uint32_t configured = misc ? misc->statsMgrLogMode : 0;
    if (configured != wxsmBinaryModeRecord && configured != wxsmBinaryModeReplay) return;
    wxsmBinaryMode.store(configured, std::memory_order_relaxed);
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    if (!root) return;
    char path[512];
    if (!wxsmBinaryFileName(path, 511)) return;

    if (configured == wxsmBinaryModeRecord) {
        wxsmBinaryRecordInterval.store(misc->statsMgrLogInterval, std::memory_order_relaxed);
        FILE *fp = x_Create(path);
        if (!fp) return;
        wxsmFp = fp;
        if (!x_Scratch(root)) {
            wxsmBinaryCloseFile();
            return;
        }
        x_RecordBuffer(root);
        unsigned char hdr[x_HeaderSize];
        memset(hdr, 0, sizeof hdr);
        const uint32_t block = x_BlockSize;
        const uint32_t interval = static_cast<uint32_t>(misc->statsMgrLogInterval);
        memcpy(hdr, &block, 4);
        memcpy(hdr + 4, &interval, 4);
        char host[256];
        memset(host, 0, sizeof host);
        (void)gethostname(host, 255);
        memcpy(hdr + 8, host, 255);
        memcpy(hdr + 304, root, 80);
        x_PutLayout(root, hdr);
        if (fwrite(hdr, x_HeaderSize, 1, fp) != 1 || fflush(fp) != 0) {
            wxsmBinaryCloseFile();
            return;
        }
        // The due tick is set when the statistics timer is configured, so
        // that the first record falls due one interval after it starts.
        x_NextDue();
        return;
    }

    FILE *fp = x_OpenRead(path);
    if (!fp) return;
    wxsmFp = fp;
    unsigned char hdr[x_HeaderSize];
    unsigned char live[x_HeaderSize];
    memset(live, 0, sizeof live);
    x_PutLayout(root, live);
    uint32_t block = 0;
    uint64_t magic = 0;
    if (fread(hdr, x_HeaderSize, 1, fp) != 1) {
        wxsmBinaryCloseFile();
        return;
    }
    memcpy(&block, hdr, 4);
    memcpy(&magic, hdr + 304, 8);
    if (block != x_BlockSize || magic != x_Magic ||
        memcmp(hdr + x_LayoutAt, live + x_LayoutAt, x_DigestAt + 8 - x_LayoutAt) != 0 || !x_Scratch(root) ||
        !wxsmReadBlk_p || wxsmReadBlk_p == root) {
        wxsmBinaryCloseFile();
        return;
    }
}

void wxsmBinaryCloseFile(void)
{
    if (!wxsmFp) return;
    // What is buffered reaches the file; the stream itself stays.
    (void)fflush(wxsmFp);
    wxsmBinaryMode.store(wxsmBinaryModeEof, std::memory_order_relaxed);
}

void wxsmBinaryWriteGroup(const void *data, size_t size, size_t count)
{
    if (!wxsmFp || !data || size == 0 || count == 0) return;
    if (x_Mode() != wxsmBinaryModeRecord) return;
    if (fwrite(data, size, count, wxsmFp) != count) wxsmBinaryCloseFile();
}

void wxsmBinaryReadGroup(void *buf, size_t size, size_t count)
{
    if (!wxsmFp || !buf || size == 0 || count == 0) return;
    if (x_Mode() != wxsmBinaryModeReplay) return;
    if (fread(buf, size, count, wxsmFp) != count) wxsmBinaryCloseFile();
}

void wxsmBinaryWriteFile(void)
{
    if (x_Mode() != wxsmBinaryModeRecord) return;
    wxsmBinaryRecordsDue.fetch_add(1, std::memory_order_relaxed);
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    if (wxsmFp && wxsmReadBlk_p && root && x_Image && x_Piece) {
        x_ImageRoot(root, x_Image);
        wxsmBinaryWriteGroup(x_Image, x_BlockSize, 1);
        for (uint32_t k = 0; k < x_Pieces && x_Mode() == wxsmBinaryModeRecord; ++k) {
            uint32_t n, s;
            x_PieceShape(root, k, &n, &s);
            const wxsmGroupDefT *d = x_PieceGroup(k);
            if (!n || !d || uint64_t{n} * s > x_PieceSize) continue;
            char *rows = reinterpret_cast<char *>(x_PieceRows(root, k));
            memset(x_Piece, 0, static_cast<size_t>(n) * s);
            for (uint32_t r = 0; r < n; ++r)
                x_ImageRow(d, rows + static_cast<size_t>(r) * s, x_Piece + static_cast<size_t>(r) * s);
            wxsmBinaryWriteGroup(x_Piece, s, n);
        }
        // A record reaches the file whole, so that a reader of a running
        // recording (and a stop without an orderly exit) meets complete
        // records; a full disk ends the file here.
        if (x_Mode() == wxsmBinaryModeRecord && fflush(wxsmFp) != 0) wxsmBinaryCloseFile();
        wxsmRecordCnt.fetch_add(1, std::memory_order_relaxed);
    }
    x_NextDue();
}

void wxsmBinaryReadFile(void)
{
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    if (!wxsmFp || !wxsmReadBlk_p || !root || x_Mode() != wxsmBinaryModeReplay || !x_Piece) return;
    wxsmBinaryReadGroup(wxsmReadBlk_p, x_BlockSize, 1);
    for (uint32_t k = 0; k < x_Pieces; ++k) {
        uint32_t n, s;
        x_PieceShape(root, k, &n, &s);
        const wxsmGroupDefT *d = x_PieceGroup(k);
        if (!n || !d) continue;
        char *rows = reinterpret_cast<char *>(x_PieceRows(root, k));
        const bool reading = x_Mode() == wxsmBinaryModeReplay;
        wxsmBinaryReadGroup(x_Piece, s, n);
        // Only a piece read whole is taken.
        if (reading && x_Mode() == wxsmBinaryModeReplay)
            for (uint32_t r = 0; r < n; ++r)
                x_TakeRow(d, x_Piece + static_cast<size_t>(r) * s, rows + static_cast<size_t>(r) * s);
        for (uint32_t r = 0; r < n; ++r) x_MarkRow(d, rows + static_cast<size_t>(r) * s, k != 0);
    }
    wxsmRecordCnt.fetch_add(1, std::memory_order_relaxed);
}
