// The pull parser on UTF-16 data and on long flat documents: element
// nodes of a level are taken again, so memory stays bounded.
#include "../vek/vektest.h"

#include <string>

namespace {

// The event context is made without properties here, so elements and text come as plain events; a
// test that needs properties fills in ev, d and text itself.
struct Doc {
    XmlCtx *x = nullptr;
    XmlEvCtx *ev = nullptr;
    VezCtx *d = nullptr;
    std::string text;

    explicit Doc(const char *enc, CountingAlloc *mem = nullptr) { x = MakeCtx(enc, mem); }
    ~Doc()
    {
        // Must come before the toolkit context is destroyed, as the call still needs it.
        if (ev) XmlEvDestroyPPCtx(x, ev);
        if (x) XmlDestroyCtx(x);
    }
    bool Open(const std::string &t)
    {
        // A nonzero start makes an unwritten error code count as failure.
        uint32_t err = 9;
        ev = XmlEvCreatePPCtx(x, &err, nullptr);
        if (!ev || err) return false;
        d = static_cast<VezCtx *>(ev->cbctx);
        text = t;
        return XmlEvLoadPPDoc(x, ev, "buffer", text.data(), text.size(), nullptr) == 0;
    }
};

TEST(PullUtf16, TextComesAsUtf16Units)
{
    UseShippedMessages();
    Doc p("UTF-16");
    ASSERT_NE(p.x, nullptr);
    // "<a>é€</a>" in UTF-8 input
    ASSERT_TRUE(p.Open("<a>\xC3\xA9\xE2\x82\xAC</a>"));
    // The checks below read names and text as 16-bit units, which holds only when this flag is
    // set.
    ASSERT_TRUE(p.d->xctx->unicode);
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_START_DOC);
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_START_ELEM);
    const uint16_t *name = static_cast<const uint16_t *>(p.d->evCur->name);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name[0], 'a');
    // Names end in a whole zero unit, not a zero byte.
    EXPECT_EQ(name[1], 0);
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_CHARS);
    const uint16_t *t = static_cast<const uint16_t *>(p.d->evCur->text);
    ASSERT_NE(t, nullptr);
    // The bytes C3 A9 carry the bits of 0xE9, and E2 82 AC those of 0x20AC: five input bytes
    // become two units and a terminator.
    EXPECT_EQ(t[0], 0x00E9);
    EXPECT_EQ(t[1], 0x20AC);
    EXPECT_EQ(t[2], 0);
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_END_ELEM);
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_END_DOC);
}

class PullFlat : public ::testing::TestWithParam<const char *> {};

TEST_P(PullFlat, LongFlatDocumentRunsInBoundedMemory)
{
    // Most blocks held while stepping through n sibling elements, after
    // the document text itself has been loaded.
    auto held = [&](int n, bool *ok) {
        // Declared outside the inner block so that the parser's destructor can still return its
        // memory to it.
        CountingAlloc mem;
        long most = 0, loaded = 0;
        {
            Doc p(GetParam(), &mem);
            std::string doc = "<r>";
            for (int i = 0; i < n; ++i) doc += "<e>t</e>";
            doc += "</r>";
            EXPECT_TRUE(p.Open(doc));
            // The level after loading is the base line, so the size of the document text itself
            // does not enter the result.
            loaded = mem.blocks;
            int starts = 0;
            int32_t e = 0;
            // Three events per element plus a few for the root and the document stay below this
            // bound, so it only stops a parse that would not end.
            for (long i = 0; i < 4L * n + 10; ++i) {
                e = VezParEvNext(p.d, 0);
                if (e == VEZ_EV_START_ELEM) ++starts;
                // Sampled after each event, because blocks held in the middle of the run would no
                // longer show at its end.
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
    // Without reuse the large run takes about a hundred more node blocks.
    EXPECT_LE(large - small, 8) << small << " " << large;
}

// Shows the reuse directly: sibling elements get the same node address, while name and attributes
// belong to the current element.
TEST_P(PullFlat, ReusedNodeCarriesTheNewElement)
{
    Doc p(GetParam());
    ASSERT_TRUE(p.Open("<r><a x='1'/><b/><c y='2'>t</c></r>"));
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_START_DOC);
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_START_ELEM);
    const char *names[] = {"a", "b", "c"};
    VezNode *first = nullptr;
    // The middle element b has no attributes, so anything left over from a would show up as a
    // count of 1 where 0 is expected.
    for (const char *nm : names) {
        EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_START_ELEM);
        VezNode *n = p.d->evCur->elem;
        ASSERT_NE(n, nullptr);
        if (!first) first = n;
        // The first sibling sets the address and the later ones must match it.
        EXPECT_EQ(n, first);
        EXPECT_EQ(n->type, VEZ_ELEMENT);
        std::string got;
        if (p.d->xctx->unicode)
            for (const uint16_t *u = static_cast<const uint16_t *>(n->name); *u; ++u) got += static_cast<char>(*u);
        else
            got = static_cast<const char *>(n->name);
        EXPECT_EQ(got, nm);
        // An element without attributes may have no list at all, which counts as zero.
        uint32_t attrs = n->attrs ? VxpmListCount(static_cast<VezList *>(n->attrs)) : 0;
        EXPECT_EQ(attrs, std::string(nm) == "b" ? 0u : 1u);
        int32_t e;
        while ((e = VezParEvNext(p.d, 0)) != VEZ_EV_END_ELEM) ASSERT_NE(e, VEZ_EV_ERROR);
    }
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_END_ELEM);
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_END_DOC);
}

INSTANTIATE_TEST_SUITE_P(Roads, PullFlat, ::testing::Values("UTF8", "US7ASCII", "UTF-16"));

}  // namespace

namespace {

// Events of a document in attribute-event mode, with the piece text of
// the attribute sub-events that carry one, and "seen" when the frame's
// attribute-entity-seen flag is set at the end.
std::string AttrRun(const char *enc, const char *doc, int expand)
{
    // Opens the document by itself instead of through Open, because the event context needs the
    // two attribute properties. For k='v' the result is "2 10 21 12(v) 22 11 27", where 21 and 22
    // enclose one attribute.
    UseShippedMessages();
    Doc p(enc);
    uint32_t err = 9;
    p.ev = XmlEvCreatePPCtx(p.x, &err, "attr_events", 1, "expand_entities", expand, nullptr);
    if (!p.ev || err) return "create";
    p.d = static_cast<VezCtx *>(p.ev->cbctx);
    p.text = doc;
    if (XmlEvLoadPPDoc(p.x, p.ev, "buffer", p.text.data(), p.text.size(), nullptr)) return "load";
    std::string out;
    bool seen = false;
    for (int i = 0; i < 40; ++i) {
        int32_t e = VezParEvNext(p.d, 0);
        out += (out.empty() ? "" : " ") + std::to_string(e);
        VezEvStack *f = p.d->evCur;
        // While attributes are being reported the frame still holds the start-element event,
        // although the call returned another one. That difference separates text inside a value
        // from text in the content, which is printed as a bare number.
        if (f->event == VEZ_EV_START_ELEM && e != VEZ_EV_START_ELEM && f->attrRecs) {
            if (f->attrEntitySeen) seen = true;
            VezEvAttr *r = static_cast<VezEvAttr *>(VxpmListIndex(f->attrRecs, f->attrIndex));
            // Only text pieces and unexpanded references have their text printed; at other events
            // the buffer is not looked at.
            if (r && r->textBuf && (e == VEZ_EV_CHARS || e == VEZ_EV_ENTREF)) {
                std::string t;
                if (p.d->xctx->unicode)
                    for (const uint16_t *u = r->textBuf; *u; ++u) t += static_cast<char>(*u);
                else
                    t = reinterpret_cast<const char *>(r->textBuf);
                out += "(" + t + ")";
            }
        }
        if (e == VEZ_EV_END_DOC || e == VEZ_EV_ERROR) break;
    }
    return out + (seen ? " seen" : "");
}

}  // namespace

TEST(PullAttrEntities, PiecesOfEntityReferencesInAttributeValues)
{
    // In the row with g, &#38; becomes an ampersand when the entity is declared, so g holds w&f;
    // and f holds &e;. The value then gives w, opens f and e, gives xy, and closes e, f and g with
    // three end events before the full stop.
    struct Row {
        const char *doc;
        int expand;
        const char *sb;    // single-byte and UTF-8 data
        const char *u16;   // UTF-16 data keeps an unexpanded reference as written
    } rows[] = {
        {"<!DOCTYPE a [<!ENTITY e 'x'>]><a k='1&e;2' j='3'/>", 1,
         "2 3 6 4 10 21 12(1) 25 12(x) 26 12(2) 22 21 12(3) 22 11 27", nullptr},
        {"<!DOCTYPE a [<!ENTITY e 'x'>]><a k='1&e;2' j='3'/>", 0,
         "2 3 6 4 10 21 12(1) 20(e) 12(2) 22 21 12(3) 22 11 27 seen",
         "2 3 6 4 10 21 12(1) 20(&e;) 12(2) 22 21 12(3) 22 11 27 seen"},
        // An entity that ends the value, one with empty text, a character reference.
        {"<!DOCTYPE a [<!ENTITY e 'xy'><!ENTITY z ''>]><a k='&e;&z;&#65;'/>", 1,
         "2 3 6 6 4 10 21 25 12(xy) 26 25 26 12(A) 22 11 27", nullptr},
        // Texts that end where the text they are referenced from ends:
        // an end for each, innermost first.
        {"<!DOCTYPE a [<!ENTITY e 'xy'><!ENTITY f '&#38;e;'><!ENTITY g 'w&#38;f;'>]><a k='&g;.'/>", 1,
         "2 3 6 6 6 4 10 21 25 12(w) 25 25 12(xy) 26 26 26 12(.) 22 11 27", nullptr},
        {"<a k='v'/>", 1, "2 10 21 12(v) 22 11 27", nullptr},
    };
    for (const Row &r : rows)
        for (const char *enc : {"UTF8", "US7ASCII", "UTF-16"}) {
            // The separate UTF-16 string is used only where a row has one; a null there means that
            // all three encodings must give the same events.
            bool u16 = std::string(enc) == "UTF-16";
            EXPECT_EQ(AttrRun(enc, r.doc, r.expand), u16 && r.u16 ? r.u16 : r.sb) << enc << " " << r.doc;
        }
}
