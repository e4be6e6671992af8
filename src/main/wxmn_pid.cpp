// The server pid file: "<pid> <first client port>\n", then the ids that the
// threads register (thread layer).
#include "wxmn.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "io/wxio.h"
#include "logging/wxlg.h"
#include "utl/wxut.h"


void CFG_SetServerPidFile(const char *path)
{
    if (!path || !*path) return;
    // The server may still run as root here and the file lives in the
    // (shared) temporary directory: a planted link is never followed.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) {
        wxioLogFileIOError(File_OpenResultOfErrno(errno), path);
        return;
    }
    char line[64];
    errno = 0;
    int n = snprintf(line, sizeof line, "%ld %d\n", static_cast<long>(getpid()),
                     XMLCfg_GetPort(&globalCfg, XMLCfg_PortNorm));
    if (n <= 0 || static_cast<size_t>(n) >= sizeof line) {
        wxlgReport_Inform(9534, wxlgModMain, wxlgSevAlert, strerror(errno), path);
        close(fd);
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, n, wxdgasrtEnd);
        return;
    }
    const char *p = line;
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    close(fd);
}

void CFG_RemoveServerPidFile(const char *path)
{
    if (path && *path) unlink(path);
}
