// The request-filter layer in one process: the converters in their three
// forms both ways, the form controls, and the reader and writers of the
// filter elements on small documents (read, write elsewhere, read again
// gives the same record).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "admin/cgi/acgi.h"
#include "memmgr/wxmm.h"
#include "proc.h"
#include "string/wxstr.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
// One directory serves the whole run: it is made before the first test and given up after the
// last, so tests must not count on finding it empty.
TempDir *g_home = nullptr;

// Google Test runs SetUp once before all tests and TearDown once after them. It also takes
// ownership of the object registered below, so nothing here deletes it.
class ReqFiltEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The directory and the variable are in place before any of the init calls, so whatever
        // they or the tests look up under TAVRIN_HOME falls inside the temporary directory.
        g_home = new TempDir();
        mkdir((g_home->path + "/marlpost").c_str(), 0755);
        // The final 1 overwrites a value inherited from the shell. With 0 a developer's own
        // setting would stay in force and the tests would run against it.
        setenv("TAVRIN_HOME", g_home->path.c_str(), 1);
        wxstrInit();
        // Skipped when the lifetime context already exists, so an earlier initialisation in the
        // same process is kept.
        if (!pLifetimeCtx_wxmmg) wxmmInit();
        Env_Startup();
    }
    void TearDown() override { delete g_home; }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new ReqFiltEnv);

// The response of one step, and the message of its error page.
struct Response {
    // The code under test writes to the global ACGI_sb_Response, not to this object, which only
    // sets that buffer up and frees it. The kind is set to HTML because Message() looks for HTML
    // markup.
    Response()
    {
        ACGI_SBInit(&ACGI_sb_Response);
        ACGI_ResponseKind = ACGI_ResponseHTML;
    }
    ~Response() { ACGI_SBFree(&ACGI_sb_Response); }
    // Takes the length from the buffer instead of searching for a terminating zero. Tests compare
    // the result with "" to show that a step wrote no error page.
    std::string Text() const { return std::string(ACGI_sb_Response.data, static_cast<size_t>(ACGI_sb_Response.length)); }
    // Cuts out what stands between the first message paragraph's opening tag and the next closing
    // tag, and gives "" when there is no such paragraph. If the closing tag were absent, the count
    // would wrap to a huge number and substr would return the rest of the page.
    std::string Message() const
    {
        const std::string t = Text();
        const size_t p = t.find("<p class=\"message\">");
        if (p == std::string::npos) return "";
        const size_t s = p + strlen("<p class=\"message\">");
        return t.substr(s, t.find("</p>", s) - s);
    }
};

// Owns one parsed document for the length of a scope. Its destructor also empties the filter
// table, which is global, so the end of any Doc ends the life of the records got from Filter(),
// even those read from another document.
struct Doc {
    VezCtx *ctx;
    explicit Doc(const std::string &text)
    {
        // This is an EXPECT because Google Test's fatal assertions cannot be used in a
        // constructor. After a failed parse the object therefore still exists with a null ctx,
        // which is why the destructor tests it.
        ctx = XMLUTL_ParseXMLBuffer(nullptr, text.data(), static_cast<uint32_t>(text.size()), XMLUTL_ModeParse);
        EXPECT_NE(ctx, nullptr) << text;
    }
    // The table goes first: its records hold pointers to nodes of the document (siteNode,
    // filterNode, a rule's node), and these would dangle once the parser is terminated.
    ~Doc()
    {
        rfFreeFilterTable();
        if (ctx) XMLUTL_TerminateXMLParser(ctx);
    }
    // Sites count from 1 in document order. Index 0 stands for the ALL_OTHER_SITES element, which
    // Others() fetches, so the tests pair 0 with Others() and n with Site(n).
    VezNode *Site(int n) const { return XMLCfg_GetSiteNodeByID(ctx, n); }
    VezNode *Others() const { return ACGI_GetSingleDescendantElement(ctx, "ALL_OTHER_SITES"); }
};

// The element's text as written to a file, attributes in their order.
std::string Text(VezNode *e)
{
    // The buffer starts as all zeros and the printer is told of two bytes fewer than it holds, so
    // strlen below finds an end even when the text fills the space offered.
    std::string buf(65536, '\0');
    (void)VezPrintBuffer(buf.data(), static_cast<uint32_t>(buf.size() - 2), e, 0, 0);
    buf.resize(strlen(buf.c_str()));
    std::string out;
    for (char c : buf)
        if (c != '\n' && c != '\r') out += c;
    // Indentation between elements does not count.
    std::string squeezed;
    // Drops the spaces that follow a '>', so "<A>  <B/>" becomes "<A><B/>". Spaces inside a tag
    // stay, which matters for values such as "200 WITH APOLOGY". Spaces at the start of text
    // content would be lost too, but the filter elements carry their data in attributes.
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '>') {
            squeezed += '>';
            size_t j = i + 1;
            while (j < out.size() && out[j] == ' ') ++j;
            // The loop's own ++i then lands on j. With '>' at 2 and spaces at 3 and 4, j is 5, i
            // becomes 4 and the next character read is 5.
            i = j - 1;
            continue;
        }
        squeezed += out[i];
    }
    return squeezed;
}

// Lists the tag names of the direct element children in document order, such as
// "ALIAS,ERRORPAGES". Grandchildren are not included and a parent without child elements gives "".
// The tests use it to check where a new element was placed.
std::string Children(VezNode *parent)
{
    std::string out;
    for (VezNode *c = VezGetFirstElementChild(parent, nullptr); c; c = VezGetNextElementSibling(c, nullptr)) {
        if (!out.empty()) out += ",";
        out += static_cast<const char *>(VezGetTagName(c));
    }
    return out;
}

// Looks a record up by its display number, which is not the same as the filter's type number. The
// record belongs to the global table, so the pointer is fetched again after each
// x_FilterTableInit. When the lookup fails, the expectation is recorded and null comes back.
rfFilterT *Filter(uint32_t display)
{
    rfFilterT *f = nullptr;
    EXPECT_EQ(rfFindFilter(display, &f), 1);
    return f;
}

// Site 1 has no filters but has neighbours on both sides of where they belong. Site 2 has three
// filters with chosen oddities: a deny action on the privileged-IP filter, a lower-case "yes", a
// disabled and monitored rule, and a catch-all inside the header filter. ALL_OTHER_SITES starts
// without filters and is the target of copies. Four tests share this text, so a change to one
// value can shift counts and expected strings in several of them.
const char kSites[] =
    "<QUENVAR><GENERAL>"
    "<SITE NAME=\"a.example\" PORT=\"80\"><ALIAS NAME=\"b\" PORT=\"80\"/><ERRORPAGES/><COMPRESSION/></SITE>"
    "<SITE NAME=\"c.example\" PORT=\"8080\" URL=\"/x\"><REQUEST_FILTERS>"
    "<REQUEST_FILTER_SUPERIP><RF_COMMON_TYPE AUDITLEVEL=\"ALLOW\" ENABLED=\"YES\" DENYACTION=\"200 WITH APOLOGY\"/>"
    "<RF_SUPERIP_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"ALLOW\" MONITOR=\"OFF\"/><IP ADDR=\"10.0.0.0/8\"/>"
    "</RF_SUPERIP_RULE></REQUEST_FILTER_SUPERIP>"
    "<REQUEST_FILTER_CLIENTIP><RF_COMMON_TYPE AUDITLEVEL=\"BOTH\" ENABLED=\"YES\" DENYACTION=\"404 FILE NOT FOUND\"/>"
    "<RF_CLIENTIP_RULE><RF_COMMON_RULE ENABLED=\"NO\" ACTION=\"ALLOW\" MONITOR=\"ON\"/><IP ADDR=\"192.0.2.1\"/>"
    "<URLEXP EXP=\"/adm\" TYPE=\"PREFIX\" ISCASEINSEN=\"yes\" MATCHALL_OVERRIDE=\"NO\"/></RF_CLIENTIP_RULE>"
    "<RF_CATCHALL_RULE ACTION=\"DENY\" MONITOR=\"OFF\"/></REQUEST_FILTER_CLIENTIP>"
    "<REQUEST_FILTER_HEADERS><RF_COMMON_TYPE AUDITLEVEL=\"DENY\" ENABLED=\"NO\" DENYACTION=\"CLOSE CONNECTION\"/>"
    "<RF_HEADERS_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"OFF\"/><HEADERNAME NAME=\"X-A\"/>"
    "<HEADEREXP EXP=\"b.*\" TYPE=\"REGEX\" ISCASEINSEN=\"YES\"/></RF_HEADERS_RULE>"
    "<RF_CATCHALL_RULE ACTION=\"ALLOW\" MONITOR=\"ON\"/></REQUEST_FILTER_HEADERS>"
    "</REQUEST_FILTERS><COMPRESSION/></SITE>"
    "<ALL_OTHER_SITES><COMPRESSION/></ALL_OTHER_SITES></GENERAL></QUENVAR>";
// One statistics reply of the cache server with the given groups.
std::string Reply(const std::string &groups)
{
    // Every reply opens with a CLUSTERS group, so the parser has to pass over a group that is not
    // its own before it reaches the one it wants.
    return "<MQSTATS><GROUP NAME=\"CLUSTERS\"><ENTRY NAME=\"RUNNING_CHECKSUM\" VALUE=\"1\"/></GROUP>" + groups +
           "</MQSTATS>";
}
// Builds one rule's counters as a GROUP with the same name as the group that encloses it. Site,
// rule number and match count vary; denied is fixed at 2 and successful allows at 3, and the
// expected sums rest on these. The entry called "unknown" shows that a name the parser does not
// know is no error. The description is put in unescaped, so callers must write &lt; themselves.
std::string Row(const char *group, int site, int rule, int matched, const char *desc = nullptr)
{
    std::string r = std::string("<GROUP NAME=\"") + group + "\"><ENTRY NAME=\"ROW\" VALUE=\"9\"/>";
    if (desc) r += std::string("<ENTRY NAME=\"DESC\" VALUE=\"") + desc + "\"/>";
    r += "<ENTRY NAME=\"wxrfSiteID\" VALUE=\"" + std::to_string(site) + "\"/><ENTRY NAME=\"wxrfRuleNo\" VALUE=\"" +
         std::to_string(rule) + "\"/><ENTRY NAME=\"wxrfMatched\" VALUE=\"" + std::to_string(matched) +
         "\"/><ENTRY NAME=\"wxrfDenyByThisRFRule\" VALUE=\"2\"/><ENTRY NAME=\"wxrfAllowOSSuccess\" VALUE=\"3\"/>"
         "<ENTRY NAME=\"unknown\" VALUE=\"7\"/></GROUP>";
    return r;
}
}  // namespace

// The second argument of x_OneFilterParseGroup picks the group: 0 reads the configured rules'
// counters, 1 reads the learned rules. The filter must have been read from the configuration
// first, because rows are matched to its rules by number and learned rules take their action from
// its catch-all.
TEST(AdmReqFiltStats, GroupsGoToTheirRulesAndLearnedRulesFollow)
{
    // One rule and a catch-all with opposite actions and monitor settings, so that the learned
    // rule's values show which of the two they came from.
    const char kUrlSite[] =
        "<Q><GENERAL><SITE NAME=\"s\" PORT=\"80\"><REQUEST_FILTERS><REQUEST_FILTER_URL>"
        "<RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"403 FORBIDDEN\" AUDITLEVEL=\"BOTH\"/>"
        "<RF_URL_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"ALLOW\" MONITOR=\"OFF\"/><URLEXP EXP=\"/a\" TYPE=\"PREFIX\"/>"
        "</RF_URL_RULE><RF_CATCHALL_RULE ACTION=\"DENY\" MONITOR=\"ON\"/></REQUEST_FILTER_URL>"
        "</REQUEST_FILTERS></SITE></GENERAL></Q>";
    Doc d(kUrlSite);
    // With one configured rule, row 1 belongs to that rule and row 2 to the catch-all. The row for
    // site 2 carries 100 so that adding it by mistake would stand out in any total.
    Doc reply(Reply("<GROUP NAME=\"WxrfstatsGUrl\">" + Row("WxrfstatsGUrl", 1, 1, 5) + Row("WxrfstatsGUrl", 1, 2, 4) +
                    Row("WxrfstatsGUrl", 2, 1, 100) + "</GROUP><GROUP NAME=\"WxrfstatsLGUrl\">" +
                    Row("WxrfstatsLGUrl", 1, 3, 6, "/images/&lt;b&gt;") + "</GROUP>"));
    Response resp;
    x_FilterTableInit();
    rfFilterT *f = Filter(RF_DISPLAY_URL);
    ASSERT_EQ(rfxmlReadFilter(d.ctx, 1, d.Site(1), f), 1);
    ASSERT_EQ(x_OneFilterParseGroup(reply.ctx, 0, f), 1) << resp.Message();
    ASSERT_EQ(x_OneFilterParseGroup(reply.ctx, 1, f), 1) << resp.Message();
    EXPECT_EQ(resp.Text(), "");
    EXPECT_EQ(f->rules->statMatched, 5);
    EXPECT_EQ(f->rules->statAllowOriginSuccess, 3);
    // Rule number count + 1 is the catch-all; rows of site 2 are not ours.
    EXPECT_EQ(f->catchAll->statMatched, 4);
    // Only the configured rule's 5 counts here. The 6 matches of the learned rule and the 100 of
    // site 2 are in neither total.
    EXPECT_EQ(f->statMatchedRules, 5u);
    EXPECT_EQ(f->statMatchedCatchAll, 4u);
    // Each row reports 2 denied, so rule and catch-all give 2 + 2 = 4. Adding the learned row
    // would give 6.
    EXPECT_EQ(f->statDenied, 4);
    ASSERT_EQ(f->learnedCount, 1u);
    // Learned rules are linked into the same list, behind the configured ones, so code that walks
    // the list meets both and has to check the learned flag to tell them apart.
    const rfRuleT *l = f->rules->next;
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->learned, 1);
    // The parser has already turned &lt; and &gt; back into characters, so the record holds plain
    // text that must be escaped again before it goes into a page.
    EXPECT_STREQ(l->urlExp, "/images/<b>");
    EXPECT_EQ(l->urlExpType, RF_URLEXP_PREFIX);
    EXPECT_EQ(l->action, RF_ACTION_DENY) << "the catch-all's action";
    // Unlike the action, the monitor setting is not taken over: the catch-all has it ON and the
    // learned rule still gets OFF.
    EXPECT_EQ(l->monitor, RF_MONITOR_OFF);
    EXPECT_EQ(l->statMatched, 6);
    EXPECT_EQ(f->ruleCount, 1) << "learned rules change no count";

    // The method filter names its learned rule; an unknown group answered
    // as such leaves the counters at 0.
    Doc methods("<Q><GENERAL><SITE NAME=\"s\" PORT=\"80\"><REQUEST_FILTERS><REQUEST_FILTER_HTTPMETHOD>"
                "<RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"403 FORBIDDEN\" AUDITLEVEL=\"BOTH\"/>"
                "<RF_CATCHALL_RULE ACTION=\"ALLOW\" MONITOR=\"OFF\"/></REQUEST_FILTER_HTTPMETHOD>"
                "</REQUEST_FILTERS></SITE></GENERAL></Q>");
    // The first group has no rows, only a VALUE saying that the name is invalid. That counts as an
    // answer without data, and the parse succeeds.
    Doc mreply(Reply("<GROUP NAME=\"WxrfstatsGMethod\" VALUE=\"Invalid entry name\"/><GROUP NAME=\"WxrfstatsLGMethod\">" +
                     Row("WxrfstatsLGMethod", 1, 1, 2, "PUT") + "</GROUP>"));
    x_FilterTableInit();
    rfFilterT *m = Filter(RF_DISPLAY_HTTPMETHOD);
    ASSERT_EQ(rfxmlReadFilter(methods.ctx, 1, methods.Site(1), m), 1);
    ASSERT_EQ(x_OneFilterParseGroup(mreply.ctx, 0, m), 1);
    ASSERT_EQ(x_OneFilterParseGroup(mreply.ctx, 1, m), 1);
    EXPECT_EQ(m->catchAll->statMatched, 0);
    // This filter has no configured rules, so the learned rule is the head of the list, and its
    // description "PUT" becomes its name.
    ASSERT_NE(m->rules, nullptr);
    EXPECT_STREQ(m->rules->name, "PUT");
    EXPECT_EQ(m->rules->action, RF_ACTION_ALLOW);

    // A row of a rule the filter does not have, and a reply without the
    // group, are errors.
    const struct {
        std::string groups;
        const char *message;
    } bad[] = {
        {"<GROUP NAME=\"WxrfstatsGMethod\">" + Row("WxrfstatsGMethod", 1, 5, 1) + "</GROUP>",
         "Unknown rule_id and filter type combination"},
        {"<GROUP NAME=\"WxrfstatsGUrl\"/>", "Problem parsing stats response for request filter"},
        {"<GROUP NAME=\"WxrfstatsGMethod\"><GROUP NAME=\"WxrfstatsGMethod\"><OTHER/></GROUP></GROUP>",
         "Problem parsing stats response for request filter"},
    };
    // The table is set up and the filter read anew on each pass, because the Doc of the pass
    // before emptied the table when it went out of scope. The methods document itself stays parsed
    // throughout.
    for (const auto &b : bad) {
        Doc r(Reply(b.groups));
        Response again;
        x_FilterTableInit();
        m = Filter(RF_DISPLAY_HTTPMETHOD);
        ASSERT_EQ(rfxmlReadFilter(methods.ctx, 1, methods.Site(1), m), 1);
        EXPECT_EQ(x_OneFilterParseGroup(r.ctx, 0, m), 0) << b.groups;
        EXPECT_EQ(again.Message(), b.message) << b.groups;
    }
}

TEST(AdmReqFiltConvert, EveryEnumerationInItsThreeForms)
{
    // One enumeration with its three converters. A value's number is its place in the list plus 1,
    // so the order of the pairs is part of what is tested: a new value has to go where its number
    // puts it. Number 0 stands for "unknown" in all of them.
    struct Row {
        const char *what;
        uint32_t (*toI)(const char *);
        const char *(*toXML)(uint32_t);
        const char *(*toDisplay)(uint32_t);
        std::vector<std::pair<std::string, std::string>> values;   // 1.. : word, display
        // The display text for 0. It is kept per row because the format type writes "n/a" in lower
        // case while the others write "N/A".
        const char *none;
    };
    const Row rows[] = {
        {"enabled", rfcvtEnabledXMLToI, rfcvtEnabledIToXML, rfcvtEnabledIToDisplay,
         {{"YES", "Enabled"}, {"NO", "Disabled"}}, "N/A"},
        {"action", rfcvtRuleActionXMLToI, rfcvtRuleActionIToXML, rfcvtRuleActionIToDisplay,
         {{"ALLOW", "Allow"}, {"DENY", "Deny"}}, "N/A"},
        {"monitor", rfcvtMonitorXMLToI, rfcvtMonitorIToXML, rfcvtMonitorIToDisplay, {{"ON", "On"}, {"OFF", "Off"}}, "N/A"},
        {"deny action", rfcvtDenyActionXMLToI, rfcvtDenyActionIToXML, rfcvtDenyActionIToDisplay,
         {{"200 WITH APOLOGY", "200 with apology"},
          {"403 FORBIDDEN", "403 forbidden"},
          {"404 FILE NOT FOUND", "404 file not found"},
          {"500 WITH APOLOGY", "500 with apology"},
          {"CLOSE CONNECTION", "close connection"}},
         "N/A"},
        {"audit", rfcvtAuditLevelXMLToI, rfcvtAuditLevelIToXML, rfcvtAuditLevelIToDisplay,
         {{"ALLOW", "Allow"}, {"DENY", "Deny"}, {"BOTH", "Both"}, {"NONE", "None"}}, "N/A"},
        {"url expression", rfcvtUrlExpTypeXMLToI, rfcvtUrlExpTypeIToXML, rfcvtUrlExpTypeIToDisplay,
         {{"FILEEXT", "File Extension"}, {"PREFIX", "Path Prefix"}, {"REGEX", "Regular Expression"}}, "N/A"},
        {"format", rfcvtFormatTypeXMLToI, rfcvtFormatTypeIToXML, rfcvtFormatTypeIToDisplay,
         {{"NULL_BYTE", "Null Byte"},
          {"STRICT_ENCODING", "Strict Encoding"},
          {"DOUBLE_ENCODING", "Double Encoding"},
          {"VALID_UNICODE", "Valid Unicode"}},
         "n/a"},
        {"check query string", rfcvtCheckQSandPBtooXMLToI, rfcvtCheckQSandPBtooIToXML, rfcvtCheckQSandPBtooIToDisplay,
         {{"YES", "Yes"}, {"NO", "No"}}, "N/A"},
    };
    for (const Row &r : rows) {
        const uint32_t last = static_cast<uint32_t>(r.values.size());
        for (uint32_t i = 1; i <= last; ++i) {
            const auto &[word, display] = r.values[i - 1];
            EXPECT_EQ(r.toI(word.c_str()), i) << r.what << " " << word;
            // A fatal check, since building a std::string from a null pointer in the next
            // statement is undefined and could bring the whole run down.
            ASSERT_NE(r.toXML(i), nullptr) << r.what << " " << i;
            EXPECT_EQ(std::string(r.toXML(i)), word) << r.what;
            ASSERT_NE(r.toDisplay(i), nullptr) << r.what << " " << i;
            EXPECT_EQ(std::string(r.toDisplay(i)), display) << r.what;
            // Words compare exactly.
            std::string lower = word;
            for (char &c : lower) c = static_cast<char>(tolower(c));
            // Each word contains letters, so the lower-case form always differs from it and has to
            // come back as 0.
            EXPECT_EQ(r.toI(lower.c_str()), 0u) << r.what << " " << lower;
        }
        // The two ends differ. Number 0 has no XML word but does have a display text, while a
        // number past the last value gives null for both. A caller that prints the display text
        // therefore has to keep its number in range.
        EXPECT_EQ(r.toXML(0), nullptr) << r.what;
        EXPECT_EQ(r.toXML(last + 1), nullptr) << r.what;
        EXPECT_EQ(std::string(r.toDisplay(0)), r.none) << r.what;
        EXPECT_EQ(r.toDisplay(last + 1), nullptr) << r.what;
        EXPECT_EQ(r.toI(nullptr), 0u) << r.what << ": an absent attribute is an unknown word";
        EXPECT_EQ(r.toI("N/A"), 0u) << r.what;
    }
    // Format rules carry the display text as their name, so writing one needs the way back from
    // "Strict Encoding" to 2. The text for "none" gives 0.
    EXPECT_EQ(rfcvtFormatTypeDisplayToI("Strict Encoding"), 2u);
    EXPECT_EQ(rfcvtFormatTypeDisplayToI("n/a"), 0u);
}

TEST(AdmReqFiltConvert, ValueExpressionsAndFilterNames)
{
    // Two attributes make one number: 1 and 2 are substring and regular expression when found, 3
    // and 4 the same when not found. Anything but an exact "YES" in the second attribute means
    // "not found", even null or "yes". An unknown type gives 0 whatever the second says.
    const struct {
        const char *type, *found;
        uint32_t number;
    } exp[] = {
        {"SUBSTRING", "YES", 1}, {"REGEX", "YES", 2}, {"SUBSTRING", "NO", 3}, {"REGEX", "NO", 4},
        {"REGEX", nullptr, 4},   {"REGEX", "yes", 4}, {"regex", "YES", 0},    {nullptr, "YES", 0},
    };
    // Some of the strings are null; Google Test prints a null C string as "(null)" in a failure
    // message, so streaming them here is fine.
    for (const auto &e : exp) EXPECT_EQ(rfcvtValExpTypeXMLToI(e.type, e.found), e.number) << e.type << e.found;
    // Writing splits the number into its two attributes and reading joins them. For 3, the pair
    // must be SUBSTRING with a word that is not YES, or it would come back as 1.
    for (uint32_t n = 1; n <= 4; ++n) {
        EXPECT_EQ(rfcvtValExpTypeXMLToI(rfcvtValExpTypeIToXML(n), rfcvtValExpTypeMatchIfFoundIToXML(n)), n);
        ASSERT_NE(rfcvtValExpTypeIToDisplay(n), nullptr);
    }
    EXPECT_STREQ(rfcvtValExpTypeIToDisplay(4), "Regular Expression Not Found");
    EXPECT_STREQ(rfcvtValExpTypeIToDisplay(0), "n/a");
    EXPECT_EQ(rfcvtValExpTypeIToXML(5), nullptr);

    // The type number ties together the element name, the rule element name and the names of the
    // statistics groups. Only the method and URL filters have a group for learned rules; the
    // others answer "N/A".
    const struct {
        uint32_t type;
        const char *element, *rule, *group, *learned;
    } types[] = {
        {1, "REQUEST_FILTER_SUPERIP", "RF_SUPERIP_RULE", "WxrfstatsGSip", "N/A"},
        {2, "REQUEST_FILTER_CLIENTIP", "RF_CLIENTIP_RULE", "WxrfstatsGCip", "N/A"},
        {3, "REQUEST_FILTER_HTTPMETHOD", "RF_HTTPMETHOD_RULE", "WxrfstatsGMethod", "WxrfstatsLGMethod"},
        {4, "REQUEST_FILTER_URL", "RF_URL_RULE", "WxrfstatsGUrl", "WxrfstatsLGUrl"},
        {5, "REQUEST_FILTER_HEADERS", "RF_HEADERS_RULE", "WxrfstatsGHdrs", "N/A"},
        {6, "REQUEST_FILTER_QUERYSTRING", "RF_QUERYSTRING_RULE", "WxrfstatsGQStr", "N/A"},
        {7, "REQUEST_FILTER_FORMAT", "RF_FORMAT_RULE", "WxrfstatsGFormat", "N/A"},
    };
    for (const auto &t : types) {
        EXPECT_STREQ(rfcvtFilterTypeIToXML(t.type), t.element);
        EXPECT_EQ(rfcvtFilterTypeXMLToI(t.element), t.type);
        EXPECT_STREQ(rfcvtFilterRuleNameIToXML(t.type), t.rule);
        EXPECT_STREQ(rfcvtFilterStatsRuleGroupIToXML(t.type), t.group);
        EXPECT_EQ(rfcvtFilterStatsRuleGroupXMLToI(t.group), t.type);
        EXPECT_STREQ(rfcvtFilterStatsLearnedRuleGroupIToXML(t.type), t.learned);
        // "N/A" is shared by five filters and so cannot be turned back into one of them; it has to
        // read as 0.
        EXPECT_EQ(rfcvtFilterStatsLearnedRuleGroupXMLToI(t.learned), std::string(t.learned) == "N/A" ? 0u : t.type);
    }
    // These are pieces of HTML with non-breaking spaces and must not be escaped again. Their order
    // is that of the display numbers: Header stands at 3 here, while the header filter's type
    // number is 5.
    const char *names[] = {"N/A", "Privileged&nbsp;IP", "Client&nbsp;IP", "Header", "Method", "URL",
                           "Query&nbsp;String", "Format"};
    for (uint32_t d = 0; d < 8; ++d) EXPECT_STREQ(rfcvtFilterTypeIToDisplay(d), names[d]);
    EXPECT_EQ(rfcvtFilterTypeIToDisplay(8), nullptr);
    // The result tells which way the rule page was entered. A word that is none of the three gives
    // 0, so callers have to treat 0 as no choice.
    EXPECT_EQ(rfcvtRuleUpdateDisplayToI("Edit"), 1);
    EXPECT_EQ(rfcvtRuleUpdateDisplayToI("Insert"), 2);
    EXPECT_EQ(rfcvtRuleUpdateDisplayToI("Create"), 3);
    EXPECT_EQ(rfcvtRuleUpdateDisplayToI("Submit"), 0);
}

TEST(AdmReqFiltControls, AuditLevelsFollowWhatAFilterMayDo)
{
    // The privileged-IP filter offers no Deny or Both and the header filter no Allow or Both. The
    // client-IP filter, whose rules can go either way, offers all four.
    const struct {
        uint32_t display;
        const char *offered;
    } rows[] = {
        {RF_DISPLAY_SUPERIP, "Allow,None"},
        {RF_DISPLAY_HEADERS, "Deny,None"},
        {RF_DISPLAY_CLIENTIP, "Allow,Deny,Both,None"},
    };
    x_FilterTableInit();
    for (const auto &r : rows) {
        ACGI_SB sb;
        ACGI_SBInit(&sb);
        EXPECT_EQ(rfhtmAuditLevelOptions(Filter(r.display), &sb), 1);
        std::string text = sb.data, got;
        // Collects the labels: from each option tag it takes the text between the next '>' and the
        // following '<'. The search resumes at p + 1 so that it does not find the same tag again.
        for (size_t p = text.find("<option "); p != std::string::npos; p = text.find("<option ", p + 1)) {
            const size_t s = text.find('>', p) + 1;
            if (!got.empty()) got += ",";
            got += text.substr(s, text.find('<', s) - s);
        }
        EXPECT_EQ(got, r.offered) << text;
        ACGI_SBFree(&sb);
    }
    ACGI_SB sb;
    ACGI_SBInit(&sb);
    (void)rfhtmRuleActionOptions(Filter(RF_DISPLAY_SUPERIP), 2, &sb);
    // For this filter the action is fixed text, not a menu. The hidden field still sends number 1,
    // which is ALLOW, so the submitted form has a ruleaction field like that of the other filters.
    EXPECT_STREQ(sb.data, "Allow<input type=hidden name=\"ruleaction\" value=\"1\">");
    // The comparisons are against the whole buffer, so it is emptied between steps to keep one
    // control's output out of the next.
    ACGI_SBResetString(&sb);
    (void)rfhtmDenyActionOptions(Filter(RF_DISPLAY_SUPERIP), &sb);
    // The hidden 0 agrees with the deny action that reading this filter leaves in its record.
    EXPECT_STREQ(sb.data, "N/A<input type=hidden name=\"denyaction\" value=\"0\">");
    ACGI_SBResetString(&sb);
    (void)rfhtmEnabledOptions(2, &sb);
    // Number 2 is NO, so the second button is the checked one. The strings are compared exactly,
    // down to the space before '>' in the unchecked button.
    EXPECT_STREQ(sb.data, "<input type=radio name=\"enabled\" id=\"enabledYES\" value=\"1\" >&nbsp;\n"
                          "  <label for=\"enabledYES\">Yes&nbsp;</label>\n"
                          "<input type=radio name=\"enabled\" id=\"enabledNO\" value=\"2\" checked>&nbsp;\n"
                          "  <label for=\"enabledNO\">No&nbsp;</label>\n");
    ACGI_SBFree(&sb);
}

TEST(AdmReqFiltControls, TargetSiteMenuLeavesOutTheCurrentSite)
{
    // With site 1 current, only the entry for all other sites is left. With index 0 current and no
    // sites defined, nothing is left and the menu reports 0. In the last row the name is parsed to
    // "t<" and has to be escaped again on output.
    const struct {
        const char *doc;
        uint32_t current;
        int options;
        const char *holds;
    } rows[] = {
        {"<Q><GENERAL><SITE NAME=\"s\" PORT=\"80\"/><ALL_OTHER_SITES/></GENERAL></Q>", 1, 1, "Undefined Sites"},
        {"<Q><GENERAL><ALL_OTHER_SITES/></GENERAL></Q>", 0, 0, nullptr},
        {"<Q><GENERAL><SITE NAME=\"s\" PORT=\"80\"/><SITE NAME=\"t&lt;\" PORT=\"81\"/><ALL_OTHER_SITES/></GENERAL></Q>",
         0, 2, "<option value=\"2\">t&lt;:81</option>"},
    };
    for (const auto &r : rows) {
        Doc d(r.doc);
        ACGI_SB sb;
        ACGI_SBInit(&sb);
        EXPECT_EQ(rfhtmTargetSiteMenu(d.ctx, r.current, &sb), r.options) << r.doc;
        if (r.holds) {
            EXPECT_NE(std::string(sb.data).find(r.holds), std::string::npos) << sb.data;
        }
        // Looks for the literal number 1, because the one row with a current site has site 1. A
        // row with another current site would need its own number here.
        if (r.current) {
            EXPECT_EQ(std::string(sb.data).find("value=\"1\""), std::string::npos) << sb.data;
        }
        ACGI_SBFree(&sb);
    }
}

// Reading a site that has no REQUEST_FILTERS succeeds and fills the records with defaults, so a
// page can show a filter before anyone has configured it.
TEST(AdmReqFiltLayer, SiteWithoutFiltersReadsAsDefaults)
{
    Doc d(kSites);
    Response resp;
    x_FilterTableInit();
    for (uint32_t i = RF_DISPLAY_SUPERIP; i <= RF_DISPLAY_FORMAT; ++i)
        ASSERT_EQ(rfxmlReadFilter(d.ctx, 1, d.Site(1), Filter(i)), 1) << i;
    EXPECT_EQ(resp.Text(), "");
    const rfFilterT *p = Filter(RF_DISPLAY_SUPERIP);
    // A null filterNode is how a record shows that its values are defaults with no element behind
    // them.
    EXPECT_EQ(p->filterNode, nullptr);
    EXPECT_EQ(p->enabled, RF_ENABLED_NO);
    // The deny action stays 0 and there is no catch-all, in contrast to the client-IP filter
    // below, which defaults to 403 and a denying catch-all.
    EXPECT_EQ(p->denyAction, 0);
    EXPECT_EQ(p->auditLevel, RF_AUDIT_ALLOW);
    EXPECT_EQ(p->catchAll, nullptr);
    const rfFilterT *c = Filter(RF_DISPLAY_CLIENTIP);
    EXPECT_EQ(c->denyAction, RF_DENYACTION_403);
    EXPECT_EQ(c->auditLevel, RF_AUDIT_DENY);
    ASSERT_NE(c->catchAll, nullptr);
    EXPECT_EQ(c->catchAll->action, RF_ACTION_DENY);
    EXPECT_EQ(c->catchAll->monitor, RF_MONITOR_OFF);
    const rfFilterT *fmt = Filter(RF_DISPLAY_FORMAT);
    // The format filter has one rule for each of its four formats even when nothing is configured.
    // They are numbered from 1 and named by display text, not by the XML word.
    EXPECT_EQ(fmt->ruleCount, 4);
    std::string names;
    for (const rfRuleT *r = fmt->rules; r; r = r->next) names += std::to_string(r->number) + r->name + ",";
    EXPECT_EQ(names, "1Null Byte,2Strict Encoding,3Double Encoding,4Valid Unicode,");
    EXPECT_EQ(Filter(RF_DISPLAY_HEADERS)->catchAll, nullptr);
}

TEST(AdmReqFiltLayer, NewFiltersStandWhereTheServerReadsThem)
{
    Doc d(kSites);
    Response resp;
    x_FilterTableInit();
    // Written out of type order, they still stand in it, behind the
    // leading ALIAS and ERRORPAGES.
    for (uint32_t i : {RF_DISPLAY_FORMAT, RF_DISPLAY_URL, RF_DISPLAY_CLIENTIP, RF_DISPLAY_SUPERIP}) {
        // Each filter is read before it is written. From the second pass on, the read finds the
        // REQUEST_FILTERS element that the first write created, and the new filter goes into that
        // one instead of a second.
        rfFilterT *f = Filter(i);
        ASSERT_EQ(rfxmlReadFilter(d.ctx, 1, d.Site(1), f), 1);
        ASSERT_EQ(rfxmlWriteFilter(d.ctx, f), 1) << resp.Message();
    }
    // The new container goes between ERRORPAGES and COMPRESSION, not at either end of the site.
    EXPECT_EQ(Children(d.Site(1)), "ALIAS,ERRORPAGES,REQUEST_FILTERS,COMPRESSION");
    VezNode *filters = VezGetFirstElementChild(d.Site(1), "REQUEST_FILTERS");
    EXPECT_EQ(Children(filters), "REQUEST_FILTER_SUPERIP,REQUEST_FILTER_CLIENTIP,REQUEST_FILTER_URL,REQUEST_FILTER_FORMAT");
    // All four default rules are written out, so the file states what was implied before.
    EXPECT_EQ(Text(VezGetFirstElementChild(filters, "REQUEST_FILTER_FORMAT")),
              "<REQUEST_FILTER_FORMAT><RF_COMMON_TYPE AUDITLEVEL=\"DENY\" ENABLED=\"NO\" DENYACTION=\"403 FORBIDDEN\"/>"
              "<RF_FORMAT_RULE TYPE=\"NULL_BYTE\" CHECK_QS_AND_PB=\"YES\"><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"OFF\"/></RF_FORMAT_RULE>"
              "<RF_FORMAT_RULE TYPE=\"STRICT_ENCODING\" CHECK_QS_AND_PB=\"YES\"><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"OFF\"/></RF_FORMAT_RULE>"
              "<RF_FORMAT_RULE TYPE=\"DOUBLE_ENCODING\" CHECK_QS_AND_PB=\"YES\"><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"OFF\"/></RF_FORMAT_RULE>"
              "<RF_FORMAT_RULE TYPE=\"VALID_UNICODE\" CHECK_QS_AND_PB=\"YES\"><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"OFF\"/></RF_FORMAT_RULE>"
              "</REQUEST_FILTER_FORMAT>");
    EXPECT_EQ(Text(VezGetFirstElementChild(filters, "REQUEST_FILTER_CLIENTIP")),
              "<REQUEST_FILTER_CLIENTIP><RF_COMMON_TYPE AUDITLEVEL=\"DENY\" ENABLED=\"NO\" DENYACTION=\"403 FORBIDDEN\"/>"
              "<RF_CATCHALL_RULE ACTION=\"DENY\" MONITOR=\"OFF\"/></REQUEST_FILTER_CLIENTIP>");
    // The record holds deny action 0, yet the element gets a real word, because reading refuses a
    // filter whose DENYACTION is absent. Reading this word back for the privileged-IP filter gives
    // 0 again.
    EXPECT_EQ(Text(VezGetFirstElementChild(filters, "REQUEST_FILTER_SUPERIP")),
              "<REQUEST_FILTER_SUPERIP><RF_COMMON_TYPE AUDITLEVEL=\"ALLOW\" ENABLED=\"NO\" DENYACTION=\"200 WITH APOLOGY\"/>"
              "</REQUEST_FILTER_SUPERIP>");

    // A new rule goes in front of the catch-all.
    rfFilterT *c = Filter(RF_DISPLAY_CLIENTIP);
    // With no node given, rfxmlReadRule hands back a new rule filled with defaults (enabled, deny,
    // not monitored), as the element text further down shows.
    rfRuleT *r = nullptr;
    ASSERT_EQ(rfxmlReadRule(nullptr, 0, c, &r), 1);
    // The fields are pointers set to string literals, which last for the whole run. Text from a
    // shorter-lived buffer would have to outlive the record.
    r->name = "198.51.100.0/24";
    r->urlExp = "/a";
    r->urlExpType = RF_URLEXP_FILEEXT;
    ASSERT_EQ(rfxmlWriteRule(d.ctx, r), 1) << resp.Message();
    ASSERT_EQ(rfxmlInsertRule(d.ctx, nullptr, 0, r), 1) << resp.Message();
    EXPECT_EQ(Children(c->filterNode), "RF_COMMON_TYPE,RF_CLIENTIP_RULE,RF_CATCHALL_RULE");
    EXPECT_EQ(Text(r->node), "<RF_CLIENTIP_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"OFF\"/>"
                             "<IP ADDR=\"198.51.100.0/24\"/>"
                             "<URLEXP EXP=\"/a\" TYPE=\"FILEEXT\" ISCASEINSEN=\"NO\" MATCHALL_OVERRIDE=\"NO\"/></RF_CLIENTIP_RULE>");
    // Clearing its URL expression removes the element; in the URL filter
    // it is refused.
    r->urlExp = "";
    // Writing the same record again updates its element in place. An empty string counts as no
    // expression, so URLEXP goes away while the address stays.
    ASSERT_EQ(rfxmlWriteRule(d.ctx, r), 1);
    EXPECT_EQ(Children(r->node), "RF_COMMON_RULE,IP");
    rfFilterT *u = Filter(RF_DISPLAY_URL);
    rfRuleT *ur = nullptr;
    // A URL rule without an expression has nothing to match, so the write fails with a message
    // instead of leaving out the element.
    ASSERT_EQ(rfxmlReadRule(nullptr, 0, u, &ur), 1);
    ur->urlExp = "";
    EXPECT_EQ(rfxmlWriteRule(d.ctx, ur), 0);
    EXPECT_EQ(resp.Message(), "Missing required URL expression");
}

TEST(AdmReqFiltLayer, ReadWriteReadGivesTheSameRecord)
{
    Doc d(kSites);
    Response resp;
    // Turns a record into text by value only. Node pointers are left out, since the two records
    // compared stand for different elements. An unset string shows as "-", so it does not pass for
    // an empty one.
    auto snapshot = [](const rfFilterT *f) {
        std::string s = std::to_string(f->enabled) + "/" + std::to_string(f->denyAction) + "/" +
                        std::to_string(f->auditLevel) + "/" + std::to_string(f->ruleCountAll) + "/" +
                        std::to_string(f->ruleCount) + "/" + std::to_string(f->disabledCount) + "/" +
                        std::to_string(f->denyCount) + "/" + std::to_string(f->monitorCount) + ":";
        auto rule = [](const rfRuleT *r) {
            return std::to_string(r->number) + "," + std::to_string(r->enabled) + std::to_string(r->action) +
                   std::to_string(r->monitor) + "," + (r->name ? r->name : "-") + "," + (r->urlExp ? r->urlExp : "-") +
                   std::to_string(r->urlExpType) + std::to_string(r->urlCaseInsensitive) + "," +
                   (r->valueExp ? r->valueExp : "-") + std::to_string(r->valueExpType) +
                   std::to_string(r->valueCaseInsensitive) + std::to_string(r->checkQsAndPb) + ";";
        };
        for (const rfRuleT *r = f->rules; r; r = r->next) s += rule(r);
        if (f->catchAll) s += "catchall " + rule(f->catchAll);
        return s;
    };
    // Site 2 configures only three of the seven filters; for the other four it is the defaults
    // that have to survive the trip.
    for (uint32_t i = RF_DISPLAY_SUPERIP; i <= RF_DISPLAY_FORMAT; ++i) {
        x_FilterTableInit();
        rfFilterT *f = Filter(i);
        ASSERT_EQ(rfxmlReadFilter(d.ctx, 2, d.Site(2), f), 1) << resp.Message();
        const std::string before = snapshot(f);
        // Detached from its site and written to all other sites.
        for (rfRuleT *r = f->rules; r; r = r->next) r->node = nullptr;
        if (f->catchAll) f->catchAll->node = nullptr;
        f->filtersNode = f->filterNode = nullptr;
        f->siteNode = d.Others();
        f->siteIndex = 0;
        ASSERT_EQ(rfxmlWriteFilter(d.ctx, f), 1) << i << resp.Message();
        // Starting over makes the second read fill a fresh record. The first snapshot is a string
        // of its own and does not depend on the old table.
        x_FilterTableInit();
        f = Filter(i);
        ASSERT_EQ(rfxmlReadFilter(d.ctx, 0, d.Others(), f), 1) << resp.Message();
        EXPECT_EQ(snapshot(f), before) << i;
        ASSERT_NE(f->filterNode, nullptr);
    }
    // The privileged-IP filter reads back with no deny action; the
    // client-IP rule keeps "yes" as case-sensitive.
    x_FilterTableInit();
    ASSERT_EQ(rfxmlReadFilter(d.ctx, 2, d.Site(2), Filter(RF_DISPLAY_SUPERIP)), 1);
    // The document says "200 WITH APOLOGY" for this filter; reading drops that, in line with the
    // fixed "N/A" of its form control.
    EXPECT_EQ(Filter(RF_DISPLAY_SUPERIP)->denyAction, 0);
    ASSERT_EQ(rfxmlReadFilter(d.ctx, 2, d.Site(2), Filter(RF_DISPLAY_CLIENTIP)), 1);
    // Only an exact "YES" sets the flag. Unlike a bad ENABLED or AUDITLEVEL, the lower-case word
    // is not an error.
    EXPECT_EQ(Filter(RF_DISPLAY_CLIENTIP)->rules->urlCaseInsensitive, 0u);
    EXPECT_EQ(Filter(RF_DISPLAY_CLIENTIP)->disabledCount, 1);
    EXPECT_EQ(Filter(RF_DISPLAY_CLIENTIP)->monitorCount, 1);
    // A catch-all inside a header filter is passed over.
    ASSERT_EQ(rfxmlReadFilter(d.ctx, 2, d.Site(2), Filter(RF_DISPLAY_HEADERS)), 1);
    EXPECT_EQ(Filter(RF_DISPLAY_HEADERS)->catchAll, nullptr);
    // Only the real rule is counted; the ignored catch-all does not show up in the total either.
    EXPECT_EQ(Filter(RF_DISPLAY_HEADERS)->ruleCountAll, 1u);
    // All seven filters ended up in the one container of ALL_OTHER_SITES in type order, with the
    // header filter behind URL.
    EXPECT_EQ(Children(VezGetFirstElementChild(d.Others(), nullptr)),
              "REQUEST_FILTER_SUPERIP,REQUEST_FILTER_CLIENTIP,REQUEST_FILTER_HTTPMETHOD,REQUEST_FILTER_URL,"
              "REQUEST_FILTER_HEADERS,REQUEST_FILTER_QUERYSTRING,REQUEST_FILTER_FORMAT");
}

TEST(AdmReqFiltLayer, BrokenElementsAreRefused)
{
    // Each row breaks one thing in an otherwise valid filter, so the message shows which check
    // caught it. Words are compared exactly, which is why "none" fails where "NONE" passes. A rule
    // element of another filter's kind is an error, whereas the stray catch-all in a header filter
    // is skipped.
    const struct {
        const char *filter;
        uint32_t display;
        const char *message;
    } rows[] = {
        {"<REQUEST_FILTER_URL><RF_CATCHALL_RULE ACTION=\"DENY\" MONITOR=\"OFF\"/></REQUEST_FILTER_URL>", RF_DISPLAY_URL,
         "Cannot locate common type element"},
        {"<REQUEST_FILTER_URL><RF_COMMON_TYPE ENABLED=\"MAYBE\" DENYACTION=\"403 FORBIDDEN\" AUDITLEVEL=\"NONE\"/>"
         "</REQUEST_FILTER_URL>",
         RF_DISPLAY_URL, "Bad ENABLED value"},
        {"<REQUEST_FILTER_URL><RF_COMMON_TYPE ENABLED=\"YES\" AUDITLEVEL=\"NONE\"/></REQUEST_FILTER_URL>",
         RF_DISPLAY_URL, "Bad DENYACTION value"},
        {"<REQUEST_FILTER_URL><RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"403 FORBIDDEN\" AUDITLEVEL=\"none\"/>"
         "</REQUEST_FILTER_URL>",
         RF_DISPLAY_URL, "Bad AUDITLEVEL value"},
        {"<REQUEST_FILTER_URL><RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"403 FORBIDDEN\" AUDITLEVEL=\"NONE\"/>"
         "<RF_URL_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"OFF\"/></RF_URL_RULE>"
         "</REQUEST_FILTER_URL>",
         RF_DISPLAY_URL, "Required request filter rule element is missing"},
        {"<REQUEST_FILTER_URL><RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"403 FORBIDDEN\" AUDITLEVEL=\"NONE\"/>"
         "<RF_URL_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"OFF\"/><URLEXP EXP=\"/\" TYPE=\"GLOB\"/>"
         "</RF_URL_RULE></REQUEST_FILTER_URL>",
         RF_DISPLAY_URL, "Bad URL Expression Type value"},
        {"<REQUEST_FILTER_URL><RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"403 FORBIDDEN\" AUDITLEVEL=\"NONE\"/>"
         "<RF_HEADERS_RULE/></REQUEST_FILTER_URL>",
         RF_DISPLAY_URL, "Unknown child element for request filter"},
        {"<REQUEST_FILTER_HEADERS><RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"403 FORBIDDEN\" AUDITLEVEL=\"NONE\"/>"
         "<RF_HEADERS_RULE><RF_COMMON_RULE ENABLED=\"YES\" ACTION=\"DENY\" MONITOR=\"OFF\"/><HEADERNAME NAME=\"A\"/>"
         "</RF_HEADERS_RULE></REQUEST_FILTER_HEADERS>",
         RF_DISPLAY_HEADERS, "Unable to locate HEADEREXP element"},
        {"<REQUEST_FILTER_CLIENTIP><RF_COMMON_TYPE ENABLED=\"YES\" DENYACTION=\"403 FORBIDDEN\" AUDITLEVEL=\"NONE\"/>"
         "<RF_CLIENTIP_RULE><IP ADDR=\"1.2.3.4\"/></RF_CLIENTIP_RULE></REQUEST_FILTER_CLIENTIP>",
         RF_DISPLAY_CLIENTIP, "Can't locate common rule element"},
    };
    for (const auto &r : rows) {
        const std::string text = std::string("<Q><GENERAL><SITE NAME=\"s\" PORT=\"80\"><REQUEST_FILTERS>") + r.filter +
                                 "</REQUEST_FILTERS></SITE></GENERAL></Q>";
        Doc d(text);
        Response resp;
        x_FilterTableInit();
        // The reader both returns 0 and writes the error page itself, so a caller that sees 0
        // should not add a message of its own.
        EXPECT_EQ(rfxmlReadFilter(d.ctx, 1, d.Site(1), Filter(r.display)), 0) << r.filter;
        EXPECT_EQ(resp.Message(), r.message) << r.filter;
    }
}

// A format filter with no element still has four rules in its record. If a deletion touched only
// the record, the next read would find no element and bring all four back, so the defaults have to
// be written out before one is taken away.
TEST(AdmReqFiltLayer, DeletingARuleOfAnUnconfiguredFilterWritesItsDefaultsFirst)
{
    Doc d(kSites);
    Response resp;
    x_FilterTableInit();
    rfFilterT *f = Filter(RF_DISPLAY_FORMAT);
    ASSERT_EQ(rfxmlReadFilter(d.ctx, 0, d.Others(), f), 1);
    // This is the strict encoding rule, which has no element yet.
    rfRuleT *second = f->rules->next;
    ASSERT_EQ(rfxmlDeleteRule(d.ctx, second), 1) << resp.Message();
    std::string types;
    for (VezNode *e = VezGetFirstElementChild(f->filterNode, "RF_FORMAT_RULE"); e;
         e = VezGetNextElementSibling(e, "RF_FORMAT_RULE"))
        types += std::string(static_cast<const char *>(VezGetAttribute(e, "TYPE"))) + ",";
    // The three that remain keep their order, and only the deleted one's element is gone.
    EXPECT_EQ(types, "NULL_BYTE,DOUBLE_ENCODING,VALID_UNICODE,");
    EXPECT_EQ(Children(d.Others()), "REQUEST_FILTERS,COMPRESSION");
    // A name that is no format's cannot be written.
    second = f->rules;
    // This is the display text for format number 0, which has no XML word, so there is nothing to
    // put into TYPE.
    second->name = "n/a";
    EXPECT_EQ(rfxmlWriteRule(d.ctx, second), 0);
    EXPECT_NE(resp.Message(), "");
    // The refused write left the old TYPE in place, so the document still names a valid format.
    EXPECT_EQ(std::string(static_cast<const char *>(VezGetAttribute(second->node, "TYPE"))), "NULL_BYTE");
}

}  // namespace marlposta
