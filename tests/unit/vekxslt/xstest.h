// Helpers of the XSLT tests: a stylesheet and a source parsed in one of
// the three data encodings, a compiled XSLT context that may load files
// of a temporary folder, and runs whose body evaluates XPath texts or
// asks for template rules.
#ifndef XSTEST_H
#define XSTEST_H

#include "../vekxpath/xptest.h"
#include "vekxslt.h"

#include <climits>
#include <cstdlib>
#include <functional>

struct XsDoc {
    Collected col;
    TempDir dir;
    XmlCtx *x = nullptr;
    VezCtx *ss = nullptr;
    VezCtx *src = nullptr;
    VezXslCtx *xsl = nullptr;
    uint32_t err = 0;
    int loads = 0;            // documents the resolver admitted
    VezXslResolver policy{};
    std::deque<std::string> keep;

    explicit XsDoc(const char *enc)
    {
        UseShippedMessages();
        uint32_t e = 99;
        x = XmlCreateNew(&e, "xslt", nullptr, 0, nullptr, "data_encoding", enc, "error_handler",
                         reinterpret_cast<void *>(&Collected::Handler), "error_context", &col, nullptr);
        EXPECT_NE(x, nullptr) << e;
        if (x && !x->kw) VekInit(x, nullptr);
        policy.admit = &XsDoc::Admit;
        policy.arg = this;
    }
    ~XsDoc()
    {
        if (xsl) VezPrTerminate(xsl);
        if (ss) VezTerminate(ss);
        if (src) VezTerminate(src);
        if (x && x->ops == &vekcb) VekDestroy(x);
        else XmlDestroyCtx(x);
    }
    XsDoc(const XsDoc &) = delete;
    XsDoc &operator=(const XsDoc &) = delete;

    // file: URIs of the temporary folder only.
    static int Admit(void *arg, const char *, const XmlUrlParts *parts)
    {
        XsDoc *d = static_cast<XsDoc *>(arg);
        if (parts->access != VEZ_ACC_FILE) return 0;
        std::string path = "/" + std::string(parts->path ? parts->path : "") + "/" + (parts->file ? parts->file : "");
        char real[PATH_MAX];
        std::string top = RealDir(d->dir.path);
        if (!realpath(path.c_str(), real)) return 1;
        if (std::string(real).compare(0, top.size(), top) != 0) return 0;
        d->loads++;
        return 1;
    }
    static std::string RealDir(const std::string &p)
    {
        char real[PATH_MAX];
        return realpath(p.c_str(), real) ? std::string(real) + "/" : p;
    }
    std::string Base() const { return "file://" + RealDir(dir.path) + "main.xsl"; }
    void File(const std::string &name, const std::string &text) { WriteFile(dir.File(name), text); }

    VezCtx *Parse(const std::string &xml)
    {
        VezCtx *c = VezCreateCtx(x, 0);
        EXPECT_EQ(VezParse(c, VEZ_SRC_KIND_BUFFER, xml.data(), xml.size(), nullptr, nullptr, nullptr, 0), 0u) << col.all;
        return c;
    }
    // Compiles a stylesheet (its text, with main.xsl as its URI); the
    // error number, 0 when a context was made.
    uint32_t Compile(const std::string &text, const std::string &source = "<r/>", bool withBase = true)
    {
        File("main.xsl", text);
        ss = Parse(text);
        src = Parse(source);
        std::string base = Base();
        keep.push_back(base);
        xsl = VezPrInitXSLCtx(src, ss, nullptr, withBase ? keep.back().c_str() : nullptr, &policy, &err);
        return xsl ? 0 : err;
    }

    bool U16() const { return x->unicode && !x->singleByte; }
    const void *S(const std::string &utf8)
    {
        pdnlGlobal g = *x->nlsGlobal;
        std::string out;
        if (U16()) {
            out.resize(2 * utf8.size() + 4);
            long n = pdnlgt2u(reinterpret_cast<uint16_t *>(out.data()), 0, utf8.size() + 1, utf8.data(),
                              PDNL_CSID_UTF8, utf8.size(), &g);
            out.resize(2 * static_cast<size_t>(n > 0 ? n : 0));
        } else {
            out.resize(4 * utf8.size() + 4);
            long n = pdnlgcnv(out.data(), x->dataLid->csid, out.size(), utf8.data(), PDNL_CSID_UTF8, utf8.size(), &g);
            out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        }
        out.append(2, '\0');
        keep.push_back(out);
        return keep.back().data();
    }
    std::string U(const void *s) const
    {
        if (!s) return "(null)";
        pdnlGlobal g = *x->nlsGlobal;
        std::string out;
        long n;
        if (U16()) {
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

    // One run over src (or the source given); body runs inside it.
    uint32_t Run(const std::function<void()> &body, VezCtx *source = nullptr)
    {
        struct Arg { const std::function<void()> *f; };
        Arg a{&body};
        return VezPrRun(xsl, source ? source : src,
                        [](VezXslCtx *, void *p) { (*static_cast<Arg *>(p)->f)(); }, &a);
    }
    // Inside a run: an expression on the source root in the scope of the
    // stylesheet's document element; a node set as its nodes' string
    // values joined by ",", another value as its string.
    std::string Eval(const std::string &expr)
    {
        VezXPathCtx xp;
        VxpsutMakeXPathCtx(xsl, &xp, xsl->ss->srcRoot, vxpsSSGetCurrentCtx(xsl), VezGetDocumentElement(ss), 1);
        const void *text = S(expr);
        VezXPathExpr *e = vxpparseexpr(&xp, &text, nullptr);
        VezXPathObject *v = vxpevalexpr(&xp, e, nullptr);
        std::string out;
        if (v->type == XPOBJ_NODESET) {
            for (VezNodeSetElem *el = v->value.nodeSet ? v->value.nodeSet->first : nullptr; el; el = el->next) {
                uint32_t allocated = 0;
                if (!out.empty()) out += ",";
                out += U(vxpxpgetstrval(&xp, el->node, &allocated));
            }
        } else {
            VezXPathObject *s = vxpxpstring(&xp, v);
            out = U(s->value.string);
        }
        return out;
    }
    // Inside a run: for each node an expression selects, the "name" of
    // the template rule chosen for it (in the mode given), "built-in
    // node", "built-in text" or "none", joined by ",".
    std::string Chosen(const std::string &expr, const std::string &mode = "", bool imports = false)
    {
        VezXPathCtx xp;
        VxpsutMakeXPathCtx(xsl, &xp, xsl->ss->srcRoot, nullptr, VezGetDocumentElement(ss), 1);
        const void *text = S(expr);
        VezXPathExpr *e = vxpparseexpr(&xp, &text, nullptr);
        VezXPathObject *v = vxpevalexpr(&xp, e, nullptr);
        VezXslQName *m = mode.empty() ? nullptr
                                      : vxpsQNameCreate(xsl, ss, VezGetDocumentElement(ss), S(mode), xsl->workctx->mem);
        std::string out;
        for (VezNodeSetElem *el = v->value.nodeSet ? v->value.nodeSet->first : nullptr; el; el = el->next) {
            VezXslNode *t = vxpsSSGetMatchingTemplate(xsl, el->node, m, nullptr);
            if (imports && t) t = vxpsSSGetMatchingTemplate(xsl, el->node, m, t);
            if (!out.empty()) out += ",";
            out += !t ? "none" : t == xsl->ss->builtinNodeRule ? "built-in node"
                               : t == xsl->ss->builtinTextRule ? "built-in text"
                               : t->qname ? U(t->qname->name) : "?";
        }
        return out;
    }
};

#endif
