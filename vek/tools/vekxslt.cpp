// vekxslt [-e ENCODING] -c STYLESHEET [DIRECTORY...]
// vekxslt [-e ENCODING] [-d] [-r COUNT] [-p NAME EXPR]... [-s NAME TEXT]... STYLESHEET FILE
//
// The second form transforms FILE by STYLESHEET and writes the result to
// standard output through the processor's stream target, as the
// stylesheet's xsl:output asks.  With -d the result is built as a DOM
// instead and written with the DOM serializer, adding no white space.
// -r runs the one compiled stylesheet COUNT times over the parsed FILE
// (the output of every run is written).  -p gives the top-level parameter NAME the value of the XPath
// expression EXPR; -s gives it the string TEXT, whatever characters it
// holds.  Errors are reported as for -c.
//
// Parses STYLESHEET with the XML toolkit in the data encoding ENCODING (a
// single-byte set, UTF8 or UTF16; the toolkit's default without -e) and
// compiles it with the XSLT processor, its modules included and
// imported.  Modules are loaded only from file: URIs below the folder of
// the stylesheet and below each DIRECTORY given.  The exit status is 0
// when the stylesheet compiles; otherwise the error is printed as
// "VEZ-nnnnn: text" on standard error and the status is 1.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "vekxslt.h"
#include "vektool_home.h"

namespace {

bool g_reported = false;

void x_handler(void *, const char *text, uint32_t, uint32_t)
{
    g_reported = true;
    fputs(text, stderr);
    size_t n = strlen(text);
    if (n == 0 || text[n - 1] != '\n') fputc('\n', stderr);
}

int x_usage()
{
    fputs("usage: vekxslt [-e ENCODING] -c STYLESHEET [DIRECTORY...]\n"
          "       vekxslt [-e ENCODING] [-d] [-r COUNT] [-p NAME EXPR]... [-s NAME TEXT]... STYLESHEET FILE\n", stderr);
    return 2;
}

// The folders whose files a stylesheet may load (real paths, "/" ended).
struct Allowed {
    std::vector<std::string> dirs;
};

std::string x_real(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// file: URIs (on no host or localhost) of files below an allowed folder.
int x_admit(void *arg, const char *, const XmlUrlParts *parts)
{
    const Allowed *a = static_cast<const Allowed *>(arg);
    if (parts->access != VEZ_ACC_FILE) return 0;
    if (parts->host && *parts->host && strcmp(parts->host, "localhost") != 0) return 0;
    std::string path = "/";
    if (parts->path) path += std::string(parts->path) + "/";
    if (parts->file) path += parts->file;
    if (path.find('%') != std::string::npos) return 0;
    std::string real = x_real(path);
    if (real.empty()) return 1;   // the load reports the missing file
    for (const std::string &d : a->dirs)
        if (real.compare(0, d.size(), d) == 0) return 1;
    return 0;
}

// An XPath string literal that stands for text and nothing else: a text
// with both quote characters becomes concat() of pieces that each avoid
// the quote around them.
std::string x_literal(const std::string &text)
{
    if (text.find('\'') == std::string::npos) return "'" + text + "'";
    if (text.find('"') == std::string::npos) return "\"" + text + "\"";
    std::string out = "concat(''";
    size_t start = 0;
    for (;;) {
        size_t q = text.find('\'', start);
        out += ",'" + text.substr(start, q == std::string::npos ? std::string::npos : q - start) + "'";
        if (q == std::string::npos) break;
        out += ",\"'\"";
        start = q + 1;
    }
    return out + ")";
}

// A UTF-8 text in the data encoding of the toolkit context.
std::string x_data(XmlCtx *x, const std::string &utf8)
{
    pdnlGlobal g = *x->nlsGlobal;
    std::string out;
    if (x->unicode && !x->singleByte) {
        out.resize(2 * utf8.size() + 4);
        long n = pdnlgt2u(reinterpret_cast<uint16_t *>(out.data()), 0, utf8.size() + 1, utf8.data(), PDNL_CSID_UTF8,
                          utf8.size(), &g);
        out.resize(2 * static_cast<size_t>(n > 0 ? n : 0));
    } else {
        out.resize(4 * utf8.size() + 4);
        long n = pdnlgcnv(out.data(), x->dataLid->csid, out.size(), utf8.data(), PDNL_CSID_UTF8, utf8.size(), &g);
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    out.append(2, '\0');
    return out;
}

// Standard output as the caller's stream: every write goes out whole.
int32_t x_write(VezOutputCallbacks *, uint64_t count, const void *bytes, size_t *written, int)
{
    const char *p = static_cast<const char *>(bytes);
    size_t left = count;
    while (left) {
        ssize_t n = write(1, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 335;
        p += n;
        left -= static_cast<size_t>(n);
    }
    *written = count;
    return 0;
}

struct Options {
    bool dom = false;
    long repeat = 1;
    std::vector<std::pair<std::string, std::string>> params;   // name, UTF-8 expression
};

int x_transform(VezXslCtx *xsl, XmlCtx *x, const char *file, const Options &opt)
{
    VezCtx *src = VezCreateCtx(x, 0);
    VezCtx *res = VezCreateCtx(x, 0);
    int status = 1;
    uint32_t err = src && res ? VezFileParse(src, file, nullptr, nullptr, nullptr, 0) : VEZERR_NO_MEMORY;
    if (!err) {
        std::vector<std::string> texts;
        texts.reserve(2 * opt.params.size());
        for (const auto &p : opt.params) {
            texts.push_back(x_data(x, p.first));
            texts.push_back(x_data(x, p.second));
        }
        for (size_t i = 0; i < opt.params.size() && !err; ++i)
            err = VezXSLSetTextVar(xsl, texts[2 * i].data(), texts[2 * i + 1].data());
        VezOutputCallbacks out = {nullptr, x_write, nullptr, nullptr};
        if (!err) err = opt.dom ? VezXSLSetOutputDOMCtx(xsl, res) : VezXSLSetOutputStream(xsl, &out);
        for (long run = 0; run < opt.repeat && !err; ++run) {
            err = VezXSLProcessXML(xsl, src, 0);
            if (err || !opt.dom) continue;
            VezNode *frag = VezXSLGetResultDocFragment(xsl);
            // No line ends between constructs: the result as it is.
            static const uint16_t kNoEol[1] = {0};
            for (VezNode *c = frag ? VezGetFirstChild(frag) : nullptr; c; c = VezGetNextSibling(c)) {
                VezPrintState st;
                memset(&st, 0, sizeof st);
                st.file = stdout;
                st.eol = kNoEol;
                VezPrintEnc(&st, c, 0, 0, "UTF8", nullptr, 0);
            }
            fflush(stdout);
        }
        if (!err) status = 0;
    }
    if (err && !g_reported) XmlErrMsg(x, err);
    if (res) VezTerminate(res);
    if (src) VezTerminate(src);
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    vektoolHomeBesideProgram();
    const char *enc = nullptr;
    bool compile = false;
    Options o;
    int opt;
    while ((opt = getopt(argc, argv, "+e:cdr:p:s:")) != -1) {
        if (opt == 'e') enc = optarg;
        else if (opt == 'c') compile = true;
        else if (opt == 'd') o.dom = true;
        else if (opt == 'r') {
            char *end = nullptr;
            o.repeat = strtol(optarg, &end, 10);
            if (!end || *end || o.repeat < 1) return x_usage();
        } else if ((opt == 'p' || opt == 's') && optind < argc) {
            std::string value = argv[optind++];
            o.params.emplace_back(optarg, opt == 'p' ? value : x_literal(value));
        } else return x_usage();
    }
    if (compile ? argc - optind < 1 : argc - optind != 2) return x_usage();
    std::string file = argv[optind];
    std::string real = x_real(file);
    Allowed allowed;
    if (!real.empty()) allowed.dirs.push_back(real.substr(0, real.rfind('/') + 1));
    for (int i = optind + 1; i < argc; ++i) {
        std::string d = x_real(argv[i]);
        if (!d.empty()) allowed.dirs.push_back(d + "/");
    }

    uint32_t err = 0;
    VezCtx *ctx = VezInitEncoded(&err, nullptr, nullptr, enc, nullptr, nullptr, x_handler, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
    if (!ctx) {
        fprintf(stderr, "VEZ-%05u: the toolkit context cannot be made\n", err);
        return 1;
    }
    XmlCtx *x = ctx->xctx;
    int status = 1;
    err = VezFileParse(ctx, file.c_str(), nullptr, nullptr, nullptr, 0);
    if (!err) {
        std::string base = "file://" + (real.empty() ? file : real);
        VezXslResolver r = {x_admit, &allowed, 0, 0, nullptr, nullptr};
        VezXslCtx *xsl = VezPrInitXSLCtx(nullptr, ctx, nullptr, base.c_str(), &r, &err);
        if (xsl && compile) {
            status = 0;
            VezPrTerminate(xsl);
        } else if (xsl) {
            status = x_transform(xsl, x, argv[optind + 1], o);
            VezPrTerminate(xsl);
        } else if (!g_reported) {
            XmlErrMsg(x, err ? err : static_cast<uint32_t>(VEZERR_INTERNAL));
        }
    } else if (!g_reported) {
        XmlErrMsg(x, err);
    }
    VezTerminate(ctx);
    return status;
}
