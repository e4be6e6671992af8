// libFuzzer target of what the cluster operations read from peers and
// forms: the bytes, cut at their NULs, are a peer's status text, a peer's
// result text and a list of cache IDs.  The status reader keeps to its
// fields, the result text is shown escaped but for the servers' own few
// tags, the list walk ends, and the input leaves no context behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "admin/cgi/acgi.h"
#include "fuzz_contexts.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"
#include "vek.h"

using namespace marlposta;

namespace {
VezCtx  *x_Doc = nullptr;
VezNode *x_Cache = nullptr;

void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    wxmmInit();
    wxstrInit();
    static const char kDoc[] = "<QUENVAR><VERSION DTD_VERSION=\"4.2.1.0.0\"/>"
                               "<CACHE NAME=\"a\" TAVRINHOME=\"/homes/a\"/></QUENVAR>";
    x_Doc = XMLUTL_ParseXMLBuffer(nullptr, kDoc, static_cast<uint32_t>(strlen(kDoc)), XMLUTL_ModeParse);
    if (!x_Doc) abort();
    x_Cache = VezGetFirstElementChild(VezGetDocumentElement(x_Doc), "CACHE");
}

std::string x_Piece(const std::string &all, size_t *at)
{
    if (*at > all.size()) return "";
    const size_t nul = all.find('\0', *at);
    const std::string piece = all.substr(*at, nul == std::string::npos ? std::string::npos : nul - *at);
    *at = nul == std::string::npos ? all.size() + 1 : nul + 1;
    return piece;
}

void x_One(const uint8_t *data, size_t size)
{
    if (size > 65536) return;
    const std::string all(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    const std::string status = x_Piece(all, &at), result = x_Piece(all, &at), list = x_Piece(all, &at);

    ACGI_PeerStatus s;
    memset(&s, 0, sizeof s);
    s.uptime = -2;
    s.restartNeeded = 1;
    if (x_CGA_Operations_ReadPeerStatus(x_Doc, x_Cache, status.c_str(), &s)) {
        ACGI_SB sb;
        ACGI_SBInit(&sb);
        x_CGA_Operations_UptimeText(s.uptime, &sb);
        ACGI_SBFree(&sb);
    }

    ACGI_SB shown;
    ACGI_SBInit(&shown);
    (void)x_CGA_Operations_PeerResult(result.c_str(), &shown);
    // Nothing of the peer's may open an element but the kept tags.
    for (const char *p = strchr(shown.data, '<'); p; p = strchr(p + 1, '<'))
        if (strncmp(p, "<PRE>", 5) != 0 && strncmp(p, "</PRE>", 6) != 0 && strncmp(p, "<BR>", 4) != 0 &&
            strncmp(p, "<br>", 4) != 0)
            abort();
    ACGI_SBFree(&shown);

    const char *cursor = list.c_str();
    size_t steps = 0;
    while (x_CGA_Operations_NextListId(&cursor))
        if (++steps > list.size()) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    x_Init();
    return FuzzWithoutLostContexts([&] { x_One(data, size); });
}
