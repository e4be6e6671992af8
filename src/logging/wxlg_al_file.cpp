// Access-log files: opening with the W3C directive block, closing with
// the end directive, the roll-over check and the roll-over itself, the
// retention of rolled files, the on-demand roll-over, the policy lock
// shared with the event log and the I/O log, and the roll-over fiber.
#include "wxlg.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "exchange/wxxc.h"
#include "fiber/async.h"
#include "memmgr/wxmm.h"
#include "process/wxproc.h"
#include "counters/wxsmctr.h"

// Opens and closes access-log files, rolls them to time-stamped names and deletes old rolled
// files. The roll-over fiber, the opening of a log and the on-demand call meet in
// wxlgAccessRollover, which asks wxlgShouldRollOver and, on a yes, runs x_RollNow. A yes comes
// with the policy's inRollOver flag taken, and x_RollNow gives it back on each of its exits. The
// open and close callbacks talk to the rest through the log's directivesWritten and rollAfterOpen.
// Buffered lines have to be written before the close, and the close has to come before the rename.
wxtdMutexT LOG_Slock;
uint32_t   LOG_Inited = 0;
// When set, it replaces the clock behind wxlgalNow, and with it the time used for stamps,
// roll-over checks and the retention cutoff.
int64_t (*wxlgalClock)(void) = nullptr;

namespace {
constexpr uint32_t kPathSize = 512;
// Open options of a log file: append, non-blocking, the second line of an
// existing file kept; after a roll-over the same without the second line.
constexpr uint32_t kOpenFirst = 0x1212;
constexpr uint32_t kOpenAfterRoll = 0x1012;
constexpr int64_t kCheckPeriod = 60;

// The roll-over fiber's check period in seconds: a minute, unless
// MARLPOST_ROLLOVER_CHECK_SECONDS (1 to 60) shortens it, which only tests
// do so that a scheduled roll-over is seen soon after its minute passes.
int64_t x_CheckPeriod(void)
{
    // Evaluated once, on the first call, so a later change of the variable has no effect. Unset,
    // 0, 61 or plain letters all give 60.
    static const int64_t period = [] {
        const char *v = getenv("MARLPOST_ROLLOVER_CHECK_SECONDS");
        const long n = v ? strtol(v, nullptr, 10) : 0;
        return n >= 1 && n <= kCheckPeriod ? static_cast<int64_t>(n) : kCheckPeriod;
    }();
    return period;
}

struct x_RollFiberBlk {
    Fiber   fiber;
    int64_t lastCheck;
};

// A null policy switches off more than the roll-over: WriteOpenDirectivesCB then returns before it
// writes any directive.
XMLCfg_RollOverT *x_Policy(const LogFileInfo *log) { return log->accessLog ? log->accessLog->rollOver : nullptr; }

int x_WithDirective(const LogFileInfo *log)
{
    return log->accessLog && log->accessLog->format && log->accessLog->format->withDirective;
}

void x_Tm(int64_t t, int gmt, struct tm *out)
{
    memset(out, 0, sizeof *out);
    if (gmt) wxdtGetCachedSSgmtime(t, out);
    else wxdtCachedSSlocaltime(t, out);
}

int x_IsOpen(const wxioFile *f) { return f && (f->state & wxioStateOpen); }

// LOGDIR "/" FILENAME; 0 when it does not fit.
int x_ComposePath(const char *dir, const char *name, char *out, size_t size)
{
    if (!dir) dir = "";
    size_t dl = strlen(dir);
    // The slash is added only between a non-empty directory and a name: "/logs" and "a" give
    // "/logs/a", "/logs/" gives the same, and an empty directory leaves "a".
    int n = snprintf(out, size, "%s%s%s", dir, (dl && dir[dl - 1] == '/') || !dl ? "" : "/", name);
    return n > 0 && static_cast<size_t>(n) < size;
}

int x_LogPath(const LogFileInfo *log, char *out, size_t size)
{
    const XMLCfg_AccessLogDirT *d = globalCfg.accessLogDir;
    return x_ComposePath(d ? d->logDir : "", log->fileName, out, size);
}

// Returns the result of wxioFileWrite, where callers take anything but 0 as failure. A null second
// part sends a single entry.
int x_WriteText(wxioFile *f, const char *a, size_t alen, const char *b, size_t blen)
{
    wxioVector v;
    v.entries[0].iov_base = const_cast<char *>(a);
    v.entries[0].iov_len = alen;
    v.count = 1;
    if (b) {
        v.entries[1].iov_base = const_cast<char *>(b);
        v.entries[1].iov_len = blen;
        v.count = 2;
    }
    return wxioFileWrite(f, &v);
}

int x_Stamp(char *buf, size_t size, const char *label, const struct tm *t)
{
    int n = snprintf(buf, size, "%s%04d-%02d-%02d %02d:%02d:%02d\n", label, t->tm_year + 1900, t->tm_mon + 1,
                     t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
    if (n < 0) n = 0;
    // snprintf returns the length the full text would have had, so a cut line is brought back to
    // what the buffer holds, without its terminator.
    if (static_cast<size_t>(n) >= size) n = static_cast<int>(size - 1);
    return n;
}

// The directive block of a new file.
void x_WriteDirectiveBlock(wxioFile *f, LogFileInfo *log)
{
    XMLCfg_RollOverT *pol = x_Policy(log);
    int64_t now = wxlgalNow();
    char l1[] = "#Version: 1.0\n";
    char l2[64];
    int n2;
    // Two settings are at work in this block: the offset line follows the access log's gmt flag,
    // while the start date follows the policy's and falls back to GMT without one.
    if (log->accessLog->gmt) {
        n2 = snprintf(l2, sizeof l2, "#GMT-Offset: +0000\n");
    } else {
        struct tm lt;
        x_Tm(now, 0, &lt);
        n2 = snprintf(l2, sizeof l2, "#GMT-Offset: %s\n",
                      lt.tm_isdst > 0 ? gszOffsetTimeDaylightOn : gszOffsetTimeDaylightOff);
    }
    if (x_WriteText(f, l1, sizeof l1 - 1, l2, static_cast<size_t>(n2)) != 0) return;

    char l3[256], l4[64];
    int n3 = snprintf(l3, sizeof l3, "#Software: %s/%s\n", vv_Application, vv_Version);
    if (n3 < 0 || static_cast<size_t>(n3) >= sizeof l3) n3 = static_cast<int>(strlen(l3));
    struct tm nt;
    x_Tm(now, pol ? pol->gmt : 1, &nt);
    int n4 = x_Stamp(l4, sizeof l4, "#Start-Date: ", &nt);
    // Remembering the day here keeps wxlgAccessRollover from adding a "#Date" line on the day the
    // block was written.
    log->lastDirectiveDay = nt.tm_yday;
    if (x_WriteText(f, l3, static_cast<size_t>(n3), l4, static_cast<size_t>(n4)) != 0) return;

    static const char kFields[] = "#Fields: ";
    if (x_WriteText(f, kFields, sizeof kFields - 1, nullptr, 0) != 0) return;
    static const char *const kPrefix[] = {"cs(", "sc(", "x-cookie(", "x-post-params("};
    for (uint32_t i = 0; i < log->numFields; ++i) {
        const LogFieldInfo *fi = &log->fields[i];
        wxioVector v;
        // The four kinds with a parameter must stay consecutive and in the order of kPrefix, since
        // the kind minus LOGFLD_CS_HDR picks the prefix. Other kinds index the identifier table
        // directly.
        if (fi->kind >= LOGFLD_CS_HDR && fi->kind <= LOGFLD_POST_PARAM) {
            const char *pre = kPrefix[fi->kind - LOGFLD_CS_HDR];
            v.entries[0].iov_base = const_cast<char *>(pre);
            v.entries[0].iov_len = strlen(pre);
            v.entries[1].iov_base = fi->param;
            v.entries[1].iov_len = fi->paramLen;
            v.entries[2].iov_base = const_cast<char *>(") ");
            v.entries[2].iov_len = 2;
            v.count = 3;
        } else {
            v.entries[0].iov_base = const_cast<char *>(g_paszLogFieldIdent[fi->kind]);
            v.entries[0].iov_len = strlen(g_paszLogFieldIdent[fi->kind]);
            v.entries[1].iov_base = const_cast<char *>(" ");
            v.entries[1].iov_len = 1;
            v.count = 2;
        }
        if (wxioFileWrite(f, &v) != 0) return;
    }
    if (x_WriteText(f, "\n", 1, nullptr, 0) != 0) return;
    // Log lines go from the ring straight to the descriptor with write(). A block still held in
    // the file's stream would end up behind them.
    wxioFileFlush(f);
}

// Does the roll-over itself once the decision said yes (the policy's
// inRollOver is taken): WXSTATUS_SUCCESS, or WXSTATUS_LG_NOTROLLED_OVER
// when it could not proceed or the rename failed (the file is left in
// place, open for appending).
int x_RollNow(LogFileInfo *log, XMLCfg_RollOverT *pol)
{
    // The lines other threads logged before the roll-over end the old file.
    wxlgDrainThreadLinesBlocking();
    // Comes after the drain so that whatever the drain puts into the ring still reaches the old
    // file. Once the file is closed, the ring's content would go to the new one.
    wxlgBWriteLogBuf(&log->logBuf, log->file);
    wxioFile *old = log->file;
    char rolled[kPathSize];
    wxtx out = {sizeof rolled - 1, rolled};
    // The length test keeps one byte free for the terminator that is stored at rolled[out.len].
    if (!old || wxtxIsMissingOrEmpty(&old->path) || !wxioFileUniqueFileName(&old->path, &out) ||
        out.len >= kPathSize - 1) {
        pol->inRollOver.store(0);
        return WXSTATUS_LG_NOTROLLED_OVER;
    }
    rolled[out.len] = '\0';
    struct stat st;
    // rename() would replace an existing file without notice, so a rolled name already in use ends
    // the attempt before the old file is closed.
    if (stat(rolled, &st) == 0) {
        pol->inRollOver.store(0);
        return WXSTATUS_LG_NOTROLLED_OVER;
    }
    char path[kPathSize];
    // rename() needs a terminated string, while old->path is a pointer with a length.
    snprintf(path, sizeof path, "%.*s", static_cast<int>(old->path.len), old->path.ptr);

    // The callback appends "#End-Date" while the file still has its own name. The object is kept
    // past the close and released by wxioFileFree at the end.
    wxioFileClose(old, wxioOpenKeepObject, WriteCloseDirectivesCB, log);
    log->file = nullptr;
    int renamed = 1;
    if (rename(path, rolled) != 0) {
        // The file stays under its own name and is reopened for appending
        // below, so none of its lines is lost; the caller hears that
        // nothing was rolled over.
        wxlgReport_Inform(13230, wxlgModLogging, wxlgSevInternal, rolled, errno);
        renamed = 0;
    }

    const XMLCfg_AccessLogDirT *d = globalCfg.accessLogDir;
    // Runs after the rename, so the file just rolled counts towards the limits.
    wxlgRetainRepository(d ? d->logDir : "", log->fileName, pol);

    char logPath[kPathSize];
    if (!x_LogPath(log, logPath, sizeof logPath)) snprintf(logPath, sizeof logPath, "%s", path);
    wxtx name = {static_cast<uint32_t>(strlen(logPath)), logPath};
    wxioFile *nf = nullptr;
    if (wxioFileOpen(&name, wxioFtAccessLog, kOpenAfterRoll, WriteOpenDirectivesCB, log, &nf) != 0 || !nf) {
        wxlgReport_Inform(13212, wxlgModLogging, wxlgSevAlert, logPath);
        log->file = nullptr;
    } else {
        log->file = nf;
    }
    // Inside a roll-over the file just opened is the fresh one (or the
    // old one whose rename failed, which is appended to rather than
    // rolled again: it ended its block with "#End-Date", so the lines
    // that follow get a block of their own).
    log->rollAfterOpen = 0;
    // For a file that already existed, the open callback only asks for a roll-over and writes
    // nothing. The close callback has cleared directivesWritten, so the new block is written here.
    if (!renamed && x_IsOpen(log->file) && x_WithDirective(log) && !log->directivesWritten) {
        log->directivesWritten = 1;
        x_WriteDirectiveBlock(log->file, log);
    }
    wxioFileFree(old);
    pol->inRollOver.store(0);
    return renamed ? WXSTATUS_SUCCESS : WXSTATUS_LG_NOTROLLED_OVER;
}

// The rolled-file pattern of a log path as the unique-name rule of the
// file layer builds it: base "-" stamp suffix, where a base that ends in
// "-" (or begins with a blank) is followed by "file".  0 for a
// name that begins with ".": its rolled names are those of a log named
// "file" and cannot be told apart from that log's.
int x_RolledPattern(const char *path, char *base, size_t baseSize, const char **suffix)
{
    // "/logs/access.log" gives the base "/logs/access-" and the suffix ".log"; "/logs/access_log"
    // gives "/logs/access_log-" and an empty suffix.
    size_t len = strlen(path);
    const char *dot = strchr(path, '.');
    size_t baseLen = len;
    *suffix = path + len;
    // A first dot that still has a slash behind it belongs to a directory. The path then counts as
    // having no suffix, and its whole length goes into the base.
    if (dot && !strchr(dot, '/')) {
        baseLen = static_cast<size_t>(dot - path);
        *suffix = dot;
    }
    if (baseLen == 0 || path[baseLen - 1] == '/') return 0;
    int named = !(isspace(static_cast<unsigned char>(path[0])) || path[baseLen - 1] == '-');
    // The 6 bytes are the most that can follow: "file", the hyphen and the terminator.
    if (baseLen + 6 > baseSize) return 0;
    memcpy(base, path, baseLen);
    if (!named) {
        memcpy(base + baseLen, "file", 4);
        baseLen += 4;
    }
    base[baseLen] = '-';
    base[baseLen + 1] = '\0';
    return 1;
}

// 1 when the full path is base, a stamp of 12 to 14 digits and exactly
// the suffix.
int x_MatchesRolled(const char *candidate, const char *base, const char *suffix)
{
    size_t bl = strlen(base);
    if (strncmp(candidate, base, bl) != 0) return 0;
    const char *p = candidate + bl;
    size_t digits = 0;
    while (p[digits] >= '0' && p[digits] <= '9') ++digits;
    // The whole run of digits is counted, so 15 digits fail instead of matching 14 with one left
    // over. A suffix is empty or begins with a dot, so it can't add to the run.
    if (digits < 12 || digits > 14) return 0;
    return strcmp(p + digits, suffix) == 0;
}

// One rolled file found by the retention scan. name points into path, so only path is owned and
// freed.
struct x_DirEnt {
    char    *path;
    const char *name;
    int64_t  mtime;
    uint64_t size;
    int      isReg;
};

// Months and years are fixed spans of 30 and 365 days, not calendar ones. An unknown unit gives 0,
// which puts the retention cutoff at the present moment.
uint64_t x_UnitSeconds(uint32_t unit)
{
    switch (unit) {
    case 1: return 3600;
    case 2: return 86400;
    case 3: return 604800;
    case 4: return 2592000;
    case 5: return 31536000;
    default: return 0;
    }
}

int64_t x_DefaultClock(void)
{
    wxsmRootBlkT *root = wxsmRootBlk_p.load();
    // Prefers the time kept in the shared statistics block. A missing block or a value not above
    // zero falls back to wxdtGetTime.
    if (const int64_t now = root ? std::atomic_ref<int64_t>(root->tNow).load(std::memory_order_relaxed) : 0; now > 0) return now;
    return wxdtGetTime();
}

// Looks at global and site logs whether enabled or not, and compares the name exactly as
// configured. The ".fragment" names are not among them.
int x_IsConfiguredName(const char *name)
{
    for (int32_t i = 0; globalCfg.accessLogs && i < globalCfg.numAccessLogs; ++i)
        if (globalCfg.accessLogs[i] && globalCfg.accessLogs[i]->fileName &&
            strcmp(globalCfg.accessLogs[i]->fileName, name) == 0)
            return 1;
    for (int32_t s = 0; globalCfg.siteCfgs && s < globalCfg.numSites; ++s) {
        XMLCfg_SiteCfgT *site = globalCfg.siteCfgs[s];
        for (uint32_t i = 0; site && i < site->numAccessLogs; ++i)
            if (site->accessLogs[i] && site->accessLogs[i]->fileName &&
                strcmp(site->accessLogs[i]->fileName, name) == 0)
                return 1;
    }
    return 0;
}
}  // namespace

int64_t wxlgalNow(void) { return wxlgalClock ? wxlgalClock() : x_DefaultClock(); }

// ---------------------------------------------------------------------------
// The policy lock

void LOG_Startup(void)
{
    // A repeated call does nothing. The flag is set only once the mutex exists, because
    // LOG_IOSuspend locks it whenever the flag is set.
    if (LOG_Inited) return;
    wxtdMutex_NewF(&LOG_Slock, WXMM_COMMENT);
    LOG_Inited = 1;
}

void LOG_Shutdown(void)
{
    if (!LOG_Inited) return;
    // Cleared before the mutex is deleted, so a LOG_IOSuspend that starts later goes without the
    // mutex.
    LOG_Inited = 0;
    wxtdMutex_DeleteF(&LOG_Slock, WXMM_COMMENT);
}

// Tries to take the policy and returns 1 to the one caller that gets it. It doesn't wait for the
// holder, and a second attempt by the holder fails as well. Logs that share a policy therefore
// roll over one at a time.
int LOG_IOSuspend(XMLCfg_RollOverT *pol)
{
    if (!pol) return 0;
    int took;
    if (LOG_Inited) wxtdMutex_WaitForLockF(&LOG_Slock, WXMM_COMMENT);
    uint32_t expected = 0;
    // The exchange alone decides who wins, so the call also works before LOG_Startup has made the
    // mutex.
    took = pol->inRollOver.compare_exchange_strong(expected, 1) ? 1 : 0;
    if (LOG_Inited) wxtdMutex_UnlockF(&LOG_Slock, WXMM_COMMENT);
    return took;
}

// Clears the flag without checking who took it, so only the caller whose LOG_IOSuspend returned 1
// may call this.
void LOG_IOResume(XMLCfg_RollOverT *pol)
{
    if (pol) pol->inRollOver.store(0);
}

// ---------------------------------------------------------------------------
// Opening and closing

int LOG_OpenLogFiles(LogFileInfo *log)
{
    if (!log) return 0;
    char path[kPathSize];
    if (!x_LogPath(log, path, sizeof path)) {
        wxlgReport_Inform(13212, wxlgModLogging, wxlgSevAlert, log->fileName);
        return 0;
    }
    XMLCfg_RollOverT *pol = x_Policy(log);
    // On the first open the last check is set to the file's modification time, so a schedule
    // missed while nothing ran still counts. With a daily roll-over at 00:00, a file last written
    // at 23:50 and opened at 08:00 is due at the first check. lastCheckSet keeps later opens from
    // moving the time back.
    if (!log->lastCheckSet) {
        struct stat st;
        int64_t t = stat(path, &st) == 0 ? static_cast<int64_t>(st.st_mtime) : wxlgalNow();
        x_Tm(t, pol ? pol->gmt : 1, &log->lastCheckTm);
        log->lastCheckTime = t;
        log->lastCheckSet = 1;
    }
    wxtx name = {static_cast<uint32_t>(strlen(path)), path};
    // Has to be reset before the open, because WriteOpenDirectivesCB sets it from inside
    // wxioFileOpen.
    log->rollAfterOpen = 0;
    if (wxioFileOpen(&name, wxioFtAccessLog, kOpenFirst, WriteOpenDirectivesCB, log, &log->file) != 0 || !log->file) {
        log->file = nullptr;
        wxlgReport_Inform(13212, wxlgModLogging, wxlgSevAlert, path);
        return 0;
    }
    if (log->rollAfterOpen) {
        // The existing file's directive block does not match this log's
        // format (or a directive log must start a file of its own): roll
        // it over now, before the first line.
        log->rollAfterOpen = 0;
        int64_t now = wxlgalNow();
        wxlgAccessRollover(log, &now, 1);
        // The roll-over can rename the old file and then fail to open the new one, which leaves
        // log->file null.
        if (!log->file) return 0;
    }
    return 1;
}

// Closing a log that is not open does nothing and still returns 1. For an open one the order is
// thread lines, ring and then the close, whose callback puts "#End-Date" after the last line.
int LOG_CloseLogFiles(LogFileInfo *log)
{
    if (!log) return 1;
    if (x_IsOpen(log->file)) {
        // Whoever closes owns the buffer now: the other threads' lines first.
        wxlgDrainThreadLinesBlocking();
        wxlgBWriteLogBuf(&log->logBuf, log->file);
        wxioFileClose(log->file, 0, WriteCloseDirectivesCB, log);
        log->file = nullptr;
    }
    return 1;
}

// Called by the file layer during an open. It either writes the directive block to a newly created
// file or leaves a request in rollAfterOpen for LOG_OpenLogFiles; it does no roll-over itself.
int WriteOpenDirectivesCB(wxioFile *file, void *arg)
{
    LogFileInfo *log = static_cast<LogFileInfo *>(arg);
    if (!log) return 0;
    if (!x_IsOpen(file)) {
        wxlgReport_Inform(13231, wxlgModLogging, wxlgSevInternal, log->fileName);
        return 0;
    }
    if (!x_Policy(log)) return 0;
    int created = (file->state & wxioStateCreated) != 0;
    if (!x_WithDirective(log)) {
        // An existing file whose kept second line is the version directive was written with
        // directives, so a log without them doesn't append to it.
        if (!created && file->secondLine.ptr && strncmp(file->secondLine.ptr, "#Version: 1.0\n", 14) == 0)
            log->rollAfterOpen = 1;
        return 0;
    }
    if (!created) {
        log->rollAfterOpen = 1;
        return 0;
    }
    if (log->directivesWritten) return 0;
    // Set before the block is written, so a block that breaks off half-way still gets its
    // "#End-Date" at the close.
    log->directivesWritten = 1;
    x_WriteDirectiveBlock(file, log);
    return 0;
}

int WriteCloseDirectivesCB(wxioFile *file, void *arg)
{
    LogFileInfo *log = static_cast<LogFileInfo *>(arg);
    if (!log || !log->directivesWritten) return 0;
    // Cleared even if the file turns out not to be open, so the next file created for this log
    // gets a block of its own.
    log->directivesWritten = 0;
    if (!x_IsOpen(file)) {
        wxlgReport_Inform(13231, wxlgModLogging, wxlgSevInternal, log->fileName);
        return 0;
    }
    XMLCfg_RollOverT *pol = x_Policy(log);
    struct tm nt;
    x_Tm(wxlgalNow(), pol ? pol->gmt : 1, &nt);
    char line[64];
    int n = x_Stamp(line, sizeof line, "#End-Date: ", &nt);
    x_WriteText(file, line, static_cast<size_t>(n), nullptr, 0);
    wxioFileFlush(file);
    return 0;
}

// ---------------------------------------------------------------------------
// Roll-over

int wxlgShouldRollOver(int force, wxioFile *file, int64_t last, int64_t now, XMLCfg_RollOverT *pol,
                       const struct tm *lastTm, const struct tm *nowTm)
{
    // A return of 1 means the policy is held and the caller must give it back; with 0 it has been
    // released or was never obtained. Force skips the tests below but not the taking of the
    // policy.
    if (!pol || !LOG_IOSuspend(pol)) return 0;
    if (force) return 1;
    if (pol->maxLogSize > 0 && file) {
        int64_t size = wxioFileGetSize(file);
        // The size is cut to whole megabytes and must exceed the limit. With maxLogSize 10, a file
        // of 10.5 MB stays and one of 11 MB is rolled.
        if (size > 0 && static_cast<uint64_t>(size >> 20) > pol->maxLogSize) return 1;
    }
    if (pol->numSchedules == 0 || pol->frequency == 0 || !pol->schedules || !lastTm || !nowTm) {
        pol->inRollOver.store(0);
        return 0;
    }
    int dayChanged = lastTm->tm_yday != nowTm->tm_yday;
    int ydiff = nowTm->tm_yday - lastTm->tm_yday;
    // A new week shows as a weekday that went backwards or as seven days passed. Adding 365 covers
    // the turn of the year: from tm_yday 360 to 2 the difference is -358, and -358 + 365 = 7.
    int weekChanged = lastTm->tm_wday > nowTm->tm_wday || ydiff >= 7 ||
                      (nowTm->tm_year > lastTm->tm_year && ydiff + 365 >= 7);
    int64_t elapsed = now - last;
    switch (pol->frequency) {
    case 1: {
        int hourChanged = lastTm->tm_hour != nowTm->tm_hour || dayChanged || weekChanged;
        // After a full hour without a check some scheduled minute must have passed, so the list
        // need not be read. The daily and weekly cases do the same with their own spans.
        if (hourChanged && elapsed >= 3600) return 1;
        for (uint32_t i = 0; i < pol->numSchedules; ++i) {
            int m = static_cast<int>(pol->schedules[i].v[0]);
            // The first part finds a minute passed in the hour of the last check, the second one
            // reached in the current hour. For minute 30, a last check at 10:20 and now 11:05 is
            // due through the first, and 10:25 to 10:31 through the second. The lower bound is
            // exclusive and the upper inclusive, so one scheduled minute doesn't fire at two
            // successive checks.
            if ((hourChanged && m > lastTm->tm_min) || ((m > lastTm->tm_min || hourChanged) && m <= nowTm->tm_min))
                return 1;
        }
        break;
    }
    case 2: {
        if (dayChanged && elapsed >= 86400) return 1;
        int lastT = lastTm->tm_hour * 60 + lastTm->tm_min, nowT = nowTm->tm_hour * 60 + nowTm->tm_min;
        for (uint32_t i = 0; i < pol->numSchedules; ++i) {
            // Times are compared as minutes of the day, so 02:30 becomes 150.
            int pt = static_cast<int>(pol->schedules[i].v[0] * 60 + pol->schedules[i].v[1]);
            if ((dayChanged && pt > lastT) || ((pt > lastT || dayChanged) && pt <= nowT)) return 1;
        }
        break;
    }
    case 3: {
        if (weekChanged && elapsed >= 604800) return 1;
        int lastT = (lastTm->tm_wday * 24 + lastTm->tm_hour) * 60 + lastTm->tm_min;
        int nowT = (nowTm->tm_wday * 24 + nowTm->tm_hour) * 60 + nowTm->tm_min;
        for (uint32_t i = 0; i < pol->numSchedules; ++i) {
            const XMLCfg_RollOverTimeT &s = pol->schedules[i];
            // Minutes since Sunday 00:00, the scale of tm_wday. The entry 1, 2, 30 gives (24 + 2)
            // * 60 + 30 = 1590.
            int pt = static_cast<int>((s.v[0] * 24 + s.v[1]) * 60 + s.v[2]);
            if ((weekChanged && pt > lastT) || ((pt > lastT || weekChanged) && pt <= nowT)) return 1;
        }
        break;
    }
    default:
        pol->inRollOver.store(0);
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, pol->frequency, wxdgasrtEnd);
        return 0;
    }
    pol->inRollOver.store(0);
    return 0;
}

// Without force, success means the check was carried out, whether or not anything was rolled. With
// force it is returned only after an actual roll-over. rolloverBusy turns away a second entry for
// the same log and is cleared on each way out.
int wxlgAccessRollover(LogFileInfo *log, int64_t *now, int force)
{
    if (!log || !now) return WXSTATUS_LG_NOTROLLED_OVER;
    XMLCfg_RollOverT *pol = x_Policy(log);
    if (!pol || log->rolloverBusy) return WXSTATUS_LG_NOTROLLED_OVER;
    log->rolloverBusy = 1;
    // With no size limit, schedule or retention there is nothing to check. Leaving here also skips
    // the "#Date" line below.
    if (!force) {
        int noSize = pol->maxLogSize == 0;
        int noSchedule = pol->numSchedules == 0 || pol->frequency == 0;
        int noRetention = !pol->retention || (pol->retention->count == 0 && pol->retention->maxRepSize == 0);
        if (noSize && noSchedule && noRetention) {
            log->rolloverBusy = 0;
            return WXSTATUS_LG_NOTROLLED_OVER;
        }
    }
    struct tm nowTm;
    x_Tm(*now, pol->gmt, &nowTm);
    if (wxlgShouldRollOver(force, log->file, log->lastCheckTime, *now, pol, &log->lastCheckTm, &nowTm)) {
        if (x_RollNow(log, pol) != WXSTATUS_SUCCESS) {
            // The last-check time is left as it was, so a schedule that was due is still due at
            // the next check and the roll-over is tried again.
            log->rolloverBusy = 0;
            return WXSTATUS_LG_NOTROLLED_OVER;
        }
    } else if (force) {
        // Another check holds the policy: nothing was rolled over, and the
        // caller must not hear otherwise.
        log->rolloverBusy = 0;
        return WXSTATUS_LG_NOTROLLED_OVER;
    }
    // Marks a change of day within a file. The line goes through the ring like any log line, so it
    // keeps its place among the lines already buffered.
    if (nowTm.tm_yday != log->lastDirectiveDay) {
        log->lastDirectiveDay = nowTm.tm_yday;
        if (x_IsOpen(log->file) && x_WithDirective(log)) {
            char line[64];
            int n = x_Stamp(line, sizeof line, "#Date: ", &nowTm);
            wxlgWriteLogLine(&log->logBuf, line, static_cast<uint32_t>(n), log->file);
        }
    }
    log->rolloverBusy = 0;
    log->lastCheckTm = nowTm;
    log->lastCheckTime = *now;
    return WXSTATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Retention

int wxlgValidateFilenameCB(const char *path)
{
    if (!path) return 0;
    // Tries every hyphen in turn, because directories and log names may contain hyphens of their
    // own ahead of the stamp.
    for (const char *d = strchr(path, '-'); d; d = strchr(d + 1, '-')) {
        if (strlen(d) < 12) continue;
        int y = 0, mo = 0, day = 0, h = 0, mi = 0;
        char rest[101];
        rest[0] = '\0';
        int n = sscanf(d + 1, "%4d%2d%2d%2d%2d%100s", &y, &mo, &day, &h, &mi, rest);
        if (n < 5) continue;
        if (y < 1900 || mo < 1 || mo > 12 || day < 1 || day > 31) continue;
        if (n == 5 || rest[0] == '.') return 1;
    }
    return 0;
}

extern "C" int SortDirFileEnt(const void *a, const void *b)
{
    // Newest first, which puts the file that retention keeps at index 0. The times are compared
    // rather than subtracted, as a 64-bit difference may not fit the int result.
    const x_DirEnt *x = static_cast<const x_DirEnt *>(a);
    const x_DirEnt *y = static_cast<const x_DirEnt *>(b);
    if (x->mtime != y->mtime) return x->mtime > y->mtime ? -1 : 1;
    return 0;
}

void wxlgRetainRepository(const char *dir, const char *fileName, XMLCfg_RollOverT *pol)
{
    if (!pol || !pol->retention || !fileName) return;
    const XMLCfg_RetentionT *r = pol->retention;
    // Two zero limits mean that every rolled file is kept.
    if (r->count == 0 && r->maxRepSize == 0) return;

    // Only files of this log's own rolled pattern count: the part before
    // the first "." alone would tie access_log to access_log.fragment and
    // access.log to access.err.
    char path[kPathSize], base[kPathSize];
    const char *suffix = nullptr;
    if (!x_ComposePath(dir, fileName, path, sizeof path)) return;
    if (!x_RolledPattern(path, base, sizeof base, &suffix)) return;
    char scanDir[kPathSize];
    const char *slash = strrchr(base, '/');
    if (slash) snprintf(scanDir, sizeof scanDir, "%.*s", static_cast<int>(slash - base), base);
    else snprintf(scanDir, sizeof scanDir, ".");
    // A log directly under the root has its only slash at position 0, which leaves an empty
    // directory name here.
    if (!scanDir[0]) snprintf(scanDir, sizeof scanDir, "/");

    DIR *dp = opendir(scanDir);
    if (!dp) return;
    wxmmCtx *ctx = pDefaultCtx_wxmmg;
    uint32_t cap = 16, n = 0;
    x_DirEnt *ents = static_cast<x_DirEnt *>(
        wxmmMallocF(ctx, static_cast<int32_t>(cap * sizeof(x_DirEnt)), &initValZero_wxmmg, WXMM_COMMENT));
    uint64_t total = 0;
    for (struct dirent *de = readdir(dp); de; de = readdir(dp)) {
        char cand[kPathSize];
        int cl = slash ? snprintf(cand, sizeof cand, "%s/%s", scanDir, de->d_name)
                       : snprintf(cand, sizeof cand, "%s", de->d_name);
        if (cl <= 0 || static_cast<size_t>(cl) >= sizeof cand) continue;
        if (!x_MatchesRolled(cand, base, suffix) || !wxlgValidateFilenameCB(cand)) continue;
        struct stat st;
        // lstat() reports a symbolic link as itself. It then fails the isReg test below, so no
        // link is removed.
        if (lstat(cand, &st) != 0) continue;
        // The full array is copied into one twice its size, from 16 to 32 entries and so on, and
        // the old one is freed.
        if (n == cap) {
            x_DirEnt *g = static_cast<x_DirEnt *>(
                wxmmMallocF(ctx, static_cast<int32_t>(2 * cap * sizeof(x_DirEnt)), &initValZero_wxmmg, WXMM_COMMENT));
            memcpy(g, ents, cap * sizeof(x_DirEnt));
            wxmmFreeF(ents, WXMM_COMMENT);
            ents = g;
            cap *= 2;
        }
        x_DirEnt &e = ents[n++];
        e.path = static_cast<char *>(wxmmMallocF(ctx, cl + 1, nullptr, WXMM_COMMENT));
        memcpy(e.path, cand, static_cast<size_t>(cl) + 1);
        const char *nm = strrchr(e.path, '/');
        e.name = nm ? nm + 1 : e.path;
        e.mtime = static_cast<int64_t>(st.st_mtime);
        e.size = static_cast<uint64_t>(st.st_size);
        e.isReg = S_ISREG(st.st_mode);
        total += e.size;
    }
    closedir(dp);

    uint64_t running = total / 1048576;
    // Nothing is deleted if there is no age limit and the total fits. Two files are the minimum
    // because the newest one is kept in any case.
    if (!(r->count == 0 && running <= r->maxRepSize) && n >= 2) {
        qsort(ents, n, sizeof(x_DirEnt), SortDirFileEnt);
        int64_t cutoff = 0;
        if (r->count > 0) {
            int64_t now = wxlgalNow();
            uint64_t span = static_cast<uint64_t>(r->count) * x_UnitSeconds(r->unit);
            // A span reaching back beyond time 0 gives the cutoff 0 instead of a negative one. A
            // count of 7 with unit 2 puts it 604800 seconds before now.
            cutoff = span >= static_cast<uint64_t>(now) ? 0 : now - static_cast<int64_t>(span);
        }
        // Walks from the oldest file and stops before index 0. The unsigned index depends on that
        // lower bound of 1.
        for (uint32_t i = n - 1; i >= 1; --i) {
            x_DirEnt &e = ents[i];
            if (!e.isReg) continue;
            // The order is by age, so all remaining files are at least as new. With both limits
            // set, a file younger than the cutoff therefore stays even if the total is still too
            // large.
            if (r->count > 0 && e.mtime >= cutoff) break;
            if (unlink(e.path) != 0) continue;
            // Whole megabytes plus one, so even a file of a few bytes counts as 1 and lowers the
            // running total.
            uint32_t mb = static_cast<uint32_t>((e.size + 1048576) >> 20);
            if (r->maxRepSize > 0) {
                if (mb > r->maxRepSize)
                    wxlgReport_Inform(12818, wxlgModLogging, wxlgSevNotification, e.path, mb,
                                      static_cast<uint32_t>(running));
                else wxlgReport_Inform(12820, wxlgModLogging, wxlgSevNotification, e.path, mb);
                // Because of that extra megabyte a file can count for more than the total, which
                // was rounded down. running is unsigned and would wrap round in the subtraction.
                if (mb > running) break;
                running -= mb;
                if (running <= r->maxRepSize) break;
            } else {
                wxlgReport_Inform(12820, wxlgModLogging, wxlgSevNotification, e.path, mb);
            }
        }
    }
    for (uint32_t i = 0; i < n; ++i) wxmmFreeF(ents[i].path, WXMM_COMMENT);
    wxmmFreeF(ents, WXMM_COMMENT);
}

// ---------------------------------------------------------------------------
// On-demand roll-over

int wxlgaRollOverNow(const char *fileName)
{
    if (!fileName) return WXSTATUS_FAILURE;
    LogFileInfo **list = g_HTTPConfig.pConnLogFiles;
    int32_t count = list ? g_HTTPConfig.nNumConnLogFiles : 0;
    for (int32_t i = 0; i < count; ++i) {
        LogFileInfo *log = list[i];
        // Only the first log with this name is rolled. If the name is in the list but its file is
        // not open, the answer is failure and the path for closed logs is not tried.
        if (!log || strcmp(log->fileName, fileName) != 0) continue;
        int64_t now = wxlgalNow();
        int rc = x_IsOpen(log->file) ? wxlgAccessRollover(log, &now, 1) : WXSTATUS_FAILURE;
        int twinRc = WXSTATUS_SUCCESS;
        // Relies on the fragment twin standing directly behind its main log in the list.
        if (log->hasFragmentLog && i + 1 < count && list[i + 1]) {
            LogFileInfo *twin = list[i + 1];
            twinRc = x_IsOpen(twin->file) ? wxlgAccessRollover(twin, &now, 1) : WXSTATUS_FAILURE;
        }
        // The main log's result comes first. A partial roll-over is reported only when the main
        // log was rolled and the twin was not.
        if (rc != WXSTATUS_SUCCESS) return rc;
        return twinRc != WXSTATUS_SUCCESS ? WXSTATUS_LG_PARTIAL_ROLLOVER : WXSTATUS_SUCCESS;
    }
    // A name that the configuration doesn't know goes no further, so the rename below applies to
    // configured logs only.
    if (!x_IsConfiguredName(fileName)) return WXSTATUS_FAILURE;

    // A configured log that is not open: move its file aside and leave an
    // empty log file in its place.
    const XMLCfg_AccessLogDirT *d = globalCfg.accessLogDir;
    char path[kPathSize], rolled[kPathSize];
    if (!x_ComposePath(d ? d->logDir : "", fileName, path, sizeof path)) return WXSTATUS_LG_NOTROLLED_OVER;
    wxtx name = {static_cast<uint32_t>(strlen(path)), path};
    wxtx out = {sizeof rolled - 1, rolled};
    if (!wxioFileUniqueFileName(&name, &out) || out.len >= sizeof rolled - 1) return WXSTATUS_LG_NOTROLLED_OVER;
    rolled[out.len] = '\0';
    struct stat st;
    if (stat(rolled, &st) == 0) return WXSTATUS_LG_NOTROLLED_OVER;
    // A missing log file is no error: there is nothing to move, and an empty file is still
    // created.
    if (stat(path, &st) == 0 && rename(path, rolled) != 0) {
        // The old file stays as it is: creating the new one would empty it.
        wxlgReport_Inform(13230, wxlgModLogging, wxlgSevInternal, rolled, errno);
        return WXSTATUS_LG_NOTROLLED_OVER;
    }
    wxioFile *f = nullptr;
    // No callbacks are passed, so the new file gets no directive block here.
    if (wxioFileOpen(&name, wxioFtAccessLog, wxioOpenTruncate, nullptr, nullptr, &f) != 0 || !f) {
        wxlgReport_Inform(13252, wxlgModLogging, wxlgSevWarning, path, rolled);
        return WXSTATUS_FAILURE;
    }
    wxioFileClose(f, 0, nullptr, nullptr);
    return WXSTATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// The roll-over fiber

// The block starts with the fiber record, so the fiber is the block.
void wxlgFreeRollOverFiberStruct(Fiber *f) { wxmmFreeF(f, WXMM_COMMENT); }

void wxlgStartRollOverFiber(void)
{
    x_RollFiberBlk *blk = static_cast<x_RollFiberBlk *>(
        wxmmMallocF(pLifetimeCtx_wxmmg, sizeof(x_RollFiberBlk), &initValZero_wxmmg, WXMM_COMMENT));
    // Starting from now puts the first check a full period after the fiber is started.
    blk->lastCheck = wxlgalNow();
    Async_StartFiberWithFreeFunc(FiberTypeLogRollover, wxlgRollOverFiberFunc, &blk->fiber, blk, wxlgFreeRollOverFiberStruct,
                                 nullptr);
}

int32_t wxlgRollOverFiberFunc(int32_t state, void **ppArg)
{
    // A tick rate of 0 is taken as 1, since the wait would otherwise come out as no time at all.
    int64_t tps = statistics_timerIntervalsPerSecond ? statistics_timerIntervalsPerSecond : 1;
    switch (state) {
    case ASYNC_STATE_ABORT:
        return ASYNC_STATE_DONE;
    // The first run only sets the timer; the work is done in state 1, which returns to itself
    // until the fiber is aborted.
    case 0:
        FiberSynch_BlockTimedFiber(x_CheckPeriod() * tps);
        return 1;
    case 1: {
        x_RollFiberBlk *blk = static_cast<x_RollFiberBlk *>(ppArg ? *ppArg : nullptr);
        wxlgIOLogFileT *io = wxlgIOLogGetHandle();
        int64_t now = wxlgalNow();
        // A wake-up before the period has passed does no checks and only sets the timer again.
        if (blk && now - blk->lastCheck >= x_CheckPeriod()) {
            blk->lastCheck = now;
            wxlgEventRollover(0, now);
            if (io) wxlgIOLogRollover(io, now);
            LogFileInfo **list = g_HTTPConfig.pConnLogFiles;
            // A twin shares its main log's policy but has its own file and last-check time, so
            // each is judged by itself. The calls run one after the other, so neither finds the
            // policy held by the other.
            for (int32_t i = list ? g_HTTPConfig.nNumConnLogFiles - 1 : -1; i >= 0; --i)
                if (list[i]) wxlgAccessRollover(list[i], &now, 0);
        }
        FiberSynch_BlockTimedFiber(x_CheckPeriod() * tps);
        return 1;
    }
    default:
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, static_cast<int>(state), wxdgasrtEnd);
        return ASYNC_STATE_DONE;
    }
}

// ---------------------------------------------------------------------------
// Statistics callbacks of the logging group

void wxlgLogXStatsInit(int)
{
    // The catalogue's rows, one per severity, take the severities' names;
    // without statistics nothing is set.
    wxlgLoggingX *rows = wxsmRow_wxlgLoggingX(wxsmRootBlk_p.load(std::memory_order_acquire));
    if (!rows) return;
    // Bounded by the number of severities and by the rows that exist, whichever is smaller.
    for (uint32_t sev = 0; sev < WXLG_SEV_ROWS && sev < rows->hdr.Nelem; ++sev)
        wxsmChgCtxGrpWXSN(&rows[sev].name, wxSevNames[sev], static_cast<uint32_t>(strlen(wxSevNames[sev])));
    if (!bWxsmFormatNeeded.load()) wxsmFormatNeeded();
}

int wxlgLogXLastMsgID(int, char *buf, int size, int, const void *value)
{
    if (!buf || size <= 0) return 0;
    uint64_t v = 0;
    // Copied byte by byte because value need not be aligned for a 64-bit read. A null value stays
    // 0 and shows as "No Error".
    if (value) memcpy(&v, value, sizeof v);
    int32_t number = static_cast<int32_t>(static_cast<uint32_t>(v & 0xffffffffu));
    if (number == 0) {
        static const char kNone[] = "No Error";
        int n = static_cast<int>(sizeof kNone - 1);
        // Leaves room for the terminator: a buffer of 4 bytes receives "No " and 3 is returned.
        if (n > size - 1) n = size - 1;
        memcpy(buf, kNone, static_cast<size_t>(n));
        buf[n] = '\0';
        return n;
    }
    // The catalogue's text with its newline, as the event log shows it.
    wxtx text = wxlgLogMsgGet(static_cast<uint32_t>(number), wxlgModLogging, 1, nullptr);
    return wxsmSnprintf(buf, static_cast<uint32_t>(size), "%ld: %.*s", static_cast<long>(number),
                        static_cast<int>(text.ptr ? text.len : 0), text.ptr ? text.ptr : "");
}
