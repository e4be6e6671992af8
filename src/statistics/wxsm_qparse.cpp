// The query parser: recursive descent for primaries, precedence climbing
// for the binary operators, code emitted in postfix order as it parses.
// A unary operator binds tightest: it takes one primary (which may itself
// be unary), so "-a + b" is (-a) + b.
#include "wxsm_qint.h"

#include "memmgr/wxmm.h"

namespace {

// Operator levels; 0 for every token that is no operator.
int32_t x_Level(uint32_t kind)
{
    // A higher level binds tighter: in a + b * c the 12 of MUL beats the 11 of ADD, so the product
    // is emitted first.
    switch (kind) {
    case wxsmQop_COMMA: return 1;
    case wxsmQop_ASSIGN: return 2;
    case wxsmQop_LOR: return 3;
    case wxsmQop_LAND: return 4;
    case wxsmQop_IOR: return 5;
    case wxsmQop_XOR: return 6;
    case wxsmQop_BAND: return 7;
    case wxsmQop_EQ:
    case wxsmQop_NEQ: return 8;
    case wxsmQop_LT:
    case wxsmQop_LE:
    case wxsmQop_GT:
    case wxsmQop_GE: return 9;
    case wxsmQop_SHL:
    case wxsmQop_SHR: return 10;
    case wxsmQop_ADD:
    case wxsmQop_SUB: return 11;
    case wxsmQop_MUL:
    case wxsmQop_DIV:
    case wxsmQop_MOD: return 12;
    case wxsmQop_NOT:
    case wxsmQop_CMP: return 13;
    default: return 0;
    }
}

// For operators that carry no operand of their own; the 0 is a filler that x_Step does not read
// for them.
void x_Emit(wxsmQueryCtxT *ctx, uint32_t op) { wxsmQueryGenInst(ctx, op, wxsmqNumber(0)); }

}  // namespace

void wxsmQueryGenInst(wxsmQueryCtxT *ctx, uint32_t opcode, wxsmQueryValueT operand)
{
    // Bounds the program's length; past the limit the instruction is dropped and the error ends
    // the parse.
    if (ctx->instCount >= wxsmQueryMaxInsts) {
        wxsmQueryFatalError(ctx, 9862);
        return;
    }
    wxsmqLock();
    auto *inst = static_cast<wxsmQueryInstT *>(
        wxmmMallocF(ctx->memCtx, static_cast<int32_t>(sizeof(wxsmQueryInstT)), nullptr, WXMM_COMMENT));
    wxsmqUnlock();
    inst->next = nullptr;
    inst->opcode = opcode;
    inst->operand = operand;
    ++ctx->instCount;
    // Instructions are appended at the tail, so the order of the calls to this function is the
    // order in which the interpreter runs them.
    if (ctx->lastInst) ctx->lastInst->next = inst;
    else ctx->firstInst = inst;
    ctx->lastInst = inst;
}

namespace {
// Parses one operand and tells what it left behind: 0 for a register reference not yet read, 1 for
// a value, 2 for no operand or an error. Callers use the 0 to choose between assigning to the
// register and emitting POINTER to read it.
int x_Primary(wxsmQueryCtxT *ctx)
{
    switch (ctx->tokenKind) {
    case wxsmQop_CONSTANT:
    case wxsmQop_VARIABLE:
        wxsmQueryGenInst(ctx, ctx->tokenKind, ctx->tokenValue);
        wxsmQueryCompilerGetToken(ctx);
        return 1;
    case wxsmQop_REGISTER:
        wxsmQueryGenInst(ctx, wxsmQop_REGISTER, ctx->tokenValue);
        wxsmQueryCompilerGetToken(ctx);
        return 0;
    case wxsmQop_FNCT: {
        // The function's index is saved because fetching the next token overwrites tokenValue, and
        // FNCT can be emitted only after the code of its arguments.
        const wxsmQueryValueT fn = ctx->tokenValue;
        wxsmQueryCompilerGetToken(ctx);
        if (ctx->tokenKind != wxsmQop_LPAREN) {
            wxsmQueryFatalError(ctx, 9843);
            return 2;
        }
        wxsmQueryCompilerGetToken(ctx);
        ++ctx->argDepth;
        wxsmQueryParseExpression(ctx);
        --ctx->argDepth;
        if (ctx->tokenKind != wxsmQop_RPAREN) {
            wxsmQueryFatalError(ctx, 9844);
            return 2;
        }
        wxsmQueryGenInst(ctx, wxsmQop_FNCT, fn);
        wxsmQueryCompilerGetToken(ctx);
        return 1;
    }
    case wxsmQop_LPAREN:
        wxsmQueryCompilerGetToken(ctx);
        wxsmQueryParseExpression(ctx);
        if (ctx->tokenKind != wxsmQop_RPAREN) {
            wxsmQueryFatalError(ctx, 9842);
            return 2;
        }
        wxsmQueryCompilerGetToken(ctx);
        return 1;
    case wxsmQop_SUB:
    case wxsmQop_NOT:
    case wxsmQop_CMP:
    case wxsmQop_ADD: {
        const uint32_t op = ctx->tokenKind;
        wxsmQueryCompilerGetToken(ctx);
        const int c = wxsmQueryParsePrimary(ctx);
        if (c == 2) {
            wxsmQueryFatalError(ctx, 9838);
            return 2;
        }
        // A register has to be read before the operator works on it, so -r becomes REGISTER,
        // POINTER, NEG. A unary plus emits nothing more, but it still turns the register into a
        // value.
        if (c == 0) x_Emit(ctx, wxsmQop_POINTER);
        if (op == wxsmQop_SUB) x_Emit(ctx, wxsmQop_NEG);
        else if (op != wxsmQop_ADD) x_Emit(ctx, op);
        return 1;
    }
    default: return 2;
    }
}
}  // namespace

// Parentheses, unary operators and argument lists nest without emitting
// first, so their depth is bounded on its own; once an error is kept the
// parse only unwinds.
int wxsmQueryParsePrimary(wxsmQueryCtxT *ctx)
{
    if (ctx->stmtEnd || ctx->errorCode) return 2;
    if (ctx->nestDepth >= wxsmQueryMaxInsts) {
        wxsmQueryFatalError(ctx, 9862);
        return 2;
    }
    ++ctx->nestDepth;
    const int c = x_Primary(ctx);
    --ctx->nestDepth;
    return c;
}

void wxsmQueryParseExpression(wxsmQueryCtxT *ctx)
{
    const int c = wxsmQueryParsePrimary(ctx);
    if (c == 2) {
        wxsmQueryFatalError(ctx, 9838);
        return;
    }
    if (!ctx->stmtEnd) {
        (void)wxsmQueryParseOpPrimary(ctx, 0, c);
        return;
    }
    // A statement that is only a register has no operator to make it read, so that is done here.
    if (c == 0) x_Emit(ctx, wxsmQop_POINTER);
}

// Takes operators as long as they bind tighter than minLevel; category describes the left operand
// already emitted. For 10 - 3 - 2 the inner call sees a second minus of equal level and returns,
// so the outer loop emits 10, 3, SUB, 2, SUB, which gives 5.
int wxsmQueryParseOpPrimary(wxsmQueryCtxT *ctx, int32_t minLevel, int category)
{
    int c = category;
    if (ctx->stmtEnd) return c;
    for (;;) {
        if (ctx->errorCode) return c;
        const uint32_t op = ctx->tokenKind;
        const int32_t level = x_Level(op);
        // Assignment also continues at its own level and so groups to the right: r1 = r2 = 5 emits
        // both registers, then 5, then two ASSIGN.
        if (!(level > minLevel || (level == minLevel && (op == wxsmQop_ASSIGN || op == wxsmQop_NOT)))) return c;
        if (level == 0) return c;
        if (op == wxsmQop_ASSIGN) {
            // The target must still be an unread register, so 5 = 3 is refused with 9839.
            if (c != 0) {
                wxsmQueryFatalError(ctx, 9839);
                return c;
            }
        } else if (c == 0) {
            // POINTER works on the top of the stack, so the left register has to be read before
            // any code of the right operand is emitted.
            x_Emit(ctx, wxsmQop_POINTER);
            c = 1;
        }
        wxsmQueryCompilerGetToken(ctx);
        if (ctx->stmtEnd) {
            wxsmQueryFatalError(ctx, 9840);
            return c;
        }
        const int right = wxsmQueryParsePrimary(ctx);
        if (right == 2) {
            wxsmQueryFatalError(ctx, 9840);
            return c;
        }
        c = wxsmQueryParseOpPrimary(ctx, level, right);
        // In a + r = 5 the plus has already claimed r as its operand, so the assignment is refused
        // instead of being applied to the sum.
        if (ctx->tokenKind == wxsmQop_ASSIGN && op != wxsmQop_ASSIGN) {
            wxsmQueryFatalError(ctx, 9841);
            return c;
        }
        // The right register is read only after the inner call, which may have needed it unread as
        // the target of an assignment.
        if (c == 0) {
            x_Emit(ctx, wxsmQop_POINTER);
            c = 1;
        }
        x_Emit(ctx, op);
        if (ctx->stmtEnd) return c;
    }
}
