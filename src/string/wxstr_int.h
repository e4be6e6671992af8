// Internals shared by the files of the string module.
#ifndef WXSTR_INT_H
#define WXSTR_INT_H

#include "wxstr.h"

// The host-key and URI buffers are process-wide: their users run on the
// MainService thread, or on the main thread while no MainService thread
// exists (start-up, clean-up).  Any other caller is an internal error.
void wxstrCheckBufferUser(int line, const char *file);

// Grows a process-wide result buffer to hold need bytes, at the memory
// manager's optimal size; never shrinks it.  The need is counted in 64
// bits: one past what a block can hold ends the process (wxmmRequestLen).
char *wxstrGrowBuffer(char **buf, uint32_t *size, uint64_t need);

// 1 when the name equals an entry of one of the four lists exactly.
int wxstrNameInLists(const char *name, uint32_t len, const wxstrNameList *l1, const wxstrNameList *l2,
                     const wxstrNameList *l3, const wxstrNameList *l4);
// 1 when any of the four lists is given.
int wxstrAnyList(const wxstrNameList *l1, const wxstrNameList *l2, const wxstrNameList *l3,
                 const wxstrNameList *l4);

// Configuration read by this module.
// The default site's host key; 0 when no default site is configured.
int wxstrCfgDefaultSiteHostKey(wxtx *out);
// TREATPARAMETERSASSET and SORTPARAMETERSBYNAMEONLY of the global caching
// rules (1 YES, 0 NO).
void wxstrCfgParamSortFlags(uint32_t *treatAsSet, uint32_t *byNameOnly);

#endif
