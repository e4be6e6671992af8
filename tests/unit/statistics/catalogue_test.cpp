// The statistics catalogue: the records its builders make, the table's
// groups, entries, descriptors and member numbers, the build of the root
// block, the counter interface and the context groups.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>
#include <string>
#include <unistd.h>

#include "backend/wxbe.h"
#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "pipeline/wxbr.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"

namespace {

// Takes exactly len bytes, so the table's texts need no terminator. The empty literal stands in
// for a null pointer and is correct only together with a length of 0.
std::string Tx(const wxsmTxT &t) { return std::string(t.ptr ? t.ptr : "", t.len); }
// Reads nBufferLen bytes instead of looking for a terminator, so a name that fills its buffer
// completely still compares correctly. A null Buffer gives an empty string whatever the length
// says.
std::string Text(const GTextT &t) { return t.Buffer ? std::string(t.Buffer, t.nBufferLen) : std::string(); }

// The catalogue built once for the program and published while a test runs.
class Catalogue : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so the build call is repeated within one process. The
    // tests rely on the repeated call leaving a usable root in wxsmRootBlk_x.
    void SetUp() override
    {
        wxsmInitWithConfig();
        root = wxsmRootBlk_x;
        // A fatal failure here makes gtest skip the test body, so the tests can use root without
        // checking it again.
        ASSERT_NE(root, nullptr);
        // Lookups such as wxsmCatalogueGroup go through this published pointer and give null while
        // it is unset. The release order makes the finished block visible to a thread that loads
        // the pointer with acquire.
        wxsmRootBlk_p.store(root, std::memory_order_release);
    }
    // Withdraws the pointer but keeps the block itself, so the next SetUp can publish it again and
    // tests outside the fixture do not inherit a published root.
    void TearDown() override { wxsmRootBlk_p.store(nullptr, std::memory_order_release); }
    wxsmRootBlkT *root = nullptr;
};

// ---------------------------------------------------------------------------
// Builders

TEST(WxsmBuilders, GroupHeaderDropsSpareAndHiddenAndKeepsPersistAndPublished)
{
    wxsmGrpHdrT h;
    memset(&h, 0, sizeof h);
    const uint32_t flags = WXSM_DEF_FLAG_PERSIST | WXSM_DEF_FLAG_PUBLISHED | WXSM_DEF_FLAG_SPARE | WXSM_DEF_FLAG_HIDDEN;
    wxsmTxT name = {3, "abc"};
    wxsmInitWithConfigWXSH(&h, 0, flags, &name, nullptr, nullptr, 4, 200, 2, 7);
    EXPECT_EQ(h.Flags & 0x60u, 0u);
    // An exact comparison: besides losing the spare and hidden bits, the header must not gain any
    // others.
    EXPECT_EQ(h.Flags, WXSM_DEF_FLAG_PERSIST | WXSM_DEF_FLAG_PUBLISHED);
    EXPECT_EQ(h.Operations, 0x60u);
    EXPECT_EQ(h.nCtxCount, 1);
    EXPECT_EQ(h.nXmlIndex, -1);
    EXPECT_EQ(h.nCtxRowIndex, 2u);
    EXPECT_EQ(Tx(h.Descrip), "");
    // The same header is filled again, now with flags of 0. The dynamic bit expected next must
    // therefore come from this builder and not from the caller.
    wxsmInitWithConfigWXSD(&h, 0, 0, &name, &name, &name, 1, 200, 0, 7);
    EXPECT_TRUE(h.Flags & WXSM_DEF_FLAG_DYNAMIC);
}

TEST(WxsmBuilders, TimedKindsAreAlignedLeft)
{
    const struct {
        uint32_t flags;
        bool     left;
    } cases[] = {
        {WXSM_DEF_FLAG_TIMED, true}, {WXSM_DEF_FLAG_RPS, true},     {WXSM_DEF_FLAG_RECENT, true},
        {WXSM_DEF_FLAG_DATETIME, true}, {WXSM_DEF_FLAG_NONE, false}, {WXSM_DEF_FLAG_SIMPLE, false},
    };
    // Header and statistic are zeroed anew for each case, so an alignment bit left by one case
    // cannot make the next one pass.
    for (const auto &c : cases) {
        wxsmGrpHdrT h;
        GStatsT s;
        memset(&h, 0, sizeof h);
        memset(&s, 0, sizeof s);
        uint32_t column = 0;
        wxsmInitWithConfigWXSM(&h, 0, 0, &s, &s, c.flags, "t", nullptr, &column);
        EXPECT_EQ((s.Flags & WXSM_DEF_FLAG_ALIGNLEFT) != 0, c.left) << std::hex << c.flags;
        // A SIMPLE statistic gets no pAstat block; the other kinds listed here do. Code that
        // follows pAstat has to allow for null.
        EXPECT_EQ(s.pAstat == nullptr, (c.flags & WXSM_DEF_FLAG_SIMPLE) != 0);
        EXPECT_EQ(s.Operations, WXSM_OPT_FLAG_SYNCED);
    }
}

TEST(WxsmBuilders, DerivedStatisticsChainNewestFirst)
{
    wxsmGrpHdrT h;
    GStatsT parent, a, b;
    memset(&h, 0, sizeof h);
    memset(&parent, 0, sizeof parent);
    memset(&a, 0, sizeof a);
    memset(&b, 0, sizeof b);
    uint32_t column = 0;
    // The parent has to be built first, because the derived builders hang their statistic on the
    // parent's pAstat block.
    wxsmInitWithConfigWXSM(&h, 0, 0, &parent, &parent, 0, "p", nullptr, &column);
    wxsmInitWithConfigWXSR(&h, 0, 0, &a, &parent, WXSM_DEF_FLAG_HIWATER, "a", nullptr, &column);
    // Each derived statistic goes in at the head of the chain. After "a" the chain is parent, a;
    // after "b" it is parent, b, a, and a ends it with null.
    wxsmInitWithConfigWXSR(&h, 0, 0, &b, &parent, WXSM_DEF_FLAG_SUMMATE, "b", nullptr, &column);
    EXPECT_EQ(parent.pAstat->Derived, &b);
    EXPECT_EQ(b.pAstat->Derived, &a);
    EXPECT_EQ(a.pAstat->Derived, nullptr);
    EXPECT_EQ(a.pAstat->Parent, &parent);
    // The caller passed only the high-water flag, so the builder adds the derived mark itself.
    EXPECT_TRUE(a.Flags & WXSM_DEF_FLAG_DERIVED);
}

TEST(WxsmBuilders, RingsTextsAndRowNames)
{
    wxsmGrpHdrT h;
    memset(&h, 0, sizeof h);
    uint32_t column = 0;
    wxsmCircQT q;
    memset(&q, 0, sizeof q);
    // Five slots for texts of 15 bytes. The null title passed here must come out as an empty
    // string, not as a null pDescrip.
    wxsmInitWithConfigWXSQ(&h, 0, 0, &q, 5, 15, 0, nullptr, nullptr, &column);
    EXPECT_EQ(q.eMagic, 0x4321faceu);
    EXPECT_STREQ(q.pDescrip, "");
    ASSERT_NE(q.pMsgRunTime, nullptr);
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_NE(q.pMsgRunTime[i].pBuf, nullptr);
        EXPECT_EQ(q.pMsgRunTime[i].pBuf[0], '\0');
        EXPECT_EQ(q.pMsgRunTime[i].nBufLen, 0);
        // Slots point back to their ring by address, so a ring cannot be moved or copied after it
        // is built without leaving these pointers at the old place.
        EXPECT_EQ(q.pMsgRunTime[i].pCircQ, &q);
        // Slot 0 has no predecessor to measure from. The others start 16 bytes after the one
        // before, one byte more than the 15 asked for, so the five buffers lie evenly spaced.
        if (i) {
            EXPECT_EQ(q.pMsgRunTime[i].pBuf - q.pMsgRunTime[i - 1].pBuf, 16);
        }
    }
    wxsmCircQT r;
    memset(&r, 0, sizeof r);
    wxsmInitWithConfigWXSQ(&h, 0, 0, &r, 5, 15, WXSM_DEF_FLAG_MSGBYREF, "title", nullptr, &column);
    // With MSGBYREF the slots own no buffer and start out null, so a reader must not expect an
    // empty string there as in the ring above.
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(r.pMsgRunTime[i].pBuf, nullptr);

    GTextT n;
    memset(&n, 0, sizeof n);
    // The capacity has to be set before the builder runs, since the builder cuts the name to it.
    // "Site Name" has 9 characters and fits into 20.
    n.nBufferSize = 20;
    wxsmInitWithConfigWXSN(&h, 0, 0, &n, 0, "Site Name");
    EXPECT_EQ(Text(n), "Site Name");
    GTextT cut;
    memset(&cut, 0, sizeof cut);
    // With a capacity of 4 the name is cut to "Site". All four bytes count as text, so the length
    // alone marks the end.
    cut.nBufferSize = 4;
    wxsmInitWithConfigWXSN(&h, 0, 0, &cut, 0, "Site Name");
    EXPECT_EQ(Text(cut), "Site");
}

// ---------------------------------------------------------------------------
// The table

TEST(WxsmTable, GroupsDescriptorsAndMemberNumbers)
{
    // These totals are fixed on purpose: a group, entry or descriptor added to or dropped from the
    // table must be matched here, and in the per-group counts further down.
    EXPECT_EQ(wxsmNumGroups(), 64u);
    EXPECT_EQ(static_cast<uint32_t>(wxsmDescCount), 1714u);
    // Names, descriptions and explanations share one descriptor table and differ only in the index
    // constant used to reach them.
    EXPECT_EQ(Tx(wxsmDescTable[WXSM_DESC_ConnStatsX_ConnCurCount]), "Current Connection Count");
    EXPECT_EQ(Tx(wxsmDescTable[WXSM_NAME_ConnStatsX_ConnCurCount]), "ConnCurCount");
    EXPECT_EQ(Tx(wxsmDescTable[WXSM_EXPL_wxccStatsX]), "Cookie Cache Stats");
    EXPECT_EQ(Tx(wxsmGetGroupName(61)), "wxccStatsX");
    EXPECT_EQ(Tx(wxsmGetGroupDescrip(0)), "GenericStats");
    // Members number the entries in table order, group 0's between 37 and 38.
    const struct {
        uint32_t    member;
        uint32_t    group;
        const char *name;
    } members[] = {
        {427, 0, "formatDuration"}, {428, 0, "formatDurationCount"}, {429, 38, "name"}, {756, 61, "missCount"},
        {757, 62, "name"}, {758, 62, "AnswerCount"}, {759, 63, "name"}, {760, 63, "AdmitCount"},
        {761, 63, "AdmitHiwCount"},
        {1, 1, "name"}, {426, 37, "freeFreeTot"}, {6, 2, "Name"}, {85, 9, "CollapsedRequest"},
        {118, 10, "CollapsedRequest"},
    };
    for (const auto &m : members) {
        // Member numbers start at 1 and the array at 0, hence the minus one. Member 426 is the
        // last of group 37, 427 and 428 belong to group 0, and 429 opens group 38.
        const wxsmEntryDefT &e = wxsmEntryDefs[m.member - 1];
        EXPECT_EQ(e.member, m.member);
        EXPECT_EQ(e.group, m.group) << m.member;
        EXPECT_EQ(Tx(wxsmDescTable[e.nameDsc]), m.name) << m.member;
    }
}

TEST(WxsmTable, PublicGroups)
{
    for (uint32_t g = 0; g < wxsmNumGroups(); ++g) {
        // 1 + 8 + 1 + 17 makes 27 public groups; the remaining 37 of the 64 must report "Private".
        const bool pub = g == 1 || (g >= 5 && g <= 12) || g == 25 || (g >= 41 && g <= 57);
        EXPECT_STREQ(wxsmGetGroupPublished(g), pub ? "Public" : "Private") << g;
    }
}

TEST(WxsmTable, EntriesByKindOfEveryGroup)
{
    const std::map<uint32_t, std::string> expected = {
        {0, "2 WXSS"},
        {1, "1 WXSN, 4 WXSV"},
        {2, "1 WXSN, 4 WXSM, 1 WXSR"},
        {3, "7 WXSM"},
        {4, "12 WXSM"},
        {5, "3 WXSM"},
        {6, "1 WXSN, 2 WXSB, 4 WXSM"},
        {7, "2 WXSM"},
        {8, "1 WXSN, 6 WXSB, 4 WXSM"},
        {9, "32 WXSM"},
        {10, "1 WXSN, 32 WXSM"},
        {11, "15 WXSM"},
        {12, "1 WXSN, 15 WXSM"},
        {13, "13 WXSM"},
        {14, "1 WXSV, 2 WXSQ, 1 WXSM, 4 WXSR"},
        {15, "1 WXSN, 1 WXSB"},
        {16, "3 WXSM"},
        {17, "1 WXSN, 2 WXSM"},
        {18, "1 WXSN, 8 WXSM, 1 WXSR"},
        {19, "1 WXSN, 12 WXSM"},
        {20, "1 WXSN, 53 WXSM"},
        {21, "1 WXSN, 8 WXSM"},
        {22, "7 WXSM, 6 WXSR"},
        {23, "1 WXSN, 7 WXSB, 6 WXSM"},
        {24, "1 WXSN, 1 WXSB, 2 WXSM, 2 WXSQ"},
        {25, "1 WXSN, 1 WXSB, 10 WXSM"},
        {26, "6 WXSM"},
        {27, "27 WXSM"},
        {28, "9 WXSM"},
        {29, "1 WXSN, 6 WXSM"},
        {30, "1 WXSN, 1 WXSB"},
        {31, "1 WXSN, 2 WXSM, 1 WXSR"},
        {32, "1 WXSV"},
        {33, "2 WXSM"},
        {34, "15 WXSM"},
        {35, "19 WXSM"},
        {36, "4 WXSM"},
        {37, "1 WXSN, 20 WXSM"},
        {38, "1 WXSN, 9 WXSM"},
        {39, "1 WXSN, 13 WXSM"},
        {40, "1 WXSN, 1 WXSB, 1 WXSM, 1 WXSQ"},
        {41, "1 WXSN, 1 WXSB, 13 WXSM"},
        {42, "1 WXSN, 1 WXSB, 15 WXSM"},
        {43, "1 WXSN, 1 WXSB, 15 WXSM"},
        {44, "1 WXSN, 1 WXSB, 15 WXSM"},
        {45, "1 WXSN, 1 WXSB, 15 WXSM"},
        {46, "1 WXSN, 1 WXSB, 15 WXSM"},
        {47, "1 WXSN, 1 WXSB, 15 WXSM"},
        {48, "1 WXSN, 1 WXSB, 15 WXSM"},
        {49, "1 WXSN, 1 WXSB, 13 WXSM"},
        {50, "1 WXSN, 1 WXSB, 13 WXSM"},
        {51, "1 WXSN, 1 WXSB, 13 WXSM"},
        {52, "1 WXSN, 1 WXSB, 13 WXSM"},
        {53, "1 WXSN, 1 WXSB, 13 WXSM"},
        {54, "1 WXSN, 1 WXSB, 13 WXSM"},
        {55, "1 WXSN, 1 WXSB, 13 WXSM"},
        {56, "1 WXSN, 1 WXSB, 11 WXSM"},
        {57, "1 WXSN, 1 WXSB, 11 WXSM"},
        {58, "1 WXSN, 1 WXSB, 10 WXSM, 1 WXSV"},
        {59, "11 WXSM"},
        {60, "4 WXSM"},
        {61, "7 WXSM"},
        {62, "1 WXSN, 1 WXSM"},
        {63, "1 WXSN, 1 WXSM, 1 WXSR"},
    };
    // A map silently drops a repeated key, so this size check catches a group listed twice as well
    // as one left out.
    ASSERT_EQ(expected.size(), 64u);
    // Indexed by the kind number, so the order must follow the kind constants. Index 0 is a
    // placeholder that no expected text uses.
    const char *const kNames[] = {"", "WXSM", "WXSR", "WXSV", "WXSQ", "WXSB", "WXSN", "WXSS"};
    // The Part lists kinds in this order.
    const uint32_t kOrder[] = {wxsmKindWXSS, wxsmKindWXSN, wxsmKindWXSB, wxsmKindWXSV, wxsmKindWXSQ, wxsmKindWXSM,
                               wxsmKindWXSR};
    uint32_t total = 0;
    for (const auto &[g, want] : expected) {
        const wxsmGroupDefT *d = wxsmGroupDef(g);
        ASSERT_NE(d, nullptr);
        uint32_t n[8] = {};
        // A group's entries lie side by side in wxsmEntryDefs, starting at firstEntry, so counting
        // them needs no search by group number.
        for (uint32_t i = 0; i < d->entryCount; ++i) ++n[wxsmEntryDefs[d->firstEntry + i].kind];
        total += d->entryCount;
        std::map<std::string, uint32_t> got, exp;
        // Kinds that do not occur are left out, because the expected text does not mention them
        // and the two maps must match key for key.
        for (uint32_t k : kOrder)
            if (n[k]) got[kNames[k]] = n[k];
        size_t pos = 0;
        // Splits the expected text at ", ". For "1 WXSN, 4 WXSV" the first part ends at position
        // 6, giving WXSN = 1; the next part starts at 8 and gives WXSV = 4. The last part has no
        // separator and ends the loop.
        while (pos < want.size()) {
            size_t end = want.find(", ", pos);
            std::string part = want.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            size_t sp = part.find(' ');
            exp[part.substr(sp + 1)] = static_cast<uint32_t>(std::stoul(part.substr(0, sp)));
            pos = end == std::string::npos ? want.size() : end + 2;
        }
        EXPECT_EQ(got, exp) << "group " << g;
    }
    // Agrees with the highest member number, 761: the groups together cover the entry table with
    // no entry left over or counted twice.
    EXPECT_EQ(total, 761u);
}

// The cache store lends the catalogue its groups through a hook; a
// program that leaves the store out leaves the hook unset, and then the
// groups stand alone: one row, no initialiser, and the popular requests'
// collection ends without a call into the store.
TEST(CatalogueCacheGroups, WithoutTheStoreTheGroupsStandAlone)
{
    const uint32_t groups[] = {wxsmGrp_wxcadocStatsX, wxsmGrp_WxcaPSStatsX, wxsmGrp_wxcaPopReqX};
    // With the hook still in place, the group record must report the row count that the store's
    // own function gives.
    EXPECT_EQ(wxsmGroupDef(wxsmGrp_wxcadocStatsX)->cnt(wxsmGrp_wxcadocStatsX), wxcadocStatsXCnt(wxsmGrp_wxcadocStatsX));
    EXPECT_EQ(wxsmGroupDef(wxsmGrp_wxcaPopReqX)->cnt(wxsmGrp_wxcaPopReqX), wxcaPopReqXCnt(wxsmGrp_wxcaPopReqX));

    // The hook is shared by the whole program. It is saved here and put back at the end, because
    // the catalogue tests that follow expect the store's row counts.
    const wxsmCacheGroupsHookT saved = wxsmCacheGroupsHook;
    wxsmCacheGroupsHook = {};
    for (uint32_t g : groups) {
        const wxsmGroupDefT *d = wxsmGroupDef(g);
        ASSERT_NE(d, nullptr) << g;
        EXPECT_EQ(d->cnt(g), 1u) << g;
        // Nothing is compared afterwards; the check is that the call returns although no hook is
        // set.
        d->init(g);
    }
    wxsmFiberReqT req;
    memset(&req, 0, sizeof req);
    req.wxsmGroupNo = wxsmGrp_wxcaPopReqX;
    // The request ends in its first state and allocates no work, which the null pointer below
    // confirms. Completing it must still be possible in that condition.
    EXPECT_EQ(wxsmFiberProcessRequest(ASYNC_STATE_INIT, &req), ASYNC_STATE_ABORT);
    EXPECT_EQ(req.work, nullptr);
    wxsmFiberRequestComplete(&req);
    wxsmCacheGroupsHook = saved;
}

// ---------------------------------------------------------------------------
// The build

// The owners' initialisers run from the build and bind the catalogue's
// rows: each owner counts where the pages and queries read.
TEST_F(Catalogue, OwnersCountIntoTheCatalogueRows)
{
    const struct {
        const char *group;
        const void *owner, *catalogue;
    } bound[] = {
        {"SessBindStatsX", SessBindStatsRows, wxsmRow_SessBindStatsX(root)},
        {"wxbeHttpStatusX", wxbeHttpStatusRows, wxsmRow_wxbeHttpStatusX(root)},
        {"compStatsX", wxbeCompressRows, wxsmRow_compStatsX(root)},
        {"wxbrStatsX", &g_wxbrStatsX, wxsmRow_wxbrStatsX(root)},
        {"wxplStatsX", &g_wxplStatsX, wxsmRow_wxplStatsX(root)},
        {"wxcaPopReqX", wxcaPopReq, wxsmRow_wxcaPopReqX(root)},
        {"wxcadocStatsX", wxcadocStats, wxsmRow_wxcadocStatsX(root)},
        {"WxcaPSStatsX", &wxcaPSStats, wxsmRow_WxcaPSStatsX(root)},
    };
    // Compares addresses, not contents. Equal pointers mean owner and catalogue share the same
    // storage, so a count made by the owner is visible to readers without any copying.
    for (const auto &b : bound) EXPECT_EQ(b.owner, b.catalogue) << b.group;

    // The inline rows of the pool and the cookie cache, once their owners start.
    connpoolStatsXInit(wxbeGrpConnPoolStatsX);
    EXPECT_EQ(connpoolStats_p, wxsmRow_connpoolStatsX(root));
    // Starting the pool's group a second time must leave the owner bound to the same row and not
    // move it elsewhere.
    connpoolStatsXInit(wxbeGrpConnPoolStatsX);
    EXPECT_EQ(connpoolStats_p, wxsmRow_connpoolStatsX(root));

    // Row names the initialisers give.
    const wxbeHttpStatusX *st = wxsmRow_wxbeHttpStatusX(root);
    // The last row is the catch-all for codes without a row of their own. Its index is taken from
    // the header's element count, so the check holds when codes are added.
    EXPECT_EQ(Text(st[st->hdr.Nelem - 1].name), "Unknown Status");
    EXPECT_EQ(st[0].StatusCode.curSinceReset, wxhtstsGetFirst());
    const wxlgLoggingX *lg = wxsmRow_wxlgLoggingX(root);
    EXPECT_EQ(Text(lg[wxlgSevError].name), "error");
    EXPECT_EQ(Text(wxsmRow_wxlgIOLoggerStatsX(root)[0].name), "ENABLED");
    // Ranks count from 1 while rows count from 0, so row 4 holds rank 5.
    EXPECT_EQ(wxcaPopReq[4].Rank.curSinceReset, 5u);
    // The tweak table may have no rows, and then row 0 must not be read.
    if (tweakStatsXRowCount > 0) {
        EXPECT_EQ(Text(wxsmRow_tweakStatsX(root)[0].Name), tweakStatsXRows[0].name);
        EXPECT_EQ(Text(wxsmRow_tweakStatsX(root)[0].Value), tweakStatsXRows[0].value);
    }
}

TEST_F(Catalogue, BuildFillsTheRootBlock)
{
    EXPECT_EQ(root->eMagic, 0xb000000u);
    EXPECT_EQ(root->nGroups, 64);
    EXPECT_EQ(root->tStart, root->tReset);
    EXPECT_EQ(root->tStart, root->tNow);
    // In the default configuration readers use the root block itself. Replay mode, tested further
    // down, gives them a separate one.
    EXPECT_EQ(wxsmReadBlk_p, root);
    ASSERT_NE(root->pGenericStats, nullptr);
    EXPECT_EQ(root->pGenericStats->hdr.Selem, 344u);
    EXPECT_TRUE(root->pGenericStats->formatDuration.Flags & WXSM_DEF_FLAG_GENERIC);
    for (uint32_t s = 0; s < wxsmRowSlotCount; ++s) EXPECT_NE(root->pRowArray[s], nullptr) << s;
    // No site configured: the per-site group has its catch-all row only.
    EXPECT_EQ(wxsmRow_timedPerSiteStatsX(root)->hdr.Nelem, 1u);
    // Inline groups of several rows: each row its own header.
    wxivLastNStatsX *lastN = wxsmRow_wxivLastNStatsX(root);
    for (uint32_t r = 0; r < 10; ++r) {
        EXPECT_EQ(lastN[r].hdr.nCtxRowIndex, r);
        EXPECT_EQ(lastN[r].hdr.Nelem, 10u);
        // Each statistic must point to the header of its own row. If every row pointed to row 0, a
        // statistic could not be traced back to the row it belongs to.
        EXPECT_EQ(lastN[r].NumDisjuncts.pGrpHdr, &lastN[r].hdr);
    }
    // Fresh rows are named by their name entry's title.
    EXPECT_EQ(Text(wxsmRow_SessBindStatsX(root)->name), "Site Name");
    EXPECT_EQ(Text(wxsmRow_WxnetStatsY(root)->name), "");
    // Every numeric statistic of a SIMPLE group has no per-second part.
    for (uint32_t g = 1; g < wxsmNumGroups(); ++g) {
        const wxsmGroupDefT *d = wxsmGroupDef(g);
        // Entry offsets are in bytes from the start of the row, so the row is addressed through a
        // char pointer.
        char *row0 = reinterpret_cast<char *>(wxsmCatalogueGroup(g));
        ASSERT_NE(row0, nullptr) << g;
        EXPECT_EQ(reinterpret_cast<wxsmGrpHdrT *>(row0)->eGrpType, g);
        for (uint32_t i = 0; i < d->entryCount; ++i) {
            const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
            // Only WXSM entries are laid out as GStatsT. Reading another kind through that type
            // would misinterpret its memory.
            if (e.kind != wxsmKindWXSM) continue;
            const GStatsT *s = reinterpret_cast<const GStatsT *>(row0 + e.offset);
            // A pointer comparison: the statistic refers to the table's text and holds no copy, so
            // the descriptor table must outlive the catalogue.
            EXPECT_EQ(s->pStatName, wxsmDescTable[e.nameDsc].ptr);
            if (d->flags & WXSM_DEF_FLAG_SIMPLE) {
                EXPECT_EQ(s->pAstat, nullptr) << g << " " << s->pStatName;
            }
        }
    }
    // Derived from the table: the high water of the current connections.
    ConnStatsX *conn = wxsmRow_ConnStatsX(root);
    // The builders link a high water to its parent from the table alone, so a change of the
    // current count reaches ConnHiwCount without the caller naming it.
    EXPECT_EQ(conn->ConnCurCount.pAstat->Derived, &conn->ConnHiwCount);
    EXPECT_TRUE(conn->ConnCurCount.Flags & WXSM_DEF_FLAG_NORESET);
    // A ring of 5 slots of 15 bytes.
    StatsStatsX *st = wxsmRow_StatsStatsX(root);
    EXPECT_EQ(st->StatsMessageQ1.nCount, 5u);
    EXPECT_EQ(st->StatsMessageQ1.pMsgRunTime[1].pBuf - st->StatsMessageQ1.pMsgRunTime[0].pBuf, 16);
    EXPECT_EQ(st->StatsMessageV1.nCount, 10);
}

// The counting layers find a group's row 0 by the catalogue's layout alone;
// it is the place the group record gives, for every group, and none past
// the catalogue or without a published root.
TEST_F(Catalogue, RowZeroOfEveryGroupIsWhereItsGroupRecordPlacesIt)
{
    for (uint32_t g = 0; g < wxsmNumGroups(); ++g) {
        const wxsmGroupDefT *d = wxsmGroupDef(g);
        ASSERT_NE(d, nullptr) << g;
        // A group's row 0 lies in one of three places: in the separately held generic statistics,
        // inline in the root block at a byte offset, or behind a pointer in the root's row array.
        // The lookup must pick the same one from the group number.
        const void *at = d->layout == wxsmKindWXSG   ? static_cast<const void *>(&root->pGenericStats->hdr)
                         : d->layout == wxsmKindWXSH ? static_cast<const void *>(reinterpret_cast<char *>(root) + d->rootOffset)
                                                     : root->pRowArray[d->slot];
        EXPECT_EQ(static_cast<const void *>(wxsmCatalogueGroup(g)), at) << g;
    }
    // The group count is the first invalid number; the largest 32-bit value shows that the range
    // check does not wrap.
    EXPECT_EQ(wxsmCatalogueGroup(wxsmGroupCount), nullptr);
    EXPECT_EQ(wxsmCatalogueGroup(0xffffffffu), nullptr);
    // Withdraws the root early to test the lookup without one. TearDown stores null again, which
    // changes nothing.
    wxsmRootBlk_p.store(nullptr, std::memory_order_release);
    EXPECT_EQ(wxsmCatalogueGroup(wxsmGrp_ConnStatsX), nullptr);
}

TEST_F(Catalogue, TableIndexesCountPersistentGroupsBefore)
{
    // The default catalogue: groups 22 and 30 carry PERSIST.
    for (uint32_t g = 1; g < 64; ++g) EXPECT_EQ(wxsmGroupTableIndex(g), g <= 22 ? 0 : g <= 30 ? 1 : 2) << g;
    // Only group 22 persistent.
    wxsmGrpHdrT h[64];
    memset(h, 0, sizeof h);
    // wxsmNextTableIndex reads the persist bit from Operations, not from the definition flags, so
    // that is the field to set.
    h[22].Operations = WXSM_OPT_FLAG_PERSIST;
    int32_t idx = 0;
    for (uint32_t g = 1; g < 64; ++g) {
        // The index is compared before group g's own header is added. Group 22 thus sees 0, and
        // its persist bit raises the index for group 23 onwards.
        EXPECT_EQ(idx, g <= 22 ? 0 : 1) << g;
        idx = wxsmNextTableIndex(idx, &h[g]);
    }
}

TEST(WxsmBuild, ReplayModeHasItsOwnReadBlockAndCleanUpClearsTheRoot)
{
    // A fresh process: this one has built its catalogue already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, so its configuration and cleared root do not touch the
    // other tests. Its result travels in the exit code: 0 when the read block is separate from the
    // root and the clean-up has cleared the root pointer.
    EXPECT_EXIT(
        {
            static XMLCfg_MiscT misc;
            static XMLCfg_InternalT internal;
            memset(&misc, 0, sizeof misc);
            memset(&internal, 0, sizeof internal);
            misc.statsMgrLogMode = 2;
            internal.misc = &misc;
            globalCfg.internal = &internal;
            wxsmInitWithConfig();
            wxsmRootBlkT *r = wxsmRootBlk_p.load();
            bool ok = r && wxsmReadBlk_p && wxsmReadBlk_p != r && wxsmReadBlk_p->eMagic == 0;
            wxsmCleanUp();
            ok = ok && !wxsmRootBlk_p.load();
            wxsmExecuteInitialize();  // nothing without a root block
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Counter interface

struct CounterRow {
    // The statistics are linked to this header and to one another by address, so a row must be
    // filled in place by MakeRow and not copied afterwards.
    wxsmGrpHdrT hdr;
    // The field plain stays outside the derived chain, for checks that concern a single statistic.
    GStatsT parent, hi, lo, sum, plain;
};

// A row with a parent and its three derived statistics, as the builders
// make them.
void MakeRow(CounterRow *r, wxsmActionClbk clbk = nullptr, uint32_t flags = WXSM_DEF_FLAG_TIMED)
{
    // The builders run on zeroed memory, so a row can be made anew without values or links from
    // earlier use.
    memset(r, 0, sizeof *r);
    uint32_t c = 0;
    wxsmInitWithConfigWXSM(&r->hdr, 0, 0, &r->parent, &r->parent, flags, "p", clbk, &c);
    // Because new statistics go to the head, the finished chain runs parent, sum, lo, hi. An
    // update of the parent has to reach all three.
    wxsmInitWithConfigWXSR(&r->hdr, 0, 0, &r->hi, &r->parent, WXSM_DEF_FLAG_HIWATER, "hi", nullptr, &c);
    wxsmInitWithConfigWXSR(&r->hdr, 0, 0, &r->lo, &r->parent, WXSM_DEF_FLAG_LOWATER, "lo", nullptr, &c);
    wxsmInitWithConfigWXSR(&r->hdr, 0, 0, &r->sum, &r->parent, WXSM_DEF_FLAG_SUMMATE, "sum", nullptr, &c);
    // A statistic without derived ones names itself as its own parent, as the parent above does.
    wxsmInitWithConfigWXSM(&r->hdr, 0, 0, &r->plain, &r->plain, 0, "x", nullptr, &c);
}

int g_calls = 0;
// Adds 100 to the statistic that called it. Without the guard against re-entry, this update would
// call back again and never end.
int CountingCallback(uint32_t, void *, wxsmTxT, uint32_t, const char *, uint64_t *, GStatsT *stat)
{
    ++g_calls;
    // Updating the same statistic again runs no second callback.
    wxsmStatsGroupIncr(stat, 0, 100);
    return 0;
}

TEST(WxsmCounter, Table)
{
    enum Op { Incr, Decr, Set, Max, Min };
    struct Step {
        Op       op;
        uint64_t x;
    };
    const struct Case {
        const char         *what;
        std::vector<Step>   steps;
        // Expected end values in the order of the comparisons below: the parent since reset and
        // since start, then high water, low water and sum.
        uint64_t            parent, start, hi, lo, sum;
    } cases[] = {
        {"decrement 3 by 5", {{Incr, 3}, {Decr, 5}}, 0, 0, 3, 0, 8},
        {"high water 3 8 2", {{Set, 3}, {Set, 8}, {Set, 2}}, 2, 2, 8, 2, 13},
        {"low water 5 2 7", {{Set, 5}, {Set, 2}, {Set, 7}}, 7, 7, 7, 2, 14},
        {"summate +3 -1", {{Incr, 3}, {Decr, 1}}, 2, 2, 3, 2, 4},
        {"max only upwards", {{Max, 5}, {Max, 5}, {Max, 6}, {Max, 1}}, 6, 6, 6, 5, 11},
        {"min from unset", {{Min, 4}, {Min, 9}, {Min, 3}}, 3, 3, 4, 3, 7},
    };
    for (const Case &c : cases) {
        // A new row for each case, because high water, low water and sum would otherwise carry
        // over.
        CounterRow r;
        MakeRow(&r);
        for (const Step &s : c.steps) {
            switch (s.op) {
            case Incr: wxsmStatsGroupIncr(&r.parent, 0, s.x); break;
            case Decr: wxsmStatsGroupDecr(&r.parent, 0, s.x); break;
            case Set: wxsmStatsGroupSet(&r.parent, 0, s.x); break;
            case Max: wxsmStatsGroupMax(&r.parent, 0, s.x); break;
            case Min: wxsmStatsGroupMin(&r.parent, 0, s.x); break;
            }
        }
        EXPECT_EQ(r.parent.curSinceReset, c.parent) << c.what;
        EXPECT_EQ(r.parent.curSinceStart, c.start) << c.what;
        EXPECT_EQ(r.hi.curSinceReset, c.hi) << c.what;
        EXPECT_EQ(r.lo.curSinceReset, c.lo) << c.what;
        EXPECT_EQ(r.sum.curSinceReset, c.sum) << c.what;
    }
}

TEST(WxsmCounter, RingMaximumCallbackAndNotices)
{
    CounterRow r;
    MakeRow(&r, CountingCallback);
    // Chooses the per-second slot that the updates write to. Index 3 instead of 0 shows that the
    // current slot is used and not simply the first.
    wxCurSecIndex.store(3);
    // A decrement saturates the current slot too.
    wxsmStatsGroupIncr(&r.plain, 0, 2);
    wxsmStatsGroupDecr(&r.plain, 0, 5);
    EXPECT_EQ(r.plain.pAstat->Incr[3], 0u);
    // Set 7 then 4: the maximum stays.
    wxsmStatsGroupSet(&r.plain, 0, 7);
    wxsmStatsGroupSet(&r.plain, 0, 4);
    EXPECT_GE(r.plain.pAstat->mavValue, 7u);
    EXPECT_EQ(r.plain.curSinceStart, 4u);
    // Setting the same value runs no callback.
    g_calls = 0;
    // The value becomes 9, the callback adds 100, and that inner change runs no second callback:
    // 109 after one call.
    wxsmStatsGroupSet(&r.parent, 0, 9);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(r.parent.curSinceReset, 109u);  // the callback's own update counted
    wxsmStatsGroupSet(&r.parent, 0, 109);
    EXPECT_EQ(g_calls, 1);
    // The re-entry mark must be gone once the callback has returned; if it stayed, later changes
    // would no longer run the callback.
    EXPECT_FALSE(r.parent.Operations & WXSM_OPT_FLAG_REENTRANT);
    // A null statistic is ignored by every operation.
    wxsmStatsGroupIncr(nullptr, 0, 1);
    wxsmStatsGroupDecr(nullptr, 0, 1);
    wxsmStatsGroupSet(nullptr, 0, 1);
    wxsmStatsGroupMax(nullptr, 0, 1);
    wxsmStatsGroupMin(nullptr, 0, 1);
    // A published statistic reaches the notice while it is not NOTIFIED;
    // publishing is off here, so the notice marks nothing and every change
    // comes again.  Once marked (a notice while publishing), changes skip
    // the notice until a pull clears the mark.
    CounterRow p;
    MakeRow(&p, nullptr, WXSM_DEF_FLAG_PUBLISHED);
    // The notice counter is shared by the program, so only the difference from this starting value
    // is meaningful.
    const uint64_t before = wxsmQevNoticeCount.load();
    wxsmStatsGroupIncr(&p.parent, 0, 1);
    wxsmStatsGroupIncr(&p.parent, 0, 1);
    EXPECT_EQ(wxsmQevNoticeCount.load() - before, 2u);
    EXPECT_EQ(p.parent.Operations & WXSM_OPT_FLAG_NOTIFIED, 0u);
    p.parent.Operations |= WXSM_OPT_FLAG_NOTIFIED;
    // The mark suppresses the notice but not the counting: the notice count stays at 2 while the
    // value rises to 3.
    wxsmStatsGroupIncr(&p.parent, 0, 1);
    EXPECT_EQ(wxsmQevNoticeCount.load() - before, 2u);
    EXPECT_EQ(p.parent.curSinceReset, 3u);
    // The second index is global, so it goes back to 0 for the tests that run after this one.
    wxCurSecIndex.store(0);
}

// ---------------------------------------------------------------------------
// Context groups

std::vector<uint32_t> Chain(wxsmGrpHdrT *cat)
{
    std::vector<uint32_t> out;
    // The chain is followed only between begin and end. Index numbers are collected, not headers,
    // so the result stays valid after the walk has ended and groups have been freed.
    wxsmWalkBegin();
    for (wxsmGrpHdrT *h = wxsmCtxNext(cat); h; h = wxsmCtxNext(h)) out.push_back(h->nCtxIndex);
    wxsmWalkEnd();
    return out;
}

TEST_F(Catalogue, ContextChainsAndIndexes)
{
    // Group 20 has one row and no other user in this program.
    wxsmGrpHdrT *cat = wxsmCatalogueGroup(wxsmGrp_wxbrStatsX);
    // The next free index is read from the catalogue row and not assumed, so copies made earlier
    // in the process do not upset the expected numbers.
    const uint32_t base = static_cast<uint32_t>(cat->nCtxCount);
    wxsmGrpHdrT *g[4];
    for (int i = 0; i < 3; ++i) {
        g[i] = wxsmAlcCtxGrp(wxsmGrp_wxbrStatsX, 1, sizeof(wxbrStatsX));
        wxsmInitCtxGrp(cat, g[i]);
        EXPECT_EQ(g[i]->nCtxIndex, base + static_cast<uint32_t>(i));
        EXPECT_EQ(g[i]->Referenced, 1);
    }
    // New groups enter at the head, so the walk meets the youngest first.
    EXPECT_EQ(Chain(cat), (std::vector<uint32_t>{base + 2, base + 1, base}));
    // A second initialisation changes nothing.
    wxsmInitCtxGrp(cat, g[1]);
    EXPECT_EQ(cat->nCtxCount, static_cast<int32_t>(base + 3));
    wxsmFreCtxGrp(nullptr, cat, g[1]);
    // The second release of the same group must change nothing; the chain below still holds the
    // other two.
    wxsmFreCtxGrp(nullptr, cat, g[1]);
    EXPECT_EQ(Chain(cat), (std::vector<uint32_t>{base + 2, base}));
    g[3] = wxsmAlcCtxGrp(wxsmGrp_wxbrStatsX, 1, sizeof(wxbrStatsX));
    wxsmInitCtxGrp(cat, g[3]);
    // The index freed with g[1] is not handed out again. The new group gets base + 3 although only
    // two copies are in the chain.
    EXPECT_EQ(g[3]->nCtxIndex, base + 3);
    EXPECT_EQ(wxsmReclaimCtxGrps(), 0u);
    // Leaves out 1, which has already been released.
    for (int i : {0, 2, 3}) wxsmFreCtxGrp(nullptr, cat, g[i]);
    EXPECT_TRUE(Chain(cat).empty());
    // The context mark stays on the catalogue row even after its last copy is gone, so it does not
    // show that copies exist now.
    EXPECT_TRUE(cat->Operations & WXSM_OPT_FLAG_CONTEXT);
}

TEST_F(Catalogue, EveryRowOfAMultiRowCopyHasItsHeader)
{
    wxsmGrpHdrT *cat = wxsmCatalogueGroup(wxsmGrp_wxcadocStatsX);
    const uint32_t rows = wxsmStatsNelem(wxsmGrp_wxcadocStatsX);
    ASSERT_EQ(rows, 8u);
    // The rows of a copy form one block, and the returned header is that of row 0. That is why the
    // pointer can be read as an array below and one release call covers all rows.
    wxsmGrpHdrT *g = wxsmAlcCtxGrp(wxsmGrp_wxcadocStatsX, static_cast<int>(rows), sizeof(wxcadocStatsX));
    wxsmInitCtxGrp(cat, g);
    wxcadocStatsX *r = reinterpret_cast<wxcadocStatsX *>(g);
    for (uint32_t i = 0; i < rows; ++i) {
        EXPECT_EQ(r[i].hdr.nCtxRowIndex, i);
        EXPECT_EQ(r[i].hdr.eGrpType, static_cast<uint32_t>(wxsmGrp_wxcadocStatsX));
        // The statistics must refer to the copy's own row, not to the header in the catalogue they
        // were modelled on.
        EXPECT_EQ(r[i].CacheHitCnt.pGrpHdr, &r[i].hdr);
        EXPECT_STREQ(r[i].CacheHitCnt.Descrip, "Cacheable Document Count");
    }
    wxsmFreCtxGrp(nullptr, cat, g);
}

TEST_F(Catalogue, CopiesCountAloneAndTheirDerivedChainStaysInTheRow)
{
    wxsmGrpHdrT *cat = wxsmCatalogueGroup(wxsmGrp_ConnStatsX);
    ConnStatsX *catRow = reinterpret_cast<ConnStatsX *>(cat);
    ConnStatsX *copy = reinterpret_cast<ConnStatsX *>(wxsmAlcCtxGrp(wxsmGrp_ConnStatsX, 1, sizeof(ConnStatsX)));
    wxsmInitCtxGrp(cat, &copy->hdr);
    // Read at run time, because the catalogue may already hold counts. Setting the copy 50 higher
    // guarantees a new high water.
    const uint64_t catHiw = catRow->ConnHiwCount.curSinceReset;
    wxsmStatsGroupSet(&copy->ConnCurCount, 0, catHiw + 50);
    EXPECT_EQ(copy->ConnHiwCount.curSinceReset, catHiw + 50);
    EXPECT_EQ(catRow->ConnHiwCount.curSinceReset, catHiw);
    // The links must be set up again inside the copy. If they were taken over unchanged from the
    // catalogue row, counting in the copy would raise the catalogue's high water.
    EXPECT_EQ(copy->ConnCurCount.pAstat->Derived, &copy->ConnHiwCount);
    EXPECT_EQ(copy->ConnHiwCount.pAstat->Derived, nullptr);
    EXPECT_EQ(Text(copy->Name), Text(catRow->Name));
    wxsmFreCtxGrp(nullptr, cat, &copy->hdr);
}

}  // namespace
