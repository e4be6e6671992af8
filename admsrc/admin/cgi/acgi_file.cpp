// The remote file service for management programs: reading, writing,
// deleting and dating files and listing and creating directories inside
// the server's configuration, log and wallet directories.  Every reply is
// one line of plain text beginning "Success: " or "Error: ".  It changes
// data only: configuration files, logs and wallets, never what the
// servers run or load, so that the administrator's password (or a
// peer's) does not become the servers' own account.
#include "admin/cgi/acgi.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/admcfg.h"
#include "memmgr/wxmm.h"
#include "quesk/quesk.h"
#include "string/wxstr.h"
#include "utl/wxut.h"
#include "vek.h"
#include "wendu/wendu.h"

namespace marlposta {

namespace {
enum : size_t { kChunk = 4095, kChunkBuffer = 4096, kEncodedChunk = (kChunk / 3) * 4 + 1 };
enum : uint32_t { kDirConfig = 0, kDirLogs = 1, kDirWallets = 3 };
enum : mode_t { kFileMode = 0600, kDirMode = 0775, kExecBits = S_IXUSR | S_IXGRP | S_IXOTH | S_ISUID | S_ISGID };
// A file up to this size is read whole by the toolkit's parsers before
// it is handed out; a larger one is looked at by its PEM markers only,
// and from a wallet not handed out at all.
enum : size_t { kWholeMost = size_t{1} << 20 };
const char kKeyRefused[] = "Error: the file holds a private key and is not handed out";
const char kWalletRefused[] = "Error: only certificates are handed out from a wallet";

// The request's path, grown as needed and reused; released by the
// handler that formed it.
ACGI_SB x_PathBuffer = {nullptr, 0, 0};

void x_ReleasePath(void) { ACGI_SBFree(&x_PathBuffer); }

void x_Reply(const char *text)
{
    ACGI_PrintTemplate<"CGA.Blank.html">(text);
    ACGI_ResponseKind = ACGI_ResponseText;
}

const char *x_Base(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// A wallet's key store, by the names the wallet's files carry.
int x_IsWalletFile(const char *path)
{
    const char *base = x_Base(path);
    return strstr(base, "cwallet") || strstr(base, "ewallet");
}

// Files that hold a private key by their names: a wallet's key stores
// and key files.  Their content is looked at as well (x_Scan).
int x_NamedAsKey(const char *path)
{
    static const char *const kKeyEndings[] = {".key", ".p12", ".pfx"};
    const char *base = x_Base(path);
    if (x_IsWalletFile(path)) return 1;
    const size_t n = strlen(base);
    for (const char *e : kKeyEndings)
        if (n >= strlen(e) && strcmp(base + n - strlen(e), e) == 0) return 1;
    return 0;
}

// What a file's bytes are, gathered chunk by chunk as the file is read:
// the PEM blocks it holds by kind, the shape of a DER key, and the whole
// file for the toolkit's parsers when it is small enough.
struct x_Scan {
    uint32_t keys;          // PEM blocks of any private key
    uint32_t certificates;  // PEM certificate blocks
    uint32_t others;        // PEM blocks of any other kind
    int      derKey;        // DER that begins as a private key or a PKCS#12 file
    uint64_t seen;          // bytes looked at so far
    // The end of the bytes looked at, kept for a marker that began there.
    uint8_t  tail[96];
    size_t   tailLen;
    uint8_t *whole;         // room bytes for the file, or null
    size_t   room;
    int      cut;           // the file outgrew the room
};

// "-----BEGIN ", a label of printable characters, "-----".
enum : size_t { kBeginLen = 11, kLabelMost = 64 };

void x_ScanLabel(x_Scan *s, const char *label, size_t n)
{
    char text[kLabelMost + 1];
    memcpy(text, label, n);
    text[n] = '\0';
    if (strstr(text, "PRIVATE KEY")) ++s->keys;
    else if (strcmp(text, "CERTIFICATE") == 0 || strcmp(text, "TRUSTED CERTIFICATE") == 0) ++s->certificates;
    else ++s->others;
}

// The PEM markers that end in [from, end) of the bytes; those wholly
// before from were counted with the bytes before.
void x_ScanMarkers(x_Scan *s, const uint8_t *bytes, size_t end, size_t from)
{
    static const char kBegin[] = "-----BEGIN ";
    for (size_t i = 0; i + kBeginLen <= end; ++i) {
        if (bytes[i] != '-' || memcmp(bytes + i, kBegin, kBeginLen) != 0) continue;
        const size_t label = i + kBeginLen;
        size_t j = label;
        while (j < end && j - label < kLabelMost && bytes[j] >= 0x20 && bytes[j] < 0x7f && bytes[j] != '-') ++j;
        if (j + 5 > end || j == label || memcmp(bytes + j, "-----", 5) != 0) continue;
        if (j + 5 > from) x_ScanLabel(s, reinterpret_cast<const char *>(bytes + label), j - label);
    }
}

// The first bytes of a DER file: SEQUENCE, then INTEGER 0, 1 or 3 (the
// version of a PKCS#8, RSA, DSA or EC private key, or of a PKCS#12
// file).  A refusal only: what is a certificate only the parser says.
void x_ScanDer(x_Scan *s, const uint8_t *b, size_t n)
{
    if (n < 2 || b[0] != 0x30) return;
    size_t at = 2;
    if (b[1] & 0x80) {
        const size_t k = b[1] & 0x7f;
        if (k == 0 || k > 4) return;
        at += k;
    }
    if (at + 3 <= n && b[at] == 0x02 && b[at + 1] == 0x01 && (b[at + 2] == 0 || b[at + 2] == 1 || b[at + 2] == 3))
        s->derKey = 1;
}

void x_ScanChunk(x_Scan *s, const uint8_t *chunk, size_t n)
{
    if (s->seen == 0) x_ScanDer(s, chunk, n);
    // The kept end and the chunk side by side, so that a marker across
    // the two is whole.
    uint8_t joined[sizeof s->tail + kChunk];
    memcpy(joined, s->tail, s->tailLen);
    memcpy(joined + s->tailLen, chunk, n);
    const size_t total = s->tailLen + n;
    x_ScanMarkers(s, joined, total, s->tailLen);
    s->tailLen = total < sizeof s->tail ? total : sizeof s->tail;
    memcpy(s->tail, joined + total - s->tailLen, s->tailLen);
    if (s->whole && s->seen + n <= s->room) memcpy(s->whole + s->seen, chunk, n);
    else s->cut = 1;
    s->seen += n;
}

// Room for the whole file of that size, when it is small enough.
void x_ScanRoom(x_Scan *s, int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > kWholeMost) return;
    s->room = static_cast<size_t>(st.st_size);
    s->whole = static_cast<uint8_t *>(wxmmMallocF(pDefaultCtx_wxmmg, s->room, nullptr, WXMM_COMMENT));
}

void x_ScanFree(x_Scan *s)
{
    if (s->whole) wxmmFreeF(s->whole, WXMM_COMMENT);
    s->whole = nullptr;
}

// What the toolkit's parsers make of the whole file: unknown (other)
// when it was too large to be read whole.
uint32_t x_ContentKind(const x_Scan *s)
{
    if (!s->whole || s->cut || s->seen == 0) return QK_CONTENT_OTHER;
    return qktContentKind(s->whole, static_cast<size_t>(s->seen));
}

int x_HoldsKey(const x_Scan *s, uint32_t kind) { return s->keys > 0 || s->derKey || kind == QK_CONTENT_KEY; }
// Certificates alone, as the parser reads them, and no PEM marker of
// anything else.
int x_IsCertificate(const x_Scan *s, uint32_t kind)
{
    return !x_HoldsKey(s, kind) && kind == QK_CONTENT_CERTS && !s->others;
}

// The file a path names once links, "." pieces and doubled separators are
// resolved: the target itself when it exists, else its resolved folder
// and its name (a link to a file not there yet resolves to that file).
// 0 when even the folder does not resolve.
int x_Resolve(const char *path, char *out)
{
    enum : int { kLinksMost = 8 };
    char at[PATH_MAX];
    if (snprintf(at, sizeof at, "%s", path) >= static_cast<int>(sizeof at)) return 0;
    for (int links = 0;; ++links) {
        if (realpath(at, out)) return 1;
        struct stat st;
        if (links < kLinksMost && lstat(at, &st) == 0 && S_ISLNK(st.st_mode)) {
            char to[PATH_MAX];
            const ssize_t n = readlink(at, to, sizeof to - 1);
            if (n <= 0) return 0;
            to[n] = '\0';
            if (to[0] == '/') {
                memcpy(at, to, static_cast<size_t>(n) + 1);
            } else {
                char *slash = strrchr(at, '/');
                const size_t keep = slash ? static_cast<size_t>(slash - at) + 1 : 0;
                if (keep + static_cast<size_t>(n) >= sizeof at) return 0;
                memcpy(at + keep, to, static_cast<size_t>(n) + 1);
            }
            continue;
        }
        break;
    }
    const char *slash = strrchr(at, '/');
    if (!slash) return 0;
    char dir[PATH_MAX];
    const size_t n = static_cast<size_t>(slash - at);
    memcpy(dir, at, n);
    dir[n] = '\0';
    char real[PATH_MAX];
    if (!realpath(n ? dir : "/", real)) return 0;
    return snprintf(out, PATH_MAX, "%s/%s", strcmp(real, "/") == 0 ? "" : real, slash + 1) < PATH_MAX;
}

// The path with every link resolved, or "" when it does not resolve.
void x_RealPath(const char *path, char *out)
{
    out[0] = '\0';
    if (!path || !*path || !x_Resolve(path, out)) out[0] = '\0';
}

// A directory as it resolves, or "" when it does not.
void x_RealDir(const char *dir, char *out)
{
    out[0] = '\0';
    if (!dir || !*dir) return;
    if (strncmp(dir, "file:", 5) == 0) dir += 5;
    char tmp[PATH_MAX];
    if (dir[0] != '/') {
        // A wallet named relative to the configuration directory.
        const char *cfg = Env_GetMarlpostSubDir(kDirConfig);
        if (!cfg || snprintf(tmp, sizeof tmp, "%s/%s", cfg, dir) >= static_cast<int>(sizeof tmp)) return;
        dir = tmp;
    }
    x_RealPath(dir, out);
}

// 1 when the resolved path lies in the resolved directory.
int x_Under(const char *path, const char *dir)
{
    const size_t n = strlen(dir);
    return n && strncmp(path, dir, n) == 0 && (path[n] == '/' || dir[n - 1] == '/');
}

// 1 when the opened file lies in a wallet folder: the wallets directory,
// the default wallet location, or a wallet the configuration names.
int x_InWallet(VezCtx *doc, const char *real)
{
    char dir[PATH_MAX];
    x_RealDir(Env_GetMarlpostSubDir(kDirWallets), dir);
    if (x_Under(real, dir)) return 1;
    x_RealDir(GetDefaultWalletLocation(), dir);
    if (x_Under(real, dir)) return 1;
    if (!doc) return 0;
    for (const char *tag : {"WALLET", "OSWALLET"}) {
        VezList *list = nullptr;
        const uint32_t n = ACGI_GetList(doc, nullptr, tag, &list);
        for (uint32_t i = 0; i < n; ++i) {
            const char *text = nullptr;
            if (!GetWalletLocation_x(VezGetChildNode(list, i), &text) || !text) continue;
            x_RealDir(text, dir);
            if (x_Under(real, dir)) return 1;
        }
    }
    return 0;
}

// The administration server's own settings and the analysis run's
// settings name programs that are run: no remote request writes or
// deletes them, by whatever name, link or folder the path reaches them.
// The target is the file as resolved through the folder's descriptor,
// whose name in that folder is base.
int x_IsGuardedSetting(const char *target, int dirFd, const char *base)
{
    // The audit service's own configuration, where the service reads it,
    // says where the security records go.
    char audit[PATH_MAX];
    if (!wdauConfigFile(audit, sizeof audit)) audit[0] = '\0';
    const char *guarded[] = {ACGI_GetInternalXMLFullPath(), ACGI_GetAuditXMLFullPath(),
                             g_ServPrefs.internalConfigPath, audit};
    struct stat tst;
    const int exists = fstatat(dirFd, base, &tst, 0) == 0;
    base = x_Base(target);
    for (const char *g : guarded) {
        if (!g || !*g) continue;
        char file[PATH_MAX];
        if (!x_Resolve(g, file)) continue;
        // The same folder and a name that begins with the setting's (its
        // backups and copies beside it are read back as the setting).
        const char *gbase = x_Base(file);
        const size_t folder = static_cast<size_t>(gbase - file);
        if (static_cast<size_t>(base - target) == folder && strncmp(target, file, folder) == 0 &&
            strncmp(base, gbase, strlen(gbase)) == 0)
            return 1;
        // Another name of the same file.
        struct stat gst;
        if (exists && stat(file, &gst) == 0 && gst.st_dev == tst.st_dev && gst.st_ino == tst.st_ino) return 1;
    }
    return 0;
}

// 1 when a component of the name is "..".
int x_Climbs(const char *name)
{
    for (const char *p = name; *p;) {
        const size_t n = strcspn(p, "/");
        if (n == 2 && p[0] == '.' && p[1] == '.') return 1;
        p += n;
        if (*p == '/') ++p;
    }
    return 0;
}

// A message of the form with the path, appended.
void x_Append(ACGI_SB *sb, const char *format, const char *path)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    ACGI_SBAppendFormatString(sb, format, path);
#pragma GCC diagnostic pop
}

// Replies with the message formatted with the path.
void x_ReplyWith(const char *format, const char *path)
{
    ACGI_SB m;
    ACGI_SBInit(&m);
    x_Append(&m, format, path);
    x_Reply(m.data);
    ACGI_SBFree(&m);
}
}  // namespace

const char *GetFileFullPath_x(ACGI_NVPair *pairs, int count, ACGI_SB *message)
{
    const char *name = ACGI_GetParamValue("NAME", pairs, count);
    if (!name) {
        ACGI_SBAppendString(message, "Error: no NAME specified for file/directory");
        return nullptr;
    }
    if (name[0] == '/' || x_Climbs(name)) {
        ACGI_SBAppendString(message, "Error: the NAME must name something inside the directory");
        return nullptr;
    }
    const char *type = ACGI_GetParamValue("TYPE", pairs, count);
    uint32_t kind = kDirConfig;
    if (type && strcmp(type, "wallet") == 0) kind = kDirWallets;
    else if (type && strcmp(type, "log") == 0) kind = kDirLogs;
    const char *dir = Env_GetMarlpostSubDir(kind);
    if (!dir) {
        ACGI_SBAppendString(message, "Error: unable to allocate a buffer to get the file/directory path.");
        return nullptr;
    }
    if (!x_PathBuffer.data) ACGI_SBInit(&x_PathBuffer);
    ACGI_SBResetString(&x_PathBuffer);
    ACGI_SBAppendFormatString(&x_PathBuffer, "%s%s%s", dir, "/", name);
    return x_PathBuffer.data;
}

namespace {
// Opens a regular file for reading without waiting on whatever else the
// name may be (a pipe, a device): -1 with the error text appended.
int x_OpenRegular(const char *path, ACGI_SB *out)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    if (fd >= 0) close(fd);
    x_Append(out, "Error: unable to open %s for reading.", path);
    return -1;
}

// Reads the open file into the buffer, as text or Base64, and closes it;
// scan, when given, sees every byte.  0 with the error text instead.
int x_ReadInto(int fd, const char *path, ACGI_SB *out, int binary, x_Scan *scan)
{
    char *chunk = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, kChunkBuffer, nullptr, WXMM_COMMENT));
    char *encoded = binary ? static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, kEncodedChunk + 4, nullptr, WXMM_COMMENT))
                           : nullptr;
    const int32_t start = out->length;
    uint64_t total = 0;
    int failed = 0;
    for (;;) {
        // Whole chunks of 4095 bytes, a multiple of three, so that the
        // encodings of the chunks join into the encoding of the file.
        size_t have = 0;
        while (have < kChunk) {
            const ssize_t n = read(fd, chunk + have, kChunk - have);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = 1;
            if (n <= 0) break;
            have += static_cast<size_t>(n);
        }
        if (have == 0) break;
        total += have;
        if (scan) x_ScanChunk(scan, reinterpret_cast<const uint8_t *>(chunk), have);
        chunk[have] = '\0';
        if (binary) {
            wxtx in = {static_cast<uint32_t>(have), chunk};
            if (!Util_EncodeBase64Wxtx(encoded, &in, kEncodedChunk + 4)) {
                failed = 1;
                break;
            }
            ACGI_SBAppendString(out, encoded);
        } else {
            ACGI_SBAppendString(out, chunk);
        }
        if (have < kChunk || failed) break;
    }
    close(fd);
    wxmmFreeF(chunk, WXMM_COMMENT);
    if (encoded) wxmmFreeF(encoded, WXMM_COMMENT);
    if (total == 0 || failed) {
        ACGI_SBResetStringLen(out, start);
        x_Append(out, "Error reading from %s.", path);
        return 0;
    }
    return 1;
}

// The path of the file the descriptor opened, every link resolved.
int x_OpenedPath(int fd, const char *path, char *out)
{
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(proc, out, PATH_MAX - 1);
    if (n > 0 && out[0] == '/') {
        out[n] = '\0';
        return 1;
    }
    return x_Resolve(path, out);
}

// 1 when the resolved folder is the resolved directory or lies below it.
int x_AtOrUnder(const char *folder, const char *dir) { return dir[0] && (strcmp(folder, dir) == 0 || x_Under(folder, dir)); }

// 1 when the resolved folder holds what the servers run or load, or lies
// below such a folder: the product's programs, libraries, message
// catalogues and monitoring scripts, the toolkit's catalogues, the
// administration pages, the audit folder, the folder of this very
// program and the Perl that the analysis run starts.  In the default
// layout the configuration folder holds several of them.
int x_InProgramFolder(const char *folder)
{
    char dir[PATH_MAX], real[PATH_MAX];
    static const char *const kProduct[] = {"bin", "lib", "mesg", "monitoring", "auditlogs"};
    if (const char *product = Env_GetQuenvarHome())
        for (const char *d : kProduct) {
            if (snprintf(dir, sizeof dir, "%s/%s", product, d) >= static_cast<int>(sizeof dir)) return 1;
            x_RealPath(dir, real);
            if (x_AtOrUnder(folder, real)) return 1;
        }
    static const char *const kHome[] = {"vek", "docs"};
    if (const char *home = Env_GetTavrinHome())
        for (const char *d : kHome) {
            if (snprintf(dir, sizeof dir, "%s/%s", home, d) >= static_cast<int>(sizeof dir)) return 1;
            x_RealPath(dir, real);
            if (x_AtOrUnder(folder, real)) return 1;
        }
    if (wdauConfigFile(dir, sizeof dir)) {
        if (char *slash = strrchr(dir, '/')) *slash = '\0';
        x_RealPath(dir, real);
        if (x_AtOrUnder(folder, real)) return 1;
    }
    const ssize_t n = readlink("/proc/self/exe", dir, sizeof dir - 1);
    if (n > 0) {
        dir[n] = '\0';
        if (char *slash = strrchr(dir, '/')) *slash = '\0';
        x_RealPath(dir, real);
        if (x_AtOrUnder(folder, real)) return 1;
    }
    x_RealPath(Env_GetPerlHome(), real);
    return x_AtOrUnder(folder, real);
}

// Where a remote request may change files, by the resolved folder: the
// configuration folder itself (its configuration files, by their ".xml"
// ending), and the log and wallet folders with the folders below them
// (any file).
enum x_Area : int { x_AreaNone = 0, x_AreaConfig = 1, x_AreaData = 2 };

x_Area x_AreaOf(const char *folder)
{
    if (x_InProgramFolder(folder)) return x_AreaNone;
    char dir[PATH_MAX];
    for (uint32_t kind : {kDirLogs, kDirWallets}) {
        x_RealPath(Env_GetMarlpostSubDir(kind), dir);
        if (x_AtOrUnder(folder, dir)) return x_AreaData;
    }
    x_RealPath(Env_GetMarlpostSubDir(kDirConfig), dir);
    return dir[0] && strcmp(folder, dir) == 0 ? x_AreaConfig : x_AreaNone;
}

int x_EndsWith(const char *text, const char *end)
{
    const size_t n = strlen(text), e = strlen(end);
    return n > e && strcmp(text + n - e, end) == 0;
}

// The folder part of a path and its last name: 0 when the path names no
// file in a folder (no name, ".", "..").
int x_Split(const char *path, char *folder, const char **base)
{
    const char *slash = strrchr(path, '/');
    if (!slash) return 0;
    *base = slash + 1;
    if (!**base || strcmp(*base, ".") == 0 || strcmp(*base, "..") == 0) return 0;
    const size_t n = static_cast<size_t>(slash - path);
    if (n >= PATH_MAX) return 0;
    memcpy(folder, path, n);
    folder[n] = '\0';
    if (n == 0) memcpy(folder, "/", 2);
    return 1;
}

// Appends the refusal formatted with the path and the verb.
void x_Refusal(ACGI_SB *why, const char *format, const char *path, const char *verb)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    ACGI_SBAppendFormatString(why, format, path, verb);
#pragma GCC diagnostic pop
}

// The folder a change is made in, opened once: what is checked is what
// is then written, deleted or created, by its name in that folder, even
// when a link on the way is changed meanwhile.
struct x_Place {
    int         fd;                // the folder, open; -1 when none
    const char *base;              // the name in it
    char        target[PATH_MAX];  // the folder as it resolved, and the name
};

void x_ClosePlace(x_Place *at)
{
    if (at->fd >= 0) close(at->fd);
    at->fd = -1;
}

// 1 when a remote request may write or delete the file (dir 0), or
// create the folder (dir 1), at the path: its folder, every link
// resolved, lies where data is kept, and the name there is no link, no
// program and, for a file, a plain file.  Else 0 and the reason, which
// says what the file service does write, appended to why.  On success the
// folder stays open in at, for the change itself.
int x_MayChange(const char *path, int dir, const char *verb, ACGI_SB *why, x_Place *at)
{
    at->fd = -1;
    at->base = nullptr;
    at->target[0] = '\0';
    static const char kNotData[] =
        "Error: %s is not %s remotely: the file service changes only configuration files (.xml) in the configuration "
        "folder and files in the log and wallet folders, never the programs, libraries and scripts the servers run nor "
        "their audit folder";
    char folder[PATH_MAX], real[PATH_MAX];
    const char *base = nullptr;
    if (!x_Split(path, folder, &base)) {
        x_Refusal(why, "Error: %s names no file and is not %s", path, verb);
        return 0;
    }
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        x_Append(why, "Error: Unable to access file %s", path);
        return 0;
    }
    int ok = 0;
    struct stat st;
    const int exists = fstatat(fd, base, &st, AT_SYMLINK_NOFOLLOW) == 0;
    const int resolved = x_OpenedPath(fd, folder, real);
    const x_Area area = resolved ? x_AreaOf(real) : x_AreaNone;
    if (resolved && snprintf(at->target, sizeof at->target, "%s/%s", strcmp(real, "/") == 0 ? "" : real, base) >=
                        static_cast<int>(sizeof at->target))
        at->target[0] = '\0';
    if (area == x_AreaNone || (area == x_AreaConfig && !dir && !x_EndsWith(base, ".xml")))
        x_Refusal(why, kNotData, path, verb);
    else if (exists && S_ISLNK(st.st_mode))
        x_Refusal(why, "Error: %s is a link and is not %s remotely", path, verb);
    else if (exists && !dir && !S_ISREG(st.st_mode))
        x_Refusal(why, "Error: %s is not a regular file and is not %s remotely", path, verb);
    else if (exists && !dir && (st.st_mode & kExecBits))
        x_Refusal(why, "Error: %s is executable and is not %s remotely: programs are not changed through the file service",
                  path, verb);
    else if (!at->target[0])
        x_Append(why, "Error: Unable to access file %s", path);
    else
        ok = 1;
    if (ok) {
        at->fd = fd;
        at->base = base;
    } else {
        close(fd);
    }
    return ok;
}

}  // namespace

int CGA_File_Read(const char *path, ACGI_SB *out, int binary)
{
    const int fd = x_OpenRegular(path, out);
    return fd >= 0 && x_ReadInto(fd, path, out, binary, nullptr);
}

namespace {
// A new file beside the one to be written, for the owner alone and never
// through a link: its name, which the rename replaces, into tmp.  -1
// when none can be made.
int x_NewBeside(int dirFd, const char *base, char *tmp, size_t size)
{
    enum : int { kTries = 64 };
    static uint32_t counter;
    for (int i = 0; i < kTries; ++i) {
        const uint32_t mark = static_cast<uint32_t>(getpid()) * 2654435761u ^ static_cast<uint32_t>(time(nullptr)) ^
                              (++counter * 40503u);
        snprintf(tmp, size, ".%.200s.%08x", base, mark);
        const int fd = openat(dirFd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The bytes to write: the text, or its Base64 decoded into a block of
// the default context (freed by the caller).  0 when the text does not
// decode.
int x_Bytes(const char *text, int binary, const char **bytes, size_t *length, char **decoded)
{
    *bytes = text;
    *length = strlen(text);
    *decoded = nullptr;
    if (!binary) return 1;
    // The encoding without its line breaks and padding.
    char *clean = static_cast<char *>(
        wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(uint64_t{*length} + 1), nullptr, WXMM_COMMENT));
    size_t n = 0;
    for (const char *p = text; *p; ++p)
        if (*p != '\r' && *p != '\n' && *p != ' ' && *p != '\t' && *p != '=') clean[n++] = *p;
    clean[n] = '\0';
    const size_t out = n / 4 * 3 + (n % 4 == 3 ? 2 : n % 4 == 2 ? 1 : 0);
    *decoded = static_cast<char *>(
        wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(uint64_t{out} + 2), nullptr, WXMM_COMMENT));
    wxtx in = {static_cast<uint32_t>(n), clean};
    const int ok = n % 4 != 1 && Util_DecodeBase64Wxtx(*decoded, &in, static_cast<uint32_t>(out + 2));
    wxmmFreeF(clean, WXMM_COMMENT);
    *bytes = *decoded;
    *length = out;
    return ok;
}

int x_WriteAll(int fd, const char *bytes, size_t length)
{
    size_t written = 0;
    while (written < length) {
        const ssize_t n = write(fd, bytes + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        written += static_cast<size_t>(n);
    }
    return 1;
}
}  // namespace

// The content goes to a new file beside the old one, which then takes its
// name: a reader sees the old file or the new one whole, a link in the
// file's place is never followed, and the old file's execute bits are not
// kept (its other bits and owner are; a wallet file is the owner's alone).
namespace {
int x_WriteAt(int dirFd, const char *base, const char *path, const char *text, ACGI_SB *message, int binary);
}  // namespace

int CGA_File_Write(const char *path, const char *text, ACGI_SB *message, int binary)
{
    char folder[PATH_MAX];
    const char *base = nullptr;
    const int dirFd = x_Split(path, folder, &base) ? open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    const int ok = x_WriteAt(dirFd, base, path, text, message, binary);
    if (dirFd >= 0) close(dirFd);
    return ok;
}

namespace {
// The write into the open folder, by the name there; the folder stays
// open (the caller's).
int x_WriteAt(int dirFd, const char *base, const char *path, const char *text, ACGI_SB *message, int binary)
{
    struct stat old;
    const int exists = dirFd >= 0 && fstatat(dirFd, base, &old, AT_SYMLINK_NOFOLLOW) == 0;
    char tmp[256];
    const int fd = dirFd < 0 || (exists && !S_ISREG(old.st_mode)) ? -1 : x_NewBeside(dirFd, base, tmp, sizeof tmp);
    if (fd < 0) {
        x_Append(message, "Error: Unable to access file %s", path);
        return 0;
    }
    const mode_t mode = x_IsWalletFile(path) || !exists ? kFileMode : (old.st_mode & 0666);
    // A file another user owns stays theirs (possible only to the
    // superuser; otherwise the new file is this server's).
    if (exists && (old.st_uid != geteuid() || old.st_gid != getegid())) (void)fchown(fd, old.st_uid, old.st_gid);
    if (fchmod(fd, mode) != 0) {
        close(fd);
        (void)unlinkat(dirFd, tmp, 0);
        ACGI_SBAppendString(message, "Error setting wallet file permission");
        return 0;
    }
    const char *bytes = nullptr;
    size_t length = 0;
    char *decoded = nullptr;
    int ok = x_Bytes(text, binary, &bytes, &length, &decoded) && x_WriteAll(fd, bytes, length) && fsync(fd) == 0;
    if (close(fd) != 0) ok = 0;
    if (decoded) wxmmFreeF(decoded, WXMM_COMMENT);
    if (ok && renameat(dirFd, tmp, dirFd, base) != 0) ok = 0;
    if (!ok) (void)unlinkat(dirFd, tmp, 0);
    if (!ok) {
        x_Append(message, "Error while writing to file %s", path);
        return 0;
    }
    return 1;
}

// 1 when the place is the live configuration or the pending file, by
// whatever spelling of the folder or link reached it: those are written
// only by the checked upload.
int x_IsUploadTarget(const x_Place *at)
{
    struct stat here, there, file;
    if (fstat(at->fd, &here) != 0) return 0;
    const int exists = fstatat(at->fd, at->base, &file, 0) == 0;
    for (const char *own : {ACGI_GetQuenvarXMLFullPath(), ACGI_GetTmpFileFullPath()}) {
        if (!own || !*own) continue;
        char folder[PATH_MAX];
        const char *name = nullptr;
        if (!x_Split(own, folder, &name)) continue;
        if (stat(folder, &there) == 0 && there.st_dev == here.st_dev && there.st_ino == here.st_ino &&
            strcasecmp(name, at->base) == 0)
            return 1;
        if (exists && stat(own, &there) == 0 && there.st_dev == file.st_dev && there.st_ino == file.st_ino) return 1;
    }
    return 0;
}
}  // namespace

int CGA_File_Get(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    ACGI_SB text;
    ACGI_SBInit(&text);
    const char *path = GetFileFullPath_x(pairs, count, &text);
    int ok = 0;
    const char *refused = nullptr;
    if (!path) {
        x_Reply(text.data);
    } else if (x_NamedAsKey(path)) {
        refused = kKeyRefused;
    } else {
        // A private key is never handed out, whatever the file is called
        // or wherever a link leads; from a wallet only certificates are.
        const int fd = x_OpenRegular(path, &text);
        char real[PATH_MAX];
        x_Scan scan;
        memset(&scan, 0, sizeof scan);
        if (fd >= 0) x_ScanRoom(&scan, fd);
        if (fd >= 0 && !x_OpenedPath(fd, path, real)) {
            close(fd);
            refused = "Error: the file's place cannot be resolved";
        } else if (fd >= 0 && x_ReadInto(fd, path, &text, ACGI_GetParamExists("binary", pairs, count), &scan)) {
            const uint32_t kind = x_ContentKind(&scan);
            if (x_NamedAsKey(real) || x_HoldsKey(&scan, kind)) refused = kKeyRefused;
            else if (x_InWallet(doc, real) && !x_IsCertificate(&scan, kind)) refused = kWalletRefused;
            else ok = 1;
        }
        x_ScanFree(&scan);
        if (ok) {
            // The content byte for byte: the page template's line end would
            // become part of the file when it is put back.
            ACGI_SBAppendString(&ACGI_sb_Response, text.data);
            ACGI_ResponseKind = ACGI_ResponseText;
        } else if (!refused) {
            ACGI_SB m;
            ACGI_SBInit(&m);
            ACGI_SBAppendFormatString(&m, "Error: %s", text.data);
            x_Reply(m.data);
            ACGI_SBFree(&m);
        }
    }
    if (refused) x_Reply(refused);
    ACGI_SBFree(&text);
    x_ReleasePath();
    return ok;
}

int CGA_File_Put(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *name = ACGI_GetParamValue("NAME", pairs, count);
    if (name && strcmp(name, "marlpost.xml") == 0) return CGA_Operations_Propagate_Receive(doc, pairs, count);
    ACGI_SB message;
    ACGI_SBInit(&message);
    const char *path = GetFileFullPath_x(pairs, count, &message);
    int ok = 0;
    const char *body = ACGI_GetParamValueNotTrimmed("POST_BODY", pairs, count);
    x_Place at;
    at.fd = -1;
    int upload = 0;
    if (!path) {
        x_Reply(message.data);
    } else if (!x_MayChange(path, 0, "written", &message, &at)) {
        x_Reply(message.data);
    } else if (x_IsUploadTarget(&at)) {
        upload = 1;
    } else if (x_IsGuardedSetting(at.target, at.fd, at.base)) {
        x_Reply("Error: the administration server's settings are not written remotely");
    } else if (!body) {
        ACGI_SBAppendFormatString(&message, "Error: Contents of %s not present in the File_Put request.", name);
        x_Reply(message.data);
    } else if (!x_WriteAt(at.fd, at.base, path, body, &message, ACGI_GetParamExists("binary", pairs, count))) {
        x_Reply(message.data);
    } else {
        x_ReplyWith("Success: file %s saved", path);
        ok = 1;
    }
    x_ClosePlace(&at);
    ACGI_SBFree(&message);
    x_ReleasePath();
    // The live configuration and the pending file, by another spelling of
    // their names, go through the upload's parse and checks.
    if (upload) return CGA_Operations_Propagate_Receive(doc, pairs, count);
    return ok;
}

int CGA_File_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    ACGI_SB message;
    ACGI_SBInit(&message);
    const char *path = GetFileFullPath_x(pairs, count, &message);
    int ok = 0;
    if (!path) {
        x_Reply(message.data);
    } else if (x_Place at; !x_MayChange(path, 0, "deleted", &message, &at)) {
        x_Reply(message.data);
    } else {
        if (x_IsGuardedSetting(at.target, at.fd, at.base)) {
            x_Reply("Error: the administration server's settings are not deleted remotely");
        } else if (unlinkat(at.fd, at.base, 0) == 0) {
            x_ReplyWith("Success: file %s deleted", path);
            ok = 1;
        } else {
            x_ReplyWith("Error: failed to delete file %s", path);
        }
        x_ClosePlace(&at);
    }
    ACGI_SBFree(&message);
    x_ReleasePath();
    return ok;
}

int CGA_File_Timestamp(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    ACGI_SB message;
    ACGI_SBInit(&message);
    const char *path = GetFileFullPath_x(pairs, count, &message);
    int ok = 0;
    struct stat st;
    if (!path) {
        ACGI_SBAppendString(&message, "Error: filename empty");
        x_Reply(message.data);
    } else if (stat(path, &st) != 0) {
        x_ReplyWith("Error: error getting timestamp info for file %s", path);
    } else {
        ACGI_SBAppendFormatString(&message, "%d", static_cast<int>(time(nullptr) - st.st_mtime));
        x_Reply(message.data);
        ok = 1;
    }
    ACGI_SBFree(&message);
    x_ReleasePath();
    return ok;
}

int CGA_Dir_List(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    ACGI_SB text;
    ACGI_SBInit(&text);
    const char *path = GetFileFullPath_x(pairs, count, &text);
    if (!path) {
        x_Reply(text.data);
        ACGI_SBFree(&text);
        return 0;
    }
    int filesOnly = ACGI_GetParamExists("filesOnly", pairs, count);
    int dirsOnly = ACGI_GetParamExists("dirsOnly", pairs, count);
    if (filesOnly && dirsOnly) filesOnly = dirsOnly = 0;
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    DirScanT scan;
    memset(&scan, 0, sizeof scan);
    scan.flags = DIRSCAN_INIT | DIRSCAN_CTX;
    scan.pCtx = ctx;
    int ok = Platform_DirScan(&scan, path, nullptr, nullptr) == 0;
    if (ok) {
        int listed = 0;
        for (uint32_t i = 0; i < scan.nEntries; ++i) {
            const char *entry = scan.pEntries[i].pPath;
            const char *name = entry + scan.dirLen + 1;
            if (name[0] == '.') continue;
            struct stat st;
            const int regular = stat(entry, &st) == 0 && S_ISREG(st.st_mode);
            if ((regular && dirsOnly) || (!regular && filesOnly)) continue;
            ACGI_SBAppendFormatString(&text, listed++ ? "^%s" : "%s", name);
        }
        x_Reply(text.data);
    } else {
        x_ReplyWith("Error during directory listing of %s", path);
    }
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    ACGI_SBFree(&text);
    x_ReleasePath();
    return ok;
}

int CGA_Dir_Create(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    ACGI_SB message;
    ACGI_SBInit(&message);
    const char *path = GetFileFullPath_x(pairs, count, &message);
    int ok = 0;
    if (!path) {
        x_Reply(message.data);
    } else if (x_Place at; !x_MayChange(path, 1, "created", &message, &at)) {
        x_Reply(message.data);
    } else {
        if (x_IsGuardedSetting(at.target, at.fd, at.base)) {
            x_Reply("Error: the administration server's settings are not replaced remotely");
        } else if (mkdirat(at.fd, at.base, kDirMode) == 0) {
            x_ReplyWith("Success: directory %s created", path);
            ok = 1;
        } else {
            x_ReplyWith("Error creating directory %s", path);
        }
        x_ClosePlace(&at);
    }
    ACGI_SBFree(&message);
    x_ReleasePath();
    return ok;
}

}  // namespace marlposta
