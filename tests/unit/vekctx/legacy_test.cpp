// The legacy lower-case interface, in the order the XSLT of XML responses
// uses it, and its few calls with logic of their own.
#include "../vek/vektest.h"

#include <string>

namespace {

// One legacy context per test. The handler writes into col, which outlives the xmlterm call
// because the destructor body runs before the members go. Terminating must report 0, so each test
// also checks its own cleanup.
struct Doc {
    Collected col;
    VezCtx *ctx = nullptr;
    Doc()
    {
        UseShippedMessages();
        uint32_t err = 99;
        ctx = xmlinit(&err, nullptr, &Collected::Handler, &col, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(ctx, nullptr) << err;
    }
    ~Doc() { EXPECT_EQ(xmlterm(ctx), 0u); }
};

// A response body read through the access kind 7 callbacks.
struct Body {
    std::string text;
    // Never moves past the end of text, so the unsigned subtraction in BodyRead cannot wrap round.
    size_t pos = 0;
    int opens = 0, closes = 0;
};
// BodyOpen and BodyClose find the body through this pointer, so it must be set before the parse.
// BodyRead uses the handle that BodyOpen gave out.
Body *g_body = nullptr;

// Rewinds the body, so each open reads it from the start. The length is filled in only if the
// caller asks for it.
int BodyOpen(void *, const char *, XmlUrlParts *, uint64_t *length, void **handle)
{
    g_body->opens++;
    g_body->pos = 0;
    if (length) *length = g_body->text.size();
    *handle = g_body;
    return 0;
}
// Hands out at most size bytes and signals the end in the same call as the last ones. A body of
// 100 bytes read in pieces of 64 gives 64 without the end mark, then 36 with it; an empty body
// gives 0 with the mark at once.
int BodyRead(void *, const char *, void **handle, uint8_t *buf, size_t size, int64_t *count, int *eoi)
{
    Body *b = static_cast<Body *>(*handle);
    size_t n = std::min(size, b->text.size() - b->pos);
    memcpy(buf, b->text.data() + b->pos, n);
    b->pos += n;
    *count = static_cast<int64_t>(n);
    *eoi = b->pos == b->text.size();
    return 0;
}
int BodyClose(void *, void **handle)
{
    g_body->closes++;
    *handle = nullptr;
    return 0;
}

TEST(Legacy, StylesheetInstructionOfAStreamedDocument)
{
    Body body;
    body.text = "<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/xsl\" href=\"/s.xsl\"?>\n"
                "<!-- c -->\n<doc>\n  <item>1</item>\n</doc>\n";
    g_body = &body;
    Doc d;
    // The callbacks are passed in the order open, close, read. They must be installed before
    // xmlparsestream, which reads through them.
    ASSERT_EQ(xmlaccess(d.ctx, 7, BodyOpen, BodyClose, BodyRead), 0u) << d.col.all;
    ASSERT_EQ(xmlparsestream(d.ctx, &body, nullptr, 2), 0u) << d.col.all;
    EXPECT_EQ(body.opens, 1);

    const char *href = nullptr;
    // Walks the top level of the document, where the instruction stands beside the comment and the
    // root element. The type is tested first, so names are compared for processing instructions
    // only.
    for (VezNode *n = getFirstChild(getDocument(d.ctx)); n; n = getNextSibling(n)) {
        if (getNodeType(n) != VEZ_PI) continue;
        if (strcmp(static_cast<const char *>(getNodeName(n)), "xml-stylesheet") != 0) continue;
        href = strstr(static_cast<const char *>(getNodeValue(n)), "href=\"");
    }
    ASSERT_NE(href, nullptr);
    // href points into the node's value and runs to its end, so equality also shows that neither
    // the closing "?>" nor anything else follows the attribute.
    EXPECT_EQ(std::string(href), "href=\"/s.xsl\"");

    // A document outside the XSLT namespace is a literal-result
    // stylesheet: transforming it by itself gives a result fragment.
    VezNode *frag = nullptr;
    EXPECT_EQ(xslprocess(d.ctx, d.ctx, d.ctx, &frag), 0u) << d.col.all;
    EXPECT_NE(frag, nullptr);

    // Printing with step 4 and level 0: the size, then the text into a
    // buffer of the size and room for the two terminating zero bytes.
    VezNode *docElem = VezGetDocumentElement(d.ctx);
    // The size is that of the text alone, hence the + 2 below. Measuring with XmlSaveDom counts
    // those two bytes already.
    uint64_t size = printSize(docElem, 4, 0);
    ASSERT_GT(size, 0u);
    std::string out(size + 2, '\xff');
    EXPECT_EQ(printBuffer(out.data(), size + 2, docElem, 4, 0), size);
    // The string was filled with 0xff, so a zero here was written by printBuffer.
    EXPECT_EQ(out[size], '\0');
    EXPECT_EQ(out.compare(0, 5, "<doc>"), 0) << out;
    g_body = nullptr;
}

TEST(Legacy, AccessKindOutsideTheRange)
{
    Doc d;
    // 7 is the last kind accepted: 8 and -1 both fail with 268, and the handler sees the same
    // code.
    EXPECT_EQ(xmlaccess(d.ctx, 8, BodyOpen, BodyClose, BodyRead), 268u);
    EXPECT_EQ(d.col.last, 268u);
    EXPECT_NE(d.col.all.find("8"), std::string::npos);
    EXPECT_EQ(xmlaccess(d.ctx, -1, BodyOpen, BodyClose, BodyRead), 268u);
    EXPECT_EQ(d.ctx->callerStream, nullptr) << "nothing installed";
    // The kind is valid here, so the missing close callback is what is refused, with a code of its
    // own.
    EXPECT_EQ(xmlaccess(d.ctx, 7, BodyOpen, nullptr, BodyRead), 269u);
}

TEST(Legacy, AppendChildGivesTheChildOrNull)
{
    Doc d;
    ASSERT_EQ(xmlparsebuf(d.ctx, "<r><a/></r>", 11, nullptr, 0), 0u) << d.col.all;
    VezNode *r = VezGetDocumentElement(d.ctx);
    VezNode *a = getFirstChild(r);
    ASSERT_NE(a, nullptr);
    VezNode *e = VezCreateElement(d.ctx, "e");
    ASSERT_NE(e, nullptr);
    // Success gives back the very node passed in, now the last child after a. NULL means refused.
    EXPECT_EQ(appendChild(d.ctx, r, e), e);
    EXPECT_EQ(getLastChild(r), e);
    // A node under its own descendant, and a second document element, are refused.
    EXPECT_EQ(appendChild(d.ctx, e, r), nullptr);
    VezNode *second = VezCreateElement(d.ctx, "second");
    EXPECT_EQ(appendChild(d.ctx, getDocument(d.ctx), second), nullptr);
    // The two refused calls left the tree as it was, with r still the document element.
    EXPECT_EQ(VezGetDocumentElement(d.ctx), r);
}

TEST(Legacy, DtdParseNeedsItsName)
{
    Doc d;
    // A URI alone is not enough: the null name gives 1.
    EXPECT_EQ(xmlparsedtd(d.ctx, "internal:///x.dtd", nullptr, nullptr, 0), 1u);
}

TEST(Legacy, FreeNode)
{
    Doc d;
    ASSERT_EQ(xmlparsebuf(d.ctx, "<r><a/><b/></r>", 15, nullptr, 0), 0u);
    VezNode *r = VezGetDocumentElement(d.ctx);
    VezNode *a = getFirstChild(r);
    ASSERT_NE(a, nullptr);
    // Makes sure the node really is in a block; otherwise the call below would free it, and the
    // check after it would read freed memory.
    ASSERT_TRUE(a->flags & VEZ_NF_BLOCK);
    freeNode(a);   // a parsed node lives in a node block: left alone
    EXPECT_EQ(getFirstChild(r), a);

    VezNode *c = VezCreateElement(d.ctx, "c");
    ASSERT_NE(c, nullptr);
    // The test does not assume where a created node is stored and checks the removal only for a
    // separate one.
    if (!(c->flags & VEZ_NF_BLOCK)) {
        ASSERT_EQ(appendChild(d.ctx, r, c), c);
        freeNode(c);   // a separate node still in the tree is taken out first
        EXPECT_NE(getLastChild(r), c);
        // Only a and b remain, so c was unlinked from its parent and not just released.
        EXPECT_EQ(numChildNodes(getChildNodes(r)), 2u);
    }
    freeNode(nullptr);
}

TEST(Legacy, ForwardersReachTheirTargets)
{
    Doc d;
    const char text[] = "<r xmlns:p=\"urn:p\" p:x=\"1\" y=\"2\"><a>t</a></r>";
    ASSERT_EQ(xmlparsebuf(d.ctx, text, strlen(text), nullptr, 0), 0u) << d.col.all;
    VezNode *r = VezGetDocumentElement(d.ctx);
    EXPECT_EQ(getOwnerDocument(r), getDocument(d.ctx));
    EXPECT_STREQ(static_cast<const char *>(getTagName(r)), "r");
    EXPECT_EQ(hasAttributes(r), 1u);
    // The declaration xmlns:p counts as an attribute next to p:x and y.
    EXPECT_EQ(numAttributes(getAttributes(r)), 3u);
    EXPECT_STREQ(static_cast<const char *>(getAttribute(r, "y")), "2");
    VezNode *px = getAttributeNode(r, "p:x");
    ASSERT_NE(px, nullptr);
    EXPECT_STREQ(static_cast<const char *>(getAttrLocal(px)), "x");
    EXPECT_STREQ(static_cast<const char *>(getAttrNamespace(px)), "urn:p");
    EXPECT_STREQ(static_cast<const char *>(getAttrValue(px)), "1");
    EXPECT_NE(getAttrSpecified(px), 0u);
    EXPECT_NE(getAttributeIndex(getAttributes(r), 0), nullptr);
    EXPECT_STREQ(static_cast<const char *>(prefixToURI(r, "p")), "urn:p");
    EXPECT_EQ(isUnicode(d.ctx), 0u);
    EXPECT_EQ(hasChildNodes(r), 1u);
    // The last argument asks for a deep copy, which the check for the child a below depends on.
    VezNode *copy = cloneNode(d.ctx, r, 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(static_cast<const char *>(getTagName(getFirstChild(copy))), "a");
    EXPECT_EQ(printCallbackEnc(), 0u);
    printCallback();
    // Drops the document but keeps the context, which the destructor of Doc still has to
    // terminate. The node pointers taken above are not used after this.
    xmlclean(d.ctx);
    EXPECT_EQ(getDocument(d.ctx), nullptr);
}

TEST(Legacy, XPathResultReaders)
{
    VezNode nodes[2]{};
    // The set is linked by hand and needs no context. e2 comes first because e1 points to it as
    // its next element; the link back can only be set once e1 exists.
    VezNodeSetElem e2{&nodes[1], nullptr, nullptr};
    VezNodeSetElem e1{&nodes[0], nullptr, &e2};
    e2.prev = &e1;
    VezNodeSet set{&e1, &e2, 2};
    VezXPathObject obj{};
    obj.type = XPOBJ_NODESET;
    obj.value.nodeSet = &set;
    EXPECT_EQ(xpgetxpobjtyp(&obj), 3u);
    EXPECT_EQ(xpgetnsetval(&obj), &set);
    VezNodeSetElem *it = xpgetfirstnsetelem(&set);
    EXPECT_EQ(xpgetnsetelemnode(it), &nodes[0]);
    it = xpgetnextnsetelem(it);
    EXPECT_EQ(xpgetnsetelemnode(it), &nodes[1]);
    EXPECT_EQ(xpgetnextnsetelem(it), nullptr);

    obj.type = XPOBJ_NUMBER;
    obj.value.number = 2.5;
    EXPECT_EQ(xpgetnumval(&obj), 2.5);
    obj.type = XPOBJ_BOOLEAN;
    obj.value.boolean = 1;
    EXPECT_EQ(xpgetbooleanval(&obj), 1);
    char text[] = "s";
    // type still says boolean, yet the string comes back: the readers hand out the value without
    // checking the type, so callers have to ask xpgetxpobjtyp first.
    obj.value.string = text;
    EXPECT_EQ(xpgetstrval(&obj), text);
    VezXPathFragment frag{&nodes[1], 1};
    obj.value.fragment = &frag;
    // The reader gives the node inside the fragment, not the fragment itself.
    EXPECT_EQ(xpgetrtfragval(&obj), &nodes[1]);

    // Until XPath exists no context can be made.
    EXPECT_EQ(xpmakexpathctx(nullptr, nullptr, nullptr, nullptr, 0, nullptr), nullptr);
    uint32_t err = 0;
    // Likewise no XSL context can be made: the result is NULL and err holds 314.
    EXPECT_EQ(xslinit(&err, nullptr, nullptr), nullptr);
    EXPECT_EQ(err, 314u);
}

}  // namespace
