// The repository document at a write: attribute setters that change an
// attribute only when its text changes, element creation and removal, the
// table definitions and the data tables generated over the live
// catalogue, and the update of the whole document (version, prologue with
// the metadata when it is flagged, retention and the new event, epilogue).
#include "wxsm_repo.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"
#include "security/wxse.h"
#include "utl/wxut.h"
#include "vek.h"
#include "wxsmqev.h"

namespace {

// Null when the context has no document attached; the setters then do nothing and
// wxsmXmlCreateNode reports and returns null.
VezCtx *x_Doc(wxsmXmlParseCtxT *p) { return p && p->xml ? p->xml->doc : nullptr; }

// Copies len bytes and adds the terminator, so text need not be terminated. The setters format
// into buffers on their own stack, and the document is given this pool copy, which outlives them.
// p->xml must be set.
char *x_PoolText(wxsmXmlParseCtxT *p, const char *text, size_t len)
{
    char *c = static_cast<char *>(wxmmMallocF(p->xml->pool, static_cast<int32_t>(len + 1), nullptr, WXMM_COMMENT));
    // A null source is not allowed for memcpy even with a length of zero, so the empty text skips
    // it.
    if (len) memcpy(c, text, len);
    c[len] = '\0';
    return c;
}

// Sets the attribute unless it already holds exactly this text.
void x_Set(wxsmXmlParseCtxT *p, VezNode *e, const char *name, const char *text, size_t len, bool always)
{
    VezCtx *doc = x_Doc(p);
    // A null element is ignored, so a caller can go on setting attributes after wxsmXmlCreateNode
    // has returned null.
    if (!doc || !e) return;
    if (!always) {
        // The length is compared before the bytes. A pool copy is made only past this test, so an
        // attribute that keeps its text takes no more pool memory from one pass to the next.
        const char *cur = static_cast<const char *>(VezGetAttribute(e, name));
        if (cur && strlen(cur) == len && memcmp(cur, text, len) == 0) return;
    }
    VezSetAttribute(doc, e, name, x_PoolText(p, text, len));
}

const char *x_Name(VezNode *n)
{
    const char *name = n ? static_cast<const char *>(VezGetNodeName(n)) : nullptr;
    return name ? name : "";
}

// The statistic's own effective flags as the live row holds them.
uint32_t x_Flags(uint32_t kind, const void *at)
{
    switch (kind) {
    case wxsmKindWXSM:
    case wxsmKindWXSR: return static_cast<const GStatsT *>(at)->Flags;
    case wxsmKindWXSB: return static_cast<const GTextT *>(at)->Flags;
    case wxsmKindWXSQ: return static_cast<const wxsmCircQT *>(at)->Flags;
    // The first element's flags decide whether the whole vector persists; how each value is
    // written then follows that element's own flags in x_NumericData.
    case wxsmKindWXSV: {
        const VStatsT *v = static_cast<const VStatsT *>(at);
        // A vector without elements has nothing to persist.
        return v->pStats && v->nCount > 0 ? v->pStats[0].Flags : 0;
    }
    // With no flags the persist bit is clear, so the walks over the catalogue pass over a
    // statistic of another kind.
    default: return 0;
    }
}

bool x_TimeValues(uint32_t f)
{
    // Exactly one of the three bits means the figure is a duration, a recent value or a rate and
    // not a point in time. None of them, or several together, goes on to the date and time stamp
    // test.
    const uint32_t trr = f & (WXSM_DEF_FLAG_TIMED | WXSM_DEF_FLAG_RECENT | WXSM_DEF_FLAG_RPS);
    if (trr == WXSM_DEF_FLAG_TIMED || trr == WXSM_DEF_FLAG_RECENT || trr == WXSM_DEF_FLAG_RPS) return false;
    // DATETIME is tested as a single bit, TIMESTAMP as the exact value under the DERIVEDMODE mask,
    // so another mode bit beside it does not match.
    return (f & WXSM_DEF_FLAG_DATETIME) || (f & WXSM_DEF_FLAG_DERIVEDMODE) == WXSM_DEF_FLAG_TIMESTAMP;
}

// The prefix is part of the format, so 255 gives 0xff and zero gives 0x0. A negative time is
// printed as its unsigned bit pattern.
void x_SetHex(wxsmXmlParseCtxT *p, VezNode *e, const char *name, int64_t t)
{
    char buf[32];
    const int n = snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(t));
    x_Set(p, e, name, buf, static_cast<size_t>(n), false);
}

// One numeric value pair by the statistic's flags (the element's own for
// a vector): hex times from its per-second part, else wide numbers.
void x_NumericData(wxsmXmlParseCtxT *p, VezNode *data, const GStatsT *s)
{
    // A statistic flagged as a time but without its pAstat part falls through to the plain numbers
    // below.
    if (x_TimeValues(s->Flags) && s->pAstat) {
        x_SetHex(p, data, "OLD_VALUE", s->pAstat->tadStartup);
        x_SetHex(p, data, "NEW_VALUE", s->pAstat->tadSinceReset);
        return;
    }
    // The old value is the figure as it stood at startup, the new one the figure since the last
    // reset; both are written as signed 64-bit decimals.
    wxsmXmlSetValAttribute(p, data, "OLD_VALUE", static_cast<int64_t>(s->numStartup));
    wxsmXmlSetValAttribute(p, data, "NEW_VALUE", static_cast<int64_t>(wxsmStatGet(s->curSinceReset)));
}

// The place of the statistic's row and table in the document, one group
// and row at a time.
struct x_WalkT {
    wxsmXmlParseCtxT *p;
    VezNode          *event;
    // Running table number, shared by the groups of one event and owned by the caller.
    uint32_t         *counter;
    // Null until the group's first persistent statistic is met; the walk clears it for each group.
    VezNode          *table;
    // Null until the row's first persistent statistic is met; the walk clears it for each row.
    VezNode          *row;
};

// Opens the ROW, and the TABLE around it, only when a column needs them, so a group or row without
// persistent statistics leaves no empty element. The column builders call it first because they
// hang their column on w->row.
void wxsmXmlCreateDataRow(x_WalkT *w, wxsmGrpHdrT *copy, uint32_t rowIndex, const char *rowName)
{
    if (w->row) return;
    if (!w->table) {
        w->table = wxsmXmlCreateNode(w->p, "TABLE", w->event);
        // The number is taken before the counter moves, so the first table of an event has index
        // 0.
        wxsmXmlSetIntAttribute(w->p, w->table, "TABLE_INDEX", *w->counter);
        wxsmXmlSetIntAttribute(w->p, w->table, "TABLE_ENUM", copy->eGrpType);
        *w->counter += 1;
    }
    w->row = wxsmXmlCreateNode(w->p, "ROW", w->table);
    // ROW_INDEX runs on across the copies of a group, while CTX_INDEX tells which copy the row
    // came from.
    wxsmXmlSetIntAttribute(w->p, w->row, "ROW_INDEX", rowIndex);
    wxsmXmlSetIntAttribute(w->p, w->row, "CTX_INDEX", copy->nCtxIndex);
    if (rowName) wxsmXmlSetStrAttribute(w->p, w->row, "ROW_NAME", rowName, static_cast<uint32_t>(strlen(rowName)));
}

// The column starts without its DATA_COUNT; the builder that called sets it after the data
// elements. The index counts the persistent statistics of the row, not the entries of the group
// definition.
VezNode *wxsmXmlCreateDataColumn(wxsmXmlParseCtxT *p, uint32_t index, VezNode *row)
{
    VezNode *col = wxsmXmlCreateNode(p, "COLUMN", row);
    wxsmXmlSetIntAttribute(p, col, "COLUMN_INDEX", index);
    return col;
}

// INDEX means a different thing by kind: the copy's nCtxRowIndex for a number or a text, the
// element for a vector, the slot for a queue.
VezNode *x_Data(wxsmXmlParseCtxT *p, VezNode *col, uint32_t index)
{
    VezNode *d = wxsmXmlCreateNode(p, "DATA", col);
    wxsmXmlSetIntAttribute(p, d, "INDEX", index);
    return d;
}

// The data elements of one column, by the statistic's kind.
void wxsmXmlCreateColumnMetaDataWXSM(wxsmXmlParseCtxT *p, const GStatsT *s, uint32_t index, VezNode *col)
{
    x_NumericData(p, x_Data(p, col, index), s);
}

void wxsmXmlCreateColumnMetaDataWXSB(wxsmXmlParseCtxT *p, const GTextT *t, uint32_t index, VezNode *col)
{
    VezNode *d = x_Data(p, col, index);
    // Length and bytes are read under one lock so that they belong together. The text is copied to
    // the pool there, and the attributes are set from the copy after the lock is released.
    wxsmStatsLock();
    const uint32_t len = t->Buffer ? static_cast<uint32_t>(t->nBufferLen) : 0;
    char *text = x_PoolText(p, t->Buffer ? t->Buffer : "", len);
    wxsmStatsUnlock();
    // A text statistic keeps no separate startup text here, so the old and the new value are the
    // same.
    wxsmXmlSetStrAttribute(p, d, "OLD_VALUE", text, len);
    wxsmXmlSetStrAttribute(p, d, "NEW_VALUE", text, len);
}

void wxsmXmlCreateColumnMetaDataWXSQ(wxsmXmlParseCtxT *p, const wxsmCircQT *q, VezNode *col)
{
    // A queue without live messages gets no data elements, and the lock is not taken.
    if (!q->pMsgRunTime || !q->nCount) return;
    // One hold of the lock covers the whole loop, so the startup and live texts of the slots are
    // read while no holder of the lock can change them.
    wxsmStatsLock();
    for (uint32_t i = 0; i < q->nCount; ++i) {
        // Without startup messages the old value is taken from the live slot as well.
        const wxsmCircQMsgT *src = q->pMsgStartup ? q->pMsgStartup : q->pMsgRunTime;
        const char *sb = src[i].pBuf;
        const char *lb = q->pMsgRunTime[i].pBuf;
        size_t ll = 0;
        if (lb) {
            // A message held by reference points at terminated text outside the slot, so nSize
            // does not bound it.
            if (q->Flags & WXSM_DEF_FLAG_MSGBYREF) ll = strlen(lb);
            else {
                // The slot's own buffer holds nSize + 1 bytes: read no
                // further, and leave the live slot as it is.
                const int32_t n = q->pMsgRunTime[i].nBufLen;
                // A negative length counts as zero, a long one is cut to nSize, and a terminator
                // before that ends the text. With nSize 256, a length of 300 becomes 256, and a
                // five-letter text whose recorded length is 40 gives 5.
                ll = n > 0 ? static_cast<size_t>(n) : 0;
                if (ll > q->nSize) ll = q->nSize;
                ll = strnlen(lb, ll);
            }
        }
        VezNode *d = x_Data(p, col, i);
        // Message text goes into the document in the form wxsmXmlStoredForm makes and not as plain
        // text; an empty or missing message stays empty.
        const char *o = wxsmXmlStoredForm(p, sb ? sb : "", sb ? static_cast<uint32_t>(strnlen(sb, q->nSize)) : 0);
        const char *l = wxsmXmlStoredForm(p, lb ? lb : "", static_cast<uint32_t>(ll));
        // The element was created a few lines above and has no older text to compare with, so the
        // attribute is set at once.
        x_Set(p, d, "OLD_VALUE", o, strlen(o), true);
        x_Set(p, d, "NEW_VALUE", l, strlen(l), true);
    }
    wxsmStatsUnlock();
}

// The column builders, one persistent statistic of a row each: the row
// (and table) when it is the row's first, the column, its data elements
// and their count.
void wxsmXmlCreateDataColumnWXSM(x_WalkT *w, wxsmGrpHdrT *copy, uint32_t rowIndex, const char *rowName,
                                 const GStatsT *s, uint32_t column)
{
    wxsmXmlCreateDataRow(w, copy, rowIndex, rowName);
    VezNode *col = wxsmXmlCreateDataColumn(w->p, column, w->row);
    // A single-valued statistic has one data element, whose INDEX is the copy's nCtxRowIndex and
    // not the rowIndex written on the ROW.
    wxsmXmlCreateColumnMetaDataWXSM(w->p, s, copy->nCtxRowIndex, col);
    wxsmXmlSetIntAttribute(w->p, col, "DATA_COUNT", 1);
}

void wxsmXmlCreateDataColumnWXSB(x_WalkT *w, wxsmGrpHdrT *copy, uint32_t rowIndex, const char *rowName,
                                 const GTextT *t, uint32_t column)
{
    wxsmXmlCreateDataRow(w, copy, rowIndex, rowName);
    VezNode *col = wxsmXmlCreateDataColumn(w->p, column, w->row);
    wxsmXmlCreateColumnMetaDataWXSB(w->p, t, copy->nCtxRowIndex, col);
    wxsmXmlSetIntAttribute(w->p, col, "DATA_COUNT", 1);
}

void wxsmXmlCreateDataColumnWXSV(x_WalkT *w, wxsmGrpHdrT *copy, uint32_t rowIndex, const char *rowName,
                                 const VStatsT *v, uint32_t column)
{
    wxsmXmlCreateDataRow(w, copy, rowIndex, rowName);
    VezNode *col = wxsmXmlCreateDataColumn(w->p, column, w->row);
    // Each element gets its own DATA: a vector of three gives INDEX 0, 1 and 2 and a DATA_COUNT of
    // 3.
    const uint32_t count = v->nCount > 0 ? static_cast<uint32_t>(v->nCount) : 0;
    for (uint32_t i = 0; v->pStats && i < static_cast<uint32_t>(v->nCount); ++i)
        x_NumericData(w->p, x_Data(w->p, col, i), &v->pStats[i]);
    wxsmXmlSetIntAttribute(w->p, col, "DATA_COUNT", count);
}

void wxsmXmlCreateDataColumnWXSQ(x_WalkT *w, wxsmGrpHdrT *copy, uint32_t rowIndex, const char *rowName,
                                 const wxsmCircQT *q, uint32_t column)
{
    wxsmXmlCreateDataRow(w, copy, rowIndex, rowName);
    VezNode *col = wxsmXmlCreateDataColumn(w->p, column, w->row);
    const uint32_t count = q->nCount;
    wxsmXmlCreateColumnMetaDataWXSQ(w->p, q, col);
    wxsmXmlSetIntAttribute(w->p, col, "DATA_COUNT", count);
}

// One persistent statistic of a row, by its kind.
void x_Column(x_WalkT *w, wxsmGrpHdrT *copy, uint32_t rowIndex, const char *rowName, uint32_t kind, void *at,
              uint32_t column)
{
    // The kind alone picks the type that at is cast to, so both must come from the same entry of
    // the group definition.
    switch (kind) {
    case wxsmKindWXSM:
    case wxsmKindWXSR:
        wxsmXmlCreateDataColumnWXSM(w, copy, rowIndex, rowName, static_cast<GStatsT *>(at), column);
        return;
    case wxsmKindWXSB: wxsmXmlCreateDataColumnWXSB(w, copy, rowIndex, rowName, static_cast<GTextT *>(at), column); return;
    case wxsmKindWXSV: wxsmXmlCreateDataColumnWXSV(w, copy, rowIndex, rowName, static_cast<VStatsT *>(at), column); return;
    case wxsmKindWXSQ:
        wxsmXmlCreateDataColumnWXSQ(w, copy, rowIndex, rowName, static_cast<wxsmCircQT *>(at), column);
        return;
    default: {
        wxsmXmlCreateDataRow(w, copy, rowIndex, rowName);
        VezNode *col = wxsmXmlCreateDataColumn(w->p, column, w->row);
        wxsmXmlSetIntAttribute(w->p, col, "DATA_COUNT", 1);
        return;
    }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Setters

void wxsmXmlSetIntAttribute(wxsmXmlParseCtxT *p, VezNode *e, const char *name, uint32_t v)
{
    char buf[16];
    const int n = snprintf(buf, sizeof buf, "%u", v);
    x_Set(p, e, name, buf, static_cast<size_t>(n), false);
}

void wxsmXmlSetValAttribute(wxsmXmlParseCtxT *p, VezNode *e, const char *name, int64_t v)
{
    char buf[32];
    const int n = snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    x_Set(p, e, name, buf, static_cast<size_t>(n), false);
}

void wxsmXmlSetStrAttribute(wxsmXmlParseCtxT *p, VezNode *e, const char *name, const char *text, uint32_t len)
{
    // With a length of zero the text pointer is not used, so it may be null.
    x_Set(p, e, name, len ? text : "", len, false);
}

void wxsmXmlSetVnoAttribute(wxsmXmlParseCtxT *p, VezNode *e, const char *name, uint32_t word)
{
    char buf[40];
    wxsmXmlVersionText(word, buf, sizeof buf);
    x_Set(p, e, name, buf, strlen(buf), false);
}

// Returns the length written. A buffer of fewer than two bytes is left untouched, so the caller
// must not read it after a 0 in that case; a failed format leaves an empty string.
int wxsmXmlTimeText(int64_t t, char *buf, uint32_t size)
{
    if (size < 2) return 0;
    // The time itself gets at most 80 bytes, which leaves room for the zone name: a buffer of 128
    // passes 80, one of 50 passes 49.
    int n = wxdtFormatTime(t, buf, size > 81 ? 80 : size - 1);
    if (n <= 0) {
        buf[0] = '\0';
        return 0;
    }
    // The zone names are filled by tzset, which is called only while the first one is still
    // missing.
    if (!tzname[0] || !tzname[0][0]) tzset();
    if (n > 1 && tzname[0] && tzname[0][0])
        n += wxsmSnprintf(buf + n, size - static_cast<uint32_t>(n), " %s", tzname[0]);
    return n;
}

// Either name may be null and is then left out: the prologue writes only the readable stamp, an
// event writes the hex key as well. The stamp is set without a comparison, and a time that cannot
// be formatted gives an empty attribute.
void wxsmXmlSetTimAttribute(wxsmXmlParseCtxT *p, VezNode *e, const char *key, const char *stamp, int64_t t)
{
    if (key) x_SetHex(p, e, key, t);
    if (stamp) {
        char buf[128];
        const int n = wxsmXmlTimeText(t, buf, sizeof buf);
        x_Set(p, e, stamp, buf, static_cast<size_t>(n), true);
    }
}

const char *wxsmXmlStoredForm(wxsmXmlParseCtxT *p, const char *text, uint32_t len)
{
    // Empty text needs no pool memory and must stay recognisable as empty.
    if (!len) return "";
    // The output takes two characters for each input byte plus the terminator, so 5 bytes need 11.
    // The doubling is done in 64 bits so that it cannot wrap before it is narrowed.
    char *out = static_cast<char *>(
        wxmmMallocF(p->xml->pool, static_cast<int32_t>(2 * static_cast<uint64_t>(len) + 1), nullptr, WXMM_COMMENT));
    uint32_t n = 0;
    wxseprpwEncryptBuffer(reinterpret_cast<const uint8_t *>(text), len, out, &n);
    // The queue builder measures the result with strlen, so it has to be terminated at the length
    // the call gave back.
    out[n] = '\0';
    return out;
}

// ---------------------------------------------------------------------------
// Elements

VezNode *wxsmXmlCreateNode(wxsmXmlParseCtxT *p, const char *name, VezNode *parent)
{
    wxsmQevTraceLine(0x4, "Creating XML node %s\n", name);
    VezCtx *doc = x_Doc(p);
    VezNode *e = doc ? VezCreateElement(doc, name) : nullptr;
    // The failure is reported with the element's name; if the report returns, the caller gets
    // null, which the setters accept.
    if (!e) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, name, wxdgasrtEnd);
        return nullptr;
    }
    VezAppendChild(doc, parent, e);
    // The created and removed counts feed the memory trace line that wxsmXmlWriteTmpRepository
    // writes.
    p->xml->nodesCreated += 1;
    return e;
}

// Removes the subtree from the leaves up, so each nested node is detached and counted by itself:
// an element with two childless children adds 3 to nodesRemoved.
void wxsmXmlRemoveNode(wxsmXmlParseCtxT *p, VezNode *e)
{
    if (!p || !p->xml || !e) return;
    for (VezNode *c = VezGetFirstChild(e); c;) {
        // The sibling is fetched before the child is detached, because its links cannot be relied
        // on afterwards. The other loops that remove nodes do the same.
        VezNode *next = VezGetNextSibling(c);
        wxsmXmlRemoveNode(p, c);
        c = next;
    }
    wxsmQevTraceLine(0x4, "Removing XML node %s\n", x_Name(e));
    VezRemoveChild(e);
    p->xml->nodesRemoved += 1;
}

// A code other than checkpoint or shutdown is written as UNKNOWN. The length is optional.
const char *wxsmXmlGetEventType(int32_t code, uint32_t *len)
{
    const char *w = code == wxsmXmlEventCheckpoint ? "CHECKPOINT" : code == wxsmXmlEventShutdown ? "SHUTDOWN" : "UNKNOWN";
    if (len) *len = static_cast<uint32_t>(strlen(w));
    return w;
}

uint32_t wxsmXmlColumnUnit(uint32_t flags)
{
    // A unit of 2, 3 or 4 needs exactly one of the three bits. TIMED and RECENT together match no
    // case and end in the default, which gives 5 for a date or time stamp and 1 otherwise.
    switch (flags & (WXSM_DEF_FLAG_TIMED | WXSM_DEF_FLAG_RECENT | WXSM_DEF_FLAG_RPS)) {
    case WXSM_DEF_FLAG_TIMED: return 2;
    case WXSM_DEF_FLAG_RECENT: return 3;
    case WXSM_DEF_FLAG_RPS: return 4;
    default: return (flags & (WXSM_DEF_FLAG_DATETIME | WXSM_DEF_FLAG_TIMESTAMP)) ? 5 : 1;
    }
}

// ---------------------------------------------------------------------------
// Table definitions

void wxsmXmlCreateMetaDataTable(wxsmXmlParseCtxT *p, wxsmGrpHdrT *hdr, const char *table, uint32_t *counter,
                                VezNode *metadata, VezNode **slot)
{
    // Called for every column, but the table is created for the first one only; the slot then
    // holds it for the rest of the group.
    if (*slot) return;
    VezNode *t = wxsmXmlCreateNode(p, "TABLE_DEF", metadata);
    wxsmXmlSetIntAttribute(p, t, "TABLE_INDEX", *counter);
    wxsmXmlSetStrAttribute(p, t, "TABLE_NAME", table, static_cast<uint32_t>(strlen(table)));
    wxsmXmlSetIntAttribute(p, t, "TABLE_ENUM", hdr->eGrpType);
    wxsmXmlSetStrAttribute(p, t, "TABLE_VALID", "YES", 3);
    *counter += 1;
    *slot = t;
}

void wxsmXmlCreateColumnDef(wxsmXmlParseCtxT *p, wxsmGrpHdrT *hdr, const char *table, uint32_t *counter,
                            const char *column, uint32_t flags, uint32_t type, uint32_t version, uint32_t index,
                            uint32_t dataCount, VezNode *metadata, VezNode **slot)
{
    wxsmXmlCreateMetaDataTable(p, hdr, table, counter, metadata, slot);
    const uint32_t unit = wxsmXmlColumnUnit(flags);
    // A column of times has type 5 whatever holds it: a vector of dates comes in as type 2 and is
    // written as 5, while DATA_COUNT still gives its number of elements.
    if (unit == 5) type = 5;
    VezNode *c = wxsmXmlCreateNode(p, "COLUMN_DEF", *slot);
    wxsmXmlSetIntAttribute(p, c, "COLUMN_INDEX", index);
    wxsmXmlSetStrAttribute(p, c, "COLUMN_NAME", column, static_cast<uint32_t>(strlen(column)));
    wxsmXmlSetStrAttribute(p, c, "COLUMN_VALID", "YES", 3);
    wxsmXmlSetIntAttribute(p, c, "COLUMN_TYPE", type);
    wxsmXmlSetIntAttribute(p, c, "COLUMN_UNIT", unit);
    wxsmXmlSetIntAttribute(p, c, "DATA_COUNT", dataCount);
    wxsmXmlSetVnoAttribute(p, c, "COLUMN_VERSION", version);
}

// Groups and entries are taken in the same order and by the same kind and persist tests as in
// wxsmXmlCreateDataTable, so that TABLE_INDEX and COLUMN_INDEX point at the same statistic in
// both. Change the two together. Here the first row of the first copy speaks for the whole group.
void wxsmXmlCreateTableDef(wxsmXmlParseCtxT *p, VezNode *metadata, uint32_t *count)
{
    uint32_t tables = 0;
    for (uint32_t g = 1; g < wxsmGroupCount; ++g) {
        wxsmGrpHdrT *row0 = wxsmCatalogueGroup(g);
        const wxsmGroupDefT *d = wxsmGroupDef(g);
        if (!row0 || !d || !(row0->Operations & WXSM_OPT_FLAG_PERSIST)) continue;
        VezNode *slot = nullptr;
        uint32_t column = 0;
        const char *table = wxsmGetGroupName(g).ptr;
        for (uint32_t i = 0; i < d->entryCount; ++i) {
            const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
            // These two kinds are not columns. The data walk uses the WXSN entry for the row's
            // name.
            if (e.kind == wxsmKindWXSN || e.kind == wxsmKindWXSS) continue;
            void *at = reinterpret_cast<char *>(row0) + e.offset;
            const uint32_t flags = x_Flags(e.kind, at);
            if (!(flags & WXSM_DEF_FLAG_PERSIST)) continue;
            // The type starts as 1 for a single number and becomes 2 for a vector, 3 for a queue
            // and 4 for a text.
            uint32_t type = 1, dataCount = 1;
            if (e.kind == wxsmKindWXSV) {
                type = 2;
                const int32_t n = static_cast<VStatsT *>(at)->nCount;
                dataCount = n > 0 ? static_cast<uint32_t>(n) : 0;
            } else if (e.kind == wxsmKindWXSQ) {
                type = 3;
                dataCount = static_cast<wxsmCircQT *>(at)->nCount;
            } else if (e.kind == wxsmKindWXSB) {
                type = 4;
            }
            wxsmXmlCreateColumnDef(p, row0, table, &tables, wxsmDescTable[e.nameDsc].ptr, flags, type, e.version,
                                   column, dataCount, metadata, &slot);
            ++column;
        }
        // The slot is still null when no statistic of the group persists; such a group has no
        // definition and uses up no table number.
        if (slot) wxsmXmlSetIntAttribute(p, slot, "COLUMN_COUNT", column);
    }
    *count = tables;
}

// ---------------------------------------------------------------------------
// Data tables

uint32_t wxsmXmlCreateDataTable(wxsmXmlParseCtxT *p, VezNode *event, uint32_t *counter)
{
    x_WalkT w = {p, event, counter, nullptr, nullptr};
    // The chain of copies is followed between this call and wxsmWalkEnd. The loops have no return
    // in between, and a new one would have to end the walk first.
    wxsmWalkBegin();
    for (uint32_t g = 1; g < wxsmGroupCount; ++g) {
        wxsmGrpHdrT *row0 = wxsmCatalogueGroup(g);
        const wxsmGroupDefT *d = wxsmGroupDef(g);
        if (!row0 || !d || !(row0->Operations & WXSM_OPT_FLAG_PERSIST)) continue;
        // Clearing the table makes the group's first persistent statistic open a new one.
        w.table = nullptr;
        // The row number is not reset for each copy: copies of three and two rows give 0 to 2 and
        // then 3 and 4.
        uint32_t rowIndex = 0;
        // Each copy is walked by the rows it was made with.
        for (wxsmGrpHdrT *copy = row0; copy; copy = wxsmCtxNext(copy)) {
            // A copy without a row count is one row, and one without a row size uses the size in
            // the group definition. With a size of 128, row 2 starts 256 bytes into the copy.
            const uint32_t rows = copy->Nelem ? copy->Nelem : 1;
            const uint32_t selem = copy->Selem ? copy->Selem : d->rowSize;
            for (uint32_t r = 0; r < rows; ++r, ++rowIndex) {
                char *base = reinterpret_cast<char *>(copy) + static_cast<size_t>(r) * selem;
                w.row = nullptr;
                uint32_t column = 0;
                const char *rowName = nullptr;
                char nameBuf[256];
                // The name is looked up before the columns because the first column creates the
                // ROW and writes ROW_NAME with it. Only the first WXSN entry is considered, even
                // if its text is empty.
                for (uint32_t i = 0; i < d->entryCount; ++i) {
                    const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
                    if (e.kind != wxsmKindWXSN) continue;
                    GTextT *t = reinterpret_cast<GTextT *>(base + e.offset);
                    // The live name is copied into nameBuf under the lock, bounded by the size of
                    // that buffer; the columns are then built from the copy without holding the
                    // lock for the name.
                    wxsmStatsLock();
                    if (t->Buffer && t->Buffer[0]) {
                        wxsmSnprintf(nameBuf, sizeof nameBuf, "%s", t->Buffer);
                        rowName = nameBuf;
                    }
                    wxsmStatsUnlock();
                    break;
                }
                for (uint32_t i = 0; i < d->entryCount; ++i) {
                    const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
                    if (e.kind == wxsmKindWXSN || e.kind == wxsmKindWXSS) continue;
                    void *at = base + e.offset;
                    // The flags are read from this row, not from the first one, and the column
                    // number moves only for a statistic that persists.
                    if (!(x_Flags(e.kind, at) & WXSM_DEF_FLAG_PERSIST)) continue;
                    x_Column(&w, copy, rowIndex, rowName, e.kind, at, column);
                    ++column;
                }
                // The count is known only after the last column, and a row without columns was
                // never created.
                if (w.row) wxsmXmlSetIntAttribute(p, w.row, "COLUMN_COUNT", column);
            }
        }
        if (w.table) {
            // Other threads may change this count during the walk. The atomic read gives a whole
            // value, and relaxed order is enough because nothing else is read on the strength of
            // it.
            wxsmXmlSetIntAttribute(p, w.table, "CTX_COUNT", static_cast<uint32_t>(std::atomic_ref<int32_t>(row0->nCtxCount).load(std::memory_order_relaxed)));
            // This counts the rows walked, including those that had nothing to persist and so have
            // no ROW element.
            wxsmXmlSetIntAttribute(p, w.table, "ROW_COUNT", rowIndex);
        }
    }
    wxsmWalkEnd();
    return *counter;
}

// ---------------------------------------------------------------------------
// The update of a whole document

void wxsmXmlCreateVersion(wxsmXmlParseCtxT *p, VezNode *version)
{
    // The number comes from the shared context, not from the attribute being replaced.
    g_wxsmXmlCtx.updateCount += 1;
    wxsmXmlSetIntAttribute(p, version, "UPDATE_COUNT", static_cast<uint32_t>(g_wxsmXmlCtx.updateCount));
}

uint32_t wxsmXmlCreatePrologue(wxsmXmlParseCtxT *p, VezNode *prologue, uint32_t next, int64_t t)
{
    XMLCfg_PersistentStatsT *ps = wxsmXmlSettings();
    wxsmXmlSetIntAttribute(p, prologue, "PRO_SEQUENCE", next);
    wxsmXmlSetTimAttribute(p, prologue, nullptr, "PRO_TIMESTAMP", t);
    // Sequence and time change at each update, but the metadata is rebuilt only when flagged, as
    // wxsmXmlUploadPersistent does when it creates an empty repository. Otherwise 0 is returned
    // and p->tableCount stays as it was.
    if (!((ps && (ps->flags & wxsmXmlRebuildFlag)) || p->recreate)) return 0;
    // The flag is cleared here so that the next pass keeps the metadata built now.
    if (ps) ps->flags &= ~wxsmXmlRebuildFlag;
    for (VezNode *c = VezGetFirstChild(prologue); c;) {
        VezNode *n = VezGetNextSibling(c);
        const uint32_t tok = wxsmXmlParseNode(c);
        // Old definitions go before the new ones are added, so the prologue does not end up with
        // two sets; other children are kept.
        if (tok == wxsmTokMETADATA || tok == wxsmTokCOMMENT) wxsmXmlRemoveNode(p, c);
        c = n;
    }
    VezNode *meta = wxsmXmlCreateNode(p, "METADATA", prologue);
    uint32_t tables = 0;
    wxsmXmlCreateTableDef(p, meta, &tables);
    wxsmXmlSetIntAttribute(p, meta, "TABLE_COUNT", tables);
    p->tableCount = tables;
    return tables;
}

// Applies retention to the older events first, then appends the new one. The count must already
// include the new event on entry and is lowered for each event removed.
void wxsmXmlCreateEvent(wxsmXmlParseCtxT *p, VezNode *body, uint32_t *count, int32_t eventType, uint32_t next,
                        int64_t t)
{
    XMLCfg_PersistentStatsT *ps = wxsmXmlSettings();
    const uint32_t keep = ps ? ps->retentionCount : 0;
    // With 3 to keep and next at 10 the threshold is 7: events up to 7 go, 8 and 9 stay, and the
    // new one makes three. While next is not above the number to keep, the threshold is 0, which
    // also avoids an unsigned wrap.
    const uint32_t threshold = next > keep ? next - keep : 0;
    for (VezNode *c = VezGetFirstChild(body); c;) {
        VezNode *n = VezGetNextSibling(c);
        const uint32_t tok = wxsmXmlParseNode(c);
        if (tok == wxsmTokEVENT) {
            // A retention of zero, or no settings, removes every older event and leaves just the
            // new one.
            if (keep == 0 || wxsmXmlGetRequiredValue(p, c, "EVENT_INDEX") <= threshold) {
                wxsmXmlRemoveNode(p, c);
                if (*count) --*count;
            } else {
                const char *valid = static_cast<const char *>(VezGetAttribute(c, "EVENT_VALID"));
                // Only the event added below is marked valid. An older one is changed to NO even
                // when it lacks the attribute, and one already at NO is left alone.
                if (!valid || strcmp(valid, "NO") != 0) wxsmXmlSetStrAttribute(p, c, "EVENT_VALID", "NO", 2);
            }
        } else if (tok == wxsmTokCOMMENT) {
            wxsmXmlRemoveNode(p, c);
        }
        c = n;
    }
    VezNode *ev = wxsmXmlCreateNode(p, "EVENT", body);
    uint32_t len = 0;
    const char *word = wxsmXmlGetEventType(eventType, &len);
    wxsmXmlSetStrAttribute(p, ev, "EVENT_TYPE", word, len);
    wxsmXmlSetIntAttribute(p, ev, "EVENT_INDEX", next);
    wxsmXmlSetTimAttribute(p, ev, "EVENT_KEY", "EVENT_TIMESTAMP", t);
    wxsmXmlSetStrAttribute(p, ev, "EVENT_VALID", "YES", 3);
    uint32_t tables = 0;
    wxsmXmlCreateDataTable(p, ev, &tables);
    wxsmXmlSetIntAttribute(p, ev, "TABLE_COUNT", tables);
}

void wxsmXmlCreateBody(wxsmXmlParseCtxT *p, VezNode *body, int32_t eventType, uint32_t next, uint32_t *count, int64_t t)
{
    wxsmXmlCreateEvent(p, body, count, eventType, next, t);
    // Written after the event step, which has lowered the count by the events it removed.
    wxsmXmlSetIntAttribute(p, body, "EVENT_COUNT", *count);
}

void wxsmXmlCreateEpilogue(wxsmXmlParseCtxT *p, VezNode *epilogue, uint32_t count)
{
    // Repeats the number stored as EVENT_COUNT in the body.
    wxsmXmlSetIntAttribute(p, epilogue, "EPI_COUNT", count);
}

// Updates the document in memory only. The pass calls it through XMLCfg_GuardedCall while it holds
// the repository lock, and an exception raised part-way ends the pass before anything is written.
void wxsmXmlCreatePersistent(wxsmXmlParseCtxT *p, VezNode *version, VezNode *prologue, VezNode *epilogue,
                             VezNode *body, uint32_t events, int32_t eventType)
{
    // One clock reading serves both the prologue and the event, so their stamps agree.
    const int64_t t = wxsmXmlClock();
    // Must be read before wxsmXmlCreatePrologue overwrites it. The new sequence number is also the
    // index of the new event.
    const uint32_t seq = wxsmXmlGetRequiredValue(p, prologue, "PRO_SEQUENCE");
    const uint32_t next = seq + 1;
    // Counts the new event in advance: three events found give 4, and if retention then drops one,
    // 3 is stored.
    uint32_t count = events + 1;
    wxsmXmlCreateVersion(p, version);
    (void)wxsmXmlCreatePrologue(p, prologue, next, t);
    // The body comes before the epilogue because it corrects the count that the epilogue stores.
    wxsmXmlCreateBody(p, body, eventType, next, &count, t);
    wxsmXmlCreateEpilogue(p, epilogue, count);
}
