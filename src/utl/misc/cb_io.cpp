// The two callbacks through which the XSLT processor of page assembly
// reads its input from a body brigade and writes its result into one.
#include "utl/wxut.h"
#include "pipeline/wxbr.h"
#include "diagnostics/wxdg.h"

uint32_t cb_read_brigade(wxbrBrigadeT *brigade, char *buf, uint32_t size, uint32_t offset)
{
    wxbrBucketT *bkt = nullptr;
    char *addr = nullptr;
    int rc = wxbrGetBucketAndAddrFromOffsetF(globalBrigadeCtx, brigade, offset, &addr, &bkt, 0);
    // The end of the data is where a finished reader stands: nothing more.
    if (rc == wxbrBeyondEnd && brigade && offset == brigade->nDataLen) return 0;
    if (rc != wxbrOK) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, rc, wxdgasrtUInt, offset, wxdgasrtEnd);
        return 0;
    }
    if (size == 0) return 0;
    wxbrBucketT *last = wxbrGetBucketF(globalBrigadeCtx, brigade, nullptr, nullptr, wxbrBktLast, WXMM_COMMENT);
    // Ranges include their end: the last byte of the last bucket.
    char *end = last->pData + last->nDataLen - 1;
    return wxbrExtractStringF(globalBrigadeCtx, buf, size, brigade, bkt, addr, last, end, 0, WXMM_COMMENT);
}

uint32_t cb_write_brigade(const char *text, uint32_t len, cb_OutputRecT *out, uint32_t bufSize)
{
    wxbrBrigadeT *b = wxbrCreateBrigadeF(globalBrigadeCtx, out->bodyCtx, 0, 0, WXMM_COMMENT);
    // A result that could not be stored is not reported as written.
    if (wxbrAppendStringToBrigadeF(globalBrigadeCtx, out->bodyCtx, b, text, len, bufSize, 0) != wxbrOK) {
        wxbrDestroyBrigadeF(globalBrigadeCtx, b, 0, WXMM_COMMENT);
        return 0;
    }
    out->body = b;
    return len;
}
