// The security screens: the two users' passwords (kept as the hashes the
// servers compare with), the trusted subnets, the request header and body
// limits, the headers a front end may pass, the routing of requests with
// client certificates to peers and the detail of the Server header.
//
// A password is taken exactly as posted and lives only in the request: it
// is hashed, compared in constant time and never written to a page, a log
// line or the file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admin/cgi/acgi.h"
#include "admin/cgi/acgi_siteint.h"
#include "config/admxmlcfg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
enum : int { kHashRoom = 41, kHashDigits = 40, kMaxSubnets = 100, kSubnetListRoom = 4000 };
enum : int64_t {
    kMinSingleHeader = 256, kSingleHeaderWhenEmpty = 8156, kTotalHeaderWhenEmpty = 819000, kMinPostBody = 4095,
    kMaxPostBody = 65535
};
const char kNoSecurity[] = "SECURITY section doesn't exist in config file";
const char kWarningIcon[] = "<img src=\"/images/warning.gif\" alt=\"Warning\">";
const char kSharedNote[] =
    "<font color='#FF0000'>Modifying a shared, cross-component parameter using this interface is strongly "
    "discouraged.</font>";
const char kSharedFormNote[] =
    "<font color='#FF0000'>This shared, cross-component parameter is stored and maintained in a common external "
    "repository.  Modifying it through this interface is strongly discouraged because it will break the "
    "functionality of other components, such as Dravel Middleware Control or Tavrin Arcady. To modify this parameter "
    "so that all components can utilize its new value, use Dravel Middleware Control.</font>";
const char kSharedQuestion[] = "WARNING:\\nDo you really want to continue with this modification?";

// The passwords are shared with other components through the middleware's
// repository when TAVRIN_ADMIN_HOST names one.
int x_SharedMode(void)
{
    const char *host = Platform_GetEnvVariable("TAVRIN_ADMIN_HOST");
    return host && strcmp(host, "N/A") != 0;
}

VezNode *x_Security(VezCtx *doc) { return ACGI_GetSingleDescendantElement(doc, "SECURITY"); }
VezNode *x_First(VezCtx *doc, const char *tag) { return ACGI_GetSingleDescendantElement(doc, tag); }

// Two hash texts compared without an early exit, so that the time taken
// tells nothing of where they differ.
int x_SameHash(const char *stored, const char *computed)
{
    const size_t a = strlen(stored), b = strlen(computed);
    unsigned diff = a != b;
    for (size_t i = 0; i < b; ++i) diff |= static_cast<unsigned char>(i < a ? stored[i] : 0) ^
                                            static_cast<unsigned char>(computed[i]);
    return diff == 0;
}

void x_HelpScript(ACGI_SB *sb) { ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(sb); }

// The password form of either user.
int x_PasswordForm(int admin)
{
    const int shared = x_SharedMode();
    ACGI_SB help;
    ACGI_SBInit(&help);
    x_HelpScript(&help);
    const char *note = shared ? kSharedFormNote
                       : admin ? "For the new password to take effect, you must restart Marlpost Manager using kravctl."
                               : "For the new password to take effect, you must propagate the changes and restart "
                                 "Marlpost (<b>Administration > Operations</b>).";
    if (admin)
        ACGI_PrintTemplate<"CGA.Security.AdminPswd_Edit.html">(shared ? kSharedQuestion : "",
                                                               static_cast<const char *>(help.data), note,
                                                               shared ? "true" : "false");
    else
        ACGI_PrintTemplate<"CGA.Security.InvalidationPswd_Edit.html">(shared ? kSharedQuestion : "",
                                                                      static_cast<const char *>(help.data), note,
                                                                      shared ? "true" : "false");
    ACGI_SBFree(&help);
    return 1;
}

// A password change of the user of the type.
int x_ChangePassword(VezCtx *doc, ACGI_NVPair *pairs, int count, const char *type)
{
    const char *method = Platform_GetEnvVariable("REQUEST_METHOD");
    if (!method || strcmp(method, "POST") != 0) return ACGI_SiteError("Request method must be POST");
    char oldHash[kHashRoom] = "", newHash[kHashRoom] = "", confirmHash[kHashRoom] = "";
    if (!ACGI_GetParamPassword("OLD_PASSWORD", pairs, count, "old password", oldHash, 0) ||
        !ACGI_GetParamPassword("NEW_PASSWORD", pairs, count, "new password", newHash, 1) ||
        !ACGI_GetParamPassword("CONFIRM_NEW_PASSWORD", pairs, count, "confirm password", confirmHash, 1))
        return 0;
    if (!x_SameHash(newHash, confirmHash)) return ACGI_SiteError("The new password and confirmation do not match");
    VezNode *security = x_Security(doc);
    if (!security) return ACGI_SiteError(kNoSecurity);
    VezNode *user = nullptr;
    for (VezNode *u = VezGetFirstElementChild(security, "USER"); u && !user; u = VezGetNextElementSibling(u, "USER"))
        if (ACGI_AttrIs(u, "TYPE", type)) user = u;
    if (!user) return ACGI_SiteError("Unable to change password in the config file");
    if (!x_SameHash(ACGI_AttrOrEmpty(user, "PASSWORDHASH"), oldHash)) return ACGI_SiteError("Incorrect old password");
    if (!ACGI_SetAttrCopy(doc, user, "PASSWORDHASH", newHash)) return ACGI_SITE_BUG();
    return ACGI_SiteWriteAndSucceed(doc);
}

// The HEADERFORWARD of SECURITY, made in its place when missing; null
// after the error page.
VezNode *x_HeaderForward(VezCtx *doc)
{
    VezNode *security = x_Security(doc);
    if (!security) {
        (void)ACGI_SiteError(kNoSecurity);
        return nullptr;
    }
    VezNode *hf = ACGI_GetFirstChildByNameOfParent(doc, security, "HEADERFORWARD");
    if (hf) return hf;
    hf = VezCreateElement(doc, "HEADERFORWARD");
    if (!hf || !ACGI_InsertAfterChildOfSameName(doc, security, hf, 3, "HTTPREQUEST", "SERVERTOKENS", "INTERCACHE")) {
        AdminReportBug(__LINE__, __FILE__);
        return nullptr;
    }
    return hf;
}

int x_SetYesNo(VezCtx *doc, VezNode *e, const char *attribute, int yes)
{
    return ACGI_SetAttrCopy(doc, e, attribute, yes ? "YES" : "NO");
}

// A limit field: -1 for an empty one, else its value, or -2 after the
// getter's page.
int64_t x_Limit(const char *name, ACGI_NVPair *pairs, int count, const char *label)
{
    const char *v = ACGI_GetParamValue(name, pairs, count);
    if (!v || !*v) return -1;
    const char *checked = ACGI_GetParamInteger(name, pairs, count, label);
    return checked ? strtoll(checked, nullptr, 10) : -2;
}
}  // namespace

const char *ACGI_GetParamPassword(const char *name, ACGI_NVPair *pairs, int count, const char *label, char *hash,
                                  int check)
{
    const char *v = ACGI_GetParamValueNotTrimmed(name, pairs, count);
    char message[256];
    if (!v) {
        snprintf(message, sizeof message, "No %s in the query string", label);
        (void)ACGI_SiteError(message);
        return nullptr;
    }
    if (!IsValidPassword(v, hash, check)) {
        snprintf(message, sizeof message,
                 "Enter a valid password for %s. See Help for a description of valid passwords.", label);
        (void)ACGI_SiteError(message);
        return nullptr;
    }
    return v;
}

const char *ACGI_GetParamIPAddressList(const char *name, ACGI_NVPair *pairs, int count, const char *label,
                                       int *found, char **tokens, int maximum, char *work, size_t size)
{
    *found = 0;
    const char *v = ACGI_GetParamValue(name, pairs, count);
    ACGI_SB message;
    ACGI_SBInit(&message);
    // The message is page text: what the form sent is escaped in it, the
    // line break is markup.
    const auto refuse = [&]() {
        ACGI_PrintTemplate<"CGA.Error.html">(static_cast<const char *>(message.data));
        ACGI_SBFree(&message);
        return static_cast<const char *>(nullptr);
    };
    if (!v) {
        ACGI_SBAppendFormatString(&message, "No %s in the query string", encodeString(name));
        return refuse();
    }
    // A list longer than the room is refused rather than cut mid-entry.
    if (strlen(v) >= size) {
        ACGI_SBAppendFormatString(&message, "Malformed list for %s:<br>%s", encodeString(label), encodeString(v));
        return refuse();
    }
    memcpy(work, v, strlen(v) + 1);
    *found = ParseCommaList(work, tokens, maximum);
    if (*found == 0) {
        ACGI_SBAppendFormatString(&message, "Malformed list for %s:<br>%s", encodeString(label), encodeString(v));
        return refuse();
    }
    for (int i = 0; i < *found; ++i) {
        wxanetAddr address, mask;
        if (!IsValidIPAddressMask(tokens[i], &address, &mask)) {
            ACGI_SBAppendFormatString(&message, "Invalid IP/mask %s in list %s", encodeString(tokens[i]),
                                      encodeString(label));
            return refuse();
        }
    }
    ACGI_SBFree(&message);
    return v;
}

int CGA_Security_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    const int shared = x_SharedMode();
    ACGI_SB help, decoration;
    ACGI_SBInit(&help);
    ACGI_SBInit(&decoration);
    x_HelpScript(&help);
    if (shared) ACGI_SBAppendFormatString(&decoration, "&nbsp;%s", kWarningIcon);
    VezNode *subnet = x_First(doc, "SECURESUBNET");
    VezNode *request = x_First(doc, "HTTPREQUEST");
    VezNode *forward = x_First(doc, "HEADERFORWARD");
    VezNode *tokens = x_First(doc, "SERVERTOKENS");
    const char *noLimit = "<i>No Size Limit</i>";
    const auto size = [&](const char *attribute, const char *absent) {
        return request ? encodeString(ACGI_AttrOr(request, attribute, absent)) : noLimit;
    };
    const char *unit = request ? "bytes" : " ";
    ACGI_PrintTemplate<"CGA.Security.html">(
        static_cast<const char *>(help.data), static_cast<const char *>(decoration.data),
        static_cast<const char *>(decoration.data), encodeString(subnet ? ACGI_AttrOr(subnet, "ALLOW", "ALL") : "ALL"),
        shared ? kWarningIcon : "", shared ? "&nbsp;" : "", shared ? kSharedNote : "",
        size("MAXTOTALHEADERSIZE", "819000"), unit, size("MAXSINGLEHEADERSIZE", "8152"), unit,
        size("MAXPOSTBODYSIZE_IF_REQUESTFILTERING_POSTBODY", "8191"), unit,
        encodeString(ACGI_AttrOr(forward, "SSLCLIENTCERT_ACCEPT", "NO")), encodeString(ACGI_AttrOr(forward, "CLIENTIP", "NO")),
        encodeString(ACGI_AttrOr(forward, "SSLCLIENTCERT_TO_PEER", "NO")),
        encodeString(ACGI_AttrOr(tokens, "LEVEL", "FULL")));
    ACGI_SBFree(&help);
    ACGI_SBFree(&decoration);
    return 1;
}

int CGA_Security_AdminChangePassword_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    (void)pairs;
    (void)count;
    return x_PasswordForm(1);
}

int CGA_Security_InvalidationChangePassword_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    (void)pairs;
    (void)count;
    return x_PasswordForm(0);
}

int CGA_Security_AdminChangePassword_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_ChangePassword(doc, pairs, count, "MONITORING");
}

int CGA_Security_InvalidationChangePassword_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    return x_ChangePassword(doc, pairs, count, "INVALIDATION");
}

int CGA_Security_ChangeTrustedSubnet_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    // A configuration without the section lets every address in, as
    // ALLOW="ALL" does (the Security screen says "ALL" for it too): the
    // form opens on that choice and storing it makes the section.
    VezNode *subnet = x_First(doc, "SECURESUBNET");
    const char *allow = subnet ? static_cast<const char *>(VezGetAttribute(subnet, "ALLOW")) : "ALL";
    if (!allow) {
        ACGI_PrintTemplate<"CGA.Error-NoClose.html">("ALLOW attribute does not exist");
        return 0;
    }
    static const char *const kChoices[] = {"ALL", "THIS_MACHINE_ONLY", "THIS_SUBNET", "LIST_OF_IPS"};
    int choice = 0;
    for (int i = 0; i < 4 && !choice; ++i)
        if (strcmp(allow, kChoices[i]) == 0) choice = i + 1;
    if (!choice) {
        ACGI_PrintTemplate<"CGA.Error-NoClose.html">("Incorrect ALLOW attribute");
        return 0;
    }
    ACGI_SB list, help;
    ACGI_SBInit(&list);
    ACGI_SBInit(&help);
    if (choice == 4) {
        // A file edited by hand may hold more than the form's hundred
        // entries: the form shows the first hundred, as a save would keep.
        int n = 0;
        for (VezNode *c = VezGetFirstChild(subnet); c && n < kMaxSubnets; c = VezGetNextSibling(c)) {
            if (VezGetNodeType(c) != 1) continue;
            if (strcmp(static_cast<const char *>(VezGetTagName(c)), "IP") != 0) {
                ACGI_SBFree(&list);
                ACGI_SBFree(&help);
                ACGI_PrintTemplate<"CGA.Error-NoClose.html">("IP section does not exist");
                return 0;
            }
            ACGI_SBAppendFormatString(&list, "%s%s", n++ ? ", " : "", ACGI_AttrOrEmpty(c, "ADDR"));
        }
    }
    x_HelpScript(&help);
    ACGI_PrintTemplate<"CGA.Security.TrustedSubnets_Edit.html">(
        static_cast<const char *>(help.data), choice == 1 ? "checked" : "", choice == 2 ? "checked" : "",
        choice == 3 ? "checked" : "", choice == 4 ? "checked" : "", encodeString(list.data));
    ACGI_SBFree(&list);
    ACGI_SBFree(&help);
    return 1;
}

int CGA_Security_ChangeTrustedSubnet_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *radio = ACGI_GetParamIntegerInRange("radiobutton", pairs, count, "radio choice", 1, 4);
    if (!radio) return 0;
    VezNode *subnet = x_First(doc, "SECURESUBNET");
    if (!subnet) {
        // The first choice stored makes the section, in its schema place
        // after the users.
        VezNode *security = x_First(doc, "SECURITY");
        if (!security) return ACGI_SiteError("SECURESUBNET section doesn't exist in config file");
        subnet = VezCreateElement(doc, "SECURESUBNET");
        if (!subnet || !ACGI_InsertAfterChildOfSameName(doc, security, subnet, 6, "DEBUGINFO", "MONITORING",
                                                        "HEADERFORWARD", "HTTPREQUEST", "SERVERTOKENS", "INTERCACHE"))
            return ACGI_SITE_BUG();
    }
    const int choice = atoi(radio);
    if (choice != 4) {
        static const char *const kAllow[] = {"ALL", "THIS_MACHINE_ONLY", "THIS_SUBNET"};
        if (!ACGI_SetAttrCopy(doc, subnet, "ALLOW", kAllow[choice - 1])) return ACGI_SITE_BUG();
        while (VezNode *c = VezGetFirstChild(subnet))
            if (!VezRemoveChild(c)) return ACGI_SITE_BUG();
        return ACGI_SiteWriteAndSucceed(doc);
    }
    char *tokens[kMaxSubnets];
    int found = 0;
    char *work = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, kSubnetListRoom, nullptr, WXMM_COMMENT));
    const auto done = [&](int r) {
        wxmmFreeF(work, WXMM_COMMENT);
        return r;
    };
    if (!ACGI_GetParamIPAddressList("IP_LIST", pairs, count, "trusted subnets", &found, tokens, kMaxSubnets, work,
                                    kSubnetListRoom))
        return done(0);
    if (!ACGI_SetAttrCopy(doc, subnet, "ALLOW", "LIST_OF_IPS")) return done(ACGI_SITE_BUG());
    // Only elements count as entries; blanks and comments between them go.
    int i = 0;
    VezNode *c = VezGetFirstChild(subnet);
    while (c) {
        VezNode *next = VezGetNextSibling(c);
        if (VezGetNodeType(c) != 1 || i >= found) {
            if (!VezRemoveChild(c)) return done(ACGI_SITE_BUG());
        } else {
            VezNode *ip = c;
            if (strcmp(static_cast<const char *>(VezGetTagName(c)), "IP") != 0) {
                ip = VezCreateElement(doc, "IP");
                if (!ip || !VezReplaceChild(doc, c, ip)) return done(ACGI_SITE_BUG());
            }
            if (!ACGI_SetAttrCopy(doc, ip, "ADDR", tokens[i++])) return done(ACGI_SITE_BUG());
        }
        c = next;
    }
    for (; i < found; ++i) {
        VezNode *ip = VezCreateElement(doc, "IP");
        if (!ip || !ACGI_SetAttrCopy(doc, ip, "ADDR", tokens[i]) || VezAppendChild(doc, subnet, ip) != 0)
            return done(ACGI_SITE_BUG());
    }
    return done(ACGI_SiteWriteAndSucceed(doc));
}

int CGA_Security_Header_Limit_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezNode *request = x_First(doc, "HTTPREQUEST");
    ACGI_SB total, single, post;
    ACGI_SBInit(&total);
    ACGI_SBInit(&single);
    ACGI_SBInit(&post);
    ACGI_SBAppendFormatString(&total, "value=\"%s\"",
                              request ? encodeString(ACGI_AttrOr(request, "MAXTOTALHEADERSIZE", "819000")) : " ");
    ACGI_SBAppendFormatString(&single, "value=\"%s\"",
                              request ? encodeString(ACGI_AttrOr(request, "MAXSINGLEHEADERSIZE", "8152")) : " ");
    ACGI_SBAppendFormatString(
        &post, "value=\"%s\"",
        request ? encodeString(ACGI_AttrOr(request, "MAXPOSTBODYSIZE_IF_REQUESTFILTERING_POSTBODY", "8191")) : "");
    ACGI_PrintTemplate<"CGA_Security_Header_Limit_Edit.html">(static_cast<const char *>(total.data),
                                                              static_cast<const char *>(single.data),
                                                              static_cast<const char *>(post.data));
    ACGI_SBFree(&total);
    ACGI_SBFree(&single);
    ACGI_SBFree(&post);
    return 1;
}

int CGA_Security_Header_Limit_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *security = x_Security(doc);
    if (!security) return ACGI_SiteError(kNoSecurity);
    const int64_t single = x_Limit("singlelimit", pairs, count, "maximum individual header size");
    if (single == -2) return 0;
    if (single == 0) return ACGI_SiteError("Please enter a positive value for maximum individual header size");
    if (single > 0 && single < kMinSingleHeader)
        return ACGI_SiteError("Please enter value >= 256 for maximum individual header size");
    const int64_t total = x_Limit("totallimit", pairs, count, "maximum combined header size");
    if (total == -2) return 0;
    if (total == 0) return ACGI_SiteError("Please enter a positive value for maximum combined header size");
    if ((total < 0 ? kTotalHeaderWhenEmpty : total) < (single < 0 ? kSingleHeaderWhenEmpty : single))
        return ACGI_SiteError("Maximum individual header size cannot be greater than maximum combined header size");
    const int64_t post = x_Limit("postbodyrflimit", pairs, count, "maximum postbody size for request filtering");
    if (post == -2) return 0;
    if (post == 0) return ACGI_SiteError("Please enter a positive value for maximum postbody size for request filtering");
    if (post > 0 && (post < kMinPostBody || post > kMaxPostBody))
        return ACGI_SiteError("Please enter value between 4k and 64k for maximum postbody size for request filtering");
    VezNode *request = ACGI_GetFirstChildByNameOfParent(doc, security, "HTTPREQUEST");
    if (!request) {
        request = VezCreateElement(doc, "HTTPREQUEST");
        if (!request || !ACGI_InsertAfterChildOfSameName(doc, security, request, 2, "SERVERTOKENS", "INTERCACHE"))
            return ACGI_SITE_BUG();
    }
    const struct {
        const char *attribute;
        int64_t value;
    } kSet[] = {{"MAXSINGLEHEADERSIZE", single},
                {"MAXTOTALHEADERSIZE", total},
                {"MAXPOSTBODYSIZE_IF_REQUESTFILTERING_POSTBODY", post}};
    for (const auto &s : kSet) {
        if (s.value < 0) {
            (void)VezRemoveAttribute(request, s.attribute);
            continue;
        }
        char text[24];
        snprintf(text, sizeof text, "%lld", static_cast<long long>(s.value));
        if (!ACGI_SetAttrCopy(doc, request, s.attribute, text)) return ACGI_SITE_BUG();
    }
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_Security_Header_Accept_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezNode *forward = x_First(doc, "HEADERFORWARD");
    ACGI_PrintTemplate<"CGA_Security_Special_Header_Edit.html">(
        ACGI_AttrIs(forward, "SSLCLIENTCERT_ACCEPT", "YES") ? "checked" : "",
        ACGI_AttrIs(forward, "CLIENTIP", "YES") ? "checked" : "");
    return 1;
}

int CGA_Security_Header_Accept_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *forward = x_HeaderForward(doc);
    if (!forward) return 0;
    if (!x_SetYesNo(doc, forward, "SSLCLIENTCERT_ACCEPT", ACGI_GetParamExists("certfromclient", pairs, count)) ||
        !x_SetYesNo(doc, forward, "CLIENTIP", ACGI_GetParamExists("clientipfromclient", pairs, count)))
        return ACGI_SITE_BUG();
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_Security_Cluster_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezNode *forward = x_First(doc, "HEADERFORWARD");
    ACGI_PrintTemplate<"CGA_Security_Cluster_Edit.html">(ACGI_AttrIs(forward, "SSLCLIENTCERT_TO_PEER", "YES") ? "checked"
                                                                                                            : "");
    return 1;
}

int CGA_Security_Cluster_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *forward = x_HeaderForward(doc);
    if (!forward) return 0;
    if (!x_SetYesNo(doc, forward, "SSLCLIENTCERT_TO_PEER", ACGI_GetParamExists("certtopeer", pairs, count)))
        return ACGI_SITE_BUG();
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_Security_ServerTokens_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezNode *tokens = x_First(doc, "SERVERTOKENS");
    const int prod = ACGI_AttrIs(tokens, "LEVEL", "PROD"), none = ACGI_AttrIs(tokens, "LEVEL", "NONE");
    ACGI_PrintTemplate<"CGA_Security_ServerTokens_Edit.html">(!prod && !none ? "selected" : "", prod ? "selected" : "",
                                                              none ? "selected" : "");
    return 1;
}

int CGA_Security_ServerTokens_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *level = ACGI_GetParamValue("servertokens", pairs, count);
    if (!level) return ACGI_SiteError("No servertokens in the query string");
    VezNode *security = x_Security(doc);
    if (!security) return ACGI_SiteError(kNoSecurity);
    VezNode *tokens = ACGI_GetFirstChildByNameOfParent(doc, security, "SERVERTOKENS");
    if (!tokens) {
        tokens = VezCreateElement(doc, "SERVERTOKENS");
        if (!tokens || !ACGI_InsertAfterChildOfSameName(doc, security, tokens, 1, "INTERCACHE"))
            return ACGI_SITE_BUG();
    }
    if (!ACGI_SetAttrCopy(doc, tokens, "LEVEL", level)) return ACGI_SITE_BUG();
    return ACGI_SiteWriteAndSucceed(doc);
}

}  // namespace marlposta
