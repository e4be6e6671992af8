// Declarations under the document-type node, the SAX declaration and
// start-of-element slots, and the ID table of a document.
#include "vektest.h"
#include "vekdtd.h"

#include <string>
#include <vector>

namespace {

// Makes declarations, attributes and elements by direct calls on a hand-built document context,
// with no text being parsed. A Model holds that context and its error collector, and each test
// sets validation or SAX slots on it before the calls that depend on them. The results are read
// back from the child list of the document-type node, from the calls a Seen has logged, or from
// the ID table. The DTD is initialised before entities and elements are added to it.
struct Model {
    XmlCtx *x = nullptr;
    VezCtx d = {};
    Collected col;
    VezNode doc = {};
    Model()
    {
        uint32_t err = 0;
        x = XmlCreateNew(&err, "test", nullptr, 0, nullptr, "data_encoding", "UTF8", "error_handler",
                         reinterpret_cast<void *>(&Collected::Handler), "error_context", &col, nullptr);
        EXPECT_NE(x, nullptr) << err;
        // Runs only when creation left kw unset; the destructor then tells the two kinds of
        // context apart by their ops table.
        if (x && !x->kw) VekInit(x, nullptr);
        d.magic = VEZ_CTX_MAGIC;
        d.xctx = x;
        d.mem = VezMemInit(x, &d, 0, 0);
        d.inputBufferSize = 262144;
        doc.type = VEZ_DOCUMENT;
        doc.ctx = &d;
        d.document = &doc;
    }
    ~Model()
    {
        // The DTD and the ID table go first, while the memory context and the XML context they
        // were built under still exist; the XML context goes last.
        VezMemFreeDTD(&d, &d.dtd);
        if (d.idTable) VezHashFree(d.idTable, nullptr);
        VezMemTerm(d.mem);
        if (x && x->ops == &vekcb) VekDestroy(x);
        else XmlDestroyCtx(x);
    }
};

// Meant for nodes whose value is a child list; text-like nodes keep a string there, which the cast
// would misread. A null node or a null list gives an empty vector.
std::vector<VezNode *> Kids(VezNode *n)
{
    std::vector<VezNode *> out;
    VezList *l = n ? static_cast<VezList *>(n->value) : nullptr;
    for (VezNode *k = l ? static_cast<VezNode *>(l->first) : nullptr; k; k = k->next) out.push_back(k);
    return out;
}

struct Seen {
    std::vector<std::string> calls;
    int stopAt = -1;
    // The index is zero-based: with stopAt 1 the first call returns 0 and the second returns 1.
    // The default of -1 matches no index. The call is logged before the answer is worked out, so a
    // refused event is still in calls.
    int Note(const std::string &s)
    {
        calls.push_back(s);
        return static_cast<int>(calls.size()) - 1 == stopAt;
    }
    // A null argument is written as a dash, so an absent identifier shows in the expected strings.
    static std::string S(const void *p) { return p ? static_cast<const char *>(p) : "-"; }
    static int Unparsed(void *c, const void *name, const void *pub, const void *sys, const void *notation)
    {
        return static_cast<Seen *>(c)->Note("unparsed " + S(name) + " " + S(pub) + " " + S(sys) + " " + S(notation));
    }
    static int Entity(void *c, const void *name, const void *value, const void *pub, const void *sys, int general)
    {
        return static_cast<Seen *>(c)->Note("entity " + S(name) + " " + S(value) + " " + S(pub) + " " + S(sys) + " " +
                                            std::to_string(general));
    }
    static int Start(void *c, const void *qname, VezList *) { return static_cast<Seen *>(c)->Note("start " + S(qname)); }
    static int StartNS(void *c, const void *qname, const void *local, const void *uri, VezList *, int)
    {
        return static_cast<Seen *>(c)->Note("startNS " + S(qname) + " " + S(local) + " " + S(uri));
    }
};

}  // namespace

TEST(VxpmDtdNodes, DeclarationsJoinTheDocumentTypeNode)
{
    Model t;
    ASSERT_EQ(VxpmDTDInit(&t.d, nullptr, "r"), 0u);
    // Creates the node whose child list is read through doctype below, so it precedes the
    // declarations.
    ASSERT_EQ(VezParseAddDTDnode(&t.d, "r", 0), 0u);
    int added = 0;
    ASSERT_EQ(VxpmAddEntity(&t.d, "e", VEZ_ENT_GENERAL | VEZ_ENT_INTERNAL, "text", nullptr, nullptr, nullptr, nullptr,
                            &added),
              0u);
    // The parameter entity is accepted but adds no child, which is why four declarations leave
    // three nodes.
    ASSERT_EQ(VxpmAddEntity(&t.d, "p", VEZ_ENT_PARAMETER | VEZ_ENT_INTERNAL, " x ", nullptr, nullptr, nullptr, nullptr,
                            &added),
              0u);
    ASSERT_EQ(VxpmAddElement(&t.d, "r", 0, nullptr), 0u);
    VezElementDecl *decl = VxpmFindElement(&t.d, "r");
    ASSERT_NE(decl, nullptr);
    ASSERT_EQ(VxpmAddAttrDecl(&t.d, &decl->attrs, "r", "id", 2, nullptr, 0, nullptr), 0u);
    std::vector<VezNode *> kids = Kids(t.d.doctype);
    ASSERT_EQ(kids.size(), 3u);  // general entity, element and attribute-list declaration
    EXPECT_EQ(kids[0]->type, VEZ_ENTITY);
    EXPECT_STREQ(static_cast<const char *>(kids[0]->name), "e");
    // The entity record and the child list must lead to the same node, not to two copies.
    EXPECT_EQ(VxpmFindEntity(&t.d, "e", 0)->node, kids[0]);
    EXPECT_EQ(kids[1]->type, VEZ_ELEMDECL);
    EXPECT_EQ(kids[1]->decl, decl);
    EXPECT_EQ(kids[2]->type, VEZ_ATTRDECL);
    // The node carries the name of the attribute, not that of the element r it belongs to.
    EXPECT_STREQ(static_cast<const char *>(kids[2]->name), "id");
    // The predefined entities have no nodes; the general entity is in the
    // DTD's entity-node list.
    EXPECT_EQ(VxpmListCount(t.d.dtd->geNodes), 1u);
}

TEST(VxpmDtdNodes, SaxEntitySlotsAndRefusal)
{
    // The same declarations run twice: with no refusal, then with the second event refused.
    for (int stop : {-1, 1}) {
        Model t;
        VezSaxCallbacks cb = {};
        cb.unparsedEntityDecl = &Seen::Unparsed;
        cb.entityDecl = &Seen::Entity;
        Seen s;
        s.stopAt = stop;
        // The slots are set before the DTD is initialised, so an event raised during that step
        // would upset the count of two below.
        t.d.sax = &cb;
        t.d.saxCtx = &s;
        ASSERT_EQ(VxpmDTDInit(&t.d, nullptr, "r"), 0u);
        EXPECT_EQ(VxpmAddEntity(&t.d, "lt", VEZ_ENT_GENERAL | VEZ_ENT_INTERNAL | VEZ_ENT_PREDEFINED, "&#60;", nullptr,
                                nullptr, nullptr, nullptr, nullptr),
                  0u);
        // The system identifier is passed before the public one here, while the callback receives
        // the public one first; the expected string shows the swap.
        EXPECT_EQ(VxpmAddEntity(&t.d, "pic", VEZ_ENT_GENERAL, nullptr, "pic.gif", "-//P", "gif", nullptr, nullptr), 0u);
        // This is the second event, index 1, so with stop 1 the callback's nonzero answer comes
        // back as 222.
        EXPECT_EQ(VxpmAddEntity(&t.d, "e", VEZ_ENT_GENERAL | VEZ_ENT_INTERNAL, "v", nullptr, nullptr, nullptr, nullptr,
                                nullptr),
                  stop == 1 ? 222u : 0u);
        // Three entities give two events: the predefined lt is not reported.
        ASSERT_EQ(s.calls.size(), 2u);
        EXPECT_EQ(s.calls[0], "unparsed pic -//P pic.gif gif");
        EXPECT_EQ(s.calls[1], "entity e v - - 1");
    }
}

TEST(VxpmDtdNodes, SaxStartOfElementPrefersTheNamespaceSlot)
{
    for (bool ns : {true, false}) {
        Model t;
        VezSaxCallbacks cb = {};
        cb.startElement = &Seen::Start;
        if (ns) cb.startElementNS = &Seen::StartNS;
        Seen s;
        t.d.sax = &cb;
        t.d.saxCtx = &s;
        VezList *attrs = nullptr;
        // The 6 is the offset of the local name, just past "xmlns:"; the 2 given for "p:e" below
        // works the same way.
        ASSERT_EQ(VxpmAddAttribute(&t.d, &attrs, "xmlns:p", nullptr, 6, "urn:p", nullptr), 0u);
        // Starts as a non-null marker that is not dereferenced, so the null check shows that the
        // call itself cleared it.
        VezNode *el = reinterpret_cast<VezNode *>(1);
        uint32_t flags = 0;
        ASSERT_EQ(VxpmCreateElement(&t.d, "p:e", nullptr, 2, attrs, &el, &flags), 0u) << t.col.all;
        EXPECT_EQ(el, nullptr);  // SAX builds no node
        ASSERT_EQ(s.calls.size(), 1u);
        EXPECT_EQ(s.calls[0], ns ? "startNS p:e e urn:p" : "start p:e");
        // No end of element follows here, so the test closes the namespace scope itself with the
        // flags the creation returned.
        VxpmPopNSMaps(&t.d, flags);
    }
}

TEST(VxpmDtdNodes, RepeatedIdBreaksValidityOnly)
{
    // A second element with an ID met before: nothing without
    // validation, a warning with it, the end of the parse only when
    // warnings stop it.  The first element keeps the ID.
    struct Row { uint8_t validate, stop; uint32_t rc; int reports; };
    // The middle row separates the report from the result: the handler is called once, yet the
    // call returns 0.
    const Row rows[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {1, 1, 123, 1}};
    for (const Row &r : rows) {
        Model t;
        t.d.validate = r.validate;
        t.d.stopOnWarning = r.stop;
        ASSERT_EQ(VxpmDTDInit(&t.d, nullptr, "r"), 0u);
        ASSERT_EQ(VxpmAddElement(&t.d, "r", 0, nullptr), 0u);
        VezElementDecl *decl = VxpmFindElement(&t.d, "r");
        ASSERT_EQ(VxpmAddAttrDecl(&t.d, &decl->attrs, "r", "id", 2, nullptr, 0, nullptr), 0u);
        VezAttrDecl *id = VxpmAttrFind(&t.d, decl, "id");
        ASSERT_NE(id, nullptr);
        VezList *a1 = nullptr, *a2 = nullptr, *a3 = nullptr;
        // Values x1, x2, x1: the second shows that a different ID passes, and only the third can
        // collide.
        ASSERT_EQ(VxpmAddAttribute(&t.d, &a1, "id", nullptr, 0, "x1", id), 0u);
        ASSERT_EQ(VxpmAddAttribute(&t.d, &a2, "id", nullptr, 0, "x2", id), 0u);
        ASSERT_EQ(VxpmAddAttribute(&t.d, &a3, "id", nullptr, 0, "x1", id), 0u);
        VezNode *first = nullptr, *el = nullptr;
        uint32_t f = 0;
        EXPECT_EQ(VxpmCreateElement(&t.d, "r", nullptr, 0, a1, &first, &f), 0u);
        EXPECT_EQ(VxpmCreateElement(&t.d, "r", nullptr, 0, a2, &el, &f), 0u);
        EXPECT_EQ(VxpmCreateElement(&t.d, "r", nullptr, 0, a3, &el, &f), r.rc);
        EXPECT_EQ(t.col.calls, r.reports);
        if (r.reports) {
            EXPECT_EQ(t.col.last, 123u);
        }
        // Holds in all three rows, also when the third creation has failed with 123.
        EXPECT_EQ(VezHashFind(t.d.idTable, "x1"), first);
    }
}
