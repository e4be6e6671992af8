// The query context: preparation for a group, compilation of the
// expression statement by statement, release, the query-error report and
// the debug listings.
#include "wxsm_qint.h"

#include <cstdio>
#include <cstring>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"

wxtdMutexT wxsmQuerySlock;

namespace {
bool s_lockMade = false;

constexpr wxsmTxT x_T(const char *s, uint64_t n) { return wxsmTxT{n, s}; }
}  // namespace

const wxsmTxT InstName[wxsmQopCount] = {
    x_T("", 0),         x_T("ADD", 3),      x_T("ASSIGN", 6),   x_T("BAND", 4),    x_T("CMP", 3),
    x_T("COMMA", 5),    x_T("CONSTANT", 8), x_T("DESC", 4),     x_T("DIV", 3),     x_T("EOL", 3),
    x_T("EOS", 3),      x_T("EQ", 2),       x_T("FNCT", 4),     x_T("GE", 2),      x_T("GT", 2),
    x_T("IOR", 3),      x_T("LAND", 4),     x_T("LE", 2),       x_T("LOR", 3),     x_T("LPAREN", 6),
    x_T("LT", 2),       x_T("MOD", 3),      x_T("MUL", 3),      x_T("NEG", 3),     x_T("NEQ", 3),
    x_T("NOT", 3),      x_T("POINTER", 7),  x_T("REGISTER", 8), x_T("ROW", 3),     x_T("ROWCOUNT", 8),
    x_T("RPAREN", 6),   x_T("SHL", 3),      x_T("SHR", 3),      x_T("SUB", 3),     x_T("VARIABLE", 8),
    x_T("XOR", 3)};

const wxsmQueryKeywordT wxsmQueryKeywordVec[4] = {
    {wxsmQop_ROW, wxsmQvNumber, x_T("ROW", 3)},
    {wxsmQop_ROWCOUNT, wxsmQvNumber, x_T("ROWCOUNT", 8)},
    {wxsmQop_DESC, wxsmQvText, x_T("DESC", 4)},
    {wxsmQop_VARIABLE, wxsmQvNone, x_T("", 0)}};

wxsmQueryValueT wxsmqEmptyText(void) { return wxsmqText(WXTX_EMPTY_STRING.ptr, 0); }

void wxsmqLock(void)
{
    if (s_lockMade) wxtdMutex_WaitForLockF(&wxsmQuerySlock, WXMM_COMMENT);
}
void wxsmqUnlock(void)
{
    if (s_lockMade) wxtdMutex_UnlockF(&wxsmQuerySlock, WXMM_COMMENT);
}

char *wxsmqRowAlloc(wxsmQueryCtxT *ctx, uint64_t bytes)
{
    if (!ctx->rowPool) return nullptr;
    wxsmqLock();
    char *p = static_cast<char *>(wxmmMallocF(ctx->rowPool, wxmmRequestLen(bytes), nullptr, WXMM_COMMENT));
    wxsmqUnlock();
    return p;
}

uint32_t wxsmqLogText(char *out, const char *text, uint64_t len)
{
    static const char kHex[] = "0123456789abcdef";
    uint32_t n = 0;
    const uint64_t limit = wxsmqLogTextMax;
    const uint64_t shown = len < limit ? len : limit;
    for (uint64_t i = 0; text && i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7e || c == '\\') {
            out[n++] = '\\';
            out[n++] = 'x';
            out[n++] = kHex[c >> 4];
            out[n++] = kHex[c & 15];
        } else {
            out[n++] = static_cast<char>(c);
        }
    }
    if (shown < len) {
        memcpy(out + n, "...", 3);
        n += 3;
    }
    out[n] = '\0';
    return n;
}

void wxsmQueryStartup(void)
{
    if (s_lockMade) return;
    wxtdMutex_NewF(&wxsmQuerySlock, WXMM_COMMENT);
    s_lockMade = true;
}

void wxsmQueryShutdown(void)
{
    if (!s_lockMade) return;
    s_lockMade = false;
    wxtdMutex_DeleteF(&wxsmQuerySlock, WXMM_COMMENT);
}

void wxsmQueryInitCtx(wxsmQueryCtxT *ctx, uint32_t group)
{
    memset(ctx, 0, sizeof *ctx);
    ctx->memCtx = wxmmCreateCtxF(wxmmUsageStatsMgr, WXMM_COMMENT);
    ctx->inUse = 1;
    ctx->group = group;
}

int32_t wxsmQueryCompile(wxsmQueryCtxT *ctx, const wxsmTxT *expression)
{
    ctx->compiled = 1;
    if (!expression || expression->len == 0 || !expression->ptr) {
        ctx->selectAll = 1;
        ctx->expression = wxsmTxT{0, WXTX_EMPTY_STRING.ptr};
        return 0;
    }
    ctx->expression = *expression;
    ctx->cursor = expression->ptr;
    ctx->end = expression->ptr + expression->len;
    char shown[wxsmqLogBufSize];
    const uint32_t n = wxsmqLogText(shown, expression->ptr, expression->len);
    wxlgReport_Inform(9800, wxlgModStats, wxlgSevDebug, static_cast<int>(n), shown);
    if (ctx->tokenKind == wxsmQop_EOL) return 0;
    for (;;) {
        ctx->stmtEnd = 0;
        while (ctx->cursor < ctx->end && g_isspace_wxstr[static_cast<unsigned char>(*ctx->cursor)]) ++ctx->cursor;
        if (ctx->cursor >= ctx->end) return 0;
        if (*ctx->cursor == '?') {
            wxsmQueryDumpRegisters(ctx);
            wxsmQueryDumpIdentifiers(ctx);
            return 0;
        }
        wxsmQueryCompilerGetToken(ctx);
        if (!ctx->stmtEnd) wxsmQueryParseExpression(ctx);
        if (!ctx->errorCode) wxsmQueryGenInst(ctx, wxsmQop_EOS, wxsmqNumber(0));
        if (ctx->errorCode) {
            ctx->firstInst = ctx->lastInst = nullptr;
            return 2;
        }
        if (ctx->tokenKind == wxsmQop_EOL) return 0;
    }
}

int32_t wxsmQueryFreeCtx(wxsmQueryCtxT *ctx)
{
    if (!ctx->inUse) return 0;
    ctx->inUse = 0;
    if (ctx->regex) {
        wxsmqFreeRegex(ctx->regex);
        ctx->regex = nullptr;
    }
    if (ctx->memCtx) {
        wxsmqLock();
        wxmmFreeCtxF(ctx->memCtx, 0, WXMM_COMMENT);
        wxsmqUnlock();
        ctx->memCtx = nullptr;
    }
    if (ctx->rowPool) {
        wxsmqLock();
        wxmmFreeCtxF(ctx->rowPool, 0, WXMM_COMMENT);
        wxsmqUnlock();
        ctx->rowPool = nullptr;
    }
    ctx->firstInst = ctx->lastInst = nullptr;
    return 1;
}

void wxsmQueryFatalError(wxsmQueryCtxT *ctx, uint32_t msgNo, ...)
{
    if (ctx->errorCode) return;
    wxlgMsgEntry *entry = nullptr;
    const wxtx fmt = wxlgLogMsgGet(msgNo, wxlgModStats, 0, &entry);
    ctx->errorCode = msgNo;
    va_list ap;
    va_start(ap, msgNo);
    if (fmt.ptr && fmt.len) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        (void)wxsmVsnprintf(ctx->errorText, sizeof ctx->errorText, fmt.ptr, ap);
#pragma GCC diagnostic pop
    } else {
        (void)wxsmSnprintf(ctx->errorText, sizeof ctx->errorText, "query error %u", msgNo);
    }
    va_end(ap);
    char shown[wxsmqLogBufSize];
    const uint32_t n = wxsmqLogText(shown, ctx->errorText, strlen(ctx->errorText));
    wxlgReport_Inform(9807, wxlgModStats, wxlgSevError, static_cast<int>(n), shown);
    wxsmQueryDumpInstructions(ctx);
}

void wxsmQueryDumpInst(wxsmQueryCtxT *ctx, const wxsmQueryInstT *inst, const wxsmTxT *name, uint32_t pos)
{
    (void)ctx;
    const wxsmQueryValueT &v = inst->operand;
    if (v.type == wxsmQvNumber || v.type == wxsmQvRegister) {
        wxlgReport_Inform(9802, wxlgModStats, wxlgSevDebug, pos, static_cast<int>(name->len), name->ptr,
                          static_cast<unsigned long long>(v.value));
    } else if (v.type == wxsmQvText) {
        char shown[wxsmqLogBufSize];
        const uint32_t n = wxsmqLogText(shown, v.text, v.value);
        wxlgReport_Inform(9803, wxlgModStats, wxlgSevDebug, pos, static_cast<int>(name->len), name->ptr,
                          static_cast<int>(n), shown);
    }
}

void wxsmQueryDumpInstructions(wxsmQueryCtxT *ctx)
{
    uint32_t pos = 0;
    for (const wxsmQueryInstT *i = ctx->firstInst; i; i = i->next) {
        if (i->opcode < 1 || i->opcode >= wxsmQopCount) continue;
        wxsmQueryDumpInst(ctx, i, &InstName[i->opcode], pos++);
    }
}

void wxsmQueryDumpRegisters(wxsmQueryCtxT *ctx)
{
    for (uint32_t r = 0; r < wxsmQueryRegisters; ++r)
        if (ctx->registers[r].value != 0)
            wxlgReport_Inform(9804, wxlgModStats, wxlgSevDebug, static_cast<int>('A' + r),
                              static_cast<unsigned long long>(ctx->registers[r].value));
}

void wxsmQueryDumpIdentifiers(wxsmQueryCtxT *ctx)
{
    for (uint32_t i = 0; i < ctx->identCount; ++i) {
        const wxsmQueryIdentT &id = ctx->idents[i];
        const char *label = id.kind == wxsmQop_VARIABLE ? "Var"
                            : (id.kind == wxsmQop_DESC || id.kind == wxsmQop_ROW || id.kind == wxsmQop_ROWCOUNT)
                                ? "Kwd"
                                : "Unk";
        const wxsmQueryValueT &v = id.value;
        if (v.type == wxsmQvNumber || v.type == wxsmQvRegister) {
            wxlgReport_Inform(9805, wxlgModStats, wxlgSevDebug, id.member, label, static_cast<int>(id.name.len),
                              id.name.ptr, static_cast<unsigned long long>(v.value));
        } else if (v.type == wxsmQvText) {
            if (v.value == 0 || !v.text) continue;
            char shown[wxsmqLogBufSize];
            const uint32_t n = wxsmqLogText(shown, v.text, v.value);
            wxlgReport_Inform(9806, wxlgModStats, wxlgSevDebug, id.member, label, static_cast<int>(id.name.len),
                              id.name.ptr, static_cast<int>(n), shown);
        } else {
            wxsmQueryFatalError(ctx, 9814, v.type);
        }
    }
}
