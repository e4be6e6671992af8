// The DOM callback table: slots at their fixed indexes, the slots with
// logic of their own (name tests, the child walk, length forms, prefix and
// default namespace, base URI and document type of a fresh document), the
// failures the tree slots report, and documents made for the unified
// interface.
#include "../vek/vektest.h"
#include "vekdom.h"

#include <string>
#include <vector>

namespace {

// Ties one context to a test's scope: made on construction, ended on destruction. Initialization
// gets the address of col for the message handler, so the object must stay in place while the
// context lives, and a copy would end the same context twice.
struct Parser {
    Collected col;
    VezCtx *ctx = nullptr;
    explicit Parser(const char *dataEnc = nullptr)
    {
        UseShippedMessages();
        uint32_t err = 99;
        ctx = VezInitEncoded(&err, nullptr, nullptr, dataEnc, nullptr, nullptr, &Collected::Handler, &col, nullptr,
                             nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(ctx, nullptr);
    }
    ~Parser() { VezTerminate(ctx); }
    uint32_t Parse(const std::string &bytes, uint32_t flags = 0)
    {
        // Assigning in place drops the messages of an earlier parse but keeps col at the address
        // the handler was given.
        col = Collected();
        return VezParse(ctx, VEZ_SRC_KIND_BUFFER, bytes.data(), bytes.size(), nullptr, nullptr, nullptr, flags);
    }
    XmlCtx *X() { return ctx->xctx; }
    VezNode *Doc() { return VezGetDocument(ctx); }
    VezNode *Root() { return VekDomGetDocumentElem(X(), Doc()); }
    const XmlDomCb *T() { return X()->dom; }
};

// For single-byte data only: a UTF-16 string would end at its first zero byte. A null pointer
// becomes "(null)", so a failed comparison prints something readable instead of building a string
// from null.
std::string S(const void *p) { return p ? static_cast<const char *>(p) : "(null)"; }

// Zero-based, and namespace declarations count: in <r xmlns:a='urn:a' a:x='1' y='2'> index 2 is y.
// An index past the end gives null, but the element must have an attribute list, since attrs is
// read unchecked.
VezNode *Attr(VezNode *e, int i)
{
    VezNode *a = static_cast<VezNode *>(static_cast<VezList *>(e->attrs)->first);
    while (i-- > 0 && a) a = a->next;
    return a;
}

}  // namespace

TEST(VekDomTable, SlotsAtTheirIndexes)
{
    // Reading the table as an array works only while it holds nothing but pointer-sized entries,
    // so the size is pinned at compile time before the loops index it.
    void *const *slots = reinterpret_cast<void *const *>(&vekdomcb);
    static_assert(sizeof vekdomcb == 157 * sizeof(void *), "149 slots and 8 empty entries");
    for (int i = 0; i < XML_DOMCB_SLOTS; ++i) EXPECT_NE(slots[i], nullptr) << i;
    for (int i = XML_DOMCB_SLOTS; i < XML_DOMCB_SLOTS + XML_DOMCB_SPARE; ++i) EXPECT_EQ(slots[i], nullptr) << i;
    struct Pin { int index; void *fn; };
    // Spot checks of the order. Two entries that changed places would pass the null checks above,
    // but callers going by index would then reach the wrong function.
    const Pin pins[] = {
        {0, reinterpret_cast<void *>(&VekDomGetDecl)},
        {1, reinterpret_cast<void *>(&VekDomGetBaseURI)},
        {20, reinterpret_cast<void *>(&VekDomGetChildren)},
        {32, reinterpret_cast<void *>(&VekDomGetNodeName)},
        {48, reinterpret_cast<void *>(&VekDomAppendChild)},
        {66, reinterpret_cast<void *>(&VekDomGetSourceLine)},
        {68, reinterpret_cast<void *>(&VekDomGetSourceLocation)},
        {90, reinterpret_cast<void *>(&VekDomGetCharData)},
        {130, reinterpret_cast<void *>(&VekDomSplitText)},
        {148, reinterpret_cast<void *>(&VekDomGetNodeMiscInfo)},
    };
    for (const Pin &p : pins) EXPECT_EQ(slots[p.index], p.fn) << p.index;
    Parser p;
    // The context points at the one shared table, not at a copy.
    EXPECT_EQ(p.X()->dom, &vekdomcb);
}

TEST(VekDomTable, ChildWalkAndNodeTests)
{
    Parser p;
    ASSERT_EQ(p.Parse("<r xmlns:a='urn:a' a:x='1' y='2'><e/>t<a:e/><!--c--><?pi d?><f><e/></f></r>"), 0u)
        << p.col.all;
    XmlCtx *x = p.X();
    VezNode *r = p.Root();
    VezNode *arr[8] = {};
    // 0x500 takes elements only, and r has three as children: e, a:e and f. With room for two, the
    // count returned is what was stored, and the third entry keeps its initial null.
    EXPECT_EQ(vekdomcb.GetChildren(x, r, nullptr, nullptr, 0x500, arr, 2, 0), 2u);
    EXPECT_EQ(arr[2], nullptr);
    EXPECT_EQ(vekdomcb.GetChildren(x, r, nullptr, nullptr, 0x500, arr, 8, 0), 3u);
    // Recursive: descendants follow their ancestor.
    EXPECT_EQ(vekdomcb.GetChildren(x, r, nullptr, "e", 0xA00, arr, 8, 1), 3u);
    // Under 0xA00 the name is compared without its prefix, so the walk finds e, a:e and the e
    // inside f. That nested one comes last, in document order.
    EXPECT_EQ(arr[2]->parent->type, VEZ_ELEMENT);
    EXPECT_EQ(S(arr[2]->parent->name), "f");
    // 0x400 takes every kind of node, giving the six children in order: e, the text, a:e, the
    // comment, the processing instruction and f. The picks from k below rely on these positions.
    EXPECT_EQ(vekdomcb.GetChildren(x, r, nullptr, nullptr, 0x400, arr, 8, 0), 6u);
    std::vector<VezNode *> k(arr, arr + 6);
    VezNode *e = k[0], *ae = k[2], *text = k[1], *com = k[3], *pi = k[4];
    struct Row { VezNode *n; const char *uri; const char *local; uint32_t test; uint32_t want; };
    // The rows pair tests that differ in small ways. "e" does not match a:e under 0x100 but does
    // under 0xA00; 0x200 wants namespace and local name, with "" standing for no namespace; 0x300
    // looks at the namespace alone; 0x800 without a name takes any processing instruction.
    const Row rows[] = {
        {e, nullptr, "e", 0x100, 1}, {ae, nullptr, "e", 0x100, 0}, {e, "", "e", 0x200, 1}, {ae, "", "e", 0x200, 0},
        {ae, "urn:a", "e", 0x200, 1}, {ae, "urn:a", nullptr, 0x300, 1}, {e, "urn:a", nullptr, 0x300, 0},
        {text, nullptr, nullptr, 0x600, 1}, {com, nullptr, nullptr, 0x700, 1}, {pi, nullptr, "pi", 0x800, 1},
        {pi, nullptr, "q", 0x800, 0}, {pi, nullptr, nullptr, 0x800, 1}, {ae, nullptr, "e", 0xA00, 1},
        {p.Doc(), nullptr, nullptr, 0xB00, 1}, {e, nullptr, nullptr, 0xB00, 0}, {e, nullptr, nullptr, 0xC00, 0},
        {text, nullptr, nullptr, 0x500, 0},
        // xmlns:a answers with its prefix, a:x with its namespace.
        {Attr(r, 0), "xmlns", nullptr, 0x900, 1}, {Attr(r, 1), "urn:a", nullptr, 0x900, 1},
        {Attr(r, 1), "xmlns", nullptr, 0x900, 0}, {Attr(r, 2), nullptr, nullptr, 0x900, 1},
    };
    for (const Row &row : rows) {
        // The test code is shown in decimal, so a failing 0x900 row reads 2304.
        SCOPED_TRACE(std::to_string(row.test) + " " + S(row.n->name));
        EXPECT_EQ(vekdomcb.NodeTest(x, row.n, row.uri, row.local, row.test), row.want);
    }
    EXPECT_EQ(vekdomcb.IsNamespaceNode(x, Attr(r, 0)), 1u);
    EXPECT_EQ(vekdomcb.IsNamespaceNode(x, Attr(r, 1)), 0u);
    EXPECT_EQ(vekdomcb.IsNamespaceNode(x, r), 0u);
    // Children by tag: every child for "*", the named ones otherwise.
    VezList *all = vekdomcb.GetChildrenByTag(x, r, "*");
    // "*" counts the text, comment and processing instruction too, not just the three elements.
    EXPECT_EQ(vekdomcb.GetNodeListLength(x, all), 6u);
    VezList *es = vekdomcb.GetChildrenByTag(x, r, "e");
    // Here the name is compared with its prefix and only direct children are looked at, so neither
    // a:e nor the e inside f is in the list.
    ASSERT_EQ(vekdomcb.GetNodeListLength(x, es), 1u);
    EXPECT_EQ(vekdomcb.GetNodeListItem(x, es, 0), e);
    // No match gives a null list, not an empty one.
    EXPECT_EQ(vekdomcb.GetChildrenByTag(x, r, "zz"), nullptr);
    VezList *ns = vekdomcb.GetChildrenByTagNS(x, r, "urn:a", "*");
    ASSERT_EQ(vekdomcb.GetNodeListLength(x, ns), 1u);
    EXPECT_EQ(vekdomcb.GetNodeListItem(x, ns, 0), ae);
    // A null namespace selects children that have none, so a:e is left out; "*" as the namespace
    // below lets both in.
    VezList *none = vekdomcb.GetChildrenByTagNS(x, r, nullptr, "e");
    ASSERT_EQ(vekdomcb.GetNodeListLength(x, none), 1u);
    EXPECT_EQ(vekdomcb.GetNodeListItem(x, none, 0), e);
    EXPECT_EQ(vekdomcb.GetNodeListLength(x, vekdomcb.GetChildrenByTagNS(x, r, "*", "e")), 2u);
    vekdomcb.FreeNodeList(x, all);
    // Document order.
    vekdomcb.SetDocOrder(x, p.Doc(), 1);
    EXPECT_EQ(vekdomcb.CmpDocOrder(x, e, ae), -1);
    EXPECT_EQ(vekdomcb.CmpDocOrder(x, ae, e), 1);
    EXPECT_EQ(vekdomcb.CmpDocOrder(x, e, e), 0);
    // A null node also gives 0, so that result alone does not prove that two nodes are the same.
    EXPECT_EQ(vekdomcb.CmpDocOrder(x, e, nullptr), 0);
}

TEST(VekDomTable, LengthForms)
{
    Parser p;
    ASSERT_EQ(p.Parse("<abcdef v='value'>x</abcdef>"), 0u);
    XmlCtx *x = p.X();
    VezNode *r = p.Root();
    char buf[8];
    // The filler shows how far a call writes. With a size of 3, "abc" is copied and the fourth
    // byte is still '#', so no terminator is added, while the length reports the whole name, 6.
    memset(buf, '#', sizeof buf);
    size_t len = 0;
    EXPECT_EQ(vekdomcb.GetNodeNameLen(x, r, buf, 3, &len), buf);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(std::string(buf, 4), "abc#");
    // Without a buffer the node's own string is returned, not a copy. The length pointer is
    // required, as the next call shows.
    EXPECT_EQ(vekdomcb.GetNodeNameLen(x, r, nullptr, 0, &len), r->name);
    EXPECT_EQ(vekdomcb.GetNodeNameLen(x, r, buf, 3, nullptr), nullptr);
    EXPECT_EQ(vekdomcb.GetNodeValueLen(x, r, buf, 8, &len), nullptr);  // elements have no value
    EXPECT_EQ(vekdomcb.GetAttrValueLen(x, Attr(r, 0), buf, 8, &len), buf);
    EXPECT_EQ(len, 5u);

    Parser u("UTF-16");
    ASSERT_EQ(u.Parse("<abcdef/>"), 0u);
    uint16_t ubuf[4];
    memset(ubuf, 0xAB, sizeof ubuf);
    // With UTF-16 data the size is in bytes and the terminator must fit in it: 6 bytes are three
    // units, so "ab" and a zero are written. The length is then the 2 units copied, not the 6 of
    // the full name, and the fourth unit keeps its filler.
    EXPECT_EQ(vekdomcb.GetNodeNameLen(u.X(), u.Root(), ubuf, 6, &len), ubuf);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(ubuf[0], 'a');
    EXPECT_EQ(ubuf[1], 'b');
    EXPECT_EQ(ubuf[2], 0);
    EXPECT_EQ(ubuf[3], 0xABAB);
}

TEST(VekDomTable, PrefixAndDefaultNamespace)
{
    Parser p;
    ASSERT_EQ(p.Parse("<a:item xmlns:a='urn:a'><plain/></a:item>"), 0u);
    XmlCtx *x = p.X();
    VezNode *r = p.Root();
    vekdomcb.SetNodePrefix(x, r, "xyz");
    EXPECT_EQ(S(r->name), "xyz:item");
    EXPECT_EQ(S(vekdomcb.GetNodeLocal(x, r)), "item");
    // Too long for the one-byte local-name offset: nothing changes.
    std::string longPrefix(300, 'p');
    // The local name would start at offset 301, after 300 letters and the colon, and one byte
    // holds at most 255.
    vekdomcb.SetNodePrefix(x, r, longPrefix.c_str());
    EXPECT_EQ(S(r->name), "xyz:item");
    // Without a namespace URI a node takes no prefix.
    VezNode *plain = vekdomcb.GetFirstChild(x, r);
    vekdomcb.SetNodePrefix(x, plain, "q");
    EXPECT_EQ(S(plain->name), "plain");

    VezNode *fresh = vekdomcb.CreateElem(x, p.Doc(), "n");
    ASSERT_NE(fresh, nullptr);
    // The new element has no parent yet, so there is no ancestor to take a default namespace from.
    EXPECT_EQ(vekdomcb.GetDefaultNS(x, fresh), nullptr);
    vekdomcb.SetDefaultNS(x, fresh, "urn:d");
    ASSERT_NE(fresh->nsList, nullptr);
    EXPECT_EQ(VxpmListCount(fresh->nsList), 1u);
    EXPECT_TRUE(fresh->flags & VEZ_NF_OWN_NS);
    EXPECT_EQ(S(vekdomcb.GetDefaultNS(x, fresh)), "urn:d");
    const void *pre = nullptr, *uri = nullptr;
    // A default declaration has no prefix, so the walk over prefix pairs skips it although the
    // list holds one entry.
    EXPECT_EQ(vekdomcb.GetFirstPfnsPair(x, fresh, &pre, &uri), nullptr);
    vekdomcb.SetDefaultNS(x, fresh, "urn:e");
    // A second default replaces the first; the count would be 2 if it were added beside it.
    EXPECT_EQ(VxpmListCount(fresh->nsList), 1u);
    EXPECT_EQ(S(vekdomcb.GetDefaultNS(x, fresh)), "urn:e");
    // The root's own list holds the prefix pair; a default goes in front.
    void *pair = vekdomcb.GetFirstPfnsPair(x, r, &pre, &uri);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(S(pre), "a");
    EXPECT_EQ(S(uri), "urn:a");
    EXPECT_EQ(vekdomcb.GetNextPfnsPair(x, pair, &pre, &uri), nullptr);
    vekdomcb.SetDefaultNS(x, r, "urn:root");
    EXPECT_EQ(S(vekdomcb.GetDefaultNS(x, r)), "urn:root");
    // The walk still starts at the same pair, passing over the default that now stands before it.
    EXPECT_EQ(vekdomcb.GetFirstPfnsPair(x, r, &pre, &uri), pair);
}

TEST(VekDomTable, DocumentSlots)
{
    Parser p;
    ASSERT_EQ(p.Parse("<?xml version='1.0' standalone='yes'?><r/>"), 0u);
    XmlCtx *x = p.X();
    // The outputs start with values the call cannot give here, so the null encoding and the
    // standalone value of 1 prove that both were written.
    const void *version = nullptr, *enc = reinterpret_cast<const void *>(1);
    uint32_t sa = 9;
    EXPECT_EQ(vekdomcb.GetDecl(x, p.Doc(), &version, &enc, &sa), 0u);
    EXPECT_EQ(S(version), "1.0");
    EXPECT_EQ(enc, nullptr);
    EXPECT_EQ(sa, 1u);
    EXPECT_EQ(vekdomcb.GetDecl(x, nullptr, &version, &enc, &sa), 1u);
    // After a parse the base URI can no longer be set.
    EXPECT_EQ(vekdomcb.SetBaseURI(x, p.Doc(), "http://h/x.xml"), 14u);
    ASSERT_EQ(p.Parse("<r/>"), 0u);
    // A document without an XML declaration answers 126, and the outputs a caller does not want
    // may be null. The document is fetched again because the context has parsed anew.
    EXPECT_EQ(vekdomcb.GetDecl(x, p.Doc(), &version, nullptr, nullptr), 126u);

    // A document made for the unified interface: base URI and root element.
    uint32_t err = 99;
    VezNode *doc = VekDomCreate(x, "urn:made", "m:root", nullptr, 0, &err);
    ASSERT_NE(doc, nullptr) << err;
    EXPECT_EQ(err, 99u);  // not written on success
    EXPECT_EQ(S(vekdomcb.GetBaseURI(x, doc)), "urn:made");
    VezNode *root = vekdomcb.GetDocumentElem(x, doc);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(S(root->name), "m:root");
    EXPECT_EQ(S(root->uri), "urn:made");
    // The error pointer is required: the same arguments with &err succeed further down.
    EXPECT_EQ(VekDomCreate(x, nullptr, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(VekDomCreate(nullptr, nullptr, nullptr, nullptr, 0, &err), nullptr);
    EXPECT_EQ(err, 1u);
    VezNode *blank = VekDomCreate(x, nullptr, nullptr, nullptr, 0, &err);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(vekdomcb.SetBaseURI(x, blank, "http://host/dir/a.xml"), 0u);
    EXPECT_EQ(S(vekdomcb.GetBaseURI(x, blank)), "http://host/dir/a.xml");
    // Setting the base URI also splits it into parts kept on the document's context, here with
    // "host" as the host.
    ASSERT_NE(blank->ctx->baseParts, nullptr);
    EXPECT_EQ(S(blank->ctx->baseParts->host), "host");
    EXPECT_EQ(vekdomcb.SetBaseURI(x, blank, nullptr), 1u);
    // Document type of a fresh document; wrong kinds refused.
    VezNode *dt = VezCreateDocumentType(blank->ctx, "r", nullptr, nullptr);
    ASSERT_NE(dt, nullptr);
    // The codes tell the refusals apart: 1 for a missing document type, 13 for a node of the wrong
    // kind on either side, and 14 for a parsed document, the same answer its base URI gets.
    EXPECT_EQ(vekdomcb.SetDTD(x, blank, nullptr), 1u);
    EXPECT_EQ(vekdomcb.SetDTD(x, root, dt), 13u);
    EXPECT_EQ(vekdomcb.SetDTD(x, blank, root), 13u);
    EXPECT_EQ(vekdomcb.SetDTD(x, blank, dt), 0u);
    EXPECT_EQ(vekdomcb.SetDTD(x, p.Doc(), dt), 14u);
    // Each document made by VekDomCreate has a context of its own, which Parser's destructor does
    // not end. Their nodes, root and dt among them, must not be used after this.
    VezTerminate(doc->ctx);
    VezTerminate(blank->ctx);

    // Last error of a document and of the toolkit context.
    p.Parse("<a></b>");
    EXPECT_EQ(vekdomcb.GetLastError(x, p.Doc()), 225u);
    vekdomcb.ClearLastError(x, p.Doc());
    EXPECT_EQ(vekdomcb.GetLastError(x, p.Doc()), 0u);
    // After clearing, the message is an empty string, not null.
    EXPECT_STREQ(vekdomcb.GetLastErrorStr(x, p.Doc()), "");
}

TEST(VekDomTable, TreeSlotsReportRefusals)
{
    Parser p;
    ASSERT_EQ(p.Parse("<r><a/>t</r>"), 0u);
    XmlCtx *x = p.X();
    VezNode *r = p.Root();
    VezNode *a = vekdomcb.GetFirstChild(x, r);
    VezNode *t = vekdomcb.GetLastChild(x, r);
    VezNode *n = vekdomcb.CreateElem(x, p.Doc(), "n");
    EXPECT_EQ(vekdomcb.AppendChild(x, r, n), n);
    EXPECT_EQ(vekdomcb.NumChildNodes(x, r), 3u);
    // A second document element, a child under a text node, a cycle: NULL.
    VezNode *m = vekdomcb.CreateElem(x, p.Doc(), "m");
    EXPECT_EQ(vekdomcb.AppendChild(x, p.Doc(), m), nullptr);
    EXPECT_EQ(vekdomcb.AppendChild(x, t, m), nullptr);
    EXPECT_EQ(vekdomcb.AppendChild(x, a, r), nullptr);
    EXPECT_EQ(vekdomcb.AppendChild(x, nullptr, m), nullptr);
    EXPECT_EQ(vekdomcb.InsertBefore(x, nullptr, m, a), nullptr);
    // The refused calls left m without a parent and usable. The children are now m, a, t and n.
    EXPECT_EQ(vekdomcb.InsertBefore(x, r, m, a), m);
    EXPECT_EQ(vekdomcb.GetFirstChild(x, r), m);
    VezNode *q = vekdomcb.CreateElem(x, p.Doc(), "q");
    // The new node comes first and the one it replaces second, and the replaced node is returned.
    // The document, which has no parent, cannot be replaced.
    EXPECT_EQ(vekdomcb.ReplaceChild(x, q, n), n);
    EXPECT_EQ(vekdomcb.ReplaceChild(x, q, p.Doc()), nullptr);
    EXPECT_EQ(vekdomcb.RemoveChild(x, q), q);
    EXPECT_EQ(vekdomcb.GetParentNode(x, q), nullptr);
    // Constant and unsupported slots.
    EXPECT_EQ(vekdomcb.Sync(x, p.Doc()), 0u);
    EXPECT_EQ(vekdomcb.SetXSLOutput(x, p.Doc(), nullptr), 0u);
    EXPECT_EQ(vekdomcb.GetNodeMiscInfo(x, r, nullptr), 0u);
    // Values: set through the slots, owned copies of the given bytes.
    VezNode *txt = vekdomcb.CreateTextNode(x, p.Doc(), "v");
    // Only the first three bytes are taken, and the stored value ends there. A length of 0 is
    // refused with 1 and does not empty the value.
    EXPECT_EQ(vekdomcb.SetNodeValueLen(x, txt, "abcdef", 3), 0u);
    EXPECT_EQ(S(vekdomcb.GetNodeValue(x, txt)), "abc");
    EXPECT_EQ(vekdomcb.SetNodeValueLen(x, txt, "abc", 0), 1u);
    EXPECT_EQ(vekdomcb.SetNodeValue(x, txt, nullptr), 1u);
    EXPECT_EQ(vekdomcb.SetNodeValue(x, nullptr, "x"), 1u);
    char *saved = vekdomcb.SaveString(x, r, "keep");
    EXPECT_EQ(S(saved), "keep");
    vekdomcb.FreeString(x, r, saved);
    EXPECT_EQ(vekdomcb.GetNodeType(x, r), 1u);
    EXPECT_EQ(vekdomcb.GetSourceLine(x, r), 1u);
    EXPECT_NE(vekdomcb.GetSourceLocation(x, r), nullptr);
    EXPECT_EQ(vekdomcb.GetSourceEntity(x, r), nullptr);
    EXPECT_EQ(vekdomcb.GetXSLParentNode(x, a), r);
    // A node of its own allocation leaves the registry when freed (the
    // context's end would free it again otherwise); block nodes stay.
    VezNode *loose = vekdomcb.CreateElemNS(x, p.Doc(), "urn:l", "l:loose");
    ASSERT_NE(loose, nullptr);
    // Counted after loose was created, so freeing it must bring the count down by exactly one.
    uint32_t before = VxpmListCount(p.ctx->nodes);
    vekdomcb.FreeNode(x, loose);
    EXPECT_EQ(VxpmListCount(p.ctx->nodes), before - 1);
    vekdomcb.FreeNode(x, r);
    // Reading r after FreeNode is valid only because a node from the parse stays in its block.
    EXPECT_EQ(r->type, VEZ_ELEMENT);
    VezNode *named = vekdomcb.CreateElemNS(x, p.Doc(), "urn:l", "l:named");
    vekdomcb.CleanNode(x, named);
    // Cleaning gives up the node's own name but not the node: the flag is cleared and the
    // local-name offset, 2 for "l:named", goes back to 0.
    EXPECT_EQ(named->localOff, 0);
    EXPECT_FALSE(named->flags & VEZ_NF_OWN_NAME);
}

namespace {

// The stream slots take a va_list, which a test cannot write out as an argument, so this builds
// one from its own variable arguments. n must stay the last named parameter, since va_start begins
// after it.
uint32_t CallStream(uint32_t (*fn)(XmlCtx *, VezNode *, va_list), XmlCtx *x, VezNode *n, ...)
{
    va_list ap;
    va_start(ap, n);
    uint32_t rc = fn(x, n, ap);
    va_end(ap);
    return rc;
}

}  // namespace

TEST(VekDomTable, StreamSlotsAreNotSupported)
{
    Parser p;
    ASSERT_EQ(p.Parse("<r a='1'/>"), 0u);
    XmlCtx *x = p.X();
    VezNode *r = p.Root();
    // All four slots answer 21, for elements and attributes and for reading and writing alike. The
    // trailing null only fills the variable part of the call.
    EXPECT_EQ(CallStream(vekdomcb.GetNodeValueStreamVA, x, r, nullptr), 21u);
    EXPECT_EQ(CallStream(vekdomcb.SetNodeValueStreamVA, x, r, nullptr), 21u);
    EXPECT_EQ(CallStream(vekdomcb.GetAttrValueStreamVA, x, Attr(r, 0), nullptr), 21u);
    EXPECT_EQ(CallStream(vekdomcb.SetAttrValueStreamVA, x, Attr(r, 0), nullptr), 21u);
}
