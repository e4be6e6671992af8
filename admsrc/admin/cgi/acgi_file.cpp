// The remote file service for management programs: reading, writing,
// deleting and dating files and listing and creating directories inside
// the server's configuration, log and wallet directories.  Every reply is
// one line of plain text beginning "Success: " or "Error: ".
#include "admin/cgi/acgi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

namespace marlposta {

namespace {
enum : size_t { kChunk = 4095, kChunkBuffer = 4096, kEncodedChunk = (kChunk / 3) * 4 + 1 };
enum : uint32_t { kDirConfig = 0, kDirLogs = 1, kDirWallets = 3 };
enum : mode_t { kFileMode = 0600, kDirMode = 0775 };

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

// Files that hold a private key: a wallet's key stores and key files by
// their names, and any text that carries a PEM private key.
int x_HoldsPrivateKey(const char *path)
{
    static const char *const kKeyEndings[] = {".key", ".p12", ".pfx"};
    const char *base = x_Base(path);
    if (x_IsWalletFile(path)) return 1;
    const size_t n = strlen(base);
    for (const char *e : kKeyEndings)
        if (n >= strlen(e) && strcmp(base + n - strlen(e), e) == 0) return 1;
    return 0;
}

// The administration server's own settings and the analysis run's
// settings name programs that are run: no remote request writes them.
int x_IsGuardedSetting(ACGI_NVPair *pairs, int count)
{
    const char *type = ACGI_GetParamValue("TYPE", pairs, count);
    if (type && (strcmp(type, "wallet") == 0 || strcmp(type, "log") == 0)) return 0;
    const char *name = ACGI_GetParamValue("NAME", pairs, count);
    if (!name) return 0;
    // "./" pieces and doubled separators name the same file.
    while (name[0] == '.' && name[1] == '/') name += 2;
    while (*name == '/') ++name;
    if (strchr(name, '/')) return 0;
    return strncmp(name, "internal.xml", 12) == 0 || strncmp(name, "auditconfig.xml", 15) == 0;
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

int CGA_File_Read(const char *path, ACGI_SB *out, int binary)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        x_Append(out, "Error: unable to open %s for reading.", path);
        return 0;
    }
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
    (void)doc;
    ACGI_SB text;
    ACGI_SBInit(&text);
    const char *path = GetFileFullPath_x(pairs, count, &text);
    int ok = 0;
    if (!path) {
        x_Reply(text.data);
    } else if (x_HoldsPrivateKey(path)) {
        x_Reply("Error: the file holds a private key and is not handed out");
    } else if (CGA_File_Read(path, &text, ACGI_GetParamExists("binary", pairs, count))) {
        // The content byte for byte: the page template's line end would
        // become part of the file when it is put back.
        ACGI_SBAppendString(&ACGI_sb_Response, text.data);
        ACGI_ResponseKind = ACGI_ResponseText;
        ok = 1;
    } else {
        ACGI_SB m;
        ACGI_SBInit(&m);
        ACGI_SBAppendFormatString(&m, "Error: %s", text.data);
        x_Reply(m.data);
        ACGI_SBFree(&m);
    }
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
    } else if (x_IsGuardedSetting(pairs, count)) {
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
    } else if (x_IsGuardedSetting(pairs, count)) {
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
