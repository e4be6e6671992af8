// The token walk: a header value split into names with optional "="
// values, separated by ',' or ';' or blanks, with quoted texts and
// parenthesised comments kept whole.
#include "wxht_int.h"

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace {
int x_Blank(uint8_t c) { return g_isspace_wxstr[c] != 0 || c == ' ' || c == '\t'; }

// The index just after the ')' matching the '(' at i, or 0 when it has none.
uint32_t x_SkipComment(const char *p, uint32_t n, uint32_t i)
{
    uint32_t depth = 0;
    for (; i < n; ++i) {
        if (p[i] == '(') ++depth;
        else if (p[i] == ')' && --depth == 0) return i + 1;
    }
    return 0;
}
}  // namespace

int wxhthdrTokenize(wxmmCtx *ctx, const wxtx *value, int raw, wxhthdrTokenT **out)
{
    *out = nullptr;
    wxhthdrTokenT *tail = nullptr;
    const char *p = value->ptr;
    const uint32_t n = wxtxIsMissing(value) ? 0 : value->len;
    uint32_t i = 0, lastEnd = 0;
    uint8_t pending = 0;
    int expect = 0, seen = 0;
    for (;;) {
        while (i < n) {
            uint8_t c = static_cast<uint8_t>(p[i]);
            if (x_Blank(c)) {
                ++i;
                continue;
            }
            if (!seen) {
                seen = 1;
                if (c == ',' || c == ';') {
                    pending = c;
                    ++i;
                    continue;
                }
            }
            if (expect && (c == ',' || c == ';')) {
                expect = 0;
                pending = c;
                ++i;
                continue;
            }
            if (c == ',') {
                pending = ',';
                ++i;
                continue;
            }
            if (c == ';') {
                if (!pending) pending = ';';
                ++i;
                continue;
            }
            if (c == '=' && !pending) {
                expect = 1;
                ++i;
                continue;
            }
            break;
        }
        if (i >= n) return wxhtOK;
        const int isValue = expect && tail;
        uint32_t ts, te;    // the token's text
        uint8_t endCh = 0;  // what ended it: ',', ';', '=' or 0
        if (p[i] == '"') {
            uint32_t q = i + 1;
            while (q < n && !(p[q] == '"' && p[q - 1] != '\\')) ++q;
            if (q >= n) return wxhtInvalid;
            ts = i + 1;
            te = q;
            i = q + 1;
        } else {
            ts = i;
            while (i < n) {
                char c = p[i];
                if (!raw && c == '(') {
                    uint32_t e = x_SkipComment(p, n, i);
                    if (!e) return wxhtInvalid;
                    i = e;
                    continue;
                }
                if (!raw && c == ')') return wxhtInvalid;
                if (x_Blank(static_cast<uint8_t>(c)) || c == ',' || c == ';') break;
                if (!isValue && c == '=' && i != ts && i != n - 1 && p[i + 1] != '=') break;
                ++i;
            }
            te = i;
            if (i < n && (p[i] == ',' || p[i] == ';' || p[i] == '=')) endCh = static_cast<uint8_t>(p[i++]);
        }
        wxtx text = {te - ts, const_cast<char *>(p + ts)};
        if (isValue) {
            tail->value = text;
            tail->rawLen = i - tail->rawStart;
            expect = 0;
            pending = (endCh == ',' || endCh == ';') ? endCh : 0;
        } else {
            wxhthdrTokenT *t = static_cast<wxhthdrTokenT *>(
                wxmmMallocF(ctx, sizeof(wxhthdrTokenT), &initValZero_wxmmg, WXMM_COMMENT));
            t->rawStart = lastEnd;
            t->rawLen = i - lastEnd;
            t->name = text;
            t->value = wxtx{0, nullptr};   // no '=' part
            t->delim = pending;
            if (tail) tail->next = t;
            else *out = t;
            tail = t;
            expect = endCh == '=';
            pending = (endCh == ',' || endCh == ';') ? endCh : 0;
        }
        lastEnd = i;
    }
}

int wxhthdrGetFirstToken(wxhthdrListT *list, wxhthdrItemT *item, wxhthdrTokenT **out)
{
    if (out) *out = nullptr;
    if (item->flags & WXHT_ITEM_RETOKEN) {
        wxhthdrTokenT *first = nullptr;
        int r = wxhthdrTokenize(list->memCtx, &item->value, wxhthdrParseRawMode(item), &first);
        item->tokens = first;
        if (r != wxhtOK) {
            if (!wxhtQuietParse) wxlgReport_Inform(12411, wxlgModHttp, wxlgSevError, wxlgGetIPStr());
            return wxhtInvalid;
        }
        item->flags &= ~WXHT_ITEM_RETOKEN;
    }
    if (out) *out = item->tokens;
    return wxhtOK;
}

// ---- Connection ----------------------------------------------------------

uint32_t wxhthdrConnectionTokens(const wxhthdrListT *list)
{
    uint32_t seen = 0;
    if (!list) return 0;
    // Read from the value text alone: a stored response record is read by
    // several threads at once and is given no tokens of its own.
    for (const wxhthdrItemT *it = list->head; it; it = it->next) {
        if (it->type != wxhtH_Connection || (it->flags & WXHT_ITEM_DISABLED)) continue;
        seen |= WXHT_CONN_SEEN;
        const char *p = it->value.ptr;
        const uint32_t n = wxtxIsMissing(&it->value) || !p ? 0 : it->value.len;
        uint32_t i = 0;
        while (i < n) {
            while (i < n && (x_Blank(static_cast<uint8_t>(p[i])) || p[i] == ',')) ++i;
            const uint32_t at = i;
            while (i < n && p[i] != ',') ++i;
            // An option is a whole token: "closed" or "keep-alived" is
            // another option, which names neither.
            uint32_t end = i;
            while (end > at && x_Blank(static_cast<uint8_t>(p[end - 1]))) --end;
            const uint32_t len = end - at;
            if (len == 5 && wxstrciEqualF(p + at, 5, "close", 5)) seen |= WXHT_CONN_CLOSE;
            else if (len == 10 && wxstrciEqualF(p + at, 10, "Keep-Alive", 10)) seen |= WXHT_CONN_KEEP_ALIVE;
        }
    }
    return seen;
}

int wxhtConnectionPersists(uint32_t tokens, int http11)
{
    // A close anywhere in the list is final; Keep-Alive asks for what
    // HTTP/1.1 does by itself and counts only below it.
    if (tokens & WXHT_CONN_CLOSE) return 0;
    return http11 || (tokens & WXHT_CONN_KEEP_ALIVE) ? 1 : 0;
}
