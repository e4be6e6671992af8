// The schema loader on every road: the corpus of small schema documents
// with the first error each must give and the records each must build,
// reuse by location and namespace, locations resolved against the
// document that names them, the built-in schemas and the clean, the loader
// of the product's documents, and typed default and fixed values.
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "dezfix.h"
#include "utl/wxut.h"

using dezfix::SchemaCtx;

namespace {

// The macro must expand to a string literal, since it is joined to the path at compile time. The
// trailing slash is needed because ServeCorpus appends the bare file name.
const char kCorpusDir[] = MARLPOST_SOURCE_DIR "/tests/unit/vekxsd/corpus/";
const char kBase[] = "file:///corpus/";

std::map<std::string, int> &Calls()
{
    static std::map<std::string, int> calls;
    return calls;
}

// Counts the loads of each location and reads through the fixture's
// served documents.
VezNode *CountingLoader(XmlCtx *x, const char *location, uint32_t *err)
{
    // The count goes up before the load is tried, so a location that cannot be read is counted
    // too.
    Calls()[location]++;
    // The settings are name and value pairs ended by the null pointer, which has to stay last when
    // a pair is added.
    return XmlLoadDom(x, err, "uri", location, "discard_whitespace", 1, nullptr);
}

void ServeCorpus()
{
    for (const char *name :
         {"root_not_schema.xsd", "target_ns.xsd", "same_twice.xsd", "cycle_a.xsd", "cycle_b.xsd", "include_late.xsd",
          "included.xsd", "foreign_element.xsd", "entity_ref.xsd", "import_own.xsd", "group_cycle.xsd",
          "simple_empty.xsd", "nested_sequences.xsd", "all_unbounded.xsd", "all_element_two.xsd", "two_length.xsd",
          "total_digits_zero.xsd", "fixed_yes.xsd", "min_above_max.xsd", "base_length.xsd", "list_both.xsd",
          "boolean_fixed.xsd", "top_unbounded.xsd", "ref_with_type.xsd", "no_type.xsd", "identity.xsd",
          "field_first.xsd", "required_default.xsd", "attrgroup_name_ref.xsd", "any_max_below_min.xsd",
          "process_lax.xsd", "empty_complex.xsd", "block_substitution.xsd", "two_sequences.xsd",
          "simple_content_no_base.xsd", "two_names.xsd", "named.xsd", "pattern_chain.xsd", "undeclared_prefix.xsd",
          "bad_selector.xsd", "attribute_selector.xsd", "xml_lang_ref.xsd", "fine.xsd"}) {
        std::ifstream in(std::string(kCorpusDir) + name);
        std::stringstream text;
        text << in.rdbuf();
        // A file that cannot be opened leaves the stream empty, so this also reports a corpus name
        // with no file behind it, before it shows up as a puzzling load error.
        EXPECT_FALSE(text.str().empty()) << name;
        dezfix::Docs()[name] = text.str();
    }
}

// List entries are untyped, so the caller must name the record type the list really holds; nothing
// checks the cast. A null list and an empty one both give null.
template <class T> T *First(const VezList *l) { return l && l->first ? static_cast<T *>(VxpmListObject(l->first)) : nullptr; }
// Counts from zero: with n = 1 the loop takes one step and stops on the second entry. A position
// past the end gives null, since the walk stops when the links run out.
template <class T> T *Nth(const VezList *l, uint32_t n)
{
    void *e = l ? l->first : nullptr;
    while (e && n--) e = static_cast<VezLink *>(e)->next;
    return e ? static_cast<T *>(VxpmListObject(e)) : nullptr;
}

// What a row's check gets to look at. The context is held by reference, so a check may change it
// and must not keep it beyond the row. The schema record is null when the load handed none back,
// as the target_ns.xsd row expects.
struct Loaded {
    SchemaCtx &f;
    DezSchemaRec *s;
    uint32_t rc;
};

// One corpus document with the outcome of loading it. The expected number is compared twice, with
// the load's return code and with the bottom entry of the error stack, so later errors of the same
// load do not matter unless the check looks at them.
struct Row {
    const char *file;
    const char *ns;       // expected namespace given to the load, or NULL
    uint32_t first;       // the first error, 0 for none
    // May be null, which makes an empty function that the test skips. When set it runs after
    // failed loads too, so the check of a row with an error must allow for a null schema record.
    std::function<void(Loaded &)> check;
};

// Walks the schema's type list and gives the first match, or null. Record names are in the
// context's data encoding, so each is converted with f.A before it is compared with the plain
// literal.
DezTypeRec *TypeNamed(SchemaCtx &f, DezSchemaRec *s, const char *name)
{
    for (void *e = s->types.first; e; e = static_cast<VezLink *>(e)->next) {
        DezTypeRec *t = static_cast<DezTypeRec *>(VxpmListObject(e));
        if (f.A(t->name) == name) return t;
    }
    return nullptr;
}

// Finds the record of a built-in type in the XML Schema namespace's own schema. A record's
// builtinId is the keyword number plus one, hence the addition; comparing with the bare keyword
// would find the neighbouring type or none. The resolved value's type in
// DefaultAndFixedValuesAreReadByTheirType has the same offset.
DezTypeRec *Builtin(SchemaCtx &f, uint32_t kw)
{
    for (void *e = f.sc->xsSchema->types.first; e; e = static_cast<VezLink *>(e)->next) {
        DezTypeRec *t = static_cast<DezTypeRec *>(VxpmListObject(e));
        if (t->kind == DEZ_TYPE_BUILTIN && t->builtinId == static_cast<int32_t>(kw) + 1) return t;
    }
    return nullptr;
}

std::string Url(const char *file) { return std::string(kBase) + file; }

const Row kRows[] = {
    {"fine.xsd", nullptr, 0, [](Loaded &l) {
         EXPECT_EQ(VxpmListCount(&l.s->types), 2u);
         EXPECT_EQ(VxpmListCount(&l.s->elements), 1u);
         // Masking and comparing with the constant itself asks that each of its bits be set, which
         // a plain truth test would not do if the constant had more than one.
         EXPECT_EQ(l.s->flags & DEZ_SF_ASSESSED, DEZ_SF_ASSESSED);
     }},
    {"root_not_schema.xsd", nullptr, 2, nullptr},
    // A loader that cannot open the location (202) gives 17; one that
    // fails otherwise 15.
    {"missing.xsd", nullptr, 17, nullptr},
    {"target_ns.xsd", "urn:a", 344, [](Loaded &l) { EXPECT_EQ(l.s, nullptr); }},
    {"include_late.xsd", nullptr, 142, [](Loaded &l) {
         // The include is processed all the same.
         EXPECT_EQ(Calls()[Url("included.xsd")], 1);
     }},
    {"foreign_element.xsd", nullptr, 23, [](Loaded &l) {
         // The stack must hold two entries before index 1 is read. The order counts: 23 was pushed
         // first and is the one the load returns, 13 follows it.
         ASSERT_GE(l.f.sc->errCount, 2u);
         EXPECT_EQ(l.f.sc->errs[1].number, 13u);
     }},
    {"import_own.xsd", nullptr, 340, nullptr},
    {"group_cycle.xsd", nullptr, 169, nullptr},
    {"simple_empty.xsd", nullptr, 164, nullptr},
    {"nested_sequences.xsd", nullptr, 0, [](Loaded &l) {
         DezTypeRec *t = TypeNamed(l.f, l.s, "T");
         ASSERT_NE(t, nullptr);
         ASSERT_EQ(VxpmListCount(t->particles), 1u);
         DezCpRec *seq = First<DezCpRec>(t->particles);
         EXPECT_EQ(seq->kind, DEZ_CP_SEQUENCE);
         // The particle's held pointer is untyped and its meaning depends on kind, so the cast
         // relies on the sequence kind expected just above.
         DezAllRec *m = static_cast<DezAllRec *>(seq->held);
         // The inner sequence of one occurrence is flattened; the optional one stays.
         ASSERT_EQ(VxpmListCount(m->particles), 2u);
         EXPECT_EQ(Nth<DezCpRec>(m->particles, 0)->kind, DEZ_CP_ELEMENT);
         DezCpRec *inner = Nth<DezCpRec>(m->particles, 1);
         EXPECT_EQ(inner->kind, DEZ_CP_SEQUENCE);
         // The occurrence bounds are read from the group record the particle holds, not from the
         // particle. The zero here is what makes the inner sequence optional and keeps it from
         // being merged into the outer one.
         EXPECT_EQ(static_cast<DezAllRec *>(inner->held)->minOccurs, 0u);
         EXPECT_EQ(t->content, 1);
     }},
    {"all_unbounded.xsd", nullptr, 132, nullptr},
    {"all_element_two.xsd", nullptr, 135, nullptr},
    {"two_length.xsd", nullptr, 112, nullptr},
    {"total_digits_zero.xsd", nullptr, 113, nullptr},
    {"fixed_yes.xsd", nullptr, 242, nullptr},
    {"min_above_max.xsd", nullptr, 117, nullptr},
    // The derived type inherits length 5, which its minLength 6 exceeds.
    {"base_length.xsd", nullptr, 126, nullptr},
    {"list_both.xsd", nullptr, 124, nullptr},
    {"boolean_fixed.xsd", nullptr, 242, nullptr},
    {"top_unbounded.xsd", nullptr, 264, [](Loaded &l) {}},
    {"ref_with_type.xsd", nullptr, 152, nullptr},
    {"no_type.xsd", nullptr, 0, [](Loaded &l) {
         DezElemRec *e = First<DezElemRec>(&l.s->elements);
         ASSERT_NE(e, nullptr);
         // An element declared without a type shares the context's one anyType record, so the test
         // compares pointers rather than names.
         EXPECT_EQ(e->type, l.f.sc->anyTypeDef);
         EXPECT_EQ(e->scope, 1);
     }},
    {"identity.xsd", nullptr, 0, [](Loaded &l) {
         DezElemRec *e = First<DezElemRec>(&l.s->elements);
         // Identity constraints form a tree of steps: a root record on the element, below it the
         // selector's steps, and below the selector's end the steps of its fields. In each record
         // the next list leads one level down, and the flags tell which part of a path the step
         // is.
         ASSERT_NE(e->constraintRoot, nullptr);
         EXPECT_EQ(e->constraintRoot->flags, DEZ_ICS_ROOT);
         ASSERT_EQ(VxpmListCount(e->constraintRoot->next), 1u);
         DezIcsRec *sel = First<DezIcsRec>(e->constraintRoot->next);
         // One record carries both the descendant mark and the end mark, so the selector's path is
         // a single step. The following line asks the same of the key: it begins and ends on this
         // record.
         EXPECT_EQ(sel->flags & (DEZ_ICS_DESCENDANT | DEZ_ICS_SELECTOR_END), DEZ_ICS_DESCENDANT | DEZ_ICS_SELECTOR_END);
         EXPECT_EQ(sel->flags & (DEZ_ICS_KEY | DEZ_ICS_KEY_END), DEZ_ICS_KEY | DEZ_ICS_KEY_END);
         EXPECT_EQ(l.f.A(sel->local), "item");
         EXPECT_EQ(sel->fieldCount, 1u);
         DezIcsRec *field = First<DezIcsRec>(sel->next);
         ASSERT_NE(field, nullptr);
         EXPECT_EQ(field->flags & (DEZ_ICS_ATTRIBUTE | DEZ_ICS_FIELD_END), DEZ_ICS_ATTRIBUTE | DEZ_ICS_FIELD_END);
         // The sole field has number 1, not 0, which matches the selector's fieldCount of 1.
         EXPECT_EQ(field->fieldNumber, 1u);
         EXPECT_EQ(l.f.A(field->local), "id");
         // An unprefixed attribute name in a path is in no namespace, whatever default namespace
         // is declared. The record shows this with a string that counts as empty.
         EXPECT_TRUE(VxsuIsEmptyStr(l.f.sc, field->ns));
     }},
    {"field_first.xsd", nullptr, 171, nullptr},
    {"required_default.xsd", nullptr, 154, nullptr},
    {"attrgroup_name_ref.xsd", nullptr, 168, nullptr},
    {"any_max_below_min.xsd", nullptr, 136, nullptr},
    {"process_lax.xsd", nullptr, 130, nullptr},
    {"empty_complex.xsd", nullptr, 0, [](Loaded &l) {
         DezTypeRec *t = First<DezElemRec>(&l.s->elements)->type;
         ASSERT_NE(t, nullptr);
         EXPECT_EQ(t->content, 4);
         // An anonymous type still gets a name. The leading # cannot begin an XML name, so it
         // cannot clash with a type that a schema declares.
         EXPECT_EQ(l.f.A(t->name), "#complex");
         // A type with no content model has a null particle list, not an empty one, so code that
         // walks particles has to test the pointer.
         EXPECT_EQ(t->particles, nullptr);
     }},
    {"block_substitution.xsd", nullptr, 144, nullptr},
    {"two_sequences.xsd", nullptr, 147, nullptr},
    {"simple_content_no_base.xsd", nullptr, 123, nullptr},
    // One document named two ways is one document.
    {"two_names.xsd", nullptr, 0, [](Loaded &l) {
         EXPECT_EQ(Calls()[Url("named.xsd")], 1);
         // Each reference adds an entry, even when it leads to a document already loaded: two
         // entries here, one call of the loader, and one record behind both.
         EXPECT_EQ(VxpmListCount(l.s->referenced), 2u);
         EXPECT_EQ(First<DezSchemaRec>(l.s->referenced), Nth<DezSchemaRec>(l.s->referenced, 1));
     }},
    // Every step of a derivation chain keeps its patterns.
    {"pattern_chain.xsd", nullptr, 0, [](Loaded &l) {
         EXPECT_EQ(VxpmListCount(TypeNamed(l.f, l.s, "P5")->patterns), 6u);
         EXPECT_EQ(l.f.sc->errCount, 0u);
     }},
    {"undeclared_prefix.xsd", nullptr, 346, nullptr},
    {"bad_selector.xsd", nullptr, 345, nullptr},
    {"attribute_selector.xsd", nullptr, 345, nullptr},
    // The XML namespace is built in: xml:lang is found.
    {"xml_lang_ref.xsd", nullptr, 0, [](Loaded &l) {
         DezTypeRec *t = TypeNamed(l.f, l.s, "T");
         DezAttrRec *use = First<DezAttrRec>(t->attrUses);
         ASSERT_NE(use, nullptr);
         DezAttrRec *decl = nullptr;
         // The lookup is called outside a load, so the check sets the current schema itself and
         // clears it afterwards. The use record gives the reference and the node it stood on; the
         // declaration comes back through the last argument.
         l.f.sc->curSchema = l.s;
         EXPECT_EQ(DezFindAttrByName(l.f.sc, use->ref, use->node, &decl), 0u);
         l.f.sc->curSchema = nullptr;
         ASSERT_NE(decl, nullptr);
         // The declaration keeps the local part only: the reference is to xml:lang, the name is
         // lang.
         EXPECT_EQ(l.f.A(decl->name), "lang");
     }},
};

// Has no state of its own. Each test below runs once per road of kRoads, and the road's enc is the
// data encoding given to the context, so names and values must go through f.A and f.S instead of
// being compared as raw bytes.
class DezLoadRoad : public ::testing::TestWithParam<dezfix::Road> {};

TEST_P(DezLoadRoad, CorpusGivesItsFirstErrorAndItsRecords)
{
    ServeCorpus();
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.file);
        // A context for each row keeps rows apart: loaded schemas are reused by location and
        // errors pile up on the stack, so a shared context would let one row change the next one's
        // result.
        SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
        ASSERT_NE(f.sc, nullptr);
        // Checks compare with exact counts, which hold only if the counting starts afresh for each
        // row.
        Calls().clear();
        DezSchemaRec *s = nullptr;
        uint32_t rc = DezLoadFlags(f.sc, Url(r.file).c_str(), r.ns, &CountingLoader, &s, DEZ_LOAD_ASSESS);
        EXPECT_EQ(rc, r.first) << f.col.all;
        if (r.first) {
            // Fatal, because the next line reads the first entry. A fatal failure in this loop
            // ends the test for this road, so rows after it are not tried.
            ASSERT_GE(f.sc->errCount, 1u);
            EXPECT_EQ(f.sc->errs[0].number, r.first) << f.col.all;
        }
        if (r.check) {
            if (!r.first) {
                ASSERT_NE(s, nullptr);
            }
            // The checks of a clean load start with an empty error stack.
            if (!r.first) f.sc->errCount = 0;
            Loaded l{f, s, rc};
            r.check(l);
        }
    }
}

TEST_P(DezLoadRoad, EachLocationAndNamespaceIsLoadedOnce)
{
    ServeCorpus();
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    ASSERT_NE(f.sc, nullptr);
    Calls().clear();
    DezSchemaRec *a = nullptr, *b = nullptr;
    std::string same = Url("same_twice.xsd");
    ASSERT_EQ(DezLoadFlags(f.sc, same.c_str(), "", &CountingLoader, &a, DEZ_LOAD_ASSESS), 0u) << f.col.all;
    ASSERT_EQ(DezLoadFlags(f.sc, same.c_str(), "", &CountingLoader, &b, DEZ_LOAD_ASSESS), 0u) << f.col.all;
    // The second load must give back the very same record, not an equal copy, and the loader must
    // not be asked again.
    EXPECT_EQ(a, b);
    EXPECT_EQ(Calls()[same], 1);
    // A includes B includes A: each is read once, and each names the other.
    ASSERT_EQ(DezLoadFlags(f.sc, Url("cycle_a.xsd").c_str(), nullptr, &CountingLoader, &a, DEZ_LOAD_ASSESS), 0u)
        << f.col.all;
    EXPECT_EQ(Calls()[Url("cycle_a.xsd")], 1);
    EXPECT_EQ(Calls()[Url("cycle_b.xsd")], 1);
    b = First<DezSchemaRec>(a->referenced);
    ASSERT_NE(b, nullptr);
    // The cycle closes on the record it began with. This needs a document to count as loaded while
    // its own includes are still being followed; otherwise B's include would read A a second time.
    EXPECT_EQ(First<DezSchemaRec>(b->referenced), a);
    // A keeping clean keeps the records for reuse; a full one drops them.
    DezClean(f.sc, 1);
    // Three is also the number a new context has, as TheBuiltInSchemas counts: the documents
    // loaded here add no target of their own.
    EXPECT_EQ(VxpmListCount(f.sc->targets), 3u);
    ASSERT_EQ(DezLoadFlags(f.sc, Url("cycle_a.xsd").c_str(), nullptr, &CountingLoader, &b, DEZ_LOAD_ASSESS), 0u);
    // The pointer taken before the keeping clean is still the right one. After the full clean
    // below, a must not be used again, as its record is dropped.
    EXPECT_EQ(b, a);
    EXPECT_EQ(Calls()[Url("cycle_a.xsd")], 1);
    DezClean(f.sc, 0);
    EXPECT_EQ(VxpmListCount(f.sc->activeSchemas), 1u);
    // The built-in schemas outlive a full clean: one active schema and three targets, as in a new
    // context.
    EXPECT_EQ(VxpmListCount(f.sc->targets), 3u);
    ASSERT_EQ(DezLoadFlags(f.sc, Url("cycle_a.xsd").c_str(), nullptr, &CountingLoader, &b, DEZ_LOAD_ASSESS), 0u);
    // The counts were not cleared in between, so 2 is the first read plus one more after the full
    // clean.
    EXPECT_EQ(Calls()[Url("cycle_a.xsd")], 2);
}

// Documents that name new locations at every level (a site that serves
// one document for every path, read through relative includes) end at
// the bound of one load instead of never: a chain at the depth bound, two
// includes per level at the bound of documents or depth, whichever comes
// first.  A chain within the bound loads, and so does the next load in the
// same context.
TEST_P(DezLoadRoad, ALoadBringsInBoundedDocuments)
{
    const std::string head = "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>";
    // Each include resolves one directory deeper, to c/chain.xsd, then c/c/chain.xsd and so on.
    // Every level is therefore a new location that reuse by location cannot stop, though one text
    // is served for them all.
    dezfix::Docs()["chain.xsd"] = head + "<xs:include schemaLocation='c/chain.xsd'/></xs:schema>";
    // Two includes per level double the documents at each step: 1, 2 and 4 make 7 after three
    // levels. This can use up the bound on documents as well as the one on depth.
    dezfix::Docs()["grow.xsd"] =
        head + "<xs:include schemaLocation='a/grow.xsd'/><xs:include schemaLocation='b/grow.xsd'/></xs:schema>";
    // A finite chain: n1.xsd includes d/n2.xsd, and so on up to n20.xsd, which includes nothing.
    // It is 20 documents deep, so it stops testing a permitted load if either bound is set below
    // 20.
    for (int i = 1; i <= 20; ++i)
        dezfix::Docs()["n" + std::to_string(i) + ".xsd"] =
            head + (i < 20 ? "<xs:include schemaLocation='d/n" + std::to_string(i + 1) + ".xsd'/>" : std::string()) +
            "<xs:element name='e" + std::to_string(i) + "'/></xs:schema>";
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    ASSERT_NE(f.sc, nullptr);
    // Sums over the locations, because in these chains each level has a location of its own and no
    // single entry shows the total.
    const auto loads = [] {
        int n = 0;
        for (const auto &c : Calls()) n += c.second;
        return n;
    };
    Calls().clear();
    EXPECT_EQ(DezLoadFlags(f.sc, Url("chain.xsd").c_str(), nullptr, &CountingLoader, nullptr, DEZ_LOAD_ASSESS),
              static_cast<uint32_t>(DEZERR_LOAD_DEPTH));
    // The count is exactly the bound: the document one level too deep is refused before the loader
    // is asked for it.
    EXPECT_EQ(loads(), static_cast<int>(DEZ_LOAD_DEPTH));
    // The same context goes on after a load that hit its bound. The clean drops the partly loaded
    // documents, and clearing the counts lets the next figure stand for one load.
    DezClean(f.sc, 0);
    Calls().clear();
    const uint32_t rc =
        DezLoadFlags(f.sc, Url("grow.xsd").c_str(), nullptr, &CountingLoader, nullptr, DEZ_LOAD_ASSESS);
    // Which bound is met first depends on the order in which includes are followed, so either
    // error is accepted and the count is only held to an upper limit.
    EXPECT_TRUE(rc == DEZERR_LOAD_DEPTH || rc == DEZERR_LOAD_DOCS) << rc;
    EXPECT_LE(loads(), static_cast<int>(DEZ_LOAD_DOCS));
    DezClean(f.sc, 0);
    Calls().clear();
    DezSchemaRec *s = nullptr;
    EXPECT_EQ(DezLoadFlags(f.sc, Url("n1.xsd").c_str(), nullptr, &CountingLoader, &s, DEZ_LOAD_ASSESS), 0u)
        << f.col.all;
    EXPECT_EQ(loads(), 20);
}

TEST_P(DezLoadRoad, AFailedAssessmentCleansBeforeTheNextLoad)
{
    ServeCorpus();
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    ASSERT_NE(f.sc, nullptr);
    EXPECT_EQ(DezLoadFlags(f.sc, Url("group_cycle.xsd").c_str(), nullptr, &CountingLoader, nullptr, DEZ_LOAD_ASSESS),
              169u);
    // The failure is remembered in the context's flags, and the failed schema stays on the list
    // until another load begins.
    EXPECT_TRUE(f.sc->flags & DEZ_CF_ASSESS_FAILED);
    uint32_t schemas = VxpmListCount(f.sc->loadedSchemas);
    // Three built-in schemas and group_cycle.xsd. The test calls no clean itself: the next load
    // has to do it, or the count at the end would be 5 instead of 4.
    EXPECT_EQ(schemas, 4u);
    EXPECT_EQ(DezLoadFlags(f.sc, Url("fine.xsd").c_str(), nullptr, &CountingLoader, nullptr, DEZ_LOAD_ASSESS), 0u)
        << f.col.all;
    EXPECT_FALSE(f.sc->flags & DEZ_CF_ASSESS_FAILED);
    EXPECT_EQ(VxpmListCount(f.sc->loadedSchemas), 4u);   // the built-ins and fine.xsd
}

TEST_P(DezLoadRoad, TheBuiltInSchemas)
{
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    ASSERT_NE(f.sc, nullptr);
    // The XML Schema namespace, no namespace and the XML namespace; only
    // the first takes part in assessment.
    EXPECT_EQ(VxpmListCount(f.sc->targets), 3u);
    EXPECT_EQ(VxpmListCount(f.sc->activeSchemas), 1u);
    EXPECT_EQ(VxpmListCount(&f.sc->xsSchema->types), 46u);
    DezTypeRec *nmtokens = Builtin(f, DEZKW_NMTOKENS);
    ASSERT_NE(nmtokens, nullptr);
    EXPECT_TRUE(nmtokens->flags & DEZ_TYF_LIST);
    // The base of this list type is the record of its item type, so code that wants the items'
    // type can follow the base pointer.
    EXPECT_EQ(nmtokens->base, Builtin(f, DEZKW_NMTOKEN));
    EXPECT_EQ(Builtin(f, DEZKW_normalizedString)->whiteSpace, 1u);
    EXPECT_EQ(f.sc->anyTypeDef->content, 3);
    EXPECT_EQ(f.sc->anyTypeDef->attrWildcard->process, 1);
    DezElemRec *kind = nullptr;
    VezCtx *d = f.Parse("k.xsd", "<xs:sequence xmlns:xs='http://www.w3.org/2001/XMLSchema'/>");
    // Looks up the record that describes a kind of schema element, here for the root of a small
    // parsed document. The record's kindCode then tells what the element is, without comparing
    // names again.
    EXPECT_EQ(DezFindElemInXmlSchema(f.sc, VezGetDocumentElement(d), &kind), 0u);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->kindCode, static_cast<uint32_t>(DEZK_SEQUENCE));
    for (const char *attr : {"xml:lang", "xml:space", "xml:base"}) {
        DezAttrRec *a = nullptr;
        // No node is given to resolve the prefix from, and none is needed: the prefix xml is bound
        // by definition and does not have to be declared.
        EXPECT_EQ(DezFindAttrByName(f.sc, f.S(attr), nullptr, &a), 0u) << attr;
        EXPECT_NE(a, nullptr) << attr;
    }
}

TEST_P(DezLoadRoad, TheProductsSchemasLoadThroughTheLoader)
{
    // The table ends at the entry without a name. The served text starts after the status line
    // that stands before each document; with it left in, the XML declaration would not be at the
    // very start and the parse would fail.
    for (const QuenvarInternalDTD *r = QuenvarInternalDTDs; r->name; ++r)
        if (strstr(r->name, ".xsd")) dezfix::Docs()[r->name] = r->text + QuenvarInternalDTD_httpStatusLineLen;
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    ASSERT_NE(f.sc, nullptr);
    // Both are loaded into one context, so the second also shows that it gets along with the
    // records of the first.
    for (const char *loc : {"internal:///marlpost.xsd", "internal:///mqstatsrepos.xsd"})
        EXPECT_EQ(DezLoadFlags(f.sc, loc, nullptr, &DezBuiltinLoader, nullptr, DEZ_LOAD_ASSESS), 0u) << loc << f.col.all;
}

TEST_P(DezLoadRoad, TheProductsLoaderAnswersOnlyBuiltInNames)
{
    // These two documents are served on purpose. A loader that looked only at the last part of a
    // location would find them, so the refusals below must come from the form of the location and
    // not from a document that is absent.
    dezfix::Docs()["passwd"] = "<?xml version='1.0'?><root/>";
    dezfix::Docs()["other.xsd"] = "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'/>";
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    ASSERT_NE(f.sc, nullptr);
    XmlCtx *x = f.sc->work->xctx;
    // The forms are a file location, a bare path, another host, a relative name, a subdirectory, a
    // parent step, a name without .xsd, and a parent step written with percent escapes.
    for (const char *refused : {"file:///etc/passwd", "/etc/passwd", "http://127.0.0.1/other.xsd", "other.xsd",
                                "internal:///sub/other.xsd", "internal:///../other.xsd", "internal:///passwd",
                                "internal:///%2e%2e/other.xsd"}) {
        // Reset for each location, so the error left by the one before cannot pass for this one's.
        uint32_t err = 0;
        EXPECT_EQ(DezBuiltinLoader(x, refused, &err), nullptr) << refused;
        EXPECT_EQ(err, static_cast<uint32_t>(VEZERR_BAD_VALUE)) << refused;
    }
    // A built-in document's relative include is one of the built-in names.
    dezfix::Docs()["inc.xsd"] = "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
                                "<xs:include schemaLocation='other.xsd'/></xs:schema>";
    EXPECT_EQ(DezLoadFlags(f.sc, "internal:///inc.xsd", nullptr, &DezBuiltinLoader, nullptr, DEZ_LOAD_ASSESS), 0u)
        << f.col.all;
    dezfix::Docs()["bad.xsd"] = "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
                                "<xs:import namespace='urn:x' schemaLocation='file:///etc/passwd'/></xs:schema>";
    // A location it does not answer is not read: the import is passed over
    // with a warning, as one that cannot be read anywhere.
    f.col.all.clear();
    EXPECT_EQ(DezLoadFlags(f.sc, "internal:///bad.xsd", nullptr, &DezBuiltinLoader, nullptr, DEZ_LOAD_ASSESS), 0u);
    // The load returned 0, so the collected messages are the place where the skipped import shows.
    // They were cleared before the load, and the match must therefore come from it.
    EXPECT_NE(f.col.all.find("DEZ-00192: the schema document at file:///etc/passwd cannot be read"), std::string::npos)
        << f.col.all;
    // A built-in name that is not there cannot be opened.
    EXPECT_EQ(DezLoadFlags(f.sc, "internal:///none.xsd", nullptr, &DezBuiltinLoader, nullptr, DEZ_LOAD_ASSESS), 17u);
}

TEST_P(DezLoadRoad, DefaultAndFixedValuesAreReadByTheirType)
{
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    ASSERT_NE(f.sc, nullptr);
    // The codes separate text that is no number from a number outside the type's range: for byte,
    // 1x gives 230 while 300 and -129 give 210, the limits being -128 and 127. A minus sign on
    // unsignedByte has its own code, 231, yet 0 for positiveInteger is a range error. Blanks
    // around 12 are accepted. The integer of 30 digits passes because the type has no upper limit,
    // and 1.0 fails because an integer has no decimal point. 29 February exists in 2004 but not in
    // 2002.
    const struct { uint32_t kw; const char *text; uint32_t rc; } rows[] = {
        {DEZKW_byte, "127", 0},           {DEZKW_byte, "300", 210},         {DEZKW_byte, "-129", 210},
        {DEZKW_byte, "1x", 230},          {DEZKW_short, "-32768", 0},       {DEZKW_short, "40000", 210},
        {DEZKW_int, " 12 ", 0},           {DEZKW_int, "abc", 230},          {DEZKW_unsignedByte, "256", 210},
        {DEZKW_unsignedByte, "-1", 231},  {DEZKW_unsignedShort, "65535", 0}, {DEZKW_unsignedShort, "65536", 210},
        {DEZKW_unsignedInt, "4294967296", 210}, {DEZKW_long, "9223372036854775808", 210},
        {DEZKW_decimal, "1.5", 0},        {DEZKW_decimal, "1.2.3", 234},    {DEZKW_decimal, "abc", 234},
        {DEZKW_integer, "-123456789012345678901234567890", 0}, {DEZKW_integer, "1.0", 230},
        {DEZKW_positiveInteger, "0", 210}, {DEZKW_boolean, "2", 242},       {DEZKW_boolean, "1", 0},
        {DEZKW_double, "1e5", 0},         {DEZKW_float, "x", 240},          {DEZKW_date, "2004-02-29", 0},
        {DEZKW_date, "2002-02-29", 249},  {DEZKW_duration, "PT", 248},      {DEZKW_string, "anything", 0},
    };
    for (const auto &r : rows) {
        // Zeroed for each row, so no type or value is carried over from the row before.
        DezValRec v{};
        v.text = f.S(r.text);
        // Rows that fail push errors onto the stack; resetting it keeps the many failing rows from
        // filling it up.
        f.sc->errCount = 0;
        EXPECT_EQ(DezResolveFValue(f.sc, nullptr, Builtin(f, r.kw), &v), r.rc) << r.text;
        // Holds for the failing rows too: the value is marked with its type even when its text is
        // refused.
        EXPECT_EQ(v.type, r.kw + 1) << r.text;
    }
}

}  // namespace

namespace {

TEST_P(DezLoadRoad, AnImportThatCannotBeOpenedIsPassedOver)
{
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    ASSERT_NE(f.sc, nullptr);
    // The namespace reserved for xmlns, the same without its final slash, and an ordinary one must
    // behave alike, so none of them is a special case for an import.
    for (const char *ns : {"http://www.w3.org/2000/xmlns/", "http://www.w3.org/2000/xmlns", "urn:other"}) {
        dezfix::Docs()["xmlns.xsd"] = std::string("<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/"
                                                  "XMLSchema'><xs:import namespace='") + ns +
                                      "' schemaLocation='gone.xsd'/></xs:schema>";
        // The location is the same in each round while its text changes. Without a full clean the
        // record of the first round would be reused and the new text not read.
        DezClean(f.sc, 0);
        uint32_t rc = DezLoadFlags(f.sc, "file:///corpus/xmlns.xsd", nullptr, &CountingLoader, nullptr, DEZ_LOAD_ASSESS);
        // A location is only a hint, whatever the namespace.
        EXPECT_EQ(rc, 0u) << ns << f.col.all;
    }
    // An include's location is a hint as well (XML Schema 1.0, 4.2.1: no
    // inclusion is done when it does not resolve), passed over with a
    // warning; a document that is there and not well-formed fails.
    dezfix::Docs()["inc.xsd"] = "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
                                "<xs:include schemaLocation='gone.xsd'/></xs:schema>";
    DezClean(f.sc, 0);
    // Empties the collected messages, so that the warning found below belongs to this load.
    f.col.all.clear();
    EXPECT_EQ(DezLoadFlags(f.sc, "file:///corpus/inc.xsd", nullptr, &CountingLoader, nullptr, DEZ_LOAD_ASSESS), 0u);
    EXPECT_NE(f.col.all.find("DEZ-00192: the schema document at file:///corpus/gone.xsd cannot be read"),
              std::string::npos) << f.col.all;
    // The start tag is not closed, so the document is found and read but is not well-formed.
    dezfix::Docs()["broken.xsd"] = "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>";
    dezfix::Docs()["inc.xsd"] = "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
                                "<xs:include schemaLocation='broken.xsd'/></xs:schema>";
    // inc.xsd was loaded a moment ago under the same location; unless it is dropped, its changed
    // text would not be seen.
    DezClean(f.sc, 0);
    // Three outcomes to keep apart: an included document that cannot be read is passed over with
    // 0, one that is there but broken fails with 15, and a first document that cannot be opened
    // gives 17.
    EXPECT_EQ(DezLoadFlags(f.sc, "file:///corpus/inc.xsd", nullptr, &CountingLoader, nullptr, DEZ_LOAD_ASSESS), 15u);
}

TEST_P(DezLoadRoad, AnEntityReferenceAmongSchemaChildrenIsRefused)
{
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    ASSERT_NE(f.sc, nullptr);
    VezCtx *d = f.Parse("ent.xsd", "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'><!--c--><?p x?>text"
                                   "<xs:element name='E'/></xs:schema>");
    VezNode *root = VezGetDocumentElement(d);
    // Made through the DOM, so the document need not declare an entity. Appended last, it stands
    // after the element E.
    VezNode *ref = VezCreateEntityReference(d, f.S("e"));
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(VezAppendChild(d, root, ref), 0u);
    // The cursor starts at the comment. DezNextNode moves it along the siblings, so the second
    // call goes on from where the first one stopped.
    VezNode *c = VezGetFirstChild(root);
    DezElemRec *k = nullptr;
    // Comments, instructions and text are passed over.
    ASSERT_EQ(DezNextNode(f.sc, &c, &k, 0), 0u);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->kindCode, static_cast<uint32_t>(DEZK_ELEMENT));
    // The only child after E is the entity reference. It is refused with 4 rather than passed over
    // like the comment, the instruction and the text.
    EXPECT_EQ(DezNextNode(f.sc, &c, &k, 1), 4u);
    EXPECT_EQ(f.sc->errs[f.sc->errCount - 1].number, 4u);
}

}  // namespace

namespace {
namespace {

// Where each schema element of the allowed-attribute table stands in a
// schema document, "$" where the attributes go ("" for the schema element
// itself), with the attributes it needs there; a facet stands in the
// restriction of a string type.
struct Place { uint32_t kw; const char *body; std::vector<uint32_t> given; };

// The $ of each body is replaced by the generated attributes, so a body needs exactly one unless
// it is empty. The last member lists attributes the body already has on that element: given twice,
// they would make the document ill-formed and hide what is tested. For keyref these are name and
// refer.
const Place kPlaces[] = {
    {DEZKW_all, "<xs:complexType name='T'><xs:all $/></xs:complexType>", {}},
    {DEZKW_annotation, "<xs:annotation $/>", {}},
    {DEZKW_any, "<xs:complexType name='T'><xs:sequence><xs:any $/></xs:sequence></xs:complexType>", {}},
    {DEZKW_anyAttribute, "<xs:complexType name='T'><xs:anyAttribute $/></xs:complexType>", {}},
    {DEZKW_appinfo, "<xs:annotation><xs:appinfo $/></xs:annotation>", {}},
    {DEZKW_attribute, "<xs:complexType name='T'><xs:attribute name='a' $/></xs:complexType>", {DEZKW_name}},
    {DEZKW_attributeGroup, "<xs:attributeGroup name='G' $/>", {DEZKW_name}},
    {DEZKW_choice, "<xs:complexType name='T'><xs:choice $/></xs:complexType>", {}},
    {DEZKW_complexContent, "<xs:complexType name='T'><xs:complexContent $><xs:restriction base='xs:anyType'/>"
                           "</xs:complexContent></xs:complexType>", {}},
    {DEZKW_complexType, "<xs:complexType name='T' $/>", {DEZKW_name}},
    {DEZKW_documentation, "<xs:annotation><xs:documentation $/></xs:annotation>", {}},
    {DEZKW_element, "<xs:element name='e' $/>", {DEZKW_name}},
    {DEZKW_extension, "<xs:complexType name='T'><xs:complexContent><xs:extension base='xs:anyType' $/>"
                      "</xs:complexContent></xs:complexType>", {DEZKW_base}},
    {DEZKW_field, "<xs:element name='e'><xs:unique name='U'><xs:selector xpath='.'/><xs:field xpath='@a' $/>"
                  "</xs:unique></xs:element>", {DEZKW_xpath}},
    {DEZKW_group, "<xs:group name='G' $><xs:sequence/></xs:group>", {DEZKW_name}},
    {DEZKW_import, "<xs:import namespace='urn:o' $/>", {DEZKW_namespace}},
    {DEZKW_include, "<xs:include schemaLocation='inc.xsd' $/>", {DEZKW_schemaLocation}},
    {DEZKW_key, "<xs:element name='e'><xs:key name='K' $><xs:selector xpath='.'/><xs:field xpath='@a'/></xs:key>"
                "</xs:element>", {DEZKW_name}},
    {DEZKW_keyref, "<xs:element name='e'><xs:key name='K'><xs:selector xpath='.'/><xs:field xpath='@a'/></xs:key>"
                   "<xs:keyref name='R' refer='K' $><xs:selector xpath='.'/><xs:field xpath='@a'/></xs:keyref>"
                   "</xs:element>", {DEZKW_name, DEZKW_refer}},
    {DEZKW_list, "<xs:simpleType name='S'><xs:list itemType='xs:int' $/></xs:simpleType>", {DEZKW_itemType}},
    {DEZKW_notation, "<xs:notation name='n' public='p' $/>", {DEZKW_name, DEZKW_public}},
    {DEZKW_redefine, "<xs:redefine schemaLocation='inc.xsd' $/>", {DEZKW_schemaLocation}},
    {DEZKW_restriction, "<xs:simpleType name='S'><xs:restriction base='xs:string' $/></xs:simpleType>", {DEZKW_base}},
    {DEZKW_schema, "", {}},
    {DEZKW_selector, "<xs:element name='e'><xs:unique name='U'><xs:selector xpath='.' $/><xs:field xpath='@a'/>"
                     "</xs:unique></xs:element>", {DEZKW_xpath}},
    {DEZKW_sequence, "<xs:complexType name='T'><xs:sequence $/></xs:complexType>", {}},
    {DEZKW_simpleContent, "<xs:complexType name='T'><xs:simpleContent $><xs:extension base='xs:string'/>"
                          "</xs:simpleContent></xs:complexType>", {}},
    {DEZKW_simpleType, "<xs:simpleType name='S' $><xs:restriction base='xs:string'/></xs:simpleType>", {DEZKW_name}},
    {DEZKW_union, "<xs:simpleType name='S'><xs:union memberTypes='xs:int' $/></xs:simpleType>", {DEZKW_memberTypes}},
    {DEZKW_unique, "<xs:element name='e'><xs:unique name='U' $><xs:selector xpath='.'/><xs:field xpath='@a'/>"
                   "</xs:unique></xs:element>", {DEZKW_name}},
};

// Null means the element has no place of its own; the test then takes it for a facet.
const Place *PlaceOf(uint32_t kw)
{
    for (const Place &p : kPlaces)
        if (p.kw == kw) return &p;
    return nullptr;
}

// A row's list ends at its first negative entry or at DEZ_AA_MAX. The keyword -1, which stands for
// the unknown zz, is thus not listed in any row, because the loop stops before it could match.
bool Listed(const DezAllowedRec &row, int32_t kw)
{
    for (uint32_t k = 0; k < DEZ_AA_MAX && row.attrs[k] >= 0; ++k)
        if (row.attrs[k] == kw) return true;
    return false;
}

}  // namespace

// Every schema element of the table, on every road, given each attribute
// that any element of the table takes and one that none does: exactly the
// attributes its row does not list are refused with error 3, and none on
// the facets, which ignore attributes they do not read.
TEST_P(DezLoadRoad, EachSchemaElementTakesTheAttributesOfItsRow)
{
    // The include and redefine places name this document; an empty schema adds nothing that could
    // disturb them.
    dezfix::Docs()["inc.xsd"] = "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'/>";
    // The union of the attributes over the table's rows, each kept once. A duplicate would put the
    // same attribute on an element twice.
    std::vector<int32_t> candidates;
    for (uint32_t r = 0; r < DezAllowedAttrsCount; ++r)
        for (uint32_t k = 0; k < DEZ_AA_MAX && DezAllowedAttrs[r].attrs[k] >= 0; ++k)
            if (std::find(candidates.begin(), candidates.end(), DezAllowedAttrs[r].attrs[k]) == candidates.end())
                candidates.push_back(DezAllowedAttrs[r].attrs[k]);
    candidates.push_back(-1);   // "zz", no keyword
    uint32_t placed = 0;
    for (uint32_t r = 0; r < DezAllowedAttrsCount; ++r) {
        const DezAllowedRec &row = DezAllowedAttrs[r];
        const Place *place = PlaceOf(row.elemKw);
        Place facet{row.elemKw, "", {DEZKW_value}};
        if (!place) {
            // Only a row that ignores other attributes may lack a place. A new element in the
            // table without an entry in kPlaces ends the test here, unless it carries that flag.
            ASSERT_TRUE(row.flags & DEZ_AA_OTHERS_IGNORED) << r;
            place = &facet;
        } else {
            ++placed;
        }
        // Two loads of half the candidates each keep every refusal on the
        // error stack.
        for (size_t half = 0; half < 2; ++half) {
            SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
            ASSERT_NE(f.sc, nullptr);
            std::string elem = f.A(DezKw(f.sc, row.elemKw));
            SCOPED_TRACE(elem);
            std::string attrs;
            std::vector<std::string> names;
            // Half 0 takes candidates 0, 2, 4 and so on, half 1 takes 1, 3, 5, so together they
            // try each candidate once.
            for (size_t c = half; c < candidates.size(); c += 2) {
                int32_t kw = candidates[c];
                if (kw >= 0 && std::find(place->given.begin(), place->given.end(), static_cast<uint32_t>(kw)) !=
                                   place->given.end())
                    continue;
                // The keyword's text comes from the context in its own encoding and is converted,
                // so that the document can be put together from plain strings.
                std::string name = kw < 0 ? "zz" : f.A(DezKw(f.sc, static_cast<uint32_t>(kw)));
                attrs += " " + name + "='1'";
                names.push_back(name);
            }
            std::string body = place->body, doc;
            if (place == &facet)
                body = "<xs:simpleType name='S'><xs:restriction base='xs:string'><xs:" + elem +
                       " value='1' $/></xs:restriction></xs:simpleType>";
            if (body.empty()) {
                doc = "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'" + attrs + "/>";
            } else {
                // For annotation and zz, the tag becomes one with zz='1' in it. The attribute text
                // begins with a blank, which keeps it apart from what stands before it.
                body.replace(body.find('$'), 1, attrs);
                doc = "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>" + body + "</xs:schema>";
            }
            dezfix::Docs()["allowed.xsd"] = doc;
            DezSchemaRec *s = nullptr;
            // The result is left aside: the value 1 makes no sense for many attributes, so the
            // load may well fail for other reasons. Only the messages about attributes that are
            // not allowed count.
            DezLoadFlags(f.sc, Url("allowed.xsd").c_str(), nullptr, &CountingLoader, &s, DEZ_LOAD_ASSESS);
            for (const std::string &name : names) {
                // Turns the name back into its keyword. zz matches none and stays -1, which Listed
                // never finds, so its refusal is expected on each row that does not ignore other
                // attributes.
                int32_t kw = -1;
                for (int32_t c : candidates)
                    if (c >= 0 && f.A(DezKw(f.sc, static_cast<uint32_t>(c))) == name) kw = c;
                bool refused = f.col.all.find("attribute " + name + " is not allowed on xs:" + elem) != std::string::npos;
                // The comparison works both ways: a listed attribute that is refused fails the
                // test, and so does an unlisted one that passes without a message.
                bool expect = !(row.flags & DEZ_AA_OTHERS_IGNORED) && !Listed(row, kw);
                EXPECT_EQ(refused, expect) << name << "\n" << doc << "\n" << f.col.all;
            }
        }
    }
    // Shows that no entry of kPlaces went unused. An entry whose keyword is not in the table would
    // leave the count short.
    EXPECT_EQ(placed, sizeof kPlaces / sizeof kPlaces[0]);
}

// Runs the tests of DezLoadRoad once for each road, with RoadName giving the suffix of the test's
// name. A new encoding added to kRoads is therefore covered here without further change.
INSTANTIATE_TEST_SUITE_P(Roads, DezLoadRoad, ::testing::ValuesIn(dezfix::kRoads), dezfix::RoadName);

}  // namespace
