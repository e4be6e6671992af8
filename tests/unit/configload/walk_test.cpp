// The document walk and the GENERAL section: which CACHE element is this
// server, the 13113 report with its element path, duplicates, strict
// numbers and the defaults of absent elements.  Process-ending faults are
// checked in a child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "cfgload_env.h"
#include "memmgr/wxmm.h"
#include "proc.h"
#include "utl/wxut.h"
#include "vek.h"

namespace {

// Parses the text from a file (without the schema) and walks it into
// globalCfg; returns the walk's result.
int Walk(const std::string &text)
{
    // The file must exist before the parse, and its path is used twice: the parser opens it, and
    // the walk names it in its 13113 report, which several tests match as marlpost.xml.
    TempDir t;
    std::string path = t.File("marlpost.xml");
    WriteFile(path, text);
    DezCtx *schema = nullptr;
    VezCtx *ctx = XMLUTL_ParseXML(pDefaultCtx_wxmmg, path.c_str(), XMLUTL_ModeParse, &schema);
    // -1 marks a text that did not parse. It stays apart from the walk's own results, so a broken
    // test document is not taken for a refusal.
    if (!ctx) return -1;
    wxmmCtx *mctx = wxmmCreatePoolCtxF(33, 8192, nullptr, WXMM_COMMENT);
    // globalCfg is shared by the whole process. Without the clearing, counts and pointers of an
    // earlier test would still stand when this walk begins.
    memset(&globalCfg, 0, sizeof globalCfg);
    pdehCtx ex;
    ZizInitialize(&ex, nullptr, nullptr, nullptr);
    int rc = XMLCfg_ProcessQuenvarConfig(&ex, path.c_str(), ctx, mctx, &globalCfg);
    ZizTerminate(&ex);
    XMLUTL_TerminateXMLParser(ctx);
    // The pool context is not freed and globalCfg is not cleared again, because the callers read
    // the records through globalCfg after Walk has returned.
    return rc;
}

// A HOST with every attribute given; extra attributes replace the
// defaults of the same name.
std::string Host(const std::string &name, const std::string &port, const std::string &extra = "")
{
    // These attributes can be overridden through extra. The loop below drops a default when extra
    // holds its name followed by "=", since XML forbids the same attribute twice: with
    // LOADLIMIT="32768" in extra, LOADLIMIT="100" is left out. NAME, ID and PORT are not in the
    // table, so extra must not repeat them.
    const char *defaults[][2] = {{"LOADLIMIT", "100"}, {"PINGURL", "/"}, {"PINGINTERVAL", "10"}, {"NUMRETRY", "5"},
                                 {"OSSTATE", "ON"}, {"ISPROXY", "NO"}, {"SSLENABLED", "NONE"}};
    // The ID is derived from the port alone: port 80 gives h80, which the HOSTREF in
    // VirtualHostMapReferences relies on. Two hosts with the same port therefore share an ID as
    // well.
    std::string attrs = "NAME=\"" + name + "\" ID=\"h" + port + "\" PORT=\"" + port + "\" ";
    for (auto &d : defaults)
        if (extra.find(std::string(d[0]) + "=") == std::string::npos) attrs += std::string(d[0]) + "=\"" + d[1] + "\" ";
    return "<HOST " + attrs + extra + "/>\n";
}

TEST(Walk, ForeignCacheOnlyEndsWith13079)
{
    // The walk ends the process with status 1 when no CACHE element is this server, so it runs in
    // the child that EXPECT_EXIT starts. The pattern is matched against the child's stderr, which
    // must also name the local host.
    EXPECT_EXIT(Walk(Quenvar(MinimalGeneral(), ForeignCache())), ::testing::ExitedWithCode(1),
                "13079].*" + LocalHost());
}

TEST(Walk, ForeignCacheUnderAnInstanceEndsWith13134)
{
    // The variables are set inside the child, so the environment of the later tests is untouched.
    // Env_Shutdown and Env_Startup follow so that the new values are taken up before the walk. If
    // Walk returned, the death test would fail, as the statement must end the process.
    EXPECT_EXIT(
        {
            setenv("TAVRIN_INSTANCE", "/inst/one", 1);
            setenv("COMPONENT_NAME", "mp1", 1);
            Env_Shutdown();
            Env_Startup();
            Walk(Quenvar(MinimalGeneral(), ForeignCache()));
        },
        ::testing::ExitedWithCode(1), "13134].*" + LocalHost() + ".*/inst/one.*mp1");
}

TEST(Walk, InstanceNameDisagreementIsOnlyAWarning)
{
    // The walk must return 1 in spite of the warning. That result is turned into exit status 0,
    // and anything else into 3, which cannot be confused with the status 1 of a refused
    // configuration. The warning has to show both names, the file's inst-a and the environment's
    // inst-b.
    EXPECT_EXIT(
        {
            setenv("INSTANCE_NAME", "inst-b", 1);
            Env_Shutdown();
            Env_Startup();
            _exit(Walk(Quenvar(MinimalGeneral(), MyCache("INSTANCENAME=\"inst-a\""))) == 1 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "13052].*'inst-a'.*inst-b");
}

TEST(Walk, TwoCachesForThisServer)
{
    // Two reports are expected in this order, 13082 and then 13113. The group (.|\n)* lets the
    // pattern run across the line ends between them.
    EXPECT_EXIT(Walk(Quenvar(MinimalGeneral(), MyCache() + MyCache())), ::testing::ExitedWithCode(1),
                "13082](.|\n)*13113].*marlpost:cfg:repeated_element.*CACHE<-QUENVAR");
}

TEST(Walk, BadValueReportsKeyAttributeValueAndPath)
{
    // expect is a regular expression, which is why the parentheses of the out_of_range texts are
    // escaped. It is joined to the 13113 prefix below.
    struct Case { std::string general; const char *expect; };
    // Each row breaks one rule inside an otherwise usable document. Several values sit just past a
    // limit: 32768 for a range ending at 32767, 10 for 1 to 9, 86401 for 1 to 86400. An absent
    // attribute is reported with the value NULL, and the path runs from the faulty element
    // outwards to QUENVAR.
    const Case cases[] = {
        {Host("o1", "0"), "marlpost:cfg:invalid_port_num; attribute PORT, value 0, element HOST<-GENERAL<-QUENVAR"},
        {Host("o1", "80", "LOADLIMIT=\"32768\""),
         "marlpost:cfg:out_of_range\\(1, 32767\\); attribute LOADLIMIT, value 32768"},
        {"<HOST NAME=\"o1\" ID=\"x\"/>\n", "marlpost:cfg:nullparam; attribute PORT, value NULL, element HOST<-GENERAL"},
        {Host("o1", "80", "SERVERTYPE=\"Other\""), "marlpost:cfg:invalid_value; attribute SERVERTYPE, value Other"},
        {Host("o1", "80", "SSLENABLED=\"TLS13\""),
         "marlpost:cfg:invalid_value; attribute SSLENABLED, value TLS13"},
        {"<COMPRESSION LEVEL=\"10\"/>\n", "out_of_range\\(1, 9\\); attribute LEVEL, value 10, element COMPRESSION"},
        {"<POSTBODYCACHE ENABLED=\"YES\" MAXAGE=\"86401\" MAXCACHEABLESIZE=\"10\"/>\n",
         "out_of_range\\(1, 86400\\); attribute MAXAGE"},
        {"<WATCHDOG ENABLE=\"YES\" PINGENABLED=\"NO\" PINGINTERVAL=\"-1\" PINGTIMEOUT=\"30\" PINGRETRY=\"3\" "
         "PINGURL=\"/\"/>\n",
         "invalid_unsigned_integer; attribute PINGINTERVAL, value -1, element WATCHDOG<-GENERAL<-QUENVAR"},
        {"<REALTIMESTREAMING ENABLE=\"maybe\"/>\n", "invalid_value; attribute ENABLE, value maybe"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.general);
        std::string text = Quenvar(MinimalGeneral(c.general), MyCache());
        // Every row gets a child of its own, so one refusal cannot end the run before the
        // remaining rows are tried.
        EXPECT_EXIT(Walk(text), ::testing::ExitedWithCode(1), std::string("13113].*") + c.expect);
    }
}

TEST(Walk, ListenWithoutPort)
{
    std::string cache = MyCache();
    // The first "/>" closes the CACHE element, so replacing it turns the empty element into one
    // with children. The same device is used for the tuning values further down.
    cache.replace(cache.find("/>"), 2, "><MULTIPORT><LISTEN IPADDR=\"127.0.0.1\" PORTTYPE=\"NORM\"/></MULTIPORT></CACHE>");
    EXPECT_EXIT(Walk(Quenvar(MinimalGeneral(), cache)), ::testing::ExitedWithCode(1),
                "13113] Configuration error in .*marlpost.xml: marlpost:cfg:nullparam; attribute PORT, value NULL, "
                "element LISTEN<-MULTIPORT<-CACHE<-QUENVAR");
}

TEST(Walk, LoadOfAMissingOrMalformedFile)
{
    // Both loads run in the test process itself: a file that cannot be opened or parsed is
    // answered with 0 and does not end the process, unlike the faults found by the walk.
    EXPECT_EQ(XMLCfg_LoadConfig("/nonexistent/marlpost.xml"), 0);
    TempDir t;
    std::string p = t.File("bad.xml");
    WriteFile(p, "<QUENVAR><GENERAL></QUENVAR>\n");
    EXPECT_EQ(XMLCfg_LoadConfig(p.c_str()), 0);
}

TEST(Walk, DuplicateHosts)
{
    // Name and port together make the duplicate. GeneralDefaultsAndRecords loads o1 on ports 80
    // and 81 without complaint, while o1 on 80 twice ends with 13119.
    EXPECT_EXIT(Walk(Quenvar(MinimalGeneral(Host("o1", "80") + Host("o1", "80")), MyCache())),
                ::testing::ExitedWithCode(1), "13119].*o1.*80");
    EXPECT_EXIT(Walk(Quenvar(MinimalGeneral(Host("", "80")), MyCache())), ::testing::ExitedWithCode(1),
                "13133]");
}

TEST(Walk, ZeroChecksumIsRefused)
{
    // Without line ends the file's checksum is the buffer's.  A trailing
    // comment holds two words F and W: with both zero the rest XORs to S;
    // F ^ W = S makes the whole zero, chosen byte by byte so that both
    // stay printable.
    std::string body = Quenvar(MinimalGeneral(), MyCache());
    // Done before any offset is computed, because removing characters later would shift the words
    // that the checksum is built from.
    body.erase(std::remove(body.begin(), body.end(), '\n'), body.end());
    // The comment is opened first and then filled with blanks to a multiple of four, so that F and
    // W each cover one whole checksum word.
    body += "<!--";
    while (body.size() % 4) body += ' ';
    // F occupies the four bytes from this offset and W the four after them.
    size_t at = body.size();
    // Zero bytes add nothing to an XOR, so the sum taken next is that of all the other text. The
    // closing mark and its padding must already be in place, as they are part of that sum.
    body += std::string(8, '\0') + "-->";
    while (body.size() % 4) body += ' ';
    uint32_t sum = XMLCfg_ChecksumBufferUB4(body.data(), static_cast<int32_t>(body.size()));
    for (int i = 0; i < 4; ++i) {
        // Byte i of a word is the i-th most significant byte of the sum, hence shifts of 24, 16, 8
        // and 0. In pure ASCII text no byte of S has its top bit set, so a printable pair can be
        // found.
        unsigned char si = static_cast<unsigned char>(sum >> (24 - 8 * i));
        // The search goes up from 'A' until f ^ si is printable too. With si = 0x41, 'A' to '_'
        // give 0x00 to 0x1e and are passed over, and '`' gives 0x21, so F gets '`' and W gets '!'.
        // A '-' is refused in W because two hyphens in a row may not stand inside an XML comment.
        unsigned char f = 'A';
        while (f <= 'z' && (((f ^ si) < 0x21) || (f ^ si) >= 0x7f || (f ^ si) == '-')) ++f;
        // Reached with f beyond 'z' when no character fits, which would otherwise put an unusable
        // byte into the document.
        ASSERT_LE(f, 'z');
        body[at + static_cast<size_t>(i)] = static_cast<char>(f);
        body[at + 4 + static_cast<size_t>(i)] = static_cast<char>(f ^ si);
    }
    // Checks the construction itself, so that a failure of the walk below cannot come from a text
    // whose sum is not zero.
    ASSERT_EQ(XMLCfg_ChecksumBufferUB4(body.data(), static_cast<int32_t>(body.size())), 0u);
    EXPECT_EXIT(Walk(body), ::testing::ExitedWithCode(1),
                "13113].*marlpost:cfg:badchecksum; attribute CHECKSUM, value .*marlpost.xml, element QUENVAR");
}

TEST(Walk, GeneralDefaultsAndRecords)
{
    // This GENERAL section is written out in full. REALTIMESTREAMING, COMPRESSION and
    // POSTBODYCACHE are left out on purpose, since the test checks what the walk supplies for
    // them.
    std::string general =
        "<ENDUSERMONITORING EUMGLUECOOKIEPOLICY=\"NEVER\"/>\n"
        "<CLUSTER NAME=\"c\" PINGURL=\"/\" PINGINTERVAL=\"10\" PINGRETRY=\"5\" PROPAGATE_INVALIDATION=\"YES\">"
        "<CLUSTERINFO NAME=\"n\" VALUE=\"v\"/></CLUSTER>\n" + Host("o1", "80") + Host("o1", "81", "SERVERTYPE=\"bRiNdLeX\"") +
        "<INVALIDATIONINDEX><INDEXPARAM VALUE=\"id\"/></INVALIDATIONINDEX>\n"
        "<COOKIECACHE ENABLED=\"YES\" PASSNOCACHECOOKIES=\"NO\" REDIRECTURL=\"/r\"><COOKIE NAME=\"sid\"/>"
        "<COOKIE NAME=\"uid\"/></COOKIECACHE>\n";
    ASSERT_EQ(Walk(Quenvar(general, MyCache())), 1);
    ASSERT_NE(globalCfg.endUserMonitoring, nullptr);
    EXPECT_EQ(*globalCfg.endUserMonitoring, 3u);
    // The element is absent, yet a record must exist and hold 1. The same goes for compression
    // below, while the absent post body cache gets a record with enabled at 0.
    ASSERT_NE(globalCfg.realTimeStreaming, nullptr);
    EXPECT_EQ(*globalCfg.realTimeStreaming, 1u);
    ASSERT_NE(globalCfg.compression, nullptr);
    EXPECT_EQ(*globalCfg.compression, 1u);
    ASSERT_NE(globalCfg.postBodyCache, nullptr);
    EXPECT_EQ(globalCfg.postBodyCache->enabled, 0u);
    ASSERT_NE(globalCfg.cookieCache, nullptr);
    EXPECT_EQ(globalCfg.cookieCache->enabled, 1u);
    EXPECT_EQ(globalCfg.cookieCache->numCookies, 2);
    EXPECT_STREQ(globalCfg.cookieCache->cookies[1].name, "uid");
    // The length of "/r" without its terminating null.
    EXPECT_EQ(globalCfg.cookieCache->redirectUrlLength, 2u);
    ASSERT_EQ(globalCfg.numOriginServers, 2);
    // Origin servers keep the document order and are numbered from 0, so the host on port 81 has
    // index 1.
    EXPECT_EQ(globalCfg.originServers[1]->index, 1u);
    EXPECT_EQ(globalCfg.originServers[1]->port, 81);
    // The second host writes SERVERTYPE in mixed letter case and gets 1. The first gives none and
    // gets 0.
    EXPECT_EQ(globalCfg.originServers[1]->serverType, 1u);
    EXPECT_EQ(globalCfg.originServers[0]->serverType, 0u);
    // Host() writes no throttle attribute, so 20 is the default.
    EXPECT_EQ(globalCfg.originServers[0]->throttleTimeout, 20u);
    ASSERT_NE(globalCfg.cluster, nullptr);
    // This server counts as a member of its own cluster, so a lone CACHE element gives 1.
    EXPECT_EQ(globalCfg.cluster->numCaches, 1u);
    EXPECT_EQ(globalCfg.cluster->numInfo, 1);
    EXPECT_STREQ(globalCfg.cluster->info[0].value, "v");
    EXPECT_NE(globalCfg.cluster->configChecksum, 0u);
    EXPECT_EQ(globalCfg.cluster->runningChecksum, globalCfg.cluster->configChecksum);
    ASSERT_NE(globalCfg.invalidationIndex, nullptr);
    // The element names no delimiter, and "&" is filled in. The missing NAME of the INDEXPARAM, by
    // contrast, stays null.
    EXPECT_STREQ(globalCfg.invalidationIndex->querySegDelim, "&");
    EXPECT_STREQ(globalCfg.invalidationIndex->params[0].value, "id");
    EXPECT_EQ(globalCfg.invalidationIndex->params[0].name, nullptr);
    EXPECT_EQ(globalCfg.generalDone, 1u);
}

std::string EventLog(const std::string &type, const std::string &rollOver)
{
    return "<EVENTLOG FILENAME=\"event_log\" TIMESTYLE=\"GMT\" ECID=\"YES\" INCLUDE_FIBERID=\"no\" MODE=\"OLD\" "
           "LOGTYPE=\"" + type + "\">" + rollOver + "</EVENTLOG>\n";
}

TEST(Walk, EventLogAndItsRollOver)
{
    // logSize and repSize are the values expected after the walk, which can differ from those in
    // the XML.
    struct Case { const char *type; const char *rollOver; uint32_t logSize, repSize; };
    const Case cases[] = {
        {"EZHXML", "<ROLLOVER MAXLOGSIZE=\"0\"><SIZEDRETENTION MAXREPSIZE=\"0\"/></ROLLOVER>", 25, 100},
        {"EZHTEXT", "<ROLLOVER MAXLOGSIZE=\"0\"><SIZEDRETENTION MAXREPSIZE=\"0\"/></ROLLOVER>", 0, 0},
        {"EZHXML", "<ROLLOVER MAXLOGSIZE=\"0\"/>", 0, 0},
        {"LEGACY", "<ROLLOVER MAXLOGSIZE=\"10\"><SIZEDRETENTION MAXREPSIZE=\"0\"/></ROLLOVER>", 10, 0},
    };
    // A zero is replaced in the first row alone: EZHXML with a SIZEDRETENTION turns 0 and 0 into
    // 25 and 100. EZHTEXT keeps its zeros, and EZHXML without a SIZEDRETENTION keeps a log size of
    // 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rollOver);
        ASSERT_EQ(Walk(Quenvar(MinimalGeneral(EventLog(c.type, c.rollOver)), MyCache())), 1);
        XMLCfg_EventLogT *l = globalCfg.eventLog;
        ASSERT_NE(l, nullptr);
        ASSERT_NE(l->rollOver, nullptr);
        EXPECT_EQ(l->rollOver->maxLogSize, c.logSize);
        // A ROLLOVER without SIZEDRETENTION has a null retention. It is read as 0 here so that one
        // column serves all rows.
        EXPECT_EQ(l->rollOver->retention ? l->rollOver->retention->maxRepSize : 0u, c.repSize);
        EXPECT_EQ(l->gmt, 1u);
        EXPECT_EQ(l->oldMode, 1u);
        EXPECT_EQ(l->includeFiberId, 0u);
        EXPECT_EQ(l->logType, strcmp(c.type, "LEGACY") == 0 ? 0u : strcmp(c.type, "EZHTEXT") == 0 ? 1u : 2u);
    }
    // MAXLOGSIZE 10 exceeds MAXREPSIZE 5 and the process ends with 13010. The LEGACY row above
    // shows that 10 with a MAXREPSIZE of 0 is accepted.
    EXPECT_EXIT(Walk(Quenvar(MinimalGeneral(EventLog("EZHTEXT", "<ROLLOVER MAXLOGSIZE=\"10\">"
                                                                  "<SIZEDRETENTION MAXREPSIZE=\"5\"/></ROLLOVER>")),
                             MyCache())),
                ::testing::ExitedWithCode(1), "13010]");
}

std::string Styles()
{
    // AccessLog() refers to the names f and r given here, so the two fragments have to be used
    // together.
    return "<ACCESSLOGSTYLES><XLFFORMAT NAME=\"f\"><XLFFIELD NAME=\"date\"/></XLFFORMAT>"
           "<ROLLOVER NAME=\"r\" MAXLOGSIZE=\"0\"/></ACCESSLOGSTYLES>\n";
}

std::string AccessLog(const std::string &file)
{
    return "<ACCESSLOG XLFFORMATNAME=\"f\" ROLLOVERNAME=\"r\" FILENAME=\"" + file + "\"/>\n";
}

TEST(Walk, AccessLogFiles)
{
    // Two logs may share a format and a rollover as long as their file names differ. The repeated
    // a.log below ends with 13050.
    ASSERT_EQ(Walk(Quenvar(MinimalGeneral(Styles() + AccessLog("a.log") + AccessLog("b.log")), MyCache())), 1);
    EXPECT_EQ(globalCfg.numAccessLogs, 2);
    EXPECT_STREQ(globalCfg.accessLogs[1]->fileName, "b.log");
    EXPECT_EXIT(Walk(Quenvar(MinimalGeneral(Styles() + AccessLog("a.log") + AccessLog("a.log")), MyCache())),
                ::testing::ExitedWithCode(1), "13050].*a.log");
}

TEST(Walk, VirtualHostMapReferences)
{
    std::string maps = Host("o1", "80") +
                       "<VIRTUALHOSTMAP ID=\"m1\" NAME=\"www.a.com\" PORT=\"80\"><HOSTREF HOSTID=\"h80\"/>"
                       "</VIRTUALHOSTMAP>\n";
    // The site is placed ahead of the map it refers to, so the walk has to connect the two by ID
    // after both have been read.
    std::string site = "<SITE NAME=\"www.a.com\" PORT=\"80\"><VHOSTMAPREF VHOSTMAPID=\"m1\"/></SITE>\n";
    ASSERT_EQ(Walk(Quenvar(MinimalGeneral(site + maps), MyCache())), 1);
    ASSERT_EQ(globalCfg.numSites, 1);
    ASSERT_EQ(globalCfg.numVirtualHostMaps, 1);
    ASSERT_EQ(globalCfg.siteCfgs[0]->numVHostMapRefs, 1u);
    // References are resolved to the records themselves, hence the comparison of pointers and not
    // of names.
    EXPECT_EQ(globalCfg.siteCfgs[0]->vhostMapRefs[0].map, globalCfg.virtualHostMaps[0]);
    EXPECT_EQ(globalCfg.virtualHostMaps[0]->hosts[0], globalCfg.originServers[0]);
    EXPECT_EQ(globalCfg.defaultSite, globalCfg.siteCfgs[0]);
    // One more than the longest site key, and with a single site that is its own key.
    EXPECT_EQ(globalCfg.maxSiteKeyLen, globalCfg.siteCfgs[0]->siteKey.len + 1);

    std::string dangling = "<SITE NAME=\"www.a.com\" PORT=\"80\"><VHOSTMAPREF VHOSTMAPID=\"m2\"/></SITE>\n";
    // The dangling ID is reported against GENERAL and not against the VHOSTMAPREF that holds it.
    EXPECT_EXIT(Walk(Quenvar(MinimalGeneral(dangling + maps), MyCache())), ::testing::ExitedWithCode(1),
                "13113].*marlpost:cfg:invalid_value; attribute VHOSTMAPID, value m2, element GENERAL<-QUENVAR");
}

TEST(Walk, CacheTuningValueWins)
{
    std::string cache = MyCache();
    cache.replace(cache.find("/>"), 2,
                  "><TWEAKINFO><TWEAKPARAM NAME=\"DOCBUFFERSIZE\" VALUE=\"16384\"/></TWEAKINFO></CACHE>");
    std::string general = MinimalGeneral(
        "<TWEAKINFO><TWEAKPARAM NAME=\"DOCBUFFERSIZE\" VALUE=\"10000\"/>"
        "<TWEAKPARAM NAME=\"MAXURISIZE\" VALUE=\"4096\"/></TWEAKINFO>\n");
    // Tuning values are not part of globalCfg, so the clearing in Walk does not reach them and an
    // earlier test's values would remain.
    XMLCfg_TweakReset();
    ASSERT_EQ(Walk(Quenvar(general, cache)), 1);
    ASSERT_NE(XMLCfg_TweakGetValue("DOCBUFFERSIZE"), nullptr);
    // DOCBUFFERSIZE is given in both places, and the 16384 of the CACHE element beats the 10000 of
    // GENERAL. MAXURISIZE stands in GENERAL alone and keeps its 4096.
    EXPECT_STREQ(XMLCfg_TweakGetValue("DOCBUFFERSIZE"), "16384");
    ASSERT_NE(XMLCfg_TweakGetValue("MAXURISIZE"), nullptr);
    EXPECT_STREQ(XMLCfg_TweakGetValue("MAXURISIZE"), "4096");
}

TEST(Walk, PeersAreChainedInReverseOrder)
{
    std::string caches = ForeignCache("peer-a.invalid") + MyCache() + ForeignCache("peer-b.invalid");
    ASSERT_EQ(Walk(Quenvar(MinimalGeneral(), caches)), 1);
    // All three CACHE elements are counted, but the chain holds the two peers, because globalCfg
    // itself stands for this server.
    EXPECT_EQ(globalCfg.cluster->numCaches, 3u);
    int n = 0;
    for (XMLCfg_GlobalT *p = globalCfg.nextCache; p; p = p->nextCache) ++n;
    EXPECT_EQ(n, 2);
}

TEST(MyCache, PathRuleAndHostName)
{
    struct Case { const char *home; const char *elementHome; const char *host; int match; };
    const std::string me = LocalHost();
    // Letter case and one trailing slash are ignored in the home path. A second slash or a further
    // directory is a mismatch, as is a foreign host name, and without a home of its own the server
    // matches nothing here.
    const Case cases[] = {
        {"/u01/app", "/u01/app/", me.c_str(), 1},
        {"/u01/app", "/U01/APP", me.c_str(), 1},
        {"/u01/app", "/U01/APP/", me.c_str(), 1},
        {"/u01/app", "/u01/app/x", me.c_str(), 0},
        {"/u01/app", "/u01/app//", me.c_str(), 0},
        {"/u01/app", "/u01/app", "no-such-host.invalid", 0},
        {nullptr, "/u01/app", me.c_str(), 0},
    };
    for (const Case &c : cases) {
        std::string text = std::string("<CACHE TAVRINHOME=\"") + c.elementHome + "\" HOSTNAME=\"" + c.host + "\"/>";
        Doc d(text);
        SCOPED_TRACE(text);
        EXPECT_EQ(XMLCfg_IsMyCache(d.Root(), me.c_str(), c.home, nullptr, nullptr), c.match);
    }
    // The host name in other letters, and a name that resolves to the same
    // address.
    std::string upper = me;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char &ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    Doc u("<CACHE TAVRINHOME=\"/h\" HOSTNAME=\"" + upper + "\"/>");
    EXPECT_EQ(XMLCfg_IsMyCache(u.Root(), me.c_str(), "/h", nullptr, nullptr), 1);
    Doc l("<CACHE TAVRINHOME=\"/h\" HOSTNAME=\"127.0.0.1\"/>");
    // A name and an address match when they resolve alike. The next case does the same for an IPv4
    // address written in its IPv6-mapped form.
    EXPECT_EQ(XMLCfg_IsMyCache(l.Root(), "localhost", "/h", nullptr, nullptr), 1);
    Doc m("<CACHE TAVRINHOME=\"/h\" HOSTNAME=\"::ffff:127.0.0.1\"/>");
    EXPECT_EQ(XMLCfg_IsMyCache(m.Root(), "127.0.0.1", "/h", nullptr, nullptr), 1);
    // The first addresses are compared without their IPv6 scope ids.
    Doc s("<CACHE TAVRINHOME=\"/h\" HOSTNAME=\"fe80::1%lo\"/>");
    EXPECT_EQ(XMLCfg_IsMyCache(s.Root(), "fe80::1", "/h", nullptr, nullptr), 1);
}

// With an instance home and a component name in the environment, the
// component name must match byte for byte, letter case included.
TEST(MyCache, ComponentNameKeepsLetterCase)
{
    const std::string me = LocalHost();
    const std::string el = "<CACHE TAVRININSTANCE=\"/inst/\" COMPONENTNAME=\"Cache1\" HOSTNAME=\"" + me + "\"/>";
    Doc d(el);
    // The instance path follows the looser path rule, so /INST matches /inst/. The element has no
    // TAVRINHOME at all, and /elsewhere does no harm.
    EXPECT_EQ(XMLCfg_IsMyCache(d.Root(), me.c_str(), "/elsewhere", "/INST", "Cache1"), 1);
    EXPECT_EQ(XMLCfg_IsMyCache(d.Root(), me.c_str(), "/elsewhere", "/inst", "cache1"), 0);
    EXPECT_EQ(XMLCfg_IsMyCache(d.Root(), me.c_str(), "/elsewhere", "/inst", "CACHE1"), 0);
}

TEST(MyCache, NodeOfAParsedDocument)
{
    // Two elements match this server. The lookup still returns a node, where the walk ends the
    // process for such a document (TwoCachesForThisServer).
    Doc d(Quenvar(MinimalGeneral(), ForeignCache() + MyCache() + MyCache()));
    uint32_t index = 0;
    VezNode *c = XMLCfg_GetMyCacheNode(d.ctx, &index);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(index, 2u);
    EXPECT_STREQ(static_cast<const char *>(VezGetAttribute(c, "NAME")), "me");
    Doc none(Quenvar(MinimalGeneral(), ForeignCache()));
    EXPECT_EQ(XMLCfg_GetMyCacheNode(none.ctx, &index), nullptr);
}

TEST(MyCache, InstanceAndComponent)
{
    const std::string me = LocalHost();
    Doc d("<CACHE TAVRINHOME=\"/other\" TAVRININSTANCE=\"/inst/\" COMPONENTNAME=\"mp1\" HOSTNAME=\"" + me + "\"/>");
    // Instance and component agree: the product home is not compared.
    EXPECT_EQ(XMLCfg_IsMyCache(d.Root(), me.c_str(), "/home", "/INST", "mp1"), 1);
    // Differs from the accepted call in the case of the component name. The next call fails on the
    // instance path instead.
    EXPECT_EQ(XMLCfg_IsMyCache(d.Root(), me.c_str(), "/home", "/inst", "MP1"), 0);
    EXPECT_EQ(XMLCfg_IsMyCache(d.Root(), me.c_str(), "/home", "/inst2", "mp1"), 0);
    // A null home gives 0 even though instance and component agree, so a home must be known
    // although its value is not compared.
    EXPECT_EQ(XMLCfg_IsMyCache(d.Root(), me.c_str(), nullptr, "/inst", "mp1"), 0);
}

TEST(Schema, AssembledFromTheFragments)
{
    const char *text = nullptr;
    // The table ends with a row whose name is null.
    for (const QuenvarInternalDTD *row = QuenvarInternalDTDs; row->name; ++row)
        if (strcmp(row->name, "marlpost.xsd") == 0) text = row->text;
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(strncmp(text, QuenvarInternalDTD_httpStatusLine, QuenvarInternalDTD_httpStatusLineLen), 0);
    // The stored text begins with an HTTP status line, which is skipped here because an XML
    // declaration has to be the very first thing in a document.
    std::string s(text + QuenvarInternalDTD_httpStatusLineLen);
    EXPECT_EQ(s.rfind("<?xml", 0), 0u);
    // The three positions prove the order of the fragments: the schema's opening tag, the QUENVAR
    // declaration, and the last closing tag.
    size_t head = s.find("<xs:schema"), quenvar = s.find("name=\"QUENVAR\""), tail = s.rfind("</xs:schema>");
    ASSERT_NE(head, std::string::npos);
    ASSERT_NE(quenvar, std::string::npos);
    ASSERT_NE(tail, std::string::npos);
    EXPECT_LT(head, quenvar);
    EXPECT_LT(quenvar, tail);
    // The assembled schema is a well-formed document.
    VezCtx *ctx = XMLUTL_ParseXMLBuffer(nullptr, s.data(), static_cast<uint32_t>(s.size()), XMLUTL_ModeParse);
    ASSERT_NE(ctx, nullptr);
    XMLUTL_TerminateXMLParser(ctx);
}

}  // namespace
