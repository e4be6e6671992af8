// Form values: lookups, the checked getters whose refusals all print the
// same error page, and the small text checks and list splitters.
//
// Values are kept as the browser sent them (blanks trimmed); what a page
// shows of them is escaped where the page is written, never in the value.
#include "admin/cgi/acgi.h"

#include <cstdio>
#include <cstring>
#include <regex.h>
#include <strings.h>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace marlposta {

namespace {
// Looks up submitted fields in an array of name and value pairs and checks them before the admin
// pages use them. A checked getter finds the first pair of that name, trims its value in place,
// tests the text and returns a pointer into the pair's own storage, so the result lives as long as
// the pairs do. When a test fails, x_Refuse prints the error page and the getter returns null,
// which tells the caller that a page has already gone out. The numeric checks return the text too,
// not the number. The list splitters also write into the text they are given.
enum : size_t { kMessageMax = 1024 };

// Names compare with case, and the first of several equal names wins; the later ones are reached
// through ACGI_GetNextParamValue or the getters that collect all values. A null name or null array
// finds nothing.
ACGI_NVPair *x_Find(const char *name, ACGI_NVPair *pairs, int count)
{
    for (int i = 0; name && pairs && i < count; ++i)
        if (pairs[i].name && strcmp(pairs[i].name, name) == 0) return &pairs[i];
    return nullptr;
}

// The HTML entity of a character that a page must not show as it is, or
// null.
const char *x_Entity(char c)
{
    switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return nullptr;
    }
}

// The text escaped into out, cut (at a whole character) where out ends.
void x_EscapeInto(char *out, size_t size, const char *text)
{
    // The size must be at least 1, since the terminator is written even when nothing fits.
    size_t o = 0;
    for (const char *p = text ? text : ""; *p; ++p) {
        const char *e = x_Entity(*p);
        const size_t n = e ? strlen(e) : 1;
        // The 1 keeps room for the terminator, and an entity goes in whole or not at all. With
        // size 6, the text a<b gives a (1 byte) and the 4-byte entity, as 1 + 4 + 1 is 6; the b
        // would need 7 and is dropped.
        if (o + n + 1 > size) break;
        if (e) memcpy(out + o, e, n);
        else out[o] = *p;
        o += n;
    }
    out[o] = '\0';
}

// Prints the error page with a message quoting one or two texts, each
// escaped for the page; a quoted text too long for the message is cut.
void x_Refuse(const char *format, const char *a, const char *b = nullptr)
{
    // Each quoted text takes at most 511 characters, so two of them use 1022 of the 1152 in
    // message and leave 129 for the fixed wording and the terminator.
    char ea[kMessageMax / 2], eb[kMessageMax / 2], message[kMessageMax + 128];
    x_EscapeInto(ea, sizeof ea, a);
    x_EscapeInto(eb, sizeof eb, b);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // A format may hold one or two %s: snprintf ignores an argument that the format does not use.
    // The format itself is not escaped, so only fixed wording belongs in it and form text goes in
    // as an argument.
    snprintf(message, sizeof message, format, ea, eb);
#pragma GCC diagnostic pop
    ACGI_PrintTemplate<"CGA.Error.html">(static_cast<const char *>(message));
}

int x_IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
int x_IsDigit(char c) { return c >= '0' && c <= '9'; }
int x_IsSeparator(char c) { return c == ' ' || c == ',' || c == '\t'; }
int x_IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The string getter's rule, which several getters begin with.
const char *x_String(const char *name, ACGI_NVPair *pairs, int count, const char *label)
{
    // The value is trimmed before the empty test below, so a field holding only blanks is refused
    // as empty.
    const char *v = ACGI_GetParamValue(name, pairs, count);
    if (!v) {
        x_Refuse("No %s in the query string", label);
        return nullptr;
    }
    if (!*v) {
        x_Refuse("Please enter a non-empty string for %s", label);
        return nullptr;
    }
    return v;
}
}  // namespace

// Only the first character is raised and every other letter is lowered, so "hELLO wORLD" becomes
// "Hello world"; a text that starts with a blank or digit gets no capital. The copy comes from the
// given context and the source is left alone.
char *ACGI_CopyStrToInitCapStr(const char *text, wxmmCtx *ctx)
{
    if (!text) return nullptr;
    const size_t n = strlen(text);
    char *out = static_cast<char *>(wxmmMallocF(ctx, wxmmRequestLen(uint64_t{n} + 1), nullptr, WXMM_COMMENT));
    // Running to n inclusive copies the terminator as well.
    for (size_t i = 0; i <= n; ++i) {
        const char c = text[i];
        if (i == 0) out[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        else out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// Works in the caller's buffer: the end is cut with a terminator, but leading blanks are only
// skipped, so the result may point past the start of the block and must not be freed in its place.
// Only the space character counts, not tabs or line ends. A text of spaces alone gives an empty
// string.
char *trimLeadingTrailingSpaces(char *text)
{
    if (!text) return nullptr;
    while (*text == ' ') ++text;
    size_t n = strlen(text);
    while (n && text[n - 1] == ' ') --n;
    text[n] = '\0';
    return text;
}

// Returns the argument itself when nothing needs escaping, else a new block from the lifetime
// context. A caller can't tell which it got, so it must neither free nor modify the result.
const char *encodeString(const char *text)
{
    if (!text) return nullptr;
    size_t extra = 0;
    // Each entity adds its length less the one character it replaces, which strlen counts already:
    // a<b needs 3 + 3 + 1 = 7 bytes. The size is therefore exact and x_EscapeInto never cuts here.
    for (const char *p = text; *p; ++p)
        if (const char *e = x_Entity(*p)) extra += strlen(e) - 1;
    if (!extra) return text;
    const size_t n = strlen(text) + extra + 1;
    char *out = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, wxmmRequestLen(n), nullptr, WXMM_COMMENT));
    x_EscapeInto(out, n, text);
    return out;
}

const char *ACGI_GetParamValue(const char *name, ACGI_NVPair *pairs, int count)
{
    ACGI_NVPair *p = x_Find(name, pairs, count);
    return p ? trimLeadingTrailingSpaces(p->value) : nullptr;
}

// A trimming getter called earlier on the same field has already cut the trailing blanks from the
// stored value, so read a field here first when those blanks matter.
const char *ACGI_GetParamValueNotTrimmed(const char *name, ACGI_NVPair *pairs, int count)
{
    ACGI_NVPair *p = x_Find(name, pairs, count);
    return p ? p->value : nullptr;
}

// Walks the values of a repeated field, with position as the cursor, started at 0. For the pairs
// a=1, b=2, a=3, asking for a gives 1 and position 1, then 3 and position 3, then null. After the
// last match the position rests at count, so a further call finds nothing. Values come back
// untrimmed.
const char *ACGI_GetNextParamValue(const char *name, ACGI_NVPair *pairs, int count, int *position)
{
    for (int i = *position < 0 ? 0 : *position; name && i < count; ++i) {
        if (pairs[i].name && strcmp(pairs[i].name, name) == 0) {
            *position = i + 1;
            return pairs[i].value;
        }
    }
    *position = count;
    return nullptr;
}

// True for a field sent with an empty value too, since only the name is looked up.
int ACGI_GetParamExists(const char *name, ACGI_NVPair *pairs, int count) { return x_Find(name, pairs, count) != nullptr; }

namespace {
enum : int { kAllValue = 0, kAllPrefix = 1, kAllSubstring = 2 };
// The pairs whose names the key selects, as an array of their values or
// of the pairs themselves.
void *x_All(int how, const char *key, ACGI_NVPair *pairs, int count, int *found, int wholePairs)
{
    *found = 0;
    // No key or no pairs gives null with the found count already set to 0.
    if (!key || !pairs) return nullptr;
    ADTArray a;
    a.pBuf = nullptr;
    const size_t kl = strlen(key);
    for (int i = 0; i < count; ++i) {
        const char *n = pairs[i].name;
        if (!n) continue;
        // An empty key selects every named pair in the prefix and substring modes, as each name
        // begins with and contains the empty string.
        const int hit = how == kAllValue ? strcmp(n, key) == 0 : how == kAllPrefix ? strncmp(n, key, kl) == 0
                                                                                  : strstr(n, key) != nullptr;
        if (!hit) continue;
        // The array is created at the first hit, so a null pBuf after the loop means that nothing
        // matched. Its element size follows wholePairs, which must agree with the type the calling
        // wrapper casts the result to.
        if (!a.pBuf) (void)ADTA_CreateADTArray(&a, wholePairs ? sizeof(ACGI_NVPair) : sizeof(char *), 8);
        // Copies the pair's pointers, not its strings, so the entry shares its text with the form.
        if (wholePairs) *static_cast<ACGI_NVPair *>(ADTA_GetNextEmptyBlock(&a)) = pairs[i];
        else *static_cast<char **>(ADTA_GetNextEmptyBlock(&a)) = pairs[i].value;
    }
    if (!a.pBuf) return nullptr;
    *found = static_cast<int>(ADTA_GetNumPopulated(&a));
    return ADTA_GetActualArray(&a);
}
}  // namespace

char **ACGI_GetAllParamValues(const char *name, ACGI_NVPair *pairs, int count, int *found)
{
    return static_cast<char **>(x_All(kAllValue, name, pairs, count, found, 0));
}

char **ACGI_GetAllParamStartsWithValues(const char *prefix, ACGI_NVPair *pairs, int count, int *found)
{
    return static_cast<char **>(x_All(kAllPrefix, prefix, pairs, count, found, 0));
}

ACGI_NVPair *ACGI_GetAllParamsWithSubstring(const char *text, ACGI_NVPair *pairs, int count, int *found)
{
    return static_cast<ACGI_NVPair *>(x_All(kAllSubstring, text, pairs, count, found, 1));
}

const char *ACGI_GetParamWithString(const char *name, ACGI_NVPair *pairs, int count)
{
    ACGI_NVPair *p = x_Find(name, pairs, count);
    return p ? p->value : nullptr;
}

const char *ACGI_GetParamString(const char *name, ACGI_NVPair *pairs, int count, const char *label)
{
    return x_String(name, pairs, count, label);
}

const char *ACGI_GetParamInteger(const char *name, ACGI_NVPair *pairs, int count, const char *label)
{
    const char *v = ACGI_GetParamValue(name, pairs, count);
    if (!v) {
        x_Refuse("No %s in the query string", label);
        return nullptr;
    }
    uint32_t n = 0;
    // The upper bound is the largest signed 32-bit value, so an accepted number also fits an
    // int32_t. The parsed number is dropped and the caller converts the returned text itself.
    if (!IsValidUIntegerInRange(v, &n, 0, 2147483647)) {
        x_Refuse("Please enter non-negative integer value smaller than 2147483648 for %s", label);
        return nullptr;
    }
    return v;
}

const char *ACGI_GetParamIntegerInRange(const char *name, ACGI_NVPair *pairs, int count, const char *label,
                                        int32_t minimum, int32_t maximum)
{
    const char *v = ACGI_GetParamValue(name, pairs, count);
    if (!v) {
        x_Refuse("No %s in the query string", label);
        return nullptr;
    }
    uint32_t n = 0;
    if (!IsValidUIntegerInRange(v, &n, minimum, maximum)) {
        char format[96];
        // The doubled percent sign leaves a %s for x_Refuse to fill with the label: bounds 1 and
        // 50 give "between 1 and 50 for %s". Even two 11-character bounds make only 69 characters,
        // well inside the buffer.
        snprintf(format, sizeof format, "Please enter integer value between %d and %d for %%s", minimum, maximum);
        x_Refuse(format, label);
        return nullptr;
    }
    return v;
}

const char *ACGI_GetParamSetting(const XMLCfg_SettingT *setting, const char *name, ACGI_NVPair *pairs, int count,
                                 const char *label)
{
    // A null setting is checked as plain text, so the range case, which reads its bounds from the
    // setting, is reached only with a real one.
    switch (setting ? setting->check : XMLCfg_CheckText) {
    case XMLCfg_CheckInteger: return ACGI_GetParamInteger(name, pairs, count, label);
    case XMLCfg_CheckRange: return ACGI_GetParamIntegerInRange(name, pairs, count, label, setting->min, setting->max);
    case XMLCfg_CheckPort: return ACGI_GetParamPortNumber(name, pairs, count, label);
    default: return ACGI_GetParamString(name, pairs, count, label);
    }
}

const char *ACGI_GetParamFilename(const char *name, ACGI_NVPair *pairs, int count, const char *label)
{
    const char *v = ACGI_GetParamValue(name, pairs, count);
    if (!v) {
        x_Refuse("No %s in the query string", name);
        return nullptr;
    }
    for (const char *p = v; *p; ++p) {
        // Neither slash nor backslash is in the list, so a/b is refused and an accepted name holds
        // no path separator. The loop stops before the terminator, which strchr would otherwise
        // count as a match. An empty value passes.
        if (x_IsLetter(*p) || x_IsDigit(*p) || strchr(" .~:,$#_-", *p)) continue;
        x_Refuse("Please enter valid %s", label);
        return nullptr;
    }
    return v;
}

const char *ACGI_GetParamID(const char *name, ACGI_NVPair *pairs, int count, const char *label)
{
    const char *v = x_String(name, pairs, count, label);
    if (!v) return nullptr;
    // x_String has ruled out an empty value, so v[0] is a real character and the loop below can
    // start at v + 1. _a-1 passes, 1a does not.
    if (!x_IsLetter(v[0]) && v[0] != '_') {
        x_Refuse("%s must start with a letter or underscore", label);
        return nullptr;
    }
    for (const char *p = v + 1; *p; ++p) {
        if (x_IsLetter(*p) || x_IsDigit(*p) || *p == '_' || *p == '-' || *p == '.') continue;
        x_Refuse("%s must contain letters, digits, underscores, dashes, and periods", label);
        return nullptr;
    }
    return v;
}

const char *ACGI_GetParamMappingUrlPrefix(const char *name, ACGI_NVPair *pairs, int count, const char *label)
{
    const char *v = ACGI_GetParamValue(name, pairs, count);
    // An absent field returns null without printing a page, unlike the refusals below, so null
    // alone does not say whether an error page was sent.
    if (!v) return nullptr;
    // An empty value and a lone * are accepted before the slash rule, which both would fail.
    if (!*v || strcmp(v, "*") == 0) return v;
    if (v[0] != '/') {
        x_Refuse(" %s should begin with '/' or can be '*'", label);
        return nullptr;
    }
    if (!isValidPathPrefix(v)) {
        x_Refuse("%s contains an invalid character.", label);
        return nullptr;
    }
    return v;
}

// As with the mapping prefix, an absent field gives null silently and an empty value is accepted.
// Only the leading slash is tested here, not the other characters.
const char *ACGI_GetParamSiteUrlPrefix(const char *name, ACGI_NVPair *pairs, int count, const char *label)
{
    const char *v = ACGI_GetParamValue(name, pairs, count);
    if (!v) return nullptr;
    if (*v && v[0] != '/') {
        x_Refuse(" %s should begin with '/' ", label);
        return nullptr;
    }
    return v;
}

const char *ACGI_GetParamPortNumber(const char *name, ACGI_NVPair *pairs, int count, const char *label)
{
    const char *v = ACGI_GetParamValue(name, pairs, count);
    if (!v) {
        x_Refuse("No %s in the query string", name);
        return nullptr;
    }
    uint16_t port = 0;
    if (!IsValidPortNum(v, &port)) {
        x_Refuse("Please enter valid %s", label);
        return nullptr;
    }
    return v;
}

const char *ACGI_GetParamPortNumberOrWildCard(const char *name, ACGI_NVPair *pairs, int count, const char *label)
{
    const char *v = ACGI_GetParamValue(name, pairs, count);
    if (!v) {
        x_Refuse("No %s in the query string", name);
        return nullptr;
    }
    uint16_t port = 0;
    // The wildcard is compared first because it is not a number and the port check would refuse
    // it.
    if (strcmp(v, "*") != 0 && !IsValidPortNum(v, &port)) {
        x_Refuse("Please enter valid %s. A valid value is a number less than 65535 or \"*\".", label);
        return nullptr;
    }
    return v;
}

const char *ACGI_GetParamSelectedRow(const char *name, ACGI_NVPair *pairs, int count, const char *label,
                                     uint32_t *row)
{
    const char *v = ACGI_GetParamValue(name, pairs, count);
    // A missing field and an empty one are the same case here: the user picked no row.
    if (!v || !*v) {
        x_Refuse("No row is selected for %s", label);
        return nullptr;
    }
    if (!IsValidUInteger(v, row)) {
        x_Refuse("Invalid selection for %s", label);
        return nullptr;
    }
    return v;
}

const char *ACGI_GetParamIPAddress(const char *name, ACGI_NVPair *pairs, int count, const char *label)
{
    const char *v = ACGI_GetParamValue(name, pairs, count);
    if (!v) {
        x_Refuse("No %s in the query string", name);
        return nullptr;
    }
    wxnetBinAddrT address;
    // The word ANY, in any case, is accepted in place of an address and returned as it was typed.
    if (strcasecmp(v, "ANY") != 0 && !IsValidIPAddress(v, &address)) {
        x_Refuse("Please enter valid %s", label);
        return nullptr;
    }
    return v;
}

const char *ACGI_GetParamSSLType(const char *name, ACGI_NVPair *pairs, int count, const char *label)
{
    const char *v = ACGI_GetParamValue(name, pairs, count);
    if (!v) {
        x_Refuse("No %s in the query string", label);
        return nullptr;
    }
    uint32_t type = 0;
    if (!IsValidSSLType(v, &type)) {
        x_Refuse("Invalid value for %s", label);
        return nullptr;
    }
    return v;
}

const char *ACGI_GetParamYesOrNo(const char *name, ACGI_NVPair *pairs, int count, const char *label, uint32_t *flag)
{
    const char *v = x_String(name, pairs, count, label);
    if (!v) return nullptr;
    // The flag is written only for an accepted answer and keeps its former value when the getter
    // returns null.
    if (strcasecmp(v, "YES") == 0) *flag = 1;
    else if (strcasecmp(v, "NO") == 0) *flag = 0;
    else {
        x_Refuse("Invalid value for %s", label);
        return nullptr;
    }
    return v;
}

// Cuts the text in place, so the tokens point into it and it must outlive them. Runs of separators
// count as one, so "a, b,,c" gives a, b and c and never an empty token. Text beyond the maximum is
// left out without notice.
int ParseCommaList(char *text, char **tokens, int maximum)
{
    int n = 0;
    char *p = text;
    while (p && *p && n < maximum) {
        while (*p && x_IsSeparator(*p)) ++p;
        if (!*p) break;
        tokens[n++] = p;
        while (*p && !x_IsSeparator(*p)) ++p;
        // Steps past the separator only when there is one, so at the end of the text p stays on
        // the terminator.
        if (*p) *p++ = '\0';
    }
    return n;
}

int ParseUnlimitedCommaList(char *text, char ***tokens)
{
    *tokens = nullptr;
    if (!text || !*text) return 0;
    int n = 0;
    // This pass counts words by the same rules as ParseCommaList but changes nothing, so n is
    // exactly the number of tokens the second pass stores.
    for (const char *p = text; *p;) {
        while (*p && x_IsSeparator(*p)) ++p;
        if (!*p) break;
        ++n;
        while (*p && !x_IsSeparator(*p)) ++p;
    }
    if (!n) return 0;
    // One extra slot holds the closing null. Only this list is allocated, and
    // FreeUnlimitedCommaList releases it; the tokens still belong to the text. Without any token
    // the list stays null and there is nothing to free.
    char **list = static_cast<char **>(wxmmMallocF(
        pDefaultCtx_wxmmg, wxmmRequestArrayLen(static_cast<uint64_t>(n) + 1, sizeof(char *)), nullptr, WXMM_COMMENT));
    const int got = ParseCommaList(text, list, n);
    list[got] = nullptr;
    *tokens = list;
    return got;
}

void FreeUnlimitedCommaList(char **tokens)
{
    if (tokens) wxmmFreeF(tokens, WXMM_COMMENT);
}

// Accepts exactly one word with optional white space around it: " ab " passes, while "a b", an
// empty text and blanks alone do not.
int AdminCheckWord(const char *text)
{
    if (!text) return 0;
    const char *p = text;
    while (*p && x_IsSpace(*p)) ++p;
    if (!*p) return 0;
    while (*p && !x_IsSpace(*p)) ++p;
    while (*p && x_IsSpace(*p)) ++p;
    return *p == '\0';
}

int AdminCheckURLExp(char *text)
{
    // Must come first: it rules out null and guarantees a word, so the skip below stops at a
    // character of it.
    if (!AdminCheckWord(text)) return 0;
    char *p = text;
    while (x_IsSpace(*p)) ++p;
    size_t n = 0;
    while (p[n] && !x_IsSpace(p[n])) ++n;
    // The word moves down within its own buffer, so source and target may overlap and memcpy would
    // not do. " ab " becomes "ab".
    memmove(text, p, n);
    text[n] = '\0';
    return 1;
}

int AdminCheckRegex(const char *pattern)
{
    if (!pattern) return 0;
    // A pattern whose repetitions the cache server refuses to compile is
    // refused here too, before the C library spends minutes on it.
    if (wxreRepeatsTooMuch(pattern, static_cast<uint32_t>(strlen(pattern)))) return 0;
    regex_t re;
    // Compiled as an extended expression just to see whether it is valid; no match is run, so
    // subexpression positions are not asked for. A failed compile leaves nothing to free.
    if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0) return 0;
    regfree(&re);
    return 1;
}

// Tests characters only: an empty text passes, and the leading slash is left to the callers.
int isValidPathPrefix(const char *text)
{
    if (!text) return 0;
    return strpbrk(text, "\t \"#<>?[]^`{}") == nullptr;
}

int isDebugStringValid(const char *text)
{
    if (!isValidPathPrefix(text)) return 0;
    // Adds percent, slash and backslash to the characters a path prefix refuses, so a/b is a valid
    // prefix but not a valid debug string.
    return strpbrk(text, "%/\\") == nullptr;
}

}  // namespace marlposta
