// Transformations: vekxslt's output and messages on a table of small
// stylesheets in the three data encodings, the same table judged against
// xsltproc after canonical XML, and the calls of the XSLT interface.
#include "xstest.h"

#include <fstream>

namespace {

const std::string kHead = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>";
std::string Sheet(const std::string &body) { return kHead + body + "</xsl:stylesheet>"; }

struct Case {
    const char *name;
    std::string sheet;
    std::string source;
    int status;
    std::string out;       // standard output, or the start of the message
    bool peer;             // judged against xsltproc too
};

const std::string kDoc = "<r><x>1</x> <x>2</x><!--c--><?p d?></r>";

const Case kCases[] = {
    {"literal-avt-ns", "<xsl:template match='/'><o xmlns:q='urn:q' a='{count(//x)}'><q:i/></o></xsl:template>", kDoc,
     0, "<o a=\"2\" xmlns:q=\"urn:q\"><q:i/></o>", true},
    {"builtin-rules", "", kDoc, 0, "1 2", false},
    {"apply-visits-comment-pi",
     "<xsl:template match='/'><o><xsl:apply-templates select='r'/></o></xsl:template>"
     "<xsl:template match='r'><xsl:apply-templates/></xsl:template>"
     "<xsl:template match='comment()'><c/></xsl:template><xsl:template match='processing-instruction()'><p/></xsl:template>",
     kDoc, 0, "<o>1 2<c/><p/></o>", true},
    {"strip-space-position",
     "<xsl:strip-space elements='*'/><xsl:template match='r'><o><xsl:apply-templates/></o></xsl:template>"
     "<xsl:template match='x'><xsl:value-of select='position()'/>/<xsl:value-of select='last()'/>,</xsl:template>"
     "<xsl:template match='comment()|processing-instruction()'/>",
     kDoc, 0, "<o>1/4,2/4,</o>", true},
    {"for-each-position", "<xsl:template match='/'><o><xsl:for-each select='//x'><xsl:value-of select='position()'/>"
                          "</xsl:for-each></o></xsl:template>", kDoc, 0, "<o>12</o>", true},
    {"modes", "<xsl:template match='/'><o><xsl:apply-templates select='//x' mode='m'/></o></xsl:template>"
              "<xsl:template match='x' mode='m'>m<xsl:value-of select='.'/></xsl:template>", kDoc, 0, "<o>m1m2</o>", true},
    {"conflict-priority", "<xsl:template match='/'><o><xsl:apply-templates select='//x'/></o></xsl:template>"
                          "<xsl:template match='x'>a</xsl:template><xsl:template match='r/x'>b</xsl:template>",
     kDoc, 0, "<o>bb</o>", true},
    {"params", "<xsl:template match='/'><o><xsl:apply-templates select='r/x'><xsl:with-param name='p' select='name(.)'/>"
               "</xsl:apply-templates></o></xsl:template>"
               "<xsl:template match='x'>\n  <xsl:param name='p' select='1'/>\n  <xsl:param name='q' select='2'/>"
               "<xsl:value-of select='concat($p,$q)'/></xsl:template>", kDoc, 0, "<o>22</o>", false},   // with-param evaluated once, on the root: name() is empty
    {"params-preserve", "<xsl:template match='/' xml:space='preserve'> <xsl:param name='p' select='1'/> "
                        "<xsl:param name='q' select='2'/><o><xsl:value-of select='$p+$q'/></o></xsl:template>",
     kDoc, 0, "  ", false},
    {"local-hides-global", "<xsl:variable name='v' select='1'/><xsl:template match='/'><o><xsl:variable name='v' select='2'/>"
                           "<xsl:value-of select='$v'/></o></xsl:template>", kDoc, 0, "<o>2</o>", true},
    {"rtf-variable", "<xsl:variable name='v'><b>t</b>u</xsl:variable><xsl:template match='/'><o><xsl:value-of select='$v'/>"
                     "</o></xsl:template>", kDoc, 0, "<o>tu</o>", true},
    {"element-namespace", "<xsl:template match='/'><xsl:element name='a' namespace='urn:x'/></xsl:template>", kDoc, 0,
     "<ns0:a xmlns:ns0=\"urn:x\"/>", false},   // the prefix is the processor's choice (XSLT 1.0, 7.1.2)
    {"element-default-ns", "<xsl:template match='/'><xsl:element name='a' xmlns='urn:d'/></xsl:template>", kDoc, 0,
     "<a xmlns=\"urn:d\"/>", true},
    {"text-comment-pi", "<xsl:template match='/'><o><xsl:text> t </xsl:text><xsl:comment/><xsl:comment>a-b</xsl:comment>"
                        "<xsl:processing-instruction name='pi'/></o></xsl:template>", kDoc, 0,
     "<o> t <!----><!--a-b--><?pi?></o>", false},   // xsltproc makes no node of an empty comment
    {"param-after-value-of", "<xsl:template match='/'><xsl:value-of select='1'/><xsl:param name='p'/></xsl:template>",
     kDoc, 1, "VEZ-00302", false},
    {"param-after-variable", "<xsl:template match='/'><xsl:variable name='v'/><xsl:param name='p'/></xsl:template>", kDoc,
     1, "VEZ-00302", false},
    {"param-in-for-each", "<xsl:template match='/'><xsl:for-each select='*'><xsl:param name='p'/></xsl:for-each>"
                          "</xsl:template>", kDoc, 1, "VEZ-00302", false},
    {"element-in-text", "<xsl:template match='/'><xsl:text><b/></xsl:text></xsl:template>", kDoc, 1, "VEZ-00302", false},
    {"apply-imports-in-for-each", "<xsl:template match='/'><xsl:for-each select='*'><xsl:apply-imports/></xsl:for-each>"
                                  "</xsl:template>", kDoc, 1, "VEZ-00323", false},
    {"for-each-no-select", "<xsl:template match='/'><xsl:for-each select=''/></xsl:template>", kDoc, 1, "VEZ-00308",
     false},
    {"select-not-nodes", "<xsl:template match='/'><xsl:apply-templates select='1'/></xsl:template>", kDoc, 1, "VEZ-00301",
     false},
    {"comment-dashes", "<xsl:template match='/'><o><xsl:comment>a--b</xsl:comment></o></xsl:template>", kDoc, 1,
     "VEZ-00313", false},
    {"comment-end-dash", "<xsl:template match='/'><o><xsl:comment>a-</xsl:comment></o></xsl:template>", kDoc, 1,
     "VEZ-00313", false},
    {"pi-xml", "<xsl:template match='/'><o><xsl:processing-instruction name='XmL'/></o></xsl:template>", kDoc, 1,
     "VEZ-00303", false},
    {"pi-not-ncname", "<xsl:template match='/'><o><xsl:processing-instruction name='a:b'/></o></xsl:template>", kDoc, 1,
     "VEZ-00303", false},
    {"pi-end", "<xsl:template match='/'><o><xsl:processing-instruction name='a'>?&gt;</xsl:processing-instruction></o>"
               "</xsl:template>", kDoc, 1, "VEZ-00312", false},
    {"endless-recursion", "<xsl:template match='/'><xsl:apply-templates select='.'/></xsl:template>", kDoc, 1,
     "VEZ-00329", false},
    {"message", "<xsl:template match='/'><xsl:message>hi</xsl:message><o/></xsl:template>", kDoc, 0,
     "Message: hi\n<o/>", false},
    {"message-terminate", "<xsl:template match='/'><xsl:message terminate='yes'>hi</xsl:message><o/></xsl:template>",
     kDoc, 1, "VEZ-00330", false},
    {"xslt-namespace-whole", "<xsl:template match='/'><o xmlns:z='http://www.w3.org/1999/XSL/Transformer'>"
                             "<z:if/></o></xsl:template>", kDoc, 0,
     "<o xmlns:z=\"http://www.w3.org/1999/XSL/Transformer\"><z:if/></o>", true},
};

std::string Canonical(const TempDir &dir, const std::string &xml)
{
    std::string f = dir.File("c14n.xml");
    WriteFile(f, xml);
    ProcResult p = RunProcess({"/usr/bin/xmllint", "--c14n", f}, {});
    return p.status == 0 ? p.out : "(not well-formed) " + xml;
}

TEST(Transform, ToolTableInEveryEncoding)
{
    TempDir dir;
    for (const Case &c : kCases) {
        std::string sheet = c.sheet.empty() ? Sheet("") : Sheet(c.sheet);
        WriteFile(dir.File("s.xsl"), sheet);
        WriteFile(dir.File("d.xml"), c.source);
        for (const char *enc : kXpEncodings) {
            ProcResult p = RunProcess({MARLPOST_BIN_DIR "/vekxslt", "-d", "-e", enc, dir.File("s.xsl"), dir.File("d.xml")},
                                      {"TAVRIN_HOME=" MARLPOST_HOME});
            EXPECT_EQ(p.status, c.status) << c.name << " " << enc << "\n" << p.out << p.err;
            const std::string &got = c.status ? p.err : p.out;
            EXPECT_EQ(got.compare(0, c.out.size(), c.out), 0) << c.name << " " << enc << "\n" << p.out << p.err;
        }
        if (!c.peer) continue;
        ProcResult mine = RunProcess({MARLPOST_BIN_DIR "/vekxslt", "-d", dir.File("s.xsl"), dir.File("d.xml")},
                                     {"TAVRIN_HOME=" MARLPOST_HOME});
        ProcResult peer = RunProcess({"/usr/bin/xsltproc", dir.File("s.xsl"), dir.File("d.xml")}, {});
        ASSERT_EQ(peer.status, 0) << c.name << peer.err;
        EXPECT_EQ(Canonical(dir, mine.out), Canonical(dir, peer.out)) << c.name;
    }
}

TEST(Transform, StringParameterIsOnlyItself)
{
    TempDir dir;
    WriteFile(dir.File("s.xsl"), Sheet("<xsl:param name='g'/><xsl:template match='/'><o><xsl:value-of select='$g'/>"
                                       "</o></xsl:template>"));
    WriteFile(dir.File("d.xml"), "<r/>");
    const std::string text = "a'b\"c$(/d";
    for (const char *enc : kXpEncodings) {
        ProcResult p = RunProcess({MARLPOST_BIN_DIR "/vekxslt", "-d", "-e", enc, "-s", "g", text, "-p", "h", "1",
                                   dir.File("s.xsl"), dir.File("d.xml")}, {"TAVRIN_HOME=" MARLPOST_HOME});
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(p.out, "<o>a'b\"c$(/d</o>") << enc;
        p = RunProcess({MARLPOST_BIN_DIR "/vekxslt", "-d", "-e", enc, "-p", "g", "2+3", dir.File("s.xsl"), dir.File("d.xml")},
                       {"TAVRIN_HOME=" MARLPOST_HOME});
        EXPECT_EQ(p.out, "<o>5</o>") << enc;
    }
}

class Calls : public ::testing::TestWithParam<const char *> {};
INSTANTIATE_TEST_SUITE_P(Encodings, Calls, ::testing::ValuesIn(kXpEncodings));

std::string Print(VezNode *frag)
{
    std::string out;
    for (VezNode *c = frag ? VezGetFirstChild(frag) : nullptr; c; c = VezGetNextSibling(c)) {
        static const uint16_t kNoEol[1] = {0};
        uint8_t buf[4096];
        VezPrintState st;
        memset(&st, 0, sizeof st);
        st.cursor = buf;
        st.space = sizeof buf - 2;
        st.eol = kNoEol;
        uint64_t n = VezPrintEnc(&st, c, 0, 0, "UTF8", nullptr, 0);
        out.append(reinterpret_cast<char *>(buf), n);
    }
    return out;
}

TEST_P(Calls, InterfaceRows)
{
    XsDoc d(GetParam());
    ASSERT_EQ(d.Compile(Sheet("<xsl:param name='p' select='1'/><xsl:variable name='n' select='count(//x)'/>"
                              "<xsl:template match='/'><o><xsl:value-of select='concat($p,$n)'/></o></xsl:template>"),
                        "<r><x/></r>"), 0u) << d.col.all;
    VezXslCtx *x = d.xsl;
    EXPECT_EQ(VezXSLProcessXML(x, d.src, 0), 321u);
    VezCtx *res = VezCreateCtx(d.x, 0);
    ASSERT_EQ(VezXSLSetOutputDOMCtx(x, res), 0u);
    EXPECT_EQ(VezXSLSetOutputEncoding(x, "nosuch"), 201u);
    EXPECT_EQ(VezXSLProcessXMLDocFrag(x, d.src, VezGetDocumentElement(d.src), 0), 319u);
    EXPECT_EQ(VezXSLProcessXML(x, d.src, 0), 0u) << d.col.all;
    EXPECT_EQ(Print(VezXSLGetResultDocFragment(x)), "<o>11</o>");
    // Caller values: set, read, replaced, reset to the stylesheet's own.
    EXPECT_EQ(VezXSLSetTextVar(x, d.S("p"), d.S("'v'")), 0u);
    EXPECT_EQ(d.U(VezXSLGetTextVar(x, d.S("p"))), "'v'");
    EXPECT_EQ(VezXSLProcessXML(x, d.src, 0), 0u);
    EXPECT_EQ(Print(VezXSLGetResultDocFragment(x)), "<o>v1</o>");
    EXPECT_EQ(VezXSLResetTextVar(x, d.S("p")), 0u);
    EXPECT_EQ(VezXSLGetTextVar(x, d.S("p")), nullptr);
    EXPECT_EQ(VezXSLResetTextVar(x, d.S("nosuch")), 314u);
    // A run that fails midway leaves a context that runs again cleanly,
    // and a second source gives its own result.
    EXPECT_EQ(VezXSLSetTextVar(x, d.S("p"), d.S("$undeclared")), 0u);
    EXPECT_NE(VezXSLProcessXML(x, d.src, 0), 0u);
    EXPECT_EQ(VezXSLResetAllVars(x), 0u);
    VezCtx *other = d.Parse("<r><x/><x/></r>");
    EXPECT_EQ(VezXSLProcessXML(x, other, 0), 0u) << d.col.all;
    EXPECT_EQ(Print(VezXSLGetResultDocFragment(x)), "<o>12</o>");
    EXPECT_EQ(VezXSLProcessXML(x, d.src, 0), 0u);
    EXPECT_EQ(Print(VezXSLGetResultDocFragment(x)), "<o>11</o>");
    // Extension namespaces: five at most; a URI or signatures that do
    // not fit the record are refused.
    std::string longUri(120, 'u');
    EXPECT_EQ(VezXSLSetNSFunction(x, longUri.c_str(), nullptr, 0, nullptr), 314u);
    const char *sig[] = {"string f(string, number?)"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(VezXSLSetNSFunction(x, "urn:e", nullptr, 1, sig), 0u) << i;
    EXPECT_EQ(VezXSLSetNSFunction(x, "urn:e", nullptr, 1, sig), 314u);
    VezTerminate(other);
    VezTerminate(res);
    // One-shot calls.
    VezNode *frag = nullptr;
    EXPECT_EQ(VezProcessXSL(d.src, d.ss, nullptr, &frag), 1u);
    VezCtx *res2 = VezCreateCtx(d.x, 0);
    EXPECT_EQ(VezProcessXSL(d.src, d.ss, res2, &frag), 0u) << d.col.all;
    EXPECT_EQ(Print(frag), "<o>11</o>");
    VezTerminate(res2);
}

TEST_P(Calls, ResultTextMergesAndTextTakesNoChild)
{
    XsDoc d(GetParam());
    ASSERT_EQ(d.Compile(Sheet("")), 0u);
    VezCtx *res = VezCreateCtx(d.x, 0);
    VezCreateDocument(res);
    uint32_t rc = d.Run([&] {
        d.xsl->resctx = res;
        VezNode *e = VxpsutMakeXMLNode(d.xsl, d.S("e"), nullptr, VEZ_ELEMENT, nullptr, nullptr, nullptr);
        VxpsutAddText(d.xsl, e, d.S("a"), 0);
        VxpsutAddText(d.xsl, e, d.S("b"), 0);
        EXPECT_EQ(VezGetFirstChild(e), VezGetLastChild(e));
        EXPECT_EQ(d.U(VezGetNodeValue(VezGetFirstChild(e))), "ab");
        VezNode *t = VezGetFirstChild(e);
        VezNode *c = VxpsutMakeXMLNode(d.xsl, d.S("c"), nullptr, VEZ_ELEMENT, nullptr, nullptr, nullptr);
        VxpsutAppendChild(d.xsl, nullptr, nullptr, t, c);
    });
    EXPECT_EQ(rc, 314u);
    d.xsl->resctx = nullptr;
    VezTerminate(res);
}

}  // namespace
