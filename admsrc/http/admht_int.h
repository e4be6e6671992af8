// Inside the administration server's HTTP message library.
#ifndef ADMHT_INT_H
#define ADMHT_INT_H

#include "http/admht.h"

namespace marlposta {

// 1 when the n bytes are equal with ASCII letters folded; bytes of 128 and
// above compare exactly.
int admhtAsciiEqual(const char *a, const char *b, uint32_t n);
// A copy of the text in the context, NUL-terminated; an empty view for none.
wxtx admhtCopy(wxmmCtx *ctx, const char *text, uint32_t len);

}  // namespace marlposta

#endif
