// The ESI scanner: a numbered state machine that cuts a body, read byte by
// byte across its chunks in one forward pass, into the grammar's tokens.
// Text is never copied: text tokens are offsets into the body.  The modes
// inside start tags (attributes, quoted values, variable references, test
// expressions and the comment tag) follow the core modes below.
#include <cstring>

#include "diagnostics/wxdg.h"
#include "esi_int.h"
#include "string/wxstr.h"

namespace {

// Zero is what ppcRead gives at the end of the body, so it must not count as a member of any
// class, or the loops that skip or collect bytes would not end.
inline bool x_Space(int c) { return c != 0 && g_isspace_wxstr[c] != 0; }
inline bool x_Word(int c) { return c != 0 && g_isalnum_or_dash_wxstr[c] != 0; }
inline bool x_WordDot(int c) { return x_Word(c) || c == '.'; }
inline bool x_Digit(int c) { return c >= '0' && c <= '9'; }

// The byte at the current position (0 outside the body).
inline int x_Cur(const ppcScanT *s)
{
    // Relies on ci naming the chunk that holds bufPos, which ppcRead and ppcBack keep true.
    if (s->bufPos < 0 || s->bufPos >= s->in->total) return 0;
    const PPC_Chunk &c = s->in->chunks[s->ci];
    return static_cast<unsigned char>(c.data[s->bufPos - c.start]);
}

// Reads a word of the class into the word buffer: at most 127 bytes; the
// byte that ends it is stepped back.  Its length.
int32_t x_ReadWord(ppcScanT *s, bool dot)
{
    s->wordLen = 0;
    for (;;) {
        const int c = ppcRead(s);
        // Byte 128 of a long word is stepped back like a terminator, so the rest of that word is
        // what the caller reads next.
        if (s->wordLen < 127 && (dot ? x_WordDot(c) : x_Word(c))) {
            s->word[s->wordLen++] = static_cast<char>(c);
            continue;
        }
        ppcBack(s);
        break;
    }
    s->word[s->wordLen] = 0;
    return s->wordLen;
}

inline bool x_WordIs(const ppcScanT *s, const char *w)
{
    return static_cast<size_t>(s->wordLen) == strlen(w) && memcmp(s->word, w, s->wordLen) == 0;
}

// Skips white space; the first other byte is read again next.
void x_SkipSpace(ppcScanT *s)
{
    int c;
    do c = ppcRead(s);
    while (x_Space(c));
    ppcBack(s);
}

// The pending text as a YYTEXT token: true when there is one.
bool x_Pending(ppcScanT *s)
{
    // textStart is the position before the first pending byte and textEnd is the last one, so
    // equal values mean no text. With -1 and 4 the token covers bytes 0 to 4, both included.
    // Moving textStart up to textEnd makes sure that the same text is not handed out twice.
    if (s->textStart == s->textEnd || s->textStart + 1 > s->textEnd) return false;
    s->val.textStart = s->textStart + 1;
    s->val.textEnd = s->textEnd;
    s->textStart = s->textEnd;
    return true;
}

// Makes everything up to and including the current byte markup; the next text begins at the byte
// after it.
inline void x_ResetStart(ppcScanT *s) { s->textStart = s->textEnd = s->bufPos; }

// The quoted-value mode of an attribute mode, and back.
int32_t x_QuotedOf(int32_t m)
{
    // Include and environment tags share one quoted mode, and x_AttrOf leads from it to the
    // include mode. An environment tag therefore goes on as an include tag after its first quoted
    // value; the keyword table is the same for both.
    switch (m) {
    case PPC_M_ENV_ATTR:
    case PPC_M_INC_ATTR: return PPC_M_INC_QUOTED;
    case PPC_M_RQH_ATTR: return PPC_M_RQH_QUOTED;
    case PPC_M_RQB_ATTR: return PPC_M_RQB_QUOTED;
    case PPC_M_EXC_ATTR: return PPC_M_EXC_QUOTED;
    case PPC_M_INL_ATTR: return PPC_M_INL_QUOTED;
    case PPC_M_INV_ATTR: return PPC_M_INV_QUOTED;
    default: return -1;
    }
}
int32_t x_AttrOf(int32_t q)
{
    switch (q) {
    case PPC_M_INC_QUOTED: return PPC_M_INC_ATTR;
    case PPC_M_RQH_QUOTED: return PPC_M_RQH_ATTR;
    case PPC_M_RQB_QUOTED: return PPC_M_RQB_ATTR;
    case PPC_M_INV_QUOTED: return PPC_M_INV_ATTR;
    default: return PPC_M_INL_ATTR;
    }
}

struct x_Keyword { const char *word; int token; };
const x_Keyword kLoadWords[] = {{"src", SRC}, {"redirect", REDIRECT}, {"alt", ALT}, {"onerror", ONERROR},
                                {"timeout", TIMEOUT}, {"method", METHOD}, {"max-age", MAXAGE}, {"name", NAME},
                                {"value", VALUE}, {nullptr, 0}};
const x_Keyword kInlineWords[] = {
    {"name", NAME}, {"fetchable", FETCHABLE}, {"timeout", TIMEOUT}, {"max-age", MAXAGE}, {nullptr, 0}};
const x_Keyword kInvWords[] = {{"output", INV_OUTPUT}, {"execute", INV_EXECUTE}, {nullptr, 0}};
const x_Keyword kExceptWords[] = {{"type", TYPE}, {nullptr, 0}};

// Start tags: name, the byte that must follow (' ' white space, '>' or 0
// for none read), token, next mode, skip mode (-1 unchanged), resets start.
struct x_StartTag { const char *name; char then; int token; int32_t next; int32_t skip; bool reset; };
// Two names occur twice and are told apart by the byte after them: "<esi:except>" has an end tag
// of its own, "<esi:except type=" has attributes. The comment row has token 0, so yylex goes
// straight on in the comment mode. Modes with attributes do not reset the start here, since the
// text has not begun yet.
const x_StartTag kStartTags[] = {
    {"include", ' ', BEGIN_INCLUDE, PPC_M_INC_ATTR, -1, false},
    {"environment", ' ', BEGIN_ENV, PPC_M_ENV_ATTR, -1, false},
    {"request_header", ' ', BEGIN_REQ_HEADER, PPC_M_RQH_ATTR, 0, false},
    {"request_body", ' ', BEGIN_REQ_BODY, PPC_M_RQB_ATTR, 0, false},
    {"response_header", 0, BEGIN_RESP_HEADER, PPC_M_RSH_ATTR, 0, false},
    {"log", '>', BEGIN_LOG, PPC_M_TEXT, 0, true},
    {"choose", '>', BEGIN_CHOOSE, PPC_M_TEXT, 1, true},
    {"when", ' ', BEGIN_WHEN, PPC_M_WHEN_ATTR, 0, false},
    {"otherwise", '>', BEGIN_OTHERWISE, PPC_M_TEXT, 0, true},
    {"remove", '>', BEGIN_REMOVE, PPC_M_REMOVE, -1, true},
    {"try", '>', BEGIN_TRY, PPC_M_TEXT, 1, false},
    {"attempt", '>', BEGIN_ATTEMPT, PPC_M_TEXT, 0, true},
    {"except", '>', BEGIN_EXCEPT_WITH_END_TAG, PPC_M_TEXT, 0, true},
    {"except", ' ', BEGIN_EXCEPT, PPC_M_EXC_ATTR, -1, false},
    {"comment", ' ', 0, PPC_M_COMMENT_TAG, -1, false},
    {"vars", '>', BEGIN_VARS, PPC_M_TEXT, -1, true},
    {"inline", ' ', BEGIN_INLINE, PPC_M_INL_ATTR, -1, false},
    {"invalidate", ' ', BEGIN_INV, PPC_M_INV_ATTR, -1, false},
    {"invalidate", '>', BEGIN_INV, PPC_M_INV_ENDTAG, -1, false},
    {nullptr, 0, 0, 0, 0, false}};

// End tags: name, token, skip mode (-1 unchanged), resets start, next mode.
struct x_EndTag { const char *name; int token; int32_t skip; bool reset; int32_t next; };
// Names missing here, such as remove, are unknown to x_EndName, which drops the tag. The end of
// esi:remove is found by x_Remove instead.
const x_EndTag kEndTags[] = {
    {"choose", END_CHOOSE, 0, true, PPC_M_TEXT},     {"when", END_WHEN, 1, false, PPC_M_TEXT},
    {"otherwise", END_OTHERWISE, 1, false, PPC_M_TEXT}, {"try", END_TRY, 0, true, PPC_M_TEXT},
    {"log", END_LOG, 1, true, PPC_M_TEXT},           {"attempt", END_ATTEMPT, 1, false, PPC_M_TEXT},
    {"except", END_EXCEPT, 1, false, PPC_M_TEXT},    {"vars", END_VARS, -1, true, PPC_M_TEXT},
    {"inline", END_INLINE, -1, false, PPC_M_AFTER_END_INLINE},
    {"include", END_INCLUDE, 0, true, PPC_M_TEXT},   {"environment", END_ENV, 0, true, PPC_M_TEXT},
    {"invalidate", END_INV, 0, false, PPC_M_AFTER_END_INV},
    {nullptr, 0, 0, false, 0}};

// ---- Core modes ---------------------------------------------------------------

// Mode 0.  Returns a token, or 0 to go on in the mode it set.
int x_Text(ppcScanT *s)
{
    // On the first call the start is put before byte 0, so that the first byte of the body belongs
    // to the text.
    if (s->nInit) {
        s->nInit = 0;
        s->textStart = s->textEnd = -1;
    }
    for (;;) {
        int c = ppcRead(s);
        // At the end bufPos equals the body's length, so textEnd is the last byte. The last text
        // goes out first and the next call returns EOB.
        if (c == 0) {
            s->textEnd = s->bufPos - 1;
            s->yyState = PPC_M_EOB;
            return x_Pending(s) ? YYTEXT : 0;
        }
        // Which bytes matter depends on the state: inside an HTML comment a '<' opens nothing, in
        // skipped text only '<' is looked at, and '$' counts only inside an ESI element. Elsewhere
        // "$(" is plain page text.
        if (s->nInHTMLComment) {
            if (c != '-' || s->nSkipText) continue;
        } else if (s->nSkipText) {
            if (c != '<') continue;
        } else if (c != '-' && c != '<' && !(c == '$' && s->nInAsi > 0)) {
            continue;
        }
        if (c == '<') {
            // The end is only provisional and no token is returned yet, as the '<' may prove to be
            // text. In "a < b" textEnd becomes 1, x_TagOpen finds no tag, and the text runs on
            // from its old start.
            s->textEnd = s->bufPos - 1;
            s->yyState = PPC_M_TAGOPEN;
            return 0;
        }
        if (c == '$') {
            const int32_t before = s->bufPos - 1;
            c = ppcRead(s);
            if (c == '(') {
                s->textEnd = before;
                // Kept for PPC_M_VAR_END, which returns to this mode after the closing
                // parenthesis.
                s->yyPrevState = PPC_M_TEXT;
                s->yyState = PPC_M_VAR_NAME;
                return x_Pending(s) ? YYTEXT : 0;
            }
            ppcBack(s);   // looked at again as text
            continue;
        }
        // '-': a comment close "-->" ends an ESI comment.
        const int32_t before = s->bufPos - 1;
        c = ppcRead(s);
        if (c != '-') {
            ppcBack(s);
            continue;
        }
        // Further dashes are taken along, so "--->" closes a comment too; the text then ends
        // before the first dash.
        do c = ppcRead(s);
        while (c == '-');
        if (c != '>') {
            ppcBack(s);
            continue;
        }
        // Both kinds of comment set nExpectCloseComment, and nInHTMLComment tells them apart. The
        // close of an HTML comment, or one that nothing opened, stays in the page as text.
        if (s->nInHTMLComment || !s->nExpectCloseComment) {
            s->nInHTMLComment = 0;
            s->nExpectCloseComment = 0;
            continue;
        }
        s->nExpectCloseComment = 0;
        s->textEnd = before;
        s->yyState = PPC_M_ESI_COMMENT_CLOSE;
        return x_Pending(s) ? YYTEXT : 0;
    }
}

// Mode 1, the byte after '<'.
int x_TagOpen(ppcScanT *s)
{
    // Text mode is the fallback: when no tag is recognised, the bytes already read need not be
    // stepped back to be kept, because the pending text is a range of offsets that still includes
    // them.
    s->yyState = PPC_M_TEXT;
    int c = ppcRead(s);
    if (c == 'e') {
        x_ReadWord(s, false);
        if (!x_WordIs(s, "si")) return 0;
        c = ppcRead(s);
        if (c != ':') {
            ppcBack(s);
            return 0;
        }
        s->yyState = PPC_M_STARTNAME;
        // "<esi:" is certain now, so the text before the '<' is handed out; skipped text is not.
        return !s->nSkipText && x_Pending(s) ? YYTEXT : 0;
    }
    if (c == '!') {
        c = ppcRead(s);
        if (c == '-') {
            c = ppcRead(s);
            if (c == '-') {
                s->yyState = PPC_M_HTML_OPEN;
                return 0;
            }
        }
        ppcBack(s);
        return 0;
    }
    if (c == '/') {
        s->yyState = PPC_M_ENDPREFIX;
        return 0;
    }
    ppcBack(s);   // a '<' here may open a tag itself
    return 0;
}

// A start or end tag whose name no table knows: its bytes up to the '>'
// that ends it (quoted values may hold one) are dropped, and the text
// after it goes on as text, so that the element's content stays.
int x_UnknownTag(ppcScanT *s)
{
    // Every unknown tag is counted, but only the first one's name, cut to 63 bytes, and its line
    // are kept for the warning in ESI_DoParsing.
    if (s->nUnknownTags++ == 0) {
        memcpy(s->unknownName, s->word, static_cast<size_t>(s->wordLen < 63 ? s->wordLen : 63));
        s->unknownName[s->wordLen < 63 ? s->wordLen : 63] = 0;
        s->unknownLine = s->line;
    }
    int quote = 0;
    for (;;) {
        const int c = ppcRead(s);
        // EOB is returned together with the error mode, so the following call gives ERRORTOKEN and
        // marks the scan as failed. The other modes use the same pair when the body ends inside a
        // tag.
        if (c == 0) {
            s->yyState = PPC_M_ERROR;
            return EOB;
        }
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    x_ResetStart(s);
    s->yyState = PPC_M_TEXT;
    return 0;
}

template <typename Row> bool x_NameKnown(const ppcScanT *s, const Row *rows)
{
    for (const Row *r = rows; r->name; r++)
        if (x_WordIs(s, r->name)) return true;
    return false;
}

// Mode 2, the name after "<esi:".
int x_StartName(ppcScanT *s)
{
    // Counts open ESI elements. Tags that close themselves and end tags take it down again; x_Text
    // reads it to decide whether '$' may start a variable.
    s->nInAsi++;
    x_ReadWord(s, false);
    const x_StartTag *hit = nullptr;
    // -1 means that the byte after the name has not been read. It is read once and then compared
    // with each row of that name.
    int c = -1;
    for (const x_StartTag *t = kStartTags; t->name; t++) {
        if (!x_WordIs(s, t->name)) continue;
        if (t->then == 0) {
            hit = t;
            break;
        }
        if (c < 0) c = ppcRead(s);
        if ((t->then == ' ' && x_Space(c)) || (t->then == '>' && c == '>')) {
            hit = t;
            break;
        }
    }
    // An unknown name is dropped with its tag, but a known name followed by the wrong byte is an
    // error: "<esi:foo>" is passed over, "<esi:choose x>" ends the scan. An empty name is an error
    // too.
    if (!hit && s->wordLen > 0 && !x_NameKnown(s, kStartTags)) {
        if (c >= 0) ppcBack(s);
        s->nInAsi--;
        return x_UnknownTag(s);
    }
    if (!hit) {
        s->nInAsi = 0;
        s->yyState = PPC_M_ERROR;
        return 0;
    }
    if (hit->skip >= 0) s->nSkipText = hit->skip;
    // textEnd still holds the last byte before the tag's '<', as x_Text left it.
    if (hit->token == BEGIN_INLINE) s->val.inlineMark = s->textEnd;
    if (hit->token == BEGIN_REMOVE) s->nInAsi--;   // its body is not ESI
    if (hit->reset) x_ResetStart(s);
    s->yyState = hit->next;
    return hit->token;
}

// Mode 3, after "</".
int x_EndPrefix(ppcScanT *s)
{
    s->yyState = PPC_M_TEXT;
    // White space is accepted between "</" and "esi:".
    x_SkipSpace(s);
    int n = 0;
    char b[3];
    // n counts the bytes to give back when this is another tag. For "</em>" the 'e' fits and the
    // 'm' does not, so n is 2 and both are stepped back.
    for (; n < 3; n++) {
        const int c = ppcRead(s);
        if (c == 0) {
            ppcBack(s);
            break;
        }
        b[n] = static_cast<char>(c);
        if (c != "esi"[n]) {
            n++;
            break;
        }
    }
    if (n == 3 && memcmp(b, "esi", 3) == 0) {
        const int c = ppcRead(s);
        if (c == ':') {
            s->yyState = PPC_M_ENDNAME;
            return !s->nSkipText && x_Pending(s) ? YYTEXT : 0;
        }
        ppcBack(s);   // "</esi" without ':' stays text
        return 0;
    }
    while (n-- > 0) ppcBack(s);
    return 0;
}

// Mode 4, the name after "</esi:".
int x_EndName(ppcScanT *s)
{
    s->nInAsi--;
    s->yyState = PPC_M_TEXT;
    x_ReadWord(s, false);
    if (s->wordLen > 0 && !x_NameKnown(s, kEndTags)) {
        // The count goes back up, since an unknown end tag closes no element that was counted.
        s->nInAsi++;
        return x_UnknownTag(s);
    }
    // The '>' must follow the name directly; anything else, white space included, is an error.
    const int c = ppcRead(s);
    for (const x_EndTag *t = kEndTags; t->name && c == '>'; t++) {
        if (!x_WordIs(s, t->name)) continue;
        if (t->skip >= 0) s->nSkipText = t->skip;
        if (t->token == END_INLINE) s->val.inlineMark = s->textEnd;
        // The last byte before the end tag, which x_Text stored on seeing its '<'.
        if (t->token == END_INV) s->val.textEnd = s->textEnd;
        if (t->reset) x_ResetStart(s);
        s->yyState = t->next;
        return t->token;
    }
    s->nInAsi = 0;
    s->yyState = PPC_M_ERROR;
    return 0;
}

// Mode 19, the body of esi:remove up to its own end tag.
int x_Remove(ppcScanT *s)
{
    // The start tag has reset the text start, so the whole body, with any tags in it, goes out as
    // one YYTEXT. The first end tag closes it; nested esi:remove elements are not counted.
    for (;;) {
        int c = ppcRead(s);
        if (c == 0) {
            s->yyState = PPC_M_ERROR;
            return EOB;
        }
        if (c != '<') continue;
        const int32_t before = s->bufPos - 1;
        c = ppcRead(s);
        if (c == 0) {
            s->yyState = PPC_M_ERROR;
            return 0;
        }
        if (c != '/') {
            // The byte may be a '<' that starts the real end tag, as in "<</esi:remove>".
            ppcBack(s);
            continue;
        }
        x_SkipSpace(s);
        x_ReadWord(s, false);
        if (!x_WordIs(s, "esi")) continue;
        c = ppcRead(s);
        if (c != ':') {
            ppcBack(s);
            continue;
        }
        x_SkipSpace(s);
        x_ReadWord(s, false);
        if (!x_WordIs(s, "remove")) continue;
        c = ppcRead(s);
        if (c != '>') {
            ppcBack(s);
            continue;
        }
        s->textEnd = before;
        // The text and END_REMOVE need two calls, so the end token has a mode of its own.
        s->yyState = PPC_M_REMOVE_END;
        return x_Pending(s) ? YYTEXT : 0;
    }
}

// Mode 33, after "<!--".
int x_HtmlOpen(ppcScanT *s)
{
    s->yyState = PPC_M_TEXT;
    x_SkipSpace(s);
    int n = 0;
    bool esi = true;
    for (; n < 3; n++) {
        const int c = ppcRead(s);
        if (c == 0) {
            ppcBack(s);
            esi = false;
            break;
        }
        if (c != "esi"[n]) {
            esi = false;
            n++;
            break;
        }
    }
    if (esi) {
        // The matching "-->" is then reported by x_Text as END_COMMENT, and the content between is
        // scanned as ESI.
        s->nExpectCloseComment = 1;
        s->yyState = PPC_M_ESI_COMMENT_OPEN;
        return x_Pending(s) ? YYTEXT : 0;
    }
    while (n-- > 0) ppcBack(s);
    // The bytes tried above have been given back, because they may belong to the close: in
    // "<!---->" the third dash must be read again for "-->" to be seen.
    s->nInHTMLComment = 1;
    s->nExpectCloseComment = 1;
    return 0;
}

// ---- Attribute modes ------------------------------------------------------------

int x_Attr(ppcScanT *s)
{
    // Each call gives one piece of an attribute. For src="/a" in an include tag the calls return
    // SRC, '=' and then, from x_Quoted, YYTEXT for /a, after which this mode goes on with the next
    // attribute.
    const int32_t m = s->yyState;
    x_SkipSpace(s);
    if (x_ReadWord(s, true) > 0) {
        const x_Keyword *table = m == PPC_M_INL_ATTR   ? kInlineWords
                                 : m == PPC_M_INV_ATTR ? kInvWords
                                 : m == PPC_M_EXC_ATTR ? kExceptWords
                                                       : kLoadWords;
        for (const x_Keyword *k = table; k->word; k++) {
            if (!x_WordIs(s, k->word)) continue;
            // Tells x_Quoted to return the coming value as ONERROR_CODE and not as text.
            if (k->token == ONERROR) s->nIsOnerror = 1;
            return k->token;
        }
        s->yyState = PPC_M_ERROR;
        return 0;
    }
    x_SkipSpace(s);
    const bool load = m == PPC_M_ENV_ATTR || m == PPC_M_INC_ATTR || m == PPC_M_RQH_ATTR || m == PPC_M_RQB_ATTR ||
                      m == PPC_M_RSH_ATTR;
    int c = ppcRead(s);
    if (c == 0) {
        s->yyState = PPC_M_ERROR;
        return EOB;
    }
    if (c == '"') {
        if (m == PPC_M_RSH_ATTR) return 0;   // no values here: read on as words
        // Sets the text start on the opening quote, so the value begins at the byte after it.
        x_ResetStart(s);
        s->yyState = x_QuotedOf(m);
        return 0;
    }
    if (c == '=') return '=';
    if (c == '>') {
        s->yyState = PPC_M_TEXT;
        // Text directly inside a load element is not page content, so it is skipped from here on.
        if (load) s->nSkipText = 1;
        else if (m == PPC_M_EXC_ATTR) s->nSkipText = 0;
        // The position of the '>' itself.
        s->val.textEnd = s->bufPos;
        if (!load) x_ResetStart(s);
        return END_TAG;
    }
    if (c == '/' && load) {
        c = ppcRead(s);
        if (c != '>') {
            s->yyState = PPC_M_ERROR;
            return 0;
        }
        // "/>" means that no end tag will come to take the count down.
        s->nInAsi--;
        x_ResetStart(s);
        s->yyState = PPC_M_TEXT;
        // Apart from the include mode, a tag closed here turns skipping on; an include leaves the
        // setting as it was.
        if (m != PPC_M_INC_ATTR) s->nSkipText = 1;
        return SLASH_END;
    }
    s->yyState = PPC_M_ERROR;
    return 0;
}

// Modes 7, 9, 11, 40, 43: a double-quoted value with variable references.
int x_Quoted(ppcScanT *s)
{
    const int32_t m = s->yyState;
    int c = ppcRead(s);
    for (;;) {
        if (c == 0) {
            s->yyState = PPC_M_ERROR;
            return 0;
        }
        if (c == '$') {
            const int32_t before = s->bufPos - 1;
            c = ppcRead(s);
            if (c == '(') {
                // A value is cut at each variable: "/a$(X)b" gives YYTEXT /a, ASI_VAR_NAME,
                // ASI_VAR_END and YYTEXT b. The saved mode brings the scan back here after the
                // parenthesis.
                s->textEnd = before;
                s->yyPrevState = m;
                s->yyState = PPC_M_VAR_NAME;
                return x_Pending(s) ? YYTEXT : 0;
            }
            continue;   // that byte by the same rules
        }
        if (c == '"') {
            s->textEnd = s->bufPos - 1;
            s->yyState = x_AttrOf(m);
            // The flag is cleared with its value, so the next attribute is read as text again. An
            // empty onerror value gives code 0.
            if (m == PPC_M_INC_QUOTED && s->nIsOnerror) {
                s->nIsOnerror = 0;
                s->val.textStart = s->textStart + 1;
                s->val.textEnd = s->textEnd;
                s->yylval = s->textStart < s->textEnd ? lookup_onerror_code(s->in, s->textStart + 1, s->textEnd) : 0;
                s->textStart = s->textEnd;
                return ONERROR_CODE;
            }
            // An empty value gives no token; yylex then goes on in the attribute mode.
            return x_Pending(s) ? YYTEXT : 0;
        }
        c = ppcRead(s);
    }
}

// Mode 26: the quoted type of esi:except.
int x_ExceptQuoted(ppcScanT *s)
{
    // Variables are not looked for here: a '$' is an ordinary byte of the type.
    for (;;) {
        const int c = ppcRead(s);
        if (c == 0) {
            s->yyState = PPC_M_ERROR;
            return 0;
        }
        if (c == '"') {
            s->textEnd = s->bufPos - 1;
            s->yyState = PPC_M_EXC_ATTR;
            return x_Pending(s) ? YYTEXT : 0;
        }
    }
}

// Mode 14: the attributes of esi:when up to its test or its '>'.
int x_WhenAttr(ppcScanT *s)
{
    x_SkipSpace(s);
    int c;
    // The attribute's name is not compared with anything; whatever stands before the '=' is
    // dropped. This mode is entered again after the test's closing quote, where the '>' ends the
    // tag.
    if (x_ReadWord(s, false) > 0) {
        do c = ppcRead(s);
        while (c != 0 && c != '=');
        if (c == 0) {
            s->yyState = PPC_M_ERROR;
            return EOB;
        }
        x_SkipSpace(s);
    }
    c = ppcRead(s);
    if (c == '"') {
        s->yyState = PPC_M_WHEN_EXPR;
        return 0;
    }
    if (c == '>') {
        x_ResetStart(s);
        s->val.textEnd = s->bufPos;
        s->yyState = PPC_M_TEXT;
        return END_TAG;
    }
    s->yyState = PPC_M_ERROR;
    return c == 0 ? EOB : 0;
}

// Mode 15: one token of a test expression.
int x_Expr(ppcScanT *s)
{
    x_SkipSpace(s);
    int c = ppcRead(s);
    if (c == 0) {
        s->yyState = PPC_M_ERROR;
        return EOB;
    }
    // Operators also pass their token as the semantic value, so the grammar can tell which one it
    // got.
    auto op = [s](int token) {
        s->yylval = token;
        return token;
    };
    // Looks one byte ahead for '=' and gives any other byte back, as it belongs to the next token.
    auto opOrEq = [s, &op](int withEq, int without) {
        const int n = ppcRead(s);
        if (n == '=') return op(withEq);
        ppcBack(s);
        return op(without);
    };
    if (c == '&') {
        // The test is an attribute value: "&lt;" is '<' and so on.  A '&'
        // that starts no entity is the operator itself.
        char ch = '&';
        const int32_t n = PPC_XmlEntity(s->in, s->bufPos, s->in->total - 1, &ch);
        // The '&' has been read already, so an entity of n bytes needs n - 1 more reads: three for
        // "&lt;".
        for (int32_t k = 1; k < n; ++k) ppcRead(s);
        if (ch == '&') return op(AND);
        if (ch != '<' && ch != '>') {
            s->yyState = PPC_M_ERROR;
            return 0;
        }
        // A decoded '<' or '>' goes through the same switch as a plain one, so "&lt;=" gives LE.
        c = ch;
    }
    switch (c) {
    case '"': s->yyState = PPC_M_WHEN_ATTR; return 0;
    case '|': return op(OR);
    case '(': return '(';
    case ')': return ')';
    case '!': return opOrEq(NE, NOT);
    case '<': return opOrEq(LE, LT);
    case '>': return opOrEq(GE, GT);
    case '=':
        // A single '=' is no operator here and ends the scan with an error.
        if (ppcRead(s) == '=') return op(EE);
        s->yyState = PPC_M_ERROR;
        return 0;
    case '$':
        if (ppcRead(s) == '(') {
            s->yyPrevState = PPC_M_WHEN_EXPR;
            s->yyState = PPC_M_VAR_NAME;
            return 0;
        }
        s->yyState = PPC_M_ERROR;
        return 0;
    case '\'': {
        // The position just after the opening quote. If the closing quote is found there the
        // string is empty and NULLSTRING is returned, as an inclusive range cannot describe it.
        // There is no escape for a quote inside.
        const int32_t first = s->bufPos + 1;
        do c = ppcRead(s);
        while (c != 0 && c != '\'');
        if (c == 0) {
            s->yyState = PPC_M_ERROR;
            return EOB;
        }
        if (s->bufPos == first) return NULLSTRING;
        s->val.textStart = first;
        s->val.textEnd = s->bufPos - 1;
        return SINGLEQUOTEDSTRING;
    }
    case 'n':
    case 'N':
        // The first letter has been read, so the remaining word must be "ull", in upper or lower
        // case.
        x_ReadWord(s, false);
        if (s->wordLen == 3 && g_tolower_wxstr[static_cast<uint8_t>(s->word[0])] == 'u' &&
            g_tolower_wxstr[static_cast<uint8_t>(s->word[1])] == 'l' &&
            g_tolower_wxstr[static_cast<uint8_t>(s->word[2])] == 'l')
            return _NULL_;
        s->yyState = PPC_M_ERROR;
        return 0;
    default: break;
    }
    if (x_Digit(c)) {
        uint32_t v = 0;
        while (x_Digit(c)) {
            v = v * 10 + static_cast<uint32_t>(c - '0');
            c = ppcRead(s);
        }
        // The test must still be closed by its quote, so a number that runs to the end of the body
        // is an error.
        if (c == 0) {
            s->yyState = PPC_M_ERROR;
            return 0;
        }
        // The byte that ended the number may be an operator or the closing quote.
        ppcBack(s);
        s->val.value = v;
        s->yylval = static_cast<int32_t>(v);
        return NUMBER;
    }
    s->yyState = PPC_M_ERROR;
    return 0;
}

// Mode 28: the name of a variable reference.
int x_VarName(ppcScanT *s)
{
    x_SkipSpace(s);
    int c = ppcRead(s);
    // An empty name is refused at once.
    if (c == 0 || c == ')' || c == '{' || c == '|') {
        s->yyState = PPC_M_ERROR;
        return c == 0 ? EOB : 0;
    }
    // The first byte of the name has been read, so the range starts on it and covers one byte
    // until a word follows. In "$(AB)" it starts at 'A', the word is "B", and the end moves to
    // 'B'.
    s->val.nameStart = s->val.nameEnd = s->bufPos;
    // -1 marks a key or default that the reference does not have.
    s->val.keyStart = s->val.keyEnd = s->val.defaultStart = s->val.defaultEnd = -1;
    x_SkipSpace(s);
    if (x_ReadWord(s, true) > 0) s->val.nameEnd = s->bufPos;
    x_SkipSpace(s);
    c = ppcRead(s);
    if (c == ')') {
        // Text goes on after the ')' once PPC_M_VAR_END has restored the earlier mode.
        x_ResetStart(s);
        s->yyState = PPC_M_VAR_END;
        return ASI_VAR_NAME;
    }
    if (c == '{') {
        x_SkipSpace(s);
        c = ppcRead(s);
        if (c == 0 || c == '}') {
            s->yyState = PPC_M_ERROR;
            return c == 0 ? EOB : 0;
        }
        s->val.keyStart = s->val.keyEnd = s->bufPos;
        s->yyState = PPC_M_VAR_KEY;
        return ASI_VAR_NAME;
    }
    if (c == '|') {
        // Given back because x_VarTail expects to read the '|' itself.
        ppcBack(s);
        s->yyState = PPC_M_VAR_TAIL;
        return ASI_VAR_NAME;
    }
    s->yyState = PPC_M_ERROR;
    return c == 0 ? EOB : 0;
}

// Mode 30: the rest of the key up to '}'.
int x_VarKey(ppcScanT *s)
{
    x_SkipSpace(s);
    if (x_ReadWord(s, true) > 0) s->val.keyEnd = s->bufPos;
    // Bytes between the key's first word and the '}' are dropped and do not lengthen the key.
    int c = ppcRead(s);
    while (c != 0 && c != '}') c = ppcRead(s);
    if (c == 0) {
        s->yyState = PPC_M_ERROR;
        return EOB;
    }
    s->yyState = PPC_M_VAR_TAIL;
    return ASI_VAR_KEY;
}

// Mode 31: a default or the closing parenthesis.
int x_VarTail(ppcScanT *s)
{
    // Runs twice for a reference with a default: the first call returns the default and stays in
    // this mode, the second finds the ')'.
    x_SkipSpace(s);
    int c = ppcRead(s);
    if (c == ')') {
        x_ResetStart(s);
        s->yyState = PPC_M_VAR_END;
        return 0;
    }
    if (c != '|') {
        s->yyState = PPC_M_ERROR;
        return c == 0 ? EOB : 0;
    }
    x_SkipSpace(s);
    c = ppcRead(s);
    if (c == 0) {
        s->yyState = PPC_M_ERROR;
        return EOB;
    }
    if (c == '\'') {
        // A quoted default may hold spaces and parentheses, since only the next quote ends it.
        s->val.defaultStart = s->bufPos + 1;
        do c = ppcRead(s);
        while (c != 0 && c != '\'');
        if (c == 0) {
            s->yyState = PPC_M_ERROR;
            return EOB;
        }
        s->val.defaultEnd = s->bufPos - 1;   // empty when start > end
        return ASI_VAR_DEFAULT;
    }
    if (c == ')') {   // an empty default
        // With ')' at position p, stepping back leaves bufPos at p - 1, so the range is p to p - 1
        // and thus empty. The ')' is read again by the next call.
        ppcBack(s);
        s->val.defaultStart = s->bufPos + 1;
        s->val.defaultEnd = s->bufPos;
        return ASI_VAR_DEFAULT;
    }
    // An unquoted default is its first byte, whatever that is, and the word that follows.
    s->val.defaultStart = s->val.defaultEnd = s->bufPos;
    x_SkipSpace(s);
    if (x_ReadWord(s, true) > 0) s->val.defaultEnd = s->bufPos;
    return ASI_VAR_DEFAULT;
}

// Mode 27: <esi:comment text="..."/> leaves no token.
int x_CommentTag(ppcScanT *s)
{
    // Leaves the error mode set; at the end of the body EOB is returned before the error token.
    auto fail = [s](int c) {
        s->yyState = PPC_M_ERROR;
        return c == 0 ? EOB : 0;
    };
    x_SkipSpace(s);
    x_ReadWord(s, false);
    if (!x_WordIs(s, "text")) return fail(ppcRead(s));
    x_SkipSpace(s);
    int c = ppcRead(s);
    if (c != '=') return fail(c);
    x_SkipSpace(s);
    c = ppcRead(s);
    if (c != '"') return fail(c);
    do c = ppcRead(s);
    while (c != 0 && c != '"');
    if (c == 0) return fail(c);
    x_SkipSpace(s);
    c = ppcRead(s);
    if (c != '/') return fail(c);
    c = ppcRead(s);
    if (c != '>') return fail(c);
    // The text before the tag was handed out by x_TagOpen, unless it was being skipped, so the
    // next text can start after the '>'.
    x_ResetStart(s);
    s->nInAsi--;
    s->yyState = PPC_M_TEXT;
    return 0;
}

}  // namespace

// ---- Reading ---------------------------------------------------------------------

int ppcRead(ppcScanT *s)
{
    const PPC_Input *in = s->in;
    // bufPos is the position of the byte read last. At the end it stays at the body's length
    // however often this is called, and ppcBack can still step back from there.
    if (s->bufPos + 1 >= in->total) {
        s->bufPos = in->total;
        return 0;
    }
    // The loop below also passes over empty chunks, which hold no position.
    s->bufPos++;
    while (s->bufPos >= in->chunks[s->ci].start + in->chunks[s->ci].len) s->ci++;
    const int c = static_cast<unsigned char>(in->chunks[s->ci].data[s->bufPos - in->chunks[s->ci].start]);
    if (c == '\n') s->line++;
    return c;
}

void ppcBack(ppcScanT *s)
{
    if (s->bufPos < 0) return;
    // Undoes the line count of ppcRead, so a newline that is read twice is counted once. At the
    // end of the body no byte was read and there is nothing to undo.
    if (s->bufPos < s->in->total && x_Cur(s) == '\n') s->line--;
    s->bufPos--;
    while (s->ci > 0 && s->bufPos < s->in->chunks[s->ci].start) s->ci--;
}

// Keeps the pointer to the input, which must therefore outlive the scan. Position -1 stands before
// the first byte.
int yyinit(ppcScanT *s, const PPC_Input *in)
{
    WXDG_ASSERT(in != nullptr);
    memset(s, 0, sizeof *s);
    s->in = in;
    s->bufPos = -1;
    s->ci = 0;
    s->line = 1;
    s->nInit = 1;
    s->textStart = s->textEnd = -1;
    s->val.textStart = s->val.textEnd = -1;
    return 1;
}

int yyIsTokenError(const ppcScanT *s) { return s->nTokenError; }
int32_t yyGetLineNo(const ppcScanT *s) { return s->line; }

// Runs the handler of the current mode until one returns a token; 0 from a handler means that it
// only changed the mode. After EOB or ERRORTOKEN one more call returns 0, the parser's end of
// input.
int yylex(ppcScanT *s)
{
    for (;;) {
        int t = 0;
        switch (s->yyState) {
        case PPC_M_TEXT: t = x_Text(s); break;
        case PPC_M_TAGOPEN: t = x_TagOpen(s); break;
        case PPC_M_STARTNAME: t = x_StartName(s); break;
        case PPC_M_ENDPREFIX: t = x_EndPrefix(s); break;
        case PPC_M_ENDNAME: t = x_EndName(s); break;
        case PPC_M_ENV_ATTR:
        case PPC_M_INC_ATTR:
        case PPC_M_RQH_ATTR:
        case PPC_M_RQB_ATTR:
        case PPC_M_RSH_ATTR:
        case PPC_M_EXC_ATTR:
        case PPC_M_INL_ATTR:
        case PPC_M_INV_ATTR: t = x_Attr(s); break;
        case PPC_M_INC_QUOTED:
        case PPC_M_RQH_QUOTED:
        case PPC_M_RQB_QUOTED:
        case PPC_M_INV_QUOTED:
        case PPC_M_INL_QUOTED: t = x_Quoted(s); break;
        case PPC_M_EXC_QUOTED: t = x_ExceptQuoted(s); break;
        case PPC_M_WHEN_ATTR: t = x_WhenAttr(s); break;
        case PPC_M_WHEN_EXPR: t = x_Expr(s); break;
        case PPC_M_REMOVE: t = x_Remove(s); break;
        case PPC_M_REMOVE_END:
            x_ResetStart(s);
            s->yyState = PPC_M_TEXT;
            return END_REMOVE;
        case PPC_M_COMMENT_TAG: t = x_CommentTag(s); break;
        case PPC_M_VAR_NAME: t = x_VarName(s); break;
        case PPC_M_VAR_KEY: t = x_VarKey(s); break;
        case PPC_M_VAR_TAIL: t = x_VarTail(s); break;
        case PPC_M_VAR_END:
            // There is one saved mode and no stack of them, which suffices because names, keys and
            // defaults are not searched for variables themselves.
            s->yyState = s->yyPrevState;
            s->yyPrevState = 0;
            return ASI_VAR_END;
        case PPC_M_HTML_OPEN: t = x_HtmlOpen(s); break;
        case PPC_M_ESI_COMMENT_OPEN:
            x_ResetStart(s);
            s->yyState = PPC_M_TEXT;
            return BEGIN_ASIHIDDEN;
        case PPC_M_ESI_COMMENT_CLOSE:
            x_ResetStart(s);
            s->yyState = PPC_M_TEXT;
            return END_COMMENT;
        // The end token has been returned by the call before; here the text start is moved past
        // the tag, which the end tag's table row left undone.
        case PPC_M_AFTER_END_INLINE:
        case PPC_M_AFTER_END_INV:
            x_ResetStart(s);
            s->yyState = PPC_M_TEXT;
            break;
        // "<esi:invalidate>" has no attributes to read, yet the grammar gets the same END_TAG with
        // the position of the '>' as from x_Attr.
        case PPC_M_INV_ENDTAG:
            x_ResetStart(s);
            s->val.textEnd = s->bufPos;
            s->yyState = PPC_M_TEXT;
            return END_TAG;
        case PPC_M_ERROR:
            // The one place that sets the flag by which yyerror tells a scanner error from a
            // grammar error.
            s->nTokenError = 1;
            s->yyState = PPC_M_DONE;
            return ERRORTOKEN;
        case PPC_M_EOB: s->yyState = PPC_M_DONE; return EOB;
        case PPC_M_DONE: s->yyState = PPC_M_TEXT; return 0;
        default: s->yyState = PPC_M_TEXT; break;
        }
        if (t != 0) return t;
    }
}
