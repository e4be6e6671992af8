// Who processes a document's markup: this cache, the surrogate further
// down that announced it can, or nobody.
#include <gtest/gtest.h>

#include "esi/ppc.h"

// With raw on and 0x4 required, announcing 0x4 gives 1 but announcing 0x40 gives 2. With
// 0x80000004 required, announcing 0x8 gives 1 and announcing nothing gives 3.
TEST(EsiNegotiate, Table)
{
    struct Case {
        const char *name;
        uint32_t raw, peer, down, required;
        int want;
    } cases[] = {
        {"raw off, downstream announces everything", 0, 0, 0xffffffffu, 0x4, 2},
        {"raw on, downstream processes ESI", 1, 0, 0x4, 0x4, 1},
        {"raw on, downstream processes only ESI-INV", 1, 0, 0x40, 0x4, 2},
        {"raw on, nothing announced", 1, 0, 0, 0x4, 2},
        {"a cluster member gets the markup it can process", 0, 1, 0x44, 0x44, 1},
        {"unknown token, nothing announced", 1, 0, 0, 0x80000004u, 3},
        {"unknown token, raw off", 0, 0, 0x4, 0x80000004u, 3},
        {"unknown token, downstream announces something", 1, 0, 0x8, 0x80000004u, 1},
        {"no markup needed", 1, 0, 0, 0, 1},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the row's name identifies the one
    // that failed.
    for (const Case &c : cases) EXPECT_EQ(wxesFmFeatureNegotiate(c.raw, c.peer, c.down, c.required), c.want) << c.name;
}
