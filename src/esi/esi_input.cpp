// Body input of the ESI scanner: the body as chunks, one per bucket, and
// the walk over a brigade that feeds them.
#include "esi_int.h"
#include "pipeline/wxbr.h"

void PPC_InputInit(PPC_Input *in, wxmmCtx *memCtx)
{
    in->chunks = nullptr;
    in->count = 0;
    in->cap = 0;
    in->total = 0;
    in->memCtx = memCtx;
    in->room = nullptr;
}

void PPC_InputInitIn(PPC_Input *in, wxmmCtx *memCtx, PPC_Chunk *room, int32_t cap)
{
    PPC_InputInit(in, memCtx);
    if (!room || cap <= 0) return;
    in->chunks = in->room = room;
    in->cap = cap;
}

int PPC_InputAddChunk(PPC_Input *in, const char *data, int32_t len, void *bucket)
{
    if (len <= 0 || !data) return 0;
    if (len > INT32_MAX - in->total) return -1;
    if (in->count == in->cap) {
        const int32_t cap = in->cap ? in->cap * 2 : 16;
        auto *n = static_cast<PPC_Chunk *>(
            wxmmMallocF(in->memCtx, cap * static_cast<int32_t>(sizeof(PPC_Chunk)), nullptr, WXMM_COMMENT));
        if (!n) return -1;
        for (int32_t i = 0; i < in->count; i++) n[i] = in->chunks[i];
        if (in->chunks && in->chunks != in->room) wxmmFreeF(in->chunks, WXMM_COMMENT);
        in->chunks = n;
        in->cap = cap;
    }
    in->chunks[in->count++] = PPC_Chunk{data, len, in->total, bucket};
    in->total += len;
    return 0;
}

int PPC_InputFromBrigade(PPC_Input *in, wxbrBrigadeT *brigade)
{
    if (!brigade) return 0;
    for (wxbrBucketT *b = wxbrGetBucketF(globalBrigadeCtx, brigade, nullptr, nullptr, wxbrBktFirst, WXMM_COMMENT); b;
         b = wxbrGetBucketF(globalBrigadeCtx, brigade, b, nullptr, wxbrBktNext, WXMM_COMMENT)) {
        if (PPC_InputAddChunk(in, b->pData, static_cast<int32_t>(b->nDataLen), b) != 0) return -1;
    }
    return 0;
}

int32_t PPC_InputChunkAt(const PPC_Input *in, int32_t offset)
{
    int32_t lo = 0, hi = in->count - 1;
    while (lo < hi) {
        const int32_t mid = (lo + hi + 1) / 2;
        if (in->chunks[mid].start <= offset) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

int PPC_InputByte(const PPC_Input *in, int32_t offset)
{
    if (offset < 0 || offset >= in->total) return 0;
    const PPC_Chunk &c = in->chunks[PPC_InputChunkAt(in, offset)];
    return static_cast<unsigned char>(c.data[offset - c.start]);
}

int32_t PPC_XmlEntity(const PPC_Input *in, int32_t at, int32_t last, char *out)
{
    struct Row { const char *name; char c; };
    static const Row kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const Row &r : kEntities) {
        int32_t n = 0;
        while (r.name[n] && at + n <= last && PPC_InputByte(in, at + n) == static_cast<unsigned char>(r.name[n])) ++n;
        if (r.name[n] == 0) {
            *out = r.c;
            return n;
        }
    }
    return 0;
}
