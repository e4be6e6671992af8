// Character tests of the pattern programs: the general category of a unit
// from ICU's character database, the name-character rules of XML 1.0 for
// \i and \c, the 42 tests the programs call by index, the category names
// of \p{..}, and the Unicode blocks of XML Schema 1.0 with the built-in
// range lists of the shared range table.
#include <cstring>

#include <unicode/uchar.h>

#include "vekschemaint.h"

namespace {

// Category codes as the tests compare them.
enum : uint32_t {
    // The order of the codes is a contract: the group tests compare ranges, so each group has to
    // stay contiguous. Marks are 1 to 3, numbers 4 to 6, separators 7 to 9 and letters 14 to 18.
    // Renumbering one value silently changes the group tests that span it.
    CatCn = 0, CatMn = 1, CatMc = 2, CatMe = 3, CatNd = 4, CatNl = 5, CatNo = 6, CatZs = 7, CatZl = 8, CatZp = 9,
    // Cs follows Cf directly, so the range Zs to Cf (7 to 11) used by x_puncSepOther stops just
    // short of surrogates.
    CatCc = 10, CatCf = 11, CatCs = 12, CatCo = 13, CatLu = 14, CatLl = 15, CatLt = 16, CatLm = 17, CatLo = 18,
    CatPc = 19, CatPd = 20, CatPs = 21, CatPe = 22, CatPo = 23, CatSm = 24, CatSc = 25, CatSk = 26, CatSo = 27,
    // Pi and Pf lie beyond the symbols, outside the run Pc to Po, which is why x_punct has to name
    // them separately.
    CatPi = 28, CatPf = 29
};

// ICU numbers its categories in another order, so its value must pass through here before it is
// compared with a Cat code or tested by range.
uint32_t x_mapCategory(int8_t icu)
{
    switch (icu) {
    case U_UPPERCASE_LETTER: return CatLu;
    case U_LOWERCASE_LETTER: return CatLl;
    case U_TITLECASE_LETTER: return CatLt;
    case U_MODIFIER_LETTER: return CatLm;
    case U_OTHER_LETTER: return CatLo;
    case U_NON_SPACING_MARK: return CatMn;
    case U_ENCLOSING_MARK: return CatMe;
    case U_COMBINING_SPACING_MARK: return CatMc;
    case U_DECIMAL_DIGIT_NUMBER: return CatNd;
    case U_LETTER_NUMBER: return CatNl;
    case U_OTHER_NUMBER: return CatNo;
    case U_SPACE_SEPARATOR: return CatZs;
    case U_LINE_SEPARATOR: return CatZl;
    case U_PARAGRAPH_SEPARATOR: return CatZp;
    case U_CONTROL_CHAR: return CatCc;
    case U_FORMAT_CHAR: return CatCf;
    case U_PRIVATE_USE_CHAR: return CatCo;
    case U_SURROGATE: return CatCs;
    case U_DASH_PUNCTUATION: return CatPd;
    case U_START_PUNCTUATION: return CatPs;
    case U_END_PUNCTUATION: return CatPe;
    case U_CONNECTOR_PUNCTUATION: return CatPc;
    case U_OTHER_PUNCTUATION: return CatPo;
    case U_MATH_SYMBOL: return CatSm;
    case U_CURRENCY_SYMBOL: return CatSc;
    case U_MODIFIER_SYMBOL: return CatSk;
    case U_OTHER_SYMBOL: return CatSo;
    case U_INITIAL_PUNCTUATION: return CatPi;
    case U_FINAL_PUNCTUATION: return CatPf;
    // ICU's unassigned type has no case of its own and lands here with any value not listed, so
    // unassigned code points count as Cn.
    default: return CatCn;
    }
}

// Both ends are inclusive.
bool x_in(uint32_t k, uint32_t lo, uint32_t hi) { return k >= lo && k <= hi; }
// Modifier letters (Lm) are left out on purpose of the name rules: those that may stand in a name
// are listed by code point in x_nameStart and x_nameChar. Letter numbers (Nl) do count.
bool x_letterLike(uint32_t k) { return k == CatLu || k == CatLl || k == CatLt || k == CatLo || k == CatNl; }
bool x_punct(uint32_t k) { return x_in(k, CatPc, CatPo) || k == CatPi || k == CatPf; }

// A letter is taken by category unless it has a compatibility decomposition; the remaining
// starters are listed one by one. U+00E9 decomposes only canonically and is Ll, so it gives 1.
// U+0132 is Lu but has a compatibility form, so it reaches the list and gives 0.
int x_nameStart(uint32_t c)
{
    uint32_t k = VxsvmCategory(c);
    if (c < 0x00A0 || !VxsvmIsCompatibleChar(c)) {
        // Ideographs from U+F900 on can have canonical decompositions, which pass the
        // compatibility check, so the range is refused before the category could admit them.
        if (c >= 0xF900 && c <= 0xFFFE) return 0;
        if (x_letterLike(k)) return 1;
    }
    // The Greek symbols U+03D0 to U+03D6 have compatibility forms, but
    // XML 1.0's list of base characters names them all the same.
    return c == 0x3A || c == 0x5F || x_in(c, 0x02BB, 0x02C1) || x_in(c, 0x03D0, 0x03D6) || c == 0x0559 || c == 0x06E5 ||
           c == 0x06E6;
}

// Accepts what x_nameStart accepts, then adds '.', '-', combining marks, extenders and decimal
// digits. The code points listed in both functions must be kept in step, or a character could
// start a name yet not continue one.
int x_nameChar(uint32_t c)
{
    uint32_t k = VxsvmCategory(c);
    if (c < 0x00A0 || !VxsvmIsCompatibleChar(c)) {
        if (c >= 0xF900 && c <= 0xFFFE) return 0;
        if (x_letterLike(k)) return 1;
    }
    // These are accepted before the later refusals and whatever their category; U+02BB, for one,
    // is Lm and fails x_letterLike.
    if (x_in(c, 0x02BB, 0x02C1) || x_in(c, 0x03D0, 0x03D6) || c == 0x0559 || c == 0x06E5 || c == 0x06E6 || c == 0x2E ||
        c == 0x2D || c == 0x3A || c == 0x5F)
        return 1;
    // The same refusal again, for characters with a compatibility form, which skipped the block
    // above. U+FF10, the fullwidth zero, is Nd and would otherwise be accepted by the last line.
    if (c >= 0xF900 && c <= 0xFFFE) return 0;
    if (k == CatMn || k == CatMc || k == CatMe) return 1;
    // Extenders need a list because their categories do not admit them: U+00B7 is Po and U+0640 is
    // Lm.
    static const uint32_t kExtenders[] = {0x00B7, 0x02D0, 0x02D1, 0x0387, 0x0640, 0x0E46, 0x0EC6, 0x3005, 0x1843, 0x02EE};
    for (uint32_t e : kExtenders)
        if (c == e) return 1;
    if (x_in(c, 0x3031, 0x3035) || x_in(c, 0x309D, 0x309E) || x_in(c, 0x30FC, 0x30FE)) return 1;
    // Only Nd counts here: '7' gives 1, while the superscript two U+00B2 is No and gives 0.
    return k == CatNd;
}

// The set behind \W; \w is its complement. '_' is Pc and so belongs to \W, while '$' is Sc and
// therefore matches \w.
int x_puncSepOther(uint32_t c)
{
    uint32_t k = VxsvmCategory(c);
    // The range Zs to Cf covers five codes at once: the three separators, Cc and Cf.
    return k == CatCn || x_in(k, CatZs, CatCf) || k == CatCo || x_punct(k);
}

// Defines a test with the signature the function table needs; the context argument is unused. The
// expression sees the category as k, and its result is reduced to 1 or 0.
#define VXSV_CAT(fn, expr) \
    int fn(pdnluCtx *, uint32_t c) { uint32_t k = VxsvmCategory(c); (void)k; return (expr) ? 1 : 0; }

// The first six tests come in pairs, a set and its complement, because the compiler emits \i, \I,
// \c, \C, \w and \W as plain tests with indexes 0 to 5. Categories have no such twin: \P and \D
// use a negated node type instead.
int VxsvmIsNameChar1(pdnluCtx *, uint32_t c) { return x_nameStart(c); }
int VxsvmNotNameChar1(pdnluCtx *, uint32_t c) { return !x_nameStart(c); }
int VxsvmIsNameChar(pdnluCtx *, uint32_t c) { return x_nameChar(c); }
int VxsvmNotNameChar(pdnluCtx *, uint32_t c) { return !x_nameChar(c); }
// Of this pair the negated test comes first, since index 4 is \w and index 5 is \W.
int VxsvmNotPuncSepOther(pdnluCtx *, uint32_t c) { return !x_puncSepOther(c); }
int VxsvmIsPuncSepOther(pdnluCtx *, uint32_t c) { return x_puncSepOther(c); }
VXSV_CAT(VxsvmIsAllLetters, x_in(k, CatLu, CatLo))
VXSV_CAT(VxsvmIsUpperCaseLetter, k == CatLu)
VXSV_CAT(VxsvmIsLowerCaseLetter, k == CatLl)
VXSV_CAT(VxsvmIsTitleCaseLetter, k == CatLt)
VXSV_CAT(VxsvmIsModifierLetter, k == CatLm)
VXSV_CAT(VxsvmIsOtherLetter, k == CatLo)
VXSV_CAT(VxsvmIsAllMarks, x_in(k, CatMn, CatMe))
VXSV_CAT(VxsvmIsNonSpacingMark, k == CatMn)
VXSV_CAT(VxsvmIsSpacingCombiningMark, k == CatMc)
VXSV_CAT(VxsvmIsEnclosingMark, k == CatMe)
VXSV_CAT(VxsvmIsAllNumbers, x_in(k, CatNd, CatNo))
VXSV_CAT(VxsvmIsDecimalDigitNumber, k == CatNd)
VXSV_CAT(VxsvmIsLetterNumber, k == CatNl)
VXSV_CAT(VxsvmIsOtherNumber, k == CatNo)
VXSV_CAT(VxsvmIsAllPunctuation, x_punct(k))
VXSV_CAT(VxsvmIsConnectorPunctuation, k == CatPc)
VXSV_CAT(VxsvmIsDashPunctuation, k == CatPd)
VXSV_CAT(VxsvmIsOpenPunctuation, k == CatPs)
VXSV_CAT(VxsvmIsClosePunctuation, k == CatPe)
// The quotation-mark categories test their own marks.
VXSV_CAT(VxsvmIsInitialQuotePunctuation, k == CatPi)
VXSV_CAT(VxsvmIsFinalQuotePunctuation, k == CatPf)
VXSV_CAT(VxsvmIsOtherPunctuation, k == CatPo)
VXSV_CAT(VxsvmIsAllSeparators, x_in(k, CatZs, CatZp))
VXSV_CAT(VxsvmIsSpaceSeparator, k == CatZs)
VXSV_CAT(VxsvmIsLineSeparator, k == CatZl)
VXSV_CAT(VxsvmIsParagraphSeparator, k == CatZp)
VXSV_CAT(VxsvmIsAllSymbols, x_in(k, CatSm, CatSo))
VXSV_CAT(VxsvmIsMathSymbol, k == CatSm)
VXSV_CAT(VxsvmIsCurrencySymbol, k == CatSc)
VXSV_CAT(VxsvmIsModifierSymbol, k == CatSk)
VXSV_CAT(VxsvmIsOtherSymbol, k == CatSo)
VXSV_CAT(VxsvmIsAllOthers, k == CatCn || k == CatCc || k == CatCf || k == CatCo)
VXSV_CAT(VxsvmIsControl, k == CatCc)
VXSV_CAT(VxsvmIsFormat, k == CatCf)
VXSV_CAT(VxsvmIsPrivateUse, k == CatCo)
VXSV_CAT(VxsvmIsUnassigned, k == CatCn)
#undef VXSV_CAT

// Category names by test index (6 onwards; 0 to 5 are the escapes).
const char *const kCategoryNames[VXSV_PAT_FUNCS] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "L", "Lu", "Ll", "Lt", "Lm", "Lo", "M", "Mn", "Mc",
    "Me", "N", "Nd", "Nl", "No", "P", "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Z", "Zs", "Zl", "Zp", "S",
    "Sm", "Sc", "Sk", "So", "C", "Cc", "Cf", "Co", "Cn"};

// The blocks of XML Schema 1.0 Part 2, with the ranges it gives them;
// the blocks beyond the Basic Multilingual Plane match surrogate pairs.
struct Block { const char *name; uint32_t lo, hi; };
// Row order fixes where each block's list lies in the range table: VxscInitTables writes the lists
// and VxscBlockList recomputes their offsets from the same rows. A name may have several rows, as
// Specials has two and PrivateUse three; they form one list placed at the first of them. Names are
// stored without the "Is" prefix.
const Block kBlocks[] = {
    {"BasicLatin", 0x0000, 0x007F}, {"Latin-1Supplement", 0x0080, 0x00FF}, {"LatinExtended-A", 0x0100, 0x017F},
    {"LatinExtended-B", 0x0180, 0x024F}, {"IPAExtensions", 0x0250, 0x02AF}, {"SpacingModifierLetters", 0x02B0, 0x02FF},
    {"CombiningDiacriticalMarks", 0x0300, 0x036F}, {"Greek", 0x0370, 0x03FF}, {"Cyrillic", 0x0400, 0x04FF},
    {"Armenian", 0x0530, 0x058F}, {"Hebrew", 0x0590, 0x05FF}, {"Arabic", 0x0600, 0x06FF}, {"Syriac", 0x0700, 0x074F},
    {"Thaana", 0x0780, 0x07BF}, {"Devanagari", 0x0900, 0x097F}, {"Bengali", 0x0980, 0x09FF},
    {"Gurmukhi", 0x0A00, 0x0A7F}, {"Gujarati", 0x0A80, 0x0AFF}, {"Oriya", 0x0B00, 0x0B7F}, {"Tamil", 0x0B80, 0x0BFF},
    {"Telugu", 0x0C00, 0x0C7F}, {"Kannada", 0x0C80, 0x0CFF}, {"Malayalam", 0x0D00, 0x0D7F},
    {"Sinhala", 0x0D80, 0x0DFF}, {"Thai", 0x0E00, 0x0E7F}, {"Lao", 0x0E80, 0x0EFF}, {"Tibetan", 0x0F00, 0x0FFF},
    {"Myanmar", 0x1000, 0x109F}, {"Georgian", 0x10A0, 0x10FF}, {"HangulJamo", 0x1100, 0x11FF},
    {"Ethiopic", 0x1200, 0x137F}, {"Cherokee", 0x13A0, 0x13FF}, {"UnifiedCanadianAboriginalSyllabics", 0x1400, 0x167F},
    {"Ogham", 0x1680, 0x169F}, {"Runic", 0x16A0, 0x16FF}, {"Khmer", 0x1780, 0x17FF}, {"Mongolian", 0x1800, 0x18AF},
    {"LatinExtendedAdditional", 0x1E00, 0x1EFF}, {"GreekExtended", 0x1F00, 0x1FFF},
    {"GeneralPunctuation", 0x2000, 0x206F}, {"SuperscriptsandSubscripts", 0x2070, 0x209F},
    {"CurrencySymbols", 0x20A0, 0x20CF}, {"CombiningMarksforSymbols", 0x20D0, 0x20FF},
    {"LetterlikeSymbols", 0x2100, 0x214F}, {"NumberForms", 0x2150, 0x218F}, {"Arrows", 0x2190, 0x21FF},
    {"MathematicalOperators", 0x2200, 0x22FF}, {"MiscellaneousTechnical", 0x2300, 0x23FF},
    {"ControlPictures", 0x2400, 0x243F}, {"OpticalCharacterRecognition", 0x2440, 0x245F},
    {"EnclosedAlphanumerics", 0x2460, 0x24FF}, {"BoxDrawing", 0x2500, 0x257F}, {"BlockElements", 0x2580, 0x259F},
    {"GeometricShapes", 0x25A0, 0x25FF}, {"MiscellaneousSymbols", 0x2600, 0x26FF}, {"Dingbats", 0x2700, 0x27BF},
    {"BraillePatterns", 0x2800, 0x28FF}, {"CJKRadicalsSupplement", 0x2E80, 0x2EFF}, {"KangxiRadicals", 0x2F00, 0x2FDF},
    {"IdeographicDescriptionCharacters", 0x2FF0, 0x2FFF}, {"CJKSymbolsandPunctuation", 0x3000, 0x303F},
    {"Hiragana", 0x3040, 0x309F}, {"Katakana", 0x30A0, 0x30FF}, {"Bopomofo", 0x3100, 0x312F},
    {"HangulCompatibilityJamo", 0x3130, 0x318F}, {"Kanbun", 0x3190, 0x319F}, {"BopomofoExtended", 0x31A0, 0x31BF},
    {"EnclosedCJKLettersandMonths", 0x3200, 0x32FF}, {"CJKCompatibility", 0x3300, 0x33FF},
    {"CJKUnifiedIdeographsExtensionA", 0x3400, 0x4DB5}, {"CJKUnifiedIdeographs", 0x4E00, 0x9FFF},
    {"YiSyllables", 0xA000, 0xA48F}, {"YiRadicals", 0xA490, 0xA4CF}, {"HangulSyllables", 0xAC00, 0xD7A3},
    {"HighSurrogates", 0xD800, 0xDB7F}, {"HighPrivateUseSurrogates", 0xDB80, 0xDBFF}, {"LowSurrogates", 0xDC00, 0xDFFF},
    {"PrivateUse", 0xE000, 0xF8FF}, {"CJKCompatibilityIdeographs", 0xF900, 0xFAFF},
    {"AlphabeticPresentationForms", 0xFB00, 0xFB4F}, {"ArabicPresentationForms-A", 0xFB50, 0xFDFF},
    {"CombiningHalfMarks", 0xFE20, 0xFE2F}, {"CJKCompatibilityForms", 0xFE30, 0xFE4F},
    {"SmallFormVariants", 0xFE50, 0xFE6F}, {"ArabicPresentationForms-B", 0xFE70, 0xFEFE}, {"Specials", 0xFEFF, 0xFEFF},
    {"HalfwidthandFullwidthForms", 0xFF00, 0xFFEF}, {"Specials", 0xFFF0, 0xFFFD},
    {"OldItalic", 0x10300, 0x1032F}, {"Gothic", 0x10330, 0x1034F}, {"Deseret", 0x10400, 0x1044F},
    {"ByzantineMusicalSymbols", 0x1D000, 0x1D0FF}, {"MusicalSymbols", 0x1D100, 0x1D1FF},
    {"MathematicalAlphanumericSymbols", 0x1D400, 0x1D7FF}, {"CJKUnifiedIdeographsExtensionB", 0x20000, 0x2A6D6},
    {"CJKCompatibilityIdeographsSupplement", 0x2F800, 0x2FA1F}, {"Tags", 0xE0000, 0xE007F},
    {"PrivateUse", 0xF0000, 0xFFFFD}, {"PrivateUse", 0x100000, 0x10FFFD}};
// A compile-time constant, since it sizes the done arrays of both walks over the table.
enum : size_t { BlockRows = sizeof kBlocks / sizeof kBlocks[0] };

// The built-in lists ahead of the blocks ('.', \s, \S, \d, \D); '.' and
// \S take the characters beyond the Basic Multilingual Plane whole.
const uint32_t vxscBuiltInChrRng[VXSC_RL_BLOCKS] = {
    3, 0x0000, 0x0009, 0x000B, 0x000C, 0x000E, 0x10FFFF,
    4, 0x0009, 0x0009, 0x000A, 0x000A, 0x000D, 0x000D, 0x0020, 0x0020,
    4, 0x0000, 0x0008, 0x000B, 0x000C, 0x000E, 0x001F, 0x0021, 0x10FFFF,
    1, 0x0030, 0x0039,
    2, 0x0000, 0x002F, 0x003A, 0xFFFF};

// Compares UTF-16 units with an ASCII name. The input is bounded by units and needs no terminator.
bool x_nameIs(const uint16_t *name, size_t units, const char *text)
{
    size_t n = strlen(text);
    // Equal length is required first, so "L" does not match "Lu" and the loop cannot read past the
    // name.
    if (n != units) return false;
    for (size_t i = 0; i < n; ++i)
        if (name[i] != static_cast<uint8_t>(text[i])) return false;
    return true;
}

}  // namespace

// The position is the test index stored in compiled programs, so this order must agree with
// kCategoryNames and with the numbers the compiler uses for the escapes. "Nd" is entry 17 there,
// and entry 17 here is VxsvmIsDecimalDigitNumber, which is how \d finds its test.
const VxsvmPatFunc VxsvmPatFuncs[VXSV_PAT_FUNCS] = {
    VxsvmIsNameChar1, VxsvmNotNameChar1, VxsvmIsNameChar, VxsvmNotNameChar, VxsvmNotPuncSepOther,
    VxsvmIsPuncSepOther, VxsvmIsAllLetters, VxsvmIsUpperCaseLetter, VxsvmIsLowerCaseLetter,
    VxsvmIsTitleCaseLetter, VxsvmIsModifierLetter, VxsvmIsOtherLetter, VxsvmIsAllMarks, VxsvmIsNonSpacingMark,
    VxsvmIsSpacingCombiningMark, VxsvmIsEnclosingMark, VxsvmIsAllNumbers, VxsvmIsDecimalDigitNumber,
    VxsvmIsLetterNumber, VxsvmIsOtherNumber, VxsvmIsAllPunctuation, VxsvmIsConnectorPunctuation,
    VxsvmIsDashPunctuation, VxsvmIsOpenPunctuation, VxsvmIsClosePunctuation, VxsvmIsInitialQuotePunctuation,
    VxsvmIsFinalQuotePunctuation, VxsvmIsOtherPunctuation, VxsvmIsAllSeparators, VxsvmIsSpaceSeparator,
    VxsvmIsLineSeparator, VxsvmIsParagraphSeparator, VxsvmIsAllSymbols, VxsvmIsMathSymbol, VxsvmIsCurrencySymbol,
    VxsvmIsModifierSymbol, VxsvmIsOtherSymbol, VxsvmIsAllOthers, VxsvmIsControl, VxsvmIsFormat, VxsvmIsPrivateUse,
    VxsvmIsUnassigned};

// Takes a whole code point, so characters beyond U+FFFF are classified too. The answer follows the
// Unicode data of the ICU library in use.
uint32_t VxsvmCategory(uint32_t unit) { return x_mapCategory(u_charType(static_cast<UChar32>(unit))); }

// Every decomposition type other than none and canonical counts, such as wide, font or circled
// forms: U+FF21 gives 1, U+00E9 gives 0.
int VxsvmIsCompatibleChar(uint32_t unit)
{
    int32_t dt = u_getIntPropertyValue(static_cast<UChar32>(unit), UCHAR_DECOMPOSITION_TYPE);
    return dt != U_DT_NONE && dt != U_DT_CANONICAL;
}

// Maps the name in \p{..} to its test index, matching case exactly. An empty or unknown name gives
// -1, which VxscCatEscape turns into an escape error.
int32_t VxscCategoryIndex(const uint16_t *name, size_t units)
{
    // Starts at 6 because the entries before it are null and x_nameIs would pass them to strlen.
    for (uint32_t i = 6; i < VXSV_PAT_FUNCS; ++i)
        if (x_nameIs(name, units, kCategoryNames[i])) return static_cast<int32_t>(i);
    return -1;
}

// Builds the context's range table and class-expression array once. Programs refer to lists by
// word offset into the table, so the built-in lists and blocks must stay in front; lists of
// character classes are appended behind them.
uint32_t VxscInitTables(DezCtx *sc)
{
    if (sc->patTables) return 0;
    VezMemCtx *m = sc->work->mem;
    VxscTables *t = static_cast<VxscTables *>(VezMemAlloc(m, VEZ_MT(ARRAY), sizeof(VxscTables), 1));
    // The built-in lists, then one list per block name (rows of the same
    // name join one list) in table order.
    size_t words = VXSC_RL_BLOCKS + BlockRows * 3 + 8;
    // Three words per row is the upper bound, a count and two limits, as rows sharing a name share
    // a count. Doubling leaves room for class lists before x_rangeWords has to grow the table.
    t->rangeCap = words * 2;
    t->ranges = static_cast<uint32_t *>(VezMemAlloc(m, VEZ_MT(ARRAY), t->rangeCap * sizeof(uint32_t), 1));
    memcpy(t->ranges, vxscBuiltInChrRng, sizeof vxscBuiltInChrRng);
    t->rangeUsed = VXSC_RL_BLOCKS;
    bool done[BlockRows] = {};
    for (size_t i = 0; i < BlockRows; ++i) {
        if (done[i]) continue;
        // Reserves the count word ahead of the limits. Specials, for example, becomes 2, FEFF,
        // FEFF, FFF0, FFFD.
        size_t head = t->rangeUsed++;
        t->ranges[head] = 0;
        // Starting at i is enough: an earlier row of this name would have marked row i as done.
        for (size_t j = i; j < BlockRows; ++j) {
            if (done[j] || strcmp(kBlocks[j].name, kBlocks[i].name) != 0) continue;
            done[j] = true;
            t->ranges[t->rangeUsed++] = kBlocks[j].lo;
            t->ranges[t->rangeUsed++] = kBlocks[j].hi;
            t->ranges[head]++;
        }
    }
    // Must not be zero, because VxscNewCE grows the array by doubling this value.
    t->ceCap = 16;
    t->ces = static_cast<VxscClassExpr **>(VezMemAlloc(m, VEZ_MT(ARRAY), t->ceCap * sizeof(VxscClassExpr *), 1));
    t->funcs = VxsvmPatFuncs;
    // Set last, as a non-null patTables is what marks the tables as built.
    sc->patTables = t;
    return 0;
}

// Builds the tables on first use. Keep offsets rather than pointers into ranges, since
// x_rangeWords may move that array.
VxscTables *VxscTablesOf(DezCtx *sc)
{
    if (!sc->patTables) VxscInitTables(sc);
    return sc->patTables;
}

// Finds the offset of a block's list from a name with its "Is" prefix, or -1; "Is" alone is
// refused. It repeats the grouping of VxscInitTables without reading the table, so a change to the
// layout there must be made here as well.
int32_t VxscBlockList(DezCtx *sc, const uint16_t *name, size_t units)
{
    // Names are compared whole: a name that merely hashes like a block is
    // no block.
    if (units < 3 || name[0] != 'I' || name[1] != 's') return -1;
    // The offset is computed without the table, but this call makes sure the list it points to
    // exists.
    VxscTables *t = VxscTablesOf(sc);
    size_t at = VXSC_RL_BLOCKS;
    bool done[BlockRows] = {};
    for (size_t i = 0; i < BlockRows; ++i) {
        if (done[i]) continue;
        uint32_t rows = 0;
        // Marks and counts all rows of the name, so that a repeated name is visited once and its
        // list is measured whole.
        for (size_t j = i; j < BlockRows; ++j)
            if (!done[j] && strcmp(kBlocks[j].name, kBlocks[i].name) == 0) done[j] = true, ++rows;
        if (x_nameIs(name + 2, units - 2, kBlocks[i].name)) return static_cast<int32_t>(at);
        // Skips one count word and two limits per row: BasicLatin has one row, so
        // Latin-1Supplement starts 3 words later, and the list of PrivateUse takes 7.
        at += 1 + 2 * rows;
    }
    (void)t;
    return -1;
}
