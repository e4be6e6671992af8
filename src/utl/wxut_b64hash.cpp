// Base64, the byte-string hash and number helpers.  The hash is fixed bit
// for bit: every member of a cluster must compute the same value for the
// same key.
#include <cstring>

#include "utl/wxut.h"
#include "utl/wxut_int.h"

static constexpr char kB64Alphabet_wxut[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse table for the characters '+' to 'z'; characters of that range that
// are not in the alphabet (the padding '=' among them) have the value 0.
struct wxutB64Rev {
    uint8_t v['z' - '+' + 1];
    constexpr wxutB64Rev() : v()
    {
        for (int i = 0; i < 64; i++)
            v[kB64Alphabet_wxut[i] - '+'] = (uint8_t)i;
    }
};
static constexpr wxutB64Rev kB64Rev_wxut;

// Encodes len bytes; see Util_EncodeBase64.
static int wxutEncodeBase64N(char *out, const uint8_t *in, uint32_t len, uint32_t outSize)
{
    uint32_t o = 0;
    auto put = [&](char c) -> bool {
        // Room for the character and the final NUL.
        if (outSize < 2 || o > outSize - 2)
            return false;
        out[o++] = c;
        return true;
    };
    uint32_t i = 0;
    for (; i + 3 <= len; i += 3) {
        uint32_t b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        if (!put(kB64Alphabet_wxut[b0 >> 2]) || !put(kB64Alphabet_wxut[((b0 & 3) << 4) | (b1 >> 4)]) ||
            !put(kB64Alphabet_wxut[((b1 & 15) << 2) | (b2 >> 6)]) || !put(kB64Alphabet_wxut[b2 & 63]))
            return 0;
    }
    if (len - i == 1) {
        uint32_t b0 = in[i];
        if (!put(kB64Alphabet_wxut[b0 >> 2]) || !put(kB64Alphabet_wxut[(b0 & 3) << 4]) || !put('=') ||
            !put('='))
            return 0;
    } else if (len - i == 2) {
        uint32_t b0 = in[i], b1 = in[i + 1];
        if (!put(kB64Alphabet_wxut[b0 >> 2]) || !put(kB64Alphabet_wxut[((b0 & 3) << 4) | (b1 >> 4)]) ||
            !put(kB64Alphabet_wxut[(b1 & 15) << 2]) || !put('='))
            return 0;
    }
    if (outSize < 1)
        return 0;
    out[o] = '\0';
    return 1;
}

// Decodes len characters; see Util_DecodeBase64.
static int wxutDecodeBase64N(char *out, const char *in, uint32_t len, uint32_t outSize)
{
    uint32_t o = 0;
    uint32_t v[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < len; i++) {
        uint8_t c = (uint8_t)in[i];
        if (c < '+' || c > 'z')
            return 0;
        uint32_t k = i & 3;
        v[k] = kB64Rev_wxut.v[c - '+'];
        if (k == 0)
            continue;
        if (o >= outSize)
            return 0;
        if (k == 1)
            out[o++] = (char)(uint8_t)((v[0] << 2) | (v[1] >> 4));
        else if (k == 2)
            out[o++] = (char)(uint8_t)((v[1] << 4) | (v[2] >> 2));
        else
            out[o++] = (char)(uint8_t)((v[2] << 6) | v[3]);
    }
    if (o >= outSize)
        return 0;
    out[o] = '\0';
    return 1;
}

int Util_EncodeBase64(char *out, const char *in, uint32_t outSize)
{
    return wxutEncodeBase64N(out, (const uint8_t *)in, (uint32_t)strlen(in), outSize);
}

int Util_DecodeBase64(char *out, const char *in, uint32_t outSize)
{
    return wxutDecodeBase64N(out, in, (uint32_t)strlen(in), outSize);
}

// Paul Hsieh's SuperFastHash steps on a 64-bit accumulator that starts at the
// seed, without truncation.
uint64_t Utl_FastHash(int32_t len, const void *bytes, uint64_t seed)
{
    const uint8_t *p = (const uint8_t *)bytes;
    uint64_t h = seed;
    if (len <= 0)
        return h;
    uint32_t n = (uint32_t)len;
    for (; n >= 4; n -= 4, p += 4) {
        h += (uint64_t)(p[0] | (p[1] << 8));
        uint32_t hi = (uint32_t)(p[2] | (p[3] << 8)) << 11;
        uint64_t t = (uint64_t)hi ^ h;
        h = (h << 16) ^ t;
        h += h >> 11;
    }
    switch (n) {
    case 3:
        h += (uint64_t)(p[0] | (p[1] << 8));
        h ^= h << 16;
        h ^= (uint64_t)p[2] << 18;
        h += h >> 11;
        break;
    case 2:
        h += (uint64_t)(p[0] | (p[1] << 8));
        h ^= h << 11;
        h += h >> 17;
        break;
    case 1:
        h += p[0];
        h ^= h << 10;
        h += h >> 1;
        break;
    default:
        break;
    }
    h ^= h << 3;
    h += h >> 5;
    h ^= h << 4;
    h += h >> 17;
    h ^= h << 25;
    h += h >> 6;
    return h;
}

Utl_HashFnctT Utl_HashFnct = Utl_FastHash;

void Utl_HashInit(void) { Utl_HashFnct = Utl_FastHash; }

uint64_t Utl_Hash(int32_t len, const void *bytes, uint64_t seed)
{
    if (len <= 0)
        return seed;
    return Utl_HashFnct(len, bytes, seed);
}

// The odd primes from 3 to 1999, made once.
struct wxutPrimeTab {
    uint16_t p[302];
    uint32_t n;
    constexpr wxutPrimeTab() : p(), n(0)
    {
        for (uint32_t c = 3; c < 2000; c += 2) {
            bool prime = true;
            for (uint32_t d = 3; d * d <= c; d += 2)
                if (c % d == 0) {
                    prime = false;
                    break;
                }
            if (prime)
                p[n++] = (uint16_t)c;
        }
    }
};
static constexpr wxutPrimeTab kPrimes_wxut;
static_assert(kPrimes_wxut.n == 302 && kPrimes_wxut.p[301] == 1999, "302 odd primes up to 1999");

static uint64_t wxutISqrt(uint64_t c)
{
    uint64_t s = 0;
    uint64_t bit = (uint64_t)1 << 31;   // roots of 64-bit values stay below 2^32
    while (bit) {
        uint64_t t = s | bit;
        if (t * t <= c)
            s = t;
        bit >>= 1;
    }
    return s;
}

uint32_t Util_FindNearestPseudoPrime(uint32_t n)
{
    // The largest prime below 2^32; a larger start has no answer in 32 bits.
    WXUT_ASSERT(n <= 4294967291u, wxdgasrtUInt, n);
    uint64_t c = n;
    if ((c & 1) == 0)
        c++;
    for (;; c += 2) {
        uint64_t s = wxutISqrt(c);
        bool accept = true;
        for (uint32_t i = 0; i < kPrimes_wxut.n; i++) {
            uint32_t pr = kPrimes_wxut.p[i];
            if (pr > s)
                break;
            if (c % pr == 0) {
                accept = false;
                break;
            }
        }
        if (accept)
            return (uint32_t)c;
    }
}

uint32_t Util_PowerOf2(uint32_t n)
{
    WXUT_ASSERT(n <= 0x80000000u, wxdgasrtUInt, n);
    uint32_t p = 2;
    while (p < n)
        p <<= 1;
    return p;
}

char Util_NibbleToChar(uint32_t value) { return "0123456789abcdef"[value & 15]; }

int Util_EncodeBase64Wxtx(char *out, const wxtx *in, uint32_t outSize)
{
    uint32_t len = wxtxIsMissing(in) ? 0 : in->len;
    return wxutEncodeBase64N(out, len ? (const uint8_t *)in->ptr : (const uint8_t *)"", len, outSize);
}

int Util_DecodeBase64Wxtx(char *out, const wxtx *in, uint32_t outSize)
{
    uint32_t len = wxtxIsMissing(in) ? 0 : in->len;
    return wxutDecodeBase64N(out, len ? in->ptr : "", len, outSize);
}
