// Sorting of a selected node list by the xsl:sort keys of xsl:for-each
// and xsl:apply-templates.  Each key is evaluated once per node; the
// nodes are grouped by the exact text of their key, the distinct texts
// are ordered once (as text, or as numbers), and each group of more than
// one node is ordered by the next key of the chain.  The empty text is an
// ordinary key, the smallest string (first ascending, last descending) and
// not a number.  Linguistic order (a lang attribute) goes
// through an ICU collator of that language, opened for one ordering and
// closed before anything that may raise.
#include <cmath>
#include <cstdlib>

#include <unicode/ucol.h>

#include "vekxsltint.h"

const VezMemType vxps_mt_sounit = {"vxps_mt_sounit", sizeof(VxpsSounitRec)};
const VezMemType vxps_mt_solang = {"vxps_mt_solang", sizeof(VxpsSortLangRec)};

namespace {

XmlCtx *x_ssX(VezXslCtx *xsl) { return xsl->ssctx->xctx; }

bool x_is(VezXslCtx *xsl, const void *text, const char *ascii)
{
    if (!text) return false;
    void *t = VxpsutAsciiText(xsl, xsl->workctx->mem, ascii, strlen(ascii));
    bool eq = VxpsutTextEq(xsl, text, t);
    VezMemFree(xsl->workctx->mem, t);
    return eq;
}

// An attribute of the key's element by its ASCII name (NULL: absent).
const void *x_attr(VezXslCtx *xsl, VezNode *element, const char *ascii)
{
    if (!element) return nullptr;
    XmlCtx *x = x_ssX(xsl);
    void *name = VxpsutAsciiText(xsl, xsl->workctx->mem, ascii, strlen(ascii));
    const void *v = XmlDomTable(x)->GetAttr(x, element, name);
    VezMemFree(xsl->workctx->mem, name);
    return v;
}

// Compiles select and reads data-type and order, taken as written.
void x_prepareKey(VezXslCtx *xsl, VezXslNode *key, VezNode *context)
{
    VezNode *e = key->element;
    const void *select = x_attr(xsl, e, "select");
    if (select && VxpsutIsSpaces(xsl, select)) select = nullptr;
    void *dot = select ? nullptr : VxpsutAsciiText(xsl, xsl->workctx->mem, ".", 1);
    VezXPathCtx cp;
    VxpsutInitXPathCtx(xsl, &cp, e, 0);
    const void *text = select ? select : dot;
    key->parsed = vxpparseexpr(&cp, &text, nullptr);
    if (dot) VezMemFree(xsl->workctx->mem, dot);
    key->flags |= XSLNODE_PREPARED;
}

// The value of data-type or order: an attribute value template, read
// anew for every list sorted, at the node the sorting instruction is
// evaluated for; NULL when not given.
const void *x_mode(VezXslCtx *xsl, VezNode *e, const char *name, VezNode *context, void **made)
{
    *made = nullptr;
    const void *text = x_attr(xsl, e, name);
    if (!text) return nullptr;
    VxpsutGetAttributeTemplateValue(xsl, text, context, e, made);
    return *made ? *made : text;
}

// Reads data-type and order into the key's flags.
void x_readModes(VezXslCtx *xsl, VezXslNode *key, VezNode *context)
{
    VezNode *e = key->element;
    key->flags |= XSLNODE_SORTTEXT | XSLNODE_ASCENDING;
    void *made = nullptr;
    if (const void *dt = x_mode(xsl, e, "data-type", context, &made)) {
        if (x_is(xsl, dt, "number")) key->flags &= ~XSLNODE_SORTTEXT;
        else if (!x_is(xsl, dt, "text")) VezErrXSL(xsl, context, e, 311, "QNAME in xsl:sort-data-type");
    }
    if (made) VezMemFree(xsl->workctx->mem, made);
    if (const void *o = x_mode(xsl, e, "order", context, &made)) {
        if (x_is(xsl, o, "descending")) key->flags &= ~XSLNODE_ASCENDING;
        else if (!x_is(xsl, o, "ascending")) VezErrXSL(xsl, context, e, 303, o, "order");
    }
    if (made) VezMemFree(xsl->workctx->mem, made);
}

bool x_langFill(VezXslCtx *xsl, VxpsSortLangRec *rec, const void *lang);
bool x_isTemplate(VezXslCtx *xsl, const void *text);

// A lang given as a template: its language for this sort.
void x_readLang(VezXslCtx *xsl, VezXslNode *key, VezNode *context)
{
    if (!key->params || !key->valuetext || !x_isTemplate(xsl, key->valuetext)) return;
    void *made = nullptr;
    const void *lang = x_mode(xsl, key->element, "lang", context, &made);
    if (!lang) return;
    if (!x_langFill(xsl, static_cast<VxpsSortLangRec *>(key->params), lang)) {
        // The refusal names the value the template gave.
        VezErrXSL(xsl, context, key->element, 324, lang);
    }
    if (made) VezMemFree(xsl->workctx->mem, made);
}

// The sort context handed to the comparisons of one ordering.
struct x_SortRun {
    VezXslCtx *xsl;
    VezXslNode *key;
    UCollator *coll;
};

// A distinct key text with its UTF-16 form for a linguistic comparison.
struct x_TextUnit {
    const void *key;
    const uint16_t *u16;
    int32_t units;
};

int x_textUnitCompare(const void *a, const void *b, void *arg)
{
    const x_SortRun *run = static_cast<const x_SortRun *>(arg);
    const x_TextUnit *l = static_cast<const x_TextUnit *>(a), *r = static_cast<const x_TextUnit *>(b);
    if (!run->coll) return vxpssotextcompare(run->xsl, run->key, l->key, r->key);
    UCollationResult c = ucol_strcoll(run->coll, reinterpret_cast<const UChar *>(l->u16), l->units,
                                      reinterpret_cast<const UChar *>(r->u16), r->units);
    int d = c == UCOL_LESS ? -1 : c == UCOL_GREATER ? 1 : 0;
    // Texts the collator holds equal keep one order by their code values.
    if (!d) return vxpssotextcompare(run->xsl, run->key, l->key, r->key);
    return (run->key->flags & XSLNODE_ASCENDING) ? d : -d;
}

int x_numberUnitCompare(const void *a, const void *b, void *arg)
{
    VezXslNode *key = static_cast<VezXslNode *>(arg);
    const VxpsSounitRec *l = static_cast<const VxpsSounitRec *>(a), *r = static_cast<const VxpsSounitRec *>(b);
    int d = vxpssonumbercompare(key, l, r);
    // Equal numbers written differently (1 and 1.0) keep one order too.
    return d ? d : vxpssotextcompare(key->xslctx, key, l->key, r->key);
}

// The UTF-16 form of a text of the data encoding, in the working memory.
uint16_t *x_toU16(VezXslCtx *xsl, const void *text, int32_t *units)
{
    XmlCtx *x = VxpsX(xsl);
    pdnlGlobal g = *x->nlsGlobal;
    size_t len = strlen(static_cast<const char *>(text));
    uint16_t *u = static_cast<uint16_t *>(VezMemAlloc(xsl->workctx->mem, &vez_mt_char, 2 * len + 2, 0));
    long n = pdnlgt2u(u, 0, len + 1, text, VxpsCsid(xsl), len, &g);
    *units = n > 0 ? static_cast<int32_t>(n) : 0;
    return u;
}

}  // namespace

void vxpsSortAddKey(VezXslCtx *, VezXslNode *first, VezXslNode *key)
{
    if (!first || !key) return;
    VezXslNode *k = first;
    for (;;) {
        if (k == key) return;
        if (!k->list) break;
        k = static_cast<VezXslNode *>(k->list);
    }
    k->list = key;
    key->list = nullptr;
}

namespace {

// True when a text of the data encoding holds a '{': an attribute value
// template, whose value is known only when the sort runs.
bool x_isTemplate(VezXslCtx *xsl, const void *text)
{
    const uint32_t brace = VxpsutCharTransEncoding(xsl, static_cast<uint8_t>('{'));
    if (VxpsU16(xsl)) {
        for (const uint16_t *p = static_cast<const uint16_t *>(text); *p; ++p)
            if (*p == brace) return true;
        return false;
    }
    for (const uint8_t *p = static_cast<const uint8_t *>(text); *p; ++p)
        if (*p == brace) return true;
    return false;
}

// Fills a key's language record from a language tag of the data
// encoding; false for a tag the platform does not know.
bool x_langFill(VezXslCtx *xsl, VxpsSortLangRec *rec, const void *lang)
{
    XmlCtx *own = VxpsX(xsl);
    pdnlGlobal g = *own->nlsGlobal;
    char native[sizeof rec->tag];
    long k = VxpsU16(xsl)
                 ? pdnlgu2t(native, PDNL_CSID_UTF8, sizeof native - 1, static_cast<const uint16_t *>(lang),
                            pdnluStrLen(own->uctx, static_cast<const uint16_t *>(lang)), 0, &g)
                 : pdnlgcnv(native, PDNL_CSID_UTF8, sizeof native - 1, lang, VxpsCsid(xsl),
                            strlen(static_cast<const char *>(lang)), &g);
    native[k > 0 ? static_cast<size_t>(k) : 0] = 0;
    rec->lid = XmlEncLang2Lid(own, native, &rec->room);
    if (!rec->lid) return false;
    // ICU names a language-country pair with an underscore.
    for (size_t i = 0; i < sizeof rec->tag; ++i) {
        rec->tag[i] = native[i] == '-' ? '_' : native[i];
        if (!native[i]) break;
    }
    return true;
}

}  // namespace

void vxpsseInitSortLangid(VezXslCtx *xsl, VezXslNode *key)
{
    if (key->params || !key->element) return;
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    VezList *attrs = dom->GetAttrs(x, key->element);
    uint32_t n = dom->NumAttrs(x, key->element);
    const void *lang = nullptr;
    for (uint32_t i = 0; i < n && !lang; ++i) {
        VezNode *a = dom->GetNodeMapItem(x, attrs, i);
        if (a && x_is(xsl, dom->GetAttrName(x, a), "lang")) lang = dom->GetAttrValue(x, a);
    }
    if (!lang) return;
    key->valuetext = lang;
    VxpsSortLangRec *rec = static_cast<VxpsSortLangRec *>(VezMemAlloc(xsl->ownctx->mem, &vxps_mt_solang, 1, 1));
    key->params = rec;
    // A template is read at every sort, at the node sorted for.
    if (x_isTemplate(xsl, lang)) return;
    if (!x_langFill(xsl, rec, lang)) VezErrXSL(xsl, xsl->curnode, key->element, 324, lang);
}

int vxpssotextcompare(VezXslCtx *xsl, VezXslNode *key, const void *a, const void *b)
{
    if (!(key->flags & XSLNODE_ASCENDING)) std::swap(a, b);
    if (VxpsU16(xsl))
        return pdnluCmpBinStr(xsl->nlsh, static_cast<const uint16_t *>(a), static_cast<const uint16_t *>(b), SIZE_MAX,
                              PDNLU_CMP_EXACT);
    // strcmp compares the bytes as unsigned values.
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

int vxpssonumbercomparefn(VezXslNode *, const VxpsSounitRec *a, const VxpsSounitRec *b)
{
    double l = a->value, r = b->value;
    bool ln = std::isnan(l), rn = std::isnan(r);
    if (ln || rn) return ln == rn ? 0 : ln ? 1 : -1;
    return l < r ? -1 : l > r ? 1 : 0;
}

int vxpssonumbercompare(VezXslNode *key, const VxpsSounitRec *a, const VxpsSounitRec *b)
{
    return key->flags & XSLNODE_ASCENDING ? vxpssonumbercomparefn(key, a, b) : vxpssonumbercomparefn(key, b, a);
}

void vxpsSortAsText(VezXslCtx *xsl, VezXslNode *key, VezNode *, VxputArrayRec *keys)
{
    uint64_t n = keys->count;
    if (n < 2) return;
    VezMemCtx *m = xsl->workctx->mem;
    x_TextUnit *units = static_cast<x_TextUnit *>(VezMemAlloc(m, &vez_mt_char, n * sizeof(x_TextUnit), 1));
    VxpsSortLangRec *lang = static_cast<VxpsSortLangRec *>(key->params);
    for (uint64_t i = 0; i < n; ++i) {
        units[i].key = keys->items[i];
        if (!lang) continue;
        if (VxpsU16(xsl)) {
            units[i].u16 = static_cast<const uint16_t *>(keys->items[i]);
            units[i].units = static_cast<int32_t>(pdnluStrLen(xsl->nlsh, units[i].u16));
        } else {
            units[i].u16 = x_toU16(xsl, keys->items[i], &units[i].units);
        }
    }
    x_SortRun run = {xsl, key, nullptr};
    if (lang) {
        UErrorCode st = U_ZERO_ERROR;
        run.coll = ucol_open(lang->tag, &st);
        if (U_FAILURE(st)) run.coll = nullptr;
    }
    // Nothing below raises: the collator is closed on every path.
    qsort_r(units, n, sizeof(x_TextUnit), x_textUnitCompare, &run);
    if (run.coll) ucol_close(run.coll);
    for (uint64_t i = 0; i < n; ++i) {
        keys->items[i] = const_cast<void *>(units[i].key);
        if (lang && !VxpsU16(xsl)) VezMemFree(m, const_cast<uint16_t *>(units[i].u16));
    }
    VezMemFree(m, units);
}

void vxpsSortAsNumber(VezXslCtx *xsl, VezXslNode *key, VezNode *, VxputArrayRec *keys)
{
    uint64_t n = keys->count;
    if (n < 2) return;
    VezMemCtx *m = xsl->workctx->mem;
    VxpsSounitRec *units = static_cast<VxpsSounitRec *>(VezMemAlloc(m, &vxps_mt_sounit, n, 1));
    for (uint64_t i = 0; i < n; ++i) {
        units[i].key = keys->items[i];
        units[i].value = VxpsutConvertStrToNum(xsl, keys->items[i]);
    }
    qsort_r(units, n, sizeof(VxpsSounitRec), x_numberUnitCompare, key);
    for (uint64_t i = 0; i < n; ++i) keys->items[i] = const_cast<void *>(units[i].key);
    VezMemFree(m, units);
}

VezNodeSet *vxpsSortNodes(VezXslCtx *xsl, VezXslNode *key, VezNode *context, VezNodeSet *list)
{
    if (!(key->flags & XSLNODE_PREPARED)) x_prepareKey(xsl, key, context);
    x_readModes(xsl, key, context);
    x_readLang(xsl, key, context);
    VezMemCtx *m = xsl->workctx->mem;
    VezXPathCtx xp;
    VxpsutMakeXPathCtx(xsl, &xp, context, nullptr, key->element, 1);
    VezNodeSet *result = vxpxpnewndset(&xp);
    if (!list || !list->first) return result;
    // One chain per input node at most: the look-up stays short when
    // every node has a key of its own.
    uint32_t buckets = list->count > 101 ? list->count | 1 : 101;
    VezHashTable *groups = VezHashMake(VxpsX(xsl), m, buckets);
    VxputArrayRec *keys = VxputMakeArray(xsl->workctx, list->count ? list->count : 1);
    // The key sees the whole input list: position() and last() are those
    // of the node in it, current() is the node itself.
    VezXslCurrentCtx cur = {nullptr, list, 3, nullptr, 0};
    VezNode *savedXp = xsl->xpnode;
    for (VezNodeSetElem *e = list->first; e && e->node; e = e->next) {
        cur.node = e->node;
        cur.position++;
        VezXPathCtx kx;
        VxpsutMakeXPathCtx(xsl, &kx, e->node, &cur, key->element, 1);
        VezXPathObject *v = vxpevalexpr(&kx, static_cast<VezXPathExpr *>(key->parsed), nullptr);
        if (v->type != XPOBJ_STRING) v = vxpxpstring(&kx, v);
        // Numbers group by value: texts of one number (1 and 1.0, or any
        // two that are not numbers) share a group, whose nodes stay in
        // the order they came, as a stable sort keeps them.
        if (!(key->flags & XSLNODE_SORTTEXT) && v->value.string &&
            !std::isinf(VxpsutConvertStrToNum(xsl, v->value.string))) {
            v = vxpxpstring(&kx, vxpxpnumber(&kx, v));
        }
        const void *s = v->value.string ? v->value.string : VxpsutKw(xsl, VXPS_KW_EMPTY);
        VezNodeSet *g = static_cast<VezNodeSet *>(vxpsuthfind(xsl, groups, s));
        if (!g) {
            g = vxpxpnewndset(&xp);
            void *copy = VxpsutTextCopy(xsl, m, s, VxpsutTextBytes(xsl, s));
            vxpsuthadd(xsl, groups, copy, g);
            VxputAppendArray(xsl->workctx, keys, copy);
        }
        // The input is a node set: its nodes are distinct, and so are
        // those of the groups and of the merged result.
        vxpxpappdistinct(&xp, g, e->node);
        vxpxpfreexobj(&kx, v);
    }
    xsl->xpnode = savedXp;
    if (key->flags & XSLNODE_SORTTEXT) vxpsSortAsText(xsl, key, context, keys);
    else vxpsSortAsNumber(xsl, key, context, keys);
    VezXslNode *next = static_cast<VezXslNode *>(key->list);
    for (uint64_t i = 0; i < keys->count; ++i) {
        VezNodeSet *g = static_cast<VezNodeSet *>(vxpsuthfind(xsl, groups, keys->items[i]));
        if (g && g->count > 1 && next) {
            VezNodeSet *sorted = vxpsSortNodes(xsl, next, context, g);
            vxpxpdelndset(&xp, g);
            VezMemFree(xp.mem, g);
            g = sorted;
        }
        for (VezNodeSetElem *e = g ? g->first : nullptr; e && e->node; e = e->next)
            vxpxpappdistinct(&xp, result, e->node);
        if (g) {
            vxpxpdelndset(&xp, g);
            VezMemFree(xp.mem, g);
        }
    }
    VezHashFree(groups, nullptr);
    for (uint64_t i = 0; i < keys->count; ++i) VezMemFree(m, keys->items[i]);
    VxputFreeArray(xsl->workctx, keys);
    return result;
}
