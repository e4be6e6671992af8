// Loading marlpost.xml with the shared reader and this server's rows; the
// event-log settings it gives the shared event log; the look-ups of CACHE
// and SITE elements in a parsed document.
#include "config/admxmlcfg.h"
#include "config/admcfg.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "http/content/content.h"
#include "logging/admlg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/admxml.h"
#include "vek.h"

namespace marlposta {

// The names the document server, its CGI and page assembly read, which
// the cache server does not know.
XMLCfg_TweakParamT g_AdminTweakParams[XMLCfg_AdminTweakCount] = {
    {0, nullptr, "CGITIMEOUT"},       {0, nullptr, "DEFAULTCHARSET"},   {0, nullptr, "DEFAULTMIMETYPE"},
    {0, nullptr, "FILECACHING"},      {0, nullptr, "INITIALFILE"},      {0, nullptr, "MAXCACHEDFILESIZE"},
    {0, nullptr, "MAXFILECACHESIZE"}, {0, nullptr, "NUMFILESTOSCAN"},   {0, nullptr, "PREFERREDLANGUAGE"},
    {0, nullptr, "RESCANINTERVAL"},   {0, nullptr, "USEDIRINDEXING"},   {0, nullptr, "INCLUDEMAXDEPTH"},
};

// The start-up reports a refused file itself ("Admin Server failed to
// start"), and this server writes no allocation trace.
const XMLCfg_ProgramT kXMLCfg_AdminProgram = {g_AdminTweakParams, XMLCfg_AdminTweakCount, wxModules, wxlgAdmModCount,
                                             1, 0};

namespace {
enum : uint32_t { kRealFileExtra = 513, kRealFileDefaultHeader = 8190 };

// The trusted subnets in this server's address form, in the
// configuration's context.
XMLCfg_SecureSubnetT *s_subnets;
}  // namespace

const XMLCfg_SecureSubnetT *XMLCfg_AdminSubnets(void) { return s_subnets; }

int XMLCfg_LoadConfig(const char *path)
{
    ::XMLCfg_SetProgram(&kXMLCfg_AdminProgram);
    s_subnets = nullptr;
    // The schema context this check loads stays with the process: every
    // CGI child forked later validates with it instead of loading its own.
    VezCtx *doc = __XMLUTL_ParseXML(path, XMLUTL_TypeSchema, nullptr);
    if (!doc) return 0;
    VezTerminate(doc);
    // A load starts from no tuning values: none of an earlier load stays.
    ::XMLCfg_TweakReset();
    if (!::XMLCfg_LoadConfig(path)) return 0;
    XMLCfg_InternalT *in = ::globalCfg.internal;
    if (::globalCfg.thisCache && ::globalCfg.thisCache->vindlerOnPerNode &&
        (!in || !in->gelkPerfTool || !in->gelkPerfTool->fileName)) {
        wxlgReport_Inform(13251, wxlgModConfig, wxlgSevAlert, "\n", "\n", "\n", "/", "/", "/");
        return 0;
    }
    const XMLCfg_SecurityT *sec = ::globalCfg.security;
    // The longest URL path the document server drafts, and its buffers.
    sizeofRealFile = (sec && sec->maxSingleHeaderSize ? sec->maxSingleHeaderSize : kRealFileDefaultHeader) +
                     kRealFileExtra;
    s_subnets = XMLCfg_AdminSubnet(sec ? sec->secureSubnet : nullptr, ::globalCfg.memCtx);
    (void)XMLCfg_SetMimeTypes();
    return 1;
}

void XMLCfg_LogSettings(wxlgSettingsT *out)
{
    memset(out, 0, sizeof *out);
    const XMLCfg_EventLogT *rec = XMLCfg_SharedPtr(::globalCfg.eventLog);
    const XMLCfg_EventLogDirT *dir = ::globalCfg.eventLogDirSettings;
    // The directory as the configuration loader resolved it (a relative
    // LOGDIR is under the product home), the same as the cache server's.
    out->dir = ::wxlgEventLogDir();
    const char *file = rec ? XMLCfg_SharedPtr(rec->fileName) : nullptr;
    out->file = file && *file ? file : ::wxlgEventLogFile();
    out->filePrefix = "admin_";
    out->gmt = !rec || rec->gmt;
    out->ecid = rec && rec->ecid;
    out->bufferEnabled = dir && dir->bufferEnabled;
    out->bufferSize = dir ? dir->bufferSize : 0;
    out->flushInterval = dir ? static_cast<uint32_t>(dir->flushInterval) : 0;
}

int32_t XMLCfg_LogLevel(int row)
{
    const XMLCfg_EventLogDirT *d = ::globalCfg.eventLogDirSettings;
    const XMLCfg_VerbosityT *v = d ? d->verbosity : nullptr;
    // The reader keeps the levels by this server's module table.
    if (!v || !v->modules || row < 0 || row >= v->moduleCount) return 0;
    return static_cast<int32_t>(XMLCfg_Shared(v->modules[row].level));
}

VezNode *XMLCfg_GetCacheNodeByID(VezCtx *doc, int32_t n)
{
    if (n < 1) return nullptr;
    VezNode *root = doc ? VezGetDocumentElement(doc) : nullptr;
    for (VezNode *c = XMLCfg_FirstChildElement(root, "CACHE"); c; c = XMLCfg_NextSiblingElement(c, "CACHE"))
        if (--n == 0) return c;
    return nullptr;
}

namespace {
// The first element of that name below n, in document order.
VezNode *x_FirstDescendant(VezNode *n, const char *name)
{
    for (VezNode *c = XMLCfg_FirstChildElement(n, nullptr); c; c = XMLCfg_NextSiblingElement(c, nullptr)) {
        if (strcmp(XMLCfg_NodeName(c), name) == 0) return c;
        if (VezNode *d = x_FirstDescendant(c, name)) return d;
    }
    return nullptr;
}
}  // namespace

VezNode *XMLCfg_GetSiteNodeByID(VezCtx *doc, int32_t n)
{
    if (n < 1 || !doc) return nullptr;
    for (VezNode *s = x_FirstDescendant(VezGetDocumentElement(doc), "SITE"); s; s = XMLCfg_NextSiblingElement(s, "SITE"))
        if (--n == 0) return s;
    return nullptr;
}

}  // namespace marlposta
