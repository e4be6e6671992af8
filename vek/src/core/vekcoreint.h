// What only core's own files share: the white list's records, the stack
// room the recursive roads keep, and the way to the part of a document
// context that core reads.  The rest of the toolkit, and the tree outside
// it, include core's face, vekcore.h.
#ifndef VEKCOREINT_H
#define VEKCOREINT_H

#include "vekcore.h"

// ---- Small hash table -----------------------------------------------------------
// Whitelist: one record per host with its list of parsed URLs.
struct XmlWhiteListUrl { XmlUrlParts *url; XmlWhiteListUrl *prev, *next; };
struct XmlWhiteListHost { XmlCtx *ctx; XmlWhiteListUrl *first, *last; };

// ---- Internal helpers -------------------------------------------------------------
// The recursive roads of the toolkit (XPath parse and evaluation, XSLT
// instructions and templates, result trees, schema components) run on
// whatever thread calls them: in the cache that is a service thread of
// 256 KB, not the main thread's 8 MB.  Each road asks at every level
// whether the stack still has this much room below its frame (for the
// levels it may descend before it asks again, and for the report and
// unwinding of its nesting error); when it has not, the road ends with
// the error it has for nesting too deep.
enum : size_t { VEZ_STACK_RESERVE = 64 * 1024 };

// ---- Memory ----------------------------------------------------------------------------
// That part of a document context.  VezCtx derives from VezDocCore
// alone, without virtual members, so the part stands at the start of the
// record (the parser's header asserts the derivation).
inline VezDocCore *VezDocOf(VezCtx *c) { return reinterpret_cast<VezDocCore *>(c); }
inline const VezDocCore *VezDocOf(const VezCtx *c) { return reinterpret_cast<const VezDocCore *>(c); }

#endif  // VEKCOREINT_H
