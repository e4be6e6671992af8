// Internals shared by the XML utilities' source files.
#ifndef WXXMLINT_H
#define WXXMLINT_H

// Lets the access callbacks of this thread open one plain file: the next
// name they are asked for that is not a built-in document (the document
// that XMLUTL_ParseXML reads; it is always the first source opened);
// false withdraws the permission.  Without it every name that is
// not a built-in document is refused, so a document can never pull in a
// local file through an external entity or subset.
void wxxmlAllowDocumentFile(bool allow);
// The errno of the last open of the document file on this thread that
// failed, 0 when it was opened (or not tried): why a document cannot be
// read.
int wxxmlDocumentOpenErrno(void);

#include <cstddef>

#include "vek.h"

// Memory of the parser contexts made here: blocks of the memory context
// given at creation.
void *wxxmlAllocMemCB(void *ctx, size_t size);
void  wxxmlFreeMemCB(void *ctx, void *block);
extern const VezMemCallbacks vezMemCallbacks_wxxmlparse;

#endif
