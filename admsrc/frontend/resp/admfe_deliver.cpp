// Delivery of a drafted Content: its head, then its body, one range, or
// the parts of several ranges with the closing delimiter.  The Content is
// the document server's record, which the cache server has none of.
#include "frontend/resp/admfe.h"

#include "http/admhttp.h"
#include "http/content/content.h"
#include "logging/wxlg.h"

namespace marlposta {

// The reports go through the calls the rest of this module uses (the
// shared event log's, which this server routes into its own file), not
// through the connection layer's own.
namespace {
// A send that failed: reported with what was being sent, the request
// ended.
int x_SendFailed(wxfeDeliverT *d, const char *what)
{
    if (d->nStatus >= 0) return 0;
    d->ioErrorKind = wxfeIoErrSend;
    ::wxlgReport_Inform(11366, ::wxlgModFrontend, ::wxlgSevWarning, static_cast<unsigned>(d->port));
    ::wxlgReport_Inform(11353, ::wxlgModFrontend, ::wxlgSevDebug, what,
                      d->nStatus == wxfeIoTimeout ? "IO Timeout" : "Unknown");
    return 1;
}

int32_t x_Send(wxfeDeliverT *d, const char *data, uint32_t len, int32_t next)
{
    if (!d->netSend || !d->netSend(&d->nStatus, d->s, data, static_cast<int32_t>(len), d->sendTrans)) {
        ::wxlgReport_Inform(11363, ::wxlgModFrontend, ::wxlgSevError);
        return wxfeStCleanupRequest;
    }
    return next;
}

// The ranges of an answer to HEAD are never sent: it ends with its head.
int x_SendsRanges(const Content *c) { return Content_IsByteRange(c) && !c->head; }
}  // namespace

int32_t Serv_HandleConn_DoAboutToSendHeader(wxfeDeliverT *d)
{
    HTTP_PostGotContent(d->trans, d->content);
    return wxfeStAboutToSendHeaderReturn;
}

int32_t Serv_HandleConn_DoAboutToSendHeaderReturn(wxfeDeliverT *d)
{
    Content *c = d->content;
    if (!Content_FinalizeHeader(c, nullptr, d->localHeaders)) return wxfeStCleanupRequest;
    d->nStatus = 0;
    if (!Content_GetHeaderLength(c)) return wxfeStSentHeader;
    // A whole body goes with its head: one send, and one segment where the
    // two fit, instead of a small head segment before every body.
    const uint32_t n = Content_GetBodyLength(c);
    if (n && Content_GetBodyPointer(c) && !x_SendsRanges(c)) {
        d->batch.vectors[0] = {const_cast<char *>(Content_GetHeaderPointer(c)), Content_GetHeaderLength(c)};
        d->batch.vectors[1] = {const_cast<char *>(Content_GetBodyPointer(c)), n};
        if (!d->netSend || !d->netSend(&d->nStatus, d->s, nullptr, 2, &d->batch)) {
            ::wxlgReport_Inform(11363, ::wxlgModFrontend, ::wxlgSevError);
            return wxfeStCleanupRequest;
        }
        return wxfeStSentBody;
    }
    return x_Send(d, Content_GetHeaderPointer(c), Content_GetHeaderLength(c), wxfeStSentHeader);
}

int32_t Serv_HandleConn_DoSentHeader(wxfeDeliverT *d)
{
    if (x_SendFailed(d, "send headers")) return wxfeStCleanupRequestError;
    Content *c = d->content;
    if (x_SendsRanges(c)) {
        d->nByteRangeIdx = 0;
        return Content_NumberOfRanges(c) < 2 ? Serv_HandleConn_DoSendMultipartBody(d)
                                             : Serv_HandleConn_DoSendMultipartHeader(d);
    }
    const uint32_t n = Content_GetBodyLength(c);
    if (!n || !Content_GetBodyPointer(c)) return wxfeStDataSentReturn;
    return x_Send(d, Content_GetBodyPointer(c), n, wxfeStDataSentReturn);
}

int32_t Serv_HandleConn_DoSendMultipartHeader(wxfeDeliverT *d)
{
    if (x_SendFailed(d, "send headers")) return wxfeStCleanupRequestError;
    Content *c = d->content;
    Content_DeleteHeader(c);
    // Ranges that fall outside the body are passed over.
    while (d->nByteRangeIdx < Content_NumberOfRanges(c) && !Content_IsValidByteRangeIdx(c, d->nByteRangeIdx))
        ++d->nByteRangeIdx;
    if (d->nByteRangeIdx >= Content_NumberOfRanges(c)) {
        if (!Content_BuildMultipartTrailer(c)) return wxfeStCleanupRequest;
        return x_Send(d, Content_GetHeaderPointer(c), Content_GetHeaderLength(c), wxfeStDataSentReturn);
    }
    d->conn->content = c;
    d->conn->rangeIndex = d->nByteRangeIdx;
    if (!Content_BuildMultipartHeader(d->conn)) {
        ::wxlgReport_Inform(11363, ::wxlgModFrontend, ::wxlgSevError);
        return wxfeStCleanupRequest;
    }
    return x_Send(d, Content_GetHeaderPointer(c), Content_GetHeaderLength(c), wxfeStSendMultipartBody);
}

int32_t Serv_HandleConn_DoSendMultipartBody(wxfeDeliverT *d)
{
    if (x_SendFailed(d, "send multipart headers")) return wxfeStCleanupRequestError;
    Content *c = d->content;
    const uint32_t i = d->nByteRangeIdx;
    if (!Content_IsValidByteRangeIdx(c, i) || !Content_GetRangeBodyPtr(c, i) || !Content_GetRangeBodyLength(c, i))
        return wxfeStDataSentReturn;
    ++d->nByteRangeIdx;
    return x_Send(d, Content_GetRangeBodyPtr(c, i), Content_GetRangeBodyLength(c, i),
                  Content_NumberOfRanges(c) > 1 ? wxfeStSendMultipartHeader : wxfeStDataSentReturn);
}

int32_t Serv_HandleConn_DoSentBody(wxfeDeliverT *d)
{
    return x_SendFailed(d, "send entity body") ? wxfeStCleanupRequestError : wxfeStDataSentReturn;
}

}  // namespace marlposta
