// The statistics port's HTML: the report buffer every page is rendered
// into and the page frame it is copied into, the page entry points, the
// frame-set and top-frame templates, the menu frame, the three older
// reports (timed, non-timed, top process) and the number printers.
//
// One render at a time: the port hands out turns (wxsm_stport.cpp), so
// the buffer and the frame carry no lock of their own; a render starts by
// emptying the buffer and ends when its page has been copied out.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "os/wxos.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"

// Passed on to posix_spawn in the top-process report, so that the child runs with this process's
// own environment.
extern char **environ;

// One buffer is shared by the renders behind x_Render. The size counts the terminating NUL, so a
// report holds at most nStatsReportBufferSize - 1 characters; the length is the append position,
// set back to 0 by x_Render before a renderer runs.
char *pStatsReportBuffer = nullptr;
uint32_t nStatsReportBufferSize = 0;
uint32_t nStatsReportBufferLen = 0;

// The page frame is one string in three parts: head and main link, a blank region of
// nStatsReportBufferSize - 1 bytes starting at memStatsStart_x, then the closing text and a NUL.
// memFileSize_x counts all of it, the NUL included. A render replaces the middle part and leaves
// the other two as they are.
char *memStatsHTML_x = nullptr;
uint64_t memFileSize_x = 0;
uint64_t memStatsStart_x = 0;
// Built once by wxsmMasterFormInit and kept. The length leaves out the NUL.
char *wxsmStatsMainMenu = nullptr;
uint32_t wxsmStatsMainMenuLen = 0;

// ---------------------------------------------------------------------------
// Texts

const char szDumpStatsMessage[] = "The statistics information has been dumped\n";
const char szCkptStatsMessage[] = "The statistics information has been checkpointed\n";
const char szIOLoggerStarted[] = "The I/O Logging configuration has been started\n";
const char szIOLoggerStopped[] = "The I/O Logging configuration has been stopped\n";
const char szTraceMemtraceDisabled[] = "The memtrace facility has been successfully disabled\n";
const char szTraceMemtraceEnabled[] = "The memtrace facility has been successfully enabled\n";
const char szTraceDumpDone[] = "The tracedump file has been generated successfully\n";
const char emptyOkHtmlReply[] = "<html>\n<head>\n</head>\n<body>\n</body>\n</html>\n";

namespace {
// The top frame stays loaded while the main frame changes pages; the script of the top frame
// reaches the other one by the name mainFrame, so the names here and there have to agree.
const char x_FrameSet[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Frameset//EN\">\n"
    "<html>\n<head>\n<title>Tavrin Marlpost Internal Diagnosability Monitor</title>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\n</head>\n"
    "<frameset rows=\"104,609*\" frameborder=\"NO\" border=\"0\" framespacing=\"0\">\n"
    "<frame name=\"topFrame\" scrolling=\"NO\" noresize src=\"/stats_topframe\">\n"
    "<frame name=\"mainFrame\" src=\"/stats_mainframe\">\n"
    "</frameset>\n<noframes><body bgcolor=\"#FFFFFF\"></body></noframes>\n</html>\n";

// Reset and Unreset send the main frame to a command address and, 500 ms later, back to the page
// it showed, then the list returns to "As Is". A refresh choice first clears the running timer, so
// that two never run together: 15 sets a timer of 15 * 1000 ms, 0 reloads once and sets none, and
// -1 just stops. The onload call starts the preselected 15 seconds.
const char x_TopFrame[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
    "<html>\n<head>\n<title>Tavrin Marlpost Internal Diagnosability Monitor</title>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\n"
    "<script language=\"JavaScript\">\n"
    "var refreshTimer = null;\n"
    "function displayChanged(sel) {\n"
    "  var v = sel.options[sel.selectedIndex].value;\n"
    "  if (v == 0 || v == 1) {\n"
    "    var shown = parent.mainFrame.location.href;\n"
    "    parent.mainFrame.location.href = (v == 0) ? \"/reset_stats\" : \"/unreset_stats\";\n"
    "    setTimeout(function () { parent.mainFrame.location.href = shown; }, 500);\n"
    "    sel.selectedIndex = 0;\n"
    "  }\n"
    "}\n"
    "function refreshChanged(sel) {\n"
    "  var v = parseInt(sel.options[sel.selectedIndex].value, 10);\n"
    "  if (refreshTimer) { clearInterval(refreshTimer); refreshTimer = null; }\n"
    "  if (v == 0) { parent.mainFrame.location.reload(); }\n"
    "  else if (v > 0) { refreshTimer = setInterval(function () { parent.mainFrame.location.reload(); }, v * 1000); }\n"
    "}\n"
    "</script>\n</head>\n"
    "<body bgcolor=\"#FFFFFF\" onload=\"refreshChanged(document.forms[0].refresh)\">\n<form>\n"
    "<table width=\"100%\" border=\"0\"><tr>\n"
    "<td align=\"left\">Display: <select name=\"display\" onchange=\"displayChanged(this)\">\n"
    "<option value=\"-1\" selected>As Is</option>\n<option value=\"0\">Reset</option>\n"
    "<option value=\"1\">Unreset</option>\n</select></td>\n"
    "<td align=\"center\"><h2>Tavrin Marlpost Internal Diagnosability Monitor</h2></td>\n"
    "<td align=\"right\">Refresh: <select name=\"refresh\" onchange=\"refreshChanged(this)\">\n"
    "<option value=\"-1\">Stop</option>\n<option value=\"0\">Now and Stop</option>\n"
    "<option value=\"1\">Every Second</option>\n<option value=\"2\">Every 2 Seconds</option>\n"
    "<option value=\"5\">Every 5 Seconds</option>\n<option value=\"10\">Every 10 Seconds</option>\n"
    "<option value=\"15\" selected>Every 15 Seconds</option>\n<option value=\"30\">Every 30 Seconds</option>\n"
    "<option value=\"60\">Every Minute</option>\n<option value=\"120\">Every 2 Minutes</option>\n"
    "<option value=\"300\">Every 5 Minutes</option>\n<option value=\"600\">Every 10 Minutes</option>\n"
    "</select></td>\n</tr></table>\n</form>\n</body>\n</html>\n";

struct x_TemplateT {
    const char *name;
    const char *text;
};
// The entry with a null name ends the search in x_Template, so new templates go before it.
const x_TemplateT gStatistics_Templates[] = {
    {"DetailedStatsFrameSet.html", x_FrameSet},
    {"DetailedStatsTopFrame.html", x_TopFrame},
    {nullptr, nullptr},
};

// Looks the name up by exact comparison and returns the static text itself, which the caller must
// not free. An unknown name gives nullptr and a length of 0; the length may be left out by passing
// null.
const char *x_Template(const char *name, uint32_t *len)
{
    for (const x_TemplateT *t = gStatistics_Templates; t->name; ++t) {
        if (strcmp(t->name, name) != 0) continue;
        if (len) *len = static_cast<uint32_t>(strlen(t->text));
        return t->text;
    }
    if (len) *len = 0;
    return nullptr;
}
}  // namespace

// The common head of every page: the query scripts and the opening of the
// page's layout table.
const char htmlHead_x[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
    "<html>\n<head>\n<title>Tavrin Marlpost Internal Diagnosability Monitor</title>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\n"
    "<script language=\"JavaScript\">\n"
    "function normalize_query(query) {\n"
    "  query = query.replace(/\"/g, \"\").replace(/%22/g, \"\");\n"
    "  query = query.replace(/%20/g, \" \").replace(/%27/g, \"'\");\n"
    "  query = query.replace(/%3C/g, \"<\").replace(/%3E/g, \">\");\n"
    "  return query;\n"
    "}\n"
    "function input_query() {\n"
    "  var url = \"\" + document.location;\n"
    "  var expr = \"row >= 0\";\n"
    "  var at = url.indexOf(\"expr=\");\n"
    "  if (at >= 0) expr = normalize_query(url.substring(at + 5));\n"
    "  var cut = url.indexOf(\"table=\");\n"
    "  if (cut >= 0) url = url.substring(0, cut);\n"
    "  var q = url.indexOf(\"?\");\n"
    "  if (q >= 0) url = url.substring(0, q);\n"
    "  var name = url.substring(url.indexOf(\"stats_mgr\"));\n"
    "  var answer = prompt(\"StatsQuery expression:\", expr);\n"
    "  if (answer != null && answer != \"\") expr = answer;\n"
    "  document.location = url + \"?table=\" + name + \"&expr=\\\"\" + normalize_query(expr) + \"\\\"\";\n"
    "}\n"
    "function popUp(URL) {\n"
    "  window.open(URL, \"Help\", \"scrollbars, toolbar, width=580, height=650\");\n"
    "}\n"
    "</script>\n</head>\n"
    "<body bgcolor=\"#FFFFFF\">\n"
    "<TABLE BORDER=0 CELLSPACING=5 CELLPADDING=5 ALIGN=CENTER><TR><TD WIDTH=\"100%\">\n";
namespace {
const char x_MainLink[] = "<a href=\"stats_mainframe\"> Main</a><br>";
// Closes the cell, row and layout table which htmlHead_x leaves open, so a page made with that
// head has to end with this text.
const char htmlEnd_x[] = "\n</TD></TR></TABLE></body>\n</html>\n";
const char htmlLinks_x[] = "<TD><a href=\"stats_mem\"> Detailed Memory Statistics</a></TD>";
const char htmlMgrLinks_x[] = "<TD><a href=\"stats_mgr\"> Statistics Manager Information</a></TD>";
// A power of two, so that a setting cut down to it still works as a mask in wxsmHtmReportSize, and
// small enough for the result to fit 32 bits.
constexpr uint64_t x_MaxReportSetting = 16u * 1024 * 1024;

// Bounded appends of the report renderers: a piece goes in whole, with
// room for the terminating NUL, or not at all.
void x_Put(char *buf, uint32_t size, uint32_t *pos, const char *text, uint32_t n)
{
    // With no buffer, or a position already at or past the end, nothing is written and the
    // position stays.
    if (!buf || size == 0 || *pos >= size) return;
    // The sum is made in 64 bits so that a large n can't wrap round and pass the test. With size
    // 10 and position 4, five bytes fit (4 + 5 + 1 = 10) and six don't. A refused piece leaves the
    // position alone, so a shorter piece after it, such as a closing tag, can still go in.
    if (static_cast<uint64_t>(*pos) + n + 1 > size) return;
    memcpy(buf + *pos, text, n);
    *pos += n;
    // The NUL is written after each piece, so the buffer is a complete string between any two
    // appends; the next piece overwrites it.
    buf[*pos] = '\0';
}
void x_Put(char *buf, uint32_t size, uint32_t *pos, const char *text)
{
    x_Put(buf, size, pos, text, static_cast<uint32_t>(strlen(text)));
}
// Text that came from outside (host names, what top printed) escaped.
void x_PutEscaped(char *buf, uint32_t size, uint32_t *pos, const char *text, uint32_t n)
{
    char tmp[2560];
    // The input is cut before it is escaped, so that this cut can't fall inside an entity. The
    // escaped text goes on by its length w and needs no NUL in tmp.
    if (n > 512) n = 512;
    const uint32_t w = Utl_HTMLEscapeString(tmp, sizeof tmp, text, n);
    x_Put(buf, size, pos, tmp, w);
}
// For whole strings; a null text is appended as an empty one.
void x_PutEscaped(char *buf, uint32_t size, uint32_t *pos, const char *text)
{
    x_PutEscaped(buf, size, pos, text ? text : "", text ? static_cast<uint32_t>(strlen(text)) : 0);
}
}  // namespace

// ---------------------------------------------------------------------------
// The report buffer and the page frame

uint32_t wxsmHtmReportSize(uint64_t setting)
{
    uint64_t s = setting ? setting : 65536;
    if (s > x_MaxReportSetting) s = x_MaxReportSetting;
    // Adds 38339 and rounds down to a multiple of s, which the mask does properly for powers of
    // two, then takes off 40. For 65536: 103875 rounds down to 65536, giving 65496. For 8192:
    // 46531 rounds down to 40960, giving 40920.
    const uint64_t size = ((s + 38339) & ~(s - 1)) - 40;
    // The rule gives at least this much for every setting it was made
    // for; other values are brought to it.
    return static_cast<uint32_t>(size < 38300 ? 38300 : size);
}

// Allocates the report buffer on the first call and does nothing on later ones. It has to run
// before wxsmHtmBuildPageFrame, which takes the size of the frame's region from
// nStatsReportBufferSize.
void wxsmHtmStartup(void)
{
    if (pStatsReportBuffer) return;
    const XMLCfg_MiscT *misc = globalCfg.internal ? globalCfg.internal->misc : nullptr;
    // Without a configuration the setting counts as 0, which gives the default size.
    nStatsReportBufferSize = wxsmHtmReportSize(misc ? misc->statsMgrReportSize : 0);
    // The buffer is kept for later renders, so the lifetime context is preferred; the default one
    // serves when that context doesn't exist yet.
    wxmmCtx *ctx = pLifetimeCtx_wxmmg ? pLifetimeCtx_wxmmg : pDefaultCtx_wxmmg;
    pStatsReportBuffer = static_cast<char *>(wxmmMallocF(ctx, wxmmRequestLen(nStatsReportBufferSize), nullptr, WXMM_COMMENT));
    pStatsReportBuffer[0] = '\0';
    nStatsReportBufferLen = 0;
}

// Lays out the frame once, with its report region blank. The region's length is fixed here, so
// nStatsReportBufferSize must not change afterwards: x_Render copies that many bytes less one.
void wxsmHtmBuildPageFrame(void)
{
    if (memStatsHTML_x) return;
    const uint64_t head = sizeof htmlHead_x - 1, link = sizeof x_MainLink - 1, close = sizeof htmlEnd_x - 1;
    memStatsStart_x = head + link;
    // 64-bit sizes: the region is the report buffer less its NUL.
    memFileSize_x = uint64_t{nStatsReportBufferSize} + head + link + close;
    memStatsHTML_x = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(memFileSize_x), nullptr, WXMM_COMMENT));
    // Blanks, not NULs, fill the region, so that the frame is one string from its head to its
    // closing text even before the first render.
    memset(memStatsHTML_x, ' ', memFileSize_x);
    memcpy(memStatsHTML_x, htmlHead_x, head);
    memcpy(memStatsHTML_x + head, x_MainLink, link);
    // The closing text starts one byte before the end of a full buffer's length, where the
    // report's own NUL would have stood. With a size of 65496 the report takes 65495 bytes and the
    // closing text follows directly.
    memcpy(memStatsHTML_x + memStatsStart_x + nStatsReportBufferSize - 1, htmlEnd_x, close);
    memStatsHTML_x[memFileSize_x - 1] = '\0';
}

// Appends how much of the buffer the report used, for example "<p>1200/65496</p>" at a length of
// 1200. The figure is taken before the footer is added and so doesn't count it.
void wxsmHtmAddFooter(char *buf, uint32_t size, uint32_t *len)
{
    if (!buf || size == 0 || !len) return;
    char foot[64];
    const int n = wxsmSnprintf(foot, sizeof foot, "<p>%u/%u</p>\n", *len, size);
    // The strict comparison keeps a byte for the NUL, which the copy of n + 1 bytes brings along.
    // A footer that doesn't fit whole is left out and the length stays.
    if (static_cast<uint64_t>(*len) + static_cast<uint32_t>(n) < size) {
        memcpy(buf + *len, foot, static_cast<size_t>(n) + 1);
        *len += static_cast<uint32_t>(n);
    }
}

// Ends a report so that it fills the buffer: footer first, then blanks up to the last byte, then
// the NUL. *len still tells where the footer ended, since the padding isn't counted. Anything
// appended at *len afterwards would overwrite blanks.
void wxsmHtmFinishPage(char *buf, uint32_t size, uint32_t *len)
{
    if (!buf || size == 0 || !len) return;
    wxsmHtmAddFooter(buf, size, len);
    if (*len < size - 1) memset(buf + *len, ' ', size - 1 - *len);
    buf[size - 1] = '\0';
}

namespace {
// The shape x_Render calls. A renderer returns the buffer it was given when it has a page; another
// value tells x_Render that there is none.
typedef char *(*x_RenderFn)(char *buf, uint32_t size, uint32_t *len, const void *arg);

// Empties the buffer, renders, and copies size - 1 bytes of the text the
// renderer gave into the page at offset.
char *x_Render(char *page, uint64_t offset, x_RenderFn fn, const void *arg)
{
    // Without a buffer the page goes back as it came, and a null page comes back null.
    if (!pStatsReportBuffer || !page) return page;
    // Renderers append at the length they are handed, so both must be reset here; otherwise a
    // report would follow the remains of the one before.
    pStatsReportBuffer[0] = '\0';
    nStatsReportBufferLen = 0;
    char *text = fn(pStatsReportBuffer, nStatsReportBufferSize, &nStatsReportBufferLen, arg);
    if (text == pStatsReportBuffer) {
        // The older reports end in a NUL: blanks after it, so that the
        // frame's closing text follows every page.
        const size_t n = strnlen(text, nStatsReportBufferSize - 1);
        memset(text + n, ' ', nStatsReportBufferSize - 1 - n);
        text[nStatsReportBufferSize - 1] = '\0';
        // Copies size - 1 bytes and leaves out the NUL, which would cut the page off before its
        // closing text. The page must have that much room from offset on. Since the whole region
        // is written, nothing of an earlier, longer report remains.
        memcpy(page + offset, text, nStatsReportBufferSize - 1);
    }
    else page[offset] = '\0';
    return page;
}

// Carries two values through the single argument pointer of x_RenderFn. It lives on the caller's
// stack, which is enough because x_Render calls the renderer before it returns.
struct x_MgrArgT {
    int32_t        group;
    const wxsmTxT *filter;
};

char *x_MgrRender(char *buf, uint32_t size, uint32_t *len, const void *arg)
{
    const x_MgrArgT *a = static_cast<const x_MgrArgT *>(arg);
    return wxsmGetStatsMgrReport(buf, size, len, a->group, a->filter);
}
// The older reports append at the position they are given, so this adapter and the two after it
// that serve them start that position at 0.
char *x_TimedRender(char *buf, uint32_t size, uint32_t *len, const void *)
{
    *len = 0;
    return wxsmGetHistTimedReport(buf, size, len);
}
char *x_NonTimedRender(char *buf, uint32_t size, uint32_t *len, const void *)
{
    *len = 0;
    return wxsmGetHistNonTimedReport(buf, size, len);
}
char *x_TopRender(char *buf, uint32_t size, uint32_t *len, const void *)
{
    *len = 0;
    return wxsmGetTopProcessReport(buf, size, len);
}
// The argument must point to a uint32_t, here the ring number; the cast doesn't check it.
// x_LogRender takes its category the same way.
char *x_StallRender(char *buf, uint32_t size, uint32_t *len, const void *arg)
{
    return wxsmGetStallMsgReport(*static_cast<const uint32_t *>(arg), buf, size, len);
}
char *x_QueryRender(char *buf, uint32_t size, uint32_t *len, const void *arg)
{
    return wxsmQueryStats(buf, size, len, static_cast<const wxsmTxT *>(arg));
}
char *x_MemRender(char *buf, uint32_t size, uint32_t *len, const void *)
{
    return wxsmHtmGetMemoryManagerReport(buf, size, len);
}
char *x_LogRender(char *buf, uint32_t size, uint32_t *len, const void *arg)
{
    return wxsmHtmGetStatsManagerReport(buf, size, len, *static_cast<const uint32_t *>(arg));
}
}  // namespace

char *wxsmHtmGetDetailedMgrStats(char *page, uint64_t offset, int32_t group, const wxsmTxT *filter)
{
    const x_MgrArgT a{group, filter};
    return x_Render(page, offset, x_MgrRender, &a);
}
char *wxsmHtmQueryStatsMgr(char *page, uint64_t offset, const wxsmTxT *uri) { return x_Render(page, offset, x_QueryRender, uri); }
char *wxsmHtmGetDetailedHistTimedStats(char *page, uint64_t offset) { return x_Render(page, offset, x_TimedRender, nullptr); }
char *wxsmHtmGetDetailedHistNonTimedStats(char *page, uint64_t offset)
{
    return x_Render(page, offset, x_NonTimedRender, nullptr);
}
char *wxsmHtmGetDetailedTopProcessStats(char *page, uint64_t offset) { return x_Render(page, offset, x_TopRender, nullptr); }
// The address of the parameter can be passed on, since the renderer has finished with it when
// x_Render returns.
char *wxsmHtmGetDetailedStallMsg(uint32_t ring, char *page, uint64_t offset)
{
    return x_Render(page, offset, x_StallRender, &ring);
}
// Renders into the shared frame and returns that frame, not a copy: the text holds until the next
// render into it, and the caller must not free it.
char *Statistics_GetDetailedMemStats(uint32_t *len)
{
    x_Render(memStatsHTML_x, memStatsStart_x, x_MemRender, nullptr);
    // Measured by strlen because the length depends on the outcome: memFileSize_x - 1 for a full
    // page, but memStatsStart_x when the render gave none and the page was cut at the offset.
    if (len) *len = memStatsHTML_x ? static_cast<uint32_t>(strlen(memStatsHTML_x)) : 0;
    return memStatsHTML_x;
}
// Uses the same frame as Statistics_GetDetailedMemStats, so a call to either one replaces the page
// the other returned.
char *Statistics_GetDetailedMemLog(uint32_t *len, uint32_t category)
{
    x_Render(memStatsHTML_x, memStatsStart_x, x_LogRender, &category);
    if (len) *len = memStatsHTML_x ? static_cast<uint32_t>(strlen(memStatsHTML_x)) : 0;
    return memStatsHTML_x;
}

const char *Statistics_GetDetailedStatsFrameSet(uint32_t *len) { return x_Template("DetailedStatsFrameSet.html", len); }
const char *Statistics_GetDetailedStatsTopFrame(uint32_t *len) { return x_Template("DetailedStatsTopFrame.html", len); }

// ---------------------------------------------------------------------------
// Number printing

void PrintBinaryMetric(char *buf, int64_t value)
{
    if (!buf) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return;
    }
    struct Step {
        double limit;
        char   unit;
    };
    static const Step steps[] = {{1152921504606846976.0, 'E'}, {1125899906842624.0, 'P'}, {1099511627776.0, 'T'},
                                 {1073741824.0, 'G'},          {1048576.0, 'M'},          {1024.0, 'K'}};
    double x = static_cast<double>(value);
    char unit = ' ';
    for (const Step &s : steps) {
        // The steps run from the largest down, so the first one passed is the right unit. The
        // comparison is strict: exactly 1024 stays unscaled and prints as 1024 with a blank unit.
        if (x > s.limit) {
            x /= s.limit;
            unit = s.unit;
            break;
        }
    }
    // A scaled value can lie between 1000 and 1024, where three digits would turn into an
    // exponent: 1023 would print as 1.02e+03. The fourth digit keeps it a plain number.
    snprintf(buf, 25, x >= 1000.0 ? "%.4g %c" : "%.3g %c", x, unit);
}

// The same for powers of 1000, but without the blank before the unit: 1500 gives "1.5k" and
// 1234567 gives "1.23M". Buf must have at least 25 bytes.
void PrintDecimalMetric(char *buf, int64_t value)
{
    if (!buf) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return;
    }
    struct Step {
        double limit;
        char   unit;
    };
    static const Step steps[] = {{1e18, 'E'}, {1e15, 'P'}, {1e12, 'T'}, {1e9, 'G'}, {1e6, 'M'}, {1e3, 'k'}};
    const double v = static_cast<double>(value);
    for (const Step &s : steps) {
        if (v > s.limit) {
            snprintf(buf, 25, "%.3g%c", v / s.limit, s.unit);
            return;
        }
    }
    // Reached by values up to and including 1000 and by all negative ones, which print as whole
    // numbers without a unit.
    snprintf(buf, 25, "%.0f", v);
}

char *PrintLlong2Str(uint64_t value, char **out)
{
    // The caller frees the text with free().
    char *p = static_cast<char *>(calloc(1, 26));
    // The same pointer goes out both ways, so it must be freed once. When the allocation fails,
    // both are null.
    if (out) *out = p;
    // The largest 64-bit value has 20 digits, so 26 bytes hold any value with its NUL.
    if (p) snprintf(p, 26, "%llu", static_cast<unsigned long long>(value));
    return p;
}

// ---------------------------------------------------------------------------
// Older reports

const char htmlTimedHead_x[] = "<TABLE BORDER=1 WIDTH=\"100%\" NOSAVE>\n<CAPTION><H3>Timed Statistics</H3></CAPTION>\n"
                               "<TH>Parameter</TH>\n<TH>Last Second</TH>\n<TH>Max per Second</TH>\n<TH>Since Start</TH>\n";
// Takes its arguments in the order x_RowOut passes them: row number, name, suffix, three figures.
// The row number lands inside an HTML comment and isn't displayed.
const char htmlTimedRow_x[] = "<TR>\n<TD>\n<!-- <a href=/docs/description.html#stats_timed_id_%-4d> -->%s%s<!-- </a> "
                              "--></TD>\n<TD>%s</TD>\n<TD>%s</TD>\n<TD>%s</TD>\n</TR>\n";
const char htmlTimedEnd_x[] = "</table>\n<br><br>\n";
const char htmlNonTimedHead_x[] = "<TABLE BORDER=1 ALIGN=CENTER>\n<CAPTION><H3>Non-Timed Statistics</H3></CAPTION>\n"
                                  "<TH>Parameter</TH>\n<TH>Current</TH>\n<TH>Max</TH>\n\n";
// One figure fewer than the timed row, so x_RowOut must be called with a null c3 when this format
// is used.
const char htmlNonTimedRow_x[] = "<TR>\n<TD>\n<!-- <a href=/docs/description.html#stats_nontimed_id_%-4d> -->%s%s<!-- "
                                 "</a> --></TD>\n<TD>%s</TD>\n<TD>%s</TD>\n</TR>\n";
// Besides its own table this closes the cell and row of the page's layout table and opens new
// ones, which htmlEnd_x then closes.
const char htmlNonTimedEnd_x[] = "</TABLE></TD></TR><TR><TD>\n";
const char htmlTopProcessHead_x[] = "<TABLE BORDER=1 ALIGN=CENTER>\n<CAPTION><H3>Top Process Statistics</H3></CAPTION>\n";
const char htmlTopProcessEnd_x[] = "</TABLE>\n";

// Indexed by the statistic's id, so the order here must follow the numbering used by
// Statistics_timedStatsGetLastSec and its companions; a name moved alone would label another
// figure.
const char timedStatsNames_x[wxstTimedStatCount][100] = {
    "HTTP Client Requests", "HTTP Requests", "Fresh Hits in Owned Cache to Client",
    "Stale Hits in Owned Cache to Client", "Refreshes", "Cacheable Misses in Owned Cache to Client",
    "NonCacheable Misses in Owned Cache to Client", "Fresh Hits in Demand Cache", "Stale Hits in Demand Cache",
    "Cacheable Misses in Demand Cache", "Noncacheable Misses in Demand Cache",
    "Fresh Hits in Owned Cache to Peer Cache", "Stale Hits in Owned Cache to Peer Cache",
    "Cacheable Misses in Owned Cache to Peer Cache", "Noncacheable Misses in Owned Cache to Peer Cache",
    "Noncacheable Misses Owner Unknown", "Network Error", "Site Busy", "Partial Page Error",
    "ESI Uncaught Exceptions", "ESI Default Fragment Served", "Bytes Served", "Bytes Saved by Compression",
    "Compressed Hits", "Compressed Misses", "Total Number of Invalidation Requests",
    "Total Number of Invalidated Objects", "HTTP Response Time", "Cacheable Misses with Tavrin-Marlpost-Validate",
    "Cache hits via Tavrin-Marlpost-Validate", "Requests denied access via Tavrin-Marlpost-Validate",
    "Collapsed Requests"};
const char nonTimedStatsNames_x[wxstNonTimedStatCount][100] = {
    "Origin Server Requests Backlogged", "Active Origin Server Session Count", "Open Connections",
    "Cache Empty Master Docs Count", "Cache Full Master Docs Count", "Cache Slave Docs Count",
    "Cache Simple Docs Count", "Total Cached Docs Count", "Cache ZKV Secured Docs Count",
    "Cache ZKV Versioned Docs Count", "Cache ZKV All Docs Count", "Total Cached Objects Count",
    "ZKV Cached Objects Count", "Total Cache Size", "Non Cacheable Miss Entries Count"};
// The latency row's figure is the average per request in seconds.
const char timedOsStatsNames_x[3][100] = {":Requests", ":Avg Latency in secs", ":Failures"};
// Appended to the server's name by x_RowOut, with the index used as the per-host statistic's id.
const char nonTimedOSStatsNames_x[2][100] = {":Load", ":Sessions"};

namespace {
// A server that is not in service shows "DEAD".
int x_OsDown(int32_t os)
{
    // A missing server table or an index beyond LBFO_numOS counts as down too. The reports loop up
    // to numOsHosts_x, so a host without an entry in the server table shows up as DEAD instead of
    // being read out of bounds.
    return !LBFO_originServers || os >= LBFO_numOS || LBFO_originServers[os].healthState != wxosHealthUp;
}
const char *x_OsName(int32_t os) { return os < numOsHosts_x && osHostNames_x ? osHostNames_x[os] : ""; }

// Formats one table row and appends it whole or not at all. The name is escaped here; the suffix
// and figures go in as they are, so callers must pass plain text for those.
void x_RowOut(char *buf, uint32_t size, uint32_t *pos, const char *fmt, int row, const char *name, const char *suffix,
              const char *c1, const char *c2, const char *c3)
{
    char esc[1024];
    // One byte of esc is held back, so the NUL set at n stays inside the array even when the
    // escaped name fills the rest.
    const uint32_t n = Utl_HTMLEscapeString(esc, sizeof esc - 1, name, static_cast<uint32_t>(strlen(name)));
    esc[n] = '\0';
    char line[2048];
    // A null c3 selects the call with two figures; the format must have the matching number of
    // placeholders.
    const int w = c3 ? wxsmSnprintf(line, sizeof line, fmt, row, esc, suffix, c1, c2, c3)
                     : wxsmSnprintf(line, sizeof line, fmt, row, esc, suffix, c1, c2);
    x_Put(buf, size, pos, line, static_cast<uint32_t>(w));
}
}  // namespace

// Appends the timed table at *pos: first the overall statistics, then one row per server for each
// of the three per-host statistics. The whole table is read again when the current second changes
// during a pass, up to five passes.
char *wxsmGetHistTimedReport(char *buf, uint32_t size, uint32_t *pos)
{
    if (!buf || size == 0 || !pos) return buf;
    const uint32_t start = *pos;
    uint32_t passes = 0;
    for (;;) {
        ++passes;
        // Remembered before any figure is read and compared after the last one; the difference
        // shows that the pass spans two seconds.
        const uint32_t slot = wxCurSecIndex.load(std::memory_order_relaxed);
        *pos = start;
        // Each pass starts again at the position the caller gave, so a repeated pass overwrites
        // the earlier one and text before that position is kept. The index is held inside the
        // buffer when start is past its end.
        buf[start < size ? start : size - 1] = '\0';
        x_Put(buf, size, pos, htmlTimedHead_x);
        int row = 0;
        char a[32], b[32], c[32];
        // The row number runs on through the server rows below. Its increments stand in the loop
        // headers, so rows ended early by continue are counted as well.
        for (uint32_t id = 0; id < wxstTimedStatCount; ++id, ++row) {
            PrintBinaryMetric(a, static_cast<int64_t>(Statistics_timedStatsGetLastSec(id, -1)));
            PrintBinaryMetric(b, static_cast<int64_t>(Statistics_timedStatsGetMaxPerSec(id, -1)));
            PrintBinaryMetric(c, static_cast<int64_t>(Statistics_timedStatsGetSinceStart(id, -1)));
            x_RowOut(buf, size, pos, htmlTimedRow_x, row, timedStatsNames_x[id], "", a, b, c);
        }
        for (uint32_t id = 0; id < 3; ++id) {
            for (int32_t os = 0; os < numOsHosts_x; ++os, ++row) {
                if (x_OsDown(os)) {
                    x_RowOut(buf, size, pos, htmlTimedRow_x, row, x_OsName(os), timedOsStatsNames_x[id], "DEAD", "-",
                             "-");
                    continue;
                }
                if (id == wxstOsTimedLatency) {
                    const uint64_t n = Statistics_timedPerHostStatsGetLastSec(wxstOsTimedRequests, os);
                    // No requests in the last second means there is no average; the row shows
                    // dashes and the division below is not reached.
                    if (n == 0) {
                        x_RowOut(buf, size, pos, htmlTimedRow_x, row, x_OsName(os), timedOsStatsNames_x[id], "-", "-",
                                 "-");
                        continue;
                    }
                    // Microseconds summed over the second, per request, in seconds.
                    const double usec = static_cast<double>(Statistics_timedPerHostStatsGetLastSec(id, os));
                    // Example: 2500000 microseconds over 5 requests gives 2.5 / 5, printed as
                    // 0.500000.
                    wxsmSnprintf(a, sizeof a, "%16.6f", usec / 1e6 / static_cast<double>(n));
                } else {
                    PrintDecimalMetric(a, static_cast<int64_t>(Statistics_timedPerHostStatsGetLastSec(id, os)));
                }
                PrintDecimalMetric(b, static_cast<int64_t>(Statistics_timedPerHostStatsGetMax(id, os)));
                timedPerHostStatsX *h = nullptr;
                // The since-start figure is read from the server's row in the shared statistics
                // block. While the block, its table or this row doesn't exist, h stays null and
                // the figure is 0. Rows are stepped by the table's own Selem, not by sizeof, so
                // the step follows the layout recorded in its header.
                if (wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire)) {
                    timedPerHostStatsX *r0 = wxsmRow_timedPerHostStatsX(root);
                    if (r0 && static_cast<uint32_t>(os) < r0->hdr.Nelem)
                        h = reinterpret_cast<timedPerHostStatsX *>(reinterpret_cast<char *>(r0) +
                                                                    static_cast<size_t>(os) * r0->hdr.Selem);
                }
                // The order matches timedOsStatsNames_x: 0 is requests, 1 latency, 2 failures.
                const GStatsT *g = !h ? nullptr
                                      : (id == 0 ? &h->Request : (id == 1 ? &h->Latency : &h->RequestFailure));
                PrintDecimalMetric(c, g ? wxsmGetCtxGrpStatStartValue(g) : 0);
                x_RowOut(buf, size, pos, htmlTimedRow_x, row, x_OsName(os), timedOsStatsNames_x[id], a, b, c);
            }
        }
        // The second turned over while the rows were read: once more, so
        // that the last-second column is of one second.
        if (slot == wxCurSecIndex.load(std::memory_order_relaxed) || passes >= 5) break;
    }
    x_Put(buf, size, pos, htmlTimedEnd_x);
    // Logged whenever the table had to be read more than once, whether or not the last pass stayed
    // within one second.
    if (passes > 1) wxlgReport_Inform(11501, wxlgModStats, wxlgSevNotification);
    return buf;
}

// Appends the non-timed table at *pos in a single pass. These are current values and maxima, not
// figures of one second, so nothing is repeated when the second changes.
char *wxsmGetHistNonTimedReport(char *buf, uint32_t size, uint32_t *pos)
{
    if (!buf || size == 0 || !pos) return buf;
    x_Put(buf, size, pos, htmlNonTimedHead_x);
    int row = 0;
    char a[32], b[32];
    for (uint32_t id = 0; id < wxstNonTimedStatCount; ++id, ++row) {
        PrintBinaryMetric(a, Statistics_nontimedStatsGet(id, -1));
        // Id 2, the open connections, has no maximum shown; the column gets a dash.
        if (id == 2) snprintf(b, sizeof b, "-");
        else PrintBinaryMetric(b, Statistics_nontimedPerSiteStatsGetGlobalMax(id, -1));
        x_RowOut(buf, size, pos, htmlNonTimedRow_x, row, nonTimedStatsNames_x[id], "", a, b, nullptr);
    }
    for (uint32_t id = 0; id < 2; ++id) {
        for (int32_t os = 0; os < numOsHosts_x; ++os, ++row) {
            if (x_OsDown(os)) {
                x_RowOut(buf, size, pos, htmlNonTimedRow_x, row, x_OsName(os), nonTimedOSStatsNames_x[id], "DEAD", "-",
                         nullptr);
                continue;
            }
            PrintBinaryMetric(a, Statistics_nontimedPerHostStatsGet(id, os));
            PrintBinaryMetric(b, Statistics_nontimedPerHostStatsGetMax(id, os));
            x_RowOut(buf, size, pos, htmlNonTimedRow_x, row, x_OsName(os), nonTimedOSStatsNames_x[id], a, b, nullptr);
        }
    }
    x_Put(buf, size, pos, htmlNonTimedEnd_x);
    return buf;
}

// ---------------------------------------------------------------------------
// The top-process report: "top -b -n 1" by its absolute path, started
// without a shell, its output escaped into tables.

const char *wxsmTopCommandPath = nullptr;

namespace {
// A path set in wxsmTopCommandPath wins and is returned without a check. Otherwise the first
// executable one of the two usual places is taken; nullptr means there is none, and the report
// then has an empty table.
const char *x_TopPath(void)
{
    if (wxsmTopCommandPath) return wxsmTopCommandPath;
    static const char *const paths[] = {"/usr/bin/top", "/bin/top"};
    for (const char *p : paths)
        if (access(p, X_OK) == 0) return p;
    return nullptr;
}

// A blank-separated field of line at *at, or 0 at the end.
uint32_t x_Field(const char *line, uint32_t *at, const char **field)
{
    uint32_t i = *at;
    while (line[i] == ' ' || line[i] == '\t') ++i;
    const uint32_t b = i;
    while (line[i] && line[i] != ' ' && line[i] != '\t') ++i;
    *at = i;
    *field = line + b;
    return i - b;
}

// Removes trailing line ends, so that an empty line becomes an empty string, which the report's
// tests of line[0] rely on.
void x_Strip(char *line)
{
    size_t n = strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
}
}  // namespace

// Appends the table at *pos, running top and reading its output through a pipe until it ends or
// the process lines reach their limit. If top can't be found or started, just the heading and the
// table's end are written. The call blocks until the child has exited.
char *wxsmGetTopProcessReport(char *buf, uint32_t size, uint32_t *pos)
{
    if (!buf || size == 0 || !pos) return buf;
    x_Put(buf, size, pos, htmlTopProcessHead_x);
    const char *path = x_TopPath();
    int fds[2] = {-1, -1};
    pid_t pid = -1;
    // Close-on-exec keeps both pipe ends from staying open in the child under their own numbers.
    // The copy made on descriptor 1 doesn't inherit the flag, so the child's standard output
    // survives the exec.
    if (path && pipe2(fds, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        char *const argv[] = {const_cast<char *>(path), const_cast<char *>("-b"), const_cast<char *>("-n"),
                              const_cast<char *>("1"), nullptr};
        // posix_spawn returns an error number instead of -1; setting pid back to -1 makes the
        // checks below skip the reading and the waiting.
        if (posix_spawn(&pid, path, &fa, nullptr, argv, environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent must give up its write end: while it is open, the read end would never report
        // the end of the output and fgets would wait for ever.
        close(fds[1]);
        if (pid < 0) close(fds[0]);
    }
    if (pid > 0) {
        FILE *in = fdopen(fds[0], "r");
        // On success the stream owns the descriptor and fclose closes it; on failure it has to be
        // closed here. The reading loop is then skipped, but the child is still waited for.
        if (!in) close(fds[0]);
        const char inner[] = "<TABLE BORDER=1 WIDTH=\"100%%\">\n";
        char line[512];
        x_Put(buf, size, pos, inner);
        // Where the reading of top's output stands: its summary lines, the
        // blank line passed and the column heads looked for, the process lines.
        enum { kTopSummary, kTopHeads, kTopProcesses } state = kTopSummary;
        int left = 25;
        // A line longer than 511 bytes arrives in several pieces, and each piece is handled as a
        // line of its own.
        while (in && fgets(line, sizeof line, in)) {
            x_Strip(line);
            if (state == kTopSummary) {
                // The first empty line ends the summary. It writes no row itself.
                if (!line[0]) {
                    state = kTopHeads;
                    continue;
                }
                x_Put(buf, size, pos, "<TR><TD>");
                x_PutEscaped(buf, size, pos, line);
                x_Put(buf, size, pos, "</TD></TR>\n");
                continue;
            }
            if (state == kTopHeads) {
                const char *p = line;
                while (*p == ' ') ++p;
                // The heads may be indented, so blanks are skipped before the comparison. Lines
                // before the one starting with PID are dropped.
                if (strncmp(p, "PID", 3) != 0) continue;
                x_Put(buf, size, pos, inner);
                uint32_t at = 0;
                const char *f;
                uint32_t n;
                while ((n = x_Field(line, &at, &f)) != 0) {
                    x_Put(buf, size, pos, "<TH>");
                    x_PutEscaped(buf, size, pos, f, n);
                    x_Put(buf, size, pos, "</TH>\n");
                }
                state = kTopProcesses;
                continue;
            }
            // At most 25 lines after the heads are taken. The count drops before the test for an
            // empty line, so empty lines use it up too.
            if (left-- <= 0) break;
            if (!line[0]) continue;
            x_Put(buf, size, pos, "<TR>");
            uint32_t at = 0;
            const char *f;
            uint32_t n;
            while ((n = x_Field(line, &at, &f)) != 0) {
                x_Put(buf, size, pos, "<TD>");
                x_PutEscaped(buf, size, pos, f, n);
                x_Put(buf, size, pos, "</TD>");
            }
            x_Put(buf, size, pos, "</TR>\n");
        }
        // The process table was opened only when the heads were found; the one around it was
        // opened in either case.
        if (state == kTopProcesses) x_Put(buf, size, pos, "</TABLE>\n");
        x_Put(buf, size, pos, "</TABLE>\n");
        // The read end is closed before the wait. After an early break top may still have output
        // to write; with the pipe full and still open it would block, and waitpid would wait for
        // it without end.
        if (in) fclose(in);
        int status = 0;
        // Collects the child so that it doesn't remain as a zombie. A signal can interrupt the
        // wait, so it is repeated on EINTR; other errors end it.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    x_Put(buf, size, pos, htmlTopProcessEnd_x);
    return buf;
}

// ---------------------------------------------------------------------------
// The menu frame

int wxmlStatsGetCategoryHref(uint32_t category, char *buf, uint32_t size)
{
    return wxsmSnprintf(buf, size, "<TD><a href=\"stats_log%u\"> %s</a></TD>", category,
                        wxmlStatsGetCategoryName(category));
}

namespace {
int x_CompareTexts(const char *a, const char *b)
{
    // Missing names compare as empty strings and, in the descending order, sort to the end of the
    // array.
    const int c = strcmp(a ? a : "", b ? b : "");
    // Descending, so that appending from the last element gives ascending.
    return c < 0 ? 1 : (c > 0 ? -1 : 0);
}
}  // namespace

// Compares two group numbers by their URL names. The array holds uint32_t numbers, not names, so
// it must be sorted with that element size. wxsmSortMsgVec does the same for message categories.
int wxsmSortStatsVec(const void *a, const void *b)
{
    return x_CompareTexts(wxsmStatsGetGroupUrlName(*static_cast<const uint32_t *>(a)),
                          wxsmStatsGetGroupUrlName(*static_cast<const uint32_t *>(b)));
}

int wxsmSortMsgVec(const void *a, const void *b)
{
    return x_CompareTexts(wxmlStatsGetCategoryName(*static_cast<const uint32_t *>(a)),
                          wxmlStatsGetCategoryName(*static_cast<const uint32_t *>(b)));
}

// Builds the menu page on the first call; later calls return at once, so groups added afterwards
// don't appear in it.
void wxsmMasterFormInit(void)
{
    if (wxsmStatsMainMenu) return;
    const uint32_t groups = wxsmNumGroups();
    const uint32_t cell = 1024, sep = 16;
    // Room for the head, 4096 bytes of fixed text and one cell with its separator for each group
    // plus twelve more. The fixed entries need eleven: two links, two stall pages, three older
    // reports and four message categories. With 10 groups the cells come to 22 * 1040 = 22880
    // bytes. Should it still run short, x_Put leaves pieces out instead of overrunning.
    const uint64_t size = (sizeof htmlHead_x) + 4096 + uint64_t{groups + 4 + 8} * (cell + sep);
    char *m = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(size), nullptr, WXMM_COMMENT));
    uint32_t len = 0;
    const uint32_t cap = static_cast<uint32_t>(size);
    m[0] = '\0';
    const char rowSep[] = "</TR>\n<TR>";
    char c[1024];
    x_Put(m, cap, &len, htmlHead_x);
    x_Put(m, cap, &len, "<TABLE ALIGN=CENTER BORDER=1 WIDTH=\"100%\"><CAPTION><H3>Diagnosability Information (Mode=");
    // Appends the mode between the two pieces of the caption, so it needs the current position and
    // must stay between them.
    wxsmLogModeInsert(m, cap, &len);
    x_Put(m, cap, &len, ")</H3></CAPTION>\n<TR><TD><TABLE ALIGN=CENTER WIDTH=\"100%\">");

    x_Put(m, cap, &len, "<TABLE ALIGN=CENTER BORDER=0><CAPTION><H4>Default Screens</H4></CAPTION><TR>");
    x_Put(m, cap, &len, htmlLinks_x);
    x_Put(m, cap, &len, rowSep);
    x_Put(m, cap, &len, htmlMgrLinks_x);
    x_Put(m, cap, &len, rowSep);
    // One link for each of the stall rings 0 and 1.
    for (uint32_t ring = 0; ring < 2; ++ring) {
        wxsmStatsGetStallHref(ring, c, sizeof c);
        x_Put(m, cap, &len, c);
        x_Put(m, cap, &len, rowSep);
    }
    const char *const older[][2] = {{"hist_timed_stats", "Historic Timed Statistics"},
                                    {"hist_nontimed_stats", "Historic Non-Timed Statistics"},
                                    {"top_process", "Top Process Statistics"}};
    for (const auto &o : older) {
        wxsmSnprintf(c, sizeof c, "<TD><a href=\"%s\"> %s</a></TD>", o[0], o[1]);
        x_Put(m, cap, &len, c);
        x_Put(m, cap, &len, rowSep);
    }
    x_Put(m, cap, &len, "</TR></TABLE>\n");

    x_Put(m, cap, &len, "<TABLE ALIGN=CENTER BORDER=0><CAPTION><H4>Custom Screens</H4></CAPTION><TR>");
    uint32_t order[64];
    // The order array has 64 places, so groups numbered 64 and above get no link in the menu.
    const uint32_t n = groups < 64 ? groups : 64;
    for (uint32_t g = 0; g < n; ++g) order[g] = g;
    wxsmQsort(order, n, sizeof order[0], wxsmSortStatsVec);
    // The comparison sorts descending, so walking from the last element down lists the names in
    // ascending order. The decrement sits in the test, so the unsigned index ends properly at 0
    // and n = 0 runs no pass.
    for (uint32_t i = n; i-- > 0;) {
        wxsmStatsGetGroupHref(order[i], c, sizeof c);
        x_Put(m, cap, &len, c);
        x_Put(m, cap, &len, rowSep);
    }
    x_Put(m, cap, &len, "</TR></TABLE>\n");

    x_Put(m, cap, &len, "<TABLE ALIGN=CENTER BORDER=0><CAPTION><H4>Message Screens</H4></CAPTION><TR>");
    // The four message categories are sorted and listed the same way as the groups.
    uint32_t cats[4] = {0, 1, 2, 3};
    wxsmQsort(cats, 4, sizeof cats[0], wxsmSortMsgVec);
    for (uint32_t i = 4; i-- > 0;) {
        wxmlStatsGetCategoryHref(cats[i], c, sizeof c);
        x_Put(m, cap, &len, c);
        x_Put(m, cap, &len, rowSep);
    }
    x_Put(m, cap, &len, "</TR></TABLE>\n");
    x_Put(m, cap, &len, "</TABLE></TD></TR>\n</TABLE><BR>");
    x_Put(m, cap, &len, htmlEnd_x);
    // Set last, when the text is complete, because a non-null pointer is what marks the menu as
    // built.
    wxsmStatsMainMenu = m;
    wxsmStatsMainMenuLen = len;
}
