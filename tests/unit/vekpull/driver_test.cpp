// The pull parser's driver and steps, driven one step at a time on a
// document loaded into a pull-parser context, in UTF-8 data (multi-byte
// road) and US7ASCII data (single-byte road).
#include "../vek/vektest.h"

#include <string>
#include <vector>

namespace {

// Text held in 16-bit units is narrowed unit by unit to char, so the result is readable only while
// the data is ASCII, as in the documents here. A null pointer becomes "(null)", which expected
// strings rely on: an instruction without data shows as 14(p:(null)).
std::string Text(VezCtx *d, const void *t)
{
    if (!t) return "(null)";
    if (d->xctx->unicode) {
        std::string s;
        for (const uint16_t *p = static_cast<const uint16_t *>(t); *p; ++p) s += static_cast<char>(*p);
        return s;
    }
    return static_cast<const char *>(t);
}

// Owns one context and the pull-parser context made in it. The destructor releases ev before x,
// because ev was created in x. errs and doc are members, so they outlive both calls.
struct Pull {
    XmlCtx *x = nullptr;
    XmlEvCtx *ev = nullptr;
    VezCtx *d = nullptr;
    std::string doc;
    Collected errs;

    explicit Pull(const char *enc, CountingAlloc *mem = nullptr) { x = MakeCtx(enc, mem, &errs); }
    ~Pull()
    {
        if (ev) XmlEvDestroyPPCtx(x, ev);
        if (x) XmlDestroyCtx(x);
    }
    template <typename... P>
    bool Open(const std::string &text, P... props)
    {
        // The non-zero start value makes Open fail if the create call returns a context without
        // ever writing the error number.
        uint32_t err = 9;
        // The properties are name and value pairs passed on as C variable arguments and closed by
        // nullptr. Nothing converts a value to the expected type, so callers must pass the exact
        // one: a size_t for lengths, an int for switches. An array arrives as a pointer, since the
        // pack is taken by value.
        ev = XmlEvCreatePPCtx(x, &err, props..., nullptr);
        if (!ev || err) return false;
        d = static_cast<VezCtx *>(ev->cbctx);
        // The loader gets a pointer into this member instead of the caller's string, which may be
        // a temporary that ends with the call to Open.
        doc = text;
        return XmlEvLoadPPDoc(x, ev, "buffer", doc.data(), doc.size(), nullptr) == 0;
    }
    int32_t Next(uint32_t skip = 0) { return VezParEvNext(d, skip); }
    // Events up to the end or an error, with a note of the data of some.
    std::string Run(int limit = 200)
    {
        // Builds one line of event numbers separated by spaces, with the event's data in
        // parentheses for the kinds listed in the switch. Run starts wherever the parser stands,
        // so a test can take some steps by hand and then compare just the rest, as in "11(a) 27".
        std::string out;
        for (int i = 0; i < limit; ++i) {
            int32_t e = Next();
            if (!out.empty()) out += ' ';
            out += std::to_string(e);
            // Keeps the real number for the end test below, because e may be negated before the
            // switch.
            int32_t shown = e;
            // Read again after each step, since a step can move to another frame.
            VezEvStack *f = d->evCur;
            // Attribute steps keep the start element as the frame's event.
            if (f->event == VEZ_EV_START_ELEM && e != VEZ_EV_START_ELEM) e = -e;
            // A negated number matches none of the data cases. An attribute value is therefore
            // noted as a bare 12, without text, because the value sits in the attribute record and
            // not in the frame's text.
            switch (e) {
            case VEZ_EV_START_ELEM:
            case VEZ_EV_END_ELEM: out += "(" + Text(d, f->name) + ")"; break;
            case VEZ_EV_CHARS:
            case VEZ_EV_CHARS_PIECE:
            case VEZ_EV_COMMENT:
            case VEZ_EV_COMMENT_PIECE:
            case VEZ_EV_CDATA:
            case VEZ_EV_CDATA_PIECE: out += "(" + Text(d, f->text) + ")"; break;
            case VEZ_EV_PI:
            case VEZ_EV_PI_PIECE: out += "(" + Text(d, f->piTarget) + ":" + Text(d, f->text) + ")"; break;
            // Entity names are taken from the context, unlike the other names and texts, which are
            // in the frame.
            case VEZ_EV_ENTREF:
            case VEZ_EV_ENT_START: out += "(" + Text(d, d->evEntName) + ")"; break;
            default: break;
            }
            if (shown == VEZ_EV_END_DOC || shown == VEZ_EV_ERROR) break;
        }
        return out;
    }
};

// The messages the pull-parser context kept for its error accessor.
std::string Msgs(const Pull &p) { return p.d && p.d->evErrText ? p.d->evErrText : ""; }

struct Case {
    const char *doc;
    const char *mb;   // expected on the multi-byte road (UTF-8 data)
    const char *sb;   // on the single-byte road (US7ASCII data); NULL: as mb
};

// "<a>hi</a>" gives 2 (document start), 10(a) (start tag), 12(hi) (text), 11(a) (end tag) and 27
// (document end); -1 is an error. White space before the root element is an event, 18, but after
// it there is none. A character reference joins the text around it, giving 12(x&y). Of two
// declarations of the same entity the first counts, and the second has no event.
const Case kCases[] = {
    {"<a/>", "2 10(a) 11(a) 27", nullptr},
    {"<a>hi</a>", "2 10(a) 12(hi) 11(a) 27", nullptr},
    {"<?xml version=\"1.0\"?><a>hi<!--c--><b/></a>", "2 10(a) 12(hi) 16(c) 10(b) 11(b) 11(a) 27", nullptr},
    {"<?xml version=\"1.0\"?>\n<!--x--> <?p d?><a/>\n<!--y-->\n",
     "2 18 16(x) 18 14(p:d) 10(a) 11(a) 16(y) 27", nullptr},
    {"<?xml version=\"1.0\"?>\n<!DOCTYPE a>\n<a/> ", "2 18 3 4 18 10(a) 11(a) 27", nullptr},
    {" <a/>", "2 18 10(a) 11(a) 27", nullptr},
    {"<a><![CDATA[<x>&]]></a>", "2 10(a) 23(<x>&) 11(a) 27", nullptr},
    {"<a>x&#38;y</a>", "2 10(a) 12(x&y) 11(a) 27", nullptr},
    {"<a><b><c/></b>t</a>", "2 10(a) 10(b) 10(c) 11(c) 11(b) 12(t) 11(a) 27", nullptr},
    // The sample document of the event model.
    {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ELEMENT a (#PCDATA|b)*>]><a>hi<!--c--><b/></a>",
     "2 3 8 4 10(a) 12(hi) 16(c) 10(b) 11(b) 11(a) 27", nullptr},
    {"<!DOCTYPE a><a/>", "2 3 4 10(a) 11(a) 27", nullptr},
    {"<!DOCTYPE a [<!ENTITY e 'x'><!NOTATION n SYSTEM 'u'><!ATTLIST a k CDATA 'v'><!--c--><?p?>]><a/>",
     "2 3 6 5 9 16(c) 14(p:(null)) 4 10(a) 11(a) 27", nullptr},
    {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", "2 3 6 4 10(a) 25(e) 12(x) 26 11(a) 27", nullptr},
    {"<!DOCTYPE a [<!NOTATION n SYSTEM 'u'><!ENTITY u SYSTEM 'f' NDATA n>]><a/>", "2 3 5 7 4 10(a) 11(a) 27",
     nullptr},
    {"<!DOCTYPE a [<!ENTITY e 'x'><!ENTITY e 'y'>]><a>&e;</a>", "2 3 6 4 10(a) 25(e) 12(x) 26 11(a) 27",
     nullptr},
    // Errors are events with their numbers (the number is checked below).
    {"<a></b>", "2 10(a) -1", nullptr},
    {"<a/><b/>", "2 10(a) 11(a) -1", nullptr},
    {"<a>", "2 10(a) -1", nullptr},
    {"<a><!x></a>", "2 10(a) -1", nullptr},
    {"<!DOCTYPE a [<!ELEMENT a ANY>] ><a/>", "2 3 8 -1", nullptr},
};

class PullRoads : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override { UseShippedMessages(); }
};

TEST_P(PullRoads, EventSequencesOfDocuments)
{
    // The third column applies to US7ASCII alone; UTF8 and UTF-16 both use the multi-byte column.
    // A row whose third column is null expects the same events on both roads.
    bool sb = std::string(GetParam()) == "US7ASCII";
    for (const Case &c : kCases) {
        Pull p(GetParam());
        ASSERT_TRUE(p.Open(c.doc)) << c.doc;
        EXPECT_EQ(p.Run(), sb && c.sb ? c.sb : c.mb) << c.doc;
    }
}

TEST_P(PullRoads, SmallInputBlocksGiveTheSameEvents)
{
    // Texts, names and delimiters cut by block ends.
    std::string body;
    // An item is 51 characters long, and 52 from i = 10 on. Neither divides evenly into blocks of
    // 64, so the block ends move through the tags, the text, the reference and the comment from
    // one item to the next.
    for (int i = 0; i < 40; ++i) body += "<item k='v" + std::to_string(i) + "'>some text &#38; more<!--note--></item>";
    std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e 'entity text'>]>\n<r>" + body + "&e;</r>";
    Pull big(GetParam());
    ASSERT_TRUE(big.Open(doc));
    std::string expect = big.Run(2000);
    // Makes sure the run used as the model reached the document's end. Otherwise two runs that
    // stop early at the same place would compare equal.
    EXPECT_EQ(expect.substr(expect.size() - 2), "27");
    Pull small(GetParam());
    // The cast matters, as a plain 64 would go through the variable arguments as an int.
    ASSERT_TRUE(small.Open(doc, "raw_buffer_len", static_cast<size_t>(64)));
    EXPECT_EQ(small.Run(2000), expect);
}

TEST_P(PullRoads, FailingParameterEntityReferenceIsNotFatal)
{
    Pull p(GetParam());
    ASSERT_TRUE(p.Open("<!DOCTYPE a [<!ELEMENT a ANY> %p; ]><a/>", "validate", 1));
    std::string r = p.Run();
    // The undeclared %p; ends the run with an error event, but on the multi-byte road the frame
    // must not be left in the fatal step, unlike after a mismatched end tag.
    EXPECT_EQ(r.substr(r.size() - 2), "-1") << r;
    if (p.d->xctx->singleByte) return;   // the single-byte subset reads references in its own loop
    EXPECT_NE(p.d->evCur->step, VEZ_STEP_FATAL);
}

TEST_P(PullRoads, NestingIsBounded)
{
    std::string doc;
    for (int i = 0; i < 2500; ++i) doc += "<e>";
    Pull p(GetParam());
    ASSERT_TRUE(p.Open(doc));
    EXPECT_EQ(p.Next(), VEZ_EV_START_DOC);
    // Counts the start tags accepted before the depth limit. The loop's bound of 3000 lies above
    // the 2500 tags in the document, so the parser ends the loop and not the test. A document read
    // to its end would also give an error event, which is why the count and the number 286 are
    // checked too.
    int starts = 0;
    int32_t e = 0;
    while (starts < 3000 && (e = p.Next()) == VEZ_EV_START_ELEM) ++starts;
    EXPECT_EQ(e, VEZ_EV_ERROR);
    EXPECT_EQ(starts, 1999);
    EXPECT_EQ(p.d->err, 286u);
}

TEST_P(PullRoads, EndAndFatalStatesRepeat)
{
    Pull p(GetParam());
    ASSERT_TRUE(p.Open("<a/>"));
    EXPECT_EQ(p.Run(), "2 10(a) 11(a) 27");
    // The finished step is a resting state: further calls give the end event again and do not read
    // on. The fatal step below does the same with the error event.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.Next(), VEZ_EV_END_DOC);
    EXPECT_EQ(p.d->evCur->step, VEZ_STEP_FINISHED);

    Pull q(GetParam());
    ASSERT_TRUE(q.Open("<a></b>"));
    EXPECT_EQ(q.Run(), "2 10(a) -1");
    EXPECT_EQ(q.d->evCur->step, VEZ_STEP_FATAL);
    EXPECT_EQ(q.d->err, 225u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(q.Next(), VEZ_EV_ERROR);
}

TEST_P(PullRoads, ErrorNumbers)
{
    // Pairs a document with the number left in the context after the run. A name that does not
    // match gives 225, even if one name is the beginning of the other, as in "<ab></a>". When the
    // name matches but no ">" follows, as in "</a/>" or at the end of the input, it is 210.
    struct E {
        const char *doc;
        uint32_t err;
    } table[] = {
        {"<a></b>", 225}, {"<a></ab>", 225}, {"<a></a x>", 225}, {"<a></a/>", 210},
        {"<a/><b/>", 245}, {"<a/>t", 245},   {"<a>", 7},          {"<a><!x></a>", 204},
        {"<!DOCTYPE a [<!ELEMENT a ANY>] ><a/>", 247}, {"<a>&#38;&1;</a>", 242}, {"<a><![CDATA[x</a>", 214},
        // End tags that begin as the open element's name and ">" would.
        {"<ab></a>", 225}, {"<a></a", 210}, {"<!DOCTYPE a [<!ENTITY e \"</a>\">]><a>&e;", 252},
    };
    for (const E &e : table) {
        Pull p(GetParam());
        ASSERT_TRUE(p.Open(e.doc));
        std::string r = p.Run();
        EXPECT_EQ(r.substr(r.size() - 2), "-1") << e.doc;
        EXPECT_EQ(p.d->err, e.err) << e.doc;
    }
}

TEST_P(PullRoads, PositionsOfTags)
{
    // Offsets in bytes of the decoded text: the start tag's after its
    // "<", the end tag's at its "<", the end after ">".
    Pull p(GetParam());
    ASSERT_TRUE(p.Open("<a><b/></a>"));
    // Bytes per character of the decoded text. Expected offsets are counted in characters and
    // multiplied by this, so the same numbers serve both roads.
    uint32_t unit = p.d->xctx->singleByte ? 1 : 2;
    EXPECT_EQ(p.Next(), VEZ_EV_START_DOC);
    EXPECT_EQ(p.Next(), VEZ_EV_START_ELEM);
    // In "<a><b/></a>" this is character 1, just after the "<". The distances below follow from
    // it: the start tag ends at 3 (2 on), b begins at 4 (3 on), and the last tag runs from 7 to 11
    // (6 and 10 on).
    uint32_t a0 = p.d->evCur->startPos;
    EXPECT_EQ(p.d->evCur->endPos - a0, 2 * unit);
    EXPECT_EQ(p.Next(), VEZ_EV_START_ELEM);
    EXPECT_EQ(p.d->evCur->startPos - a0, 3 * unit);
    EXPECT_EQ(p.Next(), VEZ_EV_END_ELEM);        // the empty tag keeps its positions
    EXPECT_EQ(p.d->evCur->startPos - a0, 3 * unit);
    EXPECT_EQ(p.Next(), VEZ_EV_END_ELEM);
    EXPECT_EQ(p.d->evCur->startPos - a0, 6 * unit);
    EXPECT_EQ(p.d->evCur->endPos - a0, 10 * unit);
    if (unit == 2) {
        EXPECT_EQ(a0, 2u);
    }
}

TEST_P(PullRoads, EndTagsWithAndWithoutSpace)
{
    // The end tag's positions: at its "<" and after its ">", whether the
    // name is followed by ">" at once or by white space first.
    struct E {
        const char *doc;
        uint32_t units;   // of the end tag
    } table[] = {{"<ab></ab>", 5}, {"<ab></ab >", 6}, {"<ab></ab\n\t>", 7}};
    for (const E &e : table) {
        Pull p(GetParam());
        ASSERT_TRUE(p.Open(e.doc));
        uint32_t unit = p.d->xctx->singleByte ? 1 : 2;
        EXPECT_EQ(p.Next(), VEZ_EV_START_DOC);
        EXPECT_EQ(p.Next(), VEZ_EV_START_ELEM);
        uint32_t a0 = p.d->evCur->startPos;
        EXPECT_EQ(p.Next(), VEZ_EV_END_ELEM) << e.doc;
        // In "<ab></ab>" the start position is character 1 and the end tag's "<" is character 4,
        // hence 3. White space before the ">" adds to the tag's length but does not move its
        // start.
        EXPECT_EQ(p.d->evCur->startPos - a0, 3 * unit) << e.doc;
        EXPECT_EQ(p.d->evCur->endPos - p.d->evCur->startPos, e.units * unit) << e.doc;
        EXPECT_EQ(p.Next(), VEZ_EV_END_DOC) << e.doc;
    }
}

TEST_P(PullRoads, FramesAreReusedLevelByLevel)
{
    Pull p(GetParam());
    ASSERT_TRUE(p.Open("<a><b/><b/><b/></a>"));
    std::vector<VezEvStack *> seen;
    for (int i = 0; i < 30; ++i) {
        int32_t e = p.Next();
        // Records the frame's address, not its contents. The list becomes a, b, b, b, where the
        // three siblings must share one frame. Whatever is needed from a frame must therefore be
        // read before a later element at that depth takes it over.
        if (e == VEZ_EV_START_ELEM) seen.push_back(p.d->evCur);
        if (e == VEZ_EV_END_DOC || e == VEZ_EV_ERROR) break;
    }
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1], seen[2]);
    EXPECT_EQ(seen[2], seen[3]);
    EXPECT_EQ(seen[0]->down, seen[1]);
    // Each end tag has given its level back, so the parser stands at the bottom frame again.
    EXPECT_EQ(p.d->evCur, p.d->evBottom);
}

TEST_P(PullRoads, PopAtTheBottomFrameIsAnError)
{
    Pull p(GetParam());
    ASSERT_TRUE(p.Open("<a/>"));
    // No step has run yet, so the current frame is still the bottom one. The pop must report an
    // error and leave the current frame where it is, as the next check shows.
    EXPECT_EQ(VezParseEvPop(p.d), static_cast<uint32_t>(VEZERR_INTERNAL));
    EXPECT_EQ(p.d->evCur, p.d->evBottom);
    EXPECT_NE(Msgs(p).find("pull_stack underflow"), std::string::npos);
    // An unknown step is an internal error and fatal.
    p.d->evCur->step = 42;
    EXPECT_EQ(p.Next(), VEZ_EV_ERROR);
    EXPECT_EQ(p.d->evCur->step, VEZ_STEP_FATAL);
    EXPECT_NE(Msgs(p).find("NOT IMPLEMENTED YET"), std::string::npos);
}

TEST_P(PullRoads, LongTextsInPiecesWithACallerBuffer)
{
    std::string body(100, 'x');
    // A running alphabet makes a piece that is lost, repeated or out of order visible in the
    // joined text, which a row of equal letters would not.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    // Sixteen bytes with a terminating zero hold at most 15 single-byte characters or 7 two-byte
    // ones. The 100 characters thus need at least 7 or 15 pieces, both above the 4 checked below.
    char buf[16];
    Pull p(GetParam());
    ASSERT_TRUE(p.Open("<a>" + body + "<!--" + body + "--></a>", "use_buffer", buf, "use_buffer_len", sizeof buf));
    EXPECT_EQ(p.Next(), VEZ_EV_START_DOC);
    EXPECT_EQ(p.Next(), VEZ_EV_START_ELEM);
    std::string text, comment;
    int textPieces = 0, commentPieces = 0;
    int32_t e;
    for (;;) {
        e = p.Next();
        if (e != VEZ_EV_CHARS_PIECE && e != VEZ_EV_CHARS) break;
        // The pieces all arrive in the caller's buffer, each over the one before, so a piece has
        // to be copied before the next step.
        EXPECT_EQ(p.d->evCur->text, buf);
        text += Text(p.d, p.d->evCur->text);
        ++textPieces;
        // The last piece carries the plain event number and those before it the PIECE number,
        // which is how a caller knows that the text is complete.
        if (e == VEZ_EV_CHARS) break;
    }
    EXPECT_EQ(e, VEZ_EV_CHARS);
    EXPECT_EQ(text, body);
    EXPECT_GT(textPieces, 4);
    for (;;) {
        e = p.Next();
        if (e != VEZ_EV_COMMENT_PIECE && e != VEZ_EV_COMMENT) break;
        comment += Text(p.d, p.d->evCur->text);
        ++commentPieces;
        if (e == VEZ_EV_COMMENT) break;
    }
    EXPECT_EQ(e, VEZ_EV_COMMENT);
    EXPECT_EQ(comment, body);
    EXPECT_GT(commentPieces, 4);
    EXPECT_EQ(p.Next(), VEZ_EV_END_ELEM);
    EXPECT_EQ(p.Next(), VEZ_EV_END_DOC);
}

TEST_P(PullRoads, WhitespaceInElementContent)
{
    // The content model of a allows just elements, so the spaces around b carry no data and may be
    // dropped. By default they are reported as 18.
    const char *doc = "<!DOCTYPE a [<!ELEMENT a (b)*><!ELEMENT b EMPTY>]><a> <b/> </a>";
    Pull keep(GetParam());
    ASSERT_TRUE(keep.Open(doc));
    std::string r = keep.Run();
    EXPECT_NE(r.find("10(a) 18 10(b) 11(b) 18 11(a)"), std::string::npos) << r;
    Pull drop(GetParam());
    ASSERT_TRUE(drop.Open(doc, "discard_whitespace", 1));
    r = drop.Run();
    EXPECT_NE(r.find("10(a) 10(b) 11(b) 11(a)"), std::string::npos) << r;
}

// Indentation (a line end and spaces, read on the long road of texts)
// between elements is skipped when whitespace is discarded; where the
// content takes text it stays, whatever is discarded.
TEST_P(PullRoads, IndentationBetweenElements)
{
    // Here a takes elements only, while c takes text as well. In the second row the white space
    // next to c goes when discarding is on, but the two runs inside c stay, so four events 18
    // become two.
    const char *dtd = "<!DOCTYPE a [<!ELEMENT a (b|c)*><!ELEMENT b EMPTY><!ELEMENT c (#PCDATA|b)*>]>";
    const struct {
        const char *body;
        const char *kept, *discarded;
    } rows[] = {
        {"<a>\n  <b/>\n  <b/>\n</a>", "10(a) 18 10(b) 11(b) 18 10(b) 11(b) 18 11(a)",
         "10(a) 10(b) 11(b) 10(b) 11(b) 11(a)"},
        {"<a>\n  <c>\n    <b/>\n  </c>\n</a>", "10(a) 18 10(c) 18 10(b) 11(b) 18 11(c) 18 11(a)",
         "10(a) 10(c) 18 10(b) 11(b) 18 11(c) 11(a)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.body);
        const std::string doc = std::string(dtd) + row.body;
        Pull keep(GetParam());
        ASSERT_TRUE(keep.Open(doc.c_str()));
        std::string r = keep.Run();
        EXPECT_NE(r.find(row.kept), std::string::npos) << r;
        Pull drop(GetParam());
        ASSERT_TRUE(drop.Open(doc.c_str(), "discard_whitespace", 1));
        r = drop.Run();
        EXPECT_NE(r.find(row.discarded), std::string::npos) << r;
    }
}


// ---- Attribute events, entities, pieces of instructions, validity ----------------------------------

TEST_P(PullRoads, AttributeEvents)
{
    Pull p(GetParam());
    ASSERT_TRUE(p.Open("<a x=\"1\" y=\"22\"><b z='3'/></a>", "attr_events", 1));
    EXPECT_EQ(p.Next(), VEZ_EV_START_DOC);
    EXPECT_EQ(p.Next(), VEZ_EV_START_ELEM);
    std::vector<int32_t> got;
    std::vector<std::string> texts;
    for (int i = 0; i < 6; ++i) {
        got.push_back(p.Next());
        if (got.back() == VEZ_EV_CHARS) {
            // During attribute steps the value is in the record at attrIndex and not in the
            // frame's text.
            VezEvAttr *r = static_cast<VezEvAttr *>(VxpmListIndex(p.d->evCur->attrRecs, p.d->evCur->attrIndex));
            texts.push_back(Text(p.d, r->textBuf));
        }
    }
    // Each attribute gives three events: 21 at its start, 12 with the value and 22 at its end.
    EXPECT_EQ(got, (std::vector<int32_t>{21, 12, 22, 21, 12, 22}));
    EXPECT_EQ(texts, (std::vector<std::string>{"1", "22"}));
    EXPECT_EQ(p.d->evCur->event, VEZ_EV_START_ELEM);
    // Skipping goes straight to the content.
    EXPECT_EQ(p.Next(), VEZ_EV_START_ELEM);
    // The non-zero argument passes over the three events of z, so the next event is already the
    // end of b, and the frame no longer has attribute records.
    EXPECT_EQ(p.Next(1), VEZ_EV_END_ELEM);
    EXPECT_EQ(p.d->evCur->attrRecs, nullptr);
    EXPECT_EQ(p.Run(), "11(a) 27");
}

// A referenced space of a tokenized value collapses with the others, on
// the road that records the value's pieces as on the plain one.
TEST_P(PullRoads, ReferencedSpacesOfTokenizedValuesCollapse)
{
    const std::string doc = "<!DOCTYPE a [<!ATTLIST a t NMTOKENS #IMPLIED c CDATA #IMPLIED>]>"
                            "<a t='&#32;p&#32;&#32;q ' c='&#32;p&#9;q '/>";
    for (bool pieces : {true, false}) {
        SCOPED_TRACE(pieces ? "attribute events" : "plain");
        Pull p(GetParam());
        ASSERT_TRUE(pieces ? p.Open(doc, "attr_events", 1) : p.Open(doc));
        int32_t ev = 0;
        // An error number is negative and ends the loop; a fatal error would otherwise come back
        // on each call.
        while ((ev = p.Next()) != VEZ_EV_START_ELEM && ev > 0) {
        }
        ASSERT_EQ(ev, VEZ_EV_START_ELEM);
        ASSERT_NE(p.d->evCur->elem, nullptr);
        VezList *attrs = static_cast<VezList *>(p.d->evCur->elem->attrs);
        ASSERT_EQ(attrs ? VxpmListCount(attrs) : 0u, 2u);
        // The references give " p  q ". As NMTOKENS the value loses its outer spaces and keeps a
        // single inner one, while the CDATA value below keeps its spaces and the tab from &#9;.
        EXPECT_EQ(Text(p.d, static_cast<VezNode *>(VxpmListObject(attrs->first))->value), "p q");
        EXPECT_EQ(Text(p.d, static_cast<VezNode *>(VxpmListObject(attrs->last))->value), " p\tq ");
    }
}

TEST_P(PullRoads, DefaultedAttributeInAttributeEventMode)
{
    Pull p(GetParam());
    ASSERT_TRUE(p.Open("<!DOCTYPE a [<!ATTLIST a d CDATA 'def' e CDATA 'x'>]><a w='1'/>", "attr_events", 1));
    // The one group 21 12 22 belongs to w, which is written in the tag. The defaults d and e add
    // no events.
    EXPECT_EQ(p.Run(), "2 3 9 4 10(a) 21 12 22 11(a) 27");
    EXPECT_EQ(p.d->evCur->attrCount, 0u);
    Pull q(GetParam());
    ASSERT_TRUE(q.Open("<!DOCTYPE a [<!ATTLIST a d CDATA 'def'>]><a/>", "attr_events", 1));
    EXPECT_EQ(q.Next(), VEZ_EV_START_DOC);
    EXPECT_EQ(q.Next(), VEZ_EV_START_DTD);
    EXPECT_EQ(q.Next(), VEZ_EV_ATTLIST);
    EXPECT_EQ(q.Next(), VEZ_EV_END_DTD);
    EXPECT_EQ(q.Next(), VEZ_EV_START_ELEM);
    // The default is on the element node, but it has no attribute events.
    ASSERT_NE(q.d->evCur->elem, nullptr);
    VezList *attrs = static_cast<VezList *>(q.d->evCur->elem->attrs);
    EXPECT_EQ(attrs ? VxpmListCount(attrs) : 0u, 1u);
    EXPECT_EQ(q.d->evCur->attrCount, 0u);
    EXPECT_EQ(q.Run(), "11(a) 27");
    Pull w(GetParam());
    ASSERT_TRUE(w.Open("<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a d CDATA 'def' e CDATA 'x'>]><a w='1'/>",
                       "attr_events", 1));
    EXPECT_EQ(w.Run(), "2 3 8 9 4 10(a) 21 12 22 11(a) 27");
}

TEST_P(PullRoads, EntityReferences)
{
    const char *doc = "<!DOCTYPE a [<!ENTITY e 'x<b/>y'>]><a>1&e;2</a>";
    Pull on(GetParam());
    ASSERT_TRUE(on.Open(doc));
    // Text is not joined across the edges of an entity: 1, x, y and 2 stay four events, with 25(e)
    // and 26 around what came from the entity. With expansion off, a single 20(e) stands for all
    // of it.
    EXPECT_EQ(on.Run(), "2 3 6 4 10(a) 12(1) 25(e) 12(x) 10(b) 11(b) 12(y) 26 12(2) 11(a) 27");
    Pull off(GetParam());
    ASSERT_TRUE(off.Open(doc, "expand_entities", 0));
    EXPECT_EQ(off.Run(), "2 3 6 4 10(a) 12(1) 20(e) 12(2) 11(a) 27");
}

TEST_P(PullRoads, EndTagInAnotherEntity)
{
    Pull p(GetParam());
    ASSERT_TRUE(p.Open("<!DOCTYPE a [<!ENTITY e '</a>'>]><a>&e;"));
    std::string r = p.Run();
    EXPECT_EQ(r.substr(r.size() - 2), "-1") << r;
    // The names match, but the start tag is in the document and the end tag in the entity's text.
    // An element must begin and end in the same entity, so this is 252 and not 225.
    EXPECT_EQ(p.d->err, 252u);
}

TEST_P(PullRoads, ProcessingInstructionInPieces)
{
    std::string data(60, 'd');
    char buf[16];
    Pull p(GetParam());
    ASSERT_TRUE(p.Open("<a><?tg " + data + "?></a>", "use_buffer", buf, "use_buffer_len", sizeof buf));
    EXPECT_EQ(p.Next(), VEZ_EV_START_DOC);
    EXPECT_EQ(p.Next(), VEZ_EV_START_ELEM);
    std::string got;
    int32_t e;
    int pieces = 0;
    while ((e = p.Next()) == VEZ_EV_PI_PIECE || e == VEZ_EV_PI) {
        ++pieces;
        EXPECT_EQ(Text(p.d, p.d->evCur->piTarget), "tg");
        // Without this test a piece with no data would add "(null)" to the joined text.
        if (p.d->evCur->text) got += Text(p.d, p.d->evCur->text);
        if (e == VEZ_EV_PI) break;
    }
    EXPECT_EQ(e, VEZ_EV_PI);
    EXPECT_GT(pieces, 2);
    EXPECT_EQ(got, data);
    EXPECT_EQ(p.Run(), "11(a) 27");
}

TEST_P(PullRoads, ValidityInEventMode)
{
    // Text in an element declared EMPTY: reported, parsing goes on.
    Pull p(GetParam());
    ASSERT_TRUE(p.Open("<!DOCTYPE a [<!ELEMENT a EMPTY>]><a>t</a>", "validate", 1));
    std::string r = p.Run();
    EXPECT_NE(r.find("12(t) 11(a) 27"), std::string::npos) << r;
    // The violation leaves its number among the kept messages while the events run on to 27.
    // Incomplete content, tested further down, ends the parse instead.
    EXPECT_NE(Msgs(p).find("105"), std::string::npos) << Msgs(p);
}

TEST_P(PullRoads, EntityWithEmptyTextIsAReferenceLeftAlone)
{
    Pull p(GetParam());
    ASSERT_TRUE(p.Open("<!DOCTYPE a [<!ENTITY e ''>]><a>x&e;y</a>"));
    // Expansion is on, yet the empty entity gives the single 20(e) that expansion switched off
    // would give, and no 25 and 26 pair.
    EXPECT_EQ(p.Run(), "2 3 6 4 10(a) 12(x) 20(e) 12(y) 11(a) 27");
}

TEST_P(PullRoads, IncompleteContentAtAnEndTagIsFatal)
{
    Pull p(GetParam());
    ASSERT_TRUE(p.Open("<!DOCTYPE a [<!ELEMENT a (b,b)><!ELEMENT b EMPTY>]><a><b/></a>", "validate", 1));
    std::string r = p.Run();
    EXPECT_EQ(r.substr(r.size() - 2), "-1") << r;
    // One b is a valid beginning of (b,b), so the lack of the second shows up only at the end tag
    // of a.
    EXPECT_EQ(p.d->err, 103u);
    Pull q(GetParam());
    ASSERT_TRUE(q.Open("<!DOCTYPE a [<!ELEMENT a (b,b)><!ELEMENT b EMPTY>]><a><b/><b/></a>", "validate", 1));
    EXPECT_EQ(q.Run(), "2 3 8 8 4 10(a) 10(b) 11(b) 10(b) 11(b) 11(a) 27");
}

TEST_P(PullRoads, ContextReusedForASecondDocument)
{
    Pull p(GetParam());
    ASSERT_TRUE(p.Open("<a><b/></a>"));
    EXPECT_EQ(p.Run(), "2 10(a) 10(b) 11(b) 11(a) 27");
    VezEvStack *bottom = p.d->evBottom;
    // Cleaning has to come before doc is assigned, because the first document was loaded from that
    // string's memory. The context and its bottom frame are kept for the next load.
    ASSERT_EQ(XmlEvCleanPPCtx(p.x, p.ev), 0u);
    p.doc = "<c>t<d/></c>";
    ASSERT_EQ(XmlEvLoadPPDoc(p.x, p.ev, "buffer", p.doc.data(), p.doc.size(), nullptr), 0u);
    EXPECT_EQ(p.d->evBottom, bottom);
    EXPECT_EQ(p.Run(), "2 10(c) 12(t) 10(d) 11(d) 11(c) 27");
}

TEST_P(PullRoads, MemoryOfLongDocuments)
{
    // Blocks held after n elements of text and a comment each.
    auto held = [&](int n) {
        CountingAlloc mem;
        long most = 0;
        {
            Pull p(GetParam(), &mem);
            std::string doc = "<r>";
            for (int i = 0; i < n; ++i) doc += "<e>text " + std::to_string(i) + "<!--c--></e>";
            doc += "</r>";
            EXPECT_TRUE(p.Open(doc));
            for (int i = 0; i < 10 * n + 10; ++i) {
                int32_t e = p.Next();
                // The highest count over all steps is kept, since blocks are given back along the
                // way and a count at the end would miss them.
                if (mem.blocks > most) most = mem.blocks;
                if (e == VEZ_EV_END_DOC || e == VEZ_EV_ERROR) break;
            }
        }
        return most;
    };
    // Texts and comments are released step by step; what grows is the
    // document text itself and the element nodes taken from the node
    // blocks (a block of 1000 per 1000 elements).
    long small = held(200), large = held(4000);
    // The longer document has 3800 more elements, so a single block kept per element would exceed
    // the allowance of 8 many times over.
    EXPECT_LE(large - small, 8) << small << " " << large;
}

// Elements that declare namespaces: each element's declarations, its
// copies of their prefixes and URIs and the pairs it took in from the
// elements around it go when it ends.  The peak grows no more with the
// document than that of the same elements with plain attributes of the
// same length in place of the declarations (the namespaces declared once,
// on the root).
TEST_P(PullRoads, MemoryOfNamespaceDeclarations)
{
    auto peak = [&](int n, bool declare) {
        CountingAlloc mem;
        size_t most = 0;
        {
            Pull p(GetParam(), &mem);
            // The plain attributes' prefix is bound on the root.
            std::string doc = declare ? "<r xmlns:q='urn:q'>"
                                      : "<r xmlns:q='urn:q' xmlns:p='urn:p' xmlns='urn:d' xmlns:abcde='urn:x'>";
            for (int i = 0; i < n; ++i) {
                // Starting at 10000 keeps the number at five digits for all n used here. Each
                // element then has the same length and its own URIs, and "abcde" is as long as
                // "xmlns", so both kinds of document grow alike.
                std::string k = std::to_string(10000 + i);
                doc += declare ? "<p:e xmlns:p='urn:p" + k + "' xmlns='urn:d" + k + "'><f xmlns:s='urn:s" + k + "' q:a='1'/></p:e>"
                               : "<p:e abcde:p='urn:p" + k + "' abcde='urn:d" + k + "'><f abcde:s='urn:s" + k + "' q:a='1'/></p:e>";
            }
            doc += "</r>";
            EXPECT_TRUE(p.Open(doc));
            // Taken after loading, so that the context itself and the differing root tags stay out
            // of the measured growth.
            size_t base = mem.bytes;
            for (int i = 0; i < 20 * n + 20; ++i) {
                int32_t e = p.Next();
                if (mem.bytes > most) most = mem.bytes;
                if (e == VEZ_EV_ERROR) ADD_FAILURE() << Msgs(p);
                if (e == VEZ_EV_END_DOC || e == VEZ_EV_ERROR) break;
            }
            most -= base;
        }
        // Checked after the inner block has closed, when Pull's destructor has released both
        // contexts.
        EXPECT_EQ(mem.bytes, 0u);
        return most;
    };
    size_t nsSmall = peak(500, true), nsLarge = peak(8000, true);
    size_t plainSmall = peak(500, false), plainLarge = peak(8000, false);
    // The sizes are unsigned, so a larger document with a lower peak counts as no growth instead
    // of wrapping to a huge number.
    size_t nsGrowth = nsLarge > nsSmall ? nsLarge - nsSmall : 0;
    size_t plainGrowth = plainLarge > plainSmall ? plainLarge - plainSmall : 0;
    // The 64 KiB of slack spread over 7500 more elements is under 9 bytes each. Keeping even one
    // ten-character URI such as "urn:p10000" per element would go past it.
    EXPECT_LE(nsGrowth, plainGrowth + (64u << 10)) << nsSmall << " " << nsLarge << " / " << plainSmall << " "
                                                   << plainLarge;
}

// Each test runs once per encoding. The name US7ASCII must stay spelled as in
// EventSequencesOfDocuments, which compares it to choose the expected column.
INSTANTIATE_TEST_SUITE_P(Roads, PullRoads, ::testing::Values("UTF8", "US7ASCII", "UTF-16"));

}  // namespace
