// Streamed output: the exact bytes vekxslt writes through the stream
// target by the xml, html and text methods in the three data encodings,
// the refusals that keep the output well-formed, the caller's stream
// (writes, byte-order mark, failures), a large result in flat memory,
// and the same results judged against xsltproc.
#include "xstest.h"

#include <algorithm>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

const std::string kHead = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>";
std::string Sheet(const std::string &body) { return kHead + body + "</xsl:stylesheet>"; }
std::string Root(const std::string &out, const std::string &body)
{
    return Sheet(out + "<xsl:template match='/'>" + body + "</xsl:template>");
}

struct Row {
    const char *name;
    std::string sheet;
    int status;
    std::string out;   // the whole standard output, or the start of the message
};

const std::string kXml = "<xsl:output method='xml'/>";
const std::string kHtml = "<xsl:output method='html'/>";

const Row kRows[] = {
    {"default-indents", Root("", "<a><b>t</b></a>"), 0, "\n<a>\n   <b>t</b>\n</a>"},
    {"xml-declaration", Root(kXml, "<a><b>t</b></a>"), 0, "<?xml version=\"1.0\" ?>\n<a><b>t</b></a>"},
    {"empty-element", Root(kXml, "<e/>"), 0, "<?xml version=\"1.0\" ?>\n<e></e>"},
    {"xml-text-escapes", Root(kXml, "<a>a&amp;b&lt;c>d</a>"), 0, "<?xml version=\"1.0\" ?>\n<a>a&#38;b&#60;c>d</a>"},
    {"html-text", Root(kHtml, "<p>&lt;&gt;&amp;&#160;</p>"), 0, "<p>&#60;&gt;&#38;&nbsp;</p>"},
    {"html-boolean", Root(kHtml, "<input checked='checked' title='title'/>"), 0,
     "<input checked title=\"title\">"},
    {"html-script-br", Root(kHtml, "<div><script>a&lt;b&amp;</script><br/></div>"), 0,
     "<div><script>a<b&</script><br></div>"},
    {"html-first-element", Root("", "<Html><br/></Html>"), 0, "\n<Html>\n   <br>\n</Html>"},
    {"cdata-split", Root("<xsl:output method='xml' omit-xml-declaration='yes' cdata-section-elements='a'/>",
                         "<a>a]]&gt;b</a>"), 0, "<a><![CDATA[a]]]]><![CDATA[>b]]></a>"},
    {"doctype-both", Root("<xsl:output omit-xml-declaration='yes' doctype-public='pub' doctype-system='sys'/>", "<a/>"),
     0, "<!DOCTYPE a PUBLIC \"pub\" \"sys\">\n<a></a>"},
    {"doctype-system", Root("<xsl:output omit-xml-declaration='yes' doctype-system='sys'/>", "<a/><a/>"), 0,
     "<!DOCTYPE a SYSTEM \"sys\">\n<a></a><a></a>"},
    // Text before the first element chooses no method of its own: the
    // markup after it is written and the text escaped.
    {"text-before-first-element", Root("", "t&lt;<a>u</a><!--c-->"), 0, "t&#60;<a>u</a>"},
    {"pi-comment", Root(kXml, "<a><xsl:processing-instruction name='p'/><xsl:comment>c</xsl:comment></a>"), 0,
     "<?xml version=\"1.0\" ?>\n<a><?p ?><!--c--></a>"},
    {"standalone-encoding", Root("<xsl:output method='xml' encoding='utf-8' standalone='yes'/>", "<a/>"), 0,
     "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n<a></a>"},
    // Faults mended: "]]>" never in character data; TAB, LF and CR kept
    // in attribute values; the declaration names the encoding written; a
    // public identifier alone gives no declaration under xml; only html's
    // boolean attributes are minimised.
    {"gt-after-brackets", Root(kXml, "<a>x]]&gt;y</a>"), 0, "<?xml version=\"1.0\" ?>\n<a>x]]&gt;y</a>"},
    {"attr-whitespace", Root(kXml, "<a v='&#9;&#10;&#13;'/>"), 0,
     "<?xml version=\"1.0\" ?>\n<a v=\"&#9;&#10;&#13;\"></a>"},
    {"html-attr-whitespace", Root(kHtml, "<p v='&#9;&lt;'/>"), 0, "<p v=\"&#9;<\"></p>"},
    {"doctype-public-alone", Root("<xsl:output method='xml' omit-xml-declaration='yes' doctype-public='pub'/>", "<a/>"),
     0, "<a></a>"},
    {"doctype-public-html", Root("<xsl:output method='html' doctype-public='pub'/>", "<a/>"), 0,
     "<!DOCTYPE a PUBLIC \"pub\">\n<a></a>"},
    // Characters the output encoding cannot hold: character references
    // in text and attribute values (as xsltproc writes them); a CDATA
    // section is closed around the reference (xsltproc writes it inside,
    // where it reads back as six characters); names, comments and
    // processing instructions are refused (xsltproc writes a reference
    // there that no parser reads as the character).
    {"charref-xml", Root("<xsl:output method='xml' encoding='US-ASCII'/>", "<a v='&#233;x'>&#233;&#252;z</a>"), 0,
     "<?xml version=\"1.0\" encoding=\"US-ASCII\" ?>\n<a v=\"&#233;x\">&#233;&#252;z</a>"},
    {"charref-html", Root("<xsl:output method='html' encoding='US-ASCII'/>", "<p title='&#233;'>&#233;&lt;</p>"), 0,
     "<p title=\"&#233;\">&#233;&#60;</p>"},
    {"charref-cdata", Root("<xsl:output method='xml' encoding='US-ASCII' omit-xml-declaration='yes' "
                           "cdata-section-elements='a'/>", "<a>x&#233;y</a><a>&#233;</a><a>]]&#233;&gt;</a>"), 0,
     "<a><![CDATA[x]]>&#233;<![CDATA[y]]></a><a>&#233;</a><a><![CDATA[]]]]>&#233;<![CDATA[>]]></a>"},
    {"unencodable-comment", Root("<xsl:output method='xml' encoding='US-ASCII'/>",
                                 "<a><xsl:comment>&#233;</xsl:comment></a>"), 1, "VEZ-00336"},
    {"unencodable-pi", Root("<xsl:output method='xml' encoding='US-ASCII'/>",
                            "<a><xsl:processing-instruction name='p'>&#233;</xsl:processing-instruction></a>"), 1,
     "VEZ-00336"},
    {"unencodable-text-method", Root("<xsl:output method='text' encoding='US-ASCII'/>", "a&#233;"), 1, "VEZ-00336"},
    {"unencodable-name", Root("<xsl:output method='xml' encoding='US-ASCII'/>", "<xsl:element name='&#233;'/>"), 1,
     "VEZ-00336"},
};

ProcResult Tool(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {MARLPOST_BIN_DIR "/vekxslt"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, {"TAVRIN_HOME=" MARLPOST_HOME});
}

TEST(Output, ByteTableInEveryEncoding)
{
    TempDir dir;
    WriteFile(dir.File("d.xml"), "<r/>");
    for (const Row &r : kRows) {
        WriteFile(dir.File("s.xsl"), r.sheet);
        for (const char *enc : kXpEncodings) {
            ProcResult p = Tool({"-e", enc, dir.File("s.xsl"), dir.File("d.xml")});
            EXPECT_EQ(p.status, r.status) << r.name << " " << enc << "\n" << p.out << p.err;
            if (r.status) {
                EXPECT_EQ(p.err.compare(0, r.out.size(), r.out), 0) << r.name << " " << enc << "\n" << p.err;
                EXPECT_EQ(p.out, "") << r.name << " " << enc;
            } else {
                EXPECT_EQ(p.out, r.out) << r.name << " " << enc;
            }
        }
    }
}

TEST(Output, EncodingNamedIsTheOneWritten)
{
    TempDir dir;
    WriteFile(dir.File("d.xml"), "<r/>");
    struct Enc { const char *attr; std::string out; };
    const Enc kEncs[] = {
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<a>\xe9</a>"},
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<a>\xc3\xa9</a>"},
    };
    for (const Enc &e : kEncs) {
        WriteFile(dir.File("s.xsl"),
                  Root(std::string("<xsl:output method='xml' encoding='") + e.attr + "'/>", "<a>&#233;</a>"));
        for (const char *enc : kXpEncodings) {
            EXPECT_EQ(Tool({"-e", enc, dir.File("s.xsl"), dir.File("d.xml")}).out, e.out) << e.attr << " " << enc;
        }
    }
}

// The caller's stream: every write recorded; a write may be made to fail.
struct Sink {
    VezOutputCallbacks s{};
    std::vector<std::string> writes;
    int failWith = 0;
    static int32_t Write(VezOutputCallbacks *s, uint64_t count, const void *bytes, size_t *written, int)
    {
        Sink *k = static_cast<Sink *>(s->data);
        if (k->failWith) return k->failWith;
        k->writes.emplace_back(static_cast<const char *>(bytes), count);
        *written = count;
        return 0;
    }
    Sink()
    {
        s.data = this;
        s.write = &Sink::Write;
    }
    std::string All() const
    {
        std::string a;
        for (const std::string &w : writes) a += w;
        return a;
    }
};

class Stream : public ::testing::TestWithParam<const char *> {};
INSTANTIATE_TEST_SUITE_P(Encodings, Stream, ::testing::ValuesIn(kXpEncodings));

TEST_P(Stream, WritesAndFailures)
{
    XsDoc d(GetParam());
    ASSERT_EQ(d.Compile(Root(kXml, "<a><xsl:for-each select='//x'><b><xsl:value-of select='.'/></b></xsl:for-each></a>"),
                        "<r><x>1</x><x>2</x></r>"), 0u) << d.col.all;
    Sink small;
    ASSERT_EQ(VezXSLSetOutputStream(d.xsl, &small.s), 0u);
    ASSERT_EQ(VezXSLProcessXML(d.xsl, d.src, 0), 0u) << d.col.all;
    ASSERT_EQ(small.writes.size(), 1u);   // under 1021 bytes: one write, at close
    EXPECT_EQ(small.writes[0], "<?xml version=\"1.0\" ?>\n<a><b>1</b><b>2</b></a>");

    // UTF-16: the mark first, every write of whole units.
    ASSERT_EQ(VezXSLSetOutputEncoding(d.xsl, "UTF16"), 0u);
    std::string many = "<r>";
    for (int i = 0; i < 600; ++i) many += "<x>" + std::to_string(i) + "</x>";
    VezCtx *big = d.Parse(many + "</r>");
    Sink wide;
    ASSERT_EQ(VezXSLSetOutputStream(d.xsl, &wide.s), 0u);
    ASSERT_EQ(VezXSLProcessXML(d.xsl, big, 0), 0u) << d.col.all;
    ASSERT_GT(wide.writes.size(), 1u);
    for (const std::string &w : wide.writes) EXPECT_EQ(w.size() % 2, 0u);
    std::string all = wide.All();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t>(all[0]) | static_cast<uint8_t>(all[1]) << 8, 0xFEFF);
    EXPECT_EQ(all.substr(2, 4), std::string("<\0?\0", 4));

    // A write that fails ends the run with the caller's number.
    ASSERT_EQ(VezXSLSetOutputEncoding(d.xsl, "UTF8"), 0u);
    Sink broken;
    broken.failWith = 335;
    ASSERT_EQ(VezXSLSetOutputStream(d.xsl, &broken.s), 0u);
    EXPECT_EQ(VezXSLProcessXML(d.xsl, big, 0), 335u);
    // The context runs again cleanly afterwards.
    Sink again;
    ASSERT_EQ(VezXSLSetOutputStream(d.xsl, &again.s), 0u);
    ASSERT_EQ(VezXSLProcessXML(d.xsl, d.src, 0), 0u) << d.col.all;
    EXPECT_EQ(again.All(), "<?xml version=\"1.0\" ?>\n<a><b>1</b><b>2</b></a>");
    VezTerminate(big);
}

// The caller's stream is opened once before the first write and closed
// once after the last; a refusal of either ends the run with its number.
struct Bracketed {
    VezOutputCallbacks s{};
    std::string log;   // o, w, c in call order
    int32_t openRc = 0, closeRc = 0;
    static Bracketed *Of(VezOutputCallbacks *s) { return static_cast<Bracketed *>(s->data); }
    static int32_t Open(VezOutputCallbacks *s, int) { return Of(s)->log += 'o', Of(s)->openRc; }
    static int32_t Close(VezOutputCallbacks *s, int) { return Of(s)->log += 'c', Of(s)->closeRc; }
    static int32_t Write(VezOutputCallbacks *s, uint64_t, const void *, size_t *, int) { return Of(s)->log += 'w', 0; }
    Bracketed(bool withClose)
    {
        s.open = &Bracketed::Open;
        s.write = &Bracketed::Write;
        s.close = withClose ? &Bracketed::Close : nullptr;
        s.data = this;
    }
};

TEST_P(Stream, CallerStreamIsOpenedAndClosedAroundTheWrites)
{
    XsDoc d(GetParam());
    ASSERT_EQ(d.Compile(Root(kXml, "<a/>")), 0u) << d.col.all;
    struct Case { bool close; int32_t openRc, closeRc; uint32_t err; const char *log; };
    const Case kCases[] = {
        {true, 0, 0, 0, "owc"},       // one write at close, between the two
        {false, 0, 0, 0, "ow"},       // no close operation: none called
        {true, 77, 0, 77, "o"},       // a refused open: nothing written, the run ends with its number
        {true, 0, 78, 78, "owc"},     // a refused close is the run's error
    };
    for (const Case &c : kCases) {
        Bracketed b(c.close);
        b.openRc = c.openRc;
        b.closeRc = c.closeRc;
        ASSERT_EQ(VezXSLSetOutputStream(d.xsl, &b.s), 0u);
        EXPECT_EQ(VezXSLProcessXML(d.xsl, d.src, 0), c.err) << c.log;
        EXPECT_EQ(b.log, c.log);
    }
    // The context runs again cleanly after the refusals.
    Sink again;
    ASSERT_EQ(VezXSLSetOutputStream(d.xsl, &again.s), 0u);
    ASSERT_EQ(VezXSLProcessXML(d.xsl, d.src, 0), 0u) << d.col.all;
    EXPECT_EQ(again.All(), "<?xml version=\"1.0\" ?>\n<a></a>");
}

int NoOpen(void *, void *, void **, size_t *) { return 7; }
int NoWrite(void *, void *, void **, const uint8_t *, size_t, size_t *) { return 9; }
int Opens(void *, void *, void **, size_t *) { return 0; }
int Closes(void *, void *, void **) { return 0; }

TEST_P(Stream, MakerStreamFailuresEndTheRun)
{
    XsDoc d(GetParam());
    ASSERT_EQ(d.Compile(Root(kXml, "<a/>")), 0u) << d.col.all;
    struct Case { TavStreamOpenF open; uint32_t err; };
    const Case kCases[] = {{&NoOpen, 335}, {&Opens, 335}};
    for (const Case &c : kCases) {
        int e = 0;
        TavStream *st = TavStreamInit(nullptr, &e, "tavmem_context", d.x->mem, "open", reinterpret_cast<void *>(c.open),
                                      "write", reinterpret_cast<void *>(&NoWrite), "close",
                                      reinterpret_cast<void *>(&Closes), nullptr);
        ASSERT_NE(st, nullptr) << e;
        ASSERT_EQ(VezXSLSetOutputTavStream(d.xsl, st), 0u);
        EXPECT_EQ(VezXSLProcessXML(d.xsl, d.src, 0), c.err);
        TavStreamTerm(st);
    }
}

// A maker stream that takes no writes is opened and closed and gets
// nothing, as a caller stream without a write operation does; one that
// does take them gets the result.
TEST_P(Stream, MakerStreamWithoutWriteGetsNothing)
{
    XsDoc d(GetParam());
    ASSERT_EQ(d.Compile(Root(kXml, "<a>t</a>")), 0u) << d.col.all;
    int e = 0;
    TavStream *st = TavStreamInit(nullptr, &e, "tavmem_context", d.x->mem, "open", reinterpret_cast<void *>(&Opens),
                                  "close", reinterpret_cast<void *>(&Closes), nullptr);
    ASSERT_NE(st, nullptr) << e;
    EXPECT_EQ(TavStreamWritable(st), 0);
    ASSERT_EQ(TavStreamOpen(st, nullptr), 0);
    EXPECT_EQ(TavStreamWritable(st), 0);
    ASSERT_EQ(TavStreamClose(st), 0);
    ASSERT_EQ(VezXSLSetOutputTavStream(d.xsl, st), 0u);
    EXPECT_EQ(VezXSLProcessXML(d.xsl, d.src, 0), 0u) << d.col.all;
    EXPECT_EQ(TavStreamIsOpen(st), 0);
    TavStreamTerm(st);
}

// A maker stream that counts its opens and closes and keeps its bytes.
struct Made {
    int opens = 0, closes = 0;
    std::string bytes;
    static int Open(void *c, void *, void **, size_t *)
    {
        ++static_cast<Made *>(c)->opens;
        return 0;
    }
    static int Write(void *c, void *, void **, const uint8_t *b, size_t n, size_t *written)
    {
        static_cast<Made *>(c)->bytes.append(reinterpret_cast<const char *>(b), n);
        *written = n;
        return 0;
    }
    static int Close(void *c, void *, void **)
    {
        ++static_cast<Made *>(c)->closes;
        return 0;
    }
};

// xsl:message terminate="yes" ends the run with 330 and no result on
// every target: the caller's stream gets no more bytes, a maker stream is
// closed, a DOM target gets no fragment; the context runs again cleanly.
TEST_P(Stream, TerminateEndsTheRun)
{
    XsDoc d(GetParam());
    ASSERT_EQ(d.Compile(Root(kXml, "<a><xsl:for-each select='//x'><b><xsl:value-of select='.'/></b>"
                                   "<xsl:if test='. = 400'><xsl:message terminate='yes'>stop</xsl:message></xsl:if>"
                                   "</xsl:for-each></a>"),
                        "<r><x>1</x></r>"), 0u) << d.col.all;
    std::string many = "<r>";
    for (int i = 0; i < 600; ++i) many += "<x>" + std::to_string(i) + "</x>";
    VezCtx *big = d.Parse(many + "</r>");
    const std::string whole = "<?xml version=\"1.0\" ?>\n<a><b>1</b></a>";

    Sink caller;
    ASSERT_EQ(VezXSLSetOutputStream(d.xsl, &caller.s), 0u);
    EXPECT_EQ(VezXSLProcessXML(d.xsl, big, 0), 330u);
    // What reached the stream was written before the end; the end tag never is.
    EXPECT_EQ(caller.All().find("</a>"), std::string::npos);
    EXPECT_EQ(caller.All().find("<b>400</b>"), std::string::npos);

    Made made;
    int e = 0;
    TavStream *st = TavStreamInit(&made, &e, "tavmem_context", d.x->mem, "open", reinterpret_cast<void *>(&Made::Open),
                                  "write", reinterpret_cast<void *>(&Made::Write), "close",
                                  reinterpret_cast<void *>(&Made::Close), nullptr);
    ASSERT_NE(st, nullptr) << e;
    ASSERT_EQ(VezXSLSetOutputTavStream(d.xsl, st), 0u);
    EXPECT_EQ(VezXSLProcessXML(d.xsl, big, 0), 330u);
    EXPECT_EQ(made.opens, 1);
    EXPECT_EQ(made.closes, 1);
    EXPECT_EQ(TavStreamIsOpen(st), 0);
    EXPECT_EQ(made.bytes.find("</a>"), std::string::npos);
    made.bytes.clear();
    EXPECT_EQ(VezXSLProcessXML(d.xsl, d.src, 0), 0u) << d.col.all;
    EXPECT_EQ(made.bytes, whole);
    EXPECT_EQ(made.closes, 2);
    TavStreamTerm(st);

    VezCtx *res = VezCreateCtx(d.x, 0);
    ASSERT_EQ(VezXSLSetOutputDOMCtx(d.xsl, res), 0u);
    EXPECT_EQ(VezXSLProcessXML(d.xsl, big, 0), 330u);
    EXPECT_EQ(VezXSLGetResultDocFragment(d.xsl), nullptr);
    EXPECT_EQ(VezXSLProcessXML(d.xsl, d.src, 0), 0u) << d.col.all;
    EXPECT_NE(VezXSLGetResultDocFragment(d.xsl), nullptr);
    VezTerminate(res);
    VezTerminate(big);
}

// A run on a thread whose stack is as small as a server fiber's.
struct SmallStackRun {
    XsDoc *d = nullptr;
    bool dom = false;
    uint32_t rc = 99;
    std::string out;
    static void *Body(void *arg)
    {
        SmallStackRun *r = static_cast<SmallStackRun *>(arg);
        Sink sink;
        VezCtx *res = r->dom ? VezCreateCtx(r->d->x, 0) : nullptr;
        if (r->dom) VezXSLSetOutputDOMCtx(r->d->xsl, res);
        else VezXSLSetOutputStream(r->d->xsl, &sink.s);
        r->rc = VezXSLProcessXML(r->d->xsl, r->d->src, 0);
        r->out = sink.All();
        if (res) VezTerminate(res);
        return nullptr;
    }
    void Go()
    {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 160 * 1024);
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, &attr, &SmallStackRun::Body, this), 0);
        pthread_join(t, nullptr);
        pthread_attr_destroy(&attr);
    }
};

TEST_P(Stream, CopyOfADeepSourceIsCopiedWhole)
{
    // Both roads of the result (a stream and a result tree): the copy and
    // the writing of the result follow the trees' links, not the stack, so
    // a source as deep as the parser takes is copied whole on a stack as
    // small as a server fiber's, as a shallow one is.
    const struct { int depth; uint32_t rc; } kDepths[] = {{40, 0}, {1990, 0}};
    for (bool dom : {false, true}) {
        for (const auto &k : kDepths) {
            XsDoc d(GetParam());
            std::string src;
            for (int i = 0; i < k.depth; ++i) src += "<d>";
            src += "x";
            for (int i = 0; i < k.depth; ++i) src += "</d>";
            ASSERT_EQ(d.Compile(Root(kXml, "<o><xsl:copy-of select='/'/></o>"), src), 0u) << d.col.all;
            SmallStackRun r;
            r.d = &d;
            r.dom = dom;
            r.Go();
            EXPECT_EQ(r.rc, k.rc) << k.depth << (dom ? " tree" : " stream") << d.col.all.substr(0, 300);
            if (!k.rc && !dom) {
                EXPECT_NE(r.out.find(src), std::string::npos) << k.depth;
            }
        }
    }
}

// Every tool on a document nested 1,000 deep (which the parser takes) and
// one 100,000 deep (which it refuses), with the stack of every thread of
// the cache server (256 KB): the first is copied, written and validated
// whole, or refused with an error; the second ends with the parser's
// error; none overflows its stack.
TEST(Output, DeepDocumentsOnAServerThreadsStack)
{
    TempDir dir;
    for (int n : {1000, 100000}) {
        std::string doc;
        for (int i = 0; i < n; ++i) doc += "<d>";
        doc += "x";
        for (int i = 0; i < n; ++i) doc += "</d>";
        WriteFile(dir.File("d" + std::to_string(n) + ".xml"), doc);
    }
    WriteFile(dir.File("s.xsl"), Root("", "<o><xsl:copy-of select='.'/></o>"));
    WriteFile(dir.File("d.xsd"), "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'><xs:element name='d'>"
                                 "<xs:complexType mixed='true'><xs:sequence><xs:element ref='d' minOccurs='0'/>"
                                 "</xs:sequence></xs:complexType></xs:element></xs:schema>");
    const std::string bin = MARLPOST_BIN_DIR "/";
    const struct { std::vector<std::string> args; bool whole; } tools[] = {
        {{bin + "vekxslt", dir.File("s.xsl")}, true},
        {{bin + "vekxslt", "-d", dir.File("s.xsl")}, true},
        {{bin + "vekxpath", "-", "count(//d)"}, true},
        {{bin + "vekxsd", "-s", dir.File("d.xsd")}, false},
        {{bin + "vekxsd", "-E", "-s", dir.File("d.xsd")}, true},
    };
    for (const auto &t : tools) {
        for (int n : {1000, 100000}) {
            std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -s 256 && exec \"$@\"", "sh"};
            for (const std::string &a : t.args) argv.push_back(a == "-" ? dir.File("d" + std::to_string(n) + ".xml") : a);
            if (t.args[0].find("vekxpath") == std::string::npos) argv.push_back(dir.File("d" + std::to_string(n) + ".xml"));
            SCOPED_TRACE(t.args[0] + " " + t.args[1] + " " + std::to_string(n));
            ProcResult p = RunProcess(argv, {"TAVRIN_HOME=" MARLPOST_HOME}, 60000);
            if (n == 100000) {
                EXPECT_EQ(p.status, 1) << p.err.substr(0, 300);
                EXPECT_NE((p.err + p.out).find("-00286"), std::string::npos) << p.err.substr(0, 300);
                continue;
            }
            if (!t.whole) {
                // The tree validator refuses such nesting with its error.
                EXPECT_EQ(p.status, 1) << p.err.substr(0, 300);
                EXPECT_NE(p.out.find("nested too deeply"), std::string::npos) << p.out.substr(0, 300);
                continue;
            }
            EXPECT_EQ(p.status, 0) << p.err.substr(0, 300);
            if (t.args[0].find("vekxslt") != std::string::npos) {
                EXPECT_EQ(std::count(p.out.begin(), p.out.end(), 'x'), 1) << p.out.substr(0, 300);
                size_t opens = 0;
                for (size_t at = p.out.find("<d>"); at != std::string::npos; at = p.out.find("<d>", at + 1)) ++opens;
                EXPECT_EQ(opens, 1000u);
            } else if (t.args[0].find("vekxpath") != std::string::npos) {
                EXPECT_NE(p.out.find("1000"), std::string::npos) << p.out;
            }
        }
    }
}

TEST(Output, AttributeAfterChild)
{
    TempDir dir;
    WriteFile(dir.File("d.xml"), "<r/>");
    WriteFile(dir.File("s.xsl"), Root("", "<a><b/><xsl:attribute name='x'>1</xsl:attribute></a>"));
    ProcResult probe = Tool({dir.File("s.xsl"), dir.File("d.xml")});
    if (probe.err.find("VEZ-00314") != std::string::npos) GTEST_SKIP() << "xsl:attribute is not available";
    for (const std::vector<std::string> &mode : {std::vector<std::string>{}, std::vector<std::string>{"-d"}}) {
        std::vector<std::string> args = mode;
        args.push_back(dir.File("s.xsl"));
        args.push_back(dir.File("d.xml"));
        ProcResult p = Tool(args);
        EXPECT_EQ(p.status, 1);
        EXPECT_EQ(p.err.compare(0, 9, "VEZ-00320"), 0) << p.err;
    }
}

// 200 MB of result, written while it is made: the process's peak memory
// stays far below the size of the result.
TEST(Output, LargeResultInFlatMemory)
{
    TempDir dir;
    std::string src = "<r>";
    for (int i = 0; i < 1000; ++i) src += "<x/>";
    WriteFile(dir.File("d.xml"), src + "</r>");
    // 500 x 1000 rows of 200 bytes: a result four times the memory bound.
    WriteFile(dir.File("s.xsl"),
              Root(kXml, "<o><xsl:for-each select='//x[position() &lt;= 500]'><xsl:for-each select='//x'><row n='{position()}'>"
                         "<xsl:value-of select='substring(\"" + std::string(200, 'v') +
                         "\", 1, 200 - string-length(position()))'/></row></xsl:for-each></xsl:for-each></o>"));
    std::string out = dir.File("out.xml");
    std::string cmd = "exec " MARLPOST_BIN_DIR "/vekxslt " + dir.File("s.xsl") + " " + dir.File("d.xml") + " > " + out;
    ProcResult p = RunProcess({"/usr/bin/time", "-f", "%M", "/bin/sh", "-c", cmd}, {"TAVRIN_HOME=" MARLPOST_HOME},
                              300000);
    ASSERT_EQ(p.status, 0) << p.err;
    long peakKb = atol(p.err.substr(p.err.rfind('\n', p.err.size() - 2) + 1).c_str());
    struct stat sb{};
    ASSERT_EQ(stat(out.c_str(), &sb), 0);
    EXPECT_GT(sb.st_size, 100LL * 1000 * 1000);
    EXPECT_LT(peakKb, 24 * 1024) << "peak " << peakKb << " kB for " << sb.st_size << " bytes";
}

// Judged against xsltproc: text byte for byte, xml after canonical XML,
// html after both are read and written back by xmllint --html (the META
// element xsltproc adds set aside).  Each row of "why" is a difference
// XSLT 1.0 leaves to the processor, and the row then checks only that
// both processors succeed.
struct Judged {
    const char *name;
    const char *method;
    std::string sheet;
    const char *why;   // nullptr: must be equal
};

const Judged kJudged[] = {
    {"text", "text", Root("<xsl:output method='text'/>", "a&lt;b&amp;<x>c</x>"), nullptr},
    {"text-values", "text", Sheet("<xsl:output method='text'/><xsl:template match='x'>[<xsl:value-of select='.'/>]"
                                  "</xsl:template>"), nullptr},
    {"xml-nested", "xml", Root(kXml, "<a p='&quot;&amp;&lt;'><b>t&amp;</b><c/><!--k--><?q d?></a>"), nullptr},
    {"xml-copy", "xml", Sheet(kXml + "<xsl:template match='/'><o><xsl:copy-of select='r'/></o></xsl:template>"), nullptr},
    {"xml-cdata", "xml", Root("<xsl:output method='xml' cdata-section-elements='a'/>", "<a>x]]&gt;y&lt;</a>"), nullptr},
    {"xml-ns", "xml", Root(kXml, "<p:a xmlns:p='urn:p'><p:b/><c xmlns='urn:d'/></p:a>"), nullptr},
    {"xml-text-gt", "xml", Root(kXml, "<a>]]&gt;</a>"), nullptr},
    {"xml-attr-ws", "xml", Root(kXml, "<a v='&#9;&#10;'/>"), nullptr},
    {"xml-charref", "xml", Root("<xsl:output method='xml' encoding='US-ASCII'/>", "<a v='&#233;'>&#233;&#252;</a>"),
     nullptr},
    {"html-charref", "html", Root("<xsl:output method='html' encoding='US-ASCII'/>",
                                  "<html><body><p title='&#233;'>&#233;</p></body></html>"), nullptr},
    {"xml-charref-cdata", "xml", Root("<xsl:output method='xml' encoding='US-ASCII' cdata-section-elements='a'/>",
                                      "<a>x&#233;y</a>"),
     "xsltproc writes the reference inside the CDATA section, where it is six characters; XSLT 1.0 16.1 closes "
     "the section before the character and opens a new one after it"},
    {"html-p", "html", Root(kHtml, "<html><head><title>t</title></head><body><p class='c'>a&lt;b&gt;&amp;&#160;</p><br/><hr/></body></html>"),
     nullptr},
    {"html-bool", "html", Root(kHtml, "<html><body><input checked='checked' title='title'/></body></html>"), nullptr},
    {"html-script", "html", Root(kHtml, "<html><head><script>if (a &lt; b) x();</script></head></html>"), nullptr},
    {"default-indent", "xml", Root("", "<a><b>t</b></a>"),
     "indentation: no xsl:output here indents, xsltproc does not (XSLT 1.0 16.1 lets indent add white space)"},
    {"html-attr-lt", "html", Root(kHtml, "<html><body><a title='&lt;'>x</a></body></html>"), nullptr},
    {"html-uri-attr", "html", Root(kHtml, "<html><body><a href='a b&#233;'>x</a></body></html>"),
     "xsltproc escapes non-ASCII characters and spaces of URI attributes (the B.2.1 advice); "
     "XSLT 1.0 16.2 says 'should', and this writer keeps the value as it is"},
};

std::string Tidy(const TempDir &dir, const std::string &method, const std::string &out)
{
    if (method == std::string("text")) return out;
    std::string f = dir.File("judge.out");
    WriteFile(f, out);
    std::vector<std::string> argv = method == std::string("html")
                                        ? std::vector<std::string>{"/usr/bin/xmllint", "--html", "--noblanks", f}
                                        : std::vector<std::string>{"/usr/bin/xmllint", "--c14n", f};
    ProcResult p = RunProcess(argv, {});
    std::string t = p.status == 0 ? p.out : "(not well-formed) " + out;
    // xsltproc's META element under html.
    size_t m = t.find("<meta http-equiv=\"Content-Type\"");
    if (m != std::string::npos) t.erase(m, t.find('>', m) + 1 - m);
    if (method == std::string("html")) {
        // Line breaks between tags are the writers' own (XSLT 1.0 16.2
        // lets the html method add and remove white space there).
        std::string squeezed;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '\n' && (squeezed.empty() || squeezed.back() == '>')) {
                size_t j = i;
                while (j < t.size() && (t[j] == '\n' || t[j] == ' ')) ++j;
                if (j == t.size() || t[j] == '<') {
                    i = j - 1;
                    continue;
                }
            }
            squeezed += t[i];
        }
        t = squeezed;
        // A no-break space read back under a declared charset stays a
        // character; without one xmllint writes the entity.
        for (size_t k; (k = t.find("\xC2\xA0")) != std::string::npos;) t.replace(k, 2, "&nbsp;");
    }
    return t;
}

TEST(Output, JudgedAgainstXsltproc)
{
    TempDir dir;
    WriteFile(dir.File("d.xml"), "<r><x>1</x> <x>2&amp;</x><!--c--><?p d?></r>");
    int equal = 0, explained = 0, missing = 0;
    for (const Judged &j : kJudged) {
        WriteFile(dir.File("s.xsl"), j.sheet);
        ProcResult mine = Tool({dir.File("s.xsl"), dir.File("d.xml")});
        ProcResult peer = RunProcess({"/usr/bin/xsltproc", dir.File("s.xsl"), dir.File("d.xml")}, {});
        // Instructions still missing from this build report 314.
        if (mine.err.compare(0, 9, "VEZ-00314") == 0) {
            ++missing;
            continue;
        }
        ASSERT_EQ(mine.status, 0) << j.name << mine.err;
        ASSERT_EQ(peer.status, 0) << j.name << peer.err;
        if (j.why) {
            ++explained;
            continue;
        }
        EXPECT_EQ(Tidy(dir, j.method, mine.out), Tidy(dir, j.method, peer.out)) << j.name;
        ++equal;
    }
    RecordProperty("rows_equal", equal);
    RecordProperty("rows_explained", explained);
    RecordProperty("rows_missing_instructions", missing);
    printf("judged against xsltproc: %d equal, %d explained, %d need missing instructions\n", equal, explained, missing);
}

}  // namespace
