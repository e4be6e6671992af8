// The administration server's side of its event log: its module table,
// its execution-context ids, the fiber a report is about, and its exit.
// The writer itself is the shared event log's per-report mode.
#include "logging/admlg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "fiber/admfib.h"
#include "fiber/async.h"
#include "logging/wxlg.h"
#include "process/wxproc.h"
#include "threading/admthread.h"

namespace marlposta {

const char wxModules[wxlgAdmModCount][20] = {
    "admin", "backend", "cache", "vindler", "cluster", "config", "cronfiber", "diagnostics", "dispatcher",
    "esi", "fiber", "frontend", "heuristics", "http", "invalidation", "io", "listener", "logging", "main",
    "memmgr", "os", "population", "regex", "security", "stats", "utl", "watchdog", "zividuvevez", "xslt",
    "dynamic", "shared", "wti", "pondrmod", "unknown"};

namespace {
// Set while the exit report is written: a failing report re-enters the
// exit, which must not report again.
int x_exitInProgress = 0;
}  // namespace

Fiber *wxlgAdmCurrentFiber(void) { return wxtdThread_bInMainServiceThread() ? ::Async_GetCurrentFiber() : nullptr; }

// This program's own exit (the cache server has its own, with its own
// stop): the alert with the process, status and place unless the exit is
// a clean one, the event log's buffer written out, and the catalogue let
// go when this exit loaded it.
void QuenvarExit(int status, const char *file, int line)
{
    const int loadedOnEntry = g_ServerDynamics.msgFileLoaded;
    if (status != 0 && !x_exitInProgress) {
        x_exitInProgress = 1;
        if (!g_ServerDynamics.msgFileLoaded) (void)wxlgelLoadMsgFile();
        if (g_ServerDynamics.msgFileLoaded) {
            const char *name = file ? strrchr(file, '/') : nullptr;
            name = name ? name + 1 : (file ? file : "");
            wxlgReport_Inform(9000, wxlgModMain, wxlgSevAlert, static_cast<unsigned>(getpid()), status, line, name,
                              wxmnBuildVersion);
        }
    }
    wxlgelFlushEventLog();
    if (!loadedOnEntry) wxlgelCleanUp();
    x_exitInProgress = 0;
    exit(status);
}

void wxlgAdmMakeEcid(wxlgECID *rec, uint32_t cacheIndex, uint64_t socket, const wxlgTimeVal *start)
{
    if (!rec) return;
    // The number is the shared one, the connection's socket as its counter;
    // the text, "N,0", is this server's and is there at once.
    rec->legacyEcid = ::wxlgLegacyEcidNumber(cacheIndex, socket, start);
    const int n = snprintf(rec->strbuf_wxlgECID, 23, "%llu,0", static_cast<unsigned long long>(rec->legacyEcid));
    rec->strbuf_wxlgECID_dsc = {n > 0 ? static_cast<uint32_t>(n) : 0, rec->strbuf_wxlgECID};
    rec->isStrbufInSync = 1;
    rec->isECIDFinal = 0;
    rec->bEventLogged = 0;
    rec->bCompleteReqInfoLogged = 0;
}

}  // namespace marlposta
