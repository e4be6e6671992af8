// Core runtime services of the platform: exception frames, the monotonic
// microsecond clock, number parsing, text comparison and formatting,
// message files and diagnostic-log handles.  Only what the server calls is
// declared here.
#ifndef PANDRO_H
#define PANDRO_H

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <csignal>
#include <pthread.h>

extern "C" {

// ---- Exception frames -------------------------------------------------
// A frame context lives on the caller's stack; frames are pushed on it and
// armed by the caller with PDEH_ARM(frame).  A raise (pdehpdt) or a memory
// fault (SIGSEGV/SIGBUS) inside an armed frame returns to the arm point
// with a non-zero value.  No object with a destructor may live between an
// armed frame and the raise: the return is a longjmp.
struct pdehFrame {
    sigjmp_buf       jb;
    void            *lightJb[5]; // the jump buffer of a light arm (PDEH_ARM_LIGHT)
    pdehFrame       *prev;
    struct pdehCtx  *owner;
    const char      *key;       // key of the exception that reached it
    void            *errCtx;    // error-context pointer given to the raise
    const char      *file;
    int              line;
    int              how;       // 1 a raise, 2 a memory fault came back (whatever the arm)
    int              light;     // armed with PDEH_ARM_LIGHT
};

struct pdehCtx {
    pdehFrame *top;
    pdehCtx   *outer;           // the thread's previous active context
    uint32_t   magic;
};

#define PDEH_ARM(frame) sigsetjmp((frame).jb, 1)
// Arms a frame without saving the signal mask (no system call): for
// frames armed at a high rate whose owner restores the mask itself after
// a fault (a raise does not touch the mask).
#define PDEH_ARM_KEEPMASK(frame) sigsetjmp((frame).jb, 0)
// The lightest arm, for a frame armed once per call of a hot entry point:
// it saves only what the compiler's own non-local return needs (no
// registers through the C library, no signal mask), and gives 1 for a
// raise and 2 for a memory fault as the other arms do.  Its owner restores
// the mask after a fault itself.  Use it only directly in an if or switch
// of the function that owns the frame.
// ThreadSanitizer follows only the library's jumps, and clang's code
// after the compiler's own jump reads frames from the wrong place (the
// frame tests show it): there the light arm is the library's without the
// mask.
#if defined(__SANITIZE_THREAD__) || defined(__clang__)
#define PDEH_LIGHT_LIBRARY 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PDEH_LIGHT_LIBRARY 1
#endif
#endif
#ifdef PDEH_LIGHT_LIBRARY
#define PDEH_ARM_LIGHT(frame) ((frame).light = 0, sigsetjmp((frame).jb, 0))
#else
#define PDEH_ARM_LIGHT(frame) ((frame).light = 1, __builtin_setjmp((frame).lightJb) ? (frame).how : 0)
#endif

// Prepares a frame context (the three trailing arguments are unused).
int  ZizInitialize(pdehCtx *ctx, void *a, void *b, void *c);
// Ends a frame context; frames still pushed are dropped.
void ZizTerminate(pdehCtx *ctx);
// Pushes a frame; arm it at once with PDEH_ARM.
void pdehpinf(pdehCtx *ctx, pdehFrame *frame);
// Removes the frame (on every return, the failure branch included).
void pdehptrf(pdehCtx *ctx, pdehFrame *frame);
// Raises to the innermost frame of the context; does not return when a
// frame exists (without one the process aborts).
[[noreturn]] void pdehpdt(pdehCtx *ctx, const char *key, void *errCtx, int errCtxLen,
                          const char *file, int line);
// Called from a fault signal handler: jumps to the innermost frame of the
// calling thread when one exists, else returns 0.
int  pdehRecoverFault(int sig);

// The calling thread's innermost context with frames, and whether the
// fault handler is in place: the light push and pop below keep them as
// pdehpinf and pdehptrf do, without a call.
extern __thread pdehCtx *pdehActive;
extern int pdehFaultReady;
void pdehInstallFaults(void);

// Push and pop of a frame armed with PDEH_ARM_LIGHT by an entry point
// called at a high rate: the same effect as pdehpinf and pdehptrf, inline.
//
// The push of a frame armed with PDEH_ARM_LIGHT at once (the arm writes
// the frame's kind) by an owner that has put the fault handler in place
// itself (pdehFaultReady, once per parse rather than per event): the
// linking of the frame alone.
static inline void pdehPushArmedLight(pdehCtx *ctx, pdehFrame *frame)
{
    // What reached the frame (key, error context, file, line) is written
    // by the raise or the fault that comes back to it, not here.
    frame->owner = ctx;
    pdehFrame *top = ctx->top;
    frame->prev = top;
    if (top == nullptr && pdehActive != ctx) {
        ctx->outer = pdehActive;
        pdehActive = ctx;
    }
    ctx->top = frame;
}

// The push for any arm: the fault handler made sure of, and the frame's
// kind cleared for an arm other than the light one.
static inline void pdehPushLight(pdehCtx *ctx, pdehFrame *frame)
{
    if (__builtin_expect(!pdehFaultReady, 0)) pdehInstallFaults();
    frame->light = 0;   // PDEH_ARM_LIGHT sets it; any other arm takes the library jump
    pdehPushArmedLight(ctx, frame);
}

static inline void pdehPopLight(pdehCtx *ctx, pdehFrame *frame)
{
    if (__builtin_expect(ctx->top != frame, 0)) {
        pdehptrf(ctx, frame);
        return;
    }
    ctx->top = frame->prev;
    if (ctx->top == nullptr && pdehActive == ctx) pdehActive = ctx->outer;
}

// ---- Clock --------------------------------------------------------------
// Microseconds from a fixed point; never goes backwards.
int64_t pdtrgftime64(void);

// ---- Numbers and texts --------------------------------------------------
// The double a NUL-terminated decimal number denotes (C locale); *err is
// set non-zero when the text is not a number.
double pdmttatof(const char *text, int *err);
// sprintf into the caller's buffer (bounded variant added for safety).
int  pstprintf(char *buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int  pstnprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// 0 when equal ignoring ASCII case, else the sign of the difference.
int  pstclo(const char *a, const char *b);
// Compares two counted byte strings: > 0 when the first sorts after the
// second.  The order is plain unsigned byte order with a shorter prefix
// sorting first, identical on every machine.
int  pstcpad(const void *a, size_t alen, const void *b, size_t blen);

// ---- Message files --------------------------------------------------------
// A message file holds the numbered texts of one facility of a product.
// Files are POSIX message catalogues (gencat) named "<facility>.cat" or
// "<product-prefix><facility>.cat" in a message directory.
struct pdmsHandle {
    void    *cat;            // nl_catd, (void*)-1 when not open
    int      status;         // non-zero when no message file could be opened
    char     path[1024];
};
// Opens the message file of a facility.  dir may be null for the default
// location ($TAVRIN_HOME/marlpost/mesg); fileBase names the catalogue file
// without ".cat".  The handle's status tells the outcome.
void pdmsaicmt(pdmsHandle *h, const char *dir, const char *product,
               const char *fileBase, int lid, void *nlsArea);
// Copies the text of message number into buf (NUL-terminated, cut to
// size); returns its length, or -1 when the number is not in the file.
int  pdmsagbcmt(pdmsHandle *h, int number, char *buf, size_t size);
// Closes the message file.
void pdmsatrm(pdmsHandle *h);

// ---- Diagnostic-log handles ----------------------------------------------
// The diagnostic-log service writes messages as XML records into a
// repository directory (<dir>/<repository name>/log.xml).  A file that
// would grow past the log size is moved to log<N>.xml (N counting up) and
// a new log.xml started; the oldest moved files are removed while the
// repository holds more than the repository size.  Sizes are kilobytes, 0
// means no limit.  One record a message, written in one call:
//   <msg time="2026-12-21T10:00:00.000+00:00" comp_id="VAZ" type="NOTIFICATION"
//        level="1" module="logging" msg_id="8513" host_id=".." host_addr=".."
//        group="req-info">
//    <txt>text</txt>
//    <arg name="URL" type="3">value</arg>
//    <ecid>id</ecid>
//   </msg>
// Texts are escaped (&amp; &lt; &gt; &quot; &apos;); bytes that XML cannot
// carry are written as '.'.  The caller serialises calls on one log.
// Results: 0 done; 1 bad argument, 2 not initialised or not open, 3 the
// repository cannot be made or opened, 4 a write failed, 5 unknown set.
struct pddmHandle {
    int      fd;                // log.xml of an open log, else -1 or 0
    int      open;              // 1 while initialised (library) or open (log)
    char     charset[32];       // library: the character set
    char     dir[1024];         // log: the repository directory
    char     path[1100];        // log: its current file
    uint64_t maxLogBytes;
    uint64_t maxRepBytes;
    uint64_t size;              // bytes in the current file
    uint32_t seq;               // the highest moved file's number
    uint64_t movedBytes;        // bytes in the moved files
};
struct pddmMsg;
// One argument of a message; a list is ended by an entry with no name.
// Types: 3 a text of the request (URL), 9 a supplementary text.
struct pddmArg {
    const char *name;
    int32_t     type;
    const void *value;
    uint32_t    len;
};
int      pddmInit(pddmHandle *lib, const char *charset);
int      pddmOpen(pddmHandle *lib, pddmHandle *log, const char *dir, const char *repName, uint32_t maxLogKB,
                  uint32_t maxRepKB, uint32_t flags);
// A new message of the library; null when it is not initialised.  Texts
// handed to the setters are referenced, not copied: they must stay valid
// until pddmWrite.
pddmMsg *pddmCreateMsg(pddmHandle *lib);
int      pddmSetComponentId(pddmMsg *msg, const char *id);
// Types: 1 INTERNAL_ERROR, 2 ERROR, 3 WARNING, 4 NOTIFICATION, 5 TRACE.
int      pddmSetMessageType(pddmMsg *msg, int32_t type);
int      pddmSetMessageLevel(pddmMsg *msg, int32_t level);
int      pddmSetModuleId(pddmMsg *msg, const char *module);
int      pddmSetMessageId(pddmMsg *msg, const char *id);
int      pddmSetExecContextId(pddmMsg *msg, const char *ecid, uint32_t len);
int      pddmSetHostNwAddr(pddmMsg *msg, const char *addr, uint32_t len);
int      pddmSetHostId(pddmMsg *msg, const char *host, uint32_t len);
int      pddmSetMessageGroup(pddmMsg *msg, const char *group);
int      pddmSetMessageText(pddmMsg *msg, const char *text, uint32_t len);
// The list is copied (up to 8 entries); the values are referenced.
int      pddmSetMessageArgs(pddmMsg *msg, const pddmArg *args);
int      pddmWrite(pddmHandle *log, pddmMsg *msg);
int      pddmDestroyMsg(pddmMsg *msg);
int      pddmClose(pddmHandle *log);
int      pddmTerm(pddmHandle *lib);

// ---- Thread service ------------------------------------------------------
// Threads, mutexes, condition variables, read-write locks and thread-local
// keys over POSIX threads, used only by the thread layer and its locks.
// Every call takes the context handle from pdtsini first.  Spawned
// threads start with every signal blocked; the thread layer unblocks what
// each thread type handles.  Timed waits run on CLOCK_MONOTONIC.
struct pdtsCtxS;
typedef struct pdtsCtxS *pdtsCtx;

// One value serves as a thread id and as a thread handle.
struct pdtsThread {
    pthread_t thr;
    uint32_t  set;         // 1 while it names a thread
    uint32_t  spawned;     // 1 when pdtstspawn made the thread (joinable)
    uint32_t  joined;      // 1 once joined or detached
    uint32_t  abandoned;   // 1 after pdtstkill
};
typedef struct pdtsThread pdtsThreadId;
typedef struct pdtsThread pdtsThreadHandle;
typedef pthread_mutex_t  pdtsMutex;
typedef pthread_cond_t   pdtsCondVar;
typedef pthread_rwlock_t pdtsRWLock;
typedef pthread_key_t    pdtsKey;
typedef int (*pdtsEntry)(void *arg);

// Result of a wait that was interrupted and should be repeated.
enum { PDTS_INTERRUPTED = -4 };

int     pdtspin(void);
pdtsCtx pdtsini(void);
int     pdtster(pdtsCtx ctx);

// Starts a thread running entry(arg) on a stack of stackSize bytes (attr
// must be null); fills id and handle.  0 or an error number (also left in
// errno).
int  pdtstspawn(pdtsCtx ctx, pdtsEntry entry, void *arg, pdtsThreadId *id,
                pdtsThreadHandle *handle, uint32_t stackSize, void *attr);
int  pdtstidinit(pdtsCtx ctx, pdtsThreadId *id);
int  pdtstiddestroy(pdtsCtx ctx, pdtsThreadId *id);
int  pdtstgi(pdtsCtx ctx, pdtsThreadId *id);             // the caller's id
int  pdtsThrIsSame(const pdtsThreadId *a, const pdtsThreadId *b);
// Text form of an id or handle (a decimal number); non-zero on failure.
int  pdtstprint(pdtsCtx ctx, const pdtsThread *t, char *buf, size_t size);
int  pdtsthndinit(pdtsCtx ctx, pdtsThreadHandle *h);
int  pdtsthnddestroy(pdtsCtx ctx, pdtsThreadHandle *h);
int  pdtsthan(pdtsCtx ctx, pdtsThreadHandle *h);         // the caller's handle
int  pdtsThndIsNull(const pdtsThreadHandle *h);
int  pdtstjn(pdtsCtx ctx, pdtsThreadHandle *h);           // waits for the end
int  pdtstcl(pdtsCtx ctx, pdtsThreadHandle *h);           // releases the handle
// POSIX threads offer no safe way to end another thread at once: the
// thread is marked abandoned (its handle is detached when released) and
// keeps running until it returns or the process ends.  Returns ENOTSUP.
int  pdtstkill(pdtsCtx ctx, pdtsThreadHandle *h);
int  pdtstyield(pdtsCtx ctx);
// Sends the signal to the thread of the handle; 0 or an error number.
int  pdtstraise(pdtsCtx ctx, const pdtsThreadHandle *h, int sig);

int  pdtskyc(pdtsCtx ctx, pdtsKey *key, void (*destructor)(void *));
int  pdtskydestroy(pdtsCtx ctx, pdtsKey *key);

int  pdtsmxi(pdtsCtx ctx, pdtsMutex *m);
int  pdtsmxd(pdtsCtx ctx, pdtsMutex *m);
int  pdtsmna(pdtsCtx ctx, pdtsMutex *m);                 // lock, blocking
int  pdtsmnt(pdtsCtx ctx, pdtsMutex *m);                 // 0 when locked
int  pdtsmnr(pdtsCtx ctx, pdtsMutex *m);                 // unlock

int  pdtspcinit(pdtsCtx ctx, pdtsCondVar *cv);
int  pdtspcdestroy(pdtsCtx ctx, pdtsCondVar *cv);
int  pdtspcsignal(pdtsCtx ctx, pdtsCondVar *cv);
int  pdtspcbroadcast(pdtsCtx ctx, pdtsCondVar *cv);
// 0 when woken (the mutex is held again on return).
int  pdtspcwait(pdtsCtx ctx, pdtsCondVar *cv, pdtsMutex *m);
// 0 when woken, PDTS_INTERRUPTED when interrupted, else the time ran out.
int  pdtspctimewait(pdtsCtx ctx, pdtsCondVar *cv, pdtsMutex *m, uint32_t ms);

int  SltsPrInit(pdtsCtx ctx, pdtsRWLock *l);
int  SltsPrDestroy(pdtsCtx ctx, pdtsRWLock *l);
int  SltsPrRead(pdtsCtx ctx, pdtsRWLock *l);
int  SltsPrWrite(pdtsCtx ctx, pdtsRWLock *l);
int  SltsPrUnlock(pdtsCtx ctx, pdtsRWLock *l);

// Readable-memory probes, used by the dump writers on memory that may be
// invalid.  pdrac: 0 when the first and the last byte of [addr, addr+len)
// can be read, else 1.  pdracs: the number of characters readable before
// the first NUL, at most max.  Addresses at or above 0xA000000000000000
// are not probed.  A fault during a probe returns to the probing thread
// only; a fault on any other thread meanwhile reaches the handler that was
// installed before the probe.
int  pdrac(const void *addr, size_t len);
size_t pdracs(const char *s, size_t max);
void pdbad(int sig, siginfo_t *info, void *uc);


// ---- XML toolkit services -------------------------------------------------
// What the XML toolkit (vek/src) takes from the runtime: national-language
// support (character sets, language handles, conversions, Unicode classes,
// UTF-16 strings), memory over caller callbacks, property tables, streams,
// files, TCP sockets, message templates and small string helpers.

// -- Character sets.  One registry (pdnlcs.tbl) holds every character set
// with its set number, NLS name, IANA name, aliases and flags.  A set is
// named by its number ("id"); 1000 is UTF-16 in machine byte order, 2000
// and 2002 are big- and little-endian UTF-16, 871 and 873 are UTF-8.
enum {
    PDNL_CS_SINGLE   = 0x01,   // one byte a character
    PDNL_CS_ASCII    = 0x02,   // ASCII characters keep their codes
    PDNL_CS_EBCDIC   = 0x04,   // EBCDIC-based
    PDNL_CS_UTF16    = 0x08,   // 16-bit units
    PDNL_CS_UTF8     = 0x10,
    PDNL_CS_STATEFUL = 0x20,   // shift states (SO/SI) between characters
    PDNL_CS_ONE2ONE  = 0x40    // single-byte set mapping every byte to one character
};
enum { PDNL_CSID_UTF16 = 1000, PDNL_CSID_AL16UTF16 = 2000, PDNL_CSID_AL16UTF16LE = 2002,
       PDNL_CSID_UTF8 = 871, PDNL_CSID_AL32UTF8 = 873, PDNL_CSID_US7ASCII = 1,
       PDNL_CSID_WE8ISO8859P1 = 31, PDNL_CSID_WE8EBCDIC1047 = 1140 };

struct pdnlCs {                 // one row of the registry (a character-set handle)
    uint32_t    id;             // set number
    const char *name;           // NLS name ("UTF8", "WE8EBCDIC1047")
    const char *iana;           // IANA name ("UTF-8", "IBM1047")
    const char *conv;           // converter name (iconv)
    const char *aliases;        // further external names, '|' separated, or ""
    uint32_t    flags;          // PDNL_CS_*
    uint32_t    maxBytes;       // most bytes one character takes
};

// An NLS language handle ("lid"): language, territory and character set.
// A plain value: callers copy it into storage of their own.
struct pdnlLid {
    uint32_t magic;             // PDNL_LID_MAGIC once filled
    uint16_t lang;              // language number (1-based row of the language table)
    uint16_t terr;              // territory number
    uint32_t csid;              // character set
};
#define PDNL_LID_MAGIC 0x4C494431u

// The NLS global area: 128 bytes of the caller's (or made by pdnllinit's
// caller), holding the memory callbacks, the status of the last call and
// the state of an incremental conversion.  Status: 0 done, 6 the room ran
// out (output cut at a character boundary), 1000 failure (unknown set, bad
// argument, no converter).  A copy of an area is an independent area.
#define PDNL_GLOBAL_SIZE 128
typedef void *(*pdnlAllocF)(void *ctx, size_t size);
typedef int   (*pdnlFreeF)(void *ctx, void *block);   // 1 when freed
struct pdnlMemCb { pdnlAllocF alloc; void *allocCtx; pdnlFreeF free; void *freeCtx; };
struct pdnlGlobal {
    uint32_t  magic;
    uint32_t  status;           // of the last call
    uint32_t  nsubst;           // characters of the last conversion replaced by the substitute
    uint32_t  pendSet;          // set of the pending bytes
    uint8_t   pend[8];          // bytes of a character cut at the end of the last input
    uint8_t   npend;
    uint8_t   shifted;          // stateful input: the last input ended in the double-byte state
    uint8_t   spare[2];
    pdnlMemCb mem;
};
#define PDNL_GLOBAL_MAGIC 0x4E4C5347u

// Registry and handles.
const pdnlCs *pdnlhci2h(uint32_t id, const pdnlGlobal *glo);        // set by number, NULL when unknown
uint32_t      pdnlhchtoid(const char *name, size_t len, const pdnlGlobal *glo);  // NLS name -> number, 0 unknown
const char   *pdnlhid2name(uint32_t id, const pdnlGlobal *glo);      // number -> NLS name, NULL unknown
// Name maps: kind 0 IANA (or alias) -> NLS set name, 1 NLS set name ->
// IANA, 2 ISO 639 language code -> NLS language, 3 ISO 3166 territory code
// -> NLS territory.  Case is ignored; NULL when there is no mapping.
enum { PDNL_MAP_IANA2NLS = 0, PDNL_MAP_NLS2IANA = 1, PDNL_MAP_ISOLANG = 2, PDNL_MAP_ISOTERR = 3 };
const char   *pdnlhnamemap(const char *name, int kind, const pdnlGlobal *glo);
// Language string "LANGUAGE_TERRITORY.CHARSET"; every part may be left out
// (".UTF8", "AMERICAN", "FRENCH_FRANCE.WE8ISO8859P1").  Missing parts take
// the defaults AMERICAN, the language's territory and US7ASCII.  Fills room
// and returns it, NULL when a part is unknown.  mode is unused.
pdnlLid      *pdnlhLaToId(const char *lang, size_t len, pdnlLid *room, int mode, const pdnlGlobal *glo);
uint32_t      pdnlhcsn(const pdnlLid *lid, const pdnlGlobal *glo);   // set number, 0 for NULL
int           pdnlhasc(const pdnlLid *lid, const pdnlGlobal *glo);   // ASCII-based
int           pdnlhebc(const pdnlLid *lid, const pdnlGlobal *glo);   // EBCDIC-based
// Byte mode of a lid's set: 1 single-byte, 2 multi-byte, 3 UTF-16; 0 for NULL.
int           pdnlhnmod(const pdnlLid *lid, const pdnlGlobal *glo);
const char   *pdnlhlang(const pdnlLid *lid);                        // NLS language name
const char   *pdnlhterr(const pdnlLid *lid);                        // NLS territory name

// NLS areas.  pdnlldini checks the callbacks; pdnllinit prepares an area of
// size bytes (at least PDNL_GLOBAL_SIZE) with them and returns the NLS
// handle (NULL on failure, err set); pdnlinitc loads the character data
// into the area (0); pdnllfterm ends it.
int     pdnlldini(const pdnlMemCb *cb);
void   *pdnllinit(void *area, size_t size, const pdnlMemCb *cb, int *err);
int     pdnlinitc(void *area, void *handle);
void    pdnllfterm(void *area);

// Conversions.  Sets are given by number.  Each returns what it wrote
// (bytes, or UTF-16 units for pdnlgt2u), or with a NULL destination what
// it would write; -1 on failure (status 1000).  Output stops at a
// character boundary when the room runs out (status 6).  Characters the
// target cannot hold become its substitute character (U+FFFD or '?'), and
// undecodable input bytes become the substitute too (counted in nsubst).
// No terminator is written.
long pdnlgcnv(void *dst, uint32_t dstSet, size_t room, const void *src, uint32_t srcSet,
              size_t len, pdnlGlobal *glo);
long pdnlhmcnv(void *dst, uint32_t dstSet, size_t room, const void *src, uint32_t srcSet,
               size_t len, pdnlGlobal *glo);
// UTF-16 (machine order) to a set: room in bytes, len in units; srcSet unused.
long pdnlgu2t(void *dst, uint32_t dstSet, size_t room, const uint16_t *src, size_t units,
              uint32_t srcSet, pdnlGlobal *glo);
// A set to UTF-16 (machine order): room in units; dstSet unused.
long pdnlgt2u(uint16_t *dst, uint32_t dstSet, size_t room, const void *src, uint32_t srcSet,
              size_t len, pdnlGlobal *glo);
// Incremental conversion: converts from *src as much as fits, advancing
// *src and lowering *len by what was taken.  A character cut at the end of
// the input is kept in the area and completed by the next call; the
// double-byte state of stateful sets carries over as well.  pdnlgcvp_init
// resets that state.  flags unused.
void pdnlgcvp_init(pdnlGlobal *glo);
long pdnlgcvp(void *dst, uint32_t dstSet, size_t room, const uint8_t **src, uint32_t srcSet,
              size_t *len, int flags, pdnlGlobal *glo);
// The most bytes one character of set from may take in set to; a UTF-16
// unit counts as a character, so units times the ratio always suffice.
uint32_t pdnlgratio(uint32_t to, uint32_t from, const pdnlGlobal *glo);

// Unicode classes of a character (code point; a lone surrogate unit is
// category 13).  pdnlu4Property: the category number in the low 6 bits
// (0 unassigned, 1-3 combining marks, 4 decimal digit, 5 Lu, 14 Ll, 15 Lt,
// 16 Nl, 17 Lm, 18 Lo, 6 No, 7-9 separators, 10 Cc, 11 Cf, 12 Co, 13 Cs,
// 19-25 punctuation, 26-29 symbols) and 0x40 for a character with a
// compatibility decomposition.  pdnlu4TstClass classes: 1 letter (any L),
// 5 letter or decimal digit, 6 decimal digit, 7 hexadecimal digit, 16 XML
// 1.0 letter (BaseChar or Ideographic), 21 XML 1.0 name character.
struct pdnluCtx;
uint32_t pdnlu4Property(const pdnluCtx *u, uint32_t ch);
int      pdnlu4TstClass(const pdnluCtx *u, uint32_t ch, int cls);
int      pdnlu4TstClsIsCompatibleChar(const pdnluCtx *u, uint32_t ch);
int      pdnlu4TstClsXMLPubidChar0(uint32_t ch);
uint32_t pdnlu4ToLower(uint32_t ch);
extern const char pdnlUcdVersion[];

// UTF-16 strings (machine order, 16-bit terminator).  The context is made
// for a lid (pdnluCvtToCtx, NULL on failure) and freed with pdnluFreCtx; the
// calls below accept a NULL context.
pdnluCtx *pdnluCvtToCtx(const pdnlLid *lid, pdnlGlobal *glo);
void      pdnluFreCtx(pdnluCtx *u);
size_t    pdnluStrLen(const pdnluCtx *u, const uint16_t *s);
// Copies units (all: SIZE_MAX) and a terminator; returns dst.
uint16_t *pdnluCpStr(const pdnluCtx *u, uint16_t *dst, const uint16_t *src, size_t units);
// Widens an ASCII text with its terminator; returns the units copied.
size_t    pdnluCpCplrStr(const pdnluCtx *u, uint16_t *dst, const char *src);
// Appends src (units or SIZE_MAX) to dst holding at most cap units with the
// terminator; returns the new length.
size_t    pdnluAddToStr(const pdnluCtx *u, uint16_t *dst, const uint16_t *src, size_t units, size_t cap);
// 0 when equal over units (SIZE_MAX: up to the terminators); mode 0x20
// compares code units, 0x10 ignores case; otherwise the sign of the first
// difference.
enum { PDNLU_CMP_IGNORECASE = 0x10, PDNLU_CMP_EXACT = 0x20 };
int       pdnluCmpBinStr(const pdnluCtx *u, const uint16_t *a, const uint16_t *b, size_t units, int mode);
// Bytes of a text of a set up to its terminator (two zero bytes for UTF-16).
size_t    pdnlsulen(const void *text, uint32_t set);
// Appends src to dst (both NUL-terminated in set), dst holding cap bytes; 0
// or -1 when it does not fit.
int       pdnlscat(char *dst, const char *src, size_t cap, uint32_t set, const pdnlGlobal *glo);

// Cursor over a multi-byte text (set of a lid).  pdnlmcpen opens it over
// len bytes (SIZE_MAX: up to the NUL); pdnlmc2wx gives the current
// character (0 at the end, U+FFFD for a byte sequence that does not
// decode); pdnlmfwdx advances one character (0 at the end); pdnlmctex is
// non-zero when the current character is the ASCII character c;
// pdnlmavxp: a letter; pdnlmalnx: a letter or digit.
struct pdnlmCursor {
    const uint8_t *p, *end;
    uint32_t set, cur, curLen, flags;
    pdnlGlobal *glo;
};
int      pdnlmcpen(pdnlmCursor *c, const void *text, size_t len, uint32_t set, pdnlGlobal *glo);
uint32_t pdnlmc2wx(const pdnlmCursor *c);
int      pdnlmfwdx(pdnlmCursor *c);
int      pdnlmctex(const pdnlmCursor *c, char ch);
int      pdnlmavxp(const pdnlmCursor *c);
int      pdnlmalnx(const pdnlmCursor *c);

// -- Memory over caller callbacks.  TavMemInit with NULL callbacks uses the
// process heap; NULL when the context cannot be made.
typedef void *(*TavMemAllocF)(void *ctx, size_t size);
typedef void  (*TavMemFreeF)(void *ctx, void *block);
struct TavMemCtx;
TavMemCtx *TavMemInit(void *cbCtx, TavMemAllocF alloc, TavMemFreeF free);
void      *TavMemAlloc(TavMemCtx *m, size_t size);                 // NULL when refused
void      *TavMemCalloc(TavMemCtx *m, size_t count, size_t size);  // zeroed; NULL on overflow
void       TavMemFree(TavMemCtx *m, void *block);
void       TavMemTerm(TavMemCtx *m);

// -- Property tables: rows {name, id, type, reserved}, ended by a NULL name;
// type 0 boolean, 2 unsigned size, 3 pointer.
struct TavPropDesc { const char *name; uint32_t id; uint32_t type; uint32_t reserved; };
enum { TAV_PROP_BOOL = 0, TAV_PROP_SIZE = 2, TAV_PROP_PTR = 3 };
const TavPropDesc *TavPropGet(const TavPropDesc *table, const char *name);

// -- Streams: a stream calls its maker's functions with the stream context
// and the stream id.  Results of the functions are 0 or an error number,
// passed through unchanged.  TavStreamInit reads (name, value) pairs up to
// a NULL name: "tavmem_context", "open", "read", "write", "close".
// Errors of the layer itself: 1 bad argument, 2 no memory, 3 unknown
// property, 4 the stream has no such function, 5 not open, 6 already open.
typedef int (*TavStreamOpenF)(void *sctx, void *sid, void **handle, size_t *length);
typedef int (*TavStreamReadF)(void *sctx, void *sid, void **handle, uint8_t *dest, size_t size,
                              uint8_t **data, size_t *count, int *eoi);
typedef int (*TavStreamWriteF)(void *sctx, void *sid, void **handle, const uint8_t *src, size_t size,
                               size_t *written);
typedef int (*TavStreamCloseF)(void *sctx, void *sid, void **handle);
struct TavStream;
TavStream *TavStreamInit(void *sctx, int *err, ...);
int    TavStreamOpen(TavStream *s, size_t *length);
int    TavStreamRead(TavStream *s, uint8_t *dest, size_t size, uint8_t **data, size_t *count, int *eoi);
int    TavStreamWrite(TavStream *s, const uint8_t *src, size_t size, size_t *written);
int    TavStreamClose(TavStream *s);
void   TavStreamTerm(TavStream *s);
void **TavStreamHandle(TavStream *s);            // the handle slot the functions receive
void  *TavStreamSid(TavStream *s, void *sid);    // sets the stream id, returns the previous one
int    TavStreamIsOpen(const TavStream *s);
int    TavStreamWritable(const TavStream *s);   // non-zero when open and it has a write function

// -- Files.  SlfFopen opens path in mode (fopen modes), or with a NULL path
// one of the standard streams by selector 1 stdin, 2 stdout, 4 stderr
// (closing such a file leaves the standard stream open).
enum { SLF_STDIN = 1, SLF_STDOUT = 2, SLF_STDERR = 4 };
struct SlfFile;
SlfFile *SlfFopen(const char *path, const char *mode, int selector);
size_t   SlfFread(void *buf, size_t size, SlfFile *f);           // bytes read
size_t   SlfFwrite(const void *buf, size_t size, SlfFile *f);    // bytes written
int      SlfFptc(int ch, SlfFile *f);                             // 0 or -1
int      SlfFflush(SlfFile *f);
int      SlfFclose(SlfFile *f);
int      SlfFerror(SlfFile *f);                                   // non-zero after a failed read or write
void    *SlfFstdio(SlfFile *f);                                   // the stdio FILE

// -- TCP sockets (blocking, with time-outs in milliseconds; 0 means 30000).
// Negative results are failures: -1 bad argument, -2 name not resolved,
// -3 connect failed, -4 time-out, -5 send or receive failed, -6 bind or
// listen failed.
int  pdputcpinit(void);
int  pdputcpopen(const char *host, uint16_t port, uint32_t timeoutMs);          // socket
long pdputcpwrite(int sock, const void *buf, size_t len, uint32_t timeoutMs);   // all bytes
long pdputcpread(int sock, void *buf, size_t size, uint32_t timeoutMs);         // until size or EOF
long pdputcprecv(int sock, void *buf, size_t size, uint32_t timeoutMs);         // one receive, 0 at EOF
// Listens on host (NULL: every IPv4 address) and port (0: any); the bound
// IPv4 address (host order) and port are handed out.
int  pdputcplisten(const char *host, uint16_t port, uint32_t *addr, uint16_t *boundPort);
int  pdputcpaccept(int sock, uint32_t timeoutMs, uint32_t *peerAddr, uint16_t *peerPort);
int  pdputcpclose(int sock);
// The local IPv4 address (host order) and port of a connected socket; 0,
// or -1 when the socket is not an IPv4 one.
int  pdputcplocal(int sock, uint32_t *addr, uint16_t *port);

// -- Message templates: the text of a message number of an open message
// file, NULL when the file is not open or holds no such number.  The text
// stays valid until pdmsatrm.
const char *pdmsagbf(pdmsHandle *h, int number);

// -- Strings and the environment.
// Offset of the first occurrence of pattern in text, or text's length.
size_t pstss(const char *text, const char *pattern);
// Copies the value of an environment variable into buf (NUL-terminated,
// cut to size); returns the value's length, -1 when unset.
long   pdzgetevar(const char *name, char *buf, size_t size);


// ---- Timer service (pdtm) -------------------------------------------------
// Timer heaps counted in ticks of 10 milliseconds on CLOCK_MONOTONIC.  A
// context holds timers in numbered groups; a timer is created in a group
// with a callback and an argument, armed for a number of ticks, disarmed
// and freed; the drive call runs the callback of every timer whose time
// has passed (on the driving thread, without the context's lock held, so
// a callback may arm, disarm or free timers).  Every call takes the
// context's mutex: calls on one context may come from several threads.
// Results: 0 ok, non-zero refused.
struct pdtmCtxT;
struct pdtmTmrT;
typedef void (*pdtmCb)(void *arg, struct pdtmTmrT *tmr);
enum { PDTM_TICK_MS = 10 };
// Creates a context sized for count connections; stores it in *ctx.
int  pdtmini(struct pdtmCtxT **ctx, uint32_t count, uint32_t flags);
// Frees the context with every timer in it.
void pdtmdei(struct pdtmCtxT *ctx);
// A new group id (never 0).
int  pdtmngid(struct pdtmCtxT *ctx, uint32_t *id);
// Frees a group id; its timers stay valid but belong to no group.
int  pdtmftg(struct pdtmCtxT *ctx, uint32_t flags, uint32_t id);
// Disarms every timer of the group.
int  pdtmctg(struct pdtmCtxT *ctx, uint32_t flags, uint32_t id);
// A new, disarmed timer in group id.
int  pdtmntm(struct pdtmCtxT *ctx, pdtmCb cb, void *arg, uint32_t id, struct pdtmTmrT **out);
// Arms (or re-arms) the timer to expire ticks from now (0: at the next drive).
int  pdtmstm(struct pdtmCtxT *ctx, struct pdtmTmrT *tmr, uint64_t ticks);
// Disarms the timer (nothing when it is not armed).
int  pdtmctm(struct pdtmCtxT *ctx, struct pdtmTmrT *tmr);
// Disarms and frees the timer.
int  pdtmftm(struct pdtmCtxT *ctx, struct pdtmTmrT *tmr);
// Fires every timer that expired before the call; the number fired.
// Timers armed by the callbacks wait for the next drive.
int  pdtmdrv(struct pdtmCtxT *ctx, uint32_t flags, void *arg);

}  // extern "C"

#endif
