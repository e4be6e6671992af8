// Population's start-up step.  The decisions, whether and under which key
// a fetched response is cached, are the cache store's (the Population_
// calls of cache/wxca.h).
#ifndef POPULATION_H
#define POPULATION_H

// 0 (non-zero would fail the start).
int Population_Init(void);

#endif
