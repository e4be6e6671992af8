// Regular expressions: POSIX extended expressions behind a reduction that
// spares regcomp and regexec where the pattern allows.
//
// The reduction works on the pattern's tokens, not on its characters, so
// that an escaped '.', a '*' inside a bracket expression or a group are
// never mistaken for wildcards.  A piece is dropped only where it cannot
// change whether an unanchored search finds a match: a leading or trailing
// ".*" (or "x*" and a trailing "(...)*", "[...]*"), the anchors around
// them, and a final '+' after its atom.  A pattern with an alternative at
// its outer level, or one that the tokenizer does not fully understand, is
// compiled as given.  The leading literal text is only a filter: a subject
// without it cannot match, a subject with it still goes to regexec with the
// whole reduced expression, so the answer is always the one regexec of the
// given pattern gives.
#include "utl/wxut.h"

#include <cstring>
#include <regex.h>

#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"

int32_t    wxreCondArr[256];
wxreStatsT wxreStats_x;

#define WXRE_TX(s) {sizeof(s) - 1, const_cast<char *>(s)}
const wxtx WXTX_ANCHOR_ESCAPE = WXRE_TX("^\\");
const wxtx WXTX_START_ANCHOR = WXRE_TX("^.*");
const wxtx WXTX_END_ANCHOR = WXRE_TX(".*$");
const wxtx WXTX_START_END_ANCHOR = WXRE_TX("^.*$");
const wxtx WXTX_ZERO_OR_MORE = WXRE_TX(".*");
const wxtx WXTX_ESCAPE_ZERO_OR_MORE = WXRE_TX("\\.*");
const wxtx WXTX_ESCAPE = WXRE_TX("\\");
const wxtx WXTX_DOUBLE_ESCAPE = WXRE_TX("\\\\");
const wxtx WXTX_ZERO_ZERO_OR_MORE = WXRE_TX("*");
const wxtx WXTX_ESCAPE_STAR = WXRE_TX("\\*");
const wxtx WXTX_PLUS_ONE_OR_MORE = WXRE_TX("+");
const wxtx WXTX_ONE_ONE_OR_MORE = WXRE_TX("++");
const wxtx WXTX_ZERO_ONE_OR_MORE = WXRE_TX("*+");
const wxtx WXTX_CLOSE_PAREN = WXRE_TX(")");
const wxtx WXTX_ESCAPE_CLOSE_PAREN = WXRE_TX("\\)");
const wxtx WXTX_CLOSE_BRACKET = WXRE_TX("]");
const wxtx WXTX_ESCAPE_CLOSE_BRACKET = WXRE_TX("\\]");
#undef WXRE_TX

namespace {

// The NUL-terminated copy of the subject handed to regexec, shared by every
// record and grown to the largest subject seen.
char    *s_subjBuf = nullptr;
uint32_t s_subjSize = 0;

// Results of the reduction.
enum x_Outcome { X_COMPILE = 0, X_MATCH_ALL = 1, X_PLAIN_TEXT = 2 };

enum x_TokKind : uint8_t {
    TK_CHAR,      // an ordinary character
    TK_ESCLIT,    // backslash and a punctuation character: that character
    TK_ESC,       // backslash and a letter or digit (operators, back-references)
    TK_ANY,       // .
    TK_BRACKET,   // [...]
    TK_LPAREN,
    TK_RPAREN,
    TK_ALT,       // |
    TK_STAR,
    TK_PLUS,
    TK_QMARK,
    TK_BOUND,     // {m}, {m,}, {m,n}
    TK_CARET,
    TK_DOLLAR
};

struct x_Tok {
    uint8_t  kind;
    uint32_t start;
    uint32_t len;
    int32_t  partner;   // of a parenthesis: the index of the other one
};

inline bool x_IsQuant(uint8_t k) { return k == TK_STAR || k == TK_PLUS || k == TK_QMARK || k == TK_BOUND; }

// An atom that a trailing '*' may be dropped with.
inline bool x_IsAtom(uint8_t k)
{
    return k == TK_CHAR || k == TK_ESCLIT || k == TK_ANY || k == TK_BRACKET || k == TK_RPAREN;
}

// Splits a pattern into tokens.  0 when the pattern is not understood
// (unterminated bracket or group, trailing backslash, a brace that does not
// open a bound): such a pattern is compiled as given.  *topAlt is set when
// an alternative stands outside every group.
int x_Tokenize(const char *p, uint32_t len, x_Tok *toks, uint32_t *count, int32_t *stack, uint32_t *topAlt)
{
    uint32_t n = 0, depth = 0, i = 0;
    *topAlt = 0;
    while (i < len) {
        x_Tok t{TK_CHAR, i, 1, -1};
        const unsigned char c = static_cast<unsigned char>(p[i]);
        switch (c) {
        case '\\':
            if (i + 1 >= len) return 0;
            t.len = 2;
            t.kind = g_ispunct_wxstr[static_cast<unsigned char>(p[i + 1])] ? TK_ESCLIT : TK_ESC;
            break;
        case '.': t.kind = TK_ANY; break;
        case '*': t.kind = TK_STAR; break;
        case '+': t.kind = TK_PLUS; break;
        case '?': t.kind = TK_QMARK; break;
        case '^': t.kind = TK_CARET; break;
        case '$': t.kind = TK_DOLLAR; break;
        case '|':
            t.kind = TK_ALT;
            if (depth == 0) *topAlt = 1;
            break;
        case '(':
            t.kind = TK_LPAREN;
            stack[depth++] = static_cast<int32_t>(n);
            break;
        case ')':
            // An unmatched ')' is an ordinary character in extended syntax.
            if (depth > 0) {
                t.kind = TK_RPAREN;
                t.partner = stack[--depth];
                toks[t.partner].partner = static_cast<int32_t>(n);
            }
            break;
        case '{': {
            uint32_t j = i + 1, digits = 0;
            while (j < len && g_isdigit_wxstr[static_cast<unsigned char>(p[j])]) { ++j; ++digits; }
            if (digits == 0) return 0;
            if (j < len && p[j] == ',') {
                ++j;
                while (j < len && g_isdigit_wxstr[static_cast<unsigned char>(p[j])]) ++j;
            }
            if (j >= len || p[j] != '}') return 0;
            t.kind = TK_BOUND;
            t.len = j - i + 1;
            break;
        }
        case '[': {
            // A bracket expression: an optional '^', a ']' that comes first
            // is a member, and [: :], [. .], [= =] hold their own ']'.
            uint32_t j = i + 1;
            if (j < len && p[j] == '^') ++j;
            if (j < len && p[j] == ']') ++j;
            for (;;) {
                if (j >= len) return 0;
                if (p[j] == '[' && j + 1 < len && (p[j + 1] == ':' || p[j + 1] == '.' || p[j + 1] == '=')) {
                    const char close = p[j + 1];
                    uint32_t k = j + 2;
                    while (k + 1 < len && !(p[k] == close && p[k + 1] == ']')) ++k;
                    if (k + 1 >= len) return 0;
                    j = k + 2;
                    continue;
                }
                if (p[j] == ']') break;
                ++j;
            }
            t.kind = TK_BRACKET;
            t.len = j - i + 1;
            break;
        }
        default: break;
        }
        toks[n++] = t;
        i += t.len;
    }
    if (depth != 0) return 0;
    *count = n;
    return 1;
}

inline uint32_t x_TokEnd(const x_Tok &t) { return t.start + t.len; }

// Whether the token at i (when there is one before e) may become the start
// of the pattern: a quantifier there would lose its atom, and an anchor
// that follows a wildcard does not keep its meaning at the start (the
// platform lets "^" after ".*" match after any newline).
inline bool x_FreeStart(const x_Tok *toks, uint32_t i, uint32_t e)
{
    return i >= e || (!x_IsQuant(toks[i].kind) && toks[i].kind != TK_CARET && toks[i].kind != TK_DOLLAR);
}

// Whether the token before index i (when i > b) may become the end of the
// pattern: not an anchor, for the same reason.
inline bool x_FreeEnd(const x_Tok *toks, uint32_t i, uint32_t b)
{
    return i <= b || (toks[i - 1].kind != TK_CARET && toks[i - 1].kind != TK_DOLLAR);
}

void x_CountReduction(void) { wxreStats_x.reductions.fetch_add(1, std::memory_order_relaxed); }

// Leading and trailing ".*", and leading escaped characters under '*'.
void wxreIntOptimizeWildCards(const x_Tok *toks, uint32_t *b, uint32_t *e)
{
    while (*e - *b >= 2 && toks[*b].kind == TK_ESCLIT && toks[*b + 1].kind == TK_STAR &&
           x_FreeStart(toks, *b + 2, *e)) {
        *b += 2;
        x_CountReduction();
    }
    while (*e - *b >= 2 && toks[*b].kind == TK_ANY && toks[*b + 1].kind == TK_STAR &&
           x_FreeStart(toks, *b + 2, *e)) {
        *b += 2;
        x_CountReduction();
    }
    while (*e - *b >= 2 && toks[*e - 2].kind == TK_ANY && toks[*e - 1].kind == TK_STAR &&
           x_FreeEnd(toks, *e - 2, *b)) {
        *e -= 2;
        x_CountReduction();
    }
}

// What a reduction step leaves to do.
enum : uint32_t {
    X_CHECK_GIVEN = 1,   // a group or bracket expression was dropped: the given
                         // pattern must still be valid
    X_CUT = 2            // the pattern was cut inside a group or bracket: the
                         // rest does not compile and the given pattern is used
};

// Leading "x*" of single characters and trailing atoms under '*'.  The atom
// of a trailing ")*" runs from the last '(' and that of "]*" after a
// bracket expression from its last '['; when that is not where the group or
// the expression begins, the cut pattern does not compile and the given one
// is compiled instead.  A ']' that closes no bracket expression is an
// ordinary character and goes alone.
uint32_t wxreIntOptimizeZeroOrMore(const wxre *re, const x_Tok *toks, uint32_t *b, uint32_t *e, uint32_t *cutLen)
{
    uint32_t out = 0;
    while (*e - *b >= 2 && (toks[*b].kind == TK_CHAR || toks[*b].kind == TK_ANY) &&
           toks[*b + 1].kind == TK_STAR && x_FreeStart(toks, *b + 2, *e)) {
        *b += 2;
        x_CountReduction();
    }
    while (*e - *b >= 2 && toks[*e - 1].kind == TK_STAR) {
        const x_Tok &atom = toks[*e - 2];
        if (!x_IsAtom(atom.kind)) break;
        uint32_t first = *e - 2;
        if (atom.kind == TK_RPAREN) {
            while (first > *b && toks[first].kind != TK_LPAREN) --first;
            if (toks[first].kind != TK_LPAREN) break;
        }
        if (first < *b || !x_FreeEnd(toks, first, *b)) break;
        x_CountReduction();   // the '*'
        x_CountReduction();   // its atom
        if (atom.kind == TK_BRACKET) {
            uint32_t last = x_TokEnd(atom) - 1;
            while (last > atom.start && re->reduced.ptr[last] != '[') --last;
            out |= X_CHECK_GIVEN;
            if (last != atom.start) {
                *cutLen = last - toks[*b].start;
                return out | X_CUT;
            }
        } else if (atom.kind == TK_RPAREN) {
            out |= X_CHECK_GIVEN;
            if (static_cast<int32_t>(first) != atom.partner) {
                *e = first;
                return out | X_CUT;
            }
        }
        *e = first;
    }
    return out;
}

// The literal text at the front of the reduced pattern, which every match
// holds; or plain text when the pattern has no metacharacter at all.
int wxreIntOptimizeLeadingText(wxre *re)
{
    const char *p = re->reduced.ptr;
    const uint32_t len = re->reduced.len;
    uint32_t m = 0;
    while (m < len && !wxreCondArr[static_cast<unsigned char>(p[m])]) ++m;
    if (m == len) {
        re->plainText = 1;
        wxreStats_x.notRegex.fetch_add(1, std::memory_order_relaxed);
        return X_PLAIN_TEXT;
    }
    if (m == 0) return X_COMPILE;
    uint32_t lead = m;
    // A quantifier takes the character before it, which may then be absent.
    if (p[m] == '*' || p[m] == '+' || p[m] == '?' || p[m] == '{') --lead;
    if (lead > 0) {
        re->pLead = re->reduced.ptr;
        re->leadLen = lead;
    }
    return X_COMPILE;
}

int x_MatchAll(wxre *re)
{
    // The working copy goes back to the given pattern, for a compile that a
    // caller asking for match slots still needs.
    memcpy(re->work.ptr, re->given.ptr, re->given.len + 1);
    re->reduced = re->work;
    re->matchAll = 1;
    wxreStats_x.matchAll.fetch_add(1, std::memory_order_relaxed);
    return X_MATCH_ALL;
}

// Reduces the pattern; *check is set when the given pattern must be
// compiled once to prove it valid.
int wxreOptimize(wxre *re, int *check)
{
    wxtx *P = &re->reduced;
    *check = 0;
    if (P->len == 0 || (P->len == WXTX_START_END_ANCHOR.len && memcmp(P->ptr, WXTX_START_END_ANCHOR.ptr, P->len) == 0))
        return x_MatchAll(re);
    const int32_t bytes = wxmmRequestArrayLen(static_cast<uint64_t>(P->len) + 1, sizeof(x_Tok) + sizeof(int32_t));
    void *scratch = wxmmMallocF(pDefaultCtx_wxmmg, bytes, nullptr, WXMM_COMMENT);
    x_Tok *toks = static_cast<x_Tok *>(scratch);
    int32_t *stack = reinterpret_cast<int32_t *>(toks + P->len + 1);
    uint32_t n = 0, topAlt = 0;
    if (!x_Tokenize(P->ptr, P->len, toks, &n, stack, &topAlt) || topAlt) {
        wxmmFreeF(scratch, WXMM_COMMENT);
        return X_COMPILE;
    }
    uint32_t b = 0, e = n, cutLen = 0, steps = 0;
    int all = 0;
    if (e - b >= 3 && toks[b].kind == TK_CARET && toks[b + 1].kind == TK_ANY && toks[b + 2].kind == TK_STAR &&
        x_FreeStart(toks, b + 3, e)) {
        b += 3;
        x_CountReduction();
    }
    if (e - b >= 3 && toks[e - 3].kind == TK_ANY && toks[e - 2].kind == TK_STAR && toks[e - 1].kind == TK_DOLLAR &&
        x_FreeEnd(toks, e - 3, b)) {
        e -= 3;
        x_CountReduction();
    }
    if (b == e) all = 1;
    if (!all) {
        wxreIntOptimizeWildCards(toks, &b, &e);
        if (b == e) all = 1;
    }
    if (!all) {
        steps = wxreIntOptimizeZeroOrMore(re, toks, &b, &e, &cutLen);
        if (b == e && !(steps & X_CUT)) all = 1;
    }
    if (!all && !(steps & X_CUT)) {
        // (x)+ holds x: a final '+' after its atom can go.
        while (e - b >= 2 && toks[e - 1].kind == TK_PLUS &&
               (x_IsAtom(toks[e - 2].kind) || toks[e - 2].kind == TK_QMARK || toks[e - 2].kind == TK_BOUND)) {
            --e;
            x_CountReduction();
        }
    }
    *check = (steps & X_CHECK_GIVEN) != 0;
    if (all) {
        wxmmFreeF(scratch, WXMM_COMMENT);
        return x_MatchAll(re);
    }
    const uint32_t from = b < n ? toks[b].start : P->len;
    const uint32_t to = cutLen ? from + cutLen : (e > b ? x_TokEnd(toks[e - 1]) : from);
    wxmmFreeF(scratch, WXMM_COMMENT);
    P->ptr = re->work.ptr + from;
    P->len = to - from;
    P->ptr[P->len] = '\0';
    if (steps & X_CUT) return X_COMPILE;
    return wxreIntOptimizeLeadingText(re);
}

void x_Report(int number, const wxtx *a, const wxtx *b = nullptr, const wxtx *c = nullptr)
{
    if (c)
        wxlgReport_Inform(number, wxlgModUtl, wxlgSevDebug, static_cast<int>(a->len), a->ptr,
                          static_cast<int>(b->len), b->ptr, static_cast<int>(c->len), c->ptr);
    else if (b)
        wxlgReport_Inform(number, wxlgModUtl, wxlgSevDebug, static_cast<int>(a->len), a->ptr,
                          static_cast<int>(b->len), b->ptr);
    else
        wxlgReport_Inform(number, wxlgModUtl, wxlgSevDebug, static_cast<int>(a->len), a->ptr);
}

// What the reduction made of the pattern, once per record.
void wxreIntOptimizeReport(wxre *re)
{
    re->reported = 1;
    if (re->reduced.len != re->given.len) {
        if (re->leadLen) {
            wxtx lead{re->leadLen, re->pLead};
            x_Report(13917, &re->given, &re->reduced, &lead);
        } else {
            x_Report(13913, &re->given, &re->reduced);
        }
    }
    if (re->matchAll) x_Report(13914, &re->given);
    else if (re->plainText) x_Report(13915, &re->reduced);
}

void x_ClearErrText(wxre *re)
{
    if (re->pErrText) wxmmFreeF(re->pErrText, WXMM_COMMENT);
    re->pErrText = nullptr;
    re->errTextLen = 0;
}

void x_Regfree(wxre *re)
{
    if (re->flags & WXRE_FLAG_COMPILED) regfree(&re->compiled);
    re->flags &= ~(WXRE_FLAG_COMPILED | WXRE_FLAG_WHOLE);
}

// The C library compiles a repetition by copying what it repeats ("a+"
// is "aa*", "a{5}" five copies), and repetitions of repetitions multiply
// its work: a short pattern of stacked or nested repetitions ("r++++...",
// "a+*+*..." or "((a{99}){99}){99}") makes it build gigabytes or run for
// minutes.  An estimate of the copies, the pattern's atoms each counted
// as often as the repetitions around them copy it (a star or an option as
// two, so that stacked and nested ones multiply), bounds what a pattern
// may ask for.
constexpr uint64_t kMaxRegexCopies = 4096;

// The copy count "{n}", "{n,}" or "{n,m}" at p makes (p at the '{'); 0
// when it is no count (then the brace is a plain character).
uint64_t x_CountCopies(const char *p, uint32_t len, uint32_t *used)
{
    uint64_t n = 0, m = 0;
    uint32_t i = 1;
    bool digits = false, comma = false, mDigits = false;
    for (; i < len && p[i] >= '0' && p[i] <= '9'; ++i, digits = true) n = n < 100000 ? n * 10 + static_cast<uint64_t>(p[i] - '0') : n;
    if (i < len && p[i] == ',') {
        comma = true;
        for (++i; i < len && p[i] >= '0' && p[i] <= '9'; ++i, mDigits = true) m = m < 100000 ? m * 10 + static_cast<uint64_t>(p[i] - '0') : m;
    }
    // The C library reads "{,m}" as "{0,m}" and "{,}" as "{0,}"; "{}" is no count.
    if (!(digits || comma) || i >= len || p[i] != '}') return 0;
    *used = i + 1;
    // "{n,}" is n copies and a star; "{n,m}" m copies.
    return (comma && mDigits ? (m > n ? m : n) : n + (comma ? 1 : 0)) + 1;
}

}  // namespace

bool wxreRepeatsTooMuch(const char *p, uint32_t len)
{
    enum { kDepth = 64 };
    uint64_t total[kDepth], last[kDepth];
    int depth = 0;
    total[0] = last[0] = 0;
    auto capped = [](uint64_t v) { return v > kMaxRegexCopies ? kMaxRegexCopies + 1 : v; };
    auto repeat = [&](uint64_t times) {
        total[depth] = capped(total[depth] - last[depth] + capped(last[depth] * times));
        last[depth] = capped(last[depth] * times);
    };
    for (uint32_t i = 0; i < len; ++i) {
        const char c = p[i];
        if (c == '\\') {
            ++i;
            last[depth] = 1;
            total[depth] = capped(total[depth] + 1);
        } else if (c == '[') {
            // A bracket expression is one atom: up to its "]" (a "]" first,
            // or after "^", is a member; "[:x:]" and the like are skipped).
            uint32_t j = i + 1;
            if (j < len && p[j] == '^') ++j;
            if (j < len && p[j] == ']') ++j;
            while (j < len && p[j] != ']') {
                if (p[j] == '[' && j + 1 < len && (p[j + 1] == ':' || p[j + 1] == '.' || p[j + 1] == '=')) {
                    const char end = p[j + 1];
                    j += 2;
                    while (j + 1 < len && !(p[j] == end && p[j + 1] == ']')) ++j;
                    j += 2;
                } else {
                    ++j;
                }
            }
            i = j;
            last[depth] = 1;
            total[depth] = capped(total[depth] + 1);
        } else if (c == '(') {
            if (depth + 1 >= kDepth) return true;
            ++depth;
            total[depth] = last[depth] = 0;
        } else if (c == ')' && depth > 0) {
            const uint64_t group = total[depth] ? total[depth] : 1;
            --depth;
            last[depth] = group;
            total[depth] = capped(total[depth] + group);
        } else if (c == '|') {
            last[depth] = 0;
        } else if (c == '+' || c == '*' || c == '?') {
            repeat(2);
        } else if (c == '{') {
            uint32_t used = 0;
            const uint64_t times = x_CountCopies(p + i, len - i, &used);
            if (times) {
                repeat(times);
                i += used - 1;
            } else {
                last[depth] = 1;
                total[depth] = capped(total[depth] + 1);
            }
        } else {
            last[depth] = 1;
            total[depth] = capped(total[depth] + 1);
        }
        if (total[depth] > kMaxRegexCopies) return true;
    }
    while (depth > 0) {
        const uint64_t group = total[depth];
        --depth;
        total[depth] = capped(total[depth] + group);
    }
    return total[0] > kMaxRegexCopies;
}

namespace {

// regcomp of a NUL-terminated text with the record's flags; its result.
int x_Regcomp(wxre *re, const char *text, int whole)
{
    x_Regfree(re);
    int cflags = REG_EXTENDED;
    if (re->compileFlags & WXRE_ICASE) cflags |= REG_ICASE;
    if (re->compileFlags & WXRE_NOSUB) cflags |= REG_NOSUB;
    if (re->compileFlags & WXRE_NEWLINE) cflags |= REG_NEWLINE;
    // A pattern the compiler would take gigabytes or minutes over is
    // refused as one it has no room for.
    if (wxreRepeatsTooMuch(text, static_cast<uint32_t>(strlen(text)))) return REG_ESPACE;
    int rc = regcomp(&re->compiled, text, cflags);
    if (rc == 0) re->flags |= WXRE_FLAG_COMPILED | (whole ? static_cast<uint32_t>(WXRE_FLAG_WHOLE) : 0u);
    return rc;
}

void x_ForgetShortcuts(wxre *re)
{
    memcpy(re->work.ptr, re->given.ptr, re->given.len + 1);
    re->reduced = re->work;
    re->leadLen = 0;
    re->pLead = nullptr;
    re->matchAll = 0;
    re->plainText = 0;
}

// Compiles the reduced pattern; when regcomp refuses it, the given one.
int wxreIntCompile(wxre *re)
{
    const int whole = re->reduced.len == re->given.len;
    int rc = x_Regcomp(re, re->reduced.ptr, whole);
    if (rc == 0) {
        re->errCode = 0;
        return 0;
    }
    re->errCode = rc;
    if (!re->reported) wxreIntOptimizeReport(re);
    if (whole) return 2;
    wxlgReport_Inform(13916, wxlgModUtl, wxlgSevAlert, static_cast<int>(re->reduced.len), re->reduced.ptr,
                      static_cast<int>(re->given.len), re->given.ptr);
    x_ForgetShortcuts(re);
    rc = x_Regcomp(re, re->given.ptr, 1);
    re->errCode = rc;
    return rc == 0 ? 0 : 2;
}

void x_ReleaseCopies(wxre *re)
{
    x_Regfree(re);
    x_ClearErrText(re);
    if (re->given.ptr) wxmmFreeF(re->given.ptr, WXMM_COMMENT);
    if (re->work.ptr) wxmmFreeF(re->work.ptr, WXMM_COMMENT);
    re->given = WXTX_NULL;
    re->work = WXTX_NULL;
    re->reduced = WXTX_NULL;
    re->pLead = nullptr;
    re->leadLen = 0;
    re->plainText = 0;
    re->matchAll = 0;
    re->reported = 0;
    re->errCode = 0;
}

// Substring search with the record's case rule.
int x_Contains(const wxre *re, const wxtx *subject, const char *text, uint32_t len)
{
    if (subject->len < len || wxtxIsMissing(subject)) return 0;
    const int ci = (re->compileFlags & WXRE_ICASE) != 0;
    if (len == 1)
        return (ci ? wxstrciFirstCharMatchF(subject->ptr, subject->len, static_cast<unsigned char>(text[0]))
                   : wxstrcsFirstCharMatchF(subject->ptr, subject->len, static_cast<unsigned char>(text[0]))) != nullptr;
    return (ci ? wxstrciSubstringF(subject->ptr, subject->len, text, len)
               : wxstrcsSubstringF(subject->ptr, subject->len, text, len)) != nullptr;
}

int x_NoMatch(wxre *re, int32_t code)
{
    re->errCode = code;
    wxreStats_x.failures.fetch_add(1, std::memory_order_relaxed);
    return 2;
}

// The shared subject buffer belongs to the MainService thread once that
// runs; before it starts and after it ends only the main thread matches.
void x_CheckSharedBufferUser(void)
{
    if (wxtdThread_bInMainServiceThread()) return;
    if (!wxtdThread_IsActive(wxtdThread_MainServiceType(), 0)) return;
    wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, static_cast<int>(wxtdGettid()), wxdgasrtEnd);
}

// The subject as a NUL-terminated text.  A view is never read past its
// length, so a non-empty subject is always copied.
const char *x_TerminatedSubject(const wxtx *subject)
{
    if (wxtxIsMissingOrEmpty(subject)) return "";
    x_CheckSharedBufferUser();
    // One more than a 32-bit length: counted in 64 bits, and a subject
    // past the largest block ends the process.
    const uint64_t need = static_cast<uint64_t>(subject->len) + 1;
    if (s_subjSize < need) {
        if (s_subjBuf) wxmmFreeF(s_subjBuf, WXMM_COMMENT);
        const int32_t len = wxmmRequestLen(need);
        uint32_t size = wxmmGetOptimalAllocSizeF(pDefaultCtx_wxmmg, len);
        if (size < need || size > wxmmMaxRequestLen) size = static_cast<uint32_t>(len);
        s_subjBuf = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(size), nullptr, WXMM_COMMENT));
        s_subjSize = size;
    }
    memcpy(s_subjBuf, subject->ptr, subject->len);
    s_subjBuf[subject->len] = '\0';
    return s_subjBuf;
}

}  // namespace

void wxreInitialize(wxre *re, wxmmCtx *ctx)
{
    memset(re, 0, sizeof *re);
    re->initialised = 1;
    re->pCtx = ctx ? ctx : pDefaultCtx_wxmmg;
}

wxre *wxreAllocate(wxmmCtx *ctx)
{
    if (!ctx) ctx = pDefaultCtx_wxmmg;
    wxre *re = static_cast<wxre *>(wxmmMallocF(ctx, static_cast<int32_t>(sizeof(wxre)), &initValZero_wxmmg, WXMM_COMMENT));
    wxreInitialize(re, ctx);
    re->flags = WXRE_FLAG_ALLOCATED;
    return re;
}

int wxreCompile(wxre *re, const wxtx *pattern, uint32_t compileFlags)
{
    if (!re->initialised) wxreInitialize(re, pDefaultCtx_wxmmg);
    wxreStats_x.compiles.fetch_add(1, std::memory_order_relaxed);
    x_ReleaseCopies(re);
    re->compileFlags = compileFlags;
    const char *text = wxtxIsMissing(pattern) ? "" : pattern->ptr;
    const uint32_t len = wxtxIsMissing(pattern) ? 0 : pattern->len;
    re->given.ptr = wxstrCopyToMemctxF(re->pCtx, 1, text, len);
    re->given.len = len;
    re->work.ptr = wxstrCopyToMemctxF(re->pCtx, 1, text, len);
    re->work.len = len;
    re->reduced = re->work;
    int check = 0;
    const int outcome = wxreOptimize(re, &check);
    if (check) {
        // What was dropped never reaches regcomp otherwise; a pattern that
        // regcomp refuses as given is refused here too.
        const int rc = x_Regcomp(re, re->given.ptr, 1);
        if (rc != 0) {
            re->errCode = rc;
            if (!re->reported) wxreIntOptimizeReport(re);
            return 2;
        }
        x_Regfree(re);
    }
    if (outcome != X_COMPILE) {
        wxreStats_x.savedCompiles.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    return wxreIntCompile(re);
}

int wxreExecute(wxre *re, const wxtx *subject, int32_t nSlots)
{
    if (!re->initialised || !re->given.ptr) return 2;
    wxreStats_x.searches.fetch_add(1, std::memory_order_relaxed);
    x_ClearErrText(re);
    if (!re->reported) wxreIntOptimizeReport(re);
    re->nFilled = 0;
    if (re->matchAll && nSlots <= 0) {
        wxreStats_x.savedRegex.fetch_add(1, std::memory_order_relaxed);
        re->errCode = 0;
        return 0;
    }
    if (re->plainText && nSlots <= 0) {
        wxreStats_x.savedRegex.fetch_add(1, std::memory_order_relaxed);
        if (!x_Contains(re, subject, re->reduced.ptr, re->reduced.len)) return x_NoMatch(re, 1);
        re->errCode = 0;
        return 0;
    }
    // Every match holds the leading text: without it there is nothing to do.
    if (re->leadLen && !x_Contains(re, subject, re->pLead, re->leadLen)) return x_NoMatch(re, 1);
    if (!(re->flags & WXRE_FLAG_COMPILED)) {
        wxreStats_x.delayCompiles.fetch_add(1, std::memory_order_relaxed);
        const int rc = nSlots > 0 ? x_Regcomp(re, re->given.ptr, 1) : wxreIntCompile(re);
        if (rc != 0) {
            if (nSlots > 0) re->errCode = rc;
            return x_NoMatch(re, re->errCode);
        }
    } else if (nSlots > 0 && !(re->flags & WXRE_FLAG_WHOLE)) {
        // Match slots are offsets of the given pattern's groups: the reduced
        // expression would place them differently.
        const int rc = x_Regcomp(re, re->given.ptr, 1);
        if (rc != 0) return x_NoMatch(re, rc);
    }
    const char *text = x_TerminatedSubject(subject);
    const uint32_t n = nSlots > 0 ? static_cast<uint32_t>(nSlots) : 0;
    if (n > re->nSlots) {
        if (re->pMatch) wxmmFreeF(re->pMatch, WXMM_COMMENT);
        re->pMatch = static_cast<regmatch_t *>(
            wxmmMallocF(re->pCtx, wxmmRequestArrayLen(n, sizeof(regmatch_t)), nullptr, WXMM_COMMENT));
        re->nSlots = n;
    }
    for (uint32_t i = 0; i < n; ++i) re->pMatch[i].rm_so = re->pMatch[i].rm_eo = -1;
    const int rc = regexec(&re->compiled, text, n, n ? re->pMatch : nullptr, 0);
    re->errCode = rc;
    if (rc != 0) {
        wxreStats_x.failures.fetch_add(1, std::memory_order_relaxed);
        return 2;
    }
    uint32_t filled = 0;
    while (filled < n && re->pMatch[filled].rm_so != -1) ++filled;
    re->nFilled = filled;
    return 0;
}

void wxreFree(wxre *re)
{
    if (!re || !re->initialised) return;
    x_ReleaseCopies(re);
    if (re->pMatch) wxmmFreeF(re->pMatch, WXMM_COMMENT);
    re->pMatch = nullptr;
    re->nSlots = 0;
    re->nFilled = 0;
    if (re->flags & WXRE_FLAG_ALLOCATED) {
        re->initialised = 0;
        wxmmFreeF(re, WXMM_COMMENT);
    }
}

int wxrePrintError(wxre *re, char *buf, uint32_t size)
{
    if (!buf || size == 0) return 0;
    if (!re || !re->initialised) {
        buf[0] = '\0';
        return 0;
    }
    if (!re->pErrText) {
        const size_t need = regerror(re->errCode, &re->compiled, nullptr, 0);
        re->pErrText = static_cast<char *>(wxmmMallocF(re->pCtx, wxmmRequestLen(need), nullptr, WXMM_COMMENT));
        regerror(re->errCode, &re->compiled, re->pErrText, need);
        re->errTextLen = static_cast<int32_t>(need ? need - 1 : 0);
    }
    uint32_t n = static_cast<uint32_t>(re->errTextLen);
    if (n > size - 1) n = size - 1;
    memcpy(buf, re->pErrText, n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

void wxreStartup(void)
{
    memset(wxreCondArr, 0, sizeof wxreCondArr);
    for (const char *m = ".?*[({+^$|\\"; *m; ++m) wxreCondArr[static_cast<unsigned char>(*m)] = 1;
}

void wxreShutdown(void)
{
    struct { const char *name; std::atomic<uint64_t> *value; } rows[] = {
        {"Compiles", &wxreStats_x.compiles},     {"SavedCompiles", &wxreStats_x.savedCompiles},
        {"DelayCompiles", &wxreStats_x.delayCompiles}, {"Reductions", &wxreStats_x.reductions},
        {"MatchAll", &wxreStats_x.matchAll},     {"NotRegex", &wxreStats_x.notRegex},
        {"Searches", &wxreStats_x.searches},     {"SavedRegex", &wxreStats_x.savedRegex},
        {"Failures", &wxreStats_x.failures},
    };
    for (auto &r : rows)
        wxlgReport_Inform(13912, wxlgModUtl, wxlgSevDebug, r.name,
                          static_cast<unsigned long long>(r.value->load(std::memory_order_relaxed)));
    if (s_subjBuf) wxmmFreeF(s_subjBuf, WXMM_COMMENT);
    s_subjBuf = nullptr;
    s_subjSize = 0;
}
