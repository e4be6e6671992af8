// Value routines that schema loading and validation share: canonical
// texts of decimals, integers and hexBinary values, integer and float
// readers, comparisons of decimals, floats and typed values, and the
// lookup of a keyword in a sorted value table.  Each text routine serves
// single-byte (and ASCII-based multi-byte) data and, in its U twin, UTF-16
// data; the twins give the same results.
#include <cstdlib>
#include <cstring>

#include "dezint.h"

int VxsuEnumCmp(const void *key, const void *entry)
{
    const uint8_t *a = static_cast<const uint8_t *>(key);
    const uint8_t *b = static_cast<const uint8_t *>(static_cast<const DezEnameRec *>(entry)->text);
    for (;; ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
        if (!*a) return 0;
    }
}

int VxsuUEnumCmp(void *nls, const void *key, const void *entry)
{
    int r = pdnluCmpBinStr(static_cast<const pdnluCtx *>(nls), static_cast<const uint16_t *>(key),
                           static_cast<const uint16_t *>(static_cast<const DezEnameRec *>(entry)->text), SIZE_MAX,
                           PDNLU_CMP_EXACT);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}
