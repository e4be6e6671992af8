// Header lists: the known-header names and their lookup by length, the
// incremental parser of received header blocks, adding, modifying,
// disabling and finding items, duplication, and the zero-copy output of a
// header block as gather-write buffers.
#include "wxht_int.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "config/xmlcfg.h"
#include "iov/writev.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

const char *const wxhthdrNames[wxhthdrTypeCount + 2] = {
    "",
#define H(n, sym, name) name,
#include "known_headers.tbl"
#undef H
    ""};

namespace {
// The numbers are an interface: they run 1 to 120 in table order, and the
// ones the code names directly must keep their values.
constexpr uint32_t kNumbers[] = {
#define H(n, sym, name) n,
#include "known_headers.tbl"
#undef H
};
constexpr bool x_InOrder()
{
    for (uint32_t i = 0; i < sizeof kNumbers / sizeof kNumbers[0]; ++i)
        if (kNumbers[i] != i + 1) return false;
    return true;
}
static_assert(sizeof kNumbers / sizeof kNumbers[0] == wxhthdrTypeCount, "120 known headers");
static_assert(x_InOrder(), "header numbers run 1 to 120 in table order");
static_assert(wxhtH_Authorization == 8 && wxhtH_QuenvarControl == 10 && wxhtH_Connection == 13, "pinned");
static_assert(wxhtH_ContentDisposition == 15 && wxhtH_ContentEncoding == 16 && wxhtH_ContentLength == 18, "pinned");
static_assert(wxhtH_ContentType == 21 && wxhtH_Cookie == 22 && wxhtH_Host == 28, "pinned");
static_assert(wxhtH_ProxyAuthorization == 44 && wxhtH_SetCookie == 52 && wxhtH_SSLClientCert == 53, "pinned");
static_assert(wxhtH_SurrogateCapability == 55 && wxhtH_TransferEncoding == 59 && wxhtH_UserAgent == 61, "pinned");
static_assert(wxhtH_TavrinCacheVersion == 68 && wxhtH_TavrinECID == 73 && wxhtH_ECIDContext == 74, "pinned");
static_assert(wxhtH_SSLClientVEnd == 120, "pinned");

struct x_Dsc {
    uint32_t type;
    wxtx     name;
    x_Dsc   *next;
};
x_Dsc  g_dsc[wxhthdrTypeCount + 1];
// The known names in chains by their length and their first and last
// letters (folded): a received name meets one to three names of its
// chain, not every name of its length.
x_Dsc *g_byKey[256];
// (Folded here as ASCII, the case table's folding, so that the chains
// do not depend on when that table is filled.)
inline uint32_t x_AsciiFold(char c)
{
    const uint8_t u = static_cast<uint8_t>(c);
    return u >= 'A' && u <= 'Z' ? u | 0x20u : u;
}
inline uint32_t x_NameKey(uint32_t len, char first, char last)
{
    return (len * 59u + x_AsciiFold(first) * 27u + x_AsciiFold(last)) & 255u;
}
int    g_dscBuilt = 0;
wxtx   g_typeNames[wxhthdrTypeCount + 1];

int x_Blank(uint8_t c) { return g_isspace_wxstr[c] != 0 || c == ' ' || c == '\t'; }

// RFC 9110 token characters.
int x_CiEq(const char *a, const char *b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (g_tolower_wxstr[static_cast<uint8_t>(a[i])] != g_tolower_wxstr[static_cast<uint8_t>(b[i])]) return 0;
    return 1;
}

wxtx x_Tx(const char *p, uint32_t n) { return wxtx{n, const_cast<char *>(p)}; }

// The first item of a known type (1 to wxhthdrTypeCount), or null.  Items
// are never unlinked, so in a list without a table the first item of the
// type in list order is the one a table would name.
inline wxhthdrItemT *x_First(const wxhthdrListT *list, uint32_t type)
{
    if (!((list->firstSet[type >> 6] >> (type & 63)) & 1)) return nullptr;
    if (list->first) return list->first[type];
    for (wxhthdrItemT *it = list->head; it; it = it->next)
        if (it->type == type) return it;
    return nullptr;
}
inline void x_SetFirst(wxhthdrListT *list, uint32_t type, wxhthdrItemT *it)
{
    if (!list->first && !list->unindexed)
        list->first = static_cast<wxhthdrItemT **>(wxmmMallocF(
            list->memCtx, static_cast<int32_t>(sizeof(wxhthdrItemT *) * (wxhthdrTypeCount + 1)), nullptr,
            WXMM_COMMENT));
    if (list->first) list->first[type] = it;
    list->firstSet[type >> 6] |= uint64_t{1} << (type & 63);
}

// Room for one line: from the pool (0x1 when it opened a block) or from the
// memory context (always 0x1: such lines are never contiguous).
char *x_LineRoom(wxhthdrListT *list, uint32_t len, uint32_t *flag)
{
    void *p = nullptr;
    if (list->pool) {
        *flag = wxuttplMalloc(list->pool, &p, len ? len : 1) ? static_cast<uint32_t>(WXHT_ITEM_NEWBLOCK) : 0u;
        if (!len) *flag = WXHT_ITEM_NEWBLOCK;   // nothing to coalesce with
        return static_cast<char *>(p);
    }
    *flag = WXHT_ITEM_NEWBLOCK;
    return static_cast<char *>(wxmmMallocF(list->memCtx, static_cast<int32_t>(len ? len : 1), nullptr, WXMM_COMMENT));
}

wxhthdrItemT *x_NewItem(wxhthdrListT *list)
{
    wxhthdrItemT *it;
    if (list->inlineUsed < 5) {
        it = &list->inlineItems[list->inlineUsed++];
        memset(it, 0, sizeof *it);
    } else {
        it = static_cast<wxhthdrItemT *>(
            wxmmMallocF(list->memCtx, sizeof(wxhthdrItemT), &initValZero_wxmmg, WXMM_COMMENT));
    }
    if (list->tail) list->tail->next = it;
    else list->head = it;
    list->tail = it;
    return it;
}

// The common end of every append: type, the Content-Length rule, index.
int x_Classify(wxhthdrListT *list, wxhthdrItemT *it, uint32_t type)
{
    it->flags |= WXHT_ITEM_RETOKEN;
    it->flags &= ~WXHT_ITEM_DISABLED;
    if (type == 0) type = wxhthdrNameToType(&it->name);
    if (type == wxhtH_ContentLength && list->parsing && x_First(list, wxhtH_ContentLength)) {
        if (!wxhtQuietParse)
            wxlgReport_Inform(12421, wxlgModHttp, wxlgSevError, static_cast<int>(it->name.len), it->name.ptr,
                              wxlgGetIPStr());
        it->type = 0;
        return wxhtInvalid;
    }
    it->type = type;
    if (type && type <= wxhthdrTypeCount && !x_First(list, type)) x_SetFirst(list, type, it);
    if (!list->parsing) it->flags |= WXHT_ITEM_ADDED;
    return wxhtOK;
}

// Builds "name: pieces\r\n" at p (room for vlen value bytes) with the
// item's flag and appends it.
int x_PutBuilt(wxhthdrListT *list, char *p, uint32_t flag, const wxtx *name, const wxtx *pieces, uint32_t count,
               uint64_t vlen, uint32_t type, wxhthdrItemT **out)
{
    uint32_t k = 0;
    if (name->len) memcpy(p, name->ptr, name->len);
    k += name->len;
    p[k++] = ':';
    p[k++] = ' ';
    uint32_t vstart = k;
    for (uint32_t i = 0; i < count; ++i) {
        if (pieces[i].len) memcpy(p + k, pieces[i].ptr, pieces[i].len);
        k += pieces[i].len;
    }
    p[k++] = '\r';
    p[k++] = '\n';
    wxhthdrItemT *it = x_NewItem(list);
    it->flags = flag;
    it->line = x_Tx(p, k);
    it->name = x_Tx(p, name->len);
    it->value = x_Tx(p + vstart, static_cast<uint32_t>(vlen));
    if (out) *out = it;
    return x_Classify(list, it, type);
}

// The same in room from the pool.
int x_AppendBuilt(wxhthdrListT *list, const wxtx *name, const wxtx *pieces, uint32_t count, uint32_t type,
                  wxhthdrItemT **out)
{
    uint64_t vlen = 0;
    for (uint32_t i = 0; i < count; ++i) vlen += pieces[i].len;
    uint64_t total = name->len + 2 + vlen + 2;
    if (total > 0x7fff0000u) return wxhtOverflow;
    uint32_t flag = 0;
    char *p = x_LineRoom(list, static_cast<uint32_t>(total), &flag);
    return x_PutBuilt(list, p, flag, name, pieces, count, vlen, type, out);
}

int x_Active(const wxhthdrItemT *it) { return !(it->flags & WXHT_ITEM_DISABLED); }
int x_Original(const wxhthdrItemT *it) { return !(it->flags & WXHT_ITEM_ADDED) || (it->flags & WXHT_ITEM_ESI); }

int x_NameEq(const wxhthdrItemT *it, const wxtx *name)
{
    return it->name.len == name->len && x_CiEq(it->name.ptr, name->ptr, name->len);
}

// The secret-bearing headers whose values never reach the event log.
int x_SecretType(uint32_t t)
{
    return t == wxhtH_Authorization || t == wxhtH_ProxyAuthorization || t == wxhtH_Cookie ||
           t == wxhtH_SetCookie || t == wxhtH_SSLClientCert;
}

// A received value that is a valid Content-Length: digits only (trailing
// blanks aside) that fit a signed 32-bit number.
int x_ValidContentLength(const wxtx *v)
{
    uint32_t n = v->len;
    while (n && (v->ptr[n - 1] == ' ' || v->ptr[n - 1] == '\t')) --n;
    if (n == 0 || n > 10) return 0;
    uint64_t x = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (v->ptr[i] < '0' || v->ptr[i] > '9') return 0;
        x = x * 10 + static_cast<uint32_t>(v->ptr[i] - '0');
    }
    return x <= 0x7fffffffu;
}

// The length of the longest prefix, in whole 8-byte words, with no
// control byte (below 0x20, or DEL); all of it when the tail is clean too.
uint32_t x_CleanPrefix(const char *s, uint32_t n)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, s + i, sizeof w);
        const uint64_t below = (w - kOnes * 0x20) & ~w & kHigh;      // a byte below 0x20
        const uint64_t d = w ^ (kOnes * 0x7f);
        const uint64_t del = (d - kOnes) & ~d & kHigh;                // a byte 0x7f
        if (below | del) return i;
    }
    if (i == n) return n;
    if (n >= 8) {
        // The tail as the last eight bytes: those before it are clean.
        uint64_t w;
        memcpy(&w, s + n - 8, sizeof w);
        const uint64_t below = (w - kOnes * 0x20) & ~w & kHigh;
        const uint64_t d = w ^ (kOnes * 0x7f);
        const uint64_t del = (d - kOnes) & ~d & kHigh;
        return (below | del) ? i : n;
    }
    for (uint32_t j = i; j < n; ++j) {
        const uint8_t u = static_cast<uint8_t>(s[j]);
        if (u < 0x20 || u == 0x7f) return i;
    }
    return n;
}

void x_BadLine(const char *p, uint32_t len)
{
    if (wxhtQuietParse) return;
    wxlgReport_Inform(12417, wxlgModHttp, wxlgSevError, wxlgGetIPStr());
    wxtx t = x_Tx(p, len);
    wxhthdrDumpToLog(&t, wxlgSevError);
}
}  // namespace

void wxhthdrInitDscByLenTab(void)
{
    memset(g_byKey, 0, sizeof g_byKey);
    for (uint32_t t = 1; t <= wxhthdrTypeCount; ++t) {
        uint32_t n = static_cast<uint32_t>(strlen(wxhthdrNames[t]));
        g_typeNames[t] = x_Tx(wxhthdrNames[t], n);
        g_dsc[t].type = t;
        g_dsc[t].name = g_typeNames[t];
        const uint32_t key = x_NameKey(n, wxhthdrNames[t][0], wxhthdrNames[t][n - 1]);
        g_dsc[t].next = g_byKey[key];
        g_byKey[key] = &g_dsc[t];
    }
    g_dscBuilt = 1;
}

uint32_t wxhthdrNameToType(const wxtx *name)
{
    if (!g_dscBuilt) wxhthdrInitDscByLenTab();
    if (wxtxIsMissingOrEmpty(name) || name->len >= 32) return 0;
    uint32_t l = name->len;
    while (l > 1 && x_Blank(static_cast<uint8_t>(name->ptr[l - 1]))) --l;
    const uint8_t last = g_tolower_wxstr[static_cast<uint8_t>(name->ptr[l - 1])];
    for (x_Dsc *d = g_byKey[x_NameKey(l, name->ptr[0], name->ptr[l - 1])]; d; d = d->next)
        if (d->name.len == l && g_tolower_wxstr[static_cast<uint8_t>(d->name.ptr[l - 1])] == last &&
            (memcmp(d->name.ptr, name->ptr, l - 1) == 0 || x_CiEq(d->name.ptr, name->ptr, l - 1)))
            return d->type;
    if (name->len > 21 && x_CiEq(name->ptr, "SSL-Client-Cert-Chain-", 22)) return wxhtH_SSLClientCert;
    return 0;
}

const wxtx *wxhthdrTypeToName(uint32_t type)
{
    if (!g_dscBuilt) wxhthdrInitDscByLenTab();
    return (type >= 1 && type <= wxhthdrTypeCount) ? &g_typeNames[type] : nullptr;
}

void wxhthdrInit(wxhthdrListT *list, wxuttpl *pool, wxmmCtx *ctx, int isRequest)
{
    // The type table and the inline items need no clearing: an entry
    // counts only with its bit, an item is cleared when taken.  The table
    // itself is taken at the first item of a known type.
    memset(static_cast<void *>(list), 0, offsetof(wxhthdrListT, inlineItems));
    list->pool = pool;
    list->memCtx = ctx;
    list->budget = 0x7fffffff;
    if (isRequest) {
        const XMLCfg_SecurityT *s = globalCfg.security;
        // Before a configuration is read the configuration's own defaults hold.
        list->lineLimit = XMLCfg_MaxSingleHeaderSize();
        uint32_t total = s ? s->maxTotalHeaderSize : 819000;
        list->budget = (total == 0 || total > 0x7fffffffu) ? 0x7fffffff : static_cast<int32_t>(total);
        list->limitsActive = 1;
    }
}

int wxhthdrFromBuffer(wxhthdrListT *list, const char *buf, uint32_t *len)
{
    list->parsing = 1;
    const uint32_t n = *len;
    if (n == 0) return wxhtIncomplete;
    const int strict = list->limitsActive != 0;
    uint32_t S = 0;
    for (;;) {
        // The blank line that ends the block.
        if (buf[S] == '\n' || buf[S] == '\r') {
            uint32_t lf = S;
            if (buf[S] == '\r') {
                if (S + 1 == n) {
                    *len = n - S;
                    return wxhtIncomplete;
                }
                if (buf[S + 1] != '\n') {
                    // A bare CR (RFC 9112 2.2): refused in requests.
                    if (strict) return wxhtInvalid;
                    while (lf < n && buf[lf] != '\n') ++lf;
                    if (lf == n) {
                        *len = n - S;
                        return wxhtIncomplete;
                    }
                } else {
                    lf = S + 1;
                }
            }
            list->parsing = 0;
            *len = n - (lf + 1);
            return wxhtOK;
        }
        // The logical line: its physical lines as long as the next begins
        // with a blank.  The limit and the NUL check cover all of it.
        uint32_t k = S, end;
        for (;;) {
            // The line's end, or a NUL before it.
            const char *lf = static_cast<const char *>(memchr(buf + k, '\n', n - k));
            const uint32_t e = lf ? static_cast<uint32_t>(lf - buf) : n;
            const char *nul = static_cast<const char *>(memchr(buf + k, '\0', e - k));
            k = nul ? static_cast<uint32_t>(nul - buf) : e;
            if (list->lineLimit && k - S > list->lineLimit) return wxhthdrTooLong(buf + S, k - S);
            if (k == n) {
                *len = n - S;
                return wxhtIncomplete;
            }
            if (buf[k] == '\0') return wxhtInvalid;
            if (k + 1 == n) {
                *len = n - S;
                return wxhtIncomplete;
            }
            if (buf[k + 1] == ' ' || buf[k + 1] == '\t') {
                ++k;
                continue;
            }
            end = k;
            break;
        }
        uint32_t logical = end - S;
        if (list->limitsActive) {
            list->budget -= static_cast<int32_t>(logical);
            if (list->budget < 0) {
                if (!wxhtQuietParse) wxlgReport_Inform(12401, wxlgModHttp, wxlgSevError, wxlgGetIPStr());
                return wxhtTotalTooLong;
            }
        }
        const char *colon = static_cast<const char *>(memchr(buf + S, ':', logical));
        if (!colon) {
            x_BadLine(buf + S, logical);
            return wxhtInvalid;
        }
        uint32_t nameLen = static_cast<uint32_t>(colon - (buf + S));
        // The line's text without its line end.
        uint32_t text = (logical > 0 && buf[end - 1] == '\r') ? logical - 1 : logical;
        // RFC 9110 5.1 / RFC 9112 5.1: in a request a field name is a
        // token, with no blank before the colon; a bare CR is invalid, and
        // so is any other control byte but a tab, in the first physical
        // line or in a continuation.
        int ok = !strict || nameLen > 0;
        if (strict && ok) {
            // A name is short: all of it is looked up, without a branch a byte.
            uint8_t all = 1;
            for (uint32_t i = 0; i < nameLen; ++i) all &= wxhtTChar.is[static_cast<uint8_t>(buf[S + i])];
            ok = all;
        }
        if (!ok) {
            x_BadLine(buf + S, logical);
            return wxhtInvalid;
        }

        // The line as it is kept and written again: a folded line becomes
        // one line (each CR and LF of a fold, and in a response each bare
        // CR, turns into a blank: RFC 9112 5.2, 2.2), and every line ends
        // in CR LF whatever ended it on the wire.  Nothing downstream ever
        // sees a line end inside a value.  The control bytes are checked
        // in the same pass.
        uint32_t flag = 0;
        const char *src = buf + S;
        // Most lines hold no control byte at all: they are found so eight
        // bytes at a time and copied whole; the others byte by byte.
        const uint32_t clean = x_CleanPrefix(src, text);
        char *p;
        if (list->textKept && clean == text && text + 1 == logical && nameLen > 0 && src[nameLen - 1] != ' ' &&
            src[nameLen - 1] != '\t') {
            // The received line is the kept line byte for byte (clean, no
            // blank before the colon, ending in CR LF) and its text stays
            // as long as the list: it is used where it is.
            p = const_cast<char *>(src);
            flag = WXHT_ITEM_NEWBLOCK;
        } else {
            p = x_LineRoom(list, text + 2, &flag);
            memcpy(p, src, clean);
            for (uint32_t i = clean; i < text; ++i) {
                const char c = src[i];
                const uint8_t u = static_cast<uint8_t>(c);
                if (u < 0x20 || u == 0x7f) {
                    if (c == '\r' || c == '\n') {
                        if (c == '\r' && src[i + 1] != '\n') ok = !strict && ok;
                        p[i] = ' ';
                        continue;
                    }
                    if (strict && c != '\t') ok = 0;
                }
                p[i] = c;
            }
            if (!ok) {
                x_BadLine(buf + S, logical);
                return wxhtInvalid;
            }
            // White space between a response's field name and its colon goes
            // (RFC 9112 5.1): the name is then read here as every client
            // downstream reads the line that is passed on, so what decides
            // the framing and the caching of the answer is what the client
            // sees.  A request with it was refused above.
            uint32_t blanks = 0;
            while (blanks < nameLen && (p[nameLen - 1 - blanks] == ' ' || p[nameLen - 1 - blanks] == '\t')) ++blanks;
            if (blanks) {
                memmove(p + nameLen - blanks, p + nameLen, text - nameLen);
                nameLen -= blanks;
                text -= blanks;
            }
            p[text] = '\r';
            p[text + 1] = '\n';
        }
        uint32_t vs = nameLen + 1;
        while (vs < text && p[vs] == ' ') ++vs;
        const uint32_t ve = text;
        wxhthdrItemT *it = x_NewItem(list);
        it->flags = flag;
        it->line = x_Tx(p, text + 2);
        it->name = x_Tx(p, nameLen);
        it->value = x_Tx(p + vs, ve >= vs ? ve - vs : 0);
        if (x_Classify(list, it, 0) != wxhtOK) {
            wxtx t = x_Tx(p, text);
            wxhthdrDumpToLog(&t, wxlgSevError);
            return wxhtInvalid;
        }
        if (strict && it->type == wxhtH_Host && x_First(list, wxhtH_Host) != it) {
            // RFC 9112 3.2: which of two hosts is meant is not knowable.
            it->type = 0;
            x_BadLine(p, text);
            return wxhtInvalid;
        }
        if (strict && it->type == wxhtH_ContentLength && !x_ValidContentLength(&it->value)) {
            // RFC 9112 6.3: a request whose length cannot be read cannot be framed.
            x_BadLine(p, logical);
            return wxhtInvalid;
        }
        S = end + 1;
        if (S >= n) {
            *len = 0;
            return wxhtIncomplete;
        }
    }
}

int wxhthdrAddHeader(wxhthdrListT *list, const wxtx *name, const wxtx *pieces, uint32_t count, uint32_t type,
                     wxhthdrItemT **out)
{
    if (out) *out = nullptr;
    if (wxtxIsMissingOrEmpty(name)) return wxhtInvalid;
    return x_AppendBuilt(list, name, pieces, count, type, out);
}

int wxhthdrAddItem(wxhthdrListT *list, uint32_t type, const wxtx *value, wxhthdrItemT **out)
{
    const wxtx *name = wxhthdrTypeToName(type);
    if (!name) {
        if (out) *out = nullptr;
        return wxhtInvalid;
    }
    return x_AppendBuilt(list, name, value, value ? 1 : 0, type, out);
}

int wxhthdrAddItemByName(wxhthdrListT *list, const wxtx *name, const wxtx *value, wxhthdrItemT **out)
{
    return wxhthdrAddHeader(list, name, value, value ? 1 : 0, 0, out);
}

int wxhthdrAddItemByNameAt(wxhthdrListT *list, char *room, const wxtx *name, const wxtx *value, wxhthdrItemT **out)
{
    if (out) *out = nullptr;
    if (!room || wxtxIsMissingOrEmpty(name)) return wxhtInvalid;
    // No flag of a block of its own: a line that follows the one before it
    // in the block goes out in one piece with it.
    return x_PutBuilt(list, room, 0, name, value, value ? 1 : 0, value ? value->len : 0, 0, out);
}

int wxhthdrModifyItem(wxhthdrListT *list, wxhthdrItemT *item, const wxtx *pieces, uint32_t count, int mode,
                      const wxtx *sep)
{
    if (!item->origLine.ptr) {
        item->origLine = item->line;
        item->origValue = item->value;
    }
    item->flags |= WXHT_ITEM_MODIFIED | WXHT_ITEM_RETOKEN;
    wxtx local[256];
    wxtx *pl = local;
    uint32_t need = count + 2;
    if (need > 256)
        pl = static_cast<wxtx *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(need * sizeof(wxtx)), nullptr,
                                             WXMM_COMMENT));
    uint32_t k = 0;
    wxtx noSep = {0, nullptr};
    if (!sep) sep = &noSep;
    if (mode == WXHT_MOD_APPEND) {
        if (item->value.len) {
            pl[k++] = item->value;
            pl[k++] = *sep;
        }
        for (uint32_t i = 0; i < count; ++i) pl[k++] = pieces[i];
    } else if (mode == WXHT_MOD_PREPEND) {
        for (uint32_t i = 0; i < count; ++i) pl[k++] = pieces[i];
        pl[k++] = *sep;
        pl[k++] = item->value;
    } else {
        for (uint32_t i = 0; i < count; ++i) pl[k++] = pieces[i];
    }
    uint64_t vlen = 0;
    for (uint32_t i = 0; i < k; ++i) vlen += pl[i].len;
    uint32_t total = static_cast<uint32_t>(item->name.len + vlen + 4);
    char *p = static_cast<char *>(wxmmMallocF(list->memCtx, static_cast<int32_t>(total), nullptr, WXMM_COMMENT));
    uint32_t w = 0;
    if (item->name.len) memcpy(p, item->name.ptr, item->name.len);
    w = item->name.len;
    p[w++] = ':';
    p[w++] = ' ';
    uint32_t vs = w;
    for (uint32_t i = 0; i < k; ++i) {
        if (pl[i].len) memcpy(p + w, pl[i].ptr, pl[i].len);
        w += pl[i].len;
    }
    p[w++] = '\r';
    p[w++] = '\n';
    if (pl != local) wxmmFreeF(pl, WXMM_COMMENT);
    item->line = x_Tx(p, w);
    item->name = x_Tx(p, item->name.len);
    item->value = x_Tx(p + vs, static_cast<uint32_t>(vlen));
    item->tokens = nullptr;
    return wxhtOK;
}

int wxhthdrModifyHeader(wxhthdrListT *list, uint32_t type, const wxtx *value, int mode, const wxtx *sep,
                        int addIfMissing, wxhthdrItemT **out)
{
    if (out) *out = nullptr;
    if (!wxhthdrTypeToName(type)) return wxhtInvalid;
    for (wxhthdrItemT *it = list->head; it; it = it->next) {
        if (it->type == type && x_Active(it)) {
            if (out) *out = it;
            return wxhthdrModifyItem(list, it, value, value ? 1 : 0, mode, sep);
        }
    }
    if (!addIfMissing) return wxhtNotFound;
    return wxhthdrAddItem(list, type, value, out);
}

namespace {
// The first token of a Cookie item with that name (case-sensitive).
const wxhthdrTokenT *x_CookieToken(wxhthdrListT *list, wxhthdrItemT *it, const wxtx *name)
{
    wxhthdrTokenT *t = nullptr;
    if (wxhthdrGetFirstToken(list, it, &t) != wxhtOK) return nullptr;
    for (; t; t = t->next)
        if (t->name.len == name->len && memcmp(t->name.ptr, name->ptr, name->len) == 0) return t;
    return nullptr;
}
}  // namespace

int wxhthdrSetRequestCookie(wxhthdrListT *list, const wxtx *name, const wxtx *value)
{
    static char eq[] = "=";
    wxtx pieces[3] = {*name, {1, eq}, value ? *value : wxtx{0, nullptr}};
    wxhthdrItemT *it = wxhthdrFindItemByToken(list, name);
    if (!it) return wxhthdrAddHeader(list, wxhthdrTypeToName(wxhtH_Cookie), pieces, 3, wxhtH_Cookie, nullptr);
    // A client sends all its cookies in one header ("a=1; b=2"): only the
    // named pair changes, the others go on as they came.
    const wxhthdrTokenT *t = x_CookieToken(list, it, name);
    if (!t) return wxhthdrModifyItem(list, it, pieces, 3, WXHT_MOD_REPLACE, nullptr);
    const char *v = it->value.ptr;
    const uint32_t n = it->value.len;
    uint32_t start = static_cast<uint32_t>(t->name.ptr - v);
    if (start > 0 && v[start - 1] == '"') --start;
    uint32_t end = start;
    for (int quoted = 0; end < n; ++end) {
        if (v[end] == '"') quoted = !quoted;
        else if (!quoted && (v[end] == ';' || v[end] == ',')) break;
    }
    while (end > start && (v[end - 1] == ' ' || v[end - 1] == '\t')) --end;
    wxtx all[5] = {{start, it->value.ptr}, pieces[0], pieces[1], pieces[2], {n - end, it->value.ptr + end}};
    return wxhthdrModifyItem(list, it, all, 5, WXHT_MOD_REPLACE, nullptr);
}

void wxhthdrDisableItem(wxhthdrListT *list, uint32_t type)
{
    for (wxhthdrItemT *it = list->head; it; it = it->next)
        if (it->type == type) it->flags |= WXHT_ITEM_DISABLED;
}

void wxhthdrEnableItem(wxhthdrListT *list, uint32_t type)
{
    wxhthdrItemT *first = nullptr;
    for (wxhthdrItemT *it = list->head; it; it = it->next) {
        if (it->type != type) continue;
        it->flags &= ~WXHT_ITEM_DISABLED;
        if (!first) first = it;
    }
    if (type >= 1 && type <= wxhthdrTypeCount && first) x_SetFirst(list, type, first);
}

wxhthdrItemT *wxhthdrFindItemByType(wxhthdrListT *list, uint32_t type)
{
    if (!list || type < 1 || type > wxhthdrTypeCount) return nullptr;
    wxhthdrItemT *it = x_First(list, type);
    if (!it || x_Active(it)) return it;
    // The index is not moved to the active item found: a list that is
    // complete (a stored response) is read by several threads at once, and
    // a find must write nothing.
    for (wxhthdrItemT *k = it->next; k; k = k->next)
        if (k->type == type && x_Active(k)) return k;
    return nullptr;
}

wxhthdrItemT *wxhthdrFindItem(wxhthdrListT *list, wxhthdrItemT *after, uint32_t type, int includeDisabled)
{
    if (type == 9999) type = after ? after->type : 0;
    for (wxhthdrItemT *it = after ? after->next : list->head; it; it = it->next)
        if ((type == 0 || it->type == type) && (includeDisabled || x_Active(it))) return it;
    return nullptr;
}

wxhthdrItemT *wxhthdrFindItemByName(wxhthdrListT *list, wxhthdrItemT *after, const wxtx *name, int includeDisabled)
{
    for (wxhthdrItemT *it = after ? after->next : list->head; it; it = it->next)
        if ((!name || x_NameEq(it, name)) && (includeDisabled || x_Active(it))) return it;
    return nullptr;
}

wxhthdrItemT *wxhthdrFindOriItemByType(wxhthdrListT *list, uint32_t type)
{
    if (type == 0 || type > wxhthdrTypeCount) return nullptr;
    for (wxhthdrItemT *it = list->head; it; it = it->next)
        if (it->type == type && x_Original(it)) return it;
    return nullptr;
}

wxhthdrItemT *wxhthdrFindOriItemByName(wxhthdrListT *list, wxhthdrItemT *after, const wxtx *name,
                                       int includeDisabled)
{
    for (wxhthdrItemT *it = after ? after->next : list->head; it; it = it->next)
        if (x_Original(it) && (!name || x_NameEq(it, name)) && (includeDisabled || x_Active(it))) return it;
    return nullptr;
}

wxhthdrItemT *wxhthdrFindItemByToken(wxhthdrListT *list, const wxtx *cookieName)
{
    for (wxhthdrItemT *it = list->head; it; it = it->next) {
        if (it->type != wxhtH_Cookie || !x_Active(it)) continue;
        wxhthdrTokenT *t = nullptr;
        if (wxhthdrGetFirstToken(list, it, &t) != wxhtOK) continue;
        for (; t; t = t->next)
            if (t->name.len == cookieName->len && memcmp(t->name.ptr, cookieName->ptr, cookieName->len) == 0)
                return it;
    }
    return nullptr;
}

wxhthdrTokenT *wxhthdrGetNextToken(wxhthdrItemT *item, wxhthdrTokenT *token)
{
    return token ? token->next : item->tokens;
}

int wxhthdrParseRawMode(const wxhthdrItemT *item) { return item->type == wxhtH_Cookie; }

const wxtx *wxhthdrGetOriValue(const wxhthdrItemT *item)
{
    return item->origLine.ptr ? &item->origValue : &item->value;
}

int wxhthdrDuplicate(wxhthdrListT *target, wxhthdrListT *source)
{
    target->parsing = 1;
    target->head = target->tail = nullptr;
    target->inlineUsed = 0;
    target->firstSet[0] = target->firstSet[1] = 0;
    // When every line fits the pool's current block they are taken from
    // it as one room: the places and flags a line at a time would give
    // them (each fits where the one before ended), for one request.
    char *room = nullptr;
    if (target->pool && target->pool->pTail) {
        uint64_t total = 0;
        for (const wxhthdrItemT *it = source->head; it; it = it->next)
            if (x_Active(it)) total += uint64_t{it->name.len} + it->value.len + 4;
        const wxuttplBlk *b = target->pool->pTail;
        if (total && total < b->size - b->used) {
            void *p = nullptr;
            (void)wxuttplMalloc(target->pool, &p, static_cast<uint32_t>(total));
            room = static_cast<char *>(p);
        }
    }
    for (wxhthdrItemT *it = source->head; it; it = it->next) {
        if (!x_Active(it)) continue;
        wxhthdrItemT *copy = nullptr;
        int r = wxhtOK;
        if (room) {
            r = x_PutBuilt(target, room, 0, &it->name, &it->value, 1, it->value.len, it->type, &copy);
            room += it->name.len + it->value.len + 4;
        } else {
            r = x_AppendBuilt(target, &it->name, &it->value, 1, it->type, &copy);
        }
        if (r != wxhtOK) {
            target->parsing = 0;
            return wxhtInvalid;
        }
    }
    target->parsing = 0;
    return wxhtOK;
}

void wxhthdrToIovec(wxhthdrListT *list, wxhtlclT *lcl, WriteV_Params *vec)
{
    for (int pass = 0; pass < 2; ++pass) {
        wxhthdrListT *l = pass == 0 ? list : (lcl ? &lcl->list : nullptr);
        if (!l) continue;
        const char *runStart = l->head ? l->head->line.ptr : nullptr;
        uint32_t runLen = 0;
        for (wxhthdrItemT *it = l->head; it; it = it->next) {
            const char *nextStart = it->next ? it->next->line.ptr : nullptr;
            int excluded = pass == 0 && wxhtlclIsExcluded(lcl, it->type);
            if (excluded || !x_Active(it)) {
                if (runLen) Net_WritevParams_AddBuffer(runStart, runLen, vec);
                runStart = nextStart;
                runLen = 0;
            } else if (it->flags & WXHT_ITEM_MODIFIED) {
                if (runLen) Net_WritevParams_AddBuffer(runStart, runLen, vec);
                Net_WritevParams_AddBuffer(it->line.ptr, it->line.len, vec);
                runStart = nextStart;
                runLen = 0;
            } else if ((it->flags & WXHT_ITEM_NEWBLOCK) || runStart + runLen != it->line.ptr) {
                // A new pool block, or a line that does not follow the run
                // (the run is only ever extended over adjacent bytes).
                if (runLen) Net_WritevParams_AddBuffer(runStart, runLen, vec);
                runStart = it->line.ptr;
                runLen = it->line.len;
            } else {
                runLen += it->line.len;
            }
        }
        if (runLen) Net_WritevParams_AddBuffer(runStart, runLen, vec);
    }
    static const char crlf[] = "\r\n";
    Net_WritevParams_AddBuffer(crlf, 2, vec);
}

int wxhthdrTooLong(const char *line, uint32_t len)
{
    if (wxhtQuietParse) return wxhtLineTooLong;
    char text[160];
    uint32_t shown = len < 31 ? len : 31;
    char head[32];
    // Only printable bytes: the text goes to the event log.
    for (uint32_t i = 0; i < shown; ++i) {
        uint8_t c = static_cast<uint8_t>(line[i]);
        head[i] = (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
    }
    head[shown] = '\0';
    // The shown beginning of a credential header stops at its name.
    const char *colon = strchr(head, ':');
    if (colon) {
        wxtx nm = x_Tx(head, static_cast<uint32_t>(colon - head));
        if (x_SecretType(wxhthdrNameToType(&nm))) head[colon - head + 1] = '\0';
    }
    snprintf(text, sizeof text, "%s... (%d bytes)", head, static_cast<int>(len > 99999 ? 99999 : len));
    wxlgReport_Inform(12400, wxlgModHttp, wxlgSevError, text, wxlgGetIPStr());
    return wxhtLineTooLong;
}

void wxhthdrDumpToLog(const wxtx *text, int severity)
{
    if (wxtxIsMissing(text)) return;
    // Control bytes are escaped so a received text cannot forge log lines;
    // the values of credential and cookie headers are replaced by their
    // length.
    char out[600];
    uint32_t o = 0, i = 0, n = text->len;
    const char *p = text->ptr;
    uint32_t nameEnd = 0;
    while (nameEnd < n && p[nameEnd] != ':' && !x_Blank(static_cast<uint8_t>(p[nameEnd]))) ++nameEnd;
    wxtx nm = x_Tx(p, nameEnd);
    uint32_t keep = x_SecretType(wxhthdrNameToType(&nm)) ? nameEnd : n;
    for (i = 0; i < keep && o + 4 < 512; ++i) {
        uint8_t c = static_cast<uint8_t>(p[i]);
        if (c >= 0x20 && c < 0x7f && c != '%') out[o++] = static_cast<char>(c);
        else o += static_cast<uint32_t>(snprintf(out + o, sizeof out - o, "%%%02X", c));
    }
    if (keep < n) o += static_cast<uint32_t>(snprintf(out + o, sizeof out - o, " [%u bytes not shown]", n - keep));
    else if (i < n) o += static_cast<uint32_t>(snprintf(out + o, sizeof out - o, "..."));
    wxlgReport_Inform(12419, wxlgModHttp, severity, static_cast<int>(o), out);
}
