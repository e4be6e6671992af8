// Chained hash tables of a document memory context, keyed by strings in
// the data encoding, by UTF-16 strings or by counted byte keys, and the
// string intern table.
#include "vekcoreint.h"

#include <cstring>

namespace {

// h = (h * 256 + k[i]) % buckets for every unit, with the division taken
// once per few units: the remainder of the sum is the same, and h stays
// below 2^32 between divisions, so four bytes (three UTF-16 units) more
// still fit in 64 bits.
uint32_t x_hashBytes(const VezHashTable *t, const unsigned char *k, size_t n)
{
    uint64_t h = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        h = ((h << 32) | (uint64_t{k[i]} << 24) | (uint64_t{k[i + 1]} << 16) | (uint64_t{k[i + 2]} << 8) | k[i + 3]) %
            t->buckets;
    for (; i < n; ++i) h = (h * 256 + k[i]) % t->buckets;
    return static_cast<uint32_t>(h);
}

uint32_t x_hash1(const VezHashTable *t, const char *k)
{
    return x_hashBytes(t, reinterpret_cast<const unsigned char *>(k), strlen(k));
}

uint32_t x_hash2(const VezHashTable *t, const uint16_t *k, size_t n)
{
    uint64_t h = 0;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) h = (((h * 256 + k[i]) * 256 + k[i + 1]) * 256 + k[i + 2]) % t->buckets;
    for (; i < n; ++i) h = (h * 256 + k[i]) % t->buckets;
    return static_cast<uint32_t>(h);
}

size_t x_len2(const uint16_t *k)
{
    size_t n = 0;
    while (k[n]) ++n;
    return n;
}

// Counted keys: the sum of one little-endian word per 3-byte chunk whose
// lowest byte is 0 and upper bytes the chunk, blanks filling the last.
uint32_t x_hash3(const VezHashTable *t, const void *key, size_t len)
{
    if (len == 0) return 0;
    const unsigned char *k = static_cast<const unsigned char *>(key);
    uint32_t sum = 0;
    for (size_t i = 0; i < len; i += 3) {
        uint32_t b0 = k[i];
        uint32_t b1 = i + 1 < len ? k[i + 1] : 0x20;
        uint32_t b2 = i + 2 < len ? k[i + 2] : 0x20;
        sum += (b0 << 8) | (b1 << 16) | (b2 << 24);
    }
    return sum % t->buckets;
}

VezHashEntry *x_newEntry(VezHashTable *t, uint32_t b, void *key, void *value)
{
    VezHashEntry *e = static_cast<VezHashEntry *>(VezMemAlloc(t->mem, VEZ_MT(HASHBUCKET), 1, 1));
    e->key = key;
    e->value = value;
    e->next = t->bucket[b];
    t->bucket[b] = e;
    t->count++;
    return e;
}

bool x_eq2(const VezHashTable *t, const uint16_t *a, const uint16_t *b)
{
    return pdnluCmpBinStr(t->ctx ? t->ctx->uctx : nullptr, a, b, SIZE_MAX, PDNLU_CMP_EXACT) == 0;
}

int x_delete(VezHashTable *t, uint32_t b, bool (*match)(const VezHashTable *, const VezHashEntry *, const void *),
             const void *key)
{
    for (VezHashEntry **pp = &t->bucket[b]; *pp; pp = &(*pp)->next) {
        if (match(t, *pp, key)) {
            VezHashEntry *e = *pp;
            *pp = e->next;
            VezMemFree(t->mem, e);
            t->count--;
            return 1;
        }
    }
    return 0;
}

void x_clean(VezHashTable *t, VezHashFreeF r1, VezHashFree2F r2)
{
    for (uint32_t b = 0; b < t->buckets; ++b) {
        VezHashEntry *e = t->bucket[b];
        while (e) {
            VezHashEntry *next = e->next;
            if (r1) r1(t->mem, e->value);
            if (r2) r2(t->mem, e->key, e->value);
            if (e->ownKey && e->key) VezMemFree(t->mem, e->key);
            VezMemFree(t->mem, e);
            e = next;
        }
        t->bucket[b] = nullptr;
    }
    t->count = 0;
}

}  // namespace

VezHashTable *VezHashMake(XmlCtx *xctx, VezMemCtx *m, uint32_t buckets)
{
    if (!xctx || !m) return nullptr;
    if (buckets == 0) buckets = 229;
    else if (buckets < 19) buckets = 19;
    VezHashTable *t = static_cast<VezHashTable *>(VezMemAlloc(m, VEZ_MT(HASHTABLE), 1, 1));
    t->ctx = xctx;
    t->mem = m;
    t->buckets = buckets;
    t->bucket = static_cast<VezHashEntry **>(VezMemAlloc(m, VEZ_MT(POINTER), buckets, 1));
    return t;
}

int VezHashAdd(VezHashTable *t, const char *key, void *value)
{
    if (!t || !key) return 0;
    uint32_t b = x_hash1(t, key);
    for (VezHashEntry *e = t->bucket[b]; e; e = e->next)
        if (strcmp(static_cast<const char *>(e->key), key) == 0) return 0;
    x_newEntry(t, b, const_cast<char *>(key), value);
    return 1;
}

int VezHashAdd2(VezHashTable *t, const uint16_t *key, void *value)
{
    if (!t || !key) return 0;
    uint32_t b = x_hash2(t, key, x_len2(key));
    for (VezHashEntry *e = t->bucket[b]; e; e = e->next)
        if (x_eq2(t, static_cast<const uint16_t *>(e->key), key)) return 0;
    x_newEntry(t, b, const_cast<uint16_t *>(key), value);
    return 1;
}

void *VezHashFind(VezHashTable *t, const char *key)
{
    if (!t || !key || !t->bucket || t->count == 0) return nullptr;
    for (VezHashEntry *e = t->bucket[x_hash1(t, key)]; e; e = e->next)
        if (strcmp(static_cast<const char *>(e->key), key) == 0) return e->value;
    return nullptr;
}

void *VezHashFind2(VezHashTable *t, const uint16_t *key)
{
    if (!t || !key || !t->bucket || t->count == 0) return nullptr;
    for (VezHashEntry *e = t->bucket[x_hash2(t, key, x_len2(key))]; e; e = e->next)
        if (x_eq2(t, static_cast<const uint16_t *>(e->key), key)) return e->value;
    return nullptr;
}

int VezHashDelete(VezHashTable *t, const char *key)
{
    if (!t || !key) return 0;
    return x_delete(t, x_hash1(t, key),
                    [](const VezHashTable *, const VezHashEntry *e, const void *k) {
                        return strcmp(static_cast<const char *>(e->key), static_cast<const char *>(k)) == 0;
                    },
                    key);
}

int VezHashDelete2(VezHashTable *t, const uint16_t *key)
{
    if (!t || !key) return 0;
    return x_delete(t, x_hash2(t, key, x_len2(key)),
                    [](const VezHashTable *tt, const VezHashEntry *e, const void *k) {
                        return x_eq2(tt, static_cast<const uint16_t *>(e->key), static_cast<const uint16_t *>(k));
                    },
                    key);
}

int VezHashClean(VezHashTable *t, VezHashFreeF release)
{
    if (!t) return 1;
    x_clean(t, release, nullptr);
    return 0;
}

int VezHashClean2(VezHashTable *t, VezHashFree2F release)
{
    if (!t) return 1;
    x_clean(t, nullptr, release);
    return 0;
}

int VezHashFree(VezHashTable *t, VezHashFreeF release)
{
    if (!t) return 1;
    x_clean(t, release, nullptr);
    VezMemCtx *m = t->mem;
    VezMemFree(m, t->bucket);
    if (t->it) VezMemFree(m, t->it);
    VezMemFree(m, t);
    return 0;
}

int VezHashFree2(VezHashTable *t, VezHashFree2F release)
{
    if (!t) return 1;
    x_clean(t, nullptr, release);
    VezMemCtx *m = t->mem;
    VezMemFree(m, t->bucket);
    if (t->it) VezMemFree(m, t->it);
    VezMemFree(m, t);
    return 0;
}

int VezHashAdd3(VezHashTable *t, const void *key, size_t len, void *value)
{
    if (!t || (!key && len)) return 0;
    uint32_t b = x_hash3(t, key, len);
    for (VezHashEntry *e = t->bucket[b]; e; e = e->next)
        if (e->keyLen == len && (len == 0 || memcmp(e->key, key, len) == 0)) return 0;
    void *copy = nullptr;
    if (len) {
        copy = VezMemAlloc(t->mem, VEZ_MT(SBCHAR), len, 0);
        memcpy(copy, key, len);
    }
    VezHashEntry *e = x_newEntry(t, b, copy, value);
    e->keyLen = static_cast<uint32_t>(len);
    e->ownKey = copy ? 1 : 0;
    return 1;
}

void *VezHashFind3(VezHashTable *t, const void *key, size_t len)
{
    if (!t || (!key && len) || !t->bucket || t->count == 0) return nullptr;
    for (VezHashEntry *e = t->bucket[x_hash3(t, key, len)]; e; e = e->next)
        if (e->keyLen == len && (len == 0 || memcmp(e->key, key, len) == 0)) return e->value;
    return nullptr;
}

VezHashIt *VezHashGetIt(VezHashTable *t, uint32_t *count)
{
    if (!t || !t->bucket) return nullptr;
    if (!t->it) t->it = static_cast<VezHashIt *>(VezMemAlloc(t->mem, VEZ_MT(HASHIT), 1, 1));
    return VezHashStartIt(t, t->it, count);
}

VezHashIt *VezHashStartIt(VezHashTable *t, VezHashIt *it, uint32_t *count)
{
    if (!t || !t->bucket || !it) return nullptr;
    it->bucket = t->bucket;
    it->buckets = t->buckets;
    it->count = t->count;
    it->cur = -1;
    it->entry = nullptr;
    if (count) *count = t->count;
    return it;
}

int VezHashGetItNext(VezHashIt *it, void **key, void **value)
{
    if (key) *key = nullptr;
    if (value) *value = nullptr;
    if (!it || !it->bucket) return 0;
    if (it->entry && it->entry->next) {
        it->entry = it->entry->next;
    } else {
        it->entry = nullptr;
        while (it->cur + 1 < static_cast<int64_t>(it->buckets)) {
            ++it->cur;
            if (it->bucket[it->cur]) {
                it->entry = it->bucket[it->cur];
                break;
            }
        }
        if (!it->entry) {
            it->cur = it->buckets;   // stays at the end
            return 0;
        }
    }
    if (key) *key = it->entry->key;
    if (value) *value = it->entry->value;
    return 1;
}

namespace {
// Width tags of the intern table's entries (kept in the length word).
constexpr uint32_t kNarrow = 1, kWide = 2;

VezHashTable *x_intern(VezMemCtx *m)
{
    if (!m->intern) m->intern = VezHashMake(m->xctx, m, 229);
    return m->intern;
}

// The intern table is only searched, never walked, so its buckets need
// not follow the other tables' hash: one multiply per unit and a single
// division at the end (a division per unit costs more than the rest of
// the lookup of a short name).
template <typename U>
uint32_t x_internBucket(const VezHashTable *t, const U *k, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ k[i]) * 16777619u;
    return h % t->buckets;
}
}  // namespace

char *VezHashNString(VezMemCtx *m, const char *s, size_t n)
{
    if (!m || !s) return nullptr;
    VezHashTable *t = x_intern(m);
    uint32_t b = x_internBucket(t, reinterpret_cast<const unsigned char *>(s), n);
    // One table holds both widths; an entry is compared only with strings
    // of its own width.
    for (VezHashEntry *e = t->bucket[b]; e; e = e->next) {
        if (e->keyLen != kNarrow) continue;
        const char *k = static_cast<const char *>(e->key);
        if (strncmp(k, s, n) == 0 && k[n] == '\0') return const_cast<char *>(k);
    }
    char *copy = VezMemStr0(m, n ? s : "", n);
    x_newEntry(t, b, copy, nullptr)->keyLen = kNarrow;
    return copy;
}

char *VezHashString(VezMemCtx *m, const char *s)
{
    if (!m || !s) return nullptr;
    return VezHashNString(m, s, strlen(s));
}

uint16_t *VezHashNString2(VezMemCtx *m, const uint16_t *s, size_t n)
{
    if (!m || !s) return nullptr;
    VezHashTable *t = x_intern(m);
    uint32_t b = x_internBucket(t, s, n);
    for (VezHashEntry *e = t->bucket[b]; e; e = e->next) {
        if (e->keyLen != kWide) continue;
        // The same n units, none of them NUL, and the entry ends there.
        const uint16_t *k = static_cast<const uint16_t *>(e->key);
        size_t i = 0;
        while (i < n && k[i] && k[i] == s[i]) ++i;
        if (i == n && k[n] == 0) return const_cast<uint16_t *>(k);
    }
    static const uint16_t kEmpty[1] = {0};
    uint16_t *copy = VezMemStr2(m, n ? s : kEmpty, n);
    x_newEntry(t, b, copy, nullptr)->keyLen = kWide;
    return copy;
}

uint16_t *VezHashString2(VezMemCtx *m, const uint16_t *s)
{
    if (!m || !s) return nullptr;
    return VezHashNString2(m, s, x_len2(s));
}
