// Long flat documents whose elements carry attributes: the attribute
// nodes of a level are taken again, so memory stays bounded.
#include "../vek/vektest.h"

#include <string>

namespace {

// Owns both contexts and the text for one pull parse; d is only borrowed from the event context.
struct Doc {
    XmlCtx *x = nullptr;
    XmlEvCtx *ev = nullptr;
    VezCtx *d = nullptr;
    std::string text;

    // With a counting allocator given, the test can watch how many blocks the contexts hold. The
    // allocator must outlive this object, whose destructor still gives memory back.
    explicit Doc(const char *enc, CountingAlloc *mem = nullptr) { x = MakeCtx(enc, mem); }
    ~Doc()
    {
        if (ev) XmlEvDestroyPPCtx(x, ev);
        if (x) XmlDestroyCtx(x);
    }
    bool Open(const std::string &t, uint64_t blockSize = 0)
    {
        uint32_t err = 9;
        ev = XmlEvCreatePPCtx(x, &err, nullptr);
        if (!ev || err) return false;
        d = static_cast<VezCtx *>(ev->cbctx);
        // Set before the document is loaded; 0 leaves the block size as it is.
        if (blockSize) VezSetBufferSize(d, blockSize);
        // The parser is given a pointer into this member, so it must not change while events are
        // still being read.
        text = t;
        return XmlEvLoadPPDoc(x, ev, "buffer", text.data(), text.size(), nullptr) == 0;
    }
};

class PullAttrs : public ::testing::TestWithParam<const char *> {};

TEST_P(PullAttrs, ElementsWithAttributesRunInBoundedMemory)
{
    UseShippedMessages();
    // Parses a document of n equal elements and returns the highest number of blocks held above
    // the level just after loading. The result is a peak, so memory that is taken and later given
    // back counts too.
    auto held = [&](int n, bool *ok) {
        CountingAlloc mem;
        long most = 0, loaded = 0;
        {
            // The inner scope ends the parser before the allocator it uses goes away.
            Doc p(GetParam(), &mem);
            std::string doc = "<r>";
            for (int i = 0; i < n; ++i) doc += "<e a='1' b='2' c='3'>t</e>";
            doc += "</r>";
            EXPECT_TRUE(p.Open(doc));
            loaded = mem.blocks;
            int starts = 0;
            int32_t e = 0;
            // Each element makes three events (start, text, end), so this bound is reached only if
            // the parse never ends.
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
    // A hundred times as many elements may cost at most 8 more blocks; keeping even one new node
    // per element would exceed that by far.
    EXPECT_LE(large - small, 8) << small << " " << large;
}

INSTANTIATE_TEST_SUITE_P(Roads, PullAttrs, ::testing::Values("UTF8", "US7ASCII", "UTF-16"));

}  // namespace

namespace {

// Runs with the encodings listed above as well: googletest applies an instantiation to all tests
// of the suite, including those defined after it.
TEST_P(PullAttrs, DefaultedAttributesRunInBoundedMemory)
{
    UseShippedMessages();
    auto held = [&](int n, bool *ok) {
        CountingAlloc mem;
        long most = 0, loaded = 0;
        {
            Doc p(GetParam(), &mem);
            // Each e writes only a, and the declared defaults add d and f, so attributes that
            // never stood in the tag must be reused too.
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

namespace {

// Every start tag's attributes as the accessors give them during its
// event ("name a=[v] ..."), and the texts, or "error".
std::string PullSeen(const char *enc, const std::string &doc, uint64_t blockSize)
{
    // Turns a whole parse into one string, so that two encodings or block sizes can be compared
    // directly. Failure gives a word instead: "no load", "error" or "runaway".
    Doc p(enc);
    if (!p.Open(doc, blockSize)) return "no load";
    std::string seen;
    for (int i = 0; i < 10000; ++i) {
        int32_t e = XmlEventNext(p.d);
        if (e == VEZ_EV_END_DOC) return seen;
        if (e == VEZ_EV_ERROR) return "error";
        uint32_t len = 0;
        // Reads the text as bytes ending in zero, so this function works for the single-byte and
        // UTF-8 encodings but not for UTF-16.
        auto str = [](const void *t) { return std::string(t ? static_cast<const char *>(t) : "(none)"); };
        if (e == VEZ_EV_START_ELEM) {
            seen += "<" + str(XmlEventGetName(p.d, &len));
            // Indexes run from 0, and the values are read while the start event is current, before
            // a later tag takes their storage again.
            for (uint32_t k = 0; k < XmlEventGetAttrCount(p.d); ++k)
                seen += " " + str(XmlEventGetAttrName(p.d, k, &len)) + "=[" + str(XmlEventGetAttrValue(p.d, k, &len)) +
                        "]";
            seen += ">";
        } else if (e == VEZ_EV_CHARS) {
            seen += str(XmlEventGetText(p.d, &len));
        }
    }
    return "runaway";
}

}  // namespace

// The attribute values of a start tag share one area with the tag's
// other values and are taken again by the next tag: each tag's event
// still gives its own values, nested or not, wherever the input's blocks
// end, as the single-byte road gives them.
TEST(PullAttrValues, EachTagGivesItsOwnValuesWhereverABlockEnds)
{
    UseShippedMessages();
    std::string doc = "<r k='root value'>";
    for (int i = 0; i < 40; ++i) {
        std::string n = std::to_string(i);
        // The value of c holds a reference and a tab, so it has to be rebuilt and not just copied:
        // for element 0 it must read "x&y 0", the tab having become a space. The nested f comes
        // while e is still open, and its value repeats the number.
        doc += "<e a='" + n + "' b=\"long value number " + n + "\" c='x&amp;y\t" + n + "'><f d='" + n + n +
               "'>t" + n + "</f></e>";
    }
    doc += "</r>";
    std::string want = PullSeen("US7ASCII", doc, 0);
    const std::string head = "<r k=[root value]><e a=[0] b=[long value number 0] c=[x&y 0]><f d=[00]>t0<e a=[1] b=[long";
    // Checks the start of the reference result against fixed text; without this, two parses that
    // failed alike would compare equal.
    EXPECT_EQ(want.substr(0, head.size()), head);
    // Small and uneven sizes move the block ends through names, values and references, while 4096
    // lets many tags fit in one block.
    for (uint64_t size : {64u, 67u, 100u, 4096u}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(PullSeen("UTF8", doc, size), want);
        EXPECT_EQ(PullSeen("US7ASCII", doc, size), want);
    }
}
