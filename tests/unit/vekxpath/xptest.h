// Helpers of the XPath tests: a parsed document in one of the three data
// encodings (a single-byte set, UTF-8, UTF-16) with an XPath context on
// its document node, texts converted between UTF-8 and the data
// encoding, a protected region for the calls that raise, and the
// vekxpath tool run as a process.
#ifndef XPTEST_H
#define XPTEST_H

#include "../vek/vektest.h"
#include "proc.h"
#include "vekxpath.h"

#include <deque>
#include <string>
#include <vector>

// The data encodings every table runs in.
inline const char *const kXpEncodings[] = {"WE8ISO8859P1", "UTF8", "UTF16"};

struct XpDoc {
    Collected col;
    XmlCtx *x = nullptr;
    VezCtx *ctx = nullptr;
    VezXPathCtx *xp = nullptr;
    std::deque<std::string> keep;

    explicit XpDoc(const char *enc, const std::string &xml = "<r/>")
    {
        UseShippedMessages();
        uint32_t err = 99;
        x = XmlCreateNew(&err, "xpath", nullptr, 0, nullptr, "data_encoding", enc, "error_handler",
                         reinterpret_cast<void *>(&Collected::Handler), "error_context", &col, nullptr);
        EXPECT_NE(x, nullptr) << err;
        if (x && !x->kw) VekInit(x, nullptr);
        ctx = VezCreateCtx(x, 0);
        EXPECT_EQ(VezParse(ctx, VEZ_SRC_KIND_BUFFER, xml.data(), xml.size(), nullptr, nullptr, nullptr, 0), 0u)
            << col.all;
        VezSetDocOrder(ctx, 1);
        xp = VezMakeXPathCtx(ctx, VezGetDocumentElement(ctx), ctx->document, nullptr, 0, nullptr);
        EXPECT_NE(xp, nullptr);
    }
    ~XpDoc()
    {
        VezFreeXPathCtx(xp);
        VezTerminate(ctx);
        if (x && x->ops == &vekcb) VekDestroy(x);
        else XmlDestroyCtx(x);
    }
    XpDoc(const XpDoc &) = delete;
    XpDoc &operator=(const XpDoc &) = delete;

    VezXslCtx *Xsl() const { return xp->xsl; }
    bool U16() const { return VxpsU16(xp->xsl); }

    // A text of the data encoding from UTF-8 (kept as long as the fixture).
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

    // A text of the data encoding as UTF-8 ("(null)" for NULL).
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

    // The n-th child (from 0) of a node.
    VezNode *Kid(VezNode *n, int i) const
    {
        VezNode *k = VezGetFirstChild(n);
        while (k && i-- > 0) k = k->next;
        return k;
    }
};

// Runs fn(arg) in a protected region of the context's frames: 0, or the
// number that was raised.  fn keeps no object with a destructor.
inline uint32_t XpGuard(XmlCtx *x, void (*fn)(void *), void *arg)
{
    volatile uint32_t rc = 0;
    pdehFrame frame;
    pdehpinf(&x->exc, &frame);
    if (PDEH_ARM(frame) == 0) {
        fn(arg);
    } else {
        rc = x->lastError ? x->lastError : 4u;
    }
    pdehptrf(&x->exc, &frame);
    return rc;
}

// The vekxpath tool on a document written to a temporary folder.
struct XpTool {
    TempDir dir;
    std::string file;
    explicit XpTool(const std::string &xml)
    {
        file = dir.File("doc.xml");
        WriteFile(file, xml);
    }
    ProcResult Run(const std::string &enc, const std::string &expr, bool typed = false) const
    {
        return RunFlags(enc, typed ? std::vector<std::string>{"-t"} : std::vector<std::string>{}, expr);
    }
    // With options of the tool ("-t", "-m", "-p") before the file.
    ProcResult RunFlags(const std::string &enc, const std::vector<std::string> &flags, const std::string &expr,
                        const std::string &on = std::string()) const
    {
        std::vector<std::string> argv = {MARLPOST_BIN_DIR "/vekxpath", "-e", enc};
        argv.insert(argv.end(), flags.begin(), flags.end());
        argv.push_back(on.empty() ? file : on);
        argv.push_back(expr);
        return RunProcess(argv, {"TAVRIN_HOME=" MARLPOST_HOME});
    }
};

#endif
