// The environment of the tests of the administration server's answers and
// bodies.
#include "admfe_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "memmgr/admmm.h"
#include "test_tmp.h"

using namespace marlposta;

namespace {
// Builds one runtime for the whole test program and gives the tests ways to read back what was
// drafted. Before the first test the environment starts the log runtime, points globalCfg at the
// static structures held here and captures events in a file named after the process id. FeRequest
// then gives a test its own memory context, parsed request and vector, joined in one drafting
// record. The text helpers flatten a buffer list, a response head or a send vector into a string
// that can be compared.
XMLCfg_SecurityT  g_security;
XMLCfg_CacheNodeT g_cache;
XMLCfg_NetInfoT   g_net;
wxioFile         *g_events = nullptr;
std::string       g_eventPath;

struct AdmFeEnv : ::testing::Environment {
    void SetUp() override
    {
        wxmmLeakCheck_wxmmg.store(1);
        ASSERT_EQ(StartLogRuntime(), 0);
        g_eventPath = TestTmpPath("admfe_events_" + std::to_string(getpid()) + ".log");
        CaptureEvents(g_eventPath, &g_events);
        wxhthdrInitDscByLenTab();
        // Zeroed so that a setting not given below reads as 0. The structure is static because
        // globalCfg keeps a pointer to it for the whole run.
        memset(&g_security, 0, sizeof g_security);
        g_security.maxSingleHeaderSize = kFeLineLimit;
        g_security.maxTotalHeaderSize = kFeTotalLimit;
        globalCfg.security = &g_security;
        memset(&g_cache, 0, sizeof g_cache);
        globalCfg.thisCache = &g_cache;
        memset(&g_net, 0, sizeof g_net);
        // Comes back as timeout=7 in the Keep-Alive header; with 0 here every connection would
        // close.
        g_net.keepAliveTimeout = 7;
        globalCfg.netInfo = &g_net;
        globalCfg.docBufferSize = kFeDocBuffer;
        globalCfg.smallDocBufferSize = kFeSmallDocBuffer;
        wxhtresInit();
        // The event log makes its formatting context at its first report:
        // made here, it is no test's leak.
        wxlgReport_Inform(11363, wxlgModFrontend, wxlgSevError);
    }
    void TearDown() override
    {
        // Cleared before the close, so that the global never points at a closed file.
        g_ServerDynamics.pLogFile = nullptr;
        if (g_events) wxioFileClose(g_events, 0, nullptr, nullptr);
        unlink(g_eventPath.c_str());
    }
};
const ::testing::Environment *g_env = ::testing::AddGlobalTestEnvironment(new AdmFeEnv);
}  // namespace

std::string FeEventLogText(void)
{
    // The file is read through a second stream, which would miss events still buffered in
    // g_events.
    if (g_events) wxioFileFlush(g_events);
    std::ifstream f(g_eventPath);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void FeResetEventLog(void) { CaptureEvents(g_eventPath, &g_events); }

uint64_t FeLeakMark(void) { return wxmmOpenCtxMark(); }

void FeCheckNoLeak(uint64_t mark) { EXPECT_EQ(wxmmReportOpenCtxs(stderr, mark), 0u); }

FeRequest::FeRequest(const char *head)
{
    ctx = wxmmCreateCtxF(marlposta::wxmmUsageRequest, WXMM_COMMENT);
    req = wxhtreqNew(ctx);
    uint32_t n = static_cast<uint32_t>(strlen(head));
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_EQ(wxhtreqFromBuffer(req, head, &n), 0) << head;
    lcl = wxhtresNewLocalHeaders(ctx);
    Net_WritevParams_Init(&vec);
    r.memCtx = ctx;
    r.request = req;
    r.ttStartTime = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    // The record gets the address of lcl, so a draft that makes the local headers anew also
    // changes the pointer the test sees.
    r.localHeaders = &lcl;
    r.writevParams = &vec;
}

FeRequest::~FeRequest()
{
    // The list, the vector and the request go before the context, because the request was made
    // from it.
    if (r.pLocalBufferList) (void)Cache_ReleaseDocumentBufferList(r.pLocalBufferList);
    Net_WritevParams_Destroy(&vec);
    wxhtreqDelete(&req);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

std::string FeListBody(const DocumentBufferList *list)
{
    std::string s;
    for (const DocumentBufferT *b = list ? list->firstDataBuffer : nullptr; b; b = b->next)
        s.append(b->data, static_cast<size_t>(b->length));
    return s;
}

std::string FeListHead(DocumentBufferList *list, wxhtlclT *lcl)
{
    uint32_t n = 0;
    // The text comes from the default context and not from the request's, so it would outlive the
    // request if it were not freed here.
    char *p = wxhtresToBuffer(pDefaultCtx_wxmmg, list->response, lcl, nullptr, &n);
    std::string s(p ? p : "", n);
    if (p) wxmmFreeF(p, WXMM_COMMENT);
    return s;
}

std::string FeVecText(const WriteV_Params *vec)
{
    // Sized by the vector's own total first, then cut to the number of bytes really printed.
    std::string s(vec->nTotalLength, '\0');
    const uint64_t n = Net_WritevParams_Print(vec, s.data());
    s.resize(n);
    return s;
}
