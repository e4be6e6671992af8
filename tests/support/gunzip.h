// A gzip body inflated for a test's comparison.
#ifndef TESTS_GUNZIP_H
#define TESTS_GUNZIP_H

#include <zlib.h>

#include <string>

// Inflates a gzip body into out; true when it was one whole gzip stream.
inline bool GunzipInto(const std::string &in, std::string *out)
{
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out->append(buf, sizeof buf - z.avail_out);
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

// The gzip body inflated; empty when it is not one whole gzip stream.
inline std::string Gunzip(const std::string &in)
{
    std::string out;
    return GunzipInto(in, &out) ? out : "";
}

#endif
