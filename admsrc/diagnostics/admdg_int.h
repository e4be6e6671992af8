// What the trace dump's writers share inside the diagnostics module: the
// indentation of a depth and the readable-record forms of the common
// dump shape.
#ifndef ADMDG_INT_H
#define ADMDG_INT_H

#include <cstdint>

#include "fiber/async.h"

namespace marlposta {

// indentTable: 15 strings of 0 to 14 spaces; a deeper depth gets 14.
const char *wxdgIndent(int depth);
inline unsigned long wxdgAddr(const void *p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

// One field line of a record at the depth: a signed or unsigned number,
// a flag ("true"/"false") or a pointer ("0x" and hexadecimal digits).
void wxdgField(int depth, const char *name, long long v);
void wxdgFieldU(int depth, const char *name, unsigned long long v);
void wxdgFlag(int depth, const char *name, long long v);
void wxdgPtr(int depth, const char *name, const void *p);
// The opening line with the address, or the one "Not Valid" line when
// the record cannot be read (then 2); the closing line.
int  wxdgOpen(int depth, const char *element, const void *rec, uint32_t size);
void wxdgClose(int depth, const char *element);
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
