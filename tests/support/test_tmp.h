// Every test program keeps its files in a folder of its own under the
// system's temporary folder, made before the first test runs and removed
// when the program ends with no failed test; after a failure it stays and
// its path is printed.  TMPDIR and TEST_TMPDIR name it, so that
// testing::TempDir() and the programs a test starts write there too.
#pragma once

#include <cstddef>
#include <string>

// The program's own temporary folder, without a trailing slash.
const std::string &TestTmpRoot();

// A path in that folder.
std::string TestTmpPath(const std::string &name);

// Writes "<root>/<stem>" into buf (a mkstemp or mkdtemp template when the
// stem ends in XXXXXX); fails the program when it does not fit.
void TestTmpTemplate(char *buf, size_t size, const char *stem);

// Declares a char array VAR holding such a template.
#define TEST_TMP_TEMPLATE(var, stem) \
    char var[256];                   \
    TestTmpTemplate(var, sizeof var, stem)
