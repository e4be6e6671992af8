// Environment of the configuration loader's tests (cfg_env.h) and the
// documents they build.
#ifndef CFGLOAD_ENV_H
#define CFGLOAD_ENV_H

#include <string>

#include "cfg_env.h"

// The local host name.
std::string LocalHost();
// A whole document: the frame, GENERAL with the given content and the
// given CACHE elements.
std::string Quenvar(const std::string &general, const std::string &caches);
// A CACHE element describing this server (TAVRINHOME is the test home).
std::string MyCache(const std::string &extraAttrs = "");
std::string ForeignCache(const std::string &host = "no-such-host.invalid");
// The minimal GENERAL content this section's walker needs.
std::string MinimalGeneral(const std::string &extra = "");

#endif
