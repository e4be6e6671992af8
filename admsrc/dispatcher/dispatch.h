// The administration server's code finds its own dispatcher under the
// include of the cache server's (its own folder comes first in its
// include path), so that every caller in it queues to the one Dispatch
// thread of the administration server.
#include "dispatcher/admdispatch.h"
