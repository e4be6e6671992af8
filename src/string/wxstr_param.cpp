// Query parameters: name=value&name=value texts split into arrays of
// records (memory-context and text-pool forms), sorted, looked up and
// written back.
#include "wxstr_int.h"

#include <cstring>

#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"
#include "pandro/pandro.h"
#include "utl/wxut.h"

namespace {
// Number of parameters of a text, or 0 when it has neither an '&' (other
// than a last byte) nor an '='.
uint32_t x_count(const char *t, uint32_t len)
{
    uint32_t amps = 0, eqs = 0;
    for (uint32_t i = 0; i < len; ++i) {
        // A final '&' opens no further parameter: "a=1&" counts 1 and "abc&" counts 0. Inner ones
        // count even when nothing lies between them, so "a&&b" gives 3 with an empty middle
        // record.
        if (t[i] == '&' && i != len - 1) ++amps;
        else if (t[i] == '=') ++eqs;
    }
    if (amps == 0 && eqs == 0) return 0;
    return amps + 1;
}

// One parameter's text: its start, length and the length of its name.
struct x_piece {
    const char *start;
    uint32_t    len;
    uint32_t    nameLen;
    // Tells "a" from "a=", which have the same name and no value.
    bool        hasEq;
};

void x_setRecord(wxtxParam *r, const x_piece &p, uint32_t sortType)
{
    r->name.ptr = const_cast<char *>(p.start);
    r->name.len = p.nameLen;
    // "a=" is left with a null value just like "a"; only the sort key length below keeps them
    // apart.
    if (p.hasEq && p.len > p.nameLen + 1) {
        r->value.ptr = const_cast<char *>(p.start + p.nameLen + 1);
        r->value.len = p.len - p.nameLen - 1;
    } else {
        r->value = WXTX_NULL;
    }
    // The key has two uses: it orders the records, and the writers take a key longer than the name
    // as the sign of an '='. The by-name key therefore includes the '=': "a=1" has key length 3
    // for the whole sort and 2 otherwise, while "a" has 1 in both.
    r->sortKeyLen = sortType == wxstrParamSortWhole ? p.len : p.nameLen + (p.hasEq ? 1u : 0u);
    r->paramStart = p.start;
}

// Same rules for the text-pool record; x_split picks the overload by record type, so the two must
// stay in step.
void x_setRecord(wxutstrParam *r, const x_piece &p, uint32_t sortType)
{
    r->name = p.start;
    r->nameLen = p.nameLen;
    if (p.hasEq && p.len > p.nameLen + 1) {
        r->value = p.start + p.nameLen + 1;
        r->valueLen = p.len - p.nameLen - 1;
    } else {
        r->value = nullptr;
        r->valueLen = 0;
    }
    r->sortKeyLen = sortType == wxstrParamSortWhole ? p.len : p.nameLen + (p.hasEq ? 1u : 0u);
    r->paramStart = p.start;
}

// Splits the text into n records of arr (zero-filled), inserting each new
// record by insertion sort when a sort type is given; records with equal
// keys keep their text order.
template <typename R>
void x_split(const char *t, uint32_t len, R *arr, uint32_t n, uint32_t sortType)
{
    const char *end = t + len;
    const char *cur = t;
    for (uint32_t k = 0; k < n; ++k) {
        // With cur at the end the search is skipped and an empty piece results, instead of a read
        // past the text.
        const char *amp = cur < end ? static_cast<const char *>(memchr(cur, '&', end - cur)) : nullptr;
        if (amp == nullptr) amp = end;
        x_piece p;
        p.start = cur;
        p.len = static_cast<uint32_t>(amp - cur);
        const char *eq = p.len ? static_cast<const char *>(memchr(cur, '=', p.len)) : nullptr;
        p.hasEq = eq != nullptr;
        p.nameLen = eq ? static_cast<uint32_t>(eq - cur) : p.len;
        R rec;
        memset(&rec, 0, sizeof rec);
        x_setRecord(&rec, p, sortType);
        rec.textStart = t;
        rec.textEnd = end;
        // Follows the order of the text, not of the array, so after sorting it need not lead to
        // the next record.
        rec.nextParam = amp < end ? amp + 1 : end;
        uint32_t j = k;
        if (sortType != wxstrParamSortNone) {
            // Strictly greater, so equal keys never pass each other. By name, "b=1&a=2&a=1"
            // becomes a=2, a=1, b=1; by whole parameter a=1, a=2, b=1.
            while (j > 0 && pstcpad(arr[j - 1].paramStart, arr[j - 1].sortKeyLen, rec.paramStart, rec.sortKeyLen) > 0) {
                arr[j] = arr[j - 1];
                --j;
            }
        }
        arr[j] = rec;
        cur = amp < end ? amp + 1 : end;
    }
    // Set only now, because records move while sorting. Needs n of at least 1; callers return
    // earlier on a count of 0.
    arr[n - 1].lastEntry = 1;
}

template <typename R>
R *x_alloc(wxmmCtx *ctx, uint32_t n)
{
    // The zero fill is relied on: the dollar form leaves an empty value unset, and lastEntry must
    // be 0 until it is set.
    return static_cast<R *>(wxmmMallocF(ctx, wxmmRequestArrayLen(n, sizeof(R)), &initValZero_wxmmg, WXMM_COMMENT));
}

// The dollar form $name$value: the piece after the first '$'; 0 without a
// second '$'.
int x_dollar(const char *t, uint32_t len, x_piece *name, x_piece *value)
{
    // "$ab$xy" gives name "ab" and value "xy". Only the second '$' separates, so "$a$b$c" has the
    // value "b$c". Just start and len of the two pieces are filled in.
    if (len < 2 || t[0] != '$') return 0;
    const char *second = static_cast<const char *>(memchr(t + 1, '$', len - 1));
    if (second == nullptr) return 0;
    name->start = t + 1;
    name->len = static_cast<uint32_t>(second - (t + 1));
    value->start = second + 1;
    value->len = static_cast<uint32_t>(t + len - (second + 1));
    if (name->len == 0) value->len = 0;   // $$... has an empty name and value
    return 1;
}

template <typename R>
bool x_isDollar(const R *arr)
{
    // A split array never starts with '$', since such texts go to the dollar form, which yields a
    // single record.
    return arr && arr->textStart && arr->textStart < arr->textEnd && arr->textStart[0] == '$';
}
}  // namespace

// ---- Memory-context form ------------------------------------------------------

uint32_t wxtxDollarToParams(const wxtx *text, wxtxParam **out, wxmmCtx *ctx, int copyFlag)
{
    if (wxtxIsMissingOrEmpty(text)) return 0;
    x_piece name, value;
    if (!x_dollar(text->ptr, text->len, &name, &value)) return 0;
    wxtxParam *r = x_alloc<wxtxParam>(ctx, 1);
    r->name.ptr = const_cast<char *>(name.start);
    r->name.len = name.len;
    if (value.len) {
        r->value.ptr = const_cast<char *>(value.start);
        r->value.len = value.len;
    }
    r->lastEntry = 1;
    r->textStart = text->ptr;
    r->textEnd = text->ptr + text->len;
    r->nextParam = r->textEnd;
    // Equal to the name length, as there is no '='; the dollar writers do not consult it.
    r->sortKeyLen = name.len;
    r->paramStart = text->ptr;
    if (copyFlag) wxtxParamToMemctx(r, ctx);
    *out = r;
    return 1;
}

uint32_t wxtxToParams(const wxtx *text, wxtxParam **out, uint32_t sortType, wxmmCtx *ctx, int copyFlag)
{
    if (wxtxIsMissingOrEmpty(text)) return 0;
    // A text that starts with '$' is never split at '&'; without a second '$', as in "$a=1", it
    // has no parameters at all.
    if (text->ptr[0] == '$') return wxtxDollarToParams(text, out, ctx, copyFlag);
    uint32_t n = x_count(text->ptr, text->len);
    if (n == 0) return 0;
    wxtxParam *arr = x_alloc<wxtxParam>(ctx, n);
    x_split(text->ptr, text->len, arr, n, sortType);
    if (copyFlag)
        for (uint32_t i = 0; i < n; ++i) wxtxParamToMemctx(&arr[i], ctx);
    *out = arr;
    return n;
}

void wxtxParamToMemctx(wxtxParam *param, wxmmCtx *ctx)
{
    // Replaces the pointer in the record, so the name no longer depends on the source text; an
    // absent value keeps its pointer.
    param->name.ptr = wxstrCopyToMemctxF(ctx, 1, param->name.ptr, param->name.len);
    if (param->value.len != 0 && !wxtxIsMissing(&param->value))
        param->value.ptr = wxstrCopyToMemctxF(ctx, 1, param->value.ptr, param->value.len);
}

// Writes $name$value without a NUL and returns the length, or writes nothing and returns 0 when
// size is too small. "ab" and "xy" need 6 bytes.
uint32_t wxtxFromDollarParams(const wxtxParam *param, char *buf, uint32_t size)
{
    // Counted in 64 bits: two lengths near 4 GiB must not wrap past the check.
    const uint64_t n = static_cast<uint64_t>(param->name.len) + param->value.len + 2;
    if (size < n) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, size, wxdgasrt64, n, wxdgasrtEnd);
        return 0;
    }
    buf[0] = '$';
    if (param->name.len) memcpy(buf + 1, param->name.ptr, param->name.len);
    buf[1 + param->name.len] = '$';
    if (param->value.len) memcpy(buf + 2 + param->name.len, param->value.ptr, param->value.len);
    return static_cast<uint32_t>(n);
}

int wxtxParamNameIs(const wxtxParam *param, const wxtx *name)
{
    if (param->name.len != name->len) return 0;
    // Bytes are compared exactly, case included. Two empty names match without memcmp, whose
    // pointers could be null.
    return name->len == 0 || memcmp(param->name.ptr, name->ptr, name->len) == 0 ? 1 : 0;
}

wxtxParam *wxtxParamLookup(wxtxParam *array, const wxtx *name)
{
    if (array == nullptr || name == nullptr) return nullptr;
    // The walk ends only at lastEntry, so the array must come from one of the parsers. With
    // duplicates the first in array order wins, which after sorting need not be the first in the
    // text.
    for (wxtxParam *p = array;; ++p) {
        if (wxtxParamNameIs(p, name)) return p;
        if (p->lastEntry) return nullptr;
    }
}

wxtx *wxtxParamGetValue(wxtxParam *param)
{
    // Points into the record itself, so it lives as long as the array and a change through it
    // changes the parameter.
    return &param->value;
}

// ---- Text-pool form ---------------------------------------------------------------

uint32_t wxutstrDollarToParams(const char *text, uint32_t len, wxutstrParam **out, wxmmCtx *ctx, wxuttpl *pool)
{
    if (text == nullptr || len == 0) return 0;
    x_piece name, value;
    if (!x_dollar(text, len, &name, &value)) return 0;
    wxutstrParam *r = x_alloc<wxutstrParam>(ctx, 1);
    r->name = name.start;
    r->nameLen = name.len;
    if (value.len) {
        r->value = value.start;
        r->valueLen = value.len;
    }
    r->lastEntry = 1;
    r->textStart = text;
    r->textEnd = text + len;
    r->nextParam = r->textEnd;
    r->paramStart = text;
    r->sortKeyLen = name.len;
    // A null pool means no copies: the record then refers only to the source text.
    if (pool) wxutstrParamToTP(r, pool);
    *out = r;
    return 1;
}

uint32_t wxutstrToParams(const char *text, uint32_t len, wxutstrParam **out, uint32_t sortType, wxmmCtx *ctx,
                         wxuttpl *pool)
{
    if (text == nullptr || len == 0) return 0;
    if (text[0] == '$') return wxutstrDollarToParams(text, len, out, ctx, pool);
    uint32_t n = x_count(text, len);
    if (n == 0) return 0;
    wxutstrParam *arr = x_alloc<wxutstrParam>(ctx, n);
    x_split(text, len, arr, n, sortType);
    // Unlike the memory-context form, this fills the separate copy fields and leaves name and
    // value pointing at the source text.
    if (pool)
        for (uint32_t i = 0; i < n; ++i) wxutstrParamToTP(&arr[i], pool);
    *out = arr;
    return n;
}

void wxutstrParamToTP(wxutstrParam *param, wxuttpl *pool)
{
    wxuttplAddStringN(pool, param->name, &param->nameCopy, param->nameLen);
    // Without a value valueCopy is not touched and keeps the zero from the allocation.
    if (param->value != nullptr && param->valueLen != 0)
        wxuttplAddStringN(pool, param->value, &param->valueCopy, param->valueLen);
}

uint32_t wxutstrFromDollarParams(const wxutstrParam *param, char *buf)
{
    // There is no size to check against: the caller must provide nameLen + valueLen + 3 bytes, the
    // last for the NUL.
    uint32_t o = 0;
    buf[o++] = '$';
    if (param->nameLen) memcpy(buf + o, param->name, param->nameLen);
    o += param->nameLen;
    buf[o++] = '$';
    if (param->valueLen) memcpy(buf + o, param->value, param->valueLen);
    o += param->valueLen;
    buf[o] = '\0';
    return o;
}

uint32_t wxutstrFromParams(const wxutstrParam *array, char *buf)
{
    if (array == nullptr) {
        buf[0] = '\0';
        return 0;
    }
    if (x_isDollar(array)) return wxutstrFromDollarParams(array, buf);
    uint32_t o = 0;
    for (const wxutstrParam *p = array;; ++p) {
        if (p != array) buf[o++] = '&';
        if (p->nameLen) memcpy(buf + o, p->name, p->nameLen);
        o += p->nameLen;
        // Judged by the key and not by the value, so "a=" keeps its '=' and "a" gains none.
        if (p->sortKeyLen != p->nameLen) {
            buf[o++] = '=';
            if (p->valueLen) memcpy(buf + o, p->value, p->valueLen);
            o += p->valueLen;
        }
        if (p->lastEntry) break;
    }
    buf[o] = '\0';
    return o;
}

uint32_t wxutstrParamBufSize(const wxutstrParam *array)
{
    if (array == nullptr) return 1;
    uint32_t n = 0;
    for (const wxutstrParam *p = array;; ++p) {
        // The 2 covers the '=' and the '&' of a record; the last record has no '&', which leaves
        // its byte for the NUL. "a=1&b=2" gives 4 + 4 = 8 for 7 characters.
        n += p->nameLen + p->valueLen + 2;
        if (p->lastEntry) break;
    }
    return n;
}

uint32_t wxutstrGetTypeOfParamSort(void)
{
    uint32_t asSet = 0, byName = 0;
    wxstrCfgParamSortFlags(&asSet, &byName);
    // When parameters are not treated as a set their order matters, so nothing is sorted and the
    // by-name setting has no effect.
    if (!asSet) return wxstrParamSortNone;
    return byName ? wxstrParamSortByName : wxstrParamSortWhole;
}
