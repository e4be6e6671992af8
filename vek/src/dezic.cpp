// Identity constraints (key, unique, keyref) over the scopes of the
// elements that declare them.
#include "dezint.h"

uint32_t VxsvMixedTextIC(DezCtx *, const void *) { return 0; }
