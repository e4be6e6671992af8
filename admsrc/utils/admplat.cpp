// Operating-system services of the administration interface.
#include "utils/admplat.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marlposta {

int Dir_GetUserDir(const char *user, char *buf, int32_t size)
{
    if (!user || !buf || size <= 0) return DirNotFound;
    buf[0] = '\0';
    struct passwd pw, *res = nullptr;
    char room[16384];
    int rc;
    do {
        rc = getpwnam_r(user, &pw, room, sizeof room, &res);
    } while (rc == EINTR);
    // An unknown user gives rc 0 with a null res, so both are tested; buf then still holds the
    // empty string set above.
    if (rc != 0 || !res || !res->pw_dir) return DirNotFound;
    const size_t n = strlen(res->pw_dir);
    // n leaves out the NUL, so a 10-character path needs a size of 11; a longer path is refused,
    // not cut.
    if (n >= static_cast<size_t>(size)) return DirNotFound;
    memcpy(buf, res->pw_dir, n + 1);
    return DirOK;
}

// An existing directory gives 0 too, and the process umask may clear bits of 0775.
int Platform_CreateDir(const char *path) { return path && mkdir(path, 0775) == 0 ? 1 : 0; }

int64_t Platform_GetTimeSinceLastModified(const char *path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0) return -1;
    return static_cast<int64_t>(time(nullptr)) - static_cast<int64_t>(st.st_mtime);
}

}  // namespace marlposta
