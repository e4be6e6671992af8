// Process-manager integration.
// INCOMPLETE: registration with the process manager's notification client
// is not connected yet; the phases do nothing.
#include "wxmn.h"

void wxmnkravInitPhase1(void) {}
void wxmnkravInitPhase2(void) {}
void wxmnkravTerminate(void) {}
