// The DTD model: entity declarations and references (undeclared,
// unparsed, recursive), the expansion bounds of a chain and of a parse,
// qualified names, numbers, and namespace resolution of start tags.
#include "vektest.h"
#include "vekdtd.h"

#include <string>

namespace {

// Fixture that builds a VezCtx by hand around a real XmlCtx, so that the entity, name and
// declaration calls can be tested without running a parse. The zeroed context starts with no DTD,
// no validation and no standalone flag, and the tests rely on that when they switch these on one
// at a time. Errors land in col, where last holds the most recent number and all the collected
// text.
struct Dtd {
    XmlCtx *x = nullptr;
    VezCtx d = {};
    Collected col;
    // Kept as a member so that the bytes outlive the input buffer that PushDocument opens on them.
    std::string docText = "<doc>&e;</doc>";
    Dtd()
    {
        uint32_t err = 0;
        // The properties are name and value pairs ended by a null. col is already constructed
        // here, since members are initialised before the constructor body runs.
        x = XmlCreateNew(&err, "test", nullptr, 0, nullptr, "data_encoding", "UTF8", "error_handler",
                         reinterpret_cast<void *>(&Collected::Handler), "error_context", &col, nullptr);
        EXPECT_NE(x, nullptr) << err;
        // VekInit runs only when creation has not already set kw, so the context is not set up
        // twice.
        if (x && !x->kw) VekInit(x, nullptr);
        d.magic = VEZ_CTX_MAGIC;
        d.xctx = x;
        d.mem = VezMemInit(x, &d, 0, 0);
        d.inputBufferSize = 262144;
    }
    // The order matters: the open buffers and the DTD go first, while the memory context they are
    // released through still exists, then that memory context, and last the XmlCtx it was made
    // from.
    ~Dtd()
    {
        VxpbufCloseAll(&d);
        VezMemFreeDTD(&d, &d.dtd);
        VezMemTerm(d.mem);
        // The ops table tells which side set the context up, and so which destroy call matches it.
        if (x && x->ops == &vekcb) VekDestroy(x);
        else XmlDestroyCtx(x);
    }
    // Opens docText as the bottom input, giving depth 1. Entity texts are stacked on top of it, so
    // reading falls back to the document once they are used up.
    void PushDocument()
    {
        ASSERT_EQ(VxpbufPushString(&d, reinterpret_cast<uint8_t *>(docText.data()), docText.size(), nullptr, nullptr,
                                   nullptr),
                  0u);
    }
    // Declares a general entity whose name must be new to this context, as added has to come back
    // as 1. Passing a notation makes the entity unparsed, and the value is then null. A failed
    // ASSERT leaves only this helper, not the test that called it.
    void General(const char *name, const char *value, const char *notation = nullptr)
    {
        int added = 0;
        ASSERT_EQ(VxpmAddEntity(&d, name, VEZ_ENT_GENERAL | VEZ_ENT_INTERNAL, value, nullptr, nullptr, notation, nullptr,
                                &added),
                  0u);
        EXPECT_EQ(added, 1);
    }
    // Drains all open inputs, from the innermost text down to the document, until the reader
    // returns 0. The cast to char is enough because the test texts are ASCII.
    std::string Rest()
    {
        std::string out;
        for (uint32_t c; (c = VezParseMultiNextChar(&d)) != 0;) out += static_cast<char>(c);
        return out;
    }
};

}  // namespace

TEST(VxpmEntity, ReferencesToUndeclaredUnparsedAndRecursiveEntities)
{
    {
        Dtd t;
        t.PushDocument();
        EXPECT_EQ(VxpmGERefToText(&t.d, "nope"), 226u);  // no DTD at all
        VxpmDTDInit(&t.d, nullptr, "doc");
        EXPECT_EQ(VxpmGERefToText(&t.d, "nope"), 226u);  // no external subset
        // From here each step changes one field and keeps the earlier ones. An external identifier
        // makes the unknown name tolerable, standalone takes that tolerance away, and validation
        // then changes the number from 226 to 118.
        t.d.docSysId = const_cast<char *>("ext.dtd");
        EXPECT_EQ(VxpmGERefToText(&t.d, "nope"), 0u);    // may be declared there
        t.d.standalone = 1;
        EXPECT_EQ(VxpmGERefToText(&t.d, "nope"), 226u);
        t.d.validate = 1;
        EXPECT_EQ(VxpmGERefToText(&t.d, "nope"), 118u);
        EXPECT_EQ(t.col.last, 118u);
    }
    {
        Dtd t;
        t.PushDocument();
        t.General("pic", nullptr, "gif");
        // The refusal pushes no input, which the depth of 3 checked below depends on.
        EXPECT_EQ(VxpmGERefToText(&t.d, "pic"), 227u);
        t.General("self", "a&self;b");
        t.General("other", "c&self;d");
        // Nothing is read between these two references, so the stack becomes the document, then
        // other, then self on top.
        ASSERT_EQ(VxpmGERefToText(&t.d, "other"), 0u);
        ASSERT_EQ(VxpmGERefToText(&t.d, "self"), 0u);
        // Inside its own text the reference is refused.
        EXPECT_EQ(VxpmGERefToText(&t.d, "self"), 228u);
        // other is open but not innermost, so the recursion check has to look at the whole stack
        // and not just its top.
        EXPECT_EQ(VxpmGERefToText(&t.d, "other"), 228u);
        EXPECT_EQ(t.d.depth, 3u);
        // The character reader does not expand references: "&self;" comes through as plain text.
        // The innermost text is read first, then other, then the document.
        EXPECT_EQ(t.Rest(), "a&self;bc&self;d<doc>&e;</doc>");
    }
    {
        Dtd t;
        t.PushDocument();
        t.General("empty", "");
        EXPECT_EQ(VxpmGERefToText(&t.d, "empty"), 0u);
        // An empty text is noted by this flag and not pushed, so the depth stays at 1.
        EXPECT_EQ(t.d.emptyEntity, 1);
        EXPECT_EQ(t.d.depth, 1u);
    }
}

TEST(VxpmEntity, FirstDeclarationBindsAndRepeatsAreReported)
{
    Dtd t;
    t.d.warnDupEntity = 1;
    t.General("e", "first");
    // Starts at 1 so that the 0 expected below must have been written by the call.
    int added = 1;
    // A repeated declaration still returns 0. Only added and the reported 125 tell the caller that
    // the new value was dropped.
    EXPECT_EQ(VxpmAddEntity(&t.d, "e", VEZ_ENT_GENERAL | VEZ_ENT_INTERNAL, "second", nullptr, nullptr, nullptr, nullptr,
                            &added),
              0u);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(t.col.last, 125u);
    VezEntity *e = VxpmFindEntity(&t.d, "e", 0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(static_cast<const char *>(e->value), "first");
    EXPECT_EQ(e->kind & VEZ_ENT_PARSED, VEZ_ENT_PARSED);
}

TEST(VxpmEntity, ParameterEntityTextKeepsItsSpacesInMarkup)
{
    Dtd t;
    t.PushDocument();
    int added = 0;
    ASSERT_EQ(VxpmAddEntity(&t.d, "p", VEZ_ENT_PARAMETER | VEZ_ENT_INTERNAL, " ANY ", nullptr, nullptr, nullptr,
                            nullptr, &added),
              0u);
    VezEntity *e = VxpmFindEntity(&t.d, "p", 1);
    ASSERT_NE(e, nullptr);
    // The stored value is trimmed. The spaces around it are supplied at the reference when the
    // last argument of VxpmPERefToText is 1, and left out when it is 0.
    EXPECT_STREQ(static_cast<const char *>(e->value), "ANY");
    EXPECT_EQ(VxpmPERefToText(&t.d, "q", 1), 226u);
    ASSERT_EQ(VxpmPERefToText(&t.d, "p", 1), 0u);
    std::string got;
    // Five reads take exactly " ANY " and stop on its last character, without yet touching the
    // document below.
    for (int i = 0; i < 5; ++i) got += static_cast<char>(VezParseMultiNextChar(&t.d));
    EXPECT_EQ(got, " ANY ");
    // Still open until the reader moves past its end.
    EXPECT_EQ(VxpmPERefToText(&t.d, "p", 0), 228u);
    // This sixth read leaves the entity and returns the document's "<". Only now can p be
    // referenced again, and its text lands between "<" and "doc>".
    got += static_cast<char>(VezParseMultiNextChar(&t.d));
    ASSERT_EQ(VxpmPERefToText(&t.d, "p", 0), 0u);
    for (int i = 0; i < 3; ++i) got += static_cast<char>(VezParseMultiNextChar(&t.d));
    EXPECT_EQ(got, " ANY <ANY");
}

TEST(VxpmEntity, ExpansionBoundOfAChainAndOfAParse)
{
    Dtd t;
    t.PushDocument();
    // As if a document of a gigabyte had been read: the bounds of a chain
    // and of a parse decide, not that of the input.
    t.d.inputTotal = 1ull << 30;
    // 4194304 bytes is 4 MiB. Seven nested texts make 28 MiB and pass, while the eighth would
    // bring the chain to 32 MiB and is refused.
    const std::string big(4194304, 'a');
    for (int i = 1; i <= 9; ++i) t.General(("e" + std::to_string(i)).c_str(), big.c_str());
    // Nested: each text refers to the next; the eighth level is too much.
    for (int i = 1; i <= 7; ++i) ASSERT_EQ(VxpmGERefToText(&t.d, ("e" + std::to_string(i)).c_str()), 0u) << i;
    EXPECT_EQ(VxpmGERefToText(&t.d, "e8"), 286u);
    EXPECT_EQ(t.col.last, 286u);
    while (t.d.depth > 1) VxpbufPop(&t.d);
    // One after another at document level the chain restarts each time...
    t.d.entParseTotal = 0;
    // Eight texts would break the chain bound if they added up. Popping each one before the next
    // reference returns to document level, where the chain count starts again.
    for (int i = 1; i <= 8; ++i) {
        ASSERT_EQ(VxpmGERefToText(&t.d, ("e" + std::to_string(i)).c_str()), 0u) << i;
        VxpbufPop(&t.d);
    }
    // The parse total grows by the full text length at each reference, even though these texts
    // were popped unread.
    EXPECT_EQ(t.d.entParseTotal, 8u * 4194304u);
    // ... but all text expanded in one parse stays bounded: after 61 such
    // texts the third one more is refused.
    t.d.entParseTotal = 61u * 4194304u;
    uint32_t rc = 0;
    int n = 0;
    // 61 texts are 244 MiB. Two more reach 252 MiB and pass, and the third would reach 256 MiB. n
    // counts the refused attempt too, hence 3.
    for (; n < 10 && rc == 0; ++n) {
        rc = VxpmGERefToText(&t.d, "e1");
        // A refused reference pushed nothing, so popping after it would remove the document
        // itself.
        if (rc == 0) VxpbufPop(&t.d);
    }
    EXPECT_EQ(rc, 286u);
    EXPECT_EQ(n, 3);
}

TEST(VxpmNames, QualifiedNamesAndNumbers)
{
    Dtd t;
    void *prefix = nullptr;
    // The odd starting values show that the call really writes both results.
    uint8_t off = 9, owned = 9;
    EXPECT_EQ(VxpmSplitQName(&t.d, "pre:local", &prefix, &off, &owned), 0u);
    EXPECT_STREQ(static_cast<const char *>(prefix), "pre");
    EXPECT_EQ(off, 4);
    EXPECT_EQ(owned, 1);
    // A leading colon does not make an empty prefix: the whole name counts as the local part, with
    // offset 0.
    EXPECT_EQ(VxpmSplitQName(&t.d, ":local", &prefix, &off, &owned), 0u);
    EXPECT_EQ(prefix, nullptr);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(VxpmSplitQName(&t.d, "plain", &prefix, &off, &owned), 0u);
    EXPECT_EQ(off, 0);
    // The local part must itself be a valid name, so it can neither start with a digit nor contain
    // a second colon.
    EXPECT_EQ(VxpmSplitQName(&t.d, "p:1x", &prefix, &off, &owned), 110u);
    EXPECT_EQ(VxpmSplitQName(&t.d, "p:a:b", &prefix, &off, &owned), 110u);
    std::string longPrefix = std::string(254, 'p') + ":x";
    EXPECT_EQ(VxpmSplitQName(&t.d, longPrefix.c_str(), &prefix, &off, &owned), 110u);
    // 253 characters is the longest prefix accepted. With its colon, the local part starts at 254,
    // which still fits the uint8_t offset.
    std::string okPrefix = std::string(253, 'p') + ":x";
    EXPECT_EQ(VxpmSplitQName(&t.d, okPrefix.c_str(), &prefix, &off, &owned), 0u);
    EXPECT_EQ(off, 254);

    // value and used matter only in rows with ok set, and used only when an end pointer is passed.
    // That pointer also changes the rule: "12ab" gives 12 and stops after 2 characters with it,
    // but fails without it.
    struct Row { const char *text; bool withEnd; int ok; int32_t value; size_t used; };
    const Row rows[] = {
        {"-2147483648", false, 1, INT32_MIN, 11}, {"2147483647", false, 1, INT32_MAX, 10},
        {"2147483648", false, 0, 0, 0},           {"12ab", true, 1, 12, 2},
        {"12ab", false, 0, 0, 0},                 {"+7", false, 1, 7, 2},
        {"-", false, 0, 0, 0},                    {"", false, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        int32_t v = 0;
        const char *end = nullptr;
        EXPECT_EQ(VxpmA2L(r.text, &v, r.withEnd ? &end : nullptr), r.ok);
        if (r.ok) {
            EXPECT_EQ(v, r.value);
            if (r.withEnd) {
                EXPECT_EQ(static_cast<size_t>(end - r.text), r.used);
            }
        }
    }
    uint32_t u = 0;
    EXPECT_EQ(VxpmA2UL("4294967295", &u), 1);
    EXPECT_EQ(u, 4294967295u);
    // One past the 32-bit maximum fails rather than wrapping to 0, and a minus sign is refused as
    // well.
    EXPECT_EQ(VxpmA2UL("4294967296", &u), 0);
    EXPECT_EQ(VxpmA2UL("-1", &u), 0);
}

namespace {

// Appends one attribute to a list that may still be null. Only the offset of the local part is
// kept from the split; the prefix is passed as null.
void Attr(VezCtx *d, VezList **list, const char *qname, const char *value)
{
    uint8_t off = 0;
    ASSERT_EQ(VxpmSplitQName(d, qname, nullptr, &off, nullptr), 0u);
    ASSERT_EQ(VxpmAddAttribute(d, list, qname, nullptr, off, value, nullptr), 0u);
}

// Creates the element for a start tag and checks the result against expect. flags receives which
// namespace maps the tag opened, and the caller must hand that value to VxpmPopNSMaps when the
// element ends.
VezNode *Element(VezCtx *d, const char *qname, VezList *attrs, uint32_t *flags, uint32_t expect = 0)
{
    uint8_t off = 0;
    EXPECT_EQ(VxpmSplitQName(d, qname, nullptr, &off, nullptr), 0u);
    VezNode *n = nullptr;
    EXPECT_EQ(VxpmCreateElement(d, qname, nullptr, off, attrs, &n, flags), expect);
    return n;
}

// A missing node gives "(none)", while a node in no namespace gives a null pointer, so the two
// cases stay apart.
const char *Uri(VezNode *n) { return n ? static_cast<const char *>(n->uri) : "(none)"; }

}  // namespace

TEST(VxpmNamespaces, PrefixesDefaultsAndTheirErrors)
{
    Dtd t;
    VezList *attrs = nullptr;
    // The order fixes the list indexes used below: plain is 3, p:x is 4 and xml:lang is 5. p and q
    // share one URI on purpose, for the duplicate check further down.
    Attr(&t.d, &attrs, "xmlns", "urn:default");
    Attr(&t.d, &attrs, "xmlns:p", "urn:p");
    Attr(&t.d, &attrs, "xmlns:q", "urn:p");
    Attr(&t.d, &attrs, "plain", "v");
    Attr(&t.d, &attrs, "p:x", "1");
    Attr(&t.d, &attrs, "xml:lang", "en");
    uint32_t rootFlags = 0;
    VezNode *root = Element(&t.d, "root", attrs, &rootFlags);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(Uri(root), "urn:default");
    EXPECT_EQ(rootFlags, VEZ_NSF_MAP | VEZ_NSF_DEFAULT);
    // The default namespace never applies to an unprefixed attribute.
    VezNode *plain = static_cast<VezNode *>(VxpmListIndex(attrs, 3));
    EXPECT_EQ(plain->uri, nullptr);
    EXPECT_STREQ(Uri(static_cast<VezNode *>(VxpmListIndex(attrs, 4))), "urn:p");
    // The xml prefix resolves although nothing declares it.
    EXPECT_STREQ(Uri(static_cast<VezNode *>(VxpmListIndex(attrs, 5))), "http://www.w3.org/XML/1998/namespace");
    EXPECT_EQ(plain->parent, root);

    // A child inherits the map; a prefixed child resolves through it.
    uint32_t f = 0;
    EXPECT_STREQ(Uri(Element(&t.d, "p:child", nullptr, &f)), "urn:p");
    // A tag without declarations opens no map, so there is nothing to pop for it.
    EXPECT_EQ(f, 0u);
    EXPECT_STREQ(Uri(Element(&t.d, "child", nullptr, &f)), "urn:default");

    // Undeclaring the default inside.
    VezList *inner = nullptr;
    Attr(&t.d, &inner, "xmlns", "");
    uint32_t innerFlags = 0;
    VezNode *in = Element(&t.d, "inner", inner, &innerFlags);
    EXPECT_EQ(in->uri, nullptr);
    // Undeclaring the default leaves the prefixes alone: q still resolves through the root's map.
    EXPECT_EQ(Uri(Element(&t.d, "q:deep", nullptr, &f)), std::string("urn:p"));
    VxpmPopNSMaps(&t.d, innerFlags);
    EXPECT_STREQ(Uri(Element(&t.d, "child", nullptr, &f)), "urn:default");

    // Errors: an undeclared prefix on an element or an attribute; the same
    // URI and local name twice.
    UseShippedMessages();
    Element(&t.d, "z:e", nullptr, &f, 234);
    EXPECT_NE(t.col.all.find("234"), std::string::npos);
    VezList *bad = nullptr;
    Attr(&t.d, &bad, "x:a", "1");
    Element(&t.d, "e", bad, &f, 234);
    VezList *dup = nullptr;
    Attr(&t.d, &dup, "p:x", "1");
    Attr(&t.d, &dup, "q:x", "2");
    // The qualified names differ, but p:x and q:x both resolve to x in urn:p, so the duplicate
    // shows only after namespace resolution.
    Element(&t.d, "e", dup, &f, 224);
    VezList *xmlBad = nullptr;
    Attr(&t.d, &xmlBad, "xmlns:xml", "urn:other");
    Element(&t.d, "e", xmlBad, &f, 233);
    VezList *empty = nullptr;
    Attr(&t.d, &empty, "xmlns:e", "");
    // An empty URI is refused for a prefix, although the same value was accepted above for the
    // default namespace.
    Element(&t.d, "e", empty, &f, 284);
    // Ends the root's scope, after which an unprefixed name is in no namespace again.
    VxpmPopNSMaps(&t.d, rootFlags);
    VezNode *after = Element(&t.d, "child", nullptr, &f);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->uri, nullptr);
}

TEST(VxpmDecls, ElementsAttributeListsAndDefaults)
{
    Dtd t;
    VxpmDTDInit(&t.d, nullptr, "doc");
    // An attribute list before its element's declaration waits for it.
    ASSERT_EQ(VxpmAddAttrDecl(&t.d, &t.d.waitingAttrs, "e", "a", 0, nullptr, 0, "dflt"), 0u);
    ASSERT_EQ(VxpmAddAttrDecl(&t.d, &t.d.waitingAttrs, "e", "a", 0, nullptr, 0, "second"), 0u);  // dropped
    ASSERT_EQ(VxpmAddAttrDecl(&t.d, &t.d.waitingAttrs, "e", "opt", 0, nullptr, 2, nullptr), 0u);
    ASSERT_EQ(VxpmAddAttrDecl(&t.d, &t.d.waitingAttrs, "e", "fix", 0, nullptr, 3, "f"), 0u);
    ASSERT_EQ(VxpmAddAttrDecl(&t.d, &t.d.waitingAttrs, "e", "xmlns:p", 0, nullptr, 0, "urn:p"), 0u);
    ASSERT_EQ(VxpmAddAttrDecl(&t.d, &t.d.waitingAttrs, "other", "b", 0, nullptr, 0, "x"), 0u);
    // Six calls leave five entries: a, opt, fix and xmlns:p for e, and b for other. The second a
    // was dropped.
    EXPECT_EQ(VxpmListCount(t.d.waitingAttrs), 5u);
    // Declaring e moves its four waiting entries to the element and leaves the one for other
    // behind.
    ASSERT_EQ(VxpmAddElement(&t.d, "e", 1, nullptr), 0u);
    EXPECT_EQ(VxpmAddElement(&t.d, "e", 0, nullptr), 0u);   // reported (107), not fatal
    VezElementDecl *e = VxpmFindElement(&t.d, "e");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->number, 1u);
    EXPECT_EQ(VxpmListCount(e->attrs), 4u);
    EXPECT_EQ(VxpmListCount(t.d.waitingAttrs), 1u);
    VezAttrDecl *a = VxpmAttrFind(&t.d, e, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(static_cast<const char *>(a->defValue), "dflt");
    EXPECT_EQ(VxpmAttrFind(&t.d, e, "xmlns:p")->nsDecl, 1);

    // Defaults for a start tag that gives "fix" itself.
    VezList *attrs = nullptr;
    ASSERT_EQ(VxpmAddAttribute(&t.d, &attrs, "fix", nullptr, 0, "f", nullptr), 0u);
    // The result must be taken from the return value. fix is already present and opt has no
    // default value, so only a and xmlns:p are appended, in declaration order, which makes three.
    attrs = VxpmDefAttr(&t.d, e, attrs);
    ASSERT_EQ(VxpmListCount(attrs), 3u);
    VezNode *d1 = static_cast<VezNode *>(VxpmListIndex(attrs, 1));
    EXPECT_STREQ(static_cast<const char *>(d1->name), "a");
    // A defaulted attribute is told from a written one by the missing specified flag.
    EXPECT_EQ(d1->flags & VEZ_NF_SPECIFIED, 0);
    VezNode *d2 = static_cast<VezNode *>(VxpmListIndex(attrs, 2));
    EXPECT_TRUE(d2->flags & VEZ_NF_NSDECL_PREFIX);
    // The defaulted declaration binds its prefix for the element.
    uint32_t f = 0;
    VezNode *el = nullptr;
    // The offset 2 skips "p:". This has to follow VxpmDefAttr, because p is bound only by the
    // defaulted xmlns:p in attrs.
    ASSERT_EQ(VxpmCreateElement(&t.d, "p:e", nullptr, 2, attrs, &el, &f), 0u);
    EXPECT_STREQ(static_cast<const char *>(el->uri), "urn:p");
}

TEST(VxpmDecls, XmlSpaceMustBeDefaultOrPreserve)
{
    Dtd t;
    VxpmDTDInit(&t.d, nullptr, "doc");
    // Builds the list of enumerated values in the context's own memory; its entries point at
    // string literals.
    auto values = [&](std::initializer_list<const char *> v) {
        VezList *l = VxpmListMake(t.d.mem);
        for (const char *s : v) VxpmListAppendObject(l, const_cast<char *>(s));
        return l;
    };
    VezList *list = nullptr;
    EXPECT_EQ(VxpmAddAttrDecl(&t.d, &list, "e", "xml:space", 1, values({"preserve"}), 0, nullptr), 260u);
    // Two values are not enough by themselves: they must be two different ones.
    EXPECT_EQ(VxpmAddAttrDecl(&t.d, &list, "e", "xml:space", 1, values({"preserve", "preserve"}), 0, nullptr), 260u);
    EXPECT_EQ(VxpmAddAttrDecl(&t.d, &list, "e", "xml:space", 0, nullptr, 0, nullptr), 260u);
    EXPECT_EQ(VxpmAddAttrDecl(&t.d, &list, "e", "xml:space", 1, values({"preserve", "default"}), 0, "default"), 0u);
    // The refused declarations left nothing in the list.
    EXPECT_EQ(VxpmListCount(list), 1u);
}
