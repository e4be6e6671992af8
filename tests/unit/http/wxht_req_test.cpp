// The request record: the parser fed at every split, the request line,
// method types, the debug switch, URI forms and host, the request written
// for an origin, versions, authorization, user agents, feature masks and
// request bodies.
#include "wxht_env.h"

#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"

namespace {

// The requests every split must parse the same (also the fuzzer's seeds).
const std::vector<std::string> &Requests()
{
    // The order matters: ResultsOfTheTable pairs each entry with a wanted result by index and
    // reads entry 1 for its body and its fold, so a new request also needs a result in the same
    // place. Entries with a zero byte inside carry an explicit length, because a plain literal
    // would end at that byte.
    static const std::vector<std::string> r = {
        "GET /a?b=1 HTTP/1.1\r\nHost: h\r\n\r\n",
        "GET / HTTP/1.1\r\nX-A: a\r\n b\r\nHost: h:8080\r\n\r\nBODY",
        "POST /p HTTP/1.0\nContent-Length: 4\n\nabcd",
        "GET   /x   HTTP/1.1\r\n\r\n",
        "get /lower? http/1.1\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)\r\n\r\n",
        "POST /f HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nCookie: a=1; b=\"x y\"\r\n"
        "Authorization: Basic dXNlcjpwYXNz\r\nQuenvar-Control: H_Req\r\n\r\n",
        "GET http://[::1]:8080/a;p=1?q=2 HTTP/1.1\r\n\r\n",
        std::string(33, 'M') + " / HTTP/1.1\r\n\r\n",
        std::string(32, 'M') + " / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1 \r\n\r\n",
        "GET /\r\n\r\n",
        "GET / Http/1.1\r\n\r\n",
        "GET / HTTP/1.\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n",
        std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 27),
        std::string("GET /\0 HTTP/1.1\r\n\r\n", 19),
        "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
        "GET / HTTP/1.1\r\nX-A: " + std::string(300, 'a') + "\r\n\r\n",
        "GET /" + std::string(300, 'u') + " HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\n" + [] {
            // Nine lines of 5 + 120 + 2 = 127 bytes make 1143 bytes of headers. Each line is far
            // shorter than the 300-byte ones that give 517, so it is their sum that gives 518.
            std::string s;
            for (int i = 0; i < 9; ++i) s += "X-B: " + std::string(120, 'x') + "\r\n";
            return s;
        }() + "\r\n",
        "GET / HTTP/1.1\r\nX-A: a\r\n\tb\r\n c\r\n\r\n",
        "GET / HTTP/1.1\r\n\r\n",
        // Forms a request to an origin must not carry on as they came.
        "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
        "GET / HTTP/1.1\nHost: h\nX-A: a\n b\n\n",
        "GET / HTTP/1.1\r\nHost: h\r\nX-A: a\r\n \x01\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 40\r\n\r\n0\r\n\r\n",
        "GET / HTTP/2.0\r\nHost: h\r\n\r\n",
        "GET http://a/ HTTP/1.1\r\nHost: b\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: h\r\nConnection: close, X-Hop\r\nX-Hop: 1\r\nTE: trailers\r\nUpgrade: h2c\r\n\r\n",
        // Versions are "HTTP/" and one digit each side of the dot, in
        // capitals; the target's form is the front end's to judge.
        "GET /v HTTP/1.10\r\nHost: h\r\n\r\n",
        "GET /v HTTP/01.1\r\nHost: h\r\n\r\n",
        "GET /v HTTP/1.1\t\r\nHost: h\r\n\r\n",
        "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n",
        "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n",
    };
    return r;
}

// What two parses of one text are compared by. The strings are copies, so an outcome stays valid
// when the request or the buffer it was read from is gone.
struct Outcome {
    int                      result = -1;
    // Counted only for result 0 and left at 0 otherwise, so failed parses compare by result,
    // request line parts and headers.
    uint32_t                 consumed = 0;
    std::string              method, uri;
    // The header lines in list order, each with its line end, so a changed order or a differently
    // joined fold makes two outcomes unequal.
    std::vector<std::string> items;
    bool operator==(const Outcome &o) const
    {
        return result == o.result && consumed == o.consumed && method == o.method && uri == o.uri && items == o.items;
    }
};

// Lets EXPECT_EQ print both outcomes readably when they differ.
std::ostream &operator<<(std::ostream &os, const Outcome &o)
{
    os << o.result << " consumed " << o.consumed << " " << o.method << " " << o.uri;
    for (auto &i : o.items) os << " [" << i << "]";
    return os;
}

// Walks the whole header list without looking at the flags of an item, so a disabled line would be
// listed as well. The caller works out consumed, since the two parse entry points are fed
// differently.
Outcome Describe(wxhtreqT *r, int result, uint32_t consumed)
{
    Outcome o;
    o.result = result;
    o.consumed = consumed;
    o.method = S(r->szMethod_wxhtreq);
    o.uri = S(r->uri);
    for (wxhthdrItemT *it = r->headers.head; it; it = it->next) o.items.push_back(S(it->line));
    return o;
}

// Feeds the text in the given pieces the way the front end does: the bytes
// a 512 leaves are kept and fed again with the next piece.
Outcome Feed(const std::string &text, const std::vector<size_t> &cuts)
{
    wxhtreqT *r = wxhtreqNew(HtCtx());
    std::string pending;
    size_t fed = 0, at = 0;
    // The text's end is added as the last cut, so an empty list of cuts feeds everything in one
    // call.
    std::vector<size_t> ends = cuts;
    ends.push_back(text.size());
    int res = 512;
    uint32_t len = 0;
    for (size_t e : ends) {
        // The cuts must ascend and stay within the text, because e - at is unsigned and would wrap
        // for a cut behind the last one.
        pending += text.substr(at, e - at);
        fed += e - at;
        at = e;
        len = static_cast<uint32_t>(pending.size());
        // len goes in as the size of the buffer and comes back as the number of bytes at its end
        // that were not taken.
        res = wxhtreqFromBuffer(r, pending.data(), &len);
        // Any result but 512 is final, so the pieces after it are not fed. A request whose headers
        // end early thus leaves its later body pieces out of fed as well as out of len.
        if (res != 512) break;
        // Keeps just the untaken tail: after "GET / HTTP/1.1\r\nHost: h\r\nAcc" len is 3 and "Acc"
        // goes in front of the next piece.
        pending = pending.substr(pending.size() - len);
    }
    // Bytes fed less bytes left is the same at every split. Entry 1 has 48 bytes: fed whole it
    // leaves 4, giving 44, and fed in pieces it must also come to 44 however much of the body has
    // arrived.
    uint32_t consumed = res == 0 ? static_cast<uint32_t>(fed - len) : 0;
    return Describe(r, res, consumed);
}

TEST(WxhtreqParse, EverySplitParsesTheSame)
{
    for (const std::string &text : Requests()) {
        Outcome whole = Feed(text, {});
        // Cuts after every byte but the last, so each call brings exactly one new byte.
        std::vector<size_t> bytes;
        for (size_t i = 1; i < text.size(); ++i) bytes.push_back(i);
        EXPECT_EQ(Feed(text, bytes), whole) << "byte by byte: " << text.substr(0, 40);
        // Every split starts with a fresh request, so nothing from one attempt can hide a
        // difference in the next.
        for (size_t i = 1; i < text.size(); ++i) EXPECT_EQ(Feed(text, {i}), whole) << "split " << i << ": " << text.substr(0, 40);
    }
}

// Text that is the request's own: the same result, the same lines and the
// same bytes left as a parse that copies; a line that needs no change is
// used where it is, one that is rewritten (a fold, a bare line feed) is
// a line of its own, and the text itself is never written.
TEST(WxhtreqParse, OwnTextParsesTheSameAndKeepsCleanLinesInPlace)
{
    for (const std::string &text : Requests()) {
        Outcome copied = Feed(text, {});
        // The parse gets a copy, so that comparing it with the untouched text afterwards shows any
        // write. The copy has to outlive the checks below, because lines kept in place point into
        // it.
        std::string own = text;
        wxhtreqT *r = wxhtreqNew(HtCtx());
        uint32_t len = static_cast<uint32_t>(own.size());
        const int res = wxhtreqFromOwnBuffer(r, own.data(), &len);
        Outcome o = Describe(r, res, res == 0 ? static_cast<uint32_t>(own.size() - len) : 0);
        EXPECT_EQ(o, copied) << text.substr(0, 40);
        EXPECT_EQ(own, text) << "the text is read only";
        // The checks on where lines lie are for parsed requests; for a refused one the outcome
        // above is enough.
        if (res != 0) continue;
        for (wxhthdrItemT *it = r->headers.head; it; it = it->next) {
            // A line is in place when its pointer falls inside the buffer. For any other line the
            // text taken for comparison stays empty, which can't equal a header line.
            const bool inText = it->line.ptr >= own.data() && it->line.ptr < own.data() + own.size();
            const std::string at = inText ? own.substr(static_cast<size_t>(it->line.ptr - own.data()), it->line.len) : "";
            EXPECT_EQ(inText, at == S(it->line)) << S(it->line);
            // A folded line such as "X-A: a\r\n b" is held as "X-A: a   b" and is not found in the
            // text, so it must lie outside it. A line that is found word for word must lie inside.
            const bool asItCame = text.find(S(it->line)) != std::string::npos;
            EXPECT_EQ(inText, asItCame) << S(it->line);
        }
    }
    // A modification of a line kept in place leaves the text alone.
    std::string own = "GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: a\r\n\r\n";
    // Appending grows the value from "a" to "a,bb". Written in place, the three new bytes would
    // run over the line ends behind it, which the comparison with this copy would show.
    const std::string before = own;
    wxhtreqT *r = wxhtreqNew(HtCtx());
    uint32_t len = static_cast<uint32_t>(own.size());
    ASSERT_EQ(wxhtreqFromOwnBuffer(r, own.data(), &len), 0);
    EXPECT_EQ(wxhtreqModifyHeader(r, wxhtH_UserAgent, "bb", WXHT_MOD_APPEND, ",", 0), 0);
    EXPECT_EQ(S(wxhtreqFindHeader(r, wxhtH_UserAgent)->value), "a,bb");
    EXPECT_EQ(own, before);
}

TEST(WxhtreqParse, ResultsOfTheTable)
{
    // One result for each entry of Requests(), in its order: 0 is a parsed request, 513 a
    // malformed one, 517 a single overlong line (the 300-byte header and the 300-byte target) and
    // 518 too many header bytes together.
    const int want[] = {0, 0, 0, 0, 513, 0, 0, 513, 0, 513, 513, 513, 513, 513, 513, 513, 513, 517, 517, 518, 0, 0,
                        513, 0, 513, 0, 0, 0, 0, 513, 513, 513, 0, 0};
    // Stops the test before the loop could read past the shorter table when a request is added
    // without its result.
    ASSERT_EQ(sizeof want / sizeof want[0], Requests().size());
    for (size_t i = 0; i < Requests().size(); ++i) EXPECT_EQ(Feed(Requests()[i], {}).result, want[i]) << i;
    Outcome o = Feed(Requests()[1], {});
    EXPECT_EQ(o.consumed, Requests()[1].size() - 4);   // the body stays
    // The carriage return and the line feed of a fold each become a blank and the blank that
    // opened the next line stays, which makes three. A fold after a bare line feed gives one blank
    // less.
    EXPECT_EQ(o.items[0], "X-A: a   b\r\n");
}

TEST(WxhtreqParse, IncompleteLinesKeepTheirStart)
{
    wxhtreqT *r = wxhtreqNew(HtCtx());
    std::string t = "GET / HTTP/1.1";
    uint32_t len = static_cast<uint32_t>(t.size());
    EXPECT_EQ(wxhtreqFromBuffer(r, t.data(), &len), 512);
    EXPECT_EQ(len, t.size());   // nothing consumed
    // The byte after the line feed is what tells a finished line from one that is continued, so
    // the parser has to wait for it.
    t = "GET / HTTP/1.1\r\n";   // the line feed last: still nothing consumed
    len = static_cast<uint32_t>(t.size());
    EXPECT_EQ(wxhtreqFromBuffer(r, t.data(), &len), 512);
    EXPECT_EQ(len, t.size());
    // The same request goes on here. As the calls before took nothing, the text has to be given
    // again from its first byte, with the new bytes behind it.
    t = "GET / HTTP/1.1\r\nHost: h\r\nAcc";
    len = static_cast<uint32_t>(t.size());
    EXPECT_EQ(wxhtreqFromBuffer(r, t.data(), &len), 512);
    EXPECT_EQ(len, 3u);   // the count points at "Acc"
}

TEST(WxhtreqParse, MalformedLinesAreReported)
{
    // Clears what earlier tests logged, since an old 12412 would satisfy the search below.
    HtResetEventLog();
    // One byte more than the 32-byte method that entry 8 of Requests() parses.
    EXPECT_EQ(Feed(std::string(33, 'M') + " / HTTP/1.1\r\n\r\n", {}).result, 513);
    EXPECT_NE(HtEventLogText().find("12412"), std::string::npos);
}

// The asterisk form names no resource: OPTIONS alone may use it, and
// another method with it is a malformed request line.
TEST(WxhtreqParse, AsteriskFormOnlyForOptions)
{
    const struct {
        const char *line;
        int         result;
    } rows[] = {{"OPTIONS * HTTP/1.1", 0}, {"GET * HTTP/1.1", 513},   {"HEAD * HTTP/1.1", 513},
                {"options * HTTP/1.1", 513}, {"OPTIONS *x HTTP/1.1", 0}, {"GET /* HTTP/1.1", 0}};
    for (const auto &r : rows) {
        HtResetEventLog();
        EXPECT_EQ(Feed(std::string(r.line) + "\r\nHost: h\r\n\r\n", {}).result, r.result) << r.line;
        // Checks both directions: the event is logged for a refused line and is absent for an
        // accepted one.
        EXPECT_EQ(HtEventLogText().find("12412") != std::string::npos, r.result == 513) << r.line;
    }
}

TEST(WxhtreqMethod, Types)
{
    // Method names are matched in capitals, so "get" and "hEAD" give 0, as does a name without a
    // type of its own such as OPTIONS. A request with no method at all is told apart from these by
    // 0x80.
    struct Case {
        const char *method, *uri;
        uint8_t     type;
    } cases[] = {{"GET", "/a?", 0x3}, {"get", "/a", 0}, {"Get", "/a", 0}, {"POST", "/", 0x4},
                 {"post", "/", 0}, {"hEAD", "/", 0}, {"HEAD", "/", 0x8}, {"PUT", "/", 0x10},
                 {"TRACE", "/", 0x20}, {"PROPFIND", "/", 0x40}, {"OPTIONS", "/", 0}, {nullptr, "/", 0x80}};
    for (const Case &c : cases) {
        wxhtreqT *r = wxhtreqCreate(HtCtx(), c.method, c.uri, 1, 1);
        EXPECT_EQ(wxhtreqGetMethodType(r), c.type) << (c.method ? c.method : "none");
        // Asked again on purpose: the answer must not change once the first call has worked it
        // out.
        EXPECT_EQ(wxhtreqGetMethodType(r), c.type);
    }
}

struct DebugCase {
    const char *uri;
    const char *client;   // null: no address known
    uint32_t    debugOn;
    const char *wantUri;
    uint32_t    wantFlag;
};

// Taking the "XYZ" off the target and setting the flag are separate decisions. With debugOn at 0,
// with a client outside 10.1 or with none known, "/aXYZ" still becomes "/a" but the flag stays 0.
// A target that is nothing but "XYZ" is left as it is.
TEST(WxhtreqDebugSwitch, StrippedAlwaysFlaggedOnlyForThePrivilegedSubnet)
{
    const DebugCase cases[] = {
        {"/aXYZ", "10.1.2.3", 1, "/a", 1},  {"/aXYZ", "10.2.0.1", 1, "/a", 0}, {"/aXYZ", nullptr, 1, "/a", 0},
        {"/aXYZ", "10.1.2.3", 0, "/a", 0},  {"XYZ", "10.1.2.3", 1, "XYZ", 0},  {"/aXY", "10.1.2.3", 1, "/aXY", 0},
        {"/aXYZ", "::1", 1, "/a", 0},
    };
    for (const DebugCase &c : cases) {
        g_htCache.debugOn = c.debugOn;
        wxhtreqT *r = wxhtreqNew(HtCtx());
        // Declared outside the branch so that the address lives through the checks below; the
        // request is given a pointer to it.
        wxnetBinAddrT a;
        if (c.client) {
            a = HtAddr(c.client);
            wxhtreqSetClientAddr(r, &a);
        }
        std::string t = std::string("GET ") + c.uri + " HTTP/1.1\r\n\r\n";
        uint32_t len = static_cast<uint32_t>(t.size());
        ASSERT_EQ(wxhtreqFromBuffer(r, t.data(), &len), 0) << c.uri;
        EXPECT_EQ(S(r->uri), c.wantUri);
        EXPECT_EQ(wxhtreqMQDebug(r), c.wantFlag) << c.uri << " " << (c.client ? c.client : "-");
        EXPECT_EQ(S(wxhtreqGetRequestLine(r)), std::string("GET ") + c.uri + " HTTP/1.1");   // as received
    }
    // The address may also come after the request line.
    wxhtreqT *r = wxhtreqNew(HtCtx());
    std::string t = "GET /aXYZ HTTP/1.1\r\n\r\n";
    uint32_t len = static_cast<uint32_t>(t.size());
    ASSERT_EQ(wxhtreqFromBuffer(r, t.data(), &len), 0);
    // This 0 must not be remembered as the final answer, since the address set next turns the same
    // request's flag to 1.
    EXPECT_EQ(wxhtreqMQDebug(r), 0u);
    wxnetBinAddrT a = HtAddr("10.1.9.9");
    wxhtreqSetClientAddr(r, &a);
    EXPECT_EQ(wxhtreqMQDebug(r), 1u);
    // debugOn is global and was changed by the cases, so it is put back for the tests that follow.
    // The part above relies on the last case having left it at 1.
    g_htCache.debugOn = 1;
}

// The text may be a temporary that is gone when the caller uses the request, which works because
// wxhtreqFromBuffer copies what it keeps; wxhtreqFromOwnBuffer could not be used here. The check
// is an EXPECT because GoogleTest's ASSERT macros can't be used in a function that returns a
// value.
wxhtreqT *Parsed(const std::string &t)
{
    wxhtreqT *r = wxhtreqNew(HtCtx());
    uint32_t len = static_cast<uint32_t>(t.size());
    EXPECT_EQ(wxhtreqFromBuffer(r, t.data(), &len), 0) << t;
    return r;
}

// A header looked for by its type: present, absent, out of the known
// types, without a request, and with its first one disabled (found further
// down, and then at once); and the received one of a type.
TEST(WxhtreqHeaders, FoundByType)
{
    wxhtreqT *r = Parsed("GET / HTTP/1.1\r\nHost: h\r\nCookie: a=1\r\nCookie: b=2\r\n\r\n");
    ASSERT_NE(wxhtreqFindHeader(r, wxhtH_Host), nullptr);
    EXPECT_EQ(S(wxhtreqFindHeader(r, wxhtH_Host)->value), "h");
    EXPECT_EQ(S(wxhtreqFindHeader(r, wxhtH_Cookie)->value), "a=1");
    EXPECT_EQ(wxhtreqFindHeader(r, wxhtH_SetCookie), nullptr);
    EXPECT_EQ(wxhtreqFindHeader(r, 0), nullptr);
    // Type numbers outside 1 to wxhthdrTypeCount must give null instead of reaching past a table
    // kept by type.
    EXPECT_EQ(wxhtreqFindHeader(r, wxhthdrTypeCount + 1), nullptr);
    EXPECT_EQ(wxhtreqFindHeader(nullptr, wxhtH_Host), nullptr);
    // One call takes both Cookie lines out of the lookup, not just the first: the find after it
    // gives null although "b=2" was also received.
    wxhthdrDisableItem(&r->headers, wxhtH_Cookie);
    EXPECT_EQ(wxhtreqFindHeader(r, wxhtH_Cookie), nullptr);
    wxtx c = T("c=3");
    wxhthdrItemT *added = nullptr;
    ASSERT_EQ(wxhthdrAddItem(&r->headers, wxhtH_Cookie, &c, &added), wxhtOK);
    for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(wxhtreqFindHeader(r, wxhtH_Cookie), added) << pass;
    // The received ones: a disabled one still counts, an added one never.
    ASSERT_NE(wxhtreqFindOriHeader(r, wxhtH_Cookie), nullptr);
    EXPECT_EQ(S(wxhtreqFindOriHeader(r, wxhtH_Cookie)->value), "a=1");
    wxtx ua = T("agent");
    // The place for the new item is optional; null is passed when the caller has no use for it.
    ASSERT_EQ(wxhthdrAddItem(&r->headers, wxhtH_UserAgent, &ua, nullptr), wxhtOK);
    EXPECT_NE(wxhtreqFindHeader(r, wxhtH_UserAgent), nullptr);
    EXPECT_EQ(wxhtreqFindOriHeader(r, wxhtH_UserAgent), nullptr);
    EXPECT_EQ(wxhtreqFindOriHeader(r, wxhtH_SetCookie), nullptr);
    EXPECT_EQ(wxhtreqFindOriHeader(r, 0), nullptr);
    EXPECT_EQ(wxhtreqFindOriHeader(r, wxhthdrTypeCount + 1), nullptr);
}

TEST(WxhtreqUri, FormsAndHost)
{
    struct Case {
        const char *uri, *form0, *form1, *path, *query;
    } cases[] = {
        {"http://h:81/a/b?x", "/a/b?x", "/a/b?x", "/a/b", "x"},
        {"/a/b?x", "/a/b?x", "/a/b?x", "/a/b", "x"},
        {"/a/b?", "/a/b?", "/a/b?", "/a/b", ""},
        {"/a/b", "/a/b", "/a/b", "/a/b", "<null>"},
        {"http://h:443", "h:443", "/", "/", "<null>"},
        {"h:443", "h:443", "h:443", "h:443", "<null>"},
    };
    for (const Case &c : cases) {
        wxhtreqT *r = wxhtreqCreate(HtCtx(), "GET", c.uri, 1, 1);
        EXPECT_EQ(S(wxhtreqGetRelativeURI(r, 0)), c.form0) << c.uri;
        EXPECT_EQ(S(wxhtreqGetRelativeURI(r, 1)), c.form1) << c.uri;
        EXPECT_EQ(S(wxhtreqGetRelativeURIOnly(r)), c.path) << c.uri;
        EXPECT_EQ(S(*wxhtreqGetURIQuery(r)), c.query) << c.uri;
    }
    wxhtreqT *a = Parsed("GET http://u.example:8080/x HTTP/1.1\r\nHost: other\r\n\r\n");
    // The host of an absolute target wins over the Host header, which says "other" here.
    EXPECT_EQ(S(wxhtreqGetHostName(a, 0)), "u.example:8080");
    wxtx stored = T("stored:80");
    wxhtreqSetHostName(a, &stored);
    EXPECT_EQ(S(wxhtreqGetHostName(a, 0)), "stored:80");
    // With 1 the stored name is passed over and the host comes from the request itself, so storing
    // a name does not lose the received one.
    EXPECT_EQ(S(wxhtreqGetHostName(a, 1)), "u.example:8080");
    wxhtreqT *o = Parsed("GET /x HTTP/1.1\r\nHost: h.example:81\r\n\r\n");
    EXPECT_EQ(S(wxhtreqGetHostName(o, 0)), "h.example:81");
    // Changing the URI keeps the original when asked and forgets the forms.
    wxtx nu = T("/new?q=1");
    wxhtreqSetURI(o, &nu, 1);
    EXPECT_EQ(S(wxhtreqGetOrigURI(o)), "/x");
    EXPECT_EQ(S(wxhtreqGetRelativeURIOnly(o)), "/new");
    // Worked out from the kept "/x", not from the new URI, even though the relative form of the
    // new one was asked for just before.
    EXPECT_EQ(S(wxhtreqGetOrigRelativeURI(o)), "/x");
}

TEST(WxhtreqToBuffer, RequestForAnOrigin)
{
    // Carries several fields the cache must replace instead of passing on: the transfer coding,
    // the Connection line, a Quenvar-Control and a Surrogate-Capability from the client.
    wxhtreqT *r = Parsed("POST /f HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n"
                         "Quenvar-Control: H_Req, forged\r\nX-A: a\r\n b\r\nSurrogate-Capability: x=\"y\"\r\n\r\n");
    static const char body[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // The 36 bytes of body turn into the Content-Length written below, in place of the chunked
    // coding the client used.
    wxbrBrigadeT *b = wxhtrpbBrigadeInit(body, 36, 0, r->memCtx);
    wxhtreqSetEntityData(r, b, 36);
    uint32_t len = 0;
    // In the calls below, the third argument asks for the absolute form, the fourth for the debug
    // switch and the fifth for "Connection: close". The last two are set only here, where the
    // cache's own Surrogate-Capability and the Quenvar-Control option are written.
    char *out = wxhtreqToBuffer(r, r->memCtx, 0, 0, 0, 1, 1, &len);
    // The text is taken by the returned length, so nothing here depends on a zero at its end.
    std::string s(out, len);
    EXPECT_EQ(s, "POST /f HTTP/1.1\r\nHost: h\r\nX-A: a   b\r\n"
                 "Surrogate-Capability: tvrn=\"marlpost/1.0 Surrogate/1.0 ESI/1.0 ESI-Inline/1.0 ESI-INV/1.0 "
                 "ZEVAVE/2.0.4 ZKV/1.0 POST-Restore/1.0\"\r\n"
                 "Connection: Keep-Alive, Quenvar-Control\r\nContent-Length: 36\r\n\r\n");
    // Without a Host header the request's own version stays; with one and
    // closing, too; the absolute form takes the host.
    g_htNet.osUseHttp11 = 1;
    wxhtreqT *old = Parsed("GET /x HTTP/1.0\r\n\r\n");
    out = wxhtreqToBuffer(old, old->memCtx, 0, 0, 1, 0, 0, &len);
    EXPECT_EQ(std::string(out, len), "GET /x HTTP/1.0\r\nConnection: close\r\n\r\n");
    // A Host header lets the cache write its own version: the 1.0 request goes out as 1.1, while
    // the one above without Host stayed at 1.0.
    wxhtreqT *h = Parsed("GET /x?y HTTP/1.0\r\nHost: h:81\r\n\r\n");
    out = wxhtreqToBuffer(h, h->memCtx, 1, 0, 0, 0, 0, &len);
    EXPECT_EQ(std::string(out, len), "GET http://h:81/x?y HTTP/1.1\r\nHost: h:81\r\nConnection: Keep-Alive\r\n\r\n");
    // The debug switch goes on only for a request that has the flag.
    wxhtreqT *d = wxhtreqCreate(HtCtx(), "GET", "/x", 1, 1);
    // Both the flag and the fourth argument are needed for "/x" to go out as "/xXYZ".
    wxhtreqSetMQDebug(d);
    out = wxhtreqToBuffer(d, d->memCtx, 0, 1, 1, 0, 0, &len);
    EXPECT_EQ(std::string(out, len), "GET /xXYZ HTTP/1.1\r\nConnection: close\r\n\r\n");
}

// What the origin gets is written by the cache: its own length for the
// body (0 for an empty chunked one, whatever length the client wrote
// beside the coding), none of the fields of the client's hop, and no
// line it cannot read as one field.
TEST(WxhtreqToBuffer, FramingAndHopByHopFieldsAreTheCaches)
{
    // bodyLen is the size of the body the cache holds, whatever the request text declares, and
    // written is the exact text expected from it. It must not exceed the 3 bytes of body below.
    struct Row {
        const char *request;
        uint32_t    bodyLen;
        const char *written;
    } rows[] = {
        {"POST /s HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 40\r\n\r\n", 0,
         "POST /s HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n"},
        {"POST /s HTTP/1.1\r\nHost: h\r\nContent-Length: 40\r\nTransfer-Encoding: chunked\r\n\r\n", 3,
         "POST /s HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\nContent-Length: 3\r\n\r\n"},
        {"POST /s HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", 0,
         "POST /s HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n"},
        {"GET /h HTTP/1.1\r\nHost: h\r\nConnection: close, X-Hop, Host\r\nX-Hop: 1\r\nKeep-Alive: 5\r\n"
         "Proxy-Connection: keep-alive\r\nProxy-Authorization: Basic YTpi\r\nTE: trailers\r\nTrailer: X-T\r\n"
         "Upgrade: h2c\r\nX-Stay: 2\r\n\r\n",
         0, "GET /h HTTP/1.1\r\nHost: h\r\nX-Stay: 2\r\nConnection: Keep-Alive\r\n\r\n"},
        {"GET /f HTTP/1.1\nHost: h\nX-A: a\n\tb\n\n", 0,
         "GET /f HTTP/1.1\r\nHost: h\r\nX-A: a \tb\r\nConnection: Keep-Alive\r\n\r\n"},
    };
    static const char body[] = "abc";
    for (const Row &row : rows) {
        wxhtreqT *r = Parsed(row.request);
        // An empty body is left unset. A POST must then still get "Content-Length: 0", while the
        // GET rows get no length at all.
        if (row.bodyLen) wxhtreqSetEntityData(r, wxhtrpbBrigadeInit(body, row.bodyLen, 0, r->memCtx), row.bodyLen);
        uint32_t len = 0;
        char *out = wxhtreqToBuffer(r, r->memCtx, 0, 0, 0, 0, 0, &len);
        // A refused request gives null, from which the string in the next line can't be built.
        ASSERT_NE(out, nullptr) << row.request;
        EXPECT_EQ(std::string(out, len), row.written) << row.request;
    }
    // The client lists the names of two fields that the cache adds itself further down, besides a
    // field of its own that really belongs to the hop.
    wxhtreqT *hop = Parsed("GET / HTTP/1.1\r\nHost: h\r\nConnection: X-Hop, ClientIP, Proxy-Authorization\r\n"
                           "X-Hop: 1\r\nProxy-Authorization: Basic YTpi\r\n\r\n");
    uint32_t len = 0;
    (void)wxhtreqToBuffer(hop, hop->memCtx, 0, 0, 0, 0, 0, &len);
    // Left out only from what was written: the front end still reads the
    // client's own fields.
    EXPECT_NE(wxhtreqFindFirstHeaderByName(hop, "X-Hop"), nullptr);
    EXPECT_NE(wxhtreqFindHeader(hop, wxhtH_ProxyAuthorization), nullptr);
    // The fields the cache adds stay, even under a name the client listed.
    wxhtreqRemoveHeader(hop, wxhtH_ProxyAuthorization);
    // The client's value was removed first, so what is written can only be the cache's. The
    // written text keeps this line and ClientIP but still leaves out X-Hop, which came from the
    // client.
    ASSERT_EQ(wxhtreqAddHeader(hop, wxhtH_ProxyAuthorization, "Basic Y2FjaGU="), 0);
    ASSERT_EQ(wxhtreqAddHeader(hop, wxhtH_ClientIP, "10.0.0.1"), 0);
    char *out = wxhtreqToBuffer(hop, hop->memCtx, 0, 0, 0, 0, 0, &len);
    EXPECT_EQ(std::string(out, len), "GET / HTTP/1.1\r\nHost: h\r\nProxy-Authorization: Basic Y2FjaGU=\r\n"
                                     "ClientIP: 10.0.0.1\r\nConnection: Keep-Alive\r\n\r\n");
    // A value the cache built with a line end in it is not written.
    wxhtreqT *bad = Parsed("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_EQ(wxhtreqAddHeader(bad, wxhtH_Cookie, "a=1\r\nX-Evil: 1"), 0);
    EXPECT_EQ(wxhtreqToBuffer(bad, bad->memCtx, 0, 0, 0, 0, 0, &len), nullptr);
    // len still held the size of the text written before, so 0 shows that a refusal resets it.
    EXPECT_EQ(len, 0u);
    wxhtreqT *sp = Parsed("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    // A blank in the target would split the request line into one part too many, so the request is
    // refused like the value with a line end.
    wxtx uri = T("/a b");
    wxhtreqSetURI(sp, &uri, 0);
    EXPECT_EQ(wxhtreqToBuffer(sp, sp->memCtx, 0, 0, 0, 0, 0, &len), nullptr);
}

TEST(WxhtreqICC, ConsumedAndNeverResent)
{
    // Of two such headers the first gives the value, and reading it hides both from the lookup by
    // type. The second read must therefore answer from what the request remembered.
    wxhtreqT *r = Parsed("GET / HTTP/1.1\r\nHost: h\r\nQuenvar-Control: C_Req, E, 1, 42\r\nQuenvar-Control: x\r\n\r\n");
    EXPECT_EQ(S(wxhtreqGetICCHeader(r)), "C_Req, E, 1, 42");
    EXPECT_EQ(wxhtreqFindHeader(r, 10), nullptr);
    EXPECT_EQ(S(wxhtreqGetICCHeader(r)), "C_Req, E, 1, 42");
    wxhtreqT *n = Parsed("GET / HTTP/1.1\r\n\r\n");
    // Without the header the answer is an empty text, not a null one.
    EXPECT_EQ(S(wxhtreqGetICCHeader(n)), "");
}

TEST(WxhtvsnParse, VersionsAndCompare)
{
    // With prefix 1 the text must be "HTTP/" and a version and then end, so "HTTP/1.1 " fails.
    // With prefix 0 it starts at the digits and may go on, as in "6.0; Win". The prefix may be all
    // capitals or all small letters but not mixed, and "10.20" passes here although a request line
    // takes one digit each side.
    struct Case {
        const char *text;
        int         prefix, result;
        uint32_t    major, minor;
    } cases[] = {
        {"HTTP/1.1", 1, 0, 1, 1},   {" HTTP/1.1", 1, 0, 1, 1},  {"http/1.1", 1, 0, 1, 1}, {"Http/1.1", 1, 9, 0, 0},
        {"HTTP/1.", 1, 9, 0, 0},    {"HTTP/1.1 ", 1, 9, 0, 0},  {"HTTP/1", 1, 9, 0, 0},   {"", 1, 9, 0, 0},
        {"HTTP/10.20", 1, 0, 10, 20}, {"5.5;", 0, 0, 5, 5},     {"6.0; Win", 0, 0, 6, 0}, {"x", 0, 9, 0, 0},
    };
    for (const Case &c : cases) {
        wxhtvsnT v;
        EXPECT_EQ(wxhtvsnFromBuffer(&v, c.text, static_cast<uint32_t>(strlen(c.text)), c.prefix), c.result) << c.text;
        EXPECT_EQ(v.present, c.result == 0 ? 1u : 0u);
        // After a failure only the result and the present flag are checked, so the numbers of such
        // a version are not to be relied on.
        if (!c.result) {
            EXPECT_EQ(v.major * 100 + v.minor, c.major * 100 + c.minor) << c.text;
        }
    }
    wxhtvsnT v11 = {1, 1, 1}, v09 = {1, 0, 9};
    EXPECT_EQ(wxhtvsnCmp(&v11, 10), 1);
    EXPECT_EQ(wxhtvsnCmp(&v11, 11), 0);
    EXPECT_EQ(wxhtvsnCmp(&v11, 9), 1);
    EXPECT_EQ(wxhtvsnCmp(&v09, 10), -1);
    EXPECT_EQ(wxhtvsnCmp(&v11, 12), 1);
    char buf[32];
    g_htNet.osUseHttp11 = 0;
    // Without a version the global setting picks the text. The result is its length without the
    // closing zero: 3 for "1.0".
    EXPECT_EQ(wxhtvsnToBuffer(nullptr, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "1.0");
    g_htNet.osUseHttp11 = 1;
    EXPECT_EQ(wxhtvsnToBuffer(nullptr, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "1.1");
}

TEST(WxhtauParse, SchemesAndUserNames)
{
    // complete tells whether the parts a scheme needs are there, not whether they decode: "Basic
    // dX!lcjpwYXNz" is complete and still has no user. A Digest header gives its user name even
    // when other parts are missing, and the first username wins over a repeated one.
    struct Case {
        const char *value;   // null: no header
        uint32_t    scheme, complete;
        const char *user;
    } cases[] = {
        {"Basic dXNlcjpwYXNz", 1, 1, "user"},
        {"basic dXNlcg==", 1, 1, "user"},                   // no ':' gives the whole text
        {"Basic", 1, 0, ""},
        {"Basic dXNlcjpwYXN", 1, 1, ""},                   // not a multiple of 4
        {"Basic dX!lcjpwYXNz", 1, 1, ""},                  // not Base64
        {"Digest realm=\"r\", username=\"u\", uri=\"/\", nonce=\"n\", response=\"x\"", 3, 1, "u"},
        {"Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/\", response=\"x\", username=\"v\"", 3, 1, "u"},
        {"Digest username=\"u\", realm", 3, 0, "u"},
        {"Digest username=\"u\"", 3, 0, "u"},
        {"Bearer abc", 4, 0, ""},
        {nullptr, 0, 0, ""},
    };
    for (const Case &c : cases) {
        wxhtreqT *r = wxhtreqCreate(HtCtx(), "GET", "/", 1, 1);
        if (c.value) wxhtreqAddHeader(r, 8, c.value);
        // The result is null when there is no such header, and wxhtauGetUsername must answer that
        // with an empty name.
        wxhtauT *au = wxhtreqGetAU(r, nullptr);
        EXPECT_EQ(au ? au->scheme : 0u, c.scheme) << (c.value ? c.value : "none");
        EXPECT_EQ(au ? au->complete : 0u, c.complete) << (c.value ? c.value : "none");
        char buf[64];
        EXPECT_STREQ(wxhtauGetUsername(au, buf, sizeof buf), c.user) << (c.value ? c.value : "none");
    }
    // Credentials too long for the work buffer are refused before decoding.
    std::string big = "Basic " + std::string(4000, 'Q');
    wxhtreqT *r = wxhtreqCreate(HtCtx(), "GET", "/", 1, 1);
    wxhtreqAddHeader(r, 8, big.c_str());
    char buf[64];
    EXPECT_STREQ(wxhtauGetUsername(wxhtreqGetAU(r, nullptr), buf, sizeof buf), "");
    // A user name longer than the buffer is cut.
    wxhtreqT *s = wxhtreqCreate(HtCtx(), "GET", "/", 1, 1);
    wxhtreqAddHeader(s, 8, "Basic YWJjZGVmZ2g6eA==");   // abcdefgh:x
    // Four bytes hold three characters and the closing zero, so "abcdefgh" becomes "abc".
    char small[4];
    EXPECT_STREQ(wxhtauGetUsername(wxhtreqGetAU(s, nullptr), small, sizeof small), "abc");
}

TEST(WxhtuaParse, Classification)
{
    // The version comes from the MSIE part when there is one and otherwise from the Mozilla part,
    // as in 5.0 for the X11 row. An unclosed parenthesis leaves the browser, version and platform
    // at 0 although the header counts as parsed.
    struct Case {
        const char *ua;
        uint32_t    parsed, browser, major, minor, platform;
        int         buggy;
    } cases[] = {
        {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", 1, 1, 6, 0, 1, 0},
        {"Mozilla/5.0 (X11; Linux x86_64)", 1, 2, 5, 0, 4, 0},
        {"Mozilla/4.0 (compatible; Java/1.4)", 1, 4, 4, 0, 0, 0},
        {"Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)", 1, 1, 5, 5, 1, 1},
        {"Mozilla/4.0 (compatible; MSIE 5.50; SunOS)", 1, 1, 5, 50, 3, 1},
        {"Mozilla/4.0 (compatible; MSIE 5.0)", 1, 1, 5, 0, 0, 0},
        {"Nokia UP.Browser/6.2", 1, 3, 0, 0, 0, 0},
        {"Opera/9.0", 1, 0, 0, 0, 0, 0},
        {"Mozilla/4.0 (unbalanced", 1, 0, 0, 0, 0, 0},
        {nullptr, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        wxhtreqT *r = wxhtreqCreate(HtCtx(), "GET", "/", 1, 1);
        if (c.ua) wxhtreqAddHeader(r, 61, c.ua);
        // Unlike wxhtreqGetAU, this gives a record even without a header; parsed is then 0.
        wxhtuaT *ua = wxhtreqGetUA(r);
        const char *what = c.ua ? c.ua : "none";
        EXPECT_EQ(ua->parsed, c.parsed) << what;
        EXPECT_EQ(wxhtuaGetBrowser(ua), c.browser) << what;
        // The minor number is kept as written, not as a fraction: "5.5" compares as 505 and "5.50"
        // as 550, and both are expected to be buggy.
        EXPECT_EQ(wxhtuaGetBrowserVsn(ua)->major * 100 + wxhtuaGetBrowserVsn(ua)->minor, c.major * 100 + c.minor) << what;
        EXPECT_EQ(wxhtuaGetPlatform(ua), c.platform) << what;
        EXPECT_EQ(wxhtuaIsBuggyBrowser(ua), c.buggy) << what;
    }
    EXPECT_EQ(wxhtuaIsBuggyBrowser(nullptr), 0);
}

TEST(WxhtfmFeatures, MasksAndTests)
{
    // ESI/1.0 gives 0x4 in either case of letters, and a token that is not known sets the top bit:
    // "esi/1.0 Foo/1" is 0x80000004. Blanks alone and the empty text give 0.
    struct Case {
        const char *text;
        uint32_t    mask;
    } cases[] = {
        {"ESI/1.0 ZEVAVE/2.0.4", 0x3c}, {"esi/1.0 Foo/1", 0x80000004u}, {"   ", 0}, {"", 0},
        {"tvrn=\"marlpost/1.0 Surrogate/1.0\"", 0x80000003u}, {"\"ZKV/1.0\" POST-Restore/1.0", 0x20000000},
    };
    for (const Case &c : cases) {
        // The function takes text it may write to, so each case gets its own copy instead of the
        // literal.
        std::string copy = c.text;
        EXPECT_EQ(wxhtfmGetFeatures(copy.data()), c.mask) << c.text;
    }
    // Every mask contains the empty one, so asking for 0 gives 1. The variant below says no to an
    // empty question, for callers that need at least one feature to be present.
    EXPECT_EQ(wxhtfmContain(0x3c, 0), 1);
    EXPECT_EQ(wxhtfmNonEmptyContain(0x3c, 0), 0);
    EXPECT_EQ(wxhtfmNonEmptyContain(0x3c, 0xc), 1);
    EXPECT_EQ(wxhtfmOverlap(0x3, 0x4), 0);
    EXPECT_EQ(wxhtfmEqual(0x3, 0x3), 1);
    wxhtreqT *r = Parsed("GET / HTTP/1.1\r\nSurrogate-Capability: tvrn=\"ESI/1.0 ZEVAVE/2.0.4\"\r\n\r\n");
    // Read through the header, the value gives 0x3c without the top bit, which the raw text with
    // "tvrn=" in front sets in the table above.
    EXPECT_EQ(wxhtreqGetSurrogateCapabilityFeatures(r), 0x3cu);
    EXPECT_EQ(wxhtreqIsFromMarlpost(r), 1);
}

// The data length of each bucket in order, which shows where a body was split and not just how
// long it is.
std::vector<uint32_t> Buckets(wxbrBrigadeT *b)
{
    std::vector<uint32_t> v;
    for (wxbrBucketT *k = wxbrGetBucketF(globalBrigadeCtx, b, nullptr, nullptr, wxbrBktFirst, WXMM_COMMENT); k;
         k = wxbrGetBucketF(globalBrigadeCtx, b, k, nullptr, wxbrBktNext, WXMM_COMMENT))
        v.push_back(k->nDataLen);
    return v;
}

char AfterData(wxbrBrigadeT *b)
{
    // Reads the byte right behind the last bucket's data. The brigade must have a bucket, which is
    // why even an empty body is expected to hold one of length 0.
    wxbrBucketT *k = wxbrGetBucketF(globalBrigadeCtx, b, nullptr, nullptr, wxbrBktLast, WXMM_COMMENT);
    return k->pData[k->nDataOffset + k->nDataLen];
}

TEST(WxhtrpbBodies, BuffersAndTheTrailingZero)
{
    const uint32_t D = wxhtrpbBufferSize();
    // The sizes below are written out for 64-byte buffers, so any other size ends the test here.
    ASSERT_EQ(D, 64u);
    std::string data(200, 'd');
    wxbrBrigadeT *e = wxhtrpbBrigadeInit(nullptr, 0, 0, HtCtx());
    EXPECT_EQ(Buckets(e), (std::vector<uint32_t>{0}));
    EXPECT_EQ(AfterData(e), '\0');
    wxbrBrigadeT *a = wxhtrpbBrigadeInit(data.data(), 10, 50, HtCtx());
    EXPECT_EQ(Buckets(a), (std::vector<uint32_t>{10}));
    wxhtrpbBrigadeAppend(a, data.data(), 54);   // exactly the rest of the buffer
    // 10 + 54 fills the 64 bytes exactly and leaves no room for the closing zero, so an empty
    // second bucket carries it.
    EXPECT_EQ(Buckets(a), (std::vector<uint32_t>{64, 0}));
    EXPECT_EQ(wxhtrpbBrigadeLength(a), 64u);
    EXPECT_EQ(AfterData(a), '\0');
    wxbrBrigadeT *m = wxhtrpbBrigadeInit(data.data(), 150, 0, HtCtx());
    EXPECT_EQ(Buckets(m), (std::vector<uint32_t>{64, 64, 22}));
    wxhtrpbBrigadeAppend(m, data.data(), 100);
    // The append first fills the open bucket, 22 + 42 = 64, and the other 58 bytes go into a new
    // one.
    EXPECT_EQ(Buckets(m), (std::vector<uint32_t>{64, 64, 64, 58}));
    EXPECT_EQ(AfterData(m), '\0');
    // The body log tells sizes, never bytes.
    HtResetEventLog();
    wxbrBrigadeT *s = wxhtrpbBrigadeInit("pw=SECRETPW", 11, 11, HtCtx());
    wxhtrpbBrigadeLogPostBody(s);
    EXPECT_EQ(HtEventLogText().find("SECRETPW"), std::string::npos);
}

TEST(WxhturlMore, TextFormsFileExtAndHost)
{
    // The extension runs from a dot to the end of the path, so "/a.b/c" gives "b/c", slash
    // included. The query is left out: "/x/y.html?z.q" gives "html".
    struct Case {
        const char *text, *ext;
    } cases[] = {{"/a.b/c", "b/c"}, {"/a/b.", ""}, {"/a/b", ""}, {"/x/y.html?z.q", "html"}};
    for (const Case &c : cases) {
        wxhturlT u;
        // The record must be zeroed first, since the parser keeps a record that is already marked
        // as parsed and would take leftover bytes for that.
        memset(&u, 0, sizeof u);
        wxtx t = T(c.text);
        ASSERT_EQ(wxhturlParseF(&u, 0, &t), 1);
        EXPECT_EQ(S(*wxhturlGetFileExt(&u)), c.ext) << c.text;
    }
    wxhturlT u;
    memset(&u, 0, sizeof u);
    wxtx t = T("/x?y");
    ASSERT_EQ(wxhturlParseF(&u, 0, &t), 1);
    char buf[64];
    EXPECT_EQ(std::string(buf, wxhturlToBuffer(&u, buf, 0)), "/x?y");
    wxtx h = T("[::1]:8080");
    wxhturlReplaceHost(&u, &h);
    // The new host turns "/x?y" into an absolute URL, and its length follows: "http" 4, "://" 3,
    // "[::1]:8080" 10 and "/x?y" 4 make 21.
    EXPECT_EQ(u.computedLen, 4u + 3u + 10u + 4u);
    EXPECT_EQ(std::string(buf, wxhturlToBuffer(&u, buf, 0)), "http://[::1]:8080/x?y");
    wxtx other = T("https://h/p");
    EXPECT_EQ(wxhturlParseF(&u, 0, &other), 1);   // parsed already: kept
    EXPECT_EQ(S(*wxhturlGetHost(&u)), "[::1]:8080");
    wxhturlT v;
    memset(&v, 0, sizeof v);
    wxtx six = T("http://[2001:db8::1]/a");
    ASSERT_EQ(wxhturlParseToMemctx(&v, HtCtx(), &six), 1);
    wxtx name, port;
    wxhturlParseHost(&name, &port, wxhturlGetHost(&v));
    // The colons inside the brackets belong to the address and do not start a port; the brackets
    // stay part of the name.
    EXPECT_EQ(S(name), "[2001:db8::1]");
    EXPECT_EQ(port.len, 0u);
}

}  // namespace
