// Object pools (fixed-size objects constructed once and reused, in chunks
// of about 8 KB) and bit maps (numbered bits with a count of those set).
#ifndef WXOP_H
#define WXOP_H

#include <cstddef>
#include <cstdint>

#include "threading/wxtd.h"

struct wxmmCtx;

// ---- Object pools ---------------------------------------------------------

typedef void (*wxopObjFn)(void *userData, void *obj);

struct wxopParams {
    wxmmCtx  *pCtx;          // holds the pool record and its chunks
    void     *pUserData;     // handed to the constructor and destructor
    uint64_t  objSize;
    uint32_t  initCount;
    uint32_t  minPerChunk;
    uint32_t  kept;          // stored by the pool, not used
    wxopObjFn construct;     // once per object of a new chunk, or null
    wxopObjFn destruct;      // per free object when the pool goes, or null
};

// A chunk: this 32-byte header, then its slots.  A slot is a 16-byte
// header followed by the object handed out.
struct wxopSlot {
    uint32_t  index;       // within the chunk
    uint32_t  pad;
    wxopSlot *pNextFree;
};

struct wxopChunk {
    uint32_t   nFree;
    uint32_t   pad;
    wxopSlot  *pFreeHead;
    wxopChunk *pNext;      // the pool's chunk list
    wxopChunk *pPrev;
};

struct wxop {
    wxmmCtx   *pCtx;
    void      *pUserData;
    wxopChunk *pFirst;       // chunk list, oldest first
    wxopChunk *pLast;
    uint64_t   objSize;
    uint64_t   chunkSize;    // bytes
    uint32_t   minPerChunk;
    uint32_t   kept;
    uint32_t   perChunk;
    uint32_t   nFree;
    uint32_t   nTotal;
    wxopObjFn  construct;
    wxopObjFn  destruct;
    wxtdMutexT mutex;
};

// Sizes of the chunk and slot headers.
enum { WXOP_CHUNK_HDR = 32, WXOP_SLOT_HDR = 16 };

wxop *wxopCreate(const wxopParams *params);
// A free object; a chunk is added when none is free.
void *wxopGet(wxop *pool);
// Returns the object to its chunk's free list as it is.
void  wxopRel(wxop *pool, void *obj);
// Returns n objects at once, under one hold of the pool's mutex.
void  wxopRelMany(wxop *pool, void *const *objs, uint32_t n);
// Destructs the free objects and frees the chunks and the pool record.
void  wxopTerm(wxop *pool);

// ---- Bit maps -------------------------------------------------------------

struct wxmmBitMap {
    uint32_t  size;       // bits
    uint32_t  setCount;   // bits that are 1
    uint32_t *pWords;     // size / 32 + 1 words right behind the header
};

wxmmBitMap *wxmmBitMapCreate(wxmmCtx *ctx, uint32_t bits);
void        wxmmBitMapDelete(wxmmBitMap *map);
void        wxmmBitMapSet(wxmmBitMap *map, uint32_t bit);
void        wxmmBitMapClear(wxmmBitMap *map, uint32_t bit);
int         wxmmBitMapTest(const wxmmBitMap *map, uint32_t bit);
int         wxmmBitMapIsAllSet(const wxmmBitMap *map);
uint32_t    wxmmBitMapSize(const wxmmBitMap *map);
uint32_t    wxmmBitMapSetCount(const wxmmBitMap *map);

#endif
