// Document contexts: creation with or without a toolkit context of their
// own, the parse driver with its options, source kinds and exception
// frame, the predefined entities, clean-up between documents and
// termination.
#include "vekparseint.h"

#include <cstring>

namespace {

// One earlier document of the context, kept when x_parse starts another without a VezClean between
// them. The record is its own list member: VxpmListAppend and VxpmListDelete are given it
// directly, so the two links stand first.
struct OldDoc { OldDoc *next, *prev; VezDtd *dtd; VezNode *doc; };
// Four pointers and no padding, 32 bytes where a pointer takes 8.
static_assert(sizeof(OldDoc) == 4 * sizeof(void *), "old document record");

// The document node of the context (made by the DOM's creation call,
// named "#document", when the context has none yet).
VezNode *x_document(VezCtx *ctx)
{
    // A document already there is used again, so the call before the DTD stage and the one in
    // x_guarded give the same node.
    if (ctx->document) return ctx->document;
    VezNode *n = VezCreateDocument(ctx);
    // Callers use the node without testing it, so a failure is raised and not returned. The
    // function must therefore run under the exception frame that x_parse arms.
    if (!n) XmlRaise(ctx->xctx, VEZERR_NO_MEMORY, __FILE__, __LINE__);
    return n;
}

// Opens the main source by its kind. What source points to depends on the kind: a path, a URI or
// IRI string, bytes, a stream handle, a TavStream or a FILE. Only the buffer kind reads length.
uint32_t x_push(VezCtx *ctx, uint32_t kind, const void *source, size_t length)
{
    const pdnlLid *lid = ctx->parseLid;
    pdnlGlobal *nls = ctx->parseNls;
    switch (kind) {
    case VEZ_SRC_KIND_FILE:
        return VxpbufPushFile(ctx, static_cast<const char *>(source), nullptr, lid, nls, VEZ_TD_NONE, 0);
    case VEZ_SRC_KIND_URI:
        return VxpbufPushRI(ctx, static_cast<const char *>(source), nullptr, lid, nls, VEZ_TD_NONE, 0, 0);
    case VEZ_SRC_KIND_IRI:
        return VxpbufPushRI(ctx, static_cast<const char *>(source), nullptr, lid, nls, VEZ_TD_NONE, 0, 2);
    case VEZ_SRC_KIND_BUFFER:
        // An empty buffer gives the bare number without a message; x_guarded turns it into the
        // reported error.
        if (length == 0) return 229;
        // The parse's encoding (forced or a default) goes through the
        // detection like that of any other source.
        return VxpbufPushString(ctx, static_cast<uint8_t *>(const_cast<void *>(source)), length, nullptr, nullptr,
                                nls);
    case VEZ_SRC_KIND_STREAM:
        return VxpbufPushStream(ctx, const_cast<void *>(source), nullptr, lid, nls, VEZ_TD_NONE, 0);
    case VEZ_SRC_KIND_TAVSTREAM:
        return VxpbufPushTavStream(ctx, static_cast<TavStream *>(const_cast<void *>(source)), nullptr, lid, nls,
                                   VEZ_TD_NONE, 0);
    case VEZ_SRC_KIND_STDIO:
        return VxpbufPushStdio(ctx, static_cast<FILE *>(const_cast<void *>(source)), nullptr, lid, nls, VEZ_TD_NONE, 0);
    default:
        return VezErrMsg(ctx, VEZERR_INTERNAL, "parse type");
    }
}

// The part of the parse that runs under the exception frame.
uint32_t x_guarded(VezCtx *ctx, uint32_t kind, const void *source, size_t length, int *eventReturn)
{
    // The source is opened before the document node is asked for, so a source that fails to open
    // leaves no new node behind unless the DTD stage has already made one.
    uint32_t rc = x_push(ctx, kind, source, length);
    if (rc == 229) return VezErrMsg(ctx, 229);
    if (rc) return rc;
    VezNode *doc = x_document(ctx);
    XmlCtx *x = ctx->xctx;
    if (!ctx->dtdOnly) {
        // A SAX callback that returns anything but 0 ends the parse with 222. The same holds for
        // endDocument below, which is called only after a parse without error.
        if (ctx->sax && ctx->sax->startDocument && ctx->sax->startDocument(ctx->saxCtx)) return VezErrMsg(ctx, 222);
        // The document node takes the location and line of the source just opened, but only if it
        // has none yet, so a location set earlier stays.
        if (!doc->source && ctx->curSource) {
            doc->source = ctx->curSource->location;
            doc->line = ctx->line;
        }
        rc = x->singleByte ? VezParseDocument(ctx, doc) : VezParseMultiDocument(ctx, doc);
        // In event mode the parser hands control back with its input still open. The flag tells
        // x_parse to leave the sources alone, and endDocument is not called from here.
        if (ctx->evMode) {
            *eventReturn = 1;
            return rc;
        }
        if (rc) return rc;
        if (ctx->sax && ctx->sax->endDocument && ctx->sax->endDocument(ctx->saxCtx)) return VezErrMsg(ctx, 222);
        return 0;
    }
    // An external DTD on its own: the DTD and its document-type node are
    // both named "DTD".
    void *dtdName = x->kw->kw[VEK_KW_S_DTD];
    // From here each step runs only while rc is 0: set up the DTD, add its node, read the external
    // declaration, parse the declarations, finish the DTD. The first failure falls through to the
    // end and is returned.
    rc = VxpmDTDInit(ctx, nullptr, dtdName);
    if (rc) return rc;
    ctx->externalDtdText = 1;
    rc = VezParseAddDTDnode(ctx, dtdName, 0);
    if (!rc) rc = VezParseExternalDecl(ctx, 0);
    if (!rc) rc = x->singleByte ? VezParseDTD(ctx, 1) : VezParseMultiDTD(ctx, 1);
    if (!rc) rc = VxpmDTDEnd(ctx);
    if (!rc) {
        ctx->dtd->name = dtdName;
        if (ctx->doctype) {
            ctx->doctype->name = dtdName;
            // The name points into the keyword table and not to memory of the node, so the node
            // must not count as its owner.
            ctx->doctype->flags &= static_cast<uint16_t>(~VEZ_NF_OWN_NAME);
        }
    }
    ctx->externalDtdText = 0;
    return rc;
}

// Frees every member of an intrusive list of the document's memory, then
// the list itself.
void x_freeMembers(VezCtx *ctx, VezList **list)
{
    if (!*list) return;
    // Takes the first member each time until none is left. Each is unlinked before it is freed,
    // because its links lie in the very memory that goes back.
    while ((*list)->first) {
        void *m = (*list)->first;
        VxpmListDelete(*list, m);
        VezMemFree(ctx->mem, m);
    }
    VxpmListFree(ctx, *list, nullptr);
    *list = nullptr;
}

// Drops the ID table and the references waiting for IDs. Without a table only the references go,
// so a second call does no harm.
void x_freeIds(VezCtx *ctx)
{
    VxpvFreeRefs(ctx);   // the forward ID references go with the ID table
    if (!ctx->idTable) return;
    // The table must be freed by the variant that fits its keys: the "2" functions serve a context
    // whose data is UTF-16, as in VezParsePredefineEntities.
    if (ctx->xctx->unicode) VezHashFree2(ctx->idTable, nullptr);
    else VezHashFree(ctx->idTable, nullptr);
    ctx->idTable = nullptr;
}

}  // namespace

// Makes a bare context on an existing toolkit context. The context block comes from the toolkit's
// memory and gets a document memory of its own; if that second step fails, the block goes back and
// NULL is returned.
VezCtx *VezCreateCtx(XmlCtx *x, int sax)
{
    if (!XmlCtxOk(x)) return nullptr;
    VezCtx *ctx = static_cast<VezCtx *>(TavMemAlloc(x->mem, sizeof(VezCtx)));
    if (!ctx) return nullptr;
    // Every flag, pointer and counter not set below starts as 0, and x_parse and VezClean rely on
    // that when they test for lists, tables and spares.
    memset(static_cast<void *>(ctx), 0, sizeof *ctx);
    ctx->magic = VEZ_CTX_MAGIC;
    ctx->xctx = x;
    ctx->mem = VezMemInit(x, ctx, 0, sax);
    if (!ctx->mem) {
        TavMemFree(x->mem, ctx);
        return nullptr;
    }
    ctx->inputBufferSize = 262144;
    // Fresh means that no finished parse is held, so the first x_parse does not put an empty
    // document on the old list.
    ctx->fresh = 1;
    ctx->self = ctx;
    return ctx;
}

VezCtx *VezCreateContext(XmlCtx *x) { return VezCreateCtx(x, 0); }

// Finds the context of a node. With the toolkit's own DOM it is the one the node carries, which
// the caller does not own. With another DOM a new context is wrapped around the node, to be given
// back through VezFreeContext.
VezCtx *VezContext(XmlCtx *x, VezNode *node, uint32_t *err)
{
    if (!err) return nullptr;
    if (!XmlCtxOk(x) || !node) {
        *err = VEZERR_NULL_ARG;
        return nullptr;
    }
    *err = 0;
    if (x->ops == &vekcb) return node->ctx;
    // INCOMPLETE: the base URI of a foreign DOM's node (slot 1 of the DOM
    // callback table, GetBaseURI) is not taken into the context yet.
    VezCtx *ctx = VezCreateCtx(x, 0);
    if (!ctx) {
        *err = VEZERR_NO_MEMORY;
        return nullptr;
    }
    ctx->document = node;
    // This mark is what lets VezFreeContext tell a context made here from one that belongs to a
    // document.
    ctx->foreignDom = 1;
    return ctx;
}

// The counterpart of VezContext, to be called whichever kind of context that returned: only one
// made for a foreign DOM is terminated, any other is left as it is. NULL gives 1, everything else
// 0.
uint32_t VezFreeContext(VezCtx *ctx)
{
    if (!ctx) return 1;
    if (VezCtxOk(ctx) && ctx->foreignDom) {
        // The node belongs to the foreign DOM, so it is unhooked before the context is torn down.
        ctx->document = nullptr;
        VezTerminate(ctx);
    }
    return 0;
}

// Builds the whole chain: caller's memory, toolkit context, DOM functions, document with its
// context. Each failure takes down what was built so far in reverse order, the caller's memory
// last, since the toolkit context was created on it.
VezCtx *VezInitEncodedNew(uint32_t *err, const char *inputEnc, const pdnlLid *inputLid, const char *dataEnc,
                          const pdnlLid *dataLid, pdnlGlobal *nls, XmlErrHandler handler, void *hctx,
                          const VezSaxCallbacks *sax, void *saxCtx, const VezMemCallbacks *mem, void *memCtx,
                          const char *errLang, const char *const *whitelist, uint32_t wlCount, const char *wlEncoding)
{
    if (!err) return nullptr;
    *err = 0;
    TavMemCtx *callerMem = nullptr;
    // The caller's memory functions count only as a pair; with just one of them the default memory
    // is used and no error is given.
    if (mem && mem->alloc && mem->free) {
        callerMem = TavMemInit(memCtx, mem->alloc, mem->free);
        if (!callerMem) {
            *err = VEZERR_NO_MEMORY;
            return nullptr;
        }
    }
    // The arguments are pairs of a property name and its value, ended by a NULL name. A new pair
    // must go in before that NULL.
    XmlCtx *x = XmlCreateNew(err, "vxpctx_slave", whitelist, wlCount, wlEncoding, "data_encoding", dataEnc, "data_lid",
                             dataLid, "default_input_encoding", inputEnc, "default_input_lid", inputLid,
                             "nls_global_area", nls, "error_language", errLang, "error_handler",
                             reinterpret_cast<void *>(handler), "error_context", hctx, "memory_context", callerMem,
                             nullptr);
    if (!x) {
        if (callerMem) TavMemTerm(callerMem);
        return nullptr;
    }
    // A toolkit context that already has its keyword table has been through VekInit, so the step
    // is skipped for it.
    if (!x->kw) {
        uint32_t rc = VekInit(x, "sax_mode", sax ? 1u : 0u, nullptr);
        if (rc) {
            *err = rc;
            VekDestroy(x);
            if (callerMem) TavMemTerm(callerMem);
            return nullptr;
        }
    }
    // The document node comes with its document context.
    VezNode *doc = VekDomCreate(x, nullptr, nullptr, nullptr, sax ? 1 : 0, err);
    if (!doc) {
        // NULL must not be returned with an error number of 0, which a caller would read as
        // success.
        if (!*err) *err = VEZERR_NO_MEMORY;
        VekDestroy(x);
        if (callerMem) TavMemTerm(callerMem);
        return nullptr;
    }
    VezCtx *ctx = doc->ctx;
    ctx->callerMem = callerMem;
    // The callback table is kept by address and not copied, so it has to live as long as the
    // context is used for parsing.
    ctx->sax = sax;
    ctx->saxCtx = saxCtx;
    // The toolkit context was made here and the caller never sees it on its own, so VezTerminate
    // has to destroy it along with the document context.
    ctx->ownsXctx = 1;
    return ctx;
}

// The form without a whitelist: NULL, 0 and NULL stand for the list, its count and its encoding.
VezCtx *VezInitEncoded(uint32_t *err, const char *inputEnc, const pdnlLid *inputLid, const char *dataEnc,
                       const pdnlLid *dataLid, pdnlGlobal *nls, XmlErrHandler handler, void *hctx,
                       const VezSaxCallbacks *sax, void *saxCtx, const VezMemCallbacks *mem, void *memCtx,
                       const char *errLang)
{
    return VezInitEncodedNew(err, inputEnc, inputLid, dataEnc, dataLid, nls, handler, hctx, sax, saxCtx, mem, memCtx,
                             errLang, nullptr, 0, nullptr);
}

// The form that names no data encoding: both ways of giving one, by name and by id, are passed as
// NULL.
VezCtx *VezInitialize(uint32_t *err, const char *inputEnc, const pdnlLid *inputLid, pdnlGlobal *nls,
                      XmlErrHandler handler, void *hctx, const VezSaxCallbacks *sax, void *saxCtx,
                      const VezMemCallbacks *mem, void *memCtx, const char *errLang)
{
    return VezInitEncoded(err, inputEnc, inputLid, nullptr, nullptr, nls, handler, hctx, sax, saxCtx, mem, memCtx,
                          errLang);
}

VezNode *VezGetDocument(VezCtx *ctx) { return VezCtxOk(ctx) ? ctx->document : nullptr; }

// Empties the general-entity table and declares the five entities that XML defines itself. x_parse
// calls it for each document before any input is opened.
uint32_t VezParsePredefineEntities(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (ctx->dtd) {
        if (ctx->dtd->ge) {
            if (ctx->xctx->unicode) VezHashClean2(ctx->dtd->ge, nullptr);
            else VezHashClean(ctx->dtd->ge, nullptr);
        }
        // The list of entity nodes goes together with the table, and the pointer is cleared so
        // that nothing walks the freed list.
        if (ctx->dtd->geNodes) VxpmListFree(ctx, ctx->dtd->geNodes, nullptr);
        ctx->dtd->geNodes = nullptr;
        // The memo of references names entities no longer declared.
        memset(ctx->dtd->refMemo, 0, sizeof ctx->dtd->refMemo);
    }
    uint32_t rc = VxpmDTDInit(ctx, nullptr, nullptr);
    if (rc) return rc;
    // "lt" and "amp" are escaped twice, as XML 1.0 asks. The value "&#60;" is itself a character
    // reference, so "&lt;" yields a literal "<" and not the start of a tag. The other three
    // characters can stand as they are.
    static const char *const kPredef[5][2] = {{"lt", "&#60;"}, {"gt", ">"}, {"amp", "&#38;"}, {"apos", "'"}, {"quot", "\""}};
    XmlCtx *x = ctx->xctx;
    for (const auto &p : kPredef) {
        // The entity keeps copies of its own; an encoded name or value
        // (any data set but ASCII) is spent once it is declared.
        void *name = XmlEncodeString(x, ctx->mem, p[0]);
        void *value = XmlEncodeString(x, ctx->mem, p[1]);
        rc = VxpmAddEntity(ctx, name, VEZ_ENT_INTERNAL | VEZ_ENT_GENERAL | VEZ_ENT_PREDEFINED, value, nullptr, nullptr,
                           nullptr, x->dataLid, nullptr);
        // XmlEncodeString may hand back the literal itself when there is nothing to convert. Only
        // a different pointer is memory that has to be freed.
        if (name && name != p[0]) VezMemFree(ctx->mem, name);
        if (value && value != p[1]) VezMemFree(ctx->mem, value);
        if (rc) return rc;
    }
    return 0;
}

namespace {

// A DTD parsed before the document (VezParseWithDTD).
struct DtdFirst {
    // Takes the same kind numbers as the main source, but x_dtdFirst accepts only file, buffer and
    // stream.
    uint32_t    kind;
    const void *source;
    size_t      length;
    // The name for the DTD and its node as the caller gave it, not yet in the data encoding.
    const char *name;
};

// The DTD stage: its failure is reported but the document is parsed all
// the same.
void x_dtdFirst(VezCtx *ctx, const DtdFirst *d)
{
    const pdnlLid *lid = ctx->parseLid;
    pdnlGlobal *nls = ctx->parseNls;
    uint32_t rc;
    switch (d->kind) {
    case VEZ_SRC_KIND_FILE:
        rc = VxpbufPushFile(ctx, static_cast<const char *>(d->source), nullptr, lid, nls, VEZ_TD_NONE, 0);
        break;
    case VEZ_SRC_KIND_BUFFER:
        rc = d->length ? VxpbufPushString(ctx, static_cast<uint8_t *>(const_cast<void *>(d->source)), d->length,
                                          nullptr, lid, nls)
                       : 229u;
        break;
    case VEZ_SRC_KIND_STREAM:
        rc = VxpbufPushStream(ctx, const_cast<void *>(d->source), nullptr, lid, nls, VEZ_TD_NONE, 0);
        break;
    default:
        VezErrMsg(ctx, VEZERR_INTERNAL, "parse type");
        return;
    }
    // The empty buffer is the one case that has no message yet, so it gets one here. With no
    // source opened there is nothing to close, and the stage just ends.
    if (rc == 229) VezErrMsg(ctx, 229);
    if (rc) return;
    XmlCtx *x = ctx->xctx;
    void *name = XmlEncodeString(x, ctx->mem, d->name);
    rc = VxpmDTDInit(ctx, nullptr, name);
    if (!rc) rc = VezParseAddDTDnode(ctx, name, 0);
    if (!rc) rc = VezParseExternalDecl(ctx, 0);
    if (!rc) rc = x->singleByte ? VezParseDTD(ctx, 0) : VezParseMultiDTD(ctx, 0);
    if (!rc) rc = VxpmDTDEnd(ctx);
    if (!rc && ctx->dtd) {
        ctx->dtd->name = name;
        if (ctx->doctype) {
            ctx->doctype->name = name;
            // One encoded string serves as the name of both the DTD and the node, so the node must
            // not count as its owner.
            ctx->doctype->flags &= static_cast<uint16_t>(~VEZ_NF_OWN_NAME);
        }
        // Set only after a complete DTD. A failed one leaves the value x_parse gave it before this
        // stage.
        ctx->dtdInPlace = 1;
    }
    // Reached after success and failure alike: the document must start with no DTD source beneath
    // it, and its lines count from 1 again.
    VxpbufCloseAll(ctx);
    ctx->line = 1;
}

// The one road of all parse calls: check the arguments, set the options, put the previous document
// aside, declare the predefined entities, then run the DTD stage and the parse under one exception
// frame. Argument errors return before any state of the context has changed.
uint32_t x_parse(VezCtx *ctx, uint32_t kind, const void *source, size_t length, const char *encName,
                 const pdnlLid *encLid, pdnlGlobal *nls, uint32_t flags, const DtdFirst *dtdFirst)
{
    if (!VezCtxOk(ctx)) return VEZERR_NULL_ARG;
    if (!source) return VezErrMsg(ctx, VEZERR_NULL_ARG);
    XmlCtx *x = ctx->xctx;
    // Encoding arguments, checked before anything changes.
    pdnlLid room;
    const pdnlLid *lid = nullptr;
    // An encoding comes either by name or by id, and an id needs its NLS area as well. A name can
    // do without one and falls back to the toolkit's.
    if (encLid && (encName || !nls)) return VezErrMsg(ctx, VEZERR_ENC_CONFLICT);
    if (encLid) {
        lid = encLid;
    } else if (encName) {
        lid = XmlEncoding2Lid(encName, &room, nls ? nls : x->nlsGlobal);
        if (!lid) return VezErrMsg(ctx, VEZERR_BAD_ENCODING, encName);
    }
    if (lid) {
        // The id is copied into the context because the one found by name lies in a local variable
        // and the caller's may not outlast the call.
        ctx->parseLidRoom = *lid;
        ctx->parseLid = &ctx->parseLidRoom;
        ctx->parseNls = nls;
        XmlEncodingLidName(ctx->parseEncName, lid, nls ? nls : x->nlsGlobal);
        ctx->inputForced = (flags & VEZ_INPUT_ENCODING) ? 1 : 0;
    } else {
        // With no encoding given, the settings of the previous parse are wiped, or they would be
        // applied to this input.
        ctx->parseLid = nullptr;
        ctx->parseNls = nullptr;
        ctx->parseEncName[0] = '\0';
        ctx->inputForced = 0;
    }
    ctx->validate = (flags & VEZ_VALIDATE) ? 1 : 0;
    // The flag is the reverse of the field: white space is kept unless the caller asks to have it
    // discarded.
    ctx->keepWhitespace = (flags & VEZ_DISCARD_WHITESPACE) ? 0 : 1;
    ctx->dtdOnly = (flags & VEZ_DTD_ONLY) ? 1 : 0;
    ctx->stopOnWarning = (flags & VEZ_STOP_ON_WARNING) ? 1 : 0;
    ctx->warnDupEntity = (flags & VEZ_WARN_DUPLICATE_ENTITY) ? 1 : 0;
    ctx->noExpandCharRef = (flags & VEZ_NO_EXPAND_CHAR_REFERENCE) ? 1 : 0;
    ctx->noCheckChars = (flags & VEZ_NO_CHECK_CHARS) ? 1 : 0;
    ctx->keepCrlf = (flags & VEZ_KEEP_CRLF) ? 1 : 0;
    // What follows is state found out while reading a document. It is cleared so that, for
    // example, standalone="yes" in one document does not carry over to the next.
    ctx->standalone = 0;
    ctx->extPERead = 0;
    ctx->peRefSeen = 0;
    ctx->subsetEnded = 0;
    ctx->xmlDeclSeen = 0;
    ctx->xmlDeclFlags = 0;
    ctx->version = nullptr;
    ctx->elemDepth = 0;
    if (ctx->dupAttrs) VezHashFree(ctx->dupAttrs, nullptr);
    ctx->dupAttrs = nullptr;
    ctx->defaultNs = nullptr;
    ctx->prefixMaps = nullptr;
    // The context still holds an earlier document. It goes on the old list and its memory stays
    // until VezClean, so nodes the caller still has remain valid. Only the context's own pointers
    // are cleared for the new document.
    if (!ctx->fresh) {
        if (!ctx->oldDocs) ctx->oldDocs = VxpmListMake(ctx->mem);
        OldDoc *o = static_cast<OldDoc *>(VezMemAlloc(ctx->mem, VEZ_MT(OLDDOC), 1, 1));
        // A borrowed DTD is recorded as NULL, because VezClean frees the DTD of every record and
        // this one belongs to another context.
        o->dtd = ctx->borrowedDtd ? nullptr : ctx->dtd;
        o->doc = ctx->document;
        VxpmListAppend(ctx->oldDocs, o);
        ctx->document = nullptr;
        ctx->dtd = nullptr;
        ctx->doctype = nullptr;
        ctx->docElement = nullptr;
        ctx->docSysId = nullptr;
    }
    ctx->line = 1;
    ctx->err = 0;
    ctx->elemDeclCount = 0;
    ctx->entParseTotal = 0;
    ctx->inputTotal = 0;
    ctx->entTotal = ctx->entLargest = 0;
    // IDs are unique per document: a document parsed into a context that
    // was not cleaned starts with an empty table of its own.
    x_freeIds(ctx);
    ctx->dtdInPlace = ctx->borrowedDtd;
    ctx->intSubsetSeen = 0;
    // Only a context marked fresh can still have a DTD here, for the step above has moved any
    // other to the old list. The context's own is freed, a borrowed one is kept.
    if (!ctx->borrowedDtd && ctx->dtd) VezMemFreeDTD(ctx, &ctx->dtd);
    // A string that an interrupted parse was still building is dropped before new strings are
    // started.
    if (ctx->mem->strOpen) VezMemStrAbort(ctx->mem);
    uint32_t rc = VezParsePredefineEntities(ctx);
    if (rc) return rc;

    pdehFrame frame;
    int eventReturn = 0;
    pdehpinf(&x->exc, &frame);
    // Arming gives 0 the first time. A raise anywhere below comes back to this point with another
    // value and takes the else branch.
    if (PDEH_ARM(frame) == 0) {
        if (dtdFirst) {
            // Inside the frame because x_document raises when it gets no memory, and before the
            // DTD stage so that the document exists when the DTD's node is added.
            x_document(ctx);
            x_dtdFirst(ctx, dtdFirst);
        }
        rc = x_guarded(ctx, kind, source, length, &eventReturn);
    } else {
        // A raise: the number recorded, never success.
        rc = ctx->err ? ctx->err : (x->lastError ? x->lastError : static_cast<uint32_t>(VEZERR_INTERNAL));
        // After a jump back, a local changed since arming has no dependable value. Setting it to 0
        // makes sure that a raise goes through the clean-up below, in event mode too.
        eventReturn = 0;
    }
    // Taken off on both paths: the frame lies on this function's stack and must not stay
    // registered after the return.
    pdehptrf(&x->exc, &frame);
    ctx->subsetEnded = 0;
    // An event parse goes on after this call, so its sources stay open, and the waiting attributes
    // and the fresh mark are left as they are.
    if (eventReturn) return rc;
    // Attribute declarations still waiting for their element's
    // declaration go with the parse (their memory stays with the context
    // until it is cleaned).
    if (ctx->waitingAttrs) {
        VxpmListFree(ctx, ctx->waitingAttrs, nullptr);
        ctx->waitingAttrs = nullptr;
    }
    VxpbufCloseAll(ctx);
    // Set after a failed parse as well, since a partly built document may be there; the next parse
    // then puts it aside like a complete one.
    ctx->fresh = 0;
    return rc;
}

}  // namespace

// The general form behind the calls for single source kinds, which pass a length of 0 because only
// a buffer needs one.
uint32_t VezParse(VezCtx *ctx, uint32_t kind, const void *source, size_t length, const char *encName,
                  const pdnlLid *encLid, pdnlGlobal *nls, uint32_t flags)
{
    return x_parse(ctx, kind, source, length, encName, encLid, nls, flags, nullptr);
}

uint32_t VezURIParse(VezCtx *ctx, const char *uri, const char *encName, const pdnlLid *encLid, pdnlGlobal *nls,
                     uint32_t flags)
{
    return VezParse(ctx, VEZ_SRC_KIND_URI, uri, 0, encName, encLid, nls, flags);
}

uint32_t VezIRIParse(VezCtx *ctx, const char *iri, const char *encName, const pdnlLid *encLid, pdnlGlobal *nls,
                     uint32_t flags)
{
    return VezParse(ctx, VEZ_SRC_KIND_IRI, iri, 0, encName, encLid, nls, flags);
}

uint32_t VezBufferParse(VezCtx *ctx, const void *bytes, size_t length, const char *encName, const pdnlLid *encLid,
                        pdnlGlobal *nls, uint32_t flags)
{
    if (!VezCtxOk(ctx)) return VEZERR_NULL_ARG;
    // An empty buffer is refused here without a message and before the context is touched, so an
    // earlier document stays current. Through VezParse the same input would put that document
    // aside and report the error.
    if (length == 0) return 229;
    return VezParse(ctx, VEZ_SRC_KIND_BUFFER, bytes, length, encName, encLid, nls, flags);
}

uint32_t VezStreamParse(VezCtx *ctx, void *handle, const char *encName, const pdnlLid *encLid, pdnlGlobal *nls,
                        uint32_t flags)
{
    return VezParse(ctx, VEZ_SRC_KIND_STREAM, handle, 0, encName, encLid, nls, flags);
}

uint32_t VezTavStreamParse(VezCtx *ctx, TavStream *stream, const char *encName, const pdnlLid *encLid,
                           pdnlGlobal *nls, uint32_t flags)
{
    return VezParse(ctx, VEZ_SRC_KIND_TAVSTREAM, stream, 0, encName, encLid, nls, flags);
}

uint32_t VezStdioParse(VezCtx *ctx, FILE *fp, const char *encName, const pdnlLid *encLid, pdnlGlobal *nls,
                       uint32_t flags)
{
    return VezParse(ctx, VEZ_SRC_KIND_STDIO, fp, 0, encName, encLid, nls, flags);
}

// The length decides what source is: with 0 it is the string of a URI, otherwise it is that many
// bytes of DTD text.
uint32_t VezDTDParse(VezCtx *ctx, const void *source, size_t length, const char *encName, const char *dtdName,
                     const pdnlLid *encLid, pdnlGlobal *nls, uint32_t flags)
{
    if (!VezCtxOk(ctx) || !dtdName) return VEZERR_NULL_ARG;
    flags |= VEZ_DTD_ONLY;
    uint32_t rc = length ? VezBufferParse(ctx, source, length, encName, encLid, nls, flags)
                         : VezURIParse(ctx, static_cast<const char *>(source), encName, encLid, nls, flags);
    if (rc) return rc;
    // The parse has named the DTD and its node "DTD"; only now, after success, does the caller's
    // name replace that. Both share the one string, so the node's ownership flag is cleared.
    void *name = XmlEncodeString(ctx->xctx, ctx->mem, dtdName);
    if (ctx->dtd) ctx->dtd->name = name;
    if (ctx->doctype) {
        ctx->doctype->name = name;
        ctx->doctype->flags &= static_cast<uint16_t>(~VEZ_NF_OWN_NAME);
    }
    return 0;
}

uint32_t VezParseWithDTD(VezCtx *ctx, uint32_t docKind, const void *doc, size_t docLength, uint32_t dtdKind,
                         const void *dtd, size_t dtdLength, const char *dtdName, const char *encName,
                         const pdnlLid *encLid, pdnlGlobal *nls, uint32_t flags)
{
    if (!VezCtxOk(ctx)) return VEZERR_NULL_ARG;
    if (!doc || !dtd || !dtdName) return VezErrMsg(ctx, VEZERR_NULL_ARG);
    DtdFirst d = {dtdKind, dtd, dtdLength, dtdName};
    // The DTD-only option is taken out, or x_guarded would read the main document as a DTD. The
    // encoding arguments hold for both sources.
    return x_parse(ctx, docKind, doc, docLength, encName, encLid, nls, flags & ~static_cast<uint32_t>(VEZ_DTD_ONLY),
                   &d);
}

uint32_t VezFileParseWithDTD(VezCtx *ctx, const char *path, const char *encName, const pdnlLid *encLid,
                             pdnlGlobal *nls, const char *dtdPath, const char *dtdName, uint32_t flags)
{
    return VezParseWithDTD(ctx, VEZ_SRC_KIND_FILE, path, 0, VEZ_SRC_KIND_FILE, dtdPath, 0, dtdName, encName, encLid,
                           nls, flags);
}

uint32_t VezStreamParseWithDTD(VezCtx *ctx, void *handle, const char *encName, const pdnlLid *encLid,
                               pdnlGlobal *nls, void *dtdHandle, const char *dtdName, uint32_t flags)
{
    return VezParseWithDTD(ctx, VEZ_SRC_KIND_STREAM, handle, 0, VEZ_SRC_KIND_STREAM, dtdHandle, 0, dtdName, encName,
                           encLid, nls, flags);
}

uint32_t VezBufferParseWithDTD(VezCtx *ctx, const void *bytes, size_t length, const char *encName,
                               const pdnlLid *encLid, pdnlGlobal *nls, const void *dtdBytes, size_t dtdLength,
                               const char *dtdName, uint32_t flags)
{
    if (!VezCtxOk(ctx)) return VEZERR_NULL_ARG;
    // Only the document must have bytes. An empty DTD is reported as 229 by the DTD stage, and the
    // document is parsed all the same.
    if (length == 0) return 229;
    return VezParseWithDTD(ctx, VEZ_SRC_KIND_BUFFER, bytes, length, VEZ_SRC_KIND_BUFFER, dtdBytes, dtdLength,
                           dtdName, encName, encLid, nls, flags);
}

uint32_t VezFileParse(VezCtx *ctx, const char *path, const char *encName, const pdnlLid *encLid, pdnlGlobal *nls,
                      uint32_t flags)
{
    return VezParse(ctx, VEZ_SRC_KIND_FILE, path, 0, encName, encLid, nls, flags);
}

// Frees everything the documents of this context have used and makes it fresh for the next parse.
// All nodes and strings got from it, those of older documents included, are gone afterwards. The
// context, its toolkit context and the SAX callbacks stay.
void VezClean(VezCtx *ctx)
{
    if (!VezCtxOk(ctx)) return;
    VezMemScratchReset(ctx->mem);
    if (ctx->curSource) VxpbufKeep(ctx, 1);
    if (!ctx->borrowedDtd && ctx->dtd) VezMemFreeDTD(ctx, &ctx->dtd);
    // A borrowed model stays its owner's; the next document starts
    // without it and may have a DTD of its own.
    if (ctx->borrowedDtd) {
        ctx->dtd = nullptr;
        ctx->borrowedDtd = 0;
    }
    x_freeIds(ctx);
    if (ctx->oldDocs) {
        // Each record is unlinked before it is freed, and its DTD goes first because the record
        // holds the only pointer to it.
        while (ctx->oldDocs->first) {
            OldDoc *o = static_cast<OldDoc *>(ctx->oldDocs->first);
            VxpmListDelete(ctx->oldDocs, o);
            if (o->dtd) VezMemFreeDTD(ctx, &o->dtd);
            VezMemFree(ctx->mem, o);
        }
        VxpmListFree(ctx, ctx->oldDocs, nullptr);
        ctx->oldDocs = nullptr;
    }
    if (!ctx->curSource) {
        // With no source open nothing points into the kept input blocks
        // (multi-byte and single-byte road) or names its input through a
        // location any more: they go with the document, and a context that
        // parses document after document does not collect them.
        x_freeMembers(ctx, &ctx->keptMb);
        x_freeMembers(ctx, &ctx->keptSb);
        x_freeMembers(ctx, &ctx->locations);
    }
    if (ctx->spareConv) VezMemFree(ctx->mem, ctx->spareConv);
    if (ctx->spareBlock) VezMemFree(ctx->mem, ctx->spareBlock);
    ctx->spareConv = nullptr;
    ctx->spareConvCap = 0;
    ctx->spareBlock = nullptr;
    // The spares form a chain through "older"; the next one is read before its holder is freed.
    while (VezInputSource *s = ctx->spareSource) {
        ctx->spareSource = s->older;
        VezMemFree(ctx->mem, s);
    }
    VezParseMultiEvTagFree(ctx);
    if (ctx->saxAttrNodes) {
        // The members here are links that point to nodes, not the nodes themselves. Freeing a node
        // leaves its link intact, so the walk can go on, and the list with its links is freed
        // afterwards.
        for (VezLink *l = static_cast<VezLink *>(ctx->saxAttrNodes->first); l; l = l->next)
            VezMemFreeNode(ctx, static_cast<VezNode *>(l->object));
        VxpmListFreePtr(&ctx->saxAttrNodes, nullptr);
    }
    if (ctx->saxSpareList) VezMemFree(ctx->mem, ctx->saxSpareList);
    ctx->saxSpareList = nullptr;
    ctx->saxSpareAttrs = nullptr;
    ctx->defaultNs = nullptr;
    ctx->prefixMaps = nullptr;
    // The wholesale release of nodes, lists and strings comes last, because the steps above still
    // read some of them.
    VezMemFreeNodes(ctx);
    VezMemFreeLists(ctx);
    VezMemFreeStrings(ctx);
    // With the mark set, the next x_parse does not put the freed document on the old list; the
    // pointers below are cleared for the same reason.
    ctx->fresh = 1;
    ctx->document = nullptr;
    ctx->doctype = nullptr;
    ctx->docElement = nullptr;
    ctx->entTotal = ctx->entLargest = 0;
    ctx->entParseTotal = 0;
    ctx->inputTotal = 0;
}

// Ends the context and all its memory. The order is fixed: sources are closed while the document
// memory still exists, the context block goes back while the toolkit context still exists, and the
// caller's memory goes last.
uint32_t VezTerminate(VezCtx *ctx)
{
    if (!ctx) return 1;
    // A block without the magic number is left untouched, yet the answer is 0; only NULL gives 1.
    if (ctx->magic != VEZ_CTX_MAGIC) return 0;
    XmlCtx *x = ctx->xctx;
    VxpbufCloseAll(ctx);
    if (ctx->callerStream) TavStreamTerm(ctx->callerStream);
    VezMemTerm(ctx->mem);
    // Read out now because the block is wiped and freed before these two are needed.
    TavMemCtx *callerMem = ctx->callerMem;
    bool owns = ctx->ownsXctx != 0;
    memset(static_cast<void *>(ctx), 0, sizeof *ctx);
    TavMemFree(x->mem, ctx);
    // The toolkit context is destroyed only if VezInitEncodedNew made it, through its DOM table's
    // own function when there is one. A context from VezCreateCtx leaves it to its owner.
    if (owns && x->ops && x->ops->destroy) x->ops->destroy(x);
    else if (owns) XmlDestroyCtx(x);
    if (callerMem) TavMemTerm(callerMem);
    return 0;
}
