// Configuration load: parsing and checking marlpost.xml, the document
// walk, finding this server's CACHE element, the exception frames and the
// getters through which every walker reads attribute values.
#include "xmlcfg.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgen.h>
#include <mutex>
#include <strings.h>
#include <unistd.h>

#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "process/wxproc.h"
#include "utl/wxut.h"
#include "vek.h"

// XMLCfg_LoadConfig fills this and XMLCfg_FreeConfig clears it. Its records live in the pool named
// by memCtx, so pointers taken from it end with XMLCfg_FreeConfig.
XMLCfg_GlobalT globalCfg;
ServPrefsT g_ServPrefs;

// Points at s_indexedRules while a walk runs and is null again afterwards. x_Refused reads it to
// tell whether there is an array to free.
PA_PointerArray *indexedCacheabilityRules;
uint32_t         cacheabilityRuleIndex;
// These two are borrowed nodes of the parsed document, noted during the walk for x_ApplyTweaks.
// They are cleared when the walk ends, because the document is freed soon after.
VezNode         *s_pGeneralTweakInfoNode;
VezNode         *s_pCacheTweakInfoNode;
// Scratch context that lives for one XMLCfg_ProcessQuenvarConfig call. Whatever must outlast that
// call belongs in the walk's mctx.
wxmmCtx         *s_pConfigTempCtx;

namespace {
PA_PointerArray s_indexedRules;

const uint8_t kZero = 0;

// The copy makes an error's text independent of the buffers of the code that raised it. Null stays
// null.
char *x_DefaultCopy(const char *text)
{
    return text ? wxstrzCopyToMemctxF(pDefaultCtx_wxmmg, text) : nullptr;
}
}  // namespace

// ---------------------------------------------------------------------------
// Error contexts, raising and reporting
// ---------------------------------------------------------------------------

XMLCfg_ErrorContext *NODE_ATTR_AND_VALUE(VezNode *element, const char *attribute, const char *value)
{
    auto *e = static_cast<XMLCfg_ErrorContext *>(
        wxmmMallocF(pDefaultCtx_wxmmg, sizeof(XMLCfg_ErrorContext), &kZero, WXMM_COMMENT));
    // Only the node pointer is kept, so the context can be used just as long as the document
    // exists. The two strings are copies of its own.
    e->element = element;
    e->attribute = x_DefaultCopy(attribute);
    e->value = x_DefaultCopy(value);
    return e;
}

XMLCfg_ErrorContext *NODE_AND_ATTR(VezNode *element, const char *attribute)
{
    return NODE_ATTR_AND_VALUE(element, attribute, nullptr);
}

// Frees the two copies and the context but not the element, which belongs to the document. A null
// context is accepted.
void XMLCfg_FreeErrorContext(XMLCfg_ErrorContext *ectx)
{
    if (!ectx) return;
    if (ectx->attribute) wxmmFreeF(ectx->attribute, WXMM_COMMENT);
    if (ectx->value) wxmmFreeF(ectx->value, WXMM_COMMENT);
    wxmmFreeF(ectx, WXMM_COMMENT);
}

void XMLCfg_Throw(pdehCtx *ex, const char *key, XMLCfg_ErrorContext *ectx, const char *file, int line)
{
    pdehpdt(ex, key, ectx, static_cast<int>(sizeof(XMLCfg_ErrorContext)), file, line);
}

int XMLCfg_GuardedCall(pdehCtx *ex, void (*fn)(pdehCtx *ex, void *arg), void *arg, const char **key,
                       XMLCfg_ErrorContext **ectx)
{
    // The frame lives on this function's stack, so it has to be taken off on both ways out;
    // otherwise ex would go on pointing at a dead frame.
    pdehFrame frame;
    pdehpinf(ex, &frame);
    // Arming gives zero; when fn raises, control comes back here with a true result. Key and
    // context pass to the caller, who frees the context with XMLCfg_FreeErrorContext.
    if (PDEH_ARM(frame)) {
        if (key) *key = frame.key;
        if (ectx) *ectx = static_cast<XMLCfg_ErrorContext *>(frame.errCtx);
        pdehptrf(ex, &frame);
        return 1;
    }
    // A normal return gives 0 and leaves *key and *ectx as the caller set them, so the caller
    // should preset both to null.
    fn(ex, arg);
    pdehptrf(ex, &frame);
    return 0;
}

const char *XMLCfg_NodeName(const VezNode *node)
{
    const char *n = node ? static_cast<const char *>(VezGetNodeName(node)) : nullptr;
    if (!n) return "";
    // Elements may carry a namespace prefix; the walkers name them by
    // their local part.
    const char *colon = strchr(n, ':');
    // "cfg:SITE" gives "SITE". The result points into the node's own name and must not be freed.
    return colon ? colon + 1 : n;
}

char *XMLCfg_ElementPath(VezNode *element)
{
    // Runs from the element up to the root, so a HOST gives "HOST<-GENERAL<-" followed by the
    // root's name. A null element gives an empty string. The caller frees the result.
    wxstrzsb sb;
    wxstrzsbInit(&sb);
    for (VezNode *n = element; n && VezGetNodeType(n) == 1; n = VezGetParentNode(n)) {
        if (n != element) wxstrzsbAppendString(&sb, "<-");
        wxstrzsbAppendString(&sb, XMLCfg_NodeName(n));
    }
    char *path = wxstrzCopyToMemctxF(pDefaultCtx_wxmmg, sb.pBuf ? sb.pBuf : "");
    wxstrzsbFree(&sb);
    return path;
}

void PrintExceptionInfo(const char *cfgPath, const XMLCfg_ErrorContext *ectx, const char *key, VezCtx *)
{
    char *path = XMLCfg_ElementPath(ectx ? ectx->element : nullptr);
    wxlgReport_Inform(13113, wxlgModConfig, wxlgSevError, cfgPath ? cfgPath : "NULL", key ? key : "NULL",
                      ectx && ectx->attribute ? ectx->attribute : "NULL",
                      ectx && ectx->value ? ectx->value : "NULL", path);
    // A line number of 0 counts as unknown, and the second report is then left out.
    if (const uint32_t line = VezGetNodeLine(ectx ? ectx->element : nullptr))
        wxlgReport_Inform(13137, wxlgModConfig, wxlgSevError, XMLCfg_NodeName(ectx->element), line,
                          cfgPath ? cfgPath : "NULL");
    wxmmFreeF(path, WXMM_COMMENT);
}

// ---------------------------------------------------------------------------
// Document helpers
// ---------------------------------------------------------------------------

VezNode *XMLCfg_FirstChildElement(VezNode *node, const char *name)
{
    // Node type 1 is an element; text and comments are stepped over. A null name accepts the first
    // element of whatever name, and a null node gives null.
    for (VezNode *c = node ? VezGetFirstChild(node) : nullptr; c; c = VezGetNextSibling(c))
        if (VezGetNodeType(c) == 1 && (!name || strcmp(XMLCfg_NodeName(c), name) == 0)) return c;
    return nullptr;
}

VezNode *XMLCfg_NextSiblingElement(VezNode *node, const char *name)
{
    // Begins behind node itself, so a loop opened with XMLCfg_FirstChildElement visits each match
    // once, in document order.
    for (VezNode *c = node ? VezGetNextSibling(node) : nullptr; c; c = VezGetNextSibling(c))
        if (VezGetNodeType(c) == 1 && (!name || strcmp(XMLCfg_NodeName(c), name) == 0)) return c;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Getters
// ---------------------------------------------------------------------------

namespace {
// A refusal's key travels as the raised key, which nobody frees, and a
// refused document no longer ends the process (the administration server
// checks documents and goes on): so each formatted key is kept once, for
// the life of the process, and a key formed again is the kept one.  Its
// values are the readers' own bounds, so there are few of them.
struct x_KeptKey {
    x_KeptKey *next;
    // Declared with one byte but allocated to the key's length plus its null, so node and text
    // form one block.
    char text[1];
};
x_KeptKey *x_keptKeys = nullptr;
std::mutex x_keptKeysLock;

const char *x_FormatKey(size_t size, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
const char *x_FormatKey(size_t size, const char *fmt, ...)
{
    char text[128];
    va_list ap;
    va_start(ap, fmt);
    // size counts the terminating null, and an overlong key is cut. Bounds 1 and 9 give
    // "marlpost:cfg:out_of_range(1, 9)".
    vsnprintf(text, size < sizeof text ? size : sizeof text, fmt, ap);
    va_end(ap);
    // Held over search and insertion together; otherwise two threads forming the same key could
    // both miss it and add it twice. Nodes are never removed, so the returned text stays valid
    // after the lock is released.
    const std::lock_guard<std::mutex> hold(x_keptKeysLock);
    for (const x_KeptKey *k = x_keptKeys; k; k = k->next)
        if (strcmp(k->text, text) == 0) return k->text;
    const size_t len = strlen(text);
    auto *k = static_cast<x_KeptKey *>(
        wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(offsetof(x_KeptKey, text) + len + 1), &kZero, WXMM_COMMENT));
    // The fallback is a literal, so nobody has to free it either; the bounds are lost but the
    // refusal still goes out.
    if (!k) return "marlpost:cfg:invalid_value";
    memcpy(k->text, text, len + 1);
    k->next = x_keptKeys;
    x_keptKeys = k;
    return k->text;
}

// Declared as not returning, so the getters can go on to use their parsed value after it, or end
// with it, without a return of their own.
[[noreturn]] void x_Invalid(pdehCtx *ex, const char *key, VezNode *element, const char *name, const char *text)
{
    XMLCFG_THROW(ex, key, NODE_ATTR_AND_VALUE(element, name, text));
}

// Strict unsigned decimal: optional blanks around, digits only, no sign,
// and no value past max (nothing is truncated).  1 with the value, or 0.
int x_ParseUnsigned(const char *text, uint64_t max, uint64_t *out, int hex)
{
    if (!text) return 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t') ++p;
    uint64_t v = 0;
    int digits = 0;
    for (;; ++p) {
        unsigned d;
        if (*p >= '0' && *p <= '9') d = static_cast<unsigned>(*p - '0');
        else if (hex && *p >= 'a' && *p <= 'f') d = static_cast<unsigned>(*p - 'a' + 10);
        else if (hex && *p >= 'A' && *p <= 'F') d = static_cast<unsigned>(*p - 'A' + 10);
        else break;
        uint64_t base = hex ? 16 : 10;
        // Checks before multiplying, so v cannot wrap. With a maximum of 4294967295 and v at
        // 429496729, a next digit 5 is accepted, while 6 lowers the quotient to 429496728 and is
        // refused.
        if (v > (max - d) / base) return 0;
        v = v * base + d;
        ++digits;
    }
    while (*p == ' ' || *p == '\t') ++p;
    // At least one digit is needed and nothing may follow the closing blanks: " 12 " gives 12,
    // while "12x" and "1 2" are refused. *out is written on success only.
    if (!digits || *p) return 0;
    *out = v;
    return 1;
}
}  // namespace

// Tests for null only, so an attribute with empty text passes. A missing one raises, so callers
// need no null test. The text belongs to the document; what must outlive it goes through
// XMLCfg_CopyRequiredAttribute.
const char *XMLCfg_GetRequiredAttribute(pdehCtx *ex, VezNode *element, const char *name)
{
    const char *v = element ? static_cast<const char *>(VezGetAttribute(element, name)) : nullptr;
    if (!v) XMLCFG_THROW(ex, "marlpost:cfg:nullparam", NODE_AND_ATTR(element, name));
    return v;
}

char *XMLCfg_CopyRequiredAttribute(pdehCtx *ex, VezNode *element, const char *name, wxmmCtx *mctx)
{
    return wxstrzCopyToMemctxF(mctx, XMLCfg_GetRequiredAttribute(ex, element, name));
}

char *XMLCfg_CopyAttribute(VezNode *element, const char *name, wxmmCtx *mctx)
{
    // Absence raises nothing here; null tells the caller to choose a default, as
    // x_InvalidationIndex does.
    const char *v = element ? static_cast<const char *>(VezGetAttribute(element, name)) : nullptr;
    return v ? wxstrzCopyToMemctxF(mctx, v) : nullptr;
}

uint32_t GetUnsignedInteger(pdehCtx *ex, const char *text, VezNode *element, const char *name)
{
    uint64_t v;
    if (!x_ParseUnsigned(text, UINT32_MAX, &v, 0))
        x_Invalid(ex, "marlpost:cfg:invalid_unsigned_integer", element, name, text);
    return static_cast<uint32_t>(v);
}

uint32_t GetRequiredUnsignedInteger(pdehCtx *ex, VezNode *element, const char *name)
{
    return GetUnsignedInteger(ex, XMLCfg_GetRequiredAttribute(ex, element, name), element, name);
}

uint32_t GetUnsignedIntegerInRange(pdehCtx *ex, VezNode *element, const char *name, uint32_t lower, uint32_t upper)
{
    // Both bounds are accepted values. For 1 to 9, "10" parses and is then refused as
    // out_of_range(1, 9), while "ten" already fails as invalid_unsigned_integer.
    const char *text = XMLCfg_GetRequiredAttribute(ex, element, name);
    uint32_t v = GetUnsignedInteger(ex, text, element, name);
    if (v < lower || v > upper)
        x_Invalid(ex, x_FormatKey(98, "marlpost:cfg:out_of_range(%u, %u)", lower, upper), element, name, text);
    return v;
}

uint32_t GetRequiredUnsignedIntegerWithMinimum(pdehCtx *ex, VezNode *element, const char *name, uint32_t minimum)
{
    const char *text = XMLCfg_GetRequiredAttribute(ex, element, name);
    uint32_t v = GetUnsignedInteger(ex, text, element, name);
    if (v < minimum) x_Invalid(ex, x_FormatKey(95, "marlpost:cfg:less_than_min(%u)", minimum), element, name, text);
    return v;
}

uint32_t GetUnsignedHexInteger(pdehCtx *ex, const char *text, VezNode *element, const char *name)
{
    // The prefix chooses the base: "0x1F" gives 31, while "1F" is read as decimal and refused.
    if (text && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Hexadecimal values stay below 0x80000000.
        uint64_t v;
        if (!x_ParseUnsigned(text + 2, 0x7fffffffu, &v, 1))
            x_Invalid(ex, "marlpost:cfg:invalid_unsigned_integer", element, name, text);
        return static_cast<uint32_t>(v);
    }
    return GetUnsignedInteger(ex, text, element, name);
}

uint16_t GetPortNum(pdehCtx *ex, const char *text, VezNode *element, const char *name)
{
    // Parsed with the widest limit so that syntax and range errors share one key: "0", "70000" and
    // "http" are each refused as invalid_port_num. The range test also makes the 16-bit cast
    // exact.
    uint64_t v;
    if (!x_ParseUnsigned(text, UINT64_MAX, &v, 0) || v < 1 || v > 65535)
        x_Invalid(ex, "marlpost:cfg:invalid_port_num", element, name, text);
    return static_cast<uint16_t>(v);
}

uint16_t GetValidity(pdehCtx *ex, const char *text, VezNode *element, const char *name)
{
    // The wide limit lets 11 or 5000 reach the range test and be reported as out of range; text
    // that is no number gets the other key.
    uint64_t v;
    if (!x_ParseUnsigned(text, UINT64_MAX, &v, 0))
        x_Invalid(ex, "marlpost:cfg:invalid_unsigned_integer", element, name, text);
    if (v > 10) x_Invalid(ex, "marlpost:cfg:out_of_range(0, 10)", element, name, text);
    return static_cast<uint16_t>(v);
}

int SiteUrlPrefixValid(pdehCtx *ex, const char *text, VezNode *element, const char *name)
{
    // Null passes, but empty text is refused, because its first character is the terminating null
    // and not "/". The result is 1 whenever the call returns.
    if (text && text[0] != '/') x_Invalid(ex, "marlpost:cfg:invalid_value", element, name, text);
    return 1;
}

int MappingUrlPrefixValid(pdehCtx *ex, const char *text, VezNode *element, const char *name)
{
    if (text && text[0] != '/' && text[0] != '*') x_Invalid(ex, "marlpost:cfg:invalid_value", element, name, text);
    return 1;
}

int64_t GetUb8Integer(pdehCtx *ex, const char *text, VezNode *element, const char *name)
{
    // An unsigned 64-bit setting: a sign or a value past the signed range
    // is refused rather than wrapped.
    uint64_t v;
    if (!x_ParseUnsigned(text, static_cast<uint64_t>(INT64_MAX), &v, 0))
        x_Invalid(ex, "marlpost:cfg:invalid_unsigned_integer", element, name, text);
    return static_cast<int64_t>(v);
}

int64_t GetRequiredUb8Integer(pdehCtx *ex, VezNode *element, const char *name)
{
    return GetUb8Integer(ex, XMLCfg_GetRequiredAttribute(ex, element, name), element, name);
}

uint32_t XMLCfg_GetRequiredYesNo(pdehCtx *ex, VezNode *element, const char *name)
{
    const char *text = XMLCfg_GetRequiredAttribute(ex, element, name);
    // Letter case does not matter, so "yes" and "Yes" both give 1. Other words raise, which is why
    // no return follows.
    if (strcasecmp(text, "YES") == 0) return 1;
    if (strcasecmp(text, "NO") == 0) return 0;
    x_Invalid(ex, "marlpost:cfg:invalid_value", element, name, text);
}

uint64_t XMLCfg_DefaultOnly(pdehCtx *ex, VezNode *element, const char *name, uint64_t got, uint64_t dflt)
{
    // got and dflt may be the setting's values or a plain 0 or 1 test, as x_InvalidationIndex
    // uses. A refusal quotes the attribute's own text, not got.
    if (got == dflt) return got;
    const char *text = element ? static_cast<const char *>(VezGetAttribute(element, name)) : nullptr;
    x_Invalid(ex, "marlpost:cfg:invalid_value", element, name, text);
}

// ---------------------------------------------------------------------------
// Addresses and masks
// ---------------------------------------------------------------------------

int SetAddr_higher_bits(uint32_t family, int bits, wxnetBinAddrT *mask)
{
    // Family 2 takes up to 32 bits and family 10 up to 128. On a refused count or family the
    // result is 0 and *mask is left as it was.
    int max;
    if (family == 2) max = 32;
    else if (family == 10) max = 128;
    else {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, family, wxdgasrtEnd);
        return 0;
    }
    if (bits < 0 || bits > max) return 0;
    memset(mask, 0, sizeof *mask);
    mask->family = family;
    // Fills from the most significant bit: 20 bits give the bytes 255, 255, 240, 0, and a count of
    // 0 leaves the address bytes zero.
    for (int i = 0; i < bits; ++i) mask->addr[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    return 1;
}

namespace {
int x_CountChar(const char *s, size_t n, char c)
{
    int k = 0;
    for (size_t i = 0; i < n; ++i)
        if (s[i] == c) ++k;
    return k;
}

// A dotted IPv4 text whose third byte is 0 must give all four parts.
int x_ShortIPv4(const wxnetBinAddrT *a, const char *text, size_t len)
{
    return a->family == 2 && a->addr[2] == 0 && x_CountChar(text, len, '.') != 3;
}
}  // namespace

// Takes an address alone, with a bit count, with a dotted or IPv6 mask, or with wildcards. The
// result is built in r and copied when complete, so *out is untouched if the text is refused.
void GetIPAddressMask(pdehCtx *ex, const char *text, VezNode *element, const char *name, XMLCfg_IPAddrMaskT *out)
{
    if (!text) x_Invalid(ex, "marlpost:cfg:invalid_ip_address", element, name, text);
    char addrText[128], maskText[128];
    const char *slash = strchr(text, '/');
    size_t alen = slash ? static_cast<size_t>(slash - text) : strlen(text);
    // Each part must fit its 128-byte buffer with the terminating null, so 127 characters is the
    // longest; the test has to come before the copies.
    if (alen >= sizeof addrText || (slash && strlen(slash + 1) >= sizeof maskText))
        x_Invalid(ex, "marlpost:cfg:invalid_ip_address", element, name, text);
    memcpy(addrText, text, alen);
    addrText[alen] = '\0';
    if (slash) snprintf(maskText, sizeof maskText, "%s", slash + 1);

    XMLCfg_IPAddrMaskT r;
    memset(&r, 0, sizeof r);
    if (wxnetAddrPtoN(addrText, &r.addr, 0, 1, 0) != 0) {
        // Wildcards are tried only after the plain parse has failed and only without a slash,
        // because the conversion supplies the mask as well as the address.
        if (!slash && strchr(text, '*') && IsValidConvertIPWithWildCard(addrText, &r.addr, &r.mask)) {
            *out = r;
            return;
        }
        x_Invalid(ex, "marlpost:cfg:invalid_ip_address", element, name, text);
    }
    static const uint8_t kAllOnes[4] = {255, 255, 255, 255};
    if (r.addr.family == 2 && (memcmp(r.addr.addr, kAllOnes, 4) == 0 || x_ShortIPv4(&r.addr, addrText, alen)))
        x_Invalid(ex, "marlpost:cfg:invalid_ip_address", element, name, text);

    if (!slash) {
        SetAddr_higher_bits(r.addr.family, r.addr.family == 2 ? 32 : 128, &r.mask);
    } else if (strchr(maskText, ':')) {
        wxnetBinAddrT m6;
        if (wxnetAddrPtoN(maskText, &m6, 10, 0, 1) != 0 || m6.family != 10)
            x_Invalid(ex, "marlpost:cfg:invalid_ip_address", element, name, text);
        if (r.addr.family == 2) {
            int mapped = 1;
            for (int i = 0; i < 12; ++i)
                if (m6.addr[i] != 0xff) mapped = 0;
            // Twelve leading 0xff bytes mean that only the last four matter, and these serve as
            // the IPv4 mask: ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00 becomes 255.255.255.0.
            if (mapped) {
                memset(&r.mask, 0, sizeof r.mask);
                r.mask.family = 2;
                memcpy(r.mask.addr, m6.addr + 12, 4);
            } else {
                uint8_t v4[4];
                memcpy(v4, r.addr.addr, 4);
                memset(&r.addr, 0, sizeof r.addr);
                r.addr.family = 10;
                r.addr.addr[10] = r.addr.addr[11] = 0xff;
                memcpy(r.addr.addr + 12, v4, 4);
                r.mask = m6;
            }
        } else {
            r.mask = m6;
        }
    } else if (strchr(maskText, '.')) {
        wxnetBinAddrT m4;
        if (wxnetAddrPtoN(maskText, &m4, 2, 0, 1) != 0 || m4.family != 2 ||
            x_ShortIPv4(&m4, maskText, strlen(maskText)))
            x_Invalid(ex, "marlpost:cfg:invalid_ip_address", element, name, text);
        if (r.addr.family == 10) {
            memset(&r.mask, 0, sizeof r.mask);
            SetAddr_higher_bits(10, 96, &r.mask);
            memcpy(r.mask.addr + 12, m4.addr, 4);
        } else {
            memset(&r.mask, 0, sizeof r.mask);
            r.mask = m4;
        }
    } else {
        uint64_t bits;
        // The limit of 1000 only keeps the number within int; SetAddr_higher_bits applies the
        // family's real limit. The parser would skip a leading space, so that is refused
        // separately.
        if (!x_ParseUnsigned(maskText, 1000, &bits, 0) || maskText[0] == ' ')
            x_Invalid(ex, "marlpost:cfg:invalid_ip_address", element, name, text);
        int b = static_cast<int>(bits);
        if (r.addr.family == 2 && strchr(addrText, ':') && b > 96) b -= 96;
        if (!SetAddr_higher_bits(r.addr.family, b, &r.mask))
            x_Invalid(ex, "marlpost:cfg:invalid_ip_address", element, name, text);
    }
    *out = r;
}

// ---------------------------------------------------------------------------
// Sort comparators
// ---------------------------------------------------------------------------

int XMLCfg_CompareRequestHeaders(const char *a, const char *b)
{
    // Null sorts like an empty string, and the result is brought to -1, 0 or 1.
    int c = strcmp(a ? a : "", b ? b : "");   // strcmp compares as unsigned char
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int XMLCfg_CompareCookies(const char *a, const char *b) { return XMLCfg_CompareRequestHeaders(a, b); }

int XMLCfg_CompareHttpHeaderStructs(const void *a, const void *b)
{
    // The arguments are slots of an array of record pointers, hence the two steps. The name
    // pointer must remain the record's first member, or this cast reads something else.
    const char *const *ra = *static_cast<const char *const *const *>(a);
    const char *const *rb = *static_cast<const char *const *const *>(b);
    return XMLCfg_CompareRequestHeaders(ra[0], rb[0]);
}

int XMLCfg_CompareMVCookieStructs(const void *a, const void *b)
{
    // Here the sort key is the record's second pointer, so the first two members must keep their
    // places.
    const char *const *ra = *static_cast<const char *const *const *>(a);
    const char *const *rb = *static_cast<const char *const *const *>(b);
    return XMLCfg_CompareCookies(ra[1], rb[1]);
}

// ---------------------------------------------------------------------------
// This server's CACHE element
// ---------------------------------------------------------------------------

int XMLCfg_PathsEqual(const char *a, const char *b)
{
    if (!a || !b) return 0;
    size_t la = strlen(a), lb = strlen(b);
    // Letter case is ignored and one trailing slash is forgiven: "/opt/web/" equals "/opt/web".
    // Lengths that differ by two or more are unequal without a comparison.
    if (la == lb) return strcasecmp(a, b) == 0;
    if (la == lb + 1 && a[la - 1] == '/') return strncasecmp(a, b, lb) == 0;
    if (lb == la + 1 && b[lb - 1] == '/') return strncasecmp(a, b, la) == 0;
    return 0;
}

namespace {
int x_FirstAddr(const char *host, uint32_t family, wxnetBinAddrT *out)
{
    wxnetAddrListT *list = nullptr;
    uint32_t count = 0;
    wxnetErrT err;
    if (wxnetAddrResolve(host, "80", 0, family, &list, &count, &err, nullptr, nullptr) != 0) return 0;
    uint32_t n = wxnetAddrGet(list, out, 1);
    wxnetAddrRel(list);
    return n == 1;
}

int x_SameHost(const wxnetBinAddrT *a, const wxnetBinAddrT *b)
{
    if (a->family == b->family) return memcmp(a->addr, b->addr, a->family == 2 ? 4 : 16) == 0;
    const wxnetBinAddrT *v6 = a->family == 10 ? a : b;
    const wxnetBinAddrT *v4 = a->family == 10 ? b : a;
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return memcmp(v6->addr, kMapped, 12) == 0 && memcmp(v6->addr + 12, v4->addr, 4) == 0;
}

const char *x_Attr(VezNode *e, const char *name) { return static_cast<const char *>(VezGetAttribute(e, name)); }
}  // namespace

// Both programs decide with this one function, so they always take the same
// CACHE element: the component name is compared byte for byte (letter case
// counts) and the resolved addresses without their IPv6 scope ids.
int XMLCfg_IsMyCache(VezNode *cache, const char *hostName, const char *productHome, const char *instanceHome,
                     const char *componentName)
{
    int byInstance = 0;
    // When instance home and component name are both known they replace the TAVRINHOME comparison;
    // otherwise TAVRINHOME decides. The host has to match in either case.
    if (instanceHome && componentName) {
        const char *ti = x_Attr(cache, "TAVRININSTANCE");
        const char *cn = x_Attr(cache, "COMPONENTNAME");
        if (!XMLCfg_PathsEqual(ti, instanceHome) || !cn || strcmp(cn, componentName) != 0) return 0;
        byInstance = 1;
    }
    // productHome is required even when the instance has matched, so without it no CACHE element
    // is taken.
    if (!productHome || !hostName) return 0;
    if (!byInstance && !XMLCfg_PathsEqual(x_Attr(cache, "TAVRINHOME"), productHome)) return 0;
    const char *host = x_Attr(cache, "HOSTNAME");
    if (!host) return 0;
    if (strcasecmp(host, hostName) == 0) return 1;

    // 0 sets no family limit. Only an IPV6 child that is not enabled narrows both lookups to IPv4;
    // a missing child leaves them open.
    uint32_t family = 0;
    VezNode *ipv6 = XMLCfg_FirstChildElement(cache, "IPV6");
    if (ipv6) {
        const char *en = x_Attr(ipv6, "ENABLED");
        if (!en || strcasecmp(en, "YES") != 0) family = 2;
    }
    wxnetBinAddrT a, b;
    if (!x_FirstAddr(host, family, &a) || !x_FirstAddr(hostName, family, &b)) return 0;
    return x_SameHost(&a, &b);
}

namespace {
const char *x_Env(const char *v) { return v && *v ? v : nullptr; }

void x_LocalHostName(char *buf, size_t size)
{
    // gethostname may leave a cut name unterminated, so the last byte is set by hand. On failure
    // the name is empty, which the callers turn into null.
    if (gethostname(buf, size - 1) != 0) buf[0] = '\0';
    buf[size - 1] = '\0';
}
}  // namespace

VezNode *XMLCfg_GetMyCacheNode(VezCtx *pctx, uint32_t *index)
{
    char host[256];
    x_LocalHostName(host, sizeof host);
    const char *home = x_Env(Env_GetTavrinHome());
    const char *inst = x_Env(Env_GetInstanceHome());
    const char *comp = x_Env(Env_GetComponentName());
    // Counts from 1 over the CACHE elements, the same numbering x_WalkChild passes on as position.
    // The first match is returned; without one, *index is not written.
    uint32_t count = 0;
    VezNode *root = VezGetDocumentElement(pctx);
    for (VezNode *c = XMLCfg_FirstChildElement(root, "CACHE"); c; c = XMLCfg_NextSiblingElement(c, "CACHE")) {
        ++count;
        if (XMLCfg_IsMyCache(c, host[0] ? host : nullptr, home, inst, comp)) {
            if (index) *index = count;
            return c;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// The document walk
// ---------------------------------------------------------------------------

namespace {
// State carried from one top-level element to the next, because each runs in a guarded call of its
// own that takes a single pointer.
struct x_Walk {
    const char     *path;
    VezCtx         *pctx;
    wxmmCtx        *mctx;
    XMLCfg_GlobalT *rec;
    VezNode        *child;
    char            host[256];
    const char     *productHome, *instanceHome, *componentName, *instanceName;
    int             generalSeen, mineSeen, tweaksApplied;
};

void x_ApplyTweaks(pdehCtx *ex, x_Walk *w)
{
    // Called after GENERAL and after this server's CACHE. The work is done at whichever comes
    // second and only once; the general tweaks go before those of the CACHE element.
    if (w->tweaksApplied || !w->generalSeen || !w->mineSeen) return;
    w->tweaksApplied = 1;
    if (s_pGeneralTweakInfoNode) XMLCfg_Process_TweakInfo(ex, s_pGeneralTweakInfoNode, w->mctx);
    if (s_pCacheTweakInfoNode) XMLCfg_Process_TweakInfo(ex, s_pCacheTweakInfoNode, w->mctx);
}

void x_WalkChild(pdehCtx *ex, void *arg)
{
    x_Walk *w = static_cast<x_Walk *>(arg);
    VezNode *e = w->child;
    const char *name = XMLCfg_NodeName(e);
    if (strcmp(name, "GENERAL") == 0) {
        XMLCfg_Process_GeneralNode(ex, w->rec, w->pctx, e, w->mctx);
        w->generalSeen = 1;
        x_ApplyTweaks(ex, w);
    } else if (strcmp(name, "CACHE") == 0) {
        // GENERAL made the cluster record; the schema puts it first.
        if (!w->rec->cluster) XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_AND_ATTR(e, "CACHE"));
        // Counts peers too, before deciding whose element it is: if this server's CACHE stands
        // second, its position is 2.
        uint32_t position = ++w->rec->cluster->numCaches;
        if (XMLCfg_IsMyCache(e, w->host[0] ? w->host : nullptr, w->productHome, w->instanceHome, w->componentName)) {
            if (w->mineSeen) {
                wxlgReport_Inform(13082, wxlgModConfig, wxlgSevError, w->instanceHome ? w->instanceHome : "",
                                  w->componentName ? w->componentName : "", w->host,
                                  w->productHome ? w->productHome : "");
                XMLCFG_THROW(ex, "marlpost:cfg:repeated_element", NODE_ATTR_AND_VALUE(e, "CACHE", w->host));
            }
            // The closing 1 marks this server's own element, read into the main record; a peer
            // gets 0 and a record of its own.
            XMLCfg_Process_CacheNode(ex, w->rec, e, position, w->mctx, 1);
            w->mineSeen = 1;
            x_ApplyTweaks(ex, w);
            const char *in = x_Attr(e, "INSTANCENAME");
            // A differing instance name only warns, since the element has already been chosen by
            // other attributes. Nothing is compared when the environment names no instance.
            if (w->instanceName && (!in || strcmp(in, w->instanceName) != 0))
                wxlgReport_Inform(13052, wxlgModConfig, wxlgSevWarning, in ? in : "", w->instanceName);
        } else {
            auto *peer = static_cast<XMLCfg_GlobalT *>(
                wxmmMallocF(w->mctx, sizeof(XMLCfg_GlobalT), &kZero, WXMM_COMMENT));
            XMLCfg_Process_CacheNode(ex, peer, e, position, w->mctx, 0);
            // Pushed on the front, so the list runs backwards: peers A, B and C in the document
            // are linked as C, B, A.
            peer->nextCache = w->rec->nextCache;
            w->rec->nextCache = peer;
        }
    }
    // VERSION and unknown elements carry nothing the server reads.
}
}  // namespace

namespace {
const XMLCfg_ProgramT kCacheServer = {nullptr, 0, nullptr, 0, 0, 1};
// Never null, since XMLCfg_SetProgram puts kCacheServer back for a null argument. It stores the
// pointer and no copy, so a program's record must last as long as it is in use.
const XMLCfg_ProgramT *s_program = &kCacheServer;

// A refused file: the walk's own state is given back; the process ends
// unless the program reports the failed start itself.
int x_Refused(void)
{
    // Ends the process here unless the program asked for refusals to be returned; only then does
    // the clean-up below run, leaving nothing for the next walk to trip over.
    if (!s_program->refusedReturns) QuenvarExit(1, __FILE__, __LINE__);
    if (indexedCacheabilityRules) PA_FreePointerArray(&s_indexedRules);
    indexedCacheabilityRules = nullptr;
    s_pGeneralTweakInfoNode = nullptr;
    s_pCacheTweakInfoNode = nullptr;
    if (s_pConfigTempCtx) wxmmFreeCtxF(s_pConfigTempCtx, 0, WXMM_COMMENT);
    s_pConfigTempCtx = nullptr;
    return 0;
}
}  // namespace

void XMLCfg_SetProgram(const XMLCfg_ProgramT *program) { s_program = program ? program : &kCacheServer; }
const XMLCfg_ProgramT *XMLCfg_Program(void) { return s_program; }

int XMLCfg_ProcessQuenvarConfig(pdehCtx *ex, const char *path, VezCtx *pctx, wxmmCtx *mctx, XMLCfg_GlobalT *rec)
{
    s_pConfigTempCtx = wxmmCreateCtxF(40, WXMM_COMMENT);
    x_Walk w;
    memset(&w, 0, sizeof w);
    w.path = path;
    w.pctx = pctx;
    w.mctx = mctx;
    w.rec = rec;
    x_LocalHostName(w.host, sizeof w.host);
    w.productHome = x_Env(Env_GetTavrinHome());
    w.instanceHome = x_Env(Env_GetInstanceHome());
    w.componentName = x_Env(Env_GetComponentName());
    w.instanceName = x_Env(Env_GetInstanceName());

    // Clears only the members ahead of internal. Those from there on keep what was set before the
    // walk, so a field that is filled earlier and must survive has to lie behind that point.
    memset(rec, 0, offsetof(XMLCfg_GlobalT, internal));
    memset(&s_indexedRules, 0, sizeof s_indexedRules);
    PA_CreatePointerArray(&s_indexedRules, 32);
    indexedCacheabilityRules = &s_indexedRules;
    cacheabilityRuleIndex = 1;
    s_pGeneralTweakInfoNode = nullptr;
    s_pCacheTweakInfoNode = nullptr;

    VezNode *root = VezGetDocumentElement(pctx);
    for (VezNode *c = root ? VezGetFirstChild(root) : nullptr; c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        // Each top-level element runs under its own guard. The first refusal is reported and ends
        // the walk, so the elements behind it are not read.
        w.child = c;
        const char *key = nullptr;
        XMLCfg_ErrorContext *ectx = nullptr;
        if (XMLCfg_GuardedCall(ex, x_WalkChild, &w, &key, &ectx)) {
            PrintExceptionInfo(path, ectx, key, pctx);
            XMLCfg_FreeErrorContext(ectx);
            return x_Refused();
        }
    }
    if (!w.mineSeen) {
        if (w.instanceHome)
            wxlgReport_Inform(13134, wxlgModConfig, wxlgSevError, w.host, w.instanceHome,
                              w.componentName ? w.componentName : "");
        else
            wxlgReport_Inform(13079, wxlgModConfig, wxlgSevError, w.host, w.productHome ? w.productHome : "");
        return x_Refused();
    }

    // A checksum of 0 counts as failure and refuses the document, even though the walk itself
    // succeeded.
    uint32_t sum = XMLCfg_ChecksumFile(path);
    if (sum == 0) {
        XMLCfg_ErrorContext *ectx = NODE_ATTR_AND_VALUE(root, "CHECKSUM", path);
        PrintExceptionInfo(path, ectx, "marlpost:cfg:badchecksum", pctx);
        XMLCfg_FreeErrorContext(ectx);
        return x_Refused();
    }
    // cluster cannot be null here: x_WalkChild raises on a missing record before it can set
    // mineSeen.
    rec->cluster->configChecksum = sum;
    rec->cluster->runningChecksum = sum;

    rec->defaultSite = XMLCfg_GetDefaultSiteCfg(rec->siteCfgs, rec->numSites);
    int32_t n = PA_GetNumPopulated(&s_indexedRules);
    rec->numCacheabilityRules = n;
    rec->cacheabilityRules = nullptr;
    // The collecting array is freed below, so its pointers are copied into mctx to live with the
    // configuration. Without rules the table stays null.
    if (n > 0) {
        rec->cacheabilityRules = static_cast<XMLCfg_CacheabilityRuleT **>(
            wxmmMallocF(mctx, static_cast<int32_t>(sizeof(void *)) * n, &kZero, WXMM_COMMENT));
        memcpy(rec->cacheabilityRules, PA_GetActualArray(&s_indexedRules), sizeof(void *) * static_cast<size_t>(n));
    }
    PA_FreePointerArray(&s_indexedRules);
    indexedCacheabilityRules = nullptr;
    s_pGeneralTweakInfoNode = nullptr;
    s_pCacheTweakInfoNode = nullptr;
    wxmmFreeCtxF(s_pConfigTempCtx, 0, WXMM_COMMENT);
    s_pConfigTempCtx = nullptr;
    return 1;
}

// ---------------------------------------------------------------------------
// The load
// ---------------------------------------------------------------------------

namespace {
// The flat fields that other components read, with their defaults for
// what the document does not say.
XMLCfg_CachingRulesT s_globalRules;

void x_LegacyDefaults(const char *path)
{
    // With TAVRIN_HOME set to /srv/t the logs go to /srv/t/marlpost/logs; without it
    // /etc/m/marlpost.xml gives /etc/m/logs. dirname may change its argument, so it gets a copy of
    // the path.
    const char *home = getenv("TAVRIN_HOME");
    if (home && *home) {
        snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s/marlpost/logs", home);
    } else {
        char tmp[512];
        snprintf(tmp, sizeof tmp, "%s", path);
        snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s/logs", dirname(tmp));
    }
    snprintf(globalCfg.eventLogFile, sizeof globalCfg.eventLogFile, "%s", "event_log");
    globalCfg.eventLogLayout = 1;
    const char *tmpDir = getenv("TMPDIR");
    snprintf(globalCfg.watchdogPidPath, sizeof globalCfg.watchdogPidPath, "%s/marlpostmon.pid",
             tmpDir && *tmpDir ? tmpDir : "/tmp");
    globalCfg.docBufferSize = 8192 - 40;
    globalCfg.smallDocBufferSize = 2048 - 40;
    globalCfg.docMetadataPoolCtxSegSize = 8192;
    globalCfg.maxCacheSizeMB = 500;
    globalCfg.maxInboundConnections = 600;
    globalCfg.netOptions = 10000;
    // This record is static and outlasts a configuration. A defaultSite left from an earlier load
    // would point into a freed pool and keep x_LegacyFromRecords from choosing a new one.
    memset(&s_globalRules, 0, sizeof s_globalRules);
    globalCfg.globalRules = &s_globalRules;
    x_LocalHostName(globalCfg.cacheHostName, sizeof globalCfg.cacheHostName);
    snprintf(globalCfg.builtinPingUrl, sizeof globalCfg.builtinPingUrl, "%s",
             "/_tavrin_http_server_marlpost_static_.html");
    char *inc = XMLCfg_MakeFullPath(pDefaultCtx_wxmmg, "files", "tavrin_smp_vindler_include.html");
    snprintf(globalCfg.gelkPerfFile, sizeof globalCfg.gelkPerfFile, "%s", inc);
    wxmmFreeF(inc, WXMM_COMMENT);
}

// Copies what the walk read into the flat fields.
void x_LegacyFromRecords(void)
{
    XMLCfg_GlobalT &g = globalCfg;
    if (g.eventLog) {
        snprintf(g.eventLogFile, sizeof g.eventLogFile, "%s", g.eventLog->fileName ? g.eventLog->fileName : "event_log");
        g.eventLogLayout = g.eventLog->logType;
    }
    // An absent or empty LOGDIR leaves the directory from x_LegacyDefaults in force.
    if (g.eventLogDirSettings && g.eventLogDirSettings->logDir && g.eventLogDirSettings->logDir[0]) {
        const char *dir = g.eventLogDirSettings->logDir;
        if (dir[0] == '/') {
            snprintf(g.eventLogDir, sizeof g.eventLogDir, "%s", dir);
        } else {
            char *full = XMLCfg_MakeFullPath(pDefaultCtx_wxmmg, nullptr, dir);
            snprintf(g.eventLogDir, sizeof g.eventLogDir, "%s", full);
            wxmmFreeF(full, WXMM_COMMENT);
        }
    }
    // A relative access-log directory lies under the installation home, as
    // the event log's does, whatever directory the server runs in.
    if (g.accessLogDir && g.accessLogDir->logDir && g.accessLogDir->logDir[0] && g.accessLogDir->logDir[0] != '/')
        g.accessLogDir->logDir = XMLCfg_MakeFullPath(pLifetimeCtx_wxmmg, nullptr, g.accessLogDir->logDir);
    if (g.watchdog) {
        g.watchdogEnable = g.watchdog->enable;
        g.watchdogPingEnabled = g.watchdog->pingEnabled;
        g.watchdogPingInterval = static_cast<uint32_t>(g.watchdog->pingInterval);
        g.watchdogPingTimeout = static_cast<uint32_t>(g.watchdog->pingTimeout);
        g.watchdogPingRetry = g.watchdog->pingRetry;
        snprintf(g.watchdogPingUrl, sizeof g.watchdogPingUrl, "%s", g.watchdog->pingUrl ? g.watchdog->pingUrl : "/");
    }
    g.postCacheOn = g.postBodyCache ? g.postBodyCache->enabled : 0;
    g.cookieCacheOn = g.cookieCache ? g.cookieCache->enabled : 0;
    g.invPropagationOn = g.cluster ? g.cluster->propagateInvalidation : 0;
    g.siteCount = g.numSites > 0 ? static_cast<uint32_t>(g.numSites) : 0;
    // The built-in monitoring documents belong to the site marked default.
    for (uint32_t i = 0; g.sites && i < g.siteCount && !g.globalRules->defaultSite; ++i)
        if (g.sites[i] && g.sites[i]->defaultSite) g.globalRules->defaultSite = g.sites[i];
    // Counts the list x_WalkChild built, which does not include this server itself.
    uint32_t peers = 0;
    for (XMLCfg_GlobalT *p = g.nextCache; p; p = p->nextCache) ++peers;
    g.numPeers = peers;
}

struct x_Load {
    const char *path;
    wxmmCtx    *mctx;
    VezCtx     *pctx;
    DezCtx     *schema;
    // Set by the last step of x_LoadGuarded, so it tells a complete load from an early return that
    // raised nothing.
    int         ok;
};

void x_LoadGuarded(pdehCtx *ex, void *arg)
{
    x_Load *l = static_cast<x_Load *>(arg);
    // The document and schema are stored in the shared record at once, so XMLCfg_LoadConfig can
    // free them even when a later step raises.
    l->pctx = XMLUTL_ParseXML(pDefaultCtx_wxmmg, l->path, XMLUTL_ModeSchema, &l->schema);
    if (!l->pctx) return;
    if (!XMLCfg_ProcessQuenvarConfig(ex, l->path, l->pctx, l->mctx, &globalCfg)) return;
    if (!globalCfg.security) wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "SECURITY", wxdgasrtEnd);
    XMLCfg_ProcessHiddenConfig(l->mctx, &globalCfg);
    l->ok = 1;
}
}  // namespace

namespace {
void x_FreeSiteFilters(XMLCfg_SiteCfgT *site)
{
    if (!site || !site->requestFilters) return;
    wxmmFreeCtxF(site->requestFilters->memCtx, 0, WXMM_COMMENT);
    site->requestFilters = nullptr;
    site->hasRequestFilters = 0;
}
}  // namespace

void XMLCfg_FreeConfig(void)
{
    // A null memCtx means no configuration is held, so a second call in a row does nothing.
    if (!globalCfg.memCtx) return;
    // Each site's filter set has a context of its own, so that a reload
    // can swap it.
    for (int32_t i = 0; globalCfg.siteCfgs && i < globalCfg.numSites; ++i) x_FreeSiteFilters(globalCfg.siteCfgs[i]);
    // The filter sets must go before the main pool, because the site records that lead to them are
    // reached through the configuration.
    x_FreeSiteFilters(globalCfg.allOtherSites);
    wxmmFreeCtxF(globalCfg.memCtx, 0, WXMM_COMMENT);
    // Every record pointer led into that context: none may be followed now.
    memset(&globalCfg, 0, sizeof globalCfg);
}

int XMLCfg_LoadConfig(const char *path)
{
    // Wipes the old contents without freeing them, so an earlier configuration has to go through
    // XMLCfg_FreeConfig first.
    memset(&globalCfg, 0, sizeof globalCfg);
    globalCfg.memCtx = wxmmCreatePoolCtxF(33, 8192, nullptr, WXMM_COMMENT);
    x_LegacyDefaults(path ? path : ".");

    x_Load l;
    memset(&l, 0, sizeof l);
    l.path = path;
    l.mctx = globalCfg.memCtx;
    pdehCtx ex;
    ZizInitialize(&ex, nullptr, nullptr, nullptr);
    int raised = XMLCfg_GuardedCall(&ex, x_LoadGuarded, &l, nullptr, nullptr);
    ZizTerminate(&ex);
    // Nothing of the records points into the parsed document.
    if (l.schema) XMLUTL_TerminateXMLSchema(l.schema);
    if (l.pctx) XMLUTL_TerminateXMLParser(l.pctx);
    // On failure the pool remains in globalCfg.memCtx for XMLCfg_FreeConfig to release.
    if (raised || !l.ok) return 0;
    x_LegacyFromRecords();
    return 1;
}

// ---------------------------------------------------------------------------
// Interfaces of other sections kept here until those sections carry them
// ---------------------------------------------------------------------------


int XMLCfg_GetPort(const XMLCfg_GlobalT *cfg, uint32_t portType)
{
    // The first listener of the type wins; -1 covers both a type without a listener and a null
    // cfg.
    for (uint32_t i = 0; cfg && i < cfg->listenerCount; ++i)
        if (cfg->listeners[i].portType == portType) return static_cast<int>(cfg->listeners[i].port);
    return -1;
}

// The order is the index, so a name keeps its meaning only in its place. Eight names stand here; a
// larger XMLCfg_ErrPageCount would leave null entries at the end.
const char *const XMLCfg_ErrorPageTypeNames[XMLCfg_ErrPageCount] = {
    "NETWORK", "BACKLOGREACHED", "DERODUDAVOVOZ", "CLIENTCERT",
    "REQFILTER200", "REQFILTER500", "REQFILTER403", "REQFILTER404",
};
