// Environment of the configuration loader's tests: the memory manager,
// the message file, documents parsed from text, and a call inside an
// exception frame that tells what it raised.
#ifndef CFGLOAD_ENV_H
#define CFGLOAD_ENV_H

#include <string>

#include "config/xmlcfg.h"

struct VezCtx;
struct VezNode;

// A document parsed from text without the schema (no defaults are added).
struct Doc {
    VezCtx *ctx = nullptr;
    explicit Doc(const std::string &text);
    ~Doc();
    VezNode *Root() const;
    // The first element of that name anywhere below the root (document order).
    VezNode *Find(const char *name) const;
};

// Runs fn inside an exception frame: the key raised ("" when none) and
// the error context's attribute, value and element path.
struct Raised {
    std::string key, attribute, value, path;
    bool raised = false;
};
template <typename F> Raised CatchCfg(F fn);

void CatchCfgThunk(pdehCtx *ex, void *arg);
Raised CatchCfgRun(void (*body)(pdehCtx *, void *), void *arg);

template <typename F> Raised CatchCfg(F fn)
{
    struct Box { F *f; } box{&fn};
    return CatchCfgRun([](pdehCtx *ex, void *a) { (*static_cast<Box *>(a)->f)(ex); }, &box);
}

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
