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
enum : int32_t { XMLUTL_TypeDTD = 1, XMLUTL_TypeSchema = 2 };

// Parses the file into a new context, or null (13111 with the path, 13110,
// 13127, or 13128 with ". Error no: N" for a schema fault).  Type 2
// validates the document element against the built-in schemas and leaves
// the schema context in *schema for the caller (freed with DezTerminate).
VezCtx *__XMLUTL_ParseXML(const char *path, int32_t type, DezCtx **schema);
// Parses a document held in memory into ctx, or into a new context when
// ctx is null; type 1 validates against the DTD, type 2 does not validate
// here.  The context, or null after 13112 (a given context is reset for
// the next document, a new one freed).
VezCtx *__XMLUTL_ParseXMLBuffer(VezCtx *ctx, const char *buffer, int32_t length, int32_t type);
// The parser's error handler: 13109 with the name, number and message.
void    ReportVezError_x(void *name, const char *message, uint32_t errNo);
// Copies text into out (outSize bytes with the NUL) escaping " & ' < >:
// 0, or -1 when the output had to stop early; with outSize 0 a non-empty
// text gives -1.
int     XMLUTL_ConvertToXML(char *out, const char *text, uint32_t outSize);

}  // namespace marlposta

#endif
