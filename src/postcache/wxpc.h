// POST-body cache's start-up step.  The record table and its garbage
// collection are the cache store's (the wxpc calls of cache/wxca_dec.h).
#ifndef WXPC_H
#define WXPC_H

// Starts the POST-body cache (called only when configured).
void wxpcInit(void);

#endif
