// Shared fixture pieces of the brigade tests: start-up, a structural check
// of every invariant of a brigade, its bytes, and external buffers that
// count their releases.
#ifndef BRIGADE_CHECK_H
#define BRIGADE_CHECK_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "pipeline/wxbr_int.h"

namespace brtest {

// Gives the brigade tests a one-time start-up, a consistency check, readers for the contents, and
// heap buffers whose releases can be counted. Check walks the vector chain and the slot lists
// through the raw records, adds up lengths and counts itself and compares them with the stored
// totals. Buckets and Bytes use the public walk instead. ExternPool::Free is meant to be given to
// a buffer definition as its free function, and Freed then shows how often a buffer was released.
inline void Start()
{
    static bool done = false;
    if (done) return;
    done = true;
    wxmmInit();
    wxbrBrigadeStartup();
    if (!globalBrigadeCtx) globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
}

// Every invariant of a brigade's records; the first broken one is named.
inline ::testing::AssertionResult Check(wxbrBrigadeT *b)
{
    using ::testing::AssertionFailure;
    if (!b || b->nMagic != WXBR_MAGIC_BRIGADE) return AssertionFailure() << "brigade magic";
    uint64_t len = 0, actv = 0, temp = 0;
    wxbrBucketT *lastTail = nullptr;
    std::set<uint32_t> handles;
    bool handleVecSeen = b->pHandleBktVec == nullptr;
    uint32_t nvec = 0;
    for (wxbrBktVecT *v = b->pBktVec; v; v = v->pNext) {
        if (++nvec > 100000) return AssertionFailure() << "vector chain loops";
        if (v->nMagic != WXBR_MAGIC_BKTVEC) return AssertionFailure() << "vector magic";
        if (v->pBrigade != b) return AssertionFailure() << "vector owner";
        if (v->nHandle == 0 || v->nHandle > wxbrMaxVecHandle) return AssertionFailure() << "vector handle range";
        // The set spans the whole walk, so a chain that loops back is caught here too, at the
        // first vector met twice.
        if (!handles.insert(v->nHandle).second) return AssertionFailure() << "two vectors with handle " << v->nHandle;
        if (v == b->pHandleBktVec) handleVecSeen = true;
        uint64_t vlen = 0, vactv = 0, vtemp = 0;
        int32_t prev = -1;
        for (int32_t i = v->qHead; i >= 0;) {
            // The index is tested before wxbrVecSlot uses it, and counting inside the condition
            // bounds a slot list that loops.
            if (static_cast<uint32_t>(i) >= v->nBucketsAlloc || ++vactv > v->nBucketsAlloc)
                return AssertionFailure() << "list index " << i;
            wxbrBucketT *k = wxbrVecSlot(v, i);
            if (k->nMagic != WXBR_MAGIC_BUCKET || k->qCurr != i) return AssertionFailure() << "slot " << i;
            if (k->Flags & WXBR_BUCKET_FLAG_DELETED) return AssertionFailure() << "deleted slot in list " << i;
            if (k->qPrev != prev) return AssertionFailure() << "qPrev of slot " << i;
            if (static_cast<uint32_t>(i) >= v->nBucketsUsed) return AssertionFailure() << "slot above the mark " << i;
            // The vector handle sits above the low 16 bits and the slot index is added: slot 2 of
            // vector 3 has 3 * 65536 + 2 = 196610. A bucket whose handle is still zero passes.
            if (k->nHandle && k->nHandle != (v->nHandle << 16) + static_cast<uint32_t>(i))
                return AssertionFailure() << "bucket handle of slot " << i;
            if (k->pBufDef) {
                vtemp++;
                if (k->pBufDef->nMagic != WXBR_MAGIC_BUFDEF || k->pBufDef->nRefCnt <= 0)
                    return AssertionFailure() << "buffer definition of slot " << i;
            }
            vlen += k->nDataLen;
            prev = i;
            i = k->qNext;
        }
        // prev is still -1 after an empty list, so an empty vector must have qTail -1.
        if (prev != v->qTail) return AssertionFailure() << "qTail";
        uint32_t inUse = 0;
        // Covers all allocated slots, so one that was never used must also carry the deleted flag,
        // and a slot neither listed nor deleted shows up as a difference.
        for (uint32_t i = 0; i < v->nBucketsAlloc; i++)
            if (!(wxbrVecSlot(v, static_cast<int32_t>(i))->Flags & WXBR_BUCKET_FLAG_DELETED)) inUse++;
        if (inUse != vactv) return AssertionFailure() << "slots in use " << inUse << " listed " << vactv;
        if (vlen != v->nDataLen || vactv != v->nNumActvBuckets || vtemp != v->nNumTempBuckets)
            return AssertionFailure() << "vector totals " << v->nDataLen << "/" << vlen << " " << v->nNumActvBuckets
                                      << "/" << vactv << " " << v->nNumTempBuckets << "/" << vtemp;
        // Empty vectors are passed over, so lastTail ends as the tail of the last vector that
        // holds a bucket, or null if none does.
        if (v->nNumActvBuckets) lastTail = wxbrQueueFetchTail(v);
        len += vlen;
        actv += vactv;
        temp += vtemp;
    }
    if (len != b->nDataLen || actv != b->nNumActvBuckets || temp != b->nNumTempBuckets)
        return AssertionFailure() << "brigade totals " << b->nDataLen << "/" << len << " " << b->nNumActvBuckets << "/"
                                  << actv << " " << b->nNumTempBuckets << "/" << temp;
    if (b->pLastBucket && b->pLastBucket != lastTail) return AssertionFailure() << "pLastBucket is not the last bucket";
    if (!handleVecSeen) return AssertionFailure() << "pHandleBktVec outside the chain";
    return ::testing::AssertionSuccess();
}

// The bytes of each bucket in brigade order, by the public walk.
inline std::vector<std::string> Buckets(wxbrCtxT *ctx, wxbrBrigadeT *b)
{
    // The bytes are copied by nDataLen, so zero bytes survive and a zero-length bucket still
    // yields an entry.
    std::vector<std::string> out;
    for (wxbrBucketT *k = wxbrGetBucketF(ctx, b, nullptr, nullptr, WXBR_GET_FIRST, WXMM_COMMENT); k;
         k = wxbrGetBucketF(ctx, b, k, nullptr, WXBR_GET_NEXT, WXMM_COMMENT))
        out.emplace_back(k->pData, k->nDataLen);
    return out;
}

inline std::string Bytes(wxbrCtxT *ctx, wxbrBrigadeT *b)
{
    std::string s;
    for (const std::string &p : Buckets(ctx, b)) s += p;
    return s;
}

// External buffers from the system heap that count their releases.
struct ExternPool {
    // A static inside an inline member function is one map for the whole program, whichever source
    // files include this header.
    static std::map<void *, int> &Freed()
    {
        static std::map<void *, int> m;
        return m;
    }
    static void Free(void *p)
    {
        Freed()[p]++;
        std::free(p);
    }
    static char *Make(const std::string &bytes)
    {
        // malloc(0) may return null, so an empty string still gets one byte.
        char *p = static_cast<char *>(std::malloc(bytes.size() ? bytes.size() : 1));
        if (!bytes.empty()) memcpy(p, bytes.data(), bytes.size());
        // malloc can hand out an address freed earlier, whose old count is still in the map.
        Freed()[p] = 0;
        return p;
    }
};

}  // namespace brtest

#endif
