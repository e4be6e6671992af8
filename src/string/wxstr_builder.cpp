// The growable string builder, HTML and XML escaping, and the joining of a
// pointer array of strings into a text pool.
#include "wxstr.h"

#include <cstdarg>
#include <cstring>

#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

// ---- Builder ------------------------------------------------------------------

namespace {

// A builder past the largest block ends the process (wxmmRequestLen)
// rather than stop growing under a text that goes on being written.
void x_Grow(wxstrzsb *sb, uint64_t by)
{
    // The sum is formed in 64 bits, so a large capacity plus the growth cannot wrap before
    // wxmmRequestLen sees it.
    const int32_t cap = wxmmRequestLen(static_cast<uint64_t>(sb->capacity) + by);
    bool fresh = sb->pBuf == nullptr;
    // A builder without a buffer (never initialised, or freed) starts one
    // in the default context, as the initialisation would.
    if (fresh) {
        sb->pCtx = pDefaultCtx_wxmmg;
        sb->pBuf = static_cast<char *>(wxmmMallocF(sb->pCtx, cap, nullptr, WXMM_COMMENT));
        sb->length = 0;
        sb->pBuf[0] = '\0';
    } else {
        sb->pBuf = static_cast<char *>(wxmmReallocF(sb->pBuf, cap, WXMM_COMMENT));
    }
    sb->capacity = static_cast<uint32_t>(cap);
}

// Formats at the end of the text, growing until the output surely fits:
// a result that fills the free space to its last byte may have been cut.
void x_Format(wxstrzsb *sb, const char *fmt, va_list ap)
{
    for (;;) {
        // A length past the capacity is reported and pulled back to the last byte, because the
        // unsigned subtraction below would otherwise wrap to a huge free space.
        if (sb->capacity < sb->length) {
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, sb->capacity, wxdgasrtUInt, sb->length, wxdgasrtEnd);
            sb->length = sb->capacity ? sb->capacity - 1 : 0;
        }
        // Equality also covers a freed builder, where both are 0: x_Grow then supplies a buffer
        // before pBuf is used.
        if (sb->capacity == sb->length) {
            x_Grow(sb, wxstrzsbGrowStep);
            continue;
        }
        uint32_t freeSpace = sb->capacity - sb->length;
        va_list aq;
        va_copy(aq, ap);   // each attempt consumes its own copy
        int n = wxutVFormat(sb->pBuf + sb->length, freeSpace, fmt, aq);
        va_end(aq);
        // With 10 bytes free, a result of 9 may be whole or cut, so the text is formatted again in
        // a larger buffer; a result of 8 is accepted. The length stays unchanged until then, so
        // each attempt overwrites the one before.
        if (static_cast<uint32_t>(n) + 1 == freeSpace) {
            x_Grow(sb, wxstrzsbGrowStep);
            continue;
        }
        sb->length += static_cast<uint32_t>(n);
        return;
    }
}

}  // namespace

void wxstrzsbInit(wxstrzsb *sb)
{
    sb->pCtx = pDefaultCtx_wxmmg;
    // The first block is smaller than a grow step by genCtxHdrSize_wxmmg; later growth adds to
    // this capacity.
    sb->capacity = wxstrzsbGrowStep - genCtxHdrSize_wxmmg;
    sb->pBuf = static_cast<char *>(wxmmMallocF(sb->pCtx, static_cast<int32_t>(sb->capacity), nullptr, WXMM_COMMENT));
    sb->pBuf[0] = '\0';
    sb->length = 0;
}

void wxstrzsbFree(wxstrzsb *sb)
{
    // Only the buffer is released, not the builder itself. With the capacity at 0, the next append
    // or format goes through x_Grow and starts a new buffer, so a freed builder can be used again.
    if (sb->pBuf) wxmmFreeF(sb->pBuf, WXMM_COMMENT);
    sb->pBuf = nullptr;
    sb->capacity = 0;
    sb->length = 0;
}

void wxstrzsbResetString(wxstrzsb *sb)
{
    // The buffer and its capacity are kept, so the next text reuses the memory.
    sb->length = 0;
    if (sb->pBuf) sb->pBuf[0] = '\0';
}

void wxstrzsbResetStringLen(wxstrzsb *sb, uint32_t len)
{
    // The length is checked against the capacity, not the current length, so a caller can also
    // extend the text over bytes already placed in the buffer. The largest length accepted is
    // capacity - 1.
    if (!sb->pBuf || len >= sb->capacity) {
        // The NUL would land outside the buffer.
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, len, wxdgasrtUInt, sb->capacity, wxdgasrtEnd);
        return;
    }
    sb->length = len;
    sb->pBuf[len] = '\0';
}

char *wxstrzsbAppendString(wxstrzsb *sb, const char *text)
{
    // Null text appends nothing and yields the current end of the text, or null when there is no
    // buffer.
    if (!text) return sb->pBuf ? sb->pBuf + sb->length : nullptr;
    uint64_t tlen = strlen(text);
    uint64_t need = static_cast<uint64_t>(sb->length) + tlen;
    // With capacity 100 and length 90, ten more bytes need 100 plus the NUL, so the shortfall is 1
    // and is raised to a full step.
    if (need >= sb->capacity) {
        // No room for the NUL: grow by the shortfall, at least one step.
        uint64_t by = need - sb->capacity + 1;
        if (by < wxstrzsbGrowStep) by = wxstrzsbGrowStep;
        x_Grow(sb, by);
    }
    // This is taken after the growth, which may move the buffer. For the same reason the returned
    // pointer holds only until the builder next grows, and text must not point into the builder's
    // own buffer.
    char *at = sb->pBuf + sb->length;
    memcpy(at, text, tlen + 1);
    sb->length += static_cast<uint32_t>(tlen);
    return at;
}

void wxstrzsbWriteFormatString(wxstrzsb *sb, const char *fmt, ...)
{
    // The old text is given up before formatting, so no argument may point into this builder's
    // buffer.
    sb->length = 0;
    va_list ap;
    va_start(ap, fmt);
    x_Format(sb, fmt, ap);
    va_end(ap);
}

void wxstrzsbAppendFormatString(wxstrzsb *sb, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Formatting starts on the NUL of the present text, which the new output overwrites.
    x_Format(sb, fmt, ap);
    va_end(ap);
}

// ---- Escape tables -----------------------------------------------------------------

namespace {

struct x_XmlPctTexts {
    char t[256][4];
    constexpr x_XmlPctTexts() : t{}
    {
        const char hex[] = "0123456789ABCDEF";
        for (int i = 0; i < 256; ++i) {
            t[i][0] = '%';
            // The high four bits give the first digit and the low four the second: byte 0xE9 gives
            // 14 and 9, hence "%E9".
            t[i][1] = hex[i >> 4];
            t[i][2] = hex[i & 15];
            t[i][3] = '\0';
        }
    }
};
// Static storage gives these texts constant addresses, which the XML table below needs to hold
// pointers to them at compile time.
constexpr x_XmlPctTexts x_xmlPct;

struct x_EscapeTab {
    const char *p[256];
    // Entries start as null, and null means that the byte is copied unchanged. The XML table turns
    // control bytes other than line feed, and bytes from 0x7F up, into %XX; the percent sign has
    // its own replacement, so a literal one cannot be taken for such a text.
    constexpr explicit x_EscapeTab(int xml) : p{}
    {
        if (xml) {
            for (int i = 0; i < 256; ++i)
                if ((i < 0x20 && i != 0x0A) || i >= 0x7F) p[i] = x_xmlPct.t[i];
            p[uint8_t{'%'}] = "&#x25;";
            p[uint8_t{'&'}] = "&#x26;";
            p[uint8_t{'<'}] = "&#x3C;";
        } else {
            p[uint8_t{'"'}] = "&#34;";
            p[uint8_t{'%'}] = "&#37;";
            p[uint8_t{'&'}] = "&#38;";
            p[uint8_t{'\''}] = "&#39;";
            p[uint8_t{'('}] = "&#40;";
            p[uint8_t{')'}] = "&#41;";
            p[uint8_t{'+'}] = "&#43;";
            p[uint8_t{';'}] = "&#59;";
            p[uint8_t{'<'}] = "&#60;";
            p[uint8_t{'>'}] = "&#62;";
        }
    }
};
constexpr x_EscapeTab x_htmlTab(0);
constexpr x_EscapeTab x_xmlTab(1);

}  // namespace

// An array cannot be initialised from another array, so these macros spell out the 256 elements,
// each level repeating the one below it four times.
#define X_E4(t, b) t.p[b], t.p[b + 1], t.p[b + 2], t.p[b + 3]
#define X_E16(t, b) X_E4(t, b), X_E4(t, b + 4), X_E4(t, b + 8), X_E4(t, b + 12)
#define X_E64(t, b) X_E16(t, b), X_E16(t, b + 16), X_E16(t, b + 32), X_E16(t, b + 48)
#define X_E256(t) X_E64(t, 0), X_E64(t, 64), X_E64(t, 128), X_E64(t, 192)

// With constinit the table is complete before any run-time initialiser runs.
constinit const char *const htmlEscapeCharTable[256] = {X_E256(x_htmlTab)};
constinit const char *const xmlEscapeCharTable[256] = {X_E256(x_xmlTab)};

#undef X_E256
#undef X_E64
#undef X_E16
#undef X_E4

// ---- Escaping -------------------------------------------------------------------

uint32_t Utl_HTMLEscapeString(char *buf, uint32_t size, const char *src, uint32_t srcLen)
{
    // The count returned is the only mark of the end, as no NUL is written. A replacement goes in
    // whole or not at all: with size 5, "a<" yields just "a", since four bytes are left for five.
    uint32_t out = 0;
    for (uint32_t i = 0; i < srcLen && out < size; ++i) {
        const char *r = htmlEscapeCharTable[static_cast<uint8_t>(src[i])];
        if (r) {
            // Every HTML replacement is five characters.
            if (size - out < 5) break;
            memcpy(buf + out, r, 5);
            out += 5;
        } else {
            buf[out++] = src[i];
        }
    }
    return out;
}

uint32_t Utl_XMLEscapeString(char *buf, uint32_t size, const char *src, uint32_t srcLen, uint32_t *consumed)
{
    uint32_t out = 0;
    uint32_t i = 0;
    for (; i < srcLen && out < size; ++i) {
        const char *r = xmlEscapeCharTable[static_cast<uint8_t>(src[i])];
        if (r) {
            // XML replacements differ in length, three characters for %XX and six for the others,
            // so each is measured.
            uint32_t rl = static_cast<uint32_t>(strlen(r));
            if (size - out < rl) break;
            memcpy(buf + out, r, rl);
            out += rl;
        } else {
            buf[out++] = src[i];
        }
    }
    // This is the index of the first byte not written, where a caller can resume. With size 8,
    // "ab<c" fills the buffer with "ab&#x3C;" and reports 3.
    if (consumed) *consumed = i;
    return out;
}

// ---- Joining --------------------------------------------------------------------

char *wxutstrPAtoTP(const PA_PointerArray *pa, wxuttpl *pool)
{
    // Even entries are strings and odd entries are separators, of which just the first byte is
    // used. {"a", ",", "b", ";"} becomes "a,b". Null entries are skipped, and a null array gives
    // an empty text.
    int32_t cnt = pa ? PA_GetNumPopulated(pa) : 0;
    void **arr = pa ? PA_GetActualArray(pa) : nullptr;
    uint64_t total = 0;
    for (int32_t i = 0; i < cnt; ++i) {
        const char *e = static_cast<const char *>(arr[i]);
        if (!e) continue;
        if (i % 2 == 0) total += strlen(e);
        else if (e[0] != '\0' && i + 1 < cnt) total += 1;
    }
    if (total >= 0x7FFFFFFFu) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrt64, total, wxdgasrtEnd);
        return nullptr;
    }
    // The pool is asked for exactly the total counted above, so the copying loop must apply the
    // same conditions as the counting loop. The write is begun, filled and then ended with the
    // length actually used.
    if (wxuttplBeginWriteUnknownLenStr(pool, static_cast<uint32_t>(total)) != 0) return nullptr;
    char *p = wxuttplGetUnknownLenStrBuf(pool, nullptr);
    uint32_t at = 0;
    for (int32_t i = 0; i < cnt; ++i) {
        const char *e = static_cast<const char *>(arr[i]);
        if (!e) continue;
        if (i % 2 == 0) {
            size_t n = strlen(e);
            memcpy(p + at, e, n);
            at += static_cast<uint32_t>(n);
        } else if (e[0] != '\0' && i + 1 < cnt) {
            // Only separators between strings count: the text ends with
            // the last string.
            p[at++] = e[0];
        }
    }
    return wxuttplEndWriteUnkownLenStr(pool, at);
}
