// Look-ups of a run: template rules by precedence, priority and mode,
// apply-imports, variable scoping, keys, generate-id, document(),
// unparsed-entity-uri and white-space stripping.
#include "xstest.h"

#include <fstream>

namespace {

// The prefixes x and y are bound to one URI, so a name declared as x:m can be looked up as y:m.
// The attributes of the sheet are in single quotes, which is why bodies below switch to escaped
// double quotes when an XPath string literal is needed inside one.
const std::string kHead = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'"
                          " xmlns:x='urn:x' xmlns:y='urn:x' xmlns:p='urn:p'>";
const std::string kTail = "</xsl:stylesheet>";
std::string Sheet(const std::string &body) { return kHead + body + kTail; }

// The fixture holds nothing but the encoding name. Each test builds its own XsDoc from GetParam(),
// so no sheet, source or run state passes from one test to another.
class Run : public ::testing::TestWithParam<const char *> {};
INSTANTIATE_TEST_SUITE_P(Encodings, Run, ::testing::ValuesIn(kXpEncodings));

TEST_P(Run, RuleChoice)
{
    XsDoc d(GetParam());
    // Files must be written before Compile, which resolves the imports and the include. Rule e
    // stands both here and in the importing sheet, so that apply-imports has something to find.
    d.File("low.xsl", Sheet("<xsl:template match='a' name='imported10' priority='10'/>"
                            "<xsl:template match='b' name='early'/><xsl:template match='e' name='low-e'/>"));
    d.File("high.xsl", Sheet("<xsl:template match='b' name='late'/>"));
    d.File("inc.xsl", Sheet("<xsl:template match='c' name='included'/>"));
    // Each rule carries a name beside its match, and that name is what Chosen is compared with.
    // The imports come first because XSLT allows xsl:import only ahead of the other top-level
    // elements. The bar in '|' and in [m|n] is inside a literal or a predicate, so it must not
    // split the pattern into alternatives as the one in h|k/h does.
    std::string body = "<xsl:import href='low.xsl'/><xsl:import href='high.xsl'/>"
                       "<xsl:template match='a' name='own-1' priority='-1'/>"
                       "<xsl:template match='c' name='before-include'/><xsl:include href='inc.xsl'/>"
                       "<xsl:template match='d' name='d1'/><xsl:template match='d' name='d2'/>"
                       "<xsl:template match='f' name='nan' priority='high'/>"
                       "<xsl:template match='g' name='low' priority='-5000'/>"
                       "<xsl:template match='*' mode='s' name='star'/><xsl:template match='@*' name='any-attr'/>"
                       "<xsl:template match='h|k/h' name='union'/><xsl:template match='h' name='h0'/>"
                       "<xsl:template match=\"i[@x='|']\" name='bar-literal'/>"
                       "<xsl:template match='j[m|n]' name='bar-predicate'/>"
                       "<xsl:template match='q' mode='x:m' name='mode-x'/><xsl:template match='q' name='no-mode'/>"
                       "<xsl:template match='e' name='own-e'/>";
    ASSERT_EQ(d.Compile(Sheet(body), "<r><a/><b/><c/><d/><f/><g/><k><h/></k><h/><i x='|'/><j><n/></j>"
                                     "<q foo='1'/><e/><!--c--></r>"),
              0u)
        << d.col.all;
    struct Row { const char *select; const char *mode; bool imports; const char *want; };
    // Default priorities decide the rows without a comment: a plain name counts 0, * counts -0.5
    // and a pattern with a predicate or a path step 0.5.
    const Row rows[] = {
        {"/r/a", "", false, "own-1"},          // the importer's -1 beats the imported 10
        {"/r/b", "", false, "late"},           // the later import beats the earlier
        {"/r/c", "", false, "included"},       // an include shares precedence, later wins the tie
        {"/r/d", "", false, "d2"},             // ties go to the later rule
        {"/r/f", "", false, "built-in node"},  // a priority that is not a number is never chosen
        {"/r/f", "s", false, "star"},
        {"/r/g", "", false, "low"},            // -5000 is chosen when it is the best match
        {"/r/k/h", "", false, "union"},        // k/h gives the union 0.5 against 0
        {"/r/h", "", false, "h0"},             // h alone gives the union 0, and h0 is later
        {"/r/i", "", false, "bar-literal"},
        {"/r/j", "", false, "bar-predicate"},
        {"/r/q", "y:m", false, "mode-x"},      // modes compare by expanded name
        {"/r/q", "", false, "no-mode"},
        {"/r/q/@foo", "", false, "any-attr"},  // * selects elements only
        {"/r/q/@foo", "s", false, "built-in text"},
        {"/", "", false, "built-in node"},
        {"/r/comment()", "", false, "none"},
        {"/r/e", "", true, "low-e"},           // apply-imports finds the imported rule
        {"/r/d", "", true, "built-in node"},   // and the built-in rule without one
    };
    uint32_t rc = d.Run([&] {
        // EXPECT goes on after a mismatch, so one run checks the whole table, and the streamed
        // select tells which row failed.
        for (const Row &r : rows) EXPECT_EQ(d.Chosen(r.select, r.mode, r.imports), r.want) << r.select;
    });
    EXPECT_EQ(rc, 0u) << d.col.all;
}

TEST_P(Run, PatternsOfElementsAndAttributes)
{
    XsDoc d(GetParam());
    // The catch-all /r/node() is set to -1, below each default priority, so it wins only where no
    // other rule matches. The DTD declares s/@id as an ID, without which id('i1') would find
    // nothing.
    ASSERT_EQ(d.Compile(Sheet("<xsl:template match='foo' name='foo'/><xsl:template match='@foo' name='at-foo'/>"
                              "<xsl:template match='child::bar' name='bar'/><xsl:template match='/r/node()' name='n' priority='-1'/>"
                              "<xsl:template match='a[2]' name='second'/>"
                              "<xsl:template match=\"id('i1')/b\" name='under-id'/>"
                              "<xsl:template match=\"key('k','v')\" name='keyed'/>"
                              "<xsl:key name='k' match='z' use='.'/>"),
                      "<!DOCTYPE r [<!ATTLIST s id ID #IMPLIED>]>"
                      "<r><foo foo='1' bar='2'/><bar/><a/><a/><s id='i1'><b/></s><z>v</z></r>"),
              0u)
        << d.col.all;
    struct Row { const char *select; const char *want; };
    // A select of several nodes gives their rules joined by commas in document order. Of the two a
    // elements the first fails a[2] and falls to n at -1, while the second matches both and takes
    // a[2] at 0.5, hence "n,second".
    const Row rows[] = {
        {"/r/foo", "foo"},        {"/r/foo/@foo", "at-foo"},   {"/r/foo/@bar", "built-in text"},
        {"/r/bar", "bar"},        {"/r/a", "n,second"},        {"/r/s/b", "under-id"},
        {"/r/z", "keyed"},
    };
    uint32_t rc = d.Run([&] {
        for (const Row &r : rows) EXPECT_EQ(d.Chosen(r.select), r.want) << r.select;
    });
    EXPECT_EQ(rc, 0u) << d.col.all;
}

TEST_P(Run, VariableScoping)
{
    XsDoc d(GetParam());
    ASSERT_EQ(d.Compile(Sheet("<xsl:variable name='g' select=\"'global'\"/>"
                              "<xsl:template name='t'><xsl:variable name='g' select=\"'local'\"/>"
                              "<xsl:param name='p' select=\"'param'\"/></xsl:template>")),
              0u)
        << d.col.all;
    // The loop stops at the first element, the global variable g, and the next sibling is the
    // template. Single steps between siblings suffice because the sheet is built without white
    // space between its elements.
    VezNode *tpl = VezGetFirstChild(VezGetDocumentElement(d.ss));
    while (tpl && VezGetNodeType(tpl) != VEZ_ELEMENT) tpl = VezGetNextSibling(tpl);
    tpl = VezGetNextSibling(tpl);
    VezNode *localElem = VezGetFirstChild(tpl), *paramElem = VezGetNextSibling(localElem);
    // The steps of a template call are made by hand here: set the depth, push a variable set, then
    // process the declarations. The same lookup of $g can thus be tried at each stage.
    uint32_t rc = d.Run([&] {
        VezXslCtx *xsl = d.xsl;
        EXPECT_EQ(d.Eval("$g"), "global");
        // A template instantiation (depth 1) binds g and p.
        xsl->tpldepth = 1;
        vxpsSSPushVariableSet(xsl);
        // The source root is the context node for the select expressions, and the binding goes
        // into the set just pushed. Without that push the later pops would not match.
        vxpsVariableProcessAction(xsl, VxpsutMakeXSLNode(xsl, XSLNODE_VARIABLE, localElem), xsl->ss->srcRoot);
        vxpsVariableProcessAction(xsl, VxpsutMakeXSLNode(xsl, XSLNODE_VARIABLE, paramElem), xsl->ss->srcRoot);
        EXPECT_EQ(d.Eval("concat($g, ' ', $p)"), "local param");
        // A template it calls (depth 2) sees only the top-level binding.
        xsl->tpldepth = 2;
        // The set of depth 1 is still on the stack at this point, holding g as 'local'. The lookup
        // must therefore go by depth and not simply take the newest binding.
        EXPECT_EQ(d.Eval("$g"), "global");
        // With-param values of that call see the caller's bindings, not
        // the parameters the call has bound already.
        xsl->inparams = 1;
        // This set belongs to the call being prepared, so p is bound again while inparams is 1.
        // The lookup of g must then reach back to the caller's set at depth 1.
        vxpsSSPushVariableSet(xsl);
        vxpsVariableProcessAction(xsl, VxpsutMakeXSLNode(xsl, XSLNODE_VARIABLE, paramElem), xsl->ss->srcRoot);
        EXPECT_EQ(d.Eval("$g"), "local");
        xsl->inparams = 0;
        // Sets are popped in the reverse order of the pushes: first the one of the call, then the
        // caller's. After the second pop only the top-level g is left.
        vxpsSSPopVariableSet(xsl);
        xsl->tpldepth = 1;
        EXPECT_EQ(d.Eval("$g"), "local");
        vxpsSSPopVariableSet(xsl);
        EXPECT_EQ(d.Eval("$g"), "global");
        xsl->tpldepth = 0;
    });
    EXPECT_EQ(rc, 0u) << d.col.all;
    // The next run starts from the top-level bindings alone.
    rc = d.Run([&] { EXPECT_EQ(d.Eval("$g"), "global"); });
    EXPECT_EQ(rc, 0u) << d.col.all;
}

TEST_P(Run, Keys)
{
    XsDoc d(GetParam());
    // The second p:k matches no element of the source, so the 4 expected below can come only from
    // the first one. The key named twice uses a union of the same attribute with itself, which
    // must not list an item two times.
    ASSERT_EQ(d.Compile(Sheet("<xsl:key name='k' match='item' use='@code'/>"
                              "<xsl:key name='p:k' match='item' use='@code'/><xsl:key name='p:k' match='none' use='.'/>"
                              "<xsl:key name='codes' match='@code' use='.'/>"
                              "<xsl:key name='text' match='item' use='.'/>"
                              "<xsl:key name='twice' match='item' use='(@code|@code)'/>"),
                      "<r><item code='a'>1</item><item code='b'>2<!--c--><?pi d?></item><item code='a'>3</item>"
                      "<item code='c'>4</item><sel><v>a</v><v>b</v><v>a</v></sel></r>"),
              0u)
        << d.col.all;
    // A second source for the same compiled sheet, with one item whose code is also 'a'. The test
    // owns this context and must keep it until the last run that uses it has ended.
    VezCtx *other = d.Parse("<r><item code='a'>9</item></r>");
    struct Row { const char *expr; const char *want; };
    const Row rows[] = {
        {"key('none', 'x')", ""},
        {"key('k', /r/sel/v)", "1,2,3"},      // a, b, a: document order, no repeats
        {"key('k', 'a')", "1,3"},
        {"key('p:k', 'c')", "4"},             // the first declaration of a name
        {"key('urn:p:k', 'c')", ""},          // names are QNames, not texts
        {"key('codes', 'b')", "b"},           // attributes are indexed
        {"key('text', '2')", "2"},            // comments and PIs are no part of a value
        {"key('twice', 'a')", "1,3"},
        {"count(key('k', 'c') | key('k', 'c'))", "1"},
    };
    uint32_t rc = d.Run([&] {
        for (const Row &r : rows) EXPECT_EQ(d.Eval(r.expr), r.want) << r.expr;
    });
    EXPECT_EQ(rc, 0u) << d.col.all;
    // Each run finds the nodes of its own source.
    rc = d.Run([&] { EXPECT_EQ(d.Eval("key('k', 'a')"), "9"); }, other);
    EXPECT_EQ(rc, 0u) << d.col.all;
    // Going back to the first source must give its own nodes again: an index left over from the
    // run before would answer 9.
    rc = d.Run([&] { EXPECT_EQ(d.Eval("key('k', 'a')"), "1,3"); });
    EXPECT_EQ(rc, 0u) << d.col.all;
    VezTerminate(other);
}

TEST_P(Run, IdsDocumentsAndEntities)
{
    XsDoc d(GetParam());
    d.File("d.xml", "<doc>loaded</doc>");
    ASSERT_EQ(d.Compile(Sheet("<xsl:variable name='v' select=\"document('d.xml')\"/>"),
                        "<!DOCTYPE a [<!NOTATION n SYSTEM 'viewer'><!ENTITY pic SYSTEM 'img/pic.gif' NDATA n>"
                        "<!ENTITY txt 'text'>]><a b='x'><c/></a>"),
              0u)
        << d.col.all;
    struct Row { const char *expr; const char *want; };
    // The source has four nodes to number: the root, a, its attribute b and c, giving ID0 to ID3.
    // The root of the loaded document is the next, ID4. An empty node-set gives an empty id, and
    // an entity that is parsed or undeclared gives an empty URI.
    const Row rows[] = {
        {"concat(generate-id(/), ' ', generate-id(/a), ' ', generate-id(/a/@b), ' ', generate-id(/a/c))",
         "ID0 ID1 ID2 ID3"},
        {"generate-id(/a/nothing)", ""},
        {"string($v)", "loaded"},
        {"count(document('d.xml') | $v | document('./d.xml'))", "1"},
        {"generate-id($v) = concat('ID', 4)", "true"},   // numbered after the source
        {"unparsed-entity-uri('pic')", "img/pic.gif"},
        {"unparsed-entity-uri('txt')", ""},
        {"unparsed-entity-uri('none')", ""},
    };
    for (int run = 1; run <= 2; ++run) {
        uint32_t rc = d.Run([&] {
            for (const Row &r : rows) EXPECT_EQ(d.Eval(r.expr), r.want) << r.expr;
            // The variable, 'd.xml' and './d.xml' all resolve to one URI, so the run holds a
            // single document however often it is asked for.
            EXPECT_EQ(d.xsl->ss->docCount, 1);
        });
        EXPECT_EQ(rc, 0u) << d.col.all;
        // One load per run.
        EXPECT_EQ(d.loads, run);
    }
}

TEST_P(Run, DocumentPolicyAndLimits)
{
    struct Row { std::string expr; uint32_t maxDocs; uint64_t maxBytes; uint32_t err; };
    // The limit on documents is inclusive: with maxDocs 2, two documents pass and a third gives
    // 328. The file big.xml has 207 bytes against a limit of 100. A maxBytes of 0 sets no limit of
    // zero bytes, as the row that loads two documents with it succeeds.
    const Row rows[] = {
        {"document('file:///etc/passwd')", 0, 0, 325},
        {"document('http://127.0.0.1:9/x.xml')", 0, 0, 325},
        {"document('missing.xml')", 0, 0, 322},
        {"document('d1.xml') | document('d2.xml') | document('d3.xml')", 2, 0, 328},
        {"document('d1.xml') | document('d2.xml')", 2, 0, 0},
        {"document('big.xml')", 0, 100, 328},
    };
    for (const Row &r : rows) {
        XsDoc d(GetParam());
        for (const char *n : {"d1.xml", "d2.xml", "d3.xml"}) d.File(n, "<d/>");
        d.File("big.xml", "<d>" + std::string(200, 'b') + "</d>");
        d.policy.maxDocs = r.maxDocs;
        d.policy.maxBytes = r.maxBytes;
        // Compilation succeeds for each row, even those that fail later, because document() is
        // evaluated only in the run.
        ASSERT_EQ(d.Compile(Sheet("<xsl:variable name='v' select=\"" + r.expr + "\"/>")), 0u) << d.col.all;
        // The callback is empty: the run evaluates the top-level variable by itself, and its error
        // comes back as the result of Run.
        EXPECT_EQ(d.Run([] {}), r.err) << r.expr << "\n" << d.col.all;
    }
}

// With a fetch callback the caller holds every document: an admitted
// URI it holds is parsed from its bytes (an include at compilation, a
// document() in a run); one it does not hold fails, even when the file
// is there to be read.
struct Held {
    // Returns 1 with the bytes and their length for a URI it holds, and 0 for any other. The
    // argument must be the XsDoc of the test, since its directory is needed to build the expected
    // URIs.
    static int Fetch(void *arg, const char *uri, const void **bytes, size_t *length)
    {
        // Only a pointer to the text is handed out, so the text has to outlive this call; static
        // storage sees to that.
        static const std::string kInc = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                                        "<xsl:variable name='inc' select=\"'from-inc'\"/></xsl:stylesheet>";
        static const std::string kDoc = "<d>held</d>";
        XsDoc *d = static_cast<XsDoc *>(arg);
        // The comparison is on the whole absolute URI, so the directory is taken in its real form,
        // and the file name is appended with no separator added.
        const std::string u = uri, dir = "file://" + XsDoc::RealDir(d->dir.path);
        const std::string *t = u == dir + "inc.xsl" ? &kInc : u == dir + "held.xml" ? &kDoc : nullptr;
        if (!t) return 0;
        *bytes = t->data();
        *length = t->size();
        return 1;
    }
};

TEST_P(Run, DocumentsFromTheCallerOnly)
{
    XsDoc d(GetParam());
    // The file on disk is not a stylesheet and defines no variable inc, so $inc can be 'from-inc'
    // only if the include came from the callback. In the same way held.xml is not written to disk
    // at all.
    d.File("inc.xsl", "<not-read/>");
    d.File("file.xml", "<d>file</d>");
    // This must be set before Compile, which already fetches the include.
    d.policy.fetch = &Held::Fetch;
    ASSERT_EQ(d.Compile(Sheet("<xsl:include href='inc.xsl'/>")), 0u) << d.col.all;
    EXPECT_EQ(d.Run([&] {
        EXPECT_EQ(d.Eval("$inc"), "from-inc");
        EXPECT_EQ(d.Eval("string(document('held.xml'))"), "held");
    }), 0u) << d.col.all;
    // The run ends in a raise: nothing with a destructor may be made inside it.
    const std::string fromFile = "string(document('file.xml'))";
    // Fetch returns 0 for file.xml, and the result is 322, the same as for a document that does
    // not exist, although the file was written above.
    EXPECT_EQ(d.Run([&] { d.Eval(fromFile); }), 322u);
}

TEST_P(Run, WhiteSpaceRules)
{
    struct Row { std::string importer, imported; const char *want; };
    // The wanted text is the flag for the space in p, then for the one in x:q, where 1 means
    // strip. A name beats * in either order, as the first two rows show. Import precedence comes
    // before that: the importer's * overrules the imported p. In the last row x:* is more specific
    // than *, so only q is stripped.
    const Row rows[] = {
        {"<xsl:strip-space elements='p'/><xsl:preserve-space elements='*'/>", "", "1,0"},
        {"<xsl:preserve-space elements='*'/><xsl:strip-space elements='p'/>", "", "1,0"},
        {"<xsl:preserve-space elements='*'/>", "<xsl:strip-space elements='p q'/>", "0,0"},
        {"", "<xsl:strip-space elements='*'/>", "1,1"},
        {"<xsl:strip-space elements='x:*'/><xsl:preserve-space elements='*'/>", "", "0,1"},
    };
    for (const Row &r : rows) {
        XsDoc d(GetParam());
        // The file is written even when the imported part is empty, because the sheet below
        // imports it in every row.
        d.File("imp.xsl", Sheet(r.imported));
        ASSERT_EQ(d.Compile(Sheet("<xsl:import href='imp.xsl'/>" + r.importer),
                            "<r xmlns:x='urn:x'><p> </p><x:q> </x:q></r>"),
                  0u)
            << d.col.all;
        uint32_t rc = d.Run([&] {
            VezNode *root = VezGetDocumentElement(d.src);
            // The source has no white space outside p and x:q, so the first child and its sibling
            // are these two elements, and the first child of each is the text node in question.
            VezNode *p = VezGetFirstChild(root), *q = VezGetNextSibling(p);
            std::string got = std::to_string(vxpsSSXMLWS(d.xsl, VezGetFirstChild(p))) + "," +
                              std::to_string(vxpsSSXMLWS(d.xsl, VezGetFirstChild(q)));
            EXPECT_EQ(got, r.want) << r.importer << " / " << r.imported;
        });
        EXPECT_EQ(rc, 0u) << d.col.all;
    }
}

// The resident size in kilobytes.
long ResidentKb()
{
    // The first two fields are the total and the resident size, both counted in pages. With pages
    // of 4096 bytes, 1024 resident pages give 1024 * 4 = 4096 KB.
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(RunMemory, TenThousandRunsWithDocumentStayFlat)
{
    XsDoc d("UTF8");
    d.File("d.xml", "<doc>" + std::string(1000, 'x') + "</doc>");
    // The count joins nodes of two documents: the doc element of the loaded file and the r element
    // found by the key in the source, together 2. Each run therefore has to load a document and
    // build an index.
    ASSERT_EQ(d.Compile(Sheet("<xsl:key name='k' match='*' use='name()'/>"
                              "<xsl:variable name='v' select=\"count(document('d.xml')/doc | key('k', 'r'))\"/>")),
              0u)
        << d.col.all;
    // The result code is returned so that the ASSERT in the loops can end the test at the first
    // failing run; an ASSERT cannot stand in a lambda that returns a value.
    auto run = [&] { return d.Run([&] { EXPECT_EQ(d.Eval("$v"), "2"); }); };
    // These runs come before the first measurement, so that memory taken once and then reused is
    // not counted as growth.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(run(), 0u);
    long before = ResidentKb();
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(run(), 0u) << d.col.all;
    // The 8192 KB allowed come to less than 1 KB per run. Even the bare text of the document, 1011
    // bytes, would add up to about 9870 KB if each run kept it.
    long after = ResidentKb();
    // A document context kept per run would hold its input buffer (256
    // KB) and nodes: gigabytes over these runs.
    EXPECT_LT(after - before, 8 * 1024) << before << " KB before, " << after << " KB after";
    // One load for each of the 200 + 10000 runs, which shows that the flat memory does not come
    // from keeping the document between runs.
    EXPECT_EQ(d.loads, 10200);
}

}  // namespace
