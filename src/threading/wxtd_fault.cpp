// Fault signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL) and the trace-dump
// signal: the handlers, their reason blocks and the trace dumps they
// write, and the program's end (wxtdFaultEnd).  The fault handlers are
// installed only when trace dumps are enabled; otherwise the faults keep
// their default action.
#include "wxtd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"

namespace {
struct CodeNames {
    int                sig;
    const char        *caught;
    const char        *lastLine;
    int                count;
    const char *const *names;   // code n at names[n - 1]
};

const char *const kSegvCodes[] = {"SEGV_MAPERR", "SEGV_ACCERR"};
const char *const kBusCodes[] = {"BUS_ADRALN", "BUS_ADRERR", "BUS_OBJERR"};
const char *const kFpeCodes[] = {"FPE_INTDIV", "FPE_INTOVF", "FPE_FLTDIV", "FPE_FLTOVF",
                                 "FPE_FLTUND", "FPE_FLTRES", "FPE_FLTINV", "FPE_FLTSUB"};
const char *const kIllCodes[] = {"ILL_ILLOPC", "ILL_ILLOPN", "ILL_ILLADR", "ILL_ILLTRP",
                                 "ILL_PRVOPC", "ILL_PRVREG", "ILL_COPROC", "ILL_BADSTK"};

const CodeNames kSignals[] = {
    {SIGSEGV, "Caught SIGSEGV", "Faulting Address: 0x", 2, kSegvCodes},
    {SIGBUS, "Caught SIGBUS", "Faulting Address: 0x", 3, kBusCodes},
    {SIGFPE, "Caught SIGFPE", "Address of faulting instruction: 0x", 8, kFpeCodes},
    {SIGILL, "Caught SIGILL", "Address of faulting instruction: 0x", 8, kIllCodes},
};

const char kUsr1Reason[] = "Caught SIGUSR1. Dumping current status without exiting.\n";

typedef int (*ReasonPrinter)(const siginfo_t *info);

// The reason printer of a fault's dump with its signal information.
struct FaultReason {
    ReasonPrinter      printer;
    const siginfo_t   *info;
};

int x_FaultReason(void *arg)
{
    const FaultReason *r = static_cast<const FaultReason *>(arg);
    return r->printer(r->info);
}

int x_PrintReason(int sig, const siginfo_t *info)
{
    char buf[256];
    int n = wxdgsigFormatReason(sig, info, buf, sizeof buf);
    if (n > 0) wxdgtioPrintf("%s", buf);
    return 0;
}

int x_Usr1Reason(void *)
{
    return wxdgsigUsr1PrintReason();
}

void x_UnblockOrFail(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    int rc = pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    if (rc != 0) wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, rc, wxdgasrtEnd);
}

// The end of a program that dies of the fault itself: the dump first (the
// event's report takes the event log's lock, which the faulting thread
// may hold), then the event, then the signal once more with its default
// action.  A second fault, also one inside the dump, aborts at once.
[[noreturn]] void x_FaultRaise(int sig, siginfo_t *info, int msg, ReasonPrinter printer)
{
    if (wxdgInSystemError.exchange(1)) abort();
    FaultReason reason = {printer, info};
    wxdgtd(1, x_FaultReason, &reason);
    wxlgReport_Inform(msg, wxlgModDiagnostics, wxlgSevAlert);
    signal(sig, SIG_DFL);
    x_UnblockOrFail(sig);
    raise(sig);
    // A signal the kernel raised for a faulting instruction comes again
    // when the handler returns; one sent by another process does not.
    _exit(128 + sig);
}

void x_Fault(int sig, siginfo_t *info, int msg, ReasonPrinter printer)
{
    // A fault inside an armed recovery frame returns to that frame; this
    // handler replaced the runtime's own fault handler.
    if (sig == SIGSEGV || sig == SIGBUS) pdehRecoverFault(sig);
    if (wxtdThread_GetProgram()->faultEnd == wxtdFaultRaise) x_FaultRaise(sig, info, msg, printer);

    x_UnblockOrFail(SIGABRT);
    x_UnblockOrFail(SIGSEGV);
    x_UnblockOrFail(SIGBUS);
    x_UnblockOrFail(SIGFPE);
    x_UnblockOrFail(SIGILL);
    if (!wxdgInSystemError.exchange(1)) {
        if (wxtdThread_GetTerminate() == 0) wxlgReport_Inform(msg, wxlgModDiagnostics, wxlgSevAlert);
        if (wxdgTraceDumpEnabled()) {
            FaultReason reason = {printer, info};
            wxdgtd(1, x_FaultReason, &reason);
        }
    }
    abort();
}
}  // namespace

int wxdgsigFormatReason(int sig, const siginfo_t *info, char *buf, size_t size)
{
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    const CodeNames *cn = nullptr;
    for (const CodeNames &c : kSignals)
        if (c.sig == sig) cn = &c;
    if (!cn || !info) return 0;
    char code[64];
    if (info->si_code >= 1 && info->si_code <= cn->count)
        snprintf(code, sizeof code, "Signal Code: %s", cn->names[info->si_code - 1]);
    else
        snprintf(code, sizeof code, "Signal Code: unknown number %d", info->si_code);
    int n = snprintf(buf, size, "%s\nError Number: %d\n%s\n%s%lx\n", cn->caught, info->si_errno, code, cn->lastLine,
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(info->si_addr)));
    if (n < 0) { buf[0] = '\0'; return 0; }
    return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

int wxdgsigSegvPrintReason(const siginfo_t *info) { return x_PrintReason(SIGSEGV, info); }
int wxdgsigBusPrintReason(const siginfo_t *info) { return x_PrintReason(SIGBUS, info); }
int wxdgsigFpePrintReason(const siginfo_t *info) { return x_PrintReason(SIGFPE, info); }
int wxdgsigIllPrintReason(const siginfo_t *info) { return x_PrintReason(SIGILL, info); }

int wxdgsigUsr1PrintReason(void)
{
    wxdgtioPrintf("%s", kUsr1Reason);
    return 0;
}

void wxdgsigSegvHandler(int sig, siginfo_t *info, void *) { x_Fault(sig, info, 13601, wxdgsigSegvPrintReason); }
void wxdgsigBusHandler(int sig, siginfo_t *info, void *) { x_Fault(sig, info, 13602, wxdgsigBusPrintReason); }
void wxdgsigFpeHandler(int sig, siginfo_t *info, void *) { x_Fault(sig, info, 13603, wxdgsigFpePrintReason); }
void wxdgsigIllHandler(int sig, siginfo_t *info, void *) { x_Fault(sig, info, 13604, wxdgsigIllPrintReason); }

// A trace dump while the server keeps running, without the debugger
// command.  The trace-dump signal's handler only records the request; the
// FiberCtrl thread writes the dump through this in its next pass (a dump
// takes locks and allocates, which a signal handler must not).
void wxdgsigUsr1Handler(int)
{
    wxdgtd(0, x_Usr1Reason, nullptr);
}
