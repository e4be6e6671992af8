// Start-up of the heuristics.
#include "heuristics.h"

int Heuristics_Init(void)
{
    // The configuration carries no heuristics settings yet, so none can be
    // out of range.
    return 0;
}
