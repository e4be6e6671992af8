// Connection statistics rows: what the catalogue asks of the group's owner
// (row count, initialiser, display of the port column) and the claiming of
// a row by a listening port.  Everything runs on the MainService thread (or
// at start-up before it exists).
#include "wxsm.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"

char *pConnStatsXNames = nullptr;

namespace {

const char kUnusedPort[] = "Unused Port";

// Row name of a port type.
const char *x_TypeName(uint32_t type, int *known)
{
    *known = 1;
    switch (type) {
    case XMLCfg_PortNorm: return "Client";
    case XMLCfg_PortStats: return "Statistics";
    case XMLCfg_PortInval: return "Invalidation";
    case XMLCfg_PortAdmin: return "Admin";
    default: *known = 0; return "Unknown Type";
    }
}

ConnStatsX *x_Rows(void)
{
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    return root ? static_cast<ConnStatsX *>(root->pRowArray[wxsmRowArrayConnStatsX]) : nullptr;
}

char *x_Names(void)
{
    if (!pConnStatsXNames) {
        wxmmCtx *ctx = pWxsmMemCtx ? pWxsmMemCtx : pDefaultCtx_wxmmg;
        pConnStatsXNames = static_cast<char *>(wxmmMallocF(
            ctx, static_cast<int32_t>(ConnStatsXRows * ConnStatsXNameSize), &initValZero_wxmmg, WXMM_COMMENT));
    }
    return pConnStatsXNames;
}

// Stores the name in the row's slot of the name block and names the row.
void x_NameRow(ConnStatsX *row, int32_t i, const char *name)
{
    char *slot = x_Names() + static_cast<uint32_t>(i) * ConnStatsXNameSize;
    size_t n = strlen(name);
    if (n > ConnStatsXNameSize - 1) n = ConnStatsXNameSize - 1;
    memcpy(slot, name, n);
    slot[n] = '\0';
    wxsmChgCtxGrpWXSN(&row->Name, slot, static_cast<uint32_t>(n));
}

void x_FormatNeeded(void)
{
    if (!bWxsmFormatNeeded.load(std::memory_order_relaxed)) wxsmFormatNeeded();
}

}  // namespace

uint32_t ConnStatsXCnt(uint32_t group)
{
    (void)group;
    return static_cast<uint32_t>(ConnStatsXRows);
}

void ConnStatsXInit(uint32_t group)
{
    (void)group;
    ConnStatsX *rows = x_Rows();
    if (!rows) return;
    for (int32_t i = 0; i < ConnStatsXRows; ++i) {
        ConnStatsX *r = &rows[i];
        x_NameRow(r, i, kUnusedPort);
        // The catalogue's own rows are the live ones: binding marks them.
        wxsmStatsGroupSync(&r->ConnPortNum, &r->ConnPortNum);
        wxsmStatsGroupSync(&r->ConnCurCount, &r->ConnCurCount);
        wxsmStatsGroupSync(&r->ConnHiwCount, &r->ConnHiwCount);
    }
    x_FormatNeeded();
}

int32_t ConnStatsXIndex(uint32_t port, uint32_t portType)
{
    if (port == 0) return -1;
    ConnStatsX *rows = x_Rows();
    // Without the catalogue there are no rows to count into.
    if (!rows) return 0;
    int32_t freeRow = -1;
    for (int32_t i = ConnStatsXRows - 1; i >= 0; --i) {
        uint64_t p = rows[i].ConnPortNum.curSinceReset;
        if (p == port) return i;
        if (p == 0) freeRow = i;
    }
    if (freeRow < 0) return -1;
    ConnStatsX *r = &rows[freeRow];
    int known;
    const char *name = x_TypeName(portType, &known);
    wxsmStatsGroupSet(&r->ConnMinCount, static_cast<uint32_t>(freeRow), known ? 1 : 0);
    wxsmStatsGroupSet(&r->ConnMaxCount, static_cast<uint32_t>(freeRow), known ? 1 : 0);
    x_NameRow(r, freeRow, name);
    wxsmStatsGroupSet(&r->ConnPortNum, static_cast<uint32_t>(freeRow), port);
    x_FormatNeeded();
    return freeRow;
}

int PagePortNumDsp(GStatsT *stat, char *buf, uint32_t size, const char *name, uint64_t value)
{
    (void)stat;
    (void)name;
    if (value == 0) return wxsmSnprintf(buf, size, "unused");
    return wxsmSnprintf(buf, size, "%llu", static_cast<unsigned long long>(value));
}

uint32_t wxsmAdmitXCnt(uint32_t group)
{
    (void)group;
    return wxsmAdmitXRows;
}

void wxsmAdmitXInit(uint32_t group)
{
    (void)group;
    static const char *const kStates[wxsmAdmitXRows] = {"Admitted", "Parked in the internal backlog",
                                                        "Waiting out a refusal", "Closing with an answer"};
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    wxnetAdmitX *rows = root ? wxsmRow_wxnetAdmitX(root) : nullptr;
    if (!rows) return;
    for (uint32_t r = 0; r < rows->hdr.Nelem && r < wxsmAdmitXRows; ++r)
        wxsmChgCtxGrpWXSN(&rows[r].name, kStates[r], static_cast<uint32_t>(strlen(kStates[r])));
}
