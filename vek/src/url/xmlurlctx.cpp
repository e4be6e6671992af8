// The URL-access context of a toolkit context and its connections: memory,
// limits, time-outs, proxy settings and the streams per access kind; a
// connection is one URL being read through one maker stream, the caller's
// for its access kind or the built-in file, HTTP or FTP access.
#include "vekurl.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Keeps the settings and streams that connections share in a context, and takes one URL per
// connection through open, read and close. Property lists of name and value pairs are looked up in
// the tables below and dispatched by id. A connection resolves its URL, copies the parts into
// itself and picks a stream: its own, else the context's, else a built-in one. XmlUrlOpen and its
// partners run one current connection per context on the same functions, and callback streams find
// their connection through that pointer. Connections use the context's memory, so they must end
// before it does.
extern const XmlPropDesc xmlurl_ctx_props[];
// A const object at namespace scope has internal linkage in C++ unless it was declared extern, so
// these declarations are what makes the tables visible to other files.
extern const XmlPropDesc xmlurl_con_props[];
extern const XmlPropDesc xmlurl_open_props[];

// The second column is the id that XmlUrlInitConVA switches on. A new row needs a case there, or
// its name is still refused as a bad property. The null name ends the table.
const XmlPropDesc xmlurl_ctx_props[] = {
    {"nls_global_area", 1, TAV_PROP_PTR, 0},
    {"debug_level", 0, TAV_PROP_SIZE, 0},
    {"http_max_redirects", 21, TAV_PROP_SIZE, 0},
    {"mem_context", 2, TAV_PROP_PTR, 0},
    {"open_timeout", 3, TAV_PROP_SIZE, 0},
    {"read_timeout", 4, TAV_PROP_SIZE, 0},
    {"http_proxy", 19, TAV_PROP_PTR, 0},
    {"http_no_proxy", 20, TAV_PROP_PTR, 0},
    {"ftp_anonymous_password", 23, TAV_PROP_PTR, 0},
    {nullptr, 0, 0, 0},
};

// The url and uri spellings share an id, as do irl and iri, so the later of two in a list wins.
// http_header is different: each one given adds a header.
const XmlPropDesc xmlurl_con_props[] = {
    {"base_url", 10, TAV_PROP_PTR, 0},
    {"base_uri", 10, TAV_PROP_PTR, 0},
    {"base_irl", 11, TAV_PROP_PTR, 0},
    {"base_iri", 11, TAV_PROP_PTR, 0},
    {"base_parts", 12, TAV_PROP_PTR, 0},
    {"buffer", 5, TAV_PROP_PTR, 0},
    {"buffer_size", 6, TAV_PROP_SIZE, 0},
    {"charset", 13, TAV_PROP_SIZE, 0},
    {"debug_level", 0, TAV_PROP_SIZE, 0},
    {"irl", 8, TAV_PROP_PTR, 0},
    {"iri", 8, TAV_PROP_PTR, 0},
    {"mime_type", 14, TAV_PROP_PTR, 0},
    {"parts", 9, TAV_PROP_PTR, 0},
    {"url", 7, TAV_PROP_PTR, 0},
    {"uri", 7, TAV_PROP_PTR, 0},
    {"http_header", 22, TAV_PROP_PTR, 0},
    {nullptr, 0, 0, 0},
};

// XmlUrlOpenConVA reads these at each opening, so a connection that is opened again needs its body
// given again.
const XmlPropDesc xmlurl_open_props[] = {
    {"post_body", 15, TAV_PROP_PTR, 0},
    {"post_body_len", 16, TAV_PROP_SIZE, 0},
    {"post_body_func", 17, TAV_PROP_PTR, 0},
    {"post_body_func_ctx", 18, TAV_PROP_PTR, 0},
    {nullptr, 0, 0, 0},
};

namespace {

// The anonymous FTP password when the context is given none.
const char kFtpAnonymousPassword[] = "public_visitor_ftp";
// Size in bytes of the buffer for a connection that is given neither a buffer nor a size.
const uint64_t kDefaultBuffer = 65536;

// Numbers travel through the property lists as pointer-sized values; this turns one back into a
// number.
uintptr_t x_num(void *v) { return reinterpret_cast<uintptr_t>(v); }

void x_trace(const XmlUrlCon *con, uint32_t above, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void x_trace(const XmlUrlCon *con, uint32_t above, const char *fmt, ...)
{
    // A message with above 0 appears from level 1 on, one with above 1 from level 2 on. The
    // context's level is read too, so con and con->ctx must be valid before the call.
    if (XmlUrlDebug(con) <= above) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
    fflush(stdout);
}

// A URL without a scheme has access none and is read as a file. Lookups by kind go through this so
// that both end at the same table entry.
uint32_t x_kind(int32_t access) { return access == VEZ_ACC_NONE ? static_cast<uint32_t>(VEZ_ACC_FILE) : static_cast<uint32_t>(access); }

// ---- Compatibility callbacks as a maker stream of the context ----
XmlUrlCon *x_compatCon(void *sctx, void *sid, const XmlUrlCallbacks **rec)
{
    // XmlUrlSetCallback makes the stream with the context as its stream context, so the connection
    // has to be found through uc->current. Comparing sid with the address of its parts ensures
    // that the stream is serving that very connection; otherwise the callers answer
    // XMLURL_NULL_ARG.
    XmlUrlCtx *uc = static_cast<XmlUrlCtx *>(sctx);
    if (!XmlUrlCtxOk(uc) || !sid) return nullptr;
    XmlUrlCon *con = uc->current;
    if (!con || sid != &con->parts) return nullptr;
    // Reads the access kind from the start of the parts, which holds as long as access stays the
    // first member of XmlUrlParts.
    uint32_t kind = x_kind(*static_cast<const int32_t *>(sid));
    if (kind > 7 || !uc->callbacks[kind].open) return nullptr;
    *rec = &uc->callbacks[kind];
    return con;
}

int xmlurl_cb_compat_open(void *sctx, void *sid, void **handle, size_t *length)
{
    const XmlUrlCallbacks *rec = nullptr;
    XmlUrlCon *con = x_compatCon(sctx, sid, &rec);
    if (!con) return XMLURL_NULL_ARG;
    // The callback counts in 64 bits and the stream in size_t, hence the local between them.
    uint64_t len = 0;
    int rc = rec->open(rec->cctx, con->url, &con->parts, &len, handle, con->ctx);
    if (length) *length = static_cast<size_t>(len);
    return rc;
}

int xmlurl_cb_compat_read(void *sctx, void *sid, void **handle, uint8_t *dest, size_t size, uint8_t **data,
                          size_t *count, int *eoi)
{
    const XmlUrlCallbacks *rec = nullptr;
    XmlUrlCon *con = x_compatCon(sctx, sid, &rec);
    if (!con) return XMLURL_NULL_ARG;
    *data = dest;
    // dest is offered as the place for the data, but the callback may point *data at memory of its
    // own.
    uint64_t len = size;
    int end = 0;
    int rc = rec->read(rec->cctx, handle, data, &len, &end);
    // A count beyond the buffer is cut back when the data lies in dest: with size 4096 and a
    // reported 5000, 4096 is passed on. For memory of the callback's own, its count is taken as it
    // stands.
    if (*data == dest && len > size) len = size;
    *count = static_cast<size_t>(len);
    *eoi = end;
    return rc;
}

int xmlurl_cb_compat_close(void *sctx, void *sid, void **handle)
{
    const XmlUrlCallbacks *rec = nullptr;
    XmlUrlCon *con = x_compatCon(sctx, sid, &rec);
    if (!con) return XMLURL_NULL_ARG;
    return rec->close(rec->cctx, handle);
}

char *x_strdup(TavMemCtx *mem, const char *s)
{
    size_t n = strlen(s);
    // The copy belongs to mem and has to be freed through it; null means that memory ran short.
    char *c = static_cast<char *>(TavMemAlloc(mem, n + 1));
    if (c) memcpy(c, s, n + 1);
    return c;
}

XmlUrlCon *x_fail(XmlUrlCon *con, uint32_t *err, uint32_t e)
{
    // Ends a half-made connection at any stage once its magic and ctx are set, because fields not
    // yet reached are zero from the allocation.
    if (con) XmlUrlTermCon(con);
    *err = e;
    return nullptr;
}

}  // namespace

// ---- Contexts ----

XmlUrlCtx *XmlUrlInitConVA(uint32_t *err, va_list ap)
{
    uint32_t dummy;
    // The caller may pass no err; with the local in its place each path below can store a code.
    if (!err) err = &dummy;
    pdnlGlobal *nls = nullptr;
    uint32_t debug = 0, openT = 0, readT = 0;
    uintptr_t redirects = 0;
    TavMemCtx *mem = nullptr;
    const char *proxy = nullptr, *noProxy = nullptr, *ftpPassword = nullptr;
    for (;;) {
        const char *name = va_arg(ap, const char *);
        // A null name ends the list, while a null value is allowed. Nothing is allocated until the
        // whole list is read, so a bad name can return at once.
        if (!name) break;
        const XmlPropDesc *row = TavPropGet(xmlurl_ctx_props, name);
        if (!row) {
            *err = XMLURL_BAD_PROPERTY;
            return nullptr;
        }
        // Values are fetched as pointers, so numbers must be passed in that width.
        void *v = va_arg(ap, void *);
        switch (row->id) {
        case 1: nls = static_cast<pdnlGlobal *>(v); break;
        case 0: debug = static_cast<uint32_t>(x_num(v)); break;
        case 21: redirects = x_num(v); break;
        case 2: mem = static_cast<TavMemCtx *>(v); break;
        case 3: openT = static_cast<uint32_t>(x_num(v)); break;
        case 4: readT = static_cast<uint32_t>(x_num(v)); break;
        case 19: proxy = static_cast<const char *>(v); break;
        case 20: noProxy = static_cast<const char *>(v); break;
        case 23: ftpPassword = static_cast<const char *>(v); break;
        default:
            *err = XMLURL_BAD_PROPERTY;
            return nullptr;
        }
    }
    bool own = false;
    // Without a memory context from the caller one is made here, and ownsMem later tells
    // XmlUrlTerm to end it as well.
    if (!mem) {
        mem = TavMemInit(nullptr, nullptr, nullptr);
        if (!mem) {
            *err = XMLURL_NO_MEMORY;
            return nullptr;
        }
        own = true;
    }
    // Zeroed memory stands for no streams, no callbacks and no current connection.
    XmlUrlCtx *uc = static_cast<XmlUrlCtx *>(TavMemCalloc(mem, 1, sizeof(XmlUrlCtx)));
    if (!uc) {
        if (own) TavMemTerm(mem);
        *err = XMLURL_NO_MEMORY;
        return nullptr;
    }
    // The magic must be set before the first failure that calls XmlUrlTerm, which does nothing to
    // a context without it.
    uc->magic = XML_URLCTX_MAGIC;
    uc->mem = mem;
    uc->ownsMem = own ? 1 : 0;
    uc->nls = nls;
    uc->debug = debug;
    uc->openTimeout = openT;
    uc->readTimeout = readT;
    // A value of 0 gives 5 redirects; 70000 would wrap in 16 bits and is held at 65535.
    uc->maxRedirects = static_cast<uint16_t>(redirects ? (redirects > 0xFFFF ? 0xFFFF : redirects) : 5);
    // The password is copied, so the caller's text need not outlive this call.
    uc->ftpPassword = x_strdup(mem, ftpPassword ? ftpPassword : kFtpAnonymousPassword);
    if (!uc->ftpPassword) {
        XmlUrlTerm(uc);
        *err = XMLURL_NO_MEMORY;
        return nullptr;
    }
    // A failure of either setting gives up the whole context and is reported as XMLURL_BAD_PROXY.
    if (!XmlUrlHttpProxy(uc, proxy) || !XmlUrlHttpNoProxy(uc, noProxy)) {
        XmlUrlTerm(uc);
        *err = XMLURL_BAD_PROXY;
        return nullptr;
    }
    *err = 0;
    return uc;
}

XmlUrlCtx *XmlUrlInitCon(uint32_t *err, ...)
{
    va_list ap;
    va_start(ap, err);
    XmlUrlCtx *uc = XmlUrlInitConVA(err, ap);
    va_end(ap);
    return uc;
}

XmlUrlCtx *XmlUrlInit(TavMemCtx *mem, uint32_t openTimeout, uint32_t readTimeout, uint32_t maxRedirects,
                      uint32_t *err)
{
    // The casts widen the 32-bit numbers to the pointer size in which XmlUrlInitConVA fetches
    // them. A null mem is a null value and does not end the list.
    return XmlUrlInitCon(err, "mem_context", mem, "open_timeout", static_cast<uintptr_t>(openTimeout), "read_timeout",
                         static_cast<uintptr_t>(readTimeout), "http_max_redirects",
                         static_cast<uintptr_t>(maxRedirects), nullptr);
}

void XmlUrlTerm(XmlUrlCtx *uc)
{
    if (!XmlUrlCtxOk(uc)) return;
    // The current connection frees its buffer and itself through this context, so it goes first.
    // Connections from XmlUrlMakeCon are not known here; their callers end them beforehand.
    if (uc->current) XmlUrlTermCon(uc->current);
    uc->current = nullptr;
    // Streams that the caller installed stay alive; those made by XmlUrlSetCallback are marked as
    // owned and end here.
    for (int k = 0; k < 8; ++k)
        if (uc->streamOwned[k] && uc->streams[k]) TavStreamTerm(uc->streams[k]);
    if (uc->proxyHost) TavMemFree(uc->mem, uc->proxyHost);
    XmlUrlFreeNoProxy(uc);
    if (uc->ftpPassword) TavMemFree(uc->mem, const_cast<char *>(uc->ftpPassword));
    // Both values are read out before the structure that holds them is freed. The memory context
    // goes last, since uc lay in it.
    TavMemCtx *mem = uc->mem;
    bool own = uc->ownsMem != 0;
    uc->magic = 0xDEADBEEFu;
    TavMemFree(mem, uc);
    if (own) TavMemTerm(mem);
}

uint32_t XmlUrlSetStream(XmlUrlCtx *uc, uint32_t kind, TavStream *stream)
{
    if (!XmlUrlCtxOk(uc)) return XMLURL_BAD_CTX;
    if (kind > 6) return XMLURL_BAD_KIND;
    if (!stream) return XMLURL_NULL_ARG;
    // An owned stream that is replaced ends here. The comparison keeps a stream that is installed
    // a second time from being ended while it stays in the table.
    if (uc->streamOwned[kind] && uc->streams[kind] && uc->streams[kind] != stream) TavStreamTerm(uc->streams[kind]);
    // The new stream counts as the caller's until someone marks it otherwise.
    uc->streamOwned[kind] = 0;
    uc->callbackKind[kind] = 0;
    uc->streams[kind] = stream;
    return 0;
}

TavStream *XmlUrlGetStream(XmlUrlCtx *uc, uint32_t kind)
{
    if (!XmlUrlCtxOk(uc) || kind > 6) return nullptr;
    return uc->streams[kind];
}

uint32_t ppusets(XmlUrlCtx *uc, uint32_t kind, TavStream *stream) { return XmlUrlSetStream(uc, kind, stream); }

uint32_t XmlUrlSetCallback(XmlUrlCtx *uc, uint32_t kind, void *cctx, XmlUrlCbOpenF open, XmlUrlCbCloseF close,
                           XmlUrlCbReadF read)
{
    if (!uc || !open || !close || !read) return XMLURL_NULL_ARG;
    if (!XmlUrlCtxOk(uc)) return XMLURL_BAD_CTX;
    if (kind > 7) return XMLURL_BAD_KIND;
    uc->callbacks[kind].cctx = cctx;
    uc->callbacks[kind].open = open;
    uc->callbacks[kind].close = close;
    uc->callbacks[kind].read = read;
    int e = 0;
    // The context itself becomes the stream context, which x_compatCon relies on. The stream
    // carries no kind; the compat functions take it from the parts at each call, so the same three
    // serve different kinds.
    TavStream *st = TavStreamInit(uc, &e, "tavmem_context", uc->mem, "open",
                                  reinterpret_cast<void *>(&xmlurl_cb_compat_open), "read",
                                  reinterpret_cast<void *>(&xmlurl_cb_compat_read), "close",
                                  reinterpret_cast<void *>(&xmlurl_cb_compat_close), nullptr);
    if (!st) return XMLURL_NO_MEMORY;
    uint32_t rc = XmlUrlSetStream(uc, kind, st);
    if (rc) {
        // A refused stream was not installed, so nobody else would end it.
        TavStreamTerm(st);
        return rc;
    }
    // This has to follow XmlUrlSetStream, which clears the mark. From now on the context ends the
    // stream.
    uc->streamOwned[kind] = 1;
    return 0;
}

XmlUrlCallbacks *XmlUrlGetCallback(XmlUrlCtx *uc, uint32_t kind)
{
    if (!XmlUrlCtxOk(uc) || kind > 7 || !uc->callbacks[kind].open) return nullptr;
    // The result points into the context, so a later XmlUrlSetCallback for the same kind changes
    // what the caller sees through it.
    return &uc->callbacks[kind];
}

// ---- Connections ----

XmlUrlCon *XmlUrlMakeConVA(XmlUrlCtx *uc, uint32_t *err, va_list ap)
{
    uint32_t dummy;
    if (!err) err = &dummy;
    if (!XmlUrlCtxOk(uc)) {
        *err = XMLURL_BAD_CTX;
        return nullptr;
    }
    const char *url = nullptr, *irl = nullptr, *baseUrl = nullptr, *baseIrl = nullptr;
    const XmlUrlParts *parts = nullptr, *baseParts = nullptr;
    uint8_t *buffer = nullptr;
    uint64_t bufferSize = 0;
    const char *charset = nullptr, *mime = nullptr;
    uint32_t debug = 0, nHeaders = 0;
    // Headers are collected here because the connection does not exist yet. The 16 matches the
    // limit in XmlUrlHeaderCon.
    const char *headers[16];
    for (;;) {
        const char *name = va_arg(ap, const char *);
        if (!name) break;
        const XmlPropDesc *row = TavPropGet(xmlurl_con_props, name);
        if (!row) return x_fail(nullptr, err, XMLURL_BAD_PROPERTY);
        void *v = va_arg(ap, void *);
        switch (row->id) {
        case 0: debug = static_cast<uint32_t>(x_num(v)); break;
        case 5: buffer = static_cast<uint8_t *>(v); break;
        case 6: bufferSize = x_num(v); break;
        case 7: url = static_cast<const char *>(v); break;
        case 8: irl = static_cast<const char *>(v); break;
        case 9: parts = static_cast<const XmlUrlParts *>(v); break;
        case 10: baseUrl = static_cast<const char *>(v); break;
        case 11: baseIrl = static_cast<const char *>(v); break;
        case 12: baseParts = static_cast<const XmlUrlParts *>(v); break;
        case 13: charset = static_cast<const char *>(v); break;
        case 14: mime = static_cast<const char *>(v); break;
        case 22: {
            const char *h = static_cast<const char *>(v);
            // Text without a colon is no header line and is refused, and so is a seventeenth
            // header.
            if (!h || !strchr(h, ':')) return x_fail(nullptr, err, XMLURL_BAD_PROPERTY);
            if (nHeaders == 16) return x_fail(nullptr, err, XMLURL_TOO_MANY_HEADERS);
            headers[nHeaders++] = h;
            break;
        }
        default: return x_fail(nullptr, err, XMLURL_BAD_PROPERTY);
        }
    }
    // A size of 0 means that none was given; 1 to 63 bytes are refused.
    if (bufferSize != 0 && bufferSize < 64) return x_fail(nullptr, err, XMLURL_SMALL_BUFFER);
    // A caller's buffer is only used with the size it has.
    if (buffer && bufferSize == 0) return x_fail(nullptr, err, XMLURL_NULL_ARG);
    if ((url && irl) || (baseUrl && baseIrl)) return x_fail(nullptr, err, XMLURL_BOTH_FORMS);
    // An IRI that comes with its parsed parts is not parsed here, so neither test below concerns
    // it.
    if ((irl && !parts) || (baseIrl && !baseParts)) {
        // The IRI is taken as UTF-8 text; a context with an NLS area of
        // its own expects its callers to pass parsed parts.
        if (uc->nls) return x_fail(nullptr, err, XMLURL_IRI_NLS);
        // The id is looked up once and kept in the context for later connections.
        if (!uc->utf8Lid) {
            uc->utf8Lid = pdnlhLaToId(".utf8", 5, &uc->utf8LidRoom, 0, nullptr);
            if (!uc->utf8Lid) return x_fail(nullptr, err, XMLURL_IRI_UTF8);
        }
    }

    XmlUrlCon *con = static_cast<XmlUrlCon *>(TavMemCalloc(uc->mem, 1, sizeof(XmlUrlCon)));
    if (!con) return x_fail(nullptr, err, XMLURL_NO_MEMORY);
    // From here on x_fail is given con, and ending it needs both the magic and ctx.
    con->magic = XML_URLCON_MAGIC;
    con->ctx = uc;
    // Zero is a valid descriptor, so the zeroed field must be set to -1 to stand for no socket.
    con->sock = -1;

    // The parts of the connection live in its split buffer.
    char work[XML_URL_MAX];
    XmlUrlParts rel;
    // Parsed parts win over url, and url wins over irl. The same order holds for the base below.
    if (parts) {
        rel = *parts;
    } else if (url) {
        if (!XmlUrlParse(url, work, &rel)) return x_fail(con, err, XMLURL_BAD_URL);
    } else if (irl) {
        if (!XmlUrlParseIrl(irl, work, &rel)) return x_fail(con, err, XMLURL_BAD_URL);
    } else {
        return x_fail(con, err, XMLURL_NO_URL);
    }
    char baseWork[XML_URL_MAX];
    XmlUrlParts baseTmp;
    const XmlUrlParts *base = baseParts;
    if (!base && baseUrl) {
        if (!XmlUrlParse(baseUrl, baseWork, &baseTmp)) return x_fail(con, err, XMLURL_BAD_URL);
        base = &baseTmp;
    } else if (!base && baseIrl) {
        if (!XmlUrlParseIrl(baseIrl, baseWork, &baseTmp)) return x_fail(con, err, XMLURL_BAD_URL);
        base = &baseTmp;
    }
    XmlUrlParts resolved;
    // Room for two paths of full length with the slashes and the terminator that XmlUrlResolve
    // adds.
    char merged[2 * XML_URL_MAX + 4];
    // The texts behind final lie in work, baseWork or merged, or belong to the caller. The local
    // ones end with this call, which is why XmlUrlCopy moves the texts into con->split below.
    const XmlUrlParts *final = &rel;
    if (base && !(rel.scheme && rel.host)) {
        // A reference without scheme and host is resolved against the base,
        // a path that starts with "/" included.
        XmlUrlResolve(base, &rel, &resolved, merged);
        final = &resolved;
    }
    // A relative reference without a base has no full URL, so con->url is not composed and the
    // parts alone name the source.
    if (base || final->absolute) {
        if (!XmlUrlCompose(final, con->url)) return x_fail(con, err, XMLURL_NO_RESOLVE);
    }
    if (!XmlUrlCopy(&con->parts, con->split, final)) return x_fail(con, err, XMLURL_NO_RESOLVE);

    // A caller's buffer is used but not freed; bufOwned marks the one allocated here for
    // XmlUrlTermCon.
    if (buffer) {
        con->buffer = buffer;
        con->bufSize = bufferSize;
    } else {
        con->bufSize = bufferSize ? bufferSize : kDefaultBuffer;
        con->buffer = static_cast<uint8_t *>(TavMemAlloc(uc->mem, static_cast<size_t>(con->bufSize)));
        if (!con->buffer) return x_fail(con, err, XMLURL_NO_MEMORY);
        con->bufOwned = 1;
    }
    con->debug = debug;
    // These two and the header texts are kept as pointers, so the caller's strings must outlive
    // the connection.
    con->charset = charset;
    con->mimeType = mime;
    con->headerCount = nHeaders;
    for (uint32_t i = 0; i < nHeaders; ++i) con->headers[i] = headers[i];
    uint32_t kind = x_kind(con->parts.access);
    // For the kinds from file to ftp, having no stream is a failure. For another kind the
    // connection is returned without one, and opening it gives XMLURL_NULL_ARG until
    // XmlUrlGetStreamCon has found a stream.
    if (!XmlUrlGetStreamCon(con, kind, &con->parts) && kind >= VEZ_ACC_FILE && kind <= VEZ_ACC_FTP)
        return x_fail(con, err, XMLURL_NO_MEMORY);
    *err = 0;
    return con;
}

XmlUrlCon *XmlUrlMakeCon(XmlUrlCtx *uc, uint32_t *err, ...)
{
    va_list ap;
    va_start(ap, err);
    XmlUrlCon *con = XmlUrlMakeConVA(uc, err, ap);
    va_end(ap);
    return con;
}

TavStream *XmlUrlGetStreamCon(XmlUrlCon *con, uint32_t kind, XmlUrlParts *)
{
    if (!XmlUrlConOk(con)) return nullptr;
    kind = x_kind(static_cast<int32_t>(kind));
    // The connection's stream comes before the context's, and a built-in one is made when neither
    // exists. The context's table is consulted up to kind 6, the connection's up to kind 7.
    TavStream *caller = kind < 8 && con->streams[kind] ? con->streams[kind]
                        : kind < 7 && con->ctx->streams[kind] ? con->ctx->streams[kind]
                                                              : nullptr;
    if (con->streamOwned && con->stream) {
        // A stream made here earlier gives way (never while it is open).
        if (TavStreamIsOpen(con->stream)) return nullptr;
        TavStreamTerm(con->stream);
    }
    // Cleared first, so that a return without a stream leaves no pointer to the one just ended.
    con->stream = nullptr;
    con->streamOwned = 0;
    if (caller) return con->stream = caller;
    TavStreamOpenF o;
    TavStreamReadF r;
    TavStreamCloseF c;
    // A kind without a case here, such as https, works only with a stream from the caller.
    switch (kind) {
    case VEZ_ACC_FILE: o = xmlurlfileopen; r = xmlurlfileread; c = xmlurlfileclose; break;
    case VEZ_ACC_HTTP: o = xmlurlhttpopen; r = xmlurlhttpread; c = xmlurlhttpclose; break;
    case VEZ_ACC_FTP: o = xmlurlftpopen; r = xmlurlftpread; c = xmlurlftpclose; break;
    default: return nullptr;
    }
    int e = 0;
    // The connection is the stream context that the built-in functions get as sctx; its parts
    // follow at the opening as the stream id.
    TavStream *st = TavStreamInit(con, &e, "tavmem_context", con->ctx->mem, "open", reinterpret_cast<void *>(o),
                                  "read", reinterpret_cast<void *>(r), "close", reinterpret_cast<void *>(c), nullptr);
    if (!st) return nullptr;
    con->stream = st;
    con->streamOwned = 1;
    return st;
}

uint32_t XmlUrlSetStreamCon(XmlUrlCon *con, uint32_t kind, TavStream *stream)
{
    if (!XmlUrlConOk(con)) return XMLURL_BAD_CTX;
    if (kind > 7) return XMLURL_BAD_KIND;
    if (!stream) return XMLURL_NULL_ARG;
    // The stream is noted but not yet in use: con->stream changes at the next XmlUrlGetStreamCon
    // for this kind. The caller keeps ownership.
    con->streams[kind] = stream;
    return 0;
}

bool XmlUrlIsDefault(XmlUrlCtx *uc, XmlUrlCon *con, uint32_t kind)
{
    kind = x_kind(static_cast<int32_t>(kind));
    // uc and con may each be null and are then passed over. True says that no caller's stream is
    // installed, not that a built-in one exists for the kind.
    if (con && con->magic == XML_URLCON_MAGIC && kind < 8 && con->streams[kind]) return false;
    if (XmlUrlCtxOk(uc) && kind < 7 && uc->streams[kind]) return false;
    return true;
}

uint32_t XmlUrlOpenConVA(XmlUrlCon *con, va_list ap)
{
    if (!con || con->magic != XML_URLCON_MAGIC) return XMLURL_BAD_CTX;
    if (!XmlUrlCtxOk(con->ctx)) return con->status = XMLURL_BAD_CTX;
    XmlUrlCtx *uc = con->ctx;
    // The text is composed only when it will be shown, and without user and password.
    if (XmlUrlDebug(con) > 0) {
        char safe[XML_URL_MAX];
        XmlUrlSafeText(&con->parts, safe);
        x_trace(con, 0, "XMLURL> openc con=%p url=\"%s\"\n", static_cast<void *>(con), safe);
    }
    const uint8_t *body = nullptr;
    uint64_t bodyLen = 0;
    XmlUrlBodyF func = nullptr;
    void *funcCtx = nullptr;
    for (;;) {
        const char *name = va_arg(ap, const char *);
        if (!name) break;
        const XmlPropDesc *row = TavPropGet(xmlurl_open_props, name);
        if (!row) return con->status = XMLURL_BAD_PROPERTY;
        void *v = va_arg(ap, void *);
        switch (row->id) {
        case 15: body = static_cast<const uint8_t *>(v); break;
        case 16: bodyLen = x_num(v); break;
        case 17: func = reinterpret_cast<XmlUrlBodyF>(v); break;
        case 18: funcCtx = v; break;
        default: return con->status = XMLURL_BAD_PROPERTY;
        }
    }
    uint32_t kind = x_kind(con->parts.access);
    if (kind == VEZ_ACC_HTTP || kind == VEZ_ACC_HTTPS || kind == VEZ_ACC_FTP) {
        // Sockets are started once per context, at the first opening that needs them. The mark is
        // set after success, so a failed start is tried again next time.
        if (!uc->socketsStarted) {
            if (pdputcpinit() != 0) return con->status = XMLURL_SOCKET_INIT;
            uc->socketsStarted = 1;
        }
    }
    // The four fields are overwritten at each opening, so an earlier body is not used again. The
    // body is kept as a pointer and must stay valid while the stream reads it.
    con->postBody = body;
    // A body without a length is measured up to its first zero byte, so data that can hold zero
    // bytes needs post_body_len.
    con->postBodyLen = static_cast<uint32_t>(body && bodyLen == 0 ? strlen(reinterpret_cast<const char *>(body)) : bodyLen);
    con->bodyFunc = func;
    con->bodyCtx = funcCtx;
    if (!con->stream) return con->status = XMLURL_NULL_ARG;
    // x_compatCon compares the id with this very address, so a copy of the parts would not do.
    TavStreamSid(con->stream, &con->parts);
    size_t length = 0;
    int rc = TavStreamOpen(con->stream, &length);
    // Set on success alone; XmlUrlReadCon and XmlUrlCloseCon refuse a connection without it.
    if (rc == 0) con->open = 1;
    return con->status = static_cast<uint32_t>(rc);
}

uint32_t XmlUrlOpenCon(XmlUrlCon *con, ...)
{
    va_list ap;
    va_start(ap, con);
    uint32_t rc = XmlUrlOpenConVA(con, ap);
    va_end(ap);
    return rc;
}

uint32_t XmlUrlReadCon(XmlUrlCon *con, uint8_t **data, uint64_t *length, int *eoi)
{
    if (!con || con->magic != XML_URLCON_MAGIC) return XMLURL_BAD_CTX;
    if (!data || !eoi) return con->status = XMLURL_NULL_ARG;
    if (!con->open) return con->status = XMLURL_NOT_OPEN;
    if (!XmlUrlCtxOk(con->ctx)) return con->status = XMLURL_BAD_CTX;
    x_trace(con, 0, "XMLURL> read\n");
    // The stream is offered the connection's buffer but may point d at data of its own, so callers
    // must read through *data.
    uint8_t *d = con->buffer;
    size_t count = 0;
    int end = 0;
    int rc = TavStreamRead(con->stream, con->buffer, static_cast<size_t>(con->bufSize), &d, &count, &end);
    // On failure data, length and eoi are left as they were.
    if (rc) return con->status = static_cast<uint32_t>(rc);
    *data = d;
    if (length) *length = count;
    *eoi = end;
    x_trace(con, 1, "XMLURL> read %d (EOI=%s)\n", static_cast<int>(count), end ? "TRUE" : "FALSE");
    return con->status = 0;
}

uint32_t XmlUrlCloseCon(XmlUrlCon *con)
{
    if (!XmlUrlConOk(con)) return XMLURL_BAD_CTX;
    if (!con->open) return con->status = XMLURL_NOT_OPEN;
    x_trace(con, 0, "XMLURL> close\n");
    int rc = TavStreamClose(con->stream);
    // Cleared even when the close reports an error, so that the stream is not closed twice.
    con->open = 0;
    return con->status = static_cast<uint32_t>(rc);
}

uint32_t XmlUrlTermCon(XmlUrlCon *con)
{
    if (!con || con->magic != XML_URLCON_MAGIC) return XMLURL_BAD_CTX;
    XmlUrlCtx *uc = con->ctx;
    // Closing goes through the stream, so it must come before the stream is ended.
    if (con->open && XmlUrlCtxOk(uc)) XmlUrlCloseCon(con);
    if (con->streamOwned && con->stream) TavStreamTerm(con->stream);
    // Without a valid context there is no memory context through which the rest could be freed.
    if (!XmlUrlCtxOk(uc)) return XMLURL_BAD_CTX;
    if (con->bufOwned && con->buffer) TavMemFree(uc->mem, con->buffer);
    // Otherwise the context would end this connection again in XmlUrlTerm or at the next opening.
    if (uc->current == con) uc->current = nullptr;
    // This wipes con->ctx too, which is why uc was read out at the start.
    memset(con, 0, sizeof *con);
    TavMemFree(uc->mem, con);
    return 0;
}

int XmlUrlComposeCon(XmlUrlCon *con, char *buffer)
{
    if (!XmlUrlConOk(con) || !buffer) return 0;
    return XmlUrlCompose(&con->parts, buffer);
}

uint8_t *XmlUrlBufferCon(XmlUrlCon *con, uint64_t *size)
{
    if (!XmlUrlConOk(con)) return nullptr;
    if (size) *size = con->bufSize;
    return con->buffer;
}

// The caller gets the address of the field in the connection, so the pointer lasts as long as the
// connection does.
int32_t *XmlUrlHandleCon(XmlUrlCon *con) { return XmlUrlConOk(con) ? &con->sock : nullptr; }

// Gives the status stored by the latest open, read or close; calls such as XmlUrlHeaderCon return
// their code without storing it.
uint32_t XmlUrlErrorCon(XmlUrlCon *con) { return XmlUrlConOk(con) ? con->status : static_cast<uint32_t>(XMLURL_BAD_CTX); }

const char *XmlUrlErrMsgCon(XmlUrlCon *con) { return XmlUrlConOk(con) ? con->statusText : nullptr; }

const char *XmlUrlCharsetCon(XmlUrlCon *con) { return XmlUrlConOk(con) ? con->respCharset : nullptr; }

uint32_t XmlUrlHeaderCon(XmlUrlCon *con, const char *header)
{
    if (!XmlUrlConOk(con)) return XMLURL_BAD_CTX;
    if (!header) return XMLURL_NULL_ARG;
    if (!strchr(header, ':')) return XMLURL_BAD_PROPERTY;
    if (con->headerCount >= 16) return XMLURL_TOO_MANY_HEADERS;
    // Stored by pointer like the headers given at creation, so the text must live as long as the
    // connection.
    con->headers[con->headerCount++] = header;
    return 0;
}

// ---- The context's single connection ----

namespace {

uint32_t x_openOne(XmlUrlCtx *uc, const char *key, const char *text, XmlUrlParts *parts, uint8_t *buffer,
                   uint64_t size)
{
    if (!XmlUrlCtxOk(uc)) return XMLURL_BAD_CTX;
    // An earlier connection is closed and freed, and data the caller read into that connection's
    // own buffer goes with it.
    if (uc->current) XmlUrlTermCon(uc->current);
    uc->current = nullptr;
    uint32_t err = 0;
    // Absent values are left out of the list.
    const char *names[4] = {nullptr, nullptr, nullptr, nullptr};
    void *values[4] = {nullptr, nullptr, nullptr, nullptr};
    int n = 0;
    // At most four pairs come together, for the text, the parts, the buffer and its size, so the
    // arrays are large enough.
    if (text) { names[n] = key; values[n++] = const_cast<char *>(text); }
    if (parts) { names[n] = "parts"; values[n++] = parts; }
    if (buffer) {
        names[n] = "buffer"; values[n++] = buffer;
        names[n] = "buffer_size"; values[n++] = reinterpret_cast<void *>(static_cast<uintptr_t>(size));
    } else if (size) {
        names[n] = "buffer_size"; values[n++] = reinterpret_cast<void *>(static_cast<uintptr_t>(size));
    }
    // The pairs are filled from the front. With a url alone names[1] is null and ends the list,
    // and the slots behind it are not read.
    XmlUrlCon *con = XmlUrlMakeCon(uc, &err, names[0], values[0], names[1], values[1], names[2], values[2], names[3],
                                   values[3], nullptr);
    if (!con) return err;
    // Set before the opening because x_compatCon looks for the connection here.
    uc->current = con;
    // A failed opening leaves the connection current, so XmlUrlError can still give its message.
    return XmlUrlOpenCon(con, nullptr);
}

}  // namespace

uint32_t XmlUrlOpen(XmlUrlCtx *uc, const char *url, XmlUrlParts *parts, uint8_t *buffer, uint64_t size)
{
    return x_openOne(uc, "url", url, parts, buffer, size);
}

uint32_t XmlUrlOpeniri(XmlUrlCtx *uc, const char *iri, XmlUrlParts *parts, uint8_t *buffer, uint64_t size)
{
    return x_openOne(uc, "irl", iri, parts, buffer, size);
}

uint32_t XmlUrlRead(XmlUrlCtx *uc, uint8_t **data, uint64_t *length, int *eoi)
{
    if (!XmlUrlCtxOk(uc) || !uc->current) return XMLURL_NULL_ARG;
    return XmlUrlReadCon(uc->current, data, length, eoi);
}

uint32_t XmlUrlClose(XmlUrlCtx *uc)
{
    if (!XmlUrlCtxOk(uc) || !uc->current) return XMLURL_NULL_ARG;
    // The connection is closed but not freed; it stays current until the next opening or
    // XmlUrlTerm.
    return XmlUrlCloseCon(uc->current);
}

const char *XmlUrlError(XmlUrlCtx *uc)
{
    if (!XmlUrlCtxOk(uc) || !uc->current) return nullptr;
    return XmlUrlErrMsgCon(uc->current);
}

// ---- File access ----

int xmlurlfileopen(void *sctx, void *sid, void **handle, size_t *length)
{
    XmlUrlCon *con = static_cast<XmlUrlCon *>(sctx);
    if (!XmlUrlConOk(con)) return XMLURL_BAD_CTX;
    const XmlUrlParts *parts = sid ? static_cast<const XmlUrlParts *>(sid) : &con->parts;
    char path[XML_URL_MAX];
    // Parts that are not absolute and have neither path nor file give an empty path, which is
    // refused before the file layer sees it.
    if (!XmlUrlOsPath(parts, path, XML_URL_PATH_POSIX) || !path[0]) return XMLURL_FILE_OPEN;
    SlfFile *f = SlfFopen(path, "rb", 0);
    if (!f) return XMLURL_FILE_OPEN;
    *handle = f;
    // The size is not looked up, so 0 is reported and the end shows while reading.
    if (length) *length = 0;
    return 0;
}

int xmlurlfileread(void *, void *, void **handle, uint8_t *dest, size_t size, uint8_t **data, size_t *count,
                   int *eoi)
{
    SlfFile *f = static_cast<SlfFile *>(*handle);
    if (!f) return XMLURL_NOT_OPEN;
    // A file of 128 bytes read with size 64 gives 64, 64 and then 0 with eoi set, so callers must
    // accept an empty last piece.
    size_t n = SlfFread(dest, size, f);
    // A short count means either an error or the end, so the error has to be ruled out before eoi
    // is derived from the count.
    if (n < size && SlfFerror(f)) return XMLURL_FILE_READ;
    *data = dest;
    *count = n;
    *eoi = n < size ? 1 : 0;
    return 0;
}

int xmlurlfileclose(void *, void *, void **handle)
{
    SlfFile *f = static_cast<SlfFile *>(*handle);
    if (!f) return XMLURL_NOT_OPEN;
    // The handle is set to null afterwards, so a further read or close answers XMLURL_NOT_OPEN.
    SlfFclose(f);
    *handle = nullptr;
    return 0;
}
