// What only the parser's own files share: its driver steps and document
// productions, the element loops' frames and hand-over, delimiter
// scanners, the input sources' pushes and reads, the character-reference
// and plain-run helpers, the XML declaration, and the pull parser's own
// steps.  The rest of the toolkit, and the tree outside it, include the
// parser's face, vekparse.h.
#ifndef VEKPARSEINT_H
#define VEKPARSEINT_H

#include "vekparse.h"

// ---- Entities, input sources and the document context -------------------------------------
// Kinds of input the source reads.
enum : uint8_t { VEZ_SRC_MEMORY = 0, VEZ_SRC_FILE = 1, VEZ_SRC_STREAM = 2, VEZ_SRC_STDIO = 3 };
// A reference begins and ends in one entity: the character read after a
// "&" that came from another source than the "&" (the "&" ended an
// entity's text) makes the markup cross an entity boundary (252).
inline bool VezRefSplit(const VezCtx *c, const VezInputSource *amp) { return amp && amp->entity && c->curSource != amp; }
// The last conversion in the toolkit context's NLS area ran out of room
// (status 6): what it wrote is cut and no result.
inline bool VezNlsFull(const XmlCtx *x) { return x && x->nlsGlobal && x->nlsGlobal->status == 6; }

// ---- Parse driver steps and the productions it calls ---------------------------------------
uint32_t VezParsePredefineEntities(VezCtx *ctx);
uint32_t VezParseMultiDocument(VezCtx *ctx, VezNode *doc);
uint32_t VezParseMultiProlog(VezCtx *ctx, VezNode *doc);
// Productions of the document syntax (declarations, misc items, the
// document element).  *c holds the current character (0: none read).
uint32_t VezParseExternalDecl(VezCtx *ctx, int xmlDecl);

// ---- Delimiter scanners ---------------------------------------------------------------------
// Chunk mode (pull mode with a caller buffer, evBuf/evBufLen): the text
// goes into the caller buffer, terminated; evPartial tells a piece of a
// longer text, evPending the character that ended it, evTextLen its length
// with the terminator.
uint32_t VezParseUnicodeUntilBuf(VezCtx *ctx, uint32_t first, const uint16_t *delim, void **text);
// Hands a parsed comment to the SAX callback, the pull parser or the tree.
uint32_t VezDeliverComment(VezCtx *ctx, VezNode *parent, void *text);
uint32_t VezParseEvComm(VezCtx *ctx, void *text);
// Hand-over shared by both roads' element loops.  A leaf node (text,
// CDATA, comment, processing instruction) at the current line and source,
// appended under parent when there is one.
uint32_t VezDeliverLeaf(VezCtx *ctx, VezNode *parent, uint8_t type, void *name, void *value, uint16_t flags);
// Processing-instruction data after its target, to the pull parser, SAX or
// a node under parent; keepBlock: SAX releases the input blocks read.
uint32_t VezDeliverPI(VezCtx *ctx, VezNode *parent, void *target, void *data, int keepBlock);
// A CDATA section's text of len characters to SAX or a node under parent.
uint32_t VezDeliverCData(VezCtx *ctx, VezNode *parent, void *text, size_t len);
// UTF-16 units as a terminated string of the data encoding in the memory
// context's open string area (the SAX scratch buffer in SAX mode).  The
// string area's own code when it cannot open, VEZERR_INTERNAL (not
// reported) when the units do not convert; *out NULL then.
uint32_t VezUnitsToScratch(VezCtx *ctx, const uint16_t *p, size_t n, void **out);
// An open element of the document-body loops.
struct VezElemFrame {
    VezNode        *node;
    void           *name;
    VezElementDecl *decl;
    VezEntity      *entity;     // entity of the source in which the start tag ended
    size_t          nameOff;    // multi-byte road: its UTF-16 name in the loop's name pool
    size_t          nameLen;    // in units of the road's name
    uint32_t        nsFlags;
    uint8_t         keep;       // whitespace-only text is kept
    uint8_t         preserve;   // xml:space "preserve" applies
};
// The open elements, innermost last, in the document memory rather than
// on the machine stack.
struct VezElemStack {
    VezElemFrame *frames;
    size_t        cap, top;
};
// What a start tag gives the element it opens.  xmlSpace: 0 none,
// 1 "preserve", 2 "default" (whitespace-only text kept as keepDefault
// says); keepTop: what the document element inherits.
struct VezElemOpen {
    VezNode        *node;
    void           *name;
    VezElementDecl *decl;
    uint32_t        nsFlags;
    uint8_t         xmlSpace;
    uint8_t         keepTop;
    uint8_t         keepDefault;
};
// Character data of len characters (ws: white space only) in the element
// of frame f, as its white-space rules and content model take it.
uint32_t VezDeliverText(VezCtx *ctx, const VezElemFrame *f, void *text, size_t len, int ws);
// Opens the element of a start tag: depth, the content automaton, a new
// frame *out with the inherited white-space rules, and its node appended
// under the parent frame's node (under, for the document element).
uint32_t VezElemPush(VezCtx *ctx, VezElemStack *st, const VezElemOpen *o, VezNode *under, VezElemFrame **out);
// The element of frame f ends after an empty-element tag, or after its
// end tag (SAX hears the end there; an empty-element tag reported it).
uint32_t VezElemEmptyEnd(VezCtx *ctx, const VezElemFrame *f);
uint32_t VezElemEnd(VezCtx *ctx, const VezElemFrame *f);
// Closes what is still open after an error and frees the stack.
void     VezElemUnwind(VezCtx *ctx, VezElemStack *st);
// VezParseMultiRefName's read, and the general entity it names (NULL when
// none is declared).
uint32_t VezParseMultiGERef(VezCtx *ctx, void *buf, uint32_t first, VezEntity **found);

// ---- Input source stack ------------------------------------------------------------------
// Whether XML allows the character v (what a character reference may name).
inline bool VezXmlChar(uint32_t v)
{
    return v == 0x09 || v == 0x0A || v == 0x0D || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
           (v >= 0x10000 && v <= 0x10FFFF);
}
// The value of a character reference's digit c (hexadecimal when hex),
// or -1.
inline int VezRefDigit(uint32_t c, bool hex)
{
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}
// The value of a character reference whose digits (after its "&#") start
// at q, when they and their ";" stand before lim: the place of the ";",
// *v the value capped above U+10FFFF; null when they do not (the
// character reader then reads the reference and reports its faults).
inline const uint16_t *VezBlockRefValue(const uint16_t *q, const uint16_t *lim, uint32_t *v)
{
    const bool hex = q < lim && *q == 'x';
    if (hex) ++q;
    const uint16_t *digits = q;
    uint32_t n = 0;
    // One loop for each base: the decimal one tests a digit by one compare.
    if (hex) {
        for (int d; q < lim && (d = VezRefDigit(*q, true)) >= 0; ++q) {
            n = n * 16u + static_cast<uint32_t>(d);
            if (n > 0x10FFFF) n = 0x110000;
        }
    } else {
        for (uint32_t d; q < lim && (d = static_cast<uint32_t>(*q) - '0') < 10u; ++q) {
            n = n * 10u + d;
            if (n > 0x10FFFF) n = 0x110000;
        }
    }
    if (q == digits || q >= lim || *q != ';') return nullptr;
    *v = n;
    return q;
}
// An entity's end is reported: the first of those that wait, or the last.
inline void VezEvTakeEnd(VezCtx *ctx)
{
    if (ctx->evEndsNext < ctx->evEndsQueued) {
        ctx->evEndAt = &ctx->evEnds[ctx->evEndsNext++];
        return;
    }
    ctx->evEntityEnd = 0;
    ctx->evEndAt = nullptr;
    ctx->evEndsNext = ctx->evEndsQueued = 0;
}
// No end waits to be reported.
inline void VezEvClearEnds(VezCtx *ctx)
{
    ctx->evEntityEnd = 0;
    ctx->evEndAt = nullptr;
    ctx->evEndsNext = ctx->evEndsQueued = 0;
}
// The kept text of the reference that evLight marks.
inline const VezEntityText *VezEvLightText(const VezCtx *ctx)
{
    const uint8_t *loc = reinterpret_cast<const uint8_t *>(ctx->evEntityLoc);
    return reinterpret_cast<const VezEntityText *>(loc - offsetof(VezEntityText, location));
}
// Narrows n UTF-16 units into the bytes at o, for UTF-8 data whose
// units are ASCII: true when they all were, and then the conversion state
// g is left as a conversion would leave it; false when one was not (o then
// holds bytes the caller writes over).
inline bool VezNarrowAscii(const uint16_t *p, size_t n, uint8_t *o, pdnlGlobal *g)
{
    uint16_t any = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // Eight units at a time: their low bytes packed, their bits gathered.
    __m128i all = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        all = _mm_or_si128(all, v);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(o + i), _mm_packus_epi16(v, v));
    }
    if (i + 4 <= n) {
        // Four more as one half.
        __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + i));
        all = _mm_or_si128(all, v);
        const int four = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
        memcpy(o + i, &four, 4);
        i += 4;
    }
    if (i && _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_srli_epi16(all, 7), _mm_setzero_si128())) != 0xFFFF) any = 0x80;
#endif
    for (; i < n; ++i) {
        any |= p[i];
        o[i] = static_cast<uint8_t>(p[i]);
    }
    if (any >= 0x80) return false;
    if (g) g->status = 0, g->nsubst = 0;
    return true;
}
// The end of the run of units from p (before e) that the scanners may
// take as they stand: none of the stop units s1 to s4 and no control
// character (a tab belongs to the run when tab is set).  *solid is set
// when a unit above the space is in the run (solid may be NULL).
inline const uint16_t *VezPlainRun(const uint16_t *p, const uint16_t *e, uint16_t s1, uint16_t s2, uint16_t s3,
                                   uint16_t s4, bool tab, bool *solid)
{
    bool above = false;
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi16(static_cast<short>(s1)), b = _mm_set1_epi16(static_cast<short>(s2));
    const __m128i c = _mm_set1_epi16(static_cast<short>(s3)), d = _mm_set1_epi16(static_cast<short>(s4));
    const __m128i ctl = _mm_set1_epi16(0x1F), sp = _mm_set1_epi16(0x20), ht = _mm_set1_epi16(0x09);
    const __m128i zero = _mm_setzero_si128();
    while (e - p >= 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, a), _mm_cmpeq_epi16(v, b)),
                                    _mm_or_si128(_mm_cmpeq_epi16(v, c), _mm_cmpeq_epi16(v, d)));
        // As unsigned, v - 0x1F saturates to 0 exactly for the controls.
        __m128i low = _mm_cmpeq_epi16(_mm_subs_epu16(v, ctl), zero);
        if (tab) low = _mm_andnot_si128(_mm_cmpeq_epi16(v, ht), low);
        const unsigned end = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(stop, low)));
        // Bytes of the units up to the space (those that are not solid).
        const unsigned blank = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(v, sp), zero)));
        if (end != 0) {
            // The run ends in these eight units: at the first stop, found
            // from the mask rather than by looking at the units again.
            const unsigned at = static_cast<unsigned>(__builtin_ctz(end));   // a byte offset, even
            if (~blank & ((1u << at) - 1u)) above = true;
            if (solid && above) *solid = true;
            return p + at / 2;
        }
        if (blank != 0xFFFF) above = true;
        p += 8;
    }
#endif
    for (; p < e; ++p) {
        uint16_t k = *p;
        if (k == s1 || k == s2 || k == s3 || k == s4) break;
        if (k > 0x20) above = true;
        else if (k != 0x20 && !(tab && k == 0x09)) break;
    }
    if (solid && above) *solid = true;
    return p;
}

// ---- single-byte document productions ----------------------------------------------------
// The document and its element content when the data encoding is a
// single-byte set.  *c arguments hold the current character (0: none
// read yet) and receive the character after the construct.
uint32_t VezParseXMLDecl(VezCtx *ctx, int xmlDecl);
// The same on the multi-byte path.
uint32_t VezParseMultiXMLDecl(VezCtx *ctx, int xmlDecl);
// Eq on the multi-byte path: *c in the character after the name (0: read
// one), out the first character after the '=' and its white space.
uint32_t VezParseMultiEq(VezCtx *ctx, uint32_t *c);
uint32_t VezParseProlog(VezCtx *ctx, VezNode *doc);
// Comments, processing instructions and white space under parent; stops
// before anything else and leaves it unread.
uint32_t VezParseMisc(VezCtx *ctx, VezNode *parent);
// One element with its content (nested elements included); first 0 at
// document level, else the character after '<'.  *node NULL in SAX mode.
uint32_t VezParseElement(VezCtx *ctx, VezNode **node, void **name, VezNode *parent, uint8_t keepWhitespace,
                         uint32_t first);
// The start tag up to '>' or "/>"; *nsFlags the namespace scopes opened,
// *xmlSpace 1 "preserve", 2 "default", 0 none.
uint32_t VezParseElementStart(VezCtx *ctx, VezNode **node, void **name, void **prefix, uint32_t *empty,
                              uint32_t *nsFlags, VezElementDecl **decl, uint32_t first, uint8_t *xmlSpace,
                              VezList **pullAttrs);
// A qualified name from its first character (*c in; out: the character
// after it); prefix and local-name offset may be NULL.
uint32_t VezParseQName(VezCtx *ctx, void **qname, void **prefix, uint8_t *localOff, uint32_t *c, int element);
uint32_t VezParseEq(VezCtx *ctx, uint32_t *c);
// Character data from its first character up to '<' (consumed).
uint32_t VezParseCharData(VezCtx *ctx, uint32_t first, void **text, uint32_t *ws);

// ---- validation --------------------------------------------------------------------------------
// Records the pending text up to end as a text piece when there is any.
void     VezParseEvAttrFlush(VezCtx *ctx, VezEvAttr *rec, uint32_t end);
// After the value: stores it and makes the text buffer.
void     VezParseEvAttrDone(VezCtx *ctx, VezEvAttr *rec, void *value);

// ---- pull parser ----------------------------------------------------------------------------
// Namespace scopes a start tag opened (the frame's nsScopes).
enum : uint8_t { VEZ_EVNS_MAP = 0x1, VEZ_EVNS_DEFAULT = 0x2 };
// The document context of an event handle in pull mode (the pull state
// as VezEvHasState tells it, read without a call), else null.
inline VezCtx *VezEvDocCtx(void *c)
{
    VezCtx *d = static_cast<VezCtx *>(c);
    return VezCtxOk(d) && XmlCtxOk(d->xctx) && d->evMode && d->evCur ? d : nullptr;
}
// Sets evLive from the fields it stands for; called after every write of
// evMode, evCur and evCtx (xctx is written once, when the context is made
// with all of them null).
inline void VezEvRekey(VezCtx *d)
{
    d->evLive = d->xctx && d->evMode && d->evCur ? d->evCtx : nullptr;
}
// The same when it also belongs to a live event context, as every read
// and step of an event needs; inline, since every event call asks.  The
// conditions of VezEvDocCtx that are the context's own fields are read
// as the one field evLive, which also gives the event context; the
// magics, which another party may have spoilt, are read each time.
inline VezCtx *VezEvLiveCtx(void *c)
{
    VezCtx *d = static_cast<VezCtx *>(c);
    if (!VezCtxOk(d)) return nullptr;
    const XmlEvCtx *ev = d->evLive;
    return ev && ev->magic == XML_EVCTX_MAGIC && d->xctx->magic == XML_CTX_MAGIC ? d : nullptr;
}
// The offset of the current source's next unread character in bytes of
// its decoded text: inline, since every start and end tag asks twice.
inline uint32_t VezParseEvPos(const VezCtx *ctx)
{
    const VezInputSource *s = ctx ? ctx->curSource : nullptr;
    if (!s) return 0;
    int64_t left = ctx->xctx->singleByte ? (ctx->sbEnd && ctx->sbCur ? ctx->sbEnd - ctx->sbCur : 0)
                                         : 2 * (ctx->mbEnd && ctx->mbCur ? ctx->mbEnd - ctx->mbCur : 0);
    int64_t pos = static_cast<int64_t>(s->total) - left;
    return pos > 0 ? static_cast<uint32_t>(pos) : 0u;
}
// Sets up the pull state of a loaded document (bottom frame at its first
// step, event 1); called by the document productions in pull mode.
uint32_t VezParseEvInit(VezCtx *ctx);
// Records a processing-instruction event (14, or 15 for a piece).
uint32_t VezParseEvPI(VezCtx *ctx, void *target, void *data);
// Prolog and DTD steps.
int32_t  VezParseEvDecl(VezCtx *ctx);
int32_t  VezParseEvMisc(VezCtx *ctx);
int32_t  VezParseEvDTD(VezCtx *ctx);
int32_t  VezParseEvMultiDecl(VezCtx *ctx);
int32_t  VezParseEvMultiMisc(VezCtx *ctx);
int32_t  VezParseEvMultiDTD(VezCtx *ctx);
// Element steps (form 0 single-byte, 1 multi-byte).
int32_t  VezParseEvElStart(VezCtx *ctx, uint32_t form);
int32_t  VezParseEvElem(VezCtx *ctx);
int32_t  VezParseEvMultiElem(VezCtx *ctx);
// The multi-byte content step after the start of a light reference (its
// text), and when an entity's end waits to be reported.
int32_t  VezParseEvMultiLight(VezCtx *ctx);
int32_t  VezParseEvMultiEntEnd(VezCtx *ctx);
int32_t  VezParseEvEmptyEnd(VezCtx *ctx, uint32_t form);
int32_t  VezParseEvElDone(VezCtx *ctx);
int32_t  VezParseEvMultiElDone(VezCtx *ctx);
uint32_t VezParseEvEnt(VezCtx *ctx);
uint32_t VezParseMultiEvEnt(VezCtx *ctx);
int32_t  VezParseEvAttrNext(VezCtx *ctx);
void     VezParseEvFreeAttrs(VezCtx *ctx);
// The rest of a processing-instruction or comment piece (1: it was one,
// *ev the result).
int      VezParseEvContinue(VezCtx *ctx, int form, int32_t *ev);
// Productions' pull-mode entries: the multi-byte start tag into the
// current frame, and one markup declaration of a DTD subset.
uint32_t VezParseMultiEvStartTag(VezCtx *ctx, uint32_t first, uint32_t *empty, uint32_t *preserve);
// Clears every frame's element node (the document context was cleaned).
void     VezParseEvForgetNodes(VezCtx *ctx);

#endif  // VEKPARSEINT_H
