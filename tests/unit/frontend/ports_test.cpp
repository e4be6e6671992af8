// The listen states of a port as the network layer's admission events
// move them, and the Keep-Alive value.
#include <gtest/gtest.h>

#include <memory>

#include "frontend/wxfe.h"
#include "net/wxnet_int.h"

namespace {
struct Port {
    HTTP_PortInfo info{};
    std::unique_ptr<wxnetiConT> lsn = std::make_unique<wxnetiConT>();
    Port()
    {
        wxtdMutex_NewF(&info.mutex, WXMM_COMMENT);
        lsn->acceptData = &info;
        info.port = 8123;
    }
    uint32_t Event(uint32_t e)
    {
        wxnetUserEventT ev{e, lsn.get(), 0};
        HTTP_NetEvtCB(&ev);
        return info.listenState;
    }
};

TEST(FrontEndPorts, AdmissionEventsMoveTheListenState)
{
    struct Row { uint32_t from, event, to; } rows[] = {
        {0, 3, 1}, {1, 4, 0}, {1, 1, 2}, {2, 2, 1}, {3, 3, 4}, {4, 3, 4}, {4, 4, 3}, {4, 1, 5}, {5, 2, 4},
        // A backlog entered anew while suspended: the port stays suspended.
        {5, 3, 5}, {2, 3, 2},
        // After the shutdown was published nothing changes.
        {6, 1, 6}, {6, 2, 6}, {6, 3, 6}, {6, 4, 6},
        // Other event codes are ignored.
        {3, 9, 3}, {0, 0, 0}};
    for (const Row &r : rows) {
        Port p;
        p.info.listenState = r.from;
        EXPECT_EQ(p.Event(r.event), r.to) << r.from << " event " << r.event;
    }
}

TEST(FrontEndPorts, ShutdownIsPublishedToEveryPort)
{
    Port a;
    HTTP_PortInfo *saveB = g_HTTPState.portsBegin, *saveE = g_HTTPState.portsEnd;
    g_HTTPState.portsBegin = &a.info;
    g_HTTPState.portsEnd = &a.info + 1;
    EXPECT_EQ(HTTP_ShutdownAcked(), 0);
    HTTP_PublishShutdownPorts();
    EXPECT_EQ(HTTP_ShutdownAcked(), 1);
    EXPECT_EQ(a.info.listenState, 6u);
    g_HTTPState.portsBegin = saveB;
    g_HTTPState.portsEnd = saveE;
}
}  // namespace
