// The ESI parse driver: runs scanner and grammar over a body, reports a
// failed parse, turns redirect responses into a template that includes
// their target, and reduces VODE inline responses to their fragment first.
#include <cstdio>
#include <cstring>

#include "cache/wxca_dec.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "esi_int.h"
#include "logging/wxlg.h"
#include "string/wxstr.h"

namespace {

// The null name ends the table, not the token -1: PPC_TokenName(-1) gives "?".
struct x_TokenNameRow { int token; const char *name; };
const x_TokenNameRow kTokenNames[] = {
    {0, "$end"}, {'=', "'='"}, {'(', "'('"}, {')', "')'"},
    {EOB, "EOB"}, {YYTEXT, "YYTEXT"}, {SLASH_END, "SLASH_END"}, {BEGIN_INCLUDE, "BEGIN_INCLUDE"}, {SRC, "SRC"},
    {ALT, "ALT"}, {ONERROR, "ONERROR"}, {REDIRECT, "REDIRECT"}, {BEGIN_CHOOSE, "BEGIN_CHOOSE"},
    {END_CHOOSE, "END_CHOOSE"}, {BEGIN_WHEN, "BEGIN_WHEN"}, {END_WHEN, "END_WHEN"}, {EE, "EE"}, {GT, "GT"},
    {LT, "LT"}, {GE, "GE"}, {LE, "LE"}, {NE, "NE"}, {AND, "AND"}, {OR, "OR"}, {NOT, "NOT"},
    {ONERROR_CODE, "ONERROR_CODE"}, {BEGIN_OTHERWISE, "BEGIN_OTHERWISE"}, {END_OTHERWISE, "END_OTHERWISE"},
    {BEGIN_REMOVE, "BEGIN_REMOVE"}, {END_REMOVE, "END_REMOVE"}, {BEGIN_TRY, "BEGIN_TRY"}, {END_TRY, "END_TRY"},
    {BEGIN_ATTEMPT, "BEGIN_ATTEMPT"}, {END_ATTEMPT, "END_ATTEMPT"}, {BEGIN_EXCEPT, "BEGIN_EXCEPT"},
    {BEGIN_EXCEPT_WITH_END_TAG, "BEGIN_EXCEPT_WITH_END_TAG"}, {END_EXCEPT, "END_EXCEPT"},
    {BEGIN_ASIHIDDEN, "BEGIN_ASIHIDDEN"}, {END_COMMENT, "END_COMMENT"}, {BEGIN_VARS, "BEGIN_VARS"},
    {END_VARS, "END_VARS"}, {ASI_VAR_NAME, "ASI_VAR_NAME"}, {ASI_VAR_KEY, "ASI_VAR_KEY"},
    {ASI_VAR_DEFAULT, "ASI_VAR_DEFAULT"}, {ASI_VAR_END, "ASI_VAR_END"}, {END_TAG, "END_TAG"},
    {SINGLEQUOTEDSTRING, "SINGLEQUOTEDSTRING"}, {NUMBER, "NUMBER"}, {BEGIN_INLINE, "BEGIN_INLINE"},
    {NAME, "NAME"}, {BEGIN_INV, "BEGIN_INV"}, {END_INV, "END_INV"}, {INV_OUTPUT, "INV_OUTPUT"},
    {INV_EXECUTE, "INV_EXECUTE"}, {END_INLINE, "END_INLINE"}, {TYPE, "TYPE"}, {NULLSTRING, "NULLSTRING"},
    {_NULL_, "_NULL_"}, {BEGIN_ENV, "BEGIN_ENV"}, {TIMEOUT, "TIMEOUT"}, {BEGIN_REQ_HEADER, "BEGIN_REQ_HEADER"},
    {METHOD, "METHOD"}, {BEGIN_REQ_BODY, "BEGIN_REQ_BODY"}, {MAXAGE, "MAXAGE"}, {FETCHABLE, "FETCHABLE"},
    {END_INCLUDE, "END_INCLUDE"}, {END_ENV, "END_ENV"}, {VALUE, "VALUE"},
    {BEGIN_RESP_HEADER, "BEGIN_RESP_HEADER"}, {BEGIN_LOG, "BEGIN_LOG"}, {END_LOG, "END_LOG"},
    {ERRORTOKEN, "ERRORTOKEN"}, {-1, nullptr}};

// Zero is refused before the table is asked, so the word loops in yyerror stop at a zero byte.
bool x_WordByte(int c) { return c != 0 && g_isalnum_or_dash_wxstr[c] != 0; }

// The bytes of an excerpt: the body around offset, at most 160 bytes,
// with every byte outside printable ASCII shown as '.'.
void x_Excerpt(const PPC_Input *in, int32_t offset, char *out, size_t size, int32_t *from, int32_t *to)
{
    // The window is not centred again at the edges of the body: offset 200 gives bytes 120 to 280,
    // offset 30 gives 0 to 160, and offset 90 in a body of 100 bytes gives 10 to 100, the end
    // being exclusive.
    const int32_t kBefore = 80, kLen = 160;
    int32_t a = offset - kBefore;
    if (a < 0) a = 0;
    int32_t b = a + kLen;
    if (b > in->total) b = in->total;
    size_t k = 0;
    for (int32_t i = a; i < b && k + 1 < size; i++) {
        const int c = PPC_InputByte(in, i);
        // '%' is printable but is replaced as well, so the excerpt never holds a format character.
        out[k++] = c >= 0x20 && c < 0x7f && c != '%' ? static_cast<char>(c) : '.';
    }
    out[k] = 0;
    *from = a;
    *to = b;
}

// Reports a failed parse by its number, and a bounded excerpt of the body
// around the place where the scan stopped, at debug level only.
void x_ReportFailure(ppcParseT *p)
{
    // yyerror stores the line of the error it recorded; a failure that did not pass through it has
    // errLine 0 and takes the line the scanner has reached.
    const int32_t line = p->errLine ? p->errLine : yyGetLineNo(&p->scan);
    switch (p->ESIerrno) {
    case PPC_E_NOMEM: wxlgReport_Inform(PPC_E_NOMEM, wxlgModEsi, wxlgSevError); break;
    case PPC_E_SYNTAX:
    case PPC_E_SCANNER: break;   // reported by yyerror
    default: wxlgReport_Inform(p->ESIerrno, wxlgModEsi, wxlgSevError, line); break;
    }
    char text[200];
    int32_t from = 0, to = 0;
    // bufPos is -1 until the first byte has been read.
    const int32_t at = p->scan.bufPos < 0 ? 0 : p->scan.bufPos;
    x_Excerpt(p->scan.in, at, text, sizeof text, &from, &to);
    wxlgReport_Inform(12081, wxlgModEsi, wxlgSevDebug, from, to, p->scan.in->total, text);
}

// Sets up a parse state that starts at the first byte of body. The memset must come first, as the
// state is a local of the caller with undefined contents; the size 64 and the enabled redirect
// hold when there is no internal configuration.
void x_Prepare(ppcParseT *p, PPC_TreeStore *store, const PPC_Input *body, wxmmCtx *memCtx)
{
    WXDG_ASSERT(store != nullptr && body != nullptr);
    memset(p, 0, sizeof *p);
    p->magic = PPC_ParseMagic;
    p->store = store;
    p->bufferListWxmmCtx_x = memCtx;
    p->ppcVarSize = 64;
    p->enableInternalRedirect = 1;
    if (globalCfg.internal && globalCfg.internal->ppc) {
        p->ppcVarSize = globalCfg.internal->ppc->ppcVarSize;
        p->enableInternalRedirect = globalCfg.internal->ppc->enableInternalRedirect;
    }
    yyinit(&p->scan, body);
    ppcTreeStart(p);
}

}  // namespace

const char *PPC_TokenName(int token)
{
    for (const x_TokenNameRow *r = kTokenNames; r->name; r++)
        if (r->token == token) return r->name;
    return "?";
}

// The parser's stack comes from the context given to the parse; ppcStackFree gives it back.
void *ppcStackAlloc(ppcParseT *P, size_t n)
{
    return wxmmMallocF(P->bufferListWxmmCtx_x, static_cast<int32_t>(n), nullptr, WXMM_COMMENT);
}

void ppcStackFree(void *b) { wxmmFreeF(b, WXMM_COMMENT); }

// "memory exhausted" is the generated parser's own wording for a stack that cannot grow; other
// messages pass unchanged.
const char *ppcParserText(const char *msg)
{
    return strcmp(msg, "memory exhausted") == 0 ? "parser stack overflow" : msg;
}

// Records and reports an error. A scanner error replaces a number set earlier, while a grammar
// error is kept only when no number is set yet, so follow-up errors do not hide the first. errText
// takes the latest message in either case.
void yyerror(ppcParseT *p, const char *msg)
{
    snprintf(p->errText, sizeof p->errText, "%s", msg);
    const int32_t line = yyGetLineNo(&p->scan);
    if (yyIsTokenError(&p->scan)) {
        const PPC_Input *in = p->scan.in;
        // Finds the word at which the scanner stopped. For an unknown attribute foo, x_Attr has
        // stepped back to the last 'o'; the loop walks to the 'f' and the copy below reads "foo".
        // When the scan stopped on another byte, such as '=', the search starts one byte earlier.
        int32_t i = p->scan.bufPos;
        if (!x_WordByte(PPC_InputByte(in, i))) i--;
        while (i > 0 && x_WordByte(PPC_InputByte(in, i - 1))) i--;
        char word[128];
        int32_t n = 0;
        // 127 bytes and the NUL fill the buffer; a longer word is cut.
        while (n < 127 && x_WordByte(PPC_InputByte(in, i + n))) {
            word[n] = static_cast<char>(PPC_InputByte(in, i + n));
            n++;
        }
        word[n] = 0;
        p->ESIerrno = PPC_E_SCANNER;
        p->errLine = line;
        wxlgReport_Inform(PPC_E_SCANNER, wxlgModEsi, wxlgSevError, word, line);
        return;
    }
    if (p->ESIerrno) return;
    p->ESIerrno = PPC_E_SYNTAX;
    p->errLine = line;
    wxlgReport_Inform(PPC_E_SYNTAX, wxlgModEsi, wxlgSevError, line, msg);
}

// Parses body into store and returns 0 or the error number. The store's root and current block are
// set on success alone, so after a failure they still describe what was there before.
int ESI_DoParsing(PPC_TreeStore *store, const PPC_Input *body, wxmmCtx *memCtx)
{
    ppcParseT p;
    x_Prepare(&p, store, body, memCtx);
    const int r = ppcparse(&p);
    // Comes before the check for errors, so unknown elements are also reported for a body that
    // fails to parse.
    if (store->bWarnUnknown && p.scan.nUnknownTags > 0)
        wxlgReport_Inform(PPC_W_UNKNOWN_ELEMENT, wxlgModEsi, wxlgSevWarning, p.scan.unknownName, p.scan.unknownLine,
                          p.scan.nUnknownTags);
    // A parser that fails without a number from yyerror is taken to have run out of memory;
    // without this the function would return 0 for a failed parse.
    if (r != 0 && p.ESIerrno == 0) p.ESIerrno = PPC_E_NOMEM;
    if (p.ESIerrno != 0 || r != 0) {
        x_ReportFailure(&p);
        return p.ESIerrno;
    }
    store->templateRoot = p.pTemplateTagInfo;
    store->current = p.tag_info_block_last;
    return 0;
}

// Builds by hand the tree that a page holding a single include of the Location target would give.
// The scanner is set up on an empty input because nothing is read; the parse state serves to take
// blocks with anew.
int ESI_RedirParsing(PPC_FetchView *fetch)
{
    PPC_TreeStore *st = fetch->store;
    PPC_Input none;
    PPC_InputInit(&none, fetch->memCtx);
    ppcParseT p;
    memset(&p, 0, sizeof p);
    p.magic = PPC_ParseMagic;
    p.store = st;
    p.bufferListWxmmCtx_x = fetch->memCtx;
    yyinit(&p.scan, &none);
    // Blocks of an earlier parse of this body stay where they are.
    p.tag_info_block_last = st->current ? st->current : &st->first;
    // Without a template nothing in the store is in use, so allocation starts over in its first
    // block.
    if (!st->templateRoot) {
        st->first.count = 0;
        st->first.next = nullptr;
        p.tag_info_block_last = &st->first;
    }
    // Checked before the first anew, so a response without a target takes no blocks.
    if (!fetch->location || fetch->locationLen <= 0) {
        wxlgReport_Inform(PPC_E_NO_LOCATION, wxlgModEsi, wxlgSevError);
        return PPC_E_NO_LOCATION;
    }
    PPC_TagInfoBlock *inc = anew(&p);
    // Blocks from anew are cleared before use; the -1 values below must therefore be set after
    // this.
    memset(inc, 0, sizeof *inc);
    inc->kind = PPC_TAG_INCLUDE;
    inc->last = inc;
    PPC_LoadBody &b = inc->u.load;
    b.timeout = b.maxAge = b.removalAge = -1;
    b.redirect = 1;
    b.node = inc;
    PPC_TagInfoBlock *src = anew(&p);
    memset(src, 0, sizeof *src);
    src->kind = PPC_TAG_VARSTRING;
    src->last = src;
    src->u.piece.kind = PPC_VS_TEXT;
    src->u.piece.tail = src;
    src->u.piece.text = static_cast<QuenStr *>(wxmmMallocF(fetch->memCtx, 64, nullptr, WXMM_COMMENT));
    QuenStr_Init(fetch->memCtx, src->u.piece.text, 64);
    // The location is added by length, so it needs no closing NUL.
    QuenStr_CatFromBufferN(src->u.piece.text, fetch->location, static_cast<uint32_t>(fetch->locationLen));
    b.src = src;
    if (fetch->clientIsPost) {
        // The client's POST body goes on to the target.
        PPC_TagInfoBlock *var = anew(&p);
        memset(var, 0, sizeof *var);
        var->kind = PPC_TAG_VARIABLE;
        var->last = var;
        var->u.var.code = PPC_VAR_QUERY_STRING;
        var->u.var.node = var;
        PPC_TagInfoBlock *piece = anew(&p);
        memset(piece, 0, sizeof *piece);
        piece->kind = PPC_TAG_VARSTRING;
        piece->last = piece;
        piece->u.piece.kind = PPC_VS_VARIABLE;
        piece->u.piece.var = var;
        piece->u.piece.tail = piece;
        // The request body is a variable string of one piece that refers to a variable instead of
        // holding text.
        b.reqBody = piece;
        b.method = 2;
    } else {
        b.method = 1;
    }
    PPC_TagInfoBlock *tmpl = st->templateRoot;
    // An invalidation found in the redirect's own body is kept: it becomes the head of the
    // template's body with the include as its successor and tail. The rest of the parsed body is
    // no longer reachable from the template. Only the head carries loadCount 1; the include behind
    // it gets -1, but 1 when it stands alone.
    if (tmpl && tmpl->u.tmpl.firstInv) {
        PPC_TagInfoBlock *inv = tmpl->u.tmpl.firstInv->u.inv.node;
        inv->next = inc;
        inv->last = inc;
        inv->loadCount = 1;
        inc->loadCount = -1;
        tmpl->u.tmpl.body = inv;
    } else {
        tmpl = anew(&p);
        memset(tmpl, 0, sizeof *tmpl);
        tmpl->kind = PPC_TAG_TEMPLATE;
        tmpl->last = tmpl;
        inc->loadCount = 1;
        tmpl->u.tmpl.body = inc;
    }
    st->templateRoot = tmpl;
    // Later allocations in this store go on behind the blocks taken here.
    st->current = p.tag_info_block_last;
    return 0;
}

namespace {
// 1 when the body may be parsed: it carries no vode_inline directive, or
// its inline element was taken out; 0 when that failed.
int VODE_inline_preprocess(PPC_FetchView *fetch)
{
    // Without a directive yyExtractVodeInline is not called; a negative result from it means
    // failure.
    return !fetch->vodeInline || yyExtractVodeInline(fetch) >= 0 ? 1 : 0;
}
}  // namespace

// Entry point for a fetched response; returns 0 or an error number. Inline extraction has to run
// before the chunk list is built from the body, so that the parse sees the reduced body.
int ESI_Parse(PPC_FetchView *fetch)
{
    WXDG_ASSERT(fetch != nullptr);
    fetch->bodyLength = -1;
    if (fetch->routingOnly) return 0;
    const int32_t st = fetch->status;
    // Other statuses, 304 and 308 among them, are treated as ordinary bodies.
    const bool redirect = st == 300 || st == 301 || st == 302 || st == 303 || st == 307;
    if (!redirect && !VODE_inline_preprocess(fetch)) {
        wxlgReport_Inform(PPC_E_VODE, wxlgModEsi, wxlgSevInternal);
        return PPC_E_VODE;
    }
    // The tree points into the buckets, not into the chunk list, which
    // goes when the parse ends.
    PPC_Input body;
    PPC_InputInit(&body, fetch->memCtx);
    int rc = 0;
    // A redirect's body is parsed only when ESI is the sole feature set. With no features, or with
    // a further bit beside ESI, it is passed over and the template comes from the location alone.
    if (redirect && !(fetch->features != 0 && (fetch->features & ~wxpoFeatEsi) == 0)) {
        // a plain redirect: nothing to parse
    } else if (PPC_InputFromBrigade(&body, fetch->body) != 0) {
        // Left out for a redirect, which reports its failure once, further down.
        if (!redirect) wxlgReport_Inform(PPC_E_NOMEM, wxlgModEsi, wxlgSevError);
        rc = PPC_E_NOMEM;
    } else {
        rc = ESI_DoParsing(fetch->store, &body, fetch->memCtx);
    }
    // Runs after success and failure alike, so the chunk list is not kept past this point.
    if (body.chunks) wxmmFreeF(body.chunks, WXMM_COMMENT);
    if (redirect) {
        // Whatever went wrong in a redirect's body, the caller gets PPC_E_NOMEM and no include is
        // built.
        if (rc != 0) {
            wxlgReport_Inform(PPC_E_NOMEM, wxlgModEsi, wxlgSevError);
            return PPC_E_NOMEM;
        }
        return ESI_RedirParsing(fetch);
    }
    return rc;
}
