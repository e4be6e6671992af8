// The product's header line: checking an existing file, writing the line
// for each file type, dated unique names, renames between the server's
// files, and the per-process failure records.
#include "wxio_int.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "process/wxproc.h"
#include "statistics/wxsm.h"
#include "utl/wxut.h"

namespace {
// The position is the type number: wxioFileTypeName indexes with it, so an entry inserted in the
// middle would rename each type after it.
const char *const kTypeNames[] = {"unknown",  "event log", "access log", "i/o log",   "tracedump",
                                  "tracelog", "cachedump", "generic",    "error log", "Qev debug"};
const char *const kKindNames[] = {"NoFile",   "NoPrivs",  "TooBig",     "HeaderOk",
                                  "HeaderBad", "Truncated", "Overwritten"};

// The header must hold the product name within a first line of at least
// this many bytes.
constexpr size_t kMinHeaderLine = 16;

// Used when no message file is loaded (tools and tests): the same three
// arguments as message 9002.
const char kFallbackHeader[] = "%s file, opened %.*s, build %s";

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The line of the object's type; 0 or 2.
int x_HeaderBody(wxioFile *f, const char *ctimeText, int ctimeLen)
{
    // The header belongs at byte 0. An object with a stream is moved through the stream, so that
    // stdio's own position and buffer agree with the descriptor; a seek interrupted by a signal is
    // tried again.
    if (f->stream) {
        int rc;
        do {
            rc = fseek(f->stream, 0, SEEK_SET);
        } while (rc != 0 && errno == EINTR);
    } else {
        File_Seek(f->fd, 0, SEEK_SET);
    }

    char format[wxioLineSize];
    char text[wxioLineSize];
    // A generic file gets no line, yet it still passes through the flush and size update at the
    // end.
    switch (f->type) {
    case wxioFtGeneric:
        break;
    case wxioFtEventLog: {
        // The event log's own entry of message 9002, written into this
        // object for the length of the one report.
        wxioFile *saved = g_ServerDynamics.pLogFile;
        g_ServerDynamics.pLogFile = f;
        wxlgReport_Inform(9002, wxlgModLoggingCore, wxlgSevNotification, wxioProductName, ctimeLen, ctimeText,
                          wxmnBuildVersion);
        g_ServerDynamics.pLogFile = saved;
        break;
    }
    case wxioFtAccessLog:
    case wxioFtIOLog:
    case wxioFtTraceDump:
    case wxioFtTraceLog:
    case wxioFtCacheDump:
    case wxioFtFailure:
    case wxioFtMonitorDebug: {
        // The text fetched here is still a format: its placeholders for product, time and build
        // are filled in further down. The dump type asks for no newline because the text goes
        // inside a quoted attribute.
        int tlen = wxioHeaderText(text, sizeof text, f->type != wxioFtTraceDump);
        if (f->type == wxioFtAccessLog) {
            // In each of these cases the text is passed as an argument, so its placeholders reach
            // format unexpanded. A '%' added to one of the prefixes would be read as a conversion
            // in the second pass and would have to be doubled twice.
            wxsmSnprintf(format, sizeof format, "#Remark: %s", text);
        } else if (f->type == wxioFtTraceDump) {
            // The element stays open for the dump writer.
            wxsmSnprintf(format, sizeof format, "<TraceDump Header=\"%.*s\"\n", tlen, text);
        } else if (f->type == wxioFtTraceLog) {
            wxdtTimeVal now;
            wxdtGetTimeVal(&now);
            struct tm lt;
            memset(&lt, 0, sizeof lt);
            wxdtCachedSSlocaltime(now.sec, &lt);
            // The prefix adds only digits and punctuation to the format. 9:05:07 and 1234
            // microseconds give "[09:05:07.001234] " before the header text.
            wxsmSnprintf(format, sizeof format, "[%02d:%02d:%02d.%06d] %s", lt.tm_hour, lt.tm_min, lt.tm_sec,
                         static_cast<int>(now.usec), text);
        } else {
            wxsmSnprintf(format, sizeof format, "%s", text);
        }
        char line[wxioLineSize];
        // Second pass: the placeholders that came with the message text are replaced now. The
        // arguments must keep the order and types of message 9002: a string, a length with its
        // string, and a string.
        int n = wxsmSnprintf(line, sizeof line, format, wxioProductName, ctimeLen, ctimeText, wxmnBuildVersion);
        wxioVector v;
        v.entries[0].iov_base = line;
        // A negative result from the formatter becomes an empty write instead of a huge unsigned
        // length.
        v.entries[0].iov_len = static_cast<size_t>(n > 0 ? n : 0);
        v.count = 1;
        if (wxioFileWrite(f, &v) != 0) return 2;
        break;
    }
    default:
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, f->type, wxdgasrtEnd);
        return 2;
    }
    // Flushing comes first so that the size read next includes the header line. The measured size
    // then replaces the counted one, and an error value from the query is stored as 0.
    wxioFileFlush(f);
    int64_t real = wxioFileGetSize(f);
    wxioFileSizeSet(f, real > 0 ? static_cast<uint64_t>(real) : 0);
    return 0;
}
#pragma GCC diagnostic pop

// Copies a view into a NUL-terminated buffer (cut to its size).
void x_Terminated(const wxtx *v, char *buf, size_t size)
{
    // One byte is kept for the terminator: with a 1024-byte buffer, a view of 2000 bytes is cut to
    // 1023.
    size_t n = v->len < size - 1 ? v->len : size - 1;
    memcpy(buf, v->ptr, n);
    buf[n] = '\0';
}
}  // namespace

const char *wxioFileTypeName(uint32_t type)
{
    return type < sizeof kTypeNames / sizeof kTypeNames[0] ? kTypeNames[type] : "unknown";
}

const char *wxioFileKindName(uint32_t kind)
{
    return kind < sizeof kKindNames / sizeof kKindNames[0] ? kKindNames[kind] : "unknown";
}

// Returns the length of the text without its terminator. It is 0 when there is no buffer or
// formatting fails, and in the second case the buffer holds an empty string, so callers can print
// it with "%.*s" either way.
int wxioFileGetCtime(char *buf, uint32_t size)
{
    if (!buf || size == 0) return 0;
    // The statistics clock's thread stores the cached second.
    wxsmRootBlkT *root = wxsmRootBlk_p.load();
    // Another thread stores this field, hence the atomic load; relaxed order is enough because no
    // other data is read on the strength of it. Without a root block, or before a second has been
    // stored, the time is fetched directly.
    const int64_t cached = root ? std::atomic_ref<int64_t>(root->tNow).load(std::memory_order_relaxed) : 0;
    int64_t t = cached > 0 ? cached : wxdtGetTime();
    int n = wxdtFormatTime(t, buf, size - 1);
    if (n <= 0) buf[0] = '\0';
    return n > 0 ? n : 0;
}

// Yields the message with its placeholders still in it, for x_HeaderBody to use as a format.
// Passing size - 1 to the formatter keeps a byte back, so the newline and the terminator still fit
// after a text that fills the rest.
int wxioHeaderText(char *buf, size_t size, int newline)
{
    int n = wxlgLogMsgText(9002, buf, size - 1);
    if (n < 0) {
        // Without a message file there is no catalogue to be inconsistent
        // with; with one, message 9002 must exist.
        if (g_ServerDynamics.msgFileLoaded) wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, n, wxdgasrtEnd);
        // Copied through "%s" so that the placeholders of the fallback survive.
        n = wxsmSnprintf(buf, static_cast<uint32_t>(size - 1), "%s", kFallbackHeader);
    }
    if (n == 0) wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, n, wxdgasrtEnd);
    // The test for zero length comes first, since buf[n - 1] would otherwise lie before the
    // buffer.
    if (newline && (n == 0 || buf[n - 1] != '\n')) {
        buf[n++] = '\n';
        buf[n] = '\0';
    }
    return n;
}

// Classifies a file by its first line alone. An empty file yields an empty line and so counts as
// HeaderBad, as does a line of 15 bytes that contains the product name. The second line is handed
// back on request and is an empty string on every early return.
uint32_t wxioFileHeaderVerify(const char *path, char *secondLine, size_t secondLineSize)
{
    if (secondLine && secondLineSize) secondLine[0] = '\0';
    FILE *fp = fopen(path, "re");
    if (!fp) {
        if (errno == ENOENT) return wxioKindNoFile;
        if (errno == E2BIG || errno == EFBIG) return wxioKindTooBig;
        return wxioKindNoPrivs;
    }
    char line[wxioLineSize];
    if (!fgets(line, sizeof line, fp)) line[0] = '\0';
    if (secondLine && secondLineSize > 1) {
        // fgets takes an int, so the size is capped at wxioLineSize before the cast. A buffer of
        // one byte was passed over above, having room only for the terminator.
        int n = secondLineSize > wxioLineSize ? static_cast<int>(wxioLineSize) : static_cast<int>(secondLineSize);
        if (!fgets(secondLine, n, fp)) secondLine[0] = '\0';
    }
    fclose(fp);
    return strlen(line) >= kMinHeaderLine && strstr(line, wxioProductName) ? wxioKindHeaderOk : wxioKindHeaderBad;
}

// Needs an open object; returns 0 when x_HeaderBody succeeded and 2 otherwise, including after a
// fault.
int wxioFileHeaderWrite(wxioFile *f)
{
    if (!f || !(f->state & wxioStateOpen)) return 2;
    char ctimeText[128];
    int ctimeLen = wxioFileGetCtime(ctimeText, sizeof ctimeText);

    // A fault while the line is built ends the header write, not the
    // process.
    volatile int rc = 2;
    pdehCtx ctx;
    pdehFrame frame;
    ZizInitialize(&ctx, nullptr, nullptr, nullptr);
    pdehpinf(&ctx, &frame);
    // A nonzero value here is the fault path, which leaves x_HeaderBody wherever it was and turns
    // the result into 2.
    if (PDEH_ARM(frame) == 0) rc = x_HeaderBody(f, ctimeText, ctimeLen);
    else rc = 2;
    // Both paths come through here. The frame and the context are locals, so they must be taken
    // down, in reverse order of their setup, before the function returns.
    pdehptrf(&ctx, &frame);
    ZizTerminate(&ctx);
    return rc;
}

// ---------------------------------------------------------------------------
// Unique names

int wxioFileUniqueFileName(const wxtx *name, wxtx *out)
{
    // On entry out->len is the capacity of the buffer, on return the length of the name. The
    // result is 1 for a name that could not be opened, 0 for bad arguments or after 100 names that
    // were all taken.
    if (!name || wxtxIsMissing(name) || !out || wxtxIsMissing(out) || out->len < 2) return 0;
    uint32_t outSize = out->len;

    struct tm when;
    memset(&when, 0, sizeof when);
    wxsmRootBlkT *root = wxsmRootBlk_p.load();
    if (!root || !wxsmTmNowLoad(root, &when)) wxdtGetCachedSSgmtime(wxdtGetTime(), &when);

    // The suffix starts at the first '.', unless a '/' follows it.
    const char *p = name->ptr;
    size_t len = name->len;
    const char *dot = static_cast<const char *>(memchr(p, '.', len));
    size_t baseLen = len, sufLen = 0;
    // "logs/web.txt" splits into "logs/web" and ".txt", and the time goes between them. In
    // "logs.d/web" the dot belongs to a directory, so the whole name is the base and the time goes
    // at the end.
    if (dot && !memchr(dot, '/', len - static_cast<size_t>(dot - p))) {
        baseLen = static_cast<size_t>(dot - p);
        sufLen = len - baseLen;
    }
    // 13 is the dash plus twelve digits: four for the year and two each for month, day, hour and
    // minute. With room for 100 bytes, a base of 95 is cut to 87.
    if (baseLen + 13 > outSize) baseLen = outSize > 13 ? outSize - 13 : 0;

    const char *suffix = p + (len - sufLen);
    // The spare bytes beyond wxioLineSize take the four letters of "file" when a base of full
    // length needs them.
    char base[wxioLineSize + 8];
    if (baseLen > wxioLineSize) baseLen = wxioLineSize;
    memcpy(base, p, baseLen);
    // A base that is empty or ends in '/' has no file name of its own: ".txt" becomes "file" plus
    // time and suffix, "logs/" becomes "logs/file" plus time. The length test must stay first, as
    // it guards both array reads.
    if (baseLen == 0 || isspace(static_cast<unsigned char>(base[0])) || base[baseLen - 1] == '/' ||
        base[baseLen - 1] == '-') {
        memcpy(base + baseLen, "file", 4);
        baseLen += 4;
    }

    for (int tries = 0; tries < 100; ++tries) {
        int n;
        if (sufLen)
            n = wxsmSnprintf(out->ptr, outSize, "%.*s-%04d%02d%02d%02d%02d%.*s", static_cast<int>(baseLen), base,
                             when.tm_year + 1900, when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min,
                             static_cast<int>(sufLen), suffix);
        else
            n = wxsmSnprintf(out->ptr, outSize, "%.*s-%04d%02d%02d%02d%02d", static_cast<int>(baseLen), base,
                             when.tm_year + 1900, when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min);
        out->len = static_cast<uint32_t>(n);
        // An open that succeeds shows that the name is taken, and the minute field is then
        // advanced for the next try. Nothing is created here; that is left to the caller.
        int fd = open(out->ptr, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 1;
        close(fd);
        when.tm_min += 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Renames

int wxioFileRename(const wxtx *from, const wxtx *to)
{
    // The source must carry a valid header and the target must not exist. Returns 0 when the file
    // was moved and 2 otherwise.
    if (wxtxIsMissingOrEmpty(from) || wxtxIsMissingOrEmpty(to)) return 2;
    char src[1024], dst[1024];
    x_Terminated(from, src, sizeof src);
    x_Terminated(to, dst, sizeof dst);

    uint32_t kind = wxioFileHeaderVerify(src, nullptr, 0);
    if (kind == wxioKindNoFile) {
        wxlgReport_Inform(12822, wxlgModIo, wxlgSevWarning, src, dst, "fromfile: no such file");
        return 2;
    }
    if (kind != wxioKindHeaderOk) {
        wxlgReport_Inform(12822, wxlgModIo, wxlgSevWarning, src, dst, "fromfile: no privilege");
        wxioFileLogFailure(src, wxioFtUnknown, "Rename", kind);
        return 2;
    }
    uint32_t target = wxioFileHeaderVerify(dst, nullptr, 0);
    // A target that exists is refused whatever its header says, so only NoFile lets the move go
    // on.
    if (target != wxioKindNoFile) {
        wxlgReport_Inform(12822, wxlgModIo, wxlgSevWarning, src, dst, "tofile: verify failed");
        wxioFileLogFailure(dst, wxioFtUnknown, "Rename", target);
        return 2;
    }
    // Nonzero means success here, the reverse of the 0 and 2 used by the functions around it.
    if (Platform_MoveFile(src, dst)) return 0;
    wxlgReport_Inform(12822, wxlgModIo, wxlgSevWarning, src, dst, "movefile failed");
    wxioFileLogFailure(src, wxioFtUnknown, "Rename", wxioKindNoFile);
    wxioFileLogFailure(dst, wxioFtUnknown, "Rename", wxioKindNoFile);
    return 2;
}

// ---------------------------------------------------------------------------
// Failure records

void wxioFileLogFailure(const char *name, uint32_t type, const char *operation, uint32_t kind)
{
    // Failures of the record file itself, which is opened below with this type, are dropped;
    // otherwise recording a failure could call itself again.
    if (type == wxioFtFailure || !name || !*name) return;
    const char *dir = Env_GetQuenvarLogsDir();
    if (!dir || !*dir) return;
    char path[wxioLineSize];
    // The process id in the name gives each running process its own file, and append mode keeps
    // its earlier records.
    int plen = wxsmSnprintf(path, sizeof path, "%s/mq_error_%ld.log", dir, static_cast<long>(getpid()));
    wxtx p = {static_cast<uint32_t>(plen), path};
    wxioFile *rec = nullptr;
    // Recording is best effort: if the file cannot be opened the record is lost, and the caller is
    // not told.
    if (wxioFileOpen(&p, wxioFtFailure, wxioOpenAppend, nullptr, nullptr, &rec) != 0) return;

    char ctimeText[128];
    int ctimeLen = wxioFileGetCtime(ctimeText, sizeof ctimeText);
    char line[2048];
    int n = wxsmSnprintf(line, sizeof line, "[%.*s] [%s] [%s] [%s] [%.*s]\n", ctimeLen, ctimeText,
                         wxioFileTypeName(type), operation ? operation : "", wxioFileKindName(kind),
                         static_cast<int>(strlen(name)), name);
    if (n > 0 && line[n - 1] != '\n') line[n - 1] = '\n';   // a record is one whole line
    wxioVector v;
    v.entries[0].iov_base = line;
    v.entries[0].iov_len = static_cast<size_t>(n > 0 ? n : 0);
    v.count = 1;
    wxioFileWrite(rec, &v);
    wxioFileClose(rec, 0, nullptr, nullptr);
}
