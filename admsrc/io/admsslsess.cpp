// The SSL session cache: one process-wide list, newest first and bounded
// as the network layer's caches are (wxnetsslSessMax), and the
// collector fiber that drops the sessions idle for longer than
// SSLSESSIONTIMEOUT, at most SSLSession_GCBatch entries a run so that a
// long list never holds the MainService thread for long.  The network
// layer keeps a list in each context under its mutex and its collector
// walks the listening ports' contexts, each from its front; here every
// context shares one list, used on one thread, and the collector goes on
// from the entry where its last run stopped.
#include <cstring>
#include <ctime>

#include "config/xmlcfg.h"
#include "diagnostics/admdg.h"
#include "diagnostics/wxdg.h"
#include "fiber/admfib.h"
#include "fiber/async.h"
#include "io/admssl.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "net/wxnet.h"
#include "statistics/admsm.h"
#include "utl/admutl.h"

namespace marlposta {

wxlib_dList *wxSSLSessionsList = nullptr;
time_t (*wxSSLSessionClock)(void) = nullptr;

namespace {
// The collector's cursor and its fiber record.
wxlib_dListNode *g_cursor = nullptr;
Fiber            g_gcFiber;

int64_t x_Now(void) { return static_cast<int64_t>(wxSSLSessionClock ? wxSSLSessionClock() : time(nullptr)); }

// SSLSESSIONTIMEOUT, read as the network layer reads it.
int64_t x_Limit(void) { return static_cast<int64_t>(wxnetsslSessTimeout()); }

wxSSLSessionT *x_Entry(const wxlib_dListNode *n) { return static_cast<wxSSLSessionT *>(n->item); }

int x_Live(const wxSSLSessionT *s, int64_t now) { return now - s->lastUse <= x_Limit(); }

int x_Same(const wxSSLSessionT *s, uint32_t idLen, const uint8_t *id)
{
    return s->idLen == idLen && memcmp(s->id, id, idLen) == 0;
}

uint8_t *x_Copy(const uint8_t *src, uint32_t len)
{
    if (len > 0x7fffffffu) return nullptr;
    auto *p = static_cast<uint8_t *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(len), nullptr, WXMM_COMMENT));
    if (p && len) memcpy(p, src, len);
    return p;
}

void x_FreeEntry(wxSSLSessionT *s)
{
    if (s->data) wxmmFreeF(s->data, WXMM_COMMENT);
    if (s->id) wxmmFreeF(s->id, WXMM_COMMENT);
    wxmmFreeF(s, WXMM_COMMENT);
}

// Takes a node's entry out of the list; the collector's cursor moves on
// past it.
wxSSLSessionT *x_Unlink(wxlib_dList *list, wxlib_dListNode *n)
{
    if (g_cursor == n) g_cursor = n->next;
    return static_cast<wxSSLSessionT *>(wxlib_dListRemoveElem_x(list, n));
}

// The first live node with that id, or null.
wxlib_dListNode *x_FindLive(wxlib_dList *list, uint32_t idLen, const uint8_t *id, int64_t now)
{
    for (wxlib_dListNode *n = list->first; n; n = n->next)
        if (x_Live(x_Entry(n), now) && x_Same(x_Entry(n), idLen, id)) return n;
    return nullptr;
}
}  // namespace

int SSLSession_CreateList(void)
{
    if (!wxSSLSessionsList) wxSSLSessionsList = wxlib_dListInit_x();
    return wxSSLSessionsList != nullptr;
}

int32_t sslAddSession_CB(uint32_t idLen, const uint8_t *id, uint32_t dataLen, const uint8_t *data, void *listArg)
{
    auto *list = static_cast<wxlib_dList *>(listArg);
    if (!list || !id) return 0;
    const int64_t now = x_Now();
    if (wxlib_dListNode *n = x_FindLive(list, idLen, id, now)) {
        // The toolkit's newer state of a live session replaces the old one,
        // and the entry heads the list again, as a new one would.
        uint8_t *copy = x_Copy(data, dataLen);
        if (!copy) return 0;
        wxSSLSessionT *s = x_Unlink(list, n);
        wxmmFreeF(s->data, WXMM_COMMENT);
        s->data = copy;
        s->dataLen = dataLen;
        s->lastUse = now;
        if (!wxlib_dListInsertHead_x(list, s)) x_FreeEntry(s);
        return 0;
    }
    // A bounded cache, as the network layer's: the least recently added
    // entries make room.
    while (list->count >= wxnetsslSessMax && list->last) x_FreeEntry(x_Unlink(list, list->last));
    auto *s = static_cast<wxSSLSessionT *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(sizeof(wxSSLSessionT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!s) return 0;
    s->idLen = idLen;
    s->dataLen = dataLen;
    s->lastUse = now;
    s->id = x_Copy(id, idLen);
    s->data = x_Copy(data, dataLen);
    // A partly filled entry never reaches the list.
    if (!s->id || !s->data || !wxlib_dListInsertHead_x(list, s)) x_FreeEntry(s);
    return 0;
}

int32_t sslGetSession_CB(uint32_t idLen, const uint8_t *id, qkSessDataT *out, void *listArg)
{
    auto *list = static_cast<wxlib_dList *>(listArg);
    if (!list || !list->first || !id || !out) return QK_CB_NOSESSION;
    wxlib_dListNode *n = x_FindLive(list, idLen, id, x_Now());
    if (!n) return QK_CB_NOSESSION;
    uint8_t *copy = x_Copy(x_Entry(n)->data, x_Entry(n)->dataLen);
    if (!copy) return QK_CB_NOSESSION;
    out->len = x_Entry(n)->dataLen;
    out->data = copy;
    return 0;
}

int32_t sslDeleteSession_CB(uint32_t idLen, const uint8_t *id, void *listArg)
{
    auto *list = static_cast<wxlib_dList *>(listArg);
    if (!list || !id) return QK_CB_NOSESSION;
    for (wxlib_dListNode *n = list->first; n; n = n->next) {
        if (!x_Same(x_Entry(n), idLen, id)) continue;
        x_FreeEntry(x_Unlink(list, n));
        return 0;
    }
    return QK_CB_NOSESSION;
}

uint32_t SSLSession_CollectOnce(wxlib_dList *list, int64_t now, int64_t *sleepSeconds)
{
    *sleepSeconds = SSLSession_GCIdleSleep;
    if (!list) return 0;
    if (!g_cursor) g_cursor = list->first;
    if (!list->first) return 0;
    const int64_t limit = x_Limit();
    uint32_t visited = 0;
    int firstWasLastRemoved = 0;
    while (g_cursor && visited < SSLSession_GCBatch) {
        wxlib_dListNode *n = g_cursor;
        g_cursor = n->next;
        ++visited;
        if (now - x_Entry(n)->lastUse > limit) {
            if (visited == 1 && !n->next) firstWasLastRemoved = 1;
            x_FreeEntry(static_cast<wxSSLSessionT *>(wxlib_dListRemoveElem_x(list, n)));
        }
    }
    *sleepSeconds = firstWasLastRemoved ? SSLSession_GCIdleSleep : SSLSession_GCSleep;
    return visited;
}

int32_t SSLSessionGC_FiberFunc_x(int32_t state, void **ppArg)
{
    auto **listp = static_cast<wxlib_dList **>(*ppArg);
    if (state == ASYNC_STATE_ABORT || !listp || !*listp) return ASYNC_STATE_DONE;
    if (state != ASYNC_STATE_INIT && state != ASYNC_STATE_AGAIN) {
        wxlgReport_Inform(11912, wxlgModSecurity, wxlgSevInternal, static_cast<int>(state));
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, static_cast<int>(state), wxdgasrtEnd);
        return ASYNC_STATE_DONE;
    }
    int64_t sleep = SSLSession_GCIdleSleep;
    (void)SSLSession_CollectOnce(*listp, x_Now(), &sleep);
    (void)FiberSynch_BlockTimedFiber(sleep * static_cast<int64_t>(statistics_timerIntervalsPerSecond));
    return ASYNC_STATE_AGAIN;
}

int SSLSession_StartGCFiber_x(void)
{
    memset(static_cast<void *>(&g_gcFiber), 0, sizeof g_gcFiber);
    g_cursor = nullptr;
    return Async_StartFiberWithFreeFunc(FiberTypeSSLSessionGC, SSLSessionGC_FiberFunc_x, &g_gcFiber,
                                        &wxSSLSessionsList, Async_Fiber_Null_Free, nullptr)
               ? 0
               : -1;
}

}  // namespace marlposta
