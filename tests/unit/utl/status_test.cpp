// Status codes and their texts.
#include <gtest/gtest.h>

#include "utl/wxut.h"

namespace {

struct StatusCase {
    int32_t     code;
    const char *text;   // null: the code has no text
};

TEST(StatusText, TableLookups)
{
    const StatusCase cases[] = {
        {0, "success"},
        {2, "failure"},
        {10, "WXSTATUS_SYSTEM_WIDE_MAX"},
        {11, nullptr},
        {255, nullptr},
        {256, "WXSTATUS_MM_GC_SUCCESS"},
        {519, "buffer finished before \\n found"},
        {777, "time in range"},
        {785, "No OS is live"},
        {1041, "client aborted connection, OS request aborted "},
        {1042, "ESI processor aborts fragment request, OS request aborted "},
        {1537, nullptr},
        {1793, "an existing entry already exists in the dynamic hash index"},
        {1794, "record not found"},
        {1795, "bucket not found"},
        {1796, "WXSTATUS_UT_HI_NO_SUCH_KEY"},
        {2830, "failure"},
        {3088, "WXSTATUS_SC_MAX"},
        {3328, nullptr},
        {3331, "an existing entry already exists in the POST data cache"},
        {3332, nullptr},
        {3588, nullptr},
        {3589, nullptr},
        {-1, nullptr},
        {INT32_MIN, nullptr},
        {INT32_MAX, nullptr},
    };
    for (const StatusCase &c : cases) {
        const char *t = wxstatusToString(c.code);
        if (c.text)
            EXPECT_STREQ(t, c.text) << c.code;
        else
            EXPECT_EQ(t, nullptr) << c.code;
    }
}

TEST(StatusText, RepeatedLookupReturnsTheSamePointer)
{
    const char *a = wxstatusToString(1795);
    const char *b = wxstatusToString(1795);
    EXPECT_EQ(a, b);
    // A miss in between leaves the remembered row valid.
    EXPECT_EQ(wxstatusToString(1797 + 1), nullptr);
    EXPECT_EQ(wxstatusToString(1795), a);
    EXPECT_EQ(wxstatusToString(2), wxstatusToString(2));
}

TEST(StatusText, EveryNamedCodeHasItsText)
{
    EXPECT_EQ(WXSTATUS_UT_HI_ENTRY_EXISTS, 1793);
    EXPECT_EQ(WXSTATUS_UT_HI_NO_SUCH_KEY, 1796);
    EXPECT_EQ(WXSTATUS_PB_SIZE_EXCEEDS_LIMIT, WXSTATUS_PB_BASE + 1);
    EXPECT_STREQ(wxstatusToString(WXSTATUS_BE_PREMATURE_CLOSE), "WXSTATUS_BE_PREMATURE_CLOSE");
    EXPECT_STREQ(wxstatusToString(WXSTATUS_NET_WOULD_BLOCK), "operation would block");
}

}  // namespace
