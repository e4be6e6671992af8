// Surrogate feature negotiation: whether a document's markup is processed
// here or left to a surrogate further down that announced it can do it.
#include "ppc.h"

namespace {
// The features this cache processes: its older tags, ESI, ESI-Inline,
// the extended ESI versions and ESI-INV.
const uint32_t kHere = 0x7f;
}  // namespace

int wxesFmFeatureNegotiate(uint32_t propagateRaw, uint32_t fromPeer, uint32_t downstream, uint32_t required)
{
    const bool here = (required & ~kHere) == 0;
    const bool there = (required & ~downstream) == 0;
    if ((propagateRaw || fromPeer) && (there || (!here && downstream != 0))) return 1;
    return here ? 2 : 3;
}
