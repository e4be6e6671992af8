// The installation home of the toolkit's command-line tools: the tools
// live in <home>/marlpost/bin and read the toolkit's messages from
// <home>/vek/mesg, so a tool run from a build (or an installed home)
// finds its messages without TAVRIN_HOME.  A TAVRIN_HOME or TAV_XML_MESG
// the caller set is kept as it is.
#ifndef VEK_TOOLS_VEKTOOL_HOME_H
#define VEK_TOOLS_VEKTOOL_HOME_H

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

inline void vektoolHomeBesideProgram(void)
{
    if (getenv("TAVRIN_HOME") || getenv("TAV_XML_MESG")) return;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    exe[n] = '\0';
    // The program's name, then bin, then marlpost.
    for (int up = 0; up < 3; ++up) {
        char *slash = strrchr(exe, '/');
        if (!slash) return;
        *slash = '\0';
    }
    if (!exe[0]) return;
    setenv("TAVRIN_HOME", exe, 1);
}

#endif
