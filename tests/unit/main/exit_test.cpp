// The exit function records a non-zero exit once, with the code, the line
// and the source file's base name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "proc.h"
#include "process/wxproc.h"

namespace {
// Runs fn in a child with standard error captured; returns {status, text}.
std::pair<int, std::string> RunChild(void (*fn)())
{
    int p[2];
    if (pipe(p) != 0) return {-1, ""};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 2);
        close(p[0]);
        close(p[1]);
        fn();
        _exit(77);
    }
    close(p[1]);
    std::string text;
    char buf[1024];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, text};
}
}  // namespace

TEST(QuenvarExit, NonZeroCodeIsRecordedOnce)
{
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    auto r = RunChild([] { QuenvarExit(3, "/build/marlpost/src/main/somefile.cpp", 42); });
    EXPECT_EQ(r.first, 3);
    EXPECT_EQ(CountEvents(r.second, 9000), 1u) << r.second;
    EXPECT_NE(r.second.find("exiting with code 3 at line 42 of somefile.cpp"), std::string::npos) << r.second;
    EXPECT_EQ(CountEvents(r.second, 8514), 1u) << r.second;
}

TEST(QuenvarExit, ZeroCodeWritesNothing)
{
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    auto r = RunChild([] { QuenvarExit(0, __FILE__, __LINE__); });
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.second, "");
}
