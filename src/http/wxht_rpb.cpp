// Request bodies: brigades of document-buffer-sized buffers, filled in
// place, whose data is always followed by a 0 byte inside the last buffer.
#include "wxht_int.h"

#include <cstdio>
#include <cstring>

#include "cache/wxca.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "pipeline/wxbr.h"

uint32_t wxhtrpbBufferSize(void)
{
    // The cache store's document buffer size; before it is configured a
    // 4096-byte buffer less the memory manager's block header.
    return cache_documentBufferDataSize ? cache_documentBufferDataSize : 4096 - 32;
}

wxbrBrigadeT *wxhtrpbBrigadeInit(const char *bytes, uint32_t len, uint32_t announced, wxmmCtx *ctx)
{
    wxbrBrigadeT *b = wxhtbrNew(ctx);
    wxhtrpbBucketInit(b, bytes, len, announced);
    return b;
}

wxbrBucketT *wxhtrpbBucketInit(wxbrBrigadeT *b, const char *bytes, uint32_t len, uint32_t announced)
{
    const uint32_t D = wxhtrpbBufferSize();
    if (announced && announced < D) {
        if (len > announced) len = announced;
        wxbrBucketT *k = wxhtbrAddBuffer(b, D);
        if (len) memcpy(wxhtbrData(k), bytes, len);
        wxhtbrSetLen(b, k, len);
    } else {
        uint32_t done = 0;
        do {
            uint32_t n = len - done < D ? len - done : D;
            wxbrBucketT *k = wxhtbrAddBuffer(b, D);
            if (n) memcpy(wxhtbrData(k), bytes + done, n);
            wxhtbrSetLen(b, k, n);
            done += n;
        } while (done < len);
    }
    return wxhtrpbBrigadeNULLTerminate(b);
}

wxbrBucketT *wxhtrpbBrigadeAppend(wxbrBrigadeT *b, const char *bytes, uint32_t len)
{
    wxbrBucketT *k = wxhtbrLast(b);
    if (!k) wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "body brigade without a bucket", wxdgasrtEnd);
    const uint32_t D = wxhtrpbBufferSize();
    uint32_t room = wxhtbrBufSize(k) - wxhtbrDataLen(k);
    uint32_t n = len < room ? len : room;
    if (n) memcpy(wxhtbrData(k) + wxhtbrDataLen(k), bytes, n);
    wxhtbrSetLen(b, k, wxhtbrDataLen(k) + n);
    uint32_t done = n;
    while (done < len) {
        uint32_t m = len - done < D ? len - done : D;
        k = wxhtbrAddBuffer(b, D);
        memcpy(wxhtbrData(k), bytes + done, m);
        wxhtbrSetLen(b, k, m);
        done += m;
    }
    return wxhtrpbBrigadeNULLTerminate(b);
}

wxbrBucketT *wxhtrpbBrigadeNULLTerminate(wxbrBrigadeT *b)
{
    wxbrBucketT *k = wxhtbrLast(b);
    if (!k) wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "body brigade without a bucket", wxdgasrtEnd);
    if (wxhtbrDataLen(k) >= wxhtbrBufSize(k)) k = wxhtbrAddBuffer(b, wxhtrpbBufferSize());
    wxhtbrData(k)[wxhtbrDataLen(k)] = '\0';
    return k;
}

void wxhtrpbBrigadeRelease(wxbrBrigadeT *b) { wxhtbrDestroy(b); }

uint32_t wxhtrpbBrigadeLength(const wxbrBrigadeT *b) { return b ? b->nDataLen : 0; }

void wxhtrpbBrigadeLogPostBody(wxbrBrigadeT *b)
{
    // Bodies carry form data, passwords and session values: the event log
    // gets the size of each buffer, never its bytes.
    for (wxbrBucketT *k = wxhtbrNext(b, nullptr); k; k = wxhtbrNext(b, k)) {
        char text[64];
        int n = snprintf(text, sizeof text, "request body part of %u bytes (content not logged)", wxhtbrDataLen(k));
        wxtx t = {static_cast<uint32_t>(n), text};
        wxlgReport_Inform_Long_Wxtx(11374, wxlgModFrontend, wxlgSevDebug, &t, nullptr);
    }
}
