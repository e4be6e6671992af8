// The server's XML helpers: parser contexts on memory contexts with errors
// in the event log, the built-in documents, child lookup, escaping and the
// string buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "memmgr/wxmm.h"
#include "proc.h"
#include "utl/wxut.h"
#include "vekparse.h"
#include "xml_bytes.h"
#include "xmlutl_env.h"

namespace {

// Valid against its DTD, and used both as a file and as a buffer. The system identifier uses the
// internal: scheme, so a validating parse depends on the built-in table and not on a file.
const char kInvalidationDoc[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\">\n"
    "<INVALIDATION VERSION=\"WCS-1.1\">\n"
    "  <OBJECT><BASICSELECTOR URI=\"/index.html\"/><ACTION REMOVALTTL=\"0\"/></OBJECT>\n"
    "</INVALIDATION>\n";

// Parses a file and keeps what the event log received.
struct Parsed {
    // Null when the parse was refused; otherwise the test owns it and has to terminate it.
    VezCtx *ctx = nullptr;
    std::string events;
};

// The mode is passed on unchanged: the tests use 0 for a parse without validation, 1 to validate
// against the document's DTD and 2 to check against the schema.
Parsed ParseFile(const std::string &path, int mode)
{
    Parsed p;
    EventCapture cap;
    cap.Start();
    DezCtx *schema = nullptr;
    p.ctx = XMLUTL_ParseXML(pDefaultCtx_wxmmg, path.c_str(), mode, &schema);
    p.events = cap.Stop();
    // Any schema handed back is released here, even when the parse failed. This runs after the
    // capture ended, so events from the release would not appear in p.events.
    if (schema) XMLUTL_TerminateXMLSchema(schema);
    return p;
}

// A missing node gives a null name, which EXPECT_STREQ reports as a mismatch, so a failed lookup
// does not crash the test.
const char *Tag(VezNode *n) { return n ? static_cast<const char *>(VezGetTagName(n)) : nullptr; }

// ---- Escaping ----------------------------------------------------------------

TEST(ConvertToXML, OutputSizesAndEntities)
{
    struct Case { const char *text; uint32_t size; const char *out; int rc; };
    // The size counts the terminator. "a&lt;b" is 6 characters, so 7 bytes hold it. With 6,
    // "a&lt;" and the terminator fit but the b does not. With 5, the entity would need 1 + 4 + 1 =
    // 6 bytes, so it is left out whole instead of being cut in the middle. A text that was cut
    // short still ends in a terminator, and the result is -1.
    const Case cases[] = {
        {"a<b", 7, "a&lt;b", 0},
        {"a<b", 6, "a&lt;", -1},
        {"a<b", 5, "a", -1},
        {"a<b", 1, "", -1},
        {"\"&'<>", 64, "&quot;&amp;&apos;&lt;&gt;", 0},
        {"plain", 6, "plain", 0},
        {"plain", 5, "plai", -1},
        {"", 1, "", 0},
    };
    for (const Case &c : cases) {
        char out[64];
        // Without this fill a zero byte already in the array could pass for the terminator the
        // function has to write.
        memset(out, 'X', sizeof out);
        EXPECT_EQ(XMLUTL_ConvertToXML(out, c.text, c.size), c.rc) << c.text << " into " << c.size;
        EXPECT_STREQ(out, c.out) << c.text << " into " << c.size;
    }
}

TEST(ConvertToXML, MissingTextOrNoRoom)
{
    char out[4] = {'X', 'X', 'X', 'X'};
    // A missing text counts as an empty one: the terminator is written and the call succeeds.
    EXPECT_EQ(XMLUTL_ConvertToXML(out, nullptr, sizeof out), 0);
    EXPECT_STREQ(out, "");
    // Nothing can be written into no room: a text that needs some did not
    // fit, an empty or missing one did.
    const struct {
        const char *text;
        int         rc;
    } none[] = {{"abc", -1}, {"<", -1}, {"", 0}, {nullptr, 0}};
    for (const auto &c : none) {
        out[0] = 'X';
        EXPECT_EQ(XMLUTL_ConvertToXML(out, c.text, 0), c.rc) << (c.text ? c.text : "(none)");
        // With size 0 not even a terminator may be stored, so the byte set before the call has to
        // survive, whatever the return code is.
        EXPECT_EQ(out[0], 'X');
    }
}

// ---- String buffer -------------------------------------------------------------

TEST(StrBuffer, GrowsUntilTheStringFits)
{
    // The small starting capacity of 4 makes the second insertion outgrow the buffer.
    XML_str_buffer *b = XMLUTL_new_XML_str_buffer(4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->capacity, 4u);
    char *first = XMLUTL_insert_str_buffer(b, "ab");
    EXPECT_STREQ(first, "ab");
    // Two characters and their terminator: strings are stored one after the other, and the
    // terminators count as used.
    EXPECT_EQ(b->used, 3u);
    std::string longText(20, 'z');   // more than twice the capacity
    char *second = XMLUTL_insert_str_buffer(b, longText.c_str());
    EXPECT_EQ(std::string(second), longText);
    // 3 bytes were in use and the long string needs 20 + 1, which makes 24. One doubling from 4
    // gives just 8, so growth has to repeat: 8, 16, 32.
    EXPECT_EQ(b->used, 24u);
    EXPECT_GE(b->capacity, 24u);
    // A power of two has a single bit set, so masking it with itself minus one gives zero, as in
    // 32 & 31. Doubling from 4 keeps to powers of two.
    EXPECT_EQ(b->capacity & (b->capacity - 1), 0u) << "the capacity doubles";
    // Read through b->buf and not through first: growing may move the storage, so a pointer from
    // an earlier insertion must not be used after a later one.
    EXPECT_STREQ(b->buf, "ab");            // earlier strings moved along
    // A null string is stored as an empty one and still takes a byte for its terminator, from 24
    // to 25.
    char *third = XMLUTL_insert_str_buffer(b, nullptr);
    EXPECT_STREQ(third, "");
    EXPECT_EQ(b->used, 25u);
    XMLUTL_free_XML_str_buffer(b);
}

TEST(StrBufferDeathTest, FreeingNothingIsAnInternalError)
{
    // The empty pattern accepts any output, so what is checked is that the process dies, both for
    // a null pointer and for a zeroed buffer structure.
    EXPECT_DEATH(XMLUTL_free_XML_str_buffer(nullptr), "");
    XML_str_buffer empty{};
    EXPECT_DEATH(XMLUTL_free_XML_str_buffer(&empty), "");
}

// ---- Built-in documents ----------------------------------------------------------

TEST(BuiltinTable, EveryRowHasTheResponseHead)
{
    EXPECT_EQ(strlen(QuenvarInternalDTD_httpStatusLine), 63u);
    EXPECT_STREQ(QuenvarInternalDTD_httpStatusLine,
                 "HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=ISO-8859-1\r\n\r\n");
    const char *names[] = {"marlpost.xsd",   "mqstatsrepos.xsd", "invalidation.dtd",
                           "globalstats.dtd", "mqstats.dtd",      "sitestats.dtd",
                           "healthstats.dtd", "top100stats.dtd",  "MQSinvalidation.dtd"};
    size_t i = 0;
    // The table ends with a row whose name is null. Rows are compared by position, so adding,
    // removing or reordering one means changing the list of names as well.
    for (const QuenvarInternalDTD *r = QuenvarInternalDTDs; r->name; ++r, ++i) {
        // Stops the test before names is indexed past its end, should the table have more rows
        // than the list.
        ASSERT_LT(i, sizeof names / sizeof names[0]);
        EXPECT_STREQ(r->name, names[i]);
        EXPECT_EQ(strncmp(r->text, QuenvarInternalDTD_httpStatusLine, 63), 0) << r->name;
        EXPECT_GT(strlen(r->text), 63u) << r->name;
    }
    // The loop alone would accept a table that ends early; this count catches missing rows.
    EXPECT_EQ(i, sizeof names / sizeof names[0]);
}

TEST(BuiltinTable, EveryDocumentParses)
{
    for (const QuenvarInternalDTD *r = QuenvarInternalDTDs; r->name; ++r) {
        // The stored text begins with the HTTP head, which is no XML, so parsing has to start
        // behind it.
        const char *body = r->text + QuenvarInternalDTD_httpStatusLineLen;
        size_t len = strlen(body);
        EventCapture cap;
        cap.Start();
        // Schemas go through the ordinary document parser. A DTD is a list of declarations without
        // a root element, so the rows after the schemas need the DTD parser below.
        if (strstr(r->name, ".xsd")) {
            // A schema is an XML document of its own.
            VezCtx *ctx = XMLUTL_ParseXMLBuffer(nullptr, body, static_cast<uint32_t>(len), 0);
            std::string events = cap.Stop();
            EXPECT_NE(ctx, nullptr) << r->name << ": " << events;
            if (ctx) {
                // The configuration schema is written with the prefix xs, the others with xsd.
                EXPECT_STREQ(Tag(VezGetDocumentElement(ctx)),
                             strcmp(r->name, "marlpost.xsd") == 0 ? "xs:schema" : "xsd:schema");
                XMLUTL_TerminateXMLParser(ctx);
            }
            continue;
        }
        VezCtx *ctx = XMLUTL_NewContext(pDefaultCtx_wxmmg, 8000, r->name);
        ASSERT_NE(ctx, nullptr);
        // The substring matches both invalidation.dtd and MQSinvalidation.dtd; the remaining DTDs
        // describe MQSTATS. The name is passed in because a DTD parsed by itself has no document
        // type declaration to supply it.
        const char *root = strstr(r->name, "invalidation") ? "INVALIDATION" : "MQSTATS";
        uint32_t rc = VezDTDParse(ctx, body, len, nullptr, root, nullptr, nullptr, 0);
        std::string events = cap.Stop();
        EXPECT_EQ(rc, 0u) << r->name << ": " << events;
        EXPECT_NE(VxpmFindElement(ctx, root), nullptr) << r->name;
        XMLUTL_TerminateXMLParser(ctx);
    }
}

// Opens a name through the access callbacks as the URL layer would.
int OpenName(const char *url, int32_t access, void **h, uint64_t *len)
{
    char work[XML_URL_MAX];
    XmlUrlParts parts;
    // -1 differs from both results the tests look for, 0 for an opened document and 202 for a
    // refusal, so a URL that does not parse cannot pass for either.
    if (!XmlUrlParse(url, work, &parts)) return -1;
    // The access argument counts only when the URL itself gave no access kind; otherwise the kind
    // found by the URL parser wins.
    if (parts.access == VEZ_ACC_NONE) parts.access = access;
    return XMLCfg_OpenInternal(nullptr, url, &parts, len, h);
}

// Reads in pieces of the given size until the end is flagged, and leaves the handle open for the
// caller to close.
std::string ReadAll(void **h, size_t chunk)
{
    std::string out;
    std::vector<uint8_t> buf(chunk);
    // The bound keeps a reader that never flags the end from hanging the test; the text collected
    // would then fail the caller's comparison.
    for (int guard = 0; guard < 100000; ++guard) {
        // -1 is no valid count, so a read that leaves n unset cannot look like an empty one.
        int64_t n = -1;
        int eoi = 0;
        EXPECT_EQ(XMLCfg_ReadInternal(nullptr, nullptr, h, buf.data(), chunk, &n, &eoi), 0);
        out.append(reinterpret_cast<char *>(buf.data()), static_cast<size_t>(n));
        // Tested after the append, because the last bytes can arrive in the same call as the end
        // flag.
        if (eoi) break;
    }
    return out;
}

TEST(BuiltinAccess, HttpKindGetsTheHeadOtherKindsTheDocument)
{
    const QuenvarInternalDTD *row = QuenvarInternalDTDs;
    while (row->name && strcmp(row->name, "MQSinvalidation.dtd") != 0) ++row;
    // The search also stops at the closing row, so a null name here means the document is not in
    // the table.
    ASSERT_NE(row->name, nullptr);

    void *h = nullptr;
    uint64_t len = 0;
    // The host and the directories appear in no row: the document is found by the last part of the
    // URL.
    ASSERT_EQ(OpenName("http://www.example.com/marlpost/90400/MQSinvalidation.dtd", VEZ_ACC_HTTP, &h, &len), 0);
    EXPECT_EQ(len, strlen(row->text));
    // The first piece of 100 bytes covers the 63 of the head and the start of the document, so one
    // read has to span both.
    std::string got = ReadAll(&h, 100);
    EXPECT_EQ(got, row->text);
    EXPECT_EQ(got.compare(0, 15, "HTTP/1.0 200 OK"), 0);
    XMLCfg_CloseInternal(nullptr, &h);
    // Closing clears the handle, and the variable is used again for the next open.
    EXPECT_EQ(h, nullptr);

    ASSERT_EQ(OpenName("internal:///MQSinvalidation.dtd", VEZ_ACC_OTHER, &h, &len), 0);
    // The announced length has to leave out the head too, so that it agrees with the bytes
    // delivered.
    EXPECT_EQ(len, strlen(row->text) - 63);
    EXPECT_EQ(ReadAll(&h, 7), std::string(row->text + 63));
    XMLCfg_CloseInternal(nullptr, &h);
}

TEST(BuiltinAccess, EndOfInputWhenTheSizeCoversTheRest)
{
    void *h = nullptr;
    uint64_t len = 0;
    ASSERT_EQ(OpenName("internal:///mqstats.dtd", VEZ_ACC_OTHER, &h, &len), 0);
    std::vector<uint8_t> buf(len + 10);
    int64_t n = 0;
    int eoi = 0;
    // Leaves exactly one byte unread, so the end must not be flagged yet.
    ASSERT_EQ(XMLCfg_ReadInternal(nullptr, nullptr, &h, buf.data(), len - 1, &n, &eoi), 0);
    EXPECT_EQ(n, static_cast<int64_t>(len - 1));
    EXPECT_EQ(eoi, 0);
    ASSERT_EQ(XMLCfg_ReadInternal(nullptr, nullptr, &h, buf.data(), 1, &n, &eoi), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(eoi, 1) << "a size equal to what remained ends the input";
    // Reading on after the end is allowed and gives zero bytes. The null buffer shows that nothing
    // is copied, although 10 bytes were asked for.
    ASSERT_EQ(XMLCfg_ReadInternal(nullptr, nullptr, &h, nullptr, 10, &n, &eoi), 0);
    EXPECT_EQ(n, 0);
    XMLCfg_CloseInternal(nullptr, &h);
}

TEST(BuiltinAccess, UnknownDtdAndFilesAreRefused)
{
    TempDir dir;
    // Both files really exist, so the refusals below cannot come from a missing file.
    WriteFile(dir.File("x.dtd"), "<!ELEMENT a EMPTY>\n");
    WriteFile(dir.File("secret.txt"), "SECRET\n");
    void *h = nullptr;
    uint64_t len = 0;
    EXPECT_EQ(OpenName(dir.File("x.dtd").c_str(), VEZ_ACC_FILE, &h, &len), 202) << "a DTD is never read from a file";
    EXPECT_EQ(OpenName("internal:///x.dtd", VEZ_ACC_OTHER, &h, &len), 202);
    EXPECT_EQ(OpenName("internal:///mqstats.DTD", VEZ_ACC_OTHER, &h, &len), 202) << "names compare exactly";
    EXPECT_EQ(OpenName("internal:///nodot", VEZ_ACC_OTHER, &h, &len), 202);
    EXPECT_EQ(OpenName(dir.File("secret.txt").c_str(), VEZ_ACC_FILE, &h, &len), 202)
        << "only the document a parse was asked for may be a file";
    // The handle started as null and no refused open may set it, so there is nothing to close.
    EXPECT_EQ(h, nullptr);
}

// ---- Contexts ---------------------------------------------------------------------

TEST(NewContext, BufferSizeOutsideTheRangeMeans8000)
{
    // The context keeps its buffer size as adjusted by the memory manager, so the expected values
    // go through the same function instead of being written as plain numbers.
    const uint32_t opt8000 = wxmmGetOptimalAllocSizeF(pDefaultCtx_wxmmg, 8000);
    struct Case { int32_t asked; uint32_t expect; };
    // 262144 is accepted as asked, while 300000, zero and a negative size fall back to 8000. A
    // small size such as 100 is kept, but the result is expected to be at least 64.
    const Case cases[] = {{0, opt8000}, {300000, opt8000}, {-5, opt8000},
                          {262144, wxmmGetOptimalAllocSizeF(pDefaultCtx_wxmmg, 262144)},
                          {100, wxmmGetOptimalAllocSizeF(pDefaultCtx_wxmmg, 100) < 64
                                    ? 64u : wxmmGetOptimalAllocSizeF(pDefaultCtx_wxmmg, 100)}};
    for (const Case &c : cases) {
        VezCtx *ctx = XMLUTL_NewContext(pDefaultCtx_wxmmg, c.asked, "t");
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->inputBufferSize, c.expect) << c.asked;
        XMLUTL_TerminateXMLParser(ctx);
    }
}

TEST(NewContext, MemoryComesFromTheGivenContext)
{
    wxmmCtx *mctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    ASSERT_NE(mctx, nullptr);
    // Taken before the parser context exists, so that its own memory is part of the comparison at
    // the end.
    uint64_t before = wxmmGetCtxInUseSize(mctx);
    VezCtx *ctx = XMLUTL_NewContext(mctx, 8000, "t");
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(XMLUTL_ParseXMLBuffer(ctx, "<a><b/></a>", 11, 0), ctx);
    EXPECT_GT(wxmmGetCtxInUseSize(mctx), before);
    XMLUTL_TerminateXMLParser(ctx);
    // Has to be checked before the memory context is freed, since freeing it would take any block
    // left behind with it.
    EXPECT_EQ(wxmmGetCtxInUseSize(mctx), before) << "everything given back";
    wxmmFreeCtxF(mctx, 0, WXMM_COMMENT);
}

// ---- Files --------------------------------------------------------------------------

TEST(ParseXML, FileAndChildLookup)
{
    TempDir dir;
    // The space checks that an ordinary path which would not be valid as URL text can still be
    // opened.
    std::string path = dir.File("conf with space.xml");
    // Text, a comment and a HOST element lie between the SITE elements, so the lookups have to
    // pass over other nodes. The third SITE has no attribute, and the last element differs from
    // the others in case.
    WriteFile(path,
              "<?xml version=\"1.0\"?>\n<ROOT>\n  <SITE NAME=\"one\"/>\n  <!-- c -->\n  <HOST/>\n"
              "  <SITE NAME=\"two\">x</SITE>\n  <SITE/>\n  <site NAME=\"two\"/>\n</ROOT>\n");
    Parsed p = ParseFile(path, 0);
    ASSERT_NE(p.ctx, nullptr) << p.events;
    EXPECT_EQ(p.events, "");
    VezNode *root = VezGetDocumentElement(p.ctx);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(Tag(root), "ROOT");

    VezNode *s1 = XMLUTL_GetFirstChildNodeByName(p.ctx, root, "SITE");
    ASSERT_NE(s1, nullptr);
    EXPECT_STREQ(static_cast<const char *>(VezGetAttribute(s1, "NAME")), "one");
    // The search starts after the node given and goes along its siblings, so passing the previous
    // result walks through all the matches.
    VezNode *s2 = XMLUTL_GetNextChildNodeByName(p.ctx, s1, "SITE");
    ASSERT_NE(s2, nullptr);
    EXPECT_STREQ(static_cast<const char *>(VezGetAttribute(s2, "NAME")), "two");
    VezNode *s3 = XMLUTL_GetNextChildNodeByName(p.ctx, s2, "SITE");
    ASSERT_NE(s3, nullptr);
    EXPECT_EQ(VezGetAttribute(s3, "NAME"), nullptr);
    EXPECT_EQ(XMLUTL_GetNextChildNodeByName(p.ctx, s3, "SITE"), nullptr) << "tag names compare exactly";
    EXPECT_EQ(XMLUTL_GetFirstChildNodeByName(p.ctx, root, "NONE"), nullptr);
    EXPECT_STREQ(Tag(XMLUTL_GetFirstChildNodeByName(p.ctx, root, "HOST")), "HOST");

    // The value is compared with the NAME attribute, and the result is the very node the sibling
    // walk found, not a copy.
    EXPECT_EQ(XMLUTL_GetChildNodeByNameAndValue(root, "SITE", "two"), s2);
    EXPECT_EQ(XMLUTL_GetChildNodeByNameAndValue(root, "SITE", "one"), s1);
    // This search passes the SITE without a NAME, so a missing attribute has to count as no match.
    EXPECT_EQ(XMLUTL_GetChildNodeByNameAndValue(root, "SITE", "three"), nullptr);
    EXPECT_EQ(XMLUTL_GetChildNodeByNameAndValue(root, "HOST", "one"), nullptr);
    XMLUTL_TerminateXMLParser(p.ctx);
}

TEST(ParseXML, ParseErrorIsReportedAs13111)
{
    TempDir dir;
    std::string path = dir.File("bad.xml");
    WriteFile(path, "<a><b></a>\n");
    Parsed p = ParseFile(path, 0);
    EXPECT_EQ(p.ctx, nullptr);
    EXPECT_TRUE(HasEvent(p.events, 13111)) << p.events;
    EXPECT_NE(p.events.find(path), std::string::npos) << p.events;
    EXPECT_TRUE(HasEvent(p.events, 13109)) << "the parser's own message: " << p.events;

    // A file that cannot be found gives the same event and null result as one that is not
    // well-formed.
    Parsed missing = ParseFile(dir.File("absent.xml"), 0);
    EXPECT_EQ(missing.ctx, nullptr);
    EXPECT_TRUE(HasEvent(missing.events, 13111)) << missing.events;
}

TEST(ParseXML, BuiltinDtdWithNoFilePresent)
{
    TempDir dir;
    std::string path = dir.File("inv.xml");
    WriteFile(path, kInvalidationDoc);
    // Makes sure that no file of this name lies beside the document, so a DTD found by the parse
    // must be the built-in one.
    ASSERT_FALSE(FileExists(dir.File("MQSinvalidation.dtd")));
    Parsed p = ParseFile(path, 1);
    ASSERT_NE(p.ctx, nullptr) << p.events;
    VezNode *root = VezGetDocumentElement(p.ctx);
    EXPECT_STREQ(Tag(root), "INVALIDATION");
    ASSERT_NE(p.ctx->dtd, nullptr) << "the built-in DTD was read";
    // The document does not use this element, so its declaration can only have come from the DTD.
    EXPECT_NE(VxpmFindElement(p.ctx, "ADVANCEDSELECTOR"), nullptr);
    XMLUTL_TerminateXMLParser(p.ctx);
}

TEST(ParseXML, BuiltinDtdValidates)
{
    TempDir dir;
    std::string path = dir.File("inv.xml");
    // VERSION is required by the DTD.
    WriteFile(path,
              "<?xml version=\"1.0\"?>\n"
              "<!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\">\n"
              "<INVALIDATION><OBJECT><BASICSELECTOR URI=\"/\"/><ACTION/></OBJECT></INVALIDATION>\n");
    Parsed invalid = ParseFile(path, 1);
    EXPECT_EQ(invalid.ctx, nullptr) << invalid.events;
    EXPECT_TRUE(HasEvent(invalid.events, 13111)) << invalid.events;
    // Event 13111 would also be logged if the DTD could not be read; finding the attribute's name
    // shows that validation took place.
    EXPECT_NE(invalid.events.find("VERSION"), std::string::npos) << "refused for the missing attribute: "
                                                                 << invalid.events;

    // Without validation the same document is only well-formed.
    Parsed plain = ParseFile(path, 0);
    EXPECT_NE(plain.ctx, nullptr) << plain.events;
    if (plain.ctx) XMLUTL_TerminateXMLParser(plain.ctx);
}

TEST(ParseXML, UnknownDtdIsNotReadFromAFile)
{
    TempDir dir;
    // The file is present and would suit the document, so the parse fails because of the access
    // rule and not for lack of a DTD.
    WriteFile(dir.File("x.dtd"), "<!ELEMENT a EMPTY>\n");
    std::string path = dir.File("doc.xml");
    WriteFile(path, "<?xml version=\"1.0\"?>\n<!DOCTYPE a SYSTEM \"x.dtd\">\n<a/>\n");
    Parsed p = ParseFile(path, 1);
    EXPECT_EQ(p.ctx, nullptr) << p.events;
    EXPECT_NE(p.events.find("202"), std::string::npos) << p.events;
}

TEST(ParseXML, ExternalEntitiesCannotReadLocalFiles)
{
    TempDir dir;
    WriteFile(dir.File("secret.txt"), "SECRET-TEXT");
    // Four ways to name a local file: an absolute path outside the folder, one inside it, a name
    // relative to the document, and a file: URL.
    const std::string targets[] = {"/etc/passwd", dir.File("secret.txt"), "secret.txt",
                                   "file://" + dir.File("secret.txt")};
    for (const std::string &target : targets) {
        std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e SYSTEM \"" + target +
                          "\">]>\n<a>&e;</a>\n";
        std::string path = dir.File("doc.xml");
        WriteFile(path, doc);
        // Mode 0 does not validate, yet the reference in the content still asks for the entity, so
        // the refusal cannot depend on validation.
        Parsed p = ParseFile(path, 0);
        EXPECT_EQ(p.ctx, nullptr) << target;
        if (p.ctx) XMLUTL_TerminateXMLParser(p.ctx);
        EXPECT_NE(p.events.find("error 202"), std::string::npos) << target << ": " << p.events;

        EventCapture cap;
        cap.Start();
        // The same document from memory, with no file behind it, has to be refused as well;
        // buffers report 13112 where files report 13111.
        VezCtx *ctx = XMLUTL_ParseXMLBuffer(nullptr, doc.c_str(), static_cast<uint32_t>(doc.size()), 0);
        std::string events = cap.Stop();
        EXPECT_EQ(ctx, nullptr) << target;
        if (ctx) XMLUTL_TerminateXMLParser(ctx);
        EXPECT_TRUE(HasEvent(events, 13112)) << events;
    }
}

// A well-formed configuration that the schema refuses: 13128 with the
// schema's error number, and no parser context.
TEST(ParseXML, SchemaModeRefusesAnInvalidConfiguration)
{
    TempDir dir;
    std::string path = dir.File("cfg.xml");
    WriteFile(path, "<?xml version=\"1.0\"?>\n<QUENVAR/>\n");
    Parsed p = ParseFile(path, 2);
    EXPECT_EQ(p.ctx, nullptr);
    EXPECT_TRUE(HasEvent(p.events, 13128)) << p.events;
}

// ---- Buffers --------------------------------------------------------------------------

TEST(ParseXMLBuffer, ErrorReports13112AndTheText)
{
    // The first 10 characters are the malformed document; the rest lies beyond the length passed
    // below and must be neither parsed nor logged.
    const char text[] = "<a><b></a>TAILNOTSHOWN";
    EventCapture cap;
    cap.Start();
    VezCtx *ctx = XMLUTL_ParseXMLBuffer(nullptr, text, 10, 0);
    std::string events = cap.Stop();
    EXPECT_EQ(ctx, nullptr);
    EXPECT_TRUE(HasEvent(events, 13112)) << events;
    EXPECT_TRUE(HasEvent(events, 2, "<a><b></a>")) << events;
    EXPECT_EQ(events.find("TAILNOTSHOWN"), std::string::npos) << "only the given length is shown";
}

TEST(ParseXMLBuffer, GivenContextIsResetAfterAFailureAndReused)
{
    VezCtx *ctx = XMLUTL_NewContext(pDefaultCtx_wxmmg, 8000, "buffer");
    ASSERT_NE(ctx, nullptr);
    EventCapture cap;
    cap.Start();
    // The context is not reset here before its next use: after a failure the function does that
    // itself and returns null, but the context stays valid and still belongs to the caller.
    EXPECT_EQ(XMLUTL_ParseXMLBuffer(ctx, "<a>", 3, 0), nullptr);
    std::string events = cap.Stop();
    EXPECT_TRUE(HasEvent(events, 13112)) << events;
    // The size leaves out the literal's terminator. Mode 1 follows mode 0 on one context, so
    // validation is chosen per call.
    EXPECT_EQ(XMLUTL_ParseXMLBuffer(ctx, kInvalidationDoc, sizeof kInvalidationDoc - 1, 1), ctx);
    EXPECT_STREQ(Tag(VezGetDocumentElement(ctx)), "INVALIDATION");
    // After a successful parse the document stays in the context, so here the caller resets it
    // before parsing the next one.
    XMLUTL_ResetXMLParser(ctx);
    EXPECT_EQ(XMLUTL_ParseXMLBuffer(ctx, "<MQSTATS/>", 10, 0), ctx);
    EXPECT_STREQ(Tag(VezGetDocumentElement(ctx)), "MQSTATS");
    XMLUTL_TerminateXMLParser(ctx);
}

// The parser tells whether a document's type declaration had an internal
// subset, whatever its declarations and whatever bytes carry them; the
// report is the last document's, not kept from an earlier one.
TEST(ParseXMLBuffer, InternalSubsetReportedInEveryEncoding)
{
    // The second row matters most: brackets with nothing declared between them still count as an
    // internal subset.
    const struct {
        const char *what;
        const char *doctype;
        uint32_t subset;
    } rows[] = {
        {"none", "<!DOCTYPE a>", 0},
        {"empty", "<!DOCTYPE a [ ]>", 1},
        {"element only", "<!DOCTYPE a [<!ELEMENT a ANY>]>", 1},
        {"attribute default", "<!DOCTYPE a [<!ATTLIST a b CDATA 'x'>]>", 1},
        {"parameter entity", "<!DOCTYPE a [<!ENTITY % p 'x'>]>", 1},
    };
    // The UTF-16 declaration names no encoding, so the parser has to recognise it from the bytes.
    const struct {
        const char *name;
        std::string (*bytes)(const std::string &);
        const char *decl;
    } encodings[] = {
        {"UTF-8", [](const std::string &t) { return t; }, "<?xml version='1.0' encoding='UTF-8'?>"},
        {"UTF-16LE", Utf16le, "<?xml version='1.0'?>"},
        {"EBCDIC", Ebcdic1047, "<?xml version='1.0' encoding='IBM1047'?>"},
    };
    // One context serves all 15 documents. The last row of an encoding reports 1 and the first row
    // of the next expects 0, which would expose a value kept from the earlier document.
    VezCtx *ctx = XMLUTL_NewContext(pDefaultCtx_wxmmg, 8000, "subset");
    ASSERT_NE(ctx, nullptr);
    for (const auto &e : encodings) {
        for (const auto &r : rows) {
            // The declaration and document type are converted together with the element, so the
            // whole input is in one encoding. Most rows do not declare attribute b, which is
            // accepted because mode 0 does not validate.
            const std::string doc = e.bytes(std::string(e.decl) + "\n" + r.doctype + "\n<a b='x'/>");
            // The length is in bytes, not characters, which matters for UTF-16, where a character
            // takes at least two.
            ASSERT_EQ(XMLUTL_ParseXMLBuffer(ctx, doc.data(), static_cast<uint32_t>(doc.size()), 0), ctx)
                << e.name << " " << r.what;
            EXPECT_STREQ(Tag(VezGetDocumentElement(ctx)), "a") << e.name << " " << r.what;
            EXPECT_EQ(VezHasInternalSubset(ctx), r.subset) << e.name << " " << r.what;
            XMLUTL_ResetXMLParser(ctx);
        }
    }
    XMLUTL_TerminateXMLParser(ctx);
}

TEST(ParseXMLBuffer, StatisticsRequestAgainstItsBuiltinDtd)
{
    const char doc[] =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
        "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"CLUSTERS\"><ENTRY NAME=\"CONFIG_CHECKSUM\"/></GROUP></MQSTATS>";
    VezCtx *ctx = XMLUTL_ParseXMLBuffer(nullptr, doc, sizeof doc - 1, 1);
    ASSERT_NE(ctx, nullptr);
    EXPECT_NE(VxpmFindElement(ctx, "GROUP"), nullptr);
    XMLUTL_TerminateXMLParser(ctx);

    // A version other than the fixed one is refused by the DTD.
    const char wrong[] =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
        "<MQSTATS DTD_VERSION=\"2.0\"/>";
    EventCapture cap;
    cap.Start();
    // With no context given, a refused parse returns null and leaves the caller nothing to
    // terminate.
    EXPECT_EQ(XMLUTL_ParseXMLBuffer(nullptr, wrong, sizeof wrong - 1, 1), nullptr);
    std::string events = cap.Stop();
    EXPECT_TRUE(HasEvent(events, 13112)) << events;
}

}  // namespace
