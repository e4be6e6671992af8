// Output settings, decimal formats, namespace aliases and white-space
// rules of the stylesheet state, and the prefixes the processor makes up.
#include <cmath>
#include <cstdio>

#include "vekxsltint.h"

// Turns the top-level declarations of a stylesheet into records and tables on xsl->ss, and answers
// the look-ups made against them later. The processing functions take a declaration element, read
// its attributes and store what they find; most texts kept are copied into the memory of
// xsl->ownctx. The look-ups for aliases and decimal formats read the hash tables filled that way,
// and the first use of a decimal format builds its table if no declaration did. White-space
// stripping works from ss->spaceRules, an array only read here, whose order decides between rules.
const VezMemType vxps_mt_output = {"vxps_mt_output", sizeof(VezXslOutput)};
const VezMemType vxps_mt_decform = {"vxps_mt_decform", sizeof(VezXslDecimalFormat)};

namespace {

// A null text equals no keyword, so an absent attribute gives false. Callers that treat absence as
// a default must test for null themselves.
bool x_is(VezXslCtx *xsl, const void *v, VxpsKw kw) { return v && VxpsutTextEq(xsl, v, VxpsutKw(xsl, kw)); }

void *x_copy(VezXslCtx *xsl, const void *v)
{
    return v ? VxpsutTextCopy(xsl, xsl->ownctx->mem, v, VxpsutTextBytes(xsl, v)) : nullptr;
}

// The first character of a text (0 for the empty text).
uint32_t x_first(VezXslCtx *xsl, const void *v)
{
    VezXPathCursor c;
    VxpsutCurOpen(xsl, &c, v);
    return VxpsutCurChar(xsl, &c);
}

// The namespace URI of a prefix of xsl:namespace-alias: "#default" or
// none is the element's default namespace.
const void *x_aliasUri(VezXslCtx *xsl, VezNode *e, const void *prefix)
{
    // The result may be null, either for a missing default namespace or for a prefix without a
    // URI. The caller has to tell the two apart, as only the first stands for the null namespace.
    XmlCtx *x = xsl->ssctx->xctx;
    if (!prefix || x_is(xsl, prefix, VXPS_KW_DEFAULT_FORMAT)) return XmlDomTable(x)->GetDefaultNS(x, e);
    VezXPathCtx xp;
    VxpsutInitXPathCtx(xsl, &xp, e, 0);
    return vxpgetns(&xp, xsl->ssctx, e, prefix);
}

// Compares the values of two declarations of one name, the two texts by content and the characters
// by code. A field added to the record must be added here and in x_defaults, or differing
// declarations would pass as repeats.
bool x_sameFormat(VezXslCtx *xsl, const VezXslDecimalFormat *a, const VezXslDecimalFormat *b)
{
    return VxpsutTextEq(xsl, a->infinity, b->infinity) && VxpsutTextEq(xsl, a->nan, b->nan) &&
           a->decimalSeparator == b->decimalSeparator && a->groupingSeparator == b->groupingSeparator &&
           a->minusSign == b->minusSign && a->percent == b->percent && a->perMille == b->perMille &&
           a->zeroDigit == b->zeroDigit && a->digit == b->digit && a->patternSeparator == b->patternSeparator;
}

void x_defaults(VezXslCtx *xsl, VezXslDecimalFormat *f)
{
    // These two point at the shared keyword texts and are not copies, so they must not be freed
    // with the record.
    f->infinity = VxpsutKw(xsl, VXPS_KW_INF);
    f->nan = VxpsutKw(xsl, VXPS_KW_NAN);
    f->decimalSeparator = VxpsutCharTransEncoding(xsl, '.');
    f->groupingSeparator = VxpsutCharTransEncoding(xsl, ',');
    f->minusSign = VxpsutCharTransEncoding(xsl, '-');
    f->percent = VxpsutCharTransEncoding(xsl, '%');
    f->perMille = 0x2030;
    f->zeroDigit = VxpsutCharTransEncoding(xsl, '0');
    f->digit = VxpsutCharTransEncoding(xsl, '#');
    f->patternSeparator = VxpsutCharTransEncoding(xsl, ';');
}

// One name of cdata-section-elements, resolved against the element's
// namespaces into the output's table (a repeated name once).
struct x_CdataArg {
    VezXslOutput *o;
    VezNode      *e;
};
// Returns true on each path, so a token that yields no name is passed over without ending the list
// in failure.
bool x_cdataElement(VezXslCtx *xsl, const void *token, void *arg)
{
    const x_CdataArg *a = static_cast<const x_CdataArg *>(arg);
    VezMemCtx *m = xsl->ownctx->mem;
    VezXslQName *qn = vxpsQNameCreate(xsl, xsl->ssctx, a->e, token, m);
    if (!qn) return true;
    // The table's key is the text inside the record itself, so a stored record must live as long
    // as the table. Looking first keeps the earlier record: for the list "a a" the second one is
    // freed at once.
    if (vxpsuthfind(xsl, a->o->cdataElements, qn->expanded)) vxpsQNameFree(xsl, qn, m);
    else vxpsuthadd(xsl, a->o->cdataElements, qn->expanded, qn);
    return true;
}

}  // namespace

void vxpsSSProcessNSAlias(VezXslCtx *xsl, VezNode *e)
{
    const void *from = x_aliasUri(xsl, e, VxpsutAttr(xsl, e, VXPS_KW_A_SS_PREFIX));
    const void *resPrefix = VxpsutAttr(xsl, e, VXPS_KW_A_RES_PREFIX);
    const void *to = x_aliasUri(xsl, e, resPrefix);
    // Kept apart from the URI, because the URI alone no longer shows whether the result side was
    // named by a prefix or by #default.
    bool toDefault = !resPrefix || x_is(xsl, resPrefix, VXPS_KW_DEFAULT_FORMAT);
    // #default where no default namespace is declared is the null
    // namespace, written as the empty URI.
    if (!to && toDefault) to = VxpsutKw(xsl, VXPS_KW_EMPTY);
    // So is the stylesheet's side of #default: the literal result
    // elements in no namespace take the result namespace.
    const void *ssPrefix = VxpsutAttr(xsl, e, VXPS_KW_A_SS_PREFIX);
    // The prefix test matters: a named prefix that has no URI must not be taken for the null
    // namespace, so its side stays null and the next test drops the declaration.
    if ((!from || VxpsutTextBytes(xsl, from) == 0) && (!ssPrefix || x_is(xsl, ssPrefix, VXPS_KW_DEFAULT_FORMAT)))
        from = VxpsutKw(xsl, VXPS_KW_EMPTY);
    if (!from || !to) return;
    // Example: stylesheet-prefix="a" bound to "urn:a", and result-prefix="#default" with no
    // default namespace declared. Then from is "urn:a" and to is the empty text, and the pair goes
    // into both tables.
    vxpsuthadd(xsl, xsl->ss->nsAliases, x_copy(xsl, from), x_copy(xsl, to));
    // Copies of its own for the second table, so that the two tables share no text.
    if (toDefault) vxpsuthadd(xsl, xsl->ss->nsAliasDefaults, x_copy(xsl, from), x_copy(xsl, to));
}

// Null comes back both for a null uri and for a uri without an alias. The alias of the null
// namespace is stored under the empty text, so it is found only by passing the empty text, not
// null.
const void *vxpsSSGetNSAlias(VezXslCtx *xsl, const void *uri)
{
    return uri ? vxpsuthfind(xsl, xsl->ss->nsAliases, uri) : nullptr;
}

bool vxpsSSNSAliasToDefault(VezXslCtx *xsl, const void *uri)
{
    return uri && xsl->ss->nsAliasDefaults && vxpsuthfind(xsl, xsl->ss->nsAliasDefaults, uri);
}

uint32_t VxpssIsSameEncoding(VezXslCtx *xsl, const pdnlLid *a, const pdnlLid *b)
{
    (void)xsl;
    // Two missing encodings count as the same, one missing as different.
    if (!a || !b) return !a && !b ? 1u : 0u;
    // UTF-16 is settled before the ids are compared: two different UTF-16 ids give 1, UTF-16
    // against UTF-8 gives 0.
    if (VezUtf16Set(a->csid) || VezUtf16Set(b->csid)) return VezUtf16Set(a->csid) && VezUtf16Set(b->csid) ? 1u : 0u;
    // The two names of UTF-8 are one encoding.
    return a->csid == b->csid || (VezUtf8Set(a->csid) && VezUtf8Set(b->csid)) ? 1u : 0u;
}

// Called once per xsl:output element, all of them filling one record. Only attributes that are
// present are written, so settings from several elements merge and a later value replaces an
// earlier one, except for the cdata names, which add up.
void vxpsSSProcessOutput(VezXslCtx *xsl, VezNode *e)
{
    VezXslStylesheet *ss = xsl->ss;
    VezMemCtx *m = xsl->ownctx->mem;
    if (!ss->output) ss->output = static_cast<VezXslOutput *>(VezMemAlloc(m, &vxps_mt_output, 1, 1));
    VezXslOutput *o = ss->output;
    if (const void *v = VxpsutAttr(xsl, e, VXPS_KW_A_METHOD)) {
        // An unknown method (xhtml, a QName of an extension) is kept as
        // "not given".
        uint32_t method = x_is(xsl, v, VXPS_KW_M_XML) ? 1 : x_is(xsl, v, VXPS_KW_M_HTML) ? 3
                          : x_is(xsl, v, VXPS_KW_M_TEXT) ? 2 : 0;
        uint32_t rc = VezXSLSetOutputMethod(xsl, method);
        if (rc) VezErrXSL(xsl, nullptr, nullptr, rc);
    }
    if (const void *v = VxpsutAttr(xsl, e, VXPS_KW_VERSION)) o->version = x_copy(xsl, v);
    if (const void *v = VxpsutAttr(xsl, e, VXPS_KW_A_ENCODING)) {
        o->encoding = x_copy(xsl, v);
        // The setter takes the name in UTF-8, while the record keeps it in the data encoding. The
        // conversion may fill 255 bytes, which leaves room for the closing zero; a result of zero
        // or less gives an empty name.
        char native[256];
        XmlCtx *x = VxpsX(xsl);
        pdnlGlobal g = *x->nlsGlobal;
        long n = VxpsU16(xsl) ? pdnlgu2t(native, PDNL_CSID_UTF8, sizeof native - 1, static_cast<const uint16_t *>(v),
                                         pdnluStrLen(x->uctx, static_cast<const uint16_t *>(v)), 0, &g)
                              : pdnlgcnv(native, PDNL_CSID_UTF8, sizeof native - 1, v, x->dataLid->csid,
                                         strlen(static_cast<const char *>(v)), &g);
        native[n > 0 ? static_cast<size_t>(n) : 0] = 0;
        // An encoding the toolkit does not know is written as UTF-8 and
        // declared as such, which XSLT allows in place of an error.
        uint32_t rc = VezXSLSetOutputEncoding(xsl, native);
        if (rc && rc != VEZERR_BAD_ENCODING) VezErrXSL(xsl, nullptr, nullptr, rc);
    }
    if (const void *v = VxpsutAttr(xsl, e, VXPS_KW_A_OMIT)) {
        if (x_is(xsl, v, VXPS_KW_YES)) o->omitXmlDecl = 1;
        else if (x_is(xsl, v, VXPS_KW_NO)) o->omitXmlDecl = 0;
        else VezErrXSL(xsl, nullptr, e, 314);
    }
    if (const void *v = VxpsutAttr(xsl, e, VXPS_KW_A_STANDALONE)) {
        // Yes is 2 and no is 1, so that an explicit no stays distinct from 0.
        if (x_is(xsl, v, VXPS_KW_YES)) o->standalone = 2;
        else if (x_is(xsl, v, VXPS_KW_NO)) o->standalone = 1;
        else VezErrXSL(xsl, nullptr, e, 314);
    }
    if (const void *v = VxpsutAttr(xsl, e, VXPS_KW_A_DT_PUBLIC)) o->doctypePublic = x_copy(xsl, v);
    if (const void *v = VxpsutAttr(xsl, e, VXPS_KW_A_DT_SYSTEM)) o->doctypeSystem = x_copy(xsl, v);
    if (const void *v = VxpsutAttr(xsl, e, VXPS_KW_A_CDATA)) {
        // Made on first use and kept, so the names of later xsl:output elements join those already
        // there.
        if (!o->cdataElements) o->cdataElements = VezHashMake(VxpsX(xsl), m, 229);
        x_CdataArg arg = {o, e};
        (void)VxpsutEachToken(xsl, v, x_cdataElement, &arg);
    }
    if (const void *v = VxpsutAttr(xsl, e, VXPS_KW_A_INDENT)) {
        if (x_is(xsl, v, VXPS_KW_YES)) o->indent = 1;
        else if (x_is(xsl, v, VXPS_KW_NO)) o->indent = 0;
        else VezErrXSL(xsl, nullptr, e, 303, v, "indent");
    }
    if (const void *v = VxpsutAttr(xsl, e, VXPS_KW_A_MEDIA)) o->mediaType = x_copy(xsl, v);
}

// With a null element only the table and its built-in default are made, which is what the look-up
// relies on. With an element its format is checked and registered as well.
void vxpsSSProcessDecimalFormat(VezXslCtx *xsl, VezNode *e)
{
    VezXslStylesheet *ss = xsl->ss;
    VezMemCtx *m = xsl->ownctx->mem;
    if (!ss->decimalFormats) {
        ss->decimalFormats = VezHashMake(VxpsX(xsl), m, 229);
        ss->defaultFormat = static_cast<VezXslDecimalFormat *>(VezMemAlloc(m, &vxps_mt_decform, 1, 1));
        x_defaults(xsl, ss->defaultFormat);
        // ss->defaultFormat also serves as a marker: while it equals the table's entry, that entry
        // is the built-in one and may still be replaced.
        vxpsuthadd(xsl, ss->decimalFormats, VxpsutKw(xsl, VXPS_KW_DEFAULT_FORMAT), ss->defaultFormat);
    }
    if (!e) return;
    VezXslDecimalFormat f;
    x_defaults(xsl, &f);
    // A declaration without a name attribute keeps this name and so meets the built-in entry
    // below.
    const void *name = VxpsutKw(xsl, VXPS_KW_DEFAULT_FORMAT);
    XmlCtx *x = xsl->ssctx->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    VezList *attrs = dom->GetAttrs(x, e);
    uint32_t n = dom->NumAttrs(x, e);
    struct Slot { VxpsKw kw; uint32_t *at; };
    // Ties each attribute name to its field in the local f, so the loop below can store any of
    // them through one pointer.
    const Slot chars[] = {{VXPS_KW_DF_DECIMAL, &f.decimalSeparator}, {VXPS_KW_DF_GROUPING, &f.groupingSeparator},
                          {VXPS_KW_DF_MINUS, &f.minusSign},          {VXPS_KW_DF_PERCENT, &f.percent},
                          {VXPS_KW_DF_PERMILLE, &f.perMille},        {VXPS_KW_DF_ZERO, &f.zeroDigit},
                          {VXPS_KW_DF_DIGIT, &f.digit},              {VXPS_KW_DF_PATSEP, &f.patternSeparator}};
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *a = dom->GetNodeMapItem(x, attrs, i);
        if (!a) continue;
        const void *an = dom->GetAttrName(x, a), *av = dom->GetAttrValue(x, a);
        // Namespace declarations, and attributes of other namespaces than
        // XSLT's, are no settings of the format and stand on it freely.
        const void *uri = dom->GetNodeURI(x, a);
        const void *prefix = dom->GetNodePrefix(x, a);
        const void *xmlns = VxpsutKw(xsl, VXPS_KW_XMLNS);
        if (VxpsutTextEq(xsl, an, xmlns) || (prefix && VxpsutTextEq(xsl, prefix, xmlns))) continue;
        if (uri && VxpsutTextBytes(xsl, uri) && !VxpsutTextEq(xsl, uri, VxpsutKw(xsl, VXPS_KW_XSLT_URI))) continue;
        // A null value is handled as the empty text: allowed for infinity and NaN, an error for a
        // character attribute.
        if (!av) av = VxpsutKw(xsl, VXPS_KW_EMPTY);
        bool known = true;
        if (x_is(xsl, an, VXPS_KW_A_NAME)) name = av;
        else if (x_is(xsl, an, VXPS_KW_DF_INFINITY)) f.infinity = av;
        else if (x_is(xsl, an, VXPS_KW_DF_NAN)) f.nan = av;
        else known = false;
        for (const Slot &s : chars) {
            if (known || !x_is(xsl, an, s.kw)) continue;
            known = true;
            // A character attribute holds exactly one character.
            uint32_t c = x_first(xsl, av);
            VezXPathCursor cur;
            VxpsutCurOpen(xsl, &cur, av);
            // Steps on only when there was a character, so an empty text is not read past its end.
            // For "," the next character is 0 and the value is accepted; for ",." it is "." and
            // the error is raised, as it is for the empty text.
            if (c) VxpsutCurNext(xsl, &cur);
            if (!c || VxpsutCurChar(xsl, &cur)) VezErrXSL(xsl, nullptr, e, 303, av, "decimal-format");
            *s.at = c;
        }
        if (!known) VezErrXSL(xsl, nullptr, e, 303, an, "decimal-format");
    }
    VezXslDecimalFormat *old = static_cast<VezXslDecimalFormat *>(vxpsuthfind(xsl, ss->decimalFormats, name));
    if (old) {
        // The built-in default gives way to the first declaration of
        // "#default"; any later declaration of a name must repeat its
        // values exactly.
        bool builtin = old == ss->defaultFormat;
        if (!builtin && !x_sameFormat(xsl, old, &f)) VezErrXSL(xsl, nullptr, e, 318, name);
        // An exact repeat adds nothing; the first record stays in use.
        if (!builtin) return;
    }
    // The name is copied for the table, but infinity and NaN remain pointers to the attribute
    // values or keywords, so those texts must live as long as the record.
    VezXslDecimalFormat *rec = static_cast<VezXslDecimalFormat *>(VezMemAlloc(m, &vxps_mt_decform, 1, 1));
    *rec = f;
    vxpsuthadd(xsl, ss->decimalFormats, x_copy(xsl, name), rec);
    // With the marker cleared no entry found later can equal it, so a further "#default" has to
    // repeat the declared values.
    if (old) ss->defaultFormat = nullptr;
}

const void *vxpsSSGetDecimalFormat(VezXslCtx *xsl, const void *name)
{
    if (!xsl->ss->decimalFormats) vxpsSSProcessDecimalFormat(xsl, nullptr);
    return vxpsuthfind(xsl, xsl->ss->decimalFormats, name);
}

void *vxpsSSGetNewNamespacePrefix(VezXslCtx *xsl)
{
    char buf[24];
    // A count of 4 gives "ns4" and leaves 5 for the next call, so prefixes from one stylesheet
    // state differ. The text lies in the working memory, not with the stylesheet's own data.
    snprintf(buf, sizeof buf, "ns%u", xsl->ss->prefixCount++);
    return VxpsutAsciiText(xsl, xsl->workctx->mem, buf, strlen(buf));
}

VxpsWildcardRec *vxpsSpaceElemMatchWildCard(VezXslCtx *xsl, VezXslNode *rule, VezXPathCtx *xp, double best)
{
    // Here list holds an array of wildcards, whereas a sort key uses the same field to link to the
    // next key.
    VxputArrayRec *list = static_cast<VxputArrayRec *>(rule->list);
    for (uint64_t i = 0; list && i < list->count; ++i) {
        VxpsWildcardRec *wc = static_cast<VxpsWildcardRec *>(list->items[i]);
        // The wildcard is matched with its own rule's element as the stylesheet node; xp is shared
        // between rules, so this must be set before each match.
        xp->ssnode = rule->element;
        if (vxpsWCMatch(xsl, wc, xp, best)) return wc;
    }
    return nullptr;
}

VezXslNode *vxpsSSGetMatchingSE(VezXslCtx *xsl, VezNode *element)
{
    VxputArrayRec *rules = xsl->ss->spaceRules;
    if (!rules || !rules->count) return nullptr;
    double best = -1000;
    VezXslNode *chosen = nullptr;
    VezXPathCtx xp;
    VxpsutMakeXPathCtx(xsl, &xp, element, nullptr, nullptr, 1);
    // Runs from the last rule to the first and replaces the choice only for a strictly higher
    // priority, so of equal priorities the later rule wins. With "*" at -0.5 and "p" at 0, an
    // element p gets the rule for "p" in either order.
    for (uint64_t i = rules->count; i > 0; --i) {
        VezXslNode *r = static_cast<VezXslNode *>(rules->items[i - 1]);
        // Once a rule is chosen, one from another import level cannot displace it, whatever its
        // priority. This needs the rules of one level to stand together in the array.
        if (chosen && r->importlevel != chosen->importlevel) break;
        xp.node = element;
        VxpsWildcardRec *wc = vxpsSpaceElemMatchWildCard(xsl, r, &xp, best);
        if (wc && wc->priority > best) {
            best = wc->priority;
            chosen = r;
        }
    }
    return chosen;
}

// Returns 1 when the text node is to be stripped. Text with other than white space, text without a
// parent and text whose parent matches no rule are all kept.
uint32_t vxpsSSXMLWS(VezXslCtx *xsl, VezNode *text)
{
    XmlCtx *x = xsl->srcctx->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    // Without xsl:strip-space no text is stripped: its value is not read.
    VxputArrayRec *rules = xsl->ss->spaceRules;
    if (!rules || !rules->count) return 0;
    if (!VxpsutIsSpaces(xsl, dom->GetNodeValue(x, text))) return 0;
    VezNode *p = dom->GetXSLParentNode(x, text);
    if (!p) return 0;
    VezXslNode *r = vxpsSSGetMatchingSE(xsl, p);
    return r && !(r->flags & XSLNODE_PRESERVE) ? 1 : 0;
}
