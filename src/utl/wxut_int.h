// Internal helpers shared by the files of the utilities module.
#ifndef WXUT_INT_H
#define WXUT_INT_H

#include "diagnostics/wxdg.h"

// Assertion with an optional list of typed parameters.
#define WXUT_ASSERT(cond, ...) \
    do { if (!(cond)) wxdgasrt(__LINE__, __FILE__ __VA_OPT__(,) __VA_ARGS__, wxdgasrtEnd); } while (0)

#endif
