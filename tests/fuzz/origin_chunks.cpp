// libFuzzer target of the origin fetch's chunk decoding: the body bytes of
// a chunked origin response, fed in receives whose sizes the first byte
// picks, must decode in place to what the shared plain reading of the same
// bytes gives: the same data, the same end (the last chunk and its trailer
// read), or a refusal.
#include <cstdint>
#include <cstring>
#include <string>

#include "backend/wxbe.h"
#include "chunk_check.h"
#include "fuzz_contexts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const size_t piece = 1 + data[0] % 17;
    const std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
    const chunkcheck::Reading want = chunkcheck::Read(body, wxhtchkTrailerMax);

    return FuzzWithoutLostContexts([&] {
        static wxbeCtxT ctx;
        memset(&ctx, 0, sizeof ctx);
        wxhtchkInit(&ctx.chunkDec, wxhtchkTrailerMax);
        std::string got;
        chunkcheck::Outcome out = chunkcheck::kMore;
        size_t end = 0;
        std::string buf;
        for (size_t off = 0; off < body.size() && out == chunkcheck::kMore; off += piece) {
            buf.assign(body, off, piece);
            uint32_t kept = 0, used = 0;
            const uint32_t rc = wxbeParseChunkedEnc(&ctx, buf.data(), static_cast<uint32_t>(buf.size()), &kept, &used);
            if (kept > used || used > buf.size()) __builtin_trap();
            got.append(buf.data(), kept);
            if (rc == 1) {
                out = chunkcheck::kDone;
                end = off + used;
            } else if (rc != 0) {
                out = chunkcheck::kBad;
            }
        }
        chunkcheck::Expect(want, out, got, end);
    });
}
