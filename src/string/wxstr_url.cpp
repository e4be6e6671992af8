// URL encoding and decoding, host keys and the host-and-port splitter.
#include "wxstr_int.h"

#include <arpa/inet.h>
#include <cstring>

#include "diagnostics/wxdg.h"
#include "http/wxht.h"

namespace {
const char kHex[] = "0123456789abcdef";

inline uint8_t x_u(char c) { return static_cast<uint8_t>(c); }

// Length of the encoded form of src[start..len).
uint64_t x_encodedLen(const char *src, uint32_t len, uint32_t start)
{
    uint64_t n = start;
    for (uint32_t i = start; i < len; ++i) n += g_urlunencode_wxstr[x_u(src[i])] ? 1 : 3;
    return n;
}

// Writes the encoded form of src[start..len) ending at out[total], from
// the last byte backwards.  The output never runs behind the input, so
// out may be the source buffer itself.
void x_encodeBackwards(char *out, uint64_t total, const char *src, uint32_t len, uint32_t start)
{
    uint64_t o = total;
    for (uint32_t i = len; i > start; --i) {
        uint8_t c = x_u(src[i - 1]);
        if (g_urlunencode_wxstr[c]) {
            out[--o] = static_cast<char>(c);
        } else {
            out[--o] = kHex[c & 0xf];
            out[--o] = kHex[c >> 4];
            out[--o] = '%';
        }
    }
    if (out != src && start) memmove(out, src, start);
}

// 1 when src[start..len) is well-formed for decoding.
int x_decodable(const char *src, uint32_t len, uint32_t start)
{
    for (uint32_t i = start; i < len; ++i) {
        char c = src[i];
        if (c == '\0') return 0;
        if (c == '%') {
            if (i + 2 >= len) return 0;
            if (g_hextodec_wxstr[x_u(src[i + 1])] == 255 || g_hextodec_wxstr[x_u(src[i + 2])] == 255)
                return 0;
            i += 2;
        }
    }
    return 1;
}

void x_copyUnchanged(wxtx *out, int nulFlag, const wxtx *src)
{
    if (out->ptr != src->ptr && src->len) memmove(out->ptr, src->ptr, src->len);
    if (nulFlag) out->ptr[src->len] = '\0';
    out->len = src->len;
}

// Letters, digits, '-', '_' and '~': the unreserved characters whose
// escapes mean the characters themselves.  '.' is unreserved too, but an
// escaped dot stays escaped: decoded it could form a dot segment, and an
// origin that gets the escape need not resolve it as one.
int x_plainUnreserved(uint8_t c)
{
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' || c == '_' || c == '~';
}

// The host-key buffer, one per thread: the NetUser threads resolve sites
// for the hits they serve at the same time as the MainService thread
// resolves its own, and a key handed back lives in the caller's buffer
// until that thread's next call.
thread_local char    *g_hostBuf = nullptr;
thread_local uint32_t g_hostBufSize = 0;
}  // namespace

int wxtxurlEncode(wxtx *out, int nulFlag, const wxtx *src, uint32_t start)
{
    uint32_t slen = src->len;
    uint32_t nul = nulFlag ? 1u : 0u;
    if (start > slen || out->len < static_cast<uint64_t>(slen) + nul) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, out->len, wxdgasrtUInt, slen, wxdgasrtUInt, start,
                 wxdgasrtEnd);
        out->len = 0;
        return 0;
    }
    uint64_t total = x_encodedLen(src->ptr, slen, start);
    if (total + nul > out->len) {
        x_copyUnchanged(out, nulFlag, src);
        return 0;
    }
    x_encodeBackwards(out->ptr, total, src->ptr, slen, start);
    if (nulFlag) out->ptr[total] = '\0';
    out->len = static_cast<uint32_t>(total);
    return 1;
}

uint32_t wxtxurlDecodeUnreserved(char *out, const char *src, uint32_t len)
{
    uint32_t w = 0;
    for (uint32_t i = 0; i < len; ++i) {
        if (src[i] == '%' && i + 2 < len) {
            uint8_t h1 = g_hextodec_wxstr[x_u(src[i + 1])], h2 = g_hextodec_wxstr[x_u(src[i + 2])];
            if (h1 != 255 && h2 != 255 && x_plainUnreserved(static_cast<uint8_t>(h1 << 4 | h2))) {
                out[w++] = static_cast<char>(h1 << 4 | h2);
                i += 2;
                continue;
            }
        }
        out[w++] = src[i];
    }
    return w;
}

int wxtxurlDecode(wxtx *out, int nulFlag, int mode, const wxtx *src, uint32_t start)
{
    uint32_t slen = src->len;
    uint32_t nul = nulFlag ? 1u : 0u;
    if (start > slen || out->len < static_cast<uint64_t>(slen) + nul) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, out->len, wxdgasrtUInt, slen, wxdgasrtUInt, start,
                 wxdgasrtEnd);
        out->len = 0;
        return 0;
    }
    if (mode == wxtxurlDecodeNone) {
        x_copyUnchanged(out, nulFlag, src);
        return 1;
    }
    // The whole range is checked first, so that a malformed source is
    // copied unchanged even when the output is the source buffer.
    if (!x_decodable(src->ptr, slen, start)) {
        x_copyUnchanged(out, nulFlag, src);
        return 0;
    }
    const char *s = src->ptr;
    char *o = out->ptr;
    if (o != s && start) memmove(o, s, start);
    uint32_t w = start;
    for (uint32_t i = start; i < slen; ++i) {
        char c = s[i];
        if (c == '+') {
            o[w++] = mode == wxtxurlDecodeForm ? ' ' : '+';
            continue;
        }
        if (c != '%') {
            o[w++] = c;
            continue;
        }
        char h1 = s[i + 1], h2 = s[i + 2];
        uint8_t v = static_cast<uint8_t>(g_hextodec_wxstr[x_u(h1)] << 4 | g_hextodec_wxstr[x_u(h2)]);
        bool asWritten = false;
        char repl = static_cast<char>(v);
        if (v == 0) {
            asWritten = true;
        } else if (v == '+') {
            if (mode != wxtxurlDecodeForm) asWritten = true;
        } else if (v == ' ') {
            if (mode == wxtxurlDecodeKeepPlus) repl = '+';
            else if (mode != wxtxurlDecodeForm) asWritten = true;
        }
        if (asWritten) {
            o[w++] = '%';
            o[w++] = h1;
            o[w++] = h2;
        } else {
            o[w++] = repl;
        }
        i += 2;
    }
    if (nulFlag) o[w] = '\0';
    out->len = w;
    return 1;
}

char *Utl_URLEncodeString(char *buf, uint32_t size, uint32_t *outLen, const char *src, uint32_t srcLen)
{
    uint64_t total = x_encodedLen(src, srcLen, 0);
    if (total + 1 > size) return nullptr;
    x_encodeBackwards(buf, total, src, srcLen, 0);
    buf[total] = '\0';
    if (outLen) *outLen = static_cast<uint32_t>(total);
    return buf;
}

void wxtxurlNormalizeHost(wxtx *out, int nulFlag, const wxtx *host, uint32_t listenerPort,
                          const wxtx *defaultPort)
{
    (void)listenerPort;   // the key does not depend on the listener
    (void)nulFlag;        // the key in the host buffer is always terminated
    if (wxtxIsMissingOrEmpty(host)) {
        wxtx key = WXTX_NULL;
        uint32_t klen = wxstrCfgDefaultSiteHostKey(&key) && !wxtxIsMissing(&key) ? key.len : 0;
        char *b = wxstrGrowBuffer(&g_hostBuf, &g_hostBufSize, static_cast<uint64_t>(klen) + 1);
        if (klen) memmove(b, key.ptr, klen);
        b[klen] = '\0';
        out->ptr = b;
        out->len = klen;
        return;
    }
    wxtx name = WXTX_NULL, port = WXTX_NULL;
    wxhturlParseHost(&name, &port, host);
    const wxtx *p = &port;
    if (port.ptr == nullptr) p = defaultPort;
    uint32_t plen = wxtxIsMissing(p) ? 0 : p->len;
    uint64_t need = static_cast<uint64_t>(name.len) + 1 + plen + 1;
    // The host may be a key handed back from this buffer.
    uint32_t nameOff = 0, portOff = 0;
    bool nameInBuf = g_hostBuf && name.ptr >= g_hostBuf && name.ptr < g_hostBuf + g_hostBufSize;
    bool portInBuf = g_hostBuf && plen && p->ptr >= g_hostBuf && p->ptr < g_hostBuf + g_hostBufSize;
    if (nameInBuf) nameOff = static_cast<uint32_t>(name.ptr - g_hostBuf);
    if (portInBuf) portOff = static_cast<uint32_t>(p->ptr - g_hostBuf);
    char *b = wxstrGrowBuffer(&g_hostBuf, &g_hostBufSize, need);
    const char *nameSrc = nameInBuf ? b + nameOff : name.ptr;
    const char *portSrc = plen ? (portInBuf ? b + portOff : p->ptr) : nullptr;
    // In a handed-back key the port follows the host, and every byte moves
    // only to the left: lower-case forwards, then move the port.
    for (uint32_t i = 0; i < name.len; ++i) b[i] = static_cast<char>(g_tolower_wxstr[x_u(nameSrc[i])]);
    if (plen) memmove(b + name.len + 1, portSrc, plen);
    b[name.len] = ':';
    b[name.len + 1 + plen] = '\0';
    out->ptr = b;
    out->len = name.len + 1 + plen;
}

uint32_t parseSiteName(wxtx *hostPort, uint16_t *portNbo)
{
    if (wxtxIsMissingOrEmpty(hostPort)) return 0;
    const char *p = hostPort->ptr;
    uint32_t len = hostPort->len;
    uint32_t i = 0;
    while (i < len && p[i] == ' ') ++i;
    const char *start = p + i;
    uint32_t rest = len - i;
    uint32_t result;
    uint32_t hostLen;
    wxtx portText;
    if (rest && start[0] == '[') {
        const char *close = static_cast<const char *>(memchr(start, ']', rest));
        if (close == nullptr) return 0;
        hostLen = static_cast<uint32_t>(close - start - 1);
        uint32_t closeOff = static_cast<uint32_t>(close - start);
        if (hostLen == 0 || closeOff + 1 >= rest) return 0;
        // The byte after ']' is the separator; the port text follows it.
        portText.ptr = const_cast<char *>(start + closeOff + 2);
        portText.len = rest - (closeOff + 2);
        hostPort->ptr = const_cast<char *>(start + 1);
        result = hostLen + 2;
    } else {
        const char *colon = static_cast<const char *>(memchr(start, ':', rest));
        if (colon == nullptr || colon == start) return 0;
        hostLen = static_cast<uint32_t>(colon - start);
        portText.ptr = const_cast<char *>(colon + 1);
        portText.len = rest - hostLen - 1;
        hostPort->ptr = const_cast<char *>(start);
        result = hostLen;
    }
    hostPort->len = hostLen;
    int32_t port = 0;
    // An empty or unreadable port reads as 0; a number too large for the
    // parser does not fit in 16 bits either.
    if (wxtxcvtAToSwordF(&port, &portText) == 7) return 0;
    if (port < 0 || port > 65535) return 0;
    *portNbo = htons(static_cast<uint16_t>(port));
    return result;
}
