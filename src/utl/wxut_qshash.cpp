// Hashes of QuenStr strings: the byte-string hash carried across the
// inline part and the overflow nodes, so a text hashes the same however it
// was built.
#include "utl/wxut.h"
#include "utl/wxut_int.h"

uint64_t Utl_QuenStrHash_x(const QuenStr *s)
{
    if (!s || s->length <= 0) return 0;
    uint32_t rest = static_cast<uint32_t>(s->length);
    uint32_t cap = s->inlineCap > 0 ? static_cast<uint32_t>(s->inlineCap) : 0;
    uint32_t inl = rest < cap ? rest : cap;
    uint64_t h = Utl_Hash(static_cast<int32_t>(inl), QuenStr_InlineText(s), 0);
    rest -= inl;
    for (const QuenStrNode *n = s->pOverflow; rest > 0; n = n->pNext) {
        if (!n) {
            // The length promises more text than the list holds.
            WXUT_ASSERT(n, wxdgasrtUInt, rest);
            break;
        }
        uint32_t k = rest < QuenStrNodeTextSize ? rest : QuenStrNodeTextSize;
        h = Utl_Hash(static_cast<int32_t>(k), n->text, h);
        rest -= k;
    }
    return h;
}

uint64_t Utl_QuenStrHash2(const QuenStr *s, uint64_t mod1, uint64_t *out1, uint64_t mod2, uint64_t *out2)
{
    uint64_t h = Utl_QuenStrHash_x(s);
    if (mod1 == 0 || mod2 == 0) {
        WXUT_ASSERT(mod1 != 0 && mod2 != 0, wxdgasrt64, mod1, wxdgasrt64, mod2);
        if (out1) *out1 = 0;
        if (out2) *out2 = 0;
        return 0;
    }
    if (out1) *out1 = h % mod1;
    if (out2) *out2 = h % mod2;
    return h / mod2;
}
