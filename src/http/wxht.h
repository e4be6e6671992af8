// HTTP messages: the header tables, request and response records, URLs,
// the inter-cache control header and character-set conversion.
// INCOMPLETE: the start-up hooks and the URL record's parse exist; the
// message records, parsers and builders grow here in place.
#ifndef WXHT_H
#define WXHT_H

#include <cstdint>

#include "string/wxstr.h"

// A parsed absolute http or https URL, or a path-absolute request URI.
// Every view points into the parsed text; nothing is NUL-terminated.
struct wxhturlT {
    uint32_t parsed;        // 0 until a parse succeeds
    uint32_t fileExtDone;   // the file extension has been looked for
    uint32_t ssl;           // the scheme is https
    wxtx     whole;         // the text as given, leading blanks included
    wxtx     scheme;        // empty for a path-absolute URI
    wxtx     host;          // port included, IPv6 literal in brackets
    wxtx     absPath;
    wxtx     fileExt;
    wxtx     params;        // after ';' up to '?' or the end
    wxtx     query;         // after '?'
    wxtx     uri;           // absolute path, parameters and query as written
    wxtx     text;          // the text form, built once
    uint32_t computedLen;   // scheme + "://" + host + URI
    void    *request;       // the owning request record
};

// Marks the record as not parsed; 0.
int   wxhturlInit(wxhturlT *url);
// Parses the text in place: 1 parsed (also when it was parsed already), 0
// not an http or https URL nor a path-absolute URI.  With the flag an
// empty path becomes "/".
int   wxhturlParseF(wxhturlT *url, int emptyPathIsSlash, const wxtx *text);
// The ';' parameter part and the query: empty views when absent, null
// when the record is not parsed.
wxtx *wxhturlGetParams(wxhturlT *url);
wxtx *wxhturlGetQuery(wxhturlT *url);
// Splits a host text into host name and port text.  An IPv6 literal in
// brackets stays whole; without a ':' the port is empty with a null
// pointer; an empty text gives an empty host and port.
void  wxhturlParseHost(wxtx *name, wxtx *port, const wxtx *host);

// 0 when the national-language service started, 1 on failure.
int  NLS_Init(void);
// Builds the header-name lookup table by name length.
void wxhthdrInitDscByLenTab(void);
// Builds the Server token from the configured server-token style.
void wxhtresInit(void);
// Start hook of the inter-cache control header: 1.
int  icc_Init(void);

#endif
