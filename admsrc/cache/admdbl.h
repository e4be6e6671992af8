// Document buffer lists of the administration server: the body container
// of a drafted response, a response record and a chain of data buffers,
// each in a memory context of its own, shared by reference count.  A list
// must not be released while its request is still sending: the gather
// write refers to its buffers in place.  The cache server's list of the
// same name (cache/wxca.h) is the store's stored record with a body
// brigade, versions and page-assembly state; this one is a plain response
// record that only the drafting fills, and its creation answers 1 or 0.
#ifndef ADMDBL_H
#define ADMDBL_H

#include <cstdint>

#include "http/wxht.h"

namespace marlposta {

// One data buffer: the body bytes follow the two fields.
struct DocumentBufferT {
    DocumentBufferT *next;
    int32_t          length;
    char             data[];
};
enum : uint32_t { DocumentBufferHeaderSize = 12 };

struct DocumentBufferList {
    wxmmCtx         *metadataCtx;   // the record and its response record
    wxmmCtx         *contentsCtx;   // the data buffers
    wxhtresT        *response;
    int32_t          refCount;
    uint32_t         standalone;
    int64_t          creationTimeStamp;
    int64_t          populationTimestamp;
    int64_t          responseTimestamp;
    int64_t          expirationTimestamp;
    int64_t          removalTimestamp;
    int32_t          httpContentLengthBeforeCompression;
    uint32_t         bodyEncoded;
    int32_t          numDataBuffer;
    DocumentBufferT *firstDataBuffer;
    uint32_t         isSmallDocument;
    // The page-assembly area, which nothing in the administration server
    // reads: the surrogate features and the assembly state.
    uint32_t         surrogateFeatures;
    void            *assemblyState;
    uint32_t         assemblyCount;
};

// 1 with the new list in *out, 0 when the record or its response record
// cannot be made.
int     Cache_DocumentBufferListInit(DocumentBufferList **out);
// Drops one reference; the list is freed at none.  The references left.
int32_t Cache_ReleaseDocumentBufferList(DocumentBufferList *list);
// Puts the body into the list's chain, each buffer full but the last, in
// buffers of the configured size (the small size for a short body).
void    Cache_DocumentBufferListSetBody(DocumentBufferList *list, const char *body, uint32_t len);

}  // namespace marlposta

#endif
