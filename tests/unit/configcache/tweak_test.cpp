// Tuning parameters: the table, the settings built from it with their
// checks and rounding, and the reports 13129 to 13131.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "cfgcache_env.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace {
using Params = std::vector<std::pair<const char *, const char *>>;

// Stores the parameters, then builds the internal settings.
XMLCfg_InternalT *Build(const Params &ps, uint32_t esiDepth = 0)
{
    // Resetting first keeps values and marks of an earlier test out of this one, because the table
    // is global.
    XMLCfg_TweakReset();
    // Pairs are stored in list order, so a name given twice ends up with its last value.
    for (auto &p : ps) XMLCfg_TweakFindAndSaveValue(p.first, p.second, pDefaultCtx_wxmmg);
    // The depth has to be in place before the settings are built, since the stack defaults are
    // derived from it. A null diagnostics pointer means no I/O logger, so no filters are built.
    globalCfg.maxEsiIncludeDepth = esiDepth;
    globalCfg.diagnostics = nullptr;
    XMLCfg_ProcessHiddenConfig(pDefaultCtx_wxmmg, &globalCfg);
    // The result belongs to globalCfg. Read it before the next build, which works on the same
    // global configuration.
    return globalCfg.internal;
}

// Returns the row's mark, 0 or 1. A name missing from the table fails the test and gives -1, which
// matches neither expected value, so a misspelt name cannot pass as unmarked.
int Invalid(const char *name)
{
    // Row 0 has a null name that strcmp must not be given, so the search starts at 1.
    for (int i = 1; i <= XMLCfg_TweakParamCount; ++i)
        if (strcmp(g_TweakParams[i].name, name) == 0) return g_TweakParams[i].invalid;
    ADD_FAILURE() << name << " is not in the table";
    return -1;
}

// Pins the fixed positions of some rows and checks that names are unique.
TEST(TweakTable, NamesAndOrder)
{
    // The rows at both ends have no name: the parameters checked here sit at 1 to 130, with 0 and
    // 131 as borders.
    EXPECT_EQ(g_TweakParams[0].name, nullptr);
    EXPECT_EQ(g_TweakParams[131].name, nullptr);
    EXPECT_STREQ(g_TweakParams[1].name, "CATELMFACTOR");
    EXPECT_STREQ(g_TweakParams[46].name, "IEHOSTHEADERBUG_PORT");
    EXPECT_STREQ(g_TweakParams[94].name, "LEGACYECIDENABLED");
    EXPECT_STREQ(g_TweakParams[128].name, "IOLOGGERBUFFERSIZE");
    EXPECT_STREQ(g_TweakParams[129].name, "NETWORKUSERTHREADS");
    EXPECT_STREQ(g_TweakParams[130].name, "CLIENTHEADER_TIMEOUT");
    // Starting j at i + 1 compares a pair once and never a row with itself. A lookup by name needs
    // unique names, and ASSERT stops at the first duplicate.
    for (int i = 1; i <= XMLCfg_TweakParamCount; ++i)
        for (int j = i + 1; j <= XMLCfg_TweakParamCount; ++j) ASSERT_STRNE(g_TweakParams[i].name, g_TweakParams[j].name);
}

// Follows one row through storing, lookup and marking, and covers names and values that must leave
// the table unchanged.
TEST(TweakTable, StoreLookUpAndMarks)
{
    XMLCfg_TweakReset();
    XMLCfg_TweakFindAndSaveValue("MAXURISIZE", "1", pDefaultCtx_wxmmg);
    XMLCfg_TweakFindAndSaveValue("MAXURISIZE", "2", pDefaultCtx_wxmmg);   // the later value wins
    XMLCfg_TweakFindAndSaveValue("maxurisize", "3", pDefaultCtx_wxmmg);   // names are case-sensitive
    // A null name or a null value is ignored, so PERL still reads back as null below.
    XMLCfg_TweakFindAndSaveValue(nullptr, "3", pDefaultCtx_wxmmg);
    XMLCfg_TweakFindAndSaveValue("PERL", nullptr, pDefaultCtx_wxmmg);
    EXPECT_STREQ(XMLCfg_TweakGetValue("MAXURISIZE"), "2");
    EXPECT_EQ(XMLCfg_TweakGetValue("maxurisize"), nullptr);
    EXPECT_EQ(XMLCfg_TweakGetValue("PERL"), nullptr);
    XMLCfg_TweakSetInvalidValue("MAXURISIZE");
    EXPECT_EQ(Invalid("MAXURISIZE"), 1);
    XMLCfg_TweakFindAndSaveValue("MAXURISIZE", "9", pDefaultCtx_wxmmg);   // a new value clears the mark
    EXPECT_EQ(Invalid("MAXURISIZE"), 0);
    // Marking a name that is not in the table lands on the unnamed row 0, so the call needs no
    // error path. That row never receives a value: its value is still null although an unknown
    // name was stored above.
    XMLCfg_TweakSetInvalidValue("NOSUCH");
    EXPECT_EQ(g_TweakParams[0].invalid, 1);
    EXPECT_EQ(g_TweakParams[0].value, nullptr);
    XMLCfg_TweakReset();
}

// One numeric or word setting: the parameters given, the value read back,
// and whether the parameter ends up marked invalid.
struct SettingCase {
    // Printed with a failed check, since the cases share the same lines of the loop.
    const char *what;
    Params      params;
    // A plain function pointer. Readers that ignore the argument fetch a setting that is kept in a
    // global instead of the internal settings.
    uint64_t (*read)(XMLCfg_InternalT *);
    // Wide enough for the largest case, 4294967295 * 1024. Signed settings are cast to this type
    // by their readers.
    uint64_t    expect;
    const char *marked;   // parameter that must be invalid, or null
    const char *clean;    // parameter that must not be invalid, or null
};

// The size given is rounded up to a power of two and then loses 40 bytes: 10000 becomes 16384 - 40
// = 16344, and 33 becomes 64 - 40 = 24. With 32 nothing would remain after the 40, so the default
// 8192 - 40 = 8152 applies and the parameter is marked. The largest size accepted is 2^31.
uint64_t DocBuf(XMLCfg_InternalT *in) { return in->cacheTuning->docBufferSize; }
// Rounded up to a power of two, but without the 40 bytes taken off: 16385 gives 32768, and 1 gives
// 2, the smallest result here. Both 0 and 4000000000 are refused and leave 16384.
uint64_t ConnSeg(XMLCfg_InternalT *) { return wxmmCfg_wxmmg.connectionPoolCtxSegSize; }
// 4294967296 is one more than 32 bits can hold. It has to be refused, not cut down to 0.
uint64_t FreeQue(XMLCfg_InternalT *) { return wxmmCfg_wxmmg.freeQueMaxSize; }
// Going through int64_t extends the sign, so that -1 compares equal to the expected
// static_cast<uint64_t>(-1). The value -1 is accepted, while -2 and 2147483648 fall back to 86400.
uint64_t ExpAge(XMLCfg_InternalT *in) { return static_cast<uint64_t>(static_cast<int64_t>(in->heuristics->expirationAge)); }
// 6 is accepted and 7 is not; a refused value gives the default 3, not the nearest accepted one.
uint64_t Verb(XMLCfg_InternalT *in) { return in->misc->msg12104Verbosity; }
// A value of 0 selects the default 500 without being marked, so the report still lists the
// parameter as accepted with the value 0.
uint64_t Chunk(XMLCfg_InternalT *in) { return in->invalidation->chunkSize; }
// Words are compared with their case: output is refused where OUTPUT is accepted.
uint64_t LogMode(XMLCfg_InternalT *in) { return in->misc->statsMgrLogMode; }
// The interval depends on the log mode. With OUTPUT and no interval given it is 5; without that
// mode it stays 0 even when 9 is given, and the 9 is not marked because the value itself is
// usable.
uint64_t LogInterval(XMLCfg_InternalT *in) { return in->misc->statsMgrLogInterval; }
uint64_t CompMode(XMLCfg_InternalT *in) { return in->misc->compressionMode; }
// The cases for this setting all read back 0, so the mark is what tells them apart: no is
// accepted, while yes and 1 are refused.
uint64_t EsiDiags(XMLCfg_InternalT *in) { return in->ppc->enableEsiDiags; }
// An absent parameter gives 1 and YES gives 2, so the default can be told from an explicit YES.
uint64_t Ecid(XMLCfg_InternalT *in) { return in->misc->legacyEcidEnabled; }
// Asking for the default 30 is accepted; 5 still yields 30 but is marked, which shows the user
// that the request had no effect.
uint64_t OsQueue(XMLCfg_InternalT *in) { return static_cast<uint64_t>(in->misc->osQueueLimit); }
// Here NO is the value that agrees with the fixed setting 0, so YES gets the mark.
// PASSTHRU_IFMODIFIEDSINCE is the reverse, with a fixed 1.
uint64_t KibaGit(XMLCfg_InternalT *in) { return in->misc->kibaGit; }
uint64_t OsRequest(XMLCfg_InternalT *in) { return static_cast<uint64_t>(in->misc->osRequestLimit); }
uint64_t PassIms(XMLCfg_InternalT *in) { return in->misc->passthruIfModifiedSince; }
// The parameter is in units of 1024: 3 gives 3072. The largest input gives 4398046510080, so the
// multiplication has to be done in 64 bits.
uint64_t Throttle(XMLCfg_InternalT *in) { return in->misc->osThrottleLimit; }
uint64_t Stack(XMLCfg_InternalT *in) { return in->ppc->stackSize; }
// AVERAGEDOCUMENTSIZE has no row in the table, so 9000 is dropped and 7168 stays. Its case names
// no parameter to check, because Invalid would fail on the missing name.
uint64_t AvgDoc(XMLCfg_InternalT *in) { return in->cacheTuning->averageDocumentSize; }
uint64_t Pct(XMLCfg_InternalT *) { return wxmmCfg_wxmmg.pctCacheSizeActionLimit; }
uint64_t Coalesce(XMLCfg_InternalT *) { return wxmmCfg_wxmmg.popQueCoalesceDiffCnt; }
uint64_t Ncm(XMLCfg_InternalT *in) { return in->cacheTuning->ncmEnabled; }
// Shows how unsigned numbers are read: blanks around the digits are allowed, so " 12 " is 12, but
// a sign, trailing letters or an empty string refuse the whole value and leave 30.
uint64_t Vgc(XMLCfg_InternalT *in) { return in->cacheTuning->vgcMaxHttpRequestCount; }
// As with the chunk size, 0 means the default, here 65536, and is not marked.
uint64_t ReportSize(XMLCfg_InternalT *in) { return in->misc->statsMgrReportSize; }
uint64_t Linger(XMLCfg_InternalT *in) { return static_cast<uint64_t>(in->misc->connectionCloseLingerTime); }
// Any word tried here other than ALWAYS ends as 2; the case does not check the mark.
uint64_t DnsRes(XMLCfg_InternalT *) { return globalCfg.builtinListener->netInfo->dnsResolution; }
uint64_t MapType(XMLCfg_InternalT *) { return globalCfg.builtinListener->dirMaps->items[0]->type; }
// The same 40 bytes come off the fixed sizes: 4096 - 40 = 4056 here and 2048 - 40 = 2008 for the
// small buffer.
uint64_t HdrBuf(XMLCfg_InternalT *in) { return in->cacheTuning->docHeaderBufferSize; }
uint64_t SmallBuf(XMLCfg_InternalT *in) { return in->cacheTuning->smallDocBufferSize; }
uint64_t PostLog(XMLCfg_InternalT *in) { return in->misc->enablePostBodyLogging; }
uint64_t FaultDelta(XMLCfg_InternalT *) { return wxutRusagePageFaultDelta; }

// Runs the table below through Build. When adding a row, give the parameter in the marked or the
// clean column, since a fallback to the default and an accepted default read back alike.
TEST(TweakSettings, ChecksRoundingAndDefaults)
{
    const SettingCase cases[] = {
        {"DOCBUFFERSIZE default", {}, DocBuf, 8152, nullptr, nullptr},
        {"DOCBUFFERSIZE 10000", {{"DOCBUFFERSIZE", "10000"}}, DocBuf, 16344, nullptr, "DOCBUFFERSIZE"},
        {"DOCBUFFERSIZE 33", {{"DOCBUFFERSIZE", "33"}}, DocBuf, 24, nullptr, "DOCBUFFERSIZE"},
        {"DOCBUFFERSIZE 32 leaves no room", {{"DOCBUFFERSIZE", "32"}}, DocBuf, 8152, "DOCBUFFERSIZE", nullptr},
        {"DOCBUFFERSIZE 0", {{"DOCBUFFERSIZE", "0"}}, DocBuf, 8152, "DOCBUFFERSIZE", nullptr},
        {"DOCBUFFERSIZE past 2^31", {{"DOCBUFFERSIZE", "2147483649"}}, DocBuf, 8152, "DOCBUFFERSIZE", nullptr},
        {"DOCBUFFERSIZE 2^31", {{"DOCBUFFERSIZE", "2147483648"}}, DocBuf, 2147483648u - 40, nullptr, "DOCBUFFERSIZE"},
        {"header buffer fixed", {}, HdrBuf, 4056, nullptr, nullptr},
        {"small buffer fixed", {}, SmallBuf, 2008, nullptr, nullptr},
        {"CONNECTIONPOOLCTXSEGSIZE 1", {{"CONNECTIONPOOLCTXSEGSIZE", "1"}}, ConnSeg, 2, nullptr, "CONNECTIONPOOLCTXSEGSIZE"},
        {"CONNECTIONPOOLCTXSEGSIZE 16385", {{"CONNECTIONPOOLCTXSEGSIZE", "16385"}}, ConnSeg, 32768, nullptr, nullptr},
        {"CONNECTIONPOOLCTXSEGSIZE 0 asks for no size", {{"CONNECTIONPOOLCTXSEGSIZE", "0"}}, ConnSeg, 16384,
         "CONNECTIONPOOLCTXSEGSIZE", nullptr},
        {"CONNECTIONPOOLCTXSEGSIZE too big", {{"CONNECTIONPOOLCTXSEGSIZE", "4000000000"}}, ConnSeg, 16384,
         "CONNECTIONPOOLCTXSEGSIZE", nullptr},
        {"FREEQUEMAXSIZE past 32 bits", {{"FREEQUEMAXSIZE", "4294967296"}}, FreeQue, 65536, "FREEQUEMAXSIZE", nullptr},
        {"EXPIRATIONAGE -1", {{"EXPIRATIONAGE", "-1"}}, ExpAge, static_cast<uint64_t>(-1), nullptr, "EXPIRATIONAGE"},
        {"EXPIRATIONAGE -2", {{"EXPIRATIONAGE", "-2"}}, ExpAge, 86400, "EXPIRATIONAGE", nullptr},
        {"EXPIRATIONAGE 2147483648", {{"EXPIRATIONAGE", "2147483648"}}, ExpAge, 86400, "EXPIRATIONAGE", nullptr},
        {"MSG12104VERBOSITY 7", {{"MSG12104VERBOSITY", "7"}}, Verb, 3, "MSG12104VERBOSITY", nullptr},
        {"MSG12104VERBOSITY 6", {{"MSG12104VERBOSITY", "6"}}, Verb, 6, nullptr, "MSG12104VERBOSITY"},
        {"INV_CHUNKSIZE 0", {{"INV_CHUNKSIZE", "0"}}, Chunk, 500, nullptr, "INV_CHUNKSIZE"},
        {"STATSMGRLOGMODE output", {{"STATSMGRLOGMODE", "output"}}, LogMode, 0, "STATSMGRLOGMODE", nullptr},
        {"STATSMGRLOGMODE OUTPUT", {{"STATSMGRLOGMODE", "OUTPUT"}}, LogInterval, 5, nullptr, "STATSMGRLOGMODE"},
        {"log interval outside OUTPUT", {{"STATSMGRLOGINTERVAL", "9"}}, LogInterval, 0, nullptr, "STATSMGRLOGINTERVAL"},
        {"COMPRESSION_MODE auto", {{"COMPRESSION_MODE", "auto"}}, CompMode, 0, "COMPRESSION_MODE", nullptr},
        {"COMPRESSION_MODE R10", {{"COMPRESSION_MODE", "R10"}}, CompMode, 1, nullptr, "COMPRESSION_MODE"},
        {"ENABLE_ESI_DIAGS yes", {{"ENABLE_ESI_DIAGS", "yes"}}, EsiDiags, 0, "ENABLE_ESI_DIAGS", nullptr},
        {"ENABLE_ESI_DIAGS no", {{"ENABLE_ESI_DIAGS", "no"}}, EsiDiags, 0, nullptr, "ENABLE_ESI_DIAGS"},
        {"ENABLE_ESI_DIAGS 1", {{"ENABLE_ESI_DIAGS", "1"}}, EsiDiags, 0, "ENABLE_ESI_DIAGS", nullptr},
        {"LEGACYECIDENABLED absent", {}, Ecid, 1, nullptr, nullptr},
        // The sampler's major-fault threshold.
        {"PAGEFAULTDELTA absent", {}, FaultDelta, 10, nullptr, nullptr},
        {"PAGEFAULTDELTA 20", {{"PAGEFAULTDELTA", "20"}}, FaultDelta, 20, nullptr, "PAGEFAULTDELTA"},
        {"PAGEFAULTDELTA -1", {{"PAGEFAULTDELTA", "-1"}}, FaultDelta, 10, "PAGEFAULTDELTA", nullptr},
        // Settings without behaviour here take their default and say so.
        {"OSQUEUELIMIT 30", {{"OSQUEUELIMIT", "30"}}, OsQueue, 30, nullptr, "OSQUEUELIMIT"},
        {"OSQUEUELIMIT 5", {{"OSQUEUELIMIT", "5"}}, OsQueue, 30, "OSQUEUELIMIT", nullptr},
        {"OSREQUESTLIMIT 50", {{"OSREQUESTLIMIT", "50"}}, OsRequest, 30, "OSREQUESTLIMIT", nullptr},
        {"KIBA_GIT NO", {{"KIBA_GIT", "NO"}}, KibaGit, 0, nullptr, "KIBA_GIT"},
        {"KIBA_GIT YES", {{"KIBA_GIT", "YES"}}, KibaGit, 0, "KIBA_GIT", nullptr},
        {"PASSTHRU_IFMODIFIEDSINCE YES", {{"PASSTHRU_IFMODIFIEDSINCE", "YES"}}, PassIms, 1, nullptr,
         "PASSTHRU_IFMODIFIEDSINCE"},
        {"PASSTHRU_IFMODIFIEDSINCE NO", {{"PASSTHRU_IFMODIFIEDSINCE", "NO"}}, PassIms, 1, "PASSTHRU_IFMODIFIEDSINCE",
         nullptr},
        // Request bodies stay out of the log unless asked for.
        {"ENABLEPOSTBODYLOGGING absent", {}, PostLog, 0, nullptr, nullptr},
        {"ENABLEPOSTBODYLOGGING YES", {{"ENABLEPOSTBODYLOGGING", "YES"}}, PostLog, 1, nullptr, "ENABLEPOSTBODYLOGGING"},
        {"LEGACYECIDENABLED YES", {{"LEGACYECIDENABLED", "YES"}}, Ecid, 2, nullptr, "LEGACYECIDENABLED"},
        {"OSTHROTTLELIMIT_KB 3", {{"OSTHROTTLELIMIT_KB", "3"}}, Throttle, 3072, nullptr, nullptr},
        {"OSTHROTTLELIMIT_KB max", {{"OSTHROTTLELIMIT_KB", "4294967295"}}, Throttle, 4294967295ull * 1024, nullptr, nullptr},
        {"AVERAGEDOCUMENTSIZE unknown", {{"AVERAGEDOCUMENTSIZE", "9000"}}, AvgDoc, 7168, nullptr, nullptr},
        {"PCTCACHESIZEACTIONLIMIT 101", {{"PCTCACHESIZEACTIONLIMIT", "101"}}, Pct, 95, "PCTCACHESIZEACTIONLIMIT", nullptr},
        {"POPQUECOALESCEDIFFCNT 1", {{"POPQUECOALESCEDIFFCNT", "1"}}, Coalesce, 16, "POPQUECOALESCEDIFFCNT", nullptr},
        {"POPQUECOALESCEDIFFCNT 128", {{"POPQUECOALESCEDIFFCNT", "128"}}, Coalesce, 128, nullptr, nullptr},
        {"NCM off", {{"NCMRESOURCEPERCENTAGE", "0"}}, Ncm, 0, nullptr, nullptr},
        {"uint with blanks", {{"VGC_MAX_HTTP_REQUEST_COUNT", " 12 "}}, Vgc, 12, nullptr, "VGC_MAX_HTTP_REQUEST_COUNT"},
        {"uint with a sign", {{"VGC_MAX_HTTP_REQUEST_COUNT", "+12"}}, Vgc, 30, "VGC_MAX_HTTP_REQUEST_COUNT", nullptr},
        {"uint with junk", {{"VGC_MAX_HTTP_REQUEST_COUNT", "12k"}}, Vgc, 30, "VGC_MAX_HTTP_REQUEST_COUNT", nullptr},
        {"uint empty", {{"VGC_MAX_HTTP_REQUEST_COUNT", ""}}, Vgc, 30, "VGC_MAX_HTTP_REQUEST_COUNT", nullptr},
        {"report size 0", {{"STATSMGRREPORTSIZE", "0"}}, ReportSize, 65536, nullptr, "STATSMGRREPORTSIZE"},
        {"linger default", {}, Linger, 10000, nullptr, nullptr},
        {"STACKSIZE given", {{"STACKSIZE", "12"}}, Stack, 12, nullptr, "STACKSIZE"},
        {"DNSRESOLUTION other", {{"DNSRESOLUTION", "SOMETIMES"}}, DnsRes, 2, nullptr, nullptr},
        {"DNSRESOLUTION ALWAYS", {{"DNSRESOLUTION", "ALWAYS"}}, DnsRes, 1, nullptr, nullptr},
        {"MAPPING_TYPE other", {{"MAPPING_TYPE", "x"}}, MapType, 1, nullptr, nullptr},
    };
    // Build resets the table, so a case sees just its own parameters and marks and the order of
    // the rows does not matter.
    for (const auto &c : cases) {
        XMLCfg_InternalT *in = Build(c.params);
        EXPECT_EQ(c.read(in), c.expect) << c.what;
        // With both names null the mark is left unchecked, as for defaults and for names outside
        // the table.
        if (c.marked) {
            EXPECT_EQ(Invalid(c.marked), 1) << c.what;
        }
        if (c.clean) {
            EXPECT_EQ(Invalid(c.clean), 0) << c.what;
        }
    }
    XMLCfg_TweakReset();
}

// Covers what the table of cases cannot: a depth other than 0, texts, lists, file names and
// fractions.
TEST(TweakSettings, EsiDependentDefaultsTextsAndLists)
{
    XMLCfg_InternalT *in = Build({{"COMPRESSION_ALWAYS_LIST", ""},
                                  {"COMPRESSION_NEVER_LIST", "gif,png"},
                                  {"IEHOSTHEADERBUG", ",a,,bc,"},
                                  {"SERVERPID", ""},
                                  {"WATCHDOGPID", "/run/w.pid"},
                                  {"PDDBGCPATHNAME", "/bin/dbg"},
                                  {"CATELMFACTOR", "0.25"}},
                                 10);
    // With a depth of 10 and neither parameter given, the defaults are 80 and 40, 8 and 4 times
    // the depth.
    EXPECT_EQ(in->ppc->stackSize, 80u);
    EXPECT_EQ(in->ppc->treeFrameArraySize, 40u);
    // An empty list is refused and replaced by the word DEFAULT. The list that was not given gets
    // the same word, and a usable list is kept as written.
    EXPECT_STREQ(in->misc->compressionAlwaysList, "DEFAULT");
    EXPECT_EQ(Invalid("COMPRESSION_ALWAYS_LIST"), 1);
    EXPECT_STREQ(in->misc->compressionNeverList, "gif,png");
    EXPECT_STREQ(in->misc->compressionFileExtNeverList, "DEFAULT");
    // No host-header work-around is kept: the list is refused.
    EXPECT_EQ(in->misc->ieHostHeaderBugCount, 0u);
    EXPECT_EQ(Invalid("IEHOSTHEADERBUG"), 1);
    EXPECT_DOUBLE_EQ(in->heuristics->lmFactor, 0.25);
    EXPECT_DOUBLE_EQ(in->heuristics->expirationScale, 1.57407e-5);
    XMLCfg_BuiltinNetInfoT *ni = globalCfg.builtinListener->netInfo;
    // An empty SERVERPID yields the standard file name, whose 13 characters with the slash are cut
    // off below to get the folder.
    const std::string pid = ni->serverPidFile;
    EXPECT_EQ(pid.substr(pid.size() - 13), "/marlpost.pid") << pid;
    // A pid file's setting names the file; its folder is the temporary one.
    const std::string watchdog = ni->watchdogPidFile;
    EXPECT_EQ(watchdog.substr(watchdog.size() - 6), "/w.pid") << watchdog;
    // Comparing the two folders shows that /run was dropped, without fixing the name of the
    // temporary folder in the test.
    EXPECT_EQ(watchdog.substr(0, watchdog.size() - 6), pid.substr(0, pid.size() - 13));
    EXPECT_EQ(ni->maxConnectCount, 5000);
    EXPECT_STREQ(globalCfg.pddbgcPathName, "/bin/dbg");
    EXPECT_STREQ(globalCfg.builtinListener->dirMaps->items[0]->virtualPath, "/");
    EXPECT_EQ(globalCfg.builtinListener->dirMaps->items[0]->recursive, 1u);
    EXPECT_EQ(globalCfg.ioLoggerFilters, nullptr);
    EXPECT_EQ(globalCfg.docBufferSize, 8152u);

    in = Build({{"IEHOSTHEADERBUG", ",,"}, {"CATELMFACTOR", "abc"}});
    // A list of nothing but commas has no items, and the item array is then null, not an empty
    // allocation.
    EXPECT_EQ(in->misc->ieHostHeaderBugCount, 0u);
    EXPECT_EQ(in->misc->ieHostHeaderBugItems, nullptr);
    // Text that is not a number gives the default 0 together with the mark.
    EXPECT_DOUBLE_EQ(in->heuristics->lmFactor, 0);
    EXPECT_EQ(Invalid("CATELMFACTOR"), 1);
    XMLCfg_TweakReset();
}

// The I/O-logger filters, built only with an I/O logger.
XMLCfg_IOLoggerFiltersT *Filters(const Params &ps)
{
    // Static objects start zeroed and outlive the call, so the logger settings not set here are
    // zero.
    static XMLCfg_IOLoggerT io;
    static XMLCfg_DiagnosticsT dg;
    dg.ioLogger = &io;
    XMLCfg_TweakReset();
    for (auto &p : ps) XMLCfg_TweakFindAndSaveValue(p.first, p.second, pDefaultCtx_wxmmg);
    // This must come before the settings are built, since the filters depend on it. It is taken
    // back afterwards so that later tests run without a logger; the filters stay reachable through
    // globalCfg.
    globalCfg.diagnostics = &dg;
    globalCfg.allOtherSites = nullptr;
    XMLCfg_ProcessHiddenConfig(pDefaultCtx_wxmmg, &globalCfg);
    globalCfg.diagnostics = nullptr;
    return globalCfg.ioLoggerFilters;
}

// Checks how list parameters become a bit mask and an array, and how words become numbers.
TEST(TweakIOLogger, OperationsPortsTypeAndFormat)
{
    // Operations add their bits from left to right, and NONE clears what was collected so far:
    // SEND,NONE,OPEN leaves only OPEN, 0x2. An empty item is skipped, so SEND,,RECEIVE gives 0x18.
    struct {
        const char *ops;
        uint32_t    bits;
    } const ops[] = {{"SEND,NONE,OPEN", 0x2}, {"SEND,,RECEIVE", 0x18}, {nullptr, 0}, {"ADVANCE,SSL_HANDSHAKE", 0x10080}};
    for (auto &o : ops) {
        Params p;
        // A null entry stores no parameter at all, which is different from storing an empty list.
        if (o.ops) p.push_back({"IOLOGGEREXCLUDEOPERATION", o.ops});
        XMLCfg_IOLoggerFiltersT *f = Filters(p);
        // Stops here on null, because the next line reads through the pointer.
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->excludeOperations, o.bits) << (o.ops ? o.ops : "(absent)");
    }
    XMLCfg_IOLoggerFiltersT *f =
        Filters({{"IOLOGGEREXCLUDEPORT", "80,,x9,"}, {"IOLOGGEREXCLUDETYPE", "BACKEND"}, {"IOLOGGERFORMAT", "RAW"},
                 {"IOLOGGERLINESIZE", "100"}});
    // The empty items in "80,,x9," are not counted, which leaves two. Ports are kept as text with
    // their length, and x9 shows that they need not be numbers.
    ASSERT_EQ(f->numExcludedPorts, 2u);
    EXPECT_EQ(f->excludedPorts[0].length, 2u);
    EXPECT_STREQ(f->excludedPorts[0].text, "80");
    EXPECT_STREQ(f->excludedPorts[1].text, "x9");
    EXPECT_EQ(f->excludeType, 2u);
    EXPECT_EQ(f->format, 1u);
    EXPECT_EQ(f->lineSize, 100u);
    // Building again without parameters must not carry over ports or the format of the previous
    // filters.
    f = Filters({});
    EXPECT_EQ(f->numExcludedPorts, 0u);
    EXPECT_EQ(f->excludedPorts, nullptr);
    EXPECT_EQ(f->format, 0u);
    XMLCfg_TweakReset();
}

// The parameters are checked even when nothing will use them, so a mistake is reported whether or
// not the logger is on.
TEST(TweakIOLogger, WithoutLoggerNoFiltersButBadValuesAreStillMarked)
{
    XMLCfg_TweakReset();
    XMLCfg_TweakFindAndSaveValue("IOLOGGERLINESIZE", "abc", pDefaultCtx_wxmmg);
    XMLCfg_TweakFindAndSaveValue("IOLOGGERBUFFERSIZE", "4096", pDefaultCtx_wxmmg);
    globalCfg.diagnostics = nullptr;
    XMLCfg_ProcessHiddenConfig(pDefaultCtx_wxmmg, &globalCfg);
    EXPECT_EQ(globalCfg.ioLoggerFilters, nullptr);
    EXPECT_EQ(Invalid("IOLOGGERLINESIZE"), 1);
    EXPECT_EQ(Invalid("IOLOGGERBUFFERSIZE"), 0);
    XMLCfg_TweakReset();
}

// Runs in the child process of a death test. The parent sees just the exit code and stderr, so the
// resulting bits are printed there.
void ExcludeOpsAndExit(const char *ops)
{
    XMLCfg_IOLoggerFiltersT *f = Filters({{"IOLOGGEREXCLUDEOPERATION", ops}, {"IOLOGGERFORMAT", "xml"}});
    fprintf(stderr, "bits %#x\n", f->excludeOperations);
    // _exit does not flush stdio streams, so the output is flushed first.
    fflush(stderr);
    _exit(0);
}

// The lower-case send is unknown. The message quotes the list from the bad item on, hence
// send,OPEN, and reading then goes on with OPEN, which gives 0x2.
TEST(TweakIOLoggerDeath, UnknownItemsAreReportedAtOnceAndSkipped)
{
    EXPECT_EXIT(ExcludeOpsAndExit("send,OPEN"), ::testing::ExitedWithCode(0),
                "13011] Tuning parameter IOLOGGEREXCLUDEOPERATION: unusable item at send,OPEN.*"
                "13011] Tuning parameter IOLOGGERFORMAT: unusable item at xml.*bits 0x2");
}

// ---- TWEAKINFO elements and the report ----

struct TweakCall {
    // Either pointer may be null, and that element is then left out.
    VezNode *general;
    VezNode *cache;
};
// Has the signature Guarded expects, so both nodes travel through the untyped argument.
void RunTweaks(pdehCtx *ex, void *arg)
{
    auto *t = static_cast<TweakCall *>(arg);
    // GENERAL has to be stored before CACHE: the later value wins in the table, and that alone
    // gives CACHE its precedence.
    if (t->general) XMLCfg_Process_TweakInfo(ex, t->general, pDefaultCtx_wxmmg);
    if (t->cache) XMLCfg_Process_TweakInfo(ex, t->cache, pDefaultCtx_wxmmg);
}

// Wraps both parameter lists in a small document and stores them under Guarded, so that a raised
// error comes back as a WalkResult instead of ending the test.
WalkResult Tweaks(const std::string &general, const std::string &cache)
{
    XMLCfg_TweakReset();
    VezNode *root = ParseDoc("<QUENVAR><GENERAL><TWEAKINFO>" + general + "</TWEAKINFO></GENERAL><CACHE><TWEAKINFO>" +
                             cache + "</TWEAKINFO></CACHE></QUENVAR>");
    TweakCall t{FindElement(FindElement(root, "GENERAL"), "TWEAKINFO"), FindElement(FindElement(root, "CACHE"), "TWEAKINFO")};
    return Guarded(RunTweaks, &t);
}

// The texts go into the XML unescaped, so they must not contain quotes, ampersands or angle
// brackets.
std::string P(const char *name, const char *value)
{
    return std::string("<TWEAKPARAM NAME=\"") + name + "\" VALUE=\"" + value + "\"/>";
}

// Also shows that an element other than TWEAKPARAM, here OTHER, is passed over.
TEST(TweakInfo, CacheBeatsGeneralAndLaterBeatsEarlier)
{
    ASSERT_EQ(Tweaks(P("MSG12104VERBOSITY", "5") + P("MAXURISIZE", "100"),
                     P("MSG12104VERBOSITY", "9") + "<OTHER/>" + P("MAXURISIZE", "200") + P("MAXURISIZE", "300"))
                  .raised,
              0);
    // The table holds the raw 9 at this point; whether it is usable is decided when the settings
    // are built.
    EXPECT_STREQ(XMLCfg_TweakGetValue("MSG12104VERBOSITY"), "9");
    globalCfg.diagnostics = nullptr;
    XMLCfg_ProcessHiddenConfig(pDefaultCtx_wxmmg, &globalCfg);
    // The CACHE value is unusable: the built-in default, not GENERAL's 5.
    EXPECT_EQ(globalCfg.internal->misc->msg12104Verbosity, 3u);
    EXPECT_EQ(Invalid("MSG12104VERBOSITY"), 1);
    EXPECT_EQ(globalCfg.internal->misc->maxUriSize, 300);
    XMLCfg_TweakReset();
}

// A missing attribute raises an error instead of being skipped like a null value given to the
// table directly. The path lists the open elements from the failing one out to the root.
TEST(TweakInfo, ParamWithoutNameOrValueUnwinds)
{
    struct {
        std::string param;
        const char *attribute;
    } const cases[] = {{"<TWEAKPARAM NAME=\"PERL\"/>", "VALUE"}, {"<TWEAKPARAM VALUE=\"1\"/>", "NAME"}};
    for (auto &c : cases) {
        WalkResult r = Tweaks("", c.param);
        EXPECT_EQ(r.raised, 1);
        EXPECT_EQ(r.key, "marlpost:cfg:nullparam");
        EXPECT_EQ(r.attribute, c.attribute);
        EXPECT_EQ(r.path, "TWEAKPARAM<-TWEAKINFO<-CACHE<-QUENVAR");
    }
    XMLCfg_TweakReset();
}

// Child process of the report test. Its parameters cover the three outcomes: accepted, unusable
// and unknown.
void LogAndExit(void)
{
    WalkResult r = Tweaks(P("DOCBUFFERSIZE", "10000") + P("AVERAGEDOCUMENTSIZE", "9000"),
                          P("MSG12104VERBOSITY", "7") + P("INV_CHUNKSIZE", "0") + P("BOGUS", "1") +
                              P("SCRUBMEMORYONFREE", "NO") + P("CATELMFACTOR", "nope"));
    // A separate exit code makes a failed walk fail the parent's check for 0.
    if (r.raised) _exit(3);
    globalCfg.diagnostics = nullptr;
    // Building the settings sets the marks, so it has to run before the report can tell accepted
    // from unusable values.
    XMLCfg_ProcessHiddenConfig(pDefaultCtx_wxmmg, &globalCfg);
    fprintf(stderr, "before\n");
    XMLCfg_TweakLog();
    fprintf(stderr, "again\n");
    XMLCfg_TweakLog();   // the unknown names are reported only once
    fflush(stderr);
    _exit(0);
}

// The report goes by outcome, not by document order: MSG12104VERBOSITY is the first CACHE
// parameter but comes after the accepted ones. Values appear as given, so INV_CHUNKSIZE shows 0
// although 500 is in effect.
TEST(TweakInfoDeath, ReportAcceptedThenInvalidThenUnknown)
{
    // The pattern is anchored at both ends and closes with the 13130 line for MSG12104VERBOSITY,
    // so unknown names repeated after it in the second report would break the match.
    EXPECT_EXIT(LogAndExit(), ::testing::ExitedWithCode(0),
                "^before\n"
                ".*13129] Tuning parameter DOCBUFFERSIZE accepted with the value 10000\n"
                ".*13129] Tuning parameter INV_CHUNKSIZE accepted with the value 0\n"
                ".*13129] Tuning parameter SCRUBMEMORYONFREE accepted with the value NO\n"
                ".*13130] Tuning parameter CATELMFACTOR has an unusable value nope; the built-in default applies\n"
                ".*13130] Tuning parameter MSG12104VERBOSITY has an unusable value 7; the built-in default applies\n"
                ".*13131] Tuning parameter AVERAGEDOCUMENTSIZE is unknown and ignored\n"
                ".*13131] Tuning parameter BOGUS is unknown and ignored\n"
                "again\n"
                ".*13129] Tuning parameter DOCBUFFERSIZE[^\n]*\n"
                ".*13129] Tuning parameter INV_CHUNKSIZE[^\n]*\n"
                ".*13129] Tuning parameter SCRUBMEMORYONFREE[^\n]*\n"
                ".*13130] Tuning parameter CATELMFACTOR[^\n]*\n"
                ".*13130] Tuning parameter MSG12104VERBOSITY[^\n]*\n$");
}

// Five parameters are stored out of order and one, MSG12104VERBOSITY with 7, is unusable, which
// leaves four rows.
TEST(TweakStats, AcceptedRowsSortedByName)
{
    XMLCfg_TweakReset();
    XMLCfg_TweakFindAndSaveValue("STACKSIZE", "12", pDefaultCtx_wxmmg);
    XMLCfg_TweakFindAndSaveValue("DOCBUFFERSIZE", "10000", pDefaultCtx_wxmmg);
    XMLCfg_TweakFindAndSaveValue("MAXURISIZE", "100", pDefaultCtx_wxmmg);
    XMLCfg_TweakFindAndSaveValue("COMPRESSION_MODE", "R10", pDefaultCtx_wxmmg);
    XMLCfg_TweakFindAndSaveValue("MSG12104VERBOSITY", "7", pDefaultCtx_wxmmg);
    globalCfg.diagnostics = nullptr;
    XMLCfg_ProcessHiddenConfig(pDefaultCtx_wxmmg, &globalCfg);
    // This number does not follow the rows in use: it is 129 while four rows are filled.
    EXPECT_EQ(tweakStatsXCnt(), 129u);
    // The rows are taken from the table and its marks, so this comes after the settings are built.
    tweakStatsXInit();
    ASSERT_EQ(tweakStatsXRowCount, 4u);
    const char *names[] = {"COMPRESSION_MODE", "DOCBUFFERSIZE", "MAXURISIZE", "STACKSIZE"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(tweakStatsXRows[i].name, names[i]);
    EXPECT_STREQ(tweakStatsXRows[1].value, "10000");   // the value given, not the setting
    // The row after the last one has a null name, which ends the list for a reader that does not
    // use the count.
    EXPECT_EQ(tweakStatsXRows[4].name, nullptr);
    // A name that is a prefix of another sorts first.
    XMLCfg_TweakParamT perl{0, nullptr, "PERL"}, perl5{0, nullptr, "PERL5LIB"};
    // The comparison takes pointers to row pointers, as a sort over an array of pointers passes
    // them.
    const XMLCfg_TweakParamT *pa = &perl, *pb = &perl5;
    EXPECT_EQ(tweakStatsXCmp(&pa, &pb), -1);
    EXPECT_EQ(tweakStatsXCmp(&pb, &pa), 1);
    XMLCfg_TweakReset();
}
}  // namespace

namespace {
// Checks that excluding a site switches off its ioLogEnabled, for named sites and for the one that
// stands for all others.
TEST(TweakIOLogger, ExcludedSites)
{
    static XMLCfg_SiteCfgT a, b, b2, other;
    char na[] = "a", nb[] = "b";
    // Logging starts switched on everywhere, so a cleared flag can only come from the exclusion.
    for (XMLCfg_SiteCfgT *s : {&a, &b, &b2, &other}) s->ioLogEnabled = 1;
    a.siteName = wxtx{1, na};
    b.siteName = wxtx{1, nb};
    // Shares its name with b, to show which of two equal names is found.
    b2.siteName = wxtx{1, nb};
    XMLCfg_SiteCfgT *sites[] = {&a, &b, &b2};
    globalCfg.siteCfgs = sites;
    globalCfg.numSites = 3;
    static XMLCfg_IOLoggerT io;
    static XMLCfg_DiagnosticsT dg;
    dg.ioLogger = &io;
    XMLCfg_TweakReset();
    // One match, one empty item and one unknown name: the match still takes effect although zz
    // marks the parameter.
    XMLCfg_TweakFindAndSaveValue("IOLOGGEREXCLUDESITE", "b,,zz", pDefaultCtx_wxmmg);
    globalCfg.diagnostics = &dg;
    globalCfg.allOtherSites = &other;
    XMLCfg_ProcessHiddenConfig(pDefaultCtx_wxmmg, &globalCfg);
    EXPECT_EQ(globalCfg.ioLoggerFilters->sitesExcluded, 1u);
    EXPECT_EQ(a.ioLogEnabled, 1u);
    EXPECT_EQ(b.ioLogEnabled, 1u);     // searched from the last: only b2
    EXPECT_EQ(b2.ioLogEnabled, 0u);
    EXPECT_EQ(other.ioLogEnabled, 1u);
    EXPECT_EQ(Invalid("IOLOGGEREXCLUDESITE"), 1);   // zz names no site

    // Stored without a reset on purpose: the new value also clears the mark left by zz.
    XMLCfg_TweakFindAndSaveValue("IOLOGGEREXCLUDESITE", "ALL_OTHER_SITES", pDefaultCtx_wxmmg);
    // Switched on again by hand after the first run cleared it, so that the check below shows this
    // run leaves b2 alone.
    b2.ioLogEnabled = 1;
    XMLCfg_ProcessHiddenConfig(pDefaultCtx_wxmmg, &globalCfg);
    EXPECT_EQ(other.ioLogEnabled, 0u);
    EXPECT_EQ(b2.ioLogEnabled, 1u);
    EXPECT_EQ(Invalid("IOLOGGEREXCLUDESITE"), 0);
    // The site array is local to this test, so the global pointers to it must be cleared before it
    // goes out of scope.
    globalCfg.diagnostics = nullptr;
    globalCfg.allOtherSites = nullptr;
    globalCfg.siteCfgs = nullptr;
    globalCfg.numSites = 0;
    XMLCfg_TweakReset();
}
}  // namespace
