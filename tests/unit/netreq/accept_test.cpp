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

namespace {

// Connections asked aside as they are accepted, as an owner about to
// wait out a refusal asks; the wake-ups the layer sends them.
struct Asides {
    std::mutex m;
    std::vector<wxnetiConT *> waiting, refused;
    std::atomic<int> woken{0};
};

void WakeOne(void *data) { static_cast<Asides *>(data)->woken.fetch_add(1); }

void AskAside(wxnetiConT *, wxnetiConT *con, void *data)
{
    Asides *a = static_cast<Asides *>(data);
    const int aside = wxnetAdmitAside(con, WakeOne, a);
    std::lock_guard<std::mutex> g(a->m);
    (aside ? a->waiting : a->refused).push_back(con);
}

class AcceptAside : public NetReqTest {
protected:
    Asides asides;
    wxnetiConT *lead = nullptr;
    uint16_t port = 0;
    size_t Count(std::vector<wxnetiConT *> &v)
    {
        std::lock_guard<std::mutex> g(asides.m);
        return v.size();
    }
    wxnetAdmitT Record()
    {
        wxnetAdmitT r;
        wxnetAdmitOf(lead, &r);
        return r;
    }
};

}  // namespace

// The waiting set is bounded per source address: beyond it a connection
// stays admitted and its owner refuses it at once.  When an accept fails
// for want of descriptors, the waiting connections' owners are woken so
// that they end them now, and what waited in the listen queue is accepted
// once their descriptors are back; the records count every state.
TEST_F(AcceptAside, WaitingSetIsBoundedAndGivesItsDescriptorsBackWhenAcceptFails)
{
    StartUser();
    TestAddrList &list = List({0});
    wxnetErrT err;
    ASSERT_EQ(wxnetListen(user, &list.list, 0, 0, 0, 128, 0, 0, 1, AskAside, &asides, nullptr, &lead, &err), 0u);
    port = LocalPort(lead->fd);
    const uint32_t crowd = WXNET_ADM_ASIDE_PER_ADDR + 3;
    std::vector<int> clients;
    for (uint32_t i = 0; i < crowd; ++i) clients.push_back(ConnectTo(port));
    ASSERT_TRUE(WaitFor([&] { return Count(asides.waiting) + Count(asides.refused) == crowd; }));
    EXPECT_EQ(Count(asides.waiting), WXNET_ADM_ASIDE_PER_ADDR);
    EXPECT_EQ(Count(asides.refused), 3u);
    wxnetAdmitT r = Record();
    EXPECT_EQ(r.count[WXNET_ADM_ASIDE], WXNET_ADM_ASIDE_PER_ADDR);
    EXPECT_EQ(r.count[WXNET_ADM_ADMITTED], 3u);
    EXPECT_EQ(r.bound[WXNET_ADM_ASIDE], WXNET_ADM_ASIDE_PER_GROUP);
    const uint8_t loop[4] = {127, 0, 0, 1};
    wxnetAdmitT byAddr;
    wxnetAdmitOfAddr(user, AF_INET, loop, &byAddr);
    EXPECT_EQ(byAddr.count[WXNET_ADM_ASIDE], WXNET_ADM_ASIDE_PER_ADDR);
    EXPECT_EQ(byAddr.count[WXNET_ADM_ADMITTED], 3u);
    // The refused ones are ended by their owner as a refusal is.
    {
        std::lock_guard<std::mutex> g(asides.m);
        for (wxnetiConT *c : asides.refused) (void)wxnetAbort(c, nullptr, nullptr, &err);
        asides.refused.clear();
    }
    ASSERT_TRUE(WaitFor([&] { return Record().count[WXNET_ADM_ADMITTED] == 0; }));

    // No descriptor for the next one: the waiting owners hear of it.
    {
        AcceptHook hook(EMFILE);
        clients.push_back(ConnectTo(port));
        ASSERT_TRUE(WaitFor([&] { return asides.woken.load() == static_cast<int>(WXNET_ADM_ASIDE_PER_ADDR); }))
            << asides.woken.load();
        {
            std::lock_guard<std::mutex> g(asides.m);
            for (wxnetiConT *c : asides.waiting) (void)wxnetAbort(c, nullptr, nullptr, &err);
            asides.waiting.clear();
        }
        ASSERT_TRUE(WaitFor([&] { return Record().count[WXNET_ADM_ASIDE] == 0; }));
    }
    // Accepting works again: the one that waited is accepted, and as the
    // set has room again it stands aside in its turn.
    ASSERT_TRUE(WaitFor([&] { return Count(asides.waiting) == 1; }));
    r = Record();
    EXPECT_EQ(r.count[WXNET_ADM_ASIDE], 1u);
    EXPECT_EQ(r.count[WXNET_ADM_PARKED], 0u);
    EXPECT_EQ(asides.woken.load(), static_cast<int>(WXNET_ADM_ASIDE_PER_ADDR));
    {
        std::lock_guard<std::mutex> g(asides.m);
        for (wxnetiConT *c : asides.waiting) (void)wxnetAbort(c, nullptr, nullptr, &err);
        asides.waiting.clear();
    }
    ASSERT_TRUE(WaitFor([&] { return Record().count[WXNET_ADM_ASIDE] == 0; }));
    wxnetAdmitOfAddr(user, AF_INET, loop, &byAddr);
    for (uint32_t k = 0; k < WXNET_ADM_STATES; ++k) EXPECT_EQ(byAddr.count[k], 0u) << k;
    for (int c : clients) close(c);
}
