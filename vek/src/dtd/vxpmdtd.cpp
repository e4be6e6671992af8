// The DTD model of a document context: the DTD record with its entity
// tables, entity references turned into input sources under the
// expansion bounds, qualified names, number parsing, and the namespace
// maps of start tags.
#include "vekdtdint.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace {

bool x_u16(const VezCtx *ctx) { return ctx->xctx->unicode != 0; }

size_t x_units(const VezCtx *ctx, const void *s)
{
    if (!s) return 0;
    if (x_u16(ctx)) {
        const uint16_t *u = static_cast<const uint16_t *>(s);
        size_t n = 0;
        while (u[n]) ++n;
        return n;
    }
    return strlen(static_cast<const char *>(s));
}

// The first n units of a equal the string b (of exactly n units).
bool x_eqN(const VezCtx *ctx, const void *a, size_t n, const void *b)
{
    if (!a || !b) return false;
    if (x_units(ctx, b) != n) return false;
    size_t w = x_u16(ctx) ? 2 : 1;
    return memcmp(a, b, n * w) == 0;
}

bool x_eq(const VezCtx *ctx, const void *a, const void *b)
{
    if (!a || !b) return a == b;
    return x_eqN(ctx, a, x_units(ctx, a), b);
}

void *x_copy(VezCtx *ctx, const void *s)
{
    if (!s) return nullptr;
    if (x_u16(ctx)) return VezMemStr2(ctx->mem, static_cast<const uint16_t *>(s), x_units(ctx, s));
    size_t n = strlen(static_cast<const char *>(s));
    return n ? VezMemStr0(ctx->mem, static_cast<const char *>(s), n) : VezMemStr0(ctx->mem, "", 0);
}

void *x_copyN(VezCtx *ctx, const void *s, size_t n)
{
    if (x_u16(ctx)) {
        uint16_t *u = static_cast<uint16_t *>(VezMemAlloc(ctx->mem, VEZ_MT(UCS2CHAR), n + 1, 0));
        memcpy(u, s, n * 2);
        u[n] = 0;
        return u;
    }
    char *c = static_cast<char *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), n + 1, 0));
    memcpy(c, s, n);
    c[n] = '\0';
    return c;
}

void *x_hashFind(VezCtx *ctx, VezHashTable *t, const void *key)
{
    if (!t || !key) return nullptr;
    return x_u16(ctx) ? VezHashFind2(t, static_cast<const uint16_t *>(key)) : VezHashFind(t, static_cast<const char *>(key));
}

int x_hashAdd(VezCtx *ctx, VezHashTable *t, const void *key, void *value)
{
    return x_u16(ctx) ? VezHashAdd2(t, static_cast<const uint16_t *>(key), value)
                      : VezHashAdd(t, static_cast<const char *>(key), value);
}

const void *x_kw(const VezCtx *ctx, VekKw k) { return ctx->xctx->kw ? ctx->xctx->kw->kw[k] : nullptr; }

bool x_saxOrPull(const VezCtx *ctx) { return ctx->sax != nullptr || ctx->evMode != 0; }

// The message templates take the data-encoding form ("S") of names.
uint32_t x_errName(VezCtx *ctx, uint32_t number, const void *name) { return VezErrMsg(ctx, number, name); }

// Applies the expansion bounds to a text of len characters about to be
// pushed (inline: it is asked at every reference).
inline __attribute__((always_inline)) uint32_t x_bound(VezCtx *ctx, uint64_t len)
{
    VezInputSource *cur = ctx->curSource;
    if (cur && !cur->entity && !cur->older) {
        ctx->entTotal = 0;
        ctx->entLargest = 0;
    }
    uint64_t largest = ctx->entLargest > len ? ctx->entLargest : len;
    uint64_t total = ctx->entTotal + largest;
    uint64_t allowed = VEZ_ENT_FREE + VEZ_ENT_PER_BYTE * ctx->inputTotal;
    if (allowed > VEZ_ENT_PARSE_MAX) allowed = VEZ_ENT_PARSE_MAX;
    if (total > VEZ_ENT_CHAIN_MAX || ctx->entParseTotal + len > allowed)
        return VezErrMsg(ctx, 286, "Entity too long");
    ctx->entLargest = static_cast<uint32_t>(largest);
    ctx->entTotal = static_cast<uint32_t>(total);
    ctx->entParseTotal += len;
    return 0;
}

uint32_t x_pushText(VezCtx *ctx, VezEntity *ent, const void *text, uint32_t len)
{
    uint32_t rc = x_bound(ctx, len);
    if (rc) return rc;
    // The bound counts every reference's characters, also those of a text
    // decoded once and taken again.
    const pdnlLid *cs = x_u16(ctx) ? nullptr : (ent->charset ? ent->charset : ctx->xctx->dataLid);
    return VxpbufPushEntityText(ctx, ent, text, len, cs);
}

bool x_open(const VezCtx *ctx, const VezEntity *ent)
{
    for (VezInputSource *s = ctx->topSource; s; s = s->older)
        if (s->entity == ent) return true;
    return false;
}

uint32_t x_pushExternal(VezCtx *ctx, VezEntity *ent, int pad)
{
    uint32_t rc = VxpbufPushRI(ctx, ent->sysIdUtf8, ent, nullptr, nullptr, VEZ_TD_ENTITY, pad, 2);
    return rc == 229 ? 0 : rc;
}

// The prefix part (units) of a node's qualified name.
size_t x_prefixUnits(const VezCtx *ctx, uint8_t localOff)
{
    if (localOff == 0) return 0;
    return x_u16(ctx) ? (localOff - 2u) / 2u : localOff - 1u;
}

const void *x_local(const VezCtx *ctx, const void *qname, uint8_t localOff)
{
    return static_cast<const uint8_t *>(qname) + localOff;
}

}  // namespace

uint32_t VxpmDTDInit(VezCtx *ctx, const void *prefix, const void *name)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (!ctx->dtd) {
        ctx->dtd = static_cast<VezDtd *>(VezMemAlloc(ctx->mem, VEZ_MT(DTD), 1, 1));
        ctx->dtd->ctx = ctx;
    }
    VezDtd *d = ctx->dtd;
    if (name) {
        if (prefix) {
            size_t p = x_units(ctx, prefix), n = x_units(ctx, name);
            size_t w = x_u16(ctx) ? 2 : 1;
            uint8_t *t = static_cast<uint8_t *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), (p + n + 2) * w, 1));
            memcpy(t, prefix, p * w);
            if (w == 2) reinterpret_cast<uint16_t *>(t)[p] = ':';
            else t[p] = ':';
            memcpy(t + (p + 1) * w, name, n * w);
            d->name = t;
        } else {
            d->name = x_copy(ctx, name);
        }
    }
    if (!d->elements) d->elements = VezHashMake(ctx->xctx, ctx->mem, 0);
    if (!d->ge) d->ge = VezHashMake(ctx->xctx, ctx->mem, 0);
    return 0;
}

bool VxpmOutsideDocument(const VezCtx *ctx)
{
    for (const VezInputSource *s = ctx ? ctx->curSource : nullptr; s && s != ctx->bottomSource; s = s->older)
        if (!s->inMemory) return true;
    return false;
}

uint32_t VxpmNoColon(VezCtx *ctx, const void *name)
{
    if (!ctx || !name) return 0;
    if (x_u16(ctx)) {
        for (const uint16_t *p = static_cast<const uint16_t *>(name); *p; ++p)
            if (*p == ':') return VezErrMsg(ctx, 289, name);
        return 0;
    }
    const uint8_t colon = ctx->xctx->kw->delim[VEK_DL_COLON];
    for (const uint8_t *p = static_cast<const uint8_t *>(name); *p; ++p)
        if (*p == colon) return VezErrMsg(ctx, 289, name);
    return 0;
}

uint32_t VxpmAddEntity(VezCtx *ctx, const void *name, uint32_t kind, const void *value, const void *sysLit,
                       const void *pubLit, const void *notation, const pdnlLid *charset, int *added)
{
    if (added) *added = 0;
    if (!ctx || !name) return VEZERR_NULL_ARG;
    if (uint32_t rc = VxpmNoColon(ctx, name)) return rc;
    if (!ctx->dtd) VxpmDTDInit(ctx, nullptr, nullptr);
    VezDtd *d = ctx->dtd;
    VezEntity *e = static_cast<VezEntity *>(VezMemAlloc(ctx->mem, VEZ_MT(ENTITY), 1, 1));
    e->kind = kind | (notation ? VEZ_ENT_UNPARSED : VEZ_ENT_PARSED);
    if (VxpmOutsideDocument(ctx)) e->kind |= VEZ_ENT_OUTSIDE;
    e->name = x_copy(ctx, name);
    if (value) {
        if (kind & VEZ_ENT_PARAMETER) {
            // The text as given has one space at each end; the value is
            // what lies between them.
            size_t n = x_units(ctx, value);
            e->text = x_copy(ctx, value);
            e->textLen = static_cast<uint32_t>(n);
            size_t inner = n >= 2 ? n - 2 : 0;
            size_t w = x_u16(ctx) ? 2 : 1;
            e->value = x_copyN(ctx, static_cast<const uint8_t *>(value) + (n >= 2 ? w : 0), inner);
            e->valueLen = static_cast<uint32_t>(inner);
        } else {
            e->value = x_copy(ctx, value);
            e->valueLen = static_cast<uint32_t>(x_units(ctx, value));
        }
    }
    e->notation = x_copy(ctx, notation);
    e->sysId = x_copy(ctx, sysLit);
    e->pubId = x_copy(ctx, pubLit);
    e->charset = const_cast<pdnlLid *>(charset);
    if (sysLit) {
        bool ok;
        if (x_u16(ctx)) {
            ok = XmlU2B(ctx->xctx, e->sysIdUtf8, sizeof e->sysIdUtf8, static_cast<const uint16_t *>(sysLit),
                        ctx->xctx->utf8Lid) != nullptr;
        } else {
            ok = XmlD2B(ctx->xctx, e->sysIdUtf8, sizeof e->sysIdUtf8, static_cast<const char *>(sysLit),
                        ctx->xctx->utf8Lid) != nullptr;
        }
        if (!ok) return VezErrMsg(ctx, VEZERR_TOO_LONG, "SystemID-UTF8", 2048u);
        VxpbufResolveSysId(ctx, e->sysIdUtf8, sizeof e->sysIdUtf8);
    }
    VezHashTable *t;
    if (kind & VEZ_ENT_GENERAL) {
        t = d->ge;
    } else {
        if (!d->pe) d->pe = VezHashMake(ctx->xctx, ctx->mem, 0);
        t = d->pe;
    }
    if (!x_hashAdd(ctx, t, e->name, e)) {
        // The first declaration binds.
        if (ctx->warnDupEntity) x_errName(ctx, 125, name);
        return 0;
    }
    if (added) *added = 1;
    if (kind & VEZ_ENT_PREDEFINED) return 0;
    if (kind & VEZ_ENT_GENERAL) {
        // The entity's node for the DOM's entity map and the document-type
        // node.
        VezNode *n = VezMemTakeNode(ctx->mem);
        n->ctx = ctx;
        n->type = VEZ_ENTITY;
        n->name = e->name;
        n->decl = e;
        n->line = ctx->line;
        n->source = ctx->curSource ? ctx->curSource->location : nullptr;
        e->node = n;
        if (!d->geNodes) d->geNodes = VxpmListMake(ctx->mem);
        VxpmListAppendObject(d->geNodes, n);
        if (ctx->doctype) {
            uint32_t rc = VezAppendChild(ctx, ctx->doctype, n);
            if (rc) return rc;
        }
    }
    if (ctx->sax) {
        int stop;
        if (notation)
            stop = ctx->sax->unparsedEntityDecl &&
                   ctx->sax->unparsedEntityDecl(ctx->saxCtx, e->name, e->pubId, e->sysId, e->notation);
        else
            stop = ctx->sax->entityDecl && ctx->sax->entityDecl(ctx->saxCtx, e->name, e->value, e->pubId, e->sysId,
                                                                (kind & VEZ_ENT_GENERAL) ? 1 : 0);
        if (stop) return VezErrMsg(ctx, 222);
    }
    return 0;
}

namespace {

// Room for a declaration rendered as text for SAX.
enum : uint32_t { VEZ_DECL_TEXT_MAX = 512 };

// A declaration node (element or attribute-list declaration) under the
// document-type node.
uint32_t x_declNode(VezCtx *ctx, uint8_t type, void *name, void *decl)
{
    if (!ctx->doctype) return 0;
    VezNode *n = VezMemTakeNode(ctx->mem);
    n->ctx = ctx;
    n->type = type;
    n->name = name;
    n->decl = decl;
    n->line = ctx->line;
    n->source = ctx->curSource ? ctx->curSource->location : nullptr;
    return VezAppendChild(ctx, ctx->doctype, n);
}

}  // namespace

VezEntity *VxpmFindEntity(VezCtx *ctx, const void *name, int parameter)
{
    if (!ctx || !ctx->dtd) return nullptr;
    return static_cast<VezEntity *>(x_hashFind(ctx, parameter ? ctx->dtd->pe : ctx->dtd->ge, name));
}

uint32_t VxpmGERefToText(VezCtx *ctx, const void *name)
{
    if (!ctx || !name) return VEZERR_NULL_ARG;
    return VxpmGERefToTextFound(ctx, name, VxpmFindEntity(ctx, name, 0));
}

uint32_t VxpmGERefToTextFound(VezCtx *ctx, const void *name, VezEntity *e)
{
    return VxpmGERefToRun(ctx, name, e, nullptr);
}

uint32_t VxpmGERefToRun(VezCtx *ctx, const void *name, VezEntity *e, const VezEntityText **plain)
{
    if (plain) *plain = nullptr;
    if (!ctx || !name) return VEZERR_NULL_ARG;
    if (!e) {
        // Without a DTD, with an internal subset free of parameter-entity
        // references, or standalone, the entity must be declared (a
        // malformed document); otherwise its declaration may be where a
        // parser need not look: a validity error, the reference ignored.
        bool mustDeclare = !ctx->dtd || (!ctx->docSysId && !ctx->extPERead && !ctx->peRefSeen) || ctx->standalone;
        if (ctx->validate) {
            uint32_t rc = x_errName(ctx, 118, name);
            return mustDeclare || ctx->stopOnWarning ? rc : 0u;
        }
        if (mustDeclare) return x_errName(ctx, 226, name);
        return 0;
    }
    if (e->kind & VEZ_ENT_UNPARSED) return x_errName(ctx, 227, name);
    if (x_open(ctx, e)) return x_errName(ctx, 228, name);
    // Only a validating parse checks the use against the declaration.
    if (ctx->validate)
        if (uint32_t rc = VxpvStandaloneUse(ctx, (e->kind & VEZ_ENT_OUTSIDE) != 0, name)) return rc;
    if (!(e->kind & VEZ_ENT_EXTERNAL)) {
        if (!e->value || e->valueLen == 0) {
            ctx->emptyEntity = 1;
            return 0;
        }
        const pdnlLid *cs = x_u16(ctx) ? nullptr : (e->charset ? e->charset : ctx->xctx->dataLid);
        const VezEntityText *t = plain ? VxpbufPlainText(ctx, e, e->value, e->valueLen, cs) : nullptr;
        if (t) {
            // Text that stands for characters only: the caller takes its
            // expanded run as it stands, counted like any other expansion.
            uint32_t rc = x_bound(ctx, e->valueLen);
            if (!rc) *plain = t;
            return rc;
        }
        return x_pushText(ctx, e, e->value, e->valueLen);
    }
    return x_pushExternal(ctx, e, 0);
}

uint32_t VxpmPERefToText(VezCtx *ctx, const void *name, int inMarkup)
{
    if (!ctx || !name) return VEZERR_NULL_ARG;
    ctx->peRefSeen = 1;
    VezEntity *e = VxpmFindEntity(ctx, name, 1);
    if (!e) return x_errName(ctx, 226, name);
    if (e->kind & VEZ_ENT_EXTERNAL) ctx->extPERead = 1;
    return VxpmPushEntity(ctx, e, inMarkup);
}

uint32_t VxpmPushEntity(VezCtx *ctx, VezEntity *e, int inMarkup)
{
    if (!ctx || !e) return VEZERR_NULL_ARG;
    if (x_open(ctx, e)) return x_errName(ctx, 228, e->name);
    if (e->kind & VEZ_ENT_EXTERNAL) return x_pushExternal(ctx, e, inMarkup);
    const void *text = inMarkup && e->text ? e->text : e->value;
    uint32_t len = inMarkup && e->text ? e->textLen : e->valueLen;
    if (!text || len == 0) {
        ctx->emptyEntity = 1;
        return 0;
    }
    return x_pushText(ctx, e, text, len);
}

uint32_t VxpmSplitQName(VezCtx *ctx, const void *qname, void **prefix, uint8_t *localOff, uint8_t *prefixOwned)
{
    if (prefix) *prefix = nullptr;
    if (localOff) *localOff = 0;
    if (prefixOwned) *prefixOwned = 0;
    if (!ctx || !qname) return VEZERR_NULL_ARG;
    size_t pos;
    if (x_u16(ctx)) {
        const uint16_t *q = static_cast<const uint16_t *>(qname);
        const uint16_t *c = VxpmStrChr2(q, ':');
        if (!c || c == q) return 0;
        pos = static_cast<size_t>(c - q);
    } else {
        const char *q = static_cast<const char *>(qname);
        const char *c = strchr(q, ':');
        if (!c || c == q) return 0;
        pos = static_cast<size_t>(c - q);
    }
    size_t w = x_u16(ctx) ? 2 : 1;
    // The local-name offset is one byte: a longer prefix cannot be
    // recorded and is refused.
    if (pos > 253 || (pos + 1) * w > 255) {
        void *copy = x_copyN(ctx, qname, pos);
        return VezErrMsg(ctx, 110, "prefix", copy);
    }
    const void *local = static_cast<const uint8_t *>(qname) + (pos + 1) * w;
    if (prefix) {
        *prefix = x_copyN(ctx, qname, pos);
        if (prefixOwned) *prefixOwned = 1;
    }
    // The local part: a name without a colon.
    bool ok = VxpvIsNCName(ctx, local) != 0;
    if (!ok) {
        return VezErrMsg(ctx, 110, "namespace local part", local);
    }
    if (localOff) *localOff = static_cast<uint8_t>((pos + 1) * w);
    return 0;
}

int VxpmA2L(const char *text, int32_t *value, const char **end)
{
    if (!text || !value) return 0;
    const char *p = text;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    if (!isdigit(static_cast<unsigned char>(*p))) return 0;
    int64_t v = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p++ - '0');
        if (v > static_cast<int64_t>(INT32_MAX) + 1) return 0;
    }
    if (end) *end = p;
    else if (*p) return 0;
    if (neg) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return 0;
    *value = static_cast<int32_t>(v);
    return 1;
}

int VxpmA2UL(const char *text, uint32_t *value)
{
    if (!text || !value) return 0;
    const char *p = text;
    if (*p == '+') ++p;
    if (!isdigit(static_cast<unsigned char>(*p))) return 0;
    uint64_t v = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + static_cast<uint64_t>(*p++ - '0');
        if (v > UINT32_MAX) return 0;
    }
    if (*p) return 0;
    *value = static_cast<uint32_t>(v);
    return 1;
}

// In SAX and pull mode the attribute comes from the DOM's attribute
// creation call; otherwise it is the next node of the node block.
uint32_t VxpmAddAttribute(VezCtx *ctx, VezList **attrs, const void *qname, const void *prefix, uint8_t localOff,
                          const void *value, void *decl)
{
    if (!ctx || !attrs || !qname) return VEZERR_NULL_ARG;
    VezNode *a;
    const bool saxOrPull = x_saxOrPull(ctx);
    if (saxOrPull) {
        // SAX and pull: the nodes of a start tag are given back after its
        // callback (pull: when the next event is read) and serve the next
        // tags, so a long document needs no more of them than its widest
        // tag has attributes (pull: its widest tags of one nesting path).
        // Each is allocated once and recorded in a list of its own, which
        // frees it with the document also when a tag ends in an error.
        a = ctx->saxSpareAttrs;
        if (a) {
            ctx->saxSpareAttrs = a->next;
            *a = VezNode{};   // a few stores of a known size rather than a call
        } else {
            a = static_cast<VezNode *>(VezMemAlloc(ctx->mem, VEZ_MT(NODE), 1, 1));
            if (!ctx->saxAttrNodes) ctx->saxAttrNodes = VxpmListMake(ctx->mem);
            VxpmListAppendObject(ctx->saxAttrNodes, a);
        }
        a->ctx = ctx;
        a->type = VEZ_ATTRIBUTE;
        a->line = ctx->line;
        a->source = ctx->curSource ? ctx->curSource->location : nullptr;
        if (VezDomCopy(ctx)) {
            VezDomSetName(a, qname);
            if (value) VezDomSetValue(a, value);
        } else {
            a->name = const_cast<void *>(qname);
            a->value = const_cast<void *>(value);
        }
        a->flags |= VEZ_NF_SAX_SPARE | VEZ_NF_SPECIFIED;
    } else {
        a = VezMemTakeNode(ctx->mem);
        a->ctx = ctx;
        a->type = VEZ_ATTRIBUTE;
        a->name = const_cast<void *>(qname);
        a->value = const_cast<void *>(value);
        a->line = ctx->line;
        a->source = ctx->curSource ? ctx->curSource->location : nullptr;
        a->flags |= VEZ_NF_SPECIFIED;
    }
    a->localOff = localOff;
    a->decl = decl;
    size_t pn = x_prefixUnits(ctx, localOff);
    // Only names that begin as xml does (in the data encoding) can be
    // xmlns, xmlns:p or xml:p.
    const void *xmlKw = x_kw(ctx, VEK_KW_S_XML_PREFIX);
    bool maybeXml = x_u16(ctx) ? static_cast<const uint16_t *>(qname)[0] == static_cast<const uint16_t *>(xmlKw)[0]
                               : static_cast<const char *>(qname)[0] == static_cast<const char *>(xmlKw)[0];
    if (!maybeXml) {
    } else if (localOff && x_eqN(ctx, qname, pn, x_kw(ctx, VEK_KW_S_XMLNS))) {
        a->flags |= VEZ_NF_NSDECL_PREFIX;
        a->uri = const_cast<void *>(x_kw(ctx, VEK_KW_S_XMLNS_NS));
    } else if (localOff && x_eqN(ctx, qname, pn, x_kw(ctx, VEK_KW_S_XML_PREFIX))) {
        a->uri = const_cast<void *>(x_kw(ctx, VEK_KW_S_XML_NS));
    } else if (!localOff && x_eq(ctx, qname, x_kw(ctx, VEK_KW_S_XMLNS))) {
        a->flags |= VEZ_NF_NSDECL_DEFAULT;
        a->uri = const_cast<void *>(x_kw(ctx, VEK_KW_S_XMLNS_NS));
    }
    (void)prefix;
    if (!*attrs) {
        if (ctx->saxSpareList && saxOrPull) {
            *attrs = ctx->saxSpareList;
            ctx->saxSpareList = nullptr;
        } else {
            *attrs = VxpmListMake(ctx->mem);
        }
    }
    VxpmListAppend(*attrs, a);
    return 0;
}

void *VxpmNsLookup(VezCtx *ctx, VezList *map, const void *prefix, size_t units)
{
    if (!ctx || !map) return nullptr;
    for (VezNsPair *p = static_cast<VezNsPair *>(map->first); p; p = p->next) {
        size_t n = x_units(ctx, p->prefix);
        if (n == units && n > 0 && memcmp(p->prefix, prefix, n * (x_u16(ctx) ? 2 : 1)) == 0) return p->uri;
    }
    return nullptr;
}

void VxpmMergeNSLists(VezCtx *ctx, VezList *enclosing, VezList *map)
{
    if (!ctx || !enclosing || !map) return;
    VezNsPair *first = static_cast<VezNsPair *>(map->first);
    bool hasDefault = first && x_units(ctx, first->prefix) == 0;
    for (VezNsPair *p = static_cast<VezNsPair *>(enclosing->first); p; p = p->next) {
        size_t n = x_units(ctx, p->prefix);
        if (n == 0) {
            if (hasDefault) continue;
        } else if (VxpmNsLookup(ctx, map, p->prefix, n)) {
            continue;
        }
        VezNsPair *c = static_cast<VezNsPair *>(VezMemAlloc(ctx->mem, VEZ_MT(NSPREFIX), 1, 1));
        c->prefix = p->prefix;
        c->uri = p->uri;
        if (n == 0) VxpmListPrepend(map, c);
        else VxpmListAppend(map, c);
    }
}

namespace {

// A copy of a namespace text that its element gives back when it ends (the
// string blocks of x_copy are given back only with the document).
void *x_ownCopy(VezCtx *ctx, const void *s) { return x_copyN(ctx, s, x_units(ctx, s)); }

// An element's map of SAX or pull mode, when the element ends: its own
// texts, its pairs and the list.
void x_releaseNsMap(VezCtx *ctx, VezList *map)
{
    if (!map) return;
    VezMemCtx *m = VxpmListMemCtx(map);
    for (VezNsPair *p = static_cast<VezNsPair *>(map->first), *next; p; p = next) {
        next = p->next;
        if ((p->own & VEZ_NSP_OWN_PREFIX) && p->prefix) VezMemFree(ctx->mem, p->prefix);
        if ((p->own & VEZ_NSP_OWN_URI) && p->uri) VezMemFree(ctx->mem, p->uri);
        VezMemFree(m, p);
    }
    map->first = map->last = nullptr;
    map->count &= ~VEZ_LIST_COUNT_MASK;
    if (map->count & VEZ_LIST_SELF_FREE) VezMemFree(m, map);
}

}  // namespace

uint32_t VxpmUpdNSMaps(VezCtx *ctx, VezList *attrs, VezList **map, void **defUri, VezMemCtx *m, uint32_t flags)
{
    if (map) *map = nullptr;
    if (defUri) *defUri = nullptr;
    if (!ctx || !attrs || !map || !defUri) return VEZERR_NULL_ARG;
    if (!m) m = ctx->mem;
    bool hasDefault = false, defOwned = false;
    void *def = nullptr;
    VezList *nm = nullptr;
    for (void *e = attrs->first; e; e = static_cast<VezNode *>(e)->next) {
        VezNode *a = static_cast<VezNode *>(VxpmListObject(e));
        if (a->flags & VEZ_NF_NSDECL_DEFAULT) {
            // Copied like the prefixed names' URIs: in the event modes the
            // value's room is taken again by the next tag.
            def = a->value ? ((flags & 1) ? x_ownCopy(ctx, a->value) : a->value) : const_cast<void *>(static_cast<const void *>(x_u16(ctx) ? (const void *)u"" : (const void *)""));
            defOwned = a->value && (flags & 1);
            // The two reserved namespace names are never the default.
            if (x_eq(ctx, def, x_kw(ctx, VEK_KW_S_XML_NS))) return VezErrMsg(ctx, 233);
            if (x_eq(ctx, def, x_kw(ctx, VEK_KW_S_XMLNS_NS))) return VezErrMsg(ctx, 288);
            hasDefault = true;
            continue;
        }
        size_t pn = x_prefixUnits(ctx, a->localOff);
        bool decl = (a->flags & VEZ_NF_NSDECL_PREFIX) ||
                    ((flags & 2) && a->localOff && x_eqN(ctx, a->name, pn, x_kw(ctx, VEK_KW_S_XMLNS)));
        if (!decl) continue;
        const void *local = x_local(ctx, a->name, a->localOff);
        if (x_eq(ctx, local, x_kw(ctx, VEK_KW_S_XML_PREFIX))) {
            if (!x_eq(ctx, a->value, x_kw(ctx, VEK_KW_S_XML_NS))) return VezErrMsg(ctx, 233);
            continue;
        }
        // Namespaces in XML, 3: "xmlns" is bound by definition and never
        // declared; the XML namespace belongs to "xml" alone; the xmlns
        // namespace to no prefix.
        if (x_eq(ctx, local, x_kw(ctx, VEK_KW_S_XMLNS))) return VezErrMsg(ctx, 288);
        if (a->value && x_eq(ctx, a->value, x_kw(ctx, VEK_KW_S_XML_NS))) return VezErrMsg(ctx, 233);
        if (a->value && x_eq(ctx, a->value, x_kw(ctx, VEK_KW_S_XMLNS_NS))) return VezErrMsg(ctx, 288);
        if (!a->value || x_units(ctx, a->value) == 0) return VezErrMsg(ctx, 284);
        if (!nm) nm = VxpmListMake(m);
        VezNsPair *p = static_cast<VezNsPair *>(VezMemAlloc(m, VEZ_MT(NSPREFIX), 1, 1));
        p->prefix = (flags & 1) ? x_ownCopy(ctx, local) : const_cast<void *>(local);
        p->uri = (flags & 1) ? x_ownCopy(ctx, a->value) : a->value;
        p->own = (flags & 1) ? VEZ_NSP_OWN_PREFIX | VEZ_NSP_OWN_URI : 0;
        VxpmListAppend(nm, p);
    }
    if (hasDefault) {
        if (!nm) nm = VxpmListMake(m);
        VezNsPair *p = static_cast<VezNsPair *>(VezMemAlloc(m, VEZ_MT(NSPREFIX), 1, 1));
        p->prefix = const_cast<void *>(static_cast<const void *>(x_u16(ctx) ? (const void *)u"" : (const void *)""));
        p->uri = def;
        p->own = defOwned ? static_cast<uint32_t>(VEZ_NSP_OWN_URI) : 0u;
        VxpmListPrepend(nm, p);
    }
    if (nm) {
        VezList *enclosing = ctx->prefixMaps && ctx->prefixMaps->top ? static_cast<VezList *>(ctx->prefixMaps->top->value)
                                                                     : nullptr;
        VxpmMergeNSLists(ctx, enclosing, nm);
        if (!ctx->prefixMaps) ctx->prefixMaps = VxpmMakeStack(ctx->mem);
        VxpmStackPush(ctx->prefixMaps, nm);
    }
    if (hasDefault) {
        if (!ctx->defaultNs) ctx->defaultNs = VxpmMakeStack(ctx->mem);
        VxpmStackPush(ctx->defaultNs, def);
    }
    *map = nm;
    *defUri = def;
    return 0;
}

void VxpmPopNSMaps(VezCtx *ctx, uint32_t nsFlags)
{
    if (!ctx) return;
    // A tree's elements keep their maps; in SAX and pull mode nothing
    // refers to an ended element's map (the default URI on its stack is
    // its default pair's).
    if (nsFlags & VEZ_NSF_MAP) {
        VezList *map = static_cast<VezList *>(VxpmStackPop(ctx->prefixMaps));
        if (x_saxOrPull(ctx)) x_releaseNsMap(ctx, map);
    }
    if (nsFlags & VEZ_NSF_DEFAULT) VxpmStackPop(ctx->defaultNs);
}

namespace {

// Attributes are declared only with an element type's declaration: a
// document without one (most have no DTD) has no ID to record.
inline bool x_mayHaveIds(const VezCtx *ctx, const VezList *attrs)
{
    return attrs && ctx->dtd && ctx->dtd->elements && ctx->dtd->elements->count != 0;
}

// Every attribute declared of type ID enters the document's ID table
// with the element (the value itself in SAX or pull mode, where no
// element node is kept).  A value met before keeps its first element; it
// breaks validity only, so a validating parse reports it (123, a
// warning that ends the parse only when warnings stop it) and any other
// parse goes on without a word.
uint32_t x_idsOf(VezCtx *ctx, VezList *attrs, VezNode *element)
{
    for (void *e = attrs->first; e; e = static_cast<VezNode *>(e)->next) {
        VezNode *a = static_cast<VezNode *>(VxpmListObject(e));
        const VezAttrDecl *decl = static_cast<const VezAttrDecl *>(a->decl);
        if (!decl || decl->type != 2 || !a->value) continue;
        if (!ctx->idTable) ctx->idTable = VezHashMake(ctx->xctx, ctx->mem, 0);
        void *key = x_saxOrPull(ctx) ? x_copy(ctx, a->value) : a->value;
        if (x_hashFind(ctx, ctx->idTable, key)) {
            if (!ctx->validate) continue;
            uint32_t rc = x_errName(ctx, 123, a->value);
            if (ctx->stopOnWarning) return rc;
            continue;
        }
        x_hashAdd(ctx, ctx->idTable, key, element ? static_cast<void *>(element) : key);
    }
    return 0;
}

inline uint32_t x_ids(VezCtx *ctx, VezList *attrs, VezNode *element)
{
    return x_mayHaveIds(ctx, attrs) ? x_idsOf(ctx, attrs, element) : 0u;
}

// SAX mode: gives back the attribute nodes made one by one for a start
// tag (nodes of the node blocks go with the document), their links and
// the list.
void x_releaseSaxAttrs(VezCtx *ctx, VezList *attrs)
{
    VezMemCtx *lm = VxpmListMemCtx(attrs);
    // The usual list: spare nodes linked as they are, owning nothing; they
    // go back to the spare chain in one walk.
    bool plain = true;
    for (VezNode *a = static_cast<VezNode *>(attrs->first); a && plain; a = a->next)
        plain = !a->object && (a->flags & VEZ_NF_SAX_SPARE) &&
                !(a->flags & (VEZ_NF_OWN_VALUE | VEZ_NF_OWN_NAME | VEZ_NF_OWN_NS));
    if (plain) {
        for (VezNode *a = static_cast<VezNode *>(attrs->first), *next; a; a = next) {
            next = a->next;
            a->prev = nullptr;
            a->next = ctx->saxSpareAttrs;
            ctx->saxSpareAttrs = a;
        }
        attrs->first = attrs->last = nullptr;
        attrs->count &= ~VEZ_LIST_COUNT_MASK;
    }
    while (attrs->first) {
        void *e = attrs->first;
        VezNode *a = static_cast<VezNode *>(VxpmListObject(e));
        VxpmListDelete(attrs, e);
        if (e != a) VezMemFree(lm, e);
        if (a && (a->flags & VEZ_NF_SAX_SPARE)) {
            VezMemCleanNode(ctx, a);
            a->next = ctx->saxSpareAttrs;
            ctx->saxSpareAttrs = a;
        } else if (a && !(a->flags & VEZ_NF_BLOCK)) {
            if (ctx->nodes) VxpmListDeleteObject(ctx->nodes, a);
            VezMemFreeNode(ctx, a);
        }
    }
    if (!ctx->saxSpareList && lm == ctx->mem && (attrs->count & VEZ_LIST_SELF_FREE) &&
        !(attrs->count & VEZ_LIST_OWNER_NODE)) {
        attrs->count = VEZ_LIST_SELF_FREE;
        attrs->first = attrs->last = nullptr;
        ctx->saxSpareList = attrs;
        return;
    }
    VxpmListFree(ctx, attrs, nullptr);
}

}  // namespace

uint32_t VxpmCreateElement(VezCtx *ctx, const void *qname, const void *prefix, uint8_t localOff, VezList *attrs,
                           VezNode **node, uint32_t *nsFlags)
{
    if (node) *node = nullptr;
    if (nsFlags) *nsFlags = 0;
    if (!ctx || !qname || !node || !nsFlags) return VEZERR_NULL_ARG;
    VezList *map = nullptr;
    void *def = nullptr;
    bool declaredMap = false, declaredDefault = false;
    // Most tags declare no namespace and have no prefixed attribute: their
    // attributes are looked at once here rather than a second time to
    // build an empty map or to find no prefix.
    bool declares = false, prefixed = false;
    if (attrs)
        for (void *e = attrs->first; e && !declares; e = static_cast<VezNode *>(e)->next) {
            const VezNode *a = static_cast<const VezNode *>(VxpmListObject(e));
            declares = (a->flags & (VEZ_NF_NSDECL_PREFIX | VEZ_NF_NSDECL_DEFAULT)) != 0;
            prefixed = prefixed || a->localOff;
        }
    if (declares) {
        uint32_t rc = VxpmUpdNSMaps(ctx, attrs, &map, &def, ctx->mem, x_saxOrPull(ctx) ? 1u : 0u);
        if (rc) return rc;
        declaredMap = map != nullptr;
        declaredDefault = def != nullptr;
    }
    if (declaredMap) *nsFlags |= VEZ_NSF_MAP;
    if (declaredDefault) *nsFlags |= VEZ_NSF_DEFAULT;
    if (!declaredMap) map = ctx->prefixMaps && ctx->prefixMaps->top ? static_cast<VezList *>(ctx->prefixMaps->top->value) : nullptr;
    if (!declaredDefault)
        def = ctx->defaultNs && ctx->defaultNs->top ? ctx->defaultNs->top->value : nullptr;

    void *uri = nullptr;
    if (localOff) {
        size_t pn = x_prefixUnits(ctx, localOff);
        uri = VxpmNsLookup(ctx, map, qname, pn);
        if (!uri && x_eqN(ctx, qname, pn, x_kw(ctx, VEK_KW_S_XML_PREFIX)))
            uri = const_cast<void *>(x_kw(ctx, VEK_KW_S_XML_NS));
        if (!uri) {
            void *p = x_copyN(ctx, qname, pn);
            return VezErrMsg(ctx, 234, p);
        }
    } else if (def && x_units(ctx, def) > 0) {
        uri = def;
    }
    (void)prefix;
    // Attributes: namespace of their prefix; no two with the same URI and
    // local name (only prefixed ones have a namespace).
    if (attrs && (declares || prefixed)) {
        for (void *e = attrs->first; e; e = static_cast<VezNode *>(e)->next) {
            VezNode *a = static_cast<VezNode *>(VxpmListObject(e));
            if (!a->localOff || (a->flags & (VEZ_NF_NSDECL_PREFIX | VEZ_NF_NSDECL_DEFAULT))) continue;
            size_t pn = x_prefixUnits(ctx, a->localOff);
            void *au = VxpmNsLookup(ctx, map, a->name, pn);
            if (!au && x_eqN(ctx, a->name, pn, x_kw(ctx, VEK_KW_S_XML_PREFIX)))
                au = const_cast<void *>(x_kw(ctx, VEK_KW_S_XML_NS));
            if (!au) {
                void *p = x_copyN(ctx, a->name, pn);
                return VezErrMsg(ctx, 234, p);
            }
            a->uri = au;
            const void *local = x_local(ctx, a->name, a->localOff);
            for (void *f = attrs->first; f != e; f = static_cast<VezNode *>(f)->next) {
                VezNode *b = static_cast<VezNode *>(VxpmListObject(f));
                if (!b->localOff || (b->flags & (VEZ_NF_NSDECL_PREFIX | VEZ_NF_NSDECL_DEFAULT))) continue;
                if (x_eq(ctx, b->uri, au) && x_eq(ctx, x_local(ctx, b->name, b->localOff), local))
                    return VezErrMsg(ctx, 224, a->name);
            }
        }
    }
    if (ctx->sax) {
        const VezSaxCallbacks *cb = ctx->sax;
        int stop = 0;
        if (cb->startElementNS)
            stop = cb->startElementNS(ctx->saxCtx, qname, x_local(ctx, qname, localOff), uri, attrs, 0);
        else if (cb->startElement)
            stop = cb->startElement(ctx->saxCtx, qname, attrs);
        if (stop) return VezErrMsg(ctx, 222);
        uint32_t rc = x_ids(ctx, attrs, nullptr);
        // The attribute nodes of a start tag live only for its callback.
        if (attrs) x_releaseSaxAttrs(ctx, attrs);
        return rc;
    }
    // Pull mode: the node of the previous element of this level is taken
    // again (its attributes are gone with its start event), so a flat
    // document of any length needs one element node per nesting level.
    VezNode *n = nullptr;
    if (ctx->evMode && ctx->evCur) {
        VezNode *old = ctx->evCur->elem;
        if (old && old->type == VEZ_ELEMENT && (old->flags & VEZ_NF_BLOCK) && !old->attrs) {
            // Only a node that owns its value, name or namespace list has
            // something to release (its attribute list is gone, tested above).
            if (old->flags & (VEZ_NF_OWN_VALUE | VEZ_NF_OWN_NAME | VEZ_NF_OWN_NS)) VezMemCleanNode(ctx, old);
            VezZeroRecord(old);
            old->flags = VEZ_NF_BLOCK;
            n = old;
        }
        ctx->evCur->elem = nullptr;
    }
    if (!n) n = VezMemTakeNode(ctx->mem);
    n->ctx = ctx;
    n->type = VEZ_ELEMENT;
    n->name = const_cast<void *>(qname);
    n->uri = uri;
    n->nsList = map;
    n->localOff = localOff;
    n->attrs = attrs;
    n->line = ctx->line;
    n->source = ctx->curSource ? ctx->curSource->location : nullptr;
    if (declaredMap) n->flags |= VEZ_NF_OWN_NS;
    if (attrs)
        for (void *e = attrs->first; e; e = static_cast<VezNode *>(e)->next)
            static_cast<VezNode *>(VxpmListObject(e))->parent = n;
    *node = n;
    return x_ids(ctx, attrs, n);
}

VezElementDecl *VxpmFindElement(VezCtx *ctx, const void *name)
{
    if (!ctx || !ctx->dtd || !name) return nullptr;
    return static_cast<VezElementDecl *>(x_hashFind(ctx, ctx->dtd->elements, name));
}

// (In pull mode the declaration productions record the declaration as
// the current one.)
uint32_t VxpmAddElement(VezCtx *ctx, const void *name, uint32_t content, VezNode *model)
{
    if (!ctx || !name) return VEZERR_NULL_ARG;
    if (!ctx->dtd) VxpmDTDInit(ctx, nullptr, nullptr);
    VezElementDecl *e = static_cast<VezElementDecl *>(VezMemAlloc(ctx->mem, VEZ_MT(ELEMDECL), 1, 1));
    e->number = ++ctx->elemDeclCount;
    e->external = VxpmOutsideDocument(ctx) ? 1 : 0;
    e->name = x_copy(ctx, name);
    e->content = static_cast<VezContentKind>(content);
    e->model = model;
    VxpvAddModel(ctx, e);   // validating: the validation model and its automaton
    if (!x_hashAdd(ctx, ctx->dtd->elements, e->name, e)) {
        // A second declaration of an element type makes the document
        // invalid, not malformed: the first declaration binds, the
        // second is reported and dropped, and only a validating parse
        // under stop-on-warning ends here.
        VxpvFreeModel(ctx, e);
        VezMemFree(ctx->mem, e);
        uint32_t rc = x_errName(ctx, 107, name);
        return ctx->validate && ctx->stopOnWarning ? rc : 0u;
    }
    // Attribute-list declarations that came first join their element.
    if (ctx->waitingAttrs) {
        for (VezAttrDecl *a = static_cast<VezAttrDecl *>(ctx->waitingAttrs->first); a;) {
            VezAttrDecl *next = a->next;
            if (x_eq(ctx, a->element, e->name)) {
                VxpmListDelete(ctx->waitingAttrs, a);
                if (!e->attrs) e->attrs = VxpmListMake(ctx->mem);
                VxpmListAppend(e->attrs, a);
            }
            a = next;
        }
    }
    uint32_t rc = x_declNode(ctx, VEZ_ELEMDECL, const_cast<void *>(name), e);
    if (rc) return rc;
    if (ctx->sax && ctx->sax->elementDecl) {
        // The content model as text (at most 512 bytes) in the data encoding.
        uint8_t text[VEZ_DECL_TEXT_MAX + 2] = {};
        VezPrintState st = {};
        st.ctx = ctx;
        st.cursor = text;
        st.space = VEZ_DECL_TEXT_MAX;
        vxpdcont(&st, e);
        if (ctx->sax->elementDecl(ctx->saxCtx, e->name, text)) return VezErrMsg(ctx, 222);
    }
    return 0;
}

VezAttrDecl *VxpmDupElemAttr(VezCtx *ctx, VezList *list, const void *name)
{
    if (!ctx || !list || !name) return nullptr;
    for (VezAttrDecl *a = static_cast<VezAttrDecl *>(list->first); a; a = a->next)
        if (x_eq(ctx, a->name, name)) return a;
    return nullptr;
}

VezAttrDecl *VxpmAttrFind(VezCtx *ctx, VezElementDecl *decl, const void *name)
{
    return decl ? VxpmDupElemAttr(ctx, decl->attrs, name) : nullptr;
}

int VxpmXMLSpace(VezCtx *ctx, uint32_t type, VezList *values)
{
    if (!ctx || type != 1 || VxpmListCount(values) != 2) return 0;
    XmlCtx *x = ctx->xctx;
    const void *def = XmlEncodeString(x, ctx->mem, "default");
    const void *pre = XmlEncodeString(x, ctx->mem, "preserve");
    const void *v[2];
    int i = 0;
    for (void *e = values->first; e && i < 2; e = static_cast<VezLink *>(e)->next) v[i++] = VxpmListObject(e);
    bool ok = i == 2 && !x_eq(ctx, v[0], v[1]);
    for (int k = 0; ok && k < 2; ++k) ok = x_eq(ctx, v[k], def) || x_eq(ctx, v[k], pre);
    return ok ? 1 : 0;
}

namespace {

// A declared attribute name must be a qualified name as a tag's is: not
// beginning or ending with a colon, at most one colon.
bool x_declQName(const VezCtx *ctx, const void *name)
{
    const uint32_t colon = x_u16(ctx) ? ':' : ctx->xctx->kw->delim[VEK_DL_COLON];
    const size_t n = x_units(ctx, name);
    size_t colons = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = x_u16(ctx) ? static_cast<const uint16_t *>(name)[i] : static_cast<const uint8_t *>(name)[i];
        if (c != colon) continue;
        if (i == 0 || i + 1 == n || ++colons > 1) return false;
    }
    return true;
}

// The tokens of an enumerated or NOTATION type are distinct (a validity
// constraint, 127); a table keeps the check linear in the list.
uint32_t x_distinctTokens(VezCtx *ctx, const VezList *values)
{
    if (!values || VxpmListCount(values) < 2) return 0;
    VezHashTable *seen = VezHashMake(ctx->xctx, ctx->mem, 0);
    uint32_t rc = 0;
    for (void *e = values->first; e && !rc; e = static_cast<VezLink *>(e)->next) {
        void *token = VxpmListObject(e);
        if (token && !x_hashAdd(ctx, seen, token, token)) rc = x_errName(ctx, 127, token);
    }
    if (x_u16(ctx)) VezHashFree2(seen, nullptr);
    else VezHashFree(seen, nullptr);
    return ctx->stopOnWarning ? rc : 0;
}

}  // namespace

uint32_t VxpmAddAttrDecl(VezCtx *ctx, VezList **list, const void *element, const void *name, uint32_t type,
                         VezList *enumValues, uint32_t defKind, const void *defValue)
{
    if (!ctx || !list || !name) return VEZERR_NULL_ARG;
    if (!x_declQName(ctx, name)) return VezErrMsg(ctx, 110, "QName", name);
    if (ctx->validate && (type == 1 || type == 7)) {
        if (uint32_t rc = x_distinctTokens(ctx, enumValues)) return rc;
    }
    if (*list && VxpmDupElemAttr(ctx, *list, name)) return 0;  // the first declaration binds
    static const char kXmlSpace[] = "xml:space";
    void *xmlSpace = XmlEncodeString(ctx->xctx, ctx->mem, kXmlSpace);
    const bool isXmlSpace = xmlSpace && x_eq(ctx, name, xmlSpace);
    if (xmlSpace && xmlSpace != kXmlSpace) VezMemFree(ctx->mem, xmlSpace);   // an encoded copy
    if (isXmlSpace && !VxpmXMLSpace(ctx, type, enumValues)) return VezErrMsg(ctx, 260);
    void *prefix = nullptr;
    uint8_t off = 0, owned = 0;
    uint32_t rc = VxpmSplitQName(ctx, name, &prefix, &off, &owned);
    if (rc) return rc;
    VezAttrDecl *a = static_cast<VezAttrDecl *>(VezMemAlloc(ctx->mem, VEZ_MT(ATTRDECL), 1, 1));
    a->name = x_copy(ctx, name);
    a->prefix = prefix;
    a->prefixOwned = owned;
    a->localOff = off;
    a->nsDecl = prefix && x_eq(ctx, prefix, x_kw(ctx, VEK_KW_S_XMLNS)) ? 1 : 0;
    a->external = VxpmOutsideDocument(ctx) ? 1 : 0;
    a->type = static_cast<VezAttrType>(type);
    a->defKind = static_cast<VezAttrDefaultKind>(defKind);
    a->defValue = x_saxOrPull(ctx) ? x_copy(ctx, defValue) : const_cast<void *>(defValue);
    a->enumValues = enumValues;
    a->element = x_copy(ctx, element);
    if (!*list) *list = VxpmListMake(ctx->mem);
    VxpmListAppend(*list, a);
    rc = x_declNode(ctx, VEZ_ATTRDECL, const_cast<void *>(name), a);
    if (rc) return rc;
    if (ctx->sax && ctx->sax->attlistDecl) {
        // The type and default as text (at most 512 bytes) in the data encoding.
        uint8_t text[VEZ_DECL_TEXT_MAX + 2] = {};
        VezPrintState st = {};
        st.ctx = ctx;
        st.cursor = text;
        st.space = VEZ_DECL_TEXT_MAX;
        vxpdadbody(&st, a);
        if (ctx->sax->attlistDecl(ctx->saxCtx, a->element, a->name, text)) return VezErrMsg(ctx, 222);
    }
    return 0;
}

VezList *VxpmDefAttr(VezCtx *ctx, VezElementDecl *decl, VezList *attrs)
{
    if (!ctx || !decl || !decl->attrs) return attrs;
    for (VezAttrDecl *d = static_cast<VezAttrDecl *>(decl->attrs->first); d; d = d->next) {
        if (!d->defValue || d->defKind == 1 || d->defKind == 2) continue;
        bool given = false;
        if (attrs)
            for (void *e = attrs->first; e && !given; e = static_cast<VezNode *>(e)->next)
                given = x_eq(ctx, static_cast<VezNode *>(VxpmListObject(e))->name, d->name);
        if (given) continue;
        // A standalone document may not take a default from outside.
        if (VxpvStandaloneUse(ctx, d->external, d->name) && ctx->stopOnWarning) break;
        // Pull mode: a freeable node, released with the start event's
        // other attributes (a block node would stay until the context
        // is cleaned).
        VezNode *a = ctx->evMode ? VezDomNewNode(ctx, VEZ_ATTRIBUTE) : VezMemTakeNode(ctx->mem);
        a->ctx = ctx;
        a->type = VEZ_ATTRIBUTE;
        a->name = d->name;
        a->value = d->defValue;
        a->localOff = d->localOff;
        a->decl = d;
        a->line = ctx->line;
        if (d->nsDecl) {
            a->flags |= VEZ_NF_NSDECL_PREFIX;
            a->uri = const_cast<void *>(x_kw(ctx, VEK_KW_S_XMLNS_NS));
        } else if (!d->localOff && x_eq(ctx, d->name, x_kw(ctx, VEK_KW_S_XMLNS))) {
            a->flags |= VEZ_NF_NSDECL_DEFAULT;
            a->uri = const_cast<void *>(x_kw(ctx, VEK_KW_S_XMLNS_NS));
        }
        if (!attrs) attrs = VxpmListMake(ctx->mem);
        VxpmListAppend(attrs, a);
    }
    return attrs;
}

namespace {

// Whether an open input source still reads the entity (a context cleaned
// in the middle of a parse): its record then stays until the memory
// context goes, as its decoded text does.
bool x_entityOpen(const VezCtx *ctx, const VezEntity *e)
{
    for (const VezInputSource *s = ctx->topSource; s; s = s->older)
        if (s->entity == e) return true;
    return false;
}

// The operand records of a content model's particles (the particle nodes
// themselves go with the document's nodes).
void x_freeParticles(VezCtx *ctx, VezNode *root)
{
    if (!root) return;
    size_t cap = 32, sp = 0;
    VezNode **stack = static_cast<VezNode **>(VezMemAlloc(ctx->mem, VEZ_MT(POINTER), cap, 0));
    stack[sp++] = root;
    while (sp) {
        VezNode *n = stack[--sp];
        if (n->type < VEZ_CPELEM || n->type > VEZ_CPEND || !n->decl) continue;
        VezContentParticle *r = static_cast<VezContentParticle *>(n->decl);
        n->decl = nullptr;
        if (sp + 2 > cap) {
            cap *= 2;
            stack = static_cast<VezNode **>(VezMemRealloc(ctx->mem, stack, VEZ_MT(POINTER), cap));
        }
        const bool leaf = n->type == VEZ_CPELEM || n->type == VEZ_CPPCDATA || n->type == VEZ_CPEND;
        if (!leaf && r->first) stack[sp++] = r->first;
        if (!leaf && r->second && (n->type == VEZ_CPCHOICE || n->type == VEZ_CPSEQ)) stack[sp++] = r->second;
        VezMemFree(ctx->mem, r);
    }
    VezMemFree(ctx->mem, stack);
}

// The records of the declarations: the document's bulk release takes its
// nodes, lists and strings, not these, so a context that parses document
// after document (the statistics requests, a reloaded configuration) would
// otherwise keep every DTD's records, the predefined entities of each
// document included, until the context ends.
void x_freeDeclRecords(VezCtx *ctx, VezDtd *d)
{
    void *key = nullptr, *value = nullptr;
    VezHashTable *const tabs[] = {d->ge, d->pe};
    for (VezHashTable *t : tabs) {
        if (!t) continue;
        VezHashIt *it = VezHashGetIt(t, nullptr);
        while (VezHashGetItNext(it, &key, &value)) {
            VezEntity *e = static_cast<VezEntity *>(value);
            if (x_entityOpen(ctx, e)) continue;
            // A parameter entity's value is a block of its own (its text
            // and the names are string memory).
            if ((e->kind & VEZ_ENT_PARAMETER) && e->value) VezMemFree(ctx->mem, e->value);
            VezMemFree(ctx->mem, e);
        }
    }
    if (d->elements) {
        VezHashIt *it = VezHashGetIt(d->elements, nullptr);
        while (VezHashGetItNext(it, &key, &value)) {
            VezElementDecl *e = static_cast<VezElementDecl *>(value);
            if (e->attrs) {
                for (VezAttrDecl *a = static_cast<VezAttrDecl *>(e->attrs->first); a;) {
                    VezAttrDecl *next = a->next;
                    if (a->enumValues) VxpmListFree(ctx, a->enumValues, nullptr);
                    VezMemFree(ctx->mem, a);
                    a = next;
                }
                e->attrs->first = e->attrs->last = nullptr;
                VxpmListFree(ctx, e->attrs, nullptr);
            }
            x_freeParticles(ctx, e->model);
            VezMemFree(ctx->mem, e);
        }
    }
    if (d->notations) {
        VezHashIt *it = VezHashGetIt(d->notations, nullptr);
        while (VezHashGetItNext(it, &key, &value)) VezMemFree(ctx->mem, value);
    }
}

}  // namespace

void VezMemFreeDTD(VezCtx *ctx, VezDtd **dtd)
{
    if (!ctx || !dtd || !*dtd) return;
    VezDtd *d = *dtd;
    VxpvFreeModels(ctx, d);   // the content automata of the declarations
    x_freeDeclRecords(ctx, d);
    VezHashTable *tabs[] = {d->elements, d->ge, d->pe, d->notations};
    for (VezHashTable *t : tabs)
        if (t) {
            if (x_u16(ctx)) VezHashFree2(t, nullptr);
            else VezHashFree(t, nullptr);
        }
    VxpbufFreeEntityTexts(ctx, d);
    if (d->geNodes) VxpmListFree(ctx, d->geNodes, nullptr);
    if (d->notationNodes) VxpmListFree(ctx, d->notationNodes, nullptr);
    VezMemFree(ctx->mem, d);
    if (ctx->dtd == d) ctx->dtd = nullptr;
    *dtd = nullptr;
}
