// The administration server's answers and bodies on a connection: the
// internal responses it drafts itself, the request body (counted or
// chunked) read into the request's body chain, the keep-alive decision,
// the delivery of a drafted Content, and the response processors with the
// gather write that turn a drafted internal response into bytes.
//
// The units work on small records of their own that the connection fiber
// fills from its connection and request records: wxfeRespReqT (the
// request's drafting fields), wxfeRespTransT (what the keep-alive decision
// reads), wxfeBodyT (the receive buffer and the body chain) and
// wxfeRespConnT (the processor lists and the sending).  Each state
// function returns the connection fiber's next state; a unit that starts
// a receive or a send does so through the callback of its record, and the
// fiber resumes in the state returned with the outcome in the record's
// nStatus.  Everything runs on the connection fiber on the MainService
// thread; nothing here is locked.
//
// The cache front end has units of the same names over its own connection
// context; they stay apart where the jobs differ: this server numbers its
// internal response kinds and processors its own way, drafts into its own
// document buffer list, decides keep-alive per drafted Content, reads a
// body into buffers in place and sends only drafted responses.  Where the
// job is the same it calls the shared code: the default pages and the
// redirect page (frontend/wxfe_ires.h), the chunk decoder and the
// entity-tag lists (http/wxht.h).
#ifndef ADMFE_RESP_H
#define ADMFE_RESP_H

#include <cstdint>
#include <cstdio>

#include "cache/admdbl.h"
#include "http/wxht.h"
#include "io/admnet.h"
#include "iov/writev.h"

struct wxmmCtx;
struct wxhtchkDecT;

namespace marlposta {

struct Content;

// The states of a connection fiber, from their one list.
enum wxfeStateT : int32_t {
#define ST(n, name) wxfeSt##name = n,
#include "frontend/resp/admfe_states.tbl"
#undef ST
};
static_assert(wxfeStCleanupRequest == 19 && wxfeStDataSentReturn == 38 && wxfeStSendResponse == 16,
              "state numbers");

// The connection's decision about its next request.
enum : uint32_t { wxfeConnUndecided = 0, wxfeConnClose = 1, wxfeConnKeepOpen = 2 };
// The I/O error kinds of the transaction.
enum : int32_t { wxfeIoErrRecv = -1, wxfeIoErrSend = -2 };

// ---------------------------------------------------------------------------
// Internal responses
// ---------------------------------------------------------------------------

// The kinds of internal response, each a row of wxfeiresPhrase.
enum wxfeiresTypeT : uint32_t {
    wxfeiresKNone = 0,
    wxfeiresKOk = 1,
    wxfeiresKAccepted = 2,
    wxfeiresKNoContent = 3,
    wxfeiresKMovedPermanently = 4,
    wxfeiresKMovedTemporarily = 5,
    wxfeiresKNotModified = 6,
    wxfeiresKBadRequest = 7,
    wxfeiresKUnauthorized = 8,
    wxfeiresKForbidden = 9,
    wxfeiresKForbiddenClientCert = 10,
    wxfeiresKNotFound = 11,
    wxfeiresKConflict = 12,
    wxfeiresKInternalError = 13,
    wxfeiresKNotImplemented = 14,
    wxfeiresKServiceUnavailable = 15,
    wxfeiresKArcadyUnavailable = 16,
    wxfeiresKGatewayTimeout = 17,
    wxfeiresKEsiException = 18,
    wxfeiresKEsiUnsupported = 19,
    wxfeiresKIccMessage = 20,
    wxfeiresKRedundantInvalidation = 21,
    wxfeiresKWtiValidationError = 22,
    wxfeiresKCount = 23
};

// One row: status, reason phrase, default body (null for none) and the
// event that drafting the kind reports (0 for none) with its severity.
struct wxfeiresPhraseT {
    uint32_t    status;
    const char *phrase;
    const char *body;
    int32_t     event;
    int32_t     severity;
};
extern const wxfeiresPhraseT wxfeiresPhrase[wxfeiresKCount];

// The request's part that drafting an internal response uses.  The
// connection fiber points localHeaders and writevParams at its own
// records: replacing a drafted list makes the local headers anew and
// resets the vector, since both may refer to the old list.
struct wxfeRespReqT {
    wxmmCtx            *memCtx;             // the request memory context
    wxhtreqT           *request;
    int64_t             ttStartTime;        // when the request's first byte came (seconds)
    DocumentBufferList *pLocalBufferList;
    uint8_t             bInternalResponse;
    wxhtlclT          **localHeaders;       // may be null
    WriteV_Params      *writevParams;       // may be null
};

// The product token of this server's Server field, without a leading
// blank: "Tavrin-Marlpost-R4/" and the version, made on first use in the
// lifetime context.
const wxtx *wxfeServerToken(void);

// Reports the kind's event with the caller's text and body.
void wxfeErrorProcessMsg(uint32_t kind, const char *eventText, const char *body);
// Drafts the kind into the request's document buffer list: 0, or 2 when
// a header could not be added or no list could be made.  For kinds 4 and
// 5 body is the target location: refused (2) when it holds CR or LF, and
// HTML-escaped in the page.
int wxfeiresDraftResp(wxfeRespReqT *req, uint32_t kind, int xml, const char *eventText, const char *body);
// Status line and the common headers, each only when absent: Date from
// *dateSource (seconds) when given, Server, Content-Type (the given one,
// else text/html), and Surrogate-Control and Cache-Control when given.
// 0, or 2 when a header could not be added.
int wxfeiresDraftCommonHdrs(wxhtresT *res, const int64_t *dateSource, uint32_t kind, const char *surrogateControl,
                            const char *cacheControl, const char *contentType, const char *reason);
// The text (no NUL) into the list's chain; a null text leaves it empty.
// 1.
int wxfeiresDraftDataBuffersFromString(DocumentBufferList *list, const char *text);
// The open file read to its end into buffers of bufferSize bytes, the
// last one holding the short read (possibly none): 1, or 0 when a buffer
// could not be had or the file could not be read.
int wxfeiresDraftDataBuffersFromFile(DocumentBufferList *list, FILE *fp, uint32_t bufferSize);
// Drafts the kind and answers 12 (send it) or 19 (clean up).
int32_t Serv_HandleConn_RequestError(wxfeRespReqT *req, uint32_t kind, const char *eventText, const char *body);

// ---------------------------------------------------------------------------
// Request bodies
// ---------------------------------------------------------------------------

// Starts a receive of at most size bytes into buf on the connection: non-
// zero when started (the calling state then returns, and the fiber
// resumes with the count, 0 at the end of the stream, or a failure below
// 0 in the body record's nStatus).
typedef int (*wxfeRecvFn)(void *conn, char *buf, uint32_t size, int32_t *status);

// The largest request body the administration port takes.
enum : uint32_t { wxfeMaxRequestBody = 16u * 1024 * 1024 };
// The receive outcome that a time-out gives.
enum : int32_t { wxfeIoTimeout = -2817 };

// One buffer of a request body as the body states receive it in place:
// the bytes follow the two fields, and the chain's last data byte is
// followed by a NUL (not counted).  The chain lives in the body context.
struct wxfeBodyBufT {
    wxfeBodyBufT *next;
    int32_t       length;
    char          data[];
};
enum : uint32_t { wxfeBodyBufHeaderSize = 12 };
// The bytes one full-size buffer carries: the configured document buffer
// size, less the two fields.
uint32_t wxfeBodyBufDataSize(void);
// Puts the NUL after the chain's last byte (in a new buffer when the last
// one is full); the chain's last buffer.
wxfeBodyBufT *wxfeBodyBufNULLTerminate(wxfeBodyBufT *last, wxmmCtx *ctx);

// The receive buffer and the request body of one request.  The connection
// fiber sets req, the buffer with its buffered bytes, nStatus (the count
// of the receive it resumes from, or the buffered count for bytes already
// there), port, clientText and the receive callback; the rest starts
// zero-filled.
struct wxfeBodyT {
    wxfeRespReqT *req;           // the request, for the refusals drafted here
    char         *pRecvBuf;
    uint32_t      recvBufSize;   // MAXSINGLEHEADERSIZE + 2048
    uint32_t      nBuffered;     // bytes at the buffer's start
    int32_t       nStatus;
    uint32_t      nReqLen;
    uint32_t      port;
    const char   *clientText;
    wxfeRecvFn    recv;
    void         *recvConn;
    uint32_t      maxBody;       // 0: wxfeMaxRequestBody
    // the body
    wxmmCtx      *bodyCtx;       // usage PostBody, made when a body is announced
    wxfeBodyBufT *pFirstBody;
    wxfeBodyBufT *pCurBody;
    uint32_t      nDeclaredLen;  // the declared length (chunked: the bytes so far)
    uint32_t      nReceived;
    int64_t       nChunkSize;    // data bytes still to come of the current chunk
    uint8_t       bChunked;
    // Set when the answer must close the connection: the body's end was
    // not found, or the body was refused before it was read.
    uint8_t       bCloseAfter;
    uint32_t      nBytesRead;    // the body's length once attached
    // The complete body once attached (state 28), until the request ends.
    wxfeBodyBufT *attached;
    uint32_t      attachedLen;
    ::wxhtchkDecT *chunkDec;     // in the body context, for a chunked body
};

// State 23: after the interim response (or directly): the body's framing
// and its first bytes.  Returns 24, 25, 26 or 27 with a receive started,
// 6 (routing) when the request is complete, 12 for a refusal drafted, 18
// or 19.
int32_t Serv_HandleConn_DoSentContinue(wxfeBodyT *b);
// States 24, 25 and 26: the chunked body's size lines, data and trailer.
int32_t Serv_HandleConn_DoGetChunkedBody(wxfeBodyT *b);
int32_t Serv_HandleConn_DoGetNextChunk(wxfeBodyT *b);
int32_t Serv_HandleConn_DoGetEntityHeaders(wxfeBodyT *b);
// State 27: the counted body, received into the body chain in place.
int32_t Serv_HandleConn_DoGetEntityBody(wxfeBodyT *b);
// State 28: the complete body attached to the request; returns 6.
int32_t Serv_HandleConn_DoGotEntityBody(wxfeBodyT *b);
// Frees the body chain and its context (request clean-up).
void wxfeBodyRelease(wxfeBodyT *b);

// ---------------------------------------------------------------------------
// The keep-alive decision and the completion of a drafted Content
// ---------------------------------------------------------------------------

// What the keep-alive decision reads and decides of the transaction.
struct wxfeRespTransT {
    wxhtreqT   *pRequest;
    uint32_t    nConnDisposition;   // wxfeConn*
    uint8_t     bSSL;
    uint32_t    authState;          // 0 until a request of the connection was checked
    // copied from the completed content, for the access log
    uint32_t    nRespHeaderRoom;
    uint32_t    nBodyLength;
    uint32_t    nSource;
    int64_t     ttLastModified;
    uint32_t    nFlags;
    const char *pFilePath;
    const char *pBody;
};

// 1 when the connection may stay open, else 0.  With a content, the
// Connection and Keep-Alive headers go into it and 1 means both were
// added; without one, nothing is added.
int HandleKeepAlives(wxfeRespTransT *trans, Content *content, wxhtresT *response);
// Completes a drafted content for sending: the keep-alive decision and
// its headers, HEAD, the byte ranges and Cache-Control.
void HTTP_PostGotContent(wxfeRespTransT *trans, Content *content);

// ---------------------------------------------------------------------------
// Response processors and sending
// ---------------------------------------------------------------------------

struct wxfeRespConnT;

// Results of a processor besides 0 (go on): draft anew, out of memory.
enum : int32_t { wxfeProcDraftAgain = 2305, wxfeProcNoMemory = 3 };
enum : uint32_t { wxfeProcSync = 0, wxfeProcAsync = 1 };
enum : uint32_t {
    wxfeProcPlainText = 1, wxfeProcPageAssembly = 4, wxfeProcReserveMQDebug = 9, wxfeProcPrependMQDebug = 10,
    wxfeProcReserveHTMLComment = 11, wxfeProcPrependHTMLComment = 12, wxfeProcAppendZeroChunk = 18,
    wxfeProcAddTransferEncodingHdr = 19, wxfeProcConnectionHdr = 20, wxfeProcServerHdr = 21,
    wxfeProcRemoveSurrogateControlHdr = 22, wxfeProcQuenvarControlHdr = 24, wxfeProcRemoveSurrogateKeyHdr = 25,
    wxfeProcContentLengthByCount = 27, wxfeProcContentLengthByDelta = 28, wxfeProcRemoveContentLength = 29,
    wxfeProcCount = 31
};

typedef int (*wxfeRespProcFn)(wxfeRespConnT *conn);
typedef int32_t (*wxfeRespProcAsyncFn)(int32_t state, void **arg);
struct wxfeRespProcT {
    uint32_t            id;
    wxfeRespProcFn      sync;
    wxfeRespProcAsyncFn async;
    uint32_t            mode;
};
// Rows 0 to 30.  Rows without a function are processors of cached and
// streamed bodies, page assembly and compression, which this server has
// none of; the header and framing processors it never selects itself
// (18, 19, 22, 25, 28) work on a drafted response all the same.
extern const wxfeRespProcT wxfeRespProcessors[wxfeProcCount];

struct wxfeProcNodeT {
    uint32_t       id;
    wxfeProcNodeT *next;
};

// What the response states use of the connection.  The connection fiber
// sets req, trans, s, netSend (its listener's send operation) and
// iccKind; the rest starts zero-filled for each response.
struct wxfeRespConnT {
    wxfeRespReqT     *req;
    wxfeRespTransT   *trans;
    int32_t           s;
    NetSendFn         netSend;
    uint32_t          iccKind;             // the inter-cache answer kind
    uint32_t          apologyKind;
    int32_t           mainProcessor;
    wxfeProcNodeT    *preSendHead, *preSendTail;
    wxfeProcNodeT    *streamHead, *streamTail;
    wxfeProcNodeT    *endHead, *endTail;
    wxfeProcNodeT    *listPos;
    int32_t           lastProcResult;
    wxfeProcNodeT    *nodeBlock;           // nodes not yet handed out
    uint32_t          nodesLeft;
    uint32_t          nRespHdrsPos;
    uint32_t          nDeltaContentLength;    // body bytes a processor added to a counted body
    int32_t           nRespBodyLenFromHeader; // the drafted head's length; -1 until read (the fiber starts it so)
    int32_t           nRespBodyLenReal;    // the body as the content-length processors count it
                                           // (the connection fiber starts it at -1)
    uint32_t          debugSlot;           // the reserved debug vector, 0 for none
    uint32_t          commentSlot;
    char             *debugText;           // the debug line, in the request memory context
    uint8_t           bDebug;
    uint8_t           bHtmlComment;
    uint8_t           bOldBrowser;
    uint8_t           bAppendChunkedVindler;
    uint8_t           bCompressing;
    uint8_t           bProcessResponseCompleted;
    uint8_t           bSendResponseStarted;
    uint8_t           bOSRequestAborted;
    uint8_t           bHaveCompleteResponse;
    uint8_t           bClientAbortedConn;
    int32_t           ioErrorKind;         // -2 after a failed send
    int64_t           ttEndTimeFirstByte;  // microseconds
    int32_t           nStatus;             // bytes of the last send
    uint32_t          nNextEntry;          // the entry of the send cursor's batch the next send starts at
    uint32_t          bMoreBatches;        // the cursor has batches after its current one
    Net_WritevParams  batch;
};

// State 12: the main processor and the ordered processor lists; 13, or 19.
int32_t  wxfeStateMakeDecisionFromResponseHeaders(wxfeRespConnT *conn);
uint32_t wxfeSelectMainResponseProcessor(wxfeRespConnT *conn, uint32_t *iresKind);
// States 13 and 14: the processors, then the head into its slot and the
// first send; 12, 14, 19, 39 or what the send state returns.
int32_t  wxfeStateProcessResponse(wxfeRespConnT *conn, int32_t state);
// State 16: the vector sent in batches of at most Net_MaxIOVectors; 15,
// 16, 17, 18 or 19.
int32_t  wxfeStateSendResponse(wxfeRespConnT *conn);
void     wxfeFreeRespProcAsyncFunc(void *arg);

int wxfeProcessPlainTextResponse(wxfeRespConnT *conn);
int wxfeProcessReserveMQDebug(wxfeRespConnT *conn);
int wxfeProcessPrependMQDebug(wxfeRespConnT *conn);
int wxfeProcessReserveHTMLComment(wxfeRespConnT *conn);
int wxfeProcessPrependHTMLComment(wxfeRespConnT *conn);
int wxfeProcessConnectionHdr(wxfeRespConnT *conn);
int wxfeProcessServerHdr(wxfeRespConnT *conn);
int wxfeProcessQuenvarControlHdr(wxfeRespConnT *conn);
int wxfeProcessModifyContentLengthHdrByCount(wxfeRespConnT *conn);
int wxfeProcessRemoveContentLengthHdr(wxfeRespConnT *conn);
int wxfeProcessAppendZeroChunk(wxfeRespConnT *conn);
int wxfeProcessAddTransferEncodingHdr(wxfeRespConnT *conn);
int wxfeProcessRemoveSurrogateControlHdr(wxfeRespConnT *conn);
int wxfeProcessRemoveSurrogateKeyHdr(wxfeRespConnT *conn);
// Content-Length from the drafted head (nRespBodyLenFromHeader once
// read) plus nDeltaContentLength.
int wxfeProcessModifyContentLengthHdrByDelta(wxfeRespConnT *conn);

// ---------------------------------------------------------------------------
// Delivery of a drafted Content
// ---------------------------------------------------------------------------

struct Params_Serv_HandleConn;

// What the delivery states use.  The connection fiber sets content,
// trans, localHeaders, conn (whose content and range index the part
// headers of a multipart answer are built from), s, netSend with its
// transaction argument, and port; nStatus holds the outcome of the send
// the fiber resumes from.
struct wxfeDeliverT {
    Content                *content;
    wxfeRespTransT         *trans;
    wxhtlclT               *localHeaders;
    Params_Serv_HandleConn *conn;
    int32_t                 s;
    NetSendFn               netSend;
    void                   *sendTrans;
    uint32_t                port;
    int32_t                 nStatus;
    uint32_t                nByteRangeIdx;
    int32_t                 ioErrorKind;
    // The head and a whole body sent in one gather write.
    Net_WritevParams        batch;
};

// State 32: a page drafted straight into the content (overload, about
// page, start and stop results, the authentication challenge) is
// completed as every other content is; returns 33.
int32_t Serv_HandleConn_DoAboutToSendHeader(wxfeDeliverT *d);
// State 33: the head finalised and sent, 34; with a whole body in the
// same gather write, 37.
int32_t Serv_HandleConn_DoAboutToSendHeaderReturn(wxfeDeliverT *d);
// State 34: the body, or the ranges; 35, 36 or 38 with a send started,
// 18 or 19.
int32_t Serv_HandleConn_DoSentHeader(wxfeDeliverT *d);
// States 35 and 36: a multipart answer's part headers and bodies, then
// its closing delimiter.
int32_t Serv_HandleConn_DoSendMultipartHeader(wxfeDeliverT *d);
int32_t Serv_HandleConn_DoSendMultipartBody(wxfeDeliverT *d);
int32_t Serv_HandleConn_DoSentBody(wxfeDeliverT *d);

}  // namespace marlposta

#endif
