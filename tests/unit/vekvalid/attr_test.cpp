// Attribute validity: required and fixed attributes, undeclared
// attributes, the value rules of every type, IDs and forward references,
// the checks at the end of the DTD and of the document.
#include "validtest.h"

#include <string>

namespace {

// Attribute types and default kinds.
enum : uint32_t { CDATA = 0, ENUM = 1, ID = 2, IDREF = 3, IDREFS = 4, ENTITY = 5, ENTITIES = 6, NOTATION = 7,
                  NMTOKEN = 8, NMTOKENS = 9 };
enum : uint32_t { VALUE = 0, REQUIRED = 1, IMPLIED = 2, FIXED = 3 };

// An ID entered in the ID table the way element creation enters it.
void AddId(Dtd &t, const char *value)
{
    if (!t.d.idTable) t.d.idTable = VezHashMake(t.x, t.d.mem, 0);
    void *v = t.S(value);
    if (t.U16()) VezHashAdd2(t.d.idTable, static_cast<const uint16_t *>(v), v);
    else VezHashAdd(t.d.idTable, static_cast<const char *>(v), v);
}

struct ValueCase {
    uint32_t    type;
    const char *tokens;   // enumeration
    const char *value;
    uint32_t    expect;
    const char *text;     // part of the message, or NULL
};

// Value rules by type, with an ID table holding "id1" and the entities
// and notations of SetUp.
const ValueCase kValues[] = {
    {CDATA, nullptr, " any <thing> ", 0, nullptr},
    {ENUM, "a b", "a", 0, nullptr},
    {ENUM, "a b", "b", 0, nullptr},
    {ENUM, "a b", "c", 114, nullptr},
    {ENUM, "a b", "a b", 111, "ENUM"},
    {ID, nullptr, "x1", 0, nullptr},
    {ID, nullptr, "1x", 110, "invalid ID: 1x"},
    {ID, nullptr, "a:b", 0, nullptr},
    {IDREF, nullptr, "id1", 0, nullptr},
    {IDREF, nullptr, "1x", 110, "invalid IDREF: 1x"},
    {IDREF, nullptr, "later", 0, nullptr},            // kept for the end of the document
    {IDREFS, nullptr, "id1 id1", 0, nullptr},
    {IDREFS, nullptr, "id1  id1", 110, "invalid IDREF: "},  // an empty token between two blanks
    {IDREFS, nullptr, "id1 id1 ", 0, nullptr},        // a trailing blank adds no token
    // A tab left in a normalised value came from a character reference:
    // it separates no names (XML 1.0, 3.3.3).
    {IDREFS, nullptr, "id1\tid1", 110, "invalid IDREF"},
    {IDREFS, nullptr, "id1 id1", 0, nullptr},
    {NMTOKENS, nullptr, "1\t2", 111, "attribute value"},
    {IDREFS, nullptr, "", 124, nullptr},
    {ENTITY, nullptr, "pic", 0, nullptr},
    {ENTITY, nullptr, "txt", 119, nullptr},
    {ENTITY, nullptr, "lost", 120, nullptr},
    {ENTITY, nullptr, "nosuch", 118, "entity nosuch is not declared"},
    {ENTITY, nullptr, "-x", 110, "invalid ENTITY: -x"},
    {ENTITIES, nullptr, "pic pic", 0, nullptr},
    {ENTITIES, nullptr, "pic txt", 119, nullptr},
    {ENTITIES, nullptr, "", 124, nullptr},
    {NOTATION, nullptr, "gif", 0, nullptr},
    {NOTATION, nullptr, "png", 121, "notation png is not declared"},
    {NMTOKEN, nullptr, "-1.x:", 0, nullptr},
    {NMTOKEN, nullptr, "a b", 111, "attribute value"},
    {NMTOKEN, nullptr, "", 111, nullptr},
    {NMTOKENS, nullptr, "1 2 -3", 0, nullptr},
    {NMTOKENS, nullptr, "1 $", 111, "attribute value"},
    {NMTOKENS, nullptr, " 1", 111, nullptr},
};

void Entities(Dtd &t)
{
    int added = 0;
    ASSERT_EQ(VxpmAddEntity(&t.d, t.S("txt"), VEZ_ENT_INTERNAL | VEZ_ENT_GENERAL, t.S("text"), nullptr, nullptr, nullptr,
                            t.x->dataLid, &added), 0u);
    ASSERT_EQ(VxpmAddEntity(&t.d, t.S("pic"), VEZ_ENT_EXTERNAL | VEZ_ENT_GENERAL, nullptr, t.S("p.gif"), nullptr,
                            t.S("gif"), nullptr, &added), 0u);
    ASSERT_EQ(VxpmAddEntity(&t.d, t.S("lost"), VEZ_ENT_EXTERNAL | VEZ_ENT_GENERAL, nullptr, t.S("l.png"), nullptr,
                            t.S("png"), nullptr, &added), 0u);
    ASSERT_EQ(VezParseAddNotation(&t.d, t.S("gif"), nullptr, t.S("g.txt")), 0u);
}

}  // namespace

TEST(VxpvAttr, ValueRulesByType)
{
    for (const char *enc : {"UTF8", "UTF16", "US7ASCII"}) {
        for (const ValueCase &c : kValues) {
            Dtd t(enc);
            Entities(t);
            AddId(t, "id1");
            ASSERT_EQ(t.Element("e", "EMPTY"), 0u);
            ASSERT_EQ(t.Attr("e", "v", c.type, IMPLIED, nullptr, c.tokens), 0u);
            uint32_t rc = VxpvAttrFixReqVal(&t.d, t.Decl("e"), t.Attrs({{"v", c.value}}));
            EXPECT_EQ(rc, c.expect) << enc << " type " << c.type << " [" << c.value << "] " << t.col.all;
            if (c.text) {
                EXPECT_NE(t.col.all.find(c.text), std::string::npos) << enc << " " << t.col.all;
            }
        }
    }
}

TEST(VxpvAttr, RequiredFixedAndUndeclared)
{
    Dtd t;
    ASSERT_EQ(t.Element("e", "EMPTY"), 0u);
    ASSERT_EQ(t.Attr("e", "r", CDATA, REQUIRED), 0u);
    ASSERT_EQ(t.Attr("e", "f", CDATA, FIXED, "1"), 0u);
    VezElementDecl *e = t.Decl("e");
    EXPECT_EQ(VxpvAttrFixReqVal(&t.d, e, t.Attrs({{"r", "x"}})), 0u);           // fixed absent: no error
    EXPECT_EQ(VxpvAttrFixReqVal(&t.d, e, t.Attrs({{"r", "x"}, {"f", "1"}})), 0u);
    EXPECT_EQ(VxpvAttrFixReqVal(&t.d, e, t.Attrs({{"r", "x"}, {"f", "2"}})), 116u);
    EXPECT_NE(t.col.all.find("attribute f of element e has the value \"2\" instead of its fixed value \"1\""),
              std::string::npos) << t.col.all;
    EXPECT_EQ(VxpvAttrFixReqVal(&t.d, e, t.Attrs({{"f", "1"}})), 115u);
    EXPECT_NE(t.col.all.find("required attribute r of element e is missing"), std::string::npos) << t.col.all;
    EXPECT_EQ(VxpvAttrFixReqVal(&t.d, e, t.Attrs({{"r", "x"}, {"zz", "1"}})), 106u);
    EXPECT_NE(t.col.all.find("attribute zz is not declared for element e"), std::string::npos) << t.col.all;
    // A namespace declaration is an attribute like any other.
    EXPECT_EQ(VxpvAttrFixReqVal(&t.d, e, t.Attrs({{"r", "x"}, {"xmlns", "urn:x"}})), 106u);
    // An element without attribute declarations takes none.
    ASSERT_EQ(t.Element("bare", "EMPTY"), 0u);
    EXPECT_EQ(VxpvAttrFixReqVal(&t.d, t.Decl("bare"), nullptr), 0u);
    EXPECT_EQ(VxpvAttrFixReqVal(&t.d, t.Decl("bare"), t.Attrs({{"a", "1"}})), 106u);
    // Missing arguments.
    EXPECT_EQ(VxpvAttrFixReqVal(nullptr, e, nullptr), 1u);
    EXPECT_EQ(VxpvAttrFixReqVal(&t.d, nullptr, t.Attrs({{"a", "1"}})), 0u);
    EXPECT_EQ(VxpvAttrValueIDref(nullptr, "a"), 1u);
    EXPECT_EQ(VxpvAttrValueNmtoken(nullptr, "a"), 1u);
    EXPECT_EQ(VxpvAttrValueNotation(nullptr, "a"), 1u);
    EXPECT_EQ(VxpvAttrValueEntity(&t.d, nullptr, nullptr, "a"), 1u);
    EXPECT_EQ(VxpvMultiCheck(&t.d, e, nullptr, "a"), 1u);
}

TEST(VxpvAttr, ForwardReferencesAreCheckedAtTheEnd)
{
    for (const char *enc : {"UTF8", "UTF16"}) {
        Dtd t(enc);
        ASSERT_EQ(t.Element("e", "EMPTY"), 0u);
        ASSERT_EQ(t.Attr("e", "r", IDREF, IMPLIED), 0u);
        ASSERT_EQ(t.Attr("e", "rs", IDREFS, IMPLIED), 0u);
        VezElementDecl *e = t.Decl("e");
        // Before any ID: no Name test, the value waits for the end.
        EXPECT_EQ(VxpvAttrFixReqVal(&t.d, e, t.Attrs({{"r", "1x"}})), 0u);
        EXPECT_EQ(VxpvAttrFixReqVal(&t.d, e, t.Attrs({{"r", "ahead"}, {"rs", "b c"}})), 0u);
        EXPECT_EQ(VxpmListCount(t.d.fwdRefs), 4u);
        AddId(t, "ahead");
        AddId(t, "b");
        AddId(t, "c");
        EXPECT_EQ(VxpvAttrFixReqVal(&t.d, e, t.Attrs({{"r", "b"}})), 0u);
        EXPECT_EQ(VxpmListCount(t.d.fwdRefs), 4u);      // found at once
        // 1x is still unknown at the end: 122 with the value.
        EXPECT_EQ(VxpmValidateDocument(&t.d), 122u) << enc;
        EXPECT_NE(t.col.all.find("no element has the ID 1x"), std::string::npos) << t.col.all;
        VxpvFreeRefs(&t.d);
        EXPECT_EQ(t.d.fwdRefs, nullptr);
        EXPECT_EQ(VxpmValidateDocument(&t.d), 0u);
        // After an ID exists a bad name is refused at once.
        EXPECT_EQ(VxpvAttrFixReqVal(&t.d, e, t.Attrs({{"r", "1x"}})), 110u);
    }
}

TEST(VxpvAttr, EndOfDtdChecksIdDeclarationsAndFixedDefaults)
{
    struct Case {
        uint32_t type, defKind;
        const char *def;
        uint32_t type2;   // a second attribute's type (99: none)
        uint32_t expect;
    };
    const Case cases[] = {
        {ID, REQUIRED, nullptr, 99, 0},
        {ID, IMPLIED, nullptr, 99, 0},
        {ID, VALUE, "x", 99, 113},
        {ID, FIXED, "x", 99, 113},
        {ID, IMPLIED, nullptr, ID, 112},
        {NMTOKEN, FIXED, "a b", 99, 111},    // fixed defaults obey their type
        {NMTOKEN, VALUE, "a b", 99, 0},      // other defaults are not checked
        {ENUM, FIXED, "c", 99, 114},
    };
    for (const Case &c : cases) {
        Dtd t;
        ASSERT_EQ(t.Element("e", "EMPTY"), 0u);
        ASSERT_EQ(t.Attr("e", "a", c.type, c.defKind, c.def, c.type == ENUM ? "a b" : nullptr), 0u);
        if (c.type2 != 99) {
            ASSERT_EQ(t.Attr("e", "b", c.type2, IMPLIED), 0u);
        }
        EXPECT_EQ(t.Guard([&]() { return VxpmDTDEnd(&t.d); }), c.expect) << c.type << " " << c.defKind;
        if (c.expect == 113) {
            EXPECT_NE(t.col.all.find("ID attribute a of element e must be declared"), std::string::npos);
        }
        if (c.expect == 112) {
            EXPECT_NE(t.col.all.find("element e has more than one attribute of type ID"), std::string::npos);
        }
    }
    // An IDREF default not yet among the IDs waits for the end.
    Dtd t;
    ASSERT_EQ(t.Element("e", "EMPTY"), 0u);
    ASSERT_EQ(t.Attr("e", "a", IDREF, FIXED, "there"), 0u);
    EXPECT_EQ(t.Guard([&]() { return VxpmDTDEnd(&t.d); }), 0u);
    EXPECT_EQ(VxpmListCount(t.d.fwdRefs), 1u);
    // Without validation nothing is checked.
    Dtd n("UTF8", false);
    ASSERT_EQ(n.Element("e", "EMPTY"), 0u);
    ASSERT_EQ(n.Attr("e", "a", ID, VALUE, "x"), 0u);
    EXPECT_EQ(n.Guard([&]() { return VxpmDTDEnd(&n.d); }), 0u);
}

TEST(VxpvAttr, StandaloneAndDocumentEnd)
{
    Dtd t;
    EXPECT_EQ(VxpvStandalone(&t.d, nullptr), 102u);
    EXPECT_EQ(VxpvStandalone(&t.d, t.d.dtd), 0u);
    EXPECT_EQ(VxpmValidateDocument(&t.d), 0u);
    VezMemFreeDTD(&t.d, &t.d.dtd);
    EXPECT_EQ(VxpmValidateDocument(&t.d), 0u);
}
