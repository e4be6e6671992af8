// Validating parses of whole documents on the multi-byte road: content
// models, attributes, IDs and references checked while the document is
// read, validity messages as warnings, and option 0x8 stopping at the
// first of them.
#include "validtest.h"

#include <string>
#include <vector>

namespace {

int Started(void *c, const void *, VezList *)
{
    ++*static_cast<int *>(c);
    return 0;
}

struct Parser {
    Collected col;
    VezCtx *ctx = nullptr;
    VezSaxCallbacks cb = {};
    int started = 0;
    explicit Parser(const char *dataEnc = "UTF8", bool sax = false)
    {
        UseShippedMessages();
        uint32_t err = 99;
        cb.startElement = &Started;
        ctx = VezInitEncoded(&err, nullptr, nullptr, dataEnc, nullptr, nullptr, &Collected::Handler, &col,
                             sax ? &cb : nullptr, sax ? &started : nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(ctx, nullptr);
    }
    ~Parser() { EXPECT_EQ(VezTerminate(ctx), 0u); }
    uint32_t Parse(const std::string &bytes, uint32_t flags)
    {
        col = Collected();
        return VezParse(ctx, VEZ_SRC_KIND_BUFFER, bytes.data(), bytes.size(), nullptr, nullptr, nullptr, flags);
    }
    // The numbers of the messages reported, in order.
    std::vector<uint32_t> Numbers() const
    {
        std::vector<uint32_t> out;
        size_t at = 0;
        while ((at = col.all.find("VEZ-", at)) != std::string::npos) {
            out.push_back(static_cast<uint32_t>(strtoul(col.all.c_str() + at + 4, nullptr, 10)));
            at += 4;
        }
        return out;
    }
};

const char kDtd[] =
    "<!DOCTYPE doc [\n"
    "<!ELEMENT doc (head?, item*, foot)>\n"
    "<!ELEMENT head (#PCDATA)>\n"
    "<!ELEMENT item (#PCDATA | b)*>\n"
    "<!ELEMENT b EMPTY>\n"
    "<!ELEMENT foot ANY>\n"
    "<!ATTLIST item id ID #IMPLIED ref IDREF #IMPLIED refs IDREFS #IMPLIED\n"
    "               kind (x|y) 'x' tok NMTOKEN #IMPLIED toks NMTOKENS #IMPLIED>\n"
    "<!ATTLIST foot must CDATA #REQUIRED fix CDATA #FIXED 'F'>\n"
    "]>\n";

struct DocCase {
    const char *body;
    uint32_t rc;                  // result of the parse without option 0x8
    std::vector<uint32_t> msgs;   // numbers reported
};

const std::vector<DocCase> kDocs = {
    {"<doc><foot must='1'/></doc>", 0, {}},
    {"<doc><head>h</head><item>t<b/>u</item><item/><foot must='1'><b/><head/></foot></doc>", 0, {}},
    {"<doc><item id='a' ref='c'/><item id='c' refs='a c'/><foot must='1'/></doc>", 0, {}},
    // Content models.
    {"<doc><item/></doc>", 0, {103}},
    {"<doc><foot must='1'/><item/></doc>", 0, {103}},
    {"<doc><head><b/></head><foot must='1'/></doc>", 0, {103}},
    {"<doc><item><b>x</b></item><foot must='1'/></doc>", 0, {105}},
    {"<doc>text<foot must='1'/></doc>", 0, {103}},
    // Attributes.
    {"<doc><foot/></doc>", 0, {115}},
    {"<doc><foot must='1' fix='G'/></doc>", 0, {116}},
    {"<doc><foot must='1' odd='1'/></doc>", 0, {106}},
    {"<doc><item kind='z'/><foot must='1'/></doc>", 0, {114}},
    {"<doc><item tok='a b'/><foot must='1'/></doc>", 0, {111}},
    {"<doc><item toks='a $'/><foot must='1'/></doc>", 0, {111}},
    {"<doc><item id='1x'/><foot must='1'/></doc>", 0, {110}},
    // References.
    {"<doc><item ref='nowhere'/><foot must='1'/></doc>", 122, {122}},
    {"<doc><item id='a'/><item ref='1x'/><foot must='1'/></doc>", 0, {110}},
    {"<doc><item ref='1x'/><item id='a'/><foot must='1'/></doc>", 122, {122}},
    // Tokenized values are normalised first: no empty token is left.
    {"<doc><item id='a'/><item refs='  a  a '/><foot must='1'/></doc>", 0, {}},
    // A tab or a line feed written as itself is normalised to a blank,
    // one written as a character reference is not (XML 1.0, 3.3.3): it
    // separates no tokens.
    {"<doc><item toks='a\tb\nc'/><foot must='1'/></doc>", 0, {}},
    {"<doc><item toks='a&#9;b'/><foot must='1'/></doc>", 0, {111}},
    {"<doc><item toks='a&#10;b'/><foot must='1'/></doc>", 0, {111}},
    {"<doc><item toks='a&#32;b'/><foot must='1'/></doc>", 0, {}},
    {"<doc><item id='a'/><item refs='a&#9;a'/><foot must='1'/></doc>", 0, {110}},
    {"<doc><item tok='&#9;a'/><foot must='1'/></doc>", 0, {111}},
    // A character reference to white space is character data, not the
    // white space element content allows (XML 1.0, 3.2.1).
    {"<doc> <foot must='1'/>\n</doc>", 0, {}},
    {"<doc>&#32;<foot must='1'/></doc>", 0, {103}},
    {"<doc><foot must='1'/>&#10;</doc>", 0, {103}},
    // A second use of an ID is a validity error like the others.
    {"<doc><item id='a'/><item id='a'/><foot must='1'/></doc>", 0, {123}},
    // Undeclared elements end the parse whatever the options say, also
    // below an element declared ANY.
    {"<doc><zz/><foot must='1'/></doc>", 104, {104}},
    {"<doc><foot must='1'><zz/></foot></doc>", 104, {104}},
    // Two reports in one document: both are printed as warnings.
    {"<doc><foot/><item/></doc>", 0, {115, 103}},
};

}  // namespace

TEST(VxpvParse, ValidityReportsWhileParsing)
{
    for (const char *enc : {"UTF8", "UTF16", "US7ASCII"}) {
        for (const DocCase &c : kDocs) {
            Parser p(enc);
            // US7ASCII data takes the single-byte road.
            ASSERT_EQ(p.ctx->xctx->singleByte != 0, strcmp(enc, "US7ASCII") == 0);
            std::string doc = std::string(kDtd) + c.body;
            EXPECT_EQ(p.Parse(doc, VEZ_VALIDATE), c.rc) << enc << " " << c.body << "\n" << p.col.all;
            EXPECT_EQ(p.Numbers(), c.msgs) << enc << " " << c.body << "\n" << p.col.all;
            if (!c.msgs.empty() && c.msgs[0] >= 100 && c.msgs[0] < 200) {
                EXPECT_NE(p.col.all.find("Warning"), std::string::npos) << p.col.all;
            }
        }
    }
}

TEST(VxpvParse, SaxModeReportsTheSame)
{
    for (const DocCase &c : kDocs) {
        Parser p("UTF8", true);
        std::string doc = std::string(kDtd) + c.body;
        EXPECT_EQ(p.Parse(doc, VEZ_VALIDATE), c.rc) << c.body << "\n" << p.col.all;
        EXPECT_EQ(p.Numbers(), c.msgs) << c.body << "\n" << p.col.all;
        EXPECT_GT(p.started, 0);
    }
}

TEST(VxpvParse, StopOnWarningEndsAtTheFirst)
{
    for (const DocCase &c : kDocs) {
        if (c.msgs.empty()) continue;
        Parser p;
        std::string doc = std::string(kDtd) + c.body;
        EXPECT_EQ(p.Parse(doc, VEZ_VALIDATE | VEZ_STOP_ON_WARNING), c.msgs[0]) << c.body << "\n" << p.col.all;
        EXPECT_EQ(p.Numbers(), std::vector<uint32_t>{c.msgs[0]}) << c.body << "\n" << p.col.all;
    }
}

TEST(VxpvParse, WithoutValidationNothingIsChecked)
{
    for (const DocCase &c : kDocs) {
        Parser p;
        std::string doc = std::string(kDtd) + c.body;
        uint32_t rc = p.Parse(doc, 0);
        // Not even the ID table's uniqueness, a validity rule too.
        EXPECT_EQ(rc, 0u) << c.body << "\n" << p.col.all;
    }
}

TEST(VxpvParse, DeclarationChecksAtTheEndOfTheDtd)
{
    struct Case {
        const char *dtd;
        uint32_t rc;
    };
    const Case cases[] = {
        {"<!ELEMENT doc EMPTY><!ATTLIST doc i ID 'x'>", 113},
        {"<!ELEMENT doc EMPTY><!ATTLIST doc i ID #FIXED 'x'>", 113},
        {"<!ELEMENT doc EMPTY><!ATTLIST doc i ID #IMPLIED j ID #IMPLIED>", 112},
        {"<!ELEMENT doc EMPTY><!ATTLIST doc t NMTOKEN #FIXED 'a b'>", 111},
        {"<!ELEMENT doc EMPTY><!ATTLIST doc i ID #REQUIRED>", 0},
        {"<!ELEMENT doc (#PCDATA|a|a)*><!ELEMENT a EMPTY>", 0},
    };
    for (const Case &c : cases) {
        Parser p;
        std::string doc = std::string("<!DOCTYPE doc [") + c.dtd + "]><doc i='v'/>";
        uint32_t rc = p.Parse(doc, VEZ_VALIDATE);
        if (c.rc) {
            EXPECT_EQ(rc, c.rc) << c.dtd << "\n" << p.col.all;
        } else {
            EXPECT_NE(rc, 112u) << c.dtd << "\n" << p.col.all;
            EXPECT_NE(rc, 113u) << c.dtd << "\n" << p.col.all;
        }
    }
    // The repeated mixed name is reported and the parse goes on.
    Parser p;
    EXPECT_EQ(p.Parse("<!DOCTYPE doc [<!ELEMENT doc (#PCDATA|a|a)*><!ELEMENT a EMPTY>]><doc>x<a/></doc>", VEZ_VALIDATE),
              0u) << p.col.all;
    EXPECT_EQ(p.Numbers(), std::vector<uint32_t>{109}) << p.col.all;
}

TEST(VxpvParse, RootNameAndReuseOfTheContext)
{
    Parser p;
    EXPECT_EQ(p.Parse("<!DOCTYPE doc [<!ELEMENT other EMPTY>]><other/>", VEZ_VALIDATE), 0u) << p.col.all;
    EXPECT_EQ(p.Numbers(), std::vector<uint32_t>{100}) << p.col.all;
    // A dangling reference of one parse does not reach the next.
    std::string dtd = "<!DOCTYPE doc [<!ELEMENT doc EMPTY><!ATTLIST doc r IDREF #IMPLIED>]>";
    EXPECT_EQ(p.Parse(dtd + "<doc r='x'/>", VEZ_VALIDATE), 122u) << p.col.all;
    VezClean(p.ctx);
    EXPECT_EQ(p.Parse(dtd + "<doc/>", VEZ_VALIDATE), 0u) << p.col.all;
    EXPECT_EQ(p.Parse(dtd + "<doc/>", VEZ_VALIDATE), 0u) << p.col.all;
}

TEST(VxpvParse, EntityAndNotationAttributes)
{
    const std::string dtd =
        "<!DOCTYPE doc [\n"
        "<!NOTATION gif SYSTEM 'viewer'>\n"
        "<!ENTITY pic SYSTEM 'p.gif' NDATA gif>\n"
        "<!ENTITY lost SYSTEM 'l.png' NDATA png>\n"
        "<!ENTITY txt 'text'>\n"
        "<!ELEMENT doc EMPTY>\n"
        "<!ATTLIST doc e ENTITY #IMPLIED es ENTITIES #IMPLIED n NOTATION (gif|png) #IMPLIED>\n"
        "]>\n";
    struct Case {
        const char *tag;
        uint32_t msg;   // 0: none
    };
    const Case cases[] = {
        {"<doc e='pic'/>", 0},    {"<doc es='pic pic'/>", 0}, {"<doc n='gif'/>", 0},
        {"<doc e='txt'/>", 119},  {"<doc e='lost'/>", 120},   {"<doc e='none'/>", 118},
        {"<doc es='pic txt'/>", 119}, {"<doc n='png'/>", 121},
    };
    for (const char *enc : {"UTF8", "UTF16", "US7ASCII"}) {
        for (const Case &c : cases) {
            Parser p(enc);
            EXPECT_EQ(p.Parse(dtd + c.tag, VEZ_VALIDATE), 0u) << c.tag << "\n" << p.col.all;
            // The DTD itself names the undeclared notation png twice, in
            // the NOTATION type and in the entity lost: 121 at its end.
            std::vector<uint32_t> want = {121, 121};
            if (c.msg) want.push_back(c.msg);
            EXPECT_EQ(p.Numbers(), want) << enc << " " << c.tag << "\n" << p.col.all;
        }
    }
}

TEST(VxpvParse, ParsedTreeValidatesAgainTheSameWay)
{
    for (const char *enc : {"UTF8", "UTF16", "US7ASCII"}) {
        for (const DocCase &c : kDocs) {
            if (c.rc) continue;
            Parser p(enc);
            std::string doc = std::string(kDtd) + c.body;
            ASSERT_EQ(p.Parse(doc, VEZ_VALIDATE), 0u) << enc << " " << c.body;
            std::vector<uint32_t> during = p.Numbers();
            ASSERT_NE(p.ctx->docElement, nullptr);
            p.col = Collected();
            uint32_t again = VxpvElemValid(p.ctx, p.ctx->docElement);
            // Content reports come back from the tree; attribute reports
            // are not the element check's.
            uint32_t content = 0;
            for (uint32_t n : during)
                if (!content && (n == 103 || n == 105)) content = n;
            EXPECT_EQ(again, content) << enc << " " << c.body << "\n" << p.col.all;
        }
    }
}

TEST(VxpvParse, DtdGivenBesideTheDocument)
{
    const std::string dtd = "<!ELEMENT doc (a+)><!ELEMENT a EMPTY><!ATTLIST a r IDREF #IMPLIED i ID #IMPLIED>";
    struct Case {
        const char *doc;
        uint32_t rc;
        std::vector<uint32_t> msgs;
    };
    const Case cases[] = {
        {"<doc><a i='x'/><a r='x'/></doc>", 0, {}},
        {"<doc/>", 0, {103}},
        {"<doc><a r='y'/></doc>", 122, {122}},
    };
    for (const Case &c : cases) {
        Parser p;
        std::string doc = c.doc;
        uint32_t rc = VezBufferParseWithDTD(p.ctx, doc.data(), doc.size(), nullptr, nullptr, nullptr, dtd.data(),
                                            dtd.size(), "doc", VEZ_VALIDATE);
        EXPECT_EQ(rc, c.rc) << c.doc << "\n" << p.col.all;
        EXPECT_EQ(p.Numbers(), c.msgs) << c.doc << "\n" << p.col.all;
    }
}

TEST(VxpvParse, HostileContentModelEndsTheParse)
{
    std::string model = "((a|b)*,a";
    for (int i = 0; i < 16; ++i) model += ",(a|b)";
    model += ")";
    for (const char *enc : {"UTF8", "US7ASCII"}) {
        Parser p(enc);
        std::string doc = "<!DOCTYPE e [<!ELEMENT e " + model + "><!ELEMENT a EMPTY><!ELEMENT b EMPTY>]><e/>";
        EXPECT_EQ(p.Parse(doc, VEZ_VALIDATE), 4u) << enc << "\n" << p.col.all;
        EXPECT_NE(p.col.all.find("content model is too large"), std::string::npos) << p.col.all;
        // Without validation no automaton is built and the document parses.
        EXPECT_EQ(p.Parse(doc, 0), 0u) << enc << "\n" << p.col.all;
    }
}
