// libFuzzer target of the Range header reader: the first two bytes give
// the document's length (0xffff: unknown), the rest are Range header
// values, one per line, sent in a request that the request parser reads
// as the front end does.  The ranges read must lie inside the document,
// be disjoint and add up to no more than it; then the range processor
// answers from a document of that length, always, with the status the
// reading gave, and the body it puts into the send vector must be as long
// as the Content-Length it announces.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "frontend/wxfe.h"
#include "fuzz_contexts.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "string/wxstr.h"
#include "stored_resp.h"

namespace {
XMLCfg_SecurityT g_sec;

void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    wxmmInit();
    wxstrInit();
    wxhthdrInitDscByLenTab();
    memset(&g_sec, 0, sizeof g_sec);
    g_sec.maxSingleHeaderSize = 8192;
    g_sec.maxTotalHeaderSize = 65536;
    globalCfg.security = &g_sec;
    cache_documentBufferDataSize = 64;
    cache_smallDocumentBufferDataSize = 64;
    wxbrBrigadeStartup();
    globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
}

void x_Check(bool ok)
{
    if (!ok) abort();
}

void x_CheckList(int32_t res, const wxferangeListT *l, int64_t len)
{
    x_Check(res >= wxferangeFailed && res <= wxferangeUnsatisfiable);
    if (res != wxferangePartial) {
        x_Check(l->count == 0);
        return;
    }
    x_Check(len > 0 && l->count >= 1 && l->count < wxferangeMaxRanges);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < l->count; ++i) {
        const wxferangeT &a = l->range[i];
        x_Check(a.start <= a.end && a.end < static_cast<uint64_t>(len));
        sum += a.end - a.start + 1;
        for (uint32_t j = 0; j < i; ++j) x_Check(a.end < l->range[j].start || l->range[j].end < a.start);
    }
    x_Check(sum <= static_cast<uint64_t>(len));
}

// The processor over a document of len bytes (or 1000 held without a
// Content-Length when the length is unknown).  Every Range header gets an
// answer: 206 for ranges, 416 when none fits, else the whole document.
void x_Answer(wxhtreqT *hr, wxmmCtx *mctx, int64_t len, int32_t res)
{
    std::unique_ptr<wxfeCtxT> ctx = std::make_unique<wxfeCtxT>();
    ctx->magic = wxfeCtxMagic;
    ctx->req.pPSHC = ctx.get();
    ctx->req.memCtx = mctx;
    ctx->req.trans.pRequest = hr;
    Net_WritevParams_Init(&ctx->writevParams);
    wxcaDocBufListT *l = nullptr;
    Cache_DocumentBufferListInit(&l);
    ++l->refCount;
    wxcaStoredSetStatus(l->response, 200, "OK");
    StoredAdd(l->response, "Content-Type", "text/plain");
    std::string body(len < 0 ? 1000 : static_cast<size_t>(len), 'x');
    if (len >= 0) StoredAdd(l->response, "Content-Length", std::to_string(len).c_str());
    wxcaBodyAppend(l, body.data(), static_cast<uint32_t>(body.size()), 64);
    ctx->req.pLocalBufferList = l;
    Net_WritevParams_AddBuffer("dummy", 5, &ctx->writevParams);
    ctx->writevParams.nHeaderBuffer = ctx->writevParams.nTotalBuffer;
    const int32_t rc = wxfeProcessRangeResponse(ctx.get());
    x_Check(rc == 0);
    const wxfeLclHdrT *clh = wxferspFindLocal(ctx->localHeaders, "Content-Length");
    const std::string clText = clh ? std::string(clh->pValue, clh->valueLen) : std::string();
    const char *cl = clh ? clText.c_str() : nullptr;
    const uint64_t sent = wxfeCountBufferLengthInIOVector(ctx.get());
    x_Check(cl ? strtoull(cl, nullptr, 10) == sent : ctx->req.trans.keepAlive == wxfeKAClose);
    const uint32_t status = ctx->localHeaders->status;
    const wxfeLclHdrT *crh = wxferspFindLocal(ctx->localHeaders, "Content-Range");
    const std::string crText = crh ? std::string(crh->pValue, crh->valueLen) : std::string();
    const char *cr = crh ? crText.c_str() : nullptr;
    if (res == wxferangePartial) {
        x_Check(status == 206);
    } else if (res == wxferangeUnsatisfiable) {
        x_Check(status == 416 && sent == 0 && cr && strcmp(cr, ("bytes */" + std::to_string(len)).c_str()) == 0);
    } else {
        x_Check(status == 200 && !cr && sent == body.size());
    }
    Net_WritevParams_Destroy(&ctx->writevParams);
    Cache_ReleaseDocumentBufferList(l);
}
}  // namespace

static void x_One(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 16384) return;
    const uint32_t raw = data[0] | (uint32_t{data[1]} << 8);
    const int64_t len = raw == 0xffff ? int64_t{-1} : static_cast<int64_t>(raw % 5000);
    std::string req = "GET /doc HTTP/1.1\r\nHost: www.a.com\r\nRange: ";
    for (size_t i = 2; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') req += "\r\nRange: ";
        else if (c != '\r' && c != '\0') req += c;
    }
    req += "\r\n\r\n";
    wxmmCtx *mctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
    wxhtreqT *hr = wxhtreqNew(mctx);
    uint32_t n = static_cast<uint32_t>(req.size());
    if (wxhtreqFromBuffer(hr, req.data(), &n) == 0) {
        wxferangeListT list;
        const int32_t res = wxferangeParse(hr, len, &list);
        x_CheckList(res, &list, len);
        x_Answer(hr, mctx, len, res);
    }
    wxmmFreeCtxF(mctx, 0, WXMM_COMMENT);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    x_Init();
    return FuzzWithoutLostContexts([&] { x_One(data, size); });
}
