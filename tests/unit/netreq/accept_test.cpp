// Accepting when the process has no descriptor left, or the system no file
// or buffer: the listener rests instead of being polled on, the event log
// hears of it once, and what waited is accepted once accepting works again.
#include "netreq_env.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/resource.h>

namespace {

// The accept hook: counts the accepts tried and fails them with the
// errno set, none while 0.
std::atomic<int> g_tries{0};
std::atomic<int> g_fail{0};
int CountingFault()
{
    g_tries.fetch_add(1);
    return g_fail.load();
}

struct AcceptHook {
    explicit AcceptHook(int e)
    {
        g_tries.store(0);
        g_fail.store(e);
        wxnetiAcceptFault.store(CountingFault);
    }
    ~AcceptHook() { wxnetiAcceptFault.store(nullptr); }
};

// Every accepted connection is counted and closed at once.
void CountAndClose(wxnetiConT *, wxnetiConT *con, void *data)
{
    static_cast<std::atomic<int> *>(data)->fetch_add(1);
    wxnetErrT err;
    (void)wxnetAbort(con, nullptr, nullptr, &err);
}

int HighestFd()
{
    int hi = -1;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') hi = std::max(hi, atoi(e->d_name));
    closedir(d);
    return hi;
}

void ConnectNow(int fd, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << strerror(errno);
}

class Accept : public NetReqTest {
protected:
    std::atomic<int> accepted{0};
    uint16_t port = 0;
    void Listen()
    {
        StartUser();
        TestAddrList &list = List({0});
        wxnetiConT *lead = nullptr;
        wxnetErrT err;
        ASSERT_EQ(wxnetListen(user, &list.list, 0, 0, 0, 128, 0, 0, 1, CountAndClose, &accepted, nullptr, &lead,
                              &err),
                  0u);
        port = LocalPort(lead->fd);
    }
    // While the accepts fail: a try, then a rest instead of a try per poll
    // pass, and nothing accepted.
    void ExpectResting(int waiting)
    {
        ASSERT_TRUE(WaitFor([&] { return g_tries.load() >= 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_LE(g_tries.load(), 5);
        EXPECT_EQ(accepted.load(), waiting);
    }
    // Once accepting works again, the waiting connections are accepted;
    // the event log has one line for the whole rest.
    void ExpectResumed(int want, int e)
    {
        EXPECT_TRUE(WaitFor([&] { return accepted.load() == want; }, 6000)) << accepted.load();
        const std::string ev = EventText();
        EXPECT_EQ(CountOccurrences(ev, "cannot be accepted"), 1u) << ev;
        EXPECT_NE(ev.find(strerror(e)), std::string::npos) << ev;
    }
};

TEST_F(Accept, NoDescriptorLeftRestsTheListenerUntilOneIsFree)
{
    Listen();
    AcceptHook hook(0);   // counts only: the accepts fail on their own
    int cl[3];
    for (int &c : cl) c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(HighestFd() + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fill;
    for (int f = dup(cl[0]); f >= 0; f = dup(cl[0])) fill.push_back(f);
    const int why = errno;
    for (int c : cl) ConnectNow(c, port);
    ExpectResting(0);
    for (int f : fill) close(f);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_EQ(why, EMFILE);
    ExpectResumed(3, EMFILE);
    for (int c : cl) close(c);
}

TEST_F(Accept, SystemShortagesRestTheListenerOnceEach)
{
    Listen();
    int want = 0;
    for (int e : {ENFILE, ENOBUFS}) {
        SCOPED_TRACE(strerror(e));
        ClearEvents();
        AcceptHook hook(e);
        const int c1 = ConnectTo(port);
        const int c2 = ConnectTo(port);
        ExpectResting(want);
        g_fail.store(0);
        want += 2;
        ExpectResumed(want, e);
        close(c1);
        close(c2);
    }
}

}  // namespace
