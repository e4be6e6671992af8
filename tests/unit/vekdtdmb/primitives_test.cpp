// The scanner primitives of the declarations on their own: keyword
// matching with and without a character from the caller, names at and
// over their limit, the name-start report and literals.
#include "vekdtdmb_test.h"

namespace {

// Puts a string on the input stack of a fresh context, so that the scanner functions can be called
// without a parse around them. The string is a member because the input is given a pointer to its
// bytes. The destructor closes the input before either member is destroyed.
struct Input {
    Doc d;
    std::string text;
    explicit Input(const std::string &t, const char *enc = nullptr) : d(enc), text(t)
    {
        d.errs.ctx = d.ctx;
        EXPECT_EQ(VxpbufPushString(d.ctx, reinterpret_cast<uint8_t *>(text.data()), text.size(), nullptr, nullptr,
                                   nullptr),
                  0u);
    }
    ~Input() { VxpbufCloseAll(d.ctx); }
    // Reads up to the end of the input, which is reported as 0, and so uses it up. Each character
    // is cut to one byte, so it suits ASCII text only.
    std::string Rest()
    {
        std::string out;
        for (uint32_t c; (c = VezParseMultiNextChar(d.ctx)) != 0;) out += static_cast<char>(c);
        return out;
    }
    const uint16_t *Kw(VekKw k) { return VekKwU(d.ctx->xctx, k); }
};

}  // namespace

TEST(VezDtdMultiScan, KeywordMatchGivesBackWhatItRead)
{
    {
        Input in("EMPTX");
        // A last argument of 0 means that the caller has read nothing yet. EMPT matches before the
        // X does not, and all of it has to be given back.
        EXPECT_EQ(VezParseMultiBoiler(in.d.ctx, in.Kw(VEK_KW_P_EMPTY), 0), 0);
        EXPECT_EQ(in.Rest(), "EMPTX");
    }
    {
        Input in("EMPTX");
        uint32_t e = VezParseMultiNextChar(in.d.ctx);
        EXPECT_EQ(VezParseMultiBoiler(in.d.ctx, in.Kw(VEK_KW_P_EMPTY), e), 0);
        // The E was read by the caller and stays with the caller: only what the matcher itself
        // read is given back.
        EXPECT_EQ(in.Rest(), "MPTX");
    }
    {
        Input in("ELEMENTS");
        // A match does not ask where the word ends. The S is left for the caller, who has to check
        // what follows the keyword.
        EXPECT_EQ(VezParseMultiBoiler(in.d.ctx, in.Kw(VEK_KW_P_ELEMENT), 0), 1);
        EXPECT_EQ(in.Rest(), "S");
    }
    {
        Input in("NMTOKENS x");
        EXPECT_EQ(VezParseMultiBoiler(in.d.ctx, in.Kw(VEK_KW_P_NMTOKENS), 0), 1);
        EXPECT_EQ(in.Rest(), " x");
    }
}

TEST(VezDtdMultiScan, NamesAtAndOverTheirLimit)
{
    for (const char *enc : {static_cast<const char *>(nullptr), "UTF-16"}) {
        SCOPED_TRACE(enc ? enc : "UTF-8");
        {
            Input in(std::string(256, 'n') + " rest", enc);
            void *name = nullptr;
            uint32_t c = 0;
            ASSERT_EQ(VezParseMultiName(in.d.ctx, &name, &c, 0), 0u);
            EXPECT_EQ(in.d.Str(name), std::string(256, 'n'));
            EXPECT_EQ(c, static_cast<uint32_t>(' '));
            // The space that ended the name has been consumed and is handed back in c, so the rest
            // starts after it.
            EXPECT_EQ(in.Rest(), "rest");
        }
        {
            Input in(std::string(257, 'n') + " rest", enc);
            void *name = nullptr;
            uint32_t c = 0;
            EXPECT_EQ(VezParseMultiName(in.d.ctx, &name, &c, 0), 5u);
        }
        {
            // Interned: every occurrence of a name is one string.
            Input in("same same", enc);
            void *a = nullptr, *b = nullptr;
            uint32_t c = 0;
            ASSERT_EQ(VezParseMultiName(in.d.ctx, &a, &c, 0), 0u);
            // c still holds the space that ended the first name, so it is cleared before it is
            // passed in again.
            c = 0;
            ASSERT_EQ(VezParseMultiName(in.d.ctx, &b, &c, 0), 0u);
            // The pointers are compared, not the text.
            EXPECT_EQ(a, b);
        }
        {
            Input in("-x", enc);
            void *name = nullptr;
            uint32_t c = 0;
            // An ASCII character that cannot start a name has a different number for each data
            // form, as in the rc16 column of the table test.
            EXPECT_EQ(VezParseMultiName(in.d.ctx, &name, &c, 0), enc ? 230u : 231u);
        }
        {
            // U+00B7 and U+30FC may stand inside a name but, as the next case shows for U+00B7,
            // not necessarily at its start.
            Input in("a\xC2\xB7\xE3\x83\xBC ", enc);
            void *name = nullptr;
            uint32_t c = 0;
            ASSERT_EQ(VezParseMultiName(in.d.ctx, &name, &c, 0), 0u);
            EXPECT_EQ(c, static_cast<uint32_t>(' '));
        }
        {
            Input in("\xC2\xB7x", enc);
            void *name = nullptr;
            uint32_t c = 0;
            EXPECT_EQ(VezParseMultiName(in.d.ctx, &name, &c, 0), 230u);
        }
    }
}

TEST(VezDtdMultiScan, Literals)
{
    {
        Input in("  'a \"b\" c' rest");
        void *lit = nullptr;
        ASSERT_EQ(VezParseMultiID(in.d.ctx, &lit, 0, 0), 0u);
        EXPECT_EQ(in.d.Str(lit), "a \"b\" c");
        // Leading spaces are skipped and the closing quote is consumed, but what follows it is
        // left alone.
        EXPECT_EQ(in.Rest(), " rest");
    }
    {
        Input in("\"\"");
        void *lit = nullptr;
        ASSERT_EQ(VezParseMultiID(in.d.ctx, &lit, 0, 1), 0u);
        EXPECT_EQ(in.d.Str(lit), "");
    }
    {
        Input in("x'");
        void *lit = nullptr;
        EXPECT_EQ(VezParseMultiID(in.d.ctx, &lit, 0, 0), 210u);
    }
    {
        Input in("\"-//A B//EN (x) 'y' ?\" ");
        void *lit = nullptr;
        // A last argument of 1 restricts the characters to those of a public identifier.
        // Apostrophes are among them, so they may appear between double quotes.
        ASSERT_EQ(VezParseMultiID(in.d.ctx, &lit, 0, 1), 0u);
        EXPECT_EQ(in.d.Str(lit), "-//A B//EN (x) 'y' ?");
    }
    // A brace, a tab and a letter outside ASCII are not allowed in a public identifier.
    for (const char *bad : {"'a{b'", "'a\tb'", "'\xC3\xA9'"}) {
        SCOPED_TRACE(bad);
        Input in(bad);
        void *lit = nullptr;
        EXPECT_EQ(VezParseMultiID(in.d.ctx, &lit, 0, 1), 236u);
    }
}
