// Tree modification: the validity matrix, fragments, the document
// element kept right by every tree call, refusals that change nothing,
// no node linked under itself or a descendant, namespace lists on
// linking and the recording of namespace declarations.
#include "domtest.h"

namespace {

// Makes a node of each kind the DOM can make, in a context of its own.
VezNode *Make(Dom &d, uint8_t type)
{
    switch (type) {
    case VEZ_ELEMENT: return d.Elem("e");
    case VEZ_ATTRIBUTE: return VezCreateAttribute(d.ctx, d.S("a"), d.S("v"));
    case VEZ_TEXT: return d.Text("t");
    case VEZ_CDATA: return VezCreateCDATASection(d.ctx, d.S("c"));
    case VEZ_ENTREF: return VezCreateEntityReference(d.ctx, d.S("r"));
    case VEZ_PI: return VezCreateProcessingInstruction(d.ctx, d.S("pi"), d.S("x"));
    case VEZ_COMMENT: return VezCreateComment(d.ctx, d.S("c"));
    case VEZ_DOCUMENT: return VezCreateDocument(d.ctx);
    case VEZ_DOCTYPE: return VezCreateDocumentType(d.ctx, d.S("d"), nullptr, nullptr);
    default: return nullptr;
    }
}

TEST(VezTree, AppendFollowsTheValidityMatrix)
{
    const uint8_t parents[] = {VEZ_ELEMENT, VEZ_DOCUMENT, VEZ_DOCTYPE, VEZ_FRAGMENT, VEZ_TEXT, VEZ_ATTRIBUTE};
    const uint8_t children[] = {VEZ_ELEMENT, VEZ_ATTRIBUTE, VEZ_TEXT,     VEZ_CDATA,   VEZ_ENTREF,
                                VEZ_PI,      VEZ_COMMENT,   VEZ_DOCUMENT, VEZ_DOCTYPE};
    for (uint8_t pt : parents) {
        for (uint8_t ct : children) {
            SCOPED_TRACE(std::to_string(pt) + " x " + std::to_string(ct));
            Dom d;
            VezNode *p = pt == VEZ_FRAGMENT ? VezCreateDocumentFragment(d.ctx) : Make(d, pt);
            Dom other;
            VezNode *c = Make(other, ct);
            ASSERT_NE(p, nullptr);
            ASSERT_NE(c, nullptr);
            uint32_t rc = VezAppendChild(d.ctx, p, c);
            bool holds = (vxpntypes[pt] & VEZ_CAP_CHILDREN) != 0;
            bool allowed = vxpnvalid[pt * 23 + ct] != 0;
            EXPECT_EQ(rc, !holds ? 1u : allowed ? 0u : 6u);
            EXPECT_EQ(c->parent == p, rc == 0);
            if (holds && !allowed) {
                EXPECT_EQ(d.col.last, 6u) << "the refusal is reported";
            }
        }
    }
    // The rows of the matrix as the tree calls see them.
    EXPECT_EQ(vxpnvalid[VEZ_ELEMENT * 23 + VEZ_ATTRIBUTE], 0);
    EXPECT_EQ(vxpnvalid[VEZ_DOCUMENT * 23 + VEZ_TEXT], 0);
    EXPECT_EQ(vxpnvalid[VEZ_DOCTYPE * 23 + VEZ_ENTITY], 1);
    EXPECT_EQ(vxpnvalid[VEZ_DOCTYPE * 23 + VEZ_NOTATION], 1);
    EXPECT_EQ(vxpnvalid[VEZ_DOCTYPE * 23 + VEZ_ATTRDECL], 1);
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(vxpnvalid[i * 23 + VEZ_FRAGMENT], 0);
        EXPECT_EQ(vxpnvalid[i * 23 + VEZ_DOCUMENT], 0);
    }
}

TEST(VezTree, DocumentTakesOneElement)
{
    Dom d;
    VezNode *doc = VezCreateDocument(d.ctx);
    EXPECT_EQ(VezAppendChild(d.ctx, doc, d.Text("t")), 6u);
    EXPECT_EQ(d.col.last, 6u);
    VezNode *c = VezCreateComment(d.ctx, d.S("c"));
    ASSERT_EQ(VezAppendChild(d.ctx, doc, c), 0u);
    VezNode *r = d.Elem("r");
    ASSERT_EQ(VezAppendChild(d.ctx, doc, r), 0u);
    EXPECT_EQ(VezGetDocumentElement(d.ctx), r);
    d.col = Collected();
    EXPECT_EQ(VezAppendChild(d.ctx, doc, d.Elem("s")), 6u);
    EXPECT_EQ(d.col.calls, 0) << "a second element is refused without a message";
    EXPECT_EQ(VezInsertBefore(d.ctx, doc, d.Elem("s"), c), nullptr) << "insert keeps the one-element rule";
    EXPECT_EQ(VezReplaceChild(d.ctx, c, d.Elem("s")), nullptr) << "and so does replace";
    EXPECT_EQ(KidNames(d, doc), "#comment,r");
    // One document type as well.
    VezNode *dt = VezCreateDocumentType(d.ctx, d.S("r"), nullptr, nullptr);
    EXPECT_EQ(VezInsertBefore(d.ctx, doc, dt, c), dt);
    EXPECT_EQ(VezAppendChild(d.ctx, doc, VezCreateDocumentType(d.ctx, d.S("r2"), nullptr, nullptr)), 6u);
    EXPECT_EQ(KidNames(d, doc), "r,#comment,r");
    // Appending the document element again only moves it.
    ASSERT_EQ(VezAppendChild(d.ctx, doc, r), 0u);
    EXPECT_EQ(VezGetDocumentElement(d.ctx), r);
    EXPECT_TRUE(TreeSound(doc));
}

TEST(VezTree, DocumentElementFollowsEveryTreeCall)
{
    Dom d;
    VezNode *doc = VezCreateDocument(d.ctx);
    VezNode *c = VezCreateComment(d.ctx, d.S("c"));
    ASSERT_EQ(VezAppendChild(d.ctx, doc, c), 0u);
    // Inserted before the comment, the element is the document element.
    VezNode *r = d.Elem("r");
    ASSERT_EQ(VezInsertBefore(d.ctx, doc, r, c), r);
    EXPECT_EQ(VezGetDocumentElement(d.ctx), r);
    EXPECT_EQ(KidNames(d, doc), "r,#comment");
    // Removed, it no longer is.
    EXPECT_EQ(VezRemoveChild(r), r);
    EXPECT_EQ(VezGetDocumentElement(d.ctx), nullptr);
    // A replacement takes the place and the role.
    ASSERT_EQ(VezAppendChild(d.ctx, doc, r), 0u);
    VezNode *s = d.Elem("s");
    EXPECT_EQ(VezReplaceChild(d.ctx, r, s), r);
    EXPECT_EQ(VezGetDocumentElement(d.ctx), s);
    EXPECT_EQ(r->parent, nullptr);
    // Replacing the document element by a comment leaves none.
    EXPECT_EQ(VezReplaceChild(d.ctx, s, VezCreateComment(d.ctx, d.S("z"))), s);
    EXPECT_EQ(VezGetDocumentElement(d.ctx), nullptr);
    // Moving the document element under another element takes its role away.
    ASSERT_EQ(VezAppendChild(d.ctx, doc, s), 0u);
    ASSERT_EQ(VezGetDocumentElement(d.ctx), s);
    VezNode *holder = d.Elem("h");
    ASSERT_EQ(VezAppendChild(d.ctx, holder, s), 0u);
    EXPECT_EQ(VezGetDocumentElement(d.ctx), nullptr);
    EXPECT_TRUE(TreeSound(doc));
    EXPECT_TRUE(TreeSound(holder));
}

TEST(VezTree, NoNodeUnderItselfOrItsDescendants)
{
    Dom d;
    VezNode *a = d.Elem("a"), *b = d.Elem("b"), *c = d.Elem("c");
    ASSERT_EQ(VezAppendChild(d.ctx, a, b), 0u);
    ASSERT_EQ(VezAppendChild(d.ctx, b, c), 0u);
    VezNode *t = d.Text("t");
    ASSERT_EQ(VezAppendChild(d.ctx, c, t), 0u);
    EXPECT_EQ(VezAppendChild(d.ctx, a, a), 6u);
    EXPECT_EQ(VezAppendChild(d.ctx, c, a), 6u);
    EXPECT_EQ(VezAppendChild(d.ctx, c, b), 6u);
    EXPECT_EQ(VezInsertBefore(d.ctx, c, a, t), nullptr);
    EXPECT_EQ(VezReplaceChild(d.ctx, t, b), nullptr);
    EXPECT_EQ(VezReplaceChild(d.ctx, c, a), nullptr);
    // Nothing moved.
    EXPECT_EQ(b->parent, a);
    EXPECT_EQ(c->parent, b);
    EXPECT_EQ(KidNames(d, c), "t");
    EXPECT_TRUE(TreeSound(a));
    // A node before itself, or replaced by itself, stays where it is.
    EXPECT_EQ(VezInsertBefore(d.ctx, c, t, t), t);
    EXPECT_EQ(VezReplaceChild(d.ctx, t, t), t);
    EXPECT_EQ(KidNames(d, c), "t");
    EXPECT_TRUE(TreeSound(a));
}

TEST(VezTree, FragmentsMoveTheirChildrenInOrder)
{
    Dom d;
    auto frag3 = [&]() {
        VezNode *f = VezCreateDocumentFragment(d.ctx);
        for (const char *n : {"a", "b", "c"}) EXPECT_EQ(VezAppendChild(d.ctx, f, d.Elem(n)), 0u);
        return f;
    };
    VezNode *e = d.Elem("e");
    ASSERT_EQ(VezAppendChild(d.ctx, e, d.Elem("x")), 0u);
    VezNode *f = frag3();
    ASSERT_EQ(VezAppendChild(d.ctx, e, f), 0u);
    EXPECT_EQ(KidNames(d, e), "x,a,b,c");
    EXPECT_EQ(VezGetFirstChild(f), nullptr);
    EXPECT_EQ(VezNumChildNodes(VezGetChildNodes(f)), 0u) << "the fragment stays, empty";
    VezNode *g = frag3();
    EXPECT_EQ(VezInsertBefore(d.ctx, e, g, VezGetFirstChild(e)->next), g);
    EXPECT_EQ(KidNames(d, e), "x,a,b,c,a,b,c");
    EXPECT_EQ(VezGetFirstChild(g), nullptr);
    EXPECT_TRUE(TreeSound(e));
    // An empty fragment adds nothing.
    EXPECT_EQ(VezAppendChild(d.ctx, e, VezCreateDocumentFragment(d.ctx)), 0u);
    EXPECT_EQ(VezNumChildNodes(VezGetChildNodes(e)), 7u);
}

TEST(VezTree, RefusedFragmentMovesNothing)
{
    Dom d;
    VezNode *doc = VezCreateDocument(d.ctx);
    // Two elements cannot both go under the document.
    VezNode *f = VezCreateDocumentFragment(d.ctx);
    ASSERT_EQ(VezAppendChild(d.ctx, f, VezCreateComment(d.ctx, d.S("k"))), 0u);
    ASSERT_EQ(VezAppendChild(d.ctx, f, d.Elem("a")), 0u);
    ASSERT_EQ(VezAppendChild(d.ctx, f, d.Elem("b")), 0u);
    EXPECT_EQ(VezAppendChild(d.ctx, doc, f), 6u);
    EXPECT_EQ(KidNames(d, f), "#comment,a,b");
    EXPECT_EQ(VezGetFirstChild(doc), nullptr);
    // Text cannot go under the document either.
    VezNode *g = VezCreateDocumentFragment(d.ctx);
    ASSERT_EQ(VezAppendChild(d.ctx, g, d.Elem("a")), 0u);
    ASSERT_EQ(VezAppendChild(d.ctx, g, d.Text("t")), 0u);
    EXPECT_EQ(VezAppendChild(d.ctx, doc, g), 6u);
    EXPECT_EQ(KidNames(d, g), "a,t");
    // A fragment cannot go into itself or below one of its children.
    VezNode *inner = VezGetFirstChild(g);
    EXPECT_EQ(VezAppendChild(d.ctx, g, g), 6u);
    EXPECT_EQ(VezAppendChild(d.ctx, inner, g), 6u);
    EXPECT_EQ(VezInsertBefore(d.ctx, g, g, inner), nullptr);
    EXPECT_EQ(KidNames(d, g), "a,t");
    EXPECT_TRUE(TreeSound(g));
    EXPECT_TRUE(TreeSound(f));
    // One element is fine.
    VezNode *h = VezCreateDocumentFragment(d.ctx);
    ASSERT_EQ(VezAppendChild(d.ctx, h, VezCreateComment(d.ctx, d.S("k"))), 0u);
    ASSERT_EQ(VezAppendChild(d.ctx, h, d.Elem("r")), 0u);
    EXPECT_EQ(VezAppendChild(d.ctx, doc, h), 0u);
    EXPECT_EQ(d.Str(VezGetDocumentElement(d.ctx)->name), "r");
}

TEST(VezTree, MovesInsertsReplacesAndRemovals)
{
    Dom d;
    VezNode *p = d.Elem("p"), *q = d.Elem("q");
    VezNode *a = d.Elem("a"), *b = d.Elem("b"), *c = d.Elem("c");
    for (VezNode *n : {a, b, c}) ASSERT_EQ(VezAppendChild(d.ctx, p, n), 0u);
    // Appending a child of another parent moves it.
    ASSERT_EQ(VezAppendChild(d.ctx, q, b), 0u);
    EXPECT_EQ(KidNames(d, p), "a,c");
    EXPECT_EQ(VezNumChildNodes(VezGetChildNodes(p)), 2u);
    EXPECT_EQ(b->parent, q);
    // A reference child of another parent is refused, nothing changes.
    EXPECT_EQ(VezInsertBefore(d.ctx, p, d.Elem("z"), b), nullptr);
    EXPECT_EQ(KidNames(d, p), "a,c");
    // Insert at the front, in the middle, and of a sibling.
    EXPECT_EQ(VezInsertBefore(d.ctx, p, b, a), b);
    EXPECT_EQ(KidNames(d, p), "b,a,c");
    EXPECT_EQ(VezGetFirstChild(q), nullptr);
    EXPECT_EQ(VezInsertBefore(d.ctx, p, c, a), c);
    EXPECT_EQ(KidNames(d, p), "b,c,a");
    EXPECT_EQ(VezInsertBefore(d.ctx, p, d.Elem("z"), nullptr)->parent, p);
    EXPECT_EQ(KidNames(d, p), "b,c,a,z");
    // Replace by a sibling: the sibling moves into the place.
    EXPECT_EQ(VezReplaceChild(d.ctx, c, a), c);
    EXPECT_EQ(KidNames(d, p), "b,a,z");
    EXPECT_EQ(c->parent, nullptr);
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(VezReplaceChild(d.ctx, c, a), nullptr) << "the old child has no parent";
    EXPECT_EQ(VezRemoveChild(c), nullptr);
    EXPECT_EQ(VezRemoveChild(b), b);
    EXPECT_EQ(KidNames(d, p), "a,z");
    EXPECT_EQ(VezNumChildNodes(VezGetChildNodes(p)), 2u);
    EXPECT_TRUE(TreeSound(p));
    EXPECT_TRUE(TreeSound(q));
    // Attributes are not children: neither reference nor removable.
    VezNode *attr = VezSetAttribute(d.ctx, p, d.S("k"), d.S("v"));
    EXPECT_EQ(VezInsertBefore(d.ctx, p, d.Elem("y"), attr), nullptr);
    EXPECT_EQ(VezRemoveChild(attr), nullptr);
    EXPECT_EQ(VezReplaceChild(d.ctx, attr, d.Elem("y")), nullptr);
    EXPECT_EQ(VezGetAttribute(p, d.S("k")), attr->value);
    EXPECT_TRUE(TreeSound(p));
    // Missing arguments.
    EXPECT_EQ(VezAppendChild(nullptr, p, a), 1u);
    EXPECT_EQ(VezAppendChild(d.ctx, nullptr, a), 1u);
    EXPECT_EQ(VezAppendChild(d.ctx, p, nullptr), 1u);
    EXPECT_EQ(VezInsertBefore(d.ctx, p, nullptr, a), nullptr);
}

TEST(VezTree, NamespaceListsOnLinking)
{
    Dom d;
    ASSERT_EQ(d.Parse("<r xmlns:p='urn:p'><s xmlns:q='urn:q'/><t/></r>"), 0u) << d.col.all;
    VezNode *r = VezGetDocumentElement(d.ctx);
    VezNode *s = VezGetFirstChild(r), *t = VezGetLastChild(r);
    // A child without a list of its own shares its parent's.
    VezNode *txt = d.Text("x");
    ASSERT_EQ(VezAppendChild(d.ctx, t, txt), 0u);
    EXPECT_EQ(txt->nsList, t->nsList);
    EXPECT_EQ(d.Str(VezPrefixToURI(txt, d.S("p"))), "urn:p");
    // Moving it under s takes it into s's scope, and out of r's list.
    VezList *rList = r->nsList;
    uint32_t rPairs = VxpmListCount(rList);
    ASSERT_EQ(VezAppendChild(d.ctx, s, txt), 0u);
    EXPECT_EQ(txt->nsList, s->nsList);
    EXPECT_EQ(d.Str(VezPrefixToURI(txt, d.S("q"))), "urn:q");
    EXPECT_EQ(VxpmListCount(rList), rPairs) << "the old parent's list is untouched";
    // A built element with its own declaration keeps it and takes in the
    // parent's bindings.
    VezNode *e = VezCreateElementNS(d.ctx, d.S("urn:z"), d.S("z:e"));
    ASSERT_NE(VezSetAttributeNS(d.ctx, e, d.S("http://www.w3.org/2000/xmlns/"), d.S("xmlns:z"), d.S("urn:z")), nullptr);
    VezNode *inner = d.Elem("i");
    ASSERT_EQ(VezAppendChild(d.ctx, e, inner), 0u);
    ASSERT_EQ(VezAppendChild(d.ctx, t, e), 0u);
    EXPECT_EQ(d.Str(VezPrefixToURI(inner, d.S("z"))), "urn:z");
    EXPECT_EQ(d.Str(VezPrefixToURI(inner, d.S("p"))), "urn:p");
    // A subtree without lists of its own moves scope as a whole.
    VezNode *box = d.Elem("box"), *deep = d.Elem("deep");
    ASSERT_EQ(VezAppendChild(d.ctx, box, deep), 0u);
    ASSERT_EQ(VezAppendChild(d.ctx, s, box), 0u);
    EXPECT_EQ(deep->nsList, s->nsList);
    ASSERT_EQ(VezAppendChild(d.ctx, t, box), 0u);
    EXPECT_EQ(deep->nsList, t->nsList);
    EXPECT_EQ(VezPrefixToURI(deep, d.S("q")), nullptr) << "s's binding is out of scope";
    EXPECT_TRUE(TreeSound(VezGetDocument(d.ctx)));
}

TEST(VezTree, RecordingNamespaceDeclarations)
{
    Dom d;
    const char *xmlnsNs = "http://www.w3.org/2000/xmlns/";
    VezNode *e = d.Elem("e");
    VezNode *d1 = VezCreateAttributeNS(d.ctx, d.S("urn:x"), d.S("xmlns"), d.S("urn:one"));
    VezNode *d2 = VezCreateAttributeNS(d.ctx, d.S("urn:x"), d.S("xmlns"), d.S("urn:two"));
    VezUpdateNodePfnsList(d.ctx, e, d1);
    VezUpdateNodePfnsList(d.ctx, e, d2);
    ASSERT_NE(e->nsList, nullptr);
    EXPECT_NE(e->flags & VEZ_NF_OWN_NS, 0);
    EXPECT_EQ(VxpmListCount(e->nsList), 1u) << "the later default replaces the earlier";
    EXPECT_EQ(d.Str(VezPrefixToURI(e, d.S(""))), "urn:two");
    VezNode *p1 = VezCreateAttributeNS(d.ctx, d.S(xmlnsNs), d.S("xmlns:p"), d.S("urn:p1"));
    VezNode *p2 = VezCreateAttributeNS(d.ctx, d.S(xmlnsNs), d.S("xmlns:p"), d.S("urn:p2"));
    VezUpdateNodePfnsList(d.ctx, e, p1);
    VezUpdateNodePfnsList(d.ctx, e, p2);
    EXPECT_EQ(VxpmListCount(e->nsList), 2u) << "a prefix the element declares keeps its binding";
    EXPECT_EQ(d.Str(VezPrefixToURI(e, d.S("p"))), "urn:p1");
    EXPECT_EQ(static_cast<VezNsPair *>(e->nsList->first)->prefix, VezDomEmpty(d.ctx)) << "default first";
    // A plain attribute records nothing.
    VezUpdateNodePfnsList(d.ctx, e, VezCreateAttribute(d.ctx, d.S("a"), d.S("b")));
    EXPECT_EQ(VxpmListCount(e->nsList), 2u);
    // An inherited binding gives way to the element's own declaration.
    VezNode *kid = d.Elem("kid");
    ASSERT_EQ(VezAppendChild(d.ctx, e, kid), 0u);
    EXPECT_EQ(kid->nsList, e->nsList);
    VezUpdateNodePfnsList(d.ctx, kid, VezCreateAttributeNS(d.ctx, d.S(xmlnsNs), d.S("xmlns:p"), d.S("urn:kid")));
    EXPECT_EQ(d.Str(VezPrefixToURI(kid, d.S("p"))), "urn:kid");
    EXPECT_EQ(d.Str(VezPrefixToURI(e, d.S("p"))), "urn:p1");
    EXPECT_EQ(VxpmListCount(e->nsList), 2u);
}

TEST(VezTree, ValidationOnRequest)
{
    Dom d;
    ASSERT_EQ(d.Parse("<r><a/></r>"), 0u);
    VezNode *r = VezGetDocumentElement(d.ctx);
    EXPECT_EQ(VezNodeValid(d.ctx, r), 0u) << "the context did not validate";
    EXPECT_EQ(VezNodeValid(d.ctx, VezGetFirstChild(r) ? d.Text("t") : nullptr), 13u);
    EXPECT_EQ(d.col.last, 13u);
    EXPECT_EQ(VezNodeValid(d.ctx, nullptr), 1u);
    EXPECT_EQ(VezNodeValid(nullptr, r), 1u);
    EXPECT_EQ(VezNodeMasterize(d.ctx, d.Text("t")), 0u);
    EXPECT_EQ(VezNodeMasterize(d.ctx, r), 104u) << "no DTD";

    Dom v;
    ASSERT_EQ(v.Parse("<!DOCTYPE r [<!ELEMENT r (a)><!ELEMENT a EMPTY>]><r><a/></r>", VEZ_VALIDATE), 0u)
        << v.col.all;
    VezNode *vr = VezGetDocumentElement(v.ctx);
    EXPECT_EQ(VezNodeValid(v.ctx, vr), 0u) << v.col.all;
    // A built element: declarations are looked up, the content checked.
    VezNode *b = v.Elem("r");
    ASSERT_EQ(VezAppendChild(v.ctx, b, v.Elem("a")), 0u);
    EXPECT_EQ(VezNodeValid(v.ctx, b), 0u) << v.col.all;
    EXPECT_NE(b->decl, nullptr);
    EXPECT_NE(VezGetFirstChild(b)->decl, nullptr);
    ASSERT_EQ(VezAppendChild(v.ctx, b, v.Elem("a")), 0u);
    EXPECT_EQ(VezNodeValid(v.ctx, b), 103u) << "(a) holds one a";
    EXPECT_EQ(VezNodeValid(v.ctx, v.Elem("undeclared")), 104u);
}

TEST(VezTree, RenamingRecomputesTheLocalName)
{
    for (const char *enc : {"UTF8", "UTF-16"}) {
        SCOPED_TRACE(enc);
        Dom d(enc);
        VezNode *e = VezCreateElementNS(d.ctx, d.S("urn:long"), d.S("longprefix:x"));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(VezRenameNode(d.ctx, e, d.S("urn:q"), d.S("q")), e);
        EXPECT_EQ(d.Str(VezGetNodeLocal(e)), "q");
        EXPECT_EQ(VezGetNodePrefix(e), nullptr);
        EXPECT_EQ(VezRenameNode(d.ctx, e, d.S("urn:q"), d.S("ab:cd")), e);
        EXPECT_EQ(d.Str(VezGetNodeLocal(e)), "cd");
        EXPECT_EQ(d.Str(VezGetNodePrefix(e)), "ab");
        EXPECT_EQ(d.Str(e->uri), "urn:q");
        EXPECT_EQ(VezRenameNode(d.ctx, d.Text("t"), nullptr, d.S("x")), nullptr);
        // A prefix too long for the offset is refused and nothing changes.
        std::string longName(300, 'p');
        longName += ":l";
        EXPECT_EQ(VezRenameNode(d.ctx, e, nullptr, d.S(longName)), nullptr);
        EXPECT_EQ(d.Str(e->name), "ab:cd");
    }
}

// The parser builds its trees with the same calls: a parsed document is
// sound and keeps its namespace scopes.
TEST(VezTree, ParsedDocumentsAreSound)
{
    for (const char *enc : {"UTF8", "UTF-16", "US7ASCII"}) {
        SCOPED_TRACE(enc);
        Dom d(enc);
        ASSERT_EQ(d.Parse("<?pi x?><!--c--><r xmlns='urn:d' xmlns:p='urn:p'><p:a>t<![CDATA[c]]><b/></p:a>"
                          "<!--k--></r><!--after-->"),
                  0u)
            << d.col.all;
        VezNode *doc = VezGetDocument(d.ctx);
        EXPECT_TRUE(TreeSound(doc));
        VezNode *r = VezGetDocumentElement(d.ctx);
        EXPECT_EQ(KidNames(d, doc), "pi,#comment,r,#comment");
        VezNode *b = VezGetLastChild(VezGetFirstChild(r));
        EXPECT_EQ(VezGetDocumentElement(d.ctx)->parent, doc);
        EXPECT_EQ(d.Str(b->uri), "urn:d");
        EXPECT_EQ(d.Str(VezPrefixToURI(b, d.S(""))), "urn:d");
        EXPECT_EQ(d.Str(VezPrefixToURI(b, d.S("p"))), "urn:p");
    }
}

}  // namespace

namespace {

// A refused append leaves the child exactly as it was, its namespace
// list included.
TEST(VezTree, RefusedAppendTouchesNothing)
{
    Dom d;
    ASSERT_EQ(d.Parse("<r xmlns:p='urn:p'/>"), 0u);
    VezNode *doc = VezGetDocument(d.ctx);
    VezNode *e = d.Elem("e");
    VezSetAttributeNS(d.ctx, e, d.S("http://www.w3.org/2000/xmlns/"), d.S("xmlns:q"), d.S("urn:q"));
    VezList *own = e->nsList;
    ASSERT_EQ(VxpmListCount(own), 1u);
    VezNode *r = VezGetDocumentElement(d.ctx);
    // Under the document the second element is refused.
    EXPECT_EQ(VezAppendChild(d.ctx, doc, e), 6u);
    EXPECT_EQ(e->nsList, own);
    EXPECT_EQ(VxpmListCount(own), 1u);
    EXPECT_EQ(e->parent, nullptr);
    // Linked under r it takes in r's binding.
    ASSERT_EQ(VezAppendChild(d.ctx, r, e), 0u);
    EXPECT_EQ(VxpmListCount(own), 2u);
    // A text node refused by the document keeps no list of the document's.
    VezNode *t = d.Text("t");
    EXPECT_EQ(VezAppendChild(d.ctx, doc, t), 6u);
    EXPECT_EQ(t->nsList, nullptr);
}

// Deep trees are walked without recursion by the order, normalisation
// and namespace walks.
TEST(VezTree, DeepChains)
{
    Dom d;
    VezNode *doc = VezCreateDocument(d.ctx);
    VezNode *top = d.Elem("top");
    ASSERT_EQ(VezAppendChild(d.ctx, doc, top), 0u);
    VezNode *cur = top;
    const int depth = 5000;
    for (int i = 0; i < depth; ++i) {
        VezNode *n = d.Elem("n");
        ASSERT_EQ(VezAppendChild(d.ctx, cur, n), 0u);
        ASSERT_EQ(VezAppendChild(d.ctx, n, d.Text("a")), 0u);
        ASSERT_EQ(VezAppendChild(d.ctx, n, d.Text("b")), 0u);
        cur = n;
    }
    EXPECT_EQ(VezAppendChild(d.ctx, cur, top), 6u) << "the top cannot go under the bottom";
    EXPECT_EQ(VezSetDocOrder(d.ctx, 1), static_cast<uint32_t>(2 + 1 + 3 * depth));
    VezNormalize(d.ctx, top);
    EXPECT_EQ(KidNames(d, cur), "ab");
    EXPECT_TRUE(TreeSound(doc));
    // Moving the chain under a declaring element puts all of it in scope.
    VezNode *holder = d.Elem("h");
    VezSetAttributeNS(d.ctx, holder, d.S("http://www.w3.org/2000/xmlns/"), d.S("xmlns:z"), d.S("urn:z"));
    ASSERT_EQ(VezAppendChild(d.ctx, holder, top), 0u);
    EXPECT_EQ(d.Str(VezPrefixToURI(VezGetFirstChild(cur), d.S("z"))), "urn:z");
    EXPECT_EQ(VezGetDocumentElement(d.ctx), nullptr);
}

}  // namespace

namespace {

// White space around the prolog and an internal subset with comments and
// processing instructions parse as before: nothing the parser links is
// refused by the matrix.
TEST(VezTree, ParsedPrologAndSubset)
{
    const char *docs[] = {
        "<?xml version='1.0'?>\n<!-- c -->\n<!DOCTYPE r [\n<!-- in -->\n<?pi in?>\n<!ENTITY e 'x'>\n"
        "<!ELEMENT r ANY>\n<!ATTLIST r a CDATA #IMPLIED>\n<!NOTATION n SYSTEM 'n'>\n]>\n<r a='1'>\n &e; <x/>\n</r>\n<?after?>\n",
        "\n\n<r/>\n\n",
    };
    for (const char *text : docs) {
        for (uint32_t flags : {0u, static_cast<uint32_t>(VEZ_DISCARD_WHITESPACE)}) {
            SCOPED_TRACE(text);
            Dom d;
            EXPECT_EQ(d.Parse(text, flags), 0u) << d.col.all;
            EXPECT_EQ(d.col.calls, 0) << d.col.all;
            VezNode *doc = VezGetDocument(d.ctx);
            EXPECT_TRUE(TreeSound(doc));
            EXPECT_NE(VezGetDocumentElement(d.ctx), nullptr);
            for (VezNode *k : Kids(doc)) EXPECT_NE(k->type, VEZ_TEXT);
        }
    }
}

}  // namespace
