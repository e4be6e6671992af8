// The product's older cache tags and session parameters in links: a page
// marked for them is scanned once for URL attributes that carry a
// configured session parameter, hidden form fields named after one, and
// ZIVIDUVEVEZ comments with default text; the result is a flat chain of
// plain-data and session entries that is written out per request with the
// client's own session values.
#include <algorithm>
#include <cstring>

#include "config/xmlcfg.h"
#include "esi_int.h"
#include "logging/wxlg.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

namespace {

struct x_Pair { const char *tag; const char *attr; int kind; };
enum { x_Url = 0, x_OldTag = 1, x_InputType = 2, x_InputName = 3, x_InputValue = 4 };
const x_Pair ppc_tags[] = {
    {"a", "href", x_Url}, {"img", "src", x_Url}, {"img", "href", x_Url}, {"body", "background", x_Url},
    {"frame", "src", x_Url}, {"iframe", "src", x_Url}, {"fig", "src", x_Url}, {"overlay", "src", x_Url},
    {"applet", "code", x_Url}, {"script", "src", x_Url}, {"embed", "src", x_Url}, {"bgsound", "src", x_Url},
    {"area", "href", x_Url}, {"img", "lowsrc", x_Url}, {"input", "src", x_Url}, {"layer", "src", x_Url},
    {"table", "background", x_Url}, {"th", "background", x_Url}, {"td", "background", x_Url},
    {"!--", "ZIVIDUVEVEZ", x_OldTag}, {"input", "type", x_InputType}, {"input", "name", x_InputName},
    {"input", "value", x_InputValue}, {"", "", -1}};

struct x_Match {
    int32_t start, len;
    uint8_t form;                       // 1 older tag (text), 0 link or form field (URL form)
    const XMLCfg_SessionDefT *def;
};

// What the scan has read of the current tag: its name and the name of
// the attribute whose value is being read (at most 127 bytes each), and
// the quote that opened that value.  Cleared before and after every
// scan.  One per thread: a scan runs on one thread from start to end.
struct x_MatchedState {
    char tag[128];
    char attr[128];
    int  quote;
};
thread_local x_MatchedState gMatched_state;
// The memory the chain goes into (it lives as long as the document) and
// the memory of the matches (freed when the scan's chain is built).
thread_local wxmmCtx *wxwtParseResultMemCtx = nullptr;
thread_local wxmmCtx *wxwtParseSessionMemCtx = nullptr;

struct x_Scan {
    const PPC_Input *in;
    int32_t end;
    int32_t off;
    int32_t maxUri;
    const PPC_SessionSet *sessions;
    x_Match *m;
    int32_t n, cap;
    char *buf;                          // MAXURISIZE bytes for values
};

inline int x_B(const x_Scan &s, int32_t i) { return i < s.end ? PPC_InputByte(s.in, i) : 0; }
inline bool x_Sp(int c) { return c != 0 && g_isspace_wxstr[c] != 0; }

void x_Add(x_Scan &s, int32_t start, int32_t len, uint8_t form, const XMLCfg_SessionDefT *def)
{
    if (s.n == s.cap) {
        const int32_t cap = s.cap ? s.cap * 2 : 8;
        auto *n = static_cast<x_Match *>(wxmmMallocF(wxwtParseSessionMemCtx, cap * static_cast<int32_t>(sizeof(x_Match)), nullptr, WXMM_COMMENT));
        for (int32_t i = 0; i < s.n; i++) n[i] = s.m[i];
        if (s.m) wxmmFreeF(s.m, WXMM_COMMENT);
        s.m = n;
        s.cap = cap;
    }
    s.m[s.n++] = x_Match{start, len, form, def};
}

// A name: bytes up to white space, '>' or '='; kept when at most 127.
int32_t x_Name(x_Scan &s, char *out)
{
    int32_t n = 0;
    for (int c; (c = x_B(s, s.off)) != 0 && !x_Sp(c) && c != '>' && c != '='; s.off++) {
        if (n < 128) out[n] = static_cast<char>(c);
        n++;
    }
    if (n > 127) n = -1;   // too long: matches nothing
    else out[n] = 0;
    return n;
}

void x_SkipSp(x_Scan &s)
{
    while (x_Sp(x_B(s, s.off))) s.off++;
}

// Copies a value into the scan buffer; false when it does not fit.
bool x_Copy(x_Scan &s, int32_t start, int32_t len)
{
    if (len >= s.maxUri) return false;
    for (int32_t i = 0; i < len; i++) s.buf[i] = static_cast<char>(PPC_InputByte(s.in, start + i));
    s.buf[len] = 0;
    return true;
}

const x_Pair *x_FindPair(const char *tag, const char *attr)
{
    for (const x_Pair *p = ppc_tags; p->kind >= 0; p++)
        if (strcasecmp(p->tag, tag) == 0 && strcasecmp(p->attr, attr) == 0) return p;
    return nullptr;
}

struct x_Item { int32_t start, end; const XMLCfg_SessionDefT *def; };

// The session parameters found in one URL, sorted by start offset: the
// site's own definitions first, then the global ones.  Their count.
int32_t XMLCfg_REExtractSessions(char *text, int32_t len, x_Item *items, int32_t max, const PPC_SessionSet *sessions)
{
    int32_t n = 0;
    auto run = [&](XMLCfg_SessionDefT *const *defs, int32_t count, bool siteOnly) {
        for (int32_t i = 0; i < count && n < max; i++) {
            const XMLCfg_SessionDefT *d = defs[i];
            if (!d || (siteOnly && d->isGlobal) || !d->urlParamSpec || !d->urlParamSpec->re) continue;
            const uint32_t g = d->urlParamSpec->valueGroup;
            wxtx subject = {static_cast<uint32_t>(len), text};
            wxre *re = d->urlParamSpec->re;
            if (wxreExecute(re, &subject, static_cast<int32_t>(g + 1)) != 0 || g >= re->nFilled) continue;
            if (re->pMatch[g].rm_so < 0) continue;
            items[n++] = x_Item{static_cast<int32_t>(re->pMatch[g].rm_so), static_cast<int32_t>(re->pMatch[g].rm_eo), d};
        }
    };
    run(sessions->site, sessions->siteCount, true);
    run(sessions->global, sessions->globalCount, false);
    std::sort(items, items + n, [](const x_Item &a, const x_Item &b) { return a.start < b.start; });
    return n;
}

// The older cache tag from its session name on: default text, end comment.
bool x_OldTagAt(x_Scan &s, int32_t vstart, int32_t vlen)
{
    if (vlen > 127) return false;
    char name[128];
    for (int32_t i = 0; i < vlen; i++) name[i] = static_cast<char>(PPC_InputByte(s.in, vstart + i));
    name[vlen] = 0;
    while (x_B(s, s.off) != 0 && x_B(s, s.off) != '>') s.off++;
    if (x_B(s, s.off) == 0) return false;
    const int32_t text = ++s.off;
    while (x_B(s, s.off) != 0 && x_B(s, s.off) != '<') s.off++;
    if (x_B(s, s.off) == 0) return false;
    const int32_t tag = s.off;
    static const char kEnd[] = "<!-- MARLPOSTEND--";
    for (int32_t i = 0; i < 18; i++)
        if (x_B(s, tag + i) != static_cast<unsigned char>(kEnd[i])) return false;
    while (x_B(s, s.off) != 0 && x_B(s, s.off) != '>') s.off++;
    if (x_B(s, s.off) == 0 || s.off - tag + 1 > s.maxUri) return false;
    s.off++;
    const XMLCfg_SessionDefT *def = nullptr;
    if (!GetSession(name, vlen, 0, &def, s.sessions)) return false;
    x_Add(s, text, tag - text, 1, def);
    return true;
}

// One tag from the byte after '<'; false when the scan fails.
bool x_Tag(x_Scan &s)
{
    char *tag = gMatched_state.tag;
    char *attr = gMatched_state.attr;
    gMatched_state.quote = 0;
    x_SkipSp(s);
    const int32_t tagLen = x_Name(s, tag);
    bool done = tagLen <= 0, hidden = false;
    const XMLCfg_SessionDefT *nameDef = nullptr;
    int32_t valStart = -1, valLen = 0;
    for (;;) {
        x_SkipSp(s);
        int c = x_B(s, s.off);
        if (c == 0) return true;
        if (c == '>') {
            s.off++;
            return true;
        }
        const int32_t attrLen = x_Name(s, attr);
        if (x_B(s, s.off) == '=' && attrLen == 0 && x_B(s, s.off + 1) == 0) return true;
        x_SkipSp(s);
        if (x_B(s, s.off) != '=') {
            if (attrLen == 0) s.off++;   // a stray byte
            continue;
        }
        s.off++;
        x_SkipSp(s);
        c = x_B(s, s.off);
        int32_t vstart, vlen;
        if (c == '"' || c == '\'') {
            gMatched_state.quote = c;
            vstart = ++s.off;
            while (x_B(s, s.off) != 0 && x_B(s, s.off) != c && x_B(s, s.off) != '\n') s.off++;
            if (x_B(s, s.off) != c) {   // broken by a line feed: no value
                if (x_B(s, s.off) == '\n') s.off++;
                continue;
            }
            vlen = s.off - vstart;
            s.off++;
            gMatched_state.quote = 0;
        } else {
            vstart = s.off;
            while (x_B(s, s.off) != 0 && !x_Sp(x_B(s, s.off)) && x_B(s, s.off) != '>') s.off++;
            vlen = s.off - vstart;
        }
        if (done || attrLen <= 0 || vlen == 0) continue;
        const x_Pair *p = x_FindPair(tag, attr);
        if (!p) continue;
        switch (p->kind) {
        case x_Url: {
            if (!x_Copy(s, vstart, vlen)) return false;
            x_Item items[16];
            const int32_t n = XMLCfg_REExtractSessions(s.buf, vlen, items, 16, s.sessions);
            for (int32_t i = 0; i < n; i++)
                if (items[i].end > items[i].start)
                    x_Add(s, vstart + items[i].start, items[i].end - items[i].start, 0, items[i].def);
            done = true;
            break;
        }
        case x_InputType:
            if (!x_Copy(s, vstart, vlen)) return false;
            if (strcasecmp(s.buf, "hidden") == 0) {
                hidden = true;
                nameDef = nullptr;
                valStart = -1;
            } else {
                done = true;
            }
            break;
        case x_InputName:
            if (!hidden) {
                done = true;
                break;
            }
            if (!x_Copy(s, vstart, vlen)) return false;
            if (!getURLParameter(s.buf, &nameDef, s.sessions)) {
                done = true;
            } else if (valStart >= 0) {
                x_Add(s, valStart, valLen, 0, nameDef);
                done = true;
            }
            break;
        case x_InputValue:
            if (!hidden) done = true;
            else if (nameDef) {
                x_Add(s, vstart, vlen, 0, nameDef);
                done = true;
            } else {
                valStart = vstart;
                valLen = vlen;
            }
            break;
        default:   // the older cache tag
            return x_OldTagAt(s, vstart, vlen);
        }
    }
}

bool x_Find(const char *text, int32_t len, int by, const XMLCfg_SessionDefT *d)
{
    const char *v = by == 0 ? d->name
                    : by == 1 ? (d->urlParamSpec ? d->urlParamSpec->paramName : nullptr)
                              : (d->cookieName ? d->cookieName : d->name);
    return v && strlen(v) == static_cast<size_t>(len) && memcmp(v, text, static_cast<size_t>(len)) == 0;
}

}  // namespace

int GetSession(const char *text, int32_t len, int by, const XMLCfg_SessionDefT **out, const PPC_SessionSet *sessions)
{
    *out = nullptr;
    for (int32_t i = 0; i < sessions->siteCount; i++)
        if (sessions->site[i] && x_Find(text, len, by, sessions->site[i])) return (*out = sessions->site[i]), 1;
    for (int32_t i = 0; i < sessions->globalCount; i++)
        if (sessions->global[i] && x_Find(text, len, by, sessions->global[i])) return (*out = sessions->global[i]), 1;
    return 0;
}

int getURLParameter(const char *name, const XMLCfg_SessionDefT **out, const PPC_SessionSet *sessions)
{
    const int32_t len = static_cast<int32_t>(strlen(name));
    *out = nullptr;
    for (int32_t i = 0; i < sessions->siteCount; i++) {
        const XMLCfg_SessionDefT *d = sessions->site[i];
        if (d && !d->isGlobal && x_Find(name, len, 1, d)) return (*out = d), 1;
    }
    for (int32_t i = 0; i < sessions->globalCount; i++)
        if (sessions->global[i] && x_Find(name, len, 1, sessions->global[i])) return (*out = sessions->global[i]), 1;
    return 0;
}

namespace {

// The scan: the body read once for session parameters in links and form
// fields and for older cache tags, up to the scan's end.  The matches in
// body order (s->m, s->n); *err 0, or -1 when the scan failed (13400, no
// matches).
x_Match *PPC_RespFindUrl(x_Scan *s, int *err)
{
    s->buf = static_cast<char *>(wxmmMallocF(wxwtParseSessionMemCtx, s->maxUri, nullptr, WXMM_COMMENT));
    bool ok = true;
    while (ok && s->off < s->end) {
        if (x_B(*s, s->off) != '<') {
            s->off++;
            continue;
        }
        s->off++;
        ok = x_Tag(*s);
    }
    wxmmFreeF(s->buf, WXMM_COMMENT);
    s->buf = nullptr;
    *err = ok ? 0 : -1;
    if (ok) return s->m;
    wxlgReport_Inform(13400, wxlgModMarlposttag, wxlgSevError, s->off);
    if (s->m) wxmmFreeF(s->m, WXMM_COMMENT);
    s->m = nullptr;
    s->n = 0;
    return nullptr;
}

// The chain: plain text between the matches, one entry per chunk piece,
// and a session entry in place of each match.  0.
int PPC_GetTagInfoBlockBrigade(PPC_TreeStore *store, const PPC_Input *body, const x_Match *m, int32_t count,
                               wxmmCtx *memCtx)
{
    ppcParseT p;
    memset(&p, 0, sizeof p);
    p.store = store;
    p.bufferListWxmmCtx_x = memCtx;
    yyinit(&p.scan, body);
    ppcTreeStart(&p);
    auto plain = [&](int32_t a, int32_t b) {   // [a, b)
        while (a < b) {
            const PPC_Chunk &c = body->chunks[PPC_InputChunkAt(body, a)];
            const int32_t to = std::min(b, c.start + c.len);
            PPC_TagInfoBlock *n = anew(&p);
            memset(n, 0, sizeof *n);
            n->kind = PPC_TAG_PLAINDATA;
            n->u.plain.data = c.data + (a - c.start);
            n->u.plain.len = to - a;
            a = to;
        }
    };
    int32_t at = 0;
    for (int32_t i = 0; i < count; i++) {
        if (m[i].start < at) continue;   // overlapping matches keep the first
        plain(at, m[i].start);
        PPC_TagInfoBlock *n = anew(&p);
        memset(n, 0, sizeof *n);
        n->kind = m[i].form ? PPC_TAG_SESSION_TEXT : PPC_TAG_SESSION_URL;
        n->u.session.def = m[i].def;
        at = m[i].start + m[i].len;
    }
    plain(at, body->total);
    store->current = &store->first;
    return 0;
}

}  // namespace

int PPC_Parse(PPC_TreeStore *store, const PPC_Input *body, int32_t length, const PPC_SessionSet *sessions,
              wxmmCtx *memCtx)
{
    if (!body || body->count == 0) return -1;
    x_Scan s{};
    s.in = body;
    s.end = length < body->total ? length : body->total;
    s.sessions = sessions;
    memset(&gMatched_state, 0, sizeof gMatched_state);
    wxwtParseResultMemCtx = memCtx;
    wxwtParseSessionMemCtx = memCtx;
    s.maxUri = 3072;
    if (globalCfg.internal && globalCfg.internal->misc && globalCfg.internal->misc->maxUriSize > 0)
        s.maxUri = globalCfg.internal->misc->maxUriSize;
    int err = 0;
    x_Match *m = PPC_RespFindUrl(&s, &err);
    memset(&gMatched_state, 0, sizeof gMatched_state);
    int rc = -1;
    if (err == 0) {
        rc = PPC_GetTagInfoBlockBrigade(store, body, m, s.n, wxwtParseResultMemCtx);
        if (m) wxmmFreeF(m, WXMM_COMMENT);
    }
    wxwtParseResultMemCtx = nullptr;
    wxwtParseSessionMemCtx = nullptr;
    return rc;
}

int32_t PPC_WriteSessionValue(uint32_t kind, const char *value, int32_t len, char *out, int32_t size)
{
    static const char kHex[] = "0123456789ABCDEF";
    int32_t k = 0;
    auto put = [&](const char *t, int32_t n) {
        for (int32_t i = 0; i < n; i++) {
            if (out && k < size) out[k] = t[i];
            k++;
        }
    };
    for (int32_t i = 0; i < len; i++) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (kind == PPC_TAG_SESSION_TEXT) {
            switch (c) {
            case '&': put("&amp;", 5); break;
            case '<': put("&lt;", 4); break;
            case '>': put("&gt;", 4); break;
            case '"': put("&quot;", 6); break;
            case '\'': put("&#39;", 5); break;
            default: put(reinterpret_cast<const char *>(&c), 1); break;
            }
            continue;
        }
        // URL form: letters, digits, "-._~+" and complete %XX escapes stay.
        const bool escape = c == '%' && i + 2 < len && g_isxdigit_wxstr[static_cast<unsigned char>(value[i + 1])] &&
                            g_isxdigit_wxstr[static_cast<unsigned char>(value[i + 2])];
        if (g_isalnum_wxstr[c] || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || escape) {
            put(reinterpret_cast<const char *>(&c), 1);
        } else {
            const char enc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
            put(enc, 3);
        }
    }
    return out ? std::min(k, size) : k;
}
