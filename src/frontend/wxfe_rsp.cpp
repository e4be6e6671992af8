// The response as it goes out: the status line with its phrase, the
// response's headers less the excluded ones, and the local headers (the
// set, its room and the exclusions are the exchange's, wxxc_local.cpp).
// The stored response is an HTTP response record read only through its
// look-ups and header walk, which write nothing: a hit forms its head on
// a NetUser thread from a record others read too.
#include "wxfe.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "http/wxht.h"

namespace {
// The bit of a name's slot (its length and folded first letter).
inline uint64_t x_NameBit(uint32_t folded, size_t nl) { return uint64_t{1} << wxferspNameSlot(folded, nl); }

// Copies n bytes to p: most names and values are short, and two fixed
// moves that may overlap in the middle copy them without a call.
inline void x_Copy(char *p, const char *s, size_t n)
{
    if (n >= 8 && n <= 16) {
        uint64_t a, b;
        memcpy(&a, s, 8);
        memcpy(&b, s + n - 8, 8);
        memcpy(p, &a, 8);
        memcpy(p + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t a, b;
        memcpy(&a, s, 4);
        memcpy(&b, s + n - 4, 4);
        memcpy(p, &a, 4);
        memcpy(p + n - 4, &b, 4);
    } else if (n < 4) {
        for (size_t i = 0; i < n; ++i) p[i] = s[i];
    } else {
        memcpy(p, s, n);
    }
}

// Appends "name: value\r\n" at p; the end of what was written.
char *x_PutHeader(char *p, const char *name, size_t nl, const char *value, size_t vl)
{
    x_Copy(p, name, nl);
    p += nl;
    *p++ = ':';
    *p++ = ' ';
    x_Copy(p, value, vl);
    p += vl;
    *p++ = '\r';
    *p++ = '\n';
    return p;
}
// Whether the local set holds a header of the name (nl bytes): a local
// header replaces the response's header of the same name, except
// Set-Cookie: each of those is a cookie of its own, and one the cache adds
// stands beside the origin's.  Only a name of the same length is compared.
int x_LocalHas(const wxfeLclSetT *lcl, const char *name, size_t nl)
{
    if (!lcl) return 0;
    const uint32_t c0 = wxferspFold(name[0]);
    if (nl == 10 && c0 == 's' && strncasecmp(name, "Set-Cookie", 10) == 0) return 0;
    for (const wxfeLclHdrT *h = lcl->pFirst; h; h = h->pNext)
        if (h->nameLen == nl && wxferspFold(h->pName[0]) == c0 && strncasecmp(h->pName, name, nl) == 0) return 1;
    return 0;
}

// Whether the response's header goes out: not excluded, and not replaced
// by a local one (the local names' lengths and first letters in
// localBits, as for the exclusions, settle most names at once).
inline int x_Sent(const wxfeCtxT *ctx, const wxfeLclSetT *lcl, uint64_t localBits, const wxhthdrItemT *h)
{
    const char *name = h->name.ptr;
    const size_t nl = h->name.len;
    if (!nl) return 1;
    return !wxferspExcludedLen(ctx, name, nl) &&
           !((localBits & x_NameBit(wxferspFold(name[0]), nl)) && x_LocalHas(lcl, name, nl));
}
}  // namespace

int wxferspBuildHeaders(wxfeCtxT *ctx, wxhtresT *resp)
{
    // A status set in the local header set (a partial answer) stands in
    // for the response's own.
    const wxfeLclSetT *lcl = ctx->localHeaders;
    char line[wxcaReasonRoom];
    wxtx own = {0, line};
    if (!(lcl && lcl->status)) own = wxcaStoredReason(resp, line, sizeof line);
    const uint32_t status = lcl && lcl->status ? lcl->status : wxhtresGetStatusCode(resp);
    const char *phrase = lcl && lcl->status ? lcl->pReason : own.ptr;
    size_t pl = lcl && lcl->status ? (phrase ? strlen(phrase) : 0) : own.len;
    if (!phrase) phrase = "", pl = 0;
    uint64_t len = 9 + 4 + pl + 2 + 2;
    // Every length is the header's own, set when it was made.
    uint64_t localBits = 0;
    for (const wxfeLclHdrT *h = lcl ? lcl->pFirst : nullptr; h; h = h->pNext) {
        localBits |= x_NameBit(wxferspFold(h->pName[0]), h->nameLen);
        len += uint64_t{h->nameLen} + 2 + h->valueLen + 2;
    }
    // Room for every response header, sent or not: the few an exclusion or
    // a local header drops cost their bytes, not a second pass of the
    // choice over all of them.
    for (wxhthdrItemT *h = wxhtresGetFirstHeader(resp); h; h = wxhtresGetNextHeader(h))
        len += uint64_t{h->name.len} + 2 + wxhtresGetHeaderValue(h)->len + 2;
    char *buf = wxferspRoom(ctx, len + 1);
    if (!buf) return 3;
    // "HTTP/1.1 200 OK\r\n": the status as three digits.
    char *p = buf;
    memcpy(p, "HTTP/1.1 ", 9);
    p += 9;
    const uint32_t st = status % 1000u;
    *p++ = static_cast<char>('0' + st / 100);
    *p++ = static_cast<char>('0' + st / 10 % 10);
    *p++ = static_cast<char>('0' + st % 10);
    *p++ = ' ';
    memcpy(p, phrase, pl);
    p += pl;
    *p++ = '\r';
    *p++ = '\n';
    for (wxhthdrItemT *h = wxhtresGetFirstHeader(resp); h; h = wxhtresGetNextHeader(h))
        if (x_Sent(ctx, lcl, localBits, h)) {
            const wxtx *v = wxhtresGetHeaderValue(h);
            p = x_PutHeader(p, h->name.ptr, h->name.len, v->ptr, v->len);
        }
    for (const wxfeLclHdrT *h = lcl ? lcl->pFirst : nullptr; h; h = h->pNext)
        p = x_PutHeader(p, h->pName, h->nameLen, h->pValue, h->valueLen);
    *p++ = '\r';
    *p++ = '\n';
    *p = '\0';
    ctx->respHdrBuf = buf;
    ctx->respHdrLen = static_cast<uint32_t>(p - buf);
    return 0;
}

int wxferspBuildAround(wxfeCtxT *ctx, const char *head, uint32_t headLen, uint32_t nOwn, const char *tail,
                       uint32_t tailLen)
{
    const wxfeLclSetT *lcl = ctx->localHeaders;
    uint64_t len = uint64_t{headLen} + tailLen;
    const wxfeLclHdrT *h = lcl ? lcl->pFirst : nullptr;
    for (uint32_t i = 0; h && i < nOwn; ++i, h = h->pNext) len += uint64_t{h->nameLen} + 2 + h->valueLen + 2;
    char *buf = wxferspRoom(ctx, len + 1);
    if (!buf) return 3;
    memcpy(buf, head, headLen);
    char *p = buf + headLen;
    h = lcl ? lcl->pFirst : nullptr;
    for (uint32_t i = 0; h && i < nOwn; ++i, h = h->pNext) p = x_PutHeader(p, h->pName, h->nameLen, h->pValue, h->valueLen);
    memcpy(p, tail, tailLen);
    p += tailLen;
    *p = '\0';
    ctx->respHdrBuf = buf;
    ctx->respHdrLen = static_cast<uint32_t>(p - buf);
    return 0;
}
