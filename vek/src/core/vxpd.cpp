// Data encodings of a context and the keyword set: encoding names to NLS
// handles and back, and every built-in keyword, delimiter and character
// class converted once into the data encoding.
#include "vekcoreint.h"

#include <cstring>

namespace {

// Settles which character set a context's data uses and rebuilds the strings and tables that
// depend on it. XmlSetEncoding resolves a name and passes the handle to XmlSetEncodingLid, which
// stores the handle, the unicode and singleByte flags and a string context. The VekEncode
// functions read those fields and fill ctx->kw, so the encoding must be set before they run. An
// entry may be a converted copy or the ASCII literal itself, and the owned flags in the keyword
// set tell which may be freed.
struct KwRow { char form; const char *text; };
// Rows stand in the order of the keyword indexes. Form 'S' goes through XmlEncodeString, and other
// forms go through XmlEncodeBoiler.
const KwRow kKeywords[VEK_KW_COUNT] = {
#define KW(id, form, text) {#form[0], text},
#include "vekkw.tbl"
#undef KW
};

const char kBlanks[] =
    "                                                                                ";
static_assert(sizeof kBlanks == 81, "80 blanks");

bool x_isUtf16(const pdnlLid *lid)
{
    return lid && (lid->csid == PDNL_CSID_UTF16 || lid->csid == PDNL_CSID_AL16UTF16 ||
                   lid->csid == PDNL_CSID_AL16UTF16LE);
}

bool x_ascii(const XmlCtx *ctx) { return pdnlhasc(ctx->dataLid, ctx->nlsGlobal) != 0; }

// A copy of an ASCII keyword in UTF-16 from the memory context.
void *x_utf16Copy(VezMemCtx *m, const char *ascii)
{
    size_t n = strlen(ascii);
    uint16_t *u = static_cast<uint16_t *>(VezMemAlloc(m, VEZ_MT(UCS2CHAR), n + 1, 0));
    pdnluCpCplrStr(nullptr, u, ascii);
    return u;
}

// A copy converted into the data set; single-byte sets convert byte for
// byte.
void *x_dataCopy(XmlCtx *ctx, VezMemCtx *m, const char *ascii)
{
    size_t n = strlen(ascii);
    uint32_t ratio = pdnlgratio(ctx->dataLid->csid, PDNL_CSID_US7ASCII, ctx->nlsGlobal);
    // A ratio of 0 is replaced by 4 bytes a character. A five-character keyword then gets (5 + 1)
    // * 4 = 24 bytes, of which the conversion may fill 23, so the terminator fits.
    if (ratio == 0) ratio = 4;
    size_t size = (n + 1) * ratio;
    char *out = static_cast<char *>(VezMemAlloc(m, VEZ_MT(SBCHAR), size, 0));
    long k = pdnlgcnv(out, ctx->dataLid->csid, size - 1, ascii, PDNL_CSID_US7ASCII, n, ctx->nlsGlobal);
    // A negative result from the conversion leaves an empty string instead of an index before the
    // buffer.
    out[k < 0 ? 0 : k] = '\0';
    return out;
}

void x_release(VezMemCtx *m, void *p)
{
    if (p) VezMemFree(m, p);
}

}  // namespace

// Fills the caller's room and returns the handle, or null when the name is not known. The words
// "single" and "multi" are shorthands, and a name without an IANA mapping is tried as an NLS name.
pdnlLid *XmlEncoding2Lid(const char *name, pdnlLid *room, const pdnlGlobal *glo)
{
    if (!name || !room) return nullptr;
    const char *nls;
    if (strcmp(name, "single") == 0) nls = "US7ASCII";
    else if (strcmp(name, "multi") == 0) nls = "UTF8";
    else {
        nls = pdnlhnamemap(name, PDNL_MAP_IANA2NLS, glo);
        if (!nls) nls = name;
    }
    if (strstr(nls, "UTF16")) {
        // The UTF-16 handle is loaded as a UTF8 one, and then only its character set id is
        // replaced.
        if (!pdnlhLaToId(".UTF8", 5, room, 2, glo)) return nullptr;
        room->csid = pdnlhci2h(PDNL_CSID_UTF16, glo)->id;
        return room;
    }
    size_t n = strlen(nls);
    // At most 99 characters pass, so the dot, the name and the terminator take 101 of the 102
    // bytes.
    if (n >= 100) return nullptr;
    char lang[102];
    lang[0] = '.';
    memcpy(lang + 1, nls, n + 1);
    return pdnlhLaToId(lang, n + 1, room, 2, glo);
}

// Takes no buffer size, so the caller must have room for the longest name. An unknown or null
// handle gives an empty string.
char *XmlEncodingLidName(char *buf, const pdnlLid *lid, const pdnlGlobal *glo)
{
    if (!buf) return nullptr;
    buf[0] = '\0';
    if (!lid) return buf;
    if (x_isUtf16(lid)) {
        strcpy(buf, "UTF-16");
        return buf;
    }
    const char *nls = pdnlhid2name(pdnlhcsn(lid, glo), glo);
    if (!nls) return buf;
    const char *iana = pdnlhnamemap(nls, PDNL_MAP_NLS2IANA, glo);
    strcpy(buf, iana ? iana : nls);
    return buf;
}

pdnlLid *XmlEncLang2Lid(XmlCtx *ctx, const char *tag, pdnlLid *room)
{
    if (!XmlCtxOk(ctx) || !tag || !room) return nullptr;
    size_t n = strlen(tag);
    // Accepts two letters, or five characters with a hyphen in the middle: "en" or "en-US".
    if (n != 2 && !(n == 5 && tag[2] == '-')) return nullptr;
    char code[3] = {tag[0], tag[1], '\0'};
    const char *lang = pdnlhnamemap(code, PDNL_MAP_ISOLANG, ctx->nlsGlobal);
    if (!lang) return nullptr;
    char buf[104];
    if (n == 5) {
        char tc[3] = {tag[3], tag[4], '\0'};
        const char *terr = pdnlhnamemap(tc, PDNL_MAP_ISOTERR, ctx->nlsGlobal);
        if (!terr) return nullptr;
        if (strlen(lang) + 1 + strlen(terr) + 1 > 100) return nullptr;
        strcpy(buf, lang);
        strcat(buf, "_");
        strcat(buf, terr);
    } else {
        strcpy(buf, lang);
    }
    return pdnlhLaToId(buf, strlen(buf), room, 2, ctx->nlsGlobal);
}

uint32_t XmlSetEncodingLid(XmlCtx *ctx, const pdnlLid *lid)
{
    if (!XmlCtxOk(ctx) || !lid || !ctx->nlsGlobal) return VEZERR_NULL_ARG;
    uint32_t unicode = x_isUtf16(lid) ? 1 : 0;
    uint32_t single = !unicode && pdnlhnmod(lid, ctx->nlsGlobal) == 1 ? 1 : 0;
    // Setting the set already in use changes nothing and keeps the string context. UTF-16 handles
    // count as equal here whatever their id.
    if (ctx->dataLid) {
        if (unicode && ctx->unicode) return 0;
        if (!unicode && !ctx->unicode && pdnlhcsn(lid, ctx->nlsGlobal) == pdnlhcsn(ctx->dataLid, ctx->nlsGlobal))
            return 0;
    }
    // The handle is copied into the context because the caller's may be short-lived:
    // XmlSetEncoding passes a local.
    ctx->dataLidCopy = *lid;
    ctx->dataLid = &ctx->dataLidCopy;
    char name[104];
    XmlEncodingLidName(name, lid, ctx->nlsGlobal);
    name[99] = '\0';
    strcpy(ctx->encName, name);
    ctx->unicode = unicode;
    ctx->singleByte = single;
    // A new string context for the new set; the old one goes when it was
    // made for this context.
    if (ctx->uctx && ctx->ownUctx) pdnluFreCtx(ctx->uctx);
    // Built from dataLid, so it must follow the assignment above. The own flag lets the next
    // change of encoding free it.
    ctx->uctx = pdnluCvtToCtx(ctx->dataLid, ctx->nlsGlobal);
    ctx->ownUctx = ctx->uctx ? 1 : 0;
    return 0;
}

uint32_t XmlSetEncoding(XmlCtx *ctx, const char *name)
{
    if (!XmlCtxOk(ctx) || !name) return VEZERR_NULL_ARG;
    pdnlLid room;
    if (!XmlEncoding2Lid(name, &room, ctx->nlsGlobal)) return XmlErrMsg(ctx, VEZERR_BAD_ENCODING, name);
    return XmlSetEncodingLid(ctx, &room);
}

// For an ASCII-based set the argument itself comes back, so a caller may free the result only when
// the encoding forced a copy. When a copy is needed, the keyword set's memory stands in for a null
// mem.
void *XmlEncodeString(XmlCtx *ctx, VezMemCtx *mem, const char *ascii)
{
    if (!XmlCtxOk(ctx) || !ascii) return nullptr;
    VezMemCtx *m = mem ? mem : (ctx->kw ? ctx->kw->mem : nullptr);
    if (ctx->unicode) return m ? x_utf16Copy(m, ascii) : nullptr;
    if (x_ascii(ctx)) return const_cast<char *>(ascii);
    return m ? x_dataCopy(ctx, m, ascii) : nullptr;
}

// Replaces the entry, first freeing the old one if the set owns it. Unlike XmlEncodeString, it
// makes UTF-16 for multi-byte sets too: with UTF-8 data an 'S' keyword stays the literal while
// this entry becomes a UTF-16 copy.
void XmlEncodeBoiler(XmlCtx *ctx, const char *ascii, void **entry)
{
    if (!XmlCtxOk(ctx) || !ascii || !entry || !ctx->kw) return;
    VezMemCtx *m = ctx->kw->mem;
    if (ctx->kw->parserOwned) x_release(m, *entry);
    *entry = nullptr;
    if (!ctx->singleByte) *entry = x_utf16Copy(m, ascii);
    else if (!x_ascii(ctx)) *entry = x_dataCopy(ctx, m, ascii);
    else *entry = const_cast<char *>(ascii);
}

// Decodes the 256 byte values to Unicode in one call and classifies each result, so cls is indexed
// by data byte and not by code point.
uint32_t VekEncodeCharClass(XmlCtx *ctx)
{
    if (!XmlCtxOk(ctx) || !ctx->kw) return VEZERR_NULL_ARG;
    uint8_t bytes[256];
    uint16_t units[260];
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
    long n = pdnlgt2u(units, 0, 260, bytes, ctx->dataLid->csid, 256, ctx->nlsGlobal);
    // Anything but one unit for each byte would shift the later entries, so the table is left as
    // it was and an error is returned.
    if (n != 256) return XmlErrMsg(ctx, VEZERR_CHARCLASS, ctx->encName);
    for (int b = 0; b < 256; ++b) {
        uint32_t u = units[b];
        uint8_t c = 0;
        if (u == 0xFFFD || u == '\r') {
            ctx->kw->cls[b] = 0;
            continue;
        }
        // Names follow XML 1.0's Appendix B whatever the character
        // database says of characters assigned or reclassified since.
        if (VezXmlDigit(u)) {
            ctx->kw->cls[b] = VEK_CC_DIGIT;
            continue;
        }
        if (pdnlu4TstClass(ctx->uctx, u, 7)) c |= VEK_CC_HEX;
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) {
            c |= VEK_CC_ASCII;
        } else if (VezXmlLetter(u)) {
            c |= VEK_CC_LETTER;
        } else if (u == '_' || u == ':') {
            c |= VEK_CC_NAMEP;
        } else if (VezXmlNameChar(u)) {
            c |= VEK_CC_NAMEC;
        }
        if (u <= 'z' && pdnlu4TstClsXMLPubidChar0(u)) c |= VEK_CC_PUBID;
        // The catch-all class is given only when no other bit was set and the character is legal
        // in XML.
        if (c == 0 && (u == '\t' || u == '\n' || (u >= 0x20 && u <= 0xFFFD) || (u >= 0x10000 && u <= 0x10FFFF)))
            c = VEK_CC_OTHER;
        ctx->kw->cls[b] = c;
    }
    return 0;
}

// Returns 1 when the delimiter table was filled and 0 when it was not.
int VekEncodeChars(XmlCtx *ctx)
{
    if (!XmlCtxOk(ctx) || !ctx->kw || ctx->unicode) return 0;
    // UTF-8 data writes the ASCII delimiters as they are; only other sets
    // need the character-set layer (and its tables).
    if (VezUtf8Set(ctx->dataLid->csid)) {
        memcpy(ctx->kw->delim, VEK_DELIMS, VEK_DL_COUNT);
        return 1;
    }
    uint8_t out[48];
    long n = pdnlgcnv(out, ctx->dataLid->csid, sizeof out, VEK_DELIMS, PDNL_CSID_US7ASCII, VEK_DL_COUNT,
                      ctx->nlsGlobal);
    // A differing length or a substituted character means that some delimiter has no one-byte form
    // here, so the table is not touched.
    if (n != VEK_DL_COUNT || ctx->nlsGlobal->nsubst != 0) return 0;
    memcpy(ctx->kw->delim, out, VEK_DL_COUNT);
    return 1;
}

// Can run again after a change of encoding: old copies are released under the old owned flags,
// here and in XmlEncodeBoiler.
void VekEncodeStrings(XmlCtx *ctx)
{
    if (!XmlCtxOk(ctx) || !ctx->kw) return;
    VekKeywordSet *kw = ctx->kw;
    for (uint32_t i = 0; i < VEK_KW_COUNT; ++i) {
        if (kKeywords[i].form == 'S') {
            if (kw->stringsOwned) x_release(kw->mem, kw->kw[i]);
            kw->kw[i] = XmlEncodeString(ctx, kw->mem, kKeywords[i].text);
        } else {
            XmlEncodeBoiler(ctx, kKeywords[i].text, &kw->kw[i]);
        }
    }
    if (kw->stringsOwned) x_release(kw->mem, kw->indent);
    kw->indent = XmlEncodeString(ctx, kw->mem, kBlanks);
    bool ascii = x_ascii(ctx);
    // The flags change last, because the loop still needs their old values to free the old
    // entries. Each condition mirrors the cases in which the matching encoder made a copy.
    kw->stringsOwned = ctx->unicode || !ascii ? 1 : 0;
    kw->parserOwned = !ctx->singleByte || !ascii ? 1 : 0;
}
