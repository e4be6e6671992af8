// URL splitting, resolution, simplification, composing, percent-coding,
// operating-system paths and base64.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vekcore.h"

namespace {

// Makes an absent component (null) differ from an empty one, and lets null pointers be compared
// and printed as text.
std::string S(const char *p) { return p ? std::string(p) : std::string("<null>"); }

// Keeps the buffer next to the parts because the parts are pointers, in general into buf. They are
// good only while this object lives, and a copied object would still point into the first one's
// buffer. For a drive-letter path, file points into the caller's text instead.
struct Parsed {
    char buf[XML_URL_MAX];
    XmlUrlParts p;
    int ok;
    explicit Parsed(const char *url) { ok = XmlUrlParse(url, buf, &p); }
};

std::string Compose(const XmlUrlParts &p)
{
    char out[XML_URL_MAX];
    if (!XmlUrlCompose(&p, out)) return "<fail>";
    return out;
}

// Returns "<parse>" or "<fail>" to show which step refused. The result is composed before
// returning because res holds pointers, not text of its own, and b, r and merged must still be
// alive when it is read.
std::string Resolve(const char *base, const char *rel)
{
    Parsed b(base), r(rel);
    if (!b.ok || !r.ok) return "<parse>";
    XmlUrlParts res;
    char merged[2 * XML_URL_MAX + 4];
    if (!XmlUrlResolve(&b.p, &r.p, &res, merged)) return "<fail>";
    return Compose(res);
}

std::string Simplify(const char *text)
{
    // XmlUrlSimplify changes its argument in place, so the literal is first copied to a writable
    // array. Inputs longer than 511 characters would be cut here.
    char buf[512];
    snprintf(buf, sizeof buf, "%s", text);
    XmlUrlSimplify(buf);
    return buf;
}

}  // namespace

TEST(XmlUrlParse, ComponentsOfAFullUrl)
{
    // The path comes back without its outer slashes; the leading one is kept as absolute = 1. The
    // host keeps its capital, since parsing does not change case.
    Parsed u("http://u:p@Host:8080/a/b/c.xml;x?q=1#f");
    ASSERT_EQ(u.ok, 1);
    EXPECT_EQ(S(u.p.scheme), "http");
    EXPECT_EQ(S(u.p.user), "u");
    EXPECT_EQ(S(u.p.password), "p");
    EXPECT_EQ(S(u.p.host), "Host");
    EXPECT_EQ(S(u.p.portText), "8080");
    EXPECT_EQ(u.p.port, 8080);
    EXPECT_EQ(S(u.p.path), "a/b");
    EXPECT_EQ(S(u.p.file), "c.xml");
    EXPECT_EQ(S(u.p.params), "x");
    EXPECT_EQ(S(u.p.query), "q=1");
    EXPECT_EQ(S(u.p.fragment), "f");
    EXPECT_EQ(u.p.absolute, 1);
    EXPECT_EQ(u.p.access, VEZ_ACC_HTTP);
}

TEST(XmlUrlParse, ShapesOfPathsAndSchemes)
{
    // A null path or file means that the component must be absent, not empty.
    struct Row { const char *url; int access; const char *path; const char *file; int absolute; };
    const Row rows[] = {
        {"c.xml", VEZ_ACC_NONE, nullptr, "c.xml", 0},
        {"a/b/", VEZ_ACC_NONE, "a/b", nullptr, 0},
        {"/x", VEZ_ACC_NONE, nullptr, "x", 1},
        {"a/..", VEZ_ACC_NONE, "a/..", nullptr, 0},
        {"..", VEZ_ACC_NONE, "..", nullptr, 0},
        {"mailto:x", VEZ_ACC_OTHER, nullptr, "x", 0},
        {"HTTP://h/", VEZ_ACC_OTHER, nullptr, nullptr, 1},
        {"ftp://h/d/f.txt", VEZ_ACC_FTP, "d", "f.txt", 1},
        {"gopher://h/x", VEZ_ACC_GOPHER, nullptr, "x", 1},
        {"https://h/x", VEZ_ACC_HTTPS, nullptr, "x", 1},
        {"file:///tmp/a.xml", VEZ_ACC_FILE, "tmp", "a.xml", 1},
        {"URL:http://h/x", VEZ_ACC_HTTP, nullptr, "x", 1},
        {"db/tavdb/x", VEZ_ACC_DB, "db/tavdb", "x", 0},
    };
    // Rows worth knowing: scheme names are matched with case, so "HTTP:" is VEZ_ACC_OTHER; a
    // "URL:" prefix is skipped; a final ".." belongs to the path and never becomes the file;
    // "db/tavdb/x" gets VEZ_ACC_DB although it has no scheme.
    for (const Row &r : rows) {
        Parsed u(r.url);
        ASSERT_EQ(u.ok, 1) << r.url;
        EXPECT_EQ(u.p.access, r.access) << r.url;
        EXPECT_EQ(S(u.p.path), S(r.path)) << r.url;
        EXPECT_EQ(S(u.p.file), S(r.file)) << r.url;
        EXPECT_EQ(u.p.absolute, r.absolute) << r.url;
    }
    // A drive letter: the whole text is the file, nothing copied or checked.
    const char *win = "C:\\dir\\a b.xml";
    Parsed d(win);
    ASSERT_EQ(d.ok, 1);
    EXPECT_EQ(d.p.access, VEZ_ACC_FILE);
    // Compares addresses, not characters: file must be the caller's own pointer.
    EXPECT_EQ(d.p.file, win);
}

TEST(XmlUrlParse, RefusalsAndLimits)
{
    // Besides the forbidden characters, an empty user before "@" is refused, and so is a port
    // above 65535.
    for (const char *bad : {"http://h/a b", "http://h/{x}", "http://h/a|b", "http://h/\x7f", "http://@h/x",
                            "http://h:70000/x", "http://h:65536/x"})
        EXPECT_EQ(Parsed(bad).ok, 0) << bad;
    EXPECT_EQ(Parsed("http://h:65535/x").ok, 1);
    EXPECT_EQ(Parsed("http://h:65535/x").p.port, 65535);
    char buf[XML_URL_MAX];
    XmlUrlParts p;
    EXPECT_EQ(XmlUrlParse(nullptr, buf, &p), 0);
    EXPECT_EQ(XmlUrlParse("x", nullptr, &p), 0);
    // The irl form does not check characters.
    EXPECT_EQ(XmlUrlParseIrl("http://h/a b", buf, &p), 1);
    EXPECT_EQ(S(p.file), "a b");

    std::string u2047 = "http://h/" + std::string(2047 - 9, 'a');
    std::string u2048 = u2047 + "a";
    EXPECT_EQ(Parsed(u2047.c_str()).ok, 1);
    EXPECT_EQ(Parsed(u2048.c_str()).ok, 0);
}

TEST(XmlUrlResolve, PartExamples)
{
    // The base splits into path "a/b" and file "d.xml". "../" takes away "b" and leaves "a", and
    // the reference brings its own file. "#s" has neither path nor file, so it keeps the base's
    // and adds the fragment.
    Parsed b("http://h/a/b/d.xml"), r("../c.xml"), f("#s");
    XmlUrlParts res;
    char merged[2 * XML_URL_MAX + 4];
    ASSERT_EQ(XmlUrlResolve(&b.p, &r.p, &res, merged), 1);
    EXPECT_EQ(S(res.host), "h");
    EXPECT_EQ(S(res.path), "a");
    EXPECT_EQ(S(res.file), "c.xml");
    ASSERT_EQ(XmlUrlResolve(&b.p, &f.p, &res, merged), 1);
    EXPECT_EQ(S(res.file), "d.xml");
    EXPECT_EQ(S(res.fragment), "s");
    // Different schemes: the reference as it is.
    EXPECT_EQ(Resolve("http://h/a/b", "ftp://x/y"), "ftp://x/y");
}

// RFC 3986 section 5.4, base "http://a/b/c/d;p?q".  A URL with a host and
// no path composes without its final "/" ("http://a").
TEST(XmlUrlResolve, Rfc3986Examples)
{
    // Splits into host "a", path "b/c", file "d", params "p" and query "q". A reference with a
    // file of its own drops the last three; "?y" replaces just the query.
    const char *base = "http://a/b/c/d;p?q";
    struct Row { const char *rel, *want; };
    const Row rows[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a"},
        {"../../", "http://a"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http://a/b/c/g"},
    };
    for (const Row &r : rows) EXPECT_EQ(Resolve(base, r.rel), r.want) << "reference '" << r.rel << "'";
}

TEST(XmlUrlSimplify, DotSegments)
{
    // "." goes, "//" becomes one slash, and "c/.." cancels out, which leaves "/a/b/d".
    EXPECT_EQ(Simplify("/a/./b//c/../d"), "/a/b/d");
    EXPECT_EQ(Simplify("/a/.."), "/");
    // A ".." with no segment before it is kept, unlike in XmlUrlResolve, which drops it.
    EXPECT_EQ(Simplify("/../x"), "/../x");
    EXPECT_EQ(Simplify("/a/b/."), "/a/b/");
    EXPECT_EQ(Simplify("/a/../../x"), "/../x");
    EXPECT_EQ(Simplify("/../../x"), "/../../x");
    EXPECT_EQ(Simplify("/a/..b/c"), "/a/..b/c");
    // The tail from ";" (else "?", else "#") is left alone.
    EXPECT_EQ(Simplify("/a/./b;p/../q"), "/a/b;p/../q");
    EXPECT_EQ(Simplify("/a/../b?x/../y"), "/b?x/../y");
    EXPECT_EQ(Simplify("file:/a/./b"), "file:/a/b");
    // An absolute URL: host in lower case, empty and default ports removed.
    EXPECT_EQ(Simplify("http://WWW.Example.COM:80/a/./b/../c"), "http://www.example.com/a/c");
    EXPECT_EQ(Simplify("http://h:/x"), "http://h/x");
    EXPECT_EQ(Simplify("http://h:8080/x/.."), "http://h:8080/");
    // The host is lowered and ftp's default port 21 removed, but the user name keeps its case.
    EXPECT_EQ(Simplify("ftp://U@H:21/a//b"), "ftp://U@h/a/b");
}

TEST(XmlUrlCompose, RoundTripsAndLimits)
{
    for (const char *url : {"http://h/a/b.xml;p?q#f", "ftp://u:p@h:2121/x/y/z.txt", "file:/tmp/a.xml", "a/b/c",
                            "/abs/x", "mailto:x"}) {
        Parsed u(url);
        ASSERT_EQ(u.ok, 1) << url;
        EXPECT_EQ(Compose(u.p), url);
    }
    // The parser finds neither path nor file here, so nothing is left from which to write the
    // final slash.
    EXPECT_EQ(Compose(Parsed("http://h/").p), "http://h");
    // An empty host is an absent one.
    EXPECT_EQ(Compose(Parsed("file:///tmp/a.xml").p), "file:/tmp/a.xml");
    // The parts are filled in by hand so that the composer's own length limit is tested without
    // the parser's. The casts are needed because the fields are not const.
    XmlUrlParts p = {};
    std::string longFile(2040, 'f');
    p.scheme = const_cast<char *>("http");
    p.host = const_cast<char *>("h");
    p.file = longFile.data();
    char out[XML_URL_MAX];
    EXPECT_EQ(XmlUrlCompose(&p, out), 0);   // 2048 characters
    std::string fits(2046 - 9, 'f');
    p.file = fits.data();
    EXPECT_EQ(XmlUrlCompose(&p, out), 1);   // exactly 2046
    EXPECT_EQ(strlen(out), 2046u);
    fits += "f";
    // Must be set again, because appending may have moved the string's storage.
    p.file = fits.data();
    EXPECT_EQ(XmlUrlCompose(&p, out), 0);
    EXPECT_EQ(XmlUrlCompose(nullptr, out), 0);
}

TEST(XmlUrlCopy, CopiesEveryTextIntoOneBuffer)
{
    Parsed u("http://u:p@h:81/a/b.xml;p?q#f");
    char buf[XML_URL_MAX];
    XmlUrlParts c;
    ASSERT_EQ(XmlUrlCopy(&c, buf, &u.p), 1);
    // Overwrites the source text. A part that still pointed into u.buf would now read as X's, so
    // the checks below prove that the copy stands on its own buffer.
    memset(u.buf, 'X', sizeof u.buf);
    EXPECT_EQ(S(c.host), "h");
    EXPECT_EQ(S(c.password), "p");
    EXPECT_EQ(c.port, 81);
    EXPECT_EQ(Compose(c), "http://u:p@h:81/a/b.xml;p?q#f");
    EXPECT_EQ(XmlUrlCopy(nullptr, buf, &c), 0);
}

TEST(XmlUrlEncode, EscapesAndDecodes)
{
    char buf[64];
    EXPECT_STREQ(XmlUrlEncode("a b{c", buf, sizeof buf), "a%20b%7Bc");
    const char *plain = "http://h/x";
    // Address comparison: text that needs no escaping is returned as the input pointer, so a
    // caller must use the return value and not expect the result in buf. A drive-letter path is
    // returned the same way, even with a space in it.
    EXPECT_EQ(XmlUrlEncode(plain, buf, sizeof buf), plain);
    const char *drive = "C:\\a b";
    EXPECT_EQ(XmlUrlEncode(drive, buf, sizeof buf), drive);
    EXPECT_STREQ(XmlUrlEncode("\x01\xff", buf, sizeof buf), "%01%FF");
    // "a b" needs 6 bytes with the terminator.
    EXPECT_EQ(XmlUrlEncode("a b", buf, 5), nullptr);
    EXPECT_STREQ(XmlUrlEncode("a b", buf, 6), "a%20b");

    // An array and not a literal, so that the decoder may write in it. Hex digits count in either
    // case (41 is "A", 4a and 4A are "J"), while "%zz" and the cut-off "%4" stay as they are.
    char t[] = "%41%4a%4A%zz%4";
    EXPECT_STREQ(XmlUrlDecode(t), "AJJ%zz%4");
    EXPECT_STREQ(XmlUrlDecode(nullptr), "");
}

TEST(XmlUrlOsPath, Styles)
{
    // The last argument selects the style: 0 and 1 give slashes, 3 backslashes, 2 upper case with
    // bracketed directories, and 4 is refused with null. In style 2 the first directory of an
    // absolute path goes before the colon, and a relative path starts with "[.".
    char out[XML_URL_MAX];
    Parsed f("file:///usr/lib/x.xml");
    EXPECT_STREQ(XmlUrlOsPath(&f.p, out, 0), "/usr/lib/x.xml");
    EXPECT_STREQ(XmlUrlOsPath(&f.p, out, 1), "/usr/lib/x.xml");
    EXPECT_STREQ(XmlUrlOsPath(&f.p, out, 3), "\\usr\\lib\\x.xml");
    EXPECT_STREQ(XmlUrlOsPath(&f.p, out, 2), "USR:[LIB]X.XML");
    Parsed rel("a/b/c.xml");
    EXPECT_STREQ(XmlUrlOsPath(&rel.p, out, 1), "a/b/c.xml");
    EXPECT_STREQ(XmlUrlOsPath(&rel.p, out, 2), "[.A.B]C.XML");
    // In style 3 a host becomes the "\\server" prefix, while a drive letter in the path suppresses
    // the leading backslash.
    Parsed unc("file://server/share/x.xml");
    EXPECT_STREQ(XmlUrlOsPath(&unc.p, out, 3), "\\\\server\\share\\x.xml");
    Parsed drive("file:///C:/dir/x.xml");
    EXPECT_STREQ(XmlUrlOsPath(&drive.p, out, 3), "C:\\dir\\x.xml");
    EXPECT_EQ(XmlUrlOsPath(&f.p, out, 4), nullptr);

    // Starts from URL text and also decodes it, so %20 becomes a space. An empty host or localhost
    // in any case is accepted. Another host, an http URL or an unescaped space gives null.
    EXPECT_STREQ(XmlUrlPath("file:///tmp/a%20b.xml", out, 1), "/tmp/a b.xml");
    EXPECT_STREQ(XmlUrlPath("file://LocalHost/tmp/x", out, 1), "/tmp/x");
    EXPECT_STREQ(XmlUrlPath("cache:/x", out, 1), "/x");
    EXPECT_EQ(XmlUrlPath("http://h/x", out, 1), nullptr);
    EXPECT_EQ(XmlUrlPath("file://other/x", out, 1), nullptr);
    EXPECT_EQ(XmlUrlPath("file:///a b", out, 1), nullptr);

    // The result leaves out scheme, host and query and begins with a slash, so a URL with no path
    // gives "/" and not an empty string.
    Parsed q("http://h/a/b/c.xml?q"), h("http://h");
    XmlUrlAbsPath(out, &q.p);
    EXPECT_STREQ(out, "/a/b/c.xml");
    XmlUrlAbsPath(out, &h.p);
    EXPECT_STREQ(out, "/");
}

TEST(XmlUrlCat, AppendsWhileItFits)
{
    // Each call moves w forward and lowers left: 8 - 3 = 5, then 5 - 4 = 1. The last byte is kept
    // for the terminator, so "x" is refused and the text already written stays intact.
    char buf[8];
    char *w = buf;
    size_t left = sizeof buf;
    EXPECT_EQ(XmlUrlCat(&w, &left, "abc"), 1);
    EXPECT_EQ(left, 5u);
    EXPECT_EQ(XmlUrlCat(&w, &left, "defg"), 1);
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(XmlUrlCat(&w, &left, "x"), 0);
    EXPECT_STREQ(buf, "abcdefg");
}

TEST(XmlUrl64Encode, Rfc4648Vectors)
{
    // Three input bytes become four characters, and a short last group is padded. "f" is 01100110:
    // its first six bits give 25, "Z", and the other two, filled with zeros, give 32, "g",
    // followed by "==".
    struct Row { const char *in, *out; };
    const Row rows[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"u:p", "dTpw"}};
    char out[32];
    for (const Row &r : rows) {
        XmlUrl64Encode(out, r.in);
        EXPECT_STREQ(out, r.out) << r.in;
    }
}
