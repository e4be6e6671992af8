// The XSLT context: its memory types, the small context of the standalone
// XPath calls, the XSLT error path and the global variable bindings that
// XPath reads.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <sys/stat.h>

#include "vekxsltint.h"

// Compiles a stylesheet together with the modules it pulls in, then serves a run that asks it for
// matching templates, variable values and documents. vxpsSSInit walks the main module, recursing
// through includes and imports, and leaves arrays and tables in xsl->ss, where a low level number
// means high precedence. During a run there is one record per variable name, with local values
// stacked by template depth and a global value evaluated on first use. Errors leave through
// VezErrXSL, which raises and does not come back, so vxpsSSResetRun clears what a broken-off run
// left in the shared state.
const VezMemType vxps_mt_ctx = {"vxps_mt_ctx", sizeof(VezXslCtx)};
const VezMemType vxps_mt_ss = {"vxps_mt_ss", sizeof(VezXslStylesheet)};
const VezMemType vxps_mt_obj = {"vxps_mt_obj", sizeof(VezXPathObject)};
const VezMemType vxps_mt_fragval = {"vxps_mt_fragval", sizeof(VxpsFragvalRec)};
const VezMemType vxps_mt_ndset = {"vxps_mt_ndset", sizeof(VezNodeSet)};
const VezMemType vxps_mt_ndsetelem = {"vxps_mt_ndsetelem", sizeof(VezNodeSetElem)};
const VezMemType vxps_mt_xpctx = {"vxps_mt_xpctx", sizeof(VezXPathCtx)};
const VezMemType vxps_mt_exprnode = {"vxps_mt_exprnode", sizeof(VezXPathExpr)};
const VezMemType vxps_mt_exprnodecont = {"vxps_mt_exprnodecont", sizeof(VezXPathContent)};
const VezMemType vxps_mt_locpath = {"vxps_mt_locpath", sizeof(VezXPathStep)};
const VezMemType vxps_mt_predicate = {"vxps_mt_predicate", sizeof(VezXPathPredicate)};
const VezMemType vxps_mt_func = {"vxps_mt_func", sizeof(VezXPathFuncCall)};
const VezMemType vxps_mt_arglist = {"vxps_mt_arglist", sizeof(VezXPathArg)};
const VezMemType vxps_mt_varref = {"vxps_mt_varref", sizeof(VezXPathVarRef)};
const VezMemType vxps_mt_varbindings = {"vxps_mt_varbindings", sizeof(VxpsVarbindingsRec)};

// One ctx plays all five parts, so whatever is allocated through any of them lands in the same
// memory. varTable is not set here; vxpsVariableBinding tests it for null and makes it at the
// first binding, which relies on VezMemAlloc returning zeroed records.
VezXslCtx *VxpsMakeSmallCtx(VezCtx *ctx, const void *baseUri)
{
    XmlCtx *x = ctx->xctx;
    VezXslCtx *xsl = static_cast<VezXslCtx *>(VezMemAlloc(ctx->mem, &vxps_mt_ctx, 1, 1));
    xsl->ssctx = xsl->ownctx = xsl->srcctx = xsl->workctx = xsl->resctx = ctx;
    xsl->ss = static_cast<VezXslStylesheet *>(VezMemAlloc(ctx->mem, &vxps_mt_ss, 1, 1));
    xsl->ss->baseUri = baseUri;
    // A single-byte set is handled as bytes whatever else is said of it.
    xsl->singlebyte = x->singleByte ? 1u : 0u;
    // A context with both singleByte and unicode set yields singlebyte 1 and utf16 0, so the two
    // flags are never both 1.
    xsl->utf16 = x->unicode && !x->singleByte ? 1u : 0u;
    xsl->nlsh = x->uctx;
    xsl->precisioncheck = 0;
    return xsl;
}

// Callers write no return after this call, as control does not come back from XmlRaise:
// vxpsSSAddAttributeSet, for one, uses name right after the null test that ends here. The variable
// arguments fill the message of err and must match it in number and type.
void VezErrXSL(VezXslCtx *xsl, VezNode *src, VezNode *ssnode, uint32_t err, ...)
{
    XmlCtx *x = VxpsX(xsl);
    // INCOMPLETE: the source and stylesheet positions (src, ssnode) are
    // not added to the report yet.
    if (err && xsl->ssctx && !xsl->ssctx->err) {
        // Reached only while ssctx->err is 0, so the first error of a context is the one put out.
        // A later call skips the text but still records its own number and raises.
        char buf[256];
        va_list ap;
        va_start(ap, err);
        int ok = XmlErrFmt(x, XML_FAC_VEZ, buf, sizeof buf, err, ap);
        va_end(ap);
        if (ok) XmlErrOut(x, err, buf, 0);
    }
    xsl->errnum = err;
    if (xsl->ssctx) xsl->ssctx->err = err;
    XmlRaise(x, err, __FILE__, __LINE__);
}

// Finds the record of a name given in the data encoding. When there is none, make 0 returns null
// and changes nothing, while make 1 adds an empty record. Callers may keep the pointer, as
// vxpsVariableInsureBinding does in node->params.
VxpsVarbindingsRec *vxpsVariableBinding(VezXslCtx *xsl, const void *name, int make)
{
    VezXslStylesheet *ss = xsl->ss;
    VezMemCtx *m = xsl->ownctx->mem;
    if (!ss->varTable) {
        if (!make) return nullptr;
        ss->varTable = VezHashMake(VxpsX(xsl), m, 101);
    }
    bool u16 = VxpsU16(xsl);
    void *found = u16 ? VezHashFind2(ss->varTable, static_cast<const uint16_t *>(name))
                      : VezHashFind(ss->varTable, static_cast<const char *>(name));
    if (found || !make) return static_cast<VxpsVarbindingsRec *>(found);
    VxpsVarbindingsRec *b = static_cast<VxpsVarbindingsRec *>(VezMemAlloc(m, &vxps_mt_varbindings, 1, 1));
    // The key handed to the table is the record's own copy, so the entry stays valid when the
    // caller's text is gone.
    b->name = VxpsutTextCopy(xsl, m, name, VxpsutTextBytes(xsl, name));
    if (u16) VezHashAdd2(ss->varTable, static_cast<const uint16_t *>(b->name), b);
    else VezHashAdd(ss->varTable, static_cast<const char *>(b->name), b);
    return b;
}

// Takes over value: the record holds the pointer itself, and a later call for the same name frees
// it. The value given must not be the one already bound, which is freed before the new pointer is
// stored.
void vxpsSSSetGlobal(VezXslCtx *xsl, const void *name, VezXPathObject *value)
{
    VxpsVarbindingsRec *b = vxpsVariableBinding(xsl, name, 1);
    if (b->globalValue) {
        VezXPathCtx xp;
        VxpsutInitXPathCtx(xsl, &xp, nullptr, 0);
        vxpxpfreexobj(&xp, b->globalValue);
    }
    b->globalValue = value;
}

// ---- Documents, keys, ids and decimal formats -----------------------------------------------------

void *vxpsSSGenerateId(VezXslCtx *xsl, VezNode *node)
{
    // No node has no id: the empty text, never one a node could have.
    if (!node) return VxpsutAsciiText(xsl, xsl->workctx->mem, "", 0);
    XmlCtx *x = xsl->srcctx->xctx;
    // Two ten-digit numbers, the letter and the end mark take 22 bytes at most. Order 12 gives
    // "12", and a namespace node of rank 3 on that element gives "12n3"; the letter keeps order 1
    // with rank 23 apart from order 12 with rank 3.
    char buf[32];
    // A namespace node shares its element's order number: its rank there
    // tells it apart.
    if (node->flags & VEZ_NF_XPATH_NS)
        snprintf(buf, sizeof buf, "%un%u", XmlDomTable(x)->GetDocOrder(x, node), node->line);
    else
        snprintf(buf, sizeof buf, "%u", XmlDomTable(x)->GetDocOrder(x, node));
    const void *id = VxpsutKw(xsl, VXPS_KW_ID);
    void *digits = VxpsutAsciiText(xsl, xsl->workctx->mem, buf, strlen(buf));
    void *text = VxpsutTextCat(xsl, xsl->workctx->mem, id, digits);
    VezMemFree(xsl->workctx->mem, digits);
    return text;
}

// Searches the DTD of the document that holds the context node, or of the main source when there
// is no context node. A missing name, document, DTD or matching entity gives null, which the
// caller must expect.
const void *vxpsSSGetUnparsedEntityUri(VezXslCtx *xsl, VezXPathCtx *xp, const void *name)
{
    XmlCtx *x = xsl->srcctx->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    VezNode *n = xp->node ? xp->node : xsl->ss->srcRoot;
    if (!n || !name) return nullptr;
    // The DOM gives a document node no owner document, so such a node stands for itself.
    VezNode *doc = dom->GetNodeType(x, n) == VEZ_DOCUMENT ? n : dom->GetOwnerDocument(x, n);
    VezNode *dtd = doc ? dom->GetDTD(x, doc) : nullptr;
    VezList *ents = dtd ? dom->GetDTDEntities(x, dtd) : nullptr;
    uint32_t k = ents ? dom->GetNodeMapLength(x, ents) : 0;
    for (uint32_t i = 0; i < k; ++i) {
        VezNode *e = dom->GetNodeMapItem(x, ents, i);
        // An unparsed entity is one with a notation.
        if (e && dom->GetEntityNotation(x, e) && VxpsutTextEq(xsl, dom->GetNodeName(x, e), name))
            return dom->GetEntitySysID(x, e);
    }
    return nullptr;
}


// ---- Stylesheet compilation ----------------------------------------------------------------------

const VezMemType vxps_mt_varbinding = {"vxps_mt_varbinding", sizeof(VxpsVarbindingRec)};
const VezMemType vxps_mt_docentry = {"vxps_mt_docentry", sizeof(VezXslDocEntry)};

namespace {

// The templates, white-space rules and top-level variables of a module
// and of the modules it includes, numbered with its import precedence
// when it ends.
struct ModuleLists {
    // The three arrays go together: all are the includer's, or all were made by the module's own
    // vxpsSSUpdate. That call frees the arrays but not the nodes, which move on to the
    // stylesheet's lists.
    VxputArrayRec *templates;
    VxputArrayRec *spaces;
    VxputArrayRec *vars;
};

XmlCtx *x_ssX(VezXslCtx *xsl) { return xsl->ssctx->xctx; }
const XmlDomCb *x_ssDom(VezXslCtx *xsl) { return XmlDomTable(x_ssX(xsl)); }

// An element counts by its namespace URI, so the prefix does not matter; an element in no
// namespace is not XSLT.
bool x_isXslt(VezXslCtx *xsl, VezNode *element)
{
    const void *uri = x_ssDom(xsl)->GetNodeURI(x_ssX(xsl), element);
    return uri && VxpsutTextEq(xsl, uri, VxpsutKw(xsl, VXPS_KW_XSLT_URI));
}

bool x_local(VezXslCtx *xsl, const void *local, VxpsKw kw) { return VxpsutTextEq(xsl, local, VxpsutKw(xsl, kw)); }

// A native-character text in the data encoding (for messages of "~S").
const void *x_dataText(VezXslCtx *xsl, const char *native)
{
    return VxpsutAsciiText(xsl, xsl->ownctx->mem, native, strlen(native));
}

// The data-encoding text as native characters (UTF-8) into out.
void x_toNative(VezXslCtx *xsl, const void *text, char *out, size_t room)
{
    // room must be at least 1, as one byte is kept for the end mark. A conversion result of zero
    // or less leaves out as the empty text and raises nothing.
    XmlCtx *x = VxpsX(xsl);
    pdnlGlobal g = *x->nlsGlobal;
    long n;
    if (VxpsU16(xsl)) {
        const uint16_t *u = static_cast<const uint16_t *>(text);
        n = pdnlgu2t(out, PDNL_CSID_UTF8, room - 1, u, pdnluStrLen(x->uctx, u), 0, &g);
    } else {
        const char *c = static_cast<const char *>(text);
        n = pdnlgcnv(out, PDNL_CSID_UTF8, room - 1, c, x->dataLid->csid, strlen(c), &g);
    }
    out[n > 0 ? static_cast<size_t>(n) : 0] = 0;
}

VezXPathExpr **x_pattern(VezXslCtx *xsl, VxpsKw text, VezNode *ssnode)
{
    VezXPathCtx xp;
    VxpsutInitXPathCtx(xsl, &xp, ssnode, 0);
    return vxppatternparse(&xp, VxpsutKw(xsl, text), nullptr);
}

// Makes the two rules that apply when nothing in the stylesheet matches. They are kept out of
// ss->templates, and vxpsSSGetMatchingTemplate picks them by node type after its search, so their
// priority does not compete with that of any stylesheet rule.
void vxpsSSAddBuiltInTpl(VezXslCtx *xsl)
{
    VezXslStylesheet *ss = xsl->ss;
    // No stylesheet element stands behind these nodes, so they are marked as built from the start;
    // a step that builds children on demand would find nothing to build from.
    const uint32_t fixed = XSLNODE_BUILT | XSLNODE_PREPARED | XSLNODE_PRIORITY;
    VezXslNode *node = VxpsutMakeXSLNode(xsl, XSLNODE_TEMPLATE, nullptr);
    node->flags = fixed;
    node->priority = -500;
    node->parsed = x_pattern(xsl, VXPS_KW_P_NODE_RULE, nullptr);
    VezXslNode *apply = VxpsutMakeXSLNode(xsl, XSLNODE_APPLY_TEMPLATES, nullptr);
    apply->flags |= XSLNODE_BUILT | XSLNODE_PREPARED;
    VxpsutAppendXSLChild(node, apply);
    ss->builtinNodeRule = node;
    VezXslNode *text = VxpsutMakeXSLNode(xsl, XSLNODE_TEMPLATE, nullptr);
    text->flags = fixed;
    text->priority = -500;
    text->parsed = x_pattern(xsl, VXPS_KW_P_TEXT_RULE, nullptr);
    VezXslNode *value = VxpsutMakeXSLNode(xsl, XSLNODE_VALUE_OF, nullptr);
    value->flags |= XSLNODE_BUILT | XSLNODE_PREPARED;
    value->attrtext = VxpsutAsciiText(xsl, xsl->ownctx->mem, ".", 1);
    VxpsutAppendXSLChild(text, value);
    ss->builtinTextRule = text;
}

// A document element outside the XSLT namespace: the stylesheet is one
// template for "/" of the highest precedence, the element its body.
void vxpsSSProcessResult(VezXslCtx *xsl, VezNode *docElem)
{
    VezXslNode *t = VxpsutMakeXSLNode(xsl, XSLNODE_TEMPLATE, nullptr);
    t->flags |= XSLNODE_PRIORITY;
    t->priority = 100;
    t->parsed = x_pattern(xsl, VXPS_KW_P_ROOT, docElem);
    t->attrtext = VxpsutKw(xsl, VXPS_KW_P_ROOT);
    // The parent is recorded, not docElem itself: the body is made of the element's children, and
    // docElem has to be one of them to be output.
    t->element = x_ssDom(xsl)->GetXSLParentNode(x_ssX(xsl), docElem);
    // Level 0 lies below the numbers counted down from 32767, so this rule ranks first. It goes
    // straight to ss->templates, since in a module's list it would be given the module's number at
    // the end.
    t->importlevel = 0;
    VxputAppendArray(xsl->ownctx, xsl->ss->templates, t);
}

// Keeps one node for each expanded name: the first declaration makes and files it, later ones
// merge into it. Imported modules are processed where their xsl:import stands, so their
// declarations merge before those that follow it.
void vxpsSSAddAttributeSet(VezXslCtx *xsl, VezNode *element)
{
    VezXslStylesheet *ss = xsl->ss;
    const void *name = VxpsutAttr(xsl, element, VXPS_KW_A_NAME);
    if (!name) VezErrXSL(xsl, nullptr, element, 300);
    VezMemCtx *m = xsl->ownctx->mem;
    // This name serves only the look-up and is freed below; the key in the table comes from
    // set->qname, which stays with the node.
    VezXslQName *qn = vxpsQNameCreate(xsl, xsl->ssctx, element, name, m);
    VezXslNode *set = static_cast<VezXslNode *>(vxpsuthfind(xsl, ss->attributeSets, qn->expanded));
    if (!set) {
        set = VxpsutMakeXSLNode(xsl, XSLNODE_ATTRIBUTE_SET, element);
        set->list = VxputMakeArray(xsl->ownctx, 8);
        vxpsuthadd(xsl, ss->attributeSets, set->qname->expanded, set);
    }
    vxpsQNameFree(xsl, qn, m);
    // The declarations merge in processing order; their children are
    // built when the set is first used.
    vxpsASMerge(xsl, set, element);
}

// XSLT 1.0 (2.5) puts every version but 1.0 in forwards-compatible mode,
// 1.1 as well as 2.0: a stylesheet of a later version may hold
// instructions of its own, with the xsl:fallback that stands in for them.
}  // namespace

// The comparison is of text, not of numbers, so "1.00" also counts as another version. No version
// at all gives false.
bool vxpsSSForwardsVersion(VezXslCtx *xsl, const void *version)
{
    if (!version) return false;
    // The copy of the reference lives in the context's memory for the test.
    void *ref = VxpsutAsciiText(xsl, xsl->ownctx->mem, "1.0", 3);
    bool same = VxpsutTextEq(xsl, version, ref);
    VezMemFree(xsl->ownctx->mem, ref);
    return !same;
}

namespace {

void vxpsSSSetXSLVersion(VezXslCtx *xsl, VezNode *element)
{
    // The flags belong to the whole stylesheet, not to one module: once they are set, the versions
    // of the modules that follow are not looked at.
    if (xsl->versionflags) return;
    if (vxpsSSForwardsVersion(xsl, VxpsutAttr(xsl, element, VXPS_KW_VERSION))) xsl->versionflags |= 0x01;
}

void vxpsSSUpdate(VezXslCtx *xsl, VezNode *docNode, ModuleLists *includer);

// Reads a module, or takes it from ss->modules, and runs vxpsSSUpdate on it with the base switched
// to the module's own URI, so that its relative references resolve from where it lies. lists is
// the includer's for an include and null for an import.
void vxpsSSProcessInclude(VezXslCtx *xsl, const void *href, ModuleLists *lists, VezNode *element)
{
    VezXslStylesheet *ss = xsl->ss;
    char uri[XML_URL_MAX];
    vxpsSSComposeUri(xsl, href, ss->baseNative, uri);
    // active holds the URIs being processed, from the main module down. If main includes a and a
    // includes main, active is [main, a] when main comes up again, and the error is raised before
    // anything is read.
    for (uint64_t i = 0; i < ss->active->count; ++i)
        if (strcmp(static_cast<const char *>(ss->active->items[i]), uri) == 0)
            VezErrXSL(xsl, nullptr, element, VXPSERR_CYCLE, uri);
    if (ss->active->count >= VXPS_MAX_MODULE_DEPTH) VezErrXSL(xsl, nullptr, element, VXPSERR_NESTING,
                                                               static_cast<uint32_t>(VXPS_MAX_MODULE_DEPTH));
    VezXslDocEntry *entry = nullptr;
    // A module is read once but processed each time it is named. Imported by two modules, it adds
    // its templates at two levels; included twice by one module, it declares its names twice at
    // the same level.
    for (uint64_t i = 0; i < ss->modules->count && !entry; ++i) {
        VezXslDocEntry *e = static_cast<VezXslDocEntry *>(ss->modules->items[i]);
        if (strcmp(e->uri, uri) == 0) entry = e;
    }
    if (!entry) {
        entry = vxpsSSReadAndParseXMLDoc(xsl, uri, 1);
        VxputAppendArray(xsl->ownctx, ss->modules, entry);
    }
    const char *saved = ss->baseNative;
    ss->baseNative = entry->uri;
    VxputAppendArray(xsl->ownctx, ss->active, entry->uri);
    vxpsSSUpdate(xsl, entry->root, lists);
    // The last entry is this module again, since nested calls remove what they add. Left in, it
    // would make a later include of the same module look like a cycle.
    VxputDeleteArray(ss->active, ss->active->count - 1);
    ss->baseNative = saved;
}

// An imported module keeps its own lists, so that its templates, space
// rules and variables take a precedence of their own.
void vxpsSSProcessImport(VezXslCtx *xsl, const void *href, VezNode *element)
{
    vxpsSSProcessInclude(xsl, href, nullptr, element);
}

// Sorts the children of the document element into lists and tables, or recurses for other modules.
// With an includer it only adds to the includer's lists; without one it numbers its own at the end
// and steps the counter. Elements outside XSLT, or with a name not handled here, are passed over
// without an error. A document without an element adds nothing and uses up no level.
void vxpsSSUpdate(VezXslCtx *xsl, VezNode *docNode, ModuleLists *includer)
{
    VezXslStylesheet *ss = xsl->ss;
    XmlCtx *x = x_ssX(xsl);
    const XmlDomCb *dom = XmlDomTable(x);
    VezNode *docElem = docNode ? dom->GetDocumentElem(x, docNode) : nullptr;
    if (!docElem) return;
    VezCtx *own = xsl->ownctx;
    ModuleLists mine = {nullptr, nullptr, nullptr};
    ModuleLists *lists = includer;
    if (!lists) {
        mine.templates = VxputMakeArray(own, 8);
        mine.spaces = VxputMakeArray(own, 8);
        mine.vars = VxputMakeArray(own, 8);
        lists = &mine;
    }
    vxpsSSSetXSLVersion(xsl, docElem);
    if (xsl->versionflags) xsl->versionflags |= 0x08;
    if (!x_isXslt(xsl, docElem)) vxpsSSProcessResult(xsl, docElem);
    for (VezNode *c = dom->GetFirstChild(x, docElem); c; c = dom->GetNextSibling(x, c)) {
        if (dom->GetNodeType(x, c) != VEZ_ELEMENT || !x_isXslt(xsl, c)) continue;
        const void *local = dom->GetNodeLocal(x, c);
        if (!local) continue;
        if (x_local(xsl, local, VXPS_KW_EL_TEMPLATE)) {
            VezXslNode *t = VxpsutMakeXSLNode(xsl, XSLNODE_TEMPLATE, c);
            if (t) VxputAppendArray(own, lists->templates, t);
        } else if (x_local(xsl, local, VXPS_KW_EL_VARIABLE) || x_local(xsl, local, VXPS_KW_A_PARAM)) {
            VezXslNode *v = VxpsutMakeXSLNode(xsl, XSLNODE_VARIABLE, c);
            // A param becomes a node of the same kind without this flag, which is what tells the
            // two apart afterwards.
            if (v && x_local(xsl, local, VXPS_KW_EL_VARIABLE)) v->flags |= XSLNODE_TOPVAR;
            if (v) VxputAppendArray(own, lists->vars, v);
        } else if (x_local(xsl, local, VXPS_KW_EL_ATTRIBUTE_SET)) {
            vxpsSSAddAttributeSet(xsl, c);
        } else if (x_local(xsl, local, VXPS_KW_EL_IMPORT)) {
            const void *href = VxpsutAttr(xsl, c, VXPS_KW_A_HREF);
            if (!href) VezErrXSL(xsl, nullptr, c, 308, "href", "import");
            // The imported module is numbered inside this call, while the current one waits for
            // the end of its loop. If main imports a and then b, a gets 32767, b 32766 and main
            // 32765, so b beats a and main beats both.
            vxpsSSProcessImport(xsl, href, c);
        } else if (x_local(xsl, local, VXPS_KW_EL_INCLUDE)) {
            const void *href = VxpsutAttr(xsl, c, VXPS_KW_A_HREF);
            if (!href) VezErrXSL(xsl, nullptr, c, 308, "href", "include");
            vxpsSSProcessInclude(xsl, href, lists, c);
        } else if (x_local(xsl, local, VXPS_KW_EL_KEY)) {
            // Declarations of one name make one key: the later ones are
            // chained to the first.
            VezXslKey *k = vxpsKeyCreate(xsl, c);
            // A declaration without a usable name is dropped. Of one name, only the first goes
            // into the table and keyList; the others are reached through its more chain, in order
            // of processing.
            VezXslKey *first = k && k->keyname ? static_cast<VezXslKey *>(vxpsuthfind(xsl, ss->keys, k->keyname->expanded))
                                               : nullptr;
            if (first) {
                while (first->more) first = first->more;
                first->more = k;
            } else if (k && k->keyname) {
                vxpsuthadd(xsl, ss->keys, k->keyname->expanded, k);
                VxputAppendArray(own, ss->keyList, k);
            }
        } else if (x_local(xsl, local, VXPS_KW_A_STRIP_SPACE) || x_local(xsl, local, VXPS_KW_A_PRESERVE_SPACE)) {
            VezXslNode *r = VxpsutMakeXSLNode(xsl, XSLNODE_SPACE, c);
            if (r) VxputAppendArray(own, lists->spaces, r);
        } else if (x_local(xsl, local, VXPS_KW_EL_NAMESPACE_ALIAS)) {
            vxpsSSProcessNSAlias(xsl, c);
        } else if (x_local(xsl, local, VXPS_KW_EL_DECIMAL_FORMAT)) {
            vxpsSSProcessDecimalFormat(xsl, c);
        } else if (x_local(xsl, local, VXPS_KW_EL_OUTPUT)) {
            vxpsSSProcessOutput(xsl, c);
        }
    }
    // An included module stops here: its nodes sit in the includer's lists and get their number
    // when the module that owns those lists ends.
    if (includer) return;
    for (uint64_t i = 0; i < mine.templates->count; ++i) {
        VezXslNode *t = static_cast<VezXslNode *>(mine.templates->items[i]);
        // Lists are appended whole and by falling level number, so ss->templates ends with the
        // highest precedence. vxpsSSGetMatchingTemplate depends on this order, as it scans from
        // the end and stops at a higher number.
        t->importlevel = xsl->importcounter;
        VxputAppendArray(own, ss->templates, t);
    }
    for (uint64_t i = 0; i < mine.spaces->count; ++i) {
        VezXslNode *r = static_cast<VezXslNode *>(mine.spaces->items[i]);
        r->importlevel = xsl->importcounter;
        VxputAppendArray(own, ss->spaceRules, r);
    }
    for (uint64_t i = 0; i < mine.vars->count; ++i) {
        VezXslNode *v = static_cast<VezXslNode *>(mine.vars->items[i]);
        v->importlevel = xsl->importcounter;
        VxputAppendArray(own, ss->globalVars, v);
    }
    xsl->importcounter--;
    VxputFreeArray(own, mine.templates);
    VxputFreeArray(own, mine.spaces);
    VxputFreeArray(own, mine.vars);
}

// One binding per top-level name: of two, the one of higher import
// precedence (the lower level number) holds and the other is dropped, so
// that a run binds each name once; two of one precedence are an error.
void vxpsSSDropHiddenVars(VezXslCtx *xsl)
{
    VxputArrayRec *g = xsl->ss->globalVars;
    for (uint64_t i = 0; i < g->count; ++i) {
        VezXslNode *a = static_cast<VezXslNode *>(g->items[i]);
        if (!a->qname) continue;
        for (uint64_t j = i + 1; j < g->count; ++j) {
            VezXslNode *b = static_cast<VezXslNode *>(g->items[j]);
            if (!b->qname || !VxpsutTextEq(xsl, a->qname->expanded, b->qname->expanded)) continue;
            if (a->importlevel == b->importlevel)
                VezErrXSL(xsl, nullptr, b->element, VXPSERR_TWICE, "top-level variable", b->qname->name);
            if (b->importlevel > a->importlevel) {
                // Deleting moves the later items down by one, so the index steps back to look at
                // the item that took this place.
                VxputDeleteArray(g, j--);
                continue;
            }
            // Here a is the weaker one, for example at 32767 from an import against 32765 in the
            // main module. When i is 0 the unsigned index wraps round, and the loop's increment
            // brings it back to 0.
            VxputDeleteArray(g, i--);
            break;
        }
    }
}

// A template name calls the template of the highest import precedence
// that has it; two of one name at one precedence are an error.
void vxpsSSSettleNamedTemplates(VezXslCtx *xsl)
{
    // Two passes are needed because the winner of a name is known only when all templates have
    // been seen. The first files the one with the lowest level number, the second looks for
    // another that ties with it. Levels 32767 and 32765 raise nothing; 32765 twice raises an error
    // that names the later template.
    VezXslStylesheet *ss = xsl->ss;
    VxputArrayRec *t = ss->templates;
    for (int pass = 0; pass < 2; ++pass) {
        for (uint64_t i = 0; i < t->count; ++i) {
            VezXslNode *e = static_cast<VezXslNode *>(t->items[i]);
            if (!e->qname) continue;
            VezXslNode *w = static_cast<VezXslNode *>(vxpsuthfind(xsl, ss->namedTemplates, e->qname->expanded));
            if (!pass && (!w || e->importlevel < w->importlevel)) vxpsuthadd(xsl, ss->namedTemplates, e->qname->expanded, e);
            if (pass && w && w != e && w->importlevel == e->importlevel)
                VezErrXSL(xsl, nullptr, e->element, VXPSERR_TWICE, "template", e->qname->name);
        }
    }
}

}  // namespace

namespace {
void x_composeNative(VezXslCtx *xsl, const char *native, const char *base, char *out);

// The stylesheet state's empty arrays and tables.
void vxpsSSInitStruct(VezXslCtx *xsl)
{
    VezXslStylesheet *ss = xsl->ss;
    VezCtx *own = xsl->ownctx;
    VxputArrayRec **arrays[] = {&ss->templates, &ss->ctxStack, &ss->modules, &ss->globalVars, &ss->spaceRules,
                                &ss->varSetStack, &ss->keyList, &ss->active};
    for (VxputArrayRec **a : arrays) *a = VxputMakeArray(own, 80);
    VezHashTable **tables[] = {&ss->keys, &ss->attributeSets, &ss->nsAliases, &ss->nsAliasDefaults,
                               &ss->namedTemplates};
    for (VezHashTable **t : tables) *t = VezHashMake(VxpsX(xsl), own->mem, 1009);
    // A table that is already there is kept, as bindings made earlier, for example by
    // vxpsSSSetGlobal, would otherwise be lost.
    if (!ss->varTable) ss->varTable = VezHashMake(VxpsX(xsl), own->mem, 1009);
    ss->prefixCount = 0;
}
}  // namespace

// The order is fixed: the counter and arrays must be ready before vxpsSSUpdate fills them, and
// hidden variables and template names can be settled only afterwards, when each module has its
// level.
void vxpsSSInit(VezXslCtx *xsl)
{
    VezXslStylesheet *ss = xsl->ss;
    VezCtx *own = xsl->ownctx;
    xsl->importcounter = 32767;
    vxpsSSInitStruct(xsl);
    vxpsSSAddBuiltInTpl(xsl);
    // The main module counts as being processed, so that a module that
    // includes or imports it forms a cycle.
    if (ss->baseNative && *ss->baseNative) {
        char *base = static_cast<char *>(VezMemAlloc(own->mem, &vez_mt_char, XML_URL_MAX, 0));
        // Gives the main URI the same spelling as the module URIs, without which the strcmp in
        // vxpsSSProcessInclude would miss a cycle. There is no base, so a relative main URI is
        // refused.
        x_composeNative(xsl, ss->baseNative, nullptr, base);
        ss->baseNative = base;
        VxputAppendArray(own, ss->active, base);
    }
    vxpsSSUpdate(xsl, xsl->ssctx->document, nullptr);
    xsl->importcounter--;
    vxpsSSDropHiddenVars(xsl);
    vxpsSSSettleNamedTemplates(xsl);
}

namespace {

// A reference in native characters resolved against a base (RFC 3986)
// into out; a relative reference without a base is refused.
void x_composeNative(VezXslCtx *xsl, const char *native, const char *base, char *out)
{
    if (strlen(native) >= XML_URL_MAX || (base && strlen(base) >= XML_URL_MAX))
        VezErrXSL(xsl, nullptr, nullptr, VXPSERR_URL, "URL", 2048u);
    // The parsed parts refer to these buffers, so they must stay alive until XmlUrlCompose has
    // written out. The length test above keeps both inputs within their size.
    char relBuf[XML_URL_MAX], baseBuf[XML_URL_MAX], path[2 * XML_URL_MAX + 8];
    XmlUrlParts rel, b, res;
    memset(&rel, 0, sizeof rel);
    memset(&b, 0, sizeof b);
    if (!XmlUrlParse(native, relBuf, &rel)) VezErrXSL(xsl, nullptr, nullptr, VXPSERR_URL_SYNTAX, native);
    // With a scheme the base is not used, but the reference is still resolved, against itself, so
    // that res is filled on both paths. Without one, a base ending in dir/main.xsl and the
    // reference sub/b.xsl give dir/sub/b.xsl.
    if (!rel.scheme) {
        // A relative reference needs a base to resolve against: it is
        // never taken as a local path of the process.
        if (!base || !*base) VezErrXSL(xsl, nullptr, nullptr, VXPSERR_RESOLVE, native, "");
        if (!XmlUrlParse(base, baseBuf, &b)) VezErrXSL(xsl, nullptr, nullptr, VXPSERR_URL_SYNTAX, base);
        if (!b.scheme) VezErrXSL(xsl, nullptr, nullptr, VXPSERR_RESOLVE, native, base);
        if (!XmlUrlResolve(&b, &rel, &res, path)) VezErrXSL(xsl, nullptr, nullptr, VXPSERR_RESOLVE, native, base);
    } else if (!XmlUrlResolve(&rel, &rel, &res, path)) {
        VezErrXSL(xsl, nullptr, nullptr, VXPSERR_RESOLVE, native, base ? base : "");
    }
    // The fragment names a part of the document, not another document;
    // a file: URI is written with its (empty) authority, so one file has
    // one spelling.
    res.fragment = nullptr;
    char empty[1] = {0};
    if (res.access == VEZ_ACC_FILE && !res.host) res.host = empty;
    if (!XmlUrlCompose(&res, out)) VezErrXSL(xsl, nullptr, nullptr, VXPSERR_URL, "URL", 2048u);
}

}  // namespace

// Resolves a reference in the data encoding against a native base. out must hold XML_URL_MAX bytes
// and is made empty first, so it is valid text even when an error is raised on the way.
void vxpsSSComposeUri(VezXslCtx *xsl, const void *ref, const char *base, char *out)
{
    if (!out) return;
    out[0] = 0;
    size_t unit = VxpsU16(xsl) ? 2 : 1;
    // A blank reference means the base document itself, which is copied as it stands. Without a
    // base it goes on and is refused in x_composeNative.
    if (base && VxpsutIsSpaces(xsl, ref)) {
        if (strlen(base) >= XML_URL_MAX) VezErrXSL(xsl, nullptr, nullptr, VXPSERR_URL, "URL", 2048u);
        strcpy(out, base);
        return;
    }
    // VxpsutTextBytes counts bytes, so UTF-16 text may take twice XML_URL_MAX. Text that passes
    // here can still grow in conversion, which is why x_composeNative checks the native length
    // again.
    if (VxpsutTextBytes(xsl, ref) >= XML_URL_MAX * unit || (base && strlen(base) >= XML_URL_MAX))
        VezErrXSL(xsl, nullptr, nullptr, VXPSERR_URL, "URL", 2048u);
    // UTF-8 may take three bytes where the data took one or two.
    char native[3 * XML_URL_MAX + 4];
    x_toNative(xsl, ref, native, sizeof native);
    x_composeNative(xsl, native, base, out);
}

// module 1 reads a stylesheet module, counted in docsLoaded and recorded in the own context; 0
// reads a document for the run, counted in ss->docCount and recorded in the working context.
// Looking for an earlier copy and listing the new entry are left to the caller, as
// vxpsSSProcessInclude does both for modules.
VezXslDocEntry *vxpsSSReadAndParseXMLDoc(VezXslCtx *xsl, const char *uri, uint32_t module)
{
    VezXslStylesheet *ss = xsl->ss;
    const VezXslResolver *r = &xsl->resolver;
    char buf[XML_URL_MAX];
    XmlUrlParts parts;
    memset(&parts, 0, sizeof parts);
    bool parsed = XmlUrlParse(uri, buf, &parts) != 0;
    // Nothing is read before admit has agreed, and with no admit function every document is
    // refused.
    if (!parsed || !r->admit || !r->admit(r->arg, uri, &parts)) VezErrXSL(xsl, nullptr, nullptr, VXPSERR_REFUSED, uri);
    // A limit of 0 selects the built-in one; it does not mean unlimited. The count is tested
    // before the load, so with a limit of 3 the fourth document is refused.
    uint32_t maxDocs = r->maxDocs ? r->maxDocs : VXPS_MAX_DOCS;
    uint64_t maxBytes = r->maxBytes ? r->maxBytes : VXPS_MAX_DOC_BYTES;
    uint32_t loaded = module ? xsl->docsLoaded : static_cast<uint32_t>(ss->docCount);
    if (loaded >= maxDocs)
        VezErrXSL(xsl, nullptr, nullptr, VXPSERR_TOO_MANY, maxDocs, static_cast<unsigned long long>(maxBytes));
    char path[2 * XML_URL_MAX + 4];
    path[0] = 0;
    const void *held = nullptr;
    size_t heldLen = 0;
    if (r->fetch) {
        // A fetch function replaces file and URI access altogether: when it has nothing to give,
        // there is no falling back to the path or the URI.
        if (!r->fetch(r->arg, uri, &held, &heldLen) || !held) {
            if (!module && r->missing && r->missing(r->arg, uri)) {
                // Not a failure: the run is given up whole and made again
                // once the caller holds the document.
                xsl->errnum = VXPSERR_NEEDS_DOCS;
                // Set by hand because XmlRaise is called directly; VezErrXSL would put out an
                // error message for what is only a request.
                if (xsl->ssctx) xsl->ssctx->err = VXPSERR_NEEDS_DOCS;
                XmlRaise(VxpsX(xsl), VXPSERR_NEEDS_DOCS, __FILE__, __LINE__);
            }
            VezErrXSL(xsl, nullptr, nullptr, VXPSERR_LOAD, x_dataText(xsl, uri));
        }
        if (heldLen > maxBytes)
            VezErrXSL(xsl, nullptr, nullptr, VXPSERR_TOO_MANY, maxDocs, static_cast<unsigned long long>(maxBytes));
    } else if (parts.access == VEZ_ACC_FILE) {
        // Path a/b and file c.xml give /a/b/c.xml; without a path the result is /c.xml. A filled
        // path also selects the file form of XmlLoadDom below.
        snprintf(path, sizeof path, "/%s%s%s", parts.path ? parts.path : "", parts.path ? "/" : "",
                 parts.file ? parts.file : "");
        struct stat st;
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
            VezErrXSL(xsl, nullptr, nullptr, VXPSERR_LOAD, x_dataText(xsl, uri));
        if (static_cast<uint64_t>(st.st_size) > maxBytes)
            VezErrXSL(xsl, nullptr, nullptr, VXPSERR_TOO_MANY, maxDocs, static_cast<unsigned long long>(maxBytes));
    }
    // A module is parsed in the stylesheet's context and any other document in the source's,
    // because the DOM routines used on them later are taken from those contexts.
    XmlCtx *x = (module ? xsl->ssctx : xsl->srcctx)->xctx;
    uint32_t err = 0;
    // An admitted file is read as the file it names (its size checked
    // above), with the URI as its base; other schemes go to the URI layer.
    VezNode *doc = held      ? XmlLoadDom(x, &err, "buffer", held, "buffer_length", heldLen, "base_uri", uri, nullptr)
                   : path[0] ? XmlLoadDom(x, &err, "file", path, "base_uri", uri, nullptr)
                             : XmlLoadDom(x, &err, "uri", uri, nullptr);
    if (!doc) VezErrXSL(xsl, nullptr, nullptr, VXPSERR_LOAD, x_dataText(xsl, uri));
    VezCtx *dctx = doc->ctx;
    VezSetCtxOptimizedForXSL(dctx);
    if (module) xsl->docsLoaded++;
    VezMemCtx *m = (module ? xsl->ownctx : xsl->workctx)->mem;
    VezXslDocEntry *e = static_cast<VezXslDocEntry *>(VezMemAlloc(m, &vxps_mt_docentry, 1, 1));
    // The entry keeps its own copy, since the caller's uri may be a local buffer, as in
    // vxpsSSProcessInclude.
    e->uri = VezMemStr0(m, uri, strlen(uri));
    e->root = doc;
    e->docctx = dctx;
    return e;
}

// ---- Template and variable look-up ----------------------------------------------------------------

VezXslNode *vxpsSSGetMatchingTemplate(VezXslCtx *xsl, VezNode *node, VezXslQName *mode, VezXslNode *current)
{
    // Finds the rule for node in the given mode or, when current is given, the best one of lower
    // precedence than current. Null means no rule, and is also the answer when current is not in
    // ss->templates, as for a built-in rule. curinst and curnode stay at the last rule tried.
    VezXslStylesheet *ss = xsl->ss;
    VxputArrayRec *tpls = ss->templates;
    VezXPathCtx xp;
    VxpsutMakeXPathCtx(xsl, &xp, node, nullptr, nullptr, 1);
    int64_t start = static_cast<int64_t>(tpls->count) - 1;
    if (current) {
        // Finds current, then moves back past its level and the better ones. With levels 32767,
        // 32766, 32766, 32765 and current at index 2, the search starts at index 0.
        int64_t at = start;
        while (at >= 0 && tpls->items[at] != current) --at;
        if (at < 0) return nullptr;
        // The built-in rules rank below every module: with no rule of
        // lower precedence they apply.
        while (at >= 0 && static_cast<VezXslNode *>(tpls->items[at])->importlevel <= current->importlevel) --at;
        start = at;
    }
    VezXslNode *best = nullptr;
    // Any number beats no rule at all: a rule of priority -1000 or lower
    // is chosen when it is the best match; a priority that is not a
    // number never is.
    double bestPriority = -HUGE_VAL;
    int32_t bound = INT32_MAX;
    for (int64_t i = start; i >= 0; --i) {
        VezXslNode *e = static_cast<VezXslNode *>(tpls->items[i]);
        // Precedence comes before priority: once a rule at level 32765 has matched, reaching 32766
        // ends the search, however high the priorities there are.
        if (e->importlevel > bound) break;
        // Only a strictly greater priority goes on, so of two equal matches the one later in the
        // list, which this scan meets first, wins. It also saves matching patterns that could not
        // win.
        if (!(e->priority > bestPriority) || !e->parsed) continue;
        if (mode) {
            if (!e->modeqname || !VxpsutTextEq(xsl, e->modeqname->expanded, mode->expanded)) continue;
        } else if (e->modeqname) {
            continue;
        }
        xsl->curinst = e;
        xsl->curnode = node;
        xp.ssnode = e->element;
        xp.node = node;
        VezXPathExpr **pat = static_cast<VezXPathExpr **>(e->parsed);
        if (e->flags & XSLNODE_PRIORITY) {
            if (vxppatternmatch(&xp, pat, 0, nullptr, nullptr)) {
                best = e;
                bestPriority = e->priority;
                bound = e->importlevel;
            }
        } else {
            // Without a stated priority, the matcher reports one in p for this match. It is
            // compared again because the test above saw only e->priority.
            double p = -2;
            if (vxppatternmatch(&xp, pat, 1, &p, nullptr) && p > bestPriority) {
                best = e;
                bestPriority = p;
                bound = e->importlevel;
            }
        }
    }
    if (best) return best;
    XmlCtx *x = xsl->srcctx->xctx;
    switch (XmlDomTable(x)->GetNodeType(x, node)) {
    case VEZ_ELEMENT:
    case VEZ_DOCUMENT:
    case VEZ_FRAGMENT: return ss->builtinNodeRule;
    case VEZ_ATTRIBUTE:
    case VEZ_TEXT:
    case VEZ_CDATA: return ss->builtinTextRule;
    default: return nullptr;
    }
}

// vxpsSSSettleNamedTemplates must have filled the table; a name that no template has gives null.
VezXslNode *vxpsSSGetNamedTemplate(VezXslCtx *xsl, const void *expanded)
{
    return static_cast<VezXslNode *>(vxpsuthfind(xsl, xsl->ss->namedTemplates, expanded));
}

namespace {

// The value of a top-level binding, evaluated when first asked for: the
// top level is in no order, so one definition may use another declared
// after it.  A definition that needs its own value finds it unbound.
VezXPathObject *x_global(VezXslCtx *xsl, VxpsVarbindingsRec *b)
{
    // This also returns a value set through vxpsSSSetGlobal, which thus takes the place of the
    // stylesheet's definition.
    if (b->globalValue) return b->globalValue;
    VxputArrayRec *g = xsl->ss->globalVars;
    // From the last: a caller's value appended for a name comes after the
    // stylesheet's own.
    for (uint64_t i = g ? g->count : 0; i > 0; --i) {
        VezXslNode *n = static_cast<VezXslNode *>(g->items[i - 1]);
        if (!n->qname || !VxpsutTextEq(xsl, n->qname->expanded, b->name)) continue;
        // If a is defined by b and b by a, asking for a marks it and evaluates b, which asks for a
        // again; the mark then gives null instead of endless recursion.
        if (n->flags & XSLNODE_BUSY) return nullptr;
        n->flags |= XSLNODE_BUSY;
        int32_t depth = xsl->tpldepth;
        uint32_t inparams = xsl->inparams;
        VezXslNode *inst = xsl->curinst;
        VezNode *node = xsl->curnode;
        VezXslCurrentCtx top;
        memset(&top, 0, sizeof top);
        top.node = xsl->ss->srcRoot;
        // The stack takes the address of a local record, so it has to be popped before this
        // function returns. A raise skips the pop, and vxpsSSResetRun empties the stack instead.
        vxpsSSPushCurrentCtx(xsl, &top);
        // Depth -1 makes vxpsVariableBind store the result in globalValue, and it hides the locals
        // of running templates from the definition.
        xsl->tpldepth = -1;
        xsl->inparams = 0;
        vxpsVariableProcessAction(xsl, n, xsl->ss->srcRoot);
        xsl->tpldepth = depth;
        xsl->inparams = inparams;
        xsl->curinst = inst;
        xsl->curnode = node;
        vxpsSSPopCurrentCtx(xsl);
        n->flags &= ~XSLNODE_BUSY;
        return b->globalValue;
    }
    return nullptr;
}

}  // namespace

// A local is visible only at the depth that bound it: at tpldepth 3 with a top entry of depth 2,
// the caller's local is not seen and the global is used. Null means the name has no value.
VezXPathObject *vxpsSSGetVariable(VezXslCtx *xsl, const void *name)
{
    VxpsVarbindingsRec *b = vxpsVariableBinding(xsl, name, 0);
    if (!b) return nullptr;
    VxputArrayRec *st = b->localStack;
    uint64_t n = st ? st->count : 0;
    if (!xsl->inparams) {
        if (n) {
            VxpsVarbindingRec *top = static_cast<VxpsVarbindingRec *>(st->items[n - 1]);
            if (top->depth == xsl->tpldepth) return top->value;
        }
        return x_global(xsl, b);
    }
    // The with-param values of a call see the caller's bindings, not the
    // parameters this same call has bound already.
    for (uint64_t i = n; i > 0; --i) {
        // At tpldepth 3 with entries of depth 2 and 3, the entry of 3 belongs to the call being
        // set up and is skipped, and the one of 2 is the caller's. If the next entry is of depth 1
        // instead, the global holds.
        VxpsVarbindingRec *e = static_cast<VxpsVarbindingRec *>(st->items[i - 1]);
        if (e->depth == xsl->tpldepth) continue;
        return e->depth == xsl->tpldepth - 1 ? e->value : x_global(xsl, b);
    }
    return x_global(xsl, b);
}

// Gives the node its record, with a stack for local values, and keeps it in node->params so that
// later bindings need no look-up. A node without a name gets null.
VxpsVarbindingsRec *vxpsVariableInsureBinding(VezXslCtx *xsl, VezXslNode *node)
{
    if (!node->qname) return nullptr;
    VxpsVarbindingsRec *b = vxpsVariableBinding(xsl, node->qname->expanded, 1);
    if (!b->localStack) b->localStack = VxputMakeArray(xsl->ownctx, 8);
    node->params = b;
    return b;
}

// varSets counts the sets in use, while varSetStack keeps the arrays once made, so a push after a
// pop takes up the emptied array again.
void vxpsSSPushVariableSet(VezXslCtx *xsl)
{
    VezXslStylesheet *ss = xsl->ss;
    if (ss->varSets >= ss->varSetStack->count) VxputAppendArray(xsl->ownctx, ss->varSetStack, VxputMakeArray(xsl->ownctx, 8));
    ss->varSets++;
}

// Undoes the bindings made since the matching push, newest first. A set lists the stacks of the
// names, not the values, so a name bound twice stands there twice and loses two entries.
void vxpsSSPopVariableSet(VezXslCtx *xsl)
{
    VezXslStylesheet *ss = xsl->ss;
    if (!ss->varSets) return;
    VxputArrayRec *set = static_cast<VxputArrayRec *>(ss->varSetStack->items[--ss->varSets]);
    if (!set->count) return;
    VezXPathCtx xp;
    VxpsutInitXPathCtx(xsl, &xp, nullptr, 1);
    while (set->count) {
        VxputArrayRec *st = static_cast<VxputArrayRec *>(set->items[set->count - 1]);
        VxputDeleteArray(set, set->count - 1);
        if (!st->count) continue;
        VxpsVarbindingRec *top = static_cast<VxpsVarbindingRec *>(st->items[st->count - 1]);
        VxputDeleteArray(st, st->count - 1);
        if (top->value) vxpxpfreexobj(&xp, top->value);
        // The record was allocated from the own context in vxpsVariableBind and must go back
        // there; its value is freed separately through XPath.
        VezMemFree(xsl->ownctx->mem, top);
    }
}

// Only the address is stored: cur stays the caller's and must live until the matching pop. A null
// adds nothing, so no pop may be paired with it.
void vxpsSSPushCurrentCtx(VezXslCtx *xsl, VezXslCurrentCtx *cur)
{
    if (cur) VxputAppendArray(xsl->ownctx, xsl->ss->ctxStack, cur);
}

void vxpsSSPopCurrentCtx(VezXslCtx *xsl)
{
    VxputArrayRec *s = xsl->ss->ctxStack;
    if (s && s->count) VxputDeleteArray(s, s->count - 1);
}

VezXslCurrentCtx *vxpsSSGetCurrentCtx(VezXslCtx *xsl)
{
    VxputArrayRec *s = xsl->ss->ctxStack;
    return s && s->count ? static_cast<VezXslCurrentCtx *>(s->items[s->count - 1]) : nullptr;
}

// Returns an object for the caller to own or bind; a select expression is used before any content.
// curinst and curnode are left changed, so a caller that needs the old ones must save them, as
// x_global does.
VezXPathObject *vxpsVariableValue(VezXslCtx *xsl, VezXslNode *node, VezNode *context)
{
    // The expression is parsed at first use and kept in node->parsed, so later evaluations go
    // straight to it.
    if (!node->parsed && node->attrtext) {
        VezXPathCtx cp;
        VxpsutInitXPathCtx(xsl, &cp, node->element, 0);
        const void *text = node->attrtext;
        node->parsed = vxpparseexpr(&cp, &text, nullptr);
        node->flags |= XSLNODE_SELECT;
    }
    xsl->curinst = node;
    xsl->curnode = context;
    VezXPathCtx xp;
    VxpsutMakeXPathCtx(xsl, &xp, context, vxpsSSGetCurrentCtx(xsl), node->element, 1);
    if (node->parsed) return vxpevalexpr(&xp, static_cast<VezXPathExpr *>(node->parsed), nullptr);
    // The content is a result-tree fragment, built in the working
    // context whatever the output target; no content at all is the empty
    // string, which is false where an empty fragment would be true.
    if (!(node->flags & XSLNODE_BUILT)) VxpsutTransformChildren(xsl, node);
    if (!node->firstchild) {
        VezXPathObject *empty = vxpxpnewobj(&xp, XPOBJ_STRING);
        empty->value.string = vxpxpdup(&xp, VxpsutKw(xsl, VXPS_KW_EMPTY));
        return empty;
    }
    VezCtx *savedRes = xsl->resctx;
    VezCtx *work = xsl->workctx;
    if (!work->document) VezCreateDocument(work);
    VezNode *frag = VezCreateDocumentFragment(work);
    if (!frag) VezErrXSL(xsl, context, node->element, 314);
    // Instructions in the content write to the result context, so it points to the working one
    // while they run. Otherwise the fragment's nodes would be mixed into the real output.
    xsl->resctx = work;
    VxpsutProcessChildren(xsl, node, context, frag, 1);
    xsl->resctx = savedRes;
    VezXPathObject *v = vxpxpnewobj(&xp, XPOBJ_FRAGMENT);
    VxpsFragvalRec *f = static_cast<VxpsFragvalRec *>(VezMemAlloc(work->mem, &vxps_mt_fragval, 1, 1));
    f->node = frag;
    f->refs = 1;
    v->value.fragment = f;
    return v;
}

// Takes over v. At depth -1 it replaces the global value, otherwise it pushes an entry for the
// current depth; a node without a name binds nothing.
void vxpsVariableBind(VezXslCtx *xsl, VezXslNode *node, VezXPathObject *v)
{
    VxpsVarbindingsRec *b = static_cast<VxpsVarbindingsRec *>(node->params);
    if (!b) b = vxpsVariableInsureBinding(xsl, node);
    if (!b) return;
    if (xsl->tpldepth == -1) {
        if (b->globalValue) {
            VezXPathCtx xp;
            VxpsutInitXPathCtx(xsl, &xp, nullptr, 1);
            vxpxpfreexobj(&xp, b->globalValue);
        }
        b->globalValue = v;
        return;
    }
    VezXslStylesheet *ss = xsl->ss;
    VxpsVarbindingRec *e = static_cast<VxpsVarbindingRec *>(VezMemAlloc(xsl->ownctx->mem, &vxps_mt_varbinding, 1, 1));
    e->depth = xsl->tpldepth;
    e->level = static_cast<uint32_t>(ss->varSets);
    e->value = v;
    VxputAppendArray(xsl->ownctx, b->localStack, e);
    // The stack is noted in the open set once for each binding, so that vxpsSSPopVariableSet knows
    // what to take back. With no set open, the entry stays until vxpsSSResetRun.
    if (ss->varSets)
        VxputAppendArray(xsl->ownctx, static_cast<VxputArrayRec *>(ss->varSetStack->items[ss->varSets - 1]),
                         b->localStack);
}

// The value is worked out before it is bound, so a local definition that uses its own name reads
// what the name held before. A node without a name is not evaluated at all.
void vxpsVariableProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context)
{
    if (!node->params && !vxpsVariableInsureBinding(xsl, node)) return;
    vxpsVariableBind(xsl, node, vxpsVariableValue(xsl, node, context));
}

// Evaluates the globals that nothing has asked for yet, even those no template uses. One already
// reached through another definition is returned at once by x_global.
void vxpsSSProcessVariables(VezXslCtx *xsl)
{
    VxputArrayRec *g = xsl->ss->globalVars;
    for (uint64_t i = 0; g && i < g->count; ++i) {
        VezXslNode *n = static_cast<VezXslNode *>(g->items[i]);
        VxpsVarbindingsRec *b = n->params ? static_cast<VxpsVarbindingsRec *>(n->params) : vxpsVariableInsureBinding(xsl, n);
        if (b) x_global(xsl, b);
    }
}

// Makes the compiled stylesheet ready for another run, also after one that was broken off. It has
// to come before the working memory is cleaned, because popping the sets still frees values there.
void vxpsSSResetRun(VezXslCtx *xsl)
{
    VezXslStylesheet *ss = xsl->ss;
    // Values live in the working context's memory, which the end of the
    // run cleans; the records forget them.
    while (ss->varSets) vxpsSSPopVariableSet(xsl);
    if (ss->varTable) {
        // Outside the run's exception frame: nothing here may allocate.
        uint32_t n = 0;
        VezHashIt own;
        VezHashIt *it = VezHashStartIt(ss->varTable, &own, &n);
        void *key = nullptr, *value = nullptr;
        while (it && VezHashGetItNext(it, &key, &value)) {
            VxpsVarbindingsRec *b = static_cast<VxpsVarbindingsRec *>(value);
            b->globalValue = nullptr;
            while (b->localStack && b->localStack->count) {
                // What is still stacked here was bound with no set open. Its record comes from the
                // own context and would otherwise stay allocated from run to run.
                VezMemFree(xsl->ownctx->mem, b->localStack->items[b->localStack->count - 1]);
                VxputDeleteArray(b->localStack, b->localStack->count - 1);
            }
        }
    }
    while (ss->ctxStack && ss->ctxStack->count) VxputDeleteArray(ss->ctxStack, ss->ctxStack->count - 1);
    // A raise inside x_global leaves the mark set, and a mark carried over would make the variable
    // look unbound in the next run.
    for (uint64_t i = 0; ss->globalVars && i < ss->globalVars->count; ++i)
        static_cast<VezXslNode *>(ss->globalVars->items[i])->flags &= ~XSLNODE_BUSY;
    vxpsKeyDropTables(xsl);
    // These pointers refer to nodes of the run that has ended; kept, they could be compared with
    // nodes of another document.
    ss->numNode = nullptr;
    for (VezXslNumAny &slot : ss->numAny) slot.node = nullptr;
}
