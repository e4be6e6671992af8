// Cookie cache: single-sign-on cookies of SSL client connections.
// INCOMPLETE: only the start-up check exists; the index and its garbage
// collection grow here in place.
#ifndef WXCC_H
#define WXCC_H

// 0 when the cookie cache started; 2 (message 17112) when no client port
// uses SSL, which fails the start.
int wxccInit(void);

#endif
