// Where a server that keeps root may write.
//
// A server that runs as root with no identity to give it up for (or one
// that names root) writes its logs, dumps and repository only inside the
// folders of its own home: its log folder, its temporary folder and the
// audit folder, and below the temporary folder it was started with.  A configured path is judged by its folder with every link
// resolved; the files are then opened without following a link in the
// file's own place.  A server that runs as another identity is judged by
// the system's permissions alone.
#include "xmlcfg.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace {
// The number a configured user resolves to; 0 (root) when it resolves to
// nothing, since a user that cannot be taken leaves the server as it is.
uid_t x_ConfiguredUser(const char *text)
{
    if (!text || !*text) return 0;
    struct passwd pw, *res = nullptr;
    char buf[16384];
    int rc;
    do {
        rc = getpwnam_r(text, &pw, buf, sizeof buf, &res);
    } while (rc == EINTR);
    if (rc == 0 && res) return res->pw_uid;
    char *end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(text, &end, 10);
    if (errno != 0 || !end || *end || end == text || v > 0xFFFFFFFEul) return 0;
    return static_cast<uid_t>(v);
}


int x_AtOrBelow(const char *path, const char *dir)
{
    const size_t n = strlen(dir);
    if (!n || strncmp(path, dir, n) != 0) return 0;
    return path[n] == '\0' || path[n] == '/' || dir[n - 1] == '/';
}

// The folder of the path with every link resolved, the missing folders at
// its end appended as named; 0 when nothing of it resolves or a missing
// part climbs ("..").
int x_ResolvedFolder(const char *path, char *out)
{
    char at[PATH_MAX];
    if (snprintf(at, sizeof at, "%s", path) >= static_cast<int>(sizeof at)) return 0;
    char *slash = strrchr(at, '/');
    if (!slash) {
        // A bare name lies in the working folder.
        if (!getcwd(out, PATH_MAX)) return 0;
        return 1;
    }
    *slash = '\0';
    if (at[0] == '\0') memcpy(at, "/", 2);
    // The missing tail, taken off name by name until a folder resolves.
    char tail[PATH_MAX] = "";
    for (int depth = 0; depth < 64; ++depth) {
        if (realpath(at, out)) {
            if (strlen(out) + strlen(tail) >= PATH_MAX) return 0;
            strcat(out, tail);
            return 1;
        }
        if (errno != ENOENT && errno != ENOTDIR) return 0;
        char *cut = strrchr(at, '/');
        if (!cut) return 0;
        const char *name = cut + 1;
        if (strcmp(name, "..") == 0) return 0;
        char joined[PATH_MAX];
        if (*name && strcmp(name, ".") != 0) {
            if (snprintf(joined, sizeof joined, "/%s%s", name, tail) >= static_cast<int>(sizeof joined)) return 0;
            memcpy(tail, joined, strlen(joined) + 1);
        }
        if (cut == at) {
            at[1] = '\0';
        } else {
            *cut = '\0';
        }
    }
    return 0;
}
// The folder as it resolves, a folder not made yet as named below the
// part that resolves; "" when nothing of it does.
void x_Real(const char *dir, char *out)
{
    out[0] = '\0';
    char inside[PATH_MAX];
    if (!dir || !*dir || snprintf(inside, sizeof inside, "%s/-", dir) >= static_cast<int>(sizeof inside)) return;
    if (!x_ResolvedFolder(inside, out)) out[0] = '\0';
}
}  // namespace

int XMLCfg_KeepsRoot(const XMLCfg_GlobalT *cfg)
{
    if (geteuid() != 0) return 0;
    const XMLCfg_IdentityT *ident = cfg ? cfg->identity : nullptr;
    return !ident || x_ConfiguredUser(ident->userId) == 0;
}

int XMLCfg_InOwnFolder(const char *path)
{
    char folder[PATH_MAX];
    if (!path || !*path || !x_ResolvedFolder(path, folder)) return 0;
    char dir[PATH_MAX], real[PATH_MAX];
    const char *home = Env_GetQuenvarHome();
    const char *own[] = {Env_GetMarlpostSubDir(1), Env_GetMarlpostSubDir(2), nullptr, nullptr};
    if (home && snprintf(dir, sizeof dir, "%s/logs", home) < static_cast<int>(sizeof dir)) own[2] = dir;
    char audit[PATH_MAX];
    if (home && snprintf(audit, sizeof audit, "%s/auditlogs", home) < static_cast<int>(sizeof audit)) own[3] = audit;
    for (const char *d : own) {
        x_Real(d, real);
        if (real[0] && x_AtOrBelow(folder, real)) return 1;
    }
    // The temporary folder the server was started with, which its starter
    // chose and no configuration changes, when it is no folder that others
    // may write (as the system's shared one is).
    x_Real(getenv("TMPDIR"), real);
    struct stat st;
    if (real[0] && stat(real, &st) == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & (S_IWGRP | S_IWOTH)) &&
        x_AtOrBelow(folder, real))
        return 1;
    // The temporary folder itself, where the pid files are made by name.
    char *tmp = XMLCfg_MakeFullTmpPath(pDefaultCtx_wxmmg, nullptr, "");
    x_Real(tmp, real);
    wxmmFreeF(tmp, WXMM_COMMENT);
    return real[0] && strcmp(folder, real) == 0;
}

int XMLCfg_RefuseOutside(const XMLCfg_GlobalT *cfg, const char *setting, const char *path)
{
    if (!path || !*path || !XMLCfg_KeepsRoot(cfg) || XMLCfg_InOwnFolder(path)) return 1;
    wxlgReport_Inform(9540, wxlgModConfig, wxlgSevAlert, setting, path);
    return 0;
}

int XMLCfg_CheckOwnPlaces(const XMLCfg_GlobalT *cfg)
{
    if (!cfg || !XMLCfg_KeepsRoot(cfg)) return 1;
    char path[PATH_MAX + 256];
    int ok = 1;
    const auto join = [&path](const char *dir, const char *name) {
        const size_t dl = dir ? strlen(dir) : 0;
        snprintf(path, sizeof path, "%s%s%s", dir ? dir : "", dl && dir[dl - 1] != '/' ? "/" : "", name ? name : "");
        return path;
    };
    if (cfg->eventLogDir[0])
        ok &= XMLCfg_RefuseOutside(cfg, "EVENTLOGDIR LOGDIR", join(cfg->eventLogDir, cfg->eventLogFile));
    const char *logDir = cfg->accessLogDir && cfg->accessLogDir->logDir ? cfg->accessLogDir->logDir : "";
    for (int32_t i = 0; i < cfg->numAccessLogs; ++i)
        if (cfg->accessLogs[i] && cfg->accessLogs[i]->fileName)
            ok &= XMLCfg_RefuseOutside(cfg, "ACCESSLOGDIR LOGDIR", join(logDir, cfg->accessLogs[i]->fileName));
    for (int32_t s = 0; s < cfg->numSites; ++s) {
        const XMLCfg_SiteCfgT *site = cfg->siteCfgs ? cfg->siteCfgs[s] : nullptr;
        for (uint32_t i = 0; site && i < site->numAccessLogs; ++i)
            if (site->accessLogs[i] && site->accessLogs[i]->fileName)
                ok &= XMLCfg_RefuseOutside(cfg, "ACCESSLOGDIR LOGDIR", join(logDir, site->accessLogs[i]->fileName));
    }
    const XMLCfg_IOLoggerT *io = cfg->diagnostics ? cfg->diagnostics->ioLogger : nullptr;
    // A name without a folder lies in the home's log folder.
    if (io && io->fileName && strchr(io->fileName, '/'))
        ok &= XMLCfg_RefuseOutside(cfg, "IOLOGGER FILENAME", io->fileName);
    // A name without a folder lies in the log folder.
    if (cfg->haveTraceDump && strchr(cfg->traceDump.fileName, '/'))
        ok &= XMLCfg_RefuseOutside(cfg, "TRACEDUMP FILENAME", cfg->traceDump.fileName);
    const XMLCfg_PersistentStatsT *ps = cfg->persistentStats;
    if (ps && ps->directory && ps->directory[0])
        ok &= XMLCfg_RefuseOutside(cfg, "PERSISTENT_STATS DIRECTORY", join(ps->directory, "mqstatsrepos.xml"));
    return ok;
}
