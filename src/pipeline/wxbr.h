// Body buffers: brigades of reference-counted buffers, and the pipeline
// engine that runs body processors over them.
// INCOMPLETE: the brigade library's start and stop and its context exist;
// brigades, buckets, bucket vectors and the pipeline engine grow here in
// place.
#ifndef WXBR_H
#define WXBR_H

#include <cstdint>

#include "memmgr/wxmm.h"

// A brigade context: process-wide totals of the brigades counted in it.
struct wxbrCtxT {
    uint32_t nMagic;            // 0xaced9876
    uint32_t Flags;
    uint32_t nNumActvBrigades;
    uint32_t nDataLen;
    uint32_t nHandle;           // bucket-vector handle counter, 1 to 61440
    uint32_t nPipeType;
    void    *pParent;
};

// The process-wide brigade context passed to every brigade call.
extern wxbrCtxT *globalBrigadeCtx;

void      wxbrBrigadeStartup(void);
void      wxbrBrigadeShutdown(void);
// A new zeroed context with its magic, in the memory context.
wxbrCtxT *wxbrCreateCtxF(wxmmCtx *memCtx, uint32_t flags, wxmmAllocComment c);

// The pipeline engine.
void wxplPipelineStartup(void);
void wxplPipelineShutdown(void);

#endif
