// Whole documents that XML 1.0 (second edition, with the name rules of its
// Appendix B) and Namespaces in XML decide: validity constraints reported
// as warnings, well-formedness and namespace constraints ending the parse.
// Each runs on both roads (UTF-8 and UTF-16 data on the multi-byte road,
// US-ASCII data on the single-byte one, documents beyond ASCII on the
// first only), as a tree and through SAX events.
#include "validtest.h"

#include <string>
#include <vector>

namespace {

int Started(void *c, const void *, VezList *)
{
    ++*static_cast<int *>(c);
    return 0;
}

struct Parser {
    Collected col;
    VezCtx *ctx = nullptr;
    VezSaxCallbacks cb = {};
    int started = 0;
    explicit Parser(const char *dataEnc, bool sax)
    {
        UseShippedMessages();
        uint32_t err = 99;
        cb.startElement = &Started;
        ctx = VezInitEncoded(&err, nullptr, nullptr, dataEnc, nullptr, nullptr, &Collected::Handler, &col,
                             sax ? &cb : nullptr, sax ? &started : nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(ctx, nullptr);
    }
    ~Parser() { EXPECT_EQ(VezTerminate(ctx), 0u); }
    uint32_t Parse(const std::string &bytes, uint32_t flags)
    {
        col = Collected();
        return VezParse(ctx, VEZ_SRC_KIND_BUFFER, bytes.data(), bytes.size(), nullptr, nullptr, nullptr, flags);
    }
    std::vector<uint32_t> Numbers() const
    {
        std::vector<uint32_t> out;
        size_t at = 0;
        while ((at = col.all.find("VEZ-", at)) != std::string::npos) {
            out.push_back(static_cast<uint32_t>(strtoul(col.all.c_str() + at + 4, nullptr, 10)));
            at += 4;
        }
        return out;
    }
};

struct Case {
    const char *doc;
    uint32_t flags;
    uint32_t rc;
    std::vector<uint32_t> msgs;
};


const std::vector<Case> kCases = {
    // White space between the children of element content is no content
    // of the element, also when an entity reference brings it.
    {"<!DOCTYPE a [<!ELEMENT a (b*)><!ELEMENT b EMPTY>]><a> <b/>\n\t<b/> </a>", VEZ_VALIDATE, 0, {}},
    {"<!DOCTYPE a [<!ELEMENT a (b*)><!ELEMENT b EMPTY><!ENTITY s ' \n '>]><a>&s;<b/>&s;</a>", VEZ_VALIDATE, 0, {}},
    {"<!DOCTYPE a [<!ELEMENT a (b,b)><!ELEMENT b EMPTY>]><a>\n<b/>\n<b/>\n</a>", VEZ_VALIDATE, 0, {}},
    {"<!DOCTYPE a [<!ELEMENT a (b*)><!ELEMENT b EMPTY>]><a> x <b/></a>", VEZ_VALIDATE, 0, {103}},
    {"<!DOCTYPE a [<!ELEMENT a (b*)><!ELEMENT b EMPTY><!ENTITY t 'x'>]><a><b/>&t;</a>", VEZ_VALIDATE, 0, {103}},
    {"<!DOCTYPE a [<!ELEMENT a (b*)><!ELEMENT b EMPTY>]><a><b/><![CDATA[ ]]></a>", VEZ_VALIDATE, 0, {103}},
    // An EMPTY element holds nothing at all.
    {"<!DOCTYPE a [<!ELEMENT a EMPTY>]><a></a>", VEZ_VALIDATE, 0, {}},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY>]><a><!--c--></a>", VEZ_VALIDATE, 0, {105}},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY>]><a><?p x?></a>", VEZ_VALIDATE, 0, {105}},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ENTITY e ''>]><a>&e;</a>", VEZ_VALIDATE, 0, {105}},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY>]><a> </a>", VEZ_VALIDATE, 0, {105}},
    // Attribute defaults must fit their declared type, used or not.
    {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a x NMTOKEN '$$'>]><a x='ok'/>", VEZ_VALIDATE, 0, {111}},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a x (p|q) 'r'>]><a x='p'/>", VEZ_VALIDATE, 0, {114}},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a x IDREF '1x'>]><a x='ok'/>", VEZ_VALIDATE, 122, {110, 122}},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a x NMTOKENS ' p  q '>]><a/>", VEZ_VALIDATE, 0, {}},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a x IDREFS 'p 1q'>]><a x='p' id='p'/>", VEZ_VALIDATE, 122, {110, 106, 122}},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a x ENTITIES ' '>]><a/>", VEZ_VALIDATE, 0, {110, 124}},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a x ENTITIES 'p q'>]><a x=''/>", VEZ_VALIDATE, 0, {124}},
    // Notations: an unparsed entity's must be declared, a NOTATION value
    // must be one of its list.
    {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ENTITY u SYSTEM 'u.gif' NDATA gif>]><a/>", VEZ_VALIDATE, 0, {121}},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY><!NOTATION gif SYSTEM 'g'><!ENTITY u SYSTEM 'u.gif' NDATA gif>]><a/>",
     VEZ_VALIDATE, 0, {}},
    {"<!DOCTYPE a [<!NOTATION n1 SYSTEM 'x'><!NOTATION n2 SYSTEM 'y'><!ELEMENT a EMPTY>"
     "<!ATTLIST a t NOTATION (n1) #IMPLIED>]><a t='n2'/>",
     VEZ_VALIDATE, 0, {114}},
    {"<!DOCTYPE a [<!NOTATION n1 SYSTEM 'x'><!ELEMENT a EMPTY><!ATTLIST a t NOTATION (n1) #IMPLIED>]><a t='n1'/>",
     VEZ_VALIDATE, 0, {}},
    // A character reference lies within one entity.
    {"<!DOCTYPE a [<!ENTITY e '&#38;#9'>]><a>&e;7;</a>", 0, 252, {252}},
    {"<!DOCTYPE a [<!ENTITY e '&#38;#97;'>]><a>&e;</a>", 0, 0, {}},
    // A lone "&" that a character reference puts into an entity's text
    // starts no reference with what follows the entity.
    {"<!DOCTYPE a [<!ENTITY e '&#38;'>]><a>&e;#97;</a>", 0, 252, {252}},
    {"<!DOCTYPE a [<!ENTITY e '&#38;'>]><a x='&e;#97;'/>", 0, 252, {252}},
    // Tokens of an enumerated or NOTATION type are distinct.
    {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a x (p|q|p) #IMPLIED>]><a/>", VEZ_VALIDATE, 0, {127}},
    {"<!DOCTYPE a [<!NOTATION n SYSTEM 'x'><!ELEMENT a EMPTY><!ATTLIST a t NOTATION (n|n) #IMPLIED>]><a/>",
     VEZ_VALIDATE, 0, {127}},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a x (p|q|p) #IMPLIED>]><a/>", 0, 0, {}},
    // An ID used twice breaks validity, which only a validating parse
    // reports.
    {"<!DOCTYPE a [<!ELEMENT a ANY><!ATTLIST a i ID #IMPLIED>]><a i='x'><a i='x'/></a>", 0, 0, {}},
    {"<!DOCTYPE a [<!ELEMENT a ANY><!ATTLIST a i ID #IMPLIED>]><a i='x'><a i='x'/></a>", VEZ_VALIDATE, 0, {123}},
    {"<!DOCTYPE a [<!ELEMENT a ANY><!ATTLIST a i ID #IMPLIED>]><a i='x'><a i='x'/></a>", VEZ_VALIDATE | VEZ_STOP_ON_WARNING, 123,
     {123}},
    // Namespace constraints.
    {"<a xmlns:xml='urn:x'/>", 0, 233, {233}},
    {"<a xmlns:xml='http://www.w3.org/XML/1998/namespace'/>", 0, 0, {}},
    {"<a xmlns:p='http://www.w3.org/XML/1998/namespace'/>", 0, 233, {233}},
    {"<a xmlns='http://www.w3.org/XML/1998/namespace'/>", 0, 233, {233}},
    {"<a xmlns:xmlns='urn:x'/>", 0, 288, {288}},
    {"<a xmlns:p='http://www.w3.org/2000/xmlns/'/>", 0, 288, {288}},
    {"<a xmlns='http://www.w3.org/2000/xmlns/'/>", 0, 288, {288}},
    // An attribute name is a qualified name in a declaration as in a tag.
    {"<a :b='x'/>", 0, 110, {110}},
    {"<!DOCTYPE a [<!ATTLIST a :b CDATA 'x'>]><a/>", 0, 110, {110}},
    {"<!DOCTYPE a [<!ATTLIST a b: CDATA 'x'>]><a/>", 0, 110, {110}},
    {"<!DOCTYPE a [<!ATTLIST a p:q:r CDATA 'x'>]><a/>", 0, 110, {110}},
    {"<!DOCTYPE a [<!ATTLIST a p:q CDATA 'x'>]><a xmlns:p='urn:p'/>", 0, 0, {}},
    {"<?p:q x?><a/>", 0, 289, {289}},
    {"<!DOCTYPE a [<!ENTITY p:q 'x'>]><a/>", 0, 289, {289}},
    {"<!DOCTYPE a [<!NOTATION p:q SYSTEM 'x'>]><a/>", 0, 289, {289}},
};

// Names beyond ASCII: their declarations are found.
const std::vector<Case> kWide = {
    {"<!DOCTYPE \xE5\xB9\xB4 [<!ELEMENT \xE5\xB9\xB4 (#PCDATA)>]><\xE5\xB9\xB4></\xE5\xB9\xB4>", VEZ_VALIDATE, 0,
     {}},
    {"<!DOCTYPE \xE0\xB9\x80 [<!ELEMENT \xE0\xB9\x80 (\xE0\xB8\x81*)><!ELEMENT \xE0\xB8\x81 EMPTY>"
     "<!ATTLIST \xE0\xB8\x81 \xE2\x80\xBF CDATA #IMPLIED>]><\xE0\xB9\x80> <\xE0\xB8\x81/></\xE0\xB9\x80>",
     VEZ_VALIDATE, 230, {230}},
    {"<!DOCTYPE \xE0\xB9\x80 [<!ELEMENT \xE0\xB9\x80 (\xE0\xB8\x81*)><!ELEMENT \xE0\xB8\x81 EMPTY>"
     "<!ATTLIST \xE0\xB8\x81 i\xE0\xB9\x87 CDATA #IMPLIED>]><\xE0\xB9\x80> <\xE0\xB8\x81 i\xE0\xB9\x87='v'/>"
     "</\xE0\xB9\x80>",
     VEZ_VALIDATE, 0, {}},
    // Entity-reference names take the digits, combining characters and
    // extenders of Appendix B after their first character, as other names
    // do, and nothing that later editions added.
    {"<!DOCTYPE a [<!ENTITY e\xD9\xA9 'x'>]><a>&e\xD9\xA9;</a>", 0, 0, {}},
    {"<!DOCTYPE a [<!ENTITY e\xE0\xB9\x86 'x'>]><a>&e\xE0\xB9\x86;</a>", 0, 0, {}},
    {"<!DOCTYPE a [<!ENTITY e\xE3\x80\x85\xCC\x81 'x'>]><a>&e\xE3\x80\x85\xCC\x81;</a>", 0, 0, {}},
    {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e\xE2\x80\xBF;</a>", 0, 241, {241}},
    {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e\xD8\xBB;</a>", 0, 241, {241}},
    {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e\xDB\xBA;</a>", 0, 241, {241}},
    // The lists of the Appendix hold, not today's character database: a
    // character with a compatibility decomposition that the Appendix
    // lists (U+0E33) is a letter, characters assigned or made letters
    // since (U+063B, U+2132) are not, in element names and name tokens.
    {"<\xE0\xB8\xB3 a\xE0\xB8\xB3='1'/>", 0, 0, {}},
    {"<e\xD8\xBB/>", 0, 240, {240}},
    {"<\xE2\x84\xB2/>", 0, 230, {230}},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a t NMTOKEN #IMPLIED>]><a t='\xD9\xA9\xE0\xB9\x86'/>", VEZ_VALIDATE,
     0, {}},
    {"<!DOCTYPE a [<!ELEMENT a EMPTY><!ATTLIST a t NMTOKEN #IMPLIED>]><a t='\xD8\xBB'/>", VEZ_VALIDATE, 0, {111}},
};

bool Ascii(const char *s)
{
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) > 0x7F) return false;
    return true;
}

}  // namespace

TEST(VxpvXml10, DocumentsDecidedByTheRecommendation)
{
    std::vector<Case> all = kCases;
    all.insert(all.end(), kWide.begin(), kWide.end());
    for (const char *enc : {"UTF8", "UTF16", "US7ASCII"}) {
        for (bool sax : {false, true}) {
            for (const Case &c : all) {
                if (!Ascii(c.doc) && strcmp(enc, "US7ASCII") == 0) continue;
                Parser p(enc, sax);
                EXPECT_EQ(p.Parse(c.doc, c.flags), c.rc) << enc << (sax ? " SAX " : " ") << std::string(c.doc).substr(0, 160) << "\n" << p.col.all.substr(0, 2000);
                EXPECT_EQ(p.Numbers(), c.msgs) << enc << (sax ? " SAX " : " ") << std::string(c.doc).substr(0, 160) << "\n" << p.col.all.substr(0, 2000);
            }
        }
    }
}
