// Texts of network errors and the network statistics callbacks.
#include <string>

#include "netcore_env.h"

namespace {

std::string Str(const wxtx &t) { return t.ptr ? std::string(t.ptr, t.len) : std::string(); }

struct ErrCase {
    const char *what;
    void (*fn)(const wxnetErrT *, wxtx *);
    wxnetErrT err;
    const char *want;
};

TEST(NetErr, Texts)
{
    const ErrCase cases[] = {
        {"cmd 0", wxnetErrGetCmdMsg, {0, 0, 0, 0}, "initialization"},
        {"cmd 10", wxnetErrGetCmdMsg, {10, 0, 0, 0}, "resolve"},
        {"cmd 14", wxnetErrGetCmdMsg, {14, 0, 0, 0}, "other"},
        {"cmd out of range", wxnetErrGetCmdMsg, {15, 0, 0, 0}, ""},
        {"pri 0", wxnetErrGetPriMsg, {0, 0, 0, 0}, "success"},
        {"pri 2819", wxnetErrGetPriMsg, {0, 2819, 0, 0}, "closed"},
        {"pri 2830", wxnetErrGetPriMsg, {0, 2830, 0, 0}, "failure"},
        {"pri unknown", wxnetErrGetPriMsg, {0, 2831, 0, 0}, ""},
        {"gen 12345", wxnetErrGetGenMsg, {0, 0, 12345, 0}, "12345"},
        {"gen 2819", wxnetErrGetGenMsg, {0, 0, 2819, 0}, "closed"},
        {"gen all ones", wxnetErrGetGenMsg, {0, 0, 0xffffffffu, 0}, "4294967295"},
        {"ose -1", wxnetErrGetOsdMsg, {0, 0, 0, 0xffffffffu}, "4294967295"},
        {"ose 111", wxnetErrGetOsdMsg, {0, 0, 0, 111}, "Connection refused"},
    };
    for (const ErrCase &c : cases) {
        wxtx t{99, nullptr};
        c.fn(&c.err, &t);
        EXPECT_EQ(Str(t), c.want) << c.what;
        EXPECT_EQ(t.len, strlen(c.want)) << c.what;
    }
}

TEST(NetErr, SslCodesGoToTheToolkitTable)
{
    // In the SSL ranges the general text is the toolkit's text of the code,
    // whatever the table holds; outside them a number.
    for (uint32_t gen : {28750u, 29249u, 43000u, 43499u}) {
        wxtx a{0, nullptr}, b{0, nullptr};
        wxnetErrT e{0, 0, gen, 0};
        wxnetErrGetGenMsg(&e, &a);
        wxnetErrGetNzMsg(gen, &b);
        EXPECT_EQ(Str(a), Str(b)) << gen;
    }
    // The toolkit's first code has a text of its own, not digits.
    wxtx first{0, nullptr};
    wxnetErrT e28750{0, 0, 28750, 0};
    wxnetErrGetGenMsg(&e28750, &first);
    EXPECT_GT(first.len, 0u);
    EXPECT_NE(Str(first), "28750");
    wxtx t{0, nullptr};
    wxnetErrT e{0, 0, 29250, 0};
    wxnetErrGetGenMsg(&e, &t);
    EXPECT_EQ(Str(t), "29250");
    // An unknown toolkit code has no text.
    wxnetErrGetNzMsg(1, &t);
    EXPECT_EQ(t.len, 0u);
}

TEST(NetErr, TextsArePerThread)
{
    wxtx mine{0, nullptr};
    wxnetErrT e{0, 0, 111111, 0};
    wxnetErrGetGenMsg(&e, &mine);
    std::thread other([] {
        wxtx t{0, nullptr};
        wxnetErrT o{0, 0, 222222, 0};
        wxnetErrGetGenMsg(&o, &t);
        EXPECT_EQ(Str(t), "222222");
    });
    other.join();
    EXPECT_EQ(Str(mine), "111111");
}

TEST(NetStats, OneRowAndTheStateName)
{
    EXPECT_EQ(wxnetStatsYCnt(0), 1u);
    char buf[32];
    EXPECT_EQ(WxnetStatsYStateDsp(nullptr, buf, sizeof buf, "State", 3), 13);
    EXPECT_STREQ(buf, "LearnFastPath");
    // Cut to the buffer, NUL included.
    char small[6];
    EXPECT_EQ(WxnetStatsYStateDsp(nullptr, small, sizeof small, "State", 7), 5);
    EXPECT_STREQ(small, "UseAs");
    // A value outside the table gives the empty row.
    EXPECT_EQ(WxnetStatsYStateDsp(nullptr, buf, sizeof buf, "State", 1000), 0);
    EXPECT_STREQ(buf, "");
}

}  // namespace
