// Input-location lines written after a parser or schema message.
#include "vekcoreint.h"

#include <cstring>

// Formats one location line in a local buffer and writes it after an optional prefix; contexts
// with other callbacks, an error handler or no error stream get no output.
void VekErrInputInfo(XmlCtx *ctx, const char *uri, const char *entity, uint32_t entityFlags, uint32_t line,
                     const char *prefix)
{
    if (!XmlCtxOk(ctx) || ctx->ops != &vekcb || ctx->errHandler || !ctx->errStream) return;
    // Without an entity the plain location message is used; otherwise flag bit 0x08 picks between
    // the two entity messages.
    uint32_t number = !entity ? VEZERR_INPUT_LOC : ((entityFlags & 0x08) ? VEZERR_INPUT_LOC_PE : VEZERR_INPUT_LOC_GE);
    const void *ename = entity;
    if (!ename && ctx->kw) ename = ctx->kw->kw[VEK_KW_S_QUEST];
    char buf[256];
    // Leave room for the newline and the terminator.
    XmlErrPrintf(ctx, buf, sizeof buf - 1, XmlErrGet(ctx, XML_FAC_VEZ, number), line, uri ? uri : "buffer", ename);
    size_t n = strlen(buf);
    buf[n] = '\n';
    buf[n + 1] = '\0';
    if (prefix && *prefix) SlfFwrite(prefix, strlen(prefix), ctx->errStream);
    SlfFwrite(buf, n + 1, ctx->errStream);
    SlfFflush(ctx->errStream);
}
