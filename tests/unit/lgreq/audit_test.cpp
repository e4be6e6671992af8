// Audit records through the audit-service stand-in: filtering by its
// configuration, the attributes of each event type, the hand-over to the
// Audit thread, reloading and stopping.
#include "lgreq_env.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "frontend/wxfe.h"
#include "memmgr/wxmm.h"
#include "threading/wxtd.h"
#include "wendu/wendu.h"

namespace {

const char kFullConfig[] =
    "<auditconfig>\n"
    "  <store file=\"audit.log\"/>\n"
    "  <filter category=\"UserSession\" status=\"failure\"/>\n"
    "  <filter event=\"FilterRequest\"/>\n"
    "  <filter category=\"ServiceManagement\"/>\n"
    "  <filter category=\"PeerAssocManagement\" event=\"CreatePeerAssoc\"/>\n"
    "</auditconfig>\n";
const char kNothingConfig[] = "<auditconfig><store file=\"audit.log\"/></auditconfig>\n";

// The request the events are about.
wxlgECID g_ecid;
char g_feCtx[8];
const char kUri[] = "/private/x?y=1";

int x_View(Fiber *, wxfeCtxT *ctx, wxlgReqViewT *view)
{
    if (ctx != reinterpret_cast<wxfeCtxT *>(g_feCtx)) return 0;
    view->ecid = &g_ecid;
    view->clientAddr = "192.0.2.7";
    view->uri = wxtx{sizeof kUri - 1, const_cast<char *>(kUri)};
    return 1;
}

#define CHILD_EXPECT(cond)                                                             \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #cond);       \
            _exit(1);                                                                  \
        }                                                                              \
    } while (0)

bool WaitForLines(const std::string &path, size_t n)
{
    for (int i = 0; i < 500; ++i) {
        if (Lines(ReadFile(path)).size() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool Has(const std::string &line, const std::string &pair) { return line.find(pair) != std::string::npos; }

// The child's part: the Audit thread runs until the process shuts down.
void AuditChild(const std::string &dir)
{
    setenv("WENDU_AUDIT_DIR", dir.c_str(), 1);
    WriteFile(dir + "/auditconfig.xml", kFullConfig);
    globalCfg.auditLogEnabled = nullptr;   // no AUDITLOG element: on
    wxlgReqViewOf = x_View;
    g_HTTPConfig.bTavrinECIDOn = 1;
    std::string fixed = "55,1";
    wxtx ft = Tx(fixed);
    wxlgSetECIDStr(&g_ecid, &ft);
    CHILD_EXPECT(wxlgAuditInit() == 0);
    CHILD_EXPECT(wxtdThread_GetTypeRow(wxtdTypeAudit)->allocCount.load() == 1);

    wxfeCtxT *req = reinterpret_cast<wxfeCtxT *>(g_feCtx);
    wxlgAuditDetail logout{nullptr, "alice", nullptr, req, nullptr};
    wxlgAuditRept(12, 0, 12, &logout);                       // kept: a failed session event
    wxlgAuditDetail login{nullptr, "bob", "Basic", req, nullptr};
    wxlgAuditRept(11, 1, 20, &login);                        // success: filtered out
    wxlgAuditDetail filter{nullptr, nullptr, nullptr, req, nullptr};
    wxlgAuditRept(13, 1, 36, &filter);
    wxlgAuditDetail perm{"admin", "ops", nullptr, nullptr, nullptr};
    wxlgAuditRept(4, 1, 6, &perm);
    wxlgAuditDetail peer{nullptr, "peer1", nullptr, nullptr, "10.9.8.7"};
    wxlgAuditRept(8, 1, 28, &peer);
    wxlgAuditRept(1, 1, 1, nullptr);                         // no filter for it

    const std::string store = dir + "/audit.log";
    CHILD_EXPECT(WaitForLines(store, 4));
    std::vector<std::string> l = Lines(ReadFile(store));
    for (const std::string &line : l) fprintf(stderr, "%s\n", line.c_str());
    CHILD_EXPECT(l.size() == 4);
    CHILD_EXPECT(l[0].rfind("EventName=\"UserLogout\" EventCategory=\"UserSession\" EventStatus=\"false\" "
                            "FailureCode=\"VAZ-09523\" MessageText=\"The process user id could not be switched\" "
                            "TavrinHome=\"" MARLPOST_HOME "\" HomeInstance=",
                            0) == 0);
    CHILD_EXPECT(Has(l[0], " Initiator=\"alice\" ECID=\"55,1\" RemoteIP=\"192.0.2.7\""));
    CHILD_EXPECT(!Has(l[0], "ThreadId=\"\""));
    CHILD_EXPECT(Has(l[1], "EventName=\"FilterRequest\" EventCategory=\"DataAccess\" EventStatus=\"true\" "
                           "MessageText=\"A request was refused by a request filter\""));
    CHILD_EXPECT(!Has(l[1], "FailureCode"));
    CHILD_EXPECT(Has(l[1], " ECID=\"55,1\" Resource=\"/private/x?y=1\" RemoteIP=\"192.0.2.7\""));
    CHILD_EXPECT(Has(l[2], "EventName=\"ConfigServicePermissions\""));
    CHILD_EXPECT(Has(l[2], " Initiator=\"admin\" Target=\"ops\""));
    CHILD_EXPECT(Has(l[3], "EventName=\"CreatePeerAssoc\""));
    CHILD_EXPECT(l[3].size() > 20 && l[3].substr(l[3].size() - 20) == " RemoteIP=\"10.9.8.7\"");
    CHILD_EXPECT(!Has(l[3], "ECID="));

    // A reread configuration that keeps nothing.
    WriteFile(dir + "/auditconfig.xml", kNothingConfig);
    CHILD_EXPECT(wxlgAuditConfReload() == 0);
    wxlgAuditRept(4, 1, 6, &perm);
    // A broken configuration is refused and the last one stays.
    WriteFile(dir + "/auditconfig.xml", "<nothing/>");
    CHILD_EXPECT(wxlgAuditConfReload() == 2);
    wxlgAuditRept(4, 1, 6, &perm);

    // Stopping: the Audit thread ends with the process's shutdown and the
    // stop waits for it; what was handed over is written first.
    wxtdThread_SetTerminate(wxtdShutdownOrderly);
    wxlgAuditTerm();
    CHILD_EXPECT(Lines(ReadFile(store)).size() == 4);
    CHILD_EXPECT(wxtdThread_IsActive(wxtdTypeAudit, 0) == 0);
    wxlgAuditRept(4, 1, 6, &perm);                           // off: dropped
    CHILD_EXPECT(wxlgAuditConfReload() == 0);
    CHILD_EXPECT(Lines(ReadFile(store)).size() == 4);
    _exit(0);
}

TEST(AuditDeathTest, RecordsAreFilteredAndWrittenByTheAuditThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    EXPECT_EXIT(AuditChild(dir.path), ::testing::ExitedWithCode(0), "");
}

TEST(Audit, AuditLogNoReachesNoAuditService)
{
    TempDir dir;
    setenv("WENDU_AUDIT_DIR", dir.path.c_str(), 1);
    WriteFile(dir.File("auditconfig.xml"), kFullConfig);
    uint32_t no = 0;
    uint32_t *saved = globalCfg.auditLogEnabled;
    globalCfg.auditLogEnabled = &no;
    EXPECT_EQ(wxlgAuditInit(), 0);
    wxlgAuditDetail logout{nullptr, "alice", nullptr, nullptr, nullptr};
    wxlgAuditRept(12, 0, 12, &logout);
    EXPECT_EQ(wxlgAuditConfReload(), 0);
    wxlgAuditTerm();
    globalCfg.auditLogEnabled = saved;
    // The service never opened its store.
    EXPECT_FALSE(FileExists(dir.File("audit.log")));
    unsetenv("WENDU_AUDIT_DIR");
}

TEST(Audit, ServiceThatCannotStartFailsTheStart)
{
    TempDir dir;
    setenv("WENDU_AUDIT_DIR", dir.path.c_str(), 1);   // no configuration there
    EXPECT_EQ(wxlgAuditInit(), 2);
    wxtdTypeRowT *row = wxtdThread_GetTypeRow(wxtdTypeAudit);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->allocCount.load(), 0u);
    // Everything was undone: a report is dropped and a new start can run.
    wxlgAuditRept(1, 1, 1, nullptr);
    EXPECT_EQ(wxlgAuditConfReload(), 0);
    EXPECT_FALSE(FileExists(dir.File("audit.log")));
    unsetenv("WENDU_AUDIT_DIR");
}

void *x_Malloc(void *, size_t n) { return calloc(1, n); }
int x_Free(void *, void *b)
{
    free(b);
    return 4;
}
void *x_Realloc(void *, void *b, size_t n) { return realloc(b, n); }

std::string StoreConfig(const std::string &store)
{
    return "<auditconfig><store file=\"" + store + "\"/><filter category=\"*\"/></auditconfig>\n";
}

// The audit store stays in the audit folder, whatever the configuration
// names: a path outside it, a climb out of it, a folder link out of it
// and a link in the store's place are refused at the start and at a
// reread (the store in use stays), and a pipe there is refused without
// waiting for a reader.  Names inside it, by any spelling, are kept.
TEST(Audit, StoreStaysInTheAuditFolder)
{
    TempDir dir, outside;
    setenv("WENDU_AUDIT_DIR", dir.path.c_str(), 1);
    mkdir(dir.File("sub").c_str(), 0755);
    ASSERT_EQ(symlink(outside.path.c_str(), dir.File("out").c_str()), 0);
    ASSERT_EQ(symlink(outside.File("linked").c_str(), dir.File("link.log").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
    const std::string up = "../" + outside.path.substr(outside.path.rfind('/') + 1) + "/climbed";
    const struct {
        std::string store;
        int code;
    } rows[] = {
        {outside.File("taken"), WDAU_ERR_PLACE},
        {up, WDAU_ERR_PLACE},
        {"sub/../" + up, WDAU_ERR_PLACE},
        {"out/through-link", WDAU_ERR_PLACE},
        {"/", WDAU_ERR_PLACE},
        {"link.log", WDAU_ERR_STORE},
        {"pipe", WDAU_ERR_STORE},
        {"missing/audit.log", WDAU_ERR_STORE},
        {"audit.log", WDAU_SUCCESS},
        {"sub/audit.log", WDAU_SUCCESS},
        {dir.File("sub/../abs.log"), WDAU_SUCCESS},
    };
    for (const auto &row : rows) {
        WriteFile(dir.File("auditconfig.xml"), StoreConfig(row.store));
        wdauCtx *h = nullptr;
        EXPECT_EQ(wdauinit(x_Malloc, x_Free, x_Realloc, nullptr, &h), row.code) << row.store;
        if (h) wdaufreeAudit(h);
    }
    for (const char *name : {"taken", "climbed", "through-link", "linked"})
        EXPECT_FALSE(FileExists(outside.File(name))) << name;
    EXPECT_TRUE(FileExists(dir.File("sub/audit.log")));
    EXPECT_TRUE(FileExists(dir.File("abs.log")));

    // A reread that names a store outside keeps the one in use.
    WriteFile(dir.File("auditconfig.xml"), StoreConfig("audit.log"));
    wdauCtx *h = nullptr;
    ASSERT_EQ(wdauinit(x_Malloc, x_Free, x_Realloc, nullptr, &h), WDAU_SUCCESS);
    WriteFile(dir.File("auditconfig.xml"), StoreConfig(outside.File("taken")));
    EXPECT_EQ(wdaureloadConfig(h), WDAU_ERR_PLACE);
    wdauEvent *e = nullptr;
    ASSERT_EQ(wdauCreateEvent(h, "UserLogin", "UserSession", &e), WDAU_SUCCESS);
    EXPECT_EQ(wdaulog(h, e), WDAU_SUCCESS);
    wdauFreeEvt(h, e);
    wdaufreeAudit(h);
    EXPECT_EQ(Lines(ReadFile(dir.File("audit.log"))).size(), 1u);
    EXPECT_FALSE(FileExists(outside.File("taken")));

    char file[4096];
    ASSERT_EQ(wdauConfigFile(file, sizeof file), 1);
    EXPECT_EQ(std::string(file), dir.File("auditconfig.xml"));
    unsetenv("WENDU_AUDIT_DIR");
}

}  // namespace
