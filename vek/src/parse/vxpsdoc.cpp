// The document and its element content on the single-byte road: the XML
// declaration, the prolog and misc items, processing instructions, start
// tags with their qualified names and normalised attribute values, element
// content (character data, CDATA sections, comments, end tags) and the
// character data scanner.
//
// Parser text is bytes of the data encoding; every character compared is
// a delimiter byte or class of the keyword set, so EBCDIC data is parsed
// as it stands.  The element loop keeps its open elements in a frame
// stack of the document memory rather than on the machine stack, so that
// the nesting limit (1999 open elements) holds on small thread stacks too.
// What the productions make and report is the same as on the multi-byte
// road: the same numbers at the same lines, the same nodes and events.
//
// In DOM mode names, unchanged attribute values and character data that
// lie in one text block are the block's own text, the character after
// them overwritten with the terminator (the blocks live as long as the
// document); the rest is built in the memory context's strings.  SAX mode
// reuses its blocks: names are interned, texts and values go to the
// scratch area released after each element.
#include "vekparseint.h"

#include <cstring>

namespace {

enum : uint32_t { VEZ_SB_DEPTH_MAX = 2000 };

const uint8_t *x_dl(const VezCtx *ctx) { return ctx->xctx->kw->delim; }
uint32_t x_d(const VezCtx *ctx, VekDelim k) { return ctx->xctx->kw->delim[k]; }

bool x_sp(const VezCtx *ctx, uint32_t c)
{
    const uint8_t *d = x_dl(ctx);
    return c && (c == d[VEK_DL_SPACE] || c == d[VEK_DL_TAB] || c == d[VEK_DL_LF] || c == d[VEK_DL_CR]);
}
bool x_nameStart(const VezCtx *ctx, uint32_t c)
{
    return c && c < 256 && (ctx->xctx->kw->cls[c] & VEK_CC_NAMESTART);
}
bool x_nameChar(const VezCtx *ctx, uint32_t c)
{
    return c && c < 256 && (ctx->xctx->kw->cls[c] & VEK_CC_NAMECHAR);
}
const uint8_t *x_kwp(const VezCtx *ctx, VekKw k) { return static_cast<const uint8_t *>(ctx->xctx->kw->kw[k]); }

int x_intern(const VezCtx *ctx) { return ctx->sax || ctx->evMode; }

// SAX mode: the element offset becomes the input offset of the character
// back places before the cursor (the running offset counts the text of
// the blocks already read).
void x_markOffset(VezCtx *ctx, int64_t back)
{
    VezInputSource *s = ctx->curSource;
    if (!ctx->sax || !s || !s->sbBlock || !ctx->sbCur) return;
    int64_t at = static_cast<int64_t>(ctx->textOffset) + (ctx->sbCur - VezTextBlockBytes(s->sbBlock)) - back;
    ctx->elementOffset = at > 0 ? static_cast<uint64_t>(at) : 0u;
}
VezEntity *x_entity(VezCtx *ctx) { return ctx->curSource ? ctx->curSource->entity : nullptr; }

using Bytes = VezRun<uint8_t>;

// n bytes as a string of the memory context (the SAX scratch area in SAX
// mode, released after each element), or interned.
char *x_str(VezCtx *ctx, const uint8_t *p, size_t n, int intern)
{
    VezMemCtx *m = ctx->mem;
    if (intern) return VezHashNString(m, reinterpret_cast<const char *>(p ? p : reinterpret_cast<const uint8_t *>("")), n);
    if (VezMemStrStart(m)) return nullptr;
    size_t rem = 0;
    if (*VezMemStrLeft(m) < n + 1) VezMemStrMultiExtend(m, 1, n + 1, &rem);
    if (n) memcpy(*VezMemStrPos(m), p, n);
    *VezMemStrPos(m) += n;
    *VezMemStrLeft(m) -= n;
    return VezMemStrEnd(m, 0);
}

// Reads the bytes of a keyword of the data encoding; on a difference
// steps back over everything read and answers 0.
int x_match(VezCtx *ctx, const uint8_t *kw)
{
    int n = 0;
    for (const uint8_t *p = kw; *p; ++p) {
        uint32_t c = VezParseNextChar(ctx);
        if (c == 0 || c != *p) {
            if (c) ++n;
            while (n-- > 0) VezParseUnread(ctx);
            return 0;
        }
        ++n;
    }
    return 1;
}

// A keyword whose first character c has been read already.
int x_keyword(VezCtx *ctx, uint32_t c, const uint8_t *kw) { return c == kw[0] && x_match(ctx, kw + 1); }

bool x_sameBytes(const uint8_t *p, size_t n, const uint8_t *kw)
{
    size_t k = strlen(reinterpret_cast<const char *>(kw));
    return k == n && (n == 0 || memcmp(p, kw, n) == 0);
}

// ---- XML and text declarations ---------------------------------------------------------------

bool x_quote(const VezCtx *ctx, uint32_t c) { return c == x_d(ctx, VEK_DL_QUOT) || c == x_d(ctx, VEK_DL_APOS); }

// Eq and the opening quote of a pseudo-attribute value; *c the quote.
uint32_t x_eqQuote(VezCtx *ctx, uint32_t *c)
{
    uint32_t ch = VezParseNextChar(ctx);
    while (x_sp(ctx, ch)) ch = VezParseNextChar(ctx);
    if (ch != x_d(ctx, VEK_DL_EQ)) return VezErrMsg(ctx, 210, static_cast<unsigned>(x_d(ctx, VEK_DL_EQ)), ch);
    do ch = VezParseNextChar(ctx);
    while (x_sp(ctx, ch));
    if (!x_quote(ctx, ch)) return VezErrMsg(ctx, 210, static_cast<unsigned>(x_d(ctx, VEK_DL_QUOT)), ch);
    *c = ch;
    return 0;
}

// A pseudo-attribute value up to its closing quote (at most size - 1
// bytes kept); 0 at the end of input.
int x_pseudoValue(VezCtx *ctx, uint32_t quote, uint8_t *buf, size_t size, size_t *len)
{
    size_t n = 0;
    for (uint32_t c; (c = VezParseNextChar(ctx)) != 0;) {
        if (c == quote) {
            buf[n < size ? n : size - 1] = 0;
            *len = n;
            return 1;
        }
        if (n + 1 < size) buf[n] = static_cast<uint8_t>(c);
        ++n;
    }
    return 0;
}

// EncName: a Latin letter, then Latin letters, digits, '.', '_' and '-'.
bool x_encName(const VezCtx *ctx, const uint8_t *s, size_t len)
{
    if (len == 0 || len >= 100) return false;
    const uint8_t *cls = ctx->xctx->kw->cls;
    if (!(cls[s[0]] & VEK_CC_ASCII)) return false;
    for (size_t i = 1; i < len; ++i) {
        uint8_t c = s[i];
        if (!(cls[c] & (VEK_CC_ASCII | VEK_CC_DIGIT)) && c != x_d(ctx, VEK_DL_DOT) && c != x_d(ctx, VEK_DL_UNDER) &&
            c != x_d(ctx, VEK_DL_MINUS))
            return false;
    }
    return true;
}

// ---- Qualified names, Eq, attribute values ---------------------------------------------------

struct QName {
    void   *name;
    void   *prefix;
    uint8_t localOff;
};

}  // namespace

// A qualified name from its first character; *c in: that character
// (already read), out: the character after the name.
uint32_t VezParseQName(VezCtx *ctx, void **qname, void **prefix, uint8_t *localOff, uint32_t *c, int element)
{
    (void)element;
    if (qname) *qname = nullptr;
    if (prefix) *prefix = nullptr;
    if (localOff) *localOff = 0;
    if (!ctx || !qname || !c) return VEZERR_NULL_ARG;
    uint32_t ch = *c;
    if (!x_nameStart(ctx, ch)) return ch ? VezParseCharError(ctx, ch) : VezErrMsg(ctx, 7);
    const uint8_t *d = x_dl(ctx);
    int intern = x_intern(ctx);
    Bytes b = {ctx->mem, nullptr, 0, 0};
    void *name = nullptr;
    size_t n = 0;
    bool copied = false;   // the first character is in b already
    VezInputSource *src = ctx->curSource;
    if (!intern && src && src->sbBlock && ctx->sbCur && ctx->sbCur > VezTextBlockBytes(src->sbBlock) &&
        ctx->sbCur <= ctx->sbEnd && ctx->sbCur[-1] == ch && ch != d[VEK_DL_LF]) {
        // DOM mode: a name that ends inside the current block is the
        // block's own text, the character after it overwritten with the
        // terminator and handed back.
        uint8_t *start = const_cast<uint8_t *>(ctx->sbCur) - 1;
        uint8_t *p = start + 1, *end = const_cast<uint8_t *>(ctx->sbEnd);
        while (p < end && x_nameChar(ctx, *p)) ++p;
        if (p < end) {
            if (*p == 0) return VezErrMsg(ctx, 7);
            ch = *p;
            *p = 0;
            ctx->sbCur = p + 1;
            if (ch == d[VEK_DL_LF]) {
                ctx->line++;
                if (ctx->sbCur < ctx->sbEnd && *ctx->sbCur == d[VEK_DL_CR]) ctx->sbCur++;
            }
            name = start;
            n = static_cast<size_t>(p - start);
        } else {
            for (uint8_t *q = start; q < p; ++q) VezRunPut(b, *q);
            ctx->sbCur = p;
            ch = VezParseNextChar(ctx);
            copied = true;
        }
    }
    if (!name) {
        if (!copied) {
            VezRunPut(b, ch);
            ch = VezParseNextChar(ctx);
        }
        while (x_nameChar(ctx, ch)) {
            VezRunPut(b, ch);
            ch = VezParseNextChar(ctx);
        }
        name = x_str(ctx, b.p, b.n, intern);
        n = b.n;
        VezRunDrop(b);
        if (!name) return VezErrMsg(ctx, VEZERR_NO_MEMORY);
    }
    *c = ch;
    *qname = name;
    // A QName: at most one ':', neither first nor last, and a name-start
    // character other than ':' after it.
    const uint8_t *nm = static_cast<const uint8_t *>(name);
    const uint32_t colon = d[VEK_DL_COLON];
    size_t colonAt = 0;
    int colons = 0;
    bool malformed = nm[0] == colon;
    for (size_t i = 0; i < n; ++i) {
        if (nm[i] != colon) continue;
        if (++colons == 1) colonAt = i;
        if (i + 1 == n || !x_nameStart(ctx, nm[i + 1]) || nm[i + 1] == colon) malformed = true;
    }
    if (colons > 1) malformed = true;
    if (malformed) return VezErrMsg(ctx, 110, "QName", name);
    if (colons) {
        // The local-name offset is one byte wide.
        if (colonAt > 253) return VezErrMsg(ctx, 110, "QName", name);
        void *p = x_str(ctx, nm, colonAt, intern);
        if (!p) return VezErrMsg(ctx, VEZERR_NO_MEMORY);
        if (prefix) *prefix = p;
        if (localOff) *localOff = static_cast<uint8_t>(colonAt + 1);
    }
    return 0;
}

// Eq: white space, '=', white space; *c in: the character after the name
// (0: read one), out: the first character after it (the quote).
uint32_t VezParseEq(VezCtx *ctx, uint32_t *c)
{
    if (!ctx || !c) return VEZERR_NULL_ARG;
    uint32_t ch = *c ? *c : VezParseNextChar(ctx);
    while (x_sp(ctx, ch)) ch = VezParseNextChar(ctx);
    if (ch != x_d(ctx, VEK_DL_EQ)) return VezErrMsg(ctx, 210, static_cast<unsigned>(x_d(ctx, VEK_DL_EQ)), ch);
    do ch = VezParseNextChar(ctx);
    while (x_sp(ctx, ch));
    *c = ch;
    return 0;
}

// An attribute value after its quote, normalised as XML 1.0 has it;
// normalise set for a declared attribute whose type is not CDATA.
uint32_t VezParseAttrValue(VezCtx *ctx, uint32_t quote, void **value, int normalise, void *pullAttr)
{
    if (value) *value = nullptr;
    if (!ctx || !value) return VEZERR_NULL_ARG;
    if (!x_quote(ctx, quote)) return VezErrMsg(ctx, 243);
    const uint8_t *d = x_dl(ctx);
    VezInputSource *src = ctx->curSource;
    Bytes b = {ctx->mem, nullptr, 0, 0};
    bool pending = false;
    // Pull mode with attribute events: the pieces of the value go to the
    // attribute's record as it is read (offsets in bytes, which are the
    // characters of single-byte data).
    VezEvAttr *rec = static_cast<VezEvAttr *>(pullAttr);
    bool expand = !rec || (ctx->evPullOptions & VEZ_PULL_EXPAND);
    if (rec) {
        VezParseEvAttrPiece(ctx, rec, VEZ_PIECE_START, 0, nullptr);
        VezEvClearEnds(ctx);
    }
    ctx->attrNormChanged = 0;
    auto add = [&](uint32_t v) {
        if (normalise) {
            if (v == d[VEK_DL_SPACE]) {
                if (b.n == 0 || pending) ctx->attrNormChanged = 1;
                pending = b.n > 0;
                return;
            }
            if (pending) VezRunPut(b, d[VEK_DL_SPACE]);
            pending = false;
        }
        VezRunPut(b, v);
    };
    uint32_t rc = 0;
    if (!rec && !x_intern(ctx) && src && src->sbBlock && ctx->sbCur && ctx->sbCur > VezTextBlockBytes(src->sbBlock) &&
        ctx->sbCur <= ctx->sbEnd && ctx->sbCur[-1] == quote) {
        // DOM mode: a value that stands unchanged in the current block is
        // the block's own text, its closing quote overwritten with the
        // terminator.  Anything else is built below.
        uint8_t *start = const_cast<uint8_t *>(ctx->sbCur), *p = start, *end = const_cast<uint8_t *>(ctx->sbEnd);
        for (; p < end; ++p) {
            uint8_t u = *p;
            if (u == 0 || u == quote || u == d[VEK_DL_LT] || u == d[VEK_DL_AMP] || u == d[VEK_DL_TAB] ||
                u == d[VEK_DL_LF] || u == d[VEK_DL_CR] || (normalise && u == d[VEK_DL_SPACE]))
                break;
        }
        if (p < end && *p == quote) {
            *p = 0;
            ctx->sbCur = p + 1;
            *value = start;
            return 0;
        }
        for (uint8_t *q = start; q < p; ++q) VezRunPut(b, *q);
        ctx->sbCur = p;
    }
    for (;;) {
        uint32_t c = VezParseNextChar(ctx);
        if (rec && ctx->evEntityEnd) {
            // The replacement text of an entity ended before c (and of
            // each that ended with it, innermost first).
            VezParseEvAttrFlush(ctx, rec, static_cast<uint32_t>(b.n));
            while (ctx->evEntityEnd) {
                VezEvTakeEnd(ctx);
                VezParseEvAttrPiece(ctx, rec, VEZ_PIECE_ENTEND, static_cast<uint32_t>(b.n), nullptr);
            }
        }
        if (c == 0) {
            rc = VezErrMsg(ctx, 7);
            break;
        }
        if (c == quote && ctx->curSource == src) break;
        if (c == d[VEK_DL_LT]) {
            rc = VezErrMsg(ctx, 244);
            break;
        }
        if (c == d[VEK_DL_AMP]) {
            if (rec) VezParseEvAttrFlush(ctx, rec, static_cast<uint32_t>(b.n));
            VezInputSource *amp = ctx->curSource;
            uint32_t e = VezParseNextChar(ctx);
            if (VezRefSplit(ctx, amp)) {
                rc = VezErrMsg(ctx, 252);
                break;
            }
            if (e == d[VEK_DL_HASH]) {
                if (ctx->noExpandCharRef) {
                    add(c);
                    add(e);
                    continue;
                }
                uint32_t ch = 0;
                rc = VezParseCharEncoding(ctx, &ch);
                if (rc) break;
                add(ch);
                continue;
            }
            if (!x_nameStart(ctx, e)) {
                rc = VezErrMsg(ctx, 242);
                break;
            }
            char name[256];
            rc = VezParseRefName(ctx, name, e);
            if (!rc && !expand) {
                // The name alone stands in the value; its piece spans it.
                if (pending) VezRunPut(b, d[VEK_DL_SPACE]);
                pending = false;
                for (const char *q = name; *q; ++q) VezRunPut(b, static_cast<uint8_t>(*q));
                ctx->evUnexpandedRef = 1;
                if (rec) VezParseEvAttrPiece(ctx, rec, VEZ_PIECE_UNEXPANDED, static_cast<uint32_t>(b.n), name);
                continue;
            }
            if (!rc) {
                // The text of an external entity cannot stand in an attribute value.
                VezEntity *ent = VxpmFindEntity(ctx, name, 0);
                if (ent && (ent->kind & VEZ_ENT_EXTERNAL) && !(ent->kind & VEZ_ENT_UNPARSED))
                    rc = VezErrMsg(ctx, 287, name);
            }
            if (rc) break;
            if (rec) VezParseEvAttrPiece(ctx, rec, VEZ_PIECE_ENTREF, static_cast<uint32_t>(b.n), name);
            VezInputSource *before = ctx->topSource;
            if ((rc = VxpmGERefToText(ctx, name)) != 0) break;
            // Nothing pushed (an empty replacement text): the entity ends here.
            if (rec && ctx->topSource == before)
                VezParseEvAttrPiece(ctx, rec, VEZ_PIECE_ENTEND, static_cast<uint32_t>(b.n), nullptr);
            continue;
        }
        add(x_sp(ctx, c) ? static_cast<uint32_t>(d[VEK_DL_SPACE]) : c);
    }
    if (pending) ctx->attrNormChanged = 1;   // trailing spaces were dropped
    if (!rc) {
        *value = x_str(ctx, b.p, b.n, 0);
        if (!*value) rc = VezErrMsg(ctx, VEZERR_NO_MEMORY);
    }
    if (!rc && rec) {
        VezParseEvAttrFlush(ctx, rec, static_cast<uint32_t>(b.n));
        VezParseEvAttrPiece(ctx, rec, VEZ_PIECE_END, static_cast<uint32_t>(b.n), nullptr);
        rec->index = 0;
        VezParseEvAttrDone(ctx, rec, *value);
    }
    VezRunDrop(b);
    return rc;
}

// Character data from its first character (already read) up to '<',
// which is consumed; *ws 1 when the text is white space only.  A literal
// "]]>" is refused: XML 1.0 keeps it for the end of CDATA sections.
uint32_t VezParseCharData(VezCtx *ctx, uint32_t first, void **text, uint32_t *ws)
{
    if (text) *text = nullptr;
    if (!ctx || !text) return VEZERR_NULL_ARG;
    if (first == 0) return VezErrMsg(ctx, 7);
    const uint8_t *d = x_dl(ctx);
    Bytes b = {ctx->mem, nullptr, 0, 0};
    uint32_t white = 1, rc = 0;
    int brackets = 0;   // literal ']' just before the current character
    VezInputSource *bracketSource = nullptr;
    uint32_t c = first;
    VezInputSource *src = ctx->curSource;
    if (!x_intern(ctx) && src && src->sbBlock && ctx->sbCur && ctx->sbCur > VezTextBlockBytes(src->sbBlock) &&
        ctx->sbCur <= ctx->sbEnd && ctx->sbCur[-1] == first && first != d[VEK_DL_LT] && first != d[VEK_DL_AMP] &&
        first != d[VEK_DL_RBRACK] && first != d[VEK_DL_LF]) {
        // DOM mode: text that lies in the current block and ends at '<'
        // is the block's own, its '<' overwritten with the terminator (the
        // blocks live as long as the document).  Anything else is copied
        // and read on below.
        uint8_t *start = const_cast<uint8_t *>(ctx->sbCur) - 1;
        uint8_t *p = start + 1, *end = const_cast<uint8_t *>(ctx->sbEnd);
        uint32_t lines = 0;
        white = x_sp(ctx, first) ? 1 : 0;
        for (; p < end; ++p) {
            uint8_t u = *p;
            if (u == 0 || u == d[VEK_DL_LT] || u == d[VEK_DL_AMP] || u == d[VEK_DL_RBRACK]) break;
            if (u == d[VEK_DL_LF]) {
                // The reader skips the CR of an LF CR pair: left to it.
                if (p + 1 < end && p[1] == d[VEK_DL_CR]) break;
                ++lines;
            } else if (!x_sp(ctx, u)) {
                white = 0;
            }
        }
        ctx->line += lines;
        if (p < end && *p == d[VEK_DL_LT]) {
            *p = 0;
            ctx->sbCur = p + 1;
            *text = start;
            if (ws) *ws = white;
            return 0;
        }
        for (uint8_t *q = start; q < p; ++q) VezRunPut(b, *q);
        ctx->sbCur = p;
        c = VezParseNextChar(ctx);
    }
    for (;; c = VezParseNextChar(ctx)) {
        if (c == 0) {
            rc = VezErrMsg(ctx, 7);
            break;
        }
        if (c == d[VEK_DL_LT]) break;
        if (c == d[VEK_DL_AMP]) {
            brackets = 0;
            VezInputSource *amp = ctx->curSource;
            uint32_t e = VezParseNextChar(ctx);
            if (VezRefSplit(ctx, amp)) {
                rc = VezErrMsg(ctx, 252);
                break;
            }
            if (e == d[VEK_DL_HASH]) {
                if (ctx->noExpandCharRef) {
                    VezRunPut(b, c);
                    VezRunPut(b, e);
                    white = 0;
                    continue;
                }
                uint32_t ch = 0;
                rc = VezParseCharEncoding(ctx, &ch);
                if (rc) break;
                VezRunPut(b, ch);
                // A reference to a blank is no white space that element
                // content allows (XML 1.0, 3.2.1).
                if (!x_sp(ctx, ch) || ctx->validate) white = 0;
                continue;
            }
            if (!x_nameStart(ctx, e)) {
                rc = VezErrMsg(ctx, 242);
                break;
            }
            char name[256];
            rc = VezParseRefName(ctx, name, e);
            if (!rc) rc = VxpvElemMarkup(ctx);
            if (!rc) rc = VxpmGERefToText(ctx, name);
            if (rc) break;
            continue;
        }
        // Only a "]]>" written as such in one entity's text is refused.
        if (c == d[VEK_DL_GT] && brackets >= 2 && ctx->curSource == bracketSource) {
            rc = VezErrMsg(ctx, 257);
            break;
        }
        if (c == d[VEK_DL_RBRACK]) {
            if (ctx->curSource != bracketSource) brackets = 0;
            bracketSource = ctx->curSource;
            ++brackets;
        } else {
            brackets = 0;
        }
        VezRunPut(b, c);
        if (!x_sp(ctx, c)) white = 0;
    }
    if (!rc) {
        *text = x_str(ctx, b.p, b.n, 0);
        if (!*text) rc = VezErrMsg(ctx, VEZERR_NO_MEMORY);
    }
    VezRunDrop(b);
    if (ws) *ws = white;
    return rc;
}

// ---- XML declaration, misc, processing instructions ---------------------------------------------

// The XML declaration (xmlDecl 1) or the text declaration of an external
// entity or DTD (xmlDecl 0).  Pseudo-attributes must be separated by
// white space, and a text declaration must name its encoding, as XML 1.0
// has them.
uint32_t VezParseXMLDecl(VezCtx *ctx, int xmlDecl)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (!ctx->curSource) return VezErrMsg(ctx, 7);
    if (!x_match(ctx, x_kwp(ctx, VEK_KW_P_XMLDECL))) return 0;
    uint32_t c = VezParseNextChar(ctx);
    if (!x_sp(ctx, c)) {
        // A processing instruction whose target begins with "xml".
        if (c) VezParseUnread(ctx);
        for (int i = 0; i < 5; ++i) VezParseUnread(ctx);
        return 0;
    }
    while (x_sp(ctx, c)) c = VezParseNextChar(ctx);
    XmlCtx *x = ctx->xctx;
    const void *version = nullptr;
    int encoding = 0, standalone = -1;
    bool spaced = true;
    uint8_t buf[100];
    size_t len = 0;
    uint32_t q = 0, rc = 0;
    const uint32_t question = x_d(ctx, VEK_DL_QUEST);
    // Skips white space after a value and tells whether there was any.
    auto after = [&]() -> uint32_t {
        c = VezParseNextChar(ctx);
        if (!x_sp(ctx, c) && c != question) return VezErrMsg(ctx, 254);
        spaced = x_sp(ctx, c);
        while (x_sp(ctx, c)) c = VezParseNextChar(ctx);
        return 0;
    };
    if (x_keyword(ctx, c, x_kwp(ctx, VEK_KW_P_VERSION))) {
        if ((rc = x_eqQuote(ctx, &q)) != 0) return rc;
        if (!x_pseudoValue(ctx, q, buf, sizeof buf, &len)) return VezErrMsg(ctx, 254);
        if (x_sameBytes(buf, len, x_kwp(ctx, VEK_KW_P_V10))) version = x->kw->kw[VEK_KW_S_V10];
        else if (x_sameBytes(buf, len, x_kwp(ctx, VEK_KW_P_V20))) version = x->kw->kw[VEK_KW_S_V20];
        else return VezErrMsg(ctx, 235);
        if ((rc = after()) != 0) return rc;
    } else if (xmlDecl) {
        return VezErrMsg(ctx, 253);
    }
    if (x_keyword(ctx, c, x_kwp(ctx, VEK_KW_P_ENCODING))) {
        if (!spaced) return VezErrMsg(ctx, 254);
        if ((rc = x_eqQuote(ctx, &q)) != 0) return rc;
        if (!x_pseudoValue(ctx, q, buf, sizeof buf, &len)) return VezErrMsg(ctx, 277);
        if (!x_encName(ctx, buf, len)) return VezErrMsg(ctx, 254);
        encoding = 1;
        ctx->xmlDeclFlags |= 0x2000;
        if ((rc = after()) != 0) return rc;
    } else if (!xmlDecl) {
        return VezErrMsg(ctx, 254);
    }
    if (xmlDecl && x_keyword(ctx, c, x_kwp(ctx, VEK_KW_P_STANDALONE))) {
        if (!spaced) return VezErrMsg(ctx, 254);
        if ((rc = x_eqQuote(ctx, &q)) != 0) return rc;
        if (!x_pseudoValue(ctx, q, buf, sizeof buf, &len)) return VezErrMsg(ctx, 254);
        if (x_sameBytes(buf, len, x_kwp(ctx, VEK_KW_P_YES))) standalone = 1;
        else if (x_sameBytes(buf, len, x_kwp(ctx, VEK_KW_P_NO))) standalone = 0;
        else return VezErrMsg(ctx, 255);
        ctx->standalone = static_cast<uint8_t>(standalone == 1);
        ctx->xmlDeclFlags |= 0x1000;
        if ((rc = after()) != 0) return rc;
    }
    if (c != question || VezParseNextChar(ctx) != x_d(ctx, VEK_DL_GT)) return VezErrMsg(ctx, 254);
    if (!xmlDecl) return 0;
    ctx->xmlDeclSeen = 1;
    ctx->version = version;
    if (ctx->sax && ctx->sax->xmlDecl &&
        ctx->sax->xmlDecl(ctx->saxCtx, version, reinterpret_cast<const void *>(static_cast<uintptr_t>(encoding)),
                          static_cast<uint32_t>(standalone)))
        return VezErrMsg(ctx, 222);
    return 0;
}

uint32_t VezParsePI(VezCtx *ctx, VezNode *parent)
{
    if (!ctx) return VEZERR_NULL_ARG;
    VezEntity *ent = x_entity(ctx);
    uint32_t c = VezParseNextChar(ctx);
    if (!x_nameStart(ctx, c)) return c ? VezParseCharError(ctx, c) : VezErrMsg(ctx, 215);
    Bytes b = {ctx->mem, nullptr, 0, 0};
    while (x_nameChar(ctx, c)) {
        VezRunPut(b, c);
        c = VezParseNextChar(ctx);
    }
    // "xml" in any case: ASCII-based sets fold as ASCII does; EBCDIC puts
    // each capital 0x40 above its small letter.
    const uint8_t *xml = x_kwp(ctx, VEK_KW_S_XML);
    bool ascii = pdnlhasc(ctx->xctx->dataLid, ctx->xctx->nlsGlobal) != 0;
    bool isXml = b.n == 3;
    for (size_t i = 0; isXml && i < 3; ++i) {
        uint8_t u = b.p[i], l = xml[i];
        isXml = u == l || (ascii ? u + 32u == l : u == l + 0x40u);
    }
    if (isXml) {
        VezRunDrop(b);
        return VezErrMsg(ctx, 209);
    }
    void *target = x_str(ctx, b.p, b.n, x_intern(ctx));
    VezRunDrop(b);
    if (!target) return VezErrMsg(ctx, VEZERR_NO_MEMORY);
    if (uint32_t rc = VxpmNoColon(ctx, target)) return rc;
    void *data = nullptr;
    const uint32_t question = x_d(ctx, VEK_DL_QUEST), gt = x_d(ctx, VEK_DL_GT);
    if (c == question) {
        if (VezParseNextChar(ctx) != gt) return VezErrMsg(ctx, 215);
    } else if (x_sp(ctx, c)) {
        // XML 1.0 wants white space between the target and the data.
        do c = VezParseNextChar(ctx);
        while (x_sp(ctx, c));
        if (c == 0) return VezErrMsg(ctx, 215);
        uint32_t rc = VezParseUntil(ctx, c, question, gt, 0, &data);
        if (rc == 7) return VezErrMsg(ctx, 215);
        if (rc) return rc;
    } else {
        return VezErrMsg(ctx, c ? 240 : 215);
    }
    if (x_entity(ctx) != ent) return VezErrMsg(ctx, 252);
    return VezDeliverPI(ctx, parent, target, data, 1);
}

uint32_t VezParseMisc(VezCtx *ctx, VezNode *parent)
{
    if (!ctx) return VEZERR_NULL_ARG;
    const uint32_t lt = x_d(ctx, VEK_DL_LT);
    for (;;) {
        uint32_t ch = VezParseNextChar(ctx);
        if (x_sp(ctx, ch)) continue;
        if (ch == 0) return 0;
        if (ch != lt) {
            VezParseUnread(ctx);
            return 0;
        }
        uint32_t n = VezParseNextChar(ctx);
        if (n == x_d(ctx, VEK_DL_QUEST)) {
            uint32_t rc = VezParsePI(ctx, parent);
            if (rc) return rc;
            continue;
        }
        if (n == x_d(ctx, VEK_DL_EXCL)) {
            uint32_t m = VezParseNextChar(ctx);
            if (m == x_d(ctx, VEK_DL_MINUS)) {
                uint32_t rc = VezParseseCheckMinus(ctx);
                if (!rc) rc = VezParseComment(ctx, parent);
                if (rc) return rc;
                continue;
            }
            if (m) VezParseUnread(ctx);
        }
        if (n) VezParseUnread(ctx);
        VezParseUnread(ctx);
        return 0;
    }
}

uint32_t VezParseProlog(VezCtx *ctx, VezNode *doc)
{
    if (!ctx) return VEZERR_NULL_ARG;
    uint32_t rc = VezParseExternalDecl(ctx, 1);
    if (!rc) rc = VezParseMisc(ctx, doc);
    if (rc) return rc;
    VezDtd *dtd = nullptr;
    rc = VezParseDocTypeDecl(ctx, &dtd);
    if (!rc && dtd) rc = VezParseMisc(ctx, doc);
    return rc;
}

// ---- Start tags --------------------------------------------------------------------------------

namespace {

uint32_t x_dupCheck(VezCtx *ctx, const void *name, int first)
{
    if (!ctx->dupAttrs) ctx->dupAttrs = VezHashMake(ctx->xctx, ctx->mem, 0);
    else if (first) VezHashClean(ctx->dupAttrs, nullptr);
    const char *k = static_cast<const char *>(name);
    if (VezHashFind(ctx->dupAttrs, k)) return VezErrMsg(ctx, 224, name);
    VezHashAdd(ctx->dupAttrs, k, const_cast<void *>(name));
    return 0;
}

}  // namespace

// The start tag: first 0 (document level: white space and '<' first),
// '<' (the name follows) or the name's first character.  *nsFlags gets
// the namespace scopes the element opened, *xmlSpace 1 for "preserve",
// 2 for "default", 0 otherwise.
uint32_t VezParseElementStart(VezCtx *ctx, VezNode **node, void **name, void **prefix, uint32_t *empty,
                              uint32_t *nsFlags, VezElementDecl **declOut, uint32_t first, uint8_t *xmlSpace,
                              VezList **pullAttrs)
{
    if (!ctx || !node || !name || !empty || !nsFlags || !declOut || !xmlSpace) return VEZERR_NULL_ARG;
    *node = nullptr;
    *name = nullptr;
    if (prefix) *prefix = nullptr;
    *empty = 0;
    *nsFlags = 0;
    *declOut = nullptr;
    *xmlSpace = 0;
    if (!ctx->curSource) return VezErrMsg(ctx, 7);
    const uint8_t *d = x_dl(ctx);
    uint32_t c = first;
    if (c == 0) {
        c = VezParseNextChar(ctx);
        while (x_sp(ctx, c)) c = VezParseNextChar(ctx);
        if (c == 0) return VezErrMsg(ctx, 7);
        if (c != d[VEK_DL_LT]) return VezErrMsg(ctx, 210, static_cast<unsigned>(d[VEK_DL_LT]), c);
        c = VezParseNextChar(ctx);
    } else if (c == d[VEK_DL_LT]) {
        c = VezParseNextChar(ctx);
    }
    uint32_t line = ctx->line;
    if (!x_nameStart(ctx, c)) return c ? VezParseCharError(ctx, c) : VezErrMsg(ctx, 7);
    x_markOffset(ctx, 2);
    VezEntity *tagEntity = x_entity(ctx);
    QName q = {};
    uint32_t rc = VezParseQName(ctx, &q.name, &q.prefix, &q.localOff, &c, 1);
    if (rc) return rc;
    *name = q.name;
    VezElementDecl *decl = nullptr;
    if (ctx->dtd) {
        decl = VxpmFindElement(ctx, q.name);
        if (!decl && ctx->validate) return VezErrMsg(ctx, 104, q.name);
    }
    while (x_sp(ctx, c)) c = VezParseNextChar(ctx);
    VezList *attrs = nullptr;
    int count = 0;
    const uint8_t *kwSpace = x_kwp(ctx, VEK_KW_S_XMLSPACE);
    while (x_nameStart(ctx, c)) {
        QName a = {};
        rc = VezParseQName(ctx, &a.name, &a.prefix, &a.localOff, &c, 0);
        if (rc) return rc;
        VezAttrDecl *ad = decl ? VxpmAttrFind(ctx, decl, a.name) : nullptr;
        rc = VezParseEq(ctx, &c);
        void *value = nullptr;
        VezEvAttr *rec = nullptr;
        if (!rc && pullAttrs && ctx->evMode && ctx->evCur && (ctx->evPullOptions & VEZ_PULL_ATTR_EVENTS)) {
            rec = VezParseEvAttrMake(ctx, pullAttrs, a.name, a.localOff);
            ctx->evUnexpandedRef = 0;
        }
        if (!rc) rc = VezParseAttrValue(ctx, c, &value, ad && ad->type != 0, rec);
        // Standalone, a value that normalisation changed depends on a
        // declaration outside the document entity when that is where it is.
        if (!rc && ad && ad->external && ctx->attrNormChanged) rc = VxpvStandaloneUse(ctx, true, a.name);
        if (!rc && rec && ctx->evUnexpandedRef) ctx->evCur->attrEntitySeen = 1;
        if (!rc) rc = x_dupCheck(ctx, a.name, count == 0);
        if (rc) return rc;
        const uint8_t *an = static_cast<const uint8_t *>(a.name);
        if (strcmp(reinterpret_cast<const char *>(an), reinterpret_cast<const char *>(kwSpace)) == 0) {
            const char *v = static_cast<const char *>(value);
            if (strcmp(v, static_cast<const char *>(ctx->xctx->kw->kw[VEK_KW_S_PRESERVE])) == 0) *xmlSpace = 1;
            else if (strcmp(v, static_cast<const char *>(ctx->xctx->kw->kw[VEK_KW_S_DEFAULT])) == 0) *xmlSpace = 2;
            else *xmlSpace = 0;
        }
        rc = VxpmAddAttribute(ctx, &attrs, a.name, a.prefix, a.localOff, value, ad);
        if (rc) return rc;
        ++count;
        c = VezParseNextChar(ctx);
        if (!x_sp(ctx, c) && c != d[VEK_DL_GT] && c != d[VEK_DL_SLASH]) return VezErrMsg(ctx, 240);
        while (x_sp(ctx, c)) c = VezParseNextChar(ctx);
    }
    if (c == d[VEK_DL_SLASH]) {
        if (VezParseNextChar(ctx) != d[VEK_DL_GT]) return VezErrMsg(ctx, 240);
        *empty = 1;
    } else if (c != d[VEK_DL_GT]) {
        return VezErrMsg(ctx, 240);
    }
    // A tag begins and ends in the same entity.
    if (x_entity(ctx) != tagEntity) return VezErrMsg(ctx, 252);
    if (decl) attrs = VxpmDefAttr(ctx, decl, attrs);
    if ((rc = VxpvStartTag(ctx, decl, attrs)) != 0) return rc;   // validating: the attribute checks
    VezNode *el = nullptr;
    rc = VxpmCreateElement(ctx, q.name, q.prefix, q.localOff, attrs, &el, nsFlags);
    if (rc) return rc;
    *declOut = decl;
    if (prefix) *prefix = q.prefix;
    x_markOffset(ctx, 1);
    if (*empty && ctx->sax && ctx->sax->endElement && ctx->sax->endElement(ctx->saxCtx, q.name))
        return VezErrMsg(ctx, 222);
    if (el) {
        if (*xmlSpace == 1) el->flags |= VEZ_NF_PRESERVE;
        el->line = line;
        el->source = ctx->curSource ? ctx->curSource->location : nullptr;
    }
    *node = el;
    return 0;
}

// ---- Element content ---------------------------------------------------------------------------

namespace {

using Frame = VezElemFrame;

uint32_t x_text(VezCtx *ctx, Frame *f, void *text, uint32_t ws)
{
    if (!text) return 0;
    return VezDeliverText(ctx, f, text, strlen(static_cast<const char *>(text)), static_cast<int>(ws));
}

// "CDATA[" after "<![", compared character by character.
uint32_t x_cdataOpen(VezCtx *ctx)
{
    for (const uint8_t *p = x_kwp(ctx, VEK_KW_P_CDATA_OPEN); *p; ++p) {
        uint32_t c = VezParseNextChar(ctx);
        if (c != *p) {
            if (c) VezParseUnread(ctx);
            return VezErrMsg(ctx, 206);
        }
    }
    return 0;
}

uint32_t x_cdata(VezCtx *ctx, Frame *f)
{
    uint32_t rc = x_cdataOpen(ctx);
    if (rc) return rc;
    VezEntity *ent = x_entity(ctx);
    const uint8_t *d = x_dl(ctx);
    void *text = nullptr;
    rc = VezParseUntil(ctx, 0, d[VEK_DL_RBRACK], d[VEK_DL_RBRACK], d[VEK_DL_GT], &text);
    if (rc == 7) return VezErrMsg(ctx, 214);
    if (rc) return rc;
    if (x_entity(ctx) != ent) return VezErrMsg(ctx, 252);
    return VezDeliverCData(ctx, f->node, text, strlen(static_cast<const char *>(text)));
}

// The end tag after "</" of the element of frame f.
uint32_t x_endTag(VezCtx *ctx, Frame *f)
{
    const uint8_t *name = static_cast<const uint8_t *>(f->name);
    uint32_t c = 0;
    size_t i = 0;
    for (; i < f->nameLen; ++i) {
        c = VezParseNextChar(ctx);
        if (c != name[i]) break;
    }
    bool bad = i < f->nameLen;
    if (!bad) c = VezParseNextChar(ctx);
    if (!bad && !x_nameChar(ctx, c)) {
        while (x_sp(ctx, c)) c = VezParseNextChar(ctx);
    }
    if (bad || x_nameChar(ctx, c)) {
        Bytes found = {ctx->mem, nullptr, 0, 0};
        for (size_t k = 0; k < i; ++k) VezRunPut(found, name[k]);
        while (x_nameChar(ctx, c) && found.n < 4096) {
            VezRunPut(found, c);
            c = VezParseNextChar(ctx);
        }
        void *fn = x_str(ctx, found.p, found.n, 0);
        VezRunDrop(found);
        return VezErrMsg(ctx, 225, fn, f->name);
    }
    if (x_entity(ctx) != f->entity) return VezErrMsg(ctx, 252);
    if (c != x_d(ctx, VEK_DL_GT)) return VezErrMsg(ctx, 210, static_cast<unsigned>(x_d(ctx, VEK_DL_GT)), c);
    return 0;
}

}  // namespace

// One element with its content.  first: 0 at document level (white space
// and '<' come first), else the character after '<'.  *node the element
// (NULL in SAX mode), *name its name.  Nested elements are parsed in this
// loop, not by recursion.
uint32_t VezParseElement(VezCtx *ctx, VezNode **nodeOut, void **nameOut, VezNode *parent, uint8_t keepWhitespace,
                         uint32_t first)
{
    if (nodeOut) *nodeOut = nullptr;
    if (nameOut) *nameOut = nullptr;
    if (!ctx) return VEZERR_NULL_ARG;
    if (!ctx->curSource) return VezErrMsg(ctx, 7);
    const uint8_t *d = x_dl(ctx);
    uint32_t c = first;

    VezMemCtx *m = ctx->mem;
    VezElemStack st = {static_cast<Frame *>(VezMemAlloc(m, VEZ_MT(ARRAY), 16 * sizeof(Frame), 0)), 16, 0};
    uint32_t rc = 0;
    bool open = true;   // c is the first character of a start tag (0 or the name's)
    bool lt = false;    // a '<' has been read by the character-data scanner
    VezNode *outNode = nullptr;
    void *outName = nullptr;

    for (;;) {
        if (open) {
            open = false;
            if (ctx->elemDepth + 1 >= VEZ_SB_DEPTH_MAX) {
                rc = XmlErrMsg(ctx->xctx, 286);
                ctx->err = rc;
                break;
            }
            VezNode *node = nullptr;
            void *name = nullptr;
            uint32_t empty = 0, nsFlags = 0;
            VezElementDecl *decl = nullptr;
            uint8_t xmlSpace = 0;
            rc = VezParseElementStart(ctx, &node, &name, nullptr, &empty, &nsFlags, &decl, c, &xmlSpace, nullptr);
            if (rc) break;
            const VezElemOpen o = {node,    name,
                                   decl,    nsFlags,
                                   xmlSpace, static_cast<uint8_t>(keepWhitespace ? 1 : 0),
                                   static_cast<uint8_t>(ctx->keepWhitespace ? 1 : 0)};
            Frame *f = nullptr;
            rc = VezElemPush(ctx, &st, &o, parent, &f);
            f->nameLen = strlen(static_cast<const char *>(name));
            if (rc) break;
            if (st.top == 1) {
                outNode = f->node;
                outName = f->name;
            }
            if (!empty) continue;
            // An empty-element tag closes at once.
            if ((rc = VezElemEmptyEnd(ctx, f)) != 0) break;
            --st.top;
            --ctx->elemDepth;
            if (st.top == 0) break;
            continue;
        }
        Frame *f = &st.frames[st.top - 1];
        if (!lt) {
            c = VezParseNextChar(ctx);
            if (c == 0) {
                rc = VezErrMsg(ctx, 7);
                break;
            }
            if (c != d[VEK_DL_LT]) {
                void *text = nullptr;
                uint32_t ws = 0;
                rc = VezParseCharData(ctx, c, &text, &ws);
                if (!rc) rc = x_text(ctx, f, text, ws);
                if (rc) break;
                lt = true;
                continue;
            }
        }
        lt = false;
        uint32_t e = VezParseNextChar(ctx);
        if (e == d[VEK_DL_SLASH]) {
            rc = x_endTag(ctx, f);
            if (rc) break;
            x_markOffset(ctx, 1);
            if ((rc = VezElemEnd(ctx, f)) != 0) break;
            --st.top;
            --ctx->elemDepth;
            if (st.top == 0) break;
        } else if (e == d[VEK_DL_QUEST]) {
            rc = VezParsePI(ctx, f->node);
            if (rc) break;
        } else if (e == d[VEK_DL_EXCL]) {
            uint32_t g = VezParseNextChar(ctx);
            if (g == d[VEK_DL_MINUS]) {
                rc = VezParseseCheckMinus(ctx);
                if (!rc) rc = VezParseComment(ctx, f->node);
            } else if (g == d[VEK_DL_LBRACK]) {
                rc = x_cdata(ctx, f);
            } else {
                rc = VezErrMsg(ctx, 204);
            }
            if (rc) break;
        } else if (x_nameStart(ctx, e)) {
            c = e;
            open = true;
        } else {
            rc = e ? VezParseCharError(ctx, e) : VezErrMsg(ctx, 7);
            break;
        }
    }
    VezElemUnwind(ctx, &st);
    if (!rc) {
        if (nodeOut) *nodeOut = outNode;
        if (nameOut) *nameOut = outName;
    }
    return rc;
}

// ---- Document ----------------------------------------------------------------------------------

uint32_t VezParseDocument(VezCtx *ctx, VezNode *doc)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (ctx->evMode) return VezParseEvInit(ctx);
    // The running offset counts from the document's own first block.
    ctx->textOffset = 0;
    ctx->elementOffset = 0;
    uint32_t rc = VezParseProlog(ctx, doc);
    VezNode *root = nullptr;
    void *rootName = nullptr;
    if (!rc) rc = VezParseElement(ctx, &root, &rootName, doc, ctx->keepWhitespace, 0);
    if (rc) return rc;
    if (ctx->validate && ctx->dtd && ctx->dtdInPlace) {
        const char *a = static_cast<const char *>(rootName), *b = static_cast<const char *>(ctx->dtd->name);
        if (!a || !b || strcmp(a, b) != 0) {
            rc = VezErrMsg(ctx, 100, rootName, ctx->dtd->name);
            if (ctx->stopOnWarning) return rc;
        }
    }
    rc = VezParseMisc(ctx, doc);
    if (rc) return rc;
    for (uint32_t c; (c = VezParseNextChar(ctx)) != 0;)
        if (!x_sp(ctx, c)) return VezErrMsg(ctx, 245);
    if (ctx->validate) return VxpmValidateDocument(ctx);
    return 0;
}
