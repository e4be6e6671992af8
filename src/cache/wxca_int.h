// Cache store internals shared by its source files.
#ifndef WXCA_INT_H
#define WXCA_INT_H

#include <cstdint>

#include "wxca.h"

inline constexpr uint32_t wxcaOwnerSlots = 101;

// The current tick of the statistics timer.
int64_t wxcaNow_x(void);
// The site number of a document's site for the statistics calls (-1 none).
int32_t wxcaSiteNo_x(const XMLCfg_SiteT *site);
// Adds to a statistics row, to the owner slot counters.
void    wxcaSlotDocs_x(uint64_t slot, int64_t delta);
void    wxcaSlotBytes_x(uint64_t slot, int64_t delta);
// Counts a body-buffer list made or freed.
void    wxcaCountList_x(int64_t delta);
// The rows 10, 8 and 9 of a document by its validation flags.
void    wxcaZkvRows_x(const wxcaDocT *doc, int64_t delta);
// Whether the search-key index exists.
int     wxcaskiEnabled_x(void);
// A printable text of bounded length for the log ("-" when empty).
inline int wxcaLogLen_x(const wxtx &t) { return t.len ? static_cast<int>(t.len) : 1; }
inline const char *wxcaLogPtr_x(const wxtx &t) { return t.len ? t.ptr : "-"; }

#endif
