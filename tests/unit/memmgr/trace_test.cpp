// The debug trace: the "memmgr" trace file in the logs directory with its
// header lines and one line per allocation, release, reset and queue
// insertion, naming the caller's source position.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "config/xmlcfg.h"
#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"
#include "mm_child.h"
#include "mm_test_util.h"
#include "statistics/wxsm.h"

namespace {

// An allocation from line 601 of a source file in the cache directory.
const char kCacheComment[] = "\"/home/build/marlpost/src/cache/wxca_doc.cpp\":601";

std::string TempDir()
{
    const char *base = getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/mmtrace.XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

std::vector<std::string> ReadLines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The line less the trace layer's time prefix "[hh:mm:ss.uuuuuu] ".
std::string Body(const std::string &l)
{
    static const char shape[] = "[dd:dd:dd.dddddd] ";
    const size_t n = sizeof shape - 1;
    if (l.size() < n) return "?" + l;
    for (size_t i = 0; i < n; ++i) {
        const bool digit = l[i] >= '0' && l[i] <= '9';
        if (shape[i] == 'd' ? !digit : l[i] != shape[i]) return "?" + l;
    }
    return l.substr(n);
}

bool Digits(const std::string &s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string Hex16(const void *p)
{
    char b[32];
    snprintf(b, sizeof b, "%016lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return b;
}

bool Has(const std::vector<std::string> &lines, const std::string &body)
{
    for (const std::string &l : lines)
        if (Body(l) == body) return true;
    return false;
}

// A line "<op> <length>b @0x<16 hex digits>" followed by the middle text
// and a line number.
bool HasWithLine(const std::vector<std::string> &lines, const std::string &op, const std::string &middle)
{
    for (const std::string &l : lines) {
        const std::string b = Body(l);
        if (b.compare(0, op.size() + 1, op + " ") != 0) continue;
        const size_t at = b.find("b @0x");
        if (at == std::string::npos || at + 5 + 16 > b.size()) continue;
        if (b.compare(at + 5 + 16, middle.size(), middle) != 0) continue;
        if (Digits(b.substr(at + 5 + 16 + middle.size()))) return true;
    }
    return false;
}

TEST(MemTrace, TraceFileHasHeaderAndCallerLines)
{
    InFreshProcess([] {
        const std::string dir = TempDir();
        CHILD_CHECK(!dir.empty());
        snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s", dir.c_str());
        wxdgTraceStartup();
        wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageDocContents, WXMM_COMMENT);
        wxmmEnableDebugTraceF();
        CHILD_CHECK(wxmmCfg_wxmmg.enableDebugTrace);

        // Before the statistics exist the usage shows as "Startup".
        void *p = wxmmMallocF(ctx, 100, nullptr, kCacheComment);
        wxmmFreeF(p, kCacheComment);
        // With them, the row name; the link of row 3 shows its text only.
        wxsmInitWithConfig();
        void *p2 = wxmmMallocF(ctx, 100, nullptr, kCacheComment);
        // The manager's own comment: a path in this build's source tree.
        wxmmCtx *pool = wxmmCreatePoolCtxF(wxmmUsageNetwork, 1024, nullptr, WXMM_COMMENT);
        wxmmFreeCtxF(pool, 1, kCacheComment);
        // A refill below the action limit inserts blocks into a class.
        LevelGuard guard;
        LevelGuard::Below();
        wxmmFreeQue *q = wxmmfqFindQue(128);
        std::vector<void *> d = Drain(q);
        void *b = wxmmfqGetBlkFromQue(q);
        wxmmDisableDebugTraceF();
        CHILD_CHECK(!wxmmCfg_wxmmg.enableDebugTrace);
        wxmmFreeF(p2, kCacheComment);  // not traced any more

        const std::string path = dir + "/wxmm_" + std::to_string(getpid()) + ".trc";
        std::vector<std::string> lines = ReadLines(path);
        CHILD_CHECK(lines.size() > 4);
        CHILD_CHECK(lines[0].find("Tavrin Marlpost") != std::string::npos);
        CHILD_CHECK(Has(lines, "Op  Blk Len Blk Address Ctx Address     Type Usagetype        Called by"));
        CHILD_CHECK(Has(lines, "=== ======= =========== ===========     ==== =========        ========="));
        const std::string ctxHex = Hex16(ctx);
        CHILD_CHECK(Has(lines, "Mal    100b @0x" + Hex16(p) + " Ctx:@0x" + ctxHex +
                                   "  Gen Startup          By:cache/wxca_doc.cpp:601"));
        CHILD_CHECK(Has(lines, "Fre    100b @0x" + Hex16(p) + " Ctx:@0x" + ctxHex +
                                   "  Gen Startup          By:cache/wxca_doc.cpp:601"));
        CHILD_CHECK(Has(lines, "Mal    100b @0x" + Hex16(p2) + " Ctx:@0x" + ctxHex +
                                   "  Gen DocContents      By:cache/wxca_doc.cpp:601"));
        CHILD_CHECK(!Has(lines, "Fre    100b @0x" + Hex16(p2) + " Ctx:@0x" + ctxHex +
                                    "  Gen DocContents      By:cache/wxca_doc.cpp:601"));
        CHILD_CHECK(HasWithLine(lines, "Mal", " Ctx:@0x" + Hex16(pool) + "  Gen Network          By:memmgr/wxmm_ctx.cpp:"));
        CHILD_CHECK(HasWithLine(lines, "Ini", " Ctx:@0x" + Hex16(pool) + " Pool Network          By:cache/wxca_doc.cpp:"));
        CHILD_CHECK(HasWithLine(lines, "Ins",
                                " Ctx:@0x" + Hex16(pDefaultCtx_wxmmg) + "  Gen Default          By:memmgr/wxmm_fq.cpp:"));
        wxmmfqReturnBlkToQue(q, b);
        Refund(q, d);
    });
}

// Comments without the source root are printed whole as the caller.
TEST(MemTrace, CommentOutsideTheSourceTreeIsPrintedWhole)
{
    InFreshProcess([] {
        const std::string dir = TempDir();
        snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s", dir.c_str());
        wxdgTraceStartup();
        wxmmEnableDebugTraceF();
        void *p = wxmmMallocF(pDefaultCtx_wxmmg, 8, nullptr, "short:12");
        void *p2 = wxmmMallocF(pDefaultCtx_wxmmg, 8, nullptr, "\"/elsewhere/lib/file.cpp\":77");
        void *p3 = wxmmMallocF(pDefaultCtx_wxmmg, 8, nullptr, "/x/marlpost/src/io/noquote.cpp");
        wxmmDisableDebugTraceF();
        std::vector<std::string> lines = ReadLines(dir + "/wxmm_" + std::to_string(getpid()) + ".trc");
        const std::string def = " Ctx:@0x" + Hex16(pDefaultCtx_wxmmg) + "  Def Startup          By:";
        CHILD_CHECK(Has(lines, "Mal      8b @0x" + Hex16(p) + def + "short:12:"));
        CHILD_CHECK(Has(lines, "Mal      8b @0x" + Hex16(p2) + def + "\"/elsewhere/lib/file.cpp\":77:"));
        CHILD_CHECK(Has(lines, "Mal      8b @0x" + Hex16(p3) + def + "io/noquote.cpp:"));
    });
}

// A trace file that cannot be opened switches the trace off.
TEST(MemTrace, UnopenableFileSwitchesTheTraceOff)
{
    InFreshProcess([] {
        snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s", "/nonexistent/dir/for/traces");
        wxdgTraceStartup();
        wxmmEnableDebugTraceF();
        void *p = wxmmMallocF(pDefaultCtx_wxmmg, 8, nullptr, WXMM_COMMENT);
        CHILD_CHECK(!wxmmCfg_wxmmg.enableDebugTrace);
        wxmmFreeF(p, WXMM_COMMENT);
    });
}

}  // namespace
