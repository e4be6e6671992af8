// incomplete: the administration interface is not built yet.  This is the
// least of its framework that the administration server calls: the growing
// text buffer its operations report into, and the in-process request
// entry, which answers every request with a page saying that the interface
// is not yet built.
#ifndef ACGI_H
#define ACGI_H

#include <cstdint>

namespace marlposta {

// A growing text buffer; data is always NUL-terminated once initialised.
struct ACGI_SB {
    char    *data;
    uint32_t size;     // allocated bytes
    uint32_t length;   // text length
};

void ACGI_SBInit(ACGI_SB *sb);
void ACGI_SBFree(ACGI_SB *sb);
void ACGI_SBAppendString(ACGI_SB *sb, const char *text);
void ACGI_SBAppendFormatString(ACGI_SB *sb, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Runs one administration request in this process: reads it from the CGI
// environment and writes a CGI response to standard output.
void ACGI_ProcessRequest(void);

}  // namespace marlposta

#endif
