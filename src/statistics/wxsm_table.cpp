// The statistics-manager page and its tables: the group table (tiled or
// list layout), the horizontal rows over a group's context copies with
// their heading row, the vertical tables of single-row VERTICAL groups,
// the page around them ("/stats_mgr", the group pages) and the query page
// ("/stats_query").
//
// Every walker reads the catalogue's one entry table (wxsmEntryDefs): a
// group's entries in catalogue order with their kind and place in the row,
// so cells stand in catalogue order and each under its own heading.  The
// display callbacks are the components' own, fixed per entry below.
//
// Two row numbers: the ROW number the query sees counts every row offered
// to it, selected or not; the cell row number (a copy's index times its
// rows plus the row's place) is what display callbacks index their
// owner's tables by.  The latter is taken from the copy's first header, so
// the further rows of a copy, whose own headers are not filled in, still
// get their right number.
#include <cstring>

#include <openssl/evp.h>

#include "backend/wxbe.h"
#include "compression/wxco.h"
#include "invalidation/wxiv.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

// Both table-start templates take the same eight arguments in the same order: title, note, mode,
// record count, since, time, then the uptime as a length and a pointer for "%.*s". x_Caption
// passes one list to either, so a placeholder added or moved here must change there and in the
// other template too.
const char szStatsGenericTableStartNonHoriz[] =
    "<TABLE ID=\"StatsMgrData\" ALIGN=CENTER BORDER=1><CAPTION><H4>%s%s (Mode=%s:%d) [Since %s]<BR>%s [Uptime "
    "%.*s]</H4></CAPTION>\n<TH>Group</TH>\n<TH>Index</TH>\n<TH>Description</TH>\n<TH>Statistic</TH>\n"
    "<TH>CurSinceReset</TH>\n<TH>TimeStamp</TH>\n<TH>CurSinceStart</TH>\n<TH>NumLastReset</TH>\n";
// Ends in one more %s than the list template, for the heading row that wxsmGenStatsHorizHeader
// builds.
const char szStatsGenericTableStartHoriz[] =
    "<TABLE ID=\"StatsMgrData\" ALIGN=CENTER BORDER=1><CAPTION><H4>%s%s (Mode=%s:%d) [Since %s]<BR>%s [Uptime "
    "%.*s]</H4></CAPTION>\n%s";
// Eight cells that stand under the eight headings of szStatsGenericTableStartNonHoriz. The time
// stamp comes between the since-reset and since-start values, which is why wxsmGenStatsRowNonHoriz
// passes v[0], ts, v[1], v[2].
const char szStatsGenericTableRow[] =
    "<TR><TD>%s</TD><TD>%d</TD><TD>%s</TD><TD>%s</TD><TD>%s</TD><TD>%s</TD><TD>%s</TD><TD>%s</TD></TR>\n";

namespace {
// The heading row of one horizontal table; pages render one at a time.
char x_HdrBuf[16384];
}  // namespace
// The array itself is local to this unit, so other code reaches it through this pointer. sizeof on
// the pointer would not give the array's size, hence the separate length.
char *pWxsmHdrBuf = x_HdrBuf;
uint32_t nWxsmHdrBufLen = sizeof x_HdrBuf;

namespace {

// Size of the row scratch, and also the bound that wxsmStatsDesc writes against. The two have to
// stay the same number.
constexpr uint32_t kRowScratch = 0x8000;
const char kNote[] = "<br>(Statistics collection is captured only when refreshing this page)";
const char kClose[] = "</TABLE>";

// Appends the whole text or nothing, so a tag is not cut in half. The strict comparison keeps a
// byte for the NUL, and the 64-bit sum cannot wrap. With cap 10 and the cursor at 4, five bytes
// fit and the NUL lands at index 9, while six bytes are dropped and the cursor stays.
void x_Lit(char *buf, uint32_t cap, uint32_t *cur, const char *s, uint32_t n)
{
    if (static_cast<uint64_t>(*cur) + n < cap) {
        memcpy(buf + *cur, s, n);
        *cur += n;
        buf[*cur] = '\0';
    }
}
// For character arrays only: N counts the terminating NUL, so N - 1 is the text. An array with
// spare room behind its text would be copied with that room.
template <size_t N> void x_Lit(char *buf, uint32_t cap, uint32_t *cur, const char (&s)[N])
{
    x_Lit(buf, cap, cur, s, static_cast<uint32_t>(N - 1));
}

void x_Fmt(char *buf, uint32_t cap, uint32_t *cur, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
void x_Fmt(char *buf, uint32_t cap, uint32_t *cur, const char *fmt, ...)
{
    // Without this test cap - *cur would wrap to a huge unsigned size. It also ends the output
    // once the cursor has reached cap, since the cursor advances by whatever count wxsmVsnprintf
    // returns.
    if (*cur >= cap) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = wxsmVsnprintf(buf + *cur, cap - *cur, fmt, ap);
    va_end(ap);
    if (n > 0) *cur += static_cast<uint32_t>(n);
}

// A counted text may be absent in three ways: zero length, a null pointer, or a pointer of -1. The
// last would pass a plain null test and then be read, so texts from the catalogue or a header go
// through here before their pointer is used.
bool x_HasText(const wxsmTxT &t)
{
    return t.len != 0 && t.ptr && t.ptr != reinterpret_cast<const char *>(static_cast<intptr_t>(-1));
}

// An escaped copy of a counted text.
struct x_EscT {
    char text[2048];
    uint32_t len;
    // A null text is handed on with length 0, so the result is an empty string whatever count came
    // with it.
    x_EscT(const char *s, uint64_t n) { len = wxsmHtmlEscape(text, sizeof text, s, s ? n : 0); }
    explicit x_EscT(const wxsmTxT &t) : x_EscT(x_HasText(t) ? t.ptr : nullptr, x_HasText(t) ? t.len : 0) {}
};

// A NUL-terminated copy of a counted text (escaped where it is shown).
struct x_RawT {
    char text[1024];
    // Cuts at 1023 bytes to keep room for the NUL. The copy is not escaped, so it suits only a
    // receiver that takes a raw title, such as wxsmGenStatsVertHeader, and must not be put into
    // markup as it stands.
    explicit x_RawT(const wxsmTxT &t)
    {
        const uint64_t n = x_HasText(t) ? (t.len < sizeof text ? t.len : sizeof text - 1) : 0;
        if (n) memcpy(text, t.ptr, n);
        text[n] = '\0';
    }
};

// A group's entries are a contiguous run of the one table, from firstEntry on for entryCount
// items.
const wxsmEntryDefT *x_Entries(const wxsmGroupDefT *g) { return &wxsmEntryDefs[g->firstEntry]; }
// The name entry counts only when it is the group's first entry. The result is null otherwise, so
// the "e == nameEntry" tests in the walkers then match nothing and no column is skipped.
const wxsmEntryDefT *x_NameEntry(const wxsmGroupDefT *g)
{
    return g->entryCount && x_Entries(g)[0].kind == wxsmKindWXSN ? &x_Entries(g)[0] : nullptr;
}

// The offset is in bytes from the start of the row, not from the group's first row. T is not
// checked: the caller has to choose it by the entry's kind, as the switches below do.
template <typename T> T *x_At(void *row, const wxsmEntryDefT *e)
{
    return reinterpret_cast<T *>(static_cast<char *>(row) + e->offset);
}
// Rows of one member lie rowSize bytes apart, beginning at the member's header, so row 0 is the
// header's own address. The product is taken in 64 bits.
void *x_Row(wxsmGrpHdrT *member, const wxsmGroupDefT *g, uint32_t r)
{
    return reinterpret_cast<char *>(member) + static_cast<uint64_t>(r) * g->rowSize;
}
// Copy 2 of a group with 5 rows per copy gives its row 3 the number 2 * 5 + 3 = 13. The member
// passed must be the copy's first header, not the address of a further row.
uint32_t x_CellRow(const wxsmGrpHdrT *member, uint32_t r) { return member->nCtxIndex * member->Nelem + r; }

bool x_IsHidden(const wxsmEntryDefT *e) { return (e->flags & (WXSM_DEF_FLAG_HIDDEN | WXSM_DEF_FLAG_SPARE)) != 0; }

// ---------------------------------------------------------------------------
// Display callbacks: the components' functions under the page's one
// contract.

uint64_t x_Val(const GStatsT *s) { return s ? wxsmStatGet(s->curSinceReset) : 0; }
const char *x_Name(const GStatsT *s) { return s && s->pStatName ? s->pStatName : ""; }

// The statistic is left out of the call: group and row number alone tell the component which cell
// is meant. In the list layout the three value columns are therefore produced by three calls with
// equal arguments.
int x_AvgLatency(uint32_t g, char *b, uint32_t n, uint32_t row, GStatsT *)
{
    return timedPerHostStatsXAvgLatencyDsp(g, b, n, row, nullptr, 0);
}
int x_MaxLoad(uint32_t g, char *b, uint32_t n, uint32_t row, GStatsT *)
{
    return nontimedPerHostStatsXMaxLoadDsp(g, b, n, row, nullptr, 0);
}
// These adapters work the other way round: name and value come from the statistic, while the group
// and row number are ignored.
int x_FileInfo(uint32_t, char *b, uint32_t n, uint32_t, GStatsT *s) { return wxbeCompressFileInfo(s, b, n, x_Name(s), x_Val(s)); }
int x_YesNo(uint32_t, char *b, uint32_t n, uint32_t, GStatsT *s) { return wxbeCompressStatsYesNo(s, b, n, x_Name(s), x_Val(s)); }
int x_Pct(uint32_t, char *b, uint32_t n, uint32_t, GStatsT *s) { return wxbeCompressStatsPct(s, b, n, x_Name(s), x_Val(s)); }
int x_CtxInUse(uint32_t, char *b, uint32_t n, uint32_t, GStatsT *s) { return wxcoStatsXCtxInUseDsp(s, b, n, x_Name(s), x_Val(s)); }
// The popular requests' columns that the cache store shows in words.
int x_CacheCell(wxsmCacheCellDspT dsp, char *b, uint32_t n, GStatsT *s) { return dsp ? dsp(s, b, n, x_Name(s), x_Val(s)) : 0; }
// The hook is read at each call, not when the callback table is built. A cache store that sets its
// hooks after the first page is therefore still picked up; until then the result is 0 characters.
int x_DocType(uint32_t, char *b, uint32_t n, uint32_t, GStatsT *s) { return x_CacheCell(wxsmCacheGroupsHook.popularDocType, b, n, s); }
int x_CmpYesNo(uint32_t, char *b, uint32_t n, uint32_t, GStatsT *s)
{
    return x_CacheCell(wxsmCacheGroupsHook.popularCompressed, b, n, s);
}
int x_Cmp(uint32_t, char *b, uint32_t n, uint32_t, GStatsT *s)
{
    return x_CacheCell(wxsmCacheGroupsHook.popularCompressReason, b, n, s);
}
int x_NetState(uint32_t, char *b, uint32_t n, uint32_t, GStatsT *s) { return WxnetStatsYStateDsp(s, b, n, x_Name(s), x_Val(s)); }
int x_LastMsgId(uint32_t g, char *b, uint32_t n, uint32_t row, GStatsT *s)
{
    // The component wants the value's address, so it gets that of a local copy. The address is
    // good only for the duration of the call.
    const uint64_t v = x_Val(s);
    return wxlgLogXLastMsgID(static_cast<int>(g), b, static_cast<int>(n), static_cast<int>(row), &v);
}
int x_Mode(uint32_t g, char *b, uint32_t n, uint32_t row, GStatsT *s)
{
    const uint64_t v = x_Val(s);
    return wxsmReqFilterGroupsHook.modeDsp ? wxsmReqFilterGroupsHook.modeDsp(g, b, n, row, &v) : 0;
}
int x_Comp(uint32_t, char *b, uint32_t n, uint32_t, GStatsT *s)
{
    const uint64_t v = x_Val(s);
    return wxtdstatsThdXCompDsp(b, n, &v);
}
// Defines an adapter x_<fn> for each invalidation callback, which takes the same arguments except
// for the statistic.
#define X_IV(fn) \
    int x_##fn(uint32_t g, char *b, uint32_t n, uint32_t row, GStatsT *) { return fn(g, b, n, row); }
X_IV(wxivAvgInvPerRqst)
X_IV(wxivAvgDisjunctsPerRqst)
X_IV(wxivAvgChunksPerRqst)
X_IV(wxivAvgParseTimePerRqst)
X_IV(wxivAvgExecTimePerRqst)
X_IV(wxivAvgTotalTimePerRqst)
X_IV(wxivInvSoFarDisplay)
X_IV(wxivTotalDisjunctsDisplay)
X_IV(wxivDisjunctsSoFarDisplay)
X_IV(wxivChunksSoFarDisplay)
X_IV(wxivParseTimeDisplay)
X_IV(wxivTimeSoFarDisplay)
#undef X_IV

// The cache rules' matched-URI ring.
int x_CaRuleUri(uint32_t, char *b, uint32_t n, uint32_t, uint32_t, uint32_t, uint32_t len, const char *text, int64_t)
{
    // Only the text and its length are passed on; group, row and the other ring values are
    // dropped. Without a hook the message yields 0 characters.
    const auto dsp = wxsmCacheGroupsHook.ruleMessageDsp;
    return dsp ? static_cast<int>(dsp(b, n, len, text)) : 0;
}

// One row binds a statistic's name to a callback for an inclusive range of groups. The range
// matters because a name can recur: "wxrfEnabled" has a callback in group 41 and in 49 to 55, but
// in group 45 no row matches and the plain number is shown.
struct x_ClbkRowT {
    uint32_t first, last;   // groups
    const char *name;
    wxsm_clbk fn;
};
// Searched from the top with the first match taken. The names are compared with the entry's
// nameDsc text, not with the descDsc text that is shown as its heading, so a changed heading
// leaves the binding alone and a changed name breaks it silently.
const x_ClbkRowT kClbks[] = {
    {6, 6, "AvgLatency", x_AvgLatency},
    {8, 8, "MaxLoad", x_MaxLoad},
    {18, 18, "FileInfo", x_FileInfo},
    {18, 18, "Compressible", x_YesNo},
    {18, 18, "Percentage", x_Pct},
    {18, 18, "Attempted", x_Pct},
    {19, 19, "wxcoCtxInUse", x_CtxInUse},
    {23, 23, "DocType", x_DocType},
    {23, 23, "Compressed", x_CmpYesNo},
    {23, 23, "CompressReason", x_Cmp},
    {27, 27, "AvgInvEntries", x_wxivAvgInvPerRqst},
    {27, 27, "AvgDisjuncts", x_wxivAvgDisjunctsPerRqst},
    {27, 27, "AvgChunks", x_wxivAvgChunksPerRqst},
    {27, 27, "AvgParseTime", x_wxivAvgParseTimePerRqst},
    {27, 27, "AvgExecTime", x_wxivAvgExecTimePerRqst},
    {27, 27, "AvgTotalTime", x_wxivAvgTotalTimePerRqst},
    {28, 28, "InvSoFar", x_wxivInvSoFarDisplay},
    {28, 28, "TotalDisjuncts", x_wxivTotalDisjunctsDisplay},
    {28, 28, "DisjunctsSoFar", x_wxivDisjunctsSoFarDisplay},
    {28, 28, "ChunksSoFar", x_wxivChunksSoFarDisplay},
    {28, 28, "ParseTime", x_wxivParseTimeDisplay},
    {28, 28, "TimeSofar", x_wxivTimeSoFarDisplay},
    {31, 31, "LastMsgID", x_LastMsgId},
    {38, 38, "State", x_NetState},
    {41, 41, "wxrfEnabled", x_Mode},
    {41, 41, "wxrfDeny", x_Mode},
    {41, 57, "wxrfMonitorRule", x_Mode},
    {49, 55, "wxrfEnabled", x_Mode},
    {49, 55, "wxrfDeny", x_Mode},
    {58, 58, "Component_wxtdstatsThd", x_Comp},
};

// One ring needs the cache store's display; the others use the callback in their catalogue entry.
wxsmRingClbk x_RingClbk(const wxsmEntryDefT *e)
{
    if (e->member == wxsmMbr_WxcastatsRX_wxcaRRuleUri) return x_CaRuleUri;
    return e->ringClbk;
}

// ---------------------------------------------------------------------------
// Captions

// A table start: the horizontal one carries the heading row last.  The
// format is one of the two table-start templates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void x_Caption(char *out, uint32_t cap, uint32_t *len, const char *fmt, const wxsmCaptionT &c, const wxsmTxT &title,
               bool note, const char *headings)
{
    // Escapes the title before it reaches the markup. Headings and format must go together: the
    // horizontal template needs a non-null heading row for its last %s, and the list template is
    // used with null. The compiler cannot check this, as the format is not a literal.
    const x_EscT t(title);
    if (headings)
        x_Fmt(out, cap, len, fmt, t.text, note ? kNote : "", c.mode, c.records, c.since, c.time, c.uptimeLen,
              c.uptime, headings);
    else
        x_Fmt(out, cap, len, fmt, t.text, note ? kNote : "", c.mode, c.records, c.since, c.time, c.uptimeLen,
              c.uptime);
}
#pragma GCC diagnostic pop

bool x_Note(const wxsmGrpHdrT *h) { return h && (h->Operations & WXSM_OPT_FLAG_IFACTIVE); }

// The POST body of a popular request is never shown: its length and the
// start of its SHA-256 stand for it.
void x_PostBodyCell(char *buf, uint32_t cap, uint32_t *cur, const GTextT *t)
{
    // A null buffer counts as empty even when a length is set, so the digest below is only taken
    // over bytes that exist.
    const uint64_t n = t->Buffer ? t->nBufferLen : 0;
    if (n == 0) {
        x_Lit(buf, cap, cur, "<TD>&nbsp;</TD>");
        return;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    // If the digest fails, the loop below does not run and hex stays empty: the cell then shows
    // the byte count with no hash digits.
    if (EVP_Digest(t->Buffer, n, md, &mdLen, EVP_sha256(), nullptr) != 1) mdLen = 0;
    // Eight digest bytes make 16 digits plus the NUL. Each step writes two digits and a NUL that
    // the next step overwrites; the last one, at i = 7, fills indexes 14 and 15 and ends at 16.
    char hex[17] = {0};
    for (unsigned i = 0; i < 8 && i < mdLen; ++i) wxsmSnprintf(hex + 2 * i, 3, "%02x", md[i]);
    x_Fmt(buf, cap, cur, "<TD>%llu bytes, sha256 %s</TD>", static_cast<unsigned long long>(n), hex);
}

}  // namespace

// Member numbers start at 1, so member m is entry m - 1, and 0 or a number past the table gives
// null. Null is a normal result: it means the value is shown without a callback.
wxsm_clbk wxsmDisplayClbk(uint32_t member)
{
    if (member == 0 || member > wxsmEntryCount) return nullptr;
    const wxsmEntryDefT *e = &wxsmEntryDefs[member - 1];
    const wxsmTxT name = wxsmDescTable[e->nameDsc];
    for (const x_ClbkRowT &r : kClbks)
        if (e->group >= r.first && e->group <= r.last && name.ptr && strcmp(name.ptr, r.name) == 0) return r.fn;
    return nullptr;
}

namespace {
// The callbacks per entry, looked up once.
const wxsm_clbk *x_ClbkTable(void)
{
    // A function-local static is built on first use, and the language makes that initialization
    // happen once even with several threads. There is one slot more than entries so that the
    // member number is the index; slot 0 stays null. This counts on each entry's member being its
    // table position plus one.
    static const struct T {
        wxsm_clbk fn[wxsmEntryCount + 1];
        T()
        {
            for (uint32_t m = 0; m <= wxsmEntryCount; ++m) fn[m] = wxsmDisplayClbk(m);
        }
    } t;
    return t.fn;
}
wxsm_clbk x_Clbk(const wxsmEntryDefT *e) { return x_ClbkTable()[e->member]; }
}  // namespace

// ---------------------------------------------------------------------------
// Heading row and description cell

int wxsmGenStatsHorizHeader(uint32_t group, char *buf, uint32_t size)
{
    // Builds the headings in the same entry order as x_HorizRow builds its cells, so a kind added
    // to or left out of one switch shifts the columns of the other. Returns the length written,
    // and 0 for a missing buffer.
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    uint32_t pos = 0;
    // Both 0 and 0xffffffff stand for the generic statistics, which take their headings from
    // definition 0.
    const bool generic = group == 0 || group == 0xffffffffu;
    const wxsmGroupDefT *g = !generic && group < wxsmNumGroups() ? wxsmGroupDef(group) : nullptr;
    const wxsmEntryDefT *name = g ? x_NameEntry(g) : nullptr;
    // Each row opens with a description cell, which needs a heading. If the group has a name entry
    // with a text, that entry supplies it in the loop below; otherwise the fixed one is written
    // here. The literal is 21 characters long, so a size above 21 leaves room for it and its NUL.
    if (!(name && x_HasText(wxsmDescTable[name->descDsc])) && size > 21) x_Lit(buf, size + 1, &pos, "<TH>Description</TH>\n");
    if (generic) {
        const wxsmGroupDefT *gs = wxsmGroupDef(0);
        for (uint32_t i = 0; i < gs->entryCount; ++i) {
            const wxsmTxT d = wxsmDescTable[x_Entries(gs)[i].descDsc];
            const x_EscT t(d);
            // The 10 is the length of "<TH>", "</TH>" and the newline around the text. A heading
            // that does not fit is left out whole and the loop goes on to the next.
            if (static_cast<uint64_t>(pos) + t.len + 10 < size) x_Fmt(buf, size, &pos, "<TH>%s</TH>\n", t.text);
        }
        return static_cast<int>(pos);
    }
    if (!g) return static_cast<int>(pos);
    // May be null when the owner has not made its rows yet. The headings then come from the
    // definitions, where hidden and spare entries are skipped.
    wxsmGrpHdrT *head = wxsmCatalogueGroup(group);
    for (uint32_t i = 0; i < g->entryCount; ++i) {
        const wxsmEntryDefT *e = &x_Entries(g)[i];
        const wxsmTxT d = wxsmDescTable[e->descDsc];
        const x_EscT t(d);
        switch (e->kind) {
        case wxsmKindWXSN:
            // No placeholder is written for an empty name text, because the fixed description
            // heading has already taken that column.
            if (t.len) x_Fmt(buf, size, &pos, "<TH>%s</TH>\n", t.text);
            break;
        case wxsmKindWXSB: x_Fmt(buf, size, &pos, "<TH>%s</TH>\n", t.len ? t.text : szNull_wxsm); break;
        case wxsmKindWXSQ: x_Fmt(buf, size, &pos, "<TH>%s</TH>\n", t.text); break;
        case wxsmKindWXSM:
        case wxsmKindWXSR:
            if (head) wxsmGenStatsHorizHeaderPut(x_At<GStatsT>(head, e), buf, size, &pos);
            else if (!x_IsHidden(e)) x_Fmt(buf, size, &pos, "<TH>%s</TH>\n", t.len ? t.text : szNull_wxsm);
            break;
        case wxsmKindWXSV: {
            VStatsT *v = head ? x_At<VStatsT>(head, e) : nullptr;
            // The nested headings need at least one element to describe, so a null or empty vector
            // takes the branch below.
            if (v && v->pStats && v->nCount > 0) {
                wxsmGenStatsHorizHeaderPutWXSV(v, buf, size, &pos);
            } else if (!x_IsHidden(e)) {
                // No elements to stand for the vector: its definition does.
                x_Fmt(buf, size, &pos, "<TH>%s<TABLE ALIGN=center BORDER=1 WIDTH=\"100%%\">\n</TABLE></TH>\n",
                      t.len ? t.text : szNull_wxsm);
            }
            break;
        }
        default: break;
        }
    }
    return static_cast<int>(pos);
}

// Opens a row and writes its first cell, leaving the row open for the cells that follow. The text
// goes in as it is, so the caller must have escaped it, and the row buffer must hold kRowScratch
// bytes, the bound used here.
void wxsmStatsDesc(char *row, uint32_t size, uint32_t *pos, const wxsmTxT *text)
{
    (void)size;
    uint32_t p = *pos;
    x_Lit(row, kRowScratch, &p, "<TR><TD>");
    if (text && text->len && text->ptr) x_Lit(row, kRowScratch, &p, text->ptr, static_cast<uint32_t>(text->len));
    x_Lit(row, kRowScratch, &p, "</TD>");
    *pos = p;
}

// ---------------------------------------------------------------------------
// The vertical layout

void wxsmGenStatsRowVert(wxsmGrpHdrT *head, uint32_t group, char *out, uint32_t cap, uint32_t *len, const char *title)
{
    // The heading is written ahead of the range check, so a group outside 1 to 61 yields a heading
    // and no rows.
    wxsmGenStatsVertHeader(head, out, cap, len, title);
    if (group < 1 || group > 61 || !head) return;
    const wxsmGroupDefT *g = wxsmGroupDef(group);
    // The walk along the copies has to lie between wxsmWalkBegin and wxsmWalkEnd. The loop is left
    // only by its condition or a break for that reason: a return inside it would skip the closing
    // call.
    wxsmWalkBegin();
    for (wxsmGrpHdrT *m = head; m;) {
        // The group's root is shown even when unreferenced; a further copy appears only while
        // something refers to it.
        if (m == head || m->Referenced) {
            for (uint32_t r = 0; r < m->Nelem; ++r) {
                void *row = x_Row(m, g, r);
                const uint32_t cell = x_CellRow(m, r);
                for (uint32_t i = 0; i < g->entryCount; ++i) {
                    const wxsmEntryDefT *e = &x_Entries(g)[i];
                    // Only the hidden flag is tested here, so spare entries do appear in this
                    // layout, unlike in the horizontal one.
                    if (e->kind == wxsmKindWXSN || (e->flags & WXSM_DEF_FLAG_HIDDEN)) continue;
                    const char *label = wxsmDescTable[e->descDsc].ptr;
                    switch (e->kind) {
                    case wxsmKindWXSM: wxsmGenStatsRowVertWXSM(out, cap, len, x_At<GStatsT>(row, e), cell, x_Clbk(e), label); break;
                    case wxsmKindWXSR: wxsmGenStatsRowVertWXSR(out, cap, len, x_At<GStatsT>(row, e), cell, x_Clbk(e), label); break;
                    case wxsmKindWXSV: wxsmGenStatsRowVertWXSV(out, cap, len, x_At<VStatsT>(row, e), cell, x_Clbk(e), label); break;
                    case wxsmKindWXSB: wxsmGenStatsRowVertWXSB(out, cap, len, x_At<GTextT>(row, e), cell, e->textClbk, label); break;
                    case wxsmKindWXSQ: wxsmGenStatsRowVertWXSQ(out, cap, len, x_At<wxsmCircQT>(row, e), cell, x_RingClbk(e), label); break;
                    default: break;
                    }
                }
            }
        }
        m = wxsmCtxNext(m);
        if (!m) break;
        // Each further copy starts a new table, whether or not it is referenced. It gets a heading
        // of its own only if it has a description.
        x_Lit(out, cap, len, "</TABLE><TABLE>");
        if (x_HasText(m->Descrip)) {
            const x_RawT t(m->Descrip);
            wxsmGenStatsVertHeader(m, out, cap, len, t.text);
        }
    }
    wxsmWalkEnd();
}

// ---------------------------------------------------------------------------
// The horizontal layout

namespace {
// One row of a member into the scratch; 0 when the row is left out.
uint32_t x_HorizRow(char *scratch, const wxsmGroupDefT *g, wxsmGrpHdrT *m, uint32_t r, bool named,
                    const wxsmTxT &fallback)
{
    // Cells are taken from the row's own address, but the cell number comes from the member's
    // header, because a further row's header is not filled in.
    void *row = x_Row(m, g, r);
    const uint32_t cell = x_CellRow(m, r);
    const wxsmEntryDefT *nameEntry = x_NameEntry(g);
    // In a group with named rows a row without a name is left out. Without a name entry no row can
    // have one, so this is settled before the lock is taken.
    if (!nameEntry && named) return 0;
    // A row's name changes under the statistics lock while the page is
    // drawn (a type learned on the MainService thread): it is copied under
    // the lock.
    wxsmStatsLock();
    // Rows without a name of their own are labelled with the fallback, the description the caller
    // tracks from copy to copy.
    wxsmTxT label = fallback;
    bool hasName = false;
    if (nameEntry) {
        const GTextT *n = x_At<GTextT>(row, nameEntry);
        if (n->Buffer && n->Buffer[0]) {
            label = {n->nBufferLen, n->Buffer};
            hasName = true;
        }
    }
    // The escaping makes the copy, so it has to happen before the unlock: label may point straight
    // into the row's name buffer. After it only esc is used, and the display callbacks run without
    // the lock held.
    const x_EscT esc(label.ptr, label.len);
    wxsmStatsUnlock();
    if (named && !hasName) return 0;
    uint32_t len = 0;
    scratch[0] = '\0';
    const wxsmTxT el{esc.len, esc.text};
    wxsmStatsDesc(scratch, kRowScratch, &len, &el);
    for (uint32_t i = 0; i < g->entryCount; ++i) {
        const wxsmEntryDefT *e = &x_Entries(g)[i];
        // The name entry is skipped because its text already stands in the opening cell. The other
        // test must match the one for headings, or cells would slide under the wrong heading.
        if (e == nameEntry || x_IsHidden(e)) continue;
        switch (e->kind) {
        case wxsmKindWXSM: wxsmGenStatsRowHorizWXSM(scratch, kRowScratch, &len, x_At<GStatsT>(row, e), cell, x_Clbk(e)); break;
        case wxsmKindWXSR: wxsmGenStatsRowHorizWXSR(scratch, kRowScratch, &len, x_At<GStatsT>(row, e), cell, x_Clbk(e)); break;
        case wxsmKindWXSV: wxsmGenStatsRowHorizWXSV(scratch, kRowScratch, &len, x_At<VStatsT>(row, e), cell, x_Clbk(e)); break;
        case wxsmKindWXSB:
            // This one column bypasses the ordinary text cell, so that the body is replaced by its
            // length and hash. The list layout makes the same exception.
            if (e->member == wxsmMbr_wxcaPopReqX_PostBody) x_PostBodyCell(scratch, kRowScratch, &len, x_At<GTextT>(row, e));
            else wxsmGenStatsRowHorizWXSB(scratch, kRowScratch, &len, x_At<GTextT>(row, e), cell, e->textClbk);
            break;
        case wxsmKindWXSQ: wxsmGenStatsRowHorizWXSQ(scratch, kRowScratch, &len, x_At<wxsmCircQT>(row, e), cell, x_RingClbk(e)); break;
        default: break;
        }
    }
    x_Lit(scratch, kRowScratch, &len, "</TR>\n");
    return len;
}

void x_HorizCaption(char *out, uint32_t cap, uint32_t *len, uint32_t group, const wxsmCaptionT &c, const wxsmTxT &title,
                    bool note)
{
    // The heading buffer is shared and refilled at each call, so it has to be built right before
    // the caption that copies it out.
    wxsmGenStatsHorizHeader(group, pWxsmHdrBuf, nWxsmHdrBufLen);
    x_Caption(out, cap, len, szStatsGenericTableStartHoriz, c, title, note, pWxsmHdrBuf);
}
}  // namespace

// Writes captions and rows, but not the last closing tag, which wxsmGenStatsTable adds. The query
// must already be compiled, since it is asked about each row.
void wxsmGenStatsRowHoriz(uint32_t group, wxsmQueryCtxT *query, char *out, uint32_t cap, uint32_t *len)
{
    if (group < 1 || group > 61) return;
    wxsmCaptionT c;
    wxsmCaptionInit(&c);
    const wxsmGroupDefT *g = wxsmGroupDef(group);
    wxsmGrpHdrT *head = wxsmCatalogueGroup(group);
    if (!head) {
        // The owner has not made the group's rows: its caption alone.
        const wxsmTxT title = wxsmGetGroupDescrip(group);
        x_HorizCaption(out, cap, len, group, c, title, false);
        return;
    }
    // A single row is easier to read downwards, so such a group is handed to the vertical layout.
    // The query is not passed along, and rows are not filtered there.
    if (head->Nelem <= 1 && (head->Flags & WXSM_DEF_FLAG_VERTICAL)) {
        const x_RawT t(head->Descrip);
        wxsmGenStatsRowVert(head, group, out, cap, len, t.text);
        return;
    }
    const bool named = (head->Flags & WXSM_DEF_FLAG_NAMEDROWS) != 0;
    wxsmTxT fallback = head->Descrip;
    x_HorizCaption(out, cap, len, group, c, head->Descrip, x_Note(head));
    // Static to keep 32 KB off the stack. Calls that overlapped would share it, so this relies on
    // pages being rendered one at a time, like the heading buffer.
    static char scratch[kRowScratch];
    int32_t rowNo = 0;
    wxsmWalkBegin();
    for (wxsmGrpHdrT *m = head; m;) {
        // The root can be suppressed by its flag, and a copy needs a reference. Rows of a member
        // that is not shown are not offered to the query and use up no row numbers.
        const bool shown = head->Nelem && (m == head ? !(head->Flags & WXSM_DEF_FLAG_NOROOTDSP) : m->Referenced != 0);
        if (shown) {
            for (uint32_t r = 0; r < m->Nelem; ++r) {
                // Counted before the query decides, so a rejected row still uses its number. With
                // three root rows, a shown copy's first row is number 3 even if the query refused
                // row 1.
                const int32_t p = rowNo++;
                if (!wxsmQuerySelectRow(query, m, p, r)) continue;
                const uint32_t n = x_HorizRow(scratch, g, m, r, named, fallback);
                // A row goes out whole or not at all, and n + 1 bytes carry its NUL along. A row
                // that is too long is dropped, yet a shorter one after it may still fit.
                if (n && static_cast<uint64_t>(*len) + n < cap) {
                    memcpy(out + *len, scratch, n + 1);
                    *len += n;
                }
            }
        }
        m = wxsmCtxNext(m);
        if (!m) break;
        // A copy with several rows gets a table of its own, captioned with its description. A copy
        // with one row continues the current table, and its description becomes the label of that
        // row instead.
        if (m->Nelem > 1) {
            x_Lit(out, cap, len, "</TABLE><TABLE>");
            if (m->Referenced && x_HasText(m->Descrip)) x_HorizCaption(out, cap, len, group, c, m->Descrip, x_Note(m));
        } else if (m->Nelem == 1) {
            fallback = m->Descrip;
        }
    }
    wxsmWalkEnd();
}

// ---------------------------------------------------------------------------
// The group table

void wxsmGenStatsRowNonHoriz(GStatsT *s, const char *groupText, int index, const char *descText, wxsm_clbk fn,
                             char *buf, uint32_t size, uint32_t *pos)
{
    // Room for a 64-byte callback text in which each character grows to six, the length of
    // "&quot;", plus the NUL.
    char v[3][64 * 6 + 1];
    // In column order: since reset, since start, and the value at the last reset. The last is kept
    // in a separate block that a statistic may lack, and then counts as 0.
    const uint64_t vals[3] = {wxsmStatGet(s->curSinceReset), wxsmStatGet(s->curSinceStart),
                              s->pAstat ? s->pAstat->numLastReset : 0};
    for (int i = 0; i < 3; ++i) {
        v[i][0] = '\0';
        if (fn) {
            // The callback reads the value at the statistic's address.
            GStatsT copy = *s;
            copy.curSinceReset = vals[i];
            char tmp[64];
            int n = fn(s->pGrpHdr ? s->pGrpHdr->eGrpType : 0, tmp, sizeof tmp, static_cast<uint32_t>(index), &copy);
            // The returned count is used as a length into tmp, so it is brought into 0 to 63
            // whatever the callback reports.
            if (n < 0) n = 0;
            if (n > 63) n = 63;
            // A callback's own "&nbsp;" stays; anything else is escaped.
            if (n == 6 && memcmp(tmp, szNull_wxsm, 6) == 0) wxsmSnprintf(v[i], sizeof v[i], "%s", szNull_wxsm);
            else wxsmHtmlEscape(v[i], sizeof v[i], tmp, static_cast<uint64_t>(n));
        } else {
            wxsmSnprintf(v[i], sizeof v[i], "%lld", static_cast<long long>(vals[i]));
        }
    }
    char stamp[80];
    // A placeholder keeps the column filled unless the statistic is flagged for a time stamp, has
    // a non-zero reset time, and that time can be formatted.
    const char *ts = szNull_wxsm;
    if ((s->Flags & WXSM_DEF_FLAG_TIMESTAMP) && s->pAstat && s->pAstat->tadSinceReset != 0 &&
        wxdtFormatTime(s->pAstat->tadSinceReset, stamp, sizeof stamp) > 0)
        ts = stamp;
    const x_EscT title(s->Descrip, s->Descrip ? strlen(s->Descrip) : 0);
    x_Fmt(buf, size, pos, szStatsGenericTableRow, groupText, index, descText, s->Descrip ? title.text : szNull_wxsm,
          v[0], ts, v[1], v[2]);
}

namespace {
// Lists one table row per statistic instead of one per group row. The caller has already opened
// the first table and closes the last one; this function handles the tables in between.
void x_ListGroup(wxsmQueryCtxT *q, uint32_t group, char *buf, uint32_t size, uint32_t *pos, const wxsmCaptionT &c)
{
    const wxsmGroupDefT *g = wxsmGroupDef(group);
    wxsmGrpHdrT *head = wxsmCatalogueGroup(group);
    if (!g || !head) return;
    const x_EscT groupText(head->Descrip);
    const bool named = (head->Flags & WXSM_DEF_FLAG_NAMEDROWS) != 0;
    const wxsmEntryDefT *nameEntry = x_NameEntry(g);
    int32_t rowNo = 0;
    wxsmWalkBegin();
    for (wxsmGrpHdrT *m = head; m;) {
        // The flag that suppresses the root in the horizontal layout is not consulted here, so the
        // root's rows are listed in any case. Row numbers can therefore differ between the two
        // layouts for the same group.
        if (head->Nelem > 0 && (m == head || m->Referenced)) {
            for (uint32_t r = 0; r < m->Nelem; ++r) {
                void *row = x_Row(m, g, r);
                const int32_t p = rowNo++;
                if (!wxsmQuerySelectRow(q, m, p, r)) continue;
                // Starts out empty and then receives "&nbsp;" directly, seven bytes with the NUL.
                // Sent through the constructor, the ampersand would be escaped and the entity
                // shown as text.
                x_EscT desc(szNull_wxsm, 0);
                memcpy(desc.text, "&nbsp;", 7);
                if (named && nameEntry) {
                    const GTextT *n = x_At<GTextT>(row, nameEntry);
                    // A nameless row of a named group is skipped after its row number was used, so
                    // the numbers of later rows do not depend on which rows have names.
                    if (!n->Buffer || !n->Buffer[0]) continue;
                    desc = x_EscT(n->Buffer, n->nBufferLen);
                }
                const int index = static_cast<int>(x_CellRow(m, r));
                for (uint32_t i = 0; i < g->entryCount; ++i) {
                    const wxsmEntryDefT *e = &x_Entries(g)[i];
                    // Only the name entry is left out; hidden and spare entries are listed as
                    // well.
                    if (e == nameEntry) continue;
                    switch (e->kind) {
                    case wxsmKindWXSM:
                    case wxsmKindWXSR:
                        wxsmGenStatsRowNonHoriz(x_At<GStatsT>(row, e), groupText.text, index, desc.text, x_Clbk(e), buf,
                                                size, pos);
                        break;
                    case wxsmKindWXSV: {
                        VStatsT *v = x_At<VStatsT>(row, e);
                        // An acquire load, so that elements written before a releasing store of
                        // the pointer are seen complete. The list shows the first element only.
                        GStatsT *cells = std::atomic_ref<GStatsT *>(v->pStats).load(std::memory_order_acquire);
                        // A vector without elements has no first one to show.
                        if (cells && v->nCount > 0)
                            wxsmGenStatsRowNonHoriz(cells, groupText.text, index, desc.text, x_Clbk(e), buf, size, pos);
                        break;
                    }
                    case wxsmKindWXSB:
                        if (e->member == wxsmMbr_wxcaPopReqX_PostBody) x_PostBodyCell(buf, size, pos, x_At<GTextT>(row, e));
                        else wxsmGenStatsRowHorizWXSB(buf, size, pos, x_At<GTextT>(row, e), static_cast<uint32_t>(index), e->textClbk);
                        break;
                    case wxsmKindWXSQ:
                        wxsmGenStatsRowHorizWXSQ(buf, size, pos, x_At<wxsmCircQT>(row, e), static_cast<uint32_t>(index),
                                                 x_RingClbk(e));
                        break;
                    default: break;
                    }
                }
            }
        }
        m = wxsmCtxNext(m);
        if (!m) break;
        x_Lit(buf, size, pos, kClose);
        if (x_HasText(m->Descrip))
            x_Caption(buf, size, pos, szStatsGenericTableStartNonHoriz, c, m->Descrip, x_Note(m), nullptr);
    }
    wxsmWalkEnd();
}
}  // namespace

// Compiles the query, picks the layout and closes the final table. A group of 0 or below means the
// generic statistics, which use the list layout even when tiled output is on.
void wxsmGenStatsTable(char *buf, uint32_t size, uint32_t *pos, int32_t group, const wxsmTxT *expression)
{
    wxsmExecuteFormat();
    wxsmQueryCtxT q;
    wxsmQueryInitCtx(&q, group < 0 ? 0u : static_cast<uint32_t>(group));
    // An expression that does not compile leaves the table out altogether. The context is freed on
    // this path too, as it was initialized before the compile.
    if (wxsmQueryCompile(&q, expression) != 0) {
        wxsmQueryFreeCtx(&q);
        return;
    }
    const wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    if (group > 0 && root && root->bTiledOutput) {
        wxsmGenStatsRowHoriz(static_cast<uint32_t>(group), &q, buf, size, pos);
    } else {
        wxsmCaptionT c;
        wxsmCaptionInit(&c);
        const char *title = group < 62 ? wxsmGetGroupDescription(static_cast<uint32_t>(group)) : "";
        const wxsmTxT t{title ? strlen(title) : 0, title};
        x_Caption(buf, size, pos, szStatsGenericTableStartNonHoriz, c, t, false, nullptr);
        if (group <= 0) {
            const GenericStats *gs = root ? root->pGenericStats : nullptr;
            // The generic statistics count as a single row, number 0 with no member, so the query
            // either keeps both lines or drops both.
            if (gs && wxsmQuerySelectRow(&q, nullptr, 0, 0)) {
                // The cast only meets the parameter type: the row function reads the statistic and
                // does not write to it.
                wxsmGenStatsRowNonHoriz(const_cast<GStatsT *>(&gs->formatDuration), szNull_wxsm, 0, szNull_wxsm,
                                        nullptr, buf, size, pos);
                wxsmGenStatsRowNonHoriz(const_cast<GStatsT *>(&gs->formatDurationCount), szNull_wxsm, 0, szNull_wxsm,
                                        nullptr, buf, size, pos);
            }
        } else if (group <= 61) {
            x_ListGroup(&q, static_cast<uint32_t>(group), buf, size, pos, c);
        }
    }
    x_Lit(buf, size, pos, kClose);
    wxsmQueryFreeCtx(&q);
}

// ---------------------------------------------------------------------------
// The page and the query page

char *wxsmGetStatsMgrReport(char *buf, uint32_t size, uint32_t *len, int32_t group, const wxsmTxT *filter)
{
    // Needs a real buffer with at least one byte, since the first and the last byte are written
    // without a test. Without a root block the page consists of its heading and footer only.
    buf[0] = '\0';
    *len = 0;
    x_Lit(buf, size, len,
          "<TABLE ALIGN=center BORDER=1><CAPTION><H3>Tavrin Marlpost Statistics Information</H3>\n<b><input "
          "type=\"button\" onclick=\"input_query()\"  value=\"Advanced Query\"/></b></CAPTION>\n");
    if (wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire)) {
        // In playback each view takes the next record.
        wxsmBinaryReadFile();
        // The list layout traces each group's chain of context copies.
        if (!root->bTiledOutput && group > 0)
            if (wxsmGrpHdrT *h = wxsmCatalogueGroup(static_cast<uint32_t>(group))) wxsmDumpGroupHdr(root, h, h, h);
        x_Lit(buf, size, len, "<TR><TD>");
        wxsmGenStatsTable(buf, size, len, group, filter);
        x_Lit(buf, size, len, "</TD></TR>\n");
    }
    x_Lit(buf, size, len, kClose);
    char foot[128];
    // The count is taken before the footer is appended, so it covers the report without the footer
    // itself.
    const int n = wxsmSnprintf(foot, sizeof foot, "<p>%u/%u</p>", *len, size);
    if (n > 0) x_Lit(buf, size, len, foot, static_cast<uint32_t>(n));
    // The rest of the buffer is blanked and the NUL goes into its last byte, so the string is size
    // - 1 characters long while *len still marks the end of the report. The comparison also keeps
    // the unsigned subtraction from wrapping.
    if (*len < size - 1) memset(buf + *len, ' ', size - 1 - *len);
    buf[size - 1] = '\0';
    return buf;
}

namespace {
// What a query request names: the group after the first, the expression
// between the second and a closing quote.
const wxsmTxT TableString{7, "?table="};
// The lengths are counted by hand, here as above, and serve both the search and the step past the
// match. A changed text needs its new length.
const wxsmTxT ExprString{7, "&expr=\""};
}  // namespace

// Returns either buf or a static empty string, so the caller must not free the result. *len is 0
// whenever no report was made.
char *wxsmQueryStats(char *buf, uint32_t size, uint32_t *len, const wxsmTxT *uri)
{
    static char empty[1] = {'\0'};
    *len = 0;
    // The upper limit keeps n + 2 within the int32_t that the allocator takes.
    if (!uri || !uri->ptr || uri->len == 0 || uri->len > 0x7ffffff0u) return empty;
    const uint32_t n = static_cast<uint32_t>(uri->len);
    // One byte more than the n + 1 offered to the decoder, so a NUL can be set behind the longest
    // possible result.
    char *copy = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(n + 2), nullptr, WXMM_COMMENT));
    wxtx src{n, const_cast<char *>(uri->ptr)};
    wxtx out{n + 1, copy};
    // A text that cannot be decoded is used undecoded rather than refused.
    if (!wxtxurlDecode(&out, 1, wxtxurlDecodeForm, &src, 0)) {
        memcpy(copy, uri->ptr, n);
        copy[n] = '\0';
        out.len = n;
    }
    copy[out.len] = '\0';
    char *result = empty;
    const uint32_t dlen = out.len;
    const uint32_t tlen = static_cast<uint32_t>(TableString.len), elen = static_cast<uint32_t>(ExprString.len);
    char *table = dlen >= tlen ? wxstrciSubstringF(copy, dlen, TableString.ptr, tlen) : nullptr;
    if (table) {
        char *name = table + tlen;
        wxsmTxT expr{0, ""};
        // The search runs over the whole text, and the NUL set at its match is what ends the group
        // name. From ?table=abc &expr="x" the name becomes "abc ", then "abc" once trailing blanks
        // are cut, and the expression becomes x after its closing quote is removed.
        char *e = wxstrciSubstringF(copy, dlen, ExprString.ptr, elen);
        if (e) {
            *e = '\0';
            char *x = e + elen;
            uint64_t xl = strlen(x);
            if (xl && x[xl - 1] == '"') x[--xl] = '\0';
            expr = {xl, x};
        }
        uint64_t nl = strlen(name);
        while (nl && name[nl - 1] == ' ') name[--nl] = '\0';
        const wxsmTxT gname{nl, name};
        // The number turns signed in the call below: 0xffffffff becomes -1, which
        // wxsmGenStatsTable treats as the generic statistics.
        const uint32_t group = wxsmQueryGroupID(&gname);
        result = wxsmGetStatsMgrReport(buf, size, len, static_cast<int32_t>(group), &expr);
    }
    // Freed only now because the name and the expression point into this copy, and the report
    // reads the expression while it is being built.
    wxmmFreeF(copy, WXMM_COMMENT);
    return result;
}
