// The registry of schema documents and target namespaces: the record of
// one schema document, the target record of its namespace, and the entry
// of a document's global components into the name tables of its target.
#include <cstring>

#include "vekschemaint.h"

namespace {

// All name tables of a target are made with this one bucket count, whatever kind of component they
// hold.
enum : uint32_t { ComponentBuckets = 59 };

// Namespaces are equal in the data width; NULL and the empty string are
// both the absent namespace.
bool x_nsEq(const DezCtx *sc, const void *a, const void *b)
{
    // Both sides are reduced to "absent or not" first, so DezStrEq only ever gets two non-empty
    // strings. NULL against an empty string gives true, NULL against "urn:a" gives false.
    bool ea = !a || VxsuIsEmptyStr(sc, a), eb = !b || VxsuIsEmptyStr(sc, b);
    if (ea || eb) return ea == eb;
    return DezStrEq(sc, a, b) != 0;
}

void *x_find(const DezCtx *sc, VezHashTable *t, const void *key)
{
    // A missing table or key simply means "not found". DezHashTables relies on this when it looks
    // into attrGroupTab before that table has been made, and for records without a name.
    if (!t || !key) return nullptr;
    // The width of the key must match sc->isUtf16; x_add and x_delete choose in the same way, so
    // an entry is found through the same key form it was added with.
    return sc->isUtf16 ? VezHashFind2(t, static_cast<const uint16_t *>(key)) : VezHashFind(t, static_cast<const char *>(key));
}

void x_add(const DezCtx *sc, VezHashTable *t, const void *key, void *value)
{
    if (sc->isUtf16) VezHashAdd2(t, static_cast<const uint16_t *>(key), value);
    else VezHashAdd(t, static_cast<const char *>(key), value);
}

void x_delete(const DezCtx *sc, VezHashTable *t, const void *key)
{
    if (sc->isUtf16) VezHashDelete2(t, static_cast<const uint16_t *>(key));
    else VezHashDelete(t, static_cast<const char *>(key));
}

VezHashTable *x_table(DezTargetRec *t, VezHashTable **slot)
{
    // Tables are made on first use, from the target's own context and memory and not from those of
    // the schema document being entered, since several documents can share one target.
    if (!*slot) *slot = VezHashMake(t->doc->xctx, t->doc->mem, ComponentBuckets);
    return *slot;
}

VezList *x_list(DezTargetRec *t, VezList **slot)
{
    if (!*slot) *slot = VxpmListMake(t->doc->mem);
    return *slot;
}

// One kind of component: by name into the table, each into the list; a
// redefinition takes the place of the definition it replaces.
struct Kind {
    uint32_t dup;          // message number of a duplicate name
    uint32_t redefined;    // flag of a definition inside a redefine, 0 none
};

// Walks one component list of a document in order and enters it into the target. The first holder
// of a name keeps the table entry: for two plain types named A, the second is reported if
// reportDup is set and stays out of the table, yet both are appended to the list. Records without
// a name go to the list only.
template <class R> void x_enter(DezCtx *sc, DezTargetRec *t, VezList *from, VezHashTable **tab, VezList **list,
                                const Kind &k, bool reportDup)
{
    VezHashTable *table = x_table(t, tab);
    for (void *e = from->first; e; e = static_cast<VezLink *>(e)->next) {
        R *r = static_cast<R *>(VxpmListObject(e));
        if (r->name) {
            R *old = static_cast<R *>(x_find(sc, table, r->name));
            // Only a record flagged as a redefinition may displace an earlier one, and a zero
            // k.redefined turns replacement off for the whole kind.
            if (old && k.redefined && (r->flags & k.redefined)) {
                r->replaced = old;
                x_delete(sc, table, r->name);
                // The list may not exist yet, because x_list makes it only at the first append,
                // while the table already does.
                if (*list) VxpmListDeleteObject(*list, old);
                // Clearing old sends the redefinition into the adding branch below, so it takes
                // over the freed name and no duplicate is reported.
                old = nullptr;
            }
            if (old && reportDup) DezErrNode(sc, r->node, k.dup, r->name);
            else if (!old) x_add(sc, table, r->name, r);
        }
        VxpmListAppendObject(x_list(t, list), r);
    }
}

}  // namespace

void DezListInit(VezList *l, VezMemCtx *m)
{
    memset(l, 0, sizeof *l);
    l->owner = m;
}

// Makes the record of a document inside that document's own memory and puts it on
// sc->loadedSchemas at once, before anything has been read from it. A caller whose later steps
// fail must therefore take it off again, as x_drop does.
uint32_t DezNew(DezCtx *sc, VezCtx *doc, const void *ns, DezSchemaRec **out)
{
    if (!sc || !doc) return DEZERR_NULL_ARG;
    DezSchemaRec *s = static_cast<DezSchemaRec *>(VezMemAlloc(doc->mem, DEZ_MT(SCHEMA), 1, 1));
    s->sc = sc;
    s->doc = doc;
    DezListInit(&s->types, doc->mem);
    DezListInit(&s->elements, doc->mem);
    DezListInit(&s->groups, doc->mem);
    DezListInit(&s->attributes, doc->mem);
    DezListInit(&s->attrGroups, doc->mem);
    // targetNs is never NULL afterwards: an absent or empty namespace becomes the shared
    // sc->emptyString, and any other is copied into the document's memory so that it does not
    // depend on the caller's buffer.
    s->targetNs = ns && ns != sc->emptyString && !VxsuIsEmptyStr(sc, ns) ? DezStrDup(sc, doc->mem, ns, SIZE_MAX) : sc->emptyString;
    if (!sc->loadedSchemas) sc->loadedSchemas = VxpmListMake(sc->work->mem);
    VxpmListAppendObject(sc->loadedSchemas, s);
    if (out) *out = s;
    return 0;
}

// Finds the target for s->targetNs by a linear search, or makes one, and sets s->target either
// way. A new target is not put on sc->targets here; *isNew tells the caller to do that, and until
// it is done another call for the same namespace would make a second target.
uint32_t DezNewTarget(DezSchemaRec *s, DezTargetRec **out, int *isNew)
{
    if (!s || !s->sc) return DEZERR_NULL_ARG;
    DezCtx *sc = s->sc;
    if (isNew) *isNew = 0;
    for (void *e = sc->targets ? sc->targets->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezTargetRec *t = static_cast<DezTargetRec *>(VxpmListObject(e));
        if (x_nsEq(sc, t->ns, s->targetNs)) {
            s->target = t;
            if (out) *out = t;
            return 0;
        }
    }
    // The target gets a document context of its own, which supplies the memory for its record,
    // namespace copy, tables and lists.
    VezCtx *doc = VezCreateCtx(sc->work->xctx, 0);
    if (!doc) return DEZERR_INTERNAL;
    DezTargetRec *t = static_cast<DezTargetRec *>(VezMemAlloc(doc->mem, DEZ_MT(TARGET), 1, 1));
    t->doc = doc;
    t->sc = sc;
    t->ns = VxsuIsEmptyStr(sc, s->targetNs) ? static_cast<const void *>(sc->emptyString)
                                            : DezStrDup(sc, doc->mem, s->targetNs, SIZE_MAX);
    // DezHashTables reads this flag to keep quiet about duplicate type names in the schema
    // namespace itself.
    if (x_nsEq(sc, t->ns, DezKw(sc, DEZKW_NS_XS))) t->flags |= DEZ_TF_XS;
    s->target = t;
    if (out) *out = t;
    if (isNew) *isNew = 1;
    return 0;
}

// Enters all five component lists of a document into its target. Duplicates do not stop the work:
// they raise sc->errCount, and the result is decided at the end by comparing with the count at the
// start, so one pass reports the problems of every kind. *out is set only on success.
uint32_t DezHashTables(DezSchemaRec *s, DezTargetRec **out)
{
    DezTargetRec *t = nullptr;
    int isNew = 0;
    uint32_t rc = DezNewTarget(s, &t, &isNew);
    if (rc) return rc;
    DezCtx *sc = s->sc;
    uint32_t mark = sc->errCount;
    x_enter<DezTypeRec>(sc, t, &s->types, &t->typeTab, &t->typeList, Kind{DEZERR_DUP_TYPE, DEZ_TYF_REDEFINED},
                        !(t->flags & DEZ_TF_XS));
    // Elements: global declarations only.
    VezHashTable *elems = x_table(t, &t->elemTab);
    for (void *e = s->elements.first; e; e = static_cast<VezLink *>(e)->next) {
        DezElemRec *r = static_cast<DezElemRec *>(VxpmListObject(e));
        if (!(r->flags & 0x04)) continue;
        if (r->name) {
            if (x_find(sc, elems, r->name)) DezErrNode(sc, r->node, DEZERR_DUP_ELEM, r->name);
            else x_add(sc, elems, r->name, r);
        }
        VxpmListAppendObject(x_list(t, &t->elemList), r);
    }
    x_enter<DezGrpRec>(sc, t, &s->groups, &t->groupTab, &t->groupList, Kind{DEZERR_DUP_GROUP, 0x02}, true);
    // Attributes follow the same rule as elements, without the filter: a second one of the same
    // name is reported, stays out of the table and is still listed.
    VezHashTable *attrs = x_table(t, &t->attrTab);
    for (void *e = s->attributes.first; e; e = static_cast<VezLink *>(e)->next) {
        DezAttrRec *r = static_cast<DezAttrRec *>(VxpmListObject(e));
        if (r->name) {
            if (x_find(sc, attrs, r->name)) DezErrNode(sc, r->node, DEZERR_DUP_ATTR, r->name);
            else x_add(sc, attrs, r->name, r);
        }
        VxpmListAppendObject(x_list(t, &t->attrList), r);
    }
    // A redefinition of an attribute group that was itself a redefinition
    // is reported as well.
    for (void *e = s->attrGroups.first; e; e = static_cast<VezLink *>(e)->next) {
        DezAtgrpRec *r = static_cast<DezAtgrpRec *>(VxpmListObject(e));
        DezAtgrpRec *old = static_cast<DezAtgrpRec *>(x_find(sc, t->attrGroupTab, r->name));
        if (old && (r->flags & 0x04) && (old->flags & 0x04)) DezErrNode(sc, r->node, DEZERR_DUP_ATTRGRP, r->name);
    }
    x_enter<DezAtgrpRec>(sc, t, &s->attrGroups, &t->attrGroupTab, &t->attrGroupList, Kind{DEZERR_DUP_ATTRGRP, 0x04},
                         true);
    // A new target joins the list even when its entry failed: the list owns
    // its document context.
    if (isNew) {
        if (!sc->targets) sc->targets = VxpmListMake(sc->work->mem);
        VxpmListAppendObject(sc->targets, t);
    }
    if (sc->errCount != mark) {
        // DezLoad0 passes over records with this flag, both when it looks for a document to take
        // again and when it activates the documents that one refers to.
        s->flags |= DEZ_SF_ENTRY_ERRORS;
        return DezErrCheck(sc);
    }
    if (out) *out = t;
    return 0;
}

// ---- Loading one schema document --------------------------------------------------------

namespace {

// Compares by address, and a list that was never made counts as empty.
bool x_inList(VezList *l, void *object)
{
    for (void *e = l ? l->first : nullptr; e; e = static_cast<VezLink *>(e)->next)
        if (VxpmListObject(e) == object) return true;
    return false;
}

// A document takes part in assessment and validation again.
void x_activate(DezCtx *sc, DezSchemaRec *s)
{
    if (!sc->activeSchemas) sc->activeSchemas = VxpmListMake(sc->work->mem);
    // The membership test keeps a document from standing in the active list twice; the flag below
    // is cleared even if it was already there, so the document counts as not yet assessed.
    if (!x_inList(sc->activeSchemas, s)) VxpmListAppendObject(sc->activeSchemas, s);
    s->flags &= ~DEZ_SF_ASSESSED;
}

// A document whose load failed leaves nothing behind: its record, the
// names it registered, and the references of other documents to it.
void x_drop(DezCtx *sc, DezSchemaRec *s)
{
    for (void *e = s->registered ? s->registered->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezRegRec *r = static_cast<DezRegRec *>(VxpmListObject(e));
        x_delete(sc, r->table, r->key);
    }
    if (sc->loadedSchemas) VxpmListDeleteObject(sc->loadedSchemas, s);
    if (sc->activeSchemas && x_inList(sc->activeSchemas, s)) VxpmListDeleteObject(sc->activeSchemas, s);
    for (void *e = sc->loadedSchemas ? sc->loadedSchemas->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        // x_reference appends without looking for duplicates, so a document referred to twice
        // stands in the list twice; the loop goes on until none is left.
        DezSchemaRec *o = static_cast<DezSchemaRec *>(VxpmListObject(e));
        while (o->referenced && x_inList(o->referenced, s)) VxpmListDeleteObject(o->referenced, s);
    }
    VezTerminate(s->doc);
}

// The top-level definitions that an include, import or redefine must not
// follow.
bool x_isDefinition(uint32_t k)
{
    return k == DEZK_ATTRIBUTE || k == DEZK_ATTRIBUTEGROUP || k == DEZK_COMPLEXTYPE || k == DEZK_ELEMENT ||
           k == DEZK_GROUP || k == DEZK_NOTATION || k == DEZK_SIMPLETYPE;
}

void x_reference(DezSchemaRec *s, DezSchemaRec *ref)
{
    // The import, include and redefine handlers can succeed without handing back a document, and
    // then there is nothing to record.
    if (!ref) return;
    if (!s->referenced) s->referenced = VxpmListMake(s->doc->mem);
    VxpmListAppendObject(s->referenced, ref);
}

}  // namespace

uint32_t DezLoad2(DezCtx *sc, const char *location, const char *ns, DezLoaderF loader, DezSchemaRec **out)
{
    return DezLoadFlags(sc, location, ns, loader, out, DEZ_LOAD_ASSESS);
}

// The outermost entry: it resets the error count and nesting depth, converts the namespace to the
// data width and runs DezLoad0. DezErrCheckAndPrint runs whatever the outcome, but its code is
// returned only if the load itself gave 0.
uint32_t DezLoadFlags(DezCtx *sc, const char *location, const char *ns, DezLoaderF loader, DezSchemaRec **out,
                      uint32_t flags)
{
    if (!sc || sc->magic != DEZ_CTX_MAGIC) return DEZERR_NULL_ARG;
    // The clean after a failed assessment comes first: it renews the load
    // memory that the converted namespace lives in.
    if (sc->flags & DEZ_CF_ASSESS_FAILED) DezClean(sc, 0);
    // The reset comes before the check of location, so that a missing location is counted as an
    // error of this call.
    sc->errCount = 0;
    if (!location) return DezErrMsg(sc, DEZERR_NULL_ARG);
    const void *given = ns;
    if (ns && sc->isUtf16) {
        // Namespaces longer than the conversion room are cut there.
        char room[XML_URL_MAX];
        size_t n = strlen(ns);
        // The last byte is kept for the terminator, so at most XML_URL_MAX - 1 bytes of the
        // namespace are taken.
        if (n >= sizeof room) n = sizeof room - 1;
        memcpy(room, ns, n);
        room[n] = '\0';
        given = DezFromNative(sc, DezLoadMem(sc), room);
    }
    // A loader given once stays in the context for later loads; passing NULL keeps the present
    // one.
    if (loader) sc->loader = loader;
    // A load the toolkit's error exit left in the middle counts for
    // nothing here.
    sc->loadDepth = 0;
    uint32_t rc = DezLoad0(sc, location, given, out, (flags & DEZ_LOAD_ASSESS) ? 1 : 0);
    uint32_t first = DezErrCheckAndPrint(sc);
    return rc ? rc : first;
}

// Loads one document or takes a known one again: resolve the location, search the loaded
// documents, read the DOM, check the root, make the record, read attributes and children, then
// assess if asked. Until DezNew has run, a failure only has to terminate doc; after that, x_drop
// must undo the registrations too.
uint32_t DezLoad0(DezCtx *sc, const char *location, const void *ns, DezSchemaRec **out, int assess)
{
    if (!sc || !sc->work) return DEZERR_NULL_ARG;
    if (sc->flags & DEZ_CF_ASSESS_FAILED) DezClean(sc, 0);
    else DezLoadMem(sc);
    // Errors counted before this call must not fail this document, so only those beyond the mark
    // are looked at later.
    uint32_t mark = sc->errCount;
    // Documents are known by their absolute location, however it was written.
    char canonical[XML_URL_MAX];
    // If the location cannot be resolved, it is used as it was given.
    if (DezResolveLocation(nullptr, location, canonical)) location = canonical;
    const void *loc = DezFromNative(sc, DezLoadMem(sc), location);

    // A document already made for this location and namespace is taken again.
    for (void *e = sc->loadedSchemas ? sc->loadedSchemas->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        DezSchemaRec *s = static_cast<DezSchemaRec *>(VxpmListObject(e));
        if ((s->flags & DEZ_SF_ENTRY_ERRORS) || !DezStrEq(sc, s->location, loc)) continue;
        // Without a namespace from the caller, any document with this location will do. With one,
        // the same location may be loaded once per namespace: a record made for "urn:a" is not
        // taken for "urn:b".
        if (ns && !x_nsEq(sc, s->targetNs, ns)) continue;
        if (out) *out = s;
        // This must be asked before x_activate, which puts s on the list and would make the answer
        // true every time.
        bool present = x_inList(sc->activeSchemas, s);
        x_activate(sc, s);
        if (present) return 0;
        // A document that was inactive brings back the documents it refers to directly; their own
        // references are not followed.
        for (void *r = s->referenced ? s->referenced->first : nullptr; r; r = static_cast<VezLink *>(r)->next) {
            DezSchemaRec *d = static_cast<DezSchemaRec *>(VxpmListObject(r));
            if (!(d->flags & DEZ_SF_ENTRY_ERRORS)) x_activate(sc, d);
        }
        return 0;
    }

    // A document that includes two others by relative locations, served
    // for any location (a site that answers every path with it), names
    // new locations at every level, twice as many at each: nothing ends
    // that but a bound on the documents one load brings in and on their
    // nesting.
    if (sc->loadDepth == 0) sc->loadDocs = 0;
    if (sc->loadDepth >= DEZ_LOAD_DEPTH) return DezErrMsg(sc, DEZERR_LOAD_DEPTH, DEZ_LOAD_DEPTH);
    if (sc->loadDocs >= DEZ_LOAD_DOCS) return DezErrMsg(sc, DEZERR_LOAD_DOCS, DEZ_LOAD_DOCS);
    ++sc->loadDocs;
    XmlCtx *x = sc->work->xctx;
    uint32_t err = 0;
    VezNode *docNode = sc->loader ? sc->loader(x, location, &err)
                                  : XmlLoadDom(x, &err, "uri", location, "discard_whitespace", 1, nullptr);
    // Not there (202), not readable (203) or a location that is not
    // read (261): the document could not be opened.  Any other error is
    // that of a document read and found not well-formed.
    if (!docNode) return DezErrMsg(sc, err == 202 || err == 203 || err == VEZERR_BAD_VALUE ? DEZERR_OPEN : DEZERR_LOAD);
    VezCtx *doc = VezContext(x, docNode, &err);
    if (!doc) return err ? err : static_cast<uint32_t>(DEZERR_LOAD);
    // loc lies in the load memory, which is renewed by a clean, whereas the record needs its
    // location for as long as the document is kept.
    const void *locCopy = DezStrDup(sc, doc->mem, loc, SIZE_MAX);

    VezNode *root = VezGetDocumentElement(doc);
    const void *rootNs = root ? VezGetNodeNamespace(root) : nullptr;
    if (!root || VezGetNodeType(root) != VEZ_ELEMENT || !rootNs || !DezIsXsNs(sc, DezConv2Schema(sc, rootNs)) ||
        !DezIsKw(sc, DezConv2Schema(sc, VezGetNodeLocal(root)), DEZKW_schema)) {
        uint32_t rc = DezErrMsg(sc, DEZERR_NOT_SCHEMA);
        VezTerminate(doc);
        return rc;
    }
    // Kept so that a nested load can give the outer document back as the current one.
    DezSchemaRec *saved = sc->curSchema;
    const void *docNs = nullptr;
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAttr(sc, root, &i, &a);) {
        if (a.prefixed || a.kw != DEZKW_targetNamespace) continue;
        // A namespace from the caller must agree with the one the document declares: "urn:a"
        // against a declared "urn:b" is an error, and so is an empty one against "urn:b". With
        // NULL nothing is compared.
        if (ns && !x_nsEq(sc, a.value, ns)) {
            uint32_t rc = DezErrNode(sc, a.attr, DEZERR_TARGET_NS, a.value, VxsuIsEmptyStr(sc, ns) ? sc->emptyString : ns);
            VezTerminate(doc);
            return rc;
        }
        docNs = a.value;
        break;
    }
    DezSchemaRec *s = nullptr;
    DezNew(sc, doc, ns ? ns : docNs, &s);
    // The document declares no namespace and takes over the caller's: given "urn:a" and no
    // targetNamespace, the record gets "urn:a" and this flag.
    if (ns && !VxsuIsEmptyStr(sc, ns) && !docNs) s->flags |= DEZ_SF_CALLER_NS;
    s->location = locCopy;
    sc->curSchema = s;
    // Each document collects its registrations in a list of its own. Without setting the outer
    // list aside, dropping a failed nested document would leave its names behind or remove those
    // of the outer one.
    VezList *savedReg = sc->registering;
    sc->registering = nullptr;
    uint32_t rc = DezAttributes(sc, root);
    ++sc->loadDepth;
    if (!rc) rc = DezInternalize(sc, root);
    --sc->loadDepth;
    // Taken over even when rc is set, because x_drop needs the list to remove what was registered
    // before the failure.
    s->registered = sc->registering;
    sc->registering = savedReg;
    if (!rc) {
        if (out) *out = s;
        x_activate(sc, s);
        // Many errors are only counted while rc stays 0; this check turns those made since the
        // mark into a failed load.
        rc = DezErrCheckNew(sc, mark);
    }
    sc->curSchema = saved;
    if (rc) {
        // The record is about to go away with its document, so the caller must not keep a pointer
        // to it.
        if (out && *out == s) *out = nullptr;
        x_drop(sc, s);
        return rc;
    }
    s->flags &= ~DEZ_SF_ASSESSED;
    // Without assessment the document is left active and marked as not assessed, ready for a later
    // call that does assess.
    if (!assess) return 0;
    // The flag describes the document just loaded. If no target was made for it, its namespace is
    // compared instead.
    if (s->target && (s->target->flags & DEZ_TF_XS)) sc->flags |= DEZ_CF_XS_TARGET;
    else if (x_nsEq(sc, s->targetNs, DezKw(sc, DEZKW_NS_XS))) sc->flags |= DEZ_CF_XS_TARGET;
    else sc->flags &= ~DEZ_CF_XS_TARGET;
    // A failed assessment keeps the documents: their components are in the
    // tables of the targets until the next load cleans everything away.
    rc = VxsvAssessSchema(sc);
    // The next load sees this flag and cleans before doing anything else.
    if (rc) sc->flags |= DEZ_CF_ASSESS_FAILED;
    return rc;
}

// Reads the attributes of the root into sc->curSchema, which must already be set and have its
// targetNs. Only a bad xml:lang value ends the loop with an error code; the other errors are
// counted and come out through DezErrCheckNew in DezLoad0.
uint32_t DezAttributes(DezCtx *sc, VezNode *schema)
{
    DezSchemaRec *s = sc->curSchema;
    s->elemFormDefault = 0;
    s->attrFormDefault = 0;
    bool hasNs = !VxsuIsEmptyStr(sc, s->targetNs);
    DezAttrIt a;
    for (uint32_t i = 0; DezNextAllowedAttr(sc, schema, DEZKW_schema, &i, &a);) {
        // Of the prefixed attributes, only those in the xsi, xml and schema namespaces are
        // checked; those of any other namespace pass without a message.
        if (a.prefixed) {
            if (DezIsKw(sc, a.uri, DEZKW_NS_XSI)) {
                const void *local = DezConv2Schema(sc, VezGetNodeLocal(a.attr));
                if (!DezIsKw(sc, local, DEZKW_schemaLocation)) DezErrNode(sc, a.attr, DEZERR_XSI_ATTR, a.qname);
            } else if (DezIsKw(sc, a.uri, DEZKW_NS_XML)) {
                const void *local = DezConv2Schema(sc, VezGetNodeLocal(a.attr));
                if (!DezIsKw(sc, local, DEZKW_lang)) DezErrNode(sc, a.attr, DEZERR_XSI_ATTR, a.qname);
                else if (!VxsvIsLanguage(sc, a.value)) return DezErrNode(sc, a.attr, DEZERR_LANG, a.value);
            } else if (DezIsXsNs(sc, a.uri)) {
                DezErrNode(sc, a.attr, DEZERR_ATTR, a.qname, DezKw(sc, DEZKW_schema));
            }
            continue;
        }
        int32_t v = 0;
        uint32_t set = 0;
        switch (a.kw) {
        // The target namespace was already dealt with in DezLoad0, before the record was made.
        case DEZKW_version: case DEZKW_targetNamespace: break;
        case DEZKW_id: VxsuAddID(sc, schema, a.value); break;
        case DEZKW_attributeFormDefault: case DEZKW_elementFormDefault:
            if (!VxsuEnumLookup(sc, a.value, &v, sc->formTab, sc->formCount)) {
                // The value is checked in every document but stored only if there is a target
                // namespace; otherwise both defaults stay 0.
                DezErrNode(sc, a.attr, DEZERR_FORM, a.qname, a.value);
            } else if (hasNs) {
                if (a.kw == DEZKW_attributeFormDefault) s->attrFormDefault = v;
                else s->elemFormDefault = v;
            }
            break;
        case DEZKW_finalDefault: case DEZKW_blockDefault: {
            uint32_t rc = sc->isUtf16 ? VxsuUDerivationSet(sc, a.value, &set) : VxsuDerivationSet(sc, a.value, &set);
            // finalDefault does not take substitution, blockDefault does: "restriction
            // substitution" is an error for the first and accepted for the second. DEZ_DRV_ALL is
            // let through before the mask is applied, for both.
            uint32_t allowed = a.kw == DEZKW_finalDefault ? (DEZ_DRV_RESTRICTION | DEZ_DRV_EXTENSION)
                                                          : (DEZ_DRV_RESTRICTION | DEZ_DRV_SUBSTITUTION | DEZ_DRV_EXTENSION);
            if (rc || (set != DEZ_DRV_ALL && (set & ~allowed))) {
                DezErrNode(sc, a.attr, DEZERR_DERIVATION, a.qname, a.value);
            } else if (a.kw == DEZKW_finalDefault) {
                s->finalDefault = set;
            } else {
                s->blockDefault = set;
            }
            break;
        }
        }
    }
    return 0;
}

// Walks the top-level children and collects global components in the lists of the current schema
// record, from which DezHashTables later enters them. The walk stops at the first non-zero rc;
// errors reported through DezErrNode alone let it go on, so several can be reported in one load.
uint32_t DezInternalize(DezCtx *sc, VezNode *schema)
{
    DezSchemaRec *s = sc->curSchema;
    VezNode *c = VezGetFirstChild(schema);
    DezElemRec *k = nullptr;
    bool defined = false;
    uint32_t rc = DezNextNode(sc, &c, &k, 0);
    for (; !rc && c; rc = DezNextNode(sc, &c, &k, 1)) {
        uint32_t kind = k->kindCode;
        // defined is set by the first definition and never cleared, so an include after an element
        // is reported; annotations do not count. The misplaced child is still processed below.
        if ((kind == DEZK_IMPORT || kind == DEZK_INCLUDE || kind == DEZK_REDEFINE) && defined)
            DezErrNode(sc, c, DEZERR_PLACE, k->name, DezConv2Schema(sc, VezGetNodeName(schema)));
        if (x_isDefinition(kind)) defined = true;
        switch (kind) {
        case DEZK_ANNOTATION: rc = DezAnnotation(sc, c); break;
        case DEZK_ATTRIBUTE: {
            DezAttrRec *r = nullptr;
            rc = DezAttribute(sc, 1, c, &r);
            if (!rc && r) {
                r->scope = 1;
                VxpmListAppendObject(&s->attributes, r);
            }
            break;
        }
        case DEZK_ATTRIBUTEGROUP: {
            DezAtgrpRec *r = nullptr;
            rc = DezAttributeGroup(sc, 1, c, &r);
            if (!rc && r) VxpmListAppendObject(&s->attrGroups, r);
            break;
        }
        case DEZK_COMPLEXTYPE: {
            DezTypeRec *t = nullptr;
            rc = DezComplex(sc, c, &t, 0);
            if (!rc && t) VxpmListAppendObject(&s->types, t);
            break;
        }
        case DEZK_ELEMENT: {
            DezElemRec *e = nullptr;
            rc = DezElement(sc, c, 1, &e, 0);
            if (!rc && e) {
                e->scope = 1;
                VxpmListAppendObject(&s->elements, e);
            }
            break;
        }
        case DEZK_GROUP: {
            DezGrpRec *g = nullptr;
            rc = DezGroup(sc, 1, c, &g, 0);
            // A group without a name is left out of the list, although its handler succeeded.
            if (!rc && g && g->name) VxpmListAppendObject(&s->groups, g);
            break;
        }
        case DEZK_IMPORT: case DEZK_INCLUDE: case DEZK_REDEFINE: {
            DezSchemaRec *ref = nullptr;
            rc = kind == DEZK_IMPORT ? DezImport(sc, c, &ref)
                 : kind == DEZK_INCLUDE ? DezInclude(sc, c, &ref) : DezRedefine(sc, c, &ref);
            // A nested load made the included document current for a while.
            sc->curSchema = s;
            if (!rc) x_reference(s, ref);
            break;
        }
        case DEZK_NOTATION: {
            DezNoteRec *n = nullptr;
            rc = DezNotation(sc, c, &n);
            // Notations have no list in the schema record; they are handed on directly, and a
            // failure there ends the walk.
            if (!rc && n) rc = VxsuAddNotation(sc, c, n);
            break;
        }
        case DEZK_SIMPLETYPE: {
            DezTypeRec *t = nullptr;
            rc = DezSimple(sc, c, &t);
            if (!rc && t) VxpmListAppendObject(&s->types, t);
            break;
        }
        default: DezErrNode(sc, c, DEZERR_NOT_ALLOWED, DezKw(sc, DEZKW_schema), k->name); break;
        }
    }
    return rc;
}
