// The log settings of marlpost.xml: the event log (GENERAL/EVENTLOG,
// CACHE/EVENTLOGDIR with its verbosities), the access-log directory
// (CACHE/ACCESSLOGDIR), the named formats and roll-over policies
// (GENERAL/ACCESSLOGSTYLES) and the access logs of GENERAL and of each
// site.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "config/admcfg.h"
#include "config/admcfg_walk.h"
#include "logging/admlg.h"
#include "logging/wxlg.h"
#include "utl/admutl.h"

namespace marlposta {

namespace {
using cfgwalk::Attr;
using cfgwalk::Copy;
using cfgwalk::Count;
using cfgwalk::Is;
using cfgwalk::New;

constexpr char kFilePrefix[] = "admin_";
constexpr int32_t kLevelNone = 6;
constexpr uint32_t kMaxBufferSize = 1073741824, kMaxFlushInterval = 86400;

// "YES" or "NO" in any letter case; another word leaves the field.
void x_YesNo(const char *word, uint32_t *field)
{
    if (!word) return;
    if (strcasecmp(word, "YES") == 0) *field = 1;
    else if (strcasecmp(word, "NO") == 0) *field = 0;
}

uint32_t x_RequiredYesNo(pdehCtx *ex, VezNode *e, const char *name)
{
    uint32_t v = 0;
    x_YesNo(XMLCfg_GetRequiredAttribute(ex, e, name), &v);
    return v;
}

uint32_t x_InRange(pdehCtx *ex, VezNode *e, const char *name, uint32_t upper)
{
    (void)XMLCfg_GetRequiredAttribute(ex, e, name);
    return GetUnsignedIntegerInRange(ex, e, name, 0, upper);
}

void x_BadSchedule(int number, uint32_t t, uint32_t a, uint32_t b)
{
    wxlgReport_Inform(number, wxlgModConfig, wxlgSevAlert, t, a, b);
    QuenvarExit(1, __FILE__, __LINE__);
}

// One SCHEDULE of a policy of the frequency: the TIME as a number and as
// written (01:30 daily is "0130"; "130" is refused).
XMLCfg_ScheduleT x_Schedule(pdehCtx *ex, VezNode *e, uint32_t frequency)
{
    const char *text = XMLCfg_GetRequiredAttribute(ex, e, "TIME");
    const uint32_t t = GetUnsignedInteger(ex, text, e, "TIME");
    const size_t len = strlen(text);
    XMLCfg_ScheduleT s = {0, 0, 0};
    switch (frequency) {
    case 1:
        if (t > 59 || len != 2) x_BadSchedule(13106, t, 0, 0);
        s.first = t;
        break;
    case 2:
        if (t / 100 > 23 || t % 100 > 59 || len != 4) x_BadSchedule(13107, t, t % 100, 0);
        s.first = t / 100;
        s.second = t % 100;
        break;
    case 3:
        if (t / 10000 > 6 || (t / 100) % 100 > 23 || t % 100 > 59 || len != 5)
            x_BadSchedule(13108, t, t / 10000, (t / 100) % 100);
        s.first = t / 10000;
        s.second = (t / 100) % 100;
        s.third = t % 100;
        break;
    default:
        break;
    }
    return s;
}

void x_Format(pdehCtx *ex, VezNode *e, XMLCfg_LogFormatT *f, wxmmCtx *mctx)
{
    f->name = XMLCfg_CopyRequiredAttribute(ex, e, "NAME", mctx);
    f->tabSeparated = strcmp(XMLCfg_GetRequiredAttribute(ex, e, "SEPARATOR"), "TAB") == 0 ? 1 : 0;
    f->withDirective = x_RequiredYesNo(ex, e, "WITHDIRECTIVE");
    const int n = Count(e, "XLFFIELD");
    f->fields = New<char *>(mctx, n);
    f->numFields = 0;
    for (VezNode *c = XMLCfg_FirstChildElement(e, "XLFFIELD"); c; c = XMLCfg_NextSiblingElement(c, "XLFFIELD"))
        f->fields[f->numFields++] = XMLCfg_CopyRequiredAttribute(ex, c, "NAME", mctx);
}

int x_NamesEqual(const XMLCfg_AccessLogT &a, const XMLCfg_AccessLogT &b)
{
    return a.fileName && b.fileName && strcmp(a.fileName, b.fileName) == 0;
}

[[noreturn]] void x_Clash(const char *name)
{
    wxlgReport_Inform(13050, wxlgModConfig, wxlgSevAlert, name);
    QuenvarExit(1, __FILE__, __LINE__);
}
}  // namespace

void XMLCfg_SetVerbosityLevel(const char *word, int32_t *level)
{
    static const struct {
        const char *word;
        int32_t     level;
    } kLevels[] = {{"ALERT", 5}, {"ERROR", 4}, {"WARNING", 3}, {"NOTIFICATION", 2}, {"TRACE", 1}, {"DEBUG", 0}};
    if (!word) return;
    for (const auto &l : kLevels)
        if (strcmp(word, l.word) == 0) *level = l.level;
}

XMLCfg_VerbosityT *XMLCfg_Process_Verbosity(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *v = New<XMLCfg_VerbosityT>(mctx);
    v->level = kLevelNone;
    XMLCfg_SetVerbosityLevel(XMLCfg_GetRequiredAttribute(ex, e, "LEVEL"), &v->level);
    for (auto &m : v->modules) {
        m.level = v->level;
        m.isExplicit = 0;
    }
    for (VezNode *c = XMLCfg_FirstChildElement(e, nullptr); c; c = XMLCfg_NextSiblingElement(c, nullptr)) {
        if (strcasecmp(XMLCfg_NodeName(c), "VERBOSITYFORMODULE") != 0) continue;
        const char *module = XMLCfg_GetRequiredAttribute(ex, c, "MODULE");
        const char *level = XMLCfg_GetRequiredAttribute(ex, c, "LEVEL");
        // The first module, in table order, whose name begins the text.
        for (uint32_t i = 0; i < XMLCfg_LogModules; ++i) {
            if (strncmp(module, wxModules[i], strlen(wxModules[i])) != 0) continue;
            XMLCfg_SetVerbosityLevel(level, &v->modules[i].level);
            v->modules[i].isExplicit = 1;
            break;
        }
    }
    return v;
}

void XMLCfg_LogSettings(wxlgSettingsT *out)
{
    memset(out, 0, sizeof *out);
    const XMLCfg_EventLogT *rec = globalCfg.eventLog;
    const XMLCfg_EventLogDirT *dir = globalCfg.eventLogDir;
    // The directory as the configuration loader resolved it (a relative
    // LOGDIR is under the product home), the same as the cache server's.
    out->dir = ::wxlgEventLogDir();
    // The record's name has "admin_" in front already.
    if (rec && rec->fileName && *rec->fileName) {
        out->file = rec->fileName;
        out->filePrefix = "";
    } else {
        out->file = ::wxlgEventLogFile();
        out->filePrefix = "admin_";
    }
    out->gmt = !rec || rec->gmtTime;
    out->ecid = rec && rec->ecidEnabled;
    out->bufferEnabled = dir && dir->bufferEnabled;
    out->bufferSize = dir ? dir->bufferSize : 0;
    out->flushInterval = dir ? dir->flushInterval : 0;
}

int32_t XMLCfg_LogLevel(int row)
{
    const XMLCfg_EventLogDirT *d = globalCfg.eventLogDir;
    const XMLCfg_VerbosityT *v = d ? d->verbosity : nullptr;
    if (!v || row < 0 || row >= static_cast<int>(XMLCfg_LogModules)) return 0;
    return v->modules[row].level;
}

XMLCfg_RollOverT *XMLCfg_Process_RollOver(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *r = New<XMLCfg_RollOverT>(mctx);
    r->name = XMLCfg_CopyAttribute(e, "NAME", mctx);
    const char *f = XMLCfg_GetRequiredAttribute(ex, e, "FREQUENCY");
    r->frequency = strcmp(f, "HOURLY") == 0 ? 1 : strcmp(f, "DAILY") == 0 ? 2 : strcmp(f, "WEEKLY") == 0 ? 3 : 0;
    r->gmtTime = strcmp(XMLCfg_GetRequiredAttribute(ex, e, "TIMESTYLE"), "LOCAL") == 0 ? 0 : 1;
    r->schedules = New<XMLCfg_ScheduleT>(mctx, Count(e, "SCHEDULE"));
    r->numSchedules = 0;
    for (VezNode *c = XMLCfg_FirstChildElement(e, "SCHEDULE"); c; c = XMLCfg_NextSiblingElement(c, "SCHEDULE"))
        r->schedules[r->numSchedules++] = x_Schedule(ex, c, r->frequency);
    return r;
}

XMLCfg_AccessLogStylesT *XMLCfg_Process_AccessLogStyles(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *s = New<XMLCfg_AccessLogStylesT>(mctx);
    s->formats = New<XMLCfg_LogFormatT>(mctx, Count(e, "XLFFORMAT"));
    const int policies = Count(e, "ROLLOVER");
    s->rollOvers = policies ? New<XMLCfg_RollOverT>(mctx, policies) : nullptr;
    for (VezNode *c = XMLCfg_FirstChildElement(e, nullptr); c; c = XMLCfg_NextSiblingElement(c, nullptr)) {
        if (Is(c, "XLFFORMAT")) {
            x_Format(ex, c, &s->formats[s->numFormats++], mctx);
        } else if (Is(c, "ROLLOVER")) {
            XMLCfg_RollOverT *r = XMLCfg_Process_RollOver(ex, c, mctx);
            // Kept, though no access log can name it.
            if (!r->name) wxlgReport_Inform(13080, wxlgModConfig, wxlgSevAlert);
            s->rollOvers[s->numRollOvers++] = *r;
        }
    }
    return s;
}

XMLCfg_EventLogT *XMLCfg_Process_EventLog(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *l = New<XMLCfg_EventLogT>(mctx);
    l->fileName = cfgwalk::Join(mctx, kFilePrefix, XMLCfg_GetRequiredAttribute(ex, e, "FILENAME"), "", "");
    VezNode *first = XMLCfg_FirstChildElement(e, nullptr);
    if (first && Is(first, "ROLLOVER")) l->rollOver = XMLCfg_Process_RollOver(ex, first, mctx);
    l->gmtTime = strcmp(XMLCfg_GetRequiredAttribute(ex, e, "TIMESTYLE"), "GMT") == 0 ? 1 : 0;
    l->ecidEnabled = x_RequiredYesNo(ex, e, "ECID");
    return l;
}

XMLCfg_EventLogDirT *XMLCfg_Process_EventLogDir(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *d = New<XMLCfg_EventLogDirT>(mctx);
    d->logDir = XMLCfg_CopyRequiredAttribute(ex, e, "LOGDIR", mctx);
    d->bufferEnabled = x_RequiredYesNo(ex, e, "BUFFERENABLED");
    d->bufferSize = x_InRange(ex, e, "BUFFERSIZE", kMaxBufferSize);
    d->flushInterval = x_InRange(ex, e, "FLUSHINTERVAL", kMaxFlushInterval);
    VezNode *first = XMLCfg_FirstChildElement(e, nullptr);
    VezNode *second = first ? XMLCfg_NextSiblingElement(first, nullptr) : nullptr;
    if (first && Is(first, "VERBOSITY")) d->verbosity = XMLCfg_Process_Verbosity(ex, first, mctx);
    d->notificationsOn = d->verbosity && d->verbosity->level <= 2 ? 1 : 0;
    if (second && Is(second, "DEBUGVERBOSITY")) d->debugVerbosity = XMLCfg_Process_Verbosity(ex, second, mctx);
    return d;
}

XMLCfg_AccessLogDirT *XMLCfg_Process_AccessLogDir(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *d = New<XMLCfg_AccessLogDirT>(mctx);
    d->enabled = x_RequiredYesNo(ex, e, "ENABLED");
    d->bufferSize = x_InRange(ex, e, "BUFFERSIZE", kMaxBufferSize);
    d->flushInterval = x_InRange(ex, e, "FLUSHINTERVAL", kMaxFlushInterval);
    d->logDir = XMLCfg_CopyRequiredAttribute(ex, e, "LOGDIR", mctx);
    d->bufferEnabled = x_RequiredYesNo(ex, e, "BUFFERENABLED");
    return d;
}

void XMLCfg_Process_AccessLog(pdehCtx *ex, VezNode *e, const XMLCfg_AccessLogStylesT *styles, XMLCfg_AccessLogT *out,
                              wxmmCtx *mctx)
{
    out->formatName = XMLCfg_CopyRequiredAttribute(ex, e, "XLFFORMATNAME", mctx);
    out->gmtTime = strcmp(XMLCfg_GetRequiredAttribute(ex, e, "TIMESTYLE"), "GMT") == 0 ? 1 : 0;
    out->rollOverName = XMLCfg_CopyRequiredAttribute(ex, e, "ROLLOVERNAME", mctx);
    out->enabled = x_RequiredYesNo(ex, e, "ENABLED");
    out->logFragmentRequest = x_RequiredYesNo(ex, e, "LOGFRAGMENTREQUEST");
    out->fileName = XMLCfg_CopyRequiredAttribute(ex, e, "FILENAME", mctx);
    out->format = nullptr;
    out->rollOver = nullptr;
    for (uint32_t i = 0; styles && i < styles->numFormats && !out->format; ++i)
        if (styles->formats[i].name && strcmp(styles->formats[i].name, out->formatName) == 0)
            out->format = &styles->formats[i];
    for (uint32_t i = 0; styles && i < styles->numRollOvers && !out->rollOver; ++i)
        if (styles->rollOvers[i].name && strcmp(styles->rollOvers[i].name, out->rollOverName) == 0)
            out->rollOver = &styles->rollOvers[i];
}

void XMLCfg_CheckAccessLogNames(const XMLCfg_ConfigT *rec)
{
    const uint32_t n = rec->numAccessLogs;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < i; ++j)
            if (x_NamesEqual(rec->accessLogs[i], rec->accessLogs[j])) x_Clash(rec->accessLogs[i].fileName);
    for (int32_t s = 0; s < rec->numSites; ++s) {
        const XMLCfg_SiteT &site = rec->sites[s];
        for (uint32_t i = 0; i < site.numAccessLogs; ++i) {
            const XMLCfg_AccessLogT &log = site.accessLogs[i];
            for (uint32_t j = 0; j < n; ++j)
                if (x_NamesEqual(log, rec->accessLogs[j])) x_Clash(log.fileName);
            for (int32_t t = 0; t < s; ++t)
                for (uint32_t j = 0; j < rec->sites[t].numAccessLogs; ++j)
                    if (x_NamesEqual(log, rec->sites[t].accessLogs[j])) x_Clash(log.fileName);
            for (uint32_t j = 0; j < i; ++j)
                if (x_NamesEqual(log, site.accessLogs[j])) x_Clash(log.fileName);
        }
    }
}

}  // namespace marlposta
