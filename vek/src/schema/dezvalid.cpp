// Validation of an instance against the loaded schemas: the entry, the
// schemas the instance's hints name (followed only in a context made to
// follow them), the assessment at the start of a run, one element after
// the other in the fixed order of checks, the ID references at the end,
// and the clean-up that leaves the context ready for the next run.
//
// Content models, attributes and identity constraints have their own files
// (dezcm.cpp, dezattr.cpp, dezic.cpp).
#include <cstdio>
#include <cstring>

#include "vekschemaint.h"

namespace {

enum : uint32_t {
    ErrAbstract = 157, ErrEmptyContent = 200, ErrElemOnly = 201, ErrSimpleKids = 202, ErrFixed = 205, ErrFixedKids = 207,
    ErrPairs = 235, ErrIdref = 281, ErrNotation = 283, ErrNil = 343, ErrTwoForms = 16, ErrAssessed = 18
};
// Elements nested deeper than this are refused rather than walked.
enum : uint32_t { MaxDepth = 4096 };

// The result is unsigned, so a byte above 0x7F never turns into a negative value. Nothing is
// checked against the end of the text: callers either stay below its length or stop at the
// terminating zero.
uint32_t x_unit(const DezCtx *sc, const void *s, size_t i)
{
    return sc->isUtf16 ? static_cast<const uint16_t *>(s)[i] : static_cast<const uint8_t *>(s)[i];
}
// The unit passes through DezAscii before the comparison, so the test for the four white space
// characters of XML does not rest on the character set of the data.
bool x_space(const DezCtx *sc, uint32_t u)
{
    uint32_t a = DezAscii(sc, u);
    return a == ' ' || a == '\t' || a == '\n' || a == '\r';
}
// The index counts units, not bytes: for i = 3 the address lies 6 bytes on in UTF-16 data and 3
// bytes on in single-byte data.
const void *x_at(const DezCtx *sc, const void *s, size_t i)
{
    return sc->isUtf16 ? static_cast<const void *>(static_cast<const uint16_t *>(s) + i)
                   : static_cast<const void *>(static_cast<const uint8_t *>(s) + i);
}

// Elements are answered from the small name cache, other nodes (attributes here) are converted on
// each call. A node without a local name falls back to its full name. The result is in the
// schema's form and can be compared with keywords and table keys.
const void *x_local(DezCtx *sc, VezNode *n)
{
    if (VezGetNodeType(n) == VEZ_ELEMENT) return VxsvNodeLocal(sc, n);
    const void *l = VezGetNodeLocal(n);
    return VxsvConvName2Schema(sc, l ? l : VezGetNodeName(n));
}

// A node in no namespace gives the empty string and not null, so callers can compare the result or
// look it up without a test of their own.
const void *x_ns(DezCtx *sc, VezNode *n)
{
    if (VezGetNodeType(n) == VEZ_ELEMENT) return VxsvNodeNs(sc, n);
    const void *ns = VezGetNodeNamespace(n);
    return ns ? VxsvConvName2Schema(sc, ns) : sc->emptyString;
}

bool x_isXsi(DezCtx *sc, VezNode *a) { return DezStrEq(sc, x_ns(sc, a), DezKw(sc, DEZKW_NS_XSI)) != 0; }

// Follows the references until a declaration carries a type. The guard of 1024 steps ends a circle
// of references. A type known only by name is resolved into the declaration itself, so later
// elements find it there; when there is none at all, anyType stands in.
DezTypeRec *x_declType(DezCtx *sc, DezElemRec *d)
{
    DezElemRec *last = d;
    for (uint32_t guard = 0; last->refDecl && !last->type && guard < 1024; ++guard) last = last->refDecl;
    if (!last->type && last->typeName) VxsvFindTypeByName(sc, last->typeName, last->node, &last->type);
    return last->type ? last->type : sc->anyTypeDef;
}

// Changes the instance: the new text node becomes a child of the element and stays after the run.
// The text is converted only when the document has another XML context than the schemas.
void x_appendText(DezCtx *sc, VezNode *el, const void *text)
{
    VezCtx *doc = el->ctx;
    const void *inst = text;
    if (doc->xctx != sc->work->xctx) inst = VxsevConv2Instance(sc, doc, text);
    VezNode *t = VezCreateTextNode(doc, inst);
    if (t) VezAppendChild(doc, el, t);
}

uint32_t x_csid(const XmlCtx *x) { return x->dataLid ? x->dataLid->csid : 0u; }

// A text of one single-byte character set in another, through UTF-16.
const char *x_recode(DezCtx *sc, VezMemCtx *m, const char *b, size_t len, uint32_t from, uint32_t to)
{
    auto *nls = sc->work->xctx->nlsGlobal;
    // Each conversion is done twice: a call without a buffer measures, the second writes. A
    // negative count is taken as zero, so a text that cannot be converted ends up as an empty
    // string.
    long units = len ? pdnlgt2u(nullptr, 0, 0, b, from, len, nls) : 0;
    if (units < 0) units = 0;
    uint16_t *u = static_cast<uint16_t *>(VezMemAlloc(m, VEZ_MT(UCS2CHAR), static_cast<size_t>(units) + 1, 0));
    long got = units ? pdnlgt2u(u, 0, static_cast<size_t>(units), b, from, len, nls) : 0;
    if (got < 0) got = 0;
    long need = got ? pdnlgu2t(nullptr, to, 0, u, static_cast<size_t>(got), 0, nls) : 0;
    if (need < 0) need = 0;
    char *out = static_cast<char *>(VezMemAlloc(m, VEZ_MT(SBCHAR), static_cast<size_t>(need) + 1, 0));
    long put = need ? pdnlgu2t(out, to, static_cast<size_t>(need), u, static_cast<size_t>(got), 0, nls) : 0;
    // The extra byte of the allocation is for this zero; the converter is given only the measured
    // length.
    out[put > 0 ? put : 0] = 0;
    return out;
}

}  // namespace

namespace {

// A cache of four slots keyed by the node's address alone. The checks of one element ask for the
// same names again and again, and a hit saves the conversion.
uint32_t x_nameSlot(DezCtx *sc, VezNode *n)
{
    DezRunState *run = DezRun(sc);
    for (uint32_t i = 0; i < 4; ++i)
        if (run->names[i].node == n) return i;
    // Slots are replaced in turn: with nameNext at 5 the new entry goes to slot 1 and the counter
    // moves to 6. The mask keeps the index in range even when the counter wraps.
    uint32_t i = run->nameNext++ & 3u;
    const void *l = VezGetNodeLocal(n);
    const void *ns = VezGetNodeNamespace(n);
    run->names[i].node = n;
    run->names[i].local = VxsvConvName2Schema(sc, l ? l : VezGetNodeName(n));
    run->names[i].ns = ns ? VxsvConvName2Schema(sc, ns) : sc->emptyString;
    return i;
}

}  // namespace

// The caller gets the text pointer out of the slot, not the slot, so a later replacement of the
// slot does not change a name already fetched.
const void *VxsvNodeLocal(DezCtx *sc, VezNode *n) { return DezRun(sc)->names[x_nameSlot(sc, n)].local; }

const void *VxsvNodeNs(DezCtx *sc, VezNode *n) { return DezRun(sc)->names[x_nameSlot(sc, n)].ns; }

namespace {

// An instance text in the schema's form, in memory m of the run.
const void *x_toSchema(DezCtx *sc, DezRunState *run, VezMemCtx *m, const void *s)
{
    // Reached only with a conversion mode set, since both callers return the text untouched in
    // mode 0. Mode 2 recodes between single-byte sets; what follows it turns single-byte text into
    // UTF-16.
    VezCtx *inst = run->instance;
    XmlCtx *x = inst->xctx;
    const char *b = static_cast<const char *>(s);
    size_t len = strlen(b);
    uint32_t csid = x->dataLid ? x->dataLid->csid : 0u;
    if (run->convMode == 2) return x_recode(sc, m, b, len, csid, x_csid(sc->work->xctx));
    // Whether the instance's character set writes ASCII as ASCII: found
    // once per run by converting the ASCII characters themselves.
    if (!run->asciiWide) {
        // asciiWide has three states: 0 not yet known, 1 yes, -1 no. The 95 characters from the
        // blank to the tilde must give exactly 95 units, each with its own code; one deviation
        // rules out the short way below for the whole run.
        char probe[96];
        for (int i = 0; i < 95; ++i) probe[i] = static_cast<char>(' ' + i);
        probe[95] = 0;
        uint16_t out[96] = {0};
        long got = pdnlgt2u(out, 0, 95, probe, csid, 95, sc->work->xctx->nlsGlobal);
        bool same = got == 95;
        for (int i = 0; i < 95 && same; ++i) same = out[i] == static_cast<uint16_t>(' ' + i);
        run->asciiWide = same ? 1 : -1;
    }
    // The short way: a text without a byte above 0x7F is widened byte by byte, so "id7" becomes
    // the units 0x69, 0x64, 0x37. A single high byte sends the whole text to the converter
    // instead.
    if (run->asciiWide > 0) {
        size_t i = 0;
        while (i < len && !(static_cast<uint8_t>(b[i]) & 0x80)) ++i;
        if (i == len) {
            uint16_t *u = static_cast<uint16_t *>(VezMemAlloc(m, VEZ_MT(UCS2CHAR), len + 1, 0));
            for (i = 0; i < len; ++i) u[i] = static_cast<uint8_t>(b[i]);
            u[len] = 0;
            return u;
        }
    }
    // Measured first, then converted into a buffer of that size; a failure of either call leaves
    // an empty string.
    long need = len ? pdnlgt2u(nullptr, 0, 0, b, csid, len, sc->work->xctx->nlsGlobal) : 0;
    if (need < 0) need = 0;
    uint16_t *u = static_cast<uint16_t *>(VezMemAlloc(m, VEZ_MT(UCS2CHAR), static_cast<size_t>(need) + 1, 0));
    long got = need ? pdnlgt2u(u, 0, static_cast<size_t>(need), b, csid, len, sc->work->xctx->nlsGlobal) : 0;
    u[got > 0 ? got : 0] = 0;
    return u;
}

}  // namespace

// When no conversion is needed the result is the argument itself, so callers must treat it as
// borrowed and must not write to it. A converted text lies in the run's pool.
const void *VxsvConv2Schema(DezCtx *sc, const void *s)
{
    if (!s) return nullptr;
    DezRunState *run = sc->run;
    if (!run || !run->convMode || !run->instance) return s;
    return x_toSchema(sc, run, run->pool, s);
}

// A name converted before in this run: its instance text (a copy), its
// length and hash, and its schema form, both in the run's lasting memory.
struct DezNameConv {
    // A null text marks a free slot of the table; every search stops at the first one it meets.
    const char  *text;
    const void  *conv;
    uint32_t     len, hash;
};

// Converts a name once per run and hands out the same schema text for each repetition. The table
// uses open addressing with linear steps and is searched by the bytes of the instance text, before
// any conversion.
const void *VxsvConvName2Schema(DezCtx *sc, const void *s)
{
    if (!s) return nullptr;
    DezRunState *run = sc->run;
    if (!run || !run->convMode || !run->instance) return s;
    VezMemCtx *keep = DezRunKeep(sc);
    // Entries hold for one instance and one memory only: another instance may use another
    // character set, and the table itself lies in that memory.
    if (run->nameConvMem != keep || run->nameConvFor != run->instance) {
        // Made for another instance or in memory that is gone: the old
        // table, if its memory lives, goes with that memory.
        run->nameConvs = nullptr;
        run->nameConvCount = run->nameConvCap = 0;
        run->nameConvMem = keep;
        run->nameConvFor = run->instance;
    }
    const char *b = static_cast<const char *>(s);
    // FNV-1a over the bytes; the same loop finds the length, which is compared along with the hash
    // before the bytes are.
    uint32_t h = 2166136261u, len = 0;
    for (; b[len]; ++len) h = (h ^ static_cast<uint8_t>(b[len])) * 16777619u;
    if (run->nameConvCap) {
        // The mask replaces a modulo because the capacity is a power of two (64, then doubled).
        // The loop has no end condition of its own: it relies on a free slot, and the growth rule
        // below keeps the table at most half full.
        for (uint32_t i = h & (run->nameConvCap - 1);; i = (i + 1) & (run->nameConvCap - 1)) {
            const DezNameConv &e = run->nameConvs[i];
            if (!e.text) break;
            if (e.hash == h && e.len == len && !memcmp(e.text, b, len)) return e.conv;
        }
    }
    // A document of ever new names keeps converting them one by one: the
    // table, which lasts the run, stays small.
    enum : uint32_t { MostNames = 4096 };
    // With this limit the capacity stops at 8192. Names beyond it are converted into the pool and
    // not into the lasting memory, so they do not pile up there.
    if (run->nameConvCount >= MostNames) return x_toSchema(sc, run, run->pool, s);
    // Grows before the insertion: an empty table gets 64 slots, and with 32 names in 64 slots the
    // next one doubles it to 128.
    if (run->nameConvCount * 2 >= run->nameConvCap) {
        uint32_t cap = run->nameConvCap ? run->nameConvCap * 2 : 64;
        // The new slots must start out zeroed, since a null text is what marks them free.
        auto *grown = static_cast<DezNameConv *>(VezMemAlloc(keep, VEZ_MT(ARRAY), sizeof(DezNameConv) * cap, 1));
        for (uint32_t i = 0; i < run->nameConvCap; ++i) {
            const DezNameConv &e = run->nameConvs[i];
            if (!e.text) continue;
            // The stored hash is enough to place an entry anew; the names are not read again.
            uint32_t j = e.hash & (cap - 1);
            while (grown[j].text) j = (j + 1) & (cap - 1);
            grown[j] = e;
        }
        if (run->nameConvs) VezMemFree(keep, run->nameConvs);
        run->nameConvs = grown;
        run->nameConvCap = cap;
    }
    // The slot is searched afresh because growth may have moved everything. The name is known to
    // be absent, so the first free slot is the right one.
    uint32_t i = h & (run->nameConvCap - 1);
    while (run->nameConvs[i].text) i = (i + 1) & (run->nameConvCap - 1);
    DezNameConv &e = run->nameConvs[i];
    e.conv = x_toSchema(sc, run, keep, s);
    // The key is copied, as the caller's text need not last as long as the table.
    e.text = VezMemStr0(keep, b, len);
    e.len = len;
    e.hash = h;
    ++run->nameConvCount;
    return e.conv;
}

// A schema text in the instance's form, in the instance document's memory:
// it becomes part of the document (an inserted default) and goes with it.
const void *VxsevConv2Instance(DezCtx *sc, VezCtx *doc, const void *s)
{
    if (!s) return nullptr;
    // Both sides single-byte but in different sets: recoded through UTF-16, the reverse direction
    // of mode 2.
    if (!sc->isUtf16 && !doc->xctx->unicode && x_csid(doc->xctx) != x_csid(sc->work->xctx)) {
        const char *b = static_cast<const char *>(s);
        return x_recode(sc, doc->mem, b, strlen(b), x_csid(sc->work->xctx), x_csid(doc->xctx));
    }
    // Copied even though the form already fits: the document must own the text and not point into
    // the memory of the schemas.
    if (!sc->isUtf16 || doc->xctx->unicode) return DezStrDup(sc, doc->mem, s, SIZE_MAX);
    const uint16_t *u = static_cast<const uint16_t *>(s);
    size_t n = DezStrLen(sc, s);
    XmlCtx *x = doc->xctx;
    uint32_t csid = x->dataLid ? x->dataLid->csid : 0u;
    long need = n ? pdnlgu2t(nullptr, csid, 0, u, n, 0, x->nlsGlobal) : 0;
    if (need < 0) need = 0;
    char *out = static_cast<char *>(VezMemAlloc(doc->mem, VEZ_MT(SBCHAR), static_cast<size_t>(need) + 1, 0));
    long got = need ? pdnlgu2t(out, csid, static_cast<size_t>(need), u, n, 0, x->nlsGlobal) : 0;
    out[got > 0 ? got : 0] = 0;
    return out;
}

// Checks the context and the kind of node, then hands on an element. A document node is replaced
// by its root element, and a document without one is answered with DEZERR_NO_NODE.
uint32_t DezValidate(DezCtx *sc, VezNode *node, const char *schemaLocation)
{
    if (!sc || sc->magic != DEZ_CTX_MAGIC) return DEZERR_NULL_ARG;
    if (!node) return DEZERR_NO_NODE;
    uint32_t type = VezGetNodeType(node);
    if (type != VEZ_ELEMENT && type != VEZ_DOCUMENT) return DEZERR_NODE_KIND;
    if (!node->ctx) return DEZERR_NULL_ARG;
    if (type == VEZ_DOCUMENT) node = VezGetDocumentElement(node->ctx);
    if (!node) return DEZERR_NO_NODE;
    return DezValidateElem(sc, node->ctx, node, schemaLocation);
}

uint32_t DezValidateDoc(DezCtx *sc, VezCtx *doc, const char *schemaLocation)
{
    return DezValidateElem(sc, doc, nullptr, schemaLocation);
}

// One whole run: choose the conversion, load the given schema, follow the hints, assess the
// schemas, walk the tree, then settle the ID references and notations. Each step is skipped once
// rc is set, but the clean-up at the end is still reached.
uint32_t DezValidateElem(DezCtx *sc, VezCtx *doc, VezNode *element, const char *schemaLocation)
{
    if (!sc || !doc) return DEZERR_NULL_ARG;
    sc->errCount = 0;
    DezRunState *run = DezRun(sc);
    XmlCtx *ix = doc->xctx;
    if (!sc->isUtf16) {
        // A UTF-16 instance is refused against single-byte schemas. The opposite pairing is
        // allowed and gives mode 1; equal forms give mode 0.
        if (ix->unicode) return DezErrMsg(sc, ErrTwoForms);
        // Two single-byte character sets: instance texts are recoded.
        run->convMode = x_csid(ix) == x_csid(sc->work->xctx) ? 0u : 2u;
    } else {
        run->convMode = ix->unicode ? 0u : 1u;
    }
    uint32_t rc = 0;
    if (schemaLocation) rc = DezLoad0(sc, schemaLocation, nullptr, nullptr, 0);
    if (!rc) {
        if (!element) element = VezGetDocumentElement(doc);
        // Set only after the load above: the instance is what the conversion functions look at,
        // and from here on the texts they get are the instance's.
        run->instance = doc;
        sc->instanceCtx = doc;
        if (!element) rc = DezErrMsg(sc, DEZERR_NO_NODE);
    }
    // Must come before the assessment in VxsvResetSession, so that the schemas named by the hints
    // are assessed together with the others.
    if (!rc && (sc->flags & DEZ_CF_HINTS)) VxsvAllTargets(sc, element);
    if (!rc) {
        // Set or cleared on each run, so nothing remains from an earlier instance whose root was
        // in the other kind of namespace.
        if (DezIsXsNs(sc, x_ns(sc, element))) sc->flags |= DEZ_CF_XS_TARGET;
        else sc->flags &= ~DEZ_CF_XS_TARGET;
        rc = VxsvResetSession(sc, doc);
    }
    if (!rc) {
        // The walk starts from a clean state. The name slots are keyed by node address, and an
        // address may come back in another document; the character set probe belongs to one
        // instance.
        run->depth = 0;
        run->childFailed = 0;
        run->asciiWide = 0;
        memset(run->names, 0, sizeof run->names);
        rc = DezValidateNode(sc, nullptr, element);
    }
    // Only after the whole walk, because an IDREF may stand before the element that carries its
    // ID.
    if (!rc && run->idrefs) rc = DezValidateIDREFs(sc, doc);
    for (void *e = !rc && run->notations ? run->notations->first : nullptr; e && !rc; e = static_cast<VezLink *>(e)->next) {
        DezIdrefUse *u = static_cast<DezIdrefUse *>(VxpmListObject(e));
        DezTargetRec *t = nullptr;
        const void *ns = nullptr, *local = u->value;
        // A notation's name is a QName of the instance.
        uint32_t missing = sc->isUtf16 ? VxsvFindFSchemaByUName(sc, u->value, u->node, &local, &t)
                                       : VxsvFindFSchemaByName(sc, u->value, u->node, &local, &t);
        if (missing) {
            rc = DezErrCheck(sc);
            break;
        }
        (void)ns;
        void *found = nullptr;
        if (t && t->notationTab)
            found = sc->isUtf16 ? VezHashFind2(t->notationTab, static_cast<const uint16_t *>(local))
                            : VezHashFind(t->notationTab, static_cast<const char *>(local));
        if (!found) rc = DezErrNodeInfo(sc, &u->where, ErrNotation, local);
    }
    // Read before the clean-up and cleared after it. Left standing, the flag would make the next
    // VxsvMapSchemas refuse with ErrAssessed.
    bool failed = (sc->flags & DEZ_CF_ASSESS_FAILED) != 0;
    uint32_t first = DezClean(sc, 1);
    if (failed) sc->flags &= ~DEZ_CF_ASSESS_FAILED;
    DezRunEnd(sc);
    // The run's own error wins; without one the result of the clean-up is returned.
    return rc ? rc : first;
}

// Brings each loaded schema that is not yet active into the active list and assesses them. A
// failed assessment from before is cleaned up and reported once; as its flag is cleared, the next
// call starts normally.
uint32_t VxsvMapSchemas(DezCtx *sc)
{
    if (sc->flags & DEZ_CF_ASSESS_FAILED) {
        DezClean(sc, 0);
        sc->flags &= ~DEZ_CF_ASSESS_FAILED;
        return DezErrMsg(sc, ErrAssessed);
    }
    if (!sc->activeSchemas) sc->activeSchemas = VxpmListMake(sc->work->mem);
    for (void *e = sc->loadedSchemas ? sc->loadedSchemas->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezSchemaRec *s = static_cast<DezSchemaRec *>(VxpmListObject(e));
        bool active = false;
        // The list is searched for each schema, so calling this repeatedly adds none twice.
        for (void *a = sc->activeSchemas->first; a && !active; a = static_cast<VezLink *>(a)->next)
            active = VxpmListObject(a) == s;
        // A schema whose own entry had errors stays out of the active list.
        if (!active && !(s->flags & DEZ_SF_ENTRY_ERRORS)) VxpmListAppendObject(sc->activeSchemas, s);
    }
    uint32_t rc = VxsvAssessSchema(sc);
    if (rc) sc->flags |= DEZ_CF_ASSESS_FAILED;
    return rc;
}

// Reads the hints of the element and then of its whole subtree, by recursion, since XML Schema
// allows them on any element and not just on the root.
uint32_t VxsvAllTargets(DezCtx *sc, VezNode *el)
{
    if (!el || VezGetNodeType(el) != VEZ_ELEMENT) return 0;
    // The hints of an instance nested deeper than the stack are not all read.
    if (VezStackLow()) return DezErrFNode(sc, el, DEZERR_INTERNAL, "elements nested too deeply");
    VezList *map = VezGetAttributes(el);
    uint32_t count = VezNumAttributes(map);
    for (uint32_t i = 0; i < count; ++i) {
        VezNode *a = VezGetChildNode(map, i);
        if (!x_isXsi(sc, a)) continue;
        const void *local = x_local(sc, a);
        // 1 stands for pairs of namespace and location, 0 for plain locations. Other xsi
        // attributes, such as type and nil, give -1 and are passed over.
        int pairs = DezStrEq(sc, local, DezKw(sc, DEZKW_schemaLocation))                ? 1
                    : DezStrEq(sc, local, DezKw(sc, DEZKW_noNamespaceSchemaLocation)) ? 0
                                                                                      : -1;
        if (pairs < 0) continue;
        if (sc->isUtf16) VxsvProcUSchemaLocation(sc, a, pairs);
        else VxsvProcSchemaLocation(sc, a, pairs);
    }
    for (VezNode *c = VezGetFirstChild(el); c; c = VezGetNextSibling(c))
        if (VezGetNodeType(c) == VEZ_ELEMENT) VxsvAllTargets(sc, c);
    return 0;
}

namespace {

// The schemas one hint attribute names, in either width of the data.
uint32_t x_procSchemaLocation(DezCtx *sc, VezNode *attr, int pairs)
{
    const void *value = VxsvConv2Schema(sc, VezGetAttrValue(attr));
    if (!value) return 0;
    const void *tokens[2] = {nullptr, nullptr};
    uint32_t n = 0;
    size_t len = DezStrLen(sc, value);
    size_t i = 0;
    uint32_t total = 0;
    // For pairs, tokens[0] holds the namespace and tokens[1] the location: "urn:a a.xsd urn:b
    // b.xsd" loads a.xsd for urn:a, then b.xsd for urn:b. A location that cannot be opened is only
    // a warning in DezLoadHint; another error ends the loop.
    while (i < len) {
        while (i < len && x_space(sc, x_unit(sc, value, i))) ++i;
        size_t start = i;
        while (i < len && !x_space(sc, x_unit(sc, value, i))) ++i;
        // Nothing but white space was left at the end of the value.
        if (i == start) break;
        ++total;
        const void *tok = DezStrDup(sc, DezRun(sc)->pool, x_at(sc, value, start), i - start);
        tokens[n++] = tok;
        if (!pairs) {
            uint32_t rc = DezLoadHint(sc, tok, sc->emptyString, nullptr, attr);
            n = 0;
            if (rc) return rc;
        } else if (n == 2) {
            uint32_t rc = DezLoadHint(sc, tokens[1], tokens[0], nullptr, attr);
            n = 0;
            if (rc) return rc;
        }
    }
    // Seen only at the end: with "urn:a a.xsd urn:b" the first pair is already loaded when the odd
    // count of 3 is reported.
    if (pairs && total % 2) return DezErrFNode(sc, attr, ErrPairs, value);
    return 0;
}

}  // namespace

uint32_t VxsvProcSchemaLocation(DezCtx *sc, VezNode *attr, int pairs) { return x_procSchemaLocation(sc, attr, pairs); }

uint32_t VxsvProcUSchemaLocation(DezCtx *sc, VezNode *attr, int pairs) { return x_procSchemaLocation(sc, attr, pairs); }

// Forgets the ID and notation uses of the last run and the document's ID table, so that IDs from
// an earlier validation of the same document do not count again. The assessment comes last, and
// its failure is kept in a flag for the caller's clean-up.
uint32_t VxsvResetSession(DezCtx *sc, VezCtx *doc)
{
    DezRunState *run = DezRun(sc);
    run->idrefs = run->notations = nullptr;
    doc->idTable = nullptr;
    DezResetIdentConst(sc);
    uint32_t rc = VxsvAssessSchema(sc);
    if (rc) sc->flags |= DEZ_CF_ASSESS_FAILED;
    return rc;
}

uint32_t VxsvFindSchemaByFNode(DezCtx *sc, VezNode *node, DezTargetRec **target)
{
    const void *ns = x_ns(sc, node);
    if (!DezFindSchemas(sc, ns, target)) return DezErrFNode(sc, node, DEZERR_NO_SCHEMA, ns);
    return 0;
}

// Looks among the global declarations of the node's namespace. A missing namespace and a missing
// element are separate errors, both reported at the node.
uint32_t VxsvFindElemByFNode(DezCtx *sc, VezNode *node, DezElemRec **decl)
{
    *decl = nullptr;
    DezTargetRec *t = nullptr;
    uint32_t rc = VxsvFindSchemaByFNode(sc, node, &t);
    if (rc) return rc;
    const void *local = x_local(sc, node);
    VezHashTable *tab = t->elemTab;
    DezElemRec *d = nullptr;
    if (tab)
        d = static_cast<DezElemRec *>(sc->isUtf16 ? VezHashFind2(tab, static_cast<const uint16_t *>(local))
                                              : VezHashFind(tab, static_cast<const char *>(local)));
    if (!d) return DezErrFNode(sc, node, DEZERR_NO_ELEM, local);
    *decl = d;
    return 0;
}

uint32_t VxsvFindFSchemaByName(DezCtx *sc, const void *qname, VezNode *node, const void **local, DezTargetRec **target)
{
    return DezFindSchemaByName(sc, qname, node, local, target);
}

// The same for 16-bit data: one resolver serves both widths.
uint32_t VxsvFindFSchemaByUName(DezCtx *sc, const void *qname, VezNode *node, const void **local, DezTargetRec **target)
{
    return DezFindSchemaByName(sc, qname, node, local, target);
}

uint32_t VxsvFindTypeByNameWithFNode(DezCtx *sc, const void *qname, VezNode *node, DezTypeRec **type)
{
    *type = sc->anyTypeDef;
    DezTypeRec *t = nullptr;
    uint32_t rc = VxsvFindTypeByName(sc, qname, node, &t);
    *type = rc ? nullptr : t;
    return rc;
}

// A recorded value may hold several names: "a1 b2" is looked up as a1 and then as b2. The first
// name without an ID ends the check; with no ID table at all that is the first name.
uint32_t DezValidateIDREFs(DezCtx *sc, VezCtx *doc)
{
    DezRunState *run = DezRun(sc);
    VezHashTable *ids = doc->idTable;
    for (void *e = run->idrefs ? run->idrefs->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezIdrefUse *u = static_cast<DezIdrefUse *>(VxpmListObject(e));
        size_t len = DezStrLen(sc, u->value);
        size_t i = 0;
        while (i < len) {
            while (i < len && x_space(sc, x_unit(sc, u->value, i))) ++i;
            size_t start = i;
            while (i < len && !x_space(sc, x_unit(sc, u->value, i))) ++i;
            if (i == start) break;
            // Each name is copied out because the lookup needs a terminated key.
            void *tok = DezStrDup(sc, run->pool, x_at(sc, u->value, start), i - start);
            void *found = !ids ? nullptr
                               : sc->isUtf16 ? VezHashFind2(ids, static_cast<const uint16_t *>(tok))
                                         : VezHashFind(ids, static_cast<const char *>(tok));
            if (!found) return DezErrFNode(sc, u->node, ErrIdref, tok);
        }
    }
    return 0;
}

uint32_t DezValidateElemOnly(DezCtx *sc, VezNode *node)
{
    for (VezNode *c = VezGetFirstChild(node); c; c = VezGetNextSibling(c)) {
        uint32_t k = VezGetNodeType(c);
        // Comments and processing instructions may stand anywhere in element-only content. Text
        // must be blank, while a CDATA section is refused even when it is blank.
        if (k == VEZ_ELEMENT || k == VEZ_COMMENT || k == VEZ_PI) continue;
        if (k == VEZ_TEXT) {
            const void *v = VxsvConv2Schema(sc, VezGetNodeValue(c));
            bool blank = true;
            for (size_t i = 0; v && x_unit(sc, v, i) && blank; ++i) blank = x_space(sc, x_unit(sc, v, i));
            if (blank) continue;
        }
        return DezErrFNode(sc, node, ErrElemOnly, x_local(sc, node));
    }
    return 0;
}

namespace {

// The simple type of an element's value: its own simple type or that of
// its simple content; NULL for other content.
DezTypeRec *x_valueType(DezTypeRec *t)
{
    if (!t) return nullptr;
    if (t->kind == DEZ_TYPE_SIMPLE || t->kind == DEZ_TYPE_BUILTIN) return t;
    if (t->kind == DEZ_TYPE_COMPLEX) return DezContentSimpleType(t);
    return nullptr;
}

uint32_t x_checkElement(DezCtx *sc, DezElemRec *decl, DezElemRec *last, DezTypeRec *declared, DezTypeRec **typeIo,
                        VezNode *node, int nil);

}  // namespace

// Validates one element and, through the content checks, what lies below it. Without a
// declaration, as for the root, the global one of that name is looked up. The order matters:
// defaults are filled in before the content is checked, and the attributes settle the type before
// the identity constraints open.
uint32_t DezValidateNode(DezCtx *sc, DezElemRec *decl, VezNode *node)
{
    if (!node) return DezErrMsg(sc, DEZERR_NULL_ARG);
    // Each level is a few frames of the thread's stack, which in the
    // cache is a service thread's, far smaller than the count allows.
    // The count is the context's own: two contexts validating at once on
    // two threads never see each other's levels.
    DezRunState *levels = DezRun(sc);
    if (++levels->depth > MaxDepth || VezStackLow()) {
        // Taken back by hand, since the guard object that does it on the other ways out does not
        // exist yet.
        --levels->depth;
        return DezErrFNode(sc, node, DEZERR_INTERNAL, "elements nested too deeply");
    }
    struct Depth {
        DezRunState *run;
        ~Depth() { --run->depth; }
    } depth{levels};
    // The element whose attributes are checked: messages about them name it.
    struct Current {
        DezRunState *run;
        VezNode *outer;
        // Puts back the outer element on every return, so messages after a nested element name the
        // right one again.
        ~Current() { run->curElement = outer; }
    } current{DezRun(sc), DezRun(sc)->curElement};
    current.run->curElement = node;
    uint32_t rc = 0;
    if (!decl && (rc = VxsvFindElemByFNode(sc, node, &decl))) return rc;
    // Taken: whatever refused it before is no error.
    if (levels->refusedAt == node) levels->refusedAt = nullptr;
    if (decl->flags & DEZ_EF_ABSTRACT) return DezErrFNode(sc, node, ErrAbstract, decl->name);
    DezTypeRec *type = x_declType(sc, decl);
    const void *text = DezElementText(sc, node);
    DezElemRec *last = decl;
    // Goes to the end of the reference chain. A default or fixed value at the reference itself
    // takes precedence over the one there.
    for (uint32_t guard = 0; last->refDecl && guard < 1024; ++guard) last = last->refDecl;
    const void *deflt = decl->deflt ? decl->deflt : last->deflt;
    const void *fixed = decl->fixed ? decl->fixed : last->fixed;
    // The inserted text counts as the element's content from here on, so the checks below see it
    // like written text.
    if (deflt && !text) {
        x_appendText(sc, node, deflt);
        text = deflt;
    }
    if (fixed) {
        // A value constraint is for character content: an element that
        // has one holds no element (mixed content with a fixed value).
        for (VezNode *c = VezGetFirstChild(node); c; c = VezGetNextSibling(c))
            if (VezGetNodeType(c) == VEZ_ELEMENT) return DezErrFNode(sc, node, ErrFixedKids, x_local(sc, node));
        if (text && !DezStrEq(sc, text, fixed)) return DezErrFNode(sc, node, ErrFixed, x_local(sc, node), text, fixed);
        if (!text) {
            x_appendText(sc, node, fixed);
            text = fixed;
        }
    }
    // -1 means that no nil was given. DezValidateAttributes0 may replace both nil and type;
    // declared keeps the type of the declaration for the later attribute check.
    int nil = -1;
    DezTypeRec *declared = type;
    if ((rc = DezValidateAttributes0(sc, decl, &type, node, &nil))) return rc;
    if (!type) type = sc->anyTypeDef;
    // The end call is made even when the beginning fails; it is handed rc and its result is
    // returned.
    if ((rc = VxsvBeginElemIC(sc, decl, node, x_valueType(type) != nullptr)))
        return VxsvEndElemIC(sc, decl, nullptr, node, rc);
    rc = x_checkElement(sc, decl, last, declared, &type, node, nil);
    // The value type is worked out again, because x_checkElement may have replaced the type
    // through its pointer.
    return VxsvEndElemIC(sc, decl, x_valueType(type), node, rc);
}

namespace {

uint32_t x_checkElement(DezCtx *sc, DezElemRec *decl, DezElemRec *last, DezTypeRec *declared, DezTypeRec **typeIo,
                        VezNode *node, int nil)
{
    uint32_t rc = 0;
    DezTypeRec *&type = *typeIo;
    if ((rc = DezValidateAttributes(sc, decl, declared, &type, node))) return rc;
    if (!type) type = sc->anyTypeDef;
    // A complex type that merely wraps a simple one, with no derivation method, is replaced by
    // that simple type, so the value is checked directly against it.
    if (type->kind == DEZ_TYPE_COMPLEX && (type->flags & DEZ_TYF_SIMPLE_CONTENT) && type->base &&
        type->base->kind != DEZ_TYPE_COMPLEX && !type->method)
        type = type->base;
    if (type->flags & DEZ_TYF_ABSTRACT) return DezErrFNode(sc, node, ErrAbstract, type->name);
    // The codes are 1 element-only, 2 simple, 3 mixed and 4 empty. A type that is not complex
    // counts as 2; a complex type without a code is 1 if it has particles and 4 otherwise.
    int32_t content = type->kind == DEZ_TYPE_COMPLEX ? type->content : 2;
    if (type->kind == DEZ_TYPE_COMPLEX && !content) content = type->particles ? 1 : 4;
    // A nillable element with nil true must be empty, whatever its type says. On an element that
    // is not nillable the mere presence of nil is an error, whether its value is 0 or 1.
    if ((last->flags & DEZ_EF_NILLABLE) && nil == 1) content = 4;
    else if (!(last->flags & DEZ_EF_NILLABLE) && nil >= 0) return DezErrFNode(sc, node, ErrNil, x_local(sc, node));
    if (decl->minOccurs == 0 && decl->maxOccurs == 0) content = 4;
    switch (content) {
    case 1: rc = DezValidateElemOnly(sc, node); break;
    case 2:
        for (VezNode *c = VezGetFirstChild(node); c && !rc; c = VezGetNextSibling(c))
            if (VezGetNodeType(c) == VEZ_ELEMENT) rc = DezErrFNode(sc, node, ErrSimpleKids, x_local(sc, node));
        break;
    case 3:
        for (VezNode *c = VezGetFirstChild(node); c && !rc; c = VezGetNextSibling(c)) {
            uint32_t k = VezGetNodeType(c);
            if (k != VEZ_TEXT && k != VEZ_CDATA && k != VEZ_ELEMENT && k != VEZ_COMMENT && k != VEZ_PI)
                rc = DezErrFNode(sc, c, DEZERR_NODE_KIND);
        }
        break;
    case 4:
        for (VezNode *c = VezGetFirstChild(node); c && !rc; c = VezGetNextSibling(c)) {
            uint32_t k = VezGetNodeType(c);
            // Even blank text is refused in empty content; comments and processing instructions
            // pass.
            if (k == VEZ_TEXT || k == VEZ_CDATA || k == VEZ_ELEMENT)
                rc = DezErrFNode(sc, node, ErrEmptyContent, x_local(sc, node));
        }
        // Returns here because there is no value and no child left to check; the attributes have
        // been dealt with above.
        return rc;
    default: return DezErrFNode(sc, node, DEZERR_INTERNAL, "DezValidateNode content");
    }
    if (rc) return rc;
    switch (type->kind) {
    case 0: return 0;
    case DEZ_TYPE_SIMPLE: case DEZ_TYPE_BUILTIN: return DezValidateSimple(sc, type, node, nullptr, 1);
    case DEZ_TYPE_COMPLEX:
        // Simple content on a simple base is checked as a value of the base. Everything else goes
        // to the content model.
        if (content == 2 && type->base && type->base->kind != DEZ_TYPE_COMPLEX)
            return DezValidateSimple(sc, type->base, node, nullptr, 1);
        return DezValidateComplex(sc, type, node);
    default: return DezErrFNode(sc, node, DEZERR_INTERNAL, "DezValidateNode type");
    }
}

}  // namespace
