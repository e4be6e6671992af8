// Access-log styles (named line formats and roll-over policies), access-log
// definitions resolved against them, and the ROLLOVER reader that the event
// log and the I/O logger share.
#include "xmlcfg.h"
#include "xmlcfg_walk.h"

#include <cstring>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "process/wxproc.h"
#include "vek.h"

namespace {
// Length of TIME without surrounding blanks.
size_t x_TrimmedLen(const char *t)
{
    while (*t == ' ' || *t == '\t') ++t;
    // Measured after the leading blanks are skipped, so the loop below only has to cut the tail;
    // an all-blank string gives 0.
    size_t n = strlen(t);
    while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\t')) --n;
    return n;
}
}  // namespace

// Builds one roll-over policy in objects taken from mctx. A malformed SCHEDULE or retention
// setting is reported and ends in QuenvarExit rather than an XMLCFG_THROW. The caller's kind
// matters only for the size defaults near the end; access-log styles pass 0 and so don't get them.
XMLCfg_RollOverT *XMLCfg_Process_RollOver(pdehCtx *ex, uint32_t kind, VezNode *e, wxmmCtx *mctx)
{
    auto *r = x_New<XMLCfg_RollOverT>(mctx);
    r->name = XMLCfg_CopyAttribute(e, "NAME", mctx);
    r->maxLogSize = x_Num(ex, e, "MAXLOGSIZE", "0");
    const char *f = x_Attr(e, "FREQUENCY");
    // Any other value yields 0, and schedules under frequency 0 are counted but their TIME fields
    // are neither range-checked nor stored.
    r->frequency = x_Is(f, "DAILY") ? 2 : x_Is(f, "WEEKLY") ? 3 : x_Is(f, "HOURLY") ? 1 : 0;
    const char *ts = x_Attr(e, "TIMESTYLE");
    r->gmt = (!ts || x_Is(ts, "LOCAL")) ? 0 : 1;
    r->inRollOver.store(0);

    // The array is sized before the loop fills it, so this count and the SCHEDULE test in the loop
    // must accept the same elements.
    int nSched = x_Count(e, "SCHEDULE");
    r->schedules = x_NewArray<XMLCfg_RollOverTimeT>(mctx, nSched);
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        const char *n = XMLCfg_NodeName(c);
        if (x_Is(n, "SCHEDULE")) {
            uint32_t t = GetRequiredUnsignedInteger(ex, c, "TIME");
            // The number alone loses leading zeros, so the text length is checked too: hourly "05"
            // and "5" both read as 5, but only the two-digit form passes.
            size_t len = x_TrimmedLen(XMLCfg_GetRequiredAttribute(ex, c, "TIME"));
            XMLCfg_RollOverTimeT &s = r->schedules[r->numSchedules];
            if (r->frequency == 1) {
                if (t >= 60 || len != 2) {
                    wxlgReport_Inform(13106, wxlgModConfig, wxlgSevAlert, t);
                    QuenvarExit(1, __FILE__, __LINE__);
                }
                s.v[0] = t;
            } else if (r->frequency == 2) {
                // Daily times are HHMM: "0230" reads as 230, giving hour 2 and minute 30, while
                // "2360" fails on minute 60.
                uint32_t h = t / 100, m = t % 100;
                if (h > 23 || m >= 60 || len != 4) {
                    wxlgReport_Inform(13107, wxlgModConfig, wxlgSevAlert, t, m);
                    QuenvarExit(1, __FILE__, __LINE__);
                }
                s.v[0] = h;
                s.v[1] = m;
            } else if (r->frequency == 3) {
                // Weekly times are a day digit from 0 to 6 followed by HHMM: "10230" splits into
                // day 1, hour 2, minute 30.
                uint32_t d = t / 10000, h = (t / 100) % 100, m = t % 100;
                if (d > 6 || h > 23 || m >= 60 || len != 5) {
                    wxlgReport_Inform(13108, wxlgModConfig, wxlgSevAlert, t, d * 100, h);
                    QuenvarExit(1, __FILE__, __LINE__);
                }
                s.v[0] = d;
                s.v[1] = h;
                s.v[2] = m;
            }
            ++r->numSchedules;
        } else if (x_Is(n, "SIZEDRETENTION")) {
            // Both retention elements fill the same object, so whichever comes first creates it
            // and their order doesn't matter.
            if (!r->retention) r->retention = x_New<XMLCfg_RetentionT>(mctx);
            r->retention->maxRepSize = x_Num(ex, c, "MAXREPSIZE", "0");
        } else if (x_Is(n, "TIMEDRETENTION")) {
            if (!r->retention) r->retention = x_New<XMLCfg_RetentionT>(mctx);
            uint32_t count = x_Num(ex, c, "COUNT", "0");
            r->retention->count = count;
            // With a count of 0 the FREQUENCY isn't read or validated, and unit is left unassigned
            // here.
            if (count != 0) {
                const char *u = x_Attr(c, "FREQUENCY");
                if (!u) u = "HOURS";
                static const struct { const char *w; uint32_t unit; } kUnits[] = {
                    {"DAYS", 2}, {"HOURS", 1}, {"MONTHS", 4}, {"WEEKS", 3}, {"YEARS", 5}};
                uint32_t unit = 0;
                // The match is exact and case-sensitive; unit stays 0 when no word fits, which is
                // why no table entry may use 0.
                for (const auto &k : kUnits)
                    if (u[0] == k.w[0] && strcmp(u, k.w) == 0) unit = k.unit;
                if (!unit) {
                    wxlgReport_Inform(13132, wxlgModInvalidation, wxlgSevAlert, count, u);
                    QuenvarExit(1, __FILE__, __LINE__);
                }
                r->retention->unit = unit;
            }
        }
    }
    if (r->retention) {
        // Applies only when a retention element exists and neither size was given, for instance
        // with TIMEDRETENTION alone. The pair 25 and 100 also satisfies the check that follows.
        if (kind == 2 && r->maxLogSize == 0 && r->retention->maxRepSize == 0) {
            r->maxLogSize = 25;
            r->retention->maxRepSize = 100;
        }
        // The retained total must hold at least one full log: a maxLogSize of 50 with a maxRepSize
        // of 20 is refused. A maxRepSize of 0 skips the test.
        if (r->retention->maxRepSize != 0 && r->retention->maxRepSize < r->maxLogSize) {
            wxlgReport_Inform(13010, wxlgModInvalidation, wxlgSevAlert, r->maxLogSize, r->retention->maxRepSize);
            QuenvarExit(1, __FILE__, __LINE__);
        }
    }
    return r;
}

// Collects the named formats and policies that XMLCfg_Process_AccessLog later searches by name, so
// it has to run first.
XMLCfg_AccessLogStylesT *XMLCfg_Process_AccessLogStyles(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *s = x_New<XMLCfg_AccessLogStylesT>(mctx);
    s->formats = x_NewArray<XMLCfg_XLFFormatT *>(mctx, x_Count(e, "XLFFORMAT"));
    s->rollOvers = x_NewArray<XMLCfg_RollOverT *>(mctx, x_Count(e, "ROLLOVER"));
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        const char *n = XMLCfg_NodeName(c);
        if (x_Is(n, "XLFFORMAT")) {
            auto *f = x_New<XMLCfg_XLFFormatT>(mctx);
            f->name = XMLCfg_CopyRequiredAttribute(ex, c, "NAME", mctx);
            const char *sep = x_Attr(c, "SEPARATOR");
            // A missing SEPARATOR means tab; any value other than TAB clears the flag.
            f->tabSeparator = !sep || x_Is(sep, "TAB");
            f->withDirective = x_YesNo(c, "WITHDIRECTIVE", 1);
            f->fields = x_NewArray<XMLCfg_XLFFieldT>(mctx, x_Count(c, "XLFFIELD"));
            for (VezNode *k = XMLCfg_FirstChildElement(c, "XLFFIELD"); k; k = XMLCfg_NextSiblingElement(k, "XLFFIELD"))
                f->fields[f->numFields++].name = XMLCfg_CopyRequiredAttribute(ex, k, "NAME", mctx);
            s->formats[s->numFormats++] = f;
        } else if (x_Is(n, "ROLLOVER")) {
            XMLCfg_RollOverT *r = XMLCfg_Process_RollOver(ex, 0, c, mctx);
            if (!r->name) wxlgReport_Inform(13080, wxlgModConfig, wxlgSevAlert);
            s->rollOvers[s->numRollOvers++] = r;
        }
    }
    return s;
}

// Reads one access log and links it to its format and policy. The links point into styles rather
// than to copies, so the styles must live as long as the result.
XMLCfg_AccessLogT *XMLCfg_Process_AccessLog(pdehCtx *ex, VezNode *e, const XMLCfg_AccessLogStylesT *styles,
                                            wxmmCtx *mctx)
{
    auto *a = x_New<XMLCfg_AccessLogT>(mctx);
    a->formatName = XMLCfg_CopyRequiredAttribute(ex, e, "XLFFORMATNAME", mctx);
    a->rollOverName = XMLCfg_CopyRequiredAttribute(ex, e, "ROLLOVERNAME", mctx);
    a->gmt = x_Is(x_Attr(e, "TIMESTYLE"), "GMT");
    a->enabled = x_YesNo(e, "ENABLED", 1);
    a->logFragmentRequest = x_YesNo(e, "LOGFRAGMENTREQUEST", 0);
    a->fileName = XMLCfg_CopyRequiredAttribute(ex, e, "FILENAME", mctx);
    // The search stops at the first match, so an earlier entry wins over a later duplicate. Null
    // styles skip both loops and end in the throw below.
    for (int32_t i = 0; styles && i < styles->numFormats && !a->format; ++i)
        if (x_Is(styles->formats[i]->name, a->formatName)) a->format = styles->formats[i];
    for (int32_t i = 0; styles && i < styles->numRollOvers && !a->rollOver; ++i)
        if (x_Is(styles->rollOvers[i]->name, a->rollOverName)) a->rollOver = styles->rollOvers[i];
    // A log that names no format or policy would be opened without one;
    // refuse it here with the name that points nowhere.
    if (!a->format)
        XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(e, "XLFFORMATNAME", a->formatName));
    if (!a->rollOver)
        XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(e, "ROLLOVERNAME", a->rollOverName));
    return a;
}
