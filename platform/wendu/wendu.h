// Stand-in for the maker's audit service.
//
// The service reads its configuration from "auditconfig.xml" in its audit
// directory: the directory named by WENDU_AUDIT_DIR when set, else
// "$TAVRIN_INSTANCE/auditlogs", else "$TAVRIN_HOME/marlpost/auditlogs".
// The file is a small XML document:
//
//   <auditconfig>
//     <store file="audit.log"/>
//     <filter category="UserSession" event="UserLogin" status="failure"/>
//     <filter category="*"/>
//   </auditconfig>
//
// An event is kept when some filter matches its category, its event name
// (attributes left out or "*" match anything) and its status ("all", the
// default, "success" or "failure").  Without filters no event is kept.
// The store (default "audit.log", relative to the audit directory) lies
// in the audit directory, once links are resolved, and is a regular file
// there (a link is not followed): a store named outside it is refused
// (WDAU_ERR_PLACE), at the start and at a reload.  It gets one line per
// logged event, in the order of the wdaulog calls:
//
//   EventName="UserLogin" EventCategory="UserSession" EventStatus="false" ...
//
// each attribute as name="value" in the order it was added, with '"',
// '\\', CR and LF in values written as \", \\, \r and \n.
//
// Every call returns WDAU_SUCCESS (6) or another code on failure.  The
// service's memory comes from the caller's callbacks.
#ifndef WENDU_H
#define WENDU_H

#include <cstddef>
#include <cstdint>

enum : int {
    WDAU_SUCCESS = 6,
    WDAU_ERR_ARG = 1,        // a missing argument
    WDAU_ERR_NOMEM = 2,      // a callback gave no memory
    WDAU_ERR_CONFIG = 3,     // no readable or well-formed configuration
    WDAU_ERR_STORE = 4,      // the store cannot be opened or written
    WDAU_ERR_PLACE = 5       // the store is named outside the audit directory
};

typedef void *(*wdauMallocCb)(void *arg, size_t size);
typedef int   (*wdauFreeCb)(void *arg, void *blk);
typedef void *(*wdauReallocCb)(void *arg, void *blk, size_t size);

struct wdauCtx;
struct wdauEvent;

int wdauinit(wdauMallocCb mallocCb, wdauFreeCb freeCb, wdauReallocCb reallocCb, void *cbArg, wdauCtx **handle);
// 1 when the configuration keeps events of that name, category and status.
int wdauIsEnabled(wdauCtx *h, const char *eventName, const char *category, int success);
int wdauCreateEvent(wdauCtx *h, const char *eventName, const char *category, wdauEvent **evt);
int wdauAddSTR(wdauCtx *h, wdauEvent *evt, const char *name, const char *value);
int wdauAddBOOL(wdauCtx *h, wdauEvent *evt, const char *name, int value);
// Writes the event's line to the store.
int wdaulog(wdauCtx *h, wdauEvent *evt);
int wdauFreeEvt(wdauCtx *h, wdauEvent *evt);
// Reads the configuration again; the old one stays when the new one is
// unusable.
int wdaureloadConfig(wdauCtx *h);
int wdaufreeAudit(wdauCtx *h);
// The path of the configuration file the service reads, into out (size
// bytes): 1, or 0 when no audit directory is known or the path does not
// fit.
int wdauConfigFile(char *out, size_t size);

#endif
