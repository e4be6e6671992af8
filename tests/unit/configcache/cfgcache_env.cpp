/*
 * Gives the tests of this directory a prepared process, parsed XML trees and ready-made document
 * text. An environment registered with GoogleTest initialises the server's libraries once before
 * the first test. The text builders nest: Listen feeds MultiPort, whose result goes into CacheDoc,
 * and the finished string goes to ParseDoc. FindElement then picks a node from the tree, and
 * Guarded runs a walker on it and returns copies of what was raised. Nodes are usable only until
 * the next ParseDoc call, which releases their document.
 */
#include "cfgcache_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "proc.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

namespace {
struct CfgCacheEnv : ::testing::Environment {
    void SetUp() override
    {
        // Both variables are in place before the init calls and the message load, and the last
        // argument 1 replaces values inherited from the caller's shell.
        setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
        setenv("TAV_XML_MESG", MARLPOST_HOME "/vek/mesg", 1);
        wxmmInit();
        wxstrInit();
        wxtdThread_InitF(WXMM_COMMENT);
        ASSERT_EQ(wxlgelLoadMsgFile(), 0);
        g_ServerDynamics.pLogFile = nullptr;
    }
};
// Registered during static initialisation, so it is known before the tests run; GoogleTest takes
// ownership of the object.
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new CfgCacheEnv);
}  // namespace

VezNode *ParseDoc(const std::string &xml)
{
    // Removed at exit by the test process only: death-test children that
    // end through exit() must not take it with them.
    static pid_t owner = getpid();
    static TempDir *dir = [] {
        atexit([] {
            if (getpid() == owner) delete dir;
        });
        return new TempDir;
    }();
    static int n = 0;
    const std::string path = dir->File("doc" + std::to_string(++n) + ".xml");
    WriteFile(path, xml);
    // One document at a time: the previous one is released (the walkers
    // copy what they keep).
    static VezCtx *last = nullptr;
    if (last) XMLUTL_TerminateXMLParser(last);
    // Cleared so that no node of the released document carries over into the next parse.
    s_pCacheTweakInfoNode = nullptr;
    VezCtx *pctx = XMLUTL_ParseXML(pDefaultCtx_wxmmg, path.c_str(), XMLUTL_ModeParse, nullptr);
    last = pctx;
    EXPECT_NE(pctx, nullptr) << xml;
    return pctx ? VezGetDocumentElement(pctx) : nullptr;
}

// Depth-first: a child is compared before its own descendants, and node itself is never compared.
// A null node gives null.
VezNode *FindElement(VezNode *node, const char *name)
{
    for (VezNode *c = node ? VezGetFirstChild(node) : nullptr; c; c = VezGetNextSibling(c)) {
        if (VezGetNodeType(c) != 1) continue;
        if (strcmp(XMLCfg_NodeName(c), name) == 0) return c;
        if (VezNode *d = FindElement(c, name)) return d;
    }
    return nullptr;
}

WalkResult Guarded(void (*fn)(pdehCtx *ex, void *arg), void *arg)
{
    pdehCtx ex;
    ZizInitialize(&ex, nullptr, nullptr, nullptr);
    const char *key = nullptr;
    XMLCfg_ErrorContext *ectx = nullptr;
    // When nothing is raised, raised stays 0 and the strings stay empty.
    WalkResult r;
    r.raised = XMLCfg_GuardedCall(&ex, fn, arg, &key, &ectx);
    if (r.raised) {
        r.key = key ? key : "";
        if (ectx) {
            r.attribute = ectx->attribute ? ectx->attribute : "";
            // A null value is kept apart from an empty one by the text NULL.
            r.value = ectx->value ? ectx->value : "NULL";
            char *p = XMLCfg_ElementPath(ectx->element);
            r.path = p ? p : "";
        }
    }
    // Comes after the copies into r, so the result doesn't depend on the context.
    ZizTerminate(&ex);
    return r;
}

std::string Listen(const std::string &given, const std::string &content)
{
    std::string attrs = given;
    // The marker NOPORT is cut from the attributes and suppresses the default port, giving a
    // LISTEN without PORT.
    const size_t np = attrs.find("NOPORT");
    if (np != std::string::npos) attrs.erase(np, 6);
    std::string s = "<LISTEN " + attrs;
    auto add = [&](const char *name, const char *value) {
        if (attrs.find(std::string(name) + "=") == std::string::npos) s += std::string(" ") + name + "=\"" + value + "\"";
    };
    add("IPADDR", "127.0.0.1");
    add("PORTTYPE", "NORM");
    add("SSLENABLED", "NONE");
    add("CLIENT_CERT", "NO");
    add("STRONG_CRYPTO_ONLY", "NO");
    add("INTERNALBACKLOG", "128");
    add("SSLCRLENABLE", "NO");
    if (attrs.find("PORT=") == std::string::npos && np == std::string::npos) s += " PORT=\"7000\"";
    return s + ">" + content + "</LISTEN>";
}

std::string MultiPort(const std::string &first)
{
    return "<MULTIPORT>" + (first.empty() ? Listen("PORT=\"7001\"") : first) +
           Listen("PORT=\"7002\" PORTTYPE=\"ADMINISTRATION\"") + Listen("PORT=\"7003\" PORTTYPE=\"INVALIDATION\"") +
           Listen("PORT=\"7004\" PORTTYPE=\"STATISTICS\"") + "</MULTIPORT>";
}

std::string CacheDoc(const std::string &multiPort, const std::string &children, const std::string &cacheAttrs)
{
    std::string attrs = cacheAttrs;
    auto add = [&](const char *name, const char *value) {
        // Matches only a whole attribute name, after a space or at the start. Otherwise a given
        // HOSTNAME= would count as NAME= and the default NAME would be left out.
        if (cacheAttrs.find(std::string(" ") + name + "=") == std::string::npos &&
            cacheAttrs.rfind(std::string(name) + "=", 0) != 0)
            attrs += std::string(" ") + name + "=\"" + value + "\"";
    };
    add("NAME", "c1");
    add("TAVRINHOME", "/opt/t");
    add("HOSTNAME", "localhost");
    add("CAPACITY", "1");
    add("VINDLERONPERNODE", "NO");
    add("MQDEBUGON", "NO");
    return "<QUENVAR><CACHE " + attrs + ">" + multiPort + children + "</CACHE></QUENVAR>";
}
