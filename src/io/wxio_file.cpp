// Buffered files: initialise, open, write and close.
#include "wxio.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void wxioFileStartup(void) {}
void wxioFileShutdown(void) {}

void wxioFileInitialize(wxioFile *f, uint32_t flags)
{
    memset(f, 0, sizeof *f);
    f->type = wxioFtGeneric;
    f->fd = 2;
    f->flags = flags;
    f->state = 0;
}

int wxioFileOpen(wxioFile *f, const char *path, uint32_t type, uint32_t flags)
{
    int oflags = O_WRONLY | O_CREAT | O_CLOEXEC | ((flags & wxioOpenTruncate) ? O_TRUNC : O_APPEND);
    int fd = open(path, oflags, 0640);
    if (fd < 0) return errno ? errno : EIO;
    if (f->state == 1 && f->fd > 2) close(f->fd);
    f->fd = fd;
    f->type = type;
    f->flags = flags;
    f->state = 1;
    size_t n = strlen(path);
    if (n >= sizeof f->path) n = sizeof f->path - 1;
    memcpy(f->path, path, n);
    f->path[n] = '\0';
    return 0;
}

int wxioFileWrite(wxioFile *f, const void *data, size_t len)
{
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t w = write(f->fd, p, len);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += w;
        len -= static_cast<size_t>(w);
    }
    return 0;
}

void wxioFileClose(wxioFile *f)
{
    if (f->state == 1 && f->fd > 2) close(f->fd);
    f->fd = 2;
    f->state = 0;
}
