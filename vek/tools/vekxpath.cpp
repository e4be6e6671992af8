// vekxpath [-e ENCODING] [-t] [-m] FILE EXPR
// vekxpath [-e ENCODING] -p FILE POINTER
//
// Parses FILE with the XML toolkit in the data encoding ENCODING (a
// single-byte set, UTF8 or UTF16; the toolkit's default without -e),
// evaluates EXPR (read from standard input when it is "-") with the
// document node as the context node and the document element as the
// scope of namespace prefixes, and prints the result as string()
// converts it, then a line feed.  With -t the type comes first
// ("boolean", "number", "string", "node-set N") and, for a node set, one
// line per node in document order: kind, name and string value,
// separated by tabs.  Texts are read and written in UTF-8.  An error is
// printed as "VEZ-nnnnn: text" on standard error and the exit status is 1.
// With -m the expression is evaluated as a predicate of a match pattern
// sees its context: the node without a current node list.
//
// With -p the text is an XPointer resolved against the document node:
// "locations N" and a line per location of the result (kind, name and,
// for an XPath value, its node count), then "nodes N" and a line per node
// location that XmlXPointerEval gives (kind, name, string value), then
// whether items 0 and N+1 of that set exist ("item 0 none").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "vekxpath.h"
#include "vektool_home.h"

namespace {

void x_handler(void *, const char *text, uint32_t, uint32_t)
{
    fputs(text, stderr);
    size_t n = strlen(text);
    if (n == 0 || text[n - 1] != '\n') fputc('\n', stderr);
}

// Text of the data encoding into UTF-8, and back.
std::string x_toUtf8(XmlCtx *x, const void *s)
{
    if (!s) return std::string();
    pdnlGlobal g = *x->nlsGlobal;
    long n;
    std::string out;
    if (x->unicode && !x->singleByte) {
        const uint16_t *u = static_cast<const uint16_t *>(s);
        size_t k = pdnluStrLen(x->uctx, u);
        out.resize(4 * k + 4);
        n = pdnlgu2t(out.data(), PDNL_CSID_UTF8, out.size(), u, k, 0, &g);
    } else {
        size_t k = strlen(static_cast<const char *>(s));
        out.resize(4 * k + 4);
        n = pdnlgcnv(out.data(), PDNL_CSID_UTF8, out.size(), s, x->dataLid->csid, k, &g);
    }
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

std::string x_fromUtf8(XmlCtx *x, const std::string &s)
{
    pdnlGlobal g = *x->nlsGlobal;
    std::string out;
    if (x->unicode && !x->singleByte) {
        out.resize(2 * s.size() + 4);
        long n = pdnlgt2u(reinterpret_cast<uint16_t *>(out.data()), 0, s.size() + 1, s.data(), PDNL_CSID_UTF8,
                          s.size(), &g);
        out.resize(2 * static_cast<size_t>(n > 0 ? n : 0));
        out.append(2, '\0');
    } else {
        out.resize(4 * s.size() + 4);
        long n = pdnlgcnv(out.data(), x->dataLid->csid, out.size(), s.data(), PDNL_CSID_UTF8, s.size(), &g);
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        out.append(2, '\0');
    }
    return out;
}

const char *x_kind(uint32_t type)
{
    switch (type) {
    case VEZ_ELEMENT: return "element";
    case VEZ_ATTRIBUTE: return "attribute";
    case VEZ_TEXT: return "text";
    case VEZ_CDATA: return "cdata";
    case VEZ_PI: return "processing-instruction";
    case VEZ_COMMENT: return "comment";
    case VEZ_DOCUMENT: return "document";
    case VEZ_FRAGMENT: return "fragment";
    default: return "node";
    }
}

// The string value of a node (node set) or the string() of a value,
// made in a protected region of its own: NULL when it raised.
void *x_text(VezXPathCtx *xp, VezXPathObject *value, VezNode *node)
{
    XmlCtx *x = xp->xsl->ownctx->xctx;
    void *volatile text = nullptr;
    pdehFrame frame;
    pdehpinf(&x->exc, &frame);
    if (PDEH_ARM(frame) == 0) {
        if (value) {
            VezXPathObject *s = vxpxpstring(xp, vxpxpcopyxobj(xp, value));
            text = s->value.string;
        } else {
            uint32_t allocated = 0;
            text = vxpxpgetstrval(xp, node, &allocated);
        }
    }
    pdehptrf(&x->exc, &frame);
    return text;
}

int x_usage()
{
    fputs("usage: vekxpath [-e ENCODING] [-t] [-m] FILE EXPR (EXPR \"-\": read from standard input)\n"
          "       vekxpath [-e ENCODING] -p FILE POINTER\n",
          stderr);
    return 2;
}

void x_pointer(VezCtx *ctx, VezXPathCtx *xp, VezNode *doc, const std::string &text)
{
    XmlCtx *x = ctx->xctx;
    XmlXPtrLocSet *set = XmlXppEval(ctx, doc, text.data());
    uint32_t n = XmlXPtrLocSetGetLength(set);
    printf("locations %u\n", n);
    for (uint32_t i = 1; i <= n; ++i) {
        XmlXPtrLoc *loc = XmlXPtrLocSetGetItem(set, i);
        uint32_t kind = XmlXPtrLocGetType(loc);
        if (kind == XMLXPTR_XPATH) {
            VezNodeSet *ns = loc->value.xpath.value.nodeSet;
            printf("%u\t\t%u\n", kind, ns ? ns->count : 0);
        } else {
            printf("%u\t%s\n", kind, x_toUtf8(x, XmlXPtrLocToString(loc)).c_str());
        }
    }
    XmlXPtrLocSet *nodes = XmlXPointerEval(doc, text.data());
    uint32_t m = XmlXPtrLocSetGetLength(nodes);
    printf("nodes %u\n", m);
    for (uint32_t i = 1; i <= m; ++i) {
        XmlXPtrLoc *loc = XmlXPtrLocSetGetItem(nodes, i);
        void *v = x_text(xp, nullptr, XmlXPtrLocGetNode(loc));
        printf("%u\t%s\t%s\n", XmlXPtrLocGetType(loc), x_toUtf8(x, XmlXPtrLocToString(loc)).c_str(),
               x_toUtf8(x, v).c_str());
    }
    printf("item 0 %s\n", XmlXPtrLocSetGetItem(nodes, 0) ? "found" : "none");
    printf("item %u %s\n", m + 1, XmlXPtrLocSetGetItem(nodes, m + 1) ? "found" : "none");
    XmlXPtrLocSetFree(nodes);
    XmlXPtrLocSetFree(set);
}

}  // namespace

int main(int argc, char **argv)
{
    vektoolHomeBesideProgram();
    const char *enc = nullptr;
    bool typed = false, pattern = false, pointer = false;
    int opt;
    while ((opt = getopt(argc, argv, "+e:tmp")) != -1) {
        if (opt == 'e') enc = optarg;
        else if (opt == 't') typed = true;
        else if (opt == 'm') pattern = true;
        else if (opt == 'p') pointer = true;
        else return x_usage();
    }
    if (argc - optind != 2) return x_usage();
    const char *file = argv[optind];
    std::string expr = argv[optind + 1];
    if (expr == "-") {
        expr.clear();
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) expr.append(buf, n);
    }

    uint32_t err = 0;
    VezCtx *ctx = VezInitEncoded(&err, nullptr, nullptr, enc, nullptr, nullptr, x_handler, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
    if (!ctx) {
        fprintf(stderr, "VEZ-%05u: the toolkit context cannot be made\n", err);
        return 1;
    }
    int status = 1;
    XmlCtx *x = ctx->xctx;
    err = VezFileParse(ctx, file, nullptr, nullptr, nullptr, 0);
    VezNode *doc = err ? nullptr : ctx->document;
    VezXPathCtx *xp = nullptr;
    if (doc) {
        VezSetDocOrder(ctx, 1);
        xp = VezMakeXPathCtx(ctx, VezGetDocumentElement(ctx), doc, nullptr, 0, nullptr);
    } else if (!err) {
        err = VEZERR_NULL_ARG;
        XmlErrMsg(x, err);
    }
    if (xp && pointer) {
        x_pointer(ctx, xp, doc, x_fromUtf8(x, expr));
        status = 0;
    } else if (xp) {
        // A match pattern's predicate: no current node list to count in.
        if (pattern) xp->listkind = 3;
        std::string text = x_fromUtf8(x, expr);
        VezXPathExpr *e = VezParseXPathExpr(xp, text.data(), &err);
        VezXPathObject *r = e ? VezEvalXPathExpr(xp, e, &err) : nullptr;
        if (!r) {
            XmlErrMsg(x, err ? err : static_cast<uint32_t>(VEZERR_INTERNAL));
        } else {
            if (typed) {
                switch (r->type) {
                case XPOBJ_BOOLEAN: puts("boolean"); break;
                case XPOBJ_NUMBER: puts("number"); break;
                case XPOBJ_STRING: puts("string"); break;
                case XPOBJ_FRAGMENT: puts("result-tree-fragment"); break;
                default: {
                    VezNodeSet *set = r->value.nodeSet;
                    printf("node-set %u\n", set ? set->count : 0);
                    for (VezNodeSetElem *el = set ? set->first : nullptr; el; el = el->next) {
                        void *v = x_text(xp, nullptr, el->node);
                        uint32_t type = getNodeType(el->node);
                        // A namespace node is listed as one, without a name.
                        bool nsNode = type == VEZ_ATTRIBUTE && XmlDomTable(x)->IsNamespaceNode(x, el->node);
                        const void *name = !nsNode && (type == VEZ_ELEMENT || type == VEZ_ATTRIBUTE || type == VEZ_PI)
                                               ? getNodeName(el->node)
                                               : nullptr;
                        printf("%s\t%s\t%s\n", nsNode ? "namespace" : x_kind(type), x_toUtf8(x, name).c_str(),
                               x_toUtf8(x, v).c_str());
                    }
                    break;
                }
                }
            }
            void *v = x_text(xp, r, nullptr);
            if (v) {
                printf("%s\n", x_toUtf8(x, v).c_str());
                status = 0;
            } else {
                XmlErrMsg(x, x->lastError ? x->lastError : static_cast<uint32_t>(VEZERR_INTERNAL));
            }
        }
        VezFreeXPathCtx(xp);
    }
    VezTerminate(ctx);
    return status;
}
