// The request entry itself, in a source of its own: a test build of the
// server that answers with a responder of its own links everything else
// of the interface but this.
#include "admin/cgi/acgi.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "memmgr/wxmm.h"
#include "utl/admxml.h"
#include "utl/wxut.h"

namespace marlposta {

namespace {
enum : size_t { kBodyPiece = 32768 };

char *x_Copy(const char *text)
{
    const size_t n = strlen(text);
    char *c = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(uint64_t{n} + 1), nullptr, WXMM_COMMENT));
    memcpy(c, text, n + 1);
    return c;
}

// The request text: the query of a GET, else the posted body, of which the
// bytes that arrived count.
char *x_ReadRequestText(void)
{
    const char *method = getenv("REQUEST_METHOD");
    if (!method || strcmp(method, "GET") == 0) {
        const char *q = getenv("QUERY_STRING");
        return x_Copy(q ? q : "");
    }
    const char *cl = getenv("CONTENT_LENGTH");
    uint32_t length = 0;
    // A length that is no number counts as 0, one beyond what a block can
    // hold as an empty request.
    if (cl && *cl) {
        char *end = nullptr;
        errno = 0;
        const unsigned long long v = strtoull(cl, &end, 10);
        if (*cl != '-' && *cl != '+' && end && *end == '\0' && errno == 0 && v < wxmmMaxRequestLen)
            length = static_cast<uint32_t>(v);
    }
    char *body = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(uint64_t{length} + 1), nullptr,
                                                 WXMM_COMMENT));
    size_t got = 0;
    while (got < length) {
        const size_t want = length - got < kBodyPiece ? length - got : kBodyPiece;
        const ssize_t n = read(0, body + got, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    body[got] = '\0';
    return body;
}

// Operations on the running servers and the sending side of propagation
// read the configuration and write none of it: a paced run that sleeps
// between members holds no lock that edits would wait for.
int x_EditsConfiguration(const char *screen, const char *action)
{
    if (!screen || strcmp(screen, "CGA.Operations") != 0) return 1;
    return action && (strcmp(action, "Propagate_Receive") == 0 || strcmp(action, "Merge Selected") == 0);
}

// Puts the null device in place of standard output once everything
// written to it has gone out; standard output stays as it is when the
// device cannot be opened.
void x_EndOutput(void)
{
    if (fflush(stdout) != 0) return;
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    (void)dup2(null, STDOUT_FILENO);
    close(null);
}

}  // namespace

void ACGI_ProcessRequest(void)
{
    ADTArray a;
    ACGI_CreateNVPairArray(&a);
    char *text = x_ReadRequestText();
    (void)ACGI_QueryString2NVPairs_x(text, &a);
    wxmmFreeF(text, WXMM_COMMENT);
    if (const char *cookies = getenv("HTTP_COOKIE"); cookies && *cookies) {
        char *c = x_Copy(cookies);
        (void)ACGI_AppendCookies2NVPairs_x(c, &a);
        wxmmFreeF(c, WXMM_COMMENT);
    }
    auto *pairs = static_cast<ACGI_NVPair *>(ADTA_GetActualArray(&a));
    const int count = static_cast<int>(ADTA_GetNumPopulated(&a));
    ACGI_SBInit(&ACGI_sb_Response);
    ACGI_ResponseKind = ACGI_ResponseHTML;

    const char *screen = ACGI_GetParamValue("SCREEN_ID", pairs, count);
    const char *action = ACGI_GetParamValue("ACTION", pairs, count);
    const ACGI_AdminFunc *row = ACGI_FindAdminFunc(screen, action);
    // A change made through the administrator's browser by a page of
    // another site goes no further than here.
    if (row && row->changesState && !ACGI_RequestIsSameOrigin()) {
        static const char kPage[] = "<!DOCTYPE html>\n<html><head><meta charset=\"UTF-8\"><title>Forbidden</title></head>"
                                    "<body><h1>Forbidden</h1><p>The request did not come from this server's own pages."
                                    "</p></body></html>\n";
        printf("Status: 403 Forbidden\nContent-Type: text/html\nContent-Length: %zu\n\n%s", sizeof kPage - 1, kPage);
        fflush(stdout);
        ACGI_FreeNVPairs(pairs, count);
        ACGI_SBFree(&ACGI_sb_Response);
        return;
    }

    VezCtx *doc = nullptr;
    const int propagated = screen && action && strcmp(screen, "CGA.Operations") == 0 &&
                           strcmp(action, "Propagate_Receive") == 0;
    // An edit reads, changes and writes the configuration under the lock,
    // so that two edits at once both reach the pending file.
    const int lock = row && row->changesState && x_EditsConfiguration(screen, action) ? ACGI_LockPendingFile_x() : -1;
    if (!propagated) {
        // The screens read the schema's defaults and the pending file keeps
        // them: a validation fills them in.  An edit, whose written text
        // is validated before it replaces the pending file, gets them from
        // the fill pass alone, which costs a fraction of a validation.
        const char *path = ACGI_GetConfigFileToParse_x(pairs, count);
        if (lock < 0) {
            doc = __XMLUTL_ParseXML(path, XMLUTL_TypeSchema, nullptr);
        } else if ((doc = __XMLUTL_ParseXML(path, XMLUTL_TypeParse, nullptr)) && !XMLUTL_FillDefaultsKept(doc, path)) {
            XMLUTL_TerminateXMLParser(doc);
            doc = nullptr;
        }
        if (!doc) {
            // A file that is not there is said to be missing, with its path,
            // rather than not parsing.
            struct stat st;
            if (path && stat(path, &st) != 0 && errno == ENOENT) {
                char text[4200];
                snprintf(text, sizeof text, "Configuration file %s not found.", path);
                ACGI_PrintTemplate<"CGA.Error.html">(text);
            } else {
                ACGI_PrintTemplate<"CGA.Error.html">("Unable to parse configuration file.");
            }
        }
    }
    if (doc || propagated) (void)ACGI_Handler_x(doc, pairs, count);
    ACGI_UnlockPendingFile_x(lock);
    ACGI_FreeNVPairs(pairs, count);
    ACGI_WriteResponse(&ACGI_sb_Response);
    // The answer is whole: its reader sees its end now, not after this
    // process has released its documents and ended.  Standard output
    // stays open, on the null device, so that no file opened later takes
    // its number.
    x_EndOutput();
    ACGI_SBFree(&ACGI_sb_Response);
    // Released although the process ends, so that the memory manager's
    // accounting shows that a request leaves nothing behind.
    if (doc) XMLUTL_TerminateXMLParser(doc);
}

}  // namespace marlposta
