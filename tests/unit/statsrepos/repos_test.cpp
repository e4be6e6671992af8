// The persistent-statistics repository's library parts: the element-name
// tokens, version words, the count reader, the stored form of ring texts,
// the restores against a loaded record, the builders over a parsed
// document, and the loader over damaged documents.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "config/xmlcfg.h"
#include "log_env.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "proc.h"
#include "process/wxproc.h"
#include "security/wxse.h"
#include "statistics/wxsm.h"
#include "statistics/wxsm_repo.h"
#include "utl/wxut.h"
#include "vek.h"

namespace {

// The event log of the test, captured to a file.
struct Events {
    TempDir dir;
    wxioFile *file = nullptr;
    Events() { CaptureEvents(dir.path + "/events", &file); }
    ~Events() { CaptureEvents(dir.path + "/events.old", &file); }
    std::string Text() const
    {
        if (file) wxioFileFlush(file);
        return ReadFile(dir.path + "/events");
    }
    bool Has(int number) const
    {
        char id[16];
        snprintf(id, sizeof id, "%05d", number);
        return Text().find(id) != std::string::npos;
    }
};

void Runtime()
{
    ASSERT_EQ(StartLogRuntime(), 0);
    if (!pWxsmMemCtx) wxsmInitWithConfig();
    if (!globalCfg.persistentStats) globalCfg.persistentStats = XMLCfg_Init_PerStats(pDefaultCtx_wxmmg);
    globalCfg.persistentStats->enabled = 1;
}

// A loaded record of one valid event holding one table (group 22) of one
// row of context 0 with one column of the type and data given.
struct Record {
    wxsmXmlReposT r{};
    wxsmXmlEventT ev{};
    wxsmXmlTableDefT tdef{};
    wxsmXmlColumnDefT cdef{};
    wxsmXmlTableT table{};
    wxsmXmlRowT row{};
    wxsmXmlColumnT col{};
    std::vector<wxsmXmlDataT> data;
    std::vector<std::string> texts;

    Record(uint32_t type, const std::vector<int64_t> &nums, const std::vector<std::string> &strs = {})
    {
        texts = strs;
        const size_t n = strs.empty() ? nums.size() : strs.size();
        data.resize(n);
        for (size_t i = 0; i < n; ++i) {
            data[i].index = static_cast<uint32_t>(i);
            if (strs.empty()) data[i].newNum = nums[i];
            else data[i].newText = texts[i].data();
        }
        cdef = {1, type, 1, 0xb000000, 0, static_cast<uint32_t>(n), const_cast<char *>("c")};
        tdef = {1, 0, 22, 1, 1, const_cast<char *>("WxcaPSStatsX"), &cdef};
        col = {static_cast<uint32_t>(n), static_cast<uint32_t>(n), data.data(), &cdef};
        row = {0, 0, 1, 1, &col, const_cast<char *>("")};
        table = {1, 1, 1, &row, &tdef};
        ev = {1, 2, 0, 1, 1, 1, &table};
        r.sequence = 2;
        r.events = &ev;
        r.eventsLoaded = 1;
        r.current = &ev;
        r.tableDefs = &tdef;
        r.tableDefsLoaded = 1;
        globalCfg.persistentStats->repos = &r;
        globalCfg.persistentStats->enabled = 1;
        globalCfg.persistentStats->flags = 0;
    }
    ~Record() { globalCfg.persistentStats->repos = nullptr; }
};

wxsmGrpHdrT Header(uint32_t ctx = 0)
{
    wxsmGrpHdrT h;
    memset(&h, 0, sizeof h);
    h.eGrpType = 22;
    h.Nelem = 1;
    h.nCtxIndex = ctx;
    return h;
}

}  // namespace

TEST(StatsReposTokens, LookupByLengthReachesEveryName)
{
    wxsmXmlInitToken();
    const struct { const char *name; uint32_t token; } cases[] = {
        {"CURRENT_FEEDBACK", 18}, {"COMMENT", 8}, {"VERSION", 7}, {"BODY", 2}, {"DATA", 3}, {"ROW", 1},
        {"COLUMN_DEF", 15}, {"CHECKPOINT", 14}, {"SHUTDOWN", 12}, {"PROLOGUE", 11}, {"EPILOGUE", 9},
        {"ABCDEFGHIJKLMNOPQ", 0}, {"BODZ", 0}, {"AAAA", 0}, {"", 0}, {"row", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(wxsmXmlParseToken(c.name), c.token) << c.name;
    // Within one length the rows are in byte order, so the ordered search
    // stops correctly.
    for (const wxsmXmlTokenT *t = tokenTable; t->name && t[1].name; ++t)
        if (t->len == t[1].len) {
            EXPECT_LT(strcmp(t->name, t[1].name), 0) << t->name;
        }
}

TEST(StatsReposTokens, CommentNodeIsEightWhateverItSays)
{
    Runtime();
    const char doc[] = "<r><!--VERSION--><VERSION/></r>";
    VezCtx *ctx = XMLUTL_ParseXMLBuffer(nullptr, doc, sizeof doc - 1, 0);
    ASSERT_NE(ctx, nullptr);
    VezNode *root = VezGetDocumentElement(ctx);
    VezNode *first = VezGetFirstChild(root);
    // Comments may be dropped by the parser; when kept they are token 8.
    if (VezGetNodeType(first) == 8) {
        EXPECT_EQ(wxsmXmlParseNode(first), 8u);
        first = VezGetNextSibling(first);
    }
    EXPECT_EQ(wxsmXmlParseNode(first), 7u);
    XMLUTL_TerminateXMLParser(ctx);
}

TEST(StatsReposFormat, VersionWordsBothWays)
{
    char buf[40];
    wxsmXmlVersionText(0xb000000, buf, sizeof buf);
    EXPECT_STREQ(buf, "11.0.0.0.0");
    wxsmXmlVersionText(0xa002000, buf, sizeof buf);
    EXPECT_STREQ(buf, "10.0.2.0.0");
    const struct { std::string text; uint32_t word; } cases[] = {
        {"11.0.0.0.0", 0xb000000}, {"11", 0xb000000}, {"11.0.0.0.0.9", 0xb000000}, {"10.0.2.0.0", 0xa002000},
        {"11.1", 0xb100000}, {"", 0}, {std::string(128, '1'), 0}, {std::string(127, '.'), 0},
    };
    for (const auto &c : cases) EXPECT_EQ(wxsmXmlVersionWord(c.text.c_str()), c.word) << c.text;
}

namespace {
struct ValueArg {
    wxsmXmlParseCtxT *p;
    const char *text;
    uint32_t out;
};
void x_Value(pdehCtx *, void *arg)
{
    ValueArg *a = static_cast<ValueArg *>(arg);
    a->out = wxsmXmlGetValue(a->p, a->text, nullptr, "COUNT");
}
}  // namespace

TEST(StatsReposLoader, CountsReadDecimalAndHexAndRefuseTheRest)
{
    Runtime();
    wxsmXmlParseCtxT p;
    memset(&p, 0, sizeof p);
    ZizInitialize(&p.exc, nullptr, nullptr, nullptr);
    const struct { const char *text; int ok; uint32_t value; } cases[] = {
        {"0x1A", 1, 26}, {"26", 1, 26}, {" 26 ", 1, 26}, {"0x0", 1, 0}, {"-1", 1, 0xffffffffu},
        {"26x", 0, 0}, {"", 0, 0}, {"0X1A", 0, 0}, {"4294967296", 0, 0}, {"1 2", 0, 0},
    };
    for (const auto &c : cases) {
        ValueArg a = {&p, c.text, 0};
        const char *key = nullptr;
        XMLCfg_ErrorContext *ectx = nullptr;
        const int raised = XMLCfg_GuardedCall(&p.exc, x_Value, &a, &key, &ectx);
        EXPECT_EQ(raised, c.ok ? 0 : 1) << c.text;
        if (c.ok) {
            EXPECT_EQ(a.out, c.value) << c.text;
        } else {
            EXPECT_STREQ(key, "marlpost:cfg:invalid_unsigned_integer") << c.text;
        }
    }
    ZizTerminate(&p.exc);
}

TEST(StatsReposRestore, RingVectorTextAndNumberCases)
{
    Runtime();
    {   // A ring of 10 slots against 8 stored messages: nothing restored.
        Events ev;
        Record rec(3, {}, std::vector<std::string>(8, "m"));
        wxsmCircQT q;
        memset(&q, 0, sizeof q);
        q.nCount = 10;
        q.nSize = 16;
        wxsmGrpHdrT h = Header();
        wxsmXmlLoadColumnDataWXSQ(&h, 0, &q, 0);
        EXPECT_EQ(q.pMsgStartup, nullptr);
        EXPECT_TRUE(ev.Has(9444)) << ev.Text();
        EXPECT_TRUE(globalCfg.persistentStats->flags & wxsmXmlRebuildFlag);
    }
    {   // A stored message longer than nSize is cut.
        Record rec(3, {}, {"abcdefgh", "xy"});
        wxsmCircQT q;
        memset(&q, 0, sizeof q);
        q.nCount = 2;
        q.nSize = 4;
        wxsmGrpHdrT h = Header();
        wxsmXmlLoadColumnDataWXSQ(&h, 0, &q, 0);
        ASSERT_NE(q.pMsgStartup, nullptr);
        EXPECT_STREQ(q.pMsgStartup[0].pBuf, "abcd");
        EXPECT_STREQ(q.pMsgStartup[1].pBuf, "xy");
    }
    const struct { int count; std::vector<int64_t> stored; std::vector<uint64_t> want; } vectors[] = {
        {4, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4}},
        {6, {1, 2, 3, 4}, {1, 2, 3, 4, 70, 70}},   // the last two keep their initial values
    };
    for (const auto &c : vectors) {
        Record rec(2, c.stored);
        std::vector<GStatsT> cells(static_cast<size_t>(c.count));
        for (auto &s : cells) {
            memset(&s, 0, sizeof s);
            s.curSinceReset = s.numStartup = s.curSinceStart = 70;
        }
        VStatsT v;
        memset(&v, 0, sizeof v);
        v.nCount = c.count;
        v.pStats = cells.data();
        wxsmGrpHdrT h = Header();
        wxsmXmlLoadColumnDataWXSV(&h, 0, &v, 0);
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(cells[i].curSinceReset, c.want[i]) << i;
            EXPECT_EQ(cells[i].numStartup, c.want[i]) << i;
        }
    }
    {   // A text longer than its buffer is cut to nBufferSize.
        Record rec(4, {}, {"0123456789"});
        char buf[5] = "";
        GTextT t;
        memset(&t, 0, sizeof t);
        t.Buffer = buf;
        t.nBufferSize = 4;
        wxsmGrpHdrT h = Header();
        wxsmXmlLoadColumnDataWXSB(&h, 0, &t, 0);
        EXPECT_EQ(std::string(t.Buffer, t.nBufferLen), "0123");
    }
    {   // A copy the stored run did not have: a number keeps its value
        // silently, a ring reports.
        Events ev;
        Record rec(1, {42});
        GStatsT s;
        memset(&s, 0, sizeof s);
        s.curSinceReset = 7;
        wxsmGrpHdrT h = Header(5);
        wxsmXmlLoadColumnDataWXSM(&h, 0, &s, 0);
        EXPECT_EQ(s.curSinceReset, 7u);
        EXPECT_FALSE(ev.Has(9444));
        Record ring(3, {}, {"a"});
        wxsmCircQT q;
        memset(&q, 0, sizeof q);
        q.nCount = 1;
        q.nSize = 4;
        wxsmXmlLoadColumnDataWXSQ(&h, 0, &q, 0);
        EXPECT_TRUE(ev.Has(9444));
        EXPECT_EQ(q.pMsgStartup, nullptr);
    }
    {   // Numbers: startup, since reset and (without NORESET) since start.
        Record rec(1, {42});
        GStatsT s;
        memset(&s, 0, sizeof s);
        wxsmGrpHdrT h = Header();
        wxsmXmlLoadColumnDataWXSM(&h, 0, &s, 0);
        EXPECT_EQ(s.numStartup, 42u);
        EXPECT_EQ(s.curSinceReset, 42u);
        EXPECT_EQ(s.curSinceStart, 42u);
        GStatsT n;
        memset(&n, 0, sizeof n);
        n.Flags = WXSM_DEF_FLAG_NORESET;
        wxsmXmlLoadColumnDataWXSM(&h, 0, &n, 0);
        EXPECT_EQ(n.curSinceReset, 42u);
        EXPECT_EQ(n.curSinceStart, 0u);
    }
    {   // A time statistic (DATETIME, numbers column of type 5) gets its
        // time back, as the writer wrote it.
        Record rec(5, {0x5f000000});
        AStatsT a;
        memset(&a, 0, sizeof a);
        GStatsT s;
        memset(&s, 0, sizeof s);
        s.Flags = WXSM_DEF_FLAG_DATETIME;
        s.pAstat = &a;
        wxsmGrpHdrT h = Header();
        wxsmXmlLoadColumnDataWXSM(&h, 0, &s, 0);
        EXPECT_EQ(a.tadStartup, 0x5f000000);
        EXPECT_EQ(s.curSinceReset, 0u);
    }
}

TEST(StatsReposFormat, StoredFormOfRingTexts)
{
    Runtime();
    wxsmXmlParseCtxT p;
    memset(&p, 0, sizeof p);
    p.xml = wxsmXmlGetVezCtx();
    EXPECT_STREQ(wxsmXmlStoredForm(&p, "ab", 2), "9e9d");
    EXPECT_STREQ(wxsmXmlStoredForm(&p, "", 0), "");
    for (const char *stored : {"9e9d", "9E9D"}) {
        char buf[8];
        strcpy(buf, stored);
        ASSERT_EQ(wxseprpwDecryptBuffer(buf, reinterpret_cast<uint8_t *>(buf)), 2);
        EXPECT_STREQ(buf, "ab");
    }
    wxsmXmlFreeVezCtx(p.xml);
}

namespace {
struct LoadArg {
    wxsmXmlParseCtxT *p;
    wxsmXmlReposT **out;
};
void x_LoadDoc(pdehCtx *, void *arg)
{
    LoadArg *a = static_cast<LoadArg *>(arg);
    wxsmXmlLoadConfigRepos(a->p, a->out);
}
// Loads a document text as start-up does; the record (null when the text
// is not well-formed) and whether an exception ended the load.
wxsmXmlReposT *LoadText(const std::string &text, int *raised)
{
    *raised = 0;
    VezCtx *doc = XMLUTL_ParseXMLBuffer(nullptr, text.data(), static_cast<uint32_t>(text.size()), 0);
    if (!doc) return nullptr;
    static wxsmXmlParseCtxT p;
    static wxsmXmlVezCtxT x;
    memset(&p, 0, sizeof p);
    memset(&x, 0, sizeof x);
    ZizInitialize(&p.exc, nullptr, nullptr, nullptr);
    x.doc = doc;
    p.xml = &x;
    p.enabled = 1;
    wxsmXmlReposT *r = nullptr;
    LoadArg a = {&p, &r};
    const char *key = nullptr;
    XMLCfg_ErrorContext *ectx = nullptr;
    *raised = XMLCfg_GuardedCall(&p.exc, x_LoadDoc, &a, &key, &ectx);
    // As the server does once it has reported the error.
    XMLCfg_FreeErrorContext(ectx);
    ZizTerminate(&p.exc);
    XMLUTL_TerminateXMLParser(doc);
    return r;
}
}  // namespace

// The fuzz target's seeds through the loader: counts larger than the
// elements present are capped, stored ring texts come back, and every cut
// of the document loads or raises without a fault.
TEST(StatsReposLoader, SeedsAndEveryCutOfThem)
{
    Runtime();
    globalCfg.persistentStats->enabled = 1;
    std::string written = ReadFile(std::string(MARLPOST_SOURCE_DIR) + "/tests/fuzz/stats_repos/written.xml");
    ASSERT_FALSE(written.empty());
    // The seed names no build; the loader takes only this server's.
    written.replace(written.find("BUILD_VERSION=\"x\""), 17, std::string("BUILD_VERSION=\"") + wxmnBuildVersion + "\"");
    int raised = 0;
    wxsmXmlReposT *r = LoadText(written, &raised);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(raised, 0);
    ASSERT_NE(r->current, nullptr);
    EXPECT_EQ(r->current->index, 3u);
    ASSERT_EQ(r->current->tablesLoaded, 2u);
    EXPECT_EQ(r->current->tables[1].rowCount, 1u);   // ROW_COUNT 4294967295, one ROW present
    const wxsmXmlColumnT &ring = r->current->tables[0].rows[0].columns[1];
    ASSERT_EQ(ring.dataLoaded, 2u);
    EXPECT_STREQ(ring.data[0].newText, "ab");          // "9E9D" read in either case
    EXPECT_EQ(r->current->tables[0].rows[0].columns[0].data[0].newNum, 0x1f);
    wxmmFreeCtxF(r->memCtx, 0, WXMM_COMMENT);
    // The errors raised on the way give back what they carried: the
    // default context, where their records and texts live, ends as it began.
    const uint64_t defaultInUse = pDefaultCtx_wxmmg->stats.inUseSize;
    int raisedCuts = 0;
    for (size_t cut = 0; cut < written.size(); cut += 7) {
        wxsmXmlReposT *c = LoadText(written.substr(0, cut) + written.substr(cut + 3 < written.size() ? cut + 3 : cut),
                                    &raised);
        raisedCuts += raised;
        if (c) wxmmFreeCtxF(c->memCtx, 0, WXMM_COMMENT);
    }
    EXPECT_GT(raisedCuts, 0);
    EXPECT_EQ(pDefaultCtx_wxmmg->stats.inUseSize, defaultInUse);
    globalCfg.persistentStats->flags = 0;
}

// The pass's checkpoint callbacks refresh the message-frequency group only
// when its header says it persists.
TEST(StatsReposCheckpoint, FrequencyGroupRefreshedOnlyWhenItPersists)
{
    Runtime();
    wxsmRootBlkT *const before = wxsmRootBlk_p.load();
    wxsmRootBlk_p.store(wxsmRootBlk_x, std::memory_order_release);
    wxsmGrpHdrT *g32 = wxsmCatalogueGroup(32);
    ASSERT_NE(g32, nullptr);
    const uint32_t ops = g32->Operations;
    for (int i = 0; i < 3; ++i) (void)wxlgLogMsgGet(9437, wxlgModStats, 1, nullptr);
    const VStatsT &v = wxsmRow_wxlgEvtLogFrqX(wxsmRootBlk_x)->EvtLogMsg;
    ASSERT_EQ(v.nCount, 100);
    struct Case { bool persists; bool refreshed; } cases[] = {{false, false}, {true, true}};
    for (const Case &c : cases) {
        for (int32_t i = 0; i < v.nCount; ++i) wxsmStatsGroupSet(&v.pStats[i], 0, 7);
        g32->Operations = c.persists ? (ops | WXSM_OPT_FLAG_PERSIST) : (ops & ~WXSM_OPT_FLAG_PERSIST);
        wxsmXmlExecCkptCallback();
        bool has9437 = false, anySeven = false;
        for (int32_t i = 0; i < v.nCount; ++i) {
            has9437 |= v.pStats[i].curSinceReset == 9437;
            anySeven |= v.pStats[i].curSinceReset == 7;
        }
        EXPECT_EQ(has9437, c.refreshed) << c.persists;
        EXPECT_EQ(anySeven, !c.refreshed) << c.persists;
    }
    g32->Operations = ops;
    wxsmRootBlk_p.store(before, std::memory_order_release);
}

// Context copies made A then B are written after the catalogue's own row
// in chain order (B, then A), each with its own context number, and the
// table counts the three.
TEST(StatsReposWriter, ContextCopiesInChainOrder)
{
    Runtime();
    wxsmGrpHdrT *cat = wxsmCatalogueGroup(wxsmGrp_WxcaPSStatsX);
    ASSERT_NE(cat, nullptr);
    ASSERT_TRUE(cat->Operations & WXSM_OPT_FLAG_PERSIST);
    const int32_t base = cat->nCtxCount;
    WxcaPSStatsX *copies[2];
    for (int i = 0; i < 2; ++i) {
        copies[i] = reinterpret_cast<WxcaPSStatsX *>(
            wxsmAlcCtxGrp(wxsmGrp_WxcaPSStatsX, 1, static_cast<int>(sizeof(WxcaPSStatsX))));
        wxsmInitCtxGrp(cat, &copies[i]->hdr);
        wxsmStatsGroupSet(&copies[i]->wxcaPSTotalConn, 0, 11 * static_cast<uint64_t>(i + 1));
    }
    wxsmXmlParseCtxT p;
    memset(&p, 0, sizeof p);
    p.xml = wxsmXmlGetVezCtx();
    p.xml->doc = XMLUTL_ParseXMLBuffer(nullptr, "<EVENT/>", 8, 0);
    ASSERT_NE(p.xml->doc, nullptr);
    VezNode *event = VezGetDocumentElement(p.xml->doc);
    uint32_t tables = 0;
    wxsmXmlCreateDataTable(&p, event, &tables);
    std::string doc(VezPrintSize(event, 0, 0) + 2, '\0');
    doc.resize(VezPrintBuffer(doc.data(), doc.size(), event, 0, 0));
    wxsmXmlFreeVezCtx(p.xml);
    for (WxcaPSStatsX *c : copies) wxsmFreCtxGrp(nullptr, cat, &c->hdr);

    const size_t table = doc.find("TABLE_ENUM=\"22\"");
    ASSERT_NE(table, std::string::npos) << doc;
    const std::string t = doc.substr(doc.rfind("<TABLE ", table), doc.find("</TABLE>", table) - doc.rfind("<TABLE ", table));
    EXPECT_NE(t.find("CTX_COUNT=\"" + std::to_string(base + 2) + "\""), std::string::npos) << t.substr(0, 300);
    EXPECT_NE(t.find("ROW_COUNT=\"3\""), std::string::npos) << t.substr(0, 300);
    // Each row's context and its total-connections figure (column 4).
    const std::vector<std::pair<int32_t, std::string>> want = {
        {cat->nCtxIndex, "(catalogue)"}, {base + 1, "22"}, {base, "11"}};
    size_t at = 0;
    for (size_t r = 0; r < want.size(); ++r) {
        at = t.find("<ROW ", at + 1);
        ASSERT_NE(at, std::string::npos) << r;
        EXPECT_NE(t.find("ROW_INDEX=\"" + std::to_string(r) + "\" CTX_INDEX=\"" + std::to_string(want[r].first) + "\"", at),
                  std::string::npos)
            << r << "\n" << t.substr(at, 200);
        if (want[r].second == "(catalogue)") continue;
        const size_t col = t.find("<COLUMN COLUMN_INDEX=\"4\"", at);
        EXPECT_NE(t.find("NEW_VALUE=\"" + want[r].second + "\"", col), std::string::npos) << r;
        EXPECT_LT(t.find("NEW_VALUE=\"" + want[r].second + "\"", col), t.find("<COLUMN COLUMN_INDEX=\"5\"", col)) << r;
    }
}
