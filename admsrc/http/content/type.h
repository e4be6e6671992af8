// The type tables of the document server: six lists of names (media
// types, languages, charsets, content encodings, image maps, ISAPI
// applications) whose offsets are the type ids that documents, Accept
// headers and responses carry, and the extension maps that turn a
// file-name extension into an id.  Only the media-type set is ever set up
// by the configuration load; the other lists fill on their first
// addition.  The tables are written before requests are served and only
// read afterwards: nothing is locked.
#ifndef ADM_TYPE_H
#define ADM_TYPE_H

#include <cstdint>

#include "io/admutil.h"

namespace marlposta {

enum : int {
    Type_ListMime = 0, Type_ListLanguage = 1, Type_ListCharset = 2, Type_ListEncoding = 3,
    Type_ListImageMap = 4, Type_ListISAPI = 5, Type_ListCount = 6
};
// No type.
enum : int32_t { Type_IdNone = -99 };

// A row of an extension map: the extension NUL-padded, without a
// terminator when it has all 8 characters.
struct TypeExtRow {
    char    extension[8];
    int32_t id;
};
struct TypeLangExtRow {
    char    extension[8];
    int32_t languageId;
    int32_t charsetId;
};

extern TextPool tpMimeTypes, tpLanguages, tpCharsets, tpEncodings, tpImageMaps, tpISAPIApps;
extern int32_t  nNumMimeTypes, nNumLanguages, nNumCharsets, nNumEncodings, nNumImageMaps, nNumISAPIApps;
extern TextPool *const aptpLists[Type_ListCount];
extern int32_t *const  apnCounts[Type_ListCount];
extern uint8_t  bInitializedMimeTypes;
extern TypeExtRow     *paMimeExts;
extern uint32_t        nMimeExtCount, nMimeExtSpace;
extern TypeExtRow     *paEncodingExts;
extern uint32_t        nEncodingExtCount, nEncodingExtSpace;
extern TypeLangExtRow *paLangExts;
extern uint32_t        nLangExtCount;

// Set 0 (media types): creates the list and the map once; 0, or 1 when
// that fails.  Any other set does nothing and answers 0.
int     Type_InitByType(int set);
void    Type_CleanUpByType(int set);
void    Type_CleanUp(void);
// Appends a name (no duplicate check): 0 with its id, or 1 with -99.
int     Type_AddNewName(int list, const char *name, int32_t *id);
// The id of the first equal name (ignoring case, except in the image-map
// list), or -99.
int32_t Type_LookUpName(int list, const char *name);
// The name of an id, or null when the id does not start a name.
const char *Type_GetName(int list, int32_t id);
int32_t Type_GetNumberTypes(int list);
// Every id of the list in pool order; ids has room for the list's count.
void    Type_CreateListOfTypes(int list, uint32_t *ids, int32_t *count);
// The media types of an Accept range: with "*" every type beginning
// (ignoring case) with the text before it, else the one type of that
// name.  The number of characters before the "*", or -1 without one; ids
// has room for the media-type count.
int32_t Type_Mime_LookUpManyNames(const char *name, int32_t *count, uint32_t *ids);
// The languages of an Accept-Language tag: a two-character tag every
// language beginning with it, any other the first beginning with the tag.
void    Type_Lang_LookUpManyNames(const char *tag, int32_t *count, uint32_t *ids);
// 0 added; 3 longer than 8 characters; 1 when the map cannot grow.
int     Type_Mime_AddExtension(const char *extension, int32_t id);
// 0 with the id of the first row whose extension equals it exactly; 2
// with -99 on a miss or for more than 8 characters.
int     Type_Mime_LookUpExtension(const char *extension, int32_t *id);
// The content-encoding map: the same rules as the media-type map; it is set
// up by its first addition.
int     Type_Encoding_AddExtension(const char *extension, int32_t id);
int     Type_Encoding_LookUpExtension(const char *extension, int32_t *id);
int     Type_Lang_LookUpExtension(const char *extension, int32_t *languageId, int32_t *charsetId);
// The extension look-up and add of a list by its number: the media types
// and the content encodings have them, the other lists none (NULL).
typedef int (*TypeLookUpExtF)(const char *extension, int32_t *id);
typedef int (*TypeAddExtF)(const char *extension, int32_t id);
extern const TypeLookUpExtF apLookUpExt[Type_ListCount];
extern const TypeAddExtF    apAddExt[Type_ListCount];

}  // namespace marlposta

#endif
