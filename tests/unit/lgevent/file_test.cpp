// The event-log file, roll-over, whole lines under concurrency, and the
// Ezh XML layout through the diagnostic-log service.
#include "lgevent_env.h"

#include <atomic>
#include <ctime>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "memmgr/wxmm.h"
#include "pandro/pandro.h"
#include "threading/wxtd.h"

namespace {

TEST_F(LgTest, UnwritableLogDirectoryKeepsStandardError)
{
    wxioFile start;
    wxioFileInitialize(&start, 0);
    g_ServerDynamics.pLogFile = &start;
    snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s", "/proc/no-such-dir/logs");
    testing::internal::CaptureStderr();
    int rc = wxlgelOpenLogFile();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 0);
    EXPECT_NE(err.find("Could not open event log file: /proc/no-such-dir/logs/event_log\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Event logging defaulting to stderr\n"), std::string::npos) << err;
    EXPECT_EQ(g_ServerDynamics.pLogFile, &start);

    // Reports go on to standard error.
    testing::internal::CaptureStderr();
    wxlgReport_Inform(9608, wxlgModMain, wxlgSevAlert);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[alert 09608] [ecid: -] Cache Server started\n"), std::string::npos) << err;

    // A roll-over of standard error cannot be done.
    s.ro.maxLogSize = 1;
    EXPECT_EQ(wxlgeRollOverNow(), 2);
    EXPECT_EQ(wxlgEventRollover(0, kFixedTime), 2);
    g_ServerDynamics.pLogFile = capture;
}

TEST_F(LgTest, RollOverResultsWithoutSettings)
{
    globalCfg.eventLogDirSettings = nullptr;
    EXPECT_EQ(wxlgeRollOverNow(), 0);
    globalCfg.eventLogDirSettings = &s.dir;
    s.el.rollOver = nullptr;
    EXPECT_EQ(wxlgeRollOverNow(), WXSTATUS_LG_NOTROLLED_OVER);
    s.el.rollOver = &s.ro;
    // Nothing is ever due: size 0, no schedule, no retention.
    EXPECT_EQ(wxlgEventRollover(0, kFixedTime), WXSTATUS_LG_NOTROLLED_OVER);
}

TEST_F(LgTest, OpenWritesTheHeaderAndTheStartMessage)
{
    std::string dir = LgDir() + "/open";
    mkdir(dir.c_str(), 0750);
    snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s", dir.c_str());
    s.el.logType = 1;
    ASSERT_EQ(wxlgelOpenLogFile(), 1);
    wxioFile *f = g_ServerDynamics.pLogFile;
    ASSERT_NE(f, capture);
    wxlgReport_Inform(9608, wxlgModMain, wxlgSevNotification);
    wxlgelCloseLogFile();
    EXPECT_EQ(g_ServerDynamics.pLogFile, nullptr);
    std::string log = ReadFile(dir + "/event_log");
    std::string first = log.substr(0, log.find('\n'));
    EXPECT_NE(first.find("[VAZ-09002] [logging] [ecid: ] Tavrin Marlpost"), std::string::npos) << log;
    EXPECT_NE(log.find("[VAZ-08513] [logging] [ecid: ] Event log opened by process " + std::to_string(getpid()) + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[VAZ-09608] [main] [ecid: ] Cache Server started\n"), std::string::npos) << log;
    struct stat st;
    ASSERT_EQ(stat((dir + "/event_log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The dated name of a roll-over at the given time (the minute's stamp).
std::string DatedName(const std::string &path, time_t t)
{
    struct tm tmv;
    gmtime_r(&t, &tmv);
    char stamp[32];
    strftime(stamp, sizeof stamp, "-%Y%m%d%H%M", &tmv);
    return path + stamp;
}

TEST_F(LgTest, ForcedRollOverMovesTheFileAndReopens)
{
    std::string dir = LgDir() + "/roll";
    mkdir(dir.c_str(), 0750);
    snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s", dir.c_str());
    s.el.ecid = 0;
    const std::string log = dir + "/event_log";
    ASSERT_EQ(wxlgelOpenLogFile(), 1);
    wxlgReport_Inform(9608, wxlgModMain, wxlgSevNotification);
    const time_t before = time(nullptr);
    EXPECT_EQ(wxlgeRollOverNow(), 0);
    const time_t after = time(nullptr);
    wxlgReport_Inform(9610, wxlgModMain, wxlgSevNotification);
    wxlgelCloseLogFile();

    std::string dated = DatedName(log, before);
    if (!FileExists(dated)) dated = DatedName(log, after);
    ASSERT_TRUE(FileExists(dated)) << dated;
    const std::string old = ReadFile(dated);
    EXPECT_TRUE(HasEvent(old.substr(0, old.find('\n')), 9002, "Tavrin Marlpost")) << old;
    EXPECT_TRUE(HasEvent(old, 9608)) << old;
    EXPECT_FALSE(HasEvent(old, 9610)) << old;
    const std::string now = ReadFile(log);
    EXPECT_TRUE(HasEvent(now.substr(0, now.find('\n')), 9002, "Tavrin Marlpost")) << now;
    EXPECT_TRUE(HasEvent(now, 8513)) << now;
    EXPECT_TRUE(HasEvent(now, 9610)) << now;
    EXPECT_FALSE(HasEvent(now, 9608)) << now;
}

// The run-time buffering switch: on, lines wait in the file's buffer; off,
// what waits is written and lines go straight to the file; a file the
// roll-over opens follows the switch.  The XML layout and standard error
// keep no buffer, but the switch's state is kept for the next open.
TEST_F(LgTest, BufferingSwitchedAtRunTime)
{
    std::string dir = LgDir() + "/buffering";
    mkdir(dir.c_str(), 0750);
    snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s", dir.c_str());
    s.dir.bufferSize = 65536;
    s.dir.flushInterval = 0;   // no periodic flush: only the switch writes the buffer out
    const std::string log = dir + "/event_log";
    ASSERT_EQ(wxlgelOpenLogFile(), 1);
    ASSERT_EQ(g_ServerDynamics.pLogFile->buffer, nullptr);

    wxlgelSetBuffering(1);
    EXPECT_EQ(s.dir.bufferEnabled, 1u);
    ASSERT_NE(g_ServerDynamics.pLogFile->buffer, nullptr);
    wxlgReport_Inform(9608, wxlgModMain, wxlgSevNotification);
    EXPECT_FALSE(HasEvent(ReadFile(log), 9608)) << "held in the buffer";
    wxlgelSetBuffering(1);   // already on: the buffer is kept
    EXPECT_FALSE(HasEvent(ReadFile(log), 9608));

    wxlgelSetBuffering(0);
    EXPECT_EQ(s.dir.bufferEnabled, 0u);
    EXPECT_EQ(g_ServerDynamics.pLogFile->buffer, nullptr);
    EXPECT_TRUE(HasEvent(ReadFile(log), 9608)) << "written out when switched off";
    wxlgReport_Inform(9610, wxlgModMain, wxlgSevNotification);
    EXPECT_TRUE(HasEvent(ReadFile(log), 9610)) << "straight to the file";

    // Switched on, the file of a roll-over is buffered too.
    wxlgelSetBuffering(1);
    EXPECT_EQ(wxlgeRollOverNow(), 0);
    ASSERT_NE(g_ServerDynamics.pLogFile->buffer, nullptr);
    wxlgelSetBuffering(0);

    // The XML layout writes no text file: the switch only records its state.
    s.el.logType = 2;
    wxlgelSetBuffering(1);
    EXPECT_EQ(s.dir.bufferEnabled, 1u);
    EXPECT_EQ(g_ServerDynamics.pLogFile->buffer, nullptr);
    wxlgelSetBuffering(0);
    s.el.logType = 0;
    wxlgelCloseLogFile();

    // Standard error as the event log, and no EVENTLOGDIR settings.
    wxioFile start;
    wxioFileInitialize(&start, 0);
    g_ServerDynamics.pLogFile = &start;
    wxlgelSetBuffering(1);
    EXPECT_EQ(start.buffer, nullptr);
    EXPECT_EQ(s.dir.bufferEnabled, 1u);
    globalCfg.eventLogDirSettings = nullptr;
    wxlgelSetBuffering(0);
    globalCfg.eventLogDirSettings = &s.dir;
    EXPECT_EQ(s.dir.bufferEnabled, 1u) << "nothing without settings";
    g_ServerDynamics.pLogFile = capture;
}

// Several threads write lines of many pieces (each needs several write
// calls); every line must come out whole.
TEST_F(LgTest, LinesOfSeveralThreadsNeverInterleave)
{
    s.el.ecid = 0;
    constexpr int kThreads = 8, kLines = 150;
    constexpr size_t kExtra = 3000;
    std::vector<std::thread> threads;
    std::atomic<int> go{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &go] {
            std::string extra(kExtra, static_cast<char>('A' + t));
            wxtx e = Tx(extra);
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kLines; ++i) wxlgReport_Inform_Long_Wxtx(9608, wxlgModMain, wxlgSevWarning, &e, nullptr);
        });
    go.store(1);
    for (auto &th : threads) th.join();
    std::string out = Out();
    const std::string head = "[19/Dec/2010:10:00:00 +0000] [warning 09608]  [[\nCache Server started";
    const std::string tail = "\n]]\n";
    size_t pos = 0;
    int records = 0;
    while (pos < out.size()) {
        ASSERT_EQ(out.compare(pos, head.size(), head), 0) << "record " << records << " at " << pos;
        pos += head.size();
        size_t end = out.find(tail, pos);
        ASSERT_NE(end, std::string::npos);
        std::string body = out.substr(pos, end - pos);
        char c = body.empty() ? '?' : body[0];
        size_t letters = 0;
        for (char b : body) {
            if (b == '\n') continue;
            ASSERT_EQ(b, c) << "record " << records << " mixes lines";
            ++letters;
        }
        EXPECT_EQ(letters, kExtra);
        pos = end + tail.size();
        ++records;
    }
    EXPECT_EQ(records, kThreads * kLines);
}

// A reread changes the verbosity on one thread while others report: a
// report that the levels drop takes no lock at all, so it reads the levels
// beside the change (the ThreadSanitizer run shows an unguarded pair).  A
// report at a level both settings keep is written every time, one that
// both drop never.
TEST_F(LgTest, ReportsOfOtherThreadsWhileTheVerbosityChanges)
{
    s.el.ecid = 0;
    s.SetLevel(wxlgSevWarning);
    constexpr int kThreads = 4, kRounds = 200;
    std::atomic<int> go{0}, ended{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                wxlgReport_Inform(9608, wxlgModMain, wxlgSevTrace);
                wxlgReport_Inform(9608, wxlgModMain, wxlgSevAlert);
            }
            ended.fetch_add(1);
        });
    go.store(1);
    for (int k = 0; k < kRounds || ended.load() < kThreads; ++k)
        XMLCfg_ChangeGenericVerbosity(&s.verb, k % 2 == 0 ? "ERROR" : "WARNING");
    for (auto &th : threads) th.join();
    const std::string out = Out();
    size_t alerts = 0, traces = 0;
    for (size_t p = 0; (p = out.find("[alert 09608]", p)) != std::string::npos; ++p) ++alerts;
    for (size_t p = 0; (p = out.find("[trace 09608]", p)) != std::string::npos; ++p) ++traces;
    EXPECT_EQ(alerts, static_cast<size_t>(kThreads * kRounds));
    EXPECT_EQ(traces, 0u);
}

// ---------------------------------------------------------------------------
// Ezh XML

class XmlTest : public LgTest {
protected:
    void SetUp() override
    {
        LgTest::SetUp();
        repo = LgDir() + "/xml_" + std::to_string(counter++);
        mkdir(repo.c_str(), 0750);
        s.el.logType = 2;
        wxtdMutex_NewF(&globalCfg.ezhLock, WXMM_COMMENT);
        ASSERT_EQ(pddmInit(&globalCfg.ezhLibHandle, "US7ASCII"), 0);
        ASSERT_EQ(pddmOpen(&globalCfg.ezhLibHandle, &globalCfg.ezhLogHandle, repo.c_str(), "event_logs", 0, 0, 0), 0);
    }
    void TearDown() override
    {
        pddmClose(&globalCfg.ezhLogHandle);
        pddmTerm(&globalCfg.ezhLibHandle);
        wxtdMutex_DeleteF(&globalCfg.ezhLock, WXMM_COMMENT);
        LgTest::TearDown();
    }
    std::string Xml() { return ReadFile(repo + "/event_logs/log.xml"); }
    std::string repo;
    static int counter;
};
int XmlTest::counter = 0;

// The records of a file, each as its text.
std::vector<std::string> Records(const std::string &xml)
{
    std::vector<std::string> v;
    size_t pos = 0;
    while ((pos = xml.find("<msg ", pos)) != std::string::npos) {
        size_t end = xml.find("</msg>\n", pos);
        if (end == std::string::npos) break;
        v.push_back(xml.substr(pos, end + 7 - pos));
        pos = end + 7;
    }
    return v;
}

std::string Attr(const std::string &rec, const std::string &name)
{
    size_t p = rec.find(" " + name + "=\"");
    if (p == std::string::npos) return "<none>";
    p += name.size() + 3;
    return rec.substr(p, rec.find('"', p) - p);
}

std::string Element(const std::string &rec, const std::string &open, const std::string &close)
{
    size_t p = rec.find(open);
    if (p == std::string::npos) return "<none>";
    p += open.size();
    return rec.substr(p, rec.find(close, p) - p);
}

TEST_F(XmlTest, MessagesAreXmlRecordsReadBack)
{
    wxlgReport_Inform(13003, wxlgModConfig, wxlgSevError, "a <b> & \"c\"\x07");
    std::string x1 = "first extra", x2 = "second";
    wxtx t1 = Tx(x1), t2 = Tx(x2);
    wxlgReport_Inform_Long_Wxtx(9608, wxlgModMain, wxlgSevAlert, &t1, &t2);
    EXPECT_EQ(Out(), "") << "nothing goes to the text file";

    std::vector<std::string> recs = Records(Xml());
    ASSERT_EQ(recs.size(), 2u) << Xml();
    const std::string &r = recs[0];
    EXPECT_EQ(Attr(r, "comp_id"), "VAZ");
    EXPECT_EQ(Attr(r, "type"), "ERROR");
    EXPECT_EQ(Attr(r, "level"), "32");
    EXPECT_EQ(Attr(r, "module"), "config");
    EXPECT_EQ(Attr(r, "msg_id"), "13003");
    EXPECT_EQ(Element(r, "<txt>", "</txt>"), "Configuration error: a &lt;b&gt; &amp; &quot;c&quot;.");
    EXPECT_EQ(Element(r, "<ecid>", "</ecid>"), "-");
    EXPECT_EQ(Attr(r, "group"), "<none>");

    const std::string &q = recs[1];
    EXPECT_EQ(Attr(q, "type"), "ERROR");
    EXPECT_EQ(Attr(q, "level"), "1");
    EXPECT_EQ(Attr(q, "msg_id"), "9608");
    EXPECT_EQ(Element(q, "<txt>", "</txt>"), "Cache Server started");
    EXPECT_EQ(Element(q, "<arg name=\"ExtraMSG1\" type=\"9\">", "</arg>"), "first extra");
    EXPECT_EQ(Element(q, "<arg name=\"ExtraMSG2\" type=\"9\">", "</arg>"), "second");
}

TEST_F(XmlTest, WithoutEcidSettingNoEcidElement)
{
    s.el.ecid = 0;
    wxlgReport_Inform(9608, wxlgModMain, wxlgSevNotification);
    std::vector<std::string> recs = Records(Xml());
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(Attr(recs[0], "type"), "NOTIFICATION");
    EXPECT_EQ(Element(recs[0], "<ecid>", "</ecid>"), "<none>");
}

TEST(Pddm, FilesRotateBySizeAndTheRepositoryIsCapped)
{
    TempDir d;
    pddmHandle lib{}, log{};
    ASSERT_EQ(pddmInit(&lib, "US7ASCII"), 0);
    EXPECT_EQ(pddmInit(&lib, "KLINGON"), 5);
    ASSERT_EQ(pddmInit(&lib, "US7ASCII"), 0);
    ASSERT_EQ(pddmOpen(&lib, &log, d.path.c_str(), "rep", 1, 3, 0), 0);
    std::string text(300, 't');
    for (int i = 0; i < 40; ++i) {
        pddmMsg *m = pddmCreateMsg(&lib);
        ASSERT_NE(m, nullptr);
        pddmSetMessageText(m, text.data(), static_cast<uint32_t>(text.size()));
        pddmSetMessageType(m, 4);
        ASSERT_EQ(pddmWrite(&log, m), 0);
        pddmDestroyMsg(m);
    }
    pddmClose(&log);
    pddmTerm(&lib);
    uint64_t total = 0;
    int files = 0;
    DIR *dir = opendir((d.path + "/rep").c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        struct stat st;
        ASSERT_EQ(stat((d.path + "/rep/" + e->d_name).c_str(), &st), 0);
        EXPECT_LE(st.st_size, 1024) << e->d_name;
        total += static_cast<uint64_t>(st.st_size);
        ++files;
    }
    closedir(dir);
    EXPECT_GE(files, 2);
    EXPECT_LE(total, 3u * 1024u);
    EXPECT_NE(pddmOpen(&lib, &log, d.path.c_str(), "rep", 1, 3, 0), 0) << "the library is ended";
}

// The start in the Ezh XML layout opens the repository in LOGDIR and
// records 8513 there; the text file is not touched.
TEST_F(LgTest, XmlLayoutStartRecordsTheStartMessage)
{
    std::string dir = LgDir() + "/xmlstart";
    snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s", dir.c_str());
    s.el.logType = 2;
    ASSERT_EQ(wxlgReport_Startup(), 1);
    wxlgReport_Inform(9608, wxlgModMain, wxlgSevWarning);
    pddmClose(&globalCfg.ezhLogHandle);
    pddmTerm(&globalCfg.ezhLibHandle);
    wxtdMutex_DeleteF(&globalCfg.ezhLock, WXMM_COMMENT);
    EXPECT_EQ(Out(), "");
    std::vector<std::string> recs = Records(ReadFile(dir + "/event_logs/log.xml"));
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(Attr(recs[0], "msg_id"), "8513");
    EXPECT_EQ(Attr(recs[0], "module"), "logging");
    EXPECT_EQ(Element(recs[0], "<txt>", "</txt>"), "Event log opened by process " + std::to_string(getpid()));
    EXPECT_EQ(Element(recs[0], "<ecid>", "</ecid>"), "-");
    EXPECT_EQ(Attr(recs[1], "msg_id"), "9608");
    EXPECT_EQ(Attr(recs[1], "type"), "WARNING");
}

TEST_F(LgTest, XmlLayoutThatCannotOpenFallsBackAndFailsTheStart)
{
    s.el.logType = 2;
    snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s", "/proc/no-such-dir");
    testing::internal::CaptureStderr();
    g_ServerDynamics.pLogFile = nullptr;
    int rc = wxlgReport_Startup();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(s.el.logType, 1u);
    EXPECT_NE(err.find("[VAZ-09717] [main]"), std::string::npos) << err;
    wxtdMutex_DeleteF(&globalCfg.ezhLock, WXMM_COMMENT);
    pddmTerm(&globalCfg.ezhLibHandle);
    globalCfg.eventLogLayout = 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lines that say the same again

namespace {
int64_t g_now = kFixedTime;
int64_t x_MovingClock(void) { return g_now; }
size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}
}  // namespace

TEST_F(LgTest, LinesSaidAgainAreCountedAndTheirCountsWrittenOncePerWindow)
{
    s.el.ecid = 0;
    g_now = kFixedTime;
    wxlgelClock = x_MovingClock;
    wxlgelRepeatWindow = 10;
    const std::string d = "[19/Dec/2010:10:00:00 +0000] [alert 13003] ";
    // A failing request's few lines (of two messages), again and again:
    // each is written twenty times, then only counted.
    for (int i = 0; i < 1000; ++i) {
        wxlgReport_Inform(13003, wxlgModConfig, wxlgSevAlert, "connect failed");
        wxlgReport_Inform(13003, wxlgModFrontend, wxlgSevAlert, "apology sent");
    }
    std::string out = Out();
    EXPECT_EQ(Count(out, "\n"), 40u) << out;
    EXPECT_EQ(Count(out, d + "Configuration error: connect failed\n"), 20u);
    EXPECT_EQ(Count(out, d + "Configuration error: apology sent\n"), 20u);
    // Another argument is another line, of a message whose twenty lines
    // of the window are spent: counted with the message.
    wxlgReport_Inform(13003, wxlgModConfig, wxlgSevAlert, "connect refused");
    EXPECT_EQ(Count(Out(), "connect refused\n"), 0u);
    // A notification is not held to its message's lines.
    wxlgReport_Inform(13003, wxlgModConfig, wxlgSevNotification, "connect refused");
    EXPECT_EQ(Count(Out(), "connect refused\n"), 1u);

    // Once the window has passed, the next report writes each count with
    // its message's text.
    g_now = kFixedTime + 10;
    wxlgReport_Inform(13003, wxlgModConfig, wxlgSevAlert, "later");
    const std::string at10 = "[19/Dec/2010:10:00:10 +0000] [alert 13003] ";
    out = Out();
    EXPECT_NE(out.find(at10 + "Configuration error: connect failed ... repeated 980 times in the last 10 seconds\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find(at10 + "Configuration error: apology sent ... repeated 980 times in the last 10 seconds\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find(at10 + "Configuration error: connect refused ... repeated 1 times with other texts in the last 10 seconds\n"),
              std::string::npos) << out;
    EXPECT_GT(out.find("Configuration error: later\n"), out.find("apology sent ... repeated")) << "counts first";

    // A steady stream: twenty lines and a count once per window; the last
    // count is written when the file closes (here: the flush).
    Reopen();
    for (int i = 0; i < 30; ++i) {
        g_now = kFixedTime + 100 + i;
        for (int j = 0; j < 100; ++j) wxlgReport_Inform(13003, wxlgModConfig, wxlgSevAlert, "connect failed");
    }
    wxlgelFlushRepeats();
    const std::string steady = Out();
    EXPECT_EQ(Count(steady, "Configuration error: connect failed\n"), 60u) << steady;
    EXPECT_EQ(Count(steady, "connect failed ... repeated 980 times in the last 10 seconds\n"), 2u) << steady;
    EXPECT_EQ(Count(steady, "connect failed ... repeated 980 times in the last 9 seconds\n"), 1u) << steady;

    // Without a window every line is written.
    Reopen();
    wxlgelRepeatWindow = 0;
    for (int i = 0; i < 50; ++i) wxlgReport_Inform(13003, wxlgModConfig, wxlgSevAlert, "x");
    EXPECT_EQ(Count(Out(), "Configuration error: x\n"), 50u);
}

namespace {
// The lines of a log and, of its count lines, the sum of their counts.
struct Tally {
    size_t lines = 0, countLines = 0;
    uint64_t counted = 0;
};
Tally TallyOf(const std::string &log)
{
    Tally t;
    for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = log.substr(at, end - at);
        ++t.lines;
        const size_t rep = line.find(" ... repeated ");
        if (rep == std::string::npos) continue;
        ++t.countLines;
        t.counted += strtoull(line.c_str() + rep + 14, nullptr, 10);
    }
    return t;
}
}  // namespace

// However many texts repeat, in whatever mix, each message of a failure
// is written at most twenty times a window, whatever its texts; every
// report is either a line or in a count.
TEST_F(LgTest, LinesSaidAgainStayCountedWhateverTheNumberOfTexts)
{
    s.el.ecid = 0;
    g_now = kFixedTime;
    wxlgelClock = x_MovingClock;
    wxlgelRepeatWindow = 10;
    wxlgelFlushRepeats();
    struct Case {
        int texts, rounds, messages;
        size_t maxLines;   // in the window, the counts aside
    } cases[] = {
        // A failing origin's one line among the page errors of 100 URLs.
        {100, 400, 1, 20},
        // More texts than the table holds, of two messages.
        {1000, 40, 2, 2 * 20},
        // Few texts: folded all the same.
        {16, 400, 1, 20},
    };
    const uint32_t numbers[2] = {13003, 13004};
    for (const Case &c : cases) {
        // The counts of the case before go out before the file is new.
        wxlgelFlushRepeats();
        Reopen();
        const std::string what = std::to_string(c.texts) + " texts";
        g_now += 100;
        for (int round = 0; round < c.rounds; ++round)
            for (int i = 0; i < c.texts; ++i) {
                const std::string text = "page error at /page" + std::to_string(i);
                wxlgReport_Inform(numbers[i % c.messages], wxlgModConfig, wxlgSevAlert, text.c_str());
                if (i % 4 == 0) wxlgReport_Inform(13003, wxlgModFrontend, wxlgSevAlert, "connect failed");
            }
        const uint64_t failures = static_cast<uint64_t>(c.rounds) * ((c.texts + 3) / 4);
        const uint64_t reports = static_cast<uint64_t>(c.rounds) * c.texts + failures;
        const Tally during = TallyOf(Out());
        EXPECT_EQ(during.countLines, 0u) << what;
        EXPECT_LE(during.lines, c.maxLines + 20) << what;
        // The window passes: every count goes out, and nothing was lost.
        g_now += 10;
        wxlgReport_Inform(13003, wxlgModConfig, wxlgSevAlert, "later");
        const std::string log = Out();
        const Tally all = TallyOf(log);
        EXPECT_EQ(all.lines - all.countLines - 1 + all.counted, reports) << what;
        EXPECT_LE(all.countLines, 64u + c.messages) << what;
        EXPECT_EQ(Count(log, "connect failed\n"), 20u) << what;
        EXPECT_NE(log.find("connect failed ... repeated " + std::to_string(failures - 20) + " times in the last 10 seconds\n"),
                  std::string::npos)
            << what << "\n" << log.substr(0, 2000);
        EXPECT_NE(log.find(" times with other texts in the last 10 seconds\n"), std::string::npos) << what;
    }
    // Debug and trace lines are never counted: a dump asked for each of
    // its lines, however many or alike.
    wxlgelFlushRepeats();
    Reopen();
    g_now += 100;
    for (int i = 0; i < 200; ++i) {
        const std::string text = "row[" + std::to_string(i) + "] = 7";
        wxlgReport_Inform(13003, wxlgModLoggingCore, wxlgSevDebug, text.c_str());   // passes any level
        wxlgReport_Inform(13003, wxlgModLoggingCore, wxlgSevTrace, "the same trace");
    }
    EXPECT_EQ(TallyOf(Out()).lines, 400u);
    wxlgelFlushRepeats();
    wxlgelRepeatWindow = 0;
}
