// Shared pieces of the compression tests: start-up of the runtime the
// compressor stands on, brigades made from byte strings, and the two
// readers the output must satisfy (zlib's inflate in gzip mode and the
// gzip program run as a real process).
#ifndef CO_ENV_H
#define CO_ENV_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "cache/wxca.h"
#include "compression/wxco.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "proc.h"
#include "threading/wxtd.h"

namespace cotest {

inline void Start(uint32_t contexts)
{
    static bool done = false;
    if (done) return;
    done = true;
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    wxmmInit();
    wxtdThread_InitF(WXMM_COMMENT);
    (void)wxlgelLoadMsgFile();
    wxbrBrigadeStartup();
    if (!globalBrigadeCtx) globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
    cache_documentBufferDataSize = 8152;
    wxcoPoolInit(contexts);
}

// A brigade in ctx holding the parts as buckets, in order (empty parts
// make no bucket).
inline wxbrBrigadeT *BrigadeOf(wxmmCtx *ctx, const std::vector<std::string> &parts)
{
    wxbrBrigadeT *b = wxbrCreateBrigadeF(globalBrigadeCtx, ctx, 0, 0, WXMM_COMMENT);
    for (const std::string &p : parts) {
        if (p.empty()) continue;
        wxbrAppendStringToBrigadeF(globalBrigadeCtx, ctx, b, p.data(), static_cast<uint32_t>(p.size()),
                                   static_cast<uint32_t>(p.size()), 0);
    }
    return b;
}

// The brigade's bytes in order, and the lengths of its buckets.
inline std::string Bytes(wxbrBrigadeT *b, std::vector<uint32_t> *lens = nullptr)
{
    std::string s;
    if (!b) return s;
    for (wxbrBucketT *k = wxbrGetBucketF(globalBrigadeCtx, b, nullptr, nullptr, WXBR_GET_FIRST, WXMM_COMMENT); k;
         k = wxbrGetBucketF(globalBrigadeCtx, b, k, nullptr, WXBR_GET_NEXT, WXMM_COMMENT)) {
        s.append(k->pData, k->nDataLen);
        if (lens) lens->push_back(k->nDataLen);
    }
    return s;
}

// zlib's reader in gzip mode: true with the whole stream read, and
// nothing after it.
inline bool Inflate(const std::string &gz, std::string *out)
{
    z_stream z{};
    if (inflateInit2(&z, 16 + 15) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    out->clear();
    char buf[65536];
    int r;
    do {
        z.next_out = reinterpret_cast<Bytef *>(buf);
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        out->append(buf, sizeof buf - z.avail_out);
    } while (r == Z_OK);
    const bool ok = r == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}

// The gzip program as a real process: true when it read the file
// without complaint, with what it wrote.
inline bool Gunzip(const std::string &gz, std::string *out)
{
    TempDir dir;
    const std::string path = dir.File("body.gz");
    WriteFile(path, gz);
    ProcResult r = RunProcess({"/bin/gzip", "-dc", path}, {}, 60000);
    *out = r.out;
    return r.status == 0 && r.err.empty();
}

// Deterministic test bodies: text that deflates well, and bytes that do not.
inline std::string Text(size_t n, uint32_t seed = 1)
{
    static const char *words[] = {"cache ", "origin ", "gzip ", "<p>", "</p>\n", "brigade ", "bucket ",
                                  "marlpost ", "deflate ", "header "};
    std::string s;
    uint32_t x = seed;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 10];
    }
    s.resize(n);
    return s;
}

inline std::string Noise(size_t n, uint32_t seed = 7)
{
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

// Chunk framing of a body with the given chunk sizes (cycled), a chunk
// extension on every third chunk, the last chunk and an optional trailer.
inline std::string Chunked(const std::string &body, const std::vector<size_t> &sizes, const std::string &trailer = "")
{
    std::string s;
    size_t at = 0, i = 0;
    char line[64];
    while (at < body.size()) {
        size_t n = sizes[i % sizes.size()];
        if (n == 0) n = 1;
        if (n > body.size() - at) n = body.size() - at;
        snprintf(line, sizeof line, (i % 3 == 2) ? "%zX;name=value\r\n" : "%zx\r\n", n);
        s += line;
        s.append(body, at, n);
        s += "\r\n";
        at += n;
        ++i;
    }
    s += "0\r\n" + trailer + "\r\n";
    return s;
}

}  // namespace cotest

#endif
