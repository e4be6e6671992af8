// The toolkit side of tools/bench-xml: parses one file to a tree, through
// SAX callbacks that only count, or through the pull parser (counting the
// events and the length of each text, as the SAX callbacks do), or parses
// it to a tree and saves the tree to a second file (save mode, where the
// seconds are those of the save alone), and prints one line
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

// Pull events as the accessors return them.
enum : int32_t { EV_ERROR = -1, EV_CHARS = 12, EV_CHARS_PIECE = 13, EV_SPACE = 18, EV_SPACE_PIECE = 19, EV_CDATA = 23,
                 EV_CDATA_PIECE = 24, EV_END_DOC = 27 };

// Pull mode: every event counted, the text of character events measured.
int PullRun(const char *path, BenchMem *mem, BenchCount *count, double *secs)
{
    uint32_t err = 0;
    XmlCtx *x = XmlCreateNew(&err, "bench", nullptr, 0, nullptr, "memory_alloc",
                             reinterpret_cast<void *>(&BenchAlloc), "memory_free", reinterpret_cast<void *>(&BenchFree),
                             "memory_context", mem, nullptr);
    if (!x) {
        fprintf(stderr, "bench_xml: no toolkit context (%u)\n", err);
        return -1;
    }
    XmlEvCtx *ev = XmlEvCreatePPCtx(x, &err, nullptr);
    if (!ev) {
        fprintf(stderr, "bench_xml: no pull context (%u)\n", err);
        XmlDestroyCtx(x);
        return -1;
    }
    double t0 = Now();
    uint32_t rc = XmlEvLoadPPDoc(x, ev, "file", path, 0, nullptr);
    VezCtx *d = static_cast<VezCtx *>(ev->cbctx);
    int32_t e = 0;
    while (!rc) {
        e = XmlEventNext(d);
        if (e == EV_ERROR) {
            rc = 1;
            break;
        }
        ++count->events;
        if (e == EV_CHARS || e == EV_CHARS_PIECE || e == EV_SPACE || e == EV_SPACE_PIECE || e == EV_CDATA ||
            e == EV_CDATA_PIECE) {
            uint32_t len = 0;
            XmlEventGetText(d, &len);
            count->chars += len;
        }
        if (e == EV_END_DOC) break;
    }
    *secs = Now() - t0;
    XmlEvDestroyPPCtx(x, ev);
    XmlDestroyCtx(x);
    return static_cast<int>(rc);
}

int main(int argc, char **argv)
{
    const bool save = argc == 4 && strcmp(argv[1], "save") == 0;
    if (!save && (argc != 3 || (strcmp(argv[1], "dom") != 0 && strcmp(argv[1], "sax") != 0 &&
                                strcmp(argv[1], "pull") != 0))) {
        fprintf(stderr, "usage: bench_xml dom|sax|pull FILE | save FILE OUT\n");
        return 2;
    }
    const bool sax = strcmp(argv[1], "sax") == 0;
    BenchMem mem;
    BenchCount count;
    if (strcmp(argv[1], "pull") == 0) {
        double secs = 0;
        int rc = PullRun(argv[2], &mem, &count, &secs);
        if (rc) printf("pull error %d", rc);
        else printf("pull ok");
        printf(" seconds=%.3f allocs_peak=%zu bytes_peak=%zu events=%lu\n", secs, mem.peakBlocks, mem.peakBytes,
               count.events);
        return rc ? 1 : 0;
    }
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
    if (!rc && save) {
        // The tree as it was read, without indentation, into a file
        // through the serializer's standard I/O destination (the one a
        // save to a named file uses), closed within the time.
        t0 = Now();
        FILE *out = fopen(argv[3], "w");
        uint64_t n = out ? VezPrintStream(out, VezGetDocument(ctx), 0, 0) : 0;
        if (!out || fclose(out) != 0 || n == 0) rc = 1;
        t1 = Now();
    }
    if (rc)
        printf("%s error %u", argv[1], rc);
    else
        printf("%s ok", argv[1]);
    printf(" seconds=%.3f allocs_peak=%zu bytes_peak=%zu events=%lu\n", t1 - t0, mem.peakBlocks, mem.peakBytes,
           count.events);
    VezTerminate(ctx);
    return rc ? 1 : 0;
}
