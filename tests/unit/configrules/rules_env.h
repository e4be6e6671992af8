// Environment of the tests of sites, rules, filters, security, validators
// and log styles: the memory manager and message file, documents parsed
// from text, and a call inside an exception frame that tells what it raised.
#ifndef RULES_ENV_H
#define RULES_ENV_H

#include <string>

#include "config/xmlcfg.h"

struct VezCtx;
struct VezNode;

struct Doc {
    VezCtx *ctx = nullptr;
    explicit Doc(const std::string &text);
    ~Doc();
    VezNode *Root() const;
    VezNode *Find(const char *name) const;
};

struct Raised {
    std::string key, attribute, value, path;
    bool raised = false;
};
Raised CatchCfgRun(void (*body)(pdehCtx *, void *), void *arg);
template <typename F> Raised CatchCfg(F fn)
{
    struct Box { F *f; } box{&fn};
    return CatchCfgRun([](pdehCtx *ex, void *a) { (*static_cast<Box *>(a)->f)(ex); }, &box);
}

// The configuration memory context of a test (freed at its end).
wxmmCtx *TestCtx();

#endif
