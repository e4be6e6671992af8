// Configuration propagation and merge: the source member sends its live
// configuration to the others, each receiver checks the text, makes it
// its live file (the old one kept as the backup) and applies what it can
// without a restart; a merge fetches one member's live configuration and
// takes that member's own CACHE element from it.
#include "admin/cgi/acgi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "admin/server/wxadshm.h"
#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "utl/admxml.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
enum : size_t { kPathRoom = 4096, kHostRoom = 65, kSuccessLen = 9, kErrorLen = 7 };
const char kReceivePath[] = "/marlpostadmin?SCREEN_ID=CGA.Operations&ACTION=Propagate_Receive";
const char kRequestPath[] = "/marlpostadmin?SCREEN_ID=CGA.Operations&ACTION=Config_Request";
const char kNoPeerDot[] = "Error communicating with remote admin server.";
const char kPendingEdit[] = "An Apply Changes operation is pending.";
const char kIncompatible[] = "Remote cache is running with incompatible software version.";
const char kRetrieveFailed[] = "Error retrieving configuration file from remote admin server.";
const char kNotCluster[] = "Not operating in a cluster.";

const char *x_Attr(const VezNode *e, const char *name)
{
    return e ? static_cast<const char *>(VezGetAttribute(e, name)) : nullptr;
}

int x_Pending(void) { return Platform_IsAFile(ACGI_GetTmpFileFullPath()); }

void x_SetWord(uint32_t value) { wxadshmWriteValue(wxadshmId() >= 0 ? swxadshmGet() : nullptr, value); }

// A result text for the peer or program that asked.
void x_Blank(const char *text)
{
    ACGI_PrintTemplate<"CGA.Blank.html">(text);
    ACGI_ResponseKind = ACGI_ResponseText;
}

// Live to backup, then the new file to live; the backup goes back when
// the second move fails.  1 when the new file is live.
int x_MakeLive(const char *from)
{
    const char *live = ACGI_GetQuenvarXMLFullPath();
    const char *bak = ACGI_GetQuenvarXMLBakFullPath();
    (void)Platform_MoveFile(live, bak);
    if (Platform_MoveFile(from, live)) return 1;
    (void)Platform_MoveFile(bak, live);
    return 0;
}

// Whatever a helper printed into the response is dropped: these screens
// answer with one text of their own.
struct x_ResponseMark {
    int32_t length;
    x_ResponseMark() : length(ACGI_sb_Response.length) {}
    void Restore() const { ACGI_SBResetStringLen(&ACGI_sb_Response, length); }
};


// The body that carries the live configuration to the members, or 0
// after the error page: edits pending here would not go with it.
int x_SourceBody(ACGI_SB *body, int checkPending)
{
    if (checkPending && x_Pending()) {
        ACGI_PrintTemplate<"CGA.Error.html">(kPendingEdit);
        return 0;
    }
    ACGI_SBInit(body);
    if (CGA_Operations_Propagate_Read(body)) return 1;
    ACGI_SBFree(body);
    ACGI_PrintTemplate<"CGA.Error.html">("Unable to read configuration file.");
    return 0;
}
}  // namespace

int CGA_Operations_Propagate_Read(ACGI_SB *body)
{
    ACGI_SBAppendString(body, "SCREEN_ID=CGA.Operations&ACTION=Propagate_Receive&POST_BODY=");
    return CGA_File_Read(ACGI_GetQuenvarXMLFullPath(), body, 0);
}

int CGA_Operations_Propagate_Single(VezCtx *doc, ACGI_NVPair *pairs, int count, VezNode *cache, const char *body,
                                    ACGI_SB *out, int xml)
{
    ACGI_NodeInfo info;
    ACGI_PeerStatus status;
    memset(&status, 0, sizeof status);
    const int endpoint = x_CGA_Operations_Get_NodeInfo(doc, cache, 0, &info);
    const int known = endpoint && CGA_Operations_Cluster_Status(doc, pairs, count, cache, 0, &status);
    if (!xml && info.name) ACGI_SBAppendFormatString(out, "<h3>%s:</h3>\n", encodeString(info.name));
    const char *refused = !known || status.authRefused ? kNoPeerDot
                          : !status.versionCompatible  ? kIncompatible
                          : x_Pending()                ? kPendingEdit
                          : status.needsMerge ? "Local configuration information for this cache is invalid.  Retrieve "
                                                "cache-specific configuration from the remote cache."
                                              : nullptr;
    if (refused) {
        ACGI_SBAppendString(out, refused);
        return 0;
    }
    ACGI_SB reply;
    ACGI_SBInit(&reply);
    int ok = 0;
    if (MakeHttpPost(info.host, info.port, kReceivePath, body, &reply, info.sslType, info.walletLocation,
                     info.walletPassword) != HTTPReq_OK)
        ACGI_SBAppendString(out, "Error communicating with remote admin server");
    else if (reply.length == 0)
        ACGI_SBAppendString(out, "No response returned from remote admin server");
    else
        ok = x_CGA_Operations_PeerResult(reply.data, out);
    ACGI_SBFree(&reply);
    return ok;
}

int CGA_Operations_Propagate_Selected(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *idText = ACGI_GetParamValue("cache_id", pairs, count);
    if (!idText) {
        ACGI_PrintTemplate<"CGA.Error.html">("No Cache Selected");
        return 0;
    }
    const uint32_t id = x_CGA_Operations_Number(idText);
    uint32_t ownId = 0;
    VezNode *own = XMLCfg_GetMyCacheNode(doc, &ownId);
    if (own && id == ownId) {
        ACGI_SB text;
        ACGI_SBInit(&text);
        const char *name = x_Attr(own, "NAME");
        ACGI_SBAppendFormatString(&text, "%s is the source cache.", name ? encodeString(name) : "");
        ACGI_PrintTemplate<"CGA.Error.html">(static_cast<const char *>(text.data));
        ACGI_SBFree(&text);
        return 0;
    }
    ACGI_SB body;
    if (!x_SourceBody(&body, 0)) return 0;
    const int xml = x_CGA_Operations_XML_RespRequested(pairs, count);
    VezNode *cache = id ? XMLCfg_GetCacheNodeByID(doc, static_cast<int32_t>(id)) : nullptr;
    ACGI_SB out;
    ACGI_SBInit(&out);
    int ok = 0;
    if (!cache) ACGI_SBAppendString(&out, kNoPeerDot);
    else ok = CGA_Operations_Propagate_Single(doc, pairs, count, cache, body.data, &out, xml);
    if (xml) {
        const char *result = !ok ? "ERROR_COMMUNICATION" : strncmp(out.data, "Dynamic", 7) == 0 ? "SUCCESS_DYNAMIC"
                                                                                              : "SUCCESS";
        x_CGA_Operations_XML_SingleResp("PROPAGATE_TO_SELECTED", id, result, out.data);
    } else {
        x_CGA_Operations_PrintRunPage(ok, &out);
    }
    ACGI_SBFree(&out);
    ACGI_SBFree(&body);
    return ok;
}

int CGA_Operations_Propagate_List(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const uint32_t interval = x_CGA_Operations_Number(ACGI_GetParamValue("interval", pairs, count));
    const char *list = ACGI_GetParamValue("cache_list", pairs, count);
    ACGI_SB body;
    if (!x_SourceBody(&body, 1)) return 0;
    uint32_t ownId = 0;
    (void)XMLCfg_GetMyCacheNode(doc, &ownId);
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
        if (id == ownId) continue;
        if (handled++ && interval) sleep(interval);
        if (!CGA_Operations_Propagate_Single(doc, pairs, count, cache, body.data, &out, 0)) ok = 0;
    }
    // An empty walk succeeds with an empty page.
    x_CGA_Operations_PrintRunPage(ok, &out);
    ACGI_SBFree(&out);
    ACGI_SBFree(&body);
    return ok;
}

int CGA_Operations_Propagate_All(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const uint32_t interval = x_CGA_Operations_Number(ACGI_GetParamValue("interval", pairs, count));
    if (interval && !ACGI_GetParamExists("offline", pairs, count)) {
        ACGI_PrintTemplate<"CGA.Error.html">("Propagation to all caches must be performed with an Interval of "
                                             "Immediate.");
        return 0;
    }
    ACGI_SB body;
    if (!x_SourceBody(&body, 1)) return 0;
    if (!XMLCfg_GetCacheNodeByID(doc, 1)) {
        ACGI_SBFree(&body);
        ACGI_PrintTemplate<"CGA.Error.html">(kNotCluster);
        return 1;
    }
    uint32_t ownId = 0;
    (void)XMLCfg_GetMyCacheNode(doc, &ownId);
    ACGI_SB out;
    ACGI_SBInit(&out);
    int ok = 1, handled = 0;
    for (uint32_t id = 1;; ++id) {
        VezNode *cache = XMLCfg_GetCacheNodeByID(doc, static_cast<int32_t>(id));
        if (!cache) break;
        if (id == ownId) continue;
        // Every step to the next member waits the interval, the step past
        // the own member included.
        if (id > 1 && interval) sleep(interval);
        ++handled;
        if (!CGA_Operations_Propagate_Single(doc, pairs, count, cache, body.data, &out, 0)) ok = 0;
    }
    if (!handled) {
        ACGI_PrintTemplate<"CGA.Error.html">(kNotCluster);
        ok = 0;
    } else {
        x_CGA_Operations_PrintRunPage(ok, &out);
    }
    ACGI_SBFree(&out);
    ACGI_SBFree(&body);
    return ok;
}

int CGA_Operations_Propagate_Receive(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    const char *text = ACGI_GetParamValueNotTrimmed("POST_BODY", pairs, count);
    if (!text) {
        x_Blank("Error: Contents of configuration not present in the request.");
        return 0;
    }
    // The administration server's own settings name programs that it
    // runs: no other server may write them.
    if (ACGI_GetParamExists("internal", pairs, count)) {
        x_Blank("Error: The administration server's own settings are not accepted from another server.");
        return 0;
    }
    // The text goes through a file of its own, so that a rejected text
    // leaves this member's pending edits, live file and backup as they
    // were.
    char path[kPathRoom];
    if (snprintf(path, sizeof path, "%s.received.XXXXXX", ACGI_GetTmpFileFullPath()) >= static_cast<int>(sizeof path)) {
        x_Blank("Error: Unable to update configuration");
        return 0;
    }
    const int fd = mkstemp(path);
    if (fd < 0) {
        ACGI_SB m;
        ACGI_SBInit(&m);
        ACGI_SBAppendFormatString(&m, "Error: Unable to access file %s", path);
        x_Blank(m.data);
        ACGI_SBFree(&m);
        return 0;
    }
    close(fd);
    ACGI_SB message;
    ACGI_SBInit(&message);
    if (!CGA_File_Write(path, text, &message, 0)) {
        (void)unlink(path);
        x_Blank(message.data);
        ACGI_SBFree(&message);
        return 0;
    }
    ACGI_SBFree(&message);

    VezCtx *received = __XMLUTL_ParseXML(path, XMLUTL_TypeSchema, nullptr);
    if (!received) {
        const char *bad = ACGI_GetBadFileFullPath();
        (void)unlink(bad);
        if (!Platform_MoveFile(path, bad)) (void)unlink(path);
        x_Blank("Error: Remote admin process failed while parsing Marlpost configuration file.");
        return 0;
    }
    const auto fail = [&](const char *answer) {
        (void)unlink(path);
        XMLUTL_TerminateXMLParser(received);
        x_Blank(answer);
        return 0;
    };
    uint32_t ownId = 0;
    if (!XMLCfg_GetMyCacheNode(received, &ownId)) {
        char host[kHostRoom] = "";
        (void)gethostname(host, sizeof host - 1);
        const char *home = Env_GetTavrinHome();
        ACGI_SB m;
        ACGI_SBInit(&m);
        ACGI_SBAppendFormatString(&m,
                                  "Error: Remote admin process failed while parsing the Marlpost configuration file.  "
                                  "No matching CACHE element found for current hostname (%s) and TAVRIN_HOME (%s)",
                                  encodeString(host), home ? encodeString(home) : "");
        fail(m.data);
        ACGI_SBFree(&m);
        return 0;
    }
    if (!strstr(text, "<QUENVAR ") || !strstr(text, "marlpost.xsd"))
        return fail("Error: Remote Marlpost configuration file contains an invalid XML root element or schema "
                    "reference.");

    // The live configuration as this member runs it decides whether a
    // restart is needed already.
    const x_ResponseMark mark;
    int dynamic = 0;
    {
        VezCtx *live = __XMLUTL_ParseXML(ACGI_GetQuenvarXMLFullPath(), XMLUTL_TypeSchema, nullptr);
        if (live) {
            ACGI_LocalStatus local;
            x_CGA_Operations_Local_Status(live, pairs, count, &local);
            dynamic = !local.restartNeeded && ACGI_TypeOfConfigChangeOf(path) == ACGI_ChangeDynamic;
            XMLUTL_TerminateXMLParser(live);
        }
    }
    mark.Restore();
    if (!x_MakeLive(path)) return fail("Error: Unable to update configuration");
    int reread = 0;
    if (dynamic) {
        ACGI_SB discarded;
        ACGI_SBInit(&discarded);
        reread = ACGI_DynamicLoadCfg(received, pairs, count, &discarded);
        ACGI_SBFree(&discarded);
        mark.Restore();
    }
    XMLUTL_TerminateXMLParser(received);
    x_SetWord(reread ? wxadshmStatusApplied : wxadshmStatusCurrent);
    x_Blank(reread ? "Success: Dynamic changes applied.  Restart not required." : "Success: Configuration updated.");
    return 1;
}

int CGA_Operations_Config_Request(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    ACGI_SB text, reply;
    ACGI_SBInit(&text);
    ACGI_SBInit(&reply);
    const int ok = CGA_File_Read(ACGI_GetQuenvarXMLFullPath(), &text, 0);
    uint32_t id = 0;
    (void)XMLCfg_GetMyCacheNode(doc, &id);
    if (ok) ACGI_SBAppendFormatString(&reply, "Success: cacheID=%u: %s", id, text.data);
    else ACGI_SBAppendFormatString(&reply, "Error: %s", text.data);
    x_Blank(reply.data);
    ACGI_SBFree(&text);
    ACGI_SBFree(&reply);
    return ok;
}

int CGA_Operations_Merge_Selected(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    static const char kName[] = "MERGE_WITH_SELECTED";
    const int xml = x_CGA_Operations_XML_RespRequested(pairs, count);
    const char *idText = ACGI_GetParamValue("cache_id", pairs, count);
    if (!idText) {
        if (xml) x_CGA_Operations_XML_SingleResp(kName, 0, "ERROR", "No Cache Selected");
        else ACGI_PrintTemplate<"CGA.Error.html">("No Cache Selected");
        return 0;
    }
    const uint32_t id = x_CGA_Operations_Number(idText);
    uint32_t ownId = 0;
    VezNode *own = XMLCfg_GetMyCacheNode(doc, &ownId);
    ACGI_SB out;
    ACGI_SBInit(&out);
    // One page or reply per outcome; the text is built in out.
    const auto finish = [&](int ok, const char *result, const char *message, int callback) {
        if (xml) x_CGA_Operations_XML_SingleResp(kName, id, result, message);
        else if (ok) ACGI_PrintTemplate<"CGA.Success_with_Callback.html">(static_cast<const char *>(out.data));
        else if (callback) ACGI_PrintTemplate<"CGA.Error_with_Callback.html">(static_cast<const char *>(out.data));
        else ACGI_PrintTemplate<"CGA.Error.html">(static_cast<const char *>(out.data));
        ACGI_SBFree(&out);
        return ok;
    };
    if (own && id == ownId) {
        const char *name = x_Attr(own, "NAME");
        const char *shown = name ? encodeString(name) : "";
        ACGI_SBAppendFormatString(&out, "<h3>%s:</h3>\n%s is the source cache.", shown, shown);
        ACGI_SB m;
        ACGI_SBInit(&m);
        ACGI_SBAppendFormatString(&m, "%s is the source cache.", name ? name : "");
        finish(0, "ERROR", m.data, 0);
        ACGI_SBFree(&m);
        return 0;
    }
    VezNode *cache = id ? XMLCfg_GetCacheNodeByID(doc, static_cast<int32_t>(id)) : nullptr;
    if (!cache) {
        ACGI_SBAppendString(&out, "Selected cache does not exist in Marlpost configuration");
        return finish(0, "ERROR", "Selected cache does not exist in Marlpost configuration", 0);
    }
    ACGI_NodeInfo info;
    ACGI_PeerStatus status;
    memset(&status, 0, sizeof status);
    const int endpoint = x_CGA_Operations_Get_NodeInfo(doc, cache, 0, &info);
    const int known = endpoint && CGA_Operations_Cluster_Status(doc, pairs, count, cache, 0, &status);
    const char *heading = encodeString(info.name ? info.name : x_Attr(cache, "NAME") ? x_Attr(cache, "NAME") : "");
    if (!known) {
        ACGI_SBAppendFormatString(&out, "<h3>%s:</h3>\n%s", heading, kNoPeerDot);
        return finish(0, "ERROR_COMMUNICATION", nullptr, 0);
    }
    if (!status.versionCompatible) {
        ACGI_SBAppendFormatString(&out, "<h3>%s:</h3>\n%s", heading, kIncompatible);
        return finish(0, "INCOMPATIBLE_VERSION", nullptr, 0);
    }
    if (x_Pending()) {
        ACGI_SBAppendString(&out, kPendingEdit);
        return finish(0, "APPLY_CHANGES", nullptr, 0);
    }
    ACGI_SB reply;
    ACGI_SBInit(&reply);
    if (MakeHttpRequest(info.host, info.port, kRequestPath, &reply, info.sslType, info.walletLocation,
                        info.walletPassword) != HTTPReq_OK) {
        ACGI_SBFree(&reply);
        ACGI_SBAppendFormatString(&out, "<h3>%s:</h3>\n%s", heading, kNoPeerDot);
        return finish(0, "ERROR_COMMUNICATION", nullptr, 1);
    }
    if (strncmp(reply.data, "Success: ", kSuccessLen) != 0) {
        const int prefixed = strncmp(reply.data, "Error: ", kErrorLen) == 0;
        ACGI_SBAppendFormatString(&out, "<h3>%s:</h3>\n%s  ", heading, kRetrieveFailed);
        if (prefixed) ACGI_SBAppendString(&out, encodeString(reply.data + kErrorLen));
        else ACGI_SBAppendString(&out, kRetrieveFailed);
        ACGI_SB message;
        ACGI_SBInit(&message);
        ACGI_SBAppendString(&message, prefixed ? reply.data + kErrorLen : "");
        finish(0, "ERROR_COMMUNICATION", prefixed ? message.data : nullptr, 1);
        ACGI_SBFree(&message);
        ACGI_SBFree(&reply);
        return 0;
    }
    int memberId = 0;
    const char *lt = strchr(reply.data + kSuccessLen, '<');
    VezCtx *fetched = nullptr;
    VezNode *theirs = nullptr;
    if (lt && sscanf(reply.data + kSuccessLen, "cacheID=%d:", &memberId) == 1 && memberId > 0) {
        fetched = XMLUTL_ParseXMLBuffer(nullptr, lt, static_cast<uint32_t>(strlen(lt)), XMLUTL_ModeParse);
        if (fetched) theirs = XMLCfg_GetCacheNodeByID(fetched, memberId);
    }
    ACGI_SBFree(&reply);
    const auto failWith = [&](const char *text, const char *result) {
        ACGI_SBAppendFormatString(&out, "<h3>%s:</h3>\n%s", heading, text);
        finish(0, result, text, 1);
        if (fetched) XMLUTL_TerminateXMLParser(fetched);
        return 0;
    };
    if (!theirs) return failWith(kRetrieveFailed, "ERROR_COMMUNICATION");
    VezNode *copy = nullptr;
    VezNode *root = VezGetDocumentElement(doc);
    if (VezImportNode(doc, theirs, 1, &copy) != 0 || !copy || !VezInsertBefore(doc, root, copy, cache))
        return failWith("Error writing temporary configuration file", "ERROR");
    (void)VezRemoveChild(cache);
    {
        const x_ResponseMark mark;
        const int written = ACGI_WriteXMLFile(doc);
        mark.Restore();
        if (!written) return failWith("Error writing temporary configuration file", "ERROR");
    }
    if (ACGI_GetParamExists("apply_now", pairs, count) && !x_MakeLive(ACGI_GetTmpFileFullPath()))
        return failWith("Error updating configuration file", "ERROR");
    XMLUTL_TerminateXMLParser(fetched);
    ACGI_SBAppendFormatString(&out, "<h3>%s:</h3>\nConfiguration updated.", heading);
    return finish(1, "SUCCESS", nullptr, 1);
}

int CGA_Operations_Merge_All(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    (void)pairs;
    (void)count;
    ACGI_PrintTemplate<"CGA.Error.html">("A single cache must be selected for this operation.");
    return 0;
}

int CGA_Cluster_Propagate_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezNode *cluster = ACGI_GetSingleDescendantElement(doc, "CLUSTER");
    if (!cluster) {
        ACGI_PrintTemplate<"CGA.Error-NoClose.html">("CLUSTER section doesn't exist in config file");
        return 0;
    }
    VezNode *first = VezGetFirstElementChild(cluster, "CLUSTERMEMBER");
    if (!first) {
        ACGI_PrintTemplate<"CGA.Error-NoClose.html">("Problem in CLUSTER section");
        return 0;
    }
    ACGI_SB rows;
    ACGI_SBInit(&rows);
    for (VezNode *m = first; m; m = VezGetNextElementSibling(m, "CLUSTERMEMBER"))
        if (const char *host = x_Attr(m, "HOSTNAME"))
            ACGI_SBAppendTemplate(&rows, "CGA.Cluster.Propagate_Row.html", encodeString(host), "Success");
    ACGI_PrintTemplate("CGA.Cluster.Propagate_Show.html", static_cast<const char *>(rows.data));
    ACGI_SBFree(&rows);
    return 1;
}

}  // namespace marlposta
