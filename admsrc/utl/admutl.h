// The administration server's text views, string utilities, status texts
// and Base64 decoding.  Case-insensitive operations fold the ASCII letters
// only, never by the locale.
#ifndef ADMUTL_H
#define ADMUTL_H

#include <cstdint>

struct wxmmCtx;
struct wxtx;

namespace marlposta {

// ---- Text views (the shared wxtx of string/wxstr.h) -------------------------

// The first occurrence of the pattern's bytes in the text, or null.
const char *wxtxFindStr(const wxtx *text, const wxtx *pattern);
// The offset of the first occurrence of the byte, or -1.
int32_t     wxtxIndexOfChar(const wxtx *text, char byte);
// 0 with the value, or 9 when the text is empty, absent or not a number.
int32_t     wxtxToInt(const wxtx *text, int32_t *out);
int32_t     wxtxToDouble(const wxtx *text, double *out);

// ---- Strings ----------------------------------------------------------------

// 1 when equal ignoring ASCII case, else 0; the N forms compare at most n
// characters, and two strings that end together before n are equal.
int      wxutstrEqualIgnoreCase(const char *a, const char *b);
int      wxutstrEqualIgnoreCaseN(const char *a, const char *b, uint32_t n);
int      wxutstrEqualN(const char *a, const char *b, uint32_t n);
// Copies in the memory context (null: the default context); null for null.
char    *wxutstrDup(const char *s, wxmmCtx *ctx);
char    *wxutstrnDup(const char *bytes, uint32_t n, wxmmCtx *ctx);
const char *wxutstrFindCharN(const char *buffer, char byte, uint32_t n);
// 0 with the value, or 9 unless the string starts with a digit or with '-'
// and a digit.
int32_t  wxutstrToInt(const char *s, int32_t *out);

// The first n characters of the source decoded into the buffer (n + 1
// bytes suffice) and terminated; the buffer with *length, or null for a
// NUL within n, a bad escape or one cut by n.  '+' becomes a space unless
// keepPlus; "%00" stays as it is, and so does "%20" with keepPlus.
char    *Utl_URLDecodeString(char *buffer, int32_t *length, const char *source, int32_t n, int keepPlus);
// As with keepPlus, but "%20" is written as '+'.
char    *Utl_URLDecodeStringEncodeSpace(char *buffer, int32_t *length, const char *source, int32_t n);

// The text of the first row with the code, or null.
const char *wxstatusToString(int32_t code);

// ---- Base64 -------------------------------------------------------------------

// The text decoded into the buffer of size bytes and terminated: 1, or 0
// for a character outside '+' to 'z' (a blank or a line break among them)
// or when the output leaves no room for the terminator.
int Util_DecodeBase64(char *out, const char *text, uint32_t size);

}  // namespace marlposta

#endif
