// Attributes and named node maps: lookups by name and by namespace,
// setting in place or at the end, attribute nodes replaced and refused,
// removal with DTD defaults and required attributes, and the generic map
// calls over attribute lists and link-record maps.
#include "domtest.h"

namespace {

// The namespace that the XML namespaces standard binds to xmlns. Setting a declaration through the
// namespace calls needs this URI, and the same kind of name with another URI is refused below.
const char *const kXmlnsNs = "http://www.w3.org/2000/xmlns/";

TEST(VezAttr, LookupsAreExact)
{
    for (const char *enc : {"UTF8", "UTF-16"}) {
        SCOPED_TRACE(enc);
        Dom d(enc);
        // Two attributes share the local name k, so only the namespace tells them apart. With the
        // declaration of p the element has four attributes.
        ASSERT_EQ(d.Parse("<r xmlns:p='urn:p' id='1' p:k='2' k='3'/>"), 0u) << d.col.all;
        VezNode *r = VezGetDocumentElement(d.ctx);
        EXPECT_EQ(d.Str(VezGetAttribute(r, d.S("id"))), "1");
        EXPECT_EQ(VezGetAttribute(r, d.S("ID")), nullptr);
        EXPECT_EQ(VezHasAttribute(r, d.S("id")), 1u);
        EXPECT_EQ(VezHasAttribute(r, d.S("nope")), 0u);
        EXPECT_EQ(d.Str(VezGetAttributeNS(r, d.S("urn:p"), d.S("k"))), "2");
        EXPECT_EQ(VezHasAttributeNS(r, d.S("urn:p"), d.S("k")), 1u);
        EXPECT_EQ(VezHasAttributeNS(r, nullptr, d.S("k")), 1u) << "the unprefixed k has no namespace";
        EXPECT_EQ(VezHasAttributeNS(r, d.S("urn:q"), d.S("k")), 0u);
        // A NULL URI looks the name up as a qualified name.
        VezNode *pk = VezGetAttributeNodeNS(r, nullptr, d.S("p:k"));
        ASSERT_NE(pk, nullptr);
        EXPECT_EQ(d.Str(VezGetAttrValue(pk)), "2");
        EXPECT_EQ(d.Str(VezGetAttrName(pk)), "p:k");
        // A node of the wrong kind is answered like a null node, with null and no failure.
        EXPECT_EQ(VezGetAttribute(d.Text("t"), d.S("id")), nullptr);
        EXPECT_EQ(VezGetAttribute(nullptr, d.S("id")), nullptr);
        EXPECT_EQ(VezGetAttrName(d.Text("t")), nullptr);
        EXPECT_EQ(VezNumAttributes(VezGetAttributes(r)), 4u);
    }
}

TEST(VezAttr, SetAttributeKeepsPlaceAndIdentity)
{
    // The flag goes to the Dom helper and decides whether the context copies the strings given to
    // it. Everything except the ownership flag on the value must come out the same both ways.
    for (bool copy : {false, true}) {
        SCOPED_TRACE(copy);
        Dom d("UTF8", copy);
        VezNode *e = d.Elem("e");
        VezNode *a = VezSetAttribute(d.ctx, e, d.S("a"), d.S("1"));
        VezNode *b = VezSetAttribute(d.ctx, e, d.S("b"), d.S("2"));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->parent, e);
        VezList *l = VezGetAttributes(e);
        // The count field carries a flag bit beside the number, so it must not be read as a plain
        // count. VezNumAttributes gives the number alone.
        EXPECT_EQ(l->count & VEZ_LIST_OWNER_NODE, VEZ_LIST_OWNER_NODE);
        EXPECT_EQ(l->owner, e);
        // Setting a name that is already there changes the value inside the existing node.
        // Pointers held to the attribute remain valid and its index stays 0.
        EXPECT_EQ(VezSetAttribute(d.ctx, e, d.S("a"), d.S("9")), a);
        EXPECT_EQ(VezGetChildNode(l, 0), a);
        EXPECT_EQ(VezGetChildNode(l, 1), b);
        EXPECT_EQ(d.Str(VezGetAttribute(e, d.S("a"))), "9");
        // Only a copying context leaves the attribute as owner of its value; otherwise the value
        // is not marked as its own.
        EXPECT_EQ((a->flags & VEZ_NF_OWN_VALUE) != 0, copy);
        EXPECT_NE(VezGetAttrSpecified(a), 0u);
        EXPECT_EQ(VezSetAttribute(d.ctx, e, d.S("c"), nullptr), nullptr) << "a value is needed";
        EXPECT_EQ(VezSetAttribute(d.ctx, d.Text("t"), d.S("c"), d.S("1")), nullptr);
        // The two refused calls above must leave no trace, so the element still has just a and b.
        EXPECT_EQ(VezNumAttributes(l), 2u);
    }
}

TEST(VezAttr, SetAttributeNamespaceAware)
{
    Dom d;
    VezNode *e = d.Elem("e");
    // The call is refused before anything is created, which the missing attribute list on the next
    // line confirms.
    EXPECT_EQ(VezSetAttributeNS(d.ctx, e, nullptr, d.S("k"), d.S("v")), nullptr) << "a URI is needed";
    EXPECT_EQ(VezGetAttributes(e), nullptr);
    VezNode *a = VezSetAttributeNS(d.ctx, e, d.S("urn:p"), d.S("p:k"), d.S("1"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(d.Str(VezGetNodeLocal(a)), "k");
    // Same URI and local name under another prefix: the same attribute.
    EXPECT_EQ(VezSetAttributeNS(d.ctx, e, d.S("urn:p"), d.S("q:k"), d.S("2")), a);
    EXPECT_EQ(d.Str(a->value), "2");
    EXPECT_EQ(VezNumAttributes(VezGetAttributes(e)), 1u);
    // A namespace declaration is recorded in the element's list.
    VezNode *decl = VezSetAttributeNS(d.ctx, e, d.S(kXmlnsNs), d.S("xmlns:p"), d.S("urn:p"));
    ASSERT_NE(decl, nullptr);
    // The element is in no tree, so the prefix can only be found through the declaration just set
    // on it.
    EXPECT_EQ(d.Str(VezPrefixToURI(e, d.S("p"))), "urn:p");
    // A name with the xmlns prefix is accepted with the namespace of declarations only. The
    // refused call adds nothing, and p:k and xmlns:p remain the only two attributes.
    EXPECT_EQ(VezSetAttributeNS(d.ctx, e, d.S("urn:bad"), d.S("xmlns:z"), d.S("urn:z")), nullptr);
    EXPECT_EQ(VezNumAttributes(VezGetAttributes(e)), 2u);
}

TEST(VezAttr, SetAttributeNodeReplacesByName)
{
    Dom d;
    VezNode *e = d.Elem("e");
    VezNode *a1 = VezSetAttribute(d.ctx, e, d.S("a"), d.S("1"));
    VezSetAttribute(d.ctx, e, d.S("b"), d.S("2"));
    VezNode *a2 = VezCreateAttribute(d.ctx, d.S("a"), d.S("new"));
    // A marker that is never followed; it only shows that the call overwrites the out argument.
    VezNode *prev = reinterpret_cast<VezNode *>(1);
    EXPECT_EQ(VezSetAttributeNode(d.ctx, e, a2, &prev), 1u);
    EXPECT_EQ(prev, a1);
    EXPECT_EQ(a1->parent, nullptr) << "the replaced attribute belongs to no element";
    EXPECT_EQ(VezNumAttributes(VezGetAttributes(e)), 2u);
    // The new node takes over the position of the one it replaces, so the order of the list does
    // not change.
    EXPECT_EQ(VezGetChildNode(VezGetAttributes(e), 0), a2);
    EXPECT_EQ(a2->parent, e);
    // A new name goes at the end.
    VezNode *c = VezCreateAttributeNS(d.ctx, d.S("urn:c"), d.S("p:c"), d.S("3"));
    EXPECT_EQ(VezSetAttributeNodeNS(d.ctx, e, c, &prev), 1u);
    // Nothing was replaced, so the out argument is cleared and no longer holds a1 from the earlier
    // call.
    EXPECT_EQ(prev, nullptr);
    EXPECT_EQ(VezGetChildNode(VezGetAttributes(e), 2), c);
    // Setting an attribute the element already holds changes nothing.
    EXPECT_EQ(VezSetAttributeNode(d.ctx, e, c, &prev), 1u);
    // The node itself is not reported as the previous one. A caller that disposes of what was
    // replaced would otherwise lose a node still in use.
    EXPECT_EQ(prev, nullptr);
    EXPECT_EQ(VezNumAttributes(VezGetAttributes(e)), 3u);
    // An attribute of another element is refused; both lists stay as they were.
    VezNode *f = d.Elem("f");
    // An attribute belongs to one element at a time and has to be removed or replaced there before
    // another can take it. The refusal must not leave an empty list on f either.
    EXPECT_EQ(VezSetAttributeNode(d.ctx, f, c, &prev), 0u);
    EXPECT_EQ(VezGetAttributes(f), nullptr);
    EXPECT_EQ(c->parent, e);
    // The replaced one is free to go elsewhere.
    EXPECT_EQ(VezSetAttributeNode(d.ctx, f, a1, &prev), 1u);
    EXPECT_EQ(a1->parent, f);
    EXPECT_EQ(VezSetAttributeNode(d.ctx, e, d.Text("t"), &prev), 0u);
    EXPECT_EQ(VezSetAttributeNode(nullptr, e, a1, &prev), 0u);
    // Two attributes of one name (through nodes from elsewhere): the
    // first in list order answers.
    VezNode *g = d.Elem("g");
    VezNode *x1 = VezCreateAttribute(d.ctx, d.S("x"), d.S("first"));
    VezNode *x2 = VezCreateAttributeNS(d.ctx, d.S("urn:x"), d.S("x"), d.S("second"));
    EXPECT_EQ(VezSetAttributeNodeNS(d.ctx, g, x1, nullptr), 1u);
    // The namespace form compares URI and local name. x1 has no URI and x2 has urn:x, so neither
    // replaces the other although both are called x. The out argument may be null.
    EXPECT_EQ(VezSetAttributeNodeNS(d.ctx, g, x2, nullptr), 1u);
    EXPECT_EQ(VezNumAttributes(VezGetAttributes(g)), 2u);
    EXPECT_EQ(d.Str(VezGetAttribute(g, d.S("x"))), "first");
}

TEST(VezAttr, RemovalWithDtdDefaults)
{
    Dom d;
    // One declaration for each case of removal: required, defaulted, fixed and implied. The tag
    // leaves out fix, which the parser fills in, and adds u, which the DTD does not know.
    ASSERT_EQ(d.Parse("<!DOCTYPE r [<!ELEMENT r EMPTY><!ATTLIST r req CDATA #REQUIRED def CDATA 'dv'"
                      " fix CDATA #FIXED 'fv' imp CDATA #IMPLIED>]><r req='1' def='given' imp='2' u='3'/>"),
              0u)
        << d.col.all;
    VezNode *r = VezGetDocumentElement(d.ctx);
    ASSERT_NE(r, nullptr);
    VezNode *fix = VezGetAttributeNode(r, d.S("fix"));
    ASSERT_NE(fix, nullptr) << "defaulted from the DTD";
    EXPECT_EQ(VezGetAttrSpecified(fix), 0u);
    // A required attribute is not removed, and the call says so.
    VezNode *req = VezGetAttributeNode(r, d.S("req"));
    EXPECT_EQ(VezRemoveAttribute(r, d.S("req")), nullptr);
    EXPECT_EQ(VezGetAttributeNode(r, d.S("req")), req);
    // A defaulted one gets its default back and is not specified.
    VezNode *def = VezRemoveAttribute(r, d.S("def"));
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(VezGetAttributeNode(r, d.S("def")), def);
    EXPECT_EQ(d.Str(def->value), "dv");
    EXPECT_EQ(VezGetAttrSpecified(def), 0u);
    // #IMPLIED and undeclared attributes go.
    uint32_t before = VezNumAttributes(VezGetAttributes(r));
    // A null URI finds the attribute because imp has no prefix.
    VezNode *imp = VezRemoveAttributeNS(r, nullptr, d.S("imp"));
    ASSERT_NE(imp, nullptr);
    EXPECT_EQ(imp->parent, nullptr);
    EXPECT_EQ(VezHasAttribute(r, d.S("imp")), 0u);
    EXPECT_EQ(VezNumAttributes(VezGetAttributes(r)), before - 1);
    // An unknown name answers null just as a required attribute does. Only a lookup afterwards
    // tells the two cases apart.
    EXPECT_EQ(VezRemoveAttribute(r, d.S("nope")), nullptr);

    // The last undeclared attribute leaves the element without a list.
    VezNode *e = d.Elem("e");
    VezNode *only = VezSetAttribute(d.ctx, e, d.S("k"), d.S("v"));
    EXPECT_EQ(VezRemoveAttributeNode(e, only), only);
    // The list goes with its last attribute, so a list pointer taken earlier must not be used
    // after such a removal.
    EXPECT_EQ(VezGetAttributes(e), nullptr);
    EXPECT_EQ(VezHasAttributes(e), 0u);
    // An attribute that is not in the element's list is refused.
    VezNode *other = d.Elem("o");
    VezNode *oa = VezSetAttribute(d.ctx, other, d.S("k"), d.S("v"));
    // Both elements now have an attribute called k. The refusal that follows therefore shows that
    // removal looks for the node itself and not for its name.
    VezSetAttribute(d.ctx, e, d.S("k"), d.S("w"));
    EXPECT_EQ(VezRemoveAttributeNode(e, oa), nullptr);
    EXPECT_EQ(VezGetAttributeNode(other, d.S("k")), oa);
    EXPECT_EQ(VezNumAttributes(VezGetAttributes(e)), 1u);
    EXPECT_EQ(d.Str(VezRemoveAttributeIndex(e, 0)->value), "w");
    // The first removal took the only attribute and the list with it, so index 0 finds nothing the
    // second time.
    EXPECT_EQ(VezRemoveAttributeIndex(e, 0), nullptr);
}

TEST(VezAttr, NamedNodeMapsOfAttributes)
{
    Dom d;
    VezNode *e = d.Elem("e");
    VezSetAttribute(d.ctx, e, d.S("a"), d.S("1"));
    VezSetAttributeNS(d.ctx, e, d.S("urn:p"), d.S("p:b"), d.S("2"));
    VezList *map = VezGetAttributes(e);
    EXPECT_EQ(VezNodeMapLength(map), 2u);
    // A value that no lookup here can return, so that reading 1 afterwards proves that the index
    // was written.
    uint32_t index = 99;
    EXPECT_EQ(d.Str(VezGetNamedItem(map, d.S("p:b"), &index)->value), "2");
    EXPECT_EQ(index, 1u);
    index = 99;
    EXPECT_EQ(d.Str(VezGetNamedItemNS(map, d.S("urn:p"), d.S("b"), &index)->value), "2");
    EXPECT_EQ(index, 1u);
    // The index argument may be null when only the node is wanted.
    EXPECT_EQ(VezGetNamedItemNS(map, nullptr, d.S("a"), nullptr), VezGetChildNode(map, 0));
    EXPECT_EQ(VezGetNamedItem(map, d.S("zz"), &index), nullptr);
    // Setting through the map works as on the element.
    VezNode *a2 = VezCreateAttribute(d.ctx, d.S("a"), d.S("new"));
    VezNode *prev = nullptr;
    // The list knows its owning element, so setting through the map also makes e the parent of the
    // new attribute.
    EXPECT_EQ(VezSetNamedItem(d.ctx, map, a2, &prev), 1u);
    EXPECT_EQ(d.Str(prev->value), "1");
    EXPECT_EQ(a2->parent, e);
    EXPECT_EQ(VezNodeMapLength(map), 2u);
    VezNode *c = VezCreateAttribute(d.ctx, d.S("c"), d.S("3"));
    EXPECT_EQ(VezSetNamedItemNS(d.ctx, map, c, &prev), 1u);
    EXPECT_EQ(prev, nullptr);
    EXPECT_EQ(VezNodeMapLength(map), 3u);
    // The out argument is set to a non-null node before each of the next two calls, because the
    // two forms treat it differently when the map is null: this one clears it.
    prev = c;
    EXPECT_EQ(VezSetNamedItem(d.ctx, nullptr, c, &prev), 0u);
    EXPECT_EQ(prev, nullptr);
    prev = c;
    EXPECT_EQ(VezSetNamedItemNS(d.ctx, nullptr, c, &prev), 0u);
    EXPECT_EQ(prev, c) << "the namespace form leaves the out argument alone";
    // Removal goes through the element.
    EXPECT_EQ(VezRemoveNamedItemNS(map, d.S("urn:p"), nullptr), nullptr);
    EXPECT_EQ(d.Str(VezRemoveNamedItemNS(map, d.S("urn:p"), d.S("b"))->value), "2");
    EXPECT_EQ(VezRemoveNamedItem(map, d.S("a")), a2);
    // From here on the list is taken from e again, since removing the last attribute leaves the
    // element without one.
    EXPECT_EQ(VezNodeMapLength(VezGetAttributes(e)), 1u);
    EXPECT_EQ(VezRemoveNamedItem(VezGetAttributes(e), d.S("c")), c);
    EXPECT_EQ(VezGetAttributes(e), nullptr);
    // An empty map answers at once and leaves the index alone.
    index = 7;
    // A list made directly in the context's memory has no owning element and no entries.
    VezList *empty = VxpmListMake(d.ctx->mem);
    EXPECT_EQ(VezGetNamedItem(empty, d.S("a"), &index), nullptr);
    EXPECT_EQ(index, 7u);
}

TEST(VezAttr, NamedNodeMapsOfLinkRecords)
{
    Dom d;
    // This list has no owning node, which separates it from an attribute list: it keeps its
    // members through link records and leaves their parent fields alone.
    VezList *map = VxpmListMake(d.ctx->mem);
    VezNode *n1 = VezCreateEntityReference(d.ctx, d.S("one"));
    VezNode *n2 = VezCreateEntityReference(d.ctx, d.S("two"));
    VezNode *prev = n1;
    EXPECT_EQ(VezSetNamedItem(d.ctx, map, n1, &prev), 1u);
    EXPECT_EQ(prev, nullptr);
    EXPECT_EQ(VezSetNamedItem(d.ctx, map, n2, &prev), 1u);
    // The first entry is a link record and not a node; the node is reached through its object
    // field.
    EXPECT_NE(static_cast<VezLink *>(map->first)->object, nullptr) << "held through link records";
    EXPECT_EQ(n1->parent, nullptr) << "a map without an owning node sets no parent";
    VezNode *n1b = VezCreateEntityReference(d.ctx, d.S("one"));
    // A node with the same name replaces the old one at its position, so n1b is found at index 0
    // and the count stays at 2.
    EXPECT_EQ(VezSetNamedItem(d.ctx, map, n1b, &prev), 1u);
    EXPECT_EQ(prev, n1);
    EXPECT_EQ(VezGetChildNode(map, 0), n1b);
    EXPECT_EQ(VezNodeMapLength(map), 2u);
    // Removal takes the link record out and leaves the node intact.
    n2->line = 42;
    EXPECT_EQ(VezRemoveNamedItem(map, d.S("two")), n2);
    EXPECT_EQ(n2->line, 42u);
    EXPECT_EQ(VezNodeMapLength(map), 1u);
    EXPECT_EQ(VezGetChildNode(map, 0), n1b);
    EXPECT_EQ(VezRemoveNamedItem(map, d.S("two")), nullptr);
}

TEST(VezAttr, EntityAndNotationMapsOfTheDocumentType)
{
    Dom d;
    ASSERT_EQ(d.Parse("<!DOCTYPE r [<!ENTITY a 'x'><!ENTITY pic SYSTEM 'p.gif' NDATA gif>"
                      "<!NOTATION gif SYSTEM 'g'>]><r/>"),
              0u)
        << d.col.all;
    VezNode *r = VezGetDocumentElement(d.ctx);
    // The maps are asked for through the root element; the document type node itself is not
    // needed.
    VezList *ents = VezGetDocTypeEntities(r);
    ASSERT_NE(ents, nullptr);
    VezNode *pic = VezGetNamedItem(ents, d.S("pic"), nullptr);
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(d.Str(VezGetEntitySysID(pic)), "p.gif");
    EXPECT_EQ(d.Str(VezGetEntityNotation(pic)), "gif");
    // The entity is declared with SYSTEM alone, so there is a system identifier but no public one.
    EXPECT_EQ(VezGetEntityPubID(pic), nullptr);
    EXPECT_NE(VezGetNamedItem(ents, d.S("a"), nullptr), nullptr);
}

}  // namespace

namespace {

// The parser's attribute lists are maps like any other.
TEST(VezAttr, ParsedAttributeListsAsMaps)
{
    // Here the parser builds the lists and not the attribute calls, so the map functions have to
    // cope with the parser's layout in each encoding.
    for (const char *enc : {"UTF8", "UTF-16", "US7ASCII"}) {
        SCOPED_TRACE(enc);
        Dom d(enc);
        ASSERT_EQ(d.Parse("<r a='1' b='2'/>"), 0u) << d.col.all;
        VezNode *r = VezGetDocumentElement(d.ctx);
        VezList *map = VezGetAttributes(r);
        VezNode *c = VezCreateAttribute(d.ctx, d.S("c"), d.S("3"));
        // Set to a node so that the null expected below must come from the call.
        VezNode *prev = c;
        EXPECT_EQ(VezSetNamedItem(d.ctx, map, c, &prev), 1u);
        EXPECT_EQ(prev, nullptr);
        EXPECT_EQ(c->parent, r);
        EXPECT_EQ(VezNodeMapLength(map), 3u);
        EXPECT_EQ(d.Str(VezGetAttribute(r, d.S("c"))), "3");
        VezNode *a2 = VezCreateAttribute(d.ctx, d.S("a"), d.S("x"));
        EXPECT_EQ(VezSetAttributeNode(d.ctx, r, a2, &prev), 1u);
        EXPECT_EQ(d.Str(prev->value), "1");
        // After a was replaced in place and c added, removing b leaves a2 and c. That is why index
        // 0 holds the value x at the end.
        EXPECT_EQ(d.Str(VezRemoveNamedItem(map, d.S("b"))->value), "2");
        EXPECT_EQ(VezNodeMapLength(VezGetAttributes(r)), 2u);
        EXPECT_EQ(d.Str(VezGetChildNode(VezGetAttributes(r), 0)->value), "x");
    }
}

}  // namespace
