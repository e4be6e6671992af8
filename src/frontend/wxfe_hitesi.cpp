// Pages assembled on the NetUser threads: which fresh hits of a page with
// markup the hit road assembles where it read them, and the switch that
// turns this off.
//
// The road runs page assembly's own walk over the stored tree, with the
// fragment operations of the store's reader calls (wxfe_esi.cpp).  It
// takes only the pages whose walk cannot end in anything but the whole
// page or a wait: every node literal text, removed text or an include of
// a plain path, so that no variable, expression, request header, body,
// exception or invalidation is met; a fragment that is not fresh in the
// store makes the walk wait, and the road then hands the request to the
// fiber before a byte is written, which assembles it as always.
#include "wxfe.h"

#include <cstring>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "esi/ppc.h"
#include "logging/wxlg.h"
#include "string/wxstr.h"

namespace {
// The longest include path the road takes: far below the longest URI a
// fragment request may have, so that building its request never refuses it.
constexpr int32_t kPathMax = 256;

// Whether an include's src is one plain path: literal pieces only, which
// read as a path that starts with one '/' and holds no byte that refuses
// a URL.  The text of a piece is read where it lies when it is all inline
// (a short literal always is), else from a copy.
bool x_PlainPath(const PPC_TagInfoBlock *pieces)
{
    char room[kPathMax];
    char first[2] = {0, 0};
    int32_t len = 0;
    for (const PPC_TagInfoBlock *p = pieces; p; p = p->u.piece.next) {
        if (p->kind != PPC_TAG_VARSTRING || p->u.piece.kind != PPC_VS_TEXT) return false;
        const QuenStr *q = p->u.piece.text;
        const int32_t n = q ? QuenStr_Length(q) : 0;
        if (n <= 0) continue;
        if (len + n >= kPathMax) return false;
        const char *t = room;
        if (!q->pOverflow && n <= q->inlineCap) t = QuenStr_InlineText(q);
        else QuenStr_CopyToBuffer(room, q, static_cast<uint32_t>(n) + 1);
        for (int32_t i = 0; i < n; ++i) {
            const char c = t[i];
            if (c == '\r' || c == '\n' || c == '\0') return false;
            if (len + i < 2) first[len + i] = c;
        }
        len += n;
    }
    return len >= 1 && first[0] == '/' && first[1] != '/';
}

// Whether an include is one the road fetches nothing for but its lookup:
// a GET of a plain path, without headers, body or response headers.  Its
// alt and onerror come into play only when the include fails, and a
// redirect it follows only for a fragment stored as one, neither of which
// the road's lookup takes.
bool x_PlainInclude(const PPC_TagInfoBlock *n)
{
    const PPC_LoadBody &l = n->u.load;
    return !l.respHeader && l.method != 2 && !l.reqHeaders && !l.reqBody && x_PlainPath(l.src);
}
}  // namespace

int wxfeEsiRoadOn(void)
{
    // On unless switched off (MARLPOST_ESI_ROAD=0): the tests that compare
    // both roads for assembled pages run the fiber's so.
    static const int on = wxfeEnvSwitchOn("MARLPOST_ESI_ROAD");
    return on;
}

int wxfeEsiRoadTree(const PPC_TagInfoBlock *root, int32_t depth, int32_t depthMax)
{
    if (!root || root->kind != PPC_TAG_TEMPLATE || root->u.tmpl.firstInv) return 0;
    for (const PPC_TagInfoBlock *n = root->u.tmpl.body; n; n = n->next) {
        switch (n->kind) {
        case PPC_TAG_PLAINDATA:
        case PPC_TAG_REMOVE: break;
        case PPC_TAG_INCLUDE:
            // An include of a template that deep raises the depth's
            // exception instead of being looked up.
            if (depth >= depthMax || !x_PlainInclude(n)) return 0;
            break;
        default: return 0;
        }
    }
    return 1;
}

int32_t wxfeEsiDepthMax(const wxfeReqT *req)
{
    const XMLCfg_EsiT *esi = req->siteCfg && req->siteCfg->esi ? req->siteCfg->esi : globalCfg.globalEsi;
    if (esi && esi->includeDepthMax) return static_cast<int32_t>(esi->includeDepthMax);
    return static_cast<int32_t>(globalCfg.maxEsiIncludeDepth ? globalCfg.maxEsiIncludeDepth : 3);
}

int wxfeEsiRoadTakes(const wxfeCtxT *ctx)
{
    if (!wxfeEsiRoadOn() || !wxfeIsEsiDocument(ctx)) return 0;
    // The walk's reports at these levels would be made twice for a page
    // the road hands over after its walk began: such pages are the fiber's.
    if (wxlgReportWanted(wxlgModEsi, wxlgSevTrace) || wxlgReportWanted(wxlgModEsi, wxlgSevDebug)) return 0;
    const wxcaDocBufListT *l = ctx->req.pLocalBufferList;
    const PPC_TreeStore *store = l->pTagStore;
    if (!store || !store->templateRoot || !wxesHasEsiMarkup(l->featureMask)) return 0;
    if (!wxfeEsiRoadTree(store->templateRoot, 1, wxfeEsiDepthMax(&ctx->req))) return 0;
    // A page whose markup is left to a surrogate further down, or that
    // nobody on the way can process, is answered as the fiber answers it.
    return wxfeEsiNegotiate(ctx) == wxesFmHere ? 1 : 0;
}
