// Capability rows of the node kinds: document order (0x01), child list
// (0x02), value (0x04), parent link (0x10), declaration kinds (0x20).
#include "vxpint.h"

const uint8_t vxpntypes[23] = {
    0,   // none
    19,  // element
    5,   // attribute
    21,  // text
    21,  // CDATA section
    20,  // entity reference
    36,  // entity
    21,  // processing instruction
    21,  // comment
    3,   // document
    18,  // document type
    3,   // document fragment
    0,   // notation
    48,  // element declaration
    48,  // attribute declaration
    16, 16, 16, 16, 16, 16, 16, 16,  // content-model particles
};
const VezMemType vxpmemTypes[VXPMT_COUNT] = {
#define MT(id, name, size) {name, static_cast<uint32_t>(size)},
#include "vxpmemtypes.tbl"
#undef MT
};
