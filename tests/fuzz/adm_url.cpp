// libFuzzer target of the administration server's URL and version
// parsers: the input is taken as a request URI (wxhturlParse, with a Host
// line made from its first bytes) and as a version text with and without
// the "HTTP/" prefix; a parsed URL's parts must lie inside what was given
// and a parsed version must be written back as it was read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/xmlcfg.h"
#include "fuzz_contexts.h"
#include "http/admht.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"

using namespace marlposta;

namespace {
void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    wxmmInit();
    wxstrInit();
    wxhthdrInitDscByLenTab();
}

void x_One(const uint8_t *data, size_t size)
{
    if (size > 8192) return;
    const std::string in(reinterpret_cast<const char *>(data), size);
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
    // The URI as the request's, with a host of its first bytes.
    wxhtreqT *req = wxhtreqNew(ctx);
    req->uri = wxtx{static_cast<uint32_t>(size), static_cast<char *>(malloc(size ? size : 1))};
    memcpy(req->uri.ptr, in.data(), size);
    const std::string host = "Host: " + in.substr(0, size < 8 ? size : 8) + "\r\n\r\n";
    uint32_t count = static_cast<uint32_t>(host.size());
    wxhthdrFromBuffer(&req->headers, host.data(), &count);
    if (wxhturlT *u = wxhturlParse(req)) {
        if (u->absPath.len > size + 1 || u->query.len > size || u->params.len > size) abort();
        if (u->absPath.len == 0 || u->absPath.ptr[0] != '/') abort();
        if (u->textSize != u->absPath.len + u->host.len + u->query.len + u->params.len + 11) abort();
    }
    free(req->uri.ptr);
    for (int prefix : {1, 0}) {
        char *copy = static_cast<char *>(malloc(size ? size : 1));
        memcpy(copy, in.data(), size);
        wxhtvsnT v{0, 0, 0};
        if (wxhtvsnFromBuffer(&v, copy, static_cast<uint32_t>(size), prefix) == 0) {
            if (v.major < 0 || v.minor < 0 || v.major > wxhtvsnMaxNumber || v.minor > wxhtvsnMaxNumber) abort();
            char out[32];
            const int n = wxhtvsnToBuffer(&v, out);
            char want[32];
            snprintf(want, sizeof want, "%d.%d", v.major, v.minor);
            if (std::string(out, n) != want) abort();
        }
        free(copy);
    }
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    x_Init();
    return FuzzWithoutLostContexts([&] { x_One(data, size); });
}
