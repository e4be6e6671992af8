// The environment table, read once at start-up, and the installation
// directories composed from it.  Every component takes environment values
// from the table; setting one goes through the table so that both agree.
// The directories are composed on first use and kept for the life of the
// process; a composition that lacks a variable is not kept, so a later call
// can still succeed once the variable is set.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utl/wxut.h"
#include "utl/wxut_int.h"
#include "memmgr/wxmm.h"
#include "config/xmlcfg.h"

#define ENV_ROW(name) {sizeof(name) - 1, name, {0, nullptr}}

wxutEnvVar gEnvVarList[ENV_ROW_COUNT] = {
    ENV_ROW("Unknown"),
    ENV_ROW("QUENVAR_ADMIN_PIPE_FD"),
    ENV_ROW("COMPONENT_NAME"),
    ENV_ROW("\"Marlpost\""),
    ENV_ROW("INSTANCE_NAME"),
    ENV_ROW("DISPLAY"),
    ENV_ROW("HOME"),
    ENV_ROW("NLS_LANG"),
    ENV_ROW("MALLOC_TRACE"),
    ENV_ROW("TAVRIN_HOME"),
    ENV_ROW("TAVRIN_INSTANCE"),
    ENV_ROW("RORUZE_SITE"),
    ENV_ROW("PATH"),
    ENV_ROW("Guard"),
};
static_assert(sizeof("\"Marlpost\"") - 1 == 10, "the component-type row name has 10 characters");

static int envLoaded_wxut;

// The composed directories.
static char *quenvarHome_wxut, *binDir_wxut, *execPath_wxut, *watchdogPath_wxut;
static char *instSubDir_wxut[4];
static char *marlpostSubDir_wxut[4];
static char *adminHome_wxut;
static char *logsDir_wxut;
static const char *componentType_wxut;

static char *Env_CopyValue(const char *s, size_t len)
{
    char *c = (char *)wxmmMallocF(pLifetimeCtx_wxmmg, wxmmRequestLen((uint64_t)len + 1), nullptr, WXMM_COMMENT);
    memcpy(c, s, len);
    c[len] = '\0';
    return c;
}

// A relative product home names a folder below the working folder at
// start.  The CACHE element names its home whole, and the server leaves
// its working folder behind when it goes into the background, so the
// home is made whole here, once, in the table and in the process
// environment alike.  False when it is already whole or cannot be made so.
static bool Env_WholeHome(const char *val, char *out, size_t size)
{
    if (!val || !*val || val[0] == '/')
        return false;
    char resolved[PATH_MAX];
    if (realpath(val, resolved)) {
        size_t n = strlen(resolved);
        if (n >= size)
            return false;
        memcpy(out, resolved, n + 1);
        return true;
    }
    // A home that does not exist yet keeps its name under the working folder.
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return false;
    size_t lc = strlen(cwd), lv = strlen(val);
    if (lc + 1 + lv >= size)
        return false;
    memcpy(out, cwd, lc);
    out[lc] = '/';
    memcpy(out + lc + 1, val, lv + 1);
    return true;
}

void Env_Startup(void)
{
    WXUT_ASSERT(!envLoaded_wxut, wxdgasrtUInt, envLoaded_wxut);
    envLoaded_wxut = 1;
    for (uint32_t row = 1; row < ENV_GUARD; row++) {
        wxutEnvVar *v = &gEnvVarList[row];
        const char *val = Platform_GetEnvVariable(v->pName);
        if (!val)
            continue;
        char whole[PATH_MAX];
        if (row == ENV_TAVRIN_HOME && Env_WholeHome(val, whole, sizeof whole) &&
            Platform_SetEnvVariable(v->pName, whole) == 0)
            val = Platform_GetEnvVariable(v->pName);
        size_t len = strlen(val);
        if (len >= 0x7fffff00u)
            continue;
        v->value.ptr = Env_CopyValue(val, len);
        v->value.len = (uint32_t)len;
    }
}

void Env_Shutdown(void)
{
    for (uint32_t row = 1; row < ENV_GUARD; row++) {
        wxutEnvVar *v = &gEnvVarList[row];
        if (v->value.ptr)
            wxmmFreeF(v->value.ptr, WXMM_COMMENT);
        v->value.ptr = nullptr;
        v->value.len = 0;
    }
    envLoaded_wxut = 0;
}

int Env_SetEnvVariable(uint32_t row, const wxtx *value)
{
    if (row < 1 || row >= ENV_GUARD || !value || !value->ptr)
        return 2;
    // Always a terminated copy: nothing may be read past the view's length.
    char *tmp = (char *)wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen((uint64_t)value->len + 1), nullptr, WXMM_COMMENT);
    memcpy(tmp, value->ptr, value->len);
    tmp[value->len] = '\0';
    wxutEnvVar *v = &gEnvVarList[row];
    if (Platform_SetEnvVariable(v->pName, tmp) != 0) {
        wxmmFreeF(tmp, WXMM_COMMENT);
        return 2;
    }
    if (v->value.ptr)
        wxmmFreeF(v->value.ptr, WXMM_COMMENT);
    v->value.ptr = nullptr;
    v->value.len = 0;
    if (value->len) {
        v->value.ptr = Env_CopyValue(tmp, value->len);
        v->value.len = value->len;
    }
    wxmmFreeF(tmp, WXMM_COMMENT);
    return 0;
}

// A row's value, or null when it is unset or empty.
static const char *Env_Row(uint32_t row)
{
    const wxutEnvVar *v = &gEnvVarList[row];
    return v->value.ptr && v->value.len ? v->value.ptr : nullptr;
}

const char *Env_GetTavrinHome(void) { return Env_Row(ENV_TAVRIN_HOME); }
const char *Env_GetInstanceHome(void) { return Env_Row(ENV_TAVRIN_INSTANCE); }
const char *Env_GetInstanceName(void) { return Env_Row(ENV_INSTANCE_NAME); }
const char *Env_GetComponentName(void) { return Env_Row(ENV_COMPONENT_NAME); }

const char *Env_GetComponentType(void)
{
    if (!componentType_wxut && Env_GetInstanceName())
        componentType_wxut = "Marlpost";
    return componentType_wxut;
}

// Joins up to four parts with "/" into a block of exactly the needed size;
// null when a part is null.
static char *Env_Join(wxmmCtx *ctx, const uint8_t *fill, const char *a, const char *b, const char *c = "",
                      const char *d = "")
{
    const char *parts[4] = {a, b, c, d};
    size_t len = 0;
    int n = 0;
    for (int i = 0; i < 4; i++) {
        if (!parts[i])
            return nullptr;
        if (i > 0 && !*parts[i])
            break;
        len += strlen(parts[i]) + (i ? 1 : 0);
        n = i + 1;
    }
    WXUT_ASSERT(len < 0x7fffff00u, wxdgasrt64, (uint64_t)len);
    char *out = (char *)wxmmMallocF(ctx, wxmmRequestLen((uint64_t)len + 1), fill, WXMM_COMMENT);
    char *p = out;
    for (int i = 0; i < n; i++) {
        if (i)
            *p++ = '/';
        size_t l = strlen(parts[i]);
        memcpy(p, parts[i], l);
        p += l;
    }
    *p = '\0';
    return out;
}

const char *Env_GetQuenvarHome(void)
{
    if (!quenvarHome_wxut)
        quenvarHome_wxut = Env_Join(pLifetimeCtx_wxmmg, nullptr, Env_GetTavrinHome(), "marlpost");
    return quenvarHome_wxut;
}

const char *Env_GetQuenvarBinDir(void)
{
    if (!binDir_wxut)
        binDir_wxut = Env_Join(pLifetimeCtx_wxmmg, nullptr, Env_GetQuenvarHome(), "bin");
    return binDir_wxut;
}

const char *Env_GetQuenvarExecPath(void)
{
    if (!execPath_wxut)
        execPath_wxut = Env_Join(pLifetimeCtx_wxmmg, nullptr, Env_GetQuenvarBinDir(), "marlpostd");
    return execPath_wxut;
}

const char *Env_GetQuenvarWatchdogPath(void)
{
    if (!watchdogPath_wxut)
        watchdogPath_wxut = Env_Join(pLifetimeCtx_wxmmg, nullptr, Env_GetQuenvarBinDir(), "marlpostmon");
    return watchdogPath_wxut;
}

const char *Env_GetInstanceSubDir(uint32_t kind)
{
    WXUT_ASSERT(kind <= 3, wxdgasrtUInt, kind);
    if (instSubDir_wxut[kind])
        return instSubDir_wxut[kind];
    const char *inst = Env_GetInstanceHome();
    const char *type = Env_GetComponentType();
    const char *name = Env_GetComponentName();
    char *dir = nullptr;
    switch (kind) {
    case 0: dir = Env_Join(pDefaultCtx_wxmmg, nullptr, inst, "config", type, name); break;
    case 1:
        if (inst && type && name) {
            char *base = Env_Join(pDefaultCtx_wxmmg, nullptr, inst, "diagnostics", "logs");
            dir = Env_Join(pDefaultCtx_wxmmg, nullptr, base, type, name);
            wxmmFreeF(base, WXMM_COMMENT);
        }
        break;
    case 2: dir = Env_Join(pDefaultCtx_wxmmg, nullptr, inst, "tmp", type, name); break;
    case 3: dir = Env_Join(pDefaultCtx_wxmmg, nullptr, Env_GetInstanceSubDir(0), "keystores"); break;
    }
    instSubDir_wxut[kind] = dir;
    return dir;
}

const char *Env_GetInstanceConfigDir(void) { return Env_GetInstanceSubDir(0); }

const char *Env_GetInstanceTempDir(void) { return Env_GetInstanceConfigDir(); }

const char *Env_GetMarlpostAdminHome(void)
{
    if (adminHome_wxut)
        return adminHome_wxut;
    if (g_ServPrefs.configPath && g_ServPrefs.configPath[0])
        adminHome_wxut = Platform_GetDirectoryPart(g_ServPrefs.configPath);
    if (!adminHome_wxut) {
        const char *home = Env_GetQuenvarHome();
        if (home)
            adminHome_wxut = Env_Join(pDefaultCtx_wxmmg, nullptr, home, "");
    }
    return adminHome_wxut;
}

const char *Env_GetAdminConfigDir(void)
{
    if (Env_GetInstanceHome())
        return Env_GetInstanceConfigDir();
    return Env_GetMarlpostAdminHome();
}

const char *Env_GetMarlpostSubDir(uint32_t kind)
{
    WXUT_ASSERT(kind <= 3, wxdgasrtUInt, kind);
    const char *inst = Env_GetInstanceSubDir(kind);
    if (inst)
        return inst;
    if (marlpostSubDir_wxut[kind])
        return marlpostSubDir_wxut[kind];
    static const char *const kWords[4] = {"", "logs", "tmp", "wallets"};
    const char *cfg = Env_GetAdminConfigDir();
    char *cwd = nullptr;
    if (!cfg)
        cfg = cwd = Platform_GetWorkingDirectory();
    char *dir = nullptr;
    if (cfg) {
        if (kind == 0) {
            size_t l = strlen(cfg);
            dir = (char *)wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen((uint64_t)l + 2), nullptr, WXMM_COMMENT);
            memcpy(dir, cfg, l);
            dir[l] = '/';
            dir[l + 1] = '\0';
        } else {
            dir = Env_Join(pDefaultCtx_wxmmg, nullptr, cfg, kWords[kind]);
        }
    }
    if (cwd)
        wxmmFreeF(cwd, WXMM_COMMENT);
    marlpostSubDir_wxut[kind] = dir;
    return dir;
}

const char *Env_GetQuenvarLogsDir(void)
{
    if (logsDir_wxut)
        return logsDir_wxut;
    const char *dir = nullptr;
    // The configured log directory, once the configuration has named one.
    if (globalCfg.eventLogDir[0])
        dir = logsDir_wxut = Env_Join(pDefaultCtx_wxmmg, nullptr, globalCfg.eventLogDir, "");
    if (!dir)
        dir = Env_GetInstanceSubDir(1);
    if (!dir)
        dir = Env_GetMarlpostSubDir(1);
    logsDir_wxut = (char *)dir;
    return logsDir_wxut;
}

char *Env_ComposeWalletPath(const char *name, wxmmCtx *ctx)
{
    return Env_Join(ctx, &initValZero_wxmmg, Env_GetInstanceConfigDir(), name ? name : "");
}

// ---- The administration server's monitoring pages and its Perl ----------

static char *monitoringHome_wxut, *docRoot_wxut, *perlHome_wxut;

const char *Env_GetMarlpostMonitoringHome(void)
{
    if (!monitoringHome_wxut)
        monitoringHome_wxut = Env_Join(pLifetimeCtx_wxmmg, nullptr, Env_GetQuenvarHome(), "monitoring");
    return monitoringHome_wxut;
}

const char *Env_GetMarlpostDocRoot(void)
{
    if (!docRoot_wxut)
        docRoot_wxut = Env_Join(pLifetimeCtx_wxmmg, nullptr, Env_GetQuenvarHome(), "docs");
    return docRoot_wxut;
}

static const XMLCfg_EnvT *Env_PerlSettings(void) { return globalCfg.internal ? globalCfg.internal->env : nullptr; }
static const char *Env_PerlSetting(void) { return Env_PerlSettings() ? Env_PerlSettings()->perl : nullptr; }
static const char *Env_PerlHomeSetting(void) { return Env_PerlSettings() ? Env_PerlSettings()->perlHome : nullptr; }
static const char *Env_Perl5LibSetting(void) { return Env_PerlSettings() ? Env_PerlSettings()->perl5Lib : nullptr; }

// "perl", or "perl" and a digit: perl, perl5, perl5.8 and perl58 qualify,
// perlx and perl_5 do not.
static int Env_IsPerlDir(const char *name)
{
    return strncmp(name, "perl", 4) == 0 && (!name[4] || (name[4] >= '0' && name[4] <= '9'));
}

// The text into the buffer; null when it does not fit whole.
static char *Env_Print(char *buffer, size_t size, const char *a, const char *b, const char *c)
{
    if (!buffer || size == 0) return nullptr;
    const int n = snprintf(buffer, size, "%s%s%s", a, b, c);
    return n >= 0 && static_cast<size_t>(n) < size ? buffer : nullptr;
}

const char *Env_GetPerlHome(void)
{
    if (perlHome_wxut) return perlHome_wxut;
    if (const char *home = Env_PerlHomeSetting()) {
        // A configured home is the only one: without its program there is
        // no Perl, whatever the product home holds.
        char program[PATH_MAX];
        const char *perl = Env_PerlSetting();
        if (!perl) perl = Env_Print(program, sizeof program, home, "/bin", "/perl");
        if (!perl || !Platform_DoesFileExist(perl)) return nullptr;
        perlHome_wxut = Env_CopyValue(home, strlen(home));
        return perlHome_wxut;
    }
    const char *product = Env_GetTavrinHome();
    if (!product) return nullptr;
    char dir[PATH_MAX];
    // A home that does not fit is not searched under a cut-off name.
    if (!Env_Print(dir, sizeof dir, product, "", "")) return nullptr;
    DIR *d = opendir(dir);
    if (!d) return nullptr;
    for (struct dirent *de; (de = readdir(d));) {
        if (!Env_IsPerlDir(de->d_name)) continue;
        char path[PATH_MAX];
        struct stat st;
        if (!Env_Print(path, sizeof path, dir, "/", de->d_name) || stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        size_t end = strlen(dir);
        while (end > 1 && dir[end - 1] == '/') dir[--end] = '\0';
        perlHome_wxut = Env_Join(pLifetimeCtx_wxmmg, nullptr, dir, de->d_name);
        break;
    }
    closedir(d);
    return perlHome_wxut;
}

char *Env_GetPerlBin(char *buffer, size_t size)
{
    const char *home = Env_GetPerlHome();
    if (!home) return nullptr;
    if (const char *perl = Env_PerlSetting()) return Env_Print(buffer, size, perl, "", "");
    return Env_Print(buffer, size, home, "/bin", "/perl");
}

int Env_SetPerlEnvs(char *buffer, size_t size)
{
    const char *home = Env_GetPerlHome();
    if (!home || !buffer) return 0;
    const char *lib = Env_Perl5LibSetting();
    char *first = lib ? Env_Print(buffer, size, "PERL5LIB=", lib, "") : Env_Print(buffer, size, "PERL5LIB=", home, "/lib");
    if (!first) return 0;
    const size_t used = strlen(buffer) + 1;
    const char *perlHome = Env_PerlHomeSetting() ? Env_PerlHomeSetting() : home;
    char *second = Env_Print(buffer + used, size - used, "PERL_HOME=", perlHome, "");
    if (!second) return 0;
    // putenv keeps the buffer: it must outlive the environment's use.
    if (putenv(first) != 0 || putenv(second) != 0) return 0;
    return 1;
}
