// libFuzzer target of the administration server's request parser: the
// bytes after a small prefix are fed to wxhtreqFromBuffer (and, as a bare
// header block, to wxhthdrFromBuffer) whole and again in pieces cut where
// the prefix says, as a connection presents the bytes not consumed again
// with the next ones; the results, the lines and the bytes left must
// agree.  A parsed request's derived values are then computed.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/xmlcfg.h"
#include "fuzz_contexts.h"
#include "http/admht.h"
#include "iov/writev.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"

using namespace marlposta;

namespace {
XMLCfg_SecurityT g_sec;
char g_switch[] = "XYZ";

void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    wxmmInit();
    wxstrInit();
    wxhthdrInitDscByLenTab();
    memset(&g_sec, 0, sizeof g_sec);
    g_sec.maxSingleHeaderSize = 512;
    g_sec.maxTotalHeaderSize = 4096;
    g_sec.switchString = g_switch;
    g_sec.switchStringLen = 3;
    globalCfg.security = &g_sec;
    globalCfg.docBufferSize = 128;
    wxhtresInit();
}

struct x_Result {
    int                      rc;
    std::string              rest;
    std::vector<std::string> lines;
};

// One parser over the pieces; isReq picks the request or the bare list.
x_Result x_Feed(wxmmCtx *ctx, int isReq, const char *data, size_t size, const std::vector<size_t> &cuts,
                wxhtreqT **reqOut)
{
    wxhtreqT *req = wxhtreqNew(ctx);
    wxhthdrListT *list = &req->headers;
    std::string pending;
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(size);
    x_Result r{wxhtprNeedMore, {}, {}};
    for (size_t e : ends) {
        if (e < at) continue;
        pending.append(data + at, e - at);
        at = e;
        // A copy of exactly the bytes, so that a read past their end is seen.
        char *copy = static_cast<char *>(malloc(pending.size() + 1));
        memcpy(copy, pending.data(), pending.size());
        uint32_t count = static_cast<uint32_t>(pending.size());
        r.rc = isReq ? wxhtreqFromBuffer(req, copy, &count) : wxhthdrFromBuffer(list, copy, &count);
        free(copy);
        if (count > pending.size()) abort();
        if (r.rc == wxhtprNeedMore) {
            pending.erase(0, pending.size() - count);
            continue;
        }
        if (r.rc == wxhtprOK) r.rest = pending.substr(pending.size() - count) + std::string(data + at, size - at);
        break;
    }
    for (wxhthdrItemT *it = list->first; it; it = it->next) {
        std::string l(it->line.ptr, it->line.len);
        l += '|';
        l += std::to_string(it->type) + '|' + std::to_string(it->flags);
        r.lines.push_back(l);
    }
    if (r.rc == wxhtprNeedMore) r.lines.clear();   // a later piece may still complete the block
    *reqOut = req;
    return r;
}

void x_Derived(wxhtreqT *req, wxmmCtx *ctx)
{
    wxhtreqGetRelativeURI(req, 1);
    wxhtreqGetRelativeURI(req, 0);
    wxhtreqGetURL(req);
    wxhtreqGetUA(req);
    wxhtreqGetContentLength(req);
    wxhtreqInitCookieParams(req);
    wxhtreqContentIsText(req);
    uint32_t kind = 0;
    iccRequestProcess(req, &kind);
    for (wxhthdrItemT *it = wxhtreqGetFirstHeader(req, 1); it; it = wxhtreqGetNextHeader(req, it, 1)) {
        wxhthdrTokenT *t = nullptr;
        wxhtreqGetFirstToken(req, it, &t);
        for (; t; t = wxhtreqGetNextToken(req, it, t)) (void)wxhtreqGetPrevTokenDelimiter(t);
    }
    wxhtreqSetTavrinECID(req, nullptr);
    // The received lines written out again, as a response's would be.
    WriteV_Params vec;
    Net_WritevParams_Init(&vec);
    wxhthdrToIovec(&req->headers, nullptr, &vec);
    std::string out(vec.nTotalLength, '\0');
    Net_WritevParams_Print(&vec, out.data());
    Net_WritevParams_Destroy(&vec);
    const wxtx uri = *wxhtreqGetURI(req);
    const wxtx get{3, const_cast<char *>("GET")};
    wxhtreqSetMethod(req, &get, 1);
    wxhtreqSetURI(req, &uri, 1);
    wxhtreqGetRequestLine(req);
    (void)ctx;
}

void x_One(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 65536) return;
    // Prefix: the number of cuts (0 to 7), then one byte per cut.
    const size_t k = data[0] % 8;
    if (size < 1 + k) return;
    const char *body = reinterpret_cast<const char *>(data + 1 + k);
    const size_t n = size - 1 - k;
    std::vector<size_t> cuts;
    for (size_t i = 0; i < k; ++i) cuts.push_back(n ? (data[1 + i] * (n + 1)) / 256 : 0);
    std::sort(cuts.begin(), cuts.end());
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
    for (int isReq : {1, 0}) {
        wxhtreqT *a = nullptr, *b = nullptr;
        const x_Result whole = x_Feed(ctx, isReq, body, n, {}, &a);
        const x_Result split = x_Feed(ctx, isReq, body, n, cuts, &b);
        if (whole.rc != split.rc || whole.rest != split.rest || whole.lines != split.lines) abort();
        if (isReq && whole.rc == wxhtprOK) x_Derived(a, ctx);
    }
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    x_Init();
    return FuzzWithoutLostContexts([&] { x_One(data, size); });
}
