// The session facts of one fetch: the site's origin binding and the
// request's session value for it, and the session cookie an origin's
// response sets, which records a binding or earns the routing cookie.
#include "wxos.h"

#include <cstdio>
#include <cstring>

#include "config/xmlcfg.h"
#include "http/wxht.h"

namespace {
const XMLCfg_OriginServerBindingT *x_BindingOf(const XMLCfg_SiteCfgT *site)
{
    if (site && site->sessions && site->sessions->binding) return site->sessions->binding;
    const XMLCfg_GlobalCachingRulesT *g = globalCfg.globalCachingRules;
    return g && g->sessions ? g->sessions->binding : nullptr;
}

void x_Copy(char *out, uint32_t size, const wxtx *t)
{
    const uint32_t n = t->len < size - 1 ? t->len : size - 1;
    if (n) memcpy(out, t->ptr, n);
    out[n] = 0;
}
}  // namespace

int wxOS_FillSessionFacts(wxosRouteReqT *r, const XMLCfg_SiteCfgT *site, wxhtreqT *hr)
{
    r->binding = x_BindingOf(site);
    r->sessionValue = nullptr;
    r->sessionFromCookie = 0;
    const XMLCfg_OriginServerBindingT *b = r->binding;
    if (!b || !hr || (b->mechanism != 1 && b->mechanism != 3)) return 0;
    if (!b->sessionDef || bindAllSessions(b)) return 0;
    uint32_t sources = 0;
    const wxtx *v = nullptr;
    const int rc = wxhtreqGetSessionValue(hr, b->sessionDef, &sources, &v);
    if (rc != 0) return rc;
    if (!v) return 0;
    // The buffer holds more than the 512 characters a binding may have,
    // so that a longer value is seen as too long and not cut to fit.
    x_Copy(r->sessionBuf, sizeof r->sessionBuf, v);
    r->sessionValue = r->sessionBuf;
    r->sessionFromCookie = (sources & WXHT_SRC_COOKIE) && !(sources & WXHT_SRC_URL) ? 1 : 0;
    return 0;
}

int wxOS_ResponseSessionCookie(const wxosRouteReqT *r, wxhtresT *res, char *name, uint32_t nameSize, char *value,
                               uint32_t valueSize)
{
    if (nameSize) name[0] = 0;
    if (valueSize) value[0] = 0;
    const XMLCfg_OriginServerBindingT *b = r ? r->binding : nullptr;
    if (!b || !res || nameSize == 0 || valueSize == 0 || !wxhtresDoesSetCookieExist(res)) return 0;
    const wxhtresCookieT *c = nullptr;
    if (bindAllSessions(b) || !b->sessionDef) {
        // Any cookie the origin sets starts a session of this binding.
        wxhthdrItemT *h = wxhtresFindHeader(res, wxhtH_SetCookie);
        if (!h) return 0;
        const wxtx *hv = wxhtresGetHeaderValue(h);
        if (!hv || hv->len == 0) return 0;
        const char *eq = static_cast<const char *>(memchr(hv->ptr, '=', hv->len));
        if (!eq) return 0;
        const wxtx n{static_cast<uint32_t>(eq - hv->ptr), const_cast<char *>(hv->ptr)};
        c = wxhtresLookupSetCookie(res, &n);
    } else {
        const char *cn = b->sessionDef->cookieName ? b->sessionDef->cookieName : b->sessionDef->name;
        if (!cn) return 0;
        const wxtx n{static_cast<uint32_t>(strlen(cn)), const_cast<char *>(cn)};
        c = wxhtresLookupSetCookie(res, &n);
    }
    if (!c) return 0;
    x_Copy(name, nameSize, &c->name);
    x_Copy(value, valueSize, &c->value);
    return 1;
}
