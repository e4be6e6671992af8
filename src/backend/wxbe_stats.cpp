// Origin-side statistics: the fetch counters, the rows of origin HTTP
// statuses, and the compression table that learns which content types
// are worth compressing.  Everything here runs on the MainService thread.
#include "wxbe.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "compression/wxco.h"
#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

// Keeps the origin side's counters and the compression table, in the statistics catalogue's rows
// where these exist and fit, else in rows of its own. wxbeStatsInit sets everything up; status
// counting and the compression calls find null row pointers before that and fall back or do
// nothing. For compression, a response's type and extension are turned into a key,
// wxbeCompressStatsEvaluate reads the key's row for a yes or no, and wxbeCompressStatsUpdate feeds
// measured sizes back until the row carries a learned decision. Configured lists go into the same
// rows and outrank whatever is learned. The tables and the last-found status row are shared
// without locks of their own.
wxbeStatsX wxbeStats_x;
// Null until wxbeHttpStatusXInit has run; the pointer also serves as its "already done" mark.
wxbeHttpStatusX *wxbeHttpStatusRows = nullptr;
// Row number to status code. The last entry is 0 and stands for every code not known.
uint32_t *wxhtStatusIndexMap = nullptr;
uint32_t wxhtStatusCount = 0;
compStatsX *wxbeCompressRows = nullptr;
wxbeCompressSwitchesT wxbeCompressSwitches = {1, 1};

namespace {

// ---------------------------------------------------------------------------
// Group headers

void x_Header(wxsmGrpHdrT *h, uint32_t group, const char *name, const char *title, const char *explain,
              uint32_t rows, uint32_t rowSize)
{
    h->eGrpType = group;
    // Only pointer and length are stored, so the texts must outlive the row; the callers pass
    // literals.
    h->GrpName = {strlen(name), name};
    h->Descrip = {strlen(title), title};
    h->Explain = {strlen(explain), explain};
    // The init functions compare this count with their own before they adopt a catalogue's rows.
    h->Nelem = rows;
    h->Selem = rowSize;
}

void x_Stat(GStatsT *s, wxsmGrpHdrT *h, const char *name, const char *title, uint32_t flags = WXSM_DEF_FLAG_SIMPLE)
{
    s->pStatName = name;
    s->Descrip = title;
    s->Flags = flags;
    s->pGrpHdr = h;
}

void x_Text(GTextT *t, wxsmGrpHdrT *h, const char *title, char *buffer, uint32_t size, wxsmTextClbk clbk = nullptr)
{
    t->pGrpHdr = h;
    t->Descrip = title;
    t->Buffer = buffer;
    // A size of 0 marks a text that must not be written: x_SetText turns such a row away. The
    // status names use this, since they point straight at constant descriptions.
    t->nBufferSize = size;
    t->nBufferLen = buffer ? strlen(buffer) : 0;
    t->wxsb_clbk = clbk;
}

// A row's name is read by the statistics threads while this thread
// learns a type: it changes as every row name does, under the statistics
// lock with its length published whole.
void x_SetText(GTextT *t, const char *text, size_t len)
{
    if (!t->Buffer || t->nBufferSize == 0) return;
    // A longer text is cut silently. Learned keys are at most 60 long and the table's own name
    // buffers take 63, so no key is cut there.
    if (len > t->nBufferSize) len = t->nBufferSize;
    wxsmChgCtxGrpWXSN(t, text, static_cast<uint32_t>(len));
}

int64_t x_Now(void)
{
    // The statistics root's clock is preferred. No root, or a root whose clock still reads 0,
    // falls back to time(), so the result can be compared with stored Attempted values either way.
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    const int64_t now = root ? std::atomic_ref<int64_t>(root->tNow).load(std::memory_order_relaxed) : 0;
    return now ? now : static_cast<int64_t>(time(nullptr));
}

// ---------------------------------------------------------------------------
// Compression table

constexpr uint32_t kHashedRows = wxbeCompressHashedRows;     // 307
// The row right after the hashed ones, 0 to 306. Probing wraps at 307 and so never reaches it; it
// gathers the responses that have neither a type nor an extension.
constexpr uint32_t kNoKeyRow = wxbeCompressHashedRows;       // 307
constexpr uint32_t kMaxKey = 60;
constexpr uint32_t kNameSize = 64;                           // a key of 60 and a NUL fit

// Stored in a row's FileInfo and used by wxbeCompressFileInfo as an index into its names, so both
// must keep the same order.
enum : int32_t { kKindMime = 0, kKindExt = 1, kKindBoth = 2 };
// A lookup never writes. Learning may take a row while the learning switch is on; forced, used for
// the configured lists, takes one whatever the switch says.
enum : uint32_t { kModeLookup = 0, kModeLearn = 1, kModeForced = 2 };

// Filled in place by x_LearningKey. As text may point at this object's own buf, a copy of the
// struct would still refer to the first one. The text need not end at len, so the two are always
// used together.
struct x_Key {
    char        buf[50];
    const char *text;     // buf, or the type or extension itself
    uint32_t    len;
    int32_t     kind;
};

uint32_t x_Hash(const char *key, uint32_t len)
{
    // The result is the key's home row as well as its stored uniqueID. Different keys can
    // therefore share an ID, and only the comparison of names tells them apart.
    return static_cast<uint32_t>(Utl_Hash(static_cast<int32_t>(len), key, 0) % kHashedRows);
}

int64_t x_Compressible(const compStatsX *r) { return static_cast<int64_t>(r->Compressible.curSinceReset); }

void x_SetDecision(compStatsX *r, uint64_t d) { wxsmStatsGroupSet(&r->Compressible, 0, d); }

// The MIME type of a Content-Type value: up to its first ';'.
uint32_t x_MimeLen(const char *contentType)
{
    // No header and an empty one both give 0, which callers treat as "no type".
    if (!contentType) return 0;
    const char *semi = strchr(contentType, ';');
    // "text/html; charset=utf-8" gives 9. Blanks before the semicolon are not cut and would count
    // as part of the type.
    return static_cast<uint32_t>(semi ? semi - contentType : strlen(contentType));
}

// The learning key of a response; kind -1 when it has neither part.  Only
// the combined key is formatted (and so cut to 49 characters); a type or
// an extension alone is its own key and the probe refuses it when long.
void x_LearningKey(const char *contentType, const char *fileExt, x_Key *k)
{
    const uint32_t mlen = x_MimeLen(contentType);
    const uint32_t elen = fileExt ? static_cast<uint32_t>(strlen(fileExt)) : 0;
    // These defaults stand when both parts are missing: a negative kind sends the caller to the
    // no-key row, and text remains a valid empty string for the log.
    k->kind = -1;
    k->len = 0;
    k->buf[0] = '\0';
    k->text = k->buf;
    if (mlen && elen) {
        // Type "text/html" with extension "php" gives "text/html, php", 14 characters. Such pairs
        // learn separately from the plain type.
        int n = snprintf(k->buf, sizeof k->buf, "%.*s, %.*s", static_cast<int>(mlen), contentType,
                         static_cast<int>(elen), fileExt);
        if (n < 0) n = 0;
        // snprintf returns the length it would have needed, not what it wrote. A type of 45 and an
        // extension of 5 report 52, while buf holds 49 and the NUL; without the cut, len would
        // reach past the buffer.
        if (static_cast<size_t>(n) >= sizeof k->buf) n = sizeof k->buf - 1;
        k->len = static_cast<uint32_t>(n);
        k->kind = kKindBoth;
    } else if (mlen) {
        // Points into the caller's header, whose parameters may follow, so len is what ends the
        // key.
        k->text = contentType;
        k->len = mlen;
        k->kind = kKindMime;
    } else if (elen) {
        k->text = fileExt;
        k->len = elen;
        k->kind = kKindExt;
    }
}

// Gives a row to a key; -1 when the key holds a character that cannot be
// shown on the statistics pages.
int32_t x_TakeRow(uint32_t row, const char *key, uint32_t len, uint32_t hash, int32_t kind)
{
    // The whole key is checked before the row is touched, so a refused key leaves the row's former
    // owner intact.
    for (uint32_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(key[i]);
        if (c < 0x20 || c > 0x7e) {
            wxlgReport_Inform(13709, wxlgModBackend, wxlgSevTrace, i, static_cast<int>(len), key, c);
            return -1;
        }
    }
    compStatsX *r = &wxbeCompressRows[row];
    x_SetText(&r->MIMEType, key, len);
    // The ID and the name must change together: a probe accepts a row only when both match.
    wxsmStatsGroupSet(&r->uniqueID, row, hash);
    x_SetDecision(r, wxbeCompNone);
    // The measurements of the key that had the row are not this key's: a
    // new type that inherited them would be decided on another's sizes.
    GStatsT *cols[] = {&r->Percentage, &r->beforeSize, &r->afterSize, &r->Responses, &r->Attempts, &r->Attempted};
    for (GStatsT *c : cols) wxsmStatsGroupSet(c, row, 0);
    wxsmStatsGroupSet(&r->FileInfo, row, static_cast<uint64_t>(kind < 0 ? 0 : kind));
    wxlgReport_Inform(13724, wxlgModBackend, wxlgSevDebug, r->MIMEType.Buffer);
    return static_cast<int32_t>(row);
}

int32_t x_Lookup(const char *key, uint32_t len, uint32_t mode, int32_t kind)
{
    // The start row and the stored hash are the same number here. Forced mode counts as inserting
    // too.
    return wxbeCompressStatsLookupHelper(key, kHashedRows, len, x_Hash(key, len) % kHashedRows, x_Hash(key, len),
                                         mode == kModeForced, mode != kModeLookup, kind);
}

// The built-in entries of each list, by list number: MIME always, MIME
// never, extension always, extension never.
const char *const kMimeAlways[] = {"application/javascript", "application/x-javascript", "application/xml",
                                   "text/css", "text/htm", "text/html", "text/js", "text/javascript",
                                   "text/plain", "text/xml", nullptr};
// The closing nullptr ends the parser's walk over each of these tables and must stay last.
const char *const kMimeNever[] = {"application/java-archive", "application/pdf", "application/x-shockwave-flash",
                                  "application/zip", "audio/mpeg", "image/bmp", "image/GIF", "image/gif",
                                  "image/x-icon", "image/jpeg", "image/jpg", "image/png", "video/x-ms-asf",
                                  "video/quicktime", nullptr};
const char *const kExtAlways[] = {"txt", nullptr};
const char *const kExtNever[] = {"jarjar", nullptr};

bool x_ItemIs(const char *item, uint32_t len, const char *word)
{
    // The length is compared first because the item lies inside a longer list and has no NUL of
    // its own. Case is ignored, so "DEFAULT" matches "Default".
    return len == strlen(word) && strncasecmp(item, word, len) == 0;
}
}  // namespace

// ---------------------------------------------------------------------------
// The fetch counters

uint32_t wxbeStatsXCnt(uint32_t group)
{
    (void)group;
    return 1;
}

void wxbeStatsXInit(uint32_t group)
{
    (void)group;
    // The statistics catalogue builds this row itself when it exists.
    if (wxsmRow_wxbeStatsX(wxsmRootBlk_p.load(std::memory_order_acquire)) == &wxbeStats_x) return;
    // Reached only when the catalogue does not own this row; the row is then cleared before its
    // header and counters are described.
    memset(&wxbeStats_x, 0, sizeof wxbeStats_x);
    wxsmGrpHdrT *h = &wxbeStats_x.hdr;
    x_Header(h, wxbeGrpStatsX, "wxbeStatsX", "Backend Fiber Stats", "Origin server statistics information", 1,
             sizeof wxbeStats_x);
    x_Stat(&wxbeStats_x.throttleCount, h, "throttleCount", "Throttled Connections");
    x_Stat(&wxbeStats_x.RetryCapabilityQuery, h, "RetryCapabilityQuery", "Retry Capability Query");
    x_Stat(&wxbeStats_x.RequestRetry, h, "RequestRetry", "Request Retry");
}

void wxbeStatsCount(uint32_t counter)
{
    switch (counter) {
    case wxbeCtrThrottle: wxsmStatsGroupIncr(&wxbeStats_x.throttleCount, 0, 1); break;
    case wxbeCtrRetryCapabilityQuery: wxsmStatsGroupIncr(&wxbeStats_x.RetryCapabilityQuery, 0, 1); break;
    case wxbeCtrRequestRetry: wxsmStatsGroupIncr(&wxbeStats_x.RequestRetry, 0, 1); break;
    // An unknown counter is reported and nothing is counted.
    default: wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, counter, wxdgasrtEnd); break;
    }
}

// ---------------------------------------------------------------------------
// Origin HTTP statuses

namespace {
// The row found by the last successful search. It is a plain variable, which fits only because one
// thread does the counting.
uint32_t x_lastStatusRow = 0;
}

uint32_t wxbeHttpStatusXCnt(uint32_t group)
{
    (void)group;
    // One row more than the known codes, for "Unknown Status".
    return wxhtstsGetCount() + 1;
}

void wxbeHttpStatusXInit(uint32_t group)
{
    // A second call keeps the rows and their counts. A catalogue that is built only after the
    // first call is therefore not adopted.
    if (wxbeHttpStatusRows) return;
    wxhtStatusCount = wxbeHttpStatusXCnt(group);
    const uint8_t zero = 0;
    wxhtStatusIndexMap = static_cast<uint32_t *>(wxmmMallocF(
        pLifetimeCtx_wxmmg, static_cast<int32_t>(wxhtStatusCount * sizeof(uint32_t)), &zero, WXMM_COMMENT));
    // With the statistics built, the catalogue's rows are the ones counted:
    // the owner names them and sets their codes.
    if (wxbeHttpStatusX *cat = wxsmRow_wxbeHttpStatusX(wxsmRootBlk_p.load(std::memory_order_acquire));
        cat && cat->hdr.Nelem == wxhtStatusCount) {
        uint32_t i = 0;
        // The bound keeps the last row free for unknown codes. A code of 0 ends the enumeration,
        // so 0 can serve as the map's mark for "unknown".
        for (uint32_t code = wxhtstsGetFirst(); code != 0 && i + 1 < wxhtStatusCount; code = wxhtstsGetNext(code)) {
            const char *d = wxhtstsDescription(code);
            // The row number does not advance for a code without a description, so the named rows
            // stay next to each other.
            if (!d) continue;
            wxsmChgCtxGrpWXSN(&cat[i].name, d, static_cast<uint32_t>(strlen(d)));
            wxsmStatsGroupSet(&cat[i].StatusCode, i, code);
            wxhtStatusIndexMap[i] = code;
            ++i;
        }
        static const char kUnknown[] = "Unknown Status";
        wxsmChgCtxGrpWXSN(&cat[wxhtStatusCount - 1].name, kUnknown, sizeof kUnknown - 1);
        wxhtStatusIndexMap[wxhtStatusCount - 1] = 0;
        x_lastStatusRow = 0;
        // Set last, because counting starts to use the rows as soon as this pointer is not null.
        wxbeHttpStatusRows = cat;
        return;
    }
    // No catalogue rows of the right number: the table gets rows of its own, zeroed and kept for
    // the life of the process.
    wxbeHttpStatusRows = static_cast<wxbeHttpStatusX *>(wxmmMallocF(
        pLifetimeCtx_wxmmg, static_cast<int32_t>(wxhtStatusCount * sizeof(wxbeHttpStatusX)), &zero, WXMM_COMMENT));
    uint32_t i = 0;
    for (uint32_t code = wxhtstsGetFirst(); code != 0; code = wxhtstsGetNext(code)) {
        const char *d = wxhtstsDescription(code);
        // A code that would land on the last row, or one without a text, is reported and ends the
        // filling; the rows named so far stay usable.
        if (!d || i + 1 >= wxhtStatusCount) {
            wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, code, wxdgasrtUInt, i, wxdgasrtEnd);
            break;
        }
        wxbeHttpStatusX *r = &wxbeHttpStatusRows[i];
        x_Header(&r->hdr, wxbeGrpHttpStatusX, "wxbeHttpStatusX", "HTTP Status Codes",
                 "HTTP response status code information", wxhtStatusCount, sizeof *r);
        // The name points at the description itself, hence the size of 0 that keeps writers away.
        x_Text(&r->name, &r->hdr, "name", const_cast<char *>(d), 0);
        x_Stat(&r->StatusCode, &r->hdr, "StatusCode", "Response Status Code");
        x_Stat(&r->StatusCount, &r->hdr, "StatusCount", "Response Status Count");
        wxsmStatsGroupSet(&r->StatusCode, i, code);
        wxhtStatusIndexMap[i] = code;
        ++i;
    }
    wxbeHttpStatusX *last = &wxbeHttpStatusRows[wxhtStatusCount - 1];
    x_Header(&last->hdr, wxbeGrpHttpStatusX, "wxbeHttpStatusX", "HTTP Status Codes",
             "HTTP response status code information", wxhtStatusCount, sizeof *last);
    x_Text(&last->name, &last->hdr, "name", const_cast<char *>("Unknown Status"), 0);
    x_Stat(&last->StatusCode, &last->hdr, "StatusCode", "Response Status Code");
    x_Stat(&last->StatusCount, &last->hdr, "StatusCount", "Response Status Count");
    wxhtStatusIndexMap[wxhtStatusCount - 1] = 0;
    x_lastStatusRow = 0;
}

uint32_t wxbeHttpStatusXIndex(uint32_t code)
{
    // Before the set-up there is no map, and row 0 is returned. wxbeHttpStatusXCount tests its
    // rows first and does not rely on this answer.
    if (!wxhtStatusIndexMap || wxhtStatusCount == 0) return 0;
    const uint32_t unknown = wxhtStatusCount - 1;
    // Must come before the search: 0 is the map's mark for the unknown row, not a code to look
    // for.
    if (code == 0) return unknown;
    // Successive answers often carry the same status, and this spares them the search.
    if (x_lastStatusRow < wxhtStatusCount && wxhtStatusIndexMap[x_lastStatusRow] == code) return x_lastStatusRow;
    // The known codes are ascending; the trailing 0 is left out of the search.
    uint32_t lo = 0, hi = unknown;
    while (lo < hi) {
        // With the codes 100, 200, 304, 404 and the closing 0, the range is 0 to 4. The first
        // middle is 2, which finds 304 at once; 200 goes on with the range 0 to 2 and is found at
        // 1.
        const uint32_t mid = lo + (hi - lo) / 2;
        const uint32_t v = wxhtStatusIndexMap[mid];
        if (v == code) {
            x_lastStatusRow = mid;
            return mid;
        }
        if (v < code) lo = mid + 1;
        else hi = mid;
    }
    // An unknown code leaves the remembered row alone, so the next common status still hits it.
    return unknown;
}

uint32_t wxbeHttpStatusXLastRow(void) { return x_lastStatusRow; }

void wxbeHttpStatusXCount(uint32_t code)
{
    if (!wxbeHttpStatusRows) return;
    const uint32_t row = wxbeHttpStatusXIndex(code);
    wxsmStatsGroupIncr(&wxbeHttpStatusRows[row].StatusCount, row, 1);
}

// ---------------------------------------------------------------------------
// Compression table: display callbacks

int wxbeCompressFileInfo(GStatsT *stat, char *buf, uint32_t size, const char *name, uint64_t value)
{
    (void)stat;
    (void)name;
    static const char *const k[] = {"MIME_TYPE", "FILE_EXT", "BOTH"};
    // A value outside the table prints UNKNOWN instead of reading past the array.
    return wxsmSnprintf(buf, size, "%s", value < 3 ? k[value] : "UNKNOWN");
}

int wxbeCompressStatsYesNo(GStatsT *stat, char *buf, uint32_t size, const char *name, uint64_t value)
{
    (void)stat;
    (void)name;
    // The stored decision is the index, so the order of these words is tied to the decision
    // values.
    static const char *const k[] = {"---", "RESET", "YES", "NO", "ALWAYS", "NEVER"};
    return wxsmSnprintf(buf, size, "%s", value < 6 ? k[value] : "UNKNOWN");
}

int wxbeCompressStatsPct(GStatsT *stat, char *buf, uint32_t size, const char *name, uint64_t value)
{
    (void)stat;
    (void)name;
    return wxsmSnprintf(buf, size, "%ld%%", static_cast<long>(value));
}

uint32_t wxbeCompressStatsCnt(uint32_t group)
{
    (void)group;
    // The extra row is the no-key row behind the hashed ones.
    return Util_FindNearestPseudoPrime(kHashedRows) + 1;
}

// ---------------------------------------------------------------------------
// Compression table: probing

int32_t wxbeCompressStatsLookupHelper(const char *key, uint32_t rows, uint32_t len, uint32_t start, uint32_t hash,
                                      int forced, int insert, int32_t kind)
{
    if (!wxbeCompressRows || !key) return -1;
    // Refused for every mode, so a key of 61 characters can be neither learned nor configured;
    // callers get -1 and use their defaults.
    if (len > kMaxKey) {
        // The limit the probe applies, not a wider one.
        wxlgReport_Inform(13710, wxlgModBackend, wxlgSevTrace, kMaxKey, static_cast<int>(len), key);
        return -1;
    }
    // No row needs to be visited twice, and the no-key row must stay out of the probe.
    if (rows > kHashedRows) rows = kHashedRows;
    uint32_t row = start % kHashedRows;
    for (uint32_t n = 0; n < rows; ++n, row = (row + 1) % kHashedRows) {
        compStatsX *r = &wxbeCompressRows[row];
        const uint64_t id = r->uniqueID.curSinceReset;
        // Whole names are compared: "text/htm" must not find "text/html".
        if (id == hash && r->MIMEType.nBufferLen == len && memcmp(r->MIMEType.Buffer, key, len) == 0)
            return static_cast<int32_t>(row);
        // Another key with the same home row lives here; the search goes on to the next row, from
        // 306 back to 0.
        if (id == hash) continue;
        // Without inserting, the probe walks only over rows that carry the key's own hash; the
        // first row with another hash ends it.
        if (!insert) return -1;
        // A row that the configured lists decided is never given to a
        // learned key: otherwise a busy table would forget that PNG images
        // are never compressed.
        const int64_t d = x_Compressible(r);
        // The length test matters: a row counts as configured only if it also has a name.
        const bool configured = (d == wxbeCompAlways || d == wxbeCompNever) && r->MIMEType.nBufferLen > 0;
        if (forced) {
            // Configured entries do not push each other out either. Only rows that are empty or
            // merely learned are given away.
            if (configured) continue;
            return x_TakeRow(row, key, len, hash, kind);
        }
        // With learning switched off this passes over every row and ends in the -1 below, so the
        // table keeps just the configured entries.
        if (!wxbeCompressSwitches.learning || configured) continue;
        // A learned key takes over the row of another learned key and wipes its measurements. The
        // table works as a bounded cache, and a displaced type has to start learning again.
        return x_TakeRow(row, key, len, hash, kind);
    }
    return -1;
}

void wxbeCompressStatsHardCoded(const char *key, uint32_t len, uint32_t decision, int extension)
{
    // A key that already has a row gets that row back, so a later call simply replaces the earlier
    // decision. The order in which the lists are parsed therefore decides conflicts.
    const int32_t row = x_Lookup(key, len, kModeForced, extension ? kKindExt : kKindMime);
    // The key was too long, held an unprintable character, or found only configured rows. It is
    // logged and left out, and the rest of the list still counts.
    if (row < 0) {
        wxlgReport_Inform(13723, wxlgModBackend, wxlgSevDebug, static_cast<int>(len), key);
        return;
    }
    compStatsX *r = &wxbeCompressRows[row];
    x_SetDecision(r, decision);
    // A new row has its kind already; this corrects a row that existed before under the same text
    // as a MIME type.
    if (extension) wxsmStatsGroupSet(&r->FileInfo, static_cast<uint32_t>(row), kKindExt);
}

void wxbeCompressHardcodedParser(const char *list, uint32_t decision, int builtinPass, int extension)
{
    // A missing list acts like an empty one: the built-in pass still loads its table and the other
    // pass adds nothing.
    const char *p = list ? list : "";
    int first = 1;
    while (true) {
        while (*p == ' ' || *p == '\t') ++p;
        const char *end = strchr(p, ',');
        const char *stop = end ? end : p + strlen(p);
        // Blanks are cut from the end without moving stop, so the item shrinks but the walk still
        // continues at the comma.
        const char *e = stop;
        while (e > p && (e[-1] == ' ' || e[-1] == '\t')) --e;
        const uint32_t len = static_cast<uint32_t>(e - p);
        if (builtinPass) {
            // The built-in pass looks at the first item only. "ClearAll" there drops the built-in
            // entries; any other word, "Default" included, loads them.
            if (x_ItemIs(p, len, "ClearAll")) return;
            const char *const *tbl = extension ? (decision == wxbeCompAlways ? kExtAlways : kExtNever)
                                               : (decision == wxbeCompAlways ? kMimeAlways : kMimeNever);
            for (; *tbl; ++tbl)
                wxbeCompressStatsHardCoded(*tbl, static_cast<uint32_t>(strlen(*tbl)), decision, extension);
            return;
        }
        // The two words are special only in first place. "Default, image/svg+xml" skips the first
        // item here and enters the second with length 13; an empty item between two commas is
        // passed over.
        const bool skip = len == 0 || (first && (x_ItemIs(p, len, "ClearAll") || x_ItemIs(p, len, "Default")));
        if (!skip) wxbeCompressStatsHardCoded(p, len, decision, extension);
        first = 0;
        if (!end) return;
        p = end + 1;
    }
}

void wxbeCompressStatsInit(uint32_t group)
{
    const uint32_t rows = wxbeCompressStatsCnt(group);
    // With the statistics built, the catalogue's rows are the table: each
    // is named by its type or extension when it is entered.
    compStatsX *cat = wxsmRow_compStatsX(wxsmRootBlk_p.load(std::memory_order_acquire));
    // The number of rows must match exactly, since all later indexing, up to the no-key row,
    // relies on it.
    if (!wxbeCompressRows && cat && cat->hdr.Nelem == rows) {
        wxbeCompressRows = cat;
    } else if (!wxbeCompressRows) {
        const uint8_t zero = 0;
        wxbeCompressRows = static_cast<compStatsX *>(wxmmMallocF(
            pLifetimeCtx_wxmmg, static_cast<int32_t>(rows * sizeof(compStatsX)), &zero, WXMM_COMMENT));
        // One block holds all names, 64 bytes to a row: row 2 starts at byte 128.
        char *names = static_cast<char *>(
            wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(rows * kNameSize), &zero, WXMM_COMMENT));
        for (uint32_t i = 0; i < rows; ++i) {
            compStatsX *r = &wxbeCompressRows[i];
            wxsmGrpHdrT *h = &r->hdr;
            x_Header(h, wxbeGrpCompStatsX, "compStatsX", "Compression Stats",
                     "MIME Content Types Compression Information", rows, sizeof *r);
            // The size given is 63, so that even a full name leaves its closing NUL in place.
            x_Text(&r->MIMEType, h, "MIMEType", names + i * kNameSize, kNameSize - 1);
            x_Stat(&r->FileInfo, h, "FileInfo", "File Info");
            x_Stat(&r->Compressible, h, "Compressible", "Compressible");
            x_Stat(&r->Percentage, h, "Percentage", "Percentage Compressed");
            x_Stat(&r->uniqueID, h, "uniqueID", "Checksum ID");
            x_Stat(&r->beforeSize, h, "beforeSize", "Total Content Size");
            x_Stat(&r->afterSize, h, "afterSize", "Total Compressed Size");
            x_Stat(&r->Responses, h, "Responses", "Responses");
            x_Stat(&r->Attempts, h, "Attempts", "MIME Type Compression Attempts");
            x_Stat(&r->Attempted, h, "Attempted", "Last Attempted", WXSM_DEF_FLAG_SIMPLE | WXSM_DEF_FLAG_TIMESTAMP);
        }
    } else {
        // A second start-up (tests) begins from an empty table.
        for (uint32_t i = 0; i < rows; ++i) {
            compStatsX *r = &wxbeCompressRows[i];
            r->MIMEType.Buffer[0] = '\0';
            r->MIMEType.nBufferLen = 0;
            GStatsT *cols[] = {&r->FileInfo, &r->Compressible, &r->Percentage, &r->uniqueID, &r->beforeSize,
                               &r->afterSize, &r->Responses, &r->Attempts, &r->Attempted};
            for (GStatsT *c : cols) c->curSinceReset = c->curSinceStart = 0;
        }
    }
    // Set again on every start, so that an earlier classic start does not leave them off.
    wxbeCompressSwitches.learning = 1;
    wxbeCompressSwitches.compressByDefault = 1;
    const XMLCfg_MiscT *m = globalCfg.internal ? globalCfg.internal->misc : nullptr;
    const char *always = m && m->compressionAlwaysList ? m->compressionAlwaysList : "DEFAULT";
    const char *never = m && m->compressionNeverList ? m->compressionNeverList : "DEFAULT";
    const char *extAlways = m && m->compressionFileExtAlwaysList ? m->compressionFileExtAlwaysList : "DEFAULT";
    const char *extNever = m && m->compressionFileExtNeverList ? m->compressionFileExtNeverList : "DEFAULT";
    if (wxbeCompressClassicMode()) {
        // The classic mode learns nothing and refuses whatever no list decides. The list of types
        // always compressed is emptied too, while the never list and both extension lists keep
        // their effect.
        wxbeCompressSwitches.learning = 0;
        wxbeCompressSwitches.compressByDefault = 0;
        always = "ClearAll";
    }
    // The built-in entries go in first and the configured items second, so configuration overrides
    // them: an always list with "image/png" replaces the built-in never. A type named in both
    // configured lists ends as never, because that list is parsed later.
    for (int pass = 1; pass >= 0; --pass) {
        wxbeCompressHardcodedParser(always, wxbeCompAlways, pass, 0);
        wxbeCompressHardcodedParser(never, wxbeCompNever, pass, 0);
        wxbeCompressHardcodedParser(extAlways, wxbeCompAlways, pass, 1);
        wxbeCompressHardcodedParser(extNever, wxbeCompNever, pass, 1);
    }
    // Handed over last, so that the compression code does not ask a half-filled table.
    wxcoCompressTable = wxbeCompressTableAnswer;
}

int wxbeCompressClassicMode(void)
{
    // The configuration reader knows the older word for the classic mode;
    // the word itself is taken as well.
    const char *raw = XMLCfg_TweakGetValue("COMPRESSION_MODE");
    if (raw && strcasecmp(raw, "CLASSIC") == 0) return 1;
    return globalCfg.internal && globalCfg.internal->misc && globalCfg.internal->misc->compressionMode == 1;
}

// ---------------------------------------------------------------------------
// Compression table: decision, measurement, expectations

int wxbeCompressStatsEvaluate(const char *contentType, const char *fileExt, int32_t *reason, int32_t *rowIndex,
                              int learn)
{
    // Lets a caller pass no row pointer; the code below can then write through it without testing.
    int32_t dummy = -1;
    if (!rowIndex) rowIndex = &dummy;
    *rowIndex = -1;
    auto say = [&](int32_t code) {
        // The reason is written only on a learning call. A mere question leaves the caller's value
        // as it was.
        if (reason && learn) *reason = code;
    };
    if (!wxbeCompressRows) {
        say(wxcoReasonDefault);
        return learn ? wxbeCompressSwitches.compressByDefault : 1;
    }
    // An empty extension means none. Otherwise it would be looked up as a key of length 0.
    if (fileExt && !*fileExt) fileExt = nullptr;
    if (contentType && x_MimeLen(contentType) == 0) contentType = nullptr;
    // 1. The extension decides first.
    if (fileExt) {
        const int32_t row = x_Lookup(fileExt, static_cast<uint32_t>(strlen(fileExt)), kModeLookup, kKindExt);
        if (row >= 0) {
            // Only a configured decision counts at this point; a learned one for the bare
            // extension is passed over. With "txt" configured as always, a response labelled
            // application/pdf is still compressed.
            const int64_t d = x_Compressible(&wxbeCompressRows[row]);
            if (d == wxbeCompAlways) {
                *rowIndex = row;
                say(wxcoReasonFileExtAlways);
                return 1;
            }
            if (d == wxbeCompNever) {
                *rowIndex = row;
                say(wxcoReasonFileExtNever);
                return 0;
            }
        }
    }
    // 2. Then the MIME type.
    int32_t mimeRow = -1;
    if (contentType) {
        mimeRow = x_Lookup(contentType, x_MimeLen(contentType), kModeLookup, kKindMime);
        if (mimeRow >= 0) {
            compStatsX *r = &wxbeCompressRows[mimeRow];
            const int64_t d = x_Compressible(r);
            if (d == wxbeCompAlways) {
                *rowIndex = mimeRow;
                say(wxcoReasonMimeTypeAlways);
                return 1;
            }
            if (d == wxbeCompNever) {
                *rowIndex = mimeRow;
                wxlgReport_Inform(13737, wxlgModBackend, wxlgSevTrace, r->MIMEType.Buffer);
                say(wxcoReasonMimeTypeNever);
                return 0;
            }
        }
    }
    // 3. The learning row.
    int32_t row = static_cast<int32_t>(kNoKeyRow);
    x_Key k;
    x_LearningKey(contentType, fileExt, &k);
    // Looked up without inserting: a question must not push another type out of the table. Without
    // a key, row stays at the no-key row.
    if (k.kind >= 0) row = x_Lookup(k.text, k.len, kModeLookup, k.kind);
    *rowIndex = row;
    // The key has no row yet. The caller gets -1 as its row index, and passing that on to
    // wxbeCompressStatsUpdate is what makes it claim one.
    if (row < 0) {
        wxlgReport_Inform(13723, wxlgModBackend, wxlgSevDebug, static_cast<int>(k.len), k.text);
        if (!learn) return 1;
        say(wxcoReasonDefault);
        return wxbeCompressSwitches.compressByDefault;
    }
    compStatsX *lr = &wxbeCompressRows[row];
    const int64_t d = x_Compressible(lr);
    switch (d) {
    case wxbeCompNone:
    case wxbeCompReset:
        // While undecided, a mere question is answered yes; only a learning call follows the
        // default switch.
        if (!learn) return 1;
        say(wxcoReasonLearning);
        return wxbeCompressSwitches.compressByDefault;
    case wxbeCompYes: say(wxcoReasonLearned); return 1;
    case wxbeCompNo: break;
    default:
        // A learning row never carries a configured decision.
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, static_cast<int32_t>(d), wxdgasrtInt, row, wxdgasrtEnd);
        return d == wxbeCompAlways ? 1 : 0;
    }
    // 6. A learned no, retried for a MIME type after some hours.
    if (mimeRow < 0) {
        // Without a row for the type there is no last attempt to measure the waiting time from, so
        // the learned no stands.
        say(wxcoReasonLearned);
        return 0;
    }
    // Without an extension the learning key is the type itself, and this is the same row as lr.
    compStatsX *mr = &wxbeCompressRows[mimeRow];
    const int64_t last = static_cast<int64_t>(mr->Attempted.curSinceReset);
    if (x_Now() - last > wxbeCompressStatsResetTime) {
        // The type goes back to undecided and its totals to 0, so three new measurements are
        // needed for a verdict. This happens on a mere question as well.
        x_SetDecision(mr, wxbeCompReset);
        GStatsT *cols[] = {&mr->Attempts, &mr->Responses, &mr->beforeSize, &mr->afterSize};
        for (GStatsT *c : cols) wxsmStatsGroupSet(c, static_cast<uint32_t>(mimeRow), 0);
        wxlgReport_Inform(13722, wxlgModBackend, wxlgSevTrace, mr->MIMEType.Buffer);
        if (!learn) return 1;
        // With the default off, the reset does not change this answer: it falls through to no.
        if (wxbeCompressSwitches.compressByDefault) {
            say(wxcoReasonLearning);
            return 1;
        }
    }
    wxlgReport_Inform(13738, wxlgModBackend, wxlgSevTrace, mr->MIMEType.Buffer);
    say(wxcoReasonLearned);
    return 0;
}

void wxbeCompressStatsUpdate(const char *contentType, const char *fileExt, int32_t rowIndex, uint32_t sizeBefore,
                             uint32_t sizeAfter)
{
    // A size of 0 has no ratio to learn from, and with learning off nothing is measured, not even
    // for configured types.
    if (!wxbeCompressRows || !wxbeCompressSwitches.learning || sizeBefore == 0) return;
    // Row 307, the no-key row, is still valid; anything above it lies outside the table.
    if (rowIndex > static_cast<int32_t>(kNoKeyRow)) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, rowIndex, wxdgasrtEnd);
        return;
    }
    if (fileExt && !*fileExt) fileExt = nullptr;
    if (contentType && x_MimeLen(contentType) == 0) contentType = nullptr;
    int32_t row = rowIndex;
    if (row < 0) {
        x_Key k;
        x_LearningKey(contentType, fileExt, &k);
        // The one place where a learned key claims a row.
        row = k.kind >= 0 ? x_Lookup(k.text, k.len, kModeLearn, k.kind) : static_cast<int32_t>(kNoKeyRow);
        if (row < 0) {
            wxlgReport_Inform(13723, wxlgModBackend, wxlgSevDebug, static_cast<int>(k.len), k.text);
            return;
        }
    }
    compStatsX *r = &wxbeCompressRows[row];
    const uint32_t ur = static_cast<uint32_t>(row);
    wxsmStatsGroupIncr(&r->beforeSize, ur, sizeBefore);
    wxsmStatsGroupIncr(&r->afterSize, ur, sizeAfter);
    // Read back after the additions, so the ratio is that of all bytes seen since the last reset,
    // and large responses weigh more than small ones.
    const uint64_t before = r->beforeSize.curSinceReset, after = r->afterSize.curSinceReset;
    const uint64_t kept = before ? after * 100u / before : 0;
    // Totals of 10000 before and 3500 after keep 35 and store 65. Output that grew, say 1000 to
    // 1200, keeps 120 and stores 0; the subtraction would wrap round in unsigned arithmetic.
    wxsmStatsGroupSet(&r->Percentage, ur, kept >= 100 ? 0 : 100 - kept);
    wxsmStatsGroupIncr(&r->Attempts, ur, 1);
    wxsmStatsGroupSet(&r->Attempted, ur, static_cast<uint64_t>(x_Now()));
    const int64_t d = x_Compressible(r);
    // The count was raised above, so the first verdict falls on the third measurement. A learned
    // yes is judged again each time and can turn to no. A learned no waits for the reset in
    // wxbeCompressStatsEvaluate, and configured decisions are never overwritten.
    if (r->Attempts.curSinceReset > 2 && (d == wxbeCompNone || d == wxbeCompReset || d == wxbeCompYes)) {
        const uint64_t pct = r->Percentage.curSinceReset;
        if (pct > wxbeCompressStatsPctCompressed) {
            wxlgReport_Inform(13721, wxlgModBackend, wxlgSevDebug, r->MIMEType.Buffer, static_cast<uint32_t>(pct));
            x_SetDecision(r, wxbeCompYes);
        } else {
            wxlgReport_Inform(13720, wxlgModBackend, wxlgSevTrace, r->MIMEType.Buffer, static_cast<uint32_t>(pct));
            x_SetDecision(r, wxbeCompNo);
        }
    }
}

uint32_t wxbeCompressStatsCacheable(const char *contentType, const char *fileExt)
{
    (void)fileExt;
    // 50 is the estimate given whenever the table has nothing to say about the type.
    if (!wxbeCompressRows || !contentType || x_MimeLen(contentType) == 0) return 50;
    const int32_t row = x_Lookup(contentType, x_MimeLen(contentType), kModeLookup, kKindMime);
    if (row < 0) return 50;
    const compStatsX *r = &wxbeCompressRows[row];
    const int64_t d = x_Compressible(r);
    return d == wxbeCompYes || d == wxbeCompAlways ? static_cast<uint32_t>(r->Percentage.curSinceReset) : 50;
}

void wxbeCompressStatsResponses(const char *contentType, const char *fileExt)
{
    (void)fileExt;
    if (!wxbeCompressRows) return;
    // Responses without a type are counted on the no-key row.
    int32_t row = static_cast<int32_t>(kNoKeyRow);
    if (contentType && x_MimeLen(contentType) > 0) {
        row = x_Lookup(contentType, x_MimeLen(contentType), kModeLookup, kKindMime);
        // A type without a row is not counted: counting alone does not take a row from another
        // key.
        if (row < 0) return;
    }
    wxsmStatsGroupIncr(&wxbeCompressRows[row].Responses, static_cast<uint32_t>(row), 1);
}

int wxbeCompressTableAnswer(const char *mediaType, const char *fileExt, int asked, int32_t *reason)
{
    int32_t row = -1;
    // asked turns learning off: a mere question gets an answer, but no reason is written.
    return wxbeCompressStatsEvaluate(mediaType, fileExt, reason, &row, asked ? 0 : 1);
}

const compStatsX *wxbeCompressRow(const char *key)
{
    if (!wxbeCompressRows || !key) return nullptr;
    const uint32_t len = static_cast<uint32_t>(strlen(key));
    if (len > kMaxKey) return nullptr;
    const uint32_t h = x_Hash(key, len);
    // Visits all hashed rows and steps over strangers, unlike the probe, which stops at them. The
    // returned row can later be given to another key, so it should be read at once and not kept.
    for (uint32_t n = 0, row = h; n < kHashedRows; ++n, row = (row + 1) % kHashedRows) {
        const compStatsX *r = &wxbeCompressRows[row];
        if (r->uniqueID.curSinceReset == h && r->MIMEType.nBufferLen == len && memcmp(r->MIMEType.Buffer, key, len) == 0)
            return r;
    }
    return nullptr;
}

void wxbeStatsInit(void)
{
    // To have its rows adopted, the statistics catalogue must exist before this runs. The
    // compression part also reads the configuration, which must be loaded by then.
    wxbeStatsXInit(wxbeGrpStatsX);
    wxbeHttpStatusXInit(wxbeGrpHttpStatusX);
    wxbeCompressStatsInit(wxbeGrpCompStatsX);
    connpoolStatsXInit(wxbeGrpConnPoolStatsX);
    SessBindStatsXInit(wxbeGrpSessBindStatsX);
}
