// Thousands of mixed brigade operations against a plain model: each
// brigade is a list of byte strings, one per bucket.  After every step the
// records' invariants, every bucket's bytes, the context totals and every
// buffer definition's reference count are checked, and every external
// buffer is released exactly when its last bucket goes.
#include <random>

#include "brigade_check.h"

using namespace brtest;

namespace {
// One string per bucket, not one per brigade, so bucket boundaries are compared along with the
// bytes. A zero-length bucket is an empty string and still takes a place in the list.
typedef std::vector<std::string> Model;

// Sixty-four characters and the terminator. Static storage outlives the buckets that point into
// it, which matters because no definition counts references to it.
char g_perm[65] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+/";

// pool[i] is the brigade under test and model[i] is what it should hold. The two vectors run in
// parallel, so entries are added and removed through Add and Drop.
class Model_ : public ::testing::Test {
public:
    void SetUp() override
    {
        Start();
        ctx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
        mem = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
        // The counter is compared as a difference from this baseline, so definitions alive before
        // the test do not count.
        defsBefore = wxbriLiveBufDefs;
    }
    void TearDown() override
    {
        wxmmFreeCtxF(mem, 0, WXMM_COMMENT);
        wxbrDestroyCtxF(ctx, 0, WXMM_COMMENT);
    }

    std::mt19937 rng;
    wxbrCtxT *ctx = nullptr;
    wxmmCtx *mem = nullptr;
    int64_t defsBefore = 0;
    std::vector<wxbrBrigadeT *> pool;
    std::vector<Model> model;
    // Maps the buffer's address to its definition. Verify takes an entry out once the buffer has
    // been released.
    std::map<char *, wxbrBufDefT *> externs;   // live external buffers

    // Gives 0 to n - 1. R(0) gives 0 without drawing a number, which avoids a remainder by zero
    // when a list is empty.
    uint32_t R(uint32_t n) { return n ? static_cast<uint32_t>(rng() % n) : 0; }
    std::string Text(uint32_t n)
    {
        std::string s;
        for (uint32_t i = 0; i < n; i++) s += static_cast<char>('a' + R(26));
        return s;
    }
    static std::string Join(const Model &m)
    {
        std::string s;
        for (const std::string &p : m) s += p;
        return s;
    }
    // Cuts ten bytes at size 4 into 4, 4 and 2. An empty string gives no chunk at all, and size
    // must not be 0 or the loop would not advance.
    static Model Chunks(const std::string &s, uint32_t size)
    {
        Model m;
        for (size_t i = 0; i < s.size(); i += size) m.push_back(s.substr(i, size));
        return m;
    }
    // Looks the bucket up by its index in the whole brigade. Callers do this afresh in each step,
    // because a split can regrow a vector and move its buckets.
    wxbrBucketT *At(size_t bi, uint32_t i) { return wxbrSetBucketF(ctx, pool[bi], i); }
    // Erasing shifts the later entries down, so indexes and references into model taken earlier no
    // longer name the same brigade. Callers do this last.
    void Drop(size_t bi)
    {
        wxbrDestroyBrigadeF(ctx, pool[bi], 0, WXMM_COMMENT);
        pool.erase(pool.begin() + static_cast<long>(bi));
        model.erase(model.begin() + static_cast<long>(bi));
    }
    // Growing the model vector can move its elements, so a reference such as Step's m must not be
    // used after this call.
    void Add(wxbrBrigadeT *b, const Model &m)
    {
        pool.push_back(b);
        model.push_back(m);
    }

    // Puts a bucket at a random position: tail, head, before or after a
    // random anchor; the model gets the bytes at the same place.
    void Place(size_t bi, wxbrBufDefT *def, char *base, char *start, uint32_t len)
    {
        Model &m = model[bi];
        // An empty brigade has no bucket to serve as anchor, so the choice is then limited to tail
        // and head.
        uint32_t kind = m.empty() ? R(2) : R(4);
        uint32_t pos = kind == 0 ? WXBR_POS_TAIL : kind == 1 ? WXBR_POS_HEAD : kind == 2 ? WXBR_POS_BEFORE : WXBR_POS_AFTER;
        uint32_t i = R(static_cast<uint32_t>(m.size()));
        wxbrBucketT *anchor = kind >= 2 ? At(bi, i) : nullptr;
        // The model does not record this option, so a third of the placements carry it and must
        // still show the same bytes.
        if (R(3) == 0) pos |= WXBR_OPT_CONSTANT;
        // With a definition the bucket shares a counted buffer. Without one it points straight
        // into the caller's memory, and only then is base used.
        wxbrBucketT *k = def ? wxbrCreateTempBufBucketF(ctx, pool[bi], anchor, def, start, len, pos, WXMM_COMMENT)
                             : wxbrCreatePermBufBucketF(ctx, pool[bi], anchor, base, 0, start, len, pos);
        ASSERT_NE(k, nullptr);
        std::string bytes(start, len);
        // Before an anchor inserts at i, after it at i + 1. With a, b, c and i = 1 that gives a,
        // X, b, c or a, b, X, c.
        if (kind == 0) m.push_back(bytes);
        else if (kind == 1) m.insert(m.begin(), bytes);
        else m.insert(m.begin() + i + (kind == 3 ? 1 : 0), bytes);
    }

    // Applies one random operation to a brigade and the matching edit to its model. The two are
    // compared afterwards by Verify, so a case needs no checks of its own beyond return values.
    void Step()
    {
        if (pool.empty()) Add(wxbrCreateBrigadeF(ctx, mem, R(14), 0, WXMM_COMMENT), {});
        size_t bi = R(static_cast<uint32_t>(pool.size()));
        wxbrBrigadeT *b = pool[bi];
        // Taken after the Add above, which could have moved the vector's elements.
        Model &m = model[bi];
        // The bucket count before the operation. Cases that need a bucket leave when it is 0,
        // since R(0) would otherwise yield index 0 in an empty brigade.
        uint32_t n = static_cast<uint32_t>(m.size());
        // Long brigades are folded now and then to keep the walks short.
        uint32_t op = n > 120 ? 5 : R(19);
        switch (op) {
        case 0: {   // copied bytes at the tail
            // Zero to 40 bytes in pieces of 1 to 16: 40 bytes at 16 become 16, 16 and 8. Empty
            // text must also succeed, and adds no bucket.
            std::string t = Text(R(41));
            uint32_t size = 1 + R(16);
            ASSERT_EQ(wxbrAppendStringToBrigadeF(ctx, mem, b, t.data(), static_cast<uint32_t>(t.size()), size, 0), 0);
            for (const std::string &p : Chunks(t, size)) m.push_back(p);
            break;
        }
        case 1: {   // an external buffer, one or two buckets on it
            std::string t = Text(1 + R(20));
            char *buf = ExternPool::Make(t);
            wxbrBufDefT *d = wxbrCreateBufDefF(ctx, buf, static_cast<uint32_t>(t.size()), ExternPool::Free, 0, WXMM_COMMENT);
            externs[buf] = d;
            // The cut may fall on either end, which makes a zero-length bucket. The first bucket
            // is placed in any case, so the definition is named by at least one.
            uint32_t cut = R(static_cast<uint32_t>(t.size()) + 1);
            Place(bi, d, nullptr, buf, cut);
            if (R(2)) Place(bi, d, nullptr, buf + cut, static_cast<uint32_t>(t.size()) - cut);
            break;
        }
        case 2: {   // caller's memory
            // Offset plus length never passes 64: offset 60 leaves a length of 0 to 4.
            uint32_t off = R(64), len = R(65 - off);
            Place(bi, nullptr, g_perm, g_perm + off, len);
            break;
        }
        case 3: {   // split a bucket
            if (!n) break;
            uint32_t i = R(n);
            wxbrBucketT *k = At(bi, i);
            // Both ends are allowed, so either half may be empty. The empty half remains as a
            // bucket.
            uint32_t x = R(k->nDataLen + 1);
            wxbrSplitBucketF(ctx, b, k, k->pData + x);
            // A copy, because m[i] is overwritten before the second half is cut from it.
            std::string s = m[i];
            m[i] = s.substr(0, x);
            m.insert(m.begin() + i + 1, s.substr(x));
            break;
        }
        case 4: {   // split the brigade
            if (!n) break;
            uint32_t i = R(n);
            // The chosen bucket becomes the head of the new brigade. With five buckets and i = 2
            // the old one keeps two and the new one gets three; i = 0 leaves the old one empty but
            // alive.
            wxbrBrigadeT *t = wxbrSplitBrigadeF(ctx, b, At(bi, i));
            Model tail(m.begin() + i, m.end());
            m.resize(i);
            Add(t, tail);
            break;
        }
        case 5: {   // coalesce
            uint32_t size = n > 120 ? 4096 : 1 + R(50);
            wxbrCoalesceBrigadeF(ctx, b, mem, size, 0, WXMM_COMMENT);
            // Old boundaries and zero-length buckets vanish: "abc", "", "defghijkl" at size 10
            // become "abcdefghij" and "kl".
            m = Chunks(Join(m), size);
            break;
        }
        case 6: {   // duplicate
            if (pool.size() >= 6) break;
            wxbrBrigadeT *d = wxbrDuplicateBrigadeF(ctx, b, mem);
            // Null is expected exactly when there are no buckets. A brigade holding nothing but
            // zero-length buckets is still duplicated.
            ASSERT_EQ(d == nullptr, n == 0);
            if (d) Add(d, Model(m));
            break;
        }
        case 7: {   // append one brigade to another
            if (pool.size() < 2) break;
            size_t si = R(static_cast<uint32_t>(pool.size()));
            if (si == bi) break;
            bool del = R(2), head = R(2);
            uint32_t opts = (del ? WXBR_OPT_DELETE : 0) | (head ? WXBR_POS_HEAD : 0);
            bool empty = model[si].empty();
            wxbrAppendBrigadeF(ctx, b, pool[si], opts, WXMM_COMMENT);
            Model src = model[si];
            if (head) m.insert(m.begin(), src.begin(), src.end());
            else m.insert(m.end(), src.begin(), src.end());
            // A source emptied by the move still exists as a record and has to be destroyed.
            // Dropping it comes last because m may name another brigade afterwards.
            if (del) {
                if (!empty) model[si].clear();
                Drop(si);
            }
            break;
        }
        case 8: {   // truncate the brigade
            if (!n) break;
            uint32_t i = R(n);
            uint32_t modes[] = {WXBR_TRUNC_BEFORE, WXBR_TRUNC_AFTER, WXBR_TRUNC_CURR};
            uint32_t mode = modes[R(3)];
            wxbrTruncateBrigadeF(ctx, b, At(bi, i), mode, 0, WXMM_COMMENT);
            // Of five buckets with i = 2, BEFORE leaves 2, 3, 4; AFTER leaves 0, 1, 2; CURR leaves
            // 0, 1.
            if (mode == WXBR_TRUNC_BEFORE) m.erase(m.begin(), m.begin() + i);
            else m.resize(mode == WXBR_TRUNC_AFTER ? i + 1 : i);
            break;
        }
        case 9: {   // truncate a bucket
            if (!n) break;
            uint32_t i = R(n);
            wxbrBucketT *k = At(bi, i);
            // The truncation point must be an existing byte, and an empty bucket has none.
            if (!k->nDataLen) break;
            uint32_t x = R(k->nDataLen);
            uint32_t modes[] = {WXBR_TRUNC_BEFORE, WXBR_TRUNC_AFTER, WXBR_TRUNC_CURR};
            uint32_t mode = modes[R(3)];
            wxbrTruncateBucketF(ctx, b, k, k->pData + x, mode, WXMM_COMMENT);
            // The same modes on bytes: "abcde" with x = 2 becomes "cde", "abc" or "ab". CURR at x
            // = 0 leaves an empty bucket in the brigade.
            if (mode == WXBR_TRUNC_BEFORE) m[i] = m[i].substr(x);
            else m[i] = m[i].substr(0, mode == WXBR_TRUNC_AFTER ? x + 1 : x);
            break;
        }
        case 10:   // remove a bucket
        case 11:
            if (!n) break;
            {
                uint32_t i = R(n);
                wxbrDestroyBucketF(ctx, b, At(bi, i), 0, WXMM_COMMENT);
                m.erase(m.begin() + i);
            }
            break;
        case 12:   // destroy the brigade
            if (R(3) == 0) Drop(bi);
            break;
        case 13: {   // move or copy a bucket into another brigade
            if (!n || pool.size() < 2) break;
            size_t di = R(static_cast<uint32_t>(pool.size()));
            if (di == bi) break;
            uint32_t i = R(n);
            bool del = R(2), head = R(2);
            wxbrTransferBucketF(ctx, pool[di], b, At(bi, i),
                                (head ? WXBR_POS_HEAD : WXBR_POS_TAIL) | (del ? WXBR_OPT_DELETE : 0));
            // Copied before the erase below, which would remove the string when the bucket is
            // moved.
            std::string bytes = m[i];
            if (del) m.erase(m.begin() + i);
            Model &dm = model[di];
            if (head) dm.insert(dm.begin(), bytes);
            else dm.push_back(bytes);
            break;
        }
        case 14: {   // append one bucket onto another
            if (n < 2) break;
            uint32_t i = R(n), j = R(n);
            if (i == j) break;
            bool del = R(2);
            wxbrAppendBucketF(ctx, b, mem, At(bi, i), At(bi, j), del ? WXBR_OPT_DELETE : 0);
            // Joining comes before the erase, because removing j shifts i down when j is smaller.
            // With i = 2 and j = 0 the joined string ends at index 1.
            m[i] += m[j];
            if (del) m.erase(m.begin() + j);
            break;
        }
        case 15: {   // shorten a bucket through its length
            if (!n) break;
            uint32_t i = R(n);
            wxbrBucketT *k = At(bi, i);
            uint32_t len = R(k->nDataLen + 1);
            wxbrSetBucketDataLenF(ctx, b, k, len, WXMM_COMMENT);
            m[i].resize(len);
            break;
        }
        case 16: {   // read a range back in four ways
            std::string all = Join(m);
            if (all.empty()) break;
            // The end is inclusive and never lies before the start: with ten bytes and s = 4, e is
            // 4 to 9. The range thus holds at least one byte.
            uint32_t s = R(static_cast<uint32_t>(all.size())), e = s + R(static_cast<uint32_t>(all.size()) - s);
            char *sa, *ea;
            wxbrBucketT *sk, *ek;
            ASSERT_EQ(wxbrGetBucketAndAddrFromOffsetF(ctx, b, s, &sa, &sk, 0), 0);
            ASSERT_EQ(wxbrGetBucketAndAddrFromOffsetF(ctx, b, e, &ea, &ek, 0), 0);
            std::string want = all.substr(s, e - s + 1);
            EXPECT_EQ(wxbrGetStringLenF(ctx, b, sk, sa, ek, ea, 0), want.size());
            // Three bytes longer than the range, so a roomy capacity shows that copying stops at
            // the range's end. The other capacities run from 0 to the exact length.
            std::string got(want.size() + 3, '\0');
            uint32_t cap = R(2) ? static_cast<uint32_t>(got.size()) : R(static_cast<uint32_t>(want.size()) + 1);
            uint32_t copied = wxbrExtractStringF(ctx, got.data(), cap, b, sk, sa, ek, ea, 0, WXMM_COMMENT);
            uint32_t expect = cap < want.size() ? cap : static_cast<uint32_t>(want.size());
            EXPECT_EQ(copied, expect);
            EXPECT_EQ(got.substr(0, copied), want.substr(0, expect));
            wxbrBrigadeT *x1 = wxbrExtractStringToBrigadeF(ctx, mem, b, sk, sa, ek, ea, 0);
            wxbrBrigadeT *x2 = wxbrExtractStringToBrigadeOptF(ctx, mem, b, sk, sa, ek, ea, 1 + R(30), R(10), 0);
            EXPECT_EQ(Bytes(ctx, x1), want);
            EXPECT_EQ(Bytes(ctx, x2), want);
            EXPECT_TRUE(Check(x1));
            EXPECT_TRUE(Check(x2));
            // Both extracts go before the step ends, since Verify expects the context to count no
            // brigades beyond the pool.
            wxbrDestroyBrigadeF(ctx, x1, 0, WXMM_COMMENT);
            wxbrDestroyBrigadeF(ctx, x2, 0, WXMM_COMMENT);
            break;
        }
        case 17: {   // a handle round trip
            if (!n) break;
            uint32_t i = R(n);
            wxbrBucketT *k = At(bi, i);
            uint32_t h = 0;
            // The bucket is reached through its predecessor, or as the first one when i is 0. The
            // handle handed out on the way must lead back to the same record.
            wxbrBucketT *prev = i ? At(bi, i - 1) : nullptr;
            wxbrBucketT *got = prev ? wxbrGetBucketF(ctx, b, prev, &h, WXBR_GET_NEXT, WXMM_COMMENT)
                                    : wxbrGetBucketF(ctx, b, nullptr, &h, WXBR_GET_FIRST, WXMM_COMMENT);
            EXPECT_EQ(got, k);
            EXPECT_EQ(wxbrFetchBucketF(ctx, b, h), k);
            break;
        }
        default:   // a new brigade
            if (pool.size() < 6) Add(wxbrCreateBrigadeF(ctx, mem, R(14), R(4) == 0 ? WXBR_OPT_EXACT : 0, WXMM_COMMENT), {});
            break;
        }
    }

    // One walk over the pool gathers the byte total and how many buckets name each definition; the
    // counters are then held against these.
    void Verify(int step)
    {
        uint64_t total = 0;
        std::map<wxbrBufDefT *, int> refs;
        for (size_t i = 0; i < pool.size(); i++) {
            ASSERT_TRUE(Check(pool[i])) << "step " << step;
            ASSERT_EQ(Buckets(ctx, pool[i]), model[i]) << "step " << step << " brigade " << i;
            total += Join(model[i]).size();
            for (wxbrBktVecT *v = pool[i]->pBktVec; v; v = v->pNext)
                for (wxbrBucketT *k = wxbrQueueFetchHead(v); k; k = wxbrQueueFetchNext(v, k))
                    if (k->pBufDef) refs[k->pBufDef]++;
        }
        // The total adds up bucket lengths, not buffer sizes, so two buckets over the same five
        // bytes count as ten.
        ASSERT_EQ(ctx->nDataLen, total) << "step " << step;
        ASSERT_EQ(ctx->nNumActvBrigades, pool.size()) << "step " << step;
        for (auto &[d, n] : refs) ASSERT_EQ(d->nRefCnt, n) << "step " << step;
        // Every live definition is named by some bucket: none leaks.
        ASSERT_EQ(wxbriLiveBufDefs - defsBefore, static_cast<int64_t>(refs.size())) << "step " << step;
        for (auto it = externs.begin(); it != externs.end();) {
            int freed = ExternPool::Freed()[it->first];
            bool named = refs.count(it->second) != 0;
            // A buffer still named by a bucket must not have been released; one no longer named
            // must have been released once, neither leaked nor freed twice.
            ASSERT_EQ(freed, named ? 0 : 1) << "step " << step;
            // The entry goes once its definition is gone, since a later definition could get the
            // same address and make the old entry look named.
            it = named ? std::next(it) : externs.erase(it);
        }
    }

    void Run(uint32_t seed, int steps)
    {
        rng.seed(seed);
        for (int s = 0; s < steps; s++) {
            Step();
            // A fatal assertion leaves only the function it stands in, so the loop has to ask
            // whether Step or Verify failed.
            if (HasFatalFailure()) return;
            Verify(s);
            if (HasFatalFailure()) return;
        }
        while (!pool.empty()) Drop(0);
        // With the pool empty the counters are back at their start, which lets the next seed run
        // on the same contexts and baseline.
        EXPECT_EQ(wxbriLiveBufDefs, defsBefore);
        for (auto &e : externs) EXPECT_EQ(ExternPool::Freed()[e.first], 1);
        EXPECT_EQ(ctx->nDataLen, 0u);
        EXPECT_EQ(ctx->nNumActvBrigades, 0u);
    }
};
}  // namespace

TEST_F(Model_, MixedOperationsAgreeWithAByteStringModel)
{
    for (uint32_t seed : {1u, 7u, 42u, 2024u}) {
        Run(seed, 4000);
        // HasFailure also sees the non-fatal checks, so the first failing seed ends the test and
        // is named.
        ASSERT_FALSE(HasFailure()) << "seed " << seed;
    }
}
