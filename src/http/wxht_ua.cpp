// User-Agent classification, surrogate feature masks and the local header
// set through which one client's response is changed.
#include "wxht_int.h"

#include <cstring>

#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace {
int x_Contains(const wxtx *t, const char *needle)
{
    uint32_t n = static_cast<uint32_t>(strlen(needle));
    return t->len >= n && wxstrcsSubstringF(t->ptr, t->len, needle, n) != nullptr;
}

struct x_Feature {
    const char    *token;
    wxhtfmFeatures bits;
};
const x_Feature featureMap[] = {
    {"marlpost/1.0", WXHT_FM_OWNTAGS},
    {"Surrogate/1.0", WXHT_FM_SURROGATE},
    {"ESI/1.0", WXHT_FM_ESI},
    {"ESI-Inline/1.0", WXHT_FM_ESI_INLINE},
    {"ZEVAVE/1.1", WXHT_FM_ESI | WXHT_FM_ESI_INLINE | WXHT_FM_ESI_EXT1},
    {"ZEVAVE/2.0.2", WXHT_FM_ESI | WXHT_FM_ESI_INLINE | WXHT_FM_ESI_EXT1},
    {"ZEVAVE/2.0.4", WXHT_FM_ESI | WXHT_FM_ESI_INLINE | WXHT_FM_ESI_EXT1 | WXHT_FM_ESI_EXT2},
    {"ESI-INV/1.0", WXHT_FM_ESI_INV},
    {"ZKV/1.0", WXHT_FM_PEER},
    {"POST-Restore/1.0", WXHT_FM_PEER},
    {nullptr, 0}};
}  // namespace

wxhtuaT *wxhtuaParse(wxhtreqT *req, wxhtuaT *ua)
{
    if (ua->parsed) return ua;
    wxhthdrItemT *h = wxhthdrFindItemByType(&req->headers, wxhtH_UserAgent);
    if (!h) return ua;
    wxhthdrTokenT *t = nullptr;
    int r = wxhthdrGetFirstToken(&req->headers, h, &t);
    ua->parsed = 1;
    if (r != wxhtOK || !t) return ua;
    if (t->name.len >= 8 && memcmp(t->name.ptr, "Mozilla/", 8) == 0) {
        ua->browser = WXHT_UA_MOZILLA;
        if (!x_Contains(&h->value, "MSIE ") && x_Contains(&h->value, "Java/")) ua->browser = WXHT_UA_JAVA;
        wxhtvsnFromBuffer(&ua->version, t->name.ptr + 8, t->name.len - 8, 0);
        for (wxhthdrTokenT *k = t->next; k; k = k->next) {
            const char *m = k->name.len >= 5 ? wxstrcsSubstringF(k->name.ptr, k->name.len, "MSIE ", 5) : nullptr;
            if (m) {
                ua->browser = WXHT_UA_MSIE;
                uint32_t from = static_cast<uint32_t>(m - k->name.ptr) + 5;
                wxhtvsnFromBuffer(&ua->version, k->name.ptr + from, k->name.len - from, 0);
            }
            if (x_Contains(&k->name, "Windows") || x_Contains(&k->name, "WinNT")) ua->platform = WXHT_PF_WINDOWS;
            else if (x_Contains(&k->name, "SunOS")) ua->platform = WXHT_PF_SUNOS;
            else if (x_Contains(&k->name, "Linux")) ua->platform = WXHT_PF_LINUX;
        }
        return ua;
    }
    ua->browser = WXHT_UA_OTHER;
    for (; t; t = t->next) {
        if (x_Contains(&t->name, "UP.Browser/")) {
            ua->browser = WXHT_UA_UPBROWSER;
            ua->version.present = 1;
            ua->version.major = ua->version.minor = 0;
            break;
        }
    }
    return ua;
}

uint32_t        wxhtuaGetBrowser(const wxhtuaT *ua) { return ua->browser; }
const wxhtvsnT *wxhtuaGetBrowserVsn(const wxhtuaT *ua) { return &ua->version; }
uint32_t        wxhtuaGetPlatform(const wxhtuaT *ua) { return ua->platform; }

int wxhtuaIsBuggyBrowser(const wxhtuaT *ua)
{
    if (!ua || ua->browser != WXHT_UA_MSIE || ua->version.major != 5) return 0;
    return ua->version.minor == 5 || (ua->version.minor >= 50 && ua->version.minor <= 59);
}

wxhtfmFeatures wxhtfmGetFeatures(char *text)
{
    wxhtfmFeatures f = 0;
    if (!text) return 0;
    char *save = nullptr;
    // strtok_r: the same splitting without hidden state shared by threads.
    for (char *tok = strtok_r(text, " \t\"\n=", &save); tok; tok = strtok_r(nullptr, " \t\"\n=", &save)) {
        uint32_t n = static_cast<uint32_t>(strlen(tok));
        wxhtfmFeatures bits = WXHT_FM_UNKNOWN;
        for (const x_Feature *m = featureMap; m->token; ++m) {
            if (strlen(m->token) == n && wxstrciEqualF(m->token, n, tok, n)) {
                bits = m->bits;
                break;
            }
        }
        f |= bits;
    }
    return f;
}

int wxhtfmEqual(wxhtfmFeatures a, wxhtfmFeatures b) { return a == b; }
int wxhtfmOverlap(wxhtfmFeatures a, wxhtfmFeatures b) { return (a & b) != 0; }
int wxhtfmContain(wxhtfmFeatures a, wxhtfmFeatures b) { return (a & b) == b; }
int wxhtfmNonEmptyContain(wxhtfmFeatures a, wxhtfmFeatures b) { return b != 0 && (a & b) == b; }

wxhtlclT *wxhtlclNew(wxmmCtx *ctx)
{
    wxhtlclT *l = static_cast<wxhtlclT *>(wxmmMallocF(ctx, sizeof(wxhtlclT), &initValZero_wxmmg, WXMM_COMMENT));
    wxuttpl *pool = wxuttplNew(ctx, 2048);
    wxhthdrInit(&l->list, pool, ctx, 0);
    return l;
}

int wxhtlclExclude(wxhtlclT *lcl, uint32_t type)
{
    if (!lcl || type == 0 || type > wxhthdrTypeCount) return wxhtNotFound;
    lcl->excluded[type] = 1;
    return wxhtOK;
}

int wxhtlclIsExcluded(const wxhtlclT *lcl, uint32_t type)
{
    if (!lcl || type == 0 || type > wxhthdrTypeCount) return 0;
    return lcl->excluded[type];
}

int wxhtlclAddHeaderAndExclude(wxhtlclT *lcl, uint32_t type, const wxtx *pieces, uint32_t count)
{
    int r = wxhtlclExclude(lcl, type);
    if (r != wxhtOK) return r;
    return wxhtlclAddHeaderNoExclude(lcl, type, pieces, count);
}

int wxhtlclAddHeaderNoExclude(wxhtlclT *lcl, uint32_t type, const wxtx *pieces, uint32_t count)
{
    const wxtx *name = wxhthdrTypeToName(type);
    if (!lcl || !name) return wxhtInvalid;
    return wxhthdrAddHeader(&lcl->list, name, pieces, count, type, nullptr);
}

const wxtx *wxhtlclGetHeaderValue(wxhtlclT *lcl, const wxtx *name)
{
    uint32_t t = lcl ? wxhthdrNameToType(name) : 0;
    if (!t) return nullptr;
    wxhthdrItemT *it = wxhthdrFindItemByType(&lcl->list, t);
    return it ? &it->value : nullptr;
}
