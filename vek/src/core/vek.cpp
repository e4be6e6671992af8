// The context's operation table, keyword-set initialisation and release,
// copies of a context under another data encoding, saving, the feature
// test and the creation of a DTD and a document.
#include "vekcoreint.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

// Ties an XmlCtx to its keyword set, the strings and character tables held in the context's data
// encoding, and offers the operations that need that set. VekInitVA reads a property list and has
// x_encode build the set; running it again on the same context re-encodes the existing set, which
// VekClone relies on after changing the encoding. Property lists are name and value pairs ended by
// a null name, looked up by name in the tables below, whose ids then drive a switch. Saving
// collects its properties first, settles on at most one target and only then prints. VekFree drops
// the set alone, while VekDestroy drops the context too.
const XmlPropDesc vek_props[] = {
    {"memory_block_size", 0, TAV_PROP_SIZE, 0},
    {"input_buffer_size", 1, TAV_PROP_SIZE, 0},
    {"sax_mode", 2, TAV_PROP_BOOL, 0},
    {nullptr, 0, 0, 0},
};

// Ids have meaning only together with their table: 0 is "uri" here but "memory_block_size" in
// vek_props. The null row ends each table.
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

// The ids run from 100 to 119, clear of those in vek_io_props (0 to 40) and vek_save_props (200 to
// 222), so a name sought in several of these tables still yields an unambiguous id. The rows are
// not in id order, so an id is no index.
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

// Save properties with their defaults.
struct SaveArgs {
    // Counts the destinations named, so that two of them can be refused and none can mean
    // measuring.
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

// A case-blind comparison with a keyword of the context's data encoding.
bool x_kwCaseEq(XmlCtx *ctx, const void *text, VekKw k)
{
    if (ctx->unicode) return pdnluCmpBinStr(ctx->uctx, static_cast<const uint16_t *>(text), VekKwU(ctx, k), SIZE_MAX,
                                            PDNLU_CMP_IGNORECASE) == 0;
    return pstclo(static_cast<const char *>(text), VekKwS(ctx, k)) == 0;
}

// The exact counterpart of x_kwCaseEq. Both need ctx->kw to be set, because the entry is read
// through it without a check.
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
    // Only a pointer into the parent's own record is moved. One that refers to a lid elsewhere is
    // left shared, since the address copied from the parent is still the right one.
    auto fix = [&](pdnlLid *&p, pdnlLid *own, const pdnlLid *parentOwn) {
        if (p == parentOwn) p = own;
    };
    fix(clone->dataLid, &clone->dataLidCopy, &parent->dataLidCopy);
    fix(clone->inputLid, &clone->inputLidCopy, &parent->inputLidCopy);
    fix(clone->isoLid, &clone->isoLidCopy, &parent->isoLidCopy);
    fix(clone->utf8Lid, &clone->utf8LidCopy, &parent->utf8LidCopy);
    fix(clone->errLid, &clone->errLidCopy, &parent->errLidCopy);
    // The records were copied by value and still name the parent as their owner.
    for (auto &a : clone->access) a.owner = clone;
}

// Builds or rebuilds the keyword set under an exception frame (the memory
// layer raises when memory runs out).
uint32_t x_encode(XmlCtx *ctx, uint32_t blockSize, uint32_t inputBufferSize, int sax)
{
    pdehFrame frame;
    // The frame must be taken off on each way out of this function. It lives on this stack, and a
    // later raise would otherwise jump into a function that has returned.
    pdehpinf(&ctx->exc, &frame);
    // Zero on arming, non-zero when a raise comes back here.
    if (PDEH_ARM(frame) != 0) {
        pdehptrf(&ctx->exc, &frame);
        return ctx->lastError ? ctx->lastError : VEZERR_NO_MEMORY;
    }
    uint32_t rc = 0;
    // The block size, buffer size and SAX choice count only when the set is first made. A later
    // call keeps the memory context and goes straight to encoding.
    if (!ctx->kw) {
        VekKeywordSet *kw = static_cast<VekKeywordSet *>(XmlAlloc(ctx, sizeof(VekKeywordSet)));
        if (!kw) {
            pdehptrf(&ctx->exc, &frame);
            return VEZERR_NO_MEMORY;
        }
        // Stored before the memory context is made: if VezMemInit raises, VekFree still finds the
        // zeroed record, sees a null mem and frees just the record.
        ctx->kw = kw;
        kw->mem = VezMemInit(ctx, nullptr, blockSize, sax);
        kw->inputBufferSize = inputBufferSize;
    }
    if (ctx->singleByte) rc = VekEncodeCharClass(ctx);
    // The delimiters are single bytes of the data encoding, so a 16-bit context skips them. An
    // encoding in which they cannot be built is refused by name.
    if (!rc && !ctx->unicode && !VekEncodeChars(ctx)) rc = XmlErrMsg(ctx, VEZERR_BAD_ENCODING, ctx->encName);
    if (!rc) VekEncodeStrings(ctx);
    pdehptrf(&ctx->exc, &frame);
    return rc;
}

}  // namespace

// The loads and the release of a document stand with the parser, whose
// file of loads fills their two slots when the program starts.
XmlCtxOps vekcb = {VekDestroy, nullptr, VekSaveDomVA, VekHasFeature, VekCreateDTD, VekCreateDoc, nullptr};

uint32_t VekInitVA(XmlCtx *ctx, va_list ap)
{
    if (!XmlCtxOk(ctx)) return VEZERR_NULL_ARG;
    uint32_t blockSize = 0, inputBufferSize = 0;
    int sax = 0;
    for (;;) {
        const char *name = va_arg(ap, const char *);
        if (!name) break;
        // The separator carries no value, so nothing more is taken from the list.
        if (strcmp(name, XML_PROPERTY_SEPARATOR) == 0) continue;
        const XmlPropDesc *row = TavPropGet(vek_props, name);
        // An unknown name is passed over together with its value. VekSaveDomVA differs: there it
        // ends the call with an error.
        if (!row) {
            (void)va_arg(ap, void *);
            continue;
        }
        switch (row->id) {
        // Sizes are read as unsigned, so callers must pass that type and not a size_t.
        case 0: blockSize = va_arg(ap, unsigned); break;
        case 1: inputBufferSize = va_arg(ap, unsigned); break;
        case 2: (void)va_arg(ap, int); sax = 1; break;   // the name alone decides
        default: (void)va_arg(ap, void *); break;
        }
    }
    uint32_t rc = x_encode(ctx, blockSize, inputBufferSize, sax);
    // A failed rebuild also drops a set that existed before the call, leaving ctx->kw null.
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
    // The memory context goes first because its pointer is held in the record freed next. Clearing
    // ctx->kw makes a second call do nothing.
    if (ctx->kw->mem) VezMemTerm(ctx->kw->mem);
    TavMemFree(ctx->mem, ctx->kw);
    ctx->kw = nullptr;
}

void VekDestroy(XmlCtx *ctx)
{
    // A context that works with another operation table is left untouched.
    if (!XmlCtxOk(ctx) || ctx->ops != &vekcb) return;
    VekFree(ctx);
    XmlDestroyCtx(ctx);
}

// Makes a context that shares the parent's memory context but has its own keyword set, exception
// context and error set-up. A null encoding keeps the parent's. The name pointer is stored as
// given, so the string must outlive the clone.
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
    // The copied ownership bits would otherwise mark the parent's memory, NLS and URL parts as the
    // clone's own.
    clone->flags &= ~(XML_FLAG_OWN_MEM | XML_FLAG_OWN_NLS | XML_FLAG_OWN_URL);
    // Cleared so that VekInit allocates a new set instead of re-encoding the parent's.
    clone->kw = nullptr;
    clone->isClone = 1;
    clone->ownUctx = 0;       // the parent's string context stays the parent's
    clone->fac[XML_FAC_VEZ].loaded = clone->fac[XML_FAC_DEZ].loaded = 0;
    x_repoint(clone, ctx);
    // The copied exception state belongs to the parent, so the clone starts afresh before x_encode
    // pushes a frame on it.
    ZizInitialize(&clone->exc, nullptr, nullptr, nullptr);

    // Until the clone has its own error set-up its messages go where the
    // parent's go.
    bool ownStream = false;
    uint32_t rc = VekInit(clone, nullptr);
    if (!rc) {
        clone->name = name;
        rc = encoding ? XmlSetEncoding(clone, encoding) : 0;
    }
    // The first call built the set in the parent's encoding. This one finds it in place and
    // rewrites its contents for the encoding now in force.
    if (!rc) rc = VekInit(clone, nullptr);
    if (!rc) {
        // Until here the stream is the parent's. ownStream records the change, so the clean-up
        // below never closes the parent's stream.
        clone->errStream = nullptr;
        ownStream = true;
        rc = XmlErrInit(clone, ctx->errLang, ctx->errHandler, ctx->errCtx);
    }
    if (rc) {
        // Does nothing if VekInit failed, as it has then released the set itself.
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
    // Reading a copy leaves the caller's list where it was.
    va_list aq;
    va_copy(aq, ap);
    uint32_t rc = 0;
    for (;;) {
        const char *name = va_arg(aq, const char *);
        if (!name) break;
        const XmlPropDesc *row = TavPropGet(vek_io_props, name);
        // "iri" (id 1) is in the shared table but no save target: it falls through, has its row
        // cleared below and is reported as a bad property.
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
        // A true value adds its flag and a false one changes nothing, so a later false does not
        // undo an earlier true.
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
    // Tested before the uri case: a file and a uri together give message 61, a uri alone message
    // 21.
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
    // Without a target, or with a buffer of length 0, the state gets no destination and the
    // printer only counts.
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
        // With buffer_length 100 the text may take 98 bytes.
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
    // Files and streams opened here are closed before any error is looked at, so the failure
    // returns below leave none open. A caller's stdio file stays open.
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
    // A measured size includes the two terminating bytes, a written one does not: 98 bytes of
    // output measure as 100, and a buffer of 100 then has room for exactly 98.
    return measuring ? static_cast<size_t>(count) + 2 : static_cast<size_t>(count);
}

size_t XmlSaveDom(XmlCtx *ctx, uint32_t *err, VezNode *node, ...)
{
    // Goes through the context's own table, so the save routine is the one its ops name. A null
    // err is accepted in this check, though VekSaveDomVA returns 0 without one.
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
    // A null version gives 0 rather than matching any version.
    if (!XmlCtxOk(ctx) || !ctx->kw || !feature || !version) return 0;
    if (x_kwCaseEq(ctx, feature, VEK_KW_S_XML))
        return x_kwEq(ctx, version, VEK_KW_S_V10) || x_kwEq(ctx, version, VEK_KW_S_V20) ? 1 : 0;
    // The feature is compared without regard to case, the version exactly. Here only the V20 entry
    // is accepted, where the feature above also takes V10.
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
    // The node comes from the keyword set's memory, not a document's, so it lasts no longer than
    // that set: VekFree ends it.
    VezNode *n = static_cast<VezNode *>(VezMemAlloc(ctx->kw->mem, VEZ_MT(NODE), 1, 1));
    n->type = VEZ_DOCTYPE;
    // The name is copied whatever the flags say, hence the owning flag. A null name takes the
    // set's own entry.
    n->name = x_kwCopy(ctx, name ? name : ctx->kw->kw[VEK_KW_S_DTD]);
    n->flags = VEZ_NF_OWN_NAME;
    bool copy = (ctx->flags & XML_FLAG_COPY_DOM) != 0;
    // Without XML_FLAG_COPY_DOM the node keeps the caller's pointers, so both identifiers must
    // stay valid as long as the node is used. The public one is held in decl, the system one in
    // attrs.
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
    // The 0 asks for a document without SAX; err receives the outcome.
    return VekDomCreate(ctx, uri, qname, dtd, 0, err);
}
