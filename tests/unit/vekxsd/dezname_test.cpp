// Schema name lookups on every road: QNames resolved through the
// namespace declarations of schema documents, global components found by
// kind in their target, and base chains walked.
#include "dezfix.h"

using dezfix::SchemaCtx;

namespace {

// The built-in XML Schema namespace with its types and anyType, and a
// schema document of the namespace urn:t with user types.
struct Names {
    SchemaCtx f;
    DezSchemaRec *user = nullptr;
    DezTypeRec *token = nullptr, *string = nullptr, *code = nullptr, *code2 = nullptr, *loopA = nullptr,
               *loopB = nullptr, *lost = nullptr, *anyType = nullptr;
    VezNode *root = nullptr, *deep = nullptr;

    explicit Names(const char *enc) : f(enc)
    {
        if (!f.sc) return;
        for (void *e = f.sc->xsSchema->types.first; e; e = static_cast<VezLink *>(e)->next) {
            DezTypeRec *t = static_cast<DezTypeRec *>(VxpmListObject(e));
            if (t->builtinId == DEZKW_token + 1) token = t;
            if (t->builtinId == DEZKW_string + 1) string = t;
        }
        anyType = f.sc->anyTypeDef;

        VezCtx *u = f.Parse("user.xsd",
                            "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' xmlns:t='urn:t'\n"
                            " xmlns:nowhere='urn:nowhere' targetNamespace='urn:t'>\n"
                            "<xs:simpleType name='code'/>\n"
                            "<inner xmlns:q='urn:t'><deep/></inner></xs:schema>",
                            true);
        root = VezGetDocumentElement(u);
        VezNode *st = VezGetFirstChild(root);
        deep = VezGetFirstChild(VezGetNextSibling(st));
        DezNew(f.sc, u, f.S("urn:t"), &user);
        code = Type(u, user, DEZ_TYPE_SIMPLE, f.S("code"), f.S("xs:token"), st);
        code2 = Type(u, user, DEZ_TYPE_SIMPLE, f.S("code2"), f.S("t:code"), st);
        loopA = Type(u, user, DEZ_TYPE_SIMPLE, f.S("loopA"), f.S("t:loopB"), st);
        loopB = Type(u, user, DEZ_TYPE_SIMPLE, f.S("loopB"), f.S("t:loopA"), st);
        lost = Type(u, user, DEZ_TYPE_SIMPLE, f.S("lost"), f.S("t:none"), st);
        EXPECT_EQ(DezHashTables(user, nullptr), 0u);
    }
    DezTypeRec *Type(VezCtx *doc, DezSchemaRec *s, int32_t kind, const void *name, const void *base, VezNode *node)
    {
        DezTypeRec *t = static_cast<DezTypeRec *>(VezMemAlloc(doc->mem, DEZ_MT(TYPE), 1, 1));
        t->kind = kind;
        t->name = name;
        t->baseName = base;
        t->node = node;
        t->doc = doc;
        VxpmListAppendObject(&s->types, t);
        return t;
    }
};

class DezNameRoad : public ::testing::TestWithParam<dezfix::Road> {};

TEST_P(DezNameRoad, TypeNames)
{
    Names n(GetParam().enc);
    SchemaCtx &f = n.f;
    ASSERT_NE(f.sc, nullptr);
    ASSERT_EQ(f.sc->errCount, 0u);
    const struct { const char *qname; VezNode *node; uint32_t rc; DezTypeRec *found; } rows[] = {
        {"t:code", n.root, 0, n.code},
        {"xs:token", n.root, 0, n.token},
        {"xs:anyType", n.root, 0, n.anyType},
        {"q:code", n.deep, 0, n.code},          // declared on an ancestor
        {"q:code", n.root, 22, nullptr},        // not in scope there
        {"xs:nosuch", n.root, 20, nullptr},
        {"nowhere:x", n.root, 23, nullptr},
        // A prefix that no ancestor declares is an error, not "no namespace".
        {"undeclared:code", n.root, 22, nullptr},
        {"t:code", nullptr, 22, nullptr},
        // No default namespace: no namespace, whose built-in schema has no such type.
        {"code", n.root, 20, nullptr},
        {"xml:lang", n.root, 20, nullptr}};
    for (const auto &r : rows) {
        uint32_t before = f.sc->errCount;
        DezTypeRec *t = n.anyType;
        EXPECT_EQ(VxsvFindTypeByName(f.sc, f.S(r.qname), r.node, &t), r.rc) << r.qname;
        EXPECT_EQ(t, r.found) << r.qname;
        if (r.rc) {
            ASSERT_EQ(f.sc->errCount, before + 1) << r.qname;
            EXPECT_EQ(f.sc->errs[before].number, r.rc) << r.qname;
        }
    }
    // Error 23 names the namespace; 22 the prefix.
    EXPECT_NE(std::string(f.sc->errs[2].text).find("urn:nowhere"), std::string::npos) << f.sc->errs[2].text;
    EXPECT_NE(std::string(f.sc->errs[3].text).find("undeclared"), std::string::npos) << f.sc->errs[3].text;
    // A malformed name is answered without a record.
    uint32_t before = f.sc->errCount;
    DezTypeRec *t = nullptr;
    EXPECT_EQ(VxsvFindTypeByName(f.sc, f.S("1bad:x"), n.root, &t), 246u);
    EXPECT_EQ(VxsvFindTypeByName(f.sc, f.S("a:b:c"), n.root, &t), 246u);
    EXPECT_EQ(f.sc->errCount, before);
    // The target namespace supplied by the caller of the load stands for
    // the missing default namespace.
    f.sc->curSchema = n.user;
    n.user->flags |= DEZ_SF_CALLER_NS;
    EXPECT_EQ(VxsvFindTypeByName(f.sc, f.S("code"), n.root, &t), 0u);
    EXPECT_EQ(t, n.code);
    f.sc->curSchema = nullptr;
}

TEST_P(DezNameRoad, TheXmlPrefixAndOtherKinds)
{
    Names n(GetParam().enc);
    SchemaCtx &f = n.f;
    ASSERT_NE(f.sc, nullptr);
    const void *local = nullptr;
    DezTargetRec *target = n.user->target;
    // The XML namespace is built in: xml:lang is its global attribute.
    EXPECT_EQ(DezFindSchemaByName(f.sc, f.S("xml:lang"), nullptr, &local, &target), 0u);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target, f.sc->xmlSchema->target);
    EXPECT_EQ(f.A(local), "lang");
    DezAttrRec *attr = nullptr;
    EXPECT_EQ(DezFindAttrByName(f.sc, f.S("xml:lang"), n.root, &attr), 0u);
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(f.A(attr->name), "lang");
    EXPECT_EQ(attr->type->builtinId, static_cast<int32_t>(DEZKW_language + 1));
    EXPECT_EQ(DezFindAttrByName(f.sc, f.S("t:a"), n.root, &attr), 26u);
    DezGrpRec *grp = nullptr;
    EXPECT_EQ(DezFindGrpByName(f.sc, f.S("t:g"), n.root, &grp), 25u);
    EXPECT_EQ(DezFindGrpByName(f.sc, f.S("xml:g"), n.root, &grp), 25u);
    DezAtgrpRec *ag = nullptr;
    EXPECT_EQ(DezFindAttrGrpByName(f.sc, f.S("t:ag"), n.root, &ag), 24u);
    EXPECT_EQ(f.sc->errCount, 4u);

    // Elements of the XML Schema namespace are the built-in declarations
    // of the schema elements, unless the schema for schemas is loaded.
    DezElemRec decl{};
    f.sc->schemaElems = VezHashMake(f.sc->work->xctx, f.sc->work->mem, 59);
    if (f.U16()) VezHashAdd2(f.sc->schemaElems, static_cast<const uint16_t *>(DezKw(f.sc, DEZKW_element)), &decl);
    else VezHashAdd(f.sc->schemaElems, static_cast<const char *>(DezKw(f.sc, DEZKW_element)), &decl);
    DezElemRec *e = nullptr;
    EXPECT_EQ(DezFindElemByName(f.sc, f.S("xs:element"), n.root, &e), 0u);
    EXPECT_EQ(e, &decl);
    f.sc->flags |= DEZ_CF_XS_TARGET;
    EXPECT_EQ(DezFindElemByName(f.sc, f.S("xs:element"), n.root, &e), 21u);
    EXPECT_EQ(e, nullptr);
    EXPECT_NE(std::string(f.sc->errs[f.sc->errCount - 1].text).find(" element "), std::string::npos);
}

TEST_P(DezNameRoad, BaseChains)
{
    Names n(GetParam().enc);
    SchemaCtx &f = n.f;
    ASSERT_NE(f.sc, nullptr);
    DezTypeRec *t = nullptr;
    EXPECT_EQ(DezBaseType(f.sc, n.code2, -1, &t), 0u);
    EXPECT_EQ(t, n.token);   // the built-in token, not string
    EXPECT_EQ(n.code2->base, n.code);
    EXPECT_EQ(DezBaseType(f.sc, n.code2, 1, &t), 0u);
    EXPECT_EQ(t, n.code);
    EXPECT_EQ(DezBaseType(f.sc, n.token, 1, &t), 0u);
    EXPECT_EQ(t, n.token);
    EXPECT_EQ(DezBaseType(f.sc, n.lost, -1, &t), 20u);
    EXPECT_EQ(t, nullptr);
    EXPECT_NE(std::string(f.sc->errs[0].text).find("t:none"), std::string::npos);
    // Two types that name each other as base end the walk with an error.
    EXPECT_EQ(DezBaseType(f.sc, n.loopA, -1, &t), static_cast<uint32_t>(DEZERR_NO_BASE));
    EXPECT_EQ(t, nullptr);
}

TEST_P(DezNameRoad, TheLastTargetOfANamespaceCounts)
{
    Names n(GetParam().enc);
    SchemaCtx &f = n.f;
    ASSERT_NE(f.sc, nullptr);
    DezTargetRec later{};
    later.ns = f.S("urn:t");
    VxpmListAppendObject(f.sc->targets, &later);
    DezTargetRec *t = nullptr;
    EXPECT_EQ(DezFindSchemas(f.sc, f.S("urn:t"), &t), 1);
    EXPECT_EQ(t, &later);
    // No namespace is the built-in no-namespace schema's target.
    EXPECT_EQ(DezFindSchemas(f.sc, nullptr, &t), 1);
    EXPECT_EQ(t, f.sc->noNsSchema->target);
    DezTypeRec *type = nullptr;
    EXPECT_EQ(VxsvFindTypeByName(f.sc, f.S("t:code"), n.root, &type), 20u);
    VxpmListDeleteObject(f.sc->targets, &later);
}

INSTANTIATE_TEST_SUITE_P(Roads, DezNameRoad, ::testing::ValuesIn(dezfix::kRoads), dezfix::RoadName);

}  // namespace
