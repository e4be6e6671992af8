// The cluster screens: the cluster-wide settings of the CLUSTER element
// and the member list, one CACHE element per member.  A new member's
// element comes from the member's own administration server, so that its
// identity and ports are the member's own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "admin/cgi/acgi.h"
#include "admin/cgi/acgi_siteint.h"
#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
// Shows and changes the cluster settings and the member list held in the configuration document.
// Show and edit handlers turn attributes into pages; submit handlers read their form fields first,
// then change the document in memory and hand it to ACGI_SiteWriteAndSucceed. A member is
// identified between page and request by its position among the CACHE elements, counted from 1 in
// GetMemberRows_x and resolved again by x_Member. Adding a member also fetches the remote
// configuration over HTTP and imports one CACHE element from it. A result of 0 tells the caller
// that the request ended without success.
const char kConfigRequestPath[] = "/marlpostadmin?SCREEN_ID=CGA.Operations&ACTION=Config_Request";
const char kNoCache[] = "No cache exists with selected ID";
const char kRetrieveFailed[] = "Error retrieving configuration file from remote administration server.";
// A member's reply opens with one of these two prefixes. The trailing space is part of each,
// because the rest of the reply is read from exactly strlen(prefix) characters on.
const char kSuccess[] = "Success: ";
const char kError[] = "Error: ";
const char kNbsp[] = "&nbsp;";
const char kCookiePath[] = ";path=/marlpostadmin";

VezNode *x_Root(VezCtx *doc) { return VezGetDocumentElement(doc); }

// The attribute escaped for the page, "&nbsp;" when absent.
const char *x_Cell(const VezNode *e, const char *name)
{
    const char *v = e ? static_cast<const char *>(VezGetAttribute(e, name)) : nullptr;
    return v ? encodeString(v) : kNbsp;
}

// The first CLUSTER below the first GENERAL, or null after the error page.
VezNode *x_Cluster(VezCtx *doc)
{
    VezNode *general = ACGI_GetSingleDescendantElement(doc, "GENERAL");
    if (!general) {
        (void)ACGI_SiteError("GENERAL section doesn't exist in config file");
        return nullptr;
    }
    VezNode *cluster = ACGI_GetFirstChildByNameOfParent(doc, general, "CLUSTER");
    if (!cluster) (void)ACGI_SiteError("CLUSTER section doesn't exist in config file");
    return cluster;
}

// The member list page, printed after what the response already holds.
int x_PrintMemberList(VezCtx *doc)
{
    ACGI_SB rows, cookie;
    ACGI_SBInit(&rows);
    ACGI_SBInit(&cookie);
    // The rows are built before anything is printed, so a document without CACHE elements yields
    // the error template in place of a half-filled list. The same value is the function's result,
    // and both buffers are freed on either path.
    int ok = GetMemberRows_x(x_Root(doc), &rows);
    if (!ok) {
        ACGI_PrintTemplate<"CGA.Error-NoClose.html">("Problem in CACHE sections");
    } else {
        (void)ACGI_GenFullCookieName("CACHEID", &cookie);
        ACGI_PrintTemplate<"CGA.Cluster.MemberList_Show.html">(static_cast<const char *>(cookie.data), kCookiePath,
                                                              static_cast<const char *>(rows.data));
    }
    ACGI_SBFree(&rows);
    ACGI_SBFree(&cookie);
    return ok;
}

// The selected member by its number, or null after the error page.
VezNode *x_Member(VezCtx *doc, uint32_t n)
{
    VezNode *cache = n ? ACGI_GetCacheNodeByNumber(doc, static_cast<int>(n)) : nullptr;
    if (!cache) (void)ACGI_SiteError(kNoCache);
    return cache;
}

// A raw form value, null when absent or empty.
const char *x_Given(const char *name, ACGI_NVPair *pairs, int count)
{
    const char *v = ACGI_GetParamValue(name, pairs, count);
    return v && *v ? v : nullptr;
}

// The contact failure of a member add: the host and port as typed,
// escaped, and for a refused login the paragraph that says why.
int x_NoContact(const char *host, const char *port, int result)
{
    ACGI_SB text;
    ACGI_SBInit(&text);
    ACGI_SBAppendFormatString(&text, "Unable to contact remote Marlpost administration server on host %s, port %s.",
                              encodeString(host), encodeString(port));
    if (result == HTTPReq_Authorization)
        ACGI_SBAppendString(&text, "<br><p>Authorization error:  administrator password of remote cache doesn't "
                                   "match that of connected cache</p>");
    ACGI_PrintTemplate<"CGA.Error.html">(static_cast<const char *>(text.data));
    ACGI_SBFree(&text);
    return 0;
}
}  // namespace

namespace {
// The member's host name with the address its administration server is
// reached at (its administration listener's address, or the host name for
// ANY, and the port): members on one machine share the host name, never
// that address.
void x_HostCell(VezNode *cache, char *out, size_t room)
{
    const char *host = ACGI_AttrOrEmpty(cache, "HOSTNAME");
    VezNode *multi = VezGetFirstElementChild(cache, "MULTIPORT");
    // The first administration listener with a port decides, and later ones are not looked at.
    // Example: HOSTNAME alpha with IPADDR ANY and PORT 4000 gives "alpha (alpha:4000)"; with
    // IPADDR beta it gives "alpha (beta:4000)".
    for (VezNode *l = multi ? VezGetFirstElementChild(multi, "LISTEN") : nullptr; l;
         l = VezGetNextElementSibling(l, "LISTEN")) {
        const char *type = ACGI_AttrOrEmpty(l, "PORTTYPE"), *addr = ACGI_AttrOrEmpty(l, "IPADDR");
        const char *port = ACGI_AttrOrEmpty(l, "PORT");
        if (strcasecmp(type, "ADMINISTRATION") != 0 || !*port) continue;
        const char *at = !*addr || strcasecmp(addr, "ANY") == 0 ? host : addr;
        char text[512];
        // Address and port are joined raw and escaped once as a whole in the next step; escaping
        // the parts here as well would double the entities.
        snprintf(text, sizeof text, "%s:%s", at, port);
        snprintf(out, room, "%s (%s)", encodeString(host), encodeString(text));
        return;
    }
    // Reached when there is no MULTIPORT, or no administration listener that has a port: the host
    // name then stands alone.
    snprintf(out, room, "%s", encodeString(host));
}
}  // namespace

// Appends one row per CACHE child of the root, in document order. The running number is what the
// edit and delete requests send back, so it must count the way ACGI_GetCacheNodeByNumber does. The
// result is 0 when there are no members, which x_PrintMemberList turns into an error.
int GetMemberRows_x(VezNode *root, ACGI_SB *sb)
{
    int n = 0;
    for (VezNode *c = VezGetFirstElementChild(root, "CACHE"); c; c = VezGetNextElementSibling(c, "CACHE")) {
        ++n;
        char host[1200];
        x_HostCell(c, host, sizeof host);
        ACGI_SBAppendTemplate<"CGA.Cluster.MemberList_Row.html">(sb, n, n, x_Cell(c, "NAME"), static_cast<const char *>(host),
                                                                 x_Cell(c, "TAVRININSTANCE"),
                                                                 x_Cell(c, "COMPONENTNAME"), x_Cell(c, "CAPACITY"));
    }
    return n > 0;
}

int CGA_Cluster_General_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezNode *cluster = x_Cluster(doc);
    if (!cluster) return 0;
    ACGI_SB scripts;
    ACGI_SBInit(&scripts);
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&scripts);
    ACGI_SBAppendTemplate<"CGA_JavascriptValidate.html">(&scripts);
    ACGI_SBAppendTemplate<"CGA_JavascriptStyle.html">(&scripts);
    // The fallback values are only displayed; an absent attribute stays absent in the document.
    // General_Edit repeats the same fallbacks, and the two must agree or the form would open with
    // values other than those shown here.
    ACGI_PrintTemplate<"CGA.Cluster.General_Show.html">(
        static_cast<const char *>(scripts.data), encodeString(ACGI_AttrOr(cluster, "NAME", "MarlPostCluster")),
        encodeString(ACGI_AttrOr(cluster, "PINGRETRY", "5")), encodeString(ACGI_AttrOr(cluster, "PINGURL", "/")),
        encodeString(ACGI_AttrOr(cluster, "PINGINTERVAL", "10")),
        encodeString(ACGI_AttrOr(cluster, "PROPAGATE_INVALIDATION", "YES")));
    ACGI_SBFree(&scripts);
    // The list follows the settings on the same response, so its result decides the request even
    // though the settings are already printed.
    return x_PrintMemberList(doc);
}

int CGA_Cluster_General_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezNode *cluster = x_Cluster(doc);
    if (!cluster) return 0;
    uint32_t yes = 0;
    // The stored value is checked before any output, because the two option marks below need a
    // definite yes or no.
    if (!IsValidYesOrNo(ACGI_AttrOr(cluster, "PROPAGATE_INVALIDATION", "YES"), &yes))
        return ACGI_SiteError("Invalid value for PROPAGATE INVALIDATION attribute");
    ACGI_SB scripts;
    ACGI_SBInit(&scripts);
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&scripts);
    // The mark for No comes before the one for Yes: a stored YES passes an empty text and then
    // "checked", a stored NO the reverse.
    ACGI_PrintTemplate<"CGA.Cluster.General_Edit.html">(
        static_cast<const char *>(scripts.data), encodeString(ACGI_AttrOr(cluster, "NAME", "MarlPostCluster")),
        encodeString(ACGI_AttrOr(cluster, "PINGRETRY", "5")), encodeString(ACGI_AttrOr(cluster, "PINGURL", "/")),
        encodeString(ACGI_AttrOr(cluster, "PINGINTERVAL", "10")), yes ? "" : "checked", yes ? "checked" : "",
        encodeString(ACGI_AttrOr(cluster, "QUORUM", "1")));
    ACGI_SBFree(&scripts);
    return 1;
}

int CGA_Cluster_General_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    // All six fields are read before the document is touched, so one refused field leaves no
    // partial change behind.
    const char *name = ACGI_GetParamString("cluster_name", pairs, count, "cluster name");
    if (!name) return 0;
    const char *interval = ACGI_GetParamInteger("ping_interval", pairs, count, "ping interval");
    if (!interval) return 0;
    const char *url = ACGI_GetParamString("ping_url", pairs, count, "ping URL");
    if (!url) return 0;
    const char *retry = ACGI_GetParamInteger("ping_retry", pairs, count, "ping retry");
    if (!retry) return 0;
    uint32_t propagate = 0;
    if (!ACGI_GetParamYesOrNo("propagate_invalidation", pairs, count, "propagate invalidation", &propagate)) return 0;
    const char *quorum = ACGI_GetParamInteger("quorum", pairs, count, "quorum votes");
    if (!quorum) return 0;
    VezNode *cluster = x_Cluster(doc);
    if (!cluster) return 0;
    // The schema's words are upper case, whatever case the form sent.
    if (!ACGI_SetAttrCopy(doc, cluster, "NAME", name) || !ACGI_SetAttrCopy(doc, cluster, "PINGURL", url) ||
        !ACGI_SetAttrCopy(doc, cluster, "PINGINTERVAL", interval) ||
        !ACGI_SetAttrCopy(doc, cluster, "PINGRETRY", retry) ||
        !ACGI_SetAttrCopy(doc, cluster, "PROPAGATE_INVALIDATION", propagate ? "YES" : "NO") ||
        !ACGI_SetAttrCopy(doc, cluster, "QUORUM", quorum))
        return ACGI_SITE_BUG();
    // Reached only when all six attributes were set; a failed set returns above, before the write.
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_Cluster_MemberList_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    return x_PrintMemberList(doc);
}

// Needs nothing from the document: the new member's identity is fetched when the form is
// submitted.
int CGA_Cluster_MemberList_Add(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    (void)pairs;
    (void)count;
    ACGI_SB scripts;
    ACGI_SBInit(&scripts);
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&scripts);
    ACGI_PrintTemplate<"CGA.Cluster.MemberList_Add.html">(static_cast<const char *>(scripts.data), "", "", "", "");
    ACGI_SBFree(&scripts);
    return 1;
}

// Runs in stages: check the fields, fetch the member's configuration, parse it, find the member's
// own CACHE element, check its identity against the members already here, import it and write. The
// local document is not changed until the import, so an earlier failure leaves it as it was.
int CGA_Cluster_MemberList_Add_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *host = ACGI_GetParamString("hostname", pairs, count, "host name");
    if (!host) return 0;
    const char *port = ACGI_GetParamPortNumber("adminport", pairs, count, "ADMINISTRATOR port number");
    if (!port) return 0;
    const char *ssl = ACGI_GetParamSSLType("SSL_TYPE", pairs, count, "Protocol");
    if (!ssl) return 0;
    const char *name = ACGI_GetParamString("cachename", pairs, count, "cache name");
    if (!name) return 0;
    const char *capacity = ACGI_GetParamInteger("capacity", pairs, count, "ownership capacity");
    if (!capacity) return 0;

    ACGI_SB reply;
    ACGI_SBInit(&reply);
    // The protocol NONE, in any letter case, becomes a null SSL type, which asks for a plain
    // connection. ACGI_MakeHttpRequestToNewMember then sends only to this host's loopback address,
    // and otherwise answers HTTPReq_InClear.
    const int result = ACGI_MakeHttpRequestToNewMember(host, atoi(port), kConfigRequestPath, &reply,
                                                       strcasecmp(ssl, "NONE") == 0 ? nullptr : ssl);
    // Handled apart from the other failures because no contact was attempted, so the text of
    // x_NoContact would mislead the administrator.
    if (result == HTTPReq_InClear) {
        ACGI_SBFree(&reply);
        ACGI_SB text;
        ACGI_SBInit(&text);
        ACGI_SBAppendFormatString(&text,
                                  "The administrator's password goes to another host only over SSL, and it was not "
                                  "sent: to add the member at host %s, port %s, choose the protocol SSL (its "
                                  "administration port must listen with SSL).",
                                  encodeString(host), encodeString(port));
        ACGI_PrintTemplate<"CGA.Error.html">(static_cast<const char *>(text.data));
        ACGI_SBFree(&text);
        return 0;
    }
    if (result != HTTPReq_OK) {
        ACGI_SBFree(&reply);
        return x_NoContact(host, port, result);
    }
    VezCtx *theirs = nullptr;
    // Common exit for failures that still hold the reply. It captures by reference, so the remote
    // document is released only if parsing has set it by then. Branches that free the reply
    // themselves return without calling it.
    const auto fail = [&](const char *message) {
        ACGI_SBFree(&reply);
        if (theirs) XMLUTL_TerminateXMLParser(theirs);
        return ACGI_SiteError(message);
    };
    // A reply without data is treated as empty text, which matches neither prefix and ends in the
    // general retrieval error.
    const char *text = reply.data ? reply.data : "";
    if (strncmp(text, kError, strlen(kError)) == 0) {
        ACGI_SB message;
        ACGI_SBInit(&message);
        // The member's own words are copied into the message before the reply is freed, because
        // text points into the reply's buffer.
        ACGI_SBAppendFormatString(&message, "%s  %s", kRetrieveFailed, text + strlen(kError));
        ACGI_SBFree(&reply);
        const int r = ACGI_SiteError(message.data);
        ACGI_SBFree(&message);
        return r;
    }
    if (strncmp(text, kSuccess, strlen(kSuccess)) != 0) return fail(kRetrieveFailed);
    int memberId = 0;
    const char *lt = strchr(text, '<');
    // Example: "Success: cacheID=3:" followed by the XML gives memberId 3, and the document starts
    // at the first '<'. A missing number or a missing '<' is refused.
    if (sscanf(text + strlen(kSuccess), "cacheID=%d:", &memberId) != 1 || !lt)
        return fail("Malformed configuration file found at remote administration server.");
    theirs = XMLUTL_ParseXMLBuffer(nullptr, lt, static_cast<uint32_t>(strlen(lt)), XMLUTL_ModeParse);
    if (!theirs)
        return fail("The local cache could not parse the configuration file of the remote cache you are trying to add");
    // The scan also accepts 0 and negative numbers; these skip the look-up and end in the
    // not-found message below.
    VezNode *element = memberId > 0 ? XMLCfg_GetCacheNodeByID(theirs, memberId) : nullptr;
    if (!element) {
        char message[96];
        snprintf(message, sizeof message, "Unable to find cache %d in remote configuration file", memberId);
        return fail(message);
    }
    // Combines the name typed here with the host, home, instance and component the member reports
    // about itself. The last argument is 0 because the new member has no row yet; the edit passes
    // the member's own number there.
    if (!ACGI_IsCacheIdentityUnique(doc, name, ACGI_AttrOrEmpty(element, "HOSTNAME"),
                                    ACGI_AttrOrEmpty(element, "TAVRINHOME"), ACGI_AttrOrEmpty(element, "TAVRININSTANCE"),
                                    ACGI_AttrOrEmpty(element, "COMPONENTNAME"), 0)) {
        ACGI_SBFree(&reply);
        XMLUTL_TerminateXMLParser(theirs);
        return 0;
    }
    VezNode *copy = nullptr;
    // The element belongs to the other document, so a deep import brings it and its children into
    // this one. NAME and CAPACITY then take the typed values, while the rest stays as the member
    // reported it. Appending comes last, so a failed attribute never leaves a half-made member in
    // the tree, and the existing row numbers do not shift.
    if (VezImportNode(doc, element, 1, &copy) != 0 || !copy || !ACGI_SetAttrCopy(doc, copy, "NAME", name) ||
        !ACGI_SetAttrCopy(doc, copy, "CAPACITY", capacity) || VezAppendChild(doc, x_Root(doc), copy) != 0)
        return fail("Error inserting new CACHE section from remote configuration");
    ACGI_SBFree(&reply);
    // The remote document may go only now, since element pointed into it until the import was
    // done.
    XMLUTL_TerminateXMLParser(theirs);
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_Cluster_MemberList_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t n = 0;
    if (!ACGI_GetParamSelectedRow("row_number", pairs, count, "editing", &n)) return 0;
    VezNode *cache = x_Member(doc, n);
    if (!cache) return 0;
    char number[16];
    snprintf(number, sizeof number, "%u", n);
    // The identity attributes are passed twice: once for display with the filler, once empty when
    // absent. The second form suits a field value, because x_Given takes an empty value as not
    // given but would accept the filler as real.
    ACGI_PrintTemplate<"CGA.Cluster.MemberList_Edit.html">(
        encodeString(ACGI_AttrOrEmpty(cache, "NAME")), x_Cell(cache, "HOSTNAME"),
        encodeString(ACGI_AttrOrEmpty(cache, "HOSTNAME")), x_Cell(cache, "TAVRINHOME"),
        encodeString(ACGI_AttrOrEmpty(cache, "TAVRINHOME")), x_Cell(cache, "TAVRININSTANCE"),
        encodeString(ACGI_AttrOrEmpty(cache, "TAVRININSTANCE")), x_Cell(cache, "COMPONENTNAME"),
        encodeString(ACGI_AttrOrEmpty(cache, "COMPONENTNAME")), encodeString(ACGI_AttrOr(cache, "CAPACITY", "1")),
        static_cast<const char *>(number));
    return 1;
}

int CGA_Cluster_MemberList_Edit_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t n = 0;
    if (!ACGI_GetParamSelectedRow("row_number", pairs, count, "selecting", &n)) return 0;
    const char *name = ACGI_GetParamString("cachename", pairs, count, "cache name");
    if (!name) return 0;
    const char *capacity = ACGI_GetParamInteger("capacity", pairs, count, "ownership capacity");
    if (!capacity) return 0;
    if (n == 0) return ACGI_SiteError("No row selected for editing");
    const char *host = x_Given("hostname", pairs, count), *home = x_Given("tavrinhome", pairs, count);
    const char *instance = x_Given("tavrininstance", pairs, count);
    const char *component = x_Given("componentname", pairs, count);
    // One complete pair is enough: host with home, or instance with component. Host with component
    // alone, for example, is refused.
    if (!(host && home) && !(instance && component))
        return ACGI_SiteError("Missing required fields to determine cache identity");
    VezNode *cache = x_Member(doc, n);
    if (!cache) return 0;
    // The member's own number is passed so that it is left out of the comparison; otherwise an
    // unchanged identity would clash with itself. The identity fields serve only this check, and
    // just NAME and CAPACITY are written.
    if (!ACGI_IsCacheIdentityUnique(doc, name, host, home, instance, component, static_cast<int32_t>(n))) return 0;
    if (!ACGI_SetAttrCopy(doc, cache, "NAME", name) || !ACGI_SetAttrCopy(doc, cache, "CAPACITY", capacity))
        return ACGI_SITE_BUG();
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_Cluster_MemberList_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t n = 0;
    if (!ACGI_GetParamSelectedRow("row_number", pairs, count, "editing", &n)) return 0;
    VezNode *cache = x_Member(doc, n);
    if (!cache) return 0;
    uint32_t ownId = 0;
    VezNode *own = XMLCfg_GetMyCacheNode(doc, &ownId);
    if (!own) return ACGI_SiteError("Trouble finding CACHE section for connected cache");
    // Comparing pointers is enough because both nodes come from the same document.
    if (own == cache) return ACGI_SiteError("Cannot delete the cache to which you are connected");
    if (!VezRemoveChild(cache)) return ACGI_SiteError("Error deleting selected CACHE");
    // Later members move up one number after a deletion: with three members, removing number 2
    // makes the former number 3 the new 2. A list page loaded earlier then carries outdated
    // numbers.
    return ACGI_SiteWriteAndSucceed(doc);
}

}  // namespace marlposta
