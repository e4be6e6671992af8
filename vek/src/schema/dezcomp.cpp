// Builders of element declarations with their identity constraints (whose
// selector and field paths compile into a tree of steps), of attribute
// declarations and uses, attribute groups, attribute and element
// wildcards, and of complex type definitions.  Names stay unresolved QName
// strings here.
#include <cstring>

#include "vekschemaint.h"

namespace {

const void *x_qname(DezCtx *sc, VezNode *n) { return DezConv2Schema(sc, VezGetNodeName(n)); }

// Records, steps and copied strings in these builders are taken from the memory of the current
// schema's document, so they live as long as that document. sc->curSchema must be set before a
// builder is called.
VezMemCtx *x_mem(DezCtx *sc) { return sc->curSchema->doc->mem; }


// True means *out holds the parsed value. On a malformed boolean the error is reported and false
// comes back, so callers write "x_bool(...) && v": a bad value then counts as if the attribute had
// not been set, and building goes on.
bool x_bool(DezCtx *sc, const DezAttrIt &a, VezNode *at, uint32_t *out)
{
    if (VxsuTF(sc, a.value, out) == 0) return true;
    DezErrNode(sc, at, DEZERR_BOOLEAN, a.value);
    return false;
}

// ---- Names in identity-constraint paths and keyref refer ----

size_t x_len(const DezCtx *sc, const void *s) { return DezStrLen(sc, s); }

// One code unit, 16 or 8 bits wide depending on sc->isUtf16. The offsets and lengths of the path
// code count these units, neither bytes nor characters, so they may be mixed freely with x_len and
// x_from.
uint32_t x_at(const DezCtx *sc, const void *s, size_t i)
{
    return sc->isUtf16 ? static_cast<const uint16_t *>(s)[i] : static_cast<const uint8_t *>(s)[i];
}

// Points into the string itself and copies nothing: unit 3 lies at byte 6 in UTF-16 and at byte 3
// otherwise. The tail shares the terminator of the whole string, so it can be used as a string,
// but it lives no longer than that string does.
const void *x_from(const DezCtx *sc, const void *s, size_t i)
{
    return static_cast<const uint8_t *>(s) + i * (sc->isUtf16 ? 2 : 1);
}

// The namespace a prefix stands for at a schema node: "xml" is the XML
// namespace; otherwise the nearest declaration on the node or an
// ancestor.  A prefix declared nowhere, or bound to no namespace, is an
// error: a name test of an unknown namespace would silently match nothing.
uint32_t x_prefixNs(DezCtx *sc, VezNode *node, const void *prefix, const void **ns)
{
    XmlCtx *x = sc->work->xctx;
    // This prefix is answered before the walk because XML binds it without a declaration; the
    // search below would report it as undeclared.
    if (DezStrEq(sc, prefix, x->kw->kw[VEK_KW_S_XML_PREFIX])) {
        *ns = DezKw(sc, DEZKW_NS_XML);
        return 0;
    }
    const XmlDomCb *dom = XmlDomTable(x);
    // The walk starts at the node itself and climbs, so an inner declaration of a prefix hides an
    // outer one of the same prefix. Ancestors that are not elements, such as the document node,
    // carry no declarations and are passed over.
    for (VezNode *n = node; n; n = dom->GetParentNode(x, n)) {
        if (VezGetNodeType(n) != VEZ_ELEMENT) continue;
        const void *p = nullptr, *uri = nullptr;
        for (void *pair = dom->GetFirstPfnsPair(x, n, &p, &uri); pair; pair = dom->GetNextPfnsPair(x, pair, &p, &uri)) {
            if (!DezStrEq(sc, p, prefix)) continue;
            // The first match settles the search even when it binds the prefix to nothing.
            // Climbing further would bring back an outer binding that the inner declaration has
            // taken away.
            if (!uri || VxsuIsEmptyStr(sc, uri)) return DezErrNode(sc, node, DEZERR_PREFIX, prefix);
            *ns = uri;
            return 0;
        }
    }
    return DezErrNode(sc, node, DEZERR_UNDECLARED, prefix);
}

// ---- Compilation of selector and field paths ----

struct PathState {
    DezCtx     *sc;
    VezNode    *node;       // the selector or field element, for namespace look-ups
    void       *text;       // private copy
    // Both count code units of text. pos never passes len: a token is skipped only after it has
    // been found to lie wholly inside the text.
    size_t      pos, len;
    // Set for a field path, where an attribute step is allowed; a selector path refuses one.
    bool        field;
    // The path as the schema wrote it, quoted in error messages.
    const void *original;
};

bool x_isSpace(uint32_t a) { return a == ' ' || a == '\t'; }

// Past the end this yields 0, which matches none of the path characters. Callers can therefore
// look one or two units ahead without a bounds test of their own.
uint32_t x_ascii(const PathState *ps, size_t i) { return i < ps->len ? DezAscii(ps->sc, x_at(ps->sc, ps->text, i)) : 0; }

void x_skipSpace(PathState *ps)
{
    while (ps->pos < ps->len && x_isSpace(x_ascii(ps, ps->pos))) ++ps->pos;
}

// Tests for a keyword at the position without moving it; on a match the caller adds the length of
// the same keyword. The length test comes first so that the comparison cannot read beyond the
// text. Units are compared raw, as the keyword table is in the schema's own encoding.
bool x_startsWith(const PathState *ps, uint32_t kw)
{
    const void *k = DezKw(ps->sc, kw);
    size_t n = x_len(ps->sc, k);
    if (ps->pos + n > ps->len) return false;
    for (size_t i = 0; i < n; ++i)
        if (x_at(ps->sc, ps->text, ps->pos + i) != x_at(ps->sc, k, i)) return false;
    return true;
}

// Hangs a step under its parent. parent->next is a list of alternatives, made on first use, so a
// null next means that nothing follows the parent. The paths of one selector, and those of further
// constraints on the same element, become siblings in it, while prev leads back towards the root.
void DezPathConnect(DezCtx *sc, DezIcsRec *parent, DezIcsRec *step)
{
    if (!parent->next) parent->next = VxpmListMake(x_mem(sc));
    VxpmListAppendObject(parent->next, step);
    step->prev = parent;
}

// Makes an unlinked step. A null ns stands for any namespace and an empty local for any name. Just
// these two are filled in, and both pointers are stored without a copy; the rest must come cleared
// from the allocator, because callers test next and fieldNumber and add to flags.
DezIcsRec *x_step(DezCtx *sc, const void *ns, const void *local)
{
    DezIcsRec *s = static_cast<DezIcsRec *>(VezMemAlloc(x_mem(sc), DEZ_MT(ICS), 1, 1));
    s->ns = ns;
    s->local = local;
    return s;
}

// Reports the whole path as written, not the place where parsing stopped, and hands the error code
// back so that callers can return it directly.
uint32_t x_malformed(PathState *ps) { return DezErrNode(ps->sc, ps->node, DEZERR_XPATH, ps->original); }

// One step at the position: "." (no step, *out NULL), or a name test with
// an optional axis.  The position ends after the step and its spaces.
uint32_t DezNameTest(PathState *ps, DezIcsRec **out, bool *attribute)
{
    DezCtx *sc = ps->sc;
    *out = nullptr;
    *attribute = false;
    x_skipSpace(ps);
    uint32_t c = x_ascii(ps, ps->pos);
    // What follows the dot is left to DezPathExpr, which accepts a slash, a bar or the end. So
    // ".." fails there: the first dot is taken as a self step and the second is none of the three.
    if (c == '.') {
        ++ps->pos;
        x_skipSpace(ps);
        return 0;
    }
    if (c == '@') {
        *attribute = true;
        ++ps->pos;
    } else if (x_startsWith(ps, DEZKW_AXIS_ATTRIBUTE)) {
        *attribute = true;
        ps->pos += x_len(sc, DezKw(sc, DEZKW_AXIS_ATTRIBUTE));
    } else if (x_startsWith(ps, DEZKW_AXIS_CHILD)) {
        ps->pos += x_len(sc, DezKw(sc, DEZKW_AXIS_CHILD));
    }
    // A selector picks elements, so an attribute step is valid in a field path alone. The test
    // comes after both spellings of the attribute axis have been recognised, so it covers both.
    if (*attribute && !ps->field) return x_malformed(ps);
    // "@" and an axis are tokens of their own: blanks may follow them.
    x_skipSpace(ps);
    size_t start = ps->pos;
    // The name runs up to a slash, a bar, a blank or the end. Characters are not judged here; the
    // name checks further down reject whatever does not belong in a name.
    while (ps->pos < ps->len) {
        uint32_t a = x_ascii(ps, ps->pos);
        if (a == '/' || a == '|' || x_isSpace(a)) break;
        ++ps->pos;
    }
    size_t end = ps->pos;
    x_skipSpace(ps);
    // An empty name catches several malformed paths at once: "a/" with nothing after the slash, a
    // lone "@", and "a//b", where the second slash stands where a name is due.
    if (end == start) return x_malformed(ps);
    // The name is kept as a copy of its own; the path text stays whole.
    const void *name = DezStrDup(sc, x_mem(sc), x_from(sc, ps->text, start), end - start);
    DezIcsRec *step = nullptr;
    if (x_len(sc, name) == 1 && DezAscii(sc, x_at(sc, name, 0)) == '*') {
        // "*" is any name in any namespace, or none.
        step = x_step(sc, nullptr, sc->emptyString);
    } else {
        // A prefixed name, "prefix:*", or a plain name.
        size_t n = x_len(sc, name), colon = n;
        // The first colon splits the name; colon == n means there is none. Any later colon stays
        // in the local part and fails the NCName test there, so "p:a:b" is malformed.
        for (size_t i = 0; i < n; ++i)
            if (DezAscii(sc, x_at(sc, name, i)) == ':') {
                colon = i;
                break;
            }
        const void *ns = *attribute ? static_cast<const void *>(sc->emptyString) : sc->curSchema->targetNs;
        const void *local = name;
        if (colon < n) {
            // The prefix needs a terminated copy of its own for the name check and the namespace
            // look-up. The local part needs none, being the tail of name.
            void *prefix = DezStrDup(sc, x_mem(sc), name, colon);
            if (!VxpvIsNCName(sc->work, prefix)) return x_malformed(ps);
            uint32_t rc = x_prefixNs(sc, ps->node, prefix, &ns);
            if (rc) return rc;
            local = x_from(sc, name, colon + 1);
            // "p:*" is stored as the namespace of p with an empty local name, whereas a bare "*"
            // has a null namespace too. Code that reads the steps has to keep these two apart.
            if (x_len(sc, local) == 1 && DezAscii(sc, x_at(sc, local, 0)) == '*') local = sc->emptyString;
            else if (!VxpvIsNCName(sc->work, local)) return x_malformed(ps);
        } else if (!VxpvIsNCName(sc->work, local)) {
            return x_malformed(ps);
        }
        step = x_step(sc, ns, local);
    }
    if (*attribute) step->flags |= DEZ_ICS_ATTRIBUTE;
    *out = step;
    return 0;
}

// One path from the start step; *first and *last are the steps made (the
// start step itself for the self path).
uint32_t DezPathExpr(PathState *ps, DezIcsRec *start, DezIcsRec **first, DezIcsRec **last)
{
    DezCtx *sc = ps->sc;
    *first = *last = nullptr;
    x_skipSpace(ps);
    bool descendant = false;
    // A leading descendant token is looked for once, at the start of a path. Deeper in the path a
    // double slash ends up as an empty name in DezNameTest and is refused.
    if (x_startsWith(ps, DEZKW_STEP_DESC)) {
        descendant = true;
        ps->pos += x_len(sc, DezKw(sc, DEZKW_STEP_DESC));
    } else if (x_ascii(ps, ps->pos) == '.') {
        // The tokens "." and "//" may stand apart: ". // a" is ".//a".
        size_t at = ps->pos + 1;
        while (at < ps->len && x_isSpace(x_ascii(ps, at))) ++at;
        // For ". // a" the look-ahead starts at 1, finds the slashes at 2 and 3, and moves the
        // position to 4. If no double slash follows, the position stays on the dot, and
        // DezNameTest reads it as an ordinary self step.
        if (x_ascii(ps, at) == '/' && x_ascii(ps, at + 1) == '/') {
            descendant = true;
            ps->pos = at + 2;
        }
    }
    // New steps are chained below start. That is the constraint root for a selector, but the last
    // step of a selector path for a field, which is how field paths come to hang under the
    // elements they belong to.
    DezIcsRec *prev = start;
    bool attribute = false;
    for (;;) {
        if (attribute) return x_malformed(ps);   // an attribute step is the last one
        DezIcsRec *step = nullptr;
        uint32_t rc = DezNameTest(ps, &step, &attribute);
        if (rc) return rc;
        // A self step makes no record and leaves prev where it is, so "./a/." builds the same
        // single step as "a".
        if (step) {
            // The descendant mark goes on the first step made: in ".//a/b" the step a carries it
            // and b does not, so b is a direct child of a.
            if (descendant && !*first) step->flags |= DEZ_ICS_DESCENDANT;
            DezPathConnect(sc, prev, step);
            if (!*first) *first = step;
            prev = step;
        } else if (descendant && !*first && x_ascii(ps, ps->pos) != '/') {
            // ".//." ends with the self step: every element below the
            // context node, of any name and namespace (as xmllint and
            // Xerces select; ".//./a" is ".//a").
            step = x_step(sc, nullptr, sc->emptyString);
            step->flags |= DEZ_ICS_DESCENDANT;
            DezPathConnect(sc, prev, step);
            *first = step;
            prev = step;
        }
        uint32_t c = x_ascii(ps, ps->pos);
        if (c != '/') break;
        ++ps->pos;
    }
    uint32_t c = x_ascii(ps, ps->pos);
    // A path ends at the end of the text or before a bar, which is left for the caller to skip.
    // Anything else is an error: in "a b" the name ends at the blank and parsing stops at b. The
    // length test is needed because x_ascii gives 0 at the end, which is not a bar either.
    if (ps->pos < ps->len && c != '|') return x_malformed(ps);
    // With "." alone nothing was made, so both results are the start step, and the caller puts its
    // marks on that shared step. When this happens in a selector, the root also becomes the
    // selector's end.
    if (!*first) *first = start;
    *last = prev;
    return 0;
}

// Prepares a parse of one whole attribute value and skips its leading blanks. Missing, empty or
// blank text is refused here, so DezPathExpr can count on at least one character to read. Each
// parse of the same path needs a fresh state, because parsing moves the position.
uint32_t x_pathState(DezCtx *sc, PathState *ps, VezNode *node, const void *text, bool field)
{
    ps->sc = sc;
    ps->node = node;
    ps->original = text;
    ps->text = DezStrDup(sc, x_mem(sc), text ? text : sc->emptyString, SIZE_MAX);
    ps->len = x_len(sc, ps->text);
    ps->pos = 0;
    ps->field = field;
    x_skipSpace(ps);
    if (ps->pos >= ps->len) return x_malformed(ps);
    return 0;
}

// The kind numbers are fixed by the callers at DezKey, DezKeyRef and DezUnique: 0 for key, 1 for
// keyref, 2 for unique. The two mappings below must stay in step with this one.
uint32_t x_kindFlag(int32_t kind) { return kind == 0 ? DEZ_ICS_KEY : kind == 1 ? DEZ_ICS_KEYREF : DEZ_ICS_UNIQUE; }

uint32_t x_kindEnd(int32_t kind)
{
    return kind == 0 ? DEZ_ICS_KEY_END : kind == 1 ? DEZ_ICS_KEYREF_END : DEZ_ICS_UNIQUE_END;
}

uint32_t x_kindKw(int32_t kind) { return kind == 0 ? DEZKW_key : kind == 1 ? DEZKW_keyref : DEZKW_unique; }

// Compiles each alternative of a selector below the shared root and collects the last steps in
// ends, under which DezField later builds. For a key with "a/b|c", a gets the key flag and b the
// end flags, c gets both, and ends holds b and c.
uint32_t DezSelectorExpr(DezCtx *sc, VezNode *node, const void *xpath, DezCnstrRec *c, DezIcsRec *root, VezList *ends)
{
    PathState ps;
    uint32_t rc = x_pathState(sc, &ps, node, xpath, false);
    while (!rc) {
        DezIcsRec *first = nullptr, *last = nullptr;
        if ((rc = DezPathExpr(&ps, root, &first, &last))) break;
        // The first step names the constraint that its branch belongs to. For a keyref, ns and
        // local are those of the constraint referred to, not the keyref's own name, because
        // x_constraint resolved them that way.
        first->cnstrNs = c->ns;
        first->cnstrName = c->local;
        first->flags |= x_kindFlag(c->kind);
        last->flags |= x_kindEnd(c->kind) | DEZ_ICS_SELECTOR_END;
        VxpmListAppendObject(ends, last);
        if (ps.pos >= ps.len) break;
        ++ps.pos;   // the "|"
        x_skipSpace(&ps);
        // A bar promises another alternative, so "a|" is malformed. Without this test the next
        // round would start at the end of the text.
        if (ps.pos >= ps.len) rc = x_malformed(&ps);
    }
    return rc;
}

// The attributes of selector and field: id and xpath.
const void *x_xpathAttr(DezCtx *sc, VezNode *node, uint32_t elemKw)
{
    // Stays null when the attribute is absent; the callers turn that into an error. An xpath that
    // is present but empty gets through here and is refused later by x_pathState.
    const void *xpath = nullptr;
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, elemKw, &i, &a);) {
        if (a.kw == DEZKW_id) VxsuAddID(sc, node, a.value);
        else if (a.kw == DEZKW_xpath) xpath = a.value;
    }
    return xpath;
}

// Checks that a selector or field holds nothing but annotations. A stray child is reported and the
// walk goes on, so the result is nonzero only when DezNextNode itself fails, and the path is still
// compiled after a stray child.
uint32_t x_onlyAnnotations(DezCtx *sc, VezNode *node, uint32_t elemKw)
{
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        if (k->kindCode == DEZK_ANNOTATION) DezAnnotation(sc, c);
        else DezErrNode(sc, c, DEZERR_NOT_ALLOWED, DezKw(sc, elemKw), k->name);
    }
    return rc;
}

uint32_t DezSelector(DezCtx *sc, VezNode *node, DezCnstrRec *c, DezIcsRec *root, VezList *ends)
{
    const void *xpath = x_xpathAttr(sc, node, DEZKW_selector);
    if (!xpath) return DezErrNode(sc, node, DEZERR_NEEDS, DezKw(sc, DEZKW_xpath));
    // The constraint keeps the path text as written, beside the compiled steps.
    c->selector = xpath;
    uint32_t rc = x_onlyAnnotations(sc, node, DEZKW_selector);
    if (rc) return rc;
    return DezSelectorExpr(sc, node, xpath, c, root, ends);
}

// Compiles a field path once below each selector end, since each alternative of the selector needs
// field steps of its own. With the selector "a|b" and the field "@id", two attribute steps are
// made and both get the same number. The selector must have been compiled first; with no ends
// nothing would be built.
uint32_t DezField(DezCtx *sc, VezNode *node, DezCnstrRec *c, VezList *ends, uint32_t *count)
{
    const void *xpath = x_xpathAttr(sc, node, DEZKW_field);
    if (!xpath) return DezErrNode(sc, node, DEZERR_NEEDS, DezKw(sc, DEZKW_xpath));
    DezListAppend(sc, &c->fields, const_cast<void *>(xpath));
    uint32_t rc = x_onlyAnnotations(sc, node, DEZKW_field);
    if (rc) return rc;
    bool numbered = false;
    for (void *e = ends->first; e && !rc; e = static_cast<VezLink *>(e)->next) {
        DezIcsRec *start = static_cast<DezIcsRec *>(VxpmListObject(e));
        PathState ps;
        rc = x_pathState(sc, &ps, node, xpath, true);
        while (!rc) {
            DezIcsRec *first = nullptr, *last = nullptr;
            if ((rc = DezPathExpr(&ps, start, &first, &last))) break;
            last->flags |= DEZ_ICS_FIELD_END;
            // Field numbers start at 1, so 0 means not yet numbered. Freshly made steps have 0; a
            // path of "." ends on the selector's own step, which may carry the number of an
            // earlier field and then keeps it.
            if (!last->fieldNumber) {
                last->fieldNumber = *count + 1;
                numbered = true;
            }
            if (ps.pos >= ps.len) break;
            ++ps.pos;
            x_skipSpace(&ps);
            if (ps.pos >= ps.len) rc = x_malformed(&ps);
        }
    }
    // The count moves once for the field as a whole, after its last alternative, so that all steps
    // of one field share the number *count + 1.
    if (numbered) ++*count;
    return rc;
}

// Reads the children of a constraint and compiles them below root. Misplaced or unknown children
// are reported and skipped over, but a path that fails to compile ends the constraint at once.
// ends is the link between the parts: the selector fills it, fields build below its steps, and the
// final loop completes them.
uint32_t DezConstraintContent(DezCtx *sc, VezNode *node, DezIcsRec *root, DezCnstrRec *c)
{
    VezList *ends = VxpmListMake(x_mem(sc));
    uint32_t kindKw = x_kindKw(c->kind), fields = 0;
    bool seen = false, selector = false;
    VezNode *ch = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    uint32_t rc = DezNextNode(sc, &ch, &k, 0);
    for (; !rc && ch; rc = DezNextNode(sc, &ch, &k, 1)) {
        if (k->kindCode == DEZK_ANNOTATION) {
            if (seen) DezErrNode(sc, ch, DEZERR_ANNOT_FIRST, x_qname(sc, node));
            DezAnnotation(sc, ch);
        } else if (k->kindCode == DEZK_SELECTOR) {
            if (selector) DezErrNode(sc, ch, DEZERR_PLACE, k->name, x_qname(sc, node));
            selector = true;
            uint32_t r = DezSelector(sc, ch, c, root, ends);
            if (r) return r;
        } else if (k->kindCode == DEZK_FIELD) {
            // A field can only be compiled below selector ends, and before the selector there are
            // none. Such a field is reported and not counted, so a constraint whose fields all
            // come too early also gets the missing-field error below.
            if (!selector) {
                DezErrNode(sc, ch, DEZERR_IDC_ORDER, DezKw(sc, DEZKW_selector));
            } else {
                uint32_t r = DezField(sc, ch, c, ends, &fields);
                if (r) return r;
            }
        } else {
            DezErrNode(sc, ch, DEZERR_NOT_ALLOWED, DezKw(sc, kindKw), k->name);
        }
        seen = true;
    }
    if (rc) return rc;
    if (!fields) DezErrNode(sc, node, DEZERR_IDC_ORDER, DezKw(sc, DEZKW_field));
    for (void *e = ends->first; e; e = static_cast<VezLink *>(e)->next) {
        DezIcsRec *end = static_cast<DezIcsRec *>(VxpmListObject(e));
        // The number of fields is known only after all children have been read, hence this second
        // pass over the ends.
        end->fieldCount = fields;
        // Fields below a descendant wildcard are told apart from the
        // selector's own steps.
        if (!(end->flags & DEZ_ICS_DESCENDANT) || !VxsuIsEmptyStr(sc, end->local) || !end->next) continue;
        // Looks at the steps directly below the end, which are the first steps of the field paths;
        // steps deeper down are not marked. Attribute steps are left out because they cannot be
        // mistaken for an element step of the selector.
        for (void *n = end->next->first; n; n = static_cast<VezLink *>(n)->next) {
            DezIcsRec *s = static_cast<DezIcsRec *>(VxpmListObject(n));
            if (s->flags & DEZ_ICS_ATTRIBUTE) continue;
            if (!static_cast<VezLink *>(n)->next && VxsuIsEmptyStr(sc, s->ns) && VxsuIsEmptyStr(sc, s->local) && !s->flags) continue;
            s->flags |= DEZ_ICS_BELOW_WILDCARD;
        }
    }
    return 0;
}

uint32_t x_constraint(DezCtx *sc, VezNode *node, DezElemRec *decl, int32_t kind)
{
    VezMemCtx *m = x_mem(sc);
    DezCnstrRec *c = static_cast<DezCnstrRec *>(VezMemAlloc(m, DEZ_MT(CNSTR), 1, 1));
    c->kind = kind;
    DezNodeInfo(sc, node, &c->where);
    // The location outlives the load memory: the record stays with its document.
    if (c->where.source) c->where.source = VezMemStr0(m, c->where.source, strlen(c->where.source));
    if (c->where.entity) c->where.entity = DezStrDup(sc, m, c->where.entity, SIZE_MAX);
    // The root stands for the declared element and is made for its first constraint; later ones
    // add their branches to the same tree. DezElement has read the attributes by now, so the name
    // is known; an element with no name gets an empty one.
    if (!decl->constraintRoot) {
        decl->constraintRoot = x_step(sc, sc->curSchema->targetNs, decl->name ? decl->name : sc->emptyString);
        decl->constraintRoot->flags = DEZ_ICS_ROOT;
    }
    uint32_t kindKw = x_kindKw(kind);
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, kindKw, &i, &a);) {
        if (a.kw == DEZKW_name) {
            if (!VxpvIsNCName(sc->work, a.value)) {
                uint32_t rc = DezErrNode(sc, node, DEZERR_NCNAME, a.value);
                // A bad name ends a unique here, while a key or keyref is reported and still built
                // with that name.
                if (kind == 2) return rc;
            }
            c->name = a.value;
        } else if (a.kw == DEZKW_id) {
            VxsuAddID(sc, node, a.value);
        } else if (a.kw == DEZKW_refer) {
            if (!VxpvIsQName(sc->work, a.value)) DezErrNode(sc, node, DEZERR_QNAME, a.value);
            c->refer = a.value;
        }
    }
    if (!c->name) return DezErrNode(sc, node, DEZERR_NEEDS, DezKw(sc, DEZKW_name));
    if (kind == 1 && !c->refer) return DezErrNode(sc, node, DEZERR_NEEDS, DezKw(sc, DEZKW_refer));
    // A key or unique is declared here, so its name belongs to the target namespace. For a keyref,
    // ns and local are taken from refer and identify the constraint it points to; its own name
    // stays in c->name.
    if (kind != 1) {
        c->ns = sc->curSchema->targetNs;
        c->local = c->name;
    } else {
        size_t n = x_len(sc, c->refer), colon = n;
        for (size_t i = 0; i < n; ++i)
            if (DezAscii(sc, x_at(sc, c->refer, i)) == ':') {
                colon = i;
                break;
            }
        // Rejects an empty prefix or local part: ":k" has the colon at 0, and "p:" has it at 1
        // with n = 2. An empty refer falls here as well, because colon starts as n = 0.
        if (colon == 0 || colon + 1 == n) return DezErrNode(sc, node, DEZERR_QNAME, c->refer);
        // Without a prefix the reference follows the default namespace in scope at this node, as
        // QName values do in XML Schema. If there is no default, it means no namespace.
        if (colon == n) {
            XmlCtx *x = sc->work->xctx;
            const void *def = XmlDomTable(x)->GetDefaultNS(x, node);
            c->ns = def ? def : sc->emptyString;
            c->local = c->refer;
        } else {
            void *prefix = DezStrDup(sc, m, c->refer, colon);
            uint32_t rc = x_prefixNs(sc, node, prefix, &c->ns);
            if (rc) return rc;
            c->local = x_from(sc, c->refer, colon + 1);
        }
    }
    // The content is compiled before the constraint is listed on the element and registered, so
    // neither place sees a constraint that failed.
    uint32_t rc = DezConstraintContent(sc, node, decl->constraintRoot, c);
    if (rc) return rc;
    DezListAppend(sc, &decl->constraints, c);
    return VxsuAddConstraint(sc, node, c);
}

// ---- Complex types ----

enum : int { PosNone = 0, PosAnnotation = 1, PosContent = 2 };


// The base attribute of a derivation (and id); error 123 without one.
uint32_t x_baseAttr(DezCtx *sc, VezNode *node, uint32_t elemKw, DezTypeRec *t)
{
    bool base = false;
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, elemKw, &i, &a);) {
        if (a.kw == DEZKW_id) {
            VxsuAddID(sc, node, a.value);
        } else if (a.kw == DEZKW_base) {
            if (!VxpvIsQName(sc->work, a.value)) {
                DezErrNode(sc, node, DEZERR_QNAME, a.value);
            } else {
                t->baseName = a.value;
                base = true;
            }
        }
    }
    // An invalid base does not count as given, so it yields two messages: the bad QName first,
    // then the missing base. t->baseName is left untouched in that case.
    return base ? 0u : DezErrNode(sc, node, DEZERR_NO_BASE);
}

// Attribute uses, attribute group references and the attribute wildcard
// from the current child on; afterWildcard is the number reported for an
// element after the wildcard (0: the caller resumes after it).
uint32_t x_attrPhase(DezCtx *sc, DezTypeRec *t, VezNode **cur, DezElemRec *k, uint32_t parentKw, uint32_t afterWildcard)
{
    uint32_t rc = 0;
    bool wildcard = false;
    // cur is the caller's own child pointer and is moved along. The result of each advance is
    // tested at the top of the next round; if the advance fails and leaves *cur null, the loop
    // ends and the last return passes the error on.
    for (; *cur; rc = DezNextNode(sc, cur, &k, 1)) {
        if (rc) return rc;
        if (!*cur) break;
        VezNode *c = *cur;
        // The wildcard must be the last child. In simple content each element after it gets the
        // number in afterWildcard, and the loop runs to the end. With 0 the first one is reported
        // and left in *cur, so that the caller's own advance steps over it.
        if (wildcard) {
            if (afterWildcard) {
                DezErrNode(sc, c, afterWildcard, DezKw(sc, parentKw));
                continue;
            }
            DezErrNode(sc, c, DEZERR_NOT_ALLOWED, DezKw(sc, parentKw), x_qname(sc, c));
            return 0;
        }
        if (k->kindCode == DEZK_ATTRIBUTE) {
            DezAttrRec *r = nullptr;
            if ((rc = DezAttribute(sc, 0, c, &r))) return rc;
            // Marks a use written inside a complex type; uses inside an attribute group get 0 in
            // DezAttributeGroup.
            r->scope = 2;
            DezListAppend(sc, &t->attrUses, r);
        } else if (k->kindCode == DEZK_ATTRIBUTEGROUP) {
            DezAtgrpRec *g = nullptr;
            if ((rc = DezAttributeGroup(sc, 0, c, &g))) return rc;
            DezListAppend(sc, &t->attrGroupRefs, g);
        } else if (k->kindCode == DEZK_ANYATTRIBUTE) {
            if ((rc = DezAnyAttribute(sc, c, &t->localAttrWildcard))) return rc;
            wildcard = true;
        } else {
            DezErrNode(sc, c, DEZERR_NOT_ALLOWED, DezKw(sc, parentKw), x_qname(sc, c));
        }
    }
    return rc;
}

// Takes at most one particle at the current child, then hands the remaining siblings to
// x_attrPhase. *cur comes back null when the children are used up, or on a stray element after the
// wildcard. k is passed by value, so the caller's own k is stale until its next DezNextNode.
uint32_t DezComplexCP(DezCtx *sc, DezTypeRec *t, DezElemRec *k, VezNode **cur, int *hasParticle, int inRedefine)
{
    uint32_t model = DezModelOf(k->kindCode);
    uint32_t rc = 0;
    if (model || k->kindCode == DEZK_GROUP) {
        void *held = nullptr;
        uint32_t kind = model;
        if (model) {
            DezAllRec *m = nullptr;
            if ((rc = DezAllElemInfoItem(sc, model, *cur, &m, inRedefine, 2))) return rc;
            held = m;
            // A model group without particles is still added to the type's particles below, but
            // does not count as content: an empty sequence leaves hasParticle at 0. A group
            // reference always counts, since its members are not known until it is resolved.
            if (m && VxpmListCount(m->particles)) *hasParticle = 1;
        } else {
            DezGrpRec *g = nullptr;
            if ((rc = DezGroup(sc, 0, *cur, &g, inRedefine))) return rc;
            held = g;
            kind = DEZ_CP_GROUP;
            *hasParticle = 1;
        }
        if (held) {
            DezCpRec *p = static_cast<DezCpRec *>(VezMemAlloc(x_mem(sc), DEZ_MT(CP), 1, 1));
            p->kind = kind;
            p->held = held;
            DezListAppend(sc, &t->particles, p);
        }
        if ((rc = DezNextNode(sc, cur, &k, 1))) return rc;
        if (!*cur) return 0;
    }
    return x_attrPhase(sc, t, cur, k, DEZKW_complexType, 0);
}

uint32_t DezComplexRestrictExtend(DezCtx *sc, VezNode *node, DezElemRec *kind, DezTypeRec *t, int inRedefine)
{
    uint32_t elemKw = kind->kindCode == DEZK_RESTRICTION ? DEZKW_restriction : DEZKW_extension;
    uint32_t rc = x_baseAttr(sc, node, elemKw, t);
    if (rc) return rc;
    int hasParticle = 0;
    bool seen = false;
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        if (k->kindCode == DEZK_ANNOTATION) {
            if (seen) DezErrNode(sc, c, DEZERR_ANNOT_FIRST, x_qname(sc, node));
            DezAnnotation(sc, c);
        } else {
            uint32_t r = DezComplexCP(sc, t, k, &c, &hasParticle, inRedefine);
            if (r) return r;
            // DezComplexCP usually consumes all siblings, and there is then no node left from
            // which to advance.
            if (!c) break;
        }
        seen = true;
    }
    // Content 4 stands for no particle found. Mixed content, 3, must survive, because a mixed type
    // without particles still allows text.
    if (!hasParticle && t->content != 3) t->content = 4;
    return rc;
}

uint32_t DezComplexContent(DezCtx *sc, VezNode *node, DezTypeRec *t, int inRedefine)
{
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, DEZKW_complexContent, &i, &a);) {
        uint32_t v = 0;
        if (a.kw == DEZKW_mixed) {
            // The attributes are read before the children so that DezComplexRestrictExtend already
            // sees mixed content and does not turn it into 4.
            if (x_bool(sc, a, node, &v) && v) t->content = 3;
        } else if (a.kw == DEZKW_id) {
            VxsuAddID(sc, node, a.value);
        }
    }
    int pos = PosNone;
    bool derived = false;
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        if (k->kindCode == DEZK_ANNOTATION) {
            if (pos != PosNone) DezErrNode(sc, c, DEZERR_ANNOT_FIRST, x_qname(sc, node));
            DezAnnotation(sc, c);
            if (pos == PosNone) pos = PosAnnotation;
        } else if (k->kindCode == DEZK_RESTRICTION || k->kindCode == DEZK_EXTENSION) {
            if (derived) DezErrNode(sc, c, DEZERR_SECOND, x_qname(sc, node));
            // Must be set before the derivation is read as well as its base, since the element
            // kind is known only here and the callee stores no method.
            t->method = k->kindCode == DEZK_RESTRICTION ? DEZ_DRV_RESTRICTION : DEZ_DRV_EXTENSION;
            uint32_t r = DezComplexRestrictExtend(sc, c, k, t, inRedefine);
            if (r) return r;
            derived = true;
            pos = PosContent;
        } else {
            DezErrNode(sc, node, DEZERR_NOT_ALLOWED, DezKw(sc, DEZKW_complexContent), x_qname(sc, c));
            pos = PosContent;
        }
    }
    // Success needs one derivation that was built. Stray children were merely reported, so a
    // complexContent holding nothing else also gets the missing-derivation error.
    if (derived) return 0;
    return DezErrNode(sc, node, DEZERR_NO_DERIV, DezKw(sc, DEZKW_complexContent));
}

uint32_t DezRestrictSimpleContent(DezCtx *sc, VezNode *node, DezElemRec *, DezTypeRec *t)
{
    uint32_t rc = x_baseAttr(sc, node, DEZKW_restriction, t);
    if (rc) return rc;
    bool seen = false, typeOrFacet = false;
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        uint32_t kind = k->kindCode;
        // The first attribute-like child ends the facet part. c and k stay on it, and x_attrPhase
        // takes over from exactly there; advancing first would lose that attribute.
        if (kind == DEZK_ATTRIBUTE || kind == DEZK_ATTRIBUTEGROUP || kind == DEZK_ANYATTRIBUTE) break;
        if (kind == DEZK_ANNOTATION) {
            if (seen) DezErrNode(sc, c, DEZERR_ANNOT_FIRST, x_qname(sc, node));
            DezAnnotation(sc, c);
        } else if (kind == DEZK_SIMPLETYPE) {
            if (typeOrFacet) DezErrNode(sc, c, DEZERR_SECOND, x_qname(sc, node));
            typeOrFacet = true;
            DezTypeRec *b = nullptr;
            uint32_t r = DezSimple(sc, c, &b);
            if (r) return r;
            // An inline simpleType gives the base as a ready record, next to the baseName that
            // x_baseAttr has already required. The flag tells later code that the type came from a
            // child.
            t->base = b;
            t->flags |= DEZ_TYF_SIMPLE_TYPE_CHILD;
        } else if (kind >= DEZK_FACET_FIRST && kind <= DEZK_FACET_LAST) {
            typeOrFacet = true;
            uint32_t r = DezFacetComponent(sc, t, c);
            if (r) return r;
        } else {
            DezErrNode(sc, c, DEZERR_NOT_ALLOWED, DezKw(sc, DEZKW_restriction), x_qname(sc, c));
        }
        seen = true;
    }
    if (rc) return rc;
    // The facets are checked against each other after the last one has been read, because they may
    // come in any order.
    rc = DezFacetConstraints(sc, t);
    if (!c) return rc;
    return x_attrPhase(sc, t, &c, k, DEZKW_restriction, DEZERR_AFTER_ANYATTR);
}

uint32_t DezExtendSimpleContent(DezCtx *sc, VezNode *node, DezElemRec *, DezTypeRec *t)
{
    uint32_t rc = x_baseAttr(sc, node, DEZKW_extension, t);
    if (rc) return rc;
    bool seen = false;
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        uint32_t kind = k->kindCode;
        if (kind == DEZK_ANNOTATION) {
            if (seen) DezErrNode(sc, c, DEZERR_ANNOT_FIRST, x_qname(sc, node));
            DezAnnotation(sc, c);
            seen = true;
            continue;
        }
        if (kind != DEZK_ATTRIBUTE && kind != DEZK_ATTRIBUTEGROUP && kind != DEZK_ANYATTRIBUTE)
            return DezErrNode(sc, node, DEZERR_NOT_ALLOWED, DezKw(sc, DEZKW_extension), x_qname(sc, c));
        // From the first attribute-like child on, x_attrPhase reads everything that is left, so
        // the loop itself deals with annotations alone.
        return x_attrPhase(sc, t, &c, k, DEZKW_extension, DEZERR_AFTER_ANYATTR);
    }
    return rc;
}

uint32_t DezSimpleContent(DezCtx *sc, VezNode *node, DezTypeRec *t)
{
    // Simple content replaces whatever the mixed attribute of the complexType had set, since that
    // attribute was read earlier.
    t->content = 2;
    t->flags |= DEZ_TYF_SIMPLE_CONTENT;
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, DEZKW_simpleContent, &i, &a);) {
        if (a.kw == DEZKW_id) VxsuAddID(sc, node, a.value);
    }
    int pos = PosNone;
    bool derived = false;
    uint32_t last = 0;
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        if (k->kindCode == DEZK_ANNOTATION) {
            if (pos != PosNone) DezErrNode(sc, c, DEZERR_ANNOT_FIRST, x_qname(sc, node));
            DezAnnotation(sc, c);
            if (pos == PosNone) pos = PosAnnotation;
        } else if (k->kindCode == DEZK_RESTRICTION || k->kindCode == DEZK_EXTENSION) {
            if (derived) DezErrNode(sc, c, DEZERR_SECOND, x_qname(sc, node));
            derived = true;
            pos = PosContent;
            if (k->kindCode == DEZK_RESTRICTION) {
                t->method = DEZ_DRV_RESTRICTION;
                last = DezRestrictSimpleContent(sc, c, k, t);
            } else {
                t->method = DEZ_DRV_EXTENSION;
                last = DezExtendSimpleContent(sc, c, k, t);
            }
            if (last) return last;
        } else {
            return DezErrNode(sc, node, DEZERR_NOT_ALLOWED, DezKw(sc, DEZKW_simpleContent), x_qname(sc, c));
        }
    }
    if (rc) return rc;
    if (!derived) return DezErrNode(sc, node, DEZERR_NO_DERIV, DezKw(sc, DEZKW_simpleContent));
    return last;
}

}  // namespace

// ---- Element declarations ----

uint32_t DezElement(DezCtx *sc, VezNode *node, int global, DezElemRec **out, int inRedefine)
{
    DezSchemaRec *s = sc->curSchema;
    DezElemRec *e = static_cast<DezElemRec *>(VezMemAlloc(x_mem(sc), DEZ_MT(ELEM), 1, 1));
    e->doc = s->doc;
    e->node = node;
    // These are the values of an element without occurrence attributes, and form, final and block
    // start from the schema's defaults. They have to be in place before the loop, which overwrites
    // just what the element states itself.
    e->minOccurs = e->maxOccurs = 1;
    e->form = s->elemFormDefault;
    e->final = s->finalDefault;
    e->block = s->blockDefault;
    if (global) e->flags |= DEZ_EF_GLOBAL;
    bool formGiven = false, nillableGiven = false;
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, DEZKW_element, &i, &a);) {
        uint32_t v = 0;
        int32_t form = 0;
        switch (a.kw) {
        case DEZKW_abstract:
            if (x_bool(sc, a, node, &v) && v) e->flags |= DEZ_EF_ABSTRACT;
            break;
        case DEZKW_id: VxsuAddID(sc, node, a.value); break;
        case DEZKW_final: DezDerivationSetAttr(sc, a, node, DEZKW_final, DEZ_DRV_RESTRICTION | DEZ_DRV_EXTENSION, &e->final); break;
        case DEZKW_block:
            DezDerivationSetAttr(sc, a, node, DEZKW_block, DEZ_DRV_RESTRICTION | DEZ_DRV_SUBSTITUTION | DEZ_DRV_EXTENSION,
                       &e->block);
            break;
        case DEZKW_fixed: e->fixed = a.value; break;
        case DEZKW_default: e->deflt = a.value; break;
        case DEZKW_substitutionGroup:
            // An attribute that is allowed by name but not at this level is reported and its value
            // dropped. The same is done for ref and the occurrence bounds on a global element.
            if (!global) DezErrNode(sc, a.attr, DEZERR_NOT_HERE, a.qname);
            else e->substGroup = a.value;
            break;
        case DEZKW_form:
            if (!VxsuEnumLookup(sc, a.value, &form, sc->formTab, sc->formCount)) {
                DezErrNode(sc, a.attr, DEZERR_FORM, DezKw(sc, DEZKW_form), a.value);
            } else {
                e->form = form;
                formGiven = true;
            }
            break;
        case DEZKW_maxOccurs: case DEZKW_minOccurs:
            if (global) {
                DezErrNode(sc, a.attr, DEZERR_NOT_HERE, a.qname);
            } else if (!DezReadOccurs(sc, a.value, a.kw == DEZKW_maxOccurs, &v)) {
                DezErrNode(sc, a.attr, DEZERR_OCCURS, DezKw(sc, static_cast<uint32_t>(a.kw)), a.value);
            } else if (a.kw == DEZKW_maxOccurs) {
                e->maxOccurs = v;
            } else {
                e->minOccurs = v;
            }
            break;
        case DEZKW_name:
            if (!VxpvIsNCName(sc->work, a.value)) DezErrNode(sc, node, DEZERR_NCNAME, a.value);
            // A malformed name is reported but kept, so that the element does not also fail for
            // having no name. Malformed ref and type values are dropped, as they would have to be
            // resolved later.
            e->name = a.value;
            break;
        case DEZKW_nillable:
            nillableGiven = true;
            if (x_bool(sc, a, node, &v) && v) e->flags |= DEZ_EF_NILLABLE;
            break;
        case DEZKW_ref:
            if (global) DezErrNode(sc, a.attr, DEZERR_NOT_HERE, a.qname);
            else if (!VxpvIsQName(sc->work, a.value)) DezErrNode(sc, node, DEZERR_QNAME, a.value);
            else e->ref = a.value;
            break;
        case DEZKW_type:
            if (!VxpvIsQName(sc->work, a.value)) DezErrNode(sc, node, DEZERR_QNAME, a.value);
            else e->typeName = a.value;
            break;
        }
    }
    // Checks across attributes wait until all have been read, since attributes come in no fixed
    // order. The findings on a reference are reported and building goes on; an element with
    // neither name nor ref is given up.
    if (!global && e->ref) {
        if (e->fixed || e->deflt || formGiven || nillableGiven || e->typeName) DezErrNode(sc, node, DEZERR_REF_ATTRS);
        if (e->name) DezErrNode(sc, node, DEZERR_NAME_REF);
    } else if (!e->name) {
        return DezErrNode(sc, node, DEZERR_NEEDS, DezKw(sc, DEZKW_name));
    }
    if (e->deflt && e->fixed) DezErrNode(sc, node, DEZERR_DEF_FIXED);
    // The default takes part in the comparison: minOccurs="2" alone leaves the maximum at 1 and is
    // an error.
    if (e->maxOccurs < e->minOccurs) DezErrNode(sc, node, DEZERR_MAX_MIN);
    DezTypeRec *anon = nullptr;
    uint32_t rc = DezElementContent(sc, e, node, &anon, inRedefine);
    if (rc) return rc;
    if (anon) e->type = anon;
    // An element that states no type at all gets the any type. A reference takes its type from the
    // element it names, and a member of a substitution group from its head, so both are left
    // without one here.
    if (!e->typeName && !e->type && !e->substGroup && !e->ref) e->type = sc->anyTypeDef;
    // Form 1 is the qualified form. An unqualified local element belongs to no namespace and is
    // therefore attached to the schema that holds such names.
    e->schema = global || e->form == 1 ? s : sc->noNsSchema;
    *out = e;
    return 0;
}

uint32_t DezElementContent(DezCtx *sc, DezElemRec *decl, VezNode *node, DezTypeRec **out, int inRedefine)
{
    *out = nullptr;
    // An inline type would compete with a type attribute or a reference. Where it is not allowed
    // it is reported and its subtree is not built, so *out stays null.
    bool allowed = !decl->typeName && !decl->ref;
    bool seen = false, typed = false, constrained = false;
    const void *who = decl->name ? decl->name : decl->ref;
    DezNoCharData(sc, node);
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        uint32_t kind = k->kindCode;
        if (kind == DEZK_ANNOTATION) {
            if (seen) DezErrNode(sc, c, DEZERR_ANNOT_FIRST, x_qname(sc, node));
            DezAnnotation(sc, c);
        } else if (kind == DEZK_SIMPLETYPE || kind == DEZK_COMPLEXTYPE) {
            // An inline type may appear once and must come before the key, keyref and unique
            // children. The error does not stop the build: a second allowed type replaces the
            // first in *out.
            if (typed || constrained) DezErrNode(sc, c, DEZERR_PLACE, k->name, who);
            typed = true;
            if (!allowed) {
                DezErrNode(sc, c, DEZERR_TYPE_HERE);
            } else {
                DezTypeRec *t = nullptr;
                uint32_t r = kind == DEZK_SIMPLETYPE ? DezSimple(sc, c, &t) : DezComplex(sc, c, &t, inRedefine);
                if (r) return r;
                *out = t;
            }
        } else if (kind == DEZK_KEY || kind == DEZK_KEYREF || kind == DEZK_UNIQUE) {
            if (decl->ref) DezErrNode(sc, c, DEZERR_PLACE, k->name, who);
            constrained = true;
            uint32_t r = kind == DEZK_KEY ? DezKey(sc, c, decl) : kind == DEZK_KEYREF ? DezKeyRef(sc, c, decl)
                                                                                        : DezUnique(sc, c, decl);
            if (r) return r;
        } else {
            DezErrNode(sc, c, DEZERR_PLACE, k->name, who);
        }
        seen = true;
    }
    return rc;
}

uint32_t DezKey(DezCtx *sc, VezNode *node, DezElemRec *decl) { return x_constraint(sc, node, decl, 0); }

uint32_t DezKeyRef(DezCtx *sc, VezNode *node, DezElemRec *decl) { return x_constraint(sc, node, decl, 1); }

uint32_t DezUnique(DezCtx *sc, VezNode *node, DezElemRec *decl) { return x_constraint(sc, node, decl, 2); }

// ---- Attributes, attribute groups, wildcards ----

uint32_t DezAttribute(DezCtx *sc, int global, VezNode *node, DezAttrRec **out)
{
    DezSchemaRec *s = sc->curSchema;
    DezAttrRec *r = static_cast<DezAttrRec *>(VezMemAlloc(x_mem(sc), DEZ_MT(ATTR), 1, 1));
    r->node = node;
    // The schema's default stands until a form attribute replaces it. formGiven records that the
    // attribute was written, because a reference must not carry one even if it repeats the
    // default.
    r->form = s->attrFormDefault;
    if (global) r->flags |= DEZ_AF_GLOBAL;
    bool formGiven = false;
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, DEZKW_attribute, &i, &a);) {
        int32_t v = 0;
        switch (a.kw) {
        case DEZKW_form:
            if (!VxsuEnumLookup(sc, a.value, &v, sc->formTab, sc->formCount)) {
                DezErrNode(sc, a.attr, DEZERR_FORM, DezKw(sc, DEZKW_form), a.value);
            } else {
                r->form = v;
                formGiven = true;
            }
            break;
        case DEZKW_name:
            if (!VxpvIsNCName(sc->work, a.value)) DezErrNode(sc, a.attr, DEZERR_NCNAME, a.value);
            r->name = a.value;
            break;
        case DEZKW_ref:
            if (global) DezErrNode(sc, a.attr, DEZERR_NOT_HERE, a.qname);
            else if (!VxpvIsQName(sc->work, a.value)) DezErrNode(sc, a.attr, DEZERR_QNAME, a.value);
            else r->ref = a.value;
            break;
        case DEZKW_type:
            if (!VxpvIsQName(sc->work, a.value)) DezErrNode(sc, a.attr, DEZERR_QNAME, a.value);
            else r->typeName = a.value;
            break;
        case DEZKW_use:
            if (!VxsuEnumLookup(sc, a.value, &v, sc->useTab, sc->useCount)) DezErrNode(sc, a.attr, DEZERR_USE, a.value);
            else if (global) DezErrNode(sc, a.attr, DEZERR_NOT_HERE, a.qname);
            else r->use = v;
            break;
        case DEZKW_default: case DEZKW_fixed: {
            // Just the text is stored; the attribute's type may still be an unresolved name, so no
            // typed value can be made yet.
            DezValRec *val = static_cast<DezValRec *>(VezMemAlloc(x_mem(sc), DEZ_MT(VAL), 1, 1));
            val->text = a.value;
            if (a.kw == DEZKW_default) r->deflt = val;
            else r->fixed = val;
            break;
        }
        case DEZKW_id: VxsuAddID(sc, node, a.value); break;
        }
    }
    // Worked out after the loop because form may follow name. A global attribute takes the target
    // namespace whatever its form, a local one only when qualified. A reference without a name
    // gets no namespace here.
    if (r->name) r->ns = global || r->form == 1 ? s->targetNs : static_cast<const void *>(sc->emptyString);
    if (r->deflt && r->fixed) DezErrNode(sc, node, DEZERR_DEF_FIXED);
    // A default makes sense for an optional attribute alone. Optional is 0, the value that use has
    // when it is not written.
    if (r->deflt && r->use != 0) DezErrNode(sc, node, DEZERR_DEF_USE);
    if (global) {
        // Unlike DezElement, a missing name is reported without giving up, so the record still
        // reaches the caller and its children are checked too.
        if (!r->name) DezErrNode(sc, node, DEZERR_NAME_REF);
    } else if (r->ref) {
        if (r->typeName || formGiven) DezErrNode(sc, node, DEZERR_ATTR_REF);
        if (r->name) DezErrNode(sc, node, DEZERR_NAME_REF);
    } else if (!r->name) {
        DezErrNode(sc, node, DEZERR_NAME_REF);
    }
    bool allowed = !r->ref && !r->typeName;
    bool simple = false, annotation = false;
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        if (k->kindCode == DEZK_ANNOTATION) {
            if (simple || annotation) DezErrNode(sc, c, DEZERR_ANNOT_FIRST, x_qname(sc, node));
            annotation = true;
            DezAnnotation(sc, c);
        } else if (k->kindCode == DEZK_SIMPLETYPE) {
            if (simple) DezErrNode(sc, c, DEZERR_PLACE, DezKw(sc, DEZKW_simpleType), x_qname(sc, node));
            simple = true;
            if (!allowed) {
                DezErrNode(sc, c, DEZERR_TYPE_HERE);
            } else {
                DezTypeRec *t = nullptr;
                uint32_t res = DezSimple(sc, c, &t);
                if (res) return res;
                r->type = t;
            }
        } else {
            DezErrNode(sc, c, DEZERR_PLACE, k->name, x_qname(sc, node));
        }
    }
    if (rc) return rc;
    *out = r;
    return 0;
}

uint32_t DezAttributeGroup(DezCtx *sc, int global, VezNode *node, DezAtgrpRec **out)
{
    // Attribute groups nest through the call below, so the depth is limited before anything is
    // allocated.
    if (DezTooDeep(sc, node)) return DEZERR_INTERNAL;
    VezMemCtx *m = x_mem(sc);
    DezAtgrpRec *g = static_cast<DezAtgrpRec *>(VezMemAlloc(m, DEZ_MT(ATGRP), 1, 1));
    // The two lists are part of the record itself and have to be set up before the first append.
    DezListInit(&g->attrUses, m);
    DezListInit(&g->attrGroupRefs, m);
    g->node = node;
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, DEZKW_attributeGroup, &i, &a);) {
        if (a.kw == DEZKW_name) {
            if (!VxpvIsNCName(sc->work, a.value)) DezErrNode(sc, node, DEZERR_NCNAME, a.value);
            g->name = a.value;
        } else if (a.kw == DEZKW_ref) {
            if (!VxpvIsQName(sc->work, a.value)) DezErrNode(sc, node, DEZERR_QNAME, a.value);
            else g->ref = a.value;
        } else if (a.kw == DEZKW_id) {
            VxsuAddID(sc, node, a.value);
        }
    }
    // A global group needs a name and no ref, a local one needs a ref. Each failure ends the build
    // here, before any child is read. The third test gives a local group that has a name but no
    // ref a message of its own; without it the general one below would apply.
    if (global && g->ref) return DezErrNode(sc, node, DEZERR_GLOBAL_REF, DezKw(sc, DEZKW_attributeGroup));
    if (global && !g->name) return DezErrNode(sc, node, DEZERR_NEEDS, DezKw(sc, DEZKW_name));
    if (!global && !g->ref && g->name) return DezErrNode(sc, node, DEZERR_LOCAL_NO_REF, DezKw(sc, DEZKW_attributeGroup));
    if (!global && !g->ref) return DezErrNode(sc, node, DEZERR_NEEDS, DezKw(sc, DEZKW_ref));
    bool seen = false, wildcard = false;
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        uint32_t kind = k->kindCode;
        if (kind == DEZK_ANNOTATION) {
            if (seen) DezErrNode(sc, c, DEZERR_ANNOT_FIRST, x_qname(sc, node));
            DezAnnotation(sc, c);
        } else if (kind == DEZK_ATTRIBUTE || kind == DEZK_ATTRIBUTEGROUP) {
            if (g->ref) {
                DezErrNode(sc, node, DEZERR_GROUP_REF_KIDS);
            } else if (kind == DEZK_ATTRIBUTE) {
                DezAttrRec *r = nullptr;
                if ((rc = DezAttribute(sc, 0, c, &r))) return rc;
                // A use inside a group belongs to no complex type yet, hence 0 and not the 2 given
                // by x_attrPhase.
                r->scope = 0;
                VxpmListAppendObject(&g->attrUses, r);
            } else {
                DezAtgrpRec *ref = nullptr;
                if ((rc = DezAttributeGroup(sc, 0, c, &ref))) return rc;
                VxpmListAppendObject(&g->attrGroupRefs, ref);
            }
        } else if (kind == DEZK_ANYATTRIBUTE) {
            if (wildcard) DezErrNode(sc, c, DEZERR_PLACE, DezKw(sc, DEZKW_anyAttribute), x_qname(sc, node));
            wildcard = true;
            if ((rc = DezAnyAttribute(sc, c, &g->attrWildcard))) return rc;
        } else {
            DezErrNode(sc, node, DEZERR_NOT_ALLOWED, DezKw(sc, DEZKW_attributeGroup), x_qname(sc, c));
        }
        seen = true;
    }
    if (rc) return rc;
    *out = g;
    return 0;
}

namespace {

// The wildcard of anyAttribute and any; occurs: the element wildcard's
// bounds are read.
uint32_t x_wildcard(DezCtx *sc, VezNode *node, DezAnyRec **out, bool occurs)
{
    // The element keyword decides which attributes the loop gets to see, so anyAttribute keeps
    // both bounds at 1.
    uint32_t elemKw = occurs ? DEZKW_any : DEZKW_anyAttribute;
    DezAnyRec *w = static_cast<DezAnyRec *>(VezMemAlloc(x_mem(sc), DEZ_MT(ANY), 1, 1));
    w->minOccurs = w->maxOccurs = 1;
    // Kept with the wildcard because its namespace list can refer to the target namespace by
    // keyword and has to be read against it.
    w->targetNs = sc->curSchema->targetNs;
    // The list used when no namespace attribute is given. As it is in place beforehand, the
    // parsing step below handles the absent and the written case alike.
    w->nsText = DezKw(sc, DEZKW_NS_ANY);
    w->doc = sc->curSchema->doc;
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, elemKw, &i, &a);) {
        int32_t v = 0;
        uint32_t u = 0;
        if (a.kw == DEZKW_namespace) {
            w->nsText = a.value;
        } else if (a.kw == DEZKW_processContents) {
            if (!VxsuEnumLookup(sc, a.value, &v, sc->processTab, sc->processCount))
                DezErrNode(sc, a.attr, DEZERR_PROCESS, a.value);
            else w->process = v;
        } else if (a.kw == DEZKW_id) {
            VxsuAddID(sc, node, a.value);
        } else if (a.kw == DEZKW_minOccurs || a.kw == DEZKW_maxOccurs) {
            if (!DezReadOccurs(sc, a.value, a.kw == DEZKW_maxOccurs, &u))
                DezErrNode(sc, a.attr, DEZERR_OCCURS, DezKw(sc, static_cast<uint32_t>(a.kw)), a.value);
            else if (a.kw == DEZKW_maxOccurs) w->maxOccurs = u;
            else w->minOccurs = u;
        }
    }
    if (occurs && w->maxOccurs < w->minOccurs) DezErrNode(sc, node, DEZERR_MAX_MIN);
    // Turns the namespace text into its parsed form, by the variant that fits the text encoding.
    // It runs after the loop, when nsText is final and targetNs is set. A bad list is reported,
    // and the wildcard is still returned.
    if (sc->isUtf16 ? VxsuUNamespaceAttr(sc, w) : VxsuNamespaceAttr(sc, w))
        DezErrNode(sc, node, DEZERR_FORM, DezKw(sc, DEZKW_namespace), w->nsText);
    bool annotation = false;
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        if (k->kindCode == DEZK_ANNOTATION && !annotation) annotation = true;
        else if (k->kindCode == DEZK_ANNOTATION) DezErrNode(sc, c, DEZERR_PLACE, k->name, x_qname(sc, node));
        else DezErrNode(sc, c, DEZERR_NOT_ALLOWED, DezKw(sc, elemKw), k->name);
    }
    if (rc) return rc;
    *out = w;
    return 0;
}

}  // namespace

// field is the address of the owner's slot. It is written on success alone, so after an error the
// slot keeps what it had.
uint32_t DezAnyAttribute(DezCtx *sc, VezNode *node, DezAnyRec **field) { return x_wildcard(sc, node, field, false); }

uint32_t DezAnyElemInfoItem(DezCtx *sc, VezNode *node, DezAnyRec **out) { return x_wildcard(sc, node, out, true); }

// ---- Complex types ----

uint32_t DezComplex(DezCtx *sc, VezNode *node, DezTypeRec **out, int inRedefine)
{
    DezSchemaRec *s = sc->curSchema;
    DezTypeRec *t = static_cast<DezTypeRec *>(VezMemAlloc(x_mem(sc), DEZ_MT(TYPE), 1, 1));
    t->kind = DEZ_TYPE_COMPLEX;
    // A type without a name attribute keeps this placeholder, so name is set for anonymous types
    // too.
    t->name = DezKw(sc, DEZKW_ANON_COMPLEX);
    t->node = node;
    t->doc = s->doc;
    t->final = s->finalDefault;
    t->block = s->blockDefault;
    // content starts at 1. Mixed makes it 3, simpleContent sets 2, and a type found to have no
    // particle gets 4 unless it is mixed.
    t->content = 1;
    DezListInit(&t->enums, s->doc->mem);
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, DEZKW_complexType, &i, &a);) {
        uint32_t v = 0;
        switch (a.kw) {
        case DEZKW_abstract:
            if (x_bool(sc, a, node, &v) && v) t->flags |= DEZ_TYF_ABSTRACT;
            break;
        case DEZKW_block:
            DezDerivationSetAttr(sc, a, node, DEZKW_block, DEZ_DRV_RESTRICTION | DEZ_DRV_EXTENSION, &t->block);
            break;
        case DEZKW_final:
            DezDerivationSetAttr(sc, a, node, DEZKW_final, DEZ_DRV_RESTRICTION | DEZ_DRV_EXTENSION, &t->final);
            break;
        case DEZKW_name:
            if (!VxpvIsNCName(sc->work, a.value)) DezErrNode(sc, node, DEZERR_NCNAME, a.value);
            t->name = a.value;
            break;
        case DEZKW_id: VxsuAddID(sc, node, a.value); break;
        case DEZKW_mixed:
            if (x_bool(sc, a, node, &v) && v) t->content = 3;
            break;
        }
    }
    int pos = PosNone;
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        uint32_t kind = k->kindCode;
        if (kind == DEZK_ANNOTATION) {
            if (pos != PosNone) DezErrNode(sc, c, DEZERR_ANNOT_FIRST, x_qname(sc, node));
            DezAnnotation(sc, c);
            if (pos == PosNone) pos = PosAnnotation;
            continue;
        }
        // The content is a single child, or one particle with its attributes, which DezComplexCP
        // consumes in one call. Arriving here again means an extra child; it is reported and still
        // read.
        if (pos == PosContent) DezErrNode(sc, c, DEZERR_SECOND, x_qname(sc, node));
        pos = PosContent;
        uint32_t r = 0;
        if (kind == DEZK_COMPLEXCONTENT) {
            r = DezComplexContent(sc, c, t, inRedefine);
        } else if (kind == DEZK_SIMPLECONTENT) {
            r = DezSimpleContent(sc, c, t);
        } else {
            int hasParticle = 0;
            // c is passed by address and moves past all children that were read. When it comes
            // back null the loop has to stop before the next advance.
            r = DezComplexCP(sc, t, k, &c, &hasParticle, inRedefine);
            if (!hasParticle && t->content != 3) t->content = 4;
        }
        if (r) return r;
        if (!c) break;
    }
    if (rc) return rc;
    // Catches a type without any content child, such as an empty complexType, for which the loop
    // never reached the assignment of 4. A type with a base is excluded, as its derivation has
    // settled the content.
    if (!t->particles && !t->baseName && t->content == 1) t->content = 4;
    *out = t;
    return 0;
}
