// Exception frames over sigsetjmp/siglongjmp.  Each thread keeps the
// innermost active frame context so that a fault signal can be turned
// into a return to the frame that guards the faulting code.
#include "pandro.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr uint32_t kCtxMagic = 0x5a495a31;
thread_local pdehCtx *t_active = nullptr;   // innermost context with frames

struct sigaction g_prevSegv, g_prevBus;
bool g_faultInstalled = false;

void x_faultHandler(int sig, siginfo_t *info, void *uc)
{
    pdehRecoverFault(sig);
    // No frame guards this fault: hand it to whoever was installed before.
    struct sigaction *prev = sig == SIGBUS ? &g_prevBus : &g_prevSegv;
    if (prev->sa_flags & SA_SIGINFO) {
        if (prev->sa_sigaction) { prev->sa_sigaction(sig, info, uc); return; }
    } else if (prev->sa_handler != SIG_DFL && prev->sa_handler != SIG_IGN && prev->sa_handler) {
        prev->sa_handler(sig);
        return;
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void x_installFaultHandler()
{
#ifdef PDEH_NO_FAULT_RECOVERY
    // Builds that look for memory faults see them where they happen.
    return;
#endif
    if (g_faultInstalled) return;
    g_faultInstalled = true;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = x_faultHandler;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &g_prevSegv);
    sigaction(SIGBUS, &sa, &g_prevBus);
}
}  // namespace

extern "C" {

int ZizInitialize(pdehCtx *ctx, void *, void *, void *)
{
    ctx->top = nullptr;
    ctx->outer = nullptr;
    ctx->magic = kCtxMagic;
    return 0;
}

void ZizTerminate(pdehCtx *ctx)
{
    if (t_active == ctx) t_active = ctx->outer;
    ctx->top = nullptr;
    ctx->magic = 0;
}

void pdehpinf(pdehCtx *ctx, pdehFrame *frame)
{
    x_installFaultHandler();
    frame->owner = ctx;
    frame->key = nullptr;
    frame->errCtx = nullptr;
    frame->file = nullptr;
    frame->line = 0;
    frame->prev = ctx->top;
    if (ctx->top == nullptr && t_active != ctx) {
        ctx->outer = t_active;
        t_active = ctx;
    }
    ctx->top = frame;
}

void pdehptrf(pdehCtx *ctx, pdehFrame *frame)
{
    // Frames are removed innermost first; removing an outer frame drops
    // every frame above it as well.
    pdehFrame *f = ctx->top;
    while (f && f != frame) f = f->prev;
    if (f) ctx->top = f->prev;
    if (ctx->top == nullptr && t_active == ctx) t_active = ctx->outer;
}

void pdehpdt(pdehCtx *ctx, const char *key, void *errCtx, int, const char *file, int line)
{
    pdehFrame *f = ctx ? ctx->top : nullptr;
    if (!f) {
        fprintf(stderr, "Unhandled exception %s at %s:%d\n", key ? key : "?", file ? file : "?", line);
        abort();
    }
    f->key = key;
    f->errCtx = errCtx;
    f->file = file;
    f->line = line;
    siglongjmp(f->jb, 1);
}

int pdehRecoverFault(int sig)
{
    pdehCtx *ctx = t_active;
    if (!ctx || !ctx->top) return 0;
    pdehFrame *f = ctx->top;
    f->key = sig == SIGBUS ? "SIGBUS" : "SIGSEGV";
    siglongjmp(f->jb, 2);
}

}  // extern "C"
