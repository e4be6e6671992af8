// Internal steps of the brigade library shared by its files.
#ifndef WXBR_INT_H
#define WXBR_INT_H

#include "wxbr.h"

// The library's memory context for buffer definitions (null while stopped).
wxmmCtx *wxbriBufDefCtx(void);
// The indentation of the pipeline dumps.
extern int32_t wxplDumpIndent;
// Buffer definitions alive now (made and not yet freed).
extern int64_t wxbriLiveBufDefs;

// The next vector handle of the context's counter.
uint32_t wxbriNextHandle(wxbrCtxT *ctx);
// A new zeroed vector of n slots in memCtx with the next handle of ctx.
wxbrBktVecT *wxbriNewVec(wxbrCtxT *ctx, wxmmCtx *memCtx, uint32_t n, wxbrBrigadeT *owner);
// Frees a vector (magic -1), clearing the owner's handle guess.
void wxbriFreeVec(wxbrBrigadeT *b, wxbrBktVecT *v);
// Gives v a handle used by no other vector of b's chain when it shares
// one (possible once the process-wide counter has wrapped); the buckets of
// a renumbered vector lose their handles.
void wxbriUniqueHandle(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBktVecT *v);
// The last vector of the chain, and the vector before v (null for the first).
wxbrBktVecT *wxbriLastVec(wxbrBrigadeT *b);
wxbrBktVecT *wxbriPrevVec(wxbrBrigadeT *b, wxbrBktVecT *v);
// Last-bucket repair: pLastBucket from the last vector holding a bucket,
// freeing the empty vectors after it.
void wxbriRepairLast(wxbrBrigadeT *b);
// Drops one reference of a definition, releasing it at 0.
void wxbriUnref(wxbrBufDefT *d);
// Releases the buffer and frees the definition.
void wxbriReleaseBufDef(wxbrBufDefT *d);
// Removal steps 1 to 4 (reference, totals, list, high-water mark); the
// last-bucket step is the caller's.
void wxbriRemoveBucket(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBktVecT *v, wxbrBucketT *k);
// The whole removal, with the last-bucket step.
void wxbriDestroyBucket(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBucketT *k);
// Creates a bucket at the position; *anchorOut (when given) receives the
// anchor's address afterwards (a regrown vector moves it).
wxbrBucketT *wxbriCreateBucket(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBucketT *anchor, wxbrBufDefT *def, char *base,
                               char *start, uint32_t len, uint32_t posOpts, wxbrBucketT **anchorOut);
// Copies a vector block into a new block of memCtx for brigade b (fresh
// handle, buckets without handles, references raised).
wxbrBktVecT *wxbriCopyVec(wxbrCtxT *ctx, wxmmCtx *memCtx, wxbrBrigadeT *b, wxbrBktVecT *src);
// Byte totals: n added to (or taken from) bucket, vector, brigade, context.
void wxbriAddLen(wxbrCtxT *ctx, wxbrBrigadeT *b, wxbrBktVecT *v, int64_t n);

#endif
