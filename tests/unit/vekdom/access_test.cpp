// Node access and navigation: accessors on parsed and built trees in
// UTF-8 and UTF-16 data, the capability rows, document order, the
// feature query, element lookups and namespace-prefix resolution.
#include "domtest.h"

namespace {

// Tests looping over this list run one body on byte data and on 16-bit data. Literals go in
// through d.S and results come out through d.Str, so one set of expected strings serves both
// encodings.
const char *const kEncodings[] = {"UTF8", "UTF-16"};

TEST(VezAccess, ParsedTreeNavigation)
{
    for (const char *enc : kEncodings) {
        SCOPED_TRACE(enc);
        Dom d(enc);
        // A failed parse ends the test here, as everything below follows node pointers taken from
        // the tree.
        ASSERT_EQ(d.Parse("<r xmlns:p='urn:p' a='1'><p:c x='y'>t</p:c><!--k--><?pi d?></r>"), 0u) << d.col.all;
        VezNode *doc = VezGetDocument(d.ctx);
        VezNode *r = VezGetDocumentElement(d.ctx);
        ASSERT_NE(r, nullptr);
        // There is no prolog in the input, so the root element is the document's first child.
        EXPECT_EQ(VezGetFirstChild(doc), r);
        EXPECT_EQ(VezGetParentNode(r), doc);
        EXPECT_EQ(d.Str(VezGetTagName(r)), "r");
        // An element shows its qualified name here, a comment its keyword and a processing
        // instruction its target.
        EXPECT_EQ(KidNames(d, r), "p:c,#comment,pi");
        std::vector<VezNode *> k = Kids(r);
        ASSERT_EQ(k.size(), 3u);
        EXPECT_EQ(VezGetLastChild(r), k[2]);
        EXPECT_EQ(VezGetNextSibling(k[0]), k[1]);
        EXPECT_EQ(VezGetPreviousSibling(k[1]), k[0]);
        EXPECT_EQ(VezGetPreviousSibling(k[0]), nullptr);
        EXPECT_EQ(VezNumChildNodes(VezGetChildNodes(r)), 3u);
        EXPECT_EQ(VezGetChildNode(VezGetChildNodes(r), 2), k[2]);
        // Child indexes start at 0, so 2 is the last of the three and 3, one past the end, answers
        // null.
        EXPECT_EQ(VezGetChildNode(VezGetChildNodes(r), 3), nullptr);
        EXPECT_EQ(VezHasChildNodes(r), 1u);
        // Names, prefix and local name.
        VezNode *c = k[0];
        EXPECT_EQ(d.Str(VezGetNodeLocal(c)), "c");
        EXPECT_EQ(d.Str(VezGetNodeNamespace(c)), "urn:p");
        // Both pointers are kept because the answers must be equal as text and yet different as
        // addresses. Code that wants to compare prefixes has to compare the strings, not the
        // pointers.
        void *p1 = VezGetNodePrefix(c), *p2 = VezGetNodePrefix(c);
        EXPECT_EQ(d.Str(p1), "p");
        EXPECT_NE(p1, p2) << "a new copy on every call";
        EXPECT_EQ(VezGetNodePrefix(r), nullptr);
        // Without a prefix the local name is the name itself, so the pointers match and nothing is
        // copied.
        EXPECT_EQ(VezGetNodeLocal(r), r->name);
        EXPECT_EQ(d.Str(VezGetPITarget(k[2])), "pi");
        EXPECT_EQ(d.Str(VezGetPIData(k[2])), "d");
        EXPECT_EQ(d.Str(VezGetNodeValue(k[1])), "k");
        EXPECT_EQ(d.Str(VezGetNodeName(VezGetFirstChild(c))), "#text");
        // Attributes have no parent link; the element keeps them.
        VezNode *a = VezGetChildNode(VezGetAttributes(r), 1);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(d.Str(a->name), "a");
        // This is a property of the accessor. Attributes set by call do have the element in their
        // parent field, which the attribute tests read directly.
        EXPECT_EQ(VezGetParentNode(a), nullptr);
        EXPECT_EQ(VezHasAttributes(r), 1u);
        EXPECT_EQ(VezHasAttributes(VezGetFirstChild(c)), 0u);
        // Prefixes resolve from any node below the declaration.
        EXPECT_EQ(d.Str(VezPrefixToURI(VezGetFirstChild(c), d.S("p"))), "urn:p");
        EXPECT_EQ(VezPrefixToURI(VezGetFirstChild(c), d.S("q")), nullptr);
        // The search climbs from the start node towards the root. From the text node it passes p:c
        // and reaches r, which declares p; the document lies above r, so nothing is found from
        // there.
        EXPECT_EQ(VezPrefixToURI(doc, d.S("p")), nullptr);
        EXPECT_EQ(VezGetOwnerDocument(c), doc);
        EXPECT_EQ(VezGetOwnerDocument(doc), nullptr);
    }
}

TEST(VezAccess, NullArgumentsAnswerNullOrZero)
{
    EXPECT_EQ(VezGetNodeType(nullptr), 0u);
    EXPECT_EQ(VezGetNodeName(nullptr), nullptr);
    EXPECT_EQ(VezGetNodePrefix(nullptr), nullptr);
    EXPECT_EQ(VezGetChildNodes(nullptr), nullptr);
    EXPECT_EQ(VezHasChildNodes(nullptr), 0u);
    EXPECT_EQ(VezNumChildNodes(nullptr), 0u);
    EXPECT_EQ(VezGetChildNode(nullptr, 0), nullptr);
    EXPECT_EQ(VezGetDocOrder(nullptr), 0u);
    EXPECT_EQ(VezGetDocument(nullptr), nullptr);
    EXPECT_EQ(VezGetDocumentElement(nullptr), nullptr);
    EXPECT_EQ(VezGetEncoding(nullptr), nullptr);
    // The call returns the next free number. With nothing to number, the start value comes
    // straight back.
    EXPECT_EQ(VezSetDocOrder(nullptr, 7), 7u);
    EXPECT_EQ(VezHasFeature(nullptr, "xml", nullptr), 0u);
    EXPECT_EQ(VezPrefixToURI(nullptr, ""), nullptr);
    EXPECT_EQ(VezSaveString(nullptr, "x"), nullptr);
    // Both out arguments start with values that differ from the expected ones, so the checks below
    // prove that the call writes them even when it has no context.
    int32_t line = 5;
    const char *name = "x";
    EXPECT_EQ(VezLocation(nullptr, &line, &name), nullptr);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(name, nullptr);
}

// What each kind answers follows its capability row alone.
TEST(VezAccess, AccessorsFollowTheCapabilityRows)
{
    Dom d;
    // The document must exist before the owner check near the end of this test, since a loose node
    // gets its owner from the context.
    VezNode *doc = VezCreateDocument(d.ctx);
    // The value flag says whether the node value is non-null, and the children flag whether a
    // child list exists after an append has been tried.
    struct Row { VezNode *n; bool value; bool children; bool parentLink; };
    VezNode *e = d.Elem("e");
    VezNode *frag = VezCreateDocumentFragment(d.ctx);
    const Row rows[] = {
        {e, false, true, true},
        {VezCreateAttribute(d.ctx, d.S("a"), d.S("v")), true, false, false},
        {d.Text("t"), true, false, true},
        {VezCreateCDATASection(d.ctx, d.S("c")), true, false, true},
        {VezCreateEntityReference(d.ctx, d.S("er")), false, false, true},
        {VezCreateProcessingInstruction(d.ctx, d.S("pi"), d.S("v")), true, false, true},
        {VezCreateComment(d.ctx, d.S("v")), true, false, true},
        {doc, false, true, false},
        {frag, false, true, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.n->type);
        ASSERT_NE(r.n, nullptr);
        EXPECT_EQ(VezGetNodeValue(r.n) != nullptr, r.value);
        // A kind with a child list holds children once one is added.
        VezNode *t = d.Text("x");
        // The append is tried on every kind, those that refuse children included. Zero means that
        // the node was added, and the result decides what the parent of t must be.
        bool added = VezAppendChild(d.ctx, r.n, t) == 0;
        // The document can have children but is left out, because the text node tried here does
        // not give it a child list. For the element and the fragment the same append creates one.
        EXPECT_EQ(VezGetChildNodes(r.n) != nullptr, r.children && r.n != doc);
        // This checks both outcomes: an accepted child points to its new parent, and a refused one
        // must not have been linked to it.
        EXPECT_EQ(VezGetParentNode(t) == r.n, added);
        if (added) {
            EXPECT_EQ(VezHasChildNodes(r.n), 1u);
            EXPECT_EQ(VezGetParentNode(t), r.n);
        }
        (void)r.parentLink;
    }
    EXPECT_EQ(d.Str(VezGetNodeName(doc)), "#document");
    EXPECT_EQ(VezGetNodeName(frag), nullptr);
    // Null data is accepted on creation, and the name is a fixed keyword that does not depend on
    // the data.
    EXPECT_EQ(d.Str(VezGetNodeName(VezCreateCDATASection(d.ctx, nullptr))), "#cdata");
    EXPECT_EQ(d.Str(VezGetNodeName(VezCreateComment(d.ctx, nullptr))), "#comment");
    // A node not yet in the tree still has the context's document.
    EXPECT_EQ(VezGetOwnerDocument(d.Elem("loose")), doc);
    EXPECT_EQ(VezGetTagName(d.Text("t")), nullptr);
    EXPECT_EQ(VezGetAttributes(d.Text("t")), nullptr);
}

TEST(VezAccess, DocumentOrderNumbersElementsAttributesAndChildren)
{
    for (const char *enc : kEncodings) {
        SCOPED_TRACE(enc);
        Dom d(enc);
        // Without a document no number is used up, so 9 goes in and 9 comes out.
        EXPECT_EQ(VezSetDocOrder(d.ctx, 9), 9u) << "no document yet";
        VezNode *doc = VezCreateDocument(d.ctx);
        VezNode *e = d.Elem("e");
        ASSERT_EQ(VezAppendChild(d.ctx, doc, e), 0u);
        VezNode *a1 = VezSetAttribute(d.ctx, e, d.S("a"), d.S("1"));
        VezNode *a2 = VezSetAttribute(d.ctx, e, d.S("b"), d.S("2"));
        VezNode *t = d.Text("t");
        ASSERT_EQ(VezAppendChild(d.ctx, e, t), 0u);
        // Numbering goes depth first, with an element's attributes before its children. From 1 the
        // document gets 1, e gets 2, the attributes 3 and 4 and the text 5, so 6 is returned as
        // the next free number.
        EXPECT_EQ(VezSetDocOrder(d.ctx, 1), 6u);
        EXPECT_EQ(VezGetDocOrder(doc), 1u);
        EXPECT_EQ(VezGetDocOrder(e), 2u);
        EXPECT_EQ(VezGetDocOrder(a1), 3u);
        EXPECT_EQ(VezGetDocOrder(a2), 4u);
        EXPECT_EQ(VezGetDocOrder(t), 5u);
    }
}

TEST(VezAccess, DocumentTypeSubtreeAndEntityReferencesGetNoNumber)
{
    Dom d;
    ASSERT_EQ(d.Parse("<!DOCTYPE r [<!ENTITY e 'x'><!ELEMENT r ANY>]><r><a/><!--c--></r>"), 0u) << d.col.all;
    VezNode *dt = VezGetDocType(d.ctx);
    ASSERT_NE(dt, nullptr);
    VezNode *r = VezGetDocumentElement(d.ctx);
    VezNode *er = VezCreateEntityReference(d.ctx, d.S("e"));
    ASSERT_EQ(VezAppendChild(d.ctx, r, er), 0u);
    ASSERT_NE(VezGetFirstChild(dt), nullptr);
    // A marker planted by hand: numbering must pass over everything below the document type, so 77
    // has to be there afterwards. A plain zero could not tell a skipped node from one that was
    // reset.
    VezGetFirstChild(dt)->order = 77;
    // The entity reference is skipped without using up a number. The four counted nodes take 1 to
    // 4, which makes 5 the next free one.
    EXPECT_EQ(VezSetDocOrder(d.ctx, 1), 5u);   // document, r, a, comment
    EXPECT_EQ(VezGetDocOrder(dt), 0u);
    EXPECT_EQ(VezGetDocOrder(VezGetFirstChild(dt)), 77u);
    EXPECT_EQ(VezGetDocOrder(er), 0u);
    // The reference is only passed over while numbering and remains in the tree as the last child.
    EXPECT_EQ(VezGetLastChild(r), er);
    // Among the children of r the element a has index 0 and the comment index 1, and the comment
    // got the last number handed out.
    EXPECT_EQ(VezGetDocOrder(VezGetChildNode(VezGetChildNodes(r), 1)), 4u);
}

TEST(VezAccess, FeatureQuery)
{
    for (const char *enc : kEncodings) {
        SCOPED_TRACE(enc);
        Dom d(enc);
        void *impl = VezGetImplementation(d.ctx);
        ASSERT_NE(impl, nullptr);
        struct Case { const char *feature; const char *version; uint32_t want; };
        // Feature names match in any letter case but only as a whole, so xm is not xml. Versions
        // must match exactly, which is why 2.0 with a trailing space fails, and a null version
        // accepts any supported one.
        const Case cases[] = {
            {"XML", nullptr, 1}, {"xml", "1.0", 1}, {"Xml", "2.0", 1}, {"xml", "3.0", 0}, {"xml", "2.0 ", 0},
            {"Core", nullptr, 1}, {"CORE", "2.0", 1}, {"Core", "1.0", 0}, {"html", nullptr, 0}, {"xm", nullptr, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.feature);
            // A null version has to reach the call as null, as it means any version; it is
            // therefore not passed through the conversion.
            EXPECT_EQ(VezHasFeature(impl, d.S(c.feature), c.version ? d.S(c.version) : nullptr), c.want);
        }
        // The handle is the address of a context pointer. One that points to a null context
        // supports no feature.
        VezCtx *none = nullptr;
        EXPECT_EQ(VezHasFeature(&none, d.S("xml"), nullptr), 0u);
    }
}

TEST(VezAccess, ContextAccessorsAndUtilities)
{
    Dom d16("UTF-16");
    EXPECT_EQ(VezIsUnicode(d16.ctx), 1u);
    EXPECT_EQ(VezIsSingleChar(d16.ctx), 0u);
    Dom a("US7ASCII");
    EXPECT_EQ(VezIsUnicode(a.ctx), 0u);
    EXPECT_EQ(VezIsSingleChar(a.ctx), 1u);
    EXPECT_NE(VezGetEncoding(a.ctx), nullptr);
    EXPECT_EQ(VezGetTavMemCtx(a.ctx), a.x->mem);
    // Nothing has been parsed in this context yet, so the standalone flag and the element offset
    // are both zero.
    EXPECT_EQ(VezIsStandalone(a.ctx), 0u);
    EXPECT_EQ(VezGetElementOffset(a.ctx), 0u);
    EXPECT_GT(strlen(VezVersion()), 0u);
    // A writable array, so that the source can be changed after saving; the saved string must
    // still read abc.
    char buf[] = "abc";
    char *s = VezSaveString(a.ctx, buf);
    buf[0] = 'x';
    EXPECT_STREQ(s, "abc");
    // An empty string is saved as an empty string and not answered with null.
    EXPECT_STREQ(VezSaveString(a.ctx, ""), "");
    uint16_t *s2 = VezSaveString2(d16.ctx, static_cast<uint16_t *>(d16.S("hé")));
    EXPECT_EQ(d16.Str(s2), "hé");
    // d16.S leaves its converted string as the last entry of u16. A different address shows that
    // the save made a copy, and the check must come before another d16.S call adds an entry.
    EXPECT_NE(static_cast<void *>(s2), d16.u16.back().c_str());
    VezSetCtxOptimizedForXSL(a.ctx);
    EXPECT_EQ(a.ctx->optimizedForXSL, 1u);
    // A size that is too small is raised and not refused: 10 returns success and becomes 64, while
    // 100000 is taken as it is.
    EXPECT_EQ(VezSetBufferSize(a.ctx, 10), 0u);
    EXPECT_EQ(a.ctx->inputBufferSize, 64u);
    EXPECT_EQ(VezSetBufferSize(a.ctx, 100000), 0u);
    EXPECT_EQ(a.ctx->inputBufferSize, 100000u);
    int32_t line = 9;
    const char *name = "x";
    EXPECT_EQ(VezLocation(a.ctx, &line, &name), nullptr);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(name, nullptr);
}

TEST(VezAccess, ElementsByTagName)
{
    for (const char *enc : kEncodings) {
        SCOPED_TRACE(enc);
        Dom d(enc);
        // The three b elements differ only in namespace: the one inside a has none, p:b has urn:p
        // through its prefix, and the last has urn:p through its own default declaration.
        ASSERT_EQ(d.Parse("<r xmlns:p='urn:p'><a><b/><a/></a><p:b/><b xmlns='urn:p'/></r>"), 0u) << d.col.all;
        VezNode *r = VezGetDocumentElement(d.ctx);
        VezNode *a = VezGetFirstChild(r);
        // The star matches every element from the start node down, here the outer a, its b and the
        // inner a.
        VezList *all = VezGetElementsByTagName(d.ctx, a, d.S("*"));
        ASSERT_EQ(VezNumChildNodes(all), 3u);
        EXPECT_EQ(VezGetChildNode(all, 0), a) << "the start element comes first";
        // A null start node searches the whole document.
        VezList *as = VezGetElementsByTagName(d.ctx, nullptr, d.S("a"));
        EXPECT_EQ(VezNumChildNodes(as), 2u);
        // No match gives a null list and not an empty one. VezNumChildNodes answers 0 for null, so
        // counting the result needs no check first.
        EXPECT_EQ(VezGetElementsByTagName(d.ctx, nullptr, d.S("zz")), nullptr);
        EXPECT_EQ(VezGetElementsByTagName(d.ctx, nullptr, d.S("B")), nullptr) << "names are compared exactly";
        // By namespace: the prefixed and the defaulted b share the URI.
        VezList *ns = VezGetElementsByTagNameNS(d.ctx, nullptr, d.S("urn:p"), d.S("b"));
        EXPECT_EQ(VezNumChildNodes(ns), 2u);
        VezList *none = VezGetElementsByTagNameNS(d.ctx, nullptr, nullptr, d.S("b"));
        EXPECT_EQ(VezNumChildNodes(none), 1u) << "a NULL URI finds elements without a namespace";
        EXPECT_EQ(VezNumChildNodes(VezGetElementsByTagNameNS(d.ctx, nullptr, d.S("urn:p"), d.S("*"))), 2u);
        // The star is a wildcard for the local name only. As a URI it is compared like any other
        // string and finds nothing here.
        EXPECT_EQ(VezGetElementsByTagNameNS(d.ctx, nullptr, d.S("*"), d.S("b")), nullptr);
    }
}

TEST(VezAccess, ElementByIdentifierAndContentModel)
{
    Dom d;
    // The lookup by identifier depends on the DTD: it is the ID type in the ATTLIST, not the
    // attribute name, that makes k1 and k2 identifiers.
    ASSERT_EQ(d.Parse("<!DOCTYPE r [<!ELEMENT r (e,e)><!ELEMENT e EMPTY><!ATTLIST e id ID #IMPLIED>]>"
                      "<r><e id='k1'/><e id='k2'/></r>"),
              0u)
        << d.col.all;
    VezNode *r = VezGetDocumentElement(d.ctx);
    VezNode *e2 = VezGetLastChild(r);
    EXPECT_EQ(VezGetElementByID(d.ctx, d.S("k2")), e2);
    EXPECT_EQ(VezGetElementByID(d.ctx, d.S("k3")), nullptr);
    EXPECT_EQ(VezGetElementByID(d.ctx, nullptr), nullptr);
    VezNode *model = VezGetContentModel(r, d.S("r"));
    ASSERT_NE(model, nullptr);
    // Only the range of content model kinds is checked, so the test does not depend on which kind
    // stands at the top of the model.
    EXPECT_GE(model->type, VEZ_CPELEM);
    EXPECT_LE(model->type, VEZ_CPEND);
    EXPECT_EQ(VezGetContentModel(r, d.S("zz")), nullptr);
    EXPECT_EQ(d.Str(VezGetDocTypeName(r)), "r");
    EXPECT_EQ(VezGetDocTypeName(nullptr), nullptr);
}

}  // namespace

namespace {

// A node made from an entity's text names the source it came from after
// that source is gone, also when later sources and strings have taken
// the memory of the popped ones.
TEST(VezAccess, SourceNameOfEntityContentOutlivesItsSource)
{
    Dom d;
    // The first reference stands before the loop, so its source is the first to be popped. Each of
    // the 50 rounds then opens the entity again and adds new names and values that can take over
    // released memory.
    std::string doc = "<!DOCTYPE r [<!ENTITY e '<b/>'>]><r>&e;";
    for (int i = 0; i < 50; ++i) doc += "<c" + std::to_string(i) + " a='v" + std::to_string(i) + "'>x&e;</c" + std::to_string(i) + ">";
    doc += "</r>";
    ASSERT_EQ(d.Parse(doc), 0u) << d.col.all;
    VezNode *r = VezGetDocumentElement(d.ctx);
    ASSERT_NE(r, nullptr);
    // This is the b from the first reference, the node whose source has been gone for the longest
    // time.
    VezNode *b = VezGetFirstChild(r);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(d.Str(VezGetNodeName(b)), "b");
    const char *name = VekDomGetSourceLocation(d.x, b);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "buffer");
}

// The element walks over children of every kind: text, comments and
// processing instructions between the elements are passed over, a name
// picks its elements alone, a name that only starts like a tag name or is
// longer than it matches nothing, and a walk from a node without children
// or from none ends at once.
TEST(VezAccess, ElementChildWalks)
{
    struct Row {
        const char *name;     // null: any element
        const char *walked;   // the tag names met, in order
    };
    // The walk stays on one level, so the a inside b is never met. Null means any element, while
    // an empty name is a real name that matches none.
    const Row rows[] = {
        {nullptr, "a,b,a,ab"},
        {"a", "a,a"},
        {"b", "b"},
        {"ab", "ab"},
        {"abc", ""},
        {"", ""},
        {"c", ""},
    };
    for (const char *enc : kEncodings) {
        SCOPED_TRACE(enc);
        Dom d(enc);
        ASSERT_EQ(d.Parse("<r>t<a/><!--k--><b>in<a/></b><?pi d?><a/>tail<ab/></r>"), 0u) << d.col.all;
        VezNode *r = VezGetDocumentElement(d.ctx);
        ASSERT_NE(r, nullptr);
        for (const Row &row : rows) {
            SCOPED_TRACE(row.name ? row.name : "(any)");
            std::string walked;
            // The name is passed as a plain char string in both encodings, without d.S; the walk
            // itself compares it with the names in the tree's data.
            for (VezNode *e = VezGetFirstElementChild(r, row.name); e; e = VezGetNextElementSibling(e, row.name))
                walked += (walked.empty() ? "" : ",") + d.Str(VezGetTagName(e));
            EXPECT_EQ(walked, row.walked);
        }
        VezNode *leaf = VezGetFirstElementChild(r, "a");
        EXPECT_EQ(VezGetFirstElementChild(leaf, nullptr), nullptr);
        EXPECT_EQ(VezGetFirstElementChild(nullptr, nullptr), nullptr);
        EXPECT_EQ(VezGetNextElementSibling(nullptr, "a"), nullptr);
        // From a text node the walk goes on to the elements after it.
        EXPECT_EQ(d.Str(VezGetTagName(VezGetNextElementSibling(VezGetFirstChild(r), nullptr))), "a");
    }
}

}  // namespace
