// Secure caching: protected repository content cached per user and group.
// INCOMPLETE: only the start-up step exists; the authentication tables,
// the fetchers and the access decisions grow here in place.
#ifndef WXSC_H
#define WXSC_H

// 0 when secure caching started (or is not used); non-zero fails the start.
int wxscInitAuthModule(void);

#endif
