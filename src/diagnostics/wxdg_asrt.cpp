// The assertion call: reports an internal inconsistency with the source
// position and typed parameters, in a trace dump when one is configured.
#include "wxdg.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "config/xmlcfg.h"
#include "process/wxproc.h"
#include "statistics/wxsm.h"

std::atomic<uint32_t> wxdgInSystemError{0};

namespace {
std::atomic<const wxdgProgramT *> x_Program{nullptr};
}  // namespace

void wxdgSetProgram(const wxdgProgramT *program) { x_Program.store(program); }
const wxdgProgramT *wxdgGetProgram(void) { return x_Program.load(); }

int wxdgasrtPrintReason(void *arg)
{
    wxdgasrtReasonT *r = static_cast<wxdgasrtReasonT *>(arg);
    wxdgtioPrintf("Assertion failed at line %d of %s\n", r->line, r->path ? r->path : "");
    for (unsigned pos = 1;; ++pos) {
        int type = va_arg(r->params, int);
        if (type == wxdgasrtEnd) break;
        switch (type) {
        case wxdgasrtInt: wxdgtioPrintf("Prm%u: %d\n", pos, va_arg(r->params, int)); break;
        case wxdgasrtUInt: wxdgtioPrintf("Prm%u: %u\n", pos, va_arg(r->params, unsigned)); break;
        case wxdgasrtStr: {
            const char *s = va_arg(r->params, const char *);
            wxdgtioPrintf("Prm%u: 0x%lX", pos, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s)));
            wxdgtioEscapeWriteString(s, wxdgMaxStrLen());
            wxdgtioPrintf("\n");
            break;
        }
        case wxdgasrt64:
            wxdgtioPrintf("Prm%u: 0x%lX\n", pos, static_cast<unsigned long>(va_arg(r->params, uint64_t)));
            break;
        case wxdgasrtObj: {
            int kind = va_arg(r->params, int);
            const void *obj = va_arg(r->params, const void *);
            wxdgtioPrintf("Prm%u:\n", pos);
            wxdgObjectDump(kind, obj, 0);
            break;
        }
        default: break;   // an unknown type word takes no value
        }
    }
    return 0;
}

int wxdgasrt(int line, const char *path, ...)
{
    const wxdgProgramT *program = x_Program.load();
    if (wxdgasrtEndFn end = program ? program->assertEnd : nullptr) {
        end(line, path);
        abort();   // an end that came back
    }
    // A failure while one is handled: the first one's report stands, and
    // the process ends with a failure status.
    if (wxdgInSystemError.exchange(1)) QuenvarExit(1, __FILE__, __LINE__);
    if (globalCfg.pddbgcPathName[0]) pddbgc(globalCfg.pddbgcPathName);

    const XMLCfg_TraceDumpT &td = globalCfg.traceDump;
    if (globalCfg.haveTraceDump && td.fileName[0]) {
        if (!td.assertion) return 0;   // the flag stays set
        if (!td.enabled) abort();
        wxdgasrtReasonT reason;
        reason.line = line;
        reason.path = path;
        va_start(reason.params, path);
        wxdgtd(1, wxdgasrtPrintReason, &reason);
        va_end(reason.params);
        abort();
    }
    printf("Assertion failed at line %ld of %s\n", static_cast<long>(line), path ? path : "");
    fflush(stdout);
    abort();
}
