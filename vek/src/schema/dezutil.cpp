// Value routines that schema loading and validation share: canonical
// texts of decimals, integers and hexBinary values, integer and float
// readers, comparisons of decimals, floats and typed values, and the
// lookup of a keyword in a sorted value table.  Each text routine serves
// single-byte (and ASCII-based multi-byte) data and, in its U twin, UTF-16
// data; both twins run the same steps over the units of their width.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "vekschemaint.h"

namespace {

typedef DezUnits16 Units16;
typedef DezUnitsOf UnitsOf;

// Through the toolkit context's delimiter table (the characters a decimal
// text is made of).
struct UnitsDelim {
    const uint8_t *d;
    uint32_t operator()(uint32_t u) const
    {
        if (!d) return u < 0x80 ? u : 0;
        if (u == d[VEK_DL_PLUS]) return '+';
        if (u == d[VEK_DL_MINUS]) return '-';
        if (u == d[VEK_DL_DOT]) return '.';
        if (u >= d[VEK_DL_0] && u <= d[VEK_DL_9]) return '0' + (u - d[VEK_DL_0]);
        return 0;
    }
};
UnitsDelim x_delim(VezCtx *doc)
{
    const VekKeywordSet *kw = doc && doc->xctx ? doc->xctx->kw : nullptr;
    return UnitsDelim{kw ? kw->delim : nullptr};
}

bool x_digit(uint32_t a) { return a >= '0' && a <= '9'; }

template <class U> size_t x_len(const U *s)
{
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Canonical decimal: sign, integer digits without leading zeros (at least
// one), ".", fraction digits without trailing zeros (at least one).
template <class U, class M> void x_normDecimal(const M &a, const DezCtx *sc, const U *in, U *out, size_t len)
{
    size_t i = 0, o = 0;
    if (i < len && a(in[i]) == '+') ++i;
    else if (i < len && a(in[i]) == '-') out[o++] = static_cast<U>(DezUnit(sc, '-')), ++i;
    while (i < len && a(in[i]) == '0') ++i;
    if (i == len) {
        o = 0;
        out[o++] = static_cast<U>(DezUnit(sc, '0'));
        out[o++] = static_cast<U>(DezUnit(sc, '.'));
        out[o++] = static_cast<U>(DezUnit(sc, '0'));
        out[o] = 0;
        return;
    }
    size_t intDigits = 0;
    while (i < len && a(in[i]) != '.') out[o++] = in[i++], ++intDigits;
    if (i == len) {
        out[o++] = static_cast<U>(DezUnit(sc, '.'));
        out[o++] = static_cast<U>(DezUnit(sc, '0'));
        out[o] = 0;
        return;
    }
    if (!intDigits) out[o++] = static_cast<U>(DezUnit(sc, '0'));
    out[o++] = static_cast<U>(DezUnit(sc, '.'));
    ++i;
    size_t end = len;
    while (end > i && a(in[end - 1]) == '0') --end;
    if (end == i) out[o++] = static_cast<U>(DezUnit(sc, '0'));
    while (i < end) out[o++] = in[i++];
    out[o] = 0;
}

// Canonical integer: no "+", no "-" before a zero, no leading zeros.
template <class U, class M> void x_normInteger(const M &a, const DezCtx *sc, const U *in, U *out, size_t len)
{
    size_t i = 0, o = 0;
    if (i < len && a(in[i]) == '+') {
        ++i;
    } else if (i < len && a(in[i]) == '-') {
        ++i;
        bool zeros = true;
        for (size_t k = i; k < len; ++k) zeros = zeros && a(in[k]) == '0';
        if (!zeros) out[o++] = static_cast<U>(DezUnit(sc, '-'));
    }
    while (i + 1 < len && a(in[i]) == '0') ++i;
    while (i < len) out[o++] = in[i++];
    out[o] = 0;
}

template <class U, class M> void x_normHex(const M &a, const DezCtx *sc, const U *in, U *out, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        uint32_t c = a(in[i]);
        out[i] = c >= 'a' && c <= 'f' ? static_cast<U>(DezUnit(sc, static_cast<char>(c - 'a' + 'A'))) : in[i];
    }
    out[len] = 0;
}

// Decimal order of two decimal texts: -1, 0 or 1, never anything else,
// since the range facets read any other answer as "not ordered".  A zero
// is a zero whatever its sign ("-0.0" equals "0").
template <class U, class M> int32_t x_decCmp(const M &m, const U *a, const U *b)
{
    bool na = m(*a) == '-', nb = m(*b) == '-';
    if (m(*a) == '-' || m(*a) == '+') ++a;
    if (m(*b) == '-' || m(*b) == '+') ++b;
    while (m(*a) == '0') ++a;
    while (m(*b) == '0') ++b;
    // The characters that count (no trailing fraction zeros, no bare
    // point) and the length of the integer part.
    auto measure = [&](const U *s, size_t *count, size_t *intLen) {
        size_t n = x_len(s), dot = n;
        for (size_t i = 0; i < n; ++i)
            if (m(s[i]) == '.') {
                dot = i;
                break;
            }
        *intLen = dot;
        if (dot == n) {
            *count = n;
            return;
        }
        while (n > dot && m(s[n - 1]) == '0') --n;
        if (n == dot + 1) --n;
        *count = n;
    };
    size_t ca, ia, cb, ib;
    measure(a, &ca, &ia);
    measure(b, &cb, &ib);
    // A magnitude with no digit that counts is zero, and zero has no sign.
    if (!ca) na = false;
    if (!cb) nb = false;
    if (na != nb) return na ? -1 : 1;
    int32_t sign = na ? -1 : 1;
    if (ia != ib) return sign * (ia > ib ? 1 : -1);
    size_t n = ca < cb ? ca : cb;
    for (size_t i = 0; i < n; ++i) {
        uint32_t da = m(a[i]), db = m(b[i]);
        if (da != db) return sign * (da < db ? -1 : 1);
    }
    if (ca == cb) return 0;
    return sign * (ca > cb ? 1 : -1);
}

template <class U, class M> int32_t x_cmpZero(const M &m, const U *s)
{
    bool neg = m(*s) == '-';
    if (m(*s) == '-' || m(*s) == '+') ++s;
    while (m(*s) == '0' || m(*s) == '.') ++s;
    if (!*s) return 0;
    return neg ? -1 : 1;
}

// The lexical form of a float or double besides INF and NaN: digits with
// an optional point, an optional exponent; nothing else (no blanks, no
// hexadecimal, no words the C library would also take).
bool x_floatForm(const char *s)
{
    size_t digits = 0;
    while (x_digit(static_cast<uint8_t>(*s))) ++s, ++digits;
    if (*s == '.') {
        ++s;
        while (x_digit(static_cast<uint8_t>(*s))) ++s, ++digits;
    }
    if (!digits) return false;
    if (*s == 'e' || *s == 'E') {
        ++s;
        if (*s == '+' || *s == '-') ++s;
        if (!x_digit(static_cast<uint8_t>(*s))) return false;
        while (x_digit(static_cast<uint8_t>(*s))) ++s;
    }
    return *s == '\0';
}

// Text to double in the C locale whatever the process's locale is:
// status 0, 34 out of range, 1 not a number.
double x_atof(const char *s, int *status)
{
    static const locale_t cLoc = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    char *end = nullptr;
    errno = 0;
    double v = cLoc ? strtod_l(s, &end, cLoc) : strtod(s, &end);
    *status = !end || end == s || *end ? 1 : errno == ERANGE ? 34 : 0;
    return v;
}

int x_binCmp(const DezCtx *sc, const void *a, const void *b)
{
    if (!a || !b) return 1;
    int r = sc->isUtf16 ? pdnluCmpBinStr(sc->nls, static_cast<const uint16_t *>(a), static_cast<const uint16_t *>(b),
                                     SIZE_MAX, PDNLU_CMP_EXACT)
                    : strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

}  // namespace

void VxsuNormDecimal(DezCtx *sc, const void *value, void *buffer, size_t length)
{
    x_normDecimal(UnitsOf{sc}, sc, static_cast<const uint8_t *>(value), static_cast<uint8_t *>(buffer), length);
}

void VxsuUNormDecimal(DezCtx *sc, const void *value, void *buffer, size_t length)
{
    x_normDecimal(Units16{}, sc, static_cast<const uint16_t *>(value), static_cast<uint16_t *>(buffer), length);
}

void VxsuNormInteger(DezCtx *sc, const void *value, void *buffer, size_t length)
{
    x_normInteger(UnitsOf{sc}, sc, static_cast<const uint8_t *>(value), static_cast<uint8_t *>(buffer), length);
}

void VxsuUNormInteger(DezCtx *sc, const void *value, void *buffer, size_t length)
{
    x_normInteger(Units16{}, sc, static_cast<const uint16_t *>(value), static_cast<uint16_t *>(buffer), length);
}

void VxsuNormHexBin(DezCtx *sc, const void *value, void *buffer, size_t length)
{
    x_normHex(UnitsOf{sc}, sc, static_cast<const uint8_t *>(value), static_cast<uint8_t *>(buffer), length);
}

void VxsuUNormHexBin(DezCtx *sc, const void *value, void *buffer, size_t length)
{
    x_normHex(Units16{}, sc, static_cast<const uint16_t *>(value), static_cast<uint16_t *>(buffer), length);
}

int VxsuA2L(DezCtx *sc, const void *text, int32_t *number)
{
    if (!sc || !text || !number) return 0;
    int32_t v = 0;
    bool ok;
    if (sc->isUtf16) {
        const uint16_t *end = nullptr;
        ok = DezReadInt(Units16{}, static_cast<const uint16_t *>(text), &v, &end) && !*end;
    } else {
        const uint8_t *end = nullptr;
        ok = DezReadInt(UnitsOf{sc}, static_cast<const uint8_t *>(text), &v, &end) && !*end;
    }
    if (ok) *number = v;
    return ok ? 1 : 0;
}

int VxsuUA2L(DezCtx *, const uint16_t *text, int32_t *number, const uint16_t **end)
{
    if (!text || !number) return 0;
    const uint16_t *e = nullptr;
    if (!DezReadInt(Units16{}, text, number, &e)) return 0;
    if (end) *end = e;
    return 1;
}

uint32_t VxsuAToF(uint32_t type, const char *text, DezValRec *value)
{
    value->v.dbl = 0;
    value->special = DEZ_FLT_NUMBER;
    value->type = type;
    if (!text) return 1;
    const char *p = text;
    bool neg = false;
    if (*p == '-' || *p == '+') neg = *p++ == '-';
    if (strcmp(p, "INF") == 0) {
        value->special = neg ? DEZ_FLT_NEGINF : DEZ_FLT_INF;
        value->v.dbl = neg ? -HUGE_VAL : HUGE_VAL;
        return 0;
    }
    if (strcmp(p, "NaN") == 0) {
        value->special = DEZ_FLT_NAN;
        value->v.dbl = NAN;
        return 0;
    }
    if (!x_floatForm(p)) return DEZERR_FLOAT;
    int status = 0;
    double d = x_atof(p, &status);
    if (status == 34 && d != 0) {
        value->special = neg ? DEZ_FLT_NEGINF : DEZ_FLT_INF;
        value->v.dbl = neg ? -HUGE_VAL : HUGE_VAL;
        return 0;
    }
    if (status && status != 34) return DEZERR_FLOAT;
    if (type == DEZ_BT_FLOAT) {
        if (d > 3.4028234663852886e38) {
            value->special = neg ? DEZ_FLT_NEGINF : DEZ_FLT_INF;
            value->v.dbl = neg ? -HUGE_VAL : HUGE_VAL;
            return 0;
        }
        if (d < 1.401298464324817e-45) {
            value->v.dbl = 0;
            return 0;
        }
    }
    value->v.dbl = neg ? -d : d;
    return 0;
}

int32_t VxsuDecCmp(VezCtx *doc, const void *a, const void *b)
{
    return x_decCmp(x_delim(doc), static_cast<const uint8_t *>(a), static_cast<const uint8_t *>(b));
}

int32_t VxsuUDecCmp(VezCtx *, const void *a, const void *b)
{
    return x_decCmp(Units16{}, static_cast<const uint16_t *>(a), static_cast<const uint16_t *>(b));
}

int32_t VxsuCmpZero(VezCtx *doc, const void *text)
{
    return x_cmpZero(x_delim(doc), static_cast<const uint8_t *>(text));
}

int32_t VxsuUCmpZero(VezCtx *, const void *text) { return x_cmpZero(Units16{}, static_cast<const uint16_t *>(text)); }

int32_t VxsuCompareFloats(const DezValRec *a, const DezValRec *b, int indeterminate)
{
    if (a->special == b->special) {
        if (a->special != DEZ_FLT_NUMBER) return 0;
        return a->v.dbl < b->v.dbl ? -1 : a->v.dbl > b->v.dbl ? 1 : 0;
    }
    if (a->special == DEZ_FLT_NAN || b->special == DEZ_FLT_NAN) return indeterminate ? -2 : 2;
    if (a->special == DEZ_FLT_INF) return 1;
    if (a->special == DEZ_FLT_NEGINF) return -1;
    if (b->special == DEZ_FLT_INF) return -1;
    return 1;
}

int32_t VxsuValueCompare(DezCtx *sc, const DezTypeRec *type, const DezValRec *a, const DezValRec *b)
{
    switch (type ? type->builtinId : 0) {
    case DEZ_BT_BOOLEAN: return a->v.i32 == b->v.i32 ? 0 : -1;
    // byte, int, short and the unsigned types up to unsignedInt: the
    // values are held in the 64-bit word, where their difference cannot
    // overflow; it keeps its sign when it does not fit the answer.
    case 16: case 29: case 38: case 42: case 43: case 45: {
        const int64_t d = a->v.i64 - b->v.i64;
        return d > INT32_MAX ? INT32_MAX : d < INT32_MIN ? INT32_MIN : static_cast<int32_t>(d);
    }
    case DEZ_BT_DATE: case DEZ_BT_DATETIME: case DEZ_BT_DURATION: case DEZ_BT_GDAY: case DEZ_BT_GMONTH:
    case DEZ_BT_GMONTHDAY: case DEZ_BT_GYEAR: case DEZ_BT_GYEARMONTH: case DEZ_BT_TIME:
        return VxsuCompareDTs(&a->v.dt, &b->v.dt);
    case 32: return a->v.i64 < b->v.i64 ? -1 : a->v.i64 > b->v.i64 ? 1 : 0;
    case 44: return a->v.u64 < b->v.u64 ? -1 : a->v.u64 > b->v.u64 ? 1 : 0;
    case DEZ_BT_DECIMAL: case 30: case 33: case 34: case 35: case 37:
        if (!a->text || !b->text) return 1;
        return sc->isUtf16 ? VxsuUDecCmp(sc->work, a->text, b->text) : VxsuDecCmp(sc->work, a->text, b->text);
    case DEZ_BT_DOUBLE: case DEZ_BT_FLOAT: {
        int32_t r = VxsuCompareFloats(a, b, 0);
        return r > 1 ? 1 : r;
    }
    default: return x_binCmp(sc, a->text, b->text);
    }
}

int32_t VxsuPrecision(int64_t n)
{
    uint64_t v = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    int32_t digits = 1;
    while (v >= 10) v /= 10, ++digits;
    return digits;
}

int VxsuEnumCmp(const void *key, const void *entry)
{
    const uint8_t *a = static_cast<const uint8_t *>(key);
    const uint8_t *b = static_cast<const uint8_t *>(static_cast<const DezEnameRec *>(entry)->text);
    for (;; ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
        if (!*a) return 0;
    }
}

int VxsuUEnumCmp(void *nls, const void *key, const void *entry)
{
    int r = pdnluCmpBinStr(static_cast<const pdnluCtx *>(nls), static_cast<const uint16_t *>(key),
                           static_cast<const uint16_t *>(static_cast<const DezEnameRec *>(entry)->text), SIZE_MAX,
                           PDNLU_CMP_EXACT);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int VxsuEnumLookup(DezCtx *sc, const void *key, int32_t *value, const DezEnameRec *table, uint64_t count)
{
    if (!sc || !key || !table) return 0;
    // A binary search with the comparison of the data width.
    uint64_t lo = 0, hi = count;
    while (lo < hi) {
        uint64_t mid = lo + (hi - lo) / 2;
        int c = sc->isUtf16 ? VxsuUEnumCmp(sc->nls, key, &table[mid]) : VxsuEnumCmp(key, &table[mid]);
        if (c == 0) {
            if (value) *value = table[mid].value;
            return 1;
        }
        if (c < 0) hi = mid;
        else lo = mid + 1;
    }
    return 0;
}

int VxsuIsEmptyStr(const DezCtx *sc, const void *text)
{
    if (!text) return 1;
    return sc->isUtf16 ? *static_cast<const uint16_t *>(text) == 0 : *static_cast<const uint8_t *>(text) == 0;
}

VezList *VxsuListCopy(VezCtx *doc, VezList *list, VxsuCopyF copy)
{
    if (!doc || !list || !list->first) return nullptr;
    VezList *out = VxpmListMake(doc->mem);
    for (void *e = list->first; e; e = static_cast<VezLink *>(e)->next) {
        void *object = VxpmListObject(e);
        VxpmListAppendObject(out, copy ? copy(object) : object);
    }
    return out;
}
