// The CACHE element walker: listeners, limits, time-outs, diagnostics,
// persistent statistics, and the listener look-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "cfgcache_env.h"
#include "memmgr/wxmm.h"

namespace {
// Feeds small XML documents to the walker of the CACHE element and checks either the record it
// fills or the fault it raises. WalkCache parses a document, clears the record and runs the walker
// under Guarded, which turns a raised fault into a WalkResult with key, attribute, value and
// element path. The own flag says whether the element describes this server or a peer, and it
// decides whether some settings are applied at all. Faults that end the process instead of
// unwinding are run through WalkOrExit in a death test. One global, s_pCacheTweakInfoNode,
// outlives a walk, so a test that sets it has to clear it.
struct CacheCall {
    VezNode        *cache;
    XMLCfg_GlobalT *rec;
    uint32_t        own;
};

// Adapter with the signature Guarded calls: the void pointer carries the walker's real arguments,
// so it must point to a CacheCall that lives until the walk is over.
void RunCache(pdehCtx *ex, void *arg)
{
    auto *c = static_cast<CacheCall *>(arg);
    XMLCfg_Process_CacheNode(ex, c->rec, c->cache, 1, pDefaultCtx_wxmmg, c->own);
}

// Walks the CACHE element of the document into a fresh record.
WalkResult WalkCache(const std::string &doc, XMLCfg_GlobalT *rec, uint32_t own = 0)
{
    VezNode *root = ParseDoc(doc);
    CacheCall c{FindElement(root, "CACHE"), rec, own};
    // Callers pass an uninitialised record. Clearing it here is what lets tests expect null
    // pointers and zero counts for elements the document leaves out.
    memset(rec, 0, sizeof *rec);
    return Guarded(RunCache, &c);
}

// Holds an IDENTITY element and no limits. The case with 32768 connections puts it ahead of
// RESOURCELIMITS, so the walk has to get past it before it meets the fault.
const char *kLimits = "<IDENTITY USERID=\"\" GROUPID=\"\"/>";

std::string Limits(const std::string &attrs)
{
    return std::string("<RESOURCELIMITS ") + attrs + "/>";
}

// Builds a QUENVARNETINFO element from the caller's attributes plus a default for each listed one
// the caller left out. INV_CONNECT_TIMEOUT is not in the list, so it is present only when a caller
// passes it.
std::string NetInfo(const std::string &attrs)
{
    std::string s = "<QUENVARNETINFO " + attrs;
    const char *defs[][2] = {{"KEEPALIVE_TIMEOUT", "5"},   {"CLIENTSEND_TIMEOUT", "120"}, {"CLIENTRECV_TIMEOUT", "20"},
                             {"OSSEND_TIMEOUT", "20"},     {"OSRECV_TIMEOUT", "3600"},    {"INV_PEER_TIMEOUT", "300"},
                             {"INV_GLOBAL_TIMEOUT", "300"}, {"OS_USE_HTTP11", "YES"},      {"KEEPALIVE4MSIE_SSL", "NO"}};
    // Skipping names already given keeps each attribute single, since XML forbids an attribute
    // twice in one element. With OSSEND_TIMEOUT="30" passed in, the 30 stays, the default 20 is
    // dropped and the other eight defaults are added.
    for (auto &d : defs)
        if (attrs.find(std::string(d[0]) + "=") == std::string::npos) s += std::string(" ") + d[0] + "=\"" + d[1] + "\"";
    return s + "/>";
}

// ---- faults that unwind with a key, the attribute and the element path ----

struct FaultCase {
    // Label printed with each failed check, as the cases share one loop.
    const char *what;
    std::string doc;
    const char *key;
    const char *attribute;
    // The value as the fault reports it: the attribute's text unchanged, or the word NULL when the
    // attribute is missing.
    const char *value;
    // Element names from the faulty element outwards to the root, joined by arrows.
    const char *path;
};

// Each document has one fault in otherwise acceptable surroundings, so the reported key and path
// can only come from that fault.
TEST(CacheNode, FaultsUnwindWithKeyAndElementPath)
{
    const std::string mp = MultiPort();
    const std::string rl = Limits("MAXINBOUNDCONNECTIONS=\"600\" MAXCACHESIZE_MB=\"500\"");
    // The cache size has two distinct failures. 17592186044416 MB is 2^44, and times 2^20 bytes
    // that makes 2^64, one more than 64 bits can count, so the largest size allowed is
    // 17592186044415. The 20-digit value does not fit in 64 bits even as a number and is refused
    // earlier, as an invalid integer. INV_CONNECT_TIMEOUT also fails in two ways: 0 is out of
    // range, while 4 is in range but is not the default of 3.
    const FaultCase cases[] = {
        {"LISTEN without PORT", CacheDoc(MultiPort(Listen("NOPORT")), ""), "marlpost:cfg:nullparam", "PORT", "NULL",
         "LISTEN<-MULTIPORT<-CACHE<-QUENVAR"},
        {"port 0", CacheDoc(MultiPort(Listen("PORT=\"0\"")), ""), "marlpost:cfg:invalid_port_num", "PORT", "0",
         "LISTEN<-MULTIPORT<-CACHE<-QUENVAR"},
        {"port 65536", CacheDoc(MultiPort(Listen("PORT=\"65536\"")), ""), "marlpost:cfg:invalid_port_num", "PORT",
         "65536", "LISTEN<-MULTIPORT<-CACHE<-QUENVAR"},
        {"port with a sign", CacheDoc(MultiPort(Listen("PORT=\"+80\"")), ""), "marlpost:cfg:invalid_port_num", "PORT",
         "+80", "LISTEN<-MULTIPORT<-CACHE<-QUENVAR"},
        {"backlog 4", CacheDoc(MultiPort(Listen("INTERNALBACKLOG=\"4\"")), ""), "marlpost:cfg:out_of_range(5, 4096)",
         "INTERNALBACKLOG", "4", "LISTEN<-MULTIPORT<-CACHE<-QUENVAR"},
        {"backlog 4097", CacheDoc(MultiPort(Listen("INTERNALBACKLOG=\"4097\"")), ""),
         "marlpost:cfg:out_of_range(5, 4096)", "INTERNALBACKLOG", "4097", "LISTEN<-MULTIPORT<-CACHE<-QUENVAR"},
        {"unknown SSL word", CacheDoc(MultiPort(Listen("SSLENABLED=\"TLSV13\"")), ""), "marlpost:cfg:invalid_value",
         "SSLENABLED", "TLSV13", "LISTEN<-MULTIPORT<-CACHE<-QUENVAR"},
        {"unknown client-cert word", CacheDoc(MultiPort(Listen("CLIENT_CERT=\"MAYBE\"")), ""),
         "marlpost:cfg:invalid_value", "CLIENT_CERT", "MAYBE", "LISTEN<-MULTIPORT<-CACHE<-QUENVAR"},
        {"inbound connections 32768", CacheDoc(mp, kLimits + Limits("MAXINBOUNDCONNECTIONS=\"32768\" MAXCACHESIZE_MB=\"500\"")),
         "marlpost:cfg:out_of_range(1, 32767)", "MAXINBOUNDCONNECTIONS", "32768", "RESOURCELIMITS<-CACHE<-QUENVAR"},
        {"inbound connections 0", CacheDoc(mp, Limits("MAXINBOUNDCONNECTIONS=\"0\" MAXCACHESIZE_MB=\"500\"")),
         "marlpost:cfg:out_of_range(1, 32767)", "MAXINBOUNDCONNECTIONS", "0", "RESOURCELIMITS<-CACHE<-QUENVAR"},
        {"cache size past the platform", CacheDoc(mp, Limits("MAXINBOUNDCONNECTIONS=\"600\" MAXCACHESIZE_MB=\"17592186044416\"")),
         "marlpost:cfg:exceeded_max_mem(17592186044415MB)", "MAXCACHESIZE_MB", "17592186044416",
         "RESOURCELIMITS<-CACHE<-QUENVAR"},
        {"cache size past 64 bits", CacheDoc(mp, Limits("MAXINBOUNDCONNECTIONS=\"600\" MAXCACHESIZE_MB=\"99999999999999999999\"")),
         "marlpost:cfg:invalid_unsigned_integer", "MAXCACHESIZE_MB", "99999999999999999999",
         "RESOURCELIMITS<-CACHE<-QUENVAR"},
        {"capacity negative", CacheDoc(mp, "", "CAPACITY=\"-1\""), "marlpost:cfg:invalid_unsigned_integer", "CAPACITY",
         "-1", "CACHE<-QUENVAR"},
        {"no HOSTNAME", "<QUENVAR><CACHE NAME=\"c\" TAVRINHOME=\"/h\" CAPACITY=\"1\" VINDLERONPERNODE=\"NO\" MQDEBUGON=\"NO\"/></QUENVAR>",
         "marlpost:cfg:nullparam", "HOSTNAME", "NULL", "CACHE<-QUENVAR"},
        {"inv connect 0", CacheDoc(mp, rl + NetInfo("INV_CONNECT_TIMEOUT=\"0\"")), "marlpost:cfg:out_of_range(1, 4294967295)",
         "INV_CONNECT_TIMEOUT", "0", "QUENVARNETINFO<-CACHE<-QUENVAR"},
        // Settings without behaviour here refuse a value other than their default.
        {"inv connect 4", CacheDoc(mp, rl + NetInfo("INV_CONNECT_TIMEOUT=\"4\"")), "marlpost:cfg:invalid_value",
         "INV_CONNECT_TIMEOUT", "4", "QUENVARNETINFO<-CACHE<-QUENVAR"},
        {"metadata refresh 7",
         CacheDoc(mp, "<PERSISTENT_STATS ENABLED=\"YES\" CHECKPOINT_MINUTES=\"10\" MINIMUM_RUNNING_MINUTES=\"0\" "
                      "RETENTION_COUNT=\"2\" METADATA_REFRESH_COUNT=\"7\"/>"),
         "marlpost:cfg:invalid_value", "METADATA_REFRESH_COUNT", "7", "PERSISTENT_STATS<-CACHE<-QUENVAR"},
        {"os send timeout not a number", CacheDoc(mp, NetInfo("OSSEND_TIMEOUT=\"20s\"")),
         "marlpost:cfg:invalid_unsigned_integer", "OSSEND_TIMEOUT", "20s", "QUENVARNETINFO<-CACHE<-QUENVAR"},
        {"trace dump MAXSTRLEN", CacheDoc(mp, "<DIAGNOSTICS><TRACEDUMP ENABLED=\"YES\" WITHPID=\"YES\" ASSERTION=\"YES\" FILENAME=\"td\" MAXSTRLEN=\"x\"/></DIAGNOSTICS>"),
         "marlpost:cfg:invalid_unsigned_integer", "MAXSTRLEN", "x", "TRACEDUMP<-DIAGNOSTICS<-CACHE<-QUENVAR"},
        {"trace event id", CacheDoc(mp, "<DIAGNOSTICS><TRACEDUMP ENABLED=\"YES\" WITHPID=\"YES\" ASSERTION=\"YES\" FILENAME=\"td\" MAXSTRLEN=\"5\"><EVENT ID=\"-3\"/></TRACEDUMP></DIAGNOSTICS>"),
         "marlpost:cfg:invalid_unsigned_integer", "ID", "-3", "EVENT<-TRACEDUMP<-DIAGNOSTICS<-CACHE<-QUENVAR"},
        {"more extra Dispatch threads than a process runs",
         CacheDoc(mp, "<MODPONDR ENABLED=\"YES\" DISPTHRDSFORPONDR=\"257\"><MODPONDRCONFIG MODPONDRURL=\"u\" "
                      "MODPONDRMXPATH=\"m\"/></MODPONDR>"),
         "marlpost:cfg:out_of_range(0, 256)", "DISPTHRDSFORPONDR", "257", "MODPONDR<-CACHE<-QUENVAR"},
        {"trace mask past 0x7fffffff", CacheDoc(mp, "<DIAGNOSTICS><TRACING><COMPONENT NAME=\"n\" MASK=\"0x80000000\"/></TRACING></DIAGNOSTICS>"),
         "marlpost:cfg:invalid_unsigned_integer", "MASK", "0x80000000", "COMPONENT<-TRACING<-DIAGNOSTICS<-CACHE<-QUENVAR"},
    };
    for (const auto &c : cases) {
        XMLCfg_GlobalT rec;
        WalkResult r = WalkCache(c.doc, &rec);
        EXPECT_EQ(r.raised, 1) << c.what;
        EXPECT_EQ(r.key, c.key) << c.what;
        EXPECT_EQ(r.attribute, c.attribute) << c.what;
        EXPECT_EQ(r.value, c.value) << c.what;
        EXPECT_EQ(r.path, c.path) << c.what;
    }
}

// ---- values read ----

TEST(CacheNode, ListenersInDocumentOrderWithLookups)
{
    // Every listener has its own port number, so a port returned by a look-up tells exactly which
    // entry was chosen. Two are of type ADMINISTRATION, to show that the first one wins.
    const std::string mp = "<MULTIPORT>" + Listen("PORT=\"8001\" IPADDR=\"any\"") +
                           Listen("PORT=\"8002\" PORTTYPE=\"ADMINISTRATION\" IPADDR=\"::1\"") +
                           Listen("PORT=\"8003\" PORTTYPE=\"NORM\"") +
                           Listen("PORT=\"8004\" PORTTYPE=\"ADMINISTRATION\" SSLENABLED=\"tlsv1\"",
                                  "<WALLET>/w/one</WALLET>") +
                           Listen("PORT=\"8005\" PORTTYPE=\"OTHER\" TREAT_AS_SSL=\"yes\"", "<WALLET>/w/two</WALLET>") +
                           "</MULTIPORT>";
    XMLCfg_GlobalT rec;
    WalkResult r = WalkCache(CacheDoc(mp, ""), &rec);
    // Stops the test here if the walk failed, because the lines below follow pointers that only a
    // finished walk has set. The key and attribute are printed to show why.
    ASSERT_EQ(r.raised, 0) << r.key << " " << r.attribute;
    ASSERT_NE(rec.listenerList, nullptr);
    ASSERT_EQ(rec.listenerList->count, 5);
    ASSERT_EQ(rec.listenerCount, 5u);
    XMLCfg_ListenerT **l = rec.listenerList->items;
    EXPECT_EQ(l[0]->address.family, 2u);                      // "any" is 0.0.0.0
    EXPECT_EQ(memcmp(l[0]->address.addr, "\0\0\0\0", 4), 0);
    // The address ::1 is IPv6, and 10 is AF_INET6 on Linux, as 2 is AF_INET.
    EXPECT_EQ(l[1]->address.family, 10u);
    // Port 8004 is an ADMINISTRATION listener too, but 8002 comes first in the document.
    EXPECT_EQ(rec.listenerList->firstAdministration, l[1]);
    EXPECT_EQ(l[3]->sslType, 5u);                              // any case
    ASSERT_NE(l[3]->wallet, nullptr);
    EXPECT_STREQ(l[3]->wallet->location, "/w/one");
    EXPECT_STREQ(l[3]->wallet->password, "");
    EXPECT_EQ(l[4]->wallet, nullptr);                          // not SSL: no wallet even with WALLET
    // An unknown PORTTYPE raises no fault, unlike an unknown SSLENABLED word. The listener is kept
    // with all bits set as its type.
    EXPECT_EQ(l[4]->portType, 0xFFFFFFFFu);
    EXPECT_EQ(l[4]->treatAsSsl, 1u);
    EXPECT_EQ(XMLCfg_GetPort(&rec, XMLCfg_PortAdmin), 8002);
    // Ports 8001 and 8003 both answer to the normal type, and the look-up returns the earlier one.
    EXPECT_EQ(XMLCfg_GetPort(&rec, XMLCfg_PortNorm), 8001);
    // No listener here is of the statistics type. This look-up reports that as -1, while
    // XMLCfg_GetPort_and_Proto below reports it as port 0.
    EXPECT_EQ(XMLCfg_GetPort(&rec, XMLCfg_PortStats), -1);
    // Starting at 9 shows that the call writes zeros when nothing matches, rather than leaving its
    // outputs alone.
    uint32_t port = 9, ssl = 9;
    XMLCfg_GetPort_and_Proto(&rec, XMLCfg_PortStats, &port, &ssl);
    EXPECT_EQ(port, 0u);
    EXPECT_EQ(ssl, 0u);
    XMLCfg_GetPort_and_Proto(&rec, XMLCfg_PortAdmin, &port, &ssl);
    EXPECT_EQ(port, 8002u);
    // The protocol belongs to the same listener as the port: 8002 is plain, while the later 8004
    // would have given 5.
    EXPECT_EQ(ssl, 0u);
}

TEST(CacheNode, SslListenerWhoseFirstChildIsNoWalletKeepsNoLocation)
{
    // CLIENT_CERT is needed here: with SSLCRLENABLE on and no client certificate setting, the walk
    // would end the process with message 13009.
    const std::string first = Listen("SSLENABLED=\"SSL_ALL\" CLIENT_CERT=\"optional\" SSLCRLENABLE=\"YES\" SSLCRLFILE=\"/c\"",
                                     "<OTHER/><WALLET>/w</WALLET>");
    XMLCfg_GlobalT rec;
    WalkResult r = WalkCache(CacheDoc(MultiPort(first), ""), &rec);
    ASSERT_EQ(r.raised, 0) << r.key;
    XMLCfg_ListenerT *l = rec.listenerList->items[0];
    // An SSL listener gets a wallet record even when no location is found. Only the first child
    // element is considered, so the WALLET after OTHER is not picked up, and users of the record
    // must expect a null location.
    ASSERT_NE(l->wallet, nullptr);
    EXPECT_EQ(l->wallet->location, nullptr);
    EXPECT_EQ(l->clientCert, 2u);
    EXPECT_EQ(l->crlEnabled, 1u);
    EXPECT_STREQ(l->crlFile, "/c");
    EXPECT_EQ(l->crlPath, nullptr);
}

TEST(CacheNode, LimitsTimeoutsAndIdentity)
{
    const std::string doc =
        CacheDoc(MultiPort(), "<IPV6 ENABLED=\"NO\"/><IDENTITY USERID=\"\" GROUPID=\"staff\"/>" +
                                  Limits("MAXINBOUNDCONNECTIONS=\"32767\" MAXCACHESIZE_MB=\"5\"") +
                                  "<OSWALLET>/ow</OSWALLET>" + NetInfo("OSSEND_TIMEOUT=\"30\""),
                 "ROUTINGONLY=\"yes\" VINDLERONPERNODE=\"yes\"");
    XMLCfg_GlobalT rec;
    // The last argument marks the element as this server's own, which the flat copies such as
    // runGroup depend on.
    WalkResult r = WalkCache(doc, &rec, 1);
    ASSERT_EQ(r.raised, 0) << r.key << " " << r.attribute;
    ASSERT_NE(rec.ipv6Enabled, nullptr);
    EXPECT_EQ(*rec.ipv6Enabled, 0u);
    // An element missing from the document leaves a null pointer, which differs from a present one
    // that says NO, as IPV6 does above.
    EXPECT_EQ(rec.auditLogEnabled, nullptr);
    EXPECT_EQ(rec.resourceLimits->maxCacheSizeMB, 10u);      // raised to 10
    EXPECT_EQ(rec.resourceLimits->maxInboundConnections, 32767u);
    // The flat copy holds the raised value, not the 5 from the document, so both places agree.
    EXPECT_EQ(rec.maxCacheSizeMB, 10u);
    // The user id is kept as text, here the numeric id of the running process in decimal.
    EXPECT_EQ(rec.identity->userId, std::to_string(getuid()));
    EXPECT_STREQ(rec.identity->groupId, "staff");
    EXPECT_STREQ(rec.runGroup, "staff");
    EXPECT_STREQ(rec.originWallet->location, "/ow");
    EXPECT_EQ(rec.netInfo->osSendTimeout, 30u);
    // The document gives no connect time-outs of its own. The send time-out of 30 serves for
    // connecting to origin servers and to peers as well.
    EXPECT_EQ(rec.netInfo->osConnectTimeout, 30u);
    EXPECT_EQ(rec.netInfo->peerConnectTimeout, 30u);
    // Not given in the document, so this is the default, and a connect time-out that does not
    // follow OSSEND_TIMEOUT.
    EXPECT_EQ(rec.netInfo->invConnectTimeout, 3u);
    EXPECT_EQ(rec.netInfo->keepAliveTimeout, 5u);
    EXPECT_EQ(rec.netInfo->osUseHttp11, 1u);
    // ROUTINGONLY accepts yes in lower case, while VINDLERONPERNODE on the next line does not.
    EXPECT_EQ(rec.thisCache->routingOnly, 1u);
    EXPECT_EQ(rec.thisCache->vindlerOnPerNode, 0u);          // only "YES" exactly
    EXPECT_EQ(rec.thisCache->index, 0);
    // The text is a pointer with a length, so the comparison uses both and does not count on a
    // terminating zero.
    EXPECT_EQ(std::string(rec.thisCache->indexText.ptr, rec.thisCache->indexText.len), "0");
}

TEST(CacheNode, LargeCacheSizeIsNotCut)
{
    XMLCfg_GlobalT rec;
    // 5000000000 is more than 32 bits can hold. Cut to 32 bits it would become 705032704, so the
    // check below fails if any step on the way is narrower than 64 bits.
    WalkResult r = WalkCache(CacheDoc(MultiPort(), Limits("MAXINBOUNDCONNECTIONS=\"1\" MAXCACHESIZE_MB=\"5000000000\"")), &rec);
    ASSERT_EQ(r.raised, 0) << r.key;
    EXPECT_EQ(rec.resourceLimits->maxCacheSizeMB, 5000000000ull);
}

TEST(CacheNode, PeerWithAttributesOnly)
{
    XMLCfg_GlobalT rec;
    WalkResult r = WalkCache("<QUENVAR><CACHE NAME=\"p\" TAVRINHOME=\"/h\" HOSTNAME=\"peer\" CAPACITY=\"3\" "
                             "VINDLERONPERNODE=\"NO\" MQDEBUGON=\"no\"/></QUENVAR>",
                             &rec);
    ASSERT_EQ(r.raised, 0) << r.key;
    // Without a MULTIPORT element there is no list at all, not an empty one, so code that reads
    // listenerList has to allow for null.
    EXPECT_EQ(rec.listenerList, nullptr);
    EXPECT_EQ(rec.listenerCount, 0u);
    EXPECT_EQ(rec.thisCache->capacity, 3u);
    EXPECT_STREQ(rec.thisCache->hostName, "peer");
    EXPECT_EQ(rec.thisCache->instanceHome, nullptr);
    // The statistics record exists even though the document has no PERSISTENT_STATS element. It is
    // filled with defaults: enabled, a checkpoint every 360 minutes and a minimum running time of
    // 1440.
    ASSERT_NE(rec.persistentStats, nullptr);
    EXPECT_EQ(rec.persistentStats->enabled, 1u);
    EXPECT_EQ(rec.persistentStats->checkpointMinutes, 360u);
    EXPECT_EQ(rec.persistentStats->minimumRunningMinutes, 1440u);
    EXPECT_EQ(rec.persistentStats->metadataRefreshLeft, 100u);
    EXPECT_STREQ(rec.persistentStats->directory, "");
    // The port look-up copes with the null listener list and answers as it does when no listener
    // matches.
    EXPECT_EQ(XMLCfg_GetPort(&rec, XMLCfg_PortNorm), -1);
}

TEST(CacheNode, DiagnosticsTracingAndTraceDump)
{
    const std::string diag =
        "<DIAGNOSTICS><TRACEDUMP ENABLED=\"no\" WITHPID=\"YES\" ASSERTION=\"yes\" FILENAME=\"/tmp/td\" MAXSTRLEN=\"77\">"
        "<EVENT ID=\"12\"/><EVENT ID=\"9\"/></TRACEDUMP>"
        "<TRACING><COMPONENT NAME=\"first\" MASK=\"0x0\"/><COMPONENT NAME=\"second\" VALUE=\"4\"/>"
        "<COMPONENT NAME=\"third\" MASK=\"0x10\" VALUE=\"1\"/></TRACING></DIAGNOSTICS>";
    XMLCfg_GlobalT rec;
    WalkResult r = WalkCache(CacheDoc(MultiPort(), diag), &rec, 1);
    ASSERT_EQ(r.raised, 0) << r.key << " " << r.attribute;
    XMLCfg_TraceDumpT *td = rec.diagnostics->traceDump;
    ASSERT_NE(td, nullptr);
    EXPECT_EQ(td->enabled, 0u);
    // CORE is not in the document and reads as 0 instead of raising a fault.
    EXPECT_EQ(td->core, 0u);
    EXPECT_EQ(td->assertion, 1u);
    EXPECT_STREQ(td->fileName, "/tmp/td");
    EXPECT_EQ(td->maxStrLen, 77u);
    ASSERT_EQ(td->eventCount, 2u);
    // Event ids keep document order, unlike the tracing components below.
    EXPECT_EQ(td->eventIds[0], 12u);
    EXPECT_EQ(td->eventIds[1], 9u);
    // Set because a TRACEDUMP element was read, even though it is switched off; the enabled field
    // has to be checked separately.
    EXPECT_EQ(rec.haveTraceDump, 1u);
    XMLCfg_TracingT *tr = rec.diagnostics->tracing;
    ASSERT_EQ(tr->count, 3u);
    EXPECT_STREQ(tr->head->name, "third");                // reverse document order
    EXPECT_EQ(tr->head->mask, 0x10u);
    EXPECT_STREQ(tr->head->next->name, "second");
    EXPECT_EQ(tr->head->next->mask, 0xFFFFFFFFu);          // no MASK: all bits
    EXPECT_EQ(tr->head->next->value, 4u);
    EXPECT_EQ(tr->head->next->next->mask, 0xFFFFFFFFu);    // 0x0: all bits
    EXPECT_EQ(rec.tracingCount, 3u);
    // The flat array follows the order of the linked list, so its first entry is also the last
    // component in the document.
    EXPECT_STREQ(rec.tracing[0].name, "third");
    EXPECT_EQ(rec.diagnostics->ioLogger, nullptr);
}

TEST(CacheNode, TraceDumpWithCoreAndNoEvents)
{
    XMLCfg_GlobalT rec;
    WalkResult r = WalkCache(CacheDoc(MultiPort(), "<DIAGNOSTICS><TRACEDUMP ENABLED=\"YES\" CORE=\"YES\" WITHPID=\"NO\" "
                                                   "ASSERTION=\"NO\" FILENAME=\"td\" MAXSTRLEN=\"500\"/></DIAGNOSTICS>"),
                             &rec, 1);
    ASSERT_EQ(r.raised, 0) << r.key;
    EXPECT_EQ(rec.diagnostics->traceDump->core, 1u);
    EXPECT_EQ(rec.diagnostics->traceDump->eventCount, 0u);
    // With no EVENT children the array is null, so the count has to be checked before the ids are
    // read.
    EXPECT_EQ(rec.diagnostics->traceDump->eventIds, nullptr);
    EXPECT_EQ(rec.traceDumpCore, 1u);
}

TEST(CacheNode, IOLoggerSettings)
{
    XMLCfg_GlobalT rec;
    WalkResult r = WalkCache(CacheDoc(MultiPort(), "<DIAGNOSTICS><IOLOGGER FILENAME=\"\" ENABLED=\"YES\" DURATION=\"60\" "
                                                   "CONTENT=\"METADATA\"><BUFFERING ENABLED=\"YES\"/></IOLOGGER></DIAGNOSTICS>"),
                             &rec, 1);
    ASSERT_EQ(r.raised, 0) << r.key;
    XMLCfg_IOLoggerT *io = rec.diagnostics->ioLogger;
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->enabled, 1u);
    EXPECT_EQ(io->enabledNow, 1u);
    EXPECT_EQ(io->duration, 60u);
    // The word METADATA is stored as the number 1.
    EXPECT_EQ(io->content, 1u);
    EXPECT_STREQ(io->fileName, "io_log");
}

TEST(CacheNode, PersistentStatsAndPondr)
{
    XMLCfg_GlobalT rec;
    WalkResult r = WalkCache(
        CacheDoc(MultiPort(), "<PERSISTENT_STATS ENABLED=\"yes\" CHECKPOINT_MINUTES=\"10\" MINIMUM_RUNNING_MINUTES=\"0\" "
                              "RETENTION_COUNT=\"2\" METADATA_REFRESH_COUNT=\"100\" DIRECTORY=\"/ps\"/>"
                              "<MODPONDR DISPTHRDSFORPONDR=\"3\"><MODPONDRCONFIG MODPONDRURL=\"u1\" MODPONDRMXPATH=\"m1\"/>"
                              "<MODPONDRCONFIG MODPONDRURL=\"u2\" MODPONDRMXPATH=\"m2\"/></MODPONDR>"
                              "<TWEAKINFO/>"),
        &rec, 1);
    ASSERT_EQ(r.raised, 0) << r.key;
    XMLCfg_PersistentStatsT *ps = rec.persistentStats;
    EXPECT_EQ(ps->enabled, 0u);                 // "YES" only, case-sensitive
    EXPECT_EQ(ps->checkpointMinutes, 10u);
    // The document asks for 0 but the record holds 1440, the same as the default, so 0 does not
    // mean that no minimum applies.
    EXPECT_EQ(ps->minimumRunningMinutes, 1440u);
    EXPECT_EQ(ps->retentionCount, 2u);
    EXPECT_EQ(ps->metadataRefreshCount, 100u);
    // The countdown starts at the full refresh count.
    EXPECT_EQ(ps->metadataRefreshLeft, 100u);
    EXPECT_STREQ(ps->directory, "/ps");
    EXPECT_NE(ps->loadTime, 0);
    // MODPONDR has no ENABLED attribute here and reads as off, yet its thread count and
    // configuration are still filled in.
    EXPECT_EQ(rec.pondrModule->enabled, 0u);
    EXPECT_EQ(rec.pondrModule->dispatcherThreads, 3u);
    EXPECT_STREQ(rec.pondrModule->config->url, "u2");   // the last one
    EXPECT_NE(s_pCacheTweakInfoNode, nullptr);
    // The global would otherwise keep pointing into this test's document, and the peer test
    // further down, which expects null, would fail when run in the same process.
    s_pCacheTweakInfoNode = nullptr;
}

// ---- faults that end the process ----

void WalkOrExit(const std::string &doc)
{
    // Runs in the child process of a death test. If the walker ends the process itself, nothing
    // below is reached, and the child's exit code and message are the walker's own.
    XMLCfg_GlobalT rec;
    WalkResult r = WalkCache(doc, &rec, 1);
    fprintf(stderr, "walk returned %d %s\n", r.raised, r.key.c_str());
    // _exit does not flush stdio buffers, so the line is pushed out first; the test matches on
    // this text.
    fflush(stderr);
    // Codes 0 and 3 mean that the walk came back, cleanly or with a raised fault. Neither is 1,
    // the code expected when the walker ends the process.
    _exit(r.raised ? 3 : 0);
}

// The .invalid top-level domain is reserved and never resolves, so the result does not depend on
// the network the test runs in.
TEST(CacheNodeDeath, UnresolvableAddressEndsWith13007)
{
    EXPECT_EXIT(WalkOrExit(CacheDoc(MultiPort(Listen("IPADDR=\"no-such-host.invalid\"")), "")),
                ::testing::ExitedWithCode(1), "13007] Listener address no-such-host.invalid");
}

// The message names port 4443, which shows that the fault points to the listener at issue.
TEST(CacheNodeDeath, RevocationListWithoutClientCertEndsWith13009)
{
    EXPECT_EXIT(WalkOrExit(CacheDoc(MultiPort(Listen("PORT=\"4443\" SSLENABLED=\"SSL\" SSLCRLENABLE=\"YES\"")), "")),
                ::testing::ExitedWithCode(1), "13009] Listener on port 4443");
}

// The same SSLCRLENABLE that ends the process on an SSL listener is ignored on a plain one, so the
// walk returns normally.
TEST(CacheNodeDeath, RevocationListOnPlainListenerIsNotRead)
{
    EXPECT_EXIT(WalkOrExit(CacheDoc(MultiPort(Listen("SSLCRLENABLE=\"YES\"")), "")), ::testing::ExitedWithCode(0),
                "walk returned 0");
}
}  // namespace

namespace {
TEST(CacheNode, ListAndFlatArrayAreTheSameListeners)
{
    XMLCfg_GlobalT rec;
    WalkResult r = WalkCache(CacheDoc(MultiPort(), ""), &rec);
    ASSERT_EQ(r.raised, 0) << r.key;
    // Compares addresses, not contents. The list points into the flat array, so a change made
    // through one is seen through the other, and the array must not move once the list is built.
    for (int32_t i = 0; i < rec.listenerList->count; ++i) EXPECT_EQ(rec.listenerList->items[i], &rec.listeners[i]);
    // The indexes here and below rely on the order of the default MULTIPORT: its second listener
    // is the ADMINISTRATION one and its fourth the STATISTICS one on port 7004.
    EXPECT_EQ(rec.listenerList->firstAdministration, &rec.listeners[1]);
    EXPECT_STREQ(rec.listeners[3].portTypeText, "STATISTICS");
    EXPECT_STREQ(rec.listeners[3].portText, "7004");
    EXPECT_STREQ(rec.listeners[3].ipAddr, "127.0.0.1");
}
}  // namespace

namespace {
TEST(CacheNode, PeerListenersAndTweaksOfAPeerAreNotApplied)
{
    // Two INVALIDATION listeners with different protocols, so the look-up has to return the port
    // and the SSL type of the same, first one: 9003 with 4 for SSLV3.
    const std::string mp = "<MULTIPORT>" + Listen("PORT=\"9001\"") +
                           Listen("PORT=\"9003\" PORTTYPE=\"INVALIDATION\" SSLENABLED=\"SSLV3\" CLIENT_CERT=\"YES\"") +
                           Listen("PORT=\"9004\" PORTTYPE=\"INVALIDATION\"") + Listen("PORT=\"9002\" PORTTYPE=\"ADMINISTRATION\"") +
                           "</MULTIPORT>";
    XMLCfg_GlobalT rec;
    // The final 0 marks the element as a peer's. IDENTITY is still read into the record, but its
    // flat copies and the TWEAKINFO node are left alone.
    WalkResult r = WalkCache(CacheDoc(mp, "<IDENTITY USERID=\"u\" GROUPID=\"g\"/><TWEAKINFO/>"), &rec, 0);
    ASSERT_EQ(r.raised, 0) << r.key;
    uint32_t port = 0, ssl = 0;
    XMLCfg_GetPort_and_Proto(&rec, XMLCfg_PortInval, &port, &ssl);
    EXPECT_EQ(port, 9003u);
    EXPECT_EQ(ssl, 4u);
    EXPECT_EQ(s_pCacheTweakInfoNode, nullptr);     // only this server's TWEAKINFO counts
    EXPECT_STREQ(rec.identity->userId, "u");
    EXPECT_STREQ(rec.runUser, "");                 // the flat copies are this server's only
}
}  // namespace
