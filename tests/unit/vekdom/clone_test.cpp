// Clone and import: shallow and deep clones sharing URIs and
// declarations, imports across data encodings (UTF-8, UTF-16 and
// ISO-8859-1) with converted strings, interned URIs and prefixes, the
// defaulted attributes left behind, and the refused kinds.
#include "domtest.h"

namespace {

TEST(VezClone, ShallowAndDeep)
{
    for (const char *enc : {"UTF8", "UTF-16"}) {
        SCOPED_TRACE(enc);
        Dom d(enc);
        // The element to be cloned has two attributes and three children, while the declaration of
        // its prefix stands on the parent and is not part of what is cloned.
        ASSERT_EQ(d.Parse("<r xmlns:p='urn:p'><p:e a='1' p:b='2'>t<c/><!--k--></p:e></r>"), 0u) << d.col.all;
        VezNode *e = VezGetFirstChild(VezGetDocumentElement(d.ctx));
        // The last argument selects depth: 0 copies the element with its attributes but without
        // children.
        VezNode *shallow = VezCloneNode(d.ctx, e, 0);
        ASSERT_NE(shallow, nullptr);
        EXPECT_EQ(VezGetFirstChild(shallow), nullptr);
        EXPECT_EQ(shallow->parent, nullptr);
        EXPECT_EQ(d.Str(shallow->name), "p:e");
        // The name is copied and the clone is marked as its owner, whereas the URI below is the
        // same pointer as in the original. Releasing a clone must therefore leave the URI alone.
        EXPECT_NE(shallow->name, e->name);
        EXPECT_NE(shallow->flags & VEZ_NF_OWN_NAME, 0);
        EXPECT_EQ(shallow->uri, e->uri) << "the URI is shared";
        EXPECT_EQ(shallow->localOff, e->localOff);
        EXPECT_EQ(VezNumAttributes(VezGetAttributes(shallow)), 2u);
        VezNode *b = VezGetAttributeNodeNS(shallow, d.S("urn:p"), d.S("b"));
        ASSERT_NE(b, nullptr);
        // The copied attributes and their list must point to the clone. Links left to the original
        // would let changes to one element reach the other.
        EXPECT_EQ(b->parent, shallow);
        EXPECT_EQ(VezGetAttributes(shallow)->owner, shallow);
        VezNode *deep = VezCloneNode(d.ctx, e, 1);
        EXPECT_EQ(KidNames(d, deep), "t,c,#comment");
        for (VezNode *k : Kids(deep)) EXPECT_EQ(k->parent, deep);
        EXPECT_NE(VezGetFirstChild(deep), VezGetFirstChild(e));
        EXPECT_TRUE(TreeSound(deep));
        // The copy goes into the tree like any node.
        ASSERT_EQ(VezAppendChild(d.ctx, VezGetDocumentElement(d.ctx), deep), 0u);
        // This is checked only after the append, when the climb from the clone's child leads up to
        // r and its declaration of p.
        EXPECT_EQ(d.Str(VezPrefixToURI(VezGetFirstChild(deep), d.S("p"))), "urn:p");
        EXPECT_EQ(VezCloneNode(nullptr, e, 1), nullptr);
        EXPECT_EQ(VezCloneNode(d.ctx, nullptr, 1), nullptr);
    }
}

TEST(VezClone, KindsWithNothingMore)
{
    Dom d;
    VezNode *f = VezCreateDocumentFragment(d.ctx);
    ASSERT_EQ(VezAppendChild(d.ctx, f, d.Elem("a")), 0u);
    // A fragment is copied without its children even though a deep clone is asked for.
    VezNode *fc = VezCloneNode(d.ctx, f, 1);
    ASSERT_NE(fc, nullptr);
    EXPECT_EQ(fc->type, VEZ_FRAGMENT);
    EXPECT_EQ(VezGetFirstChild(fc), nullptr);
    // A declaration made by hand, to show that the clone keeps both its mark as a prefix
    // declaration and its mark as specified.
    VezNode *a = VezCreateAttributeNS(d.ctx, d.S("http://www.w3.org/2000/xmlns/"), d.S("xmlns:p"), d.S("u"));
    VezNode *ac = VezCloneNode(d.ctx, a, 0);
    EXPECT_NE(ac->flags & VEZ_NF_NSDECL_PREFIX, 0);
    EXPECT_NE(ac->flags & VEZ_NF_SPECIFIED, 0);
    EXPECT_EQ(d.Str(ac->value), "u");
    VezNode *t = d.Text("text");
    VezNode *tc = VezCloneNode(d.ctx, t, 1);
    EXPECT_EQ(d.Str(tc->value), "text");
    // The text is a copy of its own, while the keyword name is the same pointer in both nodes.
    EXPECT_NE(tc->value, t->value);
    EXPECT_EQ(tc->name, t->name) << "the keyword name is kept";
}

TEST(VezClone, DefaultedAttributesCloneButDoNotImport)
{
    Dom d;
    // The tag gives only one of the two attributes; the parser adds dflt from the DTD.
    ASSERT_EQ(d.Parse("<!DOCTYPE r [<!ELEMENT r EMPTY><!ATTLIST r dflt CDATA 'dv'>]><r given='g'/>"), 0u)
        << d.col.all;
    VezNode *r = VezGetDocumentElement(d.ctx);
    ASSERT_NE(VezGetAttributeNode(r, d.S("dflt")), nullptr);
    VezNode *c = VezCloneNode(d.ctx, r, 0);
    EXPECT_EQ(d.Str(VezGetAttribute(c, d.S("dflt"))), "dv");
    // Within one context the clone can share the attribute's declaration, so the pointers are
    // equal.
    EXPECT_EQ(VezGetAttributeNode(c, d.S("dflt"))->decl, VezGetAttributeNode(r, d.S("dflt"))->decl);
    Dom t;
    VezNode *imp = nullptr;
    // An attribute that was not specified stays behind with the DTD that supplied it, so the
    // import carries only given.
    ASSERT_EQ(VezImportNode(t.ctx, r, 0, &imp), 0u);
    EXPECT_EQ(VezGetAttributeNode(imp, t.S("dflt")), nullptr);
    EXPECT_EQ(t.Str(VezGetAttribute(imp, t.S("given"))), "g");
    EXPECT_EQ(VezNumAttributes(VezGetAttributes(imp)), 1u);
}

// The encodings of the source and the target context.
struct Pair { const char *from; const char *to; };

TEST(VezImport, AcrossDataEncodings)
{
    // Both directions between byte and 16-bit data are covered, and pairs of equal encodings too,
    // since those still cross from one context into another.
    const Pair pairs[] = {{"UTF8", "UTF-16"}, {"UTF-16", "UTF8"}, {"UTF-16", "UTF-16"}, {"UTF8", "UTF8"}};
    for (const Pair &p : pairs) {
        SCOPED_TRACE(std::string(p.from) + " to " + p.to);
        Dom s(p.from), t(p.to);
        // The accented letters in the attribute value, the text and the instruction data take two
        // bytes in UTF-8 but one unit in UTF-16. A string copied without conversion would
        // therefore not compare equal.
        ASSERT_EQ(s.Parse("<r xmlns='urn:d' xmlns:p='urn:p'><p:e p:k='vé'>tü<x/><?pi dâta?></p:e></r>"), 0u)
            << s.col.all;
        VezNode *e = VezGetFirstChild(VezGetDocumentElement(s.ctx));
        VezNode *c = nullptr;
        ASSERT_EQ(VezImportNode(t.ctx, e, 1, &c), 0u) << t.col.all;
        ASSERT_NE(c, nullptr);
        // The copy belongs to the target context, so its strings are read through t from here on
        // and never through s.
        EXPECT_EQ(c->ctx, t.ctx);
        EXPECT_EQ(t.Str(c->name), "p:e");
        EXPECT_EQ(t.Str(VezGetNodeLocal(c)), "e");
        EXPECT_EQ(t.Str(c->uri), "urn:p");
        EXPECT_EQ(t.Str(VezGetAttributeNS(c, t.S("urn:p"), t.S("k"))), "vé");
        EXPECT_EQ(KidNames(t, c), "tü,x,pi");
        EXPECT_EQ(t.Str(VezGetPIData(VezGetLastChild(c))), "dâta");
        EXPECT_EQ(t.Str(VezGetChildNode(VezGetChildNodes(c), 1)->uri), "urn:d");
        // The bindings in scope come along, for the copy and its children.
        EXPECT_EQ(t.Str(VezPrefixToURI(c, t.S("p"))), "urn:p");
        EXPECT_EQ(t.Str(VezPrefixToURI(VezGetFirstChild(c), t.S(""))), "urn:d");
        EXPECT_EQ(t.Str(VezPrefixToURI(VezGetChildNode(VezGetChildNodes(c), 1), t.S("p"))), "urn:p");
        EXPECT_TRUE(TreeSound(c));
        // Interned: a second import shares the URI.
        VezNode *c2 = nullptr;
        ASSERT_EQ(VezImportNode(t.ctx, e, 0, &c2), 0u);
        // The pointers are compared, not the text: the target keeps one copy of each URI for all
        // its nodes.
        EXPECT_EQ(c2->uri, c->uri);
        EXPECT_EQ(VezGetFirstChild(c2), nullptr);
        // The copy can join the target's tree.
        VezNode *doc = VezCreateDocument(t.ctx);
        EXPECT_EQ(VezAppendChild(t.ctx, doc, c), 0u);
    }
}

TEST(VezImport, BetweenByteEncodingsTheTextIsConverted)
{
    // In ISO-8859-1 the letter é is the single byte E9, while UTF-8 needs C3 A9. The results are
    // compared as raw bytes so that the width shows.
    Dom s("UTF8"), t("WE8ISO8859P1");
    ASSERT_EQ(t.x->singleByte, 1u);
    VezNode *e = VezCreateElement(s.ctx, s.S("café"));
    ASSERT_EQ(VezAppendChild(s.ctx, e, s.Text("é")), 0u);
    VezNode *c = nullptr;
    ASSERT_EQ(VezImportNode(t.ctx, e, 1, &c), 0u) << t.col.all;
    EXPECT_STREQ(static_cast<char *>(c->name), "caf\xE9");
    EXPECT_STREQ(static_cast<char *>(VezGetFirstChild(c)->value), "\xE9");
    // And back, and into UTF-16.
    Dom u("UTF8"), w("UTF-16");
    VezNode *back = nullptr, *wide = nullptr;
    ASSERT_EQ(VezImportNode(u.ctx, c, 1, &back), 0u);
    EXPECT_EQ(u.Str(back->name), "café");
    ASSERT_EQ(VezImportNode(w.ctx, c, 1, &wide), 0u);
    EXPECT_EQ(w.Str(VezGetFirstChild(wide)->value), "é");
}

TEST(VezImport, RefusedKindsAndArguments)
{
    Dom s, t;
    ASSERT_EQ(s.Parse("<!DOCTYPE r [<!ELEMENT r ANY>]><r/>"), 0u) << s.col.all;
    // A marker that is never followed. Each refused import must leave it in the out argument,
    // which shows that nothing was written on failure.
    VezNode *keep = reinterpret_cast<VezNode *>(0x1);
    VezNode *out = keep;
    // The code depends on the reason: 274 for a document or document type node, 1 for a null node
    // or context, and 4 for a declaration from the DTD.
    EXPECT_EQ(VezImportNode(t.ctx, VezGetDocument(s.ctx), 1, &out), 274u);
    // The error is reported through the target context, which is why t and not s is asked.
    EXPECT_EQ(t.col.last, 274u);
    EXPECT_EQ(out, keep);
    EXPECT_EQ(VezImportNode(t.ctx, VezGetDocType(s.ctx), 1, &out), 274u);
    EXPECT_EQ(VezImportNode(t.ctx, nullptr, 1, &out), 1u);
    EXPECT_EQ(t.col.last, 1u);
    EXPECT_EQ(VezImportNode(nullptr, VezGetDocumentElement(s.ctx), 1, &out), 1u);
    VezNode *decl = VezGetFirstChild(VezGetDocType(s.ctx));
    ASSERT_NE(decl, nullptr);
    ASSERT_EQ(decl->type, VEZ_ELEMDECL);
    EXPECT_EQ(VezImportNode(t.ctx, decl, 1, &out), 4u) << "no DTD-model kinds";
    EXPECT_EQ(out, keep);
    // A fragment comes without its children even when deep.
    VezNode *f = VezCreateDocumentFragment(s.ctx);
    ASSERT_EQ(VezAppendChild(s.ctx, f, s.Elem("a")), 0u);
    ASSERT_EQ(VezImportNode(t.ctx, f, 1, &out), 0u);
    EXPECT_EQ(out->type, VEZ_FRAGMENT);
    EXPECT_EQ(VezGetFirstChild(out), nullptr);
    // A NULL string converts to nothing and leaves the out argument.
    void *str = keep;
    EXPECT_EQ(VezImportString(t.ctx, s.ctx, nullptr, &str), 0u);
    EXPECT_EQ(str, static_cast<void *>(keep));
}

TEST(VezImport, EntitiesAndNotations)
{
    Dom s("UTF8"), t("UTF-16");
    ASSERT_EQ(s.Parse("<!DOCTYPE r [<!ENTITY pic PUBLIC '-//P' 'p.gif' NDATA gif>"
                      "<!NOTATION gif SYSTEM 'g.exe'>]><r/>"),
              0u)
        << s.col.all;
    VezNode *r = VezGetDocumentElement(s.ctx);
    VezNode *pic = VezGetNamedItem(VezGetDocTypeEntities(r), s.S("pic"), nullptr);
    ASSERT_NE(pic, nullptr);
    VezNode *c = nullptr;
    ASSERT_EQ(VezImportNode(t.ctx, pic, 0, &c), 0u);
    EXPECT_EQ(c->type, VEZ_ENTITY);
    // The imported entity gets a declaration record of its own, and the identifiers and notation
    // name read below come out in the target's UTF-16.
    EXPECT_NE(c->decl, pic->decl);
    EXPECT_EQ(t.Str(VezGetEntitySysID(c)), "p.gif");
    EXPECT_EQ(t.Str(VezGetEntityPubID(c)), "-//P");
    EXPECT_EQ(t.Str(VezGetEntityNotation(c)), "gif");
    VezNode *n = VezCreateDocumentType(s.ctx, s.S("x"), nullptr, nullptr);
    n->type = VEZ_NOTATION;   // a notation node as a foreign DOM may hold one
    // In a notation node the decl field holds the public identifier and attrs the system
    // identifier, which the two accessors at the end confirm.
    n->decl = s.S("-//N");
    n->attrs = s.S("n.sys");
    ASSERT_EQ(VezImportNode(t.ctx, n, 0, &c), 0u);
    EXPECT_EQ(t.Str(VezGetNotationPubID(c)), "-//N");
    EXPECT_EQ(t.Str(VezGetNotationSysID(c)), "n.sys");
}

}  // namespace

namespace {

// Deep copies walk the tree without recursion.
TEST(VezClone, DeepChainsCopyWhole)
{
    Dom s("UTF8"), t("UTF-16");
    VezNode *top = s.Elem("top");
    VezNode *cur = top;
    // A copy that called itself for each level would need 20000 nested calls and could run out of
    // stack.
    const int depth = 20000;
    for (int i = 0; i < depth; ++i) {
        VezNode *n = s.Elem("n");
        ASSERT_EQ(VezAppendChild(s.ctx, cur, n), 0u);
        ASSERT_EQ(VezAppendChild(s.ctx, cur, s.Text("t")), 0u);
        // Each round adds an element and then a text to the current node and goes down into the
        // element. Every level but the last thus has one child of each kind, giving 20000 levels
        // and 20000 texts.
        cur = n;
    }
    // Follows the chain with a loop for the same reason. It counts the steps down, not the root,
    // and takes each child that is not an element for a text, which holds for this tree only.
    auto measure = [](VezNode *root, int *texts) {
        int levels = 0;
        *texts = 0;
        for (VezNode *n = root; n;) {
            VezNode *next = nullptr;
            for (VezNode *k = VezGetFirstChild(n); k; k = k->next) {
                if (k->type == VEZ_ELEMENT) next = k;
                else ++*texts;
            }
            if (next) ++levels;
            n = next;
        }
        return levels;
    };
    int texts = 0;
    VezNode *c = VezCloneNode(s.ctx, top, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(measure(c, &texts), depth);
    EXPECT_EQ(texts, depth);
    EXPECT_TRUE(TreeSound(c));
    VezNode *imp = nullptr;
    ASSERT_EQ(VezImportNode(t.ctx, top, 1, &imp), 0u);
    EXPECT_EQ(measure(imp, &texts), depth);
    EXPECT_EQ(texts, depth);
    EXPECT_TRUE(TreeSound(imp));
    // The keyword name has to be readable in the target's encoding too, so it is checked on the
    // text that follows the second element in the imported chain.
    EXPECT_EQ(t.Str(VezGetLastChild(VezGetFirstChild(imp))->name), "#text");
}

}  // namespace
