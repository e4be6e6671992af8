// The access-log tests' environment.
#include "lga_env.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "fiber/async.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"
#include "stored_resp.h"

namespace {
// Records of the tests live until the process ends (logs keep pointers to
// them); they are held here so that the leak checker sees them as live.
// (The list itself is never destroyed: the check runs after the static
// destructors.)
std::vector<void *> *g_kept = new std::vector<void *>;
template <class T> T *Keep(T *p)
{
    g_kept->push_back(p);
    return p;
}
// The strdup copy lets a record's char pointer outlive the std::string it was made from, which may
// be a temporary.
char *KeepStr(const std::string &s) { return Keep(strdup(s.c_str())); }

TempDir *g_dir = nullptr;
wxioFile *g_events = nullptr;
// Counts the access-log directories made so far, so that no two of them share a name.
int g_logDirGen = 0;
std::string g_logDir;
XMLCfg_AccessLogDirT g_accessLogDir;

struct LgaEnv : ::testing::Environment {
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
        setenv("TZ", "UTC", 1);
        // The C library takes up the new TZ here, so local time equals UTC on whatever machine
        // runs the tests.
        tzset();
        wxmmInit();
        wxstrInit();
        wxtdThread_InitF(WXMM_COMMENT);
        (void)wxlgelLoadMsgFile();
        wxdtStartup();
        Util_InitGMTOffsetStrings();
        wxioFileStartup();
        statistics_timerIntervalsPerSecond = 10;
        statistics_timerCount.store(1000);
        Async_Init();
        FiberSynch_TimedFiberInit();
        LOG_Startup();
        // This has to come before ResetLogDir and ClearEvents, which both build their paths from
        // g_dir.
        g_dir = new TempDir;
        std::string logs = g_dir->File("logs");
        mkdir(logs.c_str(), 0750);
        snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s", logs.c_str());
        memset(&g_accessLogDir, 0, sizeof g_accessLogDir);
        g_accessLogDir.enabled = 1;
        g_accessLogDir.bufferEnabled = 1;
        g_accessLogDir.bufferSize = 2048;
        g_accessLogDir.flushInterval = 10;
        globalCfg.accessLogDir = &g_accessLogDir;
        ResetLogDir();
        ClearEvents();
    }
    void TearDown() override
    {
        // The fibers end first, while the event log, the configuration and the directory still
        // exist; the directory goes last.
        Async_TerminateAllFibers();
        g_ServerDynamics.pLogFile = nullptr;
        if (g_events) wxioFileClose(g_events, 0, nullptr, nullptr);
        g_events = nullptr;
        globalCfg.accessLogDir = nullptr;
        delete g_dir;
        g_dir = nullptr;
    }
};
// Registration happens during static initialisation, before the tests run. GoogleTest takes
// ownership of the object and deletes it, so nothing here may do so.
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new LgaEnv);
}  // namespace

void *KeepAlive(void *p) { return Keep(p); }

// Dereferences g_dir, so it may be called only between SetUp and TearDown.
const std::string &LgaDir() { return g_dir->path; }
std::string LogDir() { return g_logDir; }

void ResetLogDir()
{
    // SetUp has already used access1, so the first test that calls this gets access2. Earlier
    // directories keep their files until TearDown.
    g_logDir = g_dir->File("access" + std::to_string(++g_logDirGen));
    mkdir(g_logDir.c_str(), 0750);
    // Each call stores a new copy, so a log that still holds the previous directory's pointer
    // keeps a valid string after g_logDir changes.
    g_accessLogDir.logDir = KeepStr(g_logDir);
}

std::string EventText() { return ReadFile(g_dir->File("events.txt")); }

void ClearEvents()
{
    // The shared pointer is cleared before the close, so that it never refers to a closed file.
    g_ServerDynamics.pLogFile = nullptr;
    if (g_events) wxioFileClose(g_events, 0, nullptr, nullptr);
    std::string p = g_dir->File("events.txt");
    // The name borrows the characters of p, which must therefore stay in scope until the open
    // returns.
    wxtx name = {static_cast<uint32_t>(p.size()), const_cast<char *>(p.c_str())};
    g_events = nullptr;
    // The path is the same each time; truncation is what drops the events of earlier tests.
    wxioFileOpen(&name, wxioFtGeneric, wxioOpenTruncate | wxioOpenNoHeader, nullptr, nullptr, &g_events);
    g_ServerDynamics.pLogFile = g_events;
}

XMLCfg_XLFFormatT *MakeFormat(const std::vector<std::string> &fields, bool tab, bool directives)
{
    auto *f = Keep(new XMLCfg_XLFFormatT{});
    f->name = KeepStr("fmt");
    f->tabSeparator = tab;
    f->withDirective = directives;
    f->numFields = static_cast<int32_t>(fields.size());
    // The extra element keeps the array from being empty when there are no fields; numFields does
    // not count it.
    f->fields = Keep(new XMLCfg_XLFFieldT[fields.size() + 1]);
    for (size_t i = 0; i < fields.size(); ++i) f->fields[i].name = KeepStr(fields[i]);
    return f;
}

XMLCfg_RollOverT *MakePolicy(uint32_t frequency, const std::vector<std::vector<uint32_t>> &schedule,
                             uint32_t maxLogSize, bool gmt)
{
    auto *p = Keep(new XMLCfg_RollOverT{});
    p->name = KeepStr("pol");
    p->frequency = frequency;
    p->maxLogSize = maxLogSize;
    p->gmt = gmt;
    p->numSchedules = static_cast<uint32_t>(schedule.size());
    // Values a schedule leaves out stay 0 and those past the third are dropped: {10, 30} is stored
    // as 10, 30, 0.
    p->schedules = Keep(new XMLCfg_RollOverTimeT[schedule.size() + 1]{});
    for (size_t i = 0; i < schedule.size(); ++i)
        for (size_t k = 0; k < schedule[i].size() && k < 3; ++k) p->schedules[i].v[k] = schedule[i][k];
    p->inRollOver.store(0);
    return p;
}

XMLCfg_AccessLogT *MakeAccessLog(const std::string &file, XMLCfg_XLFFormatT *fmt, XMLCfg_RollOverT *pol,
                                 bool fragment, bool enabled, bool gmt)
{
    auto *a = Keep(new XMLCfg_AccessLogT{});
    a->fileName = KeepStr(file);
    a->format = fmt;
    a->rollOver = pol;
    a->logFragmentRequest = fragment;
    a->enabled = enabled;
    a->gmt = gmt;
    return a;
}

TestRequest *MakeRequest(const char *method, const char *uri, int major, int minor)
{
    auto *t = Keep(new TestRequest{});
    t->hr = wxhtreqCreate(pDefaultCtx_wxmmg, method, uri, major, minor);
    t->ctx.req.trans.pRequest = t->hr;
    // Points back to the whole record, whose address stays fixed because it is on the heap and
    // never freed.
    t->ctx.req.trans.pContent = t;
    t->ctx.req.osIndex = -1;
    t->ctx.req.memCtx = pDefaultCtx_wxmmg;
    t->ctx.nRespBodyLenReal = -1;
    t->list.response = wxhtresNew(pDefaultCtx_wxmmg);
    (void)wxhtresSetFields(t->list.response, nullptr, 0, nullptr);
    t->ctx.req.trans.ttStartTime = {1766311200, 900000};   // 2025-12-21 10:00:00.9 GMT
    // The request lasts 1.2 seconds, although the whole seconds differ by 2: a duration needs a
    // borrow from the microseconds.
    t->ctx.req.trans.ttEndTime = {1766311202, 100000};
    return t;
}

void SetResponse(TestRequest *t, uint32_t status, const std::vector<std::pair<std::string, std::string>> &hdrs)
{
    // The reason text is "OK" for every status, even an error such as 404.
    wxcaStoredSetStatus(t->list.response, status, "OK");
    for (auto &h : hdrs) StoredAdd(t->list.response, h.first.c_str(), h.second.c_str());
    // Only here is the response attached to the request; MakeRequest creates it but leaves it
    // unattached.
    t->ctx.req.pLocalBufferList = &t->list;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    // A final newline adds no empty line, but an empty line in the middle is kept: "a\n\nb\n"
    // gives "a", "", "b".
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        // An unterminated last line is returned too, so a line cut short still shows up in a
        // comparison.
        if (nl == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

std::vector<std::string> DataLines(const std::string &text)
{
    std::vector<std::string> out;
    // Empty lines count as data, so a stray blank line in a log changes the result.
    for (auto &l : Lines(text))
        if (l.empty() || l[0] != '#') out.push_back(l);
    return out;
}

std::vector<std::string> DirNames(const std::string &dir)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    // A directory that cannot be opened looks the same to the caller as an empty one.
    if (!d) return out;
    for (struct dirent *e = readdir(d); e; e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
    closedir(d);
    // readdir gives no fixed order. The sort compares bytes, not numbers, so "x.10" comes before
    // "x.9"; callers that read rolled files oldest first depend on names that sort by age.
    std::sort(out.begin(), out.end());
    return out;
}
