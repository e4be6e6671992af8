// The event log screens: the settings that hold for the whole cluster
// (file, format, time style, request-based logging, request details and
// the rollover policy) and those of each cache (directory, buffering,
// flush interval, buffer size and verbosity).
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "admin/cgi/acgi.h"
#include "admin/cgi/acgi_logs.h"
#include "admin/cgi/acgi_siteint.h"
#include "config/xmlcfg.h"
#include "vek.h"

namespace marlposta {

namespace {
// Pairs the value kept in the LOGTYPE attribute with the text shown on the pages. The first is
// compared and stored, the second is for display alone.
struct x_FileFormat {
    const char *xml;
    const char *display;
};
// By number: index 0 is not a format.
constexpr x_FileFormat kFileFormats[] = {
    {nullptr, nullptr}, {"EZHTEXT", "Ezh Text"}, {"EZHXML", "Ezh XML"}, {"LEGACY", "Marlpost Classic"}};
// The null entry is counted too, so this is 4 and the valid numbers run from 1 to 3. Loops over
// the formats therefore start at 1.
constexpr int kFileFormatCount = sizeof kFileFormats / sizeof kFileFormats[0];
// The directory screen's fields: their rows of the table of settings.
constexpr const XMLCfg_SettingT *kLogDir = XMLCfg_FindSetting("EVENTLOGDIR", "LOGDIR");
constexpr const XMLCfg_SettingT *kBuffering = XMLCfg_FindSetting("EVENTLOGDIR", "BUFFERENABLED");
constexpr const XMLCfg_SettingT *kFlushInterval = XMLCfg_FindSetting("EVENTLOGDIR", "FLUSHINTERVAL");
constexpr const XMLCfg_SettingT *kBufferSize = XMLCfg_FindSetting("EVENTLOGDIR", "BUFFERSIZE");
// VERBOSITY is an element of its own below EVENTLOGDIR, so its level is looked up under that name
// and not with the directory's attributes.
constexpr const XMLCfg_SettingT *kLevel = XMLCfg_FindSetting("VERBOSITY", "LEVEL");
// Renaming or dropping one of these rows stops the build here, before
// CGA_Eventlog_Directory_Submit could be built with a setting the table lacks.
static_assert(XMLCfg_HasSetting("EVENTLOGDIR", "LOGDIR") && XMLCfg_HasSetting("EVENTLOGDIR", "BUFFERENABLED") &&
                  XMLCfg_HasSetting("EVENTLOGDIR", "FLUSHINTERVAL") && XMLCfg_HasSetting("EVENTLOGDIR", "BUFFERSIZE") &&
                  XMLCfg_HasSetting("VERBOSITY", "LEVEL"),
              "the event log directory's rows of the table of settings");
// The order matters: CGA_Eventlog_Directory_Edit hands its page one "selected" mark per level by
// position, so a new level also needs a larger sel array, a longer loop and another template
// argument.
constexpr const char *kVerbosities[] = {"WARNING", "NOTIFICATION", "TRACE", "DEBUG"};

// Handlers return this result as their own, and the loop in CGA_Eventlog_Show ends on it, so it
// has to be 0.
int x_Refuse(const char *message) { return ACGI_SiteError(message); }

// The common scripts of the pages: help, validation and style.
void x_Scripts(ACGI_SB *sb)
{
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(sb);
    ACGI_SBAppendTemplate<"CGA_JavascriptValidate.html">(sb);
    ACGI_SBAppendTemplate<"CGA_JavascriptStyle.html">(sb);
}

// The cache at the posted position with its EVENTLOGDIR and VERBOSITY;
// 0 after an error page.
int x_CacheLog(VezCtx *doc, ACGI_NVPair *pairs, int count, const char *noDir, const char *noVerbosity,
               uint32_t *row, VezNode **cache, VezNode **dir, VezNode **verbosity)
{
    if (!ACGI_GetParamSelectedRow("cache_id", pairs, count, "editing", row)) return 0;
    *cache = XMLCfg_GetCacheNodeByID(doc, static_cast<int32_t>(*row));
    // A position that matches no cache, for example one removed since the page was drawn, must end
    // here because the cache is the parent for the next lookup.
    if (!*cache) return x_Refuse("Cannot locate selected cache in config file");
    *dir = VezGetFirstElementChild(*cache, "EVENTLOGDIR");
    // The caller supplies the wording, since the edit and submit screens report a missing element
    // differently.
    if (!*dir) return x_Refuse(noDir);
    *verbosity = VezGetFirstElementChild(*dir, "VERBOSITY");
    if (!*verbosity) return x_Refuse(noVerbosity);
    // The outputs are complete at this point only; after a 0 some may be set and others not, so
    // callers must return without using them.
    return 1;
}
}  // namespace

const char *elogFileFormatIToXML_x(int number)
{
    // Zero, negative and too large numbers give null: 3 gives "LEGACY", 4 gives null.
    return number > 0 && number < kFileFormatCount ? kFileFormats[number].xml : nullptr;
}

const char *elogFileFormatIToDisplay_x(int number)
{
    // The range is the same as for the XML name, so loops from 1 to kFileFormatCount - 1 get no
    // null and can pass the result straight to a %s.
    return number > 0 && number < kFileFormatCount ? kFileFormats[number].display : nullptr;
}

// Collects the page's parts in buffers and prints them in one go at the end, so a cache with a
// missing element yields the error page without half a settings page before it.
int CGA_Eventlog_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezNode *log = ACGI_GetSingleDescendantElement(doc, "EVENTLOG");
    if (!log) return x_Refuse("Problem retrieving EVENTLOG element");
    // The search starts at the EVENTLOG element, so a ROLLOVER that belongs to some other part of
    // the configuration is not picked up.
    VezNode *roll = ACGI_GetSingleDescendantElementOfParent(doc, log, "ROLLOVER");
    if (!roll) return x_Refuse("Problem retrieving ROLLOVER element");
    // The buffers are set up after the early returns above, which therefore have nothing to free.
    // From here on every path must reach the loop that frees them.
    ACGI_SB scripts, rows, hdrs, rollRow;
    for (ACGI_SB *b : {&scripts, &rows, &hdrs, &rollRow}) ACGI_SBInit(b);
    x_Scripts(&scripts);
    VezList *list = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "CACHE", &list);
    int ok = 1;
    for (uint32_t i = 0; i < n && ok; ++i) {
        VezNode *c = VezGetChildNode(list, i);
        VezNode *dir = ACGI_GetSingleDescendantElementOfParent(doc, c, "EVENTLOGDIR");
        VezNode *verbosity = dir ? ACGI_GetSingleDescendantElementOfParent(doc, dir, "VERBOSITY") : nullptr;
        if (!dir) ok = x_Refuse("Problem retrieving cache EVENTLOGDIR element");
        else if (!verbosity) ok = x_Refuse("Problem retrieving cache event log VERBOSITY element");
        // Leaves the loop before a row is built from a null element; the buffers are still freed
        // below.
        if (!ok) break;
        // Positions count from 1, so the first cache, at i = 0, is shown as 1.
        const int p = static_cast<int>(i + 1);
        ACGI_SBAppendTemplate<"CGA_Eventlog_Row.html">(
            &rows, p, p, p, p, p, encodeString(ACGI_AttrOrEmpty(c, "NAME")), encodeString(ACGI_AttrOrEmpty(dir, "LOGDIR")),
            ACGI_AttrIs(dir, "BUFFERENABLED", "YES") ? "Enabled" : "Disabled",
            encodeString(ACGI_AttrOrEmpty(dir, "FLUSHINTERVAL")), encodeString(ACGI_AttrOrEmpty(dir, "BUFFERSIZE")),
            encodeString(ACGI_AttrOrEmpty(verbosity, "LEVEL")));
    }
    if (ok) {
        // A LOGTYPE that matches no known format leaves this empty, and the page shows a blank
        // instead of failing.
        const char *format = "";
        for (int f = 1; f < kFileFormatCount; ++f)
            if (ACGI_AttrIs(log, "LOGTYPE", elogFileFormatIToXML_x(f))) format = elogFileFormatIToDisplay_x(f);
        const char *ts = ACGI_AttrOrEmpty(log, "TIMESTYLE");
        ACGI_SBAppendTemplate<"CGA_RolloverPolicy_Show_Hdrs.html">(&hdrs);
        RolloverPolicy_Show_Row(roll, &rollRow);
        // LOCAL is shown as "Local" and another time style as it is stored. MODE works the other
        // way round from the other switches: OLD means request-based logging is off, and any other
        // value counts as on.
        ACGI_PrintTemplate<"CGA_Eventlog_Show.html">(
            static_cast<const char *>(scripts.data), static_cast<const char *>(rows.data),
            static_cast<const char *>(hdrs.data), encodeString(ACGI_AttrOrEmpty(log, "FILENAME")), format,
            ts[0] == 'L' ? "Local" : encodeString(ts), ACGI_AttrIs(log, "MODE", "OLD") ? "Disabled" : "Enabled",
            ACGI_AttrIs(log, "ECID", "YES") ? "Yes" : "No", static_cast<const char *>(rollRow.data));
    }
    // Freed after the print, because the template reads the buffers' data directly.
    for (ACGI_SB *b : {&scripts, &rows, &hdrs, &rollRow}) ACGI_SBFree(b);
    return ok;
}

// Fills the form from the current attributes without changing them; CGA_Eventlog_General_Submit
// takes the posted values back.
int CGA_Eventlog_General_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *log = ACGI_GetSingleDescendantElement(doc, "EVENTLOG");
    if (!log) return x_Refuse("Problem retrieving EVENTLOG element");
    VezNode *roll = ACGI_GetSingleDescendantElementOfParent(doc, log, "ROLLOVER");
    if (!roll) return x_Refuse("Error retrieving ROLLOVER element");
    ACGI_SB scripts, formats, form;
    for (ACGI_SB *b : {&scripts, &formats, &form}) ACGI_SBInit(b);
    x_Scripts(&scripts);
    ACGI_SBAppendString(&formats, "<label><select id=\"fileformat\" name=\"fileformat\">\n");
    // Each option posts the format's number, not its XML name, and the submit handler turns it
    // back with the same table. If LOGTYPE matches none, no option is marked and a browser
    // preselects the first.
    for (int f = 1; f < kFileFormatCount; ++f)
        ACGI_SBAppendFormatString(&formats, "<option value=\"%d\" %s>%s</option>\n", f,
                                  ACGI_AttrIs(log, "LOGTYPE", elogFileFormatIToXML_x(f)) ? "selected" : "",
                                  elogFileFormatIToDisplay_x(f));
    ACGI_SBAppendString(&formats, "</select></label>&nbsp;");
    RolloverPolicyBuildForm(pairs, count, &form, roll);
    // Each test decides both buttons of a pair, so exactly one is checked even for an unexpected
    // value: a TIMESTYLE other than LOCAL checks the second button.
    const int local = ACGI_AttrIs(log, "TIMESTYLE", "LOCAL"), old = ACGI_AttrIs(log, "MODE", "OLD"),
              ecid = ACGI_AttrIs(log, "ECID", "YES");
    ACGI_PrintTemplate<"CGA_Eventlog_General_Edit.html">(
        static_cast<const char *>(scripts.data), encodeString(ACGI_AttrOrEmpty(log, "FILENAME")),
        static_cast<const char *>(formats.data), local ? "checked" : "", local ? "" : "checked", old ? "" : "checked",
        old ? "checked" : "", ecid ? "checked" : "", ecid ? "" : "checked", static_cast<const char *>(form.data));
    for (ACGI_SB *b : {&scripts, &formats, &form}) ACGI_SBFree(b);
    return 1;
}

// Reads and checks the general fields before the first attribute is set, so a refusal of one of
// them leaves the document as it was.
int CGA_Eventlog_General_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    VezNode *log = ACGI_GetSingleDescendantElement(doc, "EVENTLOG");
    if (!log) return x_Refuse("Missing EVENTLOG element");
    VezNode *roll = ACGI_GetSingleDescendantElementOfParent(doc, log, "ROLLOVER");
    if (!roll) return x_Refuse("Missing ROLLOVER element");
    const char *file = ACGI_GetParamFilename("filename", pairs, count, "file name");
    if (!file) return 0;
    const char *formatText = ACGI_GetParamValue("fileformat", pairs, count);
    if (!formatText) return 0;
    const char *style = ACGI_GetParamString("timestyle", pairs, count, "time style");
    if (!style) return 0;
    const char *rbl = ACGI_GetParamString("rbl", pairs, count, "request based logging");
    if (!rbl) return 0;
    const char *ecid = ACGI_GetParamString("ecid", pairs, count, "including request details");
    if (!ecid) return 0;
    // An empty name is not null and so passes the test after it was read; it is caught here,
    // before FILENAME could be set to nothing.
    if (!*file) return x_Refuse("Please enter a file name.");
    // The form offers only the three formats; another number names none
    // and is refused rather than stored as nothing.
    char *end = nullptr;
    // "2" is read to its end and gives EZHXML. "2x" stops at the x, an empty text gives 0 and "4"
    // equals the count, so all three are refused. The range is tested on the long, before the cast
    // to int, so a huge number cannot wrap into 1 to 3.
    const long number = strtol(formatText, &end, 10);
    const char *type = *end || number < 1 || number >= kFileFormatCount ? nullptr
                                                                        : elogFileFormatIToXML_x(static_cast<int>(number));
    if (!type) return x_Refuse("Invalid selection for file format");
    ACGI_SetAttrCopy(doc, log, "FILENAME", file);
    ACGI_SetAttrCopy(doc, log, "LOGTYPE", type);
    ACGI_SetAttrCopy(doc, log, "MODE", rbl);
    ACGI_SetAttrCopy(doc, log, "TIMESTYLE", style);
    ACGI_SetAttrCopy(doc, log, "ECID", ecid);
    // The five attributes above have already changed in doc by now. Returning before the write
    // below means this handler does not save them when the rollover policy is refused.
    if (!RolloverPolicySubmitForm(doc, pairs, count, roll)) return 0;
    return ACGI_SiteWriteAndSucceed(doc);
}

int CGA_Eventlog_Directory_Edit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t row = 0;
    VezNode *cache = nullptr, *dir = nullptr, *verbosity = nullptr;
    // After a 1, cache, dir and verbosity are all set, so the code below uses them without testing
    // them again.
    if (!x_CacheLog(doc, pairs, count, "Problem retrieving cache EVENTLOGDIR element",
                    "Problem retrieving cache event log VERBOSITY element", &row, &cache, &dir, &verbosity))
        return 0;
    ACGI_SB help;
    ACGI_SBInit(&help);
    ACGI_SBAppendTemplate<"CGA_JavascriptHelp.html">(&help);
    const int yes = ACGI_AttrIs(dir, "BUFFERENABLED", "YES");
    const char *sel[4];
    // With LEVEL "TRACE", sel[2] becomes "selected" and the other three stay empty. An unknown
    // level marks none.
    for (int i = 0; i < 4; ++i) sel[i] = ACGI_AttrIs(verbosity, "LEVEL", kVerbosities[i]) ? "selected" : "";
    ACGI_PrintTemplate<"CGA_Eventlog_Directory_Edit.html">(
        static_cast<const char *>(help.data), encodeString(ACGI_AttrOrEmpty(cache, "NAME")), static_cast<int>(row),
        encodeString(ACGI_AttrOrEmpty(dir, "LOGDIR")), yes ? "checked" : "", yes ? "" : "checked",
        encodeString(ACGI_AttrOrEmpty(dir, "FLUSHINTERVAL")), encodeString(ACGI_AttrOrEmpty(dir, "BUFFERSIZE")), sel[0],
        sel[1], sel[2], sel[3]);
    ACGI_SBFree(&help);
    return 1;
}

// Finds the cache again from the posted position, then takes each field through its row of the
// table of settings. The document is touched once all five have been accepted.
int CGA_Eventlog_Directory_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t row = 0;
    VezNode *cache = nullptr, *dir = nullptr, *verbosity = nullptr;
    if (!x_CacheLog(doc, pairs, count, "Missing EVENTLOGDIR element in config file",
                    "Missing VERBOSITY element in config file", &row, &cache, &dir, &verbosity))
        return 0;
    const char *directory = ACGI_GetParamSetting(kLogDir, "directory", pairs, count, "directory");
    if (!directory) return 0;
    const char *buffering = ACGI_GetParamSetting(kBuffering, "buffering", pairs, count, "buffering");
    if (!buffering) return 0;
    const char *flush = ACGI_GetParamSetting(kFlushInterval, "flushinterval", pairs, count, "flush interval");
    if (!flush) return 0;
    const char *size = ACGI_GetParamSetting(kBufferSize, "buffersize", pairs, count, "buffer size");
    if (!size) return 0;
    const char *level = ACGI_GetParamSetting(kLevel, "verbosity", pairs, count, "verbosity");
    if (!level) return 0;
    ACGI_SetAttrCopy(doc, dir, "LOGDIR", directory);
    ACGI_SetAttrCopy(doc, dir, "BUFFERENABLED", buffering);
    ACGI_SetAttrCopy(doc, dir, "FLUSHINTERVAL", flush);
    ACGI_SetAttrCopy(doc, dir, "BUFFERSIZE", size);
    // The level belongs to the VERBOSITY child, while the four values above are attributes of
    // EVENTLOGDIR itself.
    ACGI_SetAttrCopy(doc, verbosity, "LEVEL", level);
    return ACGI_SiteWriteAndSucceed(doc);
}

}  // namespace marlposta
