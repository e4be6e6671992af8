// The statistics port's test server: two scripted origins and their
// sites, the administrator's credentials, the trace dump and the audit
// log, asked with curl.
#ifndef MARLPOSTD_STPORT_SUPPORT_H
#define MARLPOSTD_STPORT_SUPPORT_H

#include <sys/stat.h>

#include <string>
#include <vector>

#include "scenario.h"

namespace {
// SHA-1 of "op-pass-7", as the administration server stores it.
const char kAdminHash[] = "d5fe40111180141162a266917bd947890daffcb6";
const char kAdmin[] = "administrator:op-pass-7";

struct StatsServer {
    ScriptedOrigin o1, o2;
    MarlpostServer server;
    MarlpostConfig cfg;
    std::string host;
    std::string dump;
    // CACHE children after the diagnostics (tuning parameters).
    std::string extraCacheXml;
    // Children of the default site (request filters).
    std::string siteXml;
    // Whether a trace-dump file is configured, and further DIAGNOSTICS
    // children (an I/O logger).
    bool traceDump = true;
    std::string diagnosticsXml;

    // monitoring: the MONITORING element's attributes ("" for none).
    bool Start(const std::string &monitoring = "", const std::string &subnet = "", bool twoOrigins = true)
    {
        for (ScriptedOrigin *o : {&o1, &o2})
            o->SetHandler([](const OriginRequest &r) {
                OriginResponse a;
                a.body = "page " + r.target;
                a.Header("Cache-Control", "max-age=600");
                return a;
            });
        if (!o1.Start() || (twoOrigins && !o2.Start())) return false;
        cfg.origins = {{.id = "o1", .port = o1.Port(), .attrs = "OSSTATE=\"ON\""}};
        if (twoOrigins) cfg.origins.push_back({.id = "o2", .port = o2.Port(), .attrs = "OSSTATE=\"ON\""});
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true, .innerXml = siteXml}};
        if (twoOrigins) cfg.sites.push_back({.name = "www.b.com", .origins = {"o2"}});
        cfg.cachingRules = {{.exp = "/", .expireSecs = 60}};
        cfg.securityXml = std::string("<USER TYPE=\"MONITORING\" PASSWORDHASH=\"") + kAdminHash + "\"/>" + subnet;
        if (!monitoring.empty()) cfg.securityXml += "<MONITORING " + monitoring + "/>";
        dump = server.root.path + "/tmp/tracedump.xml";
        std::string diagnostics = diagnosticsXml;
        if (traceDump)
            diagnostics = "<TRACEDUMP ENABLED=\"YES\" WITHPID=\"NO\" ASSERTION=\"NO\" FILENAME=\"" + dump + "\"/>" +
                          diagnostics;
        cfg.cacheXml = (diagnostics.empty() ? "" : "<DIAGNOSTICS>" + diagnostics + "</DIAGNOSTICS>") + extraCacheXml;
        const std::string audit = server.Home() + "/marlpost/auditlogs";
        mkdir(server.Home().c_str(), 0755);
        mkdir((server.Home() + "/marlpost").c_str(), 0755);
        mkdir(audit.c_str(), 0755);
        WriteFile(audit + "/auditconfig.xml",
                  "<auditconfig><store file=\"audit.log\"/><filter category=\"*\" event=\"*\" status=\"all\"/>"
                  "</auditconfig>\n");
        if (!server.Start(cfg)) return false;
        cfg = server.config;
        host = "www.a.com:" + std::to_string(server.ClientPort());
        return true;
    }
    std::string Url(const std::string &path) const
    {
        return "http://" + server.Addr() + ":" + std::to_string(server.StatisticsPort()) + path;
    }
    // curl on the statistics port as a script sends it; with credentials
    // unless told otherwise.
    CurlResult Get(const std::string &path, bool auth = true, const std::string &body = "")
    {
        std::vector<std::string> args = {"--max-time", "20", "-H", kAdminRequestHeader};
        if (auth) args.insert(args.end(), {"-u", kAdmin});
        if (!body.empty()) args.insert(args.end(), {"--data-binary", body});
        args.push_back(Url(path));
        return RunCurl(args, 30000);
    }
    std::string Audit() const { return ReadFile(server.Home() + "/marlpost/auditlogs/audit.log"); }
};

}  // namespace

#endif
