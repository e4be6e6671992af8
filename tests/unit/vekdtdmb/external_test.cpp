// The external subset read by system identifier from a file, parameter
// entities inside its declarations, conditional sections, external
// parameter entities, the DTD read alone and before the document, and
// the refusal of files the context may not open.
#include "vekdtdmb_test.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include "test_tmp.h"

namespace {

// Each object makes a directory of its own and removes it with its files when it goes out of
// scope. The tests declare it before their Doc, so the files outlast the context that reads them.
// glob is the whitelist entry that lets a Doc open files there.
struct TempDir {
    std::string path;
    std::string glob;
    TempDir()
    {
        TEST_TMP_TEMPLATE(tmpl, "vekdtdmbXXXXXX");
        // mkdtemp fills in the trailing XXXXXX in place, so tmpl has to be a writable array, and
        // two tests running at once get different directories.
        path = mkdtemp(tmpl);
        glob = "file://" + path + "/*";
    }
    ~TempDir()
    {
        // The quotes keep the shell from splitting the path at a space. A removal that fails is
        // reported as a test failure.
        std::string cmd = "rm -rf '" + path + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // Returns the path, ready to be put into a system identifier. The stream is a temporary, so it
    // is flushed and closed at the end of its own statement, before a parse can open the file.
    // Binary mode keeps UTF-16 bytes as they are, and an existing file of the same name is
    // replaced.
    std::string Write(const std::string &name, const std::string &bytes)
    {
        std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

}  // namespace

// One context parses the same document twice, first with VEZ_VALIDATE and then without, so the
// second half shows exactly what is lost when ext.dtd is not read.
TEST(VezDtdMultiExternal, SubsetFromAFileWithParameterEntitiesAndSections)
{
    TempDir t;
    // In the first IGNORE section the nested "<![" has to be counted: the first "]]>" closes only
    // the nested part and the second closes the section, so neither ANY declaration takes effect.
    // In "<![IGNORE[ a]]]>" the text is " a]", and the extra bracket must not hide the "]]>" after
    // it. The parameter entity q holds a double quote, which makes the value of quoted a"b.
    std::string ext = t.Write("ext.dtd",
                              "<?xml version='1.0' encoding='UTF-8'?>\n"
                              "<!ENTITY % content '(#PCDATA|b)*'>\n"
                              "<!ENTITY % yes 'INCLUDE'>\n"
                              "<!ELEMENT a %content;>\n"
                              "<!ELEMENT b EMPTY>\n"
                              "<![%yes;[\n"
                              "  <!ATTLIST b kind (x|y) 'y'>\n"
                              "  <![IGNORE[ <!ELEMENT a ANY> <![ nested ]]> <!ELEMENT b ANY> ]]>\n"
                              "  <![ INCLUDE [ <!ENTITY inc 'included'> ]]>\n"
                              "]]>\n"
                              "<![IGNORE[ a]]]>\n"
                              "<!ENTITY % v 'from-pe'><!ENTITY ev '%v;'>\n"
                              "<!ENTITY % q '\"'><!ENTITY quoted 'a%q;b'>\n"
                              "<!ENTITY ext 'external'>\n");
    // The encoding is that of the data in the context, not of the input: a null pointer gives
    // UTF-8 data. The document and the subset are the same bytes in both rounds.
    for (const char *enc : {static_cast<const char *>(nullptr), "UTF-16"}) {
        SCOPED_TRACE(enc ? enc : "UTF-8");
        const char *wl[] = {t.glob.c_str()};
        Doc d(enc, wl, 1);
        std::string doc = "<?xml version='1.0'?>\n<!DOCTYPE a SYSTEM '" + ext +
                          "' [<!ENTITY local 'L'><!ENTITY ext 'internal first'>]>\n"
                          "<a>&ext;|&local;|&inc;|&ev;|&quoted;<b/></a>";
        ASSERT_EQ(d.Parse(doc, VEZ_VALIDATE), 0u) << d.errs.all;
        ASSERT_NE(d.ctx->docElement, nullptr);
        // The text children are joined before the comparison, so the test does not depend on how
        // many nodes the entity references split the text into.
        std::string text;
        VezNode *b = nullptr;
        for (VezNode *k : Kids(d.ctx->docElement)) {
            if (k->type == VEZ_TEXT) text += d.Str(k->value);
            if (k->type == VEZ_ELEMENT) b = k;
        }
        // The internal subset is read first, so its declaration binds.
        EXPECT_EQ(text, "internal first|L|included|from-pe|a\"b");
        ASSERT_NE(b, nullptr);
        const VezList *attrs = static_cast<const VezList *>(b->attrs);
        // The document writes <b/> without attributes, so the one found here is the default from
        // the ATTLIST inside the section whose keyword came from %yes;.
        ASSERT_EQ(VxpmListCount(attrs), 1u);
        VezNode *kind = static_cast<VezNode *>(VxpmListObject(attrs->first));
        EXPECT_EQ(d.Str(kind->value), "y");
        // The model comes from %content;, a reference inside a declaration. Had the ignored
        // "ELEMENT a ANY" been used, there would be no such model.
        EXPECT_EQ(d.Model(d.Element("a")->model), "STAR(OR(#PCDATA,b))");
        // A content of 0 stands for EMPTY. DtdAloneAndBeforeTheDocument expects 1 for ANY.
        EXPECT_EQ(d.Element("b")->content, 0u);
        ASSERT_NE(d.ctx->doctype, nullptr);
        // For a document type node, attrs holds the system identifier instead of an attribute
        // list.
        EXPECT_EQ(d.Str(d.ctx->doctype->attrs), ext);
        // Both must be back at rest after a successful parse: every section opened in the subset
        // has been taken off the stack, and the context no longer counts itself as inside external
        // text.
        EXPECT_EQ(d.ctx->condStack, nullptr);
        EXPECT_EQ(d.ctx->externalDtdText, 0u);
        // Without validation the external subset is not read, and what
        // it might declare is not missed.
        VezClean(d.ctx);
        EXPECT_EQ(d.Parse(doc), 0u) << d.errs.all;
        // With no declaration of a to be found, it is certain that the file was left alone and
        // that nothing survived from the first parse.
        EXPECT_EQ(d.Element("a"), nullptr);
        ASSERT_NE(d.ctx->docElement, nullptr);
        text.clear();
        for (VezNode *k : Kids(d.ctx->docElement))
            if (k->type == VEZ_TEXT) text += d.Str(k->value);
        // The references to inc, ev and quoted add nothing and raise no 226, because the unread
        // subset could have declared them. That leaves the two internal values and the four bars.
        EXPECT_EQ(text, "internal first|L|||");
    }
}

TEST(VezDtdMultiExternal, ErrorsInTheSubsetNameItsLine)
{
    TempDir t;
    // A line of 0 means that the line is not checked.
    struct Row { const char *text; uint32_t rc; uint32_t line; };
    const Row rows[] = {
        // The end of the subset is met after its source has closed.
        {"<!ELEMENT a ANY>\n<![INCLUDE[\n<!ELEMENT b ANY>\n", 238, 0},
        {"<!ELEMENT a ANY>\n<![IGNORE[\n<!ELEMENT b ANY>\n", 7, 0},
        {"<!ELEMENT a ANY>\n<![IGNORE[ <![ ]]>\n", 7, 0},
        {"<!ELEMENT a ANY>\n<![FOO[ ]]>", 237, 2},
        {"<!ELEMENT a ANY>\n<![INCLUDE <!ELEMENT b ANY> ]]>", 207, 2},
        {"<!ELEMENT a ANY>\n<![INCLUDE[ ]>", 247, 2},
        {"<!ELEMENT a ANY>\n]", 247, 2},
        {"<!ELEMENT a ANY>\n\n<!ENTITY e 'abc", 277, 0},
        {"<!ELEMENT a ANY>\n\n<!ENTITY e 'abc'\n\n<", 248, 5},
        {"<!ELEMENT a ANY>\n<!ELEMENT b %undeclared;>", 226, 2},
        {"<!ENTITY % g '(a'>\n<!ELEMENT a %g;)>", 252, 2},
        {"<!ENTITY % e 'ELEMENT a ANY'>\n<!%e;>", 247, 0},
        {"<!ENTITY % open '<!ELEMENT a'>\n%open; ANY>", 252, 2},
    };
    int i = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        // Each row gets its own file, bad0.dtd and so on, so a failing row is matched by the name
        // in its message.
        std::string ext = t.Write("bad" + std::to_string(i++) + ".dtd", r.text);
        const char *wl[] = {t.glob.c_str()};
        Doc d(nullptr, wl, 1);
        EXPECT_EQ(d.Parse("<!DOCTYPE a SYSTEM '" + ext + "'>\n<a/>", VEZ_VALIDATE), r.rc) << d.errs.all;
        // The first message must carry the returned number, so no warning may come before the
        // error.
        EXPECT_EQ(d.errs.first, r.rc);
        if (r.line) {
            EXPECT_EQ(d.errs.line, r.line);
        }
    }
}

TEST(VezDtdMultiExternal, EmptyMissingRefusedAndOverlongSubsets)
{
    TempDir t;
    std::string empty = t.Write("empty.dtd", "");
    const char *wl[] = {t.glob.c_str()};
    {
        // An empty external subset is present and empty.
        Doc d(nullptr, wl, 1);
        EXPECT_EQ(d.Parse("<!DOCTYPE a SYSTEM '" + empty + "' [<!ELEMENT a ANY>]><a>x</a>", VEZ_VALIDATE), 0u)
            << d.errs.all;
        ASSERT_NE(d.ctx->docElement, nullptr);
        EXPECT_EQ(Kids(d.ctx->docElement).size(), 1u);
        // A missing file cannot be opened.
        VezClean(d.ctx);
        // The path lies in the whitelisted directory, so the number is that of the failed open
        // (202) and not that of the refusal (261).
        EXPECT_EQ(d.Parse("<!DOCTYPE a SYSTEM '" + t.path + "/missing.dtd'><a/>", VEZ_VALIDATE), 202u);
    }
    {
        // A context without a whitelist opens no file for a document.
        Doc d;
        // The file exists and was read without trouble above, so 261 can only come from the
        // missing whitelist.
        EXPECT_EQ(d.Parse("<!DOCTYPE a SYSTEM '" + empty + "'><a/>", VEZ_VALIDATE), 261u);
        VezClean(d.ctx);
        EXPECT_EQ(d.Parse("<!DOCTYPE a SYSTEM '/etc/passwd'><a/>", VEZ_VALIDATE), 261u);
    }
    {
        // A system identifier whose UTF-8 form exceeds 2048 bytes fails
        // before anything is opened (UTF-16 data: the literal itself has
        // no length limit).
        Doc d("UTF-16", wl, 1);
        std::string longId;
        // The euro sign takes three bytes in UTF-8, so 700 of them make 2100 bytes, just over
        // 2048, while the literal has only 700 characters.
        for (int i = 0; i < 700; ++i) longId += "\xE2\x82\xAC";
        EXPECT_EQ(d.Parse("<!DOCTYPE a SYSTEM '" + longId + "'><a/>", VEZ_VALIDATE), 5u);
        // The number 5 is shared by several limits, such as names over 256 characters, so the
        // message text has to show which one was exceeded.
        EXPECT_NE(d.errs.all.find("SystemID-UTF8"), std::string::npos) << d.errs.all;
    }
    {
        // In other data encodings a literal holds at most 256 characters.
        Doc d;
        // Without VEZ_VALIDATE the file is not looked for, so only the length of the literal
        // decides: 256 characters pass and 257 fail.
        EXPECT_EQ(d.Parse("<!DOCTYPE a SYSTEM '" + std::string(256, 'x') + "'><a/>"), 0u) << d.errs.all;
        VezClean(d.ctx);
        EXPECT_EQ(d.Parse("<!DOCTYPE a SYSTEM '" + std::string(257, 'x') + "'><a/>"), 5u);
    }
}

TEST(VezDtdMultiExternal, ExternalParameterEntitiesAreExternalText)
{
    TempDir t;
    // Both a conditional section and a parameter entity reference inside a declaration are refused
    // in the internal subset, with 251 and 232 or 256 in the table test. They are accepted here
    // because the text comes from an external entity, even though the reference to it stands in
    // the internal subset.
    std::string pe = t.Write("decls.ent", "<![INCLUDE[<!ELEMENT a (%inner;)>]]><!ENTITY v '%inner;'>");
    std::string bad = t.Write("bad.ent", "<!ELEMENT a ANY");
    const char *wl[] = {t.glob.c_str()};
    Doc d(nullptr, wl, 1);
    // The order of the declarations matters: inner has to be declared before %decls; is expanded,
    // since the text of decls.ent refers to it. No validation is asked for, so an external
    // parameter entity is read even where the external subset would be skipped.
    EXPECT_EQ(d.Parse("<!DOCTYPE a [<!ENTITY % inner 'b'><!ENTITY % decls SYSTEM '" + pe +
                      "'>%decls;<!ELEMENT b EMPTY>]><a><b/></a>"),
              0u)
        << d.errs.all;
    ASSERT_NE(d.Element("a"), nullptr);
    EXPECT_EQ(d.Model(d.Element("a")->model), "b");
    // The reference inside the literal is replaced when v is declared, so its value is already b.
    EXPECT_EQ(d.Str(d.Entity("v")->value), "b");
    // The internal subset itself stays internal around the reference.
    VezClean(d.ctx);
    EXPECT_EQ(d.Parse("<!DOCTYPE a [<!ENTITY % decls SYSTEM '" + pe + "'>%decls;<![INCLUDE[]]>]><a/>"), 226u);
    VezClean(d.ctx);
    // The declaration starts in bad.ent, which ends before the closing ">". The ">" after %bad; in
    // the internal subset must not complete it.
    EXPECT_EQ(d.Parse("<!DOCTYPE a [<!ENTITY % bad SYSTEM '" + bad + "'>%bad;>]><a/>"), 252u) << d.errs.all;
}

TEST(VezDtdMultiExternal, DtdAloneAndBeforeTheDocument)
{
    for (const char *enc : {static_cast<const char *>(nullptr), "UTF-16"}) {
        SCOPED_TRACE(enc ? enc : "UTF-8");
        Doc d(enc);
        // The text declaration, %m; inside a declaration and the two sections are all things that
        // external text may hold, so this succeeds only if the buffer is read as an external
        // subset.
        std::string dtd = "<?xml version='1.0' encoding='UTF-8'?><!ENTITY % m 'ANY'><!ELEMENT a %m;>"
                          "<![INCLUDE[<!ATTLIST a x CDATA 'dx'>]]><![IGNORE[<!ELEMENT a EMPTY>]]>";
        ASSERT_EQ(d.ParseDtd(dtd), 0u) << d.errs.all;
        ASSERT_NE(d.Element("a"), nullptr);
        // 1 is ANY, the value of %m;. The EMPTY in the ignored section would give 0.
        EXPECT_EQ(d.Element("a")->content, 1u);
        EXPECT_EQ(d.Str(d.ctx->dtd->name), "d");
        // A DTD parsed alone still leaves a document type node, though there is no document.
        ASSERT_NE(d.ctx->doctype, nullptr);
        VezClean(d.ctx);
        // Sections left open at the end of a buffer give the same numbers as those at the end of a
        // file in ErrorsInTheSubsetNameItsLine.
        EXPECT_EQ(d.ParseDtd("<![INCLUDE[<!ELEMENT a ANY>"), 238u);
        VezClean(d.ctx);
        EXPECT_EQ(d.ParseDtd("<![IGNORE[<!ELEMENT a ANY>"), 7u);
        VezClean(d.ctx);
        // The DTD first: its declarations serve the document, whose own
        // subset is skipped unread.
        d.errs = Errs();
        // The assignment replaced the whole collector, its context pointer included, so the
        // pointer is set again before the library is called directly.
        d.errs.ctx = d.ctx;
        // If this subset were read, the word garbage would stop the parse, and EMPTY would
        // contradict the text t.
        std::string doc = "<!DOCTYPE a [<!ELEMENT a EMPTY> garbage ]><a>t</a>";
        ASSERT_EQ(VezBufferParseWithDTD(d.ctx, doc.data(), doc.size(), nullptr, nullptr, nullptr, dtd.data(),
                                        dtd.size(), "first", 0),
                  0u)
            << d.errs.all;
        ASSERT_NE(d.ctx->docElement, nullptr);
        std::vector<VezNode *> kids = Kids(d.ctx->docElement);
        ASSERT_EQ(kids.size(), 1u);
        const VezList *attrs = static_cast<const VezList *>(d.ctx->docElement->attrs);
        ASSERT_EQ(VxpmListCount(attrs), 1u);
        // The default comes from the DTD passed in the buffer, which shows that its declarations
        // were applied to the document.
        EXPECT_EQ(d.Str(static_cast<VezNode *>(VxpmListObject(attrs->first))->value), "dx");
    }
}

// Read in small blocks, the same files give the same declarations: no
// keyword, name, literal or give-back depends on where a block ends.
TEST(VezDtdMultiExternal, BlockBoundariesDoNotMatter)
{
    TempDir t;
    // The literal of 300 characters is longer than the smaller blocks, so it is bound to cross
    // their ends. The reference after it, the nested ignored section and the run of spaces in the
    // NMTOKENS default are further places where a block may end in the middle of something.
    std::string ext = t.Write("blocks.dtd",
                              "<?xml version='1.0' encoding='UTF-8'?>\n"
                              "<!ENTITY % content '(#PCDATA|b|c)*'>\n"
                              "<!ELEMENT a %content;>\n"
                              "<!ELEMENT b (c?,(c|b)*)+>\n"
                              "<!ELEMENT c EMPTY>\n"
                              "<![INCLUDE[<!ATTLIST b kind (x|y) 'y' other NMTOKENS '  p   q '>]]>\n"
                              "<![IGNORE[ <!ELEMENT a ANY> <![ nested ]]> ]]]>\n"
                              "<!ENTITY long '" + std::string(300, 'v') + "&#x20AC;'>\n"
                              "<!NOTATION n PUBLIC '-//N//EN' 'n.sys'>\n");
    // The document goes through a file as well, so its comment, processing instruction and
    // internal subset are cut into blocks just like the external subset.
    std::string doc = t.Write("blocks.xml", "<?xml version='1.0'?>\n<!DOCTYPE a SYSTEM '" + ext +
                                                "' [\n<!-- a comment in the internal subset -->\n"
                                                "<?pi some data?>\n<!ENTITY local 'L'>\n]>\n"
                                                "<a>&long;&local;<b><c/></b></a>\n");
    std::string first;
    // The sizes just above 64 shift every boundary by a few bytes, so different tokens are cut
    // each time. At 4096 each file fits into one block, which gives the uncut result to compare
    // with.
    for (uint32_t size : {64u, 65u, 67u, 71u, 100u, 4096u}) {
        SCOPED_TRACE(size);
        const char *wl[] = {t.glob.c_str()};
        Doc d(nullptr, wl, 1);
        // The size has to be set before the parse that is to use it.
        VezSetBufferSize(d.ctx, size);
        d.errs.ctx = d.ctx;
        ASSERT_EQ(VezFileParse(d.ctx, doc.c_str(), nullptr, nullptr, nullptr, VEZ_VALIDATE), 0u) << d.errs.all;
        std::string got = d.Model(d.Element("a")->model) + " " + d.Model(d.Element("b")->model) + " " +
                          d.Str(d.Entity("long")->value) + " " + d.Str(d.Entity("local")->value);
        // The name is looked up in the encoding of the data, hence the call of Enc.
        VezAttrDecl *other = VxpmAttrFind(d.ctx, d.Element("b"), d.Enc("other"));
        ASSERT_NE(other, nullptr);
        got += " [" + d.Str(other->defValue) + "]";
        // The result for the first size becomes the measure for the others. The check after the
        // loop compares it with the expected text, so a result that depends on the size and one
        // that is wrong for every size fail in different places.
        if (first.empty()) first = got;
        EXPECT_EQ(got, first);
    }
    // A choice of three is built from the left, so (#PCDATA|b|c)* becomes
    // STAR(OR(OR(#PCDATA,b),c)). The default '  p   q ' is normalised to "p q".
    EXPECT_EQ(first, "STAR(OR(OR(#PCDATA,b),c)) PLUS(SEQ(OPT(c),STAR(OR(c,b)))) " + std::string(300, 'v') +
                         "\xE2\x82\xAC L [p q]");
}

// The external subset has an encoding of its own.
TEST(VezDtdMultiExternal, SubsetInUtf16UnderAUtf8Document)
{
    TempDir t;
    std::string ext = t.Write("u16.dtd", ToUtf16("<!ELEMENT a (#PCDATA)>\n<!ENTITY eu '\xE2\x82\xAC'>\n"));
    const char *wl[] = {t.glob.c_str()};
    for (const char *enc : {static_cast<const char *>(nullptr), "UTF-16"}) {
        SCOPED_TRACE(enc ? enc : "UTF-8");
        Doc d(enc, wl, 1);
        ASSERT_EQ(d.Parse("<!DOCTYPE a SYSTEM '" + ext + "'><a>&eu;</a>", VEZ_VALIDATE), 0u) << d.errs.all;
        ASSERT_NE(d.Element("a"), nullptr);
        // With UTF-16 data the sign is one unit, 0x20AC, which a little-endian machine stores as
        // the bytes AC 20. That is what Str shows.
        EXPECT_EQ(d.Str(d.Entity("eu")->value), d.U16() ? "\\uAC20" : "\xE2\x82\xAC")
            << Hex(d.Entity("eu")->value, 4) << " len " << d.Entity("eu")->valueLen;
    }
}

// The external subset's encoding is its own: an ASCII or UTF-8 subset
// (with or without a text declaration) under a UTF-16 document.
TEST(VezDtdMultiExternal, SubsetInUtf8UnderAUtf16Document)
{
    TempDir t;
    // The subsets cover plain UTF-8 without a declaration, declared UTF-8 and declared US-ASCII.
    // ASCII has no byte for the euro sign, so the last one writes it as a character reference.
    const std::string subsets[] = {
        "<!ELEMENT a (#PCDATA)>\n<!ENTITY eu '\xE2\x82\xAC'>\n",
        "<?xml version='1.0' encoding='UTF-8'?>\n<!ELEMENT a (#PCDATA)>\n<!ENTITY eu '\xE2\x82\xAC'>\n",
        "<?xml encoding='US-ASCII'?><!ELEMENT a (#PCDATA)><!ENTITY eu '&#x20AC;'>",
    };
    const char *wl[] = {t.glob.c_str()};
    int i = 0;
    for (const std::string &sub : subsets) {
        std::string ext = t.Write("s" + std::to_string(i++) + ".dtd", sub);
        for (const char *enc : {static_cast<const char *>(nullptr), "UTF-16"}) {
            SCOPED_TRACE(std::string(enc ? enc : "UTF-8") + ": " + sub);
            Doc d(enc, wl, 1);
            // Only the document is converted to UTF-16. The parse must not carry its encoding over
            // to the file.
            ASSERT_EQ(d.Parse(ToUtf16("<!DOCTYPE a SYSTEM '" + ext + "'><a>&eu;</a>"), VEZ_VALIDATE), 0u) << d.errs.all;
            ASSERT_NE(d.Element("a"), nullptr);
            // (Str shows a unit's bytes in memory order.)
            EXPECT_EQ(d.Str(d.Entity("eu")->value), d.U16() ? "\\uAC20" : "\xE2\x82\xAC");
        }
    }
}

// A validating parse of a standalone document reads its external subset
// too and reports what depends on the declarations there: a default
// taken, an entity referenced, white space in element content, a
// tokenized value that normalisation changes (108, a validity warning).
TEST(VezDtdMultiExternal, StandaloneDocumentsReadTheSubsetAndReportItsUse)
{
    TempDir t;
    std::string ext = t.Write("sa.dtd", "<!ELEMENT a (b*)><!ELEMENT b EMPTY><!ATTLIST b x CDATA 'd'>"
                                        "<!ATTLIST b t NMTOKENS #IMPLIED>"
                                        "<!ENTITY e 'ext'><!ELEMENT c (#PCDATA)>");
    const char *wl[] = {t.glob.c_str()};
    // msgs lists the numbers of all messages expected, in the order in which they are reported.
    struct Row { const char *standalone, *subset, *body; std::vector<uint32_t> msgs; };
    // White space before and after <b x='1'/> is reported once for each run, hence two times 108.
    // Where the internal subset declares x and e itself, its declarations bind first, so nothing
    // depends on the external ones. The element c is declared but not allowed by (b*), which is
    // 103 and has nothing to do with standalone. A space written as &#32; is still trimmed and so
    // gives 108.
    const Row rows[] = {
        {"yes", "", "<a><b x='1'/></a>", {}},
        {"yes", "", "<a><b/></a>", {108}},
        {"yes", "", "<a><b x='&e;'/></a>", {108}},
        {"yes", "", "<a> <b x='1'/> </a>", {108, 108}},
        {"no", "", "<a> <b/> </a>", {}},
        {"yes", " [<!ATTLIST b x CDATA 'i'><!ENTITY e 'int'>]", "<a><b x='&e;'/></a>", {}},
        {"yes", "", "<a><c/></a>", {103}},
        {"yes", "", "<a><b x='1' t='p q'/></a>", {}},
        {"yes", "", "<a><b x='1' t=' p'/></a>", {108}},
        {"yes", "", "<a><b x='1' t='p  q'/></a>", {108}},
        {"yes", "", "<a><b x='1' t='p&#32;'/></a>", {108}},
        // A tab written as a reference is kept by normalisation (nothing
        // for standalone to report) and separates no tokens.
        {"yes", "", "<a><b x='1' t='p&#9;q'/></a>", {111}},
        {"no", "", "<a><b x='1' t=' p  q '/></a>", {}},
        {"yes", " [<!ATTLIST b t NMTOKENS #IMPLIED>]", "<a><b x='1' t=' p '/></a>", {}},
    };
    for (const char *enc : {static_cast<const char *>(nullptr), "UTF-16", "US7ASCII"}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(enc ? enc : "UTF-8") + ": " + r.standalone + " " + r.subset + r.body);
            Doc d(enc, wl, 1);
            std::string doc = std::string("<?xml version='1.0' standalone='") + r.standalone + "'?><!DOCTYPE a SYSTEM '" +
                              ext + "'" + r.subset + ">" + r.body;
            // The messages are warnings, so the parse returns 0 even for the rows that expect
            // some.
            ASSERT_EQ(d.Parse(doc, VEZ_VALIDATE), 0u) << d.errs.all;
            // Only the external subset declares c, so finding it proves that the subset was read,
            // whatever standalone says.
            EXPECT_NE(d.Element("c"), nullptr);
            std::vector<uint32_t> got;
            // Collects the number after each "VEZ-" in the messages. Moving on by the four
            // characters of the prefix keeps the next search from finding the same place again.
            for (size_t at = 0; (at = d.errs.all.find("VEZ-", at)) != std::string::npos; at += 4)
                got.push_back(static_cast<uint32_t>(strtoul(d.errs.all.c_str() + at + 4, nullptr, 10)));
            EXPECT_EQ(got, r.msgs) << d.errs.all;
        }
    }
}

// A relative system identifier is resolved against the document's file.
TEST(VezDtdMultiExternal, RelativeSystemIdentifierFollowsTheDocument)
{
    TempDir t;
    t.Write("rel.dtd", "<!ELEMENT a EMPTY><!ATTLIST a from CDATA 'rel'>");
    // The identifier has no directory. Only if it is joined to the directory of rel.xml does it
    // lead to rel.dtd, so the document has to be parsed from its file and not from a buffer.
    std::string doc = t.Write("rel.xml", "<!DOCTYPE a SYSTEM 'rel.dtd'><a/>");
    const char *wl[] = {t.glob.c_str()};
    Doc d(nullptr, wl, 1);
    ASSERT_EQ(VezFileParse(d.ctx, doc.c_str(), nullptr, nullptr, nullptr, VEZ_VALIDATE), 0u) << d.errs.all;
    ASSERT_NE(d.ctx->docElement, nullptr);
    const VezList *attrs = static_cast<const VezList *>(d.ctx->docElement->attrs);
    ASSERT_EQ(VxpmListCount(attrs), 1u);
    EXPECT_EQ(d.Str(static_cast<VezNode *>(VxpmListObject(attrs->first))->value), "rel");
}

TEST(VezDtdMultiExternal, ConditionalSectionsNestProperlyInParameterEntities)
{
    // A section whose "<![", "[" and "]]>" do not all lie in one entity's
    // text breaks validity (128), which only a validating parse reports
    // and only a stop at the first warning makes fatal.
    struct Row {
        const char *subset;
        // reports is the number of messages, which differs from rc: without VEZ_STOP_ON_WARNING
        // the parse returns 0 and still reports once.
        uint32_t flags, rc;
        int reports;
    };
    // The first three rows are one subset under different flags. Its section opens in one entity
    // and closes in another, yet it is reported once. The last two rows are proper: one entity
    // holds the whole section, or only the keyword comes from an entity while all three marks
    // stand in the subset.
    const Row rows[] = {
        {"<!ENTITY % open '<![INCLUDE['><!ENTITY % close ']]>'>%open;<!ELEMENT a EMPTY>%close;", VEZ_VALIDATE, 0, 1},
        {"<!ENTITY % open '<![INCLUDE['><!ENTITY % close ']]>'>%open;<!ELEMENT a EMPTY>%close;", 0, 0, 0},
        {"<!ENTITY % open '<![INCLUDE['><!ENTITY % close ']]>'>%open;<!ELEMENT a EMPTY>%close;",
         VEZ_VALIDATE | VEZ_STOP_ON_WARNING, 128, 1},
        {"<!ENTITY % open '<![INCLUDE['><!ELEMENT a EMPTY>%open;]]>", VEZ_VALIDATE, 0, 1},
        {"<!ENTITY % open '<![IGNORE['><!ELEMENT a EMPTY>%open; <!ELEMENT b ANY> ]]>", VEZ_VALIDATE, 0, 1},
        {"<!ENTITY % sect '<![INCLUDE[<!ELEMENT a EMPTY>]]>'>%sect;", VEZ_VALIDATE, 0, 0},
        {"<!ENTITY % yes 'INCLUDE'><![%yes;[<!ELEMENT a EMPTY>]]>", VEZ_VALIDATE, 0, 0},
    };
    TempDir t;
    const char *wl[] = {t.glob.c_str()};
    for (const char *enc : {static_cast<const char *>(nullptr), "UTF16", "US7ASCII"}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(enc ? enc : "UTF8") + " " + r.subset);
            // The same file is rewritten in every round, which works because the Doc of the round
            // before is already gone.
            std::string ext = t.Write("sect.dtd", r.subset);
            Doc d(enc, wl, 1);
            EXPECT_EQ(d.Parse("<!DOCTYPE a SYSTEM '" + ext + "'><a/>", r.flags), r.rc) << d.errs.all;
            EXPECT_EQ(d.errs.calls, r.reports) << d.errs.all;
            if (r.reports) {
                EXPECT_EQ(d.errs.first, 128u) << d.errs.all;
            }
        }
    }
}
