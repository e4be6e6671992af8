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

// The first room for the text: pages of it that the text does not reach
// are never touched, so a room larger than most configurations costs
// nothing; a text that outgrows it is printed again into a larger one.
enum : size_t { kTextFirstRoom = size_t{1} << 22, kTextMaxRoom = size_t{1} << 30 };

// The declaration line and the document element as one text in memory
// (freed with wxmmFreeF); null when the document has no element or a node
// of it cannot be written.
char *x_PrintDocument(VezCtx *doc, size_t *length)
{
    VezNode *root = VezGetDocumentElement(doc);
    if (!root) return nullptr;
    const size_t head = sizeof kDeclaration - 1;
    for (size_t room = kTextFirstRoom; room <= kTextMaxRoom; room *= 4) {
        char *text = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(room), nullptr, WXMM_COMMENT));
        memcpy(text, kDeclaration, head);
        VezPrintState st;
        memset(&st, 0, sizeof st);
        // The printer ends its text with two zero bytes after the room.
        st.cursor = reinterpret_cast<uint8_t *>(text + head);
        st.space = room - head - 2;
        const uint64_t n = VezPrintEnc(&st, root, 2, 0, nullptr, nullptr, 0);
        if (!st.overflow && !st.err && n > 0) {
            *length = head + static_cast<size_t>(n);
            return text;
        }
        wxmmFreeF(text, WXMM_COMMENT);
        if (!st.overflow) return nullptr;
    }
    return nullptr;
}

// Writes the text into the open descriptor and closes it; 1 when every
// byte reached the disk.
int x_WriteText(int fd, const char *text, size_t length)
{
    int ok = 1;
    for (size_t done = 0; ok && done < length;) {
        const ssize_t n = write(fd, text + done, length - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else ok = 0;
    }
    if (ok && fsync(fd) != 0) ok = 0;
    if (close(fd) != 0) ok = 0;
    return ok;
}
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
    size_t length = 0;
    char *text = x_PrintDocument(doc, &length);
    if (!text) {
        close(fd);
        (void)unlink(tmp);
        ACGI_PrintTemplate<"CGA.Error.html">(kCannotOpen);
        return 0;
    }
    if (!x_WriteText(fd, text, length)) {
        wxmmFreeF(text, WXMM_COMMENT);
        (void)unlink(tmp);
        ACGI_PrintTemplate<"CGA.Error.html">(kCannotOpen);
        return 0;
    }
    // What the check reads is the text the file now holds byte for byte:
    // every byte of it was written and synced above.
    const int valid = XMLUTL_TextValidatesKept(text, length, tmp);
    wxmmFreeF(text, WXMM_COMMENT);
    if (!valid) {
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
