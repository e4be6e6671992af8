// The connection state machine's state numbers are an interface: the fiber
// dumps, traces and page assembly name them through the connection fiber
// type's state-name table.
#include <gtest/gtest.h>

#include <cstring>

#include "fiber/async.h"
#include "frontend/wxfe.h"

namespace {
// Compares fixed tables and text maps of the front end with literal values, so that a renumbered
// state, a shifted table row or a changed phrase fails here. The state names are looked up through
// the fiber type's table, the internal responses by their type number, and the configuration texts
// through map functions that return a result code and write the number through a pointer. The
// tests share no state and need no runtime set up, so they can run in any order.
TEST(FrontEndStates, NumbersMatchTheConnectionFiberNames)
{
    const AsyncStateTableT *t = wxfbstatesGetStateTable(FiberTypeConnection);
    ASSERT_NE(t, nullptr);
    struct Row { int32_t state; const char *name; } rows[] = {
        {wxfeStInit, "Init"}, {wxfeStConnAuth, "Conn. authentication"}, {wxfeStInitRequest, "Initialize request"},
        {wxfeStRecvHeaders, "Receive request headers"}, {wxfeStRecvHeadersDone, "Receive request headers done"},
        {wxfeStRecvDone, "Receive request done"}, {wxfeStCacheLookup, "Cache lookup"},
        {wxfeStGetBackendResp, "Get backend response"}, {wxfeStRespDecision, "Response header decision"},
        {wxfeStProcessResp, "Process response"}, {wxfeStSendResp, "Send response"},
        {wxfeStSendRespDone, "Send response done"}, {wxfeStCleanupReqError, "Cleanup request error"},
        {wxfeStCleanupReq, "Cleanup request"}, {wxfeStCleanupReqDone, "Cleanup request done"},
        {wxfeStCleanupConn, "Cleanup connection"}, {wxfeStCleanupConnDone, "Cleanup connection done"},
        {wxfeStSentContinue, "Sent continue"}, {wxfeStGetChunkedBody, "Get chunked body"},
        {wxfeStGetNextChunk, "Get next chunk"}, {wxfeStGetEntityHeaders, "Get entity headers"},
        {wxfeStGetEntityBody, "Get entity body"}, {wxfeStGotEntityBody, "Got entity body"},
        {wxfeStESIInit, "ESI initialization"}, {wxfeStLogRequest, "Log request"},
        {wxfeStCacheCheckDocStatus, "Cache check doc status"}, {wxfeStDone, "Done"}, {wxfeStAbort, "Abort"}};
    for (const Row &r : rows) EXPECT_STREQ(wxfbstatesGetStateName(t, r.state), r.name) << r.state;
}

TEST(FrontEndInternalResponses, TableRowsAndBounds)
{
    // Type 0 and type 28, one past the last row used below, both give status 0, and the phrase of
    // 28 is null, so a caller has to expect null for a type out of bounds.
    EXPECT_EQ(_wxfeiresGetStatusNum(0), 0u);
    EXPECT_EQ(_wxfeiresGetStatusNum(28), 0u);
    EXPECT_EQ(_wxfeiresStatusToPhrase(28), nullptr);
    struct Row { uint32_t type, status; const char *phrase; } rows[] = {
        {2, 200, "OK"}, {7, 302, "Moved Temporarily"}, {9, 400, "Bad Request"}, {11, 403, "Forbidden"},
        {20, 501, "Not Implemented"}, {21, 503, "Service Unavailable"}, {26, 508, "ICC Message"},
        {27, 509, "Redundant Invalidation Propagation"}};
    for (const Row &r : rows) {
        EXPECT_EQ(_wxfeiresGetStatusNum(r.type), r.status);
        EXPECT_STREQ(_wxfeiresStatusToPhrase(r.type), r.phrase);
    }
    EXPECT_STREQ(wxfeiresPhrase[2].body,
                 "<HTML><HEAD><TITLE>Ping OK</TITLE></HEAD><BODY>Ping request succeeded!</BODY></HTML>\r\n");
    // Types 14 and 15 carry the same body text, so an edit to one has to be made to the other.
    EXPECT_STREQ(wxfeiresPhrase[15].body, wxfeiresPhrase[14].body);
}

TEST(FrontEndPorts, RudTextMaps)
{
    // Starts at a value that none of the maps is expected to give, so a map that returns 0 without
    // writing its result is caught.
    uint32_t c = 99;
    EXPECT_EQ(wxfeMapRudSslVersionStr("QKOS_VERSION_1_0", &c), 0);
    EXPECT_EQ(c, 769u);
    // Upper and lower case are not told apart, and the longer name has a number of its own, so a
    // match on the beginning alone would not do.
    EXPECT_EQ(wxfeMapRudSslVersionStr("qkos_Version_3_0_With_2_0_Hello", &c), 0);
    EXPECT_EQ(c, 100u);
    EXPECT_EQ(wxfeMapRudSslVersionStr("TLS", &c), 2);
    EXPECT_EQ(wxfeMapRudAuthTypeStr("client, server", &c), 0);
    EXPECT_EQ(c, 1u);
    EXPECT_EQ(wxfeMapRudAuthTypeStr("Optional", &c), 0);
    EXPECT_EQ(c, 2u);
    EXPECT_EQ(wxfeMapRudAuthTypeStr("Both", &c), 2);
}
}  // namespace
