// The operations status pages: the short status text each administration
// server gives about its own member, and the operations page that asks
// every member for it and shows one row per member with the operation it
// needs, as HTML or as an XML reply.
#include "admin/cgi/acgi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admin/server/wxad.h"
#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
enum : size_t { kFieldRoom = 32, kFields = 5 };
enum : int64_t { kDay = 86400, kHour = 3600, kMinute = 60 };
const char kStatusPath[] = "/marlpostadmin?SCREEN_ID=CGA.Operations&ACTION=Show";

const char *x_Attr(const VezNode *e, const char *name)
{
    return e ? static_cast<const char *>(VezGetAttribute(e, name)) : nullptr;
}

const char *x_DtdVersion(VezCtx *doc)
{
    return x_Attr(ACGI_GetSingleDescendantElement(doc, "VERSION"), "DTD_VERSION");
}

// The row's texts per decision: HTML operation and XML result.
struct x_Row {
    const char *html;
    const char *xml;
    int         nameInHtml;   // the HTML text takes the member's name
};

x_Row x_Decide(int own, int pending, uint32_t liveSum, const ACGI_PeerStatus &s)
{
    if (own && pending) return {"Apply Changes", "APPLY_CHANGES", 0};
    if (s.reachable && s.checksum == liveSum) {
        if (s.stateKnown && s.adminRestartNeeded) return {"Restart Marlpost Manager", "ADMIN_RESTART", 0};
        if (s.stateKnown && s.running && s.restartNeeded) return {"Restart Marlpost", "CACHE_RESTART", 0};
        if (s.stateKnown && !s.restartNeeded) return {s.running ? "&nbsp;" : "Start Marlpost", "CURRENT", 0};
        if (s.stateKnown) return {"Start Marlpost", "CACHE_RESTART", 0};
        return {s.running ? "&nbsp;" : "Start Marlpost", "CURRENT", 0};
    }
    if (s.reachable && s.versionCompatible) {
        if (!s.needsMerge) return {"Propagate configuration", "PROPAGATE", 0};
        if (pending) return {"&nbsp;", "CURRENT", 0};
        return {"Retrieve cache-specific configuration from %s", "RETRIEVE_CONFIGURATION", 1};
    }
    if (s.reachable) return {"Incompatible software version", "INCOMPATIBLE_VERSION", 0};
    if (s.authRefused) return {"Synchronize Administrator password", "ERROR_FORBIDDEN", 0};
    return {"?", "UNKNOWN", 0};
}

// Copies at most kFieldRoom - 1 bytes of a field.
void x_Keep(char *to, const char *from, size_t n)
{
    if (n >= kFieldRoom) n = kFieldRoom - 1;
    memcpy(to, from, n);
    to[n] = '\0';
}
}  // namespace

void x_CGA_Operations_Local_Status(VezCtx *doc, ACGI_NVPair *pairs, int count, ACGI_LocalStatus *status)
{
    (void)pairs;
    (void)count;
    int32_t age = -1;
    uint32_t sum = 0;
    int config = ACGI_ConfigUnknown;
    // A look-up that fails prints its error page; the status is the
    // caller's to show, so the page is dropped.
    const int32_t printed = ACGI_sb_Response.length;
    // The cache server answers only with the administrator's credentials;
    // without them its state stays unknown.
    if (ACGI_GetAuthorization()) {
        config = ACGI_NeedsRestart(doc, &age, &sum);
    } else {
        sum = XMLCfg_ChecksumFile(ACGI_GetQuenvarXMLFullPath());
        config = Aserv_IsQuenvarRunning(nullptr) ? ACGI_ConfigUnknown : ACGI_ConfigCacheDown;
    }
    status->running = config != ACGI_ConfigCacheDown;
    status->checksum = sum;
    status->uptime = !status->running ? -1 : config == ACGI_ConfigUnknown ? -2 : age;
    status->restartNeeded = config == ACGI_ConfigRestartNeeded;
    ACGI_SBResetStringLen(&ACGI_sb_Response, printed);
    // The one page kept: a listener of this cache that cannot be read
    // leaves no status to show, and the page answers with the reason.
    status->adminRestartNeeded = ACGI_NeedsAdminRestart(doc);
    status->stateKnown = status->adminRestartNeeded || config == ACGI_ConfigRestartNeeded ||
                         config == ACGI_ConfigAppliedDynamically || config == ACGI_ConfigCurrent;
}

int x_CGA_Operations_ReadPeerStatus(VezCtx *doc, VezNode *cache, const char *text, ACGI_PeerStatus *status)
{
    const char *field[kFields] = {};
    size_t length[kFields] = {};
    size_t n = 0;
    for (const char *p = text ? text : ""; *p && n < kFields;) {
        const size_t skip = strspn(p, "\r\n");
        p += skip;
        if (!*p) break;
        const size_t len = strcspn(p, "\r\n");
        field[n] = p;
        length[n++] = len;
        p += len;
    }
    if (n < 3) return 0;
    char uptime[kFieldRoom], sum[kFieldRoom], state[kFieldRoom];
    x_Keep(uptime, field[0], length[0]);
    x_Keep(sum, field[1], length[1]);
    x_Keep(state, field[2], length[2]);
    char *end = nullptr;
    errno = 0;
    const unsigned long long checksum = strtoull(sum, &end, 10);
    if (sum[0] < '0' || sum[0] > '9' || *end || errno || checksum > UINT32_MAX) return 0;
    status->checksum = static_cast<uint32_t>(checksum);
    if (n > 3) {
        const char *mine = x_DtdVersion(doc);
        status->versionCompatible =
            mine && strlen(mine) == length[3] && strncmp(mine, field[3], length[3]) == 0;
        if (status->versionCompatible && n > 4) {
            const char *home = x_Attr(cache, "TAVRINHOME");
            if (!home || strlen(home) != length[4] || strncmp(home, field[4], length[4]) != 0)
                status->needsMerge = 1;
        }
    }
    if (uptime[0] >= '0' && uptime[0] <= '9') {
        status->running = 1;
        status->uptime = static_cast<int32_t>(strtol(uptime, nullptr, 10));
    } else if (strncmp(uptime, "DOWN", 4) == 0) {
        status->running = 0;
        status->uptime = -1;
    } else {
        status->running = 1;
    }
    if (state[0] == '\0' || state[0] == '?') {
        status->stateKnown = 0;
    } else {
        status->stateKnown = 1;
        if (strcmp(state, "current") == 0) status->restartNeeded = 0;
        else if (strcmp(state, "admin") == 0) status->adminRestartNeeded = 1;
    }
    return 1;
}

int CGA_Operations_Cluster_Status(VezCtx *doc, ACGI_NVPair *pairs, int count, VezNode *cache, int isOwn,
                                  ACGI_PeerStatus *status)
{
    memset(status, 0, sizeof *status);
    status->uptime = -2;
    status->restartNeeded = 1;
    status->needsMerge = x_Attr(cache, "NEEDS_MERGE") != nullptr;
    if (isOwn) {
        ACGI_LocalStatus local;
        x_CGA_Operations_Local_Status(doc, pairs, count, &local);
        status->reachable = 1;
        status->running = local.running;
        status->uptime = local.running ? local.uptime : -1;
        status->checksum = local.checksum;
        status->restartNeeded = local.restartNeeded;
        status->adminRestartNeeded = local.adminRestartNeeded;
        status->stateKnown = local.stateKnown;
        status->versionCompatible = 1;
        return 1;
    }
    ACGI_NodeInfo info;
    if (!x_CGA_Operations_Get_NodeInfo(doc, cache, 0, &info)) return 0;
    ACGI_SB reply;
    ACGI_SBInit(&reply);
    const int r = MakeHttpRequest(info.host, info.port, kStatusPath, &reply, info.sslType, info.walletLocation,
                                  info.walletPassword);
    int ok = 0;
    if (r == HTTPReq_Authorization) status->authRefused = 1;
    else if (r == HTTPReq_OK) ok = x_CGA_Operations_ReadPeerStatus(doc, cache, reply.data, status);
    ACGI_SBFree(&reply);
    status->reachable = ok;
    return ok;
}

void x_CGA_Operations_UptimeText(int64_t uptime, ACGI_SB *sb)
{
    if (uptime == -1) {
        ACGI_SBAppendString(sb, "DOWN");
        return;
    }
    if (uptime < 0) {
        ACGI_SBAppendString(sb, "?");
        return;
    }
    const uint64_t days = static_cast<uint64_t>(uptime / kDay);
    const int64_t rest = uptime % kDay;
    if (days) ACGI_SBAppendFormatString(sb, "%llud ", static_cast<unsigned long long>(days));
    ACGI_SBAppendFormatString(sb, "%02u:%02u:%02u", static_cast<unsigned>(rest / kHour),
                              static_cast<unsigned>(rest % kHour / kMinute), static_cast<unsigned>(rest % kMinute));
}

int CGA_Operations_Single_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    ACGI_LocalStatus s;
    const int32_t printed = ACGI_sb_Response.length;
    x_CGA_Operations_Local_Status(doc, pairs, count, &s);
    if (ACGI_sb_Response.length != printed) return 0;
    char first[kFieldRoom];
    if (!s.running) snprintf(first, sizeof first, "DOWN");
    else if (s.uptime < 0) snprintf(first, sizeof first, "N/A");
    else snprintf(first, sizeof first, "%d", static_cast<int>(s.uptime));
    const char *state = !s.stateKnown ? "?" : s.adminRestartNeeded ? "admin" : s.restartNeeded ? "restart" : "current";
    uint32_t id = 0;
    const char *home = x_Attr(XMLCfg_GetMyCacheNode(doc, &id), "TAVRINHOME");
    if (!home) home = Env_GetTavrinHome();
    const char *version = x_DtdVersion(doc);
    ACGI_SB text;
    ACGI_SBInit(&text);
    ACGI_SBAppendFormatString(&text, "%s\n%u\n%s", first, s.checksum, state);
    ACGI_SBAppendFormatString(&text, "\n%s\n%s", version ? version : "", home ? home : "");
    ACGI_PrintTemplate<"CGA.Blank.html">(static_cast<const char *>(text.data));
    ACGI_ResponseKind = ACGI_ResponseText;
    ACGI_SBFree(&text);
    return 1;
}

int CGA_Operations_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *refreshText = ACGI_GetParamValue("refresh", pairs, count);
    int refresh = -1;
    if (refreshText && *refreshText >= '0' && *refreshText <= '9') {
        const long v = strtol(refreshText, nullptr, 10);
        if (v >= 1 && v < INT32_MAX) refresh = static_cast<int>(v);
    }
    const uint32_t liveSum = XMLCfg_ChecksumFile(ACGI_GetQuenvarXMLFullPath());
    const int xml = x_CGA_Operations_XML_RespRequested(pairs, count);
    uint32_t ownId = 0;
    VezNode *ownNode = XMLCfg_GetMyCacheNode(doc, &ownId);
    // Edits pending: the configuration status is 0 exactly when the
    // pending file exists.
    const int pending = Platform_IsAFile(ACGI_GetTmpFileFullPath());

    ACGI_SB rows, reply;
    ACGI_SBInit(&rows);
    ACGI_SBInit(&reply);
    if (xml) x_CGA_Operations_XML_StartResp(&reply);
    int caches = 0, retrieve = 0, adminRestart = 0, propagate = 0;
    uint32_t id = 0;
    for (VezNode *c = VezGetFirstElementChild(VezGetDocumentElement(doc), "CACHE"); c;
         c = VezGetNextElementSibling(c, "CACHE")) {
        ++caches;
        ++id;
        const char *name = x_Attr(c, "NAME");
        if (!name) continue;
        const int own = id == ownId;
        ACGI_PeerStatus s;
        const int32_t printed = ACGI_sb_Response.length;
        (void)CGA_Operations_Cluster_Status(doc, pairs, count, c, own, &s);
        if (own && ACGI_sb_Response.length != printed) {
            // This cache's status could not be read: its error page answers.
            ACGI_SBFree(&rows);
            ACGI_SBFree(&reply);
            return 0;
        }
        if (s.needsMerge && !pending && s.versionCompatible) retrieve = 1;
        if (s.adminRestartNeeded) adminRestart = 1;
        if (s.reachable && s.checksum != liveSum && !s.needsMerge && s.versionCompatible) propagate = 1;
        const x_Row row = x_Decide(own, pending, liveSum, s);
        if (xml) {
            ACGI_SBAppendFormatString(&reply, "  <OPERATION NAME=\"STATUS\">\n    <PARAM NAME=\"CACHEID\" VALUE=\"%u\"/>\n"
                                              "    <ENTRY NAME=\"RESULT\" VALUE=\"%s\"/>\n",
                                      id, row.xml);
            if (s.uptime >= 0) ACGI_SBAppendFormatString(&reply, "    <ENTRY NAME=\"UPTIME\" VALUE=\"%d\"/>\n", s.uptime);
            else ACGI_SBAppendFormatString(&reply, "    <ENTRY NAME=\"UPTIME\" VALUE=\"%s\"/>\n",
                                           s.uptime == -1 ? "DOWN" : "UNKNOWN");
            ACGI_SBAppendString(&reply, "  </OPERATION>\n");
            continue;
        }
        ACGI_SB uptime, op;
        ACGI_SBInit(&uptime);
        ACGI_SBInit(&op);
        x_CGA_Operations_UptimeText(s.uptime, &uptime);
        if (row.nameInHtml) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            ACGI_SBAppendFormatString(&op, row.html, encodeString(name));
#pragma GCC diagnostic pop
        } else {
            ACGI_SBAppendString(&op, row.html);
        }
        const int n = static_cast<int>(id);
        ACGI_SBAppendTemplate<"CGA.Operations.Cluster_Row.html">(&rows, n, n, n, n, n, n, encodeString(name),
                                                                 static_cast<const char *>(uptime.data),
                                                                 static_cast<const char *>(op.data));
        ACGI_SBFree(&uptime);
        ACGI_SBFree(&op);
    }
    if (xml) {
        x_CGA_Operations_XML_EndResp(&reply);
        ACGI_PrintXML(reply.data);
        ACGI_SBFree(&reply);
        ACGI_SBFree(&rows);
        return 1;
    }
    ACGI_SB refreshPiece, common, closing;
    ACGI_SBInit(&refreshPiece);
    ACGI_SBInit(&common);
    ACGI_SBInit(&closing);
    ACGI_SBAppendTemplate<"CGA.AutoRefresh.html">(&refreshPiece, refresh, "selectform", "selectform", "CGA", "Show");
    ACGI_SBAppendTemplate<"CGA.Operations.Common_Show.html">(&common, static_cast<const char *>(refreshPiece.data),
                                                             static_cast<const char *>(rows.data));
    if (caches > 1) {
        if (adminRestart && propagate)
            ACGI_SBAppendString(&closing, "<font color=red><strong>Warning: The configuration should be propagated to "
                                          "all members of the cluster <i>prior</i> to restarting any admin server "
                                          "process.</strong></font>\n<br>\n");
        const char *ownName = x_Attr(ownNode, "NAME");
        ACGI_SBAppendFormatString(&closing, "The source cache for configuration propagation is %s.",
                                  ownName ? encodeString(ownName) : "");
        const char *pre = ACGI_GetParamValue("cache_id", pairs, count);
        char preselect[16] = "";
        if (pre && *pre) snprintf(preselect, sizeof preselect, "%u", static_cast<unsigned>(strtoul(pre, nullptr, 10)));
        const char *button = retrieve ? "<input type=\"button\" value=\"Retrieve Configuration\" id=\"op_merge\" "
                                        "onclick=\"acgiOperate('Merge')\">"
                                      : " ";
        ACGI_PrintTemplate<"CGA.Operations.Cluster_Show.html">(static_cast<const char *>(preselect),
                                                               static_cast<const char *>(common.data), button,
                                                               static_cast<const char *>(closing.data));
    } else {
        ACGI_PrintTemplate<"CGA.Operations.Single_Show.html">(static_cast<const char *>(common.data));
    }
    ACGI_SBFree(&refreshPiece);
    ACGI_SBFree(&common);
    ACGI_SBFree(&closing);
    ACGI_SBFree(&rows);
    ACGI_SBFree(&reply);
    return 1;
}

}  // namespace marlposta
