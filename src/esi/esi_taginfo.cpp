// The tag-info frame stack of page assembly, the resolution of fragment
// failures (try/except, onerror="continue", alt URLs, partial-page error
// pages) and the loading of the partial-page error pages.
//
// Every nested block, include and handler leaves a frame; a failing
// fragment is caught by the nearest handler frame above the stack's
// bottom that takes its kind of exception.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "esi_int.h"
#include "logging/wxlg.h"
#include "statistics/wxsm.h"

PPC_TagInfoBlock onErrorTagInfo_x = {PPC_TAG_ONERROR_MARK, nullptr, nullptr, 0, {}};
PPC_TagInfoBlock altTagInfo_x = {PPC_TAG_ALT_MARK, nullptr, nullptr, 0, {}};

namespace {

enum : int32_t { x_PartialPageMax = 32768 };

// The loaded partial-page texts: one per configured site, then the one
// for all other sites.
char  **partialPages_x;
int32_t partialPageCount_x;
char   *partialPageOthers_x;

const int kExceptMsg[11] = {12011, 12001, 12002, 12003, 12004, 12005, 12006, 12007, 12008, 12009, 12010};

bool x_IsMarker(const PPC_TagInfoBlock *t) { return t == &onErrorTagInfo_x || t == &altTagInfo_x; }

// Pops the top frame into the current tag and tree frame.
PPC_StackFrame x_Pop(PPC_Stack *stack)
{
    PPC_StackFrame f = stack->frames[--stack->top];
    if (f.tf) {
        WXDG_ASSERT(f.tf->refCount >= 1, wxdgasrtInt, f.tf->refCount);
        f.tf->refCount--;
    }
    return f;
}

// The tree frames above the current one may be taken again.
void x_ResetTreeFrames(PPC_TFArray *tfa, const PPC_TreeFrame *tf)
{
    if (tfa && tf) tfa->used = tf->index + 1;
}

// Does a try's except list catch the kind?  The clause that does, or null.
PPC_TagInfoBlock *x_Catches(const PPC_TagInfoBlock *tryNode, int32_t kind)
{
    for (PPC_TagInfoBlock *e = tryNode->u.tryb.excepts; e; e = e->u.except.next)
        if (e->u.except.type == 0 || e->u.except.type == kind) return e;
    return nullptr;
}

const char *x_S(const char *s) { return s ? s : ""; }
}  // namespace

// ---- The stack ----------------------------------------------------------------------

uint32_t PPC_StackSize(void)
{
    if (globalCfg.internal && globalCfg.internal->ppc && globalCfg.internal->ppc->stackSize)
        return globalCfg.internal->ppc->stackSize;
    const uint32_t depth = globalCfg.maxEsiIncludeDepth;
    return 8 * (depth ? depth : 3);
}

int PPC_StackInit(wxmmCtx *memCtx, PPC_Stack *stack, uint32_t capacity)
{
    const uint32_t cap = capacity ? capacity : PPC_StackSize();
    auto *frames = static_cast<PPC_StackFrame *>(
        wxmmMallocF(memCtx, static_cast<int32_t>(cap * sizeof(PPC_StackFrame)), nullptr, WXMM_COMMENT));
    PPC_StackInitIn(stack, frames, cap);
    return frames ? 0 : 3;
}

void PPC_StackInitIn(PPC_Stack *stack, PPC_StackFrame *frames, uint32_t capacity)
{
    stack->frames = frames;
    stack->cap = capacity;
    stack->top = 0;
}

int PPC_StackPush(PPC_Stack *stack, PPC_TagInfoBlock *tag, int32_t vecPos, PPC_TreeFrame *tf, uint32_t kind)
{
    if (static_cast<uint32_t>(stack->top) >= stack->cap) {
        wxlgReport_Inform(11997, wxlgModEsi, wxlgSevError);
        return 401;
    }
    stack->frames[stack->top++] = PPC_StackFrame{tag, vecPos, tf, kind};
    if (tf) tf->refCount++;
    return 0;
}

void PPC_StackPopPastExceptionHandler(PPC_Stack *stack, PPC_TagInfoBlock **curTag, PPC_TFArray *tfa,
                                      PPC_TreeFrame **curTf)
{
    if (stack->top <= 0) {
        *curTag = nullptr;
        return;
    }
    PPC_StackFrame f = {};
    do f = x_Pop(stack);
    while (f.kind != PPC_FRAME_CONTINUATION && stack->top > 0);
    *curTag = f.kind == PPC_FRAME_CONTINUATION ? f.tag : nullptr;
    *curTf = f.tf;
    x_ResetTreeFrames(tfa, f.tf);
}

void PPC_StackPopNext(PPC_Stack *stack, PPC_TagInfoBlock **curTag, PPC_TFArray *tfa, PPC_TreeFrame **curTf)
{
    if (stack->top <= 0) {
        *curTag = nullptr;
        return;
    }
    const PPC_StackFrame f = x_Pop(stack);
    *curTag = f.tag;
    *curTf = f.tf;
}

void PPC_StackPopToExceptionHandler(PPC_Stack *stack, PPC_TagInfoBlock **curTag, PPC_TagInfoBlock **except,
                                    int32_t *vecPos, PPC_TFArray *tfa, PPC_TreeFrame **curTf, int32_t kind)
{
    *except = nullptr;
    for (;;) {
        if (stack->top <= 0) {
            *curTag = nullptr;
            return;
        }
        PPC_StackFrame f = {};
        do f = x_Pop(stack);
        while (f.kind != PPC_FRAME_HANDLER && stack->top > 0);
        x_ResetTreeFrames(tfa, f.tf);
        if (f.kind != PPC_FRAME_HANDLER) {
            *curTag = nullptr;
            return;
        }
        if (x_IsMarker(f.tag)) {
            *curTag = f.tag;
            *vecPos = f.vecPos;
            *curTf = f.tf;
            return;
        }
        if (f.tag && f.tag->kind == PPC_TAG_TRY) {
            PPC_TagInfoBlock *e = x_Catches(f.tag, kind);
            if (e) {
                *curTag = f.tag;
                *except = e;
                *vecPos = f.vecPos;
                *curTf = f.tf;
                return;
            }
        }
        // The include below an alt marker, or a try that does not take
        // this kind: the search goes on below it.
    }
}

int PPC_StackCheckExceptionHandler(const PPC_Stack *stack, int32_t kind)
{
    for (int32_t i = stack->top - 1; i >= 0; --i) {
        const PPC_StackFrame &f = stack->frames[i];
        if (f.kind != PPC_FRAME_HANDLER) continue;
        if (x_IsMarker(f.tag)) return 1;
        if (f.tag && f.tag->kind == PPC_TAG_TRY && x_Catches(f.tag, kind)) return 1;
    }
    return 0;
}

void PPC_StackPopToNonFetchableMissHandler(PPC_Stack *stack, PPC_TagInfoBlock **curTag, int32_t *vecPos,
                                           PPC_TFArray *tfa, PPC_TreeFrame **curTf)
{
    if (stack->top <= 0) {
        *curTag = nullptr;
        return;
    }
    PPC_StackFrame f = {};
    do f = x_Pop(stack);
    while (f.kind != PPC_FRAME_TEMPLATE && stack->top > 0);
    x_ResetTreeFrames(tfa, f.tf);
    if (f.kind != PPC_FRAME_TEMPLATE) {
        *curTag = nullptr;
        return;
    }
    WXDG_ASSERT(f.tag && f.tag->kind == PPC_TAG_TEMPLATE, wxdgasrtInt, f.tag ? static_cast<int>(f.tag->kind) : -1);
    *curTag = f.tag;
    *vecPos = f.vecPos;
    *curTf = f.tf;
}

// ---- Fragment failures ----------------------------------------------------------------

int PPC_HandleFragmentException(PPC_ExcPage *pg, int fetched, int32_t kind)
{
    if (kind < 0 || kind > 10) kind = 0;
    if (kind == 1) wxlgReport_Inform(kExceptMsg[kind], wxlgModEsi, wxlgSevWarning, x_S(pg->pageHost), x_S(pg->pageUri));
    else
        wxlgReport_Inform(kExceptMsg[kind], wxlgModEsi, wxlgSevWarning, x_S(pg->pageHost), x_S(pg->pageUri),
                          x_S(pg->fragHost), x_S(pg->fragUri));
    const PPC_ExcOps *ops = pg->ops;
    if (ops->releaseFragment) ops->releaseFragment(pg->page, fetched);

    if (!PPC_StackCheckExceptionHandler(pg->stack, kind)) {
        const char *own = pg->site >= 0 ? PPC_PartialPageText(pg->site) : nullptr;
        const char *text = own ? own : PPC_PartialPageText(-1);
        if (text) {
            if (own && ops->countPartialPage) ops->countPartialPage(pg->page, pg->site, pg->elapsedUsec);
            else if (own) wxsmAsyncRecordRequestTimed(20, 1, pg->site, 0, pg->elapsedUsec);
            // The failed include's earlier output stays; the error text
            // stands in for the rest of it.
            if (ops->appendText(pg->page, text, static_cast<int32_t>(strlen(text))) != 0) return PPC_END_UNAVAILABLE;
            PPC_StackPopPastExceptionHandler(pg->stack, &pg->curTag, pg->tfa, &pg->curTf);
            return PPC_NEXT_WALK;
        }
    }

    PPC_TagInfoBlock *except = nullptr;
    int32_t vecPos = 0;
    PPC_StackPopToExceptionHandler(pg->stack, &pg->curTag, &except, &vecPos, pg->tfa, &pg->curTf, kind);
    if (!pg->curTag) {
        wxlgReport_Inform(12012, wxlgModEsi, wxlgSevError, x_S(pg->pageHost), x_S(pg->pageUri));
        return PPC_END_APOLOGY;
    }
    if (ops->freeXsltContexts) ops->freeXsltContexts(pg->page);
    if (pg->curTag->kind == PPC_TAG_TRY) {
        ops->rollBack(pg->page, vecPos);
        PPC_TagInfoBlock *body = except ? except->u.except.content : nullptr;
        if (!body) {
            PPC_StackPopPastExceptionHandler(pg->stack, &pg->curTag, pg->tfa, &pg->curTf);
            return PPC_NEXT_WALK;
        }
        PPC_TreeFrame *tf = ops->newTreeFrame ? ops->newTreeFrame(pg->page, pg->curTf ? pg->curTf->request : nullptr)
                                              : pg->curTf;
        if (!tf) return PPC_END_NO_FRAME;
        pg->curTf = tf;
        pg->curTag = body;
        if (ops->reserveRecords && ops->reserveRecords(pg->page, body) != 0) return PPC_END_UNAVAILABLE;
        return PPC_NEXT_WALK;
    }
    if (pg->curTag == &onErrorTagInfo_x) {
        ops->rollBack(pg->page, vecPos);
        PPC_StackPopPastExceptionHandler(pg->stack, &pg->curTag, pg->tfa, &pg->curTf);
        return PPC_NEXT_WALK;
    }
    if (pg->curTag == &altTagInfo_x) {
        ops->rollBack(pg->page, vecPos);
        PPC_StackPopNext(pg->stack, &pg->curTag, pg->tfa, &pg->curTf);
        if (ops->appendAltRecord && ops->appendAltRecord(pg->page) != 0) return PPC_END_UNAVAILABLE;
        return PPC_NEXT_ALT;
    }
    WXDG_ASSERT(0, wxdgasrtInt, static_cast<int>(pg->curTag->kind));
    return PPC_NEXT_ALT;
}

// ---- Partial-page error pages -----------------------------------------------------------

int PPC_LoadPartialPage(const char *path, wxmmCtx *memCtx, char **text)
{
    *text = nullptr;
    struct stat st;
    if (!path || stat(path, &st) != 0) {
        wxlgReport_Inform(11985, wxlgModEsi, wxlgSevAlert, x_S(path));
        return 11985;
    }
    if (st.st_size > x_PartialPageMax) {
        wxlgReport_Inform(11986, wxlgModEsi, wxlgSevAlert, path, static_cast<long>(st.st_size));
        return 11986;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        wxlgReport_Inform(11987, wxlgModEsi, wxlgSevAlert, path);
        return 11987;
    }
    const int32_t size = static_cast<int32_t>(st.st_size);
    char *buf = static_cast<char *>(wxmmMallocF(memCtx, size + 1, nullptr, WXMM_COMMENT));
    int32_t got = 0;
    while (buf && got < size) {
        const ssize_t n = read(fd, buf + got, static_cast<size_t>(size - got));
        if (n <= 0) break;
        got += static_cast<int32_t>(n);
    }
    close(fd);
    if (!buf || got < size) {
        wxlgReport_Inform(11989, wxlgModEsi, wxlgSevAlert, path, static_cast<long>(size));
        if (buf) wxmmFreeF(buf, WXMM_COMMENT);
        return 11989;
    }
    buf[size] = '\0';
    *text = buf;
    return 0;
}

const char *PPC_PartialPageText(int32_t site)
{
    if (site < 0) return partialPageOthers_x;
    return site < partialPageCount_x ? partialPages_x[site] : nullptr;
}

int PPC_LoadPartialPages(void)
{
    auto load = [](const XMLCfg_ErrorPagesT *pages) -> char * {
        if (!pages || !pages->partialPageFile || !pages->partialPageFile[0]) return nullptr;
        char *path = XMLCfg_MakeFullPath(pLifetimeCtx_wxmmg, "files", pages->partialPageFile);
        char *text = nullptr;
        PPC_LoadPartialPage(path, pLifetimeCtx_wxmmg, &text);
        if (path) wxmmFreeF(path, WXMM_COMMENT);
        return text;
    };
    partialPageCount_x = 0;
    partialPages_x = nullptr;
    if (globalCfg.siteCount && globalCfg.sites) {
        partialPages_x = static_cast<char **>(wxmmMallocF(pLifetimeCtx_wxmmg,
                                                          static_cast<int32_t>(globalCfg.siteCount * sizeof(char *)),
                                                          &initValZero_wxmmg, WXMM_COMMENT));
        if (partialPages_x) {
            partialPageCount_x = static_cast<int32_t>(globalCfg.siteCount);
            for (uint32_t i = 0; i < globalCfg.siteCount; ++i)
                partialPages_x[i] = globalCfg.sites[i] ? load(globalCfg.sites[i]->errorPages) : nullptr;
        }
    }
    partialPageOthers_x = globalCfg.globalRules ? load(globalCfg.globalRules->errorPages) : nullptr;
    return 0;
}
