// libFuzzer target of the administration server's Accept-header parsing
// and variant choice (Accept, Accept-Language, Accept-Charset,
// Accept-Encoding) and of its CGI output header parser.  The first byte
// picks the road: 0 to 3 an Accept header of that kind whose value is the
// rest, anything else CGI output fed in two reads split where the second
// byte says.
#include <cstdint>
#include <cstring>
#include <string>

#include "frontend/accept/accept.h"
#include "fuzz_contexts.h"
#include "http/admhttp.h"
#include "http/content/cgi.h"
#include "http/content/content.h"
#include "http/content/scan.h"
#include "http/content/type.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"

using namespace marlposta;

namespace {
// A candidate document with the size and type ids negotiation reads.
FileScan x_Doc(int32_t size, int32_t type, int32_t language, int32_t charset, int32_t encoding)
{
    FileScan f{};
    f.size = size;
    f.type = type;
    f.language = language;
    f.charset = charset;
    f.encoding = encoding;
    return f;
}
void x_Init()
{
    // The fuzzer enters once per input in the same process, so this flag keeps the setup and the
    // name registrations to the first call.
    static int done = 0;
    if (done) return;
    done = 1;
    wxmmInit();
    wxstrInit();
    wxhthdrInitDscByLenTab();
    int32_t id;
    Type_InitByType(Type_ListMime);
    // These registrations must come before x_Accept, which looks up the ids of its candidates by
    // these names.
    for (const char *t : {"text/html", "text/plain", "image/gif", "application/octet-stream"})
        Type_AddNewName(Type_ListMime, t, &id);
    for (const char *t : {"iso-8859-1", "utf-8", "iso-8859-5"}) Type_AddNewName(Type_ListCharset, t, &id);
    for (const char *t : {"gzip", "compress"}) Type_AddNewName(Type_ListEncoding, t, &id);
    for (const char *t : {"en", "en-us", "fr"}) Type_AddNewName(Type_ListLanguage, t, &id);
    Content_Configure();
}

// Indexed by the first input byte, in the same order as the arrays in x_Accept: 2 gives
// Accept-Charset here and charsetPrefs there.
const char *const kHeaders[4] = {"Accept", "Accept-Language", "Accept-Charset", "Accept-Encoding"};

void x_Accept(wxhtreqT *req, Content *c)
{
    AcceptArray arrays[4] = {c->mimePrefs, c->langPrefs, c->charsetPrefs, c->encodingPrefs};
    const int32_t html = Type_LookUpName(Type_ListMime, "text/html");
    const int32_t plain = Type_LookUpName(Type_ListMime, "text/plain");
    const FileScan a = x_Doc(100, html, Type_LookUpName(Type_ListLanguage, "en"), Type_IdNone, Type_IdNone);
    const FileScan b = x_Doc(50, plain, Type_IdNone, Type_LookUpName(Type_ListCharset, "iso-8859-5"), Type_IdNone);
    const FileScan g = x_Doc(20, html, Type_IdNone, Type_IdNone, Type_LookUpName(Type_ListEncoding, "gzip"));
    const FileScan *cands[] = {&a, &b, &g};
    uint8_t varies[4], single;
    const int32_t chosen = x_ComputeFileChoice(arrays, req, cands, 3, varies, &single);
    // Three candidates make 2 the last valid index; -1 is the only other result let through.
    if (chosen < -1 || chosen > 2) abort();
    // The match result is dropped: the call is there to run the entity tag parsing over the
    // If-None-Match value that x_One builds from the same input.
    uint32_t status;
    (void)Content_EntityTagsMatch(req, "\"t\"", 0, &status);
}

void x_One(const uint8_t *data, size_t size)
{
    // The CGI road reads data[1], and size - 2 would wrap around for a shorter input.
    if (size < 2) return;
    wxmmCtx *ctx = wxmmCreatePoolCtxF(wxmmUsageRequest, 16384, nullptr, WXMM_COMMENT);
    wxhtreqT *req = wxhtreqNew(ctx);
    Params_Serv_HandleConn conn{};
    conn.request = req;
    conn.content = Content_New(0, ctx);
    if (data[0] < 4) {
        // The bytes go in raw, so a CR LF among them ends the header early and lets the input form
        // further header lines.
        std::string head = "GET / HTTP/1.1\r\nHost: h\r\n" + std::string(kHeaders[data[0]]) + ": " +
                           std::string(reinterpret_cast<const char *>(data + 1), size - 1) + "\r\nIf-None-Match: " +
                           std::string(reinterpret_cast<const char *>(data + 1), size - 1) + "\r\n\r\n";
        uint32_t len = static_cast<uint32_t>(head.size());
        if (wxhtreqFromBuffer(req, head.data(), &len) == 0) x_Accept(req, conn.content);
    } else {
        Content_DraftMemoryHeader(&conn, 1, 1);
        Params_CGIScript cgi{};
        cgi.conn = &conn;
        cgi.draftOutcome = &conn.draftOutcome;
        const size_t n = size - 2;
        // The extra byte keeps the request above zero when n is 0.
        char *buf = static_cast<char *>(wxmmMallocF(ctx, static_cast<int32_t>(n + 1), nullptr, WXMM_COMMENT));
        memcpy(buf, data + 2, n);
        // The cut lies between 0 and n inclusive, so either read may bring nothing new: with n =
        // 10 and a second byte of 25, 25 % 11 = 3.
        const size_t cut = n ? data[1] % (n + 1) : 0;
        char *cursor = buf;
        cgi.outputBuffer = buf;
        int rc = ContentCGIMore;
        // Lengths are totals from the start of buf, not sizes of single reads: 3, then 10 in the
        // example above. The cursor carries over between the calls.
        for (size_t have : {cut, n}) {
            cgi.outputLength = static_cast<uint32_t>(have);
            // A cursor before buf fails here too, since the negative difference becomes a huge
            // size_t.
            if (static_cast<size_t>(cursor - buf) > have) abort();
            rc = Content_DoCGIScript_DoGotData(&cgi, &cursor, 0);
            if (rc != ContentCGIMore) break;
        }
        if (static_cast<size_t>(cursor - buf) > n) abort();
        // ContentCGIMore after the last read means the output ended inside the header; it is
        // finalized like a complete one, while other results skip this.
        if (rc == ContentCGIHeadDone || rc == ContentCGIMore) Content_FinalizeHeader(conn.content, nullptr, nullptr);
        if (conn.draftOutcome.location) wxmmFreeF(conn.draftOutcome.location, WXMM_COMMENT);
    }
    // The content was created in ctx, so it has to go before the context does.
    Content_Delete(conn.content);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    x_Init();
    return FuzzWithoutLostContexts([&] { x_One(data, size); });
}
