// Log files: the directive block, roll-over by size and schedule, rolled
// names, retention, on-demand roll-over, the ring's writes and the
// roll-over fiber; and a produced file read by goaccess.
#include "lga_env.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

#include "fiber/async.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"

namespace {

// Schedule and retention tests count from this moment, so kT + 16 * 60 reads as 10:16 and kT + 14
// * 3600 as midnight of the next day.
const int64_t kT = 1766311200;   // 2025-12-21 10:00:00 GMT (a Sunday)

// Matches the whole of t against p, where '*' takes any run of characters, also an empty one, '@'
// takes one decimal digit, and other characters stand for themselves. Since nothing may be left
// over, "a-@@@@@@@@@@@@.log" does not match "a-202001011200.log.fragment".
bool Glob(const char *t, const char *p)
{
    for (; *p; ++p, ++t) {
        if (*p == '*') {
            // Tries the rest of the pattern at each remaining position, the terminating zero
            // included, so that a trailing '*' can match the empty rest. Both ways out are
            // returns; control never falls through to the comparisons below.
            for (const char *s = t;; ++s) {
                if (Glob(s, p + 1)) return true;
                if (!*s) return false;
            }
        }
        if (!*t) return false;
        if (*p == '@' ? (*t < '0' || *t > '9') : *p != *t) return false;
    }
    return *t == '\0';
}

int CountMatching(const std::string &dir, const char *pattern)
{
    int n = 0;
    for (auto &name : DirNames(dir))
        if (Glob(name.c_str(), pattern)) ++n;
    return n;
}

// Gives the first match in the order of DirNames, or an empty string when there is none. Callers
// check the count or the result first, because an empty name appended to the directory would name
// the directory itself.
std::string FirstMatching(const std::string &dir, const char *pattern)
{
    for (auto &name : DirNames(dir))
        if (Glob(name.c_str(), pattern)) return name;
    return "";
}

// Creates the log and opens it, but leaves a twin unopened; a test that needs the twin opens it
// itself. A failed open is only recorded as a test failure, and the log is returned all the same.
LogFileInfo *OpenLog(const std::string &file, XMLCfg_XLFFormatT *fmt, XMLCfg_RollOverT *pol, LogFileInfo **twin = nullptr,
                     bool fragment = false)
{
    LogFileInfo *t = nullptr;
    LogFileInfo *log = CreateLogFileInfo(MakeAccessLog(file, fmt, pol, fragment), &t);
    if (twin) *twin = t;
    if (log) {
        EXPECT_EQ(LOG_OpenLogFiles(log), 1);
    }
    return log;
}

void LogOne(LogFileInfo *log, const char *uri)
{
    TestRequest *r = MakeRequest("GET", uri);
    EXPECT_EQ(LOG_LogRequest(log, &r->ctx, &r->ctx.req, 0), 1);
}

// ASSERT_EQ needs a function that returns void, and on failure it leaves only this helper, not the
// test that called it.
void SetMtime(const std::string &path, int64_t t)
{
    struct utimbuf u;
    u.actime = u.modtime = static_cast<time_t>(t);
    ASSERT_EQ(utime(path.c_str(), &u), 0) << path;
}

// Creates a file of a given size and age. The time is set last, because writing and truncating
// both change the modification time.
void Touch(const std::string &path, int64_t t, off_t size = 10)
{
    WriteFile(path, "x");
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    SetMtime(path, t);
}

struct tm Gmt(int64_t t)
{
    struct tm out;
    time_t tt = static_cast<time_t>(t);
    gmtime_r(&tt, &out);
    return out;
}

TEST(Directives, NewFileStartsWithTheBlock)
{
    ResetLogDir();
    LogFileInfo *log = OpenLog("access.log", MakeFormat({"date", "cs-uri"}, false, true), MakePolicy(0, {}, 0, true));
    ASSERT_NE(log, nullptr);
    LogOne(log, "/x");
    LOG_CloseLogFiles(log);
    auto lines = Lines(ReadFile(LogDir() + "/access.log"));
    ASSERT_GE(lines.size(), 8u);
    // Remark and Software are compared by prefix only, since their text may vary; the fixed
    // directives are compared whole.
    EXPECT_EQ(lines[0].rfind("#Remark: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "#Version: 1.0");
    EXPECT_EQ(lines[2], "#GMT-Offset: +0000");
    EXPECT_EQ(lines[3].rfind("#Software: ", 0), 0u) << lines[3];
    // The start date is when the file was opened, so just its shape is checked. The data line
    // further down has a fixed date, as it comes from the test request and not from the clock.
    EXPECT_TRUE(Glob(lines[4].c_str(), "#Start-Date: @@@@-@@-@@ @@:@@:@@")) << lines[4];
    EXPECT_EQ(lines[5], "#Fields: date cs-uri ");
    EXPECT_TRUE(Glob(lines[6].c_str(), "2025-12-21 /x")) << lines[6];
    EXPECT_TRUE(Glob(lines[7].c_str(), "#End-Date: @@@@-@@-@@ @@:@@:@@")) << lines[7];
}

TEST(Directives, ExistingFileRollsOverBeforeTheFirstLine)
{
    ResetLogDir();
    auto *fmt = MakeFormat({"cs-uri"}, true, true);
    LogFileInfo *first = OpenLog("access.log", fmt, MakePolicy(0, {}, 0, true));
    LogOne(first, "/old");
    LOG_CloseLogFiles(first);

    // Opening the same name again with directives on must move the old file aside, so that the new
    // file begins with its own block instead of having one in the middle.
    LogFileInfo *second = OpenLog("access.log", fmt, MakePolicy(0, {}, 0, true));
    LogOne(second, "/new");
    LOG_CloseLogFiles(second);
    // Twelve '@' stand for the stamp in a rolled name, as in access-202001011200.log.
    ASSERT_EQ(CountMatching(LogDir(), "access-@@@@@@@@@@@@.log"), 1) << ::testing::PrintToString(DirNames(LogDir()));
    std::string rolled = ReadFile(LogDir() + "/" + FirstMatching(LogDir(), "access-@@@@@@@@@@@@.log"));
    std::string fresh = ReadFile(LogDir() + "/access.log");
    EXPECT_EQ(DataLines(rolled), std::vector<std::string>{"/old"});
    EXPECT_EQ(DataLines(fresh), std::vector<std::string>{"/new"});
    auto lines = Lines(fresh);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("#Remark: ", 0), 0u);
    EXPECT_EQ(lines[1], "#Version: 1.0");
}

TEST(Directives, LogWithoutDirectivesRollsOnlyAFileWithABlock)
{
    ResetLogDir();
    LogFileInfo *withBlock = OpenLog("a.log", MakeFormat({"cs-uri"}, true, true), MakePolicy(0, {}, 0, true));
    LOG_CloseLogFiles(withBlock);
    // This format writes no directives, yet the file left behind starts with a block. Appending
    // plain lines to it would mix the two kinds, so it is rolled over even though it holds no data
    // line.
    LogFileInfo *plain = OpenLog("a.log", MakeFormat({"cs-uri"}, true, false), MakePolicy(0, {}, 0, true));
    LogOne(plain, "/p");
    LOG_CloseLogFiles(plain);
    EXPECT_EQ(CountMatching(LogDir(), "a-@@@@@@@@@@@@.log"), 1);

    // A file without a block is appended to.
    LogFileInfo *again = OpenLog("a.log", MakeFormat({"cs-uri"}, true, false), MakePolicy(0, {}, 0, true));
    LogOne(again, "/q");
    LOG_CloseLogFiles(again);
    EXPECT_EQ(CountMatching(LogDir(), "a-@@@@@@@@@@@@.log"), 1);
    EXPECT_EQ(DataLines(ReadFile(LogDir() + "/a.log")), (std::vector<std::string>{"/p", "/q"}));
}

TEST(RollOver, SizeInWholeMegabytes)
{
    ResetLogDir();
    LogFileInfo *log = OpenLog("access.log", MakeFormat({"cs-uri"}, true, false), MakePolicy(0, {}, 10, true));
    std::string path = LogDir() + "/access.log";
    // The size is cut down to whole megabytes before it is compared: 10485760 + 943718 bytes count
    // as 10, which is not above the limit of 10, so nothing happens.
    ASSERT_EQ(truncate(path.c_str(), (10 << 20) + (9 << 20) / 10), 0);   // 10.9 MB
    int64_t now = wxlgalNow();
    // The result is 0 both when no roll-over was due and when one was done; only the directory
    // listing tells the two apart.
    EXPECT_EQ(wxlgAccessRollover(log, &now, 0), 0);
    EXPECT_EQ(CountMatching(LogDir(), "access-@@@@@@@@@@@@.log"), 0);

    // 11 whole megabytes are above the limit of 10, so this check rolls the file over.
    ASSERT_EQ(truncate(path.c_str(), 11 << 20), 0);
    now = wxlgalNow();
    EXPECT_EQ(wxlgAccessRollover(log, &now, 0), 0);
    ASSERT_EQ(CountMatching(LogDir(), "access-@@@@@@@@@@@@.log"), 1) << ::testing::PrintToString(DirNames(LogDir()));
    struct stat st;
    ASSERT_EQ(stat((LogDir() + "/" + FirstMatching(LogDir(), "access-@@@@@@@@@@@@.log")).c_str(), &st), 0);
    // The rolled file is the old one under a new name, with its full size. The log must then have
    // an open file again, and the next line goes to the fresh one.
    EXPECT_EQ(st.st_size, 11 << 20);
    ASSERT_NE(log->file, nullptr);
    LogOne(log, "/after");
    LOG_CloseLogFiles(log);
    EXPECT_EQ(DataLines(ReadFile(path)), std::vector<std::string>{"/after"});
}

TEST(RollOver, RolledNameOfANameWithoutSuffix)
{
    ResetLogDir();
    LogFileInfo *log = OpenLog("access_log", MakeFormat({"cs-uri"}, true, false), MakePolicy(0, {}, 0, true));
    int64_t now = wxlgalNow();
    // The last argument forces the roll-over, as the policy has neither a schedule nor a size
    // limit. Without a suffix in the name the stamp goes at the very end; with one it goes before
    // the suffix.
    EXPECT_EQ(wxlgAccessRollover(log, &now, 1), 0);
    LOG_CloseLogFiles(log);
    EXPECT_EQ(CountMatching(LogDir(), "access_log-@@@@@@@@@@@@"), 1) << ::testing::PrintToString(DirNames(LogDir()));
}

TEST(RollOver, HourlyScheduleDecision)
{
    // Two minutes of the hour, 15 and 45. The decision asks whether one of them lies between the
    // last check and this one, so the tests pass both moments, each as seconds and as broken-down
    // time.
    XMLCfg_RollOverT *pol = MakePolicy(1, {{15}, {45}}, 0, true);
    const int64_t t1014 = kT + 14 * 60, t1016 = kT + 16 * 60, t1013 = kT + 13 * 60;
    struct tm a = Gmt(t1013), b = Gmt(t1014), c = Gmt(t1016);
    EXPECT_EQ(wxlgShouldRollOver(0, nullptr, t1013, t1014, pol, &a, &b), 0);
    EXPECT_EQ(pol->inRollOver.load(), 0u);
    // From 10:14 to 10:16 minute 15 is passed. A yes also takes the policy by setting inRollOver,
    // so whoever gets it must give the policy back.
    EXPECT_EQ(wxlgShouldRollOver(0, nullptr, t1014, t1016, pol, &b, &c), 1);
    EXPECT_EQ(pol->inRollOver.load(), 1u);   // the roll-over clears it
    // Taken: even a forced decision says no.
    EXPECT_EQ(wxlgShouldRollOver(1, nullptr, t1014, t1016, pol, &b, &c), 0);
    // Gives the policy back. Without this the decisions below would be refused whatever their
    // times.
    LOG_IOResume(pol);
    // Past the hour with minute 45 in between.
    struct tm d = Gmt(kT + 50 * 60), e = Gmt(kT + 65 * 60);
    // From 10:50 to 11:05 neither 10:45 nor 11:15 is passed, so crossing the hour alone is no
    // reason to roll over.
    EXPECT_EQ(wxlgShouldRollOver(0, nullptr, kT + 50 * 60, kT + 65 * 60, pol, &d, &e), 0);
    struct tm f = Gmt(kT + 40 * 60);
    // From 10:40 to 11:05 minute 45 is passed, although 5 is less than 40 when only the minutes
    // are compared.
    EXPECT_EQ(wxlgShouldRollOver(0, nullptr, kT + 40 * 60, kT + 65 * 60, pol, &f, &e), 1);
    LOG_IOResume(pol);
}

TEST(RollOver, DailyScheduleDecision)
{
    XMLCfg_RollOverT *pol = MakePolicy(2, {{0, 0}}, 0, true);
    // 23:59:00 and 00:00:30 of the next day, one on each side of the scheduled midnight.
    const int64_t t2359 = kT + 13 * 3600 + 59 * 60, tNext = kT + 14 * 3600 + 30;
    struct tm a = Gmt(t2359), b = Gmt(tNext);
    EXPECT_EQ(wxlgShouldRollOver(0, nullptr, t2359, tNext, pol, &a, &b), 1);
    LOG_IOResume(pol);
    struct tm c = Gmt(tNext + 60);
    // From 00:00:30 to 00:01:30 midnight is already behind, so the same roll-over is not decided
    // twice.
    EXPECT_EQ(wxlgShouldRollOver(0, nullptr, tNext, tNext + 60, pol, &b, &c), 0);
    // No check from 10:00 to 10:00 of the next day.
    struct tm d = Gmt(kT), e = Gmt(kT + 86400);
    XMLCfg_RollOverT *noon = MakePolicy(2, {{12, 0}}, 0, true);
    // Hour and minute are the same at both ends, so comparing the time of day alone would see no
    // time gone by; the full day between them contains 12:00.
    EXPECT_EQ(wxlgShouldRollOver(0, nullptr, kT, kT + 86400, noon, &d, &e), 1);
    LOG_IOResume(noon);
}

TEST(RollOver, HourlyChecksThroughTheLog)
{
    ResetLogDir();
    XMLCfg_RollOverT *pol = MakePolicy(1, {{15}, {45}}, 0, true);
    LogFileInfo *log = OpenLog("h.log", MakeFormat({"cs-uri"}, true, false), pol);
    // The last check is kept both as seconds and as broken-down time. Both are set here, because
    // the decision is given the two forms and they must agree.
    log->lastCheckTime = kT + 10 * 60;
    log->lastCheckTm = Gmt(log->lastCheckTime);
    int64_t now = kT + 14 * 60;
    EXPECT_EQ(wxlgAccessRollover(log, &now, 0), 0);
    EXPECT_EQ(CountMatching(LogDir(), "h-@@@@@@@@@@@@.log"), 0);
    now = kT + 16 * 60;
    EXPECT_EQ(wxlgAccessRollover(log, &now, 0), 0);
    EXPECT_EQ(CountMatching(LogDir(), "h-@@@@@@@@@@@@.log"), 1);
    // wxlgAccessRollover gives the policy back itself and records the time of the check, which is
    // the starting point for the next one.
    EXPECT_EQ(pol->inRollOver.load(), 0u);
    EXPECT_EQ(log->lastCheckTime, now);
    LOG_CloseLogFiles(log);
}

TEST(RollOver, RefusedForcedRollOverIsNotReportedDone)
{
    ResetLogDir();
    XMLCfg_RollOverT *pol = MakePolicy(0, {}, 0, true);
    LogFileInfo *log = OpenLog("busy.log", MakeFormat({"cs-uri"}, true, false), pol);
    pol->inRollOver.store(1);   // another log's check holds the shared policy
    int64_t now = wxlgalNow();
    // A forced roll-over that finds the policy taken must say so. A result of 0 would tell the
    // caller that the file had been rolled when it had not.
    EXPECT_EQ(wxlgAccessRollover(log, &now, 1), WXSTATUS_LG_NOTROLLED_OVER);
    EXPECT_EQ(CountMatching(LogDir(), "busy-@@@@@@@@@@@@.log"), 0);
    // Once the policy is free again the same call goes through, so the refusal leaves nothing
    // behind in the log.
    pol->inRollOver.store(0);
    EXPECT_EQ(wxlgAccessRollover(log, &now, 1), 0);
    EXPECT_EQ(CountMatching(LogDir(), "busy-@@@@@@@@@@@@.log"), 1);
    LOG_CloseLogFiles(log);
}

// Adds a retention rule to a policy without schedule or size limit. KeepAlive holds the rule,
// because the policy stores only a bare pointer to it.
XMLCfg_RollOverT *RetentionPolicy(uint32_t count, uint32_t unit, uint32_t maxRep)
{
    XMLCfg_RollOverT *pol = MakePolicy(0, {}, 0, true);
    pol->retention = static_cast<XMLCfg_RetentionT *>(KeepAlive(new XMLCfg_RetentionT{count, unit, maxRep}));
    return pol;
}

TEST(Retention, OnlyTheLogsOwnRolledFiles)
{
    ResetLogDir();
    const std::string d = LogDir();
    const int64_t old = kT - 400 * 86400;
    // The names are chosen to be close to each other: same stem with another suffix, '-' against
    // '_', and the twin's ".fragment". A loose prefix comparison would take files of a
    // neighbouring log.
    const char *names[] = {"access_log-202001011200", "access_log-202001011300", "access_log-202001011400",
                           "access_log-202001011200.fragment", "access_log-202001011300.fragment",
                           "access-202001011200.log", "access-202001011300.log", "access-202001011200.err",
                           "access-202001011300.err", "access_log", "access_log.fragment"};
    int64_t t = old;
    // Each file is a minute younger than the one before, so there is no tie about which is the
    // oldest.
    for (const char *n : names) Touch(d + "/" + n, t += 60);
    XMLCfg_RollOverT *pol = RetentionPolicy(1, 1, 0);

    // Of the three rolled files of access_log the newest, 1400, stays and the two older ones go.
    // The live file, the twin's files and the access-*.log files are not touched.
    wxlgRetainRepository(d.c_str(), "access_log", pol);
    EXPECT_EQ(DirNames(d), (std::vector<std::string>{"access-202001011200.err", "access-202001011200.log",
                                                     "access-202001011300.err", "access-202001011300.log",
                                                     "access_log", "access_log-202001011200.fragment",
                                                     "access_log-202001011300.fragment", "access_log-202001011400",
                                                     "access_log.fragment"}));
    // The twin's rolled files are pruned under its own name, where the suffix follows the stamp.
    // As with access.log, two files become one; the .err files belong to a log that is not pruned
    // and both stay.
    wxlgRetainRepository(d.c_str(), "access_log.fragment", pol);
    wxlgRetainRepository(d.c_str(), "access.log", pol);
    EXPECT_EQ(DirNames(d), (std::vector<std::string>{"access-202001011200.err", "access-202001011300.err",
                                                     "access-202001011300.log", "access_log",
                                                     "access_log-202001011300.fragment", "access_log-202001011400",
                                                     "access_log.fragment"}));
    // access-.log rolls to access-file-<stamp>.log and takes only those;
    // a name that begins with "." has no rolled name of its own and
    // deletes nothing.
    Touch(d + "/access-file-202001011200.log", t += 60);
    Touch(d + "/access-file-202001011300.log", t += 60);
    Touch(d + "/file-202001011200.err", t += 60);
    Touch(d + "/file-202001011300.err", t += 60);
    const auto before = DirNames(d);
    wxlgRetainRepository(d.c_str(), ".err", pol);
    EXPECT_EQ(DirNames(d), before);
    // access-202001011300.log also begins with "access-" and ends with ".log", but it belongs to
    // access.log and must survive this call.
    wxlgRetainRepository(d.c_str(), "access-.log", pol);
    auto want = before;
    // The expected list is the earlier one without the older access-file name. The name was
    // created above, so find does not return end(), which erase could not take.
    want.erase(std::find(want.begin(), want.end(), "access-file-202001011200.log"));
    EXPECT_EQ(DirNames(d), want);
}

TEST(Retention, CountKeepsRecentFilesAndSizeTrimsTheOldest)
{
    ResetLogDir();
    const std::string d = LogDir();
    int64_t now = wxlgalNow();
    Touch(d + "/r-202001010100.log", now - 5 * 86400);
    Touch(d + "/r-202001010200.log", now - 3 * 86400);
    Touch(d + "/r-202001010300.log", now - 1 * 86400);
    Touch(d + "/r-202001010400.log", now - 3600);
    // The files are 5 days, 3 days, 1 day and 1 hour old; the two younger ones stay. The stamps in
    // the names rise in the same order as the file times.
    wxlgRetainRepository(d.c_str(), "r.log", RetentionPolicy(2, 2, 0));
    EXPECT_EQ(DirNames(d), (std::vector<std::string>{"r-202001010300.log", "r-202001010400.log"}));

    ResetLogDir();
    const std::string e = LogDir();
    Touch(e + "/s-202001010100.log", now - 300, 2 << 20);
    Touch(e + "/s-202001010200.log", now - 200, 2 << 20);
    Touch(e + "/s-202001010300.log", now - 100, 2 << 20);
    // No count here, only a size limit. Three files of 2 MB add up to 2, 4 and 6 MB from the
    // newest back; with a limit of 3 just the oldest is removed.
    wxlgRetainRepository(e.c_str(), "s.log", RetentionPolicy(0, 0, 3));
    EXPECT_EQ(DirNames(e), (std::vector<std::string>{"s-202001010200.log", "s-202001010300.log"}));
}

TEST(Retention, FilenameStamps)
{
    // A name passes when a dash and a valid twelve-digit stamp stand at its end or right before
    // the suffix. Earlier dashes, as in my-log, do no harm; month 13 or a letter after the stamp
    // makes the name fail.
    EXPECT_EQ(wxlgValidateFilenameCB("/l/access-202001011200.log"), 1);
    EXPECT_EQ(wxlgValidateFilenameCB("/l/access_log-202001011200"), 1);
    EXPECT_EQ(wxlgValidateFilenameCB("/l/my-log-202001011200.log"), 1);
    EXPECT_EQ(wxlgValidateFilenameCB("/l/access-202013011200.log"), 0);
    EXPECT_EQ(wxlgValidateFilenameCB("/l/access-202001011200x"), 0);
    EXPECT_EQ(wxlgValidateFilenameCB("/l/access.log"), 0);
}

TEST(OnDemand, TwinNotOpenAndUnknownNames)
{
    ResetLogDir();
    LogFileInfo *twin = nullptr;
    LogFileInfo *log = OpenLog("tw.log", MakeFormat({"cs-uri"}, true, false), MakePolicy(0, {}, 0, true), &twin, true);
    ASSERT_NE(twin, nullptr);
    // Static, so that the array outlives the test body while the global configuration points to
    // it.
    static LogFileInfo *list[2];
    list[0] = log;
    list[1] = twin;
    LogFileInfo **saved = g_HTTPConfig.pConnLogFiles;
    int32_t savedN = g_HTTPConfig.nNumConnLogFiles;
    g_HTTPConfig.pConnLogFiles = list;
    g_HTTPConfig.nNumConnLogFiles = 2;
    // The log is open and rolls over, its twin is not open, so the outcome is partial rather than
    // complete.
    EXPECT_EQ(wxlgaRollOverNow("tw.log"), WXSTATUS_LG_PARTIAL_ROLLOVER);
    EXPECT_EQ(CountMatching(LogDir(), "tw-@@@@@@@@@@@@.log"), 1);
    // 2 is the answer for a name that no configured log has, and a null name is treated in the
    // same way.
    EXPECT_EQ(wxlgaRollOverNow("nosuch.log"), 2);
    EXPECT_EQ(wxlgaRollOverNow(nullptr), 2);
    // Opening the twin later must not create a rolled file for it, as it had no file of its own
    // when the roll-over ran.
    ASSERT_EQ(LOG_OpenLogFiles(twin), 1);
    EXPECT_EQ(CountMatching(LogDir(), "tw-@@@@@@@@@@@@.log.fragment"), 0);
    g_HTTPConfig.pConnLogFiles = saved;
    g_HTTPConfig.nNumConnLogFiles = savedN;
    LOG_CloseLogFiles(log);
    LOG_CloseLogFiles(twin);
}

// Runs fn while the log directory cannot be written to and returns its
// result, which must lie in 0 to 249.  Root may rename in any directory, so as root fn runs
// in a child process under an unprivileged user; the directory is made
// read-only and its files writable, so that only the rename fails.
int WithUnwritableLogDir(const std::function<int()> &fn)
{
    const std::string dir = LogDir();
    // The files are opened up for the unprivileged user, who could otherwise fail on opening a
    // file instead of on the rename the test is about.
    for (auto &name : DirNames(dir)) chmod((dir + "/" + name).c_str(), 0666);
    // Renaming needs write permission on the directory, not on the file. Mode 0555 takes that away
    // but still lets the files be listed and opened.
    chmod(dir.c_str(), 0555);
    if (geteuid() != 0) {
        int rc = fn();
        chmod(dir.c_str(), 0750);
        return rc;
    }
    struct stat top;
    stat(LgaDir().c_str(), &top);
    // The child must be able to pass through the parent directory to reach the logs; 0711 gives
    // others the search right only. The old mode was saved just before and is put back at the end.
    chmod(LgaDir().c_str(), 0711);
    pid_t pid = fork();
    if (pid == 0) {
        // The order matters: after setuid the process may no longer change its groups. 250 is kept
        // for a failure here, which is why fn must stay below it.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(250);
        // _exit leaves without running exit handlers or flushing stdio buffers, which are copies
        // of the parent's and would otherwise be handled twice.
        _exit(fn() & 0xff);
    }
    int status = 0, rc = -1;
    // Polls for at most 1000 times 10 ms, about 10 seconds, so that a hanging child cannot hang
    // the whole run. If fork failed the loop is not entered and the result stays -1.
    for (int i = 0; pid > 0 && i < 1000; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // Marks the child as collected, so that the code below does not send a signal to a
            // process number that may already be in use again.
            pid = 0;
            break;
        }
        usleep(10000);
    }
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    chmod(LgaDir().c_str(), top.st_mode & 07777);
    chmod(dir.c_str(), 0750);
    EXPECT_NE(rc, 250) << "could not switch to an unprivileged user";
    return rc;
}

// A roll-over of an open log whose rename fails reports that nothing was
// rolled over, and the file goes on under its name with all its lines.
TEST(RollOver, FailedRenameKeepsTheFileAndReportsIt)
{
    ResetLogDir();
    XMLCfg_RollOverT *pol = MakePolicy(0, {}, 0, true);
    LogFileInfo *log = OpenLog("ren.log", MakeFormat({"cs-uri"}, true, true), pol);
    ASSERT_NE(log, nullptr);
    LogOne(log, "/before");
    // Written out here, so that the child's copy of the ring is empty too.
    wxlgBWriteLogBuf(&log->logBuf, log->file);
    ClearEvents();
    // When run as root this happens in a child process, whose failed expectations the parent would
    // not see. Each broken condition therefore has its own return code: 1 wrong status, 2 log left
    // unusable or still marked busy, 3 line refused.
    int rc = WithUnwritableLogDir([log, pol] {
        int64_t now = wxlgalNow();
        int r = wxlgAccessRollover(log, &now, 1);
        if (r != WXSTATUS_LG_NOTROLLED_OVER) return 1;
        if (!log->file || pol->inRollOver.load() || log->rolloverBusy) return 2;
        TestRequest *t = MakeRequest("GET", "/after");
        if (LOG_LogRequest(log, &t->ctx, &t->ctx.req, 0) != 1) return 3;
        // The child's memory is lost when it exits, so the line must reach the file before the
        // function returns.
        wxlgBWriteLogBuf(&log->logBuf, log->file);
        return 0;
    });
    EXPECT_EQ(rc, 0);
    LOG_CloseLogFiles(log);
    EXPECT_EQ(CountMatching(LogDir(), "ren-*"), 0) << ::testing::PrintToString(DirNames(LogDir()));
    const std::string text = ReadFile(LogDir() + "/ren.log");
    EXPECT_EQ(DataLines(text), (std::vector<std::string>{"/before", "/after"}));
    // The lines after the first block's end have a block of their own.
    std::vector<std::string> directives;
    for (auto &l : Lines(text))
        if (l.rfind("#Fields", 0) == 0 || l.rfind("#End", 0) == 0 || l[0] == '/') directives.push_back(l.substr(0, 7));
    // Names are cut to seven characters, hence "#End-Da". The roll-over attempt had already closed
    // the first block when the rename failed, so the log starts a second block in the same file
    // before it goes on.
    EXPECT_EQ(directives, (std::vector<std::string>{"#Fields", "/before", "#End-Da", "#Fields", "/after", "#End-Da"}));
    // The events were cleared right before the attempt, so this message number comes from the
    // failed rename.
    EXPECT_NE(EventText().find("13230"), std::string::npos) << EventText();
}

TEST(OnDemand, ConfiguredLogThatIsNotOpen)
{
    ResetLogDir();
    XMLCfg_AccessLogT *a = MakeAccessLog("closed.log", MakeFormat({"cs-uri"}, true, false), MakePolicy(0, {}, 0, true),
                                         false, false);
    static XMLCfg_AccessLogT *globals[1];
    // The log is entered only in the global configuration and has no open LogFileInfo there, so
    // the roll-over must work from the configured name and format.
    globals[0] = a;
    XMLCfg_AccessLogT **saved = globalCfg.accessLogs;
    int32_t savedN = globalCfg.numAccessLogs;
    globalCfg.accessLogs = globals;
    globalCfg.numAccessLogs = 1;
    // Written by an earlier run of the server.
    LogFileInfo *earlier = OpenLog("closed.log", a->format, a->rollOver);
    LogOne(earlier, "/kept");
    LOG_CloseLogFiles(earlier);

    // The rename cannot be done: the old file must stay whole, and no
    // empty file may take its place.
    ClearEvents();
    // The status is turned into 0 or 1 because the result may have to travel through a process
    // exit code.
    EXPECT_EQ(WithUnwritableLogDir([] { return wxlgaRollOverNow("closed.log") == WXSTATUS_LG_NOTROLLED_OVER ? 0 : 1; }), 0);
    EXPECT_EQ(DataLines(ReadFile(LogDir() + "/closed.log")), std::vector<std::string>{"/kept"});
    EXPECT_EQ(CountMatching(LogDir(), "closed-*"), 0);
    EXPECT_NE(EventText().find("13230"), std::string::npos) << EventText();

    // The directory can be written again, and the same request now succeeds on a log that is not
    // open.
    EXPECT_EQ(wxlgaRollOverNow("closed.log"), 0);
    std::string rolled = FirstMatching(LogDir(), "closed-@@@@@@@@@@@@.log");
    ASSERT_FALSE(rolled.empty());
    EXPECT_EQ(DataLines(ReadFile(LogDir() + "/" + rolled)), std::vector<std::string>{"/kept"});
    std::string fresh = ReadFile(LogDir() + "/closed.log");
    // The new file begins with a directive block although this format was made with directives
    // off, and it holds no data line yet.
    EXPECT_EQ(fresh.rfind("#Remark: ", 0), 0u);
    EXPECT_TRUE(DataLines(fresh).empty());
    globalCfg.accessLogs = saved;
    globalCfg.numAccessLogs = savedN;
}

TEST(LastMsgId, Display)
{
    char buf[256];
    uint64_t v = 0;
    EXPECT_EQ(wxlgLogXLastMsgID(31, buf, sizeof buf, 0, &v), 8);
    EXPECT_STREQ(buf, "No Error");
    // The result is the number of characters stored without the terminating zero: a buffer of 4
    // takes "No " and the zero, so 3.
    EXPECT_EQ(wxlgLogXLastMsgID(31, buf, 4, 0, &v), 3);
    EXPECT_STREQ(buf, "No ");
    // Only the low 32 bits carry the message number. The high half is filled with ones to show
    // that it does not disturb the lookup.
    v = 0xffffffff00000000ull | 13213u;
    int n = wxlgLogXLastMsgID(31, buf, sizeof buf, 0, &v);
    EXPECT_EQ(std::string(buf).rfind("13213: Invalid access-log field name", 0), 0u) << buf;
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));
}

// ---------------------------------------------------------------------------
// The ring's writes

wxioFile *PlainFile(const std::string &path)
{
    wxtx name = {static_cast<uint32_t>(path.size()), const_cast<char *>(path.c_str())};
    wxioFile *f = nullptr;
    // Without a header the file starts empty, so the ring tests can compare its whole content with
    // the lines they wrote.
    EXPECT_EQ(wxioFileOpen(&name, wxioFtGeneric, wxioOpenTruncate | wxioOpenNoHeader, nullptr, nullptr, &f), 0);
    return f;
}

TEST(Ring, WrappedLinesAndUnbufferedWrites)
{
    ResetLogDir();
    std::string path = LogDir() + "/ring.txt";
    wxioFile *f = PlainFile(path);
    wxlgLogBufT b;
    // The capacity is the sum of the two sizes, 10 + 10 = 20 bytes. The interval of an hour keeps
    // time from causing a flush during the test.
    wxlgInitLogBuffer(&b, 10, 10, 3600);
    ASSERT_EQ(b.capacity, 20u);
    const char *lines[] = {"aaaaa\n", "bbbbb\n", "ccccc\n", "ddddd\n", "eeeee\n"};
    // 3 means the line was accepted, whether it is still in the ring or already written; the file
    // content shows which. 6 bytes are below the threshold of 10, 12 bytes reach it.
    EXPECT_EQ(wxlgWriteLogLine(&b, lines[0], 6, f), 3);
    EXPECT_EQ(ReadFile(path), "");                  // below the threshold: kept
    EXPECT_EQ(wxlgWriteLogLine(&b, lines[1], 6, f), 3);
    EXPECT_EQ(ReadFile(path), "aaaaa\nbbbbb\n");    // threshold reached: written
    EXPECT_EQ(wxlgWriteLogLine(&b, lines[2], 6, f), 3);
    // The third line took bytes 12 to 17, so this one fills 18 and 19 and goes on at 0 to 3. The
    // 12 waiting bytes are therefore in two pieces and must still come out in order.
    EXPECT_EQ(wxlgWriteLogLine(&b, lines[3], 6, f), 3);   // wraps: the flush takes two writes
    EXPECT_EQ(ReadFile(path), "aaaaa\nbbbbb\nccccc\nddddd\n");
    // From here on a line is written at once, even though its 6 bytes would not reach the
    // threshold.
    wxlgDisableBuffer(&b);
    EXPECT_EQ(wxlgWriteLogLine(&b, lines[4], 6, f), 3);
    EXPECT_EQ(ReadFile(path), "aaaaa\nbbbbb\nccccc\nddddd\neeeee\n");
    EXPECT_EQ(wxlgBufferedBytes(&b), 0u);
    wxioFileClose(f, 0, nullptr, nullptr);
    wxmmFreeF(b.data, WXMM_COMMENT);
}

// A flush that would block stays under way; lines stored meanwhile are
// written by the blocking write-out too, and it waits without spinning.
TEST(Ring, BlockingWriteOutLeavesNothingBehind)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // A small pipe makes the writer block early. The kernel may round the size up, so it is read
    // back below and checked to be smaller than the 10000 bytes stored.
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK);
    wxioFile f;
    wxioFileInitialize(&f, wxioOpenAppend);
    f.fd = p[1];
    f.state = wxioStateOpen | wxioStateNonBlocking;

    wxlgLogBufT b;
    wxlgInitLogBuffer(&b, 40000, 100, 3600);
    std::string want;
    // 100 lines of 100 bytes, with the letter changing from line to line, so that a lost, repeated
    // or misplaced piece shows in the comparison. writeLineToBuffer only stores and does not start
    // a flush.
    for (int i = 0; i < 100; ++i) {
        std::string line = std::string(99, static_cast<char>('a' + i % 26)) + "\n";
        writeLineToBuffer(line.data(), 100, &b);
        want += line;
    }
    int pipeSize = fcntl(p[1], F_GETPIPE_SZ);
    ASSERT_LT(pipeSize, 10000);
    EXPECT_EQ(wxlgNBWriteLogBuf(&b, &f), 1);   // the pipe is full
    EXPECT_EQ(b.flushIdle, 1u);                // not requested through FlushNeeded
    // A cursor of 0 or more marks a flush that has begun and is not finished; the next write-out
    // has to continue from there.
    EXPECT_GE(b.flushCursor, 0);
    // Another 5000 bytes arrive while the flush is half done. A write-out that stopped at the end
    // of the old flush would leave them in the ring.
    for (int i = 0; i < 50; ++i) {
        std::string line = std::string(99, 'Z') + "\n";
        writeLineToBuffer(line.data(), 100, &b);
        want += line;
    }
    std::string got;   // the reader's until it is joined
    // The string belongs to the reader thread until the join, so the main thread follows its
    // progress through this atomic length alone.
    std::atomic<size_t> gotLen{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char buf[4096];
        while (!stop.load() && got.size() < want.size()) {
            // The 50 ms limit brings the thread back to look at the stop flag when no data comes.
            struct pollfd q = {p[0], POLLIN, 0};
            if (poll(&q, 1, 50) <= 0) continue;
            ssize_t n = read(p[0], buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
            gotLen.store(got.size());
            // A slow reader lets the pipe fill up again, so the write-out has to wait more than
            // once.
            usleep(2000);
        }
    });
    EXPECT_EQ(wxlgBWriteLogBuf(&b, &f), 3);
    EXPECT_EQ(wxlgBufferedBytes(&b), 0u);
    // The write-out is finished when the last bytes are in the pipe, not when they are read. The
    // reader gets up to 200 times 10 ms to fetch them before it is stopped.
    for (int i = 0; i < 200 && gotLen.load() < want.size(); ++i) usleep(10000);
    stop.store(true);
    reader.join();
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    close(p[0]);
    close(p[1]);
    wxmmFreeF(b.data, WXMM_COMMENT);
}

// A full ring whose file would block refuses the line, and the caller
// hears 0 so that it tries again later.
TEST(Ring, FullRingWithABlockedFileRefusesTheLine)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK);
    char fill[65536];
    memset(fill, 'x', sizeof fill);
    // Writes until the non-blocking pipe takes nothing more, so that even the first flush finds it
    // full.
    while (write(p[1], fill, sizeof fill) > 0) {
    }
    wxioFile f;
    wxioFileInitialize(&f, wxioOpenAppend);
    f.fd = p[1];
    f.state = wxioStateOpen | wxioStateNonBlocking;
    wxlgLogBufT b;
    wxlgInitLogBuffer(&b, 100, 100, 3600);   // 200 bytes
    std::string line(90, 'l');
    EXPECT_EQ(wxlgWriteLogLine(&b, line.data(), 90, &f), 3);
    EXPECT_EQ(wxlgWriteLogLine(&b, line.data(), 90, &f), 3);   // due: the flush would block, the line is kept
    EXPECT_EQ(b.flushIdle, 0u);
    // 180 of 200 bytes are in use, so 90 more do not fit, and the flush that would make room
    // cannot move. The count below stays at 180: a refused line is not stored in part.
    EXPECT_EQ(wxlgWriteLogLine(&b, line.data(), 90, &f), 1);   // no room, the file still blocks
    EXPECT_EQ(wxlgBufferedBytes(&b), 180u);
    close(p[0]);
    close(p[1]);
    wxmmFreeF(b.data, WXMM_COMMENT);
}

// Counts only the calling thread's processor time, so the work of the reader thread does not blur
// the measurement.
int64_t ThreadCpuMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t WallMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A full pipe as the log's file: the reader below drains it.
struct FullPipe {
    int p[2] = {-1, -1};
    wxioFile f;
    FullPipe()
    {
        EXPECT_EQ(pipe(p), 0);
        fcntl(p[1], F_SETPIPE_SZ, 4096);
        fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK);
        char fill[4096];
        memset(fill, 'x', sizeof fill);
        // Nothing reads yet, so the loop ends when the pipe is full and the write fails instead of
        // waiting.
        while (write(p[1], fill, sizeof fill) > 0) {
        }
        wxioFileInitialize(&f, wxioOpenAppend);
        f.fd = p[1];
        f.state = wxioStateOpen | wxioStateNonBlocking;
    }
    ~FullPipe()
    {
        close(p[0]);
        close(p[1]);
    }
};

// The write-out at close waits for a file that would block without
// keeping the thread busy.
TEST(Ring, BlockingWriteOutWaitsWithoutSpinning)
{
    FullPipe fp;
    wxlgLogBufT b;
    wxlgInitLogBuffer(&b, 1000, 100, 3600);
    std::string line(99, 'w');
    line += '\n';
    for (int i = 0; i < 5; ++i) writeLineToBuffer(line.data(), 100, &b);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        usleep(400000);   // the file takes nothing for 0.4 s
        char buf[8192];
        // Ends when the test sets done, and in any case after 250 rounds of at most 20 ms, so a
        // failing write-out cannot leave the thread running.
        for (int i = 0; i < 250 && !done.load(); ++i) {
            struct pollfd q = {fp.p[0], POLLIN, 0};
            if (poll(&q, 1, 20) > 0 && read(fp.p[0], buf, sizeof buf) <= 0) break;
        }
    });
    int64_t cpu0 = ThreadCpuMs(), wall0 = WallMs();
    EXPECT_EQ(wxlgBWriteLogBuf(&b, &fp.f), 3);
    int64_t cpu = ThreadCpuMs() - cpu0, wall = WallMs() - wall0;
    done.store(true);
    reader.join();
    EXPECT_EQ(wxlgBufferedBytes(&b), 0u);
    // The reader may begin its 400 ms sleep before the clock is started, hence the lower bound of
    // 300. A loop that kept retrying would use about as much processor time as wall time and break
    // the limit of 100.
    EXPECT_GE(wall, 300);
    EXPECT_LT(cpu, 100) << "busy for " << cpu << " ms of " << wall << " ms";
    wxmmFreeF(b.data, WXMM_COMMENT);
}

// A flush fiber whose file would block waits a tick before it tries
// again, rather than being run again at once.
TEST(FlushFiber, WaitsWhileTheFileWouldBlock)
{
    ResetLogDir();
    // Fibers left by earlier tests would also run in Async_KeepGoing and could disturb the counted
    // rounds.
    Async_TerminateAllFibers();
    FullPipe fp;
    LogFileInfo *twin = nullptr;
    LogFileInfo *log =
        CreateLogFileInfo(MakeAccessLog("fb.log", MakeFormat({"cs-uri"}, true, false), MakePolicy(0, {}, 0, true)), &twin);
    ASSERT_NE(log, nullptr);
    for (int i = 0; i < 3; ++i) Async_KeepGoing(nullptr);
    // The log was created but not opened, so the full pipe can take the place of its file. The
    // pipe lives on this stack and is taken out again before the test ends.
    log->file = &fp.f;
    LogOne(log, "/blocked");
    // Two clocks have to move: the time of the last flush makes a flush due, and the timer count
    // ends the fiber's timed wait. 11 seconds are just past the interval of 10.
    log->logBuf.lastFlush.sec -= 11;
    statistics_timerCount.fetch_add(11 * statistics_timerIntervalsPerSecond);
    FiberSynch_CheckTimedFiber();
    for (int i = 0; i < 3; ++i) Async_KeepGoing(nullptr);
    EXPECT_EQ(log->logBuf.flushIdle, 0u);   // the flush is still under way
    EXPECT_GE(log->logBuf.flushCursor, 0);
    // The fiber is in a timed wait and so not ready to run; a fiber made ready at once would take
    // the processor in a loop while the file is blocked.
    EXPECT_EQ(log->logBuf.flushFiber->bIsTimedBlocked.load(), 1);
    Async_TerminateAllFibers();
    // The fiber is gone after the termination, so the log must not keep a pointer to it.
    log->logBuf.flushFiber = nullptr;
    log->file = nullptr;
}

// The flush fiber writes what waits once the interval has passed, and a
// writer that finds a flush due wakes it.
TEST(FlushFiber, WritesBufferedLinesAfterTheInterval)
{
    ResetLogDir();
    Async_TerminateAllFibers();
    LogFileInfo *log = OpenLog("ff.log", MakeFormat({"cs-uri"}, true, false), MakePolicy(0, {}, 0, true));
    ASSERT_NE(log->logBuf.flushFiber, nullptr);
    for (int i = 0; i < 3; ++i) Async_KeepGoing(nullptr);   // the fiber waits its interval
    LogOne(log, "/one");
    // The line is short and the interval has not passed, so it waits in the ring and the file has
    // no data line yet.
    EXPECT_TRUE(DataLines(ReadFile(LogDir() + "/ff.log")).empty());
    EXPECT_GT(wxlgBufferedBytes(&log->logBuf), 0u);

    log->logBuf.lastFlush.sec -= 11;   // the interval (10 s) has passed
    statistics_timerCount.fetch_add(11 * statistics_timerIntervalsPerSecond);
    FiberSynch_CheckTimedFiber();
    for (int i = 0; i < 3; ++i) Async_KeepGoing(nullptr);
    EXPECT_EQ(DataLines(ReadFile(LogDir() + "/ff.log")), std::vector<std::string>{"/one"});
    EXPECT_EQ(wxlgBufferedBytes(&log->logBuf), 0u);
    // The flush is finished and the fiber is blocked again, waiting for the next interval or for a
    // writer to wake it.
    EXPECT_EQ(log->logBuf.flushIdle, 1u);
    EXPECT_EQ(log->logBuf.flushFiber->bBlocked.load(), 1);
    Async_TerminateAllFibers();
    log->logBuf.flushFiber = nullptr;
    LOG_CloseLogFiles(log);
}

// ---------------------------------------------------------------------------
// The roll-over fiber

int64_t g_fakeNow = 0;
// Stands in for the clock of the log code, so that a test moves time by changing g_fakeNow.
int64_t FakeClock(void) { return g_fakeNow; }

TEST(RollOverFiber, ChecksEveryAccessLogOncePerMinute)
{
    ResetLogDir();
    Async_TerminateAllFibers();
    // Starts from the real time, so that the log opened next sees no jump between its own times
    // and the replaced clock.
    g_fakeNow = wxlgalNow();
    wxlgalClock = FakeClock;
    LogFileInfo *log = OpenLog("f.log", MakeFormat({"cs-uri"}, true, false), MakePolicy(0, {}, 10, true));
    static LogFileInfo *list[1];
    list[0] = log;
    LogFileInfo **saved = g_HTTPConfig.pConnLogFiles;
    int32_t savedN = g_HTTPConfig.nNumConnLogFiles;
    g_HTTPConfig.pConnLogFiles = list;
    g_HTTPConfig.nNumConnLogFiles = 1;
    // 11 MB against a limit of 10 makes the roll-over due from the beginning; that it does not
    // happen before the minute is over shows that the fiber waits first.
    ASSERT_EQ(truncate((LogDir() + "/f.log").c_str(), 11 << 20), 0);

    wxlgStartRollOverFiber();
    for (int i = 0; i < 5; ++i) Async_KeepGoing(nullptr);   // state 0: waits a minute
    EXPECT_EQ(CountMatching(LogDir(), "f-@@@@@@@@@@@@.log"), 0);
    // The replaced clock and the timer count are moved together by 61 seconds: the first is the
    // time the log code sees, the second ends the fiber's wait.
    g_fakeNow += 61;
    statistics_timerCount.fetch_add(61 * statistics_timerIntervalsPerSecond);
    FiberSynch_CheckTimedFiber();
    for (int i = 0; i < 5; ++i) Async_KeepGoing(nullptr);
    EXPECT_EQ(CountMatching(LogDir(), "f-@@@@@@@@@@@@.log"), 1);

    // The fiber goes first, because it works on the configured logs, and the list and the log are
    // taken away right after.
    Async_TerminateAllFibers();
    wxlgalClock = nullptr;
    g_HTTPConfig.pConnLogFiles = saved;
    g_HTTPConfig.nNumConnLogFiles = savedN;
    LOG_CloseLogFiles(log);
}

// ---------------------------------------------------------------------------
// A reader of the W3C format

std::string FindOnPath(const char *prog)
{
    const char *path = getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The comparison includes the end position, so that a path ending in ':' still yields its
    // last, empty entry. An empty entry means the current directory.
    while (start <= p.size()) {
        size_t c = p.find(':', start);
        std::string dir = p.substr(start, c == std::string::npos ? std::string::npos : c - start);
        std::string full = (dir.empty() ? "." : dir) + "/" + prog;
        if (access(full.c_str(), X_OK) == 0) return full;
        if (c == std::string::npos) break;
        start = c + 1;
    }
    return "";
}

// Takes the number after the first place where the quoted key occurs, at whatever depth, which is
// enough for keys that are looked up once. A missing key gives -1, which no expected count equals.
long JsonNumber(const std::string &json, const std::string &key)
{
    size_t k = json.find("\"" + key + "\"");
    if (k == std::string::npos) return -1;
    size_t c = json.find(':', k);
    if (c == std::string::npos) return -1;
    return strtol(json.c_str() + c + 1, nullptr, 10);
}

TEST(Goaccess, ReadsAProducedLog)
{
    std::string goaccess = FindOnPath("goaccess");
    // The program is optional on a test machine, so its absence skips the test instead of failing
    // it.
    if (goaccess.empty()) GTEST_SKIP() << "goaccess is not on PATH";
    ResetLogDir();
    LogFileInfo *log = OpenLog("access.log",
                               MakeFormat({"date", "time", "c-ip", "cs-method", "cs-uri", "sc-status", "bytes",
                                           "time-taken", "cs(User-Agent)", "cs(Referer)"},
                                          true, true),
                               MakePolicy(0, {}, 0, true));
    struct {
        const char *ip, *uri, *ua, *ref;
        uint32_t status;
    } reqs[] = {
        {"127.0.0.1", "/index.html", "Mozilla/5.0 (X11; Linux x86_64)", nullptr, 200},
        {"127.0.0.2", "/a/b?x=1&y=2", "curl/8.5.0", "http://example.com/", 200},
        {"127.0.0.3", "/missing", "Wget/1.21 \"quoted\"", nullptr, 404},
        {"10.1.2.3", "/img/logo.png", "Mozilla/5.0", "http://example.com/index.html", 304},
        {"10.1.2.3", "/index.html", "Mozilla/5.0", nullptr, 200},
    };
    // The requests cover a query string, quotes inside a user agent, a missing referrer and the
    // statuses 200, 304 and 404, each of which could break the field layout for a reader.
    for (auto &r : reqs) {
        TestRequest *t = MakeRequest("GET", r.uri);
        snprintf(t->ctx.remoteAddrText, sizeof t->ctx.remoteAddrText, "%s", r.ip);
        wxhtreqAddHeaderByName(t->hr, "User-Agent", r.ua);
        if (r.ref) wxhtreqAddHeaderByName(t->hr, "Referer", r.ref);
        SetResponse(t, r.status, {});
        t->ctx.nRespBodyLenReal = 1234;
        EXPECT_EQ(LOG_LogRequest(log, &t->ctx, &t->ctx.req, 0), 1);
    }
    LOG_CloseLogFiles(log);
    std::string out = LogDir() + "/report.json";
    // The format string follows the field list above, one tab between fields, with the user agent
    // and referrer in quotes. HOME points to the log directory, so a user's own settings do not
    // change the result.
    ProcResult pr = RunProcess({goaccess, LogDir() + "/access.log", "--no-global-config",
                                "--log-format=%d\t%t\t%h\t%m\t%U\t%s\t%b\t%T\t\"%u\"\t\"%R\"", "--date-format=%Y-%m-%d",
                                "--time-format=%H:%M:%S", "-o", out},
                               {"HOME=" + LogDir()}, 30000);
    ASSERT_EQ(pr.status, 0) << pr.out << pr.err;
    std::string json = ReadFile(out);
    // Five requests in total, all valid, means that the directive lines were not taken for
    // requests and that no field was shifted.
    EXPECT_EQ(JsonNumber(json, "total_requests"), 5) << json.substr(0, 800);
    EXPECT_EQ(JsonNumber(json, "valid_requests"), 5);
    EXPECT_EQ(JsonNumber(json, "failed_requests"), 0);
    // goaccess counts no visitor for a 404; four addresses, three visitors.
    EXPECT_EQ(JsonNumber(json, "unique_visitors"), 3);
    EXPECT_EQ(JsonNumber(json, "unique_not_found"), 1);
    EXPECT_NE(json.find("\"10.1.2.3\""), std::string::npos);
    // time-taken 1.200000 s, read as microseconds.
    EXPECT_NE(json.find("\"avgts\": 1200000"), std::string::npos);
}

}  // namespace
