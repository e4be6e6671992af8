// Numbered messages of the VEZ and DEZ facilities: message files, the
// toolkit's template syntax ("~", an optional argument number 1 to 9 and
// a conversion letter) and delivery to the error handler or stream.
#include "vekcoreint.h"

#include <cstdio>
#include <cstring>

namespace {

const char kDefaultLanguage[] = "AMERICAN.UTF8";
const char kNoText[] = "(no text for this message number in the message file)";

// A bounded writer: remaining counts the bytes left including the one the
// terminator needs; every character written needs two.
bool x_put(char **out, size_t *rem, char c)
{
    if (*rem < 2) return false;
    *(*out)++ = c;
    --*rem;
    **out = '\0';
    return true;
}

struct Arg {
    const void *p;
    uint32_t    u;
};

int x_width(char letter)
{
    switch (letter) {
    case 's': case 'S': return 1;   // a pointer
    case 'c': case 'd': case 'u': case 'x': case 'X': return 2;   // 32 bits
    default: return 0;
    }
}

Arg x_take(va_list *ap, char letter)
{
    Arg a = {nullptr, 0};
    switch (x_width(letter)) {
    case 1: a.p = va_arg(*ap, const void *); break;
    case 2: a.u = va_arg(*ap, uint32_t); break;
    default: break;
    }
    return a;
}

// One conversion into the output; false when the room ran out.
bool x_convert(XmlCtx *ctx, char **out, size_t *rem, char letter, const Arg &a)
{
    switch (letter) {
    case 's':
        return XmlErrString(out, rem, a.p ? static_cast<const char *>(a.p) : "") != 0;
    case 'S': {
        if (!a.p) return true;
        char *conv = nullptr;
        if (ctx && ctx->unicode) {
            conv = XmlU2(ctx, static_cast<const uint16_t *>(a.p), ctx->errLid);
        } else if (ctx && ctx->errLid && ctx->dataLid && ctx->errLid != ctx->dataLid &&
                   ctx->errLid->csid != ctx->dataLid->csid) {
            conv = XmlD2(ctx, static_cast<const char *>(a.p), ctx->errLid);
        }
        bool ok = XmlErrString(out, rem, conv ? conv : (ctx && ctx->unicode ? "" : static_cast<const char *>(a.p))) != 0;
        if (conv) XmlFree(ctx, conv);
        return ok;
    }
    case 'd': return XmlErrSigned(out, rem, static_cast<int32_t>(a.u)) != 0;
    case 'u': return XmlErrUnsigned(out, rem, a.u) != 0;
    case 'x': return XmlErrHex(out, rem, a.u, 'x') != 0;
    case 'X': return XmlErrHex(out, rem, a.u, 'X') != 0;
    case 'c': return x_put(out, rem, static_cast<char>(a.u & 0xFF));
    default:
        return x_put(out, rem, '~') && x_put(out, rem, letter);
    }
}

}  // namespace

uint32_t XmlErrInit(XmlCtx *ctx, const char *language, XmlErrHandler handler, void *hctx)
{
    const char *lang = language ? language : kDefaultLanguage;
    if (!ctx) return VEZERR_NULL_ARG;
    if (!pdnlhLaToId(lang, strlen(lang), &ctx->errLidCopy, 2, ctx->nlsGlobal)) return VEZERR_BAD_LANGUAGE;
    ctx->errLid = &ctx->errLidCopy;
    ctx->errLang = lang;
    ctx->fac[XML_FAC_VEZ].name = "VEZ";
    ctx->fac[XML_FAC_DEZ].name = "DEZ";
    return XmlErrSetHandler(ctx, handler, hctx);
}

uint32_t XmlErrSetHandler(XmlCtx *ctx, XmlErrHandler handler, void *hctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    ctx->errHandler = handler;
    if (handler) ctx->errCtx = hctx;
    else if (!ctx->errStream) ctx->errStream = SlfFopen(nullptr, nullptr, SLF_STDERR);
    return 0;
}

void XmlErrOpen(XmlCtx *ctx, int facility)
{
    if (!ctx || facility < 0 || facility > 1) return;
    XmlErrFacility *f = &ctx->fac[facility];
    int lang = ctx->errLid ? ctx->errLid->lang : 0;
    // The message files live with the toolkit's installation ("vek"); the
    // directory named by TAV_XML_MESG is the second place to look.
    pdmsaicmt(&f->handle, nullptr, "vek", f->name, lang, ctx->nlsGlobal);
    if (f->handle.status != 0) {
        char dir[513];
        long n = pdzgetevar("TAV_XML_MESG", dir, sizeof dir);
        if (n > 0 && n <= 512) pdmsaicmt(&f->handle, dir, "vek", f->name, lang, ctx->nlsGlobal);
    }
    f->opened = 1;
}

const char *XmlErrGet(XmlCtx *ctx, int facility, uint32_t number)
{
    if (!ctx || facility < 0 || facility > 1) return kNoText;
    XmlErrFacility *f = &ctx->fac[facility];
    if (!f->opened) XmlErrOpen(ctx, facility);
    f->loaded = 1;
    const char *t = pdmsagbf(&f->handle, static_cast<int>(number));
    return t ? t : kNoText;
}

int XmlErrFmt(XmlCtx *ctx, int facility, char *buf, size_t size, uint32_t number, va_list ap)
{
    if (!ctx || !buf || size < 16 || facility < 0 || facility > 1) return 0;
    const char *name = ctx->fac[facility].name ? ctx->fac[facility].name : (facility ? "DEZ" : "VEZ");
    int n = snprintf(buf, size, "%3.3s-%05u: ", name, number);
    if (n < 0 || static_cast<size_t>(n) >= size - 4) return 0;
    size_t used = static_cast<size_t>(n);
    if (facility == XML_FAC_VEZ && number >= VEZ_WARN_FIRST && number <= VEZ_WARN_LAST) {
        static const char kWarn[] = "Warning: ";
        if (used + sizeof kWarn - 1 + 4 >= size) return 0;
        memcpy(buf + used, kWarn, sizeof kWarn);
        used += sizeof kWarn - 1;
    }
    // The expansion leaves room for "..." and the terminator after a cut.
    const char *tmpl = XmlErrGet(ctx, facility, number);
    va_list cp;
    va_copy(cp, ap);
    int fitted = XmlErrVPrintf(ctx, buf + used, size - used - 3, tmpl, cp);
    va_end(cp);
    if (!fitted) strcat(buf, "...");
    return 1;
}

uint32_t XmlErrFmtArgs(XmlCtx *ctx, int facility, char *buf, size_t size, uint32_t number, ...)
{
    va_list ap;
    va_start(ap, number);
    XmlErrFmt(ctx, facility, buf, size, number, ap);
    va_end(ap);
    return number;
}

int XmlErrVPrintf(XmlCtx *ctx, char *buf, size_t size, const char *tmpl, va_list ap)
{
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    if (!tmpl) return 1;
    va_list args;
    va_copy(args, ap);

    // Gather the numbered arguments ~1 .. ~9 in order, each by the letter
    // behind its first occurrence; gathering stops at the first missing N.
    Arg gathered[10];
    int ngathered = 0;
    for (int n = 1; n <= 9; ++n) {
        const char *p = tmpl;
        char letter = 0;
        bool found = false;
        while ((p = strchr(p, '~')) != nullptr) {
            if (p[1] == '0' + n) {
                found = true;
                letter = p[2];
                break;
            }
            ++p;
        }
        if (!found) break;
        gathered[n] = x_take(&args, letter);
        ngathered = n;
    }

    char *out = buf;
    size_t rem = size;
    const char *p = tmpl;
    int ok = 1;
    while (*p) {
        const char *tilde = strchr(p, '~');
        size_t run = tilde ? static_cast<size_t>(tilde - p) : strlen(p);
        if (run > rem - 1) {
            // The literal run does not fit: copy what does and stop.
            size_t k = rem > 0 ? rem - 1 : 0;
            memcpy(out, p, k);
            out[k] = '\0';
            ok = 0;
            break;
        }
        memcpy(out, p, run);
        out += run;
        rem -= run;
        *out = '\0';
        if (!tilde) break;
        p = tilde + 1;
        if (*p == '\0') {
            if (!x_put(&out, &rem, '~')) ok = 0;
            break;
        }
        bool fits;
        if (*p >= '1' && *p <= '9') {
            int n = *p - '0';
            char letter = p[1];
            if (n <= ngathered && letter) {
                fits = x_convert(ctx, &out, &rem, letter, gathered[n]);
                p += 2;
            } else {
                // A number that was not gathered is written as it stands.
                fits = x_put(&out, &rem, '~') && x_put(&out, &rem, *p);
                p += 1;
            }
        } else {
            char letter = *p++;
            Arg a = x_take(&args, letter);
            fits = x_convert(ctx, &out, &rem, letter, a);
        }
        if (!fits) {
            ok = 0;
            break;
        }
    }
    va_end(args);
    return ok;
}

int XmlErrPrintf(XmlCtx *ctx, char *buf, size_t size, const char *tmpl, ...)
{
    va_list ap;
    va_start(ap, tmpl);
    int r = XmlErrVPrintf(ctx, buf, size, tmpl, ap);
    va_end(ap);
    return r;
}

int XmlErrString(char **out, size_t *rem, const char *text)
{
    if (!out || !*out || !rem) return 0;
    for (const char *p = text ? text : ""; *p; ++p)
        if (!x_put(out, rem, *p)) return 0;
    return 1;
}

int XmlErrHex(char **out, size_t *rem, uint32_t value, int letter)
{
    if (!out || !*out || !rem) return 0;
    static const char kHex[] = "0123456789ABCDEF";
    char digits[16];
    int n = 0;
    if (letter == 'x') {
        // A code point: U+ and 4, 5 or 6 digits.
        int width = value <= 0xFFFF ? 4 : (value < 0x100000 ? 5 : 6);
        for (int i = width - 1; i >= 0; --i) digits[n++] = kHex[(value >> (4 * i)) & 0xF];
        if (!x_put(out, rem, 'U') || !x_put(out, rem, '+')) return 0;
    } else {
        if (value == 0) digits[n++] = '0';
        char tmp[16];
        int k = 0;
        for (uint32_t v = value; v; v >>= 4) tmp[k++] = kHex[v & 0xF];
        while (k) digits[n++] = tmp[--k];
        if (!x_put(out, rem, '0') || !x_put(out, rem, 'x')) return 0;
    }
    for (int i = 0; i < n; ++i)
        if (!x_put(out, rem, digits[i])) return 0;
    return 1;
}

int XmlErrUnsigned(char **out, size_t *rem, uint32_t value)
{
    if (!out || !*out || !rem) return 0;
    char tmp[16];
    int k = 0;
    do {
        tmp[k++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (k)
        if (!x_put(out, rem, tmp[--k])) return 0;
    return 1;
}

int XmlErrSigned(char **out, size_t *rem, int32_t value)
{
    if (!out || !*out || !rem) return 0;
    if (value < 0) {
        if (!x_put(out, rem, '-')) return 0;
        return XmlErrUnsigned(out, rem, 0u - static_cast<uint32_t>(value));
    }
    return XmlErrUnsigned(out, rem, static_cast<uint32_t>(value));
}

void XmlErrOut(XmlCtx *ctx, uint32_t number, const char *text, uint32_t level)
{
    if (!ctx) return;
    if (ctx->errHandler) {
        ctx->errHandler(ctx->errCtx, text ? text : "", number, level);
        return;
    }
    if (!ctx->errStream) return;
    uint32_t indent = 2 * (level < 40 ? level : 40);
    for (uint32_t i = 0; i < indent; ++i) SlfFptc(' ', ctx->errStream);
    size_t n = text ? strlen(text) : 0;
    if (n) SlfFwrite(text, n, ctx->errStream);
    if (n == 0 || text[n - 1] != '\n') SlfFptc('\n', ctx->errStream);
    SlfFflush(ctx->errStream);
}

uint32_t XmlErrMsg(XmlCtx *ctx, uint32_t number, ...)
{
    if (!XmlCtxOk(ctx)) return number;
    ctx->lastError = number;
    char buf[256];
    va_list ap;
    va_start(ap, number);
    int ok = XmlErrFmt(ctx, XML_FAC_VEZ, buf, sizeof buf, number, ap);
    va_end(ap);
    if (ok) XmlErrOut(ctx, number, buf, 0);
    return number;
}

uint32_t XmlErrMsgDoc(XmlCtx *ctx, void *document, uint32_t number, ...)
{
    if (!XmlCtxOk(ctx) || !document) return number;
    char buf[256];
    va_list ap;
    va_start(ap, number);
    int ok = XmlErrFmt(ctx, XML_FAC_VEZ, buf, sizeof buf, number, ap);
    va_end(ap);
    if (ok) XmlErrOut(ctx, number, buf, 0);
    return number;
}
