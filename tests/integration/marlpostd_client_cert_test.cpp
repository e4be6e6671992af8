// The client certificate a TLS client presents reaches the origin in the
// origin request: the certificate itself, its chain, and with the setting
// its details; a certificate header the client writes itself never does.
// The certificates come from the openssl command, the client is curl.
#include <gtest/gtest.h>

#include <cstdlib>

#include "scenario.h"

namespace {
bool Sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A test CA, the server's own certificate (the wallet), the CA in the
// wallet as the one it trusts for clients, and a client certificate the CA
// signed.
bool MakeCertificates(const std::string &dir)
{
    const std::string w = dir + "/wallet";
    mkdir(w.c_str(), 0700);
    return Sh("cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
              "-subj '/CN=Test CA'") &&
           Sh("cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout wallet/key.pem -out "
              "wallet/cert.pem -days 2 -subj '/CN=127.0.0.1' && cp ca.pem wallet/ca.pem") &&
           Sh("cd '" + dir + "' && openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr "
              "-subj '/C=DE/O=Marl Test/CN=alice' && openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key "
              "-CAcreateserial -set_serial 0x1f2e -days 2 -out client.pem");
}

// The certificate's base64 body: the PEM text without its armour lines.
std::string PemBody(const std::string &pem)
{
    std::string out;
    size_t at = 0;
    while (at < pem.size()) {
        size_t e = pem.find('\n', at);
        if (e == std::string::npos) e = pem.size();
        const std::string line = pem.substr(at, e - at);
        if (line.rfind("-----", 0) != 0) out += line;
        at = e + 1;
    }
    return out;
}
}  // namespace

TEST(ClientCertificate, TheConnectionsCertificateReachesTheOriginAndAClientsOwnHeaderDoesNot)
{
    TempDir dir;
    ASSERT_TRUE(MakeCertificates(dir.path));
    ScriptedOrigin origin;
    ASSERT_TRUE(origin.Start());
    origin.SetHandler([](const OriginRequest &) {
        return OriginResponse{.body = "ok"}.Header("Cache-Control", "no-store");
    });
    struct Row {
        const char *name;
        bool expand;
    } rows[] = {{"certificate only", false}, {"with its details", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const int tls = FreePort();
        MarlpostConfig cfg;
        cfg.origins = {{.id = "o1", .port = origin.Port()}};
        cfg.sites = {{.name = "www.a.com", .origins = {"o1"}, .isDefault = true, .aliases = {{"www.a.com", tls}}}};
        if (row.expand) cfg.afterHostsXml = "<TWEAKINFO><TWEAKPARAM NAME=\"SSLCLIENTCERT_EXPAND\" VALUE=\"YES\"/></TWEAKINFO>";
        MarlpostServer server;
        ASSERT_TRUE(server.StartEdited(cfg, [&](MarlpostConfig &c) {
            std::string xml = c.Xml(server.Home());
            const std::string stats = "<LISTEN IPADDR=\"127.0.0.1\" PORT=\"" + std::to_string(c.statisticsPort) + "\"";
            const size_t at = xml.find(stats);
            if (at == std::string::npos) return std::string();
            return xml.insert(at, "<LISTEN IPADDR=\"127.0.0.1\" PORT=\"" + std::to_string(tls) +
                                      "\" PORTTYPE=\"NORM\" SSLENABLED=\"SSL\" CLIENT_CERT=\"OPTIONAL\"><WALLET>" +
                                      dir.path + "/wallet</WALLET></LISTEN>\n      ");
        })) << server.startError;
        const std::string url = "https://127.0.0.1:" + std::to_string(tls) + "/page";
        const auto curl = [&](std::vector<std::string> extra) {
            std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-k", "-m", "20", "-H", "Host: www.a.com:" + std::to_string(tls)};
            argv.insert(argv.end(), extra.begin(), extra.end());
            argv.push_back(url);
            return RunProcess(argv, {}, 30000);
        };
        const size_t before = origin.RequestCount();
        ProcResult r = curl({"--cert", dir.path + "/client.pem", "--key", dir.path + "/client.key"});
        ASSERT_EQ(r.out, "ok") << r.err;
        ASSERT_EQ(origin.RequestCount(), before + 1);
        OriginRequest q = origin.Requests().back();
        EXPECT_EQ(q.Header("SSL-Client-Cert"), PemBody(ReadFile(dir.path + "/client.pem"))) << q.raw;
        if (row.expand) {
            EXPECT_EQ(q.Header("SSL-Client-S-DN-CN"), "alice") << q.raw;
            EXPECT_EQ(q.Header("SSL-Client-S-DN-O"), "Marl Test") << q.raw;
            EXPECT_EQ(q.Header("SSL-Client-S-DN-C"), "DE") << q.raw;
            EXPECT_EQ(q.Header("SSL-Client-I-DN-CN"), "Test CA") << q.raw;
            EXPECT_EQ(q.Header("SSL-Client-M-Serial"), "1f2e") << q.raw;
            EXPECT_FALSE(q.Header("SSL-Client-V-Start").empty()) << q.raw;
            EXPECT_FALSE(q.Header("SSL-Cipher-Usekeysize").empty()) << q.raw;
        } else {
            EXPECT_FALSE(q.Has("SSL-Client-S-DN-CN")) << q.raw;
        }
        // Without a certificate, a header of the client's own is dropped.
        r = curl({"-H", "SSL-Client-Cert: MIIforged"});
        ASSERT_EQ(r.out, "ok") << r.err;
        q = origin.Requests().back();
        EXPECT_FALSE(q.Has("SSL-Client-Cert")) << q.raw;
        EXPECT_EQ(server.Stop(), 0);
    }
}
