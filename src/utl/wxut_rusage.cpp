// Resource usage: getrusage with the process's resident size from
// /proc/<pid>/statm, and the watch on major page faults.
#include <cstdio>
#include <unistd.h>

#include "utl/wxut.h"

std::atomic<uint32_t> wxutRusagePagFaulted{0};
uint32_t wxutRusagePageFaultDelta = 10;

static char statmPath_wxut[64];
static pid_t statmPid_wxut;
static std::atomic<long> lastMajFlt_wxut{0};

void wxutRusageInit(void)
{
    statmPid_wxut = getpid();
    snprintf(statmPath_wxut, sizeof statmPath_wxut, "/proc/%d/statm", (int)statmPid_wxut);
}

void wxutRusageTerm(void) {}

int wxutGetRusage(int who, struct rusage *out)
{
    int rc = getrusage(who, out);
    // The path names the reading process: going into the background
    // changes the process id after the path was first built.
    char own[64];
    const char *path = statmPath_wxut;
    pid_t pid = getpid();
    if (pid != statmPid_wxut) {
        snprintf(own, sizeof own, "/proc/%d/statm", (int)pid);
        path = own;
    }
    FILE *fp = fopen(path, "re");
    if (fp) {
        unsigned long size = 0, resident = 0;
        if (fscanf(fp, "%lu %lu", &size, &resident) == 2) {
            // Resident pages in the field's own unit, kilobytes.
            long page = sysconf(_SC_PAGESIZE);
            if (page > 0)
                out->ru_maxrss = (long)(resident * (unsigned long)page / 1024);
        }
        fclose(fp);
    }
    if (rc == 0 && !wxutRusagePagFaulted.load()) {
        long maj = out->ru_majflt;
        long last = lastMajFlt_wxut.load();
        if (maj != last) {
            if (last > 0)
                wxutRusagePagFaulted.store(maj - last > (long)wxutRusagePageFaultDelta ? 1 : 0);
            lastMajFlt_wxut.store(maj);
        }
    }
    return rc;
}

uint64_t wxutPrivateResidentBytes(void)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/statm", (int)getpid());
    FILE *fp = fopen(path, "re");
    if (!fp) return 0;
    unsigned long size = 0, resident = 0, shared = 0;
    const int n = fscanf(fp, "%lu %lu %lu", &size, &resident, &shared);
    fclose(fp);
    const long page = sysconf(_SC_PAGESIZE);
    if (n != 3 || page <= 0 || resident < shared) return 0;
    return static_cast<uint64_t>(resident - shared) * static_cast<uint64_t>(page);
}
