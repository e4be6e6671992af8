// Capability rows of the node kinds: document order (0x01), child list
// (0x02), value (0x04), parent link (0x10), declaration kinds (0x20); and
// the parent-by-child validity matrix every tree operation asks.
#include "vekdomint.h"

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

// Rows are parents, columns children.  Elements and fragments hold
// elements, text, CDATA sections, entity references, processing
// instructions and comments; the document holds one element, processing
// instructions, comments and its document type; the document type holds
// entities, processing instructions, comments, notations and the two
// declaration kinds.  Nothing holds attributes, documents or fragments.
#define R0 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
const uint8_t vxpnvalid[23 * 23] = {
    R0,                                                                      // 0 none
    0, 1, 0, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,     // 1 element
    R0,                                                                      // 2 attribute
    R0,                                                                      // 3 text
    R0,                                                                      // 4 CDATA section
    R0,                                                                      // 5 entity reference
    R0,                                                                      // 6 entity
    R0,                                                                      // 7 processing instruction
    R0,                                                                      // 8 comment
    0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,     // 9 document
    0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,     // 10 document type
    0, 1, 0, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,     // 11 document fragment
    R0, R0, R0, R0, R0, R0, R0, R0, R0, R0, R0,                              // 12 to 22
};
#undef R0

const VezMemType vxpmemTypes[VXPMT_COUNT] = {
#define MT(id, name, size) {name, static_cast<uint32_t>(size)},
#include "vxpmemtypes.tbl"
#undef MT
};
