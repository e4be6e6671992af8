// The name tests (Name, NCName, QName, Nmtoken) in the three data modes:
// single-byte, UTF-16 and multi-byte data.
#include "validtest.h"

#include <string>

namespace {

struct NameRow {
    const char *s;
    int name, ncname, qname, nmtoken;
};

const NameRow kNames[] = {
    {"ab", 1, 1, 1, 1},   {"a:b", 1, 0, 1, 1}, {"a:", 1, 0, 0, 1}, {":b", 1, 0, 0, 1},
    {"a:b:c", 1, 0, 0, 1}, {"_a", 1, 1, 1, 1}, {"-a", 0, 0, 0, 1}, {"a-1.", 1, 1, 1, 1},
    {"1x", 0, 0, 0, 1},   {"", 0, 0, 0, 0},    {":", 1, 0, 0, 1},   {"a b", 0, 0, 0, 0},
    {"_:_", 1, 0, 1, 1},  {"a.b-c_d", 1, 1, 1, 1}, {"x$", 0, 0, 0, 0},
};

}  // namespace

TEST(VxpvNames, TheSameInEveryDataMode)
{
    for (const char *enc : {"US7ASCII", "WE8ISO8859P1", "UTF16", "UTF8"}) {
        Dtd t(enc);
        EXPECT_EQ(t.x->singleByte != 0, (enc[0] == 'U' && enc[1] == 'S') || enc[0] == 'W') << enc;
        for (const NameRow &r : kNames) {
            void *s = t.S(r.s);
            EXPECT_EQ(VxpvIsName(&t.d, s), r.name) << enc << " [" << r.s << "]";
            EXPECT_EQ(VxpvIsNCName(&t.d, s), r.ncname) << enc << " [" << r.s << "]";
            EXPECT_EQ(VxpvIsQName(&t.d, s), r.qname) << enc << " [" << r.s << "]";
            int nm = t.U16() ? VxpvIsNmtoken2(&t.d, static_cast<const uint16_t *>(s))
                             : VxpvIsNmtoken(&t.d, static_cast<const char *>(s));
            EXPECT_EQ(nm, r.nmtoken) << enc << " [" << r.s << "]";
        }
        EXPECT_EQ(VxpvIsName(&t.d, nullptr), 0);
        EXPECT_EQ(VxpvIsName(nullptr, t.S("a")), 0);
        EXPECT_EQ(VxpvIsQName(nullptr, t.S("a")), 0);
        EXPECT_EQ(VxpvIsNmtoken(&t.d, nullptr), 0);
    }
}

TEST(VxpvNames, NamishColonModes)
{
    Dtd t;
    EXPECT_EQ(VxpvIsNamish(&t.d, t.S(":a"), 0), 1);
    EXPECT_EQ(VxpvIsNamish(&t.d, t.S(":a"), 1), 0);    // a prefix cannot start with ":"
    EXPECT_EQ(VxpvIsNamish(&t.d, t.S("p:1"), 1), 1);   // the first ":" ends the prefix test
    EXPECT_EQ(VxpvIsNamish(&t.d, t.S("p:1"), -1), 0);
    EXPECT_EQ(VxpvIsNamish(&t.d, t.S("pq"), 1), 1);
}

TEST(VxpvNames, LettersBeyondAscii)
{
    // U+00E9 and U+4E00 are letters, U+0300 a combining mark (a name
    // character, not a name start), U+00B7 an extender.
    Dtd u("UTF16");
    const uint16_t e1[] = {0xE9, 't', 0xE9, 0};
    const uint16_t e2[] = {0x4E00, 0x0300, 0xB7, 0};
    const uint16_t e3[] = {0x0300, 'a', 0};
    EXPECT_EQ(VxpvIsName(&u.d, e1), 1);
    EXPECT_EQ(VxpvIsName(&u.d, e2), 1);
    EXPECT_EQ(VxpvIsName(&u.d, e3), 0);
    EXPECT_EQ(VxpvIsNmtoken2(&u.d, e1), 1);
    Dtd m("UTF8");
    EXPECT_EQ(VxpvIsName(&m.d, "\xC3\xA9t\xC3\xA9"), 1);
    EXPECT_EQ(VxpvIsNCName(&m.d, "\xE4\xB8\x80x"), 1);
    EXPECT_EQ(VxpvIsName(&m.d, "\xC3"), 0);             // a cut character is no letter
    EXPECT_EQ(VxpvIsNmtoken(&m.d, "\xC3\xA9" "1"), 1);
    // Single-byte data: the class table of the data encoding.
    Dtd s("WE8ISO8859P1");
    ASSERT_TRUE(s.x->singleByte);
    EXPECT_EQ(VxpvIsName(&s.d, "\xE9t\xE9"), 1);
    EXPECT_EQ(VxpvIsNmtoken(&s.d, "\xE9" "1"), 1);
    EXPECT_EQ(VxpvIsName(&s.d, "\xD7"), 0);             // the multiplication sign
}
