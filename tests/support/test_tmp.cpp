// The test program's own temporary folder (test_tmp.h).  Linked into every
// test program as an object of its own, so that the folder exists and the
// environment names it before any test or static fixture runs.
#include "test_tmp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TestTmp {
    std::string root;
    pid_t owner = 0;
};

TestTmp &State()
{
    static TestTmp t;
    return t;
}

// At the end of the program that made it (never in a child that a test
// forked): removed when every test passed, kept and named otherwise.
void x_AtExit()
{
    TestTmp &t = State();
    if (t.root.empty() || getpid() != t.owner) return;
    const testing::UnitTest *u = testing::UnitTest::GetInstance();
    if (u && u->Failed()) {
        fprintf(stderr, "test files kept in %s\n", t.root.c_str());
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(t.root, ec);
}

void x_Make()
{
    TestTmp &t = State();
    if (!t.root.empty()) return;
    const char *base = getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    std::string tmpl = std::string(base) + "/marlpost-tests-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        fprintf(stderr, "cannot make a temporary folder under %s: %s\n", base, strerror(errno));
        abort();
    }
    // Open to all, sticky, as the system's own temporary folder is: a
    // server that a test runs under another identity writes here too.
    chmod(tmpl.c_str(), 01777);
    t.root = tmpl;
    t.owner = getpid();
    // The test framework's record must outlive the handler below, which
    // asks it whether a test failed: made first, it is destroyed after.
    testing::UnitTest::GetInstance();
    setenv("TMPDIR", t.root.c_str(), 1);
    setenv("TEST_TMPDIR", t.root.c_str(), 1);
    atexit(x_AtExit);
}

// Made while the program starts, before main and the test fixtures.
const bool g_made = (x_Make(), true);

}  // namespace

const std::string &TestTmpRoot()
{
    x_Make();
    return State().root;
}

std::string TestTmpPath(const std::string &name) { return TestTmpRoot() + "/" + name; }

void TestTmpTemplate(char *buf, size_t size, const char *stem)
{
    const std::string p = TestTmpPath(stem);
    if (p.size() + 1 > size) {
        fprintf(stderr, "temporary path too long: %s\n", p.c_str());
        abort();
    }
    memcpy(buf, p.c_str(), p.size() + 1);
}
