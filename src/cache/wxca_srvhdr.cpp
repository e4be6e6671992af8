// The Server header and its cache-status annotation: how the response was
// produced (hit, stale, miss ...), what population did with the origin's
// answer, and the document's remaining freshness and age.
#include "wxca.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "exchange/wxxc.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "counters/wxsmctr.h"
#include "wxca_dec.h"

namespace {
// Status letters by cache status, second letters by population type.
char reqTypeChar[10];
char resTypeChar[8];
char *wxpoServerHdrBuf = nullptr;
uint32_t wxpoServerHdrBufSize = 0;

// Writes v in decimal at p; the end of what was written.
char *x_PutU(char *p, uint32_t v)
{
    char d[10];
    int n = 0;
    do {
        d[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) *p++ = d[--n];
    return p;
}

uint32_t x_Secs(int64_t ticks, uint32_t tps) { return static_cast<uint32_t>(ticks / static_cast<int64_t>(tps)); }

// The freshness part of the last annotation written (";max-age=..."):
// the hits of one document within a second write the same digits, so they
// are written again only when one of the three numbers differs.  Per
// thread, as the text it is copied into.
struct x_FreshText {
    uint32_t maxAge;
    uint32_t grace;
    uint32_t age;
    uint32_t len;   // 0: nothing written yet
    char     text[48];   // ";max-age=" 10 "+" 10 ";age=" 10 digits at most
};
thread_local x_FreshText x_lastFresh;
}  // namespace

void wxpoSetServerHeaderInit(void)
{
    const char req[10] = {0, 'H', 'S', 'U', 'G', 'V', 'C', 'M', 'N', 'N'};
    const char res[8] = {0, 'N', 0, 'H', 'D', 'H', 'M', 'P'};
    memcpy(reqTypeChar, req, sizeof req);
    memcpy(resTypeChar, res, sizeof res);
    if (!wxpoServerHdrBuf) {
        wxpoServerHdrBufSize = 4096 - 64;
        wxpoServerHdrBuf = static_cast<char *>(
            wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(wxpoServerHdrBufSize), nullptr, WXMM_COMMENT));
    }
}

uint32_t Population_GetServerExtraInfoESIType(wxfeReqT *req)
{
    if (req->bESIFragmentRequest) return 2;
    if (req->pLocalBufferList && (req->pLocalBufferList->featureMask & wxpoFeatEsi)) return 1;
    return 0;
}

namespace {
// The annotation's text into buf (room for 128); its length, or -1 when
// the request has no annotation at all.
int32_t x_Annotation(wxfeReqT *req, uint32_t esiKind, char *buf)
{
    const uint32_t cs = req->nCacheStatus < wxfeCsCount ? req->nCacheStatus : wxfeCsNone;
    const uint32_t pt = req->populationType < 8 ? req->populationType : 0;
    char letter = reqTypeChar[cs];
    if ((cs == wxfeCsRefresh || cs == wxfeCsExpired || cs == wxfeCsMiss) && pt != 6 && pt != 2) letter = 'N';
    if (cs == wxfeCsNotCacheable && pt == 6) letter = 'M';
    // A request that restores a kept POST says whether the body was found.
    const bool restore = req->bPOSTRestored && letter == 'N';
    if (restore) letter = req->pRePostRecord ? 'R' : 'F';
    uint32_t n = 0;
    if (!letter) return -1;
    if (esiKind == 1) buf[n++] = 'T';
    else if (esiKind == 2) buf[n++] = 'F';
    else if (esiKind > 2) wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, esiKind, wxdgasrtEnd);
    buf[n++] = letter;
    bool freshness = letter != 'N' && !restore;
    if (letter == 'V' || letter == 'C') {
        // A request that ended before its population decision (a failed
        // fetch, a refusal before the origin) updated nothing.
        const char second = resTypeChar[pt] ? resTypeChar[pt] : 'N';
        buf[n++] = second;
        if (second == 'N' || second == 'D') freshness = false;
    } else if (pt == 7) {
        buf[n++] = 'P';
    } else if (letter == 'M' && req->qDocument &&
               (req->qDocument->bNeedsVersionValidation || req->qDocument->bNeedsSecurityValidation)) {
        buf[n++] = 'V';
    }
    const wxcaDocBufListT *l = req->pLocalBufferList;
    if (freshness && l) {
        const int64_t now = static_cast<int64_t>(statistics_timerCount.load());
        // ";max-age=%u+%u;age=%u", written by hand: it is built for every hit.
        // Freshness and age count from the age-adjusted tick, so that the
        // age the origin announced is part of the age the client sees.
        const uint32_t tps = wxpoTicksPerSecond() ? wxpoTicksPerSecond() : 1;
        const uint32_t maxAge = x_Secs(l->expirationTimestamp - l->responseTimestamp, tps);
        const uint32_t grace = x_Secs(l->removalTimestamp - l->expirationTimestamp, tps);
        const uint32_t age = x_Secs(now - l->responseTimestamp, tps);
        x_FreshText &m = x_lastFresh;
        if (!m.len || m.maxAge != maxAge || m.grace != grace || m.age != age) {
            char *p = m.text;
            memcpy(p, ";max-age=", 9);
            p = x_PutU(p + 9, maxAge);
            *p++ = '+';
            p = x_PutU(p, grace);
            memcpy(p, ";age=", 5);
            p = x_PutU(p + 5, age);
            m.maxAge = maxAge;
            m.grace = grace;
            m.age = age;
            m.len = static_cast<uint32_t>(p - m.text);
        }
        // The whole room, a fixed move; the length says what counts.
        memcpy(buf + n, m.text, sizeof m.text);
        n += m.len;
    }
    return static_cast<int32_t>(n);
}

// Keeps the annotation of n bytes at keep (terminated there) as the
// request's.
void x_KeepAnnotation(wxfeReqT *req, char *keep, const char *buf, uint32_t n, int withEcid)
{
    memcpy(keep, buf, n);
    keep[n] = '\0';
    req->serverAnnotation = keep;
    req->serverAnnotationLen = n;
    req->bAnnotationHasEcid = withEcid ? 1 : 0;
}

bool x_HasAnnotation(const wxfeReqT *req, int withEcid)
{
    return req->serverAnnotation && (req->bAnnotationHasEcid != 0) == (withEcid != 0);
}

// A request this member forwarded to the document's owner was served
// there: its annotation is the owner's, which says how (a hit, a miss
// stored there ...); empty when the request has no body list or the owner
// gave none.  A POST body captured here is this member's own doing.
bool x_ForwardedAnnotation(const wxfeReqT *req, wxtx *out)
{
    if (!req->bRequestToPeer || req->populationType == 7) return false;
    *out = req->pLocalBufferList && req->peerAnnotation ? wxtx{req->peerAnnotationLen, req->peerAnnotation}
                                                        : wxtx{0, const_cast<char *>("")};
    return true;
}
}  // namespace

const wxtx *Population_GetServerExtraInfoStr(wxfeReqT *req, uint32_t esiKind, int withEcid)
{
    thread_local wxtx out;
    if (!reqTypeChar[1]) wxpoSetServerHeaderInit();
    if (x_ForwardedAnnotation(req, &out)) return &out;
    if (x_HasAnnotation(req, withEcid)) {
        out = wxtx{req->serverAnnotationLen, req->serverAnnotation};
        return &out;
    }
    char buf[128];
    const int32_t got = x_Annotation(req, esiKind, buf);
    if (got < 0) {
        out = wxtx{0, const_cast<char *>("")};
        return &out;
    }
    const uint32_t n = static_cast<uint32_t>(got);
    char *keep = static_cast<char *>(wxmmMallocF(req->memCtx, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
    x_KeepAnnotation(req, keep, buf, n, withEcid);
    out = wxtx{n, keep};
    return &out;
}

int wxpoSetServerHeader(wxfeCtxT *ctx, uint32_t esiKind, const wxtx **originServer)
{
    wxfeReqT *req = &ctx->req;
    const wxcaDocBufListT *l = req->pLocalBufferList;
    if (originServer) *originServer = nullptr;
    if (!l) return 0;
    const wxtx *stored = l->response ? wxhtresGetHeaderValue(wxhtresFindHeader(l->response, wxhtH_Server)) : nullptr;
    if (originServer) *originServer = stored;
    // Without the origin's product name the annotation goes on the cache's.
    const char *server = stored ? stored->ptr : wxferspServerToken();
    const XMLCfg_SecurityT *sec = globalCfg.security;
    if (sec && !sec->debugInfoHeader) return 0;
    if (!server) return 0;
    if (!reqTypeChar[1] || !wxpoServerHdrBuf) wxpoSetServerHeaderInit();
    // The annotation, unless the request has it already, is composed here
    // and kept in the same block as the header's text: one allocation.
    char buf[128];
    wxtx forwarded{0, nullptr};
    const bool fromPeer = x_ForwardedAnnotation(req, &forwarded);
    const char *ann = fromPeer ? forwarded.ptr : req->serverAnnotation;
    uint32_t an = fromPeer ? forwarded.len : req->serverAnnotationLen;
    const bool fresh = !fromPeer && !x_HasAnnotation(req, 0);
    if (fresh) {
        const int32_t got = x_Annotation(req, esiKind, buf);
        if (got <= 0) return 0;
        ann = buf;
        an = static_cast<uint32_t>(got);
    }
    if (!an) return 0;
    const size_t sl = stored ? stored->len : strlen(server);
    const size_t room = fresh ? an + 1 : 0;
    if (sl + an + 4 > wxpoServerHdrBufSize) {
        if (fresh) {
            char *keep = static_cast<char *>(wxmmMallocF(req->memCtx, static_cast<int32_t>(room), nullptr, WXMM_COMMENT));
            x_KeepAnnotation(req, keep, buf, an, 0);
        }
        return 0;
    }
    // "server (annotation)", made once in the request's memory, where the
    // local header refers to it.
    char *block = wxferspRoom(ctx, room + sl + an + 4);
    if (fresh) {
        x_KeepAnnotation(req, block, buf, an, 0);
        ann = block;
    }
    char *text = block + room;
    char *p = text;
    memcpy(p, server, sl);
    p += sl;
    *p++ = ' ';
    *p++ = '(';
    memcpy(p, ann, an);
    p += an;
    *p++ = ')';
    *p = '\0';
    wxferspExclude(ctx, "Server");
    return wxferspAddLocalHeaderRef(ctx, "Server", text);
}
