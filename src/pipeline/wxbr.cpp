// The brigade library's start and stop, brigade contexts and buffer
// definitions with their reference counts.
#include "wxbr_int.h"

#include "diagnostics/wxdg.h"

wxbrCtxT *globalBrigadeCtx = nullptr;
uint32_t  cache_documentBufferDataSize = 0;
uint32_t  cache_smallDocumentBufferDataSize = 0;
int64_t   wxbriLiveBufDefs = 0;

namespace {
wxmmCtx *x_BufDefCtx = nullptr;   // buffer definitions live here

wxbrBufDefT *x_NewDef(void *buffer, uint32_t len, uint32_t flags, wxmmAllocComment c)
{
    wxmmCtx *dc = wxbriBufDefCtx();
    wxbrBufDefT *d =
        static_cast<wxbrBufDefT *>(wxmmMallocF(dc, static_cast<int32_t>(sizeof(wxbrBufDefT)), &initValZero_wxmmg, c));
    d->nMagic = WXBR_MAGIC_BUFDEF;
    d->nBufferLen = len;
    d->Flags = flags;
    d->pBuffer = static_cast<char *>(buffer);
    wxbriLiveBufDefs++;
    return d;
}

void x_FreeDefRecord(wxbrBufDefT *d)
{
    d->pBuffer = nullptr;
    d->nDataLen = 0;
    d->nBufferLen = 0;
    d->nMagic = WXBR_MAGIC_FREED;
    d->Flags = WXBR_BUFDEF_FLAG_DELETED;
    wxbriLiveBufDefs--;
    wxmmFreeF(d, WXMM_COMMENT);
}
}  // namespace

void wxbrBrigadeStartup(void)
{
    if (!x_BufDefCtx) x_BufDefCtx = wxmmCreateCtxF(wxmmUsageDocBrigade, WXMM_COMMENT);
}

void wxbrBrigadeShutdown(void)
{
    if (!x_BufDefCtx) return;
    wxmmFreeCtxF(x_BufDefCtx, 0, WXMM_COMMENT);
    x_BufDefCtx = nullptr;
    wxbriLiveBufDefs = 0;
}

wxmmCtx *wxbriBufDefCtx(void)
{
    if (!x_BufDefCtx) wxbrBrigadeStartup();
    return x_BufDefCtx;
}

wxbrCtxT *wxbrCreateCtxF(wxmmCtx *memCtx, uint32_t flags, wxmmAllocComment c)
{
    (void)flags;
    wxbrCtxT *ctx = static_cast<wxbrCtxT *>(
        wxmmMallocF(memCtx ? memCtx : pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(wxbrCtxT)), &initValZero_wxmmg, c));
    ctx->nMagic = WXBR_MAGIC_CTX;
    return ctx;
}

int wxbrDestroyCtxF(wxbrCtxT *ctx, uint32_t opts, wxmmAllocComment c)
{
    (void)opts;
    if (!ctx) return 0;
    ctx->nMagic = WXBR_MAGIC_FREED;
    wxmmFreeF(ctx, c);
    return 0;
}

wxbrBufDefT *wxbrCreateTempBufferF(wxbrCtxT *ctx, wxmmCtx *memCtx, uint32_t size, uint32_t opts, wxmmAllocComment c)
{
    (void)ctx;
    (void)opts;
    // The memory manager takes signed 32-bit lengths.
    WXDG_ASSERT(memCtx && size <= 0x7fffffffu, wxdgasrtUInt, size);
    void *buf = wxmmMallocF(memCtx, static_cast<int32_t>(size), nullptr, c);
    return x_NewDef(buf, size, WXBR_BUFDEF_FLAG_TEMPBUF, c);
}

int wxbrDestroyTempBufferF(wxbrCtxT *ctx, wxbrBufDefT *def, uint32_t opts, wxmmAllocComment c)
{
    (void)ctx;
    (void)opts;
    (void)c;
    if (def) wxbriReleaseBufDef(def);
    return 0;
}

wxbrBufDefT *wxbrCreateBufDefF(wxbrCtxT *ctx, void *buffer, uint32_t len, wxbrFreeFn fpFree, uint32_t opts,
                               wxmmAllocComment c)
{
    (void)ctx;
    (void)opts;
    wxbrBufDefT *d = x_NewDef(buffer, len, WXBR_BUFDEF_FLAG_EXTERNBUF, c);
    d->fpFree = fpFree;
    return d;
}

int wxbrDestroyBufDefF(wxbrCtxT *ctx, wxbrBufDefT *def, uint32_t opts, wxmmAllocComment c)
{
    (void)ctx;
    (void)opts;
    (void)c;
    if (def) x_FreeDefRecord(def);
    return 0;
}

void wxbriReleaseBufDef(wxbrBufDefT *d)
{
    // The free function is taken before the record is cleared, and the
    // record is dead before it runs: it is called once, whatever it does.
    char *buf = d->pBuffer;
    uint32_t flags = d->Flags;
    wxbrFreeFn fn = d->fpFree;
    x_FreeDefRecord(d);
    if (flags & WXBR_BUFDEF_FLAG_EXTERNBUF) {
        if (fn) fn(buf);
    } else if (buf) {
        wxmmFreeF(buf, WXMM_COMMENT);
    }
}

void wxbriUnref(wxbrBufDefT *d)
{
    // A count that is already 0 belongs to a released definition: a second
    // release would free the buffer twice.
    WXDG_ASSERT(d->nMagic == WXBR_MAGIC_BUFDEF && d->nRefCnt > 0, wxdgasrtInt, d->nRefCnt);
    if (--d->nRefCnt == 0) wxbriReleaseBufDef(d);
}
