// The memory of large authenticated bodies on the real marlposta: a form
// of 15 MB takes tens of megabytes while its request runs (the body, its
// form values); once the request is done those pages go back to the
// system, so that ten such forms one after another and ten at once leave
// the resident size near where it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "admin_port.h"
#include "proc.h"

namespace {
// The server's resident memory in kilobytes (field "VmRSS:"), or its
// peak so far ("VmHWM:").
long ResidentKb(int pid, const char *field = "VmRSS:")
{
    const std::string s = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t p = s.find(field);
    return p == std::string::npos ? -1 : atol(s.c_str() + p + strlen(field));
}
}  // namespace

TEST(MarlpostaBodyMemory, LargeAuthenticatedBodiesGiveTheirMemoryBack)
{
    if (SanitizerKeepsFreedMemory()) GTEST_SKIP() << "resident size is the sanitizer's";
    AdminPortServer s;
    ASSERT_TRUE(s.Start()) << s.startError;
    const std::string file = s.tmp.File("form");
    WriteFile(file, "SCREEN_ID=CGA_Menu&ACTION=Show&filler=" + std::string(15000000, 'f'));
    const auto post = [&] { return s.Curl({"-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Expect:",
                                           "--data-binary", "@" + file, s.Url()}); };
    // The first request makes what the server keeps for good.
    ASSERT_EQ(s.Curl({"-s", "-o", "/dev/null", "-w", "%{http_code}", s.Url()}), "200");
    const long before = ResidentKb(s.pid);
    ASSERT_GT(before, 0);
    // One after another, then ten at once.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(post(), "200") << i;
    std::vector<std::string> codes(10);
    std::vector<std::thread> clients;
    for (int i = 0; i < 10; ++i) clients.emplace_back([&, i] { codes[i] = post(); });
    for (auto &c : clients) c.join();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(codes[i], "200") << i;
    const long peak = ResidentKb(s.pid, "VmHWM:");
    ASSERT_GT(peak - before, 30 * 1024) << "the forms took less than a form's size";
    long after = 0;
    // The last requests' memory goes when their connections are done with
    // it, just after the answers: most of what the forms took comes back.
    const bool back = WaitFor([&] { return (after = ResidentKb(s.pid)) - before < (peak - before) / 2; }, 10000);
    EXPECT_TRUE(back) << before << " kB, " << peak << " kB at the peak, then " << after << " kB";
    std::printf("marlposta resident: %ld kB before, %ld kB at the peak, %ld kB after twenty forms\n", before, peak,
                after);
}
