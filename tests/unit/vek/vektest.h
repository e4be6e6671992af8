// Helpers of the XML toolkit tests: a counting allocator that can refuse,
// contexts in a given data encoding, the shipped message directory and a
// capture of the standard error stream.
#ifndef VEKTEST_H
#define VEKTEST_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "vekparse.h"
#include "test_tmp.h"

// Counts the blocks and bytes handed out through the callbacks; with a
// limit set, refuses every allocation after that many.
struct CountingAlloc {
    long blocks = 0;
    long allocs = 0;
    long frees = 0;
    long failAfter = -1;
    // Bytes taken and not given back, and the most at any time since the
    // peak was last set back to the bytes (each block carries its size in
    // a header of its own).
    size_t bytes = 0, peakBytes = 0;

    void ResetPeak() { peakBytes = bytes; }
    static void *Alloc(void *c, size_t size)
    {
        CountingAlloc *a = static_cast<CountingAlloc *>(c);
        if (a->failAfter >= 0 && a->allocs >= a->failAfter) return nullptr;
        size_t *p = static_cast<size_t *>(malloc(size + 16));
        if (!p) return nullptr;
        p[0] = size;
        a->allocs++;
        a->blocks++;
        a->bytes += size;
        if (a->bytes > a->peakBytes) a->peakBytes = a->bytes;
        return p + 2;
    }
    static void Free(void *c, void *p)
    {
        CountingAlloc *a = static_cast<CountingAlloc *>(c);
        if (!p) return;
        size_t *h = static_cast<size_t *>(p) - 2;
        a->frees++;
        a->blocks--;
        a->bytes -= h[0];
        free(h);
    }
};

// A toolkit context in the data encoding; errors go to the handler that
// collects them when collect is given.
struct Collected {
    std::string all;
    uint32_t last = 0;
    uint32_t lastLevel = 0;
    int calls = 0;
    static void Handler(void *c, const char *text, uint32_t number, uint32_t level)
    {
        Collected *k = static_cast<Collected *>(c);
        k->all += text;
        k->all += "\n";
        k->last = number;
        k->lastLevel = level;
        k->calls++;
    }
};

inline XmlCtx *MakeCtx(const char *enc, CountingAlloc *mem = nullptr, Collected *collect = nullptr,
                       uint32_t *errOut = nullptr)
{
    uint32_t err = 99;
    XmlCtx *c;
    if (mem && collect)
        c = XmlCreateNew(&err, "test", nullptr, 0, nullptr, "data_encoding", enc, "memory_alloc",
                         reinterpret_cast<void *>(&CountingAlloc::Alloc), "memory_free",
                         reinterpret_cast<void *>(&CountingAlloc::Free), "memory_context", mem, "error_handler",
                         reinterpret_cast<void *>(&Collected::Handler), "error_context", collect, nullptr);
    else if (mem)
        c = XmlCreateNew(&err, "test", nullptr, 0, nullptr, "data_encoding", enc, "memory_alloc",
                         reinterpret_cast<void *>(&CountingAlloc::Alloc), "memory_free",
                         reinterpret_cast<void *>(&CountingAlloc::Free), "memory_context", mem, nullptr);
    else if (collect)
        c = XmlCreateNew(&err, "test", nullptr, 0, nullptr, "data_encoding", enc, "error_handler",
                         reinterpret_cast<void *>(&Collected::Handler), "error_context", collect, nullptr);
    else
        c = XmlCreateNew(&err, "test", nullptr, 0, nullptr, "data_encoding", enc, nullptr);
    if (errOut) *errOut = err;
    return c;
}

// Points the toolkit at the message files built into the installed layout.
inline void UseShippedMessages()
{
    unsetenv("TAVRIN_HOME");
    setenv("TAV_XML_MESG", MARLPOST_HOME "/vek/mesg", 1);
}

// Captures what is written to file descriptor 2 between Start and Stop.
struct StderrCapture {
    int saved = -1;
    char path[4096] = "";
    int fd = -1;
    void Start()
    {
        fflush(stderr);
        TestTmpTemplate(path, sizeof path, "vekerrXXXXXX");
        fd = mkstemp(path);
        saved = dup(2);
        dup2(fd, 2);
    }
    std::string Stop()
    {
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::string out;
        FILE *f = fopen(path, "r");
        if (f) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
            fclose(f);
        }
        close(fd);
        unlink(path);
        return out;
    }
};

inline std::string Hex(const void *p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X", static_cast<const unsigned char *>(p)[i]);
        s += b;
    }
    return s;
}

#endif
