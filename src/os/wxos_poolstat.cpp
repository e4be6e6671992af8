// Statistics of the origin connection pool ("B/E Connection Stats") and
// of session binding ("Session Binding Stats").  The pool counts events
// in plain counters on the request path; its flush fiber moves them into
// the statistics here.  Both run on the MainService thread only.
#include "wxos.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"

// Turns pool events and session-binding results into statistics rows. Each half has an init step
// that adopts the row already present in the root block or, without one, builds its own, so the
// counting code works through one pointer in both cases. Pool events arrive as differences since
// the last flush, which adds them to the row and then clears them. Binding events are counted
// directly, by site row and origin cell, and are dropped until SessBindStatsXInit has set the
// rows.
connpoolStatsX connpoolStats_x;
// Points at the static row from the start, so a flush that runs before connpoolStatsXInit still
// has a valid target.
connpoolStatsX *connpoolStats_p = &connpoolStats_x;
// Stays null until SessBindStatsXInit has run; the count and value functions test it first.
SessBindStatsX *SessBindStatsRows = nullptr;
uint32_t SessBindStatsRowCount = 0;

namespace {
// Keeps name and title by pointer, without a copy, so both must outlive the statistic; the callers
// here pass string literals.
void x_Stat(GStatsT *s, wxsmGrpHdrT *h, const char *name, const char *title)
{
    s->pStatName = name;
    s->Descrip = title;
    s->Flags = WXSM_DEF_FLAG_SIMPLE;
    s->pGrpHdr = h;
}

// The rows argument is the size of the whole group, not a row number: with several rows, each
// header carries the same count.
void x_Header(wxsmGrpHdrT *h, uint32_t group, const char *name, const char *title, uint32_t rows, uint32_t size)
{
    h->eGrpType = group;
    h->GrpName = {strlen(name), name};
    h->Descrip = {strlen(title), title};
    h->Nelem = rows;
    h->Selem = size;
}

// The vector only points at its cells, which stay part of the caller's block and must number at
// least n. They all get the vector's name and title, so a cell is told apart by its index alone.
void x_Vector(VStatsT *v, wxsmGrpHdrT *h, const char *name, const char *title, int32_t n, GStatsT *cells)
{
    v->eMagic = 0x4321dead;
    v->nCount = n;
    v->pStats = cells;
    v->pStatName = name;
    v->pGrpHdr = h;
    for (int32_t i = 0; i < n; ++i) x_Stat(&cells[i], h, name, title);
}
}  // namespace

// ---------------------------------------------------------------------------
// Pool

void connpoolStatsXInit(uint32_t group)
{
    (void)group;
    // The catalogue built the row in the root block; the pool counts there.
    if (connpoolStatsX *row = wxsmRow_connpoolStatsX(wxsmRootBlk_p.load(std::memory_order_acquire))) {
        // The static row stays unused in this case; from here on every flush goes to the adopted
        // row.
        connpoolStats_p = row;
        return;
    }
    connpoolStats_p = &connpoolStats_x;
    // Clearing comes before the headers and names are filled in, as it would wipe them otherwise.
    // It also means that a repeated call on this path restarts the totals at zero.
    memset(&connpoolStats_x, 0, sizeof connpoolStats_x);
    wxsmGrpHdrT *h = &connpoolStats_x.hdr;
    x_Header(h, wxbeGrpConnPoolStatsX, "connpoolStatsX", "B/E Connection Stats", 1, sizeof connpoolStats_x);
    x_Stat(&connpoolStats_x.Connections_connpoolStats, h, "Connections_connpoolStats", "Active B/E Connections");
    x_Stat(&connpoolStats_x.GetConn_connpoolStats, h, "GetConn_connpoolStats", "Add Connection");
    x_Stat(&connpoolStats_x.RelConn_connpoolStats, h, "RelConn_connpoolStats", "Release Connection");
    x_Stat(&connpoolStats_x.AddNode_connpoolStats, h, "AddNode_connpoolStats", "Add Node");
    x_Stat(&connpoolStats_x.ReuseFail_connpoolStats, h, "ReuseFail_connpoolStats", "Connection Reuse Failed");
    x_Stat(&connpoolStats_x.ReuseSucc_connpoolStats, h, "ReuseSucc_connpoolStats", "Connection Reuse Success");
    x_Stat(&connpoolStats_x.Broken_connpoolStats, h, "Broken_connpoolStats", "Broken Connection");
}

// Adds what the pool counted since the last flush. If connections stands at 3, the statistic rises
// by 3; if the next interval leaves -2, it falls by 2, for a net 1 open connection.
void connpoolStatsXFlush(void)
{
    const connPoolStatsT &c = connPoolStats_x;
    connpoolStatsX *row = connpoolStats_p;
    // Open connections go up and down; the others only up.
    if (c.connections > 0) wxsmStatsGroupIncr(&row->Connections_connpoolStats, 0, static_cast<uint64_t>(c.connections));
    // The sign is turned before the cast, since the decrement takes an unsigned amount.
    if (c.connections < 0) wxsmStatsGroupDecr(&row->Connections_connpoolStats, 0, static_cast<uint64_t>(-c.connections));
    struct {
        int64_t v;
        GStatsT *s;
    } const adds[] = {{c.getConn, &row->GetConn_connpoolStats},     {c.relConn, &row->RelConn_connpoolStats},
                      {c.addNode, &row->AddNode_connpoolStats},     {c.reuseFail, &row->ReuseFail_connpoolStats},
                      {c.reuseSucc, &row->ReuseSucc_connpoolStats}, {c.broken, &row->Broken_connpoolStats}};
    for (const auto &a : adds)
        if (a.v > 0) wxsmStatsGroupIncr(a.s, 0, static_cast<uint64_t>(a.v));
    // This must stay last: c is a reference to these same counters, not a copy. Without the
    // clearing, the next flush would add the same events again.
    memset(&connPoolStats_x, 0, sizeof connPoolStats_x);
}

// ---------------------------------------------------------------------------
// Session binding

uint32_t SessBindStatsXCnt(uint32_t group)
{
    (void)group;
    // At least one row exists even without configured sites, so the allocation and the header
    // never describe an empty group.
    return globalCfg.siteCount ? globalCfg.siteCount : 1;
}

uint32_t SessBindStatsXNumServers(void)
{
    // The configured number of origins wins; the load balancer's own count is used only when the
    // configuration gives none.
    const int32_t n = globalCfg.numOriginServers > 0 ? globalCfg.numOriginServers : LBFO_numOS;
    return n > 0 ? static_cast<uint32_t>(n) : 1;
}

// The extra cell is the last one of a vector. With 3 origins there are 4 cells: 0 to 2 for the
// origins and 3 shared by the cluster members.
uint32_t SessBindStatsXNumForCacheServers(void) { return SessBindStatsXNumServers() + 1; }

// The site's text of row r (sites in configuration order), "" without one.
namespace {
// Returns the configuration's own text, not a copy, and never null, so callers can take its length
// at once.
const char *x_SiteText(uint32_t r)
{
    const XMLCfg_SiteT *site = r < globalCfg.siteCount && globalCfg.sites ? globalCfg.sites[r] : nullptr;
    return site && site->siteIdText ? site->siteIdText : "";
}
}  // namespace

void SessBindStatsXInit(uint32_t group)
{
    // The catalogue built the rows and their vectors; only the names are
    // the owner's.  Run once, from the statistics build.
    if (SessBindStatsX *cat = wxsmRow_SessBindStatsX(wxsmRootBlk_p.load(std::memory_order_acquire))) {
        // The rows were adopted by an earlier call, so their names are not set a second time.
        if (SessBindStatsRows == cat) return;
        const uint32_t n = cat->hdr.Nelem ? cat->hdr.Nelem : 1;
        // A row without a configured site keeps its title as its name.
        for (uint32_t r = 0; r < n; ++r) {
            const char *text = x_SiteText(r);
            if (*text) wxsmChgCtxGrpWXSN(&cat[r].name, text, static_cast<uint32_t>(strlen(text)));
        }
        SessBindStatsRowCount = n;
        SessBindStatsRows = cat;
        return;
    }
    const uint32_t rows = SessBindStatsXCnt(group);
    const int32_t cols = static_cast<int32_t>(SessBindStatsXNumForCacheServers());
    // Rows and cells come from the lifetime context and are not freed in this code.
    SessBindStatsRows = static_cast<SessBindStatsX *>(wxmmMallocF(
        pLifetimeCtx_wxmmg, static_cast<int32_t>(rows * sizeof(SessBindStatsX)), &initValZero_wxmmg, WXMM_COMMENT));
    // One block holds the cells of all rows, four vectors to a row. With 2 rows and 4 columns that
    // is 32 cells; row 1 starts at cell 16 and its FailedBinding vector takes cells 24 to 27.
    GStatsT *cells = static_cast<GStatsT *>(wxmmMallocF(pLifetimeCtx_wxmmg,
                                                        static_cast<int32_t>(rows * 4 * cols * sizeof(GStatsT)),
                                                        &initValZero_wxmmg, WXMM_COMMENT));
    SessBindStatsRowCount = rows;
    for (uint32_t r = 0; r < rows; ++r) {
        SessBindStatsX *row = &SessBindStatsRows[r];
        wxsmGrpHdrT *h = &row->hdr;
        x_Header(h, wxbeGrpSessBindStatsX, "SessBindStatsX", "Session Binding Stats", rows, sizeof *row);
        row->name.pGrpHdr = h;
        row->name.Descrip = "Site Name";
        // The name buffer is the configuration's text itself, so that text must live as long as
        // the row.
        row->name.Buffer = const_cast<char *>(x_SiteText(r));
        row->name.nBufferLen = strlen(row->name.Buffer);
        GStatsT *base = cells + static_cast<size_t>(r) * 4 * cols;
        x_Vector(&row->InitiatedBinding, h, "InitiatedBinding", "Initiated OS Bindings", cols, base);
        x_Vector(&row->SuccessfulBinding, h, "SuccessfulBinding", "Successful OS Bindings", cols, base + cols);
        x_Vector(&row->FailedBinding, h, "FailedBinding", "Failed OS Bindings", cols, base + 2 * cols);
        x_Vector(&row->CacheHitsBinding, h, "CacheHitsBinding", "Successful Cache Hits Bindings", cols,
                 base + 3 * cols);
    }
}

// Site numbers start at 1, so site 2 counts in row 1. An event with an unknown kind, site or
// negative server is dropped silently, which lets callers count without checks of their own.
void SessBindStatsXCount(uint32_t which, int32_t siteNumber, int32_t server)
{
    // The default site record (0) has no row.
    if (!SessBindStatsRows || siteNumber <= 0 || static_cast<uint32_t>(siteNumber) > SessBindStatsRowCount) return;
    SessBindStatsX *row = &SessBindStatsRows[siteNumber - 1];
    VStatsT *v = which == wxbeSbInitiated    ? &row->InitiatedBinding
                 : which == wxbeSbSuccessful ? &row->SuccessfulBinding
                 : which == wxbeSbFailed     ? &row->FailedBinding
                 : which == wxbeSbCacheHits  ? &row->CacheHitsBinding
                                             : nullptr;
    if (!v || server < 0 || v->nCount <= 0 || !v->pStats) return;
    // Origins have their own cells; the cache-hit vector has one more, in
    // which every cluster member counts.  The others bind to origins only.
    const int32_t origins = static_cast<int32_t>(SessBindStatsXNumServers());
    if (server >= v->nCount && which != wxbeSbCacheHits) return;
    // With 3 origins and 4 cells, a cache hit on server 1 goes to cell 1, while a hit on server 5,
    // which is cluster member 2, goes to the shared cell 3.
    const int32_t cell = server < origins ? server : v->nCount - 1;
    wxsmStatsGroupIncr(&v->pStats[cell], static_cast<uint32_t>(siteNumber - 1), 1);
}

// Reads the total since the last reset. A result of 0 can mean no events as well as a site or cell
// out of range.
uint64_t SessBindStatsXValue(uint32_t which, int32_t siteNumber, int32_t cell)
{
    if (!SessBindStatsRows || siteNumber <= 0 || static_cast<uint32_t>(siteNumber) > SessBindStatsRowCount) return 0;
    const SessBindStatsX *row = &SessBindStatsRows[siteNumber - 1];
    const VStatsT *v = which == wxbeSbInitiated    ? &row->InitiatedBinding
                       : which == wxbeSbSuccessful ? &row->SuccessfulBinding
                       : which == wxbeSbFailed     ? &row->FailedBinding
                                                   : &row->CacheHitsBinding;
    return cell >= 0 && cell < v->nCount ? v->pStats[cell].curSinceReset : 0;
}
