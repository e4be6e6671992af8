// DTDs on the single-byte road (US7ASCII data): DTD texts read alone and
// in the internal and external subsets of documents, with the error
// numbers and lines of malformed ones; what the declarations record in
// the DTD model (entities, notations, attribute definitions and their
// defaults, element content models as particle trees); parameter
// entities and conditional sections.
#include "../vek/vektest.h"
#include "vekdtd.h"

#include <string>
#include <vector>
#include "test_tmp.h"

namespace {

// Feeds DTD texts and documents to a fresh context and compares the return code, the last message
// number, the line counter and the recorded declarations with what is expected. Two tables of
// malformed and valid texts are run on single-byte data, through files in tiny blocks, and on
// UTF-8 data. The remaining tests parse a chosen text and walk the resulting model, with Tree
// printing content models and SaxLog writing callbacks down as one string. A parse replaces the
// collected messages but keeps the context, so tests that parse repeatedly also show what state is
// carried over.
struct Parser {
    Collected col;
    VezCtx *ctx = nullptr;
    explicit Parser(const char *dataEnc = "US7ASCII", const VezSaxCallbacks *sax = nullptr, void *saxCtx = nullptr,
                    const char *const *whitelist = nullptr, uint32_t wlCount = 0)
    {
        UseShippedMessages();
        uint32_t err = 99;
        // The context is given the address of col as handler state, so a Parser has to stay where
        // it was built and must not be copied.
        ctx = VezInitEncodedNew(&err, nullptr, nullptr, dataEnc, nullptr, nullptr, &Collected::Handler, &col, sax,
                                saxCtx, nullptr, nullptr, nullptr, whitelist, wlCount, nullptr);
        EXPECT_NE(ctx, nullptr);
        EXPECT_EQ(err, 0u);
    }
    ~Parser() { EXPECT_EQ(VezTerminate(ctx), 0u); }
    uint32_t Dtd(const std::string &text, uint32_t flags = 0)
    {
        // Assigning into the same object clears old messages while the address held by the context
        // stays valid.
        col = Collected();
        return VezDTDParse(ctx, text.data(), text.size(), nullptr, "d", nullptr, nullptr, flags);
    }
    uint32_t Doc(const std::string &text, uint32_t flags = 0)
    {
        col = Collected();
        return VezParse(ctx, VEZ_SRC_KIND_BUFFER, text.data(), text.size(), nullptr, nullptr, nullptr, flags);
    }
    // Reads the pointer as a zero-terminated byte string, which suits data encodings of
    // single-byte units. Null becomes visible text, so a failed string comparison prints something
    // readable.
    const char *S(const void *p) const { return p ? static_cast<const char *>(p) : "(null)"; }
    // Parameter and general entities are looked up separately, with pe set to 1 or 0. The literal
    // name is passed unconverted, so it matches in ASCII-based data encodings; the EBCDIC test
    // counts elements instead.
    VezEntity *Entity(const char *name, int pe) { return VxpmFindEntity(ctx, name, pe); }
    VezElementDecl *Element(const char *name) { return VxpmFindElement(ctx, name); }
    VezNotation *Notation(const char *name)
    {
        // A context that has read no DTD, or a DTD without a notation table, gives the same null
        // as an undeclared name.
        if (!ctx->dtd || !ctx->dtd->notations) return nullptr;
        return static_cast<VezNotation *>(VezHashFind(ctx->dtd->notations, name));
    }
};

// A content-model tree as text: SEQ(a,b), CHOICE(..), STAR(..), PLUS(..),
// OPT(..), #PCDATA; parent links are checked on the way where the shape
// says they are set.
std::string Tree(const VezNode *n, bool parents = true)
{
    if (!n) return "null";
    const VezContentParticle *cp = static_cast<const VezContentParticle *>(n->decl);
    // Leaves are expected to have a record too, so this test comes before the switch. A missing
    // record shows up as text in the compared string instead of ending the test run.
    if (!cp) return "no-record";
    // A child is checked against n before it is printed, and a wrong link replaces that whole
    // subtree: a sequence whose first child points elsewhere prints as SEQ(bad-parent,b), which
    // shows where the tree is broken. A null child skips the check and prints as null.
    auto sub = [&](const VezNode *c) {
        if (parents && c && c->parent != n) return std::string("bad-parent");
        return Tree(c, parents);
    };
    switch (n->type) {
    case VEZ_CPELEM: return static_cast<const char *>(n->name);
    case VEZ_CPPCDATA: return "#PCDATA";
    case VEZ_CPSEQ: return "SEQ(" + sub(cp->first) + "," + sub(cp->second) + ")";
    case VEZ_CPCHOICE: return "CHOICE(" + sub(cp->first) + "," + sub(cp->second) + ")";
    case VEZ_CPSTAR: return "STAR(" + sub(cp->first) + ")";
    case VEZ_CPPLUS: return "PLUS(" + sub(cp->first) + ")";
    case VEZ_CPOPT: return "OPT(" + sub(cp->first) + ")";
    default: return "type" + std::to_string(n->type);
    }
}

// Writes the bytes to a new file and returns its path. The file is closed but stays on disk, so
// the caller has to unlink it.
std::string Temp(const std::string &bytes)
{
    // mkstemp replaces the six X characters in place, so path has to be a writable array and holds
    // the real name only after the call.
    TEST_TMP_TEMPLATE(path, "vekdtdsbXXXXXX");
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return path;
}

// One input with its expected outcome. A nonzero rc is expected both as the return value and as
// the last message number; 0 means the text is accepted. The line counter starts at 1 and rises
// with each newline read, so a text with two newlines that is read to its end expects 3.
struct Row {
    const char *text;
    uint32_t rc;
    uint32_t line;   // line counter when the parse ended (0: not checked)
    uint32_t rcMb = 0;   // the multi-byte road's number where its Parts differ
};

// DTD texts read alone (external DTD text).
const Row kDtdRows[] = {
    {"<!ELEMENT a EMPTY>", 0, 1},
    {"<!ELEMENT a ANY>\n<!ELEMENT b (#PCDATA)>\n", 0, 3},
    {"\n\n<!ELEMENT a EMPTYX>", 210, 3},
    {"<!ELEMENTa EMPTY>", 210, 1},
    {"<!ELEMENT a  >", 256, 1},
    {"<!ELEMENT a(b)>", 256, 1},
    {"<!ELEMENT 1a ANY>", 231, 1},
    {"<!ELEMENT a (b,c|d)>", 256, 1},
    {"<!ELEMENT a (b,)>", 256, 1},
    {"<!ELEMENT a (b c)>", 256, 1},
    {"<!ELEMENT a (-b)>", 256, 1},
    {"<!ELEMENT a (#PCDATA|b)>", 258, 1},
    {"<!ELEMENT a (#PCDATA|b)*>", 0, 1},
    {"<!ELEMENT a (#PCDATA)>", 0, 1},
    {"<!ELEMENT a (#PCDATA|1)*>", 231, 1},
    {"<!ELEMENT a (#PCDATA b)*>", 258, 1},
    {"<!ELEMENT a ANY>\n<!ELEMENT a EMPTY>", 0, 2},   // 107 is a validity warning
    {"<!ELEMENT a (b)*+>", 210, 1},
    {"<!ATTLIST a b CDATA #IMPLIED>", 0, 1},
    {"<!ATTLISTa b CDATA #IMPLIED>", 210, 1},
    {"<!ATTLIST a b CDATA 'x'c CDATA 'y'>", 210, 1},
    {"<!ATTLIST a b CDATA #IMPLIED\n c CDATA 'y' >", 0, 2},
    {"<!ENTITY % p '<!ATTLIST a b CDATA #IMPLIED'>\n%p;>", 252, 2},
    {"<!ATTLIST a b CDATAX #IMPLIED>", 250, 1},
    {"<!ATTLIST a b STRING #IMPLIED>", 239, 1},
    {"<!ATTLIST a b CDATA # REQUIRED>", 211, 1},
    {"<!ATTLIST a b CDATA #FIXED>", 210, 1},
    {"<!ATTLIST a b CDATA #FIXED 'x>", 7, 1},
    {"<!ATTLIST a b CDATA>", 250, 1},
    {"<!ATTLIST a b CDATA >", 210, 1},
    {"<!ATTLIST a b CDATA x>", 210, 1},
    {"<!ATTLIST a bCDATA #IMPLIED>", 231, 1},
    {"<!ATTLIST a b NOTATION(x) #IMPLIED>", 250, 1},
    {"<!ATTLIST a b NOTATION x #IMPLIED>", 210, 1},
    {"<!ATTLIST a b NOTATION (1x) #IMPLIED>", 231, 1},
    {"<!ATTLIST a b (1x|-y) #IMPLIED>", 0, 1},
    {"<!ATTLIST a b (x,y) #IMPLIED>", 210, 1},
    {"<!ATTLIST a b () #IMPLIED>", 231, 1},
    {"<!ATTLIST a xml:space (x) #IMPLIED>", 260, 1},
    {"<!ATTLIST a xml:space (default|preserve) 'default'>", 0, 1},
    {"<!ENTITY e 'x'>", 0, 1},
    {"<!ENTITYe 'x'>", 210, 1},
    {"<!ENTITY e'x'>", 248, 1},
    {"<!ENTITY %e 'x'>", 248, 1},
    {"<!ENTITY 1 'x'>", 231, 1},
    {"<!ENTITY e 'x' >", 0, 1},
    {"<!ENTITY e 'x' y>", 248, 1},
    {"<!ENTITY e \"x", 277, 1},
    {"<!ENTITY e 'a&b'>", 241, 1},
    {"<!ENTITY e 'a& b;'>", 242, 1},
    {"<!ENTITY e 'a&#1;'>", 217, 1},
    {"<!ENTITY e 'a%'>", 232, 1},
    {"<!ENTITY e 'a%x;'>", 226, 1},
    {"<!ENTITY e FOO 'x'>", 249, 1},
    {"<!ENTITY e SYSTEM'x'>", 210, 1},
    {"<!ENTITY e PUBLIC 'p'>", 210, 1},
    {"<!ENTITY e PUBLIC 'p' x>", 246, 1},
    {"<!ENTITY e PUBLIC 'p\tq' 'x'>", 236, 1},
    {"<!ENTITY e PUBLIC'p' 'x'>", 210, 1},
    {"<!ENTITY e SYSTEM 'x' NDATA n>", 0, 1},
    {"<!ENTITY e SYSTEM 'x' NDATAn>", 248, 1},
    {"<!ENTITY e SYSTEM 'x'NDATA n>", 248, 1},
    {"<!ENTITY % e SYSTEM 'x' NDATA n>", 248, 1},
    {"<!NOTATION n SYSTEM 'x'>", 0, 1},
    {"<!NOTATION n PUBLIC 'p'>", 0, 1},
    {"<!NOTATION n PUBLIC 'p' 's'>", 0, 1},
    {"<!NOTATION n FOO 'x'>", 259, 1},
    {"<!NOTATION n SYSTEM 'x' y>", 259, 1},
    {"<!NOTATIONn SYSTEM 'x'>", 259, 1},
    {"<!FOO x>", 208, 1},
    {"<!-- c -->\n<?pi data?>\n", 0, 3},
    {"<!- c -->", 205, 1},
    {"<!-- a -- b -->", 212, 1},
    {"<!-- a ", 213, 1},
    {"<?xml-ish x?>", 0, 1},
    {"<?XmL x?>", 209, 1},
    {"<?pi x", 215, 1},
    {"<x>", 247, 1},
    {"<!1>", 247, 1},
    {"x", 247, 1},
    {"]]>", 247, 1},
    {"<![INCLUDE[ <!ELEMENT a EMPTY> ]]>", 0, 1},
    {"<![INCLUDE[<![INCLUDE[<!ELEMENT a EMPTY>]]>\n<!ELEMENT b EMPTY>]]>", 0, 2},
    {"<![INCLUDE[ <!ELEMENT a EMPTY>\n", 238, 2},
    {"<![INCLUDE[ <!ELEMENT a EMPTY> ] ]]>", 247, 1},
    {"<![ INCLUDE [ ]]>", 0, 1},
    {"<![INCLUDEX[ ]]>", 207, 1},
    {"<![FOO[ ]]>", 237, 1},
    {"<![IGNORE[ <!ELEMENT a EMPTY> ]]>", 0, 1},
    {"<![IGNORE[ <![ x ]]> ]]> <!ELEMENT a EMPTY>", 0, 1},
    {"<![IGNORE[ a]]]> <!ELEMENT a EMPTY>", 0, 1},
    {"<![IGNORE[ <![ ]]>\n", 7, 2},
    {"<!ENTITY % p '<!ELEMENT a EMPTY>'>\n%p;\n", 0, 3},
    {"<!ENTITY % p 'EMPTY'>\n<!ELEMENT a %p;>", 0, 2},
    {"<!ELEMENT a %undeclared;>", 226, 1},
    {"<!ENTITY % p '(b'>\n<!ELEMENT a %p;)>", 252, 2},
    {"<!ENTITY % p '<!-- x'>\n%p; -->", 252, 2},
    {"<!ENTITY % p '<!ELEMENT a EMPTY'>\n%p;>", 252, 2},
};

// Documents with an internal subset (and the subset's own rules).
const Row kDocRows[] = {
    {"<!DOCTYPE a>\n<a/>", 0, 2},
    {"<!DOCTYPE a [ ]>\n<a/>", 0, 2},
    {"<!DOCTYPE a [ ] >\n<a/>", 0, 2},
    {"<!DOCTYPE a [\n<!ELEMENT a EMPTY>\n]><a/>", 0, 3},
    {"<!DOCTYPEa><a/>", 247, 1},
    {"<!DOCTYPX a><a/>", 247, 1},
    {"<!DOCTYPE a [ ]x<a/>", 247, 1},
    {"<!DOCTYPE a [ <!ELEMENT a EMPTY>", 247, 1},
    {"<!DOCTYPE a SYSTEM 'a.dtd'><a/>", 0, 1},
    {"<!DOCTYPE a SYSTEM'a.dtd'><a/>", 210, 1},
    {"<!DOCTYPE a PUBLIC 'p' 'a.dtd'><a/>", 0, 1},
    {"<!DOCTYPE a PUBLIC 'p'><a/>", 246, 1},
    {"<!DOCTYPE a PUBLIC 'p\t' 's'><a/>", 236, 1},
    {"<!DOCTYPE a FOO><a/>", 247, 1},
    {"<!DOCTYPE 1><a/>", 231, 1},
    {"<!DOCTYPE a [ <![INCLUDE[ ]]> ]><a/>", 251, 1},
    {"<!DOCTYPE a [ <!ENTITY e 'a%b;'> ]><a/>", 232, 1},
    {"<!DOCTYPE a [ <!ENTITY % p 'EMPTY'> <!ELEMENT a %p;> ]><a/>", 256, 1},
    {"<!DOCTYPE a [ <!ENTITY % p '<!ELEMENT a EMPTY>'> %p; ]><a/>", 0, 1},
    {"<!DOCTYPE a [ <!ENTITY % p ']'> %p; ]><a/>", 247, 1},
    {"<!DOCTYPE a [ <!ENTITY e 'x&#38;#60;y'> ]><a>&e;</a>", 0, 1},
    {"<!DOCTYPE a [ <!ENTITY e 'x&#60;y'> ]><a>&e;</a>", 240, 1},
    {"<!DOCTYPE a [\n<!ELEMENT a ANY>\n<!ELEMENT a EMPTY>\n]><a/>", 0, 4},   // 107 is a validity warning
    {"<!-- c --><!DOCTYPE a><a/>", 0, 1},
};

}  // namespace

TEST(VezDtdSb, DtdTextsGiveTheirNumbersAndLines)
{
    for (const Row &r : kDtdRows) {
        SCOPED_TRACE(r.text);
        // A new context for each row keeps declarations of one text from turning those of the next
        // into duplicates.
        Parser p;
        // If the context were not single-byte, the rows would pass or fail on the other road and
        // prove nothing about this one.
        ASSERT_TRUE(p.ctx->xctx->singleByte);
        EXPECT_EQ(p.Dtd(r.text), r.rc) << p.col.all;
        // Accepted rows are not checked for messages, because a parse can return 0 and still
        // report a warning, as the repeated entity test shows with 125.
        if (r.rc) {
            EXPECT_EQ(p.col.last, r.rc);
        }
        // The counter stays where reading stopped. Two newlines before a bad EMPTYX leave it at 3,
        // and an INCLUDE section still open after its final newline ends at 2, since the error is
        // found at the end of the input.
        if (r.line) {
            EXPECT_EQ(p.ctx->line, r.line);
        }
    }
}

TEST(VezDtdSb, DocumentsWithSubsetsGiveTheirNumbersAndLines)
{
    // These rows parse without validation, so the system identifier a.dtd needs no file behind it.
    // They also fix what the internal subset forbids: a parameter reference between declarations
    // is accepted, the same reference inside an ELEMENT declaration gives 256, and a conditional
    // section gives 251.
    for (const Row &r : kDocRows) {
        SCOPED_TRACE(r.text);
        Parser p;
        EXPECT_EQ(p.Doc(r.text), r.rc) << p.col.all;
        if (r.rc) {
            EXPECT_EQ(p.col.last, r.rc);
        }
        if (r.line) {
            EXPECT_EQ(p.ctx->line, r.line);
        }
    }
}

// Small input blocks (files read 64 bytes at a time) put names,
// keywords and delimiters across block boundaries: the results stay the
// same.
TEST(VezDtdSb, SmallInputBlocksGiveTheSameResults)
{
    // The padding moves the text against the 64-byte boundary. With 40 blanks the first block ends
    // after 24 characters of the text, with 61 after 3, and steps of 3 give eight positions in
    // all. Leading blanks are harmless because no row begins with an XML declaration, which would
    // have to come first.
    for (size_t shift = 40; shift < 64; shift += 3) {
        std::string pad(shift, ' ');
        for (int doc = 0; doc < 2; ++doc) {
            const Row *rows = doc ? kDocRows : kDtdRows;
            // The count is taken from the arrays themselves, since rows is a plain pointer and has
            // lost its length.
            size_t n = doc ? sizeof kDocRows / sizeof kDocRows[0] : sizeof kDtdRows / sizeof kDtdRows[0];
            for (size_t i = 0; i < n; ++i) {
                const Row &r = rows[i];
                SCOPED_TRACE(std::to_string(shift) + ": " + r.text);
                Parser p;
                // The size has to be set before the parse opens its input, or the file would be
                // read in blocks of the usual size and the boundaries would fall elsewhere.
                ASSERT_EQ(VezSetBufferSize(p.ctx, 64), 0u);
                std::string path = Temp(pad + r.text);
                // VEZ_DTD_ONLY makes the file count as DTD text, so both tables can go through the
                // same call; documents pass no flags.
                uint32_t rc = VezParse(p.ctx, VEZ_SRC_KIND_FILE, path.c_str(), 0, nullptr, nullptr, nullptr,
                                       doc ? 0u : static_cast<uint32_t>(VEZ_DTD_ONLY));
                // The parse is over, so the file can go before the check. Only the return code is
                // compared in this test, not the line or the last message.
                unlink(path.c_str());
                EXPECT_EQ(rc, r.rc) << p.col.all;
            }
        }
    }
}

// The multi-byte road (UTF-8 data) gives the same numbers and lines for
// the same texts, except where its Parts differ (the row says so).
TEST(VezDtdSb, SameNumbersAndLinesOnTheMultiByteRoad)
{
    for (const Row &r : kDtdRows) {
        SCOPED_TRACE(r.text);
        Parser p("UTF8");
        ASSERT_FALSE(p.ctx->xctx->singleByte);
        // An rcMb of 0 means that both roads agree, so rc is used. Where the numbers differ, the
        // line check below is skipped too, because another error may stop the parse at another
        // place.
        uint32_t want = r.rcMb ? r.rcMb : r.rc;
        EXPECT_EQ(p.Dtd(r.text), want) << p.col.all;
        if (r.line && !r.rcMb) {
            EXPECT_EQ(p.ctx->line, r.line);
        }
    }
    for (const Row &r : kDocRows) {
        SCOPED_TRACE(r.text);
        Parser p("UTF8");
        uint32_t want = r.rcMb ? r.rcMb : r.rc;
        EXPECT_EQ(p.Doc(r.text), want) << p.col.all;
        if (r.line && !r.rcMb) {
            EXPECT_EQ(p.ctx->line, r.line);
        }
    }
}

TEST(VezDtdSb, EntitiesAreRecorded)
{
    Parser p;
    // Order matters in this text. References to parameter entities are expanded while a literal is
    // read, so pe and quoted have to be declared before refs and inner use them.
    ASSERT_EQ(p.Dtd("<!ENTITY % pe 'word'>\n"
                    "<!ENTITY ge 'word'>\n"
                    "<!ENTITY refs '&#65;&#x42;&ge;%pe;'>\n"
                    "<!ENTITY ext SYSTEM 'ext.xml'>\n"
                    "<!ENTITY pub PUBLIC '-//A//B' 'pub.xml'>\n"
                    "<!ENTITY pic SYSTEM 'pic.gif' NDATA gif>\n"
                    "<!ENTITY % pext SYSTEM 'p.ent'>\n"
                    "<!ENTITY ge 'second'>\n"
                    "<!ENTITY q \"it's\">\n"
                    "<!ENTITY % quoted '\"'>\n"
                    "<!ENTITY inner '%quoted;x%quoted;'>\n"),
              0u)
        << p.col.all;
    VezEntity *e = p.Entity("pe", 1);
    ASSERT_NE(e, nullptr);
    // The kinds checked in this test are 0x15 for an internal general entity, 0x16 for an external
    // one, 0x26 for one with NDATA, and 0x19 and 0x1A for internal and external parameter
    // entities.
    EXPECT_EQ(e->kind, 0x19u);
    // The text form has one blank at each end, the padding XML requires where a parameter
    // reference stands outside a literal, so that it cannot fuse with its neighbours. The value
    // form is the bare text used inside literals.
    EXPECT_STREQ(p.S(e->text), " word ");
    EXPECT_STREQ(p.S(e->value), "word");
    e = p.Entity("ge", 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, 0x15u);
    EXPECT_STREQ(p.S(e->value), "word");  // the first declaration binds
    // Character references replaced, general references kept, parameter
    // references expanded (external DTD text) without their blanks.
    e = p.Entity("refs", 0);
    ASSERT_NE(e, nullptr);
    // Code 65 becomes A and hexadecimal 42 becomes B. The general reference stays as written, to
    // be resolved when the entity is used in content.
    EXPECT_STREQ(p.S(e->value), "AB&ge;word");
    e = p.Entity("ext", 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, 0x16u);
    // An external entity is recorded by its identifiers alone; ext.xml does not exist and the
    // declaration is still accepted.
    EXPECT_EQ(e->value, nullptr);
    EXPECT_STREQ(p.S(e->sysId), "ext.xml");
    EXPECT_EQ(e->pubId, nullptr);
    EXPECT_EQ(e->charset, nullptr);
    e = p.Entity("pub", 0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(p.S(e->pubId), "-//A//B");
    EXPECT_STREQ(p.S(e->sysId), "pub.xml");
    e = p.Entity("pic", 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, 0x26u);
    // No notation of this name is declared in the text, and without validation that does not stop
    // the parse.
    EXPECT_STREQ(p.S(e->notation), "gif");
    e = p.Entity("pext", 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, 0x1Au);
    EXPECT_STREQ(p.S(e->sysId), "p.ent");
    EXPECT_STREQ(p.S(p.Entity("q", 0)->value), "it's");
    // A quote inside included parameter-entity text does not end the value.
    EXPECT_STREQ(p.S(p.Entity("inner", 0)->value), "\"x\"");
}

TEST(VezDtdSb, RepeatedEntityWarnsWithOption0x10)
{
    Parser p;
    // The flag makes the repeated declaration report 125, but as a warning: the return code stays
    // 0 and the first value is kept.
    EXPECT_EQ(p.Dtd("<!ENTITY e 'a'>\n<!ENTITY e 'b'>", VEZ_WARN_DUPLICATE_ENTITY), 0u);
    EXPECT_EQ(p.col.last, 125u);
    EXPECT_STREQ(p.S(p.Entity("e", 0)->value), "a");
}

TEST(VezDtdSb, NotationsAreRecorded)
{
    Parser p;
    ASSERT_EQ(p.Dtd("<!NOTATION gif SYSTEM 'image/gif'>\n<!NOTATION p PUBLIC '-//P'>\n"
                    "<!NOTATION ps PUBLIC '-//P' 'ps.exe'>\n<!NOTATION gif SYSTEM 'other'>"),
              0u)
        << p.col.all;
    VezNotation *n = p.Notation("gif");
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(p.S(n->sysId), "image/gif");
    EXPECT_EQ(n->pubId, nullptr);
    n = p.Notation("p");
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(p.S(n->pubId), "-//P");
    // A notation may have a public identifier alone, which leaves the system identifier null. The
    // same shape in an entity declaration is error 210 in kDtdRows.
    EXPECT_EQ(n->sysId, nullptr);
    n = p.Notation("ps");
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(p.S(n->sysId), "ps.exe");
    // The node list counts declarations, so the repeated gif makes four, while the lookup by name
    // above still finds the first gif.
    EXPECT_EQ(VxpmListCount(p.ctx->dtd->notationNodes), 4u);
}

TEST(VezDtdSb, AttributeDefinitionsTypesAndDefaults)
{
    Parser p;
    ASSERT_EQ(p.Dtd("<!ELEMENT e EMPTY>\n"
                    "<!ATTLIST e c CDATA '  x  y '\n"
                    "  en (a|b1|-c) 'b1' id ID #REQUIRED r IDREF #IMPLIED rs IDREFS #IMPLIED\n"
                    "  t ENTITY #IMPLIED ts ENTITIES #IMPLIED\n"
                    "  n NOTATION ( gif | png ) #IMPLIED k NMTOKEN #IMPLIED ks NMTOKENS #FIXED '  a   b '>\n"
                    "<!ATTLIST e c CDATA 'second' z CDATA 'zz'>"),
              0u)
        << p.col.all;
    VezElementDecl *e = p.Element("e");
    ASSERT_NE(e, nullptr);
    // The type runs from 0 for CDATA and 1 for an enumeration up to 9 for NMTOKENS. The kind is 0
    // for a plain default, 1 for #REQUIRED, 2 for #IMPLIED and 3 for #FIXED.
    struct Want { const char *name; uint32_t type; uint32_t kind; const char *value; };
    // Defaults are normalized by type. The CDATA default keeps all its blanks, while the NMTOKENS
    // default with blanks around and between its tokens is stored as "a b".
    const Want want[] = {
        {"c", 0, 0, "  x  y "}, {"en", 1, 0, "b1"},  {"id", 2, 1, nullptr}, {"r", 3, 2, nullptr},
        {"rs", 4, 2, nullptr},   {"t", 5, 2, nullptr}, {"ts", 6, 2, nullptr}, {"n", 7, 2, nullptr},
        {"k", 8, 2, nullptr},    {"ks", 9, 3, "a b"},  {"z", 0, 0, "zz"},
    };
    // Twelve definitions are written but eleven kept: the second list repeats c, which is dropped,
    // and adds z at the end.
    ASSERT_EQ(VxpmListCount(e->attrs), sizeof want / sizeof want[0]);
    // The loop steps through the list beside the table, so it also proves that definitions stay in
    // the order in which they were written.
    VezAttrDecl *a = static_cast<VezAttrDecl *>(e->attrs->first);
    for (const Want &w : want) {
        SCOPED_TRACE(w.name);
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(p.S(a->name), w.name);
        EXPECT_EQ(a->type, w.type);
        EXPECT_EQ(a->defKind, w.kind);
        if (w.value) {
            EXPECT_STREQ(p.S(a->defValue), w.value);
        } else {
            EXPECT_EQ(a->defValue, nullptr);
        }
        a = a->next;
    }
    VezAttrDecl *en = VxpmAttrFind(p.ctx, e, "en");
    ASSERT_EQ(VxpmListCount(en->enumValues), 3u);
    std::string values;
    // The permitted values hang on links whose object is the token text. The token -c is valid
    // here because enumerations take name tokens, which may start with a hyphen.
    for (VezLink *l = static_cast<VezLink *>(en->enumValues->first); l; l = l->next)
        values += std::string(p.S(l->object)) + ";";
    EXPECT_EQ(values, "a;b1;-c;");
    VezAttrDecl *n = VxpmAttrFind(p.ctx, e, "n");
    values.clear();
    for (VezLink *l = static_cast<VezLink *>(n->enumValues->first); l; l = l->next)
        values += std::string(p.S(l->object)) + ";";
    // The blanks inside the parentheses of the NOTATION list are not part of the names.
    EXPECT_EQ(values, "gif;png;");
}

TEST(VezDtdSb, AttributeListsBeforeTheirElementArePendingThenAttached)
{
    Parser p;
    // Lists for e, e, f and e again are read before either element is declared, so declaring e has
    // to take its own definitions and leave the one for f. The last list for e is empty, which is
    // accepted and adds nothing.
    ASSERT_EQ(p.Dtd("<!ATTLIST e a CDATA 'one'>\n<!ATTLIST e b CDATA #IMPLIED a CDATA 'two'>\n"
                    "<!ATTLIST f x CDATA #IMPLIED>\n<!ATTLIST e>\n<!ELEMENT e EMPTY>\n<!ELEMENT f EMPTY>"),
              0u)
        << p.col.all;
    VezElementDecl *e = p.Element("e");
    ASSERT_NE(e, nullptr);
    // Three definitions were waiting for e, but a occurs twice, so two remain.
    ASSERT_EQ(VxpmListCount(e->attrs), 2u);
    VezAttrDecl *a = VxpmAttrFind(p.ctx, e, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(p.S(a->defValue), "one");   // the first definition binds
    ASSERT_NE(VxpmAttrFind(p.ctx, e, "b"), nullptr);
    // f's definition waited behind e's until f was declared.
    ASSERT_NE(p.Element("f"), nullptr);
    EXPECT_EQ(VxpmListCount(p.Element("f")->attrs), 1u);
    EXPECT_NE(VxpmAttrFind(p.ctx, p.Element("f"), "x"), nullptr);
}

TEST(VezDtdSb, DefaultsOfElementTypesWithoutDeclaration)
{
    // Without validation the definitions of an element type that is never
    // declared still give its defaults (a declaration record of its own,
    // content ANY, with no declaration node); a validating parse keeps
    // them pending.
    Parser p;
    ASSERT_EQ(p.Doc("<!DOCTYPE a [<!ATTLIST a x CDATA 'dx'><!ATTLIST b y CDATA 'dy'><!ATTLIST a x CDATA 'again'>]>"
                    "<a><b y='given'/><b/></a>"),
              0u)
        << p.col.all;
    VezElementDecl *a = p.Element("a");
    ASSERT_NE(a, nullptr);
    // Content kind 1 is ANY, so the record made for the undeclared element puts no limit on its
    // children.
    EXPECT_EQ(a->content, 1u);
    EXPECT_EQ(a->number, 0u);
    ASSERT_EQ(VxpmListCount(a->attrs), 1u);
    EXPECT_STREQ(p.S(VxpmAttrFind(p.ctx, a, "x")->defValue), "dx");
    ASSERT_NE(p.Element("b"), nullptr);
    // The elements of the document carry the defaults.
    auto attr = [&](VezNode *el, const char *name) -> std::string {
        VezList *l = el ? static_cast<VezList *>(el->attrs) : nullptr;
        for (void *e = l ? l->first : nullptr; e; e = static_cast<VezNode *>(e)->next) {
            VezNode *n = static_cast<VezNode *>(VxpmListObject(e));
            if (strcmp(static_cast<const char *>(n->name), name) == 0) return p.S(n->value);
        }
        return "(none)";
    };
    VezNode *root = p.ctx->docElement;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(attr(root, "x"), "dx");
    VezList *children = static_cast<VezList *>(root->value);
    ASSERT_NE(children, nullptr);
    VezNode *b1 = static_cast<VezNode *>(children->first);
    ASSERT_NE(b1, nullptr);
    ASSERT_NE(b1->next, nullptr);
    // The first b has its own y and keeps it; the default is added just to the second b, which has
    // none.
    EXPECT_EQ(attr(b1, "y"), "given");
    EXPECT_EQ(attr(b1->next, "y"), "dy");
    // Once the definitions have been attached, the waiting list may be absent or empty, and both
    // count as nothing left over.
    EXPECT_EQ(p.ctx->waitingAttrs == nullptr || VxpmListCount(p.ctx->waitingAttrs) == 0, true);
    VezList *kids = static_cast<VezList *>(p.ctx->doctype->value);
    ASSERT_NE(kids, nullptr);
    // The declarations made for a and b must not appear in the document type node as if the text
    // had contained them.
    for (VezNode *n = static_cast<VezNode *>(kids->first); n; n = n->next) EXPECT_NE(n->type, VEZ_ELEMDECL);
    Parser v;
    // With validation an ATTLIST alone does not create the element, so the lookup has to fail
    // while the parse still succeeds.
    ASSERT_EQ(v.Dtd("<!ATTLIST a x CDATA 'dx'>", VEZ_VALIDATE), 0u) << v.col.all;
    EXPECT_EQ(v.Element("a"), nullptr);
}

TEST(VezDtdSb, ContentModelsBecomeParticleTrees)
{
    // The expected content kind is 0 for EMPTY, 1 for ANY, 2 for mixed content and 3 for element
    // content.
    struct M { const char *spec; uint32_t kind; const char *tree; };
    // Particles have two children, so longer groups lean to the left: (a,b,c) first joins a and b,
    // then puts that pair in front of c. An occurrence mark wraps the group it follows, so
    // (a|(b,c)+)? becomes PLUS around b and c, then CHOICE with a, then OPT. A group of one
    // element adds no node, and (#PCDATA) gets a STAR even when none is written.
    const M rows[] = {
        {"EMPTY", 0, "null"},
        {"ANY", 1, "null"},
        {"(a,b,c)", 3, "SEQ(SEQ(a,b),c)"},
        {"(a|b|c)", 3, "CHOICE(CHOICE(a,b),c)"},
        {"(a|(b,c)+)?", 3, "OPT(CHOICE(a,PLUS(SEQ(b,c))))"},
        {"(a)", 3, "a"},
        {"(a)*", 3, "STAR(a)"},
        {"( a? , b* , c+ )", 3, "SEQ(SEQ(OPT(a),STAR(b)),PLUS(c))"},
        {"((a,b)*,c)", 3, "SEQ(STAR(SEQ(a,b)),c)"},
        {"(a , b)", 3, "SEQ(a,b)"},
        {"(#PCDATA)", 2, "STAR(#PCDATA)"},
        {"(#PCDATA)*", 2, "STAR(#PCDATA)"},
        {"( #PCDATA | a | b )*", 2, "STAR(CHOICE(CHOICE(#PCDATA,a),b))"},
    };
    for (const M &m : rows) {
        SCOPED_TRACE(m.spec);
        Parser p;
        ASSERT_EQ(p.Dtd(std::string("<!ELEMENT x ") + m.spec + ">"), 0u) << p.col.all;
        VezElementDecl *e = p.Element("x");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->content, m.kind);
        // Parent links are checked for element content alone; the mixed models are compared by
        // shape.
        EXPECT_EQ(Tree(e->model, m.kind == 3), m.tree);
    }
}

TEST(VezDtdSb, DeeplyNestedGroupsAreRefused)
{
    Parser p;
    // One level more than the limit has to give 256, and the second half shows that exactly
    // VEZ_CP_MAX_DEPTH levels still pass. The second declaration uses another name and runs on the
    // same context, so it also shows that the refusal does not block later parses.
    std::string deep(VEZ_CP_MAX_DEPTH + 1, '(');
    deep = "<!ELEMENT x " + deep + "a" + std::string(VEZ_CP_MAX_DEPTH + 1, ')') + ">";
    EXPECT_EQ(p.Dtd(deep), 256u);
    std::string fine(VEZ_CP_MAX_DEPTH, '(');
    fine = "<!ELEMENT y " + fine + "a" + std::string(VEZ_CP_MAX_DEPTH, ')') + ">";
    EXPECT_EQ(p.Dtd(fine), 0u) << p.col.all;
}

TEST(VezDtdSb, ParameterEntitiesInExternalText)
{
    Parser p;
    // The references stand in five places: as an element name, as a content model, between
    // declarations, as an attribute type and as the keyword of a conditional section. Each entity
    // is declared before its use, because an undeclared one ends the parse with 226.
    ASSERT_EQ(p.Dtd("<!ENTITY % name 'a'>\n<!ENTITY % model '(b|c)*'>\n<!ENTITY % decls '<!ELEMENT b EMPTY>"
                    "<!ELEMENT c EMPTY>'>\n"
                    "<!ELEMENT %name; %model;>\n%decls;\n"
                    "<!ENTITY % t 'CDATA'>\n<!ATTLIST %name; x %t; #IMPLIED>\n"
                    "<!ENTITY % yes 'INCLUDE'>\n<![%yes;[<!ELEMENT d EMPTY>]]>\n"),
              0u)
        << p.col.all;
    ASSERT_NE(p.Element("a"), nullptr);
    EXPECT_EQ(Tree(p.Element("a")->model), "STAR(CHOICE(b,c))");
    EXPECT_NE(p.Element("b"), nullptr);
    EXPECT_NE(p.Element("c"), nullptr);
    EXPECT_NE(p.Element("d"), nullptr);
    ASSERT_NE(VxpmAttrFind(p.ctx, p.Element("a"), "x"), nullptr);
    // Type 0 is CDATA, which shows that the type keyword came out of %t;.
    EXPECT_EQ(VxpmAttrFind(p.ctx, p.Element("a"), "x")->type, 0u);
}

TEST(VezDtdSb, ConditionalSectionsIncludeAndIgnore)
{
    Parser p;
    // The inner "<![" raises the depth of the ignored section to 2, so the first "]]>" brings it
    // back to 1 and d is still skipped; the next one ends the section. Then e is read in a nested
    // INCLUDE, the last "]]>" closes the outer one, and f stands outside both.
    ASSERT_EQ(p.Dtd("<![INCLUDE[\n<!ELEMENT a EMPTY>\n<![IGNORE[ <!ELEMENT b EMPTY> <![ <!ELEMENT c EMPTY> ]]> "
                    "<!ELEMENT d EMPTY> ]]>\n<![INCLUDE[<!ELEMENT e EMPTY>]]>\n]]>\n<!ELEMENT f EMPTY>"),
              0u)
        << p.col.all;
    EXPECT_NE(p.Element("a"), nullptr);
    EXPECT_EQ(p.Element("b"), nullptr);
    EXPECT_EQ(p.Element("c"), nullptr);
    EXPECT_EQ(p.Element("d"), nullptr);
    EXPECT_NE(p.Element("e"), nullptr);
    EXPECT_NE(p.Element("f"), nullptr);
    // The open sections are kept on a stack, which has to be empty again once the markers have
    // been matched.
    EXPECT_EQ(p.ctx->condStack, nullptr);
    // A section left open is gone with the failed subset.
    EXPECT_EQ(p.Dtd("<![INCLUDE[ <!ELEMENT g EMPTY>"), 238u);
    EXPECT_EQ(p.ctx->condStack, nullptr);
}

TEST(VezDtdSb, DocumentTypeNodeAndIdentifiers)
{
    {
        // SYSTEM only, no validation: the IDs are recorded, a DTD is made,
        // no document-type node, nothing fetched.
        Parser p;
        // The named file does not exist, so success itself shows that it was not opened.
        ASSERT_EQ(p.Doc("<!DOCTYPE a SYSTEM 'missing.dtd'><a/>"), 0u) << p.col.all;
        ASSERT_NE(p.ctx->dtd, nullptr);
        EXPECT_STREQ(p.S(p.ctx->dtd->name), "a");
        EXPECT_STREQ(p.S(p.ctx->docSysId), "missing.dtd");
        EXPECT_EQ(p.ctx->doctype, nullptr);
    }
    {
        Parser p;
        ASSERT_EQ(p.Doc("<!DOCTYPE a PUBLIC '-//X' 'x.dtd' [\n<!-- c -->\n<?pi d?>\n<!ELEMENT a EMPTY>\n]>\n<a/>"), 0u)
            << p.col.all;
        VezNode *dt = p.ctx->doctype;
        ASSERT_NE(dt, nullptr);
        EXPECT_EQ(dt->type, VEZ_DOCTYPE);
        EXPECT_STREQ(p.S(dt->name), "a");
        // A document type node uses the general node fields in its own way: decl holds the public
        // identifier, attrs the system identifier and value the list of children.
        EXPECT_STREQ(p.S(dt->decl), "-//X");
        EXPECT_STREQ(p.S(dt->attrs), "x.dtd");
        EXPECT_STREQ(p.S(p.ctx->docPubId), "-//X");
        // The comment, the PI and the element declaration are its children.
        VezList *kids = static_cast<VezList *>(dt->value);
        ASSERT_NE(kids, nullptr);
        std::string types;
        for (VezNode *n = static_cast<VezNode *>(kids->first); n; n = n->next) types += std::to_string(n->type) + ",";
        // The node types are 8 for the comment, 7 for the processing instruction and 13 for the
        // element declaration, in the order of the text.
        EXPECT_EQ(types, "8,7,13,");
    }
}

TEST(VezDtdSb, ExternalSubsetIsReadWhenValidating)
{
    // The file begins with a text declaration and uses conditional sections, both of which belong
    // to external text. The entity e is declared here as well as in the document, so that the test
    // can tell which declaration wins.
    std::string dtd = Temp("<?xml version='1.0' encoding='US-ASCII'?>\n<!ELEMENT a (b)>\n<!ELEMENT b EMPTY>\n"
                           "<![INCLUDE[<!ENTITY e 'ext'>]]>\n<![IGNORE[<!ENTITY f 'x'>]]>\n");
    std::string empty = Temp("");
    // The first declaration is good and the closing marker after it has no open section, so the
    // 247 expected below comes from the second line.
    std::string bad = Temp("<!ELEMENT x EMPTY>\n]]>\n");
    const std::string tmpWl = "file://" + TestTmpRoot() + "/*";
    // The array points into tmpWl, so the string has to live as long as the contexts that use the
    // list.
    const char *wl[] = {tmpWl.c_str()};
    {
        Parser p("US7ASCII", nullptr, nullptr, wl, 1);
        // Internal subset first: its declaration binds.
        std::string doc = "<!DOCTYPE a SYSTEM 'file://" + dtd + "' [<!ENTITY e 'int'>]><a><b/></a>";
        ASSERT_EQ(p.Doc(doc, VEZ_VALIDATE), 0u) << p.col.all;
        EXPECT_NE(p.Element("a"), nullptr);
        EXPECT_NE(p.Element("b"), nullptr);
        ASSERT_NE(p.Entity("e", 0), nullptr);
        EXPECT_STREQ(p.S(p.Entity("e", 0)->value), "int");
        EXPECT_EQ(p.Entity("f", 0), nullptr);
        EXPECT_NE(p.ctx->doctype, nullptr);
        // The mark for external text has to be cleared when the subset ends, or the rules of
        // external text would apply to what is read next.
        EXPECT_EQ(p.ctx->externalDtdText, 0);
    }
    {
        // Without validation the external subset is not read.
        Parser p("US7ASCII", nullptr, nullptr, wl, 1);
        ASSERT_EQ(p.Doc("<!DOCTYPE a SYSTEM 'file://" + dtd + "'><a/>"), 0u) << p.col.all;
        EXPECT_EQ(p.Element("a"), nullptr);
    }
    {
        // An empty external subset is accepted.
        Parser p("US7ASCII", nullptr, nullptr, wl, 1);
        EXPECT_EQ(p.Doc("<!DOCTYPE a SYSTEM 'file://" + empty + "' [<!ELEMENT a EMPTY>]>\n<!-- c -->\n<a/>\n",
                        VEZ_VALIDATE),
                  0u)
            << p.col.all;
        // The three newlines of the document give 4. Reading the external file in between must
        // leave the document's own count alone.
        EXPECT_EQ(p.ctx->line, 4u);
        ASSERT_NE(p.ctx->docElement, nullptr);
        EXPECT_STREQ(p.S(p.ctx->docElement->name), "a");
    }
    {
        Parser p("US7ASCII", nullptr, nullptr, wl, 1);
        EXPECT_EQ(p.Doc("<!DOCTYPE a SYSTEM 'file://" + bad + "'><a/>", VEZ_VALIDATE), 247u) << p.col.all;
    }
    {
        // A context without a whitelist opens nothing from outside.
        Parser p("US7ASCII");
        EXPECT_EQ(p.Doc("<!DOCTYPE a SYSTEM 'file://" + dtd + "'><a/>", VEZ_VALIDATE), 261u) << p.col.all;
    }
    unlink(dtd.c_str());
    unlink(empty.c_str());
    unlink(bad.c_str());
}

namespace {

// Writes each callback as one bracketed entry, so that a single string comparison checks both the
// order and the contents of the events.
struct SaxLog {
    std::string log;
    int stopAt = -1;
    int calls = 0;
    // The callbacks end here and return its result to the parser, where 1 asks it to stop.
    // Counting starts at 1, so the default stopAt of -1 is not reached and the parse runs through.
    int Step()
    {
        ++calls;
        return calls == stopAt ? 1 : 0;
    }
    static int Comment(void *c, const void *text)
    {
        SaxLog *s = static_cast<SaxLog *>(c);
        // The data is taken as a byte string, so these callbacks suit contexts with single-byte
        // data units.
        s->log += std::string("C[") + static_cast<const char *>(text) + "]";
        return s->Step();
    }
    static int Pi(void *c, const void *target, const void *data)
    {
        SaxLog *s = static_cast<SaxLog *>(c);
        s->log += std::string("P[") + static_cast<const char *>(target) + "|" +
                  (data ? static_cast<const char *>(data) : "null") + "]";
        return s->Step();
    }
    static int Entity(void *c, const void *name, const void *value, const void *, const void *sys, int general)
    {
        SaxLog *s = static_cast<SaxLog *>(c);
        // A parameter entity is marked by a percent sign before its name. A missing value or
        // system identifier becomes empty text, so the two bars stay and an external entity reads
        // as E[s||sys].
        s->log += std::string("E[") + (general ? "" : "%") + static_cast<const char *>(name) + "|" +
                  (value ? static_cast<const char *>(value) : "") + "|" + (sys ? static_cast<const char *>(sys) : "") +
                  "]";
        return s->Step();
    }
    static int Notation(void *c, const void *name, const void *, const void *sys)
    {
        SaxLog *s = static_cast<SaxLog *>(c);
        s->log += std::string("N[") + static_cast<const char *>(name) + "|" + static_cast<const char *>(sys) + "]";
        return s->Step();
    }
};

}  // namespace

TEST(VezDtdSb, SaxSeesSubsetCommentsPisAndNotations)
{
    VezSaxCallbacks cb = {};
    cb.comment = &SaxLog::Comment;
    cb.processingInstruction = &SaxLog::Pi;
    cb.notationDecl = &SaxLog::Notation;
    cb.entityDecl = &SaxLog::Entity;
    {
        // External DTD text in SAX mode: values built with references.
        SaxLog log;
        Parser p("US7ASCII", &cb, &log);
        ASSERT_EQ(p.Dtd("<!ENTITY % p 'pp'><?x y?><!ENTITY e 'a%p;&#66;&g;'><!ENTITY s SYSTEM 'sys'>"
                        "<!ATTLIST a b (t|u) 'u'><?z w?><!ELEMENT a (b|c)>"),
                  0u)
            << p.col.all;
        // The value of e is put together from a, the text pp of the parameter entity, B for code
        // 66, and the general reference left as it is. The attribute and element declarations add
        // no entry because no callback here takes them, yet the model below still records them.
        EXPECT_EQ(log.log, "E[%p|pp|]P[x|y]E[e|appB&g;|]E[s||sys]P[z|w]");
        ASSERT_NE(p.Element("a"), nullptr);
        EXPECT_EQ(Tree(p.Element("a")->model), "CHOICE(b,c)");
        VezAttrDecl *b = VxpmAttrFind(p.ctx, p.Element("a"), "b");
        ASSERT_NE(b, nullptr);
        EXPECT_STREQ(p.S(b->defValue), "u");
        EXPECT_STREQ(p.S(static_cast<VezLink *>(b->enumValues->first)->object), "t");
    }
    {
        SaxLog log;
        Parser p("US7ASCII", &cb, &log);
        ASSERT_EQ(p.Doc("<!DOCTYPE a [<!-- c --><?t x?><!NOTATION n SYSTEM 'sys'><?u data?>"
                        "<!ELEMENT a (b,c)><!ELEMENT b EMPTY>]><a/>"),
                  0u)
            << p.col.all;
        // The comment keeps its blanks, and the callbacks come in the order of the text.
        EXPECT_EQ(log.log, "C[ c ]P[t|x]N[n|sys]P[u|data]");
        // The model survives the scratch resets of the PIs.
        ASSERT_NE(p.Element("a"), nullptr);
        EXPECT_EQ(Tree(p.Element("a")->model), "SEQ(b,c)");
    }
    {
        SaxLog log;
        // The comment is the first call and the processing instruction the second, so that one
        // returns 1 and the parse has to end with 222.
        log.stopAt = 2;
        Parser p("US7ASCII", &cb, &log);
        EXPECT_EQ(p.Doc("<!DOCTYPE a [<!-- c --><?t x?><!NOTATION n SYSTEM 'sys'>]><a/>"), 222u);
    }
}

TEST(VezDtdSb, ParsesAgainOnTheSameContext)
{
    Parser p;
    // The first parse fails with a section still open, the state most likely to disturb the next
    // one. After VezClean, DTD text and then a whole document have to parse normally.
    EXPECT_EQ(p.Dtd("<![INCLUDE[ <!ELEMENT a EMPTY>"), 238u);
    VezClean(p.ctx);
    EXPECT_EQ(p.Dtd("<!ELEMENT b EMPTY>"), 0u) << p.col.all;
    VezClean(p.ctx);
    EXPECT_EQ(p.Doc("<!DOCTYPE a [<!ELEMENT a EMPTY>]><a/>"), 0u) << p.col.all;
}

TEST(VezDtdSb, ExternalParameterEntityFromTheInternalSubset)
{
    // The text of an external parameter entity is external text: its
    // declarations may use references inside markup and conditional
    // sections, which the internal subset itself may not.
    std::string ent = Temp("<?xml version='1.0' encoding='US-ASCII'?>\n<!ENTITY % m '(b)*'>\n<!ELEMENT a %m;>\n"
                           "<![INCLUDE[<!ELEMENT b EMPTY>]]>\n");
    const std::string tmpWl = "file://" + TestTmpRoot() + "/*";
    const char *wl[] = {tmpWl.c_str()};
    Parser p("US7ASCII", nullptr, nullptr, wl, 1);
    std::string doc = "<!DOCTYPE a [\n<!ENTITY % ext SYSTEM 'file://" + ent + "'>\n%ext;\n<!ELEMENT c EMPTY>\n]><a><b/></a>";
    // No validation flag is passed: unlike the external subset, an external parameter entity is
    // read when it is referenced. The whitelist given above is still needed to open its file.
    EXPECT_EQ(p.Doc(doc), 0u) << p.col.all;
    ASSERT_NE(p.Element("a"), nullptr);
    EXPECT_EQ(Tree(p.Element("a")->model), "STAR(b)");
    EXPECT_NE(p.Element("b"), nullptr);
    EXPECT_NE(p.Element("c"), nullptr);
    // The document has four newlines before its end, which gives 5. The four in the entity file
    // are not counted, so the counter has returned to the document.
    EXPECT_EQ(p.ctx->line, 5u);
    unlink(ent.c_str());
}

TEST(VezDtdSb, DtdGivenFirstMakesTheDocumentsSubsetsPassUnread)
{
    Parser p;
    // The conditional section shows that the DTD text given to the call follows the rules of
    // external text.
    std::string dtd = "<![INCLUDE[<!ELEMENT a (b)>]]>\n<!ELEMENT b EMPTY>\n<!ENTITY e 'first'>";
    std::string doc = "<!DOCTYPE a SYSTEM 'other.dtd' [<!ENTITY e 'second'> <!ELEMENT c EMPTY>]><a>&e;</a>";
    // The DTD is read first, so the declarations in the document's own subset are passed over: c
    // stays undeclared, e keeps its first value and other.dtd is not opened.
    ASSERT_EQ(VezBufferParseWithDTD(p.ctx, doc.data(), doc.size(), nullptr, nullptr, nullptr, dtd.data(), dtd.size(),
                                    "a", 0),
              0u)
        << p.col.all;
    EXPECT_NE(p.Element("a"), nullptr);
    EXPECT_NE(p.Element("b"), nullptr);
    EXPECT_EQ(p.Element("c"), nullptr);
    ASSERT_NE(p.Entity("e", 0), nullptr);
    EXPECT_STREQ(p.S(p.Entity("e", 0)->value), "first");
}

TEST(VezDtdSb, IgnoredSectionsFollowXml10)
{
    // Inside an IGNORE section nothing is read but "<![" and "]]>": no
    // comments, literals or references; a partial match is looked at
    // again from the character that broke it.
    struct R { const char *text; uint32_t rc; bool declared; };
    // In the first row the quotes do not protect the marker, so the section ends inside them and
    // the rest gives 247. In "]]<![ ]]> ]]>" the "<" breaks the closing marker but opens a nested
    // section, so two closings are needed. Without a second look at that "<", the section would
    // end at the first one and leave the other stray.
    const R rows[] = {
        {"<![IGNORE[ ']]>' ]]> <!ELEMENT z EMPTY>", 247, false},
        {"<![IGNORE[ <!-- ]]> --> ]]>", 247, false},
        {"<![IGNORE[ %undeclared; ]]> <!ELEMENT z EMPTY>", 0, true},
        {"<![IGNORE[ ]]<![ ]]> ]]> <!ELEMENT z EMPTY>", 0, true},
        {"<![IGNORE[ <<![ ]]> ]]> <!ELEMENT z EMPTY>", 0, true},
        {"<![IGNORE[ <!<![ ]]> ]]> <!ELEMENT z EMPTY>", 0, true},
        {"<![IGNORE[ ]]]]> <!ELEMENT z EMPTY>", 0, true},
        {"<![IGNORE[ ]] > ]]> <!ELEMENT z EMPTY>", 0, true},
    };
    for (const R &r : rows) {
        SCOPED_TRACE(r.text);
        Parser p;
        EXPECT_EQ(p.Dtd(r.text), r.rc) << p.col.all;
        // The declaration after the section is the probe: z exists only if the section ended where
        // it should and reading went on behind it.
        EXPECT_EQ(p.Element("z") != nullptr, r.declared);
    }
}

TEST(VezDtdSb, ARaisedErrorInTheExternalSubsetLeavesNothingBehind)
{
    // The bad reference sits in a declaration, in an open INCLUDE section, in the external subset,
    // so the error leaves all three levels at once.
    std::string dtd = Temp("<!ELEMENT a EMPTY>\n<![INCLUDE[ <!ELEMENT b %undeclared;> ]]>\n");
    const std::string tmpWl = "file://" + TestTmpRoot() + "/*";
    const char *wl[] = {tmpWl.c_str()};
    Parser p("US7ASCII", nullptr, nullptr, wl, 1);
    EXPECT_EQ(p.Doc("<!DOCTYPE a SYSTEM 'file://" + dtd + "'><a/>", VEZ_VALIDATE), 226u) << p.col.all;
    VezClean(p.ctx);
    // The next document's internal subset is internal again.
    EXPECT_EQ(p.Doc("<!DOCTYPE a [<!ELEMENT a EMPTY>]><a/>"), 0u) << p.col.all;
    VezClean(p.ctx);
    // This is the sharper test of the two: if the context still took its input for external text,
    // the conditional section would be accepted instead of giving 251.
    EXPECT_EQ(p.Doc("<!DOCTYPE a [<![INCLUDE[ ]]>]><a/>"), 251u) << p.col.all;
    unlink(dtd.c_str());
}

TEST(VezDtdSb, EbcdicDataEncodingReadsTheSameDeclarations)
{
    // The delimiters and classes come from the keyword set, so a DTD in
    // an EBCDIC data encoding gives the same results.
    Parser p("WE8EBCDIC1047");
    ASSERT_TRUE(p.ctx->xctx->singleByte);
    EXPECT_EQ(p.Dtd("<!ENTITY % m '(b|c)*'>\n<!ELEMENT a %m;>\n<!ATTLIST a x (p|q) 'q' y CDATA #IMPLIED>\n"
                    "<![IGNORE[ <!ELEMENT z EMPTY> ]]>\n<!ELEMENT b (#PCDATA)>\n"),
              0u)
        << p.col.all;
    ASSERT_NE(p.ctx->dtd, nullptr);
    // Two elements are declared, a and b; z stands in the ignored section. The count is used
    // because the stored names are not ASCII.
    EXPECT_EQ(p.ctx->dtd->elements->count, 2u);
    EXPECT_EQ(p.Dtd("<!ELEMENT a (b,c|d)>"), 256u);
    EXPECT_EQ(p.Dtd("\n<!ATTLIST a b CDATAX #IMPLIED>"), 250u);
    EXPECT_EQ(p.ctx->line, 2u);
    // A name that starts with a digit expects 230 here, while kDtdRows expects 231 for such names
    // in ASCII data.
    EXPECT_EQ(p.Dtd("<!ELEMENT 1 ANY>"), 230u);
}

TEST(VezDtdSb, LongDtdFromAFileInSmallBlocks)
{
    std::string dtd = "<!ENTITY % model '(#PCDATA|first-child-element-name|second-child-element-name)*'>\n";
    // The element names are about 40 characters long, so with blocks of 64 bytes they keep
    // crossing a boundary, each time at another place. Every round writes four lines: an element,
    // its attributes, a comment with a processing instruction, and an ignored section.
    for (int i = 0; i < 60; ++i) {
        std::string n = "element-with-a-rather-long-name-number-" + std::to_string(i);
        dtd += "<!ELEMENT " + n + " %model;>\n<!ATTLIST " + n + " attribute-" + std::to_string(i) +
               " (alpha|beta|gamma) 'beta' other CDATA #FIXED 'fixed value " + std::to_string(i) + "'>\n";
        dtd += "<!-- comment " + std::to_string(i) + " --><?pi-" + std::to_string(i) + " data?>\n";
        dtd += "<![IGNORE[ <!ELEMENT x" + std::to_string(i) + " EMPTY> ]]>\n";
    }
    std::string path = Temp(dtd);
    Parser p;
    ASSERT_EQ(VezSetBufferSize(p.ctx, 64), 0u);
    ASSERT_EQ(VezParse(p.ctx, VEZ_SRC_KIND_FILE, path.c_str(), 0, nullptr, nullptr, nullptr, VEZ_DTD_ONLY), 0u)
        << p.col.all;
    unlink(path.c_str());
    // The 60 ignored declarations must not be counted, so the table holds one element for each
    // round.
    EXPECT_EQ(p.ctx->dtd->elements->count, 60u);
    VezElementDecl *e = p.Element("element-with-a-rather-long-name-number-59");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Tree(e->model, false),
              "STAR(CHOICE(CHOICE(#PCDATA,first-child-element-name),second-child-element-name))");
    VezAttrDecl *a = VxpmAttrFind(p.ctx, e, "other");
    ASSERT_NE(a, nullptr);
    // The last round is the one checked, so its value also shows that text from earlier blocks has
    // not been overwritten or mixed in.
    EXPECT_STREQ(p.S(a->defValue), "fixed value 59");
    // The entity line and four lines in each of 60 rounds make 241 newlines, so the counter ends
    // at 242.
    EXPECT_EQ(p.ctx->line, 60u * 4 + 2);
}
