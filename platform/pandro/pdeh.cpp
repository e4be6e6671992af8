// Exception frames over sigsetjmp/siglongjmp.  Each thread keeps the
// innermost active frame context so that a fault signal can be turned
// into a return to the frame that guards the faulting code.
#include "pandro.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SANITIZE_ADDRESS__)
#define PDEH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PDEH_ASAN 1
#endif
#endif
#ifdef PDEH_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {
constexpr uint32_t kCtxMagic = 0x5a495a31;

struct sigaction g_prevSegv, g_prevBus;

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

}  // namespace

extern "C" {
__thread pdehCtx *pdehActive = nullptr;
int pdehFaultReady = 0;

// Once per process; kept out of the push so that the push stays a few
// stores (it runs for every guarded call).
__attribute__((noinline, cold)) void pdehInstallFaults(void)
{
    pdehFaultReady = 1;
#ifdef PDEH_NO_FAULT_RECOVERY
    // Builds that look for memory faults see them where they happen.
    return;
#endif
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = x_faultHandler;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &g_prevSegv);
    sigaction(SIGBUS, &sa, &g_prevBus);
}

}  // extern "C"

namespace {
// Back to the arm point of a frame, by the kind of jump its arm took.
[[noreturn]] void x_jump(pdehFrame *f, int how)
{
    f->how = how;
    if (f->light) {
#ifdef PDEH_ASAN
        // The frames jumped over leave their guard zones behind otherwise
        // (the library's long jumps clear them themselves).
        __asan_handle_no_return();
#endif
        __builtin_longjmp(f->lightJb, 1);
    }
    siglongjmp(f->jb, how);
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
    if (pdehActive == ctx) pdehActive = ctx->outer;
    ctx->top = nullptr;
    ctx->magic = 0;
}

void pdehpinf(pdehCtx *ctx, pdehFrame *frame) { pdehPushLight(ctx, frame); }

void pdehptrf(pdehCtx *ctx, pdehFrame *frame)
{
    // Frames are removed innermost first; removing an outer frame drops
    // every frame above it as well.
    pdehFrame *f = ctx->top;
    if (__builtin_expect(f != frame, 0)) {
        while (f && f != frame) f = f->prev;
        if (!f) {
            if (ctx->top == nullptr && pdehActive == ctx) pdehActive = ctx->outer;
            return;
        }
    }
    ctx->top = f->prev;
    if (ctx->top == nullptr && pdehActive == ctx) pdehActive = ctx->outer;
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
    x_jump(f, 1);
}

int pdehRecoverFault(int sig)
{
    pdehCtx *ctx = pdehActive;
    if (!ctx || !ctx->top) return 0;
    pdehFrame *f = ctx->top;
    f->key = sig == SIGBUS ? "SIGBUS" : "SIGSEGV";
    f->errCtx = nullptr;
    f->file = nullptr;
    f->line = 0;
    x_jump(f, 2);
}

}  // extern "C"
