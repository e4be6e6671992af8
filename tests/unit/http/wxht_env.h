// What the HTTP message tests stand on: the runtime with the message
// catalogue, a configuration with small header limits, a switch string,
// a secure subnet and the origin default version, and helpers for texts.
#ifndef WXHT_ENV_H
#define WXHT_ENV_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "http/wxht.h"
#include "log_env.h"
#include "net/wxnet.h"

inline std::string S(const wxtx &v) { return v.ptr ? std::string(v.ptr, v.len) : std::string("<null>"); }
inline std::string S(const wxtx *v) { return v ? S(*v) : std::string("<none>"); }
inline wxtx T(const char *s) { return wxtx{static_cast<uint32_t>(strlen(s)), const_cast<char *>(s)}; }
inline wxtx T(const std::string &s) { return wxtx{static_cast<uint32_t>(s.size()), const_cast<char *>(s.data())}; }

// The test configuration (see wxht_env.cpp).
extern XMLCfg_SecurityT g_htSecurity;
extern XMLCfg_CacheNodeT g_htCache;
extern XMLCfg_NetInfoT g_htNet;
extern XMLCfg_IPAddrMaskT g_htSubnetIp;
// The file the event log goes to, and its text.
std::string HtEventLogPath(void);
std::string HtEventLogText(void);
void HtResetEventLog(void);

// A client address from its text.
wxnetBinAddrT HtAddr(const char *text);

// A fresh memory context for one test's records (freed at process end).
wxmmCtx *HtCtx(void);

#endif
