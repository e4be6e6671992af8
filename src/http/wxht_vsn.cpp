// HTTP versions (parsed, compared, written) and the parsed Authorization
// header with the Basic user name.
#include "wxht_int.h"

#include <cstdio>
#include <cstring>

#include "config/xmlcfg.h"

namespace {
int x_Blank(uint8_t c) { return g_isspace_wxstr[c] != 0 || c == ' ' || c == '\t'; }
int x_Digit(char c) { return c >= '0' && c <= '9'; }

int x_TokIs(const wxhthdrTokenT *t, const char *name)
{
    size_t n = strlen(name);
    return t->name.len == n && wxstrciEqualF(t->name.ptr, t->name.len, name, static_cast<uint32_t>(n));
}

int x_B64Val(uint8_t c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard Base64 (a length that is a multiple of 4, '=' padding only at
// the end): the decoded length, or -1.  The output room is checked from
// the input length before anything is decoded.
int x_Base64Decode(const char *in, uint32_t len, char *out, uint32_t size)
{
    if (len == 0 || len % 4 != 0) return -1;
    if (static_cast<uint64_t>(len) / 4 * 3 > size) return -1;
    uint32_t o = 0;
    for (uint32_t i = 0; i < len; i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            uint8_t c = static_cast<uint8_t>(in[i + k]);
            if (c == '=' && i + 4 == len && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad) return -1;   // data after padding
            v[k] = x_B64Val(c);
            if (v[k] < 0) return -1;
        }
        uint32_t w = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                     (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
        out[o++] = static_cast<char>((w >> 16) & 0xff);
        if (pad < 2) out[o++] = static_cast<char>((w >> 8) & 0xff);
        if (pad < 1) out[o++] = static_cast<char>(w & 0xff);
    }
    return static_cast<int>(o);
}
}  // namespace

int wxhtvsnFromBuffer(wxhtvsnT *v, const char *text, uint32_t len, int prefixRequired)
{
    v->present = 0;
    uint32_t i = 0;
    while (i < len && x_Blank(static_cast<uint8_t>(text[i]))) ++i;
    if (i == len) return wxhtBadFormat;
    if (prefixRequired) {
        if (len - i < 8) return wxhtBadFormat;
        if (memcmp(text + i, "HTTP/", 5) != 0 && memcmp(text + i, "http/", 5) != 0) return wxhtBadFormat;
        i += 5;
    }
    uint32_t major = 0, minor = 0, d = 0;
    while (i < len && x_Digit(text[i])) {
        major = major * 10 + static_cast<uint32_t>(text[i++] - '0');
        ++d;
    }
    if (!d || i == len || text[i] != '.') return wxhtBadFormat;
    ++i;
    d = 0;
    while (i < len && x_Digit(text[i])) {
        minor = minor * 10 + static_cast<uint32_t>(text[i++] - '0');
        ++d;
    }
    if (!d) return wxhtBadFormat;
    if (prefixRequired && i != len) return wxhtBadFormat;
    v->major = major;
    v->minor = minor;
    v->present = 1;
    return wxhtOK;
}

int wxhtvsnCmp(const wxhtvsnT *v, uint32_t code)
{
    uint32_t ma, mi;
    if (code == 9) ma = 0, mi = 9;
    else if (code == 10) ma = 1, mi = 0;
    else if (code == 11) ma = 1, mi = 1;
    else return 1;
    if (v->major != ma) return v->major < ma ? -1 : 1;
    if (v->minor != mi) return v->minor < mi ? -1 : 1;
    return 0;
}

int wxhtvsnToBuffer(const wxhtvsnT *v, char *buf, uint32_t size)
{
    if (!buf || size == 0) return 0;
    int n;
    if (v) {
        n = snprintf(buf, size, "%u.%u", v->major, v->minor);
    } else {
        int v11 = globalCfg.netInfo && globalCfg.netInfo->osUseHttp11;
        n = snprintf(buf, size, "%s", v11 ? "1.1" : "1.0");
    }
    if (n < 0) n = 0;
    if (static_cast<uint32_t>(n) >= size) n = static_cast<int>(size - 1);
    return n;
}

wxhtauT *wxhtauParse(wxhtreqT *req, wxhtauT *au)
{
    if (au->parsed) return au;
    au->complete = 0;
    wxhthdrItemT *it = wxhthdrFindItemByType(&req->headers, wxhtH_Authorization);
    if (!it) {
        au->scheme = WXHT_AU_NONE;
        return nullptr;
    }
    au->parsed = 1;
    au->scheme = WXHT_AU_NONE;
    wxhthdrTokenT *t = nullptr;
    if (wxhthdrGetFirstToken(&req->headers, it, &t) != wxhtOK || !t) return au;
    if (x_TokIs(t, "Basic")) {
        au->scheme = WXHT_AU_BASIC;
        if (t->next) {
            au->credentials = t->next->name;
            au->complete = 1;
        }
        return au;
    }
    if (!x_TokIs(t, "Digest")) {
        au->scheme = WXHT_AU_OTHER;
        return au;
    }
    au->scheme = WXHT_AU_DIGEST;
    static const char *const names[] = {"username", "realm", "uri", "qop", "algorithm", "nonce", "cnonce", "nc",
                                        "response"};
    wxtx *slots[] = {&au->credentials, &au->realm, &au->uri,   &au->qop,      &au->algorithm,
                     &au->nonce,       &au->cnonce, &au->nc, &au->response};
    for (t = t->next; t; t = t->next) {
        for (int k = 0; k < 9; ++k) {
            if (!x_TokIs(t, names[k])) continue;
            if (!t->value.ptr) return au;   // a parameter without a value: incomplete
            if (!slots[k]->ptr) *slots[k] = t->value;
            break;
        }
    }
    au->complete = au->credentials.ptr && au->realm.ptr && au->uri.ptr && au->response.ptr && au->nonce.ptr;
    return au;
}

char *wxhtauGetUsername(const wxhtauT *au, char *buf, uint32_t size)
{
    if (!buf || size == 0) return buf;
    buf[0] = '\0';
    if (!au) return buf;
    if (au->scheme == WXHT_AU_BASIC && au->credentials.ptr) {
        char work[2048];
        // Credentials that could not decode into the work buffer are refused
        // before decoding.
        int n = x_Base64Decode(au->credentials.ptr, au->credentials.len, work, sizeof work);
        if (n < 0) return buf;
        uint32_t u = 0;
        while (u < static_cast<uint32_t>(n) && work[u] != ':' && u + 1 < size) ++u;
        memcpy(buf, work, u);
        buf[u] = '\0';
    } else if (au->scheme == WXHT_AU_DIGEST && au->credentials.ptr) {
        uint32_t u = au->credentials.len < size - 1 ? au->credentials.len : size - 1;
        memcpy(buf, au->credentials.ptr, u);
        buf[u] = '\0';
    }
    return buf;
}
