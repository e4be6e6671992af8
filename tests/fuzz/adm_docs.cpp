// libFuzzer target of the administration server's static documents over
// a small fixed tree: the request path (decoding, checks, root names and
// variants), the Range and If-Range headers, and the drafting that puts
// them together.  The input is "path\nrange\nif-range": every drafted
// document must lie under the root, every resolved range inside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_contexts.h"
#include "http/admhttp.h"
#include "http/content/content.h"
#include "http/content/scan.h"
#include "http/content/type.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

using namespace marlposta;

namespace {
// Empty until x_Init stores the temporary directory here; x_File builds its paths from it and
// x_One compares drafted paths with it.
std::string g_root;

void x_File(const std::string &name, const std::string &text)
{
    FILE *f = fopen((g_root + "/" + name).c_str(), "w");
    if (!f) abort();
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// The body runs once per process. Each Type_AddNewName call fills id for the extension call right
// after it, so the two must stay paired.
void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    wxmmInit();
    wxstrInit();
    wxhthdrInitDscByLenTab();
    int32_t id;
    Type_InitByType(Type_ListMime);
    Type_AddNewName(Type_ListMime, "text/html", &id);
    Type_Mime_AddExtension("html", id);
    Type_AddNewName(Type_ListMime, "text/plain", &id);
    Type_Mime_AddExtension("txt", id);
    Type_AddNewName(Type_ListEncoding, "gzip", &id);
    Type_Encoding_AddExtension("gz", id);
    Content_Configure();
    Content_Init();
    Tree_Init();
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-adm-docs-XXXXXX";
    // mkdtemp writes the final name over the X characters in place, so tmpl has to be a writable
    // string.
    if (!mkdtemp(tmpl.data())) abort();
    g_root = tmpl;
    x_File("index.html", "<p>index</p>");
    x_File("doc.html", std::string(300, 'h'));
    x_File("doc.txt", "text");
    x_File("doc.html.gz", "gz");
    x_File(".hidden", "h");
    mkdir((g_root + "/sub").c_str(), 0755);
    x_File("sub/a.b.c.html", "abc");
    if (symlink("/etc/passwd", (g_root + "/out").c_str()) != 0) abort();
    // The scan comes last because the files, the subdirectory and the link must already exist when
    // the root is read.
    if (Scan_ReadRootDirectory(g_root.c_str(), DirKindNormal, 1) != 0) abort();
}

// Without CR and LF a piece of input cannot end its own header line and start another: "a\r\nb"
// becomes "ab".
std::string x_Clean(const std::string &s)
{
    std::string o;
    for (char c : s)
        if (c != '\r' && c != '\n') o += c;
    return o;
}

void x_One(const uint8_t *data, size_t size)
{
    const std::string in(reinterpret_cast<const char *>(data), size);
    // For "/doc.html\nbytes=0-4\nx", a is 9 and b is 19, so the range is the 9 bytes from offset
    // 10. With no second newline b is npos, and the range takes all the rest.
    const size_t a = in.find('\n'), b = a == std::string::npos ? a : in.find('\n', a + 1);
    std::string path = x_Clean(in.substr(0, a));
    const std::string range = a == std::string::npos ? "" : x_Clean(in.substr(a + 1, b == std::string::npos ? b : b - a - 1));
    const std::string ifRange = b == std::string::npos ? "" : x_Clean(in.substr(b + 1));
    // A space would end the URI early in the request line, and a NUL would cut the C string passed
    // to the draft.
    for (char &c : path)
        if (c == ' ' || c == '\0') c = '_';
    if (path.empty() || path[0] != '/') path = "/" + path;
    wxmmCtx *ctx = wxmmCreatePoolCtxF(wxmmUsageRequest, 16384, nullptr, WXMM_COMMENT);
    wxhtreqT *req = wxhtreqNew(ctx);
    Params_Serv_HandleConn conn{};
    conn.request = req;
    conn.content = Content_New(0, ctx);
    std::string head = "GET " + path + " HTTP/1.1\r\nHost: h\r\n";
    if (!range.empty()) head += "Range: " + range + "\r\n";
    if (!ifRange.empty()) head += "If-Range: " + ifRange + "\r\n";
    head += "\r\n";
    uint32_t len = static_cast<uint32_t>(head.size());
    if (wxhtreqFromBuffer(req, head.data(), &len) == 0) {
        const wxtx *uri = wxhtreqGetURI(req);
        // The URI is a pointer with a length, so it is copied to get the terminated string that
        // the draft call takes.
        std::string url(uri && uri->ptr ? std::string(uri->ptr, uri->len) : "/");
        // No dispatcher runs here: the draft runs at once.
        Content_DraftFileContent_Async(conn.content, req, url.c_str(), &conn, &conn.draftOutcome);
        Content *c = conn.content;
        if (c->kind == ContentKindFile) {
            const char *fp = Content_GetFilePath(c);
            // The prefix test alone would accept the root followed by "/sub/../../x", hence the
            // separate search for "/../".
            if (!fp || strncmp(fp, g_root.c_str(), g_root.size()) != 0 || strstr(fp, "/../") || strstr(fp, "passwd"))
                abort();
            Content_ResolveByteRanges(c);
            for (uint32_t i = 0; i < Content_NumberOfRanges(c); ++i) {
                if (!Content_IsValidByteRangeIdx(c, i)) continue;
                const char *p = Content_GetRangeBodyPtr(c, i);
                const uint32_t n = Content_GetRangeBodyLength(c, i);
                // A range may end exactly at the body's end: in the 300-byte doc.html, offset 200
                // with length 100 passes, while an empty range aborts.
                if (p < c->body || p + n > c->body + c->bodyLength || n == 0) abort();
            }
        }
        int started = 0;
        // For a CGI outcome nothing is run, so the script path is freed here; every other outcome
        // goes through the finishing step, whatever the content's kind.
        if (conn.draftOutcome.kind == ContentOutcomeRunCGI) free(conn.draftOutcome.scriptPath);
        else (void)Content_FinishFileContent_Async(&conn, &conn.draftOutcome, nullptr, &started);
    }
    // The content was created on ctx, so it is deleted before the context is freed. Requests that
    // failed to parse come through here too.
    Content_Delete(conn.content);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    x_Init();
    return FuzzWithoutLostContexts([&] { x_One(data, size); });
}
