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
enum : uint32_t { kCommentNode = 8, kPINode = 7 };
enum : mode_t { kConfigFileMode = 0600 };
const char kDeclaration[] = "<?xml version=\"1.0\" encoding='UTF-8'?>\n";
const char kCannotOpen[] = "Cannot open configuration output file";
const char kInvalid[] = "This modification would generate an invalid configuration file, thus it is ignored";

// 1 when every byte went into the descriptor.
int x_WriteAll(int fd, const void *bytes, size_t length)
{
    const char *p = static_cast<const char *>(bytes);
    for (size_t done = 0; done < length;) {
        const ssize_t n = write(fd, p + done, length - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else return 0;
    }
    return 1;
}

// The printer's output stream into the pending file: the printer gathers
// the text into large pieces, each handed to one write.
struct x_FileOut {
    VezOutStream rec;
    int          fd;
};

int x_FileOutWrite(VezOutStream *stream, size_t count, const void *bytes, size_t *written, int)
{
    const auto *out = static_cast<const x_FileOut *>(stream->data);
    if (!x_WriteAll(out->fd, bytes, count)) return 1;
    *written = count;
    return 0;
}

// Writes the declaration line and the document element into the open
// descriptor; 1 when every byte went into it.  The text goes from the
// printer to the file piece by piece: the file is read back for the check
// through the parser's own buffers, so no copy of the whole text is ever
// held in this process's memory.  The disk is asked to start taking the
// text at once, so that it does so while the text is checked, and the
// sync before the rename mostly finds it there.
// The comments and processing instructions before and after the document
// element go out with it, in their places, and of the attributes only
// those the file had or a screen set: the schema's defaults, filled in for
// the screens to read, stay implicit.
int x_WriteDocument(int fd, VezCtx *doc)
{
    VezNode *root = VezGetDocumentElement(doc);
    x_FileOut out = {{nullptr, &x_FileOutWrite}, fd};
    out.rec.data = &out;
    int ok = root && x_WriteAll(fd, kDeclaration, sizeof kDeclaration - 1);
    for (VezNode *n = ok ? VezGetFirstChild(VezGetDocument(doc)) : nullptr; n && ok; n = VezGetNextSibling(n)) {
        const uint32_t kind = VezGetNodeType(n);
        if (n != root && kind != kCommentNode && kind != kPINode) continue;
        ok = VezPrintUserStream(&out.rec, n, 2, 0, nullptr, nullptr, VEZ_PRINT_SPECIFIED) > 0;
    }
#if defined(__linux__)
    if (ok) (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return ok;
}

// Syncs and closes the written file; 1 when every byte reached the disk.
int x_SyncClose(int fd)
{
    int ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = 0;
    return ok;
}

// 1 when the written text parses and passes the configuration schema,
// checked with the schema this process keeps loaded.
int x_Validates(const char *path, XMLUTL_InvalidT *why) { return XMLUTL_FileValidatesKeptWhy(path, why); }

// The schema's messages about a value that breaks a rule of its type.
enum : uint32_t {
    kOutOfRange = 210, kFractionDigits = 211, kTotalDigits = 215, kLength = 220, kMinLength = 221, kMaxLength = 222,
    kNotEnumerated = 290, kBelowMinimum = 291, kAboveMaximum = 292, kNoPatternMatch = 333
};

// What the screen says of an edit the schema refused: the setting whose
// value broke a rule and the rule's bound, when the schema told them;
// else the general refusal.  The value itself is never repeated (it may
// be a secret, or very long).
void x_RefusalText(const XMLUTL_InvalidT *why, char *out, size_t size)
{
    char field[160];
    if (why->attribute[0] && why->element[0])
        snprintf(field, sizeof field, "the setting %s of %s", why->attribute, why->element);
    else if (why->element[0])
        snprintf(field, sizeof field, "the setting %s", why->element);
    else
        field[0] = 0;
    const char *limit = why->limit[0] ? encodeString(why->limit) : "";
    const char *chars = strcmp(limit, "1") == 0 ? "character" : "characters";
    int n = -1;
    if (field[0]) {
        switch (why->number) {
        case kLength:
            if (*limit) n = snprintf(out, size, "The value of %s must be exactly %s %s long", field, limit, chars);
            break;
        case kMinLength:
            if (*limit) n = snprintf(out, size, "The value of %s must be at least %s %s long", field, limit, chars);
            break;
        case kMaxLength:
            if (*limit)
                n = snprintf(out, size, "The value of %s is longer than the %s %s the configuration allows", field,
                             limit, chars);
            break;
        case kOutOfRange:
            if (*limit) n = snprintf(out, size, "The value of %s is out of the range of the type %s", field, limit);
            break;
        case kTotalDigits:
            if (*limit) n = snprintf(out, size, "The value of %s has more than %s digits", field, limit);
            break;
        case kFractionDigits:
            if (*limit)
                n = snprintf(out, size, "The value of %s has more than %s digits after the decimal point", field, limit);
            break;
        case kBelowMinimum:
            if (*limit)
                n = snprintf(out, size, "The value of %s must be %s %s", field,
                             why->limitExclusive ? "greater than" : "at least", limit);
            break;
        case kAboveMaximum:
            if (*limit)
                n = snprintf(out, size, "The value of %s must be %s %s", field,
                             why->limitExclusive ? "less than" : "at most", limit);
            break;
        case kNotEnumerated:
            n = snprintf(out, size, "The value of %s is not one of the values the configuration allows", field);
            break;
        case kNoPatternMatch:
            if (*limit)
                n = snprintf(out, size, "The value of %s does not match the pattern %s that the configuration requires",
                             field, limit);
            else
                n = snprintf(out, size, "The value of %s does not have the form the configuration requires", field);
            break;
        default:
            break;
        }
    }
    if (n < 0 || static_cast<size_t>(n) >= size) {
        snprintf(out, size, "%s", kInvalid);
        return;
    }
    snprintf(out + n, size - static_cast<size_t>(n), "; nothing was changed.");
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
    if (!x_WriteDocument(fd, doc)) {
        (void)close(fd);
        (void)unlink(tmp);
        ACGI_PrintTemplate<"CGA.Error.html">(kCannotOpen);
        return 0;
    }
    XMLUTL_InvalidT why;
    if (!x_Validates(tmp, &why)) {
        (void)close(fd);
        (void)unlink(tmp);
        char message[512];
        x_RefusalText(&why, message, sizeof message);
        ACGI_PrintTemplate<"CGA.Error.html">(message);
        return 0;
    }
    // Only a text whose every byte is on the disk replaces the target.
    if (!x_SyncClose(fd)) {
        (void)unlink(tmp);
        ACGI_PrintTemplate<"CGA.Error.html">(kCannotOpen);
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
