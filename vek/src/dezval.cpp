// Validation of an element tree against the compiled built-in schemas:
// content models, attributes and values; absent attributes with a default
// (or a fixed value) are added so that readers of the tree find them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "dezint.h"

namespace {

const char kXsiNs[] = "http://www.w3.org/2001/XMLSchema-instance";
// The numbers serve twice: x_report passes them to XmlErrFmt to find the message text, and returns
// them as the result code that travels up to the caller of DezValidate.
enum DezValErr : uint32_t {
    DezErrNoNode = 14, DezErrUnicode = 16, DezErrInternal = 11, DezErrNoElement = 21, DezErrNoAttr = 26, DezErrEmpty = 200,
    DezErrOnlyElements = 201, DezErrSimpleKids = 202, DezErrModel = 204, DezErrRange = 210, DezErrMinLen = 221,
    DezErrMaxLen = 222, DezErrInteger = 230, DezErrDecimal = 234, DezErrName = 237, DezErrNmtoken = 238,
    DezErrBoolean = 242, DezErrNCName = 244, DezErrFixed = 265, DezErrEnum = 290, DezErrMin = 291, DezErrMax = 292,
    DezErrPattern = 333, DezErrUnexpected = 401, DezErrUnexpectedWant = 402, DezErrMissing = 403,
    DezErrAttrMissing = 404, DezErrProhibited = 405
};
// The root element has depth 0, so depth 256 is still accepted and depth 257 is refused. The limit
// bounds the recursion between x_element and x_content.
enum : uint32_t { MaxDepth = 256 };

// Node strings arrive untyped. Reading them as bytes holds during a tree validation because
// DezValidate turns away documents whose context is Unicode.
const char *x_str(const void *p) { return static_cast<const char *>(p); }

bool x_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The root kind of a type, through its restrictions.
const DezSimpleType *x_root(const DezSimpleType *t)
{
    while (t->base) t = t->base;
    return t;
}

// The value with the white space of its type handled: kept for strings,
// replaced for normalized strings, collapsed for everything else.
void x_normalize(const DezSimpleType *t, const char *in, char *out)
{
    // The output is never longer than the input, so a buffer of strlen(in) + 1 bytes is enough in
    // every branch.
    const DezSimpleType *r = x_root(t);
    // A list is collapsed even when its root kind is a string, because white space separates its
    // items.
    bool list = t->isList || r->item;
    if (!list && r->kind == DEZB_STRING) {
        strcpy(out, in);
        return;
    }
    if (!list && r->kind == DEZB_NORMSTRING) {
        for (; *in; ++in) *out++ = x_space(*in) ? ' ' : *in;
        *out = '\0';
        return;
    }
    // A space is written only once a later character proves that it lies inside the value. With "
    // a \t b " the leading blanks leave pending false, the run after a becomes one space before b,
    // and the trailing blank is dropped: "a b".
    bool pending = false, any = false;
    for (; *in; ++in) {
        if (x_space(*in)) {
            pending = any;
            continue;
        }
        if (pending) *out++ = ' ';
        pending = false;
        any = true;
        *out++ = *in;
    }
    *out = '\0';
}

// Checks a value against the loader's record of its type through the
// validation driver; the first error stays on the context's error stack.
uint32_t x_check(DezCtx *sc, const DezSimpleType *t, const char *v)
{
    DezTypeRec *rec = static_cast<DezTypeRec *>(const_cast<void *>(t->rec));
    if (!rec) return DezErrMsg(sc, DezErrInternal, "type without a record");
    // The driver may return a code without adding an entry to the stack. Comparing the count with
    // the mark shows this, and an entry is then made from the bare code, so a failure leaves a
    // text for x_value to pick up.
    uint32_t mark = sc->errCount;
    uint32_t rc = DezValidateSimple(sc, rec, nullptr, VxsvConv2Schema(sc, v), 0);
    if (rc && sc->errCount == mark) DezErrMsg(sc, rc);
    return rc;
}

// What every step of one validation needs: sc supplies types, memory and the error stack, while x
// is the context of the document and receives the finished messages.
struct VState {
    DezCtx  *sc;
    XmlCtx  *x;
};

const char *x_local(const VezNode *n)
{
    // A node without a local name is known by its full node name instead.
    const char *l = x_str(VezGetNodeLocal(n));
    return l ? l : x_str(VezGetNodeName(n));
}

// Formats the message with the element path ("C<-B<-A") and the attribute.
uint32_t x_report(VState *vs, VezNode *el, const char *attr, uint32_t number, ...)
{
    // The message takes at most 600 bytes and the path stops 64 bytes before the end of the
    // buffer, which keeps room for the closing part. That part is cut by snprintf if it does not
    // fit.
    char buf[1024];
    va_list ap;
    va_start(ap, number);
    int ok = XmlErrFmt(vs->x, XML_FAC_DEZ, buf, 600, number, ap);
    va_end(ap);
    // Without a formatted text the number alone is shown, so 26 gives "DEZ-00026".
    if (!ok) snprintf(buf, sizeof buf, "DEZ-%05u", number);
    size_t used = strlen(buf);
    used += static_cast<size_t>(snprintf(buf + used, sizeof buf - used, " (element "));
    const char *sep = "";
    for (VezNode *n = el; n && VezGetNodeType(n) == VEZ_ELEMENT && used < sizeof buf - 64; n = VezGetParentNode(n)) {
        int w = snprintf(buf + used, sizeof buf - 64 - used, "%s%.64s", sep, x_local(n));
        if (w > 0) used += static_cast<size_t>(w);
        // snprintf returns the length it would have written, not the length it wrote. Without this
        // clamp a truncated name would push used past the end, and the size computed for the next
        // call would wrap around.
        if (used > sizeof buf - 64) used = sizeof buf - 64;
        sep = "<-";
    }
    if (attr) snprintf(buf + used, sizeof buf - used, ", attribute %.64s)", attr);
    else snprintf(buf + used, sizeof buf - used, ")");
    XmlErrOut(vs->x, number, buf, 0);
    // Handing the number back lets callers report and fail in one return statement.
    return number;
}

// The same with a text already formatted ("DEZ-nnnnn: ...").
uint32_t x_reportText(VState *vs, VezNode *el, const char *attr, uint32_t number, const char *text)
{
    // The buffer is divided as in x_report. The text goes through "%s" because it can contain per
    // cent signs from the value.
    char buf[1024];
    snprintf(buf, 600, "%s", text);
    size_t used = strlen(buf);
    used += static_cast<size_t>(snprintf(buf + used, sizeof buf - used, " (element "));
    const char *sep = "";
    for (VezNode *n = el; n && VezGetNodeType(n) == VEZ_ELEMENT && used < sizeof buf - 64; n = VezGetParentNode(n)) {
        int w = snprintf(buf + used, sizeof buf - 64 - used, "%s%.64s", sep, x_local(n));
        if (w > 0) used += static_cast<size_t>(w);
        if (used > sizeof buf - 64) used = sizeof buf - 64;
        sep = "<-";
    }
    if (attr) snprintf(buf + used, sizeof buf - used, ", attribute %.64s)", attr);
    else snprintf(buf + used, sizeof buf - used, ")");
    XmlErrOut(vs->x, number, buf, 0);
    return number;
}

// Secrets (passwords) are never shown in a message.
bool x_secret(const char *name)
{
    if (!name) return false;
    // The words are looked for at every position and without regard to case, so a name such as
    // "dbPasswordHash" counts as secret too.
    for (const char *p = name; *p; ++p)
        if (strncasecmp(p, "PASSWORD", 8) == 0 || strncasecmp(p, "PASSWD", 6) == 0) return true;
    return false;
}

const char *x_shown(VezNode *el, const char *attr, const char *value)
{
    // For an attribute its own name decides, and the element name only when there is no attribute.
    return x_secret(attr ? attr : x_local(el)) ? "(hidden)" : value;
}

// Normalizes and checks a value; reports a failure on the element and
// attribute given, with the driver's text (a secret's value hidden).
uint32_t x_value(VState *vs, VezNode *el, const char *attr, const DezSimpleType *t, const char *raw, char **normOut)
{
    DezCtx *sc = vs->sc;
    char *norm = static_cast<char *>(TavMemAlloc(sc->mem, strlen(raw) + 1));
    if (!norm) return x_report(vs, el, attr, DezErrInternal, "out of memory");
    // The normalized copy is for the caller, such as the comparison with a fixed value. The check
    // below is given the raw text.
    x_normalize(t, raw, norm);
    // Entries from this index on belong to this check. The first of them is used for the message,
    // then the stack is cut back to the mark, so the text must be taken before the count is reset.
    uint32_t mark = sc->errCount;
    uint32_t rc = x_check(sc, t, raw);
    if (rc) {
        const DezSimpleType *named = t;
        while (named && !named->name) named = named->base;
        const DezErrEntry *e = sc->errCount > mark ? &sc->errs[mark] : nullptr;
        // The driver's text may quote the value, so for a secret the message is built anew from
        // the number, "(hidden)" and the nearest named type up the chain of bases. The same way
        // serves when there is no entry to quote.
        if (x_secret(attr ? attr : x_local(el)) || !e) {
            rc = x_report(vs, el, attr, rc, "(hidden)", named ? named->name : "anonymous");
        } else {
            std::string text = e->text;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            rc = x_reportText(vs, el, attr, rc, text.c_str());
        }
        sc->errCount = mark;
    }
    // The copy passes to the caller only on success and only if it was asked for; the caller then
    // frees it with TavMemFree on sc->mem. In every other case it is freed here and *normOut stays
    // untouched.
    if (rc || !normOut) TavMemFree(sc->mem, norm);
    else *normOut = norm;
    return rc;
}

// Checks a value that belongs to no element: nothing is reported, and the code is the only trace
// of a failure.
uint32_t DezCheckValueRaw(DezCtx *sc, const DezSimpleType *t, const char *value, char *norm, size_t size)
{
    char *buf = static_cast<char *>(TavMemAlloc(sc->mem, strlen(value) + 1));
    if (!buf) return DezErrInternal;
    x_normalize(t, value, buf);
    uint32_t mark = sc->errCount;
    DezRunState *run = DezRun(sc);
    // The run state may belong to a validation in progress, so its instance and conversion mode
    // are saved, pointed at the caller's context for this one check, and put back afterwards.
    VezCtx *inst = run->instance;
    uint32_t mode = run->convMode;
    run->instance = sc->caller;
    run->convMode = sc->u16 && !sc->caller->xctx->unicode ? 1u : 0u;
    uint32_t rc = x_check(sc, t, value);
    run->instance = inst;
    run->convMode = mode;
    sc->errCount = mark;
    // The normalized text is given even when the check failed, cut to size - 1 bytes if the buffer
    // is too small.
    if (norm && size) snprintf(norm, size, "%s", buf);
    TavMemFree(sc->mem, buf);
    return rc;
}

bool x_skipAttr(VezNode *a)
{
    // Namespace declarations are recognized by their qualified name, but the schema instance
    // attributes by their namespace, so these are skipped whatever prefix the document binds.
    // Skipped attributes need no declaration.
    const char *qn = x_str(VezGetAttrName(a));
    if (!qn || strcmp(qn, "xmlns") == 0 || strncmp(qn, "xmlns:", 6) == 0) return true;
    const char *ns = x_str(VezGetNodeNamespace(a));
    return ns && strcmp(ns, kXsiNs) == 0;
}

uint32_t x_attributes(VState *vs, VezNode *el, const DezAttrDecl *decls)
{
    // The first pass checks the attributes that are present, the second deals with the declared
    // ones that are absent. In this order, attributes added as defaults are not checked again. The
    // first error ends the work.
    VezList *map = VezGetAttributes(el);
    uint32_t count = VezNumAttributes(map);
    for (uint32_t i = 0; i < count; ++i) {
        VezNode *a = VezGetChildNode(map, i);
        if (x_skipAttr(a)) continue;
        const char *name = x_local(a);
        const DezAttrDecl *d = decls;
        while (d && strcmp(d->name, name) != 0) d = d->next;
        if (!d) return x_report(vs, el, name, DezErrNoAttr, name);
        // A use of 2 forbids the attribute, and 1 in the second pass demands it.
        if (d->use == 2) return x_report(vs, el, name, DezErrProhibited, name);
        const char *raw = x_str(VezGetAttrValue(a));
        char *norm = nullptr;
        uint32_t rc = x_value(vs, el, name, d->type, raw ? raw : "", &norm);
        if (rc) return rc;
        // The normalized value is compared, so " 5 " meets a fixed "5" if the type collapses white
        // space. The result is kept in bad because norm is freed before the report.
        bool bad = d->fixed && strcmp(d->fixed, norm) != 0;
        TavMemFree(vs->sc->mem, norm);
        if (bad) return x_report(vs, el, name, DezErrFixed, name, x_shown(el, name, raw ? raw : ""), x_shown(el, name, d->fixed));
    }
    for (const DezAttrDecl *d = decls; d; d = d->next) {
        if (VezHasAttribute(el, d->name)) continue;
        if (d->use == 1) return x_report(vs, el, d->name, DezErrAttrMissing, d->name);
        // A default takes precedence over a fixed value; an optional attribute with neither stays
        // absent.
        const char *give = d->deflt ? d->deflt : d->fixed;
        if (!give) continue;
        // The tree keeps what it is given without a copy: name and value go
        // into document memory, which outlives the schema context.
        char *name = VezSaveString(el->ctx, d->name);
        char *value = VezSaveString(el->ctx, give);
        if (!name || !value || !VezSetAttribute(el->ctx, el, name, value))
            return x_report(vs, el, d->name, DezErrInternal, "the default attribute could not be added");
    }
    return 0;
}

// Greedy matching of the element children against a content model; the
// schemas' particles are unambiguous, so one look at the next child picks
// the way.
struct Match {
    // kids holds the element children in document order, and decls, at the same index, the
    // declaration each one was matched to. failPos and expected remember the furthest point where
    // a required element was missing.
    VezNode     **kids;
    DezElemDecl **decls;
    uint32_t      n;
    uint32_t      failPos;
    const char   *expected;
};

void x_note(Match *m, uint32_t pos, const char *name)
{
    // Only a later position replaces the note, so on a tie the first name stays. For a choice of a
    // or b that meets c, the message asks for a.
    if (!m->expected || pos > m->failPos) {
        m->failPos = pos;
        m->expected = name;
    }
}

bool x_match(Match *m, const DezParticle *p, uint32_t *pos);

bool x_groupOnce(Match *m, const DezParticle *p, uint32_t *pos)
{
    // A failing sequence leaves *pos where it stopped; x_match moves it back.
    if (p->kind == 1) {
        for (const DezParticle *c = p->first; c; c = c->next)
            if (!x_match(m, c, pos)) return false;
        return true;
    }
    // A choice: the first alternative that takes children, else one that
    // may be empty.
    uint32_t save = *pos;
    // An alternative that matches without taking a child must not win yet. For a choice of an
    // optional a or b, a child b lets a succeed with nothing; this loop passes on and b takes the
    // child.
    for (const DezParticle *c = p->first; c; c = c->next) {
        // A rejected alternative may leave entries in decls. They do no harm, since the accepted
        // path writes each position it takes again.
        if (x_match(m, c, pos) && *pos > save) return true;
        *pos = save;
    }
    for (const DezParticle *c = p->first; c; c = c->next) {
        if (x_match(m, c, pos)) return true;
        *pos = save;
    }
    return false;
}

bool x_match(Match *m, const DezParticle *p, uint32_t *pos)
{
    if (p->kind == 0) {
        uint32_t count = 0;
        // Takes as many equal names as maxOcc allows. With bounds 1 to 3 and children a a b, count
        // ends at 2 and *pos stands on b, which is left to the next particle.
        while (count < p->maxOcc && *pos < m->n && strcmp(x_local(m->kids[*pos]), p->elem->name) == 0) {
            m->decls[(*pos)++] = p->elem;
            ++count;
        }
        if (count < p->minOcc) {
            x_note(m, *pos, p->elem->name);
            return false;
        }
        return true;
    }
    if (p->kind == 3) {
        // Each member has one bit, so it is taken once and in any order. For members a, b, c and
        // children b, a, the mask goes from 2 to 3; a required c is then noted as missing. A
        // second b finds no free member and ends the loop.
        uint64_t used = 0;
        uint32_t matched = 0, idx;
        while (*pos < m->n) {
            const DezParticle *c = p->first;
            for (idx = 0; c; c = c->next, ++idx)
                if (idx < 64 && !(used & (1ull << idx)) && strcmp(x_local(m->kids[*pos]), c->elem->name) == 0) break;
            if (!c) break;
            used |= 1ull << idx;
            m->decls[(*pos)++] = c->elem;
            ++matched;
        }
        // An optional group may be left out as a whole, even if it has required members; once one
        // child matched, all the required members must be there.
        if (matched == 0 && p->minOcc == 0) return true;
        idx = 0;
        for (const DezParticle *c = p->first; c; c = c->next, ++idx)
            if (c->minOcc > 0 && (idx >= 64 || !(used & (1ull << idx)))) {
                x_note(m, *pos, c->elem->name);
                return false;
            }
        return true;
    }
    uint32_t iterations = 0;
    bool emptyOk = false;
    while (iterations < p->maxOcc) {
        uint32_t save = *pos;
        // A failed repetition gives back the children it took, and the repetitions before it still
        // count.
        if (!x_groupOnce(m, p, pos)) {
            *pos = save;
            break;
        }
        ++iterations;
        // A repetition that took nothing would succeed again without end under a large maxOcc. One
        // is enough: the missing repetitions up to minOcc could be empty as well, so the minimum
        // counts as met.
        if (*pos == save) {
            emptyOk = true;
            break;
        }
    }
    return iterations >= p->minOcc || emptyOk;
}

uint32_t x_element(VState *vs, VezNode *el, const DezElemDecl *decl, uint32_t depth);

uint32_t x_content(VState *vs, VezNode *el, const DezElemDecl *decl, uint32_t depth)
{
    const DezComplexType *ct = decl->complex;
    // The element's own simple type comes first, then the simple content of its complex type. If
    // neither exists, the content is judged by the model.
    const DezSimpleType *text = decl->simple ? decl->simple : ct ? ct->simple : nullptr;
    uint32_t nk = 0, rc = 0;
    size_t textLen = 0;
    bool hasText = false;
    for (VezNode *c = VezGetFirstChild(el); c; c = VezGetNextSibling(c)) {
        uint32_t t = VezGetNodeType(c);
        if (t == VEZ_ELEMENT) ++nk;
        else if (t == VEZ_TEXT || t == VEZ_CDATA) {
            const char *v = x_str(VezGetNodeValue(c));
            if (!v) continue;
            textLen += strlen(v);
            // White space between child elements is not text in this sense, so an indented
            // document passes an element-only model.
            for (const char *p = v; *p && !hasText; ++p) hasText = !x_space(*p);
        }
    }
    if (text) {
        if (nk) return x_report(vs, el, nullptr, DezErrSimpleKids);
        // Text can be split over several text and CDATA nodes, so the pieces are joined and
        // checked as one value. Both loops must pick the same nodes, as textLen sizes the buffer.
        // An element without text is checked as "".
        char *value = static_cast<char *>(TavMemAlloc(vs->sc->mem, textLen + 1));
        if (!value) return x_report(vs, el, nullptr, DezErrInternal, "out of memory");
        size_t used = 0;
        for (VezNode *c = VezGetFirstChild(el); c; c = VezGetNextSibling(c)) {
            uint32_t t = VezGetNodeType(c);
            if (t != VEZ_TEXT && t != VEZ_CDATA) continue;
            const char *v = x_str(VezGetNodeValue(c));
            size_t n = v ? strlen(v) : 0;
            if (n) memcpy(value + used, v, n);
            used += n;
        }
        value[used] = '\0';
        rc = x_value(vs, el, nullptr, text, value, nullptr);
        TavMemFree(vs->sc->mem, value);
        return rc;
    }
    if (hasText && !ct->mixed)
        return x_report(vs, el, nullptr, ct->model ? DezErrOnlyElements : DezErrEmpty, x_local(el));
    if (!ct->model) {
        if (nk) return x_report(vs, el, nullptr, DezErrEmpty, x_local(el));
        return 0;
    }
    Match m = {};
    m.n = nk;
    if (nk) {
        m.kids = static_cast<VezNode **>(TavMemCalloc(vs->sc->mem, nk, sizeof(VezNode *)));
        // The match fills this array and the recursion below reads it, so it is freed only after
        // the last child.
        m.decls = static_cast<DezElemDecl **>(TavMemCalloc(vs->sc->mem, nk, sizeof(DezElemDecl *)));
        if (!m.kids || !m.decls) {
            TavMemFree(vs->sc->mem, m.kids);
            TavMemFree(vs->sc->mem, m.decls);
            return x_report(vs, el, nullptr, DezErrInternal, "out of memory");
        }
        uint32_t i = 0;
        for (VezNode *c = VezGetFirstChild(el); c; c = VezGetNextSibling(c))
            if (VezGetNodeType(c) == VEZ_ELEMENT) m.kids[i++] = c;
    }
    uint32_t pos = 0;
    bool ok = x_match(&m, ct->model, &pos);
    if (!ok || pos < nk) {
        // The furthest failure explains more than the place where matching stopped. For a repeated
        // sequence a, b and children a b a, the second round fails at 3 and *pos returns to 2. The
        // match is ok but 2 < 3, so at becomes 3, which equals nk, and the parent is told that b
        // is missing.
        uint32_t at = ok ? (m.expected && m.failPos > pos ? m.failPos : pos) : (m.expected ? m.failPos : pos);
        const char *want = m.expected && m.failPos == at ? m.expected : nullptr;
        // A position inside the list blames the child found there; one at its end means the
        // children ran out, so the parent is blamed.
        if (at < nk) {
            const char *name = x_local(m.kids[at]);
            rc = want ? x_report(vs, m.kids[at], nullptr, DezErrUnexpectedWant, name, want)
                      : x_report(vs, m.kids[at], nullptr, DezErrUnexpected, name);
        } else {
            rc = want ? x_report(vs, el, nullptr, DezErrMissing, want) : x_report(vs, el, nullptr, DezErrModel);
        }
    }
    // Children are entered only when the whole model matched, since only then has every entry of
    // decls been set. The first failing child stops the loop.
    for (uint32_t i = 0; !rc && i < nk; ++i) rc = x_element(vs, m.kids[i], m.decls[i], depth + 1);
    TavMemFree(vs->sc->mem, m.kids);
    TavMemFree(vs->sc->mem, m.decls);
    return rc;
}

uint32_t x_element(VState *vs, VezNode *el, const DezElemDecl *decl, uint32_t depth)
{
    // Nothing below such an element is looked at, neither its attributes nor its children, and no
    // defaults are added there.
    if (decl->anyType) return 0;
    if (depth > MaxDepth) return x_report(vs, el, nullptr, DezErrInternal, "elements nested too deeply");
    uint32_t rc = 0;
    if (decl->complex) {
        rc = x_attributes(vs, el, decl->complex->attrs);
    } else {
        // Without a complex type no attribute can be declared, so only those that x_skipAttr
        // passes over are allowed.
        VezList *map = VezGetAttributes(el);
        uint32_t count = VezNumAttributes(map);
        for (uint32_t i = 0; i < count && !rc; ++i) {
            VezNode *a = VezGetChildNode(map, i);
            if (!x_skipAttr(a)) rc = x_report(vs, el, x_local(a), DezErrNoAttr, x_local(a));
        }
    }
    if (rc) return rc;
    return x_content(vs, el, decl, depth);
}

}  // namespace

uint32_t DezCheckValue(DezCtx *sc, const DezSimpleType *t, const char *value, uint32_t *facetErr, char *norm,
                       size_t normSize)
{
    // A null value is checked as the empty string, and facetErr receives the same code that is
    // returned.
    uint32_t rc = DezCheckValueRaw(sc, t, value ? value : "", norm, normSize);
    if (facetErr) *facetErr = rc;
    return rc;
}

// The product's documents: validated against the built-in schemas alone
// (the grammar compiled from them); whatever schemas the document's xsi:
// hints name are never loaded.  A context without the grammar validates
// through the full entry.
uint32_t DezValidate(DezCtx *sc, VezNode *element)
{
    if (!sc || sc->magic != DEZ_CTX_MAGIC) return 1;
    if (!sc->mem && !sc->builtins) return DezValidate(sc, element, nullptr);
    if (!element || VezGetNodeType(element) != VEZ_ELEMENT || !element->ctx) return DezErrNoNode;
    // The grammar reads byte text only.
    if (!sc->mem || element->ctx->xctx->unicode) return DezErrUnicode;
    VState vs = {sc, element->ctx->xctx};
    const char *name = x_local(element);
    // The root is looked up by its local name alone; its declaration then governs the whole tree.
    DezElemDecl *decl = DezFindGlobalElement(sc, name);
    if (!decl) return x_report(&vs, element, nullptr, DezErrNoElement, name);
    DezRunState *run = DezRun(sc);
    // The run must know the document and its conversion mode before the first value is checked.
    run->instance = element->ctx;
    run->convMode = sc->u16 && !element->ctx->xctx->unicode ? 1u : 0u;
    uint32_t mark = sc->errCount;
    uint32_t rc = x_element(&vs, element, decl, 0);
    // Failures have already gone out through XmlErrOut, so the stack returns to its state on
    // entry. The pool and the lists of the run are then reset, which keeps one document's data
    // from reaching the next validation.
    sc->errCount = mark;
    VezMemTerm(run->pool);
    run->pool = nullptr;
    run->idrefs = run->notations = nullptr;
    run->instance = nullptr;
    return rc;
}
