// XPath values, node sets and contexts in the three data encodings:
// ordered insert, union and subtraction, shared fragments, object types,
// nested protected regions, the initial node list of a context.
#include "xptest.h"
#include "vekdom.h"

#include <cmath>

namespace {

// Each TEST_P below runs once per entry of kXpEncodings; GetParam() is the encoding's name, which
// the test hands to XpDoc.
class Values : public ::testing::TestWithParam<const char *> {};
INSTANTIATE_TEST_SUITE_P(Encodings, Values, ::testing::ValuesIn(kXpEncodings));

// No blanks stand between the children, so Kid(r, 0), Kid(r, 1) and Kid(r, 2) are a, b and c
// however blank text is parsed.
const char kDoc[] = "<r><a/><b/><c/></r>";

// Node sets named by letters of the children a, b, c of the document element.
struct Sets {
    XpDoc *d;
    // Input letters. In x_insertSub a null b selects the insertion check, while "" means
    // subtracting an empty set.
    const char *a, *b;
    std::string result, other;
    uint32_t count;
};

// Each letter's distance from 'a' is its child index, so "ac" inserts Kid 0 and then Kid 2. Nodes
// go in as the letters are written, which lets "cab" test the ordering done by the insert. Letters
// past c have no child in kDoc.
VezNodeSet *x_set(XpDoc *d, const char *letters)
{
    VezNodeSet *s = vxpxpnewndset(d->xp);
    VezNode *r = VezGetDocumentElement(d->ctx);
    for (const char *p = letters; *p; ++p) vxpxpinsndsetelem(d->xp, s, d->Kid(r, *p - 'a'));
    return s;
}

// Follows the next links from first, so the text shows the set's actual order. A null set and an
// empty one both give "".
std::string x_letters(XpDoc *d, const VezNodeSet *s)
{
    std::string out;
    for (VezNodeSetElem *e = s ? s->first : nullptr; e; e = e->next) out += d->U(VezGetNodeName(e->node));
    return out;
}

void x_union(void *arg)
{
    Sets *t = static_cast<Sets *>(arg);
    VezNodeSet *a = x_set(t->d, t->a), *b = x_set(t->d, t->b);
    // Kept for comparison afterwards, because the union receives the addresses of both pointers
    // and may exchange the records behind them.
    VezNodeSet *origB = b;
    vxpxpunionndset(t->d->xp, &a, &b);
    t->count = a->count;
    t->result = x_letters(t->d, a);
    t->other = b == origB ? "B" : "A";   // which record B's place holds now
    if (b->count) t->other += "!";       // B's place must be left empty
}

TEST_P(Values, UnionMergesInDocumentOrder)
{
    XpDoc d(GetParam(), kDoc);
    // In "ac" | "bc" the shared c is counted once, giving 3 and not 4. "b" | "ac" needs one node
    // placed before and one after those already in A.
    struct Row { const char *a, *b, *result, *bPlace; uint32_t count; } rows[] = {
        {"ac", "bc", "abc", "B", 3},
        {"", "b", "b", "A", 1},   // an empty A takes B's set; B's place the empty one
        {"abc", "", "abc", "B", 3},
        {"a", "bc", "abc", "B", 3},
        {"b", "ac", "abc", "B", 3},
    };
    for (const Row &r : rows) {
        Sets t{&d, r.a, r.b, "", "", 0};
        // Stops the test on a raise, since the result fields would then not have been filled in.
        ASSERT_EQ(XpGuard(d.x, x_union, &t), 0u);
        EXPECT_EQ(t.result, r.result) << r.a << " | " << r.b;
        EXPECT_EQ(t.count, r.count) << r.a << " | " << r.b;
        EXPECT_EQ(t.other, r.bPlace) << r.a << " | " << r.b;
    }
}

void x_insertSub(void *arg)
{
    Sets *t = static_cast<Sets *>(arg);
    VezXPathCtx *xp = t->d->xp;
    VezNodeSet *s = x_set(t->d, t->a);
    if (!t->b) {
        // Inserting a node already there returns its element.
        VezNode *r = VezGetDocumentElement(t->d->ctx);
        // Kid 1 is b. The check on the next line works for a set whose second element is b, as in
        // "abc"; a duplicate element would have another address.
        VezNodeSetElem *e = vxpxpinsndsetelem(xp, s, t->d->Kid(r, 1));
        t->other = e == s->first->next ? "same" : "new";
    } else {
        // The subtraction changes s in place, so the result is read from s below.
        vxpxpsubndsets(xp, s, x_set(t->d, t->b));
    }
    t->result = x_letters(t->d, s);
    t->count = s->count;
}

TEST_P(Values, InsertAndSubtraction)
{
    XpDoc d(GetParam(), kDoc);
    Sets ins{&d, "abc", nullptr, "", "", 0};
    ASSERT_EQ(XpGuard(d.x, x_insertSub, &ins), 0u);
    EXPECT_EQ(ins.other, "same");
    EXPECT_EQ(ins.result, "abc");
    EXPECT_EQ(ins.count, 3u);
    // Inserting out of order still yields document order.
    Sets order{&d, "cab", "", "", "", 0};
    ASSERT_EQ(XpGuard(d.x, x_insertSub, &order), 0u);
    EXPECT_EQ(order.result, "abc");

    // Covers an empty subtrahend, a node taken from the middle, a node that is not in the set, and
    // removal of everything, where the count must drop to 0.
    struct Row { const char *a, *b, *result; } rows[] = {
        {"abc", "", "abc"}, {"abc", "b", "ac"}, {"ab", "c", "ab"}, {"abc", "cba", ""}};
    for (const Row &r : rows) {
        Sets t{&d, r.a, r.b, "", "", 0};
        ASSERT_EQ(XpGuard(d.x, x_insertSub, &t), 0u);
        EXPECT_EQ(t.result, r.result) << r.a << " - " << r.b;
        EXPECT_EQ(t.count, strlen(r.result));
    }
}

// A DOM table that counts the nodes it frees, over the toolkit's own.
int g_freed = 0;
// Stands in the FreeNode slot of a DOM table. The count is a global because the callback's
// arguments carry no test data.
void x_countingFree(XmlCtx *x, VezNode *n)
{
    g_freed++;
    VekDomFreeNode(x, n);
}

struct Frag {
    XpDoc *d;
    int freedAfter[3];
};

// Builds one fragment record by hand and shares it among three objects: the original, a copy, and
// a copy of that copy. The objects are freed in the order they were made, so the original goes
// first and the root has to outlive it.
void x_fragment(void *arg)
{
    Frag *f = static_cast<Frag *>(arg);
    VezXPathCtx *xp = f->d->xp;
    VezCtx *ctx = f->d->ctx;
    VezNode *root = VezCreateDocumentFragment(ctx);
    VezAppendChild(ctx, root, VezCreateTextNode(ctx, f->d->S("t")));
    VezXPathFragment *rec = static_cast<VezXPathFragment *>(VezMemAlloc(ctx->mem, &vxps_mt_fragval, 1, 1));
    rec->node = root;
    // The one reference belongs to o[0]; the copies made below have to account for their own.
    rec->refs = 1;
    VezXPathObject *o[3];
    o[0] = vxpxpnewobj(xp, XPOBJ_FRAGMENT);
    o[0]->value.fragment = rec;
    o[1] = vxpxpcopyxobj(xp, o[0]);
    o[2] = vxpxpcopyxobj(xp, o[1]);
    for (int i = 0; i < 3; ++i) {
        vxpxpfreexobj(xp, o[i]);
        // A running total, not the number freed by this step: 0, 0, 2 is expected.
        f->freedAfter[i] = g_freed;
    }
}

TEST_P(Values, FragmentCopiedTwiceIsFreedWithTheLastObject)
{
    XpDoc d(GetParam());
    // The table is copied so that only this context sees the counting version, and the shared
    // table stays unchanged.
    XmlDomCb counting = *d.x->dom;
    counting.FreeNode = x_countingFree;
    const XmlDomCb *saved = d.x->dom;
    d.x->dom = &counting;
    g_freed = 0;
    // The -1 values mark steps that were not reached if something raises midway.
    Frag f{&d, {-1, -1, -1}};
    // EXPECT rather than ASSERT, so that the table is put back even after a raise.
    EXPECT_EQ(XpGuard(d.x, x_fragment, &f), 0u);
    // Must happen before the test returns: counting is destroyed before d, whose destructor still
    // uses the context.
    d.x->dom = saved;
    EXPECT_EQ(f.freedAfter[0], 0);
    EXPECT_EQ(f.freedAfter[1], 0);
    EXPECT_EQ(f.freedAfter[2], 2);   // the fragment node and its text
}

struct Bad {
    XpDoc *d;
    int copy;
};

void x_badType(void *arg)
{
    Bad *b = static_cast<Bad *>(arg);
    VezXPathObject *o = vxpxpnewobj(b->d->xp, 5);
    if (b->copy) vxpxpcopyxobj(b->d->xp, o);
    else vxpxpfreexobj(b->d->xp, o);
}

TEST_P(Values, ObjectTypeFiveIsRefused)
{
    XpDoc d(GetParam());
    // Both passes use the same document, so the second call also runs on a context that has
    // already been through a raise.
    for (int copy : {1, 0}) {
        Bad b{&d, copy};
        EXPECT_EQ(XpGuard(d.x, x_badType, &b), 406u) << (copy ? "copy" : "free");
    }
}

// An evaluation's error ends in its own region; the caller's region
// around it sees nothing, and catches its own raise afterwards.
struct Nested {
    XpDoc *d;
    uint32_t inner;
    int reachedEnd;
};

// The undefined variable is reported through err by the evaluation. If its raise escaped to the
// region of XpGuard instead, the lines after it would be skipped, reachedEnd would stay 0 and the
// guard would not return 77.
void x_nested(void *arg)
{
    Nested *n = static_cast<Nested *>(arg);
    uint32_t err = 0;
    VezXPathExpr *e = VezParseXPathExpr(n->d->xp, n->d->S("$undef"), &err);
    VezXPathObject *r = VezEvalXPathExpr(n->d->xp, e, &err);
    n->inner = r ? 0 : err;
    n->reachedEnd = 1;
    XmlRaise(n->d->x, 77, __FILE__, __LINE__);
}

TEST_P(Values, RaiseLandsInTheInnermostRegion)
{
    XpDoc d(GetParam());
    Nested n{&d, 0, 0};
    EXPECT_EQ(XpGuard(d.x, x_nested, &n), 77u);
    EXPECT_EQ(n.inner, 410u);
    EXPECT_EQ(n.reachedEnd, 1);
    // With every region closed again, no frame may remain on the context's chain.
    EXPECT_EQ(d.x->exc.top, nullptr);
}

TEST_P(Values, InitialNodeListOfAContext)
{
    XpDoc d(GetParam(), kDoc);
    VezNode *r = VezGetDocumentElement(d.ctx);
    VezNode *one[] = {r};
    VezXPathCtx *a = VezMakeXPathCtx(d.ctx, nullptr, r, nullptr, 1, one);
    ASSERT_NE(a, nullptr);
    // A list of one node is not turned into a node set.
    EXPECT_EQ(a->nodeset, nullptr);
    // The same node twice: the count of 2 below shows that the initial list keeps duplicates,
    // unlike vxpxpinsndsetelem, which returns the element already there.
    VezNode *two[] = {d.Kid(r, 1), d.Kid(r, 1)};
    VezXPathCtx *b = VezMakeXPathCtx(d.ctx, nullptr, r, nullptr, 2, two);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->nodeset, nullptr);
    EXPECT_EQ(b->nodeset->count, 2u);
    EXPECT_EQ(b->nodeset->first->node, two[0]);
    EXPECT_EQ(b->nodeset->last->node, two[1]);
    VezFreeXPathCtx(a);
    VezFreeXPathCtx(b);
    EXPECT_EQ(VezMakeXPathCtx(nullptr, nullptr, r, nullptr, 0, nullptr), nullptr);
}

// A context without a node can be made and can parse. The error comes at evaluation, even for 1 +
// 1, which reads no node.
TEST_P(Values, NoContextNodeIs55)
{
    XpDoc d(GetParam());
    VezXPathCtx *c = VezMakeXPathCtx(d.ctx, nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(c, nullptr);
    uint32_t err = 0;
    VezXPathExpr *e = VezParseXPathExpr(c, d.S("1 + 1"), &err);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(VezEvalXPathExpr(c, e, &err), nullptr);
    EXPECT_EQ(err, 55u);
    VezFreeXPathCtx(c);
}

struct Dup {
    XpDoc *d;
    void *empty, *copy;
};

void x_dup(void *arg)
{
    Dup *t = static_cast<Dup *>(arg);
    t->empty = vxpxpdup(t->d->xp, nullptr);
    t->copy = vxpxpdup(t->d->xp, t->d->S("ab"));
}

TEST_P(Values, DuplicatedTexts)
{
    XpDoc d(GetParam());
    Dup t{&d, nullptr, nullptr};
    ASSERT_EQ(XpGuard(d.x, x_dup, &t), 0u);
    // U gives "(null)" for a null pointer, so this also proves that duplicating null yields a
    // real, empty text.
    EXPECT_EQ(d.U(t.empty), "");
    EXPECT_EQ(d.U(t.copy), "ab");
    const uint8_t *b = static_cast<const uint8_t *>(t.copy);
    // "ab" fills bytes 0 to 3 in UTF-16, so its terminator is bytes 4 and 5. In the other
    // encodings it fills bytes 0 and 1, and the zero is byte 2.
    if (d.U16()) {
        EXPECT_TRUE(b[4] == 0 && b[5] == 0);   // a 16-bit zero ends UTF-16 text
    } else {
        EXPECT_EQ(b[2], 0);
    }
}

// Two result-tree fragments carry no order numbers; their union keeps
// both roots.
struct TwoFrags {
    XpDoc *d;
    std::string count;
};

// Binds two empty fragments to the global variables a and b, then counts their union through the
// evaluator. Were the roots taken for one node for want of order numbers, the count would be 1.
void x_twoFrags(void *arg)
{
    TwoFrags *t = static_cast<TwoFrags *>(arg);
    VezCtx *ctx = t->d->ctx;
    VezXPathCtx *xp = t->d->xp;
    const char *names[] = {"a", "b"};
    for (const char *n : names) {
        VezXPathFragment *rec = static_cast<VezXPathFragment *>(VezMemAlloc(ctx->mem, &vxps_mt_fragval, 1, 1));
        rec->node = VezCreateDocumentFragment(ctx);
        rec->refs = 1;
        VezXPathObject *o = vxpxpnewobj(xp, XPOBJ_FRAGMENT);
        o->value.fragment = rec;
        vxpsSSSetGlobal(t->d->Xsl(), t->d->S(n), o);
    }
    uint32_t err = 0;
    VezXPathObject *r = VezEvalXPathExpr(xp, VezParseXPathExpr(xp, t->d->S("count($a | $b)"), &err), &err);
    // A failed evaluation leaves its error number in the text, so the mismatch in the test shows
    // the cause.
    t->count = r ? t->d->U(vxpxpstring(xp, r)->value.string) : "error " + std::to_string(err);
}

TEST_P(Values, UnionOfTwoFragmentsKeepsBothRoots)
{
    XpDoc d(GetParam());
    TwoFrags t{&d, ""};
    ASSERT_EQ(XpGuard(d.x, x_twoFrags, &t), 0u);
    EXPECT_EQ(t.count, "2");
}

}  // namespace

namespace {

// The unknown function is met while the predicate is being evaluated for a child of r. The error
// must still leave the context's node, node set and list kind as XpDoc set them up.
TEST_P(Values, ErrorInAPredicateLeavesTheContextAsItWas)
{
    XpDoc d(GetParam(), kDoc);
    uint32_t err = 0;
    VezXPathExpr *e = VezParseXPathExpr(d.xp, d.S("/r/*[position() = nosuch()]"), &err);
    ASSERT_NE(e, nullptr) << err;
    EXPECT_EQ(VezEvalXPathExpr(d.xp, e, &err), nullptr);
    EXPECT_EQ(err, 411u);
    EXPECT_EQ(d.xp->node, d.ctx->document);
    EXPECT_EQ(d.xp->nodeset, nullptr);
    EXPECT_EQ(d.xp->listkind, 0u);
    VezXPathObject *v = VezEvalXPathExpr(d.xp, VezParseXPathExpr(d.xp, d.S("count(/r/*[2])"), &err), &err);
    ASSERT_NE(v, nullptr) << err;
    EXPECT_EQ(v->value.number, 1);
}

}  // namespace

namespace {

// The caller's functions of urn:e: twice(number), concat2(string, string?),
// join20(18 strings, string?) that joins its arguments,
// not2(boolean) and first(nodeset), which hands its node set back.
XpDoc *g_extDoc;
// The extension returns a pointer to its result, so numbers and booleans need storage that
// outlives the call.
double g_extNumber;
int g_extBoolean;

// Arguments arrive converted to the declared types: double for number, int for boolean, text in
// the data encoding for string. The returned pointer has to match the declared result type in the
// same way.
void *x_extension(const void *uri, uint32_t, const void *name, uint32_t, uint32_t n, void **args)
{
    XpDoc *d = g_extDoc;
    EXPECT_EQ(d->U(uri), "urn:e");
    const std::string f = d->U(name);
    if (f == "twice") {
        g_extNumber = 2 * *static_cast<double *>(args[0]);
        return &g_extNumber;
    }
    // n is the number of arguments passed, so args[1] is read only when the optional one was
    // given. S keeps the text in the fixture, which keeps the returned pointer valid.
    if (f == "concat2") return const_cast<void *>(d->S(d->U(args[0]) + (n > 1 ? d->U(args[1]) : "")));
    if (f == "join20") {
        std::string all;
        for (uint32_t i = 0; i < n; ++i) all += d->U(args[i]);
        return const_cast<void *>(d->S(all));
    }
    if (f == "not2") {
        g_extBoolean = !*static_cast<int *>(args[0]);
        return &g_extBoolean;
    }
    return args[0];
}

TEST_P(Values, ExtensionFunctionsOfARegisteredNamespace)
{
    XpDoc d(GetParam(), "<r xmlns:e=\"urn:e\" xmlns:f=\"urn:f\"><x>a</x><x>b</x></r>");
    // Must be set before any evaluation, since x_extension reads it for each call.
    g_extDoc = &d;
    // The last signature declares 19 required strings and one optional, so the rows with 19 and 20
    // arguments succeed, while 18 and 21 give 411.
    const char *sigs[] = {"number twice(number)", "string concat2(string, string?)", "boolean not2(boolean)",
                          "nodeset first(nodeset)",
                          ("string join20(string, string, string, string, string, string, string, string, string, "
                           "string, string, string, string, string, string, string, string, string, string, string?)")};
    // The 5 is the number of entries in sigs and has to change with the array.
    ASSERT_EQ(VezXPathSetNSFunction(d.xp, "urn:e", x_extension, 5, sigs), 0u);
    // A null value marks a row that must fail with err. In e:twice('4') + 1 the text becomes 4,
    // then 8, then 9; /r/x becomes "a", its first node's text, for a string, and true for a
    // boolean because it is not empty.
    struct Row { const char *expr, *value; uint32_t err; } rows[] = {
        {"e:twice(21)", "42", 0},
        {"e:twice('4') + 1", "9", 0},
        {"e:concat2('a', /r/x)", "aa", 0},
        {"e:concat2('b')", "b", 0},
        {"e:not2(/r/x)", "false", 0},
        {"count(e:first(/r/x))", "2", 0},
        {"e:first(/r/x)[2]", "b", 0},
        // More arguments than the evaluator keeps on its stack.
        {"e:join20('a','b','c','d','e','f','g','h','i','j','k','l','m','n','o','p','q','r','s','t')",
         "abcdefghijklmnopqrst", 0},
        {"e:join20('a','b','c','d','e','f','g','h','i','j','k','l','m','n','o','p','q','r','s')",
         "abcdefghijklmnopqrs", 0},
        {"e:join20('a','b','c','d','e','f','g','h','i','j','k','l','m','n','o','p','q','r')", nullptr, 411},
        {"e:join20('a','b','c','d','e','f','g','h','i','j','k','l','m','n','o','p','q','r','s','t','u')", nullptr,
         411},
        {"e:concat2()", nullptr, 411},        // fewer than required
        {"e:twice(1, 2)", nullptr, 411},      // more than declared
        {"e:nosuch(1)", nullptr, 411},        // not declared
        {"f:twice(1)", nullptr, 411},         // no registration for the namespace
        {"e:first('x')", nullptr, 406},       // a node set was declared
    };
    for (const Row &r : rows) {
        uint32_t err = 0;
        VezXPathExpr *e = VezParseXPathExpr(d.xp, d.S(r.expr), &err);
        // Rows that must fail have to parse too: wrong counts, names and types are refused at
        // evaluation.
        ASSERT_NE(e, nullptr) << r.expr << " " << err;
        VezXPathObject *v = VezEvalXPathExpr(d.xp, e, &err);
        if (!r.value) {
            EXPECT_EQ(v, nullptr) << r.expr;
            EXPECT_EQ(err, r.err) << r.expr;
            continue;
        }
        ASSERT_NE(v, nullptr) << r.expr << " " << err;
        // Converting to a string lets one comparison serve every result type; a node set gives the
        // text of its first node.
        EXPECT_EQ(d.U(vxpxpstring(d.xp, v)->value.string), r.value) << r.expr;
    }
}

}  // namespace
