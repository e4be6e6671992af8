// The schema loader on a document from outside: the fuzzer's bytes are a
// schema document, loaded and assessed (as far as the assessment goes)
// into a fresh schema context of single-byte or UTF-16 data.  The first
// byte picks the road (bit 0: UTF-16 data); the rest is the document.
// Every location the document names (include, import, redefine) is served
// the same bytes, so that reuse and cycles of documents are reached too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vekschema.h"

namespace {

std::string g_doc;

struct Served { size_t pos = 0; };

int x_Open(void *, const char *, XmlUrlParts *, uint64_t *length, void **handle)
{
    *length = g_doc.size();
    *handle = new Served;
    return 0;
}

int x_Read(void *, const char *, void **handle, uint8_t *buf, size_t size, int64_t *count, int *eoi)
{
    Served *s = static_cast<Served *>(*handle);
    size_t n = std::min(size, g_doc.size() - s->pos);
    memcpy(buf, g_doc.data() + s->pos, n);
    s->pos += n;
    *count = static_cast<int64_t>(n);
    *eoi = s->pos == g_doc.size();
    return 0;
}

int x_Close(void *, void **handle)
{
    delete static_cast<Served *>(*handle);
    *handle = nullptr;
    return 0;
}

void x_Quiet(void *, const char *, uint32_t, uint32_t) {}

XmlCtx *x_Toolkit(const char *enc)
{
    uint32_t err = 0;
    XmlCtx *x = XmlCreateNew(&err, "fuzz", nullptr, 0, nullptr, "data_encoding", enc, "error_handler",
                             reinterpret_cast<void *>(&x_Quiet), nullptr);
    if (!x) abort();
    if (!x->kw) VekInit(x, nullptr);
    return x;
}

// Only names of the served kind reach the document.
VezNode *x_Loader(XmlCtx *x, const char *location, uint32_t *err)
{
    *err = 202;
    if (!location || strncmp(location, "file:", 5) != 0) return nullptr;
    *err = 0;
    return XmlLoadDom(x, err, "uri", location, "discard_whitespace", 1, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static XmlCtx *roads[2] = {x_Toolkit("WE8ISO8859P1"), x_Toolkit("UTF-16")};
    if (size < 1) return 0;
    g_doc.assign(reinterpret_cast<const char *>(data) + 1, size - 1);
    XmlCtx *x = roads[data[0] & 1];
    VezCtx *ctx = VezCreateCtx(x, 0);
    if (!ctx) abort();
    for (int32_t kind : {VEZ_ACC_OTHER, VEZ_ACC_HTTP, VEZ_ACC_FILE}) VezAccess(ctx, kind, x_Open, x_Close, x_Read);
    uint32_t err = 0;
    DezCtx *sc = DezInitializeFlags(ctx, &err, DEZ_INIT_NO_GRAMMAR);
    if (!sc) abort();
    (void)DezLoadFlags(sc, "file:///fuzz/schema.xsd", nullptr, x_Loader, nullptr, DEZ_LOAD_ASSESS);
    // A second load of the same location finds the first.
    (void)DezLoadFlags(sc, "file:///fuzz/schema.xsd", nullptr, x_Loader, nullptr, DEZ_LOAD_ASSESS);
    DezTerminate(sc);
    VezTerminate(ctx);
    return 0;
}
