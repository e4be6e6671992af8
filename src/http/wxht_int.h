// Internal helpers shared by the HTTP message files.
#ifndef WXHT_INT_H
#define WXHT_INT_H

#include "wxht.h"

// A view of a NUL-terminated literal or string.
inline wxtx wxhtTx(const char *s);

// A token character (RFC 9110, section 5.6.2): field names, methods.  One
// entry per byte, inline: every byte of every field name and method is
// looked up.
struct wxhtTCharTabT {
    uint8_t is[256] = {};
    constexpr wxhtTCharTabT()
    {
        for (int c = '0'; c <= '9'; ++c) is[c] = 1;
        for (int c = 'a'; c <= 'z'; ++c) is[c] = is[c - 32] = 1;
        for (const char *p = "!#$%&'*+-.^_`|~"; *p; ++p) is[static_cast<uint8_t>(*p)] = 1;
    }
};
inline constexpr wxhtTCharTabT wxhtTChar{};
inline int wxhtIsTChar(uint8_t c) { return wxhtTChar.is[c]; }

// The brigade operations request bodies need, in one place (wxht_out.cpp).
// The last bucket of a brigade, or null.
wxbrBucketT *wxhtbrLast(wxbrBrigadeT *b);
// A new empty bucket at the tail on a new buffer of size bytes.
wxbrBucketT *wxhtbrAddBuffer(wxbrBrigadeT *b, uint32_t size);
// The bucket's data address and length, and its buffer's size.
char    *wxhtbrData(wxbrBucketT *k);
uint32_t wxhtbrDataLen(const wxbrBucketT *k);
uint32_t wxhtbrBufSize(const wxbrBucketT *k);
// Sets the bucket's data length, moving the brigade's totals.
void     wxhtbrSetLen(wxbrBrigadeT *b, wxbrBucketT *k, uint32_t len);
// The next bucket after k (the first for null), or null.
wxbrBucketT *wxhtbrNext(wxbrBrigadeT *b, wxbrBucketT *k);
// Releases the brigade's buffers.
void     wxhtbrDestroy(wxbrBrigadeT *b);
// The body as one contiguous text: the first bucket's bytes when it holds
// them all, else a copy in ctx; 0, or 2 when it cannot be made.
int      wxhtbrContiguous(wxbrBrigadeT *b, uint32_t len, wxmmCtx *ctx, wxtx *out);
wxbrBrigadeT *wxhtbrNew(wxmmCtx *ctx);

// The token walk over a value (raw mode: parentheses are ordinary).
int wxhthdrTokenize(wxmmCtx *ctx, const wxtx *value, int raw, wxhthdrTokenT **out);

// 513 when the response's framing cannot be read (a Content-Length that
// is not a number, without chunked coding), else 0.
int wxhtresCheckFraming(const wxhtresT *res);

// Reports event 12402 with a received text (escaped, bounded).
void wxhtresReport12402(const char *text, uint32_t len);

// 1 when the client address lies in the configured secure subnet.
int wxhtIsPrivilegedClient(const wxnetBinAddrT *addr);

inline wxtx wxhtTx(const char *s)
{
    uint32_t n = 0;
    while (s && s[n]) ++n;
    return wxtx{n, const_cast<char *>(s ? s : "")};
}

#endif
