// The document type declaration and the DTD subsets on the multi-byte
// road: DOCTYPE, internal and external subsets, conditional sections,
// and the entity, notation, attribute-list and element declarations.
//
// INCOMPLETE: the declaration productions are not built yet; a
// declaration ends the parse with internal error 4.
#include "vxpint.h"

namespace {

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

}  // namespace

uint32_t VezParseMultiDocTypeDecl(VezCtx *ctx, VezDtd **dtd)
{
    if (dtd) *dtd = nullptr;
    if (!ctx) return VEZERR_NULL_ARG;
    if (!x_match(ctx, "<!DOCTYPE")) return 0;
    return VezErrMsg(ctx, VEZERR_INTERNAL, "document type declarations are not parsed yet");
}

uint32_t VezParseMultiDTD(VezCtx *ctx, int)
{
    if (!ctx) return VEZERR_NULL_ARG;
    return VezErrMsg(ctx, VEZERR_INTERNAL, "DTD declarations are not parsed yet");
}
