// The administration server's reader of marlpost.xml on small variations
// of the sample configuration: every bad value stops the load with its
// report (checked in a child process, as some faults end it), the own
// CACHE element among the members, the descriptor count, the tuning
// settings with their defaults, and the readers' word rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "cfg_env.h"
#include "config/admxmlcfg.h"
#include "proc.h"
#include "security/wxse.h"
#include "utl/admxml.h"

namespace mp = marlposta;

namespace {
struct AdmCfgEnv : ::testing::Environment {
    void SetUp() override { CfgEnvSetUp(nullptr); }
};
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new AdmCfgEnv);

// The sample configuration with each (from, to) replacement applied once.
std::string Sample(std::initializer_list<std::pair<std::string, std::string>> edits = {})
{
    std::string text = SampleConfigFor(MARLPOST_HOME);
    for (const auto &e : edits) {
        const size_t at = text.find(e.first);
        if (at == std::string::npos) ADD_FAILURE() << "no " << e.first << " in the sample";
        else text.replace(at, e.first.size(), e.second);
    }
    return text;
}

// Loads the text with the administration server's reader.
int Load(const std::string &text);
// In a child: status 1 when the load refused the text, by its result or
// by ending the process.
[[noreturn]] void LoadInChild(const std::string &text)
{
    _exit(Load(text) == 1 ? 0 : 1);
}
int Load(const std::string &text)
{
    TempDir t;
    const std::string path = t.File("marlpost.xml");
    WriteFile(path, text);
    return mp::XMLCfg_LoadConfig(path.c_str());
}

const std::string kHost = "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"8888\"/>";
const std::string kCacheEnd = "  </CACHE>";
const std::string kLimits = "<RESOURCELIMITS MAXCACHESIZE_MB=\"256\" MAXINBOUNDCONNECTIONS=\"1024\"/>";

std::string OwnCacheElement()
{
    std::string text = Sample();
    const size_t a = text.find("<CACHE ");
    const size_t b = text.find("</CACHE>") + strlen("</CACHE>");
    return text.substr(a, b - a);
}

struct Refusal {
    const char *name;
    std::string from, to;
    std::string expect;  // regular expression on standard error
};
}  // namespace

TEST(AdmConfigLoad, EveryBadValueEndsTheStartWithItsReport)
{
    const std::string e13113 = "13113\\].*";
    const Refusal rows[] = {
        {"inbound connections 0", "MAXINBOUNDCONNECTIONS=\"1024\"", "MAXINBOUNDCONNECTIONS=\"0\"",
         e13113 + "marlpost:cfg:out_of_range\\(1,32767\\); attribute MAXINBOUNDCONNECTIONS, value 0, element "
                  "RESOURCELIMITS<-CACHE<-QUENVAR"},
        {"load limit 0", kHost, "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"8888\" LOADLIMIT=\"0\"/>",
         e13113 + "out_of_range\\(1,32767\\); attribute LOADLIMIT, value 0, element HOST<-GENERAL<-QUENVAR"},
        {"single header under 256", "<SECURITY/>", "<SECURITY><HTTPREQUEST MAXSINGLEHEADERSIZE=\"255\"/></SECURITY>",
         e13113 + "less_than_min\\(256\\); attribute MAXSINGLEHEADERSIZE, value 255, element HTTPREQUEST<-SECURITY"},
        {"origin connect time-out 0", kLimits, kLimits + "<QUENVARNETINFO OS_CONNECT_TIMEOUT=\"0\"/>",
         e13113 + "out_of_range\\(1,4294967295\\); attribute OS_CONNECT_TIMEOUT, value 0, element QUENVARNETINFO"},
        {"server type", kHost, "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"8888\" SERVERTYPE=\"Other\"/>",
         e13113 + "invalid_value; attribute SERVERTYPE, value Other, element HOST"},
        {"origin SSL word", kHost, "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"8888\" SSLENABLED=\"TLSV9\"/>",
         e13113 + "invalid_value; attribute SSLENABLED, value TLSV9"},
        {"origin port", kHost, "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"65536\"/>",
         e13113 + "invalid_port_num; attribute PORT, value 65536, element HOST"},
        {"map prefix", kHost, kHost + "<VIRTUALHOSTMAP NAME=\"v\" PORT=\"ANY\" URL=\"x/\"/>",
         e13113 + "invalid_port_num; attribute URL, value x/, element VIRTUALHOSTMAP"},
        {"map names an unknown host", kHost,
         kHost + "<VIRTUALHOSTMAP NAME=\"v\" PORT=\"80\"><HOSTREF HOSTID=\"nosuch\"/></VIRTUALHOSTMAP>",
         e13113 + "invalid_value; attribute HOSTID, value nosuch, element HOSTREF<-VIRTUALHOSTMAP<-GENERAL"},
        {"subnet address", "<SECURITY/>",
         "<SECURITY><SECURESUBNET ALLOW=\"LIST_OF_IPS\"><IP ADDR=\"300.1.1.1/8\"/></SECURESUBNET></SECURITY>",
         e13113 + "invalid_ip_address; attribute ADDR, value 300.1.1.1/8, element IP<-SECURESUBNET"},
        {"unsigned text", kLimits, "<RESOURCELIMITS MAXCACHESIZE_MB=\"12x\" MAXINBOUNDCONNECTIONS=\"5\"/>",
         e13113 + "invalid_unsigned_integer; attribute MAXCACHESIZE_MB, value 12x"},
        {"validity after 11", "<GLOBALCACHINGRULES/>",
         "<GLOBALCACHINGRULES><EXPIRATION><EXPIRATIONRULE NAME=\"e\" VALIDITYAFTER=\"11\"/></EXPIRATION>"
         "</GLOBALCACHINGRULES>",
         e13113 + "marlpost:cfg:repeated_element; attribute VALIDITYAFTER, value 11, element EXPIRATIONRULE<-EXPIRATION"},
        {"rewrite to a non-prefix", "<GLOBALCACHINGRULES/>",
         "<GLOBALCACHINGRULES><URLREWRITERULE MATCHTYPE=\"FULLSTRING\" REPLACETYPE=\"PREFIX\" MATCHSTRING=\"/a\" "
         "REPLACESTRING=\"b\"/></GLOBALCACHINGRULES>",
         e13113 + "invalid_value; attribute REPLACESTRING, value b, element URLREWRITERULE"},
        {"same origin twice", kHost, kHost + "<HOST NAME=\"127.0.0.1\" ID=\"origin2\" PORT=\"8888\"/>",
         "13119\\].*127\\.0\\.0\\.1.*8888"},
        {"plain and SSL origins in one map", kHost,
         kHost + "<HOST NAME=\"127.0.0.2\" ID=\"o2\" PORT=\"443\" SSLENABLED=\"SSL\"/>"
                 "<VIRTUALHOSTMAP NAME=\"v\" PORT=\"80\"><HOSTREF HOSTID=\"origin1\"/><HOSTREF HOSTID=\"o2\"/></VIRTUALHOSTMAP>",
         "13001\\].*v:80"},
        {"no own cache", "TAVRINHOME=\"" MARLPOST_HOME "\"", "TAVRINHOME=\"/elsewhere\"", "13079\\]"},
    };
    for (const Refusal &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string text = Sample({{r.from, r.to}});
        EXPECT_EXIT(LoadInChild(text), ::testing::ExitedWithCode(1), r.expect);
    }
}

TEST(AdmConfigLoad, TwoOwnCacheElementsAreRefusedOnce)
{
    const std::string own = OwnCacheElement();
    std::string second = own;
    // The second element describes this server too, on other ports.
    for (const char *p : {"8080", "8081", "8082", "8083"}) {
        const size_t at = second.find(p);
        if (at != std::string::npos) second.replace(at, 4, std::string("9") + (p + 1));
    }
    const std::string text = Sample({{own, own + "\n" + second}});
    EXPECT_EXIT(LoadInChild(text), ::testing::ExitedWithCode(1),
                "13082\\].*\n.*13113\\].*marlpost:cfg:repeated_element; attribute CACHE, value .*element CACHE<-QUENVAR");
}

TEST(AdmConfigLoad, MissingFileAndSchemaFaultReturnWithoutLoading)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mp::XMLCfg_LoadConfig("/nonexistent/dir/marlpost.xml"), 0);
    EXPECT_EQ(Load(Sample({{"<SECURITY/>", "<SECURITY><BOGUS/></SECURITY>"}})), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(HasEvent(err, 13111, "/nonexistent/dir/marlpost.xml")) << err;
    EXPECT_TRUE(HasEvent(err, 13128, ". Error no: ")) << err;
    EXPECT_FALSE(HasEvent(err, 13113)) << err;
}

TEST(AdmConfigLoad, MembersChainAndDescriptorCount)
{
    // One origin server of LOADLIMIT 100, this server of CAPACITY 30 first,
    // two others of CAPACITY 50 and 20 after it.
    const std::string own = OwnCacheElement();
    std::string mine = own;
    mine.replace(mine.find("<CACHE "), 7, "<CACHE CAPACITY=\"30\" ");
    const std::string peers =
        "<CACHE NAME=\"b\" TAVRINHOME=\"/elsewhere/b\" HOSTNAME=\"127.0.0.1\" CAPACITY=\"50\"/>\n"
        "<CACHE NAME=\"c\" TAVRINHOME=\"/elsewhere/c\" HOSTNAME=\"127.0.0.1\" CAPACITY=\"20\"/>\n";
    const std::string text = Sample({{own, mine + "\n" + peers},
                                     {kLimits, "<RESOURCELIMITS MAXCACHESIZE_MB=\"256\" MAXINBOUNDCONNECTIONS=\"200\"/>"}});
    ASSERT_EQ(Load(text), 1);
    ASSERT_TRUE(mp::globalCfg.cacheNode);
    EXPECT_STREQ(mp::globalCfg.cacheNode->name, "sample");
    EXPECT_EQ(mp::globalCfg.cacheNode->memberIndex, 0);
    ASSERT_TRUE(mp::globalCfg.next && mp::globalCfg.next->next);
    EXPECT_STREQ(mp::globalCfg.next->cacheNode->name, "c");
    EXPECT_STREQ(mp::globalCfg.next->next->cacheNode->name, "b");
    EXPECT_EQ(mp::globalCfg.next->next->next, nullptr);
    EXPECT_EQ(mp::globalCfg.cluster->numMembers, 3u);
    EXPECT_NE(mp::globalCfg.cluster->checksum, 0u);
    // 100/3 + 50/2 + 20/2 + 200 + 100: this server is not counted.
    EXPECT_EQ(mp::getRealFileDescriptorCount(), 33 + 25 + 10 + 200 + 100);

    // The example of two members: 100/2 + 50/1 + 200 + 100.
    const std::string two = Sample({{own, mine + "\n" + peers.substr(0, peers.find('\n') + 1)},
                                    {kLimits, "<RESOURCELIMITS MAXCACHESIZE_MB=\"256\" MAXINBOUNDCONNECTIONS=\"200\"/>"}});
    ASSERT_EQ(Load(two), 1);
    EXPECT_EQ(mp::getRealFileDescriptorCount(), 400);
}

TEST(AdmConfigLoad, RecordsAndDefaults)
{
    ASSERT_EQ(Load(Sample()), 1);
    const auto &g = mp::globalCfg;
    // No TWEAKINFO: the built-in defaults.
    EXPECT_EQ(g.internal->misc->shutdownTimeout, 15u);
    EXPECT_STREQ(g.internal->misc->builtinPingUrl, "/_tavrin_http_server_marlpost_static_.html");
    EXPECT_EQ(g.listenerSettings->netInfo->maxConnectCount, 5000u);
    EXPECT_EQ(g.listenerSettings->server->cgiTimeout, 900u);
    ASSERT_EQ(g.listenerSettings->numMimeTypes, 8u);
    EXPECT_STREQ(g.listenerSettings->mimeTypes[0]->type, "text/html");
    ASSERT_EQ(g.listenerSettings->mimeTypes[0]->numExtensions, 2u);
    EXPECT_STREQ(g.listenerSettings->mimeTypes[0]->extensions[0], "htm");
    EXPECT_STREQ(g.listenerSettings->mimeTypes[7]->type, "csv");
    // No HTTPREQUEST: both limits 0 and the default buffer size.
    EXPECT_EQ(g.security->maxSingleHeaderSize, 0u);
    EXPECT_EQ(mp::sizeofRealFile, 8703u);
    EXPECT_EQ(*g.compressionLevel, 1u);
    EXPECT_EQ(*g.eumGlueCookiePolicy, 1);
    ASSERT_TRUE(g.listeners && g.listeners->adminListener);
    EXPECT_EQ(g.listeners->count, 4u);
    EXPECT_EQ(g.listeners->adminListener->portType, mp::XMLCfg_PortAdministration);
    EXPECT_EQ(g.listeners->adminListener->port, 8083);
    ASSERT_TRUE(g.identity);
    // An empty USERID is the real user id.
    EXPECT_EQ(std::string(g.identity->userId), std::to_string(getuid()));

    // Without SEARCHKEYOPTIONS search keys are on, 20 a document.
    ASSERT_TRUE(g.globalRules);
    EXPECT_EQ(g.globalRules->searchKeyOptions.enabled, 1);
    EXPECT_EQ(g.globalRules->searchKeyOptions.maxKeysPerDoc, 20u);

    ASSERT_EQ(Load(Sample({{"<GLOBALCACHINGRULES/>",
                            "<GLOBALCACHINGRULES><URLREWRITERULE MATCHTYPE=\"PREFIX\" REPLACETYPE=\"PREFIX\" "
                            "IGNORECASE=\"YES\" MATCHSTRING=\"/Old\" REPLACESTRING=\"https://h/new\"/>"
                            "<ERRORPAGES><ERRORPAGE TYPE=\"BACKLOGREACHED\" URI=\"/b\"/><ERRORPAGE TYPE=\"NETWORK\" "
                            "URI=\"/n\"/><ERRORPAGE TYPE=\"CLIENTCERT\" URI=\"/c\"/></ERRORPAGES>"
                            "<EXPIRATION><EXPIRATIONRULE NAME=\"e\" MAXTIMEINCACHEAFTER=\"60\" VALIDITYAFTER=\"0\"/>"
                            "</EXPIRATION><MULTIVERSIONCOOKIES><MULTIVERSIONCOOKIESRULE NAME=\"m1\" COOKIE_NAME=\"z\" "
                            "CACHE_WITHOUT=\"YES\"/><MULTIVERSIONCOOKIESRULE NAME=\"m2\" COOKIE_NAME=\"a\" "
                            "CACHE_WITHOUT=\"NO\"/></MULTIVERSIONCOOKIES></GLOBALCACHINGRULES>"}})),
              1);
    const mp::XMLCfg_GlobalRulesT *rules = mp::globalCfg.globalRules;
    ASSERT_EQ(rules->numUrlRewriteRules, 1);
    EXPECT_STREQ(rules->urlRewriteRules[0].matchString, "/old");
    EXPECT_EQ(rules->urlRewriteRules[0].replaceScheme, 2u);
    ASSERT_TRUE(rules->errorPages);
    EXPECT_EQ(rules->errorPages->numPages, 3u);
    EXPECT_STREQ(rules->errorPages->otherPage, "/b");
    EXPECT_STREQ(rules->errorPages->networkPage, "/n");
    EXPECT_STREQ(rules->errorPages->clientCertPage, "/c");
    ASSERT_EQ(rules->expirationRules.count, 1u);
    EXPECT_EQ(rules->expirationRules.items[0].maxTimeInCacheAfter, 0u) << "validity 0 keeps nothing after";
    EXPECT_EQ(rules->expirationRules.items[0].expireSecs, -1);
    ASSERT_EQ(rules->mvCookieRules.count, 2u);
    EXPECT_STREQ(rules->mvCookieRules.items[0].cookieName, "a");

    ASSERT_EQ(Load(Sample({{"<SECURITY/>", "<SECURITY><HTTPREQUEST MAXSINGLEHEADERSIZE=\"1000\"/></SECURITY>"},
                           {"PORTTYPE=\"NORM\"", "PORTTYPE=\"administration\""},
                           {"PORTTYPE=\"STATISTICS\"", "PORTTYPE=\"ADMINISTRATION\""}})),
              1);
    EXPECT_EQ(mp::sizeofRealFile, 1513u);
    EXPECT_EQ(mp::globalCfg.listeners->items[0].portType, mp::XMLCfg_PortNone);
    // Of two administration listeners the first is the one.
    EXPECT_EQ(mp::globalCfg.listeners->adminListener, &mp::globalCfg.listeners->items[1]);
}

TEST(AdmConfigLoad, TuningSettingsCacheLevelWinsAndBadValuesFallBack)
{
    const std::string general =
        "<TWEAKINFO><TWEAKPARAM NAME=\"SHUTDOWNTIMEOUT\" VALUE=\"20\"/><TWEAKPARAM NAME=\"OSQUEUELIMIT\" VALUE=\"x\"/>"
        "<TWEAKPARAM NAME=\"CGITIMEOUT\" VALUE=\"7\"/><TWEAKPARAM NAME=\"IEHOSTHEADERBUG\" VALUE=\"a,b\"/>"
        "<TWEAKPARAM NAME=\"DNSRESOLUTION\" VALUE=\"always\"/><TWEAKPARAM NAME=\"OSTHROTTLELIMIT_KB\" VALUE=\"4\"/>"
        "<TWEAKPARAM NAME=\"STATSMGRLOGMODE\" VALUE=\"output\"/><TWEAKPARAM NAME=\"ADMINSERVERPID\" VALUE=\"\"/>"
        "</TWEAKINFO>";
    const std::string cache = "<TWEAKINFO><TWEAKPARAM NAME=\"SHUTDOWNTIMEOUT\" VALUE=\"30\"/>"
                              "<TWEAKPARAM NAME=\"NOSUCHNAME\" VALUE=\"1\"/></TWEAKINFO>";
    ASSERT_EQ(Load(Sample({{kHost, kHost + general}, {kCacheEnd, cache + kCacheEnd}})), 1);
    const auto &g = mp::globalCfg;
    EXPECT_EQ(g.internal->misc->shutdownTimeout, 30u);
    EXPECT_EQ(g.internal->misc->osQueueLimit, 30u);
    EXPECT_EQ(g.listenerSettings->server->cgiTimeout, 7u);
    ASSERT_EQ(g.internal->misc->ieHostHeaderBugCount, 2);
    EXPECT_STREQ(g.internal->misc->ieHostHeaderBug[1], "b");
    EXPECT_EQ(g.listenerSettings->netInfo->dnsResolution, 2u);
    EXPECT_EQ(g.internal->misc->osThrottleLimit, 4096u);
    EXPECT_EQ(g.internal->misc->statsMgrLogMode, 0u);
    EXPECT_EQ(g.internal->misc->statsMgrLogInterval, 0u);
    EXPECT_NE(std::string(g.listenerSettings->netInfo->adminServerPid).find("/marlpostadmin.pid"), std::string::npos);

    ::testing::internal::CaptureStderr();
    mp::XMLCfg_TweakLog();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(HasEvent(err, 13130, "OSQUEUELIMIT")) << err;
    EXPECT_TRUE(HasEvent(err, 13131, "NOSUCHNAME")) << err;
    EXPECT_TRUE(HasEvent(err, 13129, "CGITIMEOUT")) << err;
    EXPECT_FALSE(HasEvent(err, 13131, "CGITIMEOUT")) << err;
    EXPECT_FALSE(HasEvent(err, 13130, "STATSMGRLOGMODE")) << err;
}

TEST(AdmConfigLoad, ProxyPasswordIsReadBackOnlyWhenMarkedObscured)
{
    const struct {
        const char *attrs;
        const char *password;
    } rows[] = {
        {"ISPROXY=\"YES\" PROXYUSERNAME=\"u\" PROXYPASSWORD=\"9E9D9C\" ISPROXYPASSWORDPLAINTEXT=\"NO\"", "abc"},
        {"ISPROXY=\"YES\" PROXYUSERNAME=\"u\" PROXYPASSWORD=\"9e9d9c\" ISPROXYPASSWORDPLAINTEXT=\"NO\"", "abc"},
        {"ISPROXY=\"YES\" PROXYUSERNAME=\"u\" PROXYPASSWORD=\"9E9D9C\"", "9E9D9C"},
        {"ISPROXY=\"YES\" PROXYUSERNAME=\"u\" PROXYPASSWORD=\"\" ISPROXYPASSWORDPLAINTEXT=\"NO\"", ""},
        {"ISPROXY=\"NO\" PROXYUSERNAME=\"u\" PROXYPASSWORD=\"9E9D9C\"", nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.attrs);
        ASSERT_EQ(Load(Sample({{kHost, "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"8888\" " +
                                           std::string(r.attrs) + "/>"}})),
                  1);
        ASSERT_EQ(mp::globalCfg.numOriginServers, 1);
        const char *got = mp::globalCfg.originServers[0].proxyPassword;
        if (!r.password) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_TRUE(got);
            EXPECT_STREQ(got, r.password);
        }
    }
}

// ---- Readers on documents without the schema ---------------------------------

TEST(AdmConfigReaders, UnknownSubnetWordAdmitsOnlyThisMachine)
{
    const struct {
        const char *allow;
        uint32_t mode;
    } rows[] = {{"ALL", mp::XMLCfg_AllowAll},
                {"THIS_SUBNET", mp::XMLCfg_AllowThisSubnet},
                {"this_subnet", mp::XMLCfg_AllowThisMachineOnly},
                {"EVERYONE", mp::XMLCfg_AllowThisMachineOnly},
                {"LIST_OF_IPS", mp::XMLCfg_AllowListOfIps}};
    for (const auto &r : rows) {
        Doc d(std::string("<SECURESUBNET ALLOW=\"") + r.allow + "\"><IP ADDR=\"10.0.0.0/8\"/></SECURESUBNET>");
        mp::XMLCfg_SecureSubnetT *s = nullptr;
        ::testing::internal::CaptureStderr();
        Raised raised = CatchCfg([&](pdehCtx *ex) { s = mp::XMLCfg_Process_SecureSubnet(ex, d.Root(), pDefaultCtx_wxmmg); });
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(raised.raised) << r.allow;
        EXPECT_EQ(s->allow, r.mode) << r.allow;
        EXPECT_EQ(HasEvent(err, 13053, r.allow), r.mode == mp::XMLCfg_AllowThisMachineOnly) << err;
        EXPECT_EQ(s->count, r.mode == mp::XMLCfg_AllowListOfIps ? 1u : 0u);
    }
}

TEST(AdmConfigReaders, OwnCacheMatch)
{
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    std::string upper = host;
    for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const struct {
        const char *name;
        std::string attrs;
        const char *home, *instance, *component;
        int match;
    } rows[] = {
        {"instance with a final slash, component in other case", "TAVRININSTANCE=\"/U01/Inst/\" COMPONENTNAME=\"MP1\"",
         "/h", "/u01/inst", "mp1", 1},
        {"instance differs", "TAVRININSTANCE=\"/u01/inst2\" COMPONENTNAME=\"mp1\"", "/h", "/u01/inst", "mp1", 0},
        {"component missing", "TAVRININSTANCE=\"/u01/inst\"", "/h", "/u01/inst", "mp1", 0},
        {"instance without component: home decides", "TAVRINHOME=\"/h/\"", "/h", "/u01/inst", nullptr, 1},
        {"no product home", "TAVRININSTANCE=\"/u01/inst\" COMPONENTNAME=\"mp1\"", nullptr, "/u01/inst", "mp1", 0},
        {"home differs", "TAVRINHOME=\"/other\"", "/h", nullptr, nullptr, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        Doc d("<CACHE NAME=\"x\" HOSTNAME=\"" + upper + "\" " + r.attrs + "/>");
        EXPECT_EQ(mp::XMLCfg_IsMyCache(d.Root(), host, r.home, r.instance, r.component), r.match);
    }
    // Another name of the same IPv4 address.
    Doc byAddress("<CACHE NAME=\"x\" HOSTNAME=\"127.0.0.1\" TAVRINHOME=\"/h\"/>");
    EXPECT_EQ(mp::XMLCfg_IsMyCache(byAddress.Root(), "localhost", "/h", nullptr, nullptr), 1);

    Doc doc("<QUENVAR><GENERAL/><CACHE NAME=\"a\" TAVRINHOME=\"/x\" HOSTNAME=\"h\"/><OTHER/>"
            "<CACHE NAME=\"b\" TAVRINHOME=\"" MARLPOST_HOME "\" HOSTNAME=\"" + std::string(host) +
            "\"/><SITES><SITE NAME=\"s1\"/><SITE NAME=\"s2\"/></SITES></QUENVAR>");
    uint32_t index = 0;
    VezNode *mine = mp::XMLCfg_GetMyCacheNode(doc.ctx, &index);
    ASSERT_TRUE(mine);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(mp::XMLCfg_GetCacheNodeByID(doc.ctx, 2), mine);
    EXPECT_EQ(mp::XMLCfg_GetCacheNodeByID(doc.ctx, 0), nullptr);
    EXPECT_EQ(mp::XMLCfg_GetCacheNodeByID(doc.ctx, 3), nullptr);
    VezNode *s2 = mp::XMLCfg_GetSiteNodeByID(doc.ctx, 2);
    ASSERT_TRUE(s2);
    EXPECT_STREQ(static_cast<const char *>(VezGetAttribute(s2, "NAME")), "s2");
    EXPECT_EQ(mp::XMLCfg_GetSiteNodeByID(doc.ctx, 3), nullptr);
}

// ---- Validators ------------------------------------------------------------------

TEST(AdmConfigValidators, Passwords)
{
    const struct {
        const char *password;
        int check;
        int ok;
    } rows[] = {
        {"abcd1", 1, 1},       {"abc1", 1, 0},         {"a12345678901234567890123456789", 1, 1},
        {"a123456789012345678901234567890", 1, 0},       {"1abcde", 1, 0},  {"_abcd1", 1, 0},
        {"abc-d1", 1, 0},      {"abc d1", 1, 0},       {"abcdef", 1, 0},  {"VarChar2", 1, 0},
        {"a#$_b2", 1, 1},      {"", 1, 0},             {"", 0, 1},        {"x", 0, 1},
    };
    for (const auto &r : rows) {
        char hash[41] = {0};
        EXPECT_EQ(mp::IsValidPassword(r.password, hash, r.check), r.ok) << r.password << " check " << r.check;
        if (r.ok) {
            EXPECT_EQ(strlen(hash), 40u) << r.password;
        }
    }
    char a[41], b[41];
    ASSERT_EQ(mp::IsValidPassword("", a, 0), 1);
    ASSERT_EQ(Security_Basic_GenHash("", b), 1);
    EXPECT_STREQ(a, b);
}

TEST(AdmConfigValidators, Addresses)
{
    const struct {
        const char *text;
        int ok;
        int family;
    } rows[] = {{"any", 1, 2}, {"ANY", 1, 2}, {"10.1.2.3", 1, 2}, {"::1", 1, 10}, {"localhost", 0, 0},
                {"10.1.2", 0, 0}, {"", 0, 0}};
    for (const auto &r : rows) {
        mp::wxanetAddr a;
        memset(&a, 0xaa, sizeof a);
        EXPECT_EQ(mp::IsValidIPAddress(r.text, &a), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(a.family, r.family) << r.text;
        }
    }
    mp::wxanetAddr any;
    ASSERT_EQ(mp::IsValidIPAddress("any", &any), 1);
    EXPECT_EQ(any.addr[12] | any.addr[13] | any.addr[14] | any.addr[15], 0);

    mp::wxanetAddr addr, mask;
    EXPECT_EQ(mp::IsValidIPAddressMask("10.0.0.0/8", &addr, &mask), 1);
    EXPECT_EQ(mask.addr[12], 0xff);
    EXPECT_EQ(mask.addr[13], 0);
    EXPECT_EQ(mp::IsValidIPAddressMask("10.*.*.*", &addr, &mask), 1);
    EXPECT_EQ(mp::IsValidIPAddressMask("10.0.0.0/x", &addr, &mask), 0);

    mp::wxanetAddr r;
    EXPECT_EQ(mp::IsValidHostNameByAddrResolution("localhost", 2, &r), 1);
    EXPECT_EQ(r.family, 2);
    EXPECT_EQ(mp::IsValidHostNameByAddrResolution("", 0, &r), 0);
}

TEST(AdmConfigValidators, ProxyPasswordForm)
{
    char pw[] = "abc";
    char out[7] = {0};
    uint32_t n = 0;
    mp::wxseprpwEncryptProxyPassword(pw, 3, out, &n);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(strncasecmp(out, "9E9D9C", 6), 0) << out;
    EXPECT_NE(std::string(pw, 3), "abc") << "the caller's buffer no longer holds the password";
    char back[8];
    ASSERT_EQ(mp::wxseprpwDecryptProxyPassword(out, back), 1);
    EXPECT_STREQ(back, "abc");
    char inPlace[] = "9e9d9c";
    ASSERT_EQ(mp::wxseprpwDecryptProxyPassword(inPlace, inPlace), 1);
    EXPECT_STREQ(inPlace, "abc");
    char empty[1] = "";
    char e[1] = {'x'};
    mp::wxseprpwEncryptProxyPassword(empty, 0, e, &n);
    EXPECT_EQ(n, 0u);
    char bad[] = "9E9";
    EXPECT_EQ(mp::wxseprpwDecryptProxyPassword(bad, bad), 0);
    EXPECT_STREQ(bad, "");
}

// ---- Parse entry points -------------------------------------------------------------

TEST(AdmXmlParse, EntryPoints)
{
    TempDir t;
    const std::string bad = t.File("bad.xml");
    WriteFile(bad, Sample({{"<SECURITY/>", "<SECURITY><BOGUS/></SECURITY>"}}));
    DezCtx *schema = reinterpret_cast<DezCtx *>(1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mp::__XMLUTL_ParseXML(bad.c_str(), mp::XMLUTL_TypeSchema, &schema), nullptr);
    EXPECT_EQ(mp::__XMLUTL_ParseXML(t.File("none.xml").c_str(), mp::XMLUTL_TypeSchema, &schema), nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(HasEvent(err, 13128, ". Error no: ")) << err;
    EXPECT_TRUE(HasEvent(err, 13111, t.File("none.xml"))) << err;
    EXPECT_EQ(schema, nullptr);

    const std::string good = t.File("good.xml");
    WriteFile(good, Sample());
    VezCtx *ctx = mp::__XMLUTL_ParseXML(good.c_str(), mp::XMLUTL_TypeSchema, &schema);
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(schema);
    DezTerminate(schema);
    VezTerminate(ctx);

    // A failed parse into a caller's context leaves it usable.
    const char broken[] = "<a><b></a>";
    const char fine[] = "<a><b/></a>";
    VezCtx *c = mp::__XMLUTL_ParseXMLBuffer(nullptr, fine, static_cast<int32_t>(strlen(fine)), 0);
    ASSERT_TRUE(c);
    VezClean(c);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mp::__XMLUTL_ParseXMLBuffer(c, broken, static_cast<int32_t>(strlen(broken)), 0), nullptr);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(HasEvent(err, 13112)) << err;
    EXPECT_EQ(mp::__XMLUTL_ParseXMLBuffer(c, fine, static_cast<int32_t>(strlen(fine)), 0), c);
    VezTerminate(c);

    char out[8] = {'x'};
    EXPECT_EQ(mp::XMLUTL_ConvertToXML(out, "a", 0), -1);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(mp::XMLUTL_ConvertToXML(out, "", 0), 0);
    EXPECT_EQ(mp::XMLUTL_ConvertToXML(out, "<&", sizeof out), -1);
    EXPECT_EQ(mp::XMLUTL_ConvertToXML(out, "a<", sizeof out), 0);
    EXPECT_STREQ(out, "a&lt;");
}
