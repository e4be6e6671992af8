// The front-end tests' own kit: a cache server as a child process on free
// loopback ports with a configuration written into a temporary home, and a
// raw HTTP client over a plain socket with bounded waits.
#ifndef MARLPOSTD_FE_SUPPORT_H
#define MARLPOSTD_FE_SUPPORT_H

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"

namespace fe {

inline const std::string kServer = std::string(MARLPOST_BIN_DIR) + "/marlpostd";

// A port that was free a moment ago.
inline int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    close(fd);
    return ntohs(a.sin_port);
}

inline void Replace(std::string &s, const std::string &from, const std::string &to)
{
    size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
}

// What a test adds to the sample configuration.
struct Config {
    std::string security;      // children of SECURITY
    std::string globalRules;   // children of GLOBALCACHINGRULES
    std::string sites;         // SITE elements
    std::string cacheExtra;    // elements after RESOURCELIMITS (QUENVARNETINFO ...)
    std::string listenExtra;   // further LISTEN elements; "@PORT4@" is a free port
    std::string clientListen;  // further attributes of the client port's LISTEN element
    int maxInbound = 0;        // MAXINBOUNDCONNECTIONS when not 0
    bool debugLog = false;     // debug messages in the event log too
    std::string otherCaches;   // further CACHE elements (cluster members)
    std::string general;       // elements at the end of GENERAL (TWEAKINFO ...)
    // Started as the process manager starts it: -KRAV, with the instance
    // home (TAVRIN_INSTANCE, INSTANCE_NAME, COMPONENT_NAME) in the
    // temporary folder holding config/Marlpost/mp1/marlpost.xml.
    bool processManager = false;
    std::vector<std::string> env;   // further NAME=value settings of the server's environment
};

struct Server {
    TempDir home, tmp;
    pid_t pid = -1;
    int client = 0, stats = 0, inval = 0, admin = 0, extra = 0;
    std::string configPath;   // the file the server reads (and re-reads)
    Server()
    {
        mkdir((home.path + "/marlpost").c_str(), 0755);
        mkdir((home.path + "/marlpost/mesg").c_str(), 0755);
        mkdir((home.path + "/marlpost/logs").c_str(), 0755);
        mkdir((home.path + "/marlpost/files").c_str(), 0755);
        WriteFile(home.path + "/marlpost/mesg/zerur.cat",
                  ReadFile(std::string(MARLPOST_HOME) + "/marlpost/mesg/zerur.cat"));
    }
    ~Server()
    {
        if (pid > 0) Stop();
    }
    std::string logs;         // under the process manager: below the instance's configuration
    std::string Logs() const { return logs.empty() ? home.path + "/marlpost/logs" : logs; }
    std::string EventLog() const { return ReadFile(Logs() + "/event_log"); }
    std::string AccessLog() const { return ReadFile(Logs() + "/access_log"); }
    void PutFile(const std::string &name, const std::string &text) const
    {
        WriteFile(home.path + "/marlpost/files/" + name, text);
    }

    // Starts the server; a start that loses one of its free ports to
    // another process before it binds is tried again on new ports.
    bool Start(const Config &c = Config())
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (StartOnce(c)) return true;
            if (pid > 0) Stop(5000);
        }
        return false;
    }
    bool StartOnce(const Config &c)
    {
        client = FreePort();
        stats = FreePort();
        inval = FreePort();
        admin = FreePort();
        extra = FreePort();
        std::string t = SampleConfigFor(home.path);
        Replace(t, "PORT=\"8080\"", "PORT=\"" + std::to_string(client) + "\"");
        Replace(t, "PORT=\"8081\"", "PORT=\"" + std::to_string(stats) + "\"");
        Replace(t, "PORT=\"8082\"", "PORT=\"" + std::to_string(inval) + "\"");
        Replace(t, "PORT=\"8083\"", "PORT=\"" + std::to_string(admin) + "\"");
        if (!c.clientListen.empty())
            Replace(t, "PORT=\"" + std::to_string(client) + "\"", "PORT=\"" + std::to_string(client) + "\" " + c.clientListen);
        if (c.maxInbound) Replace(t, "MAXINBOUNDCONNECTIONS=\"1024\"", "MAXINBOUNDCONNECTIONS=\"" + std::to_string(c.maxInbound) + "\"");
        std::string le = c.listenExtra;
        Replace(le, "@PORT4@", std::to_string(extra));
        Replace(t, "</MULTIPORT>", le + "</MULTIPORT>");
        Replace(t, "<SECURITY/>", "<SECURITY>" + c.security + "</SECURITY>");
        Replace(t, "<GLOBALCACHINGRULES/>", "<GLOBALCACHINGRULES>" + c.globalRules + "</GLOBALCACHINGRULES>");
        Replace(t, "<ALL_OTHER_SITES/>", c.sites + "<ALL_OTHER_SITES/>");
        // Unbuffered logs, trace messages kept.
        Replace(t, "BUFFERENABLED=\"YES\" BUFFERSIZE=\"2048\" FLUSHINTERVAL=\"10\" LOGREPNAME", "BUFFERENABLED=\"NO\" BUFFERSIZE=\"2048\" FLUSHINTERVAL=\"10\" LOGREPNAME");
        Replace(t, "ENABLED=\"YES\" BUFFERENABLED=\"YES\"", "ENABLED=\"YES\" BUFFERENABLED=\"NO\"");
        Replace(t, "<VERBOSITY LEVEL=\"NOTIFICATION\"/>", c.debugLog ? "<VERBOSITY LEVEL=\"DEBUG\"/>" : "<VERBOSITY LEVEL=\"TRACE\"/>");
        Replace(t, "</QUENVAR>", c.otherCaches + "</QUENVAR>");
        Replace(t, "</GENERAL>", c.general + "</GENERAL>");
        size_t rl = t.find("<RESOURCELIMITS");
        size_t end = t.find("/>", rl);
        t.insert(end + 2, c.cacheExtra);
        std::string cfg = tmp.File("marlpost.xml");
        std::vector<std::string> env = {"TAVRIN_HOME=" + home.path, "TMPDIR=" + tmp.path, kMemoryLeakCheck};
        env.insert(env.end(), c.env.begin(), c.env.end());
        std::vector<std::string> args = {kServer, "-F", cfg};
        if (c.processManager) {
            const std::string inst = tmp.File("inst");
            std::string dir = inst;
            for (const char *d : {"", "/config", "/Marlpost", "/mp1"}) mkdir((dir += d).c_str(), 0755);
            cfg = dir + "/marlpost.xml";
            // The CACHE element that describes the server names its instance.
            Replace(t, "<CACHE NAME=\"sample\"",
                    "<CACHE NAME=\"sample\" TAVRININSTANCE=\"" + inst + "\" COMPONENTNAME=\"mp1\" INSTANCENAME=\"inst1\"");
            logs = dir + "/logs";
            mkdir(logs.c_str(), 0755);
            env.insert(env.end(), {"TAVRIN_INSTANCE=" + inst, "INSTANCE_NAME=inst1", "COMPONENT_NAME=mp1"});
            // The integration context stays until the process ends (the
            // manager's notification thread may still call back): it is
            // no leak, so the memory manager's figure is not asked for.
            env.erase(std::find(env.begin(), env.end(), std::string(kMemoryLeakCheck)));
            args = {kServer, "-KRAV"};
        }
        configPath = cfg;
        WriteFile(cfg, t);
        pid = fork();
        if (pid == 0) {
            std::vector<char *> ev, av;
            for (std::string &e : env) ev.push_back(e.data());
            for (std::string &a : args) av.push_back(a.data());
            ev.push_back(nullptr);
            av.push_back(nullptr);
            int devnull = open(tmp.File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execve(av[0], av.data(), ev.data());
            _exit(127);
        }
        int st = 0;
        bool exited = false;
        // The ports listen before the server admits connections (those
        // that come early wait in the internal backlog): up means a ping
        // is answered.
        const bool up = WaitFor([&] {
            if (waitpid(pid, &st, WNOHANG) == pid) exited = true;
            return exited || (Connectable(client) && Connectable(stats) && Connectable(inval) && Pings(client));
        }, 15000);
        if (exited) {
            pid = -1;
            return false;
        }
        // Still running a moment later: every port was its own.
        usleep(100000);
        if (waitpid(pid, &st, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        return up;
    }
    static bool Connectable(int port)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }
    // True when a ping on the port is answered within a few seconds.
    static bool Pings(int port)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        const char ping[] = "GET / HTTP/1.0\r\nTavrin-Marlpost-Ping: 1\r\n\r\n";
        ok = ok && ::send(fd, ping, sizeof ping - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof ping - 1);
        char got[13] = {0};
        size_t n = 0;
        while (ok && n < 12) {
            pollfd p{fd, POLLIN, 0};
            ssize_t r = poll(&p, 1, 5000) > 0 ? ::recv(fd, got + n, 12 - n, 0) : -1;
            if (r <= 0) ok = false;
            else n += static_cast<size_t>(r);
        }
        close(fd);
        return ok && strncmp(got, "HTTP/1.1 200", 12) == 0;
    }
    // SIGTERM, then the exit status (or -1 when it did not end in time).
    int Stop(int ms = 20000)
    {
        kill(pid, SIGTERM);
        int st = 0;
        bool gone = WaitFor([&] { return waitpid(pid, &st, WNOHANG) == pid; }, ms);
        if (!gone) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
        }
        pid = -1;
        // Every run is held to the memory manager's figure.
        const std::string leaks = MemoryLeakReport(ReadFile(tmp.File("stderr.txt")));
        if (!leaks.empty()) ADD_FAILURE() << "marlpostd stopped with memory still in use:\n" << leaks;
        return gone && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

struct Response {
    int status = 0;
    std::string statusLine;
    std::multimap<std::string, std::string> headers;   // names lower-cased
    std::string body;
    bool Has(const std::string &n) const { return headers.count(n) > 0; }
    std::string Get(const std::string &n) const
    {
        auto it = headers.find(n);
        return it == headers.end() ? std::string() : it->second;
    }
};

// A raw client connection with bounded waits.
struct Conn {
    int fd = -1;
    std::string buf;   // received, not yet taken
    explicit Conn(int port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Conn()
    {
        if (fd >= 0) close(fd);
    }
    bool Send(const std::string &s) const
    {
        size_t off = 0;
        while (off < s.size()) {
            ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads once (up to ms); false on close, error or time-out.
    bool ReadSome(int ms)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char tmp[65536];
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<size_t>(n));
        return true;
    }
    // True when the server closed the connection within ms (after any
    // bytes it still sent).
    bool ClosedWithin(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char tmp[4096];
            ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
            if (n <= 0) return true;
            buf.append(tmp, static_cast<size_t>(n));
        }
        return false;
    }
    // True while the server has not closed the connection (bytes it sent
    // and nobody read yet count as open); does not wait.
    bool StillOpen()
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return true;
        char c;
        return ::recv(fd, &c, 1, MSG_PEEK) > 0;
    }
    // Reads exactly n bytes (false when they do not come in ms).
    bool ReadExactly(size_t n, std::string *out, int ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (buf.size() < n) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0 || !ReadSome(left)) return false;
        }
        *out = buf.substr(0, n);
        buf.erase(0, n);
        return true;
    }
    // One response; a HEAD response (head set) has no body.
    bool Read(Response *r, bool head = false, int ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        size_t he;
        while ((he = buf.find("\r\n\r\n")) == std::string::npos) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0 || !ReadSome(left)) return false;
        }
        std::string hdrs = buf.substr(0, he);
        buf.erase(0, he + 4);
        *r = Response();
        size_t le = hdrs.find("\r\n");
        r->statusLine = hdrs.substr(0, le);
        if (r->statusLine.size() > 12) r->status = atoi(r->statusLine.c_str() + 9);
        size_t pos = le == std::string::npos ? hdrs.size() : le + 2;
        while (pos < hdrs.size()) {
            size_t e = hdrs.find("\r\n", pos);
            if (e == std::string::npos) e = hdrs.size();
            std::string line = hdrs.substr(pos, e - pos);
            size_t c = line.find(':');
            if (c != std::string::npos) {
                std::string n = line.substr(0, c), v = line.substr(c + 1);
                while (!v.empty() && v[0] == ' ') v.erase(0, 1);
                for (auto &ch : n) ch = static_cast<char>(tolower(ch));
                r->headers.emplace(n, v);
            }
            pos = e + 2;
        }
        if (head || r->status == 100 || r->status == 204 || r->status == 304) return true;
        if (r->Has("content-length")) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            return ReadExactly(static_cast<size_t>(atol(r->Get("content-length").c_str())), &r->body, left > 0 ? left : 1);
        }
        ClosedWithin(ms);
        r->body = buf;
        buf.clear();
        return true;
    }
};

// One request on a new connection.
inline Response Exchange(int port, const std::string &request, bool head = false)
{
    Conn c(port);
    Response r;
    c.Send(request);
    c.Read(&r, head);
    return r;
}

}  // namespace fe

#endif
