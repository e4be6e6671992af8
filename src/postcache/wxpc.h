// POST-body cache.
// INCOMPLETE: only the start-up step exists; the record table and its
// garbage collection grow here in place.
#ifndef WXPC_H
#define WXPC_H

// Starts the POST-body cache (called only when configured).
void wxpcInit(void);

#endif
