// Response records: the status line and header block parsed the same at
// every split, what a record holds and writes back, substitute status and
// local headers, duplication, chunk-size lines at every split, and the
// status table.
#include "wxht_env.h"

#include "iov/writev.h"
#include "memmgr/wxmm.h"

namespace {

// Feeds text as the origin side does: each call gets the bytes kept from
// the last 512 followed by the next piece.  The result, and with 0 the
// number of body bytes in the last buffer.
int Feed(wxhtresT *r, const std::string &text, const std::vector<size_t> &cuts, uint32_t *consumed = nullptr)
{
    std::string pending;
    size_t at = 0;
    int res = wxhtIncomplete;
    std::vector<size_t> ends = cuts;
    ends.push_back(text.size());
    for (size_t e : ends) {
        if (e <= at) continue;
        pending.append(text, at, e - at);
        at = e;
        res = wxhtresFromBuffer(r, WXHT_SRV_COMPOSE, pending.data(), static_cast<uint32_t>(pending.size()));
        if (res != wxhtIncomplete) break;
        pending.erase(0, pending.size() - wxhtresGetUnprocessedLength(r));
    }
    // The bytes taken up to the blank line: what was fed less the body
    // bytes left in the last buffer.
    if (consumed) *consumed = res == wxhtOK ? static_cast<uint32_t>(at - wxhtresGetUnprocessedLength(r)) : 0;
    return res;
}

std::string Head(wxhtresT *r, wxhtlclT *lcl = nullptr)
{
    uint32_t n = 0;
    char *p = wxhtresToBuffer(HtCtx(), r, lcl, nullptr, &n);
    return std::string(p, n);
}

// Everything a parse leaves that a caller reads.
std::string Fingerprint(wxhtresT *r, int res, uint32_t consumed)
{
    if (res == wxhtOK) {
        EXPECT_EQ(wxhtresGetOriginalHeaderLength(r), consumed);
    }
    std::string f = std::to_string(res) + "|" + std::to_string(r->status) + "|" + S(r->reason) + "|" +
                    std::to_string(r->version.major) + "." + std::to_string(r->version.minor) + "|" +
                    std::to_string(consumed) + "|" +
                    std::to_string(wxhtresGetContentLength(r)) + "|" + std::to_string(wxhtresDv(r)->bIsChunked) + "|";
    for (wxhthdrItemT *it = r->headers.head; it; it = it->next)
        f += S(it->name) + "=" + S(it->value) + ((it->flags & WXHT_ITEM_DISABLED) ? "(off)" : "") + ";";
    if (res == wxhtOK) f += "|" + Head(r);
    return f;
}

const char *const kResponses[] = {
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: 5\r\n"
    "Cache-Control: private, max-age=60\r\nSet-Cookie: a=1; path=/\r\nServer: Apache\r\n\r\nhello",
    "HTTP/1.0 404\r\nX-A: b\r\n\r\n",
    "HTTP/1.1 200 Fine Thanks\nFolded: a\n  b\nETag: \"x\"\n\nbody",
    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n",
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 12\r\n\r\n1a;x\r\n",
    "HTTP/1.1 304 Not Modified\r\nSurrogate-Control: content=\"ESI/1.0\", max-age=300+60\r\n"
    "Quenvar-Control: H_Res_Reg\r\nTavrin-Marlpost-Kiba: authentication-cookie=A\r\n\r\n",
    "  HTTP/1.1   201   Created here  \r\nContent-Length: 0\r\n\r\n",
    "HTTP/1.1 abc\r\nX: y\r\n\r\n",
    "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n",
};

TEST(WxhtresParse, EverySplitAndEveryByteParsesTheSame)
{
    for (const char *text : kResponses) {
        std::string t = text;
        wxhtresT *whole = wxhtresNew(HtCtx());
        uint32_t left = 0;
        int r = Feed(whole, t, {}, &left);
        std::string want = Fingerprint(whole, r, left);
        for (size_t k = 1; k < t.size(); ++k) {
            wxhtresT *split = wxhtresNew(HtCtx());
            int r2 = Feed(split, t, {k}, &left);
            EXPECT_EQ(Fingerprint(split, r2, left), want) << "split at " << k << " of " << t;
        }
        std::vector<size_t> bytes;
        for (size_t k = 1; k < t.size(); ++k) bytes.push_back(k);
        wxhtresT *one = wxhtresNew(HtCtx());
        int r3 = Feed(one, t, bytes, &left);
        EXPECT_EQ(Fingerprint(one, r3, left), want) << "byte by byte: " << t;
    }
}

TEST(WxhtresParse, WhatARecordHolds)
{
    struct Case {
        const char *text;
        int         result;
        uint32_t    status;
        const char *reason;
        const char *written;   // the head written back, when parsed
        uint32_t    originLen;
    } cases[] = {
        // Only the status line: a header byte must follow it.
        {"HTTP/1.0 404\r\n", 512, 0, "", nullptr, 0},
        {"HTTP/1.0 404\r\n\r\n", 0, 404, "", "HTTP/1.0 404\r\n\r\n", 16},
        // A status is three digits from 100 to 599; nothing else is one.
        {"HTTP/1.1 -5 Odd\r\n\r\n", 513, 0, "", nullptr, 0},
        {"HTTP/1.1 1000 Four\r\n\r\n", 513, 0, "", nullptr, 0},
        {"HTTP/1.1 20 Two\r\n\r\n", 513, 0, "", nullptr, 0},
        {"HTTP/1.1 999 Nine\r\n\r\n", 513, 0, "", nullptr, 0},
        {"HTTP/1.1 600 Six\r\n\r\n", 513, 0, "", nullptr, 0},
        {"HTTP/1.1 099 Zero\r\n\r\n", 513, 0, "", nullptr, 0},
        {"HTTP/1.1 +20 Plus\r\n\r\n", 513, 0, "", nullptr, 0},
        {"HTTP/1.1 2x0 Mixed\r\n\r\n", 513, 0, "", nullptr, 0},
        {"HTTP/1.1 100 Continue\r\n\r\n", 0, 100, "Continue", "HTTP/1.1 100 Continue\r\n\r\n", 25},
        {"HTTP/1.1 599 Last\r\n\r\n", 0, 599, "Last", "HTTP/1.1 599 Last\r\n\r\n", 21},
        // Version numbers wider than any real status line are written back whole.
        {"HTTP/4294967295.12345 200 Wide\r\n\r\n", 0, 200, "Wide", "HTTP/4294967295.12345 200 Wide\r\n\r\n", 34},
        {"HTTP/1.1 abc\r\n\r\n", 513, 0, "", nullptr, 0},
        {"HTTP/1.1\r\n\r\n", 513, 0, "", nullptr, 0},
        {"Http/1.1 200 OK\r\n\r\n", 513, 0, "", nullptr, 0},
        {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody", 0, 200, "OK", "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n", 25},
        // A length that cannot frame the body fails the response.
        {"HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", 513, 200, "OK", nullptr, 39},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", 513, 200, "OK", nullptr, 0},
    };
    for (const Case &c : cases) {
        HtResetEventLog();
        wxhtresT *r = wxhtresNew(HtCtx());
        std::string t = c.text;
        int res = wxhtresFromBuffer(r, WXHT_SRV_COMPOSE, t.data(), static_cast<uint32_t>(t.size()));
        EXPECT_EQ(res, c.result) << c.text;
        if (res == 513 && c.status == 0) {
            EXPECT_NE(HtEventLogText().find("Malformed response header"), std::string::npos);
        }
        if (res != 0) continue;
        EXPECT_EQ(r->status, c.status) << c.text;
        EXPECT_EQ(S(r->reason), c.reason) << c.text;
        EXPECT_EQ(Head(r), c.written) << c.text;
        EXPECT_EQ(wxhtresGetOriginalHeaderLength(r), c.originLen) << c.text;
    }
}

TEST(WxhtresWrite, SubstituteStatusAndLocalHeaders)
{
    wxhtresT *r = wxhtresNew(HtCtx());
    std::string t = "HTTP/1.1 200 Ok\r\nContent-Length: 1000\r\nETag: \"e\"\r\nQuenvar-Control: C_Req_Esi\r\n\r\n";
    ASSERT_EQ(wxhtresFromBuffer(r, WXHT_SRV_RECORD, t.data(), static_cast<uint32_t>(t.size())), 0);
    EXPECT_EQ(S(wxhtresGetICCHeader(r)), "C_Req_Esi");
    wxhtlclT *lcl = wxhtresNewLocalHeaders(HtCtx());
    wxtx reason = T("Partial content");
    wxhtresSetLocalFields(lcl, 206, &reason);
    wxhtresRemoveContentLength(r);
    wxhtresModifyLocalContentLength(lcl, 100);
    // The cached record keeps its own status; the inter-cache header read
    // from it is never passed on.
    EXPECT_EQ(Head(r, lcl), "HTTP/1.1 206 Partial content\r\nETag: \"e\"\r\nContent-Length: 100\r\n\r\n");
    EXPECT_EQ(wxhtresGetStatusCode(r), 200u);
    EXPECT_EQ(Head(r), "HTTP/1.1 200 Ok\r\nETag: \"e\"\r\n\r\n");
    EXPECT_EQ(wxhtresStatusLinePrintSz(r, lcl), 15u + 24u);

    // A composed response: fields, then headers one by one.
    wxhtresT *c = wxhtresNew(HtCtx());
    wxtx nf = T("Not Found");
    wxhtresSetFields(c, nullptr, 404, &nf);
    wxtx v = T("text/html");
    wxhtresAddHeader(c, wxhtH_ContentType, &v);
    // A head larger than the stack buffer of the status line.
    std::string extra(600, 'x');
    uint32_t n = 0;
    char *p = wxhtresToBuffer(HtCtx(), c, nullptr, extra.c_str(), &n);
    EXPECT_EQ(std::string(p, n), "HTTP/1.1 404 Not Found\r\n" + extra + "Content-Type: text/html\r\n\r\n");
}

// The status line as written for the versions and codes a record can
// hold, each within the room its print size promises.
TEST(WxhtresWrite, StatusLineOfEveryWidth)
{
    struct Case {
        uint32_t major, minor, code;
        const char *reason, *line;
    } const cases[] = {
        {1, 0, 200, "OK", "HTTP/1.0 200 OK"},
        {1, 1, 0, "", "HTTP/1.1 0"},
        {1, 1, 999, "", "HTTP/1.1 999"},
        {12, 345, 4294967295u, "Odd reason", "HTTP/12.345 4294967295 Odd reason"},
        {4294967295u, 4294967295u, 4294967295u, "R", "HTTP/4294967295.4294967295 4294967295 R"},
    };
    for (const Case &c : cases) {
        wxhtresT *r = wxhtresNew(HtCtx());
        wxtx reason = T(c.reason);
        wxhtresSetFields(r, nullptr, c.code, &reason);
        r->version.major = c.major;
        r->version.minor = c.minor;
        const uint32_t room = wxhtresStatusLinePrintSz(r, nullptr);
        std::string buf(room, '#');
        wxtx b = {room, buf.data()};
        const uint32_t n = wxhtresStatusLineToBuffer(r, nullptr, &b, 1);
        EXPECT_EQ(std::string(buf.data(), n), std::string(c.line) + "\r\n") << c.line;
        EXPECT_LE(n, room) << c.line;
        wxhtresDelete(r);
    }
}

TEST(WxhtresDuplicate, OwnCopiesOfLinesAndValues)
{
    wxhtresT *src = wxhtresNew(HtCtx());
    std::string t = "HTTP/1.1 200 OK\r\nSet-Cookie: s=1; path=/p\r\nSurrogate-Control: max-age=30, no-store\r\n"
                    "Server: Apache\r\n\r\n";
    ASSERT_EQ(wxhtresFromBuffer(src, WXHT_SRV_COMPOSE, t.data(), static_cast<uint32_t>(t.size())), 0);
    wxhtresT *dup = wxhtresNew(HtCtx());
    ASSERT_EQ(wxhtresDuplicate(dup, src), 0);
    EXPECT_EQ(Head(dup), Head(src));
    wxhtresCookieT *c = wxhtresLookupSetCookie(dup, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(S(c->name), "s");
    EXPECT_EQ(S(c->path), "/p");
    EXPECT_NE(c, wxhtresLookupSetCookie(src, nullptr));
    const wxhthdrItemT *line = wxhtresFindHeader(dup, wxhtH_SetCookie);
    EXPECT_TRUE(c->name.ptr >= line->line.ptr && c->name.ptr < line->line.ptr + line->line.len);
    ASSERT_NE(wxhtresGetSurrogateControlMaxAge(dup), nullptr);
    EXPECT_EQ(wxhtresGetSurrogateControlMaxAge(dup)->seconds, 30);
    // Mode 2: the Server value is taken as it is, not composed again.
    EXPECT_EQ(S(wxhtresGetOrigServerHdr(dup)), S(wxhtresFindHeader(src, wxhtH_Server)->value));
    // A status line wider than any real one is copied whole (it once
    // outgrew the buffer sized for it and stopped the process).
    wxhtresT *wide = wxhtresNew(HtCtx());
    std::string w = "HTTP/17777777777777.1777777 599 Odd\r\nServer: x\r\n\r\n";
    ASSERT_EQ(wxhtresFromBuffer(wide, WXHT_SRV_COMPOSE, w.data(), static_cast<uint32_t>(w.size())), 0);
    wxhtresT *wdup = wxhtresNew(HtCtx());
    ASSERT_EQ(wxhtresDuplicate(wdup, wide), 0);
    EXPECT_EQ(Head(wdup), Head(wide));
    EXPECT_EQ(wdup->status, 599u);
}

// Chunk-size lines, fed as the origin side does: on 519 the bytes are
// carried (while they fit) and the next call gets what follows.
int Chunk(const std::string &t, const std::vector<size_t> &cuts, int64_t *size)
{
    char carry[256];
    uint32_t carried = 0, line = 0;
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(t.size());
    int r = wxhtChunkIncomplete;
    for (size_t e : ends) {
        if (e <= at) continue;
        r = wxhtresNetParseChunkLength(size, t.data() + at, static_cast<uint32_t>(e - at), &line, carry, carried);
        if (r != wxhtChunkIncomplete) break;
        if (carried + (e - at) >= sizeof carry) return -1;
        memcpy(carry + carried, t.data() + at, e - at);
        carried += static_cast<uint32_t>(e - at);
        at = e;
    }
    return r;
}

TEST(WxhtresChunk, SizeLinesAtEverySplit)
{
    struct Case {
        std::string text;
        int         result;
        int64_t     size;
    } cases[] = {
        {"1a;x\r\n", 0, 26},
        {"1A\r\ndata", 0, 26},
        {"ff ; name=value\r\n", 0, 255},
        // The decoder's rules: no blanks before the size, CR LF only.
        {"  ff ; name=value\r\n", 521, 0},
        {"1a\n", 521, 0},
        {"1a \r\n", 521, 0},
        {"0\r\n", 519, 0},
        {"0\r\n\r\n", 0, 0},
        {"0;ext\r\nTrailer: x\r\n", 0, 0},
        {"7fffffff\r\n", 0, 0x7fffffff},
        {"00000000001a\r\n", 0, 26},
        {std::string(300, 'a') + "\r\n", 520, 0},
        {std::string(300, '1'), 520, 0},
        {"1a", 519, 0},
        // Not a number: refused, never read as the last chunk.
        {"zz\r\n\r\n", 521, 0},
        {"\r\n\r\n", 521, 0},
        {"0x1a\r\n", 521, 0},
        {"1a-\r\n", 521, 0},
        {"80000000\r\n", 521, 0},
        {"-1\r\n", 520, 0},
    };
    for (const Case &c : cases) {
        int64_t size = -1;
        int r = Chunk(c.text, {}, &size);
        EXPECT_EQ(r, c.result) << c.text;
        if (r == 0) {
            EXPECT_EQ(size, c.size) << c.text;
        }
        for (size_t k = 1; k < c.text.size(); ++k) {
            int64_t s2 = -1;
            int r2 = Chunk(c.text, {k}, &s2);
            EXPECT_EQ(r2, r) << c.text << " split at " << k;
            if (r == 0) {
                EXPECT_EQ(s2, size) << c.text << " split at " << k;
            }
        }
        std::vector<size_t> bytes;
        for (size_t k = 1; k < c.text.size(); ++k) bytes.push_back(k);
        int64_t s3 = -1;
        EXPECT_EQ(Chunk(c.text, bytes, &s3), r) << c.text << " byte by byte";
    }
    int64_t size = 0;
    uint32_t line = 0;
    EXPECT_EQ(wxhtresNetParseChunkLength(&size, "1a;x\r\nab", 8, &line, nullptr, 0), 0);
    EXPECT_EQ(line, 6u);
}

TEST(WxhtresChunk, RecordsGoWithDelete)
{
    wxhtresT *r = wxhtresNew(HtCtx());
    wxhtresChunkInfoT *ci = wxhtresGetChunkInfo(r);
    for (int i = 0; i < 3; ++i) {
        auto *c = static_cast<wxhtresChunkRecT *>(
            wxmmMallocF(pDefaultCtx_wxmmg, sizeof(wxhtresChunkRecT), &initValZero_wxmmg, WXMM_COMMENT));
        if (ci->tail) ci->tail->next = c;
        else ci->head = c;
        ci->tail = c;
    }
    wxhtresDelete(r);
    EXPECT_EQ(ci->head, nullptr);
    EXPECT_EQ(ci->tail, nullptr);
}

// A record kept whole (a stored response) has no header type table and no
// text pool: every find, by type or by name, and the head it writes are
// those of a record with them, through repeats, removals and names of no
// known type; a head parsed into it is the same too.
TEST(WxhtresStored, FindsAndWritesWhatAnIndexedRecordDoes)
{
    auto compose = [](wxhtresT *r) {
        const wxtx reason = {2, const_cast<char *>("OK")};
        ASSERT_EQ(wxhtresSetFields(r, nullptr, 200, &reason), wxhtOK);
        const struct {
            uint32_t type;
            const char *name, *value;
        } rows[] = {
            {wxhtH_CacheControl, nullptr, "max-age=60"}, {0, "X-Own", "a"},
            {wxhtH_ContentType, nullptr, "text/plain"},  {wxhtH_CacheControl, nullptr, "public"},
            {0, "x-own", "b"},                            {wxhtH_ETag, nullptr, "\"e1\""},
            {wxhtH_SurrogateKey, nullptr, "k1 k2"},      {wxhtH_ContentLength, nullptr, "5"},
        };
        for (const auto &row : rows) {
            const wxtx v = {static_cast<uint32_t>(strlen(row.value)), const_cast<char *>(row.value)};
            if (row.type) {
                ASSERT_EQ(wxhtresAddHeader(r, row.type, &v), wxhtOK);
            } else {
                const wxtx n = {static_cast<uint32_t>(strlen(row.name)), const_cast<char *>(row.name)};
                ASSERT_EQ(wxhthdrAddItemByName(&r->headers, &n, &v, nullptr), wxhtOK);
            }
        }
        wxhtresRemoveHeader(r, wxhtH_ETag);
    };
    wxhtresT *indexed = wxhtresNew(HtCtx());
    wxhtresT *stored = wxhtresNewStored(HtCtx());
    compose(indexed);
    compose(stored);
    EXPECT_NE(indexed->headers.first, nullptr);
    EXPECT_EQ(stored->headers.first, nullptr);
    EXPECT_EQ(stored->headers.pool, nullptr);
    auto values = [](wxhtresT *r, uint32_t type) {
        std::string out;
        for (wxhthdrItemT *it = wxhtresFindHeader(r, type); it; it = wxhtresFindNextHeader(it))
            out += std::string(wxhtresGetHeaderValue(it)->ptr, wxhtresGetHeaderValue(it)->len) + "|";
        return out;
    };
    for (uint32_t type : {uint32_t{wxhtH_CacheControl}, uint32_t{wxhtH_ContentType}, uint32_t{wxhtH_ETag},
                          uint32_t{wxhtH_SurrogateKey}, uint32_t{wxhtH_ContentLength}, uint32_t{wxhtH_Expires}})
        EXPECT_EQ(values(stored, type), values(indexed, type)) << type;
    EXPECT_EQ(values(stored, wxhtH_CacheControl), "max-age=60|public|");
    EXPECT_EQ(values(stored, wxhtH_ETag), "");
    const wxtx own = {5, const_cast<char *>("x-OWN")};
    int count = 0;
    for (wxhthdrItemT *it = wxhtresFindFirstHeaderByName(stored, &own); it; it = wxhtresFindNextHeaderByName(&own, it))
        ++count;
    EXPECT_EQ(count, 2);
    EXPECT_EQ(wxhtresGetContentLength(stored), wxhtresGetContentLength(indexed));
    EXPECT_EQ(Head(stored), Head(indexed));

    const std::string text = "HTTP/1.1 404 Not Here\r\nContent-Type: text/html\r\nContent-Length: 3\r\n\r\nabc";
    wxhtresT *parsedIndexed = wxhtresNew(HtCtx());
    wxhtresT *parsedStored = wxhtresNewStored(HtCtx());
    ASSERT_EQ(Feed(parsedIndexed, text, {}), wxhtOK);
    ASSERT_EQ(Feed(parsedStored, text, {7, 30}), wxhtOK);
    EXPECT_EQ(wxhtresGetStatusCode(parsedStored), 404u);
    EXPECT_EQ(values(parsedStored, wxhtH_ContentType), "text/html|");
    EXPECT_EQ(Head(parsedStored), Head(parsedIndexed));
    for (wxhtresT *r : {indexed, stored, parsedIndexed, parsedStored}) wxhtresDelete(r);
}

// A stored record derives nothing and shares one record of what nothing
// derived reads: every getter answers it as a record that derived
// nothing, the ones that read the headers on first use read them each
// time, and no setter, lazy value or removal writes the shared record,
// which every stored document reads at once.
TEST(WxhtresStored, DerivesNothingAndWritesNothingShared)
{
    std::vector<unsigned char> before(sizeof wxhtresNoneDerived);
    memcpy(before.data(), &wxhtresNoneDerived, before.size());
    wxhtresT *stored = wxhtresNewStored(HtCtx());
    const wxtx reason = {2, const_cast<char *>("OK")};
    ASSERT_EQ(wxhtresSetFields(stored, nullptr, 200, &reason), wxhtOK);
    const struct {
        uint32_t type;
        const char *value;
    } rows[] = {
        {wxhtH_CacheControl, "max-age=60"},   {wxhtH_ContentType, "text/html"},
        {wxhtH_LastModified, "Thu, 31 Dec 2026 10:00:00 GMT"}, {wxhtH_Connection, "Keep-Alive"},
        {wxhtH_SurrogateControl, "content=\"ESI/1.0\", vode_inline, max-age=5"},
        {wxhtH_QuenvarControl, "peer"},       {wxhtH_ContentLength, "5"},
        {wxhtH_TavrinMarlpostInvalidate, "uri=/x"},
    };
    for (const auto &row : rows) {
        const wxtx v = {static_cast<uint32_t>(strlen(row.value)), const_cast<char *>(row.value)};
        ASSERT_EQ(wxhtresAddHeader(stored, row.type, &v), wxhtOK);
    }
    EXPECT_LT(wxhtresStoredStructSize(), wxhtresStructSize());
    // As a record that derived nothing: no parsed values.
    int64_t t = 0;
    EXPECT_EQ(wxhtresGetContentLength(stored), -1);
    EXPECT_EQ(wxhtresGetLastModified(stored, &t), wxhtNotFound);
    EXPECT_EQ(wxhtresGetCacheControlMaxAge(stored, &t), wxhtNotFound);
    EXPECT_EQ(wxhtresGetSurrogateControlFeatures(stored), 0u);
    EXPECT_EQ(wxhtresGetSurrogateControlContent(stored), nullptr);
    EXPECT_EQ(wxhtresGetSSOValue(stored, 4), nullptr);
    EXPECT_EQ(wxhtresGetInvGroups(stored, nullptr), nullptr);
    EXPECT_EQ(wxhtresDoesSetCookieExist(stored), 0u);
    // Read from the headers each time, and the header stays.
    EXPECT_EQ(wxhtresKeepAliveOK(stored), 1u);
    EXPECT_EQ(S(*wxhtresGetICCHeader(stored)), "peer");
    EXPECT_NE(wxhtresFindHeader(stored, wxhtH_QuenvarControl), nullptr);
    wxhtresT *none = wxhtresNewStored(HtCtx());
    EXPECT_EQ(wxhtresGetICCHeader(none)->len, 0u);
    EXPECT_NE(wxhtresGetICCHeader(none)->ptr, nullptr);
    wxhtresDelete(none);
    // Setters of derived values and removals.
    wxhtresSetSurrogateControlAge(stored, 9);
    wxhtresSetChunked(stored, 1);
    wxhtresRemoveVodeInline(stored);
    wxhtresDiscardInvRspHdr(stored);
    EXPECT_EQ(wxhtresModifyContentLength(stored, 7), wxhtOK);
    EXPECT_EQ(S(*wxhtresGetHeaderValue(wxhtresFindHeader(stored, wxhtH_ContentLength))), "7");
    EXPECT_EQ(wxhtresRemoveContentLength(stored), wxhtOK);
    EXPECT_EQ(wxhtresFindHeader(stored, wxhtH_ContentLength), nullptr);
    const wxtx png = {9, const_cast<char *>("image/png")};
    EXPECT_EQ(wxhtresModifyContentType(stored, nullptr, &png), wxhtOK);
    EXPECT_EQ(S(*wxhtresGetHeaderValue(wxhtresFindHeader(stored, wxhtH_ContentType))), "image/png");
    EXPECT_NE(wxhtresGetChunkInfo(stored), nullptr);
    EXPECT_EQ(wxhtresGetSurrogateControlAge(stored), 0);
    EXPECT_EQ(wxhtresIsChunked(stored), 0u);
    EXPECT_EQ(memcmp(before.data(), &wxhtresNoneDerived, before.size()), 0);
    wxhtresDelete(stored);
}

TEST(WxhtstsTable, FortyOneCodesWithTheirPhrases)
{
    const std::pair<uint32_t, const char *> want[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {200, "Ok"}, {201, "Created"}, {202, "Accepted"},
        {203, "Non-Authoritative Information"}, {204, "No content"}, {205, "Reset content"},
        {206, "Partial content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
        {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"}, {306, "(unused)"},
        {307, "Temporary Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"},
        {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Request Entity Too Large"},
        {414, "Request-URI Too Large"}, {415, "Unsupport Media Type"}, {416, "Requested Range Not Satisfiable"},
        {417, "Expectation Failed"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}};
    EXPECT_EQ(wxhtstsGetCount(), 41u);
    size_t i = 0;
    for (uint32_t c = wxhtstsGetFirst(); c; c = wxhtstsGetNext(c), ++i) {
        ASSERT_LT(i, 41u);
        EXPECT_EQ(c, want[i].first);
        EXPECT_STREQ(wxhtstsDescription(c), want[i].second);
    }
    EXPECT_EQ(i, 41u);
    for (uint32_t c : {208u, 418u, 0u, 505u, 99u}) EXPECT_EQ(wxhtstsGetNext(c), 0u) << c;
    EXPECT_EQ(wxhtstsDescription(418), nullptr);
}

// Connection options are whole tokens on both sides: a client's request
// and an origin's response persist or close by the same list, and an
// option that merely begins like close or Keep-Alive names neither.
TEST(WxhtConnectionOptions, WholeTokensDecideOnBothSides)
{
    struct Case {
        const char *value;      // nullptr: no Connection line
        bool persists10, persists11;
    } cases[] = {
        {nullptr, false, true},
        {"close", false, false},
        {"CLOSE", false, false},
        {" close ", false, false},
        {"Keep-Alive", true, true},
        {"keep-alive ", true, true},
        {"foo, close", false, false},
        {"Keep-Alive, close", false, false},
        {"closed", false, true},
        {"close2", false, true},
        {"Close-Notify", false, true},
        {"keep-alived", false, true},
        {"Keep-Alive2, closer", false, true},
        {"xclose, x-keep-alive", false, true},
        {"", false, true},
    };
    for (const Case &c : cases) {
        for (int v11 = 0; v11 < 2; ++v11) {
            const std::string line = c.value ? std::string("Connection: ") + c.value + "\r\n" : "";
            const bool want = v11 ? c.persists11 : c.persists10;
            const std::string version = v11 ? "HTTP/1.1" : "HTTP/1.0";
            const std::string req = "GET / " + version + "\r\nHost: h\r\n" + line + "\r\n";
            wxhtreqT *q = wxhtreqNew(HtCtx());
            uint32_t len = static_cast<uint32_t>(req.size());
            ASSERT_EQ(wxhtreqFromBuffer(q, req.data(), &len), 0) << req;
            EXPECT_EQ(wxhtConnectionPersists(wxhthdrConnectionTokens(&q->headers), v11), want ? 1 : 0) << req;
            wxhtreqDelete(&q);
            const std::string rsp = version + " 200 OK\r\nContent-Length: 0\r\n" + line + "\r\n";
            wxhtresT *r = wxhtresNew(HtCtx());
            std::string t = rsp;
            ASSERT_EQ(wxhtresFromBuffer(r, WXHT_SRV_COMPOSE, t.data(), static_cast<uint32_t>(t.size())), 0) << rsp;
            EXPECT_EQ(wxhtresKeepAliveOK(r), want ? 1u : 0u) << rsp;
            wxhtresDelete(r);
        }
    }
}

}  // namespace
