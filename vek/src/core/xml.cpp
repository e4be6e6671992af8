// The toolkit context: creation from property lists, destruction,
// accessors, the URL whitelist and the conversions over a context.
#include "vekcoreint.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const XmlPropDesc xml_props[] = {
    {"data_encoding", 2, TAV_PROP_PTR, 0},
    {"data_lid", 3, TAV_PROP_PTR, 0},
    {"default_input_encoding", 4, TAV_PROP_PTR, 0},
    {"default_input_lid", 5, TAV_PROP_PTR, 0},
    {"error_language", 9, TAV_PROP_PTR, 0},
    {"error_handler", 10, TAV_PROP_PTR, 0},
    {"error_context", 11, TAV_PROP_PTR, 0},
    {"input_encoding", 6, TAV_PROP_PTR, 0},
    {"input_lid", 7, TAV_PROP_PTR, 0},
    {"memory_context", 0, TAV_PROP_PTR, 0},
    {"url_context", 14, TAV_PROP_PTR, 0},
    {"nls_global_area", 8, TAV_PROP_PTR, 0},
    {"copy_dom_data", 15, TAV_PROP_PTR, 0},
    {"ppu_context", 1, TAV_PROP_PTR, 0},
    {"memory_alloc", 12, TAV_PROP_PTR, 0},
    {"memory_free", 13, TAV_PROP_PTR, 0},
    {"pml_context", 0, TAV_PROP_PTR, 0},
    {nullptr, 0, 0, 0},
};

namespace {

// What the property list of a creator gave.
struct CreateArgs {
    const char    *dataEncoding;
    const pdnlLid *dataLid;
    const char    *inputEncoding;
    const pdnlLid *inputLid;
    int            forced;
    const char    *errLanguage;
    XmlErrHandler  errHandler;
    void          *errContext;
    void          *memContext;
    XmlUrlCtx     *urlContext;
    pdnlGlobal    *nlsArea;
    int            copyDom;
    VezMemAllocCb  memAlloc;
    VezMemFreeCb   memFree;
};

// Reads the (name, value) list up to a NULL name or the separator.
uint32_t x_readProps(va_list ap, CreateArgs *a)
{
    memset(a, 0, sizeof *a);
    for (;;) {
        const char *name = va_arg(ap, const char *);
        if (!name || strcmp(name, XML_PROPERTY_SEPARATOR) == 0) break;
        const XmlPropDesc *row = TavPropGet(xml_props, name);
        if (!row) return VEZERR_BAD_PROPERTY;
        void *v = va_arg(ap, void *);
        switch (static_cast<int16_t>(row->id & 0xFFFF)) {
        case 2: a->dataEncoding = static_cast<const char *>(v); break;
        case 3: a->dataLid = static_cast<const pdnlLid *>(v); break;
        case 4: a->inputEncoding = static_cast<const char *>(v); a->inputLid = nullptr; a->forced = 0; break;
        case 5: a->inputLid = static_cast<const pdnlLid *>(v); a->inputEncoding = nullptr; a->forced = 0; break;
        case 6: a->inputEncoding = static_cast<const char *>(v); a->inputLid = nullptr; a->forced = 1; break;
        case 7: a->inputLid = static_cast<const pdnlLid *>(v); a->inputEncoding = nullptr; a->forced = 1; break;
        case 9: a->errLanguage = static_cast<const char *>(v); break;
        case 10: a->errHandler = reinterpret_cast<XmlErrHandler>(v); break;
        case 11: a->errContext = v; break;
        case 0: a->memContext = v; break;
        case 1:
        case 14: a->urlContext = static_cast<XmlUrlCtx *>(v); break;
        case 8: a->nlsArea = static_cast<pdnlGlobal *>(v); break;
        case 15: a->copyDom = 1; break;   // the name alone decides; the value is not looked at
        case 12: a->memAlloc = reinterpret_cast<VezMemAllocCb>(v); break;
        case 13: a->memFree = reinterpret_cast<VezMemFreeCb>(v); break;
        default: return VEZERR_BAD_PROPERTY;
        }
    }
    return 0;
}

// The lid pointers of a context point into its own record.
pdnlLid *x_lid(XmlCtx *ctx, pdnlLid *room, const char *name)
{
    return XmlEncoding2Lid(name, room, ctx->nlsGlobal);
}

uint32_t x_lids(XmlCtx *ctx, const CreateArgs *a)
{
    ctx->isoLid = x_lid(ctx, &ctx->isoLidCopy, "ISO-8859-1");
    ctx->utf8Lid = x_lid(ctx, &ctx->utf8LidCopy, "UTF8");
    if (!ctx->isoLid || !ctx->utf8Lid) return VEZERR_BAD_ENCODING;
    if (a->dataLid) {
        if (XmlSetEncodingLid(ctx, a->dataLid) != 0) return VEZERR_BAD_ENCODING;
    } else {
        pdnlLid room;
        if (!XmlEncoding2Lid(a->dataEncoding ? a->dataEncoding : "UTF8", &room, ctx->nlsGlobal))
            return VEZERR_BAD_ENCODING;
        if (XmlSetEncodingLid(ctx, &room) != 0) return VEZERR_BAD_ENCODING;
    }
    if (a->inputLid) {
        ctx->inputLidCopy = *a->inputLid;
        ctx->inputLid = &ctx->inputLidCopy;
    } else {
        ctx->inputLid = x_lid(ctx, &ctx->inputLidCopy, a->inputEncoding ? a->inputEncoding : "UTF8");
        if (!ctx->inputLid) return VEZERR_BAD_ENCODING;
    }
    ctx->inputForced = a->forced ? 1 : 0;
    return 0;
}

// Steps 2 to 10 of creation (and 11 with tables); whitelist only for the
// creators that take one.
XmlCtx *x_create(uint32_t *err, const char *name, const char *const *wl, uint32_t count, const char *wlEnc,
                 va_list ap, bool tables, bool whitelist)
{
    va_list again;
    va_copy(again, ap);
    CreateArgs a;
    uint32_t e = x_readProps(ap, &a);
    if (!e && a.dataLid && (!a.nlsArea || a.dataEncoding)) e = VEZERR_ENC_CONFLICT;
    if (e) {
        va_end(again);
        *err = e;
        return nullptr;
    }

    TavMemCtx *mem;
    uint32_t flags = 0;
    if (a.memAlloc) {
        mem = TavMemInit(a.memContext, a.memAlloc, a.memFree);
        flags |= XML_FLAG_OWN_MEM;
    } else if (a.memContext) {
        mem = static_cast<TavMemCtx *>(a.memContext);
    } else {
        mem = TavMemInit(nullptr, nullptr, nullptr);
        flags |= XML_FLAG_OWN_MEM;
    }
    if (!mem) {
        va_end(again);
        *err = VEZERR_NO_MEMCTX;
        return nullptr;
    }
    XmlCtx *ctx = static_cast<XmlCtx *>(TavMemCalloc(mem, 1, sizeof(XmlCtx)));
    if (!ctx) {
        if (flags & XML_FLAG_OWN_MEM) TavMemTerm(mem);
        va_end(again);
        *err = VEZERR_NO_MEMORY;
        return nullptr;
    }
    ctx->magic = XML_CTX_MAGIC;
    ctx->name = name;
    ctx->mem = mem;
    ctx->flags = flags | (a.copyDom ? static_cast<uint32_t>(XML_FLAG_COPY_DOM) : 0u);

    if (a.urlContext) {
        ctx->url = a.urlContext;
    } else if (!XmlCreateURL(ctx, &e)) {
        goto fail;
    }
    if (a.nlsArea) {
        ctx->nlsGlobal = a.nlsArea;
    } else if (!XmlCreateNLS(ctx, &e)) {
        goto fail;
    }
    e = x_lids(ctx, &a);
    if (e) goto fail;
    e = XmlErrInit(ctx, a.errLanguage, a.errHandler, a.errContext);
    if (e) goto fail;
    if (whitelist) {
        e = XmlCreateWhiteList(ctx, wl, count, wlEnc);
        if (e) goto fail;
    }
    ZizInitialize(&ctx->exc, nullptr, nullptr, nullptr);
    if (tables) {
        ctx->ops = &vekcb;
        ctx->dom = &vekdomcb;
        e = VekInitVA(ctx, again);
        va_end(again);
        if (e) {
            ctx->ops->destroy(ctx);
            *err = e;
            return nullptr;
        }
    } else {
        va_end(again);
    }
    *err = 0;
    return ctx;

fail:
    va_end(again);
    XmlDestroyCtx(ctx);
    *err = e;
    return nullptr;
}

void x_freeWhiteList(XmlCtx *ctx)
{
    if (ctx->wlIndex) {
        XmlHashTab *t = ctx->wlIndex;
        for (uint32_t b = 0; b < t->buckets; ++b) {
            for (XmlHashEntry *e = t->bucket[b]; e; e = e->next) {
                XmlWhiteListHost *h = static_cast<XmlWhiteListHost *>(e->value);
                for (XmlWhiteListUrl *u = h ? h->first : nullptr; u;) {
                    XmlWhiteListUrl *next = u->next;
                    TavMemFree(ctx->mem, u->url);
                    TavMemFree(ctx->mem, u);
                    u = next;
                }
            }
        }
        XmlHashFree(ctx->wlIndex);
        ctx->wlIndex = nullptr;
    }
    if (ctx->wlEntries) {
        for (char **p = ctx->wlEntries; *p; ++p) TavMemFree(ctx->mem, *p);
        TavMemFree(ctx->mem, ctx->wlEntries);
        ctx->wlEntries = nullptr;
    }
}

}  // namespace

void *XmlAlloc(XmlCtx *ctx, size_t size) { return ctx ? TavMemCalloc(ctx->mem, 1, size) : nullptr; }

char *XmlStrDup(XmlCtx *ctx, const char *s)
{
    if (!ctx || !s) return nullptr;
    size_t n = strlen(s);
    char *d = static_cast<char *>(TavMemAlloc(ctx->mem, n + 1));
    if (d) memcpy(d, s, n + 1);
    return d;
}

void XmlFree(XmlCtx *ctx, void *block)
{
    if (ctx && block) TavMemFree(ctx->mem, block);
}

XmlCtx *XmlCreateCtxVA1(uint32_t *err, const char *name, const char *const *wl, uint32_t count,
                        const char *wlEnc, va_list ap)
{
    if (!err) return nullptr;
    if (!name) {
        *err = VEZERR_NULL_ARG;
        return nullptr;
    }
    return x_create(err, name, wl, count, wlEnc, ap, true, true);
}

XmlCtx *XmlCreateNew(uint32_t *err, const char *name, const char *const *wl, uint32_t count, const char *wlEnc,
                     ...)
{
    va_list ap;
    va_start(ap, wlEnc);
    XmlCtx *c = XmlCreateCtxVA1(err, name, wl, count, wlEnc, ap);
    va_end(ap);
    return c;
}

XmlCtx *XmlCreateCtxVA(uint32_t *err, const char *name, va_list ap)
{
    if (!err) return nullptr;
    return x_create(err, name, nullptr, 0, nullptr, ap, false, false);
}

XmlCtx *XmlCreateCtx(uint32_t *err, const char *name, ...)
{
    va_list ap;
    va_start(ap, name);
    XmlCtx *c = XmlCreateCtxVA(err, name, ap);
    va_end(ap);
    return c;
}

XmlCtx *XmlCreate(uint32_t *err, const char *name, ...)
{
    if (!err) return nullptr;
    if (!name) {
        *err = VEZERR_NULL_ARG;
        return nullptr;
    }
    va_list ap;
    va_start(ap, name);
    XmlCtx *c = x_create(err, name, nullptr, 0, nullptr, ap, true, false);
    va_end(ap);
    return c;
}

XmlUrlCtx *XmlCreateURL(XmlCtx *ctx, uint32_t *err)
{
    if (!XmlCtxOk(ctx)) {
        if (err) *err = VEZERR_NULL_ARG;
        return nullptr;
    }
    uint32_t e = 0;
    ctx->url = XmlUrlInit(ctx->mem, 0, 0, 0, &e);
    if (!ctx->url) {
        if (err) *err = VEZERR_NO_URLCTX;
        return nullptr;
    }
    ctx->flags |= XML_FLAG_OWN_URL;
    if (err) *err = 0;
    return ctx->url;
}

pdnlGlobal *XmlCreateNLS(XmlCtx *ctx, uint32_t *err)
{
    if (!XmlCtxOk(ctx)) {
        if (err) *err = VEZERR_NULL_ARG;
        return nullptr;
    }
    ctx->nlsMem.alloc = XmlNlsAlloc;
    ctx->nlsMem.allocCtx = ctx;
    ctx->nlsMem.free = XmlNlsFree;
    ctx->nlsMem.freeCtx = ctx;
    pdnlldini(&ctx->nlsMem);
    void *area = XmlNlsAlloc(ctx, PDNL_GLOBAL_SIZE);
    if (!area) {
        if (err) *err = VEZERR_NO_MEMORY;
        return nullptr;
    }
    ctx->nlsGlobal = static_cast<pdnlGlobal *>(area);
    ctx->flags |= XML_FLAG_OWN_NLS;
    int e = 0;
    ctx->nlsHandle = pdnllinit(area, PDNL_GLOBAL_SIZE, &ctx->nlsMem, &e);
    if (!ctx->nlsHandle) {
        if (err) *err = VEZERR_NO_NLS;
        return nullptr;
    }
    pdnlinitc(area, ctx->nlsHandle);
    if (err) *err = 0;
    return ctx->nlsGlobal;
}

void XmlDestroyCtx(XmlCtx *ctx)
{
    if (!XmlCtxOk(ctx)) return;
    if ((ctx->flags & XML_FLAG_OWN_URL) && ctx->url) XmlUrlTerm(ctx->url);
    ctx->url = nullptr;
    for (int f = 0; f < 2; ++f) {
        if (ctx->fac[f].opened && ctx->fac[f].loaded) pdmsatrm(&ctx->fac[f].handle);
        ctx->fac[f].opened = ctx->fac[f].loaded = 0;
    }
    // The Unicode string context is released by the context that made it,
    // whatever the data encoding.
    if (ctx->uctx && ctx->ownUctx) pdnluFreCtx(ctx->uctx);
    ctx->uctx = nullptr;
    if ((ctx->flags & XML_FLAG_OWN_NLS) && ctx->nlsGlobal) {
        pdnllfterm(ctx->nlsGlobal);
        XmlNlsFree(ctx, ctx->nlsGlobal);
    }
    ctx->nlsGlobal = nullptr;
    if (ctx->errStream) SlfFclose(ctx->errStream);
    ctx->errStream = nullptr;
    if (ctx->kw) VekFree(ctx);
    if (!ctx->isClone) x_freeWhiteList(ctx);
    ZizTerminate(&ctx->exc);
    TavMemCtx *mem = ctx->mem;
    uint32_t flags = ctx->flags;
    ctx->mem = nullptr;
    ctx->magic = 0;
    TavMemFree(mem, ctx);
    if (flags & XML_FLAG_OWN_MEM) TavMemTerm(mem);
}

uint32_t XmlCreateWhiteList(XmlCtx *ctx, const char *const *wl, uint32_t count, const char *encoding)
{
    if (!XmlCtxOk(ctx)) return VEZERR_NULL_ARG;
    if (!wl || count == 0) return 0;
    pdnlLid room;
    const pdnlLid *from = nullptr;
    if (encoding) {
        from = XmlEncoding2Lid(encoding, &room, ctx->nlsGlobal);
        if (!from) return VEZERR_BAD_ENCODING;
    }
    bool convert = from && from->csid != ctx->utf8Lid->csid &&
                   !(from->csid == PDNL_CSID_AL32UTF8 && ctx->utf8Lid->csid == PDNL_CSID_UTF8);
    for (uint32_t i = 0; i < count; ++i)
        if (wl[i] && strlen(wl[i]) > 2048) return VEZERR_BAD_VALUE;

    char **entries = static_cast<char **>(TavMemCalloc(ctx->mem, count + 1, sizeof(char *)));
    if (!entries) return VEZERR_NO_MEMORY;
    ctx->wlEntries = entries;
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!wl[i]) continue;
        char *buf = static_cast<char *>(TavMemCalloc(ctx->mem, 1, 2049));
        if (!buf) return VEZERR_NO_MEMORY;
        entries[n++] = buf;
        if (convert) {
            const uint8_t *src = reinterpret_cast<const uint8_t *>(wl[i]);
            size_t len = strlen(wl[i]);
            pdnlgcvp_init(ctx->nlsGlobal);
            long out = pdnlgcvp(buf, ctx->utf8Lid->csid, 2048, &src, from->csid, &len, 0, ctx->nlsGlobal);
            if (out < 0 || ctx->nlsGlobal->status == 1000) return VEZERR_CONVERSION;
            buf[out] = '\0';
        } else {
            strcpy(buf, wl[i]);
        }
    }
    ctx->wlIndex = XmlHashMake(ctx, 0);
    if (!ctx->wlIndex) return VEZERR_NO_MEMORY;
    for (uint32_t i = 0; i < n; ++i) {
        XmlUrlParts *parts = static_cast<XmlUrlParts *>(TavMemCalloc(ctx->mem, 1, sizeof(XmlUrlParts)));
        if (!parts) return VEZERR_NO_MEMORY;
        // Parsed in place: the parts point into the entry's own buffer.
        if (!XmlUrlParse(entries[i], entries[i], parts)) {
            TavMemFree(ctx->mem, parts);
            continue;
        }
        const char *host = parts->host ? parts->host : "localhost";
        XmlWhiteListUrl *u = static_cast<XmlWhiteListUrl *>(TavMemCalloc(ctx->mem, 1, sizeof *u));
        if (!u) {
            TavMemFree(ctx->mem, parts);
            return VEZERR_NO_MEMORY;
        }
        u->url = parts;
        XmlWhiteListHost *h = static_cast<XmlWhiteListHost *>(XmlHashFind(ctx->wlIndex, host));
        if (!h) {
            h = static_cast<XmlWhiteListHost *>(TavMemCalloc(ctx->mem, 1, sizeof *h));
            if (!h) {
                TavMemFree(ctx->mem, parts);
                TavMemFree(ctx->mem, u);
                return VEZERR_NO_MEMORY;
            }
            h->ctx = ctx;
            h->first = h->last = u;
            XmlHashAdd(ctx->wlIndex, host, h);
        } else if (parts->file && strcmp(parts->file, "*") == 0) {
            u->next = h->first;
            h->first->prev = u;
            h->first = u;
        } else {
            u->prev = h->last;
            h->last->next = u;
            h->last = u;
        }
    }
    return 0;
}

namespace {

// Appends one path part percent-decoded; 0 when it does not fit or when
// it holds a decoded zero byte.
int x_wlDecode(const char *part, char *out, size_t *o, size_t size)
{
    for (const char *p = part; *p; ++p) {
        char c = *p;
        if (c == '%' && isxdigit(static_cast<unsigned char>(p[1])) && isxdigit(static_cast<unsigned char>(p[2]))) {
            char hex[3] = {p[1], p[2], '\0'};
            c = static_cast<char>(strtol(hex, nullptr, 16));
            p += 2;
        }
        if (c == '\0' || *o + 1 >= size) return 0;
        out[(*o)++] = c;
    }
    out[*o] = '\0';
    return 1;
}

// The directory path of a URL as it is opened ("/" then the decoded
// segments); 0 when a segment is "." or ".." (a URL not normalised may
// climb out of any directory) or when it does not fit.
int x_wlDirectory(const XmlUrlParts *u, const char *file, char *out, size_t size)
{
    size_t o = 0;
    out[o++] = '/';
    out[o] = '\0';
    if (u->path && !x_wlDecode(u->path, out, &o, size)) return 0;
    size_t dirEnd = o;
    if (file) {
        if (o > 1) {
            if (o + 1 >= size) return 0;
            out[o++] = '/';
        }
        if (!x_wlDecode(file, out, &o, size)) return 0;
    }
    // Every segment, the file's included.
    for (const char *seg = out; *seg;) {
        while (*seg == '/') ++seg;
        size_t n = strcspn(seg, "/");
        if ((n == 1 && seg[0] == '.') || (n == 2 && seg[0] == '.' && seg[1] == '.')) return 0;
        seg += n;
    }
    out[dirEnd] = '\0';
    return 1;
}

// A "*" entry admits the URLs of its own scheme that lie in its
// directory or below it.
int x_wlUnder(const XmlUrlParts *w, const XmlUrlParts *url)
{
    if (w->access != url->access) return 0;
    if (!url->file || !*url->file) return 0;
    char dir[XML_URL_MAX], have[XML_URL_MAX];
    if (!x_wlDirectory(w, nullptr, dir, sizeof dir)) return 0;
    if (!x_wlDirectory(url, url->file, have, sizeof have)) return 0;
    size_t n = strlen(dir);
    if (n == 1) return 1;   // the root: every path of the host
    return strncmp(have, dir, n) == 0 && (have[n] == '\0' || have[n] == '/');
}

}  // namespace

int XmlExistsInWhiteList(XmlHashTab *index, const XmlUrlParts *url)
{
    if (!index || !url) return 0;
    const char *host = url->host ? url->host : "localhost";
    XmlWhiteListHost *h = static_cast<XmlWhiteListHost *>(XmlHashFind(index, host));
    if (!h) return 0;
    for (XmlWhiteListUrl *e = h->first; e; e = e->next) {
        const XmlUrlParts *w = e->url;
        if (!w || !w->file) return 0;
        if (strcmp(w->file, "*") == 0) {
            if (x_wlUnder(w, url)) return 1;
            continue;
        }
        if (!url->file || strcmp(w->file, url->file) != 0) continue;
        if (w->access != url->access) continue;
        if (w->path) {
            if (url->path && strcmp(w->path, url->path) == 0) return 1;
        } else if (!url->path) {
            return 1;
        }
    }
    return 0;
}

const char *XmlVersion(void) { return "Vek XML toolkit, release 1.0.0"; }

const char *XmlGetEncoding(const XmlCtx *ctx) { return XmlCtxOk(ctx) ? ctx->encName : nullptr; }
uint32_t XmlIsSimple(const XmlCtx *ctx) { return XmlCtxOk(ctx) ? ctx->singleByte : 0; }
uint32_t XmlIsUnicode(const XmlCtx *ctx) { return XmlCtxOk(ctx) ? ctx->unicode : 0; }

void *XmlNlsAlloc(void *c, size_t size)
{
    XmlCtx *ctx = static_cast<XmlCtx *>(c);
    return ctx ? TavMemAlloc(ctx->mem, size) : nullptr;
}

int XmlNlsFree(void *c, void *block)
{
    XmlCtx *ctx = static_cast<XmlCtx *>(c);
    if (ctx) TavMemFree(ctx->mem, block);
    return 1;
}

uint32_t XmlAccess(XmlCtx *ctx, uint32_t kind, TavStream *stream)
{
    if (!XmlCtxOk(ctx)) return VEZERR_NULL_ARG;
    if (kind > 6) return XmlErrMsg(ctx, VEZERR_ACCESS_KIND, kind, 6u);
    if (XmlUrlSetStream(ctx->url, kind, stream) != 0) return VEZERR_ACCESS_KIND;
    return 0;
}

char *XmlConvert(XmlCtx *ctx, const char *text, char **cursor, size_t *remaining)
{
    if (!XmlCtxOk(ctx) || !text || !cursor || !*cursor || !remaining || *remaining == 0) return nullptr;
    if (pdnlhasc(ctx->dataLid, ctx->nlsGlobal)) return const_cast<char *>(text);
    char *start = *cursor;
    size_t len = strlen(text);
    if (ctx->unicode) {
        size_t roomUnits = *remaining / 2;
        if (roomUnits == 0) return nullptr;
        long units = pdnlgt2u(reinterpret_cast<uint16_t *>(start), 0, roomUnits - 1, text, ctx->isoLid->csid, len,
                              ctx->nlsGlobal);
        // A full area is a cut text, no conversion.
        if (units < 0 || ctx->nlsGlobal->status == 6) return nullptr;
        reinterpret_cast<uint16_t *>(start)[units] = 0;
        *cursor += (units + 1) * 2;
        *remaining -= static_cast<size_t>(units + 1) * 2;
    } else {
        long n = pdnlgcnv(start, ctx->dataLid->csid, *remaining - 1, text, ctx->isoLid->csid, len, ctx->nlsGlobal);
        if (n < 0 || ctx->nlsGlobal->status == 6) return nullptr;
        start[n] = '\0';
        *cursor += n + 1;
        *remaining -= static_cast<size_t>(n) + 1;
    }
    return start;
}

char *XmlU2(XmlCtx *ctx, const uint16_t *text, const pdnlLid *lid)
{
    if (!XmlCtxOk(ctx) || !text || !lid) return nullptr;
    size_t units = pdnluStrLen(ctx->uctx, text);
    long need = pdnlgu2t(nullptr, lid->csid, 0, text, units, 0, ctx->nlsGlobal);
    if (need < 0) return nullptr;
    char *out = static_cast<char *>(TavMemAlloc(ctx->mem, static_cast<size_t>(need) + 2));
    if (!out) return nullptr;
    long n = pdnlgu2t(out, lid->csid, static_cast<size_t>(need), text, units, 0, ctx->nlsGlobal);
    if (n < 0) {
        TavMemFree(ctx->mem, out);
        return nullptr;
    }
    out[n] = '\0';
    out[n + 1] = '\0';
    return out;
}

char *XmlU2B(XmlCtx *ctx, char *buf, size_t size, const uint16_t *text, const pdnlLid *lid)
{
    if (!XmlCtxOk(ctx) || !buf || size == 0 || !text || !lid) return nullptr;
    size_t units = pdnluStrLen(ctx->uctx, text);
    long n = pdnlgu2t(buf, lid->csid, size - 1, text, units, 0, ctx->nlsGlobal);
    if (n < 0 || ctx->nlsGlobal->status == 6) return nullptr;
    buf[n] = '\0';
    return buf;
}

char *XmlD2(XmlCtx *ctx, const char *text, const pdnlLid *lid)
{
    if (!XmlCtxOk(ctx) || !text || !lid) return nullptr;
    size_t len = pdnlsulen(text, ctx->dataLid->csid);
    uint32_t ratio = pdnlgratio(lid->csid, ctx->dataLid->csid, ctx->nlsGlobal);
    if (ratio == 0) return nullptr;
    size_t size = len * ratio + 2;
    char *out = static_cast<char *>(TavMemAlloc(ctx->mem, size));
    if (!out) return nullptr;
    long n = pdnlgcnv(out, lid->csid, size - 2, text, ctx->dataLid->csid, len, ctx->nlsGlobal);
    if (n < 0) {
        TavMemFree(ctx->mem, out);
        return nullptr;
    }
    out[n] = '\0';
    out[n + 1] = '\0';
    return out;
}

char *XmlD2B(XmlCtx *ctx, char *buf, size_t size, const char *text, const pdnlLid *lid)
{
    if (!XmlCtxOk(ctx) || !buf || size == 0 || !text || !lid) return nullptr;
    size_t len = pdnlsulen(text, ctx->dataLid->csid);
    long n = pdnlgcnv(buf, lid->csid, size - 1, text, ctx->dataLid->csid, len, ctx->nlsGlobal);
    if (n < 0 || ctx->nlsGlobal->status == 6) return nullptr;
    buf[n] = '\0';
    return buf;
}

const XmlPropDesc *XmlProp(const XmlPropDesc *table, const char *name) { return TavPropGet(table, name); }

TavMemCtx *XmlGetMemCtx(const XmlCtx *ctx) { return XmlCtxOk(ctx) ? ctx->mem : nullptr; }
pdnlGlobal *XmlGetNlsGlobal(const XmlCtx *ctx) { return XmlCtxOk(ctx) ? ctx->nlsGlobal : nullptr; }
const pdnlLid *XmlGetDataLid(const XmlCtx *ctx) { return XmlCtxOk(ctx) ? ctx->dataLid : nullptr; }
uint32_t XmlGetLastError(const XmlCtx *ctx) { return XmlCtxOk(ctx) ? ctx->lastError : 0; }
VekKeywordSet *XmlGetKeywords(const XmlCtx *ctx) { return XmlCtxOk(ctx) ? ctx->kw : nullptr; }
pdehCtx *XmlGetExcCtx(XmlCtx *ctx) { return XmlCtxOk(ctx) ? &ctx->exc : nullptr; }

void XmlRaise(XmlCtx *ctx, uint32_t err, const char *file, int line)
{
    ctx->lastError = err;
    pdehpdt(&ctx->exc, "err", nullptr, 0, file, line);
}
