// CGI children and the output relay.  An administration request that the
// server does not answer itself runs in a forked child of this process
// that executes nothing: it runs the administration interface in the
// same program image, reads the request from its environment and its
// body from standard input, and writes a CGI response to standard output.
// A relay frame on the connection's fiber feeds the body to the child,
// reads its output, turns the header lines into the response, sends it
// and then the body, and records an outcome when the exchange fails.
//
// The fork of a threaded process is made safe by fork handlers that take,
// in one fixed order, every lock the child's road can take and release
// them on both sides; the child closes every descriptor but its two pipe
// ends and standard error, starts no thread, never returns into the
// scheduler and ends with _exit.
#ifndef ADM_CGI_H
#define ADM_CGI_H

#include <cstdint>

#include "io/admutil.h"

namespace marlposta {

struct Params_Serv_HandleConn;
struct ContentDraftOutcome;

enum CGIOutcome : uint32_t {
    CGIOutcomeNone = 0, CGIOutcomeSuccess = 1, CGIOutcomeToBeSent = 2, CGIOutcomeLocalRedirect = 3,
    CGIOutcomeNoMemory = 4, CGIOutcomeTimedOut = 5, CGIOutcomeBadOutput = 6, CGIOutcomeForcedClose = 7,
    CGIOutcomeNullHeader = 8, CGIOutcomeEmptyHeader = 9, CGIOutcomeNoWriter = 10, CGIOutcomeTerminated = 11,
    CGIOutcomeNetwork = 12, CGIOutcomeWrite = 13, CGIOutcomeRead = 14, CGIOutcomePipe = 15, CGIOutcomeDup = 16,
    CGIOutcomeProcess = 17, CGIOutcomeThread = 18, CGIOutcomePipeAccess = 19, CGIOutcomeWait = 20,
    CGIOutcomeTimer = 21, CGIOutcomeCount = 22
};
extern const char *const szCGIDesc[CGIOutcomeCount];

// One CGI request: the argument block of the CGI frame.
struct Params_CGIScript {
    int32_t  scriptNameLength;
    char     scriptPath[4096];
    uint32_t outcome;
    ContentDraftOutcome *draftOutcome;
    uint8_t  ssl;
    char    *outputBuffer;
    uint32_t outputLength;
    uint8_t  chunkedRelay;
    char    *chunkBuffer;
    uint32_t chunkSize;
    Params_Serv_HandleConn *conn;
    void    *second;
    uint8_t  standardCGI;
    // The header parser's memory across its calls for one output.
    uint8_t  statusSeen;
    uint8_t  locationSeen;
};

// The relay record.
struct CommunicateParams {
    char     *body;            // the request's whole body (not owned)
    int32_t   bodyBytes;       // its length
    int32_t   bodyCapacity;
    uint32_t  toWrite;         // bytes of the current piece not yet written
    uint32_t  written;         // bytes of the current piece written
    int       childInput;      // write end of the child's input pipe
    int       childOutput;     // read end of the child's output pipe
    char     *output;
    uint32_t  outputSize;
    uint32_t  outputLength;
    int32_t   writeResult;
    Params_CGIScript *cgi;
    char     *cursor;          // first output byte the header parser has not consumed
    uint8_t   blockedOnce;
    uint8_t   headerSent;
};

// The environment of a CGI request: NUL-terminated "name=value" strings
// one after another.
struct CGIEnvPool {
    char    *data;
    uint32_t used;
    uint32_t capacity;
};

// Pushes the CGI frame on the current fiber: non-zero when pushed.
int CGI_DoCGIScript_Async(int32_t scriptNameLength, const char *scriptPath, Params_Serv_HandleConn *conn,
                          uint8_t standardCGI, uint8_t ssl, ContentDraftOutcome *draftOutcome, void *second);
int32_t x_DoCGIScript_x(int32_t state, void **arg);
int32_t x_Communicate_x(int32_t state, void **arg);
void    x_Free_CommunicateParams(void *arg);

int  x_CGI_Data_Init(Params_CGIScript *cgi, CGIEnvPool *pool);
int  x_StandardCGI_Data_TypicalItems(Params_CGIScript *cgi, CGIEnvPool *pool, const char *relativeUri, uint32_t len);
int  x_StandardCGI_Data_ExtraItems(Params_CGIScript *cgi, CGIEnvPool *pool);
// Adds "name=value"; 0 when name and value with "=" and the terminator
// exceed 4096 bytes, or when the name holds anything but letters, digits,
// "_" and "-".
int  StandardCGI_AddEnvVariable(CGIEnvPool *pool, const char *name, const char *value);
void StandardCGI_DeleteEnvironment(CGIEnvPool *pool);
// Whether the pool holds a variable of the name (compared without case).
int  StandardCGI_HasEnvVariable(const CGIEnvPool *pool, const char *name);
int  StandardCGI_LaunchProgram_Async(const char *path, const char *args, CGIEnvPool *pool, const char *body,
                                     uint32_t bodyLength, uint32_t bodyCapacity, Params_CGIScript *cgi);
// A new text (default memory context) with a backslash before every shell
// special character.
char *x_CommandLineEscape(const char *text);

// The fork handlers' locks: armed once every lock they take exists.
void CGI_ArmForkHandlers(void);

}  // namespace marlposta

#endif
