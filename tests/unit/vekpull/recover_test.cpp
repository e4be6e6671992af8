// A step of the pull parser that raises or faults ends that call with the
// error event, and the thread's signal mask is the one it had before the
// parse, also when the fault came with another mask.
#include "../vek/vektest.h"

#include <csignal>
#include <string>

namespace {

// An allocator that, once armed, raises the toolkit's out-of-memory
// exception (by refusing) or faults on the next allocation, after
// blocking SIGUSR2 as a fault handler may leave a mask changed.
struct Trap {
    enum Kind { NONE, REFUSE, FAULT } kind = NONE;
    int fired = 0;
    static void *Alloc(void *c, size_t size)
    {
        Trap *t = static_cast<Trap *>(c);
        Kind k = t->kind;
        t->kind = NONE;
        if (k == REFUSE) {
            ++t->fired;
            return nullptr;
        }
        if (k == FAULT) {
            ++t->fired;
            sigset_t s;
            sigemptyset(&s);
            sigaddset(&s, SIGUSR2);
            pthread_sigmask(SIG_BLOCK, &s, nullptr);
            volatile int *volatile p = nullptr;
            *p = 1;
        }
        return malloc(size);
    }
    static void Free(void *, void *p) { free(p); }
};

bool Usr2Blocked()
{
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, SIGUSR2) == 1;
}

bool FaultRecoveryBuilt()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
    return false;
#endif
#endif
    return true;
}

}  // namespace

TEST(PullRecovery, RaisesAndFaultsEndTheStepWithTheMaskOfTheParse)
{
    UseShippedMessages();
    const bool faults = FaultRecoveryBuilt();
    // The driver's entry and the event table's, each with a frame of its
    // own.
    struct Road {
        const char *enc;
        bool table;
    };
    for (const Road &road : {Road{"UTF8", false}, Road{"US7ASCII", false}, Road{"UTF8", true}}) {
        const char *enc = road.enc;
        SCOPED_TRACE(std::string(enc) + (road.table ? " table" : " driver"));
        auto next = [&](VezCtx *d) { return road.table ? XmlEventNext(d) : VezParEvNext(d, 0); };
        Trap trap;
        uint32_t err = 9;
        XmlCtx *x = XmlCreateNew(&err, "test", nullptr, 0, nullptr, "data_encoding", enc, "memory_alloc",
                                 reinterpret_cast<void *>(&Trap::Alloc), "memory_free",
                                 reinterpret_cast<void *>(&Trap::Free), "memory_context", &trap, nullptr);
        ASSERT_NE(x, nullptr) << err;
        XmlEvCtx *ev = XmlEvCreatePPCtx(x, &err, nullptr);
        ASSERT_NE(ev, nullptr) << err;
        VezCtx *d = static_cast<VezCtx *>(ev->cbctx);
        // Every element and attribute in SAX-like pull mode takes memory
        // of its own, so an armed trap fires within a few steps.
        std::string doc = "<r>";
        for (int i = 0; i < 200; ++i) doc += "<e" + std::to_string(i) + " a" + std::to_string(i) + "='v'>t</e" +
                                            std::to_string(i) + ">";
        doc += "</r>";
        ASSERT_EQ(XmlEvLoadPPDoc(x, ev, "buffer", doc.data(), doc.size(), nullptr), 0u);
        ASSERT_FALSE(Usr2Blocked());
        ASSERT_EQ(next(d), VEZ_EV_START_DOC);
        const Trap::Kind kinds[] = {Trap::REFUSE, Trap::FAULT, Trap::FAULT, Trap::REFUSE};
        for (Trap::Kind k : kinds) {
            if (k == Trap::FAULT && !faults) continue;
            int before = trap.fired;
            trap.kind = k;
            int32_t e = 0;
            for (int i = 0; i < 200 && trap.fired == before; ++i) e = next(d);
            ASSERT_EQ(trap.fired, before + 1);
            EXPECT_EQ(e, VEZ_EV_ERROR);
            EXPECT_FALSE(Usr2Blocked()) << (k == Trap::FAULT ? "fault" : "raise");
        }
        XmlEvDestroyPPCtx(x, ev);
        XmlDestroyCtx(x);
    }
}
