// The CACHE element of a cluster member (this server's own and every
// other's), its listeners, and the SECURITY element of GENERAL.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "config/admcfg.h"
#include "config/admcfg_walk.h"
#include "logging/wxlg.h"
#include "process/wxproc.h"
#include "utl/admutl.h"

namespace marlposta {


namespace {
using cfgwalk::Attr;
using cfgwalk::Count;
using cfgwalk::ExactlyYes;
using cfgwalk::YesNo;
using cfgwalk::Copy;
using cfgwalk::Is;
using cfgwalk::New;

// Lower limit handed to the reader of MAXSINGLEHEADERSIZE. A header size of 256 makes
// sizeofRealFile 256 + 513 = 769.
const uint32_t kMinSingleHeaderSize = 256;
const uint32_t kRealFileExtra = 513;
// Has to stay in step with kRealFileExtra: it is the default header size plus the extra, 8190 +
// 513 = 8703.
const uint32_t kRealFileDefault = 8703;

// A key with numbers in it lives until the process ends: it is reported
// and the process exits.
const char *x_Key(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *x_Key(const char *fmt, ...)
{
    // Room for the longest key built here: the memory-limit key has 33 fixed characters and up to
    // 20 digits, 54 bytes with the terminator. A longer text would be cut by vsnprintf, not
    // overrun the block.
    const size_t size = 96;
    char *key = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, size, &initValZero_wxmmg, WXMM_COMMENT));
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(key, size, fmt, ap);
    va_end(ap);
    return key;
}

// A required unsigned integer within [lower, upper].
uint32_t x_InRange(pdehCtx *ex, VezNode *e, const char *name, uint32_t lower, uint32_t upper)
{
    const char *text = XMLCfg_GetRequiredAttribute(ex, e, name);
    const uint32_t v = GetUnsignedInteger(ex, text, e, name);
    // Both bounds are themselves accepted: with 1 and 32767, the values 1 and 32767 pass while 0
    // and 32768 throw. The bounds go into the key, so the message tells the permitted range.
    if (v < lower || v > upper)
        XMLCFG_THROW(ex, x_Key("marlpost:cfg:out_of_range(%u,%u)", lower, upper), NODE_ATTR_AND_VALUE(e, name, text));
    return v;
}

// An absent attribute yields dflt as it stands, without the range check; that lets a caller pass
// another setting as the default. A present attribute goes through x_InRange and can throw.
uint32_t x_OptionalInRange(pdehCtx *ex, VezNode *e, const char *name, uint32_t lower, uint32_t upper, uint32_t dflt)
{
    return Attr(e, name) ? x_InRange(ex, e, name, lower, upper) : dflt;
}

// Gives back the type's number and leaves a copy of the word in *text. The copy is made before the
// check so that the error can quote the word.
int32_t x_SslType(pdehCtx *ex, VezNode *e, char **text, wxmmCtx *mctx)
{
    *text = XMLCfg_CopyRequiredAttribute(ex, e, "SSLENABLED", mctx);
    // Left without a value: it is read only after IsValidSSLType has accepted the word, since the
    // refusal throws.
    uint32_t type;
    if (!::IsValidSSLType(*text, &type))
        XMLCFG_THROW(ex, "marlpost:cfg:invalid_value", NODE_ATTR_AND_VALUE(e, "SSLENABLED", *text));
    return static_cast<int32_t>(type);
}

// The text content of an element, or null.
const char *x_TextContent(VezNode *e)
{
    // Returns the first non-empty text (node type 3) or CDATA section (type 4) among the direct
    // children. Pieces are not joined, and text inside a nested element is not seen. The result
    // still belongs to the tree, so x_Wallet copies it.
    for (VezNode *c = VezGetFirstChild(e); c; c = VezGetNextSibling(c)) {
        const uint32_t t = VezGetNodeType(c);
        if (t == 3 || t == 4) {
            const char *v = static_cast<const char *>(VezGetNodeValue(c));
            if (v && *v) return v;
        }
    }
    return nullptr;
}

// The record is made even for a null location, which Copy passes through as null. A caller can
// thus tell "no location given" from "no wallet record".
XMLCfg_WalletT *x_Wallet(wxmmCtx *mctx, const char *location)
{
    auto *w = New<XMLCfg_WalletT>(mctx);
    w->location = Copy(mctx, location);
    w->password = Copy(mctx, "");
    return w;
}

// IPADDR: an IP address, or a host name that resolves (IPv4 only when
// this server's IPv6 is configured and off at that moment).
int x_ListenAddress(const char *text, wxanetAddr *out)
{
    memset(out, 0, sizeof *out);
    if (IsValidIPAddress(text, out)) return 1;
    // The setting is a pointer: null means not configured and leaves the family open (0), as does
    // a configured "on". Only a pointer to 0 asks for family 2, which is IPv4.
    const int family = globalCfg.ipv6Enabled && !*globalCfg.ipv6Enabled ? 2 : 0;
    return IsValidHostNameByAddrResolution(text, family, out);
}

// The comparison is case-sensitive and an unknown word raises no error here: it gives
// XMLCfg_PortNone, and the listener stays in the list with that type.
int32_t x_PortType(const char *text)
{
    static const struct { const char *word; int32_t type; } k[] = {
        {"NORM", XMLCfg_PortNorm}, {"STATISTICS", XMLCfg_PortStatistics},
        {"INVALIDATION", XMLCfg_PortInvalidation}, {"ADMINISTRATION", XMLCfg_PortAdministration}};
    for (const auto &r : k)
        if (strcmp(r.word, text) == 0) return r.type;
    return XMLCfg_PortNone;
}

// 0 after 13007 when IPADDR is no address this machine can listen on.
int x_Listen(pdehCtx *ex, VezNode *e, wxmmCtx *mctx, XMLCfg_ListenerT *l)
{
    // The texts are kept beside the values parsed from them; the address text is used again below,
    // for resolving and for event 13007.
    l->ipAddrText = XMLCfg_CopyRequiredAttribute(ex, e, "IPADDR", mctx);
    l->portTypeText = XMLCfg_CopyRequiredAttribute(ex, e, "PORTTYPE", mctx);
    l->portText = XMLCfg_CopyRequiredAttribute(ex, e, "PORT", mctx);
    l->port = GetPortNum(ex, l->portText, e, "PORT");
    l->treatAsSsl = YesNo(Attr(e, "TREAT_AS_SSL"), 0);
    uint32_t cert = 0;
    ::IsValidClientCert(XMLCfg_GetRequiredAttribute(ex, e, "CLIENT_CERT"), &cert);
    l->clientCert = cert;
    l->strongCryptoOnly = YesNo(XMLCfg_GetRequiredAttribute(ex, e, "STRONG_CRYPTO_ONLY"), 0);
    l->sslType = x_SslType(ex, e, &l->sslEnabledText, mctx);
    // Without SSL the wallet pointer stays null from the zeroed record. With SSL there is a wallet
    // record in any case, its location null when the first child element is not a WALLET or has no
    // text.
    if (l->sslType != XMLCfg_SSLNone) {
        // Only the first element child can name the wallet.
        VezNode *first = XMLCfg_FirstChildElement(e, nullptr);
        l->wallet = x_Wallet(mctx, first && Is(first, "WALLET") ? x_TextContent(first) : nullptr);
    }
    l->portType = x_PortType(l->portTypeText);
    // The address comes last, so a fault in another attribute is thrown before a host name is
    // looked up.
    if (x_ListenAddress(l->ipAddrText, &l->address)) return 1;
    wxlgReport_Inform(13007, wxlgModConfig, wxlgSevAlert, l->ipAddrText);
    return 0;
}

// Walks the links themselves rather than the records, so an empty list needs no special case and
// users keep their document order. The new record's next must be null, which New's zeroing
// provides.
void x_AppendUser(XMLCfg_UserT **list, XMLCfg_UserT *u)
{
    while (*list) list = &(*list)->next;
    *list = u;
}

XMLCfg_IOLoggerT *x_IOLogger(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *l = New<XMLCfg_IOLoggerT>(mctx);
    l->enabled = YesNo(XMLCfg_GetRequiredAttribute(ex, e, "ENABLED"), 0);
    // FILENAME is optional, unlike ENABLED; without it the name is "io_log".
    l->fileName = Copy(mctx, Attr(e, "FILENAME") ? Attr(e, "FILENAME") : "io_log");
    return l;
}

XMLCfg_NetInfoT *x_NetInfo(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *n = New<XMLCfg_NetInfoT>(mctx);
    n->clientSendTimeout = GetRequiredUnsignedInteger(ex, e, "CLIENTSEND_TIMEOUT");
    n->clientRecvTimeout = GetRequiredUnsignedInteger(ex, e, "CLIENTRECV_TIMEOUT");
    n->osSendTimeout = GetRequiredUnsignedInteger(ex, e, "OSSEND_TIMEOUT");
    n->osRecvTimeout = GetRequiredUnsignedInteger(ex, e, "OSRECV_TIMEOUT");
    n->keepAliveTimeout = GetRequiredUnsignedInteger(ex, e, "KEEPALIVE_TIMEOUT");
    n->invPeerTimeout = GetRequiredUnsignedInteger(ex, e, "INV_PEER_TIMEOUT");
    n->invGlobalTimeout = GetRequiredUnsignedInteger(ex, e, "INV_GLOBAL_TIMEOUT");
    // The three connect time-outs may be left out, but 0 is refused when they are given. Without
    // the attribute this one is 3.
    n->invConnectTimeout = x_OptionalInRange(ex, e, "INV_CONNECT_TIMEOUT", 1, 4294967295u, 3);
    // Falls back to the origin-server send time-out, so osSendTimeout must be read before this
    // line. With OSSEND_TIMEOUT 3600 and no OS_CONNECT_TIMEOUT the result is 3600; the peer
    // time-out below follows the same rule.
    n->osConnectTimeout = x_OptionalInRange(ex, e, "OS_CONNECT_TIMEOUT", 1, 4294967295u, n->osSendTimeout);
    n->peerConnectTimeout = x_OptionalInRange(ex, e, "PEER_CONNECT_TIMEOUT", 1, 4294967295u, n->osSendTimeout);
    // Takes the upper-case "YES" alone: "yes" leaves HTTP/1.1 off here, whereas KEEPALIVE4MSIE_SSL
    // below accepts the word in any case.
    n->osUseHttp11 = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, e, "OS_USE_HTTP11"));
    n->keepAlive4MsieSsl = YesNo(XMLCfg_GetRequiredAttribute(ex, e, "KEEPALIVE4MSIE_SSL"), 0);
    return n;
}

XMLCfg_ResourceLimitsT *x_ResourceLimits(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *r = New<XMLCfg_ResourceLimitsT>(mctx);
    r->maxInboundConnections = x_InRange(ex, e, "MAXINBOUNDCONNECTIONS", 1, 32767);
    const char *text = XMLCfg_GetRequiredAttribute(ex, e, "MAXCACHESIZE_MB");
    r->maxCacheSizeMB = GetUnsignedInteger(ex, text, e, "MAXCACHESIZE_MB");
    // The upper bound depends on the platform, so it is asked for at run time; a size equal to it
    // is still accepted.
    const uint64_t limit = wxmmGetPlatformMaxMemSizeInMB();
    if (r->maxCacheSizeMB > limit)
        XMLCFG_THROW(ex, x_Key("marlpost:cfg:exceeded_max_mem(%luMB)", static_cast<unsigned long>(limit)),
                     NODE_ATTR_AND_VALUE(e, "MAXCACHESIZE_MB", text));
    return r;
}

XMLCfg_IdentityT *x_Identity(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *id = New<XMLCfg_IdentityT>(mctx);
    id->userId = XMLCfg_CopyRequiredAttribute(ex, e, "USERID", mctx);
    id->groupId = XMLCfg_CopyRequiredAttribute(ex, e, "GROUPID", mctx);
    char num[33];
    // An empty USERID becomes the process's own real user id in decimal, so uid 1001 gives "1001".
    // The group is handled separately below: one may be configured while the other is filled in.
    if (!*id->userId) {
        snprintf(num, sizeof num, "%d", static_cast<int>(getuid()));
        id->userId = Copy(mctx, num);
    }
    if (!*id->groupId) {
        snprintf(num, sizeof num, "%d", static_cast<int>(getgid()));
        id->groupId = Copy(mctx, num);
    }
    return id;
}

XMLCfg_PondrModuleT *x_Pondr(pdehCtx *ex, VezNode *e, wxmmCtx *mctx)
{
    auto *p = New<XMLCfg_PondrModuleT>(mctx);
    p->enabled = ExactlyYes(Attr(e, "ENABLED"));
    // The attribute is optional, so its presence is tested before the reader for required integers
    // is called; 0 stands for not given.
    p->dispatchThreads = Attr(e, "DISPTHRDSFORPONDR") ? GetRequiredUnsignedInteger(ex, e, "DISPTHRDSFORPONDR") : 0;
    for (VezNode *c = XMLCfg_FirstChildElement(e, "MODPONDRCONFIG"); c; c = XMLCfg_NextSiblingElement(c, "MODPONDRCONFIG")) {
        auto *cfg = New<XMLCfg_PondrConfigT>(mctx);
        cfg->url = XMLCfg_CopyRequiredAttribute(ex, c, "MODPONDRURL", mctx);
        cfg->mxPath = XMLCfg_CopyRequiredAttribute(ex, c, "MODPONDRMXPATH", mctx);
        // With several MODPONDRCONFIG elements the last one is kept; the earlier records stay
        // behind in the memory context.
        p->config = cfg;
    }
    return p;
}
}  // namespace

// Two passes over the LISTEN elements: the first counts them, the second fills one array of that
// size. The array never grows, so adminListener can point straight into it. Without a LISTEN
// element items is null and count 0. Null is returned when a listener's address is refused, and
// the caller then ends the process.
XMLCfg_ListenerListT *XMLCfg_Process_MultiPort(pdehCtx *ex, VezNode *multiPort, wxmmCtx *mctx)
{
    auto *list = New<XMLCfg_ListenerListT>(mctx);
    uint32_t n = 0;
    for (VezNode *c = XMLCfg_FirstChildElement(multiPort, "LISTEN"); c; c = XMLCfg_NextSiblingElement(c, "LISTEN")) ++n;
    list->items = New<XMLCfg_ListenerT>(mctx, static_cast<int32_t>(n));
    for (VezNode *c = XMLCfg_FirstChildElement(multiPort, "LISTEN"); c; c = XMLCfg_NextSiblingElement(c, "LISTEN")) {
        XMLCfg_ListenerT *l = &list->items[list->count++];
        // The reader's memory context takes the list with it.
        if (!x_Listen(ex, c, mctx, l)) return nullptr;
        // The first administration listener in document order is remembered; later ones are still
        // listed.
        if (l->portType == XMLCfg_PortAdministration && !list->adminListener) list->adminListener = l;
    }
    return list;
}

XMLCfg_TraceDumpT *XMLCfg_Process_TraceDump(pdehCtx *ex, VezNode *traceDump, wxmmCtx *mctx)
{
    auto *t = New<XMLCfg_TraceDumpT>(mctx);
    // Without ENABLED, dumps are on unless the server was started to leave
    // core files to the system.
    t->enabled = YesNo(Attr(traceDump, "ENABLED"), g_ServPrefs.coreFlag ? 0 : 1);
    t->assertion = YesNo(XMLCfg_GetRequiredAttribute(ex, traceDump, "ASSERTION"), 0);
    t->fileName = XMLCfg_CopyRequiredAttribute(ex, traceDump, "FILENAME", mctx);
    t->maxStrLen = GetRequiredUnsignedInteger(ex, traceDump, "MAXSTRLEN");
    // Counts into the zeroed field first, because the array is allocated at its exact size. The
    // fill loop must select the same elements, or it would write past the end. With no EVENT the
    // array pointer is null.
    for (VezNode *c = XMLCfg_FirstChildElement(traceDump, "EVENT"); c; c = XMLCfg_NextSiblingElement(c, "EVENT")) ++t->numEvents;
    t->events = New<uint32_t>(mctx, static_cast<int32_t>(t->numEvents));
    uint32_t i = 0;
    for (VezNode *c = XMLCfg_FirstChildElement(traceDump, "EVENT"); c; c = XMLCfg_NextSiblingElement(c, "EVENT"))
        t->events[i++] = GetRequiredUnsignedInteger(ex, c, "ID");
    return t;
}

void XMLCfg_Process_CacheNode(pdehCtx *ex, XMLCfg_ConfigT *rec, VezCtx *, VezNode *cache, uint32_t position,
                              wxmmCtx *mctx, int own)
{
    const char *vindler = XMLCfg_GetRequiredAttribute(ex, cache, "VINDLERONPERNODE");
    auto *node = New<XMLCfg_CacheNodeT>(mctx);
    // The position counts from 1 and the index from 0: the first member, position 1, gets index 0.
    node->memberIndex = static_cast<int32_t>(position) - 1;
    node->votes = GetRequiredUnsignedInteger(ex, cache, "VOTES");
    node->capacity = GetRequiredUnsignedInteger(ex, cache, "CAPACITY");
    node->tavrinHome = XMLCfg_CopyRequiredAttribute(ex, cache, "TAVRINHOME", mctx);
    node->hostName = XMLCfg_CopyRequiredAttribute(ex, cache, "HOSTNAME", mctx);
    node->name = XMLCfg_CopyRequiredAttribute(ex, cache, "NAME", mctx);
    node->tavrinInstance = XMLCfg_CopyAttribute(cache, "TAVRININSTANCE", mctx);
    node->componentName = XMLCfg_CopyAttribute(cache, "COMPONENTNAME", mctx);
    node->instanceName = XMLCfg_CopyAttribute(cache, "INSTANCENAME", mctx);
    node->vindlerOnPerNode = ExactlyYes(vindler);
    node->debugOn = YesNo(XMLCfg_GetRequiredAttribute(ex, cache, "MQDEBUGON"), 0);
    node->routingOnly = YesNo(Attr(cache, "ROUTINGONLY"), 0);
    rec->cacheNode = node;
    // Cleared so that a CACHE element without IPV6 leaves null, meaning not configured, rather
    // than off.
    rec->ipv6Enabled = nullptr;
    // Set before the children are read, so that readers find a wallet record even without an
    // OSWALLET element; such an element replaces it.
    rec->originWallet = x_Wallet(mctx, nullptr);

    // The children may come in any order, and names not tested below are passed over. When an
    // element is repeated, the later one replaces what the earlier one stored.
    for (VezNode *c = XMLCfg_FirstChildElement(cache, nullptr); c; c = XMLCfg_NextSiblingElement(c, nullptr)) {
        if (Is(c, "MULTIPORT")) {
            // The qualified name turns off argument-dependent lookup, so a function of the same
            // name beside the argument types is not considered. The other section readers are
            // called in the same way.
            rec->listeners = marlposta::XMLCfg_Process_MultiPort(ex, c, mctx);
            // A server that cannot listen where its configuration says
            // does not start (13007 names the address).
            if (!rec->listeners) QuenvarExit(1, __FILE__, __LINE__);
        } else if (Is(c, "IPV6")) {
            // Kept in a block of its own because the pointer carries three states: null for not
            // configured, otherwise a pointer to 1 or 0.
            auto *on = New<uint32_t>(mctx);
            *on = YesNo(XMLCfg_GetRequiredAttribute(ex, c, "ENABLED"), 0);
            rec->ipv6Enabled = on;
        } else if (Is(c, "IDENTITY")) {
            rec->identity = x_Identity(ex, c, mctx);
        } else if (Is(c, "RESOURCELIMITS")) {
            rec->resourceLimits = x_ResourceLimits(ex, c, mctx);
        } else if (Is(c, "OSWALLET")) {
            rec->originWallet = x_Wallet(mctx, x_TextContent(c));
        } else if (Is(c, "QUENVARNETINFO")) {
            rec->netInfo = x_NetInfo(ex, c, mctx);
        } else if (Is(c, "DIAGNOSTICS")) {
            auto *d = New<XMLCfg_DiagnosticsT>(mctx);
            for (VezNode *g = XMLCfg_FirstChildElement(c, nullptr); g; g = XMLCfg_NextSiblingElement(g, nullptr)) {
                if (Is(g, "TRACEDUMP")) d->traceDump = marlposta::XMLCfg_Process_TraceDump(ex, g, mctx);
                else if (Is(g, "IOLOGGER")) d->ioLogger = x_IOLogger(ex, g, mctx);
            }
            rec->diagnostics = d;
        } else if (Is(c, "MODPONDR")) {
            rec->pondrModule = x_Pondr(ex, c, mctx);
        } else if (Is(c, "TWEAKINFO")) {
            // A peer's tuning is its own business.
            if (own) s_pCacheTweakInfoNode = c;
        } else if (Is(c, "EVENTLOGDIR")) {
            rec->eventLogDir = marlposta::XMLCfg_Process_EventLogDir(ex, c, mctx);
        } else if (Is(c, "ACCESSLOGDIR")) {
            rec->accessLogDir = marlposta::XMLCfg_Process_AccessLogDir(ex, c, mctx);
        }
    }
}

XMLCfg_SecureSubnetT *XMLCfg_Process_SecureSubnet(pdehCtx *ex, VezNode *subnet, wxmmCtx *mctx)
{
    auto *s = New<XMLCfg_SecureSubnetT>(mctx);
    const char *allow = XMLCfg_GetRequiredAttribute(ex, subnet, "ALLOW");
    static const struct { const char *word; uint32_t mode; } k[] = {
        {"ALL", XMLCfg_AllowAll}, {"THIS_SUBNET", XMLCfg_AllowThisSubnet},
        {"THIS_MACHINE_ONLY", XMLCfg_AllowThisMachineOnly}, {"LIST_OF_IPS", XMLCfg_AllowListOfIps}};
    // A word outside the modes admits only this machine rather than
    // everybody.
    s->allow = XMLCfg_AllowThisMachineOnly;
    int known = 0;
    for (const auto &r : k)
        if (strcmp(r.word, allow) == 0) {
            s->allow = r.mode;
            known = 1;
        }
    if (!known) wxlgReport_Inform(13053, wxlgModConfig, wxlgSevWarning, allow);
    // In the other modes the IP children are not read: count stays 0 and entries null. An address
    // list without IP children ends up the same way, so the mode has to be tested before the
    // entries.
    if (s->allow != XMLCfg_AllowListOfIps) return s;
    for (VezNode *c = XMLCfg_FirstChildElement(subnet, "IP"); c; c = XMLCfg_NextSiblingElement(c, "IP")) ++s->count;
    s->entries = New<XMLCfg_SubnetEntryT>(mctx, static_cast<int32_t>(s->count));
    uint32_t i = 0;
    for (VezNode *c = XMLCfg_FirstChildElement(subnet, "IP"); c; c = XMLCfg_NextSiblingElement(c, "IP")) {
        const char *addr = XMLCfg_GetRequiredAttribute(ex, c, "ADDR");
        // Address and mask are written straight into the entry. A refused address throws and gives
        // up the whole section instead of skipping that entry.
        if (!IsValidIPAddressMask(addr, &s->entries[i].address, &s->entries[i].mask))
            XMLCFG_THROW(ex, "marlpost:cfg:invalid_ip_address", NODE_ATTR_AND_VALUE(c, "ADDR", addr));
        ++i;
    }
    return s;
}

XMLCfg_SecurityT *XMLCfg_Process_Security(pdehCtx *ex, VezNode *security, wxmmCtx *mctx)
{
    auto *s = New<XMLCfg_SecurityT>(mctx);
    // These values hold when DEBUGINFO or MONITORING is absent, so they must be set before the
    // loop. Fields not set here start at 0 from New.
    s->debugInfoHeader = 1;
    s->switchString = Copy(mctx, " ");
    s->switchStringLen = 1;
    s->localhostRequireAuth = 1;
    s->sslSessionTimeout = static_cast<int32_t>(GetRequiredUnsignedInteger(ex, security, "SSLSESSIONTIMEOUT"));
    for (VezNode *c = XMLCfg_FirstChildElement(security, nullptr); c; c = XMLCfg_NextSiblingElement(c, nullptr)) {
        if (Is(c, "USER")) {
            const char *type = XMLCfg_GetRequiredAttribute(ex, c, "TYPE");
            auto *u = New<XMLCfg_UserT>(mctx);
            // The exact word INVALIDATION gives kind 1 and the invalidation list; another word
            // gives kind 0 and the administrator list.
            u->kind = strcmp(type, "INVALIDATION") == 0 ? 1 : 0;
            u->passwordHash = XMLCfg_CopyRequiredAttribute(ex, c, "PASSWORDHASH", mctx);
            x_AppendUser(u->kind ? &s->invalidationUsers : &s->adminUsers, u);
        } else if (Is(c, "SECURESUBNET")) {
            s->secureSubnet = marlposta::XMLCfg_Process_SecureSubnet(ex, c, mctx);
        } else if (Is(c, "DEBUGINFO")) {
            s->debugInfoHeader = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, c, "HEADER"));
            s->debugInfoEventLog = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, c, "EVENTLOG"));
            s->switchString = XMLCfg_CopyRequiredAttribute(ex, c, "SWITCHSTRING", mctx);
            // The length is stored beside the text and must be renewed whenever the text is
            // replaced; the default above pairs one blank with length 1.
            s->switchStringLen = static_cast<uint32_t>(strlen(s->switchString));
            s->debugInfoHtmlComment = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, c, "HTMLCOMMENT"));
        } else if (Is(c, "MONITORING")) {
            const char *w = XMLCfg_GetRequiredAttribute(ex, c, "LOCALHOST_REQUIRE_AUTHENTICATION");
            // Only the exact word "NO" lifts the requirement; "no" or an unknown word leaves
            // authentication required.
            s->localhostRequireAuth = strcmp(w, "NO") == 0 ? 0 : 1;
            // The second administrator name of older installations is
            // accepted only where it is asked for.
            const char *aod = Attr(c, "ACCEPT_AOD_UKGUT");
            s->acceptAodUkgut = aod && strcmp(aod, "YES") == 0 ? 1 : 0;
        } else if (Is(c, "HEADERFORWARD")) {
            s->sslClientCertToPeer = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, c, "SSLCLIENTCERT_TO_PEER"));
            s->sslClientCertAccept = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, c, "SSLCLIENTCERT_ACCEPT"));
            s->forwardClientIp = ExactlyYes(XMLCfg_GetRequiredAttribute(ex, c, "CLIENTIP"));
        } else if (Is(c, "HTTPREQUEST")) {
            s->maxTotalHeaderSize = GetRequiredUnsignedInteger(ex, c, "MAXTOTALHEADERSIZE");
            s->maxSingleHeaderSize = GetRequiredUnsignedIntegerWithMinimum(ex, c, "MAXSINGLEHEADERSIZE",
                                                                           kMinSingleHeaderSize);
        }
    }
    // Runs after the loop because HTTPREQUEST may be absent; the size is then still 0 and the
    // default applies. This sets a global of http/content, not a field of the record: a header
    // size of 8190 gives 8703, one of 16384 gives 16897.
    sizeofRealFile = s->maxSingleHeaderSize ? s->maxSingleHeaderSize + kRealFileExtra : kRealFileDefault;
    return s;
}

}  // namespace marlposta
