// Start-up of the cache store tests: runtime, message catalogue, event log
// captured per test.
#include "cache_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "log_env.h"
#include "stored_resp.h"

namespace {
// The three globals are shared by the listener, which renews path and handle at each test's start,
// and Events(), which reads the file back by path.
wxioFile *g_log;
EventLogSettings g_settings;
std::string g_logPath;

struct CacheEnv : ::testing::Environment {
    void SetUp() override
    {
        // ASSERT_EQ returns from SetUp on failure, so the store is not initialised without its
        // runtime.
        ASSERT_EQ(StartLogRuntime(), 0);
        Utl_HashInit();
        g_settings.Install();
        statistics_timerCount.store(1000);
        cache_documentBufferDataSize = 8152;
        cache_smallDocumentBufferDataSize = 2008;
        cache_settings.numHashBuckets = 1021;
        ASSERT_EQ(Cache_Initialize(), 0);
    }
};
// Registered during static initialisation, before RUN_ALL_TESTS; googletest owns and deletes the
// object.
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new CacheEnv);

struct PerTest : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override
    {
        g_logPath = std::string(::testing::TempDir()) + "cache_" + TestFileName() + ".log";
        CaptureEvents(g_logPath, &g_log);
    }
};
// The bool exists only so that its initialiser appends the listener before any test runs.
const bool g_listener = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new PerTest);
    return true;
}();

// The result borrows the string's buffer, so the string must outlive it and stay unchanged.
wxtx Tx(std::string &s) { return wxtx{static_cast<uint32_t>(s.size()), s.data()}; }
}  // namespace

std::string Events(void)
{
    std::ifstream f(g_logPath);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The key's texts point into this object's own strings, not the moved-from parameters, so keep a
// TestKey in place while its key is used.
TestKey::TestKey(std::string s, std::string u, std::string m, std::string b, std::string v, uint32_t c)
    : site(std::move(s)), uri(std::move(u)), method(std::move(m)), body(std::move(b)), mv(std::move(v)), compressed(c)
{
    memset(&key, 0, sizeof key);
    key.SiteName = Tx(site);
    key.URI = Tx(uri);
    key.Method = Tx(method);
    key.PostBody = Tx(body);
    key.MultiVersion = Tx(mv);
    key.Compressed = compressed;
}

wxcaDocBufListT *NewList(int64_t contentLength, int64_t expTick, int64_t remTick)
{
    wxcaDocBufListT *l = nullptr;
    Cache_DocumentBufferListInit(&l);
    // A negative length leaves the header out; 0 still writes "0".
    if (contentLength >= 0) StoredAdd(l->response, "Content-Length", std::to_string(contentLength).c_str());
    wxcaSetDocumentTimestamps(l, 0, 0, 0, expTick, remTick);
    return l;
}

void SetTick(int64_t tick) { statistics_timerCount.store(static_cast<uint64_t>(tick)); }

wxcaInsertParamsT Params(void)
{
    // Value initialisation zeroes the remaining fields, such as both validation flags.
    wxcaInsertParamsT p{};
    p.sitePatternIndex = -1;
    p.ownerSlot = -1;
    p.bucket = -1;
    p.cacheReason = 1;
    return p;
}
