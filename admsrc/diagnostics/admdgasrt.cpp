// How a failed assertion ends the administration server.
#include "diagnostics/admdg.h"

#include "logging/admlg.h"

namespace marlposta {

void wxdgAdmAssertEnd(int line, const char *path)
{
    // The common exit writes the caller's place and the status into the
    // event log; a zero status would report the fault as a clean stop and
    // leave no line at all.
    QuenvarExit(1, path ? path : "", line);
}

}  // namespace marlposta
