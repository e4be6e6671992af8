// The administration server's load of marlpost.xml (the shared reader
// with its rows) on small variations of the sample configuration: every
// bad value stops the load with its report (checked in a child process,
// as some faults end it), its own tuning names beside the shared ones,
// and the checks of values its screens take.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <atomic>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cfg_env.h"
#include "cgi_home.h"
#include "config/admcfg.h"
#include "config/admxmlcfg.h"
#include "config/xmlcfg.h"
#include "proc.h"
#include "security/wxse.h"
#include "utl/admxml.h"

namespace mp = marlposta;

namespace {
// Hooks the shared set-up into the test framework, which runs SetUp once before the first test of
// the program, so every test and each child process forked from it starts with that environment in
// place.
struct AdmCfgEnv : ::testing::Environment {
    void SetUp() override { CfgEnvSetUp(nullptr); }
};
// The call has to run at static initialisation, before main starts the tests, and a
// namespace-scope variable is what gives it a place to run. The framework takes ownership of the
// object, so nothing here deletes it.
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new AdmCfgEnv);

// The sample configuration with each (from, to) replacement applied once.
std::string Sample(std::initializer_list<std::pair<std::string, std::string>> edits = {})
{
    // Edits work in order on the text as the earlier ones left it. Each replaces the first
    // occurrence only, so a replacement may contain its own search text, as in kHost to kHost plus
    // more, without being applied again.
    std::string text = SampleConfigFor(MARLPOST_HOME);
    for (const auto &e : edits) {
        const size_t at = text.find(e.first);
        // A non-fatal failure, because the fatal assertions can't be used in a function that
        // returns a value. It stops a changed sample from silently turning a test into a load of
        // the unedited text.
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
    // Any result other than 1 becomes status 1, the status the tests also expect when the reader
    // ends the process itself. Because both paths look alike, the expected text on standard error
    // is what tells one fault from another. _exit skips the exit handlers and static destructors
    // inherited from the parent test process.
    _exit(Load(text) == 1 ? 0 : 1);
}
// Only the result comes back. What the load read stays in the process-wide globalCfg, where the
// tests that load in their own process look at it afterwards.
int Load(const std::string &text)
{
    TempDir t;
    const std::string path = t.File("marlpost.xml");
    WriteFile(path, text);
    return mp::XMLCfg_LoadConfig(path.c_str());
}

// Must match the sample letter for letter, since Sample looks for exact text. The tests use it
// both as the text to replace and as the start of the replacement, which adds siblings after the
// host within GENERAL.
const std::string kHost = "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"8888\"/>";
// Replacing this with new text followed by itself puts the new elements last inside the cache
// element.
const std::string kCacheEnd = "  </CACHE>";
const std::string kLimits = "<RESOURCELIMITS MAXCACHESIZE_MB=\"256\" MAXINBOUNDCONNECTIONS=\"1024\"/>";

// Cuts the first cache element out of the sample, from its opening tag through the end of its
// closing tag. The space in the search text keeps longer names such as CACHEABILITY from matching.
std::string OwnCacheElement()
{
    std::string text = Sample();
    const size_t a = text.find("<CACHE ");
    const size_t b = text.find("</CACHE>") + strlen("</CACHE>");
    return text.substr(a, b - a);
}

// One faulty configuration and the report it must give. The from and to fields are literal text,
// while expect is a regular expression, so brackets, dots and stars from a value need escaping in
// expect only.
struct Refusal {
    const char *name;
    std::string from, to;
    std::string expect;  // regular expression on standard error
};
}  // namespace

TEST(AdmConfigLoad, EveryBadValueEndsTheStartWithItsReport)
{
    // The expression may match anywhere in the child's output, so it can begin at the event number
    // and its closing bracket and leave out whatever is printed before them.
    const std::string e13113 = "13113\\].*";
    // Numeric rows sit just past a bound: 0 for a range of 1 to 32767, 255 for a minimum of 256,
    // 65536 for a port, 11 for a range of 0 to 10. The element path in a report runs from the
    // faulty element outwards to QUENVAR; a row may give only its beginning, because a partial
    // match is enough.
    const Refusal rows[] = {
        {"inbound connections 0", "MAXINBOUNDCONNECTIONS=\"1024\"", "MAXINBOUNDCONNECTIONS=\"0\"",
         e13113 + "marlpost:cfg:out_of_range\\(1, 32767\\); attribute MAXINBOUNDCONNECTIONS, value 0, element "
                  "RESOURCELIMITS<-CACHE<-QUENVAR"},
        {"load limit 0", kHost, "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"8888\" LOADLIMIT=\"0\"/>",
         e13113 + "out_of_range\\(1, 32767\\); attribute LOADLIMIT, value 0, element HOST<-GENERAL<-QUENVAR"},
        {"single header under 256", "<SECURITY/>", "<SECURITY><HTTPREQUEST MAXSINGLEHEADERSIZE=\"255\"/></SECURITY>",
         e13113 + "less_than_min\\(256\\); attribute MAXSINGLEHEADERSIZE, value 255, element HTTPREQUEST<-SECURITY"},
        {"origin connect time-out 0", kLimits, kLimits + "<QUENVARNETINFO OS_CONNECT_TIMEOUT=\"0\"/>",
         e13113 + "out_of_range\\(1, 4294967295\\); attribute OS_CONNECT_TIMEOUT, value 0, element QUENVARNETINFO"},
        {"server type", kHost, "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"8888\" SERVERTYPE=\"Other\"/>",
         e13113 + "invalid_value; attribute SERVERTYPE, value Other, element HOST"},
        {"origin SSL word", kHost, "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"8888\" SSLENABLED=\"TLSV9\"/>",
         e13113 + "invalid_value; attribute SSLENABLED, value TLSV9"},
        {"origin port", kHost, "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"65536\"/>",
         e13113 + "invalid_port_num; attribute PORT, value 65536, element HOST"},
        {"map prefix", kHost, kHost + "<VIRTUALHOSTMAP NAME=\"v\" PORT=\"80\" URL=\"x/\"/>",
         e13113 + "invalid_value; attribute URL, value x/, element VIRTUALHOSTMAP"},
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
         e13113 + "marlpost:cfg:out_of_range\\(0, 10\\); attribute VALIDITYAFTER, value 11, element EXPIRATIONRULE<-EXPIRATION"},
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
        {"listener address that does not resolve", "IPADDR=\"127.0.0.1\" PORT=\"8081\"",
         "IPADDR=\"no-such-host.invalid\" PORT=\"8081\"", "13007\\].*no-such-host\\.invalid"},
    };
    for (const Refusal &r : rows) {
        SCOPED_TRACE(r.name);
        // Built in the parent, so an edit whose search text is missing fails this test directly
        // instead of showing up only as an odd result of the child.
        const std::string text = Sample({{r.from, r.to}});
        // The statement runs in a child process, so a load that ends the process doesn't end the
        // test run, and nothing it leaves in globalCfg reaches the next row. Both the status and
        // the text must match.
        EXPECT_EXIT(LoadInChild(text), ::testing::ExitedWithCode(1), r.expect);
    }
}

// Gives the file two cache elements that both describe this server and expects two reports in a
// fixed order: 13082 first, then 13113 for the repeated element on a later line.
TEST(AdmConfigLoad, TwoOwnCacheElementsAreRefusedOnce)
{
    const std::string own = OwnCacheElement();
    std::string second = own;
    // The second element describes this server too, on other ports.
    for (const char *p : {"8080", "8081", "8082", "8083"}) {
        // Only the first occurrence of each port is changed, and a port the element doesn't use is
        // skipped. The first digit is swapped for a 9: for 8080, p + 1 is \"080\", which gives
        // 9080. The ports must differ so that the repeated element, not a shared port, is the
        // fault.
        const size_t at = second.find(p);
        if (at != std::string::npos) second.replace(at, 4, std::string("9") + (p + 1));
    }
    // The original element is replaced by itself followed by the altered copy, which makes them
    // siblings at the same level.
    const std::string text = Sample({{own, own + "\n" + second}});
    EXPECT_EXIT(LoadInChild(text), ::testing::ExitedWithCode(1),
                "13082\\].*\n.*13113\\].*marlpost:cfg:repeated_element; attribute CACHE, value .*element CACHE<-QUENVAR");
}

// These two faults return 0 instead of ending the process, so the loads run here without a child.
// A file that can't be opened gives 13111 with its path, and one the schema refuses gives 13128.
TEST(AdmConfigLoad, MissingFileAndSchemaFaultReturnWithoutLoading)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mp::XMLCfg_LoadConfig("/nonexistent/dir/marlpost.xml"), 0);
    EXPECT_EQ(Load(Sample({{"<SECURITY/>", "<SECURITY><BOGUS/></SECURITY>"}})), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(HasEvent(err, 13111, "/nonexistent/dir/marlpost.xml")) << err;
    EXPECT_TRUE(HasEvent(err, 13128, ". Error no: ")) << err;
    // The report for a bad value must be absent: both files are turned away before any single
    // setting is judged.
    EXPECT_FALSE(HasEvent(err, 13113)) << err;
}

// Sets tuning values at two levels, then checks first what the load stored and then what
// XMLCfg_TweakLog reports about the same settings.
TEST(AdmConfigLoad, TuningSettingsCacheLevelWinsAndBadValuesFallBack)
{
    // Mixes accepted values with refused ones: \"x\" where a number belongs, a host list for a
    // setting that isn't acted on, and a lower-case word. None of them may stop the load.
    const std::string general =
        "<TWEAKINFO><TWEAKPARAM NAME=\"SHUTDOWNTIMEOUT\" VALUE=\"20\"/><TWEAKPARAM NAME=\"OSQUEUELIMIT\" VALUE=\"x\"/>"
        "<TWEAKPARAM NAME=\"CGITIMEOUT\" VALUE=\"7\"/><TWEAKPARAM NAME=\"IEHOSTHEADERBUG\" VALUE=\"a,b\"/>"
        "<TWEAKPARAM NAME=\"DNSRESOLUTION\" VALUE=\"always\"/><TWEAKPARAM NAME=\"OSTHROTTLELIMIT_KB\" VALUE=\"4\"/>"
        "<TWEAKPARAM NAME=\"STATSMGRLOGMODE\" VALUE=\"output\"/><TWEAKPARAM NAME=\"ADMINSERVERPID\" VALUE=\"\"/>"
        "</TWEAKINFO>";
    const std::string cache = "<TWEAKINFO><TWEAKPARAM NAME=\"SHUTDOWNTIMEOUT\" VALUE=\"30\"/>"
                              "<TWEAKPARAM NAME=\"NOSUCHNAME\" VALUE=\"1\"/></TWEAKINFO>";
    // The first edit adds the settings to GENERAL, the second adds the others at the end of the
    // cache element. The check is fatal because the lines below follow pointers that only a
    // successful load is sure to have filled.
    ASSERT_EQ(Load(Sample({{kHost, kHost + general}, {kCacheEnd, cache + kCacheEnd}})), 1);
    // The shared reader's records; this server's own names keep their
    // values for it.
    const auto &g = ::globalCfg;
    // GENERAL says 20 and the cache element says 30; the cache element's value wins.
    EXPECT_EQ(g.internal->misc->shutdownTimeout, 30u);
    // The value \"x\" is no number, so 30 is the fallback, not something read from the file.
    EXPECT_EQ(g.internal->misc->osQueueLimit, 30);
    EXPECT_STREQ(::XMLCfg_TweakGetValue("CGITIMEOUT"), "7");
    // A setting nothing acts on is refused rather than accepted and ignored.
    EXPECT_EQ(g.internal->misc->ieHostHeaderBugCount, 0u);
    EXPECT_EQ(g.builtinListener->netInfo->dnsResolution, 2u);
    // The setting is given in kilobytes and stored in bytes: 4 times 1024 is 4096.
    EXPECT_EQ(g.internal->misc->osThrottleLimit, 4096u);
    EXPECT_EQ(g.internal->misc->statsMgrLogMode, 0u);
    EXPECT_EQ(g.internal->misc->statsMgrLogInterval, 0u);
    // An empty value doesn't leave the path empty; a name containing /marlpostadmin.pid is put in
    // its place.
    EXPECT_NE(std::string(g.builtinListener->netInfo->adminServerPidFile).find("/marlpostadmin.pid"),
              std::string::npos);

    ::testing::internal::CaptureStderr();
    ::XMLCfg_TweakLog();
    // The load only remembers what it thought of each setting, and this call writes it out, so the
    // capture surrounds the call and not the load.
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The three numbers separate the cases: 13129 for a setting taken, 13130 for a known name
    // whose value was refused, and 13131 for a name nobody knows.
    EXPECT_TRUE(HasEvent(err, 13130, "OSQUEUELIMIT")) << err;
    EXPECT_TRUE(HasEvent(err, 13130, "IEHOSTHEADERBUG")) << err;
    EXPECT_TRUE(HasEvent(err, 13131, "NOSUCHNAME")) << err;
    EXPECT_TRUE(HasEvent(err, 13129, "CGITIMEOUT")) << err;
    // CGITIMEOUT must be reported as taken and must not also be reported as unknown, which is what
    // a list holding just the shared reader's names would make of it.
    EXPECT_FALSE(HasEvent(err, 13131, "CGITIMEOUT")) << err;
    // The word is checked as written: "output" is not OUTPUT.
    EXPECT_TRUE(HasEvent(err, 13130, "STATSMGRLOGMODE")) << err;
}

// Loads one origin host per row and looks at the password kept for it. The obscured form is undone
// only when the plain-text attribute says NO; without that attribute the same digits are the
// password itself.
TEST(AdmConfigLoad, ProxyPasswordIsReadBackOnlyWhenMarkedObscured)
{
    // A null password means none may be stored, which differs from the empty string of the row
    // before it: a host that isn't a proxy drops the password, while an empty obscured one stays
    // empty. The first two rows show that the case of the hex digits doesn't matter.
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
        // Guards the index below, and also shows that repeated loads in one process start afresh:
        // if records piled up, the second row would find two origins.
        ASSERT_EQ(::globalCfg.numOriginServers, 1);
        const char *got = ::globalCfg.originServers[0]->proxyPassword;
        if (!r.password) {
            EXPECT_EQ(got, nullptr);
        } else {
            // Fatal, because the string comparison on the next line needs a real pointer to give a
            // useful message.
            ASSERT_TRUE(got);
            EXPECT_STREQ(got, r.password);
        }
    }
}

// ---- Readers on documents without the schema ---------------------------------

// ---- Validators ------------------------------------------------------------------

TEST(AdmConfigValidators, Passwords)
{
    // With the check on, the rows fix these rules: 5 to 30 characters (\"abc1\" has 4, the refused
    // long one has 31), a letter first, at least one digit, and besides letters and digits only
    // signs such as #, $ and _. VarChar2 meets all of that and is still refused. With the check
    // off, even an empty password passes.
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
        // Forty characters of hash and the terminator. The length is compared only for accepted
        // passwords, so nothing is required of the buffer after a refusal.
        char hash[41] = {0};
        EXPECT_EQ(mp::IsValidPassword(r.password, hash, r.check), r.ok) << r.password << " check " << r.check;
        if (r.ok) {
            EXPECT_EQ(strlen(hash), 40u) << r.password;
        }
    }
    // An empty password accepted without the check must hash exactly as Security_Basic_GenHash
    // does it, so that both routes to a stored hash agree. The assertions are fatal because the
    // buffers start uninitialised and are compared only once both calls have succeeded.
    char a[41], b[41];
    ASSERT_EQ(mp::IsValidPassword("", a, 0), 1);
    ASSERT_EQ(Security_Basic_GenHash("", b), 1);
    EXPECT_STREQ(a, b);
}

// Prefix lengths and wildcards go through the same validator. An IPv4 address occupies the last
// four of the sixteen bytes, so a prefix of 8 shows as 0xff in byte 12 and 0 in byte 13.
TEST(AdmConfigValidators, Addresses)
{
    mp::wxanetAddr addr, mask;
    EXPECT_EQ(mp::IsValidIPAddressMask("10.0.0.0/8", &addr, &mask), 1);
    EXPECT_EQ(mask.addr[12], 0xff);
    EXPECT_EQ(mask.addr[13], 0);
    EXPECT_EQ(mp::IsValidIPAddressMask("10.*.*.*", &addr, &mask), 1);
    // A prefix length that isn't a number refuses the whole text.
    EXPECT_EQ(mp::IsValidIPAddressMask("10.0.0.0/x", &addr, &mask), 0);

}

namespace {
// An address or mask as family and text (IPv4 in the low four bytes).
std::string AddrText(const mp::wxanetAddr &a)
{
    char text[64] = "";
    if (a.family == AF_INET) {
        snprintf(text, sizeof text, "2:%u.%u.%u.%u", a.addr[12], a.addr[13], a.addr[14], a.addr[15]);
        return text;
    }
    std::string out = "10:";
    for (int i = 0; i < 16; i += 2) {
        // Joins two bytes into one group: 0xfe and 0x80 become fe80. Groups lose their leading
        // zeros, but runs of zero groups are not shortened, so fe80:: reads fe80:0:0:0:0:0:0:0 and
        // the expected strings must be written out in full.
        snprintf(text, sizeof text, "%s%x", i ? ":" : "", (a.addr[i] << 8) | a.addr[i + 1]);
        out += text;
    }
    return out;
}
}  // namespace

// The trusted subnets the screen writes with wildcards are read as the
// cache server reads them: the same forms accepted, with the same address
// and mask.
TEST(AdmConfigValidators, WildcardSubnetsMeanWhatTheCacheServerReads)
{
    const struct {
        const char *text, *addr, *mask;
    } rows[] = {
        {"192.168.*.*", "2:192.168.0.0", "2:255.255.0.0"},
        {"*.1.*.3", "2:0.1.0.3", "2:0.255.0.255"},
        {"10.1.2.*", "2:10.1.2.0", "2:255.255.255.0"},
        {"192.168.*", nullptr, nullptr},
        {"10.*", nullptr, nullptr},
        {"192.168.1*.5", nullptr, nullptr},
        {"192.168.300.*", nullptr, nullptr},
        {"fe80::*", "10:fe80:0:0:0:0:0:0:0", "10:ffff:ffff:ffff:ffff:ffff:ffff:ffff:0"},
        {"1:2:3:4:5:6:7:*", "10:1:2:3:4:5:6:7:0", "10:ffff:ffff:ffff:ffff:ffff:ffff:ffff:0"},
        {"1::2::*", nullptr, nullptr},
        {"fe80::1*", nullptr, nullptr},
        {"::ffff:10.1.*.*", "2:10.1.0.0", "2:255.255.0.0"},
        {"10.1:*", nullptr, nullptr},
        {"*", nullptr, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        mp::wxanetAddr a{}, m{};
        const int ok = mp::IsValidIPAddressMask(r.text, &a, &m);
        EXPECT_EQ(ok, r.addr ? 1 : 0);
        // There is nothing to compare after a refusal, and a row whose verdict was wrong has
        // already been reported above.
        if (!ok || !r.addr) continue;
        EXPECT_EQ(AddrText(a), r.addr);
        EXPECT_EQ(AddrText(m), r.mask);
    }
}

// Turns a password into its hex form and back, with separate buffers and in place, then tries the
// empty and the malformed case.
TEST(AdmConfigValidators, ProxyPasswordForm)
{
    // A writable array and not a literal, because the call changes the buffer it is given.
    char pw[] = "abc";
    // Two hex digits for each of the three characters, and the terminator.
    char out[7] = {0};
    uint32_t n = 0;
    mp::wxseprpwEncryptProxyPassword(pw, 3, out, &n);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(strncasecmp(out, "9E9D9C", 6), 0) << out;
    // Compares exactly three bytes by length, since the overwritten buffer need not be readable as
    // a string.
    EXPECT_NE(std::string(pw, 3), "abc") << "the caller's buffer no longer holds the password";
    char back[8];
    ASSERT_EQ(mp::wxseprpwDecryptProxyPassword(out, back), 1);
    EXPECT_STREQ(back, "abc");
    // Input and output may be the same buffer, as each pair of digits yields a single character
    // and the result is never longer than what has been read.
    char inPlace[] = "9e9d9c";
    ASSERT_EQ(mp::wxseprpwDecryptProxyPassword(inPlace, inPlace), 1);
    EXPECT_STREQ(inPlace, "abc");
    char empty[1] = "";
    char e[1] = {'x'};
    mp::wxseprpwEncryptProxyPassword(empty, 0, e, &n);
    EXPECT_EQ(n, 0u);
    // An odd number of digits can't be split into pairs, so the call fails. The output buffer is
    // then left as an empty string, which a caller that ignores the result would read as no
    // password.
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
    // Starts as a made-up non-null value, so that finding it null after the failed parses shows
    // the parse code cleared it. Otherwise a caller could go on to release a context that was
    // never created.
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
    // On success the caller receives two objects, the document and the schema context, and has to
    // end both, as the lines below do.
    VezCtx *ctx = mp::__XMLUTL_ParseXML(good.c_str(), mp::XMLUTL_TypeSchema, &schema);
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(schema);
    DezTerminate(schema);
    VezTerminate(ctx);

    // A failed parse into a caller's context leaves it usable.
    const char broken[] = "<a><b></a>";
    const char fine[] = "<a><b/></a>";
    // A null context asks for a new one. VezClean then empties it so that the same context can
    // take the next text.
    VezCtx *c = mp::__XMLUTL_ParseXMLBuffer(nullptr, fine, static_cast<int32_t>(strlen(fine)), 0);
    ASSERT_TRUE(c);
    VezClean(c);
    ::testing::internal::CaptureStderr();
    // A null result here means only that the text failed to parse. The context passed in still
    // belongs to the caller and remains valid, which the following parse shows by returning the
    // same pointer; it is released once, at the end.
    EXPECT_EQ(mp::__XMLUTL_ParseXMLBuffer(c, broken, static_cast<int32_t>(strlen(broken)), 0), nullptr);
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(HasEvent(err, 13112)) << err;
    EXPECT_EQ(mp::__XMLUTL_ParseXMLBuffer(c, fine, static_cast<int32_t>(strlen(fine)), 0), c);
    VezTerminate(c);
}

// The schema context a process keeps serves one document after another:
// a refused document leaves nothing behind for the next, each checked
// document gets its schema defaults, and a call made while another thread
// holds the kept context checks with a context of its own.
TEST(AdmXmlParse, KeptSchemaServesEveryDocument)
{
    TempDir t;
    const std::string good = t.File("good.xml"), bad = t.File("bad.xml");
    WriteFile(good, Sample());
    WriteFile(bad, Sample({{"<SECURITY/>", "<SECURITY><BOGUS/></SECURITY>"}}));
    // The order matters: a good file follows a bad one, two bad ones follow each other, and a good
    // one comes last, so state left over from a refusal would show as a wrong verdict in a later
    // row.
    const struct {
        const std::string *path;
        bool valid;
    } rows[] = {{&good, true}, {&bad, false}, {&good, true}, {&bad, false}, {&bad, false}, {&good, true}};
    for (const auto &r : rows) {
        ::testing::internal::CaptureStderr();
        VezCtx *doc = mp::__XMLUTL_ParseXML(r.path->c_str(), mp::XMLUTL_TypeSchema, nullptr);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(doc != nullptr, r.valid) << *r.path << err;
        // The schema report must appear exactly when the document is refused, so one left over
        // from an earlier row would fail a valid row as well.
        EXPECT_EQ(HasEvent(err, 13128, ". Error no: "), !r.valid) << err;
        if (!doc) continue;
        // The sample leaves OSSTATE to its default, which the check fills in.
        VezNode *host = VezGetFirstElementChild(VezGetFirstElementChild(VezGetDocumentElement(doc), "GENERAL"), "HOST");
        ASSERT_TRUE(host);
        const char *state = static_cast<const char *>(VezGetAttribute(host, "OSSTATE"));
        EXPECT_STREQ(state ? state : "(none)", "ON");
        VezTerminate(doc);
    }
    // A parse alone checks nothing and fills in nothing.
    VezCtx *plain = mp::__XMLUTL_ParseXML(bad.c_str(), mp::XMLUTL_TypeParse, nullptr);
    ASSERT_TRUE(plain);
    VezNode *host = VezGetFirstElementChild(VezGetFirstElementChild(VezGetDocumentElement(plain), "GENERAL"), "HOST");
    EXPECT_EQ(VezGetAttribute(host, "OSSTATE"), nullptr);
    ::testing::internal::CaptureStderr();
    // Checks a tree that has already been parsed; the name passed in is what the report calls the
    // document, as there is no path to give.
    EXPECT_EQ(mp::XMLUTL_ValidateKept(plain, "plain"), 0);
    EXPECT_TRUE(HasEvent(::testing::internal::GetCapturedStderr(), 13128, "plain"));
    VezTerminate(plain);

    // Threads at once: each gets its answer, whichever holds the kept
    // context.
    std::vector<std::thread> threads;
    // Atomic, since several threads may add to it together. The threads only count, and the
    // comparison is made after they have all been joined.
    std::atomic<int> right{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // Each thread takes its own copy of i, which the loop goes on changing, and shares the
            // paths, which outlive the joins. Threads 0 and 2 read the good file and expect 1,
            // threads 1 and 3 read the bad one and expect 0, which makes four right answers.
            VezCtx *doc = mp::__XMLUTL_ParseXML((i % 2 ? bad : good).c_str(), mp::XMLUTL_TypeParse, nullptr);
            if (doc && mp::XMLUTL_ValidateKept(doc, "thread") == (i % 2 ? 0 : 1)) ++right;
            if (doc) VezTerminate(doc);
        });
    ::testing::internal::CaptureStderr();
    // All threads must be finished before the capture ends and before the locals they refer to go
    // out of scope.
    for (auto &th : threads) th.join();
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(right.load(), 4);
}

// The check of a written text validates it while it reads it, without a
// tree: every text the configuration read refuses is refused by the check
// with the same error, and every text it takes the check takes.  A text
// that breaks the schema before it stops being well formed is reported as
// one that does not parse, as the read reports it.
TEST(AdmXmlParse, WrittenTextCheckGivesTheReadsVerdict)
{
    TempDir t;
    // The valid flag is the schema's verdict, not the full load's. A made-up SERVERTYPE with
    // non-ASCII characters is valid here, although the load refuses an unknown one with 13113.
    const struct {
        const char *what;
        std::string text;
        bool valid;
    } rows[] = {
        {"the sample", Sample(), true},
        {"a value beyond ASCII", Sample({{kHost, "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"8888\" "
                                                 "SERVERTYPE=\"Caf\xC3\xA9 \xE2\x82\xAC\"/>"}}),
         true},
        {"an element the model does not take", Sample({{"<SECURITY/>", "<SECURITY><BOGUS/></SECURITY>"}}), false},
        {"a word outside its enumeration",
         Sample({{kHost, "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"8888\" OSSTATE=\"MAYBE\"/>"}}), false},
        {"the same wrong word twice",
         Sample({{kHost, "<HOST NAME=\"127.0.0.1\" ID=\"origin1\" PORT=\"8888\" OSSTATE=\"ON\"/>"
                         "<HOST NAME=\"127.0.0.2\" ID=\"origin2\" PORT=\"8888\" OSSTATE=\"MAYBE\"/>"}}),
         false},
        {"a required attribute missing", Sample({{kHost, "<HOST NAME=\"127.0.0.1\" ID=\"origin1\"/>"}}), false},
        {"no well-formed text", Sample({{"<SECURITY/>", "<SECURITY>"}}), false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = t.File("check.xml");
        WriteFile(path, r.text);
        ::testing::internal::CaptureStderr();
        VezCtx *read = mp::__XMLUTL_ParseXML(path.c_str(), mp::XMLUTL_TypeSchema, nullptr);
        const std::string readLog = ::testing::internal::GetCapturedStderr();
        // Only whether a document came back matters below, so it is released at once, before the
        // second capture begins.
        if (read) VezTerminate(read);
        ::testing::internal::CaptureStderr();
        const int checked = mp::XMLUTL_FileValidatesKept(path.c_str());
        const std::string checkLog = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(read != nullptr, r.valid) << readLog;
        EXPECT_EQ(checked, r.valid ? 1 : 0) << checkLog;
        // The same reports: 13111 for a text that does not parse, 13128
        // with the schema code's error number for one the schema refuses.
        EXPECT_EQ(EventTexts(checkLog, 13128), EventTexts(readLog, 13128)) << readLog << checkLog;
        EXPECT_EQ(EventTexts(checkLog, 13111), EventTexts(readLog, 13111)) << readLog << checkLog;
        EXPECT_EQ(EventTexts(checkLog, 13109), EventTexts(readLog, 13109)) << readLog << checkLog;
        // A valid text gives neither report. A refused one gives exactly one of the two, so it is
        // never called both unparsable and invalid.
        EXPECT_EQ(CountEvents(checkLog, 13128) + CountEvents(checkLog, 13111), r.valid ? 0u : 1u) << checkLog;
    }
}

// What made a file invalid, as the screens report it: the setting whose
// value broke a rule and the rule's bound, whether the value is short or
// far longer than any message.
TEST(AdmXmlParse, AnInvalidFileTellsTheSettingAndTheBound)
{
    TempDir t;
    // Puts a size into a request element. The rows go one past each end of the range, 65536 over
    // 65535 and 4094 under 4095, and must get back the bound and not the value.
    const auto request = [](const std::string &size) {
        return "<SECURITY><HTTPREQUEST MAXPOSTBODYSIZE_IF_REQUESTFILTERING_POSTBODY=\"" + size + "\"/></SECURITY>";
    };
    // Fifty times the permitted length of 100. The bound and the names must come through intact
    // however long the offending value is.
    const std::string longName(5000, 'e');
    const struct {
        const char *what;
        std::string text;
        uint32_t number;
        const char *element, *attribute, *limit;
        uint32_t exclusive;
    } rows[] = {
        {"above an inclusive maximum", Sample({{"<SECURITY/>", request("65536")}}), 292, "HTTPREQUEST",
         "MAXPOSTBODYSIZE_IF_REQUESTFILTERING_POSTBODY", "65535", 0},
        {"below an inclusive minimum", Sample({{"<SECURITY/>", request("4094")}}), 291, "HTTPREQUEST",
         "MAXPOSTBODYSIZE_IF_REQUESTFILTERING_POSTBODY", "4095", 0},
        {"past a maximum length", Sample({{"FILENAME=\"event_log\"", "FILENAME=\"" + longName + "\""}}), 222,
         "EVENTLOG", "FILENAME", "100", 0},
        {"short of a minimum length", Sample({{"FILENAME=\"event_log\"", "FILENAME=\"\""}}), 221, "EVENTLOG",
         "FILENAME", "1", 0},
        {"a word outside its enumeration", Sample({{"MODE=\"NEW\"", "MODE=\"NEWER\""}}), 290, "EVENTLOG", "MODE", "",
         0},
        {"no well-formed text", Sample({{"<SECURITY/>", "<SECURITY>"}}), 0, "", "", "", 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = t.File("check.xml");
        WriteFile(path, r.text);
        // The call is expected to settle every field, also where there is nothing to tell: an
        // enumeration fault has no bound and leaves the limit empty, and a text that isn't well
        // formed gives number 0 and empty names.
        mp::XMLUTL_InvalidT why;
        ::testing::internal::CaptureStderr();
        const int checked = mp::XMLUTL_FileValidatesKeptWhy(path.c_str(), &why);
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(checked, 0);
        EXPECT_EQ(why.number, r.number);
        EXPECT_STREQ(why.element, r.element);
        EXPECT_STREQ(why.attribute, r.attribute);
        EXPECT_STREQ(why.limit, r.limit);
        // Zero in every row, since all the bounds used here are inclusive.
        EXPECT_EQ(why.limitExclusive, r.exclusive);
    }
}

namespace {
// A document as the pending file would hold it.
std::string Printed(VezCtx *doc)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *fp = open_memstream(&text, &size);
    if (!fp) return "";
    (void)VezPrintStream(fp, VezGetDocumentElement(doc), 2, 0);
    // The stream's buffer pointer and size are dependable only after a flush or close, so this has
    // to come before the copy. The buffer then belongs to this function and is freed after
    // copying.
    fclose(fp);
    std::string out(text, size);
    free(text);
    return out;
}
}  // namespace

// An edit reads the configuration with the schema's defaults filled in
// without a check: what it then writes is what it wrote when its read
// validated, byte for byte, on configurations that leave many defaults to
// the schema (sites, caching rules with their selectors, members, the
// diagnostics); a document the schema refuses is still filled in, its
// fault left to the check of the written text.
TEST(AdmXmlParse, FillingInDefaultsEqualsAValidatedRead)
{
    TempDir t;
    std::string rules, sites;
    // Forty rules and forty sites with few attributes each leave many defaults to fill in, in
    // repeated and nested elements alike.
    for (int i = 0; i < 40; ++i) {
        rules += "<CACHEABILITYRULE NAME=\"rule" + std::to_string(i) + "\" CACHE=\"YES\"><SELECTORS><URLEXP TYPE=\"PREFIX\" "
                 "EXP=\"/p" + std::to_string(i) + "/\"/></SELECTORS></CACHEABILITYRULE>\n";
        sites += "    <SITE NAME=\"site" + std::to_string(i) + ".test\" PORT=\"8080\"/>\n";
    }
    const struct {
        const char *what;
        std::string text;
    } rows[] = {
        {"sample", Sample()},
        {"sites, rules and diagnostics",
         Sample({{"<SECURITY/>", "<SECURITY><DEBUGINFO SWITCHSTRING=\"~dbg\"/></SECURITY>"},
                 {"<GLOBALCACHINGRULES/>", "<GLOBALCACHINGRULES><CACHEABILITY>\n" + rules + "</CACHEABILITY></GLOBALCACHINGRULES>"},
                 {"    <ALL_OTHER_SITES/>", sites + "    <ALL_OTHER_SITES/>"}})},
        {"three members", WithMoreCaches(Sample(), 2, 3)},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = t.File("filled.xml");
        WriteFile(path, r.text);
        VezCtx *validated = mp::__XMLUTL_ParseXML(path.c_str(), mp::XMLUTL_TypeSchema, nullptr);
        ASSERT_TRUE(validated);
        VezCtx *filled = mp::__XMLUTL_ParseXML(path.c_str(), mp::XMLUTL_TypeParse, nullptr);
        ASSERT_TRUE(filled);
        // Printed before the defaults go in, because the call below changes this same tree in
        // place.
        const std::string bare = Printed(filled);
        EXPECT_EQ(mp::XMLUTL_FillDefaultsKept(filled, "filled"), 1);
        EXPECT_EQ(Printed(filled), Printed(validated));
        // Without this the comparison above could pass on a text that has no defaults to add.
        EXPECT_NE(Printed(filled), bare) << "the schema's defaults are filled in";
        VezTerminate(validated);
        VezTerminate(filled);
    }
    // An undeclared element and a wrong value: no check, the defaults of
    // the rest are there.
    const std::string path = t.File("bad.xml");
    WriteFile(path, Sample({{"<SECURITY/>", "<SECURITY><BOGUS/></SECURITY>"}, {"<GLOBALCACHINGRULES/>", "<GLOBALCACHINGRULES NOPE=\"1\"/>"}}));
    VezCtx *bad = mp::__XMLUTL_ParseXML(path.c_str(), mp::XMLUTL_TypeParse, nullptr);
    ASSERT_TRUE(bad);
    // Success here means that the defaults were filled in, not that the document is valid. The
    // same tree is refused by the validation further down.
    EXPECT_EQ(mp::XMLUTL_FillDefaultsKept(bad, "bad"), 1);
    VezNode *host = VezGetFirstElementChild(VezGetFirstElementChild(VezGetDocumentElement(bad), "GENERAL"), "HOST");
    ASSERT_TRUE(host);
    const char *state = static_cast<const char *>(VezGetAttribute(host, "OSSTATE"));
    EXPECT_STREQ(state ? state : "(none)", "ON");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mp::XMLUTL_ValidateKept(bad, "bad"), 0);
    (void)::testing::internal::GetCapturedStderr();
    VezTerminate(bad);
    // No document element: the 13128 report.
    ::testing::internal::CaptureStderr();
    // With no document there is nothing to fill in, so the call returns 0 and reports it under the
    // name it was given.
    EXPECT_EQ(mp::XMLUTL_FillDefaultsKept(nullptr, "none"), 0);
    EXPECT_TRUE(HasEvent(::testing::internal::GetCapturedStderr(), 13128, "none"));
}

namespace {
// Tests that add a site put it in front of this element and repeat the element after it, which
// keeps it behind the named sites.
const std::string kOtherSites = "<ALL_OTHER_SITES/>";
// The empty rules element of the sample, replaced as a whole by one with content.
const std::string kNoRules = "<GLOBALCACHINGRULES/>";
// A caching rule of the path with the children after its selectors.
std::string Rule(const std::string &exp, const std::string &children = "")
{
    return "<CACHEABILITYRULE CACHE=\"YES\"><SELECTORS><URLEXP EXP=\"" + exp + "\"/></SELECTORS>" + children +
           "</CACHEABILITYRULE>";
}
// Deliberately an open fragment: the rules element is not closed, so each user appends its own
// CACHEABILITY part and the closing tag. Rules gr and gr2 share session gs, and m1 and m2 share
// cookie lang; the rows on two rules of one session or cookie depend on these pairs.
const std::string kGlobalRefs =
    "<GLOBALCACHINGRULES><SESSIONS><SESSIONDEF NAME=\"gs\"/><SESSIONCACHINGRULE NAME=\"gr\" SESSIONNAME=\"gs\" "
    "CACHEWITH=\"YES\" CACHEWITHOUT=\"NO\"/><SESSIONCACHINGRULE NAME=\"gr2\" SESSIONNAME=\"gs\" CACHEWITH=\"NO\" "
    "CACHEWITHOUT=\"YES\"/></SESSIONS><EXPIRATION><EXPIRATIONRULE NAME=\"e\"/></EXPIRATION><MULTIVERSIONCOOKIES>"
    "<MULTIVERSIONCOOKIESRULE NAME=\"m1\" COOKIE_NAME=\"lang\" CACHE_WITHOUT=\"NO\"/><MULTIVERSIONCOOKIESRULE NAME=\"m2\" "
    "COOKIE_NAME=\"lang\" CACHE_WITHOUT=\"NO\"/></MULTIVERSIONCOOKIES>";
}  // namespace

// Same method as the test of bad values above, for faults within sites and caching rules: bad
// values, expressions that don't compile, references to unknown names, and rules that conflict
// with one another.
TEST(AdmConfigLoad, SiteAndRuleFaultsEndTheStartWithTheirReport)
{
    const std::string e13113 = "13113\\].*";
    // Faulty expressions have an unclosed bracket, such as s(id or a[b, and the expected text
    // repeats them escaped. Reference faults have event numbers of their own and name what is
    // missing or shared: two cookie rules on lang give 13121 with the path /x and the cookie.
    const Refusal rows[] = {
        {"site port 0", kOtherSites, "<SITE NAME=\"s\" PORT=\"0\"/>" + kOtherSites,
         e13113 + "marlpost:cfg:invalid_port_num; attribute PORT, value 0, element SITE<-GENERAL<-QUENVAR"},
        {"site prefix without a slash", kOtherSites, "<SITE NAME=\"s\" PORT=\"80\" URL=\"x/\"/>" + kOtherSites,
         e13113 + "marlpost:cfg:invalid_value; attribute URL, value x/, element SITE<-GENERAL"},
        {"backlog limit text", kOtherSites, "<SITE NAME=\"s\" PORT=\"80\" REQUESTBACKLOGTIMELIMIT=\"9s\"/>" + kOtherSites,
         e13113 + "marlpost:cfg:invalid_value; attribute REQUESTBACKLOGTIMELIMIT, value 9s, element SITE"},
        {"inactivity minutes text", kOtherSites,
         "<SITE NAME=\"s\" PORT=\"80\"><SESSIONS><SESSIONDEF NAME=\"d\" INACTIVITYTIMEOUT_MINUTES=\"-2\"/></SESSIONS>"
         "</SITE>" + kOtherSites,
         e13113 + "marlpost:cfg:invalid_unsigned_integer; attribute INACTIVITYTIMEOUT_MINUTES, value -2, element "
                  "SESSIONDEF<-SESSIONS<-SITE<-GENERAL"},
        {"parameter name that is no expression", kNoRules,
         "<GLOBALCACHINGRULES><SESSIONS><SESSIONDEF NAME=\"d\" URLPARAM=\"s(id\"/></SESSIONS></GLOBALCACHINGRULES>",
         e13113 + "marlpost:cfg:internal_regex_syntaxerror; attribute URLPARAM, value s\\(id, element SESSIONDEF"},
        {"selector expression", kNoRules,
         "<GLOBALCACHINGRULES><CACHEABILITY>" + Rule(".*/a[b.*") + "</CACHEABILITY></GLOBALCACHINGRULES>",
         e13113 + "marlpost:cfg:urlregex_syntaxerror; attribute EXP, value \\.\\*/a\\[b\\.\\*, element "
                  "URLEXP<-SELECTORS<-CACHEABILITYRULE<-CACHEABILITY<-GLOBALCACHINGRULES"},
        {"POST expression", kNoRules,
         "<GLOBALCACHINGRULES><CACHEABILITY><CACHEABILITYRULE CACHE=\"YES\"><SELECTORS><URLEXP EXP=\"/p\"/>"
         "<POSTEXP EXP=\"(x\"/></SELECTORS></CACHEABILITYRULE></CACHEABILITY></GLOBALCACHINGRULES>",
         e13113 + "marlpost:cfg:urlregex_syntaxerror; attribute EXP, value \\(x, element POSTEXP<-SELECTORS"},
        {"monitoring rule expression", kOtherSites,
         "<SITE NAME=\"s\" PORT=\"80\"><VINDLERINSTRUMENTATION><VINDLERINSTRUMENTATIONRULE "
         "EXCLUDEORINCLUDE=\"INCLUDE\"><URLEXP EXP=\"a(\"/></VINDLERINSTRUMENTATIONRULE></VINDLERINSTRUMENTATION>"
         "</SITE>" + kOtherSites,
         e13113 + "marlpost:cfg:urlregex_syntaxerror; attribute EXP, value a\\(, element URLEXP<-VINDLERINSTRUMENTATIONRULE"},
        {"monitoring rule's own regular expression", kOtherSites,
         "<SITE NAME=\"s\" PORT=\"80\"><VINDLERINSTRUMENTATION><VINDLERINSTRUMENTATIONRULE EXP=\"a(\" "
         "EXPTYPE=\"REGEXP\" EXCLUDEORINCLUDE=\"INCLUDE\"/></VINDLERINSTRUMENTATION></SITE>" + kOtherSites,
         e13113 + "marlpost:cfg:urlregex_syntaxerror; attribute EXP, value a\\(, element VINDLERINSTRUMENTATIONRULE<-VINDLERINSTRUMENTATION"},
        {"unknown session of a site rule", kOtherSites,
         "<SITE NAME=\"s\" PORT=\"80\"><SESSIONS><SESSIONCACHINGRULE NAME=\"r\" SESSIONNAME=\"nosuch\" "
         "CACHEWITH=\"YES\" CACHEWITHOUT=\"YES\"/></SESSIONS></SITE>" + kOtherSites,
         "13074\\].*nosuch"},
        {"session rule that caches nothing", kNoRules,
         "<GLOBALCACHINGRULES><SESSIONS><SESSIONDEF NAME=\"d\"/><SESSIONCACHINGRULE NAME=\"r\" SESSIONNAME=\"d\" "
         "CACHEWITH=\"NO\" CACHEWITHOUT=\"NO\"/></SESSIONS></GLOBALCACHINGRULES>",
         "13120\\].*d"},
        {"unknown expiration rule", kNoRules,
         kGlobalRefs + "<CACHEABILITY>" + Rule("/x", "<EXPIRATIONREF EXPREF=\"nosuch\"/>") +
             "</CACHEABILITY></GLOBALCACHINGRULES>",
         "13076\\].*nosuch"},
        {"unknown cookie rule", kNoRules,
         kGlobalRefs + "<CACHEABILITY>" + Rule("/x", "<MVCREF MVCREF=\"nosuch\"/>") + "</CACHEABILITY></GLOBALCACHINGRULES>",
         "13077\\].*nosuch"},
        {"unknown session caching rule", kNoRules,
         kGlobalRefs + "<CACHEABILITY>" + Rule("/x", "<SESSIONCACHINGREF SCREF=\"nosuch\"/>") +
             "</CACHEABILITY></GLOBALCACHINGRULES>",
         "13078\\].*nosuch"},
        {"two cookie rules of one cookie", kNoRules,
         kGlobalRefs + "<CACHEABILITY>" + Rule("/x", "<MVCREF MVCREF=\"m1\"/><MVCREF MVCREF=\"m2\"/>") +
             "</CACHEABILITY></GLOBALCACHINGRULES>",
         "13121\\].*/x.*lang"},
        {"two session rules of one session", kNoRules,
         kGlobalRefs + "<CACHEABILITY>" +
             Rule("/y", "<SESSIONCACHINGREF SCREF=\"gr\"/><SESSIONCACHINGREF SCREF=\"gr2\"/>") +
             "</CACHEABILITY></GLOBALCACHINGRULES>",
         "13122\\].*/y.*gs"},
        {"global rule naming a site's session rule", kNoRules, kGlobalRefs + "<CACHEABILITY>" +
             Rule("/z", "<SESSIONCACHINGREF SCREF=\"sr\"/>") + "</CACHEABILITY></GLOBALCACHINGRULES>",
         "13078\\].*sr"},
    };
    for (const Refusal &r : rows) {
        SCOPED_TRACE(r.name);
        std::string text = Sample({{r.from, r.to}});
        // This row needs a second edit, which the single from and to pair can't hold, so it is
        // picked out by its name. Renaming the row without changing this line would drop the site,
        // and the row would then test just an unknown name.
        if (strcmp(r.name, "global rule naming a site's session rule") == 0) {
            // Defines session rule sr within a site, so the name does exist in the configuration.
            // The expected 13078 shows that a global rule can't refer to a rule that belongs to a
            // site.
            const std::string site = "<SITE NAME=\"s\" PORT=\"80\"><SESSIONS><SESSIONDEF NAME=\"ss\"/>"
                                     "<SESSIONCACHINGRULE NAME=\"sr\" SESSIONNAME=\"ss\" CACHEWITH=\"YES\" "
                                     "CACHEWITHOUT=\"NO\"/></SESSIONS></SITE>";
            text.replace(text.find(kOtherSites), kOtherSites.size(), site + kOtherSites);
        }
        // Runs in a child for the same reason as before: these faults may end the process, and no
        // row may leave its configuration to the next.
        EXPECT_EXIT(LoadInChild(text), ::testing::ExitedWithCode(1), r.expect);
    }
}

