// The type lists and extension maps.
#include "http/content/type.h"

#include <cstring>

#include "memmgr/wxmm.h"

namespace marlposta {

// Keeps the names of six lists in text pools and maps file extensions to them. A name's id is its
// offset in its list's pool, which makes 0 free to mean failure and lets Type_GetName answer
// without a search. Extension rows hold such ids and are searched from the front, so the first row
// added for an extension wins. The media type list has to be set up by Type_InitByType before
// extensions are added to it, whereas the encoding table is allocated on its first addition.
TextPool tpMimeTypes, tpLanguages, tpCharsets, tpEncodings, tpImageMaps, tpISAPIApps;
int32_t  nNumMimeTypes = 0, nNumLanguages = 0, nNumCharsets = 0, nNumEncodings = 0, nNumImageMaps = 0,
         nNumISAPIApps = 0;
// Indexed by the Type_List constants, as are apnCounts and the two function tables further down;
// their order has to change together.
TextPool *const aptpLists[Type_ListCount] = {&tpMimeTypes, &tpLanguages, &tpCharsets,
                                             &tpEncodings, &tpImageMaps, &tpISAPIApps};
int32_t *const apnCounts[Type_ListCount] = {&nNumMimeTypes, &nNumLanguages, &nNumCharsets,
                                            &nNumEncodings, &nNumImageMaps, &nNumISAPIApps};
uint8_t         bInitializedMimeTypes = 0;
TypeExtRow     *paMimeExts = nullptr;
uint32_t        nMimeExtCount = 0, nMimeExtSpace = 0;
TypeExtRow     *paEncodingExts = nullptr;
uint32_t        nEncodingExtCount = 0, nEncodingExtSpace = 0;
TypeLangExtRow *paLangExts = nullptr;
uint32_t        nLangExtCount = 0;

namespace {
enum : uint32_t { kMimePoolBytes = 8192, kMimeExtRows = 100, kMimeExtGrowth = 10, kExtLen = 8 };

int x_ValidList(int list) { return list >= 0 && list < Type_ListCount; }

// The extension of a row equals the text (at most 8 characters, exact).
int x_ExtEquals(const char *row, const char *ext)
{
    // A text of 8 characters fills the field without a terminator, so the byte behind it is not
    // read. For shorter ones it must be NUL: "htm" matches the first three of "html" but fails on
    // the "l".
    const size_t n = strlen(ext);
    if (n > kExtLen) return 0;
    if (memcmp(row, ext, n) != 0) return 0;
    return n == kExtLen || row[n] == '\0';
}

// Gives 0 when found and 2 when not, with the id set to Type_IdNone. An empty table may be null,
// as the loop then never touches it.
int x_LookUpExt(const TypeExtRow *rows, uint32_t count, const char *ext, int32_t *id)
{
    *id = Type_IdNone;
    if (!ext || strlen(ext) > kExtLen) return 2;
    for (uint32_t i = 0; i < count; ++i)
        if (x_ExtEquals(rows[i].extension, ext)) {
            *id = rows[i].id;
            return 0;
        }
    return 2;
}

// Every offset of a name in the pool, in order; the callback answers 0
// to stop.
template <typename F> void x_EachName(const TextPool *pool, F f)
{
    // The names lie one after another, each with its NUL. "text/html" at offset 1 has 9
    // characters, so the next name starts at 11.
    for (uint32_t off = 1; pool->buffer && off < pool->used;) {
        const char *name = pool->buffer + off;
        if (!f(off, name)) return;
        off += static_cast<uint32_t>(strlen(name)) + 1;
    }
}
}  // namespace

// Acts on the media type list alone; other lists, and a repeated call, answer 0 and change
// nothing.
int Type_InitByType(int set)
{
    if (set != Type_ListMime || bInitializedMimeTypes) return 0;
    if (!TextPool_Init(&tpMimeTypes, kMimePoolBytes)) {
        Type_CleanUp();
        return 1;
    }
    paMimeExts = static_cast<TypeExtRow *>(wxmmMallocF(pLifetimeCtx_wxmmg,
                                                        static_cast<int32_t>(kMimeExtRows * sizeof(TypeExtRow)),
                                                        &initValZero_wxmmg, WXMM_COMMENT));
    nMimeExtSpace = kMimeExtRows;
    nMimeExtCount = 0;
    nNumMimeTypes = 0;
    bInitializedMimeTypes = 1;
    return 0;
}

// Ids are offsets into the pool released here, so those handed out before mean nothing afterwards.
void Type_CleanUpByType(int set)
{
    if (set != Type_ListMime || !bInitializedMimeTypes) return;
    TextPool_Dispose(&tpMimeTypes);
    if (paMimeExts) wxmmFreeF(paMimeExts, WXMM_COMMENT);
    paMimeExts = nullptr;
    nMimeExtCount = nMimeExtSpace = 0;
    nNumMimeTypes = 0;
    bInitializedMimeTypes = 0;
}

void Type_CleanUp(void) { Type_CleanUpByType(Type_ListMime); }

// Does not look for an equal name first; a caller that wants no duplicates asks Type_LookUpName.
// The count rises with each success because the list functions use it as the limit of their
// output.
int Type_AddNewName(int list, const char *name, int32_t *id)
{
    if (id) *id = Type_IdNone;
    if (!x_ValidList(list) || !name) return 1;
    const uint32_t off = TextPool_AddString(aptpLists[list], name);
    if (off == 0) return 1;
    ++*apnCounts[list];
    if (id) *id = static_cast<int32_t>(off);
    return 0;
}

int32_t Type_LookUpName(int list, const char *name)
{
    if (!x_ValidList(list) || !name) return Type_IdNone;
    int32_t found = Type_IdNone;
    x_EachName(aptpLists[list], [&](uint32_t off, const char *n) {
        // Image map names are compared exactly, all others without regard to case. Answering 0 on
        // a match ends the walk at the first one.
        const int equal = list == Type_ListImageMap ? strcmp(n, name) == 0 : Str_stricmp(n, name) == 0;
        if (equal) found = static_cast<int32_t>(off);
        return !equal;
    });
    return found;
}

const char *Type_GetName(int list, int32_t id)
{
    if (!x_ValidList(list)) return nullptr;
    const TextPool *p = aptpLists[list];
    // An id is good only where a name begins, so the byte before it must be NUL. With "text/html"
    // at 1, the id 3 is refused because an "e" stands before it. The result points into the pool
    // and is not a copy.
    if (id <= 0 || !p->buffer || static_cast<uint32_t>(id) >= p->used || p->buffer[id - 1] != '\0') return nullptr;
    return p->buffer + id;
}

int32_t Type_GetNumberTypes(int list) { return x_ValidList(list) ? *apnCounts[list] : 0; }

// The array needs room for as many ids as Type_GetNumberTypes reports; no more are written.
void Type_CreateListOfTypes(int list, uint32_t *ids, int32_t *count)
{
    int32_t n = 0;
    if (x_ValidList(list)) {
        const int32_t room = *apnCounts[list];
        x_EachName(aptpLists[list], [&](uint32_t off, const char *) {
            if (n >= room) return 0;
            ids[n++] = off;
            return 1;
        });
    }
    if (count) *count = n;
}

int32_t Type_Mime_LookUpManyNames(const char *name, int32_t *count, uint32_t *ids)
{
    int32_t n = 0;
    const char *star = name ? strchr(name, '*') : nullptr;
    const int32_t room = nNumMimeTypes;
    if (name) {
        const size_t prefix = star ? static_cast<size_t>(star - name) : 0;
        x_EachName(&tpMimeTypes, [&](uint32_t off, const char *t) {
            if (n >= room) return 0;
            const int match = star ? Str_strnicmp(t, name, prefix) == 0 && strlen(t) >= prefix
                                   : Str_stricmp(t, name) == 0;
            if (match) ids[n++] = off;
            return star ? 1 : !match;
        });
    }
    if (count) *count = n;
    return star ? static_cast<int32_t>(star - name) : -1;
}

void Type_Lang_LookUpManyNames(const char *tag, int32_t *count, uint32_t *ids)
{
    int32_t n = 0;
    const int32_t room = nNumLanguages;
    if (tag && *tag) {
        const size_t len = strlen(tag);
        // A tag of two letters collects every language that starts with it, so "en" finds "en" and
        // "en-US". Other tags stop at the first name that begins with them.
        const int all = len == 2 && tag[1] != '-';
        x_EachName(&tpLanguages, [&](uint32_t off, const char *t) {
            if (n >= room) return 0;
            const int match = strlen(t) >= len && Str_strnicmp(t, tag, len) == 0;
            if (match) ids[n++] = off;
            return all ? 1 : !match;
        });
    }
    if (count) *count = n;
}

// Answers 3 for an extension that is null or over 8 characters, and 1 before the list is set up.
// The id is stored without a check.
int Type_Mime_AddExtension(const char *extension, int32_t id)
{
    if (!extension || strlen(extension) > kExtLen) return 3;
    if (!bInitializedMimeTypes) return 1;
    // A full table moves to one with ten more rows, so pointers to rows do not outlive an
    // addition.
    if (nMimeExtCount == nMimeExtSpace) {
        const uint32_t space = nMimeExtSpace + kMimeExtGrowth;
        auto *grown = static_cast<TypeExtRow *>(wxmmMallocF(
            pLifetimeCtx_wxmmg, static_cast<int32_t>(space * sizeof(TypeExtRow)), &initValZero_wxmmg, WXMM_COMMENT));
        memcpy(grown, paMimeExts, nMimeExtCount * sizeof(TypeExtRow));
        wxmmFreeF(paMimeExts, WXMM_COMMENT);
        paMimeExts = grown;
        nMimeExtSpace = space;
    }
    TypeExtRow *row = &paMimeExts[nMimeExtCount++];
    // The field is padded with zeros because x_ExtEquals finds the end of a shorter extension by
    // them.
    memset(row->extension, 0, kExtLen);
    memcpy(row->extension, extension, strlen(extension));
    row->id = id;
    return 0;
}

int Type_Encoding_AddExtension(const char *extension, int32_t id)
{
    if (!extension || strlen(extension) > kExtLen) return 3;
    // Both numbers start at 0, so the first addition comes through here and allocates ten rows
    // with nothing to copy.
    if (nEncodingExtCount == nEncodingExtSpace) {
        const uint32_t space = nEncodingExtSpace + kMimeExtGrowth;
        auto *grown = static_cast<TypeExtRow *>(wxmmMallocF(
            pLifetimeCtx_wxmmg, static_cast<int32_t>(space * sizeof(TypeExtRow)), &initValZero_wxmmg, WXMM_COMMENT));
        if (paEncodingExts) {
            memcpy(grown, paEncodingExts, nEncodingExtCount * sizeof(TypeExtRow));
            wxmmFreeF(paEncodingExts, WXMM_COMMENT);
        }
        paEncodingExts = grown;
        nEncodingExtSpace = space;
    }
    TypeExtRow *row = &paEncodingExts[nEncodingExtCount++];
    memset(row->extension, 0, kExtLen);
    memcpy(row->extension, extension, strlen(extension));
    row->id = id;
    return 0;
}

int Type_Mime_LookUpExtension(const char *extension, int32_t *id)
{
    return x_LookUpExt(paMimeExts, nMimeExtCount, extension, id);
}

int Type_Encoding_LookUpExtension(const char *extension, int32_t *id)
{
    return x_LookUpExt(paEncodingExts, nEncodingExtCount, extension, id);
}

// A null entry means the list has no function of this shape, so callers must test before calling.
// Languages are among these, since their look-up yields two ids.
const TypeLookUpExtF apLookUpExt[Type_ListCount] = {Type_Mime_LookUpExtension, nullptr, nullptr,
                                                    Type_Encoding_LookUpExtension, nullptr, nullptr};
const TypeAddExtF apAddExt[Type_ListCount] = {Type_Mime_AddExtension, nullptr, nullptr,
                                              Type_Encoding_AddExtension, nullptr, nullptr};

// One extension gives a language and a character set together. Both ids are Type_IdNone when the
// answer is 2.
int Type_Lang_LookUpExtension(const char *extension, int32_t *languageId, int32_t *charsetId)
{
    *languageId = *charsetId = Type_IdNone;
    if (!extension || strlen(extension) > kExtLen) return 2;
    for (uint32_t i = 0; i < nLangExtCount; ++i)
        if (x_ExtEquals(paLangExts[i].extension, extension)) {
            *languageId = paLangExts[i].languageId;
            *charsetId = paLangExts[i].charsetId;
            return 0;
        }
    return 2;
}

}  // namespace marlposta
