// Header lists: known-header numbers, limits, folding, the token walk,
// changes that keep what was received, and the gather-write output.
#include "wxht_env.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "iov/writev.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace {

struct List {
    wxmmCtx     *ctx = HtCtx();
    wxuttpl     *pool = wxuttplNew(ctx, 4096);
    wxhthdrListT l;
    explicit List(int isRequest = 1) { wxhthdrInit(&l, pool, ctx, isRequest); }
    int Parse(const std::string &text, uint32_t *left = nullptr)
    {
        uint32_t n = static_cast<uint32_t>(text.size());
        int r = wxhthdrFromBuffer(&l, text.data(), &n);
        if (left) *left = n;
        return r;
    }
    std::vector<std::string> Values()
    {
        std::vector<std::string> v;
        for (wxhthdrItemT *it = l.head; it; it = it->next) v.push_back(S(it->name) + "=" + S(it->value));
        return v;
    }
    std::string Written(wxhtlclT *lcl = nullptr, uint32_t *buffers = nullptr)
    {
        WriteV_Params vec;
        Net_WritevParams_Init(&vec);
        wxhthdrToIovec(&l, lcl, &vec);
        std::string out(vec.nTotalLength, '\0');
        Net_WritevParams_Print(&vec, out.data());
        if (buffers) *buffers = vec.nTotalBuffer;
        Net_WritevParams_Destroy(&vec);
        return out;
    }
};

TEST(WxhthdrNames, KnownNumbersAndLookup)
{
    struct Case {
        const char *name;
        uint32_t    type;
    } cases[] = {
        {"Host", 28},  {"HOST", 28},    {"host", 28}, {"Host ", 28}, {"Content-Length", 18}, {"Quenvar-Control", 10},
        {"SSL-Client-Cert-Chain-3", 53}, {"ssl-client-cert-chain-", 53}, {"SSL-Client-Cert", 53},
        {"x-tavrin-mapped-user-agent", 71}, {"SSL-Client-V-End", 120}, {"Tavrin-Marlpost-Hdr-Inv-Capab", 38},
        {"X-Unknown", 0}, {"", 0}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 0}, {" ", 0},
    };
    for (const Case &c : cases) {
        wxtx n = T(c.name);
        EXPECT_EQ(wxhthdrNameToType(&n), c.type) << c.name;
    }
    EXPECT_EQ(S(wxhthdrTypeToName(61)), "User-Agent");
    EXPECT_EQ(wxhthdrTypeToName(0), nullptr);
    EXPECT_EQ(wxhthdrTypeToName(121), nullptr);
    // Every name maps back to its own number, also in upper and in lower
    // case and with a blank behind it.
    for (uint32_t t = 1; t <= wxhthdrTypeCount; ++t) {
        EXPECT_EQ(wxhthdrNameToType(wxhthdrTypeToName(t)), t) << t;
        const std::string name = S(*wxhthdrTypeToName(t));
        std::string upper = name, lower = name;
        for (char &ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        for (char &ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        for (const std::string &v : {upper, lower, name + " "}) {
            wxtx n = T(v.c_str());
            EXPECT_EQ(wxhthdrNameToType(&n), t) << v;
        }
    }
}

TEST(WxhthdrParse, LimitsAndRefusedLines)
{
    const std::string ok256 = "X-A: " + std::string(251, 'a');       // 256 bytes before LF
    const std::string long257 = "X-A: " + std::string(252, 'a');     // 257
    struct Case {
        std::string text;
        int         result;
        const char *event;   // a report expected in the event log, or null
    } cases[] = {
        {ok256 + "\n\n", 0, nullptr},
        {long257 + "\n\n", 517, "12400"},
        {long257, 517, "12400"},   // refused before its line feed arrives
        {"X-A: a\r\n b" + std::string(260, 'b') + "\r\n\r\n", 517, "12400"},   // the limit covers a folded line
        {"Content-Length: 1\r\nContent-Length: 1\r\n\r\n", 513, "12421"},
        {"NoColonHere\r\n\r\n", 513, "12417"},
        {std::string("X-A: a\0b\r\n\r\n", 12), 513, nullptr},
        {"X-A : a\r\n\r\n", 513, "12417"},     // a blank before the colon (RFC 9112 5.1)
        {"X-A: a\rb\r\n\r\n", 513, "12417"},   // a bare CR
        {"Content-Length: 12abc\r\n\r\n", 513, "12417"},
        {std::string("X-A: a\r\n\t\0b\r\n\r\n", 14), 513, nullptr},   // NUL in a continuation line
        {"X-A: a\x01b\r\n\r\n", 513, "12417"},                  // a control byte
        {"X-A: a\x7f\r\n\r\n", 513, "12417"},
        {"X-Long-Name: abcdefghijkl\x01mnop\r\n\r\n", 513, "12417"},   // ... past the first eight bytes
        {"X-Long-Name: abcdefghijk\x7f\r\n\r\n", 513, "12417"},        // ... first of a later eight
        {"X-A: abcdefgh\x1f\r\n\r\n", 513, "12417"},                  // ... after the last whole eight
        {"X-A: \x80\xff\xa0~ !\x7e\x20 bytes from 0x20 up are text\r\n\r\n", 0, nullptr},
        {"X-A: a\r\n \x1b[2J\r\n\r\n", 513, "12417"},        // ... in a continuation line
        {"X-A: a\r\n b\rc\r\n\r\n", 513, "12417"},           // a bare CR in a continuation line
        {"Host: a\r\nHost: b\r\n\r\n", 513, "12417"},         // two hosts (RFC 9112 3.2)
        {"Host: a\r\nhost: a\r\n\r\n", 513, "12417"},
    };
    for (const Case &c : cases) {
        HtResetEventLog();
        List l;
        EXPECT_EQ(l.Parse(c.text), c.result) << c.text.substr(0, 40);
        if (c.event) {
            EXPECT_NE(HtEventLogText().find(c.event), std::string::npos) << c.text.substr(0, 40);
        }
    }
    // Over the total: 1024 bytes of header lines.
    List l;
    std::string many;
    for (int i = 0; i < 10; ++i) many += "X-B: " + std::string(120, 'x') + "\r\n";
    HtResetEventLog();
    EXPECT_EQ(l.Parse(many + "\r\n"), 518);
    EXPECT_NE(HtEventLogText().find("12401"), std::string::npos);
}

TEST(WxhthdrParse, FoldedValuesAndCounts)
{
    List l;
    uint32_t left = 0;
    EXPECT_EQ(l.Parse("A: a\r\n b\r\nB:c \r\nC:\t d\r\n\r\nbody", &left), 0);
    EXPECT_EQ(left, 4u);
    // A fold is one blank per CR and LF; the value never holds a line end.
    EXPECT_EQ(l.Values(), (std::vector<std::string>{"A=a   b", "B=c ", "C=\t d"}));
    // The same for a fold after a long first line.
    List f;
    EXPECT_EQ(f.Parse("Long: abcdefghijklmnopq\r\n\tr\r\n\r\n", &left), 0);
    EXPECT_EQ(f.Values(), (std::vector<std::string>{"Long=abcdefghijklmnopq  \tr"}));
    // An incomplete line leaves its start; a line feed at the end waits for
    // the next line's first byte.
    List m;
    EXPECT_EQ(m.Parse("A: 1\r\nB: 2", &left), 512);
    EXPECT_EQ(left, 4u);
    EXPECT_EQ(m.Parse("B: 2\r\n", &left), 512);
    EXPECT_EQ(left, 6u);
    EXPECT_EQ(m.Values(), (std::vector<std::string>{"A=1"}));
}

// Whatever ended a line on the wire, the kept line (and so every line
// written from it) ends in CR LF and is one physical line.  A response
// list takes the same forms and turns a bare CR into a blank.
TEST(WxhthdrParse, KeptLinesEndInCrLf)
{
    struct Case {
        int         isRequest;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {1, "A: 1\nB: 2\n\n", {"A: 1\r\n", "B: 2\r\n"}},
        {1, "A: 1\r\nB: 2\n\r\n", {"A: 1\r\n", "B: 2\r\n"}},
        {1, "A: x\n y\r\n\tz\r\n\r\n", {"A: x  y  \tz\r\n"}},
        {1, "A:\r\n v\r\n\r\n", {"A:   v\r\n"}},
        {0, "A: 1\nB: x\ry\r\n\r\n", {"A: 1\r\n", "B: x y\r\n"}},
        {0, "A: x\r\n y\n\n", {"A: x   y\r\n"}},
        // White space before a response field's colon goes (RFC 9112 5.1).
        {0, "X-A : b\r\nX-T\t: t\r\nC \t :\r\n\r\n", {"X-A: b\r\n", "X-T: t\r\n", "C:\r\n"}},
        {0, "A  : x\r\n y\r\n\r\n", {"A: x   y\r\n"}},
    };
    for (const Case &c : cases) {
        List l(c.isRequest);
        ASSERT_EQ(l.Parse(c.text), 0) << c.text;
        std::vector<std::string> got, joined;
        for (wxhthdrItemT *it = l.l.head; it; it = it->next) got.push_back(S(it->line));
        EXPECT_EQ(got, c.lines) << c.text;
        std::string all;
        for (const std::string &x : c.lines) all += x;
        EXPECT_EQ(l.Written(), all + "\r\n") << c.text;
    }
    // The value of a folded line is its text with the fold's line end
    // turned into blanks.
    List f;
    ASSERT_EQ(f.Parse("A: x\n y\r\n\r\n"), 0);
    EXPECT_EQ(f.Values(), (std::vector<std::string>{"A=x  y"}));
    // The mended name is the one the list knows the field by.
    List w(0);
    ASSERT_EQ(w.Parse("Content-Length : 5\r\nX-A\t: b\r\n\r\n"), 0);
    EXPECT_EQ(w.Values(), (std::vector<std::string>{"Content-Length=5", "X-A=b"}));
    EXPECT_EQ(w.l.head->type, wxhtH_ContentLength);
}

TEST(WxhthdrContentLength, SecondOneOnlyRefusedWhileParsing)
{
    List l;
    EXPECT_EQ(l.Parse("Content-Length: 5\r\n\r\n"), 0);
    wxtx v = T("7");
    EXPECT_EQ(wxhthdrAddItem(&l.l, 18, &v, nullptr), 0);
    wxhthdrListT copy;
    wxhthdrInit(&copy, nullptr, l.ctx, 1);
    EXPECT_EQ(wxhthdrDuplicate(&copy, &l.l), 513);
}

struct TokCase {
    const char *value;
    uint32_t    type;       // header type (22 Cookie: raw mode)
    int         result;
    const char *tokens;     // name[=value](delim) ... separated by '|'
};

std::string Tokens(wxhthdrTokenT *t)
{
    std::string s;
    for (; t; t = t->next) {
        if (!s.empty()) s += "|";
        s += S(t->name);
        if (t->value.ptr) s += "=" + S(t->value);
        s += "(" + std::string(t->delim ? std::string(1, static_cast<char>(t->delim)) : "0") + ")";
    }
    return s;
}

TEST(WxhthdrTokens, Walk)
{
    const TokCase cases[] = {
        {"text/html;level=1, image/png", 21, 0, "text/html(0)|level=1(;)|image/png(,)"},
        {"a=1; b", 9, 0, "a=1(0)|b(;)"},
        {"x=\"a,b\"", 9, 0, "x=a,b(0)"},
        {"a = b , c", 9, 0, "a=b(0)|c(,)"},
        {";a,b", 9, 0, "a(;)|b(,)"},
        {"Basic dXNlcjpwYXNz", 8, 0, "Basic(0)|dXNlcjpwYXNz(0)"},
        {"Basic dXNlcnBhc3M=", 8, 0, "Basic(0)|dXNlcnBhc3M=(0)"},
        {"Basic YWI6Y2Q==", 8, 0, "Basic(0)|YWI6Y2Q==(0)"},
        {"Mozilla/4.0 (compatible; MSIE 6.0)", 61, 0, "Mozilla/4.0(0)|(compatible; MSIE 6.0)(0)"},
        {"Mozilla/4.0 (compatible; MSIE 6.0)", 22, 0, "Mozilla/4.0(0)|(compatible(0)|MSIE(;)|6.0)(0)"},
        {"Mozilla (a (b) c", 61, 513, nullptr},
        {"Mozilla (a (b) c", 22, 0, "Mozilla(0)|(a(0)|(b)(0)|c(0)"},
        {"a) b", 61, 513, nullptr},
        {"a=\"x y", 22, 513, nullptr},
        {"q=\"a\\\"b\"", 9, 0, "q=a\\\"b(0)"},
        {"", 9, 0, ""},
    };
    for (const TokCase &c : cases) {
        List l;
        wxtx v = T(c.value);
        wxhthdrItemT *it = nullptr;
        ASSERT_EQ(wxhthdrAddItem(&l.l, c.type, &v, &it), 0);
        wxhthdrTokenT *t = nullptr;
        EXPECT_EQ(wxhthdrGetFirstToken(&l.l, it, &t), c.result) << c.value;
        if (c.tokens) {
            EXPECT_EQ(Tokens(t), c.tokens) << c.value;
        }
        if (c.result) {
            EXPECT_TRUE(it->flags & WXHT_ITEM_RETOKEN);   // parsed again next time
        }
    }
}

TEST(WxhthdrChanges, OriginalsIndexAndOutput)
{
    List l;
    ASSERT_EQ(l.Parse("Host: h\r\nCookie: a=1\r\nX-A: x\r\nCookie: b=2\r\nAccept: */*\r\n\r\n"), 0);
    wxtx nxa = T("x-a");
    wxhthdrItemT *xa = wxhthdrFindItemByName(&l.l, nullptr, &nxa, 0);
    ASSERT_NE(xa, nullptr);
    wxtx v1 = T("one"), v2 = T("two");
    wxhthdrModifyItem(&l.l, xa, &v1, 1, WXHT_MOD_REPLACE, nullptr);
    wxhthdrModifyItem(&l.l, xa, &v2, 1, WXHT_MOD_REPLACE, nullptr);
    EXPECT_EQ(S(xa->value), "two");
    EXPECT_EQ(S(*wxhthdrGetOriValue(xa)), "x");

    // Disabled cookies, a new one added: a find passes over the disabled
    // ones to it and writes nothing in the list, which a complete response
    // shares with the threads that read it at the same time.
    wxhthdrDisableItem(&l.l, 22);
    EXPECT_EQ(wxhthdrFindItemByType(&l.l, 22), nullptr);
    wxtx c = T("c=3");
    wxhthdrItemT *added = nullptr;
    wxhthdrAddItem(&l.l, 22, &c, &added);
    std::vector<unsigned char> before(sizeof l.l);
    memcpy(before.data(), &l.l, sizeof l.l);
    EXPECT_EQ(wxhthdrFindItemByType(&l.l, 22), added);
    EXPECT_EQ(wxhthdrFindItemByType(&l.l, 22), added);
    EXPECT_EQ(memcmp(before.data(), &l.l, sizeof l.l), 0);
    EXPECT_NE(wxhthdrFindOriItemByType(&l.l, 22), added);   // the received one is the original
    EXPECT_EQ(l.Written(), "Host: h\r\nX-A: two\r\nAccept: */*\r\nCookie: c=3\r\n\r\n");
    wxhthdrEnableItem(&l.l, 22);
    EXPECT_EQ(S(wxhthdrFindItemByType(&l.l, 22)->value), "a=1");
}

TEST(WxhthdrOutput, AdjacentLinesShareOneBuffer)
{
    List l;
    ASSERT_EQ(l.Parse("A: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n"), 0);
    uint32_t buffers = 0;
    EXPECT_EQ(l.Written(nullptr, &buffers), "A: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n");
    EXPECT_EQ(buffers, 2u);   // the four received lines, the blank line
    wxtx nb = T("B");
    wxhthdrItemT *b = wxhthdrFindItemByName(&l.l, nullptr, &nb, 0);
    b->flags |= WXHT_ITEM_DISABLED;
    EXPECT_EQ(l.Written(nullptr, &buffers), "A: 1\r\nC: 3\r\nD: 4\r\n\r\n");
    EXPECT_EQ(buffers, 3u);
    // A local set excludes Set-Cookie and brings its own.
    List r(0);
    ASSERT_EQ(r.Parse("Set-Cookie: a=1\r\nDate: x\r\nSet-Cookie: b=2\r\n\r\n"), 0);
    wxhtlclT *lcl = wxhtlclNew(r.ctx);
    wxtx sc = T("mine=1");
    EXPECT_EQ(wxhtlclAddHeaderAndExclude(lcl, 52, &sc, 1), 0);
    EXPECT_EQ(r.Written(lcl), "Date: x\r\nSet-Cookie: mine=1\r\n\r\n");
    EXPECT_EQ(wxhtlclExclude(lcl, 0), 5);
    EXPECT_EQ(wxhtlclExclude(lcl, 121), 5);
    wxtx nsc = T("set-cookie"), nother = T("X-Other");
    EXPECT_EQ(S(wxhtlclGetHeaderValue(lcl, &nsc)), "mine=1");
    EXPECT_EQ(wxhtlclGetHeaderValue(lcl, &nother), nullptr);
}

// A kept head's lines built side by side in one block: found, typed and
// written as lines added one by one are, in one gather buffer rather than
// one a line, and a field changed or disabled afterwards goes out as it
// would from lines of their own.
TEST(WxhthdrOutput, LinesBuiltInOneBlockReadAndGoOutAsAdded)
{
    const std::pair<const char *, const char *> fields[] = {
        {"Content-Length", "1024"}, {"Cache-Control", "max-age=600"}, {"X-Own", ""},
        {"ETag", "\"v1\""},         {"Vary", "Accept"},              {"Server", "o/1"},
        {"X-Seventh", "7"}};
    List one(0), each(0);
    one.l.unindexed = each.l.unindexed = 1;
    char block[256];
    char *room = block;
    for (const auto &[n, v] : fields) {
        const wxtx name = T(n), value = T(v);
        ASSERT_EQ(wxhthdrAddItemByNameAt(&one.l, room, &name, &value, nullptr), wxhtOK) << n;
        ASSERT_EQ(wxhthdrAddItemByName(&each.l, &name, &value, nullptr), wxhtOK) << n;
        room += name.len + value.len + 4;
    }
    EXPECT_EQ(one.Values(), each.Values());
    const std::string head =
        "Content-Length: 1024\r\nCache-Control: max-age=600\r\nX-Own: \r\nETag: \"v1\"\r\nVary: Accept\r\n"
        "Server: o/1\r\nX-Seventh: 7\r\n\r\n";
    uint32_t buffers = 0;
    EXPECT_EQ(one.Written(nullptr, &buffers), head);
    EXPECT_EQ(buffers, 2u);   // the lines, the blank line
    EXPECT_EQ(each.Written(), head);
    EXPECT_EQ(std::string(block, static_cast<size_t>(room - block)), head.substr(0, head.size() - 2));
    for (List *l : {&one, &each}) {
        EXPECT_EQ(S(wxhthdrFindItemByType(&l->l, wxhtH_ETag)->value), "\"v1\"");
        const wxtx v2 = T("\"v2\"");
        wxhthdrItemT *tag = wxhthdrFindItemByType(&l->l, wxhtH_ETag);
        ASSERT_EQ(wxhthdrModifyItem(&l->l, tag, &v2, 1, WXHT_MOD_REPLACE, nullptr), wxhtOK);
        wxhthdrDisableItem(&l->l, wxhtH_Vary);
    }
    EXPECT_EQ(one.Written(), each.Written());
    EXPECT_EQ(one.Written(),
              "Content-Length: 1024\r\nCache-Control: max-age=600\r\nX-Own: \r\nETag: \"v2\"\r\nServer: o/1\r\n"
              "X-Seventh: 7\r\n\r\n");
    const wxtx none = T("");
    EXPECT_EQ(wxhthdrAddItemByNameAt(&one.l, block, &none, &none, nullptr), wxhtInvalid);
}

TEST(WxhthdrCookies, SetRequestCookie)
{
    List l;
    ASSERT_EQ(l.Parse("Cookie: a=1; s=old\r\n\r\n"), 0);
    wxtx n = T("s"), v = T("new");
    wxhthdrSetRequestCookie(&l.l, &n, &v);
    EXPECT_EQ(l.Written(), "Cookie: a=1; s=new\r\n\r\n");
    wxtx n2 = T("t");
    wxhthdrSetRequestCookie(&l.l, &n2, &v);
    EXPECT_EQ(l.Written(), "Cookie: a=1; s=new\r\nCookie: t=new\r\n\r\n");
}

// Setting one cookie keeps the other cookies the client sent in the same
// header, wherever the named one stands in it.
TEST(WxhthdrCookies, SetRequestCookieKeepsTheOthers)
{
    struct Row { const char *sent, *name, *value, *out; } rows[] = {
        {"a=1; s=old; b=2", "s", "new", "a=1; s=new; b=2"},
        {"s=old; b=2", "s", "new", "s=new; b=2"},
        {"a=1; s=old", "s", "new", "a=1; s=new"},
        {"a=1;s=\"o;l,d\";b=2", "s", "x", "a=1;s=x;b=2"},
        {"a=1; s; b=2", "s", "v", "a=1; s=v; b=2"},
        {"a=1; s=old ; b=2", "s", "", "a=1; s= ; b=2"},
        {"as=1; s=old", "s", "n", "as=1; s=n"},
        {"S=1; s=old", "s", "n", "S=1; s=n"},
    };
    for (const Row &r : rows) {
        List l;
        ASSERT_EQ(l.Parse(std::string("Cookie: ") + r.sent + "\r\nHost: h\r\n\r\n"), 0) << r.sent;
        wxtx n = T(r.name), v = T(r.value);
        EXPECT_EQ(wxhthdrSetRequestCookie(&l.l, &n, &v), 0) << r.sent;
        EXPECT_EQ(l.Written(), std::string("Cookie: ") + r.out + "\r\nHost: h\r\n\r\n") << r.sent;
    }
}

// Credentials and cookies never reach the event log, even in lines the
// parser refuses and dumps.
TEST(WxhthdrLog, SecretsStayOutOfTheEventLog)
{
    HtResetEventLog();
    List a, b, c;
    EXPECT_EQ(a.Parse("Authorization Basic c2VjcmV0OnB3\r\n\r\n"), 513);
    EXPECT_EQ(b.Parse("Content-Length: 1\r\nCookie: sid=SECRETSID\r\nCookie sid=SECRETSID2\r\n\r\n"), 513);
    EXPECT_EQ(c.Parse("Authorization: Basic " + std::string(300, 'Q') + "\r\n\r\n"), 517);
    std::string log = HtEventLogText();
    EXPECT_NE(log.find("12417"), std::string::npos);
    EXPECT_NE(log.find("12400"), std::string::npos);
    EXPECT_EQ(log.find("c2VjcmV0OnB3"), std::string::npos) << log;
    EXPECT_EQ(log.find("SECRETSID"), std::string::npos) << log;
    EXPECT_EQ(log.find("QQQQ"), std::string::npos) << log;
}

}  // namespace
