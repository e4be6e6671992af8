// Headless Chromium for the page tests: the system's browser and the
// folder its screenshots are kept in.
#ifndef MARLPOST_TEST_BROWSER_H
#define MARLPOST_TEST_BROWSER_H

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The browser's path (Debian's chromium), or "" when none is installed.
inline std::string ChromiumPath()
{
    for (const char *p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

// The test's output folder, or the named folder beside the build tree.
inline std::string ShotDir(const char *folder)
{
    const char *out = getenv("TEST_OUTPUT_DIR");
    std::string dir = out && *out ? out : std::string(MARLPOST_BIN_DIR) + "/../../../" + folder;
    mkdir(dir.c_str(), 0755);
    return dir;
}

#endif
