// Population's start-up step: where each site's session values can be
// (taken from the global session definitions, completed by a site's own),
// and the version limit of a document the global rules decide.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache_env.h"
#include "config/xmlcfg.h"
#include "population/population.h"

namespace {
// A session definition: a URL parameter, a cookie name, both or neither.
XMLCfg_SessionDefT Def(const char *urlParam, const char *cookie)
{
    static XMLCfg_UrlParamExtractSpecT spec{};
    XMLCfg_SessionDefT d{};
    d.name = const_cast<char *>("s");
    d.cookieName = const_cast<char *>(cookie);
    d.urlParamSpec = urlParam ? &spec : nullptr;
    return d;
}

// Holds the configuration records the step reads and restores globalCfg.
struct Config {
    XMLCfg_GlobalCachingRulesT rules{};
    XMLCfg_SiteCfgT global{};
    std::vector<XMLCfg_SiteCfgT> sites;
    std::vector<XMLCfg_SiteCfgT *> table;
    XMLCfg_SessionsT globalSessions{};
    std::vector<XMLCfg_SessionsT> siteSessions;
    std::vector<std::vector<XMLCfg_SessionDefT>> siteDefs;
    std::vector<XMLCfg_SessionDefT> globalDefs;
    std::vector<std::vector<XMLCfg_SessionDefT *>> refs;
    XMLCfg_GlobalCachingRulesT *savedRules = globalCfg.globalCachingRules;
    XMLCfg_SiteCfgT **savedSites = globalCfg.siteCfgs;
    int32_t savedNum = globalCfg.numSites;

    Config(std::vector<XMLCfg_SessionDefT> g, std::vector<std::vector<XMLCfg_SessionDefT>> perSite)
        : sites(perSite.size()), siteSessions(perSite.size()), siteDefs(std::move(perSite)), globalDefs(std::move(g))
    {
        refs.resize(siteDefs.size() + 1);
        Link(&globalSessions, globalDefs, refs.back());
        global.sessions = &globalSessions;
        global.maxVersionsPerDoc = 1;   // as loading leaves it
        rules.sessions = &globalSessions;
        rules.globalSite = &global;
        for (size_t i = 0; i < sites.size(); ++i) {
            // A site without definitions of its own shares the global list.
            if (siteDefs[i].empty()) {
                sites[i].sessions = &globalSessions;
            } else {
                Link(&siteSessions[i], siteDefs[i], refs[i]);
                sites[i].sessions = &siteSessions[i];
            }
            sites[i].maxVersionsPerDoc = 5;
            table.push_back(&sites[i]);
        }
        globalCfg.globalCachingRules = &rules;
        globalCfg.siteCfgs = table.data();
        globalCfg.numSites = static_cast<int32_t>(table.size());
    }
    ~Config()
    {
        globalCfg.globalCachingRules = savedRules;
        globalCfg.siteCfgs = savedSites;
        globalCfg.numSites = savedNum;
    }
    static void Link(XMLCfg_SessionsT *s, std::vector<XMLCfg_SessionDefT> &defs, std::vector<XMLCfg_SessionDefT *> &r)
    {
        for (XMLCfg_SessionDefT &d : defs) r.push_back(&d);
        s->sessionDefs = r.data();
        s->numSessionDefs = static_cast<int32_t>(r.size());
    }
};

std::string Flags(const XMLCfg_SiteCfgT &s)
{
    return std::to_string(s.bSessionValueCanBeInURI) + std::to_string(s.bSessionValueCanBeInCacheableURI) +
           std::to_string(s.bSessionValueCanBeInCookie);
}
}  // namespace

// Each row: the global definitions, two sites' own definitions, and the
// flags (URI, cacheable URI, cookie) of the global site record and of
// each site.
TEST(PopulationInit, SessionValuePlaces)
{
    struct Row {
        const char *what;
        std::vector<XMLCfg_SessionDefT> global;
        std::vector<std::vector<XMLCfg_SessionDefT>> sites;
        std::string globalFlags;
        std::vector<std::string> siteFlags;
    } rows[] = {
        {"no definitions anywhere", {}, {{}, {}}, "000", {"000", "000"}},
        {"a global URL parameter and cookie reach every site", {Def("sid", "SID")}, {{}, {}}, "111", {"111", "111"}},
        {"a global cookie only", {Def(nullptr, "SID")}, {{}, {}}, "001", {"001", "001"}},
        {"a global URL parameter only", {Def("sid", nullptr)}, {{}, {}}, "110", {"110", "110"}},
        {"two global definitions, one place each", {Def("sid", nullptr), Def(nullptr, "C")}, {{}, {}}, "111",
         {"111", "111"}},
        {"a site's own URL parameter adds to the global cookie", {Def(nullptr, "SID")}, {{Def("p", nullptr)}, {}},
         "001", {"111", "001"}},
        {"a site's own cookie, nothing global", {}, {{}, {Def(nullptr, "C")}}, "000", {"000", "001"}},
        {"an empty cookie name is no cookie", {Def(nullptr, "")}, {{}, {}}, "000", {"000", "000"}},
    };
    for (Row &r : rows) {
        SCOPED_TRACE(r.what);
        Config c(r.global, r.sites);
        ASSERT_EQ(Population_Init(), 0);
        EXPECT_EQ(Flags(c.global), r.globalFlags);
        for (size_t i = 0; i < r.siteFlags.size(); ++i) EXPECT_EQ(Flags(c.sites[i]), r.siteFlags[i]) << "site " << i;
        EXPECT_EQ(c.global.maxVersionsPerDoc, 5u);
        EXPECT_EQ(c.sites[0].maxVersionsPerDoc, 5u) << "a site's own limit is its configuration's";
    }
}

// A document of no configured site (the global rules decide it) holds up
// to five named versions once the step has run; loading alone leaves its
// record at one.
TEST(PopulationInit, GlobalRuleDocumentHoldsFiveVersions)
{
    Config c({}, {});
    struct Row {
        const char *what;
        bool started;
        int accepted;   // names linked before the next is refused
    } rows[] = {
        {"before the start-up step", false, 1},
        {"after it", true, 5},
    };
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.started) {
            ASSERT_EQ(Population_Init(), 0);
        }
        TestKey k("nowhere.invalid:80", "/global-versions/" + std::to_string(++n));
        wxcaInsertParamsT p = Params();
        p.site = nullptr;
        wxcaDocT *d = nullptr;
        ASSERT_EQ(wxcaInsertDocument(&k, wxpoKeyPlain, &p, &d), 0);
        std::vector<std::string> names;
        for (int i = 0; i <= r.accepted; ++i) names.push_back("v" + std::to_string(i));
        for (int i = 0; i < r.accepted; ++i) {
            wxtx t{static_cast<uint32_t>(names[i].size()), names[i].data()};
            EXPECT_EQ(wxcaLinkBufferList(d, &t, NewList(i + 1)), 0) << names[i];
        }
        wxtx over{static_cast<uint32_t>(names.back().size()), names.back().data()};
        wxcaDocBufListT *refused = NewList(99);
        EXPECT_EQ(wxcaLinkBufferList(d, &over, refused), WXSTATUS_CA_MAX_VERSIONS_REACHED);
        EXPECT_EQ(d->numVersions, static_cast<uint32_t>(r.accepted));
        refused->refCount = 1;
        (void)Cache_ReleaseDocumentBufferList(refused);
        Cache_EndRecordingInvs(d);
        d->bInUpdate = 0;
    }
}
