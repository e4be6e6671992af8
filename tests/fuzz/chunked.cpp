// libFuzzer target of the chunked request-body framing: the bytes after a
// request's headers go through the front end's framing steps as the body
// states feed them (pieces of a receive size the first byte picks, into a
// receive buffer of a size the second byte picks, each step seeing only
// the bytes held), and the outcome and the body must be those of a
// straightforward reading of the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/wxfe.h"
#include "fuzz_contexts.h"

namespace {
enum Outcome { kDone, kBad, kNoLine, kIncomplete };

struct Result {
    Outcome     outcome;
    std::string body;
};

bool x_Hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
uint64_t x_HexVal(unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// A chunk-size line without its CR LF, read as the grammar says; false
// when it is none or its size needs more than 60 bits.
bool x_RefSize(const std::string &line, uint64_t *size)
{
    size_t i = 0, sig = 0;
    uint64_t v = 0;
    while (i < line.size() && x_Hex(static_cast<unsigned char>(line[i]))) {
        if (v || line[i] != '0') ++sig;
        if (sig > 15) return false;
        v = v * 16 + x_HexVal(static_cast<unsigned char>(line[i]));
        ++i;
    }
    if (i == 0) return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) {
        *size = v;
        return true;
    }
    if (line[i] != ';') return false;
    for (; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    *size = v;
    return true;
}

// The whole input at once; a size line must fit in the receive buffer.
Result x_Reference(const std::string &in, uint32_t room)
{
    Result r{kIncomplete, {}};
    size_t at = 0;
    for (;;) {
        const size_t window = in.size() - at < room ? in.size() - at : room;
        const size_t lf = in.find('\n', at);
        if (lf == std::string::npos || lf - at >= window) {
            r.outcome = in.size() - at >= room ? kNoLine : kIncomplete;
            return r;
        }
        if (lf == at || in[lf - 1] != '\r') {
            r.outcome = kBad;
            return r;
        }
        uint64_t size = 0;
        if (!x_RefSize(in.substr(at, lf - 1 - at), &size)) {
            r.outcome = kBad;
            return r;
        }
        at = lf + 1;
        if (size == 0) {
            r.outcome = kDone;
            return r;
        }
        if (in.size() - at < size) {
            r.body.append(in, at, std::string::npos);
            return r;
        }
        r.body.append(in, at, size);
        at += size;
        if (in.size() - at < 2) {
            if (in.size() - at == 1 && in[at] != '\r') r.outcome = kBad;
            return r;
        }
        if (in[at] != '\r' || in[at + 1] != '\n') {
            r.outcome = kBad;
            return r;
        }
        at += 2;
    }
}

// Each step is shown exactly the bytes held, in a block of their own, so
// that a read past them is seen.
uint32_t x_SizeLine(const std::string &held, uint32_t room, int64_t *size, uint32_t *used)
{
    char *copy = static_cast<char *>(malloc(held.size() ? held.size() : 1));
    memcpy(copy, held.data(), held.size());
    const uint32_t rc = wxfeChunkSizeLine(copy, static_cast<uint32_t>(held.size()), room, size, used);
    free(copy);
    return rc;
}

uint32_t x_DataEnd(const std::string &held)
{
    char *copy = static_cast<char *>(malloc(held.size() ? held.size() : 1));
    memcpy(copy, held.data(), held.size());
    const uint32_t rc = wxfeChunkDataEnd(copy, static_cast<uint32_t>(held.size()));
    free(copy);
    return rc;
}

// The body states' order of steps over receives of at most piece bytes.
Result x_Streamed(const std::string &in, uint32_t room, size_t piece)
{
    enum { kSizeLine, kData, kDataEnd } phase = kSizeLine;
    Result r{kIncomplete, {}};
    std::string held;
    size_t at = 0;
    int64_t left = 0;
    for (;;) {
        // One step on what is held; a step that cannot decide receives.
        bool needMore = false;
        if (phase == kSizeLine) {
            int64_t size = -1;
            uint32_t used = 0;
            const uint32_t rc = x_SizeLine(held, room, &size, &used);
            if (rc == wxfeChunkBadLine) return {kBad, r.body};
            if (rc == wxfeChunkNoLine) return {kNoLine, r.body};
            if (rc == wxfeChunkMore) {
                needMore = true;
            } else {
                if (rc != wxfeChunkOK || size < 0 || size >= (int64_t{1} << 60) || used == 0 || used > held.size())
                    abort();
                held.erase(0, used);
                if (size == 0) return {kDone, r.body};
                left = size;
                phase = kData;
            }
        } else if (phase == kData) {
            const size_t n = static_cast<uint64_t>(left) < held.size() ? static_cast<size_t>(left) : held.size();
            r.body.append(held, 0, n);
            held.erase(0, n);
            left -= static_cast<int64_t>(n);
            if (left == 0) phase = kDataEnd;
            else needMore = true;
        } else {
            const uint32_t rc = x_DataEnd(held);
            if (rc == wxfeChunkBadLine) return {kBad, r.body};
            if (rc == wxfeChunkMore) {
                needMore = true;
            } else {
                if (rc != wxfeChunkOK) abort();
                held.erase(0, 2);
                phase = kSizeLine;
            }
        }
        if (!needMore) continue;
        if (at == in.size()) return r;
        // A receive fills at most the buffer's free room.
        size_t n = in.size() - at < piece ? in.size() - at : piece;
        if (held.size() + n > room) n = room - held.size();
        if (n == 0) abort();   // a step asked for more with a full buffer
        held.append(in, at, n);
        at += n;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 65536) return 0;
    const size_t piece = 1 + data[0] % 64;
    const uint32_t room = 8 + data[1];
    const std::string in(reinterpret_cast<const char *>(data) + 2, size - 2);
    const Result want = x_Reference(in, room);
    return FuzzWithoutLostContexts([&] {
        const Result got = x_Streamed(in, room, piece);
        if (got.outcome != want.outcome || got.body != want.body) abort();
    });
}
