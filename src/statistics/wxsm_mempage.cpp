// The memory manager's page: overall sizes and system allocations, the
// usage rows, the free queues, the garbage collection handlers, and the
// memory given back to the system with the memory file's state, five
// tables inside one captioned table.  One renderer serves both programs,
// each giving its differences as a wxsmMemPageProgramT (the cache
// server's "/stats_mem", with its 41 usage rows, is below).  The page
// reads the manager's globals and the statistics rows without a lock, so
// figures of one page need not agree with each other; it changes nothing
// and allocates nothing.
#include "wxsm.h"

#include <cstring>

#include "memmgr/wxmm.h"
#include "string/wxstr.h"

namespace {

// Picked by fixed index: the usage table takes 3, 1 and 2, the garbage collection table 1, 2 and
// 0, so a changed order would mislabel rows.
const char *const pRowTypeName_wxsmhtm[4] = {"Last", "Avg", "Max", "Cur"};
const char *const pFreeQueRowTypeName_wxsmhtm[3] = {"Alloc'd", "In Use", "Avail."};
// Fills cells that have nothing to show, so that a browser still draws their borders.
const char szNull_wxsmhtm[] = "&nbsp;";

// The page being rendered: buffer, size and length.
struct x_PageT {
    // The buffer and the length belong to the caller. The length leaves out the terminator, and
    // each append writes a new one at the end.
    char     *buf;
    uint32_t  size;
    uint32_t *len;
};

// The bounded append: the text goes in whole while the length stays below
// the bound, else it is dropped.
void x_Add(x_PageT *p, const char *text, uint64_t bound)
{
    const size_t n = strlen(text);
    // The terminator needs a place too, hence >= and not >. At length 90 with bound 100 a text of
    // 9 characters goes in and its terminator takes index 99; one of 10 is dropped. Bounds below
    // the buffer size hold back room for closing tags and the page's foot.
    if (*p->len + n >= bound) return;
    memcpy(p->buf + *p->len, text, n + 1);
    *p->len += static_cast<uint32_t>(n);
}

// The two overloads let X_QV read a statistics row and a plain counter of the manager with the
// same expression.
uint64_t x_V(const GStatsT &s) { return wxsmStatGet(s.curSinceReset); }
uint64_t x_V(const uint64_t &v) { return wxsmStatGet(v); }

// The difference of a total and its freed total, 0 when not below.
uint64_t x_Cur(uint64_t tot, uint64_t freed) { return freed < tot ? tot - freed : 0; }
// Rounds up, so that a small amount does not vanish: 1 and 1024 bytes give 1, 1025 give 2, and 0
// stays 0.
uint64_t x_Kb(uint64_t x) { return (x + 1023) / 1024; }

// A cell of a value and the figure computed from it: "0" for a value of
// 0, "&lt;1" for a figure of 0 (of its low 32 bits when narrow), else
// the figure in full or its low 32 bits.
void x_Cell(char *out, uint64_t value, uint64_t figure, bool narrow)
{
    // The value tells a true zero from a figure that was only rounded down to zero: 3 items over
    // 10 contexts have the figure 0 but show as less than 1. The output must hold 24 bytes, enough
    // for the 20 digits of the largest 64-bit number.
    if (value == 0) {
        wxsmSnprintf(out, 24, "0");
        return;
    }
    if (narrow) figure &= 0xffffffffu;
    if (figure == 0) {
        wxsmSnprintf(out, 24, "&lt;1");
        return;
    }
    wxsmSnprintf(out, 24, "%llu", static_cast<unsigned long long>(figure));
}

// The average cell: as the current one while at most one item was
// averaged over, else the total's figure over the items.
void x_AvgCell(char *out, const char *cur, uint64_t tot, uint64_t items, bool kilobytes)
{
    // This also keeps an item count of 0 away from the division below.
    if (items <= 1) {
        wxsmSnprintf(out, 24, "%s", cur);
        return;
    }
    // For sizes, 10240 bytes over 4 items is 11263 / 4096, which gives 2. The total goes along as
    // the value, so a small average shows as less than 1 and only an empty total as 0.
    const uint64_t figure = kilobytes ? (tot + 1023) / (1024 * items) : tot / items;
    x_Cell(out, tot, figure, false);
}
}  // namespace

// A duration in seconds as the page shows it: "hh:mm:ss", with the days
// before it ("01d 01:01:01") from one day on.
int wxsmHtmDurationText(char *out, uint32_t size, uint64_t s)
{
    // The time within the day, at most 23:59:59. Both forms end with it, so it is built before the
    // days are looked at.
    char hms[24];
    wxsmSnprintf(hms, sizeof hms, "%02u:%02u:%02u", static_cast<uint32_t>((s % 86400) / 3600),
                 static_cast<uint32_t>((s % 3600) / 60), static_cast<uint32_t>(s % 60));
    if (s < 86400) return wxsmSnprintf(out, size, "%s", hms);
    return wxsmSnprintf(out, size, "%02ud %s", static_cast<uint32_t>(s / 86400), hms);
}

namespace {
// The program whose page is being rendered.
const wxsmMemPageProgramT *x_Prog = nullptr;

// Heads and values are built side by side in one loop, so a column's title and its figure cannot
// get out of step. The whole row is then appended as one text and is never cut in the middle of a
// cell.
void x_SizeTable(x_PageT *p, wxsmRootBlkT *root)
{
    // The header cells and the row, each appended whole.
    char head[1024], row[256];
    uint32_t h = static_cast<uint32_t>(wxsmSnprintf(head, sizeof head, "%s", "<TABLE ALIGN=center BORDER=1>\n"));
    uint32_t r = static_cast<uint32_t>(wxsmSnprintf(row, sizeof row, "%s", "<TR ALIGN=RIGHT>"));
    for (uint32_t i = 0; i < x_Prog->sizeColCnt; ++i) {
        const wxsmMemPageSizeColT &c = x_Prog->sizeCols[i];
        const uint64_t v = c.value(root);
        // Shifted before it is narrowed, so a size above 4 GB still comes out right: 8589934592
        // bytes show as 8192M. The fraction is dropped, so 1572864 bytes show as 1M.
        const uint32_t shown = static_cast<uint32_t>(c.megabytes ? v >> 20 : v);
        // The test comes before the subtraction: with h past the array's size, the remaining room
        // would wrap to a huge number.
        if (h < sizeof head) h += static_cast<uint32_t>(wxsmSnprintf(head + h, sizeof head - h, "<TH>%s</TH>\n", c.head));
        if (r < sizeof row)
            r += static_cast<uint32_t>(wxsmSnprintf(row + r, sizeof row - r, c.megabytes ? "<TD>%uM</TD>" : "<TD>%u</TD>",
                                                    shown));
    }
    if (r < sizeof row) wxsmSnprintf(row + r, sizeof row - r, "%s", "</TR>\n");
    x_Add(p, head, p->size - 10);
    x_Add(p, row, p->size - 10);
    x_Add(p, "</TABLE>\n", p->size - 10);
}

void x_UsageTable(x_PageT *p, wxsmRootBlkT *root)
{
    x_Add(p, "<TABLE ALIGN=center BORDER=1><CAPTION><H4>Per Usage Statistics</H4></CAPTION>\n<TH>Usage</TH>\n"
             "<TH>Type</TH>\n<TH>Count</TH>\n<TH>Allocated</TH>\n<TH>In-Use</TH>\n<TH>Segments</TH>\n<TH>Gets</TH>\n"
             "<TH>Frees</TH>\n",
          p->size - 10);
    const char fmt[] = "<TR ALIGN=RIGHT><TD>%s</TD><TD>%s</TD><TD>%s</TD><TD>%sK</TD><TD>%sK</TD><TD>%s</TD>"
                       "<TD>%s</TD><TD>%s</TD></TR>\n";
    // Stands in for each usage row when there is no root block and the program wants its rows
    // shown as zeros; otherwise the table then has only its head.
    static const wxmmUsageStatsX zero{};
    const bool rows = root != nullptr;
    const uint32_t count = rows || x_Prog->zeroRowsWithoutRoot ? x_Prog->usageRowCnt : 0;
    for (uint32_t j = 0; j < count; ++j) {
        const wxmmUsageStatsX &u = rows ? root->in_wxmmUsageStatsX[j] : zero;
        // The row's name as the memory manager gave it, whole: the
        // document contents row's is its link to the document statistics,
        // every other one a plain text, shown escaped.
        char name[160];
        // The length is read once and cut to 159, which leaves a place for the terminator. A name
        // without a buffer has length 0.
        const uint64_t nl = u.name.Buffer ? wxsmStatGet(u.name.nBufferLen) : 0;
        const uint32_t n = static_cast<uint32_t>(nl < sizeof name - 1 ? nl : sizeof name - 1);
        // This row's markup must reach the browser as it is; escaping it would show the link's
        // source text instead of a link.
        if (j == x_Prog->linkRow) {
            if (n) memcpy(name, u.name.Buffer, n);
            name[n] = '\0';
        } else {
            const uint32_t w = Utl_HTMLEscapeString(name, sizeof name - 1, u.name.Buffer ? u.name.Buffer : "", n);
            name[w] = '\0';
        }
        // Divisors of the averages: segments are averaged over the pool contexts P, the other
        // columns over all contexts N.
        const uint64_t N = x_V(u.ctxTot), P = x_V(u.poolCtxTot);
        // The current figures are what was ever counted less what went away with freed contexts.
        // The two totals are read one after the other, so x_Cur holds a momentary negative
        // difference at 0.
        const uint64_t alloc = x_Cur(x_V(u.allocSizeTot), x_V(u.allocSizeFreeTot));
        const uint64_t inUse = x_Cur(x_V(u.inUseSizeTot), x_V(u.inUseSizeFreeTot));
        const uint64_t segs = x_Cur(x_V(u.segCountTot), x_V(u.segCountFreeTot));
        const uint64_t gets = x_Cur(x_V(u.mallocTot), x_V(u.mallocFreeTot));
        const uint64_t frees = x_Cur(x_V(u.freeTot), x_V(u.freeFreeTot));
        // Six cells for each of the current, average and maximum rows, in the order of the
        // columns: count, allocated, in use, segments, gets, frees.
        char c[6][24], a[6][24], m[6][24];
        wxsmSnprintf(c[0], 24, "%llu", static_cast<unsigned long long>(x_Cur(N, x_V(u.ctxFreeTot))));
        x_Cell(c[1], alloc, x_Kb(alloc), false);
        x_Cell(c[2], inUse, x_Kb(inUse), false);
        x_Cell(c[3], segs, segs, false);
        x_Cell(c[4], gets, gets, false);
        x_Cell(c[5], frees, frees, false);
        wxsmSnprintf(a[0], 24, "%llu", static_cast<unsigned long long>(N));
        // Averages are taken over the totals since the reset, not over what is held now. The
        // current cell is handed along because with one context or none it is also the average.
        x_AvgCell(a[1], c[1], x_V(u.allocSizeTot), N, true);
        x_AvgCell(a[2], c[2], x_V(u.inUseSizeTot), N, true);
        x_AvgCell(a[3], c[3], x_V(u.segCountTot), P, false);
        x_AvgCell(a[4], c[4], x_V(u.mallocTot), N, false);
        x_AvgCell(a[5], c[5], x_V(u.freeTot), N, false);
        // The maxima are counters of their own and cannot be derived from the totals above.
        wxsmSnprintf(m[0], 24, "%llu", static_cast<unsigned long long>(x_V(u.ctxTotMax)));
        x_Cell(m[1], x_V(u.allocSizeMax), x_Kb(x_V(u.allocSizeMax)), true);
        x_Cell(m[2], x_V(u.inUseSizeMax), x_Kb(x_V(u.inUseSizeMax)), true);
        x_Cell(m[3], x_V(u.segCountMax), x_V(u.segCountMax), true);
        x_Cell(m[4], x_V(u.mallocMax), x_V(u.mallocMax), true);
        x_Cell(m[5], x_V(u.freeMax), x_V(u.freeMax), true);
        char row[512];   // the template, the name and six cells whole
        // Current, average and maximum follow each other as three rows. Only the first has the
        // usage's name; the other two get a blank cell in its place.
        wxsmSnprintf(row, sizeof row, fmt, name, pRowTypeName_wxsmhtm[3], c[0], c[1], c[2], c[3], c[4], c[5]);
        x_Add(p, row, p->size - 10);
        wxsmSnprintf(row, sizeof row, fmt, szNull_wxsmhtm, pRowTypeName_wxsmhtm[1], a[0], a[1], a[2], a[3], a[4],
                     a[5]);
        x_Add(p, row, p->size - 10);
        wxsmSnprintf(row, sizeof row, fmt, szNull_wxsmhtm, pRowTypeName_wxsmhtm[2], m[0], m[1], m[2], m[3], m[4],
                     m[5]);
        x_Add(p, row, p->size - 10);
    }
    // The rows stopped 10 short of the size, which is room for this closing tag of 9 characters
    // and the terminator.
    x_Add(p, "</TABLE>\n", p->size);
}

// A queue's or handler's statistic: its row's value once the row follows
// the manager's counters, else the counter itself.
#define X_QV(q, f) ((q)->rowBound ? x_V((q)->row.f) : x_V((q)->stats.f))

// The table functions take no page argument and find it here, with the program in x_Prog. Both are
// set only while wxsmHtmRenderMemoryPage runs, so outside it these functions return at once, and
// renders must not overlap.
x_PageT *x_Page = nullptr;
}  // namespace

// Writes three rows for one queue: blocks owned, blocks in use and the difference. A queue that
// does not exist writes nothing.
void wxsmHtmGenFreeQueTableRow(const char *name, wxmmFreeQue *q)
{
    if (!x_Page || !q) return;
    x_PageT *p = x_Page;
    wxmmFreeQueStats s;
    // A program whose threads keep counts of their own has them folded in first; the copy under
    // the queue's mutex then gives counters that belong together. The other branch reads field by
    // field without a lock.
    if (x_Prog->foldQueCounts) {
        wxmmfqFoldThreadCounts(q);
        wxtdMutex_WaitForLockF(&q->mutex, WXMM_COMMENT);
        s = q->stats;
        wxtdMutex_UnlockF(&q->mutex, WXMM_COMMENT);
    } else {
// The table file expands this once per queue counter, so a counter added there is copied here
// without a further change.
#define WXMM_STAT_QUE(n, d) s.n = X_QV(q, n);
#include "memmgr/wxmm_stats.tbl"
#undef WXMM_STAT_QUE
    }
    const uint64_t bs = q->blkSize;
    const uint32_t allocCnt = static_cast<uint32_t>(s.allocCnt);
    const uint32_t inUseCnt = static_cast<uint32_t>(s.inUseCnt);
    // A queue that counts its bytes is shown by that sum; for the others the size is blocks times
    // block size, so 10 blocks of 4096 give 40960 bytes, or 40K. The block size is 64 bits wide,
    // which keeps the product from wrapping.
    const uint64_t A = s.allocSize ? s.allocSize : allocCnt * bs;
    const uint64_t U = s.allocSize ? s.allocSize : inUseCnt * bs;
    // Counters read without a lock may show more in use than owned for a
    // moment: the available figures then stay at 0 instead of wrapping.
    const uint64_t freeBytes = A > U ? A - U : 0;
    const uint32_t freeCnt = allocCnt > inUseCnt ? allocCnt - inUseCnt : 0;
    const char fmt[] = "<TR ALIGN=RIGHT><TD>%s</TD><TD>%s</TD><TD>%lluK</TD><TD>%u</TD><TD>%s</TD><TD>%s</TD>"
                       "<TD>%s</TD></TR>\n";
    // At most 20 characters of the name are taken, and the escaped text is limited to 63 so that
    // its terminator fits.
    char esc[64];
    const uint32_t w = Utl_HTMLEscapeString(esc, sizeof esc - 1, name, static_cast<uint32_t>(strnlen(name, 20)));
    esc[w] = '\0';
    char maxA[24], maxU[24], inc[24], ops0[128], ops1[40], ops2[64], row[256];
    wxsmSnprintf(maxA, sizeof maxA, "%u", static_cast<uint32_t>(s.maxAllocCnt));
    wxsmSnprintf(maxU, sizeof maxU, "%u", static_cast<uint32_t>(s.maxInUseCnt));
    wxsmSnprintf(inc, sizeof inc, "%u", q->targetCnt);
    // How blocks were obtained, each count followed by its letters: 12 by malloc, 3 by coalescing,
    // 4 by splitting, 1 call of garbage collection with 2 blocks and no last chance read
    // "12m;3c;4s;1/2gc;0lc".
    wxsmSnprintf(ops0, sizeof ops0, "%um;%uc;%us;%u/%ugc;%ulc", static_cast<uint32_t>(s.mallocPopCnt),
                 static_cast<uint32_t>(s.coalescePopCnt), static_cast<uint32_t>(s.splitPopCnt),
                 static_cast<uint32_t>(s.gcCalledPopCnt), static_cast<uint32_t>(s.gcPopCnt),
                 static_cast<uint32_t>(s.lastChancePopCnt));
    // The getCnt total goes in the row of blocks in use; the coalesce and split counts below go in
    // the row of available ones.
    wxsmSnprintf(ops1, sizeof ops1, "%llug", static_cast<unsigned long long>(s.getCnt));
    wxsmSnprintf(ops2, sizeof ops2, "%uc;%us", static_cast<uint32_t>(s.coalesceCnt), static_cast<uint32_t>(s.splitCnt));
    wxsmSnprintf(row, sizeof row, fmt, esc, pFreeQueRowTypeName_wxsmhtm[0],
                 static_cast<unsigned long long>(x_Kb(A)), allocCnt, maxA, inc, ops0);
    x_Add(p, row, p->size);
    wxsmSnprintf(row, sizeof row, fmt, szNull_wxsmhtm, pFreeQueRowTypeName_wxsmhtm[1],
                 static_cast<unsigned long long>(x_Kb(U)), inUseCnt, maxU, szNull_wxsmhtm, ops1);
    x_Add(p, row, p->size);
    wxsmSnprintf(row, sizeof row, fmt, szNull_wxsmhtm, pFreeQueRowTypeName_wxsmhtm[2],
                 static_cast<unsigned long long>(x_Kb(freeBytes)), freeCnt, szNull_wxsmhtm, szNull_wxsmhtm, ops2);
    x_Add(p, row, p->size);
}

void wxsmHtmGenFreeQueStatsTable(void)
{
    if (!x_Page) return;
    x_PageT *p = x_Page;
    x_Add(p, "<TABLE ALIGN=center BORDER=1><CAPTION><H4>Free Queue Statistics</H4></CAPTION>\n<TH>Free Queue</TH>\n"
             "<TH>Status</TH>\n<TH>Size</TH>\n<TH>Blocks</TH>\n<TH>Max Blocks</TH>\n<TH>Increment</TH>\n"
             "<TH>Operations</TH>\n",
          p->size - 10);
    // Goes through the powers of two, so that the fine classes and the regular queues come out in
    // order of size.
    for (uint64_t size = 32; size <= maxFreeQueBlkSize_wxmmg; size *= 2) {
        // The fine classes below the power of two, smallest first, each
        // once it has held blocks (only the stored documents' contexts
        // take them).
        for (uint32_t i = 0; i < wxmmFineClassCnt; ++i) {
            wxmmFreeQue *f = pFineFreeQue_wxmmg[i];
            if (!f || wxmmFineClassOctave(i) != size || X_QV(f, maxAllocCnt) == 0) continue;
            char name[24];
            wxsmSnprintf(name, sizeof name, "%u", f->blkSize);
            wxsmHtmGenFreeQueTableRow(name, f);
        }
        wxmmFreeQue *q = nullptr;
        // The small table has a slot per 32 bytes and the large one a slot per 4096. Subtracting 1
        // puts an exact size in its own slot: 32 gives 0 and 2048 gives 63, then 4096 gives 0 and
        // 262144 gives 63. Above that there is no lookup, and the size is skipped.
        if (size <= 2048) q = pSmFreeQueLookup_wxmmg[(size - 1) / 32];
        else if (size >= 4096 && size <= 262144) q = pLgFreeQueLookup_wxmmg[(size - 1) / 4096];
        if (!q) continue;
        char name[24];
        // Named after the queue's own block size, not the size used for the lookup.
        wxsmSnprintf(name, sizeof name, "%u", q->blkSize);
        wxsmHtmGenFreeQueTableRow(name, q);
    }
    const struct {
        const char  *name;
        wxmmFreeQue *q;
    } named[] = {{"ConnectCtx", pConnectCtxFreeQue_wxmmg}, {"ConnectSeg", pConnectSegFreeQue_wxmmg},
                 {"RequestCtx", pRequestCtxFreeQue_wxmmg}, {"RequestSeg", pRequestSegFreeQue_wxmmg}};
    // These queues have a purpose and no place in the size order, so they follow by name, as far
    // as they exist.
    for (const auto &n : named)
        if (n.q) wxsmHtmGenFreeQueTableRow(n.name, n.q);
    // Passed without a test, as the row function returns on a null queue.
    wxsmHtmGenFreeQueTableRow("LargeBlk", pLgBlkFreeQue_wxmmg);
    x_Add(p, "</TABLE>\n", p->size);
}

void wxsmHtmGenGCStatsTable(void)
{
    if (!x_Page) return;
    x_PageT *p = x_Page;
    x_Add(p, "<TABLE ALIGN=center BORDER=1><CAPTION><H4>Garbage Collection Statistics</H4></CAPTION>\n<TH>Name</TH>\n"
             "<TH>Invoked</TH>\n<TH>Type</TH>\n<TH>Size Needed</TH>\n<TH>Qualifying Blocks</TH>\n<TH>Total Blocks</TH>\n"
             "<TH>Max Block Size</TH>\n<TH>Space Freed</TH>\n<TH>Duration</TH>\n",
          p->size - 10);
    const char fmt[] = "<TR ALIGN=RIGHT><TD>%s</TD><TD>%s</TD><TD>%s</TD><TD>%u</TD><TD>%s</TD><TD>%s</TD><TD>%u</TD>"
                       "<TD>%sK</TD><TD>%s</TD></TR>\n";
    // Held to the array's length, whatever the counter says.
    const uint32_t count = cntGCHandler_wxmmg < wxmmMaxGCHandlers ? cntGCHandler_wxmmg : wxmmMaxGCHandlers;
    for (uint32_t i = 0; i < count; ++i) {
        wxmmGCHandler *h = &gcHandler_wxmmg[i];
        const uint64_t inv = X_QV(h, invokedCntTot);
        // A handler that was never invoked is divided by 1 instead of 0.
        const uint64_t n = inv ? inv : 1;
        char name[64], invoked[24], q[3][24], b[3][24], f[3][24], d[3][24], row[256];
        const char *hn = h->name ? h->name : "";
        const uint32_t w = Utl_HTMLEscapeString(name, sizeof name - 1, hn, static_cast<uint32_t>(strnlen(hn, 23)));
        name[w] = '\0';
        wxsmSnprintf(invoked, sizeof invoked, "%u", static_cast<uint32_t>(inv));
        // Each measure comes as a total, a maximum and the last run's figure, which fill the
        // average, maximum and last rows. The suffixes t, m and l stand for these three.
        const uint64_t qt = X_QV(h, qualBlkCntTot), qm = X_QV(h, qualBlkCntMax), ql = X_QV(h, qualBlkCnt);
        const uint64_t bt = X_QV(h, blkCntTot), bm = X_QV(h, blkCntMax), bl = X_QV(h, blkCnt);
        const uint64_t at = X_QV(h, allocSizeTot), am = X_QV(h, allocSizeMax), al = X_QV(h, allocSize);
        // The total decides between 0 and less than 1: 5 blocks over 10 invocations have the
        // figure 0, yet the cell does not claim that nothing qualified.
        x_Cell(q[0], qt, qt / n, true);
        x_Cell(q[1], qm, qm, true);
        x_Cell(q[2], ql, ql, true);
        x_Cell(b[0], bt, bt / n, true);
        x_Cell(b[1], bm, bm, true);
        x_Cell(b[2], bl, bl, true);
        // Kilobytes per invocation: 3000 bytes over 2 runs is 4023 / 2048, which shows as 1K.
        x_Cell(f[0], at, (at + 1023) / (1024 * n), false);
        x_Cell(f[1], am, x_Kb(am), true);
        x_Cell(f[2], al, x_Kb(al), true);
        // Whole seconds, cut off: 90 seconds over 4 runs are 22 and show as 00:00:22.
        wxsmHtmDurationText(d[0], 24, X_QV(h, durationTot) / n);
        wxsmHtmDurationText(d[1], 24, X_QV(h, durationMax));
        wxsmHtmDurationText(d[2], 24, X_QV(h, duration));
        wxsmSnprintf(row, sizeof row, fmt, name, invoked, pRowTypeName_wxsmhtm[1],
                     static_cast<uint32_t>(X_QV(h, neededSizeTot) / n), q[0], b[0],
                     static_cast<uint32_t>(X_QV(h, maxBlkSizeTot) / n), f[0], d[0]);
        x_Add(p, row, p->size);
        wxsmSnprintf(row, sizeof row, fmt, szNull_wxsmhtm, szNull_wxsmhtm, pRowTypeName_wxsmhtm[2],
                     static_cast<uint32_t>(X_QV(h, neededSizeMax)), q[1], b[1],
                     static_cast<uint32_t>(X_QV(h, maxBlkSizeMax)), f[1], d[1]);
        x_Add(p, row, p->size);
        // The last run's row leaves the name and the invocation count blank, as the maximum row
        // does; both are in the first row only.
        wxsmSnprintf(row, sizeof row, fmt, szNull_wxsmhtm, szNull_wxsmhtm, pRowTypeName_wxsmhtm[0],
                     static_cast<uint32_t>(X_QV(h, neededSize)), q[2], b[2], static_cast<uint32_t>(X_QV(h, maxBlkSize)),
                     f[2], d[2]);
        x_Add(p, row, p->size);
    }
    x_Add(p, "</TABLE>\n", p->size - 10);
}

void wxsmHtmGenSizeStatsTable(void)
{
    // The root block is loaded anew for each table that needs it and may be null, which the
    // table's own code has to handle.
    if (x_Page) x_SizeTable(x_Page, wxsmRootBlk_p.load(std::memory_order_acquire));
}

void wxsmHtmGenUsageStatsTable(void)
{
    if (x_Page) x_UsageTable(x_Page, wxsmRootBlk_p.load(std::memory_order_acquire));
}

void wxsmHtmGenGiveBackStatsTable(void)
{
    if (!x_Page) return;
    x_PageT *p = x_Page;
    // Both records start zeroed, so a field that is not filled in shows as 0 or Off.
    wxmmGiveBackStatsT g{};
    wxmmGetGiveBackStats(&g);
    wxmmMemFileStateT f{};
    wxmmGetMemFileState(&f);
    x_Add(p, "<TABLE ALIGN=center BORDER=1><CAPTION><H4>Memory Given Back</H4></CAPTION>\n<TH>Transformations</TH>\n"
             "<TH>Request Bodies</TH>\n<TH>Invalidations</TH>\n<TH>Connection Bursts</TH>\n<TH>Releases</TH>\n"
             "<TH>Given Back</TH>\n<TH>Last Release</TH>\n<TH>Release</TH>\n<TH>Pages In Flight</TH>\n"
             "<TH>Memory File</TH>\n<TH>File In Use</TH>\n<TH>File Top</TH>\n<TH>File Free Ranges</TH>\n",
          p->size - 10);
    // Indexed by the pending state. A value outside the list shows as "Idle" instead of reading
    // past its end.
    const char *const pending[3] = {"Idle", "Owed", "Under Way"};
    char row[512];
    wxsmSnprintf(row, sizeof row,
                 "<TR ALIGN=RIGHT><TD>%llu</TD><TD>%llu</TD><TD>%llu</TD><TD>%llu</TD><TD>%llu</TD><TD>%lluK</TD>"
                 "<TD>%lluK</TD><TD>%s</TD><TD>%lluK</TD><TD>%s</TD><TD>%lluK</TD><TD>%lluK</TD><TD>%u</TD></TR>\n",
                 static_cast<unsigned long long>(g.owingNotes[wxmmFreedTransformation]),
                 static_cast<unsigned long long>(g.owingNotes[wxmmFreedRequest]),
                 static_cast<unsigned long long>(g.owingNotes[wxmmFreedInvalidation]),
                 static_cast<unsigned long long>(g.owingNotes[wxmmFreedBurst]),
                 static_cast<unsigned long long>(g.releases), static_cast<unsigned long long>(x_Kb(g.givenBack)),
                 static_cast<unsigned long long>(x_Kb(g.lastGivenBack)), pending[g.pending < 3 ? g.pending : 0],
                 static_cast<unsigned long long>(x_Kb(g.inFlight)), f.on ? "On" : "Off",
                 static_cast<unsigned long long>(x_Kb(f.inUse)), static_cast<unsigned long long>(x_Kb(f.top)),
                 f.freeRanges);
    x_Add(p, row, p->size - 10);
    x_Add(p, "</TABLE>\n", p->size);
}

void wxsmHtmRenderMemoryPage(const wxsmMemPageProgramT *prog, char *buf, uint32_t size, uint32_t *len)
{
    // The minimum of 64 keeps size - R below from wrapping. At size 64 the foot has 13 characters,
    // so R is 23; even for the largest 32-bit size it has 29, which makes R 39.
    if (!prog || !buf || size < 64 || !len) return;
    char foot[64];
    // Only the length of the foot is used here, to hold its room back from the outer table's tags;
    // its text is not appended.
    const uint32_t R = static_cast<uint32_t>(wxsmSnprintf(foot, sizeof foot, "<p>%u/%u</p>\n", size, size)) + 10;
    x_PageT page = {buf, size, len};
    buf[0] = '\0';
    *len = 0;
    // Must be set before the first table function runs, since each of them returns without a page.
    x_Page = &page;
    x_Prog = prog;
    x_Add(&page, "<TABLE ALIGN=center BORDER=1><CAPTION><H3>Tavrin Marlpost Memory Manager</H3></CAPTION>\n", size - R);
    // The order here is the order on the page. Each function goes in a row of the outer table,
    // between the cell tags written around the call.
    void (*const tables[])(void) = {wxsmHtmGenSizeStatsTable, wxsmHtmGenUsageStatsTable, wxsmHtmGenFreeQueStatsTable,
                                    wxsmHtmGenGCStatsTable, wxsmHtmGenGiveBackStatsTable};
    for (auto t : tables) {
        x_Add(&page, "<TR><TD>\n", size - R);
        t();
        x_Add(&page, "</TD></TR>\n", size - R);
    }
    x_Add(&page, "</TABLE>\n", size);
    // The page record is on this function's stack, so the pointer must not outlive the call.
    x_Page = nullptr;
    x_Prog = nullptr;
}

namespace {
// The cache server's size table: its limits, the allocation total and the
// bytes in use, the system's and the manager's allocation counts.
uint64_t x_ColMax(const wxsmRootBlkT *) { return wxmmGetCacheSizeMax(); }
uint64_t x_ColLimit(const wxsmRootBlkT *) { return wxmmGetCacheSizeActionLimit(); }
uint64_t x_ColAlloc(const wxsmRootBlkT *) { return wxmmGetCurrentAllocation(); }
uint64_t x_ColInUse(const wxsmRootBlkT *) { return wxmmGetCurrentInUse(); }
// A relaxed load is enough for a figure that is only shown and orders nothing else.
uint64_t x_ColSysFrees(const wxsmRootBlkT *) { return sysFreeCnt_wxmmg.load(std::memory_order_relaxed); }
uint64_t x_ColSysMallocs(const wxsmRootBlkT *) { return sysMallocCnt_wxmmg.load(std::memory_order_relaxed); }
uint64_t x_ColMallocs(const wxsmRootBlkT *root)
{
    // These two counts are kept in the statistics rows, so without a root block they show as 0,
    // while the other columns ask the manager itself.
    return root ? x_V(root->in_wxmmGlobalStatsX[0].wxmmGlobalMallocCnt) : 0;
}
uint64_t x_ColInitMallocs(const wxsmRootBlkT *root)
{
    return root ? x_V(root->in_wxmmGlobalStatsX[0].wxmmGlobalMallocInitCnt) : 0;
}
// The last member tells x_SizeTable to show megabytes: 1 for the four sizes, 0 for the four
// counts, which are shown as they are.
const wxsmMemPageSizeColT kCacheSizeCols[] = {
    {"Configured Maximum Cache Size", x_ColMax, 1}, {"Current Action Limit", x_ColLimit, 1},
    {"Current Allocated Memory", x_ColAlloc, 1},    {"Current InUse Memory", x_ColInUse, 1},
    {"System Frees", x_ColSysFrees, 0},             {"System Mallocs", x_ColSysMallocs, 0},
    {"Total Mallocs", x_ColMallocs, 0},             {"Inited Mallocs", x_ColInitMallocs, 0},
};
// Filled by position, so the order must follow the members of wxsmMemPageProgramT. The column
// count is computed from the array and follows it when a column is added.
const wxsmMemPageProgramT kCachePage = {kCacheSizeCols, sizeof kCacheSizeCols / sizeof kCacheSizeCols[0],
                                        wxmmUsageCount, 0, wxmmUsageDocContents, 0};
}  // namespace

char *wxsmHtmGetMemoryManagerReport(char *buf, uint32_t size, uint32_t *len)
{
    // The same test as in the renderer, which would return without setting the length; the page
    // must not be finished on a length that was never set.
    if (!buf || size < 64 || !len) return buf;
    // Rendering comes first because it restarts the length at 0; whatever was in the buffer before
    // is lost.
    wxsmHtmRenderMemoryPage(&kCachePage, buf, size, len);
    wxsmHtmFinishPage(buf, size, len);
    return buf;
}
