// Event-log line layouts: the date text, the line prefixes of the legacy
// and the Ezh text layout with their debug prefixes, and the Ezh XML
// layout through the diagnostic-log service.
#include "wxlg.h"
#include "wxlg_once.h"

#include <cstdio>
#include <cstring>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "pandro/pandro.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

const wxlgEzhSevT WX2LDMErrorStrType[7] = {
    {5, "TRACE"}, {5, "TRACE"}, {12, "NOTIFICATION"}, {7, "WARNING"}, {5, "ERROR"}, {5, "ERROR"}, {14, "INTERNAL_ERROR"}};
const int32_t WX2LDMErrorType[7] = {5, 5, 4, 3, 2, 2, 1};
// Error is level 32 and alert level 1: alerts are the ones to read first.
const int32_t WX2LDMErrorLevel[7] = {32, 1, 1, 1, 32, 1, 1};

namespace {
int x_Sev(int severity) { return severity < 0 || severity > 6 ? 6 : severity; }

// The settings a reread may change while a line is formed: each word read
// whole, once (XMLCfg_Shared).
const XMLCfg_EventLogT *x_EventLog(void) { return XMLCfg_SharedPtr(globalCfg.eventLog); }
int x_IsEzhText(void)
{
    const XMLCfg_EventLogT *el = x_EventLog();
    return el && XMLCfg_Shared(el->logType) == 1;
}
int x_FiberOpt(void)
{
    const XMLCfg_EventLogT *el = x_EventLog();
    return el && XMLCfg_Shared(el->includeFiberId);
}

// Pieces go into a 2048-byte prefix only when they fit whole before its
// last byte; a piece that does not fit is left out.
struct x_Pfx {
    char    *b;
    uint32_t n;
    void put(const char *p, size_t len)
    {
        if (len > WXLG_PREFIX_SIZE - 1 || n + len > WXLG_PREFIX_SIZE - 1) return;
        memcpy(b + n, p, len);
        n += static_cast<uint32_t>(len);
    }
    void str(const char *s) { put(s, strlen(s)); }
    void ch(char c) { put(&c, 1); }
    void tx(const wxtx &t)
    {
        if (t.ptr && t.len) put(t.ptr, t.len);
    }
    void num5(uint32_t v)
    {
        char d[16];
        int k = snprintf(d, sizeof d, "%05u", v);
        put(d, static_cast<size_t>(k));
    }
    void dec(int32_t v)
    {
        char d[16];
        int k = snprintf(d, sizeof d, "%d", v);
        put(d, static_cast<size_t>(k));
    }
    uint32_t end()
    {
        b[n] = '\0';
        b[WXLG_PREFIX_SIZE - 1] = '\0';
        return n;
    }
};

// The Ezh head: '[' DATE "] [marlpost] [" TYPE ':' LEVEL "] [VAZ-" NUM "] [" MOD
void x_EzhHead(x_Pfx &p, const char *date, uint32_t number, int module, int sev)
{
    p.ch('[');
    p.str(date);
    p.str("] [marlpost] [");
    p.put(WX2LDMErrorStrType[sev].text, WX2LDMErrorStrType[sev].len);
    p.ch(':');
    p.dec(WX2LDMErrorLevel[sev]);
    p.str("] [VAZ-");
    p.num5(number);
    p.str("] [");
    p.str(wxModuleName(module));
}

// '[' DATE "] [" SEV ' ' NUM
void x_LegacyHead(x_Pfx &p, const char *date, uint32_t number, int sev)
{
    p.ch('[');
    p.str(date);
    p.str("] [");
    p.str(wxSeverityName(sev));
    p.ch(' ');
    p.num5(number);
}

void x_FiberText(x_Pfx &p, Fiber *fiber)
{
    if (!fiber) {
        p.str("none");
        return;
    }
    char d[32];
    int k = snprintf(d, sizeof d, "%p", static_cast<void *>(fiber));
    p.put(d, static_cast<size_t>(k));
}

wxtx x_Ecid(const wxlgelReqT *req)
{
    wxtx t = {0, nullptr};
    if (req && req->ecid) wxlgGetEcidDsc(req->ecid, &t);
    return t;
}

// The same date on the MainService thread for the same second: two slots
// a style (odd and even seconds), styles by layout and time style.
struct x_DateSlot {
    int64_t sec;
    int32_t len;
    char    text[32];
};
x_DateSlot s_dateCache[2][2][2];
}  // namespace

int wxlgGetEventLogDateStr(char *out, int64_t time, int inMainService)
{
    if (wxlgProgram()->fileMode == wxlgFilePerReport) return wxlgelOnceDate(out, time);
    const int ezh = x_IsEzhText();
    const XMLCfg_EventLogT *el = x_EventLog();
    const int gmt = el && XMLCfg_Shared(el->gmt) ? 1 : 0;
    x_DateSlot *slot = nullptr;
    if (inMainService) {
        slot = &s_dateCache[ezh][gmt][time & 1];
        if (slot->len > 0 && slot->sec == time) {
            memcpy(out, slot->text, static_cast<size_t>(slot->len) + 1);
            return slot->len;
        }
    }
    struct tm tmv;
    memset(&tmv, 0, sizeof tmv);
    if (gmt) SS_gmtime(time, &tmv);
    else SS_localtime(time, &tmv);
    char buf[64];
    int n = Util_FormatLogDate(buf, &tmv, gmt, ezh ? 1 : 0);
    if (n < 0) n = 0;
    if (n > 26) n = 26;
    memcpy(out, buf, static_cast<size_t>(n));
    out[n] = '\0';
    if (slot) {
        memcpy(slot->text, out, static_cast<size_t>(n) + 1);
        slot->sec = time;
        slot->len = n;
    }
    return n;
}

uint32_t wxlgGetInfoStrFiberID(Fiber *fiber, char *prefix, uint32_t len)
{
    if (len > WXLG_PREFIX_SIZE) wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, len, wxdgasrtEnd);
    int k = snprintf(prefix + len, WXLG_PREFIX_SIZE - len, "%p", static_cast<void *>(fiber));
    if (k < 0) k = 0;
    uint32_t n = len + static_cast<uint32_t>(k);
    if (n > WXLG_PREFIX_SIZE - 1) n = WXLG_PREFIX_SIZE - 1;
    prefix[n] = '\0';
    return n;
}

#pragma GCC diagnostic push
// g++ only: clang has no truncation analysis of snprintf.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
namespace {
// The two prefixes without an ECID text: the Ezh text layout shows an
// empty ECID field in both, the legacy one differs in its tail.
uint32_t x_PrefixWithoutEcid(uint32_t number, int module, int severity, Fiber *fiber, int debug, int inMainService,
                             char *prefix, char *debugPrefix, int64_t time, const char *legacyTail,
                             const char *debugTail)
{
    const int sev = x_Sev(severity);
    char date[32];
    wxlgGetEventLogDateStr(date, time, inMainService);
    x_Pfx p{prefix, 0};
    if (x_IsEzhText()) {
        x_EzhHead(p, date, number, module, sev);
        p.str("] [ecid: ] ");
    } else {
        x_LegacyHead(p, date, number, sev);
        p.str(legacyTail);
    }
    uint32_t n = p.end();
    if (x_FiberOpt()) n = wxlgGetInfoStrFiberID(fiber, prefix, n);
    if (debug)
        snprintf(debugPrefix, WXLG_PREFIX_SIZE, " [%s] [%s %d] %s", date, wxSeverityName(sev), static_cast<int>(number),
                 debugTail);
    return n;
}
}  // namespace

uint32_t wxlgGetInfoStrNoECIDField(uint32_t number, int module, int severity, Fiber *fiber, int debug,
                                   int inMainService, char *prefix, char *debugPrefix, int64_t time)
{
    return x_PrefixWithoutEcid(number, module, severity, fiber, debug, inMainService, prefix, debugPrefix, time, "] ",
                               "");
}

uint32_t wxlgGetInfoStrWithEmptyECIDField(uint32_t number, int module, int severity, Fiber *fiber, int debug,
                                          int inMainService, char *prefix, char *debugPrefix, int64_t time)
{
    return x_PrefixWithoutEcid(number, module, severity, fiber, debug, inMainService, prefix, debugPrefix, time,
                               "] [ecid: -] ", "[ecid: -] ");
}

uint32_t wxlgGetInfoStrWithECID(uint32_t number, int module, int severity, Fiber *fiber, const wxlgelReqT *req,
                                int debug, int inMainService, char *prefix, char *debugPrefix, int64_t time)
{
    const int sev = x_Sev(severity);
    char date[32];
    wxlgGetEventLogDateStr(date, time, inMainService);
    wxtx ecid = x_Ecid(req);
    x_Pfx p{prefix, 0};
    uint32_t n;
    if (x_IsEzhText()) {
        x_EzhHead(p, date, number, module, sev);
        p.str("] [ecid: ");
        p.tx(ecid);
        p.str("] ");
        n = p.end();
        if (x_FiberOpt()) n = wxlgGetInfoStrFiberID(fiber, prefix, n);
    } else {
        x_LegacyHead(p, date, number, sev);
        p.str("] [ecid: ");
        p.tx(ecid);
        if (x_FiberOpt()) {
            p.str("] [fiberID:");
            x_FiberText(p, fiber);
        }
        p.str("] ");
        n = p.end();
    }
    if (debug)
        snprintf(debugPrefix, WXLG_PREFIX_SIZE, " [%s] [%s %d] [ecid: %.*s] ", date, wxSeverityName(sev),
                 static_cast<int>(number), static_cast<int>(ecid.len), ecid.ptr ? ecid.ptr : "");
    return n;
}

uint32_t wxlgGetInfoStrWithReqInfo(uint32_t number, int module, int severity, Fiber *fiber, const wxlgelReqT *req,
                                   int debug, int inMainService, char *prefix, char *debugPrefix, int64_t time,
                                   char *head, wxlgLineT *line)
{
    const int sev = x_Sev(severity);
    const int ezh = x_IsEzhText();
    const int fib = x_FiberOpt();
    char date[32];
    wxlgGetEventLogDateStr(date, time, inMainService);
    wxtx ecid = x_Ecid(req);
    static const wxtx kEmpty = {0, nullptr};
    const wxtx &client = req ? req->client : kEmpty;
    const wxtx &host = req ? req->host : kEmpty;
    const wxtx &url = req ? req->url : kEmpty;
    const bool direct = url.len > WXLG_URL_DIRECT && line && head;

    // The request information up to and including "] [url: ".
    x_Pfx p{direct ? head : prefix, 0};
    if (ezh) {
        p.ch('[');
        p.str(date);
        p.str("] [marlpost] [");
        p.put(WX2LDMErrorStrType[sev].text, WX2LDMErrorStrType[sev].len);
        p.ch(':');
        p.dec(WX2LDMErrorLevel[sev]);
        p.str("] [VAZ-09720] [");
        p.str(wxModuleName(module));
        p.str("] [ecid: ");
        p.tx(ecid);
        p.str("] [req-info: ] [client: ");
    } else {
        p.ch('[');
        p.str(date);
        p.str("] [req-info] [ecid: ");
        p.tx(ecid);
        if (fib) {
            p.str("] [fiberID:");
            x_FiberText(p, fiber);
        }
        p.str("] [client: ");
    }
    p.tx(client);
    p.str("] [host: ");
    p.tx(host);
    p.str("] [url: ");

    uint32_t n;
    if (direct) {
        uint32_t hn = p.end();
        line->pieces[line->count++] = {head, hn};
        line->pieces[line->count++] = {url.ptr, url.len};
        x_Pfx q{prefix, 0};
        if (ezh) {
            q.str("]\n");
            x_EzhHead(q, date, number, module, sev);
            q.str("] [ecid: ");
            q.tx(ecid);
            q.str("] ");
            n = q.end();
            if (fib) n = wxlgGetInfoStrFiberID(fiber, prefix, n);
        } else {
            int k = snprintf(prefix, WXLG_PREFIX_SIZE, "]%s %s[%s] [%s %d] [ecid: %.*s] ", "\n", "", date,
                             wxSeverityName(sev), static_cast<int>(number), static_cast<int>(ecid.len),
                             ecid.ptr ? ecid.ptr : "");
            if (k < 0) k = 0;
            n = static_cast<uint32_t>(k) < WXLG_PREFIX_SIZE ? static_cast<uint32_t>(k) : WXLG_PREFIX_SIZE - 1;
        }
    } else {
        p.tx(url);
        if (ezh) {
            p.str("]\n");
            x_EzhHead(p, date, number, module, sev);
            p.str("] [ecid: ");
            p.tx(ecid);
            p.str("] ");
            n = p.end();
            if (fib) n = wxlgGetInfoStrFiberID(fiber, prefix, n);
        } else {
            p.str("] \n");
            x_LegacyHead(p, date, number, sev);
            p.str("] [ecid: ");
            p.tx(ecid);
            p.str("] ");
            n = p.end();
        }
    }
    if (debug)
        snprintf(debugPrefix, WXLG_PREFIX_SIZE,
                 "%s[%s] [req-info] [ecid: %.*s] [client: %.*s] [host: %.*s] [url: %.*s] %s%s[%s] [%s %d] [ecid: %.*s] ",
                 " ", date, static_cast<int>(ecid.len), ecid.ptr ? ecid.ptr : "", static_cast<int>(client.len),
                 client.ptr ? client.ptr : "", static_cast<int>(host.len), host.ptr ? host.ptr : "",
                 static_cast<int>(url.len), url.ptr ? url.ptr : "", "\n", " ", date, wxSeverityName(sev),
                 static_cast<int>(number), static_cast<int>(ecid.len), ecid.ptr ? ecid.ptr : "");
    return n;
}
#pragma GCC diagnostic pop

// ---------------------------------------------------------------------------
// Ezh XML

void wxlgLDMLogging(const char *text, uint32_t textLen, uint32_t number, int severity, Fiber *fiber,
                    const wxlgelReqT *req, int module, const char *extra1, uint32_t extra1Len, const char *extra2,
                    uint32_t extra2Len)
{
    const int sev = x_Sev(severity);
    pddmMsg *m = pddmCreateMsg(&globalCfg.ezhLibHandle);
    if (!m) return;
    pddmSetComponentId(m, "VAZ");
    pddmSetMessageType(m, WX2LDMErrorType[sev]);
    pddmSetMessageLevel(m, WX2LDMErrorLevel[sev]);
    pddmSetModuleId(m, wxModuleName(module));
    char id[20];
    snprintf(id, sizeof id, "%d", static_cast<int>(number));
    pddmSetMessageId(m, id);

    pddmArg args[4];
    uint32_t na = 0;
    const char *ecidText = "-";
    const XMLCfg_EventLogT *el = x_EventLog();
    if (el && XMLCfg_Shared(el->ecid)) {
        wxlgECID *rec = req && req->present ? req->ecid : nullptr;
        if (!rec || !rec->bECIDSet) {
            pddmSetExecContextId(m, "-", 1);
        } else {
            if (!rec->bEventLogged || (!rec->bCompleteReqInfoLogged && rec->isECIDFinal)) {
                pddmSetHostNwAddr(m, req->client.ptr ? req->client.ptr : "", req->client.len);
                pddmSetHostId(m, req->host.ptr ? req->host.ptr : "", req->host.len);
                pddmSetMessageGroup(m, "req-info");
                args[na++] = {"URL", 3, req->url.ptr ? req->url.ptr : "", req->url.len};
                if (rec->isECIDFinal) rec->bCompleteReqInfoLogged = 1;
            }
            ecidText = wxlgGetECIDStr(rec);
            pddmSetExecContextId(m, ecidText, static_cast<uint32_t>(strlen(ecidText)));
            rec->bEventLogged = 1;
        }
    }
    if (wxdgevtIsMarked(number)) wxlgevtd(number, ecidText);
    pddmSetMessageText(m, text, textLen);
    if (extra1) args[na++] = {"ExtraMSG1", 9, extra1, extra1Len};
    if (extra2) args[na++] = {"ExtraMSG2", 9, extra2, extra2Len};
    args[na] = {nullptr, 0, nullptr, 0};
    pddmSetMessageArgs(m, args);
    (void)fiber;
    pddmWrite(&globalCfg.ezhLogHandle, m);
    pddmDestroyMsg(m);
}
