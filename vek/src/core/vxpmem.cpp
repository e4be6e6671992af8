// The document memory context: typed blocks from size classes, dole
// blocks and big blocks, node and list blocks, packed string blocks and
// incremental strings, released in bulk when the document is cleaned.
#include "vekcoreint.h"

#include <cstdio>
#include <cstring>

namespace {

// Serves a document's memory from lists of blocks, each block with a header that holds its usable
// size, so VezMemFree and VezMemRealloc can find its list from the pointer alone. Small requests
// are cut from dole blocks and move between a used and a free list of their class, while larger
// ones are toolkit allocations of their own. Nodes and list records are handed out from arrays,
// and strings are packed into blocks that come from VezMemAlloc. In SAX mode incremental strings
// are built in one growing buffer instead. The VezMemFree functions for nodes, lists and strings
// keep the blocks for reuse; VezMemTerm gives the memory back to the toolkit.
constexpr size_t kHdr = sizeof(VezMemBlk);
constexpr size_t kClassSize[VEZ_MEM_CLASSES] = {16, 32, 64, 128, 256};
constexpr size_t kPurgeTotal = 0x4000000;   // 64 MiB of free big blocks

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
inline size_t x_round8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }
// Valid only for a pointer to the start of a block's data; an address inside a packed string has
// no header before it.
inline VezMemBlk *x_hdr(void *p) { return reinterpret_cast<VezMemBlk *>(static_cast<uint8_t *>(p) - kHdr); }
inline void *x_data(VezMemBlk *b) { return reinterpret_cast<uint8_t *>(b) + kHdr; }

// The block lists of the pool, linked here in line: every allocation and
// free of a small block moves one block between two of them.
inline void x_unlink(VezList *l, VezMemBlk *b)
{
    if (b->prev) b->prev->next = b->next;
    else if (l->first == b) l->first = b->next;
    if (b->next) b->next->prev = b->prev;
    else if (l->last == b) l->last = b->prev;
    b->next = b->prev = nullptr;
    // The low bits of count hold the number and the rest hold flags such as VEZ_LIST_SELF_FREE, so
    // a count of zero is not lowered, which would borrow from the flags.
    if (l->count & VEZ_LIST_COUNT_MASK) l->count--;
}

inline void x_prepend(VezList *l, VezMemBlk *b)
{
    VezMemBlk *f = static_cast<VezMemBlk *>(l->first);
    b->prev = nullptr;
    b->next = f;
    if (f) f->prev = b;
    else l->last = b;
    l->first = b;
    // The number is raised inside its mask, so an overflow wraps to zero and leaves the flag bits
    // alone.
    l->count = (l->count & ~VEZ_LIST_COUNT_MASK) | (((l->count & VEZ_LIST_COUNT_MASK) + 1) & VEZ_LIST_COUNT_MASK);
}

// The class of a small size (at most the biggest class): the classes
// double from 16 bytes, so the class is the bit width of size - 1 less 4.
inline int x_class(size_t size)
{
    static_assert(kClassSize[0] == 16 && kClassSize[VEZ_MEM_CLASSES - 1] == 16u << (VEZ_MEM_CLASSES - 1));
    if (size <= kClassSize[0]) return 0;
    // For 40 bytes, 39 is 6 bits wide, which gives class 2 (64 bytes). For 32 bytes, 31 is 5 bits
    // wide, which gives class 1, so an exact fit is not pushed up.
    return 64 - __builtin_clzll(static_cast<unsigned long long>(size - 1)) - 4;
}

void x_initList(VezList *l, VezMemCtx *m)
{
    l->first = l->last = nullptr;
    l->owner = m;
    l->count = 0;
}

// A block of size usable bytes straight from the toolkit memory.
VezMemBlk *x_sysAlloc(VezMemCtx *m, size_t size)
{
    // Adding the header must not wrap to a small allocation.
    if (size > SIZE_MAX - kHdr) VezMemRaise(m, VEZERR_NO_MEMORY, nullptr, __FILE__, __LINE__);
    VezMemBlk *b = static_cast<VezMemBlk *>(TavMemAlloc(m->xctx->mem, size + kHdr));
    if (!b) VezMemRaise(m, VEZERR_NO_MEMORY, nullptr, __FILE__, __LINE__);
    b->next = b->prev = nullptr;
    b->size = size;
    return b;
}

// Returns every block of an embedded list to the toolkit memory.
void x_sysFreeAll(VezMemCtx *m, VezList *l)
{
    VezMemBlk *b = static_cast<VezMemBlk *>(l->first);
    while (b) {
        // The successor is read before the block holding it is freed.
        VezMemBlk *next = b->next;
        if (next == b) VezMemRaise(m, VEZERR_INTERNAL, "freelist infinite loop", __FILE__, __LINE__);
        TavMemFree(m->xctx->mem, b);
        b = next;
    }
    l->first = l->last = nullptr;
    l->count &= ~VEZ_LIST_COUNT_MASK;
}

// The last block of a free list, unlinked (the block freed longest ago
// for lists that take new members at the head).
VezMemBlk *x_takeLast(VezList *l)
{
    VezMemBlk *b = static_cast<VezMemBlk *>(l->last);
    if (b) x_unlink(l, b);
    return b;
}

// Frees the entries, then the list record itself only if it carries the self-free flag; any other
// record stays behind, empty.
void x_freeNsList(VezMemCtx *m, VezList *l)
{
    if (!l) return;
    void *e = l->first;
    while (e) {
        void *next = static_cast<VezLink *>(e)->next;
        VezMemFree(m, e);
        e = next;
    }
    l->first = l->last = nullptr;
    l->count &= ~VEZ_LIST_COUNT_MASK;
    if (l->count & VEZ_LIST_SELF_FREE) VezMemFree(m, l);
}

// Frees what the node owns but not the node. Strings without an own flag belong to string blocks
// or to someone else and are left.
void x_cleanNode(const VezDocCore *d, VezNode *n)
{
    VezMemCtx *m = d->mem;
    // A type outside the table gets no capabilities, so its value is not touched.
    uint8_t caps = n->type < sizeof vxpntypes ? vxpntypes[n->type] : 0;
    if ((caps & VEZ_CAP_VALUE) && (n->flags & VEZ_NF_OWN_VALUE) && n->value) {
        VezMemFree(m, n->value);
        n->value = nullptr;
    }
    if ((n->flags & VEZ_NF_OWN_NAME) && n->name) {
        VezMemFree(m, n->name);
        n->name = nullptr;
    }
    if ((n->flags & VEZ_NF_OWN_NS) && n->nsList && !d->sax && !d->evMode) {
        x_freeNsList(m, n->nsList);
        n->nsList = nullptr;
    }
    // A tree element's attribute list record is its own (SAX and pull
    // reuse theirs from tag to tag); its members are nodes and go with them.
    if (n->type == VEZ_ELEMENT && n->attrs && !d->sax && !d->evMode) {
        VezList *l = static_cast<VezList *>(n->attrs);
        // A record from another memory context must not be put on this one's lists, so it is only
        // detached.
        if ((l->count & VEZ_LIST_SELF_FREE) && VxpmListMemCtx(l) == m) VezMemFree(m, l);
        n->attrs = nullptr;
    }
    // With the flags cleared, a second cleaning frees nothing twice; VezMemFreeNodes may meet a
    // node that was cleaned before.
    n->flags &= static_cast<uint16_t>(~(VEZ_NF_OWN_VALUE | VEZ_NF_OWN_NAME | VEZ_NF_OWN_NS));
}

size_t x_listBytes(const VezList *l)
{
    size_t sum = 0;
    for (const VezMemBlk *b = static_cast<const VezMemBlk *>(l->first); b; b = b->next) sum += b->size;
    return sum;
}

}  // namespace

// Records the message, then raises the error. Callers go straight on with the value that failed
// their test, so they rely on XmlRaise not coming back.
void VezMemRaise(VezMemCtx *m, uint32_t err, const char *text, const char *file, int line)
{
    XmlCtx *x = m->xctx;
    if (text) XmlErrMsg(x, err, text);
    else XmlErrMsg(x, err);
    XmlRaise(x, err, file, line);
}

VezMemCtx *VezMemInit(XmlCtx *xctx, VezCtx *doc, uint32_t blockSize, int sax)
{
    if (!XmlCtxOk(xctx)) return nullptr;
    VezMemCtx *m = static_cast<VezMemCtx *>(TavMemAlloc(xctx->mem, sizeof(VezMemCtx)));
    if (!m) {
        XmlErrMsg(xctx, VEZERR_NO_MEMORY);
        XmlRaise(xctx, VEZERR_NO_MEMORY, __FILE__, __LINE__);
    }
    memset(m, 0, sizeof *m);
    m->xctx = xctx;
    m->doc = doc;
    x_initList(&m->bigUsed, m);
    x_initList(&m->bigFree, m);
    x_initList(&m->doleUsed, m);
    x_initList(&m->doleFree, m);
    x_initList(&m->nodeUsed, m);
    x_initList(&m->nodeFree, m);
    x_initList(&m->listUsed, m);
    x_initList(&m->listFree, m);
    for (int i = 0; i < VEZ_MEM_CLASSES; ++i) {
        x_initList(&m->classUsed[i], m);
        x_initList(&m->classFree[i], m);
    }
    // Full counts make the first take of a node or list fetch a block.
    m->nodeCount = VEZ_NODE_BLOCK;
    m->listCount = VEZ_LIST_BLOCK;
    // Zero gives 65536; other values are held between 16384 and 262144, so 1 becomes 16384 and
    // 20000 stays as it is.
    if (blockSize == 0) blockSize = 65536;
    else if (blockSize > 262144) blockSize = 262144;
    else if (blockSize <= 16384) blockSize = 16384;
    m->blockSize = blockSize;
    if (sax) {
        m->mode |= VEZ_MEM_SAX;
        // Uses this context's own allocator, so the lists and the block size must be set up before
        // this point.
        m->saxBuf = static_cast<uint8_t *>(VezMemAlloc(m, VEZ_MT(SBCHAR), 4096, 0));
        m->saxSize = 4096;
        m->saxPos = m->saxBuf;
        m->saxLeft = 4096;
    }
    return m;
}

// The class lists are not walked, because their blocks lie inside dole blocks and go with them.
// String blocks and the SAX buffer likewise go with the lists they were allocated on.
void VezMemTerm(VezMemCtx *m)
{
    if (!m) return;
    x_sysFreeAll(m, &m->bigUsed);
    x_sysFreeAll(m, &m->bigFree);
    x_sysFreeAll(m, &m->doleUsed);
    x_sysFreeAll(m, &m->doleFree);
    x_sysFreeAll(m, &m->nodeUsed);
    x_sysFreeAll(m, &m->nodeFree);
    x_sysFreeAll(m, &m->listUsed);
    x_sysFreeAll(m, &m->listFree);
    // Saved first, since clearing the record wipes the way to the toolkit memory.
    TavMemCtx *mem = m->xctx->mem;
    memset(m, 0, sizeof *m);
    TavMemFree(mem, m);
}

// Returns null for a null context, a null type or a count of zero; running out of memory raises an
// error instead. Unless zero is set, a reused block still holds its old bytes.
void *VezMemAlloc(VezMemCtx *m, const VezMemType *type, size_t count, int zero)
{
    if (!m || !type || count == 0) return nullptr;
    if (type->size == 0) VezMemRaise(m, VEZERR_INTERNAL, "zero-size memory type", __FILE__, __LINE__);
    // Sizes are computed in size_t: a request that would wrap is refused
    // like any other that cannot be met.
    // (A multiplication that reports its overflow, not a division: this is
    // the toolkit's most frequent call.)
    size_t bytes = 0;
    // The margin of 8 plus the header keeps the rounding and the later header addition from
    // wrapping.
    if (__builtin_mul_overflow(count, static_cast<size_t>(type->size), &bytes) || bytes > SIZE_MAX - 8 - kHdr)
        VezMemRaise(m, VEZERR_NO_MEMORY, nullptr, __FILE__, __LINE__);
    size_t size = x_round8(bytes);
    VezMemBlk *b = nullptr;
    VezList *used;
    if (size > VEZ_MEM_BIG) {
        VezMemBlk *best = nullptr;
        size_t bestWaste = SIZE_MAX;
        // The free list is in descending order of size, so the search ends at the first block that
        // is too small.
        for (VezMemBlk *f = static_cast<VezMemBlk *>(m->bigFree.first); f && f->size >= size; f = f->next) {
            size_t waste = f->size - size;
            // A block may be reused when at most a fifth of it is wasted. For 1024 bytes a free
            // block of 1280 fits (256 wasted, 256 allowed), while one of 1288 does not (264
            // against 257).
            if (waste <= f->size / 5 && waste < bestWaste) {
                best = f;
                bestWaste = waste;
                if (waste == 0) break;
            }
        }
        if (best) {
            VxpmListDelete(&m->bigFree, best);
            m->bigFreeTotal -= best->size;
            b = best;
        } else {
            // Free big blocks are given back only when none of them fits and they add up to the
            // limit.
            if (m->bigFreeTotal >= kPurgeTotal) {
                x_sysFreeAll(m, &m->bigFree);
                m->bigFreeTotal = 0;
            }
            b = x_sysAlloc(m, size);
        }
        used = &m->bigUsed;
    } else {
        int c = x_class(size);
        // The block is recorded with its full class size, which lets VezMemRealloc grow into the
        // slack and VezMemFree find the same class.
        size = kClassSize[c];
        b = x_takeLast(&m->classFree[c]);
        if (!b) {
            size_t need = x_round8(size + kHdr);
            // What is left of the old dole block is given up when it cannot hold this class.
            if (m->doleLeft < need || !m->dolePos) VezMemNewDoleBlock(m);
            b = reinterpret_cast<VezMemBlk *>(m->dolePos);
            m->dolePos += need;
            m->doleLeft -= need;
            b->next = b->prev = nullptr;
            b->size = size;
        }
        used = &m->classUsed[c];
    }
    x_prepend(used, b);
    void *p = x_data(b);
    // Clears the whole usable size, including the bytes added by rounding.
    if (zero) memset(p, 0, b->size);
    return p;
}

// The block must come from VezMemAlloc on this same context, since the header alone decides which
// lists are changed. The memory stays with the context for later requests.
void VezMemFree(VezMemCtx *m, void *block)
{
    if (!m) return;
    if (!block) VezMemRaise(m, VEZERR_NULL_ARG, nullptr, __FILE__, __LINE__);
    VezMemBlk *b = x_hdr(block);
    if (b->size > VEZ_MEM_BIG) {
        VxpmListDelete(&m->bigUsed, b);
        VezMemBlk *f = static_cast<VezMemBlk *>(m->bigFree.first);
        while (f && f->size >= b->size) f = f->next;
        if (!f) {
            VxpmListAppend(&m->bigFree, b);
        } else {
            // Insert before the first smaller block: the list stays in
            // descending order of size.
            b->next = f;
            b->prev = f->prev;
            if (f->prev) f->prev->next = b;
            else m->bigFree.first = b;
            f->prev = b;
            m->bigFree.count++;
        }
        // Keeps step with the subtraction in VezMemAlloc; the purge limit is tested against this
        // sum.
        m->bigFreeTotal += b->size;
    } else {
        int c = x_class(b->size);
        if (c < 0) return;
        x_unlink(&m->classUsed[c], b);
        x_prepend(&m->classFree[c], b);
    }
}

// May return the old pointer or a new one; after a move the old pointer is dead. A null old block
// makes it a plain allocation, and a smaller request does not shrink the block.
void *VezMemRealloc(VezMemCtx *m, void *old, const VezMemType *type, size_t count)
{
    if (!m) return nullptr;
    if (!old) return VezMemAlloc(m, type, count, 0);
    if (!type || count == 0 || type->size == 0)
        VezMemRaise(m, VEZERR_INTERNAL, "zero-size memory type", __FILE__, __LINE__);
    if (count > (SIZE_MAX - 8 - kHdr) / type->size) VezMemRaise(m, VEZERR_NO_MEMORY, nullptr, __FILE__, __LINE__);
    VezMemBlk *ob = x_hdr(old);
    // The slack is used first: a block asked for with 20 bytes holds 32, so growing it to 30 moves
    // nothing.
    if (ob->size >= count * type->size) return old;
    void *n = VezMemAlloc(m, type, count, 0);
    // Copying the full old size fits, because the new block is larger than the old one by the test
    // above.
    memcpy(n, old, ob->size);
    VezMemFree(m, old);
    return n;
}

void VezMemNewDoleBlock(VezMemCtx *m)
{
    VezMemBlk *b = x_takeLast(&m->doleFree);
    if (!b) b = x_sysAlloc(m, m->blockSize);
    VxpmListPrepend(&m->doleUsed, b);
    m->dolePos = static_cast<uint8_t *>(x_data(b));
    m->doleLeft = b->size;
}

void VezMemNewNodeBlock(VezMemCtx *m)
{
    VezMemBlk *b = x_takeLast(&m->nodeFree);
    if (!b) b = x_sysAlloc(m, VEZ_NODE_BLOCK * sizeof(VezNode));
    // A reused block holds old nodes, and VezMemTakeNode sets only the flags of a node taken from
    // here.
    memset(x_data(b), 0, b->size);
    // The current block must be first in the list: VezMemFreeNodes takes nodeCount as the fill of
    // the first block and counts the others as full.
    VxpmListPrepend(&m->nodeUsed, b);
    m->nodeNext = static_cast<VezNode *>(x_data(b));
    m->nodeCount = 0;
}

void VezMemNewListBlock(VezMemCtx *m)
{
    VezMemBlk *b = x_takeLast(&m->listFree);
    if (!b) b = x_sysAlloc(m, VEZ_LIST_BLOCK * sizeof(VezList));
    // VezMemTakeList sets only the owner, so the other fields of a record must already be zero.
    memset(x_data(b), 0, b->size);
    VxpmListPrepend(&m->listUsed, b);
    m->listNext = static_cast<VezList *>(x_data(b));
    m->listCount = 0;
}

VezNode *VezMemTakeNode(VezMemCtx *m)
{
    if (!m) return nullptr;
    // Recycled nodes go first. VezMemFreeNode cleared them, so only the chain link and the block
    // flag need setting.
    if (VezNode *r = m->nodeRecycled) {
        m->nodeRecycled = r->next;
        r->next = nullptr;
        r->flags = VEZ_NF_BLOCK;
        return r;
    }
    if (m->nodeCount >= VEZ_NODE_BLOCK || !m->nodeNext) VezMemNewNodeBlock(m);
    VezNode *n = m->nodeNext++;
    m->nodeCount++;
    n->flags = VEZ_NF_BLOCK;
    return n;
}

VezList *VezMemTakeList(VezMemCtx *m)
{
    if (!m) return nullptr;
    if (m->listCount >= VEZ_LIST_BLOCK || !m->listNext) VezMemNewListBlock(m);
    VezList *l = m->listNext++;
    m->listCount++;
    l->owner = m;
    return l;
}

// ---- Strings ---------------------------------------------------------------------

void VezMemNewStrBlock(VezMemCtx *m, size_t size)
{
    uint8_t *b = static_cast<uint8_t *>(VezMemAlloc(m, VEZ_MT(SBCHAR), size, 0));
    if (!m->strBlocks) m->strBlocks = VxpmListMake(m);
    // The list is what lets VezMemFreeStrings find the blocks; the unused tail of the former block
    // is abandoned, but its strings stay valid.
    VxpmListAppendObject(m->strBlocks, b);
    m->strCur = b;
    // Taken from the header, since the allocator may have given more than was asked.
    m->strSize = x_hdr(b)->size;
    m->strPos = b;
    m->strLeft = m->strSize;
}

// Packs a copy into the current string block; it cannot be freed singly. A length of zero means
// that src is measured, and a null src with a length reserves room for the caller to fill.
char *VezMemStr0(VezMemCtx *m, const char *src, size_t len)
{
    if (!m) return nullptr;
    // An open string grows at the same position, so a closed one placed now would land inside it.
    if (m->strOpen) VezMemRaise(m, VEZERR_INTERNAL, "concurrent open & closed strings", __FILE__, __LINE__);
    if (len == 0) {
        if (!src) return nullptr;
        len = strlen(src);
    }
    size_t need = len + 1;
    // Rounds up to whole blocks: with a block size of 65536, a need of 70000 gives 131072.
    if (m->strLeft < need || !m->strPos) VezMemNewStrBlock(m, m->blockSize * (need / m->blockSize + 1));
    char *d = reinterpret_cast<char *>(m->strPos);
    if (src) memcpy(d, src, len);
    else d[0] = '\0';
    d[len] = '\0';
    m->strPos += need;
    m->strLeft -= need;
    return d;
}

uint16_t *VezMemStr2(VezMemCtx *m, const uint16_t *src, size_t units)
{
    if (!m) return nullptr;
    if (m->strOpen) VezMemRaise(m, VEZERR_INTERNAL, "concurrent open & closed strings", __FILE__, __LINE__);
    if (units == 0) {
        if (!src) return nullptr;
        while (src[units]) ++units;
    }
    // Byte strings may have left the position odd, so one byte is skipped to align the 16-bit
    // units.
    size_t pad = m->strPos ? (reinterpret_cast<uintptr_t>(m->strPos) & 1) : 0;
    size_t need = 2 * units + 2 + pad;
    if (m->strLeft < need || !m->strPos) {
        // The count is in units, hence the doubling at the end: 70000 units with a block size of
        // 65536 give 262144 bytes, and 140002 are needed.
        VezMemNewStrBlock(m, m->blockSize * ((units + 1) / m->blockSize + 1) * 2);
        pad = 0;
        need = 2 * units + 2;
    }
    m->strPos += pad;
    uint16_t *d = reinterpret_cast<uint16_t *>(m->strPos);
    if (src) memcpy(d, src, 2 * units);
    else d[0] = 0;
    d[units] = 0;
    m->strPos += 2 * units + 2;
    // The need includes the pad, so the remaining count matches both advances of the position.
    m->strLeft -= need;
    return d;
}

char *VxpmemStr(VezCtx *ctx, const char *src, size_t len)
{
    return ctx ? VezMemStr0(VezDocOf(ctx)->mem, src, len) : nullptr;
}

// With own set, the copy is a block of its own that can be given to VezMemFree; otherwise it is
// packed among the document's strings. For a unicode context len counts 16-bit units, and zero
// means measure.
void *VezMemStrCopy(VezMemCtx *m, const void *src, size_t len, int own)
{
    if (!m) return nullptr;
    if (m->xctx->unicode) {
        const uint16_t *s = static_cast<const uint16_t *>(src);
        if (len == 0 && s)
            while (s[len]) ++len;
        if (!own) return VezMemStr2(m, s, len);
        uint16_t *d = static_cast<uint16_t *>(VezMemAlloc(m, VEZ_MT(UCS2CHAR), len + 1, 0));
        if (s) memcpy(d, s, 2 * len);
        d[len] = 0;
        return d;
    }
    const char *s = static_cast<const char *>(src);
    if (len == 0 && s) len = strlen(s);
    if (!own) return VezMemStr0(m, s, len);
    char *d = static_cast<char *>(VezMemAlloc(m, VEZ_MT(SBCHAR), len + 1, 0));
    if (s) memcpy(d, s, len);
    d[len] = '\0';
    return d;
}


// Opens a string that the Put functions extend and VezMemStrEnd closes. Only one can be open at a
// time, and a second start returns an error without disturbing the first.
uint32_t VezMemStrStart(VezMemCtx *m)
{
    if (!m) return VEZERR_NULL_ARG;
    if (m->strOpen) return XmlErrMsg(m->xctx, VEZERR_STRING_OPEN);
    if (m->mode & VEZ_MEM_SAX) {
        // Two bytes leave room for one character and the terminator. No string is open yet, so
        // nothing is copied.
        if (m->saxLeft < 2) {
            size_t rem;
            VezMemStrMultiExtend(m, 0, 2, &rem);
        }
        m->strOpen = m->saxOpen = m->saxPos;
    } else {
        if (m->strLeft < 2 || !m->strPos) VezMemNewStrBlock(m, m->blockSize);
        m->strOpen = m->strPos;
    }
    return 0;
}

uint32_t VezMemStr2Start(VezMemCtx *m)
{
    if (!m) return VEZERR_NULL_ARG;
    if (m->strOpen) return XmlErrMsg(m->xctx, VEZERR_STRING_OPEN);
    uint8_t **pos = VezMemStrPos(m);
    size_t *left = VezMemStrLeft(m);
    // Units need an even address, so an odd byte is skipped before the room is measured.
    if (*pos && (reinterpret_cast<uintptr_t>(*pos) & 1) && *left > 0) {
        ++*pos;
        --*left;
    }
    if (*left < 4 || !*pos) {
        if (m->mode & VEZ_MEM_SAX) {
            size_t rem;
            VezMemStrMultiExtend(m, 0, 4, &rem);
        } else {
            VezMemNewStrBlock(m, m->blockSize);
        }
    }
    m->strOpen = *pos;
    if (m->mode & VEZ_MEM_SAX) m->saxOpen = *pos;
    return 0;
}

namespace {
// Writes a terminator of term bytes and closes the string; returns null if none is open.
uint8_t *x_end(VezMemCtx *m, size_t term)
{
    if (!m || !m->strOpen) return nullptr;
    uint8_t **pos = VezMemStrPos(m);
    size_t *left = VezMemStrLeft(m);
    if (*left < 2 * term) {
        size_t rem;
        VezMemStrMultiExtend(m, 1, 2 * term, &rem);
    }
    memset(*pos, 0, term);
    *pos += term;
    *left -= term;
    // Read only after the possible extension, which may have moved the string.
    uint8_t *s = m->strOpen;
    m->strOpen = nullptr;
    m->saxOpen = nullptr;
    return s;
}
}  // namespace

char *VezMemStrEnd(VezMemCtx *m, int intern)
{
    uint8_t *s = x_end(m, 1);
    if (!s) return nullptr;
    // Only the SAX buffer can be rewound after interning; in other modes the flag has no effect
    // and the string stays in its block.
    if (intern && (m->mode & VEZ_MEM_SAX)) {
        char *r = VezHashString(m, reinterpret_cast<char *>(s));
        // The buffer copy is no longer needed.
        m->saxLeft += static_cast<size_t>(m->saxPos - s);
        m->saxPos = s;
        return r;
    }
    return reinterpret_cast<char *>(s);
}

uint16_t *VezMemStr2End(VezMemCtx *m, int intern)
{
    uint8_t *s = x_end(m, 2);
    if (!s) return nullptr;
    if (intern && (m->mode & VEZ_MEM_SAX)) {
        uint16_t *r = VezHashString2(m, reinterpret_cast<uint16_t *>(s));
        // The bytes are given back before the position is reset, because the count needs the old
        // position.
        m->saxLeft += static_cast<size_t>(m->saxPos - s);
        m->saxPos = s;
        return r;
    }
    return reinterpret_cast<uint16_t *>(s);
}

// Moves an open string to a new block, so addresses taken inside it before the call are stale
// afterwards. With copy zero its text is dropped, yet the string stays open at the start of the
// new block.
uint8_t *VezMemStrNewBlock(VezMemCtx *m, size_t minimum, int copy)
{
    if (!m) return nullptr;
    if (m->mode & VEZ_MEM_SAX) {
        size_t rem;
        return VezMemStrMultiExtend(m, copy, minimum ? minimum : 2, &rem);
    }
    size_t len = m->strOpen ? static_cast<size_t>(m->strPos - m->strOpen) : 0;
    size_t bsize = m->strSize;
    size_t termLen = m->xctx->unicode ? 2 : 1;
    size_t newSize;
    bool freeOld = false;
    // The open string fills the block alone, so nothing else would be lost with it. In a block of
    // 65536, a string of 65535 bytes plus a terminator qualifies: the new block has at least
    // 131070 bytes and the old one is freed.
    if (m->strOpen && m->strOpen == m->strCur && len + termLen >= bsize) {
        newSize = 2 * len;
        freeOld = true;
    } else {
        // A string longer than half the block gets a doubled block, so that a growing string is
        // not copied again at once.
        newSize = len > bsize / 2 ? 2 * bsize : bsize;
    }
    if (newSize == 0) newSize = m->blockSize;
    if (minimum) {
        size_t mn = (minimum / m->blockSize) * m->blockSize + m->blockSize;
        if (mn > newSize) newSize = mn;
    }
    // Always room for the open part, the request and a terminator.
    size_t floor = len + (minimum > 4 ? minimum : 4);
    if (newSize < floor) newSize = floor;
    uint8_t *old = m->strCur;
    uint8_t *open = m->strOpen;
    VezMemNewStrBlock(m, newSize);
    if (open) {
        if (copy && len) {
            memcpy(m->strPos, open, len);
            m->strPos[len] = 0;
            m->strPos += len;
            m->strLeft -= len;
        }
        m->strOpen = m->strCur;
    }
    // Comes after the copy, which still reads from the old block.
    if (freeOld && old) {
        VxpmListDeleteObject(m->strBlocks, old);
        VezMemFree(m, old);
    }
    return m->strPos;
}

// Makes room for needed more bytes and reports what is then free. Callers must fetch the write
// position again, since the string may have moved.
uint8_t *VezMemStrMultiExtend(VezMemCtx *m, int copy, size_t needed, size_t *remaining)
{
    if (!m) return nullptr;
    if (m->mode & VEZ_MEM_SAX) {
        size_t kept = m->strOpen ? static_cast<size_t>(m->saxPos - m->strOpen) : 0;
        // The buffer doubles, from 4096 to 8192 at first, or grows to the exact need if that is
        // larger.
        size_t newSize = 2 * m->saxSize;
        if (kept + needed > newSize) newSize = kept + needed;
        uint8_t *nb = static_cast<uint8_t *>(VezMemAlloc(m, VEZ_MT(SBCHAR), newSize, 0));
        if (copy && kept) memcpy(nb, m->strOpen, kept);
        if (m->saxBuf) {
            if (!m->saxRetired) m->saxRetired = VxpmListMake(m);
            // The old buffer is set aside and not freed, so strings already finished in it stay
            // readable until VezMemScratchRetire.
            VxpmListAppendObject(m->saxRetired, m->saxBuf);
        }
        m->saxBuf = nb;
        m->saxSize = x_hdr(nb)->size;
        size_t at = copy ? kept : 0;
        // Only an open string is redirected; strings finished earlier keep their old addresses.
        if (m->strOpen) m->strOpen = m->saxOpen = nb;
        m->saxPos = nb + at;
        m->saxLeft = m->saxSize - at;
        if (remaining) *remaining = m->saxLeft;
        return m->saxPos;
    }
    uint8_t *p = VezMemStrNewBlock(m, needed, copy);
    if (remaining) *remaining = m->strLeft;
    return p;
}

// Drops the open string by moving the position back to its start, so its bytes can be used again.
// Returns the number of bytes dropped.
size_t VezMemStrAbort(VezMemCtx *m)
{
    if (!m || !m->strOpen) return 0;
    uint8_t **pos = VezMemStrPos(m);
    size_t *left = VezMemStrLeft(m);
    size_t dropped = static_cast<size_t>(*pos - m->strOpen);
    *pos = m->strOpen;
    *left += dropped;
    m->strOpen = nullptr;
    m->saxOpen = nullptr;
    return dropped;
}

void VezMemStrPutc(VezMemCtx *m, uint8_t c)
{
    size_t *left = VezMemStrLeft(m);
    // Two bytes are asked for so that a terminator still fits after this character.
    if (*left < 2) {
        size_t rem;
        VezMemStrMultiExtend(m, 1, 2, &rem);
    }
    uint8_t **pos = VezMemStrPos(m);
    *(*pos)++ = c;
    --*VezMemStrLeft(m);
}

void VezMemStrPut2(VezMemCtx *m, uint16_t u)
{
    size_t *left = VezMemStrLeft(m);
    if (*left < 4) {
        size_t rem;
        VezMemStrMultiExtend(m, 1, 4, &rem);
    }
    // Fetched after the extension, so that the unit goes to the new place.
    uint8_t **pos = VezMemStrPos(m);
    memcpy(*pos, &u, 2);
    *pos += 2;
    *VezMemStrLeft(m) -= 2;
}

// Frees the outgrown SAX buffers, ending the life of strings still in them. The caller must have
// checked that saxRetired is set, as it is read without a test.
void VezMemScratchRetire(VezMemCtx *m)
{
    for (VezLink *l = static_cast<VezLink *>(m->saxRetired->first); l; l = l->next) VezMemFree(m, l->object);
    VxpmListFreePtr(&m->saxRetired, nullptr);
}

// ---- Bulk release -----------------------------------------------------------------

void VezMemCleanNode(VezCtx *ctx, VezNode *node)
{
    if (ctx && node) x_cleanNode(VezDocOf(ctx), node);
}

// A node that did not come from a node block has an allocation of its own, which is freed; a block
// node is cleared and chained for VezMemTakeNode.
void VezMemFreeNode(VezCtx *ctx, VezNode *node)
{
    if (!ctx || !node) return;
    VezMemCtx *m = VezDocOf(ctx)->mem;
    x_cleanNode(VezDocOf(ctx), node);
    if (!(node->flags & VEZ_NF_BLOCK)) {
        VezMemFree(m, node);
        return;
    }
    // A block node is handed out again by the next take, so that a tree
    // whose nodes are freed as they are written (a streamed result) runs
    // in the same few blocks.
    memset(node, 0, sizeof *node);
    node->next = m->nodeRecycled;
    m->nodeRecycled = node;
}

// Empties the document of nodes but keeps the node blocks for the next one. Node pointers held
// elsewhere are dead after this.
void VezMemFreeNodes(VezCtx *ctx)
{
    VezDocCore *d = ctx ? VezDocOf(ctx) : nullptr;
    if (!d || !d->mem) return;
    VezMemCtx *m = d->mem;
    if (d->nodes) {
        for (VezLink *l = static_cast<VezLink *>(d->nodes->first); l; l = l->next)
            VezMemFreeNode(ctx, static_cast<VezNode *>(l->object));
        VxpmListFreePtr(&d->nodes, nullptr);
    }
    for (VezMemBlk *b = static_cast<VezMemBlk *>(m->nodeUsed.first); b; b = b->next) {
        VezNode *nodes = static_cast<VezNode *>(x_data(b));
        // Only the current block, first in the list, can be partly used; past its count no node
        // has been handed out.
        uint32_t n = b == m->nodeUsed.first ? m->nodeCount : static_cast<uint32_t>(VEZ_NODE_BLOCK);
        for (uint32_t i = 0; i < n && i < VEZ_NODE_BLOCK; ++i) x_cleanNode(d, &nodes[i]);
    }
    // The recycled nodes lie in the blocks that are about to become free, so the chain must be
    // dropped or they would be handed out twice.
    m->nodeRecycled = nullptr;
    VxpmListJoin(&m->nodeFree, &m->nodeUsed);
    // A full count and a null pointer force the next take to fetch a block.
    m->nodeCount = VEZ_NODE_BLOCK;
    m->nodeNext = nullptr;
}

// Takes back every list record of the list blocks at once without visiting their members, so none
// may be used afterwards.
void VezMemFreeLists(VezCtx *ctx)
{
    VezMemCtx *m = ctx ? VezDocOf(ctx)->mem : nullptr;
    if (!m) return;
    VxpmListJoin(&m->listFree, &m->listUsed);
    m->listCount = VEZ_LIST_BLOCK;
    m->listNext = nullptr;
}

void VezMemFreeStrings(VezCtx *ctx)
{
    VezMemCtx *m = ctx ? VezDocOf(ctx)->mem : nullptr;
    if (!m) return;
    if (m->strBlocks) {
        for (VezLink *l = static_cast<VezLink *>(m->strBlocks->first); l; l = l->next) VezMemFree(m, l->object);
        VxpmListFreePtr(&m->strBlocks, nullptr);
    }
    // In SAX mode an open string lives in the separate buffer, which this release does not touch.
    if (!(m->mode & VEZ_MEM_SAX)) m->strOpen = nullptr;
    // With no position and nothing left, the next string starts a new block.
    m->strCur = m->strPos = nullptr;
    m->strSize = m->strLeft = 0;
    if (m->intern) VezHashClean(m->intern, nullptr);
}

// ---- Reports -------------------------------------------------------------------------

size_t VezMemUsageNew(VezMemCtx *m, int quiet)
{
    if (!m) return 0;
    // Class rows are shown but not counted, because their bytes are already part of the dole
    // blocks.
    struct Row { const char *name; const VezList *l; bool counted; };
    const Row rows[] = {
        {"BIG inuse", &m->bigUsed, true},      {"BIG free", &m->bigFree, true},
        {"DOLE inuse", &m->doleUsed, true},    {"  16 inuse", &m->classUsed[0], false},
        {"  32 inuse", &m->classUsed[1], false}, {"  64 inuse", &m->classUsed[2], false},
        {" 128 inuse", &m->classUsed[3], false}, {" 256 inuse", &m->classUsed[4], false},
        {"DOLE free", &m->doleFree, true},     {"  16 free", &m->classFree[0], false},
        {"  32 free", &m->classFree[1], false}, {"  64 free", &m->classFree[2], false},
        {" 128 free", &m->classFree[3], false}, {" 256 free", &m->classFree[4], false},
        {"NODE inuse", &m->nodeUsed, true},    {"NODE free", &m->nodeFree, true},
        {"LIST inuse", &m->listUsed, true},    {"LIST free", &m->listFree, true},
    };
    size_t total = 0;
    if (!quiet) printf("\n---- MEMORY USAGE FOR CONTEXT ----\nMemory-list  Blocks TotalSiz\n");
    for (const Row &r : rows) {
        size_t bytes = x_listBytes(r.l);
        if (r.counted) total += bytes;
        if (!quiet) printf("%-12s %6u %8ld\n", r.name, VxpmListCount(r.l), static_cast<long>(bytes));
    }
    if (m->mode & VEZ_MEM_SAX) {
        total += m->saxSize;
        if (!quiet) printf("SAX buffer          %8ld\n", static_cast<long>(m->saxSize));
    }
    if (!quiet) printf("**TOTAL**           %8ld\n", static_cast<long>(total));
    return total;
}

size_t VezMemUsage0(VezMemCtx *m, int quiet) { return VezMemUsageNew(m, quiet); }

size_t VxpmemUsage(VezCtx *ctx, int quiet) { return ctx ? VezMemUsage0(VezDocOf(ctx)->mem, quiet) : 0; }

void VezMemCounts0(VezMemCtx *m)
{
    if (m) printf("-Count- Siz Total Type\n");
}

void VxpmemCounts(VezCtx *ctx)
{
    if (ctx) VezMemCounts0(VezDocOf(ctx)->mem);
}

size_t VxpmemSize(VezCtx *ctx, void *, size_t start) { return ctx ? start : 0; }
