// Every tuning parameter the reader accepts is either read by a module
// outside the configuration reader or refuses a value other than its
// default: none is accepted and then ignored.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cfgcache_env.h"
#include "memmgr/wxmm.h"

namespace {

// One parameter: the token its reader uses (a record field, or the quoted
// name where a program reads the file itself), or a value other than the
// default that must be refused, with the default that must not be.
struct SettingRow {
    const char *name;
    const char *reader;
    const char *refused;
    const char *dflt;
};

const SettingRow kRows[] = {
    {"CATELMFACTOR", "lmFactor", nullptr, nullptr},
    {"EXPIRATIONAGE", "expirationAge", nullptr, nullptr},
    {"DOCBUFFERSIZE", "docBufferSize", nullptr, nullptr},
    {"DOCMETADATAPOOLCTXSEGSIZE", "docMetadataPoolCtxSegSize", nullptr, nullptr},
    {"FGC_DOC_POOL_SIZE", "fgcDocPoolSize", nullptr, nullptr},
    {"FGC_MIN_NUM_DOCHEADERBUFFER_TO_DELETE", nullptr, "81", "80"},
    {"FGC_MIN_NUM_STUB_TO_DELETE", "fgcMinNumStubToDelete", nullptr, nullptr},
    {"FGC_SCAN_LENGTH", "fgcScanLength", nullptr, nullptr},
    {"NCMRESOURCEPERCENTAGE", "ncmResourcePercentage", nullptr, nullptr},
    {"VGC_MAX_HTTP_REQUEST_COUNT", "vgcMaxHttpRequestCount", nullptr, nullptr},
    {"VGC_SCAN_LENGTH", "vgcScanLength", nullptr, nullptr},
    {"VGC_SLEEP_TIME_IN_SEC", "vgcSleepTimeInSec", nullptr, nullptr},
    {"INV_CHUNKSIZE", "chunkSize", nullptr, nullptr},
    {"INV_ENABLECHUNKING", "enableChunking", nullptr, nullptr},
    {"INV_ENABLEDETAILEDLOGGING", "enableDetailedLogging", nullptr, nullptr},
    {"INV_ENABLEGLOBALPROPAGATION", "enableGlobalPropagation", nullptr, nullptr},
    {"INV_ENABLEGPIPCHECKING", "enableGpIpChecking", nullptr, nullptr},
    {"INV_ENABLEINLINEINV", "enableInlineInv", nullptr, nullptr},
    {"INV_ENABLESTOPWATCH", "enableStopWatch", nullptr, nullptr},
    {"INV_ENABLETWOPHASEDINV", "enableTwoPhasedInv", nullptr, nullptr},
    {"INV_MAXGPCONNECTIONRETRIES", "maxGpConnectionRetries", nullptr, nullptr},
    {"INV_MAXFIBERQUEUE", "maxFiberQueue", nullptr, nullptr},
    {"INV_REGEXCASESENSITIVE", "regexCaseSensitive", nullptr, nullptr},
    {"INV_REQUIREGPIPCHECKINGWITHPASSWD", "requireGpIpCheckingWithPasswd", nullptr, nullptr},
    {"INV_SKIPDTDVALIDATION", "skipDtdValidation", nullptr, nullptr},
    {"BKTVECPOOLSIZE", nullptr, "9", "8"},
    {"BUCKETPOOLSIZE", nullptr, "513", "512"},
    {"BUFDEFPOOLSIZE", nullptr, "1025", "1024"},
    {"PIPELINE_DEBUGTRACELEVEL", "debugTraceLevel", nullptr, nullptr},
    {"PIPELINE_ENABLEDEBUGTRACE", "enableDebugTrace", nullptr, nullptr},
    {"CONNECTIONPOOLCTXSEGSIZE", "connectionPoolCtxSegSize", nullptr, nullptr},
    {"FREEQUEMAXSIZE", "freeQueMaxSize", nullptr, nullptr},
    {"MEMORYMANAGER_ENABLEDEBUGTRACE", "enableDebugTrace", nullptr, nullptr},
    {"PCTCACHESIZEACTIONLIMIT", "pctCacheSizeActionLimit", nullptr, nullptr},
    {"PCTMAXCONNECTIONSPREALLOCATED", "pctMaxConnectionsPreallocated", nullptr, nullptr},
    {"POPQUECOALESCEDIFFCNT", "popQueCoalesceDiffCnt", nullptr, nullptr},
    {"POPQUEDOCBUFFERINCRCNT", "popQueDocBufferIncrCnt", nullptr, nullptr},
    {"POPQUEDOCBUFFERINITCNT", "popQueDocBufferInitCnt", nullptr, nullptr},
    {"POPQUEGCMINQUALBLKCNT", "popQueGCMinQualBlkCnt", nullptr, nullptr},
    {"POPQUEMALLOCINCRCNT", "popQueMallocIncrCnt", nullptr, nullptr},
    {"POPQUEMALLOCMAXBLKSIZE", "popQueMallocMaxBlkSize", nullptr, nullptr},
    {"POPQUEMALLOCMINBLKSIZE", "popQueMallocMinBlkSize", nullptr, nullptr},
    {"POPQUESPLITMAXCNT", "popQueSplitMaxCnt", nullptr, nullptr},
    {"REQUESTPOOLCTXSEGSIZE", "requestPoolCtxSegSize", nullptr, nullptr},
    {"SCRUBMEMORYONFREE", "scrubMemoryOnFree", nullptr, nullptr},
    {"IEHOSTHEADERBUG_PORT", nullptr, "8080", nullptr},
    {"ACCESSLOGIGNOREPEERREQUEST", "accessLogIgnorePeerRequest", nullptr, nullptr},
    {"BUILTINPINGURL", "builtinPingUrl", nullptr, nullptr},
    {"CLIENTCERTCHAINHEADER", "clientCertChainHeader", nullptr, nullptr},
    {"CLUSTER_IGNORE_CHECKSUM", "clusterIgnoreChecksum", nullptr, nullptr},
    {"COMPRESSION_ALWAYS_LIST", "compressionAlwaysList", nullptr, nullptr},
    {"COMPRESSION_NEVER_LIST", "compressionNeverList", nullptr, nullptr},
    {"COMPRESSION_FILEEXT_ALWAYS_LIST", "compressionFileExtAlwaysList", nullptr, nullptr},
    {"COMPRESSION_FILEEXT_NEVER_LIST", "compressionFileExtNeverList", nullptr, nullptr},
    {"COMPRESSION_MODE", "compressionMode", nullptr, nullptr},
    {"CPUTIMERS", nullptr, "YES", "NO"},
    {"DEBUGMESSAGEID", nullptr, "12104", "0"},
    {"DYNAMICOSLOADLIMIT", "dynamicOsLoadLimit", nullptr, nullptr},
    {"ENABLETIMESTAMPEVENTLOGGING", nullptr, "YES", "NO"},
    {"ENABLETRANSPARENTRETRY", "enableTransparentRetry", nullptr, nullptr},
    {"ERRORLOGCACHEBUFFERSIZE", "errorLogCacheBufferSize", nullptr, nullptr},
    {"HTTPCLIENTCLZEROFIX", "httpClientClZeroFix", nullptr, nullptr},
    {"IEHOSTHEADERBUG", nullptr, "a,b", nullptr},
    {"KILLALLTHREADS", nullptr, "NO", "YES"},
    {"LOGMSGCACHEKEYPOSTBODYMAXSIZE", "logMsgCacheKeyPostBodyMaxSize", nullptr, nullptr},
    {"ENABLEPOSTBODYLOGGING", "enablePostBodyLogging", nullptr, nullptr},
    {"MAXURISIZE", "maxUriSize", nullptr, nullptr},
    {"MEMLOGROWS", "memLogRows", nullptr, nullptr},
    {"MEMORYCOSTPERREQUEST", "memoryCostPerRequest", nullptr, nullptr},
    {"MSG12104VERBOSITY", "msg12104Verbosity", nullptr, nullptr},
    {"PAGEFAULTDELTA", "wxutRusagePageFaultDelta", nullptr, nullptr},
    {"NUMCOMPRESSIONCONTEXT", "numCompressionContext", nullptr, nullptr},
    {"OSQUEUELIMIT", nullptr, "5", "30"},
    {"OSREQUESTLIMIT", nullptr, "50", "30"},
    {"KIBA_GIT", nullptr, "YES", "NO"},
    {"OSTHROTTLELIMIT_KB", "osThrottleLimit", nullptr, nullptr},
    {"OSTHROTTLING", "osThrottling", nullptr, nullptr},
    {"PASSTHRU_IFMODIFIEDSINCE", nullptr, "NO", "YES"},
    {"ARCADYVALIDATIONCACHING", "arcadyValidationCaching", nullptr, nullptr},
    {"SHUTDOWNTIMEOUT", "shutdownTimeout", nullptr, nullptr},
    {"PDDBGCPATHNAME", "pddbgcPathName", nullptr, nullptr},
    {"SSLCLIENTCERT_EXPAND", "sslClientCertExpand", nullptr, nullptr},
    {"STATSMGRACTIVEMSGS", "statsMgrActiveMsgs", nullptr, nullptr},
    {"STATSMGRQEVENABLE", "statsMgrQevEnable", nullptr, nullptr},
    {"STATSMGRLOGINTERVAL", "statsMgrLogInterval", nullptr, nullptr},
    {"STATSMGRLOGMODE", "statsMgrLogMode", nullptr, nullptr},
    {"STATSMGRSTALLMSGS", "statsMgrStallMsgs", nullptr, nullptr},
    {"STATSMGRTILEDOUTPUT", "statsMgrTiledOutput", nullptr, nullptr},
    {"STATSTIMERINTERVAL", "statsTimerInterval", nullptr, nullptr},
    {"STATSMGRREPORTSIZE", "statsMgrReportSize", nullptr, nullptr},
    {"POPREQURICOLWIDTH", nullptr, "60", "40"},
    {"XTAVRINEXPIRESHEADER", "xTavrinExpiresHeader", nullptr, nullptr},
    {"CPUIDENABLED", "cpuidEnabled", nullptr, nullptr},
    {"LEGACYECIDENABLED", "legacyEcidEnabled", nullptr, nullptr},
    {"CONNECTIONCLOSELINGERTIME", "connectionCloseLingerTime", nullptr, nullptr},
    {"NETWORKMINLEARNINGTIME", "networkMinLearningTime", nullptr, nullptr},
    {"NETWORKMAXLEARNINGTIME", "networkMaxLearningTime", nullptr, nullptr},
    {"ENABLEINTERNALREDIRECT", "enableInternalRedirect", nullptr, nullptr},
    {"ENVIRONMENTHASHTABLESIZE", "environmentHashTableSize", nullptr, nullptr},
    {"MAXPARALLELPOOLSIZE", "maxParallelPoolSize", nullptr, nullptr},
    {"PPCVARSIZE", "ppcVarSize", nullptr, nullptr},
    {"STACKSIZE", "stackSize", nullptr, nullptr},
    {"TREEFRAMEARRAYSIZE", "treeFrameArraySize", nullptr, nullptr},
    {"USETEMPLATEASREFERER", "useTemplateAsReferer", nullptr, nullptr},
    {"ENABLE_ESI_DIAGS", nullptr, "YES", "NO"},
    {"ENABLE_ESI_NOCACHE", "enableEsiNoCache", nullptr, nullptr},
    {"ENABLE_ESI_USE_CACHE_CONTROL", "enableEsiUseCacheControl", nullptr, nullptr},
    {"PERL", nullptr, "/usr/bin/perl", nullptr},
    {"PERLHOME", nullptr, "/usr", nullptr},
    {"PERL5LIB", nullptr, "/usr/lib/perl5", nullptr},
    {"ARCADY_ON", "arcadyOn", nullptr, nullptr},
    {"GELKPERFFILE", "gelkPerfFile", nullptr, nullptr},
    {"MAPPING_PHYSICAL", "\"MAPPING_PHYSICAL\"", nullptr, nullptr},
    {"MAPPING_RECURSIVE", "\"MAPPING_RECURSIVE\"", nullptr, nullptr},
    {"MAPPING_TYPE", "\"MAPPING_TYPE\"", nullptr, nullptr},
    {"MAPPING_VIRTUAL", "\"MAPPING_VIRTUAL\"", nullptr, nullptr},
    {"ADMINSERVERPID", "adminServerPidFile", nullptr, nullptr},
    {"DNSRESOLUTION", "dnsResolution", nullptr, nullptr},
    {"MAXCONNECTCOUNT", nullptr, "100", "5000"},
    {"SERVERPID", "serverPidFile", nullptr, nullptr},
    {"WATCHDOGPID", "watchdogPidPath", nullptr, nullptr},
    {"IOLOGGEREXCLUDESITE", "ioLogEnabled", nullptr, nullptr},
    {"IOLOGGEREXCLUDEPORT", "excludedPorts", nullptr, nullptr},
    {"IOLOGGEREXCLUDETYPE", "excludeType", nullptr, nullptr},
    {"IOLOGGEREXCLUDEOPERATION", "excludeOperations", nullptr, nullptr},
    {"IOLOGGERFORMAT", "format", nullptr, nullptr},
    {"IOLOGGERLINESIZE", "lineSize", nullptr, nullptr},
    {"IOLOGGERBUFFERSIZE", "bufferSize", nullptr, nullptr},
    {"NETWORKUSERTHREADS", "networkUserThreads", nullptr, nullptr},
};

// The sources of every module but the configuration reader, in one text.
const std::string &OtherSources()
{
    static std::string all;
    if (!all.empty()) return all;
    namespace fs = std::filesystem;
    const fs::path root(MARLPOST_SOURCE_DIR);
    const fs::path config = root / "src" / "config";
    for (const char *top : {"src", "admsrc"})
        for (const auto &e : fs::recursive_directory_iterator(root / top)) {
            if (!e.is_regular_file()) continue;
            const fs::path &p = e.path();
            if (p.string().rfind(config.string(), 0) == 0) continue;
            const std::string ext = p.extension().string();
            if (ext != ".cpp" && ext != ".h" && ext != ".tbl") continue;
            std::ifstream in(p);
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
            all += '\n';
        }
    return all;
}

bool ReadOutsideReader(const char *token)
{
    const std::string &all = OtherSources();
    const size_t len = strlen(token);
    auto word = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = all.find(token); at != std::string::npos; at = all.find(token, at + 1)) {
        if (token[0] == '"') return true;
        if ((at == 0 || !word(all[at - 1])) && (at + len >= all.size() || !word(all[at + len]))) return true;
    }
    return false;
}

const SettingRow *Row(const char *name)
{
    for (const auto &r : kRows)
        if (strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

int InvalidAfter(const char *name, const char *value)
{
    XMLCfg_TweakReset();
    XMLCfg_TweakFindAndSaveValue(name, value, pDefaultCtx_wxmmg);
    globalCfg.maxEsiIncludeDepth = 0;
    globalCfg.diagnostics = nullptr;
    XMLCfg_ProcessHiddenConfig(pDefaultCtx_wxmmg, &globalCfg);
    int invalid = -1;
    for (int i = 1; i <= XMLCfg_TweakParamCount; ++i)
        if (strcmp(g_TweakParams[i].name, name) == 0) invalid = g_TweakParams[i].invalid;
    XMLCfg_TweakReset();
    return invalid;
}

TEST(SettingsRead, EveryTuningParameterHasARow)
{
    for (int i = 1; i <= XMLCfg_TweakParamCount; ++i) {
        const SettingRow *r = Row(g_TweakParams[i].name);
        ASSERT_NE(r, nullptr) << g_TweakParams[i].name << " is accepted but neither read nor refused";
        EXPECT_NE(!r->reader, !r->refused) << r->name << ": a reader or a refused value, not both";
    }
    for (const auto &r : kRows) {
        int found = 0;
        for (int i = 1; i <= XMLCfg_TweakParamCount; ++i) found += strcmp(g_TweakParams[i].name, r.name) == 0;
        EXPECT_EQ(found, 1) << r.name << " is not in the reader's table once";
    }
}

TEST(SettingsRead, ReadParametersHaveAReaderOutsideTheConfiguration)
{
    for (const auto &r : kRows)
        if (r.reader) {
            EXPECT_TRUE(ReadOutsideReader(r.reader)) << r.name << ": nothing outside the reader uses " << r.reader;
        }
}

TEST(SettingsRead, UnreadParametersRefuseAnotherValueAndKeepTheirDefault)
{
    for (const auto &r : kRows) {
        if (!r.refused) continue;
        EXPECT_EQ(InvalidAfter(r.name, r.refused), 1) << r.name << " " << r.refused;
        if (r.dflt) {
            EXPECT_EQ(InvalidAfter(r.name, r.dflt), 0) << r.name << " " << r.dflt;
        }
    }
}

}  // namespace
