// Strict Base64 of credentials tokens, bounded by the room it is given.
#include "wxsc.h"

#include <cstring>

namespace {
// 0-63 for the alphabet, 64 for anything else ('=' included).
struct x_B64Rev {
    uint8_t v[256];
    constexpr x_B64Rev() : v()
    {
        for (int i = 0; i < 256; ++i) v[i] = 64;
        const char *a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(a[i])] = static_cast<uint8_t>(i);
    }
};
constexpr x_B64Rev kRev;
constexpr uint8_t kBad = 64;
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
            v[k] = kRev.v[p[k]];
            if (v[k] == kBad) return -1;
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
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (!in || !out || in == out) return -1;
    const size_t n = strlen(in);
    const size_t need = (n + 2) / 3 * 4;
    if (need + 1 > cap || need > 0x7fffffff) return -1;
    const auto *p = reinterpret_cast<const uint8_t *>(in);
    size_t o = 0;
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t b0 = p[i], b1 = i + 1 < n ? p[i + 1] : 0, b2 = i + 2 < n ? p[i + 2] : 0;
        const uint32_t bits = (b0 << 16) | (b1 << 8) | b2;
        out[o++] = kAlphabet[(bits >> 18) & 63];
        out[o++] = kAlphabet[(bits >> 12) & 63];
        out[o++] = i + 1 < n ? kAlphabet[(bits >> 6) & 63] : '=';
        out[o++] = i + 2 < n ? kAlphabet[bits & 63] : '=';
    }
    out[o] = '\0';
    return static_cast<int>(o);
}
