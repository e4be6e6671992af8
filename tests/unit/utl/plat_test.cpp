// File, directory and environment wrappers, and resource usage.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "test_tmp.h"

namespace {

// Runs the file, directory, environment and resource usage wrappers on the real system and
// compares them with direct calls such as stat and fcntl and with /proc. Tests that need files
// work in a TempDir, filled by Touch or by the wrappers, and its destructor removes the tree. The
// umask, working directory and environment belong to the whole process, so a test that changes one
// puts it back or runs the change in a child process. Directory scans start from a NewScan record,
// and their entries are read before the context is freed.
struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp fills in the trailing X characters in the array itself and returns that same
        // buffer, so path keeps its own copy.
        TEST_TMP_TEMPLATE(tmpl, "h4b_plat_XXXXXX");
        const char *d = mkdtemp(tmpl);
        path = d ? d : "";
    }
    ~TempDir()
    {
        // The quotes keep a path with spaces as a single argument. A failed removal is printed but
        // does not fail the test.
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", path.c_str());
    }
    std::string operator/(const std::string &n) const { return path + "/" + n; }
};

// Creates the file or empties an existing one; its directory must exist. A failed ASSERT ends this
// helper but not the calling test.
void Touch(const std::string &p, const std::string &text = "")
{
    FILE *f = fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr) << p;
    fputs(text.c_str(), f);
    fclose(f);
}

TEST(FileOpen, ModesAndResults)
{
    TempDir td;
    // A known umask makes the mode check below independent of the environment: 0640 with 022
    // masked out is still 0640.
    mode_t old = umask(022);
    struct Case {
        std::string path;
        int         mode;
        int         rc;
    } cases[] = {
        {td / "missing/dir/f.log", WXUT_FMODE_APPEND, WXUT_FOPEN_NOENT},
        {td.path, WXUT_FMODE_APPEND, WXUT_FOPEN_ISDIR},
        {td.path, WXUT_FMODE_TRUNCATE, WXUT_FOPEN_ISDIR},
        {td / "f.log", 4, WXUT_FOPEN_OTHER},
        {td / "f.log", 0, WXUT_FOPEN_OTHER},
        {td / "nofile", WXUT_FMODE_READ, WXUT_FOPEN_NOENT},
        {td / "f.log", WXUT_FMODE_APPEND, WXUT_FOPEN_OK},
        // Through a file, and longer than a path may be: no path at all.
        {td / "f.log/below", WXUT_FMODE_APPEND, WXUT_FOPEN_INVAL},
        {td / std::string(5000, 'n'), WXUT_FMODE_TRUNCATE, WXUT_FOPEN_INVAL},
        {td / std::string(300, 'n'), WXUT_FMODE_TRUNCATE, WXUT_FOPEN_INVAL},
    };
    // The rows run in order on one directory. The seventh creates f.log, and the row for
    // f.log/below needs it to exist as a plain file; otherwise the failure would be a missing
    // directory.
    for (const Case &c : cases) {
        int fd = -1;
        EXPECT_EQ(File_Open(&fd, c.path.c_str(), c.mode), c.rc) << c.path << " mode " << c.mode;
        if (c.rc == WXUT_FOPEN_OK) {
            EXPECT_GE(fd, 0);
            // Close-on-exec keeps the descriptor from being passed on to programs the process
            // starts.
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
            File_Close(fd);
        }
    }
    struct stat st;
    ASSERT_EQ(stat((td / "f.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No path, or no place for the descriptor, opens nothing.
    int fd = -1;
    EXPECT_EQ(File_Open(&fd, nullptr, WXUT_FMODE_APPEND), WXUT_FOPEN_INVAL);
    EXPECT_EQ(File_Open(nullptr, (td / "g.log").c_str(), WXUT_FMODE_APPEND), WXUT_FOPEN_INVAL);
    // A refused open leaves the caller's descriptor variable as it was.
    EXPECT_EQ(fd, -1);
    // The path was valid, so this shows that the null descriptor pointer was refused before any
    // file was created.
    EXPECT_NE(access((td / "g.log").c_str(), F_OK), 0);
    umask(old);
}

// The reasons an open fails, as the results the file layer reports them
// by (the pid file's and the logs' messages).
TEST(FileOpen, ResultOfEachReason)
{
    // Several errno values share one result: EACCES with EPERM, EMFILE with ENFILE, and EINVAL
    // with ENOTDIR and ENAMETOOLONG. EIO and ENOSPC have none of their own and give
    // WXUT_FOPEN_OTHER.
    const struct {
        int err, rc;
    } rows[] = {{EEXIST, WXUT_FOPEN_EXISTS}, {ENOENT, WXUT_FOPEN_NOENT},     {EACCES, WXUT_FOPEN_ACCESS},
                {EPERM, WXUT_FOPEN_ACCESS},  {EINVAL, WXUT_FOPEN_INVAL},     {ENOTDIR, WXUT_FOPEN_INVAL},
                {ENAMETOOLONG, WXUT_FOPEN_INVAL}, {EISDIR, WXUT_FOPEN_ISDIR}, {EMFILE, WXUT_FOPEN_MFILE},
                {ENFILE, WXUT_FOPEN_MFILE},  {EIO, WXUT_FOPEN_OTHER},        {ENOSPC, WXUT_FOPEN_OTHER}};
    for (const auto &r : rows) EXPECT_EQ(File_OpenResultOfErrno(r.err), r.rc) << strerror(r.err);
}

TEST(FileOpen, AppendTruncateReadAndDescriptorCalls)
{
    TempDir td;
    std::string p = td / "data.txt";
    int fd = -1;
    ASSERT_EQ(File_Open(&fd, p.c_str(), WXUT_FMODE_TRUNCATE), 0);
    // The result is 1 for success and not the number of bytes, whereas File_Open and File_Close
    // return 0 for success.
    EXPECT_EQ(File_Write(fd, "hello ", 6), 1);
    struct iovec iov[2] = {{(void *)"wor", 3}, {(void *)"ld", 2}};
    EXPECT_EQ(File_WriteV(fd, iov, 2), 1);
    EXPECT_EQ(File_Flush(fd), 1);
    // 6 bytes from the plain write plus 3 and 2 from the vector.
    EXPECT_EQ(File_Size(fd), 11);
    EXPECT_EQ(File_Close(fd), 0);
    ASSERT_EQ(File_Open(&fd, p.c_str(), WXUT_FMODE_APPEND), 0);
    EXPECT_EQ(File_Write(fd, "!", 1), 1);
    File_Close(fd);
    ASSERT_EQ(File_Open(&fd, p.c_str(), WXUT_FMODE_READ), 0);
    char buf[32] = {};
    size_t n = 0;
    // Asking for 32 bytes when 12 are left still succeeds; the count comes back in n, and buf is
    // not terminated by the call.
    EXPECT_EQ(File_Read(fd, buf, sizeof buf, &n), 1);
    EXPECT_EQ(std::string(buf, n), "hello world!");
    // Offset 6 is the "w", just after "hello ".
    EXPECT_EQ(File_Seek(fd, 6, SEEK_SET), 1);
    EXPECT_EQ(File_Read(fd, buf, 5, &n), 1);
    EXPECT_EQ(std::string(buf, n), "world");
    EXPECT_EQ(File_Write(fd, "x", 1), 0);   // opened for reading
    EXPECT_EQ(File_Set_NonBlocking(fd), 1);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(File_UnSet_NonBlocking(fd), 1);
    EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    File_Close(fd);
    // fd still holds the number of the closed descriptor. The size call reports that with -1,
    // while the others return 0.
    EXPECT_EQ(File_Size(fd), -1);
    EXPECT_EQ(File_Seek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(File_Set_NonBlocking(fd), 0);
    EXPECT_EQ(File_GetStderrFD(), 2);
    ASSERT_EQ(File_Open(&fd, p.c_str(), WXUT_FMODE_TRUNCATE), 0);
    // Opening with truncation has already emptied the twelve bytes before anything is written.
    EXPECT_EQ(File_Size(fd), 0);
    File_Close(fd);
}

TEST(FileInfo, StatBasedQueries)
{
    TempDir td;
    std::string p = td / "a.txt";
    Touch(p, "12345");
    // Setting a fixed access and modification time gives the queries below a known answer.
    struct timespec times[2] = {{784111777, 0}, {784111777, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    int64_t mtime = 0;
    uint64_t size = 99;
    EXPECT_EQ(File_GetInfo(p.c_str(), &mtime, &size), 1);
    EXPECT_EQ(mtime, 784111777);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(File_GetInfo((td / "none").c_str(), &mtime, &size), 0);
    // Failure overwrites the size with 0, so a caller does not keep the 5 from the earlier call.
    EXPECT_EQ(size, 0u);
    struct tm tm {};
    EXPECT_EQ(File_GetLastMod(p.c_str(), &tm, 1), 1);
    // tm_year counts from 1900, so 94 is 1994. The hour is in UTC: 784111777 modulo 86400 leaves
    // 31777 seconds, which is 8 hours and 49 minutes.
    EXPECT_EQ(tm.tm_year, 94);
    EXPECT_EQ(tm.tm_hour, 8);
    struct tm keep {};
    // The marker value shows that a failed call leaves the caller's structure alone, unlike
    // File_GetInfo with its size.
    keep.tm_year = 3;
    EXPECT_EQ(File_GetLastMod((td / "none").c_str(), &keep, 1), 0);
    EXPECT_EQ(keep.tm_year, 3);
    EXPECT_EQ(Platform_IsAFile(p.c_str()), 1);
    EXPECT_EQ(Platform_DoesFileExist(p.c_str()), 1);
    EXPECT_EQ(Platform_IsAFile(td.path.c_str()), 0);
    EXPECT_EQ(Platform_DoesFileExist((td / "none").c_str()), 0);
    FILE *fp = fopen(p.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(Util_GetFileSize(fp), 5);
    fclose(fp);
}

TEST(FileMove, ReplacesTheTargetAndLeavesMode0600)
{
    TempDir td;
    std::string from = td / "new.log", to = td / "old.log";
    Touch(from, "new");
    Touch(to, "old");
    // Neither file starts with 0600, so finding that mode afterwards proves that the move sets it.
    chmod(from.c_str(), 0644);
    chmod(to.c_str(), 0666);
    EXPECT_EQ(Platform_MoveFile(from.c_str(), to.c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(Platform_IsAFile(from.c_str()), 0);
    // The source is gone, so a second move fails. The deletion that follows succeeds, which shows
    // that the failed move left the target in place.
    EXPECT_EQ(Platform_MoveFile(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(Platform_DeleteFile(to.c_str()), 1);
    EXPECT_EQ(Platform_DeleteFile(to.c_str()), 0);
}

TEST(DirectoryPart, FilesDirectoriesAndMissingPaths)
{
    TempDir td;
    ASSERT_EQ(mkdir((td / "a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((td / "a/b").c_str(), 0700), 0);
    Touch(td / "a/b/file.xml");
    // A file gives the directory that holds it, an existing directory gives itself, and a missing
    // path gives NULL even though its parent exists.
    struct Case {
        std::string path;
        std::string expect;   // empty: NULL result
    } cases[] = {
        {td / "a/b/file.xml", td / "a/b"},
        {td / "a/b", td / "a/b"},
        {td / "a/b/none.xml", ""},
        {"/", "/"},
    };
    for (const Case &c : cases) {
        char *d = Platform_GetDirectoryPart(c.path.c_str());
        if (!c.expect.empty()) {
            ASSERT_NE(d, nullptr) << c.path;
            EXPECT_EQ(std::string(d), c.expect);
            // The string comes from the default context and belongs to the caller, who frees it.
            EXPECT_EQ(wxmmGetBlkCtx(d), pDefaultCtx_wxmmg);
            wxmmFreeF(d, WXMM_COMMENT);
        } else {
            EXPECT_EQ(d, nullptr) << c.path;
        }
    }
    char *cwd = Platform_GetWorkingDirectory();
    ASSERT_NE(cwd, nullptr);
    // A bare file name has no directory in it, so the result is "." and not an absolute path.
    ASSERT_EQ(chdir((td / "a/b").c_str()), 0);
    char *d = Platform_GetDirectoryPart("file.xml");
    EXPECT_STREQ(d, ".");
    wxmmFreeF(d, WXMM_COMMENT);
    // The working directory is shared by the whole process, so it goes back to the saved one
    // before later tests run.
    ASSERT_EQ(chdir(cwd), 0);
    // The block has room for 4096 bytes and a terminator, whatever the length of the path in it.
    EXPECT_EQ(wxmmGetBlkSize(cwd), 4097u);
    wxmmFreeF(cwd, WXMM_COMMENT);
}

// Runs in the child process of EXPECT_EXIT, so the caller's directory stays put. Exit code 0 means
// the expected NULL and 1 a path; 2 and 3 mean that the setup failed.
[[noreturn]] void RunDeepWorkingDirectory(const std::string &base)
{
    if (chdir(base.c_str()) != 0)
        _exit(2);
    // 200 characters fit a single path component. Each level is made and entered by its relative
    // name, because the full path soon becomes too long to pass to a call.
    std::string name(200, 'd');
    for (int i = 0; i < 25; i++) {   // 25 × 201 bytes: past 4096
        if (mkdir(name.c_str(), 0700) != 0 || chdir(name.c_str()) != 0)
            _exit(3);
    }
    _exit(Platform_GetWorkingDirectory() == nullptr ? 0 : 1);
}

TEST(DirectoryPart, WorkingDirectoryLongerThan4096GivesNull)
{
    TempDir td;
    EXPECT_EXIT(RunDeepWorkingDirectory(td.path), ::testing::ExitedWithCode(0), "");
}

// Starts a scan record from zero with the context it allocates from. Each scan needs a new one,
// since scanning a record twice aborts.
DirScanT NewScan(wxmmCtx *ctx)
{
    DirScanT s;
    memset(&s, 0, sizeof s);
    s.flags = DIRSCAN_INIT | DIRSCAN_CTX;
    s.pCtx = ctx;
    return s;
}

// A filter returning 0 drops the entry; any other value keeps it.
int RejectAll(const char *) { return 0; }
int OnlyTxt(const char *p) { return strstr(p, ".txt") != nullptr; }

TEST(DirScan, PrefixFilterAndSizes)
{
    TempDir td;
    Touch(td / "access_log.txt", "abc");
    Touch(td / "access_log-202612151750.txt", "12345");
    Touch(td / "access_logger", "1");
    Touch(td / "event_log.txt", "zz");
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);

    DirScanT s = NewScan(ctx);
    // The extension does not take part in the match: "access_log.txt" selects names that start
    // with "access_log", so access_logger is listed and event_log.txt is not.
    ASSERT_EQ(Platform_DirScan(&s, td.path.c_str(), "access_log.txt", nullptr), 0);
    std::set<std::string> names;
    for (uint32_t i = 0; i < s.nEntries; i++) {
        std::string p = s.pEntries[i].pPath;
        EXPECT_EQ(s.pEntries[i].pathLen, p.size());
        // Entries hold the full path, so the directory and its slash are cut off. The set makes
        // the order of listing irrelevant.
        names.insert(p.substr(td.path.size() + 1));
    }
    EXPECT_EQ(names, (std::set<std::string>{"access_log.txt", "access_log-202612151750.txt", "access_logger"}));
    // 3 + 5 + 1 bytes; the file that was not selected adds nothing.
    EXPECT_EQ(s.totalSize, 9u);
    EXPECT_TRUE(s.flags & DIRSCAN_SCANNED);
    EXPECT_EQ(s.dirLen, td.path.size());

    DirScanT f = NewScan(ctx);
    ASSERT_EQ(Platform_DirScan(&f, td.path.c_str(), "access_log.txt", OnlyTxt), 0);
    // The filter applies on top of the prefix, so access_logger drops out of the three.
    EXPECT_EQ(f.nEntries, 2u);

    DirScanT r = NewScan(ctx);
    // Rejecting every entry is not an error: the scan returns 0 with an empty list.
    ASSERT_EQ(Platform_DirScan(&r, td.path.c_str(), nullptr, RejectAll), 0);
    EXPECT_EQ(r.nEntries, 0u);
    EXPECT_EQ(r.totalSize, 0u);

    // Without a prefix every entry is listed, "." and ".." too; more than 10
    // entries grow the array.
    for (int i = 0; i < 15; i++)
        Touch(td / ("n" + std::to_string(i)));
    DirScanT all = NewScan(ctx);
    ASSERT_EQ(Platform_DirScan(&all, td.path.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(all.nEntries, 4u + 15u + 2u);

    DirScanT missing = NewScan(ctx);
    EXPECT_EQ(Platform_DirScan(&missing, (td / "nodir").c_str(), nullptr, nullptr), 5);
    // The five scans share this context, so it is freed after the last entry has been read.
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

TEST(DirScan, LargeFileListsTheLow32BitsOfItsSize)
{
    TempDir td;
    std::string p = td / "big.bin";
    int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    const uint64_t big = (5ULL << 30) + 123;   // sparse, 5 GB + 123
    // Extending the file this way writes no data, but a file system may refuse the size, and then
    // the test is skipped.
    if (ftruncate(fd, (off_t)big) != 0) {
        close(fd);
        GTEST_SKIP() << "no large sparse files here";
    }
    close(fd);
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    DirScanT s = NewScan(ctx);
    ASSERT_EQ(Platform_DirScan(&s, td.path.c_str(), "big", nullptr), 0);
    ASSERT_EQ(s.nEntries, 1u);
    // 5368709243 does not fit 32 bits; the entry keeps 5368709243 - 4294967296 = 1073741947.
    EXPECT_EQ(s.pEntries[0].size, (uint32_t)big);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

TEST(DirScanDeath, ScanningARecordTwiceIsAnAssertion)
{
    TempDir td;
    // The abort happens in a child process, so the test program itself continues.
    EXPECT_EXIT(
        {
            DirScanT s = NewScan(pDefaultCtx_wxmmg);
            Platform_DirScan(&s, td.path.c_str(), nullptr, nullptr);
            Platform_DirScan(&s, td.path.c_str(), nullptr, nullptr);
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

TEST(Environment, GetAndSet)
{
    EXPECT_EQ(Platform_SetEnvVariable("H4B_TEST_VAR", "v1"), 0);
    EXPECT_STREQ(Platform_GetEnvVariable("H4B_TEST_VAR"), "v1");
    EXPECT_EQ(Platform_SetEnvVariable("H4B_TEST_VAR", "v2"), 0);   // overwrites
    EXPECT_STREQ(Platform_GetEnvVariable("H4B_TEST_VAR"), "v2");
    unsetenv("H4B_TEST_VAR");
    EXPECT_EQ(Platform_GetEnvVariable("H4B_TEST_VAR"), nullptr);
    // An equals sign ends the name in an environment entry, so setenv refuses a name that contains
    // one.
    EXPECT_NE(Platform_SetEnvVariable("BAD=NAME", "x"), 0);
}

TEST(ResourceUsage, ResidentSizeInKilobytes)
{
    wxutRusageInit();
    struct rusage ru;
    ASSERT_EQ(wxutGetRusage(RUSAGE_SELF, &ru), 0);
    FILE *f = fopen("/proc/self/statm", "r");
    ASSERT_NE(f, nullptr);
    unsigned long size = 0, resident = 0;
    // The first two numbers are the total and the resident size, both counted in pages.
    ASSERT_EQ(fscanf(f, "%lu %lu", &size, &resident), 2);
    fclose(f);
    long kb = (long)(resident * (unsigned long)sysconf(_SC_PAGESIZE) / 1024);
    // ru_maxrss is compared with the resident size of this moment and not with a peak. The margin
    // of 20 percent plus 1024 kB allows for memory that changes between the two readings.
    EXPECT_NEAR((double)ru.ru_maxrss, (double)kb, kb * 0.2 + 1024);
    // Resident memory is part of the total size; the 1 makes room for equality.
    EXPECT_LT(ru.ru_maxrss, (long)(size * (unsigned long)sysconf(_SC_PAGESIZE) / 1024) + 1);
    wxutRusageTerm();
}

// The private figure grows with memory the process writes and not with
// the pages of a file it maps and reads, which the resident size counts.
TEST(ResourceUsage, PrivateResidentLeavesMappedFilesOut)
{
    // 32 MiB is large enough to stand out from the other memory changes of the process.
    constexpr size_t kLen = 32u << 20;
    TempDir td;
    const std::string path = td.path + "/mapped";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string chunk(1u << 20, 'x');
    for (size_t done = 0; done < kLen; done += chunk.size())
        ASSERT_EQ(write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    const auto residentBytes = [] {
        FILE *f = fopen("/proc/self/statm", "r");
        unsigned long size = 0, resident = 0;
        if (!f || fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
        if (f) fclose(f);
        return static_cast<uint64_t>(resident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    };

    // Both baselines are taken after the write buffer exists, so its 1 MiB is not mistaken for
    // growth.
    const uint64_t private0 = wxutPrivateResidentBytes(), resident0 = residentBytes();
    ASSERT_GT(private0, 0u);
    void *map = mmap(nullptr, kLen, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    unsigned sum = 0;
    // A mapping costs no resident memory until its pages are touched, so one byte is read from
    // each 4096. Checking the sum, 120 × 8192 = 983040, keeps the reads in use.
    for (size_t at = 0; at < kLen; at += 4096) sum += static_cast<const unsigned char *>(map)[at];
    EXPECT_EQ(sum, 'x' * (kLen / 4096));
    EXPECT_GT(residentBytes(), resident0 + kLen / 2);
    // The resident size has to rise by more than 16 MiB while the private figure may move by less
    // than 4 MiB, so the two cannot be confused.
    EXPECT_LT(wxutPrivateResidentBytes(), private0 + kLen / 8);

    char *own = static_cast<char *>(mmap(nullptr, kLen, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(own, MAP_FAILED);
    // Anonymous pages become private resident memory when they are written, so the whole block is
    // filled before measuring.
    memset(own, 1, kLen);
    EXPECT_GT(wxutPrivateResidentBytes(), private0 + kLen / 2);
    munmap(own, kLen);
    munmap(map, kLen);
    close(fd);
}

}  // namespace
