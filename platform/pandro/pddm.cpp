// Diagnostic-log service: XML message records in a repository directory,
// with size rotation of the current file and a cap on the repository.
#include "pandro.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr uint32_t kMaxArgs = 8;

struct x_Text {
    const char *p;
    uint32_t    len;
    bool        set;
};
}  // namespace

struct pddmMsg {
    const char *compId;
    int32_t     type;
    int32_t     level;
    const char *module;
    const char *msgId;
    const char *group;
    x_Text      ecid, hostAddr, hostId, text;
    pddmArg     args[kMaxArgs];
    uint32_t    numArgs;
};

namespace {
const char *x_TypeName(int32_t type)
{
    switch (type) {
    case 1: return "INTERNAL_ERROR";
    case 2: return "ERROR";
    case 3: return "WARNING";
    case 4: return "NOTIFICATION";
    case 5: return "TRACE";
    default: return "UNKNOWN";
    }
}

void x_Escaped(std::string &out, const char *p, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) out += '.';
            else out += static_cast<char>(c);
        }
    }
}

void x_Attr(std::string &out, const char *name, const char *p, size_t len)
{
    out += ' ';
    out += name;
    out += "=\"";
    x_Escaped(out, p, len);
    out += '"';
}

void x_Stamp(std::string &out)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm lt;
    time_t t = tv.tv_sec;
    localtime_r(&t, &lt);
    char buf[64];
    size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &lt);
    long off = lt.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    snprintf(buf + n, sizeof buf - n, ".%03ld%c%02ld:%02ld", static_cast<long>(tv.tv_usec / 1000), sign, off / 3600,
             (off % 3600) / 60);
    out += buf;
}

// Numbers of the moved files log<N>.xml in the directory, ascending.
std::vector<uint32_t> x_Moved(const char *dir)
{
    std::vector<uint32_t> v;
    DIR *d = opendir(dir);
    if (!d) return v;
    while (struct dirent *e = readdir(d)) {
        const char *n = e->d_name;
        if (strncmp(n, "log", 3) != 0) continue;
        char *end = nullptr;
        unsigned long k = strtoul(n + 3, &end, 10);
        if (end == n + 3 || strcmp(end, ".xml") != 0) continue;
        v.push_back(static_cast<uint32_t>(k));
    }
    closedir(d);
    for (size_t i = 1; i < v.size(); ++i)
        for (size_t j = i; j > 0 && v[j - 1] > v[j]; --j) std::swap(v[j - 1], v[j]);
    return v;
}

std::string x_MovedPath(const pddmHandle *log, uint32_t k)
{
    return std::string(log->dir) + "/log" + std::to_string(k) + ".xml";
}

int x_OpenCurrent(pddmHandle *log)
{
    int fd = open(log->path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0) return 3;
    struct stat st;
    log->size = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    log->fd = fd;
    return 0;
}

// Counts the moved files and removes the oldest while the repository is
// above its size.
void x_Cap(pddmHandle *log)
{
    std::vector<uint32_t> moved = x_Moved(log->dir);
    std::vector<uint64_t> sizes;
    uint64_t movedTotal = 0;
    for (uint32_t k : moved) {
        struct stat st;
        uint64_t s = stat(x_MovedPath(log, k).c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        sizes.push_back(s);
        movedTotal += s;
    }
    for (size_t i = 0; i < moved.size() && log->maxRepBytes && log->size + movedTotal > log->maxRepBytes; ++i)
        if (unlink(x_MovedPath(log, moved[i]).c_str()) == 0) movedTotal -= sizes[i];
    log->movedBytes = movedTotal;
}

int x_Rotate(pddmHandle *log)
{
    close(log->fd);
    log->fd = -1;
    log->seq += 1;
    std::string to = x_MovedPath(log, log->seq);
    if (rename(log->path, to.c_str()) != 0) {
        int rc = x_OpenCurrent(log);
        return rc;
    }
    return x_OpenCurrent(log);
}
}  // namespace

extern "C" {

int pddmInit(pddmHandle *lib, const char *charset)
{
    if (!lib) return 1;
    if (!charset || (strcmp(charset, "US7ASCII") != 0 && strcmp(charset, "UTF8") != 0 &&
                     strcmp(charset, "AL32UTF8") != 0))
        return 5;
    memset(lib, 0, sizeof *lib);
    snprintf(lib->charset, sizeof lib->charset, "%s", charset);
    lib->fd = -1;
    lib->open = 1;
    return 0;
}

int pddmOpen(pddmHandle *lib, pddmHandle *log, const char *dir, const char *repName, uint32_t maxLogKB,
             uint32_t maxRepKB, uint32_t)
{
    if (!lib || !log || !dir || !*dir || !repName || !*repName) return 1;
    if (!lib->open) return 2;
    memset(log, 0, sizeof *log);
    log->fd = -1;
    int n = snprintf(log->dir, sizeof log->dir, "%s/%s", dir, repName);
    if (n < 0 || static_cast<size_t>(n) >= sizeof log->dir) return 1;
    if (mkdir(log->dir, 0750) != 0 && errno != EEXIST) return 3;
    struct stat st;
    if (stat(log->dir, &st) != 0 || !S_ISDIR(st.st_mode)) return 3;
    snprintf(log->path, sizeof log->path, "%s/log.xml", log->dir);
    log->maxLogBytes = static_cast<uint64_t>(maxLogKB) * 1024;
    log->maxRepBytes = static_cast<uint64_t>(maxRepKB) * 1024;
    std::vector<uint32_t> moved = x_Moved(log->dir);
    log->seq = moved.empty() ? 0 : moved.back();
    int rc = x_OpenCurrent(log);
    if (rc != 0) return rc;
    x_Cap(log);
    log->open = 1;
    return 0;
}

pddmMsg *pddmCreateMsg(pddmHandle *lib)
{
    if (!lib || !lib->open) return nullptr;
    auto *m = static_cast<pddmMsg *>(calloc(1, sizeof(pddmMsg)));
    return m;
}

int pddmSetComponentId(pddmMsg *m, const char *id) { if (!m) return 1; m->compId = id; return 0; }
int pddmSetMessageType(pddmMsg *m, int32_t type) { if (!m) return 1; m->type = type; return 0; }
int pddmSetMessageLevel(pddmMsg *m, int32_t level) { if (!m) return 1; m->level = level; return 0; }
int pddmSetModuleId(pddmMsg *m, const char *module) { if (!m) return 1; m->module = module; return 0; }
int pddmSetMessageId(pddmMsg *m, const char *id) { if (!m) return 1; m->msgId = id; return 0; }
int pddmSetMessageGroup(pddmMsg *m, const char *group) { if (!m) return 1; m->group = group; return 0; }

int pddmSetExecContextId(pddmMsg *m, const char *ecid, uint32_t len)
{
    if (!m) return 1;
    m->ecid = {ecid ? ecid : "", ecid ? len : 0, true};
    return 0;
}

int pddmSetHostNwAddr(pddmMsg *m, const char *addr, uint32_t len)
{
    if (!m) return 1;
    m->hostAddr = {addr ? addr : "", addr ? len : 0, true};
    return 0;
}

int pddmSetHostId(pddmMsg *m, const char *host, uint32_t len)
{
    if (!m) return 1;
    m->hostId = {host ? host : "", host ? len : 0, true};
    return 0;
}

int pddmSetMessageText(pddmMsg *m, const char *text, uint32_t len)
{
    if (!m) return 1;
    m->text = {text ? text : "", text ? len : 0, true};
    return 0;
}

int pddmSetMessageArgs(pddmMsg *m, const pddmArg *args)
{
    if (!m) return 1;
    m->numArgs = 0;
    for (; args && args->name && m->numArgs < kMaxArgs; ++args) m->args[m->numArgs++] = *args;
    return 0;
}

int pddmWrite(pddmHandle *log, pddmMsg *m)
{
    if (!log || !m) return 1;
    if (!log->open || log->fd < 0) return 2;
    std::string r;
    r.reserve(512 + m->text.len);
    r += "<msg time=\"";
    x_Stamp(r);
    r += '"';
    const char *comp = m->compId ? m->compId : "";
    x_Attr(r, "comp_id", comp, strlen(comp));
    const char *type = x_TypeName(m->type);
    x_Attr(r, "type", type, strlen(type));
    r += " level=\"" + std::to_string(m->level) + "\"";
    if (m->module) x_Attr(r, "module", m->module, strlen(m->module));
    if (m->msgId) x_Attr(r, "msg_id", m->msgId, strlen(m->msgId));
    if (m->hostId.set) x_Attr(r, "host_id", m->hostId.p, m->hostId.len);
    if (m->hostAddr.set) x_Attr(r, "host_addr", m->hostAddr.p, m->hostAddr.len);
    if (m->group) x_Attr(r, "group", m->group, strlen(m->group));
    r += ">\n <txt>";
    // A text's own trailing newline ends the element, not the text.
    uint32_t tl = m->text.len;
    if (tl && m->text.p[tl - 1] == '\n') --tl;
    x_Escaped(r, m->text.p, tl);
    r += "</txt>\n";
    for (uint32_t i = 0; i < m->numArgs; ++i) {
        const pddmArg &a = m->args[i];
        r += " <arg";
        x_Attr(r, "name", a.name, strlen(a.name));
        r += " type=\"" + std::to_string(a.type) + "\">";
        if (a.value) x_Escaped(r, static_cast<const char *>(a.value), a.len);
        r += "</arg>\n";
    }
    if (m->ecid.set) {
        r += " <ecid>";
        x_Escaped(r, m->ecid.p, m->ecid.len);
        r += "</ecid>\n";
    }
    r += "</msg>\n";

    bool rotated = false;
    if (log->maxLogBytes && log->size > 0 && log->size + r.size() > log->maxLogBytes) {
        int rc = x_Rotate(log);
        if (rc != 0) return rc;
        rotated = true;
    }
    size_t off = 0;
    while (off < r.size()) {
        ssize_t w = write(log->fd, r.data() + off, r.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return 4;
        }
        off += static_cast<size_t>(w);
    }
    log->size += r.size();
    if (rotated || (log->maxRepBytes && log->size + log->movedBytes > log->maxRepBytes)) x_Cap(log);
    return 0;
}

int pddmDestroyMsg(pddmMsg *m)
{
    free(m);
    return 0;
}

int pddmClose(pddmHandle *log)
{
    if (!log || !log->open) return 0;
    if (log->fd >= 0) close(log->fd);
    log->fd = -1;
    log->open = 0;
    return 0;
}

int pddmTerm(pddmHandle *lib)
{
    if (lib) lib->open = 0;
    return 0;
}

}  // extern "C"
