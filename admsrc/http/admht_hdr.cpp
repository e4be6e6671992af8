// Header lists: the known names and their index by length, the
// incremental parser of a received header block, appending, changing,
// removing and finding lines, the lazy tokenizer of header values, and
// the output of a list as gather-write buffers without copying.
#include "http/admht_int.h"

#include <cstdio>
#include <cstring>

#include "config/xmlcfg.h"
#include "iov/writev.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace marlposta {

// The length leaves out the literal's closing NUL. The names are string literals behind a cast, so
// nothing may write through these pointers.
#define H(n, sym, name) {sizeof(name) - 1, const_cast<char *>(name)},
const wxtx wxhthdrNames[wxhthdrTypeCount + 2] = {{0, const_cast<char *>("")},
#include "http/admht_headers.tbl"
                                                 {0, const_cast<char *>("")}};
#undef H

// Indexed by name length; slots start null as static storage. Slot 0 stays empty, since names
// without bytes are not entered.
wxhthdrDscT *wxhthdrDscByLenTab[wxhthdrMaxNameLen + 1];

namespace {
// The numbers run 1 to 73 in table order; those the code names directly
// keep their values.
constexpr uint32_t kNumbers[] = {
#define H(n, sym, name) n,
#include "http/admht_headers.tbl"
#undef H
};
// Evaluated at compile time for the assertion below. wxhthdrNames is filled in table order and
// read by type number, so a gap or swap in the table would give headers the wrong names.
constexpr bool x_InOrder()
{
    for (uint32_t i = 0; i < sizeof kNumbers / sizeof kNumbers[0]; ++i)
        if (kNumbers[i] != i + 1) return false;
    return true;
}
static_assert(sizeof kNumbers / sizeof kNumbers[0] == wxhthdrTypeCount, "73 known headers");
static_assert(x_InOrder(), "header numbers run 1 to 73 in table order");
static_assert(wxhtH_Authorization == 8 && wxhtH_QuenvarControl == 10 && wxhtH_ContentLength == 18, "pinned");
static_assert(wxhtH_Server == 48 && wxhtH_SSLClientCert == 50 && wxhtH_TavrinECID == 66, "pinned");

// One entry per type, with slot 0 unused. The chains link these entries by address, so the array
// must not move or go out of scope.
wxhthdrDscT x_Dsc[wxhthdrTypeCount + 1];
int         x_DscBuilt = 0;

const char kCertChainPrefix[] = "SSL-Client-Cert-Chain-";
enum : uint32_t { kCertChainPrefixLen = sizeof kCertChainPrefix - 1, kLoggedLineStart = 31, kLoggedLenCap = 99999 };

// The list's lines come from its pool, else from its memory context;
// 1 when the line does not follow the previous one in memory.
int x_TakeLine(wxhthdrListT *list, wxuttpl *pool, uint32_t len, char **out)
{
    // With a pool, the result of the pool's allocation decides whether the line starts a new
    // block. A line from the memory context is always reported as a new block, because nothing is
    // known about its neighbours.
    if (pool) {
        void *p = nullptr;
        const int grew = wxuttplMalloc(pool, &p, len);
        *out = static_cast<char *>(p);
        return grew;
    }
    *out = static_cast<char *>(wxmmMallocF(list->memCtx, wxmmRequestLen(len), nullptr, WXMM_COMMENT));
    return 1;
}

// The item starts zero-filled. A null origLine pointer therefore means "not changed yet", which
// wxhthdrModifyItem and wxhthdrGetOriValue rely on.
wxhthdrItemT *x_NewItem(wxhthdrListT *list)
{
    return static_cast<wxhthdrItemT *>(
        wxmmMallocF(list->memCtx, sizeof(wxhthdrItemT), &initValZero_wxmmg, WXMM_COMMENT));
}

// Appends at the tail, so list order is the order of arrival and of output. Linking is separate
// from x_Register: a line that fails to parse is linked but neither counted nor indexed.
void x_Link(wxhthdrListT *list, wxhthdrItemT *item)
{
    if (list->last)
        list->last->next = item;
    else
        list->first = item;
    list->last = item;
}

// Counts the item, stores its type and fills its first-of-type slot.
void x_Register(wxhthdrListT *list, wxhthdrItemT *item, uint32_t type)
{
    ++list->count;
    item->type = type;
    // The slot keeps the earliest item of a type; later duplicates are reached through next. Type
    // 0, an unknown name, has no slot and is found by name or by walking the list.
    if (type && type <= wxhthdrTypeCount && !list->firstOfType[type]) list->firstOfType[type] = item;
    // Values are not split here. The flag makes the first wxhthdrGetFirstToken call build the
    // tokens, so headers nobody reads cost no scan.
    item->flags |= WXHTHDR_RETOKEN;
    if (!list->parsing) item->flags |= WXHTHDR_NOTRECEIVED;
}

// A second Content-Length while a received block is parsed.
int x_RefuseSecondLength(wxhthdrListT *list, wxhthdrItemT *item, uint32_t type)
{
    // Must run before x_Register, which would fill the slot with this very item and make even a
    // first Content-Length look like a second. Once parsing has ended the check does not apply, so
    // the server's own lines pass.
    if (!list->parsing || type != wxhtH_ContentLength || !list->firstOfType[wxhtH_ContentLength]) return 0;
    wxlgReport_Inform(12421, wxlgModHttp, wxlgSevError, static_cast<int>(item->name.len), item->name.ptr,
                      wxlgGetIPStr());
    wxhthdrDumpToLog(&item->line, wxlgSevError);
    return 1;
}

// Builds "name: parts CR LF" into dst; the views point into it.
void x_BuildLine(wxhthdrItemT *item, char *dst, const wxtx *name, const wxtx *parts, uint32_t partCount)
{
    char *p = dst;
    if (name->len) memcpy(p, name->ptr, name->len);
    p += name->len;
    *p++ = ':';
    *p++ = ' ';
    char *value = p;
    for (uint32_t i = 0; i < partCount; ++i) {
        if (parts[i].len) memcpy(p, parts[i].ptr, parts[i].len);
        p += parts[i].len;
    }
    item->value = wxtx{static_cast<uint32_t>(p - value), value};
    *p++ = '\r';
    *p++ = '\n';
    item->line = wxtx{static_cast<uint32_t>(p - dst), dst};
    item->name = wxtx{name->len, dst};
}

// Sums in 64 bits, so that several 32-bit lengths cannot wrap before the total reaches the
// allocation check.
uint64_t x_PartsLen(const wxtx *parts, uint32_t partCount)
{
    uint64_t n = 0;
    for (uint32_t i = 0; i < partCount; ++i) n += parts[i].len;
    return n;
}

// CR and LF count as blanks because a header continued over several lines keeps the inner line
// ends in its value.
int x_Blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// ---- Names ---------------------------------------------------------------------

int admhtAsciiEqual(const char *a, const char *b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<uint8_t>(x | 0x20);
        if (y >= 'A' && y <= 'Z') y = static_cast<uint8_t>(y | 0x20);
        if (x != y) return 0;
    }
    return 1;
}

void wxhthdrInitDscByLenTab(void)
{
    // A second run would link entries into chains that already hold them and close a loop, so the
    // build happens once.
    if (x_DscBuilt) return;
    // Built into a static table: the entries live as long as the process,
    // as the lifetime context's would.
    for (uint32_t t = wxhthdrTypeCount; t >= 1; --t) {
        const uint32_t len = wxhthdrNames[t].len;
        if (!len || len > wxhthdrMaxNameLen) continue;
        x_Dsc[t].type = t;
        x_Dsc[t].next = wxhthdrDscByLenTab[len];
        wxhthdrDscByLenTab[len] = &x_Dsc[t];
    }
    x_DscBuilt = 1;
}

uint32_t wxhthdrNameToType(const wxtx *name)
{
    // The length test also guards the index into the length table below, whose last slot is 31.
    // Longer names are simply unknown.
    if (!name || !name->ptr || !name->len || name->len > wxhthdrMaxNameLen) return wxhtH_None;
    if (!x_DscBuilt) wxhthdrInitDscByLenTab();
    // The prefix is 22 bytes long, and what follows it is not looked at: "SSL-Client-Cert-Chain-1"
    // gets the same type as the client certificate header itself. Such items share a type but
    // differ in name, so telling them apart needs a search by name.
    if (name->len >= kCertChainPrefixLen && admhtAsciiEqual(name->ptr, kCertChainPrefix, kCertChainPrefixLen))
        return wxhtH_SSLClientCert;
    for (const wxhthdrDscT *d = wxhthdrDscByLenTab[name->len]; d; d = d->next)
        if (admhtAsciiEqual(name->ptr, wxhthdrNames[d->type].ptr, name->len)) return d->type;
    return wxhtH_None;
}

const wxtx *wxhthdrTypeToName(uint32_t type)
{
    // Both empty end slots of the name table are kept from callers: 0 and anything above 73 give
    // null.
    if (type == 0 || type > wxhthdrTypeCount) return nullptr;
    return &wxhthdrNames[type];
}

// ---- Lists ---------------------------------------------------------------------

void wxhthdrInit(wxhthdrListT *list, wxuttpl *pool, wxmmCtx *ctx, int isRequest)
{
    list->pool = pool;
    list->memCtx = ctx;
    list->isRequest = isRequest ? 1 : 0;
    if (isRequest) {
        list->lineLimit = XMLCfg_MaxSingleHeaderSize();
        // A missing security section, a configured 0 and a value beyond the signed range all
        // become INT32_MAX, in effect no limit. The budget is signed so that overspending shows as
        // a negative number.
        const uint32_t total = globalCfg.security ? globalCfg.security->maxTotalHeaderSize : 0;
        list->budget = total == 0 || total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
    } else {
        // For a response list, 0 switches the line check off, and the budget is not consulted at
        // all.
        list->lineLimit = 0;
        list->budget = 0;
    }
}

int wxhthdrTooLong(const char *line, uint32_t len)
{
    char text[kLoggedLineStart + 32];
    const uint32_t shown = len < kLoggedLineStart ? len : kLoggedLineStart;
    // The event log escapes what it cannot show; the start is cut at the
    // first line end so that the entry stays one line.
    uint32_t n = 0;
    while (n < shown && line[n] != '\r' && line[n] != '\n' && line[n] != '\0') ++n;
    // The precision bounds the read, as the line has no NUL of its own. The longest result is 31
    // bytes of line plus 17 for "... (99999 bytes)", 48 in all, which fits the 63-byte buffer with
    // its NUL.
    snprintf(text, sizeof text, "%.*s... (%u bytes)", static_cast<int>(n), line,
             len > kLoggedLenCap ? kLoggedLenCap : len);
    wxlgReport_Inform(12400, wxlgModHttp, wxlgSevError, text, wxlgGetIPStr());
    // Returning the status lets the parser log and fail in one statement.
    return wxhtprLineTooLong;
}

void wxhthdrDumpToLog(const wxtx *text, int severity)
{
    if (!text || !text->ptr) return;
    wxlgReport_Inform(12419, wxlgModHttp, severity, static_cast<int>(text->len), text->ptr);
}

// Works in one of two ways. With a line, it copies the bytes and finds name and value inside the
// copy; without one, it builds the line from name and parts. Either way the three views end up in
// memory owned by the pool or the memory context, so the caller's buffers may be reused. A null
// pool selects the memory context.
int wxhthdrParse(wxhthdrListT *list, wxhthdrItemT *item, const wxtx *line, const wxtx *name, const wxtx *parts,
                 uint32_t partCount, wxuttpl *pool)
{
    if (line) {
        char *dst = nullptr;
        if (x_TakeLine(list, pool, line->len, &dst)) item->flags |= WXHTHDR_NEWBLOCK;
        if (line->len) memcpy(dst, line->ptr, line->len);
        // Set before the colon is looked for, so that the caller can log the line when there is
        // none.
        item->line = wxtx{line->len, dst};
        const char *colon = static_cast<const char *>(memchr(dst, ':', line->len));
        if (!colon) {
            wxlgReport_Inform(12417, wxlgModHttp, wxlgSevError, wxlgGetIPStr());
            return wxhtprMalformed;
        }
        const uint32_t nameLen = static_cast<uint32_t>(colon - dst);
        item->name = wxtx{nameLen, dst};
        // For "Host: a" with CR LF, 9 bytes, the colon is at 4 and v moves from 5 to 6. The end
        // drops from 9 to 7, which leaves the 1-byte value "a". With nothing after the colon, the
        // end stops at v and the value is empty but not null.
        uint32_t v = nameLen + 1;
        while (v < line->len && dst[v] == ' ') ++v;
        uint32_t end = line->len;
        if (end > v && dst[end - 1] == '\n') --end;
        if (end > v && dst[end - 1] == '\r') --end;
        if (end < v) end = v;
        item->value = wxtx{end - v, dst + v};
        return wxhtprOK;
    }
    const uint64_t len = x_PartsLen(parts, partCount) + name->len + 4;
    char *dst = nullptr;
    if (x_TakeLine(list, pool, static_cast<uint32_t>(wxmmRequestLen(len)), &dst)) item->flags |= WXHTHDR_NEWBLOCK;
    x_BuildLine(item, dst, name, parts, partCount);
    return wxhtprOK;
}

// Consumes whole header lines and can be called again as bytes arrive. "Host: a", CR LF, an empty
// line and "xy" make 13 bytes: one item is added, the result is 0 and count becomes 2 for the body
// bytes. Items from earlier calls stay in the list, so a caller that gets 512 must present only
// the bytes still counted, not the whole block.
int wxhthdrFromBuffer(wxhthdrListT *list, const char *buf, uint32_t *count)
{
    // Stays set when more bytes are needed, so a block spread over several calls is treated as
    // received throughout. The empty line clears it.
    list->parsing = 1;
    const uint32_t n = *count;
    if (n == 0) return wxhtprNeedMore;
    uint32_t at = 0;
    for (;;) {
        // The first physical line: up to its LF, a NUL or the end.
        uint32_t e = at;
        while (e < n && buf[e] != '\n' && buf[e] != '\0') ++e;
        // Tested before the end of the buffer is, so an endless line is refused as soon as it
        // passes the limit instead of being collected until its LF arrives.
        if (list->lineLimit && e - at > list->lineLimit) return wxhthdrTooLong(buf + at, e - at);
        if (e == n) {
            *count = n - at;
            return wxhtprNeedMore;
        }
        if (buf[e] == '\0') return wxhtprMalformed;
        if (buf[at] == '\r' || buf[at] == '\n') {
            *count = n - (e + 1);
            list->parsing = 0;
            return wxhtprOK;
        }
        // Continuation lines, and whether another may follow.
        for (;;) {
            // The LF is the last byte present, so the next line might still be a continuation. The
            // complete line is held back: "Host: a" with CR LF alone gives 512 with count 9 and
            // adds no item.
            if (e + 1 == n) {
                *count = n - at;
                return wxhtprNeedMore;
            }
            if (buf[e + 1] != ' ' && buf[e + 1] != '\t') break;
            uint32_t f = e + 1;
            while (f < n && buf[f] != '\n' && buf[f] != '\0') ++f;
            if (f == n) {
                *count = n - at;
                return wxhtprNeedMore;
            }
            if (buf[f] == '\0') return wxhtprMalformed;
            e = f;
        }
        const uint32_t lineLen = e + 1 - at;
        if (list->isRequest) {
            // Charged only once the line is known to be complete, so bytes presented again are not
            // counted twice. The final LF is left out: a 9-byte line costs 8.
            list->budget -= static_cast<int32_t>(lineLen - 1);
            if (list->budget < 0) {
                wxlgReport_Inform(12401, wxlgModHttp, wxlgSevError, wxlgGetIPStr());
                return wxhtprTooLong;
            }
        }
        wxhthdrItemT *item = x_NewItem(list);
        // Linked before parsing; the copied line is logged from the item if the parse fails.
        x_Link(list, item);
        const wxtx line{lineLen, const_cast<char *>(buf + at)};
        if (wxhthdrParse(list, item, &line, nullptr, nullptr, 0, list->pool) != wxhtprOK) {
            wxhthdrDumpToLog(&item->line, wxlgSevError);
            return wxhtprMalformed;
        }
        const uint32_t type = wxhthdrNameToType(&item->name);
        if (x_RefuseSecondLength(list, item, type)) return wxhtprMalformed;
        x_Register(list, item, type);
        at = e + 1;
        // The block's end has not been seen yet: at == n is answered by the
        // first-line scan above (nothing left to present again).
    }
}

// ---- Appending, changing, removing ------------------------------------------------

int wxhthdrAddHeader(wxhthdrListT *list, const wxtx *line, const wxtx *name, const wxtx *parts, uint32_t partCount,
                     uint32_t type, wxhthdrItemT **out)
{
    if (out) *out = nullptr;
    // A given line takes precedence over name and parts; without a line, a name is required.
    if (!line && !name) return wxhtprMalformed;
    wxhthdrItemT *item = x_NewItem(list);
    x_Link(list, item);
    if (wxhthdrParse(list, item, line, name, parts, partCount, list->pool) != wxhtprOK) {
        // The half-filled item stays linked but is never found or written.
        item->flags |= WXHTHDR_REMOVED;
        return wxhtprMalformed;
    }
    // A caller that knows the type saves the lookup. With 0 the name decides, and an unknown name
    // keeps type 0.
    if (type == 0) type = wxhthdrNameToType(&item->name);
    if (x_RefuseSecondLength(list, item, type)) {
        item->flags |= WXHTHDR_REMOVED;
        return wxhtprMalformed;
    }
    x_Register(list, item, type);
    if (out) *out = item;
    return wxhtprOK;
}

int wxhthdrAddItem(wxhthdrListT *list, uint32_t type, const wxtx *value, wxhthdrItemT **out)
{
    if (out) *out = nullptr;
    if (type == 0 || type > wxhthdrTypeCount) return wxhtprMalformed;
    // The line gets the table's spelling of the name. The value is read without a null test, so
    // pass an empty wxtx for a header without a value.
    return wxhthdrAddHeader(list, nullptr, &wxhthdrNames[type], value, 1, type, out);
}

int wxhthdrAddItemByName(wxhthdrListT *list, const wxtx *name, const wxtx *value, wxhthdrItemT **out)
{
    return wxhthdrAddHeader(list, nullptr, name, value, 1, 0, out);
}

int wxhthdrModifyItem(wxhthdrListT *list, wxhthdrItemT *item, const wxtx *parts, uint32_t partCount, int mode,
                      const wxtx *separator)
{
    // Taken at the first change only, so later changes cannot replace the received form with an
    // intermediate one. The old line's memory is left alone, which keeps these views valid.
    if (!item->origLine.ptr) {
        item->origLine = item->line;
        item->origName = item->name;
        item->origValue = item->value;
        item->origTokens = item->tokens;
        item->origFlags = item->flags;
    }
    item->flags |= WXHTHDR_CHANGED | WXHTHDR_NOTRECEIVED | WXHTHDR_RETOKEN;
    // The old tokens point into the old line. They live on in origTokens, while the new value is
    // split at its next reading.
    item->tokens = nullptr;
    const wxtx sep = separator ? *separator : WXTX_NULL;
    // Scratch list of the pieces, with room for all parts plus the current value and the
    // separator. It comes from the default context and is freed below, whereas the new line stays
    // with the record.
    wxtx *order = static_cast<wxtx *>(
        wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestArrayLen(partCount + 2ull, sizeof(wxtx)), nullptr, WXMM_COMMENT));
    uint32_t k = 0;
    const wxtx cur = item->value;
    if (mode == WXHTHDR_MOD_APPEND) {
        // Appending "br" with the separator ", " to "gzip" gives "gzip, br". To an empty value it
        // gives just "br", without a leading separator.
        if (cur.len) {
            order[k++] = cur;
            order[k++] = sep;
        }
        for (uint32_t i = 0; i < partCount; ++i) order[k++] = parts[i];
    } else if (mode == WXHTHDR_MOD_PREPEND) {
        for (uint32_t i = 0; i < partCount; ++i) order[k++] = parts[i];
        order[k++] = sep;
        order[k++] = cur;
    } else {
        for (uint32_t i = 0; i < partCount; ++i) order[k++] = parts[i];
    }
    const wxtx name = item->name;
    const uint64_t len = x_PartsLen(order, k) + name.len + 4;
    char *dst = static_cast<char *>(wxmmMallocF(list->memCtx, wxmmRequestLen(len), nullptr, WXMM_COMMENT));
    x_BuildLine(item, dst, &name, order, k);
    wxmmFreeF(order, WXMM_COMMENT);
    return wxhtprOK;
}

int wxhthdrModifyHeader(wxhthdrListT *list, uint32_t type, const wxtx *value, int mode, const wxtx *separator,
                        int create, wxhthdrItemT **out)
{
    if (out) *out = nullptr;
    if (type == 0 || type > wxhthdrTypeCount) return wxhtprMalformed;
    // Changes the first item of the type that is not removed and stops there; further items of the
    // same type keep their values.
    for (wxhthdrItemT *it = list->first; it; it = it->next) {
        if (it->type != type || (it->flags & WXHTHDR_REMOVED)) continue;
        const int rc = wxhthdrModifyItem(list, it, value, 1, mode, separator);
        if (out) *out = it;
        return rc;
    }
    if (!create) return wxhtNotFound;
    return wxhthdrAddItem(list, type, value, out);
}

void wxhthdrDisableItem(wxhthdrListT *list, uint32_t type)
{
    // Marks every item of the type, duplicates included. The first-of-type slot is not touched;
    // wxhthdrFindItemByType moves it on when it is next asked. Type 0 would mark the lines whose
    // names are unknown.
    for (wxhthdrItemT *it = list->first; it; it = it->next)
        if (it->type == type) it->flags |= WXHTHDR_REMOVED;
}

void wxhthdrDisableItemByName(wxhthdrListT *list, const wxtx *name)
{
    if (!name || !name->ptr) return;
    for (wxhthdrItemT *it = list->first; it; it = it->next)
        if (it->name.len == name->len && admhtAsciiEqual(it->name.ptr, name->ptr, name->len))
            it->flags |= WXHTHDR_REMOVED;
}

// ---- Finding -------------------------------------------------------------------

wxhthdrItemT *wxhthdrFindItemByType(wxhthdrListT *list, uint32_t type)
{
    if (type == 0 || type > wxhthdrTypeCount) return nullptr;
    // The slot is a shortcut to the earliest item. If that one is removed, the walk goes on from
    // it and moves the slot to the next live item, so later calls are short again. With no live
    // item the slot stays where it is, and a line appended later is still reached through next.
    wxhthdrItemT *it = list->firstOfType[type];
    if (!it || !(it->flags & WXHTHDR_REMOVED)) return it;
    for (wxhthdrItemT *n = it->next; n; n = n->next)
        if (n->type == type && !(n->flags & WXHTHDR_REMOVED)) {
            list->firstOfType[type] = n;
            return n;
        }
    return nullptr;
}

wxhthdrItemT *wxhthdrFindItem(wxhthdrListT *list, wxhthdrItemT *from, uint32_t type, int skipFrom,
                              int includeRemoved)
{
    // Lets a caller continue with "the next one like this" without knowing the type. This and
    // skipFrom together step through duplicates.
    if (type == WXHTHDR_FROM_ITEM_TYPE && from) type = from->type;
    wxhthdrItemT *it = from ? from : list->first;
    if (from && skipFrom) it = it->next;
    for (; it; it = it->next) {
        if ((it->flags & WXHTHDR_REMOVED) && !includeRemoved) continue;
        if (type == 0 || it->type == type) return it;
    }
    return nullptr;
}

wxhthdrItemT *wxhthdrFindItemByName(wxhthdrListT *list, wxhthdrItemT *from, const wxtx *name, int skipFrom,
                                    int includeRemoved)
{
    wxhthdrItemT *it = from ? from : list->first;
    if (from && skipFrom) it = it->next;
    for (; it; it = it->next) {
        if ((it->flags & WXHTHDR_REMOVED) && !includeRemoved) continue;
        // Without a name any item matches, which turns the function into a plain walk over the
        // list.
        if (!name || !name->ptr) return it;
        if (it->name.len == name->len && admhtAsciiEqual(it->name.ptr, name->ptr, name->len)) return it;
    }
    return nullptr;
}

const wxtx *wxhthdrGetOriValue(const wxhthdrItemT *item)
{
    // A saved line pointer is the mark of a changed item; otherwise the current value still is the
    // original one.
    return item->origLine.ptr ? &item->origValue : &item->value;
}

// ---- Tokens --------------------------------------------------------------------

namespace {

// Cursor over one header value: the bytes, their number and the position of the next unread byte.
// The helpers below advance it, and tokens point straight into the bytes.
struct x_TokScan {
    const char *v;
    uint32_t    n;
    uint32_t    i;
};

// A quoted string from the opening quote: the inside, and i after the
// closing quote; 0 when it does not close.
int x_Quoted(x_TokScan *s, wxtx *out)
{
    const uint32_t open = s->i;
    for (uint32_t j = open + 1; j < s->n; ++j) {
        // A quote right after a backslash does not close the string. The backslash stays in the
        // result, as the view is not a copy.
        if (s->v[j] == '"' && s->v[j - 1] != '\\') {
            *out = wxtx{j - open - 1, const_cast<char *>(s->v + open + 1)};
            s->i = j + 1;
            return 1;
        }
    }
    return 0;
}

// A comment from its '(' to the matching ')'; 0 when it does not close.
int x_Comment(x_TokScan *s)
{
    uint32_t depth = 0;
    for (; s->i < s->n; ++s->i) {
        // Nested parentheses raise the depth, so "(a (b) c)" ends at its last parenthesis. The
        // caller starts on a '(', hence depth is at least 1 before the first ')'.
        if (s->v[s->i] == '(') ++depth;
        else if (s->v[s->i] == ')' && --depth == 0) {
            ++s->i;
            return 1;
        }
    }
    return 0;
}

// A name (isName) or value run: 1 done, 0 malformed; *endsAtEquals when a
// name's equals sign starts a value.
int x_Run(x_TokScan *s, int isName, wxtx *out, int *endsAtEquals)
{
    *endsAtEquals = 0;
    if (s->v[s->i] == '"') return x_Quoted(s, out);
    const uint32_t start = s->i;
    while (s->i < s->n) {
        const char c = s->v[s->i];
        if (x_Blank(static_cast<uint8_t>(c)) || c == ',' || c == ';') break;
        // A comment belongs to the run with its blanks and delimiters: "Mozilla/4.0 (compatible;
        // MSIE 6.0)" gives two tokens, not three. The position is already past the comment, so the
        // loop must not advance again.
        if (c == '(') {
            if (!x_Comment(s)) return 0;
            continue;
        }
        if (c == ')') return 0;
        // An equals sign splits only inside the run, with no other equals sign beside it and
        // something after it. "a=b" splits into name and value, while padding as in "dGVzdA=="
        // stays part of the name.
        if (isName && c == '=' && s->i != start && s->i + 1 != s->n && s->v[s->i + 1] != '=' &&
            s->v[s->i - 1] != '=') {
            *endsAtEquals = 1;
            break;
        }
        ++s->i;
    }
    *out = wxtx{s->i - start, const_cast<char *>(s->v + start)};
    return 1;
}

// Looks at the delimiter without consuming it. The 0 otherwise returned clears the previous
// delimiter, so it cannot carry over to a later token.
uint8_t x_EndDelim(const x_TokScan *s)
{
    if (s->i < s->n && (s->v[s->i] == ',' || s->v[s->i] == ';')) return static_cast<uint8_t>(s->v[s->i]);
    return 0;
}

}  // namespace

// Splits the value once and keeps the tokens on the item. "text/html; charset=utf-8" gives
// "text/html" with prevDelim 0, then "charset" with value "utf-8" and prevDelim ';'. The second
// span is the 15 bytes from the semicolon on. An empty value is a success with a null token.
int wxhthdrGetFirstToken(wxhthdrListT *list, wxhthdrItemT *item, wxhthdrTokenT **out)
{
    if (out) *out = nullptr;
    if (!(item->flags & WXHTHDR_RETOKEN)) {
        if (out) *out = item->tokens;
        return wxhtprOK;
    }
    item->tokens = nullptr;
    x_TokScan s{item->value.ptr, item->value.ptr ? item->value.len : 0, 0};
    wxhthdrTokenT *last = nullptr;
    uint32_t spanFrom = 0;
    uint8_t delim = 0;
    int bad = 0;
    while (!bad) {
        while (s.i < s.n) {
            const char c = s.v[s.i];
            // In a row of mixed delimiters a comma wins over a semicolon, in whichever order they
            // come.
            if (c == ',') delim = ',';
            else if (c == ';') {
                if (!delim) delim = ';';
            } else if (!x_Blank(static_cast<uint8_t>(c))) break;
            ++s.i;
        }
        if (s.i >= s.n) break;
        int atEquals = 0;
        // Reached when blanks or a closing quote separate the name from its equals sign, as in "a
        // =b". After a comma or semicolon the sign begins a new token instead.
        if (s.v[s.i] == '=' && last && !delim) {
            // A value for the previous token.
            ++s.i;
            wxtx value{0, const_cast<char *>(s.v + s.i)};
            if (s.i < s.n && !x_Run(&s, 0, &value, &atEquals)) {
                bad = 1;
                break;
            }
            last->value = value;
            // The span was closed at the name's end and is now stretched over the equals sign and
            // the value, so that the next token's span starts right behind it.
            last->span.len = s.i - static_cast<uint32_t>(last->span.ptr - s.v);
            spanFrom = s.i;
            delim = x_EndDelim(&s);
            continue;
        }
        wxhthdrTokenT *t = static_cast<wxhthdrTokenT *>(
            wxmmMallocF(list->memCtx, sizeof(wxhthdrTokenT), &initValZero_wxmmg, WXMM_COMMENT));
        t->prevDelim = delim;
        if (last)
            last->next = t;
        else
            item->tokens = t;
        last = t;
        if (!x_Run(&s, 1, &t->name, &atEquals)) {
            bad = 1;
            break;
        }
        delim = x_EndDelim(&s);
        if (atEquals) {
            ++s.i;
            delim = 0;
            if (s.i < s.n) {
                if (!x_Run(&s, 0, &t->value, &atEquals)) {
                    bad = 1;
                    break;
                }
                delim = x_EndDelim(&s);
            }
        }
        t->span = wxtx{s.i - spanFrom, const_cast<char *>(s.v + spanFrom)};
        spanFrom = s.i;
    }
    if (bad) {
        wxlgReport_Inform(12411, wxlgModHttp, wxlgSevError, wxlgGetIPStr());
        return wxhtprMalformed;
    }
    // Cleared only on success. After a malformed value the flag stays, and the next call scans
    // from the start rather than handing out the partial list.
    item->flags &= ~WXHTHDR_RETOKEN;
    if (out) *out = item->tokens;
    return wxhtprOK;
}

wxhthdrTokenT *wxhthdrGetNextToken(wxhthdrListT *list, wxhthdrItemT *item, wxhthdrTokenT *token)
{
    (void)list;
    // A null token gives the first one. The tokens must already have been built by
    // wxhthdrGetFirstToken, as nothing is scanned here.
    return token ? token->next : item->tokens;
}

// ---- Output --------------------------------------------------------------------

namespace {
// Adds the list's lines that are written, runs of unchanged received or
// pooled lines that lie one after another as one buffer each.
void x_LinesToIovec(const wxhthdrListT *list, const wxhtlclT *exclude, WriteV_Params *vec)
{
    const char *runStart = nullptr;
    uint32_t runLen = 0;
    for (const wxhthdrItemT *it = list->first; it; it = it->next) {
        // Skipped lines end the run, so their bytes are not sent with it. Three adjoining lines of
        // 20, 30 and 25 bytes go out as one buffer of 75; with the middle one removed they become
        // buffers of 20 and 25.
        const int skip = (it->flags & WXHTHDR_REMOVED) ||
                         (exclude && it->type && it->type <= wxhthdrTypeCount && exclude->excluded[it->type]);
        if (skip || !it->line.ptr) {
            if (runLen) Net_WritevParams_AddBuffer(runStart, runLen, vec);
            runLen = 0;
            continue;
        }
        // A changed line lies in memory of its own, away from its neighbours, so it gets its own
        // buffer and the next line starts a new run.
        if (it->flags & WXHTHDR_CHANGED) {
            if (runLen) Net_WritevParams_AddBuffer(runStart, runLen, vec);
            runLen = 0;
            Net_WritevParams_AddBuffer(it->line.ptr, it->line.len, vec);
            continue;
        }
        // A run goes on only where the line follows the previous one in
        // memory; anything put into the pool between two lines cuts it.
        if (runLen && !(it->flags & WXHTHDR_NEWBLOCK) && it->line.ptr == runStart + runLen) {
            runLen += it->line.len;
            continue;
        }
        if (runLen) Net_WritevParams_AddBuffer(runStart, runLen, vec);
        runStart = it->line.ptr;
        runLen = it->line.len;
    }
    if (runLen) Net_WritevParams_AddBuffer(runStart, runLen, vec);
}
}  // namespace

void wxhthdrToIovec(wxhthdrListT *list, wxhtlclT *lcl, WriteV_Params *vec)
{
    x_LinesToIovec(list, lcl, vec);
    // No exclusions are passed for the local lines: the set's marks suppress lines of the main
    // list and would otherwise also drop a local line of the same type.
    if (lcl) x_LinesToIovec(&lcl->headers, nullptr, vec);
    // Static because the vector keeps the pointer and not the bytes. For the same reason both
    // lists must stay unchanged in memory until the vector has been written.
    static const char kCrLf[] = "\r\n";
    Net_WritevParams_AddBuffer(kCrLf, 2, vec);
}

}  // namespace marlposta
