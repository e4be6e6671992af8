// The configuration this program's statistics catalogue is built for:
// four configured sites (five site rows) and three origin servers, the
// third without a host name.  The catalogue is built once per process, by
// whichever fixture runs first, so every fixture builds it from this one
// configuration: its rows are then the same in any order of the tests.
#ifndef MARLPOST_TESTS_SITESTATS_CATALOGUE_CONFIG_H
#define MARLPOST_TESTS_SITESTATS_CATALOGUE_CONFIG_H

#include "config/xmlcfg.h"
#include "os/wxos.h"

struct CatalogueConfig {
    XMLCfg_GlobalT savedCfg;
    XMLCfg_OriginServerT cfgOs[3];
    XMLCfg_OriginServerT *cfgOsp[3];
    wxosOriginT os[3];
    wxosOriginT *savedOs = nullptr;
    int32_t savedNumOs = 0;

    void Apply()
    {
        savedCfg = globalCfg;
        globalCfg.siteCount = 4;
        globalCfg.sites = nullptr;
        for (int i = 0; i < 3; ++i) {
            cfgOs[i] = XMLCfg_OriginServerT{};
            cfgOs[i].name = i < 2 ? const_cast<char *>(i == 0 ? "os0.example" : "os1.example") : nullptr;
            cfgOs[i].loadLimit = 10u + static_cast<uint32_t>(i);
            cfgOsp[i] = &cfgOs[i];
            os[i] = wxosOriginT{};
            os[i].host = const_cast<char *>("os.example");
            os[i].healthState = wxosHealthUp;
        }
        globalCfg.originServers = cfgOsp;
        globalCfg.numOriginServers = 3;
        savedOs = LBFO_originServers;
        savedNumOs = LBFO_numOS;
        LBFO_originServers = os;
        LBFO_numOS = 3;
    }
    void Restore()
    {
        LBFO_originServers = savedOs;
        LBFO_numOS = savedNumOs;
        globalCfg = savedCfg;
    }
};

#endif
