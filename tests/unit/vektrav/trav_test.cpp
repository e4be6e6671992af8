// Node iterators and tree walkers: document order forwards and backwards,
// the type mask and the filter answers (accept, reject, skip), the
// iterator's turn-around and its checks after removal and detach, the
// walker's moves, root and current-node rules, and the small helpers.
#include "travtest.h"

#include <vector>

namespace {

// Document order is r, a, b, x, k, c, d. The last node d is not a child of r, so a backward walk
// has to climb, and stepping back from c has to descend into a to its last child k.
const char *kDoc = "<r><a><b/>x<!--k--></a><c><d/></c></r>";

// Names of the nodes a sequence of moves returned ("-" for NULL).
std::string Names(const Doc &t, const std::vector<VezNode *> &v)
{
    // Texts appear in quotes, comments with a leading exclamation mark and elements by bare name.
    // The walking helpers stop before NULL, so a dash can only come from a list that a test builds
    // itself.
    std::string s;
    for (VezNode *n : v) {
        if (!s.empty()) s += " ";
        if (!n) s += "-";
        else if (VezGetNodeType(n) == VEZ_TEXT) s += "'" + t.Str(n->value) + "'";
        else if (VezGetNodeType(n) == VEZ_COMMENT) s += "!" + t.Str(n->value);
        else s += t.Str(n->name);
    }
    return s;
}

// Collects moves from wherever the iterator stands and leaves it where the last move ended, so
// calls can be chained to turn around. The limit ends a walk that would not stop and lets a test
// halt midway. Error 0 is demanded for the closing NULL too, which separates the end from a
// failure.
std::string IterAll(Doc &t, XmlDomIter *it, bool forward, int max = 20)
{
    std::vector<VezNode *> out;
    uint32_t err = 99;
    for (int i = 0; i < max; ++i) {
        VezNode *n = forward ? XmlDomIterNextNode(t.x, it, &err) : XmlDomIterPrevNode(t.x, it, &err);
        EXPECT_EQ(err, 0u);
        if (!n) break;
        out.push_back(n);
    }
    return Names(t, out);
}

// Filters keyed on the element name, for the test in hand.
const char *gRejectName = nullptr;
// The filter gets only the context and the node, so what it should refuse is passed through these
// globals.
const char *gSkipName = nullptr;
Doc *gDoc = nullptr;
int gCalls = 0;
// Answers 0 to accept, 540 to reject and 541 to skip. The count goes up before any test, so it
// covers texts and comments too. gDoc must be set before the first call, which FilterScope does.
int NameFilter(XmlCtx *, VezNode *n)
{
    ++gCalls;
    if (VezGetNodeType(n) != VEZ_ELEMENT) return 0;
    std::string name = gDoc->Str(n->name);
    if (gRejectName && name == gRejectName) return 540;
    if (gSkipName && name == gSkipName) return 541;
    return 0;
}

// Sets the filter globals for one block and clears them at its end. Scopes must not be nested,
// because the inner one would clear gDoc while the outer one still needs it. The call count is
// reset only on entry.
struct FilterScope {
    FilterScope(Doc &t, const char *reject, const char *skip)
    {
        gDoc = &t;
        gRejectName = reject;
        gSkipName = skip;
        gCalls = 0;
    }
    ~FilterScope()
    {
        gDoc = nullptr;
        gRejectName = gSkipName = nullptr;
    }
};

TEST(XmlDomIter, WalksDocumentOrderBothWays)
{
    Doc t(kDoc);
    VezNode *r = t.Find("r");
    XmlDomIter it;
    ASSERT_EQ(XmlDomCreateNodeIter(t.x, &it, r, XMLDOM_SHOW_ALL, nullptr, 0), &it);
    EXPECT_EQ(it.reference, r);
    EXPECT_EQ(it.attached, 1u);
    // A fresh iterator stands in front of its root, which is why the first step forward returns r
    // itself.
    EXPECT_EQ(it.beforeReference, 1u);
    EXPECT_EQ(IterAll(t, &it, true), "r a b 'x' !k c d");
    // At the end the position lies after d: going back returns d first.
    EXPECT_EQ(IterAll(t, &it, false), "d c !k 'x' b a r");
    // The backward walk ended in front of r, so two steps forward start with r again. The limit of
    // 2 leaves the iterator in mid tree.
    EXPECT_EQ(IterAll(t, &it, true, 2), "r a");
}

TEST(XmlDomIter, FreshPreviousIsNullAndTurnAroundRepeats)
{
    Doc t(kDoc);
    XmlDomIter it;
    XmlDomCreateNodeIter(t.x, &it, t.Find("r"), XMLDOM_SHOW_ALL, nullptr, 0);
    uint32_t err = 99;
    // Nothing lies in front of the root, and running into that end is not an error.
    EXPECT_EQ(XmlDomIterPrevNode(t.x, &it, &err), nullptr);
    EXPECT_EQ(err, 0u);
    std::vector<VezNode *> seq;
    seq.push_back(XmlDomIterNextNode(t.x, &it, &err));
    seq.push_back(XmlDomIterNextNode(t.x, &it, &err));
    // The position is a node plus a side of it. After r and a it stands behind a, so the first
    // step back only changes the side and returns a again. The next one returns r, and turning
    // forward there repeats r in the same way.
    seq.push_back(XmlDomIterPrevNode(t.x, &it, &err));
    seq.push_back(XmlDomIterPrevNode(t.x, &it, &err));
    seq.push_back(XmlDomIterNextNode(t.x, &it, &err));
    EXPECT_EQ(Names(t, seq), "r a a r r");
}

TEST(XmlDomIter, MaskShowsOnlyItsTypes)
{
    Doc t(kDoc);
    // A node type is shown when the bit with its number is set. A hidden node does not hide what
    // is below it: the text x is found although r and a are masked out. A nonzero mask that
    // matches no node is valid and gives an empty walk.
    struct Case { uint32_t mask; const char *fwd; } cases[] = {
        {1u << VEZ_ELEMENT, "r a b c d"},
        {1u << VEZ_TEXT, "'x'"},
        {(1u << VEZ_TEXT) | (1u << VEZ_COMMENT), "'x' !k"},
        {1u << VEZ_PI, ""},
        {0x80000000u, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        XmlDomIter it;
        ASSERT_NE(XmlDomCreateNodeIter(t.x, &it, t.Find("r"), c.mask, nullptr, 0), nullptr);
        EXPECT_EQ(IterAll(t, &it, true), c.fwd);
    }
    // Mask 0, a missing record or root are refused and nothing is stored.
    XmlDomIter it{};
    // A marker value, so that a refused creation which still writes the record is noticed.
    it.whatToShow = 77;
    EXPECT_EQ(XmlDomCreateNodeIter(t.x, &it, t.Find("r"), 0, nullptr, 0), nullptr);
    EXPECT_EQ(it.whatToShow, 77u);
    EXPECT_EQ(it.root, nullptr);
    // The mask is valid in this call and the next, so the refusal is due to the missing root and
    // the missing record.
    EXPECT_EQ(XmlDomCreateNodeIter(t.x, &it, nullptr, 2, nullptr, 0), nullptr);
    EXPECT_EQ(XmlDomCreateNodeIter(t.x, nullptr, t.Find("r"), 2, nullptr, 0), nullptr);
    XmlDomWalker w{};
    EXPECT_EQ(XmlDomCreateTreeWalker(t.x, &w, t.Find("r"), 0, nullptr, 0), nullptr);
    EXPECT_EQ(w.root, nullptr);
}

TEST(XmlDomIter, RejectAndSkipOnlyPassOverTheNode)
{
    Doc t(kDoc);
    for (bool reject : {true, false}) {
        // For an iterator a rejection has no effect on the subtree, so one expected sequence
        // serves both answers. The walker differs: there a rejected element takes its children
        // with it.
        FilterScope f(t, reject ? "a" : nullptr, reject ? nullptr : "a");
        XmlDomIter it;
        XmlDomCreateNodeIter(t.x, &it, t.Find("r"), XMLDOM_SHOW_ALL, &NameFilter, 0);
        EXPECT_EQ(IterAll(t, &it, true), "r b 'x' !k c d");
        EXPECT_EQ(IterAll(t, &it, false), "d c !k 'x' b r");
        EXPECT_GT(gCalls, 0);
    }
    // The filter is not asked about types the mask hides.
    FilterScope f(t, nullptr, nullptr);
    XmlDomIter it;
    XmlDomCreateNodeIter(t.x, &it, t.Find("r"), 1u << VEZ_TEXT, &NameFilter, 0);
    EXPECT_EQ(IterAll(t, &it, true), "'x'");
    // The mask is tested before the filter. Only x is a text, so a walk over all seven nodes asks
    // the filter once.
    EXPECT_EQ(gCalls, 1);
}

TEST(XmlDomIter, RemovedReferenceAndDetach)
{
    Doc t(kDoc);
    VezNode *a = t.Find("a");
    VezNode *r = t.Find("r");
    XmlDomIter it;
    XmlDomCreateNodeIter(t.x, &it, r, XMLDOM_SHOW_ALL, nullptr, 0);
    uint32_t err = 99;
    XmlDomIterNextNode(t.x, &it, &err);
    // The reference must be on a before a is removed; the second step brings it there.
    ASSERT_EQ(XmlDomIterNextNode(t.x, &it, &err), a);
    // The sibling c is remembered now because a loses its place on removal, and it is needed to
    // put a back in front of it.
    VezNode *next = VezGetNextSibling(a);
    ASSERT_EQ(VezRemoveChild(a), a);
    EXPECT_EQ(XmlDomIterNextNode(t.x, &it, &err), nullptr);
    // The reference no longer lies under the iterator's root, so moves in both directions are
    // refused with 502 until it does again.
    EXPECT_EQ(err, 502u);
    EXPECT_EQ(XmlDomIterPrevNode(t.x, &it, &err), nullptr);
    EXPECT_EQ(err, 502u);
    EXPECT_EQ(it.reference, a) << "a failed check changes nothing";
    ASSERT_NE(VezInsertBefore(t.ctx, r, a, next), nullptr);
    // The position behind a was kept through the failures, so the walk goes on with a's first
    // child as if nothing had happened.
    EXPECT_EQ(Names(t, {XmlDomIterNextNode(t.x, &it, &err)}), "b");
    EXPECT_EQ(err, 0u);

    // A successful detach returns 501, the same code later moves report, and not 0. The missing
    // record below gives 500.
    EXPECT_EQ(XmlDomIterDetach(t.x, &it), 501u);
    EXPECT_EQ(it.attached, 0u);
    EXPECT_EQ(XmlDomIterNextNode(t.x, &it, &err), nullptr);
    EXPECT_EQ(err, 501u);
    EXPECT_EQ(XmlDomIterPrevNode(t.x, &it, &err), nullptr);
    EXPECT_EQ(err, 501u);
    EXPECT_EQ(XmlDomIterDetach(t.x, nullptr), 500u);
    EXPECT_EQ(XmlDomIterNextNode(t.x, nullptr, &err), nullptr);
    EXPECT_EQ(err, 500u);
}

TEST(XmlDomIter, SubtreeEndsAtItsRoot)
{
    Doc t(kDoc);
    XmlDomIter it;
    XmlDomCreateNodeIter(t.x, &it, t.Find("a"), XMLDOM_SHOW_ALL, nullptr, 0);
    // After k the climb stops at a, so its sibling c is not visited.
    EXPECT_EQ(IterAll(t, &it, true), "a b 'x' !k");
    // A leaf root: the root alone.
    XmlDomCreateNodeIter(t.x, &it, t.Find("d"), XMLDOM_SHOW_ALL, nullptr, 0);
    // Creating an iterator on a used record starts it afresh, in front of the new root. A single
    // node is then returned once in each direction.
    EXPECT_EQ(IterAll(t, &it, true), "d");
    EXPECT_EQ(IterAll(t, &it, false), "d");
}

// A walker stands on a node and returns only nodes it moves to. A full walk from the root
// therefore does not list the root itself, and a walk back does not list the node it starts from.
std::string WalkAll(Doc &t, XmlDomWalker *w, bool forward)
{
    std::vector<VezNode *> out;
    uint32_t err = 99;
    for (int i = 0; i < 20; ++i) {
        VezNode *n = forward ? XmlDomWalkerNextNode(t.x, w, &err) : XmlDomWalkerPrevNode(t.x, w, &err);
        EXPECT_EQ(err, 0u);
        if (!n) break;
        out.push_back(n);
    }
    return Names(t, out);
}

TEST(XmlDomWalker, NextAndPreviousNodeWithFilters)
{
    Doc t(kDoc);
    // With a rejected, the forward walk goes from r straight to c, and the way back from d gives c
    // and r. With a skipped, only its own name is missing. When c is rejected the walk ends on k,
    // so the way back begins with x.
    struct Case { const char *reject; const char *skip; const char *fwd; const char *back; } cases[] = {
        {nullptr, nullptr, "a b 'x' !k c d", "c !k 'x' b a r"},
        // A rejected element's subtree is passed over both ways.
        {"a", nullptr, "c d", "c r"},
        // A skipped element's children are still visited.
        {nullptr, "a", "b 'x' !k c d", "c !k 'x' b r"},
        {"c", "a", "b 'x' !k", "'x' b r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.reject ? c.reject : "-") + "/" + (c.skip ? c.skip : "-"));
        FilterScope f(t, c.reject, c.skip);
        XmlDomWalker w;
        ASSERT_EQ(XmlDomCreateTreeWalker(t.x, &w, t.Find("r"), XMLDOM_SHOW_ALL, &NameFilter, 0), &w);
        EXPECT_EQ(w.current, t.Find("r"));
        EXPECT_EQ(WalkAll(t, &w, true), c.fwd);
        // A move that finds nothing returns NULL with error 0 and leaves the current node alone,
        // so the backward walk can start right from here.
        VezNode *last = w.current;
        uint32_t err = 99;
        EXPECT_EQ(XmlDomWalkerNextNode(t.x, &w, &err), nullptr);
        EXPECT_EQ(err, 0u);
        EXPECT_EQ(w.current, last) << "the current node stays at the end";
        EXPECT_EQ(WalkAll(t, &w, false), c.back);
    }
}

TEST(XmlDomWalker, MaskOnElements)
{
    Doc t(kDoc);
    XmlDomWalker w;
    XmlDomCreateTreeWalker(t.x, &w, t.Find("r"), 1u << VEZ_ELEMENT, nullptr, 0);
    EXPECT_EQ(WalkAll(t, &w, true), "a b c d");
    EXPECT_EQ(WalkAll(t, &w, false), "c b a r");
    // A node hidden by the mask is answered like a skipped one, 541, and not like a rejected one.
    // The call takes a walker here and an iterator further down.
    EXPECT_EQ(XmlDomIterVisible(t.x, t.Find("x"), &w), 541u);
    EXPECT_EQ(XmlDomIterVisible(t.x, t.Find("a"), &w), 0u);
}

TEST(XmlDomWalker, ChildSiblingAndParentMoves)
{
    Doc t(kDoc);
    VezNode *r = t.Find("r");
    XmlDomWalker w;
    XmlDomCreateTreeWalker(t.x, &w, r, (1u << VEZ_ELEMENT) | (1u << VEZ_COMMENT), nullptr, 0);
    uint32_t err = 99;
    EXPECT_EQ(XmlDomWalkerParentNode(t.x, &w, &err), nullptr) << "the root has no parent for the walker";
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(XmlDomWalkerFirstChild(t.x, &w, &err), t.Find("a"));
    EXPECT_EQ(XmlDomWalkerLastChild(t.x, &w, &err), t.Find("k")) << "the text is hidden, the comment shown";
    EXPECT_EQ(XmlDomWalkerPrevSibling(t.x, &w, &err), t.Find("b")) << "the hidden text is stepped over";
    // The failed sibling move keeps b as the current node, and the two moves after it start from
    // there.
    EXPECT_EQ(XmlDomWalkerPrevSibling(t.x, &w, &err), nullptr);
    EXPECT_EQ(w.current, t.Find("b"));
    EXPECT_EQ(XmlDomWalkerFirstChild(t.x, &w, &err), nullptr);
    EXPECT_EQ(XmlDomWalkerParentNode(t.x, &w, &err), t.Find("a"));
    EXPECT_EQ(XmlDomWalkerNextSibling(t.x, &w, &err), t.Find("c"));
    EXPECT_EQ(XmlDomWalkerNextSibling(t.x, &w, &err), nullptr);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(XmlDomWalkerParentNode(t.x, &w, &err), r);

    // A rejected or skipped child is not searched for visible descendants.
    FilterScope f(t, nullptr, "a");
    XmlDomCreateTreeWalker(t.x, &w, r, XMLDOM_SHOW_ALL, &NameFilter, 0);
    EXPECT_EQ(XmlDomWalkerFirstChild(t.x, &w, &err), t.Find("c"));
    // The parent move passes over a skipped ancestor.
    XmlDomWalkerSetCurrentNode(t.x, &w, t.Find("b"), &err);
    // a is the parent of b but is skipped, so the move goes on up to r, the next visible ancestor.
    EXPECT_EQ(XmlDomWalkerParentNode(t.x, &w, &err), r);
    // Sibling moves do not consult the root: from a subtree's root they
    // leave it.
    XmlDomCreateTreeWalker(t.x, &w, t.Find("a"), XMLDOM_SHOW_ALL, nullptr, 0);
    // The walker's root is a and c lies outside it, which the next node move would not reach.
    EXPECT_EQ(XmlDomWalkerNextSibling(t.x, &w, &err), t.Find("c"));
}

TEST(XmlDomWalker, CurrentNodeAndRootRules)
{
    Doc t(kDoc);
    VezNode *r = t.Find("r"), *a = t.Find("a"), *b = t.Find("b"), *c = t.Find("c");
    XmlDomWalker w;
    XmlDomCreateTreeWalker(t.x, &w, a, XMLDOM_SHOW_ALL, nullptr, 0);
    uint32_t err = 99;
    // The new current node must lie under the root or be the root itself. c is beside a, so it is
    // refused with 512, and a missing node with 511.
    EXPECT_EQ(XmlDomWalkerSetCurrentNode(t.x, &w, c, &err), nullptr);
    EXPECT_EQ(err, 512u);
    EXPECT_EQ(XmlDomWalkerSetCurrentNode(t.x, &w, nullptr, &err), nullptr);
    EXPECT_EQ(err, 511u);
    EXPECT_EQ(XmlDomWalkerSetCurrentNode(t.x, &w, a, &err), a);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(XmlDomWalkerSetCurrentNode(t.x, &w, b, &err), b);
    EXPECT_EQ(XmlDomWalkerGetCurrentNode(t.x, &w, &err), b);

    // An unrelated new root: 513, and the old root stays (the current node
    // lies under it).
    EXPECT_EQ(XmlDomWalkerSetRoot(t.x, &w, c, &err), a);
    EXPECT_EQ(err, 513u);
    // On 513 the return value is the root that is in force afterwards, not the one asked for, so
    // the result alone does not show success.
    EXPECT_EQ(w.root, a);
    EXPECT_EQ(XmlDomWalkerSetRoot(t.x, &w, nullptr, &err), nullptr);
    EXPECT_EQ(err, 511u);
    // An ancestor of the current node, or the current node itself.
    EXPECT_EQ(XmlDomWalkerSetRoot(t.x, &w, r, &err), r);
    EXPECT_EQ(err, 0u);
    // Narrowing the root down to the current node is the tightest root allowed, since the current
    // node always has to lie under it.
    EXPECT_EQ(XmlDomWalkerSetRoot(t.x, &w, b, &err), b);
    EXPECT_EQ(XmlDomWalkerGetRoot(t.x, &w, &err), b);
    EXPECT_EQ(err, 0u);

    // The current node taken out of the root's subtree: moves fail with
    // 514, and GetRoot repairs the root to the current node's top.
    XmlDomCreateTreeWalker(t.x, &w, r, XMLDOM_SHOW_ALL, nullptr, 0);
    XmlDomWalkerSetCurrentNode(t.x, &w, b, &err);
    // Removing a takes the current node b along, while the walker's root r stays in the document.
    ASSERT_EQ(VezRemoveChild(a), a);
    EXPECT_EQ(XmlDomWalkerNextNode(t.x, &w, &err), nullptr);
    EXPECT_EQ(err, 514u);
    EXPECT_EQ(XmlDomWalkerPrevNode(t.x, &w, &err), nullptr);
    EXPECT_EQ(err, 514u);
    // The parent move does not report 514 here. It climbs from b and stops at a, which also
    // becomes the current node.
    EXPECT_EQ(XmlDomWalkerParentNode(t.x, &w, &err), a) << "a is visible";
    XmlDomWalkerSetCurrentNode(t.x, &w, r, &err);
    // Written directly, because XmlDomWalkerSetCurrentNode would refuse a node outside the root.
    w.current = b;
    // The old root is not met on the way up: the top of b's tree becomes it.
    EXPECT_EQ(XmlDomWalkerSetRoot(t.x, &w, c, &err), a);
    EXPECT_EQ(err, 513u);
    // Puts the broken state back, as the failed call has already replaced the root. Reading the
    // root repairs it the same way, but reports no error.
    w.root = r;
    EXPECT_EQ(XmlDomWalkerGetRoot(t.x, &w, &err), a);
    EXPECT_EQ(err, 0u);

    // A missing walker.
    EXPECT_EQ(XmlDomWalkerGetCurrentNode(t.x, nullptr, &err), nullptr);
    EXPECT_EQ(err, 510u);
    using Move = VezNode *(*)(XmlCtx *, XmlDomWalker *, uint32_t *);
    // These eight share one signature and can run through one loop. The two setters take a node as
    // well and are checked separately below.
    for (Move m : {Move(&XmlDomWalkerParentNode), Move(&XmlDomWalkerFirstChild), Move(&XmlDomWalkerLastChild),
                   Move(&XmlDomWalkerPrevSibling), Move(&XmlDomWalkerNextSibling), Move(&XmlDomWalkerPrevNode),
                   Move(&XmlDomWalkerNextNode), Move(&XmlDomWalkerGetRoot)}) {
        err = 99;
        EXPECT_EQ(m(t.x, nullptr, &err), nullptr);
        EXPECT_EQ(err, 510u);
    }
    EXPECT_EQ(XmlDomWalkerSetRoot(t.x, nullptr, r, &err), nullptr);
    EXPECT_EQ(err, 510u);
    EXPECT_EQ(XmlDomWalkerSetCurrentNode(t.x, nullptr, r, &err), nullptr);
    EXPECT_EQ(err, 510u);
}

// The codes are given for each node by itself. d is visible although its parent c is skipped,
// because the ancestors are not looked at.
TEST(XmlDomTrav, VisibilityCodes)
{
    Doc t(kDoc);
    FilterScope f(t, "a", "c");
    XmlDomIter it;
    XmlDomCreateNodeIter(t.x, &it, t.Find("r"), (1u << VEZ_ELEMENT) | (1u << VEZ_TEXT), &NameFilter, 0);
    EXPECT_EQ(XmlDomIterVisible(t.x, t.Find("a"), &it), 540u);
    EXPECT_EQ(XmlDomIterVisible(t.x, t.Find("c"), &it), 541u);
    EXPECT_EQ(XmlDomIterVisible(t.x, t.Find("d"), &it), 0u);
    EXPECT_EQ(XmlDomIterVisible(t.x, t.Find("x"), &it), 0u);
    // The filter would accept a comment, so this 541 comes from the mask.
    EXPECT_EQ(XmlDomIterVisible(t.x, t.Find("k"), &it), 541u);
}

TEST(XmlDomTrav, ValueStreamsReachTheTable)
{
    Doc t(kDoc);
    VezNode *x = t.Find("x");
    // The same text node serves all four calls, the two for attributes included, and each one
    // hands back 21.
    EXPECT_EQ(XmlDomGetNodeValueStream(t.x, x, 1, 2), 21u);
    EXPECT_EQ(XmlDomSetNodeValueStream(t.x, x, nullptr), 21u);
    EXPECT_EQ(XmlDomGetAttrValueStream(t.x, x), 21u);
    EXPECT_EQ(XmlDomSetAttrValueStream(t.x, x, 5), 21u);
}

TEST(XmlDomTrav, TextElements)
{
    for (const char *enc : {"UTF8", "UTF16"}) {
        SCOPED_TRACE(enc);
        Doc t("<r><s><n><e/></n></s><m><!--c-->t</m></r>", enc);
        VezNode *r = t.Find("r");
        VezNode *e = XmlDomAddTextElem(t.x, r, nullptr, t.S("n"), t.S("hello"));
        ASSERT_NE(e, nullptr);
        // The new element goes behind the existing children, so in document order it comes after
        // the n inside s.
        EXPECT_EQ(VezGetLastChild(r), e);
        EXPECT_EQ(t.Pic(e), "n('hello')");
        // The first n in document order holds an element: no text.
        EXPECT_EQ(XmlDomGetChildText(t.x, r, nullptr, t.S("n")), nullptr);
        // The first match decides, and the search does not go on to a later n that has a text.
        // Starting from the new n finds nothing either, and the NULL result is printed as
        // "(null)".
        EXPECT_EQ(t.Str(XmlDomGetChildText(t.x, VezGetLastChild(r), nullptr, t.S("n"))), "(null)")
            << "the element itself is not its own descendant";
        EXPECT_EQ(XmlDomGetChildText(t.x, r, nullptr, t.S("m")), nullptr) << "first child a comment";
        EXPECT_EQ(XmlDomGetChildText(t.x, r, nullptr, t.S("zz")), nullptr);
        // With s gone the appended n is the first match, so its text is found.
        VezRemoveChild(t.Find("s"));
        EXPECT_EQ(t.Str(XmlDomGetChildText(t.x, r, nullptr, t.S("n"))), "hello");
        // A namespace must match too.
        VezNode *q = XmlDomAddTextElem(t.x, r, t.S("urn:q"), t.S("p:q"), t.S("qq"));
        ASSERT_NE(q, nullptr);
        // The element was made as p:q but is looked up by the part behind the colon. A missing
        // namespace stands for no namespace and not for any, so this search fails.
        EXPECT_EQ(XmlDomGetChildText(t.x, r, nullptr, t.S("q")), nullptr);
        EXPECT_EQ(t.Str(XmlDomGetChildText(t.x, r, t.S("urn:q"), t.S("q"))), "qq");
        // Missing arguments.
        EXPECT_EQ(XmlDomAddTextElem(nullptr, r, nullptr, t.S("n"), t.S("x")), nullptr);
        // Context, name and text are required. The namespace may be left out, as the calls above
        // show.
        EXPECT_EQ(XmlDomAddTextElem(t.x, r, nullptr, nullptr, t.S("x")), nullptr);
        EXPECT_EQ(XmlDomAddTextElem(t.x, r, nullptr, t.S("n"), nullptr), nullptr);
        EXPECT_EQ(XmlDomGetChildText(nullptr, r, nullptr, t.S("n")), nullptr);
        EXPECT_EQ(XmlDomGetChildText(t.x, r, nullptr, nullptr), nullptr);
    }
}

}  // namespace

namespace {

int gChildCalls = 0;
VezNode *CountingFirstChild(XmlCtx *x, VezNode *n)
{
    ++gChildCalls;
    // Forwards to the built-in table and not to the context's own. The context points at the table
    // that holds this function, so going through it would call itself without end.
    return vekdomcb.GetFirstChild(x, n);
}

// Every step goes through the context's DOM table: a table with one slot
// replaced is what the moves see; a context without a table walks the
// built-in one.
TEST(XmlDomTrav, StepsGoThroughTheContextsTable)
{
    Doc t(kDoc);
    // Works on a copy, so the shared built-in table stays as it is for the other tests.
    XmlDomCb table = vekdomcb;
    table.GetFirstChild = &CountingFirstChild;
    const XmlDomCb *saved = t.x->dom;
    t.x->dom = &table;
    gChildCalls = 0;
    XmlDomIter it;
    XmlDomCreateNodeIter(t.x, &it, t.Find("r"), XMLDOM_SHOW_ALL, nullptr, 0);
    EXPECT_EQ(IterAll(t, &it, true), "r a b 'x' !k c d");
    EXPECT_GT(gChildCalls, 0);
    int before = gChildCalls;
    XmlDomWalker w;
    XmlDomCreateTreeWalker(t.x, &w, t.Find("r"), XMLDOM_SHOW_ALL, nullptr, 0);
    uint32_t err = 99;
    EXPECT_EQ(XmlDomWalkerFirstChild(t.x, &w, &err), t.Find("a"));
    // The first child of r is visible at once, so the move needs exactly one step through the
    // replaced slot.
    EXPECT_EQ(gChildCalls, before + 1);
    XmlDomRange r{};
    XmlDomCreateRange(t.x, &r, t.doc);
    before = gChildCalls;
    XmlDomRangeSelectNode(t.x, &r, t.Find("b"));
    EXPECT_EQ(XmlDomRangeCloneContents(t.x, &r, &err) != nullptr, true);
    // The content operations take the same way: copying b has to ask the table for its children.
    EXPECT_GT(gChildCalls, before);

    // Without a table the moves fall back to the built-in one and give the usual result.
    t.x->dom = nullptr;
    XmlDomCreateNodeIter(t.x, &it, t.Find("a"), XMLDOM_SHOW_ALL, nullptr, 0);
    EXPECT_EQ(IterAll(t, &it, true), "a b 'x' !k");
    // The replaced table is a local that is destroyed before the Doc, so the old pointer has to be
    // back before the test ends.
    t.x->dom = saved;
}

}  // namespace
