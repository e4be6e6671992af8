// Numbered messages: template expansion, facility prefixes and warnings,
// cutting, delivery to a handler or the error stream, location lines of a
// document context, and the shipped VEZ and DEZ message files.
#include "vektest.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include "test_tmp.h"

namespace {

// A message directory of the test's own, made with gencat.
std::string MakeCatalogue(const std::map<int, std::string> &vez, const std::map<int, std::string> &dez)
{
    TEST_TMP_TEMPLATE(dir, "vekmsgXXXXXX");
    EXPECT_NE(mkdtemp(dir), nullptr);
    for (int f = 0; f < 2; ++f) {
        std::string src = std::string(dir) + (f ? "/DEZ.msg" : "/VEZ.msg");
        std::ofstream o(src);
        // The messages go into set 1. The map yields its keys in ascending order, which gencat
        // requires within a set.
        o << "$set 1\n";
        for (auto &kv : f ? dez : vez) o << kv.first << " " << kv.second << "\n";
        // Closing flushes the text to disk before gencat reads it.
        o.close();
        std::string cmd = "gencat " + std::string(dir) + (f ? "/DEZ.cat " : "/VEZ.cat ") + src;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    return dir;
}

// Expands a template into a string through the va_list entry point. The size given must not exceed
// the 512 bytes of the local buffer; a smaller one tests the cut.
std::string Expand(XmlCtx *c, size_t size, const char *tmpl, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, tmpl);
    XmlErrVPrintf(c, buf, size, tmpl, ap);
    va_end(ap);
    return buf;
}

// Runs each test against a small catalogue of its own, so that expected output does not depend on
// the shipped wording. Numbers 150 and 201 exist in both facilities, which shows whether the
// facility is respected as well as the number.
struct MsgFixture : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        // 9, 10 and 11 are the location lines, without an entity, with a parameter entity and with
        // another entity. 17 begins the node position line, and 300 is long enough to be cut.
        dir = MakeCatalogue({{201, "~1s"}, {150, "a validity note"}, {103, "~1S"}, {202, "~2s ~1s"},
                             {9, "line ~1u of ~2s"}, {10, "line ~1u of ~2s, parameter entity ~3S"},
                             {11, "line ~1u of ~2s, entity ~3S"}, {17, "~1s node ~2S at "},
                             {300, std::string(300, 'x')}},
                            {{150, "schema note"}, {201, "~1s"}});
        // With the default location out of the way, the messages have to come from the directory
        // named in the second variable.
        unsetenv("TAVRIN_HOME");
        setenv("TAV_XML_MESG", dir.c_str(), 1);
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf " + dir;
        (void)system(cmd.c_str());
    }
};

}  // namespace

TEST(MsgTemplates, ConversionsAndArgumentOrder)
{
    XmlCtx *c = MakeCtx("UTF8");
    EXPECT_EQ(Expand(c, 64, "~1s", "ABC"), "ABC");
    EXPECT_EQ(Expand(c, 64, "~2s ~1s", "A", "B"), "B A");
    // A numbered argument is gathered once and may be written repeatedly, so one argument is
    // enough here.
    EXPECT_EQ(Expand(c, 64, "~1s-~1s", "A"), "A-A");
    // At least four hex digits are written, and more when the value needs them.
    EXPECT_EQ(Expand(c, 64, "~x", 0x41u), "U+0041");
    EXPECT_EQ(Expand(c, 64, "~x", 0x10000u), "U+10000");
    EXPECT_EQ(Expand(c, 64, "~x", 0x10FFFFu), "U+10FFFF");
    // Six digits are the most: 0x1234567 loses its top digit and becomes 234567.
    EXPECT_EQ(Expand(c, 64, "~x", 0x1234567u), "U+234567");
    // This form has no padding, and zero still gets its one digit.
    EXPECT_EQ(Expand(c, 64, "~X", 0u), "0x0");
    EXPECT_EQ(Expand(c, 64, "~X", 0xBEEFu), "0xBEEF");
    EXPECT_EQ(Expand(c, 64, "~d", static_cast<uint32_t>(-5)), "-5");
    // The most negative value has no positive counterpart in 32 bits, so a plain negation before
    // printing would overflow.
    EXPECT_EQ(Expand(c, 64, "~d", 0x80000000u), "-2147483648");
    EXPECT_EQ(Expand(c, 64, "~u", 0u), "0");
    EXPECT_EQ(Expand(c, 64, "~u", 4294967295u), "4294967295");
    // The low byte alone counts: 0x141 gives 0x41, the letter A.
    EXPECT_EQ(Expand(c, 64, "~c", 0x141u), "A");
    // An unknown letter and a tilde at the very end are copied as they are and consume no
    // argument.
    EXPECT_EQ(Expand(c, 64, "~q and ~"), "~q and ~");
    // The kinds may differ between arguments, because the template itself says how each one is to
    // be read from the argument list.
    EXPECT_EQ(Expand(c, 64, "a~1u b~2x c~3s", 7u, 0x263Au, "z"), "a7 bU+263A cz");
    // Numbered arguments first, then the unnumbered ones in order.
    EXPECT_EQ(Expand(c, 64, "~1s ~u ~s", "one", 2u, "three"), "one 2 three");
    // A number that was not gathered is written as it stands.
    EXPECT_EQ(Expand(c, 64, "~1s ~3s", "one"), "one ~3s");
    EXPECT_EQ(Expand(c, 64, "~S", "data"), "data");
    VekDestroy(c);
}

TEST(MsgTemplates, DataEncodingStringsAreConverted)
{
    XmlCtx *u = MakeCtx("UTF-16");
    const uint16_t name[] = {'n', 0xE9, 0};
    // The capital S takes a string in the data encoding. 0xE9 becomes the two UTF-8 bytes C3 A9,
    // while the brackets of the template pass through unchanged.
    EXPECT_EQ(Expand(u, 64, "<~1S>", name), "<n\xC3\xA9>");
    VekDestroy(u);
    XmlCtx *e = MakeCtx("WE8EBCDIC1047");
    // In this EBCDIC set 0xC1 is A and 0x4C is the less-than sign, so the second bracket comes
    // from the argument and the outer pair from the template.
    EXPECT_EQ(Expand(e, 64, "<~1S>", "\xC1\x4C"), "<A<>");
    VekDestroy(e);
}

TEST(MsgTemplates, OutputNeverPassesTheBuffer)
{
    XmlCtx *c = MakeCtx("UTF8");
    char buf[8];
    // The result is 0 when text was cut and 1 when all of it fitted. Eight bytes hold seven
    // characters, and the terminator is written in either case.
    EXPECT_EQ(XmlErrPrintf(c, buf, sizeof buf, "abcdefghij"), 0);
    EXPECT_STREQ(buf, "abcdefg");
    // The cut falls inside an argument here: three characters of template leave room for four of
    // the seven.
    EXPECT_EQ(XmlErrPrintf(c, buf, sizeof buf, "abc~1s", "defghij"), 0);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(XmlErrPrintf(c, buf, sizeof buf, "ab~u", 123456789u), 0);
    EXPECT_EQ(strlen(buf), 7u);
    // Seven characters and the terminator fill the buffer exactly, which still counts as a fit.
    EXPECT_EQ(XmlErrPrintf(c, buf, sizeof buf, "abcdefg"), 1);
    EXPECT_STREQ(buf, "abcdefg");
    char *out = buf;
    // The call advances the pointer and lowers the room left. After two characters, the third byte
    // is kept for the terminator, so one more character is refused.
    size_t rem = 3;
    EXPECT_EQ(XmlErrString(&out, &rem, "xy"), 1);
    EXPECT_EQ(XmlErrString(&out, &rem, "z"), 0);
    VekDestroy(c);
}

TEST_F(MsgFixture, PrefixWarningsAndCuts)
{
    Collected k;
    XmlCtx *c = MakeCtx("UTF8", nullptr, &k);
    EXPECT_EQ(XmlErrMsg(c, 201, "ABC"), 201u);
    // The number is padded to five digits, and delivery adds the newline.
    EXPECT_EQ(k.all, "VEZ-00201: ABC\n");
    EXPECT_EQ(k.last, 201u);
    EXPECT_EQ(k.lastLevel, 0u);
    EXPECT_EQ(XmlGetLastError(c), 201u);
    // The handler appends to what it has collected, so the text is emptied before each exact
    // comparison.
    k.all.clear();
    XmlErrMsg(c, 150);
    EXPECT_EQ(k.all, "VEZ-00150: Warning: a validity note\n");
    char buf[256];
    // Number 150 is a warning in the VEZ facility but not in DEZ. Formatting into a buffer adds no
    // newline.
    XmlErrFmtArgs(c, XML_FAC_DEZ, buf, sizeof buf, 150);
    EXPECT_STREQ(buf, "DEZ-00150: schema note");
    XmlErrFmtArgs(c, XML_FAC_DEZ, buf, sizeof buf, 201, "X");
    EXPECT_STREQ(buf, "DEZ-00201: X");
    // A template longer than the buffer is cut and ends in "...".
    XmlErrFmtArgs(c, XML_FAC_VEZ, buf, 64, 300);
    // 63 characters fit: 11 of prefix, 49 of the text and the three dots from position 60 on.
    EXPECT_EQ(strlen(buf), 63u);
    EXPECT_EQ(std::string(buf).substr(0, 11), "VEZ-00300: ");
    EXPECT_EQ(std::string(buf).substr(60), "...");
    XmlErrFmtArgs(c, XML_FAC_VEZ, buf, 64, 103, "x");
    EXPECT_STREQ(buf, "VEZ-00103: Warning: x");
    XmlErrFmtArgs(c, XML_FAC_VEZ, buf, 16, 300);
    EXPECT_EQ(strlen(buf), 15u);
    // Small buffers write nothing.
    char tiny[15] = "untouched";
    // This list is never started. That is allowed because a buffer of 15 bytes, one less than the
    // 16 accepted above, is refused before any argument would be needed.
    va_list none;
    EXPECT_EQ(XmlErrFmt(c, XML_FAC_VEZ, tiny, sizeof tiny, 201, none), 0);
    EXPECT_STREQ(tiny, "untouched");
    // No context: the number comes back, nothing is written.
    EXPECT_EQ(XmlErrMsg(nullptr, 201, "x"), 201u);
    // A number the file does not hold still gives a message.
    k.all.clear();
    // The prefix alone is compared, as the substitute text is not fixed by this test.
    XmlErrMsg(c, 4242);
    EXPECT_EQ(k.all.substr(0, 11), "VEZ-04242: ");
    VekDestroy(c);
}

TEST_F(MsgFixture, ErrorStreamIndentsByLevel)
{
    XmlCtx *c = MakeCtx("UTF8");
    ASSERT_NE(c->errStream, nullptr);
    // A null expected text means that the expectation is built from the number of spaces, which
    // suits the long indentation.
    struct Row { uint32_t level; size_t spaces; const char *text; const char *out; };
    // Each level indents by two spaces up to 80, so level 50 gives 80 and not 100. A newline is
    // added unless the text already ends in one; an empty text gives the newline alone.
    const Row rows[] = {
        {0, 0, "text", "text\n"},
        {3, 6, "text", "      text\n"},
        {50, 80, "text", nullptr},
        {1, 2, "ends\n", "  ends\n"},
        {0, 0, "", "\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.level);
        StderrCapture cap;
        cap.Start();
        // The number handed over does not show in the output: the prefix belongs to the formatting
        // step, not to this one.
        XmlErrOut(c, 7, r.text, r.level);
        std::string got = cap.Stop();
        if (r.out) EXPECT_EQ(got, r.out);
        else EXPECT_EQ(got, std::string(r.spaces, ' ') + r.text + "\n");
    }
    StderrCapture cap;
    cap.Start();
    XmlErrMsg(c, 202, "A", "B");
    EXPECT_EQ(cap.Stop(), "VEZ-00202: B A\n");
    VekDestroy(c);
}

TEST_F(MsgFixture, LocationLinesOfTheInputSources)
{
    XmlCtx *c = MakeCtx("UTF8");
    VezCtx doc;
    // A cleared document with its magic, toolkit context and a chain of sources is enough for the
    // location lines; no parser runs here.
    memset(&doc, 0, sizeof doc);
    doc.magic = VEZ_CTX_MAGIC;
    doc.xctx = c;
    VezEntity ent;
    memset(&ent, 0, sizeof ent);
    ent.name = const_cast<char *>("chapter");
    ent.kind = VEZ_ENT_GENERAL | VEZ_ENT_INTERNAL;
    VezInputSource bottom = {}, top = {};
    bottom.name = "book.xml";
    // A source that has been interrupted keeps its line in itself, while the line of the current
    // source is held in the document. Hence 12 comes from here and 3 from the document.
    bottom.savedLine = 12;
    // The sources are linked in both directions, from the outermost file to the entity being read
    // and back.
    bottom.newer = &top;
    top.older = &bottom;
    top.name = "buffer";
    top.entity = &ent;
    doc.bottomSource = &bottom;
    doc.curSource = &top;
    doc.line = 3;
    StderrCapture cap;
    cap.Start();
    EXPECT_EQ(VezErrMsg(&doc, 201, "what"), 201u);
    std::string got = cap.Stop();
    // The outermost source comes first and each inner one is indented a step further. The file has
    // no entity and uses message 9; the general entity uses message 11.
    EXPECT_EQ(got, "line 12 of book.xml\n  line 3 of buffer, entity chapter\nVEZ-00201: what\n");
    EXPECT_EQ(doc.err, 201u);
    uint32_t line;
    const char *name;
    // Index 0 is the outermost source. An index past the current one returns 0, which ends a
    // caller's loop.
    ASSERT_EQ(VezErrWhere(&doc, &line, &name, 0), 1);
    EXPECT_EQ(line, 12u);
    EXPECT_STREQ(name, "book.xml");
    ASSERT_EQ(VezErrWhere(&doc, &line, &name, 1), 1);
    EXPECT_EQ(line, 3u);
    EXPECT_EQ(VezErrWhere(&doc, &line, &name, 2), 0);

    // A parameter entity takes the other template; with a handler no
    // location lines are written and the handler gets the message.
    ent.kind = VEZ_ENT_PARAMETER | VEZ_ENT_INTERNAL;
    cap.Start();
    VezErrMsg(&doc, 201, "x");
    EXPECT_NE(cap.Stop().find("parameter entity chapter"), std::string::npos);
    Collected k;
    XmlErrSetHandler(c, Collected::Handler, &k);
    cap.Start();
    VezErrMsg(&doc, 201, "y");
    // The error stream has to stay empty: with a handler set, the message goes there alone.
    EXPECT_EQ(cap.Stop(), "");
    EXPECT_EQ(k.all, "VEZ-00201: y\n");
    EXPECT_EQ(VezErrMsg(nullptr, 229), 229u);

    // The pull parser's collected text.
    doc.mem = VezMemInit(c, &doc, 0, 0);
    const char *t = VezEvErrorHandler(&doc, "VEZ-00201: y", 201);
    // This text names no entity and does not use the catalogue's location templates. The location
    // of each source precedes the message, which ends without a newline.
    EXPECT_STREQ(t, "\nIn line 12 of book.xml:\n\nIn line 3 of buffer:\nVEZ-00201: y");
    std::string longer(600, 'z');
    // The pointer is taken again from the call, because a longer text may need a larger buffer.
    // Capacity comes in multiples of 256, so more than 600 characters need at least 768.
    t = VezEvErrorHandler(&doc, longer.c_str(), 202);
    EXPECT_EQ(doc.evErr, 202u);
    EXPECT_GE(doc.evErrCap, strlen(t) + 1);
    EXPECT_EQ(doc.evErrCap % 256, 0u);
    // The collected text must not be used after this, and the memory context has to go before the
    // toolkit context it was made from.
    VezMemTerm(doc.mem);
    VekDestroy(c);
}

TEST_F(MsgFixture, NodePositionLine)
{
    XmlCtx *c = MakeCtx("UTF8");
    VezCtx doc;
    memset(&doc, 0, sizeof doc);
    doc.magic = VEZ_CTX_MAGIC;
    doc.xctx = c;
    VezInputLocation loc = {};
    loc.name = "style.xsl";
    VezNode n = {};
    n.type = VEZ_ELEMENT;
    n.name = const_cast<char *>("xsl:template");
    n.source = &loc;
    n.line = 42;
    StderrCapture cap;
    cap.Start();
    VezErrNodeInfo(&doc, &n, "In the stylesheet:", nullptr);
    // The line is joined from message 17 and location message 9; the blank at the end of 17
    // separates them.
    EXPECT_EQ(cap.Stop(), "In the stylesheet: node xsl:template at line 42 of style.xsl\n");
    VekDestroy(c);
}

// Every entry of the shipped files: its placeholders are the kinds its
// comment names, the shipped catalogue holds it, and the toolkit finds the
// catalogue both at its default location and through TAV_XML_MESG.
TEST(MsgShipped, EveryNumberHasAText)
{
    for (const char *fac : {"VEZ", "DEZ"}) {
        SCOPED_TRACE(fac);
        std::ifstream in(std::string(MARLPOST_SOURCE_DIR) + "/vek/mesg/" + fac + ".msg");
        ASSERT_TRUE(in.good());
        std::string line;
        std::map<int, std::string> texts;
        // Entries ahead of the first comment that names arguments are recorded, but their
        // placeholders are not checked.
        int expectSig = -1;
        std::string kinds;
        while (std::getline(in, line)) {
            // "$ 9, 10, 11: u line, s source" names the arguments of the
            // entries that follow.
            size_t colon = line.find(": ");
            // An argument comment is told from other comments by the digit right after the dollar
            // sign and blank, together with a colon and blank further on.
            if (line.rfind("$ ", 0) == 0 && line.size() > 2 && isdigit(static_cast<unsigned char>(line[2])) &&
                colon != std::string::npos) {
                kinds.clear();
                std::string a = line.substr(colon + 2);
                if (a.rfind("none", 0) != 0) {
                    std::stringstream ss(a);
                    std::string part;
                    while (std::getline(ss, part, ',')) {
                        size_t i = part.find_first_not_of(' ');
                        // The first letter of each part is its kind: "u line, s source" gives
                        // "us". For "none" the string stays empty, and any placeholder then fails.
                        kinds += part[i];
                    }
                }
                // The kinds apply to all entries that follow, until another such comment replaces
                // them.
                expectSig = 1;
                continue;
            }
            size_t sp = line.find(' ');
            if (!line.empty() && isdigit(static_cast<unsigned char>(line[0])) && sp != std::string::npos) {
                int n = std::stoi(line.substr(0, sp));
                std::string t = line.substr(sp + 1);
                EXPECT_EQ(texts.count(n), 0u) << n << " twice";
                texts[n] = t;
                if (expectSig != 1) continue;
                // The numbered placeholders of the text must be the kinds of
                // the comment, in order (an argument may go unused at the end).
                for (size_t i = 0; i < t.size(); ++i) {
                    if (t[i] != '~') continue;
                    if (i + 2 < t.size() && t[i + 1] >= '1' && t[i + 1] <= '9') {
                        size_t k = static_cast<size_t>(t[i + 1] - '1');
                        // Stops the test before the kinds are indexed out of range. With kinds
                        // "us", the text "line ~1u of ~2s" compares u with position 0 and s with
                        // position 1.
                        ASSERT_LT(k, kinds.size()) << n << ": " << t;
                        EXPECT_EQ(t[i + 2], kinds[k]) << n << ": " << t;
                    } else {
                        ADD_FAILURE() << n << " uses an unnumbered placeholder: " << t;
                    }
                }
            }
        }
        // Guards against a scan that recognises no entries and would let the loops below pass
        // without checking anything.
        EXPECT_GT(texts.size(), 100u);

        // The built catalogue holds every text, at the default location.
        unsetenv("TAV_XML_MESG");
        setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
        XmlCtx *c = MakeCtx("UTF8");
        for (auto &kv : texts) {
            const char *got = XmlErrGet(c, strcmp(fac, "DEZ") == 0 ? XML_FAC_DEZ : XML_FAC_VEZ, kv.first);
            // The source line is compared as it stands, so a text with an escape that gencat
            // translates would not match.
            EXPECT_EQ(std::string(got), kv.second) << kv.first;
        }
        VekDestroy(c);
        // And through TAV_XML_MESG when the default location has none.
        UseShippedMessages();
        // The catalogue handles are kept in the context, so a new context is needed for another
        // search.
        c = MakeCtx("UTF8");
        EXPECT_EQ(std::string(XmlErrGet(c, XML_FAC_VEZ, 201)), "unknown encoding ~1s");
        VekDestroy(c);
    }
}

// The numbers the toolkit's layers issue are all in the files.
TEST(MsgShipped, NumbersOfTheToolkitExist)
{
    UseShippedMessages();
    XmlCtx *c = MakeCtx("UTF8");
    // These numbers are listed by hand: one that the toolkit starts to issue has to be added here
    // to be covered.
    const uint32_t vez[] = {1, 2, 4, 5, 6, 7, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 50, 51, 53, 54,
                            55, 60, 61, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 118, 119,
                            120, 121, 122, 123, 124, 125, 126, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209,
                            210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 222, 224, 225, 226, 227, 228, 229,
                            230, 231, 232, 233, 234, 235, 236, 237, 238, 239, 240, 241, 242, 243, 244, 245, 246,
                            247, 248, 249, 250, 251, 252, 253, 254, 255, 256, 258, 259, 260, 261, 266, 267, 268,
                            269, 274, 276, 277, 280, 281, 282, 283, 284, 285, 286, 288, 289, 300, 301, 302, 303, 305, 306,
                            307, 308, 310, 311, 312, 313, 314, 316, 317, 318, 320, 321, 322, 323, 324, 400, 401,
                            402, 404, 406, 408, 409, 410, 411, 413, 497, 498, 499};
    // Called for its effect, not its result: the lookup readies the facility's handle that the
    // loop reads directly. Going through the handle matters because a missing number gives null
    // there, while the message functions still produce a text.
    XmlErrGet(c, XML_FAC_VEZ, 1);
    for (uint32_t n : vez) EXPECT_NE(pdmsagbf(&c->fac[XML_FAC_VEZ].handle, n), nullptr) << "VEZ " << n;
    const uint32_t dez[] = {1, 2, 3, 4, 9, 10, 11, 13, 14, 15, 16, 17, 18, 20, 21, 22, 23, 24, 25, 26, 102, 103,
                            104, 105, 106, 111, 112, 113, 114, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126,
                            130, 132, 133, 134, 135, 136, 142, 144, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155,
                            156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173,
                            174, 175, 176, 177, 200, 201, 202, 204, 205, 206, 210, 211, 213, 215, 220, 221, 222, 229,
                            230, 231, 232, 233, 234, 235, 237, 238, 240, 241, 242, 244, 245, 246, 247, 248, 249, 252,
                            253, 255, 256, 257, 258, 259, 260, 261, 262, 263, 264, 265, 266, 270, 271, 272, 273, 274,
                            280, 281, 282, 283, 284, 285, 286, 287, 290, 291, 292, 293, 294, 295, 310, 311, 320, 330,
                            331, 332, 333, 340, 342, 343, 344};
    XmlErrGet(c, XML_FAC_DEZ, 1);
    for (uint32_t n : dez) EXPECT_NE(pdmsagbf(&c->fac[XML_FAC_DEZ].handle, n), nullptr) << "DEZ " << n;
    VekDestroy(c);
}
