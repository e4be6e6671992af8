// libFuzzer target of the chunked-body decoder as the front end runs it
// over a request body: receives of a size the first byte picks, a trailer
// bound the second byte picks, each call shown only the bytes after what
// the last one took (in a block of their own, so that a read past them is
// seen).  Outcome, data and end must be those of the shared plain reading.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chunk_check.h"
#include "fuzz_contexts.h"
#include "exchange/wxxc.h"
#include "http/wxht.h"

namespace {
chunkcheck::Outcome x_Streamed(const std::string &in, size_t piece, uint32_t trailerMax, std::string *data,
                               size_t *end)
{
    wxhtchkDecT dec;
    wxhtchkInit(&dec, trailerMax);
    for (size_t at = 0; at < in.size(); at += piece) {
        const size_t n = in.size() - at < piece ? in.size() - at : piece;
        char *held = static_cast<char *>(malloc(n));
        memcpy(held, in.data() + at, n);
        uint32_t off = 0;
        int rc = wxhtChunkIncomplete;
        while (off < n && rc == wxhtChunkIncomplete) {
            uint32_t used = 0, dataAt = 0, dataLen = 0;
            rc = wxhtchkDecode(&dec, held + off, static_cast<uint32_t>(n - off), &used, &dataAt, &dataLen);
            if (used > n - off || dataAt + dataLen > used || (rc == wxhtChunkIncomplete && used == 0)) abort();
            if (dec.left < 0 || dec.left > wxhtchkSizeMax) abort();
            data->append(held + off + dataAt, dataLen);
            off += used;
        }
        free(held);
        if (rc == wxhtOK) {
            *end = at + off;
            return chunkcheck::kDone;
        }
        if (rc != wxhtChunkIncomplete) return chunkcheck::kBad;
    }
    return chunkcheck::kMore;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 65536) return 0;
    const size_t piece = 1 + data[0] % 64;
    const uint32_t trailerMax = data[1];
    const std::string in(reinterpret_cast<const char *>(data) + 2, size - 2);
    const chunkcheck::Reading want = chunkcheck::Read(in, trailerMax);
    return FuzzWithoutLostContexts([&] {
        std::string got;
        size_t end = 0;
        const chunkcheck::Outcome out = x_Streamed(in, piece, trailerMax, &got, &end);
        chunkcheck::Expect(want, out, got, end);
    });
}
