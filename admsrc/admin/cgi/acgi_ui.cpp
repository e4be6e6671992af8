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

// The longest field a form may send, in characters: the configuration's
// own bounds are its schema's, checked when the pending file is written;
// where the schema sets none, no setting is longer than this.
enum : size_t { kMaxFieldChars = 4096 };
enum : int { kFieldOk = 0, kFieldControl = 1, kFieldNotUtf8 = 2, kFieldTooLong = 3, kFieldNotXml = 4 };

// What is wrong with a field's text: a control character (tab and line
// ends aside, which text areas send), a byte sequence that is not UTF-8
// (an overlong form, a surrogate or a code point past U+10FFFF among
// them), U+FFFE or U+FFFF, which no XML document holds, or more
// characters than any setting holds.
int x_FieldFault(const char *text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    size_t chars = 0;
    while (*p) {
        const unsigned char c = *p;
        uint32_t cp = 0;
        int more = 0;
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return kFieldControl;
            ++p;
            ++chars;
            continue;
        }
        if (c >= 0xc2 && c <= 0xdf) cp = c & 0x1f, more = 1;
        else if (c >= 0xe0 && c <= 0xef) cp = c & 0x0f, more = 2;
        else if (c >= 0xf0 && c <= 0xf4) cp = c & 0x07, more = 3;
        else return kFieldNotUtf8;
        ++p;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xc0) != 0x80) return kFieldNotUtf8;
            cp = (cp << 6) | (*p & 0x3f);
        }
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return kFieldNotUtf8;
        if (cp >= 0x80 && cp <= 0x9f) return kFieldControl;
        if (cp == 0xfffe || cp == 0xffff) return kFieldNotXml;
        ++chars;
    }
    return chars > kMaxFieldChars ? kFieldTooLong : kFieldOk;
}

// 1 after the error page when a field of the request is refused: its
// name, when that can be shown, and why.  A posted document (POST_BODY)
// is the file or configuration it carries and is checked as such.
int x_RefusedField(ACGI_NVPair *pairs, int count)
{
    for (int i = 0; i < count; ++i) {
        const char *name = pairs[i].name ? pairs[i].name : "";
        if (strcmp(name, "POST_BODY") == 0) continue;
        int fault = x_FieldFault(pairs[i].value ? pairs[i].value : "");
        const int nameFault = x_FieldFault(name);
        if (!fault) fault = nameFault;
        if (!fault) continue;
        char shown[96];
        if (nameFault || !*name) snprintf(shown, sizeof shown, "%s", "a form field");
        else snprintf(shown, sizeof shown, "the field %.64s%s", name, strlen(name) > 64 ? "..." : "");
        char message[256];
        if (fault == kFieldControl)
            snprintf(message, sizeof message, "The value of %s holds a control character; nothing was changed.",
                     encodeString(shown));
        else if (fault == kFieldNotUtf8)
            snprintf(message, sizeof message, "The value of %s is not valid UTF-8 text; nothing was changed.",
                     encodeString(shown));
        else if (fault == kFieldNotXml)
            snprintf(message, sizeof message,
                     "The value of %s holds a character that no configuration file can hold; nothing was changed.",
                     encodeString(shown));
        else
            snprintf(message, sizeof message,
                     "The value of %s is longer than %u characters; nothing was changed.", encodeString(shown),
                     static_cast<unsigned>(kMaxFieldChars));
        ACGI_PrintTemplate<"CGA.Error.html">(message);
        return 1;
    }
    return 0;
}

// A pending file that does not parse locks no screen out of mending it:
// the file service runs without it (1), and the cancel removes it and
// says what was wrong with it (2, answered).  0 for every other request,
// or when the file that failed is not the pending one.
int x_PendingUnparsed(const char *path, const char *screen, const char *action)
{
    const char *pending = ACGI_GetTmpFileFullPath();
    if (!path || !pending || strcmp(path, pending) != 0 || !screen || !action) return 0;
    if (strcmp(screen, "FILE") == 0) return 1;
    if (strcmp(screen, "CGA.ConfigTree") != 0 || strcmp(action, "Cancel Changes") != 0) return 0;
    XMLUTL_InvalidT why;
    memset(&why, 0, sizeof why);
    (void)XMLUTL_FileValidatesKeptWhy(path, &why);
    char what[320];
    if (why.number == 0)
        snprintf(what, sizeof what, "it is not well-formed XML");
    else
        snprintf(what, sizeof what, "it breaks the configuration schema (message %u%s%s%s%s%s%s)", why.number,
                 why.element[0] ? ", element " : "", why.element, why.attribute[0] ? ", attribute " : "",
                 why.attribute, why.limit[0] ? ", bound " : "", why.limit);
    char text[512];
    if (unlink(path) == 0)
        snprintf(text, sizeof text, "The pending changes did not parse and were removed: %s.", what);
    else
        snprintf(text, sizeof text, "The pending changes do not parse (%s) and could not be removed.", what);
    ACGI_PrintTemplate<"CGA.Error.html">(text);
    return 2;
}
}  // namespace

void ACGI_ProcessRequest(void)
{
    ADTArray a;
    ACGI_CreateNVPairArray(&a);
    char *text = x_ReadRequestText();
    (void)ACGI_QueryString2NVPairs_x(text, &a);
    wxmmFreeF(text, WXMM_COMMENT);
    // The cookies stay out of the pairs: they are read by name only.
    ACGI_SetRequestCookies(getenv("HTTP_COOKIE"));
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
                                    "<body><h1>Forbidden</h1><p>This request changes the server's state and shows no "
                                    "sign of coming from this server's own pages.  A script sends the header "
                                    "&quot;Tavrin-Marlpost-Admin: 1&quot; with its credentials; a browser sends the "
                                    "page's Origin or Referer.</p></body></html>\n";
        printf("Status: 403 Forbidden\nContent-Type: text/html\nContent-Length: %zu\n\n%s", sizeof kPage - 1, kPage);
        fflush(stdout);
        ACGI_FreeNVPairs(pairs, count);
        ACGI_FreeRequestCookies();
        ACGI_SBFree(&ACGI_sb_Response);
        return;
    }

    // A field no setting could hold is refused with its reason before
    // any screen sees it.
    if (x_RefusedField(pairs, count)) {
        ACGI_FreeNVPairs(pairs, count);
        ACGI_FreeRequestCookies();
        ACGI_WriteResponse(&ACGI_sb_Response);
        x_EndOutput();
        ACGI_SBFree(&ACGI_sb_Response);
        return;
    }

    VezCtx *doc = nullptr;
    int unparsed = 0;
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
        if (!doc && (unparsed = x_PendingUnparsed(path, screen, action)) != 0) {
            // The file service and the cancel mend a pending file that
            // does not parse: they run without it.
        } else if (!doc) {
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
    if (doc || propagated || unparsed == 1) (void)ACGI_Handler_x(doc, pairs, count);
    ACGI_UnlockPendingFile_x(lock);
    ACGI_FreeNVPairs(pairs, count);
    ACGI_FreeRequestCookies();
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
