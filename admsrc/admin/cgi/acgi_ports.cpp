// The port screens: every cache's MULTIPORT listeners, the listen ports
// (NORM) on one page and the administration, invalidation and statistics
// ports on the other; edited, created above, below or at the end,
// deleted and moved within their type.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "admin/cgi/acgi.h"
#include "admin/cgi/acgi_siteint.h"
#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "vek.h"

namespace marlposta {

namespace {
const char kIllegalCache[] = "Illegal cache reference";
const char kIllegalPort[] = "Illegal listen port reference";
const char kMismatch[] = "Port type mismatch";
const char kNoInsertionPoint[] = "Error finding relative insertion point";
const char kListenHelp[] = "/help/edit_add_listeningport.htm";
const char kOperationsHelp[] = "/help/edit_operations_ports.htm";

// The screens go by the first letter of PORTTYPE; anything other than N,
// A and I is a statistics port.
char x_Letter(const char *type)
{
    const char c = type ? type[0] : '\0';
    return c == 'N' || c == 'A' || c == 'I' ? c : 'S';
}
char x_PortLetter(const VezNode *listen) { return x_Letter(ACGI_AttrOrEmpty(listen, "PORTTYPE")); }
const char *x_TypeWord(char letter)
{
    switch (letter) {
    case 'N': return "NORM";
    case 'A': return "ADMINISTRATION";
    case 'I': return "INVALIDATION";
    default: return "STATISTICS";
    }
}
const char *x_TypeLabel(char letter)
{
    switch (letter) {
    case 'N': return "Listen";
    case 'A': return "Administration";
    case 'I': return "Invalidation";
    default: return "Statistics";
    }
}
int x_Ssl(const VezNode *listen, int *known)
{
    uint32_t type = 0;
    *known = IsValidSSLType(ACGI_AttrOr(listen, "SSLENABLED", "NONE"), &type);
    return strcasecmp(ACGI_AttrOr(listen, "SSLENABLED", "NONE"), "NONE") != 0;
}
const char *x_WalletText(const VezNode *listen)
{
    const char *text = nullptr;
    VezNode *w = VezGetFirstElementChild(listen, "WALLET");
    if (w && GetWalletLocation_x(w, &text) && text) return text;
    return nullptr;
}

// The cache by number and its MULTIPORT, or null after the error page.
VezNode *x_Multiport(VezCtx *doc, uint32_t cacheId, VezNode **cache)
{
    *cache = cacheId ? ACGI_GetCacheNodeByNumber(doc, static_cast<int>(cacheId)) : nullptr;
    if (!*cache) {
        (void)ACGI_SiteError(kIllegalCache);
        return nullptr;
    }
    return ACGI_GetRequiredFirstChildByNameOfParent(doc, *cache, "MULTIPORT");
}

// The selected port of the form (cache_id, listen_id, porttype), or null
// after the error page; letter receives the form's type letter.
VezNode *x_SelectedPort(VezCtx *doc, ACGI_NVPair *pairs, int count, VezNode **multiport, char *letter,
                        uint32_t *listenId, uint32_t *cacheId)
{
    if (!ACGI_GetParamSelectedRow("listen_id", pairs, count, "deleting a port", listenId)) return nullptr;
    if (!ACGI_GetParamSelectedRow("cache_id", pairs, count, "finding selected cache", cacheId)) return nullptr;
    const char *type = ACGI_GetParamString("porttype", pairs, count, "Port Type");
    if (!type) return nullptr;
    *letter = type[0];
    VezNode *cache = nullptr;
    *multiport = x_Multiport(doc, *cacheId, &cache);
    if (!*multiport) return nullptr;
    VezNode *listen = *listenId ? ACGI_NthChild(*multiport, "LISTEN", *listenId - 1) : nullptr;
    if (!listen) (void)ACGI_SiteError(kIllegalPort);
    return listen;
}

// The selected port, of the type the form names (Delete and Move), or
// null after the error page.
VezNode *x_SelectedOfType(VezCtx *doc, ACGI_NVPair *pairs, int count, VezNode **multiport)
{
    char letter = 0;
    uint32_t listenId = 0, cacheId = 0;
    VezNode *listen = x_SelectedPort(doc, pairs, count, multiport, &letter, &listenId, &cacheId);
    if (listen && x_PortLetter(listen) != x_Letter(&letter)) {
        (void)ACGI_SiteError(kMismatch);
        return nullptr;
    }
    return listen;
}

struct x_TypeCount {
    int count, first, last;
};

// One port list page: the listen ports, or the three operations types.
int x_PortsPage(VezCtx *doc, int operations)
{
    static const char kListen[] = "N";
    static const char kOperations[] = "AIS";
    const char *letters = operations ? kOperations : kListen;
    ACGI_SB script, caches, rows, row;
    ACGI_SBInit(&script);
    ACGI_SBInit(&caches);
    ACGI_SBInit(&rows);
    ACGI_SBInit(&row);
    int ok = 1, cacheNumber = 0;
    for (VezNode *cache = VezGetFirstElementChild(VezGetDocumentElement(doc), "CACHE"); cache && ok;
         cache = VezGetNextElementSibling(cache, "CACHE")) {
        ++cacheNumber;
        VezNode *multiport = ACGI_GetRequiredFirstChildByNameOfParent(doc, cache, "MULTIPORT");
        if (!multiport) {
            ok = 0;
            break;
        }
        x_TypeCount counts[4] = {};   // administration, invalidation, listen, statistics
        const auto slot = [](char letter) { return letter == 'A' ? 0 : letter == 'I' ? 1 : letter == 'N' ? 2 : 3; };
        int position = 0;
        for (VezNode *l = VezGetFirstElementChild(multiport, "LISTEN"); l; l = VezGetNextElementSibling(l, "LISTEN")) {
            x_TypeCount &t = counts[slot(x_PortLetter(l))];
            if (!t.count) t.first = position;
            t.last = position;
            ++t.count;
            ++position;
        }
        ACGI_SBResetString(&rows);
        int shown = 0;
        for (const char *want = letters; *want && ok; ++want) {
            int listenId = 0;
            for (VezNode *l = VezGetFirstElementChild(multiport, "LISTEN"); l;
                 l = VezGetNextElementSibling(l, "LISTEN")) {
                ++listenId;
                const char letter = x_PortLetter(l);
                if (letter != *want) continue;
                int known = 0;
                const int ssl = x_Ssl(l, &known);
                if (!known) {
                    ok = 0;
                    (void)ACGI_SiteError("Invalid SSLENABLED option in config file");
                    break;
                }
                ACGI_SB typeCell;
                ACGI_SBInit(&typeCell);
                if (operations) {
                    char *word = ACGI_CopyStrToInitCapStr(x_TypeWord(letter), pDefaultCtx_wxmmg);
                    ACGI_SBAppendFormatString(&typeCell, "<td headers=\"porttype\">%s</td>", word);
                    wxmmFreeF(word, WXMM_COMMENT);
                }
                const char *wallet = x_WalletText(l);
                const char *cert = ACGI_AttrOr(l, "CLIENT_CERT", "NO");
                const char *certText = !ssl ? "n/a"
                                       : strcmp(cert, "NO") == 0  ? "Not Required"
                                       : strcmp(cert, "YES") == 0 ? "Required"
                                                                  : "Optional";
                const char *crl = !ssl || strcmp(cert, "NO") == 0 ? "n/a"
                                  : ACGI_AttrIs(l, "SSLCRLENABLE", "YES") ? "Enabled"
                                                                          : "Disabled";
                const char letterText[2] = {letter, '\0'};
                ACGI_SBResetString(&row);
                ACGI_SBAppendTemplate<"CGA_Ports_Row.html">(
                    &row, listenId, cacheNumber, static_cast<const char *>(letterText),
                    static_cast<const char *>(typeCell.data), encodeString(ACGI_AttrOrEmpty(l, "IPADDR")),
                    encodeString(ACGI_AttrOrEmpty(l, "PORT")), ssl ? "https" : "http",
                    !ssl ? "n/a" : wallet ? encodeString(wallet) : "System Default Location", certText, crl);
                ACGI_SBFree(&typeCell);
                ACGI_SBAppendFormatString(&rows, "%s%s</tr>\n", shown ? "<tr>" : "", row.data);
                ++shown;
            }
        }
        if (!ok) break;
        ACGI_SBAppendString(&script, "  addCachePortInfoRow(\n");
        for (int i = 0; i < 4; ++i)
            ACGI_SBAppendFormatString(&script, i < 3 ? "    %d, %d, %d,\n" : "    %d, %d, %d);\n", counts[i].count,
                                      counts[i].first, counts[i].last);
        ACGI_SBAppendTemplate<"CGA_Ports_CacheRow.html">(&caches, cacheNumber, shown ? shown : 1,
                                                        encodeString(ACGI_AttrOrEmpty(cache, "NAME")),
                                                        static_cast<const char *>(rows.data));
    }
    if (ok) {
        ACGI_SB scripts;
        ACGI_SBInit(&scripts);
        ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&scripts);
        ACGI_SBAppendTemplate<"CGA_JavascriptValidate.html">(&scripts);
        ACGI_SBAppendTemplate<"CGA_JavascriptStyle.html">(&scripts);
        ACGI_PrintTemplate<"CGA_Ports.html">(
            static_cast<const char *>(script.data), static_cast<const char *>(scripts.data),
            operations ? "/help/operations_ports.htm" : "/help/listening_ports.htm",
            operations ? "Operations" : "Listen",
            operations ? "<p>These are the administration, invalidation and statistics ports of every cache.  Changes "
                         "to them take effect only after the administration server is restarted, through the process "
                         "manager or, standalone, the control utility.  Other installed components may need matching "
                         "changes.</p>"
                       : "<p>These are the ports on which every cache receives browser requests.  Changing them may "
                         "affect the site definitions, and other installed components may need matching changes.</p>",
            operations ? "" : "N", operations ? "<th id=\"porttype\" colspan=1>Port Type</th>" : "",
            static_cast<const char *>(caches.data));
        ACGI_SBFree(&scripts);
    }
    ACGI_SBFree(&script);
    ACGI_SBFree(&caches);
    ACGI_SBFree(&rows);
    ACGI_SBFree(&row);
    return ok;
}

// The edit form, for an existing port (listen) or a new one.
struct x_Form {
    const char *label, *ssl, *help, *isnew, *above, *cachePart, *typePart, *address, *port, *wallet, *cert, *crlPath,
        *crlFile;
    int listenId, https, crlEnabled;
};
void x_PrintForm(const x_Form &f)
{
    ACGI_SB scripts;
    ACGI_SBInit(&scripts);
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&scripts);
    ACGI_SBAppendTemplate<"CGA_JavascriptValidate.html">(&scripts);
    ACGI_PrintTemplate<"CGA_Ports_Edit.html">(
        f.label, f.ssl, static_cast<const char *>(scripts.data), f.help, f.label, f.listenId, f.isnew, f.above,
        f.cachePart, f.typePart, f.address, f.port, f.https ? "" : "checked", f.https ? "checked" : "", f.wallet,
        strcmp(f.cert, "NO") == 0 ? "selected" : "", strcmp(f.cert, "OPTIONAL") == 0 ? "selected" : "",
        strcmp(f.cert, "YES") == 0 ? "selected" : "", f.crlEnabled ? "" : "checked", f.crlEnabled ? "checked" : "",
        f.crlPath, f.crlFile);
    ACGI_SBFree(&scripts);
}

// Detaches the node and puts it in front of before (null: at the end).
int x_MoveBefore(VezCtx *doc, VezNode *parent, VezNode *node, VezNode *before)
{
    if (!VezRemoveChild(node)) return 0;
    if (before) return VezInsertBefore(doc, parent, node, before) != nullptr;
    return VezAppendChild(doc, parent, node) == 0;
}
}  // namespace

int CGA_Ports_Listen_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    return x_PortsPage(doc, 0);
}

int CGA_Ports_Operations_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    return x_PortsPage(doc, 1);
}

int CGA_Ports_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *multiport = nullptr;
    char letter = 0;
    uint32_t listenId = 0, cacheId = 0;
    VezNode *listen = x_SelectedPort(doc, pairs, count, &multiport, &letter, &listenId, &cacheId);
    if (!listen) return 0;
    const char *type = ACGI_AttrOrEmpty(listen, "PORTTYPE");
    if (type[0] != letter) return ACGI_SiteError("Editing wrong type port");
    int known = 0;
    const int https = x_Ssl(listen, &known);
    if (!known) return ACGI_SiteError("Unsupported SSL protocol");
    VezNode *cache = VezGetParentNode(multiport);
    char *word = ACGI_CopyStrToInitCapStr(type, pDefaultCtx_wxmmg);
    const char *label = x_PortLetter(listen) == 'N' ? "Listen" : encodeString(word);
    ACGI_SB cachePart, typePart;
    ACGI_SBInit(&cachePart);
    ACGI_SBInit(&typePart);
    ACGI_SBAppendFormatString(&cachePart, "%s\n<input type=\"hidden\" name=\"cache_id\" value=%d>",
                              encodeString(ACGI_AttrOrEmpty(cache, "NAME")), static_cast<int>(cacheId));
    ACGI_SBAppendFormatString(&typePart, "<input type=\"hidden\" name=\"porttype\" value=\"%s\">", encodeString(type));
    const int crl = ACGI_AttrIs(listen, "SSLCRLENABLE", "YES");
    const char *wallet = https ? x_WalletText(listen) : nullptr;
    x_Form f = {label, encodeString(ACGI_AttrOr(listen, "SSLENABLED", "NONE")),
                x_PortLetter(listen) == 'N' ? kListenHelp : kOperationsHelp, "N", "",
                cachePart.data, typePart.data, encodeString(ACGI_AttrOrEmpty(listen, "IPADDR")),
                encodeString(ACGI_AttrOrEmpty(listen, "PORT")), wallet ? encodeString(wallet) : "",
                ACGI_AttrOr(listen, "CLIENT_CERT", "NO"), crl ? encodeString(ACGI_AttrOrEmpty(listen, "SSLCRLPATH")) : "",
                crl ? encodeString(ACGI_AttrOrEmpty(listen, "SSLCRLFILE")) : "", static_cast<int>(listenId), https, crl};
    x_PrintForm(f);
    wxmmFreeF(word, WXMM_COMMENT);
    ACGI_SBFree(&cachePart);
    ACGI_SBFree(&typePart);
    return 1;
}

int CGA_Ports_Create(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *above = ACGI_GetParamValue("above", pairs, count);
    if (!above) return 0;
    const int relative = strcmp(above, "Y") == 0 || strcmp(above, "N") == 0;
    uint32_t listenId = 0;
    ACGI_SB cachePart, typePart;
    ACGI_SBInit(&cachePart);
    ACGI_SBInit(&typePart);
    const auto done = [&](int r) {
        ACGI_SBFree(&cachePart);
        ACGI_SBFree(&typePart);
        return r;
    };
    if (relative) {
        uint32_t cacheId = 0;
        if (!ACGI_GetParamSelectedRow("listen_id", pairs, count, "finding relative port", &listenId) ||
            !ACGI_GetParamSelectedRow("cache_id", pairs, count, "finding selected cache", &cacheId))
            return done(0);
        VezNode *cache = cacheId ? ACGI_GetCacheNodeByNumber(doc, static_cast<int>(cacheId)) : nullptr;
        if (!cache) return done(ACGI_SiteError(kIllegalCache));
        ACGI_SBAppendFormatString(&cachePart, "%s\n<input type=\"hidden\" name=\"cache_id\" value=%d>",
                                  encodeString(ACGI_AttrOrEmpty(cache, "NAME")), static_cast<int>(cacheId));
    } else {
        int32_t working = 0;
        if (!ACGI_GetCurrentCacheNode(doc, pairs, count, &working)) working = 1;
        ACGI_BuildCacheMenu(doc, working, nullptr, 0, &cachePart);
    }
    const char *type = ACGI_GetParamString("porttype", pairs, count, "Port Type");
    if (!type) return done(0);
    const char *label = nullptr;
    if (type[0] == 'O') {
        label = "Operations";
        ACGI_SBAppendString(&typePart, "<select name=\"porttype\" id=\"porttype\">\n"
                                       "<option value=\"A\">Administration</option>\n"
                                       "<option value=\"I\">Invalidation</option>\n"
                                       "<option value=\"S\">Statistics</option>\n</select>");
    } else {
        const char letter = x_Letter(type);
        label = x_TypeLabel(letter);
        const char letterText[2] = {letter, '\0'};
        ACGI_SBAppendFormatString(&typePart, "<input type=\"hidden\" name=\"porttype\" value=\"%s\">", letterText);
    }
    x_Form f = {label,  "NONE", type[0] == 'N' ? kListenHelp : kOperationsHelp, "Y", encodeString(above),
                cachePart.data, typePart.data, "", "", "", "NO", "", "", static_cast<int>(listenId), 0, 1};
    x_PrintForm(f);
    return done(1);
}

int CGA_Ports_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t cacheId = 0, listenId = 0;
    if (!ACGI_GetParamSelectedRow("cache_id", pairs, count, "finding selected cache", &cacheId) ||
        !ACGI_GetParamSelectedRow("listen_id", pairs, count, "editing or adding a port", &listenId))
        return 0;
    const char *type = ACGI_GetParamString("porttype", pairs, count, "Port Type");
    if (!type) return 0;
    const char *address = ACGI_GetParamString("ipaddress", pairs, count, "IP Address");
    if (!address) return 0;
    const char *port = ACGI_GetParamPortNumber("portnumber", pairs, count, "Port Number");
    if (!port) return 0;
    const char *protocol = ACGI_GetParamSSLType("protocol", pairs, count, "Protocol");
    if (!protocol) return 0;
    const int ssl = strcasecmp(protocol, "NONE") != 0;
    const char *wallet = nullptr, *cert = nullptr, *crl = nullptr, *crlPath = nullptr, *crlFile = nullptr;
    if (ssl) {
        // An empty wallet is the system's default location.
        wallet = ACGI_GetParamValue("wallet", pairs, count);
        if (!wallet) return ACGI_SiteError("No Wallet in the query string");
        if (!(cert = ACGI_GetParamString("clientcert", pairs, count, "Client Certificate"))) return 0;
        if (!(crl = ACGI_GetParamString("crlenabled", pairs, count, "CRL Enabled"))) return 0;
        if (strcmp(crl, "YES") == 0 && (!(crlPath = ACGI_GetParamString("crlpath", pairs, count, "CRL Path")) ||
                                        !(crlFile = ACGI_GetParamString("crlfile", pairs, count, "CRL File"))))
            return 0;
    }
    const char *isnew = ACGI_GetParamValue("isnew", pairs, count);
    const char *above = ACGI_GetParamValue("above", pairs, count);
    if (!isnew || !above) return 0;
    const int creating = strcmp(isnew, "Y") == 0;

    VezNode *cache = nullptr;
    VezNode *multiport = x_Multiport(doc, cacheId, &cache);
    if (!multiport) return 0;
    uint32_t ownId = 0;
    const int own = XMLCfg_GetMyCacheNode(doc, &ownId) == cache;
    const int relative = creating && (strcmp(above, "Y") == 0 || strcmp(above, "N") == 0);
    VezNode *reference = nullptr;
    if (relative || !creating) {
        reference = listenId ? ACGI_NthChild(multiport, "LISTEN", listenId - 1) : nullptr;
        if (!reference) return ACGI_SiteError(relative ? "Illegal relative listen port reference" : kIllegalPort);
    }
    VezNode *edited = creating ? nullptr : reference;
    for (VezNode *l = VezGetFirstElementChild(multiport, "LISTEN"); l; l = VezGetNextElementSibling(l, "LISTEN")) {
        if (l == edited || !ACGI_AttrIs(l, "PORT", port)) continue;
        const char *other = ACGI_AttrOrEmpty(l, "IPADDR");
        // A port on every address meets any other port of its number.
        if (strcmp(other, address) == 0 || strcasecmp(other, "ANY") == 0 || strcasecmp(address, "ANY") == 0)
            return ACGI_SiteError("Update conflicts with IP/port combination of another Listening Port");
    }
    VezNode *listen = edited;
    if (creating) {
        listen = VezCreateElement(doc, "LISTEN");
        VezNode *placed = nullptr;
        if (listen && relative && strcmp(above, "Y") == 0) placed = VezInsertBefore(doc, multiport, listen, reference);
        else if (listen && relative) {
            VezNode *next = VezGetNextElementSibling(reference, nullptr);
            placed = next ? VezInsertBefore(doc, multiport, listen, next)
                          : (VezAppendChild(doc, multiport, listen) == 0 ? listen : nullptr);
        } else if (listen)
            placed = VezAppendChild(doc, multiport, listen) == 0 ? listen : nullptr;
        if (!placed) return ACGI_SITE_BUG();
    } else if (VezNode *w = VezGetFirstElementChild(listen, "WALLET")) {
        if (!VezRemoveChild(w)) return ACGI_SiteError("Error removing wallet element");
    }
    if (!ACGI_SetAttrCopy(doc, listen, "IPADDR", address) || !ACGI_SetAttrCopy(doc, listen, "PORT", port) ||
        !ACGI_SetAttrCopy(doc, listen, "SSLENABLED", protocol) ||
        !ACGI_SetAttrCopy(doc, listen, "PORTTYPE", x_TypeWord(x_Letter(type))))
        return ACGI_SITE_BUG();
    if (!ssl) {
        for (const char *a : {"SSLCRLENABLE", "SSLCRLPATH", "SSLCRLFILE", "CLIENT_CERT"})
            (void)VezRemoveAttribute(listen, a);
        return ACGI_SiteWriteAndSucceed(doc);
    }
    if (!ACGI_SetAttrCopy(doc, listen, "CLIENT_CERT", cert) || !ACGI_SetAttrCopy(doc, listen, "SSLCRLENABLE", crl))
        return ACGI_SITE_BUG();
    if (crlPath) {
        if (!ACGI_SetAttrCopy(doc, listen, "SSLCRLPATH", crlPath) ||
            !ACGI_SetAttrCopy(doc, listen, "SSLCRLFILE", crlFile))
            return ACGI_SITE_BUG();
    } else {
        (void)VezRemoveAttribute(listen, "SSLCRLPATH");
        (void)VezRemoveAttribute(listen, "SSLCRLFILE");
    }
    switch (AddPortWalletLocation_x(doc, listen, wallet, own)) {
    case ACGI_WalletDone: break;
    case ACGI_WalletNoDefault: return ACGI_SiteError("Error identifying system default wallet");
    case ACGI_WalletNoPath: return ACGI_SiteError("Error identifying wallet location");
    default: return ACGI_SiteError("Error adding wallet location");
    }
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_Ports_Delete(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *multiport = nullptr;
    VezNode *listen = x_SelectedOfType(doc, pairs, count, &multiport);
    if (!listen) return 0;
    const char mine = x_PortLetter(listen);
    // The page refuses this too, but a request need not come from it.
    int sameType = 0;
    for (VezNode *l = VezGetFirstElementChild(multiport, "LISTEN"); l; l = VezGetNextElementSibling(l, "LISTEN"))
        sameType += x_PortLetter(l) == mine;
    if (sameType < 2) return ACGI_SiteError("Cannot delete the only port of this type of a cache");
    if (!VezRemoveChild(listen)) return ACGI_SITE_BUG();
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_Ports_Move(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *multiport = nullptr;
    VezNode *listen = x_SelectedOfType(doc, pairs, count, &multiport);
    if (!listen) return 0;
    const char mine = x_PortLetter(listen);
    const char *above = ACGI_GetParamValue("above", pairs, count);
    above = above ? above : "";
    VezNode *other = nullptr;
    if (strcmp(above, "Y") == 0) {
        for (VezNode *l = VezGetFirstElementChild(multiport, "LISTEN"); l != listen;
             l = VezGetNextElementSibling(l, "LISTEN"))
            if (x_PortLetter(l) == mine) other = l;
        if (!other) return ACGI_SiteError(kNoInsertionPoint);
        if (!x_MoveBefore(doc, multiport, listen, other)) return ACGI_SITE_BUG();
    } else if (strcmp(above, "N") == 0) {
        for (VezNode *l = VezGetNextElementSibling(listen, "LISTEN"); l && !other;
             l = VezGetNextElementSibling(l, "LISTEN"))
            if (x_PortLetter(l) == mine) other = l;
        if (!other) return ACGI_SiteError(kNoInsertionPoint);
        if (!x_MoveBefore(doc, multiport, other, listen)) return ACGI_SITE_BUG();
    } else {
        return ACGI_SiteError("Illegal move operation");
    }
    return ACGI_SiteWriteAndSucceed(doc);
}

}  // namespace marlposta
