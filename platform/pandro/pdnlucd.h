// Unicode tables of the national-language layer, generated into
// pdnlucd.cpp by vek/tools/gen_ucd.py.
#ifndef PDNLUCD_H
#define PDNLUCD_H

#include <cstdint>

#include "pandro.h"

struct pdnlUcdRange { uint32_t start; uint8_t prop; };   // property byte from start on
struct pdnlUcdPair  { uint16_t a, b; };                   // mapping a -> b, or range a..b

extern const pdnlUcdRange pdnlUcdProp[];
extern const uint32_t     pdnlUcdPropCount;
extern const pdnlUcdPair  pdnlUcdLower[];
extern const uint32_t     pdnlUcdLowerCount;
extern const pdnlUcdPair  pdnlUcdXmlLetter[];
extern const uint32_t     pdnlUcdXmlLetterCount;
extern const pdnlUcdPair  pdnlUcdXmlNameChar[];
extern const uint32_t     pdnlUcdXmlNameCharCount;

#endif
