// SECURITY of the GENERAL section, the ERRORPAGES of the global caching
// rules and of the sites, and the end-user-monitoring instrumentation of a
// site.
#include "xmlcfg.h"
#include "xmlcfg_walk.h"

#include <cstring>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "vek.h"

uint64_t sizeofRealFile = 0;

namespace {

// The switch string is empty of meaning until configured: a blank cannot
// end a request URI.
char defaultSwitchString[] = " ";

void x_AppendUser(XMLCfg_UserT **head, XMLCfg_UserT *u)
{
    while (*head) head = &(*head)->next;
    *head = u;
}
}  // namespace

uint32_t XMLCfg_MaxSingleHeaderSize(void)
{
    const XMLCfg_SecurityT *s = globalCfg.security;
    if (s && s->maxSingleHeaderSize >= XMLCfg_MinMaxSingleHeaderSize) return s->maxSingleHeaderSize;
    return XMLCfg_DefaultMaxSingleHeaderSize;
}

uint64_t XMLCfg_IoTimeout(uint64_t configured)
{
    if (configured) return configured;
    return XMLCfg_DefaultIoTimeoutSec;
}

uint32_t XMLCfg_KeepAliveTimeout(void)
{
    const XMLCfg_NetInfoT *n = globalCfg.netInfo;
    return n ? static_cast<uint32_t>(n->keepAliveTimeout) : XMLCfg_DefaultKeepAliveSec;
}

XMLCfg_SecureSubnetT *XMLCfg_Process_SecureSubnet(pdehCtx *ex, VezNode *c, wxmmCtx *mctx)
{
    auto *sub = x_New<XMLCfg_SecureSubnetT>(mctx);
    const char *allow = XMLCfg_GetRequiredAttribute(ex, c, "ALLOW");
    int n_ip = x_Count(c, "IP");
    XMLCfg_IPAddrMaskT *ips = x_NewArray<XMLCfg_IPAddrMaskT>(mctx, n_ip);
    int k = 0;
    for (VezNode *ip = XMLCfg_FirstChildElement(c, "IP"); ip; ip = XMLCfg_NextSiblingElement(ip, "IP"))
        GetIPAddressMask(ex, XMLCfg_GetRequiredAttribute(ex, ip, "ADDR"), ip, "ADDR", &ips[k++]);
    if (x_Is(allow, "LIST_OF_IPS")) {
        sub->allow = XMLCfg_AllowListOfIps;
        sub->ips = ips;
        sub->numIps = k;
    } else {
        if (k > 0) wxlgReport_Inform(13051, wxlgModConfig, wxlgSevWarning);
        if (ips) wxmmFreeF(ips, WXMM_COMMENT);
        sub->allow = x_Is(allow, "THIS_SUBNET")         ? XMLCfg_AllowThisSubnet
                     : x_Is(allow, "THIS_MACHINE_ONLY") ? XMLCfg_AllowThisMachineOnly
                                                        : XMLCfg_AllowAll;
    }
    return sub;
}

XMLCfg_SecurityT *XMLCfg_Process_Security(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *s = x_New<XMLCfg_SecurityT>(mctx);
    // Debug output and the localhost exemption are off unless the file
    // turns them on: any client could otherwise ask for debug output, and
    // a local process could reach the statistics and invalidation ports
    // without a password.  The cache-status annotation of the Server
    // header tells only how the response was produced and stays on.
    s->debugInfoHeader = 1;
    s->debugInfoEventLog = 0;
    s->switchString = defaultSwitchString;
    s->switchStringLen = 1;
    s->localhostNoAuth = 0;
    s->enableOutboundIcc = 1;
    s->sslSessionTimeout = x_Num(ex, e, "SSLSESSIONTIMEOUT", "3600");
    s->ssoCookieCacheTime = x_Num(ex, e, "SSO_COOKIE_CACHE_TIME", "300");
    // Nothing counts a single sign-on cookie's hits yet: only the default.
    const uint32_t maxHits = x_Num(ex, e, "SSO_COOKIE_MAX_HITS", "15");
    s->ssoCookieMaxHits = static_cast<uint32_t>(XMLCfg_DefaultOnly(ex, e, "SSO_COOKIE_MAX_HITS", maxHits, 15));
    s->gitCookieUpdate = x_YesNo(e, "GIT_COOKIE_UPDATE", 0);
    s->sslCrlPath = XMLCfg_CopyAttribute(e, "SSLCRLPATH", mctx);
    s->sslCrlFile = XMLCfg_CopyAttribute(e, "SSLCRLFILE", mctx);
    s->osWalletName = XMLCfg_CopyAttribute(e, "OSWALLETNAME", mctx);

    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        const char *n = XMLCfg_NodeName(c);
        if (x_Is(n, "USER")) {
            auto *u = x_New<XMLCfg_UserT>(mctx);
            const char *type = XMLCfg_GetRequiredAttribute(ex, c, "TYPE");
            u->passwordHash = XMLCfg_CopyRequiredAttribute(ex, c, "PASSWORDHASH", mctx);
            u->type = x_Is(type, "INVALIDATION") ? 1 : 0;
            x_AppendUser(u->type ? &s->invalidationUsers : &s->monitoringUsers, u);
        } else if (x_Is(n, "SECURESUBNET")) {
            s->secureSubnet = XMLCfg_Process_SecureSubnet(ex, c, mctx);
        } else if (x_Is(n, "DEBUGINFO")) {
            s->debugInfoHeader = x_YesNo(c, "HEADER", 1);
            s->debugInfoEventLog = x_YesNo(c, "EVENTLOG", 0);
            s->debugInfoHtmlComment = x_YesNo(c, "HTMLCOMMENT", 0);
            const char *sw = x_Attr(c, "SWITCHSTRING");
            if (sw && *sw) {
                s->switchString = wxstrzCopyToMemctxF(mctx, sw);
                s->switchStringLen = static_cast<uint32_t>(strlen(sw));
            }
        } else if (x_Is(n, "MONITORING")) {
            const char *w = x_Attr(c, "LOCALHOST_REQUIRE_AUTHENTICATION");
            s->localhostNoAuth = x_Is(w, "NO");
            // The second administrator name of older installations opens
            // the ports only where it is asked for.
            s->acceptAodUkgut = x_YesNo(c, "ACCEPT_AOD_UKGUT", 0);
        } else if (x_Is(n, "HEADERFORWARD")) {
            s->sslClientCertToPeer = x_YesNo(c, "SSLCLIENTCERT_TO_PEER", 0);
            s->sslClientCertAccept = x_YesNo(c, "SSLCLIENTCERT_ACCEPT", 0);
            s->forwardClientIp = x_YesNo(c, "CLIENTIP", 0);
        } else if (x_Is(n, "HTTPREQUEST")) {
            s->maxTotalHeaderSize = x_Num(ex, c, "MAXTOTALHEADERSIZE", "819000");
            s->maxPostBodySizeForFiltering = x_Num(ex, c, "MAXPOSTBODYSIZE_IF_REQUESTFILTERING_POSTBODY", "8191");
            if (x_Attr(c, "MAXSINGLEHEADERSIZE"))
                s->maxSingleHeaderSize = GetRequiredUnsignedIntegerWithMinimum(ex, c, "MAXSINGLEHEADERSIZE",
                                                                               XMLCfg_MinMaxSingleHeaderSize);
            else
                s->maxSingleHeaderSize = XMLCfg_DefaultMaxSingleHeaderSize;
        } else if (x_Is(n, "SERVERTOKENS")) {
            const char *l = x_Attr(c, "LEVEL");
            s->serverTokens = x_New<int32_t>(mctx);
            *s->serverTokens = x_Is(l, "PROD") ? 1 : x_Is(l, "NONE") ? 2 : 0;
        } else if (x_Is(n, "INTERCACHE")) {
            s->enableInboundIcc = x_YesNo(c, "ENABLEINBOUNDICC", 0);
            s->enableOutboundIcc = x_YesNo(c, "ENABLEOUTBOUNDICC", 1);
        }
    }
    int32_t want = static_cast<int32_t>((s->maxSingleHeaderSize ? s->maxSingleHeaderSize : 8190) + 513);
    sizeofRealFile = wxmmGetOptimalAllocSizeF(nullptr, want);
    return s;
}

// ---------------------------------------------------------------------------
// Error pages
// ---------------------------------------------------------------------------

XMLCfg_ErrorPageT *XMLCfg_Process_ErrorPage(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    static const char *const kTypes[XMLCfg_EPTypeCount] = {
        "NETWORK", "BACKLOGREACHED", "PARTIALPAGE", "DERODUDAVOVOZ", "CLIENTCERT",
        "REQFILTER200", "REQFILTER500", "REQFILTER403", "REQFILTER404"};
    auto *p = x_New<XMLCfg_ErrorPageT>(mctx);
    const char *type = XMLCfg_GetRequiredAttribute(ex, e, "TYPE");
    p->type = XMLCfg_EPBacklogReached;
    for (int32_t i = 0; i < XMLCfg_EPTypeCount; ++i)
        if (strcmp(type, kTypes[i]) == 0) p->type = i;
    p->uri = XMLCfg_CopyRequiredAttribute(ex, e, "URI", mctx);
    return p;
}

XMLCfg_ErrorPagesCfgT *XMLCfg_Process_ErrorPages(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *ep = x_New<XMLCfg_ErrorPagesCfgT>(mctx);
    ep->pages = x_NewArray<XMLCfg_ErrorPageT *>(mctx, x_Count(e, "ERRORPAGE"));
    ep->legacy = x_New<XMLCfg_ErrorPagesT>(mctx);
    ep->legacy->cfg = ep;
    for (VezNode *c = XMLCfg_FirstChildElement(e, "ERRORPAGE"); c; c = XMLCfg_NextSiblingElement(c, "ERRORPAGE")) {
        XMLCfg_ErrorPageT *p = XMLCfg_Process_ErrorPage(ex, c, mctx);
        ep->pages[ep->numPages++] = p;
        char **const lastOfType[XMLCfg_EPTypeCount] = {
            &ep->networkUri,      &ep->backlogReachedUri, &ep->partialPageUri,
            &ep->deroduDavovozUri, &ep->clientCertUri,    &ep->reqFilter200Uri,
            &ep->reqFilter500Uri, &ep->reqFilter403Uri,   &ep->reqFilter404Uri};
        *lastOfType[p->type] = p->uri;
        // The built-in document loader numbers the types without the
        // partial page.
        if (p->type == XMLCfg_EPPartialPage) ep->legacy->partialPageFile = p->uri;
        else ep->legacy->fileNames[p->type < XMLCfg_EPPartialPage ? p->type : p->type - 1] = p->uri;
    }
    return ep;
}

// ---------------------------------------------------------------------------
// End-user-monitoring instrumentation
// ---------------------------------------------------------------------------

namespace {
// A monitoring rule's own expression: EXP, matched as EXPTYPE says.
XMLCfg_UrlExpT *x_VindlerRuleExp(pdehCtx *ex, VezNode *rule, wxmmCtx *mctx)
{
    auto *u = x_New<XMLCfg_UrlExpT>(mctx);
    u->exp = XMLCfg_CopyRequiredAttribute(ex, rule, "EXP", mctx);
    u->expLen = static_cast<uint32_t>(strlen(u->exp));
    u->matchText = u->exp;
    if (x_Is(XMLCfg_GetRequiredAttribute(ex, rule, "EXPTYPE"), "REGEXP")) {
        u->re = x_New<wxre>(mctx);
        if (!ExtractRegExp_x(mctx, u->re, u->exp, 0))
            XMLCFG_THROW(ex, "marlpost:cfg:urlregex_syntaxerror", NODE_ATTR_AND_VALUE(rule, "EXP", u->exp));
        u->type = XMLCfg_UrlExpRegex;
    } else {
        u->type = XMLCfg_UrlExpSubstring;
    }
    return u;
}
}  // namespace

XMLCfg_VindlerInstT *XMLCfg_Process_VindlerInst(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *v = x_New<XMLCfg_VindlerInstT>(mctx);
    const char *tc = x_Attr(e, "TEMPLATECONTROL");
    v->templateControl = !tc ? 1 : x_Is(tc, "HTTP") ? 2 : x_Is(tc, "HTTPS") ? 3 : x_Is(tc, "CLIENT") ? 4 : 1;
    v->rules = x_NewArray<XMLCfg_VindlerInstRuleT *>(mctx, x_Count(e, "VINDLERINSTRUMENTATIONRULE"));
    for (VezNode *c = XMLCfg_FirstChildElement(e, "VINDLERINSTRUMENTATIONRULE"); c;
         c = XMLCfg_NextSiblingElement(c, "VINDLERINSTRUMENTATIONRULE")) {
        auto *r = x_New<XMLCfg_VindlerInstRuleT>(mctx);
        r->include = x_Is(XMLCfg_GetRequiredAttribute(ex, c, "EXCLUDEORINCLUDE"), "INCLUDE");
        if (x_Attr(c, "EXP") || !XMLCfg_FirstChildElement(c, "URLEXP")) {
            r->urlExp = x_VindlerRuleExp(ex, c, mctx);
            v->rules[v->numRules++] = r;
            continue;
        }
        // The older form: the expression in a URLEXP child, the last one kept.
        for (VezNode *u = XMLCfg_FirstChildElement(c, "URLEXP"); u; u = XMLCfg_NextSiblingElement(u, "URLEXP"))
            r->urlExp = XMLCfg_Process_UrlExp(ex, u, mctx);
        v->rules[v->numRules++] = r;
    }
    return v;
}
