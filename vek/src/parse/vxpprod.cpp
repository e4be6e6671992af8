// The document production on the multi-byte path as the driver runs it:
// the prolog (XML declaration, misc items, document type declaration),
// the document element, the misc items after it and the end of input;
// the pull parser's first event record; the document-type node.
//
// The XML and text declarations are here; the element productions and
// processing instructions are in vxpelem.cpp.
//
// The document type declaration and the DTD subsets are in vxpdtd.cpp
// (multi-byte) and vxpsdtd.cpp (single-byte); the single-byte document
// in vxpsdoc.cpp; the end-of-DTD and end-of-document checks in vxpv.cpp.
#include "vekparseint.h"

#include <cstring>

namespace {

bool x_space(uint32_t c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }

// Reads the characters of an ASCII text; on a difference steps back over
// everything read and answers 0.
int x_match(VezCtx *ctx, const char *text)
{
    int n = 0;
    for (const char *p = text; *p; ++p) {
        uint32_t c = VezParseMultiNextChar(ctx);
        if (c == 0 || c != static_cast<unsigned char>(*p)) {
            if (c) ++n;
            while (n-- > 0) VezParseMultiUnread(ctx);
            return 0;
        }
        ++n;
    }
    return 1;
}

// A keyword whose first character c has been read already.
int x_keyword(VezCtx *ctx, uint32_t c, const char *text)
{
    return c == static_cast<unsigned char>(text[0]) && x_match(ctx, text + 1);
}

// Eq and the opening quote of a pseudo-attribute value; *c the quote.
uint32_t x_eqQuote(VezCtx *ctx, uint32_t *c)
{
    uint32_t ch = 0;
    if (uint32_t rc = VezParseMultiEq(ctx, &ch)) return rc;
    if (ch != '"' && ch != '\'') return VezErrMsg(ctx, 210, static_cast<unsigned>('"'), static_cast<unsigned>(ch));
    *c = ch;
    return 0;
}

// A pseudo-attribute value up to its closing quote (ASCII, at most
// size - 1 characters kept); 0 at the end of input.
int x_pseudoValue(VezCtx *ctx, uint32_t quote, char *buf, size_t size, size_t *len, int *nonAscii)
{
    size_t n = 0;
    *nonAscii = 0;
    for (uint32_t c; (c = VezParseMultiNextChar(ctx)) != 0;) {
        if (c == quote) {
            buf[n < size ? n : size - 1] = '\0';
            *len = n;
            return 1;
        }
        if (c > 0x7E || c < 0x20) *nonAscii = 1;
        if (n + 1 < size) buf[n] = static_cast<char>(c);
        ++n;
    }
    return 0;
}

bool x_encName(const char *s, size_t len)
{
    if (len == 0 || len >= 100) return false;
    if (!((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) return false;
    for (size_t i = 1; i < len; ++i) {
        char c = s[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    }
    return true;
}

}  // namespace

// The XML declaration (xmlDecl 1) or the text declaration of an external
// entity or DTD (xmlDecl 0).  Pseudo-attributes must be separated by
// white space, and a text declaration must name its encoding, as XML 1.0
// has them.
uint32_t VezParseExternalDecl(VezCtx *ctx, int xmlDecl)
{
    if (!ctx) return VEZERR_NULL_ARG;
    return ctx->xctx->singleByte ? VezParseXMLDecl(ctx, xmlDecl) : VezParseMultiXMLDecl(ctx, xmlDecl);
}

// The same on the multi-byte path (UTF-16 parser text).
uint32_t VezParseMultiXMLDecl(VezCtx *ctx, int xmlDecl)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (!ctx->curSource) return VezErrMsg(ctx, 7);
    if (!x_match(ctx, "<?xml")) return 0;
    uint32_t c = VezParseMultiNextChar(ctx);
    if (!x_space(c)) {
        // A processing instruction whose target begins with "xml".
        if (c) VezParseMultiUnread(ctx);
        for (int i = 0; i < 5; ++i) VezParseMultiUnread(ctx);
        return 0;
    }
    while (x_space(c)) c = VezParseMultiNextChar(ctx);
    XmlCtx *x = ctx->xctx;
    const void *version = nullptr;
    int encoding = 0, standalone = -1;
    bool spaced = true;
    char buf[100];
    size_t len = 0;
    int nonAscii = 0;
    uint32_t q = 0, rc = 0;
    // Skips white space after a value and tells whether there was any.
    auto after = [&]() -> uint32_t {
        c = VezParseMultiNextChar(ctx);
        if (!x_space(c) && c != '?') return VezErrMsg(ctx, 254);
        spaced = x_space(c);
        while (x_space(c)) c = VezParseMultiNextChar(ctx);
        return 0;
    };
    if (x_keyword(ctx, c, "version")) {
        if ((rc = x_eqQuote(ctx, &q)) != 0) return rc;
        if (!x_pseudoValue(ctx, q, buf, sizeof buf, &len, &nonAscii)) return VezErrMsg(ctx, 254);
        if (len == 3 && !nonAscii && strcmp(buf, "1.0") == 0) version = x->kw->kw[VEK_KW_S_V10];
        else if (len == 3 && !nonAscii && strcmp(buf, "2.0") == 0) version = x->kw->kw[VEK_KW_S_V20];
        else return VezErrMsg(ctx, 235);
        if ((rc = after()) != 0) return rc;
    } else if (xmlDecl) {
        return VezErrMsg(ctx, 253);
    }
    if (x_keyword(ctx, c, "encoding")) {
        if (!spaced) return VezErrMsg(ctx, 254);
        if ((rc = x_eqQuote(ctx, &q)) != 0) return rc;
        if (!x_pseudoValue(ctx, q, buf, sizeof buf, &len, &nonAscii)) return VezErrMsg(ctx, 277);
        if (nonAscii || !x_encName(buf, len)) return VezErrMsg(ctx, 254);
        encoding = 1;
        ctx->xmlDeclFlags |= 0x2000;
        if ((rc = after()) != 0) return rc;
    } else if (!xmlDecl) {
        return VezErrMsg(ctx, 254);
    }
    if (xmlDecl && x_keyword(ctx, c, "standalone")) {
        if (!spaced) return VezErrMsg(ctx, 254);
        if ((rc = x_eqQuote(ctx, &q)) != 0) return rc;
        if (!x_pseudoValue(ctx, q, buf, sizeof buf, &len, &nonAscii)) return VezErrMsg(ctx, 254);
        if (len == 3 && strcmp(buf, "yes") == 0) standalone = 1;
        else if (len == 2 && strcmp(buf, "no") == 0) standalone = 0;
        else return VezErrMsg(ctx, 255);
        ctx->standalone = static_cast<uint8_t>(standalone == 1);
        ctx->xmlDeclFlags |= 0x1000;
        if ((rc = after()) != 0) return rc;
    }
    if (c != '?' || VezParseMultiNextChar(ctx) != '>') return VezErrMsg(ctx, 254);
    if (!xmlDecl) return 0;
    ctx->xmlDeclSeen = 1;
    ctx->version = version;
    if (ctx->sax && ctx->sax->xmlDecl &&
        ctx->sax->xmlDecl(ctx->saxCtx, version, reinterpret_cast<const void *>(static_cast<uintptr_t>(encoding)),
                          static_cast<uint32_t>(standalone)))
        return VezErrMsg(ctx, 222);
    return 0;
}

// The comment after "<!--" on the multi-byte path, reported to SAX, the
// pull parser or as a comment node under parent.
uint32_t VezParseMultiComment(VezCtx *ctx, VezNode *parent)
{
    VezEntity *ent = ctx->curSource ? ctx->curSource->entity : nullptr;
    void *text = nullptr;
    uint32_t rc = VezParseMultiUntil(ctx, 0, vxppar_eocom, &text);
    if (rc) return rc;
    if (ctx->evMode && ctx->evBuf && ctx->evPartial) return VezParseEvComm(ctx, text);
    if (VezParseMultiNextChar(ctx) != '>') return VezErrMsg(ctx, 212);
    if ((ctx->curSource ? ctx->curSource->entity : nullptr) != ent) return VezErrMsg(ctx, 252);
    return VezDeliverComment(ctx, parent, text);
}

uint32_t VezParseMultiMisc(VezCtx *ctx, VezNode *parent)
{
    if (!ctx) return VEZERR_NULL_ARG;
    for (;;) {
        uint32_t ch = VezParseMultiNextChar(ctx);
        if (x_space(ch)) continue;
        if (ch == 0) return 0;
        if (ch != '<') {
            VezParseMultiUnread(ctx);
            return 0;
        }
        uint32_t n = VezParseMultiNextChar(ctx);
        if (n == '?') {
            uint32_t rc = VezParseMultiPI(ctx, parent);
            if (rc) return rc;
            continue;
        }
        if (n == '!') {
            uint32_t m = VezParseMultiNextChar(ctx);
            if (m == '-') {
                uint32_t rc = VezParseseMultiCheckMinus(ctx);
                if (!rc) rc = VezParseMultiComment(ctx, parent);
                if (rc) return rc;
                continue;
            }
            if (m) VezParseMultiUnread(ctx);
        }
        if (n) VezParseMultiUnread(ctx);
        VezParseMultiUnread(ctx);
        return 0;
    }
}

uint32_t VezParseAddDTDnode(VezCtx *ctx, const void *name, uint32_t)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (ctx->doctype) return 0;
    VezNode *doc = ctx->document;
    if (!doc) return VEZERR_NULL_ARG;
    VezNode *n = VezMemTakeNode(ctx->mem);
    n->ctx = ctx;
    n->type = VEZ_DOCTYPE;
    n->name = const_cast<void *>(name);
    n->line = ctx->line;
    n->source = ctx->curSource ? ctx->curSource->location : nullptr;
    uint32_t rc = VezAppendChild(ctx, doc, n);
    if (rc) return rc;
    ctx->doctype = n;
    return 0;
}

uint32_t VezParseMultiProlog(VezCtx *ctx, VezNode *doc)
{
    uint32_t rc = VezParseExternalDecl(ctx, 1);
    if (!rc) rc = VezParseMultiMisc(ctx, doc);
    if (rc) return rc;
    VezDtd *dtd = nullptr;
    rc = VezParseMultiDocTypeDecl(ctx, &dtd);
    if (!rc && dtd) rc = VezParseMultiMisc(ctx, doc);
    return rc;
}

namespace {

// Strings of the data encoding compared: UTF-16 units or bytes.
bool x_sameName(VezCtx *ctx, const void *a, const void *b)
{
    if (!a || !b) return a == b;
    if (!ctx->xctx->unicode) return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
    const uint16_t *p = static_cast<const uint16_t *>(a), *q = static_cast<const uint16_t *>(b);
    while (*p && *p == *q) ++p, ++q;
    return *p == *q;
}

}  // namespace

uint32_t VezParseMultiDocument(VezCtx *ctx, VezNode *doc)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (ctx->evMode) return VezParseEvInit(ctx);
    // The running offset counts from the document's own first block.
    ctx->textOffset = 0;
    ctx->elementOffset = 0;
    uint32_t rc = VezParseMultiProlog(ctx, doc);
    if (!rc) rc = VezParseMultiElement(ctx, doc, ctx->keepWhitespace);
    if (rc) return rc;
    if (ctx->validate && ctx->dtd && ctx->dtdInPlace && ctx->docElement &&
        !x_sameName(ctx, ctx->docElement->name, ctx->dtd->name)) {
        rc = VezErrMsg(ctx, 100, ctx->docElement->name, ctx->dtd->name);
        if (ctx->stopOnWarning) return rc;
    }
    rc = VezParseMultiMisc(ctx, doc);
    if (rc) return rc;
    // Only white space up to the end of the input (the input layer has
    // already folded a carriage return after a line feed).
    for (uint32_t c; (c = VezParseMultiNextChar(ctx)) != 0;)
        if (!x_space(c)) return VezErrMsg(ctx, 245);
    if (ctx->validate) return VxpmValidateDocument(ctx);
    return 0;
}
