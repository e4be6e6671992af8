// The control utility's readers of the files it is given: the pid-file
// path of each pid key in a configuration text, and the first number of a
// pid file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "wxctl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    static char out[wxctl::WXCTL_PATH_MAX + 1];
    for (const char *key : {"SERVERPID", "WATCHDOGPID", "ADMINSERVERPID"}) {
        const int rc = wxctl::wxctlTweakPidPath(text.c_str(), key, out, sizeof out);
        if (rc == 1 && (strlen(out) == 0 || strlen(out) > wxctl::WXCTL_PATH_MAX)) __builtin_trap();
    }
    if (wxctl::wxctlFirstNumber(text.data(), text.size()) < 0) __builtin_trap();
    return 0;
}
