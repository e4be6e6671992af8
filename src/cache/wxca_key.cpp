// Cache keys: the two hashes, equality, the printable forms and the key
// copy a document keeps.
#include <cstring>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "wxca_int.h"

namespace {
// Turns a cache key's parts into two hashes, equality answers and one printable text. The full
// hash continues from the basic one, and full equality extends basic equality in the same way. The
// getters return a stored text when there is one; otherwise they compose it through x_Compose and
// keep it in the key. The document copy runs the same composer once and points its parts into the
// result, so one allocation can carry the key. A flag records that layout, and release reads it to
// decide what to free.
bool x_Same(const wxtx &a, const wxtx &b) { return a.len == b.len && (a.len == 0 || memcmp(a.ptr, b.ptr, a.len) == 0); }

bool x_IsGet(const wxtx &m) { return m.len == 3 && memcmp(m.ptr, "GET", 3) == 0; }

char *x_Put(char *at, const wxtx &t)
{
    if (t.len) memcpy(at, t.ptr, t.len);
    return at + t.len;
}

// An empty part hands the seed back unchanged, so it leaves no trace in the hash.
uint64_t x_Hash(uint64_t seed, const wxtx &t) { return t.len ? Utl_Hash(static_cast<int32_t>(t.len), t.ptr, seed) : seed; }

const wxtx kMasked = {3, const_cast<char *>("...")};

// The printable form into buf (see wxca.h); the views of the parts within
// the text are returned through the out pointers when given.
uint32_t x_Compose(const wxcaKeyT *key, int basicOnly, const wxtx &body, char *buf, wxtx *site, wxtx *uri,
                   wxtx *bodyOut, wxtx *method, wxtx *mv)
{
    // Site shop, URI /x, method POST, body a=1 and compression give "/shop/x POST;;;a=1;;;gp", 23
    // characters. The site, URI, method and body views are set only when that part is written, so
    // callers start them out empty.
    char *p = buf;
    if (key->SiteName.len) {
        *p++ = '/';
        if (site) *site = wxtx{key->SiteName.len, p};
        p = x_Put(p, key->SiteName);
    }
    if (key->URI.len) {
        if (uri) *uri = wxtx{key->URI.len, p};
        p = x_Put(p, key->URI);
        *p++ = ' ';
    }
    if (key->Method.len && !x_IsGet(key->Method)) {
        if (method) *method = wxtx{key->Method.len, p};
        p = x_Put(p, key->Method);
        *p++ = ';';
        *p++ = ';';
        *p++ = ';';
        if (body.len) {
            if (bodyOut) *bodyOut = wxtx{body.len, p};
            p = x_Put(p, body);
            *p++ = ';';
            *p++ = ';';
        }
    }
    if (!basicOnly) {
        if (mv) *mv = wxtx{key->MultiVersion.len, p};
        p = x_Put(p, key->MultiVersion);
        if (key->Compressed) {
            *p++ = ';';
            *p++ = 'g';
            *p++ = 'p';
        }
    }
    *p = '\0';
    return static_cast<uint32_t>(p - buf);
}

uint64_t x_Size(const wxcaKeyT *key, int basicOnly, uint32_t bodyLen)
{
    // The separators, the compression suffix and the final null take at most 11 bytes, which the
    // 30 spare ones cover. Widening the first length keeps the sum from wrapping at 32 bits.
    uint64_t n = uint64_t{key->SiteName.len} + key->URI.len + key->Method.len + bodyLen + 30;
    if (!basicOnly) n += key->MultiVersion.len;
    return n;
}

// Scratch memory outside a fiber: the last block lives until the next
// request for one, which covers the log call it is made for.
void *s_lastScratch = nullptr;

void *x_Scratch(uint64_t size)
{
    if (wxmmfibGetSimStackCtx()) return wxmmfibAlloca(wxmmRequestLen(size));
    if (s_lastScratch) wxmmFreeF(s_lastScratch, WXMM_COMMENT);
    s_lastScratch = wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(size), nullptr, WXMM_COMMENT);
    return s_lastScratch;
}

bool x_BodyLoggingOn(void) { return cache_settings.enablePostBodyLogging != 0; }
}  // namespace

uint64_t wxcakeyHashBasicKey(const wxcaKeyT *key)
{
    uint64_t h = x_Hash(0, key->SiteName);
    h = x_Hash(h, key->URI);
    h = x_Hash(h, key->Method);
    return x_Hash(h, key->PostBody);
}

// Without MultiVersion and compression nothing more is mixed in, so the full hash then equals the
// basic one.
uint64_t wxcakeyHashKey(const wxcaKeyT *key)
{
    uint64_t h = x_Hash(wxcakeyHashBasicKey(key), key->MultiVersion);
    if (key->Compressed) h = Utl_Hash(1, "T", h);
    return h;
}

int wxcakeyBasicEqual(const wxcaKeyT *a, const wxcaKeyT *b)
{
    return x_Same(a->URI, b->URI) && x_Same(a->SiteName, b->SiteName) && x_Same(a->Method, b->Method) &&
           x_Same(a->PostBody, b->PostBody);
}

int wxcakeyFullEqual(const wxcaKeyT *a, const wxcaKeyT *b)
{
    return wxcakeyBasicEqual(a, b) && x_Same(a->MultiVersion, b->MultiVersion) && a->Compressed == b->Compressed;
}

// With scratch set, the body is masked and the text goes to out, which must be given. Otherwise
// out is ignored and the key itself stores the text, replacing the earlier one.
wxtx *wxcakeyComposeTraditionalKey(wxcaKeyT *key, uint32_t basicOnly, uint32_t scratch, wxtx *out)
{
    const wxtx body = scratch && key->PostBody.len ? kMasked : key->PostBody;
    const uint64_t size = x_Size(key, basicOnly, body.len);
    char *buf;
    if (scratch) {
        buf = static_cast<char *>(x_Scratch(size));
    } else {
        wxmmCtx *ctx = key->memCtx ? key->memCtx : pDefaultCtx_wxmmg;
        buf = static_cast<char *>(wxmmMallocF(ctx, wxmmRequestLen(size), nullptr, WXMM_COMMENT));
    }
    const uint32_t len = x_Compose(key, basicOnly, body, buf, nullptr, nullptr, nullptr, nullptr, nullptr);
    wxtx *slot = out;
    if (!scratch) {
        slot = basicOnly ? &key->traditionalBasicKey : &key->traditionalKey;
        // When the parts point into the key text, freeing it would leave them dangling.
        if (slot->ptr && !key->bPartsInKeyText) wxmmFreeF(slot->ptr, WXMM_COMMENT);
    }
    *slot = wxtx{len, buf};
    if (!scratch) {
        // The stored form keeps the body; the log shows it only when
        // POST-body logging is on.
        wxtx shown = *slot;
        if (key->PostBody.len && !x_BodyLoggingOn()) {
            static wxtx s_shown;
            // The inner call has scratch set and so skips this block, which ends the recursion
            // after one level.
            shown = *wxcakeyComposeTraditionalKey(key, basicOnly, 1, &s_shown);
        }
        wxlgReport_Inform(basicOnly ? 11141 : 11142, wxlgModCache, wxlgSevTrace, shown.len, shown.ptr);
    }
    return slot;
}

namespace {
wxtx *x_Get(wxcaKeyT *key, uint32_t forLog, uint32_t basicOnly)
{
    static wxtx s_masked;
    // Both getters share this one static result, so a later masked call overwrites what an earlier
    // one returned.
    if (forLog && !x_BodyLoggingOn() && key->PostBody.len)
        return wxcakeyComposeTraditionalKey(key, basicOnly, 1, &s_masked);
    wxtx *slot = basicOnly ? &key->traditionalBasicKey : &key->traditionalKey;
    // A document's basic-only copy keeps its basic form as traditionalKey.
    if (basicOnly && !slot->len && key->bPartsInKeyText && !key->MultiVersion.len && !key->Compressed)
        return &key->traditionalKey;
    // The stored text is not compared with the parts, so parts changed after composing do not show
    // in it.
    if (slot->len) return slot;
    return wxcakeyComposeTraditionalKey(key, basicOnly, 0, nullptr);
}
}  // namespace

wxtx *wxcakeyGetTraditionalKey(wxcaKeyT *key, uint32_t forLog) { return x_Get(key, forLog, 0); }

wxtx *wxcakeyGetTraditionalBasicKey(wxcaKeyT *key, uint32_t forLog) { return x_Get(key, forLog, 1); }

// An upper bound for both forms: MultiVersion is counted even when a basic-only copy drops it.
uint64_t wxcakeyTraditionalCopySize(const wxcaKeyT *src) { return x_Size(src, 0, src->PostBody.len); }

void wxcakeyCopyKeyTraditional(wxcaKeyT *dst, const wxcaKeyT *src, uint32_t basicOnly)
{
    const uint64_t size = wxcakeyTraditionalCopySize(src);
    char *buf = static_cast<char *>(wxmmMallocF(dst->memCtx, wxmmRequestLen(size), nullptr, WXMM_COMMENT));
    wxcakeyCopyKeyTraditionalInto(dst, src, basicOnly, buf);
}

// buf needs at least wxcakeyTraditionalCopySize(src) bytes and must live as long as dst's parts
// are used. Earlier pointers in dst are overwritten, not freed.
void wxcakeyCopyKeyTraditionalInto(wxcaKeyT *dst, const wxcaKeyT *src, uint32_t basicOnly, char *buf)
{
    wxtx site{}, uri{}, body{}, method{}, mv{};
    wxcaKeyT tmp = *src;
    if (basicOnly) {
        tmp.MultiVersion = WXTX_NULL;
        tmp.Compressed = 0;
    }
    const uint32_t len = x_Compose(&tmp, 0, tmp.PostBody, buf, &site, &uri, &body, &method, &mv);
    dst->SiteName = site;
    dst->URI = uri;
    dst->PostBody = body;
    // The text leaves GET out, so there is nothing to point at and the key's own buffer holds it.
    if (x_IsGet(src->Method)) {
        memcpy(dst->methodBuf, "GET", 3);
        dst->Method = wxtx{3, dst->methodBuf};
    } else {
        dst->Method = method;
    }
    dst->MultiVersion = tmp.MultiVersion.len ? mv : WXTX_NULL;
    dst->Compressed = tmp.Compressed ? 1 : 0;
    dst->traditionalKey = wxtx{len, buf};
    dst->traditionalBasicKey = WXTX_NULL;
    dst->bPartsInKeyText = 1;
}

// Frees the composed texts, and separately allocated parts when ownsParts is set. Parts inside the
// key text go with that text, whatever ownsParts says.
void wxcakeyRelease(wxcaKeyT *key, uint32_t ownsParts)
{
    auto own = [key](wxtx &t) {
        // The two inline buffers are part of the key structure, so they must not reach wxmmFreeF.
        if (t.ptr && t.ptr != key->siteNameBuf && t.ptr != key->methodBuf) wxmmFreeF(t.ptr, WXMM_COMMENT);
    };
    if (key->bPartsInKeyText) {
        own(key->traditionalKey);
        own(key->traditionalBasicKey);
    } else {
        own(key->traditionalKey);
        own(key->traditionalBasicKey);
    }
    if (!key->bPartsInKeyText && ownsParts) {
        own(key->SiteName);
        own(key->URI);
        own(key->Method);
        own(key->PostBody);
        own(key->MultiVersion);
    }
    // The context survives the wipe, so the key can be filled again from it.
    wxmmCtx *ctx = key->memCtx;
    memset(key, 0, sizeof *key);
    key->memCtx = ctx;
}
