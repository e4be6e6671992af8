// Internal helpers of the national-language layer.
#ifndef PDNLINT_H
#define PDNLINT_H

#include "pandro.h"

const pdnlCs *pdnlCsById(uint32_t id);
uint32_t      pdnlCsIndex(const pdnlCs *cs);
uint32_t      pdnlCsCount(void);
const pdnlCs *pdnlCsAt(uint32_t index);

// Decodes one character of set cs at p (n bytes available).  Returns the
// bytes taken and the character in *cp (U+FFFD for bytes that do not
// decode, taking one byte); 0 when the bytes end inside a character and
// final is 0.  *shifted carries the double-byte state of stateful sets.
size_t pdnlDecodeOne(const pdnlCs *cs, const uint8_t *p, size_t n, int final, uint32_t *cp,
                     uint8_t *shifted);

#endif
