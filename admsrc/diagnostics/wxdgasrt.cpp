// The administration server's assertion call.
#include "diagnostics/admdg.h"

#include "logging/admlg.h"

namespace marlposta {

void wxdgasrt(int line, const char *path, wxdgasrtParamType, ...)
{
    // The common exit writes the caller's place and the status into the
    // event log; a zero status would report the fault as a clean stop and
    // leave no line at all.
    QuenvarExit(1, path ? path : "", line);
}

}  // namespace marlposta
