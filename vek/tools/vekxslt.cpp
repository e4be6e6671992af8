// vekxslt [-e ENCODING] -c STYLESHEET [DIRECTORY...]
//
// Parses STYLESHEET with the XML toolkit in the data encoding ENCODING (a
// single-byte set, UTF8 or UTF16; the toolkit's default without -e) and
// compiles it with the XSLT processor, its modules included and
// imported.  Modules are loaded only from file: URIs below the folder of
// the stylesheet and below each DIRECTORY given.  The exit status is 0
// when the stylesheet compiles; otherwise the error is printed as
// "VEZ-nnnnn: text" on standard error and the status is 1.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "vxpsint.h"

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
    fputs("usage: vekxslt [-e ENCODING] -c STYLESHEET [DIRECTORY...]\n", stderr);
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

}  // namespace

int main(int argc, char **argv)
{
    const char *enc = nullptr;
    bool compile = false;
    int opt;
    while ((opt = getopt(argc, argv, "+e:c")) != -1) {
        if (opt == 'e') enc = optarg;
        else if (opt == 'c') compile = true;
        else return x_usage();
    }
    if (!compile || argc - optind < 1) return x_usage();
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
        VezXslResolver r = {x_admit, &allowed, 0, 0};
        VezXslCtx *xsl = VezPrInitXSLCtx(nullptr, ctx, nullptr, base.c_str(), &r, &err);
        if (xsl) {
            status = 0;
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
