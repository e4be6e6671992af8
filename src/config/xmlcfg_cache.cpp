// The CACHE element of a cluster member: identity, listeners, process
// identity, resource limits, wallet, time-outs, diagnostics, persistent
// statistics and the web-conferencing hand-off; the listener look-ups.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "xmlcfg.h"
#include "xmlcfg_walk.h"

#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "process/wxproc.h"
#include "utl/wxut.h"
#include "vek.h"

namespace {
const uint8_t kZero = 0;

// Gives a block from the memory context, passing a zero byte along with the length. Callers depend
// on the block starting out zeroed: x_Tracing increments count and links to head, and
// XMLCfg_Process_MultiPort increments count, without setting them first. An optional attribute
// that is absent simply leaves its field at zero. The length must fit in an int32_t.
void *x_Alloc(wxmmCtx *mctx, size_t len)
{
    return wxmmMallocF(mctx, static_cast<int32_t>(len), &kZero, WXMM_COMMENT);
}

// Null in gives null out, so an optional text that was not configured stays distinguishable from
// an empty one.
char *x_Copy(wxmmCtx *mctx, const char *s) { return s ? wxstrzCopyToMemctxF(mctx, s) : nullptr; }

// A key with numbers in it lives until the process ends (it is reported
// and the process exits).
const char *x_Key(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *x_Key(const char *fmt, ...)
{
    // A longer message is cut to 95 characters plus the terminator. The block comes from the
    // default context and not from a configuration's context, because the key must outlive the
    // function that raises it.
    const size_t size = 96;
    char *key = static_cast<char *>(x_Alloc(pDefaultCtx_wxmmg, size));
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(key, size, fmt, ap);
    va_end(ap);
    return key;
}

// An optional unsigned number within a range: the default when absent.
uint64_t x_OptionalInRange(pdehCtx *ex, VezNode *e, const char *name, uint32_t lower, uint32_t upper, uint64_t dflt)
{
    // The default is returned as it stands and is not checked against lower and upper; the range
    // applies to a value that is written in the configuration.
    if (!x_Attr(e, name)) return dflt;
    return GetUnsignedIntegerInRange(ex, e, name, lower, upper);
}

// The text content of an element: its first text child, or null.
const char *x_TextContent(VezNode *e)
{
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c)) {
        const uint32_t t = VezGetNodeType(c);
        // In the DOM numbering 3 is a text node and 4 a CDATA section. An empty one is passed over
        // and the search goes on, but one holding just blanks counts as content because only its
        // first character is tested. The result points at the node's own value, so callers copy
        // what they keep.
        if (t == 3 || t == 4) {
            const char *v = static_cast<const char *>(VezGetNodeValue(c));
            if (v && *v) return v;
        }
    }
    return nullptr;
}

// One row of a vocabulary table: the word as written in the configuration and the number stored
// for it. x_Lookup searches rows in order, so the position of a row carries no meaning; the code
// does.
struct x_Word {
    const char *word;
    uint32_t    code;
};
// These codes end up in portType, which XMLCfg_Process_MultiPort compares with XMLCfg_PortAdmin
// and XMLCfg_GetPort_and_Proto compares with its caller's number, so they have to stay in step
// with the header's constants.
const x_Word kPortTypes[] = {{"NORM", 1}, {"STATISTICS", 2}, {"INVALIDATION", 3}, {"ADMINISTRATION", 4}};
// Code 0 has a special role: x_Listen sets up no wallet and reads no revocation settings for a
// listener with that code.
const x_Word kSslTypes[] = {{"NONE", 0},   {"SSL", 1},     {"SSLV2", 2},   {"SSLV3_V2H", 3}, {"SSLV3", 4},
                            {"TLSV1", 5},  {"SSLV1V3", 6}, {"SSLV2V3", 7}, {"SSL_ALL", 8}};
const x_Word kClientCert[] = {{"NO", 0}, {"YES", 1}, {"OPTIONAL", 2}};
const x_Word kContent[] = {{"ALL", 0}, {"METADATA", 1}, {"HTTPHEADER", 2}};

// 1 with the code of the word (icase: any case), else 0.
int x_Lookup(const x_Word *t, size_t n, const char *w, int icase, uint32_t *code)
{
    // A null word matches no row. On a miss *code is left untouched, so a caller that goes on
    // after a miss must have set it beforehand or must choose its own fallback.
    for (size_t i = 0; i < n; ++i)
        if (w && (icase ? strcasecmp(t[i].word, w) : strcmp(t[i].word, w)) == 0) {
            *code = t[i].code;
            return 1;
        }
    return 0;
}

// A required word of the table (icase: any case); another word raises
// "marlpost:cfg:invalid_value".
uint32_t x_RequiredWord(pdehCtx *ex, VezNode *e, const char *name, const x_Word *t, size_t n, int icase)
{
    const char *v = XMLCfg_GetRequiredAttribute(ex, e, name);
    // Set by x_Lookup on a match and otherwise without a value, so the return below relies on
    // XMLCFG_THROW not coming back.
    uint32_t code;
    if (!x_Lookup(t, n, v, icase, &code)) XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(e, name, v));
    return code;
}

// IPADDR: "ANY" (the IPv4 any-address), a numeric address or a host name
// that resolves.  1 with the address, else 0.
int x_ListenAddress(const char *text, wxnetBinAddrT *out)
{
    // Clearing the whole structure first is what makes "ANY" work: only the family is set
    // afterwards, and the remaining zero bytes are the address 0.0.0.0.
    memset(out, 0, sizeof *out);
    if (!text || !*text) return 0;
    if (strcasecmp(text, "ANY") == 0) {
        out->family = 2;
        return 1;
    }
    // The numeric form is tried before the resolver, so a literal address needs no name look-up.
    if (wxnetAddrPtoN(text, out, 0, 1, 0) == 0) return 1;
    // Only IPv4 when this server has IPv6 configured and off.
    const uint32_t family = globalCfg.ipv6Enabled && !*globalCfg.ipv6Enabled ? 2 : 0;
    wxnetAddrListT *list = nullptr;
    uint32_t count = 0;
    wxnetErrT err;
    memset(&err, 0, sizeof err);
    if (wxnetAddrResolve(text, nullptr, 0, family, &list, &count, &err, nullptr, nullptr) != 0 || count == 0)
        return 0;
    // A name may resolve to several addresses; one is requested, and the listener binds to that
    // one. It is written into out before the list is released, and anything but exactly one
    // address counts as failure.
    const uint32_t got = wxnetAddrGet(list, out, 1);
    wxnetAddrRel(list);
    return got == 1;
}

// Builds one listener from a LISTEN element. Bad attribute values are raised through ex, while an
// address that cannot be used is reported here and returned as null, leaving the caller to decide.
// XMLCfg_Process_MultiPort passes that null up and XMLCfg_Process_CacheNode ends the process.
XMLCfg_ListenerT *x_Listen(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *l = static_cast<XMLCfg_ListenerT *>(x_Alloc(mctx, sizeof(XMLCfg_ListenerT)));
    l->ipAddrText = XMLCfg_CopyRequiredAttribute(ex, e, "IPADDR", mctx);
    l->portTypeText = XMLCfg_CopyRequiredAttribute(ex, e, "PORTTYPE", mctx);
    const char *portText = XMLCfg_GetRequiredAttribute(ex, e, "PORT");
    l->port = GetPortNum(ex, portText, e, "PORT");
    // The text of a valid port number fits; keep it without blanks.
    snprintf(l->portText, sizeof l->portText, "%u", l->port);
    l->internalBacklog = GetUnsignedIntegerInRange(ex, e, "INTERNALBACKLOG", 5, 4096);
    // Without the attribute the field keeps the zero of the fresh block. The same pattern serves
    // SSLCRLENABLE below.
    if (x_Attr(e, "TREAT_AS_SSL")) l->treatAsSsl = XMLCfg_GetRequiredYesNo(ex, e, "TREAT_AS_SSL");

    l->clientCert = x_RequiredWord(ex, e, "CLIENT_CERT", kClientCert, sizeof kClientCert / sizeof kClientCert[0], 1);
    l->strongCryptoOnly = XMLCfg_GetRequiredYesNo(ex, e, "STRONG_CRYPTO_ONLY");
    // The same attribute is kept twice: its text exactly as configured, and the code that the SSL
    // decision below uses.
    l->sslEnabledText = XMLCfg_CopyRequiredAttribute(ex, e, "SSLENABLED", mctx);
    l->sslType = x_RequiredWord(ex, e, "SSLENABLED", kSslTypes, sizeof kSslTypes / sizeof kSslTypes[0], 1);

    // A listener with SSLENABLED "NONE" keeps a null wallet and null revocation paths, so readers
    // must look at sslType or test the pointer before using them.
    if (l->sslType != 0) {
        l->wallet = static_cast<XMLCfg_WalletT *>(x_Alloc(mctx, sizeof(XMLCfg_WalletT)));
        l->wallet->password = x_Copy(mctx, "");
        l->crlPath = XMLCfg_CopyAttribute(e, "SSLCRLPATH", mctx);
        l->crlFile = XMLCfg_CopyAttribute(e, "SSLCRLFILE", mctx);
        if (x_Attr(e, "SSLCRLENABLE")) l->crlEnabled = XMLCfg_GetRequiredYesNo(ex, e, "SSLCRLENABLE");
        // A revocation list is checked against certificates that clients present. With CLIENT_CERT
        // "NO" none is requested, so SSLCRLENABLE "YES" contradicts it; the alert carries the port
        // text and the process exits. "OPTIONAL" (code 2) passes this test.
        if (l->crlEnabled && l->clientCert == 0) {
            wxlgReport_Inform(13009, wxlgModConfig, wxlgSevAlert, portText);
            QuenvarExit(1, __FILE__, __LINE__);
        }
        // Only the first child element is looked at: a WALLET that follows some other element is
        // not picked up. A WALLET without text leaves location null.
        VezNode *first = VezGetFirstElementChild(e, nullptr);
        if (first && strcmp(XMLCfg_NodeName(first), "WALLET") == 0) {
            const char *loc = x_TextContent(first);
            if (loc) l->wallet->location = x_Copy(mctx, loc);
        }
    }

    if (!x_ListenAddress(l->ipAddrText, &l->address)) {
        wxlgReport_Inform(13007, wxlgModConfig, wxlgSevAlert, l->ipAddrText);
        return nullptr;
    }
    // The bounded copy for older readers: the text when it fits, else the
    // numeric form of the resolved address.
    if (strlen(l->ipAddrText) < sizeof l->ipAddr) {
        // The length test is strict, which leaves room for the terminator that is copied along.
        // With a 16-byte field, for example, a text of 15 characters is copied and one of 16 takes
        // the numeric branch.
        memcpy(l->ipAddr, l->ipAddrText, strlen(l->ipAddrText) + 1);
    } else {
        // If the address cannot be turned into text, the bounded copy becomes an empty string;
        // ipAddrText still holds the full configured text.
        char num[64];
        if (wxnetAddrNtoP(&l->address, num) != 0) num[0] = '\0';
        snprintf(l->ipAddr, sizeof l->ipAddr, "%s", num);
    }

    // Unlike the other words, an unknown port type is no error: it gets 0xFFFFFFFF, a code absent
    // from the table. The comparison is case-sensitive, so "NORM" gives 1 but "norm" gives
    // 0xFFFFFFFF.
    uint32_t type;
    l->portType = x_Lookup(kPortTypes, sizeof kPortTypes / sizeof kPortTypes[0], l->portTypeText, 0, &type)
                      ? type
                      : 0xFFFFFFFFu;
    return l;
}

// The flag gets a block of its own so that the pointer can express three states: null when the
// element is absent, and otherwise a pointed-to value for on or off. x_ListenAddress relies on
// this when it tests both ipv6Enabled and *ipv6Enabled.
uint32_t *x_Flag(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *f = static_cast<uint32_t *>(x_Alloc(mctx, sizeof(uint32_t)));
    *f = XMLCfg_GetRequiredYesNo(ex, e, "ENABLED");
    return f;
}

XMLCfg_IdentityT *x_Identity(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *id = static_cast<XMLCfg_IdentityT *>(x_Alloc(mctx, sizeof(XMLCfg_IdentityT)));
    const char *user = XMLCfg_GetRequiredAttribute(ex, e, "USERID");
    const char *group = XMLCfg_GetRequiredAttribute(ex, e, "GROUPID");
    // One buffer serves both numbers. This works because userId is copied before the buffer is
    // written again for the group, so that copy must stay ahead of the group's snprintf.
    char num[33];
    // An empty USERID means the user the process is running as, written in decimal: for uid 1000
    // the stored text is "1000". An empty GROUPID is treated the same way with the gid.
    if (!*user) {
        snprintf(num, sizeof num, "%u", static_cast<unsigned>(getuid()));
        user = num;
    }
    id->userId = x_Copy(mctx, user);
    if (!*group) {
        snprintf(num, sizeof num, "%u", static_cast<unsigned>(getgid()));
        group = num;
    }
    id->groupId = x_Copy(mctx, group);
    return id;
}

XMLCfg_ResourceLimitsT *x_ResourceLimits(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *rl = static_cast<XMLCfg_ResourceLimitsT *>(x_Alloc(mctx, sizeof(XMLCfg_ResourceLimitsT)));
    rl->maxInboundConnections = GetUnsignedIntegerInRange(ex, e, "MAXINBOUNDCONNECTIONS", 1, 32767);
    // Read in 64 bits so that a size past the platform's largest memory is
    // refused instead of wrapping to a smaller number.
    const char *text = XMLCfg_GetRequiredAttribute(ex, e, "MAXCACHESIZE_MB");
    uint64_t mb = static_cast<uint64_t>(GetUb8Integer(ex, text, e, "MAXCACHESIZE_MB"));
    // Small sizes are raised to 10 rather than refused, so 4 becomes 10. The platform check comes
    // afterwards and sees the raised number. With a platform limit of 4096, a configured 5000
    // raises an error whose key contains "4096MB".
    if (mb < 10) mb = 10;
    const uint64_t limit = wxmmGetPlatformMaxMemSizeInMB();
    if (limit < mb)
        XMLCFG_THROW(ex, x_Key("marlpost:cfg:exceeded_max_mem(%luMB)", static_cast<unsigned long>(limit)),
                     NODE_ATTR_AND_VALUE(e, "MAXCACHESIZE_MB", text));
    rl->maxCacheSizeMB = mb;
    return rl;
}

XMLCfg_NetInfoT *x_NetInfo(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *ni = static_cast<XMLCfg_NetInfoT *>(x_Alloc(mctx, sizeof(XMLCfg_NetInfoT)));
    // The first seven time-outs must be present. osSendTimeout must be read before the two
    // optional connect time-outs below, since it is their default: with OSSEND_TIMEOUT 3600 and no
    // OS_CONNECT_TIMEOUT, osConnectTimeout is 3600 too.
    ni->keepAliveTimeout = GetRequiredUnsignedInteger(ex, e, "KEEPALIVE_TIMEOUT");
    ni->clientSendTimeout = GetRequiredUnsignedInteger(ex, e, "CLIENTSEND_TIMEOUT");
    ni->clientRecvTimeout = GetRequiredUnsignedInteger(ex, e, "CLIENTRECV_TIMEOUT");
    ni->osSendTimeout = GetRequiredUnsignedInteger(ex, e, "OSSEND_TIMEOUT");
    ni->osRecvTimeout = GetRequiredUnsignedInteger(ex, e, "OSRECV_TIMEOUT");
    ni->invPeerTimeout = GetRequiredUnsignedInteger(ex, e, "INV_PEER_TIMEOUT");
    ni->invGlobalTimeout = GetRequiredUnsignedInteger(ex, e, "INV_GLOBAL_TIMEOUT");
    ni->osConnectTimeout = x_OptionalInRange(ex, e, "OS_CONNECT_TIMEOUT", 1, 4294967295u, ni->osSendTimeout);
    ni->peerConnectTimeout = x_OptionalInRange(ex, e, "PEER_CONNECT_TIMEOUT", 1, 4294967295u, ni->osSendTimeout);
    // No invalidation connect reads its own time-out yet: only the default.
    const uint64_t invConnect = x_OptionalInRange(ex, e, "INV_CONNECT_TIMEOUT", 1, 4294967295u, 3);
    ni->invConnectTimeout = XMLCfg_DefaultOnly(ex, e, "INV_CONNECT_TIMEOUT", invConnect, 3);
    ni->osUseHttp11 = XMLCfg_GetRequiredYesNo(ex, e, "OS_USE_HTTP11");
    ni->keepAlive4MsieSsl = XMLCfg_GetRequiredYesNo(ex, e, "KEEPALIVE4MSIE_SSL");
    return ni;
}

XMLCfg_TracingT *x_Tracing(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *tr = static_cast<XMLCfg_TracingT *>(x_Alloc(mctx, sizeof(XMLCfg_TracingT)));
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c)) {
        // Node type 1 is an element, so blanks and comments between elements are skipped. The
        // element's name is not tested: any child element is taken as a trace component.
        if (VezGetNodeType(c) != 1) continue;
        auto *tc = static_cast<XMLCfg_TraceComponentT *>(x_Alloc(mctx, sizeof(XMLCfg_TraceComponentT)));
        tc->name = XMLCfg_CopyRequiredAttribute(ex, c, "NAME", mctx);
        const char *mask = x_Attr(c, "MASK");
        tc->mask = mask ? GetUnsignedHexInteger(ex, mask, c, "MASK") : 0;
        // A missing MASK and a MASK written as 0 are treated alike: both select all 32 bits.
        if (tc->mask == 0) tc->mask = 0xFFFFFFFFu;
        const char *value = x_Attr(c, "VALUE");
        tc->value = value ? GetUnsignedInteger(ex, value, c, "VALUE") : 0;
        // New components go in at the head, so the list runs backwards: A, B, C in the
        // configuration become C, B, A. The flat array made by x_FillFlat has this reversed order
        // as well.
        tc->next = tr->head;
        tr->head = tc;
        ++tr->count;
    }
    return tr;
}

XMLCfg_DiagnosticsT *x_Diagnostics(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *dg = static_cast<XMLCfg_DiagnosticsT *>(x_Alloc(mctx, sizeof(XMLCfg_DiagnosticsT)));
    int children = 0;
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        // Counted before the name is examined, so the assertion after the loop concerns an element
        // with no child elements at all. An unknown child has its own assertion, which names it.
        ++children;
        const char *n = XMLCfg_NodeName(c);
        if (strcmp(n, "TRACEDUMP") == 0) dg->traceDump = XMLCfg_Process_TraceDump(ex, c, mctx);
        else if (strcmp(n, "IOLOGGER") == 0) dg->ioLogger = XMLCfg_Process_IOLogger(ex, c, mctx);
        else if (strcmp(n, "TRACING") == 0) dg->tracing = x_Tracing(ex, c, mctx);
        else wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, n, wxdgasrtEnd);
    }
    if (children == 0) wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "DIAGNOSTICS", wxdgasrtEnd);
    return dg;
}

// Fills the structure that XMLCfg_Init_PerStats created earlier, in place, so a configuration
// without this element keeps whatever that function set up.
void x_PersistentStats(pdehCtx *ex, VezNode *e, XMLCfg_PersistentStatsT *ps, wxmmCtx *mctx)
{
    ps->flags = 0;
    ps->loadTime = wxdtGetTime();
    // Both times share one clock reading, so the load itself counts as the last checkpoint until
    // another is made.
    ps->lastCheckpointTime = ps->loadTime;
    // Only the exact word "YES" switches this on; another spelling such as "yes" reads as off.
    ps->enabled = strcmp(XMLCfg_GetRequiredAttribute(ex, e, "ENABLED"), "YES") == 0;
    ps->checkpointMinutes = GetRequiredUnsignedInteger(ex, e, "CHECKPOINT_MINUTES");
    ps->minimumRunningMinutes = GetRequiredUnsignedInteger(ex, e, "MINIMUM_RUNNING_MINUTES");
    // Zero stands for the default of 1440 minutes, which is 24 hours.
    if (ps->minimumRunningMinutes == 0) ps->minimumRunningMinutes = 1440;
    ps->retentionCount = GetRequiredUnsignedInteger(ex, e, "RETENTION_COUNT");
    // No checkpoint refreshes metadata on this count yet: only the default.
    ps->metadataRefreshCount = static_cast<uint32_t>(XMLCfg_DefaultOnly(
        ex, e, "METADATA_REFRESH_COUNT", GetRequiredUnsignedInteger(ex, e, "METADATA_REFRESH_COUNT"), 100));
    // The number left starts at the full refresh count.
    ps->metadataRefreshLeft = ps->metadataRefreshCount;
    const char *dir = x_Attr(e, "DIRECTORY");
    ps->directory = x_Copy(mctx, dir ? dir : "");
}

XMLCfg_PondrModuleT *x_Pondr(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *pm = static_cast<XMLCfg_PondrModuleT *>(x_Alloc(mctx, sizeof(XMLCfg_PondrModuleT)));
    if (x_Attr(e, "ENABLED")) pm->enabled = XMLCfg_GetRequiredYesNo(ex, e, "ENABLED");
    // Each extra Dispatch thread is a thread with its own stack started at
    // once; a count beyond what a process can run is refused here.
    if (x_Attr(e, "DISPTHRDSFORPONDR"))
        pm->dispatcherThreads = GetUnsignedIntegerInRange(ex, e, "DISPTHRDSFORPONDR", 0, XMLCfg_PondrMaxDispatchThreads);
    int children = 0;
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        // Child elements of every name are counted, so an element holding only children other than
        // MODPONDRCONFIG passes the check after the loop while config stays null. If
        // MODPONDRCONFIG occurs more than once, the last one is kept.
        ++children;
        if (strcmp(XMLCfg_NodeName(c), "MODPONDRCONFIG") != 0) continue;
        auto *cf = static_cast<XMLCfg_PondrConfigT *>(x_Alloc(mctx, sizeof(XMLCfg_PondrConfigT)));
        cf->url = XMLCfg_CopyRequiredAttribute(ex, c, "MODPONDRURL", mctx);
        cf->mxPath = XMLCfg_CopyRequiredAttribute(ex, c, "MODPONDRMXPATH", mctx);
        pm->config = cf;
    }
    if (children == 0) wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, "MODPONDR", wxdgasrtEnd);
    return pm;
}

// The flat copies that older readers of the own cache's record use.
void x_FillFlat(XMLCfg_GlobalT *rec, wxmmCtx *mctx)
{
    // Must run after the children of the cache element have been read, because it copies from
    // their results. An element that was absent leaves its flat fields as they were, and text
    // longer than its fixed array is cut.
    XMLCfg_CacheNodeT *cn = rec->thisCache;
    rec->routingOnly = cn->routingOnly;
    rec->vindlerOnPerNode = cn->vindlerOnPerNode;
    if (cn->hostName) snprintf(rec->cacheHostName, sizeof rec->cacheHostName, "%s", cn->hostName);
    if (rec->identity) {
        snprintf(rec->runUser, sizeof rec->runUser, "%s", rec->identity->userId);
        snprintf(rec->runGroup, sizeof rec->runGroup, "%s", rec->identity->groupId);
    }
    if (rec->resourceLimits) {
        rec->maxCacheSizeMB = rec->resourceLimits->maxCacheSizeMB;
        rec->maxInboundConnections = rec->resourceLimits->maxInboundConnections;
    }
    XMLCfg_DiagnosticsT *dg = rec->diagnostics;
    if (dg && dg->traceDump) {
        rec->haveTraceDump = 1;
        // A copy of the structure, so a later change to the diagnostics record does not show here;
        // pointers inside it would still refer to the same data.
        rec->traceDump = *dg->traceDump;
        rec->traceDumpCore = dg->traceDump->core;
    }
    if (dg && dg->tracing && dg->tracing->count) {
        // The array has exactly one entry per list node, which holds because x_Tracing raises
        // count for each node it links. The entries share the name strings with the list, so both
        // must live equally long.
        auto *t = static_cast<XMLCfg_TracingEntryT *>(x_Alloc(mctx, dg->tracing->count * sizeof(XMLCfg_TracingEntryT)));
        uint32_t i = 0;
        for (XMLCfg_TraceComponentT *tc = dg->tracing->head; tc; tc = tc->next, ++i)
            t[i] = XMLCfg_TracingEntryT{tc->name, tc->mask, tc->value};
        rec->tracing = t;
        rec->tracingCount = dg->tracing->count;
    }
}
}  // namespace

XMLCfg_ListenerListT *XMLCfg_Process_MultiPort(pdehCtx *ex, VezNode *multiPort, wxmmCtx *mctx)
{
    auto *ll = static_cast<XMLCfg_ListenerListT *>(x_Alloc(mctx, sizeof(XMLCfg_ListenerListT)));
    // The first pass counts the LISTEN elements to size the array and the second fills it. Both
    // use the same test, and must go on doing so: a looser test in the second pass would write
    // past the end.
    int32_t n = 0;
    for (VezNode *c = VezGetFirstChild(multiPort); c; c = VezGetNextSibling(c))
        if (VezGetNodeType(c) == 1 && strcmp(XMLCfg_NodeName(c), "LISTEN") == 0) ++n;
    // With no LISTEN element one slot is still allocated, so the request is never for zero bytes;
    // count stays 0.
    ll->items = static_cast<XMLCfg_ListenerT **>(x_Alloc(mctx, (n ? n : 1) * sizeof(XMLCfg_ListenerT *)));
    for (VezNode *c = VezGetFirstChild(multiPort); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1 || strcmp(XMLCfg_NodeName(c), "LISTEN") != 0) continue;
        XMLCfg_ListenerT *l = x_Listen(ex, c, mctx);
        // The configuration's context takes the list with it.
        if (!l) return nullptr;
        ll->items[ll->count++] = l;
        // The first administration listener in document order is remembered; later ones are in the
        // list but do not replace it.
        if (l->portType == XMLCfg_PortAdmin && !ll->firstAdministration) ll->firstAdministration = l;
    }
    return ll;
}

XMLCfg_IOLoggerT *XMLCfg_Process_IOLogger(pdehCtx *ex, VezNode *ioLogger, wxmmCtx *mctx)
{
    auto *io = static_cast<XMLCfg_IOLoggerT *>(x_Alloc(mctx, sizeof(XMLCfg_IOLoggerT)));
    io->enabled = XMLCfg_GetRequiredYesNo(ex, ioLogger, "ENABLED");
    io->duration = static_cast<uint64_t>(GetRequiredUb8Integer(ex, ioLogger, "DURATION"));
    // Preset because x_Lookup leaves it alone on a miss. The words are case-sensitive here, and an
    // unknown one is handed to the assertion.
    uint32_t content = 0;
    const char *cw = XMLCfg_GetRequiredAttribute(ex, ioLogger, "CONTENT");
    if (!x_Lookup(kContent, sizeof kContent / sizeof kContent[0], cw, 0, &content))
        wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, cw, wxdgasrtEnd);
    io->content = content;
    const char *file = x_Attr(ioLogger, "FILENAME");
    // A missing name and an empty one both give "io_log", so fileName is built from a non-empty
    // text in either case.
    io->fileName = x_Copy(mctx, file && *file ? file : "io_log");
    // Starts equal to the configured setting but is a separate field, so one can change without
    // the other.
    io->enabledNow = io->enabled;
    for (VezNode *c = VezGetFirstChild(ioLogger); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        const char *n = XMLCfg_NodeName(c);
        if (strcmp(n, "BUFFERING") == 0) continue;   // no effect in the cache server
        // The roll-over rules of the log settings, with their checks.
        if (strcmp(n, "ROLLOVER") == 0) io->rollOver = XMLCfg_Process_RollOver(ex, 0, c, mctx);
        else wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, n, wxdgasrtEnd);
    }
    return io;
}

// Reads one CACHE element into rec. The node, its defaults and its attributes come first, then the
// child elements in document order, and last the flat copies when own is non-zero. Child elements
// with an unknown name are passed over silently, and a repeated element replaces the earlier
// result.
void XMLCfg_Process_CacheNode(pdehCtx *ex, XMLCfg_GlobalT *rec, VezNode *cache, uint32_t position, wxmmCtx *mctx,
                              uint32_t own)
{
    auto *cn = static_cast<XMLCfg_CacheNodeT *>(x_Alloc(mctx, sizeof(XMLCfg_CacheNodeT)));
    rec->thisCache = cn;
    cn->vindlerOnPerNode = strcmp(XMLCfg_GetRequiredAttribute(ex, cache, "VINDLERONPERNODE"), "YES") == 0;
    // Has to exist before the loop below, since x_PersistentStats writes through this pointer.
    rec->persistentStats = XMLCfg_Init_PerStats(mctx);

    // Positions count from 1 and indexes from 0: position 3 gives index 2 and the digits "2".
    cn->index = static_cast<int32_t>(position) - 1;
    snprintf(cn->indexDigits, sizeof cn->indexDigits, "%d", cn->index);
    cn->indexText.len = static_cast<uint32_t>(strlen(cn->indexDigits));
    // Points into this same node. A copy of the structure made by value would still refer to the
    // digits of the original.
    cn->indexText.ptr = cn->indexDigits;
    cn->capacity = GetRequiredUnsignedInteger(ex, cache, "CAPACITY");
    cn->productHome = XMLCfg_CopyRequiredAttribute(ex, cache, "TAVRINHOME", mctx);
    cn->hostName = XMLCfg_CopyRequiredAttribute(ex, cache, "HOSTNAME", mctx);
    cn->name = XMLCfg_CopyRequiredAttribute(ex, cache, "NAME", mctx);
    cn->instanceHome = XMLCfg_CopyAttribute(cache, "TAVRININSTANCE", mctx);
    cn->componentName = XMLCfg_CopyAttribute(cache, "COMPONENTNAME", mctx);
    cn->instanceName = XMLCfg_CopyAttribute(cache, "INSTANCENAME", mctx);
    cn->debugOn = XMLCfg_GetRequiredYesNo(ex, cache, "MQDEBUGON");

    // A wallet without a location is in place from the start, so originWallet is set even when no
    // OSWALLET element follows; one that does follow replaces it.
    rec->originWallet = static_cast<XMLCfg_WalletT *>(x_Alloc(mctx, sizeof(XMLCfg_WalletT)));
    rec->originWallet->password = x_Copy(mctx, "");
    if (x_Attr(cache, "ROUTINGONLY")) cn->routingOnly = XMLCfg_GetRequiredYesNo(ex, cache, "ROUTINGONLY");
    // Null means that the element was not configured, which x_Flag can then change to an explicit
    // on or off.
    rec->ipv6Enabled = nullptr;
    rec->auditLogEnabled = nullptr;

    for (VezNode *c = VezGetFirstChild(cache); c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        const char *n = XMLCfg_NodeName(c);
        if (strcmp(n, "MULTIPORT") == 0) {
            rec->listenerList = XMLCfg_Process_MultiPort(ex, c, mctx);
            // A server that cannot listen where its configuration says
            // does not start (13007 names the address).
            if (!rec->listenerList) QuenvarExit(1, __FILE__, __LINE__);
            XMLCfg_ListenerListT *ll = rec->listenerList;
            rec->listeners = static_cast<XMLCfg_ListenerT *>(
                x_Alloc(mctx, (ll->count ? ll->count : 1) * sizeof(XMLCfg_ListenerT)));
            // The flat array of the same listeners; the list then points
            // into it, so that a later change (a lowered backlog) is seen
            // through both.
            for (int32_t i = 0; i < ll->count; ++i) {
                XMLCfg_ListenerT *one = ll->items[i];
                // A member-by-member copy: the strings and the wallet now belong to the array
                // element. That is why only the old structure is freed below and nothing it points
                // to.
                rec->listeners[i] = *one;
                ll->items[i] = &rec->listeners[i];
                // Compared and redirected before the old structure is freed; otherwise
                // firstAdministration would be left pointing at released memory.
                if (ll->firstAdministration == one) ll->firstAdministration = ll->items[i];
                wxmmFreeF(one, WXMM_COMMENT);
            }
            rec->listenerCount = static_cast<uint32_t>(ll->count);
        } else if (strcmp(n, "IPV6") == 0) {
            rec->ipv6Enabled = x_Flag(ex, c, mctx);
        } else if (strcmp(n, "AUDITLOG") == 0) {
            rec->auditLogEnabled = x_Flag(ex, c, mctx);
        } else if (strcmp(n, "EVENTLOGDIR") == 0) {
            rec->eventLogDirSettings = XMLCfg_Process_EventLogDir(ex, c, mctx);
        } else if (strcmp(n, "ACCESSLOGDIR") == 0) {
            rec->accessLogDir = XMLCfg_Process_AccessLogDir(ex, c, mctx);
        } else if (strcmp(n, "IDENTITY") == 0) {
            rec->identity = x_Identity(ex, c, mctx);
        } else if (strcmp(n, "RESOURCELIMITS") == 0) {
            rec->resourceLimits = x_ResourceLimits(ex, c, mctx);
        } else if (strcmp(n, "OSWALLET") == 0) {
            auto *w = static_cast<XMLCfg_WalletT *>(x_Alloc(mctx, sizeof(XMLCfg_WalletT)));
            w->location = x_Copy(mctx, x_TextContent(c));
            w->password = x_Copy(mctx, "");
            rec->originWallet = w;
        } else if (strcmp(n, "QUENVARNETINFO") == 0) {
            rec->netInfo = x_NetInfo(ex, c, mctx);
        } else if (strcmp(n, "DIAGNOSTICS") == 0) {
            rec->diagnostics = x_Diagnostics(ex, c, mctx);
        } else if (strcmp(n, "PERSISTENT_STATS") == 0) {
            x_PersistentStats(ex, c, rec->persistentStats, mctx);
        } else if (strcmp(n, "MODPONDR") == 0) {
            rec->pondrModule = x_Pondr(ex, c, mctx);
        } else if (strcmp(n, "TWEAKINFO") == 0) {
            // The element is not read here, only remembered for the own cache. The pointer refers
            // to the parsed document, so it is good only as long as that document exists.
            if (own) s_pCacheTweakInfoNode = c;
        }
    }
    if (own) x_FillFlat(rec, mctx);
}

void XMLCfg_GetPort_and_Proto(const XMLCfg_GlobalT *cfg, uint32_t portType, uint32_t *port, uint32_t *sslType)
{
    *port = 0;
    *sslType = 0;
    // A null configuration, a missing array and an unmatched type all give port 0 and sslType 0.
    // The first match in configuration order wins: with type 1 listeners on 7777 and then 4443,
    // the answer is 7777 and its SSL code.
    for (uint32_t i = 0; cfg && cfg->listeners && i < cfg->listenerCount; ++i)
        if (cfg->listeners[i].portType == portType) {
            *port = cfg->listeners[i].port;
            *sslType = cfg->listeners[i].sslType;
            return;
        }
}
