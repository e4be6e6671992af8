// The runtime services the toolkit stands on: character sets, language
// handles, conversions (whole and incremental), Unicode classes, UTF-16
// strings, exception frames, memory, properties, streams, files, sockets
// and message templates.
#include "vektest.h"

#include <string>
#include <vector>
#include "test_tmp.h"

namespace {

// Glo builds one runtime area on the first call and hands the same one out afterwards: pdnllinit
// prepares it and pdnlinitc ties it to the handle. Its fields, such as status and nsubst,
// therefore hold what the latest conversion left, and a test must read them before it converts
// again.
pdnlGlobal *Glo()
{
    static unsigned char area[PDNL_GLOBAL_SIZE];
    static bool init = false;
    if (!init) {
        int err = 0;
        void *h = pdnllinit(area, sizeof area, nullptr, &err);
        pdnlinitc(area, h);
        init = true;
    }
    return reinterpret_cast<pdnlGlobal *>(area);
}

// A name the registry does not know comes back as 0, so 0 can't serve as the number of a set.
uint32_t Id(const char *nls) { return pdnlhchtoid(nls, strlen(nls), Glo()); }

// Converts a whole string through the shared global. A failure is answered with the text "<fail>",
// so that a caller can tell it from a conversion that rightly gave nothing. The substitute count
// is copied out at once, because the next conversion through Glo() may change it.
std::string Conv(const std::string &in, const char *from, const char *to, uint32_t *nsubst = nullptr)
{
    // Eight bytes for each input byte is twice the largest ratio RatioCoversTheWorstCase expects,
    // and the added 16 keep the buffer from being empty when the input is.
    std::vector<char> out(in.size() * 8 + 16);
    long n = pdnlgcnv(out.data(), Id(to), out.size(), in.data(), Id(from), in.size(), Glo());
    if (nsubst) *nsubst = Glo()->nsubst;
    return n < 0 ? std::string("<fail>") : std::string(out.data(), static_cast<size_t>(n));
}

}  // namespace

TEST(PdnlCharsets, RegistryNumbersNamesAndFlags)
{
    // The mode column is 1 for the single-byte sets, 2 for the multi-byte ones and 3 for those of
    // 16-bit units. The names don't map back one to one: UTF8 and AL32UTF8 share "UTF-8", and
    // UTF16 gives "UTF-16", which the next test maps to AL16UTF16.
    struct Row { const char *name; uint32_t id; int ascii, ebcdic, mode; const char *iana; };
    const Row rows[] = {
        {"US7ASCII", 1, 1, 0, 1, "US-ASCII"},
        {"UTF8", 871, 1, 0, 2, "UTF-8"},
        {"AL32UTF8", 873, 1, 0, 2, "UTF-8"},
        {"AL16UTF16", 2000, 0, 0, 3, "UTF-16BE"},
        {"AL16UTF16LE", 2002, 0, 0, 3, "UTF-16LE"},
        {"UTF16", 1000, 0, 0, 3, "UTF-16"},
        {"WE8ISO8859P1", 31, 1, 0, 1, "ISO-8859-1"},
        {"WE8ISO8859P15", 46, 1, 0, 1, "ISO-8859-15"},
        {"WE8EBCDIC1047", 1140, 0, 1, 1, "IBM1047"},
        {"WE8EBCDIC37", 5, 0, 1, 1, "IBM037"},
        {"JA16SJIS", 832, 1, 0, 2, "Shift_JIS"},
        {"JA16EBCDIC930", 837, 0, 1, 2, "IBM930"},
        {"WE8MSWIN1252", 178, 1, 0, 1, "windows-1252"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Id(r.name), r.id);
        pdnlLid lid;
        // A language string that starts with the dot names the character set alone, ".UTF8" for
        // instance, so a failure here points at the set and not at a language or territory.
        std::string lang = std::string(".") + r.name;
        // The caller owns the lid and the call fills it. The queries below read it, hence an
        // assertion that ends the test when nothing was filled in.
        ASSERT_NE(pdnlhLaToId(lang.c_str(), lang.size(), &lid, 2, Glo()), nullptr);
        EXPECT_EQ(pdnlhcsn(&lid, Glo()), r.id);
        EXPECT_EQ(pdnlhasc(&lid, Glo()), r.ascii);
        EXPECT_EQ(pdnlhebc(&lid, Glo()), r.ebcdic);
        EXPECT_EQ(pdnlhnmod(&lid, Glo()), r.mode);
        EXPECT_STREQ(pdnlhid2name(r.id, Glo()), r.name);
        EXPECT_STREQ(pdnlhnamemap(r.name, PDNL_MAP_NLS2IANA, Glo()), r.iana);
    }
    const pdnlCs *u = pdnlhci2h(1000, Glo());
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(u->flags & PDNL_CS_UTF16);
    // Neither lookup falls back to a default set: an unknown number gives null and an unknown name
    // gives 0.
    EXPECT_EQ(pdnlhci2h(4242, Glo()), nullptr);
    EXPECT_EQ(Id("NOSUCHSET"), 0u);
}

TEST(PdnlCharsets, ExternalNamesMapToNlsNames)
{
    // Letter case doesn't matter ("UTF-8" and "utf-8"), and aliases such as "latin1" and "cp1047"
    // lead to the same set as the registered name. A null nls marks a name that must not be found.
    struct Row { const char *ext; const char *nls; };
    const Row rows[] = {
        {"UTF-8", "UTF8"},           {"utf-8", "UTF8"},          {"ISO-8859-1", "WE8ISO8859P1"},
        {"latin1", "WE8ISO8859P1"},  {"IBM1047", "WE8EBCDIC1047"}, {"cp1047", "WE8EBCDIC1047"},
        {"UTF-16", "AL16UTF16"},     {"UTF-16LE", "AL16UTF16LE"}, {"Shift_JIS", "JA16SJIS"},
        {"us-ascii", "US7ASCII"},    {"EUC-JP", "JA16EUC"},       {"windows-1252", "WE8MSWIN1252"},
        {"no-such-charset", nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.ext);
        const char *got = pdnlhnamemap(r.ext, PDNL_MAP_IANA2NLS, Glo());
        if (r.nls) EXPECT_STREQ(got, r.nls);
        else EXPECT_EQ(got, nullptr);
    }
    EXPECT_STREQ(pdnlhnamemap("fr", PDNL_MAP_ISOLANG, Glo()), "FRENCH");
    EXPECT_STREQ(pdnlhnamemap("US", PDNL_MAP_ISOTERR, Glo()), "AMERICA");
    EXPECT_EQ(pdnlhnamemap("xx", PDNL_MAP_ISOLANG, Glo()), nullptr);
}

TEST(PdnlCharsets, LanguageStrings)
{
    struct Row { const char *lang; bool ok; const char *language; const char *territory; uint32_t cs; };
    // A part left out is filled in: ".UTF8" gets AMERICAN and AMERICA, and "german" gets its own
    // territory GERMANY with set 1, US7ASCII. A part that is given but unknown fails the whole
    // string, even when the others are good.
    const Row rows[] = {
        {"AMERICAN_AMERICA.US7ASCII", true, "AMERICAN", "AMERICA", 1},
        {"AMERICAN.UTF8", true, "AMERICAN", "AMERICA", 871},
        {".UTF8", true, "AMERICAN", "AMERICA", 871},
        {"FRENCH_FRANCE.WE8ISO8859P1", true, "FRENCH", "FRANCE", 31},
        {"german", true, "GERMAN", "GERMANY", 1},
        {"KLINGON.UTF8", false, nullptr, nullptr, 0},
        {".NOSUCH", false, nullptr, nullptr, 0},
        {"AMERICAN_MOON.UTF8", false, nullptr, nullptr, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.lang);
        pdnlLid lid;
        pdnlLid *got = pdnlhLaToId(r.lang, strlen(r.lang), &lid, 2, Glo());
        ASSERT_EQ(got != nullptr, r.ok);
        // The failing rows have a null result and no expected names, so they must leave before got
        // is read.
        if (!r.ok) continue;
        EXPECT_STREQ(pdnlhlang(got), r.language);
        EXPECT_STREQ(pdnlhterr(got), r.territory);
        EXPECT_EQ(got->csid, r.cs);
    }
}

TEST(PdnlConvert, WholeBuffersInEveryFamily)
{
    // The texts are std::string because several hold zero bytes. Those are built with an explicit
    // length: without the 4, "\xD8\x3D\xDE\x00" would end after three bytes.
    struct Row { const char *from; std::string in; const char *to; std::string out; uint32_t subst; };
    // utf16A is the letter A as a little-endian unit, since UTF16 uses the machine's own byte
    // order. The euro sign is U+20AC: E2 82 AC carries the bits 2, 02 and 2C, and 0x2000 + 0x80 +
    // 0x2C is 0x20AC.
    const std::string utf16A("\x41\x00", 2), euro = "\xE2\x82\xAC";
    // U+1F600 shows the surrogate arithmetic: less 0x10000 it is 0xF600, whose upper bits 0x3D
    // give D83D and whose lower ten bits 0x200 give DE00. In JA16EBCDIC930 the byte 0E opens a
    // double-byte run and 0F closes it. The literals are split before "B" and "b" because a hex
    // escape would swallow those letters as further digits.
    const Row rows[] = {
        {"UTF8", "\xC3\xA9", "WE8ISO8859P1", "\xE9", 0},
        {"WE8ISO8859P1", "\xE9", "UTF8", "\xC3\xA9", 0},
        {"US7ASCII", "A<", "WE8EBCDIC1047", "\xC1\x4C", 0},
        {"WE8EBCDIC1047", "\xC1\x4C\x81", "US7ASCII", "A<a", 0},
        {"WE8EBCDIC1047", "\xC1", "UTF16", utf16A, 0},
        {"UTF8", euro, "WE8ISO8859P15", "\xA4", 0},
        {"UTF8", euro, "AL16UTF16", std::string("\x20\xAC", 2), 0},
        {"UTF8", euro, "AL16UTF16LE", std::string("\xAC\x20", 2), 0},
        {"UTF8", "\xF0\x9F\x98\x80", "AL16UTF16", std::string("\xD8\x3D\xDE\x00", 4), 0},
        {"AL16UTF16", std::string("\xD8\x3D\xDE\x00", 4), "UTF8", "\xF0\x9F\x98\x80", 0},
        {"JA16SJIS", "\x82\xA0", "UTF8", "\xE3\x81\x82", 0},
        {"UTF8", "\xE3\x81\x82", "JA16EUC", "\xA4\xA2", 0},
        {"UTF8", "A\xE3\x81\x82" "B", "JA16EBCDIC930", "\xC1\x0E\x44\x81\x0F\xC2", 0},
        {"JA16EBCDIC930", "\xC1\x0E\x44\x81\x0F\xC2", "UTF8", "A\xE3\x81\x82" "B", 0},
        // What the target cannot hold becomes its substitute.
        {"UTF8", euro, "US7ASCII", "?", 1},
        {"UTF8", euro, "WE8EBCDIC1047", "\x6F", 1},
        // Bytes that do not decode become U+FFFD.
        {"UTF8", "a\xFF" "b", "UTF8", "a\xEF\xBF\xBD" "b", 1},
        {"US7ASCII", "\x80", "UTF8", "\xEF\xBF\xBD", 1},
        {"UTF8", "\xC0\xAF", "AL16UTF16", std::string("\xFF\xFD\xFF\xFD", 4), 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.from) + " -> " + r.to + " " + Hex(r.in.data(), r.in.size()));
        // No row expects 99, so a count that was not written shows up as a mismatch.
        uint32_t subst = 99;
        std::string got = Conv(r.in, r.from, r.to, &subst);
        EXPECT_EQ(Hex(got.data(), got.size()), Hex(r.out.data(), r.out.size()));
        EXPECT_EQ(subst, r.subst);
        // Substitution is no error: the status stays 0 even in the rows where nsubst counts one or
        // two replacements.
        EXPECT_EQ(Glo()->status, 0u);
    }
}

TEST(PdnlConvert, MissingDestinationAnswersTheSize)
{
    // The answer is the room the result needs, in bytes: C3 A9 shrinks to the single byte E9, and
    // the two E9 bytes of the next call grow to four.
    EXPECT_EQ(pdnlgcnv(nullptr, Id("WE8ISO8859P1"), 0, "\xC3\xA9", Id("UTF8"), 2, Glo()), 1);
    EXPECT_EQ(pdnlgcnv(nullptr, Id("UTF8"), 0, "\xE9\xE9", Id("WE8ISO8859P1"), 2, Glo()), 4);
    uint16_t in[] = {0x20AC, 0x41};
    // U+20AC takes three bytes of UTF-8 and the letter A one, which makes 4.
    EXPECT_EQ(pdnlgu2t(nullptr, Id("UTF8"), 0, in, 2, 0, Glo()), 4);
    // Towards UTF-16 this call counts units and not bytes: "abc" is 3, though it would fill six
    // bytes.
    EXPECT_EQ(pdnlgt2u(nullptr, 0, 0, "abc", Id("US7ASCII"), 3, Glo()), 3);
}

TEST(PdnlConvert, RoomRunsOutAtACharacterBoundary)
{
    char out[8];
    // Two bytes of room for two characters of two bytes: one fits.
    EXPECT_EQ(pdnlgcnv(out, Id("UTF8"), 3, "\xE9\xE9", Id("WE8ISO8859P1"), 2, Glo()), 2);
    // Status 6 is what tells a shortened result from a complete one, because the return value is
    // still the plain count of bytes written.
    EXPECT_EQ(Glo()->status, 6u);
    // A surrogate pair is never cut.
    EXPECT_EQ(pdnlgcnv(out, Id("AL16UTF16"), 3, "\xF0\x9F\x98\x80", Id("UTF8"), 4, Glo()), 0);
    EXPECT_EQ(Glo()->status, 6u);
    // The shift-in of a stateful set always finds room.
    long n = pdnlgcnv(out, Id("JA16EBCDIC930"), 4, "\xE3\x81\x82\xE3\x81\x82", Id("UTF8"), 6, Glo());
    ASSERT_EQ(n, 4);
    EXPECT_EQ(Hex(out, 4), "0E44810F");
    // An unknown set number is a failure of another kind: -1 instead of a count, and status 1000
    // instead of 6.
    EXPECT_EQ(pdnlgcnv(out, 4242, 8, "a", Id("UTF8"), 1, Glo()), -1);
    EXPECT_EQ(Glo()->status, 1000u);
}

TEST(PdnlConvert, IncrementalKeepsAPartialCharacter)
{
    // The incremental state lives in the global, so the test works on a copy. Bytes held back here
    // can't reach a conversion that another test makes through Glo().
    pdnlGlobal g = *Glo();
    pdnlgcvp_init(&g);
    uint16_t out[8];
    const uint8_t a[] = {0xE2, 0x82}, b[] = {0xAC};
    const uint8_t *p = a;
    size_t len = 2;
    // The pointer and the length are passed by address and moved on by what was taken. E2 82 is
    // the start of a three-byte character, so both bytes are consumed and held in g while the
    // output stays empty.
    EXPECT_EQ(pdnlgcvp(out, PDNL_CSID_UTF16, sizeof out, &p, Id("UTF8"), &len, 0, &g), 0);
    EXPECT_EQ(len, 0u);
    // The rest may come from another buffer, because the first two bytes are already kept in g.
    p = b;
    len = 1;
    // AC completes the character, and the result is counted in bytes: one unit, hence 2.
    ASSERT_EQ(pdnlgcvp(out, PDNL_CSID_UTF16, sizeof out, &p, Id("UTF8"), &len, 0, &g), 2);
    EXPECT_EQ(out[0], 0x20AC);
}

TEST(PdnlConvert, IncrementalGivesTheSameTextAtEverySplit)
{
    struct Row { const char *set; std::string in; };
    // The rows give a cut something to break. In the JA16EBCDIC930 text a cut at 3 leaves C1 0E
    // 44, so both the open double-byte run and half a character must be carried over. In the
    // AL16UTF16 text a cut at 4 falls between the halves of a surrogate pair.
    const Row rows[] = {
        {"UTF8", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
        {"JA16SJIS", "a\x82\xA0\x82\xA2z"},
        {"JA16EBCDIC930", "\xC1\x0E\x44\x81\x44\x82\x0F\xC2"},
        {"AL16UTF16", std::string("\x00\x41\xD8\x3D\xDE\x00\x00\x42", 8)},
        {"WE8EBCDIC1047", "\xC1\x4C\x6E"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.set);
        std::string whole = Conv(r.in, r.set, "UTF8");
        // Both ends are included, so one piece is empty at cut 0 and the other at the full size.
        // An empty piece must do no harm to the state.
        for (size_t cut = 0; cut <= r.in.size(); ++cut) {
            // Each cut starts from a fresh copy and a reset, or bytes left pending by one cut
            // would run into the next.
            pdnlGlobal g = *Glo();
            pdnlgcvp_init(&g);
            std::string got;
            for (int part = 0; part < 2; ++part) {
                const uint8_t *p = reinterpret_cast<const uint8_t *>(r.in.data()) + (part ? cut : 0);
                size_t len = part ? r.in.size() - cut : cut;
                char out[64];
                long n = pdnlgcvp(out, Id("UTF8"), sizeof out, &p, Id(r.set), &len, 0, &g);
                ASSERT_GE(n, 0);
                // Input must be used up even when a piece ends inside a character, since the tail
                // is expected to be pending in g and not handed back.
                EXPECT_EQ(len, 0u);
                got.append(out, static_cast<size_t>(n));
            }
            EXPECT_EQ(Hex(got.data(), got.size()), Hex(whole.data(), whole.size())) << "cut at " << cut;
        }
    }
}

TEST(PdnlConvert, RatioCoversTheWorstCase)
{
    // The ratio is the most bytes of the target for one unit of the source. For UTF-16 the source
    // unit is 16 bits wide, so a surrogate pair spreads its four UTF-8 bytes over two units.
    EXPECT_EQ(pdnlgratio(Id("UTF8"), Id("US7ASCII"), Glo()), 4u);
    EXPECT_EQ(pdnlgratio(Id("WE8EBCDIC1047"), Id("US7ASCII"), Glo()), 1u);
    // A unit of the basic plane takes three bytes of UTF-8 (U+0E40, U+20AC).
    EXPECT_EQ(pdnlgratio(Id("UTF8"), Id("AL16UTF16"), Glo()), 3u);
    EXPECT_EQ(pdnlgratio(Id("UTF8"), Id("UTF16"), Glo()), 3u);
    EXPECT_EQ(pdnlgratio(Id("AL32UTF8"), Id("UTF16"), Glo()), 3u);
    EXPECT_EQ(pdnlgratio(Id("JA16EBCDIC930"), Id("US7ASCII"), Glo()), 4u);
    EXPECT_EQ(pdnlgratio(Id("UTF16"), Id("UTF8"), Glo()), 4u);
    // The ratio is enough for every unit: a converted text fits.
    const uint16_t units[] = {0x0E40, 0x20AC, 0xD83D, 0xDE00, 0x41};
    for (const char *to : {"UTF8", "AL32UTF8", "JA16EBCDIC930"}) {
        SCOPED_TRACE(to);
        uint32_t r = pdnlgratio(Id(to), Id("UTF16"), Glo());
        std::vector<uint8_t> out(5 * r + 1);
        long got = pdnlgu2t(out.data(), Id(to), 5 * r, units, 5, 0, Glo());
        EXPECT_GT(got, 0);
        // The check is about room alone; whether the target can hold each of these characters is
        // not asked here.
        EXPECT_NE(Glo()->status, 6u);
    }
}

TEST(PdnlUnicode, CategoriesAndClasses)
{
    // The c columns are the answers for the class numbers in their names. The rows are picked to
    // tell close classes apart: '1' is in classes 6 and 7, U+0663 in 6 but not in 7, and 'A' in 7
    // but not in 6. U+2160 and U+FB01 count as compatibility characters, U+F900 does not.
    struct Row { uint32_t ch; uint32_t cat; int c1, c5, c6, c7, c16, c21, compat; };
    const Row rows[] = {
        {'A', 5, 1, 1, 0, 1, 1, 1, 0},      {'a', 14, 1, 1, 0, 1, 1, 1, 0},
        {'1', 4, 0, 1, 1, 1, 0, 1, 0},      {'-', 20, 0, 0, 0, 0, 0, 1, 0},
        {'_', 19, 0, 0, 0, 0, 0, 1, 0},     {':', 25, 0, 0, 0, 0, 0, 1, 0},
        {0xB7, 25, 0, 0, 0, 0, 0, 1, 0},    {0x0300, 1, 0, 0, 0, 0, 0, 1, 0},
        {0x0E01, 18, 1, 1, 0, 0, 1, 1, 0},  {0x0663, 4, 0, 1, 1, 0, 0, 1, 0},
        {0x3005, 17, 1, 1, 0, 0, 0, 1, 0},  {0x02BB, 17, 1, 1, 0, 0, 1, 1, 0},
        {0x2160, 16, 0, 0, 0, 0, 0, 0, 1},  {0xFB01, 14, 1, 1, 0, 0, 0, 0, 1},
        {0xF900, 18, 1, 1, 0, 0, 0, 0, 0},  {0x20DD, 3, 0, 0, 0, 0, 0, 0, 0},
        {' ', 7, 0, 0, 0, 0, 0, 0, 0},      {0xD800, 13, 0, 0, 0, 0, 0, 0, 0},
        {0x1F600, 29, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.ch);
        // The category sits in the low six bits of the property word; the mask drops whatever the
        // other bits hold.
        EXPECT_EQ(pdnlu4Property(nullptr, r.ch) & 0x3F, r.cat);
        EXPECT_EQ(pdnlu4TstClass(nullptr, r.ch, 1), r.c1);
        EXPECT_EQ(pdnlu4TstClass(nullptr, r.ch, 5), r.c5);
        EXPECT_EQ(pdnlu4TstClass(nullptr, r.ch, 6), r.c6);
        EXPECT_EQ(pdnlu4TstClass(nullptr, r.ch, 7), r.c7);
        EXPECT_EQ(pdnlu4TstClass(nullptr, r.ch, 16), r.c16);
        EXPECT_EQ(pdnlu4TstClass(nullptr, r.ch, 21), r.c21);
        EXPECT_EQ(pdnlu4TstClsIsCompatibleChar(nullptr, r.ch), r.compat);
    }
    for (uint32_t c : std::initializer_list<uint32_t>{' ', '\n', '\r', 'z', '0', '-', '\'', '(', ')', '+', ',', '.', '/',
                                                    ':', '=', '?', ';', '!', '*', '#', '@', '$', '_', '%'})
        EXPECT_EQ(pdnlu4TstClsXMLPubidChar0(c), 1) << c;
    // The double quote, the tab and non-ASCII letters are outside the public identifier set of
    // XML. The element type is spelled out because a braced list mixing char and unsigned values
    // has no common type to deduce.
    for (uint32_t c : std::initializer_list<uint32_t>{'\t', '"', '&', '<', '>', '[', '{', '~', 0xE9u})
        EXPECT_EQ(pdnlu4TstClsXMLPubidChar0(c), 0) << c;
}

TEST(PdnlUnicode, Utf16Strings)
{
    uint16_t a[16], b[16];
    EXPECT_EQ(pdnluCpCplrStr(nullptr, a, "Hello"), 5u);
    EXPECT_EQ(pdnluStrLen(nullptr, a), 5u);
    // SIZE_MAX as the count means no limit, and the copy ends at the terminating zero.
    pdnluCpStr(nullptr, b, a, SIZE_MAX);
    EXPECT_EQ(pdnluCmpBinStr(nullptr, a, b, SIZE_MAX, PDNLU_CMP_EXACT), 0);
    b[0] = 'h';
    EXPECT_NE(pdnluCmpBinStr(nullptr, a, b, SIZE_MAX, PDNLU_CMP_EXACT), 0);
    EXPECT_EQ(pdnluCmpBinStr(nullptr, a, b, SIZE_MAX, PDNLU_CMP_IGNORECASE), 0);
    // Letters beyond ASCII, Latin and Greek, must fold as well when case is ignored.
    uint16_t up[] = {0xC4, 0x39A, 0}, lo[] = {0xE4, 0x3BA, 0};
    EXPECT_EQ(pdnluCmpBinStr(nullptr, up, lo, SIZE_MAX, PDNLU_CMP_IGNORECASE), 0);
    EXPECT_NE(pdnluCmpBinStr(nullptr, up, lo, SIZE_MAX, PDNLU_CMP_EXACT), 0);
    // The strings differ in their first unit, yet a count of 0 compares nothing and so finds them
    // equal.
    EXPECT_EQ(pdnluCmpBinStr(nullptr, a, b, 0, PDNLU_CMP_EXACT), 0);
    uint16_t w[] = {'a', 'b', 0};
    // The limit of 8 units counts the terminator: "Hello" and "ab" make 7 and the zero takes the
    // last place. The array itself is longer, so it is the limit passed in that stops the next
    // call.
    EXPECT_EQ(pdnluAddToStr(nullptr, a, w, SIZE_MAX, 8), 7u);
    EXPECT_EQ(pdnluAddToStr(nullptr, a, w, SIZE_MAX, 8), 7u);   // full: nothing more fits
    EXPECT_EQ(a[7], 0);
    const char u16[] = {'a', 0, 'b', 0, 0, 0};
    // This length is in bytes whatever the set, 4 for two UTF-16 units, where pdnluStrLen counts
    // units.
    EXPECT_EQ(pdnlsulen(u16, PDNL_CSID_UTF16), 4u);
    EXPECT_EQ(pdnlsulen("abc", PDNL_CSID_UTF8), 3u);
}

TEST(PdnlUnicode, MultiByteCursor)
{
    pdnlmCursor c;
    const char text[] = "a\xC3\xA9\xE2\x82\xAC" "1";
    ASSERT_TRUE(pdnlmcpen(&c, text, SIZE_MAX, Id("UTF8"), Glo()));
    std::vector<uint32_t> seen;
    // An open cursor already stands on the first character, so it is read before the first step.
    // The step answers false at the end of the text, which ends the loop without reading the
    // terminator.
    do seen.push_back(pdnlmc2wx(&c));
    while (pdnlmfwdx(&c));
    EXPECT_EQ(seen, (std::vector<uint32_t>{'a', 0xE9, 0x20AC, '1'}));
    ASSERT_TRUE(pdnlmcpen(&c, text, SIZE_MAX, Id("UTF8"), Glo()));
    EXPECT_TRUE(pdnlmctex(&c, 'a'));
    EXPECT_TRUE(pdnlmavxp(&c));
    pdnlmfwdx(&c);
    EXPECT_TRUE(pdnlmavxp(&c));
    // The cursor now stands on the euro sign, which is neither letter nor digit. The next step
    // reaches '1', which passes the alphanumeric test and fails the letter test, and after it
    // there is nowhere to go.
    pdnlmfwdx(&c);
    EXPECT_FALSE(pdnlmalnx(&c));
    pdnlmfwdx(&c);
    EXPECT_TRUE(pdnlmalnx(&c));
    EXPECT_FALSE(pdnlmavxp(&c));
    EXPECT_FALSE(pdnlmfwdx(&c));
    // A stateful set: the shift bytes are not characters.
    const char ebc[] = "\xC1\x0E\x44\x81\x0F\xC2";
    ASSERT_TRUE(pdnlmcpen(&c, ebc, 6, Id("JA16EBCDIC930"), Glo()));
    seen.clear();
    do seen.push_back(pdnlmc2wx(&c));
    while (pdnlmfwdx(&c));
    EXPECT_EQ(seen, (std::vector<uint32_t>{'A', 0x3042, 'B'}));
}

TEST(PdehFrames, NestedFramesResumeTheInnermostFirst)
{
    pdehCtx ctx;
    ZizInitialize(&ctx, nullptr, nullptr, nullptr);
    // These are volatile because they change between an arm and the jump back to it; ordinary
    // locals would have no defined value then.
    volatile int outerHit = 0, innerHit = 0;
    pdehFrame outer, inner;
    // The order for a frame is push, arm, work, pop. The arm answers 0 the first time and
    // something else when a raise comes back to it.
    pdehpinf(&ctx, &outer);
    if (PDEH_ARM(outer) == 0) {
        pdehpinf(&ctx, &inner);
        if (PDEH_ARM(inner) == 0) {
            // This raise does not return here: control reappears at the inner arm, which now gives
            // a nonzero answer and so takes the else branch.
            pdehpdt(&ctx, "err", nullptr, 0, __FILE__, __LINE__);
        } else {
            innerHit = 1;
        }
        // The inner frame must be popped before the next raise, or it would still be the innermost
        // one and the raise would come back to it instead of to outer.
        pdehptrf(&ctx, &inner);
        pdehpdt(&ctx, "err", nullptr, 0, __FILE__, __LINE__);
    } else {
        outerHit = 1;
    }
    pdehptrf(&ctx, &outer);
    ZizTerminate(&ctx);
    EXPECT_EQ(innerHit, 1);
    EXPECT_EQ(outerHit, 1);
}

// A light frame (armed without the library) and library frames nest
// either way round: each raise comes back to the innermost frame with 1
// and its key, and the last pop leaves the thread with no active context.
TEST(PdehFrames, LightFramesNestWithLibraryFrames)
{
    pdehCtx ctx;
    ZizInitialize(&ctx, nullptr, nullptr, nullptr);
    volatile int innerHow = 0, outerHow = 0;
    // Not automatic: what a raise writes into a frame is read after the
    // jump back, and locals changed between an arm and its jump have no
    // defined value afterwards.
    static pdehFrame outer, inner;
    pdehPushLight(&ctx, &outer);
    switch (PDEH_ARM_LIGHT(outer)) {
    case 0:
        pdehpinf(&ctx, &inner);
        if (PDEH_ARM(inner) == 0) pdehpdt(&ctx, "inner", nullptr, 0, __FILE__, __LINE__);
        // There is no else here: the raise on the line above does not return, so this line is
        // reached through the jump back to the inner arm.
        innerHow = 1;
        pdehptrf(&ctx, &inner);
        // With inner popped, the library's raise goes to the light frame and the switch is entered
        // again through default.
        pdehpdt(&ctx, "outer", nullptr, 0, __FILE__, __LINE__);
    default:
        outerHow = outer.how;
        break;
    }
    pdehPopLight(&ctx, &outer);
    EXPECT_EQ(innerHow, 1);
    EXPECT_EQ(outerHow, 1);
    EXPECT_STREQ(inner.key, "inner");
    EXPECT_STREQ(outer.key, "outer");
    EXPECT_EQ(ctx.top, nullptr);
    EXPECT_EQ(pdehActive, nullptr);

    // The second half reuses the frames and flags with the kinds swapped, so what the first half
    // left must be cleared to prove anything.
    innerHow = 0;
    outerHow = 0;
    pdehpinf(&ctx, &outer);
    if (PDEH_ARM(outer) == 0) {
        pdehPushLight(&ctx, &inner);
        switch (PDEH_ARM_LIGHT(inner)) {
        case 0: pdehpdt(&ctx, "light", nullptr, 0, __FILE__, __LINE__);
        default: innerHow = 1; break;
        }
        pdehPopLight(&ctx, &inner);
        // Popping the light frame makes the library frame under it the top again, which the raise
        // below depends on.
        EXPECT_EQ(ctx.top, &outer);
        pdehpdt(&ctx, "library", nullptr, 0, __FILE__, __LINE__);
    } else {
        outerHow = 1;
    }
    pdehptrf(&ctx, &outer);
    ZizTerminate(&ctx);
    EXPECT_EQ(innerHow, 1);
    EXPECT_EQ(outerHow, 1);
    EXPECT_STREQ(inner.key, "light");
    EXPECT_STREQ(outer.key, "library");
    EXPECT_EQ(pdehActive, nullptr);
}

namespace {

// The variable serves for its address alone, which travels as the error context and is compared
// afterwards.
int g_marker;
// An address no compiler knows to be none.
volatile uintptr_t g_nowhere = 0;

// How ReachFrame pushes and arms its frame.
enum FrameKind { kLibrary, kLight, kArmedLight };

// Pushes and arms frame (the library's arm, the light arm, or the light
// arm after the push that only links the frame, its owner having put the
// fault handler in place), then faults or raises inside it; what the arm
// gave back when it came back.
int ReachFrame(pdehCtx *ctx, pdehFrame *frame, FrameKind kind, bool fault)
{
    // Both are volatile so that they keep their values across the jump back into this function.
    volatile int how = 0;
    volatile bool doFault = fault;
    if (kind != kLibrary) {
        if (kind == kLight) {
            pdehPushLight(ctx, frame);
        } else {
            // The push below does not install the fault handler, so it is done here first, and the
            // flag saves doing it again.
            if (!pdehFaultReady) pdehInstallFaults();
            pdehPushArmedLight(ctx, frame);
        }
        switch (PDEH_ARM_LIGHT(*frame)) {
        case 0:
            // When this write faults, the handler jumps back to the arm and the raise on the next
            // line is not reached. The value of how then tells the two apart: 2 for a fault, 1 for
            // a raise.
            if (doFault) *reinterpret_cast<volatile int *>(g_nowhere) = 1;
            pdehpdt(ctx, "raised", &g_marker, 0, "here.cpp", 7);
        default: how = frame->how; break;
        }
        pdehPopLight(ctx, frame);
        return how;
    }
    pdehpinf(ctx, frame);
    if (PDEH_ARM(*frame) == 0) {
        if (doFault) *reinterpret_cast<volatile int *>(g_nowhere) = 1;
        pdehpdt(ctx, "raised", &g_marker, 0, "here.cpp", 7);
    }
    // Control gets here through the jump back, because neither the fault nor the raise carries on
    // past its own line.
    how = frame->how;
    pdehptrf(ctx, frame);
    return how;
}

}  // namespace

// A frame's push leaves what reached it to the raise or the fault that
// comes back: each writes the key, error context, file and line whatever
// the frame's memory held before, for the light arm and the library's;
// the light arm writes the frame's kind itself after the push that only
// links it.
TEST(PdehFrames, WhatReachedTheFrameIsWrittenByTheRaiseOrFault)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const bool faults = false;   // the sanitizers take memory faults themselves
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    const bool faults = false;
#else
    const bool faults = true;
#endif
#else
    const bool faults = true;
#endif
    pdehCtx ctx;
    ZizInitialize(&ctx, nullptr, nullptr, nullptr);
    static pdehFrame frame;   // read after the jump back (see above)
    const struct {
        FrameKind kind;
        const char *name;
    } kinds[] = {{kLibrary, "library"}, {kLight, "light"}, {kArmedLight, "armed light"}};
    for (const auto &k : kinds) {
        for (int fault = 0; fault < (faults ? 2 : 1); ++fault) {
            SCOPED_TRACE(std::string(k.name) + (fault ? " fault" : " raise"));
            // The pattern makes a field that nobody wrote visible: a stale line would read as
            // 0x5A5A5A5A and not as 0 or 7.
            memset(static_cast<void *>(&frame), 0x5A, sizeof frame);
            EXPECT_EQ(ReachFrame(&ctx, &frame, k.kind, fault != 0), fault ? 2 : 1);
            if (fault) {
                EXPECT_STREQ(frame.key, "SIGSEGV");
                // A fault has no call site to report, so the context, file and line must be
                // cleared explicitly and not left with the pattern.
                EXPECT_EQ(frame.errCtx, nullptr);
                EXPECT_EQ(frame.file, nullptr);
                EXPECT_EQ(frame.line, 0);
            } else {
                EXPECT_STREQ(frame.key, "raised");
                EXPECT_EQ(frame.errCtx, &g_marker);
                EXPECT_STREQ(frame.file, "here.cpp");
                EXPECT_EQ(frame.line, 7);
            }
            EXPECT_EQ(ctx.top, nullptr);
        }
    }
    ZizTerminate(&ctx);
    EXPECT_EQ(pdehActive, nullptr);
}

TEST(TavServices, MemoryOverCallbacks)
{
    CountingAlloc a;
    TavMemCtx *m = TavMemInit(&a, CountingAlloc::Alloc, CountingAlloc::Free);
    ASSERT_NE(m, nullptr);
    void *p = TavMemCalloc(m, 4, 8);
    ASSERT_NE(p, nullptr);
    // Four elements of eight bytes make 32, so index 31 is the last byte that has to be zero.
    EXPECT_EQ(static_cast<unsigned char *>(p)[31], 0);
    // The product does not fit in a size_t. The call must answer null and not allocate whatever
    // the multiplication wraps to.
    EXPECT_EQ(TavMemCalloc(m, SIZE_MAX / 2, 4), nullptr);
    TavMemFree(m, p);
    TavMemTerm(m);
    // Once the context is terminated, its own memory has to be back with the callbacks too, not
    // just the block freed above.
    EXPECT_EQ(a.blocks, 0);
    EXPECT_EQ(TavMemInit(&a, CountingAlloc::Alloc, nullptr), nullptr);
    a.failAfter = 0;
    EXPECT_EQ(TavMemInit(&a, CountingAlloc::Alloc, CountingAlloc::Free), nullptr);
}

TEST(TavServices, PropertiesAndStreams)
{
    // A null name ends the table, and that is where the search for "gamma" stops.
    const TavPropDesc table[] = {{"alpha", 3, TAV_PROP_PTR, 0}, {"beta", 7, TAV_PROP_SIZE, 0}, {nullptr, 0, 0, 0}};
    ASSERT_NE(TavPropGet(table, "beta"), nullptr);
    EXPECT_EQ(TavPropGet(table, "beta")->id, 7u);
    EXPECT_EQ(TavPropGet(table, "gamma"), nullptr);

    struct Src { const char *data; size_t pos; int opened, closed; };
    Src src = {"0123456789", 0, 0, 0};
    auto op = [](void *sctx, void *, void **h, size_t *) -> int {
        // The open callback stores the source as the stream's handle, which is where the read
        // callback finds it again.
        static_cast<Src *>(sctx)->opened++;
        *h = sctx;
        return 0;
    };
    auto rd = [](void *, void *, void **h, uint8_t *dest, size_t size, uint8_t **data, size_t *count,
                 int *eoi) -> int {
        // Copies at most size bytes and reports the end together with the last bytes, not with an
        // empty read afterwards. For ten digits and a buffer of four the reads give 4, 4 and 2,
        // the third with eoi set.
        Src *s = static_cast<Src *>(*h);
        size_t left = strlen(s->data) - s->pos, n = left < size ? left : size;
        memcpy(dest, s->data + s->pos, n);
        s->pos += n;
        *data = dest;
        *count = n;
        *eoi = s->pos == strlen(s->data);
        return 0;
    };
    auto cl = [](void *sctx, void *, void **) -> int {
        static_cast<Src *>(sctx)->closed++;
        return 0;
    };
    int err = -1;
    // Callbacks come as pairs of a name and a function, closed by a null. The unary plus turns
    // each lambda into a plain function pointer, which the cast needs.
    TavStream *s = TavStreamInit(&src, &err, "open", reinterpret_cast<void *>(+op), "read",
                                 reinterpret_cast<void *>(+rd), "close", reinterpret_cast<void *>(+cl), nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(err, 0);
    uint8_t buf[4], *data;
    size_t count;
    int eoi;
    EXPECT_EQ(TavStreamRead(s, buf, sizeof buf, &data, &count, &eoi), 5);   // not open
    EXPECT_EQ(TavStreamOpen(s, nullptr), 0);
    EXPECT_EQ(TavStreamOpen(s, nullptr), 6);
    std::string got;
    do {
        // An assertion, because eoi is not to be relied on after a failed read and the loop could
        // then run on.
        ASSERT_EQ(TavStreamRead(s, buf, sizeof buf, &data, &count, &eoi), 0);
        got.append(reinterpret_cast<char *>(data), count);
    } while (!eoi);
    EXPECT_EQ(got, "0123456789");
    EXPECT_EQ(TavStreamWrite(s, buf, 1, nullptr), 4);   // no write function
    EXPECT_EQ(TavStreamClose(s), 0);
    EXPECT_EQ(TavStreamClose(s), 5);
    TavStreamTerm(s);
    // One call each shows that the refused second open and second close did not reach the
    // callbacks.
    EXPECT_EQ(src.opened, 1);
    EXPECT_EQ(src.closed, 1);
    EXPECT_EQ(TavStreamInit(&src, &err, "bogus", nullptr, nullptr), nullptr);
    EXPECT_EQ(err, 3);
}

TEST(TavServices, FilesAndEnvironment)
{
    TEST_TMP_TEMPLATE(path, "vekslfXXXXXX");
    int fd = mkstemp(path);
    // mkstemp is used for a unique name; the descriptor is closed because the file is opened again
    // by its path.
    close(fd);
    SlfFile *f = SlfFopen(path, "w", 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(SlfFwrite("abc", 3, f), 3u);
    EXPECT_EQ(SlfFptc('d', f), 0);
    EXPECT_EQ(SlfFclose(f), 0);
    f = SlfFopen(path, "r", 0);
    char buf[8] = {};
    // Eight bytes are asked for and the file holds four, so the count is short. The buffer was
    // zeroed beforehand, which is what ends the string for the comparison below.
    EXPECT_EQ(SlfFread(buf, sizeof buf, f), 4u);
    EXPECT_STREQ(buf, "abcd");
    SlfFclose(f);
    unlink(path);
    EXPECT_EQ(SlfFopen("/nonexistent/dir/file", "r", 0), nullptr);
    SlfFile *e = SlfFopen(nullptr, nullptr, SLF_STDERR);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(SlfFstdio(e), stderr);
    SlfFclose(e);   // the standard stream stays open
    EXPECT_NE(fileno(stderr), -1);

    setenv("VEK_TEST_VAR", "value-of-it", 1);
    char v[6];
    // The answer is the full length of the value, 11, although just five characters and a
    // terminator fit into v. A caller sees from it that the value was cut.
    EXPECT_EQ(pdzgetevar("VEK_TEST_VAR", v, sizeof v), 11);
    EXPECT_STREQ(v, "value");
    unsetenv("VEK_TEST_VAR");
    EXPECT_LT(pdzgetevar("VEK_TEST_VAR", v, sizeof v), 0);
    EXPECT_EQ(pstss("hello world", "o w"), 4u);
    // A pattern that is not found gives the length of the text, 5 here, and not a negative number.
    EXPECT_EQ(pstss("hello", "xyz"), 5u);
}

TEST(TavServices, TcpSocketsWithTimeOuts)
{
    uint32_t addr = 0;
    uint16_t port = 0;
    int ls = pdputcplisten("127.0.0.1", 0, &addr, &port);
    ASSERT_GE(ls, 0);
    EXPECT_EQ(addr, 0x7F000001u);
    EXPECT_NE(port, 0);
    // One thread can play both sides: the connection is completed by the listening socket's queue
    // before it is accepted.
    int c = pdputcpopen("127.0.0.1", port, 2000);
    ASSERT_GE(c, 0);
    int s = pdputcpaccept(ls, 2000, nullptr, nullptr);
    ASSERT_GE(s, 0);
    EXPECT_EQ(pdputcpwrite(c, "ping", 4, 2000), 4);
    char buf[8];
    EXPECT_EQ(pdputcpread(s, buf, 4, 2000), 4);
    EXPECT_EQ(memcmp(buf, "ping", 4), 0);
    EXPECT_EQ(pdputcprecv(s, buf, sizeof buf, 100), -4);   // nothing more: time-out
    pdputcpclose(c);
    // A closed peer gives 0, which must stay distinct from the -4 of a time-out above.
    EXPECT_EQ(pdputcprecv(s, buf, sizeof buf, 2000), 0);   // end of stream
    pdputcpclose(s);
    EXPECT_EQ(pdputcpaccept(ls, 50, nullptr, nullptr), -4);
    pdputcpclose(ls);
    // Nobody listens on the port any more, and a refused connection has its own answer, -3.
    EXPECT_EQ(pdputcpopen("127.0.0.1", port, 2000), -3);
}

TEST(PdmsTemplates, ShippedFileFoundThroughTheEnvironment)
{
    UseShippedMessages();
    char dir[600];
    ASSERT_GT(pdzgetevar("TAV_XML_MESG", dir, sizeof dir), 0);
    pdmsHandle h;
    // The first attempt fails on purpose; the same handle is then initialised again with the
    // directory.
    pdmsaicmt(&h, nullptr, "vek", "VEZ", 0, nullptr);
    EXPECT_NE(h.status, 0);   // no default location without TAVRIN_HOME
    pdmsaicmt(&h, dir, "vek", "VEZ", 0, nullptr);
    ASSERT_EQ(h.status, 0);
    const char *t = pdmsagbf(&h, 201);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(strstr(t, "~1s"), nullptr);
    EXPECT_EQ(pdmsagbf(&h, 98765), nullptr);
    pdmsatrm(&h);
    // A terminated handle answers null, even for a number it found before.
    EXPECT_EQ(pdmsagbf(&h, 201), nullptr);
}
