// Configuration: marlpost.xml, the configuration records, the server
// preferences and the internal tuning parameters.
// INCOMPLETE: the file is only checked to be a readable XML document; the
// records hold built-in defaults (no listeners, event log in the logs
// directory, pid file in the temporary directory) until the loader that
// walks the document exists.
#ifndef XMLCFG_H
#define XMLCFG_H

#include <cstdint>

#include "pandro/pandro.h"
#include "threading/wxtd.h"

enum XMLCfg_PortType : uint32_t { XMLCfg_PortNorm = 1, XMLCfg_PortStats = 2, XMLCfg_PortInval = 3, XMLCfg_PortAdmin = 4 };

struct XMLCfg_ListenerT {
    char     ipAddr[64];
    char     portText[16];
    uint32_t port;
    uint32_t portType;
    uint32_t sslType;
    uint32_t clientCert;
    uint32_t internalBacklog;   // 5..4096
};

struct XMLCfg_GlobalT {
    char     eventLogDir[512];
    char     eventLogFile[128];
    uint32_t eventLogLayout;     // 0 LEGACY, 1 EZHTEXT, 2 EZHXML
    pddmHandle ezhLogHandle;     // the diagnostic-logging layout's log
    pddmHandle ezhLibHandle;     // and library handles
    wxtdMutexT ezhLock;
    uint32_t listenerCount;
    XMLCfg_ListenerT *listeners;
    uint32_t routingOnly;        // ROUTINGONLY of this CACHE element
    uint32_t vindlerOnPerNode;   // VINDLERONPERNODE of this CACHE element
    uint32_t watchdogEnable;     // WATCHDOG ENABLE
    char     watchdogPidPath[1024];  // WATCHDOGPID
    uint32_t postCacheOn;
    uint32_t cookieCacheOn;
    uint32_t invPropagationOn;
    uint32_t numOriginServers;
    uint32_t numPeers;
    uint32_t docBufferSize;      // DOCBUFFERSIZE less the general block header
    uint32_t smallDocBufferSize; // SMALLDOCBUFFERSIZE less the general block header
    uint64_t netOptions;         // network options of the internal settings
    uint32_t haveTraceDump;
    uint32_t traceDumpCore;
};
extern XMLCfg_GlobalT globalCfg;

// Server preferences from the command line and the configuration.
struct ServPrefsT {
    char    *configPath;
    char    *programPath;
    uint8_t  noFork;
    uint8_t  pathGiven;
    uint32_t flags;              // 1 process manager (-KRAV), 2 -U given
    char    *uValue;
    uint32_t cfgReserved;
    char    *serverPidPath;
    uint32_t totalOsConnCount;
    uint32_t dynOsConnCount;
    uint32_t descriptorLimit;
    uint32_t clientConnLimit;
    uint32_t prefValue1;
    uint32_t prefValue2;
    uint32_t uid, gid;
};
extern ServPrefsT g_ServPrefs;

enum { ServPrefsFlagKrav = 1, ServPrefsFlagU = 2 };

// 1 when the file was read and checked into globalCfg, else 0.
int  XMLCfg_LoadConfig(const char *path);
void XMLCfg_PopulateServPrefs(void);
void XMLCfg_TweakLog(void);
void XMLCfg_SetServUid(void);
void XMLCfg_Process_MemMgr(void);
int  XMLCfg_GetPort(const XMLCfg_GlobalT *cfg, uint32_t portType);
// The descriptor budget: the full count the configuration needs and a
// reduced one.
void getRealFileDescriptorCount(uint32_t *reduced, uint32_t *full);

#endif
