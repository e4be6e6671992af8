// Wrap strings of the monitoring-service stand-in (see qevapp.h).
#include "qevapp.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<uint32_t> s_outstanding{0};

char *x_Dup(const char *p, size_t n)
{
    char *r = static_cast<char *>(malloc(n + 1));
    if (!r) return nullptr;
    memcpy(r, p, n);
    r[n] = '\0';
    s_outstanding.fetch_add(1);
    return r;
}

// Splits a wrap string into its ECID and RID; 0 when it is not one.
int x_Split(const char *wrap, const char **ecid, size_t *ecidLen, const char **rid, size_t *ridLen)
{
    if (!wrap || wrap[0] != '1' || wrap[1] != '.') return 0;
    const char *e = wrap + 2;
    const char *semi = strchr(e, ';');
    if (!semi) return 0;
    *ecid = e;
    *ecidLen = static_cast<size_t>(semi - e);
    *rid = semi + 1;
    *ridLen = strlen(semi + 1);
    return 1;
}

char *x_Make(const char *ecid, size_t ecidLen, const char *rid, size_t ridLen, const char *tail, size_t tailLen)
{
    size_t n = 2 + ecidLen + 1 + ridLen + tailLen;
    char *r = static_cast<char *>(malloc(n + 1));
    if (!r) return nullptr;
    char *p = r;
    *p++ = '1';
    *p++ = '.';
    memcpy(p, ecid, ecidLen);
    p += ecidLen;
    *p++ = ';';
    memcpy(p, rid, ridLen);
    p += ridLen;
    if (tailLen) memcpy(p, tail, tailLen);
    p += tailLen;
    *p = '\0';
    s_outstanding.fetch_add(1);
    return r;
}
}  // namespace

char *vuxContextCreateWrapString(const char *ecid)
{
    if (!ecid || !*ecid || strchr(ecid, ';')) return nullptr;
    return x_Make(ecid, strlen(ecid), "0", 1, nullptr, 0);
}

size_t vuxContextWrapStringLen(const char *ecid)
{
    if (!ecid) return 0;
    // One pass: the text runs to its end unless a ';' stops it first.
    const size_t el = strcspn(ecid, ";");
    return el && !ecid[el] ? 2 + el + 2 : 0;
}

size_t vuxContextWriteWrapString(const char *ecid, char *out, size_t room)
{
    const size_t n = vuxContextWrapStringLen(ecid);
    if (n == 0 || !out || room <= n) return 0;
    const size_t el = n - 4;
    out[0] = '1';
    out[1] = '.';
    memcpy(out + 2, ecid, el);
    out[2 + el] = ';';
    out[3 + el] = '0';
    out[n] = '\0';
    return n;
}

char *vuxContextGetECIDFromWrapString(const char *wrap)
{
    const char *e, *r;
    size_t el, rl;
    if (!x_Split(wrap, &e, &el, &r, &rl) || el == 0) return nullptr;
    return x_Dup(e, el);
}

char *vuxContextGetRIDFromWrapString(const char *wrap)
{
    const char *e, *r;
    size_t el, rl;
    if (!x_Split(wrap, &e, &el, &r, &rl) || rl == 0) return nullptr;
    return x_Dup(r, rl);
}

char *vuxContextCreateModifiedWrapStringAppendToRID(const char *wrap, uint32_t subRequest)
{
    const char *e, *r;
    size_t el, rl;
    if (!x_Split(wrap, &e, &el, &r, &rl) || el == 0) return nullptr;
    char tail[16];
    int n = snprintf(tail, sizeof tail, "%s%u", rl ? ":" : "", subRequest);
    return x_Make(e, el, r, rl, tail, static_cast<size_t>(n));
}

char *vuxContextCreateModifiedWrapStringIncrementRID(const char *wrap)
{
    const char *e, *r;
    size_t el, rl;
    if (!x_Split(wrap, &e, &el, &r, &rl) || el == 0 || rl == 0) return nullptr;
    // The last part is the digits after the last ':' (the whole RID
    // without one).
    size_t start = rl;
    while (start > 0 && r[start - 1] != ':') --start;
    if (start == rl) return nullptr;
    for (size_t i = start; i < rl; ++i)
        if (r[i] < '0' || r[i] > '9') return nullptr;
    if (rl - start > 18) return nullptr;
    unsigned long long v = strtoull(r + start, nullptr, 10) + 1;
    char num[24];
    int n = snprintf(num, sizeof num, "%llu", v);
    return x_Make(e, el, r, start, num, static_cast<size_t>(n));
}

void vuxysLocalFree(void *p)
{
    if (!p) return;
    free(p);
    s_outstanding.fetch_sub(1);
}

uint32_t vuxysOutstanding(void) { return s_outstanding.load(); }
