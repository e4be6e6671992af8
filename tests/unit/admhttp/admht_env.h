// What the administration server's HTTP message tests stand on: the
// runtime with the message catalogue, a configuration with small header
// limits, a debug switch string, the default version and small document
// buffers, the event log captured in a file, and helpers for texts.
#ifndef ADMHT_ENV_H
#define ADMHT_ENV_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "http/admht.h"
#include "log_env.h"

inline std::string S(const wxtx &v) { return v.ptr ? std::string(v.ptr, v.len) : std::string("<null>"); }
inline std::string S(const wxtx *v) { return v ? S(*v) : std::string("<none>"); }
inline wxtx T(const char *s) { return wxtx{static_cast<uint32_t>(strlen(s)), const_cast<char *>(s)}; }
inline wxtx T(const std::string &s) { return wxtx{static_cast<uint32_t>(s.size()), const_cast<char *>(s.data())}; }

// The configured limits of request header lines.
enum : uint32_t { kAdmLineLimit = 256, kAdmTotalLimit = 1024, kAdmDocBuffer = 76, kAdmSmallDocBuffer = 44 };
extern XMLCfg_SecurityT  g_admSecurity;
extern XMLCfg_CacheNodeT g_admCache;

// The captured event log's text, and a fresh capture.
std::string AdmEventLogText(void);
void AdmResetEventLog(void);

// A memory context for one test's records; the test frees it.
wxmmCtx *AdmCtx(void);
// Frees the context and checks with the memory manager's own accounting
// that no context made since mark is still open.
void AdmCheckNoLeak(uint64_t mark);

#endif
