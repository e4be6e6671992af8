// Message catalogue: the texts of the numbered event-log messages, read
// once from the product's message file and kept in a hash table with the
// marks the event log and the request logs need.
//
// Readers take no lock: an entry is complete before it is linked at the
// head of its chain, and a released entry is only unlinked, never freed
// while the process runs (a request log may still point at its text).  A
// released number that is loaded again with the same text takes its old
// entry back, so releases do not make the catalogue grow.
#include "wxlg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"
#include "pandro/pandro.h"
#include "counters/wxsmctr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

std::atomic<wxlgMsgCacheT *> s_wxlgMsgCache{nullptr};
const uint32_t s_wxlgPreLoad[] = {9000, 8514, 9703, 9704, 13601, 13602, 13603, 13604, 13605, 13606, 0};

namespace {
pdmsHandle g_msgFile = {reinterpret_cast<void *>(-1), 1, {0}};
const char kDefaultLang[] = "AMERICAN_AMERICA.US7ASCII";
const uint32_t kDefaultCapacity = 20480;

// What the last file read of this thread found: the number was missing,
// a newline was added.
thread_local uint32_t t_lastMissing = 0;
thread_local uint32_t t_lastAddedNewline = 0;
thread_local char t_uncached[WXLG_MSG_BUFSIZE];

// Serialises creation and removal of the catalogue itself.
pthread_mutex_t g_cacheLifeLock = PTHREAD_MUTEX_INITIALIZER;

// Set while this thread builds a catalogue or holds a catalogue's mutex to
// add a text.  Both allocate, and the memory manager may report from inside
// an allocation (a refill beyond its limits): that report reads a text the
// catalogue lacks straight from the file instead of waiting for the lock
// this very thread holds.  The event is written all the same; its text is
// cached by a later report.
thread_local bool t_inCatalogue = false;

uint32_t x_Capacity(void)
{
    if (globalCfg.internal && globalCfg.internal->misc && globalCfg.internal->misc->errorLogCacheBufferSize > 0)
        return static_cast<uint32_t>(globalCfg.internal->misc->errorLogCacheBufferSize);
    return kDefaultCapacity;
}

wxlgMsgCacheT *x_Create(void)
{
    const bool inside = t_inCatalogue;
    t_inCatalogue = true;
    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageLifetime, WXMM_COMMENT);
    auto *c = static_cast<wxlgMsgCacheT *>(wxmmMallocF(ctx, sizeof(wxlgMsgCacheT), &initValZero_wxmmg, WXMM_COMMENT));
    new (c) wxlgMsgCacheT();
    c->ctx = ctx;
    c->capacity = x_Capacity();
    uint32_t want = c->capacity / 64;
    c->numBuckets = Util_FindNearestPseudoPrime(want);
    if (c->numBuckets == 0) c->numBuckets = 1;
    c->buckets = static_cast<wxlgMsgBucket *>(wxmmMallocF(
        ctx, static_cast<int32_t>(sizeof(wxlgMsgBucket) * c->numBuckets), &initValZero_wxmmg, WXMM_COMMENT));
    for (uint32_t i = 0; i < c->numBuckets; ++i) new (&c->buckets[i]) wxlgMsgBucket();
    wxtdMutex_NewF(&c->mutex, WXMM_COMMENT);
    t_inCatalogue = inside;
    return c;
}

// The catalogue with the older ones that restarts kept.
void x_Destroy(wxlgMsgCacheT *c)
{
    while (c) {
        wxlgMsgCacheT *older = c->older;
        wxtdMutex_DeleteF(&c->mutex, WXMM_COMMENT);
        wxmmFreeCtxF(c->ctx, 0, WXMM_COMMENT);
        c = older;
    }
}

void x_PreloadAll(void)
{
    for (const uint32_t *p = s_wxlgPreLoad; *p; ++p) wxlgLogMsgPreload(*p);
}

// The catalogue, made with the default capacity on first use.  Null while
// the memory manager is not up, or while this thread itself builds it (the
// text is then read straight from the file by the caller).
wxlgMsgCacheT *x_Cache(void)
{
    wxlgMsgCacheT *c = s_wxlgMsgCache.load(std::memory_order_acquire);
    if (c) return c;
    if (!pLifetimeCtx_wxmmg || t_inCatalogue) return nullptr;
    pthread_mutex_lock(&g_cacheLifeLock);
    c = s_wxlgMsgCache.load(std::memory_order_acquire);
    bool made = false;
    if (!c) {
        c = x_Create();
        s_wxlgMsgCache.store(c, std::memory_order_release);
        made = true;
    }
    pthread_mutex_unlock(&g_cacheLifeLock);
    if (made) x_PreloadAll();
    return c;
}

wxlgMsgEntry *x_Scan(wxlgMsgCacheT *c, uint32_t number)
{
    wxlgMsgBucket &b = c->buckets[number % c->numBuckets];
    for (wxlgMsgEntry *e = b.first.load(std::memory_order_acquire); e; e = e->next.load(std::memory_order_acquire))
        if (e->number == number) return e;
    return nullptr;
}

// Inserts the text of a number; the caller holds the catalogue mutex.
wxlgMsgEntry *x_Insert(wxlgMsgCacheT *c, uint32_t number, int module, int newline)
{
    char buf[WXLG_MSG_BUFSIZE];
    uint32_t len = 0;
    int multiLine = wxlgLogMsgGetMsg(number, module, buf, &len, newline);
    uint32_t notInFile = t_lastMissing;
    uint32_t added = t_lastAddedNewline;

    // A released entry of the same number and text is taken back.
    wxlgMsgEntry *e = nullptr;
    for (wxlgMsgEntry **pp = &c->retired; *pp; pp = &(*pp)->retiredNext) {
        wxlgMsgEntry *r = *pp;
        if (r->number == number && r->text.len == len && memcmp(r->text.ptr, buf, len) == 0) {
            *pp = r->retiredNext;
            e = r;
            break;
        }
    }
    if (!e) {
        e = static_cast<wxlgMsgEntry *>(wxmmMallocF(c->ctx, sizeof(wxlgMsgEntry), &initValZero_wxmmg, WXMM_COMMENT));
        new (e) wxlgMsgEntry();
        e->text.ptr = static_cast<char *>(wxmmMallocF(c->ctx, static_cast<int32_t>(len + 1), nullptr, WXMM_COMMENT));
        memcpy(e->text.ptr, buf, len);
        e->text.ptr[len] = '\0';
        e->text.len = len;
    }
    e->number = number;
    e->retiredNext = nullptr;
    e->notInFile = notInFile;
    e->addedNewline = added;
    e->occurrences.store(1, std::memory_order_relaxed);
    wxlgLogMsgInitMsgInfo(e->text.ptr, e);
    if (multiLine) e->marks |= WXLG_MSG_MULTILINE;

    wxlgMsgBucket &b = c->buckets[number % c->numBuckets];
    e->next.store(b.first.load(std::memory_order_relaxed), std::memory_order_relaxed);
    b.first.store(e, std::memory_order_release);
    b.count.fetch_add(1, std::memory_order_relaxed);
    c->numEntries += 1;
    c->totalBytes += len;
    return e;
}

// The text of a number straight from the file, for callers that run before
// the memory manager.
wxtx x_Uncached(uint32_t number, int module, int newline, char *buf)
{
    uint32_t len = 0;
    (void)wxlgLogMsgGetMsg(number, module, buf, &len, newline);
    return wxtx{len, buf};
}

// The messages in which the reporting server announces its own start,
// failed start, stop and release: the catalogue names the cache server
// there, and another program says its own name instead.
const uint32_t kOwnNamed[] = {9609, 9610, 9612};
const char kCatalogueName[] = "Cache Server";

// The text of buf (len bytes of WXLG_MSG_BUFSIZE) with the program's name
// put in; its length.
uint32_t x_OwnName(uint32_t number, char *buf, uint32_t len)
{
    const char *name = wxlgProgram()->name;
    if (!name) return len;
    const uint32_t cl = sizeof kCatalogueName - 1;
    if (len < cl || memcmp(buf, kCatalogueName, cl) != 0) return len;
    bool own = false;
    for (const uint32_t n : kOwnNamed) own = own || n == number;
    if (!own) return len;
    const uint32_t nl = static_cast<uint32_t>(strlen(name));
    if (len - cl + nl > WXLG_MSG_BUFSIZE - 2) return len;
    memmove(buf + nl, buf + cl, len - cl);
    memcpy(buf, name, nl);
    len = len - cl + nl;
    buf[len] = '\0';
    return len;
}
}  // namespace

// ---------------------------------------------------------------------------
// The message file

int wxlgelLoadMsgFile(void)
{
    if (g_ServerDynamics.msgFileLoaded) return 0;
    if (g_msgFile.status == 0) {
        // Opened before and only marked unloaded since.
        g_ServerDynamics.msgFileLoaded = 1;
        return 0;
    }
    const char *lang = getenv("NLS_LANG");
    if (!lang || !*lang) lang = kDefaultLang;
    pdnlLid lid;
    if (!pdnlhLaToId(lang, strlen(lang), &lid, 0, nullptr)) {
        fprintf(stderr,
                "Failed to identify specified language (%s) for event_log.\nPlease check \"NLS_LANG\" or locale "
                "setting.\nUsing default locale language instead.\n",
                lang);
        if (!pdnlhLaToId(kDefaultLang, strlen(kDefaultLang), &lid, 0, nullptr)) return 1;
    }
    pdmsaicmt(&g_msgFile, nullptr, "marlpost", "zerur", 0, nullptr);
    g_ServerDynamics.msgFileError = g_msgFile.status != 0 ? 1 : 0;
    if (g_ServerDynamics.msgFileError) return 1;
    g_ServerDynamics.msgFileLoaded = 1;
    return 0;
}

void wxlgelUnloadMsgFile(void)
{
    // The file stays open (the exit path may load it again); texts not yet
    // in the catalogue come back empty meanwhile.
    g_ServerDynamics.msgFileLoaded = 0;
}

int wxlgLogMsgGetMsg(uint32_t number, int module, char *buf, uint32_t *len, int newline)
{
    t_lastMissing = 0;
    t_lastAddedNewline = 0;
    if (!g_ServerDynamics.msgFileLoaded) {
        buf[0] = '\0';
        *len = 0;
        return 0;
    }
    int n = pdmsagbcmt(&g_msgFile, static_cast<int>(number), buf, WXLG_MSG_BUFSIZE);
    if (n < 0) {
        t_lastMissing = 1;
        *len = wxlgGenErrMsg(number, module, buf);
        return 0;
    }
    uint32_t l = x_OwnName(number, buf, static_cast<uint32_t>(n));
    int multiLine = memchr(buf, '\n', l) != nullptr;
    if (newline && l < WXLG_MSG_BUFSIZE - 1) {
        buf[l++] = '\n';
        buf[l] = '\0';
        t_lastAddedNewline = 1;
    }
    *len = l;
    return multiLine;
}

uint32_t wxlgGenErrMsg(uint32_t number, int module, char *buf)
{
    int n = snprintf(buf, WXLG_MSG_BUFSIZE, "Message for error number %d in module %s is not found. %s",
                     static_cast<int>(number), wxModuleName(module), "\n");
    if (n < 0) n = 0;
    if (n >= static_cast<int>(WXLG_MSG_BUFSIZE)) n = static_cast<int>(WXLG_MSG_BUFSIZE) - 1;
    return static_cast<uint32_t>(n);
}

void wxlgLogMsgInitMsgInfo(const char *text, wxlgMsgEntry *e)
{
    e->marks = WXLG_MSG_NOCONV;
    e->convCount = 0;
    for (uint32_t i = 0; i < WXLG_MSG_MAXCONV; ++i) e->convStart[i] = e->convEnd[i] = 0;
    size_t len = strlen(text);
    for (size_t i = 0; i < len; ++i) {
        if (text[i] != '%') continue;
        if (i + 1 >= len) break;
        uint32_t width;
        if (text[i + 1] == 's') width = 2;
        else if (i + 3 < len && text[i + 1] == '.' && text[i + 2] == '*' && text[i + 3] == 's') width = 4;
        else {
            e->marks = WXLG_MSG_FMT;
            break;
        }
        if (e->convCount == WXLG_MSG_MAXCONV) {
            e->marks = WXLG_MSG_FMT;
            break;
        }
        e->convStart[e->convCount] = static_cast<int32_t>(i);
        e->convEnd[e->convCount] = static_cast<int32_t>(i + width);
        e->convCount += 1;
        e->marks = WXLG_MSG_STRONLY;
    }
    if (wxtdThread_bInMainServiceThread()) e->marks |= WXLG_MSG_MST;
}

// ---------------------------------------------------------------------------
// Lookups

wxtx wxlgLogMsgLookup(uint32_t number, int locked, wxlgMsgEntry **out)
{
    wxlgMsgCacheT *c = s_wxlgMsgCache.load(std::memory_order_acquire);
    if (!c) return wxtx{0, nullptr};
    // A thread inside the catalogue (a report from one of its allocations)
    // may hold the mutex already; the chains are read without it anyway.
    const bool lock = !locked && !t_inCatalogue;
    if (lock) wxtdMutex_WaitForLockF(&c->mutex, WXMM_COMMENT);
    wxlgMsgEntry *e = x_Scan(c, number);
    if (e) e->occurrences.fetch_add(1, std::memory_order_relaxed);
    if (lock) wxtdMutex_UnlockF(&c->mutex, WXMM_COMMENT);
    if (out) *out = e;
    return e ? e->text : wxtx{0, nullptr};
}

namespace {
wxtx x_Get(uint32_t number, int module, int newline, wxlgMsgEntry **out, int dropMstFor12)
{
    if (out) *out = nullptr;
    wxlgMsgCacheT *c = x_Cache();
    if (!c) return x_Uncached(number, module, newline, t_uncached);
    if (wxlgMsgEntry *e = x_Scan(c, number)) {
        e->occurrences.fetch_add(1, std::memory_order_relaxed);
        if (out) *out = e;
        return e->text;
    }
    // A report from inside this thread's own insertion (see t_inCatalogue).
    if (t_inCatalogue) return x_Uncached(number, module, newline, t_uncached);
    wxtdMutex_WaitForLockF(&c->mutex, WXMM_COMMENT);
    t_inCatalogue = true;
    wxlgMsgEntry *e = nullptr;
    wxtx t = wxlgLogMsgLookup(number, 1, &e);
    if (!e) {
        e = x_Insert(c, number, module, newline);
        if (dropMstFor12 && module == wxlgModLoggingCore) e->marks &= ~WXLG_MSG_MST;
        t = e->text;
    }
    t_inCatalogue = false;
    wxtdMutex_UnlockF(&c->mutex, WXMM_COMMENT);
    if (out) *out = e;
    return t;
}
}  // namespace

wxtx wxlgLogMsgGet(uint32_t number, int module, int newline, wxlgMsgEntry **out)
{
    return x_Get(number, module, newline, out, 1);
}

void wxlgLogMsgPreload(uint32_t number)
{
    (void)x_Get(number, wxlgModLogging, 1, nullptr, 0);
}

int wxlgLogMsgText(int number, char *buf, size_t size)
{
    if (!buf || size == 0) return -1;
    if (!g_ServerDynamics.msgFileLoaded) return -1;
    wxlgMsgEntry *e = nullptr;
    wxtx t = wxlgLogMsgGet(static_cast<uint32_t>(number), wxlgModLogging, 1, &e);
    if (e ? e->notInFile : t_lastMissing) return -1;
    uint32_t n = t.len;
    // The event log's trailing newline is not part of the text.
    if (n && (e ? e->addedNewline : t_lastAddedNewline)) n -= 1;
    if (n >= size) n = static_cast<uint32_t>(size - 1);
    memcpy(buf, t.ptr, n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

// ---------------------------------------------------------------------------
// Start, stop, release, dump

void wxlgLogMsgStartup(int restart)
{
    if (!pLifetimeCtx_wxmmg) return;
    pthread_mutex_lock(&g_cacheLifeLock);
    wxlgMsgCacheT *old = s_wxlgMsgCache.load(std::memory_order_acquire);
    if (old && !restart) {
        pthread_mutex_unlock(&g_cacheLifeLock);
        return;
    }
    // A restart keeps the old catalogue's memory: a report that started
    // before may still read its texts.  It goes at the shut-down, with the
    // new one.
    wxlgMsgCacheT *c = x_Create();
    c->older = old;
    s_wxlgMsgCache.store(c, std::memory_order_release);
    pthread_mutex_unlock(&g_cacheLifeLock);
    x_PreloadAll();
}

void wxlgLogMsgShutdown(void)
{
    pthread_mutex_lock(&g_cacheLifeLock);
    wxlgMsgCacheT *c = s_wxlgMsgCache.exchange(nullptr, std::memory_order_acq_rel);
    pthread_mutex_unlock(&g_cacheLifeLock);
    x_Destroy(c);
}

void wxlgLogMsgRelease(uint32_t number)
{
    wxlgMsgCacheT *c = s_wxlgMsgCache.load(std::memory_order_acquire);
    if (!c) return;
    wxtdMutex_WaitForLockF(&c->mutex, WXMM_COMMENT);
    wxlgMsgBucket &b = c->buckets[number % c->numBuckets];
    wxlgMsgEntry *prev = nullptr;
    for (wxlgMsgEntry *e = b.first.load(std::memory_order_relaxed); e; e = e->next.load(std::memory_order_relaxed)) {
        if (e->number != number) {
            prev = e;
            continue;
        }
        wxlgMsgEntry *after = e->next.load(std::memory_order_relaxed);
        if (prev) prev->next.store(after, std::memory_order_release);
        else b.first.store(after, std::memory_order_release);
        b.count.fetch_sub(1, std::memory_order_relaxed);
        c->numEntries -= 1;
        c->totalBytes -= e->text.len;
        // Readers may still hold the entry or its text: it waits on the
        // retired list (its own link stays valid for a reader in the chain).
        e->retiredNext = c->retired;
        c->retired = e;
        break;
    }
    wxtdMutex_UnlockF(&c->mutex, WXMM_COMMENT);
}

void wxlgLogMsgDump(void)
{
    wxlgMsgCacheT *c = s_wxlgMsgCache.load(std::memory_order_acquire);
    if (!c) return;
    for (uint32_t i = 0; i < c->numBuckets; ++i) {
        uint32_t n = c->buckets[i].count.load(std::memory_order_relaxed);
        if (n) wxlgReport_Inform(8516, wxlgModLogging, wxlgSevNotification, i, n);
    }
    for (uint32_t i = 0; i < c->numBuckets; ++i)
        for (wxlgMsgEntry *e = c->buckets[i].first.load(std::memory_order_acquire); e;
             e = e->next.load(std::memory_order_acquire))
            wxlgReport_Inform(8515, wxlgModLogging, wxlgSevNotification, e->number,
                              (e->marks & WXLG_MSG_MST) ? "MST" : "---",
                              e->occurrences.load(std::memory_order_relaxed));
}

void wxlgEvtLogFrqXCkpt(void)
{
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    wxlgEvtLogFrqX *grp = wxsmRow_wxlgEvtLogFrqX(root);
    if (!grp) return;
    // One element of the vector per message, as many as the catalogue made.
    GStatsT *cells = grp->EvtLogMsg.pStats;
    const uint32_t slots = grp->EvtLogMsg.nCount > 0 ? static_cast<uint32_t>(grp->EvtLogMsg.nCount) : 0;
    const uint32_t rows = cells ? (slots < WXLG_FRQ_ROWS ? slots : WXLG_FRQ_ROWS) : 0;
    wxlgMsgCacheT *c = s_wxlgMsgCache.load(std::memory_order_acquire);
    uint32_t row = 0;
    if (c) {
        for (uint32_t i = 0; i < c->numBuckets && row < rows; ++i)
            for (wxlgMsgEntry *e = c->buckets[i].first.load(std::memory_order_acquire); e && row < rows;
                 e = e->next.load(std::memory_order_acquire))
                if (e->occurrences.load(std::memory_order_relaxed) > 1) {
                    wxsmStatsGroupSet(&cells[row], 0, e->number);
                    ++row;
                }
    }
    if (row < WXLG_FRQ_ROWS) {
        for (; row < rows; ++row) wxsmStatsGroupSet(&cells[row], 0, 0);
        wxsmFormatNeeded();
    }
}
