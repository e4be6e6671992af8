// The single-sign-on cookie cache's entries: insertion, references,
// removal by error, timer or failed update, and return to the pool only
// when the last holder lets go.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "fiber/async.h"
#include "security/wxse.h"

namespace {

struct SsoScope {
    SsoScope()
    {
        // The memory manager is started by the program's environment.
        static const bool once = [] {
            Async_Init();
            FiberSynch_TimedFiberInit();
            return true;
        }();
        (void)once;
        EXPECT_EQ(wxssoInit(), 1);
    }
    ~SsoScope() { wxssoTerm(); }
};

const wxtx kName{5, const_cast<char *>("SSOID")};
const uint8_t kValue[] = "0123456789abcdefXYZ";

TEST(WxssoCC, EntryLifeByEveryWayOut)
{
    SsoScope scope;
    ASSERT_EQ(wxssoEnabled, 1u);
    ASSERT_EQ(wxssoGitEnabled, 0u);
    ASSERT_NE(wxssoCCTab, nullptr);
    const int64_t now = time(nullptr);
    wxssoCCTableT *t = wxssoCCTab;

    // An expiry already passed is refused.
    EXPECT_EQ(wxssoCCInsert(t, 1, &kName, kValue, 19, now - 1, now + 300, now), nullptr);
    EXPECT_EQ(wxssoEntryCount(t), 0u);

    enum Way { kRemove, kTimer, kUpdatePast };
    for (Way way : {kRemove, kTimer, kUpdatePast}) {
        wxssoCCEntryT *e = wxssoCCInsert(t, 1, &kName, kValue, 19, now + 60, now + 300, now);
        ASSERT_NE(e, nullptr) << way;
        wxssoCCRef(e);   // the request's reference
        EXPECT_EQ(wxssoEntryCount(t), 1u) << way;
        switch (way) {
        case kRemove:
            wxssoCCRemove(t, e);
            wxssoCCRemove(t, e);   // a second removal changes nothing
            break;
        case kTimer: wxssoCCTmrCB(e, nullptr); break;
        case kUpdatePast:
            // The update drops the caller's reference as well.
            EXPECT_EQ(wxssoCCUpdate(t, e, now - 5, now + 300, now), nullptr);
            e = nullptr;
            break;
        }
        // No longer found, whoever still holds it.
        EXPECT_EQ(wxssoEntryCount(t), 0u) << way;
        if (e) wxssoCCDeref(t, e);   // the last holder: back to the pool
    }
    // The pool gives the same objects out again, timers and all.
    for (int i = 0; i < 3; ++i) {
        uint8_t v[20];
        memcpy(v, kValue, sizeof v);
        v[0] = static_cast<uint8_t>('a' + i);
        wxssoCCEntryT *e = wxssoCCInsert(t, 1, &kName, v, 19, now + 60, now + 300, now);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(wxssoCCUpdate(t, e, 0, now + 30, now), e);   // re-armed, kept
    }
    EXPECT_EQ(wxssoEntryCount(t), 3u);
}

}  // namespace
