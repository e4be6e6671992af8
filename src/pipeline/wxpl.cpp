// The pipeline engine's start and stop.
#include "wxbr.h"

// No body processor exists yet, so there is no root pipeline to create.
void wxplPipelineStartup(void) {}
void wxplPipelineShutdown(void) {}
