// The document body on the multi-byte path: start tags with their
// qualified names and normalised attribute values, element content
// (character data, CDATA sections, comments, processing instructions,
// end tags) and processing instructions anywhere.
//
// The element loop keeps its open elements in a frame stack of the
// document memory rather than on the machine stack, so that the nesting
// limit (1999 open elements) holds on small thread stacks too.
#include "vekparseint.h"

#include <cstring>

namespace {

enum : uint32_t { VEZ_DEPTH_MAX = 2000, VEZ_QNAME_MAX = 254 };

// White space: one test of a mask for the four characters.
bool x_sp(uint32_t c)
{
    constexpr uint64_t kSpace = (uint64_t{1} << 0x20) | (1u << 0x09) | (1u << 0x0A) | (1u << 0x0D);
    return c <= 0x20 && ((kSpace >> c) & 1u) != 0;
}

// ASCII names by a table: 1 a name start character, 2 a name character,
// 4 a name character other than the colon (the run of a name part).
struct AsciiNames {
    uint8_t cls[128] = {};
    constexpr AsciiNames()
    {
        for (int c = 0; c < 128; ++c) {
            bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
            bool name = start || (c >= '0' && c <= '9') || c == '.' || c == '-';
            cls[c] = static_cast<uint8_t>((start ? 1 : 0) | (name ? 2 : 0) | (name && c != ':' ? 4 : 0));
        }
    }
};
constexpr AsciiNames kAsciiNames;

bool x_nameStartWide(VezCtx *ctx, uint32_t c)
{
    int bad = 0;
    return VezParseU16NameStart(ctx, c, &bad) && !bad;
}

inline bool x_nameStart(VezCtx *ctx, uint32_t c)
{
    if (c < 0x80) return (kAsciiNames.cls[c] & 1) != 0;
    return x_nameStartWide(ctx, c);
}

inline bool x_nameChar(VezCtx *ctx, uint32_t c)
{
    if (c < 0x80) return (kAsciiNames.cls[c] & 2) != 0;
    return VezParseU16NameChar(ctx, c);
}

using Units16 = VezRun<uint16_t>;

// The character a predefined entity stands for, taken as it stands
// instead of through a source of its own; 0 for any other entity (and
// for data encodings whose names are not ASCII bytes or units).
uint32_t x_predefined(const VezCtx *ctx, const VezEntity *e)
{
    if (!e || !(e->kind & VEZ_ENT_PREDEFINED) || !e->name) return 0;
    uint32_t a, b;
    if (ctx->xctx->unicode) {
        const uint16_t *n = static_cast<const uint16_t *>(e->name);
        a = n[0];
        b = a ? n[1] : 0;
    } else if (VezUtf8Set(ctx->xctx->dataLid->csid)) {
        const uint8_t *n = static_cast<const uint8_t *>(e->name);
        a = n[0];
        b = a ? n[1] : 0;
    } else {
        return 0;
    }
    switch (a) {
    case 'l': return '<';
    case 'g': return '>';
    case 'q': return '"';
    case 'a': return b == 'm' ? '&' : '\'';
    default: return 0;
    }
}

// Units as a NUL-terminated string of the data encoding: interned when
// intern is set (SAX mode recycles string memory), else in string memory.
// NULL when the text cannot be represented in the data encoding.
int x_intern(const VezCtx *ctx) { return ctx->sax || ctx->evMode; }

// Room for k bytes and a NUL of a name or value that stays with the tree:
// packed into the string blocks in DOM mode (nothing frees such a string
// on its own; the blocks go with the document), else a block of its own,
// which SAX and pull mode give back with their attribute nodes.
// SAX and pull mode: the attribute values of one start tag, packed into
// blocks that are taken again by the next tag (the values live only for
// the start callback or event), instead of a block of their own per value.  A tag
// that outgrows the first block chains more; the next tag then starts
// with one block as large as all of them.
struct ValBlk {
    ValBlk *next;
    size_t  cap, used;
};

struct ValArea {
    VezMemCtx *m;
    ValBlk    *cur;   // the block being filled; older ones through next
};

// The block of a full (or absent) area: a new one chained in front.
__attribute__((noinline)) char *x_areaGrow(ValArea *a, size_t k)
{
    ValBlk *b = a->cur;
    size_t cap = b ? b->cap * 2 : 1024;
    while (cap < k) cap *= 2;
    ValBlk *nb = static_cast<ValBlk *>(VezMemAlloc(a->m, VEZ_MT(SBCHAR), sizeof(ValBlk) + cap, 0));
    nb->next = b;
    nb->cap = cap;
    nb->used = k;
    a->cur = nb;
    return reinterpret_cast<char *>(nb + 1);
}

inline char *x_areaTake(ValArea *a, size_t k)
{
    ValBlk *b = a->cur;
    if (!b) return x_areaGrow(a, k);
    size_t at = (b->used + 1) & ~static_cast<size_t>(1);   // UTF-16 values stay aligned
    if (at + k > b->cap) return x_areaGrow(a, k);
    b->used = at + k;
    return reinterpret_cast<char *>(b + 1) + at;
}

// A new tag: the values of the last one are gone.
void x_areaReset(ValArea *a)
{
    ValBlk *b = a->cur;
    if (!b) return;
    if (b->next) {
        size_t total = 0;
        while (b) {
            ValBlk *next = b->next;
            total += b->cap;
            VezMemFree(a->m, b);
            b = next;
        }
        a->cur = nullptr;
        x_areaTake(a, total);
        b = a->cur;
    }
    b->used = 0;
}

void x_areaDrop(ValArea *a)
{
    for (ValBlk *b = a->cur; b;) {
        ValBlk *next = b->next;
        VezMemFree(a->m, b);
        b = next;
    }
    a->cur = nullptr;
}

char *x_room(VezCtx *ctx, size_t k, ValArea *area)
{
    VezMemCtx *m = ctx->mem;
    if (area) return x_areaTake(area, k + 1);
    if (!x_intern(ctx) && !m->strOpen) return k ? VezMemStr0(m, nullptr, k) : VezMemStr0(m, "", 0);
    return static_cast<char *>(VezMemAlloc(m, VEZ_MT(SBCHAR), k + 1, 0));
}

// area: where an attribute value of SAX mode goes (else NULL); *inArea
// tells whether the result was put there.
void *x_store(VezCtx *ctx, const uint16_t *u, size_t n, int intern, size_t *bytes, ValArea *area = nullptr,
              bool *inArea = nullptr)
{
    VezMemCtx *m = ctx->mem;
    XmlCtx *x = ctx->xctx;
    if (inArea) *inArea = false;
    if (intern) area = nullptr;
    if (x->unicode) {
        if (bytes) *bytes = n * 2;
        if (intern) return VezHashNString2(m, u, n);
        if (!x_intern(ctx) && !m->strOpen) {
            static const uint16_t none[1] = {0};
            return VezMemStr2(m, n ? u : none, n);
        }
        uint16_t *s = area ? reinterpret_cast<uint16_t *>(x_areaTake(area, (n + 1) * 2))
                           : static_cast<uint16_t *>(VezMemAlloc(m, VEZ_MT(UCS2CHAR), n + 1, 0));
        if (area && inArea) *inArea = true;
        if (n) memcpy(s, u, n * 2);
        s[n] = 0;
        return s;
    }
    if (VezUtf8Set(x->dataLid->csid)) {
        if (area && !intern) {
            // A value of the current tag in UTF-8 data: narrowed into its
            // room while the same pass checks that it is ASCII (most
            // values are).  Otherwise the room stays unused until the next
            // tag takes the area again, and the value takes the road below.
            char *out = x_areaTake(area, n + 1);
            uint16_t any = 0;
            for (size_t i = 0; i < n; ++i) {
                any |= u[i];
                out[i] = static_cast<char>(u[i]);
            }
            if (any < 0x80) {
                out[n] = '\0';
                if (bytes) *bytes = n;
                if (inArea) *inArea = true;
                return out;
            }
        }
        // UTF-8 data, ASCII units (most names and values): one unit is one
        // byte, narrowed in a plain loop the compiler can widen.
        uint16_t any = 0;
        for (size_t i = 0; i < n; ++i) any |= u[i];
        if (any < 0x80) {
            if (bytes) *bytes = n;
            char stack[1024];
            if (intern && n < sizeof stack) {
                for (size_t i = 0; i < n; ++i) stack[i] = static_cast<char>(u[i]);
                return VezHashNString(m, stack, n);
            }
            char *out = intern ? static_cast<char *>(VezMemAlloc(m, VEZ_MT(SBCHAR), n + 1, 0)) : x_room(ctx, n, area);
            if (area && inArea) *inArea = true;
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(u[i]);
            out[n] = '\0';
            if (!intern) return out;
            void *r = VezHashNString(m, out, n);
            VezMemFree(m, out);
            return r;
        }
        // UTF-8 data: the exact size, and names interned from the stack.
        long len = VezU16Utf8Len(u, n);
        if (len >= 0) {
            size_t k = static_cast<size_t>(len);
            if (bytes) *bytes = k;
            char stack[1024];
            if (intern && k < sizeof stack) {
                if (n) VezU16ToData(x, stack, k, u, n, x->nlsGlobal);
                return VezHashNString(m, stack, k);
            }
            char *out = intern ? static_cast<char *>(VezMemAlloc(m, VEZ_MT(SBCHAR), k + 1, 0)) : x_room(ctx, k, area);
            if (area && inArea) *inArea = true;
            if (n) VezU16ToData(x, out, k, u, n, x->nlsGlobal);
            out[k] = '\0';
            if (!intern) return out;
            void *r = VezHashNString(m, out, k);
            VezMemFree(m, out);
            return r;
        }
    }
    uint32_t ratio = VezDataRatio(x);
    size_t cap = n * (ratio ? ratio : 4) + 1;
    char *tmp = static_cast<char *>(VezMemAlloc(m, VEZ_MT(SBCHAR), cap, 0));
    long got = n ? VezU16ToData(x, tmp, cap - 1, u, n, x->nlsGlobal) : 0;
    // A full buffer is a cut name or value, never a result.
    if (got < 0 || static_cast<size_t>(got) >= cap || (n && VezNlsFull(x))) {
        VezMemFree(m, tmp);
        return nullptr;
    }
    tmp[got] = '\0';
    if (bytes) *bytes = static_cast<size_t>(got);
    if (!intern) return tmp;
    void *r = VezHashNString(m, tmp, static_cast<size_t>(got));
    VezMemFree(m, tmp);
    return r;
}

// A value of the current tag in UTF-8 data, narrowed into the tag's area
// when it is ASCII (most values are); NULL for any other, whose room then
// stays unused until the next tag takes the area again.  The common case
// of x_store without its set-up, at the place of every value.
inline char *x_areaAscii(ValArea *area, const uint16_t *u, size_t n)
{
    char *out = x_areaTake(area, n + 1);
    uint16_t any = 0;
    for (size_t i = 0; i < n; ++i) {
        any |= u[i];
        out[i] = static_cast<char>(u[i]);
    }
    if (any >= 0x80) return nullptr;
    out[n] = '\0';
    return out;
}

size_t x_len(VezCtx *ctx, const void *s)
{
    if (!s) return 0;
    if (!ctx->xctx->unicode) return strlen(static_cast<const char *>(s));
    size_t n = 0;
    for (const uint16_t *p = static_cast<const uint16_t *>(s); *p; ++p) ++n;
    return n;
}

// A value in the data encoding against an ASCII word.
bool x_sameData(VezCtx *ctx, const void *v, const char *ascii)
{
    if (!v) return false;
    if (!ctx->xctx->unicode) return strcmp(static_cast<const char *>(v), ascii) == 0;
    const uint16_t *u = static_cast<const uint16_t *>(v);
    size_t i = 0;
    for (; ascii[i]; ++i)
        if (u[i] != static_cast<unsigned char>(ascii[i])) return false;
    return u[i] == 0;
}

bool x_same16(const uint16_t *u, size_t n, const char *ascii)
{
    size_t k = strlen(ascii);
    if (k != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (u[i] != static_cast<unsigned char>(ascii[i])) return false;
    return true;
}

struct QName {
    uint16_t units[256];
    size_t   n;
    void    *name;
    void    *prefix;
    uint8_t  localOff;
};

// The interned names (and prefixes) of the short qualified names met
// lately, by their units: a document repeats a few names, and finding one
// here skips its conversion and the intern table.  Two slots share a set,
// so that two names of one set (the element names of a deep document are
// dozens) do not push each other out on every tag.  Interned strings stay
// until the document's strings go, after the tags that keep this cache.
struct NameCache {
    enum { kSets = 64, kWays = 2, kSlots = kSets * kWays, kUnits = 32 };
    struct Slot {
        uint16_t units[kUnits];
        size_t   n;   // 0: empty
        void    *name;
        void    *prefix;
        uint8_t  localOff;
    };
    Slot    slot[kSlots];
    uint8_t victim[kSets];   // the way the next miss of a set takes
};

// The first n units (1 to kUnits) of a slot and of a name, four at a
// time: both arrays hold at least kUnits units, so the last word may read
// units past n, which the mask leaves out.
inline bool x_sameUnits(const uint16_t *a, const uint16_t *b, size_t n)
{
    size_t i = 0;
    uint64_t x, y;
    for (; i + 4 <= n; i += 4) {
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    if (i == n) return true;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    const uint64_t mask = (uint64_t{1} << (16 * (n - i))) - 1;
    return ((x ^ y) & mask) == 0;
}

// The hash of a name's units, step by step as a scanner meets them (one
// step per unit from kNameHash0); a slot is only ever taken after a full
// comparison.
constexpr uint32_t kNameHash0 = 5381;
inline uint32_t x_nameHashStep(uint32_t h, uint16_t unit) { return h * 33u + unit; }
inline uint32_t x_nameHash(const uint16_t *u, size_t n)
{
    uint32_t h = kNameHash0;
    for (size_t i = 0; i < n; ++i) h = x_nameHashStep(h, u[i]);
    return h;
}

// The slot that holds the name of n units u (h its x_nameHash), else NULL
// with *spare the slot to take for it.
__attribute__((always_inline)) inline NameCache::Slot *x_cacheFind(NameCache *nc, const uint16_t *u, size_t n,
                                                                  uint32_t h, NameCache::Slot **spare)
{
    uint32_t set = (h * 0x9E3779B1u) >> 26;   // 64 sets
    NameCache::Slot *ways = &nc->slot[set * NameCache::kWays];
    for (uint32_t w = 0; w < NameCache::kWays; ++w) {
        NameCache::Slot *sl = &ways[w];
        if (sl->n == n && x_sameUnits(sl->units, u, n)) return sl;
    }
    // The way the name would take; the turn of the set moves on only when
    // it is taken (x_cacheFill), so that looking twice changes nothing.
    const uint8_t v = nc->victim[set];
    *spare = ways[0].n == 0 ? &ways[0] : ways[1].n == 0 ? &ways[1] : &ways[v];
    return nullptr;
}

// Takes the slot x_cacheFind gave for a name it did not find.
void x_cacheFill(NameCache *nc, NameCache::Slot *slot, const QName *q)
{
    const size_t at = static_cast<size_t>(slot - nc->slot);
    uint8_t &v = nc->victim[at / NameCache::kWays];
    if (at % NameCache::kWays == v) v = static_cast<uint8_t>((v + 1) % NameCache::kWays);
    memcpy(slot->units, q->units, q->n * 2);
    slot->n = q->n;
    slot->name = q->name;
    slot->prefix = q->prefix;
    slot->localOff = q->localOff;
}

// A name met before that lies whole in the current block, ASCII and
// without a colon, ended by an ASCII character other than a line end (the
// usual tag and attribute name): read, found and its end taken in one
// pass, without the reader's steps, and true.  False for any other name
// or one not in the cache, with nothing read; x_qname then reads it.
inline bool x_qnameKnown(VezCtx *ctx, uint32_t first, QName *q, uint32_t *c, NameCache *nc)
{
    const uint16_t *p = ctx->mbCur, *e = ctx->mbEnd;
    if (!nc || first >= 0x80 || first == ':' || !p) return false;
    if (e - p > NameCache::kUnits - 1) e = p + (NameCache::kUnits - 1);
    const uint16_t *r = p;
    size_t k = 1;
    q->units[0] = static_cast<uint16_t>(first);
    uint32_t h = x_nameHashStep(kNameHash0, static_cast<uint16_t>(first));
    for (; r < e && *r < 0x80 && (kAsciiNames.cls[*r] & 4); ++r) {
        q->units[k++] = *r;
        h = x_nameHashStep(h, *r);
    }
    if (r == e || *r >= 0x80 || (kAsciiNames.cls[*r] & 2) || *r == 0x0A) return false;
    NameCache::Slot *spare = nullptr;
    NameCache::Slot *hit = x_cacheFind(nc, q->units, k, h, &spare);
    if (!hit) return false;
    q->n = k;
    q->units[k] = 0;
    q->name = hit->name;
    q->prefix = hit->prefix;
    q->localOff = hit->localOff;
    *c = *r;
    ctx->mbCur = r + 1;
    return true;
}

// A qualified name from its first character (a name-start character
// already read); *c the character that ended it.  nc: the names met
// before, when names are interned (else NULL).  One body for both data
// forms: the units are gathered alike, and only the stored name and the
// local-name offset differ (bytes of the data encoding, or UTF-16).
uint32_t x_qname(VezCtx *ctx, uint32_t first, QName *q, uint32_t *c, NameCache *nc)
{
    size_t n = 0, colonAt = 0;
    int colons = 0;
    bool notQName = false;
    uint32_t ch = first;
    for (;;) {
        if (n >= VEZ_QNAME_MAX) return VezErrMsg(ctx, VEZERR_TOO_LONG, "QName", 256u);
        q->units[n++] = static_cast<uint16_t>(ch);
        if (ch == ':') {
            if (++colons == 1) colonAt = n - 1;
            ch = VezParseMultiNextChar(ctx);
            if (!x_nameStart(ctx, ch) || ch == ':') notQName = true;
        } else {
            // The ASCII name characters that follow in the current block
            // (no colon, no line end) are taken as one run.
            const uint16_t *p = ctx->mbCur, *e = ctx->mbEnd;
            if (p) {
                size_t room = VEZ_QNAME_MAX - n;
                if (static_cast<size_t>(e - p) > room) e = p + room;
                const uint16_t *r = p;
                while (r < e && *r < 0x80 && (kAsciiNames.cls[*r] & 4)) q->units[n++] = *r++;
                ctx->mbCur = r;
            }
            ch = VezParseMultiNextChar(ctx);
        }
        if (!x_nameChar(ctx, ch)) break;
    }
    q->n = n;
    q->units[n] = 0;
    *c = ch;
    NameCache::Slot *slot = nullptr;
    NameCache::Slot *hit =
        nc && n <= NameCache::kUnits ? x_cacheFind(nc, q->units, n, x_nameHash(q->units, n), &slot) : nullptr;
    if (hit) {
        q->name = hit->name;
        q->prefix = hit->prefix;
        q->localOff = hit->localOff;
        return 0;
    }
    size_t bytes = 0;
    q->name = x_store(ctx, q->units, n, x_intern(ctx), &bytes);
    if (!q->name) return VezErrMsg(ctx, VEZERR_INTERNAL, "MultiQName overflow");
    if (q->units[0] == ':' || q->units[n - 1] == ':' || colons > 1 || notQName)
        return VezErrMsg(ctx, 110, "QName", q->name);
    q->prefix = nullptr;
    q->localOff = 0;
    if (colons) {
        size_t pb = 0;
        q->prefix = x_store(ctx, q->units, colonAt, x_intern(ctx), &pb);
        if (!q->prefix) return VezErrMsg(ctx, VEZERR_INTERNAL, "MultiQName overflow");
        size_t off = ctx->xctx->unicode ? (colonAt + 1) * 2 : pb + 1;
        // The local-name offset is one byte wide.
        if (off > 255) return VezErrMsg(ctx, VEZERR_TOO_LONG, "QName", 256u);
        q->localOff = static_cast<uint8_t>(off);
    }
    if (slot) x_cacheFill(nc, slot, q);
    return 0;
}

// The qualified name converted into a data encoding other than UTF-16.
uint32_t VezParseMultiQName(VezCtx *ctx, uint32_t first, QName *q, uint32_t *c, NameCache *nc)
{
    return x_qname(ctx, first, q, c, nc);
}

// The qualified name kept in UTF-16 for UTF-16 data.
uint32_t VezParseUnicodeQName(VezCtx *ctx, uint32_t first, QName *q, uint32_t *c, NameCache *nc)
{
    return x_qname(ctx, first, q, c, nc);
}

// The name production the data form asks for, a name met before taken
// from the cache without reading it again.
inline uint32_t x_tagName(VezCtx *ctx, uint32_t first, QName *q, uint32_t *c, NameCache *nc)
{
    if (x_qnameKnown(ctx, first, q, c, nc)) return 0;
    return ctx->xctx->unicode ? VezParseUnicodeQName(ctx, first, q, c, nc) : VezParseMultiQName(ctx, first, q, c, nc);
}

}  // namespace

// Eq: white space, '=', white space; *c in: the character after the name
// (0: read one), out: the first character after it.
uint32_t VezParseMultiEq(VezCtx *ctx, uint32_t *c)
{
    uint32_t ch = *c ? *c : VezParseMultiNextChar(ctx);
    while (x_sp(ch)) ch = VezParseMultiNextChar(ctx);
    if (ch != '=') return VezErrMsg(ctx, 210, static_cast<unsigned>('='), static_cast<unsigned>(ch));
    do ch = VezParseMultiNextChar(ctx);
    while (x_sp(ch));
    *c = ch;
    return 0;
}

namespace {

// An attribute value after its quote, normalised; the units in *u.
uint32_t VezParseMultiAttrValue(VezCtx *ctx, uint32_t quote, int tokenized, Units16 *u)
{
    if (quote != '"' && quote != '\'') return VezErrMsg(ctx, 243);
    VezInputSource *src = ctx->curSource;
    bool pending = false;
    ctx->attrNormChanged = 0;
    auto add = [&](uint32_t v) {
        if (tokenized) {
            if (v == 0x20) {
                if (u->n == 0 || pending) ctx->attrNormChanged = 1;
                pending = u->n > 0;
                return;
            }
            if (pending) VezRunPut(*u, 0x20);
            pending = false;
        }
        VezRunPut(*u, v);
    };
    for (;;) {
        uint32_t c = VezParseMultiNextChar(ctx);
        if (c == 0) return VezErrMsg(ctx, 7);
        if (c == quote && ctx->curSource == src) break;
        if (c == '<') return VezErrMsg(ctx, 244);
        if (c == '&') {
            VezInputSource *amp = ctx->curSource;
            uint32_t d = VezParseMultiNextChar(ctx);
            if (VezRefSplit(ctx, amp)) return VezErrMsg(ctx, 252);
            if (d == '#') {
                if (ctx->noExpandCharRef) {
                    add('&');
                    add('#');
                    continue;
                }
                uint16_t pair[2] = {0, 0};
                uint32_t rc = VezParseMultiCharEncoding(ctx, pair);
                if (rc) return rc;
                add(pair[0]);
                if (pair[1]) add(pair[1]);
                continue;
            }
            if (!x_nameStart(ctx, d)) return VezErrMsg(ctx, 242);
            uint8_t name[520];
            VezEntity *e = nullptr;
            uint32_t rc = VezParseMultiGERef(ctx, name, d, &e);
            if (rc) return rc;
            // The text of an external entity cannot stand in an attribute value.
            if (e && (e->kind & VEZ_ENT_EXTERNAL) && !(e->kind & VEZ_ENT_UNPARSED)) return VezErrMsg(ctx, 287, name);
            if (uint32_t ch = x_predefined(ctx, e)) {
                add(ch);
                continue;
            }
            rc = VxpmGERefToTextFound(ctx, name, e);
            if (rc) return rc;
            continue;
        }
        add(x_sp(c) ? 0x20u : c);
        if (tokenized) continue;
        // The plain characters that follow in the current block go over
        // as one run: no quote, markup, reference, line end or white
        // space other than the space itself.
        const uint16_t *p = ctx->mbCur, *e = ctx->mbEnd;
        if (!p) continue;
        const uint16_t *q = VezPlainRun(p, e, '"', '\'', '<', '&', false, nullptr);
        if (q != p) {
            VezRunAppend(*u, p, static_cast<size_t>(q - p));
            ctx->mbCur = q;
        }
    }
    if (pending) ctx->attrNormChanged = 1;   // trailing spaces were dropped
    return 0;
}

// A value that normalisation leaves as it stands and that ends in the
// current block: no reference, markup, line end or white space other
// than the space itself up to its closing quote.  Its units are taken
// where they lie (the cursor moves past the quote) instead of being
// collected one by one; NULL for any other value, the cursor unmoved.
const uint16_t *x_plainValue(VezCtx *ctx, uint32_t quote, size_t *n)
{
    const uint16_t *p = ctx->mbCur, *e = ctx->mbEnd;
    if (!p) return nullptr;
    const uint16_t *q = VezPlainRun(p, e, static_cast<uint16_t>(quote), '<', '&', '<', false, nullptr);
    if (q == e || *q != quote) return nullptr;
    *n = static_cast<size_t>(q - p);
    ctx->mbCur = q + 1;
    return p;
}

struct Tag {
    QName           q;
    // Scratch of the attributes, kept from tag to tag of one element loop
    // so that a tag allocates nothing for them.
    QName           aq;
    Units16         val;
    ValArea         vals;   // SAX mode: the values of the current tag
    NameCache       names;  // SAX and pull mode
    bool            utf8;   // UTF-8 data (not UTF-16)
    VezList        *attrs;
    VezElementDecl *decl;
    VezNode        *node;
    uint32_t        nsFlags;
    int             empty;
    int             xmlSpace;   // 1 preserve, 2 default
    uint32_t        line;
};

bool x_sameName(VezCtx *ctx, const void *a, const void *b)
{
    // The attributes of a tag mostly differ in their first character
    // already, and an interned name is its own equal: neither needs the
    // full comparison.
    if (a == b) return true;
    if (!ctx->xctx->unicode) {
        const char *p = static_cast<const char *>(a), *q = static_cast<const char *>(b);
        return *p == *q && strcmp(p, q) == 0;
    }
    const uint16_t *p = static_cast<const uint16_t *>(a), *q = static_cast<const uint16_t *>(b);
    while (*p && *p == *q) ++p, ++q;
    return *p == *q;
}

// No attribute name twice in a tag: the few attributes of most tags are
// compared with those before them (emptying a hash table for every tag
// would cost more than the comparisons); from the sixteenth on, a hash
// table of all of them.
uint32_t x_dupCheck(VezCtx *ctx, const void *name, VezList *attrs, int count)
{
    enum { kLinear = 16 };
    if (count < kLinear) {
        for (void *e = attrs ? attrs->first : nullptr; e; e = static_cast<VezNode *>(e)->next) {
            const VezNode *a = static_cast<const VezNode *>(VxpmListObject(e));
            if (a && a->name && x_sameName(ctx, a->name, name)) return VezErrMsg(ctx, 224, name);
        }
        return 0;
    }
    if (!ctx->dupAttrs) ctx->dupAttrs = VezHashMake(ctx->xctx, ctx->mem, 0);
    if (count == kLinear) {
        VezHashClean(ctx->dupAttrs, nullptr);
        for (void *e = attrs ? attrs->first : nullptr; e; e = static_cast<VezNode *>(e)->next) {
            VezNode *a = static_cast<VezNode *>(VxpmListObject(e));
            if (!a || !a->name) continue;
            if (ctx->xctx->unicode) VezHashAdd2(ctx->dupAttrs, static_cast<const uint16_t *>(a->name), a->name);
            else VezHashAdd(ctx->dupAttrs, static_cast<const char *>(a->name), a->name);
        }
    }
    if (ctx->xctx->unicode) {
        const uint16_t *k = static_cast<const uint16_t *>(name);
        if (VezHashFind2(ctx->dupAttrs, k)) return VezErrMsg(ctx, 224, name);
        VezHashAdd2(ctx->dupAttrs, k, const_cast<void *>(name));
    } else {
        const char *k = static_cast<const char *>(name);
        if (VezHashFind(ctx->dupAttrs, k)) return VezErrMsg(ctx, 224, name);
        VezHashAdd(ctx->dupAttrs, k, const_cast<void *>(name));
    }
    return 0;
}

// SAX mode: the element offset becomes the input offset (bytes of the
// decoded UTF-16 text) of the unit back places before the cursor; the
// running offset counts the text of the blocks already read.
inline void x_markOffset(VezCtx *ctx, int64_t back)
{
    VezInputSource *s = ctx->curSource;
    if (!ctx->sax || !s || !s->mbBlock || !ctx->mbCur) return;
    int64_t at = static_cast<int64_t>(ctx->textOffset) + 2 * ((ctx->mbCur - VezTextBlockChars(s->mbBlock)) - back);
    ctx->elementOffset = at > 0 ? static_cast<uint64_t>(at) : 0u;
}

// The start tag after "<" from the first character of its name.
uint32_t VezParseMultiElementStart(VezCtx *ctx, uint32_t first, Tag *t)
{
    t->line = ctx->line;
    VezEntity *tagEntity = ctx->curSource ? ctx->curSource->entity : nullptr;
    t->xmlSpace = 0;
    t->attrs = nullptr;
    t->decl = nullptr;
    t->node = nullptr;
    t->nsFlags = 0;
    t->empty = 0;
    if (!x_nameStart(ctx, first)) return VezParseCharError(ctx, first);
    // SAX and pull mode: the values live until the next start tag at most
    // (pull mode releases a tag's attributes at the step after its event).
    ValArea *area = x_intern(ctx) ? &t->vals : nullptr;
    if (area) x_areaReset(area);
    x_markOffset(ctx, 2);
    uint32_t c = 0;
    NameCache *nc = x_intern(ctx) ? &t->names : nullptr;
    uint32_t rc = x_tagName(ctx, first, &t->q, &c, nc);
    if (rc) return rc;
    if (ctx->dtd) {
        // A DTD without element declarations (most documents have only the
        // predefined entities) has nothing to find.
        const VezHashTable *els = ctx->dtd->elements;
        t->decl = els && els->count ? VxpmFindElement(ctx, t->q.name) : nullptr;
        if (!t->decl && ctx->validate) return VezErrMsg(ctx, 104, t->q.name);
    }
    while (x_sp(c)) c = VezParseMultiNextChar(ctx);
    int count = 0;
    QName *aq = &t->aq;
    Units16 &val = t->val;
    while (x_nameStart(ctx, c)) {
        rc = x_tagName(ctx, c, aq, &c, nc);
        VezAttrDecl *ad = !rc && t->decl ? VxpmAttrFind(ctx, t->decl, aq->name) : nullptr;
        if (!rc) rc = VezParseMultiEq(ctx, &c);
        val.n = 0;
        void *value = nullptr;
        // Pull mode with attribute events: the value production records
        // the pieces of the value (entity references and their ends) in
        // the attribute's record as it reads.
        bool pieces = ctx->evMode && ctx->evCur && (ctx->evPullOptions & VEZ_PULL_ATTR_EVENTS);
        if (!rc && pieces) {
            VezEvAttr *rec = VezParseEvAttrMake(ctx, &ctx->evCur->attrRecs, aq->name, aq->localOff);
            ctx->evUnexpandedRef = 0;
            rc = ctx->xctx->unicode ? VezParseUnicodeAttrValue(ctx, c, &value, ad && ad->type != 0, rec)
                                    : VezParseEvMultiAttrValue(ctx, c, &value, ad && ad->type != 0, rec);
            if (!rc && ctx->evUnexpandedRef) ctx->evCur->attrEntitySeen = 1;
            if (!rc) ++ctx->evCur->attrCount;
        }
        // The units of the normalised value: in the current block when the
        // value lies there whole as it stands, else collected in val.
        const uint16_t *vu = nullptr;
        size_t vn = 0;
        if (!rc && !pieces) {
            if (!(ad && ad->type != 0) && (c == '"' || c == '\'') && (vu = x_plainValue(ctx, c, &vn)) != nullptr) {
                ctx->attrNormChanged = 0;
            } else {
                rc = VezParseMultiAttrValue(ctx, c, ad && ad->type != 0, &val);
                vu = val.p ? val.p : aq->units;
                vn = val.n;
            }
        }
        if (!rc && ad && ad->external && ctx->attrNormChanged) rc = VxpvStandaloneUse(ctx, true, aq->name);
        if (!rc) rc = x_dupCheck(ctx, aq->name, t->attrs, count);
        bool inArea = false;
        if (!rc && !pieces && area && t->utf8 && (value = x_areaAscii(area, vu, vn)) != nullptr) {
            inArea = true;
        } else if (!rc && !pieces) {
            value = x_store(ctx, vu, vn, 0, nullptr, area, &inArea);
            if (!value) rc = VezErrMsg(ctx, VEZERR_INTERNAL, "MultiAttrValue overflow");
        }
        if (!rc && aq->n == 9 && aq->units[3] == ':' && x_same16(aq->units, aq->n, "xml:space")) {
            if (pieces) {
                t->xmlSpace = x_sameData(ctx, value, "preserve") ? 1 : x_sameData(ctx, value, "default") ? 2 : 0;
            } else if (x_same16(vu, vn, "preserve")) t->xmlSpace = 1;
            else if (x_same16(vu, vn, "default")) t->xmlSpace = 2;
            else t->xmlSpace = 0;
        }
        if (!rc) rc = VxpmAddAttribute(ctx, &t->attrs, aq->name, aq->prefix, aq->localOff, value, ad);
        if (!rc && !pieces && !inArea && x_intern(ctx) && t->attrs && t->attrs->last) {
            // SAX and pull mode: the value stored above goes with its
            // attribute node, freed after the start callback or event, so
            // a long document does not keep every value it has read.
            VezNode *an = static_cast<VezNode *>(VxpmListObject(t->attrs->last));
            if (an && an->value == value && !(an->flags & VEZ_NF_OWN_VALUE)) an->flags |= VEZ_NF_OWN_VALUE;
            else if (an && an->value != value) VezMemFree(ctx->mem, value);
        }
        if (rc) {
            return rc;
        }
        ++count;
        c = VezParseMultiNextChar(ctx);
        if (!x_sp(c) && c != '>' && c != '/') {
            return VezErrMsg(ctx, 240);
        }
        while (x_sp(c)) c = VezParseMultiNextChar(ctx);
    }
    if (c == '/') {
        if (VezParseMultiNextChar(ctx) != '>') return VezErrMsg(ctx, 240);
        t->empty = 1;
    } else if (c != '>') {
        return VezErrMsg(ctx, 240);
    }
    // A tag begins and ends in the same entity.
    if ((ctx->curSource ? ctx->curSource->entity : nullptr) != tagEntity) return VezErrMsg(ctx, 252);
    if (t->decl) t->attrs = VxpmDefAttr(ctx, t->decl, t->attrs);
    // Validating: the attribute checks.
    if (ctx->validate && (rc = VxpvStartTag(ctx, t->decl, t->attrs)) != 0) return rc;
    rc = VxpmCreateElement(ctx, t->q.name, t->q.prefix, t->q.localOff, t->attrs, &t->node, &t->nsFlags);
    if (rc) return rc;
    x_markOffset(ctx, 1);
    if (t->empty && ctx->sax && ctx->sax->endElement && ctx->sax->endElement(ctx->saxCtx, t->q.name))
        return VezErrMsg(ctx, 222);
    if (t->node) {
        if (t->xmlSpace == 1) t->node->flags |= VEZ_NF_PRESERVE;
        t->node->line = t->line;
        t->node->source = ctx->curSource ? ctx->curSource->location : nullptr;
    }
    return 0;
}

// An open element of the loop.
using Frame = VezElemFrame;

VezEntity *x_entity(VezCtx *ctx) { return ctx->curSource ? ctx->curSource->entity : nullptr; }

// Character data from its first unit (already read) up to '<', which is
// consumed; the text goes to the memory context's open string (the SAX
// scratch area in SAX mode).  A literal "]]>" is refused: XML 1.0 keeps
// it for the end of CDATA sections; one made by references is text.
// SAX mode, UTF-8 data: the text in out, a buffer of the element loop
// taken again by every text (the text lives only for its callback),
// rather than in the memory context's string area; *len its bytes.
// NULL when the conversion fails (the string area's road then reports it).
void *x_saxText(VezCtx *ctx, const Units16 &u, VezRun<uint8_t> &out, size_t *len)
{
    XmlCtx *x = ctx->xctx;
    size_t need = u.n * 3 + 1;   // the most UTF-8 bytes a UTF-16 unit takes, and the NUL
    if (need > out.cap) {
        size_t cap = out.cap ? out.cap : 256;
        while (cap < need) cap *= 2;
        if (out.p) VezMemFree(out.m, out.p);
        out.p = static_cast<uint8_t *>(VezMemAlloc(out.m, VEZ_MT(SBCHAR), cap, 0));
        out.cap = cap;
    }
    if (u.n <= 16) {
        // Short texts (the line ends and words between tags) of ASCII
        // units are narrowed here, without the conversion's set-up; any
        // other is converted over what this wrote.
        uint16_t any = 0;
        for (size_t i = 0; i < u.n; ++i) {
            any |= u.p[i];
            out.p[i] = static_cast<uint8_t>(u.p[i]);
        }
        if (any < 0x80) {
            out.p[u.n] = 0;
            *len = u.n;
            if (pdnlGlobal *g = x->nlsGlobal) g->status = 0, g->nsubst = 0;   // as a conversion leaves it
            return out.p;
        }
    }
    long k = u.n ? VezU16ToData(x, out.p, need - 1, u.p, u.n, x->nlsGlobal) : 0;
    if (k < 0 || (u.n && VezNlsFull(x))) return nullptr;
    out.p[k] = 0;
    *len = static_cast<size_t>(k);
    return out.p;
}

// SAX mode, UTF-8 data: a short text that lies whole in the current block
// up to the '<' that ends it, ASCII, with no reference, bracket, '>' or
// line end after its first unit c (the usual word or line end between
// tags): its bytes in out (*len of them, *ws when it is white space), the
// '<' consumed, without the character-data scanner's set-up.  False, with
// nothing read, for any other text, which the scanner then takes.
bool x_quickText(VezCtx *ctx, uint32_t c, VezRun<uint8_t> &out, size_t *len, int *ws)
{
    enum { kShort = 32 };
    if (c == 0 || c >= 0x80 || c == '<' || c == '&' || c == ']' || c == '>') return false;
    const uint16_t *p = ctx->mbCur, *e = ctx->mbEnd;
    if (!p || !out.p) return false;
    if (e - p > kShort) e = p + kShort;
    bool solid = false;
    const uint16_t *q = VezPlainRun(p, e, '<', '&', ']', '>', true, &solid);
    const size_t n = 1 + static_cast<size_t>(q - p);
    if (q == e || *q != '<' || n + 1 > out.cap) return false;
    uint8_t *o = out.p;
    o[0] = static_cast<uint8_t>(c);
    if (!VezNarrowAscii(p, n - 1, o + 1, ctx->xctx->nlsGlobal)) return false;
    o[n] = 0;
    *len = n;
    *ws = x_sp(c) && !solid;
    ctx->mbCur = q + 1;
    return true;
}

uint32_t x_charData(VezCtx *ctx, uint32_t c, void **text, int *ws, Units16 &u, VezRun<uint8_t> *saxOut = nullptr,
                    size_t *saxLen = nullptr)
{
    *text = nullptr;
    u.n = 0;
    int white = 1, brackets = 0;
    VezInputSource *bracketSource = nullptr;
    uint32_t rc = 0;
    for (;; c = VezParseMultiNextChar(ctx)) {
        if (c == 0) {
            rc = VezErrMsg(ctx, 7);
            break;
        }
        if (c == '<') break;
        if (c == '&') {
            brackets = 0;
            VezInputSource *amp = ctx->curSource;
            uint32_t n = VezParseMultiNextChar(ctx);
            if (VezRefSplit(ctx, amp)) {
                rc = VezErrMsg(ctx, 252);
                break;
            }
            if (n == '#') {
                if (ctx->noExpandCharRef) {
                    VezRunPut(u, '&');
                    VezRunPut(u, '#');
                    white = 0;
                    continue;
                }
                uint16_t pair[2] = {0, 0};
                rc = VezParseMultiCharEncoding(ctx, pair);
                if (rc) break;
                VezRunPut(u, pair[0]);
                if (pair[1]) VezRunPut(u, pair[1]);
                // A reference to a blank is no white space that element
                // content allows (XML 1.0, 3.2.1).
                if (pair[1] || !x_sp(pair[0]) || ctx->validate) white = 0;
                continue;
            }
            int bad = 0;
            if (n == 0 || !VezParseU16NameStart(ctx, n, &bad) || bad) {
                rc = VezErrMsg(ctx, 242, static_cast<unsigned>(n));
                break;
            }
            uint8_t name[520];
            VezEntity *found = nullptr;
            rc = VezParseMultiGERef(ctx, name, n, &found);
            if (!rc) rc = VxpvElemMarkup(ctx);
            if (rc) break;
            if (uint32_t ch = x_predefined(ctx, found)) {
                VezRunPut(u, ch);
                white = 0;
                continue;
            }
            const VezEntityText *plain = nullptr;
            rc = VxpmGERefToRun(ctx, name, found, &plain);
            if (rc) break;
            if (plain) {
                // What reading the text through a source would give: no
                // markup or bracket in it, and only references that stand
                // for characters; its lines are its own.
                VezRunAppend(u, plain->run, plain->runCount);
                if (!plain->blank) white = 0;
            }
            continue;
        }
        // Only a "]]>" written as such in one entity's text is refused.
        if (c == '>' && brackets >= 2 && ctx->curSource == bracketSource) {
            rc = VezErrMsg(ctx, 257);
            break;
        }
        if (c == ']') {
            if (ctx->curSource != bracketSource) brackets = 0;
            bracketSource = ctx->curSource;
            ++brackets;
        } else {
            brackets = 0;
        }
        VezRunPut(u, c);
        if (!x_sp(c)) white = 0;
        // The plain characters that follow in the current block go over
        // as one run: none of them ends the text, starts a reference,
        // takes part in "]]>" or ends a line.
        const uint16_t *p = ctx->mbCur, *e = ctx->mbEnd;
        if (!p) continue;
        bool solid = false;
        const uint16_t *q = VezPlainRun(p, e, '<', '&', ']', '>', true, &solid);
        if (q != p) {
            VezRunAppend(u, p, static_cast<size_t>(q - p));
            ctx->mbCur = q;
            if (solid) white = 0;
            brackets = 0;
        }
    }
    if (!rc && saxOut) *text = x_saxText(ctx, u, *saxOut, saxLen);
    if (!rc && !*text) {
        rc = VezUnitsToScratch(ctx, u.p, u.n, text);
        if (rc == VEZERR_INTERNAL) rc = VezErrMsg(ctx, VEZERR_INTERNAL, "MultiChar overflow");
        if (saxLen && *text) *saxLen = x_len(ctx, *text);
    }
    *ws = white;
    return rc;
}

uint32_t x_text(VezCtx *ctx, Frame *f, void *text, int ws, const size_t *known = nullptr)
{
    if (!text) return 0;
    return VezDeliverText(ctx, f, text, known ? *known : x_len(ctx, text), ws);
}

uint32_t x_cdata(VezCtx *ctx, Frame *f)
{
    uint32_t rc = VezParseseMultiCheckCData(ctx);
    if (rc) return rc;
    VezEntity *ent = x_entity(ctx);
    void *text = nullptr;
    rc = VezParseMultiUntil(ctx, 0, vxppar_eocdat, &text);
    if (rc) return rc;
    if (x_entity(ctx) != ent) return VezErrMsg(ctx, 252);
    return VezDeliverCData(ctx, f->node, text, x_len(ctx, text));
}

// The end tag after "</" of the element of frame f.
uint32_t x_endTag(VezCtx *ctx, Frame *f, const uint16_t *name16)
{
    Units16 found = {ctx->mem, nullptr, 0, 0};
    uint32_t c = 0;
    size_t i = 0;
    // Usually the current block holds the whole name: compared at once
    // (a name has no line end for the reader to count).
    const uint16_t *p = ctx->mbCur;
    if (p && static_cast<size_t>(ctx->mbEnd - p) > f->nameLen && memcmp(p, name16, f->nameLen * 2) == 0) {
        ctx->mbCur = p + f->nameLen;
        i = f->nameLen;
    }
    for (; i < f->nameLen; ++i) {
        c = VezParseMultiNextChar(ctx);
        if (c != name16[i]) break;
    }
    bool bad = i < f->nameLen;
    if (!bad) c = VezParseMultiNextChar(ctx);
    if (!bad && !x_nameChar(ctx, c)) {
        while (x_sp(c)) c = VezParseMultiNextChar(ctx);
    }
    if (bad || x_nameChar(ctx, c)) {
        for (size_t k = 0; k < i; ++k) VezRunPut(found, name16[k]);
        while (x_nameChar(ctx, c) && found.n < 4096) {
            VezRunPut(found, c);
            c = VezParseMultiNextChar(ctx);
        }
        void *fn = x_store(ctx, found.p ? found.p : name16, found.n, 0, nullptr);
        VezRunDrop(found);
        return VezErrMsg(ctx, 225, fn, f->name);
    }
    if (x_entity(ctx) != f->entity) return VezErrMsg(ctx, 252);
    if (c != '>') return VezErrMsg(ctx, 210, static_cast<unsigned>('>'), static_cast<unsigned>(c));
    return 0;
}

}  // namespace

// The processing instruction after "<?", reported to SAX or as a node
// under parent.
uint32_t VezParseMultiPI(VezCtx *ctx, VezNode *parent)
{
    if (!ctx) return VEZERR_NULL_ARG;
    VezEntity *ent = x_entity(ctx);
    uint32_t c = VezParseMultiNextChar(ctx);
    if (!x_nameStart(ctx, c)) return c ? VezParseCharError(ctx, c) : VezErrMsg(ctx, 215);
    uint16_t units[257];
    size_t n = 0;
    while (x_nameChar(ctx, c)) {
        if (n >= 256) return VezErrMsg(ctx, VEZERR_TOO_LONG, "Name", 256u);
        units[n++] = static_cast<uint16_t>(c);
        c = VezParseMultiNextChar(ctx);
    }
    if (n == 3 && (units[0] | 0x20) == 'x' && (units[1] | 0x20) == 'm' && (units[2] | 0x20) == 'l')
        return VezErrMsg(ctx, 209);
    void *target = x_store(ctx, units, n, x_intern(ctx), nullptr);
    if (!target) return VezErrMsg(ctx, VEZERR_INTERNAL, "MultiQName overflow");
    if (uint32_t rc = VxpmNoColon(ctx, target)) return rc;
    void *data = nullptr;
    if (c == '?') {
        if (VezParseMultiNextChar(ctx) != '>') return VezErrMsg(ctx, 215);
    } else if (x_sp(c)) {
        do c = VezParseMultiNextChar(ctx);
        while (x_sp(c));
        if (c == 0) return VezErrMsg(ctx, 215);
        uint32_t rc = VezParseMultiUntil(ctx, c, vxppar_eopi, &data);
        if (rc) return rc;
        // Pull mode with a caller buffer: a piece of the data.
        if (ctx->evMode && ctx->evPartial) return VezParseEvPI(ctx, target, data);
    } else {
        return VezErrMsg(ctx, c ? 240 : 215);
    }
    if (x_entity(ctx) != ent) return VezErrMsg(ctx, 252);
    return VezDeliverPI(ctx, parent, target, data, 0);
}

// Pull mode: the start tag from the first character of its name into the
// current frame (node, names, declaration, namespace scopes); *empty for
// an empty-element tag, *preserve for xml:space "preserve".
uint32_t VezParseMultiEvStartTag(VezCtx *ctx, uint32_t first, uint32_t *empty, uint32_t *preserve)
{
    VezEvStack *f = ctx->evCur;
    // One scratch serves every start tag of the parse.
    Tag *t = static_cast<Tag *>(ctx->evTag);
    if (!t) {
        t = static_cast<Tag *>(VezMemAlloc(ctx->mem, VEZ_MT(ARRAY), sizeof(Tag), 0));
        t->val = {ctx->mem, nullptr, 0, 0};
        t->vals = {ctx->mem, nullptr};
        t->utf8 = !ctx->xctx->unicode && VezUtf8Set(ctx->xctx->dataLid->csid);
        for (NameCache::Slot &sl : t->names.slot) sl.n = 0;
        memset(t->names.victim, 0, sizeof t->names.victim);
        ctx->evTag = t;
    }
    uint32_t rc = VezParseMultiElementStart(ctx, first, t);
    if (!rc) {
        f->elem = t->node;
        f->name = t->q.name;
        f->prefix = t->q.prefix;
        f->decl = t->decl;
        f->nsScopes = static_cast<uint8_t>(t->nsFlags & (VEZ_NSF_MAP | VEZ_NSF_DEFAULT));
        size_t n = t->q.n < VEZ_EV_U16NAME - 1 ? t->q.n : VEZ_EV_U16NAME - 1;
        // A short name (most are) as one fixed move: both arrays hold far
        // more than sixteen units, and the NUL goes over what lies past it.
        if (n <= 16) memcpy(f->nameU16, t->q.units, 32);
        else memcpy(f->nameU16, t->q.units, n * 2);
        f->nameU16[n] = 0;
        size_t bytes = x_len(ctx, t->q.name) * (ctx->xctx->unicode ? 2 : 1);
        f->nameLen = static_cast<uint16_t>(bytes > 0xFFFF ? 0xFFFF : bytes);
        f->prefixLen = t->q.prefix ? static_cast<uint8_t>(t->q.localOff ? t->q.localOff - (ctx->xctx->unicode ? 2 : 1) : 0)
                                   : 255;
        *empty = t->empty ? 1 : 0;
        *preserve = t->xmlSpace == 1 ? 1 : 0;
    }
    return rc;
}

void VezParseMultiEvTagFree(VezCtx *ctx)
{
    Tag *t = static_cast<Tag *>(ctx->evTag);
    if (!t) return;
    VezRunDrop(t->val);
    x_areaDrop(&t->vals);
    VezMemFree(ctx->mem, t);
    ctx->evTag = nullptr;
}

uint32_t VezParseMultiElement(VezCtx *ctx, VezNode *parent, int keepWhitespace)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (!ctx->curSource) return VezErrMsg(ctx, 7);
    uint32_t c = VezParseMultiNextChar(ctx);
    while (x_sp(c)) c = VezParseMultiNextChar(ctx);
    if (c == 0) return VezErrMsg(ctx, 7);
    if (c != '<') return VezErrMsg(ctx, 210, static_cast<unsigned>('<'), static_cast<unsigned>(c));
    c = VezParseMultiNextChar(ctx);

    VezMemCtx *m = ctx->mem;
    VezElemStack st = {static_cast<Frame *>(VezMemAlloc(m, VEZ_MT(ARRAY), 16 * sizeof(Frame), 0)), 16, 0};
    Units16 pool = {m, nullptr, 0, 0};
    Units16 run = {m, nullptr, 0, 0};   // the units of one text, reused
    VezRun<uint8_t> saxBytes = {m, nullptr, 0, 0};
    const bool saxText = ctx->sax && !ctx->evMode && !ctx->xctx->unicode && VezUtf8Set(ctx->xctx->dataLid->csid);
    Tag *tag = static_cast<Tag *>(VezMemAlloc(m, VEZ_MT(ARRAY), sizeof(Tag), 0));
    tag->val = {m, nullptr, 0, 0};
    tag->vals = {m, nullptr};
    tag->utf8 = !ctx->xctx->unicode && VezUtf8Set(ctx->xctx->dataLid->csid);
    for (NameCache::Slot &sl : tag->names.slot) sl.n = 0;
    memset(tag->names.victim, 0, sizeof tag->names.victim);
    uint32_t rc = 0;
    bool open = true;   // c is the first character of a start tag's name
    bool lt = false;    // a '<' has been read by the character-data scanner

    for (;;) {
        if (open) {
            open = false;
            if (ctx->elemDepth + 1 >= VEZ_DEPTH_MAX) {
                rc = XmlErrMsg(ctx->xctx, 286);
                ctx->err = rc;
                break;
            }
            rc = VezParseMultiElementStart(ctx, c, tag);
            if (rc) break;
            const uint8_t keep = keepWhitespace ? 1 : 0;
            const VezElemOpen o = {tag->node, tag->q.name, tag->decl, tag->nsFlags,
                                  static_cast<uint8_t>(tag->xmlSpace), keep, keep};
            Frame *f = nullptr;
            rc = VezElemPush(ctx, &st, &o, parent, &f);
            f->nameOff = pool.n;
            f->nameLen = tag->q.n;
            VezRunAppend(pool, tag->q.units, tag->q.n);
            if (rc) break;
            if (!tag->empty) continue;
            // An empty-element tag closes at once.
            if ((rc = VezElemEmptyEnd(ctx, f)) != 0) break;
            pool.n = f->nameOff;
            --st.top;
            --ctx->elemDepth;
            if (st.top == 0) break;
            continue;
        }
        Frame *f = &st.frames[st.top - 1];
        if (!lt) {
            c = VezParseMultiNextChar(ctx);
            if (c == 0) {
                rc = VezErrMsg(ctx, 7);
                break;
            }
            if (c != '<') {
                void *text = nullptr;
                int ws = 0;
                if (saxText) {
                    size_t len = 0;
                    if (x_quickText(ctx, c, saxBytes, &len, &ws)) text = saxBytes.p;
                    else rc = x_charData(ctx, c, &text, &ws, run, &saxBytes, &len);
                    if (!rc) rc = x_text(ctx, f, text, ws, &len);
                } else {
                    rc = x_charData(ctx, c, &text, &ws, run);
                    if (!rc) rc = x_text(ctx, f, text, ws);
                }
                if (rc) break;
                lt = true;
                continue;
            }
        }
        lt = false;
        uint32_t d = VezParseMultiNextChar(ctx);
        if (d == '/') {
            rc = x_endTag(ctx, f, pool.p + f->nameOff);
            if (rc) break;
            x_markOffset(ctx, 1);
            if ((rc = VezElemEnd(ctx, f)) != 0) break;
            pool.n = f->nameOff;
            --st.top;
            --ctx->elemDepth;
            if (st.top == 0) break;
        } else if (d == '?') {
            rc = VezParseMultiPI(ctx, f->node);
            if (rc) break;
        } else if (d == '!') {
            uint32_t e = VezParseMultiNextChar(ctx);
            if (e == '-') {
                rc = VezParseseMultiCheckMinus(ctx);
                if (!rc) rc = VezParseMultiComment(ctx, f->node);
            } else if (e == '[') {
                rc = x_cdata(ctx, f);
            } else {
                rc = VezErrMsg(ctx, 204);
            }
            if (rc) break;
        } else if (x_nameStart(ctx, d)) {
            c = d;
            open = true;
        } else {
            rc = d ? VezParseCharError(ctx, d) : VezErrMsg(ctx, 7);
            break;
        }
    }
    VezElemUnwind(ctx, &st);
    VezRunDrop(pool);
    VezRunDrop(run);
    VezRunDrop(saxBytes);
    VezRunDrop(tag->val);
    x_areaDrop(&tag->vals);
    VezMemFree(m, tag);
    return rc;
}
