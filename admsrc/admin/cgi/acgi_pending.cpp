// The pending configuration file: the one writer of configuration
// documents, the lock that keeps two edits from losing one another, and
// the configuration status the banner reports.
#include "admin/cgi/acgi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "memmgr/wxmm.h"
#include "utl/admxml.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
enum : size_t { kPathRoom = 4096 };
enum : mode_t { kConfigFileMode = 0600 };
const char kDeclaration[] = "<?xml version=\"1.0\" encoding='UTF-8'?>\n";
const char kCannotOpen[] = "Cannot open configuration output file";
const char kInvalid[] = "This modification would generate an invalid configuration file, thus it is ignored";

// Writes the declaration line and the document element into the open
// descriptor; 1 when every byte reached the file.
int x_WriteDocument(int fd, VezCtx *doc)
{
    FILE *fp = fdopen(fd, "w");
    if (!fp) {
        close(fd);
        return 0;
    }
    VezNode *root = VezGetDocumentElement(doc);
    int ok = root && fputs(kDeclaration, fp) >= 0 && VezPrintStream(fp, root, 2, 0) > 0;
    if (fflush(fp) != 0 || fsync(fileno(fp)) != 0) ok = 0;
    if (fclose(fp) != 0) ok = 0;
    return ok;
}

// 1 when the written text parses and passes the configuration schema,
// checked with the schema this process keeps loaded.
int x_Validates(const char *path) { return XMLUTL_FileValidatesKept(path); }
}  // namespace

int ACGI_WriteXML2TempFile(VezCtx *doc, const char *target)
{
    // A file of its own for each writer, made with the owner's bits only:
    // no other request can rename a half-written text over the target.
    char tmp[kPathRoom];
    if (snprintf(tmp, sizeof tmp, "%s.tmp.XXXXXX", target) >= static_cast<int>(sizeof tmp)) {
        ACGI_PrintTemplate<"CGA.Error.html">(kCannotOpen);
        return 0;
    }
    const int fd = mkstemp(tmp);
    if (fd < 0) {
        ACGI_PrintTemplate<"CGA.Error.html">(kCannotOpen);
        return 0;
    }
    (void)fchmod(fd, kConfigFileMode);
    if (!x_WriteDocument(fd, doc)) {
        (void)unlink(tmp);
        ACGI_PrintTemplate<"CGA.Error.html">(kCannotOpen);
        return 0;
    }
    if (!x_Validates(tmp)) {
        (void)unlink(tmp);
        ACGI_PrintTemplate<"CGA.Error.html">(kInvalid);
        return 0;
    }
    if (!Platform_MoveFile(tmp, target)) {
        (void)unlink(tmp);
        ACGI_PrintTemplate<"CGA.Error.html">(kCannotOpen);
        return 0;
    }
    return 1;
}

int ACGI_WriteXMLFile(VezCtx *doc) { return ACGI_WriteXML2TempFile(doc, ACGI_GetTmpFileFullPath()); }

int ACGI_LockPendingFile_x(void)
{
    char path[kPathRoom];
    if (snprintf(path, sizeof path, "%s.lock", ACGI_GetTmpFileFullPath()) >= static_cast<int>(sizeof path)) return -1;
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kConfigFileMode);
    if (fd < 0) return -1;
    // The holder is another request's child, which the server ends when
    // it overruns its time: the wait is bounded by that.
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    return fd;
}

void ACGI_UnlockPendingFile_x(int fd)
{
    if (fd < 0) return;
    (void)flock(fd, LOCK_UN);
    close(fd);
}

int ACGI_GetConfigStatus(VezCtx *doc)
{
    if (Platform_IsAFile(ACGI_GetTmpFileFullPath())) return ACGI_ConfigPending;
    // The cache server answers only with the administrator's credentials;
    // a request that brought none into this process cannot ask, and its
    // banner then reports no state rather than an error in place of the
    // Apply and Cancel buttons.
    if (!ACGI_GetAuthorization()) return ACGI_ConfigCacheDown;
    int32_t age = 0;
    uint32_t checksum = 0;
    return ACGI_NeedsRestart(doc, &age, &checksum);
}

}  // namespace marlposta
