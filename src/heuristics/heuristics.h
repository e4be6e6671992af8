// Heuristics: the validity of documents without explicit expiry.
// INCOMPLETE: only the start-up step exists; the settings' range checks
// and the decisions grow here in place.
#ifndef HEURISTICS_H
#define HEURISTICS_H

// 0, or 305 when a heuristics setting is out of range.
int Heuristics_Init(void);

#endif
