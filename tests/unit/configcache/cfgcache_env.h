// Shared set-up of the CACHE-element and tuning-parameter tests: parse a
// small document without the schema (attributes the schema would default
// are written out), run a walker inside an exception frame, and report
// what unwound to it.
#ifndef CFGCACHE_ENV_H
#define CFGCACHE_ENV_H

#include <string>

#include "config/xmlcfg.h"
#include "vek.h"

struct WalkResult {
    int         raised = 0;
    std::string key;
    std::string attribute;
    std::string value;
    std::string path;
};

// The root element (QUENVAR) of the document text; fails the test when it
// does not parse.
VezNode *ParseDoc(const std::string &xml);
// The first element of that name at any depth below node.
VezNode *FindElement(VezNode *node, const char *name);
// Runs fn(ex, arg) in a frame of a fresh exception context.
WalkResult Guarded(void (*fn)(pdehCtx *ex, void *arg), void *arg);

// A LISTEN element with every attribute the schema defaults; extra
// attributes (or replacements, which come first and so win nothing: give
// the full set through attrs instead) are appended.
std::string Listen(const std::string &attrs, const std::string &content = "");
// Four plain listeners (the schema needs at least four), the first one
// replaced by first when given.
std::string MultiPort(const std::string &first = "");
// A full own CACHE element around the given children (after MULTIPORT).
std::string CacheDoc(const std::string &multiPort, const std::string &children, const std::string &cacheAttrs = "");

#endif
