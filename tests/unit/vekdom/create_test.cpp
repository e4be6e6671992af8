// Node and document creation: the copy setting for names and values,
// namespace URIs interned, qualified names split only by the namespace
// creators, the namespace checks of attribute creation, and the document
// with its document type.
#include "domtest.h"

namespace {

// A context has at most one document node, so every later creation call hands back the first one.
TEST(VezCreate, DocumentOncePerContext)
{
    Dom d;
    VezNode *doc = VezCreateDocument(d.ctx);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->type, VEZ_DOCUMENT);
    EXPECT_EQ(VezGetDocument(d.ctx), doc);
    // The URI and name passed here are dropped because the document already exists. The null uri
    // and the name "#document" checked below show that the first node was not altered.
    EXPECT_EQ(VezCreateDocumentNS(d.ctx, d.S("urn:x"), d.S("p:q"), nullptr), doc) << "the existing node";
    EXPECT_EQ(doc->uri, nullptr);
    EXPECT_EQ(d.Str(doc->name), "#document");
    EXPECT_EQ(VezCreateDocument(nullptr), nullptr);
}

TEST(VezCreate, DocumentWithNameAndDocumentType)
{
    Dom d;
    // A null name is accepted, and the node is then named by the keyword "DTD".
    VezNode *dt = VezCreateDocumentType(d.ctx, nullptr, d.S("-//P"), d.S("s.dtd"));
    ASSERT_NE(dt, nullptr);
    EXPECT_EQ(d.Str(dt->name), "DTD");
    EXPECT_EQ(VezGetDocType(d.ctx), nullptr) << "made, not yet attached";
    // Passing dt here is what attaches it. Until this call VezGetDocType returns null; afterwards
    // dt is both the context's document type and the first child of the document.
    VezNode *doc = VezCreateDocumentNS(d.ctx, d.S("urn:d"), d.S("p:doc"), dt);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(d.Str(doc->name), "p:doc");
    EXPECT_EQ(d.Str(VezGetNodeLocal(doc)), "doc");
    EXPECT_EQ(d.Str(doc->uri), "urn:d");
    EXPECT_EQ(VezGetDocType(d.ctx), dt);
    EXPECT_EQ(VezGetFirstChild(doc), dt);
    EXPECT_EQ(d.Str(VezGetDocTypePubID(dt)), "-//P");
    EXPECT_EQ(d.Str(VezGetDocTypeSysID(dt)), "s.dtd");
    // A name whose local part is not a name is refused with message 110.
    Dom e;
    EXPECT_EQ(VezCreateDocumentNS(e.ctx, nullptr, e.S("p:1x"), nullptr), nullptr);
    EXPECT_EQ(e.col.last, 110u);
    // The refused name leaves the context without a document, so no half-made node stays behind.
    EXPECT_EQ(VezGetDocument(e.ctx), nullptr);
}

TEST(VezCreate, QualifiedNamesAreSplitOnlyByTheNamespaceCreators)
{
    // Both encodings are run because localOff counts bytes, not characters.
    for (const char *enc : {"UTF8", "UTF-16"}) {
        SCOPED_TRACE(enc);
        Dom d(enc);
        // The plain creator treats the colon as an ordinary character: offset 0 stands for "no
        // prefix", and the local name is the whole "p:q".
        VezNode *plain = VezCreateElement(d.ctx, d.S("p:q"));
        EXPECT_EQ(plain->localOff, 0u);
        EXPECT_EQ(VezGetNodePrefix(plain), nullptr);
        EXPECT_EQ(d.Str(VezGetNodeLocal(plain)), "p:q");
        VezNode *ns = VezCreateElementNS(d.ctx, d.S("urn:p"), d.S("p:q"));
        // The offset skips the prefix and the colon: "p:" is two characters, so 2 bytes in UTF-8
        // data and 4 in UTF-16 data.
        EXPECT_EQ(ns->localOff, d.U16() ? 4u : 2u);
        EXPECT_EQ(d.Str(VezGetNodePrefix(ns)), "p");
        EXPECT_EQ(d.Str(VezGetNodeLocal(ns)), "q");
        EXPECT_EQ(VezCreateAttribute(d.ctx, d.S("a:b"), nullptr)->localOff, 0u);
        EXPECT_EQ(VezCreateEntityReference(d.ctx, d.S("a:b"))->localOff, 0u);
        // A leading colon has no prefix before it, so the element is made unsplit with offset 0. A
        // trailing colon, as in the next line, leaves an empty local part and is refused.
        EXPECT_EQ(VezCreateElementNS(d.ctx, nullptr, d.S(":q"))->localOff, 0u);
        EXPECT_EQ(VezCreateElementNS(d.ctx, nullptr, d.S("p:")), nullptr);
        EXPECT_EQ(VezCreateElement(d.ctx, nullptr), nullptr);
        EXPECT_EQ(VezCreateProcessingInstruction(d.ctx, nullptr, d.S("x")), nullptr);
    }
}

TEST(VezCreate, CopySettingDecidesWhoOwnsTheStrings)
{
    for (bool copy : {false, true}) {
        SCOPED_TRACE(copy);
        Dom d("UTF8", copy);
        // The strings are writable arrays so that they can be changed after the nodes are made. A
        // node that points at the caller's buffer then shows the X; a node with its own copy does
        // not.
        char text[] = "abc";
        char name[] = "el";
        VezNode *t = VezCreateTextNode(d.ctx, text);
        VezNode *e = VezCreateElement(d.ctx, name);
        text[0] = 'X';
        name[0] = 'X';
        EXPECT_EQ(d.Str(t->value), copy ? "abc" : "Xbc");
        EXPECT_EQ(d.Str(e->name), copy ? "el" : "Xl");
        // The ownership flags must match what was really copied, since they tell a caller's buffer
        // from a string that belongs to the node.
        EXPECT_EQ((t->flags & VEZ_NF_OWN_VALUE) != 0, copy);
        EXPECT_EQ((e->flags & VEZ_NF_OWN_NAME) != 0, copy);
        EXPECT_EQ(t->flags & VEZ_NF_OWN_NAME, 0) << "keywords are never owned";
        EXPECT_EQ(d.Str(t->name), "#text");
        EXPECT_EQ(t->flags & VEZ_NF_BLOCK, 0) << "individually allocated";
        // A NULL text stays NULL.
        VezNode *empty = VezCreateTextNode(d.ctx, nullptr);
        EXPECT_EQ(empty->value, nullptr);
        // Nothing was copied, so there is nothing to own, and the flag stays clear even when
        // copying is on.
        EXPECT_EQ(empty->flags & VEZ_NF_OWN_VALUE, 0);
        // Equal URIs in different buffers are one pointer when copied.
        char u1[] = "urn:same", u2[] = "urn:same";
        VezNode *a = VezCreateElementNS(d.ctx, u1, d.S("a"));
        VezNode *b = VezCreateElementNS(d.ctx, u2, d.S("b"));
        // This compares pointers, not text. Without copying each node keeps the address of its own
        // buffer, so u1 and u2 differ although both read "urn:same".
        EXPECT_EQ(a->uri == b->uri, copy);
        EXPECT_EQ(d.Str(a->uri), "urn:same");
        // The identifiers of a document type live as long as the document
        // when the strings are copied.
        char pub[] = "-//P", sys[] = "s.dtd";
        // The identifiers have no ownership flag checked here; overwriting pub and sys afterwards
        // shows whose memory they are in.
        VezNode *dt = VezCreateDocumentType(d.ctx, d.S("r"), pub, sys);
        pub[0] = 'X';
        sys[0] = 'X';
        EXPECT_EQ(d.Str(VezGetDocTypePubID(dt)), copy ? "-//P" : "X//P");
        EXPECT_EQ(d.Str(VezGetDocTypeSysID(dt)), copy ? "s.dtd" : "X.dtd");
        // Every made node is registered.
        bool found = false;
        // The context's node list is made of links that carry the node in object, so the walk
        // compares that field and not the link itself.
        for (VezLink *l = static_cast<VezLink *>(d.ctx->nodes->first); l; l = l->next) found = found || l->object == dt;
        EXPECT_TRUE(found);
    }
}

TEST(VezCreate, AttributeNamespaceChecks)
{
    for (const char *enc : {"UTF8", "UTF-16"}) {
        SCOPED_TRACE(enc);
        Dom d(enc);
        const char *xmlNs = "http://www.w3.org/XML/1998/namespace";
        const char *xmlnsNs = "http://www.w3.org/2000/xmlns/";
        // One row gives the arguments, whether a node is expected, and which of the two
        // declaration marks it must carry.
        struct Case { const char *uri; const char *qname; bool made; uint16_t marks; };
        // The marks follow the name: "xmlns" is marked as a default declaration with any URI or
        // none, while "xmlns:p" is made only with the xmlns namespace.
        const Case cases[] = {
            {nullptr, "p:a", false, 0},            // a prefix needs a URI
            {"urn:p", "p:a", true, 0},
            {"urn:p", "xml:lang", false, 0},       // xml is bound to its namespace
            {xmlNs, "xml:lang", true, 0},
            {"urn:p", "xmlns:p", false, 0},        // so is xmlns
            {xmlnsNs, "xmlns:p", true, VEZ_NF_NSDECL_PREFIX},
            {"urn:any", "xmlns", true, VEZ_NF_NSDECL_DEFAULT},
            {nullptr, "xmlns", true, VEZ_NF_NSDECL_DEFAULT},
            {nullptr, "plain", true, 0},
            {"urn:p", "p:1", false, 0},            // the local part must be a name
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.qname);
            // A null URI is passed on as it is, because S takes a std::string and building one
            // from a null pointer is undefined.
            VezNode *a = VezCreateAttributeNS(d.ctx, c.uri ? d.S(c.uri) : nullptr, d.S(c.qname), d.S("v"));
            EXPECT_EQ(a != nullptr, c.made);
            if (!a) continue;
            // The mask keeps only the two declaration marks, since VEZ_NF_SPECIFIED is also set on
            // these attributes and would spoil a plain comparison.
            EXPECT_EQ(a->flags & (VEZ_NF_NSDECL_PREFIX | VEZ_NF_NSDECL_DEFAULT), c.marks);
            EXPECT_NE(a->flags & VEZ_NF_SPECIFIED, 0);
            EXPECT_EQ(d.Str(a->value), "v");
        }
        VezNode *unset = VezCreateAttribute(d.ctx, d.S("a"), nullptr);
        EXPECT_EQ(unset->flags & VEZ_NF_SPECIFIED, 0) << "without a value the attribute is not specified";
        EXPECT_EQ(VezGetAttrSpecified(VezCreateAttribute(d.ctx, d.S("a"), d.S("1"))), 1u);
    }
}

}  // namespace

namespace {

// Gathers what the start-element callback sees. registered starts true and is cleared by the first
// attribute that breaks an expectation, so one check after the parse covers them all.
struct SaxSeen {
    int elements = 0;
    bool registered = true;
    std::string names;
    VezCtx *ctx = nullptr;
};

// Receives the SaxSeen as its first argument. The attribute list may be null, which the loop
// treats as empty. Names and values are read as byte strings ending in zero, so this handler does
// not fit UTF-16 data.
int SaxStart(void *c, const void *, VezList *attrs)
{
    SaxSeen *s = static_cast<SaxSeen *>(c);
    s->elements++;
    for (void *e = attrs ? attrs->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        VezNode *a = static_cast<VezNode *>(VxpmListObject(e));
        s->names += static_cast<const char *>(a->name);
        s->names += "=";
        s->names += static_cast<const char *>(a->value);
        s->names += ";";
        // Made by the attribute creation call: individually allocated.
        if (a->flags & VEZ_NF_BLOCK) s->registered = false;
        if (!(a->flags & VEZ_NF_SPECIFIED)) s->registered = false;
    }
    return 0;
}

// In SAX mode a start tag's attributes are made by the DOM's attribute
// creation call.
TEST(VezCreate, SaxAttributesComeFromTheCreationCall)
{
    UseShippedMessages();
    VezSaxCallbacks cb{};
    // The other callbacks stay null from the empty initialiser, so start tags are the only events
    // the test hears of.
    cb.startElement = &SaxStart;
    SaxSeen seen;
    Collected col;
    uint32_t err = 99;
    VezCtx *ctx = VezInitEncoded(&err, nullptr, nullptr, nullptr, nullptr, nullptr, &Collected::Handler, &col, &cb,
                                 &seen, nullptr, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    const std::string doc = "<r a='1' xmlns:p='urn:p'><p:e p:b='2'/></r>";
    EXPECT_EQ(VezParse(ctx, VEZ_SRC_KIND_BUFFER, doc.data(), doc.size(), nullptr, nullptr, nullptr, 0), 0u) << col.all;
    EXPECT_EQ(seen.elements, 2);
    // A namespace declaration is delivered like any other attribute, in document order: "a" and
    // "xmlns:p" from the first tag, then "p:b" from the second.
    EXPECT_EQ(seen.names, "a=1;xmlns:p=urn:p;p:b=2;");
    EXPECT_TRUE(seen.registered);
    EXPECT_EQ(VezTerminate(ctx), 0u);
}

// A document type of another context shares that context's DTD without
// taking it over: each context frees only what is its own.
TEST(VezCreate, DocumentTypeOfAnotherContextSharesItsDtd)
{
    Dom a;
    ASSERT_EQ(a.Parse("<!DOCTYPE r [<!ELEMENT r (x)><!ELEMENT x EMPTY>]><r><x/></r>"), 0u) << a.col.all;
    VezNode *dt = VezCreateDocumentType(a.ctx, a.S("r"), nullptr, nullptr);
    {
        // The second context lives in an inner block so that it is destroyed while the first is
        // still in use; the checks after the block depend on this order.
        Dom b;
        VezNode *doc = VezCreateDocumentNS(b.ctx, nullptr, nullptr, dt);
        ASSERT_NE(doc, nullptr);
        // The pointer is the same, not a copy, and borrowedDtd marks it as belonging to another
        // context.
        EXPECT_EQ(b.ctx->dtd, a.ctx->dtd);
        EXPECT_EQ(b.ctx->borrowedDtd, 1u);
        EXPECT_EQ(VezGetFirstChild(doc), dt);
        // This context has parsed nothing, so the content model of "r" can only come from the
        // shared DTD.
        EXPECT_NE(VezGetContentModel(doc, b.S("r")), nullptr);
        // Cleaning comes first and the destructor terminates the context afterwards, so both ways
        // of releasing it are tried against the borrowed DTD.
        VezClean(b.ctx);
    }
    // The DTD must still be usable, not just non-null, so a content model is looked up in it once
    // more.
    EXPECT_NE(a.ctx->dtd, nullptr);
    EXPECT_NE(VezGetContentModel(VezGetDocumentElement(a.ctx), a.S("r")), nullptr);
}

}  // namespace
