// The pull-parser interface: creation and its failures, layered dispatch,
// the mode queries and the misuse answers of the accessors.
#include "../vek/vektest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct PullCtx {
    XmlCtx *x = nullptr;
    XmlEvCtx *ev = nullptr;
    ~PullCtx()
    {
        if (ev) XmlEvDestroyPPCtx(x, ev);
        if (x) XmlDestroyCtx(x);
    }
};

// A caller layer that answers only the text accessors, with its own
// callback context.
struct Overlay {
    int calls = 0;
    std::string text = "from the overlay";
};
const void *OverlayText0(void *c)
{
    Overlay *o = static_cast<Overlay *>(c);
    o->calls++;
    return o->text.c_str();
}
const void *OverlayText(void *c, uint32_t *len)
{
    Overlay *o = static_cast<Overlay *>(c);
    o->calls++;
    if (len) *len = static_cast<uint32_t>(o->text.size());
    return o->text.c_str();
}

int32_t Counting(void *c)
{
    ++*static_cast<int *>(c);
    return 12;
}

} // namespace

TEST(PullInterface, EventTableSlotsArePinned)
{
    // The table holds the built-in accessor in every one of its slots.
    const void *const *slots = reinterpret_cast<const void *const *>(&xmlev_cbs);
    for (uint32_t i = 0; i < XMLEV_SLOT_COUNT; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
    EXPECT_EQ(xmlev_cbs.Next, &XmlEventNext);
    EXPECT_EQ(xmlev_cbs.GetText, &XmlEventGetText);
    EXPECT_EQ(xmlev_cbs.GetLocation, &XmlEventGetLocation);
    EXPECT_EQ(xmlev_cbs.GetAttrLocalNameOffset, &XmlEventGetAttrLocalNameOffset);
    EXPECT_EQ(static_cast<uint32_t>(XMLEV_SLOT_GetError), 64u);
    EXPECT_EQ(static_cast<uint32_t>(XMLEV_SLOT_GetLocation), 63u);
}

TEST(PullInterface, CreationNeedsAValidToolkitContext)
{
    uint32_t err = 77;
    EXPECT_EQ(XmlEvCreatePPCtx(nullptr, &err, nullptr), nullptr);
    EXPECT_EQ(err, 77u);
    XmlCtx *x = MakeCtx("UTF8");
    ASSERT_NE(x, nullptr);
    x->magic ^= 1;
    EXPECT_EQ(XmlEvCreatePPCtx(x, &err, nullptr), nullptr);
    EXPECT_EQ(err, 77u);
    x->magic ^= 1;
    XmlDestroyCtx(x);
}

TEST(PullInterface, CreationFailures)
{
    UseShippedMessages();
    struct Case {
        const char *name;
        const void *value;
        const char *name2;
        const void *value2;
        uint32_t err;
    };
    static char buf[16];
    const Case cases[] = {
        {"no_such_property", nullptr, nullptr, nullptr, VEZERR_BAD_PROPERTY},
        {"use_buffer", buf, nullptr, nullptr, VEZERR_BAD_PROPERTY},
        {"use_buffer_len", reinterpret_cast<const void *>(uintptr_t{16}), nullptr, nullptr, VEZERR_BAD_PROPERTY},
        {"input_encoding", "NO-SUCH-SET", nullptr, nullptr, VEZERR_BAD_ENCODING},
        {"uri", "x.xml", nullptr, nullptr, VEZERR_BAD_PROPERTY},   // sources come with the load
    };
    for (const Case &c : cases) {
        Collected k;
        PullCtx p;
        p.x = MakeCtx("UTF8", nullptr, &k);
        ASSERT_NE(p.x, nullptr);
        uint32_t err = 0;
        p.ev = XmlEvCreatePPCtx(p.x, &err, c.name, c.value, c.name2, c.value2, nullptr);
        EXPECT_EQ(p.ev, nullptr) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
    }
}

TEST(PullInterface, ModeFlags)
{
    struct Case {
        const char *name;
        int value;
        int expand;
        int attrs;
    };
    const Case cases[] = {
        {nullptr, 0, 1, 0},
        {"expand_entities", 0, 0, 0},
        {"expand_entities", 1, 1, 0},
        {"attr_events", 1, 1, 1},
        {"attr_events", 0, 1, 0},
    };
    for (const Case &c : cases) {
        PullCtx p;
        p.x = MakeCtx("UTF8");
        uint32_t err = 5;
        p.ev = c.name ? XmlEvCreatePPCtx(p.x, &err, c.name, c.value, nullptr) : XmlEvCreatePPCtx(p.x, &err, nullptr);
        ASSERT_NE(p.ev, nullptr);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(p.ev->magic, static_cast<uint32_t>(XML_EVCTX_MAGIC));
        EXPECT_EQ(p.ev->cbs, &xmlev_cbs);
        EXPECT_EQ(p.ev->next, nullptr);
        EXPECT_EQ(p.ev->flags & (XML_EVMODE_PULL | XML_EVMODE_ZNAMES), XML_EVMODE_PULL | XML_EVMODE_ZNAMES);
        EXPECT_EQ(XmlEvInExpEntMode(p.ev) != 0, c.expand != 0) << (c.name ? c.name : "none");
        EXPECT_EQ(XmlEvInAttrMode(p.ev) != 0, c.attrs != 0) << (c.name ? c.name : "none");
        VezCtx *d = static_cast<VezCtx *>(p.ev->cbctx);
        ASSERT_TRUE(VezCtxOk(d));
        EXPECT_EQ(VezEvOwner(d), p.ev);
    }
    EXPECT_EQ(XmlEvInExpEntMode(nullptr), 0);
    EXPECT_EQ(XmlEvInAttrMode(nullptr), 0);
}

TEST(PullInterface, CallerLayerOverridesOnlyItsSlots)
{
    PullCtx p;
    p.x = MakeCtx("UTF8");
    uint32_t err = 0;
    p.ev = XmlEvCreatePPCtx(p.x, &err, nullptr);
    ASSERT_NE(p.ev, nullptr);

    Overlay o;
    XmlEventCb table{};
    table.GetText0 = &OverlayText0;
    table.GetText = &OverlayText;
    XmlEvCtx front{&o, &table, XML_EVCTX_MAGIC, 0, p.ev};

    uint32_t len = 0;
    const void *t = XmlEvDispatch3(&front, XMLEV_SLOT_GetText + 1, &len);
    EXPECT_STREQ(static_cast<const char *>(t), "from the overlay");
    EXPECT_EQ(len, 16u);
    EXPECT_STREQ(static_cast<const char *>(XmlEvDispatch3_0(&front, XMLEV_SLOT_GetText0 + 1)), "from the overlay");
    EXPECT_EQ(o.calls, 2);
    // Every other slot falls through to the base layer, with its own
    // callback context: its encoding accessor is refused before the start
    // of the document.
    EXPECT_EQ(XmlEvDispatch3_0(&front, XMLEV_SLOT_GetEncoding + 1), nullptr);
    EXPECT_EQ(XmlEvDispatch3_0(&front, XMLEV_SLOT_GetName0 + 1), nullptr);
    EXPECT_EQ(XmlEvDispatch1(&front, XMLEV_SLOT_IsPrologSpecified + 1), 0);
    EXPECT_EQ(o.calls, 2);

    // A layer over the overlay that fills only Next.
    int nexts = 0;
    XmlEventCb t2{};
    t2.Next = &Counting;
    XmlEvCtx top{&nexts, &t2, XML_EVCTX_MAGIC, 0, &front};
    EXPECT_EQ(XmlEvDispatch2(&top, XMLEV_SLOT_Next + 1), 12);
    EXPECT_EQ(nexts, 1);
    EXPECT_STREQ(static_cast<const char *>(XmlEvDispatch3_0(&top, XMLEV_SLOT_GetText0 + 1)), "from the overlay");
}

TEST(PullInterface, DispatcherDefaults)
{
    // Ids outside a dispatcher's set, and chains where nobody fills the
    // slot, answer the shape's default.
    XmlEventCb empty{};
    XmlEvCtx lone{nullptr, &empty, XML_EVCTX_MAGIC, 0, nullptr};
    uint32_t len = 9;
    EXPECT_EQ(XmlEvDispatch2(&lone, XMLEV_SLOT_Next + 1), -1);
    EXPECT_EQ(XmlEvDispatch2(&lone, XMLEV_SLOT_GetText + 1), -1);
    EXPECT_EQ(XmlEvDispatch3(&lone, XMLEV_SLOT_GetText + 1, &len), nullptr);
    EXPECT_EQ(len, 0u);
    len = 9;
    EXPECT_EQ(XmlEvDispatch3(&lone, XMLEV_SLOT_GetText0 + 1, &len), nullptr);   // a 0 form is not in set 3
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(XmlEvDispatch5(&lone, 0), 0u);
    EXPECT_EQ(XmlEvDispatch5(&lone, 200), 0u);
    int32_t line = 5;
    const char *name = "x";
    EXPECT_EQ(XmlEvDispatch10(&lone, XMLEV_SLOT_GetLocation + 1, &line, &name), nullptr);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(name, nullptr);
    const char *msg = "x";
    EXPECT_EQ(XmlEvDispatch12(&lone, XMLEV_SLOT_GetError + 1, &msg), 0u);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(XmlEvDispatch2(nullptr, XMLEV_SLOT_Next + 1), -1);

    // The built-in answers that need no event.
    void *loc = &line;
    uint32_t kind = 3;
    XmlEvCtx withBase{nullptr, &xmlev_cbs, XML_EVCTX_MAGIC, 0, nullptr};
    XmlEvDispatch11(&withBase, XMLEV_SLOT_GetLocator + 1, &loc, &kind);
    EXPECT_EQ(loc, nullptr);
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(XmlEvDispatch14(&withBase, XMLEV_SLOT_GetPathCompsFromId + 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(XmlEvDispatch8(&withBase, XMLEV_SLOT_GetAttrProperty + 1, 0), nullptr);
}

TEST(PullInterface, AccessorsRefuseBadContexts)
{
    // A NULL document context and one without an event context answer
    // the defaults.
    uint32_t len = 4;
    EXPECT_EQ(XmlEventNext(nullptr), -1);
    EXPECT_EQ(XmlEventNextTag(nullptr), -1);
    EXPECT_EQ(XmlEventSkipAttrs(nullptr), -1);
    EXPECT_EQ(XmlEventIsStandalone(nullptr), -2);
    EXPECT_EQ(XmlEventGetName(nullptr, &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(XmlEventGetAttrCount(nullptr), 0u);
    EXPECT_EQ(XmlEventGetLocation(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(XmlEventGetError(nullptr, nullptr), 0u);

    PullCtx p;
    p.x = MakeCtx("UTF8");
    uint32_t err = 0;
    p.ev = XmlEvCreatePPCtx(p.x, &err, nullptr);
    ASSERT_NE(p.ev, nullptr);
    VezCtx *d = static_cast<VezCtx *>(p.ev->cbctx);
    p.ev->magic = 0;   // wrong magic: the accessors that ask for it refuse
    EXPECT_EQ(XmlEventNext(d), -1);
    EXPECT_EQ(XmlEventIsStandalone(d), -2);
    EXPECT_EQ(XmlEventGetLocation(d, nullptr, nullptr), nullptr);
    EXPECT_EQ(XmlEvInExpEntMode(p.ev), 0);
    p.ev->magic = XML_EVCTX_MAGIC;
}

TEST(PullInterface, StepsRefuseAContextThatIsNotLive)
{
    // The step entries know a live handle by a field its document context
    // keeps for its pull state, and by the magics of the event and toolkit
    // contexts: a context not loaded yet, or one whose event or toolkit
    // context was spoilt, is refused as the accessors refuse it, and takes
    // its events again once whole.
    PullCtx p;
    p.x = MakeCtx("UTF8");
    uint32_t err = 0;
    p.ev = XmlEvCreatePPCtx(p.x, &err, nullptr);
    ASSERT_NE(p.ev, nullptr);
    VezCtx *d = static_cast<VezCtx *>(p.ev->cbctx);
    EXPECT_EQ(XmlEventNext(d), -1) << "not loaded";
    EXPECT_EQ(XmlEventSkipAttrs(d), -1) << "not loaded";
    const std::string doc = "<a><b/></a>";
    ASSERT_EQ(XmlEvLoadPPDoc(p.x, p.ev, "buffer", doc.data(), doc.size(), nullptr), 0u);
    struct Case {
        const char *name;
        uint32_t *magic;
    };
    const Case cases[] = {
        {"event context", &p.ev->magic},
        {"toolkit context", &p.x->magic},
    };
    for (const Case &c : cases) {
        *c.magic ^= 1;
        EXPECT_EQ(XmlEventNext(d), -1) << c.name;
        EXPECT_EQ(XmlEventSkipAttrs(d), -1) << c.name;
        *c.magic ^= 1;
    }
    EXPECT_EQ(XmlEventNext(d), VEZ_EV_START_DOC);
    EXPECT_EQ(XmlEventNext(d), VEZ_EV_START_ELEM);
}
