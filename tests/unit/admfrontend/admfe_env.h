// What the tests of the administration server's answers and bodies stand
// on: the runtime with the message catalogue, small header limits and
// document buffers, the event log captured in a file, and a request
// memory context with a parsed request.
#ifndef ADMFE_ENV_H
#define ADMFE_ENV_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/resp/admfe.h"
#include "memmgr/admmm.h"
#include "log_env.h"

// The configured sizes: one request header line, all of them, a document
// buffer and a small one (each with its 12-byte buffer header).
enum : uint32_t { kFeLineLimit = 256, kFeTotalLimit = 1024, kFeDocBuffer = 76, kFeSmallDocBuffer = 44 };

std::string FeEventLogText(void);
void FeResetEventLog(void);
// The number of memory contexts open now, for FeCheckNoLeak.
uint64_t FeLeakMark(void);
// Checks with the memory manager's own accounting that no context made
// since mark is still open.
void FeCheckNoLeak(uint64_t mark);

// A request memory context with the request parsed from text (which must
// be a complete head) and the drafting fields pointing at it.
struct FeRequest {
    wxmmCtx                        *ctx = nullptr;
    ::wxhtreqT            *req = nullptr;
    ::wxhtlclT            *lcl = nullptr;
    WriteV_Params                   vec{};
    marlposta::wxfeRespReqT         r{};
    explicit FeRequest(const char *head = "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    ~FeRequest();
    FeRequest(const FeRequest &) = delete;
    FeRequest &operator=(const FeRequest &) = delete;
};

// The drafted list's body bytes, its head as serialised (status line and
// headers), and its buffers' lengths.
std::string FeListBody(const marlposta::DocumentBufferList *list);
std::string FeListHead(marlposta::DocumentBufferList *list, ::wxhtlclT *lcl = nullptr);
std::string FeVecText(const WriteV_Params *vec);

#endif
