// Documents with a document type declaration on the multi-byte road, well
// formed and not, with the message number and the line it is reported
// at, in UTF-8 and UTF-16 input and in UTF-8 and UTF-16 data.
#include "vekdtdmb_test.h"

namespace {

// Each row is a whole document. The number is checked both as the return code and as the first
// message reported, and 0 demands that nothing is reported at all.
struct Row {
    const char *text;
    uint32_t    rc;      // UTF-8 data
    uint32_t    rc16;    // UTF-16 data (0xFFFF: as rc)
    uint32_t    line;    // 0: not checked
};
// Marks rows whose number is the same for both data forms. The rows that differ are those where a
// name starts with a digit: 231 in UTF-8 data and 230 in UTF-16 data.
constexpr uint32_t S = 0xFFFF;

// Character references in an entity value are replaced when it is declared, entity references only
// when it is used. So 'x&#38;#60;y' is stored as x&#60;y, and its use gives the plain character
// "<", while 'x&#60;y' is stored with a real "<". By the same rule '&#37;p;' gets past the ban on
// "%" in a literal (232), and the entity fails only when %p; is expanded and meets itself (228).
const Row kRows[] = {
    // Well formed.
    {"<!DOCTYPE a><a/>", 0, S, 0},
    {"<!DOCTYPE a SYSTEM \"none.dtd\"><a/>", 0, S, 0},
    {"<!DOCTYPE a PUBLIC \"-//A//B C//EN\" 'none.dtd'><a/>", 0, S, 0},
    {"<!DOCTYPE a [ ]><a/>", 0, S, 0},
    {"<!DOCTYPE a [\n<!-- note -->\n<?target data?>\n<?xml-stylesheet?>\n]>\n<a/>", 0, S, 0},
    {"<!DOCTYPE a [<!ELEMENT a (#PCDATA|b)*><!ELEMENT b EMPTY>]><a>t<b/></a>", 0, S, 0},
    {"<!DOCTYPE a [<!ELEMENT a ((b,c?)|(d+,e*))*><!ELEMENT b ANY>]><a/>", 0, S, 0},
    {"<!DOCTYPE a [<!ENTITY % p '<!ELEMENT a ANY>'> %p; ]><a/>", 0, S, 0},
    {"<!DOCTYPE a [<!ENTITY % p '<!-- in p -->'>%p;]><a/>", 0, S, 0},
    {"<!DOCTYPE a [<!ATTLIST a x (1|-2|b.c) '1' y NMTOKENS #IMPLIED z ID #REQUIRED>]><a z='q'/>", 0, S, 0},
    {"<!DOCTYPE a [<!NOTATION n PUBLIC 'p'><!NOTATION m SYSTEM 's'><!ATTLIST a t NOTATION (n|m) #IMPLIED>]><a/>", 0,
     S, 0},
    {"<!DOCTYPE a [<!ENTITY e SYSTEM 'e.gif' NDATA gif><!NOTATION gif SYSTEM 'viewer'>]><a/>", 0, S, 0},
    // The replacement text of e is "x<y", which is markup where it is used.
    {"<!DOCTYPE a [<!ENTITY e 'x&#60;y'>]><a>&e;</a>", 240, S, 0},
    {"<!DOCTYPE a [<!ENTITY e 'x&#38;#60;y'>]><a>&e;</a>", 0, S, 0},
    {"<!DOCTYPE a [<!ENTITY e 'x'><!ENTITY e 'again'>]><a>&e;</a>", 0, S, 0},
    {"<!DOCTYPE a [<!ENTITY lt '&#38;#60;'>]><a>&lt;</a>", 0, S, 0},
    {"<!DOCTYPE a [<!ATTLIST a x CDATA '&#60;'>]><a/>", 0, S, 0},
    {"<!DOCTYPE a [<!ELEMENT a ((((b))))>]><a/>", 0, S, 0},
    {"<!DOCTYPE a [<!ENTITY % p 'x'><!ENTITY e '&#37;p;'>]><a/>", 0, S, 0},
    {"<!DOCTYPE a [<!ELEMENT a ANY>]><a>&undeclared;</a>", 226, S, 1},
    {"<!DOCTYPE a SYSTEM 'none.dtd' [<!ELEMENT a ANY>]><a>&undeclared;</a>", 0, S, 0},
    {"<!DOCTYPE \xC3\xA9l [<!ELEMENT \xC3\xA9l (\xE6\x97\xA5\xC2\xB7)*><!ENTITY \xE6\x97\xA5 'x'>]>"
     "<\xC3\xA9l>&\xE6\x97\xA5;</\xC3\xA9l>",
     0, S, 0},
    {"<!DOCTYPE a [<!ELEMENT \xC2\xB7" "a ANY>]><a/>", 230, S, 1},
    {"<!DOCTYPE a [<!ELEMENT a (b|\xEF\xA4\x80)>]><a/>", 256, S, 1},

    // The document type declaration itself.
    {"<!DOCTYPE a [<!ELEMENT a ANY>] \n>\n<a/>", 0, S, 0},
    {"<!DOCTYPE a [<!ELEMENT a ANY>]\n<a/>", 247, S, 2},
    {"<!DOCTYPEa><a/>", 247, S, 1},
    {"<!DOCTYPE 1a><a/>", 231, 230, 1},
    {"<!DOCTYPE a PUBLIC \"-//A\"><a/>", 246, S, 1},
    {"<!DOCTYPE a PUBLIC \"-//A\"\"x\"><a/>", 246, S, 1},
    {"<!DOCTYPE a PUBLIC \"x{y\" \"s\"><a/>", 236, S, 1},
    {"<!DOCTYPE a SYSTEM x><a/>", 210, S, 1},
    {"<!DOCTYPE a SYSTEM\"x\"><a/>", 210, S, 1},
    {"<!DOCTYPE a FOO><a/>", 247, S, 1},
    {"<!DOCTYPE a [<!ELEMENT a ANY>", 247, S, 1},
    {"<!DOCTYPE a [\n\n<!ELEMENT a ANY>\n<x>]><a/>", 247, S, 4},

    // Subset loop: markup, comments, processing instructions, sections.
    {"<!DOCTYPE a [\n<![INCLUDE[<!ELEMENT a ANY>]]>\n]><a/>", 251, S, 2},
    {"<!DOCTYPE a [\n\n<?XmL version='1.0'?>]><a/>", 209, S, 3},
    {"<!DOCTYPE a [<!- x>]><a/>", 205, S, 1},
    {"<!DOCTYPE a [<!-- x --y -->]><a/>", 212, S, 1},
    {"<!DOCTYPE a [<!-- x ]><a/>", 213, S, 1},
    {"<!DOCTYPE a [<!FOO a>]><a/>", 208, S, 1},
    {"<!DOCTYPE a [<!ENTITY % c '<!-- x'> %c; -->]><a/>", 252, S, 1},
    {"<!DOCTYPE a [<!ENTITY % p '<!ELEMENT a'> %p; ANY>]><a/>", 252, S, 1},
    {"<!DOCTYPE a [%nope;]><a/>", 226, S, 1},
    {"<!DOCTYPE a [<!ENTITY % p '%p;'>]><a/>", 232, S, 1},
    {"<!DOCTYPE a [<!ENTITY % p '&#37;p;'> %p;]><a/>", 228, S, 1},

    // Entity declarations.
    {"<!DOCTYPE a [<!ENTITY e\"x\">]><a/>", 248, S, 1},
    {"<!DOCTYPE a [<!ENTITY %e \"x\">]><a/>", 248, S, 1},
    {"<!DOCTYPE a [<!ENTITY% e \"x\">]><a/>", 210, S, 1},
    {"<!DOCTYPE a [<!ENTITY e SYSTEM\"x\">]><a/>", 210, S, 1},
    {"<!DOCTYPE a [<!ENTITY e PUBLIC \"p\" >]><a/>", 246, S, 1},
    {"<!DOCTYPE a [<!ENTITY e PUBLIC \"p\">]><a/>", 210, S, 1},
    {"<!DOCTYPE a [<!ENTITY e FOO \"p\">]><a/>", 249, S, 1},
    {"<!DOCTYPE a [<!ENTITY e 'x'x>]><a/>", 248, S, 1},
    {"<!DOCTYPE a [<!ENTITY e 'x']><a/>", 248, S, 1},
    {"<!DOCTYPE a [<!ENTITY e '%p;'>]><a/>", 232, S, 1},
    {"<!DOCTYPE a [<!ENTITY e 'x'>\n<!ENTITY f '&e'>]><a/>", 241, S, 2},
    {"<!DOCTYPE a [<!ENTITY e 'a & b'>]><a/>", 242, S, 1},
    {"<!DOCTYPE a [<!ENTITY e '&#0;'>]><a/>", 217, S, 1},
    {"<!DOCTYPE a [<!ENTITY e SYSTEM 'x' NDATA>]><a/>", 248, S, 1},
    {"<!DOCTYPE a [<!ENTITY e SYSTEM 'x'NDATA n>]><a/>", 248, S, 1},
    {"<!DOCTYPE a [<!ENTITY % e SYSTEM 'x' NDATA n>]><a/>", 248, S, 1},
    {"<!DOCTYPE a [<!ENTITY e SYSTEM 'x' NDATA 1n>]><a/>", 231, 230, 1},
    {"<!DOCTYPE a [<!ENTITY 1e 'x'>]><a/>", 231, 230, 1},
    {"<!DOCTYPE a [<!ENTITY e 'abc", 277, S, 1},
    {"<!DOCTYPE a [<!ENTITY e SYSTEM 'x.gif' NDATA gif>]><a>&e;</a>", 227, S, 1},
    {"<!DOCTYPE a [<!ENTITY e '&e;'>]><a>&e;</a>", 228, S, 1},
    {"<!DOCTYPE a [<!ENTITY e '&f;'><!ENTITY f 'x&e;'>]><a>&e;</a>", 228, S, 1},

    // Notation declarations.
    {"<!DOCTYPE a [<!NOTATION n>]><a/>", 259, S, 1},
    {"<!DOCTYPE a [<!NOTATION n FOO 'x'>]><a/>", 259, S, 1},
    {"<!DOCTYPE a [<!NOTATION n SYSTEM 'x' 'y'>]><a/>", 259, S, 1},
    {"<!DOCTYPE a [<!NOTATIONn SYSTEM 'x'>]><a/>", 259, S, 1},

    // Attribute-list declarations.
    {"<!DOCTYPE a [<!ATTLIST a x CDATAX '1'>]><a/>", 250, S, 1},
    {"<!DOCTYPE a [<!ATTLIST a x STRING '1'>]><a/>", 239, S, 1},
    {"<!DOCTYPE a [<!ATTLIST a x CDATA'1'>]><a/>", 250, S, 1},
    {"<!DOCTYPE a [<!ATTLIST a x(a) 'a'>]><a/>", 250, S, 1},
    {"<!DOCTYPE a [<!ATTLIST a x NOTATION(n) #IMPLIED>]><a/>", 250, S, 1},
    {"<!DOCTYPE a [<!ATTLIST a x NOTATION n #IMPLIED>]><a/>", 210, S, 1},
    {"<!DOCTYPE a [<!ATTLIST a x NOTATION (1n) #IMPLIED>]><a/>", 231, 230, 1},
    {"<!DOCTYPE a [<!ATTLIST a x (a b) 'a'>]><a/>", 210, S, 1},
    {"<!DOCTYPE a [<!ATTLIST a x CDATA #BOGUS>]><a/>", 211, S, 1},
    {"<!DOCTYPE a [<!ATTLIST a x CDATA #FIXED>]><a/>", 210, S, 1},
    {"<!DOCTYPE a [<!ATTLIST a x CDATA bare>]><a/>", 210, S, 1},
    {"<!DOCTYPE a [<!ATTLIST a x CDATA>]><a/>", 250, S, 1},
    {"<!DOCTYPE a [<!ATTLIST a x CDATA >]><a/>", 210, S, 1},
    {"<!DOCTYPE a [<!ATTLIST a x CDATA '1'y CDATA '2'>]><a/>", 210, S, 1},
    {"<!DOCTYPE a [<!ATTLIST a xml:space (preserve) 'preserve'>]><a/>", 260, S, 1},
    {"<!DOCTYPE a [<!ATTLIST a x CDATA '<'>]><a/>", 244, S, 1},
    {"<!DOCTYPE a [<!ENTITY e '&#60;'>\n<!ATTLIST a x CDATA '&e;'>]><a/>", 244, S, 0},
    {"<!DOCTYPE a [<!ATTLIST a x CDATA '&nope;'>]><a/>", 226, S, 1},
    {"<!DOCTYPE a [<!ENTITY e SYSTEM 'e.xml'><!ATTLIST a x CDATA '&e;'>]><a/>", 287, S, 1},
    {"<!DOCTYPE a [<!ATTLIST a x CDATA 'abc", 7, S, 1},

    // Element declarations and content models.
    {"<!DOCTYPE a [<!ELEMENT a (b, c | d)>]><a/>", 256, S, 1},
    {"<!DOCTYPE a [<!ELEMENT a (#PCDATA | b)>]><a/>", 258, S, 1},
    {"<!DOCTYPE a [<!ELEMENT a (#PCDATA | b) *>]><a/>", 258, S, 1},
    {"<!DOCTYPE a [<!ELEMENT a (#PCDATA b)>]><a/>", 258, S, 1},
    {"<!DOCTYPE a [<!ELEMENT a (#PCDATA|1)*>]><a/>", 231, 230, 1},
    {"<!DOCTYPE a [<!ELEMENT a (b|#PCDATA)*>]><a/>", 256, S, 1},
    {"<!DOCTYPE a [<!ELEMENT a ()>]><a/>", 256, S, 1},
    {"<!DOCTYPE a [<!ELEMENT a (b,)>]><a/>", 256, S, 1},
    {"<!DOCTYPE a [<!ELEMENT a (1b)>]><a/>", 256, S, 1},
    {"<!DOCTYPE a [<!ELEMENT a EMPTYX>]><a/>", 210, S, 1},
    {"<!DOCTYPE a [<!ELEMENT a FOO>]><a/>", 256, S, 1},
    {"<!DOCTYPE a [<!ELEMENT a(b)>]><a/>", 256, S, 1},
    {"<!DOCTYPE a [<!ELEMENTa ANY>]><a/>", 210, S, 1},
    {"<!DOCTYPE a [<!ELEMENT a ANY]><a/>", 210, S, 1},
    // In the internal subset a "%" inside a declaration is no reference.
    {"<!DOCTYPE a [<!ENTITY % p 'ANY'><!ELEMENT a %p;>]><a/>", 256, S, 1},
    {"<!DOCTYPE a [<!ENTITY % p 'b'><!ELEMENT a (%p;)>]><a/>", 256, S, 1},
    {"<!DOCTYPE a [<!ENTITY % p 'x'><!ATTLIST a %p; CDATA '1'>]><a/>", 231, 230, 1},
};

// Runs all rows through a single context, so it also checks that VezClean leaves nothing behind
// from one row that could change the next, whether that row failed or succeeded.
void RunTable(const char *dataEnc, bool utf16Input, const VezSaxCallbacks *sax = nullptr)
{
    // The context has no whitelist. The rows that name none.dtd still succeed, because no row asks
    // for validation and the file is therefore not opened.
    Doc d(dataEnc, nullptr, 0, sax);
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.text);
        std::string in = utf16Input ? ToUtf16(r.text) : std::string(r.text);
        // The choice depends on the encoding of the data, not of the input: UTF-16 input into
        // UTF-8 data still expects rc.
        uint32_t want = d.U16() && r.rc16 != S ? r.rc16 : r.rc;
        EXPECT_EQ(d.Parse(in), want) << d.errs.all;
        if (want) {
            EXPECT_EQ(d.errs.first, want) << d.errs.all;
            if (r.line) {
                // The line has to be the same for all four combinations, since it counts line ends
                // and not bytes.
                EXPECT_EQ(d.errs.line, r.line);
            }
        } else {
            // A well-formed row must not cause even a warning. Declaring an entity twice, for
            // instance, passes in silence.
            EXPECT_EQ(d.errs.calls, 0) << d.errs.all;
        }
        // Must come after the checks and before the next row, so that the context is ready for a
        // new document.
        VezClean(d.ctx);
    }
}

}  // namespace

// Input and data encoding are varied independently, as conversion on reading and the checks on the
// converted text are separate sources of error.
TEST(VezDtdMulti, TableUtf8InputUtf8Data) { RunTable(nullptr, false); }
TEST(VezDtdMulti, TableUtf16InputUtf8Data) { RunTable(nullptr, true); }
TEST(VezDtdMulti, TableUtf8InputUtf16Data) { RunTable("UTF-16", false); }
TEST(VezDtdMulti, TableUtf16InputUtf16Data) { RunTable("UTF-16", true); }
// SAX mode keeps no tree and recycles its scratch strings: the same
// numbers.
TEST(VezDtdMulti, TableInSaxMode)
{
    // No callback is set, so the runs compare only the numbers and lines and not the events.
    VezSaxCallbacks sax = {};
    RunTable(nullptr, false, &sax);
    RunTable("UTF-16", true, &sax);
}

// Content models deeper than the bound are refused, not recursed into.
TEST(VezDtdMulti, DeepContentModelsAreRefused)
{
    Doc d;
    // Wraps b in n pairs of parentheses: nested(2) declares a with the model ((b)).
    auto nested = [](int n) {
        return "<!DOCTYPE a [<!ELEMENT a " + std::string(static_cast<size_t>(n), '(') + "b" +
               std::string(static_cast<size_t>(n), ')') + ">]><a/>";
    };
    // The bound itself is still allowed and one level more is refused, which pins it from both
    // sides.
    EXPECT_EQ(d.Parse(nested(VEZ_CP_MAX_DEPTH)), 0u) << d.errs.all;
    VezClean(d.ctx);
    EXPECT_EQ(d.Parse(nested(VEZ_CP_MAX_DEPTH + 1)), 256u);
    VezClean(d.ctx);
    // The depth has to be checked on the way down. A parser that measured it only after descending
    // could run out of stack here before it came to refuse the model.
    EXPECT_EQ(d.Parse(nested(100000)), 256u);
}

// Every prefix of a rich document type declaration fails cleanly (or is a
// whole document), on both data forms.
TEST(VezDtdMulti, EveryTruncationFailsCleanly)
{
    // Puts every kind of declaration into one text, along with a parameter entity, a comment, a
    // processing instruction and both kinds of identifier, so that the cuts fall into each of
    // them.
    const std::string doc =
        "<!DOCTYPE a PUBLIC '-//A' 's.dtd' [\n"
        "<!ENTITY % p '<!ELEMENT b (#PCDATA|c)*>'>%p;\n"
        "<!ENTITY e \"v&#x20AC;&amp;\"><!ENTITY u SYSTEM 'u.gif' NDATA g>\n"
        "<!NOTATION g PUBLIC 'pg' 'sg'><!-- note --><?pi data?>\n"
        "<!ELEMENT a ((b|c)+,d?)><!ATTLIST a x (p|q) 'q' y NMTOKENS '  m  n ' z CDATA #FIXED 'zz'>\n"
        "]>\n<a>&e;</a>";
    for (const char *enc : {static_cast<const char *>(nullptr), "UTF-16"}) {
        SCOPED_TRACE(enc ? enc : "UTF-8");
        Doc d(enc);
        // The whole text has to parse first. Otherwise the failures below could have a cause other
        // than the cut.
        ASSERT_EQ(d.Parse(doc), 0u) << d.errs.all;
        VezClean(d.ctx);
        // The longest prefix tried ends in "<a>&e", so the root element is still open in every one
        // of them and none may succeed.
        for (size_t n = 1; n < doc.size() - 4; ++n) {
            uint32_t rc = d.Parse(doc.substr(0, n));
            EXPECT_NE(rc, 0u) << n;
            // Failing is not enough: the number has to be that of an error in the document, not of
            // a parser that has lost track of its state.
            EXPECT_NE(rc, static_cast<uint32_t>(VEZERR_INTERNAL)) << n << d.errs.all;
            VezClean(d.ctx);
        }
    }
}

// One character changed anywhere in the declaration: the parse ends with
// a number or succeeds, never with an internal error of the declarations.
TEST(VezDtdMulti, MutatedDeclarationsFailCleanly)
{
    const std::string doc =
        "<!DOCTYPE a [<!ENTITY % p '<!ELEMENT b (#PCDATA|c)*>'>%p;<!ENTITY e \"v&#65;&amp;\">"
        "<!NOTATION g SYSTEM 'sg'><!-- n --><![IGNORE[ ]]><!ELEMENT a ((b|c)+,d?)>"
        "<!ATTLIST a x (p|q) 'q' y NMTOKENS #IMPLIED z CDATA #FIXED 'zz'>]><a>&e;</a>";
    // Nearly all of these have a meaning in some declaration, as delimiters, operators or the
    // start of a reference. The space, x and A turn markup into ordinary text or split a word.
    const char subst[] = "<>%'\"[]()|&#;?*+, xA-";
    for (const char *enc : {static_cast<const char *>(nullptr), "UTF-16"}) {
        SCOPED_TRACE(enc ? enc : "UTF-8");
        Doc d(enc);
        // The first two characters stay as they are, so the text still opens with "<!". The
        // changes run on past the declaration into the root element.
        for (size_t i = 2; i < doc.size(); ++i) {
            for (const char *s = subst; *s; ++s) {
                std::string m = doc;
                // Putting in the same character would only parse the unchanged text again.
                if (m[i] == *s) continue;
                m[i] = *s;
                uint32_t rc = d.Parse(m);
                // Whether a changed text is still well formed is left open, since some changes do
                // no harm, such as another letter in a comment. Only the internal error is ruled
                // out.
                EXPECT_NE(rc, static_cast<uint32_t>(VEZERR_INTERNAL)) << m << d.errs.all;
                if (rc) {
                    // When the parse fails, the number it returns must also be the first one
                    // reported, so that the handler and the caller learn of the same error.
                    EXPECT_EQ(d.errs.first, rc) << m;
                }
                VezClean(d.ctx);
            }
        }
    }
}
