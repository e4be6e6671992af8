// The pipeline engine, the statistics rows, the dumps, the trace file and
// the bucket contents file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "pipeline/wxbr_int.h"
#include "utl/wxut.h"
#include "test_tmp.h"

namespace {
// Drives the pipeline engine through small pipelines and checks states, counters and the text that
// dumps and traces leave behind. One environment, set up before the first test, makes a temporary
// log directory, points the configuration at it and starts the pipeline and brigade layers. Two
// test processors pass brigades from one to the other and record their work in global variables,
// which tests reset before use. FakeStatsRoot and TestRows change global tables for one scope
// only. Many checks compare a counter with its value before the work, since those counters run on
// through the whole process.
std::string g_logs;

struct PipelineEnv : ::testing::Environment {
    void SetUp() override
    {
        wxmmInit();
        // mkdtemp replaces the X characters in place, so tmpl holds the real directory name only
        // after the call.
        TEST_TMP_TEMPLATE(tmpl, "wxpl_test_XXXXXX");
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_logs = tmpl;
        // The log directory is composed once, from the configuration.
        snprintf(globalCfg.eventLogDir, sizeof globalCfg.eventLogDir, "%s", g_logs.c_str());
        wxplPipelineStartup();
        wxbrBrigadeStartup();
        // Tests that build brigades without a pipeline use this context. It is created from the
        // lifetime memory context, so no test frees it.
        if (!globalBrigadeCtx) globalBrigadeCtx = wxbrCreateCtxF(pLifetimeCtx_wxmmg, 0, WXMM_COMMENT);
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + g_logs + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", g_logs.c_str());
    }
};
// Registered while globals are initialised, so it is in place before the tests run. GoogleTest
// takes ownership of the object, which is why nothing here deletes it.
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new PipelineEnv);

// A file that cannot be opened reads as an empty string, just like an empty file; use Exists to
// tell the two apart.
std::string Slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
// lstat looks at the name itself, so a symbolic link counts as existing even when its target does
// not.
bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// What a dump call prints.
template <class F> std::string Print(F f)
{
    char *buf = nullptr;
    size_t len = 0;
    // The stream writes into memory it allocates itself. buf and len can be relied on only after
    // fclose, and the buffer must then be released with free.
    FILE *out = open_memstream(&buf, &len);
    f(out);
    fclose(out);
    std::string s(buf, len);
    free(buf);
    return s;
}

// A statistics root for the length of a test: rows count while it exists.
struct FakeStatsRoot {
    // The global pointer refers to this member, so it must be cleared before the object dies. The
    // destructor stores null and not an earlier pointer, so two of these must not be nested.
    wxsmRootBlkT root{};
    FakeStatsRoot() { wxsmRootBlk_p.store(&root); }
    ~FakeStatsRoot() { wxsmRootBlk_p.store(nullptr); }
};

// ---- two test processors in the table's guard rows --------------------------
// A producer (input processor) that emits "part<n>" three times and is done,
// and a consumer (output processor) that collects what it is given.
std::string g_seen;
int g_produced = 0, g_destroyed = 0;

// INIT answers OVERFLOW, which says that there is output to fetch. Each further call hands over
// one new brigade, and the third raises g_produced to 3 and answers DONE with it. ABORT ends
// without creating a brigade, so nothing new has to be released.
uint32_t x_Produce(uint32_t state, wxplPipeProcCtxT *proc, wxbrBrigadeT *in, void *pvt, uint32_t flags,
                   wxbrBrigadeT **out, uint64_t *timeout)
{
    if (state == WXPL_PROC_STATE_INIT) return WXPL_PROC_STATE_OVERFLOW;
    if (state == WXPL_PROC_STATE_ABORT) return WXPL_PROC_STATE_DONE;
    wxplCtxT *pipe = proc->pPipeCtx;
    std::string text = "part" + std::to_string(g_produced++);
    wxbrBrigadeT *b = wxbrCreateBrigadeF(pipe->pBrigadeCtx, pipe->pMemCtx, 0, 0, WXMM_COMMENT);
    // The 2 is the largest bucket size: "part0" becomes "pa", "rt" and "0", so the consumer has to
    // walk several buckets to put it together again.
    wxbrAppendStringToBrigadeF(pipe->pBrigadeCtx, pipe->pMemCtx, b, text.data(), static_cast<uint32_t>(text.size()), 2, 0);
    *out = b;
    return g_produced < 3 ? WXPL_PROC_STATE_OVERFLOW : WXPL_PROC_STATE_DONE;
}

// The brigade belongs to the consumer once it is passed in, so it is destroyed here after its
// buckets are copied. DONE needs both the EOF flag and a call without input: a brigade that
// arrives together with EOF is still consumed, and the answer is STARVED once more.
uint32_t x_Consume(uint32_t state, wxplPipeProcCtxT *proc, wxbrBrigadeT *in, void *pvt, uint32_t flags,
                   wxbrBrigadeT **out, uint64_t *timeout)
{
    if (state == WXPL_PROC_STATE_INIT) return WXPL_PROC_STATE_STARVED;
    wxplCtxT *pipe = proc->pPipeCtx;
    if (in) {
        for (wxbrBucketT *k = wxbrGetBucketF(pipe->pBrigadeCtx, in, nullptr, nullptr, WXBR_GET_FIRST, WXMM_COMMENT); k;
             k = wxbrGetBucketF(pipe->pBrigadeCtx, in, k, nullptr, WXBR_GET_NEXT, WXMM_COMMENT))
            g_seen.append(k->pData, k->nDataLen);
        wxbrDestroyBrigadeF(pipe->pBrigadeCtx, in, 0, WXMM_COMMENT);
    }
    return (flags & WXPL_EXEC_FLAG_EOF) && !in ? WXPL_PROC_STATE_DONE : WXPL_PROC_STATE_STARVED;
}

int x_DestroyPvt(void *) { return ++g_destroyed, 0; }

// Puts the producer and the consumer into rows 0 and 2 of the processor table for one scope. Row 0
// is normally a guard row that cannot be added to a pipeline, and another test relies on that, so
// the destructor puts both rows back. Declare it before the pipeline and destroy the pipeline
// within the scope, because processors refer to their table entry.
struct TestRows {
    wxplProcEntryT saved[2];
    TestRows()
    {
        saved[0] = wxplProcEntries[0];
        saved[1] = wxplProcEntries[2];
        wxplProcEntries[0] = {1, WXPL_ENTRY_FLAG_INPUT, "Producer", WXPL_PROC_STATE_INIT, 0, nullptr, nullptr, nullptr,
                              x_Produce, x_DestroyPvt};
        wxplProcEntries[2] = {1, WXPL_ENTRY_FLAG_OUTPUT, "Consumer", WXPL_PROC_STATE_INIT, 0, nullptr, nullptr,
                              nullptr, x_Consume, x_DestroyPvt};
    }
    ~TestRows()
    {
        wxplProcEntries[0] = saved[0];
        wxplProcEntries[2] = saved[1];
    }
};

// Counts calls of the resume callback, so a test can tell one resume from two.
int g_resumes = 0;
int x_Resume(void) { return ++g_resumes, 0; }
}  // namespace

TEST(Pipeline, RootPipelineAfterStartUp)
{
    ASSERT_NE(wxplRootPipeCtx, nullptr);
    wxplCtxT *p = wxplRootPipeCtx;
    EXPECT_EQ(p->nMagic, WXPL_MAGIC_PIPECTX);
    EXPECT_EQ(p->eState, WXPL_PIPELINE_STATE_DONE);
    EXPECT_EQ(p->Flags, WXPL_CTX_FLAG_PROC_DONE | WXPL_CTX_FLAG_INPUT | WXPL_CTX_FLAG_OUTPUT);
    EXPECT_EQ(p->Flags, 0x31u);
    EXPECT_EQ(p->eType, wxplPipeTypeRoot);
    EXPECT_STREQ(wxplPipelineName[p->eType], "WXPL Root Pipeline");
    // The pipeline holds the address of the global variable itself, not the processor context that
    // the variable points to.
    EXPECT_EQ(p->pTxnCtx, static_cast<void *>(&wxplRootProcCtx));
    EXPECT_EQ(p->nProcCnt, 1u);
    EXPECT_EQ(wxplRootProcCtx, &p->pipeProcCtx[0]);
    EXPECT_EQ(wxplRootProcCtx->eState, WXPL_PROC_STATE_INIT);
    EXPECT_EQ(wxplRootProcCtx->Flags, WXPL_PIPE_PROC_FLAG_INST_DONE);
    EXPECT_STREQ(wxplRootProcCtx->pProcEntry->pName, "Root Processor");
    EXPECT_EQ(p->pBrigadeCtx->nMagic, WXBR_MAGIC_CTX);
    // A second start changes nothing.
    wxplPipelineStartup();
    EXPECT_EQ(wxplRootPipeCtx, p);
}

TEST(Pipeline, MessageVectorKeepsTenNumbers)
{
    wxplPipeProcCtxT proc{};
    // Beyond ten reports the first ten stay and later ones are dropped: after 25 reports the
    // vector still holds 13800 to 13809. Reading at or past the count gives 0.
    struct { uint32_t reported; uint32_t count; } rows[] = {{0, 0}, {1, 1}, {10, 10}, {11, 10}, {25, 10}};
    for (auto &r : rows) {
        proc.MsgVec.nNumMsgs = 0;
        for (uint32_t i = 0; i < r.reported; i++) wxplReportErrMsg(&proc, 13800 + i);
        EXPECT_EQ(wxplGetErrMsgCount(&proc), r.count) << r.reported;
        for (uint32_t i = 0; i < r.count; i++) EXPECT_EQ(wxplGetErrMsg(&proc, i), 13800 + i);
        EXPECT_EQ(wxplGetErrMsg(&proc, r.count), 0u);
        EXPECT_EQ(wxplGetErrMsg(&proc, 1000), 0u);
    }
    wxplReportErrMsg(nullptr, 13807);   // nothing to record into
    EXPECT_EQ(wxplGetErrMsgCount(nullptr), 0u);
}

TEST(Pipeline, LastNotificationResumesThePipelineOnce)
{
    wxmmCtx *mem = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    wxplCtxT *p = nullptr;
    ASSERT_EQ(wxplCreatePipelineF(wxplPipeTypeRoot, nullptr, mem, x_Resume, &p, 0, WXMM_COMMENT), 0);
    ASSERT_EQ(wxplAddProcToPipelineF(p, wxplProcEntryRoot, nullptr, 0), 0);
    ASSERT_EQ(wxplAddProcToPipelineF(p, wxplProcEntryRoot, nullptr, 0), 0);
    // One processor suspended, one waiting: two outstanding operations.
    p->pipeProcCtx[0].eState = WXPL_PROC_STATE_SUSPENDED;
    p->pipeProcCtx[1].eState = WXPL_PROC_STATE_WAIT;
    // The state is set by hand as if two operations were under way. The pipeline's own count must
    // equal the sum of its processors' counts, here 1 + 1 = 2, for the last notification to be
    // recognised.
    p->pipeProcCtx[0].nAsyncOpCnt = p->pipeProcCtx[1].nAsyncOpCnt = 1;
    p->nAsyncOpCnt = 2;
    p->eState = WXPL_PIPELINE_STATE_SUSPENDED;
    g_resumes = 0;
    // The rows build on each other. The first notification takes the count from 2 to 1 and turns
    // the waiting processor to WAITCOMPLETE while the pipeline stays suspended. The second brings
    // it to 0 and calls x_Resume. The third finds 0 and must neither count below it nor resume
    // again.
    struct { int proc; uint32_t procState, pipeState; uint32_t outstanding; int resumes; } rows[] = {
        {1, WXPL_PROC_STATE_WAITCOMPLETE, WXPL_PIPELINE_STATE_SUSPENDED, 1, 0},
        {0, WXPL_PROC_STATE_RESUME, WXPL_PIPELINE_STATE_RESUME, 0, 1},
        {0, WXPL_PROC_STATE_RESUME, WXPL_PIPELINE_STATE_RESUME, 0, 1},   // a late repeat resumes nothing
    };
    for (auto &r : rows) {
        wxplNotifyPipelineF(&p->pipeProcCtx[r.proc], WXPL_PROC_STATE_DONE);
        EXPECT_EQ(p->pipeProcCtx[r.proc].eState, r.procState);
        EXPECT_EQ(p->eState, r.pipeState);
        EXPECT_EQ(p->nAsyncOpCnt, r.outstanding);
        EXPECT_EQ(g_resumes, r.resumes);
    }
    // Sixteen processors do not fit.
    for (uint32_t i = 2; i < wxplMaxProcs; i++) EXPECT_EQ(wxplAddProcToPipelineF(p, wxplProcEntryRoot, nullptr, 0), 0);
    // Two places were taken above and the loop filled the rest, so this add finds the pipeline
    // full. It returns 1 and leaves nProcCnt as it was.
    EXPECT_EQ(wxplAddProcToPipelineF(p, wxplProcEntryRoot, nullptr, 0), 1);
    EXPECT_EQ(wxplAddProcToPipelineF(p, 0, nullptr, 0), 1);   // a guard row
    EXPECT_EQ(p->nProcCnt, wxplMaxProcs);
    wxplDestroyPipelineF(p, 0, WXMM_COMMENT);
    wxmmFreeCtxF(mem, 0, WXMM_COMMENT);
}

TEST(Pipeline, BrigadesFlowFromProducerToConsumer)
{
    TestRows rows;
    FakeStatsRoot stats;
    wxplStatsX before = g_wxplStatsX;
    // The number of live buffer definitions. It must be back at this value after the pipeline is
    // destroyed, or a brigade was left unreleased.
    int64_t defs = wxbriLiveBufDefs;
    wxmmCtx *mem = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    g_seen.clear();
    g_produced = g_destroyed = 0;
    wxplCtxT *p = nullptr;
    wxplCreatePipelineF(wxplPipeTypeRoot, nullptr, mem, nullptr, &p, 0, WXMM_COMMENT);
    // Processors run in the order they are added, so the producer must come before the consumer.
    wxplAddProcToPipelineF(p, 0, nullptr, 0);
    wxplAddProcToPipelineF(p, 2, nullptr, 0);
    EXPECT_EQ(wxplCreatePipelineCompleteF(WXPL_PIPELINE_STATE_INIT, p, WXMM_COMMENT), WXPL_PIPELINE_STATE_DONE);
    // Starts at a value other than the expected 0, so the check shows that the call really wrote
    // it.
    uint32_t out = 1;
    uint32_t st = wxplExecutePipelineF(WXPL_PIPELINE_STATE_INIT, p, &out);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(st, WXPL_PIPELINE_STATE_YIELD);
    EXPECT_TRUE(p->Flags & WXPL_CTX_FLAG_INIT_DONE);
    // The cap of 20 rounds turns a pipeline that never finishes into a failed check instead of a
    // hanging test.
    int rounds = 0;
    while (st != WXPL_PIPELINE_STATE_DONE && rounds++ < 20) st = wxplExecutePipelineF(WXPL_PIPELINE_STATE_YIELD, p, &out);
    EXPECT_EQ(st, WXPL_PIPELINE_STATE_DONE);
    EXPECT_EQ(g_seen, "part0part1part2");
    EXPECT_EQ(p->pipeProcCtx[0].eState, WXPL_PROC_STATE_DONE);
    EXPECT_EQ(p->pipeProcCtx[1].eState, WXPL_PROC_STATE_DONE);
    EXPECT_EQ(p->pBrigadeCtx->nDataLen, 0u);
    EXPECT_EQ(p->pBrigadeCtx->nNumActvBrigades, 0u);
    wxplDestroyPipelineF(p, 0, WXMM_COMMENT);
    // One call for each processor, made although both were added with a null private pointer.
    EXPECT_EQ(g_destroyed, 2);
    EXPECT_EQ(wxbriLiveBufDefs, defs);
    // The row counted the work.
    struct { GStatsT wxplStatsX::*stat; uint64_t added; } counted[] = {
        {&wxplStatsX::nNumCreatePipeline, 1}, {&wxplStatsX::nNumAddProcToPipeline, 2},
        {&wxplStatsX::nNumDestroyPipeline, 1}, {&wxplStatsX::nNumPipelineSucceeded, 1},
        {&wxplStatsX::nNumPipelineAborted, 0}, {&wxplStatsX::nNumExecutePipelineInit, 1},
    };
    for (auto &c : counted)
        EXPECT_EQ((g_wxplStatsX.*c.stat).curSinceReset - (before.*c.stat).curSinceReset, c.added);
    // Only a lower bound, since how often a processor is run depends on how the engine divides the
    // work into rounds.
    EXPECT_GE(g_wxplStatsX.nNumExecutePipelineProcessor.curSinceReset - before.nNumExecutePipelineProcessor.curSinceReset, 5u);
    wxmmFreeCtxF(mem, 0, WXMM_COMMENT);
}

TEST(Pipeline, AbortReleasesQueuedBrigades)
{
    TestRows rows;
    int64_t defs = wxbriLiveBufDefs;
    wxmmCtx *mem = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    g_seen.clear();
    g_produced = 0;
    wxplCtxT *p = nullptr;
    wxplCreatePipelineF(wxplPipeTypeRoot, nullptr, mem, nullptr, &p, 0, WXMM_COMMENT);
    wxplAddProcToPipelineF(p, 0, nullptr, 0);
    // The consumer is held back until EOF, so what the producer emits stays queued between the
    // two. That gives the abort something to release.
    wxplAddProcToPipelineF(p, 2, nullptr, WXPL_RUN_EOF_ONLY);   // takes nothing before the end
    uint32_t out;
    wxplExecutePipelineF(WXPL_PIPELINE_STATE_INIT, p, &out);
    wxplExecutePipelineF(WXPL_PIPELINE_STATE_YIELD, p, &out);
    uint32_t st = wxplExecutePipelineF(WXPL_PIPELINE_STATE_ABORT, p, &out);
    EXPECT_TRUE(p->Flags & WXPL_CTX_FLAG_ABORTED);
    EXPECT_NE(st, WXPL_PIPELINE_STATE_SUSPENDED);
    wxplDestroyPipelineF(p, 0, WXMM_COMMENT);
    // The queued parts never reached x_Consume, which would have destroyed them, so abort and
    // destroy together must have released their buffers.
    EXPECT_EQ(wxbriLiveBufDefs, defs);
    wxmmFreeCtxF(mem, 0, WXMM_COMMENT);
}

TEST(Pipeline, StatisticsRowsNamedAfterTheRootPipeline)
{
    // Without a statistics root nothing is named.
    wxbrStatsXInit(0);
    EXPECT_EQ(g_wxbrStatsX.Name.Buffer, nullptr);
    {
        // The root exists only within this block. Its destructor clears the global pointer, and
        // the second half of the test depends on that.
        FakeStatsRoot stats;
        wxbrStatsXInit(0);
        wxplStatsXInit(0);
        ASSERT_NE(g_wxbrStatsX.Name.Buffer, nullptr);
        EXPECT_STREQ(g_wxbrStatsX.Name.Buffer, "WXPL Root Pipeline");
        EXPECT_STREQ(g_wxplStatsX.Name.Buffer, "WXPL Root Pipeline");
        EXPECT_EQ(wxbrStatsXCnt(0), 1u);
        EXPECT_EQ(wxplStatsXCnt(0), 1u);
    }
    // Without a statistics root the engine counts nothing.
    wxplStatsX before = g_wxplStatsX;
    wxplCtxT *p = nullptr;
    wxplCreatePipelineF(wxplPipeTypeRoot, nullptr, nullptr, nullptr, &p, 0, WXMM_COMMENT);
    wxplDestroyPipelineF(p, 0, WXMM_COMMENT);
    EXPECT_EQ(g_wxplStatsX.nNumCreatePipeline.curSinceReset, before.nNumCreatePipeline.curSinceReset);
}

TEST(Pipeline, StateNames)
{
    // Processor and pipeline states are separate sets of single bits, so one number can have two
    // names: 16 is RESUME for a processor and ABORT for a pipeline. 3 has two bits set and names
    // no state. For an unknown number both functions return the same pipeline text.
    struct { uint32_t v; const char *proc; const char *pipe; } rows[] = {
        {0, "WXPL_PIPELINE_STATE_UNKNOWN", "WXPL_PIPELINE_STATE_UNKNOWN"},
        {1, "WXPL_PROC_STATE_INIT", "WXPL_PIPELINE_STATE_INIT"},
        {16, "WXPL_PROC_STATE_RESUME", "WXPL_PIPELINE_STATE_ABORT"},
        {32, "WXPL_PROC_STATE_WAIT", "WXPL_PIPELINE_STATE_DONE"},
        {256, "WXPL_PROC_STATE_DONE", "WXPL_PIPELINE_STATE_UNKNOWN"},
        {512, "WXPL_PIPELINE_STATE_UNKNOWN", "WXPL_PIPELINE_STATE_UNKNOWN"},
        {3, "WXPL_PIPELINE_STATE_UNKNOWN", "WXPL_PIPELINE_STATE_UNKNOWN"},
    };
    for (auto &r : rows) {
        EXPECT_STREQ(wxplProcStateStr(r.v), r.proc) << r.v;
        EXPECT_STREQ(wxplPipeStateStr(r.v), r.pipe) << r.v;
    }
}

TEST(Pipeline, Dumps)
{
    wxplPipeProcCtxT proc{};
    // wxbrDumpStructs takes an untyped pointer and tells the record by this number. The memory
    // context passed to it further down is not a kind it knows, so nothing is printed.
    proc.nMagic = WXPL_MAGIC_PIPEPROC;
    proc.eState = WXPL_PROC_STATE_RESUME;
    std::string d = Print([&](FILE *f) { wxplDumpPipeProcCtx(f, &proc, 3); });
    EXPECT_NE(d.find("---------- eState_wxplPipeProcCtx[3] ----------\n"), std::string::npos);
    EXPECT_NE(d.find("  WXPL_PROC_STATE_RESUME(0x10)\n"), std::string::npos) << d;
    proc.eState = 512;
    d = Print([&](FILE *f) { wxbrDumpStructs(f, &proc); });
    EXPECT_NE(d.find("WXPL_PROC_STATE_UNKNOWN[512]\n"), std::string::npos) << d;
    // The guard is one above the highest processor state, DONE with 256.
    EXPECT_NE(d.find("GUARD=257\n"), std::string::npos);

    // A vector without flags prints the NONE line like any flag line.
    wxmmCtx *mem = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    wxbrBrigadeT *b = wxbrCreateBrigadeF(globalBrigadeCtx, mem, 0, 0, WXMM_COMMENT);
    // The bucket size of 8 exceeds the 5 characters, so the text stays in one bucket and is dumped
    // in one piece.
    wxbrAppendStringToBrigadeF(globalBrigadeCtx, mem, b, "hello", 5, 8, WXBR_OPT_CONSTANT);
    b->pBktVec->Flags = 0;
    d = Print([&](FILE *f) { wxbrDumpBktVec(f, b->pBktVec, 0); });
    EXPECT_NE(d.find("  WXBR_BKTVEC_FLAG_NONE(0x0)\n  WXBR_BKTVEC_FLAG_GUARD=3\n"), std::string::npos) << d;
    d = Print([&](FILE *f) { wxbrDumpStructs(f, b); });
    // rfind with start position 0 can match only at the beginning, so this checks how the dump
    // starts.
    EXPECT_EQ(d.rfind("---------- wxbrBrigadeT[0] ----------\n", 0), 0u);
    EXPECT_NE(d.find("hello[EOB]\n"), std::string::npos);
    EXPECT_NE(d.find("WXBR_BUCKET_FLAG_CONSTANT(0x1)\n"), std::string::npos);
    EXPECT_NE(d.find("nRefCnt_wxbrBufDef:1\n"), std::string::npos);
    // Brigades that name each other are not walked round.
    b->pFlink = b->pBlink = b->pNext = b;
    d = Print([&](FILE *f) { wxbrDumpBrigade(f, b, 0); });
    EXPECT_LT(d.size(), 200000u);
    b->pFlink = b->pBlink = b->pNext = nullptr;
    EXPECT_EQ(Print([&](FILE *f) { wxbrDumpStructs(f, static_cast<void *>(mem)); }), "");
    EXPECT_EQ(Print([&](FILE *f) { wxbrDumpBrigade(f, nullptr, 0); }), "");
    std::string t = Print([&](FILE *f) { wxplDumpProcStatusF(f, wxplRootPipeCtx, wxplRootProcCtx); });
    EXPECT_NE(t.find("*      Root Processor           WXPL_PROC_STATE_INIT  0 WXPL_PIPE_PROC_FLAG_INST_DONE(0x2)\n"),
              std::string::npos) << t;
    wxbrDestroyBrigadeF(globalBrigadeCtx, b, 0, WXMM_COMMENT);
    wxmmFreeCtxF(mem, 0, WXMM_COMMENT);
}

TEST(Pipeline, TraceOnlyIntoAnExistingFileNeverThroughALink)
{
    std::string path = g_logs + "/wxpl_trace.out";
    // Tracing is off at level 0. The level is global, so the test sets it back to 0 before it
    // ends.
    wxplCfg_wxplg.debugTraceLevel = 1;
    wxbrCtxT ctx{};
    ctx.nMagic = WXBR_MAGIC_CTX;
    ctx.nDataLen = 77;
    // No file: nothing written, nothing created.
    wxbrDebugTraceF("first", &ctx, "test");
    EXPECT_FALSE(Exists(path));
    // A link in its place is not followed.
    std::string target = g_logs + "/elsewhere";
    { std::ofstream(target) << ""; }
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    wxbrDebugTraceF("linked", &ctx, "test");
    EXPECT_EQ(Slurp(target), "");
    unlink(path.c_str());
    // Once the file exists, lines are appended.
    { std::ofstream(path) << "old\n"; }
    wxbrDebugTraceF("second", &ctx, "test");
    // The states are printed as five hexadecimal digits: 0x10 appears as 0x00010 and 0x20 as
    // 0x00020.
    wxbrDebugExecTraceF("Proc", 0x10, nullptr, 0x20, 5);
    std::string s = Slurp(path);
    EXPECT_EQ(s.rfind("old\n", 0), 0u);
    EXPECT_NE(s.find(" second          [77] By:test\n"), std::string::npos) << s;
    EXPECT_NE(s.find(" Proc            [0x00010] 0x00020 5\n"), std::string::npos) << s;
    // The call made before the file existed is lost, not kept for later.
    EXPECT_EQ(s.find("first"), std::string::npos);
    // At level 2 the record's dump follows.
    wxplCfg_wxplg.debugTraceLevel = 2;
    wxbrDebugTraceF("third", &ctx, "test");
    EXPECT_NE(Slurp(path).find("nDataLen_wxbrCtx:77\n"), std::string::npos);
    wxplCfg_wxplg.debugTraceLevel = 0;
    wxbrDebugTraceF("off", &ctx, "test");
    EXPECT_EQ(Slurp(path).find("off"), std::string::npos);
    wxbrDebugCloseFile();
}

TEST(Pipeline, BucketContentsGoUnderTheLogDirectoryExclusively)
{
    wxmmCtx *mem = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    wxbrBrigadeT *b = wxbrCreateBrigadeF(globalBrigadeCtx, mem, 0, 0, WXMM_COMMENT);
    // A bucket size of 4 splits the six characters into "abcd" and "ef", which gives the two
    // bucket entries with lengths 4 and 2 expected below.
    wxbrAppendStringToBrigadeF(globalBrigadeCtx, mem, b, "abcdef", 6, 4, 0);
    std::string path = g_logs + "/contents.dat";
    ASSERT_EQ(wxbrDumpBucketContents(b, "contents.dat"), 0);
    // The file contains the address of each bucket's data, which differs from run to run. The
    // expected text therefore asks the brigade for bucket 0 and bucket 1 and prints their pointers
    // in the same %p form.
    EXPECT_EQ(Slurp(path), "\nBucket Vector 0: 6\n\nBucket 0: " + std::string([&] {
                  char p[32];
                  snprintf(p, sizeof p, "%p", static_cast<void *>(wxbrSetBucketF(globalBrigadeCtx, b, 0)->pData));
                  return std::string(p);
              }()) + " 4\nabcd\nBucket 1: " + [&] {
                  char p[32];
                  snprintf(p, sizeof p, "%p", static_cast<void *>(wxbrSetBucketF(globalBrigadeCtx, b, 1)->pData));
                  return std::string(p);
              }() + " 2\nef");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask keeps only the permission bits, which must let the owner alone read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An existing file is not overwritten, a link is not followed, and a
    // name cannot leave the log directory.
    EXPECT_EQ(wxbrDumpBucketContents(b, "contents.dat"), -1);
    std::string target = g_logs + "/victim";
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(symlink(target.c_str(), (g_logs + "/link.dat").c_str()), 0);
    // An empty name is refused and not treated like the null pointer below, which asks for a
    // generated name.
    struct { const char *name; } refused[] = {{"link.dat"}, {"../escape.dat"}, {"/tmp/bucket.dat"}, {""}, {".."}};
    for (auto &r : refused) EXPECT_EQ(wxbrDumpBucketContents(b, r.name), -1) << r.name;
    EXPECT_EQ(Slurp(target), "keep");
    // Without a name: a fresh file of this process in the log directory.
    ASSERT_EQ(wxbrDumpBucketContents(b, nullptr), 0);
    // The generated name holds the process id and a number that starts at 1. The named and refused
    // calls above did not use up a number, and the next call gets 2.
    std::string own = g_logs + "/bucket." + std::to_string(getpid()) + ".1.dat";
    EXPECT_TRUE(Exists(own)) << own;
    ASSERT_EQ(wxbrDumpBucketContents(b, nullptr), 0);
    EXPECT_TRUE(Exists(g_logs + "/bucket." + std::to_string(getpid()) + ".2.dat"));
    wxbrDestroyBrigadeF(globalBrigadeCtx, b, 0, WXMM_COMMENT);
    wxmmFreeCtxF(mem, 0, WXMM_COMMENT);
}
