// Long flat documents whose elements carry attributes: the attribute
// nodes of a level are taken again, so memory stays bounded.
#include "../vek/vektest.h"

#include <string>

namespace {

struct Doc {
    XmlCtx *x = nullptr;
    XmlEvCtx *ev = nullptr;
    VezCtx *d = nullptr;
    std::string text;

    explicit Doc(const char *enc, CountingAlloc *mem = nullptr) { x = MakeCtx(enc, mem); }
    ~Doc()
    {
        if (ev) XmlEvDestroyPPCtx(x, ev);
        if (x) XmlDestroyCtx(x);
    }
    bool Open(const std::string &t)
    {
        uint32_t err = 9;
        ev = XmlEvCreatePPCtx(x, &err, nullptr);
        if (!ev || err) return false;
        d = static_cast<VezCtx *>(ev->cbctx);
        text = t;
        return XmlEvLoadPPDoc(x, ev, "buffer", text.data(), text.size(), nullptr) == 0;
    }
};

class PullAttrs : public ::testing::TestWithParam<const char *> {};

TEST_P(PullAttrs, ElementsWithAttributesRunInBoundedMemory)
{
    UseShippedMessages();
    auto held = [&](int n, bool *ok) {
        CountingAlloc mem;
        long most = 0, loaded = 0;
        {
            Doc p(GetParam(), &mem);
            std::string doc = "<r>";
            for (int i = 0; i < n; ++i) doc += "<e a='1' b='2' c='3'>t</e>";
            doc += "</r>";
            EXPECT_TRUE(p.Open(doc));
            loaded = mem.blocks;
            int starts = 0;
            int32_t e = 0;
            for (long i = 0; i < 10L * n + 10; ++i) {
                e = VezParEvNext(p.d, 0);
                if (e == VEZ_EV_START_ELEM) ++starts;
                if (mem.blocks - loaded > most) most = mem.blocks - loaded;
                if (e == VEZ_EV_END_DOC || e == VEZ_EV_ERROR) break;
            }
            *ok = e == VEZ_EV_END_DOC && starts == n + 1;
        }
        return most;
    };
    bool ok1 = false, ok2 = false;
    long small = held(1000, &ok1), large = held(100000, &ok2);
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
    EXPECT_LE(large - small, 8) << small << " " << large;
}

INSTANTIATE_TEST_SUITE_P(Roads, PullAttrs, ::testing::Values("UTF8", "US7ASCII", "UTF-16"));

}  // namespace

namespace {

TEST_P(PullAttrs, DefaultedAttributesRunInBoundedMemory)
{
    UseShippedMessages();
    auto held = [&](int n, bool *ok) {
        CountingAlloc mem;
        long most = 0, loaded = 0;
        {
            Doc p(GetParam(), &mem);
            std::string doc = "<!DOCTYPE r [<!ATTLIST e d CDATA 'dv' f CDATA 'fv'>]><r>";
            for (int i = 0; i < n; ++i) doc += "<e a='1'/>";
            doc += "</r>";
            EXPECT_TRUE(p.Open(doc));
            loaded = mem.blocks;
            int starts = 0;
            int32_t e = 0;
            for (long i = 0; i < 20L * n + 40; ++i) {
                e = VezParEvNext(p.d, 0);
                if (e == VEZ_EV_START_ELEM) ++starts;
                if (mem.blocks - loaded > most) most = mem.blocks - loaded;
                if (e == VEZ_EV_END_DOC || e == VEZ_EV_ERROR) break;
            }
            *ok = e == VEZ_EV_END_DOC && starts == n + 1;
        }
        return most;
    };
    bool ok1 = false, ok2 = false;
    long small = held(1000, &ok1), large = held(100000, &ok2);
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
    EXPECT_LE(large - small, 8) << small << " " << large;
}

}  // namespace
