// Origin access: the origin connection pool (one node per server index:
// origins first, then cluster members), its flush fiber and counters.
// INCOMPLETE: the origin fetch state machine grows here in place; routing,
// the connection entry and fail-over are in the origin-server module.
#ifndef WXBE_H
#define WXBE_H

#include <cstdint>

struct wxnetiConT;
struct wxosConnInfoT;
struct connPoolNodeT;

// 0 (in routing-only mode it clears the settings that mode does not use);
// non-zero fails the start.
int  RoutingOnly_Init(void);

// One connection record of a node.
struct connPoolConnT {
    wxnetiConT    *conn;       // null when the record is empty
    int32_t        index;      // the record's own slot number
    uint32_t       conId;      // the connection's identity number (0 empty)
    uint64_t       expiry;     // tick after which an idle connection is not reused (0 not idle)
    connPoolNodeT *node;
};

struct connPoolNodeT {
    uint32_t        capacity;
    int32_t         slotCount;      // 2 x capacity + 4
    uint32_t        freeCapacity;
    uint32_t        rampCapacity;
    connPoolConnT  *records;
    connPoolConnT **slots;
    int32_t         reuseBase, reuseTop, reuseLimit;
    int32_t         freeBottom, freeCursor, freeEnd;
    uint32_t        resetFlag;
    int32_t         server;         // the node's server index
    int32_t         added;          // 1 once connPool_AddNode built it
};

// Event counters, added to the statistics and cleared by the flush fiber.
struct connPoolStatsT {
    int64_t connections;   // open connections
    int64_t getConn, relConn, addNode, reuseFail, reuseSucc, broken;
};
extern connPoolStatsT connPoolStats_x;
// Totals since start (never cleared), for the trace and for tests.
extern connPoolStatsT connPoolTotals_x;

extern connPoolNodeT *poolNodes;
extern uint32_t poolNodeNum;

// Allocates the nodes and starts the flush fiber; 1.
int  connPool_Init(uint32_t numServers);
// Builds the node of a server: 0 when the index is outside the array, else 1.
int  connPool_AddNode(int32_t server, uint32_t capacity);
// Pool results.
enum : int32_t { connPoolReady = 1, connPoolFailed = 3, connPoolNoRecord = 9, connPoolPending = 10 };
// A connection for the server of ci: 1 ready (reused or connected at once),
// 10 connecting (the fiber is blocked; when it resumes call
// connPool_connectDone), 3 connecting failed (err filled), 9 no free record.
// Only from a fiber step.
int  connPool_getConn(wxosConnInfoT *ci, uint32_t *err);
// After a pending connect: attaches the connection to its record; 1 when
// it connected, else 3 (the record is given back).
int  connPool_connectDone(wxosConnInfoT *ci, uint32_t err);
// Keeps (state 1, keep-alive over 1 second, an identity that still
// matches, room on the reuse stack) or closes the connection; clears the
// connection and record index of ci.
void connPool_releaseConn(wxosConnInfoT *ci, int abort);
void connPool_ResetNode(int32_t server);
void connPool_ResetNode_withRampup(int32_t server);
// Capacity units of a server: take one (1, or 0 when none is free), give
// one back, and read the free count.
int      connPool_TakeCapacity(int32_t server);
void     connPool_GiveCapacity(int32_t server);
uint32_t connPool_FreeCapacity(int32_t server);
uint32_t connPool_Capacity(int32_t server);
// Idle connections on the server's reuse stack.
int32_t  connPool_IdleCount(int32_t server);
// One pass of the flush fiber: closes idle connections whose keep-alive
// ran out; the ticks until the next one is due (15 seconds' worth when
// none is idle, at least one second's).
int64_t  connPool_FlushPass(void);
// Writes the pool totals to the pool trace and closes it.
void connPoolShutDown(void);

// Builds the page-assembly tag-info chain of a body list from its body.
// INCOMPLETE: page assembly does not exist yet, so there is nothing to
// build; 0.
struct wxcaDocBufListT;
int  wxbeCreateTagInfoBrigade(wxcaDocBufListT *list, uint32_t flags);

#endif
