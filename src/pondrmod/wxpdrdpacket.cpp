// The conferencing redirect library's packets: the hand-off request URI
// split into pool, process index and data, and the identification packet.
#include <cstring>

#include "wxpd.h"

int32_t rdpa_uni_req_uri_parse(char *uri, rdpaUriPartsT *out, char marker)
{
    memset(out, 0, sizeof *out);
    char *p = strstr(uri, sg_uni_req_prefix);
    if (!p) return 1;
    char *pool = p + sizeof sg_uni_req_prefix - 1;
    char *q = strchr(pool, '?');
    if (q) *q = '\0';
    if (*pool == '\0') return 3;
    out->pool = pool;
    if (!q) return 0;
    char *query = q + 1;
    // Both names are plain substrings of the query; each value runs to the
    // next '&' or the end.  The values are cut only after both were found.
    char *ix = strstr(query, sg_uni_req_cpIndex);
    char *op = strstr(query, sg_uni_req_opaque);
    char *ixVal = (ix && ix[sizeof sg_uni_req_cpIndex - 1] == '=') ? ix + sizeof sg_uni_req_cpIndex : nullptr;
    char *opEq = (op && op[sizeof sg_uni_req_opaque - 1] == '=') ? op + sizeof sg_uni_req_opaque - 1 : nullptr;
    if (ixVal) {
        char *e = strchr(ixVal, '&');
        if (e) *e = '\0';
        out->cpIndex = ixVal;
    }
    if (opEq) {
        char *e = strchr(opEq + 1, '&');
        if (e) *e = '\0';
        // The data is the marker followed by the value: the '=' before it
        // is overwritten.
        *opEq = marker;
        out->opaque = opEq;
    }
    return 0;
}

char *rdpa_uni_req_reply(const char *text, uint32_t *len, int32_t code, char *out)
{
    static const char tail[] = " KWINT 3.0";
    if (code != 0) return nullptr;
    const uint32_t n = *len > 243 ? 243 : *len;
    const uint32_t body = n + static_cast<uint32_t>(sizeof tail - 1);
    out[0] = static_cast<char>((body >> 8) & 0xff);
    out[1] = static_cast<char>(body & 0xff);
    memcpy(out + 2, text, n);
    memcpy(out + 2 + n, tail, sizeof tail - 1);
    *len = 2 + body;
    return out;
}
