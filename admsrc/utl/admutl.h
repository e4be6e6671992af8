// The administration server's utilities are the runtime library's
// (utl/wxut.h, string/wxstr.h): its pools, lists, trees, text pools and
// string helpers, which this header brings to its includers.
#ifndef ADMUTL_H
#define ADMUTL_H

#include "string/wxstr.h"
#include "utl/wxut.h"

#endif
