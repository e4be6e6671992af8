// The remote file service for management programs: reading, writing,
// deleting and dating files and listing and creating directories inside
// the server's configuration, log and wallet directories.  Every reply is
// one line of plain text beginning "Success: " or "Error: ".
#include "admin/cgi/acgi.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/admcfg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
enum : size_t { kChunk = 4095, kChunkBuffer = 4096, kEncodedChunk = (kChunk / 3) * 4 + 1 };
enum : uint32_t { kDirConfig = 0, kDirLogs = 1, kDirWallets = 3 };
enum : mode_t { kFileMode = 0600, kDirMode = 0775 };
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
// the PEM blocks it holds by kind, and the shape of a DER file.
struct x_Scan {
    uint32_t keys;          // PEM blocks of any private key
    uint32_t certificates;  // PEM certificate blocks
    uint32_t others;        // PEM blocks of any other kind
    int      derKey;        // DER: a private key or a PKCS#12 file
    int      derCert;       // DER: a certificate (or a revocation list)
    uint64_t seen;          // bytes looked at so far
    // The end of the bytes looked at, kept for a marker that began there.
    uint8_t  tail[96];
    size_t   tailLen;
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
// file), or SEQUENCE (the signed part of a certificate).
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
    else if (at < n && b[at] == 0x30)
        s->derCert = 1;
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
    s->seen += n;
}

int x_HoldsKey(const x_Scan *s) { return s->keys > 0 || s->derKey; }
int x_IsCertificate(const x_Scan *s)
{
    if (x_HoldsKey(s)) return 0;
    if (s->certificates || s->others) return s->certificates && !s->others;
    return s->derCert;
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
    if (!realpath(dir, out)) out[0] = '\0';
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

// The administration server's own settings and the analysis run's
// settings name programs that are run: no remote request writes or
// deletes them, by whatever name, link or folder the path reaches them.
int x_IsGuardedSetting(const char *path)
{
    char target[PATH_MAX];
    // What cannot be resolved cannot be written either.
    if (!x_Resolve(path, target)) return 1;
    const char *guarded[] = {ACGI_GetInternalXMLFullPath(), ACGI_GetAuditXMLFullPath(),
                             g_ServPrefs.internalConfigPath};
    struct stat tst;
    const int exists = stat(target, &tst) == 0;
    const char *base = x_Base(target);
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
    return realpath(path, out) != nullptr;
}
}  // namespace

int CGA_File_Read(const char *path, ACGI_SB *out, int binary)
{
    const int fd = x_OpenRegular(path, out);
    return fd >= 0 && x_ReadInto(fd, path, out, binary, nullptr);
}

int CGA_File_Write(const char *path, const char *text, ACGI_SB *message, int binary)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) {
        x_Append(message, "Error: Unable to access file %s", path);
        return 0;
    }
    // A key store that was there already is closed to others before its
    // new keys reach it.
    if (x_IsWalletFile(path) && fchmod(fd, kFileMode) != 0) {
        close(fd);
        ACGI_SBAppendString(message, "Error setting wallet file permission");
        return 0;
    }
    const char *bytes = text;
    size_t length = strlen(text);
    char *decoded = nullptr;
    int ok = 1;
    if (binary) {
        // The encoding without its line breaks and padding.
        char *clean = static_cast<char *>(
            wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(uint64_t{length} + 1), nullptr, WXMM_COMMENT));
        size_t n = 0;
        for (const char *p = text; *p; ++p)
            if (*p != '\r' && *p != '\n' && *p != ' ' && *p != '\t' && *p != '=') clean[n++] = *p;
        clean[n] = '\0';
        const size_t out = n / 4 * 3 + (n % 4 == 3 ? 2 : n % 4 == 2 ? 1 : 0);
        decoded = static_cast<char *>(
            wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(uint64_t{out} + 2), nullptr, WXMM_COMMENT));
        wxtx in = {static_cast<uint32_t>(n), clean};
        ok = n % 4 != 1 && Util_DecodeBase64Wxtx(decoded, &in, static_cast<uint32_t>(out + 2));
        wxmmFreeF(clean, WXMM_COMMENT);
        bytes = decoded;
        length = out;
    }
    size_t written = 0;
    while (ok && written < length) {
        const ssize_t n = write(fd, bytes + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    if (close(fd) != 0) ok = 0;
    if (decoded) wxmmFreeF(decoded, WXMM_COMMENT);
    if (!ok || written < length) {
        x_Append(message, "Error while writing to file %s", path);
        return 0;
    }
    return 1;
}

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
        if (fd >= 0 && !x_OpenedPath(fd, path, real)) {
            close(fd);
            refused = "Error: the file's place cannot be resolved";
        } else if (fd >= 0 && x_ReadInto(fd, path, &text, ACGI_GetParamExists("binary", pairs, count), &scan)) {
            if (x_NamedAsKey(real) || x_HoldsKey(&scan)) refused = kKeyRefused;
            else if (x_InWallet(doc, real) && !x_IsCertificate(&scan)) refused = kWalletRefused;
            else ok = 1;
        }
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
    if (!path) {
        x_Reply(message.data);
    } else if (x_IsGuardedSetting(path)) {
        x_Reply("Error: the administration server's settings are not written remotely");
    } else if (!body) {
        ACGI_SBAppendFormatString(&message, "Error: Contents of %s not present in the File_Put request.", name);
        x_Reply(message.data);
    } else if (!CGA_File_Write(path, body, &message, ACGI_GetParamExists("binary", pairs, count))) {
        x_Reply(message.data);
    } else {
        x_ReplyWith("Success: file %s saved", path);
        ok = 1;
    }
    ACGI_SBFree(&message);
    x_ReleasePath();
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
    } else if (x_IsGuardedSetting(path)) {
        x_Reply("Error: the administration server's settings are not deleted remotely");
    } else if (unlink(path) == 0) {
        x_ReplyWith("Success: file %s deleted", path);
        ok = 1;
    } else {
        x_ReplyWith("Error: failed to delete file %s", path);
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
    } else if (x_IsGuardedSetting(path)) {
        x_Reply("Error: the administration server's settings are not replaced remotely");
    } else if (mkdir(path, kDirMode) == 0) {
        x_ReplyWith("Success: directory %s created", path);
        ok = 1;
    } else {
        x_ReplyWith("Error creating directory %s", path);
    }
    ACGI_SBFree(&message);
    x_ReleasePath();
    return ok;
}

}  // namespace marlposta
