// Documents of a run: the source and every document that document()
// loads are numbered in one document order (the source from 0, each
// loaded document after it in load order), found again by URI within the
// run, and ended with the run.
#include "vekxsltint.h"

#include <climits>
#include <cstdlib>
#include <cstring>

void vxpssPrepareXMLDoc(VezXslCtx *xsl, VezCtx *doc, VezNode **root, VezXslDocEntry *entry)
{
    VezXslStylesheet *ss = xsl->ss;
    uint32_t n = ss->nextDocOrder;
    if (entry && entry->uri) {
        entry->orderFirst = n;
        VezHashAdd(ss->docTable, entry->uri, entry);
        entry->prev = ss->docLast;
        entry->next = nullptr;
        if (ss->docLast) ss->docLast->next = entry;
        else ss->docFirst = entry;
        ss->docLast = entry;
        ss->docCount++;
    }
    VezNode *r = doc == xsl->srcctx && xsl->srcfrag ? xsl->srcfrag : doc->document;
    XmlCtx *x = doc->xctx;
    ss->nextDocOrder = XmlDomTable(x)->SetDocOrder(x, r, n);
    if (entry) {
        entry->root = r;
        entry->orderLast = ss->nextDocOrder;
    }
    if (root) *root = r;
}

VezNode *vxpsSSGetDocumentRootNode(VezXslCtx *xsl, const void *ref, const void *base)
{
    VezXslStylesheet *ss = xsl->ss;
    // Only a run of a compiled stylesheet loads documents.
    if (!ss->docTable) return nullptr;
    char uri[XML_URL_MAX];
    vxpsSSComposeUri(xsl, ref, static_cast<const char *>(base), uri);
    if (VezXslDocEntry *e = static_cast<VezXslDocEntry *>(VezHashFind(ss->docTable, uri))) return e->root;
    VezXslDocEntry *e = vxpsSSReadAndParseXMLDoc(xsl, uri, 0);
    VezNode *root = nullptr;
    vxpssPrepareXMLDoc(xsl, e->docctx, &root, e);
    return root;
}

namespace {

}  // namespace

// Appends a node's subtree to the document-order list, walked without
// recursion so that a deep source cannot exhaust the stack.
void vxpsSSAddToDocOrderList(VezXslCtx *xsl, VezCtx *doc, VezNode *top)
{
    VxputArrayRec *list = static_cast<VxputArrayRec *>(xsl->ss->docOrderList);
    XmlCtx *x = doc->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    VezNode *n = top;
    while (n) {
        uint32_t t = dom->GetNodeType(x, n);
        bool take = t == VEZ_ELEMENT || t == VEZ_ATTRIBUTE || t == VEZ_TEXT || t == VEZ_CDATA || t == VEZ_PI ||
                    t == VEZ_COMMENT || t == VEZ_DOCUMENT || t == VEZ_FRAGMENT;
        VezNode *kid = nullptr;
        if (take) {
            VxputAppendArray(xsl->workctx, list, n);
            if (t == VEZ_ELEMENT) {
                VezList *attrs = dom->GetAttrs(x, n);
                for (uint32_t i = 0, k = dom->NumAttrs(x, n); i < k; ++i)
                    if (VezNode *a = dom->GetNodeMapItem(x, attrs, i)) VxputAppendArray(xsl->workctx, list, a);
            }
            if (t == VEZ_ELEMENT || t == VEZ_DOCUMENT || t == VEZ_FRAGMENT) kid = dom->GetFirstChild(x, n);
        }
        if (kid) {
            n = kid;
            continue;
        }
        while (n && n != top && !dom->GetNextSibling(x, n)) n = dom->GetParentNode(x, n);
        n = n && n != top ? dom->GetNextSibling(x, n) : nullptr;
    }
}

VxputArrayRec *vxpsSSGetDocumentOrderList(VezXslCtx *xsl)
{
    VezXslStylesheet *ss = xsl->ss;
    if (ss->docOrderList) return static_cast<VxputArrayRec *>(ss->docOrderList);
    VxputArrayRec *list = VxputMakeArray(xsl->workctx, 80);
    ss->docOrderList = list;
    if (ss->srcRoot) vxpsSSAddToDocOrderList(xsl, xsl->srcctx, ss->srcRoot);
    for (VezXslDocEntry *e = ss->docFirst; e; e = e->next) vxpsSSAddToDocOrderList(xsl, e->docctx, e->root);
    return list;
}

VezNode *vxpsSSGetDocRoot(VezXslCtx *xsl, VezCtx *doc, VezNode *node)
{
    if (!node) return xsl->ss->srcRoot;
    XmlCtx *x = doc->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    for (VezNode *p = dom->GetXSLParentNode(x, node); p; p = dom->GetXSLParentNode(x, p)) node = p;
    return node;
}

// Where a node was read from.  A file the parser was handed by its path
// has that path as its location: it stands for the file: URI of the file,
// so that references resolve against it.
const void *vxpsSSGetBaseURI(VezXslCtx *xsl, VezNode *n)
{
    if (!n || !xsl->srcctx) return nullptr;
    XmlCtx *x = xsl->srcctx->xctx;
    const char *loc = XmlDomTable(x)->GetSourceLocation(x, n);
    if (!loc || !*loc) return loc;
    for (const char *p = loc; *p && *p != '/'; ++p)
        if (*p == ':') return loc;
    char real[PATH_MAX];
    if (!realpath(loc, real)) return loc;
    size_t len = strlen(real);
    char *uri = static_cast<char *>(VezMemAlloc(xsl->workctx->mem, &vez_mt_char, len + 8, 0));
    memcpy(uri, "file://", 7);
    memcpy(uri + 7, real, len + 1);
    return uri;
}

VezNode *vxpsSSGetIDElement(VezXslCtx *xsl, const void *id)
{
    VezCtx *src = xsl->srcctx;
    if (!src || !src->document) return nullptr;
    XmlCtx *x = src->xctx;
    return XmlDomTable(x)->GetDocElemByID(x, src->document, id);
}

void vxpsSSEndDocuments(VezXslCtx *xsl)
{
    VezXslStylesheet *ss = xsl->ss;
    // Every loaded document context is ended, not only cleaned: its
    // buffers and nodes go with the run that loaded it.
    for (VezXslDocEntry *e = ss->docFirst; e;) {
        VezXslDocEntry *next = e->next;
        if (e->docctx) VezTerminate(e->docctx);
        e = next;
    }
    ss->docFirst = ss->docLast = nullptr;
    ss->docCount = 0;
    ss->docTable = nullptr;   // in the working context's memory
    ss->docOrderList = nullptr;
    ss->srcRoot = nullptr;
    ss->entityTable = nullptr;
    ss->nextDocOrder = 0;
    ss->xmlDeclDone = ss->doctypeDone = 0;
}
