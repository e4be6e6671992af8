// Stylesheet compilation: stylesheet nodes and their default priorities,
// name tests, QNames, declarations and their errors, imports and
// includes, cycles and the loading policy.
#include "xstest.h"

#include <cmath>

namespace {

// Drives the stylesheet compiler through small in-memory sheets and checks the error number
// Compile returns, then the compiled structures reached through d.xsl->ss. Sheet wraps each body
// in a stylesheet element, and an XsDoc built for one encoding compiles it, so every node and
// array read afterwards hangs off that XsDoc. The parameterized tests assert a clean compile or an
// expected count before they index into those arrays. The last test leaves this path and runs the
// vekxslt program on real files, judging its exit status and the start of its standard error.
const std::string kHead = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'"
                          " xmlns:x='urn:x'>";
const std::string kTail = "</xsl:stylesheet>";
// Only the prefixes xsl and x are bound here; a body that uses another, such as q in the
// decimal-format rows, has to declare it itself.
std::string Sheet(const std::string &body) { return kHead + body + kTail; }

// The parameter is an encoding name, handed to each XsDoc, so each test below runs once for every
// entry of kXpEncodings.
class Compile : public ::testing::TestWithParam<const char *> {};
INSTANTIATE_TEST_SUITE_P(Encodings, Compile, ::testing::ValuesIn(kXpEncodings));

// Nothing checks i against the array's count, so callers assert the count first.
VezXslNode *Template(XsDoc &d, uint64_t i) { return static_cast<VezXslNode *>(d.xsl->ss->templates->items[i]); }

TEST_P(Compile, DefaultPriorities)
{
    struct Row { const char *match; double priority; bool flagged; };
    // The pattern alone sets the priority unless the attribute gives one. The union 'a|b' and the
    // template with only a name keep 0.5 without the flag, while 'a/b' has the same 0.5 with it.
    const Row rows[] = {
        {"match='foo'", 0, true},         {"match=\"processing-instruction('p')\"", 0, true},
        {"match='x:*'", -0.25, true},     {"match='*'", -0.5, true},
        {"match='text()'", -0.5, true},   {"match='a/b'", 0.5, true},
        {"match='//a'", 0.5, true},       {"match='a[1]'", 0.5, true},
        {"match=\"id('x')\"", 0.5, true}, {"match='/'", 0.5, true},
        {"match='@foo'", 0, true},        {"match='a|b'", 0.5, false},
        {"match='a' priority='-1'", -1, true}, {"match='a' priority='high'", NAN, true},
        {"name='n'", 0.5, false},
    };
    std::string body;
    // One template per row, in row order: this is what lets rows[i] be compared with template i
    // below.
    for (const Row &r : rows) body += std::string("<xsl:template ") + r.match + "/>";
    XsDoc d(GetParam());
    ASSERT_EQ(d.Compile(Sheet(body)), 0u) << d.col.all;
    ASSERT_EQ(d.xsl->ss->templates->count, std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        VezXslNode *t = Template(d, i);
        SCOPED_TRACE(rows[i].match);
        // NaN is unequal to itself, so the row with priority='high' needs its own test; EXPECT_EQ
        // would fail even on the right value.
        if (std::isnan(rows[i].priority)) EXPECT_TRUE(std::isnan(t->priority));
        else EXPECT_EQ(t->priority, rows[i].priority);
        EXPECT_EQ((t->flags & XSLNODE_PRIORITY) != 0, rows[i].flagged);
    }
    // The named template only: found by name, no pattern.
    VezXslNode *named = Template(d, std::size(rows) - 1);
    // Taken by position, so the name='n' row must stay last in the table.
    EXPECT_EQ(named->parsed, nullptr);
    EXPECT_EQ(vxpsSSGetNamedTemplate(d.xsl, d.S("n")), named);
}

TEST_P(Compile, NameTestsAndQNames)
{
    XsDoc d(GetParam());
    ASSERT_EQ(d.Compile(Sheet("<xsl:strip-space elements=' a  x:c\t*'/><xsl:strip-space elements='x:*'/><xsl:preserve-space elements=' '/>")), 0u)
        << d.col.all;
    VxputArrayRec *rules = d.xsl->ss->spaceRules;
    ASSERT_EQ(rules->count, 3u);
    VxputArrayRec *prefixed = static_cast<VxputArrayRec *>(static_cast<VezXslNode *>(rules->items[1])->list);
    ASSERT_EQ(prefixed->count, 1u);
    EXPECT_EQ(static_cast<VxpsWildcardRec *>(prefixed->items[0])->priority, -0.25);
    VxputArrayRec *tests = static_cast<VxputArrayRec *>(static_cast<VezXslNode *>(rules->items[0])->list);
    ASSERT_EQ(tests->count, 3u);
    // In list order: a and x:c name one element each and get 0, the bare * gets -0.5. The x:* of
    // the second declaration, checked above, lies between them at -0.25.
    const double want[] = {0, 0, -0.5};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(static_cast<VxpsWildcardRec *>(tests->items[i])->priority, want[i]);
    // A blank elements list still makes a rule, with no tests in it; that is why three rules were
    // counted above.
    EXPECT_EQ(static_cast<VxputArrayRec *>(static_cast<VezXslNode *>(rules->items[2])->list)->count, 0u);
    EXPECT_NE(static_cast<VezXslNode *>(rules->items[2])->flags & XSLNODE_PRESERVE, 0u);

    struct Row { const char *name; const char *prefix; const char *local; const char *expanded; };
    // The expanded name is the URI, a colon and the local part, or the local part alone without a
    // prefix. Nothing binds a, so its URI part is empty and ":b" remains; xml resolves although
    // the sheet never declares it.
    const Row rows[] = {
        {"a:b:c", "a", "b", ":b"},
        {"xml:lang", "xml", "lang", "http://www.w3.org/XML/1998/namespace:lang"},
        {"x:k", "x", "k", "urn:x:k"},
        {"plain", "(null)", "plain", "plain"},
    };
    // The stylesheet element carries the declaration of x, so x:k can be resolved from here.
    VezNode *scope = VezGetDocumentElement(d.ss);
    for (const Row &r : rows) {
        VezXslQName *q = vxpsQNameCreate(d.xsl, d.ss, scope, d.S(r.name), d.xsl->ownctx->mem);
        ASSERT_NE(q, nullptr) << r.name;
        EXPECT_EQ(d.U(q->prefix), r.prefix) << r.name;
        EXPECT_EQ(d.U(q->local), r.local) << r.name;
        EXPECT_EQ(d.U(q->expanded), r.expanded) << r.name;
        // Freed with the same mem it was created from, and only after its strings have been
        // compared.
        vxpsQNameFree(d.xsl, q, d.xsl->ownctx->mem);
    }
    // A prefixed name with no element in scope has no QName.
    EXPECT_EQ(vxpsQNameCreate(d.xsl, d.ss, nullptr, d.S("x:k"), d.xsl->ownctx->mem), nullptr);
}

TEST_P(Compile, DeclarationErrors)
{
    struct Row { std::string body; uint32_t err; };
    // An err of 0 means the sheet compiles. Repeated decimal formats pass while their settings
    // agree and give 318 once they differ. A bar inside a string or a predicate does not split a
    // pattern. An empty href refers to the including module itself, hence the same 326 as
    // importing main.xsl.
    const Row rows[] = {
        {"<xsl:attribute-set/>", 300},
        {"<xsl:output indent='true'/>", 303},
        {"<xsl:output standalone='maybe'/>", 314},
        {"<xsl:output omit-xml-declaration='1'/>", 314},
        {"<xsl:decimal-format/><xsl:decimal-format/>", 0},
        {"<xsl:decimal-format zero-digit='0'/><xsl:decimal-format zero-digit='0'/>", 0},
        {"<xsl:decimal-format/><xsl:decimal-format minus-sign='~'/>", 318},
        {"<xsl:decimal-format name='f' percent='p'/><xsl:decimal-format name='f'/>", 318},
        {"<xsl:decimal-format zero-digit=''/>", 303},
        {"<xsl:decimal-format digit='##'/>", 303},
        {"<xsl:decimal-format xmlns:q='urn:q'/>", 0},   // a namespace declaration is no setting
        {"<xsl:decimal-format q:x='1' xmlns:q='urn:q'/>", 0},
        {"<xsl:decimal-format x='1'/>", 303},
        {"<xsl:template match='a[@x=\"|\"]'/><xsl:template match='a[b|c]'/>", 0},
        {"<xsl:template match='ancestor::a'/>", 409},
        {"<xsl:template match='1+2'/>", 409},
        {"<xsl:include href='missing.xsl'/>", 322},
        {"<xsl:include href=''/>", 326},
        {"<xsl:import href='main.xsl'/>", 326},
        {"<xsl:include/>", 308},
        {"<xsl:import/>", 308},
    };
    for (const Row &r : rows) {
        // A new XsDoc for each row keeps one row's error and messages out of the next.
        XsDoc d(GetParam());
        EXPECT_EQ(d.Compile(Sheet(r.body)), r.err) << r.body << "\n" << d.col.all;
    }
}

TEST_P(Compile, OutputAndDecimalFormats)
{
    XsDoc d(GetParam());
    // Both xsl:output elements end up in one record: method and indent come from the first,
    // standalone from the second. The cdata list has uneven blanks and names a twice.
    ASSERT_EQ(d.Compile(Sheet("<xsl:output method='xhtml' indent='yes' cdata-section-elements=' a  x:b a '/>"
                              "<xsl:output standalone='no'/>"
                              "<xsl:decimal-format name='eu' decimal-separator=',' grouping-separator='.'/>")),
              0u)
        << d.col.all;
    VezXslOutput *o = d.xsl->ss->output;
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->method, 0u);
    EXPECT_EQ(o->indent, 1u);
    // The value is 1 for standalone='no', so this field can't be read as a plain yes or no.
    EXPECT_EQ(o->standalone, 1u);
    // The table is keyed by expanded name: x:b is found as urn:x:b, and a, in no namespace, under
    // its bare name.
    EXPECT_NE(vxpsuthfind(d.xsl, o->cdataElements, d.S("urn:x:b")), nullptr);
    EXPECT_NE(vxpsuthfind(d.xsl, o->cdataElements, d.S("a")), nullptr);
    auto f = static_cast<const VezXslDecimalFormat *>(vxpsSSGetDecimalFormat(d.xsl, d.S("eu")));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->decimalSeparator, static_cast<uint32_t>(','));
    // The default format exists although this sheet declares only eu; a name nobody declared gives
    // null.
    EXPECT_NE(vxpsSSGetDecimalFormat(d.xsl, d.S("#default")), nullptr);
    EXPECT_EQ(vxpsSSGetDecimalFormat(d.xsl, d.S("other")), nullptr);
}

TEST_P(Compile, LiteralResultElementStylesheet)
{
    XsDoc d(GetParam());
    ASSERT_EQ(d.Compile("<out xsl:version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                        "<xsl:value-of select='1'/></out>"),
              0u)
        << d.col.all;
    ASSERT_EQ(d.xsl->ss->templates->count, 1u);
    VezXslNode *t = Template(d, 0);
    EXPECT_EQ(t->priority, 100);
    EXPECT_EQ(t->importlevel, 0);
    // There is no xsl:template element in such a sheet, so the single template points at the
    // document instead.
    EXPECT_EQ(t->element, d.ss->document);
}

TEST_P(Compile, HrefLengthAndNesting)
{
    {
        // 2048 characters are too many, 2047 pass (and name a missing file).
        XsDoc d(GetParam());
        std::string pad;
        while (pad.size() + 5 <= 2048 - 5) pad += "x/../";
        // The loop stops at 2040 characters, three z bring the padding to 2043, and m.xsl makes
        // 2048. Each x/../ cancels itself out, so the reference is long but the path it resolves
        // to is short.
        pad += std::string(2048 - 5 - pad.size(), 'z');
        EXPECT_EQ(d.Compile(Sheet("<xsl:include href='" + pad + "m.xsl'/>")), 5u);
    }
    {
        XsDoc d(GetParam());
        std::string href;
        while (href.size() + 5 <= 2047 - 5) href += "x/../";
        href += std::string(2047 - 5 - href.size(), 'z') + "m.xsl";
        ASSERT_EQ(href.size(), 2047u);
        // The same 322 as for missing.xsl above: the reference got past the length check and
        // failed only at finding the file.
        EXPECT_EQ(d.Compile(Sheet("<xsl:include href='" + href + "'/>")), 322u) << d.col.all;
    }
    {
        // a includes b includes a.
        XsDoc d(GetParam());
        d.File("b.xsl", Sheet("<xsl:include href='main.xsl'/>"));
        EXPECT_EQ(d.Compile(Sheet("<xsl:include href='b.xsl'/>")), 326u) << d.col.all;
    }
    {
        // Imports nested beyond the fixed depth.
        XsDoc d(GetParam());
        for (int i = 0; i < 40; ++i)
            d.File("m" + std::to_string(i) + ".xsl", Sheet("<xsl:import href='m" + std::to_string(i + 1) + ".xsl'/>"));
        // Ends the chain. With main.xsl importing m0 there are 41 nested imports, and every file
        // exists, so the failure can only come from the depth.
        d.File("m40.xsl", Sheet(""));
        EXPECT_EQ(d.Compile(Sheet("<xsl:import href='m0.xsl'/>")), 327u) << d.col.all;
    }
    {
        // A relative reference without a base is refused, not read as a
        // local path.
        XsDoc d(GetParam());
        // The file is there, so the 267 comes from the missing base and not from a failed lookup.
        d.File("b.xsl", Sheet(""));
        EXPECT_EQ(d.Compile(Sheet("<xsl:include href='b.xsl'/>"), "<r/>", false), 267u);
    }
}

// The vekxslt tool: exit status and message, and the folders it may read.
TEST(VekXslt, CompilesOrReportsTheFirstError)
{
    TempDir dir, other;
    WriteFile(dir.File("ok.xsl"), Sheet("<xsl:include href='inc.xsl'/>"));
    WriteFile(dir.File("inc.xsl"), Sheet("<xsl:template match='a'/>"));
    // Lies outside the folder of the main stylesheet, so far.xsl can include it only when that
    // folder is named on the command line.
    WriteFile(other.File("far.xsl"), Sheet(""));
    WriteFile(dir.File("far.xsl"), Sheet("<xsl:include href='file://" + other.File("far.xsl") + "'/>"));
    WriteFile(dir.File("etc.xsl"), Sheet("<xsl:import href='file:///etc/passwd'/>"));
    WriteFile(dir.File("http.xsl"), Sheet("<xsl:import href='http://127.0.0.1:9/x.xsl'/>"));
    WriteFile(dir.File("ftp.xsl"), Sheet("<xsl:import href='ftp://127.0.0.1/x.xsl'/>"));
    WriteFile(dir.File("bad.xsl"), Sheet("<xsl:output indent='true'/>"));
    struct Row { std::string file; std::vector<std::string> dirs; int status; std::string message; };
    // far.xsl appears twice: refused with 325 when no folder is given, accepted once other.path
    // is. The http and ftp rows expect that same 325, so no server has to be listening. For
    // none.xsl only the common prefix of the message is fixed.
    const Row rows[] = {
        {"ok.xsl", {}, 0, ""},
        {"bad.xsl", {}, 1, "VEZ-00303"},
        {"far.xsl", {}, 1, "VEZ-00325"},
        {"far.xsl", {other.path}, 0, ""},
        {"etc.xsl", {}, 1, "VEZ-00325"},
        {"http.xsl", {}, 1, "VEZ-00325"},
        {"ftp.xsl", {}, 1, "VEZ-00325"},
        {"none.xsl", {}, 1, "VEZ-"},
    };
    for (const char *enc : kXpEncodings) {
        for (const Row &r : rows) {
            std::vector<std::string> argv = {MARLPOST_BIN_DIR "/vekxslt", "-e", enc, "-c", dir.File(r.file)};
            // The extra folders follow the stylesheet's name as plain arguments.
            argv.insert(argv.end(), r.dirs.begin(), r.dirs.end());
            ProcResult p = RunProcess(argv, {"TAVRIN_HOME=" MARLPOST_HOME});
            EXPECT_EQ(p.status, r.status) << enc << " " << r.file << "\n" << p.err;
            // Compares only the beginning of standard error; with an empty message this holds
            // whatever was written, and the status check alone decides the row.
            EXPECT_EQ(p.err.compare(0, r.message.size(), r.message), 0) << enc << " " << r.file << "\n" << p.err;
        }
    }
}

}  // namespace
