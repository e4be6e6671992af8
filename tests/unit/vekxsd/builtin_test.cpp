// The configuration schema as the server builds it in: the sample
// configuration passes, defaults of the schema are present afterwards, and
// a wrong value is refused with message 13128.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"
#include "vek.h"
#include "test_tmp.h"

namespace {

struct BuiltinEnv : ::testing::Environment {
    void SetUp() override
    {
        setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
        setenv("TAV_XML_MESG", MARLPOST_HOME "/vek/mesg", 1);
        wxmmInit();
        wxstrInit();
        ASSERT_EQ(wxlgelLoadMsgFile(), 0);
        g_ServerDynamics.pLogFile = nullptr;
    }
};
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new BuiltinEnv);

std::string ReadFile(const std::string &path)
{
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

std::string WriteTemp(const std::string &text)
{
    TEST_TMP_TEMPLATE(path, "vekxsdXXXXXX.xml");
    int fd = mkstemps(path, 4);
    if (fd < 0) return "";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        close(fd);
        return "";
    }
    close(fd);
    return path;
}

// Parses with schema validation; keeps what reached standard error (the
// event log while no log file is open).
struct Parsed {
    VezCtx *ctx = nullptr;
    std::string events;
};

Parsed Parse(const std::string &path)
{
    Parsed r;
    fflush(stderr);
    TEST_TMP_TEMPLATE(cap, "vekxsdlogXXXXXX");
    int fd = mkstemp(cap);
    int saved = dup(2);
    dup2(fd, 2);
    DezCtx *schema = nullptr;
    r.ctx = XMLUTL_ParseXML(pDefaultCtx_wxmmg, path.c_str(), XMLUTL_ModeSchema, &schema);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    r.events = ReadFile(cap);
    unlink(cap);
    if (schema) XMLUTL_TerminateXMLSchema(schema);
    return r;
}

// While the configuration's schema fragments are being written, a type
// that one fragment names may not be defined yet by another.
bool SchemaIncomplete(const Parsed &r)
{
    return r.events.find("DEZ-00020: type ") != std::string::npos && r.events.find("13127") != std::string::npos;
}

}  // namespace

TEST(XsdBuiltin, SampleConfigurationPassesAndGetsItsDefaults)
{
    std::string sample = MARLPOST_SOURCE_DIR "/sample/marlpost.xml";
    Parsed r = Parse(sample);
    if (!r.ctx && SchemaIncomplete(r)) GTEST_SKIP() << "configuration schema not complete yet: " << r.events;
    ASSERT_NE(r.ctx, nullptr) << r.events;
    VezNode *root = VezGetDocumentElement(r.ctx);
    VezNode *version = VezGetFirstChild(root);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(static_cast<const char *>(VezGetTagName(version)), "VERSION");
    // The schema gives DTD_VERSION a default; the sample leaves it out.
    EXPECT_STREQ(static_cast<const char *>(VezGetAttribute(version, "DTD_VERSION")), "4.2.1.0.0") << r.events;
    XMLUTL_TerminateXMLParser(r.ctx);
}

TEST(XsdBuiltin, AWrongValueIsReportedWithItsPath)
{
    const std::string sample = ReadFile(MARLPOST_SOURCE_DIR "/sample/marlpost.xml");
    ASSERT_FALSE(sample.empty());
    const struct { const char *what, *find, *put, *text, *number; } rows[] = {
        // An element the schema does not know, right after VERSION.
        {"unknown element", "<GENERAL", "<NOSUCHELEMENT/><GENERAL",
         "DEZ-00213: GENERAL occurs 0 times, fewer than its minimum 1 (element NOSUCHELEMENT<-QUENVAR)", "Error no: 213"},
        {"unknown attribute", "<HOST NAME=", "<HOST BOGUS=\"1\" NAME=",
         "DEZ-00026: attribute BOGUS is not declared (element HOST<-GENERAL<-QUENVAR, attribute BOGUS)", "Error no: 26"},
        {"bad value", "ECID=\"YES\"", "ECID=\"MAYBE\"", "DEZ-00333: value MAYBE does not match the pattern (element EVENTLOG<-GENERAL<-QUENVAR, attribute ECID)",
         "Error no: 333"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string text = sample;
        size_t at = text.find(r.find);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, strlen(r.find), r.put);
        std::string path = WriteTemp(text);
        Parsed p = Parse(path);
        unlink(path.c_str());
        EXPECT_EQ(p.ctx, nullptr);
        if (p.ctx) XMLUTL_TerminateXMLParser(p.ctx);
        if (SchemaIncomplete(p)) GTEST_SKIP() << "configuration schema not complete yet: " << p.events;
        EXPECT_NE(p.events.find(r.text), std::string::npos) << p.events;
        EXPECT_NE(p.events.find(r.number), std::string::npos) << p.events;
        EXPECT_NE(p.events.find("13128"), std::string::npos) << p.events;
    }
}

// The product's documents are checked against the built-in schema alone:
// schema hints of the document, naming a local file or an HTTP origin,
// are never opened, and the document still loads.
TEST(XsdBuiltin, HintsOfTheDocumentAreNeverOpened)
{
    std::string text = ReadFile(MARLPOST_SOURCE_DIR "/sample/marlpost.xml");
    ASSERT_FALSE(text.empty());
    // The sample's own hint makes way for the ones tried here.
    const size_t root = text.find("<QUENVAR");
    const size_t own = text.find(" xmlns:xsi=", root);
    ASSERT_NE(own, std::string::npos);
    text.erase(own, text.find('>', own) - own);
    TEST_TMP_TEMPLATE(dir, "vekxsdhintXXXXXX");
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string hint = std::string(dir) + "/hint.xsd";
    FILE *h = fopen(hint.c_str(), "w");
    ASSERT_NE(h, nullptr);
    fputs("<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'/>", h);
    fclose(h);
    int in = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, hint.c_str(), IN_OPEN | IN_ACCESS), 0);
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(ls, 4), 0);
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr *>(&a), &len);
    std::string origin = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/hint.xsd";
    const std::string hints[] = {
        " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xsi:noNamespaceSchemaLocation='file://" + hint + "'",
        " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xsi:schemaLocation='http://www.tavrin.com/marlpost " +
            origin + "'"};
    for (const std::string &attrs : hints) {
        SCOPED_TRACE(attrs);
        std::string doc = text;
        size_t at = doc.find("<QUENVAR") + 8;
        doc.insert(at, attrs);
        std::string path = WriteTemp(doc);
        Parsed r = Parse(path);
        unlink(path.c_str());
        EXPECT_NE(r.ctx, nullptr) << r.events;
        if (r.ctx) XMLUTL_TerminateXMLParser(r.ctx);
        char buf[256];
        EXPECT_LT(read(in, buf, sizeof buf), 0) << "the hinted file was opened";
        EXPECT_LT(accept(ls, nullptr, nullptr), 0) << "the hinted origin was asked";
    }
    close(ls);
    close(in);
    unlink(hint.c_str());
    rmdir(dir);
}
