// Attribute records and value pieces of the pull parser with attribute
// events, read by the converting value production from real input.
#include "validtest.h"

#include <string>

namespace {

struct Pull {
    Collected col;
    VezCtx *ctx = nullptr;
    explicit Pull(bool pull = true, uint32_t options = VEZ_PULL_EXPAND | VEZ_PULL_ATTR_EVENTS,
                  const char *data = "UTF8")
    {
        UseShippedMessages();
        uint32_t err = 99;
        ctx = VezInitEncoded(&err, nullptr, nullptr, data, nullptr, nullptr, &Collected::Handler, &col, nullptr,
                             nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(ctx, nullptr);
        ctx->evMode = pull ? 1 : 0;
        ctx->evPullOptions = options;
        VxpmDTDInit(ctx, nullptr, E("a"));
        Entity("e", "z");
        Entity("empty", "");
        Entity("q", "\"'");
        Entity("lt", "&#60;");
        Entity("bad", "<");
    }
    ~Pull()
    {
        VxpbufCloseAll(ctx);
        VezTerminate(ctx);
    }
    void Entity(const char *name, const char *value)
    {
        int added = 0;
        ASSERT_EQ(VxpmAddEntity(ctx, E(name), VEZ_ENT_INTERNAL | VEZ_ENT_GENERAL, E(value), nullptr, nullptr, nullptr,
                                ctx->xctx->dataLid, &added), 0u);
    }
    bool U16() const { return ctx->xctx->unicode != 0; }
    // An ASCII text in the data encoding (a copy).
    void *E(const char *ascii)
    {
        void *e = XmlEncodeString(ctx->xctx, ctx->mem, ascii);
        return U16() ? e : VezMemStr0(ctx->mem, static_cast<const char *>(e), strlen(ascii));
    }
    std::string A(const void *s) const
    {
        if (!s) return "(null)";
        if (!U16()) return static_cast<const char *>(s);
        std::string out;
        for (const uint16_t *p = static_cast<const uint16_t *>(s); *p; ++p) out += static_cast<char>(*p);
        return out;
    }
    // Reads the quoted value of text (which starts with its quote).
    uint32_t Read(std::string text, VezEvAttr *rec, std::string *value, int tokenized = 0)
    {
        input = text;
        EXPECT_EQ(VxpbufPushString(ctx, reinterpret_cast<uint8_t *>(&input[0]), input.size(), nullptr,
                                   ctx->xctx->utf8Lid, nullptr), 0u);
        uint32_t quote = VezParseMultiNextChar(ctx);
        void *v = nullptr;
        uint32_t rc = U16() ? VezParseUnicodeAttrValue(ctx, quote, &v, tokenized, rec)
                            : VezParseEvMultiAttrValue(ctx, quote, &v, tokenized, rec);
        if (value) *value = A(v);
        return rc;
    }
    std::string input;
};

// The recorded pieces as "kind:end[:name]" words.
std::string Pieces(const Pull &t, const VezEvAttr *rec)
{
    std::string out;
    uint32_t i = 0;
    for (const VezEvAttrPiece *p = static_cast<const VezEvAttrPiece *>(rec->pieces->first); p && i < rec->count;
         p = p->next, ++i) {
        static const char *const kNames[] = {"?", "start", "end", "?", "text", "?", "?", "?", "ref"};
        const char *k = p->kind <= 8 ? kNames[p->kind] : p->kind == 0x10 ? "entend" : p->kind == 0x20 ? "unexp" : "?";
        if (!out.empty()) out += " ";
        out += std::string(k) + ":" + std::to_string(p->end);
        if (p->name) out += ":" + t.A(p->name);
    }
    return out;
}

}  // namespace

TEST(VezEvAttr, PiecesOfAValueWithAnEntity)
{
    Pull t;
    VezList *list = nullptr;
    VezEvAttr *rec = VezParseEvAttrMake(t.ctx, &list, "b", 0);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(VxpmListCount(list), 1u);
    EXPECT_EQ(VxpmListCount(rec->pieces), 1u);   // the empty piece
    std::string v;
    ASSERT_EQ(t.Read("\"x&e;y\"", rec, &v), 0u) << t.col.all;
    EXPECT_EQ(v, "xzy");
    EXPECT_EQ(Pieces(t, rec), "start:0 text:1 ref:1:e text:2 entend:2 text:3 end:3");
    EXPECT_EQ(rec->count, 7u);
    EXPECT_EQ(VxpmListCount(rec->pieces), 8u);    // one more than recorded
    EXPECT_EQ(rec->index, 0u);
    EXPECT_EQ(t.A(rec->value), v);
    ASSERT_NE(rec->textBuf, nullptr);
}

TEST(VezEvAttr, EdgeCases)
{
    struct Case {
        const char *text;
        const char *value;
        const char *pieces;
    };
    const Case cases[] = {
        {"\"\"", "", "start:0 end:0"},
        {"''", "", "start:0 end:0"},
        {"\"a&empty;b\"", "ab", "start:0 text:1 ref:1:empty entend:1 text:2 end:2"},
        {"\"&e;\"", "z", "start:0 ref:0:e text:1 entend:1 end:1"},
        {"\"&q;\"", "\"'", "start:0 ref:0:q text:2 entend:2 end:2"},   // quotes from an entity stay
        {"\"a&#65;b\"", "aAb", "start:0 text:1 text:3 end:3"},
        {"\"&lt;\"", "<", "start:0 ref:0:lt text:1 entend:1 end:1"},   // a reference to "<" is text
        {"\"\xC3\xA9&e;\"", "\xC3\xA9z", "start:0 text:2 ref:2:e text:3 entend:3 end:3"},   // offsets in bytes
        {"\"a\tb\nc\"", "a b c", "start:0 text:5 end:5"},
    };
    for (const Case &c : cases) {
        Pull t;
        VezList *list = nullptr;
        VezEvAttr *rec = VezParseEvAttrMake(t.ctx, &list, "b", 0);
        std::string v;
        ASSERT_EQ(t.Read(c.text, rec, &v), 0u) << c.text << t.col.all;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(Pieces(t, rec), c.pieces) << c.text;
    }
}

TEST(VezEvAttr, TextBufferHoldsTheLongestTextPiece)
{
    Pull t;
    VezList *list = nullptr;
    VezEvAttr *rec = VezParseEvAttrMake(t.ctx, &list, "b", 0);
    std::string v;
    ASSERT_EQ(t.Read("\"ab&e;cdefg\"", rec, &v), 0u);
    EXPECT_EQ(Pieces(t, rec), "start:0 text:2 ref:2:e text:3 entend:3 text:8 end:8");
    // The longest text piece (5 units) and a terminator, zeroed.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rec->textBuf[i], 0u);
}

TEST(VezEvAttr, UnexpandedReferences)
{
    Pull t(true, VEZ_PULL_ATTR_EVENTS);
    VezList *list = nullptr;
    VezEvAttr *rec = VezParseEvAttrMake(t.ctx, &list, "b", 0);
    std::string v;
    t.ctx->evUnexpandedRef = 0;
    ASSERT_EQ(t.Read("\"x&e;y\"", rec, &v), 0u) << t.col.all;
    EXPECT_EQ(v, "xey");
    EXPECT_EQ(Pieces(t, rec), "start:0 text:1 unexp:2:e text:3 end:3");
    EXPECT_EQ(t.ctx->evUnexpandedRef, 1u);
}

TEST(VezEvAttr, OutsidePullModeEntitiesExpandAndNoRecordIsNeeded)
{
    Pull t(false, 0);
    std::string v;
    ASSERT_EQ(t.Read("\"x&e;y\"", nullptr, &v), 0u);
    EXPECT_EQ(v, "xzy");
    Pull u(false, 0);
    ASSERT_EQ(u.Read("\"  a   b  \"", nullptr, &v, 1), 0u);
    EXPECT_EQ(v, "a b");
}

TEST(VezEvAttr, Errors)
{
    struct Case {
        const char *text;
        uint32_t rc;
    };
    const Case cases[] = {
        {"\"a<b\"", 244}, {"\"a&bad;b\"", 244}, {"\"a&;\"", 242}, {"\"a", 7}, {"\"&nosuch;\"", 226},
    };
    for (const Case &c : cases) {
        Pull t;
        VezList *list = nullptr;
        VezEvAttr *rec = VezParseEvAttrMake(t.ctx, &list, "b", 0);
        EXPECT_EQ(t.Read(c.text, rec, nullptr), c.rc) << c.text << t.col.all;
    }
    Pull t;
    void *v = nullptr;
    EXPECT_EQ(VezParseEvMultiAttrValue(t.ctx, 'x', &v, 0, nullptr), 243u);
    EXPECT_EQ(VezParseEvMultiAttrValue(nullptr, '"', &v, 0, nullptr), 1u);
}

TEST(VezEvAttr, NamespaceDeclarationRecords)
{
    Pull t;
    VezList *list = nullptr;
    VezEvAttr *a = VezParseEvAttrMake(t.ctx, &list, "xmlns:p", 6);
    VezEvAttr *b = VezParseEvAttrMake(t.ctx, &list, "xmlnt:p", 6);
    VezEvAttr *c = VezParseEvAttrMake(t.ctx, &list, "p:q", 2);
    EXPECT_EQ(a->nsDecl, 1u);
    EXPECT_EQ(b->nsDecl, 0u);
    EXPECT_EQ(c->nsDecl, 0u);
    EXPECT_EQ(VxpmListCount(list), 3u);
    EXPECT_EQ(VezParseEvAttrMake(t.ctx, nullptr, "a", 0), nullptr);
    // A long entity name is cut to the piece's 256-character buffer.
    std::string name(300, 'n');
    VezParseEvAttrPiece(t.ctx, c, VEZ_PIECE_ENTREF, 0, name.c_str());
    const VezEvAttrPiece *p = static_cast<const VezEvAttrPiece *>(c->pieces->first);
    EXPECT_EQ(strlen(static_cast<const char *>(p->name)), 255u);
}

TEST(VezEvAttr, Utf16DataCountsUnitsAndKeepsUnexpandedReferencesAsWritten)
{
    Pull t(true, VEZ_PULL_EXPAND | VEZ_PULL_ATTR_EVENTS, "UTF16");
    VezList *list = nullptr;
    VezEvAttr *rec = VezParseEvAttrMake(t.ctx, &list, t.E("b"), 0);
    std::string v;
    ASSERT_EQ(t.Read("\"\xC3\xA9x&e;y\"", rec, &v), 0u) << t.col.all;
    EXPECT_EQ(Pieces(t, rec), "start:0 text:2 ref:2:e text:3 entend:3 text:4 end:4");
    Pull u(true, VEZ_PULL_ATTR_EVENTS, "UTF16");
    VezEvAttr *r2 = VezParseEvAttrMake(u.ctx, &list, u.E("b"), 0);
    ASSERT_EQ(u.Read("\"x&e;y\"", r2, &v), 0u) << u.col.all;
    EXPECT_EQ(v, "x&e;y");
    EXPECT_EQ(Pieces(u, r2), "start:0 text:1 unexp:4:e text:5 end:5");
    // The namespace-declaration flag compares UTF-16 units.
    VezEvAttr *ns = VezParseEvAttrMake(u.ctx, &list, u.E("xmlns:p"), 12);
    EXPECT_EQ(ns->nsDecl, 1u);
}
