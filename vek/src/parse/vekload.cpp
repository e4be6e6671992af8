// The loads of the context's operation table: a load's property list,
// the document context it makes and the parse of its one source, the
// SAX load, the release of a document, and the pull parser's document
// contexts and their loads.
#include "vekparseint.h"

#include <cstdint>
#include <cstring>

namespace {

// Everything a property list of a load or a pull-parser creation says.
struct LoadArgs {
    uint32_t     sources;
    uint32_t     sourceId;        // vek_io_props id of the (last) source given
    const char  *uri;
    const char  *iri;
    const char  *file;
    const void  *buffer;
    size_t       bufferLen;
    FILE        *stdio;
    TavStream   *stream;
    const char  *baseUri;
    const char  *defaultEncoding;
    const char  *inputEncoding;
    VezNode     *dtd;
    const void  *schemaLocation;
    uint32_t     flags;           // parse flags
    bool         expandOff;       // expand_entities false
    bool         attrEvents;
    bool         keepCrlf;
    bool         useBufferGiven;
    void        *useBuffer;
    bool         useBufferLenGiven;
    size_t       useBufferLen;
    bool         idCallbackGiven;
    void        *idCallback;
    bool         errorCallbackGiven;
    void        *errorCallback;
    bool         rawGiven;
    size_t       rawLen;
};

const size_t DefaultRawBuffer = 262144, MinRawBuffer = 64;
const uint32_t PullFlag = 0x4;

// The value of a source or target property (vek_io_props).
void x_ioValue(uint32_t id, va_list *ap, LoadArgs *l)
{
    if (id != 21) l->sourceId = id;
    switch (id) {
    case 0: l->uri = va_arg(*ap, const char *); l->sources++; break;
    case 1: l->iri = va_arg(*ap, const char *); l->sources++; break;
    case 10: l->file = va_arg(*ap, const char *); l->sources++; break;
    case 20: l->buffer = va_arg(*ap, const void *); l->sources++; break;
    case 21: l->bufferLen = va_arg(*ap, unsigned); break;
    case 30: l->stream = va_arg(*ap, TavStream *); l->sources++; break;
    case 40: l->stdio = va_arg(*ap, FILE *); l->sources++; break;
    default: (void)va_arg(*ap, void *); break;
    }
}

void x_loadValue(uint32_t id, va_list *ap, LoadArgs *l)
{
    auto flag = [&](uint32_t bit) {
        if (va_arg(*ap, int)) l->flags |= bit;
    };
    switch (id) {
    case 100: flag(VEZ_VALIDATE); break;
    case 101: flag(VEZ_DISCARD_WHITESPACE); break;
    case 102: flag(VEZ_STOP_ON_WARNING); break;
    case 103: flag(VEZ_WARN_DUPLICATE_ENTITY); break;
    case 104: flag(VEZ_NO_EXPAND_CHAR_REFERENCE); break;
    case 105: l->dtd = va_arg(*ap, VezNode *); break;
    case 106: flag(VEZ_DTD_ONLY); break;
    case 107: l->baseUri = va_arg(*ap, const char *); break;
    case 108: l->inputEncoding = va_arg(*ap, const char *); l->flags |= VEZ_INPUT_ENCODING; break;
    case 109: l->defaultEncoding = va_arg(*ap, const char *); break;
    case 110: l->schemaLocation = va_arg(*ap, const void *); break;
    case 111: flag(VEZ_NO_CHECK_CHARS); break;
    case 112: l->useBuffer = va_arg(*ap, void *); l->useBufferGiven = true; break;
    case 113: l->useBufferLen = va_arg(*ap, unsigned); l->useBufferLenGiven = true; break;
    case 114: l->expandOff = va_arg(*ap, int) == 0; break;
    case 115: l->idCallback = va_arg(*ap, void *); l->idCallbackGiven = true; break;
    case 116: l->attrEvents = va_arg(*ap, int) != 0; break;
    case 117: l->rawLen = va_arg(*ap, unsigned); l->rawGiven = true; break;
    case 118: l->errorCallback = va_arg(*ap, void *); l->errorCallbackGiven = true; break;
    case 119: l->keepCrlf = va_arg(*ap, int) != 0; break;
    default: (void)va_arg(*ap, void *); break;
    }
}

// Reads the pairs of a load (withSources) or a pull-parser creation; 0 or
// the message number issued.
uint32_t x_readLoad(XmlCtx *ctx, va_list *ap, bool withSources, LoadArgs *l, uint32_t *pairs)
{
    *pairs = 0;
    for (;;) {
        const char *name = va_arg(*ap, const char *);
        if (!name) break;
        (*pairs)++;
        const XmlPropDesc *row = withSources ? TavPropGet(vek_io_props, name) : nullptr;
        if (row) {
            x_ioValue(row->id, ap, l);
            continue;
        }
        row = TavPropGet(vek_load_props, name);
        if (!row) return XmlErrMsg(ctx, VEZERR_BAD_PROPERTY, name);
        x_loadValue(row->id, ap, l);
    }
    if (l->keepCrlf) l->flags |= VEZ_KEEP_CRLF;
    return 0;
}

// Settings every load puts on its new document context.
void x_settings(VezCtx *d, const LoadArgs *l, uint32_t pull)
{
    d->schemaLocation = l->schemaLocation;
    d->evMode = pull;
    VezEvRekey(d);
    d->evBuf = static_cast<uint8_t *>(l->useBuffer);
    d->evBufLen = l->useBufferLen;
    size_t raw = l->rawGiven ? (l->rawLen < MinRawBuffer ? MinRawBuffer : l->rawLen) : DefaultRawBuffer;
    d->inputBufferSize = raw > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(raw);
    uint32_t options = pull ? PullFlag : 0u;
    if (!l->expandOff) options |= VEZ_PULL_EXPAND;
    if (l->attrEvents) options |= VEZ_PULL_ATTR_EVENTS;
    d->evPullOptions = options;
    d->getIdCallback = l->idCallback;
    d->errorCallback = l->errorCallback;
    d->keepCrlf = l->keepCrlf ? 1 : 0;
}

// The base URI through the context's DOM table (its result is ignored,
// as the load's outcome is the parse's).
void x_setBaseUri(XmlCtx *ctx, VezNode *doc, const char *uri)
{
    if (ctx->dom && ctx->dom->SetBaseURI) (void)ctx->dom->SetBaseURI(ctx, doc, uri);
}

// The parse call for the one source.
uint32_t x_parse(VezCtx *d, const LoadArgs *l, uint32_t flags)
{
    const char *enc = l->inputEncoding ? l->inputEncoding : l->defaultEncoding;
    switch (l->sourceId) {
    case 0: return VezURIParse(d, l->uri, enc, nullptr, nullptr, flags);
    case 1: return VezIRIParse(d, l->iri, enc, nullptr, nullptr, flags);
    case 10: return VezFileParse(d, l->file, enc, nullptr, nullptr, flags);
    case 20: return VezBufferParse(d, l->buffer, l->bufferLen, enc, nullptr, nullptr, flags);
    case 30: return VezTavStreamParse(d, l->stream, enc, nullptr, nullptr, flags);
    default: return VezStdioParse(d, l->stdio, enc, nullptr, nullptr, flags);
    }
}

// What both kinds of load begin with: a toolkit context, and its
// property list (a copy of ap) read into l and *pairs, as a load's with
// its source (withSources) or a pull-parser creation's.  0, or the error
// the call answers.
uint32_t x_readArgs(XmlCtx *ctx, va_list ap, bool withSources, LoadArgs *l, uint32_t *pairs)
{
    if (!XmlCtxOk(ctx)) return VEZERR_NULL_ARG;
    va_list aq;
    va_copy(aq, ap);
    uint32_t rc = x_readLoad(ctx, &aq, withSources, l, pairs);
    va_end(aq);
    return rc;
}

}  // namespace

// ---- Loading ----

VezNode *VekLoad(XmlCtx *ctx, uint32_t *err, uint32_t, const VezSaxCallbacks *sax, void *saxCtx, va_list ap)
{
    if (!err) return nullptr;
    LoadArgs l{};
    uint32_t pairs = 0;
    uint32_t rc = x_readArgs(ctx, ap, true, &l, &pairs);
    if (rc) {
        *err = rc;
        return nullptr;
    }
    if (pairs == 0 || l.sources == 0) {
        *err = XmlErrMsg(ctx, 60);
        return nullptr;
    }
    if (l.sources > 1) {
        *err = XmlErrMsg(ctx, 61, l.sources);
        return nullptr;
    }
    if (l.uri && l.baseUri && strcmp(l.uri, l.baseUri) != 0) {
        *err = XmlErrMsg(ctx, VEZERR_BAD_VALUE, l.baseUri);
        return nullptr;
    }
    // Settings that only the pull parser can honour.
    const char *refused = l.useBufferGiven ? "use_buffer"
                          : l.useBufferLenGiven ? "use_buffer_len"
                          : l.expandOff ? "expand_entities"
                          : l.attrEvents ? "attr_events"
                          : l.idCallbackGiven ? "get_id_callback"
                          : l.errorCallbackGiven ? "error_callback"
                                                 : nullptr;
    if (refused) {
        *err = XmlErrMsg(ctx, VEZERR_BAD_VALUE, refused);
        return nullptr;
    }

    VezNode *doc = VekDomCreate(ctx, l.uri, nullptr, l.dtd, sax ? 1 : 0, err);
    if (!doc) return nullptr;
    VezCtx *d = doc->ctx;
    if (l.baseUri) x_setBaseUri(ctx, doc, l.baseUri);
    x_settings(d, &l, 0);
    d->sax = sax;
    d->saxCtx = saxCtx;
    *err = x_parse(d, &l, l.flags);
    if (*err == 0 && !sax) return doc;
    // A SAX load leaves no document; its outcome is err.
    VekFreeDoc(ctx, doc);
    return nullptr;
}

VezNode *VekLoadDomVA(XmlCtx *ctx, uint32_t *err, va_list ap) { return VekLoad(ctx, err, 0, nullptr, nullptr, ap); }

VezNode *XmlLoadDom(XmlCtx *ctx, uint32_t *err, ...)
{
    if (!XmlCtxOk(ctx) || !ctx->ops || !ctx->ops->loadDomVA) return nullptr;
    va_list ap;
    va_start(ap, err);
    VezNode *doc = ctx->ops->loadDomVA(ctx, err, ap);
    va_end(ap);
    return doc;
}

uint32_t XmlLoadSaxVA(XmlCtx *ctx, const VezSaxCallbacks *sax, void *saxCtx, va_list ap)
{
    if (!XmlCtxOk(ctx)) return VEZERR_NULL_ARG;
    const XmlCtxOps *savedOps = ctx->ops;
    const XmlDomCb *savedDom = ctx->dom;
    bool made = false;
    if (!ctx->kw) {
        uint32_t rc = VekInit(ctx, nullptr);
        if (rc) return rc;
        made = true;
        ctx->ops = &vekcb;
        ctx->dom = &vekdomcb;
    }
    uint32_t err = 0;
    (void)VekLoad(ctx, &err, 0, sax, saxCtx, ap);
    if (made) {
        VekFree(ctx);
        ctx->ops = savedOps;
        ctx->dom = savedDom;
    }
    return err;
}

uint32_t XmlLoadSax(XmlCtx *ctx, const VezSaxCallbacks *sax, void *saxCtx, ...)
{
    va_list ap;
    va_start(ap, saxCtx);
    uint32_t rc = XmlLoadSaxVA(ctx, sax, saxCtx, ap);
    va_end(ap);
    return rc;
}

void VekFreeDoc(XmlCtx *, VezNode *doc)
{
    if (doc && VezCtxOk(doc->ctx)) VezTerminate(doc->ctx);
}

namespace {

// The operation table's loads and release of a document, filled in when
// the program starts (before main, while it has one thread).  Only this
// file's XmlLoadDom reads the load's slot, so a program that can reach it
// has run this.
struct x_TableFill {
    x_TableFill()
    {
        vekcb.loadDomVA = VekLoadDomVA;
        vekcb.freeDoc = VekFreeDoc;
    }
} x_tableFill;

}  // namespace

// ---- Pull-parser document contexts ----

VezCtx *VekEvCreateCtx(XmlCtx *ctx, uint32_t *err, va_list ap)
{
    if (!err) return nullptr;
    LoadArgs l{};
    uint32_t pairs = 0;
    uint32_t rc = x_readArgs(ctx, ap, false, &l, &pairs);
    if (!rc && l.useBufferLenGiven && !l.useBufferGiven) rc = XmlErrMsg(ctx, VEZERR_BAD_PROPERTY, "user_buffer");
    if (!rc && l.useBufferGiven && !l.useBufferLenGiven) rc = XmlErrMsg(ctx, VEZERR_BAD_PROPERTY, "user_buffer_len");
    if (rc) {
        *err = rc;
        return nullptr;
    }
    VezNode *doc = VekDomCreate(ctx, nullptr, nullptr, l.dtd, 1, err);
    if (!doc) return nullptr;
    VezCtx *d = doc->ctx;
    const char *enc = l.inputEncoding ? l.inputEncoding : l.defaultEncoding;
    if (enc) {
        d->parseLid = XmlEncoding2Lid(enc, &d->parseLidRoom, ctx->nlsGlobal);
        if (!d->parseLid) {
            *err = XmlErrMsg(ctx, VEZERR_BAD_ENCODING, enc);
            VekFreeDoc(ctx, doc);
            return nullptr;
        }
        d->parseNls = ctx->nlsGlobal;
        XmlEncodingLidName(d->parseEncName, d->parseLid, ctx->nlsGlobal);
        d->inputForced = l.inputEncoding ? 1 : 0;
    }
    if (l.baseUri) x_setBaseUri(ctx, doc, l.baseUri);
    x_settings(d, &l, 1);
    d->sax = nullptr;
    d->saxCtx = nullptr;
    d->loadFlags = l.flags;
    *err = 0;
    return d;
}

uint32_t VekEvLoadPPDoc(XmlCtx *ctx, VezCtx *doc, const char *name, const void *value, size_t length,
                        const char *encoding)
{
    if (!XmlCtxOk(ctx) || !VezCtxOk(doc)) return VEZERR_NULL_ARG;
    const XmlPropDesc *row = name ? TavPropGet(vek_io_props, name) : nullptr;
    if (!row || row->id == 1) return XmlErrMsg(ctx, VEZERR_BAD_PROPERTY, name ? name : "");
    if (row->id == 21) return XmlErrMsg(ctx, 60);
    VxpbufCloseAll(doc);
    uint32_t flags = doc->loadFlags;
    // The input encoding given when the context was made holds for every
    // load that names none (each parse call resets the document context's
    // encoding to its own argument).
    char created[sizeof doc->parseEncName];
    if (!encoding && doc->parseEncName[0]) {
        memcpy(created, doc->parseEncName, sizeof created);
        created[sizeof created - 1] = '\0';
        encoding = created;
    }
    switch (row->id) {
    case 0: return VezURIParse(doc, static_cast<const char *>(value), encoding, nullptr, nullptr, flags);
    case 10: return VezFileParse(doc, static_cast<const char *>(value), encoding, nullptr, nullptr, flags);
    case 20: return VezBufferParse(doc, value, length, encoding, nullptr, nullptr, flags);
    case 30:
        return VezTavStreamParse(doc, static_cast<TavStream *>(const_cast<void *>(value)), encoding, nullptr, nullptr,
                                 flags);
    default:
        return VezStdioParse(doc, static_cast<FILE *>(const_cast<void *>(value)), encoding, nullptr, nullptr, flags);
    }
}
