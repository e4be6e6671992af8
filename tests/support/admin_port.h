// marlposta started as a server on the sample site's configuration, its
// administration port on a free port (taken again when another process
// took it first), with the administrator "op-pass-7"; stopped when the
// value goes.  Requests go to it with curl.
#ifndef MARLPOST_TEST_ADMIN_PORT_H
#define MARLPOST_TEST_ADMIN_PORT_H

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "proc.h"

struct AdminPortServer {
    TempDir home, tmp;
    std::string dir = home.path + "/marlpost";
    int port = 0, pid = -1;
    std::string startError;

    // True once the server runs.
    bool Start()
    {
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/mesg").c_str(), 0755);
        WriteFile(dir + "/mesg/zerur.cat", ReadFile(std::string(MARLPOST_HOME) + "/marlpost/mesg/zerur.cat"));
        const std::string admin = std::string(MARLPOST_BIN_DIR) + "/marlposta";
        // SHA-1 of "op-pass-7", as configured administrator hashes are kept.
        const std::string hash = "d5fe40111180141162a266917bd947890daffcb6";
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::string text = ReadFile(std::string(MARLPOST_HOME) + "/marlpost/marlpost-site.xml");
            const std::string from = "TAVRINHOME=\"" + std::string(MARLPOST_HOME) + "\"";
            text.replace(text.find(from), from.size(), "TAVRINHOME=\"" + home.path + "\"");
            text = WithFreePorts(text);
            text.replace(text.find("<SECURITY/>"), 11,
                         "<SECURITY><USER TYPE=\"MONITORING\" PASSWORDHASH=\"" + hash + "\"/></SECURITY>");
            const size_t p = text.find("PORTTYPE=\"ADMINISTRATION\"");
            port = atoi(text.c_str() + text.rfind("PORT=\"", p) + 6);
            WriteFile(dir + "/marlpost.xml", text);
            ProcResult r = RunProcess({admin, "-T", "-N", "-C", dir + "/marlpost.xml"},
                                      {"TAVRIN_HOME=" + home.path, "TMPDIR=" + tmp.path});
            const size_t k = r.out.find("running as process ");
            if (r.status == 0 && k != std::string::npos) {
                pid = atoi(r.out.c_str() + k + 19);
                return true;
            }
            const std::string log = ReadFile(dir + "/logs/event_log");
            startError = r.out + r.err + log;
            if (log.find("Address already in use") == std::string::npos) return false;
            unlink((dir + "/logs/event_log").c_str());
        }
        return false;
    }
    ~AdminPortServer()
    {
        if (pid < 0) return;
        kill(pid, SIGTERM);
        WaitFor([&] { return !ProcessAlive(pid); }, 30000);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/marlpostadmin"; }
    // The Origin header of the server's own pages.
    std::string Origin() const { return "Origin: http://127.0.0.1:" + std::to_string(port); }
    // curl with the administrator's credentials and the arguments; its
    // output.
    std::string Curl(std::vector<std::string> args) const
    {
        std::vector<std::string> cmd = {"/usr/bin/curl", "-s", "--max-time", "120", "-u", "administrator:op-pass-7"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        return RunProcess(cmd, {}, 150000).out;
    }
};

#endif
