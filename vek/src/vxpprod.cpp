// The document production on the multi-byte path as the driver runs it:
// the prolog (XML declaration, misc items, document type declaration)
// and the document element.
//
// INCOMPLETE: the productions of the document syntax (XML and text
// declarations with their pseudo-attributes, the document type
// declaration and the DTD subsets, start tags, element content and the
// pull parser's first event) are not built yet.  Until they are, the XML
// declaration and misc items of the prolog are only skipped, and a
// document type declaration or anything after the prolog ends the parse
// with internal error 4 naming what is not parsed yet.
#include "vxpint.h"

namespace {

bool x_space(uint32_t c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }

// Reads the characters of an ASCII text; on a difference steps back over
// everything read and answers 0.
int x_match(VezCtx *ctx, const char *text)
{
    int n = 0;
    for (const char *p = text; *p; ++p) {
        uint32_t c = VezParseMultiNextChar(ctx);
        if (c == 0) {
            // The end of input: nothing to step back over.
            return 0;
        }
        ++n;
        if (c != static_cast<unsigned char>(*p)) {
            while (n-- > 0) VezParseMultiUnread(ctx);
            return 0;
        }
    }
    return 1;
}

// Skips to the end of a terminator; 0 at the end of input.
int x_skipTo(VezCtx *ctx, char a, char b, char c3)
{
    uint32_t p2 = 0, p1 = 0;
    for (uint32_t c; (c = VezParseMultiNextChar(ctx)) != 0;) {
        if (c3 ? (p2 == static_cast<unsigned char>(a) && p1 == static_cast<unsigned char>(b) &&
                  c == static_cast<unsigned char>(c3))
               : (p1 == static_cast<unsigned char>(a) && c == static_cast<unsigned char>(b)))
            return 1;
        p2 = p1;
        p1 = c;
    }
    return 0;
}

}  // namespace

uint32_t VezParseExternalDecl(VezCtx *ctx, int xmlDecl)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (!x_match(ctx, "<?xml")) return 0;
    uint32_t c = VezParseMultiNextChar(ctx);
    if (!x_space(c)) {
        // A processing instruction whose target begins with "xml".
        VezParseMultiUnread(ctx);
        for (int i = 0; i < 5; ++i) VezParseMultiUnread(ctx);
        return 0;
    }
    if (!x_skipTo(ctx, '?', '>', 0)) return VezErrMsg(ctx, 215);
    if (xmlDecl) ctx->xmlDeclSeen = 1;
    return 0;
}

uint32_t VezParseMultiMisc(VezCtx *ctx, uint32_t *c)
{
    if (!ctx || !c) return VEZERR_NULL_ARG;
    for (;;) {
        uint32_t ch = VezParseMultiNextChar(ctx);
        if (x_space(ch)) continue;
        if (ch != '<') {
            *c = ch;
            return 0;
        }
        uint32_t n = VezParseMultiNextChar(ctx);
        void *text = nullptr;
        if (n == '?') {
            uint32_t rc = VezParseMultiUntil(ctx, 0, vxppar_eopi, &text);
            if (rc) return rc;
            continue;
        }
        if (n == '!') {
            if (x_match(ctx, "--")) {
                uint32_t rc = VezParseMultiUntil(ctx, 0, vxppar_eocom, &text);
                if (rc) return rc;
                if (VezParseMultiNextChar(ctx) != '>') return VezErrMsg(ctx, 212);
                continue;
            }
        }
        if (n) VezParseMultiUnread(ctx);
        *c = '<';
        return 0;
    }
}

uint32_t VezParseMultiDocTypeDecl(VezCtx *ctx, VezNode *, uint32_t *c, int *read)
{
    if (read) *read = 0;
    if (!ctx || !c) return VEZERR_NULL_ARG;
    if (*c != '<') return 0;
    if (!x_match(ctx, "!DOCTYPE")) return 0;
    return VezErrMsg(ctx, VEZERR_INTERNAL, "document type declarations are not parsed yet");
}

uint32_t VezParseMultiElement(VezCtx *ctx, VezNode *, uint32_t c, int)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (c == 0) return VezErrMsg(ctx, 7);
    return VezErrMsg(ctx, VEZERR_INTERNAL, "document content after the prolog is not parsed yet");
}

uint32_t VezParseMultiProlog(VezCtx *ctx, VezNode *doc)
{
    uint32_t rc = VezParseExternalDecl(ctx, 1);
    if (rc) return rc;
    uint32_t c = 0;
    rc = VezParseMultiMisc(ctx, &c);
    if (rc) return rc;
    int read = 0;
    rc = VezParseMultiDocTypeDecl(ctx, doc, &c, &read);
    if (rc) return rc;
    if (read) {
        rc = VezParseMultiMisc(ctx, &c);
        if (rc) return rc;
    }
    // The character that follows the prolog is given back to the input.
    if (c) VezParseMultiUnread(ctx);
    return 0;
}

uint32_t VezParseMultiDocument(VezCtx *ctx, VezNode *doc)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (ctx->evMode) return VezErrMsg(ctx, VEZERR_INTERNAL, "pull parsing is not available yet");
    uint32_t rc = VezParseMultiProlog(ctx, doc);
    if (rc) return rc;
    uint32_t c = VezParseMultiNextChar(ctx);
    return VezParseMultiElement(ctx, doc, c, ctx->keepWhitespace);
}
