// Runs a program as a child process with a given environment, collects its
// standard output and standard error, and bounds it in time.
#ifndef TESTS_PROC_H
#define TESTS_PROC_H

#include <string>
#include <vector>

struct ProcResult {
    int         status = -1;   // exit status, or 128 + signal, or -1 on timeout
    std::string out;
    std::string err;
};

// argv[0] is the program path.  env entries are "NAME=value"; the child
// gets exactly these (plus PATH).
ProcResult RunProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                      int timeoutMs = 20000);

// A fresh temporary directory, removed with its contents by the destructor.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string File(const std::string &name) const { return path + "/" + name; }
};

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &text);
bool FileExists(const std::string &path);
bool ProcessAlive(int pid);
// Sends SIGTERM and waits up to timeoutMs for the process to go; SIGKILL after.
bool StopProcess(int pid, int timeoutMs = 20000);
size_t CountOccurrences(const std::string &hay, const std::string &needle);
// The installed sample configuration with its CACHE element naming home
// as its installation home, so a server or loader run with
// TAVRIN_HOME=home picks that element.
std::string SampleConfigFor(const std::string &home);

#endif
