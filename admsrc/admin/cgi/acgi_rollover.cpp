// The rollover policy form that the event log and the access logs share:
// the summary cells of a policy, the form block with its page script, and
// the reading of the posted form back into the ROLLOVER element.
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "admin/cgi/acgi.h"
#include "admin/cgi/acgi_logs.h"
#include "admin/cgi/acgi_siteint.h"
#include "memmgr/wxmm.h"
#include "vek.h"

namespace marlposta {

namespace {
// A schedule code is at most five digits: d HH MM.
constexpr size_t kCodeDigits = 5;
constexpr int kHoursHalfDay = 12;
// The index is the first digit of a weekly schedule code, so Sunday is 0 and Saturday 6.
constexpr const char *kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr int kDays = sizeof kDayNames / sizeof kDayNames[0];

// The text in initial capitals appended to the buffer, escaped; with
// drop, without its last letter (a unit counted once: 1 Day).
void x_AppendInitCap(ACGI_SB *sb, const char *text, int drop)
{
    char *cap = ACGI_CopyStrToInitCapStr(text ? text : "", pDefaultCtx_wxmmg);
    if (!cap) return;
    // The test for an empty copy keeps the index from falling in front of the buffer. With drop,
    // DAYS becomes Days and then Day; the last letter goes whatever it is.
    if (drop && *cap) cap[strlen(cap) - 1] = 0;
    ACGI_SBAppendString(sb, encodeString(cap));
    // The capitalised copy belongs to this function, so it is freed once its escaped text has been
    // appended.
    wxmmFreeF(cap, WXMM_COMMENT);
}

// A decimal count as an attribute gives it; 0 when absent or not one.
long x_Count(const VezNode *e, const char *name) { return strtol(ACGI_AttrOr(e, name, "0"), nullptr, 10); }

// A posted schedule code: one to five decimal digits.
int x_IsScheduleCode(const char *code, size_t length)
{
    // The upper limit also protects the fixed code buffer in RolloverPolicySubmitForm, which has
    // room for five digits and the closing zero.
    if (length == 0 || length > kCodeDigits) return 0;
    for (size_t i = 0; i < length; ++i)
        if (code[i] < '0' || code[i] > '9') return 0;
    return 1;
}

int x_Refuse(const char *message)
{
    ACGI_PrintTemplate<"CGA.Error.html">(message);
    return 0;
}
}  // namespace

// The result is either the buffer's text or a fixed message, so callers must use the return value
// and not the buffer. All of the buffer is returned, so it should be empty on entry, and the text
// lives only as long as the buffer does.
const char *RolloverPolicyExpandSchedule(const char *code, const char *frequency, ACGI_SB *sb)
{
    if (!frequency || !*frequency) return "Unknown frequency";
    // Only the first letter of the frequency counts. Never is settled before the code is looked
    // at, so such a policy needs none.
    if (frequency[0] == 'N') {
        ACGI_SBAppendString(sb, "Never");
        return sb->data;
    }
    // The code's last five characters, right-aligned over zeros.
    char c[kCodeDigits + 1] = "00000";
    const size_t len = code ? strlen(code) : 0;
    // Short codes are filled with zeros on the left: 1430 becomes 01430 and 30 becomes 00030. A
    // longer one loses its leading characters. A null code has length 0, and the zeros stand.
    const size_t n = len < kCodeDigits ? len : kCodeDigits;
    memcpy(c + kCodeDigits - n, code + len - n, n);
    // Position 0 is the day, 1 and 2 the hour, 3 and 4 the minutes. The weekly code 31430 gives
    // day 3, hour 14 and minutes 30, shown as Wed 02:30 pm.
    const int hh = (c[1] - '0') * 10 + (c[2] - '0');
    int h12 = hh % kHoursHalfDay;
    // Hours 0 and 12 both leave a remainder of 0 and must show as 12, the first with am and the
    // second with pm.
    if (h12 == 0) h12 = kHoursHalfDay;
    const char *half = hh >= kHoursHalfDay ? " pm" : " am";
    if (frequency[0] == 'D') {
        ACGI_SBAppendFormatString(sb, "%.2d:%.2s%s", h12, c + 3, half);
    } else if (frequency[0] == 'W') {
        const int day = c[0] - '0';
        // The page never makes a day outside the week; such a code shows
        // its digit rather than a wrong day.
        if (day >= 0 && day < kDays) ACGI_SBAppendFormatString(sb, "%s %.2d:%.2s%s", kDayNames[day], h12, c + 3, half);
        else ACGI_SBAppendFormatString(sb, "Day %c %.2d:%.2s%s", c[0], h12, c + 3, half);
    } else {
        // An hourly policy has only minutes to show, so 00015 appears as :15.
        ACGI_SBAppendFormatString(sb, ":%.2s", c + 3);
    }
    return sb->data;
}

void RolloverPolicy_Show_Row(VezNode *policy, ACGI_SB *sb)
{
    const char *frequency = ACGI_AttrOrEmpty(policy, "FREQUENCY");
    ACGI_SB freq, sched, style, size, rtime, rsize;
    // One buffer per summary cell. They must all live until the row template has been filled and
    // are freed together at the end.
    for (ACGI_SB *b : {&freq, &sched, &style, &size, &rtime, &rsize}) ACGI_SBInit(b);

    x_AppendInitCap(&freq, frequency, 0);
    int first = 1;
    for (VezNode *s = VezGetFirstElementChild(policy, "SCHEDULE"); s; s = VezGetNextElementSibling(s, "SCHEDULE")) {
        // Each time is expanded into a buffer of its own, because the expansion returns all that
        // its buffer holds. It is freed only after the escaped text has gone into the cell.
        ACGI_SB one;
        ACGI_SBInit(&one);
        const char *text = RolloverPolicyExpandSchedule(ACGI_AttrOrEmpty(s, "TIME"), frequency, &one);
        ACGI_SBAppendFormatString(&sched, "%s%s", first ? "" : "<br>", encodeString(text));
        ACGI_SBFree(&one);
        first = 0;
    }
    const char *ts = ACGI_AttrOrEmpty(policy, "TIMESTYLE");
    // A policy that never rolls over has no use for a time style, whatever is stored.
    if (frequency[0] == 'N') ACGI_SBAppendString(&style, "N/A");
    else ACGI_SBAppendString(&style, ts[0] == 'L' ? "Local" : encodeString(ts));

    const char *maxlog = ACGI_AttrOr(policy, "MAXLOGSIZE", "0");
    // A stored size of 0 stands for no limit, and so does a missing attribute, which is read as 0.
    if (strcmp(maxlog, "0") == 0) ACGI_SBAppendString(&size, "unlimited");
    else ACGI_SBAppendFormatString(&size, "%s&nbsp;MB", encodeString(maxlog));

    for (VezNode *t = VezGetFirstElementChild(policy, "TIMEDRETENTION"); t;
         t = VezGetNextElementSibling(t, "TIMEDRETENTION")) {
        const long n = x_Count(t, "COUNT");
        // An entry without a positive count sets no limit and is left out; if none remains the
        // cell says unlimited.
        if (n <= 0) continue;
        // The length of the text so far decides about the line break, not the position in the
        // loop, because a skipped first entry must not leave an empty line. A count of 1 with DAYS
        // gives 1 Day, a count of 7 gives 7 Days.
        ACGI_SBAppendFormatString(&rtime, "%s%ld ", rtime.length ? "<br>" : "", n);
        x_AppendInitCap(&rtime, ACGI_AttrOrEmpty(t, "FREQUENCY"), n == 1);
    }
    if (!rtime.length) ACGI_SBAppendString(&rtime, "unlimited");

    VezNode *sized = VezGetFirstElementChild(policy, "SIZEDRETENTION");
    const char *rep = ACGI_AttrOr(sized, "MAXREPSIZE", "0");
    if (!sized || strcmp(rep, "0") == 0) ACGI_SBAppendString(&rsize, "unlimited");
    else ACGI_SBAppendFormatString(&rsize, "%s&nbsp;MB", encodeString(rep));

    ACGI_SBAppendTemplate<"CGA_RolloverPolicy_Show_Row.html">(
        sb, static_cast<const char *>(freq.data), static_cast<const char *>(sched.data),
        static_cast<const char *>(style.data), static_cast<const char *>(size.data),
        static_cast<const char *>(rtime.data), static_cast<const char *>(rsize.data));
    for (ACGI_SB *b : {&freq, &sched, &style, &size, &rtime, &rsize}) ACGI_SBFree(b);
}

void RolloverPolicyBuildForm(ACGI_NVPair *pairs, int count, ACGI_SB *sb, VezNode *policy)
{
    (void)pairs;
    (void)count;
    // With no policy the form is built as for one that never rolls over, with zero sizes and
    // counts.
    const char *f = policy ? ACGI_AttrOrEmpty(policy, "FREQUENCY") : "N";
    // Any word that does not begin with H, D or W selects never, so exactly one of the four
    // choices is marked.
    const char letter = f[0] == 'H' || f[0] == 'D' || f[0] == 'W' ? f[0] : 'N';
    const char letterText[2] = {letter, 0};
    // Collects one script call per stored schedule, with which the page refills its list when it
    // loads.
    ACGI_SB preload;
    ACGI_SBInit(&preload);
    for (VezNode *s = policy ? VezGetFirstElementChild(policy, "SCHEDULE") : nullptr; s;
         s = VezGetNextElementSibling(s, "SCHEDULE"))
        ACGI_SBAppendFormatString(&preload, "preloadSchedListByCode(\"%s\");\n", encodeString(ACGI_AttrOrEmpty(s, "TIME")));
    // Exactly one of the two style buttons is checked: anything but LOCAL, a missing policy
    // included, checks the other.
    const int local = policy && ACGI_AttrIs(policy, "TIMESTYLE", "LOCAL");
    VezNode *timed = policy ? VezGetFirstElementChild(policy, "TIMEDRETENTION") : nullptr;
    VezNode *sized = policy ? VezGetFirstElementChild(policy, "SIZEDRETENTION") : nullptr;
    const char *unit = timed ? ACGI_AttrOrEmpty(timed, "FREQUENCY") : nullptr;
    // Zero when there is no timed retention, so that no unit is selected. The second test on the
    // letter is needed because strchr also finds the closing zero; an empty unit would match
    // without it. MONTHS gives M, and an empty or unknown unit gives Y.
    const char u = unit ? (strchr("HDWM", unit[0]) && unit[0] ? unit[0] : 'Y') : 0;
    auto sel = [](int on) { return on ? "selected" : ""; };
    ACGI_SBAppendTemplate<"CGA_RolloverPolicy_Edit.html">(
        sb, static_cast<const char *>(letterText), static_cast<const char *>(preload.data), sel(letter == 'N'),
        sel(letter == 'H'), sel(letter == 'D'), sel(letter == 'W'), local ? "checked" : "", local ? "" : "checked",
        encodeString(policy ? ACGI_AttrOr(policy, "MAXLOGSIZE", "0") : "0"),
        encodeString(timed ? ACGI_AttrOr(timed, "COUNT", "0") : "0"), sel(u == 'H'), sel(u == 'D'), sel(u == 'W'),
        sel(u == 'M'), sel(u == 'Y'), encodeString(sized ? ACGI_AttrOr(sized, "MAXREPSIZE", "0") : "0"));
    // The script text is used by the template above, so it can be released only now.
    ACGI_SBFree(&preload);
}

// The element is changed while the fields are being read, so a return of 0 can leave it partly
// updated, and the caller must not store the document then.
int RolloverPolicySubmitForm(VezCtx *doc, ACGI_NVPair *pairs, int count, VezNode *policy)
{
    if (!policy) return x_Refuse("Missing ROLLOVER element");
    const char *f = ACGI_GetParamString("rollover_frequency", pairs, count, "rollover time frequency");
    if (!f) return 0;
    // The posted word is reduced to one of four fixed ones, so the comparison with NEVER further
    // down is exact.
    const char *frequency = f[0] == 'H' ? "HOURLY" : f[0] == 'D' ? "DAILY" : f[0] == 'W' ? "WEEKLY" : "NEVER";
    ACGI_SetAttrCopy(doc, policy, "FREQUENCY", frequency);
    const char *style = ACGI_GetParamString("rollover_time_style", pairs, count, "rollover time style");
    if (!style) return 0;
    ACGI_SetAttrCopy(doc, policy, "TIMESTYLE", style);
    for (VezNode *s = VezGetFirstElementChild(policy, "SCHEDULE"); s;) {
        // Fetched before the removal, since a removed element no longer has a sibling to go on to.
        // The posted list replaces the old times completely, and NEVER leaves none.
        VezNode *next = VezGetNextElementSibling(s, "SCHEDULE");
        (void)VezRemoveChild(s);
        s = next;
    }
    const char *schedCount =
        ACGI_GetParamInteger("rollover_time_schedcount", pairs, count, "number of rollover scheduled times");
    // The count is required even when the frequency is never.
    if (!schedCount) return 0;
    const char *list = ACGI_GetParamValueNotTrimmed("rollover_time_schedlist", pairs, count);
    if (strcmp(frequency, "NEVER") != 0) {
        const long n = strtol(schedCount, nullptr, 10);
        if (n == 0) return x_Refuse("You must specify valid day(s) and/or time(s) for the rollover to occur");
        // Chosen once, after the old schedules are gone. Inserting each new one in front of this
        // same node keeps them in posted order ahead of the other children; in an empty policy
        // they are appended.
        VezNode *before = VezGetFirstChild(policy);
        const char *p = list;
        for (long i = 0; i < n; ++i) {
            // Every code must end in a comma, the last one too: a count of 2 needs a list like
            // 00815,31430, with the closing comma. A count larger than the list finds no comma and
            // is refused.
            const char *comma = p ? strchr(p, ',') : nullptr;
            // A code that is not digits would reach the summary and the
            // page script as it was posted.
            if (!comma || !x_IsScheduleCode(p, static_cast<size_t>(comma - p))) return x_Refuse("Malformed schedule list");
            // Zeroed in full, so the copied digits are always terminated.
            char code[kCodeDigits + 1] = {0};
            memcpy(code, p, static_cast<size_t>(comma - p));
            VezNode *s = VezCreateElement(doc, "SCHEDULE");
            if (!s || !ACGI_SetAttrCopy(doc, s, "TIME", code)) return x_Refuse("Problem inserting new SCHEDULE element");
            const int placed = before ? VezInsertBefore(doc, policy, s, before) != nullptr
                                      : VezAppendChild(doc, policy, s) == 0;
            if (!placed) return x_Refuse("Problem inserting new SCHEDULE element");
            p = comma + 1;
        }
    }
    const char *size = ACGI_GetParamString("rollover_size", pairs, count, "rollover size");
    if (!size) return 0;
    ACGI_SetAttrCopy(doc, policy, "MAXLOGSIZE", size);

    const char *rsize = ACGI_GetParamInteger("retention_size", pairs, count, "retention size");
    if (!rsize) return 0;
    VezNode *sized = VezGetFirstElementChild(policy, "SIZEDRETENTION");
    // Less than 1 means no limit, which is stored as no element at all; RolloverPolicy_Show_Row
    // shows that as unlimited.
    if (strtol(rsize, nullptr, 10) < 1) {
        if (sized) (void)VezRemoveChild(sized);
    } else {
        // An existing element is reused, so a changed size does not add a second one.
        if (!sized) {
            sized = VezCreateElement(doc, "SIZEDRETENTION");
            if (!sized || !ACGI_InsertAfterChildOfSameName(doc, policy, sized, 1, "TIMEDRETENTION"))
                return x_Refuse("Problem inserting new SIZEDRETENTION element");
        }
        ACGI_SetAttrCopy(doc, sized, "MAXREPSIZE", rsize);
    }

    const char *qty = ACGI_GetParamInteger("retention_time_qty", pairs, count, "retention time quantity");
    if (!qty) return 0;
    VezNode *timed = VezGetFirstElementChild(policy, "TIMEDRETENTION");
    // A quantity of zero or less removes the timed limit in the same way.
    if (strtol(qty, nullptr, 10) > 0) {
        if (!timed) {
            timed = VezCreateElement(doc, "TIMEDRETENTION");
            if (!timed || VezAppendChild(doc, policy, timed) != 0)
                return x_Refuse("Problem inserting new TIMEDRETENTION element");
        }
        ACGI_SetAttrCopy(doc, timed, "COUNT", qty);
        // Asked for only when there is a quantity, so a form without a time limit may leave out
        // the unit.
        const char *unit = ACGI_GetParamString("retention_time_unit", pairs, count, "rollover time unit");
        if (!unit) return 0;
        ACGI_SetAttrCopy(doc, timed, "FREQUENCY", unit);
    } else if (timed) {
        (void)VezRemoveChild(timed);
    }
    return 1;
}

}  // namespace marlposta
