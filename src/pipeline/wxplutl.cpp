// Diagnosis of pipelines: state names, dumps of pipelines and processor
// slots, and the processor status table.
#include <cinttypes>
#include <cstdarg>

#include "wxbr_int.h"

// Turns pipeline and processor states, flags and addresses into readable text on a FILE. Constant
// tables pair values with their names, and small helpers look names up there and print the dump
// lines. The pipeline dump prints its own fields, then calls the processor dump for its slots.
// This counter holds the leading spaces of the dump lines: a dump adds 2 after its title and must
// take the 2 off again before its closing line, so a slot dumped inside a pipeline sits two spaces
// deeper than the pipeline's fields.
int32_t wxplDumpIndent = 0;

namespace {
struct x_Name {
    uint32_t    value;
    const char *name;
};

const x_Name kProcStates[] = {
    {WXPL_PROC_STATE_NONE, "WXPL_PROC_STATE_NONE"},
    {WXPL_PROC_STATE_INIT, "WXPL_PROC_STATE_INIT"},
    {WXPL_PROC_STATE_STARVED, "WXPL_PROC_STATE_STARVED"},
    {WXPL_PROC_STATE_OVERFLOW, "WXPL_PROC_STATE_OVERFLOW"},
    {WXPL_PROC_STATE_SUSPENDED, "WXPL_PROC_STATE_SUSPENDED"},
    {WXPL_PROC_STATE_RESUME, "WXPL_PROC_STATE_RESUME"},
    {WXPL_PROC_STATE_WAIT, "WXPL_PROC_STATE_WAIT"},
    {WXPL_PROC_STATE_WAITCOMPLETE, "WXPL_PROC_STATE_WAITCOMPLETE"},
    {WXPL_PROC_STATE_ABORT, "WXPL_PROC_STATE_ABORT"},
    {WXPL_PROC_STATE_DONE, "WXPL_PROC_STATE_DONE"},
};
const x_Name kPipeStates[] = {
    {WXPL_PIPELINE_STATE_NONE, "WXPL_PIPELINE_STATE_NONE"},
    {WXPL_PIPELINE_STATE_INIT, "WXPL_PIPELINE_STATE_INIT"},
    {WXPL_PIPELINE_STATE_YIELD, "WXPL_PIPELINE_STATE_YIELD"},
    {WXPL_PIPELINE_STATE_SUSPENDED, "WXPL_PIPELINE_STATE_SUSPENDED"},
    {WXPL_PIPELINE_STATE_RESUME, "WXPL_PIPELINE_STATE_RESUME"},
    {WXPL_PIPELINE_STATE_ABORT, "WXPL_PIPELINE_STATE_ABORT"},
    {WXPL_PIPELINE_STATE_DONE, "WXPL_PIPELINE_STATE_DONE"},
};
// Row order matters for the output: set flags are printed in the order of the rows, not by bit
// value.
const x_Name kPipeFlags[] = {
    {WXPL_CTX_FLAG_PROC_DONE, "WXPL_CTX_FLAG_PROC_DONE"}, {WXPL_CTX_FLAG_INIT_DONE, "WXPL_CTX_FLAG_INIT_DONE"},
    {WXPL_CTX_FLAG_ABORTED, "WXPL_CTX_FLAG_ABORTED"},     {WXPL_CTX_FLAG_EOF, "WXPL_CTX_FLAG_EOF"},
    {WXPL_CTX_FLAG_INPUT, "WXPL_CTX_FLAG_INPUT"},         {WXPL_CTX_FLAG_OUTPUT, "WXPL_CTX_FLAG_OUTPUT"},
    {WXPL_CTX_FLAG_BLOCKED, "WXPL_CTX_FLAG_BLOCKED"},     {WXPL_CTX_FLAG_THROTTLED, "WXPL_CTX_FLAG_THROTTLED"},
};
const x_Name kProcFlags[] = {
    {WXPL_PIPE_PROC_FLAG_INIT_DONE, "WXPL_PIPE_PROC_FLAG_INIT_DONE"},
    {WXPL_PIPE_PROC_FLAG_INST_DONE, "WXPL_PIPE_PROC_FLAG_INST_DONE"},
    {WXPL_PIPE_PROC_FLAG_EOF_SET, "WXPL_PIPE_PROC_FLAG_EOF_SET"},
    {WXPL_PIPE_PROC_FLAG_EOF_ONLY, "WXPL_PIPE_PROC_FLAG_EOF_ONLY"},
    {WXPL_PIPE_PROC_FLAG_ABORT_ONLY, "WXPL_PIPE_PROC_FLAG_ABORT_ONLY"},
    {WXPL_PIPE_PROC_FLAG_ABORTED, "WXPL_PIPE_PROC_FLAG_ABORTED"},
};

// Linear search for an exact value, null when no row has it. With withNone false, the value 0
// counts as not found even if a row holds it.
template <size_t N> const char *x_Find(const x_Name (&t)[N], uint32_t v, bool withNone)
{
    for (const x_Name &n : t)
        if (n.value == v && (withNone || v != 0)) return n.name;
    return nullptr;
}

void x_Line(FILE *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void x_Line(FILE *out, const char *fmt, ...)
{
    // An empty string padded to the width of the indent writes just that many spaces.
    fprintf(out, "%*s", wxplDumpIndent, "");
    va_list ap;
    va_start(ap, fmt);
    vfprintf(out, fmt, ap);
    va_end(ap);
}

const char kClose[] = "----------------------------\n";

// As an integer the address prints through PRIxPTR in plain hex, while the text of %p differs
// between platforms.
uintptr_t x_Addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Puts the names on one line with no separator, each followed by its value in hex. The GUARD text
// ends the line, so with no known flag set only the indent and GUARD appear.
template <size_t N> void x_FlagNames(FILE *out, const x_Name (&t)[N], uint32_t flags, int guard)
{
    fprintf(out, "%*s", wxplDumpIndent, "");
    for (const x_Name &n : t)
        if (flags & n.value) fprintf(out, "%s(0x%x)", n.name, n.value);
    fprintf(out, "GUARD=%d\n", guard);
}

// Looks up with withNone true, so a state of 0 shows its row's name here. A value without a row
// prints after the unknown text as a signed number: 0xffffffff gives [-1].
template <size_t N>
void x_StateBlock(FILE *out, const char *type, int32_t index, const x_Name (&t)[N], uint32_t state,
                  const char *unknown)
{
    x_Line(out, "---------- eState_%s[%d] ----------\n", type, index);
    if (const char *name = x_Find(t, state, true)) x_Line(out, "%s(0x%x)\n", name, state);
    else x_Line(out, "%s[%d]\n", unknown, static_cast<int>(state));
    x_Line(out, kClose);
}
}  // namespace

// The result is a string constant and never null, so it can go straight into a %s and must not be
// freed. State 0 gives the unknown text.
const char *wxplProcStateStr(uint32_t state)
{
    const char *n = x_Find(kProcStates, state, false);
    return n ? n : "WXPL_PIPELINE_STATE_UNKNOWN";
}

const char *wxplPipeStateStr(uint32_t state)
{
    const char *n = x_Find(kPipeStates, state, false);
    return n ? n : "WXPL_PIPELINE_STATE_UNKNOWN";
}

// A null p prints nothing, and a null out means stdout. The index is only a label in the titles;
// it selects nothing. The pointers at the end are printed as addresses and not followed.
void wxplDumpPipeProcCtx(FILE *out, wxplPipeProcCtxT *p, int32_t index)
{
    if (!p) return;
    if (!out) out = stdout;
    x_Line(out, "---------- wxplPipeProcCtxT[%d] ----------\n", index);
    wxplDumpIndent += 2;
    x_Line(out, "@PipeProcCtx:0x%" PRIxPTR "\n", x_Addr(p));
    x_Line(out, "nMagic_wxplPipeProcCtx:0x%x\n", p->nMagic);
    x_Line(out, "Flags_wxplPipeProcCtx:0x%x\n", p->Flags);
    x_FlagNames(out, kProcFlags, p->Flags, 257);
    x_Line(out, "nTimeout_wxplPipeProcCtx:%" PRIu64 "\n", p->nTimeout);
    x_Line(out, "nAsyncOpCnt_wxplPipeProcCtx:%u\n", p->nAsyncOpCnt);
    x_Line(out, "eState_wxplPipeProcCtx:%u\n", p->eState);
    x_StateBlock(out, "wxplPipeProcCtx", index, kProcStates, p->eState, "WXPL_PROC_STATE_UNKNOWN");
    x_Line(out, "---------- wxplMsgVecT ----------\n");
    x_Line(out, "@MsgVec:0x%" PRIxPTR "\n", x_Addr(&p->MsgVec));
    x_Line(out, "nNumMsgs_wxplMsgVec:%u\n", p->MsgVec.nNumMsgs);
    // The count is printed above as it stands, but the loop also stops at wxplMaxMsgs, so a
    // damaged count can't run it on past that limit.
    for (uint32_t i = 0; i < p->MsgVec.nNumMsgs && i < wxplMaxMsgs; i++)
        x_Line(out, "nMsgNo_wxplMsgVec:%u\n", p->MsgVec.nMsgNo[i]);
    x_Line(out, kClose);
    x_Line(out, "pProcPvtCtx_wxplPipeProcCtx:0x%" PRIxPTR "\n", x_Addr(p->pProcPvtCtx));
    x_Line(out, "pProcEntry_wxplPipeProcCtx:0x%" PRIxPTR "\n", x_Addr(p->pProcEntry));
    x_Line(out, "pProcArg_wxplPipeProcCtx:0x%" PRIxPTR "\n", x_Addr(p->pProcArg));
    x_Line(out, "pFirstBrigade_wxplPipeProcCtx:0x%" PRIxPTR "\n", x_Addr(p->pFirstBrigade));
    // The indent goes back first, so that the closing line stands under the title.
    wxplDumpIndent -= 2;
    x_Line(out, kClose);
}

void wxplDumpPipeCtx(FILE *out, wxplCtxT *pipe, int32_t index)
{
    if (!pipe) return;
    if (!out) out = stdout;
    x_Line(out, "---------- wxplCtxT[%d] ----------\n", index);
    wxplDumpIndent += 2;
    x_Line(out, "@PipeCtx:0x%" PRIxPTR "\n", x_Addr(pipe));
    x_Line(out, "nMagic_wxplCtx:0x%x\n", pipe->nMagic);
    x_Line(out, "@Mutex_wxplCtx:0x%" PRIxPTR "\n", x_Addr(&pipe->Mutex));
    x_Line(out, "nProcCnt_wxplCtx:%u\n", pipe->nProcCnt);
    x_Line(out, "nTimeout_wxplCtx:%" PRIu64 "\n", pipe->nTimeout);
    x_Line(out, "nAsyncOpCnt_wxplCtx:%u\n", pipe->nAsyncOpCnt);
    x_Line(out, "Flags_wxplCtx:0x%x\n", pipe->Flags);
    x_Line(out, "eType_wxplCtx:%u\n", pipe->eType);
    x_StateBlock(out, "wxplCtx", index, kPipeStates, pipe->eState, "WXPL_PIPELINE_STATE_UNKNOWN");
    x_Line(out, "eState_wxplCtx:0x%x\n", pipe->eState);
    x_FlagNames(out, kPipeFlags, pipe->Flags, 129);
    x_Line(out, "pTxnCtx_wxplCtx:0x%" PRIxPTR "\n", x_Addr(pipe->pTxnCtx));
    x_Line(out, "pMemCtx_wxplCtx:0x%" PRIxPTR "\n", x_Addr(pipe->pMemCtx));
    x_Line(out, "@pipeProcCtx_wxplCtx:0x%" PRIxPTR "\n", x_Addr(pipe->pipeProcCtx));
    // Called with the indent already raised by 2, so a slot's title starts at 2 and its fields at
    // 4 when the pipeline dump began at 0.
    for (uint32_t i = 0; i < pipe->nProcCnt && i < wxplMaxProcs; i++)
        wxplDumpPipeProcCtx(out, &pipe->pipeProcCtx[i], static_cast<int32_t>(i));
    wxplDumpIndent -= 2;
    x_Line(out, kClose);
}

// Prints one row per slot and ignores the dump indent. The star marks the slot whose address
// equals current, so current must point into this pipeline's own slots; with null no row is
// marked.
void wxplDumpProcStatusF(FILE *out, wxplCtxT *pipe, wxplPipeProcCtxT *current)
{
    if (!pipe) return;
    if (!out) out = stdout;
    fputs(" Processor Name       Processor State                Br  Flags                      \n", out);
    fputs(" ==================== ============================== ==  ===========================\n", out);
    for (uint32_t i = 0; i < pipe->nProcCnt && i < wxplMaxProcs; i++) {
        wxplPipeProcCtxT *p = &pipe->pipeProcCtx[i];
        int n = 0;
        // Counts by walking to the null at the end of the list. No lock is taken here, so the list
        // must not change during the walk.
        for (wxbrBrigadeT *b = p->pFirstBrigade; b; b = b->pNext) n++;
        // The widths pad short text but don't cut long text: a name over 20 characters pushes the
        // rest of its row to the right.
        fprintf(out, "%c%20s %30s %2d ", p == current ? '*' : ' ', p->pProcEntry ? p->pProcEntry->pName : "",
                wxplProcStateStr(p->eState), n);
        for (const x_Name &f : kProcFlags)
            if (p->Flags & f.value) fprintf(out, "%s(0x%x)", f.name, f.value);
        fputc('\n', out);
    }
}
