// The query language's built-in functions.  Each takes its own arguments
// off the stack (the last argument first) and fills its result; a wrong
// argument is reported once for the row and still gives a result.
#include "wxsm_qint.h"

#include <regex.h>

#include <cstring>

#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

// The compiled pattern of "matches" and the text it was compiled from.
struct wxsmQueryRegexT {
    regex_t  re;
    // Nonzero only while re holds a successful regcomp; it decides whether regfree may be called
    // and whether the pattern can be reused.
    uint32_t compiled;
    uint32_t len;
    // Holds the text with a closing NUL, hence the extra byte: regcomp needs the NUL, and the
    // reuse test compares these bytes with the new pattern.
    char     pattern[wxsmQueryMaxPattern + 1];
};

// Each row gives the length of the name, the name and the function. The row's place is the operand
// of the FNCT instruction, and x_Step accepts only 0 to 7, so a new function needs that bound
// raised as well as a row before the closing empty one.
const wxsmQueryFnctRowT wxsmQueryBuiltinFnctTable[9] = {
    {3, "min", wxsmQueryBuiltin_min},
    {3, "max", wxsmQueryBuiltin_max},
    {9, "substring", wxsmQueryBuiltin_substring},
    {10, "startswith", wxsmQueryBuiltin_startswith},
    {7, "matches", wxsmQueryBuiltin_matches},
    {6, "length", wxsmQueryBuiltin_length},
    {6, "column", wxsmQueryBuiltin_column},
    {7, "numcols", wxsmQueryBuiltin_numcols},
    {0, "", nullptr}};

namespace {

wxsmQueryValueT *x_Set(wxsmQueryValueT *r, const wxsmQueryValueT &v)
{
    *r = v;
    return r;
}

wxsmQueryValueT *x_MinMax(wxsmQueryValueT *result, wxsmQueryCtxT *ctx, bool isMin)
{
    wxsmQueryValueT b, a;
    wxsmQueryPopValue(&b, ctx);
    wxsmQueryPopValue(&a, ctx);
    if (a.type != wxsmQvNumber || b.type != wxsmQvNumber) {
        wxsmQueryFatalError(ctx, 9850, isMin ? "min" : "max");
        return x_Set(result, wxsmqNumber(0));
    }
    // For equal numbers b is taken, which makes no difference to the result. min(3, 7) pops 7 into
    // b and 3 into a, finds 3 < 7 and returns a.
    const bool takeA = isMin ? a.value < b.value : a.value > b.value;
    return x_Set(result, takeA ? a : b);
}

// A pattern may hold no back-reference: with them a match can take time
// exponential in the text, and the text comes from the network.
bool x_HasBackReference(const char *p, uint32_t len)
{
    // Looks at a backslash together with the byte after it, so the bound i + 1 < len keeps a lone
    // backslash at the end from being read past.
    for (uint32_t i = 0; i + 1 < len; ++i)
        if (p[i] == '\\') {
            if (p[i + 1] >= '1' && p[i + 1] <= '9') return true;
            // The escaped byte is skipped, so an escaped backslash followed by 1 is read as a
            // literal backslash and a plain digit, not as a back-reference.
            ++i;
        }
    return false;
}

}  // namespace

// Releases what regcomp allocated but keeps the record itself for the next pattern. Clearing the
// flag makes a second call do nothing, and a null record is accepted.
void wxsmqFreeRegex(wxsmQueryRegexT *re)
{
    if (re && re->compiled) {
        regfree(&re->re);
        re->compiled = 0;
    }
}

wxsmQueryValueT *wxsmQueryBuiltin_min(wxsmQueryValueT *result, wxsmQueryCtxT *ctx)
{
    return x_MinMax(result, ctx, true);
}

wxsmQueryValueT *wxsmQueryBuiltin_max(wxsmQueryValueT *result, wxsmQueryCtxT *ctx)
{
    return x_MinMax(result, ctx, false);
}

wxsmQueryValueT *wxsmQueryBuiltin_substring(wxsmQueryValueT *result, wxsmQueryCtxT *ctx)
{
    wxsmQueryValueT part, text;
    wxsmQueryPopValue(&part, ctx);
    wxsmQueryPopValue(&text, ctx);
    if (text.type != wxsmQvText || part.type != wxsmQvText) {
        wxsmQueryFatalError(ctx, 9850, "substring");
        return x_Set(result, wxsmqNumber(0));
    }
    // An empty part is never found, not even in an empty text. The test also has to come before
    // part.text[0] is read below.
    if (text.value == 0 || part.value == 0 || part.value > text.value) return x_Set(result, wxsmqNumber(0));
    const uint32_t tl = static_cast<uint32_t>(text.value), pl = static_cast<uint32_t>(part.value);
    const char *hit = pl == 1 ? wxstrcsFirstCharMatchF(text.text, tl, static_cast<unsigned char>(part.text[0]))
                              : wxstrcsSubstringF(text.text, tl, part.text, pl);
    return x_Set(result, wxsmqNumber(hit ? 1 : 0));
}

wxsmQueryValueT *wxsmQueryBuiltin_startswith(wxsmQueryValueT *result, wxsmQueryCtxT *ctx)
{
    wxsmQueryValueT prefix, text;
    wxsmQueryPopValue(&prefix, ctx);
    wxsmQueryPopValue(&text, ctx);
    if (text.type != wxsmQvText || prefix.type != wxsmQvText) {
        wxsmQueryFatalError(ctx, 9850, "startswith");
        return x_Set(result, wxsmqNumber(0));
    }
    // An empty prefix fits only an empty text: startswith("abc", "") is 0, unlike the usual
    // convention.
    if (prefix.value == 0) return x_Set(result, wxsmqNumber(text.value == 0 ? 1 : 0));
    const bool r = text.value >= prefix.value && memcmp(text.text, prefix.text, prefix.value) == 0;
    return x_Set(result, wxsmqNumber(r ? 1 : 0));
}

wxsmQueryValueT *wxsmQueryBuiltin_matches(wxsmQueryValueT *result, wxsmQueryCtxT *ctx)
{
    wxsmQueryValueT pattern, text;
    wxsmQueryPopValue(&pattern, ctx);
    wxsmQueryPopValue(&text, ctx);
    if (text.type != wxsmQvText || pattern.type != wxsmQvText) {
        wxsmQueryFatalError(ctx, 9850, "matches");
        return x_Set(result, wxsmqNumber(0));
    }
    char shown[wxsmqLogBufSize];
    // Capped so that a huge length does not wrap to a small one when it is narrowed to 32 bits.
    const uint32_t plen = static_cast<uint32_t>(pattern.value > UINT32_MAX ? UINT32_MAX : pattern.value);
    // The length test comes first, so the scans after it run only over a pattern that fits the
    // record. A NUL is refused because regcomp would stop there and compile just the front of the
    // pattern.
    if (pattern.value > wxsmQueryMaxPattern || x_HasBackReference(pattern.text, plen) ||
        memchr(pattern.text, '\0', plen) || wxreRepeatsTooMuch(pattern.text, plen)) {
        const uint32_t n = wxsmqLogText(shown, pattern.text, pattern.value);
        wxsmQueryFatalError(ctx, 9858, static_cast<int>(n), shown);
        return x_Set(result, wxsmqNumber(0));
    }
    wxsmQueryRegexT *re = ctx->regex;
    const bool same = re && re->compiled && re->len == plen && memcmp(re->pattern, pattern.text, plen) == 0;
    if (!same) {
        // One record per context, compiled again whenever the pattern text
        // differs from the last one.
        if (!re) {
            wxsmqLock();
            // The record has to start with its compiled flag at 0, because wxsmqFreeRegex reads
            // the flag before anything else has set it.
            re = static_cast<wxsmQueryRegexT *>(
                wxmmMallocF(ctx->memCtx, static_cast<int32_t>(sizeof(wxsmQueryRegexT)), &initValZero_wxmmg, WXMM_COMMENT));
            wxsmqUnlock();
            if (!re) return x_Set(result, wxsmqNumber(0));
            ctx->regex = re;
        }
        // The old expression is released before its record is overwritten, which also clears the
        // flag. If regcomp then fails, the record is not taken for a compiled one, and the next
        // call tries again.
        wxsmqFreeRegex(re);
        memcpy(re->pattern, pattern.text, plen);
        re->pattern[plen] = '\0';
        re->len = plen;
        // REG_NOSUB because only a yes or no is wanted; regexec below is accordingly given no
        // match array.
        if (regcomp(&re->re, re->pattern, REG_EXTENDED | REG_NOSUB) != 0) {
            const uint32_t n = wxsmqLogText(shown, pattern.text, pattern.value);
            wxsmQueryFatalError(ctx, 9858, static_cast<int>(n), shown);
            return x_Set(result, wxsmqNumber(0));
        }
        re->compiled = 1;
    }
    // The subject as a NUL-terminated copy in the row pool.
    const char *subject = "";
    // regexec reads up to a NUL, while a query text is a pointer with a length, so the text is
    // copied and closed first. An empty text is matched as "", which lets a pattern such as ^$
    // succeed.
    if (text.value) {
        char *copy = wxsmqRowAlloc(ctx, text.value + 1);
        if (!copy) return x_Set(result, wxsmqNumber(0));
        memcpy(copy, text.text, text.value);
        copy[text.value] = '\0';
        subject = copy;
    }
    // The match may lie anywhere in the text: "bc" matches "abcd", and only ^ and $ tie it to the
    // ends. Any nonzero return of regexec counts as no match.
    return x_Set(result, wxsmqNumber(regexec(&re->re, subject, 0, nullptr, 0) == 0 ? 1 : 0));
}

wxsmQueryValueT *wxsmQueryBuiltin_length(wxsmQueryValueT *result, wxsmQueryCtxT *ctx)
{
    wxsmQueryValueT a;
    wxsmQueryPopValue(&a, ctx);
    if (a.type != wxsmQvText) {
        wxsmQueryFatalError(ctx, 9850, "length");
        return x_Set(result, wxsmqNumber(0));
    }
    // This is the length in bytes, so a character of several bytes counts more than once.
    return x_Set(result, wxsmqNumber(a.value));
}

wxsmQueryValueT *wxsmQueryBuiltin_column(wxsmQueryValueT *result, wxsmQueryCtxT *ctx)
{
    wxsmQueryValueT a;
    wxsmQueryPopValue(&a, ctx);
    if (a.type != wxsmQvNumber) {
        wxsmQueryFatalError(ctx, 9850, "column");
        return x_Set(result, wxsmqEmptyText());
    }
    // The signed form lets a negated argument be recognised: column(-1) arrives as 2^64 - 1,
    // becomes -1 here and is refused by the range test below.
    const int32_t c = static_cast<int32_t>(static_cast<uint32_t>(a.value));
    const uint32_t g = ctx->group;
    // This group is read straight from the root block, without a row. Column 0 is the duration and
    // column 1 its count; any other column, or a missing block, gives 0 without an error.
    if (g == wxsmGrp_GenericStats) {
        const wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
        const GenericStats *gs = root ? root->pGenericStats : nullptr;
        uint64_t v = 0;
        if (gs && c == 0) v = wxsmStatGet(gs->formatDuration.curSinceReset);
        else if (gs && c == 1) v = wxsmStatGet(gs->formatDurationCount.curSinceReset);
        return x_Set(result, wxsmqNumber(v));
    }
    // Without a row array the answer is the number 0, whatever the column, and no error is raised.
    if (!ctx->rowArray) return x_Set(result, wxsmqNumber(0));
    // The group number has to be checked before wxsmGroupDef is asked for its definition.
    if (g >= wxsmNumGroups()) {
        wxsmQueryFatalError(ctx, 9849, 0, static_cast<int>(g) - 1, c);
        return x_Set(result, wxsmqEmptyText());
    }
    const wxsmGroupDefT *def = wxsmGroupDef(g);
    const int32_t count = static_cast<int32_t>(def->entryCount);
    // Columns count from 0: with 5 entries, 0 to 4 are valid and 5 is refused.
    if (c < 0 || c >= count) {
        wxsmQueryFatalError(ctx, 9849, count, static_cast<int>(g) - 1, c);
        return x_Set(result, wxsmqEmptyText());
    }
    // A row past the ones the group's header counts is never read.
    const char *row = wxsmqCurrentRow(ctx);
    if (!row) {
        wxsmQueryFatalError(ctx, 9849, count, static_cast<int>(g) - 1, c);
        return x_Set(result, wxsmqEmptyText());
    }
    // The group's entries lie together in the table, so column c is entry firstEntry + c. A text
    // read there is borrowed from the statistics, which is why it goes through wxsmqKeepText for a
    // copy in the row pool.
    return x_Set(result, wxsmqKeepText(ctx, wxsmqReadEntry(&wxsmEntryDefs[def->firstEntry + c], row)));
}

wxsmQueryValueT *wxsmQueryBuiltin_numcols(wxsmQueryValueT *result, wxsmQueryCtxT *ctx)
{
    // The same entry count bounds wxsmQueryBuiltin_column, so for a group read by rows the valid
    // columns run from 0 to this number less one. An unknown group gives 0.
    const uint32_t n = ctx->group < wxsmNumGroups() ? wxsmGroupDef(ctx->group)->entryCount : 0;
    return x_Set(result, wxsmqNumber(n));
}
