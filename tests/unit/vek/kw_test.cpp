// The keyword set in every kind of data encoding: entries, delimiters,
// the class table of single-byte sets, and rebuilding without leaks.
#include "vektest.h"

#include <vector>

namespace {

struct KwText { char form; const char *text; };
const KwText kTexts[VEK_KW_COUNT] = {
#define KW(id, form, text) {#form[0], text},
#include "vekkw.tbl"
#undef KW
};

// The text of an ASCII string in a set.
std::string InSet(XmlCtx *c, const char *ascii)
{
    char out[256];
    long n = pdnlgcnv(out, c->dataLid->csid, sizeof out, ascii, PDNL_CSID_US7ASCII, strlen(ascii), c->nlsGlobal);
    return std::string(out, static_cast<size_t>(n));
}

std::u16string Wide(const char *ascii)
{
    std::u16string s;
    for (const char *p = ascii; *p; ++p) s += static_cast<char16_t>(*p);
    return s;
}

uint32_t ClassUsed(VezMemCtx *m)
{
    uint32_t n = 0;
    for (auto &l : m->classUsed) n += VxpmListCount(&l);
    return n + VxpmListCount(&m->bigUsed);
}

}  // namespace

TEST(KeywordSet, EbcdicContext)
{
    XmlCtx *c = MakeCtx("WE8EBCDIC1047");
    ASSERT_NE(c, nullptr);
    VekKeywordSet *kw = c->kw;
    EXPECT_EQ(kw->delim[VEK_DL_LT], 0x4C);
    EXPECT_EQ(kw->delim[VEK_DL_GT], 0x6E);
    EXPECT_EQ(kw->delim[VEK_DL_LF], 0x25);
    EXPECT_EQ(kw->delim[VEK_DL_A], 0xC1);
    EXPECT_EQ(kw->delim[VEK_DL_a], 0x81);
    EXPECT_EQ(kw->delim[VEK_DL_0], 0xF0);
    EXPECT_TRUE(kw->cls[0xC1] & VEK_CC_ASCII);
    EXPECT_EQ(kw->cls[0xF1], VEK_CC_DIGIT);
    EXPECT_TRUE(kw->cls[0x6D] & VEK_CC_NAMEP);   // "_"
    EXPECT_EQ(kw->cls[0x0D], 0);                 // carriage return
    EXPECT_TRUE(kw->stringsOwned);
    EXPECT_TRUE(kw->parserOwned);
    for (uint32_t i = 0; i < VEK_KW_COUNT; ++i) {
        SCOPED_TRACE(kTexts[i].text);
        EXPECT_EQ(std::string(static_cast<const char *>(kw->kw[i])), InSet(c, kTexts[i].text));
    }
    EXPECT_EQ(std::string(static_cast<const char *>(kw->indent)), std::string(80, '\x40'));
    VekDestroy(c);
}

TEST(KeywordSet, Utf16Context)
{
    XmlCtx *c = MakeCtx("UTF-16");
    VekKeywordSet *kw = c->kw;
    for (uint32_t i = 0; i < VEK_KW_COUNT; ++i) {
        SCOPED_TRACE(kTexts[i].text);
        EXPECT_EQ(std::u16string(static_cast<const char16_t *>(kw->kw[i])), Wide(kTexts[i].text));
        EXPECT_NE(kw->kw[i], kTexts[i].text);
    }
    const char16_t *ind = static_cast<const char16_t *>(kw->indent);
    EXPECT_EQ(std::u16string(ind).size() * 2, 160u);
    VekDestroy(c);
}

TEST(KeywordSet, Utf8AndAsciiContextsUseTheLiterals)
{
    for (const char *enc : {"UTF8", "US7ASCII", "ISO-8859-1"}) {
        SCOPED_TRACE(enc);
        XmlCtx *c = MakeCtx(enc);
        VekKeywordSet *kw = c->kw;
        bool single = XmlIsSimple(c);
        for (uint32_t i = 0; i < VEK_KW_COUNT; ++i) {
            if (kTexts[i].form == 'S' || single) {
                EXPECT_STREQ(static_cast<const char *>(kw->kw[i]), kTexts[i].text);
                EXPECT_FALSE(kw->stringsOwned);
            } else {
                // The multi-byte productions compare UTF-16 units.
                EXPECT_EQ(std::u16string(static_cast<const char16_t *>(kw->kw[i])), Wide(kTexts[i].text));
            }
        }
        EXPECT_EQ(kw->parserOwned, single ? 0 : 1);
        EXPECT_EQ(memcmp(kw->delim, VEK_DELIMS, VEK_DL_COUNT), 0);
        VekDestroy(c);
    }
}

TEST(KeywordSet, ClassTableOfSingleByteSets)
{
    XmlCtx *c = MakeCtx("ISO-8859-1");
    const uint8_t *cls = c->kw->cls;
    struct Row { uint8_t byte; uint8_t cls; };
    const Row rows[] = {
        {'A', VEK_CC_ASCII | VEK_CC_HEX | VEK_CC_PUBID}, {'z', VEK_CC_ASCII | VEK_CC_PUBID},
        {'0', VEK_CC_DIGIT}, {'_', VEK_CC_NAMEP | VEK_CC_PUBID}, {':', VEK_CC_NAMEP | VEK_CC_PUBID},
        {'-', VEK_CC_NAMEC | VEK_CC_PUBID}, {'.', VEK_CC_NAMEC | VEK_CC_PUBID}, {' ', VEK_CC_PUBID},
        {'\n', VEK_CC_PUBID}, {'\t', VEK_CC_OTHER}, {'\r', 0}, {'<', VEK_CC_OTHER}, {'"', VEK_CC_OTHER},
        {0x00, 0}, {0x01, 0}, {0xE9, VEK_CC_LETTER}, {0xB7, VEK_CC_NAMEC}, {0xD7, VEK_CC_OTHER},
        {0xAA, VEK_CC_OTHER}, {0xFF, VEK_CC_LETTER},
    };
    for (const Row &r : rows) EXPECT_EQ(cls[r.byte], r.cls) << static_cast<int>(r.byte);
    VekDestroy(c);
    c = MakeCtx("US7ASCII");
    for (int b = 0x80; b < 0x100; ++b) EXPECT_EQ(c->kw->cls[b], 0) << b;   // not in the set
    VekDestroy(c);
}

// Every single-byte set of the registry: the delimiters are the bytes
// that decode to them, and the class table agrees with the set's letters.
TEST(KeywordSet, EverySingleByteSet)
{
    for (const char *enc : {"US7ASCII", "ISO-8859-1", "ISO-8859-2", "ISO-8859-5", "ISO-8859-7", "ISO-8859-15",
                            "windows-1252", "KOI8-R", "IBM437", "IBM037", "IBM500", "IBM1047", "IBM01140",
                            "IBM273", "IBM285", "IBM297"}) {
        SCOPED_TRACE(enc);
        uint32_t err = 0;
        XmlCtx *c = MakeCtx(enc, nullptr, nullptr, &err);
        ASSERT_NE(c, nullptr) << err;
        ASSERT_EQ(XmlIsSimple(c), 1u);
        for (uint32_t d = 0; d < VEK_DL_COUNT; ++d) {
            uint16_t u;
            ASSERT_EQ(pdnlgt2u(&u, 0, 1, &c->kw->delim[d], c->dataLid->csid, 1, c->nlsGlobal), 1);
            EXPECT_EQ(u, static_cast<uint8_t>(VEK_DELIMS[d])) << d;
        }
        for (int b = 0; b < 256; ++b) {
            uint8_t byte = static_cast<uint8_t>(b);
            uint16_t u;
            pdnlgt2u(&u, 0, 1, &byte, c->dataLid->csid, 1, c->nlsGlobal);
            bool xmlLetter = pdnlu4TstClass(nullptr, u, 16) != 0;
            bool letterBits = (c->kw->cls[b] & VEK_CC_ALPHA) != 0;
            if (u != 0xFFFD) {
                EXPECT_EQ(letterBits, xmlLetter) << b << " U+" << std::hex << u;
            }
        }
        VekDestroy(c);
    }
}

TEST(KeywordSet, RebuildingFreesTheFormerCopies)
{
    for (const char *enc : {"WE8EBCDIC1047", "UTF-16", "UTF8"}) {
        SCOPED_TRACE(enc);
        CountingAlloc a;
        XmlCtx *c = MakeCtx(enc, &a);
        uint32_t used = ClassUsed(c->kw->mem);
        long sys = a.blocks;
        ASSERT_EQ(VekInit(c, nullptr), 0u);
        EXPECT_EQ(ClassUsed(c->kw->mem), used);
        ASSERT_EQ(VekInit(c, nullptr), 0u);
        EXPECT_EQ(ClassUsed(c->kw->mem), used);
        EXPECT_EQ(a.blocks, sys);
        VekDestroy(c);
        EXPECT_EQ(a.blocks, 0);
    }
}

TEST(KeywordSet, MixedEbcdicContext)
{
    // The Japanese EBCDIC set is multi-byte with shift states; its
    // delimiters are single bytes all the same.
    uint32_t err = 99;
    XmlCtx *c = MakeCtx("IBM930", nullptr, nullptr, &err);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(XmlIsSimple(c), 0u);
    EXPECT_EQ(XmlIsUnicode(c), 0u);
    EXPECT_EQ(c->kw->delim[VEK_DL_LT], 0x4C);
    EXPECT_EQ(c->kw->delim[VEK_DL_a], 0x62);
    EXPECT_EQ(std::string(VekKwS(c, VEK_KW_S_XML)), InSet(c, "xml"));
    EXPECT_EQ(std::u16string(static_cast<const char16_t *>(c->kw->kw[VEK_KW_P_DOCTYPE])), Wide("DOCTYPE"));
    VekDestroy(c);
}
