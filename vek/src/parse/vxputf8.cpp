// The same-encoding road of the parser's conversions: UTF-8 input read
// into UTF-16 text blocks and UTF-16 names, values and text written into
// UTF-8 data without the character-set layer, which works one character
// at a time through its tables.  Both roads give the same result: what
// this one does not handle itself (a lone surrogate, a full output area,
// another encoding) goes to the character-set layer unchanged.
#include "vekparseint.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The UTF-8 sequence at p (n bytes available): its length and character,
// 0 when the bytes so far are a correct beginning cut by the end, -1 when
// they are no UTF-8 (the layer's decoder decides alike: no overlong
// forms, no surrogates, nothing above U+10FFFF).
int x_decode(const uint8_t *p, size_t n, uint32_t *cp)
{
    uint8_t b = p[0];
    int need;
    uint32_t v;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        v = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        v = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        v = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        if (static_cast<size_t>(i) >= n) return 0;
        uint8_t c = p[i];
        if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) return -1;
        v = (v << 6) | (c & 0x3F);
    }
    *cp = v;
    return need + 1;
}

inline uint16_t *x_put(uint16_t *o, uint32_t cp)
{
    if (cp < 0x10000) {
        *o++ = static_cast<uint16_t>(cp);
    } else {
        cp -= 0x10000;
        *o++ = static_cast<uint16_t>(0xD800 | (cp >> 10));
        *o++ = static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
    }
    return o;
}

}  // namespace

long VezUtf8ToU16(uint16_t *dst, const uint8_t *src, size_t len, pdnlGlobal *g, uint32_t csid)
{
    uint16_t *o = dst;
    size_t i = 0;
    g->status = 0;
    g->nsubst = 0;
    // A character cut at the end of the last block comes first.
    if (g->npend && g->pendSet != csid) g->npend = 0;
    if (g->npend) {
        uint8_t tmp[8];
        size_t np = g->npend, add = len < 4 ? len : 4;
        memcpy(tmp, g->pend, np);
        memcpy(tmp + np, src, add);
        uint32_t cp = 0;
        int k = x_decode(tmp, np + add, &cp);
        if (k < 0) return -1;
        if (k == 0) {
            memcpy(g->pend, tmp, np + add);
            g->npend = static_cast<uint8_t>(np + add);
            return 0;
        }
        o = x_put(o, cp);
        i = static_cast<size_t>(k) - np;
        g->npend = 0;
    }
    while (i < len) {
#if defined(__SSE2__)
        // Runs of ASCII sixteen bytes at a time, widened in registers.
        const __m128i zero = _mm_setzero_si128();
        while (i + 16 <= len) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
            if (_mm_movemask_epi8(v) != 0) break;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 8), _mm_unpackhi_epi8(v, zero));
            o += 16;
            i += 16;
        }
#endif
        // Runs of ASCII eight bytes at a time.
        while (i + 8 <= len) {
            uint64_t w;
            memcpy(&w, src + i, 8);
            if (w & 0x8080808080808080ull) break;
            for (int k = 0; k < 8; ++k) o[k] = src[i + k];
            o += 8;
            i += 8;
        }
        if (i >= len) break;
        uint8_t b = src[i];
        if (b < 0x80) {
            *o++ = b;
            ++i;
            continue;
        }
        uint32_t cp = 0;
        int k = x_decode(src + i, len - i, &cp);
        if (k < 0) return -1;
        if (k == 0) {
            size_t rest = len - i;
            memcpy(g->pend, src + i, rest);
            g->npend = static_cast<uint8_t>(rest);
            g->pendSet = csid;
            break;
        }
        o = x_put(o, cp);
        i += static_cast<size_t>(k);
    }
    return static_cast<long>(o - dst);
}

long VezU16Utf8Len(const uint16_t *u, size_t n)
{
    size_t bytes = 0;
    for (size_t i = 0; i < n; ++i) {
        uint16_t c = u[i];
        if (c < 0x80) ++bytes;
        else if (c < 0x800) bytes += 2;
        else if (c < 0xD800 || c > 0xDFFF) bytes += 3;
        else if (c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            bytes += 4;
            ++i;
        } else {
            return -1;
        }
    }
    return static_cast<long>(bytes);
}

long VezU16ToData(const XmlCtx *x, void *dst, size_t room, const uint16_t *u, size_t n, pdnlGlobal *g)
{
    uint32_t csid = x->dataLid->csid;
    if (!VezUtf8Set(csid)) return pdnlgu2t(dst, csid, room, u, n, 0, g);
    uint8_t *o = static_cast<uint8_t *>(dst), *end = o + room;
    for (size_t i = 0; i < n; ++i) {
#if defined(__SSE2__)
        // Runs of ASCII units eight at a time, narrowed by a pack.
        const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
        while (i + 8 <= n && end - o >= 8) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) != 0xFFFF) break;
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(v, v));
            o += 8;
            i += 8;
        }
        if (i >= n) break;
#endif
        uint16_t c = u[i];
        if (c < 0x80 && o < end) {
            *o++ = static_cast<uint8_t>(c);
            continue;
        }
        if (c < 0x800 && end - o >= 2) {
            *o++ = static_cast<uint8_t>(0xC0 | (c >> 6));
            *o++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
            continue;
        }
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF) && end - o >= 3) {
            *o++ = static_cast<uint8_t>(0xE0 | (c >> 12));
            *o++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF && end - o >= 4) {
            uint32_t cp = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            *o++ = static_cast<uint8_t>(0xF0 | (cp >> 18));
            *o++ = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
            *o++ = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
            ++i;
            continue;
        }
        // A lone surrogate or too little room: the layer's own answer.
        return pdnlgu2t(dst, csid, room, u, n, 0, g);
    }
    if (g) {
        g->status = 0;
        g->nsubst = 0;
    }
    return static_cast<long>(o - static_cast<uint8_t *>(dst));
}
