// The schema context: its working document context (the caller's, or a
// UTF-16 clone of it for a multi-byte data encoding), the keyword set and
// its hash keys, the value tables of enumerated attribute values, and the
// string operations every schema layer shares in the data width.
#include <cstdlib>
#include <cstring>

#include "vekschemaint.h"

// Creates, serves and ends the context that the schema layers share. DezInitializeFlags picks the
// working document context, the caller's or a UTF-16 clone, and from it sets isUtf16, which the
// string helpers here test to choose between two-byte and one-byte units. DezEncodeStrings then
// prepares keywords, hash keys, value tables and character maps, so isUtf16 and the schema pool
// must be in place first. DezTerminate undoes this, also for a context whose setup stopped
// halfway.
const VezMemType dezMemTypes[DEZMT_COUNT] = {
    {"vxsctx", sizeof(DezCtx)},           {"dez", sizeof(DezSchemaRec)},      {"vxsi", sizeof(DezTargetRec)},
    {"vxstype", sizeof(DezTypeRec)},      {"vxselem", sizeof(DezElemRec)},    {"vxsattr", sizeof(DezAttrRec)},
    {"vxsatgrp", sizeof(DezAtgrpRec)},    {"vxsgrp", sizeof(DezGrpRec)},      {"vxsall", sizeof(DezAllRec)},
    {"vxscp", sizeof(DezCpRec)},          {"vxsany", sizeof(DezAnyRec)},      {"vxsnote", sizeof(DezNoteRec)},
    {"vxscnstr", sizeof(DezCnstrRec)},    {"vxsics", sizeof(DezIcsRec)},      {"vxsename", sizeof(DezEnameRec)},
    {"vxsencstrs", sizeof(DezEncstrsRec)}, {"vxsenum", sizeof(DezEnumRec)},   {"vxsval", sizeof(DezValRec)},
    {"vxskr", sizeof(DezKrRec)},          {"vxsreg", sizeof(DezRegRec)},     {"vxsregex", sizeof(DezRegex)}};

namespace {

// The macro keeps just the text, so a keyword's number is its row position in dezkw.tbl; the rows
// must follow the order of the DEZKW_ numbers.
const char *const kKeywords[DEZKW_COUNT] = {
#define DEZKW(num, id, text) text,
#include "dezkw.tbl"
#undef DEZKW
};

struct TableRow { uint32_t kw; int32_t value; };
const TableRow kForm[] = {{DEZKW_qualified, 1}, {DEZKW_unqualified, 0}};
const TableRow kUse[] = {{DEZKW_optional, 0}, {DEZKW_prohibited, 1}, {DEZKW_required, 2}};
const TableRow kProcess[] = {{DEZKW_lax, 1}, {DEZKW_skip, 2}, {DEZKW_strict, 0}};
// The values are single bits that combine into a mask, and the entry for all is their sum: 1 + 2 +
// 4 + 8 + 16 = 31.
const TableRow kDeriv[] = {{DEZKW_SET_ALL, 31},   {DEZKW_extension, 4},    {DEZKW_list, 8},
                           {DEZKW_restriction, 1}, {DEZKW_substitution, 2}, {DEZKW_union, 16}};
// Looked up by position in messages: all first, choice second, sequence third.
const TableRow kGroup[] = {{DEZKW_all, 3}, {DEZKW_choice, 1}, {DEZKW_sequence, 2}};
// The values rise from preserve through replace to collapse; DezDVSimpleOK depends on such an
// order when it compares whiteSpace with the base's.
const TableRow kSpace[] = {{DEZKW_collapse, 2}, {DEZKW_preserve, 0}, {DEZKW_replace, 1}};

int x_sortU16(const void *a, const void *b)
{
    const DezEnameRec *x = static_cast<const DezEnameRec *>(a);
    const DezEnameRec *y = static_cast<const DezEnameRec *>(b);
    return VxsuUEnumCmp(nullptr, x->text, y);
}

int x_sortBytes(const void *a, const void *b)
{
    const DezEnameRec *x = static_cast<const DezEnameRec *>(a);
    return VxsuEnumCmp(x->text, b);
}

// A value table from its rows, sorted in the binary order of the data
// encoding so that the binary search of the lookup finds every entry.
DezEnameRec *x_table(DezCtx *sc, const TableRow *rows, uint64_t count)
{
    DezEnameRec *t = static_cast<DezEnameRec *>(VezMemAlloc(sc->work->mem, DEZ_MT(ENAME), count, 1));
    for (uint64_t i = 0; i < count; ++i) {
        t[i].text = DezKw(sc, rows[i].kw);
        t[i].value = rows[i].value;
    }
    // The order of the source rows cannot be relied on: in EBCDIC, for instance, lower-case
    // letters come before upper-case ones, the reverse of ASCII.
    qsort(t, count, sizeof *t, sc->isUtf16 ? x_sortU16 : x_sortBytes);
    return t;
}

// The ASCII character behind each byte of a single-byte or ASCII-based
// multi-byte data encoding, for the lexical readers.
void x_asciiMap(DezCtx *sc)
{
    // Three control characters, the 95 printable ones from 0x20 to 0x7E and the terminator take 99
    // of the 100 bytes.
    char ascii[100];
    size_t n = 0;
    ascii[n++] = '\t';
    ascii[n++] = '\n';
    ascii[n++] = '\r';
    for (int c = 0x20; c < 0x7F; ++c) ascii[n++] = static_cast<char>(c);
    ascii[n] = '\0';
    // A byte with no listed character reads as 0 in asc, while dat starts as identity. UTF-16 data
    // keeps this state, as its units for ASCII characters already equal the ASCII codes.
    memset(sc->asc, 0, sizeof sc->asc);
    for (size_t i = 0; i < sizeof sc->dat; ++i) sc->dat[i] = static_cast<uint8_t>(i);
    if (sc->isUtf16) return;
    const uint8_t *enc = static_cast<const uint8_t *>(XmlEncodeString(sc->work->xctx, sc->schemaPool, ascii));
    // Position i of the encoded text belongs to character i only if the length is unchanged;
    // otherwise the ASCII codes are used. In an EBCDIC encoding where A is 0xC1, asc[0xC1] becomes
    // 'A' and dat['A'] becomes 0xC1.
    bool same = enc && strlen(reinterpret_cast<const char *>(enc)) == n;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = same ? enc[i] : static_cast<uint8_t>(ascii[i]);
        sc->asc[b] = static_cast<uint8_t>(ascii[i]);
        sc->dat[static_cast<uint8_t>(ascii[i])] = b;
    }
}

}  // namespace

// The order matters: the keys are hashed from the encoded keywords, and the tables take their
// texts from them too.
void DezEncodeStrings(DezCtx *sc)
{
    XmlCtx *x = sc->work->xctx;
    VezMemCtx *m = sc->work->mem;
    sc->kw = static_cast<DezEncstrsRec *>(VezMemAlloc(m, DEZ_MT(ENCSTRS), 1, 1));
    for (uint32_t i = 0; i < DEZKW_COUNT; ++i) sc->kw->kw[i] = XmlEncodeString(x, m, kKeywords[i]);
    sc->keys = static_cast<uint32_t *>(VezMemAlloc(m, VEZ_MT(ARRAY), DEZKW_COUNT * sizeof(uint32_t), 1));
    for (uint32_t i = 0; i < DEZKW_COUNT; ++i) sc->keys[i] = DezHashKey(sc, sc->kw->kw[i]);
    sc->unknown = XmlEncodeString(x, m, "???");

    TableRow builtins[DEZ_BUILTIN_COUNT];
    // The first DEZ_BUILTIN_COUNT keywords have to be the names of the built-in types, because
    // keyword i becomes type id i + 1. DezDVSimpleOK relies on the same offset, for example in
    // DEZKW_IDREFS + 1.
    for (uint32_t i = 0; i < DEZ_BUILTIN_COUNT; ++i) builtins[i] = {i, static_cast<int32_t>(i + 1)};
    sc->formTab = x_table(sc, kForm, sc->formCount = 2);
    sc->useTab = x_table(sc, kUse, sc->useCount = 3);
    sc->processTab = x_table(sc, kProcess, sc->processCount = 3);
    sc->derivTab = x_table(sc, kDeriv, sc->derivCount = 6);
    sc->groupTab = x_table(sc, kGroup, sc->groupCount = 3);
    sc->builtinTab = x_table(sc, builtins, sc->builtinCount = DEZ_BUILTIN_COUNT);
    sc->spaceTab = x_table(sc, kSpace, sc->spaceCount = 3);
    x_asciiMap(sc);
}

// In ASCII, "ab" gives 97 and then 97 * 8 + 98 = 874, before remainders. Units that differ only
// above the low seven bits hash alike, so an equal key still needs a comparison of the texts. Null
// and the empty string both give 0.
uint32_t DezHashKey(const DezCtx *sc, const void *s)
{
    uint32_t h = 0;
    if (!s) return 0;
    if (sc->isUtf16) {
        for (const uint16_t *p = static_cast<const uint16_t *>(s); *p; ++p) h = (h * 8 + (*p & 0x7Fu)) % DEZ_HASH_MOD;
    } else {
        for (const uint8_t *p = static_cast<const uint8_t *>(s); *p; ++p) h = (h * 8 + (*p & 0x7Fu)) % DEZ_HASH_MOD;
    }
    return h;
}

// The key must be DezHashKey of s. The first keyword with that key settles the answer: if its text
// differs, the search ends with -1, so this works only while no two keywords share a key.
int32_t DezKeywordOf(const DezCtx *sc, const void *s, uint32_t key)
{
    if (!s) return -1;
    for (uint32_t i = 0; i < DEZKW_COUNT; ++i)
        if (sc->keys[i] == key) return DezStrEq(sc, s, sc->kw->kw[i]) ? static_cast<int32_t>(i) : -1;
    return -1;
}

int DezStrEq(const DezCtx *sc, const void *a, const void *b)
{
    // Null equals nothing here, not even another null, so a caller that treats two absent names as
    // equal must test for that itself.
    if (!a || !b) return 0;
    if (a == b) return 1;
    if (sc->isUtf16) {
        // Equality unit by unit: the validator's most frequent question,
        // asked of names and of namespace names some thirty units long.
        // Four units a round, each read only when the ones before it were
        // equal and not the end, so neither text is read past its end.
        const uint16_t *p = static_cast<const uint16_t *>(a), *q = static_cast<const uint16_t *>(b);
        for (;; p += 4, q += 4) {
            if (p[0] != q[0]) return 0;
            if (!p[0]) return 1;
            if (p[1] != q[1]) return 0;
            if (!p[1]) return 1;
            if (p[2] != q[2]) return 0;
            if (!p[2]) return 1;
            if (p[3] != q[3]) return 0;
            if (!p[3]) return 1;
        }
    }
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

size_t DezStrLen(const DezCtx *sc, const void *s)
{
    if (!s) return 0;
    if (sc->isUtf16) {
        const uint16_t *u = static_cast<const uint16_t *>(s);
        size_t n = 0;
        while (u[n]) ++n;
        return n;
    }
    return strlen(static_cast<const char *>(s));
}

// units is an upper limit: a larger value copies the whole text. The length is measured first, so
// s must be terminated even when only its beginning is wanted.
void *DezStrDup(const DezCtx *sc, VezMemCtx *m, const void *s, size_t units)
{
    if (!s) return nullptr;
    size_t n = DezStrLen(sc, s);
    if (units < n) n = units;
    if (sc->isUtf16) return VezMemStr2(m, static_cast<const uint16_t *>(s), n);
    return VezMemStr0(m, static_cast<const char *>(s), n);
}

void *DezStrBlock(const DezCtx *sc, VezMemCtx *m, const void *s, size_t units)
{
    if (!s) return nullptr;
    size_t n = DezStrLen(sc, s);
    if (units < n) n = units;
    size_t w = sc->isUtf16 ? 2 : 1;
    // The count is in units, so the memory type must agree with w. For three UTF-16 units, room
    // for four is requested, 6 bytes are copied and the next 2 become the terminator.
    uint8_t *copy = static_cast<uint8_t *>(VezMemAlloc(m, sc->isUtf16 ? VEZ_MT(UCS2CHAR) : VEZ_MT(SBCHAR), n + 1, 0));
    memcpy(copy, s, n * w);
    memset(copy + n * w, 0, w);
    return copy;
}

VezMemCtx *DezBuiltinMem(DezCtx *sc)
{
    if (!sc->schemaPool) sc->schemaPool = VezMemInit(sc->work->xctx, sc->work, 0, 0);
    return sc->schemaPool;
}

VezMemCtx *DezLoadMem(DezCtx *sc)
{
    if (!sc->loadMem) sc->loadMem = VezMemInit(sc->work->xctx, sc->work, 0, 0);
    return sc->loadMem;
}

const void *DezConv2Schema(DezCtx *, const void *s) { return s; }

// Writes the name of the element's type, or a general word for it, into buffer. Neither copy is
// given a limit, so the caller must provide room for the longest name and its terminator.
void *DezDumpContent(DezCtx *sc, void *buffer, const DezElemRec *decl)
{
    const DezTypeRec *t = decl ? decl->type : nullptr;
    if (decl && !t) {
        const DezElemRec *last = decl;
        // A chain of references ends at a declaration; a cycle is cut.
        for (uint32_t guard = 0; last->refDecl && guard < 1024; ++guard) last = last->refDecl;
        t = last->type;
    }
    const void *text = sc->unknown;
    if (t && t->kind == DEZ_TYPE_BUILTIN) {
        text = t->name;
    } else if (t && t->kind == DEZ_TYPE_SIMPLE) {
        text = t->base && t->base->kind == DEZ_TYPE_BUILTIN ? t->base->name : DezKw(sc, DEZKW_simpleType);
    } else if (t && t->kind == DEZ_TYPE_COMPLEX) {
        text = t->base && t->base->kind == DEZ_TYPE_BUILTIN && t->base != sc->anySimpleTypeDef
                   ? t->base->name : DezKw(sc, DEZKW_complexType);
    }
    if (!text) text = sc->unknown;
    if (sc->isUtf16) pdnluCpStr(sc->nls, static_cast<uint16_t *>(buffer), static_cast<const uint16_t *>(text), SIZE_MAX);
    else strcpy(static_cast<char *>(buffer), static_cast<const char *>(text));
    return buffer;
}

const char *DezVersion(void) { return VezVersion(); }

const void *DezTarget(const DezSchemaRec *s)
{
    if (!s || !s->sc || !s->sc->curSchema) return nullptr;
    return s->sc->curSchema->targetNs;
}

DezCtx *DezInitialize(VezCtx *ctx, uint32_t *err) { return DezInitializeFlags(ctx, err, 0); }

DezCtx *DezInitializeFlags(VezCtx *ctx, uint32_t *err, uint32_t flags)
{
    uint32_t dummy = 0;
    if (!err) err = &dummy;
    *err = 0;
    if (!VezCtxOk(ctx) || !XmlCtxOk(ctx->xctx)) {
        *err = DEZERR_NULL_ARG;
        return nullptr;
    }
    DezCtx *sc = static_cast<DezCtx *>(VezMemAlloc(ctx->mem, DEZ_MT(CTX), 1, 1));
    // Set before the steps that can fail, because DezTerminate ignores a context without it and
    // the error path below depends on that call.
    sc->magic = DEZ_CTX_MAGIC;
    if (flags & DEZ_INIT_HINTS) sc->flags |= DEZ_CF_HINTS;
    sc->caller = ctx;
    XmlCtx *x = ctx->xctx;
    uint32_t rc = 0;
    if (x->singleByte || x->unicode || (flags & DEZ_INIT_NO_CLONE)) {
        sc->work = ctx;
    } else {
        // A multi-byte data encoding: schema documents are compared and
        // built in UTF-16, in a clone of the caller's toolkit context.
        sc->cloneX = VekClone(x, "schemas_vxpctx_clone", "UTF-16", &rc);
        if (sc->cloneX) {
            sc->callerX = x;
            sc->work = VezCreateContext(sc->cloneX);
            if (!sc->work) rc = DEZERR_INTERNAL;
        }
    }
    if (!rc) {
        sc->isUtf16 = sc->work->xctx->unicode ? 1u : 0u;
        sc->nls = sc->work->xctx->uctx;
        // The pool comes first, since x_asciiMap encodes into it.
        DezBuiltinMem(sc);
        DezEncodeStrings(sc);
        rc = DezBuiltInSchemas(sc);
        if (!rc) rc = DezErrCheckAndPrint(sc);
        if (!rc && !(flags & DEZ_INIT_NO_GRAMMAR)) rc = DezStandInLoad(sc, ctx);
    }
    *err = rc;
    if (rc) {
        DezTerminate(sc);
        return nullptr;
    }
    return sc;
}

void DezTerminate(DezCtx *sc)
{
    if (!sc || sc->magic != DEZ_CTX_MAGIC) return;
    DezStandInFree(sc);
    VxscFreeAll(sc);
    // The validation pool is no document's: it goes with the context.
    if (sc->run) {
        VezMemTerm(sc->run->pool);
        sc->run->pool = nullptr;
    }
    for (void *e = sc->targets ? sc->targets->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezTargetRec *t = static_cast<DezTargetRec *>(VxpmListObject(e));
        if (t->doc) VezTerminate(t->doc);
    }
    for (void *e = sc->loadedSchemas ? sc->loadedSchemas->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezSchemaRec *s = static_cast<DezSchemaRec *>(VxpmListObject(e));
        // A schema's document may be the working or the caller's context. The first is ended
        // further down if it is a clone, and the second still belongs to the caller.
        if (s->doc && s->doc != sc->work && s->doc != sc->caller) VezTerminate(s->doc);
    }
    DezFreeFailedSchemas(sc);
    VezMemTerm(sc->loadMem);
    VezMemTerm(sc->schemaPool);
    // Without a clone, work is the caller's own context and must be left alone. The document
    // context goes before the toolkit context it was created on.
    if (sc->cloneX) {
        if (sc->work) VezTerminate(sc->work);
        XmlDestroyCtx(sc->cloneX);
    }
    // The record was allocated from the caller's memory, not the clone's, so it can still be freed
    // after the clone is gone.
    VezCtx *caller = sc->caller;
    sc->magic = 0;
    VezMemFree(caller->mem, sc);
}
