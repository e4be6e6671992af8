// The driver through the prolog: misc items recorded under the document
// node, the one-time document-type node, the node's own context, and the
// DTD-only parse's "DTD" names.
#include "vektest.h"

#include <string>
#include <vector>

namespace {

// Owns one context for a test and ends it with the test. The context reports to col by address, so
// a Doc has to stay where it was made.
struct Doc {
    Collected col;
    VezCtx *ctx = nullptr;
    Doc()
    {
        UseShippedMessages();
        uint32_t err = 99;
        ctx = VezInitialize(&err, nullptr, nullptr, nullptr, &Collected::Handler, &col, nullptr, nullptr, nullptr,
                            nullptr, nullptr);
        EXPECT_NE(ctx, nullptr);
    }
    ~Doc() { VezTerminate(ctx); }
    // The text is a copy of its own, which stays alive until the parse has returned.
    uint32_t Buffer(std::string text, uint32_t flags = 0)
    {
        return VezParse(ctx, VEZ_SRC_KIND_BUFFER, text.data(), text.size(), nullptr, nullptr, nullptr, flags);
    }
};

// Collects the children in document order from the list in the node's value. A null node or one
// without a list gives an empty vector, so a caller can assert on the size.
std::vector<VezNode *> Kids(VezNode *n)
{
    std::vector<VezNode *> out;
    VezList *l = n ? static_cast<VezList *>(n->value) : nullptr;
    for (VezNode *k = l ? static_cast<VezNode *>(l->first) : nullptr; k; k = k->next) out.push_back(k);
    return out;
}

}  // namespace

TEST(VezProlog, CommentsOfThePrologBecomeNodesOfTheDocument)
{
    Doc t;
    uint32_t rc = t.Buffer("<?xml version=\"1.0\"?>\n<!-- one --><?pi data?>\n<!--two-->\n<r/>");
    EXPECT_EQ(rc, 0u);
    std::vector<VezNode *> kids = Kids(VezGetDocument(t.ctx));
    ASSERT_EQ(kids.size(), 4u);
    EXPECT_EQ(kids[0]->type, VEZ_COMMENT);
    // Spaces inside a comment belong to its value, while the one between "pi" and "data" is a
    // separator and is dropped.
    EXPECT_STREQ(static_cast<const char *>(kids[0]->value), " one ");
    EXPECT_EQ(kids[1]->type, VEZ_PI);
    EXPECT_STREQ(static_cast<const char *>(kids[1]->name), "pi");
    EXPECT_STREQ(static_cast<const char *>(kids[1]->value), "data");
    EXPECT_STREQ(static_cast<const char *>(kids[2]->value), "two");
    EXPECT_EQ(kids[2]->line, 3u);
    EXPECT_EQ(kids[3]->type, VEZ_ELEMENT);
    EXPECT_EQ(kids[3]->line, 4u);
}

TEST(VezProlog, PrologErrors)
{
    struct Row { const char *in; uint32_t rc; };
    const Row rows[] = {
        {"<!-- a--b -->", 212},
        {"<!-x-->", 205},
        {"<!-- never closed", 213},
        {"<?pi never closed", 215},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.in);
        // Each row gets a new context, so the error recorded in col is its own.
        Doc t;
        EXPECT_EQ(t.Buffer(r.in), r.rc);
        EXPECT_EQ(t.col.last, r.rc);
        EXPECT_EQ(t.ctx->fresh, 0);
        EXPECT_EQ(t.ctx->curSource, nullptr);  // every source closed
    }
}

TEST(VezProlog, DocumentTypeNodeIsMadeOnce)
{
    Doc t;
    // The parse fails with 7, but the document node and its comment remain for the checks below.
    EXPECT_EQ(t.Buffer("<!-- x -->"), 7u);  // no document element
    VezNode *doc = VezGetDocument(t.ctx);
    ASSERT_NE(doc, nullptr);
    void *name = XmlEncodeString(t.ctx->xctx, t.ctx->mem, "root");
    ASSERT_EQ(VezParseAddDTDnode(t.ctx, name, 0), 0u);
    VezNode *dt = t.ctx->doctype;
    ASSERT_NE(dt, nullptr);
    EXPECT_EQ(dt->type, VEZ_DOCTYPE);
    EXPECT_EQ(dt->parent, doc);
    // The second call reports success as well, so the unchanged pointer and the child count are
    // what prove that no second node was made.
    EXPECT_EQ(VezParseAddDTDnode(t.ctx, name, 0), 0u);
    EXPECT_EQ(t.ctx->doctype, dt);
    EXPECT_EQ(Kids(doc).size(), 2u);  // the comment and one document-type node
}

TEST(VezProlog, ContextOfANode)
{
    Doc t;
    EXPECT_EQ(t.Buffer("<!-- x -->"), 7u);
    VezNode *doc = VezGetDocument(t.ctx);
    uint32_t err = 99;
    EXPECT_EQ(VezContext(t.ctx->xctx, doc, &err), t.ctx);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(VezContext(t.ctx->xctx, nullptr, &err), nullptr);
    EXPECT_EQ(err, 1u);
    // Without a place for the error the call answers null, even for a good node.
    EXPECT_EQ(VezContext(t.ctx->xctx, doc, nullptr), nullptr);
    EXPECT_EQ(VezFreeContext(nullptr), 1u);
    // Freeing answers 0, yet the context must remain usable, because the destructor of Doc still
    // terminates it.
    EXPECT_EQ(VezFreeContext(t.ctx), 0u);  // the node's own context stays
    EXPECT_EQ(t.ctx->magic, VEZ_CTX_MAGIC);
}

TEST(VezProlog, DtdOnlyNamesTheDtd)
{
    Doc t;
    // The DTD body productions are still to come; the DTD record and its
    // document-type node exist with the name "DTD" already.
    std::string dtd = "<?xml version=\"1.0\"?><!ELEMENT a EMPTY>";
    t.Buffer(dtd, VEZ_DTD_ONLY);
    ASSERT_NE(t.ctx->dtd, nullptr);
    EXPECT_STREQ(static_cast<const char *>(t.ctx->dtd->name), "DTD");
    ASSERT_NE(t.ctx->doctype, nullptr);
    EXPECT_STREQ(static_cast<const char *>(t.ctx->doctype->name), "DTD");
    EXPECT_EQ(t.ctx->externalDtdText, 0);
}
