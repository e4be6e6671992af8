// What both programs' registrations with the process manager do alike:
// whether the manager started this server before its own start (the
// form-factor file is not the configured user's), and the registration
// record in a memory context of its own.  Kept apart from the cache
// server's registration.
#include "wxmn.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace {
// The uid of the configured user: the user of that name, or the name's
// decimal value when no user has it; -1 when neither.
int64_t x_ConfiguredUid(const char *name)
{
    if (!name || !*name) return -1;
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwnam_r(name, &pw, buf, sizeof buf, &res) == 0 && res) return static_cast<int64_t>(pw.pw_uid);
    char *end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(name, &end, 10);
    if (errno != 0 || end == name || *end != '\0') return -1;
    return static_cast<int64_t>(v);
}
}  // namespace

int wxmnkravInitEarly_x(void)
{
    if (geteuid() != 0) return 0;
    const char *inst = Env_GetInstanceHome();
    if (!inst || !*inst) return 0;
    wxmmCtx *tmp = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    const size_t n = strlen(inst) + sizeof "/config/KRAV/krav/.formfactor";
    char *path = static_cast<char *>(wxmmMallocF(tmp, static_cast<int32_t>(n), nullptr, WXMM_COMMENT));
    snprintf(path, n, "%s/config/KRAV/krav/.formfactor", inst);
    struct stat st;
    int early = 0;
    if (stat(path, &st) == 0) {
        const int64_t uid = x_ConfiguredUid(globalCfg.runUser);
        early = uid >= 0 && static_cast<int64_t>(st.st_uid) != uid;
    }
    wxmmFreeCtxF(tmp, 0, WXMM_COMMENT);
    return early;
}

void *wxmnkravNewRecord(const void *existing, uint32_t usage, int32_t size, wxmmCtx **memCtx)
{
    // One registration a process: a second is an internal error.
    if (existing) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return nullptr;
    }
    wxmmCtx *ctx = wxmmCreateCtxF(usage, WXMM_COMMENT);
    *memCtx = ctx;
    return wxmmMallocF(ctx, size, &initValZero_wxmmg, WXMM_COMMENT);
}
