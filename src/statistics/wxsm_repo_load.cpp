// Loading the persistent-statistics repository into the loaded record at
// start-up, and giving the persistent statistics their stored values as
// the catalogue builds them.
//
// The counts of a document only bound what is loaded: every array is
// sized by the smaller of its count and the elements actually present,
// in checked 64-bit arithmetic, so that a damaged file can neither force
// a huge allocation nor wrap a size.
#include "wxsm_repo.h"

#include <cstdlib>
#include <cstring>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "process/wxproc.h"
#include "security/wxse.h"
#include "string/wxstr.h"
#include "vek.h"
#include "wxsmqev.h"

namespace {

#define X_INCONSISTENT() wxsmXmlInconsistent(__LINE__)

[[noreturn]] void x_Raise(wxsmXmlParseCtxT *p, const char *key, VezNode *e, const char *name, const char *text)
{
    XMLCfg_Throw(&p->exc, key, text ? NODE_ATTR_AND_VALUE(e, name, text) : NODE_AND_ATTR(e, name), __FILE__,
                 __LINE__);
}

// Element children carrying the token.
uint32_t x_CountChildren(VezNode *e, uint32_t token)
{
    uint32_t n = 0;
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c))
        if (wxsmXmlParseNode(c) == token && VezGetNodeType(c) == 1) ++n;
    return n;
}

void *x_Array(wxmmCtx *ctx, uint64_t count, uint64_t size)
{
    if (count == 0) return nullptr;
    // Counts are capped by the elements present, so this stays far below
    // the memory manager's 31-bit lengths; refuse anything else.
    if (size == 0 || count > (0x7fffffffull / size)) return nullptr;
    return wxmmMallocF(ctx, static_cast<int32_t>(count * size), &initValZero_wxmmg, WXMM_COMMENT);
}

uint32_t x_Cap(uint32_t count, uint32_t present) { return count < present ? count : present; }

char *x_Copy(wxmmCtx *ctx, const char *s) { return wxstrzCopyToMemctxF(ctx, s ? s : ""); }

struct x_LoadT {
    wxsmXmlParseCtxT *p;
    wxsmXmlReposT    *r;
};

int x_LoadData(x_LoadT *L, VezNode *e, wxsmXmlColumnT *col)
{
    wxsmXmlParseCtxT *p = L->p;
    if (col->dataLoaded >= col->dataCap) {
        X_INCONSISTENT();
        return 1;
    }
    wxsmXmlDataT *d = &col->data[col->dataLoaded++];
    d->index = wxsmXmlGetBoundedValue(p, e, "INDEX", col->def->dataCount);
    switch (col->def->type) {
    case 1:
    case 2:
    case 5:
        // Every numeric column is written by one rule, by the statistic's
        // flags, not by its type: a wide number or a hex time.
        d->oldNum = wxsmXmlGetWideValue(p, e, "OLD_VALUE");
        d->newNum = wxsmXmlGetWideValue(p, e, "NEW_VALUE");
        break;
    case 3:
    case 4: {
        d->oldText = x_Copy(L->r->memCtx, wxsmXmlGetRequiredAttribute(p, e, "OLD_VALUE"));
        d->newText = x_Copy(L->r->memCtx, wxsmXmlGetRequiredAttribute(p, e, "NEW_VALUE"));
        if (col->def->type == 3) {
            if (wxseprpwDecryptBuffer(d->oldText, reinterpret_cast<uint8_t *>(d->oldText)) < 0) d->oldText[0] = '\0';
            if (wxseprpwDecryptBuffer(d->newText, reinterpret_cast<uint8_t *>(d->newText)) < 0) d->newText[0] = '\0';
        }
        break;
    }
    default: break;
    }
    wxsmQevTraceLine(0x4, "        index:%d old_value:%d new_value:%d\n", static_cast<int>(d->index),
                     static_cast<int>(d->oldNum), static_cast<int>(d->newNum));
    return 1;
}

// The definitions a table or column names by its position; none (an
// inconsistency) past those loaded.
wxsmXmlTableDefT *wxsmXmlFindTableDef(x_LoadT *L, uint32_t index)
{
    if (index >= L->r->tableDefsLoaded) {
        X_INCONSISTENT();
        return nullptr;
    }
    return &L->r->tableDefs[index];
}

wxsmXmlColumnDefT *wxsmXmlFindColumnDef(wxsmXmlTableDefT *tdef, uint32_t index)
{
    if (index >= tdef->columnsLoaded) {
        X_INCONSISTENT();
        return nullptr;
    }
    return &tdef->columns[index];
}

int wxsmXmlLoadConfigColumn(x_LoadT *L, VezNode *e, wxsmXmlRowT *row, wxsmXmlTableDefT *tdef)
{
    wxsmXmlParseCtxT *p = L->p;
    if (row->columnsLoaded >= row->columnCap) {
        X_INCONSISTENT();
        return 0;
    }
    wxsmXmlColumnT *col = &row->columns[row->columnsLoaded++];
    const uint32_t index = wxsmXmlGetBoundedValue(p, e, "COLUMN_INDEX", tdef->columnCount);
    const uint32_t count = wxsmXmlGetRequiredValue(p, e, "DATA_COUNT");
    wxsmXmlColumnDefT *def = wxsmXmlFindColumnDef(tdef, index);
    if (!def) return 0;
    if (count != def->dataCount) {
        X_INCONSISTENT();
        return 0;
    }
    col->def = def;
    if (!def->valid) return 0;
    if (def->dataCount == 0) {
        X_INCONSISTENT();
        return 0;
    }
    wxsmQevTraceLine(0x4, "    Column:%s index:%d\n", def->name, static_cast<int>(def->index));
    col->dataCap = x_Cap(def->dataCount, x_CountChildren(e, wxsmTokDATA));
    col->data = static_cast<wxsmXmlDataT *>(x_Array(L->r->memCtx, col->dataCap, sizeof(wxsmXmlDataT)));
    if (!col->data) col->dataCap = 0;
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c))
        if (wxsmXmlParseNode(c) == wxsmTokDATA && !x_LoadData(L, c, col)) return 0;
    return 1;
}

int wxsmXmlLoadConfigRow(x_LoadT *L, VezNode *e, wxsmXmlTableT *t, uint32_t rowCount)
{
    wxsmXmlParseCtxT *p = L->p;
    if (t->rowsLoaded >= t->rowCount) {
        X_INCONSISTENT();
        return 0;
    }
    wxsmXmlRowT *row = &t->rows[t->rowsLoaded++];
    const char *name = static_cast<const char *>(VezGetAttribute(e, "ROW_NAME"));
    row->name = x_Copy(L->r->memCtx, name);
    row->rowIndex = wxsmXmlGetBoundedValue(p, e, "ROW_INDEX", rowCount);
    row->ctxIndex = wxsmXmlGetRequiredValue(p, e, "CTX_INDEX");
    (void)wxsmXmlGetRequiredValue(p, e, "COLUMN_COUNT");
    wxsmQevTraceLine(0x4, "    Row:%s index:%d\n", row->name, static_cast<int>(row->rowIndex));
    row->columnCap = x_Cap(t->def->columnCount, x_CountChildren(e, wxsmTokCOLUMN));
    row->columns = static_cast<wxsmXmlColumnT *>(x_Array(L->r->memCtx, row->columnCap, sizeof(wxsmXmlColumnT)));
    if (!row->columns) row->columnCap = 0;
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c))
        if (wxsmXmlParseNode(c) == wxsmTokCOLUMN && !wxsmXmlLoadConfigColumn(L, c, row, t->def)) return 0;
    return 1;
}

int wxsmXmlLoadConfigTable(x_LoadT *L, VezNode *e, wxsmXmlEventT *ev, uint32_t tableCount)
{
    wxsmXmlParseCtxT *p = L->p;
    if (ev->tablesLoaded >= ev->tableCount) {
        X_INCONSISTENT();
        return 0;
    }
    wxsmXmlTableT *t = &ev->tables[ev->tablesLoaded++];
    const uint32_t index = wxsmXmlGetBoundedValue(p, e, "TABLE_INDEX", tableCount);
    t->ctxCount = wxsmXmlGetRequiredValue(p, e, "CTX_COUNT");
    const uint32_t rowCount = wxsmXmlGetRequiredValue(p, e, "ROW_COUNT");
    t->def = wxsmXmlFindTableDef(L, index);
    if (!t->def) return 0;
    if (!t->def->valid) return 0;
    if (rowCount == 0) {
        X_INCONSISTENT();
        return 0;
    }
    wxsmQevTraceLine(0x4, "  Table:%s index:%d\n", t->def->name, static_cast<int>(t->def->index));
    // ROW_INDEX is bounded by the stored ROW_COUNT; the array by the rows present.
    t->rowCount = x_Cap(rowCount, x_CountChildren(e, wxsmTokROW));
    t->rows = static_cast<wxsmXmlRowT *>(x_Array(L->r->memCtx, t->rowCount, sizeof(wxsmXmlRowT)));
    if (!t->rows) t->rowCount = 0;
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c))
        if (wxsmXmlParseNode(c) == wxsmTokROW && !wxsmXmlLoadConfigRow(L, c, t, rowCount)) return 0;
    return 1;
}

int wxsmXmlLoadConfigEvent(x_LoadT *L, VezNode *e)
{
    wxsmXmlParseCtxT *p = L->p;
    wxsmXmlReposT *r = L->r;
    if (r->eventsLoaded >= r->eventCap) {
        X_INCONSISTENT();
        return 0;
    }
    wxsmXmlEventT *ev = &r->events[r->eventsLoaded++];
    ev->type = wxsmXmlParseEventType(wxsmXmlGetRequiredAttribute(p, e, "EVENT_TYPE"));
    ev->index = wxsmXmlGetRequiredValue(p, e, "EVENT_INDEX");
    ev->key = wxsmXmlGetRequiredValue(p, e, "EVENT_KEY");
    ev->valid = wxsmXmlGetBooleanValue(p, e, "EVENT_VALID");
    const uint32_t tableCount = wxsmXmlGetRequiredValue(p, e, "TABLE_COUNT");
    p->tableCount = tableCount;
    if (ev->index >= r->sequence) {
        r->current = ev;
        if (!ev->valid && r->sequence != 1) {
            // A written repository whose newest event was never completed:
            // keep it as it is and leave it alone for this run.
            if (XMLCfg_PersistentStatsT *ps = wxsmXmlSettings()) ps->enabled = 0;
            p->enabled = 0;
            wxlgReport_Inform(9424, wxlgModStats, wxlgSevNotification);
            return 0;
        }
    }
    if (tableCount == 0) {
        X_INCONSISTENT();
        return 0;
    }
    wxsmQevTraceLine(0x4, "Event:%d index:%d\n", static_cast<int>(ev->type), static_cast<int>(ev->index));
    ev->tableCount = x_Cap(tableCount, x_CountChildren(e, wxsmTokTABLE));
    ev->tables = static_cast<wxsmXmlTableT *>(x_Array(r->memCtx, ev->tableCount, sizeof(wxsmXmlTableT)));
    if (!ev->tables) ev->tableCount = 0;
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c))
        if (wxsmXmlParseNode(c) == wxsmTokTABLE && !wxsmXmlLoadConfigTable(L, c, ev, tableCount)) return 0;
    return 1;
}

int wxsmXmlLoadConfigBody(x_LoadT *L, VezNode *e)
{
    wxsmXmlReposT *r = L->r;
    const uint32_t count = wxsmXmlGetRequiredValue(L->p, e, "EVENT_COUNT");
    if (count == 0) {
        X_INCONSISTENT();
        return 0;
    }
    r->eventCap = x_Cap(count, x_CountChildren(e, wxsmTokEVENT));
    r->events = static_cast<wxsmXmlEventT *>(x_Array(r->memCtx, r->eventCap, sizeof(wxsmXmlEventT)));
    if (!r->events) r->eventCap = 0;
    int last = 1;
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c))
        if (wxsmXmlParseNode(c) == wxsmTokEVENT && !(last = wxsmXmlLoadConfigEvent(L, c))) break;
    if (!r->current) {
        X_INCONSISTENT();
        return 0;
    }
    return last;
}

void wxsmXmlLoadConfigTableDef(x_LoadT *L, VezNode *e, uint32_t tableCount)
{
    wxsmXmlParseCtxT *p = L->p;
    wxsmXmlReposT *r = L->r;
    if (r->tableDefsLoaded >= r->tableDefCap) {
        X_INCONSISTENT();
        return;
    }
    wxsmXmlTableDefT *t = &r->tableDefs[r->tableDefsLoaded++];
    t->name = x_Copy(r->memCtx, wxsmXmlGetRequiredAttribute(p, e, "TABLE_NAME"));
    t->index = wxsmXmlGetBoundedValue(p, e, "TABLE_INDEX", tableCount);
    t->group = wxsmXmlGetRequiredValue(p, e, "TABLE_ENUM");
    t->valid = wxsmXmlGetBooleanValue(p, e, "TABLE_VALID");
    const uint32_t columns = wxsmXmlGetRequiredValue(p, e, "COLUMN_COUNT");
    if (columns == 0) X_INCONSISTENT();
    wxsmQevTraceLine(0x4, "  Table:%s index:%d\n", t->name, static_cast<int>(t->index));
    t->columnCount = x_Cap(columns, x_CountChildren(e, wxsmTokCOLUMN_DEF));
    t->columns = static_cast<wxsmXmlColumnDefT *>(x_Array(r->memCtx, t->columnCount, sizeof(wxsmXmlColumnDefT)));
    if (!t->columns) t->columnCount = 0;
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c)) {
        if (wxsmXmlParseNode(c) != wxsmTokCOLUMN_DEF) continue;
        if (t->columnsLoaded >= t->columnCount) {
            X_INCONSISTENT();
            continue;
        }
        wxsmXmlColumnDefT *d = &t->columns[t->columnsLoaded++];
        d->name = x_Copy(r->memCtx, wxsmXmlGetRequiredAttribute(p, c, "COLUMN_NAME"));
        d->index = wxsmXmlGetBoundedValue(p, c, "COLUMN_INDEX", columns);
        d->valid = wxsmXmlGetBooleanValue(p, c, "COLUMN_VALID");
        const char *ver = wxsmXmlGetRequiredAttribute(p, c, "COLUMN_VERSION");
        d->version = wxsmXmlVersionWord(ver);
        if (!d->version) d->version = 0xb000000;
        d->type = wxsmXmlGetRequiredValue(p, c, "COLUMN_TYPE");
        d->unit = wxsmXmlGetRequiredValue(p, c, "COLUMN_UNIT");
        d->dataCount = wxsmXmlGetRequiredValue(p, c, "DATA_COUNT");
        wxsmQevTraceLine(0x4, "      Column:%s index:%d valid:%d type:%d unit:%d\n", d->name,
                         static_cast<int>(d->index), static_cast<int>(d->valid), static_cast<int>(d->type),
                         static_cast<int>(d->unit));
    }
}

void wxsmXmlLoadConfigMetaData(x_LoadT *L, VezNode *e)
{
    wxsmXmlReposT *r = L->r;
    const uint32_t count = wxsmXmlGetRequiredValue(L->p, e, "TABLE_COUNT");
    L->p->tableCount = count;
    if (count == 0) {
        X_INCONSISTENT();
        return;
    }
    if (r->tableDefs) {
        // A second METADATA: its definitions would take the places of the
        // first's; the document is inconsistent.
        X_INCONSISTENT();
        return;
    }
    r->tableDefCap = x_Cap(count, x_CountChildren(e, wxsmTokTABLE_DEF));
    r->tableDefs = static_cast<wxsmXmlTableDefT *>(x_Array(r->memCtx, r->tableDefCap, sizeof(wxsmXmlTableDefT)));
    if (!r->tableDefs) r->tableDefCap = 0;
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c))
        if (wxsmXmlParseNode(c) == wxsmTokTABLE_DEF) wxsmXmlLoadConfigTableDef(L, c, count);
}

}  // namespace

// ---------------------------------------------------------------------------
// Attribute readers

const char *wxsmXmlGetRequiredAttribute(wxsmXmlParseCtxT *p, VezNode *e, const char *name)
{
    const char *v = e ? static_cast<const char *>(VezGetAttribute(e, name)) : nullptr;
    if (!v) x_Raise(p, "marlpost:cfg:nullparam", e, name, nullptr);
    return v;
}

uint32_t wxsmXmlGetValue(wxsmXmlParseCtxT *p, const char *text, VezNode *e, const char *name)
{
    const char *s = text ? text : "";
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
    const bool hex = s[0] == '0' && s[1] == 'x';
    bool neg = false;
    if (hex) s += 2;
    else if (*s == '-' || *s == '+') neg = *s++ == '-';
    uint64_t v = 0;
    int digits = 0;
    for (;; ++s) {
        uint32_t d;
        if (*s >= '0' && *s <= '9') d = static_cast<uint32_t>(*s - '0');
        else if (hex && *s >= 'a' && *s <= 'f') d = static_cast<uint32_t>(*s - 'a' + 10);
        else if (hex && *s >= 'A' && *s <= 'F') d = static_cast<uint32_t>(*s - 'A' + 10);
        else break;
        v = v * (hex ? 16 : 10) + d;
        if (v > 0xffffffffull) x_Raise(p, "marlpost:cfg:invalid_unsigned_integer", e, name, text ? text : "");
        ++digits;
    }
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
    if (!digits || *s) x_Raise(p, "marlpost:cfg:invalid_unsigned_integer", e, name, text ? text : "");
    const uint32_t u = static_cast<uint32_t>(v);
    return neg ? 0u - u : u;
}

uint32_t wxsmXmlGetRequiredValue(wxsmXmlParseCtxT *p, VezNode *e, const char *name)
{
    return wxsmXmlGetValue(p, wxsmXmlGetRequiredAttribute(p, e, name), e, name);
}

uint32_t wxsmXmlGetBoundedValue(wxsmXmlParseCtxT *p, VezNode *e, const char *name, uint32_t bound)
{
    const char *text = wxsmXmlGetRequiredAttribute(p, e, name);
    const uint32_t v = wxsmXmlGetValue(p, text, e, name);
    if (v >= bound) x_Raise(p, "marlpost:cfg:invalid_unsigned_integer", e, name, text);
    return v;
}

uint32_t wxsmXmlGetBooleanValue(wxsmXmlParseCtxT *p, VezNode *e, const char *name)
{
    const char *t = wxsmXmlGetRequiredAttribute(p, e, name);
    return strcasecmp(t, "YES") == 0 || strcasecmp(t, "true") == 0 ? 1u : 0u;
}

int64_t wxsmXmlGetWideValue(wxsmXmlParseCtxT *p, VezNode *e, const char *name)
{
    const char *text = wxsmXmlGetRequiredAttribute(p, e, name);
    const char *s = text;
    while (*s == ' ' || *s == '\t') ++s;
    // A hex time ("0x%lx") or a signed decimal number.
    const bool hex = s[0] == '0' && s[1] == 'x';
    const bool neg = !hex && *s == '-';
    if (hex) s += 2;
    else if (*s == '-' || *s == '+') ++s;
    const uint64_t base = hex ? 16 : 10;
    uint64_t v = 0;
    int digits = 0;
    for (;; ++s, ++digits) {
        uint64_t d;
        if (*s >= '0' && *s <= '9') d = static_cast<uint64_t>(*s - '0');
        else if (hex && *s >= 'a' && *s <= 'f') d = static_cast<uint64_t>(*s - 'a' + 10);
        else if (hex && *s >= 'A' && *s <= 'F') d = static_cast<uint64_t>(*s - 'A' + 10);
        else break;
        if (v > (UINT64_MAX - d) / base) x_Raise(p, "marlpost:cfg:invalid_unsigned_integer", e, name, text);
        v = v * base + d;
    }
    while (*s == ' ' || *s == '\t') ++s;
    if (!digits || *s) x_Raise(p, "marlpost:cfg:invalid_unsigned_integer", e, name, text);
    // The writer writes the unsigned counters as signed 64-bit text; the
    // two's complement brings them back.
    return static_cast<int64_t>(neg ? 0 - v : v);
}

uint32_t wxsmXmlParseEventType(const char *text)
{
    if (!text) return 0;
    if (strcmp(text, "SHUTDOWN") == 0) return 2;
    if (strcmp(text, "CHECKPOINT") == 0) return 1;
    return 0;
}

uint32_t wxsmXmlVersionWord(const char *text)
{
    if (!text) return 0;
    const size_t len = strlen(text);
    if (len == 0 || len >= 128) return 0;
    char buf[130];
    memcpy(buf, text, len);
    buf[len] = '.';
    buf[len + 1] = '\0';
    uint32_t part[5] = {0, 0, 0, 0, 0};
    char *at = buf;
    for (int i = 0; i < 5 && *at; ++i) {
        char *dot = strchr(at, '.');
        if (!dot) break;
        *dot = '\0';
        part[i] = static_cast<uint32_t>(atoi(at));
        at = dot + 1;
    }
    return (part[0] << 24) | (part[1] << 20) | (part[2] << 12) | (part[3] << 8) | part[4];
}

void wxsmXmlVersionText(uint32_t w, char *buf, uint32_t size)
{
    wxsmSnprintf(buf, size, "%ld.%ld.%ld.%ld.%ld", static_cast<long>(w >> 24), static_cast<long>((w >> 20) & 0xf),
                 static_cast<long>((w >> 12) & 0xff), static_cast<long>((w >> 8) & 0xf), static_cast<long>(w & 0xff));
}

// ---------------------------------------------------------------------------
// Loading

int wxsmXmlLoadConfigRepos(wxsmXmlParseCtxT *p, wxsmXmlReposT **out)
{
    const uint32_t usage = wxsmRootBlk_p.load(std::memory_order_acquire) ? wxmmUsagePersistentStats : wxmmUsageTemporary;
    wxmmCtx *ctx = wxmmCreateCtxF(usage, WXMM_COMMENT);
    auto *r = static_cast<wxsmXmlReposT *>(
        wxmmMallocF(ctx, static_cast<int32_t>(sizeof(wxsmXmlReposT)), &initValZero_wxmmg, WXMM_COMMENT));
    r->memCtx = ctx;
    *out = r;
    if (!p->enabled || !p->xml || !p->xml->doc) return 1;
    VezNode *root = VezGetDocumentElement(p->xml->doc);
    x_LoadT L = {p, r};
    XMLCfg_PersistentStatsT *ps = wxsmXmlSettings();
    for (VezNode *c = root ? VezGetFirstChild(root) : nullptr; c; c = VezGetNextSibling(c)) {
        switch (wxsmXmlParseNode(c)) {
        case wxsmTokVERSION: {
            g_wxsmXmlCtx.updateCount = static_cast<int32_t>(wxsmXmlGetRequiredValue(p, c, "UPDATE_COUNT"));
            // An empty DTD_VERSION, or one too long to read, is refused
            // like any other version.
            if (wxsmXmlVersionWord(wxsmXmlGetRequiredAttribute(p, c, "DTD_VERSION")) != 0xb000000 ||
                strcmp(wxsmXmlGetRequiredAttribute(p, c, "BUILD_VERSION"), wxmnBuildVersion) != 0) {
                wxlgReport_Inform(9431, wxlgModStats, wxlgSevAlert);
                p->recreate = 1;
                return 1;
            }
            const uint32_t sum = wxsmXmlGetRequiredValue(p, c, "CONFIG_CHECKSUM");
            const uint32_t running = globalCfg.cluster ? globalCfg.cluster->runningChecksum : 0;
            if (sum != 0 && running != 0 && sum != running) {
                wxlgReport_Inform(9438, wxlgModStats, wxlgSevNotification);
                p->recreate = 1;
                return 1;
            }
            break;
        }
        case wxsmTokPROLOGUE:
            r->sequence = wxsmXmlGetRequiredValue(p, c, "PRO_SEQUENCE");
            r->checkpointMinutes = wxsmXmlGetRequiredValue(p, c, "PRO_CHECKPOINT_MINUTES");
            r->minimumRunningMinutes = wxsmXmlGetRequiredValue(p, c, "PRO_MINIMUM_RUNNING_MINUTES");
            r->retentionCount = wxsmXmlGetRequiredValue(p, c, "PRO_RETENTION_COUNT");
            if (r->sequence == 1 && ps) ps->flags |= wxsmXmlRebuildFlag;
            for (VezNode *m = VezGetFirstChild(c); m; m = VezGetNextSibling(m))
                if (wxsmXmlParseNode(m) == wxsmTokMETADATA) wxsmXmlLoadConfigMetaData(&L, m);
            break;
        case wxsmTokBODY:
            if (!wxsmXmlLoadConfigBody(&L, c)) return 1;
            break;
        case wxsmTokEPILOGUE: r->epiCount = wxsmXmlGetRequiredValue(p, c, "EPI_COUNT"); break;
        default: break;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Restores

namespace {

enum : int { x_KindNumber = 1, x_KindText = 2, x_KindVector = 3, x_KindRing = 4 };

// Steps common to the four kinds: the column of the statistic in the
// current event, or null (after the report when it is an inconsistency).
wxsmXmlColumnT *x_FindColumn(wxsmGrpHdrT *hdr, int32_t table, uint32_t column, int kind)
{
    XMLCfg_PersistentStatsT *ps = wxsmXmlSettings();
    if (!ps || !ps->enabled || !hdr) return nullptr;
    wxsmXmlReposT *r = ps->repos;
    wxsmXmlEventT *ev = r ? r->current : nullptr;
    if (!ev) {
        X_INCONSISTENT();
        return nullptr;
    }
    if (!ev->valid) return nullptr;
    if (table < 0 || static_cast<uint32_t>(table) >= ev->tablesLoaded) {
        X_INCONSISTENT();
        return nullptr;
    }
    wxsmXmlTableT *t = &ev->tables[table];
    if (!t->def) {
        X_INCONSISTENT();
        return nullptr;
    }
    if (t->ctxCount == t->rowCount && hdr->nCtxIndex >= t->ctxCount) {
        if (kind == x_KindRing) X_INCONSISTENT();
        return nullptr;
    }
    if (hdr->eGrpType != t->def->group) {
        X_INCONSISTENT();
        return nullptr;
    }
    if (!t->def->valid) return nullptr;
    const uint64_t c = hdr->nCtxIndex, rr = hdr->nCtxRowIndex, n = hdr->Nelem;
    if (c * n + rr >= t->rowsLoaded) {
        X_INCONSISTENT();
        return nullptr;
    }
    wxsmXmlRowT *row = nullptr;
    uint64_t seen = 0;
    for (uint32_t i = 0; i < t->rowsLoaded; ++i)
        if (t->rows[i].ctxIndex == c && seen++ == rr) {
            row = &t->rows[i];
            break;
        }
    if (!row) return nullptr;
    if (column >= row->columnsLoaded) {
        X_INCONSISTENT();
        return nullptr;
    }
    wxsmXmlColumnT *col = &row->columns[column];
    if (!col->def) {
        X_INCONSISTENT();
        return nullptr;
    }
    const uint32_t type = col->def->type;
    const bool ok = kind == x_KindNumber ? (type == 1 || type == 2 || type == 5)
                    : kind == x_KindText ? type == 4
                    : kind == x_KindVector ? type == 2
                                           : type == 3;
    if (!ok) {
        X_INCONSISTENT();
        return nullptr;
    }
    if (!col->def->valid) return nullptr;
    return col;
}

void x_SetNumber(GStatsT *s, int64_t v)
{
    const uint64_t u = static_cast<uint64_t>(v);
    s->numStartup = u;
    if (!(s->Flags & WXSM_DEF_FLAG_NORESET)) wxsmStatPut(s->curSinceStart, u);
    wxsmStatPut(s->curSinceReset, u);
}

// Whether the numeric rule writes the statistic's values as times.
bool x_TimeValues(uint32_t f)
{
    const uint32_t trr = f & (WXSM_DEF_FLAG_TIMED | WXSM_DEF_FLAG_RECENT | WXSM_DEF_FLAG_RPS);
    if (trr == WXSM_DEF_FLAG_TIMED || trr == WXSM_DEF_FLAG_RECENT || trr == WXSM_DEF_FLAG_RPS) return false;
    return (f & WXSM_DEF_FLAG_DATETIME) || (f & WXSM_DEF_FLAG_DERIVEDMODE) == WXSM_DEF_FLAG_TIMESTAMP;
}
}  // namespace

void wxsmXmlLoadColumnDataWXSM(wxsmGrpHdrT *hdr, int32_t table, GStatsT *stat, uint32_t column)
{
    wxsmXmlColumnT *col = x_FindColumn(hdr, table, column, x_KindNumber);
    if (!col || !stat) return;
    for (uint32_t i = 0; i < col->dataLoaded; ++i) {
        const int64_t v = col->data[i].newNum;
        // A statistic whose values are written as times gets its time
        // back; every other one its number, whatever the column's type.
        if (x_TimeValues(stat->Flags) && stat->pAstat) stat->pAstat->tadStartup = v;
        else x_SetNumber(stat, v);
        wxsmQevTraceLine(0x4, "Setting column %s to persistent value %ld\n", stat->pStatName ? stat->pStatName : "",
                         static_cast<long>(v));
    }
}

void wxsmXmlLoadColumnDataWXSB(wxsmGrpHdrT *hdr, int32_t table, GTextT *stat, uint32_t column)
{
    wxsmXmlColumnT *col = x_FindColumn(hdr, table, column, x_KindText);
    if (!col || !stat) return;
    for (uint32_t i = 0; i < col->dataLoaded; ++i) {
        const char *text = col->data[i].newText ? col->data[i].newText : "";
        size_t n = strlen(text);
        if (n > stat->nBufferSize) n = stat->nBufferSize;
        char *buf = stat->Buffer;
        if ((stat->Flags & WXSM_DEF_FLAG_MSGBYREF) || !buf)
            buf = static_cast<char *>(wxsmMemZeroed(n + 1));
        memcpy(buf, text, n);
        buf[n] = '\0';
        stat->Buffer = buf;
        stat->nBufferLen = n;
        wxsmQevTraceLine(0x4, "Setting column %s to persistent value %s\n", stat->Descrip ? stat->Descrip : "", buf);
    }
}

void wxsmXmlLoadColumnDataWXSV(wxsmGrpHdrT *hdr, int32_t table, VStatsT *stat, uint32_t column)
{
    wxsmXmlColumnT *col = x_FindColumn(hdr, table, column, x_KindVector);
    if (!col || !stat || !stat->pStats) return;
    // Elements past the stored ones keep their initial values.
    for (uint32_t j = 0; j < col->dataLoaded && static_cast<int64_t>(j) < stat->nCount; ++j) {
        x_SetNumber(&stat->pStats[j], col->data[j].newNum);
        wxsmQevTraceLine(0x4, "Setting column %s to persistent value %ld\n",
                         stat->pStatName ? stat->pStatName : "", static_cast<long>(col->data[j].newNum));
    }
}

void wxsmXmlLoadColumnDataWXSQ(wxsmGrpHdrT *hdr, int32_t table, wxsmCircQT *stat, uint32_t column)
{
    wxsmXmlColumnT *col = x_FindColumn(hdr, table, column, x_KindRing);
    if (!col || !stat) return;
    if (stat->nCount != col->dataLoaded) {
        X_INCONSISTENT();
        return;
    }
    if (!stat->pMsgStartup) stat->pMsgStartup = wxsmStatsInitWXSQ(stat, 0);
    for (uint32_t i = 0; i < stat->nCount; ++i) {
        const char *text = col->data[i].newText ? col->data[i].newText : "";
        size_t n = strlen(text);
        if (n > stat->nSize) n = stat->nSize;
        char *buf = stat->pMsgStartup[i].pBuf;
        if (!buf) continue;
        memcpy(buf, text, n);
        buf[n] = '\0';
        wxsmQevTraceLine(0x4, "Setting column %s to persistent value %s\n", stat->pStatName ? stat->pStatName : "",
                         buf);
    }
}

void wxsmXmlRestoreBuilt(wxsmGrpHdrT *hdr, int32_t table, uint32_t kind, void *stat, uint32_t flags,
                         uint32_t *column)
{
    if (!(flags & WXSM_DEF_FLAG_PERSIST) || !hdr || !wxsmXmlSettings()) return;
    std::atomic_ref<uint32_t>(hdr->Operations).fetch_or(WXSM_OPT_FLAG_PERSIST, std::memory_order_relaxed);
    hdr->nXmlIndex = table;
    const uint32_t col = column ? *column : 0;
    switch (kind) {
    case wxsmKindWXSM: wxsmXmlLoadColumnDataWXSM(hdr, table, static_cast<GStatsT *>(stat), col); break;
    case wxsmKindWXSV: wxsmXmlLoadColumnDataWXSV(hdr, table, static_cast<VStatsT *>(stat), col); break;
    case wxsmKindWXSQ: wxsmXmlLoadColumnDataWXSQ(hdr, table, static_cast<wxsmCircQT *>(stat), col); break;
    case wxsmKindWXSB: wxsmXmlLoadColumnDataWXSB(hdr, table, static_cast<GTextT *>(stat), col); break;
    default: break;
    }
    if (column) *column += 1;
}
