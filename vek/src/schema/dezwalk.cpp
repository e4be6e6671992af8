// The walk over the children of a schema element, the attribute walk every
// builder shares, schema locations, and the top-level elements that are no
// components of their own: notation, include and import, with the load
// entry points for referenced documents and for applications.
#include <cstring>

#include "vekschemaint.h"

namespace {

VezNode *x_attrAt(VezNode *el, uint32_t i) { return VezGetChildNode(VezGetAttributes(el), i); }

bool x_hasColon(const DezCtx *sc, const void *s)
{
    // The colon is taken in the schema's own character set, so the units can be compared without
    // converting the text.
    uint32_t colon = DezUnit(sc, ':');
    if (!s) return false;
    if (sc->isUtf16) {
        for (const uint16_t *p = static_cast<const uint16_t *>(s); *p; ++p)
            if (*p == colon) return true;
    } else {
        for (const uint8_t *p = static_cast<const uint8_t *>(s); *p; ++p)
            if (*p == colon) return true;
    }
    return false;
}

// The local name of a schema element looked up among the declarations of
// the schema elements.
DezElemRec *x_schemaElem(const DezCtx *sc, const void *local)
{
    // Null while the table of schema elements does not exist, as well as for an unknown name.
    if (!sc->schemaElems || !local) return nullptr;
    void *v = sc->isUtf16 ? VezHashFind2(sc->schemaElems, static_cast<const uint16_t *>(local))
                      : VezHashFind(sc->schemaElems, static_cast<const char *>(local));
    return static_cast<DezElemRec *>(v);
}

// Include, import and notation hold one annotation at most, passed over
// unread, and no character data; any other element, a second annotation
// and text are reported and the walk goes on.
uint32_t x_onlyAnnotations(DezCtx *sc, VezNode *node, uint32_t elemKw)
{
    // Errors reported inside the loop do not set rc; only a failure of DezNextNode stops it. The
    // keyword names the surrounding element in the messages.
    DezNoCharData(sc, node);
    VezNode *c = VezGetFirstChild(node);
    DezElemRec *k = nullptr;
    bool annotation = false;
    // Without advance the first child itself is a candidate; the call at the foot of the loop
    // passes 1 to step past the current one.
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    while (!rc && c) {
        if (k->kindCode != DEZK_ANNOTATION) DezErrNode(sc, c, DEZERR_NOT_ALLOWED, DezKw(sc, elemKw), k->name);
        else if (annotation) DezErrNode(sc, c, DEZERR_PLACE, k->name, DezConv2Schema(sc, VezGetNodeName(node)));
        annotation = true;
        rc = DezNextNode(sc, &c, &k, 1);
    }
    return rc;
}


}  // namespace

// The location of a referenced document: absolute against the location of
// the document that names it, so that one document is one location
// however it is written.
uint32_t DezAbsLocation(DezCtx *sc, const void *written, const void **out)
{
    *out = written;
    // The result is the location as written unless it can be resolved, so a failure here shows up
    // only when the document is opened.
    const char *base = nullptr;
    char *baseCopy = nullptr;
    if (sc->curSchema && sc->curSchema->location) {
        // UTF-16 locations need native copies, which are released below. Single-byte ones are used
        // in place, and both copy pointers then stay null.
        if (sc->isUtf16) base = baseCopy = DezToNative(sc, sc->curSchema->location);
        else base = static_cast<const char *>(sc->curSchema->location);
    }
    char *loc = sc->isUtf16 ? DezToNative(sc, written) : nullptr;
    const char *rel = sc->isUtf16 ? loc : static_cast<const char *>(written);
    char abs[XML_URL_MAX];
    bool ok = rel && DezResolveLocation(base, rel, abs);
    XmlCtx *x = sc->work->xctx;
    // Stored in the memory of the schema document, because the location is used long after the
    // local buffer is gone.
    if (ok) *out = sc->isUtf16 ? DezFromNative(sc, sc->curSchema->doc->mem, abs)
                           : VezMemStr0(sc->curSchema->doc->mem, abs, strlen(abs));
    TavMemFree(x->mem, baseCopy);
    TavMemFree(x->mem, loc);
    return 0;
}

int DezIsKw(const DezCtx *sc, const void *s, uint32_t k) { return DezStrEq(sc, s, DezKw(sc, k)); }

int DezIsXsNs(const DezCtx *sc, const void *uri) { return uri && DezIsKw(sc, uri, DEZKW_NS_XS); }

// An iterator: the caller starts the index at 0 and leaves it alone between calls. It is moved on
// before any test, so a skipped attribute is not met twice. Namespace declarations are left out.
int DezNextAttr(DezCtx *sc, VezNode *el, uint32_t *index, DezAttrIt *it)
{
    XmlCtx *x = sc->work->xctx;
    const XmlDomCb *dom = XmlDomTable(x);
    uint32_t count = VezNumAttributes(VezGetAttributes(el));
    while (*index < count) {
        VezNode *a = x_attrAt(el, (*index)++);
        if (!a) continue;
        // Both entries of the DOM table are optional and are tested before the call.
        if (dom->GetNodeMiscInfo && dom->GetNodeMiscInfo(x, a, nullptr)) continue;
        if (dom->IsNamespaceNode && dom->IsNamespaceNode(x, a)) continue;
        const void *qname = DezConv2Schema(sc, VezGetAttrName(a));
        if (!qname || DezIsKw(sc, qname, DEZKW_xmlns)) continue;
        it->attr = a;
        it->qname = qname;
        it->value = DezConv2Schema(sc, VezGetAttrValue(a));
        // An attribute without a value gives the empty string, so the builders need no null test.
        if (!it->value) it->value = sc->emptyString;
        it->uri = DezConv2Schema(sc, VezGetNodeNamespace(a));
        it->prefixed = x_hasColon(sc, qname) ? 1 : 0;
        // A prefixed name gets no keyword, so x:name is never mistaken for the schema's own
        // attribute name.
        it->kw = it->prefixed ? -1 : DezKeywordOf(sc, qname, DezHashKey(sc, qname));
        return 1;
    }
    return 0;
}

// Returns 1 when the attribute has a prefix and is thereby dealt with: in the XML Schema namespace
// it is an error, in another one it is ignored. 0 leaves an unprefixed attribute to the caller.
int DezForeignAttr(DezCtx *sc, const DezAttrIt *a, uint32_t elemKw)
{
    if (!a->prefixed) return 0;
    if (DezIsXsNs(sc, a->uri)) DezErrNode(sc, a->attr, DEZERR_ATTR, a->qname, DezKw(sc, elemKw));
    return 1;
}

// One row per schema element, by name, its attributes in alphabetical
// order; a facet's fixed is not among pattern's and enumeration's.
const DezAllowedRec DezAllowedAttrs[] = {
    {DEZKW_all, 0, {DEZKW_id, DEZKW_maxOccurs, DEZKW_minOccurs, -1}},
    {DEZKW_annotation, 0, {DEZKW_id, -1}},
    {DEZKW_any, 0, {DEZKW_id, DEZKW_maxOccurs, DEZKW_minOccurs, DEZKW_namespace, DEZKW_processContents, -1}},
    {DEZKW_anyAttribute, 0, {DEZKW_id, DEZKW_namespace, DEZKW_processContents, -1}},
    {DEZKW_appinfo, 0, {DEZKW_source, -1}},
    {DEZKW_attribute, 0, {DEZKW_default, DEZKW_fixed, DEZKW_form, DEZKW_id, DEZKW_name, DEZKW_ref, DEZKW_type, DEZKW_use, -1}},
    {DEZKW_attributeGroup, 0, {DEZKW_id, DEZKW_name, DEZKW_ref, -1}},
    {DEZKW_choice, 0, {DEZKW_id, DEZKW_maxOccurs, DEZKW_minOccurs, -1}},
    {DEZKW_complexContent, 0, {DEZKW_id, DEZKW_mixed, -1}},
    {DEZKW_complexType, 0, {DEZKW_abstract, DEZKW_block, DEZKW_final, DEZKW_id, DEZKW_mixed, DEZKW_name, -1}},
    {DEZKW_documentation, DEZ_AA_PREFIXED, {DEZKW_source, -1}},
    {DEZKW_element, 0, {DEZKW_abstract, DEZKW_block, DEZKW_default, DEZKW_final, DEZKW_fixed, DEZKW_form, DEZKW_id, DEZKW_maxOccurs, DEZKW_minOccurs, DEZKW_name, DEZKW_nillable, DEZKW_ref, DEZKW_substitutionGroup, DEZKW_type}},
    {DEZKW_enumeration, DEZ_AA_OTHERS_IGNORED, {DEZKW_id, DEZKW_value, -1}},
    {DEZKW_extension, 0, {DEZKW_base, DEZKW_id, -1}},
    {DEZKW_field, 0, {DEZKW_id, DEZKW_xpath, -1}},
    {DEZKW_fractionDigits, DEZ_AA_OTHERS_IGNORED, {DEZKW_fixed, DEZKW_id, DEZKW_value, -1}},
    {DEZKW_group, 0, {DEZKW_id, DEZKW_maxOccurs, DEZKW_minOccurs, DEZKW_name, DEZKW_ref, -1}},
    {DEZKW_import, 0, {DEZKW_id, DEZKW_namespace, DEZKW_schemaLocation, -1}},
    {DEZKW_include, 0, {DEZKW_id, DEZKW_schemaLocation, -1}},
    {DEZKW_key, 0, {DEZKW_id, DEZKW_name, -1}},
    {DEZKW_keyref, 0, {DEZKW_id, DEZKW_name, DEZKW_refer, -1}},
    {DEZKW_length, DEZ_AA_OTHERS_IGNORED, {DEZKW_fixed, DEZKW_id, DEZKW_value, -1}},
    {DEZKW_list, 0, {DEZKW_id, DEZKW_itemType, -1}},
    {DEZKW_maxExclusive, DEZ_AA_OTHERS_IGNORED, {DEZKW_fixed, DEZKW_id, DEZKW_value, -1}},
    {DEZKW_maxInclusive, DEZ_AA_OTHERS_IGNORED, {DEZKW_fixed, DEZKW_id, DEZKW_value, -1}},
    {DEZKW_maxLength, DEZ_AA_OTHERS_IGNORED, {DEZKW_fixed, DEZKW_id, DEZKW_value, -1}},
    {DEZKW_minExclusive, DEZ_AA_OTHERS_IGNORED, {DEZKW_fixed, DEZKW_id, DEZKW_value, -1}},
    {DEZKW_minInclusive, DEZ_AA_OTHERS_IGNORED, {DEZKW_fixed, DEZKW_id, DEZKW_value, -1}},
    {DEZKW_minLength, DEZ_AA_OTHERS_IGNORED, {DEZKW_fixed, DEZKW_id, DEZKW_value, -1}},
    {DEZKW_notation, 0, {DEZKW_id, DEZKW_name, DEZKW_public, DEZKW_system, -1}},
    {DEZKW_pattern, DEZ_AA_OTHERS_IGNORED, {DEZKW_id, DEZKW_value, -1}},
    {DEZKW_redefine, 0, {DEZKW_id, DEZKW_schemaLocation, -1}},
    {DEZKW_restriction, 0, {DEZKW_base, DEZKW_id, -1}},
    {DEZKW_schema, DEZ_AA_PREFIXED, {DEZKW_attributeFormDefault, DEZKW_blockDefault, DEZKW_elementFormDefault, DEZKW_finalDefault, DEZKW_id, DEZKW_targetNamespace, DEZKW_version, -1}},
    {DEZKW_selector, 0, {DEZKW_id, DEZKW_xpath, -1}},
    {DEZKW_sequence, 0, {DEZKW_id, DEZKW_maxOccurs, DEZKW_minOccurs, -1}},
    {DEZKW_simpleContent, 0, {DEZKW_id, -1}},
    {DEZKW_simpleType, 0, {DEZKW_final, DEZKW_id, DEZKW_name, -1}},
    {DEZKW_totalDigits, DEZ_AA_OTHERS_IGNORED, {DEZKW_fixed, DEZKW_id, DEZKW_value, -1}},
    {DEZKW_union, 0, {DEZKW_id, DEZKW_memberTypes, -1}},
    {DEZKW_unique, 0, {DEZKW_id, DEZKW_name, -1}},
    {DEZKW_whiteSpace, DEZ_AA_OTHERS_IGNORED, {DEZKW_fixed, DEZKW_id, DEZKW_value, -1}},
};
const uint32_t DezAllowedAttrsCount = sizeof DezAllowedAttrs / sizeof DezAllowedAttrs[0];

// Null for an element without a row. DezNextAllowedAttr then has neither names nor flags and
// reports each unprefixed attribute.
const DezAllowedRec *DezAllowedFor(uint32_t elemKw)
{
    for (const DezAllowedRec &r : DezAllowedAttrs)
        if (r.elemKw == elemKw) return &r;
    return nullptr;
}

// Hands out only what the element's row permits and reports the rest on the way, without stopping.
// A builder can therefore switch over the keywords it expects and needs no branch for errors.
int DezNextAllowedAttr(DezCtx *sc, VezNode *el, uint32_t elemKw, uint32_t *index, DezAttrIt *it)
{
    const DezAllowedRec *row = DezAllowedFor(elemKw);
    uint32_t flags = row ? row->flags : 0;
    while (DezNextAttr(sc, el, index, it)) {
        if (it->prefixed) {
            // Rows with this flag pass prefixed attributes on to the caller, which must expect the
            // keyword -1.
            if (flags & DEZ_AA_PREFIXED) return 1;
            DezForeignAttr(sc, it, elemKw);
            continue;
        }
        // The bound by DEZ_AA_MAX is needed besides the -1: the row of element lists fourteen
        // attributes and has no closing -1.
        for (uint32_t k = 0; row && k < DEZ_AA_MAX && row->attrs[k] >= 0; ++k)
            if (row->attrs[k] == it->kw) return 1;
        if (!(flags & DEZ_AA_OTHERS_IGNORED)) DezErrNode(sc, it->attr, DEZERR_ATTR, it->qname, DezKw(sc, elemKw));
    }
    return 0;
}

// Returns 1 with the number stored, or 0 with the output untouched. The word unbounded is accepted
// only if the caller allows it; otherwise it is read as a number.
int DezReadOccurs(DezCtx *sc, const void *text, int unbounded, uint32_t *out)
{
    if (unbounded && DezIsKw(sc, text, DEZKW_unbounded)) {
        *out = DEZ_UNBOUNDED;
        return 1;
    }
    int32_t v = 0;
    // Read as a signed number, so that "-1" is recognised and refused and does not become a huge
    // count.
    if (!VxsuA2L(sc, text, &v) || v < 0) return 0;
    *out = static_cast<uint32_t>(v);
    return 1;
}

// The result is a new copy in both widths, even where no conversion is needed, so the caller can
// release it with TavMemFree in the same way each time. From UTF-16 it is made in UTF-8.
char *DezToNative(DezCtx *sc, const void *text)
{
    XmlCtx *x = sc->work->xctx;
    if (!text) return nullptr;
    if (sc->isUtf16) return XmlU2(x, static_cast<const uint16_t *>(text), x->utf8Lid);
    size_t n = strlen(static_cast<const char *>(text));
    char *copy = static_cast<char *>(TavMemAlloc(x->mem, n + 1));
    if (copy) memcpy(copy, text, n + 1);
    return copy;
}

// The counterpart of DezToNative, but the result belongs to the given memory and is not released
// singly.
const void *DezFromNative(DezCtx *sc, VezMemCtx *m, const char *text)
{
    if (!text) return nullptr;
    if (!sc->isUtf16) return VezMemStr0(m, text, strlen(text));
    return XmlEncodeString(sc->work->xctx, m, text);
}

namespace {

// The composed form of a URL writes no empty authority ("file:/a"); a
// location written with one ("file:///a") keeps it, so that both forms
// of one document are one key.
int x_compose(const XmlUrlParts *res, const char *written, char *out)
{
    if (!XmlUrlCompose(res, out)) return 0;
    const char *colon = strchr(out, ':');
    // Done with nothing to add if no slash follows the colon, if an authority is already there, or
    // if the written form had no empty one.
    if (!colon || colon[1] != '/' || colon[2] == '/' || !written || !strstr(written, ":///")) return 1;
    size_t n = strlen(out);
    // The two added slashes must fit along with the terminating zero.
    if (n + 2 >= XML_URL_MAX) return 0;
    size_t at = static_cast<size_t>(colon - out) + 1;
    memmove(out + at + 2, out + at, n - at + 1);
    out[at] = '/';
    out[at + 1] = '/';
    return 1;
}

}  // namespace

// Returns 1 with the result in out, which must hold XML_URL_MAX bytes, and 0 if a part cannot be
// parsed or does not fit.
int DezResolveLocation(const char *base, const char *location, char *out)
{
    // The path buffer has room for two full URLs, since the path of the base and that of the
    // location may be joined in it.
    char relBuf[XML_URL_MAX], baseBuf[XML_URL_MAX], path[2 * XML_URL_MAX + 8];
    XmlUrlParts rel, b, res;
    if (!location || strlen(location) >= XML_URL_MAX - 1) return 0;
    memset(&rel, 0, sizeof rel);
    if (!XmlUrlParse(location, relBuf, &rel)) return 0;
    if (!base || !*base || strlen(base) >= XML_URL_MAX - 1) {
        // A location of its own: only its dot segments are taken out.
        if (!XmlUrlResolve(&rel, &rel, &res, path)) return 0;
        return x_compose(&res, location, out);
    }
    memset(&b, 0, sizeof b);
    if (!XmlUrlParse(base, baseBuf, &b)) return 0;
    if (!XmlUrlResolve(&b, &rel, &res, path)) return 0;
    return x_compose(&res, rel.scheme ? location : base, out);
}

// Moves to the next element among the siblings, starting with the current node itself unless
// advance is set. At the end the result is 0 with a null node. On an error the caller's node is
// left as it was.
uint32_t DezNextNode(DezCtx *sc, VezNode **cur, DezElemRec **kind, int advance)
{
    VezNode *n = *cur;
    if (kind) *kind = nullptr;
    if (n && advance) n = VezGetNextSibling(n);
    for (; n; n = VezGetNextSibling(n)) {
        uint32_t t = VezGetNodeType(n);
        // Text is passed over here without a look at it; where character data is forbidden,
        // DezNoCharData has to be called as well.
        if (t == VEZ_TEXT || t == VEZ_CDATA || t == VEZ_PI || t == VEZ_COMMENT) continue;
        if (t == VEZ_ELEMENT) break;
        return DezErrNode(sc, n, DEZERR_NODE_KIND);
    }
    if (n && kind) {
        uint32_t rc = DezFindElemInXmlSchema(sc, n, kind);
        if (rc) return DezErrNode(sc, n, DEZERR_NOT_XS_ELEM, DezConv2Schema(sc, VezGetNodeName(n)));
    }
    *cur = n;
    return 0;
}

// White space between the elements is allowed. The first other character is reported at its text
// node and ends the check.
uint32_t DezNoCharData(DezCtx *sc, VezNode *node)
{
    for (VezNode *c = node ? VezGetFirstChild(node) : nullptr; c; c = VezGetNextSibling(c)) {
        uint32_t t = VezGetNodeType(c);
        if (t != VEZ_TEXT && t != VEZ_CDATA) continue;
        const void *v = DezConv2Schema(sc, VezGetNodeValue(c));
        for (size_t i = 0, n = v ? DezStrLen(sc, v) : 0; i < n; ++i) {
            uint32_t u = sc->isUtf16 ? static_cast<const uint16_t *>(v)[i] : static_cast<const uint8_t *>(v)[i];
            uint32_t a = DezAscii(sc, u);
            if (a != ' ' && a != '\t' && a != '\n' && a != '\r') return DezErrNode(sc, c, DEZERR_NODE_KIND);
        }
    }
    return 0;
}

uint32_t DezFindElemInXmlSchema(DezCtx *sc, VezNode *el, DezElemRec **kind)
{
    *kind = nullptr;
    const void *uri = DezConv2Schema(sc, VezGetNodeNamespace(el));
    // Returns 1 without a message of its own, for an element in no namespace; DezNextNode then
    // reports that it is no schema element.
    if (!uri || VxsuIsEmptyStr(sc, uri)) return 1;
    if (!DezIsXsNs(sc, uri)) return DezErrNode(sc, el, DEZERR_NO_SCHEMA, uri);
    DezElemRec *d = x_schemaElem(sc, DezConv2Schema(sc, VezGetNodeLocal(el)));
    if (!d) return DezErrNode(sc, el, DEZERR_NO_ELEM, DezConv2Schema(sc, VezGetNodeName(el)));
    *kind = d;
    return 0;
}

uint32_t DezNotation(DezCtx *sc, VezNode *node, DezNoteRec **out)
{
    const void *name = nullptr, *pub = nullptr, *sys = nullptr;
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, DEZKW_notation, &i, &a);) {
        switch (a.kw) {
        case DEZKW_name:
            // A bad name is reported but still taken, so that the remaining attributes and
            // children are checked in the same pass.
            if (!VxpvIsNCName(sc->work, a.value)) DezErrNode(sc, node, DEZERR_NCNAME, a.value);
            name = a.value;
            break;
        case DEZKW_public: pub = a.value; break;
        case DEZKW_system: sys = a.value; break;
        case DEZKW_id: VxsuAddID(sc, node, a.value); break;
        }
    }
    // A notation holds annotations only.
    if (uint32_t rc = x_onlyAnnotations(sc, node, DEZKW_notation)) return rc;
    if (!name) return DezErrNode(sc, node, DEZERR_NEEDS, DezKw(sc, DEZKW_name));
    // One of the two identifiers is enough; the message names public when both are missing.
    if (!pub && !sys) return DezErrNode(sc, node, DEZERR_NEEDS, DezKw(sc, DEZKW_public));
    if (sys) {
        XmlCtx *x = sc->work->xctx;
        char *native = DezToNative(sc, sys);
        char escaped[XML_URL_MAX], parts[XML_URL_MAX];
        // Encoded before it is parsed, so the check is made on the escaped form. The record keeps
        // the identifier as it was written.
        const char *e = native ? XmlUrlEncode(native, escaped, sizeof escaped) : nullptr;
        uint32_t rc = 0;
        if (!e) {
            rc = DezErrMsg(sc, DEZERR_INTERNAL, "XmlUrlEncode buffer overflow");
        } else {
            XmlUrlParts p;
            memset(&p, 0, sizeof p);
            if (strlen(e) >= sizeof parts || !XmlUrlParse(e, parts, &p)) rc = DezErrNode(sc, node, DEZERR_URL, sys);
        }
        // Released before rc is looked at, so the error path does not lose it.
        TavMemFree(x->mem, native);
        if (rc) return rc;
    }
    // Allocated only once all checks have passed, in the memory of the schema document. The output
    // is therefore written on success only.
    DezNoteRec *n = static_cast<DezNoteRec *>(VezMemAlloc(sc->curSchema->doc->mem, DEZ_MT(NOTE), 1, 1));
    n->name = name;
    n->pubId = pub;
    n->sysId = sys;
    *out = n;
    return 0;
}

uint32_t DezInclude(DezCtx *sc, VezNode *node, DezSchemaRec **out)
{
    const void *loc = nullptr;
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, DEZKW_include, &i, &a);) {
        if (a.kw == DEZKW_schemaLocation) loc = a.value;
        else if (a.kw == DEZKW_id) VxsuAddID(sc, node, a.value);
    }
    // Checked after all attributes have been read, because their order in the element is free.
    if (!loc) return DezErrNode(sc, node, DEZERR_NEEDS, DezKw(sc, DEZKW_schemaLocation));
    uint32_t rc = x_onlyAnnotations(sc, node, DEZKW_include);
    if (rc) return rc;
    // loc is both the input and the output. That works because the text pointer is passed by value
    // before the variable is overwritten.
    DezAbsLocation(sc, loc, &loc);
    // XML Schema 1.0 (4.2.1): a location that does not resolve is no
    // error; no inclusion is done.
    return DezLoadHint(sc, loc, sc->curSchema->targetNs, out, node);
}

uint32_t DezImport(DezCtx *sc, VezNode *node, DezSchemaRec **out)
{
    *out = nullptr;
    const void *loc = nullptr, *ns = nullptr;
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, node, DEZKW_import, &i, &a);) {
        if (a.kw == DEZKW_schemaLocation) loc = a.value;
        else if (a.kw == DEZKW_namespace) ns = a.value;
        else if (a.kw == DEZKW_id) VxsuAddID(sc, node, a.value);
    }
    const void *own = sc->curSchema->targetNs;
    bool ownEmpty = !own || own == sc->emptyString || VxsuIsEmptyStr(sc, own);
    // An import must name a namespace other than the schema's own. In a schema with target urn:a,
    // importing urn:a is an error; in a schema without a target, an import without a namespace is
    // one. The error is reported and the import goes on.
    if ((ns && !ownEmpty && DezStrEq(sc, ns, own)) || (!ns && ownEmpty)) DezErrNode(sc, node, DEZERR_OWN_NS);
    uint32_t rc = x_onlyAnnotations(sc, node, DEZKW_import);
    if (rc) return rc;
    // An import may do without a location; it then loads nothing, and the output stays null.
    if (!loc) return 0;
    DezAbsLocation(sc, loc, &loc);
    // The error count before the load, so that the errors of a load that is to be ignored can be
    // taken back.
    uint32_t mark = sc->errCount;
    // The location of an import is only a hint: one that cannot be read
    // leaves the namespace's components to other documents, or to none
    // (what then names them is the error).  A document read and found
    // wrong still fails the load.
    rc = DezLoadHint(sc, loc, ns ? ns : sc->emptyString, out, node);
    if (rc && ns && DezIsKw(sc, ns, DEZKW_NS_XMLNS)) {
        // Its errors go with it.
        sc->errCount = mark;
        *out = nullptr;
        return 0;
    }
    return rc;
}

// Takes the location in the schema's form and loads through a native copy, which is released
// whatever the result is. Only the assess flag is passed on.
uint32_t DezLoad1(DezCtx *sc, const void *location, const void *ns, DezSchemaRec **out, uint32_t flags)
{
    if (!sc || !location) return DEZERR_NULL_ARG;
    char *native = DezToNative(sc, location);
    if (!native) return DezErrMsg(sc, DEZERR_INTERNAL, "location");
    uint32_t rc = DezLoad0(sc, native, ns, out, (flags & DEZ_LOAD_ASSESS) ? 1 : 0);
    TavMemFree(sc->work->xctx->mem, native);
    return rc;
}

// Loads without assessing. Only a document that could not be opened is forgiven: its errors are
// taken back, a warning is given and the result is 0 with a null schema. A document that was
// opened but is wrong returns its error.
uint32_t DezLoadHint(DezCtx *sc, const void *location, const void *ns, DezSchemaRec **out, VezNode *node)
{
    // The context is tested here because DezLoad1 reports a null one only afterwards.
    const uint32_t mark = sc ? sc->errCount : 0;
    uint32_t rc = DezLoad1(sc, location, ns, out, 0);
    if (rc != DEZERR_OPEN) return rc;
    // Its errors go with it; the warning names the location as written.
    sc->errCount = mark;
    if (out) *out = nullptr;
    char *native = DezToNative(sc, location);
    DezWarnNode(sc, node, DEZERR_HINT_UNREAD, native ? native : "?");
    if (native) TavMemFree(sc->work->xctx->mem, native);
    return 0;
}

uint32_t DezLoad(DezCtx *sc, const char *location, const char *ns, DezSchemaRec **out)
{
    // Assessed at once, unlike documents reached through DezLoadHint, which are loaded without the
    // flag.
    return DezLoadFlags(sc, location, ns, nullptr, out, DEZ_LOAD_ASSESS);
}
