// The toolkit side of tools/bench-xml: parses one file to a tree or
// through SAX callbacks that only count, and prints one line
//   <mode> <ok|error N> seconds=<wall> allocs_peak=<blocks> bytes_peak=<bytes> events=<n>
// where the peaks are those of the toolkit's own allocations, counted
// through the memory callbacks of the document context.  Peak RSS is
// measured from outside by the script.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vek.h"

namespace {

// Live blocks and bytes of the document context, with their peaks; every
// block carries its size in front so that a free can subtract it.
struct BenchMem {
    size_t blocks = 0, bytes = 0, peakBlocks = 0, peakBytes = 0;
};

void *BenchAlloc(void *c, size_t size)
{
    BenchMem *m = static_cast<BenchMem *>(c);
    size_t *p = static_cast<size_t *>(malloc(size + 16));
    if (!p) return nullptr;
    p[0] = size;
    m->bytes += size;
    if (++m->blocks > m->peakBlocks) m->peakBlocks = m->blocks;
    if (m->bytes > m->peakBytes) m->peakBytes = m->bytes;
    return p + 2;
}

void BenchFree(void *c, void *block)
{
    BenchMem *m = static_cast<BenchMem *>(c);
    if (!block) return;
    size_t *p = static_cast<size_t *>(block) - 2;
    m->bytes -= p[0];
    --m->blocks;
    free(p);
}

struct BenchCount {
    unsigned long events = 0;
    unsigned long chars = 0;
};

int OnStart(void *c, const void *, VezList *)
{
    ++static_cast<BenchCount *>(c)->events;
    return 0;
}

int OnEnd(void *c, const void *)
{
    ++static_cast<BenchCount *>(c)->events;
    return 0;
}

int OnText(void *c, const void *, size_t len)
{
    BenchCount *k = static_cast<BenchCount *>(c);
    ++k->events;
    k->chars += len;
    return 0;
}

void OnError(void *, const char *text, uint32_t number, uint32_t)
{
    if (number < VEZ_WARN_FIRST || number > VEZ_WARN_LAST) fprintf(stderr, "%s\n", text ? text : "");
}

double Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || (strcmp(argv[1], "dom") != 0 && strcmp(argv[1], "sax") != 0)) {
        fprintf(stderr, "usage: bench_xml dom|sax FILE\n");
        return 2;
    }
    const bool sax = strcmp(argv[1], "sax") == 0;
    BenchMem mem;
    BenchCount count;
    VezMemCallbacks mcb = {&BenchAlloc, &BenchFree};
    VezSaxCallbacks cb = {};
    cb.startElement = &OnStart;
    cb.endElement = &OnEnd;
    cb.characters = &OnText;
    cb.whitespace = &OnText;
    cb.cdata = &OnText;
    uint32_t err = 0;
    VezCtx *ctx = VezInitEncoded(&err, nullptr, nullptr, nullptr, nullptr, nullptr, &OnError, nullptr,
                                 sax ? &cb : nullptr, sax ? &count : nullptr, &mcb, &mem, nullptr);
    if (!ctx) {
        fprintf(stderr, "bench_xml: no parser context (%u)\n", err);
        return 1;
    }
    double t0 = Now();
    uint32_t rc = VezFileParse(ctx, argv[2], nullptr, nullptr, nullptr, 0);
    double t1 = Now();
    if (rc)
        printf("%s error %u", argv[1], rc);
    else
        printf("%s ok", argv[1]);
    printf(" seconds=%.3f allocs_peak=%zu bytes_peak=%zu events=%lu\n", t1 - t0, mem.peakBlocks, mem.peakBytes,
           count.events);
    VezTerminate(ctx);
    return rc ? 1 : 0;
}
