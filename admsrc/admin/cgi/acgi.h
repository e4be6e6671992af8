// incomplete: the administration interface is not built yet.  This is the
// least of its framework that the administration server calls: the growing
// text buffer its operations report into, the three page templates of the
// start and stop answers, the query-text pairs, and the in-process request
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

// Appends the named template filled with the argument text: 1, or 0 for
// a template the interface does not have ("CGA.Blank.html",
// "CGA.SuccessAserv.html" and "CGA.Error.html" are known).
int  ACGI_SBAppendTemplate(ACGI_SB *sb, const char *name, const char *argument);

// One decoded name=value pair of a query text.
struct ACGI_NVPair {
    char *name;
    char *value;
};
// Splits a text of pairs joined by "&" ("+" a blank, %XX escapes decoded)
// into *pairs; the number of pairs.
int32_t     ACGI_QueryString2NVPairs_x(const char *text, ACGI_NVPair **pairs);
// The value of the first pair of the name (compared exactly), or null.
const char *ACGI_GetParamValue(const char *name, const ACGI_NVPair *pairs, int32_t count);
void        ACGI_FreeNVPairs(ACGI_NVPair *pairs, int32_t count);

// Runs one administration request in this process: reads it from the CGI
// environment and writes a CGI response to standard output.
void ACGI_ProcessRequest(void);

}  // namespace marlposta

#endif
