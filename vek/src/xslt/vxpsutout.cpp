// The output of a streamed XSLT run: a 1024-byte channel in the data
// encoding that converts into the output encoding once per buffer and
// hands the bytes to the caller's stream or to a maker stream; the
// writer of result nodes by the xml, html and text methods, which the
// result-building code calls as nodes complete; the byte-order mark and
// XML declaration, CDATA sections and the document type declaration.
//
// Result nodes of a streamed run keep their streaming state in the
// node's line word: the depth in bits 0-27, start tag written in bit 28,
// text written inside in bit 29, a child other than text added in bit
// 30, and bit 31 telling that the node belongs to the streamed result.
#include "vekxsltint.h"

#include <cstdio>

namespace {

enum : uint32_t {
    kDepthMask = 0x0FFFFFFFu, kStarted = 0x10000000u, kHasText = 0x20000000u, kHasChild = 0x40000000u,
    kStreamed = 0x80000000u
};

enum Lit : uint32_t {
    L_INDENT, L_SPACE, L_EQ, L_QUOT, L_LF, L_LT, L_GT, L_SLASH, L_AMP, L_SEMI, L_PIOPEN, L_PICLOSE, L_COMOPEN,
    L_COMCLOSE, L_CDOPEN, L_CDCLOSE, L_DECL, L_ENC, L_STANDALONE, L_YES, L_NO, L_DOCTYPE, L_PUBLIC, L_SYSTEM,
    L_ESC_QUOT, L_ESC_AMP, L_ESC_APOS, L_ESC_LT, L_ESC_GT, L_ESC_TAB, L_ESC_LF, L_ESC_CR, L_NBSP, L_COUNT
};
const char *const kLit[L_COUNT] = {
    "   ", " ", "=", "\"", "\n", "<", ">", "/", "&", ";", "<?", "?>", "<!--",
    "-->", "<![CDATA[", "]]>", "<?xml version=\"1.0\" ", "encoding", "standalone", "yes", "no", "!DOCTYPE", "PUBLIC", "SYSTEM",
    "&#34;", "&#38;", "&#39;", "&#60;", "&gt;", "&#9;", "&#10;", "&#13;", "&nbsp;"
};

// The four escape tables, 256 entries each, in xsl->esc.
enum : uint32_t { T_XML_ATTR = 0, T_HTML_ATTR = 256, T_XML_TEXT = 512, T_HTML_TEXT = 768 };

enum : uint32_t { kBufSize = 1024, kConvSize = 5120 };

}  // namespace

struct VxpsutOutState {
    uint8_t   buf[kBufSize];
    uint8_t   conv[kConvSize + 8];
    uint64_t  pending;
    uint32_t  open;
    uint32_t  outcsid;
    uint32_t  outU16;        // the output encoding is UTF-16
    uint32_t  convflag;
    uint32_t  bomPending;    // UTF-16 output of other data: the mark goes before the first converted bytes
    uint32_t  prologue;      // written (or skipped) in this run
    uint32_t  doctype;       // handled in this run
    uint32_t  givenMethod;   // the method before the run decided one
    uint32_t  built;         // literals and tables made
    uint32_t  hist[2];       // the two characters of text last written, for "]]>"
    uint32_t  narrow;        // the output encoding cannot hold every character
    uint8_t   holds[256];    // characters below 256 asked about: 0 not yet, 1 held, 2 not held
    VezNode  *root;
    const void *lit[L_COUNT];
    size_t    litlen[L_COUNT];
};

namespace {

const VezMemType x_mt_out = {"vxpsut_out_state", sizeof(VxpsutOutState)};

VxpsutOutState *x_st(VezXslCtx *xsl) { return xsl->outstate; }

bool x_active(VezXslCtx *xsl) { return xsl->outstate && xsl->outstate->open; }

uint32_t x_unit(VezXslCtx *xsl) { return VxpsU16(xsl) ? 2 : 1; }

bool x_utf8(VezXslCtx *xsl) { return VxpsMulti(xsl) && VezUtf8Set(VxpsCsid(xsl)); }

// The room below which the buffer is flushed before the next character.
uint32_t x_threshold(VezXslCtx *xsl) { return xsl->singlebyte ? 3 : VxpsU16(xsl) ? 6 : 13; }

void x_send(VezXslCtx *xsl, const uint8_t *bytes, size_t n)
{
    if (!n) return;
    if (xsl->stream) {
        vxpsutWrite(xsl, xsl->stream, n, bytes);
    } else if (xsl->tavstream) {
        // The prologue and the flush at the close reach here too.
        if (!TavStreamWritable(xsl->tavstream)) return;
        size_t written = 0;
        int rc = TavStreamWrite(xsl->tavstream, bytes, n, &written);
        if (rc || written != n) {
            char num[16];
            snprintf(num, sizeof num, "%d", rc);
            VezErrXSL(xsl, nullptr, nullptr, VXPSERR_OUTPUT, num);
        }
    }
}

}  // namespace

void VxpsutStreamFlush(VezXslCtx *xsl)
{
    VxpsutOutState *st = x_st(xsl);
    if (!st || !st->open || !st->pending) return;
    size_t n = static_cast<size_t>(st->pending);
    st->pending = 0;
    if (!st->convflag) {
        x_send(xsl, st->buf, n);
        return;
    }
    pdnlGlobal g = *VxpsX(xsl)->nlsGlobal;
    long made;
    if (VxpsU16(xsl)) {
        made = pdnlgu2t(st->conv, st->outcsid, kConvSize, reinterpret_cast<const uint16_t *>(st->buf), n / 2, 0, &g);
    } else if (st->outU16) {
        uint16_t *u = reinterpret_cast<uint16_t *>(st->conv);
        size_t lead = 0;
        if (st->bomPending) {
            u[0] = 0xFEFF;
            lead = 1;
            st->bomPending = 0;
        }
        made = pdnlgt2u(u + lead, 0, kConvSize / 2 - lead, st->buf, VxpsCsid(xsl), n, &g);
        made = made < 0 ? -1 : 2 * (made + static_cast<long>(lead));
    } else {
        made = pdnlgcnv(st->conv, st->outcsid, kConvSize, st->buf, VxpsCsid(xsl), n, &g);
    }
    if (made < 0) VezErrXSL(xsl, nullptr, nullptr, 200, "the data encoding", "the output encoding");
    x_send(xsl, st->conv, static_cast<size_t>(made));
}

namespace {

// Bytes of text appended by the append rule: the buffer is flushed before
// any character that finds less room than one character of the data
// width may take, so characters are never cut between two writes.
void x_put(VezXslCtx *xsl, const uint8_t *p, size_t k)
{
    VxpsutOutState *st = x_st(xsl);
    uint32_t thr = x_threshold(xsl);
    bool multi = VxpsMulti(xsl);
    bool u16 = VxpsU16(xsl);
    while (k) {
        size_t room = kBufSize - 1 - static_cast<size_t>(st->pending);
        if (room < thr) {
            VxpsutStreamFlush(xsl);
            room = kBufSize - 1;
        }
        // The characters that may still start here: those at most
        // room - thr bytes in.
        size_t n;
        if (u16) {
            n = ((room - thr) / 2 + 1) * 2;
            if (n > k) n = k;
        } else {
            n = room - thr + 1;
            if (n >= k) n = k;
            else if (multi)
                while (n < k && (p[n] & 0xC0) == 0x80) ++n;
        }
        memcpy(st->buf + st->pending, p, n);
        st->pending += n;
        p += n;
        k -= n;
    }
}

void x_lit(VezXslCtx *xsl, Lit l)
{
    VxpsutOutState *st = x_st(xsl);
    x_put(xsl, static_cast<const uint8_t *>(st->lit[l]), st->litlen[l]);
}

void x_text(VezXslCtx *xsl, const void *t)
{
    if (t) x_put(xsl, static_cast<const uint8_t *>(t), VxpsutTextBytes(xsl, t));
}

void x_build(VezXslCtx *xsl)
{
    VxpsutOutState *st = x_st(xsl);
    if (st->built) return;
    for (uint32_t i = 0; i < L_COUNT; ++i) {
        st->lit[i] = VxpsutStrTransEncoding(xsl, kLit[i]);
        st->litlen[i] = VxpsutTextBytes(xsl, st->lit[i]);
    }
    const void **e = xsl->esc;
    for (uint32_t i = 0; i < 1024; ++i) e[i] = nullptr;
    struct Row { uint32_t table; char c; Lit rep; };
    static const Row kRows[] = {
        {T_XML_ATTR, '"', L_ESC_QUOT}, {T_XML_ATTR, '&', L_ESC_AMP}, {T_XML_ATTR, '\'', L_ESC_APOS},
        {T_XML_ATTR, '<', L_ESC_LT}, {T_XML_ATTR, '\t', L_ESC_TAB}, {T_XML_ATTR, '\n', L_ESC_LF},
        {T_XML_ATTR, '\r', L_ESC_CR},
        {T_HTML_ATTR, '"', L_ESC_QUOT}, {T_HTML_ATTR, '&', L_ESC_AMP}, {T_HTML_ATTR, '\'', L_ESC_APOS},
        {T_HTML_ATTR, '\t', L_ESC_TAB}, {T_HTML_ATTR, '\n', L_ESC_LF}, {T_HTML_ATTR, '\r', L_ESC_CR},
        {T_XML_TEXT, '&', L_ESC_AMP}, {T_XML_TEXT, '<', L_ESC_LT},
        {T_HTML_TEXT, '&', L_ESC_AMP}, {T_HTML_TEXT, '<', L_ESC_LT},
    };
    for (const Row &r : kRows) {
        uint32_t code = VxpsutCharTransEncoding(xsl, static_cast<uint8_t>(r.c));
        if (code < 256) e[r.table + code] = st->lit[r.rep];
    }
    e[T_HTML_TEXT + 160] = st->lit[L_NBSP];
    st->built = 1;
}

// The code of the character at p and its length in bytes (the data
// width's unit for single-byte and UTF-16 data; UTF-8 sequences decoded
// as far as codes below 256 need).
inline uint32_t x_char(VezXslCtx *xsl, const uint8_t *p, size_t *len)
{
    if (VxpsU16(xsl)) {
        *len = 2;
        return *reinterpret_cast<const uint16_t *>(p);
    }
    uint8_t b = *p;
    if (b < 0x80 || !VxpsMulti(xsl)) {
        *len = 1;
        return b;
    }
    if (!x_utf8(xsl)) {
        *len = 1;
        return 0x100;
    }
    size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    for (size_t i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) n = i;
    *len = n;
    if (n == 2 && b < 0xC4) return static_cast<uint32_t>(((b & 0x1F) << 6) | (p[1] & 0x3F));
    return 0x100;
}

// The code point of the character at p (before end) and its length in
// bytes, in full: UTF-16 pairs and UTF-8 sequences decoded, other data
// through the converter.
uint32_t x_codePoint(VezXslCtx *xsl, const uint8_t *p, const uint8_t *end, size_t *len)
{
    if (VxpsU16(xsl)) {
        uint16_t u, v;
        memcpy(&u, p, 2);
        *len = 2;
        if (u >= 0xD800 && u < 0xDC00 && end - p >= 4) {
            memcpy(&v, p + 2, 2);
            if (v >= 0xDC00 && v < 0xE000) {
                *len = 4;
                return 0x10000u + ((static_cast<uint32_t>(u) - 0xD800u) << 10) + (v - 0xDC00u);
            }
        }
        return u;
    }
    uint32_t c = x_char(xsl, p, len);
    if (c < 0x80) return c;
    if (x_utf8(xsl)) {
        const size_t n = *len;
        uint32_t cp = n == 2 ? p[0] & 0x1Fu : n == 3 ? p[0] & 0x0Fu : p[0] & 0x07u;
        for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (p[i] & 0x3Fu);
        return cp;
    }
    uint16_t u[2] = {0, 0};
    pdnlGlobal g = *VxpsX(xsl)->nlsGlobal;
    long n = pdnlgt2u(u, 0, 2, p, VxpsCsid(xsl), *len, &g);
    if (n == 2 && u[0] >= 0xD800 && u[0] < 0xDC00)
        return 0x10000u + ((static_cast<uint32_t>(u[0]) - 0xD800u) << 10) + (u[1] - 0xDC00u);
    return n >= 1 ? u[0] : 0xFFFDu;
}

// Whether the output encoding holds the character at p (len bytes, code
// point cp): always when it holds every character, else as the converter
// answers without a substitute.
bool x_holds(VezXslCtx *xsl, const uint8_t *p, size_t len, uint32_t cp)
{
    VxpsutOutState *st = x_st(xsl);
    if (!st->narrow || cp < 0x80) return true;
    if (cp < 256 && st->holds[cp]) return st->holds[cp] == 1;
    uint8_t out[16];
    pdnlGlobal g = *VxpsX(xsl)->nlsGlobal;
    long n = VxpsU16(xsl) ? pdnlgu2t(out, st->outcsid, sizeof out, reinterpret_cast<const uint16_t *>(p), len / 2, 0, &g)
                          : pdnlgcnv(out, st->outcsid, sizeof out, p, VxpsCsid(xsl), len, &g);
    const bool held = n > 0 && g.nsubst == 0;
    if (cp < 256) st->holds[cp] = held ? 1 : 2;
    return held;
}

// A character reference "&#n;" in the data encoding.
void x_charRef(VezXslCtx *xsl, uint32_t cp)
{
    char ascii[16];
    const int n = snprintf(ascii, sizeof ascii, "&#%u;", cp);
    uint8_t units[32];
    size_t k = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t c = VxpsutCharTransEncoding(xsl, static_cast<uint8_t>(ascii[i]));
        if (VxpsU16(xsl)) {
            const uint16_t u = static_cast<uint16_t>(c);
            memcpy(units + k, &u, 2);
            k += 2;
        } else {
            units[k++] = static_cast<uint8_t>(c);
        }
    }
    x_put(xsl, units, k);
}

// Refuses a name, comment or processing instruction holding a character
// the output encoding cannot hold: no character reference is read there.
void x_allHeld(VezXslCtx *xsl, const void *text, const char *where)
{
    if (!text || !x_st(xsl)->narrow) return;
    const uint8_t *p = static_cast<const uint8_t *>(text);
    const uint8_t *end = p + VxpsutTextBytes(xsl, text);
    while (p < end) {
        size_t len;
        const uint32_t cp = x_codePoint(xsl, p, end, &len);
        if (!x_holds(xsl, p, len, cp)) VezErrXSL(xsl, nullptr, nullptr, VXPSERR_UNENCODABLE, cp, where);
        p += len;
    }
}

// Text through an escape table; with gtAfterBrackets a ">" that follows
// "]]" is written as "&gt;" so that no "]]>" appears in character data;
// with gtAlways every ">" is (html text).
void x_escaped(VezXslCtx *xsl, const void *text, uint32_t table, bool gtAfterBrackets, bool gtAlways)
{
    VxpsutOutState *st = x_st(xsl);
    const uint8_t *p = static_cast<const uint8_t *>(text);
    size_t total = VxpsutTextBytes(xsl, text);
    const uint8_t *end = p + total, *run = p;
    const void *const *tab = xsl->esc + table;
    uint32_t gt = VxpsutCh(xsl, VXPS_CH_GT), rb = VxpsutCharTransEncoding(xsl, ']');
    while (p < end) {
        size_t len;
        uint32_t c = x_char(xsl, p, &len);
        if (st->narrow && c >= 0x80) {
            // A character the output encoding cannot hold is written as
            // a character reference, never as the converter's substitute.
            const uint32_t cp = x_codePoint(xsl, p, end, &len);
            if (!x_holds(xsl, p, len, cp)) {
                if (p > run) x_put(xsl, run, static_cast<size_t>(p - run));
                x_charRef(xsl, cp);
                st->hist[0] = st->hist[1] = 0;
                p += len;
                run = p;
                continue;
            }
        }
        const void *rep = c < 256 ? tab[c] : nullptr;
        if (!rep && c == gt && (gtAlways || (gtAfterBrackets && st->hist[0] == rb && st->hist[1] == rb)))
            rep = st->lit[L_ESC_GT];
        st->hist[0] = st->hist[1];
        st->hist[1] = c;
        if (rep) {
            if (p > run) x_put(xsl, run, static_cast<size_t>(p - run));
            x_text(xsl, rep);
            run = p + len;
        }
        p += len;
    }
    if (end > run) x_put(xsl, run, static_cast<size_t>(end - run));
}

void x_markup(VezXslCtx *xsl)
{
    VxpsutOutState *st = x_st(xsl);
    st->hist[0] = st->hist[1] = 0;
}

VxpsOutputRec *x_out(VezXslCtx *xsl) { return xsl->ss->output; }

// The native (UTF-8) form of a text of the data encoding.
void x_native(VezXslCtx *xsl, const void *v, char *out, size_t room)
{
    XmlCtx *x = VxpsX(xsl);
    pdnlGlobal g = *x->nlsGlobal;
    long n = VxpsU16(xsl) ? pdnlgu2t(out, PDNL_CSID_UTF8, room - 1, static_cast<const uint16_t *>(v),
                                     VxpsutTextBytes(xsl, v) / 2, 0, &g)
                          : pdnlgcnv(out, PDNL_CSID_UTF8, room - 1, v, VxpsCsid(xsl), VxpsutTextBytes(xsl, v), &g);
    out[n > 0 ? static_cast<size_t>(n) : 0] = 0;
}

// The name the declaration gives the encoding really written: the
// stylesheet's when it names that encoding, else the set's usual name.
const char *x_encName(VezXslCtx *xsl, char *buf, size_t room, bool *fromSheet)
{
    VxpsutOutState *st = x_st(xsl);
    VxpsOutputRec *o = x_out(xsl);
    *fromSheet = false;
    if (o->encoding) {
        x_native(xsl, o->encoding, buf, room);
        pdnlLid lroom;
        pdnlLid *lid = XmlEncoding2Lid(buf, &lroom, VxpsX(xsl)->nlsGlobal);
        if (lid && (lid->csid == st->outcsid || (VezUtf16Set(lid->csid) && st->outU16))) {
            *fromSheet = true;
            return buf;
        }
    }
    switch (st->outcsid) {
    case PDNL_CSID_UTF8:
    case PDNL_CSID_AL32UTF8: return o->encoding ? "UTF-8" : nullptr;
    case PDNL_CSID_UTF16:
    case PDNL_CSID_AL16UTF16:
    case PDNL_CSID_AL16UTF16LE: return "UTF-16";
    case PDNL_CSID_WE8ISO8859P1: return "ISO-8859-1";
    case PDNL_CSID_US7ASCII: return "US-ASCII";
    default: return nullptr;
    }
}

}  // namespace

void VxpsutStreamXMLDecl(VezXslCtx *xsl)
{
    VxpsutOutState *st = x_st(xsl);
    if (!st) return;
    st->prologue = 1;
    if (!st->open) return;
    if (st->outU16) {
        if (VxpsU16(xsl)) {
            uint16_t bom = 0xFEFF;
            x_put(xsl, reinterpret_cast<const uint8_t *>(&bom), 2);
        } else {
            st->bomPending = 1;
        }
    }
    VxpsOutputRec *o = x_out(xsl);
    if (o->omitXmlDecl || o->method != 1) return;
    x_lit(xsl, L_DECL);
    char buf[256];
    bool fromSheet = false;
    if (const char *name = x_encName(xsl, buf, sizeof buf, &fromSheet)) {
        x_lit(xsl, L_ENC);
        x_lit(xsl, L_EQ);
        x_lit(xsl, L_QUOT);
        if (fromSheet) {
            x_escaped(xsl, o->encoding, T_XML_ATTR, false, false);
        } else {
            void *t = VxpsutStrTransEncoding(xsl, name);
            x_text(xsl, t);
            VezMemFree(xsl->ownctx->mem, t);
        }
        x_lit(xsl, L_QUOT);
        x_lit(xsl, L_SPACE);
    }
    if (o->standalone) {
        x_lit(xsl, L_STANDALONE);
        x_lit(xsl, L_EQ);
        x_lit(xsl, L_QUOT);
        x_lit(xsl, o->standalone == 2 ? L_YES : L_NO);
        x_lit(xsl, L_QUOT);
        x_lit(xsl, L_SPACE);
    }
    x_lit(xsl, L_PICLOSE);
    x_lit(xsl, L_LF);
}

namespace {

void x_entry(VezXslCtx *xsl)
{
    if (!x_st(xsl)->prologue) VxpsutStreamXMLDecl(xsl);
}

bool x_writable(VezXslCtx *xsl)
{
    if (!x_active(xsl)) return false;
    // A stream that takes no bytes gets none: nothing is converted or
    // buffered for it.
    if (xsl->stream && !xsl->stream->write) return false;
    if (!xsl->stream && xsl->tavstream && !TavStreamWritable(xsl->tavstream)) return false;
    return true;
}

}  // namespace

void vxpsutWrite(VezXslCtx *xsl, VezOutputCallbacks *stream, uint64_t count, const void *bytes)
{
    if (!stream->write) return;
    size_t written = 0;
    int32_t rc = stream->write(stream, count, bytes, &written, 0);
    if (rc) {
        // The stream's status is its own, no message number: it is quoted
        // in the output error.
        char num[16];
        snprintf(num, sizeof num, "%d", static_cast<int>(rc));
        VezErrXSL(xsl, nullptr, nullptr, VXPSERR_OUTPUT, num);
    }
}

int32_t VxpsutOpen(VezXslCtx *xsl, VezOutputCallbacks *stream)
{
    // A caller that keeps no state per run may leave open unset.
    if (int32_t rc = stream->open ? stream->open(stream, 0) : 0) VezErrXSL(xsl, nullptr, nullptr, static_cast<uint32_t>(rc));
    return 0;
}

int32_t VxpsutClose(VezXslCtx *xsl, VezOutputCallbacks *stream)
{
    if (int32_t rc = stream->close ? stream->close(stream, 0) : 0)
        VezErrXSL(xsl, nullptr, nullptr, static_cast<uint32_t>(rc));
    return 0;
}

int64_t VxpsutStreamIt(VezXslCtx *xsl, uint32_t mode, const void *const *table, const void *text)
{
    if (!xsl->stream && !xsl->tavstream) return 0;
    VezMemCtx *m = xsl->ownctx->mem;
    if (mode == 0) {
        if (!xsl->outstate) xsl->outstate = static_cast<VxpsutOutState *>(VezMemAlloc(m, &x_mt_out, 1, 1));
        VxpsutOutState *st = xsl->outstate;
        x_build(xsl);
        if (!xsl->outencset) {
            pdnlLid room;
            pdnlLid *lid = XmlEncoding2Lid("UTF8", &room, VxpsX(xsl)->nlsGlobal);
            if (!lid) VezErrXSL(xsl, nullptr, nullptr, 201, "UTF8");
            xsl->outenc = lid->csid;
            xsl->outencset = 1;
        }
        st->outcsid = xsl->outenc;
        st->outU16 = VezUtf16Set(st->outcsid) ? 1u : 0u;
        pdnlLid out = *VxpsX(xsl)->dataLid;
        out.csid = st->outcsid;
        st->convflag = VxpssIsSameEncoding(xsl, VxpsX(xsl)->dataLid, &out) ? 0u : 1u;
        st->pending = 0;
        st->bomPending = 0;
        st->prologue = 0;
        st->doctype = 0;
        st->hist[0] = st->hist[1] = 0;
        st->narrow = st->outU16 || VezUtf8Set(st->outcsid) ? 0u : 1u;
        memset(st->holds, 0, sizeof st->holds);
        st->givenMethod = x_out(xsl)->method;
        if (xsl->tavstream) {
            int rc = TavStreamIsOpen(xsl->tavstream) ? 0 : TavStreamOpen(xsl->tavstream, nullptr);
            if (rc) {
                // A stream that cannot be opened ends the run: its output
                // would otherwise be lost without a word.
                char num[16];
                snprintf(num, sizeof num, "%d", rc);
                VezErrXSL(xsl, nullptr, nullptr, VXPSERR_OUTPUT, num);
            }
        }
        if (xsl->stream) VxpsutOpen(xsl, xsl->stream);
        st->open = 1;
        if (text) VxpsutStreamIt(xsl, 1, table, text);
        return 0;
    }
    if (mode == 1) {
        if (!text || !x_writable(xsl)) return 0;
        x_entry(xsl);
        if (table) x_escaped(xsl, text, static_cast<uint32_t>(table - xsl->esc), table == xsl->esc + T_XML_TEXT, false);
        else x_text(xsl, text);
        return 0;
    }
    if (mode == 2) {
        if (!x_active(xsl)) return 0;
        if (text) VxpsutStreamIt(xsl, 1, table, text);
        VxpsutOutState *st = x_st(xsl);
        if (!st->prologue) VxpsutStreamXMLDecl(xsl);
        if (st->bomPending && st->pending == 0) {
            uint16_t bom = 0xFEFF;
            x_send(xsl, reinterpret_cast<const uint8_t *>(&bom), 2);
            st->bomPending = 0;
        }
        VxpsutStreamFlush(xsl);
        st->open = 0;
        x_out(xsl)->method = st->givenMethod;
        if (xsl->stream) return VxpsutClose(xsl, xsl->stream);
        if (xsl->tavstream) return TavStreamClose(xsl->tavstream);
        return 0;
    }
    return 0;
}

// ---- Predicates of the html method and CDATA sections ----------------------------------------

namespace {

// The name lower-cased (ASCII letters of the data encoding) into out, at
// most room - 1 characters; false when it is longer or not ASCII.
bool x_lowerAscii(VezXslCtx *xsl, const void *name, char *out, size_t room)
{
    if (!name) return false;
    char native[256];
    if (!xsl->singlebyte || VxpsCsid(xsl) == PDNL_CSID_WE8ISO8859P1 || VxpsCsid(xsl) == PDNL_CSID_US7ASCII) {
        // ASCII is itself in the data encoding: the short names asked
        // about need no conversion.
        bool u16 = VxpsU16(xsl);
        const uint8_t *b = static_cast<const uint8_t *>(name);
        const uint16_t *w = static_cast<const uint16_t *>(name);
        for (size_t i = 0;; ++i) {
            uint32_t c = u16 ? w[i] : b[i];
            if (c >= 0x80 || i + 1 >= room) return false;
            out[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            if (!c) return true;
        }
    }
    x_native(xsl, name, native, sizeof native);
    size_t n = strlen(native);
    if (n + 1 > room) return false;
    for (size_t i = 0; i <= n; ++i) {
        unsigned char c = static_cast<unsigned char>(native[i]);
        if (c >= 0x80) return false;
        out[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return true;
}

bool x_noUri(const VezXslCtx *xsl, const void *uri)
{
    return !uri || VxpsutTextBytes(xsl, uri) == 0;
}

const void *x_local(VezXslCtx *xsl, VezNode *n)
{
    const uint8_t *name = static_cast<const uint8_t *>(n->name);
    return name && n->localOff ? name + n->localOff * x_unit(xsl) : name;
}

bool x_inList(const char *name, const char *const *list)
{
    // The first letter sorts out most names before a comparison.
    for (; *list; ++list)
        if (name[0] == (*list)[0] && strcmp(name, *list) == 0) return true;
    return false;
}

}  // namespace

int VxpsutIsHTML(VezXslCtx *xsl, const void *name)
{
    char low[8];
    return x_lowerAscii(xsl, name, low, sizeof low) && strcmp(low, "html") == 0;
}

int VxpsutIsNonEscapingHtmlElem(VezXslCtx *xsl, VezNode *element)
{
    if (!element || element->type != VEZ_ELEMENT || !element->name || !x_noUri(xsl, element->uri)) return 0;
    char low[8];
    if (!x_lowerAscii(xsl, x_local(xsl, element), low, sizeof low)) return 0;
    return strcmp(low, "script") == 0 || strcmp(low, "style") == 0;
}

int VxpsutIsEmptyHtmlElem(VezXslCtx *xsl, VezNode *element)
{
    static const char *const kEmpty[] = {"area", "base", "basefont", "br", "col", "frame", "hr", "img",
                                         "input", "isindex", "link", "meta", "param", nullptr};
    if (!element || !element->name || !x_noUri(xsl, element->uri)) return 0;
    char low[16];
    if (!x_lowerAscii(xsl, x_local(xsl, element), low, sizeof low)) return 0;
    return x_inList(low, kEmpty);
}

int VxpsutIsCDATAelem(VezXslCtx *xsl, VezNode *element)
{
    VxpsOutputRec *o = x_out(xsl);
    if (!element || element->type != VEZ_ELEMENT || !o || o->method == 0 || o->method == 2 || !o->cdataElements)
        return 0;
    const void *local = x_local(xsl, element);
    if (x_noUri(xsl, element->uri)) return vxpsuthfind(xsl, o->cdataElements, local) != nullptr;
    size_t u = VxpsutTextBytes(xsl, element->uri), l = VxpsutTextBytes(xsl, local), c = x_unit(xsl);
    uint8_t key[256];
    if (u + c + l + (VxpsMulti(xsl) ? 10 : 0) + c > sizeof key) VezErrXSL(xsl, nullptr, nullptr, 5);
    memcpy(key, element->uri, u);
    uint32_t colon = VxpsutCh(xsl, VXPS_CH_COLON);
    if (c == 2) {
        uint16_t cu = static_cast<uint16_t>(colon);
        memcpy(key + u, &cu, 2);
    } else {
        key[u] = static_cast<uint8_t>(colon);
    }
    memcpy(key + u + c, local, l);
    memset(key + u + c + l, 0, c);
    return vxpsuthfind(xsl, o->cdataElements, key) != nullptr;
}

void VxpsutStreamItCData(VezXslCtx *xsl, const void *text)
{
    if (!x_writable(xsl) || !text) return;
    const uint8_t *p = static_cast<const uint8_t *>(text);
    const uint8_t *end = p + VxpsutTextBytes(xsl, text), *run = p;
    if (p == end) return;
    x_entry(xsl);
    uint32_t gt = VxpsutCh(xsl, VXPS_CH_GT), rb = VxpsutCharTransEncoding(xsl, ']');
    uint32_t h0 = 0, h1 = 0;
    const bool narrow = x_st(xsl)->narrow != 0;
    // A section opens before the first character it holds: a character
    // the output encoding cannot hold closes it and goes out as a
    // character reference between two sections.
    bool open = false;
    while (p < end) {
        size_t len;
        uint32_t c = x_char(xsl, p, &len);
        if (narrow && c >= 0x80) {
            const uint32_t cp = x_codePoint(xsl, p, end, &len);
            if (!x_holds(xsl, p, len, cp)) {
                if (p > run) {
                    if (!open) x_lit(xsl, L_CDOPEN);
                    x_put(xsl, run, static_cast<size_t>(p - run));
                    open = true;
                }
                if (open) x_lit(xsl, L_CDCLOSE);
                open = false;
                x_charRef(xsl, cp);
                h0 = h1 = 0;
                p += len;
                run = p;
                continue;
            }
        }
        if (c == gt && h0 == rb && h1 == rb) {
            if (!open) x_lit(xsl, L_CDOPEN);
            if (p > run) x_put(xsl, run, static_cast<size_t>(p - run));
            run = p;
            x_lit(xsl, L_CDCLOSE);
            x_lit(xsl, L_CDOPEN);
            open = true;
            h0 = 0;
            h1 = c;
        } else {
            h0 = h1;
            h1 = c;
        }
        p += len;
    }
    if (end > run) {
        if (!open) x_lit(xsl, L_CDOPEN);
        x_put(xsl, run, static_cast<size_t>(end - run));
        open = true;
    }
    if (open) x_lit(xsl, L_CDCLOSE);
    x_markup(xsl);
}

void VxpsutStreamItHtml(VezXslCtx *xsl, const void *const *table, const void *text)
{
    if (!x_writable(xsl) || !text) return;
    x_entry(xsl);
    x_escaped(xsl, text, static_cast<uint32_t>(table - xsl->esc), false, true);
}

void VxpsutStreamDocTypeDecl(VezXslCtx *xsl, const void *name)
{
    VxpsutOutState *st = x_st(xsl);
    VxpsOutputRec *o = x_out(xsl);
    if (!x_writable(xsl) || st->doctype || !o) return;
    st->doctype = 1;
    if (!o->doctypePublic && !o->doctypeSystem) return;
    // A public identifier without a system identifier is no document
    // type declaration that XML allows.
    if (o->method != 3 && !o->doctypeSystem) return;
    x_entry(xsl);
    x_lit(xsl, L_LT);
    x_lit(xsl, L_DOCTYPE);
    x_lit(xsl, L_SPACE);
    x_text(xsl, name);
    if (o->doctypePublic) {
        x_lit(xsl, L_SPACE);
        x_lit(xsl, L_PUBLIC);
        x_lit(xsl, L_SPACE);
        x_lit(xsl, L_QUOT);
        x_text(xsl, o->doctypePublic);
        if (o->doctypeSystem) {
            x_lit(xsl, L_QUOT);
            x_lit(xsl, L_SPACE);
            x_lit(xsl, L_QUOT);
            x_text(xsl, o->doctypeSystem);
        }
    } else {
        x_lit(xsl, L_SPACE);
        x_lit(xsl, L_SYSTEM);
        x_lit(xsl, L_SPACE);
        x_lit(xsl, L_QUOT);
        x_text(xsl, o->doctypeSystem);
    }
    x_lit(xsl, L_QUOT);
    x_lit(xsl, L_GT);
    x_lit(xsl, L_LF);
}

// ---- The node writer ---------------------------------------------------------------------------

namespace {

void x_indent(VezXslCtx *xsl, uint32_t level)
{
    for (uint32_t i = 0; i < level; ++i) x_lit(xsl, L_INDENT);
}

bool x_isRoot(VezXslCtx *xsl, VezNode *n) { return n && n == x_st(xsl)->root; }

void x_decideByElement(VezXslCtx *xsl, VezNode *el)
{
    VxpsOutputRec *o = x_out(xsl);
    if (o->method) return;
    o->method = x_isRoot(xsl, el->parent) && x_noUri(xsl, el->uri) && VxpsutIsHTML(xsl, x_local(xsl, el)) ? 3 : 1;
}

void x_decideByText(VezXslCtx *xsl, const void *text)
{
    VxpsOutputRec *o = x_out(xsl);
    // Text that is not white space before the first element rules out
    // html, and only the stylesheet chooses text: the markup that follows
    // is written as xml.
    if (!o->method && !VxpsutIsSpaces(xsl, text)) o->method = 1;
}

// A name that may be written as the name of an element, attribute or
// processing instruction: a QName (one colon at most, not at either end).
// The common case without the character tables: an ASCII name in a data
// encoding where ASCII is itself; 1 a QName, 0 not one, -1 not decided.
int x_asciiQName(VezXslCtx *xsl, const void *name)
{
    if (xsl->singlebyte && VxpsCsid(xsl) != PDNL_CSID_WE8ISO8859P1 && VxpsCsid(xsl) != PDNL_CSID_US7ASCII) return -1;
    bool u16 = VxpsU16(xsl);
    const uint8_t *b = static_cast<const uint8_t *>(name);
    const uint16_t *w = static_cast<const uint16_t *>(name);
    bool start = true;
    uint32_t colons = 0;
    for (size_t i = 0;; ++i) {
        uint32_t c = u16 ? w[i] : b[i];
        if (!c) return start ? 0 : 1;
        if (c >= 0x80) return -1;
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (c == ':') {
            if (start || ++colons > 1) return 0;
            start = true;
        } else if (start) {
            if (!letter) return 0;
            start = false;
        } else if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '.') {
            return 0;
        }
    }
}

bool x_isQName(VezXslCtx *xsl, const void *name)
{
    if (!name) return false;
    int quick = x_asciiQName(xsl, name);
    if (quick >= 0) return quick == 1;
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, name);
    uint32_t ch = VxpsutCurChar(xsl, &c), colon = VxpsutCh(xsl, VXPS_CH_COLON);
    bool start = true;
    uint32_t colons = 0;
    if (!ch) return false;
    for (; (ch = VxpsutCurChar(xsl, &c)) != 0; VxpsutCurNext(xsl, &c)) {
        if (ch == colon) {
            if (start || ++colons > 1) return false;
            start = true;
            continue;
        }
        if (start) {
            if (!(VxpsutIsLetter(xsl, ch) || ch == VxpsutCh(xsl, VXPS_CH_UNDER))) return false;
            start = false;
        } else if (!VxpsutIsNameChar(xsl, ch)) {
            return false;
        }
    }
    return !start;
}

bool x_has(VezXslCtx *xsl, const void *text, const char *ascii)
{
    void *k = VxpsutStrTransEncoding(xsl, ascii);
    const uint8_t *t = static_cast<const uint8_t *>(text);
    size_t n = VxpsutTextBytes(xsl, text), m = VxpsutTextBytes(xsl, k), step = x_unit(xsl);
    bool found = false;
    for (size_t i = 0; !found && i + m <= n; i += step) found = memcmp(t + i, k, m) == 0;
    VezMemFree(xsl->ownctx->mem, k);
    return found;
}

bool x_endsWithDash(VezXslCtx *xsl, const void *text)
{
    size_t n = VxpsutTextBytes(xsl, text);
    if (!n) return false;
    uint32_t dash = VxpsutCharTransEncoding(xsl, '-');
    if (VxpsU16(xsl)) return static_cast<const uint16_t *>(text)[n / 2 - 1] == dash;
    return static_cast<const uint8_t *>(text)[n - 1] == dash;
}

void x_name(VezXslCtx *xsl, VezNode *n)
{
    if (!x_isQName(xsl, n->name)) VezErrXSL(xsl, nullptr, nullptr, 303, n->name ? n->name : VxpsutKw(xsl, VXPS_KW_EMPTY), "name");
    x_allHeld(xsl, n->name, "a name");
    x_text(xsl, n->name);
}

void x_attribute(VezXslCtx *xsl, VezNode *a)
{
    static const char *const kBoolean[] = {"checked", "compact", "declare", "defer", "disabled", "ismap", "multiple",
                                           "nohref", "noresize", "noshade", "nowrap", "readonly", "selected", nullptr};
    VxpsOutputRec *o = x_out(xsl);
    x_lit(xsl, L_SPACE);
    x_name(xsl, a);
    const void *value = a->value;
    if (o->method == 3 && value && VxpsutTextEq(xsl, value, a->name) && x_noUri(xsl, a->uri)) {
        char low[16];
        if (x_lowerAscii(xsl, a->name, low, sizeof low) && x_inList(low, kBoolean)) return;
    }
    x_lit(xsl, L_EQ);
    x_lit(xsl, L_QUOT);
    if (value) x_escaped(xsl, value, o->method == 3 ? T_HTML_ATTR : T_XML_ATTR, false, false);
    x_lit(xsl, L_QUOT);
}

}  // namespace

void VxpsutStreamCont(VezXslCtx *xsl, VezNode *node, uint32_t levelFlag, uint32_t depth, uint32_t mode,
                      uint32_t noIndent)
{
    if (!x_writable(xsl) || !node) return;
    uint32_t level = levelFlag && depth ? depth - 1 : depth;
    x_entry(xsl);
    VxpsOutputRec *o = x_out(xsl);
    bool indent = !noIndent;
    VezNode *parent = node->parent;
    switch (node->type) {
    case VEZ_FRAGMENT: return;
    case VEZ_ELEMENT: {
        x_decideByElement(xsl, node);
        if (x_isRoot(xsl, parent) && o->method != 2) VxpsutStreamDocTypeDecl(xsl, x_local(xsl, node));
        if (o->method == 2) return;
        if (mode == 1 || mode == 0) {
            if (indent && (!parent || !(parent->line & kHasText))) {
                x_lit(xsl, L_LF);
                x_indent(xsl, level);
            }
            x_lit(xsl, L_LT);
            x_name(xsl, node);
            VezList *attrs = static_cast<VezList *>(node->attrs);
            XmlCtx *rx = xsl->resctx->xctx;
            const XmlDomCb *dom = XmlDomTable(rx);
            for (uint32_t i = 0, n = VxpmListCount(attrs); i < n; ++i)
                if (VezNode *a = dom->GetNodeMapItem(rx, attrs, i)) x_attribute(xsl, a);
            x_lit(xsl, L_GT);
            x_markup(xsl);
        }
        if (mode == 2 || mode == 0) {
            if (o->method == 3 && VxpsutIsEmptyHtmlElem(xsl, node)) return;
            if (indent && !(node->line & kHasText) && (node->line & kHasChild)) {
                x_lit(xsl, L_LF);
                x_indent(xsl, level);
            }
            x_lit(xsl, L_LT);
            x_lit(xsl, L_SLASH);
            x_text(xsl, node->name);
            x_lit(xsl, L_GT);
            x_markup(xsl);
        }
        return;
    }
    case VEZ_TEXT: {
        if (mode == 1) return;
        const void *v = node->value;
        x_decideByText(xsl, v);
        VxpsutWriteText(xsl, parent, v, 0);
        return;
    }
    case VEZ_CDATA: {
        if (mode == 1) return;
        const void *v = node->value;
        x_decideByText(xsl, v);
        if (indent && o->method != 2) x_indent(xsl, level);
        if (o->method == 2 || (o->method == 3 && VxpsutIsNonEscapingHtmlElem(xsl, parent))) x_text(xsl, v);
        else VxpsutStreamItCData(xsl, v);
        if (indent && o->method != 2) x_lit(xsl, L_LF);
        return;
    }
    case VEZ_ENTREF:
        if (mode == 1 || o->method == 2) return;
        x_lit(xsl, L_AMP);
        x_name(xsl, node);
        x_lit(xsl, L_SEMI);
        return;
    case VEZ_PI: {
        if (mode == 1 || o->method == 2) return;
        const void *v = node->value;
        // A target that is no name, or "xml", and data holding "?>" would
        // make the output something else than the instruction.
        char low[8];
        if (!x_isQName(xsl, node->name) || (x_lowerAscii(xsl, node->name, low, sizeof low) && strcmp(low, "xml") == 0) ||
            (v && x_has(xsl, v, "?>")))
            VezErrXSL(xsl, nullptr, nullptr, 312, v ? v : VxpsutKw(xsl, VXPS_KW_EMPTY));
        x_allHeld(xsl, node->name, "a name");
        x_allHeld(xsl, v, "a processing instruction");
        if (indent) x_indent(xsl, level);
        x_lit(xsl, L_PIOPEN);
        x_text(xsl, node->name);
        x_lit(xsl, L_SPACE);
        x_text(xsl, v);
        x_lit(xsl, o->method == 3 ? L_GT : L_PICLOSE);
        if (indent) x_lit(xsl, L_LF);
        x_markup(xsl);
        return;
    }
    case VEZ_COMMENT: {
        if (mode == 1 || o->method == 2) return;
        const void *v = node->value;
        if (v && (x_has(xsl, v, "--") || x_endsWithDash(xsl, v))) VezErrXSL(xsl, nullptr, nullptr, 313, v);
        x_allHeld(xsl, v, "a comment");
        if (indent) x_indent(xsl, level);
        x_lit(xsl, L_COMOPEN);
        x_text(xsl, v);
        x_lit(xsl, L_COMCLOSE);
        if (indent) x_lit(xsl, L_LF);
        x_markup(xsl);
        return;
    }
    default: VezErrXSL(xsl, nullptr, nullptr, 314);
    }
}

void VxpsutWriteText(VezXslCtx *xsl, VezNode *parent, const void *text, uint32_t noEscape)
{
    if (!x_writable(xsl) || !text || !VxpsutTextBytes(xsl, text)) return;
    x_decideByText(xsl, text);
    VxpsOutputRec *o = x_out(xsl);
    bool inElement = parent && parent->type == VEZ_ELEMENT;
    // The text method has no character references: a character its
    // encoding cannot hold ends the run rather than being replaced.
    if (o->method == 2) x_allHeld(xsl, text, "text output");
    if (noEscape || o->method == 2) {
        VxpsutStreamIt(xsl, 1, nullptr, text);
        x_markup(xsl);
    } else if (inElement && VxpsutIsCDATAelem(xsl, parent)) {
        VxpsutStreamItCData(xsl, text);
    } else if (o->method == 3) {
        if (inElement && VxpsutIsNonEscapingHtmlElem(xsl, parent)) VxpsutStreamIt(xsl, 1, nullptr, text);
        else VxpsutStreamItHtml(xsl, xsl->esc + T_HTML_TEXT, text);
    } else {
        VxpsutStreamIt(xsl, 1, xsl->esc + T_XML_TEXT, text);
    }
    if (parent) parent->line |= kHasText;
}

// ---- Completion of streamed result nodes ---------------------------------------------------------

bool VxpsutIsStreamed(VezXslCtx *xsl, VezNode *node)
{
    return node && x_active(xsl) && (node->line & kStreamed);
}

namespace {

uint32_t x_noIndent(VezXslCtx *xsl) { return x_out(xsl)->indent ? 0u : 1u; }

void x_startTag(VezXslCtx *xsl, VezNode *el)
{
    if (el->type != VEZ_ELEMENT || (el->line & kStarted)) return;
    el->line |= kStarted;
    VxpsutStreamCont(xsl, el, 1, el->line & kDepthMask, 1, x_noIndent(xsl));
}

// Takes a written node out of its parent and frees it: its children are
// gone already; its attributes and their list go with it.
void x_release(VezXslCtx *xsl, VezNode *c)
{
    XmlCtx *rx = xsl->resctx->xctx;
    const XmlDomCb *dom = XmlDomTable(rx);
    dom->RemoveChild(rx, c);
    if (VezList *attrs = c->type == VEZ_ELEMENT ? static_cast<VezList *>(c->attrs) : nullptr) {
        for (uint32_t i = VxpmListCount(attrs); i > 0; --i)
            if (VezNode *a = dom->GetNodeMapItem(rx, attrs, i - 1)) {
                // Block nodes go back to their context to be handed out
                // again; the others are freed as any node.
                if ((a->flags & VEZ_NF_BLOCK) && a->ctx) VezMemFreeNode(a->ctx, a);
                else dom->FreeNode(rx, a);
            }
        VxpmListFree(nullptr, attrs, nullptr);
        c->attrs = nullptr;
    }
    VxpsutFreeXMLNode(xsl, c, 0);
}

// Writes the children of parent, whose content is final, each with its
// children and its end, and frees them as they are written.  The walk
// goes through the tree's own links, not the machine stack: a result may
// be nested far deeper than the stack it runs on.  A node's children are
// written before it ends, and a written child is taken out, so the first
// child left is always the next to write.
void x_completeChildren(VezXslCtx *xsl, VezNode *parent)
{
    XmlCtx *rx = xsl->resctx->xctx;
    const XmlDomCb *dom = XmlDomTable(rx);
    VezNode *n = dom->GetFirstChild(rx, parent);
    while (n) {
        VezNode *up = n->parent;
        if (!(n->line & kStreamed)) n->line = kStreamed | ((up ? up->line & kDepthMask : 0u) + 1);
        if (n->type == VEZ_ELEMENT) {
            x_startTag(xsl, n);
            if (VezNode *first = dom->GetFirstChild(rx, n)) {
                n = first;
                continue;
            }
        }
        // n is complete: its end, then each ancestor below parent that
        // it leaves without children.
        for (;;) {
            VxpsutStreamCont(xsl, n, 1, n->line & kDepthMask, 2, x_noIndent(xsl));
            VezNode *p = n->parent;
            if (p) p->line |= n->type == VEZ_TEXT ? kHasText : kHasChild;
            x_release(xsl, n);
            if (!p) return;
            n = dom->GetFirstChild(rx, p);
            if (n || p == parent) break;
            n = p;
        }
    }
}

}  // namespace

void VxpsutStreamBeforeContent(VezXslCtx *xsl, VezNode *parent)
{
    if (!VxpsutIsStreamed(xsl, parent)) return;
    x_startTag(xsl, parent);
    x_completeChildren(xsl, parent);
}

void VxpsutStreamAdopt(VezXslCtx *, VezNode *parent, VezNode *child)
{
    child->line = kStreamed | ((parent->line & kDepthMask) + 1);
    if (child->type != VEZ_TEXT) parent->line |= kHasChild;
}

void VxpsutStreamBegin(VezXslCtx *xsl, VezNode *root)
{
    VxpsutStreamIt(xsl, 0, nullptr, nullptr);
    xsl->outstate->root = root;
    root->line = kStreamed;
}

void VxpsutStreamEnd(VezXslCtx *xsl, VezNode *root)
{
    if (!x_active(xsl)) return;
    x_completeChildren(xsl, root);
    xsl->outstate->root = nullptr;
    VxpsutStreamIt(xsl, 2, nullptr, nullptr);
}

void VxpsutStreamAbandon(VezXslCtx *xsl)
{
    if (xsl->outstate) {
        if (xsl->outstate->open) {
            x_out(xsl)->method = xsl->outstate->givenMethod;
            // A run ended early (an error, xsl:message terminate="yes")
            // closes the maker stream it wrote to; what was still in the
            // channel is dropped, never handed on as a finished result.
            xsl->outstate->pending = 0;
            if (xsl->tavstream && TavStreamIsOpen(xsl->tavstream)) (void)TavStreamClose(xsl->tavstream);
        }
        xsl->outstate->open = 0;
        xsl->outstate->root = nullptr;
    }
}
