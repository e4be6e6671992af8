// Built-in documents preloaded at start.
// INCOMPLETE: error pages, the ping page and the service-availability pages
// are preloaded once the cache store exists.
#include "wxmn.h"

int wxfspreseed_Load(void) { return 1; }
