// A daemon's detachment from the terminal it was started from.
#include "wxproc.h"

#include <fcntl.h>
#include <unistd.h>

int wxprocDetach(void)
{
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) {
        if (in > 2) close(in);
        if (out > 2) close(out);
        return 0;
    }
    // A descriptor the open got as 0 or 1 (the start found it closed) is
    // now the standard one itself: it stays.
    if (in > 2) close(in);
    if (out > 2) close(out);
    return setsid() < 0 ? 0 : 1;
}

int wxprocReleaseStandardError(void)
{
    int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (err < 0) return 0;
    const int ok = dup2(err, 2) >= 0;
    if (err > 2) close(err);
    return ok ? 1 : 0;
}
