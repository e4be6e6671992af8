// Checksum, full paths, descriptor budget and the verbosity tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cfgload_env.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "proc.h"
#include "vek.h"

namespace {

uint32_t SumOf(const std::string &content)
{
    TempDir t;
    std::string p = t.File("f");
    WriteFile(p, content);
    return XMLCfg_ChecksumFile(p.c_str());
}

TEST(Checksum, Examples)
{
    // Each group of four bytes forms a word with the first byte highest, and the words are
    // combined by exclusive or. The letters are 61, 62 and 63; the newline is dropped and the
    // missing fourth byte counts as 0.
    EXPECT_EQ(SumOf("abc\n"), 0x61626300u);
    EXPECT_EQ(SumOf("ab\r\ncd"), SumOf("abcd"));
    // Two equal words cancel out, so a sum of 0 does not mean that the file is empty.
    EXPECT_EQ(SumOf("abcdabcd"), 0u);
    EXPECT_EQ(SumOf(""), 0u);
    EXPECT_EQ(SumOf("\r\n\n\r"), 0u);
    // A file that cannot be read also sums to 0 and raises no error.
    EXPECT_EQ(XMLCfg_ChecksumFile("/nonexistent/marlpost.xml"), 0u);

    // broken gets a newline after each 100 letters, 40 in all, which shifts the later letters
    // against the word and block boundaries of the file. Equal sums show that line ends are
    // removed before the words are formed.
    std::string plain, broken;
    for (int i = 0; i < 4096; ++i) {
        char c = static_cast<char>('a' + (i * 7) % 26);
        plain += c;
        broken += c;
        if (i % 100 == 99) broken += '\n';
    }
    EXPECT_EQ(SumOf(plain), SumOf(broken));
    // Without this, a function that returned 0 for everything would pass the comparison above.
    EXPECT_NE(SumOf(plain), 0u);
    // Past one block the words of the second block count too.
    EXPECT_NE(SumOf(plain + "wxyz"), SumOf(plain));
}

TEST(Checksum, Buffers)
{
    EXPECT_EQ(XMLCfg_ChecksumBufferUB4("abcd", 4), SumOf("abcd"));
    EXPECT_EQ(XMLCfg_ChecksumBufferUB4("abc", 3), 0x61626300u);
    // Line ends are zeroed in place, not removed.
    EXPECT_EQ(XMLCfg_ChecksumBufferUB4("ab\ncd", 5), 0x61620063u ^ 0x64000000u);
    EXPECT_EQ(XMLCfg_ChecksumBufferUB4("abcd", 0), 0u);
    // The last argument is the sum so far, which lets a caller chain buffers. Here the starting
    // value equals the only word, so the two cancel.
    EXPECT_EQ(XMLCfg_ChecksumBufUB4("abcd", 4, 0x61626364u), 0u);
}

TEST(FullPath, Composition)
{
    struct Case { const char *base, *sub, *file, *out; };
    // The parts are joined with single slashes, and a file that already starts with one gets no
    // second. A null or empty subdirectory is skipped, an empty base still gives a leading slash,
    // and a path without a file ends in a slash.
    const Case cases[] = {
        {"/u01/mq", "docs", "", "/u01/mq/docs/"},
        {"/u01/mq", nullptr, "marlpost.pid", "/u01/mq/marlpost.pid"},
        {"/u01/mq", "files", "/a.html", "/u01/mq/files/a.html"},
        {nullptr, nullptr, "marlpost.pid", "/marlpost.pid"},
        {"", "", nullptr, "/"},
    };
    for (const Case &c : cases) {
        wxtx b;
        b.ptr = const_cast<char *>(c.base);
        // The length leaves out the terminator, and a null base must go with length 0.
        b.len = c.base ? static_cast<uint32_t>(strlen(c.base)) : 0;
        char *p = XMLCfgMakeFullPath(pDefaultCtx_wxmmg, c.sub, c.file, &b);
        EXPECT_STREQ(p, c.out);
        // Each path is a new allocation that the caller frees.
        wxmmFreeF(p, WXMM_COMMENT);
    }
}

TEST(FullPath, BelowTheHome)
{
    char *p = XMLCfg_MakeFullPath(pDefaultCtx_wxmmg, "files", "a.html");
    EXPECT_EQ(std::string(p), std::string(MARLPOST_HOME) + "/marlpost/files/a.html");
    wxmmFreeF(p, WXMM_COMMENT);
    // Here the temporary path falls in the same marlpost directory below the home, and the null
    // subdirectory adds no level.
    char *t = XMLCfg_MakeFullTmpPath(pDefaultCtx_wxmmg, nullptr, "marlpost.pid");
    EXPECT_EQ(std::string(t), std::string(MARLPOST_HOME) + "/marlpost/marlpost.pid");
    wxmmFreeF(t, WXMM_COMMENT);
}

// The descriptor budget example: M 600, backlogs 128 and 3, one origin
// server of load limit 100, dynamic origin load 100.
struct Budget {
    XMLCfg_ListenerT listeners[2] = {};
    XMLCfg_ResourceLimitsT limits = {500, 600};
    XMLCfg_OriginServerT os = {};
    XMLCfg_OriginServerT *osp[1] = {&os};
    XMLCfg_ClusterT cluster = {};
    XMLCfg_CacheNodeT self = {}, peer1 = {}, peer2 = {};
    XMLCfg_GlobalT p1 = {}, p2 = {};
    XMLCfg_MiscT misc = {};
    XMLCfg_InternalT internal = {};
    XMLCfg_GlobalT saved;

    // Points globalCfg at members of this object. The object must therefore stay where it is and
    // outlive each budget computation.
    Budget()
    {
        saved = globalCfg;
        // Clears what earlier tests or the environment left, so that only the values set below
        // enter the budget.
        memset(&globalCfg, 0, sizeof globalCfg);
        listeners[0].internalBacklog = 128;
        listeners[1].internalBacklog = 3;
        globalCfg.listeners = listeners;
        globalCfg.listenerCount = 2;
        globalCfg.resourceLimits = &limits;
        os.loadLimit = 100;
        globalCfg.originServers = osp;
        globalCfg.numOriginServers = 1;
        cluster.numCaches = 1;
        globalCfg.cluster = &cluster;
        misc.dynamicOsLoadLimit = 100;
        internal.misc = &misc;
        globalCfg.internal = &internal;
        self.productHome = const_cast<char *>(MARLPOST_HOME);
        self.capacity = 30;
        globalCfg.thisCache = &self;
    }
    ~Budget() { globalCfg = saved; }
};

TEST(DescriptorBudget, OneCache)
{
    Budget b;
    uint32_t reduced = 0, full = 0;
    getRealFileDescriptorCount(&reduced, &full);
    // With the 690 that the next test also uses: 690 + 8 + 100 + 20 = 818 reduced, and 690 + 131 +
    // 100 + 100 = 1021 full. 131 is the sum of the backlogs, 128 + 3. One cache carries the whole
    // origin load of 100 and has no peers.
    EXPECT_EQ(reduced, 818u);
    EXPECT_EQ(full, 1021u);
    // Origin load 100, no peers, and dynamic origin load 100.
    EXPECT_EQ(g_ServPrefs.originPeerConnections, 200);
    EXPECT_EQ(g_ServPrefs.dynamicOsLoadLimit, 100);
}

TEST(DescriptorBudget, ThreeCachesAndRoutingOnly)
{
    Budget b;
    b.cluster.numCaches = 3;
    b.peer1.productHome = const_cast<char *>("/other1");
    b.peer1.capacity = 60;
    b.peer2.productHome = const_cast<char *>("/other2");
    b.peer2.capacity = 90;
    b.p1.thisCache = &b.peer1;
    b.p2.thisCache = &b.peer2;
    b.p1.nextCache = &b.p2;
    // The other caches hang on a chain of further global structures, globalCfg to p1 to p2, and
    // with self they make up the three in numCaches. The capacity of self, 30, does not enter the
    // sums below.
    globalCfg.nextCache = &b.p1;
    uint32_t reduced = 0, full = 0;
    getRealFileDescriptorCount(&reduced, &full);
    // Origin share 100 / 3 = 33, peers 60 / 2 + 90 / 2 = 75.
    EXPECT_EQ(full, 690u + 131u + 33u + 75u + 100u);
    EXPECT_EQ(reduced, 690u + 8u + 33u + 75u + 20u);
    EXPECT_EQ(g_ServPrefs.originPeerConnections, 33 + 75 + 100);

    // A cache that only routes loses the dynamic origin share, so the full count falls by 100,
    // from 1029 to 929.
    b.self.routingOnly = 1;
    getRealFileDescriptorCount(&reduced, &full);
    EXPECT_EQ(g_ServPrefs.dynamicOsLoadLimit, 0);
    EXPECT_EQ(full, 690u + 131u + 33u + 75u);
}

TEST(Verbosity, ModulesAndRunTimeChange)
{
    // "cachexyz" still sets the cache module, so extra letters after a module name do not matter.
    // "nosuchmodule" fits no module and is skipped without an error.
    Doc d("<EVENTLOGDIR BUFFERENABLED=\"YES\" BUFFERSIZE=\"2048\" FLUSHINTERVAL=\"10\" LOGDIR=\"logs\" "
          "LOGREPNAME=\"event_logs\"><VERBOSITY LEVEL=\"WARNING\">"
          "<VERBOSITYFORMODULE MODULE=\"cachexyz\" LEVEL=\"DEBUG\"/>"
          "<VERBOSITYFORMODULE MODULE=\"security\" LEVEL=\"TRACE\"/>"
          "<VERBOSITYFORMODULE MODULE=\"logging\" LEVEL=\"NOTIFICATION\"/>"
          "<VERBOSITYFORMODULE MODULE=\"nosuchmodule\" LEVEL=\"DEBUG\"/>"
          "</VERBOSITY><DEBUGVERBOSITY LEVEL=\"TRACE\"/></EVENTLOGDIR>");
    XMLCfg_EventLogDirT *dir = nullptr;
    Raised r = CatchCfg([&](pdehCtx *ex) { dir = XMLCfg_Process_EventLogDir(ex, d.Root(), pDefaultCtx_wxmmg); });
    ASSERT_FALSE(r.raised) << r.key << " " << r.attribute;
    ASSERT_NE(dir, nullptr);
    XMLCfg_VerbosityT *v = dir->verbosity;
    // The words map to rising numbers as verbosity falls: DEBUG 0, TRACE 1, NOTIFICATION 2,
    // WARNING 3 and, further down, ALERT 5.
    EXPECT_EQ(v->level, 3);
    for (int m = 0; m < wxlgModCount; ++m) {
        SCOPED_TRACE(m);
        if (m == wxlgModCache) {
            EXPECT_EQ(v->modules[m].level, 0u);
            EXPECT_EQ(v->modules[m].explicitLevel, 1u);
        } else if (m == wxlgModSecurity) {
            EXPECT_EQ(v->modules[m].level, 1u);
        } else if (m == wxlgModLoggingCore) {
            EXPECT_EQ(v->modules[m].level, 2u);
        } else {
            // Modules without an element of their own inherit the general WARNING, and
            // explicitLevel stays 0 to mark the level as inherited.
            EXPECT_EQ(v->modules[m].level, 3u);
            EXPECT_EQ(v->modules[m].explicitLevel, 0u);
        }
    }
    EXPECT_EQ(dir->debugVerbosity->level, 1);
    EXPECT_EQ(dir->bufferSize, 2048u);
    EXPECT_STREQ(dir->logDir, "logs");

    // The new general level reaches only the modules that inherit it: admin goes from 3 to 2,
    // while cache keeps 0 and security keeps 1.
    XMLCfg_ChangeGenericVerbosity(v, "NOTIFICATION");
    EXPECT_EQ(v->level, 2);
    EXPECT_EQ(v->modules[wxlgModCache].level, 0u);
    EXPECT_EQ(v->modules[wxlgModAdmin].level, 2u);
    EXPECT_EQ(v->modules[wxlgModSecurity].level, 1u);
    // An unknown word keeps what is in force.
    XMLCfg_ChangeGenericVerbosity(v, "LOUD");
    EXPECT_EQ(v->level, 2);
    EXPECT_EQ(v->modules[wxlgModAdmin].level, 2u);

    XMLCfg_VerbosityT w = {};
    // Starts at a level other than the expected 5, so that the change is visible.
    w.level = 4;
    XMLCfg_SetVerbosityLevel("ALERT", &w);
    EXPECT_EQ(w.level, 5);
    XMLCfg_SetVerbosityLevel("alert", &w);
    EXPECT_EQ(w.level, 5);
}

TEST(Verbosity, RangesOfTheLogDirectory)
{
    // BUFFERSIZE is one above the limit of 1073741824, which is 2 to the power of 30. The other
    // attributes are acceptable, so the error must name this one.
    Doc d("<ACCESSLOGDIR ENABLED=\"YES\" BUFFERENABLED=\"NO\" BUFFERSIZE=\"1073741825\" FLUSHINTERVAL=\"10\" "
          "LOGDIR=\"logs\"/>");
    Raised r = CatchCfg([&](pdehCtx *ex) { XMLCfg_Process_AccessLogDir(ex, d.Root(), pDefaultCtx_wxmmg); });
    EXPECT_EQ(r.key, "marlpost:cfg:out_of_range(0, 1073741824)");
    EXPECT_EQ(r.attribute, "BUFFERSIZE");
}

}  // namespace
