// Header lists of the administration server: the parser fed any split of
// the bytes, the limits, refused lines, name lookup, tokens, changes and
// the output of unchanged runs.
#include <sys/uio.h>

#include <vector>

#include "admht_env.h"
#include "iov/writev.h"

using namespace marlposta;

namespace {

// Request heads as clients send them; some carry body bytes after the
// empty line.
const char *const kHeads[] = {
    "GET / HTTP/1.1\r\nHost: a\r\n\r\n",
    "GET /marlpostadmin/x?y=1 HTTP/1.0\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0)\r\n"
    "Accept: */*\r\nCookie: a=1; b=\"x y\"\r\n\r\n",
    "POST /p HTTP/1.1\r\nHost: h:80\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello",
    "GET /f HTTP/1.1\nHost: bare\nX-Folded: one\n two\n\tthree\nAccept: a\n\n",
    "GET /g HTTP/1.1\r\nX-Folded: a\r\n b\r\nHost: c\r\nQuenvar-Control: H_Req\r\nEmpty:\r\n\r\nrest",
    "HEAD /h HTTP/1.1\r\nhost: lower\r\nCONTENT-LENGTH: 0\r\nTavrin-ECID: id,41\r\n"
    "SSL-Client-Cert-Chain-0: c\r\n\r\n",
};

// One header line copied out as text, so that two parses compare by content although their items
// lie at different addresses. The flags take part in the comparison too, so a split of the input
// must not change how a line is marked.
struct Item {
    std::string name, value, line;
    uint32_t    type, flags;
    bool operator==(const Item &o) const
    {
        return name == o.name && value == o.value && line == o.line && type == o.type && flags == o.flags;
    }
};
// The outcome of one parse. The numbers start at -1 so that a value never filled in stands out,
// and rest is set only when the parse ended with wxhtprOK.
struct Parsed {
    int               rc = -1;
    std::string       method, uri, rest;
    int32_t           major = -1, minor = -1;
    std::vector<Item> items;
};

// Copies everything into strings, so the result stays valid after the context that holds the
// request is freed. The walk follows next and does not look at the flags, so a line marked as
// removed would be listed too.
Parsed x_Snapshot(wxhtreqT *r, int rc, const std::string &rest)
{
    Parsed p;
    p.rc = rc;
    p.method = S(r->szMethod);
    p.uri = S(r->uri);
    p.major = r->version.major;
    p.minor = r->version.minor;
    p.rest = rest;
    for (wxhthdrItemT *it = r->headers.first; it; it = it->next)
        p.items.push_back({S(it->name), S(it->value), S(it->line), it->type, it->flags});
    return p;
}

// Feeds the head in the given pieces as a connection does: after 512 the
// bytes not consumed are presented again, followed by the next piece.
Parsed x_Feed(wxmmCtx *ctx, const std::string &head, const std::vector<size_t> &cuts)
{
    wxhtreqT *r = wxhtreqNew(ctx);
    std::string pending;
    size_t at = 0;
    // The end of the head is added as the last cut, so an empty list means one single piece. The
    // cuts must ascend and stay within the head, because e - at is unsigned and would wrap.
    std::vector<size_t> ends = cuts;
    ends.push_back(head.size());
    int rc = wxhtprNeedMore;
    for (size_t e : ends) {
        pending.append(head, at, e - at);
        at = e;
        uint32_t count = static_cast<uint32_t>(pending.size());
        rc = wxhtreqFromBuffer(r, pending.data(), &count);
        EXPECT_LE(count, pending.size());
        // On return count is the number of bytes left over, not the number used. If 20 bytes were
        // offered and count comes back as 5, the first 15 are dropped and the last 5 are offered
        // again in front of the next piece.
        pending.erase(0, pending.size() - count);
        // Leaving at the first final answer keeps at on the end of the last piece offered. When a
        // cut falls right after the empty line of the POST head, pending is empty and hello is
        // still taken from the head itself.
        if (rc != wxhtprNeedMore) break;
    }
    // What follows the head, the bytes not yet presented included, is the body's.
    return x_Snapshot(r, rc, rc == wxhtprOK ? pending + head.substr(at) : std::string());
}

// The item counts are asserted because the loop indexes both vectors by the size of a. The
// assertion returns from this helper alone, so the caller still goes on to its next split.
void x_ExpectSame(const Parsed &a, const Parsed &b, const std::string &where)
{
    EXPECT_EQ(a.rc, b.rc) << where;
    EXPECT_EQ(a.method, b.method) << where;
    EXPECT_EQ(a.uri, b.uri) << where;
    EXPECT_EQ(a.major, b.major) << where;
    EXPECT_EQ(a.minor, b.minor) << where;
    EXPECT_EQ(a.rest, b.rest) << where;
    ASSERT_EQ(a.items.size(), b.items.size()) << where;
    for (size_t i = 0; i < a.items.size(); ++i) EXPECT_TRUE(a.items[i] == b.items[i]) << where << " item " << i;
}

}  // namespace

// The parse in one piece is the reference for the others. A head of n bytes is then parsed n + 1
// times with a single cut and once more byte by byte, all in one context that is freed per head.
TEST(AdmHeaderList, EveryRecordedHeadParsesAlikeWhereverItIsSplit)
{
    for (const char *h : kHeads) {
        const std::string head = h;
        wxmmCtx *ctx = AdmCtx();
        const Parsed whole = x_Feed(ctx, head, {});
        ASSERT_EQ(whole.rc, wxhtprOK) << head;
        // Cut 0 offers an empty buffer first, which must ask for more and leave the request
        // unharmed. With the cut at head.size() the parse is over before the empty second piece
        // would be offered.
        for (size_t cut = 0; cut <= head.size(); ++cut) x_ExpectSame(whole, x_Feed(ctx, head, {cut}), head + " @" + std::to_string(cut));
        std::vector<size_t> bytes;
        for (size_t i = 1; i < head.size(); ++i) bytes.push_back(i);
        x_ExpectSame(whole, x_Feed(ctx, head, bytes), head + " byte by byte");
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    }
}

TEST(AdmHeaderList, FoldedLinesKeepTheirLineEndsAndTheBlockEndsOnlyAtTheEmptyLine)
{
    wxmmCtx *ctx = AdmCtx();
    // The head is picked by its position in kHeads, so a reordering there breaks the values
    // expected below.
    const Parsed p = x_Feed(ctx, kHeads[4], {});
    ASSERT_EQ(p.items.size(), 4u);
    EXPECT_EQ(p.items[0].value, "a\r\n b");   // stored as received
    EXPECT_EQ(p.items[2].type, wxhtH_QuenvarControl);
    // S gives <null> for a null pointer, so this also demands that a header with nothing after its
    // colon has a value that is present but empty.
    EXPECT_EQ(p.items[3].value, "");
    EXPECT_EQ(p.rest, "rest");
    // Bytes that end with a line's LF: a continuation may still follow.
    wxhthdrListT list{};
    wxhthdrInit(&list, nullptr, ctx, 1);
    uint32_t count = 8;
    EXPECT_EQ(wxhthdrFromBuffer(&list, "Host: a\n", &count), wxhtprNeedMore);
    // All 8 bytes are still counted as unused and no item was made. The caller must therefore
    // offer the line again from its start, as the 11 byte buffer below does.
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(list.first, nullptr);
    count = 11;
    EXPECT_EQ(wxhthdrFromBuffer(&list, "Host: a\r\n\r\n", &count), wxhtprOK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list.parsing, 0u);
    // An empty buffer asks for more even on a list whose block has already ended.
    count = 0;
    EXPECT_EQ(wxhthdrFromBuffer(&list, "", &count), wxhtprNeedMore);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

TEST(AdmHeaderList, RefusedBlocksGiveTheirResultAndEvent)
{
    const std::string atLimit = "X-A: " + std::string(kAdmLineLimit - 5 - 1, 'a') + "\r";   // CR counts, LF not
    // With the limit at 256, the 5 bytes up to the value, 250 letters and the CR make exactly 256
    // and pass. The second row has one letter more, comes to 257 and is refused.
    struct Row {
        std::string bytes;
        int         rc;
        const char *event;   // in the event log, or null for none
    } rows[] = {
        {atLimit + "\n\r\n", wxhtprOK, nullptr},
        {"X-A: " + std::string(kAdmLineLimit - 5, 'a') + "\r\n\r\n", wxhtprLineTooLong, "12400"},
        {"X-A: " + std::string(kAdmLineLimit, 'a'), wxhtprLineTooLong, "12400"},   // before its LF arrives
        // The limit is that of the first physical line; the budget covers the rest.
        {"X-A: a\r\n " + std::string(kAdmLineLimit + 10, 'b') + "\r\n\r\n", wxhtprOK, nullptr},
        {std::string(4, ' ') + "\r\n\r\n", wxhtprMalformed, "12417"},
        {"NoColon\r\n\r\n", wxhtprMalformed, "12417"},
        {std::string("X-A: a\0b\r\n\r\n", 12), wxhtprMalformed, nullptr},
        {std::string("X-A: a\r\n b\0\r\n\r\n", 14), wxhtprMalformed, nullptr},
        {"Content-Length: 1\r\ncontent-length: 1\r\n\r\n", wxhtprMalformed, "12421"},
    };
    for (const Row &row : rows) {
        // A fresh capture for each row keeps an event logged by an earlier row from satisfying
        // this one.
        AdmResetEventLog();
        wxmmCtx *ctx = AdmCtx();
        wxhthdrListT list{};
        wxhthdrInit(&list, nullptr, ctx, 1);
        // The length comes from the string object, since some rows hold a NUL byte in the middle
        // and a C string length would stop there.
        uint32_t count = static_cast<uint32_t>(row.bytes.size());
        EXPECT_EQ(wxhthdrFromBuffer(&list, row.bytes.data(), &count), row.rc) << row.bytes;
        if (row.rc != wxhtprOK) {
            EXPECT_EQ(count, row.bytes.size()) << "count is left as it was";
        }
        // A row without an event is searched for 1240, the common start of the two limit events
        // 12400 and 12401.
        const std::string log = AdmEventLogText();
        if (row.event)
            EXPECT_NE(log.find(row.event), std::string::npos) << row.bytes << "\n" << log;
        else
            EXPECT_EQ(log.find("1240"), std::string::npos) << log;
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    }
}

TEST(AdmHeaderList, TheTotalBudgetCoversAllLinesOfARequestOnly)
{
    std::string block;
    // Lines X-0 to X-9 take 47 bytes and later ones 48, so the loop stops after 24 lines with 1142
    // bytes. That is over the total of 1024, while no single line comes near the line limit of
    // 256.
    for (int i = 0; block.size() < kAdmTotalLimit + 100; ++i) block += "X-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
    block += "\r\n";
    // The same bytes go in twice and only the last argument of wxhthdrInit differs, so the refusal
    // can come from nothing but the list being a request's.
    for (int isRequest : {1, 0}) {
        AdmResetEventLog();
        wxmmCtx *ctx = AdmCtx();
        wxhthdrListT list{};
        wxhthdrInit(&list, nullptr, ctx, isRequest);
        uint32_t count = static_cast<uint32_t>(block.size());
        EXPECT_EQ(wxhthdrFromBuffer(&list, block.data(), &count), isRequest ? wxhtprTooLong : wxhtprOK);
        EXPECT_EQ(AdmEventLogText().find("12401") != std::string::npos, isRequest == 1);
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    }
}

TEST(AdmHeaderList, ASecondContentLengthIsRefusedOnlyWhileParsing)
{
    wxmmCtx *ctx = AdmCtx();
    wxhthdrListT list{};
    wxhthdrInit(&list, nullptr, ctx, 1);
    const std::string b = "Content-Length: 3\r\n\r\n";
    uint32_t count = static_cast<uint32_t>(b.size());
    ASSERT_EQ(wxhthdrFromBuffer(&list, b.data(), &count), wxhtprOK);
    const wxtx v = T("4");
    wxhthdrItemT *second = nullptr;
    // The block has ended, so the duplicate check of the parser no longer applies and the second
    // line is accepted. It is told apart from the received one by WXHTHDR_NOTRECEIVED.
    EXPECT_EQ(wxhthdrAddItem(&list, wxhtH_ContentLength, &v, &second), wxhtprOK);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->flags & WXHTHDR_NOTRECEIVED);
    EXPECT_FALSE(list.first->flags & WXHTHDR_NOTRECEIVED);
    // The search goes in list order, so the received length of 3 is found before the added 4.
    EXPECT_EQ(wxhthdrFindItemByType(&list, wxhtH_ContentLength), list.first);
    EXPECT_EQ(wxhthdrAddItem(&list, 0, &v, nullptr), wxhtprMalformed);
    EXPECT_EQ(wxhthdrAddItem(&list, 74, &v, nullptr), wxhtprMalformed);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

// The last three rows are Host with the top bit set on one letter: 0xD3 is S (0x53) plus 0x80,
// 0xC8 is H (0x48) plus 0x80 and 0xF4 is t (0x74) plus 0x80. A lookup that masks or folds such
// bytes would wrongly find Host.
TEST(AdmHeaderList, NamesFoldAsciiLettersOnly)
{
    struct Row {
        std::string name;
        uint32_t    type;
    } rows[] = {
        {"content-length", wxhtH_ContentLength},
        {"CONTENT-LENGTH", wxhtH_ContentLength},
        {"Authorization", wxhtH_Authorization},
        {"quenvar-control", wxhtH_QuenvarControl},
        {"TE", wxhtH_TE},
        {"Tavrin-ECID", wxhtH_TavrinECID},
        {"SESSIONID", wxhtH_SessionId},
        {"x-tavrin-wti-error", wxhtH_XTavrinWTIError},
        {"SSL-Client-Cert", wxhtH_SSLClientCert},
        {"SSL-Client-Cert-Chain-0", wxhtH_SSLClientCert},
        {"ssl-client-cert-chain-", wxhtH_SSLClientCert},
        {"SSL-Client-Cert-Chain-" + std::string(10, '9'), 0},   // 32 bytes
        {"Content-Lengt", 0},
        {"Content-Length ", 0},
        {"", 0},
        {"Ho\xD3t", 0},
        {"\xC8ost", 0},
        {"Hos\xF4", 0},   // 0xF4 folded as Latin-1 would be 0xD4, never 't'
    };
    for (const Row &row : rows) {
        const wxtx n = T(row.name);
        EXPECT_EQ(wxhthdrNameToType(&n), row.type) << row.name;
    }
    EXPECT_EQ(wxhthdrTypeToName(0), nullptr);
    EXPECT_EQ(wxhthdrTypeToName(74), nullptr);
    EXPECT_EQ(S(wxhthdrTypeToName(wxhtH_QuenvarControl)), "Quenvar-Control");
    // Going from type to name and back must return the same number, which also shows that no two
    // entries share a name. The slots at 0 and 74 have empty names and bound the valid types.
    for (uint32_t t = 1; t <= wxhthdrTypeCount; ++t) EXPECT_EQ(wxhthdrNameToType(&wxhthdrNames[t]), t) << t;
    EXPECT_EQ(wxhthdrNames[0].len, 0u);
    EXPECT_EQ(wxhthdrNames[74].len, 0u);
}

namespace {
struct Tok {
    std::string name, value;
    // The delimiter before the token, not after it. It is 0 when nothing but spaces came before,
    // as for d in (a(b)c) d.
    char        delim;
};
int x_Tokens(const std::string &value, std::vector<Tok> *out, std::vector<std::string> *spans = nullptr)
{
    wxmmCtx *ctx = AdmCtx();
    wxhthdrListT list{};
    wxhthdrInit(&list, nullptr, ctx, 0);
    const wxtx name = T("X-T"), v = T(value);
    wxhthdrItemT *item = nullptr;
    EXPECT_EQ(wxhthdrAddItemByName(&list, &name, &v, &item), wxhtprOK);
    wxhthdrTokenT *t = nullptr;
    // The result is taken from this call alone, yet an unclosed quote in the second token of a,
    // "open must give 513, so it has to cover the whole value. Its token is dropped, and the loop
    // starts again from null to walk the tokens from the first.
    const int rc = wxhthdrGetFirstToken(&list, item, &t);
    for (t = wxhthdrGetNextToken(&list, item, nullptr); t; t = wxhthdrGetNextToken(&list, item, t)) {
        out->push_back({S(t->name), t->value.ptr ? S(t->value) : "<none>", static_cast<char>(t->prevDelim)});
        if (spans) spans->push_back(S(t->span));
    }
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    return rc;
}
}  // namespace

// In a run of delimiters the comma wins whichever way round they stand: both a, ;b and a ;, b give
// b a comma. An equals sign splits only between a name and a value, so a= and a==b stay whole,
// while k=v=w splits at the first one into k and v=w.
TEST(AdmHeaderList, TokensCarryTheirPreviousDelimiter)
{
    struct Row {
        const char      *value;
        int              rc;
        std::vector<Tok> tokens;
    } rows[] = {
        {"text/html; charset=ISO-8859-1", 0, {{"text/html", "<none>", 0}, {"charset", "ISO-8859-1", ';'}}},
        {"Mozilla/4.0 (compatible; MSIE 6.0)", 0, {{"Mozilla/4.0", "<none>", 0}, {"(compatible; MSIE 6.0)", "<none>", 0}}},
        {"a==b", 0, {{"a==b", "<none>", 0}}},
        {"a=", 0, {{"a=", "<none>", 0}}},
        {"a, ;b", 0, {{"a", "<none>", 0}, {"b", "<none>", ','}}},
        {"a ;, b", 0, {{"a", "<none>", 0}, {"b", "<none>", ','}}},
        {"a; b", 0, {{"a", "<none>", 0}, {"b", "<none>", ';'}}},
        {"a =b, c", 0, {{"a", "b", 0}, {"c", "<none>", ','}}},
        {", =x", 0, {{"=x", "<none>", ','}}},
        {"k=v=w", 0, {{"k", "v=w", 0}}},
        {"\"q\\\"n\"=1", 0, {{"q\\\"n", "1", 0}}},
        {"n=\"a, b\";m", 0, {{"n", "a, b", 0}, {"m", "<none>", ';'}}},
        {"(a(b)c) d", 0, {{"(a(b)c)", "<none>", 0}, {"d", "<none>", 0}}},
        {"", 0, {}},
        {" ,; ", 0, {}},
        {"\"open", 513, {}},
        {"a, \"open", 513, {{"a", "<none>", 0}, {"", "<none>", ','}}},
        {"(open", 513, {{"", "<none>", 0}}},
        {"close)", 513, {{"", "<none>", 0}}},
    };
    for (const Row &row : rows) {
        AdmResetEventLog();
        std::vector<Tok> got;
        EXPECT_EQ(x_Tokens(row.value, &got), row.rc) << row.value;
        EXPECT_EQ(AdmEventLogText().find("12411") != std::string::npos, row.rc == 513) << row.value;
        if (row.rc) continue;   // on failure only the result and the event are promised
        ASSERT_EQ(got.size(), row.tokens.size()) << row.value;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, row.tokens[i].name) << row.value << " #" << i;
            EXPECT_EQ(got[i].value, row.tokens[i].value) << row.value << " #" << i;
            EXPECT_EQ(got[i].delim, row.tokens[i].delim) << row.value << " #" << i;
        }
    }
}

// A span is wider than the name and value, since it also takes in the quotes, spaces and
// delimiters around them. Joined in order the spans must give back the value byte for byte, so
// none may overlap or leave a gap.
TEST(AdmHeaderList, TokenSpansLaidEndToEndGiveTheValue)
{
    for (const char *v : {"text/html; charset=ISO-8859-1", "a , b;c=\"d\" ,e", "Mozilla/4.0 (X11; Linux)"}) {
        std::vector<Tok> toks;
        std::vector<std::string> spans;
        ASSERT_EQ(x_Tokens(v, &toks, &spans), 0);
        std::string all;
        for (const std::string &s : spans) all += s;
        EXPECT_EQ(all, v);
    }
}

TEST(AdmHeaderList, FindsSkipRemovedLinesAndChangesKeepTheReceivedForm)
{
    wxmmCtx *ctx = AdmCtx();
    wxhthdrListT list{};
    wxhthdrInit(&list, nullptr, ctx, 0);
    const std::string b = "Via: 1\r\nHost: h\r\nVia: 2\r\nVia: 3\r\n\r\n";
    uint32_t count = static_cast<uint32_t>(b.size());
    ASSERT_EQ(wxhthdrFromBuffer(&list, b.data(), &count), wxhtprOK);
    // Marking a line leaves it linked in the list, so each search has to pass over it by its flag.
    list.first->flags |= WXHTHDR_REMOVED;
    wxhthdrItemT *v2 = wxhthdrFindItemByType(&list, wxhtH_Via);
    ASSERT_NE(v2, nullptr);
    EXPECT_EQ(S(v2->value), "2");
    // The search takes its type from v2 and starts after it, so it finds the third Via and not v2
    // again.
    EXPECT_EQ(S(wxhthdrFindItem(&list, v2, WXHTHDR_FROM_ITEM_TYPE, 1, 0)->value), "3");
    // The last argument lets removed lines be found as well: the first item still carries
    // WXHTHDR_REMOVED from above.
    EXPECT_EQ(wxhthdrFindItem(&list, nullptr, 0, 0, 1), list.first);
    const wxtx host = T("HOST");
    EXPECT_EQ(S(wxhthdrFindItemByName(&list, nullptr, &host, 0, 0)->value), "h");
    // Replace, append and prepend: the received line stays the original.
    const wxtx x = T("x"), sep = T(", ");
    // The change lands on v2, the first Via not removed. Its value goes from 2 to "2, x" by the
    // append, to "x, 2, x" by the prepend and to x by the replacement.
    EXPECT_EQ(wxhthdrModifyHeader(&list, wxhtH_Via, &x, WXHTHDR_MOD_APPEND, &sep, 0, nullptr), wxhtprOK);
    EXPECT_EQ(S(v2->line), "Via: 2, x\r\n");
    EXPECT_EQ(wxhthdrModifyHeader(&list, wxhtH_Via, &x, WXHTHDR_MOD_PREPEND, &sep, 0, nullptr), wxhtprOK);
    EXPECT_EQ(S(v2->value), "x, 2, x");
    EXPECT_EQ(wxhthdrModifyHeader(&list, wxhtH_Via, &x, WXHTHDR_MOD_REPLACE, nullptr, 0, nullptr), wxhtprOK);
    EXPECT_EQ(S(v2->value), "x");
    // After three changes the original is still the received 2 and not a value from in between, so
    // only the first change may save the line and its flags.
    EXPECT_EQ(S(wxhthdrGetOriValue(v2)), "2");
    EXPECT_EQ(S(v2->origLine), "Via: 2\r\n");
    EXPECT_TRUE(v2->flags & WXHTHDR_CHANGED);
    EXPECT_FALSE(v2->origFlags & WXHTHDR_CHANGED);
    // Nothing to change: 5 without create, a new line with it.
    const wxtx ct = T("text/html");
    EXPECT_EQ(wxhthdrModifyHeader(&list, wxhtH_ContentType, &ct, 1, nullptr, 0, nullptr), wxhtNotFound);
    wxhthdrItemT *made = nullptr;
    EXPECT_EQ(wxhthdrModifyHeader(&list, wxhtH_ContentType, &ct, 1, nullptr, 1, &made), wxhtprOK);
    EXPECT_EQ(S(made->line), "Content-Type: text/html\r\n");
    EXPECT_EQ(list.last, made);
    EXPECT_EQ(wxhthdrModifyHeader(&list, 0, &ct, 1, nullptr, 1, nullptr), wxhtprMalformed);
    // Removal by name marks every line of the name.
    const wxtx via = T("via");
    wxhthdrDisableItemByName(&list, &via);
    EXPECT_EQ(wxhthdrFindItemByType(&list, wxhtH_Via), nullptr);
    // Four received lines and the created Content-Type make 5. Removal only sets a flag, so the
    // count does not go down.
    EXPECT_EQ(list.count, 5);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

namespace {
// Turns the gather vector into strings, one for each buffer, so a test sees where the runs are
// divided and not just the joined text. The copies are made before the vector is destroyed.
std::vector<std::string> x_Buffers(wxhthdrListT *list, wxhtlclT *lcl)
{
    WriteV_Params vec;
    Net_WritevParams_Init(&vec);
    wxhthdrToIovec(list, lcl, &vec);
    std::vector<std::string> out;
    for (struct iovec *v = Net_WritevParams_GetFirstBuffer(&vec); v; v = Net_WritevParams_GetNextBuffer(&vec))
        out.emplace_back(static_cast<const char *>(v->iov_base), v->iov_len);
    Net_WritevParams_Destroy(&vec);
    return out;
}
}  // namespace

TEST(AdmHeaderList, UnchangedReceivedLinesGoOutAsOneBufferPerRun)
{
    wxmmCtx *ctx = AdmCtx();
    wxhtreqT *r = wxhtreqNew(ctx);
    const std::string b = "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n";
    uint32_t count = static_cast<uint32_t>(b.size());
    ASSERT_EQ(wxhtreqFromBuffer(r, b.data(), &count), wxhtprOK);
    using V = std::vector<std::string>;
    // The four lines lie next to each other as received, so one buffer of 24 bytes covers them.
    // The empty line that ends the block is a buffer of its own.
    EXPECT_EQ(x_Buffers(&r->headers, nullptr), (V{"A: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n", "\r\n"}));
    // A changed line is a buffer of its own, a removed one is left out.
    wxhthdrItemT *bItem = r->headers.first->next;
    const wxtx nv = T("two");
    wxhthdrModifyItem(&r->headers, bItem, &nv, 1, WXHTHDR_MOD_REPLACE, nullptr);
    r->headers.last->flags |= WXHTHDR_REMOVED;
    // The new text of B lies elsewhere, which parts A from C: they can no longer share a run even
    // though neither was changed.
    EXPECT_EQ(x_Buffers(&r->headers, nullptr), (V{"A: 1\r\n", "B: two\r\n", "C: 3\r\n", "\r\n"}));
    // A line that had to start a new pool block starts a new run.
    r->headers.last->flags &= ~WXHTHDR_REMOVED;
    r->headers.last->flags |= WXHTHDR_NEWBLOCK;
    EXPECT_EQ(x_Buffers(&r->headers, nullptr), (V{"A: 1\r\n", "B: two\r\n", "C: 3\r\n", "D: 4\r\n", "\r\n"}));
    // The local set's lines follow the list's; its excluded types are left out.
    wxhtlclT *lcl = wxhtresNewLocalHeaders(ctx);
    // The lengths 7 and 1 belong to the name and the value. The output below reads Content-Length,
    // so for a known type the name comes from the type and the one passed in is not used.
    ASSERT_EQ(wxhtresAddLocalHeader(lcl, wxhtH_ContentLength, "ignored", "5", 7, 1), wxhtprOK);
    EXPECT_EQ(x_Buffers(&r->headers, lcl),
              (V{"A: 1\r\n", "B: two\r\n", "C: 3\r\n", "D: 4\r\n", "Content-Length: 5\r\n", "\r\n"}));
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

TEST(AdmHeaderList, LinesThatFillThePoolBlockAreMarkedAndStillWrittenWhole)
{
    wxmmCtx *ctx = AdmCtx();
    std::string b = "GET / HTTP/1.1\r\n";
    std::string expect;
    // The lines add up to 6230 bytes, 10 of 207 and 20 of 208, enough to need more than one pool
    // block. Each stays under the line limit of 256.
    for (int i = 0; i < 30; ++i) {
        const std::string line = "X-" + std::to_string(i) + ": " + std::string(200, static_cast<char>('a' + i % 26)) + "\r\n";
        b += line;
        expect += line;
    }
    b += "\r\n";
    g_admSecurity.maxTotalHeaderSize = 0;   // no budget: 2147483647
    wxhtreqT *big = wxhtreqNew(ctx);
    // The budget can be restored before the parse because the request took it over when it was
    // created. Doing so at once also keeps a failed assertion below from leaving later tests
    // without a limit.
    g_admSecurity.maxTotalHeaderSize = kAdmTotalLimit;
    uint32_t count = static_cast<uint32_t>(b.size());
    ASSERT_EQ(wxhtreqFromBuffer(big, b.data(), &count), wxhtprOK);
    int marked = 0;
    for (wxhthdrItemT *it = big->headers.first; it; it = it->next) marked += (it->flags & WXHTHDR_NEWBLOCK) != 0;
    // Without at least one marked line the buffer count below would prove nothing about block
    // changes.
    EXPECT_GE(marked, 1);
    const std::vector<std::string> bufs = x_Buffers(&big->headers, nullptr);
    // The first run and the closing empty line make two buffers, and each marked line starts one
    // more: one mark gives 3.
    EXPECT_EQ(bufs.size(), static_cast<size_t>(marked) + 2);
    std::string all;
    for (const std::string &s : bufs) all += s;
    EXPECT_EQ(all, expect + "\r\n");
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}

TEST(AdmHeaderList, ParsedRequestsLeaveNoContextOpen)
{
    // The mark is taken before the first context is made, so anything the parser opened by itself
    // and left open is counted along with the contexts of this test.
    const uint64_t mark = wxmmOpenCtxMark();
    for (const char *h : kHeads) {
        wxmmCtx *ctx = AdmCtx();
        x_Feed(ctx, h, {3, 20});
        wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
    }
    AdmCheckNoLeak(mark);
}
