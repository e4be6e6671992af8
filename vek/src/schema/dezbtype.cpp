// The validators of the 45 built-in simple types: strings, names, lists
// of names, URIs and binary data; booleans, decimals and the integer
// types, floats, durations, dates and times.  Each checks the lexical form
// of its type, the facets of the type record it is given (one restriction
// step; the driver calls it once per step) and ends with the canonical
// step.  Values of any length are handled: nothing is copied into a fixed
// buffer.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vekschemaint.h"

namespace {

// Message numbers for DezErrFNode, used next to the shared DEZERR_ codes.
enum : uint32_t {
    ErrLength = 220, ErrMinLength = 221, ErrMaxLength = 222, ErrName = 237, ErrNmtoken = 238, ErrFraction = 211,
    ErrTotal = 215, ErrULong = 232, ErrHexOdd = 270, ErrHexChar = 271, ErrB64Count = 272, ErrB64Char = 273,
    ErrB64Pad = 274, ErrEnum = 290, ErrMin = 291, ErrMax = 292
};
// Bits of a type record's facets field. A bound such as minLength or totalDigits counts only when
// its bit is set; the validators test the bit before they read the field.
enum : uint32_t {
    FLength = 0x1, FMinLength = 0x2, FMaxLength = 0x4, FPattern = 0x8, FEnum = 0x10, FMinIncl = 0x20,
    FMaxIncl = 0x40, FMinExcl = 0x80, FMaxExcl = 0x100, FFraction = 0x400, FTotal = 0x800
};

// Gives the raw unit at i, and 0 at the terminator, which is what ends the loops over a value.
// Bytes are read as unsigned, so 0xC3 comes out as 195 and not as a negative number. Comparison
// with a character literal needs DezAscii or DezUnit first.
uint32_t x_unit(const DezCtx *sc, const void *s, size_t i)
{
    return sc->isUtf16 ? static_cast<const uint16_t *>(s)[i] : static_cast<const uint8_t *>(s)[i];
}
// The four white space characters of XML, tested after mapping to ASCII.
bool x_space(const DezCtx *sc, uint32_t u)
{
    uint32_t a = DezAscii(sc, u);
    return a == ' ' || a == '\t' || a == '\n' || a == '\r';
}

// The built-in type a chain of restrictions starts from (a built-in list
// type is itself, not its item type).
uint32_t x_top(DezCtx *sc, DezTypeRec *t)
{
    // The limit of 256 steps ends the walk on a chain that runs in a circle. The 0 returned then,
    // or when a base cannot be found, is no type id, so a validator that switches on it ends in
    // its internal error.
    for (uint32_t i = 0; t && i < 256; ++i) {
        if (t->kind == DEZ_TYPE_BUILTIN) return static_cast<uint32_t>(t->builtinId);
        DezTypeRec *b = nullptr;
        if (DezBaseType(sc, t, 1, &b) || !b || b == t) return 0;
        t = b;
    }
    return 0;
}

// The value as UTF-8 bytes for the numeric readers.  Byte data is read in
// place; 16-bit text of ASCII alone (every number) is narrowed unit by
// unit, into the record itself when short; anything else goes through the
// general converter (TavMemFree).
struct Native {
    XmlCtx     *x;
    // Stays null when there is no value or no memory for it; the validators test it before
    // reading.
    const char *text = nullptr;
    char       *owned = nullptr;
    // Holds up to 47 characters and the terminator; a text of 48 goes to allocated memory.
    char        small[48];
    Native(DezCtx *sc, const void *v) : x(sc->work->xctx)
    {
        if (!v) return;
        if (!sc->isUtf16) {
            text = static_cast<const char *>(v);
            return;
        }
        const uint16_t *u = static_cast<const uint16_t *>(v);
        size_t n = 0;
        while (u[n] && u[n] < 0x80) ++n;
        char *out = small;
        // The count stopped at a unit beyond ASCII instead of the terminator, so narrowing unit by
        // unit would lose text and the converter takes over.
        if (u[n]) {
            owned = DezToNative(sc, v);
            text = owned;
            return;
        }
        if (n >= sizeof small) {
            out = owned = static_cast<char *>(TavMemAlloc(x->mem, n + 1));
            if (!out) return;
        }
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(u[i]);
        out[n] = 0;
        text = out;
    }
    ~Native() { if (owned) TavMemFree(x->mem, owned); }
    // A copy would have its text pointing into the other object's small buffer, and both would
    // free the same owned block.
    Native(const Native &) = delete;
    Native &operator=(const Native &) = delete;
};

// The form of a URI reference (RFC 3986) once the characters a URI cannot
// hold are escaped: blanks, characters beyond ASCII and the ASCII ones
// outside its sets are, so only the reference's structure can fail: a
// percent sign without two hexadecimal digits, a scheme that does not
// begin with a letter, a colon in the first segment of a relative
// reference, a port that is not a number, brackets outside a host
// literal, a second number sign.
bool x_isUri(const DezCtx *sc, const void *v)
{
    size_t n = 0;
    while (x_unit(sc, v, n)) ++n;
    // The value 0x80 equals none of the delimiters, letters or digits tested below, so such a
    // character can stand in a path or host name but not in a scheme or port.
    auto at = [&](size_t i) -> uint32_t {
        uint32_t u = x_unit(sc, v, i);
        uint32_t a = DezAscii(sc, u);
        return a ? a : 0x80;                  // escaped: an ordinary character
    };
    // Serves the escape check below: in "%41" the second digit is at index 2, within a length of
    // 3, whereas "%4" runs out of text and fails.
    auto hex = [](uint32_t a) { return (a >= '0' && a <= '9') || (a >= 'a' && a <= 'f') || (a >= 'A' && a <= 'F'); };
    auto alpha = [](uint32_t a) { return (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z'); };
    // Every percent sign starts an escape.
    for (size_t i = 0; i < n; ++i)
        if (at(i) == '%' && !(i + 2 < n && hex(at(i + 1)) && hex(at(i + 2))))
            return false;
    size_t i = 0;
    // A scheme: a letter, then letters, digits, "+", "-" and ".", and ":".
    size_t colon = 0;
    bool scheme = false;
    // A colon marks a scheme only when it comes before the first slash, question mark or number
    // sign: "a:b" has the scheme a, "a/b:c" has none.
    for (size_t j = 0; j < n; ++j) {
        uint32_t a = at(j);
        if (a == ':') {
            colon = j;
            scheme = true;
            break;
        }
        if (a == '/' || a == '?' || a == '#') break;
    }
    if (scheme) {
        // This also refuses a relative reference with a colon in its first segment, such as "1:2",
        // because what precedes the colon is read as a scheme and must begin with a letter. ":x"
        // fails on its empty scheme.
        if (colon == 0 || !alpha(at(0))) return false;
        for (size_t j = 1; j < colon; ++j) {
            uint32_t a = at(j);
            if (!alpha(a) && !(a >= '0' && a <= '9') && a != '+' && a != '-' && a != '.') return false;
        }
        i = colon + 1;
    }
    // The authority: user information, a host (a bracketed literal or a
    // name) and a port of digits.
    if (i + 1 < n && at(i) == '/' && at(i + 1) == '/') {
        i += 2;
        size_t end = i;
        while (end < n && at(end) != '/' && at(end) != '?' && at(end) != '#') ++end;
        // The host begins after the last at sign, since each one found moves it on. Without one it
        // begins where the authority does, and the loop over the user information does nothing.
        size_t host = i;
        for (size_t j = i; j < end; ++j)
            if (at(j) == '@') host = j + 1;
        for (size_t j = i; j + 1 < host; ++j)
            if (at(j) == '[' || at(j) == ']') return false;
        // A value of end means there is no port.
        size_t portAt = end;
        // Colons inside the brackets belong to the literal: in "[::1]:80" the search for a port
        // starts after the closing bracket, where only a colon or the end of the authority may
        // follow.
        if (host < end && at(host) == '[') {
            size_t close = host;
            while (close < end && at(close) != ']') ++close;
            if (close == end) return false;
            portAt = close + 1;
            if (portAt < end && at(portAt) != ':') return false;
        } else {
            for (size_t j = host; j < end; ++j) {
                if (at(j) == '[' || at(j) == ']') return false;
                // The first colon of a host name starts the port, so a second one fails as a
                // non-digit. An empty port, as in "//h:", passes because the digit loop has
                // nothing to look at.
                if (at(j) == ':') {
                    portAt = j;
                    break;
                }
            }
        }
        if (portAt < end)
            for (size_t j = portAt + 1; j < end; ++j)
                if (!(at(j) >= '0' && at(j) <= '9')) return false;
        // The rest is scanned from the end of the authority, so the brackets of a host literal do
        // not meet the ban on brackets below.
        i = end;
    }
    // Path, query and fragment: no brackets, one number sign at most.
    bool fragment = false;
    for (; i < n; ++i) {
        uint32_t a = at(i);
        if (a == '[' || a == ']') return false;
        if (a == '#') {
            if (fragment) return false;
            fragment = true;
        }
    }
    return true;
}

// Compares spellings, not values. An enumerated value without text counts as the empty string, so
// an empty instance value can match it.
bool x_enumText(DezCtx *sc, const DezTypeRec *t, const void *value)
{
    for (void *e = t->enums.first; e; e = static_cast<VezLink *>(e)->next) {
        const DezEnumRec *en = static_cast<const DezEnumRec *>(VxpmListObject(e));
        if (DezStrEq(sc, en->value.text ? en->value.text : sc->emptyString, value)) return true;
    }
    return false;
}

// A qualified name written at a node as its namespace (NULL for none) and
// local name: the prefix's namespace there, the default namespace for a
// name without one; false for a prefix nothing declares.
bool x_expanded(DezCtx *sc, VezNode *node, const void *qname, const void **ns, const void **local)
{
    // Bytes per unit, needed to step the untyped pointer past the colon.
    const size_t w = sc->isUtf16 ? 2 : 1;
    size_t colon = 0;
    bool has = false;
    for (size_t i = 0; x_unit(sc, qname, i) && !has; ++i)
        if (x_unit(sc, qname, i) == DezUnit(sc, ':')) {
            colon = i;
            has = true;
        }
    *local = has ? static_cast<const uint8_t *>(qname) + (colon + 1) * w : qname;
    // No copy is made here: the local name is the whole input, and a null namespace is a valid
    // answer meaning none.
    if (!has) {
        *ns = DezDefaultNs(sc, node);
        return true;
    }
    // The prefix is cut out as a string of its own for the lookup. For "p:png" the colon is at 1,
    // the prefix is "p" and the local name "png". The prefix xml is bound without a declaration,
    // so it is answered from the keyword table.
    void *prefix = DezStrDup(sc, DezRun(sc)->pool, qname, colon);
    *ns = DezStrEq(sc, prefix, DezFromNative(sc, DezRun(sc)->pool, "xml")) ? DezKw(sc, DEZKW_NS_XML)
                                                                           : DezPrefixNs(sc, node, prefix);
    return *ns != nullptr;
}

// The enumeration of a QName or NOTATION type holds names, not texts: a
// value is one of them when its namespace, as the instance binds its
// prefix, and its local name are those of an enumerated value, as the
// schema document binds that value's prefix ("p:png" is "t:png" when p
// and t name one namespace).  An enumerated value whose place is unknown
// is compared as text.
bool x_enumName(DezCtx *sc, const DezTypeRec *t, VezNode *node, const void *value)
{
    const void *ns = nullptr, *local = nullptr;
    // Without a node there are no bindings to look up, and an undeclared prefix has no namespace,
    // so in both cases the spelling decides.
    if (!node || !x_expanded(sc, node, value, &ns, &local)) return x_enumText(sc, t, value);
    for (void *e = t->enums.first; e; e = static_cast<VezLink *>(e)->next) {
        const DezEnumRec *en = static_cast<const DezEnumRec *>(VxpmListObject(e));
        const void *text = en->value.text ? en->value.text : sc->emptyString;
        const void *ens = nullptr, *elocal = nullptr;
        if (!en->node) {
            if (DezStrEq(sc, text, value)) return true;
            continue;
        }
        if (!x_expanded(sc, en->node, text, &ens, &elocal) || !DezStrEq(sc, elocal, local)) continue;
        // Two names without a namespace are equal; a name with one and a name without one are not.
        if (!ns || !ens ? !ns && !ens : DezStrEq(sc, ns, ens)) return true;
    }
    return false;
}

// The range facets with a comparison of the value against each bound.
// A value outside the range of its built-in type: the message, with the
// type's name kept for the caller as the rule broken.
uint32_t x_rangeErr(DezCtx *sc, VezNode *node, const void *value, const void *typeName)
{
    // The count is taken before the error is raised, so that the limit is attached only to an
    // error this call has added.
    const uint32_t mark = sc->errCount;
    const uint32_t rc = DezErrFNode(sc, node, DEZERR_RANGE, value, typeName);
    DezErrLimitText(sc, mark, typeName);
    return rc;
}

// A digits facet broken: the message, with the facet's bound kept for the
// caller.
uint32_t x_digitsErr(DezCtx *sc, VezNode *node, uint32_t number, const void *value, int64_t bound)
{
    const uint32_t mark = sc->errCount;
    const uint32_t rc = DezErrFNode(sc, node, number, value);
    // A negative bound would turn into a huge unsigned number, so it is reported as 0.
    DezErrLimitCount(sc, mark, static_cast<uint64_t>(bound < 0 ? 0 : bound));
    return rc;
}

// Runs the four range facets in a fixed order and stops at the first one broken. The caller's cmp
// gives the order of the value against the bound, negative, 0 or positive, with 2 or -2 for values
// that have no order; its second argument tells whether the bound is a minimum.
template <class Cmp> uint32_t x_ranges(DezCtx *sc, DezTypeRec *t, VezNode *node, const void *value, Cmp cmp)
{
    struct Row { uint32_t bit; const DezValRec *bound; bool min; bool incl; };
    const Row rows[] = {{FMinIncl, &t->minInclusive, true, true}, {FMaxIncl, &t->maxInclusive, false, true},
                        {FMinExcl, &t->minExclusive, true, false}, {FMaxExcl, &t->maxExclusive, false, false}};
    for (const Row &r : rows) {
        if (!(t->facets & r.bit)) continue;
        int32_t c = cmp(r.bound, r.min);
        // With the value 5 against a bound of 5 the comparison is 0: minInclusive and maxInclusive
        // accept it, minExclusive and maxExclusive refuse it. A value of 7 against a maximum of 5
        // gives a positive result and fails both maximum facets.
        bool fail = r.min ? (r.incl ? c < 0 : c <= 0) : (r.incl ? c > 0 : c >= 0);
        // Values not ordered with the bound (2 or -2) fail every bound.
        if (c == 2 || c == -2) fail = true;
        if (fail) {
            const uint32_t mark = sc->errCount;
            const uint32_t rc = DezErrFNode(sc, node, r.min ? ErrMin : ErrMax, value,
                                            r.bound->text ? r.bound->text : sc->emptyString,
                                            DezKw(sc, r.incl ? DEZKW_inclusive : DEZKW_exclusive));
            DezErrLimitText(sc, mark, r.bound->text);
            // The last error record belongs to this facet only if the count has grown, hence the
            // test before the array is indexed.
            if (sc->errCount > mark) sc->errs[sc->errCount - 1].limitExclusive = r.incl ? 0u : 1u;
            return rc;
        }
    }
    return 0;
}

// The digit facets count the digits of the value, not of its text:
// leading zeros of the integer part and trailing zeros of the fraction
// say nothing (100.0 has no fraction digit, 007.50 two digits in all).
// A value i x 10^-n needs n fraction digits, and as many in all as its
// integer part keeps plus n (0.05 is 5 x 10^-2: two).
bool x_lexDecimal(const char *p, bool *neg, uint32_t *total, uint32_t *fraction, bool *point)
{
    *neg = *point = false;
    *total = *fraction = 0;
    // The sign is optional and is stepped over, so it never counts as a digit.
    if (*p == '+' || *p == '-') *neg = *p++ == '-';
    bool digits = false, lead = true;
    while (*p >= '0' && *p <= '9') {
        digits = true;
        if (*p != '0') lead = false;
        if (!lead) ++*total;
        ++p;
    }
    if (*p == '.') {
        *point = true;
        ++p;
        // Zeros are counted in seen but added to the totals only once a later digit is not zero.
        // For "1.505" the first 5 makes total 2 and fraction 1; the zero changes nothing; the last
        // 5 adds 3 - 1, giving total 4 and fraction 3.
        uint32_t seen = 0;
        while (*p >= '0' && *p <= '9') {
            digits = true;
            ++seen;
            if (*p != '0') {
                *total += seen - *fraction;
                *fraction = seen;
            }
            ++p;
        }
    }
    // At least one digit on either side of the point and nothing after the number: "5." and ".5"
    // pass, "+" and "." fail.
    return digits && !*p;
}

// The digits an integer's text gives its value: those after its leading
// zeros (000 is the value 0, of no digit that a totalDigits facet bounds
// below 1).
size_t x_integerDigits(const char *d)
{
    while (*d == '0') ++d;
    // "007" leaves "7", one digit.
    return strlen(d);
}

// Hex and base64: 1 and 2.
uint32_t x_binary(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **value, uint32_t enc)
{
    // Recorded in the run state before the value is looked at, so it is set even when the value
    // turns out to be bad.
    DezRun(sc)->binaryEncoding = enc;
    const void *v = *value;
    uint64_t count = 0, pads = 0, afterPad = 0;
    bool padSeen = false;
    for (size_t i = 0; x_unit(sc, v, i); ++i) {
        uint32_t a = DezAscii(sc, x_unit(sc, v, i));
        // White space is skipped and not counted, so line breaks in long data change neither the
        // group checks nor the octet count.
        if (a == ' ' || a == '\t' || a == '\n' || a == '\r' || a == 0x0B || a == 0x0C) continue;
        uint32_t ch = x_unit(sc, v, i);
        if (enc == 1) {
            bool hex = (a >= '0' && a <= '9') || (a >= 'a' && a <= 'f') || (a >= 'A' && a <= 'F');
            if (!hex) return DezErrFNode(sc, node, ErrHexChar, ch);
        } else {
            bool ok = (a >= 'A' && a <= 'Z') || (a >= 'a' && a <= 'z') || (a >= '0' && a <= '9') || a == '+' ||
                      a == '/' || a == '=';
            if (!ok) return DezErrFNode(sc, node, ErrB64Char, ch);
            if (a == '=') ++pads, padSeen = true;
            // Counts from the first padding sign on, that sign included. It equals pads only when
            // nothing but padding follows, so "TQ=A" with pads 1 and afterPad 2 is refused.
            if (padSeen) ++afterPad;
        }
        ++count;
    }
    uint64_t octets = 0;
    if (enc == 1) {
        if (count % 2) return DezErrFNode(sc, node, ErrHexOdd);
        octets = count / 2;
    } else {
        if (count % 4) return DezErrFNode(sc, node, ErrB64Count);
        if (padSeen && (pads > 2 || afterPad > 2 || afterPad != pads)) return DezErrFNode(sc, node, ErrB64Pad);
        // Four characters carry three octets. "TQ==" gives (4 - 2) * 3 / 4, which is 1, and "TWE="
        // gives 9 / 4, rounded down to 2.
        octets = (count - pads) * 3 / 4;
    }
    // The length facets of binary types bound the octets held, not the characters written: "0FB7"
    // has length 2.
    if (t->facets & (FLength | FMinLength | FMaxLength)) {
        uint32_t rc = DezValidateLength(sc, node, v, octets, t);
        if (rc) return rc;
    }
    if (t->facets & FEnum) {
        if (!x_enumText(sc, t, v)) return DezErrFNode(sc, node, ErrEnum, v);
    }
    if (uint32_t rc = DezCheckPatterns(sc, t, node, v)) return rc;
    DezValRec r = {};
    // The same ids under which DezValidatorOf selects the hexadecimal and base64 validators.
    r.type = enc == 1 ? 28 : 14;
    r.text = v;
    DezCanonicalStep(sc, &r, value);
    return 0;
}

// Shared by the nine date, time and duration validators, which differ only in the id that selects
// the reader. Patterns are tested within VxsvCheckFacets4DT, so no separate call is made here.
uint32_t x_dateFamily(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **value, uint32_t id)
{
    DezValRec r = {};
    r.type = id;
    r.text = *value;
    // These readers return nonzero for success, the reverse of the error codes used elsewhere in
    // the validators.
    int ok = id == DEZ_BT_DURATION ? (sc->isUtf16 ? VxsuUTimeDuration(sc, *value, &r.v.dt) : VxsuTimeDuration(sc, *value, &r.v.dt))
                                   : (sc->isUtf16 ? VxsuUDateTime(sc, *value, id, &r.v.dt) : VxsuDateTime(sc, *value, id, &r.v.dt));
    if (!ok) return DezErrFNode(sc, node, id == DEZ_BT_DURATION ? DEZERR_DURATION : DEZERR_DATETIME, *value);
    uint32_t rc = VxsvCheckFacets4DT(sc, node, t, *value, &r.v.dt);
    if (rc) return rc;
    DezCanonicalStep(sc, &r, value);
    return 0;
}

// A value list of a built-in list type, split at its separators.
template <class F> uint32_t x_eachItem(DezCtx *sc, const void *v, F f)
{
    size_t i = 0;
    while (x_unit(sc, v, i)) {
        while (x_unit(sc, v, i) && x_space(sc, x_unit(sc, v, i))) ++i;
        size_t start = i;
        while (x_unit(sc, v, i) && !x_space(sc, x_unit(sc, v, i))) ++i;
        // Trailing white space leaves an empty item at the end of the text, which must not reach
        // the callback: "a b " yields two items.
        if (i == start) break;
        const void *from = sc->isUtf16 ? static_cast<const void *>(static_cast<const uint16_t *>(v) + start)
                                   : static_cast<const void *>(static_cast<const uint8_t *>(v) + start);
        // Each item is copied from the run's pool because the callbacks take a terminated string.
        // The first nonzero result of the callback ends the walk and is returned.
        void *item = DezStrDup(sc, DezRun(sc)->pool, from, i - start);
        uint32_t rc = f(item);
        if (rc) return rc;
    }
    return 0;
}

// In 16-bit text each unit is tested on its own, and an empty value is refused before the loop,
// which would otherwise accept it.
bool x_nmtoken(DezCtx *sc, const void *v)
{
    if (!sc->isUtf16) return VxpvIsNmtoken(sc->work, static_cast<const char *>(v)) != 0;
    if (!*static_cast<const uint16_t *>(v)) return false;
    for (const uint16_t *p = static_cast<const uint16_t *>(v); *p; ++p)
        if (!VxsvmPatFuncs[2](sc->nls, *p)) return false;
    return true;
}

// Notes a reference that can only be settled later, for instance because the ID it names may come
// further on in the document. Value and location are copied into the memory that DezRunKeep gives,
// so neither hangs on the caller's text.
DezIdrefUse *x_use(DezCtx *sc, VezNode *node, const void *value)
{
    VezMemCtx *keep = DezRunKeep(sc);
    DezIdrefUse *u = static_cast<DezIdrefUse *>(VezMemAlloc(keep, VEZ_MT(ARRAY), sizeof(DezIdrefUse), 1));
    u->value = DezStrDup(sc, keep, value, SIZE_MAX);
    VxsvFNodeInfo(sc, node, &u->where);
    // The event road frees the node with its element: the check at the
    // end of the document is located by the event that ends it.
    u->node = DezRun(sc)->keep ? nullptr : node;
    return u;
}

}  // namespace

// The caller decides what is counted: characters for strings, items for lists, octets for binary
// data. An exact length takes precedence, and the minimum and maximum are not looked at beside it.
// With length 3 a value of 4 is refused and 3 is kept as the limit for the caller.
uint32_t DezValidateLength(DezCtx *sc, VezNode *node, const void *value, uint64_t length, DezTypeRec *t)
{
    const uint32_t mark = sc->errCount;
    uint32_t rc = 0;
    uint64_t bound = 0;
    if (t->facets & FLength) {
        if (length != t->length) rc = DezErrFNode(sc, node, ErrLength, value, t->length), bound = t->length;
    } else if ((t->facets & FMinLength) && length < t->minLength) {
        rc = DezErrFNode(sc, node, ErrMinLength, value, t->minLength), bound = t->minLength;
    } else if ((t->facets & FMaxLength) && length > t->maxLength) {
        rc = DezErrFNode(sc, node, ErrMaxLength, value, t->maxLength), bound = t->maxLength;
    }
    if (rc) DezErrLimitCount(sc, mark, bound);
    return rc;
}

int VxsvIsToken(VezCtx *, const void *) { return 1; }

void VxsvFNodeInfo(DezCtx *sc, VezNode *node, DezNodeLocation *where)
{
    // Cleared first, so that without a node the location is blank and holds nothing from an
    // earlier use.
    memset(where, 0, sizeof *where);
    if (node) DezNodeInfo(sc, node, where);
}

// Accepts whatever it is given, with no form and no facets to check; only the canonical step is
// done.
uint32_t DezValidateAny(DezCtx *sc, DezTypeRec *, VezNode *, const void **value)
{
    DezValRec r = {};
    r.type = 12;
    r.text = *value;
    DezCanonicalStep(sc, &r, value);
    return 0;
}

// The built-in type at the root of the restriction chain selects the check of form; length,
// patterns and enumeration of the given step follow, and the canonical step comes last, so it only
// sees a value that has passed. The type ids 12, 36, 39 and 41 have no form to check here.
uint32_t DezValidateString(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **value)
{
    uint32_t id = x_top(sc, t);
    const void *v = *value;
    uint32_t rc = 0;
    switch (id) {
    case 2: case 6: if (!VxpvIsNCName(sc->work, v)) return DezErrFNode(sc, node, DEZERR_NCNAME, v); break;
    case 3:
        // A quiet run must leave no trace in the run state, so only the form of the name is
        // tested. Otherwise VxsuAddFID takes the value, and its error ends the validation.
        if (DezRun(sc)->quiet) {
            if (!VxpvIsNCName(sc->work, v)) return DezErrFNode(sc, node, DEZERR_ID, v);
        } else if ((rc = VxsuAddFID(sc, node, v))) {
            return rc;
        }
        break;
    case 4: {
        if (!VxpvIsNCName(sc->work, v)) return DezErrFNode(sc, node, DEZERR_NCNAME, v);
        DezRunState *run = DezRun(sc);
        // The form has been checked by now; what a quiet run skips is noting the reference for the
        // end of the document.
        if (run->quiet) break;
        if (!run->idrefs) run->idrefs = VxpmListMake(DezRunKeep(sc));
        VxpmListAppendObject(run->idrefs, x_use(sc, node, v));
        break;
    }
    case 7: if (!x_nmtoken(sc, v)) return DezErrFNode(sc, node, ErrNmtoken, v); break;
    case 9: {
        DezRunState *run = DezRun(sc);
        if (run->quiet) break;
        if (!run->notations) run->notations = VxpmListMake(DezRunKeep(sc));
        VxpmListAppendObject(run->notations, x_use(sc, node, v));
        break;
    }
    case 10: if (!VxpvIsName(sc->work, v)) return DezErrFNode(sc, node, ErrName, v); break;
    case 11: {
        if (!VxpvIsQName(sc->work, v)) return DezErrFNode(sc, node, DEZERR_QNAME, v);
        size_t colon = 0;
        bool has = false;
        for (size_t i = 0; x_unit(sc, v, i); ++i)
            if (x_unit(sc, v, i) == DezUnit(sc, ':')) {
                colon = i;
                has = true;
                break;
            }
        // A prefix has to be declared where the value stands, which can only be asked when there
        // is a node; without one the form alone decides. The prefix xml needs no declaration.
        if (has && node) {
            void *prefix = DezStrDup(sc, DezRun(sc)->pool, v, colon);
            const void *uri = DezPrefixNs(sc, node, prefix);
            if (!uri && !DezStrEq(sc, prefix, DezFromNative(sc, DezRun(sc)->pool, "xml")))
                return DezErrFNode(sc, node, DEZERR_QNAME, v);
        }
        break;
    }
    case 13:
        if (!x_isUri(sc, v)) return DezErrFNode(sc, node, DEZERR_URL, v);
        break;
    case 31: if (!VxsvIsLanguage(sc, v)) return DezErrFNode(sc, node, DEZERR_LANG, v); break;
    case 36: case 39: case 41: case 12: break;
    default: return DezErrFNode(sc, node, DEZERR_INTERNAL, "DezValidateString prim");
    }
    // Ids 9 and 11, whose values are qualified names, are exempt: the number of characters depends
    // on the prefix chosen, not on the name meant.
    if ((t->facets & (FLength | FMinLength | FMaxLength)) && id != 9 && id != 11) {
        if ((rc = DezValidateLength(sc, node, v, DezStrLen(sc, v), t))) return rc;
    }
    if (!(t->flags & DEZ_TYF_LIST) && (rc = DezCheckPatterns(sc, t, node, v))) return rc;
    // For the same two ids the enumeration is matched by namespace and local name, so another
    // prefix for the same namespace still matches.
    const bool names = id == 9 || id == 11;
    if ((t->facets & FEnum) && !(names ? x_enumName(sc, t, node, v) : x_enumText(sc, t, v)))
        return DezErrFNode(sc, node, ErrEnum, v);
    DezValRec r = {};
    r.type = id;
    r.text = v;
    DezCanonicalStep(sc, &r, value);
    return 0;
}

// For ids 1 and 8 each item is checked on its own; for id 5 the whole value is noted as a single
// reference record and its names are left for later. Facets then apply to the list as a whole.
uint32_t DezValidatePrimList(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **value)
{
    uint32_t id = x_top(sc, t);
    const void *v = *value;
    uint32_t rc = 0;
    if (id == 1 || id == 8) {
        rc = x_eachItem(sc, v, [&](const void *item) -> uint32_t {
            if (id == 1 && !VxpvIsNCName(sc->work, item)) return DezErrFNode(sc, node, DEZERR_NCNAME, item);
            if (!x_nmtoken(sc, item)) return DezErrFNode(sc, node, ErrNmtoken, item);
            return 0;
        });
        if (rc) return rc;
    } else if (id == 5) {
        DezRunState *run = DezRun(sc);
        if (!run->quiet && !run->idrefs) run->idrefs = VxpmListMake(DezRunKeep(sc));
        if (!run->quiet)
        VxpmListAppendObject(run->idrefs, x_use(sc, node, v));
    } else {
        return DezErrFNode(sc, node, DEZERR_INTERNAL, "DezValidatePrimList prim");
    }
    if (t->facets & (FLength | FMinLength | FMaxLength)) {
        // The length of a list is its number of items: "a b c" has length 3, however long the
        // names are.
        uint64_t items = 0;
        x_eachItem(sc, v, [&](const void *) -> uint32_t { ++items; return 0; });
        if ((rc = DezValidateLength(sc, node, v, items, t))) return rc;
    }
    if ((rc = DezCheckPatterns(sc, t, node, v))) return rc;
    // Compares the text of the complete list, so the order of the items counts.
    if ((t->facets & FEnum) && !x_enumText(sc, t, v)) return DezErrFNode(sc, node, ErrEnum, v);
    DezValRec r = {};
    r.type = id;
    r.text = v;
    DezCanonicalStep(sc, &r, value);
    return 0;
}

uint32_t DezValidateHexBinary(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **value)
{
    return x_binary(sc, t, node, value, 1);
}

uint32_t DezValidateBase64Binary(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **value)
{
    return x_binary(sc, t, node, value, 2);
}

// VxsuTF returns nonzero when the text is no boolean and otherwise puts the truth value in b. Of
// the facets only patterns are tested for this type.
uint32_t DezValidateBoolean(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **value)
{
    uint32_t b = 0;
    if (VxsuTF(sc, *value, &b)) return DezErrFNode(sc, node, DEZERR_BOOLEAN, *value);
    if (uint32_t rc = DezCheckPatterns(sc, t, node, *value)) return rc;
    DezValRec r = {};
    r.type = DEZ_BT_BOOLEAN;
    r.text = *value;
    r.v.i32 = static_cast<int32_t>(b);
    DezCanonicalStep(sc, &r, value);
    return 0;
}

// Keeps the value as text all the way, for sign, bounds and enumeration alike, so its size is not
// limited by a machine number. The narrowed copy in n is only used to check the form and count
// digits.
uint32_t DezValidateDecimal(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **value)
{
    uint32_t id = x_top(sc, t);
    const void *v = *value;
    Native n(sc, v);
    bool neg = false, point = false;
    uint32_t total = 0, fraction = 0;
    if (!n.text || !x_lexDecimal(n.text, &neg, &total, &fraction, &point)) return DezErrFNode(sc, node, DEZERR_DECIMAL, v);
    // An integer's text has no point, whatever the digits after it.
    if (id != DEZ_BT_DECIMAL && point) return DezErrFNode(sc, node, DEZERR_INTEGER, v);
    // For "100.0" the counts are 3 in all and 0 in the fraction, so fractionDigits 0 accepts it on
    // a decimal type.
    if ((t->facets & FTotal) && total > static_cast<uint32_t>(t->totalDigits)) return x_digitsErr(sc, node, ErrTotal, v, t->totalDigits);
    if ((t->facets & FFraction) && fraction > t->fractionDigits) return x_digitsErr(sc, node, ErrFraction, v, t->fractionDigits);
    int32_t sign = sc->isUtf16 ? VxsuUCmpZero(sc->work, v) : VxsuCmpZero(sc->work, v);
    // The integer types with a bound at zero need only the sign. Zero passes for 35 and 34 but not
    // for 33 and 37, which lie strictly below and above it.
    bool bad = (id == 35 && sign > 0) || (id == 33 && sign >= 0) || (id == 34 && sign < 0) || (id == 37 && sign <= 0);
    if (bad) return x_rangeErr(sc, node, v, t->name);
    auto cmp = [&](const void *a, const void *b) {
        return sc->isUtf16 ? VxsuUDecCmp(sc->work, a, b) : VxsuDecCmp(sc->work, a, b);
    };
    uint32_t rc = x_ranges(sc, t, node, v, [&](const DezValRec *b, bool) { return cmp(v, b->text ? b->text : sc->emptyString); });
    if (rc) return rc;
    if (t->facets & FEnum) {
        bool found = false;
        for (void *e = t->enums.first; e && !found; e = static_cast<VezLink *>(e)->next) {
            const DezEnumRec *en = static_cast<const DezEnumRec *>(VxpmListObject(e));
            // Enumerated values go through the same comparison as the bounds, not through a
            // comparison of spellings.
            found = en->value.text && cmp(v, en->value.text) == 0;
        }
        if (!found) return DezErrFNode(sc, node, ErrEnum, v);
    }
    if ((rc = DezCheckPatterns(sc, t, node, v))) return rc;
    DezValRec r = {};
    r.type = id;
    r.text = v;
    DezCanonicalStep(sc, &r, value);
    return 0;
}

// Handles the integer types that fit in 64 bits with room to spare, so one signed variable serves
// them all. The form is checked first, then the range of the type, the facets and the patterns.
uint32_t DezValidateInteger(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **value)
{
    uint32_t id = x_top(sc, t);
    const void *v = *value;
    bool unsig = id == 42 || id == 43 || id == 45;
    if (id != 16 && id != 29 && id != 38 && !unsig) return DezErrFNode(sc, node, DEZERR_INTERNAL, "DezValidateInteger prim");
    Native n(sc, v);
    // A value that could not be read becomes an empty string, which fails the form check below.
    const char *p = n.text ? n.text : "";
    const char *d = p;
    // A minus sign is stepped over only for signed types. For the unsigned ones it stays in front
    // of the digits and makes the form fail, "-0" included.
    if (*d == '+' || (!unsig && *d == '-')) ++d;
    // Checked before the conversion because strtoll accepts leading blanks and stops quietly at
    // the first character that is no digit.
    bool form = *d != 0 && strspn(d, "0123456789") == strlen(d);
    errno = 0;
    int64_t num = 0;
    if (form) {
        long long x = strtoll(p, nullptr, 10);
        // A number beyond 32 bits is reported as an error of form, not of range. For the type with
        // id 16, "200" passes here and is then refused as out of range against 127, while
        // "3000000000" already fails here.
        if (errno == ERANGE || x > (unsig ? static_cast<long long>(UINT32_MAX) : INT32_MAX) || x < (unsig ? 0 : INT32_MIN))
            form = false;
        num = x;
    }
    if (!form) return DezErrFNode(sc, node, unsig ? DEZERR_UNSIGNED : DEZERR_INTEGER, v);
    int64_t lo = id == 16 ? -128 : id == 38 ? -32768 : unsig ? 0 : INT32_MIN;
    int64_t hi = id == 16 ? 127 : id == 38 ? 32767 : id == 42 ? 255 : id == 45 ? 65535 : unsig ? UINT32_MAX : INT32_MAX;
    if (num < lo || num > hi) return x_rangeErr(sc, node, v, t->name);
    // Reads a bound or enumerated value as a number and reports false when it overflows or has
    // text left over.
    auto boundOf = [&](const void *text, int64_t *out) {
        Native b(sc, text);
        if (!b.text) return false;
        char *end = nullptr;
        errno = 0;
        long long x = strtoll(b.text, &end, 10);
        if (errno || !end || *end) return false;
        *out = x;
        return true;
    };
    uint32_t rc = x_ranges(sc, t, node, v, [&](const DezValRec *b, bool) {
        int64_t bv = 0;
        if (!b->text || !boundOf(b->text, &bv)) return 0;
        return num < bv ? -1 : num > bv ? 1 : 0;
    });
    if (rc) return rc;
    // Counted from d, past the sign: "-007" has one digit.
    if ((t->facets & FTotal) && x_integerDigits(d) > static_cast<size_t>(t->totalDigits)) return x_digitsErr(sc, node, ErrTotal, v, t->totalDigits);
    if ((rc = DezCheckPatterns(sc, t, node, v))) return rc;
    if (t->facets & FEnum) {
        bool found = false;
        for (void *e = t->enums.first; e && !found; e = static_cast<VezLink *>(e)->next) {
            const DezEnumRec *en = static_cast<const DezEnumRec *>(VxpmListObject(e));
            int64_t ev = 0;
            // Compared as numbers, so "+5" matches an enumerated "5".
            found = en->value.text && boundOf(en->value.text, &ev) && ev == num;
        }
        if (!found) return DezErrFNode(sc, node, ErrEnum, v);
    }
    DezValRec r = {};
    r.type = id;
    r.text = v;
    r.v.i64 = num;
    DezCanonicalStep(sc, &r, value);
    return 0;
}

// Signed and unsigned values are kept in separate variables, s and u, because neither 64-bit type
// can hold the other's whole range. Everything that compares or converts has to choose by unsig.
uint32_t DezValidateLong(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **value)
{
    uint32_t id = x_top(sc, t);
    const void *v = *value;
    bool unsig = id == 44;
    Native n(sc, v);
    const char *p = n.text ? n.text : "";
    const char *d = p;
    if (*d == '+') ++d;
    if (*d == '-') {
        if (unsig) return DezErrFNode(sc, node, ErrULong, v);
        ++d;
    }
    if (!*d || strspn(d, "0123456789") != strlen(d)) return DezErrFNode(sc, node, unsig ? ErrULong : ErrULong, v);
    errno = 0;
    int64_t s = 0;
    uint64_t u = 0;
    if (unsig) {
        // Overflow is known only from errno, which was cleared above: 18446744073709551615 is
        // read, one more sets ERANGE and is refused.
        u = strtoull(d, nullptr, 10);
        if (errno == ERANGE) return DezErrFNode(sc, node, ErrULong, v);
    } else {
        s = strtoll(*p == '+' ? p + 1 : p, nullptr, 10);
        if (errno == ERANGE) return DezErrFNode(sc, node, DEZERR_LONG, v);
    }
    // Compares the value with a bound given as text. The order is returned and ok tells whether
    // the bound could be read in full; a 0 without ok means nothing was compared.
    auto cmpBound = [&](const void *text, int *ok) {
        Native b(sc, text);
        *ok = 0;
        if (!b.text) return 0;
        errno = 0;
        char *end = nullptr;
        int r = 0;
        if (unsig) {
            unsigned long long x = strtoull(b.text, &end, 10);
            r = u < x ? -1 : u > x ? 1 : 0;
        } else {
            long long x = strtoll(b.text, &end, 10);
            r = s < x ? -1 : s > x ? 1 : 0;
        }
        *ok = !errno && end && !*end;
        return r;
    };
    uint32_t rc = x_ranges(sc, t, node, v, [&](const DezValRec *b, bool) {
        int ok = 0;
        int r = b->text ? cmpBound(b->text, &ok) : 0;
        return ok ? r : 0;
    });
    if (rc) return rc;
    if ((t->facets & FTotal) && x_integerDigits(d) > static_cast<size_t>(t->totalDigits))
        return x_digitsErr(sc, node, ErrTotal, v, t->totalDigits);
    if ((rc = DezCheckPatterns(sc, t, node, v))) return rc;
    if (t->facets & FEnum) {
        bool found = false;
        for (void *e = t->enums.first; e && !found; e = static_cast<VezLink *>(e)->next) {
            const DezEnumRec *en = static_cast<const DezEnumRec *>(VxpmListObject(e));
            int ok = 0;
            // The test of ok must come after the call that sets it, and is needed because an
            // unreadable entry also gives 0.
            found = en->value.text && cmpBound(en->value.text, &ok) == 0 && ok;
        }
        if (!found) return DezErrFNode(sc, node, ErrEnum, v);
    }
    DezValRec r = {};
    r.type = 32;
    r.text = v;
    // The record has only a signed field here, so a large unsigned value is stored by its bits:
    // the highest one reads as -1.
    r.v.i64 = unsig ? static_cast<int64_t>(u) : s;
    DezCanonicalStep(sc, &r, value);
    return 0;
}

// The type's id is passed to the reader, so float and double text go through the same code with
// their own rules. Enumeration is tested before the ranges here, and patterns last.
uint32_t DezValidateFloat(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **value)
{
    uint32_t id = x_top(sc, t);
    const void *v = *value;
    Native n(sc, v);
    DezValRec r = {};
    if (!n.text || VxsuAToF(id, n.text, &r)) return DezErrFNode(sc, node, id == DEZ_BT_FLOAT ? DEZERR_FLOAT : DEZERR_DOUBLE, v);
    // A bound whose record is already marked as float or double has its number ready and is
    // copied; otherwise its text is read under the id of the value's type.
    auto parse = [&](const DezValRec *b, DezValRec *out) {
        if (b->type == DEZ_BT_DOUBLE || b->type == DEZ_BT_FLOAT) {
            *out = *b;
            return true;
        }
        Native bn(sc, b->text);
        return bn.text && !VxsuAToF(id, bn.text, out);
    };
    if (t->facets & FEnum) {
        bool found = false;
        for (void *e = t->enums.first; e && !found; e = static_cast<VezLink *>(e)->next) {
            const DezEnumRec *en = static_cast<const DezEnumRec *>(VxpmListObject(e));
            DezValRec ev = {};
            // Matched by value through the float comparison, not by spelling.
            found = en->value.text && parse(&en->value, &ev) && VxsuCompareFloats(&r, &ev, 0) == 0;
        }
        if (!found) return DezErrFNode(sc, node, ErrEnum, v);
    }
    uint32_t rc = x_ranges(sc, t, node, v, [&](const DezValRec *b, bool min) {
        DezValRec bv = {};
        if (!b->text || !parse(b, &bv)) return 0;
        return VxsuCompareFloats(&r, &bv, min ? 1 : 0);
    });
    if (rc) return rc;
    if ((rc = DezCheckPatterns(sc, t, node, v))) return rc;
    r.type = DEZ_BT_FLOAT;
    r.text = v;
    DezCanonicalStep(sc, &r, value);
    return 0;
}

// This and the eight validators after it only fix the type id for x_dateFamily. They exist as
// separate functions because DezValidatorOf hands out one function for each type, all with the
// same signature.
uint32_t DezValidateDuration(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **v) { return x_dateFamily(sc, t, node, v, DEZ_BT_DURATION); }
uint32_t DezValidateDateTime(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **v) { return x_dateFamily(sc, t, node, v, DEZ_BT_DATETIME); }
uint32_t DezValidateTime(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **v) { return x_dateFamily(sc, t, node, v, DEZ_BT_TIME); }
uint32_t DezValidateDate(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **v) { return x_dateFamily(sc, t, node, v, DEZ_BT_DATE); }
uint32_t DezValidate_gYearMonth(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **v) { return x_dateFamily(sc, t, node, v, DEZ_BT_GYEARMONTH); }
uint32_t DezValidate_gYear(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **v) { return x_dateFamily(sc, t, node, v, DEZ_BT_GYEAR); }
uint32_t DezValidate_gMonthDay(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **v) { return x_dateFamily(sc, t, node, v, DEZ_BT_GMONTHDAY); }
uint32_t DezValidate_gDay(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **v) { return x_dateFamily(sc, t, node, v, DEZ_BT_GDAY); }
uint32_t DezValidate_gMonth(DezCtx *sc, DezTypeRec *t, VezNode *node, const void **v) { return x_dateFamily(sc, t, node, v, DEZ_BT_GMONTH); }

// Checks ranges, then enumeration, then patterns, for a value already parsed into dt; value is the
// text, used for patterns and messages.
uint32_t VxsvCheckFacets4DT(DezCtx *sc, VezNode *node, DezTypeRec *t, const void *value, const DezDateTime *dt)
{
    uint32_t id = x_top(sc, t);
    auto parse = [&](const DezValRec *b, DezDateTime *out) {
        // A facet whose record carries the id of the root type was parsed before and is copied; a
        // different id means only its text can be used, read with the reader for this type.
        if (b->type == id) {
            *out = b->v.dt;
            return true;
        }
        if (!b->text) return false;
        memset(out, 0, sizeof *out);
        if (id == DEZ_BT_DURATION) return (sc->isUtf16 ? VxsuUTimeDuration(sc, b->text, out) : VxsuTimeDuration(sc, b->text, out)) != 0;
        return (sc->isUtf16 ? VxsuUDateTime(sc, b->text, id, out) : VxsuDateTime(sc, b->text, id, out)) != 0;
    };
    // A bound that is not ordered with the value (-2) refuses it: XML
    // Schema asks the value to be ordered below or above the bound.
    uint32_t rc = x_ranges(sc, t, node, value, [&](const DezValRec *b, bool) {
        DezDateTime bd = {};
        if (!parse(b, &bd)) return 0;
        return VxsuCompareDTs(dt, &bd);
    });
    if (rc) return rc;
    if (t->facets & FEnum) {
        bool found = false;
        for (void *e = t->enums.first; e && !found; e = static_cast<VezLink *>(e)->next) {
            const DezEnumRec *en = static_cast<const DezEnumRec *>(VxpmListObject(e));
            DezDateTime ed = {};
            // Enumerated values are parsed and compared as dates or durations, and must come out
            // equal; one that cannot be parsed matches nothing.
            found = parse(&en->value, &ed) && VxsuCompareDTs(&ed, dt) == 0;
        }
        if (!found) return DezErrFNode(sc, node, ErrEnum, value);
    }
    // For a type flagged as a list the patterns are not tested here.
    if (!(t->flags & DEZ_TYF_LIST)) return DezCheckPatterns(sc, t, node, value);
    return 0;
}

// Selects by the record's own builtinId, without climbing to a base type, and gives null for a
// null record or an id outside 1 to 45.
DezValidatorF DezValidatorOf(const DezTypeRec *t)
{
    if (!t) return nullptr;
    switch (t->builtinId) {
    case 1: case 5: case 8: return DezValidatePrimList;
    case 12: return DezValidateAny;
    case 14: return DezValidateBase64Binary;
    case 15: return DezValidateBoolean;
    case 16: case 29: case 38: case 42: case 43: case 45: return DezValidateInteger;
    case 17: return DezValidateDate;
    case 18: return DezValidateDateTime;
    case 19: case 30: case 33: case 34: case 35: case 37: return DezValidateDecimal;
    case 20: case 22: return DezValidateFloat;
    case 21: return DezValidateDuration;
    case 23: return DezValidate_gDay;
    case 24: return DezValidate_gMonth;
    case 25: return DezValidate_gMonthDay;
    case 26: return DezValidate_gYear;
    case 27: return DezValidate_gYearMonth;
    case 28: return DezValidateHexBinary;
    case 32: case 44: return DezValidateLong;
    case 40: return DezValidateTime;
    // The ids from 1 to 45 not named above are exactly those with a case in DezValidateString. A
    // type moved between the two switches has to be changed in both, or it ends in the internal
    // error there.
    default: return t->builtinId >= 1 && t->builtinId <= 45 ? DezValidateString : nullptr;
    }
}
