// Server preferences, the process identity switch, full paths below the
// product's directories, the configuration checksum and the descriptor
// budget.
#include "xmlcfg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "process/wxproc.h"
#include "utl/wxut.h"

// ---------------------------------------------------------------------------
// Full paths
// ---------------------------------------------------------------------------

char *XMLCfgMakeFullPath(wxmmCtx *ctx, const char *subdir, const char *file, const wxtx *base)
{
    // The base is counted text, so base->len decides how much is copied and no terminator is
    // needed. A null base, subdir or file counts as empty text; with no base the result starts at
    // the root directory.
    const char *b = base && base->ptr ? base->ptr : "";
    size_t lb = base && base->ptr ? base->len : 0;
    const char *s = subdir ? subdir : "";
    const char *f = file ? file : "";
    size_t ls = strlen(s), lf = strlen(f);
    // One byte per separator plus the terminator: base "/opt/q" (6), subdir "logs" (4 + 1) and
    // file "a.log" (5) give 6 + 5 + 5 + 2 = 18, which holds the 17 characters of
    // "/opt/q/logs/a.log".
    size_t total = lb + (ls ? ls + 1 : 0) + lf + 2;
    // The path is allocated from the caller's context, or from the default one when ctx is null,
    // and has to be released by the caller or with that context.
    char *out = static_cast<char *>(wxmmMallocF(ctx ? ctx : pDefaultCtx_wxmmg, static_cast<int32_t>(total), nullptr,
                                                WXMM_COMMENT));
    if (!out) {
        wxdgasrt(__LINE__, __FILE__, wxdgasrtUInt, static_cast<uint32_t>(total), wxdgasrtEnd);
        return nullptr;
    }
    char *p = out;
    memcpy(p, b, lb);
    p += lb;
    *p++ = '/';
    if (ls) {
        memcpy(p, s, ls);
        p += ls;
        *p++ = '/';
    }
    // One leading slash of the file name is dropped, since a separator is already written. With an
    // empty file name the path therefore ends in "/".
    if (f[0] == '/') {
        ++f;
        --lf;
    }
    memcpy(p, f, lf);
    p[lf] = '\0';
    return out;
}

namespace {
// Wraps a plain C string as the counted base that XMLCfgMakeFullPath expects; a null dir becomes
// an empty base.
char *x_PathBelow(wxmmCtx *ctx, const char *dir, const char *subdir, const char *file)
{
    wxtx base;
    base.ptr = const_cast<char *>(dir);
    base.len = dir ? static_cast<uint32_t>(strlen(dir)) : 0;
    return XMLCfgMakeFullPath(ctx, subdir, file, &base);
}

// Maps an empty value to null, so the callers treat a variable set to "" like one that is not set.
const char *x_Set(const char *v) { return v && *v ? v : nullptr; }
}  // namespace

char *XMLCfg_MakeFullPath(wxmmCtx *ctx, const char *subdir, const char *file)
{
    const char *base = nullptr;
    // The flag alone decides between the two directories. There is no fallback from one to the
    // other, unlike in XMLCfg_MakeFullTmpPath.
    if (g_ServPrefs.flags & ServPrefsFlagKrav) base = x_Set(Env_GetInstanceConfigDir());
    else base = x_Set(Env_GetQuenvarHome());
    return x_PathBelow(ctx, base, subdir, file);
}

char *XMLCfg_MakeFullTmpPath(wxmmCtx *ctx, const char *subdir, const char *file)
{
    const char *base = x_Set(Env_GetInstanceTempDir());
    if (!base) base = x_Set(Env_GetQuenvarHome());
    // Without either directory the files would land in the root
    // directory; the process's temporary directory takes them instead.
    if (!base) base = x_Set(getenv("TMPDIR"));
    if (!base) base = "/tmp";
    return x_PathBelow(ctx, base, subdir, file);
}

// ---------------------------------------------------------------------------
// Checksums: the XOR of the big-endian 32-bit words of the content
// ---------------------------------------------------------------------------

uint32_t XMLCfg_ChecksumFile(const char *path)
{
    FILE *fp = path ? fopen(path, "r") : nullptr;
    // A file that cannot be opened gives 0, the same result as an empty file, so 0 does not prove
    // that anything was read.
    if (!fp) return 0;
    uint32_t sum = 0, word = 0;
    unsigned pos = 0;   // bytes of the current word
    int c;
    while ((c = getc(fp)) != EOF) {
        // Line ends are skipped before packing, so the bytes on both sides of a break share a
        // word: "AB\nCD" gives 0x41424344. XMLCfg_ChecksumBufferUB4 keeps a zero byte in that
        // place and gives 0x41420043 ^ 0x44000000 = 0x05420043, so the two sums are not
        // interchangeable.
        if (c == '\r' || c == '\n') continue;
        word = (word << 8) | static_cast<uint32_t>(c & 0xff);
        if (++pos == 4) {
            sum ^= word;
            word = 0;
            pos = 0;
        }
    }
    // The last block is padded with zero bytes.
    if (pos) sum ^= word << (8 * (4 - pos));
    fclose(fp);
    return sum;
}

uint32_t XMLCfg_ChecksumBufUB4(const void *words, int32_t len, uint32_t start)
{
    // start is the sum so far, returned unchanged for empty input. Feeding a content in pieces
    // gives the sum of the whole only if every piece but the last is a multiple of 4 bytes long.
    if (!words || len <= 0) return start;
    const uint8_t *b = static_cast<const uint8_t *>(words);
    uint32_t sum = start;
    int32_t whole = len / 4 * 4;
    for (int32_t i = 0; i < whole; i += 4)
        sum ^= (static_cast<uint32_t>(b[i]) << 24) | (static_cast<uint32_t>(b[i + 1]) << 16) |
               (static_cast<uint32_t>(b[i + 2]) << 8) | static_cast<uint32_t>(b[i + 3]);
    // The one to three leftover bytes fill a last word from the top. With len 6, whole is 4, and
    // bytes 4 and 5 are shifted by 24 and 16.
    for (int32_t i = whole; i < len; ++i) sum ^= static_cast<uint32_t>(b[i]) << (8 * (3 - (i - whole)));
    return sum;
}

uint32_t XMLCfg_ChecksumBufferUB4(const void *buf, int32_t len)
{
    if (!buf || len <= 0) return 0;
    uint8_t *work = static_cast<uint8_t *>(wxmmMallocF(pDefaultCtx_wxmmg, len, nullptr, WXMM_COMMENT));
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    // Works on a copy because the caller's buffer is const; line ends become zero bytes and keep
    // their position.
    for (int32_t i = 0; i < len; ++i) work[i] = (b[i] == '\r' || b[i] == '\n') ? 0 : b[i];
    uint32_t sum = XMLCfg_ChecksumBufUB4(work, len, 0);
    wxmmFreeF(work, WXMM_COMMENT);
    return sum;
}

// ---------------------------------------------------------------------------
// Server preferences and identity
// ---------------------------------------------------------------------------

namespace {
void x_Populate(pdehCtx *, void *)
{
    g_ServPrefs.socketBufferSize = 32768;
    uint32_t gmt = globalCfg.eventLog ? globalCfg.eventLog->gmt : 0;
    g_ServPrefs.eventLogGmt = gmt == 1 ? 1 : 0;
    const XMLCfg_BuiltinListenerT *bl = globalCfg.builtinListener;
    char *pidFile = g_ServPrefs.serverPidFile;
    // The configured pid file comes first, then a path already held in g_ServPrefs, then the
    // default name. The default is made in the lifetime context because the global pointer keeps
    // it.
    if (bl && bl->netInfo && bl->netInfo->serverPidFile) pidFile = bl->netInfo->serverPidFile;
    if (!pidFile) pidFile = XMLCfg_MakeFullTmpPath(pLifetimeCtx_wxmmg, nullptr, "marlpost.pid");
    // The release store publishes the finished path text together with the pointer to a thread
    // that loads it with acquire order.
    std::atomic_ref<char *>(g_ServPrefs.serverPidFile).store(pidFile, std::memory_order_release);
    g_ServPrefs.builtinServerValue = bl && bl->server ? bl->server->word : 0;
    // The RESOURCELIMITS record, when present, replaces the flat field; getRealFileDescriptorCount
    // makes the same choice, and the two must agree.
    g_ServPrefs.clientConnLimit = globalCfg.resourceLimits ? globalCfg.resourceLimits->maxInboundConnections
                                                           : globalCfg.maxInboundConnections;
    wxlgReport_Inform(13002, wxlgModConfig, wxlgSevNotification, g_ServPrefs.clientConnLimit, gmt,
                      static_cast<uint32_t>(g_ServPrefs.eventLogGmt));
}

void x_SetUid(pdehCtx *ex, void *)
{
    const char *group = nullptr, *user = nullptr;
    if (globalCfg.identity) {
        group = globalCfg.identity->groupId;
        user = globalCfg.identity->userId;
    } else {
        // Records set up without a document walk carry the flat fields.
        group = globalCfg.runGroup[0] ? globalCfg.runGroup : nullptr;
        user = globalCfg.runUser[0] ? globalCfg.runUser : nullptr;
    }
    // The group first: once the user has changed, the group can no longer
    // be switched.
    if (group && *group) g_ServPrefs.groupId = XMLCfg_SetGroupID(ex, group);
    // Reached only if the group switch did not throw. An identity that is not configured leaves
    // the stored id as it was.
    if (user && *user) g_ServPrefs.userId = XMLCfg_SetUserID(ex, user);
}

void x_Guarded(void (*fn)(pdehCtx *, void *))
{
    // Runs fn so that a throw comes back here as a nonzero result. The error key is logged and the
    // process exits with status 1, so callers of the public wrappers need no error check.
    pdehCtx ex;
    ZizInitialize(&ex, nullptr, nullptr, nullptr);
    const char *key = nullptr;
    XMLCfg_ErrorContext *ectx = nullptr;
    int raised = XMLCfg_GuardedCall(&ex, fn, nullptr, &key, &ectx);
    ZizTerminate(&ex);
    if (raised) {
        wxlgReport_Inform(13003, wxlgModConfig, wxlgSevAlert, key ? key : "NULL");
        QuenvarExit(1, __FILE__, __LINE__);
    }
}
}  // namespace

uint32_t XMLCfg_SetGroupID(pdehCtx *ex, const char *group)
{
    // group must not be null, since its length is taken; x_SetUid checks that first.
    uint32_t id = 0;
    if (CFG_SetGroupID(group, static_cast<uint32_t>(strlen(group)), &id) != 0)
        XMLCFG_THROW(ex, "marlpost:cfg:invalid_groupid", nullptr);
    return id;
}

uint32_t XMLCfg_SetUserID(pdehCtx *ex, const char *user)
{
    uint32_t id = 0;
    if (CFG_SetUserID(user, static_cast<uint32_t>(strlen(user)), &id) != 0)
        XMLCFG_THROW(ex, "marlpost:cfg:invalid_userid", nullptr);
    return id;
}

void XMLCfg_PopulateServPrefs(void) { x_Guarded(x_Populate); }

void XMLCfg_SetServUid(void) { x_Guarded(x_SetUid); }

// ---------------------------------------------------------------------------
// Descriptor budget
// ---------------------------------------------------------------------------

namespace {
// A null on either side counts as a difference, even when both are null.
int x_Differs(const char *a, const char *b) { return !a || !b || strcmp(a, b) != 0; }
}  // namespace

void getRealFileDescriptorCount(uint32_t *reduced, uint32_t *full)
{
    const XMLCfg_GlobalT &g = globalCfg;
    uint32_t m = g.resourceLimits ? g.resourceLimits->maxInboundConnections : g.maxInboundConnections;
    uint32_t l = g.listenerCount;
    uint32_t n = g.cluster ? g.cluster->numCaches : 1;
    uint32_t d = 0;
    // A cache that only routes has no dynamic load limit to budget for, so d stays 0.
    if (!(g.thisCache && g.thisCache->routingOnly) && g.internal && g.internal->misc)
        d = g.internal->misc->dynamicOsLoadLimit;

    // Example: m = 100, two listeners with backlogs 3 and 50, d = 30, no origin servers or peers.
    // base is 100 + 80 + 10 = 190, reduced is 190 + 8 + 20 = 218 and full is 190 + 53 + 30 = 273.
    uint32_t base = m + 80 + 5 * l;
    uint32_t backlogAll = 0, backlogFew = 0;
    for (uint32_t i = 0; i < l && g.listeners; ++i) {
        uint32_t b = g.listeners[i].internalBacklog;
        backlogAll += b;
        backlogFew += b < 5 ? b : 5;
    }
    uint32_t h = 0;
    // Each server's limit is divided among the caches with the remainder dropped: 100 over 3
    // caches adds 33. The test of n in the loop condition prevents a division by zero.
    for (int32_t i = 0; i < g.numOriginServers && g.originServers && n; ++i)
        if (g.originServers[i]) h += g.originServers[i]->loadLimit / n;

    uint32_t p = 0;
    // Peers matter only with more than one cache, which also keeps the divisor n - 1 above zero.
    if (n > 1) {
        const char *inst = x_Set(Env_GetInstanceHome());
        const char *comp = x_Set(Env_GetComponentName());
        const char *home = x_Set(Env_GetTavrinHome());
        for (const XMLCfg_GlobalT *r = &g; r; r = r->nextCache) {
            const XMLCfg_CacheNodeT *c = r->thisCache;
            if (!c) continue;
            // With both instance names known, a node counts as a peer only if its home and its
            // component name both differ; otherwise the product home decides.
            int counts = inst && comp ? x_Differs(c->instanceHome, inst) && x_Differs(c->componentName, comp)
                                      : x_Differs(c->productHome, home);
            if (counts) p += c->capacity / (n - 1);
        }
    }
    *reduced = base + backlogFew + h + p + (d < 20 ? d : 20);
    *full = base + backlogAll + h + p + d;
    g_ServPrefs.dynamicOsLoadLimit = static_cast<int32_t>(d);
    // The stored figure uses the uncapped d, as *full does, not the 20 that limits *reduced.
    g_ServPrefs.originPeerConnections = static_cast<int32_t>(h + p + d);
}
