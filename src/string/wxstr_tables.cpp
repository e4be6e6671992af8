// Character tables and the constant views.  The tables are built once at
// start-up from the platform's classification in the POSIX locale, so
// every byte of 128 and above is in no class and maps to itself, whatever
// locale a library might set later.
#include "wxstr.h"

#include <cctype>
#include <clocale>
#include <locale.h>

// Both this view and the next have length 0, and only the pointer tells them apart: wxtxCopyToStrZ
// returns null for this one but copies the empty one.
const wxtx WXTX_NULL = {0, nullptr};
const wxtx WXTX_EMPTY_STRING = {0, const_cast<char *>("")};
const wxtx WXTX_DEF_HTTP_PORT = {2, const_cast<char *>("80")};
const wxtx WXTX_DEF_HTTPS_PORT = {3, const_cast<char *>("443")};

// Static storage leaves these tables all zero until wxstrInit runs: before that wxtxTrimSpacesF
// trims nothing and the case-mapping copies write NUL bytes. The index must be an unsigned byte,
// since a plain char can be negative.
int32_t g_isalpha_wxstr[256];
int32_t g_isdigit_wxstr[256];
int32_t g_isalnum_wxstr[256];
int32_t g_isxdigit_wxstr[256];
int32_t g_isspace_wxstr[256];
int32_t g_isprint_wxstr[256];
int32_t g_isgraph_wxstr[256];
int32_t g_ispunct_wxstr[256];
int32_t g_iscntrl_wxstr[256];
int32_t g_islower_wxstr[256];
int32_t g_isupper_wxstr[256];
int32_t g_isascii_wxstr[256];
int32_t g_isalnum_or_dash_wxstr[256];
int32_t g_urlunencode_wxstr[256];
int32_t g_urlencode_wxstr[256];
uint8_t g_tolower_wxstr[256];
uint8_t g_toupper_wxstr[256];
uint8_t g_hextodec_wxstr[256];
// Indexed by month 1 to 12, with entry 0 as filler. February counts 28, so the leap day is in
// neither this table nor the running sums.
const int32_t g_daysInMonth_wxstr[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
int32_t g_YTDDaysBeforeMon_wxstr[13];

void wxstrInit(void)
{
    // A separate locale object leaves the process's own locale untouched; a zero result selects
    // the plain calls below.
    locale_t posix = newlocale(LC_ALL_MASK, "POSIX", static_cast<locale_t>(0));
    // The counter is an int because a uint8_t would wrap at 255 and never end the loop.
    for (int c = 0; c < 256; ++c) {
        if (posix != static_cast<locale_t>(0)) {
            // The classification calls may return any non-zero value, so each result is reduced to
            // 1 or 0.
            g_isalpha_wxstr[c] = isalpha_l(c, posix) ? 1 : 0;
            g_isdigit_wxstr[c] = isdigit_l(c, posix) ? 1 : 0;
            g_isalnum_wxstr[c] = isalnum_l(c, posix) ? 1 : 0;
            g_isxdigit_wxstr[c] = isxdigit_l(c, posix) ? 1 : 0;
            g_isspace_wxstr[c] = isspace_l(c, posix) ? 1 : 0;
            g_isprint_wxstr[c] = isprint_l(c, posix) ? 1 : 0;
            g_isgraph_wxstr[c] = isgraph_l(c, posix) ? 1 : 0;
            g_ispunct_wxstr[c] = ispunct_l(c, posix) ? 1 : 0;
            g_iscntrl_wxstr[c] = iscntrl_l(c, posix) ? 1 : 0;
            g_islower_wxstr[c] = islower_l(c, posix) ? 1 : 0;
            g_isupper_wxstr[c] = isupper_l(c, posix) ? 1 : 0;
            g_tolower_wxstr[c] = static_cast<uint8_t>(tolower_l(c, posix));
            g_toupper_wxstr[c] = static_cast<uint8_t>(toupper_l(c, posix));
        } else {
            // The program never changes its locale, so the plain calls
            // answer for the POSIX locale.
            g_isalpha_wxstr[c] = isalpha(c) ? 1 : 0;
            g_isdigit_wxstr[c] = isdigit(c) ? 1 : 0;
            g_isalnum_wxstr[c] = isalnum(c) ? 1 : 0;
            g_isxdigit_wxstr[c] = isxdigit(c) ? 1 : 0;
            g_isspace_wxstr[c] = isspace(c) ? 1 : 0;
            g_isprint_wxstr[c] = isprint(c) ? 1 : 0;
            g_isgraph_wxstr[c] = isgraph(c) ? 1 : 0;
            g_ispunct_wxstr[c] = ispunct(c) ? 1 : 0;
            g_iscntrl_wxstr[c] = iscntrl(c) ? 1 : 0;
            g_islower_wxstr[c] = islower(c) ? 1 : 0;
            g_isupper_wxstr[c] = isupper(c) ? 1 : 0;
            g_tolower_wxstr[c] = static_cast<uint8_t>(tolower(c));
            g_toupper_wxstr[c] = static_cast<uint8_t>(toupper(c));
        }
        g_isascii_wxstr[c] = c < 128 ? 1 : 0;
        // This and the next table read the alphanumeric entry set earlier in the same pass.
        g_isalnum_or_dash_wxstr[c] = (g_isalnum_wxstr[c] || c == '-' || c == '_') ? 1 : 0;
        g_urlunencode_wxstr[c] =
            (g_isalnum_wxstr[c] || c == '*' || c == '-' || c == '.' || c == '_') ? 1 : 0;
        g_urlencode_wxstr[c] = (c == '%' || c == '+') ? 1 : 0;
        // Digits give 0 to 9 and letters of either case 10 to 15, so 'b' gives 98 - 97 + 10 = 11.
        // The value 255 marks a non-hex byte, which 0 could not do.
        if (c >= '0' && c <= '9') g_hextodec_wxstr[c] = static_cast<uint8_t>(c - '0');
        else if (c >= 'a' && c <= 'f') g_hextodec_wxstr[c] = static_cast<uint8_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') g_hextodec_wxstr[c] = static_cast<uint8_t>(c - 'A' + 10);
        else g_hextodec_wxstr[c] = 255;
    }
    if (posix != static_cast<locale_t>(0)) freelocale(posix);

    g_YTDDaysBeforeMon_wxstr[0] = 0;
    g_YTDDaysBeforeMon_wxstr[1] = 0;
    // Months must go upwards, as each sum builds on the one before: February gets 0 + 31 = 31,
    // March 31 + 28 = 59.
    for (int m = 2; m <= 12; ++m)
        g_YTDDaysBeforeMon_wxstr[m] = g_YTDDaysBeforeMon_wxstr[m - 1] + g_daysInMonth_wxstr[m - 1];
}
