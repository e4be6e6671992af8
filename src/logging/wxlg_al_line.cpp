// The access-log line of one finished request: one value per configured
// field in the log's order, separated by the log's separator and ended by
// a newline, handed to the log's line buffer.
#include "wxlg.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "exchange/wxxc.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"

uint32_t wxlgalLogSecrets = 0;

namespace {
// Scratch buffers: the MainService thread's, shared by every line it
// writes (a line is composed without yielding), and each other thread's
// own, which its line ring keeps (wxlgThreadLineScratch).  t_scr is the
// one of the line being composed on this thread.
wxlgLineScratchT s_mainScratch = {};
thread_local wxlgLineScratchT *t_scr = &s_mainScratch;

const char kRedacted[] = "[redacted]";
const char kHex[] = "0123456789ABCDEF";
const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The line being composed: room falls with every byte written.
struct x_Line {
    char    *p;
    uint32_t used;
    uint32_t room;
    char     sep;
};

void x_Raw(x_Line *l, const char *s, size_t n)
{
    if (n > l->room) n = l->room;
    memcpy(l->p + l->used, s, n);
    l->used += static_cast<uint32_t>(n);
    l->room -= static_cast<uint32_t>(n);
}

void x_Ch(x_Line *l, char c)
{
    if (l->room == 0) return;
    l->p[l->used++] = c;
    --l->room;
}

void x_Dash(x_Line *l) { x_Ch(l, '-'); }

// A value that stands outside quotes: control characters and the
// separator are written as %XX so that no value can add a field or a
// line of its own.
void x_Text(x_Line *l, const char *s, size_t n)
{
    for (size_t i = 0; i < n && l->room > 0; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f || c == static_cast<unsigned char>(l->sep)) {
            if (l->room < 3) {
                l->room = 0;   // no half escapes; the value is cut here
                break;
            }
            char e[3] = {'%', kHex[c >> 4], kHex[c & 15]};
            x_Raw(l, e, 3);
        } else {
            x_Ch(l, static_cast<char>(c));
        }
    }
}
void x_Text(x_Line *l, const char *s) { x_Text(l, s, strlen(s)); }

// A value inside quotes: a double quote is doubled, control characters
// are written as %XX; the quotes themselves are written by the caller.
void x_QuotedBody(x_Line *l, const char *s, size_t n)
{
    for (size_t i = 0; i < n && l->room > 0; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"') {
            if (l->room < 2) {
                l->room = 0;
                break;
            }
            x_Raw(l, "\"\"", 2);
        } else if (c < 0x20 || c == 0x7f) {
            if (l->room < 3) {
                l->room = 0;
                break;
            }
            char e[3] = {'%', kHex[c >> 4], kHex[c & 15]};
            x_Raw(l, e, 3);
        } else {
            x_Ch(l, static_cast<char>(c));
        }
    }
}

void x_Quoted(x_Line *l, const char *s, size_t n)
{
    x_Ch(l, '"');
    if (s) x_QuotedBody(l, s, n);
    else x_Dash(l);
    x_Ch(l, '"');
}

// Numbers are written digit by digit: a line is formatted for every
// request, and printf's machinery costs more than the rest of the line.
void x_Digits(x_Line *l, uint64_t v, int width)
{
    char tmp[24];
    int n = 0;
    do {
        tmp[sizeof tmp - 1 - n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 20);
    while (n < width && n < 20) tmp[sizeof tmp - 1 - n++] = '0';
    x_Raw(l, tmp + sizeof tmp - n, static_cast<size_t>(n));
}

void x_Signed(x_Line *l, int64_t v)
{
    if (v < 0) {
        x_Ch(l, '-');
        x_Digits(l, 0 - static_cast<uint64_t>(v), 1);
    } else {
        x_Digits(l, static_cast<uint64_t>(v), 1);
    }
}

void x_Num(x_Line *l, uint64_t v) { x_Digits(l, v, 1); }

// Two-digit clock fields separated by colons.
void x_Clock(x_Line *l, const struct tm *t)
{
    x_Digits(l, static_cast<uint64_t>(t->tm_hour), 2);
    x_Ch(l, ':');
    x_Digits(l, static_cast<uint64_t>(t->tm_min), 2);
    x_Ch(l, ':');
    x_Digits(l, static_cast<uint64_t>(t->tm_sec), 2);
}

int x_Set(const wxdtTimeVal *t) { return t->sec != 0; }

void x_Duration(x_Line *l, const wxdtTimeVal *start, const wxdtTimeVal *end)
{
    if (!x_Set(start) || !x_Set(end)) {
        x_Dash(l);
        return;
    }
    int64_t sec = end->sec - start->sec;
    int64_t usec = end->usec - start->usec;
    if (usec < 0) {
        usec += 1000000;
        sec -= 1;
    }
    x_Signed(l, sec);
    x_Ch(l, '.');
    x_Digits(l, static_cast<uint64_t>(usec), 6);
}

void x_Tm(int64_t t, int gmt, struct tm *out)
{
    memset(out, 0, sizeof *out);
    if (gmt) wxdtGetCachedSSgmtime(t, out);
    else wxdtCachedSSlocaltime(t, out);
}

void x_Date(x_Line *l, const struct tm *t)
{
    x_Digits(l, static_cast<uint64_t>(t->tm_year + 1900), 4);
    x_Ch(l, '-');
    x_Digits(l, static_cast<uint64_t>(t->tm_mon + 1), 2);
    x_Ch(l, '-');
    x_Digits(l, static_cast<uint64_t>(t->tm_mday), 2);
}
void x_Time(x_Line *l, const struct tm *t) { x_Clock(l, t); }
void x_TimeUs(x_Line *l, const struct tm *t, int64_t usec)
{
    x_Clock(l, t);
    x_Ch(l, '.');
    x_Digits(l, static_cast<uint64_t>(usec), 6);
}

void x_ClfDate(x_Line *l, const struct tm *t, int gmt)
{
    const char *zone = gmt ? "+0000" : (t->tm_isdst > 0 ? gszOffsetTimeDaylightOn : gszOffsetTimeDaylightOff);
    int mon = t->tm_mon >= 0 && t->tm_mon < 12 ? t->tm_mon : 0;
    x_Ch(l, '[');
    x_Digits(l, static_cast<uint64_t>(t->tm_mday), 2);
    x_Ch(l, '/');
    x_Raw(l, kMonths[mon], strlen(kMonths[mon]));
    x_Ch(l, '/');
    x_Digits(l, static_cast<uint64_t>(t->tm_year + 1900), 4);
    x_Ch(l, ':');
    x_Clock(l, t);
    x_Ch(l, ' ');
    x_Raw(l, zone, strlen(zone));
    x_Ch(l, ']');
}

int x_B64(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;   // '=' and the other characters of the range carry no bits
}

// The user name of the request's Basic credentials.
void x_AuthId(x_Line *l, wxhtreqT *hr)
{
    wxhthdrItemT *h = wxhtreqFindHeader(hr, 8);
    if (!h || h->value.len == 0) return x_Dash(l);
    const char *p = h->value.ptr, *e = p + h->value.len;
    while (p < e && (*p == ' ' || *p == '\t')) ++p;
    if (p == e || e - p < 5 || strncmp(p, "Basic", 5) != 0) return x_Dash(l);
    p += 5;
    while (p < e && (*p == ' ' || *p == '\t')) ++p;
    if (p == e) return x_Dash(l);
    uint32_t out = 0, bits = 0, acc = 0;
    for (; p < e; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < '+' || c > 'z') return x_Dash(l);
        acc = (acc << 6) | static_cast<uint32_t>(x_B64(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (out + 1 >= t_scr->szHeaderSize) return x_Dash(l);
            t_scr->szFieldBuf[out++] = static_cast<char>((acc >> bits) & 0xff);
        }
    }
    const char *colon = static_cast<const char *>(memchr(t_scr->szFieldBuf, ':', out));
    if (!colon || colon == t_scr->szFieldBuf) return x_Dash(l);
    x_Text(l, t_scr->szFieldBuf, static_cast<size_t>(colon - t_scr->szFieldBuf));
}

// The header types whose values are credentials or cookie values.
int x_SecretHeader(uint32_t type, const char *name)
{
    if (type == 8 || type == 44 || type == 22 || type == 52) return 1;
    return type == 0 && name && (strcasecmp(name, "Cookie2") == 0 || strcasecmp(name, "Set-Cookie2") == 0);
}

// cs(NAME): the values of every such request header, joined with ", ".
void x_RequestHeaders(x_Line *l, wxhtreqT *hr, const LogFieldInfo *f)
{
    wxhthdrItemT *h = (f->headerType >= 1 && f->headerType <= 120) ? wxhtreqFindHeader(hr, f->headerType)
                                                               : wxhtreqFindFirstHeaderByName(hr, f->param);
    if (!h) return x_Quoted(l, nullptr, 0);
    if (!wxlgalLogSecrets && x_SecretHeader(f->headerType, f->param))
        return x_Quoted(l, kRedacted, sizeof kRedacted - 1);
    uint32_t used = 0, freeBytes = t_scr->szHeaderSize;
    while (h) {
        if (h->value.len + 1 <= freeBytes) {
            memcpy(t_scr->szFieldBuf + used, h->value.ptr, h->value.len);
            used += h->value.len;
            freeBytes -= h->value.len;
            t_scr->szFieldBuf[used] = '\0';
        } else {
            if (freeBytes >= 2) {
                t_scr->szFieldBuf[used++] = '-';
                --freeBytes;
            }
            break;
        }
        h = (f->headerType >= 1 && f->headerType <= 120) ? wxhtreqFindNextHeader(h)
                                                         : wxhtreqFindNextHeaderByName(f->param, h);
        if (!h) break;
        if (freeBytes < 3) break;
        memcpy(t_scr->szFieldBuf + used, ", ", 2);
        used += 2;
        freeBytes -= 2;
    }
    x_Quoted(l, t_scr->szFieldBuf, used);
}

// The field's header name: the known type's, else the parameter.
const char *x_FieldName(const LogFieldInfo *f)
{
    return (f->headerType >= 1 && f->headerType <= 120) ? wxhthdrNames[f->headerType] : f->param;
}

// The value of the response's first header of the field's name.
const wxtx *x_RespHeader(wxhtresT *resp, const LogFieldInfo *f)
{
    if (!resp) return nullptr;
    const char *name = x_FieldName(f);
    if (!name) return nullptr;
    const wxtx n = {static_cast<uint32_t>(strlen(name)), const_cast<char *>(name)};
    const uint32_t type = wxhthdrNameToType(&n);
    return wxhtresGetHeaderValue(type ? wxhtresFindHeader(resp, type) : wxhtresFindFirstHeaderByName(resp, &n));
}

// sc(NAME): the value of the response header.
void x_ResponseHeader(x_Line *l, wxfeCtxT *ctx, wxfeReqT *req, int fragment, const LogFieldInfo *f)
{
    if (!req->pLocalBufferList) return x_Quoted(l, nullptr, 0);
    wxtx v = {0, nullptr};
    const wxfeLclHdrT *local = !fragment && ctx ? wxferspFindLocal(ctx->localHeaders, x_FieldName(f)) : nullptr;
    if (local) {
        v = wxtx{local->valueLen, local->pValue};
    } else if (const wxtx *r = x_RespHeader(req->pLocalBufferList->response, f)) {
        v = *r;
    }
    if (!v.ptr || v.len >= t_scr->szHeaderSize) return x_Quoted(l, nullptr, 0);
    if (!wxlgalLogSecrets && x_SecretHeader(f->headerType, f->param))
        return x_Quoted(l, kRedacted, sizeof kRedacted - 1);
    x_Quoted(l, v.ptr, v.len);
}

void x_Cookie(x_Line *l, wxhtreqT *hr, const LogFieldInfo *f)
{
    wxtx v = {0, nullptr};
    wxtx name = {f->paramLen, f->param};
    wxtxParam *c = nullptr;
    int found = wxhtreqFindCookie(hr, &name, nullptr, &c) == 0 && c;
    if (found) v = *wxhtreqGetParamValue(hr, c, 2);
    if (!found && strcmp(f->param, "TAVRIN_SMP_VINDLER_GL") == 0) {
        const wxtx *added = wxhtreqGetAddedVindlerCookieValue(hr);
        if (added && added->len) {
            v = *added;
            found = 1;
        }
    }
    if (!found) return x_Quoted(l, nullptr, 0);
    if (!wxlgalLogSecrets) return x_Quoted(l, kRedacted, sizeof kRedacted - 1);
    x_Quoted(l, v.ptr, v.len);
}

void x_PostParam(x_Line *l, wxhtreqT *hr, const LogFieldInfo *f)
{
    wxtx name = {f->paramLen, f->param};
    wxtxParam *p = wxhtreqFindQueryParamFromPostOnly(hr, &name);
    if (!p) return x_Quoted(l, nullptr, 0);
    wxtx v = *wxhtreqGetParamValue(hr, p, 1);
    if (!wxlgalLogSecrets) return x_Quoted(l, kRedacted, sizeof kRedacted - 1);
    x_Quoted(l, v.ptr, v.len);
}

void x_Ecid(x_Line *l, wxhtreqT *hr)
{
    int legacy = globalCfg.internal && globalCfg.internal->misc && globalCfg.internal->misc->legacyEcidEnabled == 2;
    x_Ch(l, '"');
    if (!legacy) {
        wxhthdrItemT *h = wxhtreqFindHeader(hr, 74);
        if (!h || h->value.len == 0) {
            x_Dash(l);
        } else {
            wxtx ecid = {0, nullptr}, rid = {0, nullptr};
            if (wxlgGetEcidFromWrapString(pDefaultCtx_wxmmg, &h->value, &ecid) == 0 && ecid.ptr) x_QuotedBody(l, ecid.ptr, ecid.len);
            else x_Dash(l);
            x_Ch(l, ',');
            wxlgECID rec;
            memset(&rec, 0, sizeof rec);
            rec.QevBaseEcidCtxDsc = h->value;
            if (wxlgGetRidFromWrapString(pDefaultCtx_wxmmg, &rec, &rid) == 0 && rid.ptr) x_QuotedBody(l, rid.ptr, rid.len);
            else x_Dash(l);
            if (ecid.ptr) wxmmFreeF(ecid.ptr, WXMM_COMMENT);
            if (rid.ptr) wxmmFreeF(rid.ptr, WXMM_COMMENT);
        }
    } else {
        wxhthdrItemT *h = wxhtreqFindHeader(hr, 73);
        if (!h || wxhtreqHeaderValueToBuffer(h, t_scr->szFieldBuf, t_scr->szHeaderSize) != 0) x_Dash(l);
        else x_QuotedBody(l, t_scr->szFieldBuf, strlen(t_scr->szFieldBuf));
    }
    x_Ch(l, '"');
}

// r-ip and x-os-name: the origin server or cluster member of osIndex.
const XMLCfg_OriginServerT *x_Origin(int32_t osIndex)
{
    if (osIndex < 0 || !globalCfg.originServers || osIndex >= globalCfg.numOriginServers) return nullptr;
    return globalCfg.originServers[osIndex];
}

void x_EnsureScratch(uint32_t lineSize)
{
    if (!t_scr->szFieldBuf) {
        uint32_t h = globalCfg.security ? globalCfg.security->maxSingleHeaderSize : 0;
        t_scr->szHeaderSize = h ? h : 8190;
        int32_t u = (globalCfg.internal && globalCfg.internal->misc) ? globalCfg.internal->misc->maxUriSize : 0;
        t_scr->szURISize = u > 0 ? static_cast<uint32_t>(u) : 3072;
        uint32_t size = (t_scr->szHeaderSize > t_scr->szURISize ? t_scr->szHeaderSize : t_scr->szURISize) + 1;
        t_scr->szFieldBuf = static_cast<char *>(wxmmMallocF(t_scr->memCtx, static_cast<int32_t>(size), nullptr, WXMM_COMMENT));
    }
    if (t_scr->szLineBufSize < lineSize) {
        if (t_scr->szLineBuf) wxmmFreeF(t_scr->szLineBuf, WXMM_COMMENT);
        t_scr->szLineBuf = static_cast<char *>(wxmmMallocF(t_scr->memCtx, static_cast<int32_t>(lineSize), nullptr, WXMM_COMMENT));
        t_scr->szLineBufSize = lineSize;
    }
}
}  // namespace

int wxlgLogFileTakesLines(const LogFileInfo *log)
{
    return log->file && (log->file->state & wxioStateOpen) && log->file->fd != 2;
}

int LOG_LogRequest(LogFileInfo *log, wxfeCtxT *ctx, wxfeReqT *req, int fragment)
{
    if (!log || !req) return 1;
    const XMLCfg_MiscT *misc = globalCfg.internal ? globalCfg.internal->misc : nullptr;
    int ignorePeers = misc ? misc->accessLogIgnorePeerRequest != 0 : 1;
    if (ignorePeers && req->bRequestFromPeer) return 1;
    // Another thread's line is composed in scratch of its own; the file is
    // the MainService thread's (a roll-over may be replacing it), so the
    // drain looks at it when it takes the line.
    wxlgLineScratchT *own = wxlgThreadLineScratch();
    if (!own && !wxlgLogFileTakesLines(log)) return 1;
    wxhtreqT *hr = req->trans.pRequest;
    if (!hr) {
        wxlgReport_Inform(13200, wxlgModLogging, wxlgSevError);
        return 1;
    }
    const wxtx *reqLine = wxhtreqGetRequestLine(hr);
    if (!reqLine || reqLine->len == 0) return 1;

    int gmt = log->accessLog && log->accessLog->gmt;
    const wxfeHTTPTransT *tr = &req->trans;
    struct tm endTm, startTm, osStartTm, osEndTm;
    x_Tm(tr->ttEndTime.sec, gmt, &endTm);
    memset(&startTm, 0, sizeof startTm);
    memset(&osStartTm, 0, sizeof osStartTm);
    memset(&osEndTm, 0, sizeof osEndTm);
    if (log->needStartTm) x_Tm(tr->ttStartTime.sec, gmt, &startTm);
    if (log->needOsStartTm && x_Set(&tr->ttOSStartTime)) x_Tm(tr->ttOSStartTime.sec, gmt, &osStartTm);
    if (log->needOsEndTm && x_Set(&tr->ttOSEndTime)) x_Tm(tr->ttOSEndTime.sec, gmt, &osEndTm);

    const wxtx *uri = wxhtreqGetOrigURI(hr);
    int haveUri = uri && uri->ptr;
    int64_t qpos = -2;   // -2: not looked for yet, -1: no "?"

    if (!tr->pContent && !req->pLocalBufferList) {
        if (haveUri && uri->len)
            fprintf(stderr, "LOG_LogRequest: Both pContent and pLocalBufferList are null: URI = %.*s\n",
                    static_cast<int>(uri->len), uri->ptr);
        else fprintf(stderr, "LOG_LogRequest: Both pContent and pLocalBufferList are null: URI = %.*s\n", 4, "NULL");
        return 1;
    }

    t_scr = own ? own : &s_mainScratch;
    if (!t_scr->memCtx) t_scr->memCtx = pLifetimeCtx_wxmmg;
    x_EnsureScratch(log->lineSize);
    x_Line line;
    line.p = t_scr->szLineBuf;
    line.used = 0;
    // One byte of the line size stays unused and one is kept for the
    // newline, so that a cut line still ends its line.
    line.room = log->lineSize >= 2 ? log->lineSize - 2 : 0;
    line.sep = log->separator;
    x_Line *l = &line;
    wxhtresT *resp = req->pLocalBufferList ? req->pLocalBufferList->response : nullptr;

    for (uint32_t i = 0; i < log->numFields; ++i) {
        const LogFieldInfo *f = &log->fields[i];
        switch (f->kind) {
        case 0: case 1: x_ClfDate(l, &endTm, gmt); break;
        case 2: case 3: x_AuthId(l, hr); break;
        case 4: x_Dash(l); break;
        case 5:
            if (!fragment) {
                if (ctx && ctx->nRespBodyLenReal != -1) x_Signed(l, ctx->nRespBodyLenReal);
                else x_Dash(l);
            } else {
                const int64_t v = resp ? wxhtresContentLengthValue(resp) : -1;
                if (v < 0) x_Dash(l);
                else x_Signed(l, v);
            }
            break;
        case 6:
            if (fragment) x_Dash(l);
            else x_Signed(l, ctx ? static_cast<int64_t>(ctx->nReqLen) : 0);
            break;
        case 7: case 9: x_Date(l, &endTm); break;
        case 8: x_Date(l, &startTm); break;
        case 10: x_Time(l, &endTm); break;
        case 11: x_Duration(l, &tr->ttStartTime, &tr->ttEndTime); break;
        case 12: case 13: x_TimeUs(l, &startTm, tr->ttStartTime.usec); break;
        case 14: case 15: x_TimeUs(l, &endTm, tr->ttEndTime.usec); break;
        case 16:
            if (x_Set(&tr->ttOSStartTime)) x_TimeUs(l, &osStartTm, tr->ttOSStartTime.usec);
            else x_Dash(l);
            break;
        case 17:
            if (x_Set(&tr->ttOSEndTime)) x_TimeUs(l, &osEndTm, tr->ttOSEndTime.usec);
            else x_Dash(l);
            break;
        case 18: x_Duration(l, &tr->ttOSStartTime, &tr->ttOSEndTime); break;
        case 19: x_Duration(l, &tr->ttStartTime, &tr->ttOSStartTime); break;
        case 20:
            if (ctx && ctx->remoteAddrText[0]) x_Text(l, ctx->remoteAddrText);
            break;
        case 21:
            if (ctx && ctx->localAddrText[0]) x_Text(l, ctx->localAddrText);
            x_Ch(l, ':');
            x_Num(l, req->ppiPort ? req->ppiPort->port : 0u);
            break;
        case 22: case 23: case 25: case 31: case 40: case 41: case 42: case 43: case 45: x_Dash(l); break;
        case 24: {
            if (!resp) return 1;   // no response: the line is abandoned
            // A status the client response set for itself (206, 416, the
            // 200 of an ignored Range) is the one that was sent.
            const wxfeLclSetT *lcl = !fragment && ctx ? ctx->localHeaders : nullptr;
            x_Num(l, lcl && lcl->status ? lcl->status : wxhtresGetStatusCode(resp));
            break;
        }
        case 26: {
            const wxtx *m = wxhtreqGetOrigMethod(hr);
            if (m && m->len) x_Text(l, m->ptr, m->len);
            else x_Dash(l);
            break;
        }
        case 27:
            if (haveUri) x_Text(l, uri->ptr, uri->len);
            else x_Dash(l);
            break;
        case 28: case 29:
            if (!haveUri) {
                x_Dash(l);
                break;
            }
            if (qpos == -2) {
                const char *q = static_cast<const char *>(memchr(uri->ptr, '?', uri->len));
                qpos = q ? q - uri->ptr : -1;
            }
            if (f->kind == 28) x_Text(l, uri->ptr, qpos >= 0 ? static_cast<size_t>(qpos) : uri->len);
            else if (qpos < 0) x_Dash(l);
            else x_Text(l, uri->ptr + qpos + 1, uri->len - static_cast<size_t>(qpos) - 1);
            break;
        case 30: {
            const XMLCfg_OriginServerT *os = x_Origin(req->osIndex);
            if (req->osIndex < 0) {
                x_Dash(l);
                break;
            }
            x_Text(l, req->osAddrText);
            x_Ch(l, ':');
            x_Num(l, os ? os->port : 0u);
            break;
        }
        case 32: {
            const wxtx *a = &req->cacheStatus;
            uint32_t k = 0;
            if (!a->ptr || a->len == 0) {
                x_Ch(l, '0');
                break;
            }
            if (a->ptr[0] == 'T' || a->ptr[0] == 'F') k = 1;
            char c = k < a->len ? a->ptr[k] : '\0';
            x_Ch(l, c == 'H' ? '2' : c == 'S' ? '1' : '0');
            break;
        }
        case 33: {
            const wxtx *a = &req->cacheStatus;
            if (!a->ptr || a->len == 0) {
                x_Dash(l);
                break;
            }
            uint32_t k = (a->ptr[0] == 'T' || a->ptr[0] == 'F') ? 1 : 0;
            if (k < a->len) x_Text(l, a->ptr + k, 1);
            else x_Dash(l);
            break;
        }
        case 34: {
            const wxtx *a = &req->cacheStatus;
            if (!a->ptr || a->len == 0) {
                x_Dash(l);
                break;
            }
            size_t n = a->len;
            if (n >= 6) {
                for (size_t k = 0; k + 6 <= a->len; ++k)
                    if (memcmp(a->ptr + k, ";ecid=", 6) == 0) {
                        n = k;
                        break;
                    }
            }
            x_Text(l, a->ptr, n);
            break;
        }
        case 35:
            if (req->bIsRequestKey && req->fullKey.ptr) x_Quoted(l, req->fullKey.ptr, req->fullKey.len);
            else if (req->bIsBasicKey && req->basicKey.ptr) x_Quoted(l, req->basicKey.ptr, req->basicKey.len);
            else x_Dash(l);
            break;
        case 36: {
            const XMLCfg_OriginServerT *os = x_Origin(req->osIndex);
            if (req->osIndex < 0) {
                x_Dash(l);
                break;
            }
            x_Text(l, os && os->name ? os->name : "");
            x_Ch(l, ':');
            x_Num(l, os ? os->port : 0u);
            break;
        }
        case 37:
            x_Ch(l, req->bRequestFromPeer ? 'F' : req->bRequestToPeer ? 'T' : req->bOwnedHere ? 'O' : 'D');
            break;
        case 38: x_Ch(l, req->bRequestFromPeer ? 'N' : 'Y'); break;
        case 39: {
            char c = 'B';
            if (fragment) c = 'F';
            else if (req->bRequestFromPeer) c = 'C';
            else {
                const wxtx *icc = wxhtreqGetICCHeader(hr);
                if (icc && icc->len) c = 'H';
            }
            x_Ch(l, c);
            break;
        }
        case 44: x_Dash(l); break;   // no value is defined; a dash like its sisters
        case 46: {
            char v[16];
            int n = wxhtvsnToBuffer(wxhtreqGetHttpVersion(hr), v, sizeof v);
            x_Raw(l, "HTTP/", 5);
            x_Raw(l, v, static_cast<size_t>(n));
            break;
        }
        case 47: case 48: x_Quoted(l, reqLine->ptr, reqLine->len); break;
        case 49: x_Ecid(l, hr); break;
        case 50: x_Ch(l, (req->error == 773 || req->error == 1038 || req->error == 1039) ? '1' : '0'); break;
        case 51:
            if (req->esiInfo) x_Quoted(l, req->esiInfo, strlen(req->esiInfo));
            else x_Quoted(l, nullptr, 0);
            break;
        case 52: x_Ch(l, req->bVindlerCookieSet ? 'Y' : 'N'); break;
        case 53: x_Ch(l, req->bClientAbortedConn ? 'C' : req->bOSRequestAborted ? 'O' : 'N'); break;
        case 54: x_Duration(l, &tr->ttConnStartTime, &tr->ttStartTime); break;
        case 55: x_Duration(l, &tr->ttStartTime, &tr->ttStartTimeLastByte); break;
        case 56: x_Duration(l, &tr->ttOSStartTime, &tr->ttOSStartTimeLastByte); break;
        case 57: x_Duration(l, &tr->ttOSEndTimeFirstByte, &tr->ttOSEndTime); break;
        case 58: x_Duration(l, &tr->ttEndTimeFirstByte, &tr->ttEndTime); break;
        case 59: x_Duration(l, &tr->ttReqBlockInFE, &tr->ttReqWakeupInFE); break;
        case 60: x_Duration(l, &tr->ttReqEnqueInBE, &tr->ttReqDequeInBE); break;
        case LOGFLD_CS_HDR: x_RequestHeaders(l, hr, f); break;
        case LOGFLD_SC_HDR: x_ResponseHeader(l, ctx, req, fragment, f); break;
        case LOGFLD_COOKIE: x_Cookie(l, hr, f); break;
        case LOGFLD_POST_PARAM: x_PostParam(l, hr, f); break;
        default: break;
        }
        if (i + 1 < log->numFields) x_Ch(l, log->separator);
    }
    // The byte kept back takes the newline.
    line.p[line.used++] = '\n';

    // Another thread's line goes whole into its own ring, or waits (0)
    // until the MainService thread has drained it.
    const int queued = own ? wxlgThreadLineAppend(log, line.p, line.used) : -1;
    if (queued >= 0) return queued;
    int rc = wxlgWriteLogLine(&log->logBuf, line.p, line.used, log->file);
    return rc == 1 ? 0 : 1;
}
