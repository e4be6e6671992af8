// What the request-filter tests stand on: the runtime with the message
// catalogue and a captured event log, one configured site and the
// all-other-sites record whose REQUEST_FILTERS are read from XML text,
// requests built in memory and the filter engine started over them.
#ifndef RF_ENV_H
#define RF_ENV_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/wxrf.h"
#include "http/wxht.h"
#include "net/wxnet.h"

// A type element: RF_COMMON_TYPE with the deny action, then the rules.
std::string RfType(const char *element, const char *denyAction, const std::string &rules, const char *attrs = "");
// RF_COMMON_RULE.
std::string RfCommon(const char *action, bool monitor = false, bool enabled = true);
std::string RfCatchAll(const char *action, bool monitor = false);

// The site (index 0, "www.example.com") and all other sites (index 1).
struct RfSites {
    // Empty text: no REQUEST_FILTERS element for that record.
    RfSites(const std::string &siteFilters, const std::string &otherFilters = "");
    ~RfSites();
    XMLCfg_SiteCfgT site{};
    XMLCfg_SiteCfgT others{};
    XMLCfg_SiteCfgT *table[1] = {&site};
};

// Reads a REQUEST_FILTERS text into a site record; false when it raised.
bool RfRead(const std::string &filtersXml, XMLCfg_SiteCfgT *site);

// One request through the engine.
struct RfReq {
    RfReq(const char *method, const char *uri, const char *client = "192.168.1.5", uint32_t siteIndex = 0);
    ~RfReq();
    void Header(const char *name, const char *value);
    void Body(const std::string &body);
    wxmmCtx *ctx;
    wxhtreqT *req;
    wxnetBinAddrT addr;
    wxrfReqStateT rq{};
};

wxnetBinAddrT RfAddr(const char *text);
std::string RfEventLog(void);
void RfResetEventLog(void);

// A slot's per-rule counter by its column title ("Matched", "Denied", ...).
uint64_t RfCount(const wxrfRuleSlotT *slot, const char *title);
wxrfRuleSlotT *RfSlot(uint32_t siteIndex, uint32_t type, uint32_t index);
std::string RfRender(uint32_t group);

#endif
