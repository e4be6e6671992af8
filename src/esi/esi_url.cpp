// Fragment URLs from the pieces of an include's src or alt: the template's
// text as written, request data percent-encoded where it lands.
//
// The template (origin content) decides where a fragment comes from; the
// request may only fill in path and query.  So a variable that would sit
// in the scheme or the authority, or that would turn a leading segment
// into a scheme, refuses the whole URL rather than letting a client steer
// the cache to another host or port.
#include <cstring>

#include "esi_int.h"
#include "logging/wxlg.h"
#include "string/wxstr.h"

namespace {

// Where the next byte of the URL lands.
enum : int32_t {
    X_START = 0,      // nothing yet, or inside the first segment (could still be a scheme)
    X_SLASH1 = 1,     // one '/' at the very start
    X_SCHEME = 2,     // after "scheme:"
    X_SCHEME_S = 3,   // after "scheme:/"
    X_AUTHORITY = 4,  // after "//": host and port
    X_PATH = 5,
    X_QUERY = 6,
    X_FRAGMENT = 7
};

struct x_Out {
    wxmmCtx *memCtx;
    char    *data;
    uint32_t len, cap;
    char    *room;      // the caller's buffer the text starts in, or null
};

// Room for n more bytes and a NUL.  A text that outgrows the caller's
// buffer moves into memCtx.
int x_Reserve(x_Out *o, uint32_t n)
{
    if (o->len + n + 1 > o->cap) {
        uint32_t cap = o->cap ? o->cap : 256;
        while (cap < o->len + n + 1) cap *= 2;
        char *d = nullptr;
        if (o->data && o->data != o->room) {
            d = static_cast<char *>(wxmmReallocF(o->data, static_cast<int32_t>(cap), WXMM_COMMENT));
        } else {
            d = static_cast<char *>(wxmmMallocF(o->memCtx, static_cast<int32_t>(cap), nullptr, WXMM_COMMENT));
            if (d && o->data && o->len) memcpy(d, o->data, o->len);
        }
        if (!d) return 3;
        o->data = d;
        o->cap = cap;
    }
    return 0;
}

int x_Put(x_Out *o, const char *b, uint32_t n)
{
    if (x_Reserve(o, n)) return 3;
    memcpy(o->data + o->len, b, n);
    o->len += n;
    o->data[o->len] = '\0';
    return 0;
}

bool x_Unreserved(unsigned char c) { return g_isalnum_wxstr[c] || c == '-' || c == '.' || c == '_' || c == '~'; }

bool x_HexAt(const char *v, int32_t i, int32_t len)
{
    return i + 2 < len && g_isxdigit_wxstr[static_cast<unsigned char>(v[i + 1])] &&
           g_isxdigit_wxstr[static_cast<unsigned char>(v[i + 2])];
}

// A value as received keeps its complete %XX escapes and the characters a
// query may hold; a decoded value is encoded but for unreserved bytes.
int x_PutValue(x_Out *o, const char *v, int32_t len, int inQuery, int asReceived)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (int32_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        bool keep = x_Unreserved(c);
        if (!keep && asReceived && inQuery)
            keep = (c == '%' && x_HexAt(v, i, len)) ||
                   (c != '%' && c != '#' && strchr("!$&'()*+,;=:@/?", c) != nullptr);
        if (keep) {
            if (x_Put(o, reinterpret_cast<const char *>(&c), 1)) return 3;
        } else {
            const char enc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
            if (x_Put(o, enc, 3)) return 3;
        }
    }
    return 0;
}

// Moves the state over one byte of the template's own text; 9 when the
// byte would make request data part of the scheme.
int x_Step(int32_t *st, int *varInSegment, unsigned char c)
{
    switch (*st) {
    case X_START:
        if (c == ':') {
            if (*varInSegment) return 9;
            *st = X_SCHEME;
        } else if (c == '/') *st = *varInSegment ? X_PATH : X_SLASH1;
        else if (c == '?') *st = X_QUERY;
        else if (c == '#') *st = X_FRAGMENT;
        return 0;
    case X_SLASH1: *st = c == '/' ? X_AUTHORITY : c == '?' ? X_QUERY : c == '#' ? X_FRAGMENT : X_PATH; return 0;
    case X_SCHEME: *st = c == '/' ? X_SCHEME_S : c == '?' ? X_QUERY : c == '#' ? X_FRAGMENT : X_PATH; return 0;
    case X_SCHEME_S: *st = c == '/' ? X_AUTHORITY : c == '?' ? X_QUERY : c == '#' ? X_FRAGMENT : X_PATH; return 0;
    case X_AUTHORITY:
    case X_PATH:
        if (c == '/' && *st == X_AUTHORITY) *st = X_PATH;
        else if (c == '?') *st = X_QUERY;
        else if (c == '#') *st = X_FRAGMENT;
        return 0;
    case X_QUERY:
        if (c == '#') *st = X_FRAGMENT;
        return 0;
    default: return 0;
    }
}

int x_Refuse(int why)
{
    wxlgReport_Inform(11998, wxlgModEsi, wxlgSevWarning, why);
    return 9;
}
}  // namespace

int PPC_ExpandFragmentURL(const PPC_VarScope *scope, const PPC_TagInfoBlock *pieces, wxmmCtx *memCtx, wxtx *out)
{
    return PPC_ExpandFragmentURLIn(scope, pieces, memCtx, nullptr, 0, out);
}

int PPC_ExpandFragmentURLIn(const PPC_VarScope *scope, const PPC_TagInfoBlock *pieces, wxmmCtx *memCtx, char *room,
                            uint32_t roomLen, wxtx *out)
{
    *out = wxtx{0, nullptr};
    x_Out o = {memCtx, room && roomLen ? room : nullptr, 0, room && roomLen ? roomLen : 0, room && roomLen ? room : nullptr};
    int32_t st = X_START;
    int varInSegment = 0;
    if (x_Put(&o, "", 0)) return 3;
    for (const PPC_TagInfoBlock *p = pieces; p; p = p->u.piece.next) {
        const PPC_PieceBody &b = p->u.piece;
        if (b.kind == PPC_VS_TEXT) {
            const int32_t n = b.text ? QuenStr_Length(b.text) : 0;
            if (n <= 0) continue;
            // Copied straight into the URL, then checked where it landed.
            const uint32_t at = o.len;
            if (x_Put(&o, "", 0) || x_Reserve(&o, static_cast<uint32_t>(n))) return 3;
            QuenStr_CopyToBuffer(o.data + at, b.text, static_cast<uint32_t>(n) + 1);
            o.len = at + static_cast<uint32_t>(n);
            for (uint32_t i = at; i < o.len; ++i) {
                const unsigned char c = static_cast<unsigned char>(o.data[i]);
                // Every byte that refuses or moves the state is '?' or
                // below, but for the one after "/" or a scheme.
                if (c > '?' && st != X_SLASH1 && st != X_SCHEME && st != X_SCHEME_S) continue;
                if (c == '\r' || c == '\n' || c == 0) return x_Refuse(1);
                if (x_Step(&st, &varInSegment, c) != 0) return x_Refuse(2);
            }
            continue;
        }
        if (b.kind != PPC_VS_VARIABLE) continue;
        if (st == X_SLASH1) st = X_PATH;
        if (st == X_SCHEME || st == X_SCHEME_S || st == X_AUTHORITY) return x_Refuse(2);
        const char *v = nullptr;
        int32_t len = 0;
        PPC_VariableLookUp(scope->req, scope->envs, b.var, &v, &len, memCtx);
        if (!v || len <= 0) continue;
        for (int32_t i = 0; i < len; ++i)
            if (v[i] == '\r' || v[i] == '\n' || v[i] == '\0') return x_Refuse(1);
        const int inQuery = st == X_QUERY || st == X_FRAGMENT;
        if (!inQuery) {
            // A segment of dots would climb the template's path.
            int32_t dots = 0;
            while (dots < len && v[dots] == '.') ++dots;
            if (dots == len) return x_Refuse(3);
        }
        const int32_t code = b.var->u.var.code;
        const int asReceived = code == PPC_VAR_QUERY_STRING_ENCODED ||
                               ((code == PPC_VAR_QUERY_STRING) && !(b.var->u.var.key && b.var->u.var.key[0]));
        if (x_PutValue(&o, v, len, inQuery, asReceived)) return 3;
        if (st == X_START) varInSegment = 1;
    }
    *out = wxtx{o.len, o.data};
    return 0;
}

int PPC_ExpandHeaderLines(const PPC_VarScope *scope, const PPC_TagInfoBlock *pieces, wxmmCtx *memCtx, wxtx *out)
{
    *out = wxtx{0, nullptr};
    x_Out o = {memCtx, nullptr, 0, 0, nullptr};
    if (x_Put(&o, "", 0)) return 3;
    for (const PPC_TagInfoBlock *p = pieces; p; p = p->u.piece.next) {
        const PPC_PieceBody &b = p->u.piece;
        const char *v = nullptr;
        int32_t len = 0;
        if (b.kind == PPC_VS_LINE_END) {
            if (x_Put(&o, "\r\n", 2)) return 3;
            continue;
        }
        if (b.kind == PPC_VS_TEXT) {
            len = b.text ? QuenStr_Length(b.text) : 0;
            if (len <= 0) continue;
            const uint32_t at = o.len;
            if (x_Reserve(&o, static_cast<uint32_t>(len))) return 3;
            QuenStr_CopyToBuffer(o.data + at, b.text, static_cast<uint32_t>(len) + 1);
            v = o.data + at;
        } else if (b.var && b.var->u.var.code == PPC_VAR_TAVRIN_AUTH_TOKEN) {
            if (!scope->authToken) continue;
            v = scope->authToken;
            len = static_cast<int32_t>(strlen(v));
        } else {
            PPC_VariableLookUp(scope->req, scope->envs, b.var, &v, &len, memCtx);
            if (!v || len <= 0) continue;
        }
        // A line break inside a value would start a header of the
        // request's choosing.
        for (int32_t i = 0; i < len; ++i)
            if (v[i] == '\r' || v[i] == '\n' || v[i] == '\0') return x_Refuse(1);
        if (b.kind == PPC_VS_TEXT) o.len += static_cast<uint32_t>(len);
        else if (x_Put(&o, v, static_cast<uint32_t>(len))) return 3;
    }
    if (o.data) o.data[o.len] = '\0';
    *out = wxtx{o.len, o.data};
    return 0;
}
