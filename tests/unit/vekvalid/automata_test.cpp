// Content-model automata: positions, symbols, the subset construction,
// running the automaton over children, mixed content, the bounds on
// hostile models, and element validity of DOM elements.
#include "validtest.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string> Names(Dtd &t, VezList *l)
{
    std::vector<std::string> out;
    for (void *e = l ? l->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        VezNode *n = static_cast<VezNode *>(VxpmListObject(e));
        out.push_back(n->type == VEZ_CPPCDATA ? "#PCDATA" : n->type == VEZ_CPEND ? "$" : t.A(n->name));
    }
    return out;
}

using V = std::vector<std::string>;

struct RunCase {
    const char *modelText;
    const char *children;
    int expect;   // 0 accepted, i the refused child, -1 not complete
};

const RunCase kRuns[] = {
    {"(a,b)", "a b", 0},
    {"(a,b)", "a", -1},
    {"(a,b)", "a a", 2},
    {"(a,b)", "b", 1},
    {"(a,b)", "", -1},
    {"(a,b)", "a b b", 3},
    {"(a|b)", "a", 0},
    {"(a|b)", "b", 0},
    {"(a|b)", "a b", 2},
    {"(a|b)", "", -1},
    {"(a|b)*", "", 0},
    {"(a|b)*", "a b b a", 0},
    {"(a|b)*", "a c", 2},
    {"(a,b?)", "a", 0},
    {"(a,b?)", "a b", 0},
    {"(a,b?)", "a b b", 3},
    {"(a+)", "", -1},
    {"(a+)", "a a a", 0},
    {"(a*,b)", "b", 0},
    {"(a*,b)", "a a b", 0},
    {"(a*,b)", "a a", -1},
    {"(a,(b|c)*,d)", "a d", 0},
    {"(a,(b|c)*,d)", "a b c b d", 0},
    {"(a,(b|c)*,d)", "a b d d", 4},
    {"((a,b)+,c?)", "a b a b c", 0},
    {"((a,b)+,c?)", "a b a", -1},
    {"(a?,b?,c?)", "", 0},
    {"(a?,b?,c?)", "c", 0},
    {"(a?,b?,c?)", "b a", 2},
    {"(x)", "x", 0},
    {"(x)?", "", 0},
    // Not deterministic in XML 1.0 terms: accepted without complaint.
    {"((a,a)|(a,b))", "a a", 0},
    {"((a,a)|(a,b))", "a b", 0},
    {"((a,a)|(a,b))", "a", -1},
    {"((a,a)|(a,b))", "b", 1},
    {"(a*,a)", "a a a", 0},
    // Mixed content: character data as one symbol.
    {"(#PCDATA)", "# # #", 0},
    {"(#PCDATA)", "a", 1},
    {"(#PCDATA)", "", 0},
    {"(#PCDATA|a|b)*", "# a # b b #", 0},
    {"(#PCDATA|a|b)*", "c", 1},
    // Element content has no character data symbol.
    {"(a,b)", "a # b", 2},
};

}  // namespace

TEST(VxpvAutomaton, ModelsAcceptAndRefuseTheRightChildren)
{
    for (const char *enc : {"UTF8", "UTF16", "US7ASCII"}) {
        for (const RunCase &c : kRuns) {
            Dtd t(enc);
            ASSERT_EQ(t.Element("e", c.modelText), 0u) << enc << " " << c.modelText;
            EXPECT_EQ(t.Run("e", c.children), c.expect) << enc << " " << c.modelText << " [" << c.children << "]";
        }
    }
}

TEST(VxpvAutomaton, SequenceOfTwoNames)
{
    Dtd t;
    ASSERT_EQ(t.Element("e", "(a,b)"), 0u);
    VezElementDecl *e = t.Decl("e");
    ASSERT_NE(e->valModel, nullptr);
    EXPECT_EQ(e->valModel->type, VEZ_CPSEQ);
    VezNode *end = Dtd::R(e->valModel)->second;
    EXPECT_EQ(end->type, VEZ_CPEND);
    EXPECT_EQ(t.A(end->name), "#");
    EXPECT_EQ(Names(t, e->vlist[VEZ_VL_SYMBOLS]), (V{"a", "b"}));
    // The initial state and one state after each name; only the last
    // accepts.
    ASSERT_EQ(VxpmListCount(e->vlist[VEZ_VL_STATES]), 3u);
    VezDfaState *s0 = VxpvDfaStart(e);
    EXPECT_EQ(s0->accepting, 0u);
    VezDfaState *s1 = VxpvDfaMove(&t.d, s0, t.S("a"));
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(s1->accepting, 0u);
    VezDfaState *s2 = VxpvDfaMove(&t.d, s1, t.S("b"));
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(s2->accepting, 1u);
    EXPECT_EQ(s2->transitions, nullptr);
    EXPECT_EQ(Names(t, s0->positions), (V{"a"}));
    EXPECT_EQ(Names(t, s2->positions), (V{"$"}));
}

TEST(VxpvAutomaton, PositionSetsFollowTheRules)
{
    Dtd t;
    // ((a|b)*,c): first {a,b,c}, last {c}, follow(a) = follow(b) = {c,a,b}.
    VezNode *m = t.Model("((a|b)*,c)");
    VxpvFirstPos(&t.d, m);
    VxpvLastPos(&t.d, m);
    VxpvFollowPos(&t.d, m);
    EXPECT_EQ(Names(t, Dtd::R(m)->firstPos), (V{"a", "b", "c"}));
    EXPECT_EQ(Names(t, Dtd::R(m)->lastPos), (V{"c"}));
    VezNode *star = Dtd::R(m)->first;
    VezNode *choice = Dtd::R(star)->first;
    VezNode *a = Dtd::R(choice)->first;
    VezNode *b = Dtd::R(choice)->second;
    VezNode *c = Dtd::R(m)->second;
    // The sequence at the top is walked before the star below it.
    EXPECT_EQ(Names(t, Dtd::R(a)->followPos), (V{"c", "a", "b"}));
    EXPECT_EQ(Names(t, Dtd::R(b)->followPos), (V{"c", "a", "b"}));
    EXPECT_EQ(Dtd::R(c)->followPos, nullptr);
    // Last positions of a choice: the second operand's first.
    VezNode *ch = t.Model("(a|b)");
    VxpvLastPos(&t.d, ch);
    EXPECT_EQ(Names(t, Dtd::R(ch)->lastPos), (V{"b", "a"}));
    // Nullable.
    EXPECT_EQ(VxpvNullable(&t.d, t.Model("(a?,b*)")), 1);
    EXPECT_EQ(VxpvNullable(&t.d, t.Model("(a?,b)")), 0);
    EXPECT_EQ(VxpvNullable(&t.d, t.Model("(a|b?)")), 1);
    EXPECT_EQ(VxpvNullable(&t.d, t.Model("(a*)+")), 1);
    EXPECT_EQ(VxpvNullable(&t.d, t.Model("(a)+")), 0);
}

TEST(VxpvAutomaton, NonDeterministicModelUnitesFollowSets)
{
    Dtd t;
    ASSERT_EQ(t.Element("e", "((a,a)|(a,b))"), 0u);
    VezElementDecl *e = t.Decl("e");
    EXPECT_EQ(Names(t, e->vlist[VEZ_VL_SYMBOLS]), (V{"a", "b"}));
    VezDfaState *s1 = VxpvDfaMove(&t.d, VxpvDfaStart(e), t.S("a"));
    ASSERT_NE(s1, nullptr);
    // Both follow sets in one state: the second a and b.
    EXPECT_EQ(Names(t, s1->positions), (V{"a", "b"}));
    EXPECT_EQ(t.d.err, 0u);
}

TEST(VxpvAutomaton, Utf16NamesSharingTheirFirstUnitAreDifferentSymbols)
{
    Dtd t("UTF16");
    ASSERT_EQ(t.Element("e", "(ab,ac)"), 0u);
    EXPECT_EQ(Names(t, t.Decl("e")->vlist[VEZ_VL_SYMBOLS]), (V{"ab", "ac"}));
    EXPECT_EQ(t.Run("e", "ab ac"), 0);
    EXPECT_EQ(t.Run("e", "ab ab"), 2);
    EXPECT_EQ(t.Run("e", "a"), 1);
}

TEST(VxpvAutomaton, MixedModelWithARepeatedName)
{
    Dtd t;
    EXPECT_EQ(t.Element("p", "(#PCDATA|a|a)*"), 0u);   // recorded all the same
    EXPECT_EQ(t.d.err, 109u);
    EXPECT_NE(t.col.all.find("a occurs more than once"), std::string::npos) << t.col.all;
    VezElementDecl *p = t.Decl("p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Names(t, p->vlist[VEZ_VL_MIXED]), (V{"a"}));
    EXPECT_EQ(t.Run("p", "# a a"), 0);
    // Without the repetition nothing is reported.
    Dtd u;
    EXPECT_EQ(u.Element("p", "(#PCDATA|a|b)*"), 0u);
    EXPECT_EQ(u.d.err, 0u);
    EXPECT_EQ(Names(u, u.Decl("p")->vlist[VEZ_VL_MIXED]), (V{"a", "b"}));
    EXPECT_EQ(VxpvNoDuplicate(&u.d, nullptr, nullptr), 1u);
}

TEST(VxpvAutomaton, NoAutomatonWithoutValidation)
{
    Dtd t("UTF8", false);
    ASSERT_EQ(t.Element("e", "(a,b)"), 0u);
    EXPECT_EQ(t.Decl("e")->valModel, nullptr);
    EXPECT_EQ(VxpvDfaStart(t.Decl("e")), nullptr);
    Dtd u;
    ASSERT_EQ(u.Element("e", "EMPTY"), 0u);
    ASSERT_EQ(u.Element("f", "ANY"), 0u);
    EXPECT_EQ(u.Decl("e")->valModel, nullptr);
    EXPECT_EQ(u.Decl("f")->valModel, nullptr);
    // A second declaration of a name is reported (107) and dropped.
    EXPECT_EQ(u.Element("e", "(a)"), 0u);
    EXPECT_EQ(u.Decl("e")->valModel, nullptr);
}

TEST(VxpvAutomaton, LongFlatGroupsNeedNoDeepRecursion)
{
    // 1000 names in one sequence: a left-deep chain of 999 group nodes.
    Dtd t;
    std::string modelText = "(n0";
    for (int i = 1; i < 1000; ++i) modelText += ",n" + std::to_string(i);
    modelText += ")";
    ASSERT_EQ(t.Element("e", modelText.c_str()), 0u);
    std::string kids;
    for (int i = 0; i < 1000; ++i) kids += "n" + std::to_string(i) + " ";
    EXPECT_EQ(t.Run("e", kids.c_str()), 0);
    EXPECT_EQ(VxpmListCount(t.Decl("e")->vlist[VEZ_VL_STATES]), 1001u);
}

TEST(VxpvAutomaton, HostileModelsAreBounded)
{
    // (a|b)*, a, (a|b), (a|b), ... needs 2^k states in a deterministic
    // automaton; the construction stops at its bound with error 4.
    Dtd t;
    std::string modelText = "((a|b)*,a";
    for (int i = 0; i < 14; ++i) modelText += ",(a|b)";
    modelText += ")";
    EXPECT_EQ(t.Element("e", modelText.c_str()), 4u);
    EXPECT_NE(t.col.all.find("content model is too large"), std::string::npos) << t.col.all;
    EXPECT_EQ(t.Decl("e"), nullptr);
    // The same with a few steps is built.
    Dtd u;
    std::string small = "((a|b)*,a,(a|b),(a|b))";
    ASSERT_EQ(u.Element("e", small.c_str()), 0u);
    EXPECT_EQ(u.Run("e", "b a a b"), 0);
    EXPECT_EQ(u.Run("e", "a b b a"), -1);
    // Too many particles in one model.
    Dtd w;
    std::string big = "(n0";
    for (int i = 1; i < 1100; ++i) big += "|n" + std::to_string(i);
    big += ")*";
    EXPECT_EQ(w.Element("e", big.c_str()), 4u);
    EXPECT_NE(w.col.all.find("too many particles"), std::string::npos) << w.col.all;
}

TEST(VxpvAutomaton, LargeModelsShareOneBudgetPerParse)
{
    // A starred choice of 1000 names: every name follows every name, a
    // million members of follow sets.  Two such models fit in one parse,
    // a third is refused; the budget starts again with the next parse.
    std::string modelText = "(n0";
    for (int i = 1; i < 1000; ++i) modelText += "|n" + std::to_string(i);
    modelText += ")*";
    Dtd t;
    EXPECT_EQ(t.Element("e1", modelText.c_str()), 0u);
    EXPECT_EQ(t.Run("e1", "n5 n999 n0"), 0);
    EXPECT_EQ(t.Element("e2", modelText.c_str()), 0u);
    EXPECT_EQ(t.Element("e3", modelText.c_str()), 4u);
    VxpvFreeRefs(&t.d);
    EXPECT_EQ(t.d.valMembers, 0u);
    EXPECT_EQ(t.Element("e4", modelText.c_str()), 0u);
}

TEST(VxpvAutomaton, ParticleOfAnotherTypeIsAnInternalError)
{
    Dtd t;
    VezNode *m = t.Model("(a,b)");
    Dtd::R(m)->second->type = VEZ_TEXT;
    EXPECT_EQ(t.Guard([&]() { VxpvFirstPos(&t.d, m); return 0u; }), 4u);
    EXPECT_NE(t.col.all.find("firstpos node not CP"), std::string::npos) << t.col.all;
    EXPECT_EQ(t.Guard([&]() { return static_cast<uint32_t>(VxpvNullable(&t.d, m)); }), 4u);
    EXPECT_NE(t.col.all.find("nullable node not CP"), std::string::npos) << t.col.all;
    EXPECT_EQ(t.Guard([&]() { VxpvFollowPos(&t.d, m); return 0u; }), 4u);
    EXPECT_NE(t.col.all.find("followpos node not CP"), std::string::npos) << t.col.all;
}

// ---- Element validity of DOM elements -----------------------------------------------------------

TEST(VxpvElemValid, ChildrenAgainstTheirDeclarations)
{
    for (const char *enc : {"UTF8", "UTF16", "US7ASCII"}) {
        Dtd t(enc);
        ASSERT_EQ(t.Element("doc", "(a,b?)"), 0u);
        ASSERT_EQ(t.Element("a", "EMPTY"), 0u);
        ASSERT_EQ(t.Element("b", "(#PCDATA|a)*"), 0u);
        VezNode *root = t.Elem("doc");
        t.Elem("a", root);
        VezNode *b = t.Elem("b", root);
        t.Leaf(b, VEZ_TEXT, "x");
        t.Elem("a", b);
        t.Leaf(b, VEZ_CDATA, "y");
        t.Leaf(b, VEZ_COMMENT, "c");
        t.Leaf(b, VEZ_TEXT, "  ", VEZ_NF_WSONLY);
        EXPECT_EQ(VxpvElemValid(&t.d, root), 0u) << enc << t.col.all;
        // Anything in the EMPTY element, comments, processing instructions
        // and white space too (XML 1.0, 3: "no content"), is 105 with its
        // name.
        struct Leaf { uint32_t type; const char *text; uint32_t flags; };
        for (const Leaf &l : {Leaf{VEZ_COMMENT, "c", 0}, Leaf{VEZ_PI, "p", 0}, Leaf{VEZ_TEXT, "  ", VEZ_NF_WSONLY},
                              Leaf{VEZ_TEXT, "z", 0}}) {
            VezNode *r = t.Elem("doc");
            VezNode *a = t.Elem("a", r);
            t.Leaf(a, static_cast<uint8_t>(l.type), l.text, static_cast<uint16_t>(l.flags));
            t.col.all.clear();
            EXPECT_EQ(VxpvElemValid(&t.d, r), 105u) << enc << " " << l.type;
            EXPECT_NE(t.col.all.find("element a is declared EMPTY"), std::string::npos) << t.col.all;
        }
    }
}

TEST(VxpvElemValid, RefusedContent)
{
    Dtd t;
    ASSERT_EQ(t.Element("doc", "(a,a)"), 0u);
    ASSERT_EQ(t.Element("a", "ANY"), 0u);
    ASSERT_EQ(t.Element("q", "(a)"), 0u);
    VezNode *root = t.Elem("doc");
    VezNode *a = t.Elem("a", root);
    // Below ANY nothing is checked, not even undeclared elements.
    t.Elem("zz", a);
    EXPECT_EQ(VxpvElemValid(&t.d, root), 103u);   // one a too few
    t.Elem("a", root);
    EXPECT_EQ(VxpvElemValid(&t.d, root), 0u);
    t.Elem("a", root);
    EXPECT_EQ(VxpvElemValid(&t.d, root), 103u);   // one a too many

    // White space in element content separates the children and is no
    // character data there (XML 1.0, 3.2.1); other text is: 103.
    Dtd u;
    ASSERT_EQ(u.Element("doc", "(q)"), 0u);
    ASSERT_EQ(u.Element("q", "EMPTY"), 0u);
    VezNode *r = u.Elem("doc");
    u.Leaf(r, VEZ_TEXT, " ", VEZ_NF_WSONLY);
    u.Elem("q", r);
    EXPECT_EQ(VxpvElemValid(&u.d, r), 0u);
    u.Leaf(r, VEZ_TEXT, "x");
    EXPECT_EQ(VxpvElemValid(&u.d, r), 103u);

    // An undeclared child: 104 with its name.
    Dtd w;
    ASSERT_EQ(w.Element("doc", "(x)"), 0u);
    VezNode *wr = w.Elem("doc");
    w.Elem("x", wr);
    EXPECT_EQ(VxpvElemValid(&w.d, wr), 104u);
    EXPECT_NE(w.col.all.find("element x is not declared"), std::string::npos) << w.col.all;
}

TEST(VxpvElemValid, DocumentElementNamedOtherwiseThanTheDtd)
{
    Dtd t;
    ASSERT_EQ(t.Element("other", "EMPTY"), 0u);
    VezNode *root = t.Elem("other");
    EXPECT_EQ(VxpvElemValid(&t.d, root), 100u);
    EXPECT_NE(t.col.all.find("document element other does not match the document type name doc"), std::string::npos)
        << t.col.all;
    // Not an element, or no context: nothing to check.
    EXPECT_EQ(VxpvElemValid(&t.d, &t.doc), 0u);
    EXPECT_EQ(VxpvElemValid(nullptr, root), 0u);
    // An unknown content kind.
    Dtd u;
    ASSERT_EQ(u.Element("doc", "EMPTY"), 0u);
    u.Decl("doc")->content = static_cast<VezContentKind>(7);
    EXPECT_EQ(VxpvElemValid(&u.d, u.Elem("doc")), 4u);
    EXPECT_NE(u.col.all.find("unknown element type in evalid"), std::string::npos) << u.col.all;
}

TEST(VxpvAutomaton, AutomatonIsReleasedWithItsDeclaration)
{
    Dtd t;
    ASSERT_EQ(t.Element("e", "((a|b)*,c)"), 0u);
    ASSERT_EQ(t.Element("m", "(#PCDATA|a|b)*"), 0u);
    VezElementDecl *e = t.Decl("e");
    VezNode *model = e->model;
    VxpvFreeModel(&t.d, e);
    EXPECT_EQ(e->valModel, nullptr);
    EXPECT_EQ(e->vlist[VEZ_VL_STATES], nullptr);
    EXPECT_EQ(e->vlist[VEZ_VL_SYMBOLS], nullptr);
    EXPECT_EQ(Dtd::R(model)->firstPos, nullptr);
    EXPECT_EQ(VxpvDfaStart(e), nullptr);
    VxpvFreeModel(&t.d, e);   // twice is harmless
    // A second declaration of a name releases what was built for it.
    EXPECT_EQ(t.Element("m", "(#PCDATA|c)*"), 0u);   // reported (107) and dropped
    EXPECT_EQ(t.Run("m", "a # b"), 0);
    // The DTD takes the rest with it (the fixture frees it).
}
