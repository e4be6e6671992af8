// The request's preferences per dimension (media types, languages,
// charsets, encodings) over every known type, the choice among variants
// of a document, and entity-tag comparison for conditional requests.
#ifndef ADM_ACCEPT_H
#define ADM_ACCEPT_H

#include <cstdint>

struct wxhtreqT;
struct wxhthdrItemT;

namespace marlposta {

enum : uint32_t { AcceptKindMime = 0, AcceptKindLanguage = 1, AcceptKindCharset = 2, AcceptKindEncoding = 3 };
enum : uint32_t { AcceptQualityOne = 10000, AcceptNoLimit = 0xffffffffu };

// One dimension: the ids of every type of the kind with the request's
// quality x 10000 for each, the media types' size limits ("mxb") and how
// precisely the range that set a quality named the type.  The per-entry
// arrays lie in one block: ids, qualities, specificity, size limits.
struct AcceptArray {
    uint32_t *ids;
    uint32_t *qualities;
    uint32_t *sizeLimits;    // media types only
    uint32_t *specificity;
    int32_t   count;
    uint32_t  kind;
};

// A candidate document: a record of the document tree, of which
// negotiation reads the size and the four type ids (-99 none).
struct FileScan;

// 1, or 0 when the block cannot be had (the array is then disposed).
int  AcceptArray_Init(AcceptArray *array, int32_t count, uint32_t kind);
void AcceptArray_Dispose(AcceptArray *array);
// The quality an array holds for a type id (0 for an id it does not list).
uint32_t AcceptArray_Quality(const AcceptArray *array, int32_t id);
// One header into its array: 1 taken, 0 malformed.  The values a
// malformed header wrote stay but are not consulted.
int  AcceptArray_ParseMIMEHeader(AcceptArray *array, wxhtreqT *request, wxhthdrItemT *header);
int  AcceptArray_ParseLangHeader(AcceptArray *array, wxhtreqT *request, wxhthdrItemT *header);
int  AcceptArray_ParseCharHeader(AcceptArray *array, wxhtreqT *request, wxhthdrItemT *header);
int  AcceptArray_ParseEncdHeader(AcceptArray *array, wxhtreqT *request, wxhthdrItemT *header);

// The chosen candidate's index, or -1 when none is acceptable; every
// Accept header of the request is applied to the four arrays first.
// varies: whether neighbouring candidates differ in each dimension;
// single: the only candidate is acceptable before charset and encoding.
int32_t x_ComputeFileChoice(AcceptArray arrays[4], wxhtreqT *request, const FileScan *const *candidates,
                            uint32_t count, uint8_t varies[4], uint8_t *single);
// The score of one candidate under arrays whose kinds are usable as
// flagged (0 rejected).
uint64_t x_ScoreFileChoice(const AcceptArray arrays[4], const uint8_t usable[4], const FileScan *candidate);

// Entity tags: strong comparison needs two strong tags byte-equal, weak
// comparison drops a leading "W/" from each.
int x_CompareETags(const char *a, const char *b, int strong);
// 1 when the request may proceed against the document's tag; otherwise 0
// with 412 (If-Match failed, If-None-Match matched on another method
// than GET or HEAD) or 304 (If-None-Match matched on GET or HEAD).
int Content_EntityTagsMatch(wxhtreqT *request, const char *tag, int strong, uint32_t *status);

}  // namespace marlposta

#endif
