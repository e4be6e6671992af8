// Shared set-up of the network-layer tests: memory manager and thread
// table once per program, SIGPIPE ignored, and a bounded wait helper.
#ifndef NETCORE_ENV_H
#define NETCORE_ENV_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "memmgr/wxmm.h"
#include "net/wxnet_int.h"
#include "proc.h"
#include "threading/wxtd.h"

inline void NetTestInit()
{
    static bool done = false;
    if (done) return;
    done = true;
    signal(SIGPIPE, SIG_IGN);
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    wxmmInit();
    wxtdThread_InitF(WXMM_COMMENT);
}

// The layer started for one test and shut down after it.
class NetLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        NetTestInit();
        ASSERT_EQ(wxnetStartup(), 0u);
    }
    void TearDown() override { wxnetShutdown(); }
};

// Parameters like the origin side's.
inline wxnetUserParamsT TestUserParams(uint32_t maxIncon = 0, uint32_t limit2 = 16)
{
    wxnetUserParamsT p;
    memset(&p, 0, sizeof p);
    p.flags = 0x31;
    p.bufSize = 32768;
    p.sndBuf = 32768;
    p.rcvBuf = 32768;
    p.maxIncon = maxIncon;
    p.limit2 = limit2;
    p.lingerTime = 10000;
    p.count = 1;
    return p;
}

#endif
