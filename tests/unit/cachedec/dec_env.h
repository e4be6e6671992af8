// The cache-decision tests' environment: logging to a capture file, the
// header-parsing limits, a fixed statistics clock and wall clock, parsed
// responses and requests.
#ifndef DEC_ENV_H
#define DEC_ENV_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cache/wxca_dec.h"
#include "http/wxht.h"
#include "log_env.h"

// The clock: the server started at kStart; the wall clock reads
// kStart + 1000 and the statistics timer the tick set by SetTick.
inline constexpr int64_t kStart = 1700000000;
inline constexpr int64_t kNow = kStart + 1000;
void SetTick(int64_t tick);

std::string DecEventLog(void);
void DecResetEventLog(void);
bool Logged(const char *number);

wxmmCtx *DecCtx(void);
// "Sun, 06 Nov 1994 08:49:37 GMT" of a wall-clock second.
std::string HttpDate(int64_t second);
// A parsed response with the status line and the header lines.
wxhtresT *Res(const std::string &headers, const char *status = "HTTP/1.1 200 OK");
// A parsed request of the request line and the header lines.
wxhtreqT *Req(const std::string &headers, const char *line = "GET /a HTTP/1.1");

#endif
