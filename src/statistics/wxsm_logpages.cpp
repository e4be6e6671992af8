// The statistics-log pages "/stats_log0" to "/stats_log3": one category
// of the in-memory trace log as a table inside a captioned outer table,
// newest entry first.  The page times its own pass over the log as an
// operation of the stalled-operations ring and counts it in GenericStats'
// formatDuration and formatDurationCount.  Also the category links and
// table heads of the trace log for callers that write their own pages.
#include "wxsm.h"

#include <cstring>

namespace {

// By wxsmLogTableT.
const char *const x_TableStart[4] = {
    "<TABLE ALIGN=CENTER BORDER=1><CAPTION><H4>Generic Trace Output</H4></CAPTION>\n<TH>Line</TH>\n<TH>Number</TH>\n"
    "<TH>Service</TH>\n<TH>Date/Time</TH>\n<TH>Message</TH>\n",
    "<TABLE ALIGN=center BORDER=1><CAPTION><H4>Memory Manager Trace Output</H4></CAPTION>\n<TH>Service</TH>\n"
    "<TH>pOpStr</TH>\n<TH>blkSize</TH>\n<TH>pTotBlk</TH>\n<TH>Usage</TH>\n<TH>Ctx</TH>\n<TH>By</TH>\n",
    "<TABLE ALIGN=center BORDER=1><CAPTION><H4>Statistics Manager Trace Output</H4></CAPTION>\n<TH>Group</TH>\n"
    "<TH>Index</TH>\n<TH>Stat</TH>\n<TH>Operation</TH>\n<TH>From Value</TH>\n<TH>To Value</TH>\n",
    "<TABLE ALIGN=center BORDER=1><CAPTION><H4>Event Log Trace Output</H4></CAPTION>\n<TH>Message ID</TH>\n"
    "<TH>Module Name</TH>\n<TH>Severity</TH>\n<TH>Message</TH>\n<TH>Additional Information</TH>\n",
};

// The bounded append of the pages: whole, while the length stays below
// the bound.
void x_Add(char *buf, uint32_t *len, const char *text, uint64_t bound)
{
    const size_t n = strlen(text);
    if (*len + n >= bound) return;
    memcpy(buf + *len, text, n + 1);
    *len += static_cast<uint32_t>(n);
}

struct x_HeadT {
    const char *title;
    const char *columns[9];
};
const x_HeadT x_Heads[4] = {
    {"Generic Trace Output", {"Line", "Number", "Service", "Date/Time", "Message"}},
    {"Memory Manager Trace Log",
     {"Service", "Op", "Blk Len", "Blk Address", "Ctx Address", "Type", "Usagetype", "Module", "Line"}},
    {"Statistics Trace Log", {"Group", "Index", "Stat", "Operation", "From", "To"}},
    {"Event Log Trace", {"Message ID", "Module Name", "Severity", "Message", "Additional Information"}},
};

// A piece at *pos while it stays below the size; one that does not fit is
// skipped and the next ones are still tried.
void x_Piece(char *buf, uint32_t size, uint32_t *pos, const char *text)
{
    const size_t n = strlen(text);
    if (uint64_t{*pos} + n >= size) return;
    memcpy(buf + *pos, text, n + 1);
    *pos += static_cast<uint32_t>(n);
}
}  // namespace

const char *wxmlStatsGetCategoryUrl(uint32_t category)
{
    static char url[20];
    wxsmSnprintf(url, sizeof url, "stats_log%u", category);
    return url;
}

void wxmlFormatTablePrologue(uint32_t category, char *buf, uint32_t size, uint32_t *pos)
{
    if (!buf || !pos || category > 3) return;
    if (category == 0) {
        x_Piece(buf, size, pos, x_TableStart[0]);
        return;
    }
    x_Piece(buf, size, pos, "<TABLE ALIGN=CENTER BORDER=1>");
    char piece[128];
    wxsmSnprintf(piece, sizeof piece, "<CAPTION><H4>%s</H4></CAPTION>\n", x_Heads[category].title);
    x_Piece(buf, size, pos, piece);
    for (const char *c : x_Heads[category].columns) {
        if (!c) break;
        wxsmSnprintf(piece, sizeof piece, "<TH>%s</TH>\n", c);
        x_Piece(buf, size, pos, piece);
    }
}

void wxmlFormatTableEpilogue(uint32_t, char *buf, uint32_t size, uint32_t *pos)
{
    if (buf && pos) x_Piece(buf, size, pos, "</TABLE>\n");
}

void wxsmHtmRenderStatsLogPage(char *buf, uint32_t size, uint32_t *len, uint32_t category, uint32_t table)
{
    if (!buf || size < 64 || !len || category > 3 || table > 3) return;
    char foot[64];
    const uint32_t R = static_cast<uint32_t>(wxsmSnprintf(foot, sizeof foot, "<p>%u/%u</p>\n", size, size)) + 10;
    buf[0] = '\0';
    *len = 0;
    x_Add(buf, len, "<TABLE ALIGN=center BORDER=1><CAPTION><H3>Tavrin Marlpost Statistics Log</H3></CAPTION>\n",
          size - R);
    x_Add(buf, len, "<TR><TD>\n", size - R);
    x_Add(buf, len, x_TableStart[table], size - 10);

    // Timed only while statistics pages are in use.
    wxsmStallEntryT *entry = wxsmStallBegin(wxsmStallKindGeneric, nullptr, 1, "wxmlStatsFormatInit()");
    wxmlStatsFormatT f;
    memset(&f, 0, sizeof f);
    wxmlStatsFormatInit(&f, category);
    char line[1024];
    // Every row is passed through, also those that no longer fit.
    while (wxmlStatsFormatOutput(&f, line, sizeof line) == 0) x_Add(buf, len, line, size - 10);
    wxmlStatsFormatComplete(&f);

    if (wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire); root && root->pGenericStats) {
        GenericStats *g = root->pGenericStats;
        std::atomic_ref<int32_t>(g->hdr.Referenced).store(1, std::memory_order_relaxed);
        wxsmStallEnd(1, entry, 0, &g->formatDurationCount, &g->formatDuration);
        for (GStatsT *s : {&g->formatDurationCount, &g->formatDuration})
            if (!(std::atomic_ref<uint32_t>(s->Operations).load(std::memory_order_relaxed) & WXSM_OPT_FLAG_SYNCED))
                wxsmStatsGroupSync(s, s);
    } else {
        wxsmStallEnd(1, entry, 0, nullptr, nullptr);
    }

    x_Add(buf, len, "</TABLE>\n", size);
    x_Add(buf, len, "</TD></TR>\n", size - R);
    x_Add(buf, len, "</TABLE>\n", size);
}

char *wxsmHtmGetStatsManagerReport(char *buf, uint32_t size, uint32_t *len, uint32_t category)
{
    if (!buf || size < 64 || !len || category > 3) return buf;
    wxsmHtmRenderStatsLogPage(buf, size, len, category, category);
    wxsmHtmFinishPage(buf, size, len);
    return buf;
}
