// Resolution and the checks of loaded schemas: the corpus of one-construct
// schema documents through the vekxsd tool in a single-byte and a UTF-16
// context with the errors each gives, the same verdicts from real schema
// processors (xmllint, and Xerces-C's DOMCount where libxml2 lacks the
// check), and the predicates, wildcard operations and restriction walk
// called directly on every road.
#include <chrono>
#include <fstream>
#include <sstream>

#include "dezfix.h"
#include "proc.h"

using dezfix::SchemaCtx;

namespace {

const std::string kTool = MARLPOST_BIN_DIR "/vekxsd";
const std::string kCorpus = MARLPOST_SOURCE_DIR "/tests/unit/vekxsd/corpus/";

// Who decides a row's verdict besides us: xmllint; Xerces where libxml2
// does not make the check; nobody where we refuse on purpose what both
// accept (or accept what they lack).
enum Judge { Xmllint, Xerces, Own };

struct Row {
    const char *file;
    std::vector<uint32_t> errors;   // the error stack's numbers, in order; none: the schema loads
    Judge judge;
};

const Row kRows[] = {
    {"self_base.xsd", {123}, Xmllint},
    {"redefine_self.xsd", {}, Xmllint},          // under redefine the base is the old type
    {"base_cycle.xsd", {123}, Xmllint},
    {"subst_cycle.xsd", {176}, Xmllint},
    {"attrgroup_self.xsd", {169}, Xmllint},
    {"attr_complex_type.xsd", {262}, Xmllint},
    {"two_ids.xsd", {149}, Xmllint},
    {"boolean_enum.xsd", {111}, Xmllint},
    {"token_preserve.xsd", {113}, Xerces},
    {"integer_fraction.xsd", {126}, Xerces},
    {"int_default.xsd", {}, Xmllint},
    {"int_default_bad.xsd", {230}, Xmllint},
    {"union_member.xsd", {}, Xmllint},
    // Both tests of a list's item type fire; the stack keeps a repeat once.
    {"list_of_nmtokens.xsd", {229, 174}, Xmllint},
    {"restrict_skip_optional.xsd", {}, Xmllint},
    {"restrict_skip_required.xsd", {172}, Xerces},
    {"restrict_reorder.xsd", {172}, Xerces},
    {"restrict_all_seq.xsd", {}, Xmllint},
    {"restrict_all_twice.xsd", {172}, Xerces},
    // XML Schema 1.0: the bounds of particles inside groups are compared,
    // and an all group restricted to a sequence takes no new element.
    {"restrict_inner_range.xsd", {172, 172}, Xerces},
    {"restrict_all_extra.xsd", {172}, Xerces},
    // 70000 x 70000 saturates at unbounded instead of wrapping below 14000 x 70000.
    {"restrict_saturated.xsd", {}, Xmllint},
    {"restrict_other_ns.xsd", {172, 172}, Xerces},
    {"restrict_wildcard_strict.xsd", {}, Xmllint},
    {"simple_from_complex.xsd", {158}, Xmllint},
    {"complex_restricts_string.xsd", {342}, Xmllint},
    {"simple_extends_anytype.xsd", {175}, Xmllint},
    {"final_all.xsd", {156, 118, 156}, Xmllint},
    {"list_enum.xsd", {}, Xmllint},
    {"list_enum_bad.xsd", {230}, Xmllint},
    {"wild_neg_b.xsd", {178}, Xmllint},
    {"subst_head.xsd", {}, Xmllint},
    // Deeper than the restriction walk's cursor: refused with a number.
    {"nested_deep.xsd", {179, 172}, Own},
    // The XML namespace's schema is built in, so xml:lang needs no import.
    {"xml_lang_ref.xsd", {}, Own},
    // One upper and one lower bound per derivation step; each step of a
    // chain may have its own.  A piece takes one quantifier.
    {"max_incl_excl.xsd", {115}, Xmllint},
    {"min_excl_incl.xsd", {115}, Xmllint},
    {"bounds_each_step.xsd", {}, Xmllint},
    {"pattern_two_quantifiers.xsd", {257}, Xmllint},
    // Range facets leave some value and only narrow their base's range,
    // compared as values of the type (5.0 is 5, dates as dates); the
    // derivation then fails as a whole (174).
    {"bound_min_above_max.xsd", {115, 174}, Xmllint},
    {"bound_excl_meets_incl.xsd", {115, 174}, Xmllint},
    {"bound_dates.xsd", {115, 174}, Xmllint},
    {"bound_widens_base.xsd", {172, 174}, Xmllint},
    {"bound_below_base.xsd", {172, 174}, Xmllint},
    {"bound_past_base_upper.xsd", {172, 174}, Xmllint},
    {"bound_narrows.xsd", {}, Xmllint},
    // A bound is a value of its base type: the base's pattern, digits and
    // enumeration apply to it; an exclusive bound may still repeat the
    // base's own, which the base's range does not hold.
    {"bound_value_pattern_ok.xsd", {}, Xmllint},
    {"bound_value_pattern.xsd", {189}, Xmllint},
    {"bound_value_digits.xsd", {189}, Xmllint},
    {"bound_value_fraction.xsd", {189}, Xmllint},
    {"bound_value_enum.xsd", {189}, Xmllint},
    {"bound_exclusive_repeats_base.xsd", {}, Xerces},
    // The digit facets count the digits of the value: 100.0 has no
    // fraction digit, 0009 one digit in all.
    {"bound_value_fraction_trailing_zero.xsd", {}, Xmllint},
    {"bound_value_fraction_excl_zeros.xsd", {}, Xmllint},
    {"bound_value_total_leading_zeros.xsd", {}, Xmllint},
    {"bound_value_total_past.xsd", {189}, Xmllint},
    {"enum_total_digits_trailing_zeros.xsd", {}, Xmllint},
    {"enum_total_digits_past.xsd", {182}, Xmllint},
    {"enum_fraction_digits_trailing_zeros.xsd", {}, Xmllint},
    {"enum_fraction_digits_past.xsd", {182}, Xmllint},
    // float and double take no digit facet; their values take exponents.
    {"float_fraction_digits.xsd", {111}, Xmllint},
    {"double_total_digits.xsd", {111}, Xmllint},
    {"float_bound_exponent.xsd", {}, Xmllint},
    // A simpleContent restriction of a type that extends a simple type
    // keeps to that simple type's facets.
    {"simple_content_bound_ok.xsd", {}, Xmllint},
    {"simple_content_inline_type.xsd", {}, Xmllint},
    {"simple_content_two_restrictions.xsd", {}, Xmllint},
    {"simple_content_extension_twice.xsd", {}, Xmllint},
    {"simple_content_bound_past_base.xsd", {172, 172}, Xmllint},
    {"simple_content_length_past_base.xsd", {120}, Xmllint},
    {"simple_content_bound_pattern.xsd", {189}, Xmllint},
    {"simple_content_enum_pattern.xsd", {182}, Xmllint},
    // The base's pattern sees the bound as its white space leaves it.
    {"bound_value_date_pattern.xsd", {}, Xmllint},
    {"bound_value_date_zone_pattern.xsd", {189}, Xmllint},
    {"bound_value_collapsed.xsd", {}, Xmllint},
    // A length in the base leaves room for a minLength below it and a
    // maxLength above it.
    {"length_then_min_below.xsd", {}, Xmllint},
    {"length_then_max_above.xsd", {}, Xmllint},
    // The location of an import is a hint: one that names no file leaves
    // the namespace without components.
    {"import_location_missing.xsd", {}, Xmllint},
    {"import_location_missing_no_namespace.xsd", {}, Xmllint},
    {"import_location_absolute_missing.xsd", {}, Xmllint},
    // So is an include's (XML Schema 1.0, 4.2.1: no inclusion is done);
    // libxml2 refuses the schema, Xerces warns.
    {"include_location_missing.xsd", {}, Xerces},
    {"length_min_above_base_max.xsd", {117, 174}, Xerces},
    {"digits_fraction_above_total.xsd", {115, 174}, Xmllint},
    // totalDigits and fractionDigits fixed in the base keep their value.
    {"fixed_digits_kept.xsd", {}, Xmllint},
    {"fixed_total_digits.xsd", {118}, Xmllint},
    {"fixed_fraction_digits.xsd", {118}, Xmllint},
    // The attribute uses of a complex type's restriction against its
    // base's: kept required, a derived type, the fixed value kept, and a
    // new attribute only where the base's attribute wildcard allows it.
    {"restrict_attr_narrows.xsd", {}, Xmllint},
    {"restrict_attr_kept_kinds.xsd", {}, Xmllint},
    {"restrict_attr_inside_wildcard.xsd", {}, Xmllint},
    {"restrict_attr_outside_wildcard.xsd", {187}, Xmllint},
    {"restrict_attr_new.xsd", {187}, Xmllint},
    {"restrict_attr_required_optional.xsd", {187}, Xmllint},
    {"restrict_attr_required_prohibited.xsd", {187}, Xmllint},
    {"restrict_attr_type.xsd", {187}, Xmllint},
    {"restrict_attr_fixed_differs.xsd", {187}, Xerces},
    {"restrict_attr_fixed_dropped.xsd", {187}, Xerces},
    // Fixed values are compared as values of the type: 01 is 1, and blanks
    // count in a string but not in a token.
    {"restrict_attr_fixed_same_value.xsd", {}, Own},
    {"restrict_attr_fixed_string_space.xsd", {187}, Xerces},
    {"restrict_elem_fixed_same_value.xsd", {}, Xmllint},
    {"restrict_elem_fixed_token_spaces.xsd", {}, Xmllint},
    {"restrict_elem_fixed_differs.xsd", {172, 172}, Xerces},
    // An attribute group's wildcard takes in those of the groups it
    // references: a base whose wildcard comes through two groups.
    {"attrgroup_nested_wildcard.xsd", {}, Xmllint},
    {"attrgroup_nested_wildcard_intersection.xsd", {172}, Xmllint},
    // ##other leaves out no namespace as well as the target namespace.
    {"restrict_attr_wildcard_other_uri.xsd", {}, Xmllint},
    {"restrict_attr_absent_in_other.xsd", {187}, Xmllint},
    // An element of a restriction keeps to its base declaration's identity
    // constraints: one reached through the same global declaration does.
    {"restrict_identity_by_reference.xsd", {}, Xmllint},
    {"restrict_identity_added.xsd", {172, 172}, Xerces},
    {"restrict_identity_renamed.xsd", {172, 172}, Xerces},
    // An all group is no part of another model group, through a group
    // reference neither.
    {"all_group_ref_in_sequence.xsd", {147}, Xmllint},
    // A list collapses white space; a restriction cannot weaken that.
    {"list_whitespace_collapse.xsd", {}, Xmllint},
    {"list_whitespace_replace.xsd", {113}, Xerces},
    // A restriction's enumeration values are values of its base type, with
    // the base's facets (length, pattern, range) and a union's members;
    // those of a NOTATION type name declared notations.
    {"enum_inside_base.xsd", {}, Xmllint},
    {"enum_outside_base_length.xsd", {182}, Xmllint},
    {"enum_outside_base_pattern.xsd", {182}, Xmllint},
    {"enum_outside_base_range.xsd", {182}, Xmllint},
    {"enum_outside_union.xsd", {182}, Xmllint},
    // A notation holds annotations only.
    {"notation_annotation.xsd", {}, Xmllint},
    {"notation_child_element.xsd", {147}, Xmllint},
    // Include, import and notation hold one annotation at most; they and
    // element declarations hold no character data (white space aside).
    {"include_two_annotations.xsd", {142}, Xmllint},
    {"import_two_annotations.xsd", {142}, Xmllint},
    {"notation_two_annotations.xsd", {142}, Xmllint},
    {"include_text.xsd", {4}, Xmllint},
    {"import_text.xsd", {4}, Xmllint},
    {"notation_cdata.xsd", {4}, Xmllint},
    {"element_text.xsd", {4}, Xmllint},
    {"include_import_element_blanks.xsd", {}, Xmllint},
    {"notation_enum_declared.xsd", {}, Xmllint},
    {"notation_enum_undeclared.xsd", {183}, Xmllint},
    {"notation_enum_unbound_prefix.xsd", {183}, Xmllint},
    {"notation_enum_not_qname.xsd", {183}, Xmllint},
    {"notation_enum_subset.xsd", {}, Xmllint},
    // Below a base with enumerations the subset check alone speaks.
    {"notation_enum_outside_base.xsd", {172}, Xmllint},
    // Default and fixed values are values of the declaration's type, with
    // its facets, list items, union members and the simple content of a
    // complex type; checked as written (a pattern sees "05", not 5).
    {"value_valid_kinds.xsd", {}, Xmllint},
    {"value_and_enum_valid_kinds.xsd", {}, Xerces},
    // A date with a zone is ordered against a bound without one when they
    // lie more than 14 hours apart.
    {"enum_date_zone_inside_base.xsd", {}, Xmllint},
    {"value_outside_facet.xsd", {184}, Xmllint},
    {"value_element_fixed_bad.xsd", {184}, Xmllint},
    {"value_list_item_bad.xsd", {184}, Xmllint},
    {"value_union_bad.xsd", {184}, Xmllint},
    {"value_simple_content_bad.xsd", {184}, Xmllint},
    {"value_qname_unbound.xsd", {184}, Xmllint},
    // ID and its restrictions take no value constraint.
    {"value_id_attribute.xsd", {185}, Xmllint},
    {"value_id_local.xsd", {185}, Xmllint},
    {"value_id_element.xsd", {185}, Xmllint},
    {"value_id_derived.xsd", {185}, Xerces},
    {"value_id_reference.xsd", {185}, Xerces},
    // Mixed content takes a value constraint only where it may be empty.
    {"value_mixed_emptiable.xsd", {}, Xmllint},
    {"value_mixed_not_emptiable.xsd", {188}, Xmllint},
    {"value_mixed_fixed_child.xsd", {188}, Xmllint},
    {"value_mixed_fixed_optional_child.xsd", {}, Xmllint},
    // A use of an attribute declared fixed repeats that value or gives none.
    {"value_ref_fixed_same.xsd", {}, Xmllint},
    {"value_ref_fixed_differs.xsd", {186}, Xerces},
    {"value_ref_default_of_fixed.xsd", {186}, Xmllint},
    // No element may match two particles of a content model: optional and
    // counted particles before one of the same name, wildcards against
    // elements and each other, substitution-group members, a group
    // referred to twice, an all group, the merged model of an extension.
    {"upa_sequence_same.xsd", {}, Xmllint},
    {"upa_optional_then_same.xsd", {190}, Xmllint},
    {"upa_fixed_count_then_same.xsd", {}, Xmllint},
    {"upa_counts_apart.xsd", {}, Xmllint},
    {"upa_loop_optional_tail.xsd", {}, Xmllint},
    {"upa_loop_then_tail.xsd", {190}, Xmllint},
    {"upa_loop_choice_prefix.xsd", {190}, Xmllint},
    {"upa_choice_then.xsd", {}, Xmllint},
    {"upa_optional_choice_then.xsd", {190}, Xmllint},
    {"upa_element_then_wildcard.xsd", {}, Xmllint},
    {"upa_wildcard_then_element.xsd", {190}, Xmllint},
    {"upa_other_unqualified.xsd", {}, Xmllint},
    {"upa_other_qualified.xsd", {}, Xmllint},
    {"upa_target_qualified.xsd", {190}, Xmllint},
    {"upa_wildcards_apart.xsd", {}, Xmllint},
    {"upa_wildcards_share.xsd", {190}, Xmllint},
    {"upa_wildcard_other_list.xsd", {190}, Xmllint},
    {"upa_head_and_other.xsd", {}, Xmllint},
    {"upa_member_and_head.xsd", {190}, Xmllint},
    // A head that blocks substitution lets its members in nowhere; an
    // abstract head matches nothing itself, its members still do.
    {"upa_member_blocked.xsd", {}, Xmllint},
    // Members that may not stand for the head in an instance compete with
    // nothing: an abstract one, and one whose type derives from the head's
    // by a method the head (block, or the schema's blockDefault) or the
    // head's type blocks; restriction does not block an extension.
    {"upa_member_extension.xsd", {190}, Xmllint},
    {"upa_member_restriction.xsd", {190}, Xmllint},
    {"upa_member_abstract.xsd", {}, Xmllint},
    {"upa_member_block_extension.xsd", {}, Xmllint},
    {"upa_member_block_restriction.xsd", {}, Xmllint},
    {"upa_member_block_restriction_of_extension.xsd", {190}, Xmllint},
    {"upa_member_block_all.xsd", {}, Xmllint},
    {"upa_member_block_default.xsd", {}, Xmllint},
    {"upa_member_type_blocks_extension.xsd", {}, Xmllint},
    // So does a type between the member's and the head's that blocks a
    // method of the derivation.
    {"upa_member_type_between_blocks.xsd", {}, Xmllint},
    {"upa_member_type_between_allows.xsd", {190, 191}, Xmllint},
    // A member of a member is judged against the head it stands for.
    {"upa_member_of_member.xsd", {190}, Xmllint},
    {"upa_member_of_member_blocked.xsd", {}, Xmllint},
    // A member's block concerns the particles of that member, not its
    // members' standing for the head above it.
    {"upa_member_of_member_blocking_substitution.xsd", {190}, Xmllint},
    {"upa_abstract_head_member.xsd", {190}, Xmllint},
    {"upa_abstract_head_wildcard.xsd", {190}, Xmllint},
    {"upa_large_model.xsd", {}, Xmllint},
    {"upa_local_and_global.xsd", {}, Xmllint},
    {"upa_group_twice.xsd", {}, Xmllint},
    {"upa_group_twice_optional.xsd", {190}, Xmllint},
    {"upa_all_same.xsd", {190}, Xmllint},
    {"upa_extension.xsd", {190}, Xmllint},
    {"upa_anonymous.xsd", {190}, Xmllint},
    // libxml2 lets an element match either of two particles when they are
    // alike, or when a counted particle may end before one of its name.
    {"upa_choice_same.xsd", {190}, Own},
    {"upa_range_then_same.xsd", {190}, Own},
    // A member of a substitution group a model lets in has the type of a
    // declaration of its name there, members of members too.
    {"edc_member_same_type.xsd", {}, Xerces},
    {"edc_member_unqualified.xsd", {}, Xerces},
    {"edc_member_type.xsd", {191}, Xerces},
    {"edc_member_of_member.xsd", {191}, Xerces},
    {"edc_member_restricts.xsd", {191}, Xerces},
    {"edc_member_extends.xsd", {191}, Xerces},
    {"edc_member_block_restriction_of_extension.xsd", {191}, Xerces},
    // The members counted are those the particle-attribution check counts:
    // none that is abstract or that the head blocks (substitution, or the
    // derivation method of its type).  Xerces counts every declaration of
    // the group here, against the verdicts of the W3C suite; xmllint, which
    // accepts these, judges them.
    {"edc_member_abstract.xsd", {}, Xmllint},
    {"edc_member_blocked.xsd", {}, Xmllint},
    {"edc_member_block_restriction.xsd", {}, Xmllint},
    {"edc_member_block_extension.xsd", {}, Xmllint},
    {"edc_member_block_all.xsd", {}, Xmllint},
};

std::vector<uint32_t> Numbers(const std::string &out)
{
    std::vector<uint32_t> n;
    for (size_t at = out.find("DEZ-"); at != std::string::npos; at = out.find("DEZ-", at + 4))
        n.push_back(static_cast<uint32_t>(strtoul(out.c_str() + at + 4, nullptr, 10)));
    return n;
}

TEST(XsdChecks, CorpusThroughTheToolInBothWidths)
{
    for (const char *enc : {"WE8ISO8859P1", "UTF-16"}) {
        for (const Row &r : kRows) {
            SCOPED_TRACE(std::string(enc) + " " + r.file);
            ProcResult p = RunProcess({kTool, "-e", enc, "-s", kCorpus + r.file}, {"TAVRIN_HOME=" MARLPOST_HOME});
            EXPECT_EQ(Numbers(p.out), r.errors) << p.out << p.err;
            EXPECT_EQ(p.status, r.errors.empty() ? 0 : 1) << p.out << p.err;
        }
    }
}

// The path of a peer on the machine, "" when it is not installed.
std::string Which(const char *tool)
{
    ProcResult p = RunProcess({"/bin/sh", "-c", std::string("command -v ") + tool}, {"PATH=/usr/bin:/bin:/usr/local/bin"});
    std::string path = p.out;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    return p.status == 0 ? path : "";
}

std::string TargetOf(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    size_t at = s.find("targetNamespace='");
    if (at == std::string::npos) return "";
    at += 17;
    return s.substr(at, s.find('\'', at) - at);
}

// The verdict of a peer: true when it takes the schema document as valid.
bool PeerValid(Judge judge, const TempDir &dir, const std::string &file, const std::string &xmllint,
               const std::string &domCount)
{
    std::string xsd = kCorpus + file, ns = TargetOf(xsd);
    std::string inst = dir.File("instance.xml");
    std::string hint = ns.empty() ? "xsi:noNamespaceSchemaLocation='" + xsd + "'"
                                  : "xsi:schemaLocation='" + ns + " " + xsd + "'";
    WriteFile(inst, "<x xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' " + hint + "/>");
    if (judge == Xmllint) {
        // 5: the schema does not compile; 3: it does, the instance is invalid.
        ProcResult p = RunProcess({xmllint, "--noout", "--schema", xsd, inst}, {});
        return p.status != 5;
    }
    ProcResult p = RunProcess({domCount, "-v=always", "-n", "-s", "-f", inst}, {});
    std::string all = p.out + p.err;
    return all.find("at file " + xsd) == std::string::npos;
}

TEST(XsdChecks, RealProcessorsGiveTheSameVerdicts)
{
    std::string xmllint = Which("xmllint"), domCount = Which("DOMCount");
    if (xmllint.empty() || domCount.empty()) GTEST_SKIP() << "xmllint or DOMCount missing (tools/deps)";
    TempDir dir;
    for (const Row &r : kRows) {
        if (r.judge == Own) continue;
        SCOPED_TRACE(r.file);
        EXPECT_EQ(PeerValid(r.judge, dir, r.file, xmllint, domCount), r.errors.empty());
    }
}

// ---- Direct calls on every road ----

class XsdChecksRoad : public ::testing::TestWithParam<dezfix::Road> {};

void Serve(const char *name)
{
    std::ifstream in(kCorpus + name);
    std::stringstream text;
    text << in.rdbuf();
    dezfix::Docs()[name] = text.str();
}

DezSchemaRec *Load(SchemaCtx &f, const char *name, uint32_t expect = 0)
{
    Serve(name);
    DezSchemaRec *s = nullptr;
    uint32_t rc = DezLoadFlags(f.sc, (std::string("file:///corpus/") + name).c_str(), nullptr,
                               [](XmlCtx *x, const char *loc, uint32_t *err) {
                                   return XmlLoadDom(x, err, "uri", loc, "discard_whitespace", 1, nullptr);
                               },
                               &s, DEZ_LOAD_ASSESS);
    EXPECT_EQ(rc, expect) << f.col.all;
    return s;
}

template <class T> T *Named(SchemaCtx &f, VezList *l, const char *name)
{
    for (void *e = l ? l->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
        T *t = static_cast<T *>(VxpmListObject(e));
        if (f.A(t->name) == name) return t;
    }
    return nullptr;
}

TEST_P(XsdChecksRoad, DefaultValuesAreStoredCanonically)
{
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    ASSERT_NE(f.sc, nullptr);
    DezSchemaRec *s = Load(f, "int_default.xsd");
    ASSERT_NE(s, nullptr);
    DezAttrRec *a = Named<DezAttrRec>(f, &s->attributes, "n");
    ASSERT_TRUE(a && a->deflt);
    EXPECT_EQ(f.A(a->deflt->text), "12");
}

TEST_P(XsdChecksRoad, DerivationPredicates)
{
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    ASSERT_NE(f.sc, nullptr);
    DezSchemaRec *s = Load(f, "union_member.xsd");
    ASSERT_NE(s, nullptr);
    DezTypeRec *m = Named<DezTypeRec>(f, &s->types, "M"), *u = Named<DezTypeRec>(f, &s->types, "U");
    DezTypeRec *b = Named<DezTypeRec>(f, &s->types, "B"), *x = Named<DezTypeRec>(f, &s->types, "X");
    DezTypeRec *r = Named<DezTypeRec>(f, &s->types, "R");
    ASSERT_TRUE(m && u && b && x && r);
    EXPECT_EQ(DezTDSimpleOK(f.sc, f.sc->anySimpleTypeDef, nullptr, 0), 1);
    EXPECT_EQ(DezTDSimpleOK(f.sc, m, nullptr, 0), 0);
    // The member in the union's list after the blanks; it derives from the
    // union, the union not from it.
    ASSERT_EQ(VxpmListCount(u->members), 2u);
    EXPECT_EQ(DezTDSimpleOK(f.sc, u, m, 0), 1);
    EXPECT_EQ(DezTDSimpleOK(f.sc, m, u, 0), 0);
    EXPECT_EQ(DezTDComplexOK(f.sc, b, x, 0x1C), 0);
    EXPECT_EQ(DezTDComplexOK(f.sc, b, x, 0), 1);
    EXPECT_EQ(DezTDComplexOK(f.sc, b, r, 0x1C), 1);
    // The extension's content: one sequence of the base's particle, then its own.
    ASSERT_EQ(VxpmListCount(x->particles), 1u);
    DezCpRec *seq = static_cast<DezCpRec *>(VxpmListObject(x->particles->first));
    EXPECT_EQ(seq->kind, DEZ_CP_SEQUENCE);
    EXPECT_EQ(VxpmListCount(static_cast<DezAllRec *>(seq->held)->particles), 2u);
    // A list of NMTOKENS fails both item tests.
    uint32_t mark = f.sc->errCount;
    DezTypeRec list{};
    list.flags = DEZ_TYF_LIST;
    DezTypeRec *nmtokens = nullptr;
    for (void *e = f.sc->xsSchema->types.first; e; e = static_cast<VezLink *>(e)->next) {
        DezTypeRec *t = static_cast<DezTypeRec *>(VxpmListObject(e));
        if (t->kind == DEZ_TYPE_BUILTIN && t->builtinId == static_cast<int32_t>(DEZKW_NMTOKENS) + 1) nmtokens = t;
    }
    ASSERT_NE(nmtokens, nullptr);
    EXPECT_EQ(DezDVSimpleOK(f.sc, nmtokens, &list), 0);
    ASSERT_EQ(f.sc->errCount, mark + 1);   // two records of one text, kept once
    EXPECT_EQ(f.sc->errs[mark].number, 229u);
}

// A constraint from a text: "any", "not:NS" or a comma-separated set
// (an empty member is absent).
struct Wild {
    SchemaCtx &f;
    DezAnyRec rec{};
    Wild(SchemaCtx &fx, const std::string &spec) : f(fx)
    {
        rec.doc = f.sc->work;
        if (spec == "any") {
            rec.flags = DEZ_ANY_ALL;
            return;
        }
        std::string list = spec;
        if (spec.rfind("not:", 0) == 0) {
            rec.flags = DEZ_ANY_NOT;
            list = spec.substr(4);
        }
        rec.nsList = VxpmListMake(f.sc->work->mem);
        size_t at = 0;
        for (;;) {
            size_t comma = list.find(',', at);
            std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            VxpmListAppendObject(rec.nsList, const_cast<void *>(item.empty() ? static_cast<const void *>(f.sc->emptyString)
                                                                             : f.S(item)));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    std::string Text() const
    {
        if (rec.flags & DEZ_ANY_ALL) return "any";
        std::string out = (rec.flags & DEZ_ANY_NOT) ? "not:" : "";
        bool first = true;
        for (void *e = rec.nsList ? rec.nsList->first : nullptr; e; e = static_cast<VezLink *>(e)->next) {
            if (!first) out += ",";
            first = false;
            out += f.A(VxpmListObject(e));
        }
        return out;
    }
};

TEST_P(XsdChecksRoad, WildcardOperations)
{
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    ASSERT_NE(f.sc, nullptr);
    VezCtx *doc = f.sc->work;
    const struct { const char *a, *b, *inter, *uni; uint32_t interErr; } rows[] = {
        {"any", "not:T", "not:T", "any", 0},
        {"T,,X", "not:T", "X", "any", 0},
        {"X,T,T", "not:T", "X", "not:", 0},
        {"not:T", "T", "", "not:", 0},
        {"T", "not:T", "", "not:", 0},
        {"not:T", "", "", "not:T", 0},
        {"", "not:T", "", "not:T", 0},
        {"not:A", "not:B", "not:A", "not:", DEZERR_WILDCARD_NOT_EXPRESSIBLE},
        {"not:", "not:B", "not:B", "not:", 0},
        {"A", "A", "A", "A,A", 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.a) + " with " + r.b);
        Wild a(f, r.a), b(f, r.b), a2(f, r.a);
        std::string before = b.Text();
        EXPECT_EQ(DezWildcardIntersection(doc, &a.rec, &b.rec), r.interErr);
        EXPECT_EQ(a.Text(), r.inter);
        EXPECT_EQ(b.Text(), before);   // the second operand stays as it was
        DezWildcardUnion(f.sc, doc, &a2.rec, &b.rec);
        EXPECT_EQ(a2.Text(), r.uni);
    }
    const struct { const char *super, *sub; int subset; } subsets[] = {
        {"any", "not:T", 1}, {"not:T", "any", 0}, {"not:T", "X", 1},
        // not(T) leaves out no namespace as well.
        {"not:T", ",X", 0}, {"not:T", "not:T", 1}, {"X,Y", "Y", 1}, {"X", "X,Y", 0},
    };
    for (const auto &r : subsets) {
        SCOPED_TRACE(std::string(r.sub) + " under " + r.super);
        Wild super(f, r.super), sub(f, r.sub);
        EXPECT_EQ(DezWildcardSubset(doc, &super.rec, &sub.rec), r.subset);
    }
}

// Particle records made by hand, for the shapes loading never leaves.
struct Parts {
    SchemaCtx &f;
    VezMemCtx *m;
    explicit Parts(SchemaCtx &fx) : f(fx), m(DezLoadMem(fx.sc)) {}
    DezCpRec *Elem(const char *name, uint32_t min = 1, uint32_t max = 1)
    {
        DezElemRec *e = static_cast<DezElemRec *>(VezMemAlloc(m, DEZ_MT(ELEM), 1, 1));
        e->name = f.S(name);
        e->minOccurs = min;
        e->maxOccurs = max;
        e->type = f.sc->anyTypeDef;
        return Cp(DEZ_CP_ELEMENT, e);
    }
    DezCpRec *Group(uint32_t kind, std::vector<DezCpRec *> inner, uint32_t min = 1, uint32_t max = 1)
    {
        DezAllRec *g = static_cast<DezAllRec *>(VezMemAlloc(m, DEZ_MT(ALL), 1, 1));
        g->minOccurs = min;
        g->maxOccurs = max;
        g->particles = VxpmListMake(m);
        for (DezCpRec *p : inner) VxpmListAppendObject(g->particles, p);
        return Cp(kind, g);
    }
    DezCpRec *Cp(uint32_t kind, void *held)
    {
        DezCpRec *p = static_cast<DezCpRec *>(VezMemAlloc(m, DEZ_MT(CP), 1, 1));
        p->kind = kind;
        p->held = held;
        return p;
    }
    DezTypeRec *Type(DezCpRec *content)
    {
        DezTypeRec *t = static_cast<DezTypeRec *>(VezMemAlloc(m, DEZ_MT(TYPE), 1, 1));
        t->kind = DEZ_TYPE_COMPLEX;
        t->content = 1;
        t->particles = VxpmListMake(m);
        VxpmListAppendObject(t->particles, content);
        return t;
    }
};

TEST_P(XsdChecksRoad, RestrictionWalkEndsOnEveryShape)
{
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    ASSERT_NE(f.sc, nullptr);
    Parts p(f);
    // Occurrence sums and products saturate instead of wrapping.
    DezCpRec *big = p.Group(DEZ_CP_SEQUENCE, {p.Elem("a", 1, 70000)}, 1, 70000);
    EXPECT_EQ(DezPVAllSeqMaxoc(static_cast<DezAllRec *>(big->held)), DEZ_UNBOUNDED);
    DezCpRec *sum = p.Group(DEZ_CP_SEQUENCE, {p.Elem("a", 0, 0xFFFFFFF0u), p.Elem("b", 0, 0x20)});
    EXPECT_EQ(DezPVAllSeqMaxoc(static_cast<DezAllRec *>(sum->held)), DEZ_UNBOUNDED);
    // Nine nested one-particle sequences: the cursor's depth ends the walk
    // with an error number.
    DezCpRec *nested = p.Elem("e");
    for (int i = 0; i < 9; ++i) nested = p.Group(DEZ_CP_SEQUENCE, {nested});
    uint32_t mark = f.sc->errCount;
    EXPECT_EQ(DezParticleValidRestriction(f.sc, p.Type(p.Group(DEZ_CP_SEQUENCE, {p.Elem("e")}, 1, 2)), p.Type(nested)), 0);
    ASSERT_GT(f.sc->errCount, mark);
    EXPECT_EQ(f.sc->errs[mark].number, DEZERR_MODEL_DEPTH);
    // A substitution-group head compared as a choice that holds no model
    // group: a member restricts it, an optional head left over is emptiable.
    DezCpRec *head = p.Elem("head", 0, 1), *member = p.Elem("member");
    DezElemRec *h = static_cast<DezElemRec *>(head->held);
    h->substMembers = VxpmListMake(p.m);
    VxpmListAppendObject(h->substMembers, member->held);
    EXPECT_EQ(DezPVParticle2Particle(f.sc, head, member, 0), 1);
    EXPECT_EQ(DezPVParticle2Particle(f.sc, head, nullptr, 0), 1);
    DezCpRec *choice = head;
    DezSB2Choice(f.sc, &choice);
    EXPECT_EQ(choice->kind, DEZ_CP_CHOICE);
    EXPECT_EQ(DezPVIsEmptiable(choice), 1);
    EXPECT_EQ(DezPVMaxoc(choice), 1u);
}

TEST_P(XsdChecksRoad, XmlLangResolvesThroughTheBuiltInXmlSchema)
{
    SchemaCtx f(GetParam().enc, DEZ_INIT_NO_GRAMMAR);
    ASSERT_NE(f.sc, nullptr);
    DezSchemaRec *s = Load(f, "xml_lang_ref.xsd");
    ASSERT_NE(s, nullptr);
    DezTypeRec *t = Named<DezTypeRec>(f, &s->types, "T");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(VxpmListCount(t->attrUses), 1u);
    DezAttrRec *use = static_cast<DezAttrRec *>(VxpmListObject(t->attrUses->first));
    ASSERT_NE(use->refDecl, nullptr);
    EXPECT_EQ(use->refDecl, Named<DezAttrRec>(f, &f.sc->xmlSchema->attributes, "lang"));
    EXPECT_EQ(f.A(use->name), "lang");
}

INSTANTIATE_TEST_SUITE_P(Roads, XsdChecksRoad, ::testing::ValuesIn(dezfix::kRoads), dezfix::RoadName);

}  // namespace
