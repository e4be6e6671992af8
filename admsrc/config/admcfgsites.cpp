// The SITE elements of GENERAL with their aliases, error pages, caching
// rules, sessions and end-user-monitoring rules, and the session
// definitions both a site and the global caching rules hold.  The cache
// engine uses these records; here they are read and checked so that a
// faulty site stops the start like any other configuration fault.
#include <cstring>

#include "config/admcfg_walk.h"
#include "logging/wxlg.h"
#include "process/wxproc.h"
#include "utl/admutl.h"

namespace marlposta {

namespace {
using cfgwalk::Attr;
using cfgwalk::Copy;
using cfgwalk::Count;
using cfgwalk::ExactlyYes;
using cfgwalk::Is;
using cfgwalk::New;

// The sub-expressions of the parameter pattern: 2 is the separator with
// the value, 4 the value alone.
const uint32_t kParamAssignGroup = 2;
const uint32_t kParamValueGroup = 4;
const int32_t  kNoLimit = -1;
const int32_t  kSecondsPerMinute = 60;

char *x_HostPort(wxmmCtx *mctx, const char *name, const char *port)
{
    if (XMLCfg_IsIP6AddrStr(name)) return cfgwalk::Join(mctx, "[", name, "]:", port);
    return cfgwalk::Join(mctx, name, ":", port, "");
}

int32_t x_OptionalCount(pdehCtx *ex, VezNode *e, const char *name)
{
    const char *t = Attr(e, name);
    return t ? static_cast<int32_t>(GetUnsignedInteger(ex, t, e, name)) : kNoLimit;
}

// The default value percent-encoded in a buffer three times its length.
char *x_Encoded(const char *value, wxmmCtx *mctx)
{
    const size_t len = strlen(value);
    const uint32_t size = static_cast<uint32_t>(3 * len + 1);
    char *enc = static_cast<char *>(wxmmMallocF(mctx, static_cast<int32_t>(size), &initValZero_wxmmg, WXMM_COMMENT));
    uint32_t encLen = 0;
    if (!Utl_URLEncodeString(enc, size, &encLen, value, static_cast<uint32_t>(len))) encLen = 0;
    enc[encLen < size ? encLen : size - 1] = '\0';
    return enc;
}

XMLCfg_SessionDefT *x_FindDef(XMLCfg_SessionsT *s, const char *name)
{
    if (!s) return nullptr;
    for (uint32_t i = 0; i < s->numDefs; ++i)
        if (strcmp(s->defs[i].name, name) == 0) return &s->defs[i];
    return nullptr;
}

// SESSIONDEF elements anywhere inside the element, in document order.
template <typename F> void x_EachDef(VezNode *e, F &&f)
{
    for (VezNode *c = XMLCfg_FirstChildElement(e, nullptr); c; c = XMLCfg_NextSiblingElement(c, nullptr)) {
        if (Is(c, "SESSIONDEF")) f(c);
        else x_EachDef(c, f);
    }
}

void x_Alias(pdehCtx *ex, VezNode *e, XMLCfg_AliasT *a, wxmmCtx *mctx)
{
    a->name = XMLCfg_CopyRequiredAttribute(ex, e, "NAME", mctx);
    a->portText = XMLCfg_CopyRequiredAttribute(ex, e, "PORT", mctx);
    a->port = GetPortNum(ex, a->portText, e, "PORT");
    const char *url = Attr(e, "URL");
    marlposta::SiteUrlPrefixValid(ex, url, e, "URL");
    a->urlPrefix = url ? cfgwalk::NormalisedPrefix(url, mctx, nullptr) : Copy(mctx, "");
    a->hostPort = x_HostPort(mctx, a->name, a->portText);
}

XMLCfg_SiteRulesT *x_SiteRules(pdehCtx *ex, VezNode *e, XMLCfg_SessionsT *siteSessions, XMLCfg_SiteT *site,
                               wxmmCtx *mctx)
{
    XMLCfg_GlobalRulesT *g = globalCfg.globalRules;
    auto *r = New<XMLCfg_SiteRulesT>(mctx);
    r->rules = New<XMLCfg_CacheRuleT *>(mctx, Count(e, "CACHEABILITYRULE"));
    for (VezNode *c = XMLCfg_FirstChildElement(e, nullptr); c; c = XMLCfg_NextSiblingElement(c, nullptr)) {
        if (Is(c, "CACHEABILITYRULE")) {
            r->rules[r->numRules++] = marlposta::XMLCfg_Process_CacheabilityRule(
                ex, c, g ? g->expirationRules.items : nullptr, g ? g->expirationRules.count : 0,
                g ? g->mvCookieRules.items : nullptr, g ? g->mvCookieRules.count : 0, g ? g->sessions : nullptr,
                siteSessions, site, mctx);
        } else if (Is(c, "EXCLUDEDURLPARAMS")) {
            auto *l = New<XMLCfg_NameListT>(mctx);
            l->names = New<char *>(mctx, Count(c, "URLPARAM"));
            for (VezNode *p = XMLCfg_FirstChildElement(c, "URLPARAM"); p; p = XMLCfg_NextSiblingElement(p, "URLPARAM"))
                l->names[l->count++] = XMLCfg_CopyRequiredAttribute(ex, p, "NAME", mctx);
            r->excludedUrlParams = l;
        }
    }
    return r;
}
}  // namespace

int XMLCfg_IsIP6AddrStr(const char *text)
{
    wxanetAddr a;
    return text && strchr(text, ':') && wxanetAddrPtoN(text, &a) == 0;
}

int SiteUrlPrefixValid(pdehCtx *ex, const char *text, VezNode *element, const char *name)
{
    if (text && text[0] != '/')
        XMLCFG_THROW(ex, "marlpost:cfg:invalid_port_num", NODE_ATTR_AND_VALUE(element, name, text));
    return 1;
}

XMLCfg_UrlParamSpecT *CreateUrlParamExtractSpec_x(pdehCtx *ex, VezNode *element, const char *attribute,
                                                  wxmmCtx *mctx)
{
    const char *param = Attr(element, attribute);
    if (!param) return nullptr;
    auto *s = New<XMLCfg_UrlParamSpecT>(mctx);
    s->kind = 1;
    s->paramName = Copy(mctx, param);
    // The name is not escaped: the configuration may give an expression.
    s->pattern = cfgwalk::Join(mctx, "(\\?|&|;\\$|;)", param, "((=|\\$)([^&\\?']*))", "");
    if (regcomp(&s->re, s->pattern, REG_EXTENDED) != 0)
        XMLCFG_THROW(ex, "marlpost:cfg:internal_regex_syntaxerror", NODE_ATTR_AND_VALUE(element, attribute, param));
    s->valueGroup = kParamValueGroup;
    s->assignGroup = kParamAssignGroup;
    return s;
}

XMLCfg_SessionsT *XMLCfg_Process_Sessions(pdehCtx *ex, VezNode *element, uint32_t isGlobal, VezCtx *, wxmmCtx *mctx)
{
    auto *s = New<XMLCfg_SessionsT>(mctx);
    int32_t n = 0;
    x_EachDef(element, [&](VezNode *) { ++n; });
    s->defs = New<XMLCfg_SessionDefT>(mctx, n);
    x_EachDef(element, [&](VezNode *d) {
        XMLCfg_SessionDefT *def = &s->defs[s->numDefs];
        def->isGlobal = isGlobal;
        def->index = static_cast<int32_t>(s->numDefs);
        def->name = XMLCfg_CopyRequiredAttribute(ex, d, "NAME", mctx);
        const char *cookie = Attr(d, "COOKIENAME");
        def->cookieName = Copy(mctx, cookie ? cookie : def->name);
        def->urlParamSpec = marlposta::CreateUrlParamExtractSpec_x(ex, d, "URLPARAM", mctx);
        const char *dv = Attr(d, "DEFAULTVALUE");
        def->defaultValue = Copy(mctx, dv ? dv : "");
        def->encodedDefaultValue = x_Encoded(def->defaultValue, mctx);
        const int32_t minutes = x_OptionalCount(ex, d, "INACTIVITYTIMEOUT_MINUTES");
        def->inactivityTimeout = minutes < 0 ? kNoLimit : minutes * kSecondsPerMinute;
        ++s->numDefs;
    });
    s->cachingRules = New<XMLCfg_SessionCachingRuleT>(mctx, Count(element, "SESSIONCACHINGRULE"));
    for (VezNode *c = XMLCfg_FirstChildElement(element, "SESSIONCACHINGRULE"); c;
         c = XMLCfg_NextSiblingElement(c, "SESSIONCACHINGRULE")) {
        XMLCfg_SessionCachingRuleT *r = &s->cachingRules[s->numCachingRules++];
        r->name = XMLCfg_CopyRequiredAttribute(ex, c, "NAME", mctx);
        const char *sessionName = XMLCfg_GetRequiredAttribute(ex, c, "SESSIONNAME");
        r->session = x_FindDef(s, sessionName);
        if (!r->session && !isGlobal && globalCfg.globalRules)
            r->session = x_FindDef(globalCfg.globalRules->sessions, sessionName);
        if (!r->session) {
            wxlgReport_Inform(13074, wxlgModConfig, wxlgSevAlert, sessionName);
            QuenvarExit(1, __FILE__, __LINE__);
        }
        r->cacheWith = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, c, "CACHEWITH"));
        r->cacheWithout = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, c, "CACHEWITHOUT"));
        r->withoutCanBeDerived = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, c, "WITHOUTCANBEDERIVED"));
        if (!r->cacheWith && !r->cacheWithout) {
            wxlgReport_Inform(13120, wxlgModConfig, wxlgSevError, sessionName);
            QuenvarExit(1, __FILE__, __LINE__);
        }
    }
    // ORIGINSERVERBINDING is known but holds nothing this reader keeps.
    return s;
}

XMLCfg_VindlerInstT *XMLCfg_Process_VindlerInst(pdehCtx *ex, VezNode *element, XMLCfg_SiteT *, wxmmCtx *mctx)
{
    auto *v = New<XMLCfg_VindlerInstT>(mctx);
    const char *tc = element ? Attr(element, "TEMPLATECONTROL") : nullptr;
    static const struct { const char *word; uint32_t value; } k[] = {{"HTTP", 2}, {"HTTPS", 3}, {"CLIENT", 4}};
    v->templateControl = tc ? 0 : 1;
    if (tc)
        for (const auto &r : k)
            if (strcmp(tc, r.word) == 0) v->templateControl = r.value;
    if (!element) return v;
    v->rules = New<XMLCfg_VindlerRuleT>(mctx, Count(element, "VINDLERINSTRUMENTATIONRULE"));
    for (VezNode *c = XMLCfg_FirstChildElement(element, "VINDLERINSTRUMENTATIONRULE"); c;
         c = XMLCfg_NextSiblingElement(c, "VINDLERINSTRUMENTATIONRULE")) {
        XMLCfg_VindlerRuleT *r = &v->rules[v->numRules++];
        r->include = strcmp(XMLCfg_GetRequiredAttribute(ex, c, "EXCLUDEORINCLUDE"), "INCLUDE") == 0;
        if (Attr(c, "EXP") || !XMLCfg_FirstChildElement(c, "URLEXP")) {
            r->urlExp = marlposta::XMLCfg_Process_VindlerRuleExp(ex, c, mctx);
            continue;
        }
        // The older form: the expression in a URLEXP child, the last one kept.
        for (VezNode *u = XMLCfg_FirstChildElement(c, "URLEXP"); u; u = XMLCfg_NextSiblingElement(u, "URLEXP"))
            r->urlExp = marlposta::XMLCfg_Process_UrlExp(ex, u, mctx);
    }
    return v;
}

XMLCfg_SiteT *XMLCfg_Process_Site(pdehCtx *ex, VezNode *element, int32_t position, VezCtx *doc, void *accessLogStyles,
                                  wxmmCtx *mctx)
{
    auto *s = New<XMLCfg_SiteT>(mctx);
    s->siteName = XMLCfg_CopyRequiredAttribute(ex, element, "NAME", mctx);
    const char *port = XMLCfg_GetRequiredAttribute(ex, element, "PORT");
    const char *url = Attr(element, "URL");
    s->backlogTimeLimit = x_OptionalCount(ex, element, "REQUESTBACKLOGTIMELIMIT");
    s->isDefault = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, element, "ISDEFAULT"));
    s->vindlerOnPerSite = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, element, "VINDLERONPERSITE"));
    marlposta::SiteUrlPrefixValid(ex, url, element, "URL");
    s->urlPrefix = cfgwalk::NormalisedPrefix(url ? url : "", mctx, &s->decodedUrlPrefix);
    s->siteIndex = position + 1;
    s->portNum = GetPortNum(ex, port, element, "PORT");
    s->portText = Copy(mctx, port);
    s->siteFlags[2] = static_cast<int32_t>(s->vindlerOnPerSite);
    s->hostPort = x_HostPort(mctx, s->siteName, s->portText);
    s->key = cfgwalk::Join(mctx, s->hostPort, s->urlPrefix, "", "");
    s->gelkHTTPTailBuf = Copy(mctx, "");
    s->gelkHTTPSTailBuf = Copy(mctx, "");
    const char *sslOnly = XMLCfg_GetRequiredAttribute(ex, element, "SSLONLYPREFIX");
    s->siteSSLOnlyPrefix = sslOnly[0] ? Copy(mctx, sslOnly) : nullptr;
    const char *cert = XMLCfg_GetRequiredAttribute(ex, element, "CLIENT_CERT");
    s->clientCert = Str_stricmp(cert, "YES") == 0 ? 1 : Str_stricmp(cert, "OPTIONAL") == 0 ? 2 : 0;

    s->aliases = New<XMLCfg_AliasT>(mctx, Count(element, "ALIAS"));
    s->accessLogs = New<XMLCfg_AccessLogT>(mctx, Count(element, "ACCESSLOG"));
    s->numAccessLogs = 0;
    for (VezNode *c = XMLCfg_FirstChildElement(element, nullptr); c; c = XMLCfg_NextSiblingElement(c, nullptr)) {
        if (Is(c, "ALIAS")) x_Alias(ex, c, &s->aliases[s->numAliases++], mctx);
        else if (Is(c, "ERRORPAGES")) s->errorPages = marlposta::XMLCfg_Process_ErrorPages(ex, c, mctx);
        else if (Is(c, "CACHEABILITY")) s->cacheRules = x_SiteRules(ex, c, s->sessions, s, mctx);
        else if (Is(c, "SESSIONS")) s->sessions = marlposta::XMLCfg_Process_Sessions(ex, c, 0, doc, mctx);
        else if (Is(c, "VINDLERINSTRUMENTATION")) s->vindlerInst = marlposta::XMLCfg_Process_VindlerInst(ex, c, s, mctx);
        else if (Is(c, "ACCESSLOG"))
            marlposta::XMLCfg_Process_AccessLog(ex, c, static_cast<const XMLCfg_AccessLogStylesT *>(accessLogStyles),
                                                &s->accessLogs[s->numAccessLogs++], mctx);
    }
    if (!s->errorPages && globalCfg.globalRules) s->errorPages = globalCfg.globalRules->errorPages;
    if (!s->vindlerInst) s->vindlerInst = marlposta::XMLCfg_Process_VindlerInst(ex, nullptr, s, mctx);
    return s;
}

}  // namespace marlposta
