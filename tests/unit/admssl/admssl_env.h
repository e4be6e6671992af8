// The one set-up of the SSL tests' program: the memory manager, the
// thread layer, the fibers, the poll registry and the address layer, as
// the administration server starts them, once for every test file.
#ifndef ADMSSL_ENV_H
#define ADMSSL_ENV_H

#include <csignal>
#include <cstdlib>

#include "fiber/async.h"
#include "io/admnet.h"
#include "logging/wxlg.h"
#include "memmgr/admmm.h"
#include "statistics/wxsm.h"
#include "threading/wxtd.h"

inline void AdmSslTestInit()
{
    static bool done = false;
    if (done) return;
    done = true;
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    signal(SIGPIPE, SIG_IGN);
    wxmmInit();
    wxtdThread_InitF(WXMM_COMMENT);
    (void)wxlgelLoadMsgFile();
    statistics_timerIntervalsPerSecond = 10;
    statistics_timerCount.store(1000);
    Async_Init();
    FiberSynch_TimedFiberInit();
    (void)marlposta::Net_Init();
}

#endif
