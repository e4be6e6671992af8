// Validation of attributes against their declarations (required, fixed,
// undeclared, and the rules of each attribute type), the checks at the
// end of the DTD and of the document, and the toolkit's name tests
// (Name, NCName, QName, Nmtoken) in the three data modes: single-byte
// data through the keyword set's class table, UTF-16 data through the
// Unicode classes, multi-byte data through a character cursor.
#include "vekdtdint.h"

#include <cstring>

namespace {

enum DataMode { X_SB, X_U16, X_MB };

DataMode x_mode(const VezCtx *ctx)
{
    if (ctx->xctx->unicode) return X_U16;
    return ctx->xctx->singleByte ? X_SB : X_MB;
}

size_t x_units(const VezCtx *ctx, const void *s)
{
    if (!s) return 0;
    if (x_mode(ctx) == X_U16) {
        const uint16_t *u = static_cast<const uint16_t *>(s);
        size_t n = 0;
        while (u[n]) ++n;
        return n;
    }
    return strlen(static_cast<const char *>(s));
}

// Equal strings of the data encoding; a missing one is never equal.
bool x_same(const VezCtx *ctx, const void *a, const void *b)
{
    if (!a || !b) return false;
    if (x_mode(ctx) == X_U16)
        return pdnluCmpBinStr(ctx->xctx->uctx, static_cast<const uint16_t *>(a), static_cast<const uint16_t *>(b),
                              SIZE_MAX, PDNLU_CMP_EXACT) == 0;
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

void *x_find(const VezCtx *ctx, VezHashTable *t, const void *key)
{
    if (!t || !key) return nullptr;
    return x_mode(ctx) == X_U16 ? VezHashFind2(t, static_cast<const uint16_t *>(key))
                                : VezHashFind(t, static_cast<const char *>(key));
}

void *x_copy(VezCtx *ctx, const void *s)
{
    size_t n = x_units(ctx, s);
    if (x_mode(ctx) == X_U16) return VezMemStr2(ctx->mem, static_cast<const uint16_t *>(s), n);
    return VezMemStr0(ctx->mem, static_cast<const char *>(s), n);
}

// The delimiter bytes of the keyword set (single-byte and multi-byte
// data; ASCII before the keyword set is made); UTF-16 data uses the units
// themselves.
uint8_t x_dl(const VezCtx *ctx, VekDelim d)
{
    return ctx->xctx->kw ? ctx->xctx->kw->delim[d] : static_cast<uint8_t>(VEK_DELIMS[d]);
}

// ---- Name tests ----------------------------------------------------------------------------

// colon: 0 allowed anywhere, -1 nowhere, +1 not first and ending the test.
int x_nameSB(const VezCtx *ctx, const uint8_t *s, int colon)
{
    if (!*s) return 0;
    const uint8_t *cls = ctx->xctx->kw->cls;
    uint8_t under = x_dl(ctx, VEK_DL_UNDER), col = x_dl(ctx, VEK_DL_COLON);
    uint8_t dot = x_dl(ctx, VEK_DL_DOT), minus = x_dl(ctx, VEK_DL_MINUS);
    if (!(cls[*s] & (VEK_CC_ASCII | VEK_CC_LETTER)) && *s != under && !(*s == col && colon == 0)) return 0;
    for (++s; *s; ++s) {
        if (*s == col) {
            if (colon > 0) return 1;
            if (colon < 0) return 0;
            continue;
        }
        if (!(cls[*s] & (VEK_CC_ASCII | VEK_CC_LETTER | VEK_CC_DIGIT)) && *s != dot && *s != minus && *s != under)
            return 0;
    }
    return 1;
}

int x_nameU16(const VezCtx *ctx, const uint16_t *s, int colon)
{
    if (!*s) return 0;
    (void)ctx;
    if (!(VezXmlLetter(*s) || *s == '_' || (*s == ':' && colon == 0))) return 0;
    for (++s; *s; ++s) {
        if (*s == ':') {
            if (colon > 0) return 1;
            if (colon < 0) return 0;
            continue;
        }
        if (!VezXmlNameChar(*s)) return 0;
    }
    return 1;
}

int x_nameMB(const VezCtx *ctx, const char *s, int colon)
{
    if (!*s) return 0;
    pdnlmCursor c;
    if (!pdnlmcpen(&c, s, strlen(s), ctx->xctx->dataLid->csid, ctx->xctx->nlsGlobal)) return 0;
    if (!(VezXmlLetter(pdnlmc2wx(&c)) || pdnlmctex(&c, '_') || (pdnlmctex(&c, ':') && colon == 0))) return 0;
    while (pdnlmfwdx(&c)) {
        if (pdnlmctex(&c, ':')) {
            if (colon > 0) return 1;
            if (colon < 0) return 0;
            continue;
        }
        if (!VezXmlNameChar(pdnlmc2wx(&c))) return 0;
    }
    return 1;
}

// Nmtoken of single-byte or multi-byte data: every character a letter or
// digit of the data encoding, or one of . - _ :
int x_nmtokenMB(const VezCtx *ctx, const char *s)
{
    if (!s || !*s) return 0;
    pdnlmCursor c;
    if (!pdnlmcpen(&c, s, strlen(s), ctx->xctx->dataLid->csid, ctx->xctx->nlsGlobal)) return 0;
    do {
        if (!VezXmlNameChar(pdnlmc2wx(&c))) return 0;
    } while (pdnlmfwdx(&c));
    return 1;
}

int x_nmtoken(VezCtx *ctx, const void *v)
{
    return x_mode(ctx) == X_U16 ? VxpvIsNmtoken2(ctx, static_cast<const uint16_t *>(v))
                                : VxpvIsNmtoken(ctx, static_cast<const char *>(v));
}

// ---- Values --------------------------------------------------------------------------------

// An IDREF value: checked against the ID table, or kept for the end of
// the document; copy asks for a copy of a value that does not outlive
// the check.
uint32_t x_idref(VezCtx *ctx, const void *value, bool copy)
{
    if (ctx->idTable) {
        if (!VxpvIsName(ctx, value)) return VezErrMsg(ctx, 110, "IDREF", value);
        if (x_find(ctx, ctx->idTable, value)) return 0;
    }
    if (!ctx->fwdRefs) ctx->fwdRefs = VxpmListMake(ctx->mem);
    VxpmListAppendObject(ctx->fwdRefs, copy ? x_copy(ctx, value) : const_cast<void *>(value));
    return 0;
}

// The tokens of a normalised value are apart by blanks alone: a tab
// written as itself is a blank by then, and one written as a character
// reference is a character of a token (XML 1.0, 3.3.3).
bool x_sep(const VezCtx *ctx, uint32_t c)
{
    if (x_mode(ctx) == X_U16) return c == 0x20;
    return c == x_dl(ctx, VEK_DL_SPACE);
}

// One token of a list value by the declaration's type.
uint32_t x_token(VezCtx *ctx, VezElementDecl *decl, VezAttrDecl *attr, const void *token)
{
    switch (attr->type) {
    case 4: return x_idref(ctx, token, true);
    case 6: return VxpvAttrValueEntity(ctx, decl, attr, token);
    case 9: return x_nmtoken(ctx, token) ? 0u : VezErrMsg(ctx, 111, "attribute value", token);
    default: return 0;
    }
}

// Splits a scratch copy of units units of width w at blanks and checks
// each token in order.
uint32_t x_tokens(VezCtx *ctx, VezElementDecl *decl, VezAttrDecl *attr, const void *value, size_t units, size_t w)
{
    uint8_t *copy = static_cast<uint8_t *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), (units + 1) * w, 0));
    memcpy(copy, value, (units + 1) * w);
    auto at = [&](size_t i) -> uint32_t {
        return w == 2 ? reinterpret_cast<uint16_t *>(copy)[i] : copy[i];
    };
    auto cut = [&](size_t i) {
        if (w == 2) reinterpret_cast<uint16_t *>(copy)[i] = 0;
        else copy[i] = 0;
    };
    uint32_t rc = 0;
    size_t start = 0;
    for (;;) {
        size_t i = start;
        while (i < units && !x_sep(ctx, at(i))) ++i;
        bool more = i < units;
        if (more) cut(i);
        rc = x_token(ctx, decl, attr, copy + start * w);
        if (rc || !more || i + 1 >= units) break;
        start = i + 1;
    }
    VezMemFree(ctx->mem, copy);
    return rc;
}

// The value rules of an attribute's type.
uint32_t x_value(VezCtx *ctx, VezElementDecl *decl, VezAttrDecl *attr, const void *value)
{
    static const uint16_t kEmpty[1] = {0};
    if (!value) value = kEmpty;
    switch (attr->type) {
    case 1: {
        if (!x_nmtoken(ctx, value)) return VezErrMsg(ctx, 111, "ENUM", value);
        VezList *tokens = attr->enumValues;
        for (void *e = tokens ? tokens->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
            if (x_same(ctx, VxpmListObject(e), value)) return 0;
        return VezErrMsg(ctx, 114, decl->name, attr->name, value);
    }
    case 2: return VxpvAttrValueID(ctx, value);
    case 3: return VxpvAttrValueIDref(ctx, value);
    case 4:
    case 6:
    case 9:
        if (x_units(ctx, value) == 0) return VezErrMsg(ctx, 124);
        return x_mode(ctx) == X_U16 ? VxpvMultiCheck2(ctx, decl, attr, static_cast<const uint16_t *>(value))
                                    : VxpvMultiCheck(ctx, decl, attr, static_cast<const char *>(value));
    case 5: return VxpvAttrValueEntity(ctx, decl, attr, value);
    case 7: {
        // One of the notations the declaration lists (XML 1.0, VC
        // Notation Attributes), and a declared one.
        bool listed = !attr->enumValues;
        for (void *e = attr->enumValues ? attr->enumValues->first : nullptr; e && !listed;
             e = static_cast<VezLink *>(e)->next)
            listed = x_same(ctx, VxpmListObject(e), value);
        if (!listed) return VezErrMsg(ctx, 114, decl->name, attr->name, value);
        return VxpvAttrValueNotation(ctx, value);
    }
    case 8: return VxpvAttrValueNmtoken(ctx, value);
    default: return 0;
    }
}

// A default value meets the lexical constraints of its type (XML 1.0, VC
// Attribute Default Value Syntactically Correct), whether it is used or
// not; names are not looked up (an ID default is 113 already).
uint32_t x_defaultValue(VezCtx *ctx, VezElementDecl *decl, VezAttrDecl *attr, const void *value)
{
    switch (attr->type) {
    case 2: return 0;
    case 4:
    case 6: {
        // Names separated by white space, at least one.
        size_t w = x_mode(ctx) == X_U16 ? 2 : 1, units = x_units(ctx, value);
        uint8_t *copy = static_cast<uint8_t *>(VezMemAlloc(ctx->mem, VEZ_MT(SBCHAR), (units + 1) * w, 0));
        memcpy(copy, value, (units + 1) * w);
        auto at = [&](size_t i) -> uint32_t { return w == 2 ? reinterpret_cast<uint16_t *>(copy)[i] : copy[i]; };
        bool ok = units > 0;
        for (size_t start = 0; ok && start < units;) {
            size_t i = start;
            while (i < units && !x_sep(ctx, at(i))) ++i;
            if (w == 2) reinterpret_cast<uint16_t *>(copy)[i] = 0;
            else copy[i] = 0;
            ok = i > start && VxpvIsName(ctx, copy + start * w);
            start = i + 1;
        }
        VezMemFree(ctx->mem, copy);
        return ok ? 0u : VezErrMsg(ctx, 110, attr->type == 4 ? "IDREFS" : "ENTITIES", value);
    }
    case 3:
    case 5:
        return VxpvIsName(ctx, value) ? 0u : VezErrMsg(ctx, 110, attr->type == 3 ? "IDREF" : "ENTITY", value);
    default: return x_value(ctx, decl, attr, value);
    }
}

VezNode *x_attr(void *elem) { return static_cast<VezNode *>(VxpmListObject(elem)); }

}  // namespace

// ---- Name tests ----------------------------------------------------------------------------------

int VxpvIsNamish(VezCtx *ctx, const void *s, int mode)
{
    if (!ctx || !s) return 0;
    int colon = mode < 0 ? -1 : mode > 0 ? 1 : 0;
    switch (x_mode(ctx)) {
    case X_SB: return ctx->xctx->kw ? x_nameSB(ctx, static_cast<const uint8_t *>(s), colon) : 0;
    case X_U16: return x_nameU16(ctx, static_cast<const uint16_t *>(s), colon);
    default: return x_nameMB(ctx, static_cast<const char *>(s), colon);
    }
}

int VxpvIsName(VezCtx *ctx, const void *s) { return VxpvIsNamish(ctx, s, 0); }

int VxpvIsNCName(VezCtx *ctx, const void *s) { return VxpvIsNamish(ctx, s, -1); }

int VxpvIsQName(VezCtx *ctx, const void *s)
{
    if (!ctx || !s) return 0;
    const void *after = nullptr;
    if (x_mode(ctx) == X_U16) {
        const uint16_t *c = VxpmStrChr2(static_cast<const uint16_t *>(s), ':');
        if (c) after = c + 1;
    } else {
        const char *c = strchr(static_cast<const char *>(s), x_dl(ctx, VEK_DL_COLON));
        if (c) after = c + 1;
    }
    if (!after) return VxpvIsNamish(ctx, s, -1);
    return VxpvIsNamish(ctx, s, 1) && VxpvIsNamish(ctx, after, -1) ? 1 : 0;
}

int VxpvIsNmtoken(VezCtx *ctx, const char *s)
{
    if (!ctx || !s || !*s) return 0;
    if (x_mode(ctx) == X_U16) return VxpvIsNmtoken2(ctx, reinterpret_cast<const uint16_t *>(s));
    return x_nmtokenMB(ctx, s);
}

int VxpvIsNmtoken2(VezCtx *ctx, const uint16_t *s)
{
    if (!ctx || !s || !*s) return 0;
    for (; *s; ++s)
        if (!VezXmlNameChar(*s)) return 0;
    return 1;
}

// ---- Attribute values --------------------------------------------------------------------------

uint32_t VxpvAttrValueID(VezCtx *ctx, const void *value)
{
    if (!ctx) return VEZERR_NULL_ARG;
    return VxpvIsName(ctx, value) ? 0u : VezErrMsg(ctx, 110, "ID", value);
}

uint32_t VxpvAttrValueIDref(VezCtx *ctx, const void *value)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (!value) return VezErrMsg(ctx, 110, "IDREF", value);
    // With SAX callbacks the value does not outlive the event.
    return x_idref(ctx, value, ctx->sax != nullptr || ctx->evMode != 0);
}

uint32_t VxpvAttrValueEntity(VezCtx *ctx, VezElementDecl *decl, VezAttrDecl *attr, const void *value)
{
    if (!ctx || !decl || !attr || !value || !ctx->dtd) return VEZERR_NULL_ARG;
    if (!VxpvIsName(ctx, value)) return VezErrMsg(ctx, 110, "ENTITY", value);
    VezEntity *e = static_cast<VezEntity *>(x_find(ctx, ctx->dtd->ge, value));
    if (!e) return VezErrMsg(ctx, 118, value);
    if (!(e->kind & VEZ_ENT_UNPARSED)) return VezErrMsg(ctx, 119, decl->name, attr->name);
    if (e->notation && !x_find(ctx, ctx->dtd->notations, e->notation)) return VezErrMsg(ctx, 120, value, e->notation);
    return 0;
}

uint32_t VxpvAttrValueNotation(VezCtx *ctx, const void *value)
{
    if (!ctx || !ctx->dtd) return VEZERR_NULL_ARG;
    if (!value || !x_find(ctx, ctx->dtd->notations, value)) return VezErrMsg(ctx, 121, value);
    return 0;
}

uint32_t VxpvAttrValueNmtoken(VezCtx *ctx, const void *value)
{
    if (!ctx) return VEZERR_NULL_ARG;
    return x_nmtoken(ctx, value) ? 0u : VezErrMsg(ctx, 111, "attribute value", value);
}

uint32_t VxpvMultiCheck(VezCtx *ctx, VezElementDecl *decl, VezAttrDecl *attr, const char *value)
{
    if (!ctx || !decl || !attr || !value) return VEZERR_NULL_ARG;
    return x_tokens(ctx, decl, attr, value, strlen(value), 1);
}

uint32_t VxpvMultiCheck2(VezCtx *ctx, VezElementDecl *decl, VezAttrDecl *attr, const uint16_t *value)
{
    if (!ctx || !decl || !attr || !value) return VEZERR_NULL_ARG;
    size_t n = 0;
    while (value[n]) ++n;
    return x_tokens(ctx, decl, attr, value, n, 2);
}

uint32_t VxpvAttrFixReqVal(VezCtx *ctx, VezElementDecl *decl, VezList *attrs)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (!decl) return 0;
    VezList *decls = decl->attrs;
    for (VezAttrDecl *a = decls ? static_cast<VezAttrDecl *>(decls->first) : nullptr; a; a = a->next) {
        if (a->defKind == 3) {
            for (void *e = attrs ? attrs->first : nullptr; e; e = static_cast<VezNode *>(e)->next) {
                VezNode *n = x_attr(e);
                if (x_same(ctx, n->name, a->name) && !x_same(ctx, n->value, a->defValue))
                    return VezErrMsg(ctx, 116, decl->name, a->name, n->value, a->defValue);
            }
        } else if (a->defKind == 1) {
            bool given = false;
            for (void *e = attrs ? attrs->first : nullptr; e && !given; e = static_cast<VezNode *>(e)->next)
                given = x_same(ctx, x_attr(e)->name, a->name);
            if (!given) return VezErrMsg(ctx, 115, decl->name, a->name);
        }
    }
    for (void *e = attrs ? attrs->first : nullptr; e; e = static_cast<VezNode *>(e)->next) {
        VezNode *n = x_attr(e);
        VezAttrDecl *a = VxpmAttrFind(ctx, decl, n->name);
        if (!a) return VezErrMsg(ctx, 106, n->name, decl->name);
        uint32_t rc = x_value(ctx, decl, a, n->value);
        if (rc) return rc;
    }
    return 0;
}

// ---- End of the DTD ------------------------------------------------------------------------

uint32_t VxpvAttrID(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (!ctx->dtd || !ctx->dtd->elements) return 0;
    VezHashIt *it = VezHashGetIt(ctx->dtd->elements, nullptr);
    void *key, *value;
    while (VezHashGetItNext(it, &key, &value)) {
        VezElementDecl *d = static_cast<VezElementDecl *>(value);
        uint32_t ids = 0;
        for (VezAttrDecl *a = d->attrs ? static_cast<VezAttrDecl *>(d->attrs->first) : nullptr; a; a = a->next) {
            if (a->type != 2) continue;
            ++ids;
            if (a->defKind != 1 && a->defKind != 2) return VezErrMsg(ctx, 113, d->name, a->name);
        }
        if (ids > 1) return VezErrMsg(ctx, 112, d->name);
    }
    return 0;
}

uint32_t VxpvAttrDefault(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (!ctx->dtd || !ctx->dtd->elements) return 0;
    VezHashIt *it = VezHashGetIt(ctx->dtd->elements, nullptr);
    void *key, *value;
    while (VezHashGetItNext(it, &key, &value)) {
        VezElementDecl *d = static_cast<VezElementDecl *>(value);
        for (VezAttrDecl *a = d->attrs ? static_cast<VezAttrDecl *>(d->attrs->first) : nullptr; a; a = a->next) {
            // The notations a NOTATION type lists are declared (VC
            // Notation Attributes).
            for (void *e = a->type == 7 && a->enumValues ? a->enumValues->first : nullptr; e;
                 e = static_cast<VezLink *>(e)->next) {
                const void *n = VxpmListObject(e);
                if (ctx->dtd->notations && x_find(ctx, ctx->dtd->notations, n)) continue;
                uint32_t rc = VezErrMsg(ctx, 121, n);
                if (ctx->stopOnWarning) return rc;
            }
            if (a->defKind == 3) {
                uint32_t rc = x_value(ctx, d, a, a->defValue);
                if (rc) return rc;
                continue;
            }
            if (a->defKind == 1 || a->defKind == 2 || !a->defValue) continue;
            uint32_t rc = x_defaultValue(ctx, d, a, a->defValue);
            if (rc && ctx->stopOnWarning) return rc;
        }
    }
    // Every unparsed entity names a declared notation (VC Notation
    // Declared).
    if (ctx->dtd->ge) {
        VezHashIt *ge = VezHashGetIt(ctx->dtd->ge, nullptr);
        while (VezHashGetItNext(ge, &key, &value)) {
            VezEntity *e = static_cast<VezEntity *>(value);
            if (!e || !(e->kind & VEZ_ENT_UNPARSED) || !e->notation) continue;
            if (ctx->dtd->notations && x_find(ctx, ctx->dtd->notations, e->notation)) continue;
            uint32_t rc = VezErrMsg(ctx, 121, e->notation);
            if (ctx->stopOnWarning) return rc;
        }
    }
    return 0;
}

// ---- End of the document -------------------------------------------------------------------

uint32_t VxpvForwardIDREFCheck(VezCtx *ctx, VezDtd *)
{
    if (!ctx) return VEZERR_NULL_ARG;
    VezList *refs = ctx->fwdRefs;
    for (void *e = refs ? refs->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        void *v = VxpmListObject(e);
        if (!x_find(ctx, ctx->idTable, v)) return VezErrMsg(ctx, 122, v);
    }
    return 0;
}

uint32_t VxpvStandalone(VezCtx *ctx, VezDtd *dtd)
{
    if (!ctx) return VEZERR_NULL_ARG;
    return dtd ? 0u : VezErrMsg(ctx, 102);
}
