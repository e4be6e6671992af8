// The input source stack of a document context: sources over files,
// URLs, caller streams, stdio and memory; reading raw blocks, detecting
// the encoding on the first one, and decoding every block into UTF-16
// text blocks with line ends normalised and characters checked.  What a
// block boundary cuts (a CR before its LF, a high surrogate, the first
// byte of a UTF-16 unit, a partial multi-byte character) is carried over
// to the next block, so that the text does not depend on the buffer size.
#include "vekparseint.h"
#include "vekurl.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

enum : uint16_t { U_TAB = 0x09, U_LF = 0x0A, U_CR = 0x0D, U_SPACE = 0x20 };

bool x_machineLittle()
{
    const uint16_t one = 1;
    return *reinterpret_cast<const uint8_t *>(&one) == 1;
}

bool x_saxOrPull(const VezCtx *ctx) { return ctx->sax != nullptr || ctx->evMode != 0; }

// DOM mode with a Unicode data encoding keeps every block: nodes point
// into them.
bool x_keepBlocks(const VezCtx *ctx) { return !x_saxOrPull(ctx) && ctx->xctx->unicode; }

// Popped source records kept for the next pushes (nested references
// need one for each level).
enum { kSpareSources = 4 };

char *x_alloc2048(VezCtx *ctx) { return static_cast<char *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), XML_URL_MAX, 1)); }

VezInputSource *x_make(VezCtx *ctx, const char *name, uint8_t kind, pdnlGlobal *nls, int buffered)
{
    VezInputSource *s = ctx->spareSource;
    if (s) {
        ctx->spareSource = s->older;
        // Once per entity reference.
        VezZeroRecord(s);
    } else {
        s = static_cast<VezInputSource *>(VezMemAlloc(ctx->mem, VEZ_MT(INPUTSOURCE), 1, 1));
    }
    s->sequence = ctx->sourceCount++;
    if (kind == VEZ_SRC_FILE) {
        size_t n = strlen(name);
        char *copy = static_cast<char *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), n + 1, 0));
        memcpy(copy, name, n + 1);
        s->name = copy;
        s->nameOwned = 1;
    } else {
        // Buffers, streams and stdio are named by constants of this file.
        s->name = name;
    }
    s->kind = kind;
    s->nls = nls ? nls : ctx->xctx->nlsGlobal;
    if (s->nls) s->convState = *s->nls;
    if (buffered) {
        // The first read takes at least 256 bytes, so that an XML
        // declaration is seen whole by the encoding detection.
        s->rawSize = ctx->inputBufferSize < 64 ? 64 : ctx->inputBufferSize;
        uint64_t room = s->rawSize < 256 ? 256 : s->rawSize;
        s->raw = static_cast<uint8_t *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), room + 1, 0));
    }
    return s;
}

// Releases a source that is not (or no longer) linked.
void VxpbufFree(VezCtx *ctx, VezInputSource *s)
{
    VezMemCtx *m = ctx->mem;
    if (s->raw && !s->inMemory) VezMemFree(m, s->raw);
    if (s->urlText) VezMemFree(m, s->urlText);
    if (s->urlWork) VezMemFree(m, s->urlWork);
    if (s->shared) {
        // The block is an entity text's, which outlives every reference.
    } else if (s->mbBlocks) {
        if (!ctx->keptMb) ctx->keptMb = VxpmListMake(m);
        // Newest first in the source; the kept list grows at its end.
        while (s->mbBlocks->last) {
            void *b = s->mbBlocks->last;
            VxpmListDelete(s->mbBlocks, b);
            VxpmListAppend(ctx->keptMb, b);
        }
        VxpmListFree(ctx, s->mbBlocks, nullptr);
        s->mbBlocks = nullptr;
    } else if (s->mbBlock) {
        // The block waits for the next source (in SAX and pull mode no
        // text points into it once its source is gone).
        if (ctx->spareBlock && ctx->spareBlock->size >= s->mbBlock->size) {
            VezMemFree(m, s->mbBlock);
        } else {
            if (ctx->spareBlock) VezMemFree(m, ctx->spareBlock);
            ctx->spareBlock = s->mbBlock;
        }
    }
    s->mbBlock = nullptr;
    if (s->sbBlocks) {
        if (x_saxOrPull(ctx)) {
            while (s->sbBlocks->first) {
                void *b = s->sbBlocks->first;
                VxpmListDelete(s->sbBlocks, b);
                VezMemFree(m, b);
            }
        } else {
            if (!ctx->keptSb) ctx->keptSb = VxpmListMake(m);
            while (s->sbBlocks->last) {
                void *b = s->sbBlocks->last;
                VxpmListDelete(s->sbBlocks, b);
                VxpmListAppend(ctx->keptSb, b);
            }
        }
        VxpmListFree(ctx, s->sbBlocks, nullptr);
        s->sbBlocks = nullptr;
    } else if (s->sbBlock) {
        // SAX and pull mode: the one reused block goes with its source.
        VezMemFree(m, s->sbBlock);
    }
    s->sbBlock = nullptr;
    if (s->conv) {
        if (ctx->spareConv && ctx->spareConvCap >= s->convCap) {
            VezMemFree(m, s->conv);
        } else {
            if (ctx->spareConv) VezMemFree(m, ctx->spareConv);
            ctx->spareConv = s->conv;
            ctx->spareConvCap = s->convCap;
        }
        s->conv = nullptr;
    }
    if (s->connection) XmlUrlTermCon(static_cast<XmlUrlCon *>(s->connection));
    s->connection = nullptr;
    if (s->file) SlfFclose(s->file);
    s->file = nullptr;
    if (s->ownStream && s->stream) TavStreamTerm(s->stream);
    // The location of a source outlives it outside SAX mode (nodes and
    // pull events name their source through it): so does the name it
    // points to, released with the document's memory.
    bool keptName = s->location && s->location->name == s->name;
    if (ctx->sax && s->location && !s->shared) {
        VxpmListDelete(ctx->locations, s->location);
        VezMemFree(m, s->location);
        keptName = false;
    }
    if (s->name && s->nameOwned && !keptName) VezMemFree(m, const_cast<char *>(s->name));
    // A few source records wait for the next pushes, chained through
    // older: a document with many entity references pushes and pops one
    // for each, and one for each level of references in entity texts.
    int spares = 0;
    for (VezInputSource *o = ctx->spareSource; o && spares < kSpareSources; o = o->older) ++spares;
    if (spares < kSpareSources) {
        s->older = ctx->spareSource;
        ctx->spareSource = s;
    } else {
        VezMemFree(m, s);
    }
}

void x_closeInput(VezInputSource *s)
{
    if (!s->open) return;
    if (s->stdio) {
        // The FILE is the caller's: it is left open.
    } else if (s->stream) {
        TavStreamClose(s->stream);
    } else if (s->connection) {
        XmlUrlCloseCon(static_cast<XmlUrlCon *>(s->connection));
    } else if (s->file) {
        SlfFclose(s->file);
        s->file = nullptr;
    }
    s->open = 0;
}

// Links the source on top and makes it current; its location is a new
// record, or the one given (an entity text's, shared by its references).
void VxpbufPush(VezCtx *ctx, VezInputSource *s, const pdnlLid *enc, bool external = false,
            VezInputLocation *shared = nullptr)
{
    VezInputSource *cur = ctx->curSource;
    XmlCtx *x = ctx->xctx;
    if (cur) {
        cur->savedCur = ctx->mbCur;
        cur->savedEnd = ctx->mbEnd;
        cur->savedSbCur = ctx->sbCur;
        cur->savedSbEnd = ctx->sbEnd;
        cur->savedLine = ctx->line;
    }
    const pdnlLid *lid;
    if (enc) {
        lid = enc;
        s->encForced = ctx->inputForced;
    } else if (external && x->utf8Lid) {
        // An external subset or entity has its own encoding (XML 1.0,
        // 4.3.3): its byte-order mark or text declaration, else UTF-8,
        // whatever the document that refers to it is in.
        lid = x->utf8Lid;
    } else if (cur && cur->encLid) {
        lid = cur->encLid;
    } else if (ctx->parseLid) {
        lid = ctx->parseLid;
        s->encForced = ctx->inputForced;
    } else {
        lid = x->inputLid;
        s->encForced = static_cast<uint8_t>(x->inputForced != 0);
    }
    if (cur && cur->encLid == &cur->encRoom && !cur->utf16 && lid != &cur->encRoom &&
        memcmp(&cur->encRoom, lid, sizeof cur->encRoom) == 0) {
        // The encoding of the source below (an entity's text in the
        // document's encoding, referenced again and again): its settings
        // as they were worked out for it.  (UTF-16 sources are left out:
        // texts of the data encoding set their own unit order after the
        // push.)
        s->encRoom = cur->encRoom;
        s->encLid = &s->encRoom;
        s->utf16 = cur->utf16;
        s->sameWidth = cur->sameWidth;
        s->littleEndian = cur->littleEndian;
        memcpy(s->encName, cur->encName, sizeof s->encName);
    } else {
        VezEncInputLid(x, s, lid);
    }
    pdnlgcvp_init(&s->convState);
    s->firstPending = 1;
    s->older = ctx->topSource;
    if (ctx->topSource) ctx->topSource->newer = s;
    else ctx->bottomSource = s;
    ctx->topSource = s;
    ctx->depth++;
    ctx->curSource = s;
    ctx->line = 0;
    ctx->mbCur = ctx->mbEnd = nullptr;
    ctx->sbCur = ctx->sbEnd = nullptr;
    if (shared) {
        s->location = shared;
        return;
    }
    if (!ctx->locations) ctx->locations = VxpmListMake(ctx->mem);
    VezInputLocation *loc = static_cast<VezInputLocation *>(VezMemAlloc(ctx->mem, VEZ_MT(INPUTLOC), 1, 1));
    loc->name = s->name;
    loc->entity = s->entity;
    VxpmListAppend(ctx->locations, loc);
    s->location = loc;
}

// Blocks reused from read to read are sized once for the largest read
// of the source: a block that grew a little at a time would leave each
// smaller one behind among the free blocks of the document memory.
uint64_t x_roomFor(const VezInputSource *s, uint64_t units)
{
    uint64_t most = s->inMemory ? 0 : static_cast<uint64_t>(s->rawSize) + 16;
    return units > most ? units : most;
}

uint16_t *x_convRoom(VezCtx *ctx, VezInputSource *s, uint64_t units)
{
    if (!s->conv && ctx->spareConv && ctx->spareConvCap >= units) {
        s->conv = ctx->spareConv;
        s->convCap = ctx->spareConvCap;
        ctx->spareConv = nullptr;
        ctx->spareConvCap = 0;
    }
    if (s->convCap < units) {
        units = x_roomFor(s, units);
        if (s->conv) VezMemFree(ctx->mem, s->conv);
        s->conv = static_cast<uint16_t *>(VezMemAlloc(ctx->mem, VEZ_MT(UCS2CHAR), units, 0));
        s->convCap = units;
    }
    return s->conv;
}

// Raw bytes into UTF-16 units in machine order in the conversion buffer.
uint32_t x_toUnits(VezCtx *ctx, VezInputSource *s, const uint8_t *data, size_t count, size_t *units)
{
    *units = 0;
    if (s->utf16) {
        s->total += static_cast<uint32_t>(count);
        uint16_t *u = x_convRoom(ctx, s, count / 2 + 2);
        size_t n = 0, i = 0;
        bool swap = (s->littleEndian != 0) != x_machineLittle();
        uint8_t pair[2];
        if (s->hasOddByte && count > 0) {
            pair[0] = s->oddByte;
            pair[1] = data[0];
            i = 1;
            s->hasOddByte = 0;
            uint16_t v;
            memcpy(&v, pair, 2);
            u[n++] = swap ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v;
        }
        for (; i + 1 < count; i += 2) {
            uint16_t v;
            memcpy(&v, data + i, 2);
            u[n++] = swap ? static_cast<uint16_t>((v >> 8) | (v << 8)) : v;
        }
        if (i < count) {
            s->oddByte = data[i];
            s->hasOddByte = 1;
        }
        if (s->eoi && s->hasOddByte) return VezErrMsg(ctx, VEZERR_CONVERSION, s->encName, "UCS2");
        *units = n;
        return 0;
    }
    if (VezUtf8Set(s->encLid->csid)) {
        // UTF-8 input: decoded here by runs, not character by character.
        uint16_t *u = x_convRoom(ctx, s, count + 8);
        long got = VezUtf8ToU16(u, data, count, &s->convState, s->encLid->csid);
        if (got < 0 || (s->eoi && s->convState.npend)) return VezErrMsg(ctx, VEZERR_CONVERSION, s->encName, "UCS2");
        s->total += static_cast<uint32_t>(got * 2);
        *units = static_cast<size_t>(got);
        return 0;
    }
    uint32_t ratio = pdnlgratio(PDNL_CSID_UTF16, s->encLid->csid, &s->convState);
    if (ratio == 0) return VezErrMsg(ctx, VEZERR_CONVERSION, s->encName, "UCS2");
    // Room for the bytes of this block and a character carried over.
    size_t need = static_cast<size_t>(ratio) * (count + 8) + 8;
    uint16_t *u = x_convRoom(ctx, s, need / 2 + 1);
    const uint8_t *p = data;
    size_t left = count;
    long got = pdnlgcvp(u, PDNL_CSID_UTF16, need, &p, s->encLid->csid, &left, s->eoi, &s->convState);
    // Bytes that are not a character of the input encoding are an error,
    // not a substitute character in the text.
    if (got < 0 || s->convState.status == 1000 || s->convState.status == 6 || left != 0 ||
        s->convState.nsubst != 0)
        return VezErrMsg(ctx, VEZERR_CONVERSION, s->encName, "UCS2");
    // A character still cut at the end of all input cannot be completed.
    if (s->eoi && s->convState.npend) return VezErrMsg(ctx, VEZERR_CONVERSION, s->encName, "UCS2");
    s->total += static_cast<uint32_t>(got);
    *units = static_cast<size_t>(got) / 2;
    return 0;
}

// With the dump switch on, every raw block goes to a file of its own
// before any conversion, so that a decoding complaint can be checked
// against the bytes that actually arrived.  A file that cannot be made is
// no reason to stop parsing.
void VxpbufDumpChunk(VezCtx *ctx, VezInputSource *s, const uint8_t *data, size_t count)
{
    if (!ctx->dump || count == 0) return;
    char name[64];
    snprintf(name, sizeof name, "VEZ-DATADUMP-%X-%03u-%03u",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(ctx) & 0xFFFFFFFFu), ctx->sourceCount,
             ++s->dumpCount);
    SlfFile *f = SlfFopen(name, "wb", 0);
    if (!f) return;
    SlfFwrite(data, count, f);
    SlfFclose(f);
}

// Decodes count raw bytes into the source's current text block.
uint32_t VxpbufMultiProcess(VezCtx *ctx, VezInputSource *s, const uint8_t *data, size_t count)
{
    VxpbufDumpChunk(ctx, s, data, count);
    size_t units = 0;
    uint32_t rc = x_toUnits(ctx, s, data, count, &units);
    if (rc) return rc;
    const uint16_t *in = s->conv;

    // Carried units (a CR or a high surrogate) and a pad space may add a
    // few units to what this block holds.
    size_t chars = units + 4;
    size_t bytes = sizeof(VezTextBlock) + (chars + 1) * sizeof(uint16_t);
    VezTextBlock *b;
    if (x_keepBlocks(ctx)) {
        b = static_cast<VezTextBlock *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), bytes, 1));
        b->size = static_cast<uint32_t>(bytes);
        if (!s->mbBlocks) s->mbBlocks = VxpmListMake(ctx->mem);
        VxpmListPrepend(s->mbBlocks, b);
    } else {
        b = s->mbBlock;
        if (!b && ctx->spareBlock && ctx->spareBlock->size >= bytes) {
            b = ctx->spareBlock;
            ctx->spareBlock = nullptr;
        }
        if (!b || b->size < bytes) {
            if (b) VezMemFree(ctx->mem, b);
            bytes = sizeof(VezTextBlock) + (x_roomFor(s, chars) + 1) * sizeof(uint16_t);
            b = static_cast<VezTextBlock *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), bytes, 1));
            b->size = static_cast<uint32_t>(bytes);
        }
    }
    s->mbBlock = b;
    memcpy(b->text, s->mbTail, sizeof s->mbTail);
    uint16_t *out = VezTextBlockChars(b);
    uint16_t *o = out;
    const bool checks = !ctx->noCheckChars;
    const bool keep = ctx->keepCrlf != 0;
    uint32_t line = ctx->line;
    size_t i = 0;

    if (s->crPending) {
        // The last block ended with a CR: it is a line end of its own, or
        // the first half of a CR LF pair.
        s->crPending = 0;
        *o++ = U_LF;
        if (i < units && in[i] == U_LF) {
            if (keep) *o++ = U_CR;
            ++i;
        }
        ++line;
    }
    uint16_t h = s->highPending;
    if (h) {
        s->highPending = 0;
        *o++ = h;
    }
    for (; i < units; ++i) {
#if defined(__SSE2__)
        // Runs of plain units (U+0020 to U+D7FF) eight at a time: as
        // unsigned, c - 0x20 is below 0xD7E0 exactly for them.
        if (!h) {
            const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000 - 0x20));
            const __m128i limit = _mm_set1_epi16(static_cast<short>(0xD7E0 - 0x8000));
            while (i + 8 <= units) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
                __m128i t = _mm_add_epi16(v, bias);
                if (_mm_movemask_epi8(_mm_cmplt_epi16(t, limit)) != 0xFFFF) break;
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
                o += 8;
                i += 8;
            }
            if (i >= units) break;
        }
#endif
        uint16_t c = in[i];
        // Most units are plain characters of the basic plane.
        if (c >= 0x20 && c < 0xD800 && !h) {
            *o++ = c;
            continue;
        }
        if (h) {
            if (c < 0xDC00 || c > 0xDFFF) {
                ctx->line = line ? line : 1;
                return VezErrMsg(ctx, 285, static_cast<unsigned>(h), static_cast<unsigned>(c));
            }
            *o++ = c;
            h = 0;
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == units && !s->eoi) {
                s->highPending = c;   // its low half starts the next block
                continue;
            }
            *o++ = c;
            h = c;
            continue;
        }
        if (c == U_CR) {
            if (i + 1 == units) {
                if (s->eoi) {
                    *o++ = U_LF;
                    ++line;
                } else {
                    s->crPending = 1;
                }
                continue;
            }
            *o++ = U_LF;
            ++line;
            if (in[i + 1] == U_LF) {
                if (keep) *o++ = U_CR;
                ++i;
            }
            continue;
        }
        if (c == U_LF) {
            *o++ = c;
            ++line;
            continue;
        }
        if (checks && !(c == U_TAB || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD))) {
            ctx->line = line ? line : 1;
            return VezErrMsg(ctx, 217, static_cast<unsigned>(c), static_cast<unsigned>(c));
        }
        *o++ = c;
    }
    if (h && s->eoi) {
        ctx->line = line ? line : 1;
        return VezErrMsg(ctx, 285, static_cast<unsigned>(h), 0u);
    }
    if (s->eoi && s->pad) *o++ = U_SPACE;
    *o = 0;
    ctx->mbCur = out;
    ctx->mbEnd = o;
    // The tail: the last 8 units of the text so far.
    size_t n = static_cast<size_t>(o - out);
    if (n >= VEZ_LOOKBEHIND) {
        memcpy(s->mbTail, o - VEZ_LOOKBEHIND, sizeof s->mbTail);
    } else {
        memmove(s->mbTail, s->mbTail + n, (VEZ_LOOKBEHIND - n) * sizeof(uint16_t));
        memcpy(s->mbTail + (VEZ_LOOKBEHIND - n), out, n * sizeof(uint16_t));
    }
    return 0;
}

// Decodes count raw bytes into a single-byte text block of the data
// encoding.  The bytes go through UTF-16 (carrying what a block end cuts)
// and into the data encoding; what the data encoding cannot hold is an
// error, not a substitute character.
uint32_t VxpbufSingleProcess(VezCtx *ctx, VezInputSource *s, const uint8_t *data, size_t count)
{
    VxpbufDumpChunk(ctx, s, data, count);
    XmlCtx *x = ctx->xctx;
    if (!x->kw) return VezErrMsg(ctx, VEZERR_INTERNAL, "no keyword set");
    size_t units = 0;
    uint32_t rc = x_toUnits(ctx, s, data, count, &units);
    if (rc) return rc;
    // Hold back a high surrogate cut by the block end; put back the one
    // held from the last block.
    uint16_t *in = s->conv;
    uint16_t held = s->highPending;
    s->highPending = 0;
    if (held) {
        if (s->convCap < units + 2) {
            uint16_t *grown = static_cast<uint16_t *>(VezMemAlloc(ctx->mem, VEZ_MT(UCS2CHAR), units + 2, 0));
            if (units) memcpy(grown, s->conv, units * sizeof(uint16_t));
            if (s->conv) VezMemFree(ctx->mem, s->conv);
            s->conv = grown;
            s->convCap = units + 2;
        }
        in = s->conv;
        memmove(in + 1, in, units * sizeof(uint16_t));
        in[0] = held;
        ++units;
    }
    if (units && in[units - 1] >= 0xD800 && in[units - 1] <= 0xDBFF && !s->eoi) s->highPending = in[--units];
    uint32_t dataSet = x->dataLid->csid;
    size_t room = units * 4 + 8;
    uint8_t *conv = static_cast<uint8_t *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), room, 0));
    long got = units ? pdnlgu2t(conv, dataSet, room, in, units, 0, &s->convState) : 0;
    if (got < 0 || s->convState.status == 1000 || s->convState.status == 6 || (units && s->convState.nsubst)) {
        VezMemFree(ctx->mem, conv);
        return VezErrMsg(ctx, VEZERR_CONVERSION, s->encName, x->encName);
    }
    size_t n = static_cast<size_t>(got);
    size_t bytes = sizeof(VezTextBlock) + n + 4;
    VezTextBlock *b;
    if (!x_saxOrPull(ctx)) {
        b = static_cast<VezTextBlock *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), bytes, 1));
        b->size = static_cast<uint32_t>(bytes);
        if (!s->sbBlocks) s->sbBlocks = VxpmListMake(ctx->mem);
        VxpmListPrepend(s->sbBlocks, b);
    } else {
        b = s->sbBlock;
        if (!b || b->size < bytes) {
            if (b) VezMemFree(ctx->mem, b);
            bytes = sizeof(VezTextBlock) + x_roomFor(s, n) + 4;
            b = static_cast<VezTextBlock *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), bytes, 1));
            b->size = static_cast<uint32_t>(bytes);
        }
    }
    s->sbBlock = b;
    s->total += static_cast<uint32_t>(n);
    uint8_t *out = VezTextBlockBytes(b);
    memcpy(out - VEZ_LOOKBEHIND, s->sbTail, VEZ_LOOKBEHIND);
    const uint8_t *cls = x->kw->cls;
    const uint8_t cr = x->kw->delim[VEK_DL_CR], lf = x->kw->delim[VEK_DL_LF], sp = x->kw->delim[VEK_DL_SPACE];
    const bool checks = !ctx->noCheckChars, keep = ctx->keepCrlf != 0;
    uint8_t *o = out;
    uint32_t line = ctx->line;
    size_t i = 0;
    if (s->crPending) {
        s->crPending = 0;
        *o++ = lf;
        if (i < n && conv[i] == lf) {
            if (keep) *o++ = cr;
            ++i;
        }
        ++line;
    }
    for (; i < n; ++i) {
        uint8_t c = conv[i];
        if (c == lf) ++line;
        if (cls[c] != 0) {
            *o++ = c;
            continue;
        }
        if (c == cr) {
            if (i + 1 == n) {
                if (s->eoi) {
                    *o++ = lf;
                    ++line;
                } else {
                    s->crPending = 1;
                }
                continue;
            }
            *o++ = lf;
            ++line;
            if (conv[i + 1] == lf) {
                if (keep) *o++ = cr;
                ++i;
            }
            continue;
        }
        if (checks) {
            VezMemFree(ctx->mem, conv);
            ctx->line = line ? line : 1;
            bool printable = pdnlhasc(x->dataLid, x->nlsGlobal) && c >= 0x20 && c < 0x7F;
            return VezErrMsg(ctx, printable ? 218 : 216, static_cast<unsigned>(c), static_cast<unsigned>(c));
        }
        *o++ = c;
    }
    VezMemFree(ctx->mem, conv);
    if (s->eoi && s->pad) *o++ = sp;
    *o = 0;
    ctx->sbCur = out;
    ctx->sbEnd = o;
    size_t k = static_cast<size_t>(o - out);
    if (k >= VEZ_LOOKBEHIND) {
        memcpy(s->sbTail, o - VEZ_LOOKBEHIND, VEZ_LOOKBEHIND);
    } else {
        memmove(s->sbTail, s->sbTail + k, VEZ_LOOKBEHIND - k);
        memcpy(s->sbTail + (VEZ_LOOKBEHIND - k), out, k);
    }
    return 0;
}

uint32_t x_process(VezCtx *ctx, VezInputSource *s, const uint8_t *data, size_t count)
{
    // Entity texts are expansion, not input.
    if (!(s->inMemory && s->entity)) ctx->inputTotal += count;
    if (ctx->xctx->singleByte) return VxpbufSingleProcess(ctx, s, data, count);
    return VxpbufMultiProcess(ctx, s, data, count);
}

// The text after the scheme's "//" without "user:password@".
void x_safeCopy(const char *url, char *buf, size_t size)
{
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (!url) return;
    const char *auth = strstr(url, "://");
    const char *at = nullptr;
    if (auth) {
        auth += 3;
        size_t alen = strcspn(auth, "/?#");
        const char *a = static_cast<const char *>(memchr(auth, '@', alen));
        if (a) at = a;
    }
    size_t n;
    if (at) {
        n = static_cast<size_t>(auth - url);
        if (n >= size) n = size - 1;
        memcpy(buf, url, n);
        buf[n] = '\0';
        size_t rest = strlen(at + 1);
        if (n + rest >= size) rest = size - 1 - n;
        memcpy(buf + n, at + 1, rest);
        buf[n + rest] = '\0';
    } else {
        n = strlen(url);
        if (n >= size) n = size - 1;
        memcpy(buf, url, n);
        buf[n] = '\0';
    }
}

uint32_t x_err202(VezCtx *ctx, const char *name, unsigned result)
{
    char safe[XML_URL_MAX];
    x_safeCopy(name, safe, sizeof safe);
    return VezErrMsg(ctx, 202, safe, result);
}

// Second half of every buffered push.
uint32_t x_open(VezCtx *ctx, VezInputSource *s, const pdnlLid *enc, uint32_t tdMode, int pad, const char *msgName)
{
    s->pad = pad ? 1 : 0;
    s->hardEnd = tdMode == VEZ_TD_DTD ? 1 : 0;
    if (s->kind == VEZ_SRC_STREAM) {
        int rc = s->stream ? TavStreamOpen(s->stream, nullptr) : 1;
        if (rc) {
            VxpbufFree(ctx, s);
            return x_err202(ctx, msgName ? msgName : "*stream*", static_cast<unsigned>(rc));
        }
    } else if (s->kind == VEZ_SRC_STDIO && !s->stdio) {
        VxpbufFree(ctx, s);
        return x_err202(ctx, "*stream*", 1u);
    } else if (s->connection) {
        uint32_t rc = XmlUrlOpenCon(static_cast<XmlUrlCon *>(s->connection), nullptr);
        if (rc) {
            VxpbufFree(ctx, s);
            return x_err202(ctx, msgName, rc);
        }
    }
    s->open = 1;
    VxpbufPush(ctx, s, enc, tdMode != VEZ_TD_NONE);
    uint32_t rc = VxpbufRead(ctx);
    // The text declaration of an external subset or entity follows the
    // first block (VezParseExternalDecl reads it on either road).
    if (!rc && tdMode != VEZ_TD_NONE) rc = VezParseExternalDecl(ctx, 0);
    return rc;
}

// Appends src to out from position o, percent-encoding controls, blanks,
// non-ASCII bytes and every byte of escaped; 0 when it does not fit.
int x_percentEncode(const char *src, const char *escaped, char *out, size_t o, size_t size)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(src); *p; ++p) {
        bool esc = *p <= 0x20 || *p > 0x7E || strchr(escaped, *p) != nullptr;
        if (o + (esc ? 3 : 1) >= size) return 0;
        if (esc) {
            out[o++] = '%';
            out[o++] = hex[*p >> 4];
            out[o++] = hex[*p & 15];
        } else {
            out[o++] = static_cast<char>(*p);
        }
    }
    out[o] = '\0';
    return 1;
}

// Percent-encodes what may not stand in a URI; 0 when it does not fit.
int x_urlEncode(const char *name, char *out, size_t size)
{
    return x_percentEncode(name, "<>\"{}|\\^`", out, 0, size);
}

// The "file:" URL of an operating-system path, made absolute against the
// working directory (as the open of that path would take it); every
// character that is not plain in a path segment is escaped.  0 when it
// does not fit.
int x_pathUrl(const char *path, char *out, size_t size)
{
    char abs[XML_URL_MAX];
    if (path[0] == '/') {
        if (snprintf(abs, sizeof abs, "%s", path) >= static_cast<int>(sizeof abs)) return 0;
    } else {
        char cwd[XML_URL_MAX];
        if (!getcwd(cwd, sizeof cwd)) return 0;
        if (snprintf(abs, sizeof abs, "%s/%s", cwd, path) >= static_cast<int>(sizeof abs)) return 0;
    }
    if (size < 8) return 0;
    memcpy(out, "file://", 7);
    return x_percentEncode(abs, "<>\"{}|\\^`%?#;[]", out, 7, size);
}

int x_hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path of a "file:" URL (or of a name without scheme),
// percent-decoded; 0 when it names another host.
int x_filePath(const char *url, char *out, size_t size)
{
    const char *p = url;
    if (strncasecmp(p, "file:", 5) == 0) {
        p += 5;
        if (p[0] == '/' && p[1] == '/') {
            p += 2;
            if (strncasecmp(p, "localhost/", 10) == 0) p += 9;
            else if (*p != '/') return 0;
        }
    }
    size_t o = 0;
    for (; *p && *p != '?' && *p != '#'; ++p) {
        char c = *p;
        if (c == '%' && x_hex(p[1]) >= 0 && x_hex(p[2]) >= 0) {
            c = static_cast<char>(x_hex(p[1]) * 16 + x_hex(p[2]));
            p += 2;
        }
        if (c == '\0' || o + 1 >= size) return 0;
        out[o++] = c;
    }
    out[o] = '\0';
    return o > 0;
}

// The pieces of a URI reference (RFC 3986, 3): each a range of the text;
// a piece that is absent has a NULL start.
struct UriPieces {
    const char *scheme, *auth, *path, *query, *frag;
    size_t      schemeLen, authLen, pathLen, queryLen, fragLen;
};

void x_uriSplit(const char *s, UriPieces *u)
{
    memset(u, 0, sizeof *u);
    const char *p = s;
    if (isalpha(static_cast<unsigned char>(*p))) {
        const char *q = p + 1;
        while (isalnum(static_cast<unsigned char>(*q)) || *q == '+' || *q == '-' || *q == '.') ++q;
        if (*q == ':') {
            u->scheme = p;
            u->schemeLen = static_cast<size_t>(q - p);
            p = q + 1;
        }
    }
    if (p[0] == '/' && p[1] == '/') {
        u->auth = p + 2;
        u->authLen = strcspn(p + 2, "/?#");
        p = u->auth + u->authLen;
    }
    u->path = p;
    u->pathLen = strcspn(p, "?#");
    p += u->pathLen;
    if (*p == '?') {
        u->query = p + 1;
        u->queryLen = strcspn(p + 1, "#");
        p = u->query + u->queryLen;
    }
    if (*p == '#') {
        u->frag = p + 1;
        u->fragLen = strlen(p + 1);
    }
}

// Removes the dot segments of a path in place (RFC 3986, 5.2.4); the
// output never grows past the input, so it is written over it.
void x_removeDots(char *path)
{
    char *in = path;
    size_t o = 0;
    while (*in) {
        if (strncmp(in, "../", 3) == 0) in += 3;
        else if (strncmp(in, "./", 2) == 0) in += 2;
        else if (strncmp(in, "/./", 3) == 0) in += 2;
        else if (strcmp(in, "/.") == 0) in[1] = '\0';
        else if (strncmp(in, "/../", 4) == 0 || strcmp(in, "/..") == 0) {
            // "/../" and a final "/.." go on as "/".
            if (in[3] == '/') {
                in += 3;
            } else {
                in += 2;
                *in = '/';
            }
            while (o > 0 && path[o - 1] != '/') --o;
            if (o > 0) --o;
        } else if (strcmp(in, ".") == 0 || strcmp(in, "..") == 0) {
            break;
        } else {
            size_t n = 1 + strcspn(in + 1, "/");
            memmove(path + o, in, n);
            o += n;
            in += n;
        }
    }
    path[o] = '\0';
}

// Appends n bytes of p; false when they do not fit.
bool x_put(char *out, size_t size, size_t *o, const char *p, size_t n)
{
    if (*o + n + 1 > size) return false;
    memcpy(out + *o, p, n);
    *o += n;
    out[*o] = '\0';
    return true;
}

// A reference resolved against an absolute base URI (RFC 3986, 5.2);
// 0 when the result does not fit.
int x_resolveUri(const char *base, const char *ref, char *out, size_t size)
{
    UriPieces b, r;
    x_uriSplit(base, &b);
    x_uriSplit(ref, &r);
    const UriPieces *sch = r.scheme ? &r : &b;
    const UriPieces *auth = r.scheme || r.auth ? &r : &b;
    const char *query = r.query;
    size_t queryLen = r.queryLen;
    char path[XML_URL_MAX];
    size_t pl = 0;
    path[0] = '\0';
    bool ok = true;
    if (r.scheme || r.auth || (r.pathLen > 0 && r.path[0] == '/')) {
        ok = x_put(path, sizeof path, &pl, r.path, r.pathLen);
    } else if (r.pathLen == 0) {
        ok = x_put(path, sizeof path, &pl, b.path, b.pathLen);
        if (!query) {
            query = b.query;
            queryLen = b.queryLen;
        }
    } else if (b.auth && b.pathLen == 0) {
        ok = x_put(path, sizeof path, &pl, "/", 1) && x_put(path, sizeof path, &pl, r.path, r.pathLen);
    } else {
        size_t keep = b.pathLen;
        while (keep > 0 && b.path[keep - 1] != '/') --keep;
        ok = x_put(path, sizeof path, &pl, b.path, keep) && x_put(path, sizeof path, &pl, r.path, r.pathLen);
    }
    if (!ok) return 0;
    if (!(r.pathLen == 0 && !r.scheme && !r.auth)) x_removeDots(path);
    size_t o = 0;
    out[0] = '\0';
    if (sch->scheme) ok = x_put(out, size, &o, sch->scheme, sch->schemeLen) && x_put(out, size, &o, ":", 1);
    if (ok && auth->auth) ok = x_put(out, size, &o, "//", 2) && x_put(out, size, &o, auth->auth, auth->authLen);
    if (ok) ok = x_put(out, size, &o, path, strlen(path));
    if (ok && query) ok = x_put(out, size, &o, "?", 1) && x_put(out, size, &o, query, queryLen);
    if (ok && r.frag) ok = x_put(out, size, &o, "#", 1) && x_put(out, size, &o, r.frag, r.fragLen);
    return ok ? 1 : 0;
}

// The absolute URI that relative references of the current source are
// resolved against: the nearest source below the internal entity texts
// gives it, the document's base URI standing for the document's own
// source, and a file read by its path the "file:" URL of that path;
// empty when there is none (a buffer or stream without base).
bool x_baseUri(VezCtx *ctx, char *out)
{
    VezInputSource *s = ctx->curSource;
    while (s && s->inMemory && s->entity && !s->inherited) s = s->older;
    if (!s) return false;
    if (s->sequence == 0 && ctx->baseParts) return XmlUrlCompose(ctx->baseParts, out) && *out;
    if (s->urlText) {
        snprintf(out, XML_URL_MAX, "%s", s->urlText);
        return true;
    }
    if (s->inherited) return XmlUrlCompose(&s->urlParts, out) && *out;
    if (s->kind == VEZ_SRC_FILE && s->name) return x_pathUrl(s->name, out, XML_URL_MAX) != 0;
    return false;
}

// A relative reference against the base URI of the current source
// (RFC 3986, dot segments removed), or, for a source named by a file
// path, against the directory of that path.  An absolute reference loses
// its dot segments too.  Without a base the reference stays as it is.
void x_resolve(VezCtx *ctx, const char *ref, char *out, size_t size)
{
    VezInputSource *cur = ctx->curSource;
    bool hasScheme = false;
    for (const char *p = ref; *p && *p != '/'; ++p)
        if (*p == ':') { hasScheme = true; break; }
    if (hasScheme && x_resolveUri(ref, ref, out, size)) return;
    char base[XML_URL_MAX];
    if (!hasScheme && x_baseUri(ctx, base)) {
        UriPieces b;
        x_uriSplit(base, &b);
        if (b.scheme && x_resolveUri(base, ref, out, size)) return;
    }
    const char *name = cur ? (cur->urlText ? cur->urlText : cur->name) : nullptr;
    if (!name || hasScheme || ref[0] == '/' || !cur || cur->inMemory || cur->kind == VEZ_SRC_STDIO ||
        cur->kind == VEZ_SRC_STREAM) {
        snprintf(out, size, "%s", ref);
        return;
    }
    const char *slash = strrchr(name, '/');
    if (!slash) {
        snprintf(out, size, "%s", ref);
        return;
    }
    snprintf(out, size, "%.*s/%s", static_cast<int>(slash - name), name, ref);
}

// The file a whitelisted file URL names must be whitelisted too once its
// links are followed, so that a link inside an admitted directory does
// not lead out of it.  A file that does not exist is left to the open,
// which reports it.
bool x_realPathAllowed(XmlCtx *x, const char *path)
{
    char real[PATH_MAX];
    errno = 0;
    if (!realpath(path, real)) return errno == ENOENT || errno == ENOTDIR;
    char url[XML_URL_MAX], encoded[XML_URL_MAX], work[XML_URL_MAX];
    if (!x_urlEncode(real, encoded, sizeof encoded)) return false;
    if (snprintf(url, sizeof url, "file://%s", encoded) >= static_cast<int>(sizeof url)) return false;
    XmlUrlParts parts;
    if (!XmlUrlParse(url, work, &parts)) return false;
    return x->wlIndex && XmlExistsInWhiteList(x->wlIndex, &parts);
}

// A redirect of a URL connection goes only where the whitelist allows.
int x_redirectAllowed(void *rctx, const XmlUrlParts *target)
{
    XmlCtx *x = static_cast<XmlCtx *>(rctx);
    return x->wlIndex && XmlExistsInWhiteList(x->wlIndex, target) ? 0 : 1;
}

// ---- Access callbacks as maker streams ----
int VezOpenCompat(void *sctx, void *sid, void **handle, size_t *length)
{
    VezAccessRec *r = static_cast<VezAccessRec *>(sctx);
    const XmlUrlParts *parts = static_cast<const XmlUrlParts *>(sid);
    if (parts) ppucompose(parts, r->url);
    uint64_t len = 0;
    int rc = r->cb.open(nullptr, r->url, const_cast<XmlUrlParts *>(parts), &len, handle);
    if (length) *length = static_cast<size_t>(len);
    return rc;
}

int VezReadCompat(void *sctx, void *, void **handle, uint8_t *dest, size_t size, uint8_t **data, size_t *count,
                 int *eoi)
{
    VezAccessRec *r = static_cast<VezAccessRec *>(sctx);
    int64_t n = 0;
    int end = 0;
    int rc = r->cb.read(nullptr, r->url, handle, dest, size, &n, &end);
    if (n < 0) {
        *count = 0;
        *eoi = 1;
    } else {
        *count = static_cast<size_t>(n) > size ? size : static_cast<size_t>(n);
        *eoi = end;
        if (data) *data = dest;
    }
    return rc;
}

int VezCloseCompat(void *sctx, void *, void **handle)
{
    VezAccessRec *r = static_cast<VezAccessRec *>(sctx);
    r->cb.close(nullptr, handle);
    return 0;
}

// The first block must hold what the encoding detection looks at: an
// HTTP head still in front of the body (served by access callbacks) up to
// its blank line, then 256 bytes of the body, unless the input ends first.
enum : size_t { X_FIRST_BODY = 256, X_HEAD_MAX = 65536 };

bool x_firstShort(const VezInputSource *s, size_t count)
{
    size_t body = 0;
    if (s->mimePending) {
        const uint8_t *p = s->raw;
        size_t i = 0;
        for (; i + 4 <= count; ++i)
            if (p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n') break;
        if (i + 4 > count) return true;
        body = count - i - 4;
    } else {
        body = count;
    }
    return body < X_FIRST_BODY;
}

// Short reads of a stream source (an access callback may hand over a few
// bytes at a time) are gathered into the raw buffer until the first block
// is complete, so that the block size never changes the parse.
uint32_t x_fillFirst(VezCtx *ctx, VezInputSource *s, uint8_t **data, size_t *count, int *end)
{
    size_t room = s->rawSize < 256 ? 256 : static_cast<size_t>(s->rawSize);
    if (*data != s->raw) memmove(s->raw, *data, *count);
    *data = s->raw;
    while (!*end && x_firstShort(s, *count)) {
        if (*count >= room) {
            // Only a long HTTP head needs more room than one block.
            if (!s->mimePending || room >= X_HEAD_MAX + X_FIRST_BODY) break;
            size_t bigger = room * 2;
            uint8_t *b = static_cast<uint8_t *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), bigger + 1, 0));
            if (!b) return VezErrMsg(ctx, VEZERR_NO_MEMORY);
            memcpy(b, s->raw, *count);
            VezMemFree(ctx->mem, s->raw);
            s->raw = b;
            *data = b;
            room = bigger;
        }
        uint8_t *at = s->raw + *count, *got = at;
        size_t n = 0;
        int rc = TavStreamRead(s->stream, at, room - *count, &got, &n, end);
        if (rc) return VezErrMsg(ctx, 203, "*stream*", static_cast<unsigned>(rc));
        if (n == 0) break;
        if (n > room - *count) n = room - *count;
        if (got != at) memmove(at, got, n);
        *count += n;
    }
    return 0;
}

// An HTTP head read from the source itself must report success: its
// status line's first space is followed by a '2'.
uint32_t x_httpStatus(VezCtx *ctx, const uint8_t *d, size_t count)
{
    const uint8_t *sp = static_cast<const uint8_t *>(memchr(d, ' ', count));
    if (!sp || sp + 1 >= d + count) return VezErrMsg(ctx, 280, "unknown");
    if (sp[1] == '2') return 0;
    const uint8_t *from = sp + 1, *cr = static_cast<const uint8_t *>(memchr(from, '\r', count - (from - d)));
    size_t len = static_cast<size_t>((cr ? cr : d + count) - from);
    char text[128];
    if (len >= sizeof text) len = sizeof text - 1;
    memcpy(text, from, len);
    text[len] = '\0';
    return VezErrMsg(ctx, 280, text);
}

}  // namespace

void VxpbufResolveSysId(VezCtx *ctx, char *sysId, size_t size)
{
    if (!ctx || !sysId || !*sysId) return;
    char base[XML_URL_MAX], out[XML_URL_MAX];
    bool hasScheme = false;
    for (const char *p = sysId; *p && *p != '/'; ++p)
        if (*p == ':') { hasScheme = true; break; }
    if (hasScheme || !x_baseUri(ctx, base)) return;
    UriPieces b;
    x_uriSplit(base, &b);
    if (b.scheme && x_resolveUri(base, sysId, out, sizeof out) && strlen(out) < size) strcpy(sysId, out);
}

const char *VxpbufSafeUrl(const char *url, char *buf, size_t size)
{
    x_safeCopy(url, buf, size);
    return buf;
}

uint32_t VezSetBufferSize(VezCtx *ctx, uint64_t size)
{
    if (!VezCtxOk(ctx)) return VEZERR_NULL_ARG;
    // The stored size is 32 bits wide: larger asks keep the largest.
    ctx->inputBufferSize = size < 64 ? 64u : (size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size));
    return 0;
}

uint32_t VxpbufPushFile(VezCtx *ctx, const char *name, VezEntity *ent, const pdnlLid *enc, pdnlGlobal *nls,
                        uint32_t tdMode, int pad)
{
    if (!ctx || !name) return VEZERR_NULL_ARG;
    VezInputSource *s = x_make(ctx, name, VEZ_SRC_FILE, nls, 1);
    s->entity = ent;
    s->urlParts.access = VEZ_ACC_FILE;
    errno = 0;
    s->file = SlfFopen(name, "rb", 0);
    if (!s->file) {
        unsigned e = errno ? static_cast<unsigned>(errno) : 1u;
        VxpbufFree(ctx, s);
        return x_err202(ctx, name, e);
    }
    return x_open(ctx, s, enc, tdMode, pad, name);
}

uint32_t VxpbufPushRI(VezCtx *ctx, const char *uri, VezEntity *ent, const pdnlLid *enc, pdnlGlobal *nls,
                      uint32_t tdMode, int pad, int nameMode)
{
    if (!ctx || !uri) return VEZERR_NULL_ARG;
    XmlCtx *x = ctx->xctx;
    char encoded[XML_URL_MAX];
    if (nameMode == 0) {
        if (!x_urlEncode(uri, encoded, sizeof encoded)) return VezErrMsg(ctx, VEZERR_TOO_LONG, "URL", 2048u);
    } else {
        if (strlen(uri) >= sizeof encoded) return VezErrMsg(ctx, VEZERR_TOO_LONG, "URL", 2048u);
        strcpy(encoded, uri);
    }
    char absolute[XML_URL_MAX];
    x_resolve(ctx, encoded, absolute, sizeof absolute);
    char safe[XML_URL_MAX];
    x_safeCopy(absolute, safe, sizeof safe);

    VezInputSource *s = x_make(ctx, absolute, VEZ_SRC_FILE, nls, 1);
    s->entity = ent;
    s->urlWork = x_alloc2048(ctx);
    int ok = nameMode == 0 ? XmlUrlParse(absolute, s->urlWork, &s->urlParts)
                           : XmlUrlParseIrl(absolute, s->urlWork, &s->urlParts);
    if (!ok) {
        VxpbufFree(ctx, s);
        return VezErrMsg(ctx, VEZERR_BAD_VALUE, safe);
    }
    s->urlText = x_alloc2048(ctx);
    strcpy(s->urlText, absolute);
    int32_t access = s->urlParts.access;
    if (access == VEZ_ACC_NONE) access = s->urlParts.access = VEZ_ACC_FILE;

    // Access kinds served by the caller's callbacks (the built-in
    // documents among them) decide for themselves what they open.
    XmlUrlCtx *uc = x->url;
    bool callback = uc && access >= 0 && access < 7 && uc->callbackKind[access] && uc->streams[access];
    if (!callback) {
        // Anything else needs the toolkit context's whitelist: a context
        // without one opens nothing from outside.
        if (!x->wlExempt && !(x->wlIndex && XmlExistsInWhiteList(x->wlIndex, &s->urlParts))) {
            VxpbufFree(ctx, s);
            return VezErrMsg(ctx, VEZERR_BAD_VALUE, safe);
        }
    }
    if (callback) {
        s->kind = VEZ_SRC_STREAM;
        s->stream = uc->streams[access];
        // Callbacks of the http kind hand over the response with its head.
        if (access == VEZ_ACC_HTTP) s->mimePending = 1;
        TavStreamSid(s->stream, &s->urlParts);
        return x_open(ctx, s, enc, tdMode, pad, safe);
    }
    if (access != VEZ_ACC_FILE) {
        // Other schemes are read through a URL connection, whose redirects
        // must stay inside the whitelist too.
        uint32_t uerr = VEZERR_NO_URLCTX;
        uint64_t room = s->rawSize < 256 ? 256 : s->rawSize;
        XmlUrlCon *con = uc ? XmlUrlMakeCon(uc, &uerr, "parts", &s->urlParts, "buffer", s->raw, "buffer_size",
                                            static_cast<uintptr_t>(room), nullptr)
                            : nullptr;
        if (!con) {
            VxpbufFree(ctx, s);
            return VezErrMsg(ctx, 22, "XmlUrlMakeCon (ri) failure", static_cast<unsigned>(uerr));
        }
        if (!x->wlExempt) {
            con->redirectCheck = x_redirectAllowed;
            con->redirectCtx = x;
        }
        s->connection = con;
        return x_open(ctx, s, enc, tdMode, pad, safe);
    }
    char path[XML_URL_MAX];
    if (!x_filePath(absolute, path, sizeof path)) {
        VxpbufFree(ctx, s);
        return VezErrMsg(ctx, 22, "XmlUrlMakeCon (file) failure", static_cast<unsigned>(access));
    }
    if (!x->wlExempt && !x_realPathAllowed(x, path)) {
        VxpbufFree(ctx, s);
        return VezErrMsg(ctx, VEZERR_BAD_VALUE, safe);
    }
    errno = 0;
    s->file = SlfFopen(path, "rb", 0);
    if (!s->file) {
        unsigned e = errno ? static_cast<unsigned>(errno) : 1u;
        VxpbufFree(ctx, s);
        return VezErrMsg(ctx, 202, safe, e);
    }
    return x_open(ctx, s, enc, tdMode, pad, safe);
}

uint32_t VxpbufPushStream(VezCtx *ctx, void *handle, VezEntity *ent, const pdnlLid *enc, pdnlGlobal *nls,
                          uint32_t tdMode, int pad)
{
    if (!ctx || !ctx->callerStream) return VEZERR_NULL_ARG;
    void **slot = TavStreamHandle(ctx->callerStream);
    if (!slot) return VEZERR_NULL_ARG;
    *slot = handle;
    VezInputSource *s = x_make(ctx, "stream", VEZ_SRC_STREAM, nls, 1);
    s->entity = ent;
    s->stream = ctx->callerStream;
    return x_open(ctx, s, enc, tdMode, pad, "*stream*");
}

uint32_t VxpbufPushTavStream(VezCtx *ctx, TavStream *stream, VezEntity *ent, const pdnlLid *enc,
                             pdnlGlobal *nls, uint32_t tdMode, int pad)
{
    if (!ctx) return VEZERR_NULL_ARG;
    VezInputSource *s = x_make(ctx, "stream", VEZ_SRC_STREAM, nls, 1);
    s->entity = ent;
    s->stream = stream;
    return x_open(ctx, s, enc, tdMode, pad, "*stream*");
}

uint32_t VxpbufPushStdio(VezCtx *ctx, FILE *fp, VezEntity *ent, const pdnlLid *enc, pdnlGlobal *nls,
                         uint32_t tdMode, int pad)
{
    if (!ctx) return VEZERR_NULL_ARG;
    VezInputSource *s = x_make(ctx, "stdio", VEZ_SRC_STDIO, nls, 1);
    s->entity = ent;
    s->stdio = fp;
    return x_open(ctx, s, enc, tdMode, pad, "*stream*");
}

uint32_t VxpbufPushString(VezCtx *ctx, uint8_t *bytes, size_t len, VezEntity *ent, const pdnlLid *enc,
                          pdnlGlobal *nls)
{
    if (!ctx || !bytes) return VEZERR_NULL_ARG;
    if (len == 0) return 229;
    VezInputSource *s = x_make(ctx, "buffer", VEZ_SRC_MEMORY, nls, 0);
    s->entity = ent;
    s->inMemory = 1;
    s->raw = bytes;
    s->rawSize = s->lastCount = len;
    if (!ctx->curSource && ctx->baseParts) {
        s->urlParts = *ctx->baseParts;
        s->inherited = 1;
    }
    VxpbufPush(ctx, s, enc);
    ctx->line = 1;
    const uint8_t *data = bytes;
    size_t count = len;
    if (!enc) {
        uint32_t rc = VezEncodingInit(ctx, &data, &count);
        if (rc) return rc;
    }
    s->firstPending = 0;
    s->eoi = 1;
    return x_process(ctx, s, data, count);
}

uint32_t VxpbufPushString2(VezCtx *ctx, const uint16_t *text, size_t units, VezEntity *ent)
{
    if (!ctx || !text) return VEZERR_NULL_ARG;
    if (units == 0 || text[0] == 0) return 0;
    VezInputSource *s = x_make(ctx, "buffer2", VEZ_SRC_MEMORY, nullptr, 0);
    s->entity = ent;
    s->inMemory = 1;
    s->raw = reinterpret_cast<uint8_t *>(const_cast<uint16_t *>(text));
    s->rawSize = s->lastCount = 2 * units;
    if (!ctx->curSource && ctx->baseParts) {
        s->urlParts = *ctx->baseParts;
        s->inherited = 1;
    }
    VxpbufPush(ctx, s, ctx->xctx->dataLid);
    // The text is UTF-16 in machine order whatever the data encoding.
    s->utf16 = 1;
    s->sameWidth = 0;
    s->littleEndian = x_machineLittle() ? 1 : 0;
    ctx->line = 1;
    s->firstPending = 0;
    s->eoi = 1;
    return x_process(ctx, s, s->raw, 2 * units);
}

namespace {

// The predefined entity a reference's name (n units at p) stands for.
uint16_t x_predefinedChar(const uint16_t *p, size_t n)
{
    auto is = [&](const char *w) {
        size_t k = strlen(w);
        if (k != n) return false;
        for (size_t i = 0; i < k; ++i)
            if (p[i] != static_cast<uint8_t>(w[i])) return false;
        return true;
    };
    if (is("lt")) return '<';
    if (is("gt")) return '>';
    if (is("amp")) return '&';
    if (is("apos")) return '\'';
    if (is("quot")) return '"';
    return 0;
}

// The character data an entity text stands for when its only markup is
// references to predefined entities and characters, as the content
// scanner makes it (those references taken as their characters); none
// for anything else, which is read through a source of its own.  The
// pull parser's content scanner reports every named reference as events
// of its own and has no "]]>" to look for: its runs take brackets and no
// named reference.
void x_plainRun(VezCtx *ctx, VezEntityText *t)
{
    XmlCtx *x = ctx->xctx;
    if (ctx->noExpandCharRef || !(x->unicode || VezUtf8Set(x->dataLid->csid))) return;
    const bool pull = ctx->evMode != 0;
    const uint16_t *u = VezTextBlockChars(t->block);
    const size_t n = t->count;
    uint16_t *out = static_cast<uint16_t *>(VezMemAlloc(ctx->mem, VEZ_MT(UCS2CHAR), n + 1, 0));
    size_t o = 0, i = 0;
    bool blank = true;
    while (i < n) {
        uint16_t k = u[i];
        if (k == '<' || (!pull && (k == ']' || k == '>')) || k == 0x0D || k == 0) break;
        if (pull && k == '&' && (i + 1 >= n || u[i + 1] != '#')) break;
        if (k != '&') {
            if (k != 0x20 && k != 0x09 && k != 0x0A) blank = false;
            out[o++] = k;
            ++i;
            continue;
        }
        size_t semi = i + 1;
        while (semi < n && semi - i <= 12 && u[semi] != ';') ++semi;
        if (semi >= n || u[semi] != ';') break;
        const uint16_t *p = u + i + 1;
        const size_t len = semi - i - 1;
        if (len >= 2 && p[0] == '#') {
            const bool hex = p[1] == 'x';
            size_t d = hex ? 2 : 1;
            if (d >= len) break;
            uint32_t v = 0;
            for (; d < len; ++d) {
                const int dv = VezRefDigit(p[d], hex);
                if (dv < 0) break;
                v = v * (hex ? 16u : 10u) + static_cast<uint32_t>(dv);
                if (v > 0x10FFFF) v = 0x110000;   // no character, as the scanner caps it
            }
            bool ok = d == len && VezXmlChar(v);
            if (!ok) break;
            if (v >= 0x10000) {
                out[o++] = static_cast<uint16_t>(0xD800 + ((v - 0x10000) >> 10));
                out[o++] = static_cast<uint16_t>(0xDC00 + ((v - 0x10000) & 0x3FF));
                blank = false;
            } else {
                out[o++] = static_cast<uint16_t>(v);
                if (v != 0x20 && v != 0x09 && v != 0x0A && v != 0x0D) blank = false;
            }
        } else {
            uint16_t c = x_predefinedChar(p, len);
            if (!c) break;
            out[o++] = c;
            blank = false;
        }
        i = semi + 1;
    }
    if (i < n) {
        // Something the content scanner must read itself.
        VezMemFree(ctx->mem, out);
        return;
    }
    out[o] = 0;
    t->run = out;
    t->runCount = static_cast<uint32_t>(o);
    t->blank = blank ? 1 : 0;
    t->pullRun = pull ? 1 : 0;
    t->runLines = 1;
    for (size_t k = 0; k < o; ++k) t->runLines += out[k] == 0x0A;
    // The pull parser hands the run over in the data encoding at every
    // reference: UTF-8 data gets its bytes once, converted as the text
    // scanner converts them (a conversion that does not go through whole
    // is left to the scanner's road).  The toolkit's conversion state is
    // not the keeping's to change.
    if (pull && !x->unicode && o > 0 && x->nlsGlobal) {
        // Room for 16 bytes at least: the pull parser moves a short run's
        // bytes in one piece.
        uint8_t *b = static_cast<uint8_t *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), 3 * o + 2 < 16 ? 16 : 3 * o + 2, 1));
        pdnlGlobal g = *x->nlsGlobal;
        long got = VezU16ToData(x, b, 3 * o + 1, out, o, &g);
        if (got < 0 || g.status != 0 || g.nsubst != 0) {
            VezMemFree(ctx->mem, b);
        } else {
            b[got] = 0;
            t->runBytes = b;
            t->runByteCount = static_cast<uint32_t>(got);
            t->runCsid = x->dataLid->csid;
        }
    }
}

// Keeps what the first push of an entity text decoded (the current
// block of the source just pushed) for the pushes after it.
void x_keepText(VezCtx *ctx, VezEntity *ent, int slot, const void *text, size_t len, uint32_t csid)
{
    VezInputSource *s = ctx->curSource;
    const bool single = ctx->xctx->singleByte != 0;
    const size_t w = single ? 1 : 2;
    const uint8_t *from = single ? ctx->sbCur : reinterpret_cast<const uint8_t *>(ctx->mbCur);
    const uint8_t *to = single ? ctx->sbEnd : reinterpret_cast<const uint8_t *>(ctx->mbEnd);
    if (!s || s->entity != ent || !from || to < from) return;
    size_t count = static_cast<size_t>(to - from) / w;
    if (count > UINT32_MAX - 64) return;
    // A text decoded before under other settings stays in the chain (its
    // references may still point into it); the entity takes the new one.
    VezEntityText *t = static_cast<VezEntityText *>(VezMemAlloc(ctx->mem, VEZ_MT(ENTTEXT), 1, 1));
    t->next = ctx->dtd->texts;
    ctx->dtd->texts = t;
    t->location.name = s->name;
    t->location.entity = ent;
    ent->decoded[slot] = t;
    size_t bytes = sizeof(VezTextBlock) + (count + 1) * w;
    VezTextBlock *b = static_cast<VezTextBlock *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), bytes, 1));
    b->size = static_cast<uint32_t>(bytes);
    uint8_t *out = single ? VezTextBlockBytes(b) : reinterpret_cast<uint8_t *>(VezTextBlockChars(b));
    // The lookbehind of a source's first block is zero, as calloc left it.
    memcpy(out, from, count * w);
    t->block = b;
    t->from = text;
    t->len = static_cast<uint32_t>(len);
    t->count = static_cast<uint32_t>(count);
    t->total = s->total;
    t->csid = csid;
    t->flags = VezEntityTextFlags(ctx);
    if (!single) x_plainRun(ctx, t);
}

// A push of the entity text that an earlier push decoded.
uint32_t x_pushKept(VezCtx *ctx, VezEntity *ent, const VezEntityText *t, const void *text, size_t len,
                    const pdnlLid *enc)
{
    const bool single = ctx->xctx->singleByte != 0;
    const bool u16 = ctx->xctx->unicode != 0;
    VezInputSource *s = x_make(ctx, u16 ? "buffer2" : "buffer", VEZ_SRC_MEMORY, nullptr, 0);
    s->entity = ent;
    s->inMemory = 1;
    s->shared = 1;
    s->raw = static_cast<uint8_t *>(const_cast<void *>(text));
    s->rawSize = s->lastCount = u16 ? 2 * len : len;
    if (!ctx->curSource && ctx->baseParts) {
        s->urlParts = *ctx->baseParts;
        s->inherited = 1;
    }
    VezInputLocation *loc = const_cast<VezInputLocation *>(&t->location);
    VxpbufPush(ctx, s, u16 ? ctx->xctx->dataLid : enc, false, loc);
    if (u16) {
        s->utf16 = 1;
        s->sameWidth = 0;
        s->littleEndian = x_machineLittle() ? 1 : 0;
    }
    ctx->line = 1;
    s->firstPending = 0;
    s->eoi = 1;
    s->total = t->total;
    if (!single) {
        // The units are only read: every reference reads the one block.
        s->mbBlock = t->block;
        ctx->mbCur = VezTextBlockChars(t->block);
        ctx->mbEnd = ctx->mbCur + t->count;
        return 0;
    }
    // The single-byte scanners end names and texts in their block with a
    // NUL written over the next byte (and DOM nodes keep them there): a
    // block of its own for each reference, as VxpbufSingleProcess makes it.
    size_t n = t->count;
    size_t bytes = sizeof(VezTextBlock) + n + 4;
    VezTextBlock *b = static_cast<VezTextBlock *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), bytes, 1));
    b->size = static_cast<uint32_t>(bytes);
    if (!x_saxOrPull(ctx)) {
        if (!s->sbBlocks) s->sbBlocks = VxpmListMake(ctx->mem);
        VxpmListPrepend(s->sbBlocks, b);
    }
    s->sbBlock = b;
    uint8_t *out = VezTextBlockBytes(b);
    memcpy(out, VezTextBlockBytes(t->block), n);
    out[n] = 0;
    ctx->sbCur = out;
    ctx->sbEnd = out + n;
    return 0;
}

}  // namespace

uint32_t VxpbufPushEntityText(VezCtx *ctx, VezEntity *ent, const void *text, size_t len, const pdnlLid *enc)
{
    if (!ctx || !ent || !text) return VEZERR_NULL_ARG;
    const bool u16 = ctx->xctx->unicode != 0;
    const int slot = text == ent->value ? 0 : 1;
    // A borrowed DTD's entities are another context's: their texts are
    // neither kept nor taken here.
    const bool mine = ctx->dtd && !ctx->borrowedDtd;
    uint32_t csid = u16 ? 0u : (enc ? enc->csid : 0u);
    const VezEntityText *t = mine ? ent->decoded[slot] : nullptr;
    if (t && t->from == text && t->len == len && t->csid == csid && t->flags == VezEntityTextFlags(ctx))
        return x_pushKept(ctx, ent, t, text, len, enc);
    uint32_t rc = u16 ? VxpbufPushString2(ctx, static_cast<const uint16_t *>(text), len, ent)
                      : VxpbufPushString(ctx, static_cast<uint8_t *>(const_cast<void *>(text)), len, ent, enc, nullptr);
    // Only a text decoded without fault is kept: one with a fault reports
    // it again (with its line) on every reference.
    if (!rc && mine && len > 0) x_keepText(ctx, ent, slot, text, len, csid);
    return rc;
}

void VxpbufFreeEntityTexts(VezCtx *ctx, VezDtd *dtd)
{
    if (!ctx || !dtd) return;
    VezEntityText *t = dtd->texts;
    dtd->texts = nullptr;
    ctx->evLight = 0;
    while (t) {
        VezEntityText *next = t->next;
        // A source still reading the text (a context cleaned in the middle
        // of a parse) keeps it until the memory context goes.
        bool open = false;
        for (VezInputSource *s = ctx->topSource; s && !open; s = s->older)
            open = s->shared && s->location == &t->location;
        if (!open) {
            if (t->run) VezMemFree(ctx->mem, t->run);
            if (t->runBytes) VezMemFree(ctx->mem, t->runBytes);
            VezMemFree(ctx->mem, t->block);
            VezMemFree(ctx->mem, t);
        }
        t = next;
    }
}

uint32_t VxpbufRead(VezCtx *ctx)
{
    if (!ctx || !ctx->curSource) return VEZERR_NULL_ARG;
    VezInputSource *s = ctx->curSource;
    if (s->eoi || s->inMemory) return 7;
    uint8_t *data = s->raw;
    size_t count = 0;
    int end = 0;
    // The first read of a source takes at least 256 bytes.
    size_t want = static_cast<size_t>(s->rawSize);
    if (s->firstPending && want < 256) want = 256;
    if (s->kind == VEZ_SRC_STDIO) {
        if (fgets(reinterpret_cast<char *>(s->raw), static_cast<int>(want), s->stdio)) count = strlen(reinterpret_cast<char *>(s->raw));
    } else if (s->kind == VEZ_SRC_STREAM) {
        int rc = TavStreamRead(s->stream, s->raw, want, &data, &count, &end);
        if (rc) return VezErrMsg(ctx, 203, "*stream*", static_cast<unsigned>(rc));
        if (s->firstPending && !end && count > 0) {
            uint32_t frc = x_fillFirst(ctx, s, &data, &count, &end);
            if (frc) return frc;
        }
    } else if (s->connection) {
        uint64_t n = 0;
        uint32_t rc = XmlUrlReadCon(static_cast<XmlUrlCon *>(s->connection), &data, &n, &end);
        if (rc == 201) {
            n = 0;
            end = 1;
        } else if (rc) {
            char safe[XML_URL_MAX];
            x_safeCopy(s->name, safe, sizeof safe);
            return VezErrMsg(ctx, 203, safe, rc);
        }
        count = static_cast<size_t>(n);
    } else {
        count = SlfFread(s->raw, want, s->file);
        if (count == 0 && SlfFerror(s->file)) {
            char safe[XML_URL_MAX];
            x_safeCopy(s->name, safe, sizeof safe);
            return VezErrMsg(ctx, 203, safe, 1u);
        }
    }
    if (count == 0 || end) {
        s->eoi = 1;
        x_closeInput(s);
        if (count == 0) {
            if (s->firstPending) {
                ctx->mbCur = ctx->mbEnd = nullptr;
                ctx->sbCur = ctx->sbEnd = nullptr;
                return 229;
            }
            // What the last block left pending (a CR, a cut character, the
            // pad space) still ends the text.
            if (s->crPending || s->highPending || s->hasOddByte || s->convState.npend || s->pad)
                return x_process(ctx, s, data, 0);
            return 7;
        }
    }
    s->lastCount = count;
    if (s->firstPending) {
        ctx->line = 1;
        const uint8_t *d = data;
        // The charset an HTTP response names decides the encoding, as it
        // would with the header still in front of the body (UTF-16 and
        // UTF-32 keep the detection, which finds their byte order).
        const char *cs = s->connection ? XmlUrlCharsetCon(static_cast<XmlUrlCon *>(s->connection)) : nullptr;
        uint32_t rc;
        if (cs && *cs && !s->encForced && strncasecmp(cs, "utf-16", 6) != 0 && strncasecmp(cs, "utf-32", 6) != 0) {
            rc = VezEncInputName(ctx->xctx, s, cs);
            bool utf8 = strcasecmp(cs, "utf-8") == 0 || strcasecmp(cs, "utf8") == 0;
            if (!rc && utf8 && count >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) {
                d += 3;
                count -= 3;
            }
        } else {
            rc = s->mimePending ? x_httpStatus(ctx, d, count) : 0;
            if (!rc) rc = VezEncodingInit(ctx, &d, &count);
        }
        if (rc) return rc;
        data = const_cast<uint8_t *>(d);
        s->firstPending = 0;
    } else if (x_saxOrPull(ctx) && s->mbBlock) {
        ctx->textOffset += 2 * static_cast<uint64_t>(ctx->mbEnd - VezTextBlockChars(s->mbBlock));
    } else if (x_saxOrPull(ctx) && s->sbBlock) {
        ctx->textOffset += static_cast<uint64_t>(ctx->sbEnd - VezTextBlockBytes(s->sbBlock));
    }
    return x_process(ctx, s, data, count);
}

// Pull mode: s closes while the end of an entity before it waits to be
// reported (its text ended with the reference that pushed s, or with a
// plain run handed over): that end is reported first, at the place it
// closed, the end of s's text.
static void x_queueEnd(VezCtx *ctx, const VezInputSource *s)
{
    // Ends the content never took (declarations, attribute values without
    // events of their own) are no run of the sources now open.
    if (ctx->evEndsQueued + 1 >= ctx->evEndsDepth) ctx->evEndsQueued = ctx->evEndsNext = 0;
    if (ctx->evEndsQueued == ctx->evEndsCap) {
        uint32_t cap = ctx->evEndsCap ? ctx->evEndsCap * 2 : 8;
        size_t bytes = cap * sizeof(VezEvEndPlace);
        void *p = ctx->evEnds ? VezMemRealloc(ctx->mem, ctx->evEnds, VEZ_MT(ARRAY), bytes)
                              : VezMemAlloc(ctx->mem, VEZ_MT(ARRAY), bytes, 0);
        if (!p) return;
        ctx->evEnds = static_cast<VezEvEndPlace *>(p);
        ctx->evEndsCap = cap;
    }
    VezEvEndPlace *e = &ctx->evEnds[ctx->evEndsQueued++];
    e->name = s->location ? s->location->name : s->name;
    e->line = ctx->line;
}

int VxpbufPop(VezCtx *ctx)
{
    if (!ctx || !ctx->topSource) return 0;
    VezInputSource *s = ctx->topSource;
    ctx->topSource = s->older;
    if (s->older) s->older->newer = nullptr;
    else ctx->bottomSource = nullptr;
    if (ctx->evMode) {
        if (ctx->evEntityEnd) x_queueEnd(ctx, s);
        else ctx->evEndsDepth = ctx->depth & 0x3FFFFFFFu;
    }
    ctx->depth--;
    x_closeInput(s);
    if (ctx->evMode) {
        // The pull parser reports the end of the entity before going on.
        ctx->evEntityEnd = 1;
        ctx->evEntityLoc = s->location;
        ctx->evEntityLine = ctx->line;
    }
    VxpbufFree(ctx, s);
    VezInputSource *t = ctx->topSource;
    ctx->curSource = t;
    if (t) {
        ctx->mbCur = t->savedCur;
        ctx->mbEnd = t->savedEnd;
        ctx->sbCur = t->savedSbCur;
        ctx->sbEnd = t->savedSbEnd;
        ctx->line = t->savedLine;
        return 1;
    }
    ctx->mbCur = ctx->mbEnd = nullptr;
    ctx->sbCur = ctx->sbEnd = nullptr;
    return 0;
}

int VxpbufNext(VezCtx *ctx)
{
    if (!ctx || !ctx->curSource) return 0;
    VezInputSource *s = ctx->curSource;
    if (s->inMemory) return VxpbufPop(ctx);
    if (VxpbufRead(ctx) != 0) return VxpbufPop(ctx);
    return 1;
}

void VxpbufCloseAll(VezCtx *ctx)
{
    if (!ctx) return;
    while ((ctx->depth & 0x3FFFFFFFu) != 0 && ctx->topSource) VxpbufPop(ctx);
    ctx->depth = 0;
}

void VxpbufKeepBlocks(VezCtx *ctx, VezList *l, uint32_t n)
{
    while (VxpmListCount(l) > n) {
        void *b = l->last;   // newest first: the oldest is last
        VxpmListDelete(l, b);
        VezMemFree(ctx->mem, b);
    }
}

namespace {

// Errors in the bytes of the input (not of reading them): the rest of
// the text cannot be trusted, and where a block boundary falls must not
// decide how much of it is parsed, so the parse ends with the number.
bool x_fatal(uint32_t rc) { return rc == 200 || rc == 216 || rc == 217 || rc == 218 || rc == 285; }

void x_maybeRaise(VezCtx *ctx, uint32_t rc)
{
    XmlCtx *x = ctx->xctx;
    if (x_fatal(rc) && x->exc.top) XmlRaise(x, rc, __FILE__, __LINE__);
}

// Makes the next decoded block of the current input available, closing
// used-up sources on the way; 0 at the end of all input (or of a source
// with a hard end).  Shared by the two character readers.
int x_nextBlock(VezCtx *ctx)
{
    VezInputSource *s = ctx->curSource;
    if (!s) return 0;
    if (s->hardEnd) {
        uint32_t rc = s->eoi || s->inMemory ? 7u : VxpbufRead(ctx);
        if (rc) {
            x_maybeRaise(ctx, rc);
            s->hardEnd = 0;
            // An error the subset's parser meets at this end is still the
            // subset's: keep its name and line for the report.
            snprintf(ctx->subsetEndName, sizeof ctx->subsetEndName, "%s", s->name ? s->name : "");
            ctx->subsetEndLine = ctx->line;
            VxpbufPop(ctx);
            ctx->subsetEnded = 1;
            ctx->subsetEndBelow = ctx->curSource;
            ctx->subsetEndMbCur = ctx->mbCur;
            ctx->subsetEndSbCur = ctx->sbCur;
            return 0;
        }
        return 1;
    }
    if (s->inMemory) return VxpbufPop(ctx) ? 1 : 0;
    uint32_t rc = VxpbufRead(ctx);
    if (rc) {
        x_maybeRaise(ctx, rc);
        if (!VxpbufPop(ctx)) return 0;
    }
    return 1;
}

}  // namespace

uint32_t VezParseMultiNextCharSlow(VezCtx *ctx)
{
    uint32_t c;
    for (;;) {
        if (ctx->mbCur && ctx->mbCur < ctx->mbEnd) {
            c = *ctx->mbCur++;
            break;
        }
        if (!x_nextBlock(ctx)) return 0;
    }
    if (c == U_LF) {
        ctx->line++;
        if (ctx->mbCur < ctx->mbEnd && *ctx->mbCur == U_CR) ctx->mbCur++;
    }
    return c;
}

uint32_t VezParseNextChar(VezCtx *ctx)
{
    uint32_t c;
    for (;;) {
        if (ctx->sbCur && ctx->sbCur < ctx->sbEnd) {
            c = *ctx->sbCur++;
            break;
        }
        if (!x_nextBlock(ctx)) return 0;
    }
    const VekKeywordSet *kw = ctx->xctx->kw;
    if (c == kw->delim[VEK_DL_LF]) {
        ctx->line++;
        if (ctx->sbCur < ctx->sbEnd && *ctx->sbCur == kw->delim[VEK_DL_CR]) ctx->sbCur++;
    }
    return c;
}

void VezParseUnread(VezCtx *ctx)
{
    if (!ctx || !ctx->sbCur) return;
    const VekKeywordSet *kw = ctx->xctx->kw;
    ctx->sbCur--;
    if (*ctx->sbCur == kw->delim[VEK_DL_CR] && ctx->sbCur[-1] == kw->delim[VEK_DL_LF]) ctx->sbCur--;
    if (*ctx->sbCur == kw->delim[VEK_DL_LF] && ctx->line > 0) ctx->line--;
}

void VezParseMultiUnread(VezCtx *ctx)
{
    if (!ctx || !ctx->mbCur) return;
    ctx->mbCur--;
    if (*ctx->mbCur == U_CR && ctx->mbCur[-1] == U_LF) ctx->mbCur--;
    if (*ctx->mbCur == U_LF && ctx->line > 0) ctx->line--;
}

uint32_t VezAccess(VezCtx *ctx, int32_t kind, VezAccessOpenF open, VezAccessCloseF close, VezAccessReadF read)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (kind < 0 || kind > 7) return VezErrMsg(ctx, VEZERR_ACCESS_KIND, static_cast<unsigned>(kind), 7u);
    if (!open || !close || !read) return VezErrMsg(ctx, 269);
    XmlCtx *x = ctx->xctx;
    VezAccessRec *r = &x->access[kind];
    r->owner = x;
    r->kind = kind;
    r->cbCtx = nullptr;
    r->cb = VezAccessCallbacks{open, close, read};
    int err = 0;
    TavStream *st = TavStreamInit(r, &err, "tavmem_context", x->mem, "open", reinterpret_cast<void *>(&VezOpenCompat),
                                  "read", reinterpret_cast<void *>(&VezReadCompat), "close",
                                  reinterpret_cast<void *>(&VezCloseCompat), nullptr);
    if (!st) return VezErrMsg(ctx, VEZERR_NO_MEMORY);
    if (kind == 7) {
        if (ctx->callerStream) TavStreamTerm(ctx->callerStream);
        ctx->callerStream = st;
        return 0;
    }
    XmlUrlCtx *uc = x->url;
    if (!uc) {
        TavStreamTerm(st);
        return VezErrMsg(ctx, VEZERR_NO_URLCTX);
    }
    uint32_t rc = ppusets(uc, static_cast<uint32_t>(kind), st);
    if (rc) {
        TavStreamTerm(st);
        return rc;
    }
    uc->streamOwned[kind] = 1;
    uc->callbackKind[kind] = 1;
    return 0;
}
