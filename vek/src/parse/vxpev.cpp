// The pull parser's driver: one call, one step of the grammar, one event.
// The frames, the fatal state, positions, the comment and processing-
// instruction records, and the steps outside the document element (the
// XML declaration, misc items, the DTD subsets).
#include "vekparseint.h"

#include <cstring>

namespace {

bool x_sp(uint32_t c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }

bool x_sbSp(VezCtx *ctx, uint32_t c)
{
    const uint8_t *d = ctx->xctx->kw->delim;
    return c && (c == d[VEK_DL_SPACE] || c == d[VEK_DL_TAB] || c == d[VEK_DL_LF] || c == d[VEK_DL_CR]);
}

bool x_mbNameStart(VezCtx *ctx, uint32_t c)
{
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    int bad = 0;
    return VezParseU16NameStart(ctx, c, &bad) && !bad;
}

int32_t x_ok(VezCtx *ctx, uint32_t rc)
{
    if (rc) return VezParseEvFatal(ctx);
    return ctx->evCur->event;
}

}  // namespace

// ---- Frames ------------------------------------------------------------------------------------

uint32_t VezParseEvInit(VezCtx *ctx)
{
    if (!ctx) return VEZERR_NULL_ARG;
    if (!ctx->evBottom) {
        VezEvStack *f = static_cast<VezEvStack *>(VezMemAlloc(ctx->mem, VEZ_MT(EVSTACK), 1, 1));
        if (!f) return VezErrMsg(ctx, VEZERR_NO_MEMORY);
        f->prefixLen = 255;
        ctx->evBottom = f;
    }
    VezEvStack *b = ctx->evBottom;
    ctx->evCur = b;
    VezEvRekey(ctx);
    b->step = ctx->xctx->singleByte ? VEZ_STEP_DECL : VEZ_STEP_MB + VEZ_STEP_DECL;
    b->event = VEZ_EV_NONE;
    b->pending = 0;
    b->text = nullptr;
    b->piTarget = nullptr;
    b->attrSubEvent = 0;
    b->attrRecs = nullptr;
    ctx->evPartial = 0;
    VezEvClearEnds(ctx);
    ctx->evReadAfter = 0;
    ctx->evSigSaved = 0;
    // The data encoding is the toolkit context's for the whole parse: the
    // text scanners' short roads test it once here.
    ctx->evUtf8Data = !ctx->xctx->unicode && ctx->xctx->dataLid && VezUtf8Set(ctx->xctx->dataLid->csid) ? 1 : 0;
    // So are the settings a kept entity text is taken under: the parse's
    // flags and the load's caller buffer are set before this step, and a
    // new parse of the context comes here again.  A text in pieces fills
    // the caller's buffer: the pull parser then reads every entity text
    // through a source.
    ctx->evPlainOk = !ctx->xctx->singleByte && !ctx->validate && !ctx->noExpandCharRef && !(ctx->evBuf && ctx->evBufLen)
                         ? 1
                         : 0;
    ctx->evTextFlags = VezEntityTextFlags(ctx);
    ctx->evScratch = ctx->mem && (ctx->mem->mode & VEZ_MEM_SAX) ? ctx->mem : nullptr;
    ctx->evEntName = nullptr;
    ctx->evLight = 0;
    ctx->elemDepth = 0;
    ctx->evPullOptions |= VEZ_PULL_CTX;
    if (!ctx->evDeclBuf) {
        ctx->evDeclBuf = static_cast<char *>(VezMemAlloc(ctx->mem, VEZ_MT(ARRAY), VEZ_EV_DECLBUF, 1));
        if (!ctx->evDeclBuf) return VezErrMsg(ctx, VEZERR_NO_MEMORY);
    }
    return 0;
}

void VezParseEvPush(VezCtx *ctx)
{
    VezEvStack *cur = ctx->evCur;
    if (cur->down) {
        VezEvStack *f = cur->down;
        f->prefixLen = 255;
        f->nameLen = 0;
        f->textLen = 0;
        f->uriLen = 0;
        ctx->evCur = f;
        return;
    }
    VezEvStack *f = static_cast<VezEvStack *>(VezMemAlloc(ctx->mem, VEZ_MT(EVSTACK), 1, 1));
    f->up = cur;
    f->prefixLen = 255;
    cur->down = f;
    ctx->evCur = f;
}

uint32_t VezParseEvPop(VezCtx *ctx)
{
    if (!ctx->evCur || !ctx->evCur->up) return VezErrMsg(ctx, VEZERR_INTERNAL, "pull_stack underflow");
    ctx->evCur = ctx->evCur->up;
    return 0;
}

int32_t VezParseEvFatal(VezCtx *ctx)
{
    if (ctx && ctx->evCur) {
        ctx->evCur->step = VEZ_STEP_FATAL;
        ctx->evCur->event = VEZ_EV_ERROR;
    }
    return VEZ_EV_ERROR;
}

void VezParseEvForgetNodes(VezCtx *ctx)
{
    if (!ctx) return;
    for (VezEvStack *f = ctx->evBottom; f; f = f->down) {
        f->elem = nullptr;
        f->attrRecs = nullptr;
        f->attrSubEvent = 0;
        f->attrCount = f->attrIndex = 0;
    }
}

uint32_t VezParseEvComm(VezCtx *ctx, void *text)
{
    if (!ctx || !ctx->evCur) return VEZERR_NULL_ARG;
    ctx->evCur->text = text;
    ctx->evCur->event = ctx->evPartial ? VEZ_EV_COMMENT_PIECE : VEZ_EV_COMMENT;
    return 0;
}

uint32_t VezParseEvPI(VezCtx *ctx, void *target, void *data)
{
    if (!ctx || !ctx->evCur) return VEZERR_NULL_ARG;
    ctx->evCur->text = data;
    ctx->evCur->piTarget = target;
    ctx->evCur->event = ctx->evPartial ? VEZ_EV_PI_PIECE : VEZ_EV_PI;
    return 0;
}

// ---- Driver ------------------------------------------------------------------------------------

namespace {

// The step of any event (see VezParEvStep).
__attribute__((noinline)) int32_t x_step(VezCtx *ctx, uint32_t skip)
{
    VezEvStack *f = ctx->evCur;
    if (f->event == VEZ_EV_START_ELEM) {
        if ((ctx->evPullOptions & VEZ_PULL_ATTR_EVENTS) && !skip && f->attrCount && f->attrIndex < f->attrCount)
            return VezParseEvAttrNext(ctx);
        VezParseEvFreeAttrs(ctx);
    }
    // Whatever the previous event pointed into is released here; a
    // processing instruction's target outlives its data pieces.  (No
    // decoded block is given back: a pull parse reads each source into one
    // reused block, and block lists are kept only outside SAX and pull
    // mode, which a document context has from its load on.)
    if (f->event != VEZ_EV_PI_PIECE) VezMemScratchReset(ctx->mem);
    if (f->step == VEZ_STEP_MB + VEZ_STEP_ELEM) {
        // Content of UTF-16 input, most events of a document, is tested
        // before the dispatch of the other steps; the events around
        // references are taken before the general content step.
        if (f->event == VEZ_EV_ENT_START && ctx->evLight) return VezParseEvMultiLight(ctx);
        if (ctx->evEntityEnd && ctx->curSource && f->event != VEZ_EV_PI_PIECE && f->event != VEZ_EV_COMMENT_PIECE &&
            f->event != VEZ_EV_CDATA_PIECE)
            return VezParseEvMultiEntEnd(ctx);
        return VezParseEvMultiElem(ctx);
    }
    switch (f->step) {
    case VEZ_STEP_DECL: return VezParseEvDecl(ctx);
    case VEZ_STEP_MISC_DTD:
    case VEZ_STEP_MISC_ELEM:
    case VEZ_STEP_MISC_END: return VezParseEvMisc(ctx);
    case VEZ_STEP_INT_DTD:
    case VEZ_STEP_EXT_DTD: return VezParseEvDTD(ctx);
    case VEZ_STEP_ELEM: return VezParseEvElem(ctx);
    case VEZ_STEP_EMPTY_END: return VezParseEvEmptyEnd(ctx, 0);
    case VEZ_STEP_EL_DONE: return VezParseEvElDone(ctx);
    case VEZ_STEP_MB + VEZ_STEP_DECL: return VezParseEvMultiDecl(ctx);
    case VEZ_STEP_MB + VEZ_STEP_MISC_DTD:
    case VEZ_STEP_MB + VEZ_STEP_MISC_ELEM:
    case VEZ_STEP_MB + VEZ_STEP_MISC_END: return VezParseEvMultiMisc(ctx);
    case VEZ_STEP_MB + VEZ_STEP_INT_DTD:
    case VEZ_STEP_MB + VEZ_STEP_EXT_DTD: return VezParseEvMultiDTD(ctx);
    case VEZ_STEP_MB + VEZ_STEP_EMPTY_END: return VezParseEvEmptyEnd(ctx, 1);
    case VEZ_STEP_MB + VEZ_STEP_EL_DONE: return VezParseEvMultiElDone(ctx);
    case VEZ_STEP_FINISHED: f->event = VEZ_EV_END_DOC; return VEZ_EV_END_DOC;
    case VEZ_STEP_FATAL: return VEZ_EV_ERROR;
    default:
        VezErrMsg(ctx, VEZERR_INTERNAL, "NOT IMPLEMENTED YET");
        return VezParseEvFatal(ctx);
    }
}

}  // namespace

// Kept out of the guarded caller: code under a frame's arm keeps every
// value in memory, so the step is compiled on its own.  The content of
// the multi-byte road after an event that holds no attributes and no
// piece of a processing instruction, with the scratch area to reset
// and nothing retired in it (nearly every event), is dispatched here
// with calls in tail position only, so that this part saves no
// registers; every other event takes the whole step, which does the
// same for these.
__attribute__((noinline)) int32_t VezParEvStep(VezCtx *ctx, uint32_t skip)
{
    const VezEvStack *f = ctx->evCur;
    VezMemCtx *m = ctx->evScratch;
    const int32_t ev = f->event;
    if (f->step != VEZ_STEP_MB + VEZ_STEP_ELEM) return x_step(ctx, skip);
    if (ev == VEZ_EV_START_ELEM) return x_step(ctx, skip);
    if (ev == VEZ_EV_PI_PIECE) return x_step(ctx, skip);
    if (!m || m->saxRetired) return x_step(ctx, skip);
    // VezMemScratchReset without its retire, excluded above.
    if (m->strOpen && m->saxOpen) m->strOpen = nullptr;
    m->saxOpen = nullptr;
    m->saxPos = m->saxBuf;
    m->saxLeft = m->saxSize;
    if (ev == VEZ_EV_ENT_START && ctx->evLight) return VezParseEvMultiLight(ctx);
    if (ctx->evEntityEnd && ctx->curSource && ev != VEZ_EV_COMMENT_PIECE && ev != VEZ_EV_CDATA_PIECE)
        return VezParseEvMultiEntEnd(ctx);
    return VezParseEvMultiElem(ctx);
}

// One step inside a light frame, its event in ev.  A toolkit exception
// inside the step ends the call with VEZ_EV_ERROR; the frames stay as the
// step left them (the parse is not made fatal).  The frame is armed for
// every event, so it takes the light arm: no signal mask (a system call
// each time) and no register save through the C library; the mask is read
// once per parse instead and put back when a memory fault, whose handler
// may have changed it, returns here.  The fault handler is made sure of
// at that first step too (it stays in place once installed), so that the
// push of each event only links the frame.  A frame is armed by the
// function that owns it (the compiler inlines no function that arms one),
// so each entry point expands this.
#define X_FRAMED_STEP(ctx, skip, ev)                                     \
    do {                                                                 \
        XmlCtx *x_ = (ctx)->xctx;                                        \
        if (__builtin_expect(!(ctx)->evSigSaved, 0)) {                   \
            pthread_sigmask(SIG_BLOCK, nullptr, &(ctx)->evSigMask);      \
            (ctx)->evSigSaved = 1;                                       \
            if (!pdehFaultReady) pdehInstallFaults();                    \
        }                                                                \
        pdehFrame frame_;                                                \
        pdehPushArmedLight(&x_->exc, &frame_);                           \
        switch (PDEH_ARM_LIGHT(frame_)) {                                \
        case 0: (ev) = VezParEvStep((ctx), (skip)); break;               \
        case 2: /* a memory fault (a raise comes back with 1) */         \
            pthread_sigmask(SIG_SETMASK, &(ctx)->evSigMask, nullptr);    \
            (ev) = VEZ_EV_ERROR;                                         \
            break;                                                       \
        default: (ev) = VEZ_EV_ERROR; break;                             \
        }                                                                \
        pdehPopLight(&x_->exc, &frame_);                                 \
    } while (0)

// The event translation of the public entries: the events 1 to 28 are
// the interface's own, anything else is -1.
namespace {
inline int32_t XmlEventTrans(int32_t ev) { return ev >= 1 && ev <= 28 ? ev : -1; }
}  // namespace

// The public entries of the next event, Next and SkipAttrs (skip 1),
// whole: the handle checked as the accessors check it (a document context
// in pull mode with its frames, owned by a live event context), one step,
// and the event as the table gives it (-1 for any other).  Each is a
// framed function of its own rather than a call of a shared one: one call
// per event.
#define X_EVENT_ENTRY(name, skip)             \
    int32_t name(void *c)                     \
    {                                         \
        VezCtx *ctx = VezEvLiveCtx(c);        \
        if (!ctx) return -1;                  \
        int32_t ev;                           \
        X_FRAMED_STEP(ctx, skip, ev);         \
        return XmlEventTrans(ev);             \
    }

X_EVENT_ENTRY(XmlEventNext, 0)
X_EVENT_ENTRY(XmlEventSkipAttrs, 1)

int32_t VezParEvNext(VezCtx *ctx, uint32_t skip)
{
    if (!VezCtxOk(ctx) || !ctx->evCur) return VEZ_EV_ERROR;
    int32_t ev;
    X_FRAMED_STEP(ctx, skip, ev);
    return ev;
}

// ---- XML declaration ---------------------------------------------------------------------------

namespace {

int32_t x_declDone(VezCtx *ctx, uint32_t rc, int32_t next)
{
    if (rc) return VezParseEvFatal(ctx);
    ctx->evPullOptions |= ctx->xmlDeclFlags & (VEZ_PULL_STANDALONE | VEZ_PULL_ENCODING);
    ctx->evCur->step = next;
    ctx->evCur->event = VEZ_EV_START_DOC;
    return VEZ_EV_START_DOC;
}

}  // namespace

int32_t VezParseEvDecl(VezCtx *ctx) { return x_declDone(ctx, VezParseXMLDecl(ctx, 1), VEZ_STEP_MISC_DTD); }

int32_t VezParseEvMultiDecl(VezCtx *ctx)
{
    return x_declDone(ctx, VezParseExternalDecl(ctx, 1), VEZ_STEP_MB + VEZ_STEP_MISC_DTD);
}

// ---- Continuations of pieces -------------------------------------------------------------------

// 1 when the frame's event was a piece whose rest was scanned now (*ev the
// result), 0 otherwise.
int VezParseEvContinue(VezCtx *ctx, int form, int32_t *ev)
{
    VezEvStack *f = ctx->evCur;
    if (f->event == VEZ_EV_PI_PIECE) {
        ctx->evPartial = 0;
        void *data = nullptr;
        uint32_t rc;
        if (form) {
            rc = VezParseMultiUntil(ctx, 0, vxppar_eopi, &data);
        } else {
            const uint8_t *d = ctx->xctx->kw->delim;
            rc = VezParseUntilBuf(ctx, 0, d[VEK_DL_QUEST], d[VEK_DL_GT], 0, &data);
            if (rc == 7) rc = VezErrMsg(ctx, 215);
        }
        if (rc) {
            *ev = VezParseEvFatal(ctx);
            return 1;
        }
        bool empty = !data || (ctx->xctx->unicode ? !*static_cast<const uint16_t *>(data)
                                                  : !*static_cast<const char *>(data));
        f->text = empty ? nullptr : data;
        f->event = ctx->evPartial ? VEZ_EV_PI_PIECE : VEZ_EV_PI;
        *ev = f->event;
        return 1;
    }
    if (f->event == VEZ_EV_COMMENT_PIECE) {
        ctx->evPartial = 0;
        uint32_t rc = form ? VezParseMultiComment(ctx, nullptr) : VezParseComment(ctx, nullptr);
        *ev = x_ok(ctx, rc);
        return 1;
    }
    return 0;
}

// ---- Misc items --------------------------------------------------------------------------------

namespace {

// A run of white space between prolog items as one event 18.
int32_t x_spaceRun(VezCtx *ctx, int form, uint32_t c)
{
    VezEvStack *f = ctx->evCur;
    void *text = nullptr;
    uint32_t rc;
    int ws = 1;
    ctx->evPartial = 0;
    if (form) {
        if (ctx->evBuf && ctx->evBufLen && ctx->xctx->unicode) {
            rc = VezParseUnicodeCharDataBuf(ctx, c, &ws);
            text = ctx->evBuf;
        } else {
            rc = VezParseMultiCharData(ctx, c, &text, &ws, nullptr);
        }
        if (!rc && !(ctx->evBuf && ctx->evBufLen)) ctx->evPending = '<';
    } else if (ctx->evBuf && ctx->evBufLen) {
        rc = VezParseCharDataBuf(ctx, c, &ws);
        text = ctx->evBuf;
    } else {
        uint32_t w = 1;
        rc = VezParseCharData(ctx, c, &text, &w);
        ws = static_cast<int>(w);
        ctx->evPending = ctx->xctx->kw->delim[VEK_DL_LT];
    }
    if (rc) return VezParseEvFatal(ctx);
    if (!ws) {
        VezErrMsg(ctx, 245);
        return VezParseEvFatal(ctx);
    }
    f->pending = ctx->evPending;
    f->text = text;
    f->textLen = 0;   // measured when asked for
    f->event = VEZ_EV_SPACE;
    return VEZ_EV_SPACE;
}

int32_t x_misc(VezCtx *ctx, int form)
{
    VezEvStack *f = ctx->evCur;
    int32_t ev = 0;
    if (VezParseEvContinue(ctx, form, &ev)) return ev;
    int32_t base = form ? VEZ_STEP_MB : 0;
    int32_t step = f->step - base;
    if (step == VEZ_STEP_MISC_DTD && ctx->dtdInPlace && ctx->dtd) {
        f->step = base + VEZ_STEP_MISC_ELEM;
        f->event = VEZ_EV_END_DTD;
        return VEZ_EV_END_DTD;
    }
    const uint8_t *d = ctx->xctx->kw->delim;
    uint32_t lt = form ? '<' : d[VEK_DL_LT], quest = form ? '?' : d[VEK_DL_QUEST];
    uint32_t excl = form ? '!' : d[VEK_DL_EXCL], minus = form ? '-' : d[VEK_DL_MINUS];
    auto next = [&]() { return form ? VezParseMultiNextChar(ctx) : VezParseNextChar(ctx); };
    auto unread = [&]() {
        if (form) VezParseMultiUnread(ctx);
        else VezParseUnread(ctx);
    };
    auto space = [&](uint32_t ch) { return form ? x_sp(ch) : x_sbSp(ctx, ch); };
    uint32_t c;
    if (f->event == VEZ_EV_SPACE && f->pending) {
        c = f->pending;
    } else {
        c = next();
    }
    f->pending = 0;
    if (step == VEZ_STEP_MISC_END) {
        while (space(c)) c = next();
    } else if (space(c)) {
        return x_spaceRun(ctx, form, c);
    }
    if (c == lt) {
        uint32_t n = next();
        if (n == quest) return x_ok(ctx, form ? VezParseMultiPI(ctx, nullptr) : VezParsePI(ctx, nullptr));
        if (n == excl) {
            uint32_t m = next();
            if (m == minus) {
                uint32_t rc = form ? VezParseseMultiCheckMinus(ctx) : VezParseseCheckMinus(ctx);
                if (!rc) rc = form ? VezParseMultiComment(ctx, nullptr) : VezParseComment(ctx, nullptr);
                return x_ok(ctx, rc);
            }
            if (m) unread();
        }
        if (n) unread();
        // The "<" went to the pending character when a text ran into it;
        // the input still holds it behind the cursor.
        unread();
    } else if (c) {
        unread();
    }
    if (step == VEZ_STEP_MISC_DTD) {
        VezDtd *dtd = nullptr;
        uint32_t rc = form ? VezParseMultiDocTypeDecl(ctx, &dtd) : VezParseDocTypeDecl(ctx, &dtd);
        if (rc) return VezParseEvFatal(ctx);
        if (dtd) {
            f->event = VEZ_EV_START_DTD;
            return VEZ_EV_START_DTD;
        }
        f->step = base + VEZ_STEP_MISC_ELEM;
        step = VEZ_STEP_MISC_ELEM;
    }
    if (step == VEZ_STEP_MISC_ELEM) {
        f->preserveSpace = ctx->keepWhitespace ? 1 : 0;
        next();   // the "<" of the document element
        return VezParseEvElStart(ctx, form ? 1u : 0u);
    }
    // After the document element only misc items may follow.
    c = next();
    if (c) {
        VezErrMsg(ctx, 245);
        return VezParseEvFatal(ctx);
    }
    f->step = VEZ_STEP_FINISHED;
    f->event = VEZ_EV_END_DOC;
    return VEZ_EV_END_DOC;
}

}  // namespace

int32_t VezParseEvMisc(VezCtx *ctx) { return x_misc(ctx, 0); }
int32_t VezParseEvMultiMisc(VezCtx *ctx) { return x_misc(ctx, 1); }

// ---- DTD subsets -------------------------------------------------------------------------------

namespace {

// A parameter-entity reference between declarations that cannot be read
// ends the call but not the parse.
int32_t x_peFailed(VezCtx *ctx, uint32_t rc)
{
    XmlRaise(ctx->xctx, rc, "vxppar", __LINE__);
}

int32_t x_dtdEnd(VezCtx *ctx)
{
    VezEvStack *f = ctx->evCur;
    ctx->externalDtdText = 0;
    // What follows is the document's: the close of the external subset's
    // source (or of a parameter entity's text) is no entity end of the
    // document, and errors from here on are not the subset's.
    ctx->subsetEnded = 0;
    VezEvClearEnds(ctx);
    ctx->evReadAfter = 0;
    if (ctx->xctx->singleByte) VezParseEvSbDTDDone(ctx);
    else VezParseMultiEvDTDDone(ctx);
    if (VxpmDTDEnd(ctx)) return VezParseEvFatal(ctx);
    f->event = VEZ_EV_END_DTD;
    return VEZ_EV_END_DTD;
}

// The innermost conditional section closed; an emptied stack is freed.
void x_popCond(VezCtx *ctx)
{
    VezCondBlock *top = static_cast<VezCondBlock *>(ctx->condStack->last);
    if (top) {
        if (top->kind == 1 && ctx->ignoreDepth) --ctx->ignoreDepth;
        VxpmListDelete(ctx->condStack, top);
        VezMemFree(ctx->mem, top);
    }
    if (!ctx->condStack->first) {
        VxpmListFree(ctx, ctx->condStack, nullptr);
        ctx->condStack = nullptr;
    }
}

int32_t x_mbDtd(VezCtx *ctx)
{
    VezEvStack *f = ctx->evCur;
    if (f->event == VEZ_EV_END_DTD) {
        f->step = VEZ_STEP_MB + VEZ_STEP_MISC_ELEM;
        return VezParEvStep(ctx, 0);
    }
    int32_t ev = 0;
    if (VezParseEvContinue(ctx, 1, &ev)) return ev;
    for (;;) {
        bool internal = f->step == VEZ_STEP_MB + VEZ_STEP_INT_DTD;
        uint32_t c = VezParseMultiNextChar(ctx);
        if (x_sp(c)) continue;
        if (c == '%') {
            uint32_t n = VezParseMultiNextChar(ctx);
            if (!x_mbNameStart(ctx, n)) return x_peFailed(ctx, VezErrMsg(ctx, 242, static_cast<unsigned>(n)));
            uint8_t name[520];
            uint32_t rc = VezParseMultiRefName(ctx, name, n);
            if (!rc) rc = VxpmPERefToText(ctx, name, 1);
            if (rc) return x_peFailed(ctx, rc);
            continue;
        }
        if (c == '<') {
            uint32_t n = VezParseMultiNextChar(ctx);
            if (n == '?') return x_ok(ctx, VezParseMultiPI(ctx, nullptr));
            if (n != '!') {
                VezErrMsg(ctx, 247);
                return VezParseEvFatal(ctx);
            }
            uint32_t m = VezParseMultiNextChar(ctx);
            if (m == '-') {
                uint32_t rc = VezParseseMultiCheckMinus(ctx);
                if (!rc) rc = VezParseMultiComment(ctx, nullptr);
                return x_ok(ctx, rc);
            }
            if (m == '[') {
                // External text: the external subset, or the text of an
                // external parameter entity, also one referenced from the
                // internal subset (as the document parse has it).
                uint32_t rc = VezParseMultiEvExternalText(ctx) ? VezParseMultiConditional(ctx) : VezErrMsg(ctx, 251);
                if (rc) return VezParseEvFatal(ctx);
                continue;
            }
            if (!x_mbNameStart(ctx, m)) {
                VezErrMsg(ctx, 247);
                return VezParseEvFatal(ctx);
            }
            int32_t event = 0;
            if (VezParseMultiEvMarkupDecl(ctx, m, &event)) return VezParseEvFatal(ctx);
            if (!event) continue;
            f->event = event;
            return event;
        }
        if (c == ']' && ctx->condStack) {
            // "]]>" closes the innermost section; a reference may stand
            // before each of the two characters after the first "]".
            if (VezParseMultiEvNextPE(ctx) != ']' || VezParseMultiEvNextPE(ctx) != '>') {
                VezErrMsg(ctx, 247);
                return VezParseEvFatal(ctx);
            }
            x_popCond(ctx);
            continue;
        }
        if (internal && c == ']') {
            if (VezParseMultiNextChar(ctx) != '>') {
                VezErrMsg(ctx, 247);
                return VezParseEvFatal(ctx);
            }
            if (ctx->docSysId && ctx->validate && !ctx->standalone) {
                // The external subset follows in the same step: its
                // first item is this call's event.
                if (VezParseMultiDTDExternal(ctx)) return VezParseEvFatal(ctx);
                if (f->step == VEZ_STEP_MB + VEZ_STEP_EXT_DTD) continue;
            }
            return x_dtdEnd(ctx);
        }
        if (!internal && c == 0) {
            if (ctx->condStack) {
                VezErrMsg(ctx, 238);
                return VezParseEvFatal(ctx);
            }
            return x_dtdEnd(ctx);
        }
        // Also the end of the input inside the internal subset, as on the
        // single-byte road and in the document parse.
        VezErrMsg(ctx, 247);
        return VezParseEvFatal(ctx);
    }
}

}  // namespace

int32_t VezParseEvMultiDTD(VezCtx *ctx) { return x_mbDtd(ctx); }

// The single-byte road: each subset one item per step.
int32_t VezParseEvDTD(VezCtx *ctx)
{
    VezEvStack *f = ctx->evCur;
    if (f->event == VEZ_EV_END_DTD) {
        f->step = VEZ_STEP_MISC_ELEM;
        return VezParEvStep(ctx, 0);
    }
    int32_t ev = 0;
    if (VezParseEvContinue(ctx, 0, &ev)) return ev;
    if (f->step == VEZ_STEP_INT_DTD) {
        int32_t event = 0;
        if (VezParseEvSbSubsetItem(ctx, &event)) return VezParseEvFatal(ctx);
        if (event) {
            f->event = event;
            return event;
        }
        // The "]" was read: ">" must follow, after at most one reference.
        uint32_t c = VezParsePERead(ctx);
        if (c != ctx->xctx->kw->delim[VEK_DL_GT]) {
            VezErrMsg(ctx, c ? 247u : 7u);
            return VezParseEvFatal(ctx);
        }
        if (!(ctx->docSysId && ctx->validate && !ctx->standalone)) return x_dtdEnd(ctx);
        // The external subset follows in the same step: its first item
        // is this call's event.
        if (VezParseDTDExternal(ctx)) return VezParseEvFatal(ctx);
        if (f->step != VEZ_STEP_EXT_DTD) return x_dtdEnd(ctx);
    }
    int32_t event = 0;
    if (VezParseEvSbExtSubsetItem(ctx, &event)) return VezParseEvFatal(ctx);
    if (event) {
        f->event = event;
        return event;
    }
    return x_dtdEnd(ctx);
}
