// Shared set-up of the request-log, ECID, audit and I/O-log tests: the
// runtime layers, the message file, a private directory, a MainService
// thread that runs jobs for the tests, and a fixture that gives the event
// log settings of its own with a capture file in place of the event-log
// file.
#ifndef LGREQ_ENV_H
#define LGREQ_ENV_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "log_env.h"
#include "config/xmlcfg.h"
#include "io/wxio.h"
#include "logging/wxlg.h"
#include "proc.h"

const std::string &RlDir();

inline wxtx Tx(const std::string &s) { return wxtx{static_cast<uint32_t>(s.size()), const_cast<char *>(s.data())}; }

// Runs job on the MainService thread and waits for it (10 s at most).
void RunOnMainService(const std::function<void()> &job);

using RlSettings = EventLogSettings;

class RlTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The capture file's text so far.
    std::string Out();
    RlSettings s;
    std::string capturePath;
    wxioFile *capture = nullptr;

private:
    XMLCfg_EventLogT *savedEl = nullptr;
    XMLCfg_EventLogDirT *savedDir = nullptr;
    wxioFile *savedFile = nullptr;
    int64_t (*savedClock)(void) = nullptr;
};

// The lines of a text.
std::vector<std::string> Lines(const std::string &text);

#endif
