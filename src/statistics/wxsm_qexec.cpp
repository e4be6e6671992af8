// The query interpreter: the postfix program run on one row over a stack
// of 64 values.  Numbers are unsigned 64-bit; a subtraction stops at 0;
// registers keep their values from row to row.
#include "wxsm_qint.h"

#include <cstring>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace {

// Turns the program's result into a yes or no for the row. A number is true when it is not 0; a
// text is true when it has at least one byte and a pointer, so the text "0" is true. A register
// reference is true whatever the register holds, because its contents are not looked up here.
bool x_IsTrue(const wxsmQueryValueT &v)
{
    if (v.type == wxsmQvNumber) return v.value != 0;
    if (v.type == wxsmQvRegister) return true;
    if (v.type == wxsmQvText) return v.value != 0 && v.text;
    return false;
}

// Ordering of texts over the shorter length, stopping at a NUL byte (as
// strncmp does).
int x_TextOrder(const wxsmQueryValueT &a, const wxsmQueryValueT &b)
{
    const uint64_t n = a.value < b.value ? a.value : b.value;
    // With an empty text on either side there is nothing to compare: the order is "equal", and
    // neither pointer is handed to strncmp.
    if (n == 0) return 0;
    // "abc" against "abcd" is compared over 3 bytes and gives 0, so >= and <= both hold for the
    // pair while x_TextEqual still calls the two different.
    return strncmp(a.text, b.text, n);
}

bool x_TextEqual(const wxsmQueryValueT &a, const wxsmQueryValueT &b)
{
    // The lengths are compared first, so memcmp stays inside both texts. Unlike the ordering
    // above, a NUL byte counts here like any other byte.
    return a.value == b.value && (a.value == 0 || memcmp(a.text, b.text, a.value) == 0);
}

// A comparison: 1 or 0 pushed; both operands of one type.
void x_Compare(wxsmQueryCtxT *ctx, uint32_t op)
{
    wxsmQueryValueT b, a;
    // The right operand was pushed last, so it comes off first; swapping the two pops would turn a
    // < b into b < a.
    wxsmQueryPopValue(&b, ctx);
    wxsmQueryPopValue(&a, ctx);
    // A value of no known type is reported as 9819 before the mismatch test, so 9818 always means
    // two known but different types.
    if (a.type < 1 || a.type > 3 || b.type < 1 || b.type > 3) {
        wxsmQueryFatalError(ctx, 9819);
        return;
    }
    if (a.type != b.type) {
        wxsmQueryFatalError(ctx, 9818);
        return;
    }
    bool r = false;
    if (a.type == wxsmQvText) {
        switch (op) {
        case wxsmQop_EQ: r = x_TextEqual(a, b); break;
        case wxsmQop_NEQ: r = !x_TextEqual(a, b); break;
        case wxsmQop_GE: r = x_TextOrder(a, b) >= 0; break;
        case wxsmQop_GT: r = x_TextOrder(a, b) > 0; break;
        case wxsmQop_LE: r = x_TextOrder(a, b) <= 0; break;
        default: r = x_TextOrder(a, b) < 0; break;
        }
    } else {
        // Two register references also land here and are compared by register index. To compare
        // contents, the program must have run POINTER on each of them first.
        switch (op) {
        case wxsmQop_EQ: r = a.value == b.value; break;
        case wxsmQop_NEQ: r = a.value != b.value; break;
        case wxsmQop_GE: r = a.value >= b.value; break;
        case wxsmQop_GT: r = a.value > b.value; break;
        case wxsmQop_LE: r = a.value <= b.value; break;
        default: r = a.value < b.value; break;
        }
    }
    const wxsmQueryValueT v = wxsmqNumber(r ? 1 : 0);
    wxsmQueryPushValue(ctx, &v);
}

// A number operator of two operands; err is its type error.
void x_Arith(wxsmQueryCtxT *ctx, uint32_t op, uint32_t err)
{
    wxsmQueryValueT b, a;
    wxsmQueryPopValue(&b, ctx);
    wxsmQueryPopValue(&a, ctx);
    // After a type error nothing is pushed, so the stack is one value short. That does no harm
    // because wxsmQueryInterpreter stops before the next instruction once an error code is set.
    if (a.type != wxsmQvNumber || b.type != wxsmQvNumber) {
        wxsmQueryFatalError(ctx, err);
        return;
    }
    const uint64_t x = a.value, y = b.value;
    uint64_t r = 0;
    switch (op) {
    case wxsmQop_BAND: r = x & y; break;
    case wxsmQop_IOR: r = x | y; break;
    case wxsmQop_XOR: r = x ^ y; break;
    // Both operands were already computed and popped, so there is no short circuit: an assignment
    // or a division by 0 on the right side takes effect even when the left side decides the
    // result.
    case wxsmQop_LAND: r = x != 0 && y != 0; break;
    case wxsmQop_LOR: r = x != 0 || y != 0; break;
    case wxsmQop_MUL: r = x * y; break;
    // 3 - 5 gives 0 here, whereas x_Unary's NEG wraps: -1 is 2^64 - 1. The two forms are not
    // interchangeable.
    case wxsmQop_SUB: r = y > x ? 0 : x - y; break;
    // Shifting a 64-bit value by 64 or more is undefined in C++, so the count is taken modulo 64:
    // 1 << 65 gives 2, and a shift by 64 leaves x unchanged.
    case wxsmQop_SHL: r = x << (y % 64); break;
    case wxsmQop_SHR: r = x >> (y % 64); break;
    case wxsmQop_DIV:
    case wxsmQop_MOD:
        // Division and remainder by 0 would trap or be undefined, so both end the row with 9828
        // before r is computed.
        if (y == 0) {
            wxsmQueryFatalError(ctx, 9828);
            return;
        }
        r = op == wxsmQop_DIV ? x / y : x % y;
        break;
    default: break;
    }
    const wxsmQueryValueT v = wxsmqNumber(r);
    wxsmQueryPushValue(ctx, &v);
}

// Addition is kept apart from x_Arith because it works on two types: numbers are added modulo 2^64
// and texts are joined. Two registers pass the type checks but are refused, since their values are
// indexes.
void x_Add(wxsmQueryCtxT *ctx)
{
    wxsmQueryValueT b, a;
    wxsmQueryPopValue(&b, ctx);
    wxsmQueryPopValue(&a, ctx);
    if (a.type < 1 || a.type > 3 || b.type < 1 || b.type > 3) {
        wxsmQueryFatalError(ctx, 9819);
        return;
    }
    if (a.type != b.type) {
        wxsmQueryFatalError(ctx, 9820);
        return;
    }
    wxsmQueryValueT v;
    if (a.type == wxsmQvNumber) {
        v = wxsmqNumber(a.value + b.value);
    } else if (a.type == wxsmQvRegister) {
        wxsmQueryFatalError(ctx, 9864, "address arithmetic");
        return;
    } else {
        const uint64_t n = a.value + b.value;
        if (n == 0) {
            v = wxsmqEmptyText();
        } else {
            // The extra byte is for the closing NUL, which the length n leaves out. The joined
            // text belongs to the row pool, so it lasts only until x_PrepareRow empties the pool
            // for the next row.
            char *p = wxsmqRowAlloc(ctx, n + 1);
            if (!p) {
                wxsmQueryFatalError(ctx, 9864, "text concatenation");
                return;
            }
            if (a.value) memcpy(p, a.text, a.value);
            if (b.value) memcpy(p + a.value, b.text, b.value);
            p[n] = '\0';
            v = wxsmqText(p, n);
        }
    }
    wxsmQueryPushValue(ctx, &v);
}

// A one-operand number operator.
void x_Unary(wxsmQueryCtxT *ctx, uint32_t op, uint32_t err)
{
    wxsmQueryValueT a;
    wxsmQueryPopValue(&a, ctx);
    if (a.type != wxsmQvNumber) {
        wxsmQueryFatalError(ctx, err);
        return;
    }
    uint64_t r = 0;
    if (op == wxsmQop_CMP) r = ~a.value;
    else if (op == wxsmQop_NEG) r = 0 - a.value;
    else r = a.value == 0;
    const wxsmQueryValueT v = wxsmqNumber(r);
    wxsmQueryPushValue(ctx, &v);
}

// Expects the register reference below the value, as the parser emits them. The value is pushed
// back so that an assignment is itself an expression: r1 = r2 = 5 stores 5 in r2, leaves 5 on the
// stack, and the outer ASSIGN stores it in r1.
void x_Assign(wxsmQueryCtxT *ctx)
{
    wxsmQueryValueT v, t;
    wxsmQueryPopValue(&v, ctx);
    wxsmQueryPopValue(&t, ctx);
    if (t.type != wxsmQvRegister || t.value >= wxsmQueryRegisters) {
        wxsmQueryFatalError(ctx, 9863);
        return;
    }
    // The register becomes a number: a text assigns its length.
    wxsmQueryValueT &r = ctx->registers[t.value];
    // Only the number is kept, so no register ever points to a text of the row pool and its
    // contents can outlive the row. The value pushed back below is still the text itself.
    r.type = wxsmQvNumber;
    r.value = v.value;
    wxsmQueryPushValue(ctx, &v);
}

void x_Step(wxsmQueryCtxT *ctx, const wxsmQueryInstT *inst)
{
    switch (inst->opcode) {
    case wxsmQop_ADD: x_Add(ctx); break;
    case wxsmQop_ASSIGN: x_Assign(ctx); break;
    case wxsmQop_BAND: x_Arith(ctx, inst->opcode, 9832); break;
    case wxsmQop_CMP: x_Unary(ctx, inst->opcode, 9856); break;
    // These leave the stack alone. For COMMA this is what builds an argument list: min(3, 5) runs
    // as 3, 5, COMMA, FNCT, and the function finds both values still on the stack.
    case wxsmQop_COMMA:
    case wxsmQop_DESC:
    case wxsmQop_EOL:
    case wxsmQop_LPAREN:
    case wxsmQop_ROW:
    case wxsmQop_ROWCOUNT:
    case wxsmQop_RPAREN: break;
    case wxsmQop_CONSTANT: wxsmQueryPushValue(ctx, &inst->operand); break;
    case wxsmQop_DIV: x_Arith(ctx, inst->opcode, 9827); break;
    // Drops the value of a finished statement so that the next one starts at the bottom of the
    // stack. Popping does not clear the slot, so stack[0] still holds that value if no statement
    // follows.
    case wxsmQop_EOS: {
        wxsmQueryValueT dropped;
        wxsmQueryPopValue(&dropped, ctx);
        break;
    }
    case wxsmQop_EQ:
    case wxsmQop_GE:
    case wxsmQop_GT:
    case wxsmQop_LE:
    case wxsmQop_LT:
    case wxsmQop_NEQ: x_Compare(ctx, inst->opcode); break;
    case wxsmQop_FNCT: {
        // The index is the compiler's, but the table is read only within
        // its rows all the same.
        if (inst->operand.type != wxsmQvNumber || inst->operand.value >= 8 ||
            !wxsmQueryBuiltinFnctTable[inst->operand.value].fnct) {
            wxsmQueryFatalError(ctx, 9835);
            break;
        }
        // Starts as an all-zero value, and is pushed even when the function reported an error; the
        // interpreter's loop then ends before anything uses it.
        wxsmQueryValueT r{};
        wxsmQueryBuiltinFnctTable[inst->operand.value].fnct(&r, ctx);
        wxsmQueryPushValue(ctx, &r);
        break;
    }
    case wxsmQop_IOR: x_Arith(ctx, inst->opcode, 9834); break;
    case wxsmQop_LAND: x_Arith(ctx, inst->opcode, 9854); break;
    case wxsmQop_LOR: x_Arith(ctx, inst->opcode, 9851); break;
    case wxsmQop_MOD: x_Arith(ctx, inst->opcode, 9829); break;
    case wxsmQop_MUL: x_Arith(ctx, inst->opcode, 9826); break;
    case wxsmQop_NEG: x_Unary(ctx, inst->opcode, 9857); break;
    case wxsmQop_NOT: x_Unary(ctx, inst->opcode, 9818); break;
    // Replaces a register reference by the number the register holds. The parser emits it wherever
    // a register is read and leaves it out for the target of an assignment.
    case wxsmQop_POINTER: {
        wxsmQueryValueT a;
        wxsmQueryPopValue(&a, ctx);
        if (a.type != wxsmQvRegister || a.value >= wxsmQueryRegisters) {
            wxsmQueryFatalError(ctx, 9817);
            break;
        }
        const wxsmQueryValueT v = wxsmqNumber(ctx->registers[a.value].value);
        wxsmQueryPushValue(ctx, &v);
        break;
    }
    // Pushes the index and not the contents, because ASSIGN needs to know which register to write.
    case wxsmQop_REGISTER: {
        if (inst->operand.type != wxsmQvNumber || inst->operand.value >= wxsmQueryRegisters) {
            wxsmQueryFatalError(ctx, 9816);
            break;
        }
        const wxsmQueryValueT v{wxsmQvRegister, inst->operand.value, nullptr};
        wxsmQueryPushValue(ctx, &v);
        break;
    }
    case wxsmQop_SHL: x_Arith(ctx, inst->opcode, 9830); break;
    case wxsmQop_SHR: x_Arith(ctx, inst->opcode, 9831); break;
    case wxsmQop_SUB: x_Arith(ctx, inst->opcode, 9821); break;
    case wxsmQop_VARIABLE: {
        wxsmQueryValueT v;
        wxsmQueryEvaluateIdentifier(&v, ctx, inst);
        if (!ctx->errorCode) wxsmQueryPushValue(ctx, &v);
        break;
    }
    case wxsmQop_XOR: x_Arith(ctx, inst->opcode, 9833); break;
    default: wxsmQueryFatalError(ctx, 9836, inst->opcode); break;
    }
}

// Steps 2 to 4 of a row: the trace, the row fields, a clean stack and
// error, and the row pool emptied (texts that lay in it forgotten first).
void x_PrepareRow(wxsmQueryCtxT *ctx, const void *rowArray, int32_t rowNumber, uint32_t rowIndex)
{
    char shown[wxsmqLogBufSize];
    const uint32_t n = wxsmqLogText(shown, ctx->expression.ptr, ctx->expression.len);
    wxlgReport_Inform(9801, wxlgModStats, wxlgSevDebug, ctx->rowNumber, static_cast<int>(n), shown);
    // The interpreter returns stack[0] whatever the depth, so a program that pushes nothing gives
    // the number 0 and the row is not selected.
    ctx->stack[0].type = wxsmQvNumber;
    ctx->stack[0].value = 0;
    ctx->rowArray = rowArray;
    ctx->rowNumber = rowNumber;
    ctx->rowIndex = rowIndex;
    ctx->stackDepth = 0;
    ctx->errorCode = 0;
    ctx->errorText[0] = '\0';
    if (ctx->rowPool) {
        // Identifier values persist from row to row and may point into the pool. They have to be
        // reset before the pool is emptied, or they would be left pointing at freed memory.
        for (uint32_t i = 0; i < ctx->identCount; ++i)
            if (ctx->idents[i].value.type == wxsmQvText) ctx->idents[i].value = wxsmqEmptyText();
        wxsmqLock();
        wxmmFreeCtxF(ctx->rowPool, 1, WXMM_COMMENT);
        wxsmqUnlock();
    } else {
        ctx->rowPool = wxmmCreatePoolCtxF(wxmmUsageStatsMgr, 512, nullptr, WXMM_COMMENT);
    }
}

}  // namespace

// Values are copied into the stack. A push onto a full stack is dropped with error 9837, so the 64
// slots are never overrun.
void wxsmQueryPushValue(wxsmQueryCtxT *ctx, const wxsmQueryValueT *value)
{
    if (ctx->stackDepth >= wxsmQueryStackSize) {
        wxsmQueryFatalError(ctx, 9837, ctx->stackDepth);
        return;
    }
    ctx->stack[ctx->stackDepth++] = *value;
}

wxsmQueryValueT *wxsmQueryPopValue(wxsmQueryValueT *out, wxsmQueryCtxT *ctx)
{
    // On an empty stack the depth stays 0 and slot 0 is handed out again, so a program with too
    // few operands reads a leftover value and never memory below the stack.
    if (ctx->stackDepth > 0) --ctx->stackDepth;
    *out = ctx->stack[ctx->stackDepth];
    return out;
}

wxsmQueryValueT *wxsmQueryEvaluateIdentifier(wxsmQueryValueT *out, wxsmQueryCtxT *ctx, const wxsmQueryInstT *inst)
{
    // The operand is an index into the context's identifiers. A bad one still fills the result
    // with 0, so the caller never sees an unset value.
    if (inst->operand.value >= ctx->identCount) {
        wxsmQueryFatalError(ctx, 9815, static_cast<unsigned>(wxsmQop_None));
        *out = wxsmqNumber(0);
        return out;
    }
    wxsmQueryIdentT *id = &ctx->idents[inst->operand.value];
    switch (id->kind) {
    case wxsmQop_DESC: wxsmQueryEvaluateRowDesc(ctx, id); break;
    // The signed row number is widened before it becomes unsigned, so -1 turns into 2^64 - 1 and
    // not into 4294967295.
    case wxsmQop_ROW: id->value = wxsmqNumber(static_cast<uint64_t>(static_cast<int64_t>(ctx->rowNumber))); break;
    case wxsmQop_ROWCOUNT: id->value = wxsmqNumber(static_cast<uint64_t>(static_cast<int64_t>(ctx->rowCount))); break;
    case wxsmQop_VARIABLE: wxsmQueryEvaluateMember(ctx, id); break;
    default: wxsmQueryFatalError(ctx, 9815, id->kind); break;
    }
    *out = id->value;
    return out;
}

wxsmQueryValueT *wxsmQueryInterpreter(wxsmQueryValueT *result, wxsmQueryCtxT *ctx)
{
    // The error code is tested before each instruction, so the one that fails is the last to run.
    // The result is then whatever slot 0 holds, and callers must look at the error code first.
    for (const wxsmQueryInstT *i = ctx->firstInst; i && !ctx->errorCode; i = i->next) x_Step(ctx, i);
    *result = ctx->stack[0];
    return result;
}

int32_t wxsmQuerySelectRow(wxsmQueryCtxT *ctx, const void *rowArray, int32_t rowNumber, uint32_t rowIndex)
{
    // A context that selects everything skips the program altogether, so its registers, error code
    // and row fields are not touched.
    if (ctx->selectAll) return 1;
    x_PrepareRow(ctx, rowArray, rowNumber, rowIndex);
    wxsmQueryValueT r;
    wxsmQueryInterpreter(&r, ctx);
    // A row whose evaluation failed is not selected; the reason stays in the context until
    // x_PrepareRow clears it for the next row.
    if (ctx->errorCode) return 0;
    return x_IsTrue(r) ? 1 : 0;
}

// Gives the value itself where wxsmQuerySelectRow gives a yes or no; the return is 0 for success
// and 2 for an error. A text result may lie in the row pool, so it has to be used or copied before
// the next row is evaluated on this context.
int32_t wxsmQueryExecute(wxsmQueryCtxT *ctx, const void *rowArray, int32_t rowNumber, uint32_t rowIndex,
                         wxsmQueryValueT *result)
{
    if (ctx->selectAll) {
        *result = wxsmqNumber(1);
        return 0;
    }
    x_PrepareRow(ctx, rowArray, rowNumber, rowIndex);
    wxsmQueryInterpreter(result, ctx);
    return ctx->errorCode ? 2 : 0;
}
