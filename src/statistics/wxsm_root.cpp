// The statistics root and the globals that every counting component reads.
#include "wxsm.h"

std::atomic<wxsmRootBlkT *> wxsmRootBlk_p{nullptr};
wxmmCtx *pWxsmMemCtx = nullptr;
std::atomic<uint32_t> wxCurSecIndex{0};
