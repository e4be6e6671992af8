// vekxsd [-e ENCODING] [-E] [-s SCHEMA]... [FILE]: loads each schema document
// into one schema context working in the data encoding given (UTF-16, for
// example; the toolkit's default otherwise) (its includes, imports and redefines resolved against its own
// location, local files only) and prints every entry of the error stack
// as "DEZ-nnnnn: text (location line n)", then "SCHEMA loads" for a
// schema that loaded.  A FILE is parsed and validated: against the schemas
// given, or, when none is given, against the schemas its xsi: hints name
// (local files, resolved against the FILE's folder).  Its errors are
// printed, then "FILE validates" or "FILE fails (DEZ-nnnnn)".  With -E the
// FILE is read as a stream of pull-parser events and checked by the
// event-stream validator, without building its tree.  A location that
// cannot be read is passed over with warning DEZ-00192, printed on
// standard error for the schemas given and with the FILE's errors for its
// hints.  Exit status 0, or 1 after an error.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "vekschema.h"
#include "vektool_home.h"

namespace {

void x_quiet(void *, const char *, uint32_t, uint32_t) {}

// Set while the loader opens a schema document: the toolkit's word that it
// cannot open one is no error, since the location is a hint passed over
// with the schema processor's warning, which names it.
bool g_opening = false;

bool x_openFailure(uint32_t number)
{
    return g_opening && (number == 202 || number == 203 || number == VEZERR_BAD_VALUE);
}

void x_report(void *, const char *text, uint32_t number, uint32_t)
{
    if (!text || x_openFailure(number)) return;
    size_t n = strlen(text);
    while (n && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    fprintf(stdout, "%.*s\n", static_cast<int>(n), text);
}

// The file: URL of the instance, which relative hints resolve against.
std::string g_instanceUrl;

// Schema documents are read from local files only: a file: URL, or a
// name resolved against one, and nothing of the network.
VezNode *x_fileLoader(XmlCtx *x, const char *location, uint32_t *err)
{
    *err = VEZERR_BAD_VALUE;
    char resolved[XML_URL_MAX];
    if (location && !strchr(location, ':') && !g_instanceUrl.empty() &&
        DezResolveLocation(g_instanceUrl.c_str(), location, resolved))
        location = resolved;
    char work[XML_URL_MAX];
    XmlUrlParts parts;
    memset(&parts, 0, sizeof parts);
    if (!location || strlen(location) >= sizeof work || !XmlUrlParse(location, work, &parts)) return nullptr;
    if (parts.access != VEZ_ACC_FILE || (parts.host && *parts.host && strcmp(parts.host, "localhost") != 0))
        return nullptr;
    *err = 0;
    g_opening = true;
    VezNode *doc = XmlLoadDom(x, err, "uri", location, "discard_whitespace", 1, nullptr);
    g_opening = false;
    return doc;
}

// While the schemas given load, their errors are printed from the stack
// after each load; the warning for a location passed over goes to
// standard error as it comes.
void x_loadWarning(void *, const char *text, uint32_t number, uint32_t)
{
    if (!text || number != DEZERR_HINT_UNREAD || strncmp(text, "DEZ-", 4) != 0) return;
    size_t n = strlen(text);
    while (n && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    fflush(stdout);
    fprintf(stderr, "%.*s\n", static_cast<int>(n), text);
}

// The absolute file: URL of a path given on the command line.
bool x_fileUrl(const char *path, std::string *url)
{
    std::string abs;
    if (path[0] == '/') {
        abs = path;
    } else {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return false;
        abs = std::string(cwd) + "/" + path;
    }
    char escaped[XML_URL_MAX];
    const char *e = XmlUrlEncode(abs.c_str(), escaped, sizeof escaped);
    if (!e) return false;
    *url = std::string("file://") + e;
    return true;
}

void x_printStack(DezCtx *sc)
{
    for (uint32_t i = 0; i < sc->errCount; ++i) {
        const DezErrEntry *e = &sc->errs[i];
        std::string text = e->text;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (e->source) printf("%s (%s line %u)\n", text.c_str(), e->source, e->line);
        else printf("%s\n", text.c_str());
    }
}

int x_usage()
{
    fprintf(stderr, "usage: vekxsd [-e ENCODING] [-E] [-s SCHEMA]... [FILE]\n");
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<const char *> schemas;
    const char *file = nullptr;
    const char *encoding = nullptr;
    bool events = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-s") == 0 && i + 1 < argc) schemas.push_back(argv[++i]);
        else if (strcmp(argv[i], "-E") == 0) events = true;
        else if (strcmp(argv[i], "-e") == 0 && i + 1 < argc) encoding = argv[++i];
        else if (argv[i][0] == '-' || file) return x_usage();
        else file = argv[i];
    }
    if (schemas.empty() && !file) return x_usage();
    vektoolHomeBesideProgram();
    // The folders of the schemas given are all the tool may read from.
    std::vector<std::string> folders;
    // Without schemas the instance's folder is where its hints are read.
    std::vector<const char *> readFrom = schemas;
    if (schemas.empty() && file) readFrom.push_back(file);
    for (const char *path : readFrom) {
        char real[PATH_MAX], cwd[PATH_MAX];
        std::string dir = realpath(path, real) ? real : path;
        if (dir[0] != '/' && getcwd(cwd, sizeof cwd)) dir = std::string(cwd) + "/" + dir;
        dir = dir.substr(0, dir.rfind('/'));
        std::string url;
        if (x_fileUrl((dir + "/*").c_str(), &url)) folders.push_back(url);
    }
    std::vector<const char *> allowed;
    for (const std::string &f : folders) allowed.push_back(f.c_str());
    uint32_t err = 0;
    const char **folderList = allowed.empty() ? nullptr : allowed.data();
    uint32_t folderCount = static_cast<uint32_t>(allowed.size());
    XmlCtx *x = encoding ? XmlCreateNew(&err, "vekxsd", folderList, folderCount, nullptr, "data_encoding", encoding,
                                        "error_handler", reinterpret_cast<void *>(&x_quiet), nullptr)
                         : XmlCreateNew(&err, "vekxsd", folderList, folderCount, nullptr, "error_handler",
                                        reinterpret_cast<void *>(&x_quiet), nullptr);
    if (!x) {
        fprintf(stderr, "vekxsd: the toolkit could not be set up (%u)\n", err);
        return 1;
    }
    VekInit(x, nullptr);
    VezCtx *ctx = VezCreateCtx(x, 0);
    // Without schemas of its own the instance names them.
    uint32_t flags = DEZ_INIT_NO_GRAMMAR | (schemas.empty() ? DEZ_INIT_HINTS : 0u);
    DezCtx *sc = ctx ? DezInitializeFlags(ctx, &err, flags) : nullptr;
    if (!sc) {
        fprintf(stderr, "vekxsd: no schema context (DEZ-%05u)\n", err);
        if (ctx) VezTerminate(ctx);
        XmlDestroyCtx(x);
        return 1;
    }
    int status = 0;
    if (!schemas.empty()) DezSetErrHandler(sc, &x_loadWarning, nullptr);
    for (const char *path : schemas) {
        std::string url;
        uint32_t rc = 0;
        if (!x_fileUrl(path, &url)) {
            printf("DEZ-%05u: %s cannot be named as a file URL\n", DEZERR_LOAD, path);
            rc = DEZERR_LOAD;
        } else {
            rc = DezLoadFlags(sc, url.c_str(), nullptr, &x_fileLoader, nullptr, DEZ_LOAD_ASSESS);
            x_printStack(sc);
        }
        if (rc) status = 1;
        else printf("%s loads\n", path);
    }
    if (file && events) {
        XmlErrSetHandler(x, &x_report, nullptr);
        DezSetErrHandler(sc, &x_report, nullptr);
        x_fileUrl(file, &g_instanceUrl);
        sc->loader = &x_fileLoader;
        uint32_t rc = !schemas.empty() ? VxsvMapSchemas(sc) : 0u;
        XmlEvCtx *ev = rc ? nullptr : XmlEvCreatePPCtx(x, &err, nullptr);
        if (!rc && !ev) rc = err ? err : 1u;
        if (!rc) rc = XmlEvLoadPPDoc(x, ev, "file", file, 0, nullptr);
        VxsevCtx *v = rc ? nullptr : VxsevCreateCtx(x, ev, sc, &err);
        if (!rc && !v) rc = err ? err : 1u;
        if (!rc) {
            char text[DEZ_ERR_TEXT] = {0};
            char *message = text;
            rc = VxsevSchemaValidate(v, &message);
            if (rc && message && *message) x_report(nullptr, message, 0, 0);
        }
        if (v) VxsevDestroyCtx(nullptr, v);
        if (ev) XmlEvDestroyPPCtx(x, ev);
        if (rc) printf("%s fails (DEZ-%05u)\n", file, rc);
        else printf("%s validates\n", file);
        if (rc) status = 1;
    } else if (file) {
        XmlErrSetHandler(x, &x_report, nullptr);
        DezSetErrHandler(sc, &x_report, nullptr);
        VezCtx *doc = VezCreateCtx(x, 0);
        uint32_t rc = doc ? VezFileParse(doc, file, nullptr, nullptr, nullptr, VEZ_DISCARD_WHITESPACE) : 1u;
        if (!rc) {
            x_fileUrl(file, &g_instanceUrl);
            sc->loader = &x_fileLoader;
            if (!schemas.empty()) rc = VxsvMapSchemas(sc);
            if (!rc) rc = DezValidate(sc, VezGetDocumentElement(doc), nullptr);
            if (rc) printf("%s fails (DEZ-%05u)\n", file, rc);
            else printf("%s validates\n", file);
        }
        if (rc) status = 1;
        if (doc) VezTerminate(doc);
    }
    DezTerminate(sc);
    VezTerminate(ctx);
    XmlDestroyCtx(x);
    return status;
}
