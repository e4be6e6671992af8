// The error stack of the schema context: what is kept, merged and
// answered, delivery to the error stream and to a handler, and the text
// composed for the event-stream validator.
#include "dezfix.h"

#include <vector>

using dezfix::SchemaCtx;

namespace {

// Runs each TEST_P below once per road. Message arguments go in through f.S in the working
// encoding, while the stored texts are read as plain char strings on the three roads.
class DezErrRoad : public ::testing::TestWithParam<dezfix::Road> {};

TEST_P(DezErrRoad, TheFirst32AreKeptAndTheFirstDecides)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    EXPECT_EQ(DezErrCheck(f.sc), 0u);
    // Each text is different, so no entry is merged with the one before. The code is returned even
    // for the eight messages that find the stack full.
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(DezErrMsg(f.sc, 20, f.S("t" + std::to_string(i))), 20u);
    // Entries 0 to 31 are kept and t32 to t39 are dropped, so the first error, which decides the
    // answer, cannot be pushed out.
    EXPECT_EQ(f.sc->errCount, 32u);
    EXPECT_EQ(DezErrCheck(f.sc), 20u);
    EXPECT_NE(std::string(f.sc->errs[31].text).find("t31"), std::string::npos);
    EXPECT_STREQ(f.sc->errs[0].text, "DEZ-00020: type t0 is not defined\n");
}

TEST_P(DezErrRoad, ARepeatIsKeptOnceWithTheLocationKnown)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    VezCtx *d = f.Parse("where.xsd", "<a>\n<b/>\n</a>");
    // The parse discards white space, so the first child is <b/> and not the line break before it.
    VezNode *b = VezGetFirstChild(VezGetDocumentElement(d));
    ASSERT_NE(b, nullptr);
    // Same code and text twice, first without a node and then with one: the second call adds its
    // location to the entry already there instead of making a new one.
    DezErrMsg(f.sc, 21, f.S("x"));
    DezErrNode(f.sc, b, 21, f.S("x"));
    ASSERT_EQ(f.sc->errCount, 1u);
    EXPECT_EQ(f.sc->errs[0].line, 2u);
    EXPECT_STREQ(f.sc->errs[0].source, "where.xsd");
    // Repeats with another message between them are all kept.
    DezErrMsg(f.sc, 21, f.S("y"));
    DezErrMsg(f.sc, 21, f.S("x"));
    EXPECT_EQ(f.sc->errCount, 3u);
    // The mark is the entry count at this moment. DezErrCheckNew answers with the first error
    // added after it, here 0 and then 23, while DezErrCheck keeps answering with the oldest, 21.
    uint32_t mark = f.sc->errCount;
    EXPECT_EQ(DezErrCheckNew(f.sc, mark), 0u);
    DezErrMsg(f.sc, 23, f.S("urn:a"));
    EXPECT_EQ(DezErrCheckNew(f.sc, mark), 23u);
    EXPECT_EQ(DezErrCheck(f.sc), 21u);
}

TEST_P(DezErrRoad, AnOverlongTextIsCutAndStillEndsTheLine)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    DezErrMsg(f.sc, 20, f.S(std::string(600, 'n')));
    std::string t = f.sc->errs[0].text;
    EXPECT_LE(t.size(), 255u);
    // Guards the line below, where a text shorter than 4 would make the unsigned subtraction wrap.
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t.substr(t.size() - 4), "...\n");
}

TEST_P(DezErrRoad, PrintWritesOneLocationAndTheMessagesIndented)
{
    // Built without a handler, so that the errors go to the standard error stream, where the
    // capture can see them.
    SchemaCtx f(GetParam().enc, 0, false);
    ASSERT_NE(f.sc, nullptr);
    VezCtx *d = f.Parse("print.xsd", "<a>\n\n<b/></a>");
    VezNode *b = VezGetFirstChild(VezGetDocumentElement(d));
    StderrCapture cap;
    cap.Start();
    DezErrPrint(f.sc);
    std::string none = cap.Stop();
    EXPECT_EQ(none, "");
    DezErrMsg(f.sc, 20, f.S("one"));
    DezErrNode(f.sc, b, 21, f.S("two"));
    DezErrMsg(f.sc, 23, f.S("three"));
    cap.Start();
    EXPECT_EQ(DezErrCheckAndPrint(f.sc), 20u);
    std::string out = cap.Stop();
    // The location belongs to the second message but is written once, ahead of them all. Each
    // further message is indented by two more spaces.
    EXPECT_EQ(out, "line 3 of print.xsd\n"
                   "DEZ-00020: type one is not defined\n"
                   "  DEZ-00021: element two is not declared\n"
                   "    DEZ-00023: no schema is known for the namespace three\n");
    // Printing does not empty the stack.
    EXPECT_EQ(DezErrCheck(f.sc), 20u);
}

// Records what a handler is told and what it can find out by asking. The void pointer is the one
// passed at registration, and DezErrWhere is called from inside the callback, so it must already
// answer for the entry being delivered.
struct Seen {
    DezCtx *sc;
    std::vector<uint32_t> levels, where;
    std::vector<std::string> sources;
    static void Handler(void *c, const char *, uint32_t, uint32_t level)
    {
        Seen *s = static_cast<Seen *>(c);
        s->levels.push_back(level);
        uint32_t line = 99;
        const char *src = nullptr;
        s->where.push_back(DezErrWhere(s->sc, &line, &src));
        // A null source is recorded as a visible word, because a std::string cannot be built from
        // a null pointer.
        s->sources.push_back(src ? src : "(null)");
    }
};

TEST_P(DezErrRoad, AHandlerReceivesEachEntryAndCanAskWhere)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    Seen seen{f.sc, {}, {}, {}};
    ASSERT_EQ(DezSetErrHandler(f.sc, &Seen::Handler, &seen), 0u);
    EXPECT_EQ(DezSetErrHandler(nullptr, &Seen::Handler, &seen), 1u);
    DezErrMsg(f.sc, 20, f.S("a"));
    DezErrMsg(f.sc, 24, f.S("b"));
    DezErrMsg(f.sc, 25, f.S("c"));
    DezErrPrint(f.sc);
    // The level is the position of the entry in the delivery, starting at 0.
    EXPECT_EQ(seen.levels, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(seen.where, (std::vector<uint32_t>{20, 24, 25}));
    EXPECT_EQ(seen.sources, (std::vector<std::string>{"", "", ""}));
    // After delivery the last entry is still the current one; an emptied
    // stack has none.
    uint32_t line = 7;
    const char *src = nullptr;
    EXPECT_EQ(DezErrWhere(f.sc, &line, &src), 25u);
    f.sc->errCount = 0;
    EXPECT_EQ(DezErrWhere(f.sc, &line, &src), 0u);
    EXPECT_EQ(line, 0u);
    EXPECT_STREQ(src, "");
    EXPECT_EQ(DezErrWhere(nullptr, &line, &src), 1u);
}

TEST_P(DezErrRoad, EventMode)
{
    SchemaCtx f(GetParam().enc);
    ASSERT_NE(f.sc, nullptr);
    VxsevValidCtx ev{f.sc->work->xctx, nullptr, f.sc, nullptr, nullptr, 0};
    char room[512];
    // The filling makes it visible that the call below writes nothing: with no error recorded it
    // answers 11 and leaves the buffer alone.
    memset(room, 'z', sizeof room);
    char *buf = room;
    EXPECT_EQ(VxsevGetErrMsg(&ev, &buf), 11u);
    EXPECT_EQ(room[0], 'z');

    f.sc->evValidator = &ev;
    DezErrNode(f.sc, nullptr, 20, f.S(std::string(300, 'q')));
    EXPECT_EQ(f.sc->errs[0].kind, 1u);
    EXPECT_EQ(f.sc->errs[0].source, nullptr);
    // With a validator attached, the check still returns the code but delivers nothing to the
    // handler; the text is fetched through VxsevGetErrMsg instead.
    int before = f.col.calls;
    EXPECT_EQ(DezErrCheckAndPrint(f.sc), 20u);
    EXPECT_EQ(f.col.calls, before);
    EXPECT_EQ(VxsevGetErrMsg(&ev, &buf), 20u);
    std::string got = room;
    EXPECT_LE(got.size(), 255u);
    // A null source is written as nothing, so the location line ends in a blank, and the message
    // follows in the same buffer.
    EXPECT_EQ(got.rfind("line 0 of \nDEZ-00020: type qqq", 0), 0u) << got;
    // Without a buffer the call still gives the code.
    EXPECT_EQ(VxsevGetErrMsg(&ev, nullptr), 20u);
    // The validator is a local declared after the fixture and is destroyed before it, so the link
    // is cut before the schema context is released.
    f.sc->evValidator = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Roads, DezErrRoad, ::testing::ValuesIn(dezfix::kRoads), dezfix::RoadName);

}  // namespace
