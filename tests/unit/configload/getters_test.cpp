// The attribute getters: every bad value raises its key with the element,
// the attribute and the value; numbers are read strictly (nothing past a
// range is truncated).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cfgload_env.h"
#include "memmgr/wxmm.h"
#include "vek.h"

namespace {

// Selects the getter that RunGetter calls, so that one table can drive getters with different
// signatures.
enum Kind { Required, Unsigned, InRange, WithMin, Hex, Port, Ub8, Validity, SitePrefix, MapPrefix };

struct Case {
    Kind        kind;
    const char *text;     // null: the attribute is absent
    // InRange uses both bounds and WithMin only lo; the other kinds ignore them.
    uint32_t    lo, hi;
    const char *key;      // "" when the getter returns
    // Compared only when key is empty. For the two prefix checks, 1 means accepted.
    uint64_t    value;
};

// Many rows sit on the two sides of a limit. 4294967295 is the largest 32-bit value and passes,
// while 4294967296 must raise and not wrap to 0. Hex ends at 0x7fffffff and Ub8 at
// 9223372036854775807, the signed maxima of 32 and 64 bits. Hex text without a 0x prefix is read
// as decimal: "31" gives 31, not 49. Blanks around a number are accepted, but letters after it are
// not.
const Case kCases[] = {
    {Required, nullptr, 0, 0, "marlpost:cfg:nullparam", 0},
    {Required, "x", 0, 0, "", 0},
    {Unsigned, "0", 0, 0, "", 0},
    {Unsigned, "4294967295", 0, 0, "", 4294967295u},
    {Unsigned, "4294967296", 0, 0, "marlpost:cfg:invalid_unsigned_integer", 0},
    {Unsigned, "5000000000", 0, 0, "marlpost:cfg:invalid_unsigned_integer", 0},
    {Unsigned, "-1", 0, 0, "marlpost:cfg:invalid_unsigned_integer", 0},
    {Unsigned, "12abc", 0, 0, "marlpost:cfg:invalid_unsigned_integer", 0},
    {Unsigned, "", 0, 0, "marlpost:cfg:invalid_unsigned_integer", 0},
    {Unsigned, " 42 ", 0, 0, "", 42},
    {InRange, "0", 1, 4294967295u, "marlpost:cfg:out_of_range(1, 4294967295)", 0},
    {InRange, "32768", 1, 32767, "marlpost:cfg:out_of_range(1, 32767)", 0},
    {InRange, "32767", 1, 32767, "", 32767},
    {InRange, nullptr, 1, 32767, "marlpost:cfg:nullparam", 0},
    {WithMin, "255", 256, 0, "marlpost:cfg:less_than_min(256)", 0},
    {WithMin, "256", 256, 0, "", 256},
    {Hex, "0x1F", 0, 0, "", 31},
    {Hex, "0X1f", 0, 0, "", 31},
    {Hex, "31", 0, 0, "", 31},
    {Hex, "0x80000000", 0, 0, "marlpost:cfg:invalid_unsigned_integer", 0},
    {Hex, "0x7fffffff", 0, 0, "", 0x7fffffff},
    {Hex, "0xg", 0, 0, "marlpost:cfg:invalid_unsigned_integer", 0},
    {Port, "0", 0, 0, "marlpost:cfg:invalid_port_num", 0},
    {Port, "65536", 0, 0, "marlpost:cfg:invalid_port_num", 0},
    {Port, "65535", 0, 0, "", 65535},
    {Port, "80x", 0, 0, "marlpost:cfg:invalid_port_num", 0},
    {Ub8, "9223372036854775807", 0, 0, "", 9223372036854775807ull},
    {Ub8, "9223372036854775808", 0, 0, "marlpost:cfg:invalid_unsigned_integer", 0},
    {Ub8, "-5", 0, 0, "marlpost:cfg:invalid_unsigned_integer", 0},
    {Ub8, "12 x", 0, 0, "marlpost:cfg:invalid_unsigned_integer", 0},
    {Validity, "10", 0, 0, "", 10},
    {Validity, "11", 0, 0, "marlpost:cfg:out_of_range(0, 10)", 0},
    {SitePrefix, "/a", 0, 0, "", 1},
    {SitePrefix, "a", 0, 0, "marlpost:cfg:invalid_value", 0},
    {MapPrefix, "*", 0, 0, "", 1},
    {MapPrefix, "x", 0, 0, "marlpost:cfg:invalid_value", 0},
};

// Required yields no number, so its rows show only whether the getter raises. The signed results
// are cast to uint64_t to share one return type.
uint64_t RunGetter(pdehCtx *ex, const Case &c, VezNode *e)
{
    // Null when V is absent. Some getters take this text directly; the others get only the element
    // and the name and find the value themselves.
    const char *t = static_cast<const char *>(VezGetAttribute(e, "V"));
    switch (c.kind) {
    case Required: XMLCfg_GetRequiredAttribute(ex, e, "V"); return 0;
    case Unsigned: return GetUnsignedInteger(ex, t, e, "V");
    case InRange: return GetUnsignedIntegerInRange(ex, e, "V", c.lo, c.hi);
    case WithMin: return GetRequiredUnsignedIntegerWithMinimum(ex, e, "V", c.lo);
    case Hex: return GetUnsignedHexInteger(ex, t, e, "V");
    case Port: return GetPortNum(ex, t, e, "V");
    case Ub8: return static_cast<uint64_t>(GetRequiredUb8Integer(ex, e, "V"));
    case Validity: return GetValidity(ex, t, e, "V");
    case SitePrefix: return static_cast<uint64_t>(SiteUrlPrefixValid(ex, t, e, "V"));
    case MapPrefix: return static_cast<uint64_t>(MappingUrlPrefixValid(ex, t, e, "V"));
    }
    return 0;
}

TEST(Getters, KeysAndValues)
{
    for (const Case &c : kCases) {
        std::string text = "<QUENVAR><GENERAL><HOST";
        if (c.text) text += std::string(" V=\"") + c.text + "\"";
        text += "/></GENERAL></QUENVAR>";
        Doc d(text);
        VezNode *e = d.Find("HOST");
        ASSERT_NE(e, nullptr) << text;
        uint64_t got = 0;
        // got is assigned only if the getter returns, so after a raise it still holds 0 and says
        // nothing about the getter.
        Raised r = CatchCfg([&](pdehCtx *ex) { got = RunGetter(ex, c, e); });
        SCOPED_TRACE(text);
        // Also catches a raise in a row that should succeed, because such a row expects an empty
        // key.
        EXPECT_EQ(r.key, c.key);
        if (!*c.key) {
            EXPECT_EQ(got, c.value);
        } else {
            EXPECT_EQ(r.attribute, "V");
            // An absent attribute is reported with the word NULL as its value.
            EXPECT_EQ(r.value, c.text ? c.text : "NULL");
            // The path starts at the element at fault and goes outward to the root.
            EXPECT_EQ(r.path, "HOST<-GENERAL<-QUENVAR");
        }
    }
}

// A key formed from a getter's bounds is raised as it is and nobody frees
// it: the same refusal again raises the one kept copy, so a server that
// checks documents and goes on does not grow by a key each time.
TEST(Getters, AFormedKeyIsKeptOnce)
{
    // The value 3 lies below both ranges and below the minimum of 4 used here, so each call is
    // refused.
    Doc d("<QUENVAR><GENERAL><HOST V=\"3\"/></GENERAL></QUENVAR>");
    VezNode *e = d.Find("HOST");
    ASSERT_NE(e, nullptr);
    auto refuse = [&](uint32_t lo, uint32_t hi) {
        return CatchCfg([&](pdehCtx *ex) { GetUnsignedIntegerInRange(ex, e, "V", lo, hi); });
    };
    const Raised a = refuse(5, 9), b = refuse(5, 9), other = refuse(6, 9);
    const Raised m1 = CatchCfg([&](pdehCtx *ex) { GetRequiredUnsignedIntegerWithMinimum(ex, e, "V", 4); });
    const Raised m2 = CatchCfg([&](pdehCtx *ex) { GetRequiredUnsignedIntegerWithMinimum(ex, e, "V", 4); });
    EXPECT_EQ(a.key, "marlpost:cfg:out_of_range(5, 9)");
    EXPECT_EQ(other.key, "marlpost:cfg:out_of_range(6, 9)");
    EXPECT_EQ(m1.key, "marlpost:cfg:less_than_min(4)");
    EXPECT_EQ(a.keyText, b.keyText);
    EXPECT_NE(a.keyText, other.keyText);
    EXPECT_EQ(m1.keyText, m2.keyText);
}

TEST(Getters, CopiesOutliveTheDocument)
{
    char *copy = nullptr;
    // Starts as a non-null dummy that is not dereferenced, so the null check at the end proves
    // that the copy function returned null for the missing attribute.
    char *absent = reinterpret_cast<char *>(1);
    {
        // The document is destroyed at the end of this block. Reading copy afterwards works only
        // if its characters do not live in the document.
        Doc d("<QUENVAR NAME=\"abc\"/>");
        Raised r = CatchCfg([&](pdehCtx *ex) {
            copy = XMLCfg_CopyRequiredAttribute(ex, d.Root(), "NAME", pDefaultCtx_wxmmg);
            absent = XMLCfg_CopyAttribute(d.Root(), "OTHER", pDefaultCtx_wxmmg);
        });
        EXPECT_FALSE(r.raised);
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "abc");
    EXPECT_EQ(absent, nullptr);
    // The copy belongs to the caller, who must free it through the memory manager that allocated
    // it.
    wxmmFreeF(copy, WXMM_COMMENT);
}

TEST(Getters, Comparators)
{
    // The two fields order the records in opposite ways: "Accept" comes before "Cookie", but "zz"
    // comes after "aa". The results -1 and 1 therefore show that headers are ordered by the first
    // field and cookies by the second.
    struct Rec { const char *a; const char *b; };
    Rec x{"Accept", "zz"}, y{"Cookie", "aa"};
    const Rec *px = &x, *py = &y;
    // The arguments are pointers to record pointers, which is what qsort passes for an array of
    // pointers.
    EXPECT_EQ(XMLCfg_CompareHttpHeaderStructs(&px, &py), -1);
    EXPECT_EQ(XMLCfg_CompareMVCookieStructs(&px, &py), 1);
    // 0xe9 is 233 as an unsigned byte and sorts after 'a', which is 97; as a signed char it would
    // be -23 and sort before it.
    EXPECT_EQ(XMLCfg_CompareRequestHeaders("\xe9", "a"), 1);   // bytes compare unsigned
    EXPECT_EQ(XMLCfg_CompareCookies("a", "a"), 0);
}

}  // namespace
