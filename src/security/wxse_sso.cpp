// Single sign-on: both cookie caches are off, so every request is served
// as if single sign-on were not configured.
#include "wxse.h"

uint32_t wxssoAllDisabled = 1;
uint32_t wxssoEnabled = 0;
uint32_t wxssoGitEnabled = 0;
uint32_t wxssoGitOnly = 0;
uint32_t wxssoGitKnown = 0;

int wxssoSnoopReq(wxfeCtxT *conn)
{
    (void)conn;
    return 0;
}

int wxssoCacheServe(wxfeCtxT *conn)
{
    (void)conn;
    // With both caches off nothing restricts serving.
    return 1;
}

void wxssoProcResponse(wxbeCtxT *fetch) { (void)fetch; }

void wxssoCCDeref(wxssoCCTableT *table, wxssoCCEntryT *entry)
{
    (void)table;
    (void)entry;
}
