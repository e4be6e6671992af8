// The error stack of the schema context: every problem the schema
// processor finds is recorded as a numbered DEZ message with where it came
// from, 32 at most; the first decides the result of a load or validation.
// The stack is read back as a number, delivered to the error handler or
// stream, or composed for the event-stream validator.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "vekschemaint.h"

namespace {

// The location of a node of a document: source, entity name, entity kind
// and line, as the document model of its toolkit context reports them.
// A node that came from an entity's text carries the entity's name; the
// entity kind is then 1.
void x_nodeWhere(XmlCtx *x, VezNode *node, DezNodeLocation *w)
{
    memset(w, 0, sizeof *w);
    if (!x || !node) return;
    const XmlDomCb *dom = XmlDomTable(x);
    w->source = dom->GetSourceLocation(x, node);
    w->entity = dom->GetSourceEntity(x, node);
    w->kind = w->entity ? 1u : 0u;
    w->line = dom->GetSourceLine(x, node);
}

// Event mode: only the line of the current event is known.
bool x_eventWhere(DezCtx *sc, DezNodeLocation *w)
{
    if (!sc->evValidator) return false;
    memset(w, 0, sizeof *w);
    int32_t line = sc->evValidator->errLine;
    const char *name = sc->evValidator->errLocName;
    if (!name) XmlEvDispatch10(sc->evValidator->evSource, XMLEV_SLOT_GetLocation + 1, &line, &name);
    w->line = line > 0 ? static_cast<uint32_t>(line) : 0u;
    w->kind = 1;
    return true;
}

// A name of the instance as ASCII for a message ("?" for other units).
size_t x_ascii(DezCtx *sc, VezNode *n, const void *name, char *out, size_t room)
{
    size_t k = 0;
    if (!name || !room) return 0;
    bool wide = n->ctx && n->ctx->xctx && n->ctx->xctx->unicode;
    for (size_t i = 0; k + 1 < room; ++i) {
        uint32_t u = wide ? static_cast<const uint16_t *>(name)[i] : static_cast<const uint8_t *>(name)[i];
        if (!u) break;
        out[k++] = u < 0x80 ? static_cast<char>(u) : '?';
    }
    out[k] = 0;
    (void)sc;
    return k;
}

const void *x_nodeLocal(VezNode *n)
{
    const void *l = VezGetNodeLocal(n);
    return l ? l : VezGetNodeName(n);
}

// Names whose values are credentials: never shown in a message.
bool x_secretName(const char *name)
{
    static const char *const kWords[] = {"PASSWORD", "PASSWD", "SECRET"};
    for (const char *p = name; *p; ++p)
        for (const char *w : kWords)
            if (strncasecmp(p, w, strlen(w)) == 0) return true;
    return false;
}

// An entry about a node of the instance: the value of a credential is
// replaced by "(hidden)", and the element path ("C<-B<-A", with the
// attribute) is appended so that the operator finds the place.
void x_decorate(DezCtx *sc, DezErrEntry *e, VezNode *node, VezNode *owner)
{
    VezNode *el = node, *attr = nullptr;
    if (VezGetNodeType(node) == VEZ_ATTRIBUTE) {
        attr = node;
        el = owner;
    } else if (VezGetNodeType(node) != VEZ_ELEMENT) {
        el = VezGetParentNode(node);
    }
    char name[128];
    size_t n = strlen(e->text);
    if (n && e->text[n - 1] == '\n') e->text[--n] = 0;
    if (el) x_ascii(sc, el, x_nodeLocal(el), e->element, sizeof e->element);
    if (attr) x_ascii(sc, attr, x_nodeLocal(attr), e->attribute, sizeof e->attribute);
    VezNode *named = attr ? attr : el;
    if (named) {
        x_ascii(sc, named, x_nodeLocal(named), name, sizeof name);
        const void *raw = attr ? VezGetAttrValue(attr) : nullptr;
        if (!attr && el) {
            for (VezNode *c = VezGetFirstChild(el); c && !raw; c = VezGetNextSibling(c))
                if (VezGetNodeType(c) == VEZ_TEXT || VezGetNodeType(c) == VEZ_CDATA) raw = VezGetNodeValue(c);
        }
        char value[DEZ_ERR_TEXT];
        size_t vlen = raw ? x_ascii(sc, named, raw, value, sizeof value) : 0;
        if (x_secretName(name) && vlen) {
            char out[DEZ_ERR_TEXT];
            size_t k = 0;
            static const char kHidden[] = "(hidden)";
            for (size_t i = 0; i < n && k + sizeof kHidden < sizeof out;) {
                if (i + vlen <= n && memcmp(e->text + i, value, vlen) == 0) {
                    memcpy(out + k, kHidden, sizeof kHidden - 1);
                    k += sizeof kHidden - 1;
                    i += vlen;
                } else {
                    out[k++] = e->text[i++];
                }
            }
            out[k] = 0;
            memcpy(e->text, out, k + 1);
            n = k;
        }
    }
    size_t room = DEZ_ERR_TEXT - 2;
    auto put = [&](const char *t) {
        size_t l = strlen(t);
        if (n + l > room) l = room > n ? room - n : 0;
        memcpy(e->text + n, t, l);
        n += l;
        e->text[n] = 0;
    };
    if (el) {
        put(" (element ");
        const char *sep = "";
        for (VezNode *p = el; p && VezGetNodeType(p) == VEZ_ELEMENT; p = VezGetParentNode(p)) {
            put(sep);
            x_ascii(sc, p, x_nodeLocal(p), name, 65);
            put(name);
            sep = "<-";
        }
        if (attr) {
            put(", attribute ");
            x_ascii(sc, attr, x_nodeLocal(attr), name, 65);
            put(name);
        }
        put(")");
    }
    e->text[n] = '\n';
    e->text[n + 1] = 0;
}

}  // namespace

uint32_t DezErrStack(DezCtx *sc, uint32_t number, const char *source, const void *entity, uint32_t kind,
                     uint32_t line, va_list ap)
{
    if (!sc || sc->errCount >= DEZ_ERR_STACK) return number;
    VezMemCtx *m = DezLoadMem(sc);
    DezErrEntry *e = &sc->errs[sc->errCount++];
    e->number = number;
    e->source = source ? VezMemStr0(m, source, strlen(source)) : nullptr;
    e->entity = entity ? DezStrDup(sc, m, entity, SIZE_MAX) : nullptr;
    e->kind = kind;
    e->line = line;
    e->element[0] = e->attribute[0] = e->limit[0] = 0;
    e->limitExclusive = 0;
    // One byte stays free for the newline every text ends in.
    va_list cp;
    va_copy(cp, ap);
    int ok = XmlErrFmt(sc->work->xctx, XML_FAC_DEZ, e->text, DEZ_ERR_TEXT - 1, number, cp);
    va_end(cp);
    if (!ok) snprintf(e->text, DEZ_ERR_TEXT - 1, "DEZ-%05u: ", number);
    size_t n = strlen(e->text);
    if (n == 0 || e->text[n - 1] != '\n') {
        e->text[n] = '\n';
        e->text[n + 1] = '\0';
    }
    // A repeat of the message just recorded is kept once, with the first
    // location known.
    if (sc->errCount >= 2) {
        DezErrEntry *prev = e - 1;
        if (strcmp(prev->text, e->text) == 0) {
            if (!prev->source) {
                prev->source = e->source;
                prev->entity = e->entity;
                prev->kind = e->kind;
                prev->line = e->line;
            }
            sc->errCount--;
        }
    }
    return number;
}

void DezErrLimitCount(DezCtx *sc, uint32_t mark, uint64_t count)
{
    if (!sc || sc->errCount <= mark) return;
    snprintf(sc->errs[sc->errCount - 1].limit, DEZ_ERR_NAME, "%llu", static_cast<unsigned long long>(count));
}

void DezErrLimitText(DezCtx *sc, uint32_t mark, const void *text)
{
    if (!sc || sc->errCount <= mark || !text) return;
    char *out = sc->errs[sc->errCount - 1].limit;
    size_t k = 0;
    for (size_t i = 0;; ++i) {
        const uint32_t u = sc->isUtf16 ? static_cast<const uint16_t *>(text)[i] : static_cast<const uint8_t *>(text)[i];
        if (!u) break;
        // A bound cut short would be another bound: none rather than that.
        if (k + 1 >= DEZ_ERR_NAME) {
            k = 0;
            break;
        }
        out[k++] = u < 0x80 ? static_cast<char>(u) : '?';
    }
    out[k] = 0;
}

uint32_t DezErrMsg(DezCtx *sc, uint32_t number, ...)
{
    va_list ap;
    va_start(ap, number);
    DezErrStack(sc, number, nullptr, nullptr, 0, 0, ap);
    va_end(ap);
    return number;
}

void DezWarnNode(DezCtx *sc, VezNode *node, uint32_t number, ...)
{
    if (!sc) return;
    // The schema context's own handler (DezSetErrHandler), on either road.
    XmlCtx *x = sc->work->xctx;
    char text[DEZ_ERR_TEXT];
    va_list ap;
    va_start(ap, number);
    int ok = XmlErrFmt(sc->work->xctx, XML_FAC_DEZ, text, sizeof text - 1, number, ap);
    va_end(ap);
    if (!ok) snprintf(text, sizeof text, "DEZ-%05u: ", number);
    // Where the hint stands, as an error's place is told: in a schema
    // document, at its node; in the instance, on the event road, at the
    // current event of the document being read, which it names.
    DezNodeLocation w;
    const bool inInstance = !node || !sc->instanceCtx || node->ctx == sc->instanceCtx;
    if (inInstance && x_eventWhere(sc, &w)) {
        int32_t line = 0;
        const char *name = nullptr;
        XmlEvDispatch10(sc->evValidator->evSource, XMLEV_SLOT_GetLocation + 1, &line, &name);
        w.source = name;
    } else {
        x_nodeWhere(sc->work->xctx, node, &w);
    }
    size_t n = strlen(text);
    while (n && text[n - 1] == '\n') text[--n] = 0;
    if (w.line && n + 1 < sizeof text) {
        if (w.source && *w.source) snprintf(text + n, sizeof text - n, " (%s line %u)", w.source, w.line);
        else snprintf(text + n, sizeof text - n, " (line %u)", w.line);
    }
    XmlErrOut(x, number, text, 0);
}

uint32_t DezErrNode(DezCtx *sc, VezNode *node, uint32_t number, ...)
{
    if (!sc) return number;
    DezNodeLocation w;
    if (!x_eventWhere(sc, &w)) x_nodeWhere(sc->work->xctx, node, &w);
    va_list ap;
    va_start(ap, number);
    DezErrStack(sc, number, w.source, w.entity, w.kind, w.line, ap);
    va_end(ap);
    return number;
}

uint32_t DezErrFNode(DezCtx *sc, VezNode *node, uint32_t number, ...)
{
    if (!sc) return number;
    DezNodeLocation w;
    if (!x_eventWhere(sc, &w)) {
        VezCtx *doc = sc->instanceCtx ? sc->instanceCtx : (node ? node->ctx : nullptr);
        x_nodeWhere(doc ? doc->xctx : nullptr, node, &w);
        // The entity name is in the instance's encoding; the entry keeps
        // it in the schema context's.
        if (w.entity && doc && doc->xctx->unicode != sc->work->xctx->unicode) {
            void *conv = nullptr;
            if (VezImportString(sc->work, doc, w.entity, &conv)) conv = nullptr;
            w.entity = conv;
        }
    }
    va_list ap;
    va_start(ap, number);
    uint32_t before = sc->errCount;
    DezErrStack(sc, number, w.source, w.entity, w.kind, w.line, ap);
    va_end(ap);
    // An attribute is known by the element being validated.
    VezNode *owner = node && VezGetNodeType(node) == VEZ_ATTRIBUTE && sc->run ? sc->run->curElement : node;
    if (owner && sc->instanceCtx && owner->ctx == sc->instanceCtx && sc->errCount > before)
        x_decorate(sc, &sc->errs[sc->errCount - 1], node, owner);
    return number;
}

uint32_t DezErrNodeInfo(DezCtx *sc, const DezNodeLocation *where, uint32_t number, ...)
{
    DezNodeLocation none = {nullptr, nullptr, 0, 0};
    const DezNodeLocation *w = where ? where : &none;
    va_list ap;
    va_start(ap, number);
    DezErrStack(sc, number, w->source, w->entity, w->kind, w->line, ap);
    va_end(ap);
    return number;
}

void DezNodeInfo(DezCtx *sc, VezNode *node, DezNodeLocation *where)
{
    x_nodeWhere(sc->work->xctx, node, where);
    // The location outlives the schema document's nodes: the texts are
    // copies in the load memory.
    VezMemCtx *m = DezLoadMem(sc);
    if (where->source) where->source = VezMemStr0(m, where->source, strlen(where->source));
    if (where->entity) where->entity = DezStrDup(sc, m, where->entity, SIZE_MAX);
}

uint32_t DezErrCheck(const DezCtx *sc) { return sc && sc->errCount ? sc->errs[0].number : 0u; }

uint32_t DezErrCheckNew(const DezCtx *sc, uint32_t mark)
{
    if (!sc || sc->errCount <= mark) return 0;
    return sc->errs[mark].number;
}

uint32_t DezErrCheckAndPrint(DezCtx *sc)
{
    if (!sc) return 0;
    if (!sc->evValidator && sc->errCount) DezErrPrint(sc);
    return DezErrCheck(sc);
}

void DezErrPrint(DezCtx *sc)
{
    if (!sc || !sc->errCount) return;
    XmlCtx *x = sc->evValidator ? sc->evValidator->xmlCtx : sc->work->xctx;
    const DezErrEntry *at = &sc->errs[sc->errCount - 1];
    for (uint32_t i = 0; i < sc->errCount; ++i)
        if (sc->errs[i].line) {
            at = &sc->errs[i];
            break;
        }
    VekErrInputInfo(x, at->source, static_cast<const char *>(at->entity), at->kind ? 4u : 8u, at->line, nullptr);
    for (uint32_t i = 0; i < sc->errCount; ++i) {
        sc->errIndex = i;
        XmlErrOut(x, sc->errs[i].number, sc->errs[i].text, i);
    }
}

uint32_t DezErrWhere(DezCtx *sc, uint32_t *line, const char **source)
{
    if (!sc) return 1;
    const char *empty = reinterpret_cast<const char *>(sc->emptyString);
    if (sc->errIndex < sc->errCount) {
        const DezErrEntry *e = &sc->errs[sc->errIndex];
        if (line) *line = e->line;
        if (source) *source = e->source ? e->source : empty;
        return e->number;
    }
    if (line) *line = 0;
    if (source) *source = empty;
    return 0;
}

uint32_t DezSetErrHandler(DezCtx *sc, XmlErrHandler handler, void *hctx)
{
    if (!sc) return 1;
    return XmlErrSetHandler(sc->work->xctx, handler, hctx);
}

uint32_t VxsevGetErrMsg(VxsevValidCtx *ev, char **buffer)
{
    DezCtx *sc = ev ? ev->schemaCtx : nullptr;
    if (!sc || !sc->errCount) return DEZERR_INTERNAL;
    const DezErrEntry *first = &sc->errs[0];
    int32_t line = 0;
    const char *name = nullptr;
    XmlEvDispatch10(ev->evSource, XMLEV_SLOT_GetLocation + 1, &line, &name);
    char where[DEZ_ERR_TEXT];
    XmlCtx *x = ev->xmlCtx ? ev->xmlCtx : sc->work->xctx;
    XmlErrPrintf(x, where, sizeof where - 1, XmlErrGet(x, XML_FAC_VEZ, VEZERR_INPUT_LOC), first->line,
                 first->source ? first->source : (name ? name : ""), first->entity);
    size_t n = strlen(where);
    where[n] = '\n';
    where[n + 1] = '\0';
    if (buffer && *buffer) {
        // The line and the message, 255 characters at most.
        char *out = *buffer;
        size_t used = n + 1 < DEZ_ERR_TEXT - 1 ? n + 1 : DEZ_ERR_TEXT - 1;
        memcpy(out, where, used);
        size_t room = DEZ_ERR_TEXT - 1 - used;
        size_t tl = strlen(first->text);
        if (tl > room) tl = room;
        memcpy(out + used, first->text, tl);
        out[used + tl] = '\0';
    }
    return first->number;
}

bool DezTooDeep(DezCtx *sc, VezNode *node)
{
    if (!VezStackLow()) return false;
    DezErrNode(sc, node, DEZERR_INTERNAL, "components nested too deeply");
    return true;
}
