// Input encoding detection: byte-order marks, the first bytes of an XML
// or text declaration (ASCII-based, EBCDIC, UTF-16), the encoding the
// declaration names, and the charset of an HTTP response header.
#include "vekparseint.h"

#include <cstring>

namespace {

// Null gives false, so callers can pass a source's encLid before one has been set.
bool x_lidUtf16(const pdnlLid *lid)
{
    return lid && (lid->csid == PDNL_CSID_UTF16 || lid->csid == PDNL_CSID_AL16UTF16 ||
                   lid->csid == PDNL_CSID_AL16UTF16LE);
}

// Stores 1 in two bytes and looks at the first: a little-endian machine holds the low byte there
// and reads 1, a big-endian one reads 0.
bool x_machineLittle()
{
    const uint16_t one = 1;
    return *reinterpret_cast<const uint8_t *>(&one) == 1;
}

// The word "encoding" in the three byte forms searched.
const uint8_t kEncAscii[8] = {'e', 'n', 'c', 'o', 'd', 'i', 'n', 'g'};
const uint8_t kEncEbcdic[8] = {0x85, 0x95, 0x83, 0x96, 0x84, 0x89, 0x95, 0x87};
const uint8_t kEncEbcdicJ[8] = {0x66, 0x76, 0x64, 0x77, 0x65, 0x71, 0x76, 0x68};

// One byte family's delimiters for x_decl. Matching uses gt, space, eq and the first nquotes
// entries of quotes, so the filler 0 in the ASCII row is never compared; eqArg and quoteArg only
// fill in error messages.
struct DeclBytes {
    uint8_t gt, space, eq, eqArg, quoteArg;
    uint8_t quotes[3];
    uint8_t nquotes;
};
const DeclBytes kAsciiBytes = {'>', ' ', '=', 61, 34, {'"', '\'', 0}, 2};
const DeclBytes kEbcdicBytes = {0x6E, 0x40, 0x7E, 126, 127, {0x7D, 0x7F, 0xFC}, 3};

const uint8_t *x_find(const uint8_t *p, size_t n, const uint8_t *w, size_t wn)
{
    // Writing the bound as i + wn <= n keeps the unsigned arithmetic from wrapping when the text
    // is shorter than the word; the loop then does not run.
    for (size_t i = 0; i + wn <= n; ++i)
        if (memcmp(p + i, w, wn) == 0) return p + i;
    return nullptr;
}

// The common part of the two declaration readers; the name's bytes are
// copied as they stand.
uint32_t x_decl(XmlCtx *x, const uint8_t *b, size_t count, char *name, size_t size, const DeclBytes &d,
                const uint8_t *word)
{
    name[0] = '\0';
    // The closing '>' has to lie in the first 256 bytes: index 255 passes, index 256 is reported
    // as too long. Everything after this reads only between b and gt.
    size_t lim = count < 256 ? count : 256;
    const uint8_t *gt = static_cast<const uint8_t *>(memchr(b, d.gt, lim));
    if (!gt) return XmlErrMsg(x, VEZERR_TOO_LONG, "XMLDecl", 256u);
    size_t n = static_cast<size_t>(gt - b);
    const uint8_t *e = x_find(b, n, word, 8);
    // No encoding word is not an error: name stays empty with return 0, and VezEncodingInit then
    // falls back on the encoding the source already has.
    if (!e) return 0;
    // For <?xml version="1.0" encoding="UTF-8"?> gt is at 37 and the word at 20, so p starts on
    // the '=' at 28, the quote is at 29, and the name runs from 30 to the closing quote at 35,
    // five bytes. At most one space is skipped on either side of the '='.
    const uint8_t *p = e + 8, *end = gt;
    if (p < end && *p == d.space) ++p;
    if (p >= end || *p != d.eq) return XmlErrMsg(x, 210, static_cast<unsigned>(d.eqArg), p < end ? *p : 0u);
    ++p;
    if (p < end && *p == d.space) ++p;
    bool quote = false;
    for (int i = 0; i < d.nquotes; ++i)
        if (p < end && *p == d.quotes[i]) quote = true;
    if (!quote) return XmlErrMsg(x, 210, static_cast<unsigned>(d.quoteArg), p < end ? *p : 0u);
    uint8_t q = *p++;
    const uint8_t *close = static_cast<const uint8_t *>(memchr(p, q, static_cast<size_t>(end - p)));
    if (!close) return XmlErrMsg(x, 277);
    size_t len = static_cast<size_t>(close - p);
    // One byte is kept for the terminator: with a size of 128, a name of 127 bytes fits and one of
    // 128 is refused.
    if (len >= size) return XmlErrMsg(x, VEZERR_TOO_LONG, "encoding name", static_cast<unsigned>(size - 1));
    memcpy(name, p, len);
    name[len] = '\0';
    return 0;
}

}  // namespace

void VezEncInputLid(XmlCtx *x, VezInputSource *src, const pdnlLid *lid)
{
    if (!src || !lid) return;
    src->encRoom = *lid;
    // encLid points into the source itself, so the caller's lid may be a local, as in
    // VezEncInputName. Copying a source record bytewise would leave the copy's encLid pointing at
    // the old one.
    src->encLid = &src->encRoom;
    src->utf16 = x_lidUtf16(lid) ? 1 : 0;
    src->sameWidth = 0;
    // The context remembers the last encoding that was not UTF-16, which spares the charset and
    // name lookups when the next source uses the same one. inEncCsid, inEncSameWidth and inEncName
    // must change together, or this branch hands out a mixed answer.
    if (!src->utf16 && x && lid->csid && x->inEncCsid == lid->csid) {
        src->sameWidth = x->inEncSameWidth;
        src->littleEndian = 0;
        memcpy(src->encName, x->inEncName, sizeof src->encName);
        return;
    }
    if (!src->utf16) {
        const pdnlCs *cs = pdnlhci2h(lid->csid, x ? x->nlsGlobal : nullptr);
        src->sameWidth = cs && (cs->flags & PDNL_CS_ONE2ONE) ? 1 : 0;
        src->littleEndian = 0;
    } else if (lid->csid == PDNL_CSID_AL16UTF16) {
        src->littleEndian = 0;
    } else if (lid->csid == PDNL_CSID_AL16UTF16LE) {
        src->littleEndian = 1;
    } else {
        // Plain UTF-16 carries no byte order, so the machine's is assumed until VezEncodingInit
        // overwrites it with the order it saw in the bytes.
        src->littleEndian = x_machineLittle() ? 1 : 0;
    }
    XmlEncodingLidName(src->encName, lid, x ? x->nlsGlobal : nullptr);
    if (x && !src->utf16) {
        x->inEncCsid = lid->csid;
        x->inEncSameWidth = src->sameWidth;
        memcpy(x->inEncName, src->encName, sizeof x->inEncName);
    }
}

uint32_t VezEncInputName(XmlCtx *x, VezInputSource *src, const char *name)
{
    pdnlLid room;
    pdnlLid *lid = XmlEncoding2Lid(name, &room, x ? x->nlsGlobal : nullptr);
    if (!lid) return XmlErrMsg(x, VEZERR_BAD_ENCODING, name);
    VezEncInputLid(x, src, lid);
    return 0;
}

uint32_t VezEncodingAsciiDecl(XmlCtx *x, const uint8_t *bytes, size_t count, char *name, size_t size)
{
    return x_decl(x, bytes, count, name, size, kAsciiBytes, kEncAscii);
}

uint32_t VezEncodingEbcdicDecl(XmlCtx *x, const uint8_t *bytes, size_t count, char *name, size_t size,
                               int japanese)
{
    // x_decl copies the name in its EBCDIC bytes, so it lands here first and is converted into the
    // caller's buffer below.
    char raw[128];
    uint32_t rc = x_decl(x, bytes, count, raw, sizeof raw, kEbcdicBytes, japanese ? kEncEbcdicJ : kEncEbcdic);
    if (rc || !raw[0]) {
        name[0] = '\0';
        return rc;
    }
    VekKeywordSet *kw = x->kw;
    // Looked up once and kept in the keyword set, for later declarations to reuse.
    if (kw && !kw->ebcdicLid)
        kw->ebcdicLid = XmlEncoding2Lid("WE8EBCDIC1047", &kw->ebcdicLidRoom, x->nlsGlobal);
    if (!kw || !kw->ebcdicLid) return XmlErrMsg(x, VEZERR_BAD_ENCODING, "WE8EBCDIC1047");
    long n = pdnlgcnv(name, PDNL_CSID_WE8ISO8859P1, size - 1, raw, kw->ebcdicLid->csid, strlen(raw), x->nlsGlobal);
    name[n < 0 ? 0 : n] = '\0';
    return 0;
}

uint32_t VezEncInputMime(XmlCtx *x, VezInputSource *src, const uint8_t **data, size_t *count, char *name,
                         size_t size)
{
    name[0] = '\0';
    const uint8_t *b = *data;
    size_t n = *count;
    static const uint8_t kEnd[4] = {'\r', '\n', '\r', '\n'};
    const uint8_t *e = x_find(b, n, kEnd, 4);
    // Without the blank line that ends the head, nothing is consumed: data, count and mimePending
    // stay as they were and name is empty.
    if (!e) return 0;
    size_t hlen = static_cast<size_t>(e - b);
    *data = e + 4;
    *count = n - hlen - 4;
    if (src) src->mimePending = 0;
    static const uint8_t kCs[8] = {'c', 'h', 'a', 'r', 's', 'e', 't', '='};
    // Searching only hlen bytes keeps a "charset=" in the document body from being taken for the
    // header's.
    const uint8_t *c = x_find(b, hlen, kCs, 8);
    if (!c) return 0;
    const uint8_t *p = c + 8, *end = b + hlen;
    const uint8_t *stop;
    if (p < end && (*p == '"' || *p == '\'')) {
        uint8_t q = *p++;
        stop = static_cast<const uint8_t *>(memchr(p, q, static_cast<size_t>(end - p)));
        if (!stop) return XmlErrMsg(x, 276);
    } else {
        // An unquoted value ends at ';', at a carriage return or at the end of the head:
        // "charset=utf-8; x" gives "utf-8". The last header line has no carriage return inside
        // hlen, hence the test against end.
        stop = p;
        while (stop < end && *stop != '\r' && *stop != ';') ++stop;
    }
    size_t len = static_cast<size_t>(stop - p);
    if (len >= size) len = size - 1;
    memcpy(name, p, len);
    name[len] = '\0';
    return 0;
}

// Settles the encoding of the current source from its first bytes and moves data past a response
// head or byte-order mark. Order of trial: response charset, UTF-16, UTF-8 mark, UCS4 (refused),
// then the declaration. With encForced set, the byte checks only confirm the given encoding or
// fail with 283. Under four bytes, or with no known pattern, the source keeps what it had.
uint32_t VezEncodingInit(VezCtx *ctx, const uint8_t **data, size_t *count)
{
    if (!ctx || !ctx->curSource || !data || !count || !*data) return VEZERR_NULL_ARG;
    XmlCtx *x = ctx->xctx;
    VezInputSource *src = ctx->curSource;
    if (*count < 4) return 0;
    char name[128];
    if (src->mimePending) {
        uint32_t rc = VezEncInputMime(x, src, data, count, name, sizeof name);
        if (rc) return rc;
        // The charset of the head decides, as for a response read through
        // a URL connection; UTF-16 and UTF-32 keep the detection, which
        // finds their byte order.
        if (name[0] && strncasecmp(name, "utf-16", 6) != 0 && strncasecmp(name, "utf-32", 6) != 0) {
            rc = VezEncInputName(x, src, name);
            if (rc) return rc;
            bool utf8 = strcasecmp(name, "utf-8") == 0 || strcasecmp(name, "utf8") == 0;
            const uint8_t *b = *data;
            if (utf8 && *count >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
                *data += 3;
                *count -= 3;
            }
            return 0;
        }
        // Removing the head shrank the buffer, and the tests below read b[0] to b[3].
        if (*count < 4) return 0;
    }
    const uint8_t *b = *data;
    const bool forced = src->encForced != 0;
    const pdnlGlobal *glo = x->nlsGlobal;
    const pdnlLid *given = src->encLid;
    bool givenUtf16 = x_lidUtf16(given);
    // Both tests are false for null and for UTF-16, so a source without an encoding fails wherever
    // a fit is demanded.
    auto fitsAscii = [&](const pdnlLid *l) { return l && !x_lidUtf16(l) && pdnlhasc(l, glo); };
    auto fitsEbcdic = [&](const pdnlLid *l) { return l && !x_lidUtf16(l) && pdnlhebc(l, glo); };

    // UTF-16 forms: with and without a byte-order mark.
    int utf16 = -1;    // byte order when the bytes are UTF-16
    size_t skip = 0;
    // Without a mark these bytes are the document's own first characters, so skip stays 0 and they
    // are left for the parser.
    if (b[0] == 0x00 && b[1] == 0x3C && b[2] == 0x00 && b[3] == 0x3F) utf16 = 0;
    else if (b[0] == 0x3C && b[1] == 0x00 && b[2] == 0x3F && b[3] == 0x00) utf16 = 1;
    else if (b[0] == 0xFE && b[1] == 0xFF) { utf16 = 0; skip = 2; }
    else if (b[0] == 0xFF && b[1] == 0xFE) { utf16 = 1; skip = 2; }
    if (utf16 >= 0) {
        if (forced) {
            if (!givenUtf16) return VezErrMsg(ctx, 283, "UTF-16");
        } else {
            uint32_t rc = VezEncInputName(x, src, "UTF-16");
            if (rc) return rc;
        }
        // Has to follow VezEncInputName, which sets littleEndian to the machine's order. It also
        // applies to a forced UTF-16 encoding, whose byte order yields to the one found.
        src->littleEndian = static_cast<uint8_t>(utf16);
        *data += skip;
        *count -= skip;
        return 0;
    }
    if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        if (forced) {
            uint32_t cs = given ? given->csid : 0;
            if (cs != PDNL_CSID_UTF8 && cs != PDNL_CSID_AL32UTF8) return VezErrMsg(ctx, 283, "UTF-8");
        } else {
            uint32_t rc = VezEncInputName(x, src, "UTF-8");
            if (rc) return rc;
        }
        *data += 3;
        *count -= 3;
        return 0;
    }
    if ((b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0x3C) || (b[0] == 0 && b[1] == 0 && b[2] == 0x3C && b[3] == 0) ||
        (b[0] == 0 && b[1] == 0x3C && b[2] == 0 && b[3] == 0) || (b[0] == 0x3C && b[1] == 0 && b[2] == 0 && b[3] == 0))
        return VezErrMsg(ctx, VEZERR_CHARCLASS, "UCS4");

    bool ascii = b[0] == 0x3C && b[1] == 0x3F && b[2] == 0x78 && b[3] == 0x6D;
    bool ebcdic = b[0] == 0x4C && b[1] == 0x6F && b[2] == 0xA7 && b[3] == 0x94;
    bool ebcdicJ = b[0] == 0x4C && b[1] == 0x6F && b[2] == 0xB7 && b[3] == 0x75;
    // Only a leading XML or text declaration is examined further; a document that opens directly
    // with an element keeps the source's encoding.
    if (!ascii && !ebcdic && !ebcdicJ) return 0;
    const char *family = ascii ? "ASCII" : "EBCDIC";
    auto fits = [&](const pdnlLid *l) { return ascii ? fitsAscii(l) : fitsEbcdic(l); };
    // A forced encoding ends the matter here: the name in the declaration is not even read.
    if (forced) return fits(given) ? 0 : VezErrMsg(ctx, 283, family);
    uint32_t rc = ascii ? VezEncodingAsciiDecl(x, b, *count, name, sizeof name)
                        : VezEncodingEbcdicDecl(x, b, *count, name, sizeof name, ebcdicJ ? 1 : 0);
    if (rc) return rc;
    if (name[0]) {
        rc = VezEncInputName(x, src, name);
        if (rc) return rc;
        // A declaration naming an encoding its own bytes cannot be in
        // would decode the document as garbage.
        if (!fits(src->encLid)) return VezErrMsg(ctx, 283, family);
        return 0;
    }
    // The declaration named no encoding, so the one already set must at least belong to the byte
    // family seen.
    return fits(given) ? 0 : VezErrMsg(ctx, 283, family);
}
