// The unified interface's context operations: loading and saving from
// property lists, the feature test, DTD and document creation.
#include "../vek/vektest.h"

#include <string>

#include "proc.h"

namespace {

// Holds one context per test together with the messages its error handler collects. The destructor
// body runs before the members are destroyed, so col is still alive while the context is taken
// down. A failed creation is only an EXPECT, so the destructor tests x before destroying it.
struct Ctx {
    Collected col;
    XmlCtx *x = nullptr;
    Ctx(const char *enc = "UTF-8")
    {
        UseShippedMessages();
        x = MakeCtx(enc, nullptr, &col);
        EXPECT_NE(x, nullptr);
    }
    ~Ctx()
    {
        if (x) XmlDestroyCtx(x);
    }
};

const char kDoc[] = "<?xml version=\"1.0\"?>\n<r a=\"1\"><s>text</s><t/></r>\n";

// Variadic arguments are not converted to the type the reader takes out, so the size_t from strlen
// is cast to unsigned by hand. The closing null ends the list of name and value pairs; without it
// the reader would run past the arguments.
VezNode *LoadBuffer(XmlCtx *x, uint32_t *err, const char *text)
{
    return XmlLoadDom(x, err, "buffer", text, "buffer_length", static_cast<unsigned>(strlen(text)), nullptr);
}

// Goes from the document node to its context and from there to the root element, so doc must not
// be null. The tests assert the load result before they call this.
const char *RootTag(VezNode *doc) { return static_cast<const char *>(VezGetTagName(VezGetDocumentElement(doc->ctx))); }

TEST(VekLoad, BufferFileAndStdio)
{
    Ctx c;
    // Starts at a value no successful call leaves behind, so the later check for 0 proves that the
    // load wrote err.
    uint32_t err = 99;
    VezNode *doc = LoadBuffer(c.x, &err, kDoc);
    ASSERT_NE(doc, nullptr) << c.col.all;
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(VezGetNodeType(doc), static_cast<uint32_t>(VEZ_DOCUMENT));
    EXPECT_STREQ(RootTag(doc), "r");
    VekFreeDoc(c.x, doc);

    TempDir dir;
    WriteFile(dir.File("d.xml"), kDoc);
    // The temporary string from dir.File lives until the end of the full expression, so the
    // pointer stays valid for the whole call but not after it.
    doc = XmlLoadDom(c.x, &err, "file", dir.File("d.xml").c_str(), "discard_whitespace", 1, nullptr);
    ASSERT_NE(doc, nullptr) << c.col.all;
    EXPECT_STREQ(RootTag(doc), "r");
    VekFreeDoc(c.x, doc);

    // The stream belongs to the caller: the load reads from it and leaves it open, and the test
    // closes it before it looks at the result.
    FILE *fp = fopen(dir.File("d.xml").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    doc = XmlLoadDom(c.x, &err, "stdio", fp, nullptr);
    fclose(fp);
    ASSERT_NE(doc, nullptr) << c.col.all;
    VekFreeDoc(c.x, doc);

    // A parse error comes back through err.
    doc = LoadBuffer(c.x, &err, "<r><s></r>");
    EXPECT_EQ(doc, nullptr);
    EXPECT_NE(err, 0u);
}

TEST(VekLoad, PropertyListErrors)
{
    Ctx c;
    uint32_t err = 0;
    // base_uri and validate are only settings. A list without a source gives 60, just as the empty
    // list below does.
    EXPECT_EQ(XmlLoadDom(c.x, &err, "base_uri", "http://h/x.xml", "validate", 1, nullptr), nullptr);
    EXPECT_EQ(err, 60u);
    EXPECT_EQ(XmlLoadDom(c.x, &err, nullptr), nullptr);
    EXPECT_EQ(err, 60u);

    c.col.all.clear();
    // Two sources in one list are refused with 61 and a message holding "(2)". The file does not
    // exist, yet the error is about the list and not about opening it.
    EXPECT_EQ(XmlLoadDom(c.x, &err, "file", "/nonexistent.xml", "buffer", kDoc, "buffer_length", 10u, nullptr),
              nullptr);
    EXPECT_EQ(err, 61u);
    EXPECT_NE(c.col.all.find("(2)"), std::string::npos) << c.col.all;

    // Cleared so that the search below can only match text reported by this call.
    c.col.all.clear();
    EXPECT_EQ(XmlLoadDom(c.x, &err, "buffer", kDoc, "no_such_property", 1, nullptr), nullptr);
    EXPECT_EQ(err, 19u);
    EXPECT_NE(c.col.all.find("no_such_property"), std::string::npos) << c.col.all;

    // A uri and a base_uri that differ are refused. UriWithTheSameBaseUriLoads covers the pair
    // that is accepted.
    EXPECT_EQ(XmlLoadDom(c.x, &err, "uri", "http://h/a.xml", "base_uri", "http://h/b.xml", nullptr), nullptr);
    EXPECT_EQ(err, 261u);

    // Settings that only the pull parser honours.
    char buf[64];
    struct Refused { const char *name; const void *value; };
    // The null given to expand_entities acts as false. The value 1 is accepted, as
    // ExpandEntitiesTrueAndTheInputBuffer shows.
    const Refused refused[] = {{"expand_entities", nullptr}, {"attr_events", reinterpret_cast<const void *>(1)},
                               {"use_buffer", buf},          {"get_id_callback", buf},
                               {"error_callback", buf}};
    for (const Refused &r : refused) {
        // Reset for each row, so that the 261 of the row before cannot pass for this one's.
        err = 0;
        // Ten bytes of kDoc are just "<?xml vers", which is no document. Getting 261 rather than a
        // parse error shows that the setting itself is what is refused.
        EXPECT_EQ(XmlLoadDom(c.x, &err, "buffer", kDoc, "buffer_length", 10u, r.name, r.value, nullptr), nullptr);
        EXPECT_EQ(err, 261u) << r.name;
    }
    err = 0;
    // Stands outside the table because its value is an unsigned number, while the rows carry
    // pointers.
    EXPECT_EQ(XmlLoadDom(c.x, &err, "buffer", kDoc, "buffer_length", 10u, "use_buffer_len", 10u, nullptr), nullptr);
    EXPECT_EQ(err, 261u);

    // A bad context: NULL, err untouched.
    err = 77;
    EXPECT_EQ(XmlLoadDom(nullptr, &err, "buffer", kDoc, nullptr), nullptr);
    EXPECT_EQ(err, 77u);
    EXPECT_EQ(VekLoadDomVA(c.x, nullptr, nullptr), nullptr);
}

TEST(VekLoad, UriWithTheSameBaseUriLoads)
{
    TempDir dir;
    WriteFile(dir.File("d.xml"), kDoc);
    // The whitelist entry is the file URL of this one document, while the load below names it by
    // its plain path. Both forms must come to the same file for the load to be admitted.
    std::string wl = "file://" + dir.File("d.xml");
    const char *wls[] = {wl.c_str()};
    UseShippedMessages();
    Collected col;
    uint32_t err = 99;
    // Made by hand because Ctx passes no whitelist. The test therefore has to destroy the context
    // itself, after freeing the document, since VekFreeDoc needs the context.
    XmlCtx *x = XmlCreateNew(&err, "wl", wls, 1, nullptr, "error_handler",
                             reinterpret_cast<void *>(&Collected::Handler), "error_context", &col, nullptr);
    ASSERT_NE(x, nullptr) << err;
    std::string uri = dir.File("d.xml");
    VezNode *doc = XmlLoadDom(x, &err, "uri", uri.c_str(), "base_uri", uri.c_str(), nullptr);
    ASSERT_NE(doc, nullptr) << err << " " << col.all;
    EXPECT_STREQ(RootTag(doc), "r");
    VekFreeDoc(x, doc);
    XmlDestroyCtx(x);
}

TEST(VekLoad, BaseUriBecomesTheDocumentsBase)
{
    Ctx c;
    uint32_t err = 99;
    VezNode *doc = XmlLoadDom(c.x, &err, "buffer", kDoc, "buffer_length", static_cast<unsigned>(strlen(kDoc)),
                              "base_uri", "http://h/dir/x.xml", nullptr);
    ASSERT_NE(doc, nullptr) << c.col.all;
    ASSERT_NE(doc->ctx->baseUri, nullptr);
    // The base is kept as given, with the file name x.xml still on it and not cut back to the
    // directory.
    EXPECT_STREQ(static_cast<const char *>(doc->ctx->baseUri), "http://h/dir/x.xml");
    VekFreeDoc(c.x, doc);
}

TEST(VekLoad, ExpandEntitiesTrueAndTheInputBuffer)
{
    Ctx c;
    uint32_t err = 99;
    VezNode *doc = XmlLoadDom(c.x, &err, "buffer", kDoc, "buffer_length", static_cast<unsigned>(strlen(kDoc)),
                              "expand_entities", 1, "raw_buffer_len", 10u, nullptr);
    ASSERT_NE(doc, nullptr) << c.col.all;
    // The requested 10 is raised to 64, the smallest input buffer this path gives.
    EXPECT_EQ(doc->ctx->inputBufferSize, 64u);
    VekFreeDoc(c.x, doc);

    doc = LoadBuffer(c.x, &err, kDoc);
    ASSERT_NE(doc, nullptr);
    // The same context loads again without raw_buffer_len and gets 262144 bytes (256 * 1024), so
    // the size set for one load does not carry over to the next.
    EXPECT_EQ(doc->ctx->inputBufferSize, 262144u);
    VekFreeDoc(c.x, doc);

    // A small input buffer still reads the whole document.
    std::string big = "<r>";
    // Each element takes 22 to 24 bytes and the whole text 4697, so a 64-byte buffer must be
    // filled more than 70 times and many elements lie across a refill.
    for (int i = 0; i < 200; ++i) big += "<e n=\"" + std::to_string(i) + "\">some text</e>";
    big += "</r>";
    doc = XmlLoadDom(c.x, &err, "buffer", big.c_str(), "buffer_length", static_cast<unsigned>(big.size()),
                     "raw_buffer_len", 64u, nullptr);
    ASSERT_NE(doc, nullptr) << c.col.all;
    uint32_t n = 0;
    // There is no white space between the elements, so each sibling counted is one of the 200
    // elements.
    for (VezNode *e = VezGetFirstChild(VezGetDocumentElement(doc->ctx)); e; e = VezGetNextSibling(e)) ++n;
    EXPECT_EQ(n, 200u);
    VekFreeDoc(c.x, doc);
}

// Global because CountStart makes no use of the context pointer it is handed. Each test must set
// it to 0 before its load, or the counts of earlier tests add up.
int g_starts = 0;
// Returning 0 lets the load go on to the next element; the tests rely on that to reach all three.
int CountStart(void *, const void *, VezList *)
{
    ++g_starts;
    return 0;
}

TEST(VekLoad, SaxLoadLeavesNoDocument)
{
    Ctx c;
    // The braces set the other callbacks to null, so this also covers a load where only start tags
    // are handled.
    VezSaxCallbacks sax{};
    sax.startElement = CountStart;
    g_starts = 0;
    uint32_t rc = XmlLoadSax(c.x, &sax, nullptr, "buffer", kDoc, "buffer_length",
                             static_cast<unsigned>(strlen(kDoc)), nullptr);
    EXPECT_EQ(rc, 0u) << c.col.all;
    // One call each for r, s and t; the empty element t counts like the others.
    EXPECT_EQ(g_starts, 3);
    // With a null context the SAX load returns 1, whereas XmlLoadDom can only return NULL and
    // leaves err as it was.
    EXPECT_EQ(XmlLoadSax(nullptr, &sax, nullptr, nullptr), 1u);
    rc = XmlLoadSax(c.x, &sax, nullptr, "buffer", "<r>", "buffer_length", 3u, nullptr);
    EXPECT_NE(rc, 0u);
}

// ---- Saving ----

TEST(VekSave, MeasureBufferAndTargets)
{
    Ctx c;
    uint32_t err = 99;
    VezNode *doc = LoadBuffer(c.x, &err, kDoc);
    ASSERT_NE(doc, nullptr);
    VezNode *root = VezGetDocumentElement(doc->ctx);

    // No target in the list means measure only: nothing is written and the size needed comes back.
    size_t measured = XmlSaveDom(c.x, &err, root, nullptr);
    EXPECT_EQ(err, 0u);
    ASSERT_GT(measured, 2u);
    // Filled with 0xff and exactly as long as measured, so the next save shows that the measured
    // size is enough.
    std::string out(measured, '\xff');
    size_t written = XmlSaveDom(c.x, &err, root, "buffer", out.data(), "buffer_length",
                                static_cast<unsigned>(measured), nullptr);
    EXPECT_EQ(err, 0u) << c.col.all;
    // If the text takes 40 bytes, measuring answers 42 and the save answers 40: the two
    // terminating bytes are in the first number only.
    EXPECT_EQ(written + 2, measured) << "measuring counts room for the terminator";
    EXPECT_EQ(out.substr(0, written).find("<r a=\"1\">"), 0u) << out;
    // A buffer without a length only measures.
    EXPECT_EQ(XmlSaveDom(c.x, &err, root, "buffer", out.data(), nullptr), measured);

    c.col.all.clear();
    // measured - 3 is one byte less than the text alone. The save then answers 0 with error 20 and
    // gives no partial count.
    EXPECT_EQ(XmlSaveDom(c.x, &err, root, "buffer", out.data(), "buffer_length",
                         static_cast<unsigned>(measured - 3), nullptr), 0u);
    EXPECT_EQ(err, 20u) << c.col.all;
    EXPECT_EQ(XmlSaveDom(c.x, &err, root, "buffer", out.data(), "buffer_length", 1u, nullptr), 0u);
    EXPECT_EQ(err, 20u);

    // uri is a known property that cannot be a save target, hence 21. iri is not known to the save
    // at all and gets 19, like the bogus name below.
    EXPECT_EQ(XmlSaveDom(c.x, &err, root, "uri", "http://h/x", nullptr), 0u);
    EXPECT_EQ(err, 21u);
    EXPECT_EQ(XmlSaveDom(c.x, &err, root, "iri", "http://h/x", nullptr), 0u);
    EXPECT_EQ(err, 19u);
    EXPECT_EQ(XmlSaveDom(c.x, &err, root, "indent_step", 2u, "bogus", 1, nullptr), 0u);
    EXPECT_EQ(err, 19u);
    // Two targets get the same 61 as two sources do in a load.
    EXPECT_EQ(XmlSaveDom(c.x, &err, root, "file", "/tmp/a", "stdio", stdout, nullptr), 0u);
    EXPECT_EQ(err, 61u);
    EXPECT_EQ(XmlSaveDom(c.x, &err, nullptr, nullptr), 0u);
    EXPECT_EQ(err, 1u);
    // Unlike XmlLoadDom, the save does write err when the context is null: the 5 must turn into 1.
    err = 5;
    EXPECT_EQ(XmlSaveDom(nullptr, &err, root, nullptr), 0u);
    EXPECT_EQ(err, 1u);
    VekFreeDoc(c.x, doc);
}

TEST(VekSave, HundredByteBufferForALongerText)
{
    Ctx c;
    uint32_t err = 99;
    // The text is 3 + 150 + 4 = 157 bytes, well over the 100 offered, with one long run of
    // characters crossing the end of the buffer.
    std::string text = "<r>" + std::string(150, 'x') + "</r>";
    VezNode *doc = LoadBuffer(c.x, &err, text.c_str());
    ASSERT_NE(doc, nullptr);
    char buf[100];
    EXPECT_EQ(XmlSaveDom(c.x, &err, VezGetDocumentElement(doc->ctx), "buffer", buf, "buffer_length", 100u, nullptr),
              0u);
    EXPECT_EQ(err, 20u);
    VekFreeDoc(c.x, doc);
}

TEST(VekSave, FileTargetAndAFileThatCannotBeOpened)
{
    Ctx c;
    uint32_t err = 99;
    VezNode *doc = LoadBuffer(c.x, &err, kDoc);
    ASSERT_NE(doc, nullptr);
    VezNode *root = VezGetDocumentElement(doc->ctx);
    TempDir dir;
    std::string path = dir.File("out.xml");
    size_t n = XmlSaveDom(c.x, &err, root, "file", path.c_str(), "indent_step", 0u, nullptr);
    EXPECT_EQ(err, 0u) << c.col.all;
    // The count returned is the number of bytes in the file. No room for a terminator is added, as
    // it is when measuring.
    EXPECT_EQ(ReadFile(path).size(), n);

    // The result of a save that cannot write is a failure, not a count.
    n = XmlSaveDom(c.x, &err, root, "file", dir.File("no/such/dir/out.xml").c_str(), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(err, 202u);

    // The saved text loads again to the same tree.
    VezNode *again = XmlLoadDom(c.x, &err, "file", path.c_str(), nullptr);
    ASSERT_NE(again, nullptr) << c.col.all;
    EXPECT_STREQ(RootTag(again), "r");
    VekFreeDoc(c.x, again);
    VekFreeDoc(c.x, doc);
}

// ---- Feature test, DTD and document creation ----

TEST(VekFeature, NamesAndVersions)
{
    for (const char *enc : {"UTF-8", "UTF-16"}) {
        Ctx c(enc);
        // A UTF-16 context takes its names as 16-bit strings, so they are widened here one char at
        // a time, which is right for the ASCII used. fu and vu have to outlive the call that reads
        // them.
        auto has = [&](const char *f, const char *v) -> int {
            if (!c.x->unicode) return VekHasFeature(c.x, f, v);
            std::u16string fu(f, f + strlen(f)), vu(v, v + strlen(v));
            return VekHasFeature(c.x, fu.c_str(), vu.c_str());
        };
        // The feature name matches in either case. The version depends on the feature: xml has 1.0
        // and 2.0, while core has 2.0 only.
        EXPECT_EQ(has("XML", "2.0"), 1) << enc;
        EXPECT_EQ(has("xml", "1.0"), 1) << enc;
        EXPECT_EQ(has("Core", "2.0"), 1) << enc;
        EXPECT_EQ(has("core", "1.0"), 0) << enc;
        EXPECT_EQ(has("xml", "3.0"), 0) << enc;
        EXPECT_EQ(has("events", "2.0"), 0) << enc;
        // A null name or a null version gives 0, whether called directly or through the table.
        EXPECT_EQ(VekHasFeature(c.x, nullptr, "2.0"), 0);
        EXPECT_EQ(c.x->ops->hasFeature(c.x, "xml", nullptr), 0);
    }
}

TEST(VekCreate, DtdAndDocument)
{
    Ctx c;
    uint32_t err = 99;
    // A null name is replaced by "DTD"; a given one, like "book" below, is kept.
    VezNode *dtd = VekCreateDTD(c.x, nullptr, "-//p", "s.dtd", &err);
    ASSERT_NE(dtd, nullptr);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(dtd->type, VEZ_DOCTYPE);
    EXPECT_STREQ(static_cast<const char *>(dtd->name), "DTD");
    dtd = VekCreateDTD(c.x, "book", nullptr, nullptr, &err);
    ASSERT_NE(dtd, nullptr);
    EXPECT_STREQ(static_cast<const char *>(dtd->name), "book");
    err = 99;
    EXPECT_EQ(VekCreateDTD(nullptr, "x", nullptr, nullptr, &err), nullptr);
    // With a null context err becomes 0 although no DTD comes back, so the returned pointer is
    // what tells failure here. VekCreateDoc reports 1 in the same case.
    EXPECT_EQ(err, 0u);

    VezNode *doc = c.x->ops->createDoc(c.x, nullptr, "root", nullptr, &err);
    ASSERT_NE(doc, nullptr) << c.col.all;
    EXPECT_EQ(err, 0u);
    EXPECT_STREQ(RootTag(doc), "root");
    c.x->ops->freeDoc(c.x, doc);
    EXPECT_EQ(VekCreateDoc(nullptr, nullptr, "root", nullptr, &err), nullptr);
    EXPECT_EQ(err, 1u);
    // The context is good but there is nowhere to put the error: err is required and the call
    // gives NULL without it.
    EXPECT_EQ(VekCreateDoc(c.x, nullptr, "root", nullptr, nullptr), nullptr);
    // Freeing a null document is allowed.
    VekFreeDoc(c.x, nullptr);
}

TEST(VekOps, TableSlots)
{
    // Compared by address, so a slot filled with a different function of the same signature, which
    // would still compile, fails here.
    EXPECT_EQ(vekcb.destroy, &VekDestroy);
    EXPECT_EQ(vekcb.loadDomVA, &VekLoadDomVA);
    EXPECT_EQ(vekcb.saveDomVA, &VekSaveDomVA);
    EXPECT_EQ(vekcb.hasFeature, &VekHasFeature);
    EXPECT_EQ(vekcb.createDTD, &VekCreateDTD);
    EXPECT_EQ(vekcb.createDoc, &VekCreateDoc);
    EXPECT_EQ(vekcb.freeDoc, &VekFreeDoc);
}

// ---- Pull-parser document contexts ----

VezCtx *EvCreate(XmlCtx *x, uint32_t *err, ...)
{
    // VekEvCreateCtx takes a va_list, so this turns the tests' plain arguments into one. The list
    // starts after err, the last named parameter, and must be ended before returning.
    va_list ap;
    va_start(ap, err);
    VezCtx *d = VekEvCreateCtx(x, err, ap);
    va_end(ap);
    return d;
}

TEST(VekEv, CreateAndLoad)
{
    Ctx c;
    uint32_t err = 99;
    char buf[128];
    // use_buffer and use_buffer_len only work as a pair, and either one alone gives 19. The
    // message looked for spells the name "user_buffer".
    EXPECT_EQ(EvCreate(c.x, &err, "use_buffer_len", 10u, nullptr), nullptr);
    EXPECT_EQ(err, 19u);
    EXPECT_NE(c.col.all.find("user_buffer"), std::string::npos) << c.col.all;
    EXPECT_EQ(EvCreate(c.x, &err, "use_buffer", buf, nullptr), nullptr);
    EXPECT_EQ(err, 19u);
    EXPECT_EQ(EvCreate(c.x, &err, "buffer", kDoc, nullptr), nullptr) << "sources come later";
    EXPECT_EQ(err, 19u);
    // The encoding name is checked when the context is made, not at the first load, and has a code
    // of its own.
    EXPECT_EQ(EvCreate(c.x, &err, "input_encoding", "NO-SUCH-ENCODING", nullptr), nullptr);
    EXPECT_EQ(err, 201u);

    VezCtx *d = EvCreate(c.x, &err, "use_buffer", buf, "use_buffer_len", 128u, "attr_events", 1,
                         "expand_entities", 0, "raw_buffer_len", 10u, "input_encoding", "UTF-8", "keep_crlf", 1,
                         nullptr);
    ASSERT_NE(d, nullptr) << c.col.all;
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(d->evMode, 1u);
    // The context points at the caller's own buffer and not at a copy, so buf has to live as long
    // as d.
    EXPECT_EQ(d->evBuf, reinterpret_cast<uint8_t *>(buf));
    EXPECT_EQ(d->evBufLen, 128u);
    EXPECT_EQ(d->inputBufferSize, 64u);
    // Set against DefaultsOfAPullContext, 0x1 is gone and 0x2 has come, with expand_entities 0 and
    // attr_events 1 in the list. 0x4 is set in both.
    EXPECT_EQ(d->evPullOptions, 0x2u | 0x4u);
    EXPECT_EQ(d->inputForced, 1u);
    // Masked, so that other load flags may be set without failing the test.
    EXPECT_EQ(d->loadFlags & (VEZ_KEEP_CRLF | VEZ_INPUT_ENCODING), VEZ_KEEP_CRLF | VEZ_INPUT_ENCODING);
    EXPECT_EQ(d->keepCrlf, 1u);

    EXPECT_EQ(VekEvLoadPPDoc(c.x, d, "iri", "x", 0, nullptr), 19u);
    EXPECT_EQ(VekEvLoadPPDoc(c.x, d, "bogus", "x", 0, nullptr), 19u);
    // A length without its buffer is not a source, so the load reports 60 as XmlLoadDom does for a
    // list without one.
    EXPECT_EQ(VekEvLoadPPDoc(c.x, d, "buffer_length", nullptr, 10, nullptr), 60u);
    // VekFreeDoc takes a document node, so the pull context is released through its document.
    VekFreeDoc(c.x, VezGetDocument(d));
}

}  // namespace

namespace {

TEST(VekLoad, SaxLoadOnAContextWithoutKeywordSet)
{
    Ctx c;
    const XmlCtxOps *ops = c.x->ops;
    // Drops the keyword set but leaves the context itself usable. The table pointer is saved
    // first, to compare after the load.
    VekFree(c.x);
    ASSERT_EQ(c.x->kw, nullptr);
    VezSaxCallbacks sax{};
    sax.startElement = CountStart;
    g_starts = 0;
    EXPECT_EQ(XmlLoadSax(c.x, &sax, nullptr, "buffer", kDoc, "buffer_length", static_cast<unsigned>(strlen(kDoc)),
                         nullptr),
              0u)
        << c.col.all;
    EXPECT_EQ(g_starts, 3);
    EXPECT_EQ(c.x->kw, nullptr) << "the keyword set made for the call is freed";
    EXPECT_EQ(c.x->ops, ops);
    // Gives the context a keyword set again before the destructor of Ctx destroys it.
    EXPECT_EQ(VekInit(c.x, nullptr), 0u);
}

TEST(VekSave, StdioTargetWithDeclaration)
{
    Ctx c;
    uint32_t err = 99;
    VezNode *doc = LoadBuffer(c.x, &err, "<r><s/></r>");
    ASSERT_NE(doc, nullptr);
    TempDir dir;
    std::string path = dir.File("o.xml");
    FILE *fp = fopen(path.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    // Saves the document node rather than the root, and xmldecl writes a declaration although the
    // parsed text had none.
    size_t n = XmlSaveDom(c.x, &err, doc, "stdio", fp, "xmldecl", 1, nullptr);
    // Closing flushes what stdio still holds, so it must come before the file is read back. The
    // save leaves the stream open for the caller.
    fclose(fp);
    EXPECT_EQ(err, 0u) << c.col.all;
    std::string text = ReadFile(path);
    EXPECT_EQ(text.size(), n);
    EXPECT_EQ(text.compare(0, 5, "<?xml"), 0) << text;
    EXPECT_NE(text.find("<r>"), std::string::npos) << text;
    VekFreeDoc(c.x, doc);
}

TEST(VekEv, DefaultsOfAPullContext)
{
    Ctx c;
    uint32_t err = 99;
    VezCtx *d = EvCreate(c.x, &err, "validate", 1, nullptr);
    ASSERT_NE(d, nullptr) << c.col.all;
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(d->evPullOptions, 0x1u | 0x4u) << "entities expanded unless told otherwise";
    EXPECT_EQ(d->inputBufferSize, 262144u);
    // An exact comparison: validate adds its own flag, and no other flag is set by default.
    EXPECT_EQ(d->loadFlags, static_cast<uint32_t>(VEZ_VALIDATE));
    EXPECT_EQ(d->sax, nullptr);
    VekFreeDoc(c.x, VezGetDocument(d));
}

}  // namespace

namespace {

TEST(VekLoad, NullSourceValuesFailCleanly)
{
    Ctx c;
    uint32_t err = 0;
    for (const char *name : {"buffer", "file", "stdio", "stream", "iri", "uri"}) {
        err = 0;
        // The first null is the value of the property and the second ends the list. The test asks
        // for some error, not for a certain code.
        EXPECT_EQ(XmlLoadDom(c.x, &err, name, nullptr, nullptr), nullptr) << name;
        EXPECT_NE(err, 0u) << name;
    }
}

}  // namespace
