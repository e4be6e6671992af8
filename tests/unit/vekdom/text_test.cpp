// Character data: reading and editing by offset with DOM bounds (offsets
// past the end refused, counts cut at the end), the previous string
// handed back when it was the caller's, UTF-16 units in UTF-16 data and
// bytes otherwise (never cutting a UTF-8 character), normalisation and
// splitting.
#include "domtest.h"

namespace {

// One edit on a text node that starts as "abcdef". For substring rows rc is not looked at, because
// that call returns a string instead of a code.
struct Edit {
    const char *op;        // a append, i insert, d delete, r replace, s substring
    uint32_t offset, count;
    const char *data;
    uint32_t rc;           // editing calls
    const char *after;     // the value afterwards, or the substring (NULL: none)
};

// Runs the whole table in one data encoding. Each row gets a fresh context and node, so no row
// depends on the one before it.
void RunEdits(const char *enc)
{
    // The length is 6, so offset 6 is still valid and 7 gives code 23. In the row with count
    // 0xFFFFFFFF, offset plus count would wrap to 0 in 32 bits; the expected "a" shows that the
    // count is cut to the 5 units left. A substring at offset 6 is empty, but one with count 0 is
    // null.
    const Edit edits[] = {
        {"d", 2, 3, nullptr, 0, "abf"},
        {"r", 0, 6, "x", 0, "x"},
        {"i", 6, 0, "XY", 0, "abcdefXY"},      // at the end: appended
        {"i", 5, 0, "XY", 0, "abcdeXYf"},
        {"i", 0, 0, "<", 0, "<abcdef"},
        {"i", 7, 0, "XY", 23, "abcdef"},       // past the end: refused
        {"a", 0, 0, "gh", 0, "abcdefgh"},
        {"d", 4, 10, nullptr, 0, "abcd"},      // the count is cut at the end
        {"d", 6, 1, nullptr, 0, "abcdef"},
        {"d", 7, 1, nullptr, 23, "abcdef"},
        {"d", 2, 0, nullptr, 0, "abcdef"},
        {"d", 1, 0xFFFFFFFFu, nullptr, 0, "a"}, // the sum does not wrap
        {"r", 4, 9, "Z", 0, "abcdZ"},
        {"r", 9, 1, "Z", 23, "abcdef"},
        {"s", 4, 3, nullptr, 0, "ef"},
        {"s", 4, 2, nullptr, 0, "ef"},
        {"s", 0, 6, nullptr, 0, "abcdef"},
        {"s", 6, 1, nullptr, 0, ""},
        {"s", 7, 1, nullptr, 0, nullptr},
        {"s", 2, 0, nullptr, 0, nullptr},
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(std::string(enc) + " " + e.op + " " + std::to_string(e.offset) + "," + std::to_string(e.count));
        Dom d(enc);
        VezNode *t = d.Text("abcdef");
        uint32_t rc = 0;
        void *data = e.data ? d.S(e.data) : nullptr;
        switch (e.op[0]) {
        case 'a': rc = VezAppendData(d.ctx, t, data); break;
        case 'i': rc = VezInsertData(d.ctx, t, e.offset, data); break;
        case 'd': rc = VezDeleteData(d.ctx, t, e.offset, e.count); break;
        case 'r': rc = VezReplaceData(d.ctx, t, e.offset, e.count, data); break;
        // Taking a substring must leave the node as it was, so the original value is checked as
        // well.
        case 's': {
            void *s = VezSubstringData(d.ctx, t, e.offset, e.count);
            // Str turns a null pointer into "(null)", so an expected null is written the same way.
            EXPECT_EQ(d.Str(s), e.after ? e.after : "(null)");
            EXPECT_EQ(d.Str(t->value), "abcdef");
            // Inside the switch, continue still applies to the loop, so the checks for editing
            // calls below are skipped.
            continue;
        }
        }
        EXPECT_EQ(rc, e.rc);
        EXPECT_EQ(d.Str(VezGetCharData(t)), e.after);
        // The table holds ASCII text only, so the size of the UTF-8 form equals the number of
        // UTF-16 units. Byte data is measured directly with strlen.
        EXPECT_EQ(VezGetCharLength(t), static_cast<uint32_t>(d.U16() ? d.Str(t->value).size() : strlen(static_cast<char *>(t->value))));
    }
}

TEST(VezText, EditsByteData) { RunEdits("UTF8"); }
TEST(VezText, EditsUtf16Data) { RunEdits("UTF-16"); }
TEST(VezText, EditsSingleByteData) { RunEdits("US7ASCII"); }

TEST(VezText, OffsetsCountUtf16UnitsOrBytes)
{
    // "é" is one UTF-16 unit and two UTF-8 bytes; "😀" two units and four bytes.
    Dom u("UTF-16");
    VezNode *t = u.Text("é😀x");
    // One unit for "é", two for the surrogate pair and one for "x" make 4; deleting 2 units from
    // offset 1 therefore removes exactly the pair.
    EXPECT_EQ(VezGetCharLength(t), 4u);
    EXPECT_EQ(VezDeleteData(u.ctx, t, 1, 2), 0u);
    EXPECT_EQ(u.Str(t->value), "éx");
    Dom b("UTF8");
    VezNode *s = b.Text("é😀x");
    // In bytes the same text is 2 + 4 + 1 = 7, so the emoji takes offsets 2 to 5 and "x" is at 6.
    EXPECT_EQ(VezGetCharLength(s), 7u);
    EXPECT_EQ(b.Str(VezSubstringData(b.ctx, s, 2, 4)), "😀");
    // An offset inside a UTF-8 character is refused; nothing is cut.
    EXPECT_EQ(VezDeleteData(b.ctx, s, 1, 1), 23u);
    // The start is valid here, but 0 + 3 ends inside the emoji, so the end of the range is checked
    // as well as its start.
    EXPECT_EQ(VezDeleteData(b.ctx, s, 0, 3), 23u);
    EXPECT_EQ(VezInsertData(b.ctx, s, 3, b.S("z")), 23u);
    EXPECT_EQ(VezSubstringData(b.ctx, s, 3, 1), nullptr);
    EXPECT_EQ(VezSplitText(b.ctx, s, 1), nullptr);
    EXPECT_EQ(b.Str(s->value), "é😀x");
    // Start 2 and end 6 both fall between characters, so this range is accepted.
    EXPECT_EQ(VezDeleteData(b.ctx, s, 2, 4), 0u);
    EXPECT_EQ(b.Str(s->value), "éx");
}

TEST(VezText, PreviousStringGoesBackWhenItWasTheCallers)
{
    Dom d("UTF8", false);
    // Copying is off, so the node points straight at this array and does not own it.
    char mine[] = "abc";
    VezNode *t = VezCreateTextNode(d.ctx, mine);
    void *old = nullptr;
    EXPECT_EQ(VezAppendDataOld(d.ctx, t, d.S("d"), &old), 0u);
    EXPECT_EQ(old, static_cast<void *>(mine));
    // The edited text is a new string owned by the node, even though the context does not copy its
    // input.
    EXPECT_NE(t->flags & VEZ_NF_OWN_VALUE, 0);
    // old is set to a non-null value before each call, so that a null written by the call can be
    // told from an argument left alone.
    old = mine;
    EXPECT_EQ(VezAppendDataOld(d.ctx, t, d.S("e"), &old), 0u);
    EXPECT_EQ(old, nullptr) << "the node's own string was freed";
    EXPECT_EQ(d.Str(t->value), "abcde");
    // A refused bound writes NULL; a refused node leaves the argument.
    old = mine;
    EXPECT_EQ(VezInsertDataOld(d.ctx, t, 99, d.S("x"), &old), 23u);
    EXPECT_EQ(old, nullptr);
    old = mine;
    // A comment is the wrong kind of node and gives 13. This is a refusal of the node, not of the
    // bounds, so old keeps its value.
    EXPECT_EQ(VezInsertDataOld(d.ctx, VezCreateComment(d.ctx, d.S("c")), 0, d.S("x"), &old), 13u);
    EXPECT_EQ(old, static_cast<void *>(mine));
    EXPECT_EQ(VezAppendDataOld(nullptr, t, d.S("x"), &old), 1u);
    // Replacing needs data: null is refused with 1 and is not taken as an empty string.
    EXPECT_EQ(VezReplaceDataOld(d.ctx, t, 0, 1, nullptr, &old), 1u);
    EXPECT_EQ(VezDeleteDataOld(nullptr, t, 0, 1, &old), 1u);
    EXPECT_EQ(d.Str(t->value), "abcde");
}

TEST(VezText, CharacterDataKindsAndSetters)
{
    Dom d;
    VezNode *c = VezCreateCDATASection(d.ctx, d.S("cd"));
    VezNode *k = VezCreateComment(d.ctx, d.S("comment"));
    VezNode *empty = VezCreateTextNode(d.ctx, nullptr);
    EXPECT_EQ(VezGetCharLength(c), 2u);
    EXPECT_EQ(VezGetCharLength(k), 0u) << "comments are not character data here";
    EXPECT_EQ(VezGetCharData(k), nullptr);
    EXPECT_EQ(VezGetCharLength(empty), 0u);
    // A node with a null value can be appended to; it counts as having length 0.
    EXPECT_EQ(VezAppendData(d.ctx, empty, d.S("x")), 0u);
    EXPECT_EQ(d.Str(empty->value), "x");
    VezSetCharData(c, d.S("new"));
    EXPECT_EQ(d.Str(VezGetCharData(c)), "new");
    // VezSetCharData ignores a comment without any report, while VezSetNodeValue below does change
    // it.
    VezSetCharData(k, d.S("no"));
    EXPECT_EQ(d.Str(k->value), "comment");
    VezSetNodeValue(k, d.S("yes"));
    EXPECT_EQ(d.Str(k->value), "yes");
    VezNode *e = d.Elem("e");
    VezSetNodeValue(e, d.S("x"));
    EXPECT_EQ(e->value, nullptr) << "an element has no value";
    VezNode *a = VezCreateAttribute(d.ctx, d.S("a"), nullptr);
    // The two setters differ: VezSetNodeValue stores the value only, and VezSetAttrValue also
    // marks the attribute as specified.
    VezSetNodeValue(a, d.S("v"));
    EXPECT_EQ(d.Str(a->value), "v");
    EXPECT_EQ(VezGetAttrSpecified(a), 0u) << "the specified mark is left alone";
    VezSetAttrValue(a, d.S("w"));
    EXPECT_NE(VezGetAttrSpecified(a), 0u);
    VezNode *pi = VezCreateProcessingInstruction(d.ctx, d.S("t"), nullptr);
    VezSetPIData(pi, d.S("data"));
    EXPECT_EQ(d.Str(VezGetPIData(pi)), "data");
    // Null data is ignored, so the earlier data stays.
    VezSetPIData(pi, nullptr);
    EXPECT_EQ(d.Str(VezGetPIData(pi)), "data");
}

TEST(VezText, NormaliseMergesAdjacentText)
{
    for (const char *enc : {"UTF8", "UTF-16"}) {
        SCOPED_TRACE(enc);
        Dom d(enc);
        VezNode *e = d.Elem("e");
        // The CDATA section between "b" and "d" ends the first run of text, and te is empty so
        // that merging nothing into "d" is covered too.
        VezNode *ta = d.Text("a"), *tb = d.Text("b"), *tc = VezCreateCDATASection(d.ctx, d.S("c"));
        VezNode *td = d.Text("d"), *te = d.Text("");
        for (VezNode *n : {ta, tb, tc, td, te}) ASSERT_EQ(VezAppendChild(d.ctx, e, n), 0u);
        // Below an inner element too.
        VezNode *inner = d.Elem("i");
        ASSERT_EQ(VezAppendChild(d.ctx, e, inner), 0u);
        for (const char *s : {"x", "y", "z"}) ASSERT_EQ(VezAppendChild(d.ctx, inner, d.Text(s)), 0u);
        ASSERT_EQ(VezAppendChild(d.ctx, e, d.Text("after")), 0u);
        VezNormalize(d.ctx, e);
        // "c" keeps its own node because CDATA is not merged, and "after" stays separate because
        // the inner element lies between it and "d".
        EXPECT_EQ(KidNames(d, e), "ab,c,d,i,after");
        EXPECT_EQ(KidNames(d, inner), "xyz");
        // The first node of a run survives and takes in the text of the others, so pointers to ta
        // stay valid in the tree while tb and te are unlinked.
        EXPECT_EQ(VezGetFirstChild(e), ta);
        EXPECT_EQ(tb->parent, nullptr);
        EXPECT_EQ(te->parent, nullptr);
        EXPECT_EQ(tb->next, nullptr);
        EXPECT_EQ(d.Str(tb->value), "b") << "merged-away nodes keep their text";
        EXPECT_TRUE(TreeSound(e));
        // A node without children and a null context are both accepted and change nothing.
        VezNormalize(d.ctx, d.Text("t"));
        VezNormalize(nullptr, e);
        EXPECT_EQ(KidNames(d, e), "ab,c,d,i,after");
    }
}

TEST(VezText, SplitText)
{
    for (const char *enc : {"UTF8", "UTF-16"}) {
        SCOPED_TRACE(enc);
        Dom d(enc);
        VezNode *e = d.Elem("e");
        VezNode *t = d.Text("abcdef"), *z = d.Text("z");
        ASSERT_EQ(VezAppendChild(d.ctx, e, t), 0u);
        ASSERT_EQ(VezAppendChild(d.ctx, e, z), 0u);
        // The node keeps the text before the offset. The rest goes to a new node linked directly
        // after it, so "cdef" stands before "z" and not at the end.
        VezNode *second = VezSplitText(d.ctx, t, 2);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(d.Str(t->value), "ab");
        EXPECT_EQ(d.Str(second->value), "cdef");
        EXPECT_EQ(KidNames(d, e), "ab,cdef,z");
        // The tail is a string of its own, owned by the new node even though this context does not
        // copy.
        EXPECT_NE(second->flags & VEZ_NF_OWN_VALUE, 0);
        // At the end: a new empty node after the last child.
        VezNode *last = VezSplitText(d.ctx, z, 1);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(d.Str(last->value), "");
        EXPECT_EQ(VezGetLastChild(e), last);
        // At the start: the node keeps nothing.
        VezNode *all = VezSplitText(d.ctx, second, 0);
        // Offset 0 is allowed and leaves an empty string, not null, in the node that was split.
        EXPECT_EQ(d.Str(second->value), "");
        EXPECT_EQ(d.Str(all->value), "cdef");
        // Past the end, without a parent, or not a text node: refused.
        EXPECT_EQ(VezSplitText(d.ctx, all, 5), nullptr);
        // Without a parent there is no place to link the second half, so even a valid offset is
        // refused.
        EXPECT_EQ(VezSplitText(d.ctx, d.Text("loose"), 1), nullptr);
        VezNode *cd = VezCreateCDATASection(d.ctx, d.S("cdata"));
        ASSERT_EQ(VezAppendChild(d.ctx, e, cd), 0u);
        EXPECT_EQ(VezSplitText(d.ctx, cd, 1), nullptr);
        // The empty entries are the nodes left by the splits at offset 0 and at the end; the three
        // refused splits added nothing.
        EXPECT_EQ(KidNames(d, e), "ab,,cdef,z,,cdata");
        EXPECT_TRUE(TreeSound(e));
    }
}

}  // namespace
