// Registration of thread ids in the server's pid file, and the adoption of
// threads that the layer did not create.
#include "wxtd.h"

#include <cstdio>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"

int wxtdRegisterThreadPID(int32_t pid, int *added)
{
    if (added) *added = 0;
    if (g_ServPrefs.flags & ServPrefsFlagKrav) return 1;
    if (pid == 0) pid = wxtdGettid();
    // The configured pid-file path is copied into the server preferences
    // by the start-up; without one there is nothing to register.
    const char *path = g_ServPrefs.serverPidPath;
    if (!path || !*path) return 1;

    int result = 1;
    wxtdMutex_WaitForLockF(&pidLock, WXMM_COMMENT);
    FILE *f = fopen(path, "re");
    if (!f) {
        wxtdMutex_UnlockF(&pidLock, WXMM_COMMENT);
        return 0;
    }
    int value = 0;
    bool found = false;
    if (fscanf(f, "%d", &value) == 1) {
        if (value == pid) {
            found = true;
        } else if (fscanf(f, "%d", &value) == 1) {   // the port behind the process id
            while (fscanf(f, "%d", &value) == 1)
                if (value == pid) { found = true; break; }
        }
    }
    fclose(f);
    if (!found) {
        f = fopen(path, "ae");
        if (f) {
            if (added) *added = 1;
            int n = fprintf(f, "%d\n", static_cast<int>(pid));
            if (fclose(f) != 0 || n <= 0) result = 0;
        }
    }
    wxtdMutex_UnlockF(&pidLock, WXMM_COMMENT);
    return result;
}

// INCOMPLETE: threads found in the process's task list are not adopted yet;
// only threads that adopt themselves (wxtdThread_NewF with type 2) have
// Foreign records.
void wxtdThread_RegisterForeignThreads(void) {}
