// The XSLT context: its memory types, the small context of the standalone
// XPath calls, the XSLT error path and the global variable bindings that
// XPath reads.
#include <cstdarg>
#include <cstdio>

#include "vxpsint.h"

const VezMemType vxps_mt_ctx = {"vxps_mt_ctx", sizeof(VezXslCtx)};
const VezMemType vxps_mt_ss = {"vxps_mt_ss", sizeof(VezXslStylesheet)};
const VezMemType vxps_mt_obj = {"vxps_mt_obj", sizeof(VezXPathObject)};
const VezMemType vxps_mt_fragval = {"vxps_mt_fragval", sizeof(VezXPathFragment)};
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
const VezMemType vxps_mt_varbind = {"vxps_mt_varbind", sizeof(VezXslVarBindings)};

VezXslCtx *VxpsMakeSmallCtx(VezCtx *ctx, const void *baseUri)
{
    XmlCtx *x = ctx->xctx;
    VezXslCtx *xsl = static_cast<VezXslCtx *>(VezMemAlloc(ctx->mem, &vxps_mt_ctx, 1, 1));
    xsl->ssctx = xsl->ownctx = xsl->srcctx = xsl->workctx = xsl->resctx = ctx;
    xsl->ss = static_cast<VezXslStylesheet *>(VezMemAlloc(ctx->mem, &vxps_mt_ss, 1, 1));
    xsl->ss->baseUri = baseUri;
    // A single-byte set is handled as bytes whatever else is said of it.
    xsl->singlebyte = x->singleByte ? 1u : 0u;
    xsl->utf16 = x->unicode && !x->singleByte ? 1u : 0u;
    xsl->nlsh = x->uctx;
    xsl->precisioncheck = 0;
    return xsl;
}

void VezErrXSL(VezXslCtx *xsl, VezNode *src, VezNode *ssnode, uint32_t err, ...)
{
    XmlCtx *x = VxpsX(xsl);
    // INCOMPLETE: the source and stylesheet positions are added to the
    // report with the XSLT driver's instruction records.
    if (err && xsl->ssctx && !xsl->ssctx->err) {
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

VezXslVarBindings *vxpsVariableBinding(VezXslCtx *xsl, const void *name, int make)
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
    if (found || !make) return static_cast<VezXslVarBindings *>(found);
    VezXslVarBindings *b = static_cast<VezXslVarBindings *>(VezMemAlloc(m, &vxps_mt_varbind, 1, 1));
    b->name = VxpsutTextCopy(xsl, m, name, VxpsutTextBytes(xsl, name));
    if (u16) VezHashAdd2(ss->varTable, static_cast<const uint16_t *>(b->name), b);
    else VezHashAdd(ss->varTable, static_cast<const char *>(b->name), b);
    return b;
}

VezXPathObject *vxpsSSGetVariable(VezXslCtx *xsl, const void *name)
{
    // INCOMPLETE: template-level bindings (the binding stacks of the
    // variable sets) come with template application.
    VezXslVarBindings *b = vxpsVariableBinding(xsl, name, 0);
    return b ? b->global : nullptr;
}

void vxpsSSSetGlobal(VezXslCtx *xsl, const void *name, VezXPathObject *value)
{
    VezXslVarBindings *b = vxpsVariableBinding(xsl, name, 1);
    if (b->global) {
        VezXPathCtx xp;
        VxpsutInitXPathCtx(xsl, &xp, nullptr, 0);
        vxpxpfreexobj(&xp, b->global);
    }
    b->global = value;
}

// ---- Documents, keys, ids and decimal formats -----------------------------------------------------

void *vxpsSSGenerateId(VezXslCtx *xsl, VezNode *node)
{
    // No node has no id: the empty text, never one a node could have.
    if (!node) return VxpsutAsciiText(xsl, xsl->workctx->mem, "", 0);
    XmlCtx *x = xsl->srcctx->xctx;
    char buf[32];
    snprintf(buf, sizeof buf, "%u", XmlDomTable(x)->GetDocOrder(x, node));
    const void *id = VxpsutKw(xsl, VXPS_KW_ID);
    void *digits = VxpsutAsciiText(xsl, xsl->workctx->mem, buf, strlen(buf));
    void *text = VxpsutTextCat(xsl, xsl->workctx->mem, id, digits);
    VezMemFree(xsl->workctx->mem, digits);
    return text;
}

VezNode **vxpsKeyKey(VezXslCtx *, VezXPathCtx *, const void *, VezXPathObject *, uint32_t *count)
{
    // INCOMPLETE: the keys of a stylesheet come with its compilation; a
    // context without a stylesheet declares none, so every key is empty.
    *count = 0;
    return nullptr;
}

const void *vxpsSSGetUnparsedEntityUri(VezXslCtx *xsl, VezXPathCtx *xp, const void *name)
{
    XmlCtx *x = xsl->srcctx->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    VezNode *n = xp->node ? xp->node : xsl->ss->srcroot;
    if (!n || !name) return nullptr;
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

VezNode *vxpsSSGetDocumentRootNode(VezXslCtx *, const void *, const void *)
{
    // Documents are loaded only through the resolver that stylesheet
    // compilation sets up for its stylesheet, which admits the sources
    // the configuration allows; a context without a stylesheet has no
    // resolver, so no URI is ever opened from here.
    return nullptr;
}

namespace {

// The decimal format of a context without a stylesheet: the default one.
const int kDefaultFormat = 1;

}  // namespace

const void *vxpsSSGetDecimalFormat(VezXslCtx *xsl, const void *name)
{
    // INCOMPLETE: xsl:decimal-format declarations come with stylesheet
    // compilation; until then only "#default" is declared.
    if (name && VxpsutTextEq(xsl, name, VxpsutKw(xsl, VXPS_KW_DEFAULT_FORMAT))) return &kDefaultFormat;
    return nullptr;
}
