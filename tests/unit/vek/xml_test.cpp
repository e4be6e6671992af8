// The toolkit context: creation from property lists in every data
// encoding, property errors, memory ownership, the whitelist, accessors,
// conversions and copies under another encoding.
#include "vektest.h"
#include "vekurl.h"

#include <string>

// Each accepted name must give one of three kinds of context: unicode for UTF-16, simple for
// single-byte sets, and neither flag for multibyte sets such as UTF-8 and Shift_JIS. The generic
// names "single" and "multi" stand for US-ASCII and UTF-8 and are matched by case, so "Single" is
// an unknown encoding.
TEST(XmlCtxCreate, DataEncodingsSetTheModes)
{
    struct Row { const char *enc; uint32_t err; uint32_t unicode, simple; const char *name; };
    const Row rows[] = {
        {"UTF8", 0, 0, 0, "UTF-8"},
        {"UTF-16", 0, 1, 0, "UTF-16"},
        {"AL16UTF16LE", 0, 1, 0, "UTF-16"},
        {"US7ASCII", 0, 0, 1, "US-ASCII"},
        {"ISO-8859-1", 0, 0, 1, "ISO-8859-1"},
        {"WE8EBCDIC1047", 0, 0, 1, "IBM1047"},
        {"IBM037", 0, 0, 1, "IBM037"},
        {"Shift_JIS", 0, 0, 0, "Shift_JIS"},
        {"single", 0, 0, 1, "US-ASCII"},
        {"multi", 0, 0, 0, "UTF-8"},
        {"Single", 201, 0, 0, nullptr},
        {"no-such-encoding", 201, 0, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.enc);
        // Starts at a value that no row expects, so a creation that succeeds without writing 0 is
        // noticed.
        uint32_t err = 99;
        XmlCtx *c = MakeCtx(r.enc, nullptr, nullptr, &err);
        EXPECT_EQ(err, r.err);
        if (r.err) {
            EXPECT_EQ(c, nullptr);
            continue;
        }
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(XmlIsUnicode(c), r.unicode);
        EXPECT_EQ(XmlIsSimple(c), r.simple);
        EXPECT_STREQ(XmlGetEncoding(c), r.name);
        ASSERT_NE(XmlGetKeywords(c), nullptr);
        // Destroys through the context's own callback table, where the other tests call VekDestroy
        // directly.
        c->ops->destroy(c);
    }
}

TEST(XmlCtxCreate, DefaultsAndPropertyErrors)
{
    uint32_t err = 99;
    // The separator ends the general properties. The block size behind it must reach the memory of
    // the keyword set, which is checked through c->kw->mem.
    XmlCtx *c = XmlCreateNew(&err, "ctx", nullptr, 0, nullptr, XML_PROPERTY_SEPARATOR, "memory_block_size", 100000u,
                             nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(c->kw->mem->blockSize, 100000u);
    EXPECT_STREQ(XmlGetEncoding(c), "UTF-8");
    EXPECT_EQ(c->inputLid->csid, PDNL_CSID_UTF8);
    EXPECT_EQ(c->inputForced, 0u);
    EXPECT_STREQ(c->errLang, "AMERICAN.UTF8");
    EXPECT_NE(c->errStream, nullptr);
    EXPECT_EQ(c->ops, &vekcb);
    EXPECT_STREQ(c->name, "ctx");
    VekDestroy(c);

    struct Row { const char *what; uint32_t err; };
    err = 99;
    // The same unknown name is an error here, before the separator, and is passed over at the end
    // of this test, where it comes after one.
    EXPECT_EQ(XmlCreateNew(&err, "ctx", nullptr, 0, nullptr, "foo", "x", nullptr), nullptr);
    EXPECT_EQ(err, 19u);
    pdnlLid lid;
    pdnlhLaToId(".UTF8", 5, &lid, 2, nullptr);
    err = 99;
    // A data_lid is answered with 50 both together with data_encoding and, in the next call,
    // alone.
    EXPECT_EQ(XmlCreateNew(&err, "ctx", nullptr, 0, nullptr, "data_lid", &lid, "data_encoding", "UTF8", nullptr),
              nullptr);
    EXPECT_EQ(err, 50u);
    err = 99;
    EXPECT_EQ(XmlCreateNew(&err, "ctx", nullptr, 0, nullptr, "data_lid", &lid, nullptr), nullptr);
    EXPECT_EQ(err, 50u);
    err = 99;
    EXPECT_EQ(XmlCreateNew(&err, nullptr, nullptr, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(err, 1u);
    // Without a place for the error code, the null result is the only sign of failure.
    EXPECT_EQ(XmlCreateNew(nullptr, "ctx", nullptr, 0, nullptr, nullptr), nullptr);
    err = 99;
    EXPECT_EQ(XmlCreateNew(&err, "ctx", nullptr, 0, nullptr, "error_language", "KLINGON.UTF8", nullptr), nullptr);
    EXPECT_EQ(err, 266u);
    err = 99;
    EXPECT_EQ(XmlCreateNew(&err, "ctx", nullptr, 0, nullptr, "input_encoding", "bogus", nullptr), nullptr);
    EXPECT_EQ(err, 201u);
    // Properties after the separator belong to later readers: step 2
    // does not look at them.
    err = 99;
    c = XmlCreateNew(&err, "ctx", nullptr, 0, nullptr, XML_PROPERTY_SEPARATOR, "foo", 1, nullptr);
    ASSERT_NE(c, nullptr);
    VekDestroy(c);
}

TEST(XmlCtxCreate, FlagsAndInputEncodings)
{
    uint32_t err;
    // No memory, language or URL context is supplied, so the new context has to create these
    // itself and carry the flags that make it their owner.
    XmlCtx *c = XmlCreateNew(&err, "ctx", nullptr, 0, nullptr, "copy_dom_data", 0, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->flags & XML_FLAG_COPY_DOM);
    EXPECT_TRUE(c->flags & XML_FLAG_OWN_MEM);
    EXPECT_TRUE(c->flags & XML_FLAG_OWN_NLS);
    EXPECT_TRUE(c->flags & XML_FLAG_OWN_URL);
    VekDestroy(c);
    // input_encoding and default_input_encoding both choose inputLid, but only the first sets
    // inputForced. A default must leave the flag at 0.
    c = XmlCreateNew(&err, "ctx", nullptr, 0, nullptr, "input_encoding", "ISO-8859-1", nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->inputForced, 1u);
    EXPECT_EQ(c->inputLid->csid, PDNL_CSID_WE8ISO8859P1);
    VekDestroy(c);
    c = XmlCreateNew(&err, "ctx", nullptr, 0, nullptr, "default_input_encoding", "UTF-16", nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->inputForced, 0u);
    EXPECT_EQ(c->inputLid->csid, PDNL_CSID_UTF16);
    VekDestroy(c);
    // The older creator makes a bare context; XmlCreate adds the tables.
    c = XmlCreateCtx(&err, "bare", nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ops, nullptr);
    EXPECT_EQ(c->kw, nullptr);
    // A bare context has neither callbacks nor keywords and is released with XmlDestroyCtx; those
    // with tables go through VekDestroy.
    XmlDestroyCtx(c);
    c = XmlCreate(&err, "tables", "data_encoding", "US7ASCII", nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ops, &vekcb);
    EXPECT_NE(c->kw, nullptr);
    VekDestroy(c);
    EXPECT_EQ(XmlCreate(&err, nullptr, nullptr), nullptr);
    EXPECT_EQ(err, 1u);
}

TEST(XmlCtxCreate, CallerMemoryIsUsedAndReleased)
{
    for (const char *enc : {"UTF8", "UTF-16", "WE8EBCDIC1047", "US7ASCII"}) {
        SCOPED_TRACE(enc);
        CountingAlloc a;
        XmlCtx *c = MakeCtx(enc, &a);
        ASSERT_NE(c, nullptr);
        // Shows that the callbacks were really used; without it, the zero count after the destroy
        // would also hold for a context that ignored them.
        EXPECT_GT(a.blocks, 0);
        VekDestroy(c);
        EXPECT_EQ(a.blocks, 0);
    }
    // A caller memory context is used and left alone.
    CountingAlloc a;
    // The record of this memory context is itself allocated from the counter. That one block must
    // survive VekDestroy and go only with TavMemTerm, which is why the count passes through 1
    // before it reaches 0.
    TavMemCtx *m = TavMemInit(&a, CountingAlloc::Alloc, CountingAlloc::Free);
    uint32_t err;
    XmlCtx *c = XmlCreateNew(&err, "ctx", nullptr, 0, nullptr, "memory_context", m, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->flags & XML_FLAG_OWN_MEM);
    VekDestroy(c);
    EXPECT_EQ(a.blocks, 1);   // the caller's memory context record itself
    TavMemTerm(m);
    EXPECT_EQ(a.blocks, 0);
}

TEST(XmlCtxCreate, FailingMemoryAtEveryStepLeaksNothing)
{
    // A limit of n grants n allocations and refuses all later ones, so 0 fails at the very first
    // and each round fails one step further on. Creation may succeed once the limit is high
    // enough; either way every block must have come back.
    for (long limit = 0; limit < 40; ++limit) {
        SCOPED_TRACE(limit);
        CountingAlloc a;
        a.failAfter = limit;
        uint32_t err = 0;
        XmlCtx *c = MakeCtx("WE8EBCDIC1047", &a, nullptr, &err);
        if (c) {
            EXPECT_EQ(err, 0u);
            VekDestroy(c);
        } else {
            // The code depends on the step that ran out of memory, so any of the four is accepted.
            EXPECT_TRUE(err == 2 || err == 53 || err == 54 || err == 51) << err;
        }
        EXPECT_EQ(a.blocks, 0);
    }
}

TEST(XmlCtxWhiteList, HostsPathsAndWildcards)
{
    const char *wl[] = {"http://h/a/x.xml", "http://h/*", "file:///etc/conf/app.xml", "http://other/p/q.xml"};
    uint32_t err;
    XmlCtx *c = XmlCreateNew(&err, "ctx", wl, 4, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    struct Row { const char *url; int allowed; };
    const Row rows[] = {
        {"http://h/b/y.xml", 1},         {"http://h/a/x.xml", 1},      {"http://other/p/q.xml", 1},
        {"http://other/p/r.xml", 0},     {"http://other/q.xml", 0},    {"ftp://other/p/q.xml", 0},
        {"/etc/conf/app.xml", 1},        {"/etc/app.xml", 0},          {"http://nohost/x.xml", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.url);
        char buf[XML_URL_MAX];
        XmlUrlParts parts;
        ASSERT_EQ(XmlUrlParse(r.url, buf, &parts), 1);
        // A plain path comes out of the parser without an access kind. Setting the file kind lets
        // "/etc/conf/app.xml" match the entry written as a file URL.
        if (strncmp(r.url, "/", 1) == 0) parts.access = VEZ_ACC_FILE;
        EXPECT_EQ(XmlExistsInWhiteList(c->wlIndex, &parts), r.allowed);
    }
    VekDestroy(c);

    std::string longUrl = "http://h/" + std::string(2041, 'a');
    ASSERT_EQ(longUrl.size(), 2050u);
    const char *bad[] = {longUrl.c_str()};
    err = 0;
    EXPECT_EQ(XmlCreateNew(&err, "ctx", bad, 1, nullptr, nullptr), nullptr);
    EXPECT_EQ(err, 261u);
    err = 0;
    // The argument after the entry count names the encoding of the entries, so an unknown one
    // gives the usual encoding error even though the list itself is good.
    EXPECT_EQ(XmlCreateNew(&err, "ctx", wl, 1, "no-such-set", nullptr), nullptr);
    EXPECT_EQ(err, 201u);
}

TEST(XmlCtxWhiteList, EntriesInAnotherEncodingAreConverted)
{
    // "http://h/a/x.xml" in EBCDIC 1047.
    const char ebcdic[] = "\x88\xA3\xA3\x97\x7A\x61\x61\x88\x61\x81\x61\xA7\x4B\xA7\x94\x93";
    const char *wl[] = {ebcdic};
    uint32_t err;
    XmlCtx *c = XmlCreateNew(&err, "ctx", wl, 1, "IBM1047", nullptr);
    ASSERT_NE(c, nullptr);
    char buf[XML_URL_MAX];
    XmlUrlParts parts;
    ASSERT_EQ(XmlUrlParse("http://h/a/x.xml", buf, &parts), 1);
    EXPECT_EQ(XmlExistsInWhiteList(c->wlIndex, &parts), 1);
    // The second lookup differs in one letter and must fail, which shows that the entry was
    // converted to the right text and does not match everything.
    ASSERT_EQ(XmlUrlParse("http://h/a/y.xml", buf, &parts), 1);
    EXPECT_EQ(XmlExistsInWhiteList(c->wlIndex, &parts), 0);
    VekDestroy(c);
}

TEST(XmlCtxHash, AddFindAndFirstValueKept)
{
    XmlCtx *c = MakeCtx("UTF8");
    // A size of 0 asks for the default number of buckets, 229.
    XmlHashTab *t = XmlHashMake(c, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->buckets, 229u);
    void *v1 = XmlAlloc(c, 8), *v2 = XmlAlloc(c, 8);
    EXPECT_EQ(XmlHashAdd(t, "key", v1), 1);
    // A second add under the same key returns 0 and leaves the first value in place. The table
    // does not take v2, so the test has to free it.
    EXPECT_EQ(XmlHashAdd(t, "key", v2), 0);
    EXPECT_EQ(XmlHashFind(t, "key"), v1);
    EXPECT_EQ(XmlHashFind(t, "nokey"), nullptr);
    EXPECT_EQ(XmlHashFind(nullptr, "key"), nullptr);
    XmlFree(c, v2);
    EXPECT_EQ(XmlHashFree(t), 0);
    EXPECT_EQ(XmlHashFree(nullptr), 1);
    EXPECT_EQ(XmlHashMake(nullptr, 3), nullptr);
    VekDestroy(c);
}

TEST(XmlCtxAccessors, BadContextsAnswerNothing)
{
    XmlDestroyCtx(nullptr);
    XmlCtx dead;
    // An all-zero record has no valid magic. The calls below must notice that, or a null context,
    // and answer with null, 0 or an error code.
    memset(&dead, 0, sizeof dead);
    XmlDestroyCtx(&dead);   // magic 0: nothing happens
    EXPECT_EQ(XmlGetEncoding(&dead), nullptr);
    EXPECT_EQ(XmlIsSimple(nullptr), 0u);
    EXPECT_EQ(XmlIsUnicode(&dead), 0u);
    EXPECT_EQ(XmlAccess(nullptr, 1, nullptr), 1u);
    EXPECT_NE(XmlVersion(), nullptr);
}

TEST(XmlCtxAccessors, AccessKindsAreChecked)
{
    Collected k;
    XmlCtx *c = MakeCtx("UTF8", nullptr, &k);
    int err;
    TavStream *s = TavStreamInit(nullptr, &err, nullptr);
    ASSERT_NE(s, nullptr);
    // An unknown access kind is returned as 268 and also sent to the error handler. A null stream
    // gets the same code below, even for a valid kind.
    EXPECT_EQ(XmlAccess(c, 7, s), 268u);
    EXPECT_EQ(k.last, 268u);
    EXPECT_EQ(XmlAccess(c, 3, s), 0u);
    EXPECT_EQ(XmlUrlGetStream(c->url, 3), s);
    EXPECT_EQ(XmlAccess(c, 2, nullptr), 268u);
    // The context still has the stream registered under kind 3, so it is destroyed before the
    // stream.
    VekDestroy(c);
    TavStreamTerm(s);
}

TEST(XmlCtxConvert, IsoTextIntoTheDataEncoding)
{
    // With same set, the result must be the input pointer itself, and nothing is expected in the
    // area. UTF-8 takes this path although the text holds the byte E9.
    struct Row { const char *enc; std::string expect; bool same; };
    const Row rows[] = {
        {"UTF8", "", true},                                  // ASCII-based: the text itself
        {"WE8EBCDIC1047", "\xC1\x51\x40", false},            // "A", e acute, blank
        {"UTF-16", std::string("A\0\xE9\0 \0\0\0", 8), false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.enc);
        XmlCtx *c = MakeCtx(r.enc);
        const char text[] = "A\xE9 ";
        char area[32];
        char *cursor = area;
        size_t remaining = sizeof area;
        char *got = XmlConvert(c, text, &cursor, &remaining);
        ASSERT_NE(got, nullptr);
        if (r.same) {
            EXPECT_EQ(got, text);
        } else {
            // Three characters and the terminator make four units: 4 bytes in EBCDIC, 8 in UTF-16.
            // The EBCDIC row lacks its terminator, so one zero byte is added for the comparison.
            size_t n = strcmp(r.enc, "UTF-16") == 0 ? 8 : 4;
            EXPECT_EQ(Hex(got, n), Hex((r.expect + std::string(n == 4 ? 1 : 0, '\0')).data(), n));
            // The cursor moves on by as much as the remaining size shrinks, terminator included,
            // so a further conversion can continue in the same area.
            EXPECT_EQ(static_cast<size_t>(cursor - area), n);
            EXPECT_EQ(remaining, sizeof area - n);
        }
        VekDestroy(c);
    }
}

TEST(XmlCtxConvert, Utf16AndDataTextToOtherSets)
{
    XmlCtx *u = MakeCtx("UTF-16");
    const uint16_t text[] = {'h', 0xE9, 0x20AC, 0};
    char *s = XmlU2(u, text, u->utf8Lid);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "h\xC3\xA9\xE2\x82\xAC");
    XmlFree(u, s);
    char buf[4];
    // The UTF-8 form takes 1 + 2 + 3 bytes and a terminator, 7 in all, against 4 in the buffer.
    // The answer is null, not a shortened text.
    EXPECT_EQ(XmlU2B(u, buf, sizeof buf, text, u->utf8Lid), nullptr);   // does not fit
    char big[16];
    // ISO-8859-1 has no euro sign, so the conversion puts "?" in its place and still succeeds.
    EXPECT_STREQ(XmlU2B(u, big, sizeof big, text, u->isoLid), "h\xE9?");
    VekDestroy(u);

    XmlCtx *e = MakeCtx("WE8EBCDIC1047");
    s = XmlD2(e, "\xC1\x4C", e->utf8Lid);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "A<");
    XmlFree(e, s);
    EXPECT_STREQ(XmlD2B(e, big, sizeof big, "\xC1\x4C", e->utf8Lid), "A<");
    // Two characters fill the 2 bytes given and leave no room for the terminator, so this must
    // fail as well.
    EXPECT_EQ(XmlD2B(e, buf, 2, "\xC1\x4C", e->utf8Lid), nullptr);
    VekDestroy(e);
}

TEST(XmlCtxEncodings, NamesHandlesAndLanguages)
{
    pdnlLid room;
    EXPECT_EQ(XmlEncoding2Lid("single", &room, nullptr)->csid, PDNL_CSID_US7ASCII);
    EXPECT_EQ(XmlEncoding2Lid("multi", &room, nullptr)->csid, PDNL_CSID_UTF8);
    EXPECT_EQ(XmlEncoding2Lid("Single", &room, nullptr), nullptr);
    // All these spellings, the little-endian one and the lower-case one included, lead to one
    // character set id, and its name comes back as "UTF-16" whichever was used.
    for (const char *n : {"UTF-16", "UTF-16LE", "AL16UTF16", "UTF16", "ucs-2"}) {
        SCOPED_TRACE(n);
        pdnlLid *l = XmlEncoding2Lid(n, &room, nullptr);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->csid, PDNL_CSID_UTF16);
        char name[104];
        EXPECT_STREQ(XmlEncodingLidName(name, l, nullptr), "UTF-16");
    }
    EXPECT_EQ(XmlEncoding2Lid(std::string(120, 'A').c_str(), &room, nullptr), nullptr);

    XmlCtx *c = MakeCtx("UTF8");
    struct Row { const char *tag; bool ok; };
    // Accepted are a known two-letter language, alone or with a hyphen and a known country. An
    // underscore, a third letter, a hyphen with nothing behind it and unknown codes are refused.
    for (const Row &r : {Row{"en", true}, Row{"en-US", true}, Row{"fr-CA", true}, Row{"en_US", false},
                         Row{"eng", false}, Row{"en-", false}, Row{"xx", false}, Row{"en-XX", false}}) {
        SCOPED_TRACE(r.tag);
        EXPECT_EQ(XmlEncLang2Lid(c, r.tag, &room) != nullptr, r.ok);
    }
    VekDestroy(c);
}

TEST(XmlCtxEncodings, SettingTheSameEncodingChangesNothing)
{
    Collected k;
    XmlCtx *c = MakeCtx("UTF8", nullptr, &k);
    // Remembered to show that setting the same encoding under another spelling does not replace
    // the conversion context: the pointer must stay the same.
    pdnluCtx *u = c->uctx;
    EXPECT_EQ(XmlSetEncoding(c, "UTF-8"), 0u);
    EXPECT_EQ(c->uctx, u);
    EXPECT_EQ(XmlSetEncoding(c, "no-such"), 201u);
    EXPECT_EQ(k.last, 201u);
    // The failed change before this must leave the old encoding in force.
    EXPECT_STREQ(XmlGetEncoding(c), "UTF-8");
    EXPECT_EQ(XmlSetEncoding(c, "ISO-8859-1"), 0u);
    EXPECT_EQ(XmlIsSimple(c), 1u);
    EXPECT_NE(c->uctx, nullptr);
    VekDestroy(c);

    c = MakeCtx("UTF-16");
    u = c->uctx;
    pdnlLid le;
    pdnlhLaToId(".AL16UTF16LE", 12, &le, 2, nullptr);
    // The little-endian variant counts as the UTF-16 already set, so both the conversion context
    // and the character set id stay.
    EXPECT_EQ(XmlSetEncodingLid(c, &le), 0u);
    EXPECT_EQ(c->uctx, u);
    EXPECT_EQ(c->dataLid->csid, PDNL_CSID_UTF16);
    VekDestroy(c);
}

TEST(XmlCtxClone, Utf16TwinSharesAndReleasesItsOwnParts)
{
    CountingAlloc a;
    XmlCtx *p = MakeCtx("UTF8", &a);
    ASSERT_NE(p, nullptr);
    // Count with only the parent alive. Destroying the twin must return to exactly this number,
    // and so must a clone that fails.
    long before = a.blocks;
    uint32_t err = 99;
    XmlCtx *c = VekClone(p, "twin", "UTF-16", &err);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(XmlIsUnicode(c), 1u);
    EXPECT_EQ(XmlIsUnicode(p), 0u);
    // Memory and global language data are shared with the parent, while keywords depend on the
    // encoding and have to be separate. The twin goes first, as the parent owns what they share.
    EXPECT_EQ(c->mem, p->mem);
    EXPECT_EQ(c->nlsGlobal, p->nlsGlobal);
    EXPECT_NE(c->kw, p->kw);
    EXPECT_EQ(c->dataLid, &c->dataLidCopy);
    // Its keyword set is UTF-16.
    const uint16_t *xml = VekKwU(c, VEK_KW_S_XML);
    EXPECT_EQ(xml[0], 'x');
    EXPECT_EQ(xml[3], 0);
    VekDestroy(c);
    EXPECT_EQ(a.blocks, before);
    EXPECT_EQ(VekClone(p, "bad", "no-such", &err), nullptr);
    EXPECT_EQ(err, 201u);
    EXPECT_EQ(a.blocks, before);
    VekDestroy(p);
    EXPECT_EQ(a.blocks, 0);
}

TEST(XmlUrl, SplitParseAndCompose)
{
    char buf[XML_URL_MAX];
    XmlUrlParts p;
    ASSERT_EQ(XmlUrlParse("http://u:p@Host:8080/a/b/c.xml;x?q=1#f", buf, &p), 1);
    EXPECT_STREQ(p.scheme, "http");
    EXPECT_STREQ(p.user, "u");
    EXPECT_STREQ(p.password, "p");
    EXPECT_STREQ(p.host, "Host");
    EXPECT_STREQ(p.portText, "8080");
    EXPECT_EQ(p.port, 8080);
    // The path has neither the leading slash nor the file name: "/a/b/c.xml" splits into "a/b" and
    // "c.xml", and the slash is kept only as the absolute flag.
    EXPECT_STREQ(p.path, "a/b");
    EXPECT_STREQ(p.file, "c.xml");
    EXPECT_STREQ(p.params, "x");
    EXPECT_STREQ(p.query, "q=1");
    EXPECT_STREQ(p.fragment, "f");
    EXPECT_EQ(p.absolute, 1);
    EXPECT_EQ(p.access, VEZ_ACC_HTTP);

    struct Row { const char *url; int ok; const char *path; const char *file; int access; int absolute; };
    // Without a scheme the access kind is 0. "HTTP" in capitals gets 1 like "mailto", so scheme
    // names are matched by case, while a "URL:" prefix is skipped. A last segment ".." belongs to
    // the path and not the file, and 65535 is still a valid port.
    const Row rows[] = {
        {"c.xml", 1, nullptr, "c.xml", 0, 0},
        {"a/b/", 1, "a/b", nullptr, 0, 0},
        {"/x", 1, nullptr, "x", 0, 1},
        {"a/..", 1, "a/..", nullptr, 0, 0},
        {"mailto:x", 1, nullptr, "x", 1, 0},
        {"HTTP://h/", 1, nullptr, nullptr, 1, 1},
        {"URL:http://h/x", 1, nullptr, "x", 3, 1},
        {"https://h/p/f", 1, "p", "f", 8, 1},
        {"a b", 0, nullptr, nullptr, 0, 0},
        {"a{b", 0, nullptr, nullptr, 0, 0},
        {"http://@h/x", 0, nullptr, nullptr, 0, 0},
        {"http://h:70000/x", 0, nullptr, nullptr, 0, 0},
        {"http://h:65535/x", 1, nullptr, "x", 3, 1},
        {"x/tavdb/y", 1, "x/tavdb", "y", 6, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.url);
        ASSERT_EQ(XmlUrlParse(r.url, buf, &p), r.ok);
        if (!r.ok) continue;
        // A null in the row means that the part must be missing, which the parser marks with a
        // null pointer and not with an empty string.
        if (r.path) EXPECT_STREQ(p.path, r.path);
        else EXPECT_EQ(p.path, nullptr);
        if (r.file) EXPECT_STREQ(p.file, r.file);
        else EXPECT_EQ(p.file, nullptr);
        EXPECT_EQ(p.access, r.access);
        EXPECT_EQ(p.absolute, r.absolute);
    }
    const char *drive = "C:\\dir\\f.xml";
    ASSERT_EQ(XmlUrlParse(drive, buf, &p), 1);
    // Compares pointers: for a drive path the file part is the caller's own string, which
    // therefore has to outlive p.
    EXPECT_EQ(p.file, drive);
    EXPECT_EQ(p.access, VEZ_ACC_FILE);
    // 9 + 2038 characters make 2047, the longest URL accepted; one more is refused.
    std::string u2047 = "http://h/" + std::string(2038, 'a'), u2048 = u2047 + "a";
    EXPECT_EQ(XmlUrlParse(u2047.c_str(), buf, &p), 1);
    EXPECT_EQ(XmlUrlParse(u2048.c_str(), buf, &p), 0);
    // The IRL variant accepts the blank that XmlUrlParse refuses in the rows above.
    EXPECT_EQ(XmlUrlParseIrl("http://h/a b", buf, &p), 1);

    char out[XML_URL_MAX];
    ASSERT_EQ(XmlUrlParse("http://h/a/b.xml;p?q#f", buf, &p), 1);
    ASSERT_EQ(XmlUrlCompose(&p, out), 1);
    EXPECT_STREQ(out, "http://h/a/b.xml;p?q#f");
    ASSERT_EQ(XmlUrlParse("http://h/", buf, &p), 1);
    ASSERT_EQ(XmlUrlCompose(&p, out), 1);
    // With neither path nor file the final slash is not written back, so this URL does not come
    // out as it went in.
    EXPECT_STREQ(out, "http://h");
    ASSERT_EQ(XmlUrlParse("http://u:pw@h:81/d/", buf, &p), 1);
    ASSERT_EQ(ppucompose(&p, out), 1);
    // Here the slash after "d" stays, since it marks a path without a file; user, password and
    // port come back too.
    EXPECT_STREQ(out, "http://u:pw@h:81/d/");
}
