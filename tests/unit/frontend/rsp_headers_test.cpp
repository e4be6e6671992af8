// The response head as it goes out: the status line, the response's
// headers less the excluded ones and those a local header replaces (also
// past the first 64), then the local headers.
// The log runtime and configuration are set up by this program's
// environment (wxfe_range_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cache/wxca.h"
#include "frontend/wxfe.h"
#include "memmgr/wxmm.h"
#include "stored_resp.h"

namespace {

std::string Head(uint32_t status, const char *reason, int headers)
{
    auto ctx = std::make_unique<wxfeCtxT>();
    ctx->magic = wxfeCtxMagic;
    ctx->req.pPSHC = ctx.get();
    EXPECT_EQ(wxfeInitReqParams(ctx.get(), 0), 1);
    wxcaDocBufListT *l = nullptr;
    Cache_DocumentBufferListInit(&l);
    ++l->refCount;
    wxcaStoredSetStatus(l->response, status, reason);
    for (int i = 0; i < headers; ++i)
        StoredAdd(l->response, ("X-H" + std::to_string(i)).c_str(), ("v" + std::to_string(i)).c_str());
    wxferspExclude(ctx.get(), "x-h3");
    wxferspExclude(ctx.get(), "X-H66");
    wxferspAddLocalHeader(ctx.get(), "X-H5", "local5");
    wxferspAddLocalHeader(ctx.get(), "x-h67", "local67");
    std::string out;
    if (wxferspBuildHeaders(ctx.get(), l->response) == 0) out.assign(ctx->respHdrBuf, ctx->respHdrLen);
    Cache_ReleaseDocumentBufferList(l);
    Net_WritevParams_Destroy(&ctx->writevParams);
    wxmmFreeCtxF(ctx->req.memCtx, 0, WXMM_COMMENT);
    return out;
}

TEST(ResponseHead, StatusLineHeadersExclusionsAndLocalHeaders)
{
    struct Case {
        uint32_t status;
        const char *reason;
        int headers;
        const char *line;
    } cases[] = {
        {200, "OK", 0, "HTTP/1.1 200 OK\r\n"},
        {304, "Not Modified", 10, "HTTP/1.1 304 Not Modified\r\n"},
        {1404, "", 64, "HTTP/1.1 404 \r\n"},
        {203, "Non-Authoritative Information", 70, "HTTP/1.1 203 Non-Authoritative Information\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headers);
        std::string want = c.line;
        for (int i = 0; i < c.headers; ++i)
            if (i != 3 && i != 5 && i != 66 && i != 67) want += "X-H" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
        want += "X-H5: local5\r\nx-h67: local67\r\n\r\n";
        EXPECT_EQ(Head(c.status, c.reason, c.headers), want);
    }
}

// Headers added by reference take nodes kept in the connection's record
// and, past those, nodes of the request's memory, in the order added,
// mixed with copied ones; so do the rooms for numbers they refer to.  A
// dropped set starts again from the first node and room.
TEST(ResponseHead, ReferencedLocalHeadersInOrder)
{
    auto ctx = std::make_unique<wxfeCtxT>();
    ctx->magic = wxfeCtxMagic;
    ctx->req.pPSHC = ctx.get();
    ASSERT_EQ(wxfeInitReqParams(ctx.get(), 0), 1);
    wxcaDocBufListT *l = nullptr;
    Cache_DocumentBufferListInit(&l);
    ++l->refCount;
    wxcaStoredSetStatus(l->response, 200, "OK");
    StoredAdd(l->response, "X-R1", "origin");
    static const char *const kNames[] = {"X-R0", "X-R1", "X-R2", "X-R3", "X-R4", "X-R5", "X-R6",
                                         "X-R7", "X-R8", "X-R9", "X-R10", "X-R11", "X-R12"};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ctx->localHeaders = nullptr;   // as a dropped response leaves it
        std::string want = "HTTP/1.1 200 OK\r\n";
        const int n = round == 0 ? static_cast<int>(sizeof kNames / sizeof kNames[0]) : 3;
        for (int i = 0; i < n; ++i) {
            if (i == 4) {
                ASSERT_EQ(wxferspAddLocalHeader(ctx.get(), "X-Copied", "c"), 0);
                want += "X-Copied: c\r\n";
            }
            // Every second one refers to a number of its own, past the
            // rooms the connection keeps too.
            const char *value = "r";
            if (i % 2) {
                char *room = wxferspNumberRoom(ctx.get());
                ASSERT_NE(room, nullptr);
                snprintf(room, wxfeNumberRoom, "%d", 1000 * round + i);
                value = room;
            }
            ASSERT_EQ(wxferspAddLocalHeaderRef(ctx.get(), kNames[i], value), 0);
            want += std::string(kNames[i]) + ": " + (i % 2 ? std::to_string(1000 * round + i) : "r") + "\r\n";
        }
        want += "\r\n";
        ASSERT_EQ(wxferspBuildHeaders(ctx.get(), l->response), 0);
        EXPECT_EQ(std::string(ctx->respHdrBuf, ctx->respHdrLen), want);
    }
    Cache_ReleaseDocumentBufferList(l);
    Net_WritevParams_Destroy(&ctx->writevParams);
    wxmmFreeCtxF(ctx->req.memCtx, 0, WXMM_COMMENT);
}

// Excluded names are kept in chains by length and first letter: names of
// one chain, a name of another length in the same chain, repeats in any
// case (which take no place), and the limit, past which a new name is not
// excluded.  A local header replaces the response's header of its name in
// any case, except Set-Cookie, and only of its name (not a longer one).
TEST(ResponseHead, ExclusionChainsRepeatsLimitAndLocalReplacement)
{
    auto ctx = std::make_unique<wxfeCtxT>();
    ctx->magic = wxfeCtxMagic;
    ctx->req.pPSHC = ctx.get();
    ASSERT_EQ(wxfeInitReqParams(ctx.get(), 0), 1);
    static const char *const kNames[] = {"X-Na", "X-Nb", "X-Nc", "X-Nd", "X-Ne", "X-Nf", "X-Ng", "X-Nh",
                                         "X-Ni", "X-Nj", "X-Nk", "X-Nl", "X-Nm", "X-Nn", "X-No", "X-Np"};
    static_assert(sizeof kNames / sizeof kNames[0] == wxfeMaxExcluded);
    static const char *const kRepeats[] = {"x-na", "X-NA", "x-nB", "X-NP"};
    for (const char *n : kNames) {
        wxferspExclude(ctx.get(), n);
        for (const char *r : kRepeats) wxferspExclude(ctx.get(), r);
    }
    EXPECT_EQ(ctx->nExcluded, wxfeMaxExcluded);
    wxferspExclude(ctx.get(), "X-Nq");     // its chain is in use: looked for, then refused
    wxferspExclude(ctx.get(), "Server");   // its chain is empty: refused by the limit alone
    EXPECT_EQ(ctx->nExcluded, wxfeMaxExcluded);
    struct Case {
        const char *name;
        int excluded;
    } cases[] = {
        {"X-Na", 1}, {"x-nA", 1}, {"X-NH", 1}, {"x-np", 1}, {"X-Nq", 0}, {"Server", 0},
        {"X-N", 0},  {"X-Naa", 0}, {"Y-Na", 0}, {"Fo", 0},   // "Fo" shares the chain of the X-N names
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wxferspIsExcluded(ctx.get(), c.name), c.excluded);
    }

    wxcaDocBufListT *l = nullptr;
    Cache_DocumentBufferListInit(&l);
    ++l->refCount;
    wxcaStoredSetStatus(l->response, 200, "OK");
    static const char *const kResp[][2] = {{"X-Na", "gone"}, {"X-Nq", "kept"}, {"Fo", "replaced"},
                                          {"set-cookie", "a=1"}, {"Server", "origin"}};
    for (const auto &h : kResp) StoredAdd(l->response, h[0], h[1]);
    ASSERT_EQ(wxferspAddLocalHeaderRef(ctx.get(), "Set-Cookie", "b=2"), 0);
    ASSERT_EQ(wxferspAddLocalHeaderRef(ctx.get(), "fo", "local"), 0);
    ASSERT_EQ(wxferspAddLocalHeaderRef(ctx.get(), "X-Nqq", "longer"), 0);
    ASSERT_EQ(wxferspBuildHeaders(ctx.get(), l->response), 0);
    EXPECT_EQ(std::string(ctx->respHdrBuf, ctx->respHdrLen),
              "HTTP/1.1 200 OK\r\nX-Nq: kept\r\nset-cookie: a=1\r\nServer: origin\r\n"
              "Set-Cookie: b=2\r\nfo: local\r\nX-Nqq: longer\r\n\r\n");
    Cache_ReleaseDocumentBufferList(l);
    Net_WritevParams_Destroy(&ctx->writevParams);
    wxmmFreeCtxF(ctx->req.memCtx, 0, WXMM_COMMENT);
}

// Every way a stored header is made or given a value keeps its text whole
// (the head is measured from the values' lengths): added, in the case
// given, given a longer value and an empty one in its place, a list
// copied whole; and the head built from each says the same as the texts.
TEST(ResponseHead, StoredLengthsFollowEveryChangeOfAHeader)
{
    wxcaDocBufListT *l = nullptr, *copy = nullptr;
    Cache_DocumentBufferListInit(&l);
    Cache_DocumentBufferListInit(&copy);
    ++l->refCount;
    ++copy->refCount;
    wxhtresT *r = l->response;
    wxcaStoredSetStatus(r, 200, "OK");
    ASSERT_EQ(StoredAdd(r, "X-Empty", ""), 0);
    ASSERT_EQ(StoredAdd(r, "x-odd-CASE", "MiXeD"), 0);
    ASSERT_EQ(StoredAdd(r, "Vary", "first value"), 0);
    const wxtx longer = {26, const_cast<char *>("a much longer second value")}, none = {0, const_cast<char *>("")};
    ASSERT_EQ(wxhtresModifyHeader(r, wxhtH_Vary, &longer, WXHT_MOD_REPLACE, nullptr, 0), wxhtOK);
    ASSERT_EQ(StoredAdd(r, "Warning", "long"), 0);
    ASSERT_EQ(wxhtresModifyHeader(r, wxhtH_Warning, &none, WXHT_MOD_REPLACE, nullptr, 0), wxhtOK);
    ASSERT_EQ(Cache_DocumentBufferListCopy(copy, l, 0), 0);
    const char *texts = "X-Empty: \nx-odd-CASE: MiXeD\nVary: a much longer second value\nWarning: \n";
    EXPECT_EQ(StoredHead(r), texts);
    EXPECT_EQ(StoredHead(copy->response), texts);
    EXPECT_EQ(StoredReason(copy->response), "OK");
    const char *want = "HTTP/1.1 200 OK\r\nX-Empty: \r\nx-odd-CASE: MiXeD\r\nVary: a much longer second value\r\n"
                       "Warning: \r\n\r\n";
    for (wxcaDocBufListT *which : {l, copy}) {
        auto ctx = std::make_unique<wxfeCtxT>();
        ctx->magic = wxfeCtxMagic;
        ctx->req.pPSHC = ctx.get();
        ASSERT_EQ(wxfeInitReqParams(ctx.get(), 0), 1);
        ASSERT_EQ(wxferspBuildHeaders(ctx.get(), which->response), 0);
        EXPECT_EQ(std::string(ctx->respHdrBuf, ctx->respHdrLen), want);
        Net_WritevParams_Destroy(&ctx->writevParams);
        wxmmFreeCtxF(ctx->req.memCtx, 0, WXMM_COMMENT);
    }
    Cache_ReleaseDocumentBufferList(copy);
    Cache_ReleaseDocumentBufferList(l);
}

// The reason phrase is the status line's own, as long as the whole line
// fits the caller's room, and nothing when it does not: the same answer
// whether it is taken as it stands (a reason with room for the longest
// head) or from the line written out (near the room's end).  "HTTP/1.1
// 200 " and the line end take 15 bytes, and a line is always given room
// for 24 besides its reason.
TEST(ResponseHead, StoredReasonFitsTheRoomOrIsEmpty)
{
    struct Case {
        size_t reasonLen;   // of a run of letters; 0 for none
        const char *reason; // or this text
        uint32_t room;
        bool shown;
    } cases[] = {
        {0, "OK", wxcaReasonRoom, true},
        {0, "Not Found", wxcaReasonRoom, true},
        {0, "Service  Unavailable (try later)", wxcaReasonRoom, true},
        {0, "", wxcaReasonRoom, false},
        {472, nullptr, wxcaReasonRoom, true},   // taken as it stands
        {480, nullptr, wxcaReasonRoom, true},   // from the written line
        {488, nullptr, wxcaReasonRoom, true},   // the last that fits
        {489, nullptr, wxcaReasonRoom, false},
        {0, "Not Found", 33, true},
        {0, "Not Found", 32, false},
    };
    for (const Case &c : cases) {
        const std::string reason = c.reason ? c.reason : std::string(c.reasonLen, 'r');
        SCOPED_TRACE(std::to_string(reason.size()) + " bytes of reason in " + std::to_string(c.room));
        wxcaDocBufListT *l = nullptr;
        Cache_DocumentBufferListInit(&l);
        ++l->refCount;
        ASSERT_EQ(wxcaStoredSetStatus(l->response, 200, reason.c_str()), 0);
        std::vector<char> line(c.room);
        const wxtx t = wxcaStoredReason(l->response, line.data(), c.room);
        EXPECT_EQ(std::string(t.ptr, t.len), c.shown ? reason : std::string());
        if (t.len) {
            EXPECT_TRUE(t.ptr >= line.data() && t.ptr + t.len <= line.data() + c.room) << "a view into the room";
        }
        Cache_ReleaseDocumentBufferList(l);
    }
}

// The headers that forming a response reads are found by their type as
// the first header of the name is found (in any case; a name of another
// length is no match), in each list on its own, and found again once the
// list has changed: a removed header is passed over for one added later.
TEST(ResponseHead, StoredHeadersFoundAsTheFirstOfTheirName)
{
    auto ctx = std::make_unique<wxfeCtxT>();
    ctx->magic = wxfeCtxMagic;
    ctx->req.pPSHC = ctx.get();
    ASSERT_EQ(wxfeInitReqParams(ctx.get(), 0), 1);
    wxcaDocBufListT *l = nullptr, *other = nullptr;
    Cache_DocumentBufferListInit(&l);
    Cache_DocumentBufferListInit(&other);
    ++l->refCount;
    ++other->refCount;
    wxhtresT *r = l->response;
    static const char *const kHdrs[][2] = {{"Servers", "not it"}, {"Surrogate-Contro", "nor this"},
                                          {"sErVeR", "first"},    {"Last-Modified", "lm"},
                                          {"Server", "second"},   {"SURROGATE-CONTROL", "max-age=5"}};
    for (const auto &h : kHdrs) ASSERT_EQ(StoredAdd(r, h[0], h[1]), 0);
    ASSERT_EQ(StoredAdd(other->response, "Server", "other"), 0);
    struct Case {
        uint32_t which;
        const char *name;
    } cases[] = {{wxferspKnownServer, "Server"}, {wxferspKnownLastModified, "Last-Modified"},
                 {wxferspKnownSurrogateControl, "Surrogate-Control"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(StoredText(wxferspStoredHeader(ctx.get(), r, c.which)), StoredValue(r, c.name));
        EXPECT_STREQ(StoredText(wxferspStoredHeader(ctx.get(), other->response, c.which)),
                     StoredValue(other->response, c.name));
    }
    EXPECT_STREQ(StoredText(wxferspStoredHeader(ctx.get(), r, wxferspKnownServer)), "first");
    EXPECT_STREQ(StoredText(wxferspStoredHeader(ctx.get(), r, wxferspKnownSurrogateControl)), "max-age=5");
    EXPECT_EQ(wxferspStoredHeader(ctx.get(), other->response, wxferspKnownLastModified), nullptr);
    // A list that changed is looked at as it is now.
    StoredRemove(r, "server");
    EXPECT_EQ(wxferspStoredHeader(ctx.get(), r, wxferspKnownServer), nullptr);
    ASSERT_EQ(StoredAdd(r, "SERVER", "added"), 0);
    EXPECT_STREQ(StoredText(wxferspStoredHeader(ctx.get(), r, wxferspKnownServer)), "added");
    StoredRemove(r, "Last-Modified");
    ASSERT_EQ(StoredAdd(r, "X-Other", "x"), 0);
    EXPECT_EQ(wxferspStoredHeader(ctx.get(), r, wxferspKnownLastModified), nullptr);
    Cache_ReleaseDocumentBufferList(other);
    Cache_ReleaseDocumentBufferList(l);
    Net_WritevParams_Destroy(&ctx->writevParams);
    wxmmFreeCtxF(ctx->req.memCtx, 0, WXMM_COMMENT);
}

// Names and values of every length up to past the short copies' widths
// (0 to 3, 4 to 7, 8 to 16, longer) go out whole, stored and local.
TEST(ResponseHead, NamesAndValuesOfEveryLengthGoOutWhole)
{
    auto ctx = std::make_unique<wxfeCtxT>();
    ctx->magic = wxfeCtxMagic;
    ctx->req.pPSHC = ctx.get();
    ASSERT_EQ(wxfeInitReqParams(ctx.get(), 0), 1);
    wxcaDocBufListT *l = nullptr;
    Cache_DocumentBufferListInit(&l);
    ++l->refCount;
    wxcaStoredSetStatus(l->response, 200, "OK");
    std::string want = "HTTP/1.1 200 OK\r\n", local;
    std::vector<std::string> keep;   // the local texts, which are referred to
    for (size_t n = 0; n <= 24; ++n) {
        std::string name = "N" + std::string(n, static_cast<char>('a' + n % 26));
        std::string value(n, static_cast<char>('0' + n % 10));
        ASSERT_EQ(StoredAdd(l->response, name.c_str(), value.c_str()), 0);
        want += name + ": " + value + "\r\n";
        keep.push_back("L" + name);
        keep.push_back(value + "v");
    }
    for (size_t i = 0; i < keep.size(); i += 2) {
        ASSERT_EQ(wxferspAddLocalHeaderRef(ctx.get(), keep[i].c_str(), keep[i + 1].c_str()), 0);
        local += keep[i] + ": " + keep[i + 1] + "\r\n";
    }
    ASSERT_EQ(wxferspBuildHeaders(ctx.get(), l->response), 0);
    EXPECT_EQ(std::string(ctx->respHdrBuf, ctx->respHdrLen), want + local + "\r\n");
    Cache_ReleaseDocumentBufferList(l);
    Net_WritevParams_Destroy(&ctx->writevParams);
    wxmmFreeCtxF(ctx->req.memCtx, 0, WXMM_COMMENT);
}

}  // namespace
