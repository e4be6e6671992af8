// Shared fixtures of the cache store tests.
#ifndef CACHE_ENV_H
#define CACHE_ENV_H

#include <string>

#include "cache/wxca.h"

// The event log written since the test started.
std::string Events(void);
// A key over texts the test keeps alive (no memCtx: printable keys go to
// the default context).
struct TestKey {
    std::string site, uri, method, body, mv;
    uint32_t    compressed = 0;
    wxcaKeyT    key{};
    TestKey(std::string s, std::string u, std::string m = "GET", std::string b = "", std::string v = "", uint32_t c = 0);
    wxcaKeyT *operator&() { return &key; }
};
// A body-buffer list with a Content-Length header and times.
wxcaDocBufListT *NewList(int64_t contentLength, int64_t expTick = wxcaNever, int64_t remTick = wxcaNever);
void SetTick(int64_t tick);
wxcaInsertParamsT Params(void);

#endif
