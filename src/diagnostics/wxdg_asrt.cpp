// Assertion call.  Until trace dumps exist it prints the reason and aborts.
#include "wxdg.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "main/wxmn.h"

uint32_t wxdgInSystemError = 0;

int wxdgasrt(int line, const char *path, ...)
{
    // A second assertion while the first is handled ends the process; the
    // first one's report stands, so the exit status is non-zero.
    if (wxdgInSystemError) QuenvarExit(1, __FILE__, __LINE__);
    wxdgInSystemError = 1;
    printf("Assertion failed at line %ld of %s\n", static_cast<long>(line), path ? path : "?");
    va_list ap;
    va_start(ap, path);
    for (unsigned pos = 1;; ++pos) {
        int type = va_arg(ap, int);
        if (type == wxdgasrtEnd) break;
        switch (type) {
        case wxdgasrtInt: printf("Prm%u: %d\n", pos, va_arg(ap, int)); break;
        case wxdgasrtUInt: printf("Prm%u: %u\n", pos, va_arg(ap, unsigned)); break;
        case wxdgasrtStr: {
            const char *s = va_arg(ap, const char *);
            printf("Prm%u: 0x%lX%s\n", pos, reinterpret_cast<unsigned long>(s), s ? s : "");
            break;
        }
        case wxdgasrt64: printf("Prm%u: 0x%lX\n", pos, static_cast<unsigned long>(va_arg(ap, uint64_t))); break;
        case wxdgasrtObj: { (void)va_arg(ap, int); (void)va_arg(ap, void *); printf("Prm%u:\n", pos); break; }
        default: break;
        }
    }
    va_end(ap);
    fflush(stdout);
    abort();
}
