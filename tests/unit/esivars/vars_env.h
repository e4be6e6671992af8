// What the ESI variable, expression and frame-stack tests stand on:
// requests from their text, pages parsed into trees, and the event log
// captured per test.
#ifndef ESIVARS_ENV_H
#define ESIVARS_ENV_H

#include <string>

#include "esi/esi_int.h"
#include "http/wxht.h"

// The memory context of the running test.
wxmmCtx *VCtx(void);
// A request parsed from its head (CR LF added to each '\n'), with an
// optional body.
wxhtreqT *VReq(const std::string &head, const std::string &body = "");
// The template of a parsed page (kept for the test's length), or null.
PPC_TagInfoBlock *VPage(const std::string &text);
// The first node of a kind below a page's template, depth first.
const PPC_TagInfoBlock *VFind(const PPC_TagInfoBlock *node, uint32_t kind);
// The event-log text written since the test began.
std::string VEvents(void);

#endif
