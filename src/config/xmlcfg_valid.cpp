// Value validators: decimal and hexadecimal numbers with ranges, ports,
// enumerated words, addresses with wildcards, host names and URL prefixes.
// A validator answers 1 and stores the value, or 0 and leaves the
// out-parameter alone; none raises or reports.
#include "xmlcfg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "net/wxnet.h"

namespace {

// Optional blanks, an optional sign, digits, optional trailing blanks.
int x_Decimal(const char *text, int64_t *out)
{
    // A null text is refused here, so the validators built on this function need no null check of
    // their own.
    if (!text) return 0;
    int d;
    char rest[129];
    // A result of exactly 1 means a number with nothing but blanks after it. "12abc" gives 2 and
    // falls to the check by hand, which stops at the 'a' and refuses. The width 128 leaves room
    // for the terminator in rest.
    if (sscanf(text, "%d%128s", &d, rest) != 1) {
        // "%d" fails on values beyond int; check the syntax by hand then.
        const char *p = text;
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        if (*p == '+' || *p == '-') ++p;
        if (*p < '0' || *p > '9') return 0;
        while (*p >= '0' && *p <= '9') ++p;
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        if (*p) return 0;
    }
    // The value read by sscanf is dropped; the number is read again here as 64 bits. errno must be
    // cleared first because strtoll leaves it untouched on success, so an older ERANGE would look
    // like an overflow.
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(text, &end, 10);
    if (errno == ERANGE) return 0;
    *out = v;
    return 1;
}

// The word upper-cased into buf (at most 127 characters).
int x_Upper(const char *word, char *buf)
{
    if (!word) return 0;
    size_t n = strlen(word);
    // The 128-byte buffer of x_Lookup holds 127 characters and the terminator, which the loop
    // below copies too because it runs up to and including n.
    if (n > 127) return 0;
    for (size_t i = 0; i <= n; ++i) {
        char c = word[i];
        buf[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return 1;
}

// The word must be spelled in upper case: x_Lookup folds the input but not the table, so a
// lower-case entry would never match.
struct x_Word { const char *word; uint32_t code; };

int x_Lookup(const char *word, const x_Word *table, size_t n, uint32_t *code)
{
    char buf[128];
    if (!x_Upper(word, buf)) return 0;
    for (size_t i = 0; i < n; ++i)
        if (strcmp(buf, table[i].word) == 0) {
            *code = table[i].code;
            return 1;
        }
    return 0;
}
}  // namespace

int IsValidULong(const char *text, uint64_t *value)
{
    // Parsing goes through a signed 64-bit value, so the largest number accepted is
    // 9223372036854775807, not the full range of uint64_t.
    int64_t v;
    if (!x_Decimal(text, &v) || v < 0) return 0;
    *value = static_cast<uint64_t>(v);
    return 1;
}

// A negative min switches off both bounds, max included: with -1 and 0 the text "70000" passes.
// Negative numbers are refused either way.
int IsValidULongInRange(const char *text, int64_t *value, int32_t min, int32_t max)
{
    int64_t v;
    if (!x_Decimal(text, &v) || v < 0) return 0;
    if (min >= 0 && (v < static_cast<int64_t>(min) || v > static_cast<int64_t>(max))) return 0;
    *value = v;
    return 1;
}

// The unsigned 32- and 16-bit forms refuse a value that does not fit
// instead of keeping its low bits: 5000000000 silently becoming 705032704
// would turn a typing error into a different, valid setting.
int IsValidUInteger(const char *text, uint32_t *value)
{
    int64_t v;
    // The -1 turns the range check off, which leaves the 32-bit limit as the only upper bound; the
    // max of 0 is never looked at.
    if (!IsValidULongInRange(text, &v, -1, 0) || v > 0xFFFFFFFFLL) return 0;
    *value = static_cast<uint32_t>(v);
    return 1;
}

int IsValidUIntegerInRange(const char *text, uint32_t *value, int32_t min, int32_t max)
{
    int64_t v;
    if (!IsValidULongInRange(text, &v, min, max) || v > 0xFFFFFFFFLL) return 0;
    *value = static_cast<uint32_t>(v);
    return 1;
}

int IsValidUShortInRange(const char *text, uint16_t *value, int32_t min, int32_t max)
{
    int64_t v;
    // The width test still matters after the range test, since a negative min disables the range
    // and a caller's max may exceed 65535.
    if (!IsValidULongInRange(text, &v, min, max) || v > 0xFFFF) return 0;
    *value = static_cast<uint16_t>(v);
    return 1;
}

int IsValidPortNum(const char *text, uint16_t *port)
{
    int64_t v;
    // The bounds themselves keep the cast below lossless, and port 0 is refused.
    if (!IsValidULongInRange(text, &v, 1, 65535)) return 0;
    *port = static_cast<uint16_t>(v);
    return 1;
}

// Here min is a real lower bound even when negative, unlike in IsValidULongInRange: -5 passes with
// min -10.
int IsValidLongInRange(const char *text, int64_t *value, int64_t min, int64_t max)
{
    int64_t v;
    if (!x_Decimal(text, &v) || v < min || v > max) return 0;
    *value = v;
    return 1;
}

int IsValidIntegerInRange(const char *text, int32_t *value, int32_t min, int32_t max)
{
    int64_t v;
    if (!IsValidLongInRange(text, &v, min, max)) return 0;
    *value = static_cast<int32_t>(v);
    return 1;
}

// A number and nothing else but blanks: "abc" or "1.5x" are not numbers.
int IsValidDouble(const char *text, double *value)
{
    if (!text) return 0;
    errno = 0;
    char *end = nullptr;
    double v = strtod(text, &end);
    // end still equal to text means no number was read, as for an empty text or "abc". ERANGE
    // refuses values such as 1e999 that a double cannot hold.
    if (errno == ERANGE || end == text) return 0;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    if (*end) return 0;
    *value = v;
    return 1;
}

int IsValidULongInHexRange(const char *text, int64_t *value, int32_t min, int32_t max)
{
    if (!text) return 0;
    unsigned int u;
    char rest[129];
    if (sscanf(text, "%x%128s", &u, rest) != 1) return 0;
    // Digits beyond eight do not fit a 32-bit word.
    const char *p = text;
    while (*p == ' ' || *p == '\t') ++p;
    size_t digits = 0;
    while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F')) ++p, ++digits;
    // Leading zeros count as digits, so "000000001" is refused although its value is 1.
    if (digits > 8) return 0;
    int32_t v = static_cast<int32_t>(u);
    // The top bit must be clear: 7FFFFFFF is the largest value accepted, while 80000000 turns
    // negative in the cast and is refused. As with the decimal form, a negative min disables the
    // range.
    if (v < 0) return 0;
    if (min >= 0 && (v < min || v > max)) return 0;
    *value = v;
    return 1;
}

int IsValidUIntegerInHexRange(const char *text, uint32_t *value, int32_t min, int32_t max)
{
    int64_t v;
    if (!IsValidULongInHexRange(text, &v, min, max)) return 0;
    *value = static_cast<uint32_t>(v);
    return 1;
}

int IsValidYesOrNo(const char *word, uint32_t *flag)
{
    static const x_Word k[] = {{"NO", 0}, {"YES", 1}};
    return x_Lookup(word, k, 2, flag);
}

int IsValidSSLType(const char *word, uint32_t *type)
{
    static const x_Word k[] = {{"NONE", 0},  {"SSL", 1},     {"SSLV2", 2},   {"SSLV3_V2H", 3}, {"SSLV3", 4},
                               {"TLSV1", 5}, {"SSLV1V3", 6}, {"SSLV2V3", 7}, {"SSL_ALL", 8}};
    return x_Lookup(word, k, sizeof k / sizeof k[0], type);
}

int IsValidClientCert(const char *word, uint32_t *mode)
{
    static const x_Word k[] = {{"NO", 0}, {"YES", 1}, {"OPTIONAL", 2}};
    return x_Lookup(word, k, 3, mode);
}

int IsValidSiteAuthen(const char *word, int32_t *mode)
{
    static const x_Word k[] = {{"NONE", 0}, {"HTTP-BASIC", 1}, {"TAVRIN-SSO", 2}};
    // The lookup writes an unsigned code while the caller's mode is signed, so the result passes
    // through a local and mode changes only on a match.
    uint32_t c;
    if (!x_Lookup(word, k, 3, &c)) return 0;
    *mode = static_cast<int32_t>(c);
    return 1;
}

int IsValidNumericIPAddress(const char *text, wxnetBinAddrT *address, uint32_t family, uint32_t foldMapped,
                            uint32_t isMask)
{
    if (!text) return 0;
    // Parsing into a local copy keeps the caller's address unchanged when the conversion fails.
    wxnetBinAddrT a;
    memset(&a, 0, sizeof a);
    if (wxnetAddrPtoN(text, &a, family, foldMapped, isMask) != 0) return 0;
    *address = a;
    return 1;
}

int IsValidIPAddress(const char *text, wxnetBinAddrT *address)
{
    if (!text) return 0;
    // "ANY" in any letter case skips parsing and gives an all-zero address of family 2, the value
    // also passed for IPv4 wildcards below.
    if (strcasecmp(text, "ANY") == 0) {
        memset(address, 0, sizeof *address);
        address->family = 2;
        return 1;
    }
    return IsValidNumericIPAddress(text, address, 0, 1, 0);
}

namespace {
// One IPv4 wildcard text into address and mask texts; 1 when valid.
int x_V4Wild(const char *t, size_t len, char *a, char *m, size_t cap)
{
    const char *p = t, *end = t + len;
    size_t ai = 0, mi = 0;
    for (int oct = 0; oct < 4; ++oct) {
        const char *q = p;
        if (oct < 3) {
            while (q < end && *q != '.') ++q;
            if (q >= end) return 0;   // fewer than three dots
        } else {
            // The last octet takes everything left, so in "1.2.3.4.5" it is "4.5" and fails the
            // digit check at the dot.
            q = end;
        }
        size_t n = static_cast<size_t>(q - p);
        const char *am, *mm;
        char num[16];
        if (memchr(p, '*', n)) {
            // A '*' must be the whole octet; "1*" is refused.
            if (n != 1) return 0;
            am = "0";
            mm = "0";
        } else {
            if (n == 0 || n >= sizeof num) return 0;
            memcpy(num, p, n);
            num[n] = '\0';
            const char *s = num;
            while (*s == ' ') ++s;
            size_t digits = strlen(s);
            if (digits == 0 || digits > 10) return 0;
            for (const char *c = s; *c; ++c)
                if (*c < '0' || *c > '9') return 0;
            if (strtoull(s, nullptr, 10) > 255) return 0;
            am = num;
            mm = "255";
        }
        int w = snprintf(a + ai, cap - ai, "%s%s", oct ? "." : "", am);
        int x = snprintf(m + mi, cap - mi, "%s%s", oct ? "." : "", mm);
        // snprintf returns the length it wanted to write, so a cut-off text shows up as reaching
        // cap. Refusing before the offsets advance keeps cap - ai and cap - mi from wrapping.
        if (w < 0 || x < 0 || ai + static_cast<size_t>(w) >= cap || mi + static_cast<size_t>(x) >= cap) return 0;
        ai += static_cast<size_t>(w);
        mi += static_cast<size_t>(x);
        p = q + 1;
    }
    return 1;
}

int x_Hex(const char *p, size_t n, unsigned *v)
{
    if (n == 0) return 0;
    size_t i = 0;
    while (i < n && p[i] == '0') ++i;
    // At most four digits may follow the leading zeros, which keeps the result within FFFF.
    if (n - i > 4) return 0;
    unsigned r = 0;
    for (size_t k = 0; k < n; ++k) {
        char c = p[k];
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) return 0;
        r = r * 16 + static_cast<unsigned>(d);
    }
    *v = r;
    return 1;
}

// An IPv6 wildcard of `groups` groups into address and mask texts.
int x_V6Wild(const char *t, size_t len, int groups, char *a, char *m, size_t cap)
{
    struct G { const char *a; char mbuf[8]; char abuf[8]; bool gap; };
    G list[8];
    // gapAt is the number of groups before the "::", or -1 without one. For "fe80::*" and eight
    // groups, gapAt is 1 and count ends at 2, so six groups are filled in.
    int count = 0, gapAt = -1;
    const char *p = t, *end = t + len;
    if (len >= 2 && p[0] == ':' && p[1] == ':') {
        gapAt = 0;
        p += 2;
    }
    while (p < end) {
        const char *q = p;
        while (q < end && *q != ':') ++q;
        size_t n = static_cast<size_t>(q - p);
        // Tested before the slot is used; list has eight entries, so groups must not exceed 8.
        if (count >= groups) return 0;
        G &g = list[count];
        g.gap = false;
        if (memchr(p, '*', n)) {
            if (n != 1) return 0;
            snprintf(g.abuf, sizeof g.abuf, "0");
            snprintf(g.mbuf, sizeof g.mbuf, "0");
        } else {
            unsigned v;
            if (!x_Hex(p, n, &v)) return 0;
            if (v == 0) snprintf(g.abuf, sizeof g.abuf, "0");
            else snprintf(g.abuf, sizeof g.abuf, "%.*s", static_cast<int>(n), p);
            snprintf(g.mbuf, sizeof g.mbuf, "FFFF");
        }
        ++count;
        if (q >= end) break;
        p = q + 1;
        if (p < end && *p == ':') {
            if (gapAt >= 0) return 0;   // a second "::"
            gapAt = count;
            ++p;
        } else if (p >= end) {
            return 0;   // a text ending with a single ':'
        }
    }
    int missing = groups - count;
    // Without "::" the count must match exactly, and with it at least one group must be left to
    // fill.
    if (missing < 0 || (missing > 0 && gapAt < 0) || (missing == 0 && gapAt >= 0)) return 0;
    size_t ai = 0, mi = 0;
    int written = 0;
    // Appends one group to both texts in step. Callers must stop at the first false, because the
    // offsets may then lie beyond cap.
    auto put = [&](const char *av, const char *mv) {
        int w = snprintf(a + ai, cap - ai, "%s%s", written ? ":" : "", av);
        int x = snprintf(m + mi, cap - mi, "%s%s", written ? ":" : "", mv);
        ai += static_cast<size_t>(w);
        mi += static_cast<size_t>(x);
        ++written;
        return ai < cap && mi < cap;
    };
    // The loop runs one past the last group so that a gap at the end, as in "fe80::", is written
    // too. Filled groups get mask FFFF, so they must match as zero; only a '*' opens a group.
    for (int i = 0; i <= count; ++i) {
        if (i == gapAt)
            for (int k = 0; k < missing; ++k)
                if (!put("0", "FFFF")) return 0;
        if (i < count && !put(list[i].abuf, list[i].mbuf)) return 0;
    }
    return 1;
}
}  // namespace

int IsValidConvertIPWithWildCard(const char *text, wxnetBinAddrT *address, wxnetBinAddrT *mask)
{
    if (!text) return 0;
    enum { kCap = 47 };
    // Twice kCap fits the mixed form exactly: two parts of up to 46 characters, the ':' between
    // them and the terminator make 94.
    char a[2 * kCap], m[2 * kCap];
    size_t len = strlen(text);
    if (len > 2 * kCap) return 0;
    const char *dot = strchr(text, '.');
    const char *colon = strchr(text, ':');
    wxnetBinAddrT ra, rm;
    memset(&ra, 0, sizeof ra);
    memset(&rm, 0, sizeof rm);
    if (dot && !colon) {
        if (!x_V4Wild(text, len, a, m, kCap)) return 0;
        if (wxnetAddrPtoN(a, &ra, 2, 0, 0) != 0 || wxnetAddrPtoN(m, &rm, 2, 0, 1) != 0) return 0;
        *address = ra;
        *mask = rm;
        return 1;
    }
    if (dot) {
        // The dotted part may only come last, so a dot before the first colon is refused.
        if (dot < colon) return 0;
        const char *last = strrchr(text, ':');
        char a4[kCap], m4[kCap];
        if (!x_V4Wild(last + 1, strlen(last + 1), a4, m4, kCap)) return 0;
        size_t v6len = static_cast<size_t>(last - text);
        // "::ffff:" keeps its gap: the part before the last ':' ends with ':'.
        if (v6len > 0 && text[v6len - 1] == ':') ++v6len;
        // The dotted tail stands for the last two of eight groups, leaving six here. For
        // "::1.2.*.*" the length was raised from 1 to 2, so the whole "::" is passed.
        if (!x_V6Wild(text, v6len, 6, a, m, kCap)) return 0;
        size_t al = strlen(a), ml = strlen(m);
        if (snprintf(a + al, sizeof a - al, ":%s", a4) < 0 || snprintf(m + ml, sizeof m - ml, ":%s", m4) < 0) return 0;
    } else {
        if (!colon) return 0;
        if (!x_V6Wild(text, len, 8, a, m, kCap)) return 0;
    }
    // Folding is allowed here, so the address may come back in another family than 10. The
    // branches below bring address and mask to the same family.
    if (wxnetAddrPtoN(a, &ra, 10, 1, 0) != 0) return 0;
    if (ra.family == 10) {
        if (wxnetAddrPtoN(m, &rm, 10, 0, 1) != 0) return 0;
    } else {
        if (wxnetAddrPtoN(m, &rm, 10, 1, 1) != 0) return 0;
        if (rm.family == 10) {
            uint8_t v4[4];
            // The mask stayed in family 10 although the address was folded, so the address is
            // rebuilt in its mapped form: ten zero bytes, two of FF, then the four saved bytes.
            // They must be saved before memset clears ra.
            memcpy(v4, ra.addr, 4);
            memset(&ra, 0, sizeof ra);
            ra.family = 10;
            ra.addr[10] = ra.addr[11] = 0xFF;
            memcpy(ra.addr + 12, v4, 4);
        }
    }
    *address = ra;
    *mask = rm;
    return 1;
}

int IsValidHostNameByAddrResolution(const char *name, uint32_t family, wxnetBinAddrT *address)
{
    if (!name || !*name) return 0;
    wxnetAddrListT *list = nullptr;
    uint32_t count = 0;
    wxnetErrT err;
    if (wxnetAddrResolve(name, "80", 0, family, &list, &count, &err, nullptr, nullptr) != 0) return 0;
    wxnetBinAddrT a;
    memset(&a, 0, sizeof a);
    uint32_t n = wxnetAddrGet(list, &a, 1);
    // The list is released before the count is tested, so both outcomes free it; the first address
    // is already in the local.
    wxnetAddrRel(list);
    if (n != 1) return 0;
    *address = a;
    return 1;
}

int IsValidHostName(const char *name, wxnetBinAddrT *address)
{
    uint32_t family = 0;
    // Family 2 is forced only when the setting is present and zero; an absent setting leaves the
    // family at 0.
    if (globalCfg.ipv6Enabled && *globalCfg.ipv6Enabled == 0) family = 2;
    return IsValidHostNameByAddrResolution(name, family, address);
}

int IsValidMatchSubString(const char *text) { return text && *text; }

int IsValidURLPrefix(const char *text)
{
    if (!text || !*text) return 0;
    return text[0] == '/' || strncmp(text, "http://", 7) == 0 || strncmp(text, "https://", 8) == 0;
}
