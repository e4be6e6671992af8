// Start, stop and restart of the cluster's cache servers from any one
// member's administration interface: the own member in place, the others
// through their administration servers, one member, a list or all, at
// once or paced in a background run of the own server.
#include "admin/cgi/acgi.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "admin/server/wxad.h"
#include "config/admcfg.h"
#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
enum : size_t { kSuccessLen = 9, kErrorLen = 7 };
enum : int { kRestartWaits = 180 };
enum : unsigned { kMaxPort = 65535 };

const char kNoEndpoint[] = "Unable to determine hostname or administration port";
const char kNoPeer[] = "Error communicating with remote admin server";
const char kRawStart[] = "/marlpostadmin?SCREEN_ID=CGA&ACTION=RawStart";

// What each kind sends, is called in XML replies and runs in the
// background.
const struct {
    const char *xmlName;
    const char *path;
    const char *listAction;
    const char *allAction;
} kKinds[] = {
    {"START", kRawStart, "Start+List", "Start+All"},
    {"STOP", "/marlpostadmin?SCREEN_ID=CGA&ACTION=RawStop", "Stop+List", "Stop+All"},
    {"STOPABORT", "/marlpostadmin?SCREEN_ID=CGA&ACTION=RawStopAbort", "StopAbort+List", "StopAbort+All"},
    {"RESTART", "/marlpostadmin?SCREEN_ID=CGA.Operations&ACTION=Restart+Raw", "Restart+List", "Restart+All"},
};

const char *x_Attr(const VezNode *e, const char *name)
{
    return e ? static_cast<const char *>(VezGetAttribute(e, name)) : nullptr;
}

int x_ProcessManagerMode(void) { return (g_ServPrefs.flags & (ServPrefsFlagKrav | ServPrefsFlagU)) != 0; }

// The first ADMINISTRATION listener of the element's first MULTIPORT.
VezNode *x_Listener(VezNode *cache, const char *portType)
{
    VezNode *multi = VezGetFirstElementChild(cache, "MULTIPORT");
    for (VezNode *l = VezGetFirstElementChild(multi, "LISTEN"); l; l = VezGetNextElementSibling(l, "LISTEN")) {
        const char *type = x_Attr(l, "PORTTYPE");
        if (type && strcmp(type, portType) == 0) return l;
    }
    return nullptr;
}

// A decimal port of at most 16 bits; 0 when the text is none.
uint16_t x_Port(const char *text)
{
    if (!text || *text < '0' || *text > '9') return 0;
    char *end = nullptr;
    errno = 0;
    const unsigned long v = strtoul(text, &end, 10);
    if (errno || *end || v > kMaxPort) return 0;
    return static_cast<uint16_t>(v);
}

// The text with the few tags the servers write into their own result
// texts kept and everything else escaped: a peer's answer is shown, never
// run, in the administrator's browser.
void x_AppendPeerText(ACGI_SB *out, const char *text)
{
    static const char *const kKept[] = {"&lt;PRE&gt;", "&lt;/PRE&gt;", "&lt;BR&gt;", "&lt;br&gt;"};
    static const char *const kAs[] = {"<PRE>", "</PRE>", "<BR>", "<br>"};
    const char *e = encodeString(text);
    while (*e) {
        size_t k = 0;
        while (k < 4 && strncmp(e, kKept[k], strlen(kKept[k])) != 0) ++k;
        if (k < 4) {
            ACGI_SBAppendString(out, kAs[k]);
            e += strlen(kKept[k]);
            continue;
        }
        const char *next = strchr(e + 1, '&');
        const size_t n = next ? static_cast<size_t>(next - e) : strlen(e);
        ACGI_SBAppendFormatString(out, "%.*s", static_cast<int>(n), e);
        e += n;
    }
}

// Appends the member's heading.
void x_Heading(ACGI_SB *out, const char *name) { ACGI_SBAppendFormatString(out, "<h3>%s:</h3>\n", encodeString(name)); }

// The operation on one member, its messages appended; 1 on success.
int x_OperateOn(VezCtx *doc, VezNode *cache, uint32_t id, uint32_t ownId, int kind, ACGI_SB *out)
{
    ACGI_NodeInfo info;
    const int own = id == ownId;
    if (!x_CGA_Operations_Get_NodeInfo(doc, cache, own, &info)) {
        ACGI_SBAppendString(out, kNoEndpoint);
        return 0;
    }
    x_Heading(out, info.name);
    if (own && kind == ACGI_OpStart && x_ProcessManagerMode()) {
        char text[wxadStartTextSize];
        const int ok = AdminServ_StartCacheServer(text, sizeof text);
        x_AppendPeerText(out, text);
        return ok;
    }
    if (own && (kind == ACGI_OpStop || kind == ACGI_OpStopAbort)) {
        ACGI_SB text;
        ACGI_SBInit(&text);
        const int ok = AdminServ_StopCacheServer(&text, kind == ACGI_OpStop ? 1 : 0);
        ACGI_SBAppendString(out, text.data);
        ACGI_SBFree(&text);
        return ok;
    }
    if (own && kind == ACGI_OpRestart) return x_CGA_Operations_Restart_Local(doc, cache, out);
    // A peer, or the own start outside the process manager, which the own
    // server performs as it does a peer's.
    ACGI_SB reply;
    ACGI_SBInit(&reply);
    int ok = 0;
    if (MakeHttpRequest(info.host, info.port, kKinds[kind].path, &reply, info.sslType, info.walletLocation,
                        info.walletPassword) != HTTPReq_OK)
        ACGI_SBAppendString(out, kNoPeer);
    else
        ok = x_CGA_Operations_PeerResult(reply.data, out);
    ACGI_SBFree(&reply);
    return ok;
}

uint32_t x_OwnId(VezCtx *doc)
{
    uint32_t id = 0;
    if (!XMLCfg_GetMyCacheNode(doc, &id)) return 0;
    return id;
}
}  // namespace

// ---------------------------------------------------------------------------
// Shared pieces

uint32_t x_CGA_Operations_Number(const char *text)
{
    if (!text) return 0;
    const long v = strtol(text, nullptr, 10);
    return v > 0 && v < INT32_MAX ? static_cast<uint32_t>(v) : 0;
}

void x_CGA_Operations_PrintRunPage(int ok, const ACGI_SB *out)
{
    if (ok) ACGI_PrintTemplate<"CGA.Success_with_Callback.html">(static_cast<const char *>(out->data));
    else ACGI_PrintTemplate<"CGA.Error_with_Callback.html">(static_cast<const char *>(out->data));
}

namespace {
// A member's endpoint of one port type, read alike for every type.
int x_GetPortNodeInfo(VezCtx *doc, VezNode *cache, int isOwn, const char *portType, ACGI_NodeInfo *info)
{
    memset(info, 0, sizeof *info);
    if (!cache) return 0;
    info->name = x_Attr(cache, "NAME");
    info->host = x_Attr(cache, "HOSTNAME");
    info->productHome = x_Attr(cache, "TAVRINHOME");
    info->needsMerge = x_Attr(cache, "NEEDS_MERGE") != nullptr;
    VezNode *listen = x_Listener(cache, portType);
    if (!info->name || !info->host || !listen) return 0;
    info->port = x_Port(x_Attr(listen, "PORT"));
    if (!info->port) return 0;
    const char *addr = x_Attr(listen, "IPADDR");
    if (addr && *addr && strcasecmp(addr, "ANY") != 0) info->host = addr;
    const char *ssl = x_Attr(listen, "SSLENABLED");
    info->sslType = ssl && strcmp(ssl, "NONE") != 0 ? ssl : nullptr;
    if (info->sslType) {
        VezNode *wallet = nullptr;
        if (isOwn) {
            wallet = VezGetFirstElementChild(listen, nullptr);
        } else {
            uint32_t id = 0;
            wallet = VezGetFirstElementChild(XMLCfg_GetMyCacheNode(doc, &id), "OSWALLET");
        }
        const char *text = nullptr;
        if (wallet && GetWalletLocation_x(wallet, &text)) info->walletLocation = text;
    }
    return 1;
}
}  // namespace

int x_CGA_Operations_Get_NodeInfo(VezCtx *doc, VezNode *cache, int isOwn, ACGI_NodeInfo *info)
{
    return x_GetPortNodeInfo(doc, cache, isOwn, "ADMINISTRATION", info);
}

int x_CGA_Operations_Get_MgmtNodeInfo(VezCtx *doc, VezNode *cache, int isOwn, ACGI_NodeInfo *info)
{
    return x_GetPortNodeInfo(doc, cache, isOwn, "STATISTICS", info);
}

int x_CGA_Operations_XML_RespRequested(ACGI_NVPair *pairs, int count)
{
    const char *t = ACGI_GetParamValue("response_type", pairs, count);
    return t && strlen(t) == 3 && strcasecmp(t, "xml") == 0;
}

void x_CGA_Operations_XML_StartResp(ACGI_SB *sb)
{
    ACGI_SBResetString(sb);
    ACGI_SBAppendString(sb, "<?xml version=\"1.0\"?>\n<!DOCTYPE MQADMIN SYSTEM \"mqadmin.dtd\">\n"
                            "<MQADMIN DTD_VERSION=\"1.0\">\n");
}

void x_CGA_Operations_XML_EndResp(ACGI_SB *sb) { ACGI_SBAppendString(sb, "</MQADMIN>\n"); }

void x_CGA_Operations_XML_AppendOp(ACGI_SB *sb, const char *name, uint32_t cacheId, const char *result,
                                   const char *message)
{
    if (!name || !result) return;
    ACGI_SBAppendFormatString(sb, "  <OPERATION NAME=\"%s\">\n", encodeString(name));
    ACGI_SBAppendFormatString(sb, "    <PARAM NAME=\"CACHEID\" VALUE=\"%u\"/>\n", cacheId);
    ACGI_SBAppendFormatString(sb, "    <ENTRY NAME=\"RESULT\" VALUE=\"%s\"/>\n", encodeString(result));
    if (message) ACGI_SBAppendFormatString(sb, "    <ENTRY NAME=\"MESSAGE\" VALUE=\"%s\"/>\n", encodeString(message));
    ACGI_SBAppendString(sb, "  </OPERATION>\n");
}

void x_CGA_Operations_XML_SingleResp(const char *name, uint32_t cacheId, const char *result, const char *message)
{
    ACGI_SB sb;
    ACGI_SBInit(&sb);
    x_CGA_Operations_XML_StartResp(&sb);
    x_CGA_Operations_XML_AppendOp(&sb, name, cacheId, result, message);
    x_CGA_Operations_XML_EndResp(&sb);
    ACGI_PrintXML(sb.data);
    ACGI_SBFree(&sb);
}

int x_CGA_Operations_PeerResult(const char *reply, ACGI_SB *out)
{
    if (!reply) return 0;
    // The one line without the line end that the page template gives it.
    size_t n = strlen(reply);
    while (n && (reply[n - 1] == '\n' || reply[n - 1] == '\r')) --n;
    ACGI_SB line;
    ACGI_SBInit(&line);
    ACGI_SBAppendFormatString(&line, "%.*s", static_cast<int>(n), reply);
    const char *text = line.data;
    int ok = 0;
    if (strncmp(text, "Success: ", kSuccessLen) == 0) {
        text += kSuccessLen;
        ok = 1;
    } else if (strncmp(text, "Error: ", kErrorLen) == 0) {
        text += kErrorLen;
    }
    x_AppendPeerText(out, text);
    ACGI_SBFree(&line);
    return ok;
}

uint32_t x_CGA_Operations_NextListId(const char **cursor)
{
    const char *p = *cursor;
    if (!p || !*p) return 0;
    const char *caret = strchr(p, '^');
    const size_t n = caret ? static_cast<size_t>(caret - p) : strlen(p);
    char item[16];
    if (n == 0 || n >= sizeof item) return 0;
    memcpy(item, p, n);
    item[n] = '\0';
    const long v = strtol(item, nullptr, 10);
    if (v <= 0 || v > INT32_MAX) return 0;
    *cursor = caret ? caret + 1 : p + n;
    return static_cast<uint32_t>(v);
}

int x_CGA_Operations_Restart_Local(VezCtx *doc, VezNode *own, ACGI_SB *out)
{
    ACGI_SB stop;
    ACGI_SBInit(&stop);
    pid_t pid = 0;
    if (Aserv_IsQuenvarRunning(&pid)) {
        if (!AdminServ_StopCacheServer(&stop, 1)) {
            ACGI_SBAppendString(out, stop.data);
            ACGI_SBFree(&stop);
            return 0;
        }
        // The stop function has waited already; a process that lingers
        // beyond it is given three more minutes.
        if (pid > 0 && kill(pid, 0) == 0) {
            int gone = 0;
            for (int i = 0; i <= kRestartWaits && !gone; ++i) {
                sleep(1);
                gone = kill(pid, 0) != 0;
            }
            if (!gone) {
                ACGI_SBAppendFormatString(out, "Timeout waiting for process %d to terminate", static_cast<int>(pid));
                ACGI_SBFree(&stop);
                return 0;
            }
        }
    }
    ACGI_SBAppendString(out, stop.data);
    ACGI_SBFree(&stop);
    ACGI_SBAppendString(out, "<BR>");
    ACGI_NodeInfo info;
    if (!x_CGA_Operations_Get_NodeInfo(doc, own, 1, &info)) {
        ACGI_SBAppendString(out, kNoEndpoint);
        return 0;
    }
    if (x_ProcessManagerMode()) {
        char text[wxadStartTextSize];
        const int ok = AdminServ_StartCacheServer(text, sizeof text);
        x_AppendPeerText(out, text);
        return ok;
    }
    ACGI_SB reply;
    ACGI_SBInit(&reply);
    int ok = 0;
    if (MakeHttpRequest(info.host, info.port, kRawStart, &reply, info.sslType, info.walletLocation,
                        info.walletPassword) != HTTPReq_OK)
        ACGI_SBAppendString(out, kNoPeer);
    else
        ok = x_CGA_Operations_PeerResult(reply.data, out);
    ACGI_SBFree(&reply);
    return ok;
}

int CGA_Operations_Offline_Operation(VezCtx *doc, uint32_t interval, const char *action, const char *cacheList)
{
    uint32_t id = 0;
    ACGI_NodeInfo info;
    if (!x_CGA_Operations_Get_NodeInfo(doc, XMLCfg_GetMyCacheNode(doc, &id), 1, &info)) {
        ACGI_PrintTemplate<"CGA.Error_with_Callback.html">(kNoEndpoint);
        return 0;
    }
    ACGI_SB path;
    ACGI_SBInit(&path);
    if (cacheList) {
        // The list travels in the query: only its digits and separators.
        ACGI_SB list;
        ACGI_SBInit(&list);
        for (const char *p = cacheList; *p; ++p) {
            const char c[2] = {*p, '\0'};
            if ((*p >= '0' && *p <= '9')) ACGI_SBAppendString(&list, c);
            else if (*p == '^') ACGI_SBAppendString(&list, "%5E");
            else break;
        }
        ACGI_SBAppendFormatString(&path,
                                  "/marlpostadmin?SCREEN_ID=CGA.Operations&ACTION=%s&interval=%u&cache_list=%s"
                                  "&offline=TRUE",
                                  action, interval, list.data);
        ACGI_SBFree(&list);
    } else {
        ACGI_SBAppendFormatString(&path, "/marlpostadmin?SCREEN_ID=CGA.Operations&ACTION=%s&interval=%u&offline=TRUE",
                                  action, interval);
    }
    const int r = MakeHttpRequestNoWait(info.host, info.port, path.data, info.sslType, info.walletLocation,
                                        info.walletPassword);
    ACGI_SBFree(&path);
    if (r != HTTPReq_OK) {
        ACGI_PrintTemplate<"CGA.Error_with_Callback.html">("Error initiating operation");
        return 0;
    }
    ACGI_PrintTemplate<"CGA.Success_with_Callback.html">("Operation initiated");
    return 1;
}

// ---------------------------------------------------------------------------
// The handlers

int CGA_Operations_Op_Selected(VezCtx *doc, ACGI_NVPair *pairs, int count, int kind)
{
    const int xml = x_CGA_Operations_XML_RespRequested(pairs, count);
    const char *idText = ACGI_GetParamValue("cache_id", pairs, count);
    if (!idText) {
        if (xml) x_CGA_Operations_XML_SingleResp(kKinds[kind].xmlName, 0, "ERROR", "No Cache Selected");
        else ACGI_PrintTemplate<"CGA.Error.html">("No Cache Selected");
        return 0;
    }
    const uint32_t id = x_CGA_Operations_Number(idText);
    const uint32_t ownId = x_OwnId(doc);
    VezNode *cache = id ? XMLCfg_GetCacheNodeByID(doc, static_cast<int32_t>(id)) : nullptr;
    if (!cache) {
        if (xml)
            x_CGA_Operations_XML_SingleResp(kKinds[kind].xmlName, id, "ERROR",
                                            "Unable to find selected node in XML file");
        else ACGI_PrintTemplate<"CGA.Error.html">("Unable to find selected node in XML file");
        return 0;
    }
    ACGI_SB out;
    ACGI_SBInit(&out);
    const int ok = x_OperateOn(doc, cache, id, ownId, kind, &out);
    if (xml) x_CGA_Operations_XML_SingleResp(kKinds[kind].xmlName, id, ok ? "SUCCESS" : "ERROR", nullptr);
    else x_CGA_Operations_PrintRunPage(ok, &out);
    ACGI_SBFree(&out);
    return ok;
}

int CGA_Operations_Op_List(VezCtx *doc, ACGI_NVPair *pairs, int count, int kind)
{
    const uint32_t interval = x_CGA_Operations_Number(ACGI_GetParamValue("interval", pairs, count));
    const int offline = ACGI_GetParamExists("offline", pairs, count);
    const char *list = ACGI_GetParamValue("cache_list", pairs, count);
    if (interval && !offline) return CGA_Operations_Offline_Operation(doc, interval, kKinds[kind].listAction, list ? list : "");
    const uint32_t ownId = x_OwnId(doc);
    ACGI_SB out;
    ACGI_SBInit(&out);
    int ok = 1, handled = 0;
    const char *cursor = list;
    for (uint32_t id = x_CGA_Operations_NextListId(&cursor); id; id = x_CGA_Operations_NextListId(&cursor)) {
        VezNode *cache = XMLCfg_GetCacheNodeByID(doc, static_cast<int32_t>(id));
        if (!cache) {
            ok = 0;
            continue;
        }
        if (handled++ && interval) sleep(interval);
        if (!x_OperateOn(doc, cache, id, ownId, kind, &out)) ok = 0;
        ACGI_SBAppendString(&out, "\n<hr>\n");
    }
    if (out.length == 0) {
        ACGI_PrintTemplate<"CGA.Error.html">("No matching caches in list found in XML file");
        ok = 0;
    } else {
        x_CGA_Operations_PrintRunPage(ok, &out);
    }
    ACGI_SBFree(&out);
    return ok;
}

int CGA_Operations_Op_All(VezCtx *doc, ACGI_NVPair *pairs, int count, int kind)
{
    const uint32_t interval = x_CGA_Operations_Number(ACGI_GetParamValue("interval", pairs, count));
    const int offline = ACGI_GetParamExists("offline", pairs, count);
    if (interval && !offline) return CGA_Operations_Offline_Operation(doc, interval, kKinds[kind].allAction, nullptr);
    if (!XMLCfg_GetCacheNodeByID(doc, 1)) {
        ACGI_PrintTemplate<"CGA.Error.html">("No caches found in XML file");
        return 0;
    }
    const uint32_t ownId = x_OwnId(doc);
    ACGI_SB out;
    ACGI_SBInit(&out);
    int ok = 1;
    for (uint32_t id = 1;; ++id) {
        VezNode *cache = XMLCfg_GetCacheNodeByID(doc, static_cast<int32_t>(id));
        if (!cache) break;
        if (!x_OperateOn(doc, cache, id, ownId, kind, &out)) ok = 0;
        ACGI_SBAppendString(&out, "\n<hr>\n");
        if (interval && XMLCfg_GetCacheNodeByID(doc, static_cast<int32_t>(id + 1))) sleep(interval);
    }
    x_CGA_Operations_PrintRunPage(ok, &out);
    ACGI_SBFree(&out);
    return ok;
}

int CGA_Operations_Start_Selected(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return CGA_Operations_Op_Selected(doc, pairs, count, ACGI_OpStart);
}

int CGA_Operations_Stop_Selected(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *action = ACGI_GetParamValue("ACTION", pairs, count);
    const int orderly = action && strcmp(action, "Stop Selected") == 0;
    return CGA_Operations_Op_Selected(doc, pairs, count, orderly ? ACGI_OpStop : ACGI_OpStopAbort);
}

int CGA_Operations_Restart_Selected(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return CGA_Operations_Op_Selected(doc, pairs, count, ACGI_OpRestart);
}

int CGA_Operations_Start_List(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return CGA_Operations_Op_List(doc, pairs, count, ACGI_OpStart);
}

int CGA_Operations_Stop_List(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return CGA_Operations_Op_List(doc, pairs, count, ACGI_OpStop);
}

int CGA_Operations_Restart_List(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return CGA_Operations_Op_List(doc, pairs, count, ACGI_OpRestart);
}

int CGA_Operations_Start_All(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return CGA_Operations_Op_All(doc, pairs, count, ACGI_OpStart);
}

int CGA_Operations_Stop_All(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *action = ACGI_GetParamValue("ACTION", pairs, count);
    const int orderly = action && strcmp(action, "Stop All") == 0;
    return CGA_Operations_Op_All(doc, pairs, count, orderly ? ACGI_OpStop : ACGI_OpStopAbort);
}

int CGA_Operations_Restart_All(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return CGA_Operations_Op_All(doc, pairs, count, ACGI_OpRestart);
}

int CGA_Operations_Restart_Raw(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    uint32_t id = 0;
    ACGI_SB out, text;
    ACGI_SBInit(&out);
    ACGI_SBInit(&text);
    const int ok = x_CGA_Operations_Restart_Local(doc, XMLCfg_GetMyCacheNode(doc, &id), &out);
    ACGI_SBAppendFormatString(&text, "%s%s", ok ? "Success: " : "Error: ", out.data);
    ACGI_PrintTemplate<"CGA.Blank.html">(static_cast<const char *>(text.data));
    ACGI_ResponseKind = ACGI_ResponseText;
    ACGI_SBFree(&text);
    ACGI_SBFree(&out);
    return 1;
}

}  // namespace marlposta
