// The SSL session cache of a context (the toolkit's add, get and delete
// callbacks).  The collector fiber that walks the port table's contexts
// stands apart (wxnet_sslgc.cpp): only the cache server starts it, and a
// program that makes contexts for ports of its own links these callbacks
// without the collector.
#include <cstring>

#include "config/xmlcfg.h"
#include "net/wxnet_int.h"
#include "utl/wxut.h"

std::atomic<uint64_t> wxnetsslMaxSessIDLen{0};
void (*wxnetsslSessExpireHook)(const wxtx *sessId) = nullptr;
uint32_t wxnetsslSessMax = 20000;
uint32_t (*wxnetsslPortCountHook)(void) = nullptr;
wxnetsslCtxT *(*wxnetsslPortCtxHook)(uint32_t index) = nullptr;

namespace {

wxnetsslSessT *x_Sess(wxnetLinkT *k) { return static_cast<wxnetsslSessT *>(k->obj); }

int x_SameId(const wxnetsslSessT *s, uint32_t idLen, const uint8_t *id)
{
    return s->idLen == idLen && memcmp(s->id, id, idLen) == 0;
}

wxnetsslSessT *x_Find(wxnetsslCtxT *ctx, uint32_t idLen, const uint8_t *id)
{
    for (wxnetLinkT *k = ctx->sessList.head; k; k = k->next)
        if (x_SameId(x_Sess(k), idLen, id)) return x_Sess(k);
    return nullptr;
}

uint8_t *x_Copy(wxnetsslCtxT *ctx, const uint8_t *src, uint32_t len)
{
    uint8_t *p = static_cast<uint8_t *>(wxmmMallocF(ctx->sessMem, static_cast<int32_t>(len), nullptr, WXMM_COMMENT));
    if (len) memcpy(p, src, len);
    return p;
}

// The callbacks' common entry: the context's mutex and the id length.
void x_Enter(wxnetsslCtxT *ctx, uint32_t idLen)
{
    wxtdMutex_WaitForLockF(&ctx->mutex, WXMM_COMMENT);
    if (idLen > wxnetsslMaxSessIDLen.load(std::memory_order_relaxed))
        wxnetsslMaxSessIDLen.store(idLen, std::memory_order_relaxed);
}

void x_Leave(wxnetsslCtxT *ctx) { wxtdMutex_UnlockF(&ctx->mutex, WXMM_COMMENT); }

}  // namespace

uint64_t wxnetsslSessTimeout(void)
{
    return globalCfg.security ? globalCfg.security->sslSessionTimeout : 3600;
}

void wxnetsslSessFree(wxnetsslCtxT *ctx, wxnetsslSessT *s)
{
    wxnetListRemove(&ctx->sessList, &s->link);
    if (wxnetsslSessExpireHook) {
        wxtx id{s->idLen, reinterpret_cast<char *>(s->id)};
        wxnetsslSessExpireHook(&id);
    }
    wxmmFreeF(s->data, WXMM_COMMENT);
    wxmmFreeF(s->id, WXMM_COMMENT);
    wxmmFreeF(s, WXMM_COMMENT);
}

// ---- toolkit callbacks ---------------------------------------------------------------

int32_t wxnetsslAddSessionCB(uint32_t idLen, const uint8_t *id, uint32_t dataLen, const uint8_t *data, void *arg)
{
    wxnetsslCtxT *ctx = static_cast<wxnetsslCtxT *>(arg);
    x_Enter(ctx, idLen);
    const int64_t now = wxdtGetTime();
    wxnetsslSessT *s = x_Find(ctx, idLen, id);
    if (s) {
        // The toolkit's newer state of the session replaces the old one.
        wxmmFreeF(s->data, WXMM_COMMENT);
        s->data = x_Copy(ctx, data, dataLen);
        s->dataLen = dataLen;
        s->lastUse = now;
        wxnetListRemove(&ctx->sessList, &s->link);
        wxnetListPrepend(&ctx->sessList, &s->link);
        x_Leave(ctx);
        return 0;
    }
    // A bounded cache: clients cannot grow it without limit.
    while (ctx->sessList.count >= wxnetsslSessMax && ctx->sessList.tail)
        wxnetsslSessFree(ctx, x_Sess(ctx->sessList.tail));
    s = static_cast<wxnetsslSessT *>(
        wxmmMallocF(ctx->sessMem, static_cast<int32_t>(sizeof(wxnetsslSessT)), &initValZero_wxmmg, WXMM_COMMENT));
    s->idLen = idLen;
    s->id = x_Copy(ctx, id, idLen);
    s->dataLen = dataLen;
    s->data = x_Copy(ctx, data, dataLen);
    s->lastUse = now;
    wxnetLinkInit(&s->link, s);
    wxnetListPrepend(&ctx->sessList, &s->link);
    x_Leave(ctx);
    return 0;
}

int32_t wxnetsslGetSessionCB(uint32_t idLen, const uint8_t *id, qkSessDataT *out, void *arg)
{
    wxnetsslCtxT *ctx = static_cast<wxnetsslCtxT *>(arg);
    x_Enter(ctx, idLen);
    const int64_t now = wxdtGetTime();
    const int64_t timeout = static_cast<int64_t>(wxnetsslSessTimeout());
    int32_t rc = QK_CB_NOSESSION;
    for (wxnetLinkT *k = ctx->sessList.head; k; k = k->next) {
        wxnetsslSessT *s = x_Sess(k);
        if (!x_SameId(s, idLen, id) || now - s->lastUse > timeout) continue;
        out->len = s->dataLen;
        out->data = x_Copy(ctx, s->data, s->dataLen);
        rc = 0;
        break;
    }
    x_Leave(ctx);
    return rc;
}

int32_t wxnetsslDelSessionCB(uint32_t idLen, const uint8_t *id, void *arg)
{
    wxnetsslCtxT *ctx = static_cast<wxnetsslCtxT *>(arg);
    x_Enter(ctx, idLen);
    wxnetsslSessT *s = x_Find(ctx, idLen, id);
    if (s) wxnetsslSessFree(ctx, s);
    x_Leave(ctx);
    return s ? 0 : QK_CB_NOSESSION;
}
