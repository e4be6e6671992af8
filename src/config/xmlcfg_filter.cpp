// Request-filter sets: one per site, in a memory context of its own so the
// front end can rebuild one site's filters alone; the summary flags they
// leave in the site record and the display texts of address rules.
#include "xmlcfg.h"
#include "xmlcfg_walk.h"

#include <cstring>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "vek.h"

namespace {

// Outcome auditing from the type's audit level: 0 ALLOW, 1 DENY, 2 BOTH, 3 NONE.
uint32_t x_Audit(uint32_t level, uint32_t deny)
{
    if (level == 2) return 1;
    if (level == 0) return deny ? 0 : 1;
    if (level == 1) return deny ? 1 : 0;
    // Level 3 and any level beyond the named ones end here and audit nothing.
    return 0;
}

// Builds the settings shared by the rule kinds and by the catch-all. ACTION and MONITOR are
// required. A catch-all is enabled by definition, so its ENABLED attribute is not read; for other
// rules a missing ENABLED means off.
wxrfCommonRuleT *x_Common(pdehCtx *ex, VezNode *e, uint32_t auditLevel, uint32_t catchAll, wxmmCtx *fctx)
{
    auto *c = x_New<wxrfCommonRuleT>(fctx);
    c->enabled = catchAll ? 1 : x_YesNo(e, "ENABLED", 0);
    // Any text other than ALLOW becomes a deny, so an unknown action errs on the strict side.
    c->deny = !x_Is(XMLCfg_GetRequiredAttribute(ex, e, "ACTION"), "ALLOW");
    c->monitor = x_Is(XMLCfg_GetRequiredAttribute(ex, e, "MONITOR"), "ON");
    // A monitored deny keeps deny at 1 but gets enforceDeny 0. Auditing below is worked out from
    // deny, so with level DENY such a rule still has audit 1 although it blocks nothing.
    c->enforceDeny = c->monitor ? 0 : c->deny;
    c->audit = x_Audit(auditLevel, c->deny);
    return c;
}

wxrfCommonRuleT *x_RuleCommon(pdehCtx *ex, VezNode *rule, uint32_t auditLevel, wxmmCtx *fctx)
{
    VezNode *c = XMLCfg_FirstChildElement(rule, "RF_COMMON_RULE");
    // The throw must not return, since x_Common reads attributes from c straight afterwards.
    if (!c) XMLCFG_THROW(ex, "marlpost:cfg:nullparam", NODE_AND_ATTR(rule, "RF_COMMON_RULE"));
    return x_Common(ex, c, auditLevel, 0, fctx);
}

// Reads one expression element into fctx. EXP is required; a missing TYPE means a regular
// expression, and a missing MATCHIFFOUND means that finding the text counts as a match.
wxrfStringExpT *x_StringExp(pdehCtx *ex, VezNode *e, wxmmCtx *fctx)
{
    auto *s = x_New<wxrfStringExpT>(fctx);
    s->caseInsensitive = x_YesNo(e, "ISCASEINSEN", 0);
    s->matchIfFound = x_YesNo(e, "MATCHIFFOUND", 1);
    const char *t = x_Attr(e, "TYPE");
    s->type = (!t || x_Is(t, "REGEX")) ? 1 : 0;
    s->exp = XMLCfg_CopyRequiredAttribute(ex, e, "EXP", fctx);
    s->expLen = static_cast<uint32_t>(strlen(s->exp));
    if (s->type == 1) {
        // Compiling while the configuration is read turns a bad pattern into a configuration error
        // that names the offending text. For type 0 no pattern is compiled, and exp with expLen
        // holds the plain text.
        s->re = x_New<wxre>(fctx);
        if (!ExtractRegExp_x(fctx, s->re, s->exp, s->caseInsensitive))
            XMLCFG_THROW(ex, "marlpost:cfg:urlregex_syntaxerror", NODE_ATTR_AND_VALUE(e, "EXP", s->exp));
    }
    return s;
}

XMLCfg_UrlExpT **x_UrlExps(pdehCtx *ex, VezNode *rule, uint32_t *n, wxmmCtx *fctx)
{
    // The size comes from counting the same element name the loop walks. Change both names
    // together, or the loop could write past the end.
    auto **a = x_NewArray<XMLCfg_UrlExpT *>(fctx, x_Count(rule, "URLEXP"));
    *n = 0;
    for (VezNode *c = XMLCfg_FirstChildElement(rule, "URLEXP"); c; c = XMLCfg_NextSiblingElement(c, "URLEXP"))
        a[(*n)++] = XMLCfg_Process_UrlExp(ex, c, fctx);
    return a;
}

// Returns the parsed address masks and hands back, through texts, the attribute strings they came
// from. The two arrays run in parallel: entry i of both belongs to the i-th IP element. Both live
// in fctx, and x_Display later reads the strings.
XMLCfg_IPAddrMaskT *x_Ips(pdehCtx *ex, VezNode *rule, uint32_t *n, const char ***texts, wxmmCtx *fctx)
{
    int cnt = x_Count(rule, "IP");
    auto *a = x_NewArray<XMLCfg_IPAddrMaskT>(fctx, cnt);
    *texts = x_NewArray<const char *>(fctx, cnt);
    *n = 0;
    for (VezNode *c = XMLCfg_FirstChildElement(rule, "IP"); c; c = XMLCfg_NextSiblingElement(c, "IP")) {
        char *addr = XMLCfg_CopyRequiredAttribute(ex, c, "ADDR", fctx);
        // The mask goes in at the current index, and the increment waits for the next statement so
        // that mask and text share one slot.
        GetIPAddressMask(ex, addr, c, "ADDR", &a[*n]);
        (*texts)[(*n)++] = addr;
    }
    return a;
}

// Appends the text of a message (unformatted), cut to the room left.
void x_Put(char *buf, size_t cap, size_t *at, const char *text)
{
    size_t n = strlen(text);
    // The cut leaves one byte of the buffer unwritten. With cap 10 and 7 bytes used, a 5-byte text
    // is cut to 10 - 7 - 1 = 2, leaving the position at 9; further texts then add nothing.
    if (*at + n >= cap) n = *at + 1 < cap ? cap - *at - 1 : 0;
    memcpy(buf + *at, text, n);
    *at += n;
}
void x_PutMsg(char *buf, size_t cap, size_t *at, int number)
{
    char t[256];
    // A message that can't be fetched counts as empty text, so the display lacks that piece but is
    // still built.
    if (wxlgLogMsgText(number, t, sizeof t) < 0) t[0] = '\0';
    x_Put(buf, cap, at, t);
}

// Builds the display text of an address rule: a heading message, the addresses, then, unless
// privileged, a second message and the URL expressions. The buffer comes from fctx and so lives as
// long as the filter set. With privileged set, urls may be null as long as nUrls is 0.
void x_Display(char **out, uint32_t *outLen, const char **ips, uint32_t nIps, XMLCfg_UrlExpT **urls,
               uint32_t nUrls, int privileged, wxmmCtx *fctx)
{
    // The size is an estimate, with 100 bytes for the messages and some room per entry for
    // separators. Two 8-character addresses give 100 + 18 + 18 = 136, or 1088 when privileged. If
    // message texts outgrow it, x_Put shortens the result instead of overrunning.
    size_t cap = 100;
    for (uint32_t i = 0; i < nIps; ++i) cap += strlen(ips[i]) + 10;
    if (privileged) cap *= 8;
    for (uint32_t i = 0; i < nUrls; ++i) cap += urls[i]->expLen + 20;
    char *buf = static_cast<char *>(wxmmMallocF(fctx, static_cast<int32_t>(cap), &initValZero_wxmmg, WXMM_COMMENT));
    size_t at = 0;
    x_PutMsg(buf, cap, &at, 14135);
    for (uint32_t i = 0; i < nIps; ++i) {
        // Message 14145 serves as the separator in both lists, so it is skipped before the first
        // entry.
        if (i) x_PutMsg(buf, cap, &at, 14145);
        x_Put(buf, cap, &at, ips[i]);
    }
    if (!privileged) {
        x_PutMsg(buf, cap, &at, 14136);
        for (uint32_t i = 0; i < nUrls; ++i) {
            if (i) x_PutMsg(buf, cap, &at, 14145);
            x_Put(buf, cap, &at, urls[i]->exp);
            // The expression's type selects the message that follows it: type 0 uses 14139, type 1
            // uses 14140.
            x_PutMsg(buf, cap, &at, 14139 + static_cast<int>(urls[i]->type));
        }
    }
    *out = buf;
    *outLen = static_cast<uint32_t>(at);
}

wxrfPrivIPRuleT *XMLCfg_Process_RF_SuperIPRule(pdehCtx *ex, VezNode *c, wxmmCtx *fctx, uint32_t auditLevel)
{
    auto *r = x_New<wxrfPrivIPRuleT>(fctx);
    r->common = x_RuleCommon(ex, c, auditLevel, fctx);
    const char **texts;
    r->ips = x_Ips(ex, c, &r->numIps, &texts, fctx);
    x_Display(&r->displayText, &r->displayTextLen, texts, r->numIps, nullptr, 0, 1, fctx);
    return r;
}

wxrfClientIPRuleT *XMLCfg_Process_RF_ClientIPRule(pdehCtx *ex, VezNode *c, wxmmCtx *fctx, uint32_t auditLevel)
{
    auto *r = x_New<wxrfClientIPRuleT>(fctx);
    r->common = x_RuleCommon(ex, c, auditLevel, fctx);
    const char **texts;
    r->ips = x_Ips(ex, c, &r->numIps, &texts, fctx);
    r->urlExps = x_UrlExps(ex, c, &r->numUrlExps, fctx);
    x_Display(&r->displayText, &r->displayTextLen, texts, r->numIps, r->urlExps, r->numUrlExps, 0, fctx);
    return r;
}

wxrfMethodRuleT *XMLCfg_Process_RF_HTTPMethodRule(pdehCtx *ex, VezNode *c, wxmmCtx *fctx, uint32_t auditLevel)
{
    auto *r = x_New<wxrfMethodRuleT>(fctx);
    r->common = x_RuleCommon(ex, c, auditLevel, fctx);
    r->methods = x_NewArray<wxtx>(fctx, x_Count(c, "HTTPMETHOD"));
    for (VezNode *m = XMLCfg_FirstChildElement(c, "HTTPMETHOD"); m; m = XMLCfg_NextSiblingElement(m, "HTTPMETHOD")) {
        char *name = XMLCfg_CopyRequiredAttribute(ex, m, "NAME", fctx);
        // The index starts from the value x_New left in numMethods, so this relies on new objects
        // being zeroed.
        r->methods[r->numMethods++] = {static_cast<uint32_t>(strlen(name)), name};
    }
    r->urlExps = x_UrlExps(ex, c, &r->numUrlExps, fctx);
    return r;
}

wxrfUrlRuleT *XMLCfg_Process_RF_URLRule(pdehCtx *ex, VezNode *c, wxmmCtx *fctx, uint32_t auditLevel)
{
    auto *r = x_New<wxrfUrlRuleT>(fctx);
    r->common = x_RuleCommon(ex, c, auditLevel, fctx);
    r->urlExps = x_UrlExps(ex, c, &r->numUrlExps, fctx);
    return r;
}

wxrfHeaderRuleT *XMLCfg_Process_RF_HeadersRule(pdehCtx *ex, VezNode *c, wxmmCtx *fctx, uint32_t auditLevel)
{
    auto *r = x_New<wxrfHeaderRuleT>(fctx);
    r->common = x_RuleCommon(ex, c, auditLevel, fctx);
    // Both HEADERNAME and HEADEREXP are optional, and just the first of each is read. A missing
    // name leaves the length at 0.
    if (VezNode *h = XMLCfg_FirstChildElement(c, "HEADERNAME")) {
        r->headerName = XMLCfg_CopyAttribute(h, "NAME", fctx);
        r->headerNameLen = r->headerName ? static_cast<uint32_t>(strlen(r->headerName)) : 0;
    }
    if (VezNode *h = XMLCfg_FirstChildElement(c, "HEADEREXP")) r->headerExp = x_StringExp(ex, h, fctx);
    r->urlExps = x_UrlExps(ex, c, &r->numUrlExps, fctx);
    return r;
}

wxrfQueryStringRuleT *XMLCfg_Process_RF_QueryStringRule(pdehCtx *ex, VezNode *c, wxmmCtx *fctx, uint32_t auditLevel)
{
    auto *r = x_New<wxrfQueryStringRuleT>(fctx);
    r->common = x_RuleCommon(ex, c, auditLevel, fctx);
    if (VezNode *q = XMLCfg_FirstChildElement(c, "QUERYSTRINGEXP")) r->queryStringExp = x_StringExp(ex, q, fctx);
    r->urlExps = x_UrlExps(ex, c, &r->numUrlExps, fctx);
    return r;
}
}  // namespace

// Reads one filter type with its rules in document order. RF_COMMON_TYPE has to precede the rules,
// because each rule takes the audit level known when it is reached; rules placed before it would
// get level 3 and audit nothing.
wxrfRuleListT *XMLCfg_Process_RF_GenType(pdehCtx *ex, VezNode *e, wxmmCtx *fctx)
{
    auto *l = x_New<wxrfRuleListT>(fctx);
    l->auditLevel = 3;
    // Counts all child elements, an upper bound for the rules. One RF_COMMON_TYPE, two RF_URL_RULE
    // and one RF_CATCHALL_RULE give room for 4, of which numRules uses 2.
    int cap = 0;
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c))
        if (VezGetNodeType(c) == 1) ++cap;
    // Entries are untyped pointers. XMLCfg_Process_RequestFilters casts them according to the
    // list's slot in ruleLists.
    l->rules = x_NewArray<void *>(fctx, cap);
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        const char *n = XMLCfg_NodeName(c);
        if (x_Is(n, "RF_COMMON_TYPE")) {
            const char *en = XMLCfg_GetRequiredAttribute(ex, c, "ENABLED");
            if (!IsValidYesOrNo(en, &l->enabled))
                XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(c, "ENABLED", en));
            const char *da = XMLCfg_GetRequiredAttribute(ex, c, "DENYACTION");
            static const struct { const char *w; uint32_t code; } kActs[] = {
                {"200 WITH APOLOGY", 0}, {"500 WITH APOLOGY", 1}, {"404 FILE NOT FOUND", 2},
                {"403 FORBIDDEN", 3}, {"CLOSE CONNECTION", 5}};
            uint32_t act = 4;
            for (const auto &k : kActs)
                if (strcmp(da, k.w) == 0) act = k.code;
            // Code 4 stands for a text that names no action.
            l->denyAction = act;
            const char *al = XMLCfg_GetRequiredAttribute(ex, c, "AUDITLEVEL");
            l->auditLevel = x_Is(al, "ALLOW") ? 0 : x_Is(al, "DENY") ? 1 : x_Is(al, "BOTH") ? 2 : 3;
        } else if (x_Is(n, "RF_SUPERIP_RULE")) {
            l->rules[l->numRules++] = XMLCfg_Process_RF_SuperIPRule(ex, c, fctx, l->auditLevel);
        } else if (x_Is(n, "RF_CLIENTIP_RULE")) {
            l->rules[l->numRules++] = XMLCfg_Process_RF_ClientIPRule(ex, c, fctx, l->auditLevel);
        } else if (x_Is(n, "RF_HTTPMETHOD_RULE")) {
            l->rules[l->numRules++] = XMLCfg_Process_RF_HTTPMethodRule(ex, c, fctx, l->auditLevel);
        } else if (x_Is(n, "RF_URL_RULE")) {
            l->rules[l->numRules++] = XMLCfg_Process_RF_URLRule(ex, c, fctx, l->auditLevel);
        } else if (x_Is(n, "RF_HEADERS_RULE")) {
            l->rules[l->numRules++] = XMLCfg_Process_RF_HeadersRule(ex, c, fctx, l->auditLevel);
        } else if (x_Is(n, "RF_QUERYSTRING_RULE")) {
            l->rules[l->numRules++] = XMLCfg_Process_RF_QueryStringRule(ex, c, fctx, l->auditLevel);
        } else if (x_Is(n, "RF_FORMAT_RULE")) {
            auto *r = x_New<wxrfFormatRuleT>(fctx);
            const char *t = XMLCfg_GetRequiredAttribute(ex, c, "TYPE");
            // An unrecognised TYPE becomes 0, which keeps formatType within 0 to 3; it later
            // serves as an index into the site's formatChecks.
            r->formatType = x_Is(t, "STRICT_ENCODING") ? 1 : x_Is(t, "DOUBLE_ENCODING") ? 2 : x_Is(t, "VALID_UNICODE") ? 3 : 0;
            r->checkQsAndPb = x_YesNo(c, "CHECK_QS_AND_PB", 1);
            r->common = x_RuleCommon(ex, c, l->auditLevel, fctx);
            l->rules[l->numRules++] = r;
        } else if (x_Is(n, "RF_CATCHALL_RULE")) {
            // The catch-all is kept apart from the rules array and isn't counted in numRules. A
            // second one would replace the first.
            l->catchAll = x_New<wxrfCatchAllRuleT>(fctx);
            l->catchAll->common = x_Common(ex, c, l->auditLevel, 1, fctx);
        }
    }
    return l;
}

namespace {
// Bundles the inputs of x_ReadSet, as XMLCfg_GuardedCall passes on a single pointer.
struct x_RfArgs {
    VezNode *element;
    wxrfConfigT *cfg;
};

void x_ReadSet(pdehCtx *ex, void *arg)
{
    auto *a = static_cast<x_RfArgs *>(arg);
    wxrfConfigT *cfg = a->cfg;
    cfg->circularArraySize = x_Num(ex, a->element, "CIRCULAR_ARRAY_SIZE", "25");
    // A name's position here is its index in ruleLists, so the order must agree with the wxrf type
    // constants that the code compares and indexes with.
    static const char *const kTypes[wxrfTypeCount] = {
        "REQUEST_FILTER_SUPERIP", "REQUEST_FILTER_CLIENTIP", "REQUEST_FILTER_HTTPMETHOD", "REQUEST_FILTER_URL",
        "REQUEST_FILTER_HEADERS", "REQUEST_FILTER_QUERYSTRING", "REQUEST_FILTER_FORMAT"};
    for (VezNode *c = VezGetFirstChild(a->element); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        const char *n = XMLCfg_NodeName(c);
        for (uint32_t t = 0; t < wxrfTypeCount; ++t) {
            if (!x_Is(n, kTypes[t])) continue;
            wxrfRuleListT *l = XMLCfg_Process_RF_GenType(ex, c, cfg->memCtx);
            if (t == wxrfHttpMethod) l->learnedArraySize = x_Num(ex, c, "LEARNED_ARRAY_SIZE", "10");
            if (t == wxrfUrl) l->learnedArraySize = x_Num(ex, c, "LEARNED_ARRAY_SIZE", "25");
            // A type element that appears twice leaves the later list in place. A type that is
            // absent gets no list, hence the null tests by the reader.
            cfg->ruleLists[t] = l;
        }
    }
}
}  // namespace

wxrfConfigT *XMLCfg_Process_RequestFilters(pdehCtx *ex, VezNode *e, XMLCfg_SiteCfgT *site)
{
    wxmmCtx *fctx = wxmmCreateCtxF(25, WXMM_COMMENT);
    auto *cfg = x_New<wxrfConfigT>(fctx);
    // cfg is allocated in the very context it records, so freeing that context releases cfg along
    // with its rules.
    cfg->memCtx = fctx;
    x_RfArgs args{e, cfg};
    const char *key = nullptr;
    XMLCfg_ErrorContext *ectx = nullptr;
    // The guard catches errors while fctx is still known here; an error passing straight through
    // would leave the context without an owner. After the cleanup the same key and error context
    // are thrown again.
    if (XMLCfg_GuardedCall(ex, x_ReadSet, &args, &key, &ectx) != 0) {
        // Nothing of a half-read set is kept; the caller's frame decides.
        wxmmFreeCtxF(fctx, 0, WXMM_COMMENT);
        XMLCfg_Throw(ex, key, ectx, __FILE__, __LINE__);
    }
    // Without a site record the set is built all the same and the summary is skipped. This block
    // raises flags and clears none.
    if (site) {
        wxrfRuleListT *q = cfg->ruleLists[wxrfQueryString];
        // One enabled rule in an enabled list is enough, so the search stops at the first.
        if (q && q->enabled)
            for (uint32_t i = 0; i < q->numRules; ++i)
                if (static_cast<wxrfQueryStringRuleT *>(q->rules[i])->common->enabled) {
                    site->reqFilterNeedsBody = 1;
                    break;
                }
        wxrfRuleListT *f = cfg->ruleLists[wxrfFormat];
        if (f && f->enabled)
            for (uint32_t i = 0; i < f->numRules; ++i) {
                auto *r = static_cast<wxrfFormatRuleT *>(f->rules[i]);
                if (!r->common->enabled || r->formatType > 3) continue;
                // Bit 1 marks the check as active; CHECK_QS_AND_PB adds 2 and 4, giving 7. Rules
                // of the same format type accumulate: one without the option and one with it also
                // end at 7.
                site->formatChecks[r->formatType] |= 1;
                if (r->checkQsAndPb) {
                    site->formatCheckBody = 1;
                    site->formatChecks[r->formatType] |= 2 | 4;
                }
            }
    }
    return cfg;
}
