// The diagnostics screens: diagnostics in the page body per cache, the
// URL flag that asks for them, the display of the request's event-log
// entries, diagnostics in the server header; and the trace-dump screen.
#include "admin/cgi/acgi.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "vek.h"

namespace marlposta {

namespace {
// The page-body switch of a cache: its row of the table of settings.
constexpr const XMLCfg_SettingT *kDebugOn = XMLCfg_FindSetting("CACHE", "MQDEBUGON");
static_assert(XMLCfg_HasSetting("CACHE", "MQDEBUGON"), "the diagnostics switch's row of the table of settings");

const char *x_Attr(const VezNode *e, const char *name)
{
    const char *v = e ? static_cast<const char *>(VezGetAttribute(e, name)) : nullptr;
    return v ? v : "";
}
int x_IsYes(const VezNode *e, const char *name) { return strcmp(x_Attr(e, name), "YES") == 0; }

// The one DEBUGINFO element, or null after the error page.  The element
// is optional and every attribute has its default (diagnostics off), so a
// file without it (the shipped sample) gets an empty one in the document,
// placed where the schema's order wants it under SECURITY: the screens
// then show the defaults, and a change writes the element with it.
VezNode *x_DebugInfo(VezCtx *doc)
{
    VezNode *d = ACGI_GetSingleDescendantElement(doc, "DEBUGINFO");
    if (d) return d;
    VezNode *root = VezGetDocumentElement(doc);
    VezNode *general = root ? VezGetFirstElementChild(root, "GENERAL") : nullptr;
    VezNode *security = general ? VezGetFirstElementChild(general, "SECURITY") : nullptr;
    if (security) {
        // After USER and SECURESUBNET, before every later child.
        VezNode *before = nullptr;
        for (VezNode *c = VezGetFirstElementChild(security, nullptr); c; c = VezGetNextElementSibling(c, nullptr)) {
            const char *name = static_cast<const char *>(VezGetNodeName(c));
            if (strcmp(name, "USER") != 0 && strcmp(name, "SECURESUBNET") != 0) {
                before = c;
                break;
            }
        }
        d = VezCreateElement(doc, "DEBUGINFO");
        if (d && !(before ? VezInsertBefore(doc, security, d, before) != nullptr : VezAppendChild(doc, security, d) == 0))
            d = nullptr;
    }
    if (!d) ACGI_PrintTemplate<"CGA.Error.html">("Missing required DEBUGINFO element");
    return d;
}

// Sets the attribute to a value the document keeps, writes the pending
// file and answers with the success page.
int x_Store(VezCtx *doc, VezNode *e, const char *name, const char *value)
{
    (void)VezSetAttribute(doc, e, name, VezSaveString(doc, value));
    if (!ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}
}  // namespace

int CGA_Diagnostic_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezNode *d = x_DebugInfo(doc);
    if (!d) return 0;
    ACGI_SB rows;
    ACGI_SBInit(&rows);
    int n = 0;
    for (VezNode *c = VezGetFirstElementChild(VezGetDocumentElement(doc), "CACHE"); c;
         c = VezGetNextElementSibling(c, "CACHE")) {
        ++n;
        ACGI_SBAppendTemplate<"CGA_Diagnostic_Cache_Row.html">(&rows, n, n, n, n, n, encodeString(x_Attr(c, "NAME")),
                                                               x_IsYes(c, "MQDEBUGON") ? "Enabled" : "Disabled");
    }
    ACGI_PrintTemplate<"CGA_Diagnostic_Show.html">(static_cast<const char *>(rows.data),
                                                   encodeString(x_Attr(d, "SWITCHSTRING")),
                                                   x_IsYes(d, "EVENTLOG") ? "Yes" : "No",
                                                   x_IsYes(d, "HEADER") ? "Enabled" : "Disabled");
    ACGI_SBFree(&rows);
    return 1;
}

int CGA_Diagnostic_Cache_Enable(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t row = 0;
    if (!ACGI_GetParamSelectedRow("cache_id", pairs, count, "editing", &row)) return 0;
    VezNode *cache = XMLCfg_GetCacheNodeByID(doc, static_cast<int32_t>(row));
    if (!cache) {
        ACGI_PrintTemplate<"CGA.Error.html">("Cannot locate selected cache in config file");
        return 0;
    }
    const char *enable = ACGI_GetParamSetting(kDebugOn, "enable", pairs, count, "enable diagnostics in page body");
    if (!enable) return 0;
    return x_Store(doc, cache, "MQDEBUGON", enable);
}

int CGA_Diagnostic_Header_Enable(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *d = x_DebugInfo(doc);
    if (!d) return 0;
    const char *enable = ACGI_GetParamString("enable", pairs, count, "enable diagnostics in server header");
    if (!enable) return 0;
    return x_Store(doc, d, "HEADER", enable);
}

int CGA_Diagnostic_General_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezNode *d = x_DebugInfo(doc);
    if (!d) return 0;
    const int yes = x_IsYes(d, "EVENTLOG");
    ACGI_PrintTemplate<"CGA_Diagnostic_General_Edit.html">(encodeString(x_Attr(d, "SWITCHSTRING")), yes ? "CHECKED" : "",
                                                           yes ? "" : "CHECKED");
    return 1;
}

int CGA_Diagnostic_General_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *d = x_DebugInfo(doc);
    if (!d) return 0;
    const char *flag = ACGI_GetParamString("switchstr", pairs, count, "url flag");
    if (!flag) return 0;
    if (!isDebugStringValid(flag)) {
        ACGI_PrintTemplate<"CGA.Error.html">(encodeString(
            "The URL Flag is invalid. Please enter a string that does not contain any of the following characters: "
            "space, tab, <,>,`,%,^,\\,/,\",?,#,[,],{,}"));
        return 0;
    }
    const char *eventlog = ACGI_GetParamString("eventlog", pairs, count, "displaying event log entries");
    if (!eventlog) return 0;
    (void)VezSetAttribute(doc, d, "SWITCHSTRING", VezSaveString(doc, flag));
    return x_Store(doc, d, "EVENTLOG", eventlog);
}

int CGA_TraceDump_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    (void)pairs;
    (void)count;
    ACGI_PrintTemplate<"CGA_TraceDump_Submit_Error.html">();
    return 1;
}

}  // namespace marlposta
