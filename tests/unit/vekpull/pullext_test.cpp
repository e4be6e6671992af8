// The external DTD subset in pull mode: its declarations arrive one per
// call as the same events as declarations of the internal subset, on both
// roads, with conditional sections, parameter entities, caller-buffer
// pieces, small input blocks and errors inside it.
#include "../vek/vektest.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include "test_tmp.h"

namespace {

// Gives accessor text as bytes so that expected strings can be written once for all encodings.
// With UTF-16 data each unit is cut to its low byte, which keeps the ASCII used here intact but
// would garble anything above 0xFF. Null becomes "(null)", and expected strings depend on that: an
// external entity has no replacement text and shows as 6(ext=(null)).
std::string Narrow(VezCtx *d, const void *t)
{
    if (!t) return "(null)";
    if (d->xctx->unicode) {
        std::string s;
        for (const uint16_t *p = static_cast<const uint16_t *>(t); *p; ++p) s += static_cast<char>(*p);
        return s;
    }
    return static_cast<const char *>(t);
}

// A fresh directory that lives as long as the object. The destructor removes it with all its
// files, so paths returned by Write must not be used after that.
struct TempDir {
    std::string path;
    std::string glob;
    TempDir()
    {
        TEST_TMP_TEMPLATE(tmpl, "vekpullextXXXXXX");
        path = mkdtemp(tmpl);
        // The pattern is handed to XmlCreateNew as its one list entry, so the DTD and entity files
        // of a test must be written to this directory to be readable.
        glob = "file://" + path + "/*";
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + path + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // Writes bytes unchanged and returns the full path for use as a system identifier. A second
    // call with the same name replaces the content, which the loops over tables rely on.
    std::string Write(const std::string &name, const std::string &bytes)
    {
        std::string p = path + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
        // closed before a parser opens it.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

// A pull-parser context whose toolkit context may read the files of dir.
struct Ext {
    XmlCtx *x = nullptr;
    XmlEvCtx *ev = nullptr;
    // Borrowed from ev->cbctx and set by Open; it is null until then and must not be destroyed
    // separately.
    VezCtx *d = nullptr;
    // Holds the document text, because loading passes only a pointer and a size and the parse goes
    // on in later calls.
    std::string doc;
    // Read when Open creates the event context, so a test has to change it before Open; a later
    // change has no effect.
    int validate = 1;

    Ext(const char *enc, const TempDir &dir)
    {
        const char *wl[] = {dir.glob.c_str()};
        uint32_t err = 99;
        x = XmlCreateNew(&err, "test", wl, 1, nullptr, "data_encoding", enc, nullptr);
        EXPECT_NE(x, nullptr);
    }
    ~Ext()
    {
        // The event context goes first because destroying it still takes the toolkit context as an
        // argument.
        if (ev) XmlEvDestroyPPCtx(x, ev);
        if (x) XmlDestroyCtx(x);
    }
    // Extra properties are name and value pairs, placed before the null that ends the list. They
    // travel through C variable arguments, so a value must already have the exact type expected
    // for its name.
    template <typename... P>
    bool Open(const std::string &text, P... props)
    {
        // Starts nonzero so that a call which leaves it unwritten counts as a failure.
        uint32_t err = 9;
        ev = XmlEvCreatePPCtx(x, &err, "validate", validate, props..., nullptr);
        if (!ev || err) return false;
        d = static_cast<VezCtx *>(ev->cbctx);
        // Copied before loading, since the argument is often a temporary that is gone when the
        // first event is asked for.
        doc = text;
        return XmlEvLoadPPDoc(x, ev, "buffer", doc.data(), doc.size(), nullptr) == 0;
    }
    // Events up to the end or an error, each with the name or text that
    // the accessors give for it.
    std::string Run(int limit = 400)
    {
        // Goes on from wherever the parse stands, so a test can take some events by hand and check
        // the rest with one string. If the limit is hit the result simply lacks its final 27 or
        // -1, and the comparison fails instead of the test hanging.
        std::string out;
        for (int i = 0; i < limit; ++i) {
            int32_t e = VezParEvNext(d, 0);
            if (!out.empty()) out += ' ';
            // The numbers in the expected strings are the event codes: 2 and 27 start and end the
            // document, 3 and 4 the DTD, 10 and 11 an element, 25 and 26 an entity's text. 12 is
            // character data, 16 a comment, 14 a processing instruction, and -1 an error.
            // Declarations are 5 to 9.
            out += std::to_string(e);
            VezEvStack *f = d->evCur;
            switch (e) {
            case VEZ_EV_START_DTD:
            case VEZ_EV_NOTATION:
            case VEZ_EV_UENTITY:
            case VEZ_EV_START_ELEM:
            case VEZ_EV_END_ELEM: out += "(" + Narrow(d, XmlEventGetName0(d)) + ")"; break;
            // One event serves general and parameter entities; the percent sign is added for the
            // latter. So <!ENTITY e 'x'> gives 6(e=x) and <!ENTITY % p 'y'> gives 6(%p=y).
            case VEZ_EV_PENTITY:
                out += "(" + std::string(XmlEventGetPEIsGen(d) ? "" : "%") + Narrow(d, XmlEventGetName0(d)) + "=" +
                       Narrow(d, XmlEventGetPERepl0(d)) + ")";
                break;
            case VEZ_EV_ELEMDECL:
                out += "(" + Narrow(d, XmlEventGetName0(d)) + " " + Narrow(d, XmlEventGetElDeclContent0(d)) + ")";
                break;
            case VEZ_EV_ATTLIST:
                out += "(" + Narrow(d, XmlEventGetAttrDeclElName0(d));
                // The declaration accessors count attributes from 1 up to and including the count,
                // unlike XmlEventGetAttrValue0 for a start tag, which counts from 0.
                for (uint32_t i = 1; i <= XmlEventGetAttrDeclCount(d); ++i)
                    out += " " + Narrow(d, XmlEventGetAttrDeclName0(d, i)) + " " +
                           Narrow(d, XmlEventGetAttrDeclBody0(d, i));
                out += ")";
                break;
            case VEZ_EV_CHARS:
            case VEZ_EV_COMMENT: out += "(" + Narrow(d, XmlEventGetText0(d)) + ")"; break;
            // Target and data are read from the current frame and joined by a colon, as in
            // 14(tg:data).
            case VEZ_EV_PI: out += "(" + Narrow(d, f->piTarget) + ":" + Narrow(d, f->text) + ")"; break;
            case VEZ_EV_ENT_START: out += "(" + Narrow(d, d->evEntName) + ")"; break;
            // Other events, such as the end of the DTD, the end of an entity or the start of an
            // attribute, show as a bare number.
            default: break;
            }
            // An error has to end the loop, because a failed parse answers each further call with
            // the error event again.
            if (e == VEZ_EV_END_DOC || e == VEZ_EV_ERROR) break;
        }
        return out;
    }
    // Can be streamed into a failure message at any time: it gives an empty string before Open has
    // succeeded and when no error text is present.
    std::string Msgs() const { return d && d->evErrText ? d->evErrText : ""; }
};

// The parameter is the data encoding. A new fixture object is built for each test and encoding, so
// no two runs share a directory.
class PullExternal : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override { UseShippedMessages(); }
    TempDir dir;
};

// Declarations that may stand in either subset.
struct Same {
    // Used both between the brackets of an internal subset and as a whole DTD file, so it must
    // keep to what both allow: no conditional sections, and no parameter-entity reference inside a
    // declaration.
    const char *decls;
    const char *body;     // the document element
    const char *events;   // between 3(a) and 4, then the content
};

// Content models and enumerations come back with their own spacing: (#PCDATA|b)* is reported as
// (#PCDATA | b)* and (x|y) as (x | y). White space between declarations makes no event.
const Same kSame[] = {
    {"<!ELEMENT a ANY>", "<a/>", "8(a ANY) 4 10(a) 11(a) 27"},
    {"<!ELEMENT a (#PCDATA|b)*>\n<!ELEMENT b EMPTY>\n<!ATTLIST b k CDATA 'v' j (x|y) 'y'>\n", "<a>t<b/></a>",
     "8(a (#PCDATA | b)*) 8(b EMPTY) 9(b k CDATA 'v' j (x | y) 'y') 4 10(a) 12(t) 10(b) 11(b) 11(a) 27"},
    {"<!ELEMENT a ANY><!NOTATION n SYSTEM 'u'><!ENTITY u SYSTEM 'f' NDATA n>"
     "<!ENTITY e 'x'><!ENTITY % p 'y'><!--c--><?tg data?>",
     "<a>&e;</a>", "8(a ANY) 5(n) 7(u) 6(e=x) 6(%p=y) 16(c) 14(tg:data) 4 10(a) 25(e) 12(x) 26 11(a) 27"},
    // A repeated entity declaration makes no event.
    {"<!ELEMENT a ANY><!ENTITY e 'x'> <!ENTITY e 'y'> <!ENTITY f 'z'>", "<a>&e;</a>",
     "8(a ANY) 6(e=x) 6(f=z) 4 10(a) 25(e) 12(x) 26 11(a) 27"},
    // A parameter-entity reference between declarations.
    {"<!ENTITY % d '<!ELEMENT a ANY><!--in-->'> %d; <!ELEMENT b EMPTY>", "<a/>",
     "6(%d=<!ELEMENT a ANY><!--in-->) 8(a ANY) 16(in) 8(b EMPTY) 4 10(a) 11(a) 27"},
};

TEST_P(PullExternal, SameEventsAsTheInternalSubset)
{
    // Each row runs through two separate contexts against one expected string, so a difference
    // between the subsets shows up as a failure in just one of them.
    for (const Same &c : kSame) {
        std::string sys = dir.Write("same.dtd", c.decls);
        Ext in(GetParam(), dir);
        ASSERT_TRUE(in.Open(std::string("<!DOCTYPE a [") + c.decls + "]>" + c.body));
        EXPECT_EQ(in.Run(), std::string("2 3(a) ") + c.events) << c.decls << in.Msgs();
        Ext ex(GetParam(), dir);
        // Here the document has no internal subset at all, so the declaration events can come only
        // from the file.
        ASSERT_TRUE(ex.Open("<!DOCTYPE a SYSTEM '" + sys + "'>" + c.body));
        EXPECT_EQ(ex.Run(), std::string("2 3(a) ") + c.events) << c.decls << ex.Msgs();
    }
}

// An external parsed entity whose text ends with a reference, itself the
// last thing in an internal entity's text: the three end together, and
// each has its end event, innermost first.
TEST_P(PullExternal, EntityTextsEndingTogether)
{
    // Traced: out gives w and opens ext; the file gives the element b and x, then opens in, which
    // gives y. At that point in, ext and out are all used up, hence 26 three times before the full
    // stop that follows &out; in the document.
    std::string ent = dir.Write("tail.ent", "<b/>x&in;");
    Ext p(GetParam(), dir);
    ASSERT_TRUE(p.Open("<!DOCTYPE a [<!ELEMENT a ANY><!ELEMENT b EMPTY><!ENTITY in 'y'><!ENTITY ext SYSTEM '" + ent +
                       "'><!ENTITY out 'w&ext;'>]><a>&out;.</a>"));
    EXPECT_EQ(p.Run(), "2 3(a) 8(a ANY) 8(b EMPTY) 6(in=y) 6(ext=(null)) 6(out=w&ext;) 4 10(a) 25(out) 12(w) 25(ext) 10(b) "
                       "11(b) 12(x) 25(in) 12(y) 26 26 26 12(.) 11(a) 27")
        << p.Msgs();
}

TEST_P(PullExternal, InternalSubsetFirstThenExternal)
{
    // Declares e a second time. The internal subset is read first and the first declaration binds,
    // so the value stays 'int' and this one makes no event, while the element and comment after it
    // do.
    std::string sys = dir.Write("both.dtd", "<!ENTITY e 'ext'><!ELEMENT a ANY><!--x-->");
    Ext p(GetParam(), dir);
    ASSERT_TRUE(p.Open("<!DOCTYPE a SYSTEM '" + sys + "' [<!ENTITY e 'int'><!--i-->]><a>&e;</a>"));
    EXPECT_EQ(p.Run(), "2 3(a) 6(e=int) 16(i) 8(a ANY) 16(x) 4 10(a) 25(e) 12(int) 26 11(a) 27") << p.Msgs();
    // Without validation, or in a standalone document, it is not read.
    Ext q(GetParam(), dir);
    // Set before Open, which passes it on as a property.
    q.validate = 0;
    ASSERT_TRUE(q.Open("<!DOCTYPE a SYSTEM '" + sys + "' [<!ENTITY e 'int'><!--i-->]><a>&e;</a>"));
    EXPECT_EQ(q.Run(), "2 3(a) 6(e=int) 16(i) 4 10(a) 25(e) 12(int) 26 11(a) 27") << q.Msgs();
    // Validation stays on here, so it is the standalone declaration alone that keeps the file from
    // being read. The element a is therefore declared internally, and neither ext nor the comment
    // x appears.
    Ext r(GetParam(), dir);
    ASSERT_TRUE(r.Open("<?xml version='1.0' standalone='yes'?><!DOCTYPE a SYSTEM '" + sys +
                       "' [<!ELEMENT a ANY>]><a/>"));
    EXPECT_EQ(r.Run(), "2 3(a) 8(a ANY) 4 10(a) 11(a) 27") << r.Msgs();
}

TEST_P(PullExternal, DefaultsFromTheExternalSubsetApply)
{
    // d is declared before w but only w is written in the tag, so the order of the two attributes
    // in the event tells written from defaulted ones.
    std::string sys = dir.Write("defaults.dtd", "<!ELEMENT a ANY><!ATTLIST a d CDATA 'def' w CDATA #IMPLIED>");
    Ext p(GetParam(), dir);
    ASSERT_TRUE(p.Open("<!DOCTYPE a SYSTEM '" + sys + "'><a w='1'/>", "attr_events", 1));
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_START_DOC);
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_START_DTD);
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_ELEMDECL);
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_ATTLIST);
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_END_DTD);
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_START_ELEM);
    EXPECT_EQ(XmlEventGetAttrCount(p.d), 2u);
    // The written w comes first at index 0 and the default for d follows at index 1, although the
    // DTD names them the other way round.
    EXPECT_EQ(Narrow(p.d, XmlEventGetAttrValue0(p.d, 1)), "def");
    // Attribute events only for the attribute written in the tag.
    EXPECT_EQ(p.Run(), "21 12(1) 22 11(a) 27") << p.Msgs();
}

TEST_P(PullExternal, OneDeclarationPerCall)
{
    std::string sys = dir.Write("steps.dtd", "<!ELEMENT a ANY>\n<!ELEMENT b ANY>\n");
    Ext p(GetParam(), dir);
    ASSERT_TRUE(p.Open("<!DOCTYPE a SYSTEM '" + sys + "'><a/>"));
    // The multi-byte road numbers its steps with a fixed offset, so the same state has two values
    // depending on the encoding.
    int32_t ext = p.d->xctx->singleByte ? VEZ_STEP_EXT_DTD : VEZ_STEP_MB + VEZ_STEP_EXT_DTD;
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_START_DOC);
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_START_DTD);
    // With no internal subset the parser already stands in the external one when the DTD start is
    // reported, before any declaration has been read.
    EXPECT_EQ(p.d->evCur->step, ext);
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_ELEMDECL);
    // The step is unchanged after a declaration: the parser returns to the same state for each one
    // and leaves it only when the file is used up.
    EXPECT_EQ(p.d->evCur->step, ext);
    EXPECT_EQ(Narrow(p.d, XmlEventGetName0(p.d)), "a");
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_ELEMDECL);
    EXPECT_EQ(Narrow(p.d, XmlEventGetName0(p.d)), "b");
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_END_DTD);
    EXPECT_EQ(p.d->evCur->event, VEZ_EV_END_DTD);
    EXPECT_EQ(p.Run(), "10(a) 11(a) 27");
}

TEST_P(PullExternal, ConditionalSectionsAndParameterEntities)
{
    // Holds a section of its own, which is allowed because external entity text follows the rules
    // of the external subset.
    std::string mod = dir.Write("mod.ent", "<![INCLUDE[<!ATTLIST b k CDATA 'v'>]]><!--m-->");
    // The section keyword and the content model both come from parameter entities. Inside the
    // first IGNORE the nested opening needs its own close, so the ANY declaration of b after it is
    // still skipped and only b EMPTY arrives. The other IGNORE ends in three brackets, the first
    // of which is just ignored text. The entity mod is read twice, once inside a section.
    std::string sys = dir.Write("cond.dtd",
                                "<!ENTITY % yes 'INCLUDE'>\n"
                                "<!ENTITY % content '(#PCDATA|b)*'>\n"
                                "<![%yes;[\n"
                                "  <!ELEMENT a %content;>\n"
                                "  <![IGNORE[ <!ELEMENT a ANY> <![ nested ]]> <!ELEMENT b ANY> ]]>\n"
                                "  <![ INCLUDE [ <!ELEMENT b EMPTY> <!--inc--> ]]>\n"
                                "]]>\n"
                                "<![IGNORE[ <!ATTLIST a x CDATA 'no'> ]]]>\n"
                                "<!ENTITY % mod SYSTEM '" + mod + "'>\n"
                                "%mod;\n"
                                "<![INCLUDE[ %mod; ]]>\n");
    Ext p(GetParam(), dir);
    ASSERT_TRUE(p.Open("<!DOCTYPE a SYSTEM '" + sys + "'><a>t<b/></a>"));
    // Both readings of mod give the attribute list event again: unlike a repeated entity
    // declaration, a repeated attribute list is still reported.
    EXPECT_EQ(p.Run(), "2 3(a) 6(%yes=INCLUDE) 6(%content=(#PCDATA|b)*) 8(a (#PCDATA | b)*) 8(b EMPTY) 16(inc) "
                       "6(%mod=(null)) 9(b k CDATA 'v') 16(m) 9(b k CDATA 'v') 16(m) 4 "
                       "10(a) 12(t) 10(b) 11(b) 11(a) 27")
        << p.Msgs();
    // The repeated attribute declaration must not leave a message behind either.
    EXPECT_EQ(p.Msgs(), "");
    // An external parameter entity referenced from the internal subset is
    // external text too: sections may stand in it.
    Ext q(GetParam(), dir);
    ASSERT_TRUE(q.Open("<!DOCTYPE a [<!ELEMENT a ANY><!ELEMENT b ANY><!ENTITY % mod SYSTEM '" + mod +
                       "'> %mod;]><a><b/></a>"));
    EXPECT_EQ(q.Run(), "2 3(a) 8(a ANY) 8(b ANY) 6(%mod=(null)) 9(b k CDATA 'v') 16(m) 4 10(a) 10(b) 11(b) 11(a) 27")
        << q.Msgs();
}

TEST_P(PullExternal, SubsetWithNothingToDeclare)
{
    // An empty file, and one that holds only its text declaration: the
    // DTD ends at once.
    std::string empty = dir.Write("empty.dtd", "");
    std::string decl = dir.Write("decl.dtd", "<?xml version='1.0' encoding='UTF-8'?>");
    // Two documents per file: one declares a internally and can run to its end, the other has
    // nothing but the file.
    for (const std::string &sys : {empty, decl}) {
        Ext p(GetParam(), dir);
        ASSERT_TRUE(p.Open("<!DOCTYPE a SYSTEM '" + sys + "' [<!ELEMENT a ANY>]><a/>"));
        EXPECT_EQ(p.Run(), "2 3(a) 8(a ANY) 4 10(a) 11(a) 27") << sys << p.Msgs();
        Ext q(GetParam(), dir);
        ASSERT_TRUE(q.Open("<!DOCTYPE a SYSTEM '" + sys + "'><a/>"));
        EXPECT_EQ(VezParEvNext(q.d, 0), VEZ_EV_START_DOC);
        EXPECT_EQ(VezParEvNext(q.d, 0), VEZ_EV_START_DTD);
        // Stepping stops here because nothing declares the element a in this document, which is
        // parsed with validation on.
        EXPECT_EQ(VezParEvNext(q.d, 0), VEZ_EV_END_DTD) << sys << q.Msgs();
        // The document parse reads the same subsets.
        const char *wl[] = {dir.glob.c_str()};
        uint32_t err = 99;
        XmlCtx *x = XmlCreateNew(&err, "test", wl, 1, nullptr, "data_encoding", GetParam(), nullptr);
        ASSERT_NE(x, nullptr);
        // A plain parser context on its own toolkit context, to check the one-call parse against
        // the pull parse of the same text.
        VezCtx *c = VezCreateContext(x);
        ASSERT_NE(c, nullptr);
        std::string doc = "<!DOCTYPE a SYSTEM '" + sys + "' [<!ELEMENT a ANY>]><a/>";
        EXPECT_EQ(VezParse(c, VEZ_SRC_KIND_BUFFER, doc.data(), doc.size(), nullptr, nullptr, nullptr, VEZ_VALIDATE), 0u)
            << sys;
        // The parser context is released before the toolkit context it was made from.
        VezTerminate(c);
        XmlDestroyCtx(x);
    }
}

TEST_P(PullExternal, PiecesWithASmallCallerBuffer)
{
    std::string body(90, 'x');
    // The letters run through the alphabet, so a piece that is lost, repeated or out of order
    // changes the joined text; a body of one repeated letter would hide a swap.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    std::string sys = dir.Write("long.dtd", "<!ELEMENT a ANY><!--" + body + "--><?tg " + body + "?><!ELEMENT b ANY>");
    // Declared before the context so that it outlives it. At 16 bytes a piece, the 90 characters
    // need at least 6 pieces in a single-byte encoding and 12 in UTF-16, which is why more than 4
    // are expected below.
    char buf[16];
    Ext p(GetParam(), dir);
    ASSERT_TRUE(p.Open("<!DOCTYPE a SYSTEM '" + sys + "'><a/>", "use_buffer", buf, "use_buffer_len", sizeof buf));
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_START_DOC);
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_START_DTD);
    EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_ELEMDECL);
    std::string comment, data;
    int pieces = 0;
    int32_t e;
    // Piece events carry the text up to the last part, which comes as the ordinary comment event.
    while ((e = VezParEvNext(p.d, 0)) == VEZ_EV_COMMENT_PIECE || e == VEZ_EV_COMMENT) {
        ++pieces;
        comment += Narrow(p.d, p.d->evCur->text);
        // Leaves at the last part without asking for another event; one more call in the loop
        // condition would swallow the first piece of the processing instruction.
        if (e == VEZ_EV_COMMENT) break;
    }
    EXPECT_EQ(e, VEZ_EV_COMMENT);
    EXPECT_GT(pieces, 4);
    EXPECT_EQ(comment, body);
    pieces = 0;
    while ((e = VezParEvNext(p.d, 0)) == VEZ_EV_PI_PIECE || e == VEZ_EV_PI) {
        ++pieces;
        // The target is given with each piece, not only with the first.
        EXPECT_EQ(Narrow(p.d, p.d->evCur->piTarget), "tg");
        // A part may come without text, and Narrow would then add "(null)" to the joined data.
        if (p.d->evCur->text) data += Narrow(p.d, p.d->evCur->text);
        if (e == VEZ_EV_PI) break;
    }
    EXPECT_EQ(e, VEZ_EV_PI);
    EXPECT_GT(pieces, 4);
    EXPECT_EQ(data, body);
    EXPECT_EQ(p.Run(), "8(b ANY) 4 10(a) 11(a) 27");
}

TEST_P(PullExternal, SmallInputBlocks)
{
    // Declarations, sections and references cut by block ends, in the
    // subset and in an external parameter entity read from it: the first
    // twenty groups stand in the entity, referenced after group 20.
    auto decl = [](const std::string &n) {
        return "<![INCLUDE[<!ELEMENT " + n + " ANY>]]><!ATTLIST " + n + " k %t; 'v" + n + "'>" + "<!ENTITY " + n +
               " 'text of " + n + "'><!-- about " + n + " -->\n";
    };
    // The events of the same group in the order decl writes them. The section leaves no trace, and
    // %t; appears as CDATA.
    auto events = [](const std::string &n) {
        return "8(" + n + " ANY) 9(" + n + " k CDATA 'v" + n + "') 6(" + n + "=text of " + n + ") 16( about " + n +
               " ) ";
    };
    std::string decls = "<!ENTITY % t 'CDATA'>\n", mod, expect = "2 3(e0) 6(%t=CDATA) ", inMod;
    for (int i = 0; i < 20; ++i) {
        mod += decl("e" + std::to_string(i));
        inMod += events("e" + std::to_string(i));
    }
    for (int i = 20; i < 60; ++i) {
        decls += decl("e" + std::to_string(i));
        expect += events("e" + std::to_string(i));
        // Puts the entity's twenty groups between group 20 and group 21, so the expected order is
        // e20, e0 to e19, e21 to e59.
        if (i == 20) {
            // A relative name, resolved against the place of the DTD that holds it, so it finds
            // the file in the same directory.
            decls += "<!ENTITY % mod SYSTEM 'mod.ent'>%mod;";
            expect += "6(%mod=(null)) " + inMod;
        }
    }
    // Refers to one entity declared in the subset itself and one declared in the nested file, to
    // show that both are kept after the DTD.
    expect += "4 10(e0) 25(e59) 12(text of e59) 26 25(e3) 12(text of e3) 26 11(e0) 27";
    dir.Write("mod.ent", mod);
    std::string sys = dir.Write("many.dtd", decls);
    std::string doc = "<!DOCTYPE e0 SYSTEM '" + sys + "'><e0>&e59;&e3;</e0>";
    Ext big(GetParam(), dir);
    ASSERT_TRUE(big.Open(doc));
    EXPECT_EQ(big.Run(2000), expect) << big.Msgs();
    Ext small(GetParam(), dir);
    // A group takes about a hundred bytes, so with 64-byte blocks each group is cut at least once
    // and at shifting places. The cast matters because a plain int would have the wrong width as a
    // variable argument.
    ASSERT_TRUE(small.Open(doc, "raw_buffer_len", static_cast<size_t>(64)));
    EXPECT_EQ(small.Run(2000), expect) << small.Msgs();
}

TEST_P(PullExternal, ContextReusedForAnotherDocument)
{
    std::string one = dir.Write("one.dtd", "<![INCLUDE[<!ELEMENT a ANY>]]><!ENTITY e 'one'>");
    // Declares e again with another value. Had the first document's entity survived, this would
    // count as a repeat: no event for it, and 'one' as the text. The empty entity z also checks
    // that a reference to no text at all is passed over.
    std::string two = dir.Write("two.dtd", "<!ENTITY % z ''>%z;<!ELEMENT b ANY><!ENTITY e 'two'>");
    Ext p(GetParam(), dir);
    ASSERT_TRUE(p.Open("<!DOCTYPE a SYSTEM '" + one + "'><a>&e;</a>"));
    EXPECT_EQ(p.Run(), "2 3(a) 8(a ANY) 6(e=one) 4 10(a) 25(e) 12(one) 26 11(a) 27") << p.Msgs();
    ASSERT_EQ(XmlEvCleanPPCtx(p.x, p.ev), 0u);
    // The old text is replaced only after the clean call, since the first load pointed into this
    // same string.
    p.doc = "<!DOCTYPE b SYSTEM '" + two + "'><b>&e;</b>";
    ASSERT_EQ(XmlEvLoadPPDoc(p.x, p.ev, "buffer", p.doc.data(), p.doc.size(), nullptr), 0u);
    EXPECT_EQ(p.Run(), "2 3(b) 6(%z=) 8(b ANY) 6(e=two) 4 10(b) 25(e) 12(two) 26 11(b) 27") << p.Msgs();
}

// A fault in the external subset: the declarations before it arrive as
// events, then the error with its number.
struct Bad {
    const char *ext;
    const char *events;
    uint32_t err;
    // Lines count from 1 within the DTD file, not within the document.
    int line;   // of the subset, in the message
};

const Bad kBad[] = {
    {"<!ELEMENT a ANY>\n<!ELEMENT b (c>", "8(a ANY) -1", 256, 2},
    {"<!ELEMENT a ANY>\n\n<!FOO x>", "8(a ANY) -1", 208, 3},
    {"<!ELEMENT a ANY><x>", "8(a ANY) -1", 247, 1},
    {"<!ELEMENT a ANY>]", "8(a ANY) -1", 247, 1},
    {"<![INCLUDE[<!ELEMENT a ANY>\n", "8(a ANY) -1", 238, 2},
    {"<![INCLUDE[<!ELEMENT a ANY>]]x", "8(a ANY) -1", 247, 1},
    {"<![FOO[<!ELEMENT a ANY>]]>", "-1", 237, 1},
    {"<!ELEMENT a ANY><![IGNORE[<!ELEMENT b ANY>", "8(a ANY) -1", 7, 1},
    {"<!ENTITY % p '<!ELEMENT a'> %p; ANY>", "6(%p=<!ELEMENT a) -1", 252, 1},
};

TEST_P(PullExternal, MalformedDeclarationReportsItsError)
{
    for (const Bad &b : kBad) {
        std::string sys = dir.Write("bad.dtd", b.ext);
        Ext p(GetParam(), dir);
        ASSERT_TRUE(p.Open("<!DOCTYPE a SYSTEM '" + sys + "'><a/>"));
        EXPECT_EQ(p.Run(), std::string("2 3(a) ") + b.events) << b.ext;
        EXPECT_EQ(p.d->err, b.err) << b.ext << p.Msgs();
        // Contrast with a failing reference between declarations, which leaves the step as it was.
        EXPECT_EQ(p.d->evCur->step, VEZ_STEP_FATAL) << b.ext;
        std::string where = "line " + std::to_string(b.line) + " of " + sys;
        EXPECT_NE(p.Msgs().find(where), std::string::npos) << b.ext << p.Msgs();
        // Once the parse is fatal, a further call reports the error again instead of going on.
        EXPECT_EQ(VezParEvNext(p.d, 0), VEZ_EV_ERROR);
    }
}

TEST_P(PullExternal, FailingReferenceBetweenDeclarations)
{
    // The call fails; the parse is not made fatal and stays in its step.
    std::string sys = dir.Write("ref.dtd", "<!ELEMENT a ANY> %nope; <!ELEMENT b ANY>");
    Ext p(GetParam(), dir);
    ASSERT_TRUE(p.Open("<!DOCTYPE a SYSTEM '" + sys + "'><a/>"));
    EXPECT_EQ(p.Run(), "2 3(a) 8(a ANY) -1");
    EXPECT_EQ(p.d->err, 226u);
    // The step is still that of the external subset, with the multi-byte offset where it applies.
    EXPECT_EQ(p.d->evCur->step, p.d->xctx->singleByte ? VEZ_STEP_EXT_DTD : VEZ_STEP_MB + VEZ_STEP_EXT_DTD);
    EXPECT_NE(p.Msgs().find("ref.dtd"), std::string::npos) << p.Msgs();
}

TEST_P(PullExternal, EndOfInputInsideTheInternalSubset)
{
    Ext p(GetParam(), dir);
    // The text breaks off after a complete declaration, so that declaration is still delivered and
    // the error comes only with the next call.
    ASSERT_TRUE(p.Open("<!DOCTYPE a [<!ELEMENT a ANY>"));
    EXPECT_EQ(p.Run(), "2 3(a) 8(a ANY) -1");
    EXPECT_EQ(p.d->err, 247u);
}

// Runs each test once per encoding: US7ASCII is single-byte data, UTF8 multi-byte, and UTF-16 data
// made of 16-bit units.
INSTANTIATE_TEST_SUITE_P(Roads, PullExternal, ::testing::Values("UTF8", "US7ASCII", "UTF-16"));

}  // namespace
