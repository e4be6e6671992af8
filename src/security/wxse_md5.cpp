// The MD5 message digest (RFC 1321), which keys the single-sign-on cookie
// caches by a cookie value without storing the value.
#include "wxse.h"

#include <cstring>

namespace {
// Turns a byte string into a 16-byte digest, with wxssoMD5 running the whole sequence over a
// context on its own stack. The order MD5Init, MD5Update, MD5Final is required, because the
// context carries the chaining state, the bit count and the unfinished block from call to call.
// MD5Update hands each full 64-byte block to MD5Transform and buffers the rest; MD5Final pads
// through MD5Update too.
constexpr uint32_t kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                             5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                             4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                             6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
// floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must stay within 1 to 31, since a shift by 32 is undefined; kS holds 4 to 23.
uint32_t x_Rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }
}  // namespace

void MD5Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    // Words are built low byte first, so the host's byte order does not matter and block needs no
    // alignment.
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t{block[4 * i]} | (uint32_t{block[4 * i + 1]} << 8) | (uint32_t{block[4 * i + 2]} << 16) |
               (uint32_t{block[4 * i + 3]} << 24);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f, g;
        switch (i / 16) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        // g picks the message word: step 17 takes (5 * 17 + 1) % 16 = 6.
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        const uint32_t t = d;
        d = c;
        c = b;
        // The b on the right is still the old one; c has already taken its copy.
        b = b + x_Rotl(a + f + kT[i] + x[g], kS[i]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    memset(x, 0, sizeof x);
}

void MD5Init(MD5_CTX *ctx)
{
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->count[0] = ctx->count[1] = 0;
}

void MD5Update(MD5_CTX *ctx, const uint8_t *input, uint32_t len)
{
    uint32_t index = (ctx->count[0] >> 3) & 0x3f;
    const uint32_t bitsLow = len << 3;
    ctx->count[0] += bitsLow;
    // An unsigned sum smaller than its addend has wrapped, so the carry goes into the high word.
    if (ctx->count[0] < bitsLow) ++ctx->count[1];
    // These are the bits that len << 3 shifted out.
    ctx->count[1] += len >> 29;
    const uint32_t partLen = 64 - index;
    uint32_t i = 0;
    if (len >= partLen) {
        memcpy(&ctx->buffer[index], input, partLen);
        MD5Transform(ctx->state, ctx->buffer);
        // With 10 bytes buffered and len 100, 54 fill the buffer, no whole block follows and 46
        // are kept.
        for (i = partLen; i + 63 < len; i += 64) MD5Transform(ctx->state, &input[i]);
        index = 0;
    }
    if (len > i) memcpy(&ctx->buffer[index], &input[i], len - i);
}

void MD5Final(uint8_t digest[16], MD5_CTX *ctx)
{
    uint8_t bits[8];
    // The length is saved first, because padding through MD5Update advances count.
    for (int i = 0; i < 4; ++i) {
        bits[i] = static_cast<uint8_t>(ctx->count[0] >> (8 * i));
        bits[4 + i] = static_cast<uint8_t>(ctx->count[1] >> (8 * i));
    }
    static const uint8_t kPadding[64] = {0x80};
    const uint32_t index = (ctx->count[0] >> 3) & 0x3f;
    // Padding is 1 to 64 bytes and leaves 8 for the length: index 55 gives 1, index 56 gives 64.
    const uint32_t padLen = index < 56 ? 56 - index : 120 - index;
    MD5Update(ctx, kPadding, padLen);
    MD5Update(ctx, bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(ctx->state[i] >> (8 * k));
    // The context needs MD5Init before another use.
    memset(ctx, 0, sizeof *ctx);
}

void wxssoMD5(const uint8_t *bytes, uint32_t len, uint8_t digest[16])
{
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, bytes, len);
    MD5Final(digest, &ctx);
}
