// The conferencing redirect library's exchange with a communication
// process: the client socket's descriptor passed over a Unix-domain socket
// with the data for the process, and the checks that the directory and the
// process may be trusted.  Everything here runs on a Dispatch thread and
// blocks.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "wxpd.h"

namespace {

// A communication process that accepts the connection but does not read is
// given this long for each step of the exchange.
const int kExchangeSeconds = 10;

// Writes all of len bytes; 0, or -1.
int x_WriteAll(int fd, const void *buf, size_t len)
{
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        const ssize_t w = send(fd, p, len, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return -1;
        p += w;
        len -= static_cast<size_t>(w);
    }
    return 0;
}

}  // namespace

int wxpdDirTrusted(const char *dir)
{
    struct stat st;
    if (!dir || lstat(dir, &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) return 0;
    if (st.st_uid != geteuid()) return 0;
    return (st.st_mode & 077) == 0;
}

int wxpdPeerTrusted(int32_t usock)
{
    struct ucred cr;
    socklen_t len = sizeof cr;
    if (getsockopt(usock, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0 || len != sizeof cr) return 0;
    return cr.uid == geteuid() || cr.uid == 0;
}

void wxpdSetSocketBlocking(int32_t fd)
{
    const int fl = fcntl(fd, F_GETFL, 0);
    if (fl >= 0) (void)fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

void wxpdSetSocketNonBlocking(int32_t fd)
{
    const int fl = fcntl(fd, F_GETFL, 0);
    if (fl >= 0) (void)fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

int32_t _unix_send_descriptor(int32_t usock, int32_t fd)
{
    char byte = 0;
    struct iovec iov;
    iov.iov_base = &byte;
    iov.iov_len = 1;
    union {
        struct cmsghdr align;
        char buf[CMSG_SPACE(sizeof(int))];
    } cbuf;
    memset(&cbuf, 0, sizeof cbuf);
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = cbuf.buf;
    msg.msg_controllen = sizeof cbuf.buf;
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ssize_t n;
    do {
        n = sendmsg(usock, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n == 1) return 0;
    return n < 0 ? errno : -1;
}

int32_t pass_descriptor(const char *path, int32_t fd, const char *data, uint32_t len, wxpdHandoffReqT *rec)
{
    struct sockaddr_un sa;
    if (strlen(path) >= sizeof sa.sun_path) return RD_ERR_SOCKET;
    const int us = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (us < 0) return RD_ERR_SOCKET;
    // The connect and every write are bounded: a process that registered
    // and then stopped reading must not hold a Dispatch thread for ever.
    struct timeval tv;
    tv.tv_sec = kExchangeSeconds;
    tv.tv_usec = 0;
    (void)setsockopt(us, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path, strlen(path));
    int32_t rc = 0;
    if (connect(us, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 || !wxpdPeerTrusted(us)) {
        rc = RD_ERR_CONNECT;
    } else if (_unix_send_descriptor(us, fd) != 0) {
        rc = RD_ERR_SENDFD;
    } else {
        const uint32_t l = len + 1;
        const unsigned char be[2] = {static_cast<unsigned char>((l >> 8) & 0xff), static_cast<unsigned char>(l & 0xff)};
        if (x_WriteAll(us, be, 2) != 0) {
            rc = RD_ERR_SENDLEN;
        } else if (len > 0 && x_WriteAll(us, data, len) != 0) {
            rc = RD_ERR_SENDDATA;
        } else {
            rec->status = 200;
            const char res = static_cast<char>(rec->replyClose ? rec->replyClose(fd, rec) : 0);
            (void)x_WriteAll(us, &res, 1);
        }
    }
    close(us);
    return rc;
}
