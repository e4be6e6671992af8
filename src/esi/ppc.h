// Page assembly: ESI parsing of fetched pages and their assembly from
// cached and fetched fragments.
// INCOMPLETE: only the start-up step exists; the internal 304 response,
// the partial-page error pages, the parser and the assembly grow here in
// place.
#ifndef PPC_H
#define PPC_H

// 0 when page assembly started; non-zero fails the start.
int PPC_Init(void);

#endif
