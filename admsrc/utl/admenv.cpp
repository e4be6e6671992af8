// Where the administration server is installed: environment variables read
// from the process environment when first asked for, the directories
// composed from them, and the Perl installation of the performance
// analysis run.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/xmlcfg.h"
#include "io/admfile.h"
#include "memmgr/wxmm.h"
#include "utl/admutl.h"

namespace marlposta {

namespace {
const char *x_TavrinHome = nullptr;
const char *x_InstanceHome = nullptr;
const char *x_InstanceName = nullptr;
const char *x_ComponentName = nullptr;
char *x_QuenvarHome = nullptr;
char *x_MonitoringHome = nullptr;
char *x_DocRoot = nullptr;
char *x_PerlHome = nullptr;

// An unset variable keeps nothing and is read again next time.
const char *x_Get(const char **kept, const char *name)
{
    if (!*kept) *kept = Platform_GetEnvVariable(name);
    return *kept;
}

const XMLCfg_EnvT *x_Settings(void) { return globalCfg.internal ? globalCfg.internal->env : nullptr; }
const char *x_Perl(void) { return x_Settings() ? x_Settings()->perl : nullptr; }
const char *x_PerlHomeSetting(void) { return x_Settings() ? x_Settings()->perlHome : nullptr; }
const char *x_Perl5Lib(void) { return x_Settings() ? x_Settings()->perl5Lib : nullptr; }

// "perl", or "perl" and a digit: perl, perl5, perl5.8 and perl58 qualify,
// perlx and perl_5 do not.
int x_IsPerlDir(const char *name) { return strncmp(name, "perl", 4) == 0 && (!name[4] || (name[4] >= '0' && name[4] <= '9')); }

// The text into the buffer; null when it does not fit whole.
char *x_Print(char *buffer, size_t size, const char *a, const char *b, const char *c)
{
    if (!buffer || size == 0) return nullptr;
    const int n = snprintf(buffer, size, "%s%s%s", a, b, c);
    return n >= 0 && static_cast<size_t>(n) < size ? buffer : nullptr;
}
}  // namespace

const char *Env_GetTavrinHome(void) { return x_Get(&x_TavrinHome, "TAVRIN_HOME"); }
const char *Env_GetInstanceHome(void) { return x_Get(&x_InstanceHome, "TAVRIN_INSTANCE"); }
const char *Env_GetInstanceName(void) { return x_Get(&x_InstanceName, "INSTANCE_NAME"); }
const char *Env_GetComponentName(void) { return x_Get(&x_ComponentName, "COMPONENT_NAME"); }

char *AppendDir_x(const char *directory, const char *name, char **slot)
{
    if (!directory) return nullptr;
    if (*slot) return *slot;
    const size_t size = strlen(directory) + strlen(name) + 2;
    char *path = static_cast<char *>(malloc(size));
    if (!path) wxmmTerminate();
    snprintf(path, size, "%s%s%s", directory, "/", name);
    *slot = path;
    return path;
}

const char *Env_GetQuenvarHome(void) { return AppendDir_x(Env_GetTavrinHome(), "marlpost", &x_QuenvarHome); }
const char *Env_GetMarlpostMonitoringHome(void) { return AppendDir_x(Env_GetQuenvarHome(), "monitoring", &x_MonitoringHome); }
const char *Env_GetMarlpostDocRoot(void) { return AppendDir_x(Env_GetQuenvarHome(), "docs", &x_DocRoot); }

char *AppendFilePath(char *path, size_t size, const char *name)
{
    if (!path) return nullptr;
    const size_t have = strnlen(path, size);
    if (have == size || have + 1 + strlen(name) >= size) return nullptr;
    snprintf(path + have, size - have, "/%s", name);
    return path;
}

const char *Env_GetPerlHome(void)
{
    if (x_PerlHome) return x_PerlHome;
    if (const char *home = x_PerlHomeSetting()) {
        // A configured home is the only one: without its program there is
        // no Perl, whatever the product home holds.
        char program[PATH_MAX];
        const char *perl = x_Perl();
        if (!perl) perl = x_Print(program, sizeof program, home, "/bin", "/perl");
        if (!perl || !Platform_DoesFileExist(perl)) return nullptr;
        const size_t n = strlen(home) + 1;
        x_PerlHome = static_cast<char *>(malloc(n));
        if (!x_PerlHome) wxmmTerminate();
        memcpy(x_PerlHome, home, n);
        return x_PerlHome;
    }
    const char *product = Env_GetTavrinHome();
    if (!product) return nullptr;
    char dir[PATH_MAX];
    const size_t len = strlen(product);
    // A home that does not fit is not searched under a cut-off name.
    if (!x_Print(dir, sizeof dir, product, len && product[len - 1] == '/' ? "" : "/", "")) return nullptr;
    DirHandle *handle = nullptr;
    if (Dir_OpenDir(&handle, dir) != 0) return nullptr;
    DirEntry entry;
    const char *found = nullptr;
    for (int rc; (rc = Dir_ReadDir(handle, &entry)) != -2;) {
        if (rc != 0 || !(entry.flags & DirEntryDirectory) || !x_IsPerlDir(entry.name)) continue;
        const size_t end = strlen(dir);
        if (end > 1) dir[end - 1] = '\0';
        found = AppendDir_x(dir, entry.name, &x_PerlHome);
        break;
    }
    Dir_CloseDir(handle);
    return found;
}

char *Env_GetPerlBin(char *buffer, size_t size)
{
    const char *home = Env_GetPerlHome();
    if (!home) return nullptr;
    if (const char *perl = x_Perl()) return x_Print(buffer, size, perl, "", "");
    return x_Print(buffer, size, home, "/bin", "/perl");
}

int Env_SetPerlEnvs(char *buffer, size_t size)
{
    const char *home = Env_GetPerlHome();
    if (!home || !buffer) return 0;
    const char *lib = x_Perl5Lib();
    char *first = lib ? x_Print(buffer, size, "PERL5LIB=", lib, "") : nullptr;
    if (!lib) {
        const int n = snprintf(buffer, size, "PERL5LIB=%s%s%s", home, "/", "lib");
        first = n >= 0 && static_cast<size_t>(n) < size ? buffer : nullptr;
    }
    if (!first) return 0;
    const size_t used = strlen(buffer) + 1;
    const char *perlHome = x_PerlHomeSetting() ? x_PerlHomeSetting() : home;
    char *second = x_Print(buffer + used, size - used, "PERL_HOME=", perlHome, "");
    if (!second) return 0;
    // putenv keeps the buffer: it must outlive the environment's use.
    if (putenv(first) != 0 || putenv(second) != 0) return 0;
    return 1;
}

}  // namespace marlposta
