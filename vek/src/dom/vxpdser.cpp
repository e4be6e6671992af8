// The serializer: a node and its subtree written back as XML text to a
// caller buffer, a stdio file, a caller stream or a maker stream, or only
// counted, converted from the data encoding into any output character set.
//
// The output is always well-formed: text and attribute values are escaped
// (attribute white space as character references, so that a reader's
// normalisation gives the value back), a character the output set cannot
// hold becomes a character reference where the syntax has them (text,
// attribute values, entity values; a CDATA section is closed around the
// reference), and what cannot be written at all (a comment holding "--",
// processing-instruction data holding "?>", a name or comment the output
// set cannot hold, a character XML does not allow) is refused: the node is
// left out, the message issued and the print call answers 0.
//
// Elements whose content is mixed (a text, CDATA or entity-reference child)
// or whose white space is preserved are written without indentation or
// line ends inside them, so that writing and reading again keeps the text.
#include "vekdomint.h"

#include <cstring>

namespace {

enum : uint32_t { VEZERR_UNWRITABLE = 295, VEZERR_WRITE_FAILED = 296 };

// Indexes of the special characters in the state's code table.
enum : uint32_t { C_AMP, C_LT, C_GT, C_QUOT, C_APOS, C_TAB, C_LF, C_CR, C_MINUS, C_RBRACK, C_QUEST, C_PERCENT };

// Escaping modes of the encoded sink.
enum EscMode { ESC_TEXT, ESC_ATTR, ESC_APOS, ESC_ENTITY };

// The escapes the encoded sink writes, by their index in the state's
// escape tables (0 is none).
enum : uint8_t { X_E_NONE, X_E_AMP, X_E_LT, X_E_GT, X_E_QUOT, X_E_APOS, X_E_TAB, X_E_LF, X_E_CR, X_E_AMP38,
                 X_E_PCT37, X_E_QUOT34 };
const char *const kEscapes[] = {"",      "&amp;", "&lt;", "&gt;",  "&quot;", "&#39;",
                                "&#9;",  "&#10;", "&#13;", "&#38;", "&#37;",  "&#34;"};

// A content particle's operands (the particle record's first two words).
struct CpPair { VezNode *first, *second; };

inline VezNode *x_cp1(const VezNode *n) { return n && n->decl ? static_cast<const CpPair *>(n->decl)->first : nullptr; }
inline VezNode *x_cp2(const VezNode *n) { return n && n->decl ? static_cast<const CpPair *>(n->decl)->second : nullptr; }

bool x_isUtf16Set(uint32_t set)
{
    return set == PDNL_CSID_UTF16 || set == PDNL_CSID_AL16UTF16 || set == PDNL_CSID_AL16UTF16LE;
}

XmlCtx *x_x(const VezPrintState *st) { return st->ctx->xctx; }
pdnlGlobal *x_glo(const VezPrintState *st) { return st->ctx->xctx->nlsGlobal; }

// Derives the data-encoding facts the writers use from the context.
void x_prepare(VezPrintState *st)
{
    if (st->ready) return;
    XmlCtx *x = x_x(st);
    st->u16 = x->unicode ? 1 : 0;
    st->dataSet = x->dataLid ? x->dataLid->csid : static_cast<uint32_t>(PDNL_CSID_UTF8);
    if (st->u16) st->dataKind = 0;
    else if (x->singleByte) st->dataKind = 1;
    else if (pdnlhasc(x->dataLid, x->nlsGlobal)) st->dataKind = 2;
    else st->dataKind = 3;
    st->utf8Data = st->dataSet == PDNL_CSID_UTF8 || st->dataSet == PDNL_CSID_AL32UTF8;
    static const char kAscii[] = "&<>\"'\t\n\r-]?%";
    static const uint32_t kDelim[] = {VEK_DL_AMP, VEK_DL_LT, VEK_DL_GT, VEK_DL_QUOT, VEK_DL_APOS,
                                      VEK_DL_TAB, VEK_DL_LF, VEK_DL_CR, VEK_DL_MINUS, VEK_DL_RBRACK,
                                      VEK_DL_QUEST, VEK_DL_PERCENT};
    for (uint32_t i = 0; i < sizeof kDelim / sizeof kDelim[0]; ++i)
        st->code[i] = st->dataKind == 0 || st->dataKind == 2 ? static_cast<uint8_t>(kAscii[i])
                                                             : static_cast<uint8_t>(x->kw->delim[kDelim[i]]);
    // The escape of every byte (or unit below 256) in each mode, so that
    // the encoded sink looks each unit up once; the first rule that
    // matches a character wins, in the order of the escaping rules.
    memset(st->esc, 0, sizeof st->esc);
    struct EscRule { uint8_t mode; uint8_t ch; uint8_t esc; };
    static const EscRule kRules[] = {
        {ESC_ENTITY, C_AMP, X_E_AMP38}, {ESC_ENTITY, C_PERCENT, X_E_PCT37}, {ESC_ENTITY, C_QUOT, X_E_QUOT34},
        {ESC_ENTITY, C_CR, X_E_CR},
        {ESC_TEXT, C_AMP, X_E_AMP},     {ESC_TEXT, C_LT, X_E_LT},          {ESC_TEXT, C_CR, X_E_CR},
        {ESC_TEXT, C_GT, X_E_GT},
        {ESC_ATTR, C_AMP, X_E_AMP},     {ESC_ATTR, C_LT, X_E_LT},          {ESC_ATTR, C_CR, X_E_CR},
        {ESC_ATTR, C_TAB, X_E_TAB},     {ESC_ATTR, C_LF, X_E_LF},          {ESC_ATTR, C_QUOT, X_E_QUOT},
        {ESC_APOS, C_AMP, X_E_AMP},     {ESC_APOS, C_LT, X_E_LT},          {ESC_APOS, C_CR, X_E_CR},
        {ESC_APOS, C_TAB, X_E_TAB},     {ESC_APOS, C_LF, X_E_LF},          {ESC_APOS, C_APOS, X_E_APOS},
    };
    for (const EscRule &r : kRules) {
        uint16_t code = st->code[r.ch];
        if (code < 256 && !st->esc[r.mode][code]) st->esc[r.mode][code] = r.esc;
    }
    st->outSet = st->outLid ? st->outLid->csid : st->dataSet;
    if (!st->outLid) st->unicodeOut = st->u16;
    const pdnlCs *cs = pdnlhci2h(st->outSet, x->nlsGlobal);
    st->asciiOut = cs && (cs->flags & PDNL_CS_ASCII) ? 1 : 0;
    // Keyword lengths are those of this context's set.
    memset(st->kwUnits, 0, sizeof st->kwUnits);
    st->ready = 1;
}

uint32_t x_unit(const VezPrintState *st, const void *s, size_t i)
{
    return st->u16 ? static_cast<const uint16_t *>(s)[i] : static_cast<const uint8_t *>(s)[i];
}

size_t x_len(const VezPrintState *st, const void *s)
{
    if (!s) return 0;
    return st->u16 ? pdnluStrLen(nullptr, static_cast<const uint16_t *>(s)) : strlen(static_cast<const char *>(s));
}

const void *x_at(const VezPrintState *st, const void *s, size_t i)
{
    return st->u16 ? static_cast<const void *>(static_cast<const uint16_t *>(s) + i)
                   : static_cast<const void *>(static_cast<const uint8_t *>(s) + i);
}

// Whether the output has ended: the buffer is full or a write failed.
inline bool x_ended(const VezPrintState *st) { return st->overflow || st->ended; }

// The first failure of the call is kept and reported once.  A failed
// write ends the call's output, as a full buffer does: what would follow
// it is not the document any more, and a destination that refused once
// is not asked again for every later piece (a document whose defaulted
// attributes multiply it could take a gigabyte of asking).
void x_fail(VezPrintState *st, uint32_t number, const char *what)
{
    if (number == VEZERR_WRITE_FAILED) st->ended = 1;
    if (st->err) return;
    st->err = number;
    if (what) VezErrMsg(st->ctx, number, what);
    else VezErrMsg(st->ctx, number);
}

// ---- Destinations ----------------------------------------------------------------

enum : size_t { X_GATHER = 32768 };

void x_write(VezPrintState *st, const uint8_t *b, size_t n);

// Hands the gathered bytes on to the file or stream.
void x_flush(VezPrintState *st)
{
    size_t n = st->gathered;
    st->gathered = 0;
    if (n) x_write(st, st->gather, n);
}

// File and stream output is gathered into pieces of X_GATHER bytes, so
// that the many short pieces of markup cost one write each and not one
// call of the destination; the count grows as the pieces are written.
void x_deliver(VezPrintState *st, const uint8_t *b, size_t n)
{
    if (!n || x_ended(st)) return;
    // Most pieces are a few bytes into a caller buffer with room.
    if (st->cursor && n <= st->space) {
        uint8_t *o = st->cursor;
        if (n <= 8) {
            for (size_t i = 0; i < n; ++i) o[i] = b[i];
        } else {
            memcpy(o, b, n);
        }
        st->cursor = o + n;
        st->space -= n;
        st->total += n;
        return;
    }
    if (st->cursor || (!st->file && !st->userStream && !st->tavStream)) {
        x_write(st, b, n);
        return;
    }
    if (!st->gather) {
        st->gather = static_cast<uint8_t *>(VezMemAlloc(st->ctx->mem, VEZ_MT(SBCHAR), X_GATHER, 0));
        st->gathered = 0;
    }
    if (st->gathered + n > X_GATHER) x_flush(st);
    if (n >= X_GATHER) {
        x_write(st, b, n);
        return;
    }
    memcpy(st->gather + st->gathered, b, n);
    st->gathered += n;
}

void x_write(VezPrintState *st, const uint8_t *b, size_t n)
{
    if (!n || x_ended(st)) return;
    if (st->cursor) {
        if (n > st->space) {
            n = static_cast<size_t>(st->space);
            st->overflow = 1;
        }
        memcpy(st->cursor, b, n);
        st->cursor += n;
        st->space -= n;
        st->total += n;
    } else if (st->file) {
        // The file's own buffer gathers the pieces; a short count is a
        // failed write.
        size_t k = fwrite(b, 1, n, st->file);
        st->total += k;
        if (k < n) x_fail(st, VEZERR_WRITE_FAILED, nullptr);
    } else if (st->userStream) {
        size_t took = n;
        int rc = st->userStream->write ? st->userStream->write(st->userStream, n, b, &took, 0) : 1;
        if (rc != 0) {
            x_fail(st, VEZERR_WRITE_FAILED, nullptr);
            return;
        }
        if (took > n) took = n;
        st->total += took;
        if (took < n) x_fail(st, VEZERR_WRITE_FAILED, nullptr);
    } else if (st->tavStream) {
        size_t took = 0;
        int rc = TavStreamWrite(st->tavStream, b, n, &took);
        if (rc != 0) {
            x_fail(st, VEZERR_WRITE_FAILED, nullptr);
            return;
        }
        if (took > n) took = n;
        st->total += took;
        if (took < n) x_fail(st, VEZERR_WRITE_FAILED, nullptr);
    } else {
        st->total += n;
    }
}

// Converts units of data text into the output set, in the state's
// conversion buffer (grown by doubling).  The converted length, or -1;
// *subst the characters the output set could not hold.
long x_convert(VezPrintState *st, const void *s, size_t units, uint32_t *subst)
{
    pdnlGlobal *glo = x_glo(st);
    if (!st->conv) {
        st->convSize = 4096;
        st->conv = static_cast<uint8_t *>(VezMemAlloc(st->ctx->mem, VEZ_MT(SBCHAR), st->convSize, 0));
        if (!st->conv) return -1;
    }
    for (;;) {
        long k = st->u16 ? pdnlgu2t(st->conv, st->outSet, st->convSize, static_cast<const uint16_t *>(s), units, 0, glo)
                         : pdnlgcnv(st->conv, st->outSet, st->convSize, s, st->dataSet, units, glo);
        if (glo->status != 6) {
            *subst = glo->nsubst;
            return k;
        }
        VezMemFree(st->ctx->mem, st->conv);
        st->convSize *= 2;
        st->conv = static_cast<uint8_t *>(VezMemAlloc(st->ctx->mem, VEZ_MT(SBCHAR), st->convSize, 0));
        if (!st->conv) return -1;
    }
}

// Whether the output set holds every character of the text.
bool x_fits(VezPrintState *st, const void *s, size_t units)
{
    if (!st->outLid || !units) return true;
    pdnlGlobal *glo = x_glo(st);
    long k = st->u16 ? pdnlgu2t(nullptr, st->outSet, 0, static_cast<const uint16_t *>(s), units, 0, glo)
                     : pdnlgcnv(nullptr, st->outSet, 0, s, st->dataSet, units, glo);
    return k >= 0 && glo->nsubst == 0;
}

// The data sink: units of data text (0: up to the terminator).
void vxpdout_data(VezPrintState *st, const void *s, size_t units)
{
    if (!s || x_ended(st)) return;
    if (!units) units = x_len(st, s);
    if (!units) return;
    if (!st->outLid) {
        x_deliver(st, static_cast<const uint8_t *>(s), st->u16 ? units * 2 : units);
        return;
    }
    uint32_t subst = 0;
    long k = x_convert(st, s, units, &subst);
    if (k < 0) {
        x_fail(st, VEZERR_WRITE_FAILED, nullptr);
        return;
    }
    x_deliver(st, st->conv, static_cast<size_t>(k));
}

// The literal sink: an ASCII text straight into the output set.
void vxpdout_literal(VezPrintState *st, const char *ascii)
{
    size_t n = strlen(ascii);
    if (!n || x_ended(st)) return;
    if (st->asciiOut) {
        x_deliver(st, reinterpret_cast<const uint8_t *>(ascii), n);
        return;
    }
    uint8_t tmp[1100];
    if (n > 256) n = 256;
    long k = pdnlgcnv(tmp, st->outSet, sizeof tmp, ascii, PDNL_CSID_US7ASCII, n, x_glo(st));
    if (k < 0) {
        x_fail(st, VEZERR_WRITE_FAILED, nullptr);
        return;
    }
    x_deliver(st, tmp, static_cast<size_t>(k));
}

// A keyword's text and its length in units.
struct KwText { const void *s; size_t n; };

// The units of a keyword, measured once per print call.
static_assert(VEK_KW_COUNT <= sizeof(VezPrintState::kwUnits), "a length slot for every keyword");
size_t x_kwUnits(VezPrintState *st, VekKw k)
{
    const void *s = x_x(st)->kw->kw[k];
    if (!s) return 0;
    if (!st->kwUnits[k]) {
        const size_t n = x_len(st, s);
        if (n >= 255) return n;
        st->kwUnits[k] = static_cast<uint8_t>(n + 1);
    }
    return st->kwUnits[k] - 1u;
}

void x_kw(VezPrintState *st, VekKw k)
{
    if (const size_t n = x_kwUnits(st, k)) vxpdout_data(st, x_x(st)->kw->kw[k], n);
}

void x_eol(VezPrintState *st)
{
    if (st->eol) vxpdout_data(st, st->eol, 0);
    else x_kw(st, VEK_KW_S_NEWLINE);
}

void x_indent(VezPrintState *st, uint32_t step, uint32_t level)
{
    uint64_t n = static_cast<uint64_t>(level) * (step > 8 ? 8 : step);
    const void *blanks = x_x(st)->kw->indent;
    while (n > 80) {
        vxpdout_data(st, blanks, 80);
        n -= 80;
    }
    if (n) vxpdout_data(st, x_at(st, blanks, 80 - static_cast<size_t>(n)), static_cast<size_t>(n));
}

// ---- Characters ---------------------------------------------------------------------

// The character at i: its code point and its length in units; *bad when
// XML does not allow it.
uint32_t x_char(VezPrintState *st, const void *s, size_t n, size_t i, size_t *len, bool *bad)
{
    *bad = false;
    *len = 1;
    uint32_t u = x_unit(st, s, i);
    switch (st->dataKind) {
    case 0:
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            uint32_t lo = x_unit(st, s, i + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                *len = 2;
                return 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            }
        }
        if ((u < 0x20 && u != 9 && u != 10 && u != 13) || (u >= 0xD800 && u <= 0xDFFF) || u == 0xFFFE ||
            u == 0xFFFF)
            *bad = true;
        return u;
    case 1:
        if (x_x(st)->kw->cls[u] == 0 && u != st->code[C_CR]) *bad = true;
        return u;
    default: {
        if (st->dataKind == 2 && u < 0x20 && u != 9 && u != 10 && u != 13) *bad = true;
        if (st->utf8Data && u >= 0x80) {
            const uint8_t *b = static_cast<const uint8_t *>(s) + i;
            size_t k = u >= 0xF0 ? 4 : u >= 0xE0 ? 3 : u >= 0xC0 ? 2 : 1;
            if (i + k > n) k = n - i;
            *len = k;
            if (k == 3 && b[0] == 0xED && b[1] >= 0xA0) *bad = true;                         // a surrogate
            if (k == 3 && b[0] == 0xEF && b[1] == 0xBF && (b[2] == 0xBE || b[2] == 0xBF)) *bad = true;
            uint32_t cp = k == 2 ? (b[0] & 0x1Fu) : k == 3 ? (b[0] & 0x0Fu) : (b[0] & 0x07u);
            for (size_t j = 1; j < k; ++j) cp = (cp << 6) | (b[j] & 0x3Fu);
            return k == 1 ? 0xFFFD : cp;
        }
        if (st->dataKind == 3 || (st->dataKind == 2 && u >= 0x80)) {
            pdnlmCursor c;
            if (pdnlmcpen(&c, static_cast<const uint8_t *>(s) + i, n - i, st->dataSet, x_glo(st)) && c.curLen) {
                *len = c.curLen;
                return pdnlmc2wx(&c);
            }
        }
        return u;
    }
    }
}

// Every character is one XML allows.  UTF-8, UTF-16 and single-byte
// data are checked in a plain loop over their units; other multi-byte
// sets character by character.
bool x_legal(VezPrintState *st, const void *s)
{
    size_t n = x_len(st, s);
    if (st->dataKind == 0) {
        const uint16_t *u = static_cast<const uint16_t *>(s);
        for (size_t i = 0; i < n; ++i) {
            uint16_t c = u[i];
            if (c >= 0x20 && c < 0xD800) continue;
            if (c < 0x20) {
                if (c != 9 && c != 10 && c != 13) return false;
            } else if (c <= 0xDBFF) {
                if (i + 1 >= n || u[i + 1] < 0xDC00 || u[i + 1] > 0xDFFF) return false;
                ++i;
            } else if (c <= 0xDFFF || c == 0xFFFE || c == 0xFFFF) {
                return false;
            }
        }
        return true;
    }
    const uint8_t *b = static_cast<const uint8_t *>(s);
    if (st->dataKind == 1) {
        const uint8_t *cls = x_x(st)->kw->cls;
        uint16_t cr = st->code[C_CR];
        for (size_t i = 0; i < n; ++i)
            if (cls[b[i]] == 0 && b[i] != cr) return false;
        return true;
    }
    if (st->dataKind == 2 && st->utf8Data) {
        for (size_t i = 0; i < n;) {
            uint8_t c = b[i];
            if (c >= 0x20 && c < 0x80) {
                ++i;
                continue;
            }
            if (c < 0x20) {
                if (c != 9 && c != 10 && c != 13) return false;
                ++i;
                continue;
            }
            // Well-formed UTF-8 only: no stray continuation byte, no cut or
            // overlong sequence, nothing past U+10FFFF.
            if (c < 0xC2 || c > 0xF4) return false;
            const size_t k = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (i + k > n) return false;
            for (size_t j = 1; j < k; ++j)
                if ((b[i + j] & 0xC0) != 0x80) return false;
            if ((c == 0xE0 && b[i + 1] < 0xA0) || (c == 0xF0 && b[i + 1] < 0x90) || (c == 0xF4 && b[i + 1] > 0x8F))
                return false;
            if (k == 3 && c == 0xED && b[i + 1] >= 0xA0) return false;   // a surrogate
            if (k == 3 && c == 0xEF && b[i + 1] == 0xBF && (b[i + 2] == 0xBE || b[i + 2] == 0xBF)) return false;
            i += k;
        }
        return true;
    }
    for (size_t i = 0; i < n;) {
        size_t len;
        bool bad;
        x_char(st, s, n, i, &len, &bad);
        if (bad) return false;
        i += len;
    }
    return true;
}

bool x_fitsAll(VezPrintState *st, const void *s) { return !s || !st->outLid || x_fits(st, s, x_len(st, s)); }

// Data text whose characters the output set lacks become character
// references.
void x_dataRefs(VezPrintState *st, const void *s, size_t n)
{
    if (!n || x_ended(st)) return;
    if (x_fits(st, s, n)) {
        vxpdout_data(st, s, n);
        return;
    }
    size_t run = 0;
    for (size_t i = 0; i < n;) {
        size_t len;
        bool bad;
        uint32_t cp = x_char(st, s, n, i, &len, &bad);
        if (x_fits(st, x_at(st, s, i), len)) {
            i += len;
            continue;
        }
        if (i > run) vxpdout_data(st, x_at(st, s, run), i - run);
        char ref[24];
        snprintf(ref, sizeof ref, "&#%u;", cp);
        vxpdout_literal(st, ref);
        i += len;
        run = i;
    }
    if (n > run) vxpdout_data(st, x_at(st, s, run), n - run);
}

// A CDATA section.  "]]>" inside the data closes the section after "]]"
// and opens a new one for ">"; a character the output set lacks goes out
// as a reference between two sections.  Sections are opened only for
// data, so no empty section is made, except for an empty value.
struct CdataOut { VezPrintState *st; bool open; bool any; };

void x_cdataRun(CdataOut *o, const void *s, size_t n)
{
    if (!n) return;
    if (!o->open) x_kw(o->st, VEK_KW_S_CDATA);
    o->open = o->any = true;
    vxpdout_data(o->st, s, n);
}

void x_cdataClose(CdataOut *o)
{
    if (o->open) x_kw(o->st, VEK_KW_S_CDATA_END);
    o->open = false;
}

void x_cdataPiece(CdataOut *o, const void *s, size_t n)
{
    VezPrintState *st = o->st;
    if (x_fits(st, s, n)) {
        x_cdataRun(o, s, n);
        return;
    }
    size_t run = 0;
    for (size_t i = 0; i < n;) {
        size_t len;
        bool bad;
        uint32_t cp = x_char(st, s, n, i, &len, &bad);
        if (x_fits(st, x_at(st, s, i), len)) {
            i += len;
            continue;
        }
        x_cdataRun(o, x_at(st, s, run), i - run);
        x_cdataClose(o);
        char ref[24];
        snprintf(ref, sizeof ref, "&#%u;", cp);
        vxpdout_literal(st, ref);
        o->any = true;
        i += len;
        run = i;
    }
    x_cdataRun(o, x_at(st, s, run), n - run);
}

void x_cdata(VezPrintState *st, const void *v)
{
    static const uint32_t kEnd[] = {C_RBRACK, C_RBRACK, C_GT};
    CdataOut o = {st, false, false};
    size_t len = x_len(st, v), run = 0;
    for (size_t i = 0; i + 3 <= len; ++i) {
        size_t k = 0;
        while (k < 3 && x_unit(st, v, i + k) == st->code[kEnd[k]]) ++k;
        if (k < 3) continue;
        x_cdataPiece(&o, x_at(st, v, run), i + 2 - run);
        x_cdataClose(&o);
        run = i + 2;
    }
    if (len > run) x_cdataPiece(&o, x_at(st, v, run), len - run);
    if (!o.any) x_kw(st, VEK_KW_S_CDATA), o.open = true;
    x_cdataClose(&o);
}

// The encoded sink: character data escaped for text, a double-quoted
// attribute value (with its "=" and quotes), a single-quoted declared
// default, or an entity value.
void vxpdout_encoded(VezPrintState *st, const void *s, EscMode mode)
{
    if (mode == ESC_ATTR) x_kw(st, VEK_KW_S_EQ_QUOTE);
    size_t n = x_len(st, s);
    size_t run = 0;
    const uint8_t *tab = st->esc[mode];
    const uint16_t *u16 = st->u16 ? static_cast<const uint16_t *>(s) : nullptr;
    const uint8_t *u8 = static_cast<const uint8_t *>(s);
    for (size_t i = 0; i < n; ++i) {
        uint8_t e;
        if (u16) e = u16[i] < 256 ? tab[u16[i]] : 0;
        else e = tab[u8[i]];
        if (!e) continue;
        if (i > run) x_dataRefs(st, x_at(st, s, run), i - run);
        vxpdout_literal(st, kEscapes[e]);
        run = i + 1;
    }
    if (n > run) x_dataRefs(st, x_at(st, s, run), n - run);
    if (mode == ESC_ATTR) x_kw(st, VEK_KW_S_QUOTE);
}

// Finds the units of pattern (special-character indexes) in s.
bool x_contains(VezPrintState *st, const void *s, const uint32_t *pat, size_t np)
{
    size_t n = x_len(st, s);
    for (size_t i = 0; i + np <= n; ++i) {
        size_t k = 0;
        while (k < np && x_unit(st, s, i + k) == st->code[pat[k]]) ++k;
        if (k == np) return true;
    }
    return false;
}

bool x_endsWith(VezPrintState *st, const void *s, uint32_t code)
{
    size_t n = x_len(st, s);
    return n && x_unit(st, s, n - 1) == st->code[code];
}

// ---- What a node may hold ----------------------------------------------------------

VezList *x_kids(const VezNode *n)
{
    return n->type <= VEZ_CPEND && (vxpntypes[n->type] & VEZ_CAP_CHILDREN) ? static_cast<VezList *>(n->value)
                                                                             : nullptr;
}

// Refuses (reports and answers false) what cannot be written as
// well-formed XML in the output set; checked before anything of the node
// goes out.
bool x_check(VezPrintState *st, const VezNode *n)
{
    const char *what = nullptr;
    static const uint32_t kDashes[] = {C_MINUS, C_MINUS};
    static const uint32_t kPiEnd[] = {C_QUEST, C_GT};
    switch (n->type) {
    case VEZ_ELEMENT: {
        if (!x_fitsAll(st, n->name)) what = "element name";
        VezList *attrs = static_cast<VezList *>(n->attrs);
        for (VezNode *a = attrs ? static_cast<VezNode *>(attrs->first) : nullptr; a && !what; a = a->next) {
            if (!x_fitsAll(st, a->name)) what = "attribute name";
            else if (!x_legal(st, a->value)) what = "attribute value";
        }
        break;
    }
    case VEZ_ATTRIBUTE:
        if (!x_fitsAll(st, n->name)) what = "attribute name";
        else if (!x_legal(st, n->value)) what = "attribute value";
        break;
    case VEZ_TEXT:
        if (!x_legal(st, n->value)) what = "text";
        break;
    case VEZ_CDATA:
        if (!x_legal(st, n->value)) what = "CDATA section";
        break;
    case VEZ_ENTREF:
        if (!x_fitsAll(st, n->name)) what = "entity reference";
        break;
    case VEZ_PI:
        if (!x_fitsAll(st, n->name) || !x_legal(st, n->value) || !x_fitsAll(st, n->value) ||
            (n->value && x_contains(st, n->value, kPiEnd, 2)))
            what = "processing instruction";
        break;
    case VEZ_COMMENT:
        if (!x_legal(st, n->value) || !x_fitsAll(st, n->value) ||
            (n->value && (x_contains(st, n->value, kDashes, 2) || x_endsWith(st, n->value, C_MINUS))))
            what = "comment";
        break;
    case VEZ_ENTITY: {
        const VezEntity *e = static_cast<const VezEntity *>(n->decl);
        static const uint32_t kQuote[] = {C_QUOT};
        if (!x_fitsAll(st, n->name)) what = "entity declaration";
        else if (e && (!x_legal(st, e->value) || !x_fitsAll(st, e->pubId) || !x_fitsAll(st, e->sysId) ||
                       !x_fitsAll(st, e->notation) || (e->pubId && x_contains(st, e->pubId, kQuote, 1)) ||
                       (e->sysId && x_contains(st, e->sysId, kQuote, 1))))
            what = "entity declaration";
        break;
    }
    case VEZ_NOTATION: {
        static const uint32_t kQuote[] = {C_QUOT};
        if (!x_fitsAll(st, n->name) || !x_fitsAll(st, n->decl) || !x_fitsAll(st, n->attrs) ||
            (n->decl && x_contains(st, n->decl, kQuote, 1)) || (n->attrs && x_contains(st, n->attrs, kQuote, 1)))
            what = "notation declaration";
        break;
    }
    case VEZ_DOCTYPE:
    case VEZ_ELEMDECL:
        if (!x_fitsAll(st, n->name)) what = "declaration name";
        break;
    case VEZ_ATTRDECL: {
        const VezAttrDecl *a = static_cast<const VezAttrDecl *>(n->decl);
        if (!x_fitsAll(st, n->name) || (a && (!x_fitsAll(st, a->element) || !x_legal(st, a->defValue))))
            what = "attribute-list declaration";
        break;
    }
    default:
        break;
    }
    if (!what) return true;
    x_fail(st, VEZERR_UNWRITABLE, what);
    return false;
}

// Content whose white space is part of the data: not re-indented.
bool x_inlineContent(const VezNode *n, VezList *kids)
{
    if (n->flags & VEZ_NF_PRESERVE) return true;
    for (VezNode *k = kids ? static_cast<VezNode *>(kids->first) : nullptr; k; k = k->next)
        if (k->type == VEZ_TEXT || k->type == VEZ_CDATA || k->type == VEZ_ENTREF) return true;
    return false;
}

// ---- Declarations ------------------------------------------------------------------

void x_child(VezPrintState *st, const VezNode *n, bool outer, uint32_t enclosing);

void x_mixed(VezPrintState *st, const VezNode *n)
{
    switch (n ? n->type : 0) {
    case VEZ_CPELEM:
        vxpdout_data(st, n->name, 0);
        break;
    case VEZ_CPCHOICE:
        x_mixed(st, x_cp1(n));
        x_kw(st, VEK_KW_S_CHOICE);
        x_mixed(st, x_cp2(n));
        break;
    case VEZ_CPSTAR:
        x_mixed(st, x_cp1(n));
        break;
    case VEZ_CPPCDATA:
        x_kw(st, VEK_KW_S_T_PCDATA);
        break;
    default:
        x_kw(st, VEK_KW_S_QUEST);
        break;
    }
}

// The particle rule: one operator's binary tree prints flat, an operand of
// another operator gets its own parentheses.  The enclosing particle's
// type is carried down the walk.
void x_child(VezPrintState *st, const VezNode *n, bool outer, uint32_t enclosing)
{
    if (!n) {
        x_kw(st, VEK_KW_S_QUEST);
        return;
    }
    uint32_t t = n->type;
    bool modifier = t >= VEZ_CPSTAR && t <= VEZ_CPOPT;
    const VezNode *first = x_cp1(n);
    bool paren = false;
    if (outer && !(modifier && first && (first->type == VEZ_CPCHOICE || first->type == VEZ_CPSEQ))) {
        x_kw(st, VEK_KW_S_LPAREN);
        paren = true;
    }
    switch (t) {
    case VEZ_CPELEM:
        vxpdout_data(st, n->name, 0);
        break;
    case VEZ_CPCHOICE:
    case VEZ_CPSEQ: {
        bool group = enclosing != 0 && enclosing != t;
        if (group) x_kw(st, VEK_KW_S_LPAREN);
        x_child(st, first, false, t);
        x_kw(st, t == VEZ_CPCHOICE ? VEK_KW_S_CHOICE : VEK_KW_S_SEQ);
        x_child(st, x_cp2(n), false, t);
        if (group) x_kw(st, VEK_KW_S_RPAREN);
        break;
    }
    case VEZ_CPPCDATA:
        x_kw(st, VEK_KW_S_T_PCDATA);
        break;
    case VEZ_CPSTAR:
    case VEZ_CPPLUS:
    case VEZ_CPOPT:
        x_child(st, first, false, t);
        if (!(first && first->type == VEZ_CPPCDATA))
            x_kw(st, t == VEZ_CPSTAR ? VEK_KW_S_STAR : t == VEZ_CPPLUS ? VEK_KW_S_PLUS : VEK_KW_S_QUEST);
        break;
    case VEZ_CPEND:
        x_kw(st, VEK_KW_S_HASH);
        break;
    default:
        break;
    }
    if (paren) x_kw(st, VEK_KW_S_RPAREN);
}

// An external identifier: PUBLIC with both literals, or SYSTEM.
void x_extId(VezPrintState *st, const void *pub, const void *sys)
{
    if (pub) {
        x_kw(st, VEK_KW_S_PUBLIC);
        vxpdout_data(st, pub, 0);
        x_kw(st, VEK_KW_S_QUOTE);
        if (sys) {
            x_kw(st, VEK_KW_S_SP_QUOTE);
            vxpdout_data(st, sys, 0);
            x_kw(st, VEK_KW_S_QUOTE);
        }
    } else {
        x_kw(st, VEK_KW_S_SYSTEM);
        vxpdout_data(st, sys, 0);
        x_kw(st, VEK_KW_S_QUOTE);
    }
}

void x_entity(VezPrintState *st, const VezNode *n, bool inl)
{
    const VezEntity *e = static_cast<const VezEntity *>(n->decl);
    x_kw(st, VEK_KW_S_ENTITY);
    vxpdout_data(st, n->name, 0);
    x_kw(st, e && !(e->kind & VEZ_ENT_GENERAL) ? VEK_KW_S_PERCENT : VEK_KW_S_BLANK);
    if (e && (e->pubId || e->sysId)) {
        // PUBLIC always carries its system literal.
        x_extId(st, e->pubId, e->sysId);
        if (e->pubId && !e->sysId) {
            x_kw(st, VEK_KW_S_SP_QUOTE);
            x_kw(st, VEK_KW_S_QUOTE);
        }
    } else {
        x_kw(st, VEK_KW_S_QUOTE);
        if (e) vxpdout_encoded(st, e->value, ESC_ENTITY);
        x_kw(st, VEK_KW_S_QUOTE);
    }
    if (e && e->notation) {
        x_kw(st, VEK_KW_S_NDATA);
        vxpdout_data(st, e->notation, 0);
    }
    x_kw(st, VEK_KW_S_GT);
    if (!inl) x_eol(st);
}

// ---- Nodes -------------------------------------------------------------------------

void x_node(VezPrintState *st, const VezNode *n, uint32_t step, uint32_t level, bool inl);

void x_decl(VezPrintState *st)
{
    char name[256];
    x_kw(st, VEK_KW_S_DECL_START);
    x_kw(st, VEK_KW_S_V10);
    x_kw(st, VEK_KW_S_DECL_ENC);
    if (st->outLid) {
        char big[300];
        XmlEncodingLidName(big, st->outLid, x_glo(st));
        big[255] = '\0';
        strcpy(name, big);
    } else {
        strncpy(name, x_x(st)->encName, sizeof name - 1);
        name[sizeof name - 1] = '\0';
    }
    vxpdout_literal(st, name);
    x_kw(st, VEK_KW_S_DECL_END);
    x_eol(st);
}

void x_bom(VezPrintState *st)
{
    static const uint8_t kUtf8[] = {0xEF, 0xBB, 0xBF};
    if (st->unicodeOut) {
        uint8_t b[2];
        if (st->outSet == PDNL_CSID_AL16UTF16) {
            b[0] = 0xFE;
            b[1] = 0xFF;
        } else if (st->outSet == PDNL_CSID_AL16UTF16LE) {
            b[0] = 0xFF;
            b[1] = 0xFE;
        } else {
            uint16_t mark = 0xFEFF;   // machine order, as the text itself
            memcpy(b, &mark, 2);
        }
        x_deliver(st, b, 2);
    } else if ((st->flags & VEZ_PRINT_BOM) && (st->outSet == PDNL_CSID_UTF8 || st->outSet == PDNL_CSID_AL32UTF8)) {
        x_deliver(st, kUtf8, 3);
    }
}

// An attribute (blank, name, "=", quoted escaped value) written straight
// into a caller buffer, or the gathered piece of file and stream output,
// with room for it, when the data go out unconverted as bytes whose
// escapes are ASCII: the bytes the general sinks write, in one pass.
// False, with nothing written, when it cannot be done so.
bool x_attrDirect(VezPrintState *st, const VezNode *a)
{
    if (st->outLid || st->u16 || !st->asciiOut || x_ended(st) || !a->name) return false;
    const bool gathering = !st->cursor && (st->file || st->userStream || st->tavStream);
    if (!st->cursor && !gathering) return false;
    const char *name = static_cast<const char *>(a->name);
    const uint8_t *value = static_cast<const uint8_t *>(a->value);
    const KwText kws[3] = {{x_x(st)->kw->kw[VEK_KW_S_BLANK], x_kwUnits(st, VEK_KW_S_BLANK)},
                           {x_x(st)->kw->kw[VEK_KW_S_EQ_QUOTE], x_kwUnits(st, VEK_KW_S_EQ_QUOTE)},
                           {x_x(st)->kw->kw[VEK_KW_S_QUOTE], x_kwUnits(st, VEK_KW_S_QUOTE)}};
    const size_t nn = strlen(name);
    const size_t vn = value ? strlen(reinterpret_cast<const char *>(value)) : 0;
    // The longest escape is six bytes.
    const size_t worst = kws[0].n + nn + kws[1].n + 6 * vn + kws[2].n;
    uint8_t *base;
    if (gathering) {
        if (worst > X_GATHER) return false;
        if (!st->gather) {
            st->gather = static_cast<uint8_t *>(VezMemAlloc(st->ctx->mem, VEZ_MT(SBCHAR), X_GATHER, 0));
            st->gathered = 0;
        }
        if (st->gathered + worst > X_GATHER) x_flush(st);
        if (x_ended(st)) return false;
        base = st->gather + st->gathered;
    } else {
        if (worst > st->space) return false;
        base = st->cursor;
    }
    uint8_t *o = base;
    const auto put = [&o](const void *b, size_t n) {
        if (!n) return;
        memcpy(o, b, n);
        o += n;
    };
    put(kws[0].s, kws[0].n);
    put(name, nn);
    put(kws[1].s, kws[1].n);
    const uint8_t *tab = st->esc[ESC_ATTR];
    size_t run = 0;
    for (size_t i = 0; i < vn; ++i) {
        const uint8_t e = tab[value[i]];
        if (!e) continue;
        put(value + run, i - run);
        put(kEscapes[e], strlen(kEscapes[e]));
        run = i + 1;
    }
    put(value + run, vn - run);
    put(kws[2].s, kws[2].n);
    const size_t n = static_cast<size_t>(o - base);
    if (gathering) {
        // The count grows as the gathered pieces are written.
        st->gathered += n;
    } else {
        st->cursor = o;
        st->space -= n;
        st->total += n;
    }
    return true;
}

// Pieces of data text and keywords written in place in one go, as the
// general sinks would write them one by one, when the data go out
// unconverted as bytes (x_attrDirect's case); false, with nothing written,
// when it cannot be done so.  A tag costs one such write instead of a call
// of the sinks per keyword, name and line end.
bool x_piecesDirect(VezPrintState *st, const KwText *p, size_t count)
{
    if (st->outLid || st->u16 || !st->asciiOut || x_ended(st)) return false;
    const bool gathering = !st->cursor && (st->file || st->userStream || st->tavStream);
    if (!st->cursor && !gathering) return false;
    size_t need = 0;
    for (size_t i = 0; i < count; ++i) need += p[i].n;
    uint8_t *base;
    if (gathering) {
        if (need > X_GATHER) return false;
        if (!st->gather) {
            st->gather = static_cast<uint8_t *>(VezMemAlloc(st->ctx->mem, VEZ_MT(SBCHAR), X_GATHER, 0));
            st->gathered = 0;
        }
        if (st->gathered + need > X_GATHER) x_flush(st);
        if (x_ended(st)) return false;
        base = st->gather + st->gathered;
    } else {
        if (need > st->space) return false;
        base = st->cursor;
    }
    uint8_t *o = base;
    for (size_t i = 0; i < count; ++i) {
        if (!p[i].n) continue;
        memcpy(o, p[i].s, p[i].n);
        o += p[i].n;
    }
    if (gathering) {
        st->gathered += need;
    } else {
        st->cursor = o;
        st->space -= need;
        st->total += need;
    }
    return true;
}

KwText x_kwText(VezPrintState *st, VekKw k) { return {x_x(st)->kw->kw[k], x_kwUnits(st, k)}; }

// The line end of x_eol, or nothing.
KwText x_eolText(VezPrintState *st, bool want)
{
    if (!want) return {nullptr, 0};
    if (st->eol) return {st->eol, x_len(st, st->eol)};
    return x_kwText(st, VEK_KW_S_NEWLINE);
}

// The blanks of x_indent, or nothing; false when they are more than one
// piece of them.
bool x_indentText(VezPrintState *st, uint32_t step, uint32_t level, bool want, KwText *out)
{
    *out = {nullptr, 0};
    if (!want) return true;
    const uint64_t n = static_cast<uint64_t>(level) * (step > 8 ? 8 : step);
    if (n > 80) return false;
    if (n) *out = {x_at(st, x_x(st)->kw->indent, 80 - static_cast<size_t>(n)), static_cast<size_t>(n)};
    return true;
}

// indent: the element is not written inline, and its start tag is
// indented first.
// The start tag of an element and its attributes; an element without
// children (or pruned) is closed at once.  Answers the first child to
// write, with *keep whether the content is written as it stands.
const VezNode *x_elemOpen(VezPrintState *st, const VezNode *n, uint32_t step, uint32_t level, bool inl, bool *keep)
{
    const bool indent = !inl;
    const KwText name = {n->name, n->name ? x_len(st, n->name) : 0};
    KwText blanks;
    const bool fits = x_indentText(st, step, level, indent, &blanks);
    const KwText open[] = {blanks, x_kwText(st, VEK_KW_S_LT), name};
    if (!fits || !x_piecesDirect(st, open, 3)) {
        if (indent) x_indent(st, step, level);
        x_kw(st, VEK_KW_S_LT);
        vxpdout_data(st, n->name, 0);
    }
    VezList *attrs = static_cast<VezList *>(n->attrs);
    for (VezNode *a = attrs ? static_cast<VezNode *>(attrs->first) : nullptr; a; a = a->next) {
        if ((st->flags & VEZ_PRINT_SPECIFIED) && !(a->flags & VEZ_NF_SPECIFIED)) continue;
        if (x_attrDirect(st, a)) continue;
        x_kw(st, VEK_KW_S_BLANK);
        vxpdout_data(st, a->name, 0);
        vxpdout_encoded(st, a->value, ESC_ATTR);
    }
    VezList *kids = x_kids(n);
    VezNode *first = kids ? static_cast<VezNode *>(kids->first) : nullptr;
    *keep = inl;
    if ((st->flags & VEZ_PRINT_PRUNE) || !first) {
        const KwText end[] = {x_kwText(st, VEK_KW_S_EMPTY_END), x_eolText(st, !inl)};
        if (x_piecesDirect(st, end, 2)) return nullptr;
        x_kw(st, VEK_KW_S_EMPTY_END);
        if (!inl) x_eol(st);
        return nullptr;
    }
    *keep = inl || x_inlineContent(n, kids);
    const KwText gt[] = {x_kwText(st, VEK_KW_S_GT), x_eolText(st, !*keep)};
    if (!x_piecesDirect(st, gt, 2)) {
        x_kw(st, VEK_KW_S_GT);
        if (!*keep) x_eol(st);
    }
    return first;
}

void x_elemClose(VezPrintState *st, const VezNode *n, uint32_t step, uint32_t level, bool inl, bool keep)
{
    const KwText name = {n->name, n->name ? x_len(st, n->name) : 0};
    KwText blanks;
    const bool closeFits = x_indentText(st, step, level, !keep, &blanks);
    const KwText close[] = {blanks, x_kwText(st, VEK_KW_S_ETAG), name, x_kwText(st, VEK_KW_S_GT), x_eolText(st, !inl)};
    if (closeFits && x_piecesDirect(st, close, 5)) return;
    if (!keep) x_indent(st, step, level);
    x_kw(st, VEK_KW_S_ETAG);
    vxpdout_data(st, n->name, 0);
    x_kw(st, VEK_KW_S_GT);
    if (!inl) x_eol(st);
}

void x_node(VezPrintState *st, const VezNode *n, uint32_t step, uint32_t level, bool inl);

// An element and everything under it, walked through the tree's own links
// rather than the machine stack: a document may be nested far deeper than
// a service thread's stack could follow.  "Written as it stands" passes
// down and never back, so the level of the outermost element that set it
// is all the walk remembers of its path.
void x_elem(VezPrintState *st, const VezNode *root, uint32_t step, uint32_t level, bool inl)
{
    const uint32_t kNone = UINT32_MAX;
    uint32_t keepFrom = kNone;   // level of the outermost open element that keeps its content
    const VezNode *n = root;
    uint32_t lv = level;
    bool nInl = inl;
    for (;;) {
        if (x_ended(st)) return;
        const VezNode *down = nullptr;
        if (n->type == VEZ_ELEMENT) {
            if (!x_check(st, n)) return;
            bool keep = false;
            down = x_elemOpen(st, n, step, lv, nInl, &keep);
            if (down && keep && keepFrom == kNone) keepFrom = lv;
        } else {
            x_node(st, n, step, lv, nInl);
        }
        if (down) {
            n = down;
            ++lv;
            nInl = keepFrom != kNone;
            continue;
        }
        // Up to the next sibling, closing each element left on the way.
        for (;;) {
            if (n == root) return;
            if (n->next) {
                n = n->next;
                break;
            }
            n = n->parent;
            --lv;
            if (!n) return;
            const bool keep = keepFrom != kNone && keepFrom <= lv;
            const bool ownInl = n == root ? inl : keepFrom != kNone && keepFrom < lv;
            if (keepFrom == lv) keepFrom = kNone;
            if (x_ended(st)) return;
            x_elemClose(st, n, step, lv, ownInl, keep);
        }
        nInl = keepFrom != kNone;
    }
}

void x_node(VezPrintState *st, const VezNode *n, uint32_t step, uint32_t level, bool inl)
{
    if (!n || x_ended(st)) return;
    if (!x_check(st, n)) return;
    // An element indents its start tag itself, in the same write.
    if (!inl && n->type != VEZ_DOCUMENT && n->type != VEZ_FRAGMENT && n->type != VEZ_ELEMENT) x_indent(st, step, level);
    VezList *kids = x_kids(n);
    switch (n->type) {
    case VEZ_ELEMENT:
        x_elem(st, n, step, level, inl);
        break;
    case VEZ_ATTRIBUTE:
        vxpdout_data(st, n->name, 0);
        vxpdout_encoded(st, n->value, ESC_ATTR);
        if (!inl) x_kw(st, VEK_KW_S_NEWLINE);
        break;
    case VEZ_TEXT:
        vxpdout_encoded(st, n->value, ESC_TEXT);
        if (!inl) x_kw(st, VEK_KW_S_NEWLINE);
        break;
    case VEZ_CDATA:
        x_cdata(st, n->value);
        if (!inl) x_eol(st);
        break;
    case VEZ_ENTREF:
        x_kw(st, VEK_KW_S_AMP);
        vxpdout_data(st, n->name, 0);
        x_kw(st, VEK_KW_S_SEMI);
        if (!inl) x_eol(st);
        break;
    case VEZ_ENTITY:
        x_entity(st, n, inl);
        break;
    case VEZ_PI:
        x_kw(st, VEK_KW_S_PI);
        vxpdout_data(st, n->name, 0);
        if (x_len(st, n->value)) {
            x_kw(st, VEK_KW_S_BLANK);
            vxpdout_data(st, n->value, 0);
        }
        x_kw(st, VEK_KW_S_PI_END);
        if (!inl) x_eol(st);
        break;
    case VEZ_COMMENT:
        x_kw(st, VEK_KW_S_COMMENT);
        vxpdout_data(st, n->value, 0);
        x_kw(st, VEK_KW_S_COMMENT_END);
        if (!inl) x_eol(st);
        break;
    case VEZ_DOCUMENT:
        if (kids && kids->first) x_decl(st);
        for (VezNode *k = kids ? static_cast<VezNode *>(kids->first) : nullptr; k; k = k->next)
            x_node(st, k, step, level, false);
        break;
    case VEZ_DOCTYPE:
        x_kw(st, VEK_KW_S_DOCTYPE);
        vxpdout_data(st, n->name, 0);
        x_kw(st, VEK_KW_S_SUBSET);
        x_eol(st);
        for (VezNode *k = kids ? static_cast<VezNode *>(kids->first) : nullptr; k; k = k->next)
            x_node(st, k, step, level + 1, false);
        x_indent(st, step, level);
        x_kw(st, VEK_KW_S_SUBSET_END);
        x_eol(st);
        break;
    case VEZ_FRAGMENT:
        for (VezNode *k = kids ? static_cast<VezNode *>(kids->first) : nullptr; k; k = k->next)
            x_node(st, k, step, level, inl);
        break;
    case VEZ_NOTATION:
        x_kw(st, VEK_KW_S_NOTATION);
        vxpdout_data(st, n->name, 0);
        x_kw(st, VEK_KW_S_BLANK);
        x_extId(st, n->decl, n->attrs);
        x_kw(st, VEK_KW_S_GT);
        if (!inl) x_eol(st);
        break;
    case VEZ_ELEMDECL:
        x_kw(st, VEK_KW_S_ELEMENT);
        vxpdout_data(st, n->name, 0);
        x_kw(st, VEK_KW_S_BLANK);
        if (n->decl) vxpdcont(st, static_cast<VezElementDecl *>(n->decl));
        x_kw(st, VEK_KW_S_GT);
        if (!inl) x_eol(st);
        break;
    case VEZ_ATTRDECL: {
        VezAttrDecl *a = static_cast<VezAttrDecl *>(n->decl);
        x_kw(st, VEK_KW_S_ATTLIST);
        if (a) vxpdout_data(st, a->element, 0);
        x_kw(st, VEK_KW_S_BLANK);
        vxpdout_data(st, n->name, 0);
        x_kw(st, VEK_KW_S_BLANK);
        if (a) vxpdadbody(st, a);
        x_kw(st, VEK_KW_S_GT);
        if (!inl) x_eol(st);
        break;
    }
    case VEZ_CPELEM:
    case VEZ_CPCHOICE:
    case VEZ_CPSEQ:
    case VEZ_CPPCDATA:
    case VEZ_CPSTAR:
    case VEZ_CPPLUS:
    case VEZ_CPOPT:
    case VEZ_CPEND:
        x_child(st, n, true, 0);
        break;
    default:
        break;
    }
}

// A front door's answer: the count, 0 when something was refused or a
// write failed.
uint64_t x_result(const VezPrintState *st, uint64_t total) { return st->err ? 0 : total; }

}  // namespace

void vxpdcont(VezPrintState *st, VezElementDecl *decl)
{
    if (!st || !decl || !VezCtxOk(st->ctx)) return;
    x_prepare(st);
    switch (decl->content) {
    case 0:
        x_kw(st, VEK_KW_S_EMPTY);
        break;
    case 1:
        x_kw(st, VEK_KW_S_ANY);
        break;
    case 2: {
        const VezNode *root = decl->model;
        const VezNode *first = x_cp1(root);
        x_kw(st, VEK_KW_S_LPAREN);
        x_mixed(st, root);
        x_kw(st, VEK_KW_S_RPAREN);
        // Names in mixed content need the "*" after the group.
        if ((first && first->type == VEZ_CPCHOICE) || (root && root->type == VEZ_CPCHOICE)) x_kw(st, VEK_KW_S_STAR);
        break;
    }
    case 3:
        x_child(st, decl->model, true, 0);
        break;
    default:
        x_kw(st, VEK_KW_S_UNKNOWN);
        break;
    }
}

void vxpdadbody(VezPrintState *st, VezAttrDecl *decl)
{
    if (!st || !decl || !VezCtxOk(st->ctx)) return;
    x_prepare(st);
    static const VekKw kTypes[] = {VEK_KW_S_T_CDATA, VEK_KW_S_LPAREN, VEK_KW_S_T_ID, VEK_KW_S_T_IDREF,
                                   VEK_KW_S_T_IDREFS, VEK_KW_S_T_ENTITY, VEK_KW_S_T_ENTITIES, VEK_KW_S_T_NOTATION,
                                   VEK_KW_S_T_NMTOKEN, VEK_KW_S_T_NMTOKENS};
    uint32_t t = decl->type;
    if (t > 9) {
        x_kw(st, VEK_KW_S_QUEST);
    } else if (t == 1 || t == 7) {
        if (t == 7) x_kw(st, VEK_KW_S_T_NOTATION);
        x_kw(st, VEK_KW_S_LPAREN);
        bool firstValue = true;
        for (void *e = decl->enumValues ? decl->enumValues->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
            if (!firstValue) x_kw(st, VEK_KW_S_CHOICE);
            vxpdout_data(st, VxpmListObject(e), 0);
            firstValue = false;
        }
        x_kw(st, VEK_KW_S_RPAREN);
    } else {
        x_kw(st, kTypes[t]);
    }
    switch (decl->defKind) {
    case 0:
        break;
    case 1:
        x_kw(st, VEK_KW_S_D_REQUIRED);
        break;
    case 2:
        x_kw(st, VEK_KW_S_D_IMPLIED);
        break;
    case 3:
        x_kw(st, VEK_KW_S_D_FIXED);
        break;
    default:
        x_kw(st, VEK_KW_S_UNKNOWN);
        break;
    }
    if (decl->defValue) {
        x_kw(st, VEK_KW_S_SP_APOS);
        vxpdout_encoded(st, decl->defValue, ESC_APOS);
        x_kw(st, VEK_KW_S_APOS);
    }
}

uint64_t VezPrintEnc(VezPrintState *st, VezNode *node, uint32_t step, uint32_t level, const char *encName,
                     const pdnlLid *lid, uint32_t flags)
{
    if (!st || !node || !VezCtxOk(node->ctx) || !XmlCtxOk(node->ctx->xctx) || !node->ctx->xctx->kw) return 0;
    VezCtx *ctx = node->ctx;
    XmlCtx *x = ctx->xctx;
    st->ctx = ctx;
    st->flags = flags;
    st->ready = 0;
    st->outLid = nullptr;
    const pdnlLid *h = lid;
    if (!h && encName) {
        h = XmlEncoding2Lid(encName, &st->lidRoom, x->nlsGlobal);
        if (!h) {
            VezErrMsg(ctx, VEZERR_BAD_ENCODING, encName);
            if (!st->err) st->err = VEZERR_BAD_ENCODING;
            if (st->cursor) st->cursor[0] = st->cursor[1] = 0;
            return 0;
        }
    }
    // Only a set other than the data encoding's own needs conversion.
    if (h && h != x->dataLid && (!x->dataLid || h->csid != x->dataLid->csid)) st->outLid = h;
    st->unicodeOut = h ? x_isUtf16Set(h->csid) : (x->unicode ? 1 : 0);
    x_prepare(st);
    if ((flags & VEZ_PRINT_BOM) || (st->unicodeOut && node->type == VEZ_DOCUMENT)) x_bom(st);
    if ((flags & VEZ_PRINT_XMLDECL) && node->type != VEZ_DOCUMENT) x_decl(st);
    x_node(st, node, step, level, false);
    if (st->gather) {
        x_flush(st);
        VezMemFree(ctx->mem, st->gather);
        st->gather = nullptr;
    }
    if (st->cursor) st->cursor[0] = st->cursor[1] = 0;
    if (st->conv) VezMemFree(ctx->mem, st->conv);
    st->conv = nullptr;
    st->convSize = 0;
    return st->total;
}

uint64_t VezPrintStreamEnc(FILE *fp, VezNode *node, uint32_t step, uint32_t level, const char *encName,
                           const pdnlLid *lid, uint32_t flags)
{
    if (!fp || !node) return 0;
    VezPrintState st;
    memset(&st, 0, sizeof st);
    st.file = fp;
    uint64_t n = VezPrintEnc(&st, node, step, level, encName, lid, flags);
    return x_result(&st, n);
}

uint64_t VezPrintStream(FILE *fp, VezNode *node, uint32_t step, uint32_t level)
{
    return VezPrintStreamEnc(fp, node, step, level, nullptr, nullptr, 0);
}

uint64_t VezPrintBufferEnc(void *buf, size_t size, VezNode *node, uint32_t step, uint32_t level,
                           const char *encName, const pdnlLid *lid, uint32_t flags)
{
    if (!buf || !node) return 0;
    if (size < 2) {
        // No room for the output and its two zero bytes.
        if (size) static_cast<uint8_t *>(buf)[0] = 0;
        return 0;
    }
    VezPrintState st;
    memset(&st, 0, sizeof st);
    st.cursor = static_cast<uint8_t *>(buf);
    st.space = size - 2;
    uint64_t n = VezPrintEnc(&st, node, step, level, encName, lid, flags);
    return x_result(&st, n);
}

uint64_t VezPrintBuffer(void *buf, size_t size, VezNode *node, uint32_t step, uint32_t level)
{
    return VezPrintBufferEnc(buf, size, node, step, level, nullptr, nullptr, 0);
}

uint64_t VezPrintSizeEnc(VezNode *node, uint32_t step, uint32_t level, const char *encName, const pdnlLid *lid,
                         uint32_t flags)
{
    if (!node) return 0;
    VezPrintState st;
    memset(&st, 0, sizeof st);
    uint64_t n = VezPrintEnc(&st, node, step, level, encName, lid, flags);
    return x_result(&st, n);
}

uint64_t VezPrintSize(VezNode *node, uint32_t step, uint32_t level)
{
    return VezPrintSizeEnc(node, step, level, nullptr, nullptr, 0);
}

uint64_t VezPrintUserStream(VezOutStream *stream, VezNode *node, uint32_t step, uint32_t level,
                            const char *encName, const pdnlLid *lid, uint32_t flags)
{
    if (!stream || !node) return 0;
    VezPrintState st;
    memset(&st, 0, sizeof st);
    st.userStream = stream;
    uint64_t n = VezPrintEnc(&st, node, step, level, encName, lid, flags);
    return x_result(&st, n);
}

uint64_t VezPrintTavStream(TavStream *stream, VezNode *node, uint32_t step, uint32_t level, const char *encName,
                           const pdnlLid *lid, uint32_t flags)
{
    if (!stream || !node) return 0;
    size_t length = 0;
    if (TavStreamOpen(stream, &length) != 0) return 0;
    VezPrintState st;
    memset(&st, 0, sizeof st);
    st.tavStream = stream;
    uint64_t n = VezPrintEnc(&st, node, step, level, encName, lid, flags);
    return x_result(&st, n);
}

const char *vxpdntype(uint32_t type)
{
    static const char *const kNames[] = {"ELEMENT", "ATTR",     "PCDATA",   "CDATA",    "ENTREF",  "ENTITY",
                                         "PI",      "COMMENT",  "DOC",      "DTD",      "FRAG",    "NOTATION",
                                         "ELEMDECL", "ATTRDECL", "CPELEM",  "CPCHOICE", "CPSEQ",   "CPPCDATA",
                                         "CPSTAR",  "CPPLUS",   "CPOPT",    "CPEND"};
    uint32_t t = type & 0xFF;
    return t >= 1 && t <= 22 ? kNames[t - 1] : "UNKNOWN";
}

const char *vxpdeatype(uint32_t type)
{
    static const char *const kNames[] = {"CDATA",  "ENUM",     "ID",       "IDREF",   "IDREFS",
                                         "ENTITY", "ENTITIES", "NOTATION", "NMTOKEN", "NMTOKENS"};
    return type <= 9 ? kNames[type] : "UNKNOWN";
}
