// Subscriber registration and lookup, and the invalidation parameters
// record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "invalidation/wxiv.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"

namespace {

// Checks the subscriber table, the life of an invalidation parameters record and the hooks with
// nothing configured, after starting the memory manager once for the whole run. The last argument
// of gp_insert_subscriber selects the mode: 1 only looks up, 0 also registers. It answers with a
// record, null or gp_own_address. The table is shared by the tests, so they compare totals with a
// count taken beforehand.
struct IvEnv : ::testing::Environment {
    void SetUp() override { wxmmInitWithConfig(); }
};
// Runs during static initialisation, so the environment is known before the tests start;
// googletest owns the object and deletes it.
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new IvEnv);

wxnetBinAddrT Addr(const char *text)
{
    wxnetBinAddrT a{};
    EXPECT_EQ(wxnetAddrPtoN(text, &a, 0, 0, 0), 0u) << text;
    return a;
}

TEST(GpInsertSubscriber, LookupFindsOnlyWhatWasRegistered)
{
    const wxnetBinAddrT a = Addr("192.0.2.10");
    // Had this lookup stored a record, the registration below would find it and the total would
    // not reach before + 1.
    EXPECT_EQ(gp_insert_subscriber("192.0.2.10", &a, 8080, 4001, "h", 0, 1), nullptr);
    const int32_t before = gp_get_subscriber_total();

    gp_subscriber *s = gp_insert_subscriber("192.0.2.10", &a, 8080, 4001, "0123abcd", 4, 0);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s, gp_own_address);
    EXPECT_EQ(gp_get_subscriber_total(), before + 1);
    EXPECT_EQ(gp_get_subscriber_list(), s);
    EXPECT_STREQ(s->addressText, "192.0.2.10");
    EXPECT_EQ(s->invPort, 4001);
    EXPECT_STREQ(s->authHash, "0123abcd");
    EXPECT_EQ(s->sslKind, 4);
    EXPECT_EQ(s->active, 1);
    ASSERT_NE(s->invAddress, nullptr);
    wxnetBinAddrT inv{};
    ASSERT_EQ(wxnetAddrGet(s->invAddress, &inv, 1), 1u);
    EXPECT_EQ(memcmp(inv.addr, a.addr, 4), 0);

    // Found again, also by its IPv4-mapped form, in both modes.
    const wxnetBinAddrT mapped = Addr("::ffff:192.0.2.10");
    EXPECT_EQ(gp_insert_subscriber(nullptr, &a, 8080, 0, nullptr, 0, 1), s);
    EXPECT_EQ(gp_insert_subscriber(nullptr, &mapped, 8080, 0, nullptr, 0, 1), s);
    // Address and port are the key, so another hash still yields the same record.
    EXPECT_EQ(gp_insert_subscriber("192.0.2.10", &a, 8080, 4001, "other", 0, 0), s);
    EXPECT_EQ(gp_get_subscriber_total(), before + 1);
    // Another port is another subscriber.
    EXPECT_EQ(gp_insert_subscriber(nullptr, &a, 8081, 0, nullptr, 0, 1), nullptr);
}

TEST(GpInsertSubscriber, OwnAddressIsKnownButNeverStored)
{
    const wxnetBinAddrT savedIp = my_ip;
    const int32_t savedPort = my_port;
    my_ip = Addr("198.51.100.1");
    my_port = 7777;
    const int32_t before = gp_get_subscriber_total();
    EXPECT_EQ(gp_insert_subscriber("198.51.100.1", &my_ip, 7777, 4001, "h", 0, 1), gp_own_address);
    EXPECT_EQ(gp_insert_subscriber("198.51.100.1", &my_ip, 7777, 4001, "h", 0, 0), gp_own_address);
    EXPECT_EQ(gp_get_subscriber_total(), before);
    // The same address on another port is a stranger.
    EXPECT_EQ(gp_insert_subscriber("198.51.100.1", &my_ip, 7778, 4001, "h", 0, 1), nullptr);
    // my_ip and my_port are shared state. The checks above are EXPECTs, which do not return, so a
    // failed one still gets here to restore them.
    my_ip = savedIp;
    my_port = savedPort;
}

TEST(GpInsertSubscriber, CredentialCutAndUnknownSslKindAndUnresolvableAddress)
{
    const wxnetBinAddrT a = Addr("2001:db8::42");
    const std::string longHash(300, 'k');
    // A kind this cache does not know is refused rather than taken as
    // plain; TLSV1 (5) is a kind.
    EXPECT_EQ(gp_insert_subscriber("2001:db8::42", &a, 80, 4001, longHash.c_str(), 9, 0), nullptr);
    gp_subscriber *s = gp_insert_subscriber("2001:db8::42", &a, 80, 4001, longHash.c_str(), 5, 0);
    ASSERT_NE(s, nullptr);
    // A hash of 300 characters is cut to 128, not refused.
    EXPECT_EQ(strlen(s->authHash), 128u);
    EXPECT_EQ(s->sslKind, 5);

    const int32_t before = gp_get_subscriber_total();
    wxnetBinAddrT bad{};
    // A family of 77 makes the registration fail, and the unchanged total shows that no counted
    // record is left behind.
    bad.family = 77;
    EXPECT_EQ(gp_insert_subscriber("x", &bad, 80, 4001, "h", 0, 0), nullptr);
    EXPECT_EQ(gp_get_subscriber_total(), before);
}

TEST(WxivInvParams, OwnContextFreedByTheCommonCleanup)
{
    wxivInvParamsT *p = wxivInvParamsInit(nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->propagationSeq, -1);
    EXPECT_EQ(p->status, 0);
    ASSERT_NE(p->memCtx, nullptr);
    // blk is not freed by itself: it belongs to memCtx and goes with it in the clean-up.
    void *blk = wxmmMallocF(p->memCtx, 100, nullptr, WXMM_COMMENT);
    EXPECT_EQ(wxmmGetBlkCtx(blk), p->memCtx);

    strcpy(p->iccFields, "stale");
    p->iccKind = 5;
    // With a null first argument both the kind and the text are cleared, so nothing from an
    // earlier use survives.
    wxivSetupInvIccHeader(nullptr, p);
    EXPECT_EQ(p->iccKind, 0u);
    EXPECT_STREQ(p->iccFields, "");

    p->accepted = 3;
    wxivInvalidateCore2(p);
    EXPECT_EQ(p->afterReply, 1);

    wxivInvCommonCleanup(p);
    EXPECT_EQ(p->memCtx, nullptr);
    wxivInvCommonCleanup(p);   // a second clean-up finds nothing to free
    wxivInvCommonCleanup(nullptr);
    // The clean-up releases the context but not the record, so p could still be read above and is
    // freed here.
    wxmmFreeF(p, WXMM_COMMENT);
}

TEST(InvalidationHooks, NothingIsTakenOrRunWhileNothingIsConfigured)
{
    // Null arguments are enough here because the hooks answer without needing a request.
    EXPECT_EQ(wxivProcessInvalidationRequest(nullptr), 0);
    EXPECT_EQ(wxivrhiMainEntry(nullptr, nullptr, 0), 0);
    EXPECT_EQ(ProcessInlineInvMessage(nullptr), wxivEsiStateGoOn);
    EXPECT_EQ(ProcessInlineInvPickupResult(nullptr), wxivEsiStateGoOn);
    EXPECT_EQ(ProcessInlineInvCompletion(nullptr), wxivEsiStateGoOn);
    EXPECT_EQ(wxivcacheInitializeTreeIndex_x(), 0);
    EXPECT_EQ(wxivcacheInsertTreeIndex_x(nullptr, nullptr), 0);
}

}  // namespace
