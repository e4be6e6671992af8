// The cells of the statistics-manager tables: one cell per statistic by
// its kind (numeric, derived, text, message ring, vector) in the plain,
// timed, rate or date-time form its flags choose, the vertical layout's
// lines, the column headings, and the caption's common arguments.
//
// Append rules, every function alike: a literal of n characters goes in
// with its NUL only when cursor + n < capacity; a formatted piece is cut by
// wxsmSnprintf to the room left; a text of known length n only when n > 0
// and cursor + n < capacity.  Texts of statistics, callbacks' output and
// labels reach a page escaped, so a request URI or a host name can never
// open a tag in the administrator's browser.
#include <cstring>

#include "statistics/wxsm.h"
#include "utl/wxut.h"

// Placeholder markup for an empty cell. It must reach the page unescaped, since escaping would
// show the reader the literal entity. Code that appends it passes kNullLen, so the two must change
// together.
const char szNull_wxsm[] = "&nbsp;";

namespace {

constexpr uint32_t kNullLen = 6;

// Appends all n characters or none, so a fixed piece of markup is never cut in half. With cap 10
// and cursor 4, five characters fit (9 < 10) and the NUL lands on index 9, while six are dropped
// and the cursor stays put.
void x_Lit(char *buf, uint32_t cap, uint32_t *cur, const char *s, uint32_t n)
{
    // The sum is widened to 64 bits so that a large cursor plus n cannot wrap round and pass the
    // test.
    if (static_cast<uint64_t>(*cur) + n < cap) {
        memcpy(buf + *cur, s, n);
        *cur += n;
        buf[*cur] = '\0';
    }
}
// Takes the length from the array type. N counts the terminating NUL, hence N - 1.
template <size_t N> void x_Lit(char *buf, uint32_t cap, uint32_t *cur, const char (&s)[N])
{
    x_Lit(buf, cap, cur, s, static_cast<uint32_t>(N - 1));
}

// A text of known length.
void x_Text(char *buf, uint32_t cap, uint32_t *cur, const char *s, uint32_t n)
{
    if (n > 0) x_Lit(buf, cap, cur, s, n);
}

// The attribute makes the compiler check the arguments against the format, which is why values go
// through x_LL for %lld.
void x_Fmt(char *buf, uint32_t cap, uint32_t *cur, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
void x_Fmt(char *buf, uint32_t cap, uint32_t *cur, const char *fmt, ...)
{
    // Keeps cap - *cur below from wrapping round as an unsigned value when no room is left.
    if (*cur >= cap) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = wxsmVsnprintf(buf + *cur, cap - *cur, fmt, ap);
    va_end(ap);
    // The result moves the cursor directly, so this relies on wxsmVsnprintf reporting the
    // characters it stored, not the length it would have liked. A negative or zero result leaves
    // the cursor alone.
    if (n > 0) *cur += static_cast<uint32_t>(n);
}

// A callback's own word for an empty cell.
bool x_IsNull(const char *s, uint64_t n) { return n == 6 && memcmp(s, "&nbsp;", 6) == 0; }

// An outside text escaped, then appended as a text of known length: its
// escaped length must fit.
void x_EscText(char *buf, uint32_t cap, uint32_t *cur, const char *s, uint64_t n)
{
    if (n == 0 || !s) return;
    // A callback that answers with the placeholder itself gets it through as markup. Escaped, it
    // would turn into "&amp;nbsp;" and show up as text.
    if (x_IsNull(s, n)) {
        x_Text(buf, cap, cur, s, 6);
        return;
    }
    // The length is measured first so that the text goes in whole or not at all. This holds only
    // while wxsmHtmlEscapedLen and wxsmHtmlEscape agree on the size of every replacement.
    const uint64_t e = wxsmHtmlEscapedLen(s, n);
    if (static_cast<uint64_t>(*cur) + e >= cap) return;
    *cur += wxsmHtmlEscape(buf + *cur, cap - *cur, s, n);
}

uint32_t x_Grp(const wxsmGrpHdrT *h) { return h ? h->eGrpType : 0; }

uint64_t x_Get(const uint64_t &v) { return wxsmStatGet(v); }
long long x_LL(uint64_t v) { return static_cast<long long>(v); }

// A numeric callback into its private 64-byte buffer: the characters it
// reports (at most 63), escaped into out; 0 when it wrote nothing.
uint32_t x_CallNum(wxsm_clbk fn, GStatsT *stat, uint32_t row, char *out, uint32_t outSize)
{
    char tmp[64];
    // The group type is passed as 0 when there is no statistic or it has no group header, so a
    // callback has to cope with both.
    int n = fn(stat ? x_Grp(stat->pGrpHdr) : 0, tmp, sizeof tmp, row, stat);
    if (n <= 0) return 0;
    // The callback may report more than the buffer holds. The clamp keeps the reads below inside
    // tmp.
    if (n > 63) n = 63;
    if (x_IsNull(tmp, static_cast<uint64_t>(n))) return static_cast<uint32_t>(wxsmSnprintf(out, outSize, "%s", szNull_wxsm));
    return wxsmHtmlEscape(out, outSize, tmp, static_cast<uint64_t>(n));
}

// The callback's text or "&nbsp;".
void x_NumClbk(char *buf, uint32_t cap, uint32_t *cur, wxsm_clbk fn, GStatsT *stat, uint32_t row)
{
    // Sized for the worst case: the longest replacement is the six characters of "&quot;", and 63
    // of them make 378, which fits the 385 bytes. So the escaping never cuts a callback's text.
    char esc[64 * 6 + 1];
    const uint32_t n = x_CallNum(fn, stat, row, esc, sizeof esc);
    if (n == 0) x_Lit(buf, cap, cur, szNull_wxsm, kNullLen);
    else x_Text(buf, cap, cur, esc, n);
}

// Value forms: 1 timed, 2 rate, 3 date-time, 0 plain.
int x_Form(uint32_t flags, bool datetimeAllowed)
{
    // The three bits are compared as one value, not tested singly. A combination that equals none
    // of the three flags falls through to date-time or plain.
    const uint32_t m = flags & (WXSM_DEF_FLAG_TIMED | WXSM_DEF_FLAG_RECENT | WXSM_DEF_FLAG_RPS);
    if (m == WXSM_DEF_FLAG_TIMED || m == WXSM_DEF_FLAG_RECENT) return 1;
    if (m == WXSM_DEF_FLAG_RPS) return 2;
    if (datetimeAllowed && (flags & WXSM_DEF_FLAG_DATETIME)) return 3;
    return 0;
}

// Figures for one statistic's snapshots. q is the average in thousandths, so that three decimals
// can be printed without floating point: the tables show q / 1000, a dot and q % 1000 padded to
// three digits.
struct x_TimedT {
    uint64_t low, high, recent, q;
};

// Over the 11 snapshots from the current slot backwards.
x_TimedT x_Timed(const AStatsT *a)
{
    x_TimedT t{0, 0, 0, 0};
    if (!a) return t;
    uint64_t sum = 0;
    t.low = x_Get(a->Timed[0]);
    uint64_t prev = t.low;
    // The shared index is reduced to the slot range before use. It may move on while the loop
    // runs, but the walk keeps its own copy and visits each slot once.
    uint32_t i = wxCurSecIndex.load(std::memory_order_relaxed) % wxsmSecSlots;
    for (uint32_t k = 0; k < wxsmSecSlots; ++k) {
        const uint64_t v = x_Get(a->Timed[i]);
        sum += v;
        if (v > t.high) t.high = v;
        if (v < t.low) t.low = v;
        // Only a rise from one step of the walk to the next counts, and the test also keeps the
        // unsigned difference from wrapping. Steps of 2, 5, 4, 6 add 3 and 2, giving 5.
        if (v > prev) t.recent += v - prev;
        prev = v;
        // i is unsigned, so stepping below slot 0 has to be turned into the last slot by hand.
        i = i == 0 ? wxsmSecSlots - 1 : i - 1;
    }
    // Multiplied before dividing to keep three decimals. With 11 slots and a sum of 25 this is
    // 25000 / 11 = 2272, printed as 2.272.
    t.q = sum * 1000 / wxsmSecSlots;
    return t;
}

// In storage order: Low over slots 0 to 10, High and the average over 1 to 10.
x_TimedT x_Rate(const AStatsT *a)
{
    x_TimedT t{0, 0, 0, 0};
    if (!a) return t;
    t.low = x_Get(a->Timed[0]);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < wxsmSecSlots; ++i) {
        const uint64_t v = x_Get(a->Timed[i]);
        if (v < t.low) t.low = v;
        // Slot 0 has already had its say in Low. Skipping it here leaves ten slots for High and
        // the sum, which matches the divisor 10 below: a sum of 25 gives 2500, printed as 2.500.
        if (i == 0) continue;
        if (v > t.high) t.high = v;
        sum += v;
    }
    t.q = sum * 1000 / 10;
    return t;
}

// The timed table without its wrapper; vector: the vector element's table.
void x_TimedTable(char *buf, uint32_t cap, uint32_t *cur, const GStatsT *s, bool vector)
{
    const x_TimedT t = x_Timed(s->pAstat);
    const uint64_t v = x_Get(s->curSinceReset);
    // The recent flag wins over the vector choice: both callers get the same two-column table, and
    // the Low, High and Average figures go unused.
    if (s->Flags & WXSM_DEF_FLAG_RECENT) {
        x_Fmt(buf, cap, cur,
              "<TABLE BORDER=1 WIDTH=\"100%%\"><TH>Total</TH><TH>Recent</TH><TR><TD>%lld</TD><TD>%lld</TD></TR>"
              "</TABLE>\n",
              x_LL(v), x_LL(t.recent));
        return;
    }
    if (vector)
        x_Fmt(buf, cap, cur,
              "<TABLE BORDER=1><TR><TD><TABLE><TH>Total</TH><TR><TD>%lld</TD></TR></TABLE></TD><TD><TABLE BORDER=1>"
              "<TH COLSPAN=3>10-Second Frequency</TH><TR><TD><TABLE><TH NOWRAP>Low</TH><TR><TD ALIGN=RIGHT>%lld</TD>"
              "</TR></TABLE></TD><TD><TABLE><TH NOWRAP>High</TH><TR><TD ALIGN=RIGHT>%lld</TD></TR></TABLE></TD><TD>"
              "<TABLE><TH NOWRAP>Average</TH><TR><TD ALIGN=RIGHT>%lld.%03lld</TD></TR></TABLE></TD></TR></TABLE>"
              "</TD></TR></TABLE>\n",
              x_LL(v), x_LL(t.low), x_LL(t.high), x_LL(t.q / 1000), x_LL(t.q % 1000));
    else
        x_Fmt(buf, cap, cur,
              "<TABLE><TH>Total</TH><TR><TD>%lld</TD></TR></TABLE><TD><TABLE BORDER=1><TH COLSPAN=3>10-Second "
              "Frequency</TH><TR><TD><TABLE><TH NOWRAP>Low</TH><TR><TD ALIGN=RIGHT>%lld</TD></TR></TABLE></TD><TD>"
              "<TABLE><TH NOWRAP>High</TH><TR><TD ALIGN=RIGHT>%lld</TD></TR></TABLE></TD><TD><TABLE><TH "
              "NOWRAP>Average</TH><TR><TD ALIGN=RIGHT>%lld.%03lld</TD></TR></TABLE></TD></TD></TR></TABLE>\n",
              x_LL(v), x_LL(t.low), x_LL(t.high), x_LL(t.q / 1000), x_LL(t.q % 1000));
}

// Shows the present time, not a stored one: the root block's clock if there is a root block, else
// the system time. Drawing the cell also changes the statistic, as the time is written to its
// tadSinceReset, the field x_DerivedMiddle prints for timestamps.
void x_DateTime(char *buf, uint32_t cap, uint32_t *cur, const GStatsT *s)
{
    const wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    // atomic_ref needs a non-const object, hence the cast; the field is only read. Another thread
    // may update the clock meanwhile, and the atomic load avoids a torn value.
    const int64_t now = root ? std::atomic_ref<int64_t>(const_cast<int64_t &>(root->tNow)).load(std::memory_order_relaxed) : wxdtGetTime();
    if (s->pAstat) s->pAstat->tadSinceReset = now;
    char t[80];
    const int n = wxdtFormatTime(now, t, sizeof t);
    // A failed format gives length 0, and x_Text then appends nothing.
    x_Text(buf, cap, cur, t, n > 0 ? static_cast<uint32_t>(n) : 0);
}

// The middle of a numeric cell: callback, else the value form.
void x_NumMiddle(char *buf, uint32_t cap, uint32_t *cur, GStatsT *s, uint32_t row, wxsm_clbk fn, bool datetime)
{
    // A callback replaces the value form altogether, whatever the flags say.
    if (fn) {
        x_NumClbk(buf, cap, cur, fn, s, row);
        return;
    }
    switch (x_Form(s->Flags, datetime)) {
    case 1: wxsmGenStatsRowHorizTimed(buf, cap, cur, s); break;
    case 2: wxsmGenStatsRowHorizRps(buf, cap, cur, s); break;
    case 3: x_DateTime(buf, cap, cur, s); break;
    default: wxsmFormatGStat(buf, cap, cur, s); break;
    }
}

// The middle of a derived cell.
void x_DerivedMiddle(char *buf, uint32_t cap, uint32_t *cur, GStatsT *s, uint32_t row, wxsm_clbk fn)
{
    const uint32_t mode = s->Flags & WXSM_DEF_FLAG_DERIVEDMODE;
    if (mode == WXSM_DEF_FLAG_HIWATER || mode == WXSM_DEF_FLAG_LOWATER || mode == WXSM_DEF_FLAG_SUMMATE) {
        x_NumMiddle(buf, cap, cur, s, row, fn, false);
        return;
    }
    if (mode != WXSM_DEF_FLAG_TIMESTAMP) return;
    // The counting thread stamps the time while this page is drawn.
    const int64_t at = s->pAstat ? std::atomic_ref<int64_t>(s->pAstat->tadSinceReset).load(std::memory_order_relaxed) : 0;
    // Zero stands for a time not yet stamped, so the placeholder is shown instead of a formatted
    // date.
    if (at == 0) {
        x_Lit(buf, cap, cur, szNull_wxsm, kNullLen);
        return;
    }
    char t[80];
    const int n = wxdtFormatTime(at, t, sizeof t);
    x_Text(buf, cap, cur, t, n > 0 ? static_cast<uint32_t>(n) : 0);
}

const char *x_Align(const GStatsT *s) { return (s->Flags & WXSM_DEF_FLAG_ALIGNLEFT) ? "" : " ALIGN=RIGHT"; }

// A text statistic's own text (a missing buffer counts as empty).
void x_OwnText(char *buf, uint32_t cap, uint32_t *cur, const GTextT *t)
{
    const uint64_t n = t->Buffer ? t->nBufferLen : 0;
    if (n == 0) x_Lit(buf, cap, cur, szNull_wxsm, kNullLen);
    else x_EscText(buf, cap, cur, t->Buffer, n);
}

// One ring message without a callback: its escaped text, then its time.
void x_RingMsg(char *buf, uint32_t cap, uint32_t *cur, const wxsmCircQMsgT *m, int vertical, uint32_t slot)
{
    const char *text = m->pBuf ? m->pBuf : "";
    uint64_t len = m->pBuf && m->nBufLen > 0 ? static_cast<uint64_t>(m->nBufLen) : 0;
    // The vertical layout puts slot and message number in front: slot 3 holding message 17 starts
    // with "3:17:".
    if (vertical) x_Fmt(buf, cap, cur, "%u:%d:", slot, m->nMsgNum);
    x_EscText(buf, cap, cur, text, len);
    if (m->nMsgDat != 0) {
        char t[80];
        const int n = wxdtFormatTime(m->nMsgDat, t, sizeof t);
        // The precision must not be negative, as printf then ignores it and reads on to a NUL. A
        // failed format therefore becomes 0.
        x_Fmt(buf, cap, cur, " %.*s", n > 0 ? n : 0, t);
    }
}

// One message through the ring's callback into a scratch, escaped.
void x_RingClbk(wxsmRingClbk fn, char *buf, uint32_t cap, uint32_t *cur, uint32_t row, const wxsmCircQMsgT *m,
                uint32_t slot)
{
    if (*cur >= cap) return;
    char tmp[2048];
    const wxsmCircQT *q = m->pCircQ;
    // The callback gets the slot and the message's own number separately, and an empty string with
    // its length clamped to 0 in place of missing or negative values.
    const int n = fn(q ? x_Grp(q->pGrpHdr) : 0, tmp, sizeof tmp, row, slot, static_cast<uint32_t>(m->nMsgNum),
                     static_cast<uint32_t>(m->nBufLen > 0 ? m->nBufLen : 0), m->pBuf ? m->pBuf : "", m->nMsgDat);
    if (n <= 0) x_Lit(buf, cap, cur, szNull_wxsm, kNullLen);
    else x_EscText(buf, cap, cur, tmp, static_cast<uint64_t>(n < static_cast<int>(sizeof tmp) ? n : sizeof tmp));
}

// Every message of the ring newest first, each between open and close;
// the number shown.
uint32_t x_RingWalk(char *buf, uint32_t cap, uint32_t *cur, const wxsmCircQT *q, uint32_t row, wxsmRingClbk fn,
                    int vertical)
{
    uint32_t shown = 0;
    if (!q->pMsgRunTime || q->nCount == 0) return 0;
    // nIndex may be past the end of the ring, so it is reduced first. With 4 slots and nIndex 6,
    // start is 2 and the walk visits 1, 0, 3 and then 2.
    const uint32_t start = q->nIndex % q->nCount;
    uint32_t i = start;
    do {
        i = i == 0 ? q->nCount - 1 : i - 1;
        const wxsmCircQMsgT *m = &q->pMsgRunTime[i];
        // An unused slot gets no row. In a do-while, continue goes to the loop test, so the walk
        // still ends at start.
        if (m->nBufLen == 0) continue;
        ++shown;
        x_Lit(buf, cap, cur, "<TR><TD>");
        if (fn) x_RingClbk(fn, buf, cap, cur, row, m, i);
        else x_RingMsg(buf, cap, cur, m, vertical, i);
        x_Lit(buf, cap, cur, "</TD></TR>");
    } while (i != start);
    // Counts the messages met, even if the buffer had no room for them. Callers add a placeholder
    // on 0.
    return shown;
}

// An escaped label into a fixed buffer.
struct x_LabelT {
    char text[1024];
    explicit x_LabelT(const char *s) { wxsmHtmlEscape(text, sizeof text, s ? s : "", s ? strlen(s) : 0); }
};

}  // namespace

// The length wxsmHtmlEscape would write given enough room, without the NUL. "a<b" counts 1 + 4 + 1
// = 6. A null text counts as 0.
uint64_t wxsmHtmlEscapedLen(const char *text, uint64_t len)
{
    uint64_t n = 0;
    for (uint64_t i = 0; text && i < len; ++i) {
        switch (text[i]) {
        case '&': n += 5; break;
        case '<':
        case '>': n += 4; break;
        case '"': n += 6; break;
        case '\'': n += 5; break;
        default: n += 1; break;
        }
    }
    return n;
}

// Returns the characters written without the NUL, and terminates the output whenever size is above
// 0. Both quote characters are replaced too, so the result can also stand inside an attribute
// value.
uint32_t wxsmHtmlEscape(char *out, uint32_t size, const char *text, uint64_t len)
{
    if (!out || size == 0) return 0;
    uint32_t n = 0;
    for (uint64_t i = 0; text && i < len; ++i) {
        const char c = text[i];
        const char *r = nullptr;
        switch (c) {
        case '&': r = "&amp;"; break;
        case '<': r = "&lt;"; break;
        case '>': r = "&gt;"; break;
        case '"': r = "&quot;"; break;
        case '\'': r = "&#39;"; break;
        default: break;
        }
        const uint32_t w = r ? static_cast<uint32_t>(strlen(r)) : 1;
        // Stops before a replacement that would not fit whole, keeping one byte for the NUL. "<"
        // needs size 5; with size 4 the result is an empty string.
        if (static_cast<uint64_t>(n) + w >= size) break;
        if (r) memcpy(out + n, r, w);
        else out[n] = c;
        n += w;
    }
    out[n] = '\0';
    return n;
}

// Prints the bare number, or a Current and Startup table when the startup value is not 0.
void wxsmFormatGStat(char *buf, uint32_t cap, uint32_t *cur, const GStatsT *s)
{
    char num[64];
    // Read once and kept, so that the opening and closing tags depend on the same value even if
    // the counter changes in between.
    const uint64_t start = x_Get(s->numStartup);
    if (start != 0) x_Lit(buf, cap, cur,
                          "<TABLE ALIGN=CENTER BORDER=1 WIDTH=\"100%\"><TH>Current</TH><TH>Startup</TH><TR><TD>");
    int n = wxsmSnprintf(num, sizeof num, "%lld", x_LL(x_Get(s->curSinceReset)));
    x_Text(buf, cap, cur, num, static_cast<uint32_t>(n));
    if (start == 0) return;
    x_Lit(buf, cap, cur, "</TD><TD>");
    n = wxsmSnprintf(num, sizeof num, "%lld", x_LL(start));
    x_Text(buf, cap, cur, num, static_cast<uint32_t>(n));
    x_Lit(buf, cap, cur, "</TD></TR></TABLE>\n");
}

// Supplies the outer row for x_TimedTable, whose plain form puts the total in this first cell and
// opens the frequency cell itself.
void wxsmGenStatsRowHorizTimed(char *buf, uint32_t cap, uint32_t *cur, const GStatsT *s)
{
    x_Lit(buf, cap, cur, "<TABLE><TR><TD>");
    x_TimedTable(buf, cap, cur, s, false);
    x_Lit(buf, cap, cur, "</TD></TR></TABLE>\n");
}

void wxsmGenStatsRowHorizTimedWXSV(char *buf, uint32_t cap, uint32_t *cur, const GStatsT *s)
{
    x_Lit(buf, cap, cur, "<TD>");
    x_TimedTable(buf, cap, cur, s, true);
    x_Lit(buf, cap, cur, "</TD>\n");
}

void wxsmGenStatsRowHorizRps(char *buf, uint32_t cap, uint32_t *cur, const GStatsT *s)
{
    const x_TimedT t = x_Rate(s->pAstat);
    x_Lit(buf, cap, cur, "<TABLE><TR>");
    const uint64_t start = x_Get(s->numStartup);
    if (start != 0)
        x_Fmt(buf, cap, cur,
              "<TD><TABLE BORDER=1><TH>Current</TH><TH>Startup</TH><TR><TD>%lld</TD><TD>%lld</TD></TR></TABLE></TD>",
              x_LL(x_Get(s->curSinceReset)), x_LL(start));
    else x_Fmt(buf, cap, cur, "<TD><TABLE><TH>Total</TH><TR><TD>%lld</TD></TR></TABLE></TD>", x_LL(x_Get(s->curSinceReset)));
    x_Fmt(buf, cap, cur,
          "<TD><TABLE BORDER=1><TH COLSPAN=3>Rate Per Second</TH><TR><TD><TABLE><TH NOWRAP>Low</TH><TR><TD "
          "ALIGN=RIGHT>%lld</TD></TR></TABLE></TD><TD><TABLE><TH NOWRAP>High</TH><TR><TD ALIGN=RIGHT>%lld</TD></TR>"
          "</TABLE></TD><TD><TABLE><TH NOWRAP>Average</TH><TR><TD ALIGN=RIGHT>%lld.%03lld</TD></TR></TABLE></TD></TD>"
          "</TR></TABLE>",
          x_LL(t.low), x_LL(t.high), x_LL(t.q / 1000), x_LL(t.q % 1000));
    x_Lit(buf, cap, cur, "</TR></TABLE>");
}

// The vector's variant brings its own two cells and no outer table, because it is placed straight
// into the vector's row. Unlike the plain rate form, it does not show a startup value.
void wxsmGenStatsRowHorizRpsWXSV(char *buf, uint32_t cap, uint32_t *cur, const GStatsT *s)
{
    const x_TimedT t = x_Rate(s->pAstat);
    x_Fmt(buf, cap, cur,
          "<TD><TABLE><TH>Total</TH><TR><TD>%lld</TD></TR></TABLE></TD><TD><TABLE BORDER=1><TH COLSPAN=3>Rate Per "
          "Second</TH><TR><TD><TABLE><TH NOWRAP>Low</TH><TR><TD ALIGN=RIGHT>%lld</TD></TR></TABLE></TD><TD><TABLE><TH "
          "NOWRAP>High</TH><TR><TD ALIGN=RIGHT>%lld</TD></TR></TABLE></TD><TD><TABLE><TH NOWRAP>Average</TH><TR><TD "
          "ALIGN=RIGHT>%lld.%03lld</TD></TR></TABLE></TD></TR></TABLE></TD>\n",
          x_LL(x_Get(s->curSinceReset)), x_LL(t.low), x_LL(t.high), x_LL(t.q / 1000), x_LL(t.q % 1000));
}

// Appends only the callback's text, without cell tags. grp is ignored, as x_CallNum takes the
// group type from the statistic's own header.
void wxsmHtmlWXSM(uint32_t grp, wxsm_clbk fn, char *buf, uint32_t cap, uint32_t row, GStatsT *s, uint32_t *cur)
{
    (void)grp;
    if (*cur >= cap || !fn) return;
    x_NumClbk(buf, cap, cur, fn, s, row);
}

void wxsmHtmlWXSB(wxsmTextClbk fn, char *buf, uint32_t cap, uint32_t row, const GTextT *t, uint32_t *cur)
{
    if (*cur >= cap || !fn) return;
    // The callback writes into a scratch of the room left (at most the
    // scratch), so that its text can be escaped before it is shown.
    char tmp[2048];
    // The cursor is below cap here, so room is at least 1. With cap 1000 and cursor 900 the
    // callback is offered 100 bytes, and its reported length is clamped to the same figure below.
    const uint32_t room = cap - *cur < sizeof tmp ? cap - *cur : static_cast<uint32_t>(sizeof tmp);
    const int n = fn(x_Grp(t->pGrpHdr), tmp, room, row, t->Buffer ? t->Buffer : "",
                     static_cast<uint32_t>(t->Buffer ? t->nBufferLen : 0));
    if (n <= 0) x_Lit(buf, cap, cur, szNull_wxsm, kNullLen);
    else x_EscText(buf, cap, cur, tmp, static_cast<uint64_t>(static_cast<uint32_t>(n) < room ? n : room));
}

void wxsmHtmlWXSQ(wxsmRingClbk fn, char *buf, uint32_t cap, uint32_t row, const wxsmCircQMsgT *m, uint32_t index,
                  uint32_t *cur)
{
    if (*cur >= cap) return;
    // Without a message, a text or a callback the placeholder is appended, whereas wxsmHtmlWXSM
    // and wxsmHtmlWXSB append nothing when the callback is missing.
    if (!m || m->nBufLen == 0 || !fn) {
        x_Lit(buf, cap, cur, szNull_wxsm, kNullLen);
        return;
    }
    x_RingClbk(fn, buf, cap, cur, row, m, index);
}

void wxsmGenStatsRowHorizWXSM(char *buf, uint32_t cap, uint32_t *cur, GStatsT *s, uint32_t row, wxsm_clbk fn)
{
    x_Fmt(buf, cap, cur, "<TD%s>", x_Align(s));
    x_NumMiddle(buf, cap, cur, s, row, fn, true);
    x_Lit(buf, cap, cur, "</TD>");
}

void wxsmGenStatsRowHorizWXSR(char *buf, uint32_t cap, uint32_t *cur, GStatsT *s, uint32_t row, wxsm_clbk fn)
{
    x_Fmt(buf, cap, cur, "<TD%s>", x_Align(s));
    x_DerivedMiddle(buf, cap, cur, s, row, fn);
    x_Lit(buf, cap, cur, "</TD>");
}

void wxsmGenStatsRowHorizWXSB(char *buf, uint32_t cap, uint32_t *cur, GTextT *t, uint32_t row, wxsmTextClbk fn)
{
    x_Lit(buf, cap, cur, "<TD>");
    if (fn) wxsmHtmlWXSB(fn, buf, cap, row, t, cur);
    else x_OwnText(buf, cap, cur, t);
    x_Lit(buf, cap, cur, "</TD>");
}

void wxsmGenStatsRowHorizWXSQ(char *buf, uint32_t cap, uint32_t *cur, wxsmCircQT *q, uint32_t row, wxsmRingClbk fn)
{
    x_Lit(buf, cap, cur, "<TD><TABLE ALIGN=CENTER BORDER=1 WIDTH=\"100%\">");
    if (x_RingWalk(buf, cap, cur, q, row, fn, 0) == 0) x_Lit(buf, cap, cur, "<TD>&nbsp;</TD>");
    x_Lit(buf, cap, cur, "</TABLE></TD>");
}

namespace {
// The vector's elements; a cell each only where the form gives one.
void x_VecElements(char *buf, uint32_t cap, uint32_t *cur, VStatsT *v, uint32_t row, wxsm_clbk fn, int vertical)
{
    // Loaded once, so the loop works on one array throughout. A vector whose array is not there
    // yet is drawn with no elements.
    GStatsT *cells = std::atomic_ref<GStatsT *>(v->pStats).load(std::memory_order_acquire);
    const int32_t count = cells ? v->nCount : 0;
    for (int32_t i = 0; i < count; ++i) {
        GStatsT *e = &cells[i];
        if (fn) {
            // The vertical layout leaves the cell tags out around a callback's text; the
            // horizontal one gives each element its own cell.
            if (!vertical) x_Lit(buf, cap, cur, "<TD ALIGN=RIGHT WIDTH=100>");
            x_NumClbk(buf, cap, cur, fn, e, row);
            if (!vertical) x_Lit(buf, cap, cur, "</TD>");
            continue;
        }
        switch (x_Form(e->Flags, true)) {
        case 1:
            // The horizontal variants carry their own cell tags, while the vertical layout reuses
            // the tables of a single statistic.
            if (vertical) wxsmGenStatsRowHorizTimed(buf, cap, cur, e);
            else wxsmGenStatsRowHorizTimedWXSV(buf, cap, cur, e);
            break;
        case 2:
            if (vertical) wxsmGenStatsRowHorizRps(buf, cap, cur, e);
            else wxsmGenStatsRowHorizRpsWXSV(buf, cap, cur, e);
            break;
        case 3: x_DateTime(buf, cap, cur, e); break;
        default:
            if (vertical) {
                x_Lit(buf, cap, cur, "<TD>");
                wxsmFormatGStat(buf, cap, cur, e);
                x_Lit(buf, cap, cur, "</TD>");
            } else {
                // The horizontal plain cell shows the current value alone. The startup value
                // appears only in the vertical layout, through wxsmFormatGStat.
                x_Fmt(buf, cap, cur, "<TD ALIGN=RIGHT WIDTH=100>%lld</TD>", x_LL(x_Get(e->curSinceReset)));
            }
            break;
        }
    }
}
}  // namespace

void wxsmGenStatsRowHorizWXSV(char *buf, uint32_t cap, uint32_t *cur, VStatsT *v, uint32_t row, wxsm_clbk fn)
{
    x_Lit(buf, cap, cur, "<TD><TABLE ALIGN=center BORDER=1 WIDTH=\"100%\">\n<TR>");
    x_VecElements(buf, cap, cur, v, row, fn, 0);
    x_Lit(buf, cap, cur, "</TR></TABLE></TD>\n");
}

// ---------------------------------------------------------------------------
// The vertical layout

void wxsmGenStatsRowVertWXSM(char *buf, uint32_t cap, uint32_t *cur, GStatsT *s, uint32_t row, wxsm_clbk fn,
                             const char *title)
{
    const x_LabelT l(title);
    x_Fmt(buf, cap, cur, "<TR><TD>%s</TD><TD%s>", l.text, x_Align(s));
    x_NumMiddle(buf, cap, cur, s, row, fn, true);
    x_Lit(buf, cap, cur, "</TD></TR>\n");
}

void wxsmGenStatsRowVertWXSR(char *buf, uint32_t cap, uint32_t *cur, GStatsT *s, uint32_t row, wxsm_clbk fn,
                             const char *title)
{
    const x_LabelT l(title);
    x_Fmt(buf, cap, cur, "<TR><TD>%s</TD><TD%s>", l.text, x_Align(s));
    x_DerivedMiddle(buf, cap, cur, s, row, fn);
    x_Lit(buf, cap, cur, "</TD></TR>\n");
}

void wxsmGenStatsRowVertWXSB(char *buf, uint32_t cap, uint32_t *cur, GTextT *t, uint32_t row, wxsmTextClbk fn,
                             const char *title)
{
    const x_LabelT l(title);
    x_Fmt(buf, cap, cur, "<TR><TD>%s</TD><TD>", l.text);
    if (fn) wxsmHtmlWXSB(fn, buf, cap, row, t, cur);
    else x_OwnText(buf, cap, cur, t);
    x_Lit(buf, cap, cur, "</TD></TR>");
}

void wxsmGenStatsRowVertWXSQ(char *buf, uint32_t cap, uint32_t *cur, wxsmCircQT *q, uint32_t row, wxsmRingClbk fn,
                             const char *title)
{
    const x_LabelT l(title);
    x_Fmt(buf, cap, cur, "<TR><TD>%s</TD>", l.text);
    x_Lit(buf, cap, cur, "<TD><TABLE>");
    if (x_RingWalk(buf, cap, cur, q, row, fn, 1) == 0) x_Lit(buf, cap, cur, "<TR><TD>&nbsp;</TD></TR>");
    x_Lit(buf, cap, cur, "</TABLE></TD></TR>");
}

void wxsmGenStatsRowVertWXSV(char *buf, uint32_t cap, uint32_t *cur, VStatsT *v, uint32_t row, wxsm_clbk fn,
                             const char *title)
{
    const x_LabelT l(title);
    x_Fmt(buf, cap, cur, "<TR><TD>%s</TD><TD><TABLE><TR>", l.text);
    x_VecElements(buf, cap, cur, v, row, fn, 1);
    x_Lit(buf, cap, cur, "</TR></TABLE></TD></TR>\n");
}

// Fills the caption's fields so that they can be formatted at once. Without a root block both the
// time and the uptime are worked out from 0.
void wxsmCaptionInit(wxsmCaptionT *c)
{
    const wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    c->mode = wxsmLogMode();
    // The records of the binary statistics file written or played so far.
    c->records = wxsmRecordCnt.load(std::memory_order_relaxed);
    c->since = wxsmStatsAreReset.load(std::memory_order_relaxed) ? "Reset" : "Start";
    c->time[0] = '\0';
    // Read once, so that the time shown and the uptime below belong to the same moment.
    const int64_t now = root ? std::atomic_ref<int64_t>(const_cast<int64_t &>(root->tNow)).load(std::memory_order_relaxed) : 0;
    if (wxdtFormatTime(now, c->time, sizeof c->time) <= 0) c->time[0] = '\0';
    c->uptimeLen = wxsmGetUptime(c->uptime, sizeof c->uptime, root ? now - root->tStart : 0);
    // Used as a %.*s precision by wxsmGenStatsVertHeader, where a negative value would mean no
    // limit at all.
    if (c->uptimeLen < 0) c->uptimeLen = 0;
}

// Leaves the table open: the rows of the vertical functions follow, and the caller must close it.
// The title is escaped, but the note is fixed markup and goes in as it is.
void wxsmGenStatsVertHeader(const wxsmGrpHdrT *hdr, char *buf, uint32_t cap, uint32_t *cur, const char *title)
{
    wxsmCaptionT c;
    wxsmCaptionInit(&c);
    const x_LabelT l(title);
    const bool note = hdr && (hdr->Operations & WXSM_OPT_FLAG_IFACTIVE);
    x_Fmt(buf, cap, cur,
          "<TABLE ID=\"StatsMgrData\" ALIGN=CENTER BORDER=1><CAPTION><H4>%s%s (Mode=%s:%d) [Since %s]<BR>%s [Uptime "
          "%.*s]</H4></CAPTION>\n<TH>Description</TH><TH>Value</TH>",
          l.text, note ? "<br>(Statistics collection is captured only when refreshing this page)" : "", c.mode,
          c.records, c.since, c.time, c.uptimeLen, c.uptime);
}

void wxsmGenStatsHorizHeaderPut(const GStatsT *s, char *buf, uint32_t cap, uint32_t *cur)
{
    // The cell functions do not test these flags, so whoever draws the rows must skip the same
    // statistics or the columns shift against their headings.
    if (s->Flags & (WXSM_DEF_FLAG_SPARE | WXSM_DEF_FLAG_HIDDEN)) return;
    const x_LabelT l(s->Descrip ? s->Descrip : szNull_wxsm);
    // A missing description takes the raw placeholder, not l.text, where it has already been
    // escaped.
    x_Fmt(buf, cap, cur, "<TH>%s</TH>\n", s->Descrip ? l.text : szNull_wxsm);
}

void wxsmGenStatsHorizHeaderPutWXSV(const VStatsT *v, char *buf, uint32_t cap, uint32_t *cur)
{
    // The first element speaks for the whole vector: its flags decide whether there is a heading
    // and its description is the title. An empty vector has flags 0 and gets the placeholder as
    // title.
    const GStatsT *first = v->pStats && v->nCount > 0 ? &v->pStats[0] : nullptr;
    const uint32_t flags = first ? first->Flags : 0;
    if (flags & (WXSM_DEF_FLAG_SPARE | WXSM_DEF_FLAG_HIDDEN)) return;
    const char *title = first ? first->Descrip : nullptr;
    const x_LabelT l(title);
    const x_LabelT prefix(v->pPrefix);
    x_Fmt(buf, cap, cur, "<TH>%s<TABLE ALIGN=center BORDER=1 WIDTH=\"100%%\">\n", title ? l.text : szNull_wxsm);
    for (int32_t i = 0; i < v->nCount; ++i) {
        // An end element flagged as having no known bound is headed with a question mark in place
        // of its index. With prefix "Q", three elements and both flags set, the headings are "Q?",
        // "Q1" and "Q?".
        const bool unknown = (i == 0 && (flags & WXSM_DEF_FLAG_NOFIRST)) ||
                             (i == v->nCount - 1 && (flags & WXSM_DEF_FLAG_NOLAST));
        if (unknown) x_Fmt(buf, cap, cur, "<TH>%s?</TH>", prefix.text);
        else x_Fmt(buf, cap, cur, "<TH>%s%d</TH>", prefix.text, i);
    }
    x_Fmt(buf, cap, cur, "</TABLE></TH>\n");
}
