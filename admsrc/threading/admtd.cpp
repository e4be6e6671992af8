// Suspend and resume of the administration server's threads.
#include "threading/admtd.h"

#include "memmgr/wxmm.h"

namespace marlposta {

void wxtdThread_Suspend(int32_t type, uint32_t index)
{
    (void)wxtdThread_TimedSuspendF(type, index, 0, WXMM_COMMENT);
}

void wxtdThread_Resume(int32_t type, uint32_t index)
{
    wxtdThread_ResumeF(type, index, WXMM_COMMENT);
}

}  // namespace marlposta
