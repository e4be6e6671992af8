// The search-key index: each Surrogate-Key of a cached document maps to
// the document, so that an invalidation can name a key instead of a URL.
#include <cstring>

#include "diagnostics/wxdg.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "wxca_int.h"

// Keeps a hash table from search key to documents in step with a list of key nodes on each
// document, so a key leads to its documents and a document to its keys. Insert and update enter
// keys through one helper that adds the table record first and links the node after; removal takes
// the record out before the node is freed. The table pointer doubles as the on/off switch: while
// it is null, inserts, updates, deletes and lookups return without doing anything. The statistics
// carry the table's sizing from one initialisation to the next.
wxcaSkStatsT wxcaSkStats;

namespace {
constexpr int32_t kEntryExists = WXSTATUS_UT_HI_ENTRY_EXISTS;

wxmmCtx *s_skCtx = nullptr;
wxuthi  *searchKeyHashTable = nullptr;

// Keys compare by length and bytes, not by a terminator; two empty keys are equal without their
// pointers being read.
bool x_Same(const wxtx &a, const wxtx &b) { return a.len == b.len && (a.len == 0 || memcmp(a.ptr, b.ptr, a.len) == 0); }

// A key the document already has, or one the response repeats: reported
// and counted, and left out (the response is not changed: a hit on another
// thread may be reading it).
void x_Dup(const wxtx &k)
{
    wxlgReport_Inform(11118, wxlgModCache, wxlgSevError, wxcaLogLen_x(k), wxcaLogPtr_x(k));
    ++wxcaSkStats.InsertDupCount;
}

// The node's own key finds the bucket, so the node must still be intact here. Several documents
// can share a key, hence only this document's record is taken from the bucket.
void x_Unindex(wxcaDocT *doc, wxcaSkNodeT *n)
{
    wxuthiBucket *b = wxuthiLookupBucket(searchKeyHashTable, &n->key);
    if (!b || wxuthiDeleteRecordFromBucket(searchKeyHashTable, b, doc) != 0)
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, doc->nSearchKey, wxdgasrtEnd);
    ++wxcaSkStats.DeleteCount;
}

void x_FreeNode(wxcaSkNodeT *n)
{
    if (n->key.ptr) wxmmFreeF(n->key.ptr, WXMM_COMMENT);
    wxmmFreeF(n, WXMM_COMMENT);
}

// Enters the key for the document: 1 entered, 0 a repeat (left out), -1
// the document holds the most keys it may.
int x_Enter(wxcaDocT *doc, const wxtx &key)
{
    if (doc->nSearchKey >= wxcaMaxSearchKeysPerDoc) return -1;
    // The node is made first: its allocation may run a collection, and the
    // index must not hold a record the document does not list.
    wxcaSkNodeT *n = static_cast<wxcaSkNodeT *>(
        wxmmMallocF(doc->memCtx, static_cast<int32_t>(sizeof(wxcaSkNodeT)), &initValZero_wxmmg, WXMM_COMMENT));
    n->key = wxtx{key.len, wxstrCopyToMemctxF(doc->memCtx, 1, key.ptr, key.len)};
    wxuthiBucket *b = nullptr;
    if (wxuthiInsert(searchKeyHashTable, &n->key, doc, &b) == kEntryExists) {
        // The pair was already in the table, so the new node was never linked and nSearchKey needs
        // no correction.
        x_FreeNode(n);
        x_Dup(key);
        return 0;
    }
    n->next = doc->searchKeyList;
    doc->searchKeyList = n;
    ++doc->nSearchKey;
    ++wxcaSkStats.InsertCount;
    return 1;
}
}  // namespace

int wxcaskiEnabled_x(void) { return searchKeyHashTable != nullptr; }

// Must run before wxcaskiInit to shape the table: these figures are read when it is created, and
// an existing table is not resized.
void wxcaLoadSearchKeyData(uint32_t initSize, uint32_t ptrArrSize, uint32_t loadPct)
{
    wxcaSkStats.BestInitSize = initSize;
    wxcaSkStats.BestPtrArrSize = ptrArrSize;
    wxcaSkStats.PercentLoadThd = loadPct;
}

void wxcaskiInit(void)
{
    if (searchKeyHashTable) return;
    const uint32_t init = wxcaSkStats.BestInitSize ? static_cast<uint32_t>(wxcaSkStats.BestInitSize) : 50;
    const uint32_t ptr = wxcaSkStats.BestPtrArrSize ? static_cast<uint32_t>(wxcaSkStats.BestPtrArrSize) : 5;
    const uint32_t load = wxcaSkStats.PercentLoadThd ? static_cast<uint32_t>(wxcaSkStats.PercentLoadThd) : 75;
    // Writes the values in use back, so that defaults taken for zero fields (50, 5 and 75) show in
    // the statistics too.
    wxcaLoadSearchKeyData(init, ptr, load);
    s_skCtx = wxmmCreateCtxF(wxmmUsageSearchKey, WXMM_COMMENT);
    searchKeyHashTable = wxuthiWxtxNew(s_skCtx, init, 0, ptr, nullptr, WXUTHI_DEFAULT_MAX_SIZE, load);
}

void wxcaskiShutdown(void)
{
    if (!s_skCtx) return;
    // The table was created in this context and goes with it. The documents' nodes come from their
    // own contexts and are not touched.
    wxmmFreeCtxF(s_skCtx, 0, WXMM_COMMENT);
    s_skCtx = nullptr;
    searchKeyHashTable = nullptr;
}

int32_t wxcaskiInsertDocSearchKeys(wxcaDocT *doc, wxhtresT *resp, wxhtresSearchKeyT *first, uint32_t count)
{
    (void)resp;
    if (!searchKeyHashTable || !first) return 0;
    // Only for a document without keys; one that already has some must go through
    // wxcaskiUpdateDocSearchKeys.
    if (doc->nSearchKey) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, doc->nSearchKey, wxdgasrtEnd);
        return 0;
    }
    int32_t last = 0;
    uint32_t i = 0;
    for (wxhtresSearchKeyT *e = first; e && i < count; e = wxhtresSearchKeyGetNext(e), ++i) {
        const int r = x_Enter(doc, *wxhtresSearchKeyGetKey(e));
        if (r < 0) break;   // keys past the document's limit are not indexed
        // Each key overwrites the result: keys a, b, a give kEntryExists, but a, a, b give 0.
        last = r == 0 ? kEntryExists : 0;
    }
    return last;
}

void wxcaskiDeleteDocSearchKeys(wxcaDocT *doc)
{
    if (!searchKeyHashTable || !doc->searchKeyList) return;
    wxcaSkNodeT *n = doc->searchKeyList;
    doc->searchKeyList = nullptr;
    while (n) {
        // The successor is read before the node is freed.
        wxcaSkNodeT *next = n->next;
        x_Unindex(doc, n);
        x_FreeNode(n);
        n = next;
    }
    doc->nSearchKey = 0;
}

// Reconciles the document's keys with the response's. With old keys a and b and a response of c,
// c, a: the first c is entered, the second is reported as a repeat, a is marked, and b is removed
// at the end, leaving two keys and the result kEntryExists.
int32_t wxcaskiUpdateDocSearchKeys(wxcaDocT *doc, wxhtresT *resp, wxhtresSearchKeyT *first, uint32_t count)
{
    (void)resp;
    if (!searchKeyHashTable) return 0;
    if (!first) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, doc->nSearchKey, wxdgasrtEnd);
        return 0;
    }
    // The keys the response has (repeats among them).
    uint32_t have = 0;
    for (wxhtresSearchKeyT *e = first; e && have < count; e = wxhtresSearchKeyGetNext(e)) ++have;
    count = have;
    if (count != doc->nSearchKey) wxlgReport_Inform(11119, wxlgModCache, wxlgSevWarning, count);
    if (count == 0) {
        wxcaskiDeleteDocSearchKeys(doc);
        return 0;
    }
    // One mark per existing key; the marks live in a temporary context.
    const uint32_t existing = doc->nSearchKey;
    wxmmCtx *tmp = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    wxcaSkNodeT **nodes = static_cast<wxcaSkNodeT **>(
        wxmmMallocF(tmp, wxmmRequestArrayLen(existing ? existing : 1, sizeof(wxcaSkNodeT *)), &initValZero_wxmmg, WXMM_COMMENT));
    uint8_t *marks = static_cast<uint8_t *>(wxmmMallocF(tmp, static_cast<int32_t>(existing ? existing : 1), &initValZero_wxmmg, WXMM_COMMENT));
    uint32_t k = 0;
    // This snapshot must precede the loop below, since x_Enter puts new nodes at the head of the
    // same list.
    for (wxcaSkNodeT *n = doc->searchKeyList; n && k < existing; n = n->next) nodes[k++] = n;
    int32_t last = 0;
    uint32_t i = 0;
    for (wxhtresSearchKeyT *e = first; e && i < count; e = wxhtresSearchKeyGetNext(e), ++i) {
        const wxtx &key = *wxhtresSearchKeyGetKey(e);
        int32_t match = -1;
        for (uint32_t j = 0; j < existing; ++j)
            if (x_Same(nodes[j]->key, key)) {
                match = static_cast<int32_t>(j);
                break;
            }
        if (match >= 0) {
            if (marks[match]) {
                x_Dup(key);
                last = kEntryExists;
                continue;
            }
            marks[match] = 1;
            continue;
        }
        const int r = x_Enter(doc, key);
        if (r < 0) break;
        if (r == 0) last = kEntryExists;
    }
    // Unmarked old keys leave the index and the list.
    for (wxcaSkNodeT **at = &doc->searchKeyList; *at;) {
        wxcaSkNodeT *n = *at;
        // Stays -1 for a node entered by this call, which is how new keys survive the sweep.
        int32_t idx = -1;
        for (uint32_t j = 0; j < existing; ++j)
            if (nodes[j] == n) idx = static_cast<int32_t>(j);
        if (idx >= 0 && !marks[idx]) {
            *at = n->next;
            x_Unindex(doc, n);
            x_FreeNode(n);
            --doc->nSearchKey;
        } else {
            // Advances only past a kept node; after a removal the same link already points at the
            // next candidate.
            at = &n->next;
        }
    }
    wxmmFreeCtxF(tmp, 0, WXMM_COMMENT);
    return last;
}

void SearchKeyStatsXCkpt(void)
{
    if (!searchKeyHashTable) return;
    const uint32_t init = wxuthiGetBestInitSize(searchKeyHashTable);
    const uint32_t ptr = wxuthiGetBestPointerArraySize(searchKeyHashTable);
    if (!init || !ptr) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, init, wxdgasrtUInt, ptr, wxdgasrtEnd);
        return;
    }
    // The running table keeps its size; the new figures serve the next wxcaskiInit.
    if (init != wxcaSkStats.BestInitSize || ptr != wxcaSkStats.BestPtrArrSize) {
        wxcaSkStats.BestInitSize = init;
        wxcaSkStats.BestPtrArrSize = ptr;
    }
}

uint32_t wxcaskiFindDocs(const wxtx *key, wxcaDocT **out, uint32_t max)
{
    if (!searchKeyHashTable) return 0;
    uint32_t count = 0;
    wxuthiRecordIterator *it = wxuthiLookupRecordIterator(searchKeyHashTable, key, &count);
    if (!it) return 0;
    uint32_t i = 0;
    for (void *r = wxuthiRecordIteratorFirst(it); r && i < max; r = wxuthiRecordIteratorNext(it)) out[i++] = static_cast<wxcaDocT *>(r);
    wxuthiRecordIteratorRelease(it);
    // This is the count the lookup reported, not the number written: with 7 documents and a max of
    // 4, out gets 4 entries and the result is 7.
    return count;
}
