// Regular expressions.
// INCOMPLETE: the pattern compiler and matcher come later; the start and
// stop hooks do nothing yet.
#include "utl/wxut.h"

void wxreStartup(void) {}

void wxreShutdown(void) {}
