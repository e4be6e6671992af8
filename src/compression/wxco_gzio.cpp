// The gzip framing around one raw deflate stream: the 10-byte header, the
// running CRC-32 of the input, and the 8-byte trailer that the caller
// writes from what gzDone hands out.  Raw deflate (negative window bits)
// leaves the zlib header out, so the framing is ours alone.
#include <cstring>

#include "wxco.h"

namespace {
const unsigned char kHeader[wxcoGzHeaderLen] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
}  // namespace

int gzStart(wxcoGzStateT *s, char **out, int32_t *room)
{
    if (!s || !out || !*out || !room || *room < wxcoGzHeaderLen) return -1;
    if (!s->zInitDone) {
        memset(&s->strm, 0, sizeof s->strm);
        s->strm.zalloc = wxCompressMemoryAlloc;
        s->strm.zfree = wxCompressMemoryFree;
        s->strm.opaque = s->memCtx;
        if (deflateInit2_(&s->strm, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                          static_cast<int>(sizeof(z_stream))) != Z_OK)
            return -1;
        s->zInitDone = 1;
    } else if (deflateReset(&s->strm) != Z_OK) {
        return -1;
    }
    s->lastResult = Z_OK;
    s->crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
    s->mode = 'w';
    s->startOffset = wxcoGzHeaderLen;
    memcpy(*out, kHeader, wxcoGzHeaderLen);
    *out += wxcoGzHeaderLen;
    *room -= wxcoGzHeaderLen;
    return wxcoGzHeaderLen;
}

int ogzSetParams(wxcoGzStateT *s, int level, int strategy)
{
    if (!s || s->mode != 'w') return -1;
    // Nothing has gone in yet, so zlib has nothing to flush; it still
    // wants an output area to be named.
    Bytef spare[16];
    s->strm.next_in = Z_NULL;
    s->strm.avail_in = 0;
    s->strm.next_out = spare;
    s->strm.avail_out = sizeof spare;
    const int r = deflateParams(&s->strm, level, strategy);
    if (r != Z_OK || s->strm.avail_out != sizeof spare) return -1;
    return 0;
}

int gzCompress(wxcoGzStateT *s, const char **in, int32_t *inLen, char **out, int32_t *room)
{
    if (!s || s->mode != 'w') return -2;
    if (!in || !inLen || !out || !room || *inLen < 0 || *room < 0) return -1;
    if (*room > 0 && *inLen > 0) {
        s->strm.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(*in));
        s->strm.avail_in = static_cast<uInt>(*inLen);
        s->strm.next_out = reinterpret_cast<Bytef *>(*out);
        s->strm.avail_out = static_cast<uInt>(*room);
        s->lastResult = deflate(&s->strm, Z_NO_FLUSH);
        const uint32_t taken = static_cast<uint32_t>(*inLen) - s->strm.avail_in;
        const int32_t written = *room - static_cast<int32_t>(s->strm.avail_out);
        if (s->lastResult != Z_OK) return -1;
        if (taken) s->crc = static_cast<uint32_t>(crc32(s->crc, reinterpret_cast<const Bytef *>(*in), taken));
        *in += taken;
        *inLen -= static_cast<int32_t>(taken);
        *out += written;
        *room -= written;
        return written;
    }
    // No room (or nothing to give): what the last call said stands.
    return s->lastResult == Z_OK ? 0 : -1;
}

int gzDone(wxcoGzStateT *s, char **out, int32_t *room, uint32_t *crc, uint32_t *totalIn, int *finished)
{
    if (!s) return -2;
    if (s->mode != 'w' || !out || !room || *room < 0) return -1;
    if (finished) *finished = 0;
    int32_t written = 0;
    while (*room > 0) {
        s->strm.next_in = Z_NULL;
        s->strm.avail_in = 0;
        s->strm.next_out = reinterpret_cast<Bytef *>(*out);
        s->strm.avail_out = static_cast<uInt>(*room);
        const int r = deflate(&s->strm, Z_FINISH);
        const int32_t n = *room - static_cast<int32_t>(s->strm.avail_out);
        *out += n;
        *room -= n;
        written += n;
        s->lastResult = r;
        if (r == Z_STREAM_END) {
            if (crc) *crc = s->crc;
            if (totalIn) *totalIn = static_cast<uint32_t>(s->strm.total_in);
            if (finished) *finished = 1;
            s->mode = 0;
            return written;
        }
        // Z_OK with the room used up: the caller brings more room.  A
        // Z_BUF_ERROR with room left cannot happen while finishing.
        if (r != Z_OK) return -1;
    }
    if (crc) *crc = s->crc;
    return written;
}
