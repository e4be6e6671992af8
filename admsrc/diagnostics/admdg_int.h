// What the trace dump's writers share inside the diagnostics module: the
// indentation of a depth and the readable-record forms of the common
// dump shape.
#ifndef ADMDG_INT_H
#define ADMDG_INT_H

#include <cstdint>

#include "diagnostics/wxdg.h"
#include "fiber/async.h"

namespace marlposta {

// The indentation, the field lines and a record's opening and closing
// lines are the diagnostics' shared ones (diagnostics/wxdg.h).
// Byte contents as an element with a length attribute around the escaped
// bytes, cut at the dump size limit; "Not Valid" when unreadable.
// A length cut at the dump size limit (none when the limit is 0).
uint32_t wxdgCutToLimit(uint32_t len);
void wxdgBytes(int depth, const char *element, const void *bytes, uint32_t len);

// The state-machine map: a frame's state function, the name the dump
// gives it and the dump of its argument block; null for a function the
// map does not know.
struct wxdgStateMachineT {
    AsyncStateFn fn;
    const char  *name;
    int (*dump)(const void *arg, int depth);
};
const wxdgStateMachineT *wxdgFindStateMachine(AsyncStateFn fn);

}  // namespace marlposta

#endif
