// Binary and text addresses, address lists, resolution on the caller's
// thread and on the NetUtil thread, socket addresses.
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "netcore_env.h"

namespace {

// Copies the first n bytes of the address into a vector, so that a test can compare them in one
// EXPECT_EQ and see the bytes on failure. The caller keeps n at 16 or less: 4 for IPv4, 16 for
// IPv6.
std::vector<uint8_t> Bytes(const wxnetBinAddrT &a, int n) { return std::vector<uint8_t>(a.addr, a.addr + n); }

TEST(NetAddr, PtoNCases)
{
    NetTestInit();
    // One conversion per row. Families are the Linux numbers, 2 for AF_INET and 10 for AF_INET6; 0
    // as the family argument accepts either.
    struct Case {
        const char *text;
        uint32_t family, fold, mask;
        uint32_t wantFamily;
        std::vector<uint8_t> want;
    };
    const Case cases[] = {
        {"10.1.2.3", 0, 0, 0, 2, {10, 1, 2, 3}},
        {"::ffff:10.1.2.3", 0, 1, 0, 2, {10, 1, 2, 3}},
        {"::ffff:10.1.2.3", 0, 0, 0, 10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3}},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ff00:0", 0, 1, 1, 2, {0xff, 0, 0, 0}},
        {"::1", 0, 1, 0, 10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const Case &c : cases) {
        wxnetBinAddrT a;
        // The 0xee fill makes a byte that the conversion skips show up as non-zero in the tail
        // check below.
        memset(&a, 0xee, sizeof a);
        ASSERT_EQ(wxnetAddrPtoN(c.text, &a, c.family, c.fold, c.mask), 0u) << c.text;
        EXPECT_EQ(a.family, c.wantFamily) << c.text;
        EXPECT_EQ(Bytes(a, static_cast<int>(c.want.size())), c.want) << c.text;
        // Every byte of the record is written.
        for (size_t i = c.want.size(); i < 16; ++i) EXPECT_EQ(a.addr[i], 0) << c.text << " byte " << i;
    }
    wxnetBinAddrT keep;
    // A recognisable fill: after each failed conversion the family must still read 0x5a5a5a5a,
    // which shows that the failure left it alone.
    memset(&keep, 0x5a, sizeof keep);
    for (const char *bad : {"not.an.address", "10.1.2.300", "", "localhost"}) {
        EXPECT_EQ(wxnetAddrPtoN(bad, &keep, 0, 0, 0), 2u) << bad;
        EXPECT_EQ(keep.family, 0x5a5a5a5au) << bad;
    }
    // The family argument restricts the text.
    EXPECT_EQ(wxnetAddrPtoN("::1", &keep, 2, 0, 0), 2u);
    EXPECT_EQ(wxnetAddrPtoN("10.1.2.3", &keep, 10, 0, 0), 2u);
}

TEST(NetAddr, NtoP)
{
    NetTestInit();
    // 46 is INET6_ADDRSTRLEN, the longest IPv6 text with its terminating zero.
    char text[46];
    wxnetBinAddrT a;
    memset(&a, 0, sizeof a);
    a.family = 10;
    ASSERT_EQ(wxnetAddrNtoP(&a, text), 0u);
    EXPECT_STREQ(text, "::");
    a.addr[15] = 1;
    ASSERT_EQ(wxnetAddrNtoP(&a, text), 0u);
    EXPECT_STREQ(text, "::1");
    memset(&a, 0, sizeof a);
    a.family = 2;
    // An IPv4 address sits in the first four bytes of the record, in network order; the other
    // twelve stay zero.
    a.addr[0] = 192; a.addr[1] = 168; a.addr[2] = 7; a.addr[3] = 9;
    ASSERT_EQ(wxnetAddrNtoP(&a, text), 0u);
    EXPECT_STREQ(text, "192.168.7.9");
}

// The text of a socket address: an IPv6 scope id gives "%" and the
// interface (both servers write a link-local peer so), an IPv4-mapped
// address keeps its mapped form, and the unspecified address is "::".
TEST(NetAddr, SocketAddressTexts)
{
    char lo[IF_NAMESIZE] = "";
    // Scope ids are interface indexes. The name of index 1 is asked from the system, so the
    // expected "%" suffix holds whatever that interface is called.
    ASSERT_NE(if_indextoname(1, lo), nullptr);
    const struct {
        const char *addr;
        uint32_t    scope;
        std::string want;
    } cases[] = {
        {"fe80::1", 1, std::string("fe80::1%") + lo},
        {"fe80::1", 0, "fe80::1"},
        {"::ffff:10.0.0.1", 0, "::ffff:10.0.0.1"},
        {"::", 0, "::"},
        {"2001:db8::5", 0, "2001:db8::5"},
    };
    for (const auto &c : cases) {
        sockaddr_in6 s6{};
        s6.sin6_family = AF_INET6;
        ASSERT_EQ(inet_pton(AF_INET6, c.addr, &s6.sin6_addr), 1) << c.addr;
        s6.sin6_scope_id = c.scope;
        char text[46] = "";
        // The length passed is that of the concrete socket address type, sockaddr_in6 here and
        // sockaddr_in further down.
        swxnetGetAddrStr(&s6, sizeof s6, text);
        EXPECT_EQ(std::string(text), c.want) << c.addr << " scope " << c.scope;
    }
    sockaddr_in s4{};
    s4.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, "192.0.2.7", &s4.sin_addr), 1);
    char text[46] = "";
    swxnetGetAddrStr(&s4, sizeof s4, text);
    EXPECT_STREQ(text, "192.0.2.7");
}

// Gives the tests that need the running network layer a suite name of their own; the plain TEST
// cases call NetTestInit themselves instead.
class NetAddrRun : public NetLayer {};

TEST_F(NetAddrRun, ResolveLocalhostPort80)
{
    wxnetAddrListT *list = nullptr;
    uint32_t count = 0;
    // Preset to non-zero values, so the zero sum below proves that a successful call clears all
    // four fields.
    wxnetErrT err{9, 9, 9, 9};
    // Without a callback the lookup runs on this thread and returns 0 on success or 2 on failure;
    // with one it returns 1 for queued. Family 2 keeps ::1 out, so the first entry has to be
    // 127.0.0.1.
    ASSERT_EQ(wxnetAddrResolve("localhost", "80", 0, 2, &list, &count, &err, nullptr, nullptr), 0u);
    EXPECT_EQ(err.cmd + err.pri + err.gen + err.ose, 0u);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->magic, 0x300facedu);
    // The caller starts with the single reference and gives it back with wxnetAddrRel at the end
    // of the test.
    EXPECT_EQ(list->refCnt.load(), 1u);
    EXPECT_STREQ(list->host, "localhost");
    EXPECT_STREQ(list->service, "80");
    EXPECT_GE(count, 1u);
    ASSERT_NE(list->first, nullptr);
    // The cursor of a new list starts at its first entry.
    EXPECT_EQ(list->cursor.load(), list->first);
    EXPECT_STREQ(list->first->text, "127.0.0.1");
    EXPECT_EQ(list->first->family, 2);
    EXPECT_EQ(list->first->protocol, 6);
    // The port is stored in network byte order inside the raw socket address, hence ntohs.
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in *>(list->first->storage)->sin_port), 80);
    wxnetBinAddrT b;
    // The last argument is the room in the output array; the result is the number of addresses
    // copied.
    ASSERT_EQ(wxnetAddrGet(list, &b, 1), 1u);
    EXPECT_EQ(b.family, 2u);
    EXPECT_EQ(Bytes(b, 4), (std::vector<uint8_t>{127, 0, 0, 1}));
    EXPECT_EQ(wxnetAddrFind(list, &b), 1u);
    wxnetAddrRel(list);
}

TEST_F(NetAddrRun, PassiveWithoutHostGivesTheWildcard)
{
    wxnetAddrListT *list = nullptr;
    uint32_t count = 0;
    wxnetErrT err;
    ASSERT_EQ(wxnetAddrResolve(nullptr, "8080", 1, 2, &list, &count, &err, nullptr, nullptr), 0u);
    EXPECT_EQ(list->host, nullptr);
    ASSERT_NE(list->first, nullptr);
    EXPECT_STREQ(list->first->text, "0.0.0.0");
    // Released before the variable is reused, since the next resolve overwrites the pointer and
    // this reference would be lost.
    wxnetAddrRel(list);
    // Both families: one entry per system entry, in the system's order,
    // each with its port; the IPv6 wildcard reads "::".
    struct addrinfo hints{}, *sys = nullptr;
    hints.ai_flags = AI_PASSIVE;
    // Without a socket type getaddrinfo returns an entry per type for each address, and the count
    // would no longer match the list's.
    hints.ai_socktype = SOCK_STREAM;
    ASSERT_EQ(getaddrinfo(nullptr, "8080", &hints, &sys), 0);
    std::vector<int> families;
    for (struct addrinfo *e = sys; e; e = e->ai_next) families.push_back(e->ai_family);
    freeaddrinfo(sys);
    ASSERT_EQ(wxnetAddrResolve(nullptr, "8080", 1, 0, &list, &count, &err, nullptr, nullptr), 0u);
    EXPECT_EQ(count, families.size());
    size_t i = 0;
    for (wxnetAddrEntryT *e = list->first; e; e = e->next, ++i) {
        // Stops before families is read out of range if the list is longer than the system's; the
        // check after the loop catches a shorter one.
        ASSERT_LT(i, families.size());
        EXPECT_EQ(e->family, families[i]);
        EXPECT_STREQ(e->text, e->family == 2 ? "0.0.0.0" : "::");
        EXPECT_EQ(e->addr, static_cast<void *>(e->storage));
        const uint16_t port = e->family == 2 ? reinterpret_cast<sockaddr_in *>(e->storage)->sin_port
                                             : reinterpret_cast<sockaddr_in6 *>(e->storage)->sin6_port;
        EXPECT_EQ(ntohs(port), 8080);
    }
    EXPECT_EQ(i, families.size());
    EXPECT_STREQ(list->service, "8080");
    wxnetAddrRel(list);
}

TEST_F(NetAddrRun, FailedLookup)
{
    // A marker that is only compared, never dereferenced: a failed lookup must leave the caller's
    // list pointer as it was.
    wxnetAddrListT *list = reinterpret_cast<wxnetAddrListT *>(0x1);
    uint32_t count = 77;
    wxnetErrT err;
    // Numeric only: the failure comes without asking any name server.
    EXPECT_EQ(wxnetAddrResolve("no-such-host.invalid", "80", 4, 0, &list, &count, &err, nullptr, nullptr), 2u);
    EXPECT_EQ(err.cmd, 10u);
    EXPECT_EQ(err.pri, 2816u);
    EXPECT_NE(err.ose, 0u);
    EXPECT_EQ(list, reinterpret_cast<wxnetAddrListT *>(0x1));
}

// What a resolve callback saw.
struct Seen {
    // The callbacks raise this last, after the other fields. A test that has seen the count reach
    // 1 can therefore read the plain fields without a lock, although they were written on another
    // thread.
    std::atomic<int> calls{0};
    std::atomic<int32_t> threadType{0};
    wxnetErrT err{};
    uint32_t count = 0;
    wxnetAddrListT *list = nullptr;
};

void ResolveCb(void *data, wxnetErrT *err, uint32_t count, wxnetAddrListT *list)
{
    // The error is copied out, while the list is kept by pointer. The test that receives a list
    // has to release it.
    Seen *s = static_cast<Seen *>(data);
    s->err = *err;
    s->count = count;
    s->list = list;
    s->threadType.store(wxtdThread_GetThreadType(wxtdThread_GetCurrentThread()));
    s->calls.fetch_add(1);
}

TEST_F(NetAddrRun, ResolveWithCallbackRunsOnNetUtil)
{
    // Lives on this stack, so the test has to wait for the callback before it returns.
    Seen s;
    wxnetAddrListT *list = reinterpret_cast<wxnetAddrListT *>(0x1);
    uint32_t count = 77;
    wxnetErrT err{9, 9, 9, 9};
    EXPECT_EQ(wxnetAddrResolve("localhost", "80", 0, 2, &list, &count, &err, ResolveCb, &s), 1u);
    // The out arguments are not written by a queued call.
    EXPECT_EQ(list, reinterpret_cast<wxnetAddrListT *>(0x1));
    EXPECT_EQ(count, 77u);
    ASSERT_TRUE(WaitFor([&] { return s.calls.load() == 1; }));
    EXPECT_EQ(s.threadType.load(), static_cast<int32_t>(wxtdTypeNetUtil));
    EXPECT_EQ(s.err.pri, 0u);
    ASSERT_NE(s.list, nullptr);
    EXPECT_GE(s.count, 1u);
    EXPECT_STREQ(s.list->first->text, "127.0.0.1");
    wxnetAddrRel(s.list);
}

TEST_F(NetAddrRun, FailedResolveWithCallbackGivesNoList)
{
    Seen s;
    // The out arguments may be null here because the outcome arrives through the callback. Even a
    // lookup that is bound to fail returns 1, for queued.
    EXPECT_EQ(wxnetAddrResolve("no-such-host.invalid", "80", 4, 0, nullptr, nullptr, nullptr, ResolveCb, &s), 1u);
    ASSERT_TRUE(WaitFor([&] { return s.calls.load() == 1; }, 15000));
    EXPECT_EQ(s.err.cmd, 10u);
    EXPECT_EQ(s.err.pri, 2816u);
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(s.list, nullptr);
}

TEST_F(NetAddrRun, ManyQueuedLookupsAreAllAnsweredInOrder)
{
    constexpr int kN = 20;
    // Static, so the lambda can reach them without a capture; a capturing lambda would not convert
    // to the plain function pointer the call takes. Being static, the vector also survives a
    // repeated run and has to be cleared.
    static std::vector<int> order;
    static std::mutex mx;
    order.clear();
    struct Tag { int n; };
    // One tag per lookup gives each callback its own number. Passing the address of the loop
    // variable would let callbacks see a later value.
    Tag tags[kN];
    for (int i = 0; i < kN; ++i) {
        tags[i].n = i;
        ASSERT_EQ(wxnetAddrResolve("127.0.0.1", "80", 4, 2, nullptr, nullptr, nullptr,
                                   [](void *d, wxnetErrT *, uint32_t, wxnetAddrListT *l) {
                                       std::lock_guard<std::mutex> g(mx);
                                       order.push_back(static_cast<Tag *>(d)->n);
                                       wxnetAddrRel(l);
                                   },
                                   &tags[i]),
                  1u);
    }
    ASSERT_TRUE(WaitFor([&] { std::lock_guard<std::mutex> g(mx); return order.size() == kN; }));
    // No lock is needed now: all twenty callbacks have added their number, and the position in the
    // vector must equal the order of queueing.
    for (int i = 0; i < kN; ++i) EXPECT_EQ(order[i], i);
}

// The counterpart of ResolveCb for name lookups. It gets no name argument, because the name is
// written to the buffer given with the call, which has to stay valid until the callback has run.
void HostCb(void *data, wxnetErrT *err)
{
    Seen *s = static_cast<Seen *>(data);
    s->err = *err;
    s->threadType.store(wxtdThread_GetThreadType(wxtdThread_GetCurrentThread()));
    s->calls.fetch_add(1);
}

TEST_F(NetAddrRun, HostByAddr)
{
    char name[256];
    wxnetErrT err;
    // Text that is not an address fails with pri 2, unlike the 2816 of a failed resolve.
    EXPECT_EQ(wxnetGetHostByAddr("not an address", name, sizeof name, &err, nullptr, nullptr), 2u);
    EXPECT_EQ(err.cmd, 10u);
    EXPECT_EQ(err.pri, 2u);
    // 127.0.0.1 has a name in every hosts file of a test machine.
    ASSERT_EQ(wxnetGetHostByAddr("127.0.0.1", name, sizeof name, &err, nullptr, nullptr), 0u);
    EXPECT_GT(strlen(name), 0u);
    Seen s;
    char name2[256] = "";
    EXPECT_EQ(wxnetGetHostByAddr("127.0.0.1", name2, sizeof name2, &err, HostCb, &s), 1u);
    ASSERT_TRUE(WaitFor([&] { return s.calls.load() == 1; }));
    EXPECT_EQ(s.threadType.load(), static_cast<int32_t>(wxtdTypeNetUtil));
    EXPECT_EQ(s.err.pri, 0u);
    EXPECT_STREQ(name2, name);
    // A fresh record, so that its call count starts at 0 again. With a callback, malformed text is
    // also accepted with 1 and its error is reported on the callback.
    Seen f;
    EXPECT_EQ(wxnetGetHostByAddr("bogus", name2, sizeof name2, &err, HostCb, &f), 1u);
    ASSERT_TRUE(WaitFor([&] { return f.calls.load() == 1; }));
    EXPECT_EQ(f.err.cmd, 10u);
    EXPECT_EQ(f.err.pri, 2u);
}

TEST_F(NetAddrRun, ReleasedListsGoBackToTheNetworkMemory)
{
    // Lists resolved while requests are served must not pile up: the last
    // holder's release frees the list.
    const uint64_t before = wxmmGetCtxInUseSize(wxnetMmCtx);
    for (int i = 0; i < 50; ++i) {
        wxnetAddrListT *l = nullptr;
        ASSERT_EQ(wxnetAddrResolve("127.0.0.1", "8080", 4, 0, &l, nullptr, nullptr, nullptr, nullptr), 0u);
        wxnetAddrRel(l);
    }
    EXPECT_EQ(wxmmGetCtxInUseSize(wxnetMmCtx), before);
    // A list that a connection still holds stays whole after the caller's
    // release and goes with the holder's.
    wxnetAddrListT *held = nullptr;
    ASSERT_EQ(wxnetAddrResolve("127.0.0.1", "8080", 4, 0, &held, nullptr, nullptr, nullptr, nullptr), 0u);
    // Plays the part of a second holder: the count goes from 1 to 2, the next release brings it
    // back to 1, and the one after the checks frees the list. Without this the reads of held would
    // touch freed memory.
    held->refCnt.fetch_add(1);
    wxnetAddrRel(held);
    EXPECT_EQ(held->magic, 0x300facedu);
    EXPECT_STREQ(held->first->text, "127.0.0.1");
    wxnetAddrRel(held);
    EXPECT_EQ(wxmmGetCtxInUseSize(wxnetMmCtx), before);
}

TEST(NetAddrDown, QueuedLookupsNeedARunningLayer)
{
    // No NetUtil thread runs before start-up: a queued lookup could never
    // be answered, so the call fails at once and no callback comes.
    NetTestInit();
    // The 9s make sure that the cmd value of 10 checked below was written by the failing call.
    wxnetErrT err{9, 9, 9, 9};
    char buf[64];
    EXPECT_EQ(wxnetAddrResolve("localhost", "80", 0, 0, nullptr, nullptr, &err,
                               [](void *, wxnetErrT *, uint32_t, wxnetAddrListT *) { ADD_FAILURE(); }, nullptr),
              2u);
    EXPECT_EQ(err.cmd, 10u);
    EXPECT_EQ(wxnetGetHostByAddr("127.0.0.1", buf, sizeof buf, &err, [](void *, wxnetErrT *) { ADD_FAILURE(); },
                                 nullptr),
              2u);
    EXPECT_EQ(err.cmd, 10u);
    // The synchronous lookup works without the layer.
    wxnetAddrListT *l = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(wxnetAddrResolve("127.0.0.1", "80", 4, 0, &l, &n, &err, nullptr, nullptr), 0u);
    EXPECT_EQ(n, 1u);
    wxnetAddrRel(l);
}

TEST_F(NetAddrRun, FindComparesEveryEntry)
{
    // A list of 10.0.0.1, ::1, 10.0.0.2 built from socket addresses.
    sockaddr_storage sa[3];
    // Each address takes a full sockaddr_storage slot, whatever its family; ports and scope ids
    // stay zero.
    memset(sa, 0, sizeof sa);
    auto *a = reinterpret_cast<sockaddr_in *>(&sa[0]);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, "10.0.0.1", &a->sin_addr);
    auto *b6 = reinterpret_cast<sockaddr_in6 *>(&sa[1]);
    b6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::1", &b6->sin6_addr);
    auto *c = reinterpret_cast<sockaddr_in *>(&sa[2]);
    c->sin_family = AF_INET;
    inet_pton(AF_INET, "10.0.0.2", &c->sin_addr);
    wxnetAddrEntryT entries[3];
    // Built by hand on the stack over the entries array, with just the magic and the first entry
    // set. It is not passed to wxnetAddrRel.
    wxnetAddrListT list;
    list.magic = 0x300faced;
    list.first = entries;
    wxnetAddrEntryT *slot = entries;
    // The slot pointer is both input and output: it starts at the first free entry and ends just
    // past the last one filled. The entries are also linked, with a null next on the last.
    ASSERT_EQ(swxnetCopyAddrSa(sa, 3, &slot), 3u);
    EXPECT_EQ(slot, entries + 3);
    EXPECT_STREQ(entries[0].text, "10.0.0.1");
    EXPECT_STREQ(entries[1].text, "::1");
    EXPECT_STREQ(entries[2].text, "10.0.0.2");
    EXPECT_EQ(entries[1].addrLen, sizeof(sockaddr_in6));
    EXPECT_EQ(entries[2].next, nullptr);
    wxnetBinAddrT x;
    ASSERT_EQ(wxnetAddrPtoN("10.0.0.2", &x, 0, 0, 0), 0u);
    EXPECT_EQ(wxnetAddrFind(&list, &x), 1u);
    // Differs from the stored addresses in the last byte only, so a comparison of less than the
    // whole address would find it.
    ASSERT_EQ(wxnetAddrPtoN("10.0.0.3", &x, 0, 0, 0), 0u);
    EXPECT_EQ(wxnetAddrFind(&list, &x), 0u);
    ASSERT_EQ(wxnetAddrPtoN("::1", &x, 0, 0, 0), 0u);
    EXPECT_EQ(wxnetAddrFind(&list, &x), 1u);
    wxnetBinAddrT out[4];
    // The result is the smaller of the list length and the room given: 3 for room 4, 2 for room 2.
    // In list order the second address is ::1, hence family 10.
    EXPECT_EQ(wxnetAddrGet(&list, out, 4), 3u);
    EXPECT_EQ(wxnetAddrGet(&list, out, 2), 2u);
    EXPECT_EQ(out[1].family, 10u);
}

TEST_F(NetAddrRun, SocketAddresses)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(l, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one; swxnetGetLocalAddr is then how the
    // test learns it.
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 1), 0);
    uint8_t sa[128];
    char text[46];
    ASSERT_EQ(swxnetGetLocalAddr(l, sa, text), 0u);
    EXPECT_STREQ(text, "127.0.0.1");
    const uint16_t port = ntohs(reinterpret_cast<sockaddr_in *>(sa)->sin_port);
    EXPECT_NE(port, 0);
    // A listener has no peer.
    EXPECT_EQ(swxnetGetRemoteAddr(l, sa, text), 2u);
    int c = socket(AF_INET, SOCK_STREAM, 0);
    // Connects to the address still in sa from swxnetGetLocalAddr, so the failed peer query in
    // between must not have changed it. No accept is needed, as the system completes the
    // connection in the listen backlog.
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr *>(sa), sizeof(sockaddr_in)), 0);
    ASSERT_EQ(swxnetGetRemoteAddr(c, sa, text), 0u);
    EXPECT_STREQ(text, "127.0.0.1");
    // The buffer now holds the client's peer, which has to be the listener's port.
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in *>(sa)->sin_port), port);
    char t2[46];
    swxnetGetAddrStr(sa, sizeof(sockaddr_in), t2);
    EXPECT_STREQ(t2, "127.0.0.1");
    close(c);
    close(l);
    // An invalid descriptor gives the failure code 2.
    EXPECT_EQ(swxnetGetLocalAddr(-1, sa, text), 2u);
}

TEST(NetAddrLoopback, ProbedOnce)
{
    // The first answer is kept so that a second call can be checked to agree with it.
    const int a = swxnetHasIPv4LoopbackAddr();
    EXPECT_EQ(swxnetHasIPv4LoopbackAddr(), a);
    EXPECT_EQ(a, 1);   // test machines have 127.0.0.1
}

}  // namespace
