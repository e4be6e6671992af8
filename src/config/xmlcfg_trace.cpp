// Trace-dump settings (TRACEDUMP of DIAGNOSTICS) and the default
// persistent-statistics record of a CACHE element.
#include <cstring>

#include "xmlcfg.h"

#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "vek.h"

namespace {
// Allocations here pass its address, and the code counts on blocks starting as zeros: eventCount
// is incremented without being set first.
const uint8_t kZero = 0;
}  // namespace

// Reads the attributes, then walks the children twice, once to size the event array and once to
// fill it. Both blocks come from mctx.
XMLCfg_TraceDumpT *XMLCfg_Process_TraceDump(pdehCtx *ex, VezNode *traceDump, wxmmCtx *mctx)
{
    auto *td = static_cast<XMLCfg_TraceDumpT *>(wxmmMallocF(mctx, sizeof(XMLCfg_TraceDumpT), &kZero, WXMM_COMMENT));
    td->enabled = XMLCfg_GetRequiredYesNo(ex, traceDump, "ENABLED");
    // CORE is optional; when it is absent, core keeps the zero of the new block.
    if (VezGetAttribute(traceDump, "CORE")) td->core = XMLCfg_GetRequiredYesNo(ex, traceDump, "CORE");
    td->withPid = XMLCfg_GetRequiredYesNo(ex, traceDump, "WITHPID");
    td->assertion = XMLCfg_GetRequiredYesNo(ex, traceDump, "ASSERTION");
    // The schema bounds FILENAME to 500 characters; a longer one is refused
    // rather than cut, so that the dump never goes to a different file.
    const char *file = XMLCfg_GetRequiredAttribute(ex, traceDump, "FILENAME");
    // The test is >= because the terminating zero needs a byte too: an array of N bytes takes at
    // most N - 1 characters.
    if (strlen(file) >= sizeof td->fileName)
        XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(traceDump, "FILENAME", file));
    memcpy(td->fileName, file, strlen(file) + 1);
    td->maxStrLen =
        GetUnsignedInteger(ex, XMLCfg_GetRequiredAttribute(ex, traceDump, "MAXSTRLEN"), traceDump, "MAXSTRLEN");

    uint32_t n = 0;
    for (VezNode *c = VezGetFirstChild(traceDump); c; c = VezGetNextSibling(c))
        if (VezGetNodeType(c) == 1) ++n;
    // Without child elements the record goes back with eventIds null and eventCount 0.
    if (n == 0) return td;
    td->eventIds = static_cast<uint32_t *>(
        wxmmMallocF(mctx, static_cast<int32_t>(n * sizeof(uint32_t)), &kZero, WXMM_COMMENT));
    for (VezNode *c = VezGetFirstChild(traceDump); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        if (strcmp(XMLCfg_NodeName(c), "EVENT") != 0)
            wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, XMLCfg_NodeName(c), wxdgasrtEnd);
        // eventCount is both the next free index and the final count. Both passes test the node
        // type alike, so it stays within the n entries allocated.
        td->eventIds[td->eventCount++] = GetUnsignedInteger(ex, XMLCfg_GetRequiredAttribute(ex, c, "ID"), c, "ID");
    }
    return td;
}

XMLCfg_PersistentStatsT *XMLCfg_Init_PerStats(wxmmCtx *mctx)
{
    auto *ps = static_cast<XMLCfg_PersistentStatsT *>(
        wxmmMallocF(mctx, sizeof(XMLCfg_PersistentStatsT), &kZero, WXMM_COMMENT));
    ps->loadTime = wxdtGetTime();
    // Both times come from one clock reading, so they start exactly equal.
    ps->lastCheckpointTime = ps->loadTime;
    ps->flags = 0;
    ps->enabled = 1;
    ps->checkpointMinutes = 360;
    ps->minimumRunningMinutes = 1440;
    ps->retentionCount = 0;
    ps->metadataRefreshCount = 100;
    ps->metadataRefreshLeft = 100;
    ps->directory = wxstrzCopyToMemctxF(mctx, "");
    return ps;
}
