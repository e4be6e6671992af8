// libFuzzer target of the origin fetch's chunk decoder: the body bytes of
// a chunked origin response, fed in receives whose sizes the first byte
// picks, must decode to what a plain reading of the same bytes gives: the
// same data, the same end (the last chunk and its trailers read), or a
// refusal of the same size line.
#include <cstdint>
#include <cstring>
#include <string>

#include "backend/wxbe.h"
#include "fuzz_contexts.h"

namespace {
enum Outcome { kMore, kDone, kBad };

bool x_Hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int64_t x_HexVal(unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// A chunk-size line without its line end: hex digits (a value below 2^31),
// optional blanks, optionally ';' and anything.
bool x_Size(const std::string &l, int64_t *out)
{
    size_t i = 0;
    int64_t v = 0;
    while (i < l.size() && x_Hex(static_cast<unsigned char>(l[i]))) {
        v = v * 16 + x_HexVal(static_cast<unsigned char>(l[i]));
        if (v > 0x7fffffff) return false;
        ++i;
    }
    if (i == 0) return false;
    while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
    if (i < l.size() && l[i] != ';') return false;
    *out = v;
    return true;
}

// The plain reading.
Outcome x_Ref(const std::string &b, std::string *data)
{
    size_t p = 0;
    for (;;) {
        size_t e = b.find('\n', p);
        if (e == std::string::npos) return b.size() - p > 256 ? kBad : kMore;
        std::string line = b.substr(p, e - p);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // At most 256 bytes of a size line (its CR included) before its LF.
        if (e - p > 256) return kBad;
        int64_t size = 0;
        if (!x_Size(line, &size)) return kBad;
        p = e + 1;
        if (size == 0) {
            // Trailers to the empty line.
            for (;;) {
                size_t te = b.find('\n', p);
                if (te == std::string::npos) return kMore;
                std::string t = b.substr(p, te - p);
                p = te + 1;
                if (t.empty() || t == "\r") return kDone;
            }
        }
        if (b.size() - p < static_cast<size_t>(size)) {
            data->append(b, p, std::string::npos);
            return kMore;
        }
        data->append(b, p, static_cast<size_t>(size));
        p += static_cast<size_t>(size);
        if (p == b.size()) return kMore;
        if (b[p] == '\n') {
            p += 1;
            continue;
        }
        if (b[p] != '\r') return kBad;
        if (p + 1 == b.size()) return kMore;
        if (b[p + 1] != '\n') return kBad;
        p += 2;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const size_t piece = 1 + data[0] % 17;
    const std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string want;
    const Outcome ref = x_Ref(body, &want);

    return FuzzWithoutLostContexts([&] {
        static wxbeCtxT ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.chkState = wxbeChkSize;
        std::string got;
        Outcome out = kMore;
        std::string buf;
        for (size_t off = 0; off < body.size() && out == kMore; off += piece) {
            buf.assign(body, off, piece);
            uint32_t kept = 0, used = 0;
            const uint32_t rc = wxbeChunkDecode(&ctx, buf.data(), static_cast<uint32_t>(buf.size()), &kept, &used);
            if (kept > used || used > buf.size()) __builtin_trap();
            got.append(buf.data(), kept);
            if (rc == 1) out = kDone;
            else if (rc != 0) out = kBad;
        }
        if (out != ref) __builtin_trap();
        if (out != kBad && got != want) __builtin_trap();
    });
}
