// The administration server's XML parse entry points: every document
// context is made the same way (the event log as error reporter, memory
// from the memory manager, the built-in DTDs and schemas under
// "internal:///", a 32 KB input buffer with its block header).
#ifndef ADMXML_H
#define ADMXML_H

#include <cstdint>

struct VezCtx;
struct DezCtx;
struct VezNode;

namespace marlposta {

// Parse types.
enum : int32_t { XMLUTL_TypeParse = 0, XMLUTL_TypeDTD = 1, XMLUTL_TypeSchema = 2 };

// Parses the file into a new context, or null (13111 with the path, 13110,
// 13127, or 13128 with ". Error no: N" for a schema fault).  Type 2
// validates the document element against the built-in schemas and leaves
// the schema context in *schema for the caller (freed with DezTerminate);
// with schema null it validates with the process's kept schema context
// (XMLUTL_ValidateKept) instead of loading one for the call.
VezCtx *__XMLUTL_ParseXML(const char *path, int32_t type, DezCtx **schema);
// Checks the document element against the built-in schemas with the
// schema context this process keeps: loaded at its first use into the
// lifetime memory and reused until the process ends, so the server loads
// it once when it reads its configuration at start and every CGI child
// inherits it loaded.  A call made while another thread of the process
// validates with it loads a context of its own for that call.  1 when the
// document is valid; 0 after 13127 (no schema context) or 13128 (with
// name; also for a document without an element).
int XMLUTL_ValidateKept(VezCtx *doc, const char *name);
// Puts into the document the default and fixed values of the built-in
// schemas that a validation would insert, checking nothing, with the same
// kept context: for an edit whose written text is validated.  1 when
// done; 0 after 13127 or 13128 (with name) as above.
int XMLUTL_FillDefaultsKept(VezCtx *doc, const char *name);
// Whether the file parses and passes the built-in schemas, checked with
// the kept context as __XMLUTL_ParseXML with type 2 and no schema does,
// with the same events.  The text is checked on the validator's event
// stream while it is read: no tree is built for it.  1 when valid.
int XMLUTL_FileValidatesKept(const char *path);
// What made a file invalid, as far as the schema code tells it: its
// message number (0 when the text is not well formed or could not be
// checked), the element and attribute whose value broke a rule, and the
// rule's bound (a length, a number of digits, a minimum or a maximum,
// inclusive unless limitExclusive);
// each "" when unknown.  ASCII only, never the value itself.
struct XMLUTL_InvalidT {
    uint32_t number;
    char     element[66];
    char     attribute[66];
    char     limit[66];
    uint32_t limitExclusive;   // the bound is not itself allowed
};
// XMLUTL_FileValidatesKept, with why (when given) filled in for an invalid
// file.
int XMLUTL_FileValidatesKeptWhy(const char *path, XMLUTL_InvalidT *why);
// Parses a document held in memory into ctx, or into a new context when
// ctx is null; type 1 validates against the DTD, type 2 does not validate
// here.  The context, or null after 13112 (a given context is reset for
// the next document, a new one freed).
VezCtx *__XMLUTL_ParseXMLBuffer(VezCtx *ctx, const char *buffer, int32_t length, int32_t type);
// The parser's error handler: 13109 with the name, number and message.
void    ReportVezError_x(void *name, const char *message, uint32_t errNo);

}  // namespace marlposta

#endif
