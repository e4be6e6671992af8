/*
 * Provides the HTTP text helpers and the TCP calls that the origin in this document is built on.
 * The text half compares header names without case, splits message heads and turns chunked framing
 * into bytes and back. The socket half hands out non-blocking descriptors that the caller must
 * close; sending and receiving on them try first and poll only when the kernel has nothing to give
 * or take, measured against a monotonic deadline. Port probing reuses the listening call, and the
 * port diagnostics read the kernel's tables under /proc.
 */
#include "scenario_net.h"

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <cerrno>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "proc.h"

// The monotonic clock is unaffected when the wall clock is set, so deadlines built on it hold.
// Only differences between two values mean anything.
long long MonoMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

namespace {
bool SameNoCase(const std::string &a, const std::string &b)
{
    // The sizes are compared first because strncasecmp is given one length: without that check
    // "Host" would equal the start of "Hostname".
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string Trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    // For a text of blanks only, b has reached e and the result is empty.
    return s.substr(b, e - b);
}

bool Address(const std::string &addr, int port, sockaddr_in *sa)
{
    memset(sa, 0, sizeof *sa);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton takes dotted IPv4 text only. A host name such as "localhost" gives 0 and so false;
    // nothing is looked up.
    return inet_pton(AF_INET, addr.c_str(), &sa->sin_addr) == 1;
}

void NonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

int Remaining(long long deadline)
{
    long long left = deadline - MonoMs();
    // Clamped at 0 because poll takes a negative time-out as "wait for ever".
    return left < 0 ? 0 : static_cast<int>(left);
}
}  // namespace

std::string HeaderValue(const HeaderList &h, const std::string &name)
{
    for (const auto &f : h)
        if (SameNoCase(f.first, name)) return f.second;
    return "";
}

bool HasHeader(const HeaderList &h, const std::string &name) { return HeaderCount(h, name) > 0; }

size_t HeaderCount(const HeaderList &h, const std::string &name)
{
    size_t n = 0;
    for (const auto &f : h)
        if (SameNoCase(f.first, name)) ++n;
    return n;
}

bool HeaderHasToken(const HeaderList &h, const std::string &name, const std::string &token)
{
    for (const auto &f : h) {
        if (!SameNoCase(f.first, name)) continue;
        size_t pos = 0;
        // The bound is <= so that the piece after the last comma is examined too. For "keep-alive,
        // close" (17 characters) the first comma is at 10, the second piece runs from 11 to 17,
        // and pos then becomes 18 and ends the loop.
        while (pos <= f.second.size()) {
            size_t comma = f.second.find(',', pos);
            if (comma == std::string::npos) comma = f.second.size();
            if (SameNoCase(Trim(f.second.substr(pos, comma - pos)), token)) return true;
            pos = comma + 1;
        }
    }
    return false;
}

bool ParseHead(const std::string &head, std::string *firstLine, HeaderList *fields)
{
    fields->clear();
    size_t pos = head.find("\r\n");
    *firstLine = head.substr(0, pos);
    // Here pos stands on the line break before the next field. A head without any line break is
    // all first line and leaves the fields empty.
    while (pos != std::string::npos && pos + 2 <= head.size()) {
        pos += 2;
        if (pos >= head.size()) break;
        size_t end = head.find("\r\n", pos);
        std::string line = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        size_t colon = line.find(':');
        // On false, fields still holds the lines parsed before the bad one.
        if (colon == std::string::npos || colon == 0) return false;
        fields->emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
        // For the last line end is npos, which stops the loop.
        pos = end;
    }
    return true;
}

// Since whole chunks are appended to body as they are decoded, a resumed call must pass the same
// body and the same pos, with buf only grown at its end.
int DecodeChunked(const std::string &buf, size_t *pos, std::string *body, HeaderList *trailers)
{
    for (;;) {
        size_t lineEnd = buf.find("\r\n", *pos);
        // An unfinished size line is normal while bytes are arriving, but after 1024 bytes without
        // a line break it counts as malformed, so a caller does not collect input for ever.
        if (lineEnd == std::string::npos) return buf.size() - *pos > 1024 ? -1 : 0;
        std::string sizeText = buf.substr(*pos, lineEnd - *pos);
        size_t ext = sizeText.find(';');
        if (ext != std::string::npos) sizeText.resize(ext);
        sizeText = Trim(sizeText);
        // Fifteen hex digits stay below 2^60, which strtoull holds without saturating.
        if (sizeText.empty() || sizeText.size() > 15) return -1;
        char *endp = nullptr;
        unsigned long long size = strtoull(sizeText.c_str(), &endp, 16);
        if (*endp != '\0') return -1;
        if (size == 0) {
            // Trailer fields up to the blank line; all or nothing.
            size_t t = lineEnd + 2;
            HeaderList got;
            for (;;) {
                size_t e = buf.find("\r\n", t);
                // *pos still stands at the zero-size line, so the next call reads the trailers
                // again from their start. Collecting them in got first keeps that repeat from
                // adding a field twice.
                if (e == std::string::npos) return 0;
                if (e == t) break;
                std::string line = buf.substr(t, e - t);
                size_t colon = line.find(':');
                if (colon == std::string::npos || colon == 0) return -1;
                got.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
                t = e + 2;
            }
            if (trailers) trailers->insert(trailers->end(), got.begin(), got.end());
            *pos = t + 2;
            return 1;
        }
        size_t dataAt = lineEnd + 2;
        // The chunk is taken only with its closing line break. For "5\r\nhello\r\n" the data
        // begins at 3, so 3 + 5 + 2 = 10 bytes are needed and *pos moves to 10.
        if (buf.size() < dataAt + size + 2) return 0;
        if (buf.compare(dataAt + size, 2, "\r\n") != 0) return -1;
        body->append(buf, dataAt, size);
        *pos = dataAt + size + 2;
    }
}

std::string EncodeChunked(const std::string &body, size_t chunkSize)
{
    std::string out;
    // An empty body makes step 0, which is harmless as the loop below then never runs. Ten bytes
    // with chunkSize 4 give chunks of 4, 4 and 2.
    size_t step = chunkSize ? chunkSize : body.size();
    char sz[32];
    for (size_t at = 0; at < body.size(); at += step) {
        size_t n = std::min(step, body.size() - at);
        // Chunk sizes are written in hex: 16 bytes are announced as "10".
        snprintf(sz, sizeof sz, "%zx\r\n", n);
        out += sz;
        out.append(body, at, n);
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

const char *StatusReason(int status)
{
    static const struct { int code; const char *text; } kTexts[] = {
        {100, "Continue"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"},
        {206, "Partial Content"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {307, "Temporary Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {408, "Request Timeout"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {414, "URI Too Long"}, {416, "Range Not Satisfiable"}, {500, "Internal Server Error"},
        {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
        {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    };
    for (const auto &t : kTexts)
        if (t.code == status) return t.text;
    return "Unknown";
}

std::string HttpDate(long long unixSeconds)
{
    time_t t = static_cast<time_t>(unixSeconds);
    struct tm tm;
    // The format ends in a literal GMT, so the time has to be broken down as UTC. 0 gives "Thu, 01
    // Jan 1970 00:00:00 GMT" in the C locale.
    gmtime_r(&t, &tm);
    char buf[64];
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

int ListenTcp(const std::string &addr, int port, int *boundPort, int backlog)
{
    sockaddr_in sa;
    if (!Address(addr, port, &sa)) return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    // Lets a restarted server bind its port again while old connections on it are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof sa;
    // With port 0 the number is known only after bind, so it is read back from the socket.
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    if (boundPort) *boundPort = ntohs(sa.sin_port);
    NonBlocking(fd);
    return fd;
}

int ConnectTcp(const std::string &addr, int port, int timeoutMs, const std::string &sourceAddr)
{
    sockaddr_in sa;
    if (!Address(addr, port, &sa)) return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (!sourceAddr.empty()) {
        sockaddr_in src;
        // Source port 0 fixes only the local address and leaves the port to the system. This must
        // come before connect, which would otherwise choose the address itself.
        if (!Address(sourceAddr, 0, &src) || bind(fd, reinterpret_cast<sockaddr *>(&src), sizeof src) != 0) {
            close(fd);
            return -1;
        }
    }
    NonBlocking(fd);
    int one = 1;
    // Small writes go out at once instead of waiting to be joined with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) {
            close(fd);
            return -1;
        }
        struct pollfd pf = {fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        // A socket turns writable when the connection fails as well as when it succeeds; SO_ERROR
        // tells the two apart.
        if (poll(&pf, 1, timeoutMs) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

bool SendAll(int fd, const std::string &data, int timeoutMs, const std::atomic<bool> *stop)
{
    long long deadline = MonoMs() + timeoutMs;
    size_t at = 0;
    while (at < data.size()) {
        if (stop && stop->load()) return false;
        // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE and by default end the
        // whole test process; this way send fails with EPIPE.
        ssize_t n = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            at += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        int left = Remaining(deadline);
        if (left == 0) return false;
        struct pollfd pf = {fd, POLLOUT, 0};
        // Waits in slices of at most 50 ms so that a change of *stop is noticed soon.
        poll(&pf, 1, left < 50 ? left : 50);
    }
    return true;
}

int RecvSome(int fd, std::string *into, int timeoutMs)
{
    long long deadline = MonoMs() + timeoutMs;
    for (;;) {
        char buf[16384];
        // Reading comes before waiting, so even a time-out of 0 picks up bytes that have already
        // arrived. The socket must be non-blocking, or recv could outlast the deadline.
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            into->append(buf, static_cast<size_t>(n));
            return static_cast<int>(n);
        }
        if (n == 0) return 0;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        int left = Remaining(deadline);
        if (left == 0) return -2;
        struct pollfd pf = {fd, POLLIN, 0};
        poll(&pf, 1, left);
    }
}

int FreePort(const std::string &addr)
{
    // Chosen below the kernel's range of ephemeral ports: a port from that
    // range may be taken, before the server binds it, as the local end of
    // any outgoing connection (one test opens two thousand at once).  The
    // last ports given are not given again, since none of them is held.
    static std::atomic<uint32_t> next{static_cast<uint32_t>(getpid()) * 7919u};
    // A ring of the last 64 ports given; the oldest entry is overwritten and may then be given
    // again.
    static std::atomic<int> recent[64];
    static std::atomic<uint32_t> recentAt{0};
    int low = 32768;
    if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (fscanf(f, "%d", &low) != 1) low = 32768;
        fclose(f);
    }
    const int first = 10000, span = low - first;
    for (int attempt = 0; span > 1000 && attempt < 500; ++attempt) {
        // Multiplying the counter spreads neighbouring values over the range. With low at 32768
        // the span is 22768: counter 1 gives port 15713 and counter 2 gives 32418.
        const int candidate = first + static_cast<int>((next.fetch_add(1) * 2654435761u) % static_cast<uint32_t>(span));
        bool given = false;
        for (const std::atomic<int> &r : recent) given = given || r.load() == candidate;
        if (given) continue;
        int got = 0;
        // Listening is the test of whether the port is free. The socket is closed again before
        // returning, so the port is not reserved and the caller should bind it soon.
        const int fd = ListenTcp(addr, candidate, &got, 1);
        if (fd < 0) continue;
        close(fd);
        recent[recentAt.fetch_add(1) % 64] = candidate;
        return candidate;
    }
    // Reached when the range below the ephemeral ports is too narrow or no attempt succeeded; the
    // system then picks, and the port is not entered in the ring.
    int port = 0;
    int fd = ListenTcp(addr, 0, &port, 1);
    if (fd < 0) return -1;
    close(fd);
    return port;
}

bool PortFreeAt(const std::string &addr, int port)
{
    int got = 0;
    int fd = ListenTcp(addr, port, &got, 1);
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::string SocketsOnPort(int port)
{
    // Indexed by the kernel's state number, so the order matters; ListeningPortsOf tests for
    // number 10, LISTEN, directly.
    static const char *const kStates[] = {"?", "ESTABLISHED", "SYN_SENT", "SYN_RECV", "FIN_WAIT1", "FIN_WAIT2",
                                          "TIME_WAIT", "CLOSE", "CLOSE_WAIT", "LAST_ACK", "LISTEN", "CLOSING"};
    std::string out;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        FILE *f = fopen(table, "r");
        if (!f) continue;
        char line[512];
        if (!fgets(line, sizeof line, f)) line[0] = 0;   // the heading
        while (fgets(line, sizeof line, f)) {
            char local[64], remote[64];
            unsigned st = 0, uid = 0;
            if (sscanf(line, "%*d: %63s %63s %x %*s %*s %*s %u", local, remote, &st, &uid) != 4) continue;
            const char *colon = strrchr(local, ':');
            // The table gives address and port in hex: port 8080 appears as ":1F90".
            if (!colon || strtol(colon + 1, nullptr, 16) != port) continue;
            // Skipping the 10 characters of "/proc/net/" leaves "tcp" or "tcp6" as the label.
            out += std::string(table + 10) + " " + local + " " + remote + " " +
                   (st < sizeof kStates / sizeof *kStates ? kStates[st] : "?") + " uid " + std::to_string(uid) + "\n";
        }
        fclose(f);
    }
    return out.empty() ? "no socket holds port " + std::to_string(port) + "\n" : out;
}

std::vector<int> ListeningPortsOf(int pid)
{
    // Both sources name a socket by its inode: the descriptor link reads "socket:[12345]" and the
    // kernel's table has the same number in a column. If the descriptor folder cannot be opened
    // the set stays empty, and so does the result.
    std::set<unsigned long> inodes;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR *d = opendir(fdDir.c_str())) {
        while (dirent *e = readdir(d)) {
            char target[64];
            // readlink adds no terminator, so one byte is kept free for it. Entries that are not
            // links, such as "." and "..", fail here and are skipped.
            const ssize_t n = readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = 0;
            unsigned long ino = 0;
            if (sscanf(target, "socket:[%lu]", &ino) == 1) inodes.insert(ino);
        }
        closedir(d);
    }
    std::vector<int> ports;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        FILE *f = fopen(table, "r");
        if (!f) continue;
        char line[512];
        if (!fgets(line, sizeof line, f)) line[0] = 0;   // the heading
        while (fgets(line, sizeof line, f)) {
            char local[64];
            unsigned st = 0;
            unsigned long ino = 0;
            if (sscanf(line, "%*d: %63s %*s %x %*s %*s %*s %*u %*d %lu", local, &st, &ino) != 3) continue;
            const char *colon = strrchr(local, ':');
            if (st != 10 || !colon || !inodes.count(ino)) continue;   // 10: LISTEN
            ports.push_back(static_cast<int>(strtol(colon + 1, nullptr, 16)));
        }
        fclose(f);
    }
    // Duplicates stay: a port listened on at two addresses is in the list twice.
    std::sort(ports.begin(), ports.end());
    return ports;
}

// At least one attempt is made, even with no time left. A successful probe is closed at once, so
// the server sees a connection that carries no request.
bool WaitForPort(const std::string &addr, int port, int timeoutMs)
{
    long long deadline = MonoMs() + TestTimeMs(timeoutMs);
    do {
        int fd = ConnectTcp(addr, port, Remaining(deadline) < 500 ? Remaining(deadline) : 500);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        // A refused connection fails immediately; the pause keeps the retries from spinning.
        usleep(20000);
    } while (MonoMs() < deadline);
    return false;
}
