/*
 * Starts the runtime once for the whole test program, then lets a test install two site records,
 * send hand-built requests through the filter passes and read back events, counters and rendered
 * pages. RfSites turns XML text into rule configurations through RfRead, publishes the records in
 * globalCfg and starts the engine. RfReq then supplies the request state that the passes work on.
 * The tests construct RfSites first, so reverse destruction ends the requests before the engine
 * shuts down. RfCount, RfSlot and RfRender read the state of the running engine, while RfEventLog
 * reads the file that the runtime logs to.
 */
#include "rf_env.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

#include "cache/wxca.h"
#include "log_env.h"
#include "pandro/pandro.h"
#include "pipeline/wxbr.h"
#include "vek.h"
#include "test_tmp.h"

namespace {
XMLCfg_SecurityT g_security;
XMLCfg_CacheNodeT g_cache;
XMLCfg_NetInfoT g_net;
wxioFile *g_events = nullptr;
std::string g_eventPath;

struct RfEnv : ::testing::Environment {
    void SetUp() override
    {
        ASSERT_EQ(StartLogRuntime(), 0);
        g_eventPath = TestTmpPath("wxrf_events_" + std::to_string(getpid()) + ".log");
        CaptureEvents(g_eventPath, &g_events);
        wxhthdrInitDscByLenTab();
        wxreStartup();
        g_security.maxSingleHeaderSize = 8192;
        g_security.maxTotalHeaderSize = 65536;
        // globalCfg keeps plain pointers, so these records have static storage and outlive each
        // test. RfSites swaps in just the site table, the site count and the all-other-sites
        // record.
        globalCfg.security = &g_security;
        globalCfg.thisCache = &g_cache;
        g_net.osUseHttp11 = 1;
        globalCfg.netInfo = &g_net;
        wxbrBrigadeStartup();
        globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
        // The filter's rows are copies of the catalogue's groups.
        wxsmInitWithConfig();
    }
    void TearDown() override
    {
        // Detached before the file is closed, so that a later log call does not find a closed file
        // here.
        g_ServerDynamics.pLogFile = nullptr;
        if (g_events) wxioFileClose(g_events, 0, nullptr, nullptr);
        unlink(g_eventPath.c_str());
    }
};
// Initialising a namespace-scope variable makes the registration run before main. GoogleTest owns
// the environment from then on, so it must not be deleted here.
const ::testing::Environment *g_env = ::testing::AddGlobalTestEnvironment(new RfEnv);

// XMLCfg_GuardedCall hands its callback a single void pointer, so both inputs travel in one
// struct.
struct ReadArgs {
    VezNode *element;
    XMLCfg_SiteCfgT *site;
};
// Runs inside the guarded call. If reading the element raises, neither assignment is reached and
// the record keeps the filters it had before.
void x_Read(pdehCtx *ex, void *arg)
{
    auto *a = static_cast<ReadArgs *>(arg);
    a->site->requestFilters = XMLCfg_Process_RequestFilters(ex, a->element, a->site);
    a->site->hasRequestFilters = 1;
}

// Also runs for a record that got no filter text, whose pointer is still null from
// value-initialisation.
void x_Release(XMLCfg_SiteCfgT *s)
{
    wxrfFreeFilterConfig(s->requestFilters);
    s->requestFilters = nullptr;
}
}  // namespace

// Rules and attrs are pasted in verbatim, so the caller must pass well-formed, already escaped
// XML. The separating space is added when attrs is not empty.
std::string RfType(const char *element, const char *denyAction, const std::string &rules, const char *attrs)
{
    return std::string("<") + element + (*attrs ? " " : "") + attrs + "><RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"" +
           denyAction + "\" AUDITLEVEL=\"BOTH\"/>" + rules + "</" + element + ">";
}

std::string RfCommon(const char *action, bool monitor, bool enabled)
{
    return std::string("<RF_COMMON_RULE ENABLED=\"") + (enabled ? "YES" : "NO") + "\" ACTION=\"" + action +
           "\" MONITOR=\"" + (monitor ? "ON" : "OFF") + "\"/>";
}

std::string RfCatchAll(const char *action, bool monitor)
{
    return std::string("<RF_CATCHALL_RULE ACTION=\"") + action + "\" MONITOR=\"" + (monitor ? "ON" : "OFF") + "\"/>";
}

// Text that does not parse fails the test here. An error raised while reading the filters is
// reported through the return value alone, so the caller has to check it. The parsed document is
// released on both outcomes.
bool RfRead(const std::string &xml, XMLCfg_SiteCfgT *site)
{
    VezCtx *doc = XMLUTL_ParseXMLBuffer(nullptr, xml.data(), static_cast<uint32_t>(xml.size()), XMLUTL_ModeParse);
    EXPECT_NE(doc, nullptr) << xml;
    if (!doc) return false;
    ReadArgs a{VezGetDocumentElement(doc), site};
    pdehCtx ex;
    ZizInitialize(&ex, nullptr, nullptr, nullptr);
    const char *key = nullptr;
    XMLCfg_ErrorContext *ectx = nullptr;
    const bool ok = XMLCfg_GuardedCall(&ex, x_Read, &a, &key, &ectx) == 0;
    ZizTerminate(&ex);
    XMLUTL_TerminateXMLParser(doc);
    return ok;
}

// Puts addresses of its own members into globalCfg, so an instance must not be copied or moved,
// and two must not be alive together. The engine starts last, once both records are filled and
// published.
RfSites::RfSites(const std::string &siteFilters, const std::string &otherFilters)
{
    // Static because siteName stores a pointer to the characters. The length, 15, leaves out the
    // terminator.
    static char name[] = "www.example.com";
    site.siteID = 1;
    site.siteName = wxtx{static_cast<uint32_t>(strlen(name)), name};
    if (!siteFilters.empty()) {
        EXPECT_TRUE(RfRead(siteFilters, &site));
    }
    if (!otherFilters.empty()) {
        EXPECT_TRUE(RfRead(otherFilters, &others));
    }
    globalCfg.siteCfgs = table;
    globalCfg.numSites = 1;
    globalCfg.allOtherSites = &others;
    EXPECT_EQ(wxrfInit(), 0);
}

RfSites::~RfSites()
{
    // Shutdown first: it releases the contexts whose slots name the rules.
    wxrfShutdown();
    x_Release(&site);
    x_Release(&others);
    globalCfg.siteCfgs = nullptr;
    globalCfg.numSites = 0;
    globalCfg.allOtherSites = nullptr;
}

wxnetBinAddrT RfAddr(const char *text)
{
    wxnetBinAddrT a;
    memset(&a, 0, sizeof a);
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(wxnetAddrPtoN(text, &a, 0, 1, 0), 0u) << text;
    return a;
}

// rq.clientAddr points at the member addr, so the object has to stay where it was built. The reset
// comes after the fields are filled in.
RfReq::RfReq(const char *method, const char *uri, const char *client, uint32_t siteIndex)
{
    ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
    req = wxhtreqCreate(ctx, method, uri, 1, 1);
    addr = RfAddr(client);
    rq.req = req;
    rq.clientAddr = &addr;
    rq.siteIndex = siteIndex;
    rq.memCtx = ctx;
    wxrfResetRequest(&rq);
}

RfReq::~RfReq()
{
    // The hit list goes before the memory context that the request was built with.
    wxrfHitListClear(&rq.hits);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

void RfReq::Header(const char *name, const char *value) { wxhtreqAddHeaderByName(req, name, value); }

// Can be called between two passes, as when the pre-body pass has asked for the body.
void RfReq::Body(const std::string &body)
{
    wxbrBrigadeT *b = wxhtrpbBrigadeInit(body.data(), static_cast<uint32_t>(body.size()), 0, ctx);
    wxhtreqSetEntityData(req, b, static_cast<uint32_t>(body.size()));
}

std::string RfEventLog(void)
{
    // The log is read back through a separate stream, which would miss events still held in the
    // writer's buffer.
    if (g_events) wxioFileFlush(g_events);
    std::ifstream f(g_eventPath);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void RfResetEventLog(void) { CaptureEvents(g_eventPath, &g_events); }

// Finds the column by exact title, so "Denied" does not pick up "Denied By Another Rule", then
// reads the counter at that column's offset in the slot's row. A null slot, a slot without a row
// or an unknown title fails the test and gives 0.
uint64_t RfCount(const wxrfRuleSlotT *slot, const char *title)
{
    // The column of the per-rule group with the title, as the catalogue has it.
    const wxsmGroupDefT *d = wxsmGroupDef(wxsmGrp_WxrfstatsX);
    for (uint32_t i = 0; d && slot && slot->ruleRow && i < d->entryCount; ++i) {
        const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
        if (e.kind == wxsmKindWXSM && strcmp(wxsmDescTable[e.descDsc].ptr, title) == 0)
            return reinterpret_cast<const GStatsT *>(reinterpret_cast<const char *>(slot->ruleRow) + e.offset)
                ->curSinceReset;
    }
    ADD_FAILURE() << "no counter " << title;
    return 0;
}

// Null when the site has no context or the index is past the slots of that type; type itself must
// be a valid filter type. Configured rules come first, then the catch-all, then learned entries.
wxrfRuleSlotT *RfSlot(uint32_t siteIndex, uint32_t type, uint32_t index)
{
    wxrfSiteCtxT *sc = wxrfCurrentSiteCtx(siteIndex);
    if (!sc || index >= sc->numSlots[type]) return nullptr;
    return &sc->slots[type][index];
}

std::string RfRender(uint32_t group)
{
    std::vector<char> buf(1 << 16);
    // The returned length bounds the string, so the page needs no terminator.
    uint32_t n = wxrfStatsRenderGroup(group, buf.data(), static_cast<uint32_t>(buf.size()));
    return std::string(buf.data(), n);
}
