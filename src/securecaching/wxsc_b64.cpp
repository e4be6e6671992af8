// Strict Base64 of credentials tokens, bounded by the room it is given.
#include "wxsc.h"

#include <cstring>

const char Base64EncodeTable[66] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

const int8_t Base64DecodeTable[128] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 62, -1, -1, -1, 63,
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, -1, -1, -1, -1, -1, -1,
    -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, -1, -1, -1, -1, -1,
    -1, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, -1, -1, -1, -1, -1,
};

namespace {
// The value of a character, or -1 for one outside the alphabet ('='
// included).
inline int x_Value(unsigned char c) { return c < 128 ? Base64DecodeTable[c] : -1; }
}  // namespace

int wxscBase64Decode(const char *in, char *out, uint32_t cap)
{
    if (!in || !out || cap == 0) return -1;
    const size_t len = strlen(in);
    if (len % 4 != 0) return -1;
    if (len / 4 * 3 > 0x7fffffff) return -1;
    if (len > 0) {
        // The exact output length is known from the padding: refuse before
        // writing anything that would not fit with its NUL.
        const size_t pad = in[len - 1] == '=' ? (in[len - 2] == '=' ? 2 : 1) : 0;
        if (len / 4 * 3 - pad + 1 > cap) return -1;
    }
    size_t o = 0;
    for (size_t g = 0; g < len; g += 4) {
        const bool last = g + 4 == len;
        const unsigned char *p = reinterpret_cast<const unsigned char *>(in + g);
        uint32_t pad = 0;
        if (last && p[3] == '=') pad = p[2] == '=' ? 2 : 1;
        uint8_t v[4];
        for (uint32_t k = 0; k < 4 - pad; ++k) {
            const int d = x_Value(p[k]);
            if (d < 0) return -1;
            v[k] = static_cast<uint8_t>(d);
        }
        for (uint32_t k = 4 - pad; k < 4; ++k) v[k] = 0;
        const uint32_t bits = (uint32_t{v[0]} << 18) | (uint32_t{v[1]} << 12) | (uint32_t{v[2]} << 6) | v[3];
        out[o++] = static_cast<char>(bits >> 16);
        if (pad < 2) out[o++] = static_cast<char>((bits >> 8) & 0xff);
        if (pad < 1) out[o++] = static_cast<char>(bits & 0xff);
    }
    out[o] = '\0';
    return static_cast<int>(o);
}

int wxscBase64Encode(const char *in, char *out, uint32_t cap)
{
    if (!in || !out || in == out) return -1;
    const size_t n = strlen(in);
    const size_t need = (n + 2) / 3 * 4;
    if (need + 1 > cap || need > 0x7fffffff) return -1;
    const auto *p = reinterpret_cast<const uint8_t *>(in);
    size_t o = 0;
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t b0 = p[i], b1 = i + 1 < n ? p[i + 1] : 0, b2 = i + 2 < n ? p[i + 2] : 0;
        const uint32_t bits = (b0 << 16) | (b1 << 8) | b2;
        out[o++] = Base64EncodeTable[(bits >> 18) & 63];
        out[o++] = Base64EncodeTable[(bits >> 12) & 63];
        out[o++] = Base64EncodeTable[i + 1 < n ? (bits >> 6) & 63 : 64];
        out[o++] = Base64EncodeTable[i + 2 < n ? bits & 63 : 64];
    }
    out[o] = '\0';
    return static_cast<int>(o);
}
