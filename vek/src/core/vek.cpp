// The context's operation table, keyword-set initialisation and release,
// and copies of a context under another data encoding.
#include "vxpint.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

const XmlPropDesc vek_props[] = {
    {"memory_block_size", 0, TAV_PROP_SIZE, 0},
    {"input_buffer_size", 1, TAV_PROP_SIZE, 0},
    {"sax_mode", 2, TAV_PROP_BOOL, 0},
    {nullptr, 0, 0, 0},
};

const XmlPropDesc vek_io_props[] = {
    {"buffer", 20, TAV_PROP_PTR, 0},
    {"buffer_length", 21, TAV_PROP_SIZE, 0},
    {"file", 10, TAV_PROP_PTR, 0},
    {"stdio", 40, TAV_PROP_PTR, 0},
    {"stream", 30, TAV_PROP_PTR, 0},
    {"uri", 0, TAV_PROP_PTR, 0},
    {"iri", 1, TAV_PROP_PTR, 0},
    {nullptr, 0, 0, 0},
};

const XmlPropDesc vek_load_props[] = {
    {"base_uri", 107, TAV_PROP_PTR, 0},
    {"default_input_encoding", 109, TAV_PROP_PTR, 0},
    {"discard_whitespace", 101, TAV_PROP_BOOL, 0},
    {"dtd", 105, TAV_PROP_PTR, 0},
    {"dtd_only", 106, TAV_PROP_BOOL, 0},
    {"input_encoding", 108, TAV_PROP_PTR, 0},
    {"no_expand_char_reference", 104, TAV_PROP_BOOL, 0},
    {"no_check_chars", 111, TAV_PROP_BOOL, 0},
    {"schema_location", 110, TAV_PROP_PTR, 0},
    {"stop_on_warning", 102, TAV_PROP_BOOL, 0},
    {"validate", 100, TAV_PROP_BOOL, 0},
    {"warn_duplicate_entity", 103, TAV_PROP_BOOL, 0},
    {"expand_entities", 114, TAV_PROP_BOOL, 0},
    {"use_buffer", 112, TAV_PROP_PTR, 0},
    {"use_buffer_len", 113, TAV_PROP_SIZE, 0},
    {"get_id_callback", 115, TAV_PROP_PTR, 0},
    {"attr_events", 116, TAV_PROP_BOOL, 0},
    {"raw_buffer_len", 117, TAV_PROP_SIZE, 0},
    {"error_callback", 118, TAV_PROP_PTR, 0},
    {"keep_crlf", 119, TAV_PROP_BOOL, 0},
    {nullptr, 0, 0, 0},
};

const XmlPropDesc vek_save_props[] = {
    {"output_encoding", 200, TAV_PROP_PTR, 0},
    {"xmldecl", 210, TAV_PROP_BOOL, 0},
    {"bom", 211, TAV_PROP_BOOL, 0},
    {"prune", 212, TAV_PROP_BOOL, 0},
    {"indent_step", 220, TAV_PROP_SIZE, 0},
    {"indent_level", 221, TAV_PROP_SIZE, 0},
    {"eol", 222, TAV_PROP_PTR, 0},
    {nullptr, 0, 0, 0},
};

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

// Save properties with their defaults.
struct SaveArgs {
    uint32_t     targets;
    bool         uri;
    const char  *file;
    void        *buffer;
    bool         bufferLenGiven;
    size_t       bufferLen;
    FILE        *stdio;
    TavStream   *stream;
    const char  *encoding;
    uint32_t     flags;           // serializer flags
    uint32_t     step;
    uint32_t     level;
    const void  *eol;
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

// A case-blind comparison with a keyword of the context's data encoding.
bool x_kwCaseEq(XmlCtx *ctx, const void *text, VekKw k)
{
    if (ctx->unicode) return pdnluCmpBinStr(ctx->uctx, static_cast<const uint16_t *>(text), VekKwU(ctx, k), SIZE_MAX,
                                            PDNLU_CMP_IGNORECASE) == 0;
    return pstclo(static_cast<const char *>(text), VekKwS(ctx, k)) == 0;
}

bool x_kwEq(XmlCtx *ctx, const void *text, VekKw k)
{
    if (ctx->unicode) return pdnluCmpBinStr(ctx->uctx, static_cast<const uint16_t *>(text), VekKwU(ctx, k), SIZE_MAX,
                                            PDNLU_CMP_EXACT) == 0;
    return strcmp(static_cast<const char *>(text), VekKwS(ctx, k)) == 0;
}

// A copy of a string of the data encoding in the keyword set's memory.
void *x_kwCopy(XmlCtx *ctx, const void *s)
{
    return s ? VezMemStrCopy(ctx->kw->mem, s, 0, 1) : nullptr;
}

// Re-points the lid pointers a copied record took from its parent.
void x_repoint(XmlCtx *clone, const XmlCtx *parent)
{
    auto fix = [&](pdnlLid *&p, pdnlLid *own, const pdnlLid *parentOwn) {
        if (p == parentOwn) p = own;
    };
    fix(clone->dataLid, &clone->dataLidCopy, &parent->dataLidCopy);
    fix(clone->inputLid, &clone->inputLidCopy, &parent->inputLidCopy);
    fix(clone->isoLid, &clone->isoLidCopy, &parent->isoLidCopy);
    fix(clone->utf8Lid, &clone->utf8LidCopy, &parent->utf8LidCopy);
    fix(clone->errLid, &clone->errLidCopy, &parent->errLidCopy);
    for (auto &a : clone->access) a.owner = clone;
}

// Builds or rebuilds the keyword set under an exception frame (the memory
// layer raises when memory runs out).
uint32_t x_encode(XmlCtx *ctx, uint32_t blockSize, uint32_t inputBufferSize, int sax)
{
    pdehFrame frame;
    pdehpinf(&ctx->exc, &frame);
    if (PDEH_ARM(frame) != 0) {
        pdehptrf(&ctx->exc, &frame);
        return ctx->lastError ? ctx->lastError : VEZERR_NO_MEMORY;
    }
    uint32_t rc = 0;
    if (!ctx->kw) {
        VekKeywordSet *kw = static_cast<VekKeywordSet *>(XmlAlloc(ctx, sizeof(VekKeywordSet)));
        if (!kw) {
            pdehptrf(&ctx->exc, &frame);
            return VEZERR_NO_MEMORY;
        }
        ctx->kw = kw;
        kw->mem = VezMemInit(ctx, nullptr, blockSize, sax);
        kw->inputBufferSize = inputBufferSize;
    }
    if (ctx->singleByte) rc = VekEncodeCharClass(ctx);
    if (!rc && !ctx->unicode && !VekEncodeChars(ctx)) rc = XmlErrMsg(ctx, VEZERR_BAD_ENCODING, ctx->encName);
    if (!rc) VekEncodeStrings(ctx);
    pdehptrf(&ctx->exc, &frame);
    return rc;
}

}  // namespace

const XmlCtxOps vekcb = {VekDestroy, VekLoadDomVA, VekSaveDomVA, VekHasFeature, VekCreateDTD, VekCreateDoc, VekFreeDoc};

uint32_t VekInitVA(XmlCtx *ctx, va_list ap)
{
    if (!XmlCtxOk(ctx)) return VEZERR_NULL_ARG;
    uint32_t blockSize = 0, inputBufferSize = 0;
    int sax = 0;
    for (;;) {
        const char *name = va_arg(ap, const char *);
        if (!name) break;
        if (strcmp(name, XML_PROPERTY_SEPARATOR) == 0) continue;
        const XmlPropDesc *row = TavPropGet(vek_props, name);
        if (!row) {
            (void)va_arg(ap, void *);
            continue;
        }
        switch (row->id) {
        case 0: blockSize = va_arg(ap, unsigned); break;
        case 1: inputBufferSize = va_arg(ap, unsigned); break;
        case 2: (void)va_arg(ap, int); sax = 1; break;   // the name alone decides
        default: (void)va_arg(ap, void *); break;
        }
    }
    uint32_t rc = x_encode(ctx, blockSize, inputBufferSize, sax);
    if (rc) VekFree(ctx);
    return rc;
}

uint32_t VekInit(XmlCtx *ctx, ...)
{
    va_list ap;
    va_start(ap, ctx);
    uint32_t rc = VekInitVA(ctx, ap);
    va_end(ap);
    return rc;
}

void VekFree(XmlCtx *ctx)
{
    if (!XmlCtxOk(ctx) || !ctx->kw) return;
    if (ctx->kw->mem) VezMemTerm(ctx->kw->mem);
    TavMemFree(ctx->mem, ctx->kw);
    ctx->kw = nullptr;
}

void VekDestroy(XmlCtx *ctx)
{
    if (!XmlCtxOk(ctx) || ctx->ops != &vekcb) return;
    VekFree(ctx);
    XmlDestroyCtx(ctx);
}

XmlCtx *VekClone(XmlCtx *ctx, const char *name, const char *encoding, uint32_t *err)
{
    uint32_t dummy;
    if (!err) err = &dummy;
    if (!XmlCtxOk(ctx)) {
        *err = VEZERR_NULL_ARG;
        return nullptr;
    }
    XmlCtx *clone = static_cast<XmlCtx *>(TavMemAlloc(ctx->mem, sizeof(XmlCtx)));
    if (!clone) {
        *err = VEZERR_NO_MEMORY;
        return nullptr;
    }
    memcpy(clone, ctx, sizeof(XmlCtx));
    clone->flags &= ~(XML_FLAG_OWN_MEM | XML_FLAG_OWN_NLS | XML_FLAG_OWN_URL);
    clone->kw = nullptr;
    clone->isClone = 1;
    clone->ownUctx = 0;       // the parent's string context stays the parent's
    clone->fac[XML_FAC_VEZ].loaded = clone->fac[XML_FAC_DEZ].loaded = 0;
    x_repoint(clone, ctx);
    ZizInitialize(&clone->exc, nullptr, nullptr, nullptr);

    // Until the clone has its own error set-up its messages go where the
    // parent's go.
    bool ownStream = false;
    uint32_t rc = VekInit(clone, nullptr);
    if (!rc) {
        clone->name = name;
        rc = encoding ? XmlSetEncoding(clone, encoding) : 0;
    }
    if (!rc) rc = VekInit(clone, nullptr);
    if (!rc) {
        clone->errStream = nullptr;
        ownStream = true;
        rc = XmlErrInit(clone, ctx->errLang, ctx->errHandler, ctx->errCtx);
    }
    if (rc) {
        VekFree(clone);
        if (clone->uctx && clone->ownUctx) pdnluFreCtx(clone->uctx);
        if (ownStream && clone->errStream) SlfFclose(clone->errStream);
        for (int f = 0; f < 2; ++f)
            if (clone->fac[f].opened && clone->fac[f].loaded) pdmsatrm(&clone->fac[f].handle);
        ZizTerminate(&clone->exc);
        clone->magic = 0;
        TavMemFree(ctx->mem, clone);
        *err = rc;
        return nullptr;
    }
    *err = 0;
    return clone;
}

// ---- Loading ----

VezNode *VekLoad(XmlCtx *ctx, uint32_t *err, uint32_t, const VezSaxCallbacks *sax, void *saxCtx, va_list ap)
{
    if (!err) return nullptr;
    if (!XmlCtxOk(ctx)) {
        *err = VEZERR_NULL_ARG;
        return nullptr;
    }
    LoadArgs l{};
    uint32_t pairs = 0;
    va_list aq;
    va_copy(aq, ap);
    uint32_t rc = x_readLoad(ctx, &aq, true, &l, &pairs);
    va_end(aq);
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

// ---- Saving ----

size_t VekSaveDomVA(XmlCtx *ctx, uint32_t *err, VezNode *node, va_list ap)
{
    if (!err) return 0;
    if (!XmlCtxOk(ctx)) {
        *err = VEZERR_NULL_ARG;
        return 0;
    }
    if (!node) {
        *err = XmlErrMsg(ctx, VEZERR_NULL_ARG);
        return 0;
    }
    SaveArgs sv{};
    sv.step = 4;
    va_list aq;
    va_copy(aq, ap);
    uint32_t rc = 0;
    for (;;) {
        const char *name = va_arg(aq, const char *);
        if (!name) break;
        const XmlPropDesc *row = TavPropGet(vek_io_props, name);
        if (row && row->id != 1) {
            switch (row->id) {
            case 0: (void)va_arg(aq, void *); sv.uri = true; sv.targets++; break;
            case 10: sv.file = va_arg(aq, const char *); sv.targets++; break;
            case 20: sv.buffer = va_arg(aq, void *); sv.targets++; break;
            case 21: sv.bufferLen = va_arg(aq, unsigned); sv.bufferLenGiven = true; break;
            case 30: sv.stream = va_arg(aq, TavStream *); sv.targets++; break;
            case 40: sv.stdio = va_arg(aq, FILE *); sv.targets++; break;
            default: (void)va_arg(aq, void *); break;
            }
            continue;
        }
        row = row ? nullptr : TavPropGet(vek_save_props, name);
        if (!row) {
            rc = XmlErrMsg(ctx, VEZERR_BAD_PROPERTY, name);
            break;
        }
        switch (row->id) {
        case 200: sv.encoding = va_arg(aq, const char *); break;
        case 210: if (va_arg(aq, int)) sv.flags |= VEZ_PRINT_XMLDECL; break;
        case 211: if (va_arg(aq, int)) sv.flags |= VEZ_PRINT_BOM; break;
        case 212: if (va_arg(aq, int)) sv.flags |= VEZ_PRINT_PRUNE; break;
        case 220: sv.step = va_arg(aq, unsigned); break;
        case 221: sv.level = va_arg(aq, unsigned); break;
        case 222: sv.eol = va_arg(aq, const void *); break;
        default: (void)va_arg(aq, void *); break;
        }
    }
    va_end(aq);
    if (rc) {
        *err = rc;
        return 0;
    }
    if (sv.targets > 1) {
        *err = XmlErrMsg(ctx, 61, sv.targets);
        return 0;
    }
    if (sv.uri) {
        *err = XmlErrMsg(ctx, 21);
        return 0;
    }

    VezPrintState st{};
    st.ctx = node->ctx;
    bool measuring = sv.targets == 0 || (sv.buffer && sv.bufferLen == 0);
    FILE *opened = nullptr;
    if (sv.file) {
        // A file that cannot be opened is a failed save, not a measurement.
        errno = 0;
        opened = fopen(sv.file, "w");
        if (!opened) {
            *err = XmlErrMsg(ctx, 202, sv.file, static_cast<unsigned>(errno ? errno : 1));
            return 0;
        }
        st.file = opened;
    } else if (sv.buffer && !measuring) {
        // The output is followed by two terminating zero bytes.
        if (sv.bufferLen < 2) {
            *err = XmlErrMsg(ctx, 20);
            return 0;
        }
        st.cursor = static_cast<uint8_t *>(sv.buffer);
        st.space = sv.bufferLen - 2;
    } else if (sv.stdio) {
        st.file = sv.stdio;
    } else if (sv.stream) {
        if (TavStreamOpen(sv.stream, nullptr) != 0) {
            *err = 202;
            return 0;
        }
        st.tavStream = sv.stream;
    }
    st.eol = sv.eol;
    uint64_t count = VezPrintEnc(&st, node, sv.step, sv.level, sv.encoding, nullptr, sv.flags);
    bool closeFailed = false;
    if (opened) closeFailed = fclose(opened) != 0;
    if (sv.stream) TavStreamClose(sv.stream);
    if (st.overflow) {
        *err = XmlErrMsg(ctx, 20);
        return 0;
    }
    if (st.err) {
        *err = st.err;
        return 0;
    }
    if (closeFailed) {
        *err = XmlErrMsg(ctx, 202, sv.file, static_cast<unsigned>(errno ? errno : 1));
        return 0;
    }
    *err = 0;
    return measuring ? static_cast<size_t>(count) + 2 : static_cast<size_t>(count);
}

size_t XmlSaveDom(XmlCtx *ctx, uint32_t *err, VezNode *node, ...)
{
    if (!XmlCtxOk(ctx) || !ctx->ops || !ctx->ops->saveDomVA) {
        if (err) *err = VEZERR_NULL_ARG;
        return 0;
    }
    va_list ap;
    va_start(ap, node);
    size_t n = ctx->ops->saveDomVA(ctx, err, node, ap);
    va_end(ap);
    return n;
}

// ---- Feature test, DTD and document creation ----

int VekHasFeature(XmlCtx *ctx, const void *feature, const void *version)
{
    if (!XmlCtxOk(ctx) || !ctx->kw || !feature || !version) return 0;
    if (x_kwCaseEq(ctx, feature, VEK_KW_S_XML))
        return x_kwEq(ctx, version, VEK_KW_S_V10) || x_kwEq(ctx, version, VEK_KW_S_V20) ? 1 : 0;
    if (x_kwCaseEq(ctx, feature, VEK_KW_S_CORE)) return x_kwEq(ctx, version, VEK_KW_S_V20) ? 1 : 0;
    return 0;
}

VezNode *VekCreateDTD(XmlCtx *ctx, const void *name, const void *pubId, const void *sysId, uint32_t *err)
{
    if (err) *err = 0;
    if (!XmlCtxOk(ctx) || !ctx->kw || !ctx->kw->mem) return nullptr;
    pdehFrame frame;
    pdehpinf(&ctx->exc, &frame);
    if (PDEH_ARM(frame) != 0) {
        // The memory layer raises when memory runs out.
        pdehptrf(&ctx->exc, &frame);
        return nullptr;
    }
    VezNode *n = static_cast<VezNode *>(VezMemAlloc(ctx->kw->mem, VEZ_MT(NODE), 1, 1));
    n->type = VEZ_DOCTYPE;
    n->name = x_kwCopy(ctx, name ? name : ctx->kw->kw[VEK_KW_S_DTD]);
    n->flags = VEZ_NF_OWN_NAME;
    bool copy = (ctx->flags & XML_FLAG_COPY_DOM) != 0;
    n->decl = copy ? x_kwCopy(ctx, pubId) : const_cast<void *>(pubId);
    n->attrs = copy ? x_kwCopy(ctx, sysId) : const_cast<void *>(sysId);
    pdehptrf(&ctx->exc, &frame);
    return n;
}

VezNode *VekCreateDoc(XmlCtx *ctx, const void *uri, const void *qname, VezNode *dtd, uint32_t *err)
{
    if (!err) return nullptr;
    if (!XmlCtxOk(ctx)) {
        *err = VEZERR_NULL_ARG;
        return nullptr;
    }
    *err = 0;
    return VekDomCreate(ctx, uri, qname, dtd, 0, err);
}

void VekFreeDoc(XmlCtx *, VezNode *doc)
{
    if (doc && VezCtxOk(doc->ctx)) VezTerminate(doc->ctx);
}

// ---- Pull-parser document contexts ----

VezCtx *VekEvCreateCtx(XmlCtx *ctx, uint32_t *err, va_list ap)
{
    if (!err) return nullptr;
    if (!XmlCtxOk(ctx)) {
        *err = VEZERR_NULL_ARG;
        return nullptr;
    }
    LoadArgs l{};
    uint32_t pairs = 0;
    va_list aq;
    va_copy(aq, ap);
    uint32_t rc = x_readLoad(ctx, &aq, false, &l, &pairs);
    va_end(aq);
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
