// libFuzzer target of the request-filter screens' readers of what comes
// from outside the administration server: the cache server's statistics
// reply, stored into the rules of a filter (and its learned rules), and a
// site's request-filter elements as the screens read them.  The first
// byte picks the filter (its display index) and the road: even, the rest
// is a statistics reply for the filter of a fixed site; odd, the rest is a
// configuration document whose first site is read.  A refused input
// prints its error page; nothing may read past its input or leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "admin/cgi/acgi.h"
#include "fuzz_contexts.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"
#include "vek.h"

namespace mp = marlposta;

namespace {
const char kSite[] =
    "<Q><GENERAL><SITE NAME=\"s\" PORT=\"80\"><REQUEST_FILTERS>"
    "<REQUEST_FILTER_SUPERIP><RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"200 WITH APOLOGY\" AUDITLEVEL=\"ALLOW\"/>"
    "<RF_SUPERIP_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"ALLOW\" MONITOR=\"OFF\"/><IP ADDR=\"10.0.0.1\"/>"
    "</RF_SUPERIP_RULE></REQUEST_FILTER_SUPERIP>"
    "<REQUEST_FILTER_HTTPMETHOD><RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"403 FORBIDDEN\" AUDITLEVEL=\"BOTH\"/>"
    "<RF_HTTPMETHOD_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"ALLOW\" MONITOR=\"OFF\"/><HTTPMETHOD NAME=\"GET\"/>"
    "</RF_HTTPMETHOD_RULE><RF_CATCHALL_RULE ACTION=\"DENY\" MONITOR=\"ON\"/></REQUEST_FILTER_HTTPMETHOD>"
    "<REQUEST_FILTER_URL><RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"403 FORBIDDEN\" AUDITLEVEL=\"BOTH\"/>"
    "<RF_URL_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"ALLOW\" MONITOR=\"OFF\"/><URLEXP EXP=\"/a\" TYPE=\"PREFIX\"/>"
    "</RF_URL_RULE><RF_CATCHALL_RULE ACTION=\"DENY\" MONITOR=\"ON\"/></REQUEST_FILTER_URL>"
    "</REQUEST_FILTERS></SITE></GENERAL></Q>";

VezCtx *g_site = nullptr;

void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    wxmmInit();
    wxstrInit();
    Env_Startup();
    g_site = XMLUTL_ParseXMLBuffer(nullptr, kSite, static_cast<uint32_t>(sizeof kSite - 1), XMLUTL_ModeParse);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    x_Init();
    if (size < 1 || !g_site) return 0;
    const uint32_t display = 1 + data[0] % 7;
    const int configuration = (data[0] >> 3) & 1;
    VezCtx *doc = XMLUTL_ParseXMLBuffer(nullptr, reinterpret_cast<const char *>(data + 1),
                                        static_cast<uint32_t>(size - 1), XMLUTL_ModeParse);
    if (!doc) return 0;
    mp::ACGI_SBInit(&mp::ACGI_sb_Response);
    mp::x_FilterTableInit();
    mp::rfFilterT *f = nullptr;
    (void)mp::rfFindFilter(display, &f);
    if (configuration) {
        if (VezNode *site = mp::XMLCfg_GetSiteNodeByID(doc, 1)) (void)mp::rfxmlReadFilter(doc, 1, site, f);
    } else if (mp::rfxmlReadFilter(g_site, 1, mp::XMLCfg_GetSiteNodeByID(g_site, 1), f)) {
        if (mp::x_OneFilterParseGroup(doc, 0, f) && f->hasLearned) (void)mp::x_OneFilterParseGroup(doc, 1, f);
    }
    mp::rfFreeFilterTable();
    mp::ACGI_SBFree(&mp::ACGI_sb_Response);
    XMLUTL_TerminateXMLParser(doc);
    return 0;
}
