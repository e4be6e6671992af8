// Shared set-up of the event-log tests: memory manager, threads, message
// file, a private directory, and a fixture that gives the event log
// settings of its own and a capture file in place of the event-log file.
#ifndef LGEVENT_ENV_H
#define LGEVENT_ENV_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "log_env.h"
#include "config/xmlcfg.h"
#include "io/wxio.h"
#include "logging/wxlg.h"
#include "proc.h"

const std::string &LgDir();

inline wxtx Tx(const std::string &s) { return wxtx{static_cast<uint32_t>(s.size()), const_cast<char *>(s.data())}; }

// 2010-12-19 10:00:00 UTC.
constexpr int64_t kFixedTime = 1292752800;

using LgSettings = EventLogSettings;

class LgTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The capture file's text so far.
    std::string Out();
    // A fresh capture file.
    void Reopen();
    LgSettings s;
    std::string capturePath;
    wxioFile *capture = nullptr;

private:
    XMLCfg_EventLogT *savedEl = nullptr;
    XMLCfg_EventLogDirT *savedDir = nullptr;
    wxioFile *savedFile = nullptr;
    int64_t (*savedClock)(void) = nullptr;
    char savedLogDir[512];
    char savedLogFile[128];
};

#endif
