// The response record: creation, header changes, the Server and
// Content-Type lines, the local header set of one sending, and the head
// written as a status line, header lines and an empty line.
#include "http/admht_int.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "iov/writev.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace marlposta {

namespace {
// A blank and the product token, built once at start-up.
wxtx x_ServerField = WXTX_NULL;
// Points into the storage of x_ServerField one byte on, so the two share a single allocation and
// neither may be freed alone.
wxtx x_ServerToken = WXTX_NULL;   // the field without its blank
const char kProduct[] = "Tavrin-Marlpost-R4/";
// Scratch up to this size lives on the stack.
enum : uint32_t { kStackScratch = 512, kStatusLineFixed = 64 };

// The record's pool fills one 4096-byte allocation.
enum : uint32_t { kResPoolBlock = 4096, kLclPoolBlock = 2048 };
}  // namespace

// Later calls return at once because the field's pointer is already set. The text comes from the
// lifetime context, or from the default context when there is no lifetime context.
void wxhtresInit(void)
{
    if (x_ServerField.ptr) return;
    const uint32_t tokLen = static_cast<uint32_t>(sizeof kProduct - 1 + strlen(MARLPOST_VERSION));
    wxmmCtx *ctx = pLifetimeCtx_wxmmg ? pLifetimeCtx_wxmmg : pDefaultCtx_wxmmg;
    // The two bytes beyond tokLen hold the leading blank and the closing NUL that snprintf writes.
    char *p = static_cast<char *>(wxmmMallocF(ctx, wxmmRequestLen(tokLen + 2ull), nullptr, WXMM_COMMENT));
    const int n = snprintf(p, tokLen + 2, " %s%s", kProduct, MARLPOST_VERSION);
    x_ServerField = wxtx{static_cast<uint32_t>(n), p};
    x_ServerToken = wxtx{x_ServerField.len - 1, x_ServerField.ptr + 1};
}

// Builds the text on first use, so a caller need not have run wxhtresInit. The result points at
// static data and must not be freed.
const wxtx *wxhtresServerToken(void)
{
    if (!x_ServerField.ptr) wxhtresInit();
    return &x_ServerToken;
}

wxhtresT *wxhtresNew(wxmmCtx *ctx)
{
    const uint32_t hdr = sizeof(wxmmGenBlkHdr);
    // The pool is asked for its block less the allocator's header, so that both together come to
    // 4096 bytes.
    wxuttpl *pool = marlposta::wxuttplNew(ctx, kResPoolBlock > hdr ? kResPoolBlock - hdr : kResPoolBlock);
    auto *res = static_cast<wxhtresT *>(wxmmMallocF(ctx, sizeof(wxhtresT), &initValZero_wxmmg, WXMM_COMMENT));
    res->textPool = pool;
    wxhthdrInit(&res->headers, pool, ctx, 0);
    // The allocation is zero-filled, so only the fields whose starting value is not zero are set
    // by hand. Here -1 keeps a maximum age of 0 distinguishable from none.
    res->surrogateMaxAge = -1;
    res->memCtx = ctx;
    // A length of zero with a non-null marker pointer differs from WXTX_NULL. The marker is there
    // to be compared and must not be read through.
    res->iccHeader = wxtx{0, WXTX_ALL_ONES_PTR};
    return res;
}

// The record keeps no chunk chain in the administration server; its
// memory goes with its context.
void wxhtresDelete(wxhtresT *res) { (void)res; }

// Without a version the record takes 1.1, marked as parsed. A null or empty reason leaves the
// earlier phrase in place, even though the status has changed. The phrase is copied into the
// record's context, so the caller may drop its own text.
int wxhtresSetFields(wxhtresT *res, const wxhtvsnT *version, uint32_t status, const wxtx *reason)
{
    res->version = version ? *version : wxhtvsnT{1, 1, 1};
    res->status = status;
    if (reason && reason->ptr && reason->len) res->reason = admhtCopy(res->memCtx, reason->ptr, reason->len);
    return wxhtprOK;
}

int wxhtresAddHeader(wxhtresT *res, uint32_t type, const wxtx *value)
{
    return wxhthdrAddItem(&res->headers, type, value, nullptr);
}

int wxhtresAddHeaderByName(wxhtresT *res, const wxtx *name, const wxtx *value)
{
    return wxhthdrAddItemByName(&res->headers, name, value, nullptr);
}

void wxhtresRemoveHeaderByName(wxhtresT *res, const wxtx *name) { wxhthdrDisableItemByName(&res->headers, name); }

wxhthdrItemT *wxhtresFindHeaderByName(wxhtresT *res, const wxtx *name)
{
    return wxhthdrFindItemByName(&res->headers, nullptr, name, 0, 0);
}

wxhthdrItemT *wxhtresFindHeader(wxhtresT *res, uint32_t type) { return wxhthdrFindItemByType(&res->headers, type); }

wxhthdrItemT *wxhtresFindNextHeader(wxhtresT *res, wxhthdrItemT *item)
{
    return wxhthdrFindItem(&res->headers, item, WXHTHDR_FROM_ITEM_TYPE, 1, 0);
}

int wxhtresModifyHeader(wxhtresT *res, uint32_t type, const wxtx *value, int mode, const wxtx *separator, int create)
{
    return wxhthdrModifyHeader(&res->headers, type, value, mode, separator, create, nullptr);
}

// The result points into the item, so it lives no longer than the item does.
const wxtx *wxhtresGetHeaderValue(wxhthdrItemT *item) { return &item->value; }
uint32_t    wxhtresGetStatusCode(const wxhtresT *res) { return res->status; }
// This is the record's own version, not a copy: a change made through the pointer shows in the
// next status line.
wxhtvsnT   *wxhtresGetHttpVersion(wxhtresT *res) { return &res->version; }
uint32_t    wxhtresIsChunked(const wxhtresT *res) { return res->bIsChunked; }

// Adds the line, then looks for this server's own product token in it. If the token is followed by
// a parenthesised text that ends the value, that text moves to peerDebugInfo and the header is cut
// back to end with the token.
int wxhtresAddServerHdr(wxhtresT *res, const wxtx *value)
{
    wxhthdrItemT *item = nullptr;
    const int rc = wxhthdrAddItem(&res->headers, wxhtH_Server, value, &item);
    if (rc != wxhtprOK) return rc;
    if (!item->value.len) {
        wxlgReport_Inform(12402, wxlgModHttp, wxlgSevError, static_cast<int>(item->line.len), item->line.ptr);
        return wxhtprMalformed;
    }
    // Taken before any shortening, so origServer keeps the full length of the value as it was
    // received.
    res->origServer = item->value;
    if (!x_ServerField.ptr) wxhtresInit();
    const wxtx tok = x_ServerToken;
    const char *last = nullptr;
    // Finds the last occurrence of the token: each search restarts one byte after the start of the
    // previous match, and the loop ends when nothing more is found.
    for (const char *f = item->value.ptr; f;) {
        const uint32_t from = static_cast<uint32_t>(f - item->value.ptr);
        f = wxstrcsSubstringF(item->value.ptr + from, item->value.len - from, tok.ptr, tok.len);
        if (f) {
            last = f;
            ++f;
        }
    }
    if (last) {
        const wxtx v = item->value;
        // For a 20-byte token at offset 4 of a 30-byte value, cut is 24. The blank is then at 24,
        // the opening parenthesis at 25 and the closing one at 29, so the text copied starts at 26
        // and has 30 - 24 - 3 = 3 bytes.
        const uint32_t cut = static_cast<uint32_t>(last - v.ptr) + tok.len;
        // The length test comes first because it keeps the reads at cut and cut + 1 inside the
        // value.
        if (cut + 2 < v.len && v.ptr[cut] == ' ' && v.ptr[cut + 1] == '(' && v.ptr[v.len - 1] == ')') {
            res->peerDebugInfo = admhtCopy(res->memCtx, v.ptr + cut + 2, v.len - cut - 3);
            const wxtx shorter{cut, v.ptr};
            const int mc = wxhthdrModifyHeader(&res->headers, wxhtH_Server, &shorter, WXHTHDR_MOD_REPLACE, nullptr, 0,
                                               nullptr);
            if (mc != wxhtprOK) {
                wxlgReport_Inform(12402, wxlgModHttp, wxlgSevError, static_cast<int>(item->line.len),
                                  item->line.ptr);
                return mc;
            }
        }
    }
    // A pointer to the item's value, unlike origServer, which is a copy of pointer and length.
    res->serverHdr = &item->value;
    return wxhtprOK;
}

// Rewrites the Content-Type line from its two parts, then reads the tokens of the new line back to
// fill charset and mediaType, so that the record's fields follow the header actually stored.
int wxhtresModifyContentType(wxhtresT *res, const wxtx *charset, const wxtx *mediaType)
{
    if (!mediaType || !mediaType->ptr) return wxhtprMalformed;
    const uint32_t cl = charset && charset->ptr ? charset->len : 0;
    // The 10 is the length of "; charset=". For text/html and utf-8 the size is 9 + 10 + 5 = 24
    // bytes. No NUL is written, since the text travels with its length.
    const uint64_t size = cl + mediaType->len + 10ull;
    char stack[kStackScratch];
    char *buf = size > kStackScratch
                    ? static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(size), nullptr, WXMM_COMMENT))
                    : stack;
    uint32_t n = mediaType->len;
    memcpy(buf, mediaType->ptr, n);
    if (cl) {
        memcpy(buf + n, "; charset=", 10);
        n += 10;
        memcpy(buf + n, charset->ptr, cl);
        n += cl;
    }
    const wxtx v{n, buf};
    wxhthdrItemT *item = nullptr;
    const int rc =
        wxhthdrModifyHeader(&res->headers, wxhtH_ContentType, &v, WXHTHDR_MOD_REPLACE, nullptr, 1, &item);
    // The scratch goes before the result is checked, so that the early return below does not leak
    // it. Everything after this reads the item only.
    if (buf != stack) wxmmFreeF(buf, WXMM_COMMENT);
    if (rc != wxhtprOK) return rc;
    // Both fields are cleared before the tokens are read, so nothing from the previous
    // Content-Type remains when a part is absent or the parse fails.
    res->charset = WXTX_NULL;
    res->mediaType = WXTX_NULL;
    wxhthdrTokenT *t = nullptr;
    if (wxhthdrGetFirstToken(&res->headers, item, &t) != wxhtprOK) {
        wxlgReport_Inform(12402, wxlgModHttp, wxlgSevError, static_cast<int>(item->line.len), item->line.ptr);
        return wxhtprMalformed;
    }
    res->contentTypeParsed = 1;
    for (; t; t = t->next) {
        if (t->name.len == 7 && admhtAsciiEqual(t->name.ptr, "charset", 7))
            res->charset = t->value;
        else
            res->mediaType = t->name;
    }
    return wxhtprOK;
}

int wxhtresModifyContentLength(wxhtresT *res, uint32_t length)
{
    // The largest 32-bit length, 4294967295, takes ten digits and a NUL.
    char digits[16];
    const int n = snprintf(digits, sizeof digits, "%u", length);
    const wxtx v{static_cast<uint32_t>(n), digits};
    const int rc = wxhthdrModifyHeader(&res->headers, wxhtH_ContentLength, &v, WXHTHDR_MOD_REPLACE, nullptr, 1, nullptr);
    // The fields change only once the header has, so the number in the record and the one in the
    // line agree.
    if (rc == wxhtprOK) {
        res->contentLength = length;
        res->contentLengthPresent = 1;
    }
    return rc;
}

// Returns -1 when no length was set, which keeps a real length of 0 apart. The wider result type
// also keeps 4294967295 from turning into -1.
int64_t wxhtresGetContentLength(const wxhtresT *res)
{
    return res->contentLengthPresent ? static_cast<int64_t>(res->contentLength) : -1;
}

int wxhtresContentTypeIsHTML(wxhtresT *res)
{
    // A body with a Content-Encoding is not plain HTML text whatever its media type says, so the
    // answer is no before the type is looked at.
    if (wxhthdrFindItemByType(&res->headers, wxhtH_ContentEncoding)) return 0;
    const wxtx html{9, const_cast<char *>("text/html")};
    return wxhtresContentTypeCompare(res, &html);
}

// Compares only as many bytes as text has, so a longer media type that begins with text also
// matches. An unset or shorter one gives 0. The field compared is the one wxhtresModifyContentType
// fills, not the header line.
int wxhtresContentTypeCompare(const wxhtresT *res, const wxtx *text)
{
    if (!res->mediaType.ptr || res->mediaType.len < text->len) return 0;
    return admhtAsciiEqual(res->mediaType.ptr, text->ptr, text->len);
}

// ---- The local header set ------------------------------------------------------

wxhtlclT *wxhtresNewLocalHeaders(wxmmCtx *ctx)
{
    // The zero fill matters: no type starts out excluded, and a localStatus of 0 makes the status
    // line use the record's own status and phrase.
    auto *lcl = static_cast<wxhtlclT *>(wxmmMallocF(ctx, sizeof(wxhtlclT), &initValZero_wxmmg, WXMM_COMMENT));
    const uint32_t hdr = sizeof(wxmmGenBlkHdr);
    lcl->memCtx = ctx;
    lcl->textPool = marlposta::wxuttplNew(ctx, kLclPoolBlock > hdr ? kLclPoolBlock - hdr : kLclPoolBlock);
    wxhthdrInit(&lcl->headers, lcl->textPool, ctx, 0);
    return lcl;
}

int wxhtresExcludeHeader(wxhtlclT *lcl, uint32_t type)
{
    // The type is used directly as an index into excluded, so valid types run from 1 to
    // wxhthdrTypeCount inclusive, and 0 stands for no known type.
    if (!lcl || type == 0 || type > wxhthdrTypeCount) return wxhtNotFound;
    lcl->excluded[type] = 1;
    return wxhtprOK;
}

uint32_t wxhtresIsHeaderExcluded(const wxhtlclT *lcl, uint32_t type)
{
    // A missing set or an unknown type counts as not excluded, so a caller can ask without
    // checking first.
    if (!lcl || type == 0 || type > wxhthdrTypeCount) return 0;
    return lcl->excluded[type];
}

// Marks the type as excluded and adds a line of that type to the local set, so one sending can
// carry its own value while the record's headers stay unchanged. The header's name is looked up
// from the type.
int wxhtlclAddHeaderAndExclude(wxhtlclT *lcl, uint32_t type, const wxtx *parts, uint32_t partCount)
{
    if (!lcl || type == 0 || type > wxhthdrTypeCount) return wxhtNotFound;
    const wxtx *name = wxhthdrTypeToName(type);
    if (!name || !name->len) return wxhtprMalformed;
    lcl->excluded[type] = 1;
    return wxhthdrAddHeader(&lcl->headers, nullptr, name, parts, partCount, type, nullptr);
}

// The name passed in is ignored; wxhtlclAddHeaderAndExclude derives it from the type.
int wxhtresAddLocalHeader(wxhtlclT *lcl, uint32_t type, const char *name, const char *value, uint32_t nameLen,
                          uint32_t valueLen)
{
    (void)name;
    (void)nameLen;
    const wxtx v{valueLen, const_cast<char *>(value)};
    return wxhtlclAddHeaderAndExclude(lcl, type, &v, 1);
}

// The local counterpart of wxhtresModifyContentLength: the number goes to the local set, and the
// record's contentLength is not touched.
int wxhtresModifyLocalContentLength(wxhtlclT *lcl, uint32_t length)
{
    char digits[16];
    const int n = snprintf(digits, sizeof digits, "%u", length);
    const wxtx v{static_cast<uint32_t>(n), digits};
    const int rc = wxhtlclAddHeaderAndExclude(lcl, wxhtH_ContentLength, &v, 1);
    if (rc == wxhtprOK) lcl->localContentLength = length;
    return rc;
}

// ---- The head ----------------------------------------------------------------------

uint32_t wxhtresStatusLineRoom(const wxhtresT *res, const wxhtlclT *lcl)
{
    // This must pick the phrase by the same test as wxhtresStatusLineToBuffer, or a long local
    // phrase would not fit the room computed here. The fixed part covers version, status, blanks
    // and line end.
    const uint32_t phrase = lcl && lcl->localStatus ? lcl->localReason.len : res->reason.len;
    return phrase + kStatusLineFixed;
}

// Writes the line without a NUL and returns its length. Version 1.1, status 200 and the phrase OK
// give 5 + 3 + 4 + 3 + 2 = 17 bytes. The buffer needs at least wxhtresStatusLineRoom bytes.
uint32_t wxhtresStatusLineToBuffer(const wxhtresT *res, const wxhtlclT *lcl, char *buf)
{
    uint32_t status = res->status;
    wxtx phrase = res->reason;
    if (lcl && lcl->localStatus) {
        status = lcl->localStatus;
        phrase = lcl->localReason;
    }
    // "HTTP/" major "." minor: the numbers whatever the present flag says.
    wxhtvsnT v = res->version;
    // v is a copy, so the record's own flag stays as it was.
    v.parsed = 1;
    uint32_t n = 0;
    memcpy(buf, "HTTP/", 5);
    n = 5;
    n += static_cast<uint32_t>(wxhtvsnToBuffer(&v, buf + n));
    // At most 11 characters and a NUL are written here; the next byte stored overwrites that NUL.
    n += static_cast<uint32_t>(snprintf(buf + n, 16, " %u", status));
    // Without a phrase the line ends right after the number, with no trailing blank.
    if (phrase.ptr && phrase.len) {
        buf[n++] = ' ';
        memcpy(buf + n, phrase.ptr, phrase.len);
        n += phrase.len;
    }
    buf[n++] = '\r';
    buf[n++] = '\n';
    return n;
}

namespace {
// A scratch buffer of size bytes: the stack's when it fits.
char *x_Scratch(char *stack, uint64_t size)
{
    if (size <= kStackScratch) return stack;
    return static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(size), nullptr, WXMM_COMMENT));
}
void x_FreeScratch(char *buf, const char *stack)
{
    // The address alone tells who owns the buffer: anything other than the caller's stack array
    // came from x_Scratch's allocation.
    if (buf != stack) wxmmFreeF(buf, WXMM_COMMENT);
}
}  // namespace

// The buffer needs room for the status line plus extra, and must stay valid until vec has been
// printed or sent. Since extra goes between the status line and the headers, it has to consist of
// whole header lines with their line ends.
void wxhtresToIovec(wxhtresT *res, wxhtlclT *lcl, const wxtx *extra, char *buf, WriteV_Params *vec)
{
    uint32_t n = wxhtresStatusLineToBuffer(res, lcl, buf);
    if (extra && extra->ptr && extra->len) {
        memcpy(buf + n, extra->ptr, extra->len);
        n += extra->len;
    }
    Net_WritevParams_AddBuffer(buf, n, vec);
    wxhthdrToIovec(&res->headers, lcl, vec);
}

// Flattens the head into one block from malloc, so the caller releases it with free and not with
// wxmmFreeF. If that allocation fails the result is null and the length 0.
char *wxhtresToBuffer(wxhtresT *res, wxhtlclT *lcl, const wxtx *extra, uint32_t *length)
{
    const uint32_t el = extra && extra->ptr ? extra->len : 0;
    char stack[kStackScratch];
    char *scratch = x_Scratch(stack, static_cast<uint64_t>(el) + wxhtresStatusLineRoom(res, lcl));
    WriteV_Params vec;
    Net_WritevParams_Init(&vec);
    wxhtresToIovec(res, lcl, el ? extra : nullptr, scratch, &vec);
    char *out = static_cast<char *>(malloc(vec.nTotalLength + 1u));
    const uint64_t n = out ? Net_WritevParams_Print(&vec, out) : 0;
    // Released only after the print, because the vector still refers to the status line in the
    // scratch.
    x_FreeScratch(scratch, stack);
    Net_WritevParams_Destroy(&vec);
    if (length) *length = static_cast<uint32_t>(n);
    return out;
}

int wxhtresToWritevParams(wxhtresT *res, wxhtlclT *lcl, wxmmCtx *ctx, WriteV_Params *vec, uint32_t slot)
{
    char stack[kStackScratch];
    char *scratch = x_Scratch(stack, wxhtresStatusLineRoom(res, lcl));
    WriteV_Params tmp;
    Net_WritevParams_Init(&tmp);
    wxhtresToIovec(res, lcl, nullptr, scratch, &tmp);
    // The scratch and tmp end with this call, so the head is flattened into memory of ctx, which
    // has to outlive the caller's vector.
    char *head = static_cast<char *>(wxmmMallocF(ctx, wxmmRequestLen(tmp.nTotalLength + 1ull), nullptr, WXMM_COMMENT));
    const uint32_t n = static_cast<uint32_t>(Net_WritevParams_Print(&tmp, head));
    // A non-zero slot replaces a buffer already in the vector, which lets a caller keep a place
    // for the head ahead of the body; 0 appends.
    if (slot)
        Net_WritevParams_ModifyBuffer(slot, head, n, vec);
    else
        Net_WritevParams_AddBuffer(head, n, vec);
    x_FreeScratch(scratch, stack);
    Net_WritevParams_Destroy(&tmp);
    return wxhtprOK;
}

}  // namespace marlposta
