// Qualified names of the stylesheet: the parts of a lexical QName and
// its expanded form, by which template, mode, variable, key and
// attribute-set names are compared.
#include "vekxsltint.h"

const VezMemType vxps_mt_qn = {"vxps_mt_qn", sizeof(VezXslQName)};

VezXslQName *vxpsQNameCreate(VezXslCtx *xsl, VezCtx *doc, VezNode *node, const void *name, VezMemCtx *m)
{
    if (!name) return nullptr;
    VezXPathCtx xp;
    VxpsutInitXPathCtx(xsl, &xp, node, 0);
    xp.mem = m;
    void *prefix = nullptr;
    void *local = vxpgetqname(&xp, name, &prefix);
    if (prefix && !node) {
        VezMemFree(m, prefix);
        if (local) VezMemFree(m, local);
        return nullptr;
    }
    VezXslQName *qn = static_cast<VezXslQName *>(VezMemAlloc(m, &vxps_mt_qn, 1, 1));
    qn->name = VxpsutTextCopy(xsl, m, name, VxpsutTextBytes(xsl, name));
    qn->local = local;
    if (!prefix) {
        qn->expanded = VxpsutTextCopy(xsl, m, name, VxpsutTextBytes(xsl, name));
        return qn;
    }
    qn->prefix = prefix;
    // An undeclared prefix gets the empty URI, so its expanded form
    // begins with ":" and matches no declared name.
    void *uri = vxpgetns(&xp, doc ? doc : xsl->ssctx, node, prefix);
    qn->uri = uri ? uri : VxpsutTextCopy(xsl, m, VxpsutKw(xsl, VXPS_KW_EMPTY), 0);
    void *colon = VxpsutAsciiText(xsl, m, ":", 1);
    void *head = VxpsutTextCat(xsl, m, qn->uri, colon);
    qn->expanded = VxpsutTextCat(xsl, m, head, local ? local : VxpsutKw(xsl, VXPS_KW_EMPTY));
    VezMemFree(m, head);
    VezMemFree(m, colon);
    return qn;
}

void vxpsQNameFree(VezXslCtx *, VezXslQName *qn, VezMemCtx *m)
{
    if (!qn) return;
    void *parts[] = {qn->name, qn->prefix, qn->local, qn->uri, qn->expanded};
    for (void *p : parts)
        if (p) VezMemFree(m, p);
    VezMemFree(m, qn);
}
