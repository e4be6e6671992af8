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

extern "C" {

// ---- Exception frames -------------------------------------------------
// A frame context lives on the caller's stack; frames are pushed on it and
// armed by the caller with PDEH_ARM(frame).  A raise (pdehpdt) or a memory
// fault (SIGSEGV/SIGBUS) inside an armed frame returns to the arm point
// with a non-zero value.  No object with a destructor may live between an
// armed frame and the raise: the return is a longjmp.
struct pdehFrame {
    sigjmp_buf       jb;
    pdehFrame       *prev;
    struct pdehCtx  *owner;
    const char      *key;       // key of the exception that reached it
    void            *errCtx;    // error-context pointer given to the raise
    const char      *file;
    int              line;
};

struct pdehCtx {
    pdehFrame *top;
    pdehCtx   *outer;           // the thread's previous active context
    uint32_t   magic;
};

#define PDEH_ARM(frame) sigsetjmp((frame).jb, 1)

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
struct pddmHandle { int fd; int open; };
int  pddmClose(pddmHandle *log);
int  pddmTerm(pddmHandle *lib);

}  // extern "C"

#endif
