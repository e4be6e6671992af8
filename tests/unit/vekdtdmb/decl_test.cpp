// What the declarations record in the DTD model: entity values and their
// kinds, notations with their nodes and SAX calls, attribute definitions
// with their types and defaults (also for element types declared later),
// content-model trees, defaulted attributes on parsed elements, and the
// nodes under the document-type node.
#include "vekdtdmb_test.h"

namespace {

// Joins the direct text and CDATA children in order. Text inside child elements is left out, so
// callers compare only what the element itself holds.
std::string Text(Doc &d, const VezNode *n)
{
    std::string out;
    for (VezNode *k : Kids(n))
        if (k->type == VEZ_TEXT || k->type == VEZ_CDATA) out += d.Str(k->value);
    return out;
}

// Returns "(none)" for a missing attribute, so absence can be told from an empty value. *specified
// is written only when the name is found; otherwise the caller's value stands.
std::string Attr(Doc &d, const VezNode *elem, const char *name, bool *specified = nullptr)
{
    const VezList *l = static_cast<const VezList *>(elem->attrs);
    // The list entry itself is read as a VezNode to reach the next link, while VxpmListObject
    // gives the attribute node that carries name, value and flags. A null list skips the loop.
    for (void *e = l ? l->first : nullptr; e; e = static_cast<VezNode *>(e)->next) {
        VezNode *a = static_cast<VezNode *>(VxpmListObject(e));
        if (d.Str(a->name) == name) {
            if (specified) *specified = (a->flags & VEZ_NF_SPECIFIED) != 0;
            return d.Str(a->value);
        }
    }
    return "(none)";
}

}  // namespace

TEST(VezDtdMulti, DeclaredEntitiesWorkInDocuments)
{
    // Two data encodings times two input encodings give four parses of the same text. The cast is
    // needed because a braced list of nullptr and a string literal has no common type to deduce.
    for (const char *enc : {static_cast<const char *>(nullptr), "UTF-16"}) {
        for (bool u16in : {false, true}) {
            SCOPED_TRACE(std::string(enc ? enc : "UTF-8") + (u16in ? " UTF-16 input" : ""));
            Doc d(enc);
            // n refers to e and w, so expansion has to nest: &e;|&n; becomes x<y, the bar, then
            // x<y-we followed by the two characters given by number.
            std::string doc = "<!DOCTYPE a [<!ENTITY e \"x&lt;y\"><!ENTITY w 'we&#x20AC;&#x1F600;'>"
                              "<!ENTITY % p 'ENTITY'><!ENTITY n '&e;-&w;'>]><a>&e;|&n;</a>";
            ASSERT_EQ(d.Parse(u16in ? ToUtf16(doc) : doc), 0u) << d.errs.all;
            ASSERT_NE(d.ctx->docElement, nullptr);
            // The UTF-16 string shows the two bytes of each unit swapped: U+20AC appears as AC20,
            // and U+1F600, the surrogate pair D83D DE00, as 3DD8 and 00DE.
            std::string want = d.U16() ? "x<y|x<y-we\\uAC20\\u3DD8\\u00DE" : "x<y|x<y-we\xE2\x82\xAC\xF0\x9F\x98\x80";
            EXPECT_EQ(Text(d, d.ctx->docElement), want);
            // A character reference is replaced when declared; an entity
            // reference stays as written; a parameter entity's text has a
            // space at each end, its value has none.
            EXPECT_EQ(d.Str(d.Entity("e")->value), "x&lt;y");
            EXPECT_EQ(d.Entity("e")->kind, VEZ_ENT_INTERNAL | VEZ_ENT_GENERAL | VEZ_ENT_PARSED);
            EXPECT_EQ(d.Str(d.Entity("p", 1)->text), " ENTITY ");
            EXPECT_EQ(d.Str(d.Entity("p", 1)->value), "ENTITY");
            EXPECT_EQ(d.Entity("p", 1)->kind, VEZ_ENT_INTERNAL | VEZ_ENT_PARAMETER | VEZ_ENT_PARSED);
            // General and parameter entities have separate name spaces: p is found only when the
            // second argument asks for parameter entities.
            EXPECT_EQ(d.Entity("p"), nullptr);
        }
    }
    Doc d;
    // Neither entity is referenced, so only the stored values are tested. &#60; is a character
    // reference and is already < here, whereas &amp; is an entity reference and keeps its five
    // characters.
    ASSERT_EQ(d.Parse("<!DOCTYPE a [<!ENTITY lt2 '&#60;'><!ENTITY amp2 '&amp;'>]><a/>"), 0u) << d.errs.all;
    EXPECT_EQ(d.Str(d.Entity("lt2")->value), "<");
    EXPECT_EQ(d.Str(d.Entity("amp2")->value), "&amp;");
    // Texts of characters that take three bytes each in UTF-8 data.
    VezClean(d.ctx);
    const std::string euro = "\xE2\x82\xAC";
    // Three characters take nine bytes in the entity value, so a length counted in characters
    // where bytes are meant would cut the text. The attribute default takes the other path,
    // through the ATTLIST, to the parsed element.
    ASSERT_EQ(d.Parse("<!DOCTYPE a [<!ENTITY eu '" + euro + euro + euro + "'><!ELEMENT a EMPTY><!ATTLIST a x CDATA '" +
                      euro + "'>]><a/>"),
              0u)
        << d.errs.all;
    EXPECT_EQ(d.Str(d.Entity("eu")->value), euro + euro + euro);
    ASSERT_NE(d.ctx->docElement, nullptr);
    EXPECT_EQ(Attr(d, d.ctx->docElement, "x"), euro);
}

TEST(VezDtdMulti, EntityAndNotationDeclarationsAreRecorded)
{
    Doc d;
    // The parse must return 0 although pic names the notation gif before its declaration and both
    // e and gif are declared twice. No entity is referenced, so the external identifiers are only
    // recorded.
    ASSERT_EQ(d.Parse("<!DOCTYPE a [\n"
                      "<!ENTITY ext SYSTEM 'ext.xml'>\n"
                      "<!ENTITY pub PUBLIC '-//P//E' \"pub.xml\">\n"
                      "<!ENTITY pic SYSTEM 'pic.gif' NDATA gif>\n"
                      "<!ENTITY % pe SYSTEM 'pe.ent'>\n"
                      "<!ENTITY e 'first'><!ENTITY e 'second'>\n"
                      "<!NOTATION gif SYSTEM 'viewer'>\n"
                      "<!NOTATION gif PUBLIC 'other'>\n"
                      "<!NOTATION jpg PUBLIC '-//J' 'jv'>\n"
                      "]><a/>"),
              0u)
        << d.errs.all;
    VezEntity *ext = d.Entity("ext");
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->kind, VEZ_ENT_EXTERNAL | VEZ_ENT_GENERAL | VEZ_ENT_PARSED);
    EXPECT_EQ(d.Str(ext->sysId), "ext.xml");
    // A SYSTEM identifier leaves the public one a null pointer, not an empty string.
    EXPECT_EQ(ext->pubId, nullptr);
    EXPECT_STREQ(ext->sysIdUtf8, "ext.xml");
    EXPECT_EQ(d.Str(d.Entity("pub")->pubId), "-//P//E");
    EXPECT_EQ(d.Str(d.Entity("pub")->sysId), "pub.xml");
    EXPECT_EQ(d.Entity("pic")->kind, VEZ_ENT_EXTERNAL | VEZ_ENT_GENERAL | VEZ_ENT_UNPARSED);
    EXPECT_EQ(d.Str(d.Entity("pic")->notation), "gif");
    EXPECT_EQ(d.Entity("pe", 1)->kind, VEZ_ENT_EXTERNAL | VEZ_ENT_PARAMETER | VEZ_ENT_PARSED);
    EXPECT_EQ(d.Str(d.Entity("e")->value), "first");   // the first declaration binds
    // The notation table keeps the first record; every declaration makes
    // a node.
    VezNotation *gif = static_cast<VezNotation *>(VezHashFind(d.ctx->dtd->notations, "gif"));
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(d.Str(gif->sysId), "viewer");
    // The second gif declaration carries a public identifier. If it overwrote the first record or
    // were merged into it, this pointer would no longer be null.
    EXPECT_EQ(gif->pubId, nullptr);
    VezNotation *jpg = static_cast<VezNotation *>(VezHashFind(d.ctx->dtd->notations, "jpg"));
    ASSERT_NE(jpg, nullptr);
    EXPECT_EQ(d.Str(jpg->pubId), "-//J");
    EXPECT_EQ(d.Str(jpg->sysId), "jv");
    // Two names but three nodes: gif, gif again, and jpg.
    EXPECT_EQ(VxpmListCount(d.ctx->dtd->notationNodes), 3u);
    // The document-type node holds the entity and notation nodes.
    ASSERT_NE(d.ctx->doctype, nullptr);
    int entities = 0, notations = 0;
    for (VezNode *k : Kids(d.ctx->doctype)) {
        if (k->type == VEZ_ENTITY) ++entities;
        if (k->type == VEZ_NOTATION) {
            ++notations;
            if (d.Str(k->name) == "jpg") {
                // Notation nodes reuse general node fields: decl holds the public identifier and
                // attrs the system identifier. So attrs is not an attribute list here, and Attr
                // must not be called on such a node.
                EXPECT_EQ(d.Str(k->decl), "-//J");
                EXPECT_EQ(d.Str(k->attrs), "jv");
            }
        }
    }
    // The four are the general entities ext, pub, pic and e. The parameter entity pe is recorded
    // in the DTD but adds nothing to this count.
    EXPECT_EQ(entities, 4);   // the repeated e makes none
    EXPECT_EQ(notations, 3);
}

namespace {

// Serves as the user context of the SAX calls. With refuseAt at 0 no call is refused, because the
// counter is already at least 1 when it is compared.
struct SaxRec {
    int notations = 0;
    int refuseAt = 0;
    std::vector<std::string> names;
    static int Notation(void *c, const void *name, const void *, const void *)
    {
        SaxRec *r = static_cast<SaxRec *>(c);
        // Reading the name as a plain C string works because these parses use the default data
        // encoding; UTF-16 data would need another conversion.
        r->names.push_back(static_cast<const char *>(name));
        // A nonzero result refuses the declaration. With refuseAt = 2 the first call compares 1
        // with 2 and returns 0, the second compares 2 with 2 and returns 1.
        return ++r->notations == r->refuseAt;
    }
};

}  // namespace

TEST(VezDtdMulti, NotationCallbacksAndRefusal)
{
    // Zeroed first, so that every callback except the one set below is null.
    VezSaxCallbacks sax = {};
    sax.notationDecl = &SaxRec::Notation;
    SaxRec rec;
    // The repeated n is reported as well, so the calls are n, n, m.
    const char *doc = "<!DOCTYPE a [<!NOTATION n SYSTEM 'x'><!NOTATION n SYSTEM 'y'><!NOTATION m PUBLIC 'p'>]><a/>";
    {
        Doc d(nullptr, nullptr, 0, &sax, &rec);
        EXPECT_EQ(d.Parse(doc), 0u) << d.errs.all;
        EXPECT_EQ(rec.notations, 3);
        ASSERT_EQ(rec.names.size(), 3u);
        EXPECT_EQ(rec.names[1], "n");
    }
    // The count has to start again from 0. Left at 3 it would go on to 4 and never meet refuseAt.
    rec = SaxRec();
    rec.refuseAt = 2;
    Doc d(nullptr, nullptr, 0, &sax, &rec);
    EXPECT_EQ(d.Parse(doc), 222u);
    // The refusal of the second n ends the parse with 222, so m is not reported.
    EXPECT_EQ(rec.notations, 2);
}

TEST(VezDtdMulti, AttributeDefinitionsAndDefaults)
{
    Doc d;
    // Definitions for a come both before and after its ELEMENT declaration and must end in one
    // list. For a repeated name the first definition binds, so 'dropped' and 'later' must not show
    // up. The notation gif is again declared after its use in o.
    ASSERT_EQ(d.Parse("<!DOCTYPE a [\n"
                      "<!ATTLIST a early CDATA 'e1'>\n"
                      "<!ATTLIST a early CDATA 'dropped' second NMTOKEN #IMPLIED>\n"
                      "<!ATTLIST b>\n"
                      "<!ELEMENT a ANY>\n"
                      "<!ATTLIST a c CDATA '  x \t y  ' t NMTOKENS '  x   y  ' r IDREFS #IMPLIED\n"
                      "  i ID #IMPLIED f IDREF #IMPLIED n ENTITY #IMPLIED s ENTITIES #IMPLIED k NMTOKEN #IMPLIED\n"
                      "  e (one|two) 'two' o NOTATION (gif) #IMPLIED q CDATA #REQUIRED x CDATA #FIXED 'fx'\n"
                      "  c CDATA 'later'>\n"
                      "<!NOTATION gif SYSTEM 'g'>\n"
                      "]>\n<a q='1' x='fx' c='given'/>"),
              0u)
        << d.errs.all;
    VezElementDecl *a = d.Element("a");
    ASSERT_NE(a, nullptr);
    struct Want { const char *name; uint32_t type; uint32_t defKind; const char *def; };
    // Rows are in declaration order, with early and second first. Read against the DTD above,
    // defKind is 0 for a plain default, 1 for #REQUIRED, 2 for #IMPLIED and 3 for #FIXED. The tab
    // in the CDATA default of c becomes a space but all spaces stay, while the NMTOKENS default of
    // t is also trimmed and collapsed to "x y".
    const Want want[] = {
        {"early", 0, 0, "e1"},  {"second", 8, 2, nullptr}, {"c", 0, 0, "  x   y  "}, {"t", 9, 0, "x y"},
        {"r", 4, 2, nullptr},   {"i", 2, 2, nullptr},      {"f", 3, 2, nullptr},       {"n", 5, 2, nullptr},
        {"s", 6, 2, nullptr},   {"k", 8, 2, nullptr},      {"e", 1, 0, "two"},          {"o", 7, 2, nullptr},
        {"q", 0, 1, nullptr},   {"x", 0, 3, "fx"},
    };
    size_t i = 0;
    for (VezAttrDecl *ad = static_cast<VezAttrDecl *>(a->attrs ? a->attrs->first : nullptr); ad; ad = ad->next, ++i) {
        // Stops before want[i] would be read past its end if the list is too long. A list that is
        // too short is caught by the count after the loop.
        ASSERT_LT(i, sizeof want / sizeof want[0]);
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(d.Str(ad->name), want[i].name);
        EXPECT_EQ(ad->type, want[i].type);
        EXPECT_EQ(ad->defKind, want[i].defKind);
        // Str gives "(null)" for a null pointer, so a missing default differs from an empty one.
        EXPECT_EQ(d.Str(ad->defValue), want[i].def ? want[i].def : "(null)");
        if (ad->type == 1) {
            ASSERT_EQ(VxpmListCount(ad->enumValues), 2u);
            EXPECT_EQ(d.Str(VxpmListObject(ad->enumValues->first)), "one");
        }
    }
    EXPECT_EQ(i, sizeof want / sizeof want[0]);
    // Defaults appear on the parsed element, marked not specified.
    VezNode *el = d.ctx->docElement;
    ASSERT_NE(el, nullptr);
    // Starts as true so that the false below proves Attr wrote it; the later check on c then needs
    // it to change back.
    bool spec = true;
    EXPECT_EQ(Attr(d, el, "early", &spec), "e1");
    EXPECT_FALSE(spec);
    EXPECT_EQ(Attr(d, el, "t"), "x y");
    EXPECT_EQ(Attr(d, el, "e"), "two");
    EXPECT_EQ(Attr(d, el, "c", &spec), "given");
    EXPECT_TRUE(spec);
    EXPECT_EQ(Attr(d, el, "second"), "(none)");
    EXPECT_EQ(Attr(d, el, "i"), "(none)");
    // Nothing may be left waiting at the end, even though early and second came before their
    // element type and b has an ATTLIST without definitions.
    EXPECT_EQ(d.ctx->waitingAttrs, nullptr);
}

TEST(VezDtdMulti, ContentModelTrees)
{
    for (const char *enc : {static_cast<const char *>(nullptr), "UTF-16"}) {
        SCOPED_TRACE(enc ? enc : "UTF-8");
        Doc d(enc);
        ASSERT_EQ(d.Parse("<!DOCTYPE a [\n"
                          "<!ELEMENT s (a, b, c)>\n"
                          "<!ELEMENT c (a | (b, c)*)+>\n"
                          "<!ELEMENT one (a)>\n"
                          "<!ELEMENT opt ( a )?>\n"
                          "<!ELEMENT m1 (#PCDATA)>\n"
                          "<!ELEMENT m2 (#PCDATA)*>\n"
                          "<!ELEMENT m3 ( #PCDATA | a | b )*>\n"
                          "<!ELEMENT e EMPTY>\n"
                          "<!ELEMENT y ANY >\n"
                          "<!ELEMENT n ((a?,b*)|c+)>\n"
                          "]><s/>"),
                  0u)
            << d.errs.all;
        struct Want { const char *name; uint32_t kind; const char *model; };
        // Trees are binary and group to the left, so (a, b, c) becomes SEQ(SEQ(a,b),c).
        // Parentheses around a single name add no node. (#PCDATA) and (#PCDATA)* give the same
        // starred tree, and EMPTY and ANY have no model, printed as "-".
        const Want want[] = {
            {"s", 3, "SEQ(SEQ(a,b),c)"},
            {"c", 3, "PLUS(OR(a,STAR(SEQ(b,c))))"},
            {"one", 3, "a"},
            {"opt", 3, "OPT(a)"},
            {"m1", 2, "STAR(#PCDATA)"},
            {"m2", 2, "STAR(#PCDATA)"},
            {"m3", 2, "STAR(OR(OR(#PCDATA,a),b))"},
            {"e", 0, "-"},
            {"y", 1, "-"},
            {"n", 3, "OR(SEQ(OPT(a),STAR(b)),PLUS(c))"},
        };
        for (const Want &w : want) {
            SCOPED_TRACE(w.name);
            VezElementDecl *e = d.Element(w.name);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->content, w.kind);
            EXPECT_EQ(d.Model(e->model), w.model);
        }
        // Operands know their group.
        VezNode *m = d.Element("s")->model;
        VezContentParticle *cp = static_cast<VezContentParticle *>(m->decl);
        EXPECT_EQ(cp->second->parent, m);
        EXPECT_EQ(static_cast<VezContentParticle *>(cp->first->decl)->first->parent, cp->first);
        // Numbers follow the order of declaration from 1; n is the tenth ELEMENT.
        EXPECT_EQ(d.Element("s")->number, 1u);
        EXPECT_EQ(d.Element("n")->number, 10u);
    }
}

TEST(VezDtdMulti, DoctypeNodeHoldsTheDeclarations)
{
    Doc d;
    ASSERT_EQ(d.Parse("<!DOCTYPE doc PUBLIC '-//D' 'd.dtd' [<!--c--><?p d?><!ELEMENT doc ANY>"
                      "<!ATTLIST doc x CDATA #IMPLIED><!ENTITY e 'v'><!NOTATION n SYSTEM 's'>]><doc/>"),
              0u)
        << d.errs.all;
    VezNode *dt = d.ctx->doctype;
    ASSERT_NE(dt, nullptr);
    EXPECT_EQ(d.Str(dt->name), "doc");
    // As with notation nodes, decl holds the public identifier and attrs the system identifier.
    EXPECT_EQ(d.Str(dt->decl), "-//D");
    EXPECT_EQ(d.Str(dt->attrs), "d.dtd");
    std::vector<uint8_t> kinds;
    for (VezNode *k : Kids(dt)) kinds.push_back(k->type);
    // Comparing whole vectors checks the order and also that nothing else hangs under the node.
    std::vector<uint8_t> want = {VEZ_COMMENT, VEZ_PI, VEZ_ELEMDECL, VEZ_ATTRDECL, VEZ_ENTITY, VEZ_NOTATION};
    EXPECT_EQ(kinds, want);
    EXPECT_EQ(d.Str(d.ctx->docSysId), "d.dtd");
    EXPECT_EQ(d.Str(d.ctx->docPubId), "-//D");
    EXPECT_EQ(d.Str(d.ctx->dtd->name), "doc");
    // Without an internal subset and without validation no node is made.
    VezClean(d.ctx);
    // The DTD model exists even so; only the tree node is left out. Code that needs the
    // declarations must therefore not rely on doctype being set.
    ASSERT_EQ(d.Parse("<!-- lead --><!DOCTYPE doc SYSTEM 'd.dtd'><doc/>"), 0u) << d.errs.all;
    EXPECT_EQ(d.ctx->doctype, nullptr);
    EXPECT_NE(d.ctx->dtd, nullptr);
    // No declaration at all: nothing consumed, the comment stays a node.
    VezClean(d.ctx);
    ASSERT_EQ(d.Parse("<!-- lead --><doc/>"), 0u) << d.errs.all;
    EXPECT_EQ(d.ctx->doctype, nullptr);
    ASSERT_EQ(Kids(d.ctx->document).size(), 2u);
    EXPECT_EQ(Kids(d.ctx->document)[0]->type, VEZ_COMMENT);
}

// A chain of entities that would expand to a billion characters ends with
// 286 early instead of expanding.
TEST(VezDtdMulti, ExpansionIsBounded)
{
    // l0 is 10 characters and each level repeats the one before ten times, so l9 would be 10^10
    // characters.
    std::string dtd = "<!ENTITY l0 'llllllllll'>";
    for (int i = 1; i < 10; ++i) {
        dtd += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) dtd += "&l" + std::to_string(i - 1) + ";";
        dtd += "'>";
    }
    Doc d;
    EXPECT_EQ(d.Parse("<!DOCTYPE a [" + dtd + "]><a>&l9;</a>"), 286u);
}

// Entities that each stay under the bound of a chain but together would
// expand a few hundred bytes into hundreds of millions of characters: the
// expansion is bound to the size of the input as well, on both roads, in
// content and in attribute values, so the parse ends with 286 after a few
// hundred thousand expanded characters.
TEST(VezDtdMulti, ExpansionIsBoundedByTheInput)
{
    // Here the chain stops at l5, which is 10^6 characters; the twenty references in many ask for
    // 2 * 10^7.
    std::string dtd = "<!ENTITY l0 'llllllllll'>";
    for (int i = 1; i <= 5; ++i) {
        dtd += "<!ENTITY l" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) dtd += "&l" + std::to_string(i - 1) + ";";
        dtd += "'>";
    }
    std::string many;
    for (int i = 0; i < 20; ++i) many += "&l5;";
    // The references stand in element content, in an attribute value and in an ATTLIST default.
    // The last must fail although the element itself uses no entity.
    const std::string docs[] = {
        "<!DOCTYPE a [" + dtd + "]><a>" + many + "</a>",
        "<!DOCTYPE a [" + dtd + "]><a x='" + many + "'/>",
        "<!DOCTYPE a [" + dtd + "<!ATTLIST a x CDATA '" + many + "'>]><a/>",
    };
    for (const char *enc : {static_cast<const char *>(nullptr), "US7ASCII", "UTF-16"}) {
        for (const std::string &doc : docs) {
            SCOPED_TRACE(std::string(enc ? enc : "UTF-8") + ": " + doc.substr(doc.size() - 40));
            // Keeps the input small, since the allowance grows with its size. The documents are a
            // little over 400 bytes.
            ASSERT_LT(doc.size(), 600u);
            Doc d(enc);
            EXPECT_EQ(d.Parse(doc), 286u) << d.errs.all;
            // The limit is a fixed allowance plus a share for each input byte, and the total must
            // not pass it even when the parse fails.
            EXPECT_LE(d.ctx->entParseTotal, VEZ_ENT_FREE + VEZ_ENT_PER_BYTE * doc.size());
        }
    }
    // Amplification in proportion to the input is no attack.
    std::string body;
    // Each element is 11 bytes and expands to 100 characters: 220,000 bytes of input yield 2
    // million characters, about nine for each byte, and must pass.
    for (int i = 0; i < 20000; ++i) body += "<i>&l1;</i>";
    Doc d;
    EXPECT_EQ(d.Parse("<!DOCTYPE a [" + dtd + "]><a>" + body + "</a>"), 0u) << d.errs.all;
}

// Attribute defaults apply to element types that have no declaration of
// their own, unless the parse validates (which refuses such elements).
TEST(VezDtdMulti, DefaultsOfElementTypesWithoutDeclaration)
{
    Doc d;
    // The second ATTLIST for a adds w but cannot replace x. The default ' w ' is trimmed because
    // its type is NMTOKEN.
    ASSERT_EQ(d.Parse("<!DOCTYPE a [<!ATTLIST a x CDATA 'dx'><!ATTLIST b y CDATA 'dy' z CDATA #IMPLIED>"
                      "<!ATTLIST a x CDATA 'again' w NMTOKEN ' w '>]><a><b y='given'/><b/></a>"),
              0u)
        << d.errs.all;
    VezNode *a = d.ctx->docElement;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Attr(d, a, "x"), "dx");
    EXPECT_EQ(Attr(d, a, "w"), "w");
    std::vector<VezNode *> kids = Kids(a);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(Attr(d, kids[0], "y"), "given");
    EXPECT_EQ(Attr(d, kids[1], "y"), "dy");
    EXPECT_EQ(Attr(d, kids[1], "z"), "(none)");
    // No declaration node stands for them.
    for (VezNode *k : Kids(d.ctx->doctype)) EXPECT_NE(k->type, VEZ_ELEMDECL);
    // A record for a exists to carry its attributes, but number stays 0, which no declared element
    // type has, as those count from 1.
    EXPECT_EQ(d.Element("a")->number, 0u);
    // A DTD read alone does the same.
    VezClean(d.ctx);
    ASSERT_EQ(d.ParseDtd("<!ATTLIST q k CDATA 'dk'>"), 0u) << d.errs.all;
    ASSERT_NE(d.Element("q"), nullptr);
    ASSERT_EQ(VxpmListCount(d.Element("q")->attrs), 1u);
}
