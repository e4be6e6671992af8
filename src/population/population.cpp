// Start-up of population.
#include "population.h"

int Population_Init(void) { return 0; }
