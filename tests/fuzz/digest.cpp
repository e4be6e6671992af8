// libFuzzer target of secure caching's Digest road: a repository's
// WWW-Authenticate challenge and a request target, answered into a buffer
// of a size the first byte chooses.  The answer is either refused (and
// the buffer left empty) or whole within the buffer; an answer built from
// plain values reads back, through the request parser's Authorization
// record, with the values it was given.  No input may leave a memory
// context behind.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/xmlcfg.h"
#include "fuzz_contexts.h"
#include "http/wxht.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "securecaching/wxsc_int.h"
#include "string/wxstr.h"

namespace {
XMLCfg_SecurityT g_sec;
XMLCfg_SiteCfgT  g_site;
char g_user[] = "repo-user";
char g_password[] = "s3cret";

void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    wxmmInit();
    wxstrInit();
    wxhthdrInitDscByLenTab();
    memset(&g_sec, 0, sizeof g_sec);
    g_sec.maxSingleHeaderSize = 16384;
    g_sec.maxTotalHeaderSize = 32768;
    globalCfg.security = &g_sec;
    wxbrBrigadeStartup();
    globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
    g_site.repositoryUser = g_user;
    g_site.repositoryPassword = g_password;
}

// Letters, digits and a few marks only: such a value stands in the answer
// as it was given and is one token for the request parser.
bool x_Plain(const std::string &s)
{
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!isalnum(c) && c != '/' && c != '.' && c != '-' && c != '_') return false;
    return true;
}

// The quoted value of name= in the challenge when the name stands in it
// once only, else "".
std::string x_Given(const std::string &challenge, const std::string &name)
{
    if (challenge.find(name) != challenge.rfind(name)) return "";
    const std::string key = name + "=\"";
    const size_t at = challenge.find(key);
    if (at == std::string::npos) return "";
    const size_t b = at + key.size(), e = challenge.find('"', b);
    return e == std::string::npos ? "" : challenge.substr(b, e - b);
}

std::string x_Tx(const wxtx &t) { return t.ptr ? std::string(t.ptr, t.len) : std::string(); }

void x_ReadBack(const std::string &answer, const std::string &challenge, const std::string &uri)
{
    const std::string realm = x_Given(challenge, "realm"), nonce = x_Given(challenge, "nonce");
    if (!x_Plain(uri) || !x_Plain(realm) || !x_Plain(nonce) || challenge.find('\\') != std::string::npos) return;
    if (challenge.find("opaque") != std::string::npos && !x_Plain(x_Given(challenge, "opaque"))) return;
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageRequest, WXMM_COMMENT);
    wxhtreqT *req = wxhtreqNew(ctx);
    const std::string head = "PROPFIND " + uri + " HTTP/1.1\r\nHost: repo\r\nAuthorization: " + answer + "\r\n\r\n";
    uint32_t len = static_cast<uint32_t>(head.size());
    if (wxhtreqFromBuffer(req, head.data(), &len) != 0) abort();
    wxhtauT au{};
    if (!wxhtauParse(req, &au) || au.scheme != WXHT_AU_DIGEST || !au.complete) abort();
    if (x_Tx(au.credentials) != g_user || x_Tx(au.uri) != uri || x_Tx(au.realm) != realm ||
        x_Tx(au.nonce) != nonce || au.response.len < 32)
        abort();
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 70000) return 0;
    x_Init();
    const size_t cap = 1 + static_cast<size_t>(data[0]) * 8;
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t nl = rest.find('\n');
    const std::string challenge = rest.substr(0, nl);
    const std::string uri = nl == std::string::npos ? "/" : rest.substr(nl + 1);
    if (challenge.find('\0') != std::string::npos || uri.find('\0') != std::string::npos) return 0;
    return FuzzWithoutLostContexts([&] {
        // Exactly cap bytes, so that a write past them is seen.
        std::unique_ptr<char[]> out(new char[cap]);
        memset(out.get(), 'x', cap);
        const int ok = wxscfDigestAuthorization(&g_site, challenge.c_str(), "PROPFIND", uri.c_str(), out.get(), cap);
        const size_t n = strnlen(out.get(), cap);
        if (n == cap) abort();   // not terminated within the buffer
        if (!ok) {
            if (n != 0) abort();
            return;
        }
        if (ok != 1) abort();
        const std::string answer(out.get(), n);
        if (answer.rfind("Digest username=\"repo-user\", realm=\"", 0) != 0) abort();
        if (answer.find("uri=\"" + uri + "\"") == std::string::npos) abort();
        // Nothing of the challenge may end the header line or open a
        // quoted text of its own.
        for (unsigned char c : answer)
            if (c < 0x20 || c == 0x7f) abort();
        x_ReadBack(answer, challenge, uri);
    });
}
