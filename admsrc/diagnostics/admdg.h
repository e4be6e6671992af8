// The administration server's trace dump: an XML document appended to the
// configured trace-dump file (created with mode 0600) that records the
// process's fibers and its HTTP state.  It is written when the process
// catches a fatal signal, or SIGUSR1, which asks for a dump while the
// server goes on serving.  Byte contents that could hold credentials or
// cookies are not written.
#ifndef ADMDG_H
#define ADMDG_H

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "diagnostics/wxdg.h"

struct Fiber;

namespace marlposta {

// How a failed assertion ends the administration server, given to the
// shared assertion call (wxdgasrtSetProgramEnd) at start: through the
// common exit with status 1, so that the event log records where it
// failed.  No trace dump is written.
[[noreturn]] void wxdgAdmAssertEnd(int line, const char *path);

// What the administration server changes in the shared diagnostics, given
// at start (wxdgSetProgram): its assertion end, its dump file (written
// through its own buffer and descriptor, never a stream, as a dump may be
// written from a fault handler that interrupted the allocator or stdio)
// and its dump, whose reason and records the shared writes (wxdgtioPrintf,
// wxdgtioEscapeWrite) go into.  wxdgtd writes one dump: 0 when written, 2
// when the file cannot be opened or a dump is being written already.
extern const ::wxdgProgramT wxdgAdminServer;

// The open dump file's buffer drained, and a raw write into it.
int      wxdgtioFlushFile(void);
uint32_t wxdgtioWrite(const void *data, uint32_t len);

// The parts of the dump's DataStructure element are this server's (the
// shared wxdgLogDataStructures writes them through wxdgAdminServer): its
// flag, the current fiber, its fibers, its origin servers and its HTTP
// state.

// One Fiber element: 0, or 2 when the record cannot be read.
int wxdgDumpFiber(const Fiber *fiber, int depth);
// The HTTP state elements; returns 0.
int wxdgDumpHTTPGlobal(const void *ignored, int depth);
// The record dumps, each at the given depth: 0, or 2 when the record
// cannot be read (the buffer list gives 0 either way).  The origin-server
// dump's record is ignored: it writes every configured origin server.
int wxdgDumpFrontendStates(const void *conn, int depth);
int wxdgDumpParamsContext(const void *context, int depth);
int wxdgDumpBufferList(const void *list, int depth);
int wxdgDumpDocumentBuffer(const void *buffer, int depth);
int wxdgDumpQuenString(const void *string, int depth);
int wxdgDumpXMLCfgSiteT(const void *site, int depth);
int wxdgDumpOS(const void *ignored, int depth);

// A dump asked for by SIGUSR1: the signal handler only records it (a dump
// opens files and takes locks, which a handler must not), the MainPoll
// thread's signal action hands it over here, and the MainService thread
// writes it in its next pass, where the fibers it walks are its own.
extern std::atomic<uint32_t> wxdgTraceDumpRequested;
// Writes the dump when one was asked for; returns 1 when it did.
int  wxdgTraceDumpIfRequested(void);

}  // namespace marlposta

#endif
