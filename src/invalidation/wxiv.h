// Invalidation: invalidation requests on the invalidation port, their
// results, and their propagation to cluster members.
// INCOMPLETE: only the start-up steps exist; the request entry, the core,
// the parser and propagation grow here in place.
#ifndef WXIV_H
#define WXIV_H

// 1 when invalidation propagation started (called only when configured),
// 0 fails the start.
int gp_init(void);
// Non-zero when invalidation started, 0 fails the start.
int Invalidate_Init(void);

#endif
