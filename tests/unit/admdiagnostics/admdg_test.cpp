// The administration server's trace-dump record dumps, written into a real
// dump file: document buffer lists and their buffers, strings with
// overflow blocks, the configured origin servers, and the connection
// fiber's state through the state-machine map.  Unreadable records come
// from a page without access rights.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "cache/admdbl.h"
#include "config/admxmlcfg.h"
#include "config/xmlcfg.h"
#include "diagnostics/admdg.h"
#include "diagnostics/wxdg.h"
#include "frontend/admfe.h"
#include "memmgr/admmm.h"
#include "string/wxstr.h"
#include "test_tmp.h"

namespace mp = marlposta;

namespace {

// Counts overlapping hits as well, since the search resumes one character after each match: "aa"
// is found twice in "aaa". The text to look for must not be empty, because an empty one matches at
// every position.
size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A page that cannot be read: records there are "Not Valid".
void *UnreadablePage()
{
    // Mapped once per process and shared by all tests. PROT_NONE makes any direct read of it
    // fault, so a dump function given this address must find out that it is unreadable before
    // touching a field.
    static void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page;
}

// Points the dump at a fresh file with the given size limit; Take() ends
// the dump and gives the file's text.
class DumpFile {
  public:
    // Redirects process-wide configuration, so only one instance may be alive at a time. An
    // assertion that returns cannot be used in a constructor, so a failed open is recorded as a
    // test failure and the test goes on.
    explicit DumpFile(uint32_t maxStrLen)
    {
        TEST_TMP_TEMPLATE(dir, "admdgXXXXXX");
        dir_ = mkdtemp(dir);
        path_ = dir_ + "/dump.xml";
        // Both globals are copied before anything is overwritten; the destructor puts these copies
        // back.
        saved_ = ::globalCfg.traceDump;
        savedHave_ = ::globalCfg.haveTraceDump;
        ::globalCfg.haveTraceDump = 1;
        // Clearing the whole structure leaves the name and the string limit set below as its only
        // non-zero settings. The open call takes no argument, so the name has to be in place
        // before it.
        memset(&::globalCfg.traceDump, 0, sizeof ::globalCfg.traceDump);
        snprintf(::globalCfg.traceDump.fileName, sizeof ::globalCfg.traceDump.fileName, "%s", path_.c_str());
        ::globalCfg.traceDump.maxStrLen = maxStrLen;
        wxdgSetProgram(&mp::wxdgAdminServer);
        ::wxdgDataStructuresInit();
        EXPECT_EQ(wxdgtioOpenFile(), 0);
    }
    // Does not close the dump, so Take() must have run before. The file is unlinked first because
    // rmdir removes only an empty directory. The program is set back to null, not to an earlier
    // value, so each new instance has to set it again.
    ~DumpFile()
    {
        ::globalCfg.traceDump = saved_;
        ::globalCfg.haveTraceDump = savedHave_;
        wxdgSetProgram(nullptr);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    std::string Take()
    {
        // Closed before reading, so that output still buffered by the writer has reached the file.
        // Call this once per instance, as the dump is not reopened.
        EXPECT_EQ(wxdgtioCloseFile(), 0);
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

  private:
    std::string       dir_, path_;
    XMLCfg_TraceDumpT saved_{};
    uint32_t          savedHave_ = 0;
};

// A data buffer of the list with the given bytes.
mp::DocumentBufferT *NewBuffer(const std::string &bytes)
{
    // Header and bytes share one allocation, which the caller releases with free(). The zero fill
    // leaves the next link null, so a buffer is the end of a chain until a test links it. The
    // length field gives the size of the data; no terminator is added.
    auto *b = static_cast<mp::DocumentBufferT *>(calloc(1, sizeof(mp::DocumentBufferT) + bytes.size()));
    b->length = static_cast<int32_t>(bytes.size());
    memcpy(b->data, bytes.data(), bytes.size());
    return b;
}

TEST(AdmTraceDumpRecords, BufferListWritesItsBuffersEscapedAndCutAtTheLimit)
{
    // The limit counts source bytes, not written ones: "<a&b>" has 5 bytes and is expected whole,
    // although its escaped form takes 15 characters, while the 16-byte second buffer is cut to 10.
    DumpFile file(10);
    mp::DocumentBufferList list{};
    mp::DocumentBufferT *first = NewBuffer("<a&b>");
    mp::DocumentBufferT *second = NewBuffer("0123456789abcdef");
    first->next = second;
    // The count ends the walk: the second buffer's link is never followed.
    second->next = static_cast<mp::DocumentBufferT *>(UnreadablePage());
    list.firstDataBuffer = first;
    list.numDataBuffer = 2;
    list.refCount = 3;
    list.isSmallDocument = 1;
    EXPECT_EQ(mp::wxdgDumpBufferList(&list, 1), 0);
    // The two functions report an unreadable record differently: the list dump still returns 0,
    // the buffer dump returns 2. Each writes a "Not Valid" line all the same. The second argument
    // is the indentation depth, seen as the number of leading spaces in the expected lines.
    EXPECT_EQ(mp::wxdgDumpBufferList(UnreadablePage(), 1), 0);
    EXPECT_EQ(mp::wxdgDumpDocumentBuffer(UnreadablePage(), 2), 2);
    const std::string text = file.Take();
    EXPECT_NE(text.find(" <DocumentBufferList MemAddr = \"0x"), std::string::npos) << text;
    EXPECT_NE(text.find("  <refCount value = \"3\"/>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  <isSmallDocument value = \"true\"/>\n"), std::string::npos) << text;
    // The list was zero-initialised and never given a response, so its null pointer is written as
    // an invalid record instead of being left out.
    EXPECT_NE(text.find("  <wxhtresT MemAddr = \"Not Valid\"/>\n"), std::string::npos) << text;
    // The pattern includes the "0x" of a real address, so the separately dumped unreadable buffer
    // does not add to this count.
    EXPECT_EQ(Count(text, "<cache_pDocumentBufferT MemAddr = \"0x"), 2u) << text;
    EXPECT_NE(text.find("   <length value = \"5\"/>\n"), std::string::npos) << text;
    // Only "<" and "&" become character references; ">" is written as it is.
    EXPECT_NE(text.find("<data>\n&#x3C;a&#x26;b>\n   </data>\n"), std::string::npos) << text;
    // 16 bytes cut at the limit of 10.
    EXPECT_NE(text.find("<data>\n0123456789\n   </data>\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("abcdef"), std::string::npos) << text;
    // The unreadable list is written as a self-closing element, so only the readable one has an
    // end tag.
    EXPECT_EQ(Count(text, "</DocumentBufferList>\n"), 1u) << text;
    EXPECT_NE(text.find(" <DocumentBufferList MemAddr = \"Not Valid\"/>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  <cache_pDocumentBufferT MemAddr = \"Not Valid\"/>\n"), std::string::npos) << text;
    free(first);
    free(second);
}

TEST(AdmTraceDumpRecords, BufferListShowsItsResponseWithoutCookieOrCredentialValues)
{
    wxmmCtx *ctx = wxmmCreateCtxF(mp::wxmmUsageTemporary, WXMM_COMMENT);
    wxhtresT *res = wxhtresNew(ctx);
    const wxtx reason = {2, const_cast<char *>("OK")};
    wxhtresSetFields(res, nullptr, 203, &reason);
    const struct {
        const char *name;
        const char *value;
    } headers[] = {{"Content-Type", "text/html"},        {"Set-Cookie", "sid=SECRET1"},
                   {"X-Note", "<a&b>"},                  {"cookie", "SECRET2"},
                   {"Authorization", "Basic SECRET3"},   {"Proxy-Authorization", "Basic SECRET4"},
                   {"X-Removed", "gone"}};
    for (const auto &h : headers) {
        // A wxtx carries an explicit length beside its pointer, which is not const; the casts only
        // satisfy that type.
        const wxtx n = {static_cast<uint32_t>(strlen(h.name)), const_cast<char *>(h.name)};
        const wxtx v = {static_cast<uint32_t>(strlen(h.value)), const_cast<char *>(h.value)};
        ASSERT_EQ(wxhthdrAddItemByName(&res->headers, &n, &v, nullptr), 0) << h.name;
    }
    const wxtx removed = {9, const_cast<char *>("X-Removed")};
    // Each search continues from the previous hit, so every item of that name is disabled, not
    // just the first. The items stay in the header list with the flag set, and the dump has to
    // skip them by it.
    for (wxhthdrItemT *it = wxhthdrFindItemByName(&res->headers, nullptr, &removed, 0); it;
         it = wxhthdrFindItemByName(&res->headers, it, &removed, 0))
        it->flags |= WXHT_ITEM_DISABLED;
    mp::DocumentBufferList list{};
    list.response = res;
    // Declared outside the block so that the text outlives the DumpFile, whose destructor has
    // already restored the configuration when the checks below run.
    std::string text;
    {
        DumpFile file(0);
        EXPECT_EQ(mp::wxdgDumpBufferList(&list, 1), 0);
        text = file.Take();
    }
    EXPECT_NE(text.find("  <wxhtresT MemAddr = \"0x"), std::string::npos) << text;
    EXPECT_NE(text.find("   <status value = \"203\"/>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("   <header name = \"Content-Type\">text/html</header>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("   <header name = \"X-Note\">&#x3C;a&#x26;b></header>\n"), std::string::npos) << text;
    // Withheld headers keep their name and the length of their value: "sid=SECRET1" gives 11 and
    // "SECRET2" gives 7. The lower-case "cookie" shows that the name is matched whatever its case.
    EXPECT_NE(text.find("   <header name = \"Set-Cookie\" length = \"11\"/>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("   <header name = \"cookie\" length = \"7\"/>\n"), std::string::npos) << text;
    // All four withheld values contain this word, so one search covers the cookies and both
    // authorization headers.
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("X-Removed"), std::string::npos) << text;
    EXPECT_NE(text.find("  </wxhtresT>\n"), std::string::npos) << text;
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

TEST(AdmTraceDumpRecords, StringWritesItsInlineTextAndEveryOverflowBlock)
{
    wxmmCtx *ctx = wxmmCreateCtxF(mp::wxmmUsageTemporary, WXMM_COMMENT);
    // The first 96 bytes are stored inline and each overflow block holds up to 208, so the block
    // count is the excess over 96 divided by 208, rounded up. For the last row that is 725 - 96 =
    // 629 bytes, which fill three blocks and leave 5 bytes for a fourth.
    const struct {
        uint32_t length;
        size_t   overflows;
    } rows[] = {{0, 0}, {96, 0}, {97, 1}, {96 + 208, 1}, {96 + 209, 2}, {96 + 3 * 208 + 5, 4}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.length);
        // A limit of 0 means no cut: the longest row expects all its 725 bytes back.
        DumpFile file(0);
        auto *s = static_cast<QuenStr *>(wxmmMallocF(ctx, 128, &initValZero_wxmmg, WXMM_COMMENT));
        QuenStr_Init(ctx, s, 128);
        std::string bytes(r.length, 'x');
        // Letters only, so the text never contains "<" or a line break, which the extraction below
        // relies on to tell text from tags.
        for (uint32_t i = 0; i < r.length; ++i) bytes[i] = static_cast<char>('a' + i % 26);
        QuenStr_CopyFromBufferN(s, bytes.data(), r.length, 0);
        EXPECT_EQ(mp::wxdgDumpQuenString(s, 0), 0);
        const std::string text = file.Take();
        EXPECT_NE(text.find(" <buflen value = \"96\"/>\n"), std::string::npos) << text;
        EXPECT_NE(text.find(" <string_length value = \"" + std::to_string(r.length) + "\"/>\n"), std::string::npos)
            << text;
        EXPECT_EQ(Count(text, "<overflow length = "), r.overflows) << text;
        // Every byte of the text is written once, in order.
        std::string written;
        // A tag line ends in ">" and a line break, and the line after it is text if it is neither
        // empty nor contains "<". For length 97 this collects the 96 inline letters and then the
        // single "s" of the overflow block.
        for (size_t at = text.find(">\n"); at != std::string::npos; at = text.find(">\n", at + 1)) {
            const size_t end = text.find("\n", at + 2);
            const std::string line = text.substr(at + 2, end - at - 2);
            if (!line.empty() && line.find('<') == std::string::npos) written += line;
        }
        EXPECT_EQ(written, bytes);
        EXPECT_EQ(text.find("WRONG_ADDRESS"), std::string::npos);
    }
    // A chain that breaks off ends the string's dump with the one line.
    {
        DumpFile file(0);
        auto *s = static_cast<QuenStr *>(wxmmMallocF(ctx, 128, &initValZero_wxmmg, WXMM_COMMENT));
        QuenStr_Init(ctx, s, 128);
        // The 300 bytes beyond the inline part make two blocks, of 208 and 92 bytes. Replacing the
        // link to the second leaves exactly one readable block, and the dump still returns 0 and
        // writes the end tag.
        const std::string bytes(96 + 300, 'q');
        QuenStr_CopyFromBufferN(s, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
        QuenStrNode *saved = s->pOverflow->pNext;
        s->pOverflow->pNext = static_cast<QuenStrNode *>(UnreadablePage());
        EXPECT_EQ(mp::wxdgDumpQuenString(s, 0), 0);
        // The real link is put back as soon as the dump is done, so nothing later follows the
        // unreadable address.
        s->pOverflow->pNext = saved;
        const std::string text = file.Take();
        EXPECT_EQ(Count(text, "<overflow length = \"208\">"), 1u) << text;
        EXPECT_NE(text.find(" WRONG_ADDRESS Marlpost TraceDump\n</QuenStr>\n"), std::string::npos) << text;
    }
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

TEST(AdmTraceDumpRecords, OriginServersNeverShowTheProxyCredentials)
{
    XMLCfg_OriginServerT hosts[2]{};
    XMLCfg_OriginServerT *list[2] = {&hosts[0], &hosts[1]};
    char direct[] = "origin.example", proxy[] = "proxy.example", ping[] = "/ping?a=1&b=2";
    char user[] = "proxyuser", password[] = "s3cret-pass";
    hosts[0].name = direct;
    hosts[0].port = 8080;
    hosts[0].pingUrl = ping;
    hosts[0].pingInterval = 30;
    hosts[1].name = proxy;
    hosts[1].port = 3128;
    hosts[1].isProxy = 1;
    hosts[1].proxyUserName = user;
    hosts[1].proxyPassword = password;
    // DumpFile saves only the trace-dump settings, so the server list is saved here. It points at
    // local variables and must be restored before they go out of scope.
    XMLCfg_OriginServerT **savedHosts = globalCfg.originServers;
    const int32_t savedCount = globalCfg.numOriginServers;
    globalCfg.originServers = list;
    globalCfg.numOriginServers = 2;
    DumpFile file(0);
    // The record argument is null because this dump takes its servers from the global
    // configuration.
    EXPECT_EQ(mp::wxdgDumpOS(nullptr, 0), 0);
    const std::string text = file.Take();
    globalCfg.originServers = savedHosts;
    globalCfg.numOriginServers = savedCount;
    EXPECT_NE(text.find("<OriginServer index = \"0\" MemAddr = \"0x"), std::string::npos) << text;
    EXPECT_NE(text.find("<OriginServer index = \"1\" MemAddr = \"0x"), std::string::npos) << text;
    EXPECT_NE(text.find(" <host length = \"14\">\norigin.example\n </host>\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" <port value = \"3128\"/>\n"), std::string::npos) << text;
    // The length is that of the unescaped request, 13 bytes, although "&" is written as six
    // characters.
    EXPECT_NE(text.find(" <pingRequest length = \"13\" interval = \"30\">\n/ping?a=1&#x26;b=2\n </pingRequest>\n"),
              std::string::npos)
        << text;
    // Only the second server is a proxy, so the mask appears once. It has eight characters
    // whatever the password's length, here 11.
    EXPECT_EQ(Count(text, "<proxyAuthString value = \"********\"/>"), 1u) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("proxyuser"), std::string::npos) << text;
    EXPECT_EQ(Count(text, "</OriginServer>\n"), 2u) << text;
}

// The shared driver writes this server's parts of the DataStructure block,
// in its order, and none of the cache server's (its HTTP configuration
// element, its marked current fiber).
TEST(AdmTraceDumpRecords, TheDataStructureBlockHoldsThisServersParts)
{
    DumpFile file(0);
    EXPECT_EQ(::wxdgLogDataStructures(0), 0);
    const std::string text = file.Take();
    const char *const parts[] = {"<DataStructure>\n <bQuenvarAdminServer value = \"1\"/>\n <CurrentFiber MemAddr = \"0x",
                                 "\n <Fibers MemAddr = \"0x", " </Fibers>\n", " <_HTTPState MemAddr = \"0x",
                                 " </_HTTPState>\n</DataStructure>\n"};
    // Each search starts behind the previous part, so the parts must appear in this order without
    // overlapping. Other text may stand between them, but the last one has to end the file.
    size_t at = 0;
    for (const char *part : parts) {
        const size_t found = text.find(part, at);
        // A missing part must stop the test here, since moving on from npos would give a
        // meaningless position.
        ASSERT_NE(found, std::string::npos) << part << "\n" << text;
        at = found + strlen(part);
    }
    EXPECT_EQ(at, text.size()) << text;
    EXPECT_EQ(text.find("_HTTPConfig"), std::string::npos) << text;
    EXPECT_EQ(text.find("Current = \"true\""), std::string::npos) << text;
}

TEST(AdmTraceDumpRecords, ConnectionFiberGetsItsStateDumpWithoutTheRequestBytes)
{
    auto conn = std::make_unique<mp::Params_Serv_HandleConn>();
    char request[] = "GET / HTTP/1.1\r\nCookie: session=topsecret\r\nAuthorization: Basic dXNlcjpwdw==\r\n\r\n";
    conn->pRecvBuf = request;
    conn->held = static_cast<uint32_t>(strlen(request));
    conn->nReqLen = 7;
    conn->bFirstRequest = 1;
    // The context points back to the connection that contains it, and the dump names the type of
    // that target.
    conn->context.pParams = conn.get();
    conn->context.bInternalResponse = 1;
    AsyncFunc frame{};
    frame.pfnState = mp::wxfeStateMachineFiber;
    frame.nState = 16;
    frame.pArg = conn.get();
    AsyncFunc other{};
    // A function the state-machine map does not know. Its frame is on top and links to the known
    // one, so the dump has to get past an unnamed frame to reach the connection's state.
    other.pfnState = [](int32_t, void **) -> int32_t { return 0; };
    other.pPrev = &frame;
    other.nState = 2;
    Fiber fiber{};
    fiber.pTop = &other;
    DumpFile file(0);
    EXPECT_EQ(mp::wxdgDumpFiber(&fiber, 0), 0);
    const std::string text = file.Take();
    EXPECT_NE(text.find("<Function Name = \"Unknown Function\" nState = \"2\" nAbortState = \"0\"/>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<Function Name = \"wxfeStateMachineFiber\" nState = \"16\" nAbortState = \"0\">\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<Params_Serv_HandleConn MemAddr = \"0x"), std::string::npos) << text;
    EXPECT_NE(text.find("<Params_Context MemAddr = \"0x"), std::string::npos) << text;
    EXPECT_NE(text.find("<pParams Type = \"Params_Serv_HandleConn\""), std::string::npos) << text;
    EXPECT_NE(text.find("<bInternalResponse value = \"true\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("<nReqLen value = \"7\"/>"), std::string::npos) << text;
    // The receive buffer is shown by its length alone; the cookie and the credentials in the
    // request must not appear in the dump.
    EXPECT_NE(text.find("<pRecvBuf length = \"" + std::to_string(strlen(request)) + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("<DocumentBufferList MemAddr = \"Not Valid\"/>"), std::string::npos) << text;
    EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;
    EXPECT_EQ(text.find("dXNlcjpwdw"), std::string::npos) << text;
    EXPECT_NE(text.find("</Params_Serv_HandleConn>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("</Function>\n"), std::string::npos) << text;
}

TEST(AdmTraceDumpRecords, SitesWriteTheirFieldsAndBadTailBuffers)
{
    XMLCfg_SiteCfgT site{};
    char tail[] = "<tail>";
    // The dump shows a zero-based index, one less than the site ID: 5 is written as 4.
    site.siteID = 5;
    site.portNum = 8443;
    site.numAliases = 2;
    site.gelkHTTPTailBuf = tail;
    site.gelkHTTPTailLen = 6;
    // A bad tail pointer spoils only its own field: the dump writes "Bad Address", goes on to the
    // client certificate and returns 0. An unreadable site record returns 2 instead.
    site.gelkHTTPSTailBuf = static_cast<char *>(UnreadablePage());
    site.gelkHTTPSTailLen = 4;
    site.clientCert = 2;
    DumpFile file(0);
    EXPECT_EQ(mp::wxdgDumpXMLCfgSiteT(&site, 0), 0);
    EXPECT_EQ(mp::wxdgDumpXMLCfgSiteT(UnreadablePage(), 0), 2);
    const std::string text = file.Take();
    EXPECT_NE(text.find(" <siteIndex value = \"4\"/>\n <portNum value = \"8443\"/>\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" <gelkHTTPTailBuf length = \"6\">\n&#x3C;tail>\n </gelkHTTPTailBuf>\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(" Bad Address\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" <clientCert value = \"2\"/>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("<XMLCfg_SiteT MemAddr = \"Not Valid\"/>\n"), std::string::npos) << text;
}

}  // namespace
