// The pieces of the cluster operations that read what peers and forms
// send: the uptime column, the walk over a list of cache IDs, a peer's
// result text and a peer's status text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "admin/cgi/acgi.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
std::string Uptime(int64_t seconds)
{
    ACGI_SB sb;
    ACGI_SBInit(&sb);
    x_CGA_Operations_UptimeText(seconds, &sb);
    std::string out = sb.data;
    ACGI_SBFree(&sb);
    return out;
}

// Joins the IDs the walk yields, each followed by a comma, so that an empty result means the walk
// ended at once.
std::string Walk(const char *list)
{
    std::string out;
    const char *cursor = list;
    // An ID of 0 ends the loop, whether the list is used up or an item was refused; the cursor
    // carries the position from call to call.
    for (uint32_t id = x_CGA_Operations_NextListId(&cursor); id; id = x_CGA_Operations_NextListId(&cursor))
        out += std::to_string(id) + ",";
    return out;
}
}  // namespace

TEST(AdmOperations, UptimeColumn)
{
    // The day part appears from one full day on: 90061 is 86400 + 3600 + 60 + 1. -1 stands for a
    // stopped server and the lower values for an unknown uptime.
    const struct {
        int64_t seconds;
        const char *text;
    } rows[] = {
        {90061, "1d 01:01:01"}, {59, "00:00:59"}, {0, "00:00:00"}, {86400, "1d 00:00:00"},
        {3 * 86400 + 23 * 3600 + 59 * 60 + 59, "3d 23:59:59"}, {-1, "DOWN"}, {-2, "?"}, {-7, "?"},
    };
    for (const auto &r : rows) EXPECT_EQ(Uptime(r.seconds), r.text) << r.seconds;
}

TEST(AdmOperations, ListWalkEndsAtTheFirstItemThatIsNoNumber)
{
    // A closing separator is optional and adds no item. An empty item, a word, a zero, a negative
    // number or one too large for an ID ends the walk, and what follows is not read: "2^^3" yields
    // just 2.
    const struct {
        const char *list;
        const char *ids;
    } rows[] = {
        {"2^3^", "2,3,"}, {"2^3", "2,3,"}, {"^2", ""}, {"2^9^3^", "2,9,3,"}, {"2^^3", "2,"}, {"2^x^3", "2,"},
        {"0^2", ""}, {"-1^2", ""}, {"", ""}, {"12", "12,"}, {"99999999999999999999^2", ""},
    };
    for (const auto &r : rows) EXPECT_EQ(Walk(r.list), r.ids) << r.list;
    EXPECT_EQ(Walk(nullptr), "");
}

TEST(AdmOperations, PeerResultTextsAreShownNotRun)
{
    // Success needs the prefix with its blank, so "Success:no blank" counts as a failure and is
    // shown whole. A recognised "Success: " or "Error: " is cut off. PRE and BR tags pass through,
    // while the script tag and the apostrophe come out escaped.
    const struct {
        const char *reply;
        int ok;
        const char *shown;
    } rows[] = {
        {"Success: Cache process 12 stopped in 0.10 seconds", 1, "Cache process 12 stopped in 0.10 seconds"},
        {"Error: The cache server couldn't start.", 0, "The cache server couldn&#39;t start."},
        {"Success: <PRE>started</PRE><BR>", 1, "<PRE>started</PRE><BR>"},
        {"Success: <script>alert(1)</script>", 1, "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"Forbidden", 0, "Forbidden"},
        {"", 0, ""},
        {"Success:no blank", 0, "Success:no blank"},
    };
    for (const auto &r : rows) {
        ACGI_SB sb;
        ACGI_SBInit(&sb);
        EXPECT_EQ(x_CGA_Operations_PeerResult(r.reply, &sb), r.ok) << r.reply;
        EXPECT_EQ(std::string(sb.data), r.shown) << r.reply;
        ACGI_SBFree(&sb);
    }
}

TEST(AdmOperations, PeerStatusTexts)
{
    // The version and home directory that the peer's fourth and fifth lines are compared with.
    static const char kDoc[] = "<QUENVAR><VERSION DTD_VERSION=\"4.2.1.0.0\"/>"
                               "<CACHE NAME=\"a\" TAVRINHOME=\"/homes/a\"/></QUENVAR>";
    VezCtx *doc = XMLUTL_ParseXMLBuffer(nullptr, kDoc, static_cast<uint32_t>(strlen(kDoc)), XMLUTL_ModeParse);
    ASSERT_NE(doc, nullptr);
    VezNode *cache = VezGetFirstElementChild(VezGetDocumentElement(doc), "CACHE");
    // A reply holds uptime, checksum, state, version and home, one per line; empty lines are
    // skipped and CR LF is accepted. Another home with the same version asks for a merge, but with
    // version 4.1 the peer is incompatible and no merge is asked for. Three lines are enough to be
    // read; two lines, or a checksum that is no number, are refused.
    const struct {
        const char *text;
        int read, running, uptime, known, restart, admin, compatible, merge;
        uint32_t checksum;
    } rows[] = {
        {"3600\n42\ncurrent\n4.2.1.0.0\n/homes/a", 1, 1, 3600, 1, 0, 0, 1, 0, 42},
        {"DOWN\r\n7\r\n?\r\n4.2.1.0.0\r\n/homes/a", 1, 0, -1, 0, 1, 0, 1, 0, 7},
        {"N/A\n\n\n9\nrestart\n4.2.1.0.0\n/elsewhere", 1, 1, -2, 1, 1, 0, 1, 1, 9},
        {"10\n9\nadmin\n4.1\n/elsewhere", 1, 1, 10, 1, 1, 1, 0, 0, 9},
        {"10\n9\ncurrent", 1, 1, 10, 1, 0, 0, 0, 0, 9},
        {"10\nnine\ncurrent\n4.2.1.0.0\n/homes/a", 0, 0, -2, 0, 1, 0, 0, 0, 0},
        {"10\n9", 0, 0, -2, 0, 1, 0, 0, 0, 0},
        {"", 0, 0, -2, 0, 1, 0, 0, 0, 0},
    };
    for (const auto &r : rows) {
        ACGI_PeerStatus s;
        // Starts from the values for an unknown peer: uptime -2 and a restart needed.
        memset(&s, 0, sizeof s);
        s.uptime = -2;
        s.restartNeeded = 1;
        EXPECT_EQ(x_CGA_Operations_ReadPeerStatus(doc, cache, r.text, &s), r.read) << r.text;
        // For a refused reply the return value is the whole check; the other columns of those rows
        // are not compared.
        if (!r.read) continue;
        EXPECT_EQ(s.running, r.running) << r.text;
        EXPECT_EQ(s.uptime, r.uptime) << r.text;
        EXPECT_EQ(s.stateKnown, r.known) << r.text;
        EXPECT_EQ(s.restartNeeded, r.restart) << r.text;
        EXPECT_EQ(s.adminRestartNeeded, r.admin) << r.text;
        EXPECT_EQ(s.versionCompatible, r.compatible) << r.text;
        EXPECT_EQ(s.needsMerge, r.merge) << r.text;
        EXPECT_EQ(s.checksum, r.checksum) << r.text;
    }
    // The cache node belongs to this document, so it is released after the last row has used it.
    XMLUTL_TerminateXMLParser(doc);
}

}  // namespace marlposta
