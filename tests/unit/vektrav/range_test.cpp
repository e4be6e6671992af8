// DOM ranges: creation, setting and ordering the points, collapse and
// selection, comparison of boundary points, clone and consistency, and
// the content operations across text and element boundaries, with the
// error codes for detached ranges, removed nodes, wrong kinds and offsets.
#include "travtest.h"

namespace {

// Binds one range record to a document for the length of a test. The record is a member, so
// XmlDomCreateRange fills it in place and hands back the same pointer, and nothing has to be
// freed. The Doc is held by reference, so it must be declared before the R and outlive it.
struct R {
    XmlDomRange r{};
    Doc &t;
    explicit R(Doc &d) : t(d) { EXPECT_EQ(XmlDomCreateRange(d.x, &r, d.doc), &r); }
    // "container/offset-container/offset c" with container pictures.
    std::string Pts() const
    {
        // Character data is pictured by its current value, not by its value at the time the point
        // was set. After a cut the same container therefore prints differently, as 'abcdefg'/2
        // turning into 'abfg'/2.
        auto name = [&](VezNode *n) {
            uint32_t ty = VezGetNodeType(n);
            if (ty == VEZ_TEXT || ty == VEZ_COMMENT || ty == VEZ_CDATA) return "'" + t.Str(n->value) + "'";
            if (ty == VEZ_DOCUMENT) return std::string("/");
            if (ty == VEZ_FRAGMENT) return std::string("#");
            return t.Str(n->name);
        };
        // The trailing c comes from the stored collapsed flag and not from comparing the two
        // points. "r/3-r/3" and "r/3-r/3 c" are thus different states, and the tests rely on
        // telling them apart.
        return name(r.startContainer) + "/" + std::to_string(r.startOffset) + "-" + name(r.endContainer) + "/" +
               std::to_string(r.endOffset) + (r.collapsed ? " c" : "");
    }
};

// Under r the children are p at 0, q at 1 and the comment k at 2, so r/3 is the point behind the
// last child. p and q each start with a text followed by an element that holds a text, which gives
// points at three depths.
const char *kDoc = "<r><p>abc<b>de</b></p><q>fg<i>h</i></q><!--k--></r>";

TEST(XmlDomRange, NewRangeAndTheDocumentNode)
{
    Doc t(kDoc);
    R g(t);
    // The first slash of each half is the picture of the document node and the second one
    // separates the offset, so this reads as document, offset 0, at both ends.
    EXPECT_EQ(g.Pts(), "//0-//0 c");
    EXPECT_EQ(g.r.document, t.doc);
    EXPECT_EQ(g.r.root, t.doc);
    EXPECT_EQ(g.r.detached, 0u);
    // Preset to a value no call here reports, so that a getter which leaves the error code
    // unwritten is noticed.
    uint32_t err = 99;
    EXPECT_EQ(XmlDomRangeGetStartContainer(t.x, &g.r, &err), t.doc);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(XmlDomRangeGetCollapsed(t.x, &g.r, &err), 1u);
    VezNode *r = t.Find("r");
    // The new range sits at (document, 0). Moving the end to r/2 first leaves room for the start
    // to follow to r/1 without overtaking it.
    EXPECT_EQ(XmlDomRangeSetEnd(t.x, &g.r, r, 2), 0u);
    EXPECT_EQ(XmlDomRangeSetStart(t.x, &g.r, r, 1), 0u);
    EXPECT_EQ(g.Pts(), "r/1-r/2");
    // A document has no owner document: it never becomes a container.
    EXPECT_EQ(XmlDomRangeSetStart(t.x, &g.r, t.doc, 0), 0u);
    // The plain setters return 0 even for a point they refuse, so only the unchanged picture below
    // shows that nothing was stored. XmlDomRangeValidatePoint is the call that gives the reason,
    // here 522.
    EXPECT_EQ(XmlDomRangeSetEnd(t.x, &g.r, t.doc, 1), 0u);
    EXPECT_EQ(g.Pts(), "r/1-r/2");
    EXPECT_EQ(XmlDomRangeValidatePoint(t.x, &g.r, t.doc, nullptr, 0, 0), 522u);
    // Allocated records.
    XmlDomRange *a = XmlDomCreateRange(t.x, nullptr, t.doc);
    // With no record passed in, the range is allocated and belongs to the caller, who gives it
    // back through XmlDomRangeFree.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->collapsed, 1u);
    XmlDomRangeFree(t.x, a);
    EXPECT_EQ(XmlDomCreateRange(t.x, nullptr, nullptr), nullptr);
}

// Each setter moves its own point and then compares the pair. Only when the moved point has
// overtaken the other one is the other pulled along and the collapsed flag set.
TEST(XmlDomRange, SetStartAndEndKeepTheOrder)
{
    Doc t(kDoc);
    VezNode *r = t.Find("r"), *p = t.Find("p"), *abc = t.Find("abc"), *fg = t.Find("fg");
    R g(t);
    XmlDomRangeSetStart(t.x, &g.r, abc, 1);
    EXPECT_EQ(g.Pts(), "'abc'/1-'abc'/1 c") << "a start after (document, 0) collapses";
    XmlDomRangeSetEnd(t.x, &g.r, fg, 1);
    EXPECT_EQ(g.Pts(), "'abc'/1-'fg'/1");
    // Start after the end: collapsed to the new start.
    XmlDomRangeSetStart(t.x, &g.r, r, 3);
    // The old end 'fg'/1 lies inside q, which is child 1 of r, so r/3 is behind it and the end is
    // pulled to r/3.
    EXPECT_EQ(g.Pts(), "r/3-r/3 c");
    // Equal start and end: not collapsed.
    XmlDomRangeSetStart(t.x, &g.r, r, 3);
    // Setting an equal point clears the flag, because nothing was overtaken. Code that needs the
    // flag on equal points has to call XmlDomRangeCollapse.
    EXPECT_EQ(g.Pts(), "r/3-r/3");
    // End before the start: collapsed to the new end.
    XmlDomRangeSetEnd(t.x, &g.r, p, 0);
    EXPECT_EQ(g.Pts(), "p/0-p/0 c");
    // Offsets beyond the child count or the characters change nothing.
    XmlDomRangeSetEnd(t.x, &g.r, r, 3);
    // p has two children, so 2 is its highest offset, and 'abc' ends at offset 3. Both calls go
    // one past that limit, return 0 and leave the points as they were.
    EXPECT_EQ(XmlDomRangeSetStart(t.x, &g.r, p, 3), 0u);
    EXPECT_EQ(XmlDomRangeSetEnd(t.x, &g.r, abc, 4), 0u);
    EXPECT_EQ(g.Pts(), "p/0-r/3");
    EXPECT_EQ(XmlDomRangeValidatePoint(t.x, &g.r, p, nullptr, 3, 0), 523u);
    // 529, not 0, is the answer for a usable point. Offset 3 behind the last character of 'abc'
    // still counts as one, while 4 gives 523.
    EXPECT_EQ(XmlDomRangeValidatePoint(t.x, &g.r, abc, nullptr, 3, 0), 529u);
    EXPECT_EQ(XmlDomRangeValidatePoint(t.x, &g.r, abc, nullptr, 4, 1), 523u);
    // A node of another document.
    Doc o("<z/>");
    XmlDomRangeSetStart(t.x, &g.r, o.Find("z"), 0);
    EXPECT_EQ(g.Pts(), "p/0-r/3");
    // A node of another document and a missing node get the same 522. A missing range is told
    // apart from them by 520.
    EXPECT_EQ(XmlDomRangeValidatePoint(t.x, &g.r, o.Find("z"), nullptr, 0, 0), 522u);
    EXPECT_EQ(XmlDomRangeValidatePoint(t.x, &g.r, nullptr, nullptr, 0, 0), 522u);
    EXPECT_EQ(XmlDomRangeValidatePoint(t.x, nullptr, p, nullptr, 0, 0), 520u);
}

// These setters turn a node into a point of its parent: before a node is (parent, index) and after
// it is (parent, index + 1). With q at index 1 that gives r/1 and r/2. Unlike the plain setters
// they return the error code, so a refusal is visible in the result.
TEST(XmlDomRange, SettersBesideANode)
{
    Doc t(kDoc);
    VezNode *r = t.Find("r"), *p = t.Find("p"), *q = t.Find("q"), *k = t.Find("k");
    R g(t);
    EXPECT_EQ(XmlDomRangeSetStartAfter(t.x, &g.r, k), 0u);
    EXPECT_EQ(g.Pts(), "r/3-r/3 c") << "after the last child: the child count";
    EXPECT_EQ(XmlDomRangeSetStartBefore(t.x, &g.r, p), 0u);
    EXPECT_EQ(g.Pts(), "r/0-r/3");
    EXPECT_EQ(XmlDomRangeSetEndBefore(t.x, &g.r, q), 0u);
    EXPECT_EQ(g.Pts(), "r/0-r/1");
    EXPECT_EQ(XmlDomRangeSetEndAfter(t.x, &g.r, q), 0u);
    EXPECT_EQ(g.Pts(), "r/0-r/2");
    // The end stands at r/2 from the step before, and the new start r/3 overtakes it.
    EXPECT_EQ(XmlDomRangeSetStartAfter(t.x, &g.r, k), 0u);
    EXPECT_EQ(g.Pts(), "r/3-r/3 c") << "a start after the end collapses";
    EXPECT_EQ(XmlDomRangeSetEndBefore(t.x, &g.r, p), 0u);
    EXPECT_EQ(g.Pts(), "r/0-r/0 c") << "an end before the start collapses";
    // Errors.
    Doc o("<z><y/></z>");
    // An element that was never inserted has no parent, so there is no container in which a point
    // beside it could be expressed.
    VezNode *lone = VezCreateElement(t.ctx, t.S("lone"));
    EXPECT_EQ(XmlDomRangeSetStartBefore(t.x, &g.r, nullptr), 522u);
    EXPECT_EQ(XmlDomRangeSetStartBefore(t.x, &g.r, lone), 522u) << "no parent";
    EXPECT_EQ(XmlDomRangeSetStartBefore(t.x, nullptr, p), 520u);
    EXPECT_EQ(XmlDomRangeSetEndAfter(t.x, &g.r, o.Find("y")), 522u) << "another document";
    EXPECT_EQ(XmlDomRangeSetEndAfter(t.x, &g.r, r), 522u) << "the parent is the document, which has no owner";
    XmlDomRangeDetach(t.x, &g.r);
    // The node is a good one here; 521 comes from the state of the range alone.
    EXPECT_EQ(XmlDomRangeSetStartBefore(t.x, &g.r, p), 521u);
}

// One document can own several trees, and a range belongs to one of them through its root field.
// The fragment holds e with the text 'xyz' and is not connected to r, so no order exists between
// points in the two trees.
TEST(XmlDomRange, OtherTreeOfTheSameDocument)
{
    Doc t(kDoc);
    VezNode *r = t.Find("r");
    VezNode *frag = VezCreateDocumentFragment(t.ctx);
    VezNode *e = VezCreateElement(t.ctx, t.S("e"));
    ASSERT_EQ(VezAppendChild(t.ctx, frag, e), 0u);
    VezNode *xyz = VezCreateTextNode(t.ctx, t.S("xyz"));
    ASSERT_EQ(VezAppendChild(t.ctx, e, xyz), 0u);
    R g(t);
    XmlDomRangeSetStart(t.x, &g.r, r, 0);
    XmlDomRangeSetEnd(t.x, &g.r, r, 2);
    VezNode *root = nullptr;
    // 530 stands for a point that is good in itself but lies under another root than the range.
    // The top of the point's tree is handed out through the root argument, so a caller can switch
    // to it.
    EXPECT_EQ(XmlDomRangeValidatePoint(t.x, &g.r, e, &root, 1, 0), 530u);
    EXPECT_EQ(root, frag);
    // The select calls only switch the root.
    EXPECT_EQ(XmlDomRangeSelectNode(t.x, &g.r, e), 529u);
    // After the 529 result the range is split: its root is the fragment while both points still
    // lie under r. It has to get new points before it can be used, as the consistency check below
    // shows with 526.
    EXPECT_EQ(g.r.root, frag);
    EXPECT_EQ(g.Pts(), "r/0-r/2");
    uint32_t err = 99;
    EXPECT_EQ(XmlDomRangeIsConsistent(t.x, &g.r, &err), 0u) << "the points lie outside the new root";
    EXPECT_EQ(err, 526u);
    // A setter moves the whole range there.
    R h(t);
    XmlDomRangeSetEnd(t.x, &h.r, r, 1);
    // The start is still in the document's tree and cannot be ordered against 'xyz', so it is
    // taken along to the new end and the range comes out collapsed.
    XmlDomRangeSetEnd(t.x, &h.r, xyz, 2);
    EXPECT_EQ(h.r.root, frag);
    EXPECT_EQ(h.Pts(), "'xyz'/2-'xyz'/2 c");
    // Both points are now under the fragment, so this is an ordinary move: e/0 lies before the
    // text inside e and the end stays.
    XmlDomRangeSetStart(t.x, &h.r, e, 0);
    EXPECT_EQ(h.Pts(), "e/0-'xyz'/2");
    VezNode *out = XmlDomRangeCloneContents(t.x, &h.r, &err);
    EXPECT_EQ(err, 0u);
    // e is the common ancestor of both points, and the ancestor itself is not copied. The result
    // holds only the part of its content up to offset 2, 'xy'.
    EXPECT_EQ(t.Pic(out), "#('xy')");
    EXPECT_EQ(XmlDomRangeSelectNodeContents(t.x, &h.r, r), 529u);
    // The root switches back the same way, again with 529 instead of 0.
    EXPECT_EQ(h.r.root, t.doc);
}

// XmlDomRangeCmpTwo answers for the first point: -1 when it lies before the second, 1 when after,
// 0 when equal. If one container encloses the other, the offset is weighed against the index of
// the child that leads down to the other point.
TEST(XmlDomRange, ComparingPoints)
{
    Doc t(kDoc);
    VezNode *r = t.Find("r"), *p = t.Find("p"), *abc = t.Find("abc"), *de = t.Find("de"), *fg = t.Find("fg");
    R g(t);
    // For r/1 against 'de'/0 the child of r that leads to 'de' is p at index 0. Offset 1 is behind
    // that child, so the answer is 1, while r/0 is in front of it and gives -1. Swapping the
    // points of a pair flips the sign.
    struct Case { VezNode *a; uint32_t ka; VezNode *b; uint32_t kb; int32_t want; } cases[] = {
        {p, 1, abc, 2, 1},     // after the first child: after a point inside it
        {p, 0, abc, 2, -1},    // before the first child
        {abc, 2, p, 1, -1},
        {abc, 2, p, 0, 1},
        {r, 1, de, 0, 1},      // b inside the first child of r, two levels down
        {r, 0, de, 0, -1},
        {abc, 3, fg, 0, -1},   // sibling subtrees by document order
        {fg, 0, abc, 3, 1},
        {de, 1, fg, 0, -1},
        {abc, 1, abc, 1, 0},
        {abc, 2, abc, 1, 1},
        {r, 1, r, 2, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.ka) + "/" + std::to_string(c.kb));
        EXPECT_EQ(XmlDomRangeCmpTwo(t.x, &g.r, c.a, c.ka, c.b, c.kb), c.want);
    }
    Doc o("<z/>");
    // 1000 lies outside -1, 0 and 1, so a failed comparison cannot be mistaken for an order.
    EXPECT_EQ(XmlDomRangeCmpTwo(t.x, &g.r, abc, 0, o.Find("z"), 0), 1000);
}

TEST(XmlDomRange, CompareBoundaryPoints)
{
    Doc t(kDoc);
    VezNode *r = t.Find("r"), *abc = t.Find("abc"), *fg = t.Find("fg");
    R a(t), b(t);
    XmlDomRangeSetStart(t.x, &a.r, r, 1);
    // A nonzero last argument collapses to the start and 0 collapses to the end.
    XmlDomRangeCollapse(t.x, &a.r, 1);
    XmlDomRangeSetStart(t.x, &b.r, r, 1);
    XmlDomRangeCollapse(t.x, &b.r, 1);
    uint32_t err = 99;
    EXPECT_EQ(XmlDomRangeCompareBoundaryPoints(t.x, &a.r, 1, &b.r, &err), 0);
    EXPECT_EQ(err, 0u);
    // a: abc/1 - fg/1, b: r/1 - r/2.
    XmlDomRangeSetStart(t.x, &a.r, abc, 1);
    XmlDomRangeSetEnd(t.x, &a.r, fg, 1);
    // b was collapsed at r/1. The later end r/2 opens it up again, so b now encloses exactly q,
    // and a ends in the middle of it.
    XmlDomRangeSetEnd(t.x, &b.r, r, 2);
    // The 1 for code 3 fits the end of the first range against the start of the second: 'fg'/1 is
    // inside q and so behind r/1. The other pairings give -1, since 'abc'/1 is before r/1 and r/2,
    // and 'fg'/1 is before r/2. A code outside 0 to 3 is not refused; 7 gives -1 with error 0.
    struct Case { uint32_t how; int32_t want; } cases[] = {{0, -1}, {1, -1}, {2, -1}, {3, 1}, {7, -1}};
    for (const Case &c : cases) {
        EXPECT_EQ(XmlDomRangeCompareBoundaryPoints(t.x, &a.r, c.how, &b.r, &err), c.want) << c.how;
        EXPECT_EQ(err, 0u);
    }
    // With the ranges swapped the answer is 1 again and not -1, because different points are
    // compared: r/2 lies behind 'abc'/1.
    EXPECT_EQ(XmlDomRangeCompareBoundaryPoints(t.x, &b.r, 3, &a.r, &err), 1);
    EXPECT_EQ(XmlDomRangeCompareBoundaryPoints(t.x, nullptr, 0, &a.r, &err), 1000);
    EXPECT_EQ(err, 520u);
    XmlDomRangeDetach(t.x, &b.r);
    // The second range is checked as well as the first, so a detached one on either side of the
    // call matters.
    EXPECT_EQ(XmlDomRangeCompareBoundaryPoints(t.x, &a.r, 0, &b.r, &err), 1000);
    EXPECT_EQ(err, 521u);
    // Ranges under different roots.
    VezNode *frag = VezCreateDocumentFragment(t.ctx);
    R c(t);
    XmlDomRangeSetStart(t.x, &c.r, frag, 0);
    // Setting the start into the fragment took the whole range there, so each range is sound by
    // itself and only the pair is refused.
    EXPECT_EQ(c.r.root, frag);
    EXPECT_EQ(XmlDomRangeCompareBoundaryPoints(t.x, &a.r, 0, &c.r, &err), 1000);
    EXPECT_EQ(err, 527u);
    // A range whose start was moved after its end by hand.
    R d(t);
    // The setters would collapse the range instead of storing a reversed pair, so the fields are
    // written directly.
    d.r.startContainer = fg;
    d.r.startOffset = 1;
    d.r.endContainer = abc;
    d.r.endOffset = 0;
    d.r.collapsed = 0;
    EXPECT_EQ(XmlDomRangeValidate(t.x, &d.r), 525u);
    EXPECT_EQ(XmlDomRangeCompareBoundaryPoints(t.x, &a.r, 0, &d.r, &err), 1000);
    EXPECT_EQ(err, 525u);
}

TEST(XmlDomRange, CollapseSelectCloneCommonAncestor)
{
    Doc t(kDoc);
    VezNode *r = t.Find("r"), *p = t.Find("p"), *abc = t.Find("abc"), *de = t.Find("de"), *fg = t.Find("fg");
    R g(t);
    uint32_t err = 99;
    XmlDomRangeSetStart(t.x, &g.r, abc, 1);
    XmlDomRangeSetEnd(t.x, &g.r, de, 1);
    // 'abc' is a child of p and 'de' lies in p through b, so p is the deepest node above both.
    EXPECT_EQ(XmlDomRangeGetCommonAncestor(t.x, &g.r, &err), p);
    XmlDomRangeSetEnd(t.x, &g.r, fg, 1);
    EXPECT_EQ(XmlDomRangeGetCommonAncestor(t.x, &g.r, &err), r);
    XmlDomRangeSetStart(t.x, &g.r, r, 0);
    // A container counts as its own ancestor, so a point on r gives r and not the document.
    EXPECT_EQ(XmlDomRangeGetCommonAncestor(t.x, &g.r, &err), r);
    XmlDomRangeSetStart(t.x, &g.r, fg, 0);
    // With both points in one text the common ancestor is that text node itself, not its parent
    // element.
    EXPECT_EQ(XmlDomRangeGetCommonAncestor(t.x, &g.r, &err), fg);
    EXPECT_EQ(err, 0u);

    XmlDomRangeSetStart(t.x, &g.r, abc, 1);
    XmlDomRange *c = XmlDomRangeClone(t.x, &g.r, &err);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(c->startContainer, abc);
    EXPECT_EQ(c->endContainer, fg);
    EXPECT_EQ(c->endOffset, 1u);
    EXPECT_EQ(c->root, t.doc);
    EXPECT_EQ(c->document, t.doc);
    // The collapse goes to the end here, 'fg'/1, so the clone's start changes, and the original
    // must still start in 'abc' afterwards.
    EXPECT_EQ(XmlDomRangeCollapse(t.x, c, 0), 0u);
    EXPECT_EQ(c->startContainer, fg);
    EXPECT_EQ(c->collapsed, 1u);
    EXPECT_EQ(g.r.startContainer, abc) << "the clone is a record of its own";
    XmlDomRangeFree(t.x, c);
    XmlDomRangeCollapse(t.x, &g.r, 1);
    EXPECT_EQ(g.r.endContainer, abc);
    EXPECT_EQ(g.r.endOffset, 1u);

    // Selecting a node puts the points around it in its parent: q is child 1 of r, so r/1 to r/2.
    // Selecting contents, below, uses the node itself as container, from 0 to its child count or
    // its number of characters.
    EXPECT_EQ(XmlDomRangeSelectNode(t.x, &g.r, t.Find("q")), 0u);
    EXPECT_EQ(g.Pts(), "r/1-r/2");
    EXPECT_EQ(XmlDomRangeSelectNodeContents(t.x, &g.r, p), 0u);
    EXPECT_EQ(g.Pts(), "p/0-p/2");
    EXPECT_EQ(XmlDomRangeSelectNodeContents(t.x, &g.r, abc), 0u);
    EXPECT_EQ(g.Pts(), "'abc'/0-'abc'/3");
    EXPECT_EQ(XmlDomRangeSelectNodeContents(t.x, &g.r, t.Find("b")), 0u);
    EXPECT_EQ(g.Pts(), "b/0-b/1");
    VezNode *empty = VezCreateElement(t.ctx, t.S("empty"));
    VezAppendChild(t.ctx, r, empty);
    EXPECT_EQ(XmlDomRangeSelectNodeContents(t.x, &g.r, empty), 0u);
    // For a node without content both points are 0 and the flag is set, unlike a setter that
    // merely lands on an equal point.
    EXPECT_EQ(g.Pts(), "empty/0-empty/0 c");
    EXPECT_EQ(XmlDomRangeSelectNode(t.x, &g.r, nullptr), 522u);
    EXPECT_EQ(XmlDomRangeSelectNode(t.x, &g.r, VezCreateElement(t.ctx, t.S("lone"))), 522u);
    EXPECT_EQ(XmlDomRangeSelectNodeContents(t.x, nullptr, p), 520u);
    // The document is refused as a container here too, as it is by the setters.
    EXPECT_EQ(XmlDomRangeSelectNodeContents(t.x, &g.r, t.doc), 522u);

    // Cloning a range that no longer holds together.
    XmlDomRangeSelectNodeContents(t.x, &g.r, t.Find("i"));
    // The range lies inside i, which leaves the tree together with q. The way up from i now ends
    // at q and no longer reaches the range's root, so the clone is refused with 526.
    VezRemoveChild(t.Find("q"));
    EXPECT_EQ(XmlDomRangeClone(t.x, &g.r, &err), nullptr);
    EXPECT_EQ(err, 526u);
    EXPECT_EQ(XmlDomRangeClone(t.x, nullptr, &err), nullptr);
    EXPECT_EQ(err, 520u);
}

TEST(XmlDomRange, DetachAndReattach)
{
    Doc t(kDoc);
    R g(t);
    EXPECT_EQ(XmlDomRangeGetDetached(t.x, &g.r), 0u);
    EXPECT_EQ(XmlDomRangeDetach(t.x, &g.r), 0u);
    EXPECT_EQ(XmlDomRangeGetDetached(t.x, &g.r), 1u);
    // A missing range is reported as detached, so this query has no separate error for it.
    EXPECT_EQ(XmlDomRangeGetDetached(t.x, nullptr), 1u);
    EXPECT_EQ(XmlDomRangeDetach(t.x, nullptr), 520u);
    uint32_t err = 99;
    EXPECT_EQ(XmlDomRangeGetStartContainer(t.x, &g.r, &err), nullptr);
    EXPECT_EQ(err, 521u);
    err = 99;
    // 0 and NULL are also what a getter returns as real values or defaults, so only the error code
    // separates a refusal from an offset of 0.
    EXPECT_EQ(XmlDomRangeGetStartOffset(t.x, &g.r, &err), 0u);
    EXPECT_EQ(err, 521u);
    err = 99;
    EXPECT_EQ(XmlDomRangeGetEndContainer(t.x, &g.r, &err), nullptr);
    EXPECT_EQ(err, 521u);
    err = 99;
    EXPECT_EQ(XmlDomRangeGetEndOffset(t.x, &g.r, &err), 0u);
    EXPECT_EQ(err, 521u);
    err = 99;
    EXPECT_EQ(XmlDomRangeGetCollapsed(t.x, &g.r, &err), 0u);
    EXPECT_EQ(err, 521u);
    EXPECT_EQ(XmlDomRangeGetCommonAncestor(t.x, &g.r, &err), nullptr);
    EXPECT_EQ(err, 521u);
    EXPECT_EQ(XmlDomRangeGetEndOffset(t.x, nullptr, &err), 0u);
    EXPECT_EQ(err, 520u);
    EXPECT_EQ(XmlDomRangeCollapse(t.x, &g.r, 1), 521u);
    EXPECT_EQ(XmlDomRangeDeleteContents(t.x, &g.r), 521u);
    XmlDomRangeSetStart(t.x, &g.r, t.Find("r"), 1);
    EXPECT_EQ(g.r.startContainer, t.doc) << "a detached range ignores setters";
    // Selecting contents works on a detached range and makes it usable again. The getter after it
    // succeeds with 2, the child count of p.
    EXPECT_EQ(XmlDomRangeSelectNodeContents(t.x, &g.r, t.Find("p")), 0u);
    EXPECT_EQ(XmlDomRangeGetEndOffset(t.x, &g.r, &err), 2u);
    EXPECT_EQ(err, 0u);
}

// The content operations over one text node, in both kinds of data.
TEST(XmlDomRange, TextSelection)
{
    for (const char *enc : {"UTF8", "UTF16"}) {
        SCOPED_TRACE(enc);
        for (int op = 0; op < 3; ++op) {
            SCOPED_TRACE(op);
            // Extract and delete change the text, so each operation gets a freshly parsed
            // document.
            Doc t("<r>abcdefg</r>", enc);
            VezNode *txt = t.Find("abcdefg");
            R g(t);
            XmlDomRangeSetStart(t.x, &g.r, txt, 2);
            XmlDomRangeSetEnd(t.x, &g.r, txt, 5);
            uint32_t err = 99;
            if (op == 0) {
                VezNode *f = XmlDomRangeExtractContents(t.x, &g.r, &err);
                EXPECT_EQ(err, 0u);
                EXPECT_EQ(t.Pic(f), "#('cde')");
                EXPECT_EQ(t.Pic(t.Find("r")), "r('abfg')");
            } else if (op == 1) {
                VezNode *f = XmlDomRangeCloneContents(t.x, &g.r, &err);
                EXPECT_EQ(err, 0u);
                EXPECT_EQ(t.Pic(f), "#('cde')");
                EXPECT_EQ(t.Pic(t.Find("r")), "r('abcdefg')");
            } else {
                EXPECT_EQ(XmlDomRangeDeleteContents(t.x, &g.r), 0u);
                EXPECT_EQ(t.Pic(t.Find("r")), "r('abfg')");
            }
            // The expected picture is built from the present value of the node. After a cut it
            // reads 'abfg'/2-'abfg'/5, where 5 is beyond the four characters left, so the offsets
            // describe the text before the cut.
            EXPECT_EQ(g.Pts(), "'" + t.Str(txt->value) + "'/2-'" + t.Str(txt->value) + "'/5")
                << "the points do not move";
        }
    }
}

// Selections across text and element boundaries: extract, clone and
// delete, the fragment and what stays.
TEST(XmlDomRange, ContentsAcrossBoundaries)
{
    struct Case {
        const char *what;
        // The containers are given as names or text values to look up, since each run parses its
        // own document and node pointers would not carry over.
        const char *sc; uint32_t so; const char *ec; uint32_t eo;
        // In the first case the cut at 'abc'/1 gives p('bc',b('de')), because all of p behind the
        // start is selected, and the cut at 'fg'/1 gives q('f'). A cut at the very edge of a text
        // leaves or yields an empty text node, shown as ''.
        const char *frag;   // fragment of extract and clone
        const char *left;   // r after extract or delete
    } cases[] = {
        {"siblings", "abc", 1, "fg", 1, "#(p('bc',b('de')),q('f'))", "r(p('a'),q('g',i('h')),!k)"},
        {"end inside start", "r", 0, "de", 1, "#(p('abc',b('d')))", "r(p(b('e')),q('fg',i('h')),!k)"},
        {"start inside end", "abc", 1, "r", 2, "#(p('bc',b('de')),q('fg',i('h')))", "r(p('a'),!k)"},
        {"children of one element", "r", 1, "r", 3, "#(q('fg',i('h')),!k)", "r(p('abc',b('de')))"},
        {"whole subtrees between", "de", 0, "h", 1, "#(p(b('de')),q('fg',i('h')))", "r(p('abc',b('')),q(i('')),!k)"},
        {"element point to text", "p", 1, "fg", 2, "#(p(b('de')),q('fg'))", "r(p('abc'),q('',i('h')),!k)"},
        {"text to element point", "abc", 3, "q", 1, "#(p('',b('de')),q('fg'))", "r(p('abc'),q(i('h')),!k)"},
        {"nothing between", "abc", 3, "abc", 3, "#", "r(p('abc',b('de')),q('fg',i('h')),!k)"},
    };
    const char *doc = "<r><p>abc<b>de</b></p><q>fg<i>h</i></q><!--k--></r>";
    for (const char *enc : {"UTF8", "UTF16"})
    for (const Case &c : cases) {
        for (int op = 0; op < 3; ++op) {
            SCOPED_TRACE(std::string(enc) + " " + c.what + " op " + std::to_string(op));
            Doc t(doc, enc);
            R g(t);
            // The end goes first, so the start set next never overtakes it. In the case with equal
            // points the flag stays clear as well, and the content operations meet an empty range
            // that is not marked collapsed.
            XmlDomRangeSetEnd(t.x, &g.r, t.Find(c.ec), c.eo);
            XmlDomRangeSetStart(t.x, &g.r, t.Find(c.sc), c.so);
            // 529 is the good answer of the whole-range check too. The assertion stops a run whose
            // points were not stored as the table asks.
            ASSERT_EQ(XmlDomRangeValidate(t.x, &g.r), 529u) << g.Pts();
            uint32_t err = 99;
            if (op == 0) {
                VezNode *f = XmlDomRangeExtractContents(t.x, &g.r, &err);
                EXPECT_EQ(err, 0u);
                EXPECT_EQ(t.Pic(f), c.frag);
                EXPECT_EQ(t.Pic(t.Find("r")), c.left);
            } else if (op == 1) {
                VezNode *f = XmlDomRangeCloneContents(t.x, &g.r, &err);
                EXPECT_EQ(err, 0u);
                EXPECT_EQ(t.Pic(f), c.frag);
                // A clone must give the same fragment as an extract while the source keeps its
                // full picture.
                EXPECT_EQ(t.Pic(t.Find("r")), "r(p('abc',b('de')),q('fg',i('h')),!k)");
            } else {
                EXPECT_EQ(XmlDomRangeDeleteContents(t.x, &g.r), 0u);
                // Deleting has to leave exactly what extracting leaves, so both use the same
                // expected column.
                EXPECT_EQ(t.Pic(t.Find("r")), c.left);
            }
        }
    }
}

// Partly selected CDATA keeps its kind, partly selected elements their
// attributes; the steps work on their own too.
TEST(XmlDomRange, PartialNodesKeepTheirKind)
{
    Doc t("<r><p a='1'><![CDATA[abc]]><b/></p>de</r>");
    VezNode *p = t.Find("p"), *cd = t.Find("abc"), *de = t.Find("de");
    // The CDATA section is looked up by its value, and the rest of the test depends on it being
    // found.
    ASSERT_NE(cd, nullptr);
    R g(t);
    XmlDomRangeSetEnd(t.x, &g.r, de, 1);
    XmlDomRangeSetStart(t.x, &g.r, cd, 1);
    uint32_t err = 99;
    VezNode *f = XmlDomRangeExtractContents(t.x, &g.r, &err);
    EXPECT_EQ(err, 0u);
    // Square brackets picture CDATA. The cut behind the first character puts 'bc' into a new CDATA
    // section and not into a plain text, and b goes along whole.
    EXPECT_EQ(t.Pic(f), "#(p([bc],b),'d')");
    VezNode *pc = VezGetFirstChild(f);
    ASSERT_NE(pc, nullptr);
    // p is only partly selected, so the fragment holds a second element and the original p stays
    // under r with [a]. The attribute has to be present on the copy.
    EXPECT_NE(pc, p);
    EXPECT_EQ(t.Str(VezGetAttribute(pc, t.S("a"))), "1");
    EXPECT_EQ(t.Pic(t.Find("r")), "r(p([a]),'e')");

    // The steps: a childless parent, a cut of an element's first children.
    EXPECT_EQ(XmlDomRangeLayerR(t.x, &g.r, 0, 0, nullptr, t.Find("b", f), nullptr, 1, 0), 0u);
    // This call and the next each differ from the one above in a single argument, and either
    // change alone turns the result from 0 into 531.
    EXPECT_EQ(XmlDomRangeLayerR(t.x, &g.r, 1, 0, nullptr, t.Find("b", f), nullptr, 1, 0), 531u);
    EXPECT_EQ(XmlDomRangeLayerR(t.x, &g.r, 0, 0, p, t.Find("b", f), nullptr, 1, 0), 531u);
    VezNode *part = XmlDomRangeLow(t.x, &g.r, f, 1, 0, 1, 1, &err);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(t.Pic(part), "#(p([bc],b))");
    part = XmlDomRangeLow(t.x, &g.r, f, 1, 1, 0, 0, &err);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(part, nullptr) << "nothing is copied when only removing";
    // After both calls f has lost 'd', its child at index 1, and still has p, the child that the
    // first call copied.
    EXPECT_EQ(t.Pic(f), "#(p([bc],b))");
    // The section holds only 'a' after the extract, so a cut at 9 is past its end.
    EXPECT_EQ(XmlDomRangeLow(t.x, &g.r, cd, 9, 0, 1, 1, &err), nullptr);
    EXPECT_EQ(err, 523u);
}

TEST(XmlDomRange, SelectNodeThenExtract)
{
    Doc t(kDoc);
    R g(t);
    VezNode *q = t.Find("q");
    ASSERT_EQ(XmlDomRangeSelectNode(t.x, &g.r, q), 0u);
    uint32_t err = 99;
    VezNode *f = XmlDomRangeExtractContents(t.x, &g.r, &err);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(t.Pic(f), "#(q('fg',i('h')))");
    // A fully selected node is moved and not copied: the pointer taken before the extract now
    // hangs under the fragment. Pointers into a partly selected node stay with the source instead.
    EXPECT_EQ(VezGetParentNode(q), f);
    EXPECT_EQ(t.Pic(t.Find("r")), "r(p('abc',b('de')),!k)");
    // A collapsed range yields an empty fragment and changes nothing.
    XmlDomRangeCollapse(t.x, &g.r, 1);
    f = XmlDomRangeExtractContents(t.x, &g.r, &err);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(t.Pic(f), "#");
    EXPECT_EQ(XmlDomRangeDeleteContents(t.x, &g.r), 0u);
    EXPECT_EQ(t.Pic(t.Find("r")), "r(p('abc',b('de')),!k)");
}

TEST(XmlDomRange, ContentErrors)
{
    Doc t(kDoc);
    VezNode *r = t.Find("r"), *abc = t.Find("abc"), *fg = t.Find("fg"), *k = t.Find("k");
    uint32_t err = 99;
    // The end container taken out of the tree: 526, and detached.
    {
        R g(t);
        // The end is put into the text below i, so that removing i takes the end container away
        // while the start stays in the tree.
        XmlDomRangeSetStart(t.x, &g.r, abc, 1);
        XmlDomRangeSetEnd(t.x, &g.r, t.Find("h"), 1);
        VezNode *i = t.Find("i");
        VezNode *q = t.Find("q");
        ASSERT_EQ(VezRemoveChild(i), i);
        EXPECT_EQ(XmlDomRangeExtractContents(t.x, &g.r, &err), nullptr);
        EXPECT_EQ(err, 526u);
        EXPECT_EQ(g.r.detached, 1u);
        // The check comes before the first change, so even the half of the selection that is still
        // in the tree is untouched.
        EXPECT_EQ(t.Pic(r), "r(p('abc',b('de')),q('fg'),!k)") << "nothing moved";
        ASSERT_EQ(VezAppendChild(t.ctx, q, i), 0u);
        // The failed extract left its mark in the record. It is cleared by hand so that the same
        // points can be checked again now that i is back in its place.
        g.r.detached = 0;
        EXPECT_EQ(XmlDomRangeIsConsistent(t.x, &g.r, &err), 1u);
        EXPECT_EQ(err, 0u);
        VezRemoveChild(i);
        EXPECT_EQ(XmlDomRangeIsConsistent(t.x, &g.r, &err), 0u);
        EXPECT_EQ(err, 526u);
        // The consistency check is not a pure query: when it finds a container outside the tree it
        // detaches the range as well.
        EXPECT_EQ(g.r.detached, 1u);
        EXPECT_EQ(XmlDomRangeIsConsistent(t.x, nullptr, &err), 0u);
        EXPECT_EQ(err, 520u);
        // i goes back because the cases below compare r with its full picture.
        VezAppendChild(t.ctx, q, i);
    }
    // Hand-made records: start after end in one container, a comment at
    // one end, start after end across containers.
    struct Case { VezNode *sc; uint32_t so; VezNode *ec; uint32_t eo; uint32_t want; } cases[] = {
        {abc, 2, abc, 1, 525},
        {r, 2, r, 1, 525},
        {abc, 1, k, 0, 522},
        {k, 0, fg, 1, 522},
        {fg, 1, abc, 1, 525},
        {r, 2, fg, 1, 525},       // end inside the start container's child before the start
        {fg, 1, r, 1, 525},       // start inside a child after the end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        R g(t);
        // Written straight into the record, since the setters would not let a reversed pair or a
        // comment container through.
        g.r.startContainer = c.sc;
        g.r.startOffset = c.so;
        g.r.endContainer = c.ec;
        g.r.endOffset = c.eo;
        g.r.collapsed = 0;
        // The delete runs before the clone on the same range. If the refusal detached it, the
        // clone would answer 521 instead of the expected code.
        EXPECT_EQ(XmlDomRangeDeleteContents(t.x, &g.r), c.want);
        EXPECT_EQ(XmlDomRangeCloneContents(t.x, &g.r, &err), nullptr);
        EXPECT_EQ(err, c.want);
        EXPECT_EQ(g.r.detached, 0u) << "a refused order does not detach";
    }
    EXPECT_EQ(t.Pic(r), "r(p('abc',b('de')),q('fg',i('h')),!k)");
    EXPECT_EQ(XmlDomRangeDeleteContents(t.x, nullptr), 520u);
    EXPECT_EQ(XmlDomRangeExtractContents(t.x, nullptr, &err), nullptr);
    EXPECT_EQ(err, 520u);
}

TEST(XmlDomRange, MultiByteCharacterBoundary)
{
    // "a\xC3\xA9b": an offset inside the two-byte character cannot cut it.
    Doc t("<r>a\xC3\xA9" "b</r>");
    VezNode *txt = VezGetFirstChild(t.Find("r"));
    R g(t);
    // The offsets count bytes here: a is at 0, the two bytes of the next character at 1 and 2, and
    // b at 3, for a length of 4. Offset 2 therefore falls inside the character. The setter checks
    // only the length and stores it, and the content calls refuse it later.
    XmlDomRangeSetStart(t.x, &g.r, txt, 2);
    XmlDomRangeSetEnd(t.x, &g.r, txt, 4);
    uint32_t err = 99;
    EXPECT_EQ(XmlDomRangeCloneContents(t.x, &g.r, &err), nullptr);
    EXPECT_EQ(err, 523u);
    EXPECT_EQ(XmlDomRangeDeleteContents(t.x, &g.r), 523u);
    // The literal is split before b because b is a hex digit and would otherwise be read as part
    // of the escape. The value must be whole after the refused delete.
    EXPECT_EQ(t.Str(txt->value), "a\xC3\xA9" "b");
    // Offset 1 is in front of the two-byte character, so the cut is possible. The success also
    // shows that 523 did not detach the range.
    XmlDomRangeSetStart(t.x, &g.r, txt, 1);
    VezNode *f = XmlDomRangeExtractContents(t.x, &g.r, &err);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(t.Pic(f), "#('\xC3\xA9" "b')");
    EXPECT_EQ(t.Str(txt->value), "a");
}

}  // namespace
