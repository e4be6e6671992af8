// The page-assembly tag-info chain of a body list.
// INCOMPLETE: nothing is built until page assembly exists.
#include "wxbe.h"

int wxbeCreateTagInfoBrigade(wxcaDocBufListT *list, uint32_t flags)
{
    (void)list;
    (void)flags;
    return 0;
}
