// The dumps of the request path's records: the front end's connection and
// request, the transaction, the fetch, the blocking network operation, the
// cached document with its key, versions and buffer lists, brigades with
// their vectors and buckets, the site configuration and the origin table.
// Secrets (credentials, cookies, POST bodies) never reach the dump.
#include "dg_env.h"

#include <arpa/inet.h>
#include <memory>
#include <sys/mman.h>
#include <vector>

#include "backend/wxbe.h"
#include "cache/wxca.h"
#include "frontend/wxfe.h"
#include "net/wxnet.h"
#include "os/wxos.h"
#include "pipeline/wxbr.h"

namespace {

// Formats through an integer because %p differs between C libraries for a null pointer; here null
// always gives "0x0", as the dumps print it.
std::string Hex(const void *p)
{
    char buf[32];
    snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}
// For the places where the dump writes an address without its "0x".
std::string BareHex(const void *p) { return Hex(p).substr(2); }

// Reading this page faults, so a dump that touches it without checking would kill the test. The
// page is static, so all fixtures in the process share one address.
void *UnreadablePage()
{
    static void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page;
}

// Refers to the text without copying it, so the string must outlive the descriptor; the tests pass
// literals. The cast is there because the descriptor's pointer is not const.
wxtx Tx(const char *s) { return wxtx{static_cast<uint32_t>(strlen(s)), const_cast<char *>(s)}; }

// The secrets the fixtures carry; none may appear in any dump.
const char *const kSecrets[] = {"c2VjcmV0", "sid=42", "hunter2", "tok=77", "pxy-pass"};

// Tests dump through this fixture so that the search for secrets is applied to each of their
// outputs, whatever else they check. A new secret in a fixture only protects anything once it is
// added to kSecrets.
struct DsRecordsTest : DgTest {
    template <typename Fn>
    std::string Dump(Fn fn)
    {
        // DgDumpText deletes the file before it opens it, so the same name can be used for several
        // dumps in one test and each returns only its own text. The dump settings are cleared
        // again after each call.
        std::string text = DgDumpText(dir.File("rec.xml"), fn);
        for (const char *s : kSecrets) EXPECT_EQ(text.find(s), std::string::npos) << s << " in\n" << text;
        return text;
    }
};

bool Has(const std::string &text, const std::string &piece) { return text.find(piece) != std::string::npos; }

TEST_F(DsRecordsTest, BlockingOperationNamedAsAFrameAndDeepLevels)
{
    Fiber fib{};
    wxnetErrT err{};
    wxnetfbOp op{};
    op.state.store(1);
    op.fiber = &fib;
    op.res = &err;
    op.abort.store(1);
    // The dump goes by the state function: wxnetfbStmc in pfnState is what makes it print a name
    // and treat pArg as a wxnetfbOp.
    AsyncFunc frame{};
    frame.pfnState = wxnetfbStmc;
    frame.nState = 2;
    frame.pArg = &op;
    // Starting at depth 13 puts the frame's children at 14 and the operation's fields at 15, so
    // one dump shows both sides of the indentation limit.
    std::string text = Dump([&] { EXPECT_EQ(wxdgDumpAsyncFuncInfo(&frame, 13), 0); });
    // Level 13 and 14 are indented; level 15 and deeper are not.
    const std::string expected = std::string(13, ' ') + "<Function Mem_Addr = \"" + Hex(&frame) + "\">\n" +
                                 std::string(14, ' ') + "<Name value = \"wxnetfbStmc\"/>\n" +
                                 std::string(14, ' ') + "<nState value = \"2\"/>\n" +
                                 std::string(14, ' ') + "<wxnetfbOp MemAddr = \"" + Hex(&op) + "\">\n" +
                                 "<state value = \"1\"/>\n"
                                 "<fiber value = \"" + Hex(&fib) + "\"/>\n"
                                 "<res value = \"" + Hex(&err) + "\"/>\n"
                                 "<abort value = \"1\"/>\n"
                                 "<aborted value = \"0\"/>\n"
                                 "<con value = \"0x0\"/>\n" +
                                 std::string(14, ' ') + "</wxnetfbOp>\n" +
                                 std::string(13, ' ') + "</Function>\n";
    // Compared as a whole, so an added, missing or reordered field fails too. Fields that were not
    // set print as 0 or 0x0.
    EXPECT_EQ(text, expected);
}

// The indentation of a depth past the 14 levels is each program's: the
// cache server's writes it without indentation, marlposta's keeps the
// deepest.
TEST(DsIndent, DeeperThanFourteenLevelsByProgram)
{
    // The program setting is global, so it is saved here and put back at the end. The checks in
    // between are EXPECTs, which do not leave the function, so the restore is reached even after a
    // failure.
    const wxdgProgramT *saved = wxdgGetProgram();
    // The last member set to 1 is what makes the deepest indentation stay.
    const wxdgProgramT kept = {nullptr, nullptr, nullptr, nullptr, 0, 1};
    const struct {
        const wxdgProgramT *program;
        int                 depth;
        size_t              blanks;
    } rows[] = {
        {nullptr, -5, 0}, {nullptr, 0, 0}, {nullptr, 1, 1}, {nullptr, 14, 14}, {nullptr, 15, 0}, {nullptr, 200, 0},
        {&kept, -5, 0},   {&kept, 0, 0},   {&kept, 1, 1},   {&kept, 14, 14},   {&kept, 15, 14},   {&kept, 200, 14},
    };
    // Both programs agree up to depth 14, and zero or negative depths give no blanks. They part at
    // 15: without a program the text falls back to the margin, with "kept" it stays at 14 blanks,
    // even for depth 200.
    for (const auto &r : rows) {
        wxdgSetProgram(r.program);
        EXPECT_EQ(std::string(wxdgIndent(r.depth)), std::string(r.blanks, ' '))
            << "depth " << r.depth << (r.program ? " kept" : "");
    }
    wxdgSetProgram(saved);
}

TEST_F(DsRecordsTest, StateMachineFramesAreNamed)
{
    struct Case {
        wxdgStateFn fn;
        const char *name;
        const char *element;   // of the argument block ("Not Valid": it is null)
    } cases[] = {
        {wxfeStateMachineFiber, "wxfeStateMachineFiber", "<Params_Serv_HandleConn MemAddr = \"Not Valid\"/>"},
        {wxbeStateMachineFiber, "wxbeStateMachineFiber", "<OS_InstanceData MemAddr = \"Not Valid\"/>"},
        {wxnetfbStmc, "wxnetfbStmc", "<wxnetfbOp MemAddr = \"Not Valid\"/>"},
    };
    for (const Case &c : cases) {
        // pArg stays null, so each argument block prints as "Not Valid", but under the element
        // name that belongs to its state function. A wrong pairing of function and block would
        // show up there.
        AsyncFunc frame{};
        frame.pfnState = c.fn;
        std::string text = Dump([&] { wxdgDumpAsyncFuncInfo(&frame, 0); });
        EXPECT_TRUE(Has(text, std::string(" <Name value = \"") + c.name + "\"/>\n <nState value = \"0\"/>\n " + c.element + "\n"))
            << text;
    }
}

TEST_F(DsRecordsTest, TransactionWritesItsRequestAndTimes)
{
    wxfeHTTPTransT t{};
    // Seconds and microseconds. The other non-zero time has -1 seconds, which checks that the
    // value is printed as a signed number.
    t.ttStartTime = {1700000000, 250};
    t.ttReqDequeInBE = {-1, 999999};
    // Both dumps go into one file: the first at depth 1 with a null request, the second at depth 0
    // with a request that cannot be read. The two cases must give the same "Not Valid" form.
    std::string text = Dump([&] {
        EXPECT_EQ(wxdgDumpTrans(&t, 1), 0);
        t.pRequest = static_cast<wxhtreqT *>(UnreadablePage());
        wxdgDumpTrans(&t, 0);
    });
    // The order is that of the output. The loop below builds one line per name, and only two of
    // the thirteen times differ from zero.
    const char *names[] = {"ttConnStartTime", "ttStartTime", "ttStartTimeLastByte", "ttEndTimeFirstByte", "ttEndTime",
                           "ttOSStartTime", "ttOSStartTimeLastByte", "ttOSEndTime", "ttOSEndTimeFirstByte",
                           "ttReqBlockInFE", "ttReqWakeupInFE", "ttReqEnqueInBE", "ttReqDequeInBE"};
    std::string expected = " <HTTPTrans MemAddr = \"" + Hex(&t) + "\">\n  <Request MemAddr=\"Not Valid\"/>\n";
    for (const char *n : names) {
        std::string v = !strcmp(n, "ttStartTime") ? "\"1700000000\" usec_wxdtTimeVal = \"250\""
                        : !strcmp(n, "ttReqDequeInBE") ? "\"-1\" usec_wxdtTimeVal = \"999999\""
                                                       : "\"0\" usec_wxdtTimeVal = \"0\"";
        expected += std::string("  <") + n + " sec_wxdtTimeVal = " + v + "/>\n";
    }
    expected += " </HTTPTrans>\n";
    // Has to be an ASSERT: substr with a start beyond the end of the string throws, so a short
    // dump must end the test here.
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    // An unreadable request gets the request printer's "Not Valid" form.
    EXPECT_TRUE(Has(text.substr(expected.size()), "<HTTPTrans MemAddr = \"" + Hex(&t) + "\">\n <Request MemAddr=\"Not Valid\"/>\n"));
}

TEST_F(DsRecordsTest, CacheKeyLines)
{
    wxcaKeyT k{};
    k.SiteName = Tx("www.example.com:80");
    k.URI = Tx("/login?x=<1>");
    k.Method = Tx("POST");
    k.PostBody = Tx("user=al&password=hunter2");
    // The names in the key stay readable and the values are blanked. A value runs from the first
    // "=" to the next semicolon, so the second "=" in "SESSION=sid=42" belongs to what is hidden.
    k.MultiVersion = Tx(";SESSION=sid=42;Accept-Language=de;");
    k.Compressed = 1;
    // The second key separates two cases that are easily confused: a text that cannot be read
    // prints "Not Valid", while one that was left empty prints as an empty string.
    std::string text = Dump([&] {
        EXPECT_EQ(wxdgDumpCacheKey(&k, 2), 0);
        wxcaKeyT bad{};
        bad.URI = wxtx{4, static_cast<char *>(UnreadablePage())};
        bad.SiteName = wxtx{3, static_cast<char *>(UnreadablePage())};
        wxdgDumpCacheKey(&bad, 0);
    });
    // A POST body is hidden completely, unlike the URI, which is shown with its "<" escaped.
    EXPECT_EQ(text, "  <SiteName = \"www.example.com:80\">\n"
                    "  <URI = \"/login?x=&#x3C;1>\">\n"
                    "  <Method = \"POST\">\n"
                    "  <PostBody = \"********\">\n"
                    "  <MultiVersion = \";SESSION=********;Accept-Language=********;\">\n"
                    "  <Compressed = \"Yes\">\n"
                    "<SiteName = \"Not Valid\">\n"
                    "<URI= \"Not Valid\">\n"
                    "<Method = \"\">\n"
                    "<PostBody = \"\">\n"
                    "<MultiVersion = \"\">\n"
                    "<Compressed = \"No\">\n");
}

// A stored document with one version whose buffer list has a response and
// a body of two buffers.
struct DocFixture {
    // The members point at one another, so a DocFixture must stay where it was built. The two
    // buffers share the data array: b1 covers its first 4 bytes and links to b2 with the next 3,
    // together the 7 given as the body's length.
    wxcaDocBufListT list{};
    char data[8] = "abcdefg";
    wxcaBufT b2{nullptr, 3, 16, data + 4};
    wxcaBufT b1{&b2, 4, 16, data};
    wxcaVerT ver{};
    wxcaVerT ver2{};
    wxcaDocT doc{};
    DocFixture()
    {
        // The fixture owns this response and its destructor deletes it.
        list.response = wxhtresNew(pDefaultCtx_wxmmg);
        static const char head[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nSet-Cookie: tok=77; path=/\r\n\r\n";
        // The length leaves out the terminating zero. A failure is only recorded, since a
        // constructor cannot use ASSERT.
        EXPECT_EQ(wxhtresFromBuffer(list.response, WXHT_SRV_COMPOSE, head, sizeof head - 1), 0);
        list.refCount.store(1);
        list.creationTime = 11;
        // Negative on purpose of the check: the expected line reads "-5", so the timestamp has to
        // be printed as signed.
        list.expirationTimestamp.store(-5);
        list.isSmallDocument = 1;
        // First buffer, last buffer, number of buffers and total length.
        list.body = {&b1, &b2, 2, 7};
        ver.name = Tx(";SESSION=sid=42;");
        ver.popularity.store(3);
        ver.pDocBufferList = &list;
        ver.next = &ver2;
        // The chain is ver, ver2 and then an address that cannot be read. The dump follows these
        // links and not the count of 2, so it must notice the bad third entry before reading from
        // it.
        ver2.next = static_cast<wxcaVerT *>(UnreadablePage());
        doc.key.SiteName = Tx("s:80");
        doc.key.URI = Tx("/a");
        doc.pDocVersionList = &ver;
        doc.numVersions = 2;
        // Two different made-up addresses, so that each printed line can be tied to its field.
        // They are to be printed and not followed, as nothing is mapped there.
        doc.pPrevDoc = reinterpret_cast<wxcaDocT *>(0x10);
        doc.pPrevNC = reinterpret_cast<wxcaDocT *>(0x20);
        doc.bDocObsolete.store(1);
    }
    ~DocFixture() { wxhtresDelete(list.response); }
};

TEST_F(DsRecordsTest, DocumentBufferListWithResponseAndBody)
{
    DocFixture f;
    // The dump has two parts with different strictness. The response's own format belongs to the
    // HTTP layer, so it is cut out and checked only for a few pieces; what follows is compared
    // exactly.
    std::string text = Dump([&] { EXPECT_EQ(wxdgDumpDocBuffer(&f.list, 0), 0); });
    // The response is the HTTP layer's printout: its own element, the
    // headers with the cookie blanked.
    const std::string start = "<DocumentBufferList MemAddr = \"" + Hex(&f.list) + "\">\n";
    ASSERT_EQ(text.rfind(start, 0), 0u) << text;
    const size_t respEnd = text.find(" </Response>\n");
    ASSERT_NE(respEnd, std::string::npos) << text;
    // The closing line with its leading blank and newline is 13 characters long; the same 13 is
    // used to skip past it below.
    const std::string resp = text.substr(start.size(), respEnd + 13 - start.size());
    EXPECT_EQ(resp.rfind(" <Response MemAddr=\"", 0), 0u) << resp;
    EXPECT_TRUE(Has(resp, "<status_wxhtres value=\"200\"/>")) << resp;
    EXPECT_TRUE(Has(resp, "Content-Type: text/html")) << resp;
    EXPECT_TRUE(Has(resp, "Set-Cookie")) << resp;
    EXPECT_FALSE(Has(resp, "tok=77")) << resp;
    text = text.substr(respEnd + 13);
    const std::string expected =
                                 " <refCount value = \"1\"/>\n"
                                 " <IsDangling value = \"false\"/>\n"
                                 " <creationTime value = \"11\"/>\n"
                                 " <populationTimestamp value = \"0\"/>\n"
                                 " <responseTimestamp value = \"0\"/>\n"
                                 " <expirationTimestamp value = \"-5\"/>\n"
                                 " <removalTimestamp value = \"0\"/>\n"
                                 " <httpContentLengthBeforeCompression value = \"0\"/>\n"
                                 " <isSmallDocument value = \"true\"/>\n"
                                 " <body MemAddr = \"" + Hex(&f.list.body) + "\">\n"
                                 "  <nBufs value = \"2\"/>\n"
                                 "  <dataLen value = \"7\"/>\n"
                                 "  <DocumentBuffer MemAddr = \"" + Hex(&f.b1) + "\">\n"
                                 "   <len value = \"4\"/>\n"
                                 "   <size value = \"16\"/>\n"
                                 "   <pData value = \"" + Hex(f.data) + "\"/>\n"
                                 "  </DocumentBuffer>\n"
                                 "  <DocumentBuffer MemAddr = \"" + Hex(&f.b2) + "\">\n"
                                 "   <len value = \"3\"/>\n"
                                 "   <size value = \"16\"/>\n"
                                 "   <pData value = \"" + Hex(f.data + 4) + "\"/>\n"
                                 "  </DocumentBuffer>\n"
                                 " </body>\n"
                                 "</DocumentBufferList>\n";
    // The buffers appear with length, size and address only, so the document's content does not
    // get into the dump.
    EXPECT_EQ(text, expected);
}

TEST_F(DsRecordsTest, DocumentWithVersionsStopsAtAnUnreadableVersion)
{
    DocFixture f;
    // Goes through the general entry point, which picks the document printer by the object kind,
    // and so covers that choice too.
    std::string text = Dump([&] { wxdgObjectDump(wxdgObjCache, &f.doc, 0); });
    EXPECT_EQ(text.rfind("<cache_documentT MemAddr = \"" + Hex(&f.doc) + "\">\n <key>\n  <SiteName = \"s:80\">\n  <URI = \"/a\">\n", 0), 0u)
        << text;
    EXPECT_TRUE(Has(text, "  <Compressed = \"No\">\n </key>\n <pNextDocument value = \"0x0\"/>\n"));
    EXPECT_TRUE(Has(text, " <updateCondVar>\n  <CondVar MemAddr = \"" + Hex(&f.doc.updateCondVar) + "\">\n"));
    EXPECT_TRUE(Has(text, " <pMasterDocument value = \"0x0\"/>\n <pPrevNC value = \"0x10\"/>\n <pNextDoc value = \"0x0\"/>\n"
                          " <numNCSlave value = \"0\"/>\n <pPrevNC value = \"0x20\"/>\n <pNextNC value = \"0x0\"/>\n"
                          " <pTransformedHTMLBufferList>\n  <DocumentBufferList MemAddr = \"Not Valid\"/>\n"
                          " </pTransformedHTMLBufferList>\n"))
        << text;
    EXPECT_TRUE(Has(text, " <sitePatternIndex value = \"0\"/>\n <XMLCfg_SiteT MemAddr = \"Not Valid\"/>\n <numVersions value = \"2\"/>\n"));
    EXPECT_TRUE(Has(text, " <pDocVersionList>\n  <DocumentVersionList MemAddr = \"" + Hex(&f.ver) + "\">\n"
                          "   <DocumentVersion MemAddr = \"" + Hex(&f.ver) + "\">\n"
                          "    <name value = \";SESSION=********;\"/>\n"
                          "    <popularity value = \"3\"/>\n"
                          "    <lastCacheHitTimestamp value = \"0\"/>\n"
                          "    <bUpdatePending value = \"false\"/>\n"
                          "    <pDocBufferList>\n"
                          "     <DocumentBufferList MemAddr = \"" + Hex(&f.list) + "\">\n"))
        << text;
    // The second version has no buffer list; the third cannot be read.
    EXPECT_TRUE(Has(text, "   <DocumentVersion MemAddr = \"" + Hex(&f.ver2) + "\">\n    <name value = \"\"/>\n"));
    // After the unreadable third version the list is closed properly and the dump goes on to the
    // document's last field, so one bad link costs only the rest of that list.
    EXPECT_TRUE(Has(text, "    <pDocBufferList>\n     <DocumentBufferList MemAddr = \"Not Valid\"/>\n    </pDocBufferList>\n"
                          "   </DocumentVersion>\n   <DocumentVersion MemAddr = \"Not Valid\"/>\n  </DocumentVersionList>\n"
                          " </pDocVersionList>\n <bDocObsolete value = \"true\"/>\n</cache_documentT>\n"))
        << text;
}

TEST_F(DsRecordsTest, RequestContextWithoutDocumentsGoesOn)
{
    // make_unique value-initialises the record, so every field not set below is zero or null; the
    // expected "Not Valid" and 0x0 entries rely on it.
    auto r = std::make_unique<wxfeReqT>();
    r->error = 1027;
    r->bStateAbort = 1;
    r->basicKey = Tx("/s:80/a");
    // The request key shows only what stands before the first semicolon. "/s:80/login POST" stays,
    // and the rest, with the password, becomes one row of asterisks.
    r->fullKey = Tx("/s:80/login POST;;;password=hunter2;;");
    r->bIsRequestKey = 1;
    // Checks the signed output; the expected line reads "-1".
    r->osIndex = -1;
    r->includeDepth = 2;
    std::string text = Dump([&] { EXPECT_EQ(wxdgDumpParamsContext(r.get(), 0), 0); });
    EXPECT_EQ(text.rfind("<Params_Context MemAddr = \"" + Hex(r.get()) + "\">\n"
                         " <pLocalBufferList>\n  <DocumentBufferList MemAddr = \"Not Valid\"/>\n </pLocalBufferList>\n"
                         " <pLocalDocVersions>\n  <DocumentVersionList MemAddr = \"Not Valid\"/>\n </pLocalDocVersions>\n"
                         " <pPSHC Type = \"Params_Serv_HandleConn\" MemAddr = \"0x0\"/>\n"
                         " <error value = \"1027\"/>\n <bStateAbort value = \"true\"/>\n",
                         0),
              0u)
        << text;
    // A null document writes its "Not Valid" form inside its element and
    // the context's dump goes on.
    EXPECT_TRUE(Has(text, " <Master_Document>\n  <cache_documentT MemAddr = \"Not Valid\"/>\n </Master_Document>\n"
                          " <qDocument>\n  <cache_documentT MemAddr = \"Not Valid\"/>\n </qDocument>\n"
                          " <qNCDoc value = \"0x0\"/>\n <OSReqStartTime value = \"0\"/>\n"))
        << text;
    // The printed names differ from the members: fullKey appears as requestKey. bIsBasicKey was
    // not set and shows "false".
    EXPECT_TRUE(Has(text, " <basicKey>\n  /s:80/a\n </basicKey>\n <bIsBasicKey value = \"false\"/>\n"
                          " <requestKey>\n  /s:80/login POST;********\n </requestKey>\n <bIsRequestKey value = \"true\"/>\n"))
        << text;
    EXPECT_TRUE(Has(text, " <BEWaitForFECondVar>\n  <CondVar MemAddr = \"" + Hex(&r->BEWaitForFECondVar) + "\">\n"));
    EXPECT_TRUE(Has(text, " <XMLCfg_SiteT MemAddr = \"Not Valid\"/>\n"));
    EXPECT_TRUE(Has(text, " <HTTPTrans MemAddr = \"" + Hex(&r->trans) + "\">\n  <Request MemAddr=\"Not Valid\"/>\n"));
    EXPECT_TRUE(Has(text, " <pOSCondVar>\n  <CondVar MemAddr = \"Not Valid\"/>\n </pOSCondVar>\n"
                          " <includeDepth value = \"2\"/>\n <osIndex value = \"-1\"/>\n</Params_Context>\n"))
        << text;
    // Keys that cannot be read, and no key.
    r->basicKey = wxtx{5, static_cast<char *>(UnreadablePage())};
    // The two keys have slightly different texts for this case, "NotValid" and "Not Valid", so
    // they are checked one by one.
    r->fullKey = wxtx{5, static_cast<char *>(UnreadablePage())};
    text = Dump([&] { wxdgDumpParamsContext(r.get(), 0); });
    EXPECT_TRUE(Has(text, " <basicKey>\n  NotValid\n </basicKey>\n")) << text;
    EXPECT_TRUE(Has(text, " <requestKey>\n  Not Valid\n </requestKey>\n")) << text;
    // An empty key is not an error and prints "None", which keeps it apart from a key that cannot
    // be read.
    r->basicKey = WXTX_NULL;
    text = Dump([&] { wxdgDumpParamsContext(r.get(), 0); });
    EXPECT_TRUE(Has(text, " <basicKey>\n  None\n </basicKey>\n")) << text;
}

TEST_F(DsRecordsTest, ConnectionHidesTheClientsSecrets)
{
    auto c = std::make_unique<wxfeCtxT>();
    std::string recv = "GET / HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\nCookie: sid=42\r\nHost: h\r\n\r\n";
    // Points into recv, which therefore must not be changed or destroyed before the last dump.
    c->pRecvBuf = recv.data();
    c->bytesHeld = static_cast<uint32_t>(recv.size());
    c->recvBufSize = 4096;
    // Deliberately unlike the real length of the text, 74, so the two numbers cannot be mixed up
    // in the output.
    c->nReqLen = 77;
    c->bPipeLine = 1;
    c->nExtraBytes = 12;
    wxlgECID ecid{};
    ecid.bECIDSet = 1;
    snprintf(ecid.strbuf_wxlgECID, sizeof ecid.strbuf_wxlgECID, "%s", "1234,0");
    ecid.QevSrvrEcidCtxDsc = Tx("wrap");
    // A pointer to a local object, so it must be reset or the connection dropped before ecid goes
    // out of scope.
    c->pECID = &ecid;
    std::string text = Dump([&] { EXPECT_EQ(wxdgDumpFrontendStates(c.get(), 0), 0); });
    // The request context is embedded in the connection, so its dump appears nested, one level
    // deeper, before the connection's own fields.
    EXPECT_EQ(text.rfind("<Params_Serv_HandleConn MemAddr = \"" + Hex(c.get()) + "\">\n <Params_Context MemAddr = \"" +
                             Hex(&c->req) + "\">\n",
                         0),
              0u);
    // nExtraBytes is printed as nDeltaContentLength.
    EXPECT_TRUE(Has(text, "</Params_Context>\n <nDeltaContentLength value = \"12\"/>\n <bPipeLine value = \"true\"/>\n"));
    EXPECT_TRUE(Has(text, " <OSCondVar>\n  <CondVar MemAddr = \"" + Hex(&c->OSCondVar) + "\">\n"));
    EXPECT_TRUE(Has(text, " <writevParams>\n  <WriteV_Params MemAddr = \"" + Hex(&c->writevParams) + "\">\n"));
    // MAXSTRLEN is 64 in the tests' dump settings: the cut hides the rest
    // of its line.
    EXPECT_TRUE(Has(text, " <pRecvBuf length = \"" + std::to_string(recv.size()) +
                              "\">GET / HTTP/1.1%0D\nAuthorization: ********%0D\nCookie: ********%0D\nH ********\n </pRecvBuf>\n"))
        << text;
    EXPECT_TRUE(Has(text, " <nReqLen length = \"77\"/>\n"));
    EXPECT_TRUE(Has(text, " <pECID MemAddr = \"" + Hex(&ecid) + "\">\n  <QevSrvrEcidCtxDsc value = \"wrap\"/>\n"
                          "  <bECIDSet value = \"true\"/>\n  <bEventLogged value = \"false\"/>\n"
                          "  <bCompleteReqInfoLogged value = \"false\"/>\n  <strbuf_wxlgECID value = \"1234,0\"/>\n"
                          "  <isStrbufInSync value = \"false\"/>\n  <isECIDFinal value = \"false\"/>\n </pECID>\n"
                          " <bAddVindlerCookie value = \"false\"/>\n</Params_Serv_HandleConn>\n"))
        << text;
    // Without an execution-context id the element is left out.
    c->pECID = nullptr;
    text = Dump([&] { wxdgDumpFrontendStates(c.get(), 0); });
    // A null id leaves no trace, unlike other null members, which print a "Not Valid" element.
    EXPECT_FALSE(Has(text, "pECID")) << text;
}

TEST_F(DsRecordsTest, FetchHidesRequestConnectAndResponseSecrets)
{
    auto b = std::make_unique<wxbeCtxT>();
    // The three texts are 35, 63 and 39 characters long, so all of them fit within the
    // 64-character limit and are shown to their end. One that grew past 64 would be cut, and the
    // expected text would no longer match.
    std::string req = "GET /a HTTP/1.1\r\nCookie: sid=42\r\n\r\n";
    std::string conn = "CONNECT o:443 HTTP/1.1\r\nProxy-Authorization: Basic c2VjcmV0\r\n\r\n";
    std::string resp = "HTTP/1.1 200 OK\r\nSet-Cookie: tok=77\r\n\r\n";
    b->pReqHdrBuf = req.data();
    b->nReqHdrLen = static_cast<uint32_t>(req.size());
    b->pConnectText = conn.data();
    b->nConnectLen = static_cast<uint32_t>(conn.size());
    b->pHdrBuf = resp.data();
    b->nHdrBytes = static_cast<int32_t>(resp.size());
    b->nHdrBufSize = 4096;
    // Several members are printed under other names: nTotalReceived appears as nBytesReceived,
    // nHdrBytes as nBufLen, and result as error.
    b->nTotalReceived = 99;
    // A negative length must come out as "-1" and not as a large unsigned number.
    b->contentLength = -1;
    b->status = 200;
    b->result = 1027;
    b->bComplete = 1;
    std::string text = Dump([&] { EXPECT_EQ(wxdgDumpBackendStates(b.get(), 0), 0); });
    const std::string expected =
        "<OS_InstanceData MemAddr = \"" + Hex(b.get()) + "\">\n"
        " <nBytesReceived value = \"99\"/>\n"
        " <nBufLen value = \"" + std::to_string(resp.size()) + "\"/>\n"
        " <nBufferSize value = \"4096\"/>\n"
        " <nResponseContentLength value = \"-1\"/>\n"
        " <DocumentBufferList MemAddr = \"Not Valid\"/>\n"
        " <bHaveCompleteResponse value = \"true\"/>\n"
        " <Params_Context value = \"0x0\"/>\n"
        " <parFiber value = \"0x0\"/>\n"
        " <pszRequest length = \"" + std::to_string(req.size()) + "\">GET /a HTTP/1.1%0D\nCookie: ********%0D\n%0D\n\n </pszRequest>\n"
        " <pszConnect length = \"" + std::to_string(conn.size()) + "\">CONNECT o:443 HTTP/1.1%0D\nProxy-Authorization: ********%0D\n"
        "%0D\n\n </pszConnect>\n"
        " <nStatus value = \"200\"/>\n"
        " <pszResponse length = \"" + std::to_string(resp.size()) + "\">HTTP/1.1 200 OK%0D\nSet-Cookie: ********%0D\n%0D\n\n"
        " </pszResponse>\n"
        " <error value = \"1027\"/>\n"
        " <bAbortNow value = \"false\"/>\n"
        "</OS_InstanceData>\n";
    // In each text the line names survive and only the credential or cookie values are blanked;
    // carriage returns show as "%0D".
    EXPECT_EQ(text, expected);
    // A buffer that cannot be read.
    b->pReqHdrBuf = static_cast<char *>(UnreadablePage());
    text = Dump([&] { wxdgDumpBackendStates(b.get(), 0); });
    // The bad request buffer costs only its own element, and the dump goes on with the connect
    // text.
    EXPECT_TRUE(Has(text, " <parFiber value = \"0x0\"/>\n <pszRequest MemAddr = \"Not Valid\"/>\n <pszConnect length")) << text;
}

// A brigade record whose pointers all point at readable memory, and a
// vector of three slots (two buckets in use) followed by an empty one.
struct BrigadeFixture {
    char      mem[64] = {};
    wxbrBufDefT def{};
    // Raw memory for the vector header and the three bucket slots behind it, reached through vec()
    // and wxbrVecSlot. The bytes start as zero, so an unused slot holds no bucket.
    std::vector<unsigned char> v1 = std::vector<unsigned char>(sizeof(wxbrBktVecT) + 3 * sizeof(wxbrBucketT));
    std::vector<unsigned char> v2 = std::vector<unsigned char>(sizeof(wxbrBktVecT) + 3 * sizeof(wxbrBucketT));
    wxbrBrigadeT br{};
    wxbrBktVecT *vec() { return reinterpret_cast<wxbrBktVecT *>(v1.data()); }
    // Everything points into this object or its vectors, so it must not be copied. The two data
    // lengths, 4 and 3, add up to the brigade's 7.
    BrigadeFixture()
    {
        br.nMagic = WXBR_MAGIC_BRIGADE;
        br.ScratchPad = {1, -2, mem};
        br.pFlink = &br;
        br.pBlink = &br;
        br.nDataLen = 7;
        br.nNumActvBuckets = 2;
        // Flags print in hex without a prefix, so this value appears as "1f" and the vector's as
        // "ab".
        br.Flags = 0x1f;
        br.pHandleBktVec = vec();
        br.pMemCtx = reinterpret_cast<wxmmCtx *>(mem);
        // Left null for the first brigade test, which expects the dump to stop here; the second
        // test sets it.
        br.pNext = nullptr;
        br.pBktVec = vec();
        wxbrBktVecT *v = vec(), *w = reinterpret_cast<wxbrBktVecT *>(v2.data());
        v->nMagic = WXBR_MAGIC_BKTVEC;
        v->nBucketsAlloc = 3;
        v->nBucketsUsed = 2;
        v->nNumActvBuckets = 2;
        v->Flags = 0xab;
        // The chain starts at slot 1 and ends at slot 0, the reverse of the memory order. A dump
        // that simply counted through the slots would print the buckets in the wrong order.
        v->qHead = 1;
        v->qTail = 0;
        v->pNext = w;
        v->pBrigade = &br;
        w->nMagic = WXBR_MAGIC_BKTVEC;
        // -1 in head and tail marks the second vector as empty, although it has three slots
        // allocated.
        w->qHead = w->qTail = -1;
        w->nBucketsAlloc = 3;
        // Slot 1 holds the first 4 bytes and names slot 0 as next; slot 0 starts at offset 4 with
        // 3 bytes and names slot 1 as previous. -1 ends the chain in both directions. The handle
        // 0x10000 prints in decimal, as 65536, while flags print in hex.
        wxbrBucketT *s0 = wxbrVecSlot(v, 0), *s1 = wxbrVecSlot(v, 1);
        *s1 = wxbrBucketT{WXBR_MAGIC_BUCKET, 0, 4, 0, mem, 0, -1, 1, 0, &def, {9, 0, 0, 0, 0}};
        *s0 = wxbrBucketT{WXBR_MAGIC_BUCKET, 4, 3, 0x10000, mem + 4, -1, 1, 0, 2, &def, {}};
    }
};

TEST_F(DsRecordsTest, BrigadeStopsAtItsNullNextPointer)
{
    BrigadeFixture f;
    // The result is 2 when the dump ends early. The exact comparison below also shows that no
    // vector is printed after the null link, although pBktVec is set.
    std::string text = Dump([&] { EXPECT_EQ(wxdgDumpBrigade(&f.br, 0), 2); });
    const std::string expected = "<(pBrigade) MemAddr = \"" + Hex(&f.br) + "\">\n"
                                 " <MagicNumber value = \"" + std::to_string(WXBR_MAGIC_BRIGADE) + "\"/>\n"
                                 " <ScratchPad_wxbrBrigade.nScratch1_wxbrScratchPad value = \"1\"/>\n"
                                 " <ScratchPad_wxbrBrigade.nScratch2_wxbrScratchPad value = \"-2\"/>\n"
                                 " <(ScratchPad_wxbrBrigade.pScratch3_wxbrScratchPad) MemAddr = \"" + Hex(f.mem) + "\">\n"
                                 " <(pFlink_wxbrBrigade) MemAddr = \"" + Hex(&f.br) + "\">\n"
                                 " <(pBlink_wxbrBrigade) MemAddr = \"" + Hex(&f.br) + "\">\n"
                                 " <nDataLen_wxbrBrigade value = \"7\"/>\n"
                                 " <nNumActvBuckets_wxbrBrigade value = \"2\"/>\n"
                                 " <nNumTempBuckets_wxbrBrigade value = \"0\"/>\n"
                                 " <Flags_wxbrBrigade value = \"1f\"/>\n"
                                 " <(pHandleBktVec_wxbrBrigade) MemAddr = \"" + Hex(f.vec()) + "\">\n"
                                 " <(pMemCtx_wxbrBrigade) MemAddr = \"" + Hex(f.mem) + "\">\n"
                                 " <(pNext_wxbrBrigade) MemAddr = Not Valid\n";
    EXPECT_EQ(text, expected);
}

TEST_F(DsRecordsTest, BrigadeWithItsVectorAndBuckets)
{
    BrigadeFixture f;
    // Pointing the brigade at itself makes the link readable, so the dump gets past it to the
    // vector.
    f.br.pNext = &f.br;
    // Printed as a plain value without "0x", hence BareHex in the check below.
    f.br.pLastBucket = wxbrVecSlot(f.vec(), 0);
    std::string text = Dump([&] { wxdgObjectDump(wxdgObjBrigade, &f.br, 0); });
    EXPECT_TRUE(Has(text, " <Flags_wxbrBrigade value = \"1f\"/>\n <pLastBucket_wxbrBrigade value = \"" +
                              BareHex(wxbrVecSlot(f.vec(), 0)) + "\"/>\n"))
        << text;
    const std::string bucketMagic = "   <MagicNumber value = \"" + std::to_string(WXBR_MAGIC_BUCKET) + "\"/>\n";
    // Slot 1 is the head and slot 0 follows it; the empty vector after
    // them holds none, and the end is the "Not Valid" line.
    std::string expected =
        " <(pNext_wxbrBrigade) MemAddr = \"" + Hex(&f.br) + "\">\n"
        " <(pBucketVector) MemAddr = \"" + Hex(f.vec()) + "\">\n"
        "  <MagicNumber value = \"" + std::to_string(WXBR_MAGIC_BKTVEC) + "\"/>\n"
        "  <qHead_wxbrBktVec value = \"1\"/>\n"
        "  <qTail_wxbrBktVec value = \"0\"/>\n"
        "  <nBucketsAlloc_wxbrBktVec value = \"3\"/>\n"
        "  <nBucketsUsed_wxbrBktVec value = \"2\"/>\n"
        "  <nDataLen_wxbrBktVec value = \"0\"/>\n"
        "  <nNumActvBuckets_wxbrBktVec value = \"2\"/>\n"
        "  <nNumTempBuckets_wxbrBktVec value = \"0\"/>\n"
        "  <nHandle_wxbrBktVec value = \"0\"/>\n"
        "  <Flags_wxbrBktVec value = \"ab\"/>\n"
        "  <pNext_wxbrBktVec MemAddr = \"" + Hex(f.v2.data()) + "\">\n"
        "  <pBrigade_wxbrBktVec MemAddr = \"" + Hex(&f.br) + "\">\n" +
        bucketMagic +
        "   <nDataOffset_wxbrBucket value = \"0\"/>\n"
        "   <nDataLen_wxbrBucket value = \"4\"/>\n"
        "   <nHandle_wxbrBucket value = \"0\"/>\n"
        "   <pData_wxbrBucket MemAddr = \"" + Hex(f.mem) + "\">\n"
        "   <qNext_wxbrBucket value = \"0\"/>\n"
        "   <qPrev_wxbrBucket value = \"-1\"/>\n"
        "   <qCurr_wxbrBucket value = \"1\"/>\n"
        "   <Flags_wxbrBucket value = \"0\"/>\n"
        "   <pBufDef_wxbrBucket MemAddr = \"" + Hex(&f.def) + "\">\n"
        "   <pad_wxbrBucket[\"0\"] value = \"9\"/>\n"
        "   <pad_wxbrBucket[\"1\"] value = \"0\"/>\n"
        "   <pad_wxbrBucket[\"2\"] value = \"0\"/>\n"
        "   <pad_wxbrBucket[\"3\"] value = \"0\"/>\n"
        "   <pad_wxbrBucket[\"4\"] value = \"0\"/>\n" +
        bucketMagic +
        "   <nDataOffset_wxbrBucket value = \"4\"/>\n"
        "   <nDataLen_wxbrBucket value = \"3\"/>\n"
        "   <nHandle_wxbrBucket value = \"65536\"/>\n"
        "   <pData_wxbrBucket MemAddr = \"" + Hex(f.mem + 4) + "\">\n"
        "   <qNext_wxbrBucket value = \"-1\"/>\n"
        "   <qPrev_wxbrBucket value = \"1\"/>\n"
        "   <qCurr_wxbrBucket value = \"0\"/>\n"
        "   <Flags_wxbrBucket value = \"2\"/>\n"
        "   <pBufDef_wxbrBucket MemAddr = \"" + Hex(&f.def) + "\">\n";
    // Searched for as one connected block, so the order of the lines matters as well as their
    // content: vector fields first, then slot 1, then slot 0.
    EXPECT_TRUE(Has(text, expected)) << text;
    const std::string end = "   <pad_wxbrBucket[\"4\"] value = \"0\"/>\n  (pBucket) MemAddr = Not Valid\n";
    // Compared at the very end of the text, so nothing may follow the "Not Valid" line that closes
    // the walk.
    EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
    // A bucket whose data pointer cannot be read ends with its line.
    wxbrVecSlot(f.vec(), 0)->pData = nullptr;
    // Dumps the vector on its own, which moves its lines one level to the left of those above.
    // Slot 0 comes last in the chain, so its null data pointer ends the output: the links, flags
    // and padding that would follow are not written.
    text = Dump([&] { wxdgDumpBucketVector(f.vec(), 0); });
    const std::string cut = "  <nHandle_wxbrBucket value = \"65536\"/>\n  <pData_wxbrBucket MemAddr = \"Not Valid\"/>\n";
    EXPECT_EQ(text.substr(text.size() - cut.size()), cut) << text;
}

TEST_F(DsRecordsTest, SiteConfiguration)
{
    auto s = std::make_unique<XMLCfg_SiteCfgT>();
    s->siteID = 3;
    // Copies the digit and its terminating zero; siteIDBufLen counts the digit alone.
    memcpy(s->siteIDBuf, "3", 2);
    s->siteIDBufLen = 1;
    s->portNum = 8080;
    s->isDefault = 1;
    std::string tail = "<script src=\"/v.js\"></script>";
    s->gelkHTTPTailBuf = tail.data();
    s->gelkHTTPTailLen = static_cast<uint16_t>(tail.size());
    // An unreadable text keeps its length attribute of 5, with "Bad Address" in place of the
    // content.
    s->gelkHTTPSTailBuf = static_cast<char *>(UnreadablePage());
    s->gelkHTTPSTailLen = 5;
    // Only the address of the prefix is printed, not its text.
    s->siteSSLOnlyPrefix = const_cast<char *>("/secure");
    // Has no element in the expected output. Should a later change start printing it, both the
    // exact comparison and the search for secrets in Dump would fail.
    s->repositoryPassword = const_cast<char *>("hunter2");
    // The first two values are the ones printed: 1 as bESIPropagateRaw "true" and 4 as
    // nESIIncludeDepthMax.
    XMLCfg_EsiT esi{1, 4, 0, 0, 0, 0};
    s->esi = &esi;
    std::string text = Dump([&] { wxdgObjectDump(wxdgObjCfgSite, s.get(), 1); });
    const std::string expected = " <XMLCfg_SiteT MemAddr = \"" + Hex(s.get()) + "\">\n"
                                 "  <siteID value = \"3\"/>\n"
                                 "  <siteIDBuf value = \"3\"/>\n"
                                 "  <siteIDBufLen value = \"1\"/>\n"
                                 "  <portNum value = \"8080\"/>\n"
                                 "  <backlogTimeLimit value = \"0\"/>\n"
                                 "  <isDefault value = \"true\"/>\n"
                                 "  <vindlerOnPerSite value = \"false\"/>\n"
                                 "  <numAliases value = \"0\"/>\n"
                                 "  <numAccessLogs value = \"0\"/>\n"
                                 "  <gelkHTTPTailBuf length = \"" + std::to_string(tail.size()) +
                                 "\">&#x3C;script src=\"/v.js\">&#x3C;/script>\n  </gelkHTTPTailBuf>\n"
                                 "  <gelkHTTPSTailBuf length = \"5\">\n   Bad Address\n  </gelkHTTPSTailBuf>\n"
                                 "  <bSessionValueCanBeInURI value = \"false\"/>\n"
                                 "  <bSessionValueCanBeInCacheableURI value = \"false\"/>\n"
                                 "  <bSessionValueCanBeInCookie value = \"false\"/>\n"
                                 "  <siteSSLOnlyPrefix MemAddr = \"" + Hex(s->siteSSLOnlyPrefix) + "\"/>\n"
                                 "  <clientCert value = \"false\"/>\n"
                                 "  <bESIPropagateRaw value = \"true\"/>\n"
                                 "  <nESIIncludeDepthMax value = \"4\"/>\n"
                                 " </XMLCfg_SiteT>\n";
    EXPECT_EQ(text, expected);
}

TEST_F(DsRecordsTest, OriginServersWithAProxysCredentialsHidden)
{
    std::vector<wxosOriginT> tab(2);
    std::string ping = "GET /ping HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\n\r\n";
    tab[0].host = const_cast<char *>("origin.example");
    // Stored in network byte order, so the dump has to convert it back to show 8080.
    tab[0].port = htons(8080);
    tab[0].capacity = 10;
    tab[0].pingRequest = ping.data();
    tab[0].pingRequestLen = static_cast<uint32_t>(ping.size());
    tab[0].pingInterval = 30;
    tab[0].healthState = wxosHealthFailed;
    tab[1].host = const_cast<char *>("proxy.example");
    tab[1].port = htons(3128);
    tab[1].isProxy = 1;
    tab[1].proxyAuthString = const_cast<char *>("pxy-pass");
    tab[1].isMarlpost = 1;
    // The dump reads the origin table from these globals. They are swapped for the local table and
    // must be put back before tab is destroyed; only EXPECTs stand in between, so the function
    // cannot leave early.
    wxosOriginT *savedTab = LBFO_originServers;
    int32_t savedNum = LBFO_numOS;
    LBFO_originServers = tab.data();
    LBFO_numOS = 2;
    std::string text = Dump([&] { EXPECT_EQ(wxdgDumpOS(nullptr, 0), 0); });
    char addr[32];
    // This field is printed with %p, whose text for null depends on the C library, so the expected
    // text is made the same way instead of being written out.
    snprintf(addr, sizeof addr, "%p", static_cast<void *>(nullptr));
    const std::string expected0 = "<OriginServer index  = \"0\">\n"
                                  " <host value = \"origin.example\"/>\n"
                                  " <port value = \"8080\"/>\n"
                                  " <IPAddr value = \"" + std::string(addr) + "\"/>\n"
                                  " <capacity value = \"10\"/>\n"
                                  " <generation value = \"0\"/>\n"
                                  " <stopTime value = \"0\"/>\n"
                                  " <startTime value = \"0\"/>\n"
                                  " <failCounter value = \"0\"/>\n"
                                  " <numRetryAfterError value = \"0\"/>\n"
                                  " <pingRequest length = \"" + std::to_string(ping.size()) +
                                  "\" interval = \"30\">GET /ping HTTP/1.1%0D\nAuthorization: ********%0D\n%0D\n\n </pingRequest>\n"
                                  " <XMLCfg_SSLProtocolVersion value = \"0\"/>\n"
                                  " <isProxy value = \"false\"/>\n"
                                  " <isMarlPost value = \"false\"/>\n"
                                  " <isPingRunning value = \"false\"/>\n"
                                  " <pingFiberID value = \"0x0\"/>\n"
                                  " <serverType value = \"0\"/>\n"
                                  " <healthState value = \"1\"/>\n"
                                  "</OriginServer>\n";
    // The first entry is no proxy and has no proxyAuthString element at all. Its ping request is
    // 53 characters long, under the 64-character limit, and only the credentials in it are hidden.
    EXPECT_EQ(text.substr(0, expected0.size()), expected0);
    EXPECT_TRUE(Has(text, "<OriginServer index  = \"1\">\n <host value = \"proxy.example\"/>\n <port value = \"3128\"/>\n"));
    // A proxy with credentials shows that they exist but not what they are; the empty element
    // below tells the other case apart.
    EXPECT_TRUE(Has(text, " <isProxy value = \"true\"/>\n <proxyAuthString value = \"********\"/>\n <isMarlPost value = \"true\"/>\n"))
        << text;
    // A proxy without credentials shows the element empty.
    tab[1].proxyAuthString = nullptr;
    text = Dump([&] { wxdgDumpOS(nullptr, 0); });
    EXPECT_TRUE(Has(text, " <proxyAuthString value = \"\"/>\n")) << text;
    LBFO_originServers = savedTab;
    LBFO_numOS = savedNum;
}

}  // namespace
