// Secure caching's own calls between its files.
#ifndef WXSC_INT_H
#define WXSC_INT_H

#include "wxsc.h"

// A principal's group entries (null-terminated, null until known), its
// name, and the user-group slot of a name.
wxscUGEntryT *const *wxscUGMemberships(const wxscUGEntryT *e);
const char *wxscUGName(const wxscUGEntryT *e);
uint64_t    wxscUGSlot(const char *name);

#endif
