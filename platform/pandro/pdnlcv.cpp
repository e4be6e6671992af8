// National-language support: character-set conversions over glibc iconv.
//
// Every conversion decodes the source one character at a time into a code
// point and encodes it into the target, so that it can stop at a character
// boundary when the room runs out, replace what does not decode or cannot
// be encoded, and keep a character cut at the end of an input for the next
// call of an incremental conversion.  UTF-8, UTF-16 and the single-byte
// sets are decoded and encoded here (the single-byte tables are built once
// from iconv); multi-byte sets go through iconv one character at a time,
// and the stateful EBCDIC double-byte sets keep their shift state here.
#include "pandro.h"
#include "pdnlint.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <mutex>

namespace {

constexpr uint32_t kNoChar = 0xFFFFFFFFu;   // a shift byte: no character
constexpr uint32_t kRepl = 0xFFFD;
constexpr uint8_t kSO = 0x0E, kSI = 0x0F;

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const char kUcs4[] = "UTF-32LE";
constexpr bool kLittle = true;
#else
const char kUcs4[] = "UTF-32BE";
constexpr bool kLittle = false;
#endif

enum Kind { K_SB, K_UTF8, K_UTF16BE, K_UTF16LE, K_MB, K_ST };

Kind x_kind(const pdnlCs *cs)
{
    if (cs->flags & PDNL_CS_UTF16) {
        if (cs->id == PDNL_CSID_AL16UTF16) return K_UTF16BE;
        if (cs->id == PDNL_CSID_AL16UTF16LE) return K_UTF16LE;
        return kLittle ? K_UTF16LE : K_UTF16BE;
    }
    if (cs->flags & PDNL_CS_UTF8) return K_UTF8;
    if (cs->flags & PDNL_CS_STATEFUL) return K_ST;
    if (cs->flags & PDNL_CS_ONE2ONE) return K_SB;
    return K_MB;
}

// Converters of the calling thread, opened on first use.
struct Cds {
    iconv_t dec[64];
    iconv_t enc[64];
    Cds()
    {
        for (int i = 0; i < 64; ++i) dec[i] = enc[i] = reinterpret_cast<iconv_t>(-1);
    }
    ~Cds()
    {
        for (int i = 0; i < 64; ++i) {
            if (dec[i] != reinterpret_cast<iconv_t>(-1)) iconv_close(dec[i]);
            if (enc[i] != reinterpret_cast<iconv_t>(-1)) iconv_close(enc[i]);
        }
    }
};
thread_local Cds t_cds;

iconv_t x_cd(const pdnlCs *cs, bool decode)
{
    uint32_t i = pdnlCsIndex(cs);
    if (i >= 64) return reinterpret_cast<iconv_t>(-1);
    iconv_t &cd = decode ? t_cds.dec[i] : t_cds.enc[i];
    if (cd == reinterpret_cast<iconv_t>(-1))
        cd = decode ? iconv_open(kUcs4, cs->conv) : iconv_open(cs->conv, kUcs4);
    else
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return cd;
}

// Runs iconv over in[0..n) into out (room bytes); returns the bytes taken
// and sets *outLen, or 0 with *err set.
size_t x_iconv(iconv_t cd, const uint8_t *in, size_t n, uint8_t *out, size_t room,
               size_t *outLen, int *err)
{
    char *ip = reinterpret_cast<char *>(const_cast<uint8_t *>(in));
    char *op = reinterpret_cast<char *>(out);
    size_t il = n, ol = room;
    *err = 0;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) *err = errno;
    *outLen = room - ol;
    return n - il;
}

uint32_t x_ucs4(const uint8_t *b)
{
    uint32_t v;
    memcpy(&v, b, 4);
    return v;
}

// Single-byte sets: decode table and sorted encode table, built once.
struct SbTab {
    uint32_t dec[256];
    uint32_t encCp[256];
    uint8_t  encB[256];
    uint32_t nenc;
};

struct SbTabs {
    SbTab *tab[64];
};

const SbTab *x_sb(const pdnlCs *cs)
{
    static SbTabs *all = [] {
        SbTabs *t = static_cast<SbTabs *>(calloc(1, sizeof(SbTabs)));
        for (uint32_t i = 0; i < pdnlCsCount() && i < 64; ++i) {
            const pdnlCs *c = pdnlCsAt(i);
            if (x_kind(c) != K_SB) continue;
            SbTab *s = static_cast<SbTab *>(calloc(1, sizeof(SbTab)));
            iconv_t cd = iconv_open(kUcs4, c->conv);
            for (int b = 0; b < 256; ++b) {
                s->dec[b] = kRepl;
                if (cd == reinterpret_cast<iconv_t>(-1)) continue;
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                uint8_t in = static_cast<uint8_t>(b), out[8];
                size_t ol;
                int err;
                size_t took = x_iconv(cd, &in, 1, out, sizeof out, &ol, &err);
                if (took == 1 && ol == 4) s->dec[b] = x_ucs4(out);
            }
            if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
            // Encode table: code point -> byte, sorted by code point; the
            // lowest byte wins where two bytes decode alike.
            uint32_t n = 0;
            for (int b = 0; b < 256; ++b) {
                if (s->dec[b] == kRepl) continue;
                uint32_t cp = s->dec[b];
                uint32_t j = n;
                bool dup = false;
                for (uint32_t k = 0; k < n; ++k)
                    if (s->encCp[k] == cp) { dup = true; break; }
                if (dup) continue;
                while (j > 0 && s->encCp[j - 1] > cp) {
                    s->encCp[j] = s->encCp[j - 1];
                    s->encB[j] = s->encB[j - 1];
                    --j;
                }
                s->encCp[j] = cp;
                s->encB[j] = static_cast<uint8_t>(b);
                ++n;
            }
            s->nenc = n;
            t->tab[i] = s;
        }
        return t;
    }();
    uint32_t i = pdnlCsIndex(cs);
    return i < 64 ? all->tab[i] : nullptr;
}

int x_sbEncode(const SbTab *t, uint32_t cp, uint8_t *out)
{
    uint32_t lo = 0, hi = t->nenc;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (t->encCp[mid] < cp) lo = mid + 1;
        else hi = mid;
    }
    if (lo < t->nenc && t->encCp[lo] == cp) {
        out[0] = t->encB[lo];
        return 1;
    }
    return -1;
}

size_t x_utf8Decode(const uint8_t *p, size_t n, int final, uint32_t *cp, int *bad)
{
    uint8_t b = p[0];
    *bad = 0;
    if (b < 0x80) { *cp = b; return 1; }
    size_t need;
    uint32_t v;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) { need = 1; v = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) {
        need = 2; v = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3; v = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        *cp = kRepl; *bad = 1;
        return 1;
    }
    size_t i = 1;
    for (; i <= need; ++i) {
        if (i >= n) {
            if (!final) return 0;
            *cp = kRepl; *bad = 1;
            return i;
        }
        uint8_t c = p[i];
        uint8_t l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (c < l || c > h) {
            *cp = kRepl; *bad = 1;
            return i;
        }
        v = (v << 6) | (c & 0x3F);
    }
    *cp = v;
    return need + 1;
}

int x_utf8Encode(uint32_t cp, uint8_t *o)
{
    if (cp < 0x80) { o[0] = static_cast<uint8_t>(cp); return 1; }
    if (cp < 0x800) {
        o[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        o[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return -1;
    if (cp < 0x10000) {
        o[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        o[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        o[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp > 0x10FFFF) return -1;
    o[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
    o[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    o[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    o[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 4;
}

inline uint32_t x_unit(const uint8_t *p, bool be)
{
    return be ? (static_cast<uint32_t>(p[0]) << 8) | p[1] : (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

size_t x_utf16Decode(const uint8_t *p, size_t n, int final, bool be, uint32_t *cp, int *bad)
{
    *bad = 0;
    if (n < 2) {
        if (!final) return 0;
        *cp = kRepl; *bad = 1;
        return n;
    }
    uint32_t u = x_unit(p, be);
    if (u >= 0xD800 && u <= 0xDBFF) {
        if (n < 4) {
            if (!final) return 0;
            *cp = u;    // a lone high surrogate is handed on as it is
            return 2;
        }
        uint32_t l = x_unit(p + 2, be);
        if (l >= 0xDC00 && l <= 0xDFFF) {
            *cp = 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00);
            return 4;
        }
    }
    *cp = u;
    return 2;
}

int x_utf16Encode(uint32_t cp, bool be, uint8_t *o)
{
    if (cp > 0x10FFFF) return -1;
    auto put = [be](uint8_t *d, uint32_t u) {
        if (be) { d[0] = static_cast<uint8_t>(u >> 8); d[1] = static_cast<uint8_t>(u); }
        else { d[0] = static_cast<uint8_t>(u); d[1] = static_cast<uint8_t>(u >> 8); }
    };
    if (cp < 0x10000) { put(o, cp); return 2; }
    cp -= 0x10000;
    put(o, 0xD800 + (cp >> 10));
    put(o + 2, 0xDC00 + (cp & 0x3FF));
    return 4;
}

// Encodes one character into o (16 bytes); -1 when the set cannot hold it.
// *shifted is the double-byte state of a stateful target, updated.
int x_encodeOne(const pdnlCs *cs, Kind k, uint32_t cp, uint8_t *o, uint8_t *shifted)
{
    switch (k) {
    case K_SB: {
        const SbTab *t = x_sb(cs);
        return t ? x_sbEncode(t, cp, o) : -1;
    }
    case K_UTF8: return x_utf8Encode(cp, o);
    case K_UTF16BE: return x_utf16Encode(cp, true, o);
    case K_UTF16LE: return x_utf16Encode(cp, false, o);
    case K_MB:
    case K_ST: {
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
        iconv_t cd = x_cd(cs, false);
        if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
        uint8_t in[4], tmp[16];
        memcpy(in, &cp, 4);
        size_t ol;
        int err;
        size_t took = x_iconv(cd, in, 4, tmp, sizeof tmp, &ol, &err);
        if (took != 4) return -1;
        if (k == K_MB) {
            memcpy(o, tmp, ol);
            return static_cast<int>(ol);
        }
        // Stateful: bring the converter back to its initial state, strip
        // the shift bytes and write the ones the running state needs.
        char *op = reinterpret_cast<char *>(tmp + ol);
        size_t left = sizeof tmp - ol;
        iconv(cd, nullptr, nullptr, &op, &left);
        size_t len = sizeof tmp - left;
        bool dbcs = len > 0 && tmp[0] == kSO;
        size_t s = dbcs ? 1 : 0, e = len;
        if (dbcs && e > s && tmp[e - 1] == kSI) --e;
        int n = 0;
        if (dbcs && !*shifted) o[n++] = kSO;
        if (!dbcs && *shifted) o[n++] = kSI;
        memcpy(o + n, tmp + s, e - s);
        n += static_cast<int>(e - s);
        *shifted = dbcs ? 1 : 0;
        return n;
    }
    }
    return -1;
}

size_t x_decode(const pdnlCs *cs, Kind k, const uint8_t *p, size_t n, int final, uint32_t *cp,
                int *bad, uint8_t *shifted)
{
    *bad = 0;
    switch (k) {
    case K_SB: {
        const SbTab *t = x_sb(cs);
        *cp = t ? t->dec[p[0]] : kRepl;
        if (*cp == kRepl) *bad = 1;
        return 1;
    }
    case K_UTF8: return x_utf8Decode(p, n, final, cp, bad);
    case K_UTF16BE: return x_utf16Decode(p, n, final, true, cp, bad);
    case K_UTF16LE: return x_utf16Decode(p, n, final, false, cp, bad);
    case K_MB: {
        iconv_t cd = x_cd(cs, true);
        if (cd == reinterpret_cast<iconv_t>(-1)) { *cp = kRepl; *bad = 1; return 1; }
        size_t avail = n < cs->maxBytes ? n : cs->maxBytes;
        uint8_t out[4];
        size_t ol;
        int err;
        size_t took = x_iconv(cd, p, avail, out, 4, &ol, &err);
        if (ol == 4 && took > 0) { *cp = x_ucs4(out); return took; }
        if (err == EINVAL && n < cs->maxBytes && !final) return 0;
        *cp = kRepl; *bad = 1;
        return 1;
    }
    case K_ST: {
        if (p[0] == kSO) { *shifted = 1; *cp = kNoChar; return 1; }
        if (p[0] == kSI) { *shifted = 0; *cp = kNoChar; return 1; }
        iconv_t cd = x_cd(cs, true);
        if (cd == reinterpret_cast<iconv_t>(-1)) { *cp = kRepl; *bad = 1; return 1; }
        uint8_t in[4], out[8];
        size_t il, took, ol;
        int err;
        if (*shifted) {
            if (n < 2) {
                if (!final) return 0;
                *cp = kRepl; *bad = 1;
                return 1;
            }
            in[0] = kSO; in[1] = p[0]; in[2] = p[1]; in[3] = kSI;
            il = 4;
            took = x_iconv(cd, in, il, out, sizeof out, &ol, &err);
            if (took == il && ol == 4) { *cp = x_ucs4(out); return 2; }
            *cp = kRepl; *bad = 1;
            return 2;
        }
        in[0] = p[0];
        took = x_iconv(cd, in, 1, out, sizeof out, &ol, &err);
        if (took == 1 && ol == 4) { *cp = x_ucs4(out); return 1; }
        *cp = kRepl; *bad = 1;
        return 1;
    }
    }
    *cp = kRepl; *bad = 1;
    return 1;
}

// The substitute character of a target: U+FFFD where the set can hold it,
// else '?'.
int x_substitute(const pdnlCs *cs, Kind k, uint8_t *o, uint8_t *shifted)
{
    int n = -1;
    if (k == K_UTF8 || k == K_UTF16BE || k == K_UTF16LE) n = x_encodeOne(cs, k, kRepl, o, shifted);
    if (n < 0) n = x_encodeOne(cs, k, '?', o, shifted);
    return n;
}

// The conversion loop shared by all entry points.  src and len describe
// the input; with incremental set, a character cut at the end is kept in
// the area instead of being replaced.  *taken receives the input bytes
// consumed.  Returns the bytes written (or measured), -1 on failure.
long x_convert(uint8_t *dst, uint32_t dstSet, size_t room, const uint8_t *src, uint32_t srcSet,
               size_t len, pdnlGlobal *glo, bool incremental, size_t *taken)
{
    if (taken) *taken = 0;
    const pdnlCs *dcs = pdnlCsById(dstSet), *scs = pdnlCsById(srcSet);
    if (!dcs || !scs || (!src && len)) {
        if (glo) glo->status = 1000;
        return -1;
    }
    Kind dk = x_kind(dcs), sk = x_kind(scs);
    pdnlGlobal scratch;
    memset(&scratch, 0, sizeof scratch);
    pdnlGlobal *g = glo ? glo : &scratch;
    g->status = 0;
    g->nsubst = 0;

    // Same single-byte set: a plain copy.
    if (dcs == scs && dk == K_SB && !incremental) {
        size_t n = len;
        if (dst && n > room) { n = room; g->status = 6; }
        if (dst && n) memcpy(dst, src, n);
        if (taken) *taken = n;
        return static_cast<long>(n);
    }

    uint8_t shiftIn = incremental ? g->shifted : 0;
    uint8_t shiftOut = 0;
    size_t out = 0;
    size_t pos = 0;
    const size_t reserve = dk == K_ST ? 1 : 0;   // room for the final shift-in
    uint8_t enc[24];

    auto emit = [&](uint32_t cp, int bad) -> bool {
        if (cp == kNoChar) return true;
        uint8_t st = shiftOut;
        int n = bad ? -1 : x_encodeOne(dcs, dk, cp, enc, &st);
        if (bad && (dk == K_UTF8 || dk == K_UTF16BE || dk == K_UTF16LE)) n = -1;
        if (n < 0) {
            st = shiftOut;
            n = x_substitute(dcs, dk, enc, &st);
            g->nsubst++;
            if (n < 0) return true;   // not even a substitute: the character is dropped
        }
        size_t need = static_cast<size_t>(n) + (st ? reserve : 0);
        if (dst) {
            if (out + need > room) {
                g->status = 6;
                return false;
            }
            memcpy(dst + out, enc, static_cast<size_t>(n));
        }
        out += static_cast<size_t>(n);
        shiftOut = st;
        return true;
    };

    // A character cut at the end of the previous input comes first.
    if (incremental && g->npend) {
        if (g->pendSet != srcSet) {
            g->npend = 0;
        } else {
            uint8_t tmp[32];
            size_t np = g->npend;
            memcpy(tmp, g->pend, np);
            size_t add = len < sizeof tmp - np ? len : sizeof tmp - np;
            if (add) memcpy(tmp + np, src, add);
            uint32_t cp;
            int bad;
            uint8_t sh = shiftIn;
            size_t k = x_decode(scs, sk, tmp, np + add, 0, &cp, &bad, &sh);
            if (k == 0) {
                // Still not complete: keep collecting (a character never
                // takes more than the pending area holds).
                if (np + add <= sizeof g->pend) {
                    memcpy(g->pend, tmp, np + add);
                    g->npend = static_cast<uint8_t>(np + add);
                    if (taken) *taken = add;
                    return 0;
                }
                k = 1; cp = kRepl; bad = 1;
            }
            if (k < np) {
                // The kept bytes did not form one character: replace the
                // first and keep the rest pending.
                if (!emit(cp, bad)) return static_cast<long>(out);
                memmove(g->pend, g->pend + k, np - k);
                g->npend = static_cast<uint8_t>(np - k);
                shiftIn = sh;
                long more = x_convert(dst ? dst + out : nullptr, dstSet, room - out, src, srcSet, len, g,
                                      true, taken);
                return more < 0 ? more : static_cast<long>(out) + more;
            }
            if (!emit(cp, bad)) return 0;
            shiftIn = sh;
            g->npend = 0;
            pos = k - np;
        }
    }

    while (pos < len) {
        uint32_t cp;
        int bad;
        uint8_t sh = shiftIn;
        size_t k = x_decode(scs, sk, src + pos, len - pos, incremental ? 0 : 1, &cp, &bad, &sh);
        if (k == 0) {
            // Incremental input ends inside a character: keep its bytes.
            size_t rest = len - pos;
            if (rest > sizeof g->pend) rest = sizeof g->pend;
            memcpy(g->pend, src + pos, rest);
            g->npend = static_cast<uint8_t>(rest);
            g->pendSet = srcSet;
            pos += rest;
            break;
        }
        if (!emit(cp, bad)) break;
        shiftIn = sh;
        pos += k;
    }
    if (shiftOut) {
        if (dst) dst[out] = kSI;   // reserved by every emit
        ++out;
    }
    if (incremental) g->shifted = shiftIn;
    if (taken) *taken = pos;
    return static_cast<long>(out);
}

}  // namespace

// Decoder for the multi-byte cursor.
size_t pdnlDecodeOne(const pdnlCs *cs, const uint8_t *p, size_t n, int final, uint32_t *cp,
                     uint8_t *shifted)
{
    int bad;
    if (!cs || n == 0) return 0;
    uint8_t sh = shifted ? *shifted : 0;
    size_t k = x_decode(cs, x_kind(cs), p, n, final, cp, &bad, &sh);
    if (shifted) *shifted = sh;
    return k;
}

extern "C" {

long pdnlgcnv(void *dst, uint32_t dstSet, size_t room, const void *src, uint32_t srcSet, size_t len,
              pdnlGlobal *glo)
{
    return x_convert(static_cast<uint8_t *>(dst), dstSet, room, static_cast<const uint8_t *>(src), srcSet,
                     len, glo, false, nullptr);
}

long pdnlhmcnv(void *dst, uint32_t dstSet, size_t room, const void *src, uint32_t srcSet, size_t len,
               pdnlGlobal *glo)
{
    return pdnlgcnv(dst, dstSet, room, src, srcSet, len, glo);
}

long pdnlgu2t(void *dst, uint32_t dstSet, size_t room, const uint16_t *src, size_t units, uint32_t,
              pdnlGlobal *glo)
{
    return x_convert(static_cast<uint8_t *>(dst), dstSet, room, reinterpret_cast<const uint8_t *>(src),
                     PDNL_CSID_UTF16, units * 2, glo, false, nullptr);
}

long pdnlgt2u(uint16_t *dst, uint32_t, size_t room, const void *src, uint32_t srcSet, size_t len,
              pdnlGlobal *glo)
{
    long n = x_convert(reinterpret_cast<uint8_t *>(dst), PDNL_CSID_UTF16, room * 2,
                       static_cast<const uint8_t *>(src), srcSet, len, glo, false, nullptr);
    return n < 0 ? n : n / 2;
}

void pdnlgcvp_init(pdnlGlobal *glo)
{
    if (!glo) return;
    glo->npend = 0;
    glo->pendSet = 0;
    glo->shifted = 0;
    glo->status = 0;
    glo->nsubst = 0;
}

long pdnlgcvp(void *dst, uint32_t dstSet, size_t room, const uint8_t **src, uint32_t srcSet, size_t *len,
              int, pdnlGlobal *glo)
{
    if (!src || !len) {
        if (glo) glo->status = 1000;
        return -1;
    }
    size_t taken = 0;
    long n;
    if (!dst && glo) {
        // Measuring leaves the carried state as it was.
        pdnlGlobal copy = *glo;
        n = x_convert(nullptr, dstSet, room, *src, srcSet, *len, &copy, true, &taken);
        glo->status = copy.status;
        glo->nsubst = copy.nsubst;
        return n;
    }
    n = x_convert(static_cast<uint8_t *>(dst), dstSet, room, *src, srcSet, *len, glo, true, &taken);
    if (n >= 0) {
        *src += taken;
        *len -= taken;
    }
    return n;
}

uint32_t pdnlgratio(uint32_t to, uint32_t from, const pdnlGlobal *)
{
    const pdnlCs *t = pdnlCsById(to), *f = pdnlCsById(from);
    if (!t || !f) return 0;
    // Per character of from, and so per input unit of any length: callers
    // size their output as units (or bytes) of input times this.  A
    // UTF-16 unit is a whole character of the basic plane or half a pair
    // whose character takes at most four bytes of any set.
    if (f->flags & PDNL_CS_UTF16) {
        if (t->flags & PDNL_CS_UTF16) return 2;
        if (t->flags & PDNL_CS_UTF8) return 3;
    }
    return t->maxBytes ? t->maxBytes : 1;
}

}  // extern "C"
