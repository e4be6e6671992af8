// The document tree's helpers shared by its look-up, its data cache,
// drafting and listings.  The tree lock's state is stated with each.
#ifndef ADM_SCAN_INT_H
#define ADM_SCAN_INT_H

#include <cstdint>

#include "http/content/scan.h"

namespace marlposta {

// rwlFileDirScan: shared, released, and raised or lowered by giving up one
// hold and taking the other (callers look again afterwards).
void x_Shared(void);
void x_Unlock(void);
void x_Upgrade(void);
void x_Downgrade(void);

const char *x_Name(uint32_t offset);
uint32_t    x_PrefixLength(const char *name);
int32_t     x_FindChild(uint32_t dir, const char *name);
uint32_t    x_FindInChain(uint32_t first, const char *name);
// Whether a decoded component can name a document: not empty, ".", "..",
// nor holding "/", "\", NUL or control characters, at most 256 bytes.
int         x_SafeName(const char *name, uint32_t length);
// Whether a path leads, after every link, under the root mapping.
int         x_InsideRoot(const char *path);
const char *x_RootRealPath(void);
// A directory's file-system path (ending in "/"), and with a name after
// it: the length, or -1 when it does not fit.
int32_t     x_DirPath(uint32_t dir, char *buf, uint32_t size);
int32_t     x_JoinPath(uint32_t dir, const char *name, char *buf, uint32_t size);
// Enters a file found on disk under the decoded name (held shared on
// entry and return): its slot, or 0 when there is none to enter.
uint32_t    x_EnterFileOnDemand(uint32_t dir, const char *name);
// The data cache (mFileCache held for x_Uncache; the tree lock held
// exclusively for x_FreeFile).
void        x_Uncache(FileScan *file);
void        x_DropData(FileScan *file);
void        x_FreeFile(FileScan *file);

}  // namespace marlposta

#endif
