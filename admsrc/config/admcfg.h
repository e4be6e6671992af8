// The administration server's preferences: set by the command line and
// completed from the configuration the shared reader loads (admxmlcfg.h
// holds what this server adds to that reader).
// The fields that the linked cache-server libraries read (configuration
// path, process-manager flags, connection limit) are mirrored into theirs.
#ifndef ADMCFG_H
#define ADMCFG_H

#include <cstdint>

namespace marlposta {

// Bits of ServPrefsT::flags.
enum : uint32_t { ServPrefsFlagKrav = 1, ServPrefsFlagU = 2 };

// The server preferences: set by the command line (Part of the start-up)
// and by XMLCfg_PopulateServPrefs.
struct ServPrefsT {
    char    *configPath;          // marlpost.xml
    char    *internalConfigPath;  // internal.xml beside it
    char    *lValue;              // -L: kept, nothing reads it
    char    *programPath;         // argument 0
    uint8_t  noFork;              // -F, or under the process manager
    char    *pidFilePath;         // null when none is configured
    uint32_t cgiTimeout;          // seconds
    int32_t  adminMode;           // always 1
    int32_t  coreFlag;            // -COREOK
    int32_t  adminOnly;           // do not start the cache server
    uint32_t flags;               // ServPrefsFlagKrav, ServPrefsFlagU
    char    *uValue;              // -U
    int32_t  signalMode;          // 1
    uint32_t maxConnections;      // of the administration listeners
    void    *serverSslContext;    // the server wallet's context, when open
    // The document server's settings (TWEAKPARAM elements), each with its
    // default when absent or invalid; docSettingsRead once they were read.
    uint8_t  docSettingsRead;
    char    *mappingPhysical;     // MAPPING_PHYSICAL: the product home's "docs/"
    char    *mappingVirtual;      // MAPPING_VIRTUAL: "/"
    int32_t  mappingKind;         // MAPPING_TYPE: NORMAL 1, anything else 2
    uint8_t  mappingRecursive;    // MAPPING_RECURSIVE: YES
    uint32_t numFilesToScan;      // NUMFILESTOSCAN: 256
    char    *initialFile;         // INITIALFILE: "index.html"
    uint8_t  useDirIndexing;      // USEDIRINDEXING: NO
    uint8_t  fileCaching;         // FILECACHING: YES
    uint32_t maxCachedFileSize;   // MAXCACHEDFILESIZE: 100000
    uint32_t maxFileCacheSize;    // MAXFILECACHESIZE: 10485760
    uint32_t rescanInterval;      // RESCANINTERVAL: 0 seconds
    char    *defaultMimeType;     // DEFAULTMIMETYPE: "text/html"
};
extern ServPrefsT g_ServPrefs;

// Loads and checks marlpost.xml into globalCfg with the shared reader and
// this server's rows (kXMLCfg_AdminProgram): 1, or 0 when it could not
// be parsed and validated or a value was refused (reported once); the
// start-up then stops with status 1.  A cross-reference fault (13119,
// 13001, 13007) ends the process with status 1 itself.  Sets the
// document server's media types and sizeofRealFile (http/content):
// MAXSINGLEHEADERSIZE of HTTPREQUEST (8190 when not set) plus 513.
int  XMLCfg_LoadConfig(const char *path);
// Fills g_ServPrefs from the loaded configuration: the pid-file path, the
// connection limit, the CGI time-out and document settings of the
// tuning parameters (CGITIMEOUT, 900 s by default) and the signal mode;
// mirrors what the linked libraries read into their preferences; and
// reports the tuning parameters (the event log is open by then).
void XMLCfg_PopulateServPrefs(void);
// Enters the document tree of the directory mapping: 1 when it was
// entered, or when the directory is missing (logged; every document is
// then not found); 0 after event 13114, 13115 or 13116.
int  XMLCfg_ScanDirMap(void);
// Switches the process to the configured user and group, then sets the
// MIME tables up again.
void XMLCfg_SetServUid(void);

// The MIME-name ids the file server reads: the default type's,
// "application/octet-stream"'s and "text/html"'s.
struct ServCacheT {
    int32_t defaultMimeId;
    int32_t octetStreamId;
    int32_t htmlId;
};
extern ServCacheT g_ServCache;
// Sets the MIME tables up afresh: the three standard types, the document
// server's own and the configuration's MIME list (13117 for a name or
// extension that cannot be added).  The last status seen.
int XMLCfg_SetMimeTypes(void);
// Empties the MIME tables and registers the default type,
// "application/octet-stream" and "text/html": 0, 1, or 13 after 13117;
// 1 after 13118 when the tables cannot be set up.
int _CFG_SetDefMIMEType(void);

}  // namespace marlposta

#endif
