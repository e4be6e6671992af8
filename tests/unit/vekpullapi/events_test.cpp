// The pull-parser interface end to end: documents loaded into a pull
// context, read event by event through the accessors, on both roads
// (UTF-8 data: multi-byte; US7ASCII data: single-byte).
#include "../vek/vektest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// What OnMisuse saw. Tests read the count before and after an accessor call: a rise means the call
// was refused for the current event, while a null answer with the count unchanged means the
// question was allowed and there was nothing to give.
struct Misuse {
    int calls = 0;
    int32_t lastEvent = 0;
    XmlEvCtx *lastEv = nullptr;
};
// The callback is handed no pointer of the test's own, so it finds the record here. SetUp points
// it at the fixture's member, and TearDown clears it after both contexts are destroyed, so a late
// call still has a live record to write to.
Misuse *g_misuse = nullptr;

// Passed to the parser as a plain void pointer, so the compiler cannot check this parameter list
// against the one the parser calls.
void OnMisuse(XmlCtx *, XmlEvCtx *ev, int32_t event)
{
    if (!g_misuse) return;
    g_misuse->calls++;
    g_misuse->lastEvent = event;
    g_misuse->lastEv = ev;
}

// One call of OnId. The text is copied into a string because the pointer belongs to the caller; a
// null text is kept as "(null)" so that it differs from an empty one.
struct IdCall {
    uint32_t kind;
    std::string text;
    uint32_t uriId;
    uint32_t isAttr;
};
// Null unless a test sets it; OnId then still answers with an id but keeps no record.
std::vector<IdCall> *g_ids = nullptr;

// The answers are chosen so that a result shows how it came about: a call of kind 0 gives 100, and
// other kinds add the URI id to 200. A name in a URI that was given 100 therefore gets 300, which
// proves that the first answer was passed on to the second call.
uint32_t OnId(void *, uint32_t kind, const void *text, uint32_t len, uint32_t uriId, uint32_t isAttr)
{
    if (g_ids)
        g_ids->push_back({kind, text ? std::string(static_cast<const char *>(text), len) : std::string("(null)"),
                          uriId, isAttr});
    return kind == 0 ? 100 : 200 + uriId;
}

// Reads up to the terminating zero, so it suits the one-byte encodings of this fixture; the UTF-16
// test has a reader of its own. Null becomes "(null)", because building a string from a null
// pointer is undefined.
std::string S(const void *t) { return t ? static_cast<const char *>(t) : "(null)"; }

// The parameter is the data encoding. SetUp makes x, Open makes ev on it and takes d out of ev, so
// d is of use only as long as that ev lives. A test that needs other creation properties destroys
// ev and calls Open again on the same x.
class PullEvents : public ::testing::TestWithParam<const char *> {
protected:
    XmlCtx *x = nullptr;
    XmlEvCtx *ev = nullptr;
    VezCtx *d = nullptr;
    Misuse misuse;
    void SetUp() override
    {
        UseShippedMessages();
        g_misuse = &misuse;
        x = MakeCtx(GetParam());
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override
    {
        // The pull context goes first, since destroying it still takes x. It is null here when the
        // test never opened one or set it back to null.
        if (ev) XmlEvDestroyPPCtx(x, ev);
        XmlDestroyCtx(x);
        g_misuse = nullptr;
        g_ids = nullptr;
    }
    // Makes the context (extra properties before the error callback) and
    // loads text.
    template <typename... P>
    void Open(const std::string &text, P... props)
    {
        // Starts at a value other than 0, so the check for 0 below proves that creation wrote the
        // code.
        uint32_t err = 9;
        // The arguments are name and value pairs ended by the null pointer, so props must hold
        // complete pairs. Variadic arguments carry no type, which is why callers cast pointers and
        // write 64u where the exact type matters.
        ev = XmlEvCreatePPCtx(x, &err, props..., "error_callback", reinterpret_cast<void *>(&OnMisuse), nullptr);
        ASSERT_NE(ev, nullptr);
        ASSERT_EQ(err, 0u);
        d = static_cast<VezCtx *>(ev->cbctx);
        Load(text);
    }
    // Also used to load a further document into the same context. It returns void, as does Open,
    // because the ASSERT macros cannot be used in a function that returns a value.
    void Load(const std::string &text)
    {
        // Callers pass temporaries. The copy in the fixture keeps the bytes in place while events
        // are pulled, whether or not the loader copies them; a second Load replaces them, so pull
        // the first document to its end before that.
        doc_ = text;
        ASSERT_EQ(XmlEvLoadPPDoc(x, ev, "buffer", doc_.data(), doc_.size(), nullptr), 0u);
    }
    // Goes through the event table as an outside caller would, where the function number is the
    // slot constant plus one. Other tests call XmlEventNext on d directly.
    int32_t Next() { return XmlEvDispatch2(ev, XMLEV_SLOT_Next + 1); }
    std::vector<int32_t> All()
    {
        std::vector<int32_t> out;
        // The bound turns a parser that never ends into a failed comparison instead of a hang. The
        // closing event, 27 for the end or -1 for an error, is part of the result.
        for (int i = 0; i < 200; ++i) {
            int32_t e = Next();
            out.push_back(e);
            if (e == 27 || e == -1) break;
        }
        return out;
    }
    std::string doc_;
};

} // namespace

TEST_P(PullEvents, SmallDocumentWithItsData)
{
    Open("<?xml version=\"1.0\"?><!DOCTYPE a [<!ELEMENT a (#PCDATA|b)*>]><a>hi<!--c--><b/></a>");
    EXPECT_EQ(Next(), 2);
    EXPECT_EQ(S(XmlEventGetVersion(d)), "1.0");
    EXPECT_EQ(XmlEventIsVersionSpecified(d), 1);
    EXPECT_EQ(XmlEventIsEncodingSpecified(d), 0);
    // -1 says that the declaration has no standalone part; a refused call answers -2, as the
    // misuse test shows.
    EXPECT_EQ(XmlEventIsStandalone(d), -1);
    EXPECT_EQ(S(XmlEventGetEncoding(d)), std::string(XmlGetEncoding(x)));
    EXPECT_EQ(Next(), 3);
    EXPECT_EQ(S(XmlEventGetName0(d)), "a");
    EXPECT_EQ(Next(), 8);
    EXPECT_EQ(S(XmlEventGetName0(d)), "a");
    uint32_t len = 0;
    // The content model is rebuilt from the parsed declaration, not copied from the source:
    // "(#PCDATA|b)*" has 12 characters, and with a space on both sides of the bar it has 14.
    EXPECT_EQ(S(XmlEventGetElDeclContent(d, &len)), "(#PCDATA | b)*");
    EXPECT_EQ(len, 14u);
    EXPECT_EQ(Next(), 4);
    EXPECT_EQ(Next(), 10);
    EXPECT_EQ(S(XmlEventGetName(d, &len)), "a");
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(XmlEventGetAttrCount(d), 0u);
    EXPECT_EQ(Next(), 12);
    EXPECT_EQ(S(XmlEventGetText(d, &len)), "hi");
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(Next(), 16);
    EXPECT_EQ(S(XmlEventGetText0(d)), "c");
    EXPECT_EQ(Next(), 10);
    EXPECT_EQ(S(XmlEventGetName0(d)), "b");
    EXPECT_EQ(Next(), 11);
    EXPECT_EQ(S(XmlEventGetName0(d)), "b");
    EXPECT_EQ(Next(), 11);
    EXPECT_EQ(S(XmlEventGetLocalName0(d)), "a");
    EXPECT_EQ(Next(), 27);
    // Asking again after the end repeats the end event.
    EXPECT_EQ(Next(), 27);
    // Each accessor above was asked at an event that allows it, so no refusal may have been
    // reported.
    EXPECT_EQ(misuse.calls, 0);
}

// Separates the two kinds of empty answer: a refusal, which answers a default and calls OnMisuse,
// and an allowed question that has no answer, which leaves the count alone.
TEST_P(PullEvents, MisuseAnswersDefaultsAndCallsBack)
{
    Open("<?xml version=\"1.0\"?><!DOCTYPE r [<!ELEMENT r EMPTY><!ATTLIST r x CDATA #IMPLIED y (a|b) \"a\">]>"
         "<r x=\"1\"/>");
    EXPECT_EQ(Next(), 2);
    EXPECT_EQ(XmlEventGetAttrCount(d), 0u);   // refused: check 5
    EXPECT_EQ(misuse.calls, 1);
    EXPECT_EQ(misuse.lastEvent, 2);
    EXPECT_EQ(misuse.lastEv, ev);
    EXPECT_EQ(Next(), 3);
    EXPECT_EQ(Next(), 8);
    EXPECT_EQ(S(XmlEventGetElDeclContent0(d)), "EMPTY");
    EXPECT_EQ(Next(), 9);
    int before = misuse.calls;
    // The attribute-list declaration: the name passes the check and is NULL.
    EXPECT_EQ(XmlEventGetName0(d), nullptr);
    EXPECT_EQ(misuse.calls, before);
    EXPECT_EQ(XmlEventGetAttrDeclCount(d), 2u);
    EXPECT_EQ(S(XmlEventGetAttrDeclElName0(d)), "r");
    // Attributes of a declaration are numbered from 1, unlike those of a start tag, which start at
    // 0. With two declared, 1 and 2 have names, and 0 and 3 are out of range and give null.
    EXPECT_EQ(XmlEventGetAttrDeclName0(d, 0), nullptr);
    EXPECT_EQ(S(XmlEventGetAttrDeclName0(d, 1)), "x");
    EXPECT_EQ(S(XmlEventGetAttrDeclName0(d, 2)), "y");
    EXPECT_EQ(XmlEventGetAttrDeclName0(d, 3), nullptr);
    EXPECT_EQ(S(XmlEventGetAttrDeclBody0(d, 1)), "CDATA #IMPLIED");
    // The body is rebuilt too: spaces go around the bar, and the default written in double quotes
    // comes back in single ones.
    EXPECT_EQ(S(XmlEventGetAttrDeclBody0(d, 2)), "(a | b) 'a'");
    EXPECT_EQ(XmlEventGetAttrDeclURI0(d, 1), nullptr);
    EXPECT_EQ(Next(), 4);
    EXPECT_EQ(Next(), 10);
    before = misuse.calls;
    // Event 10 is a start tag, where the questions about the XML declaration are refused; each of
    // the two calls must add exactly one callback.
    EXPECT_EQ(XmlEventIsStandalone(d), -2);
    EXPECT_EQ(misuse.calls, before + 1);
    EXPECT_EQ(misuse.lastEvent, 10);
    EXPECT_EQ(XmlEventGetVersion(d), nullptr);
    EXPECT_EQ(misuse.calls, before + 2);
    EXPECT_EQ(S(XmlEventGetAttrName0(d, 0)), "x");
    EXPECT_EQ(S(XmlEventGetAttrValue0(d, 0)), "1");
    EXPECT_EQ(Next(), 11);
    before = misuse.calls;
    EXPECT_EQ(XmlEventGetAttrName0(d, 0), nullptr);   // check 15 refuses event 11
    EXPECT_EQ(misuse.calls, before + 1);
    EXPECT_EQ(misuse.lastEvent, 11);
    EXPECT_EQ(XmlEventGetAttrValue0(d, 0), nullptr);  // check 19 passes; no attribute outside event 10
    EXPECT_EQ(misuse.calls, before + 1);
    EXPECT_EQ(Next(), 27);
    // Opened without get_id_callback and now at the end event, the context answers 0.
    EXPECT_EQ(XmlEventGetTagID(d), 0u);
}

TEST_P(PullEvents, EntityAndNotationDeclarations)
{
    Open("<!DOCTYPE r PUBLIC \"-//P//D\" \"r.dtd\" [<!ENTITY e \"rep\"><!ENTITY % p \"pe\">"
         "<!NOTATION n PUBLIC \"-//N\"><!ENTITY u SYSTEM \"u.bin\" NDATA n>]><r/>");
    EXPECT_EQ(Next(), 2);
    EXPECT_EQ(Next(), 3);
    EXPECT_EQ(S(XmlEventGetName0(d)), "r");
    EXPECT_EQ(S(XmlEventGetPubId0(d)), "-//P//D");
    EXPECT_EQ(S(XmlEventGetSysId0(d)), "r.dtd");
    EXPECT_EQ(Next(), 6);
    EXPECT_EQ(S(XmlEventGetName0(d)), "e");
    EXPECT_EQ(S(XmlEventGetPERepl0(d)), "rep");
    // General and parameter entities share event 6; this flag tells them apart, 1 for e and 0 for
    // p.
    EXPECT_EQ(XmlEventGetPEIsGen(d), 1);
    EXPECT_EQ(XmlEventGetUENdata0(d), nullptr);   // check 36 wants event 7
    EXPECT_EQ(Next(), 6);
    EXPECT_EQ(S(XmlEventGetName0(d)), "p");
    EXPECT_EQ(XmlEventGetPEIsGen(d), 0);
    EXPECT_EQ(Next(), 5);
    EXPECT_EQ(S(XmlEventGetName0(d)), "n");
    EXPECT_EQ(S(XmlEventGetPubId0(d)), "-//N");
    // The notation was declared with a public identifier alone, so the system identifier is null.
    EXPECT_EQ(XmlEventGetSysId0(d), nullptr);
    // An entity with NDATA has an event of its own, 7, instead of the 6 of entities that have
    // replacement text.
    EXPECT_EQ(Next(), 7);
    EXPECT_EQ(S(XmlEventGetName0(d)), "u");
    EXPECT_EQ(S(XmlEventGetSysId0(d)), "u.bin");
    EXPECT_EQ(S(XmlEventGetUENdata0(d)), "n");
    EXPECT_EQ(Next(), 4);
    EXPECT_EQ(Next(), 10);
    EXPECT_EQ(Next(), 11);
    EXPECT_EQ(Next(), 27);
}

TEST_P(PullEvents, LongDeclarationBodiesAreCut)
{
    // 120 names of five characters and 119 bars make 719 characters, and more once spaces are put
    // around the bars, so both declarations below are well beyond the 510 bytes that the answers
    // may have.
    std::string values;
    for (int i = 0; i < 120; ++i) values += (i ? "|v" : "v") + std::to_string(1000 + i);
    Open("<!DOCTYPE r [<!ELEMENT r (" + values + ")><!ATTLIST r a (" + values +
         ") #IMPLIED>]><r/>");
    EXPECT_EQ(Next(), 2);
    EXPECT_EQ(Next(), 3);
    EXPECT_EQ(Next(), 8);
    uint32_t len = 0;
    const void *t = XmlEventGetElDeclContent(d, &len);
    ASSERT_NE(t, nullptr);
    // The lower bound makes sure that a long body is cut short and not dropped.
    EXPECT_GT(len, 100u);
    EXPECT_LE(len, 510u);
    EXPECT_EQ(Next(), 9);
    t = XmlEventGetAttrDeclBody(d, 1, &len);
    ASSERT_NE(t, nullptr);
    // The cut falls at the end: the text still opens with the bracket and the first name, followed
    // by the space before the bar.
    EXPECT_EQ(S(t).substr(0, 7), "(v1000 ");
    EXPECT_GT(len, 100u);
    EXPECT_LE(len, 510u);
}

TEST_P(PullEvents, EntityReferenceNames)
{
    const std::string doc = "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>";
    // With expansion off, the reference is a single event 20 that carries the entity's name. The
    // second half of the test uses the default, where the same reference gives 25, then the text
    // as 12, then 26.
    Open(doc, "expand_entities", 0);
    EXPECT_FALSE(XmlEvInExpEntMode(ev));
    EXPECT_EQ(All(), (std::vector<int32_t>{2, 3, 6, 4, 10, 20, 11, 27}));
    // The same context takes the document a second time, now to look at the name; the first pass
    // checked the event order alone.
    Load(doc);
    for (int32_t e = Next(); e != 27 && e != -1; e = Next()) {
        if (e == 20) {
            EXPECT_EQ(S(XmlEventGetName0(d)), "e");
        }
    }
    // Expansion is chosen when the context is created, so the default needs a new one.
    XmlEvDestroyPPCtx(x, ev);
    ev = nullptr;
    Open(doc);
    std::vector<int32_t> got;
    for (int32_t e = Next(); e != 27 && e != -1; e = Next()) {
        got.push_back(e);
        if (e == 25) {
            EXPECT_EQ(S(XmlEventGetName0(d)), "e");
        }
        if (e == 12) {
            EXPECT_EQ(S(XmlEventGetText0(d)), "x");
        }
    }
    // The loop stops before storing the closing event, so 27 is missing from this list although
    // All would include it.
    EXPECT_EQ(got, (std::vector<int32_t>{2, 3, 6, 4, 10, 25, 12, 26, 11}));
}

TEST_P(PullEvents, NamesAndValuesAcrossSmallInputBlocks)
{
    // Names of 150 and a value of 300 characters against input blocks of 64 bytes: each is longer
    // than two blocks, so it has to be put together from several of them before an accessor can
    // answer.
    std::string name(150, 'n'), value;
    for (int i = 0; i < 300; ++i) value += static_cast<char>('a' + i % 26);
    Open("<p:" + name + " xmlns:p=\"urn:" + name + "\" p:" + name + "=\"" + value + "\">" + value + "</p:" + name +
             ">",
         "raw_buffer_len", 64u);
    EXPECT_EQ(Next(), 2);
    EXPECT_EQ(Next(), 10);
    uint32_t len = 0;
    EXPECT_EQ(S(XmlEventGetName(d, &len)), "p:" + name);
    EXPECT_EQ(len, name.size() + 2);
    EXPECT_EQ(S(XmlEventGetLocalName(d, &len)), name);
    EXPECT_EQ(len, name.size());
    EXPECT_EQ(S(XmlEventGetURI0(d)), "urn:" + name);
    // Index 0 is the xmlns:p declaration, which counts as an attribute, so the prefixed attribute
    // is number 1.
    EXPECT_EQ(S(XmlEventGetAttrValue(d, 1, &len)), value);
    EXPECT_EQ(len, value.size());
    EXPECT_EQ(S(XmlEventGetAttrLocalName0(d, 1)), name);
    EXPECT_EQ(S(XmlEventGetAttrPrefix0(d, 1)), "p");
    // The content may arrive as pieces (13) and a last part (12). The test joins them and does not
    // fix where they are cut; the first other event ends the loop and has to be the end tag.
    std::string text;
    int32_t e;
    while ((e = Next()) == 12 || e == 13) text += S(XmlEventGetText0(d));
    EXPECT_EQ(text, value);
    EXPECT_EQ(e, 11);
    EXPECT_EQ(S(XmlEventGetName0(d)), "p:" + name);
    EXPECT_EQ(Next(), 27);
}

TEST_P(PullEvents, NamesPrefixesAndIds)
{
    std::vector<IdCall> ids;
    g_ids = &ids;
    Open("<a:b xmlns:a=\"urn:x\" a:p=\"v\" q=\"w\"><c/></a:b>", "get_id_callback", reinterpret_cast<void *>(&OnId));
    EXPECT_EQ(Next(), 2);
    EXPECT_EQ(Next(), 10);
    uint32_t len = 0;
    EXPECT_EQ(S(XmlEventGetName(d, &len)), "a:b");
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(S(XmlEventGetLocalName(d, &len)), "b");
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(S(XmlEventGetPrefix(d, &len)), "a");
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(S(XmlEventGetURI(d, &len)), "urn:x");
    EXPECT_EQ(len, 5u);
    // The local name starts after "a:", that is two units into the qualified name.
    EXPECT_EQ(XmlEventGetLocalNameOffset(d), 2u);
    // The namespace declaration is counted with the two ordinary attributes.
    EXPECT_EQ(XmlEventGetAttrCount(d), 3u);
    EXPECT_EQ(XmlEventIsNamespaceAttr(d, 0), 1);
    EXPECT_EQ(XmlEventIsNamespaceAttr(d, 1), 0);
    EXPECT_EQ(S(XmlEventGetAttrName(d, 1, &len)), "a:p");
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(S(XmlEventGetAttrLocalName0(d, 1)), "p");
    EXPECT_EQ(S(XmlEventGetAttrPrefix0(d, 1)), "a");
    EXPECT_EQ(S(XmlEventGetAttrURI0(d, 1)), "urn:x");
    EXPECT_EQ(S(XmlEventGetAttrValue(d, 1, &len)), "v");
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(XmlEventGetAttrLocalNameOffset(d, 1), 2u);
    EXPECT_EQ(XmlEventGetAttrPrefix0(d, 2), nullptr);
    // Three attributes have the indexes 0 to 2, so 3 is past the end and gives null.
    EXPECT_EQ(XmlEventGetAttrName0(d, 3), nullptr);
    // Two calls of OnId make this number: the URI gets 100, then the local name "b" with that URI
    // id gets 200 + 100. The list holds just these two calls, so none of the accessors above asked
    // for an id.
    EXPECT_EQ(XmlEventGetTagID(d), 300u);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].kind, 0u);
    EXPECT_EQ(ids[0].text, "urn:x");
    EXPECT_EQ(ids[1].kind, 1u);
    EXPECT_EQ(ids[1].text, "b");
    EXPECT_EQ(ids[1].uriId, 100u);
    EXPECT_EQ(ids[1].isAttr, 0u);
    ids.clear();
    // The element's URI was already given an id, yet the callback is asked again for the
    // attribute, this time with isAttr set.
    EXPECT_EQ(XmlEventGetAttrUriID(d, 1), 100u);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].isAttr, 1u);
    EXPECT_EQ(Next(), 10);
    EXPECT_EQ(S(XmlEventGetLocalName(d, &len)), "c");
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(XmlEventGetPrefix0(d), nullptr);
    EXPECT_EQ(Next(), 11);
    EXPECT_EQ(Next(), 11);
    EXPECT_EQ(S(XmlEventGetName0(d)), "a:b");
    EXPECT_EQ(Next(), 27);
}

// The first call still stops at the start of the document (2). After that the comment, the
// processing instruction and the text are passed over, while start tags, end tags and the end of
// the document are returned.
TEST_P(PullEvents, NextTagPassesOverOtherEvents)
{
    Open("<?xml version=\"1.0\"?>\n<!--first--><?pi data?>\n<r>text<s/></r>");
    EXPECT_EQ(XmlEvDispatch2(ev, XMLEV_SLOT_NextTag + 1), 2);
    EXPECT_EQ(XmlEvDispatch2(ev, XMLEV_SLOT_NextTag + 1), 10);
    EXPECT_EQ(S(XmlEventGetName0(d)), "r");
    EXPECT_EQ(XmlEvDispatch2(ev, XMLEV_SLOT_NextTag + 1), 10);
    EXPECT_EQ(S(XmlEventGetName0(d)), "s");
    EXPECT_EQ(XmlEvDispatch2(ev, XMLEV_SLOT_NextTag + 1), 11);
    EXPECT_EQ(XmlEvDispatch2(ev, XMLEV_SLOT_NextTag + 1), 11);
    EXPECT_EQ(XmlEvDispatch2(ev, XMLEV_SLOT_NextTag + 1), 27);
}

TEST_P(PullEvents, ProcessingInstructionData)
{
    Open("<r><?tgt some data?></r>");
    EXPECT_EQ(Next(), 2);
    EXPECT_EQ(Next(), 10);
    EXPECT_EQ(Next(), 14);
    uint32_t len = 0;
    EXPECT_EQ(S(XmlEventGetPITarget(d, &len)), "tgt");
    EXPECT_EQ(len, 3u);
    // The white space between the target and the data belongs to neither.
    EXPECT_EQ(S(XmlEventGetPIData0(d)), "some data");
    EXPECT_EQ(XmlEventGetText0(d), nullptr);   // check 22 refuses a PI
    EXPECT_EQ(Next(), 11);
    EXPECT_EQ(Next(), 27);
}

TEST_P(PullEvents, CleanOnlyAfterTheEnd)
{
    Open("<r><s/></r>");
    // Refused because no event has been read yet. The code is returned and is also left in the
    // context's err.
    EXPECT_EQ(XmlEvCleanPPCtx(x, ev), static_cast<uint32_t>(VEZERR_INTERNAL));
    EXPECT_EQ(d->err, static_cast<uint32_t>(VEZERR_INTERNAL));
    // The parse goes on unharmed.
    EXPECT_EQ(All(), (std::vector<int32_t>{2, 10, 10, 11, 11, 27}));
    EXPECT_EQ(XmlEvCleanPPCtx(x, ev), 0u);
    // Whatever frames the stack still holds after the clean-up must have let go of their elements.
    for (VezEvStack *f = d->evBottom; f; f = f->down) EXPECT_EQ(f->elem, nullptr);
    // A second document in the same context, deeper than the first.
    Load("<x><y><z>t</z></y></x>");
    EXPECT_EQ(All(), (std::vector<int32_t>{2, 10, 10, 10, 12, 11, 11, 11, 27}));
    // A null argument is accepted here and answers 0, unlike the load function, which reports a
    // null context.
    EXPECT_EQ(XmlEvCleanPPCtx(nullptr, ev), 0u);
    EXPECT_EQ(XmlEvCleanPPCtx(x, nullptr), 0u);
}

TEST_P(PullEvents, LongTextInPiecesThroughACallerBuffer)
{
    // Static because the context keeps using it until TearDown destroys it, which is after the
    // test body has returned and a local array would be gone.
    static char buf[8];
    std::string text;
    for (int i = 0; i < 40; ++i) text += static_cast<char>('a' + i % 26);
    Open("<r>" + text + "</r>", "use_buffer", static_cast<void *>(buf), "use_buffer_len", static_cast<unsigned>(sizeof buf));
    EXPECT_EQ(Next(), 2);
    EXPECT_EQ(Next(), 10);
    std::string got;
    int pieces = 0;
    int32_t e;
    // Event 13 stands for a piece with more to follow and 12 for the last part. Each piece must be
    // shorter than the 8 bytes of the buffer, so 40 characters need at least six events.
    while ((e = Next()) == 13) {
        uint32_t len = 0;
        const void *t = XmlEventGetText(d, &len);
        ASSERT_NE(t, nullptr);
        EXPECT_LT(len, sizeof buf);
        got.append(static_cast<const char *>(t), len);
        ++pieces;
    }
    ASSERT_EQ(e, 12);
    uint32_t len = 0;
    const void *t = XmlEventGetText(d, &len);
    // The last part may be empty, in which case there is no text to add.
    if (t) got.append(static_cast<const char *>(t), len);
    EXPECT_EQ(got, text);
    EXPECT_GE(pieces, 4);
    EXPECT_EQ(Next(), 11);
    EXPECT_EQ(Next(), 27);
}

// Text of characters that take two to four bytes of UTF-8, through caller
// buffers of 16 and 8 bytes: each piece fills the buffer with whole
// characters and no character is lost between pieces.  Such characters
// exist on the multi-byte road only.
class PullEventsWide : public PullEvents {};

TEST_P(PullEventsWide, WideTextInPiecesThroughACallerBuffer)
{
    // The six characters take 3, 1, 3, 2, 4 and 3 bytes, 16 in a round, and five rounds make 80.
    // Their widths are mixed so that a cut after a fixed number of bytes would fall inside a
    // character sooner or later.
    std::string text;
    const char *chars[] = {"\xE0\xB9\x80", "a", "\xE2\x82\xAC", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE5\xB9\xB4"};
    for (int i = 0; i < 30; ++i) text += chars[i % 6];
    for (unsigned size : {16u, 8u}) {
        SCOPED_TRACE(size);
        static char buf[16];
        // The buffer and its length are creation properties, so each size needs a new context. The
        // old one must go first, since Open overwrites ev.
        if (ev) XmlEvDestroyPPCtx(x, ev);
        ev = nullptr;
        // The two references add a character of three bytes and one of four, so characters made
        // from references also meet the buffer's end.
        Open("<r>" + text + "&#x20AC;&#x1F600;" + text + "</r>", "use_buffer", static_cast<void *>(buf),
             "use_buffer_len", size);
        EXPECT_EQ(Next(), 2);
        EXPECT_EQ(Next(), 10);
        std::string got;
        int32_t e;
        while ((e = Next()) == 13 || e == 12) {
            uint32_t len = 0;
            const void *t = XmlEventGetText(d, &len);
            ASSERT_NE(t, nullptr);
            EXPECT_LT(len, size);
            got.append(static_cast<const char *>(t), len);
            if (e == 12) break;
        }
        ASSERT_EQ(e, 12);
        EXPECT_EQ(got, text + "\xE2\x82\xAC\xF0\x9F\x98\x80" + text);
        EXPECT_EQ(Next(), 11);
    }
}

// With attr_events on, each attribute comes as three events after its start tag: 21 for its start,
// 12 for its value and 22 for its end. The value shares event 12 with element text, so the place
// between 21 and 22 is what tells them apart.
TEST_P(PullEvents, AttributeEvents)
{
    Open("<r x=\"1\" y=\"2\">c</r>", "attr_events", 1);
    EXPECT_TRUE(XmlEvInAttrMode(ev));
    EXPECT_EQ(Next(), 2);
    EXPECT_EQ(Next(), 10);
    EXPECT_EQ(S(XmlEventGetName0(d)), "r");
    const char *names[] = {"x", "y"}, *values[] = {"1", "2"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Next(), 21);
        EXPECT_EQ(S(XmlEventGetName0(d)), names[i]);
        EXPECT_EQ(S(XmlEventGetAttrName0(d, 7)), names[i]);   // the index follows the attribute delivered
        EXPECT_EQ(Next(), 12);
        EXPECT_EQ(S(XmlEventGetText0(d)), values[i]);
        EXPECT_EQ(Next(), 22);
        EXPECT_EQ(S(XmlEventGetLocalName0(d)), names[i]);
    }
    EXPECT_EQ(Next(), 12);
    EXPECT_EQ(S(XmlEventGetText0(d)), "c");
    EXPECT_EQ(Next(), 11);
    EXPECT_EQ(Next(), 27);
}

TEST_P(PullEvents, DefaultedAttributesInAttributeEvents)
{
    // The element has two attributes, but only the written one has a
    // record: the accessors never read past the records.
    Open("<!DOCTYPE r [<!ATTLIST r d CDATA \"def\">]><r x=\"1\"/>", "attr_events", 1);
    std::vector<int32_t> seen;
    // Accessors are called at events that may refuse them, so the misuse count is not checked
    // here; what counts is that the parse still gets to 27 within the bound.
    for (int i = 0; i < 40; ++i) {
        int32_t e = Next();
        seen.push_back(e);
        if (e == 10) {
            EXPECT_GE(XmlEventGetAttrCount(d), 1u);
        }
        // Every accessor of an attribute answers something sound, whatever
        // the sub-event.
        (void)XmlEventGetName0(d);
        (void)XmlEventGetLocalName0(d);
        (void)XmlEventGetText0(d);
        (void)XmlEventIsNamespaceAttr(d, 0);
        (void)XmlEventGetAttrValue0(d, 1);
        (void)XmlEventGetAttrPrefix0(d, 1);
        if (e == 27 || e == -1) break;
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 27);
}

TEST_P(PullEvents, SkipAttrsGoesToTheContent)
{
    Open("<r x=\"1\" y=\"2\"><s/></r>", "attr_events", 1);
    EXPECT_EQ(Next(), 2);
    EXPECT_EQ(Next(), 10);
    EXPECT_EQ(Next(), 21);
    // Called at the start of x, it drops the rest of x and the whole of y and returns the next
    // event itself, so no further Next is needed to reach s.
    EXPECT_EQ(XmlEvDispatch2(ev, XMLEV_SLOT_SkipAttrs + 1), 10);
    EXPECT_EQ(S(XmlEventGetName0(d)), "s");
}

TEST_P(PullEvents, ErrorEventAndItsMessage)
{
    Open("<r><s></r>");
    std::vector<int32_t> evs = All();
    ASSERT_FALSE(evs.empty());
    EXPECT_EQ(evs.back(), -1);
    const char *msg = nullptr;
    // The return value is the error code, and the message comes back through the pointer.
    uint32_t n = XmlEvDispatch12(ev, XMLEV_SLOT_GetError + 1, &msg);
    EXPECT_NE(n, 0u);
    ASSERT_NE(msg, nullptr);
    EXPECT_GT(strlen(msg), 0u);
    // An error is final: asking again repeats the error event.
    EXPECT_EQ(Next(), -1);
    // The clean-up refuses a document that never reached its end.
    EXPECT_EQ(XmlEvCleanPPCtx(x, ev), static_cast<uint32_t>(VEZERR_INTERNAL));
}

TEST_P(PullEvents, LocationAndLoadFailures)
{
    Open("<r>\n<s/>\n</r>");
    EXPECT_EQ(Next(), 2);
    EXPECT_EQ(Next(), 10);
    // A line number that cannot occur, so the check below shows that the call wrote one.
    int32_t line = -5;
    const char *name = nullptr;
    XmlEvDispatch10(ev, XMLEV_SLOT_GetLocation + 1, &line, &name);
    EXPECT_GE(line, 1);
    // This source kind gets the same answer as the unknown name in the next call.
    EXPECT_EQ(XmlEvLoadPPDoc(x, ev, "iri", "x", 0, nullptr), static_cast<uint32_t>(VEZERR_BAD_PROPERTY));
    EXPECT_EQ(XmlEvLoadPPDoc(x, ev, "nonsense", "x", 0, nullptr), static_cast<uint32_t>(VEZERR_BAD_PROPERTY));
    EXPECT_EQ(XmlEvLoadPPDoc(x, ev, "buffer_length", nullptr, 0, nullptr), 60u);
    EXPECT_EQ(XmlEvLoadPPDoc(nullptr, ev, "buffer", "x", 1, nullptr), static_cast<uint32_t>(VEZERR_NULL_ARG));
}

namespace {
// Takes the length as given and does not look for a terminator, so a slice with a wrong length
// shows up as a difference that S could hide.
std::string Bytes(const void *t, uint32_t len) { return t ? std::string(static_cast<const char *>(t), len) : "(null)"; }
}  // namespace

// The start tag handed out in one call holds what the accessors answer
// one by one, at every start tag of documents with no attributes, many
// (more than the room given), namespaced and defaulted ones, references
// in values and tags split across small input blocks; only a start tag
// of the parser's own context is handed out so.
TEST_P(PullEvents, StartTagInOneCallIsWhatTheAccessorsAnswer)
{
    // Attributes a0 to a20, where the value of number i ends in i letters x. The values all differ
    // in length, so a slice stored at the wrong index, or with its neighbour's length, is caught.
    std::string many = "<r";
    for (int i = 0; i < 21; ++i) many += " a" + std::to_string(i) + "=\"v" + std::string(i, 'x') + "\"";
    many += "/>";
    const std::string docs[] = {
        "<r/>",
        "<r x=\"1\" y=\"\" z=\"a&amp;b&#65;\"><s q='two words'/></r>",
        "<a:b xmlns:a=\"urn:x\" xmlns=\"urn:d\" a:p=\"v\" q=\"w\"><c a:k=\"1\"/><a:e/></a:b>",
        "<!DOCTYPE r [<!ATTLIST r d CDATA \"def\" x CDATA #IMPLIED>]><r x=\"1\"/>",
        many,
    };
    // No room at all, less than the 21 attributes of the longest tag, and more than enough for it.
    for (uint32_t room : {0u, 3u, 64u}) {
        for (const std::string &doc : docs) {
            SCOPED_TRACE(doc + " room " + std::to_string(room));
            if (ev) XmlEvDestroyPPCtx(x, ev);
            Open(doc, "raw_buffer_len", 64u);
            int tags = 0;
            for (int i = 0; i < 400; ++i) {
                int32_t e = Next();
                if (e == 27 || e == -1) break;
                // One element more than the parser is told about. It starts out empty and is
                // checked at the end of the round; it also gives data() something to point to when
                // room is 0.
                std::vector<XmlEvAttrSlice> got(room + 1);
                XmlEvAttrSlice tag{};
                // The result is the number of attributes the tag has, not the number stored: for
                // the tag of 21 with room for 3 it is 21, and three slices are filled. Readers
                // must stop at the smaller of the two, as the loop below does.
                const uint32_t n = XmlEvGetStartTag(ev, &tag, got.data(), room);
                if (e != 10) {
                    EXPECT_EQ(n, XMLEV_NO_SLICES) << "event " << e;
                    continue;
                }
                ++tags;
                uint32_t len = 0;
                const void *name = XmlEventGetName(d, &len);
                EXPECT_EQ(Bytes(tag.name, tag.nameLen), Bytes(name, len));
                const void *uri = XmlEventGetURI(d, &len);
                // Compared as pointers, not as texts: the slice has to refer to the very string
                // that the accessor returns.
                EXPECT_EQ(tag.uri, uri);
                EXPECT_EQ(tag.uriLen, uri ? len : 0u);
                ASSERT_EQ(n, XmlEventGetAttrCount(d));
                for (uint32_t k = 0; k < n && k < room; ++k) {
                    SCOPED_TRACE("attribute " + std::to_string(k));
                    const void *an = XmlEventGetAttrName(d, k, &len);
                    EXPECT_EQ(Bytes(got[k].name, got[k].nameLen), Bytes(an, len));
                    const void *av = XmlEventGetAttrValue(d, k, &len);
                    EXPECT_EQ(Bytes(got[k].value, got[k].valueLen), Bytes(av, len));
                    const void *au = XmlEventGetAttrURI(d, k, &len);
                    EXPECT_EQ(Bytes(got[k].uri, got[k].uriLen), Bytes(au, len));
                    // Each text is terminated at its length, as the
                    // accessors' texts are.
                    if (got[k].value) {
                        EXPECT_EQ(static_cast<const char *>(got[k].value)[got[k].valueLen], '\0');
                    }
                }
                // Nothing is written past the room given.
                EXPECT_EQ(got[room].name, nullptr);
            }
            // Without this, a document that failed before its first start tag would pass with
            // nothing compared.
            EXPECT_GE(tags, 1);
        }
    }
    // XmlEvGetStartTag was also called at events other than start tags, and its refusal there does
    // not go through the error callback as an accessor's does.
    EXPECT_EQ(misuse.calls, 0);
    // A caller's layer in front answers its accessors its own way: its
    // start tags are not handed out in one call, nor are those of a
    // context whose attributes come as events of their own.
    XmlEvDestroyPPCtx(x, ev);
    ev = nullptr;
    Open("<r x=\"1\"/>");
    EXPECT_EQ(Next(), 2);
    EXPECT_EQ(Next(), 10);
    XmlEventCb table{};
    // A context with a proper magic number, an empty table and ev behind it. The call on ev
    // itself, right after, gives 1 at the same event, so the refusal comes from the layer and not
    // from the parser's state.
    XmlEvCtx front{nullptr, &table, XML_EVCTX_MAGIC, 0, ev};
    XmlEvAttrSlice one[2] = {};
    EXPECT_EQ(XmlEvGetStartTag(&front, nullptr, one, 2), XMLEV_NO_SLICES);
    // The tag argument may be null when the caller wants the attributes alone.
    EXPECT_EQ(XmlEvGetStartTag(ev, nullptr, one, 2), 1u);
    EXPECT_EQ(Bytes(one[0].value, one[0].valueLen), "1");
    EXPECT_EQ(XmlEvGetStartTag(nullptr, nullptr, one, 2), XMLEV_NO_SLICES);
    XmlEvDestroyPPCtx(x, ev);
    ev = nullptr;
    Open("<r x=\"1\"/>", "attr_events", 1);
    EXPECT_EQ(Next(), 2);
    EXPECT_EQ(Next(), 10);
    EXPECT_EQ(XmlEvGetStartTag(ev, nullptr, one, 2), XMLEV_NO_SLICES);
}

INSTANTIATE_TEST_SUITE_P(BothRoads, PullEvents, ::testing::Values("UTF8", "US7ASCII"));
// A derived fixture is a suite of its own: this runs the tests declared with PullEventsWide and
// does not repeat those of PullEvents.
INSTANTIATE_TEST_SUITE_P(MultiByteRoad, PullEventsWide, ::testing::Values("UTF8"));

// UTF-16 data: texts are UTF-16 units, lengths count two bytes per unit.
TEST(PullEventsUtf16, LengthsInBytes)
{
    UseShippedMessages();
    XmlCtx *x = MakeCtx("UTF-16");
    ASSERT_NE(x, nullptr);
    uint32_t err = 9;
    XmlEvCtx *ev = XmlEvCreatePPCtx(x, &err, nullptr);
    ASSERT_NE(ev, nullptr);
    VezCtx *d = static_cast<VezCtx *>(ev->cbctx);
    // The input is plain one-byte text; UTF-16 is the encoding of the data handed out, so the
    // parser converts.
    std::string doc = "<a:b xmlns:a=\"urn:x\" a:p=\"v\">hi</a:b>";
    ASSERT_EQ(XmlEvLoadPPDoc(x, ev, "buffer", doc.data(), doc.size(), nullptr), 0u);
    // Narrows each unit to a char, which keeps the value because the document is ASCII throughout.
    auto u = [](const void *t) {
        std::string s;
        for (const uint16_t *p = static_cast<const uint16_t *>(t); p && *p; ++p) s += static_cast<char>(*p);
        return t ? s : std::string("(null)");
    };
    EXPECT_EQ(XmlEventNext(d), 2);
    EXPECT_EQ(XmlEventNext(d), 10);
    uint32_t len = 0;
    EXPECT_EQ(u(XmlEventGetName(d, &len)), "a:b");
    // Three units of two bytes each; the terminator is not counted.
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(u(XmlEventGetLocalName(d, &len)), "b");
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(u(XmlEventGetURI(d, &len)), "urn:x");
    EXPECT_EQ(len, 10u);
    EXPECT_EQ(u(XmlEventGetAttrPrefix(d, 1, &len)), "a");
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(u(XmlEventGetAttrLocalName(d, 1, &len)), "p");
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(XmlEventNext(d), 12);
    EXPECT_EQ(u(XmlEventGetText(d, &len)), "hi");
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(XmlEventNext(d), 11);
    EXPECT_EQ(XmlEventNext(d), 27);
    XmlEvDestroyPPCtx(x, ev);
    XmlDestroyCtx(x);
}

// The input encoding given at creation applies to every load that names
// none.
TEST(PullEventsEncoding, CreationEncodingAppliesToLoads)
{
    UseShippedMessages();
    XmlCtx *x = MakeCtx("UTF8");
    ASSERT_NE(x, nullptr);
    uint32_t err = 9;
    XmlEvCtx *ev = XmlEvCreatePPCtx(x, &err, "input_encoding", "ISO-8859-1", nullptr);
    ASSERT_NE(ev, nullptr);
    VezCtx *d = static_cast<VezCtx *>(ev->cbctx);
    // The byte E9 is e with acute in ISO-8859-1 and is not valid UTF-8 before "<", so the text can
    // come out right only if the encoding given at creation is used.
    const std::string doc = "<r>caf\xE9</r>";
    // The second round loads after a clean-up, which shows that the encoding outlasts both the
    // first document and the clean-up.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(XmlEvLoadPPDoc(x, ev, "buffer", doc.data(), doc.size(), nullptr), 0u);
        EXPECT_EQ(XmlEventNext(d), 2);
        EXPECT_EQ(XmlEventNext(d), 10);
        EXPECT_EQ(XmlEventNext(d), 12);
        EXPECT_EQ(S(XmlEventGetText0(d)), "caf\xC3\xA9") << "round " << round;
        EXPECT_EQ(XmlEventNext(d), 11);
        EXPECT_EQ(XmlEventNext(d), 27);
        EXPECT_EQ(XmlEvCleanPPCtx(x, ev), 0u);
    }
    XmlEvDestroyPPCtx(x, ev);
    XmlDestroyCtx(x);
}
