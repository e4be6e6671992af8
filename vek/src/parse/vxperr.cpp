// Parser messages of a document context: the number recorded, one
// location line per open input source, the formatted message; the pull
// parser's collected error text; node positions.
#include "vekparseint.h"

#include <cstdio>
#include <cstring>

namespace {

// The sources from the document (the first pushed) to the innermost.
uint32_t x_sources(VezCtx *ctx, VezInputSource **out, uint32_t max)
{
    uint32_t n = 0;
    VezInputSource *s = ctx->bottomSource;
    if (!s) {
        // Walk down from the current source when the bottom is not kept.
        s = ctx->curSource;
        while (s && s->older) s = s->older;
    }
    for (; s && n < max; s = s->newer) out[n++] = s;
    return n;
}

uint32_t x_lineOf(VezCtx *ctx, VezInputSource *s)
{
    return s == ctx->curSource ? ctx->line : s->savedLine;
}

// The external subset has just ended and nothing has been read since:
// what is reported now belongs to it.
bool x_inEndedSubset(const VezCtx *ctx)
{
    return ctx->subsetEnded && ctx->curSource == ctx->subsetEndBelow && ctx->mbCur == ctx->subsetEndMbCur &&
           ctx->sbCur == ctx->subsetEndSbCur;
}

}  // namespace

uint32_t VezErrMsgVA(VezCtx *ctx, uint32_t number, va_list ap)
{
    if (!ctx) return number;
    ctx->err = number;
    {
        // Once the document's own source has ended (a truncated document),
        // the line it ended on is still the context's.
        VezInputSource *src[1];
        ctx->errDocLine = x_sources(ctx, src, 1) ? x_lineOf(ctx, src[0]) : ctx->line;
    }
    XmlCtx *x = ctx->xctx;
    if (!XmlCtxOk(x)) return number;
    bool ended = x_inEndedSubset(ctx);
    if (!ended) ctx->subsetEnded = 0;
    VezErrLoc(ctx);
    // While the handler runs, the line is the ended subset's own.
    uint32_t line = ctx->line;
    if (ended) ctx->line = ctx->subsetEndLine;
    char buf[256];
    va_list cp;
    va_copy(cp, ap);
    int ok = XmlErrFmt(x, XML_FAC_VEZ, buf, sizeof buf, number, cp);
    va_end(cp);
    if (ok) XmlErrOut(x, number, buf, 0);
    if (ended) ctx->line = line;
    return number;
}

uint32_t VezErrMsg(VezCtx *ctx, uint32_t number, ...)
{
    va_list ap;
    va_start(ap, number);
    uint32_t r = VezErrMsgVA(ctx, number, ap);
    va_end(ap);
    return r;
}

void VezErrLoc(VezCtx *ctx)
{
    if (!ctx || !XmlCtxOk(ctx->xctx)) return;
    XmlCtx *x = ctx->xctx;
    if (x->errHandler || x->ops != &vekcb) return;
    VezInputSource *src[64];
    uint32_t n = x_sources(ctx, src, 64);
    char indent[2 * 64 + 1];
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w = 2 * i;
        memset(indent, ' ', w);
        indent[w] = '\0';
        VezEntity *e = src[i]->entity;
        VekErrInputInfo(x, src[i]->name, e ? static_cast<const char *>(e->name) : nullptr, e ? e->kind : 0,
                        x_lineOf(ctx, src[i]), indent);
    }
    if (x_inEndedSubset(ctx)) {
        uint32_t w = 2 * n < 2 * 64 ? 2 * n : 2 * 64;
        memset(indent, ' ', w);
        indent[w] = '\0';
        VekErrInputInfo(x, ctx->subsetEndName, nullptr, 0, ctx->subsetEndLine, indent);
    }
}

int VezErrWhere(VezCtx *ctx, uint32_t *line, const char **name, uint32_t level)
{
    if (!ctx || !ctx->err) return 0;
    VezInputSource *src[64];
    uint32_t n = x_sources(ctx, src, 64);
    if (level == n && x_inEndedSubset(ctx)) {
        if (line) *line = ctx->subsetEndLine;
        if (name) *name = ctx->subsetEndName;
        return 1;
    }
    if (level >= n) return 0;
    if (line) *line = x_lineOf(ctx, src[level]);
    if (name) *name = src[level]->name ? src[level]->name : "buffer";
    return 1;
}

uint32_t VezErrDocumentLine(VezCtx *ctx) { return ctx && ctx->err ? ctx->errDocLine : 0u; }

const char *VezEvErrorHandler(VezCtx *ctx, const char *text, uint32_t number)
{
    if (!ctx || !ctx->mem) return nullptr;
    VezMemCtx *m = ctx->mem;
    if (!ctx->evErrText) {
        ctx->evErrText = static_cast<char *>(VezMemAlloc(m, VEZ_MT(SBCHAR), 256, 1));
        ctx->evErrCap = 256;
    } else if (ctx->evErrText[0] == '\0' && ctx->evErrCap != 256) {
        VezMemFree(m, ctx->evErrText);
        ctx->evErrText = static_cast<char *>(VezMemAlloc(m, VEZ_MT(SBCHAR), 256, 1));
        ctx->evErrCap = 256;
    }
    auto append = [&](const char *s) {
        size_t have = strlen(ctx->evErrText), add = strlen(s);
        if (have + add + 1 > ctx->evErrCap) {
            size_t cap = ((have + add + 1) / 256 + 1) * 256;
            ctx->evErrText = static_cast<char *>(VezMemRealloc(m, ctx->evErrText, VEZ_MT(SBCHAR), cap));
            ctx->evErrCap = cap;
        }
        memcpy(ctx->evErrText + have, s, add + 1);
    };
    uint32_t line;
    const char *name;
    for (uint32_t level = 0; VezErrWhere(ctx, &line, &name, level); ++level) {
        char loc[300];
        snprintf(loc, sizeof loc, "\nIn line %d of %.256s:\n", static_cast<int>(line), name);
        append(loc);
    }
    append(text ? text : "");
    ctx->evErr = number;
    return ctx->evErrText;
}

void VezErrNodeInfo(VezCtx *ctx, VezNode *node, const char *heading, void *)
{
    if (!ctx || !node || !XmlCtxOk(ctx->xctx)) return;
    XmlCtx *x = ctx->xctx;
    // The built-in DOM: the node's name, its source and its line are the
    // node record's own.
    char head[256];
    XmlErrPrintf(x, head, sizeof head, XmlErrGet(x, XML_FAC_VEZ, 17), heading ? heading : "", node->name);
    const VezInputLocation *loc = node->source;
    const VezEntity *e = loc ? loc->entity : nullptr;
    VekErrInputInfo(x, loc ? loc->name : nullptr, e ? static_cast<const char *>(e->name) : nullptr, e ? e->kind : 0,
                    node->line, head);
}
