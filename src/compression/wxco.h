// Compression: the pool of gzip compression contexts.
// INCOMPLETE: only the start-up hook exists; the pool, the compression
// operations and their statistics grow here in place.
#ifndef WXCO_H
#define WXCO_H

// Builds the pool of gzip compression contexts.
void wxCompressContextInit(void);

#endif
