// The toolkit context's small hash table (the whitelist index).
#include "vekcoreint.h"

#include <cstring>

namespace {
// The key bytes form a base-256 number reduced modulo the bucket count at each step. With 229
// buckets "ab" gives 97, then (97 * 256 + 98) % 229 = 198; an empty key gives 0.
uint32_t x_bucket(const XmlHashTab *t, const char *key)
{
    uint32_t h = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; ++p)
        h = ((h << 8) | *p) % t->buckets;
    return h;
}
}  // namespace

XmlHashTab *XmlHashMake(XmlCtx *ctx, uint32_t n)
{
    if (!XmlCtxOk(ctx)) return nullptr;
    // A zero count would make x_bucket divide by zero.
    if (n == 0) n = 229;
    XmlHashTab *t = static_cast<XmlHashTab *>(TavMemCalloc(ctx->mem, 1, sizeof *t));
    if (!t) return nullptr;
    t->bucket = static_cast<XmlHashEntry **>(TavMemCalloc(ctx->mem, n, sizeof(XmlHashEntry *)));
    if (!t->bucket) {
        TavMemFree(ctx->mem, t);
        return nullptr;
    }
    t->ctx = ctx;
    t->buckets = n;
    return t;
}

int XmlHashFree(XmlHashTab *t)
{
    if (!t) return 1;
    // Read first, because t itself is released below.
    TavMemCtx *mem = t->ctx->mem;
    for (uint32_t b = 0; b < t->buckets; ++b) {
        for (XmlHashEntry *e = t->bucket[b]; e;) {
            XmlHashEntry *next = e->next;
            // The table owns its values, so they must come from the context's memory; keys are
            // left alone.
            if (e->value) TavMemFree(mem, e->value);
            TavMemFree(mem, e);
            e = next;
        }
    }
    TavMemFree(mem, t->bucket);
    TavMemFree(mem, t);
    return 0;
}

void *XmlHashFind(XmlHashTab *t, const char *key)
{
    if (!t || !key) return nullptr;
    for (XmlHashEntry *e = t->bucket[x_bucket(t, key)]; e; e = e->next)
        if (strcmp(e->key, key) == 0) return e->value;
    return nullptr;
}

// Returns 1 only when the entry went in. On 0 (null argument, duplicate key, no memory) the value
// still belongs to the caller.
int XmlHashAdd(XmlHashTab *t, const char *key, void *value)
{
    if (!t || !key) return 0;
    uint32_t b = x_bucket(t, key);
    for (XmlHashEntry *e = t->bucket[b]; e; e = e->next)
        if (strcmp(e->key, key) == 0) return 0;
    XmlHashEntry *e = static_cast<XmlHashEntry *>(TavMemCalloc(t->ctx->mem, 1, sizeof *e));
    if (!e) return 0;
    // The key is not copied and must outlive the table.
    e->key = key;
    e->value = value;
    e->next = t->bucket[b];
    t->bucket[b] = e;
    t->count++;
    return 1;
}
