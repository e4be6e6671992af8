// The reader of the repository's multistatus replies: a lexer driven by a
// transition matrix built once from the vocabulary of the few elements
// secure caching reads, a builder of a flat syntax tree, and the
// post-processors that take one fact per fetch out of the tree.  Replies
// come from outside: every loop is bounded by the input, nesting by a
// fixed depth, and nothing is stored unless the whole reply was read.
#include "wxsc.h"
#include "wxsc_int.h"

#include <cstring>

#include "cache/wxca.h"
#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"

namespace {
constexpr int32_t kCols = 130;             // 128 bytes, high bytes, accepted type
// Bytes from 128 up share one column. The last column holds no next state but the token type that
// ends in the state, or -1.
constexpr int32_t kColHigh = 128, kColAccept = 129;
// States 0 to 10 are written by hand, those of the vocabulary are numbered from 11. An entry below
// 11 therefore means that no word has gone that way yet.
constexpr int32_t kFixedStates = 11;
constexpr int32_t kVocabulary = 128;
constexpr int32_t kTokenStart = 8192, kTokenGrow = 1024;
constexpr int32_t kTreeStart = 4096, kTreeGrow = 512;
constexpr int32_t kMaxDepth = 256;         // deeper nesting is refused
// How many states one byte may pass through without being consumed, which keeps a cycle in the
// matrix from looping forever.
constexpr int32_t kSettleMax = 16;

// The vocabulary: token type and text.  The verifier element is the one
// the verifier request asks for.
struct x_Word {
    int32_t     type;
    const char *text;
};
// Types up to 14 are markup and those from 20 names; the matrix builder and wxscIsKeyToken rely on
// these bounds. The order is free because the list is sorted before use.
const x_Word wxscKeyTokenMapping[] = {
    {0, "<"}, {1, "</"}, {2, ">"}, {3, "/>"}, {4, "<?"}, {5, "?>"}, {6, "<!"}, {7, "="}, {8, "\""},
    {20, "D:acl"}, {21, "D:ace"}, {30, "D:principal"}, {31, "D:href"}, {32, "D:property"},
    {35, "D:group-membership"}, {36, "D:privilege"}, {37, "D:epasswordverifier"}, {38, "D:acl-href-name"},
    {39, "D:acl-href-ancestor"}, {40, "D:grant"}, {41, "D:deny"}, {45, "D:all"}, {46, "D:owner"}, {47, "D:group"},
    {50, "D:read"}, {51, "D:write"}, {52, "D:ferrix-resolved"}, {55, "D:response"}, {56, "D:propstat"},
    {57, "D:prop"}, {58, "D:status"}, {60, "D:read-properties"}, {61, "D:read-contents"}, {62, "D:read-acl"},
    {63, "D:resolve"}, {90, "acl"}, {91, "ace"}, {92, "principal"}, {93, "grant"}, {94, "deny"},
    {95, "privilege"}, {96, "href"}, {97, "resource-aclhref"}, {98, "ancestor-aclhref"}, {100, "read-properties"},
    {101, "read-contents"}, {102, "read-acl"}, {103, "resolve"}, {110, "all"}, {111, "dav:all"}, {112, "dav:read"},
    {113, "dav:read-acl"},
};
// The lexer state after each markup token.
const int32_t wxscKeyStateMapping[9] = {2, 2, 1, 1, 2, 1, 5, 2, 4};

// Names for the types the code tests; they must match the numbers in the table above. 15 to 18 are
// not in that table: the fixed states 6, 7, 8 and 10 yield them.
enum : int32_t {
    tLt = 0, tLtSlash = 1, tGt = 2, tSlashGt = 3, tPiOpen = 4, tPiClose = 5, tDecl = 6, tEq = 7, tQuote = 8,
    tName = 15, tText = 16, tValue = 17, tDeclBody = 18,
    tAcl = 20, tAce = 21, tPrincipal = 30, tHref = 31, tProperty = 32, tGroupMembership = 35, tPrivilege = 36,
    tVerifier = 37, tGrant = 40, tDeny = 41, tAll = 45, tOwner = 46, tRead = 50, tResolved = 52, tResponse = 55,
    tReadContents = 61, tResolve = 63, tBareHref = 96, tResourceAclHref = 97, tAncestorAclHref = 98
};

// Holds the tokens, the tree and the copy of the reply being read.
wxmmCtx *wxscParserCtx = nullptr;
wxmmCtx *wxscMatrixCtx = nullptr;
// Rows of kCols entries, one per state. Non-null also serves as the sign that the parser is ready.
int32_t *wxscParserTransMatrix = nullptr;
int32_t  wxscTransMatStateNum = 0;
int32_t  wxscTokenListSize = 0;
int32_t  wxscSyntaxTreeSize = 0;

int32_t *x_Row(int32_t state) { return wxscParserTransMatrix + static_cast<size_t>(state) * kCols; }

bool x_Letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool x_Digit(int c) { return c >= '0' && c <= '9'; }
bool x_WS(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool x_Ctl(int c) { return c < 32 && !x_WS(c); }

// Fills the fixed rows. States 1 to 5 lie between tokens: 1 and 3 in content, 2 inside markup, 4
// after a quote, 5 in a declaration. States 6 to 10 are inside a token, and 0 is the dead end.
void wxscGenerateMatrixDefaultStates(void)
{
    for (int32_t s = 0; s < kFixedStates; ++s) {
        int32_t *r = x_Row(s);
        for (int c = 0; c <= kColHigh; ++c) {
            const bool high = c == kColHigh;
            int32_t next = 0;
            switch (s) {
            case 0: next = 0; break;
            case 1:
                // Only a letter, a digit, a slash or an at sign opens a text here; anything else
                // but white space and the opening bracket leads to state 0.
                next = !high && x_WS(c) ? 1 : c == '<' ? 2 : !high && (x_Letter(c) || x_Digit(c) || c == '/' || c == '@') ? 3 : 0;
                break;
            // The entries for markup bytes and for the first letters of the vocabulary are
            // replaced later by wxscGenerateMatrixKeyStates.
            case 2: next = high ? 0 : x_WS(c) ? 2 : x_Letter(c) ? 6 : 1; break;
            case 3:
                next = !high && x_WS(c) ? 3 : !high && (x_Letter(c) || x_Digit(c) || c == '/' || c == '@') ? 7 : 1;
                break;
            case 4: next = c == '"' ? 9 : (!high && x_Ctl(c)) || c == 127 ? 1 : 8; break;
            case 5: next = c == '>' ? 2 : (!high && x_Ctl(c)) || c == 127 ? 1 : 10; break;
            case 6: next = !high && (x_Letter(c) || c == '-' || c == '.' || c == ':' || c == '_') ? 6 : 2; break;
            case 7:
                // A text may contain blanks, but a tab, a line break or an angle bracket ends it.
                next = (!high && (c < 32 || c == '<' || c == '>')) || c == 127 ? 3 : 7;
                break;
            // The closing quote goes to state 4, which sends the same byte on to 9, so that the
            // quote becomes a token of its own after the value.
            case 8: next = c == '"' || (!high && c < 32 && c != '\t' && c != ' ') || c == 127 ? 4 : 8; break;
            case 9: next = 2; break;
            case 10: next = c == '>' ? 2 : (!high && x_Ctl(c)) || c == 127 ? 5 : 10; break;
            default: break;
            }
            r[c] = next;
        }
        static const int32_t accepts[kFixedStates] = {-1, -1, -1, -1, -1, -1, tName, tText, tValue, tQuote, tDeclBody};
        r[kColAccept] = accepts[s];
    }
}

struct x_Vocab {
    const char *text;
    int32_t     len;
    int32_t     type;
};

// Merges the sorted halves from lo to mid and from mid to hi, hi not included, through the same
// range of tmp.
void wxscTokenMerge(x_Vocab *v, x_Vocab *tmp, int32_t lo, int32_t mid, int32_t hi)
{
    int32_t i = lo, j = mid, k = lo;
    while (i < mid && j < hi) tmp[k++] = strcmp(v[i].text, v[j].text) <= 0 ? v[i++] : v[j++];
    while (i < mid) tmp[k++] = v[i++];
    while (j < hi) tmp[k++] = v[j++];
    for (k = lo; k < hi; ++k) v[k] = tmp[k];
}

void wxscTokenMSort(x_Vocab *v, x_Vocab *tmp, int32_t lo, int32_t hi)
{
    if (hi - lo < 2) return;
    const int32_t mid = lo + (hi - lo) / 2;
    wxscTokenMSort(v, tmp, lo, mid);
    wxscTokenMSort(v, tmp, mid, hi);
    wxscTokenMerge(v, tmp, lo, mid, hi);
}

void wxscTokenMergeSort(x_Vocab *v, int32_t n)
{
    // The scratch array has kVocabulary places, so n must not exceed that; the static_assert in
    // wxscGenerateTransitionMatrix sees to it.
    x_Vocab tmp[kVocabulary];
    wxscTokenMSort(v, tmp, 0, n);
}

// Threads every word through the matrix as a tree of states in which words share the states of a
// common beginning. The words must come sorted, so that a word is finished before any longer one
// that starts with it.
void wxscGenerateMatrixKeyStates(const x_Vocab *v, int32_t n)
{
    // The template: a name that may go on, white space back to markup.
    int32_t tmpl[kCols];
    memcpy(tmpl, x_Row(6), sizeof tmpl);
    tmpl[kColAccept] = -1;
    for (int c : {'\t', '\n', '\r', ' '}) tmpl[c] = 2;
    for (int32_t t = 0; t < n; ++t) {
        // Words start in state 2, so the vocabulary is recognised inside markup only and the same
        // letters in content stay text.
        int32_t row = 2;
        for (int32_t b = 0; b < v[t].len; ++b) {
            const int c = static_cast<uint8_t>(v[t].text[b]);
            const int32_t entry = x_Row(row)[c];
            // Below 11 no word has used this byte here and a new state is made; otherwise the
            // existing one is shared. D:ace and D:acl share four states and differ in the fifth.
            if (entry < kFixedStates) {
                const int32_t fresh = wxscTransMatStateNum++;
                memcpy(x_Row(fresh), tmpl, sizeof tmpl);
                // The beginning of a vocabulary name is itself an ordinary name, so D:ac is read
                // as tName and not refused.
                if (v[t].type > 14 || entry > 5) x_Row(fresh)[kColAccept] = tName;
                x_Row(row)[c] = fresh;
                row = fresh;
            } else {
                row = entry;
            }
        }
        x_Row(row)[kColAccept] = v[t].type;
        // Finishing a markup word overwrites its whole row, which would cut off longer words
        // already linked there. In sorted order the opening bracket is finished first and its
        // two-character forms are linked afterwards.
        if (v[t].type <= 14)
            for (int c = 0; c <= kColHigh; ++c) x_Row(row)[c] = wxscKeyStateMapping[v[t].type];
    }
}

// Counts the states first, allocates the matrix once and then fills it, as x_Row has no means to
// grow it.
int wxscGenerateTransitionMatrix(void)
{
    x_Vocab v[kVocabulary];
    int32_t n = 0;
    static_assert(sizeof wxscKeyTokenMapping / sizeof wxscKeyTokenMapping[0] <= kVocabulary, "the vocabulary fits its types");
    for (const x_Word &w : wxscKeyTokenMapping) v[n++] = {w.text, static_cast<int32_t>(strlen(w.text)), w.type};
    wxscTokenMergeSort(v, n);
    int32_t rows = kFixedStates;
    for (int32_t t = 0; t < n; ++t) {
        int32_t shared = 0;
        if (t > 0)
            while (shared < v[t].len && shared < v[t - 1].len && v[t].text[shared] == v[t - 1].text[shared]) ++shared;
        // In sorted order the longest beginning shared with any earlier word is the one shared
        // with its neighbour, so only the rest needs new rows: D:acl after D:ace adds 5 - 4 = 1.
        rows += v[t].len - shared;
    }
    wxscMatrixCtx = wxmmCreateCtxF(wxmmUsageLifetime, WXMM_COMMENT);
    if (!wxscMatrixCtx) return -1;
    wxscParserTransMatrix = static_cast<int32_t *>(wxmmMallocF(
        wxscMatrixCtx, static_cast<int32_t>(static_cast<size_t>(rows) * kCols * sizeof(int32_t)), &initValZero_wxmmg,
        WXMM_COMMENT));
    // What was made so far stays in wxscMatrixCtx; wxscInitDavXMLParser frees it through its
    // clean-up.
    if (!wxscParserTransMatrix) return -1;
    wxscGenerateMatrixDefaultStates();
    wxscTransMatStateNum = kFixedStates;
    wxscGenerateMatrixKeyStates(v, n);
    // The count above and the states really made must agree, since the matrix was sized by the
    // count.
    if (wxscTransMatStateNum != rows) wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, wxscTransMatStateNum, wxdgasrtEnd);
    return 0;
}

// Room for one more record in a grown array: 0, or -1 when memory ran out.
template <typename T> int x_Grow(T **arr, int32_t *cap, int32_t used, int32_t step)
{
    // The next record goes to index used, so a full array is grown first: 8192 used of 8192 makes
    // room for 9216.
    if (used < *cap) return 0;
    const int32_t want = *cap + step;
    T *fresh = static_cast<T *>(
        wxmmMallocF(wxscParserCtx, static_cast<int32_t>(static_cast<size_t>(want) * sizeof(T)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!fresh) return -1;
    if (*arr) {
        // The records move to new memory, so pointers and references into the array end here. Tree
        // nodes are linked by index for that reason.
        memcpy(fresh, *arr, static_cast<size_t>(used) * sizeof(T));
        wxmmFreeF(*arr, WXMM_COMMENT);
    }
    *arr = fresh;
    *cap = want;
    return 0;
}

// Only types 15 to 19 keep their text, and it points into the reply without a terminator. For
// markup and vocabulary names the type says it all.
int x_Record(int32_t type, const char *start, int32_t len)
{
    if (x_Grow(&wxscTokens, &wxscTokenListSize, wxscTokenCount, kTokenGrow) != 0) return -1;
    wxscTokenT &t = wxscTokens[wxscTokenCount++];
    t.type = type;
    const bool texts = type >= tName && type <= 19;
    t.len = texts ? len : 0;
    t.text = texts ? start : nullptr;
    return 0;
}
}  // namespace

int32_t wxscTokenCount = 0;
int32_t wxscSyntaxTreeNodeNum = 0;
wxscNodeT *wxscSyntaxTree = nullptr;
wxscTokenT *wxscTokens = nullptr;

// A second call finds the matrix and does nothing. A failure part way is cleaned up, so a later
// call starts afresh.
int wxscInitDavXMLParser(void)
{
    if (wxscParserTransMatrix) return 0;
    wxscParserCtx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
    if (!wxscParserCtx) return -1;
    if (x_Grow(&wxscTokens, &wxscTokenListSize, 0, kTokenStart) != 0 ||
        x_Grow(&wxscSyntaxTree, &wxscSyntaxTreeSize, 0, kTreeStart) != 0 || wxscGenerateTransitionMatrix() != 0) {
        wxscCleanUpDavXMLParser();
        return -1;
    }
    wxlgReport_Inform(14201, wxlgModSecurecaching, wxlgSevNotification);
    return 0;
}

// Clears every pointer and capacity along with the contexts, so that x_Grow allocates anew and the
// null matrix turns readers away.
void wxscCleanUpDavXMLParser(void)
{
    if (wxscParserCtx) wxmmFreeCtxF(wxscParserCtx, 0, WXMM_COMMENT);
    if (wxscMatrixCtx) wxmmFreeCtxF(wxscMatrixCtx, 0, WXMM_COMMENT);
    wxscParserCtx = wxscMatrixCtx = nullptr;
    wxscParserTransMatrix = nullptr;
    wxscTokens = nullptr;
    wxscSyntaxTree = nullptr;
    wxscTokenListSize = wxscSyntaxTreeSize = wxscTokenCount = wxscSyntaxTreeNodeNum = 0;
}

// Skips whatever precedes the document: an XML declaration is looked for first, then a bare acl
// element, then a multistatus, which counts only with its closing tag. The text must be
// NUL-terminated, and the range runs to its end.
const char *wxscParserGetResponseRange(const char *text, uint32_t *len)
{
    if (!text || !len) return nullptr;
    const char *at = strstr(text, "<?xml");
    if (!at) at = strstr(text, "<acl");
    if (!at) {
        at = strstr(text, "<D:multistatus");
        if (at && !strstr(at, "</D:multistatus>")) at = nullptr;
    }
    if (!at) {
        *len = 0;
        return nullptr;
    }
    *len = static_cast<uint32_t>(strlen(at));
    return at;
}

// Cuts the text into wxscTokens and returns their number. A negative result means the text was
// refused, and the tokens recorded up to then are of no use.
int32_t wxscParserLexicalAnalysis(const char *text, uint32_t len)
{
    wxscTokenCount = 0;
    if (!wxscParserTransMatrix || (!text && len)) return -1;
    // State 1: reading starts in content, outside any markup.
    int32_t e = 1;
    const char *start = text;
    int32_t plen = 0;
    for (uint32_t i = 0; i < len; ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        const int32_t col = c >= 128 ? kColHigh : c;
        int32_t g = x_Row(e)[col];
        const int32_t acc = x_Row(e)[kColAccept];
        // No token can go on or start with this byte, so the text is refused; the pending token
        // changes nothing about that.
        if (g == 0) {
            if (acc >= 0 && x_Record(acc, start, plen) != 0) return -1;
            return -1;
        }
        // A next state below 6 means that the byte does not belong to the token being read: the
        // token is recorded, and the byte is then run again to see what it starts.
        if (g < 6) {
            if (acc >= 0) {
                if (x_Record(acc, start, plen) != 0) return -1;
            } else if (e > 5) {
                // A token broken off before it had a type, such as a question mark inside markup
                // with a blank after it.
                return -2;
            }
            // Where this byte leads from the state it ends in.
            int32_t steps = 0;
            // Follows the same byte until it enters a token or the state no longer changes. The
            // opening bracket after a text goes from 3 to 1 to 2 and there into its own markup
            // state, in three steps.
            while (g != e) {
                if (++steps > kSettleMax) return -2;
                const int32_t h = x_Row(g)[col];
                if (h > 5) {
                    g = h;
                    break;
                }
                e = g;
                g = h;
            }
            start = text + i;
            plen = 0;
        } else if (e < 6) {
            start = text + i;
            plen = 0;
        }
        ++plen;
        e = g;
    }
    // The input may end inside a token, which has not been recorded yet.
    const int32_t acc = x_Row(e)[kColAccept];
    if (acc >= 0 && x_Record(acc, start, plen) != 0) return -1;
    return wxscTokenCount;
}

namespace {
bool wxscIsKeyToken(int32_t type) { return type == tName || type >= 20; }

// Vocabulary names carry no text and are equal when their types are. Other names, texts and values
// are compared byte by byte.
bool wxscIsSameToken(const wxscTokenT &a, const wxscTokenT &b)
{
    if (a.type != b.type) return false;
    if (a.type >= tName && a.type <= tDeclBody) return a.len == b.len && memcmp(a.text, b.text, static_cast<size_t>(a.len)) == 0;
    return true;
}

// A new node for the token: link 0 a root (no parent), 1 the next sibling
// of node, 2 the first child of node.  Its index, or -1.
int32_t wxscParserCreateNewTreeNode(const wxscTokenT &tok, int32_t type, int32_t node, int32_t link)
{
    if (x_Grow(&wxscSyntaxTree, &wxscSyntaxTreeSize, wxscSyntaxTreeNodeNum, kTreeGrow) != 0) return -1;
    const int32_t i = wxscSyntaxTreeNodeNum++;
    // Taken after x_Grow, which may have moved the tree. The token is not affected, as it lies in
    // another array.
    wxscNodeT &n = wxscSyntaxTree[i];
    n.type = type;
    n.len = tok.len;
    n.text = tok.text;
    // -1 stands for no node, because 0 is a valid index.
    n.firstChild = n.nextSibling = -1;
    n.parent = -1;
    switch (link) {
    case 0: break;
    case 1:
        n.parent = wxscSyntaxTree[node].parent;
        wxscSyntaxTree[node].nextSibling = i;
        break;
    case 2:
        n.parent = node;
        wxscSyntaxTree[node].firstChild = i;
        break;
    default: wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, link, wxdgasrtEnd); break;
    }
    return i;
}

// A cursor over the finished tokens. is() answers false beyond the end, so looking ahead with it
// needs no bound check, whereas at() has none.
struct x_Builder {
    const wxscTokenT *t;
    int32_t           n;
    int32_t           pos;
    int32_t           depth;
    const wxscTokenT &at(int32_t k) const { return t[k]; }
    bool is(int32_t k, int32_t type) const { return k < n && t[k].type == type; }
};

// Attributes at the position: the index of the last attribute node made,
// or -1 when there was none.  owner is the element's node.
int32_t wxscParserQuotedStatementProcessing(x_Builder &b, int32_t owner)
{
    int32_t last = -1;
    // An attribute is exactly five tokens: name, equals sign, quote, value, quote. Anything else
    // ends the list with the position unmoved and is left to the caller to judge.
    while (b.pos + 4 < b.n && wxscIsKeyToken(b.at(b.pos).type) && b.is(b.pos + 1, tEq) && b.is(b.pos + 2, tQuote) &&
           b.is(b.pos + 3, tValue) && b.is(b.pos + 4, tQuote)) {
        // The first attribute becomes the element's first child and each further one a sibling;
        // the value hangs below its attribute.
        const int32_t a = last < 0 ? wxscParserCreateNewTreeNode(b.at(b.pos), b.at(b.pos).type, owner, 2)
                                   : wxscParserCreateNewTreeNode(b.at(b.pos), b.at(b.pos).type, last, 1);
        if (a < 0 || wxscParserCreateNewTreeNode(b.at(b.pos + 3), tValue, a, 2) < 0) return -2;
        last = a;
        b.pos += 5;
    }
    return last;
}

int32_t x_StatementList(x_Builder &b, int32_t node, int32_t link);

// One statement at the position, linked to node as link says: the index
// of its node, -100 for a skipped declaration (no node), -99 when the
// token cannot start a statement, or a negative syntax code.
int32_t wxscParserStatementProcessing(x_Builder &b, int32_t node, int32_t link)
{
    // -99 is no error by itself: it ends a list at the end of the tokens or at a closing tag,
    // which the caller then checks.
    if (b.pos >= b.n) return -99;
    const wxscTokenT &first = b.at(b.pos);
    if (first.type == tDecl) {
        if (!b.is(b.pos + 1, tDeclBody) || !b.is(b.pos + 2, tGt)) return -6;
        b.pos += 3;
        return -100;
    }
    if (first.type == tText) {
        const int32_t i = wxscParserCreateNewTreeNode(first, tText, node, link);
        if (i < 0) return -8;
        ++b.pos;
        return i;
    }
    if (first.type != tLt && first.type != tPiOpen) return -99;
    const bool pi = first.type == tPiOpen;
    if (b.pos + 1 >= b.n || !wxscIsKeyToken(b.at(b.pos + 1).type)) return pi ? -4 : -1;
    // Each nested element costs a level of recursion, so the depth is bounded here. The -8 stops
    // the whole build, which is why the count need not be taken back.
    if (++b.depth > kMaxDepth) return -8;
    const wxscTokenT &name = b.at(b.pos + 1);
    const int32_t el = wxscParserCreateNewTreeNode(name, pi ? tPiOpen : name.type, node, link);
    if (el < 0) return -8;
    b.pos += 2;
    const int32_t lastAttr = wxscParserQuotedStatementProcessing(b, el);
    if (lastAttr == -2) return -8;
    int32_t rc = el;
    if (pi) {
        if (!b.is(b.pos, tPiClose)) rc = -5;
        else ++b.pos;
    } else if (b.is(b.pos, tSlashGt)) {
        ++b.pos;
    } else if (b.is(b.pos, tGt)) {
        ++b.pos;
        // With attributes the first-child link is already taken, so the content is chained behind
        // the last attribute instead.
        const int32_t c = lastAttr < 0 ? x_StatementList(b, el, 2) : x_StatementList(b, lastAttr, 1);
        if (c == -200) rc = -8;
        else if (c != -99) rc = c;
        if (rc >= 0) {
            // The closing tag takes three tokens and must carry the same name as the opening one.
            if (!b.is(b.pos, tLtSlash) || b.pos + 2 >= b.n || !wxscIsSameToken(b.at(b.pos + 1), name) ||
                !b.is(b.pos + 2, tGt))
                rc = -2;
            else
                b.pos += 3;
        }
    } else {
        rc = -3;
    }
    --b.depth;
    return rc;
}

// Statements linked first to node (as link), then each after the one
// before: -99 when the list ended, -200 when memory or the nesting bound
// ran out, or the syntax code of a member that failed: a reply with a
// broken element anywhere is not read at all.
int32_t x_StatementList(x_Builder &b, int32_t node, int32_t link)
{
    int32_t prev = node, how = link;
    for (;;) {
        const int32_t r = wxscParserStatementProcessing(b, prev, how);
        // A skipped declaration made no node, so the next statement is still linked where this one
        // would have been.
        if (r == -100) continue;
        if (r == -8) return -200;
        if (r == -99) return -99;
        if (r < 0) return r;
        // Only the first statement uses the link passed in; from here each is the next sibling of
        // the one before.
        prev = r;
        how = 1;
    }
}
}  // namespace

// Returns the number of nodes, 0 when there is nothing to read, or a negative code. Node 0 is
// where the later searches begin.
int32_t wxscParserBuildSyntaxTree(void)
{
    wxscSyntaxTreeNodeNum = 0;
    if (wxscTokenCount == 0) return 0;
    x_Builder b{wxscTokens, wxscTokenCount, 0, 0};
    // Declarations in front are skipped; the first statement is node 0.
    while (b.is(b.pos, tDecl)) {
        if (!b.is(b.pos + 1, tDeclBody) || !b.is(b.pos + 2, tGt)) return -6;
        b.pos += 3;
    }
    if (b.pos >= b.n) return 0;
    if (b.is(b.pos, tText)) return -7;
    if (!b.is(b.pos, tLt) && !b.is(b.pos, tPiOpen)) return -9;
    int32_t first = wxscParserStatementProcessing(b, 0, 0);
    if (first < 0) return first == -99 ? -9 : first;
    // Further statements at the top become siblings of node 0. After an XML declaration the
    // multistatus element is such a sibling.
    const int32_t rest = x_StatementList(b, first, 1);
    if (rest == -200) return -8;
    if (rest != -99) return rest;
    // Tokens are left over that start no statement, such as a closing tag without an opening one.
    if (b.pos < b.n) return -10;
    return wxscSyntaxTreeNodeNum;
}

// Searches in document order through the start node, everything below it, and its later siblings
// with all below them. Returns the first node of the type, or -1.
int32_t wxscLocateSyntaxTreeNode(int32_t start, int32_t type)
{
    if (start < 0 || start >= wxscSyntaxTreeNodeNum) return -1;
    const int32_t top = wxscSyntaxTree[start].parent;
    int32_t cur = start;
    // Each node is entered once: the walk is bounded by the node count.
    for (int32_t guard = 0; cur >= 0 && guard <= wxscSyntaxTreeNodeNum; ++guard) {
        const wxscNodeT &n = wxscSyntaxTree[cur];
        if (n.type == type) return cur;
        if (n.firstChild >= 0) {
            cur = n.firstChild;
            continue;
        }
        // Nothing further down or beside: climbs until an ancestor has a next sibling, and gives
        // up on reaching the parent of the start node.
        while (cur >= 0 && wxscSyntaxTree[cur].nextSibling < 0) {
            cur = wxscSyntaxTree[cur].parent;
            if (cur == top) return -1;
        }
        if (cur < 0) return -1;
        cur = wxscSyntaxTree[cur].nextSibling;
    }
    return -1;
}

namespace {
// The text of a node's first child, NUL-terminated into buf; 0 when the
// child is missing, not text, or does not fit.
int x_ChildText(int32_t node, char *buf, uint32_t size)
{
    if (node < 0) return 0;
    const int32_t c = wxscSyntaxTree[node].firstChild;
    if (c < 0 || wxscSyntaxTree[c].type != tText) return 0;
    const wxscNodeT &t = wxscSyntaxTree[c];
    // A text as long as the buffer leaves no room for the NUL: 2048 bytes hold at most 2047
    // characters.
    if (static_cast<uint32_t>(t.len) >= size) return 0;
    memcpy(buf, t.text, static_cast<size_t>(t.len));
    buf[t.len] = '\0';
    return 1;
}

// The first child of the type of a node, or -1.
int32_t x_ChildOf(int32_t node, int32_t type)
{
    if (node < 0) return -1;
    for (int32_t c = wxscSyntaxTree[node].firstChild; c >= 0; c = wxscSyntaxTree[c].nextSibling)
        if (wxscSyntaxTree[c].type == type) return c;
    return -1;
}

// A reference that will become a request target and a cache key: an
// absolute http URL without blanks or control characters.
int x_UsableHref(const char *h)
{
    if (!wxscValidateHref(h) || *h == ' ' || *h == '\t') return 0;
    for (const char *p = h; *p; ++p)
        if (static_cast<uint8_t>(*p) <= 32 || static_cast<uint8_t>(*p) == 127) return 0;
    return 1;
}

constexpr uint32_t kTextMax = 2048;

int32_t wxscPostProcessPasswdVerifier(const char *principal)
{
    wxscPrincipalT *ug = wxscLookupPrincipalInUserGroupTable(principal);
    const int32_t n = wxscLocateSyntaxTreeNode(0, tVerifier);
    char text[kTextMax];
    // The principal must already be in the table; a reply does not create the user it speaks of.
    if (!ug || n < 0 || !x_ChildText(n, text, sizeof text)) return -1;
    return wxscUpdateUserPasswordVerifier(ug, text);
}

// The group names of the hrefs from the first node on, appended to
// names (count used of cap, grown by 64 in tmp), each name once.  0, or
// -1 when a sibling is neither an href with a text nor a response.
int32_t wxscGetGroupMembershipFromResponse(int32_t first, wxmmCtx *tmp, const char ***names, int32_t *count,
                                           int32_t *cap)
{
    for (int32_t c = first; c >= 0; c = wxscSyntaxTree[c].nextSibling) {
        const int32_t type = wxscSyntaxTree[c].type;
        // A response element among the hrefs is passed over: the list is
        // read once, whatever it holds.
        if (type == tResponse) continue;
        char text[kTextMax];
        // One unreadable member refuses the whole list, so that a partial membership is never
        // stored.
        if (type != tHref || !x_ChildText(c, text, sizeof text)) return -1;
        if (*count == *cap) {
            const int32_t want = *cap + 64;
            auto **fresh = static_cast<const char **>(
                wxmmMallocF(tmp, static_cast<int32_t>(static_cast<size_t>(want) * sizeof(char *)), nullptr, WXMM_COMMENT));
            if (!fresh) return -1;
            // The smaller array is not freed here, as it goes with the temporary context.
            if (*names) memcpy(fresh, *names, static_cast<size_t>(*count) * sizeof(char *));
            *names = fresh;
            *cap = want;
        }
        bool dup = false;
        for (int32_t k = 0; k < *count && !dup; ++k) dup = strcmp((*names)[k], text) == 0;
        if (dup) continue;
        const size_t len = strlen(text);
        char *copy = static_cast<char *>(wxmmMallocF(tmp, static_cast<int32_t>(len + 1), nullptr, WXMM_COMMENT));
        if (!copy) return -1;
        memcpy(copy, text, len + 1);
        (*names)[(*count)++] = copy;
    }
    return 0;
}

int32_t wxscPostProcessGroupMembershipInfo(const char *principal)
{
    wxscPrincipalT *ug = wxscLookupPrincipalInUserGroupTable(principal);
    const int32_t gm = wxscLocateSyntaxTreeNode(0, tGroupMembership);
    if (!ug || gm < 0) return -1;
    wxmmCtx *tmp = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    if (!tmp) return -1;
    int32_t count = 0, cap = 0;
    const char **names = nullptr;
    // An element without children gives count 0 and rc 0, so the user is stored as being in no
    // group rather than as unknown.
    int32_t rc = wxscGetGroupMembershipFromResponse(wxscSyntaxTree[gm].firstChild, tmp, &names, &count, &cap);
    if (rc == 0) rc = wxscUpdateUserGroupMembershipArray(ug, names, count);
    // The names may go now: groups new to the table were given their own copies.
    wxmmFreeCtxF(tmp, 0, WXMM_COMMENT);
    return rc;
}

// The resource's own path: the reply's first D:href.
int x_ResourcePath(char *buf, uint32_t size) { return x_ChildText(wxscLocateSyntaxTreeNode(0, tHref), buf, size); }

int32_t wxscPostProcessAclHref(wxcaDocT *doc)
{
    char path[kTextMax], href[kTextMax];
    const int32_t holder = wxscLocateSyntaxTreeNode(0, tResourceAclHref);
    if (!doc || holder < 0 || !x_ChildText(x_ChildOf(holder, tBareHref), href, sizeof href) ||
        !x_ResourcePath(path, sizeof path) || !x_UsableHref(href))
        return -1;
    // Points into the local buffer, so it is good for the length of this call only.
    const wxtx p{static_cast<uint32_t>(strlen(path)), path};
    wxscInsertHref(doc, href, &p);
    return 0;
}

int32_t wxscPostProcessAncestorHrefs(wxcaDocT *doc)
{
    char path[kTextMax];
    if (!doc) return -1;
    // Cleared before anything is examined, so that any failure below leaves the ancestors marked
    // incomplete.
    wxscSetAncestorsComplete(doc, 0);
    const int32_t holder = wxscLocateSyntaxTreeNode(0, tAncestorAclHref);
    int32_t h = holder < 0 ? -1 : x_ChildOf(holder, tBareHref);
    if (h < 0 || !x_ResourcePath(path, sizeof path)) return -1;
    wxtx walk{static_cast<uint32_t>(strlen(path)), path};
    // Worked out from the full path, before walk is handed by address to the inserts below.
    const uint32_t expected = wxscCalculateExpectedNumOfAncestors(&walk);
    wxscResetAncestorHrefs(doc);
    uint32_t seen = 0;
    for (; h >= 0; h = wxscSyntaxTree[h].nextSibling) {
        if (wxscSyntaxTree[h].type != tBareHref) break;
        char text[kTextMax];
        if (!x_ChildText(h, text, sizeof text) || !x_UsableHref(text)) return -1;
        seen += wxscInsertAncestorHref(doc, text, &walk);
    }
    // Complete only with one reference per ancestor, ending at the root.
    if (seen != expected || walk.len != 1 || walk.ptr[0] != '/') return -1;
    wxscSetAncestorsComplete(doc, 1);
    return 0;
}

// Counts the entries in a first pass and fills them in a second. The list is handed to the
// document only when every entry was understood, since leaving out a deny would widen access.
int32_t wxscPostProcessAcl(wxcaDocT *doc)
{
    const int32_t acl = wxscLocateSyntaxTreeNode(0, tAcl);
    if (!doc || !doc->memCtx || acl < 0) return -1;
    int32_t n = 0;
    for (int32_t c = wxscSyntaxTree[acl].firstChild; c >= 0; c = wxscSyntaxTree[c].nextSibling) {
        // Any child that is not an entry refuses the whole list. An element without children is
        // valid and gives a list of no entries.
        if (wxscSyntaxTree[c].type != tAce) return -1;
        ++n;
    }
    auto *rec = static_cast<wxscParsedAclT *>(
        wxmmMallocF(doc->memCtx, static_cast<int32_t>(sizeof(wxscParsedAclT)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!rec) return -1;
    if (n > 0) {
        rec->entries = static_cast<wxscAceT *>(wxmmMallocF(
            doc->memCtx, static_cast<int32_t>(static_cast<size_t>(n) * sizeof(wxscAceT)), &initValZero_wxmmg, WXMM_COMMENT));
        if (!rec->entries) {
            wxmmFreeF(rec, WXMM_COMMENT);
            return -1;
        }
    }
    int ok = 1;
    int32_t k = 0;
    for (int32_t c = wxscSyntaxTree[acl].firstChild; c >= 0 && ok; c = wxscSyntaxTree[c].nextSibling, ++k) {
        wxscAceT &ace = rec->entries[k];
        const int32_t pr = wxscSyntaxTree[c].firstChild;
        const int32_t f = pr >= 0 && wxscSyntaxTree[pr].type == tPrincipal ? wxscSyntaxTree[pr].firstChild : -1;
        char name[kTextMax];
        if (f >= 0 && wxscSyntaxTree[f].type == tHref && x_ChildText(f, name, sizeof name)) {
            const size_t len = strlen(name);
            ace.principal = static_cast<char *>(wxmmMallocF(doc->memCtx, static_cast<int32_t>(len + 1), nullptr, WXMM_COMMENT));
            if (!ace.principal) {
                ok = 0;
                break;
            }
            memcpy(ace.principal, name, len + 1);
            // Kept with the entry, so that the name need not be hashed again to find its bucket.
            ace.slot = wxscUGSlot(name);
        } else if (f >= 0 && wxscSyntaxTree[f].type == tProperty && wxscSyntaxTree[f].firstChild >= 0 &&
                   (wxscSyntaxTree[wxscSyntaxTree[f].firstChild].type == tAll ||
                    wxscSyntaxTree[wxscSyntaxTree[f].firstChild].type == tOwner)) {
            // These two have no name: principal stays null and a reserved slot value says which
            // one is meant.
            ace.slot = wxscSyntaxTree[wxscSyntaxTree[f].firstChild].type == tAll ? wxscAceAll : wxscAceOwner;
        } else {
            ok = 0;
            break;
        }
        // pr is a valid index here, because both accepted branches above required f, which is only
        // set below a principal.
        const int32_t gd = wxscSyntaxTree[pr].nextSibling;
        if (gd < 0 || (wxscSyntaxTree[gd].type != tGrant && wxscSyntaxTree[gd].type != tDeny)) {
            ok = 0;
            break;
        }
        // Each deny bit sits one above its grant bit. Read is 1 granted and 2 denied, resolve 4
        // and 8, and all gives 5 or 10.
        const uint32_t shift = wxscSyntaxTree[gd].type == tDeny ? 1 : 0;
        for (int32_t p = wxscSyntaxTree[gd].firstChild; p >= 0; p = wxscSyntaxTree[p].nextSibling) {
            const int32_t what = wxscSyntaxTree[p].firstChild;
            if (wxscSyntaxTree[p].type != tPrivilege || what < 0) {
                // This break leaves the privileges only; the cleared ok then ends the loop over
                // the entries.
                ok = 0;
                break;
            }
            const int32_t t = wxscSyntaxTree[what].type;
            if (t == tAll) ace.bits |= (1u | 4u) << shift;
            else if (t == tRead || t == tReadContents) ace.bits |= 1u << shift;
            else if (t == tResolved || t == tResolve) ace.bits |= 4u << shift;
        }
    }
    if (!ok) {
        // The array was zero-filled, so entries that were never reached have a null principal and
        // are passed over.
        for (int32_t i = 0; i < n; ++i)
            if (rec->entries[i].principal) wxmmFreeF(rec->entries[i].principal, WXMM_COMMENT);
        if (rec->entries) wxmmFreeF(rec->entries, WXMM_COMMENT);
        wxmmFreeF(rec, WXMM_COMMENT);
        wxscSetDocFetch(doc, 0);
        return -1;
    }
    rec->numEntries = n;
    wxscSetParsedACL(doc, rec);
    return 0;
}
}  // namespace

// Reads one reply and stores the fact its fetch asked for. A negative result means it was not
// obtained; otherwise the value comes from the post-processor, for memberships the number of
// groups.
int32_t wxscResponsePostProcessing(const wxscfFetcherT *f, const char *body, uint32_t len)
{
    if (!f || !wxscParserTransMatrix) return -1;
    // Refused here because the default case below takes every remaining kind for an access list.
    if (f->kind > wxscFetchAcl) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, f->kind, wxdgasrtEnd);
        return -1;
    }
    // One NUL-terminated copy of the reply.
    char *copy = static_cast<char *>(wxmmMallocF(wxscParserCtx, static_cast<int32_t>(len + 1), nullptr, WXMM_COMMENT));
    if (!copy) return -1;
    if (len) memcpy(copy, body, len);
    // The search for the start of the document uses strstr and strlen, which need the terminator;
    // a NUL inside the reply therefore ends the reading there.
    copy[len] = '\0';
    int32_t rc = -1;
    uint32_t rangeLen = static_cast<uint32_t>(strlen(copy));
    const char *range = wxscParserGetResponseRange(copy, &rangeLen);
    if (range) {
        const int32_t lex = wxscParserLexicalAnalysis(range, rangeLen);
        const int32_t tree = lex < 0 ? 0 : wxscParserBuildSyntaxTree();
        if (lex < 0) {
            wxlgReport_Inform(14250, wxlgModSecurecaching, wxlgSevWarning);
        } else if (tree < 0) {
            wxlgReport_Inform(14251, wxlgModSecurecaching, wxlgSevWarning, tree);
        } else {
            switch (f->kind) {
            case wxscFetchVerifier: rc = wxscPostProcessPasswdVerifier(f->principal); break;
            case wxscFetchMemberships: rc = wxscPostProcessGroupMembershipInfo(f->principal); break;
            case wxscFetchAclHref: rc = wxscPostProcessAclHref(f->doc); break;
            case wxscFetchAncestorHrefs: rc = wxscPostProcessAncestorHrefs(f->doc); break;
            case wxscFetchAllHrefs:
                rc = wxscPostProcessAclHref(f->doc);
                // The ancestors are read only when the resource's own reference was stored, so
                // success means that both were.
                if (rc >= 0) rc = wxscPostProcessAncestorHrefs(f->doc);
                break;
            default: rc = wxscPostProcessAcl(f->doc); break;
            }
            if (rc < 0) wxlgReport_Inform(14252, wxlgModSecurecaching, wxlgSevWarning);
        }
    }
    // Tokens and nodes point into this copy, so it is freed after the post-processing and their
    // texts must not be read from here on.
    wxmmFreeF(copy, WXMM_COMMENT);
    return rc;
}
