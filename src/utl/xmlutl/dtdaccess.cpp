// Access callbacks of the parser contexts made by the XML utilities: the
// DTDs and schemas compiled into the program are served from the built-in
// table, never from a file.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "vek.h"
#include "wxxmlint.h"

namespace {

enum : uint32_t { HandleFile = 0, HandleBuiltin = 1 };

struct InternalHandle {
    uint32_t    kind;
    FILE       *fp;
    const char *pos;          // built-in text: the next byte to deliver
    size_t      remaining;
};

// One permitted plain file per armed parse of this thread.
thread_local bool t_documentFileAllowed = false;
thread_local int t_documentOpenErrno = 0;

int x_hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path that a composed file URL (or a name without scheme)
// stands for, percent-decoded; false when it is not a local file.
bool x_localPath(const char *url, char *out, size_t size)
{
    const char *p = url;
    if (strncmp(p, "file:", 5) == 0) {
        p += 5;
        if (p[0] == '/' && p[1] == '/') {
            const char *host = p + 2;
            const char *slash = strchr(host, '/');
            if (!slash) return false;
            size_t hlen = static_cast<size_t>(slash - host);
            if (hlen != 0 && !(hlen == 9 && strncmp(host, "localhost", 9) == 0)) return false;
            p = slash;
        }
    }
    size_t o = 0;
    for (; *p; ++p) {
        char c = *p;
        if (c == '%' && x_hex(p[1]) >= 0 && x_hex(p[2]) >= 0) {
            c = static_cast<char>(x_hex(p[1]) * 16 + x_hex(p[2]));
            p += 2;
        }
        if (c == '\0' || o + 1 >= size) return false;
        out[o++] = c;
    }
    out[o] = '\0';
    return o > 0;
}

}  // namespace

void wxxmlAllowDocumentFile(bool allow)
{
    t_documentFileAllowed = allow;
    if (allow) t_documentOpenErrno = 0;
}

int wxxmlDocumentOpenErrno(void) { return t_documentOpenErrno; }

int XMLCfg_OpenInternal(void *, const char *path, XmlUrlParts *parts, uint64_t *length, void **handle)
{
    if (length) *length = 0;
    if (!handle) return 202;
    *handle = nullptr;
    const char *file = parts ? parts->file : nullptr;
    const char *dot = file ? strrchr(file, '.') : nullptr;
    if (!dot) return 202;

    const char *ext = dot + 1;
    if (strcmp(ext, "dtd") != 0 && strcmp(ext, "xsd") != 0) {
        // Only the document that the caller asked to parse may be a file;
        // entities and subsets that name other files are refused.
        if (!t_documentFileAllowed || !path) return 202;
        t_documentFileAllowed = false;
        if (parts->access != VEZ_ACC_FILE && parts->access != VEZ_ACC_NONE) return 202;
        char local[XML_URL_MAX];
        if (!x_localPath(path, local, sizeof local)) return 202;
        errno = 0;
        FILE *fp = fopen(local, "rb");
        if (!fp) {
            t_documentOpenErrno = errno ? errno : ENOENT;
            return 202;
        }
        InternalHandle *h = static_cast<InternalHandle *>(
            wxmmMallocF(pDefaultCtx_wxmmg, sizeof(InternalHandle), &initValZero_wxmmg, WXMM_COMMENT));
        h->kind = HandleFile;
        h->fp = fp;
        *handle = h;
        return 0;
    }

    for (const QuenvarInternalDTD *row = QuenvarInternalDTDs; row->name; ++row) {
        if (strcmp(row->name, file) != 0) continue;
        InternalHandle *h = static_cast<InternalHandle *>(
            wxmmMallocF(pDefaultCtx_wxmmg, sizeof(InternalHandle), &initValZero_wxmmg, WXMM_COMMENT));
        h->kind = HandleBuiltin;
        // Over HTTP the response head is part of what is served.
        h->pos = parts->access == VEZ_ACC_HTTP ? row->text : row->text + QuenvarInternalDTD_httpStatusLineLen;
        h->remaining = strlen(h->pos);
        if (length) *length = h->remaining;
        *handle = h;
        return 0;
    }
    return 202;
}

int XMLCfg_ReadInternal(void *, const char *, void **handle, uint8_t *buf, size_t size, int64_t *count, int *eoi)
{
    if (count) *count = 0;
    if (eoi) *eoi = 0;
    if (!buf || size == 0) return 0;
    InternalHandle *h = handle ? static_cast<InternalHandle *>(*handle) : nullptr;
    if (!h) return 203;
    if (h->kind == HandleBuiltin) {
        size_t n = size < h->remaining ? size : h->remaining;
        if (eoi) *eoi = size >= h->remaining ? 1 : 0;
        memcpy(buf, h->pos, n);
        h->pos += n;
        h->remaining -= n;
        if (count) *count = static_cast<int64_t>(n);
        return 0;
    }
    size_t n = fread(buf, 1, size, h->fp);
    if (n == 0 && ferror(h->fp) && !feof(h->fp)) return 203;
    if (count) *count = static_cast<int64_t>(n);
    if (eoi) *eoi = n < size ? 1 : 0;
    return 0;
}

int XMLCfg_CloseInternal(void *, void **handle)
{
    if (!handle || !*handle) return 0;
    InternalHandle *h = static_cast<InternalHandle *>(*handle);
    if (h->kind == HandleFile && h->fp) fclose(h->fp);
    wxmmFreeF(h, WXMM_COMMENT);
    *handle = nullptr;
    return 0;
}
