// Buffered and direct files with the product's header line.
// INCOMPLETE: an object can be initialised onto standard error and opened
// for appending; headers, unique names, truncation checks, buffering and
// the flush fiber grow here.
#ifndef WXIO_H
#define WXIO_H

#include <cstddef>
#include <cstdint>

enum wxioFileType : uint32_t {
    wxioFtEventLog = 1, wxioFtAccessLog = 2, wxioFtIOLog = 3, wxioFtTraceDump = 4,
    wxioFtTraceLog = 5, wxioFtCacheDump = 6, wxioFtGeneric = 7, wxioFtFailure = 8,
    wxioFtMonitorDebug = 9
};

enum wxioFileOpenFlags : uint32_t {
    wxioOpenTruncate = 0x1, wxioOpenAppend = 0x2, wxioOpenRead = 0x4,
    wxioOpenNoHeader = 0x100, wxioOpenKeepSecondLine = 0x200, wxioOpenNonBlocking = 0x1000,
    wxioOpenStdio = 0x2000, wxioOpenBuffered = 0x4000, wxioOpenKeepObject = 0x10000
};

struct wxioFile {
    uint32_t type;
    int      fd;        // 2 (standard error) while only initialised
    uint32_t flags;
    uint32_t state;     // 0 initialised, 1 open
    char     path[1024];
};

void wxioFileStartup(void);
void wxioFileShutdown(void);
void wxioFileInitialize(wxioFile *f, uint32_t flags);
// Opens (creating with mode 0640, close-on-exec) for appending; 0 or errno.
int  wxioFileOpen(wxioFile *f, const char *path, uint32_t type, uint32_t flags);
// Writes all bytes (one write call per piece); 0 on success.
int  wxioFileWrite(wxioFile *f, const void *data, size_t len);
void wxioFileClose(wxioFile *f);

#endif
