// Memory over caller callbacks, property tables and streams.
#include "pandro.h"

#include <cstdlib>
#include <cstring>

struct TavMemCtx {
    uint32_t     magic;
    void        *cbCtx;
    TavMemAllocF alloc;
    TavMemFreeF  free;
};

struct TavStream {
    uint32_t        magic;
    uint32_t        open;
    void           *sctx;
    void           *sid;
    void           *handle;
    TavMemCtx      *mem;
    TavStreamOpenF  fopen;
    TavStreamReadF  fread;
    TavStreamWriteF fwrite;
    TavStreamCloseF fclose;
};

namespace {
constexpr uint32_t kMemMagic = 0x54414D4Du;
constexpr uint32_t kStreamMagic = 0x54415353u;

bool x_ok(const TavStream *s) { return s && s->magic == kStreamMagic; }
}  // namespace

extern "C" {

TavMemCtx *TavMemInit(void *cbCtx, TavMemAllocF alloc, TavMemFreeF freeF)
{
    if ((alloc == nullptr) != (freeF == nullptr)) return nullptr;
    TavMemCtx *m = alloc ? static_cast<TavMemCtx *>(alloc(cbCtx, sizeof *m))
                         : static_cast<TavMemCtx *>(malloc(sizeof *m));
    if (!m) return nullptr;
    m->magic = kMemMagic;
    m->cbCtx = cbCtx;
    m->alloc = alloc;
    m->free = freeF;
    return m;
}

void *TavMemAlloc(TavMemCtx *m, size_t size)
{
    if (!m || m->magic != kMemMagic || size == 0) return nullptr;
    return m->alloc ? m->alloc(m->cbCtx, size) : malloc(size);
}

void *TavMemCalloc(TavMemCtx *m, size_t count, size_t size)
{
    if (count && size > SIZE_MAX / count) return nullptr;
    void *p = TavMemAlloc(m, count * size);
    if (p) memset(p, 0, count * size);
    return p;
}

void TavMemFree(TavMemCtx *m, void *block)
{
    if (!m || m->magic != kMemMagic || !block) return;
    if (m->free) m->free(m->cbCtx, block);
    else free(block);
}

void TavMemTerm(TavMemCtx *m)
{
    if (!m || m->magic != kMemMagic) return;
    m->magic = 0;
    if (m->free) m->free(m->cbCtx, m);
    else free(m);
}

const TavPropDesc *TavPropGet(const TavPropDesc *table, const char *name)
{
    if (!table || !name) return nullptr;
    for (const TavPropDesc *r = table; r->name; ++r)
        if (strcmp(r->name, name) == 0) return r;
    return nullptr;
}

TavStream *TavStreamInit(void *sctx, int *err, ...)
{
    int e = 0;
    TavMemCtx *mem = nullptr;
    TavStreamOpenF o = nullptr;
    TavStreamReadF r = nullptr;
    TavStreamWriteF w = nullptr;
    TavStreamCloseF c = nullptr;
    va_list ap;
    va_start(ap, err);
    for (;;) {
        const char *name = va_arg(ap, const char *);
        if (!name) break;
        void *value = va_arg(ap, void *);
        if (strcmp(name, "tavmem_context") == 0) mem = static_cast<TavMemCtx *>(value);
        else if (strcmp(name, "open") == 0) o = reinterpret_cast<TavStreamOpenF>(value);
        else if (strcmp(name, "read") == 0) r = reinterpret_cast<TavStreamReadF>(value);
        else if (strcmp(name, "write") == 0) w = reinterpret_cast<TavStreamWriteF>(value);
        else if (strcmp(name, "close") == 0) c = reinterpret_cast<TavStreamCloseF>(value);
        else { e = 3; break; }
    }
    va_end(ap);
    TavStream *s = nullptr;
    if (!e) {
        s = mem ? static_cast<TavStream *>(TavMemAlloc(mem, sizeof *s)) : static_cast<TavStream *>(malloc(sizeof *s));
        if (!s) e = 2;
    }
    if (err) *err = e;
    if (e) return nullptr;
    memset(s, 0, sizeof *s);
    s->magic = kStreamMagic;
    s->sctx = sctx;
    s->mem = mem;
    s->fopen = o;
    s->fread = r;
    s->fwrite = w;
    s->fclose = c;
    return s;
}

int TavStreamOpen(TavStream *s, size_t *length)
{
    if (!x_ok(s)) return 1;
    if (s->open) return 6;
    size_t dummy = 0;
    int rc = s->fopen ? s->fopen(s->sctx, s->sid, &s->handle, length ? length : &dummy) : 0;
    if (rc == 0) s->open = 1;
    return rc;
}

int TavStreamRead(TavStream *s, uint8_t *dest, size_t size, uint8_t **data, size_t *count, int *eoi)
{
    if (!x_ok(s) || !data || !count || !eoi) return 1;
    if (!s->open) return 5;
    if (!s->fread) return 4;
    *data = dest;
    *count = 0;
    *eoi = 0;
    return s->fread(s->sctx, s->sid, &s->handle, dest, size, data, count, eoi);
}

int TavStreamWrite(TavStream *s, const uint8_t *src, size_t size, size_t *written)
{
    if (!x_ok(s)) return 1;
    if (!s->open) return 5;
    if (!s->fwrite) return 4;
    size_t dummy = 0;
    size_t *wp = written ? written : &dummy;
    *wp = 0;
    int rc = s->fwrite(s->sctx, s->sid, &s->handle, src, size, wp);
    if (rc == 0 && *wp < size) rc = 5;   // a short write is a failure
    return rc;
}

int TavStreamClose(TavStream *s)
{
    if (!x_ok(s)) return 1;
    if (!s->open) return 5;
    s->open = 0;
    return s->fclose ? s->fclose(s->sctx, s->sid, &s->handle) : 0;
}

void TavStreamTerm(TavStream *s)
{
    if (!x_ok(s)) return;
    if (s->open) TavStreamClose(s);
    s->magic = 0;
    if (s->mem) TavMemFree(s->mem, s);
    else free(s);
}

void **TavStreamHandle(TavStream *s) { return x_ok(s) ? &s->handle : nullptr; }

void *TavStreamSid(TavStream *s, void *sid)
{
    if (!x_ok(s)) return nullptr;
    void *old = s->sid;
    s->sid = sid;
    return old;
}

int TavStreamIsOpen(const TavStream *s) { return x_ok(s) && s->open ? 1 : 0; }

int TavStreamWritable(const TavStream *s) { return x_ok(s) && s->open && s->fwrite ? 1 : 0; }

}  // extern "C"
