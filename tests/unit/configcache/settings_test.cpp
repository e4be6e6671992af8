// Every tuning parameter and every schema attribute the reader accepts is
// either read by a module outside the configuration reader or refuses a
// value other than its default: none is accepted and then ignored.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cfgcache_env.h"
#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"

// The schema the server validates against, as it is served.
extern const char XMLCfg_MarlpostXsd[];

namespace {

// One parameter: the token its reader uses (a record field, or the quoted
// name where a program reads the file itself), or a value other than the
// default that must be refused, with the default that must not be.
struct SettingRow {
    // Matched by strcmp against the names in g_TweakParams, so the spelling and the case must be
    // exactly those of the parameter table.
    const char *name;
    // Null in a row that gives a refused value. A token that begins with a double quote is
    // searched as plain text; without the quote it has to stand as a whole word in a place that
    // counts as a use, see ReadOutsideReader.
    const char *reader;
    // Handed to InvalidAfter, which must then report 1 for the parameter. Null in a row that names
    // a reader.
    const char *refused;
    // May be null beside a refused value, as for PERL and IEHOSTHEADERBUG; then the refusal is
    // tested and no value is tested as accepted.
    const char *dflt;
};

// The order of the rows is free, since both lookups go through the whole array by name. A row
// fills exactly one of reader and refused. For BKTVECPOOLSIZE, for example, 9 must be refused and
// 8 must pass, while CATELMFACTOR needs a use of lmFactor somewhere outside src/config. A
// parameter added to the reader's table needs a row here, and one removed there must be removed
// here too.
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
    {"POPQUEDOCBUFFERINITCNT", nullptr, "513", "512"},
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
    {"CLIENTHEADER_TIMEOUT", "clientHeaderTimeout", nullptr, nullptr},
};

// The sources of every module but the configuration reader, in one text.
const std::string &OtherSources()
{
    // The tree is read on the first call and kept for the rest of the run, because the tests ask
    // for this text once per row. Callers get a reference to the static text and must not expect
    // it to follow later changes on disk.
    static std::string all;
    if (!all.empty()) return all;
    namespace fs = std::filesystem;
    // The root comes from a macro set by the build, so the test needs the source tree to be
    // present at that path when it runs, not just when it is compiled.
    const fs::path root(MARLPOST_SOURCE_DIR);
    const fs::path config = root / "src" / "config";
    // The iterator's constructor throws when a directory is missing, so a wrong root ends the test
    // with an error instead of leaving an empty text to search.
    for (const char *top : {"src", "admsrc"})
        for (const auto &e : fs::recursive_directory_iterator(root / top)) {
            if (!e.is_regular_file()) continue;
            const fs::path &p = e.path();
            // With start position 0, rfind can match at the beginning and nowhere else, so this is
            // a test for a path that starts with src/config. If the reader's own files stayed in,
            // a field would count as used merely because the reader fills it.
            if (p.string().rfind(config.string(), 0) == 0) continue;
            const std::string ext = p.extension().string();
            // Tables kept in .tbl files count as code as well. A use in a file with another
            // extension is not seen, so a new kind of source file has to be added here before its
            // uses can satisfy a row.
            if (ext != ".cpp" && ext != ".h" && ext != ".tbl") continue;
            std::ifstream in(p);
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
            // The added newline keeps the last line of one file apart from the first line of the
            // next. Without it, a file that ends in a line comment with no newline would make
            // OtherCode drop the next file's first line as part of that comment.
            all += '\n';
        }
    return all;
}

// The other sources without their comments: a name that only a comment
// or a declaration mentions is not read.
const std::string &OtherCode()
{
    // Built once from OtherSources and then reused, as stripping the whole tree for each token
    // would be slow. The loop below is a small scanner: at each position it decides between a
    // literal, a line comment, a block comment and plain text, and the index is left on the last
    // character consumed, since the for statement steps past it.
    static std::string code;
    if (!code.empty()) return code;
    const std::string &all = OtherSources();
    code.reserve(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == '"' || all[i] == '\'') {
            // A literal is kept whole, so that "//" in a URL stays.
            const char q = all[i];
            // The opening quote is copied before the inner loop starts, so that the loop meets the
            // closing quote and not this one.
            code += all[i];
            // The literal also ends at a newline. A lone apostrophe, such as a digit separator in
            // a number, can therefore mislead the scanner up to the end of its line and no
            // further.
            for (++i; i < all.size() && all[i] != q && all[i] != '\n'; ++i) {
                code += all[i];
                // A backslash is copied together with the character after it, so an escaped quote
                // does not end the literal. For the characters a, backslash, quote, b, the
                // backslash takes the quote along and the scan goes on at b. The bound check
                // covers a text that ends in a backslash.
                if (all[i] == '\\' && i + 1 < all.size()) code += all[++i];
            }
            // The index now stands on the closing quote or the newline that stopped the loop, and
            // that character is copied too. At the end of the text there is nothing left to copy.
            if (i < all.size()) code += all[i];
        } else if (all.compare(i, 2, "//") == 0) {
            while (i < all.size() && all[i] != '\n') ++i;
            // The skipping loop stops on the newline and the outer loop steps over it, so it is
            // put back here. Otherwise the code before the comment would run into the following
            // line.
            code += '\n';
        } else if (all.compare(i, 2, "/*") == 0) {
            // The search begins two characters on, after the opening mark, so that the star of the
            // opening mark is not taken for the start of the closing one.
            const size_t end = all.find("*/", i + 2);
            // The index is set to the second character of the closing mark, and the outer loop
            // moves past it. A comment that is not closed takes the rest of the text.
            i = end == std::string::npos ? all.size() : end + 1;
            // One space stands in for the comment, so that two words with nothing but a comment
            // between them do not melt into a single name.
            code += ' ';
        } else {
            code += all[i];
        }
    }
    return code;
}

// A use of the name outside the reader: reached as a field, called, or
// met in an expression; a declaration ("uint32_t name;") is not a use.
bool ReadOutsideReader(const char *token)
{
    // The quotes in the token already mark both ends of the name, so no word check is needed:
    // "MAPPING_TYPE" with its quotes cannot match inside a longer name. The search is in the text
    // that still has its comments.
    if (token[0] == '"') return OtherSources().find(token) != std::string::npos;
    const std::string &all = OtherCode();
    const size_t len = strlen(token);
    // The cast is needed because isalnum is undefined for a negative char, which a byte above 127
    // in a source file can be.
    auto word = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    // Goes through the occurrences until one counts as a use. The match is by spelling, not by
    // type: a use of the same field name in another record satisfies the row as well, which
    // matters when choosing a token for a new row.
    for (size_t at = all.find(token); at != std::string::npos; at = all.find(token, at + 1)) {
        // An occurrence inside a longer word is passed over. Looking for port, the scan skips
        // portTypeText because a word character follows, and transport because one comes before.
        if ((at > 0 && word(all[at - 1])) || (at + len < all.size() && word(all[at + len]))) continue;
        // A member reached with a dot or an arrow, or a name qualified with a double colon, counts
        // at once, whatever follows it. The checks on the position keep the look back from running
        // off the front of the text.
        if ((at >= 1 && all[at - 1] == '.') || (at >= 2 && all.compare(at - 2, 2, "->") == 0) ||
            (at >= 2 && all.compare(at - 2, 2, "::") == 0))
            return true;
        size_t after = at + len;
        while (after < all.size() && isspace(static_cast<unsigned char>(all[after]))) ++after;
        // After blanks are skipped, an opening parenthesis makes it a call, which is how rows that
        // name a function instead of a field, such as wxcfMatchSelectors, can be satisfied.
        if (after < all.size() && all[after] == '(') return true;
        // Looks back over blanks to the last character before the name. In "uint32_t name;" that
        // is the t of the type, so it is no use; in "x = name;" it is the equals sign, so it is
        // one.
        size_t before = at;
        while (before > 0 && isspace(static_cast<unsigned char>(all[before - 1]))) --before;
        // The star and the ampersand are left out of this list on purpose of the rule above: with
        // them, a declaration such as "char *name;" would pass as a use. A name that follows a
        // keyword, as in "return name;", does not count by itself either.
        if (before > 0 && strchr("(),=!<>+-?:|[{;%^~", all[before - 1])) return true;
    }
    return false;
}

// Finds the row by exact name and gives null when there is none. The caller has to test for null
// before it uses the row.
const SettingRow *Row(const char *name)
{
    for (const auto &r : kRows)
        if (strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

// Runs one value of one parameter through the configuration reader and returns the parameter's
// invalid flag afterwards: 1 when refused, 0 when accepted, -1 when g_TweakParams has no such
// name. It works on the global parameter table and on globalCfg, so calls must not overlap, and a
// test that relies on values set there earlier will not find them after this.
int InvalidAfter(const char *name, const char *value)
{
    // The parameter table outlives the call, so it is reset before the value is stored as well as
    // at the end. A value left from an earlier row could otherwise decide this row's result.
    XMLCfg_TweakReset();
    XMLCfg_TweakFindAndSaveValue(name, value, pDefaultCtx_wxmmg);
    // These two fields of the global record are given the same start in each call, so that what a
    // former run left in them has no part in this one.
    globalCfg.maxEsiIncludeDepth = 0;
    globalCfg.diagnostics = nullptr;
    XMLCfg_ProcessHiddenConfig(pDefaultCtx_wxmmg, &globalCfg);
    // The value -1 equals neither of the results the tests expect, so a misspelt name fails the
    // refusal check and the default check alike instead of passing as accepted.
    int invalid = -1;
    // The table is counted from 1: the last valid index is XMLCfg_TweakParamCount itself, and slot
    // 0 is not looked at. The flag has to be copied out here, before the reset that follows.
    for (int i = 1; i <= XMLCfg_TweakParamCount; ++i)
        if (strcmp(g_TweakParams[i].name, name) == 0) invalid = g_TweakParams[i].invalid;
    XMLCfg_TweakReset();
    return invalid;
}

// Compares the two tables in both directions. The first loop finds a parameter that has no row in
// kRows; the second finds a row whose parameter is gone from the reader or stands there twice.
TEST(SettingsRead, EveryTuningParameterHasARow)
{
    for (int i = 1; i <= XMLCfg_TweakParamCount; ++i) {
        const SettingRow *r = Row(g_TweakParams[i].name);
        // An assertion that ends the test, not an expectation, because the next line uses the row
        // through this pointer.
        ASSERT_NE(r, nullptr) << g_TweakParams[i].name << " is accepted but neither read nor refused";
        // The two negations turn the pointers into truth values that must differ, which is an
        // exclusive or. With both null the comparison is true against true and fails; with both
        // set it is false against false and fails as well.
        EXPECT_NE(!r->reader, !r->refused) << r->name << ": a reader or a refused value, not both";
    }
    for (const auto &r : kRows) {
        int found = 0;
        // Each equal name adds 1, so the sum separates the two ways to fail: 0 for a row with no
        // parameter behind it, 2 or more for a name the reader's table holds repeatedly.
        for (int i = 1; i <= XMLCfg_TweakParamCount; ++i) found += strcmp(g_TweakParams[i].name, r.name) == 0;
        EXPECT_EQ(found, 1) << r.name << " is not in the reader's table once";
    }
}

// Rows with a refused value are passed over here and tested by the next test. An expectation is
// used so that one run lists all parameters that have lost their reader, not just the first.
TEST(SettingsRead, ReadParametersHaveAReaderOutsideTheConfiguration)
{
    for (const auto &r : kRows)
        if (r.reader) {
            EXPECT_TRUE(ReadOutsideReader(r.reader)) << r.name << ": nothing outside the reader uses " << r.reader;
        }
}

// Shows by running the reader that a parameter without a use cannot be set to something else
// unnoticed. For OSREQUESTLIMIT, 50 must give 1 and 30 must give 0. If such a parameter gets a
// real use, its row has to change from a refused value to a reader.
TEST(SettingsRead, UnreadParametersRefuseAnotherValueAndKeepTheirDefault)
{
    for (const auto &r : kRows) {
        if (!r.refused) continue;
        EXPECT_EQ(InvalidAfter(r.name, r.refused), 1) << r.name << " " << r.refused;
        // The default is tested as well because refusing every value would satisfy the check
        // above, and a file that spells out the default has to stay loadable.
        if (r.dflt) {
            EXPECT_EQ(InvalidAfter(r.name, r.dflt), 0) << r.name << " " << r.dflt;
        }
    }
}

// Every attribute the configuration schema admits is either read into
// something a module outside the configuration reader uses, steers the
// load itself, refuses a value other than its default, or is kept for the
// administration server's screens with the reason: none is accepted and
// then silently ignored.  A new attribute in the schema without a row here
// fails the first of these tests.
// One attribute of a schema type.  reader: a token (field or function) that
// code outside the configuration reader uses for the value; "=token" when
// the loader itself acts on it (which element is this server's, a warning),
// looked for in the loader.  refused: a value other than the default that
// refuses the configuration (shown on the running server by the unread
// settings test).  kept: why an attribute that neither is kept as it is.
struct AttributeRow {
    // The name of the complex type in the schema, not of the element. Together with the attribute
    // it is the key of the row, so NAME has a separate row for each type that declares it.
    const char *type;
    const char *attribute;
    const char *reader;
    const char *refused;
    // The default initializer lets rows with a reader or a refused value stop after four entries;
    // a fifth is written where a reason takes the place of both.
    const char *kept = nullptr;
};

// Written by the administration server (cluster settings, propagation, the
// SSL-only and ESI-propagation association screens and the comments its
// rule and session screens keep); the cache server reads no behaviour
// from them, and refusing them would refuse files that peer writes.
constexpr const char *kAdmin = "administration data";

// The schema admits the one value, so there is nothing to ignore.
constexpr const char *kFixed = "one value only";

// Exactly one of reader, refused and kept is filled in a row. Several attributes may share a token
// when they end in one field: MAXTIMEINCACHEAFTER and VALIDITYAFTER of EXPIRATIONRULE_T both name
// maxTimeInCacheAfter. The tests of kXMLCfg_Settings further down compare their field names with
// the reader given here, so changing a token can affect them too.
const AttributeRow kAttributes[] = {
    {"VERSION_T", "DTD_VERSION", nullptr, nullptr, kFixed},
    {"ENDUSERMONITORING_T", "EUMGLUECOOKIEPOLICY", "endUserMonitoring", nullptr},
    {"REALTIMESTREAMING_T", "ENABLE", "enable", nullptr},
    {"CLUSTER_T", "NAME", "name", nullptr},
    {"CLUSTER_T", "PINGURL", "pingUrl", nullptr},
    {"CLUSTER_T", "PINGINTERVAL", "pingInterval", nullptr},
    {"CLUSTER_T", "PINGRETRY", "pingRetry", nullptr},
    {"CLUSTER_T", "PROPAGATE_INVALIDATION", "propagateInvalidation", nullptr},
    {"CLUSTER_T", "QUORUM", nullptr, nullptr, kAdmin},
    {"CLUSTERINFO_T", "NAME", "name", nullptr},
    {"CLUSTERINFO_T", "VALUE", "value", nullptr},
    {"COMPRESSION_T", "LEVEL", "compression", nullptr},
    {"EVENTLOG_T", "FILENAME", "fileName", nullptr},
    {"EVENTLOG_T", "TIMESTYLE", "gmt", nullptr},
    {"EVENTLOG_T", "ECID", "ecid", nullptr},
    {"EVENTLOG_T", "INCLUDE_FIBERID", "includeFiberId", nullptr},
    {"EVENTLOG_T", "MODE", "oldMode", nullptr},
    {"EVENTLOG_T", "LOGTYPE", "logType", nullptr},
    {"INVALIDATIONINDEX_T", "QUERYSEGDELIM", nullptr, ";"},
    {"INVALIDATIONINDEX_T", "QUERYVALUEDELIM", "queryValueDelim", nullptr},
    {"INDEXPARAM_T", "NAME", "name", nullptr},
    {"INDEXPARAM_T", "VALUE", "value", nullptr},
    {"INDEXPARAM_T", "OPTION", "option", nullptr},
    {"WATCHDOG_T", "ENABLE", "enable", nullptr},
    {"WATCHDOG_T", "PINGENABLED", "watchdogPingEnabled", nullptr},
    {"WATCHDOG_T", "PINGINTERVAL", "pingInterval", nullptr},
    {"WATCHDOG_T", "PINGTIMEOUT", "pingTimeout", nullptr},
    {"WATCHDOG_T", "PINGRETRY", "pingRetry", nullptr},
    {"WATCHDOG_T", "PINGURL", "pingUrl", nullptr},
    {"POSTBODYCACHE_T", "ENABLED", "enabled", nullptr},
    {"POSTBODYCACHE_T", "MAXAGE", "maxAge", nullptr},
    {"POSTBODYCACHE_T", "MAXCACHEABLESIZE", "maxCacheableSize", nullptr},
    {"COOKIECACHE_T", "ENABLED", "enabled", nullptr},
    {"COOKIECACHE_T", "REDIRECTURL", "redirectUrl", nullptr},
    {"COOKIECACHE_T", "PASSNOCACHECOOKIES", "passNoCacheCookies", nullptr},
    {"COOKIE_T", "NAME", "name", nullptr},
    {"GLOBALESI_T", "PROPAGATERAW", "propagateRaw", nullptr},
    {"GLOBALESI_T", "INCLUDEDEPTHMAX", "includeDepthMax", nullptr},
    {"GLOBALESI_T", "PROCESS_XSLT_WITH_ESI", "processXsltWithEsi", nullptr},
    {"GLOBALESI_T", "XSLTMAXSTEPS", "xsltMaxSteps", nullptr},
    {"GLOBALESI_T", "XSLTMAXMEMORY", "xsltMaxMemory", nullptr},
    {"GLOBALESI_T", "XSLTMAXOUTPUT", "xsltMaxOutput", nullptr},
    {"HOST_T", "NAME", "name", nullptr},
    {"HOST_T", "ID", "id", nullptr},
    {"HOST_T", "PORT", "port", nullptr},
    {"HOST_T", "LOADLIMIT", "loadLimit", nullptr},
    {"HOST_T", "PINGURL", "pingUrl", nullptr},
    {"HOST_T", "PINGINTERVAL", "pingInterval", nullptr},
    {"HOST_T", "NUMRETRY", "numRetry", nullptr},
    {"HOST_T", "OSSTATE", "osStateOn", nullptr},
    {"HOST_T", "ISPROXY", "isProxy", nullptr},
    {"HOST_T", "PROXYUSERNAME", "proxyUserName", nullptr},
    {"HOST_T", "PROXYPASSWORD", "proxyPassword", nullptr},
    {"HOST_T", "ISPROXYPASSWORDPLAINTEXT", "proxyPassword", nullptr},
    {"HOST_T", "SSLENABLED", "sslEnabledText", nullptr},
    {"HOST_T", "THROTTLETIMEOUT", "throttleTimeout", nullptr},
    {"HOST_T", "SERVERTYPE", "serverType", nullptr},
    {"EVENTLOGDIR_T", "BUFFERENABLED", "bufferEnabled", nullptr},
    {"EVENTLOGDIR_T", "BUFFERSIZE", "bufferSize", nullptr},
    {"EVENTLOGDIR_T", "FLUSHINTERVAL", "flushInterval", nullptr},
    {"EVENTLOGDIR_T", "LOGDIR", "logDir", nullptr},
    {"EVENTLOGDIR_T", "LOGREPNAME", "logRepName", nullptr},
    {"VERBOSITY_T", "LEVEL", "verbosity", nullptr},
    {"DEBUGVERBOSITY_T", "LEVEL", "debugVerbosity", nullptr},
    {"VERBOSITYFORMODULE_T", "MODULE", "modules", nullptr},
    {"VERBOSITYFORMODULE_T", "LEVEL", "modules", nullptr},
    {"ACCESSLOGDIR_T", "ENABLED", "enabled", nullptr},
    {"ACCESSLOGDIR_T", "LOGDIR", "logDir", nullptr},
    {"ACCESSLOGDIR_T", "BUFFERENABLED", "bufferEnabled", nullptr},
    {"ACCESSLOGDIR_T", "BUFFERSIZE", "bufferSize", nullptr},
    {"ACCESSLOGDIR_T", "FLUSHINTERVAL", "flushInterval", nullptr},
    {"CACHE_T", "NAME", "name", nullptr},
    {"CACHE_T", "TAVRINHOME", "productHome", nullptr},
    {"CACHE_T", "HOSTNAME", "hostName", nullptr},
    {"CACHE_T", "TAVRININSTANCE", "=XMLCfg_IsMyCache", nullptr},
    {"CACHE_T", "COMPONENTNAME", "componentName", nullptr},
    {"CACHE_T", "INSTANCENAME", "=13052", nullptr},
    {"CACHE_T", "VOTES", nullptr, nullptr, kAdmin},
    {"CACHE_T", "CAPACITY", "capacity", nullptr},
    {"CACHE_T", "VINDLERONPERNODE", "vindlerOnPerNode", nullptr},
    {"CACHE_T", "MQDEBUGON", "debugOn", nullptr},
    {"CACHE_T", "ROUTINGONLY", "routingOnly", nullptr},
    {"CACHE_T", "NEEDS_MERGE", nullptr, nullptr, kAdmin},
    {"LISTEN_T", "IPADDR", "ipAddrText", nullptr},
    {"LISTEN_T", "PORT", "port", nullptr},
    {"LISTEN_T", "PORTTYPE", "portTypeText", nullptr},
    {"LISTEN_T", "SSLENABLED", "sslEnabledText", nullptr},
    {"LISTEN_T", "CLIENT_CERT", "clientCert", nullptr},
    {"LISTEN_T", "STRONG_CRYPTO_ONLY", "strongCryptoOnly", nullptr},
    {"LISTEN_T", "TREAT_AS_SSL", "treatAsSsl", nullptr},
    {"LISTEN_T", "INTERNALBACKLOG", "internalBacklog", nullptr},
    {"LISTEN_T", "SSLCRLFILE", "crlFile", nullptr},
    {"LISTEN_T", "SSLCRLPATH", "crlPath", nullptr},
    {"LISTEN_T", "SSLCRLENABLE", "crlEnabled", nullptr},
    {"IPV6_T", "ENABLED", "enabled", nullptr},
    {"AUDITLOG_T", "ENABLED", "enabled", nullptr},
    {"IDENTITY_T", "USERID", "userId", nullptr},
    {"IDENTITY_T", "GROUPID", "groupId", nullptr},
    {"RESOURCELIMITS_T", "MAXINBOUNDCONNECTIONS", "maxInboundConnections", nullptr},
    {"RESOURCELIMITS_T", "MAXCACHESIZE_MB", "maxCacheSizeMB", nullptr},
    {"QUENVARNETINFO_T", "KEEPALIVE_TIMEOUT", "keepAliveTimeout", nullptr},
    {"QUENVARNETINFO_T", "CLIENTSEND_TIMEOUT", "clientSendTimeout", nullptr},
    {"QUENVARNETINFO_T", "CLIENTRECV_TIMEOUT", "clientRecvTimeout", nullptr},
    {"QUENVARNETINFO_T", "OSSEND_TIMEOUT", "osSendTimeout", nullptr},
    {"QUENVARNETINFO_T", "OSRECV_TIMEOUT", "osRecvTimeout", nullptr},
    {"QUENVARNETINFO_T", "INV_PEER_TIMEOUT", "invPeerTimeout", nullptr},
    {"QUENVARNETINFO_T", "INV_GLOBAL_TIMEOUT", "invGlobalTimeout", nullptr},
    {"QUENVARNETINFO_T", "OS_CONNECT_TIMEOUT", "osConnectTimeout", nullptr},
    {"QUENVARNETINFO_T", "PEER_CONNECT_TIMEOUT", "peerConnectTimeout", nullptr},
    {"QUENVARNETINFO_T", "INV_CONNECT_TIMEOUT", nullptr, "4"},
    {"QUENVARNETINFO_T", "OS_USE_HTTP11", "osUseHttp11", nullptr},
    {"QUENVARNETINFO_T", "KEEPALIVE4MSIE_SSL", "keepAlive4MsieSsl", nullptr},
    {"TRACEDUMP_T", "ENABLED", "enabled", nullptr},
    {"TRACEDUMP_T", "CORE", "traceDumpCore", nullptr},
    {"TRACEDUMP_T", "WITHPID", "withPid", nullptr},
    {"TRACEDUMP_T", "ASSERTION", "assertion", nullptr},
    {"TRACEDUMP_T", "FILENAME", "fileName", nullptr},
    {"TRACEDUMP_T", "MAXSTRLEN", "maxStrLen", nullptr},
    {"EVENT_T", "ID", "id", nullptr},
    {"COMPONENT_T", "NAME", "name", nullptr},
    {"COMPONENT_T", "MASK", "mask", nullptr},
    {"COMPONENT_T", "VALUE", "value", nullptr},
    {"IOLOGGER_T", "FILENAME", "fileName", nullptr},
    {"IOLOGGER_T", "ENABLED", "enabled", nullptr},
    {"IOLOGGER_T", "DURATION", "duration", nullptr},
    {"IOLOGGER_T", "CONTENT", "content", nullptr},
    {"IOBUFFERING_T", "ENABLED", "enabled", nullptr},
    {"IOBUFFERING_T", "BUFFERSIZE", "bufferSize", nullptr},
    {"IOBUFFERING_T", "FLUSHINTERVAL", "flushInterval", nullptr},
    {"PERSISTENT_STATS_T", "ENABLED", "enabled", nullptr},
    {"PERSISTENT_STATS_T", "CHECKPOINT_MINUTES", "checkpointMinutes", nullptr},
    {"PERSISTENT_STATS_T", "MINIMUM_RUNNING_MINUTES", "minimumRunningMinutes", nullptr},
    {"PERSISTENT_STATS_T", "RETENTION_COUNT", "retentionCount", nullptr},
    {"PERSISTENT_STATS_T", "METADATA_REFRESH_COUNT", nullptr, "7"},
    {"PERSISTENT_STATS_T", "DIRECTORY", "directory", nullptr},
    {"MODPONDR_T", "ENABLED", "enabled", nullptr},
    {"MODPONDR_T", "DISPTHRDSFORPONDR", "dispatcherThreads", nullptr},
    {"MODPONDRCONFIG_T", "MODPONDRURL", "url", nullptr},
    {"MODPONDRCONFIG_T", "MODPONDRMXPATH", "mxPath", nullptr},
    {"TWEAKPARAM_T", "NAME", "name", nullptr},
    {"TWEAKPARAM_T", "VALUE", "value", nullptr},
    {"SECURITY_T", "SSLSESSIONTIMEOUT", "sslSessionTimeout", nullptr},
    {"SECURITY_T", "GIT_COOKIE_UPDATE", "gitCookieUpdate", nullptr},
    {"SECURITY_T", "SSO_COOKIE_CACHE_TIME", "ssoCookieCacheTime", nullptr},
    {"SECURITY_T", "SSO_COOKIE_MAX_HITS", nullptr, "30"},
    {"SECURITY_T", "SSLCRLFILE", "crlFile", nullptr},
    {"SECURITY_T", "SSLCRLPATH", "crlPath", nullptr},
    {"SECURITY_T", "OSWALLETNAME", "osWalletName", nullptr},
    {"USER_T", "TYPE", "type", nullptr},
    {"USER_T", "PASSWORDHASH", "passwordHash", nullptr},
    {"SECURESUBNET_T", "ALLOW", "deny", nullptr},
    {"IP_T", "ADDR", "ips", nullptr},
    {"DEBUGINFO_T", "HEADER", "debugInfoHeader", nullptr},
    {"DEBUGINFO_T", "EVENTLOG", "eventLog", nullptr},
    {"DEBUGINFO_T", "HTMLCOMMENT", "debugInfoHtmlComment", nullptr},
    {"DEBUGINFO_T", "SWITCHSTRING", "switchString", nullptr},
    {"MONITORING_T", "LOCALHOST_REQUIRE_AUTHENTICATION", "localhostNoAuth", nullptr},
    {"MONITORING_T", "ACCEPT_AOD_UKGUT", "acceptAodUkgut", nullptr},
    {"HEADERFORWARD_T", "SSLCLIENTCERT_TO_PEER", "sslClientCertToPeer", nullptr},
    {"HEADERFORWARD_T", "SSLCLIENTCERT_ACCEPT", "sslClientCertAccept", nullptr},
    {"HEADERFORWARD_T", "CLIENTIP", "forwardClientIp", nullptr},
    {"HTTPREQUEST_T", "MAXTOTALHEADERSIZE", "maxTotalHeaderSize", nullptr},
    {"HTTPREQUEST_T", "MAXSINGLEHEADERSIZE", "maxSingleHeaderSize", nullptr},
    {"HTTPREQUEST_T", "MAXPOSTBODYSIZE_IF_REQUESTFILTERING_POSTBODY", "maxPostBodySizeForFiltering", nullptr},
    {"SERVERTOKENS_T", "LEVEL", "serverTokens", nullptr},
    {"INTERCACHE_T", "ENABLEINBOUNDICC", "enableInboundIcc", nullptr},
    {"INTERCACHE_T", "ENABLEOUTBOUNDICC", "enableOutboundIcc", nullptr},
    {"ERRORPAGE_T", "TYPE", "type", nullptr},
    {"ERRORPAGE_T", "URI", "uri", nullptr},
    {"VINDLERINSTRUMENTATION_T", "TEMPLATECONTROL", "templateControl", nullptr},
    {"VINDLERINSTRUMENTATIONRULE_T", "EXCLUDEORINCLUDE", "include", nullptr},
    {"VINDLERINSTRUMENTATIONRULE_T", "EXP", "exp", nullptr},
    {"VINDLERINSTRUMENTATIONRULE_T", "EXPTYPE", "type", nullptr},
    {"URLEXP_T", "EXP", "exp", nullptr},
    {"URLEXP_T", "TYPE", "type", nullptr},
    {"URLEXP_T", "ISCASEINSEN", "caseInsensitive", nullptr},
    {"URLEXP_T", "MATCHALL_OVERRIDE", "matchAllOverride", nullptr},
    {"GLOBALCACHINGRULES_T", "TREATPARAMETERSASSET", "treatParametersAsSet", nullptr},
    {"GLOBALCACHINGRULES_T", "SORTPARAMETERSBYNAMEONLY", "sortParametersByNameOnly", nullptr},
    {"GLOBALCACHINGRULES_T", "COOKIESESSIONTRACKING", nullptr, "YES"},
    {"GLOBALCACHINGRULES_T", "GLOBALSESSIONTRACKING", "binding", nullptr},
    {"SEARCHKEYOPTIONS_T", "ENABLE", "enable", nullptr},
    {"SEARCHKEYOPTIONS_T", "MAXSEARCHKEYSPERDOC", "maxSearchKeysPerDoc", nullptr},
    {"URLREWRITERULE_T", "MATCHTYPE", "matchType", nullptr},
    {"URLREWRITERULE_T", "REPLACETYPE", "replaceType", nullptr},
    {"URLREWRITERULE_T", "IGNORECASE", "ignoreCase", nullptr},
    {"URLREWRITERULE_T", "MATCHSTRING", "matchString", nullptr},
    {"URLREWRITERULE_T", "REPLACESTRING", "replaceString", nullptr},
    {"USERAGENTREMAPRULE_T", "MAPTYPE", "mapType", nullptr},
    {"USERAGENTREMAPRULE_T", "MATCHSTRING", "matchString", nullptr},
    {"USERAGENTREMAPRULE_T", "MAPPEDUSERAGENT", "mappedUserAgent", nullptr},
    {"USERAGENTREMAPRULE_T", "MAPEXPTYPE", "mapExpType", nullptr},
    {"EXPIRATIONRULE_T", "NAME", "name", nullptr},
    {"EXPIRATIONRULE_T", "CLOCKSTART", "clockStart", nullptr},
    {"EXPIRATIONRULE_T", "EXPIRESECS", "expireSecs", nullptr},
    {"EXPIRATIONRULE_T", "MAXTIMEINCACHEAFTER", "maxTimeInCacheAfter", nullptr},
    {"EXPIRATIONRULE_T", "VALIDITYAFTER", "maxTimeInCacheAfter", nullptr},
    {"MULTIVERSIONCOOKIESRULE_T", "NAME", "name", nullptr},
    {"MULTIVERSIONCOOKIESRULE_T", "COOKIE_NAME", "cookieName", nullptr},
    {"MULTIVERSIONCOOKIESRULE_T", "CACHE_WITHOUT", "cacheWithout", nullptr},
    {"MAXCACHEABLECONTENTLENGTH_T", "MAXCONTENTLENGTH", "maxCacheableContentLength", nullptr},
    {"SESSIONDEF_T", "NAME", "name", nullptr},
    {"SESSIONDEF_T", "COOKIENAME", "cookieName", nullptr},
    {"SESSIONDEF_T", "URLPARAM", "urlParamSpec", nullptr},
    {"SESSIONDEF_T", "DEFAULTVALUE", "defaultValue", nullptr},
    {"SESSIONDEF_T", "INACTIVITYTIMEOUT_MINUTES", "inactivityTimeout", nullptr},
    {"SESSIONDEF_T", "COMMENT", nullptr, nullptr, kAdmin},
    {"REGEXEXTRACTSPEC_T", "EXP", "exp", nullptr},
    {"ORIGINSERVERBINDING_T", "SBMECHANISM", "binding", nullptr},
    {"ORIGINSERVERBINDING_T", "SESSIONNAME", "sessionDef", nullptr},
    {"SESSIONCACHINGRULE_T", "NAME", "name", nullptr},
    {"SESSIONCACHINGRULE_T", "SESSIONNAME", "sessionDef", nullptr},
    {"SESSIONCACHINGRULE_T", "CACHEWITH", "cacheWith", nullptr},
    {"SESSIONCACHINGRULE_T", "CACHEWITHOUT", "cacheWithout", nullptr},
    {"SESSIONCACHINGRULE_T", "WITHOUTCANBEDERIVED", "withoutCanBeDerived", nullptr},
    {"URLPARAM_T", "NAME", "name", nullptr},
    {"CACHEABILITYRULE_T", "NAME", "name", nullptr},
    {"CACHEABILITYRULE_T", "CACHE", "cache", nullptr},
    {"CACHEABILITYRULE_T", "COMPRESS", "compress", nullptr},
    {"CACHEABILITYRULE_T", "ENABLED", "enabled", nullptr},
    {"CACHEABILITYRULE_T", "SSLONLY", nullptr, nullptr, kAdmin},
    {"CACHEABILITYRULE_T", "CANOUTPUTESI", nullptr, nullptr, kAdmin},
    {"CACHEABILITYRULE_T", "COMMENT", nullptr, nullptr, kAdmin},
    {"NAMEREQ_T", "NAME", "name", nullptr},
    {"HTTPCODE_T", "NUM", "text", nullptr},
    {"EXPIRATIONREF_T", "EXPREF", "expiration", nullptr},
    {"MVCREF_T", "MVCREF", "mvCookieRefs", nullptr},
    {"SESSIONCACHINGREF_T", "SCREF", "sessionCachingRefs", nullptr},
    {"PERSONALIZEDPAGESRULE_T", "PARSEHREFS", "personalizedPages", nullptr},
    {"REQUESTPARAMETER_T", "NAME", "name", nullptr},
    {"REQUESTPARAMETER_T", "VALUE", "value", nullptr},
    {"HTTPMETHODS_T", "SIMPLEGET", "wxcfMatchSelectors", nullptr},
    {"HTTPMETHODS_T", "GETWITHQUERYSTRING", "wxcfMatchSelectors", nullptr},
    {"HTTPMETHODS_T", "POST", "post", nullptr},
    {"POSTEXP_T", "EXP", "exp", nullptr},
    {"POSTEXP_T", "ISCASEINSEN", "caseInsensitive", nullptr},
    {"MIMEEXP_T", "EXP", "exp", nullptr},
    {"MIMEEXP_T", "TYPE", "type", nullptr},
    {"MIMEEXP_T", "MATCHALL_OVERRIDE", "matchAllOverride", nullptr},
    {"XLFFORMAT_T", "NAME", "name", nullptr},
    {"XLFFORMAT_T", "SEPARATOR", "tabSeparator", nullptr},
    {"XLFFORMAT_T", "WITHDIRECTIVE", "withDirective", nullptr},
    {"ROLLOVER_T", "NAME", "name", nullptr},
    {"ROLLOVER_T", "MAXLOGSIZE", "maxLogSize", nullptr},
    {"ROLLOVER_T", "FREQUENCY", "frequency", nullptr},
    {"ROLLOVER_T", "TIMESTYLE", "gmt", nullptr},
    {"SCHEDULE_T", "TIME", "schedules", nullptr},
    {"SIZEDRETENTION_T", "MAXREPSIZE", "maxRepSize", nullptr},
    {"TIMEDRETENTION_T", "COUNT", "count", nullptr},
    {"TIMEDRETENTION_T", "FREQUENCY", "frequency", nullptr},
    {"ACCESSLOG_T", "XLFFORMATNAME", "format", nullptr},
    {"ACCESSLOG_T", "ROLLOVERNAME", "rollOver", nullptr},
    {"ACCESSLOG_T", "TIMESTYLE", "gmt", nullptr},
    {"ACCESSLOG_T", "ENABLED", "enabled", nullptr},
    {"ACCESSLOG_T", "LOGFRAGMENTREQUEST", "logFragmentRequest", nullptr},
    {"ACCESSLOG_T", "FILENAME", "fileName", nullptr},
    {"SITE_T", "NAME", "name", nullptr},
    {"SITE_T", "PORT", "port", nullptr},
    {"SITE_T", "URL", "mapUrlPrefix", nullptr},
    {"SITE_T", "REQUESTBACKLOGTIMELIMIT", nullptr, "5"},
    {"SITE_T", "SSLONLYPREFIX", "siteSSLOnlyPrefix", nullptr},
    {"SITE_T", "CLIENT_CERT", "clientCert", nullptr},
    {"SITE_T", "ISDEFAULT", "defaultSite", nullptr},
    {"SITE_T", "VINDLERONPERSITE", "vindlerOnPerSite", nullptr},
    {"SITE_T", "SITE_AUTHENTICATION", "authenticationType", nullptr},
    {"SITE_T", "AUTHENTICATIONTYPE", "authenticationType", nullptr},
    {"SITE_T", "ACL_SCHEME", "aclScheme", nullptr},
    {"SITE_T", "ACLDOC_EXPIRATIONTIME", "aclDocExpirationTime", nullptr},
    {"SITE_T", "ACLSESSION_EXPIRATIONTIME", "aclSessionExpirationTime", nullptr},
    {"SITE_T", "REPOSITORY_USER", "repositoryUser", nullptr},
    {"SITE_T", "REPOSITORY_PASSWORD", "repositoryPassword", nullptr},
    {"SITE_T", "MAX_VERSIONS_PER_DOC", "maxVersionsPerDoc", nullptr},
    {"ALIAS_T", "NAME", "name", nullptr},
    {"ALIAS_T", "PORT", "port", nullptr},
    {"VHOSTMAPREF_T", "VHOSTMAPID", "vhostMapRefs", nullptr},
    {"SITECOMPRESSION_T", "ENABLED", "enabled", nullptr},
    {"VIRTUALHOSTMAP_T", "ID", "id", nullptr},
    {"VIRTUALHOSTMAP_T", "NAME", "name", nullptr},
    {"VIRTUALHOSTMAP_T", "PORT", "port", nullptr},
    {"VIRTUALHOSTMAP_T", "URL", "mapUrlPrefix", nullptr},
    {"VIRTUALHOSTMAP_T", "EXCLUDE", "exclude", nullptr},
    {"VIRTUALHOSTMAP_T", "QUEUESIZE", "queueSize", nullptr},
    {"HOSTREF_T", "HOSTID", "hosts", nullptr},
    {"REQUEST_FILTERS_T", "CIRCULAR_ARRAY_SIZE", "circularArraySize", nullptr},
    {"RF_LEARNTYPE10_T", "LEARNED_ARRAY_SIZE", "learnedArraySize", nullptr},
    {"RF_LEARNTYPE25_T", "LEARNED_ARRAY_SIZE", "learnedArraySize", nullptr},
    {"RF_COMMON_TYPE_T", "ENABLED", "enabled", nullptr},
    {"RF_COMMON_TYPE_T", "DENYACTION", "denyAction", nullptr},
    {"RF_COMMON_TYPE_T", "AUDITLEVEL", "audit", nullptr},
    {"RF_COMMON_RULE_T", "ENABLED", "enabled", nullptr},
    {"RF_COMMON_RULE_T", "ACTION", "deny", nullptr},
    {"RF_COMMON_RULE_T", "MONITOR", "monitor", nullptr},
    {"RF_CATCHALL_RULE_T", "ACTION", "deny", nullptr},
    {"RF_CATCHALL_RULE_T", "MONITOR", "monitor", nullptr},
    {"HEADERNAME_T", "NAME", "name", nullptr},
    {"RF_STRINGEXP_T", "EXP", "exp", nullptr},
    {"RF_STRINGEXP_T", "TYPE", "type", nullptr},
    {"RF_STRINGEXP_T", "ISCASEINSEN", "caseInsensitive", nullptr},
    {"RF_STRINGEXP_T", "MATCHIFFOUND", "matchIfFound", nullptr},
    {"RF_FORMATRULE_T", "TYPE", "formatType", nullptr},
    {"RF_FORMATRULE_T", "CHECK_QS_AND_PB", "formatCheckBody", nullptr},
};

// (type, attribute) for every attribute declared in a named complex type.
std::set<std::pair<std::string, std::string>> SchemaAttributes()
{
    // The schema is searched as text, not parsed as XML. A declaration is found if it is written
    // with name as its first attribute after a single space, so a schema laid out in another way
    // would yield fewer pairs. Types without a name are not visited by themselves.
    std::set<std::pair<std::string, std::string>> out;
    const std::string xsd(XMLCfg_MarlpostXsd);
    const std::string open = "<xs:complexType name=\"", close = "</xs:complexType>", attr = "<xs:attribute name=\"";
    for (size_t at = xsd.find(open); at != std::string::npos; at = xsd.find(open, at + 1)) {
        const size_t nameAt = at + open.size();
        // The name runs from behind the opening quote up to the next quote; the length passed to
        // substr is the distance between the two.
        const std::string type = xsd.substr(nameAt, xsd.find('"', nameAt) - nameAt);
        const size_t end = xsd.find(close, nameAt);
        // A named type holds no other complex type, so its attributes end at
        // the first close.
        EXPECT_TRUE(end != std::string::npos && xsd.find("<xs:complexType", nameAt) > end) << type;
        // The bound at the type's end matters because the search runs over the whole schema: after
        // the last attribute of this type, find would go on to the first one of a later type and
        // book it under the wrong name.
        for (size_t a = xsd.find(attr, nameAt); a != std::string::npos && a < end; a = xsd.find(attr, a + 1)) {
            const size_t n = a + attr.size();
            out.emplace(type, xsd.substr(n, xsd.find('"', n) - n));
        }
    }
    return out;
}

// Holds the rows and the schema against each other in both directions, by the pair of type and
// attribute. It says nothing yet about whether a named reader exists; the next test does that.
TEST(AttributesRead, EverySchemaAttributeHasOneRow)
{
    const auto schema = SchemaAttributes();
    // Guards the loop at the end of this test: with an empty set of schema attributes that loop
    // would have nothing to check and would pass. The limit is a coarse floor and not the exact
    // number, so attributes can come and go without a change here.
    ASSERT_GT(schema.size(), 200u) << "the served schema was not found whole";
    std::set<std::pair<std::string, std::string>> rows;
    for (const auto &r : kAttributes) {
        // The second member of what emplace returns is false when the pair was already in the set,
        // which is how a repeated row shows up.
        EXPECT_TRUE(rows.emplace(r.type, r.attribute).second) << r.type << " " << r.attribute << " has two rows";
        EXPECT_TRUE(schema.count({r.type, r.attribute})) << r.type << " " << r.attribute << " is not in the schema";
        // Each comparison counts as 0 or 1, so the sum is the number of entries filled in. A row
        // with none gives 0 and one with a reader and a reason gives 2; both fail.
        EXPECT_EQ((r.reader != nullptr) + (r.refused != nullptr) + (r.kept != nullptr), 1)
            << r.type << " " << r.attribute << ": one of a reader, a refused value or a reason";
    }
    for (const auto &s : schema)
        EXPECT_TRUE(rows.count(s)) << s.first << " " << s.second << " is accepted but neither read nor refused";
}

TEST(AttributesRead, ReadAttributesHaveAReader)
{
    // The loader is read once for the rows marked with an equals sign. If the file cannot be
    // opened the text stays empty, and those rows fail because nothing is found in it.
    std::ifstream in(std::filesystem::path(MARLPOST_SOURCE_DIR) / "src" / "config" / "xmlcfg_load.cpp");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string loader = ss.str();
    for (const auto &r : kAttributes) {
        if (!r.reader) continue;
        // The equals sign is a mark, not part of the token, so the search starts one character
        // later. For INSTANCENAME the loader must contain the text 13052 and also the attribute's
        // name in quotes; the second check ties the token to an attribute the loader really reads.
        if (r.reader[0] == '=') {
            EXPECT_NE(loader.find(r.reader + 1), std::string::npos) << r.attribute << ": the loader does not use " << r.reader + 1;
            EXPECT_NE(loader.find(std::string("\"") + r.attribute + "\""), std::string::npos)
                << r.attribute << ": the loader does not read it";
        } else {
            EXPECT_TRUE(ReadOutsideReader(r.reader))
                << r.type << " " << r.attribute << ": nothing outside the reader uses " << r.reader;
        }
    }
}

// The table of settings (kXMLCfg_Settings), from which the
// administration server's Apply, the cache server's re-read and the
// screens' checks are made: every row is a setting of the schema, kept in
// the record field the attribute rows above name, and checked as the
// schema and the configuration reader check it.
std::string SchemaDeclaration(const std::string &open, const std::string &close, const std::string &name)
{
    // Returns the text from the opening tag up to the closing tag, without the latter, or an empty
    // string when nothing of that name is declared. AttributeType and Enumeration both build on
    // it, with the tags of a complex and of a simple type.
    const std::string xsd(XMLCfg_MarlpostXsd);
    // The quote added after the name makes the match exact at its end. Without it, a search for
    // one type could stop at an earlier type whose name merely begins the same way.
    const size_t at = xsd.find(open + name + "\"");
    if (at == std::string::npos) return "";
    return xsd.substr(at, xsd.find(close, at) - at);
}

// The type the schema gives the attribute in the complex type, or "".
std::string AttributeType(const std::string &type, const std::string &attribute)
{
    const std::string decl = SchemaDeclaration("<xs:complexType name=\"", "</xs:complexType>", type);
    const size_t at = decl.find("<xs:attribute name=\"" + attribute + "\"");
    if (at == std::string::npos) return "";
    const size_t t = decl.find("type=\"", at);
    // The type has to lie within the same tag. A position behind the tag's closing bracket belongs
    // to a later attribute, and returning it would give this attribute the wrong type.
    if (t == std::string::npos || t > decl.find('>', at)) return "";
    // The 6 is the length of the text searched for, from the t of type to the opening quote. With
    // that text at 10 and xs:int as the value, the value starts at 16, the closing quote is at 22,
    // and 22 - 10 - 6 gives the 6 characters wanted.
    return decl.substr(t + 6, decl.find('"', t + 6) - t - 6);
}

// Collects the values a simple type lists. A built-in type such as xs:string has no declaration of
// its own in the schema, so the result for it is an empty set.
std::set<std::string> Enumeration(const std::string &simpleType)
{
    std::set<std::string> out;
    const std::string decl = SchemaDeclaration("<xs:simpleType name=\"", "</xs:simpleType>", simpleType);
    const std::string e = "<xs:enumeration value=\"";
    for (size_t at = decl.find(e); at != std::string::npos; at = decl.find(e, at + 1))
        out.insert(decl.substr(at + e.size(), decl.find('"', at + e.size()) - at - e.size()));
    return out;
}

// Splits a list at its bars: "ON|OFF" gives the two words ON and OFF. The result is a set so that
// it can be compared with Enumeration whatever the order. A null pointer gives an empty set.
std::set<std::string> Words(const char *words)
{
    std::set<std::string> out;
    std::string w;
    for (const char *p = words; p && *p; ++p) {
        if (*p == '|') {
            out.insert(w);
            w.clear();
        } else {
            w += *p;
        }
    }
    // No bar follows the last word, so the loop leaves it in w and it is added here. The test for
    // null keeps a missing list from turning into a set with one empty word.
    if (words) out.insert(w);
    return out;
}

// The configuration reader's lines, one text each.
std::vector<std::string> ReaderLines()
{
    // Reads the .cpp files directly in src/config, not those in directories below it. The callers
    // look at one line at a time, so a call that is broken over two lines is not recognized: the
    // attribute's name and the function have to stand on the same line in the reader.
    std::vector<std::string> lines;
    namespace fs = std::filesystem;
    for (const auto &e : fs::directory_iterator(fs::path(MARLPOST_SOURCE_DIR) / "src" / "config")) {
        if (e.path().extension() != ".cpp") continue;
        std::ifstream in(e.path());
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    return lines;
}

// The ranges the reader reads the attribute with ("ATTR", low, high).
std::vector<std::pair<long long, long long>> ReaderRanges(const std::string &attribute)
{
    // Goes by the attribute's name without its type, so a name used in several types, such as
    // PINGINTERVAL, collects the ranges of all places that read it. The caller requires a setting
    // to fit into each of them.
    std::vector<std::pair<long long, long long>> out;
    const std::string key = "\"" + attribute + "\", ";
    for (const std::string &l : ReaderLines()) {
        const size_t at = l.find(key);
        if (at == std::string::npos || l.find("GetUnsignedIntegerInRange(") == std::string::npos) continue;
        char *end = nullptr;
        // For a line with "X", 5, 60 the key ends just before the 5. The first conversion gives 5
        // and leaves end on the comma; the second starts behind the comma, skips the blank and
        // gives 60.
        const long long lo = strtoll(l.c_str() + at + key.size(), &end, 10);
        // A lower bound that is not a plain number, such as a named constant, leaves end on
        // something other than a comma, and the line is passed over. If no other line gives a
        // range, the caller fails for want of one.
        if (!end || *end != ',') continue;
        const long long hi = strtoll(end + 1, nullptr, 10);
        out.emplace_back(lo, hi);
    }
    return out;
}

// The parenthesis is added to the function's name so that GetUnsignedInteger does not match a line
// that calls GetUnsignedIntegerInRange. Both the call and the quoted attribute must be on one
// line.
bool ReaderCalls(const std::string &function, const std::string &attribute)
{
    for (const std::string &l : ReaderLines())
        if (l.find(function + "(") != std::string::npos && l.find("\"" + attribute + "\"") != std::string::npos)
            return true;
    return false;
}

// Finds the row by type and attribute together, as the attribute's name alone occurs in many
// types. Null means there is no such row, and the caller has to test for it.
const AttributeRow *AttributeOf(const char *type, const char *attribute)
{
    for (const auto &r : kAttributes)
        if (strcmp(r.type, type) == 0 && strcmp(r.attribute, attribute) == 0) return &r;
    return nullptr;
}

// Ties a row of kXMLCfg_Settings to three things: the element and type in the schema, the lookup
// function that has to find it, and the row in kAttributes that names the record field. A setting
// whose attribute is refused or merely kept cannot be in the table.
TEST(SettingsTable, EveryRowIsASettingOfTheSchemaAndTheRecord)
{
    const auto schema = SchemaAttributes();
    const std::string xsd(XMLCfg_MarlpostXsd);
    std::set<std::pair<std::string, std::string>> seen;
    for (const XMLCfg_SettingT &s : kXMLCfg_Settings) {
        // A null attribute marks a row that stands for the whole element. It is printed as (whole)
        // and enters the set of seen keys with an empty name, which no attribute has.
        const std::string what = std::string(s.element) + " " + (s.attribute ? s.attribute : "(whole)");
        EXPECT_TRUE(seen.emplace(s.element, s.attribute ? s.attribute : "").second) << what << " has two rows";
        EXPECT_NE(xsd.find(std::string("<xs:element name=\"") + s.element + "\" type=\"" + s.type + "\""),
                  std::string::npos)
            << what << ": the schema has no element of that name and type";
        // Compares addresses, so the lookup must return this very row and not another with equal
        // contents.
        EXPECT_EQ(XMLCfg_FindSetting(s.element, s.attribute), &s) << what;
        ASSERT_NE(s.field, nullptr) << what;
        ASSERT_NE(s.label, nullptr) << what;
        // For a whole element there is no attribute row to compare with, so the field is searched
        // for in the code directly and the remaining checks, which need an attribute, are skipped.
        if (!s.attribute) {
            EXPECT_EQ(s.check, XMLCfg_CheckElement) << what;
            EXPECT_TRUE(ReadOutsideReader(s.field)) << what << ": nothing outside the reader uses " << s.field;
            continue;
        }
        EXPECT_TRUE(schema.count({s.type, s.attribute})) << what << " is not in the schema";
        const AttributeRow *a = AttributeOf(s.type, s.attribute);
        ASSERT_NE(a, nullptr) << what << " has no row among the attributes read";
        // A row in kAttributes without a reader is one with a refused value or a reason; a setting
        // on offer must have a use behind it. The test ends here because the next line compares
        // this string.
        ASSERT_NE(a->reader, nullptr) << what << " is read by nothing";
        // Compares the text of the two names, not the pointers. When a record field is renamed,
        // the settings table and kAttributes have to be changed together.
        EXPECT_STREQ(s.field, a->reader) << what << ": another record field than the attribute's";
    }
}

// For each kind of check, compares what the row allows with the type in the schema and with the
// function the configuration reader calls for the attribute. Rows for a whole element have no
// value of their own and are skipped.
TEST(SettingsTable, EveryRowChecksItsValueAsTheSchemaAndTheReaderDo)
{
    for (const XMLCfg_SettingT &s : kXMLCfg_Settings) {
        if (!s.attribute) continue;
        const std::string what = std::string(s.element) + " " + s.attribute;
        const std::string type = AttributeType(s.type, s.attribute);
        ASSERT_FALSE(type.empty()) << what << ": no type in the schema";
        switch (s.check) {
        case XMLCfg_CheckYesNo: EXPECT_EQ(type, "YESNO_ST") << what; break;
        // Both sides are sets, so the order of the words is free, but a word missing in the row
        // and a word the schema does not list both fail.
        case XMLCfg_CheckWords: EXPECT_EQ(Words(s.words), Enumeration(type)) << what << " (" << type << ")"; break;
        case XMLCfg_CheckInteger:
            EXPECT_TRUE(type == "xs:string" || type == "xs:int") << what << " " << type;
            // This asks for the plain form of the function. An attribute the reader reads through
            // the form with a range does not satisfy it and belongs under XMLCfg_CheckRange.
            EXPECT_TRUE(ReaderCalls("GetUnsignedInteger", s.attribute)) << what;
            break;
        case XMLCfg_CheckPort:
            EXPECT_EQ(s.min, 1) << what;
            EXPECT_EQ(s.max, 65535) << what;
            EXPECT_TRUE(ReaderCalls("GetPortNum", s.attribute)) << what;
            break;
        case XMLCfg_CheckRange: {
            EXPECT_LE(s.min, s.max) << what;
            // What the screens take the reader takes too: a value they
            // accept never refuses the file at the next start.
            const auto ranges = ReaderRanges(s.attribute);
            // Without this the loop below would have nothing to go through and the row would pass
            // unchecked.
            ASSERT_FALSE(ranges.empty()) << what << ": the reader reads no range";
            // The row's range must lie inside the reader's. A row from 10 to 100 fits a reader
            // that takes 1 to 1000, since 1 is not above 10 and 1000 is not below 100; a row from
            // 0 to 100 would fail at the lower end.
            for (const auto &r : ranges) {
                EXPECT_LE(r.first, s.min) << what;
                EXPECT_GE(r.second, s.max) << what;
            }
            break;
        }
        case XMLCfg_CheckText: break;
        // A kind of check that has no case here fails instead of passing unseen, so a new kind
        // needs its own comparison. An attribute row marked XMLCfg_CheckElement also ends here, as
        // that kind is for whole elements.
        default: ADD_FAILURE() << what << ": check " << s.check; break;
        }
        // The list of words has a meaning for XMLCfg_CheckWords alone; in a row of another kind it
        // would suggest a limit that is not the one being checked.
        if (s.check != XMLCfg_CheckWords) {
            EXPECT_EQ(s.words, nullptr) << what;
        }
    }
}

// A setting the re-read takes names the re-read's step that takes it; one
// taken at the start names none; every step takes a row.
TEST(SettingsTable, TheWayOfEveryRowAndTheStepsOfTheReread)
{
    std::set<uint32_t> steps;
    for (const XMLCfg_SettingT &s : kXMLCfg_Settings) {
        const std::string what = std::string(s.element) + " " + (s.attribute ? s.attribute : "(whole)");
        // This bound and the next rely on the order of the constants: XMLCfg_TakenOnRereadToo has
        // to remain the highest way, and XMLCfg_RereadStepCount has to stay above the last step.
        ASSERT_LE(s.way, XMLCfg_TakenOnRereadToo) << what;
        ASSERT_LT(s.step, XMLCfg_RereadStepCount) << what;
        // Two truth values are compared, so both must hold or neither. A row taken at the start
        // that names a step fails, and so does a row taken on the re-read that names none.
        EXPECT_EQ(s.way == XMLCfg_TakenAtStart, s.step == XMLCfg_RereadNone) << what;
        if (s.step != XMLCfg_RereadNone) steps.insert(s.step);
    }
    // The set holds distinct steps below the count and without XMLCfg_RereadNone, so reaching the
    // count less one means that no step is left over. With a count of 8, for example, 7 different
    // steps must appear.
    EXPECT_EQ(steps.size(), static_cast<size_t>(XMLCfg_RereadStepCount) - 1);
    // The settings whose change alone Apply takes as dynamic.
    std::set<std::pair<std::string, std::string>> dynamic;
    // Rows marked XMLCfg_TakenOnRereadToo are left out here, although they name a step as well;
    // the list below is for XMLCfg_TakenOnReread.
    for (const XMLCfg_SettingT &s : kXMLCfg_Settings)
        if (s.way == XMLCfg_TakenOnReread) dynamic.emplace(s.element, s.attribute ? s.attribute : "");
    // Written out by hand so that a row's way cannot change unnoticed: giving a setting this way
    // or taking it away has to be repeated here. The empty name beside REQUEST_FILTERS stands for
    // the whole element, as in the loop above.
    const std::set<std::pair<std::string, std::string>> expected = {
        {"HOST", "OSSTATE"},        {"CACHE", "MQDEBUGON"},     {"EVENTLOGDIR", "BUFFERENABLED"},
        {"VERBOSITY", "LEVEL"},     {"ACCESSLOGDIR", "BUFFERENABLED"}, {"REQUEST_FILTERS", ""},
    };
    EXPECT_EQ(dynamic, expected);
}

}  // namespace
