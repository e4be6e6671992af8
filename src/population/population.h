// Population: whether and under which key a fetched response is cached.
// INCOMPLETE: only the start-up step exists; the decisions grow here in
// place.
#ifndef POPULATION_H
#define POPULATION_H

// 0 (non-zero would fail the start).
int Population_Init(void);

#endif
