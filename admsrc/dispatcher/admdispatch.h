// The administration server's dispatcher: the ring of dispatcher/dispatch.h,
// served by its one Dispatch thread on this server's thread table.  With
// no Dispatch thread, or with the ring full, a task runs inline in the
// queuing step.
#ifndef ADM_DISPATCH_H
#define ADM_DISPATCH_H

#include "dispatcher/dispatch.h"

namespace marlposta {

// This server's Dispatch threads: one thread of type Dispatch (4), an
// idle look at the stop state every 3 s, the ring at most 32767 entries,
// its assertions by this server's assertion call.  The start-up
// gives it to Dispatch_SetProgram before Dispatch_Init.
extern const DispatchProgramT Dispatch_AdminServer;

}  // namespace marlposta

#endif
