// Small operating-system services of the administration server's file
// screens and scripting-home search: a user's home directory, directory
// creation and a file's age.  The directory scan is the runtime library's
// (Platform_DirScan in utl/wxut.h), the same for both servers.
#ifndef ADMPLAT_H
#define ADMPLAT_H

#include <cstdint>

namespace marlposta {

// Result codes of the directory operations.
enum : int { DirOK = 0, DirEnd = -2, DirNoStatus = -3, DirNotFound = -6 };

// The home directory of a user (its password entry) into buf of size
// bytes: 0, or DirNotFound when the user is unknown or the path does not
// fit.
int Dir_GetUserDir(const char *user, char *buf, int32_t size);
// Makes a directory with mode 0775: 1, or 0.
int Platform_CreateDir(const char *path);
// Seconds from the file's modification time to now, -1 when its status
// cannot be read.
int64_t Platform_GetTimeSinceLastModified(const char *path);

}  // namespace marlposta

#endif
