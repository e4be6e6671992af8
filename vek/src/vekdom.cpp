// The built-in DOM callback table.
#include "vekint.h"

// INCOMPLETE: filled with the DOM operations.
const XmlDomCb vekdomcb = {};
