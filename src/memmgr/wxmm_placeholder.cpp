// Placeholder until the memory manager lands.
#include "wxmm.h"
