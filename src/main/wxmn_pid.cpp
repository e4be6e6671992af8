// The server pid file.
#include "wxmn.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"

void CFG_SetServerPidFile(const char *path)
{
    // The server may still run as root here: never follow a link planted
    // in the (shared) temporary directory.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) {
        fprintf(stderr, "Cannot write the pid file %s: %s\n", path, strerror(errno));
        return;
    }
    char line[64];
    int n = snprintf(line, sizeof line, "%ld %d\n", static_cast<long>(getpid()),
                     XMLCfg_GetPort(&globalCfg, XMLCfg_PortNorm));
    if (n <= 0 || static_cast<size_t>(n) >= sizeof line) {
        wxlgReport_Inform(9534, wxlgModMain, wxlgSevAlert, strerror(errno), path);
        close(fd);
        wxdgasrt(__LINE__, __FILE__, wxdgasrtEnd);
        return;
    }
    ssize_t w;
    do {
        w = write(fd, line, static_cast<size_t>(n));
    } while (w < 0 && errno == EINTR);
    close(fd);
}

void CFG_RemoveServerPidFile(const char *path)
{
    if (path) unlink(path);
}
