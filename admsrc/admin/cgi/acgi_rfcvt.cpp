// The three forms of every enumerated value of the request filters: the
// number of the records and forms, the word of the configuration file and
// the text of the pages; and the form controls that post the numbers.
#include <cstring>

#include "admin/cgi/acgi.h"
#include "vek.h"

namespace marlposta {

namespace {
// Each table is indexed by the number; slot 0 is the entry for no value.
const char *const s_rfcvtEnabledXML[] = {"N/A", "YES", "NO"};
// The order of the entries is the contract: each slot must match the number in the header
// enumerations, since the pages post the number and the file stores the word. Here slot 1 is
// RF_ENABLED_YES and slot 2 is RF_ENABLED_NO, in the word table and in the display table alike.
const char *const s_rfcvtEnabledDisplay[] = {"N/A", "Enabled", "Disabled"};
const char *const s_rfcvtRuleActionXML[] = {"N/A", "ALLOW", "DENY"};
const char *const s_rfcvtRuleActionDisplay[] = {"N/A", "Allow", "Deny"};
const char *const s_rfcvtMonitorXML[] = {"N/A", "ON", "OFF"};
const char *const s_rfcvtMonitorDisplay[] = {"N/A", "On", "Off"};
// These words carry spaces and are compared whole and case-sensitively, so "403 FORBIDDEN" gives 2
// while the display text "403 forbidden" gives 0.
const char *const s_rfcvtDenyActionXML[] = {"N/A", "200 WITH APOLOGY", "403 FORBIDDEN", "404 FILE NOT FOUND",
                                            "500 WITH APOLOGY", "CLOSE CONNECTION"};
const char *const s_rfcvtDenyActionDisplay[] = {"N/A", "200 with apology", "403 forbidden", "404 file not found",
                                                "500 with apology", "close connection"};
const char *const s_rfcvtAuditLevelXML[] = {"N/A", "ALLOW", "DENY", "BOTH", "NONE"};
const char *const s_rfcvtAuditLevelDisplay[] = {"N/A", "Allow", "Deny", "Both", "None"};
const char *const s_rfcvtUrlExpTypeXML[] = {"N/A", "FILEEXT", "PREFIX", "REGEX"};
const char *const s_rfcvtUrlExpTypeDisplay[] = {"N/A", "File Extension", "Path Prefix", "Regular Expression"};
// SUBSTRING and REGEX each appear twice, because the configuration splits one number over two
// attributes. The number indexes this table for the type and the next one for the match flag, so 3
// is written as SUBSTRING with NO and 2 as REGEX with YES. The two tables must stay aligned slot
// by slot.
const char *const s_rfcvtValExpTypeXML[] = {"N/A", "SUBSTRING", "REGEX", "SUBSTRING", "REGEX"};
const char *const s_rfcvtValExpTypeMatchIfFoundXML[] = {"N/A", "YES", "YES", "NO", "NO"};
const char *const s_rfcvtValExpTypeDisplay[] = {"n/a", "Substring Found", "Regular Expression Found",
                                                "Substring Not Found", "Regular Expression Not Found"};
const char *const s_rfcvtFormatTypeXML[] = {"n/a", "NULL_BYTE", "STRICT_ENCODING", "DOUBLE_ENCODING",
                                            "VALID_UNICODE"};
const char *const s_rfcvtFormatTypeDisplay[] = {"n/a", "Null Byte", "Strict Encoding", "Double Encoding",
                                                "Valid Unicode"};
const char *const s_rfcvtCheckQSandPBtooXML[] = {"N/A", "YES", "NO"};
const char *const s_rfcvtCheckQSandPBtooDisplay[] = {"N/A", "Yes", "No"};
const char *const s_rfcvtRuleUpdateDisplay[] = {"n/a", "Edit", "Insert", "Create"};
// Indexed by RF_TYPE number, as are the rule-name and statistics-group tables below. This order
// differs from the display order: HEADERS is type 5 here but display index 3.
const char *const s_rfcvtFilterTypeXML[] = {"N/A",
                                            "REQUEST_FILTER_SUPERIP",
                                            "REQUEST_FILTER_CLIENTIP",
                                            "REQUEST_FILTER_HTTPMETHOD",
                                            "REQUEST_FILTER_URL",
                                            "REQUEST_FILTER_HEADERS",
                                            "REQUEST_FILTER_QUERYSTRING",
                                            "REQUEST_FILTER_FORMAT"};
const char *const s_rfcvtFilterRuleNameXML[] = {"N/A",         "RF_SUPERIP_RULE", "RF_CLIENTIP_RULE",
                                                "RF_HTTPMETHOD_RULE", "RF_URL_RULE", "RF_HEADERS_RULE",
                                                "RF_QUERYSTRING_RULE", "RF_FORMAT_RULE"};
const char *const s_rfcvtFilterStatsRuleGroupXML[] = {"N/A",           "WxrfstatsGSip",  "WxrfstatsGCip",
                                                      "WxrfstatsGMethod", "WxrfstatsGUrl", "WxrfstatsGHdrs",
                                                      "WxrfstatsGQStr",  "WxrfstatsGFormat"};
// Only types 3 (method) and 4 (URL) have a group of learned rules. The other types hold the text
// "N/A" and not a null, so a lookup for them by number succeeds and returns "N/A"; a caller has to
// test hasLearned first.
const char *const s_rfcvtFilterStatsLearnedRuleGroupXML[] = {"N/A", "N/A", "N/A", "WxrfstatsLGMethod",
                                                             "WxrfstatsLGUrl", "N/A", "N/A", "N/A"};
// By display index, not by type.
const char *const s_rfcvtFilterTypeDisplayName[] = {"N/A",    "Privileged&nbsp;IP", "Client&nbsp;IP",
                                                    "Header", "Method",             "URL",
                                                    "Query&nbsp;String", "Format"};

// N is deduced from the array, so the default range grows with the table. The search starts at 1,
// which makes the word "N/A" in slot 0 come back as 0, the same as an unknown word. A caller that
// narrows the range must keep last below N.
template <size_t N>
uint32_t x_XMLToI(const char *const (&table)[N], const char *word, uint32_t first = 1, uint32_t last = N - 1)
{
    // An absent attribute arrives as null and must be caught before strcmp, which may not be given
    // one.
    if (!word) return 0;
    for (uint32_t i = first; i <= last; ++i)
        if (strcmp(table[i], word) == 0) return i;
    return 0;
}
template <size_t N>
const char *x_IToXML(const char *const (&table)[N], uint32_t n)
{
    // Number 0 is refused here, so the placeholder in slot 0 can't be handed out as a word for the
    // configuration. For the three-slot YES/NO table, 1 and 2 give words, and 0 and 3 give null.
    return n >= 1 && n < N ? table[n] : nullptr;
}
template <size_t N>
const char *x_IToDisplay(const char *const (&table)[N], uint32_t n)
{
    // Unlike the word lookup, 0 is accepted and yields the placeholder text, so a page can show a
    // value that was not set. Only numbers past the table give null.
    return n < N ? table[n] : nullptr;
}

// The radio pair of a YES/NO (or ON/OFF) field.
void x_Radios(ACGI_SB *sb, const char *field, const char *const *words, const char *const *labels,
              uint32_t current)
{
    // The element id is built from the configuration word, for example "enabledYES", while the
    // posted value is the number. The label's for attribute has to repeat the same id, or a click
    // on the text would not select the button. With current 0 neither button is checked.
    for (uint32_t i = 1; i <= 2; ++i)
        ACGI_SBAppendFormatString(sb,
                                  "<input type=radio name=\"%s\" id=\"%s%s\" value=\"%u\" %s>&nbsp;\n"
                                  "  <label for=\"%s%s\">%s&nbsp;</label>\n",
                                  field, field, words[i], i, i == current ? "checked" : "", field, words[i],
                                  labels[i]);
}

// Slot 0 only keeps the index equal to the number; the radio loop starts at 1. The monitor field
// uses these labels too, so its form offers Yes and No where its display text reads On and Off.
const char *const kYesNoLabel[] = {"", "Yes", "No"};

// The last argument is the highest number offered and must lie inside the display table, as
// nothing here checks it. Slot 0 is left out, so the menu cannot post "no value".
void x_Select(ACGI_SB *sb, const char *field, const char *const *display, uint32_t last, uint32_t current)
{
    ACGI_SBAppendFormatString(sb, "<label><select id=\"%s\" name=\"%s\">\n", field, field);
    // If current is 0 no option is marked, and a browser then preselects the first one of a
    // single-choice menu.
    for (uint32_t i = 1; i <= last; ++i)
        ACGI_SBAppendFormatString(sb, "<option value='%u' %s>%s</option>\n", i, i == current ? "selected" : "",
                                  display[i]);
    ACGI_SBAppendString(sb, "</select></label>&nbsp;");
}
}  // namespace

uint32_t rfcvtEnabledXMLToI(const char *word) { return x_XMLToI(s_rfcvtEnabledXML, word); }
const char *rfcvtEnabledIToXML(uint32_t n) { return x_IToXML(s_rfcvtEnabledXML, n); }
const char *rfcvtEnabledIToDisplay(uint32_t n) { return x_IToDisplay(s_rfcvtEnabledDisplay, n); }
uint32_t rfcvtRuleActionXMLToI(const char *word) { return x_XMLToI(s_rfcvtRuleActionXML, word); }
const char *rfcvtRuleActionIToXML(uint32_t n) { return x_IToXML(s_rfcvtRuleActionXML, n); }
const char *rfcvtRuleActionIToDisplay(uint32_t n) { return x_IToDisplay(s_rfcvtRuleActionDisplay, n); }
uint32_t rfcvtMonitorXMLToI(const char *word) { return x_XMLToI(s_rfcvtMonitorXML, word); }
const char *rfcvtMonitorIToXML(uint32_t n) { return x_IToXML(s_rfcvtMonitorXML, n); }
const char *rfcvtMonitorIToDisplay(uint32_t n) { return x_IToDisplay(s_rfcvtMonitorDisplay, n); }
uint32_t rfcvtDenyActionXMLToI(const char *word) { return x_XMLToI(s_rfcvtDenyActionXML, word); }
const char *rfcvtDenyActionIToXML(uint32_t n) { return x_IToXML(s_rfcvtDenyActionXML, n); }
const char *rfcvtDenyActionIToDisplay(uint32_t n) { return x_IToDisplay(s_rfcvtDenyActionDisplay, n); }
uint32_t rfcvtAuditLevelXMLToI(const char *word) { return x_XMLToI(s_rfcvtAuditLevelXML, word); }
const char *rfcvtAuditLevelIToXML(uint32_t n) { return x_IToXML(s_rfcvtAuditLevelXML, n); }
const char *rfcvtAuditLevelIToDisplay(uint32_t n) { return x_IToDisplay(s_rfcvtAuditLevelDisplay, n); }
uint32_t rfcvtUrlExpTypeXMLToI(const char *word) { return x_XMLToI(s_rfcvtUrlExpTypeXML, word); }
const char *rfcvtUrlExpTypeIToXML(uint32_t n) { return x_IToXML(s_rfcvtUrlExpTypeXML, n); }
const char *rfcvtUrlExpTypeIToDisplay(uint32_t n) { return x_IToDisplay(s_rfcvtUrlExpTypeDisplay, n); }

// Two attributes are folded into one number by choosing which half of the table to search. REGEX
// with YES searches slots 1 to 2 and gives 2; REGEX with NO searches slots 3 to 4 and gives 4.
uint32_t rfcvtValExpTypeXMLToI(const char *type, const char *matchIfFound)
{
    // MATCHIFFOUND "YES" selects the "found" half, anything else (absent
    // too) the "not found" half.
    const int found = matchIfFound && strcmp(matchIfFound, "YES") == 0;
    // Without the split range the first hit would win, and every "not found" rule would be read
    // back as its "found" twin. An unknown or null type gives 0 in both halves.
    return found ? x_XMLToI(s_rfcvtValExpTypeXML, type, 1, 2) : x_XMLToI(s_rfcvtValExpTypeXML, type, 3, 4);
}
const char *rfcvtValExpTypeIToXML(uint32_t n) { return x_IToXML(s_rfcvtValExpTypeXML, n); }
const char *rfcvtValExpTypeMatchIfFoundIToXML(uint32_t n) { return x_IToXML(s_rfcvtValExpTypeMatchIfFoundXML, n); }
const char *rfcvtValExpTypeIToDisplay(uint32_t n) { return x_IToDisplay(s_rfcvtValExpTypeDisplay, n); }

uint32_t rfcvtFormatTypeXMLToI(const char *word) { return x_XMLToI(s_rfcvtFormatTypeXML, word); }
const char *rfcvtFormatTypeIToXML(uint32_t n) { return x_IToXML(s_rfcvtFormatTypeXML, n); }
const char *rfcvtFormatTypeIToDisplay(uint32_t n) { return x_IToDisplay(s_rfcvtFormatTypeDisplay, n); }
// The word search works on any of the tables, so here it runs over the display texts: "Double
// Encoding" gives 3, and "n/a" gives 0 as it sits in slot 0.
uint32_t rfcvtFormatTypeDisplayToI(const char *text) { return x_XMLToI(s_rfcvtFormatTypeDisplay, text); }
uint32_t rfcvtCheckQSandPBtooXMLToI(const char *word) { return x_XMLToI(s_rfcvtCheckQSandPBtooXML, word); }
const char *rfcvtCheckQSandPBtooIToXML(uint32_t n) { return x_IToXML(s_rfcvtCheckQSandPBtooXML, n); }
const char *rfcvtCheckQSandPBtooIToDisplay(uint32_t n) { return x_IToDisplay(s_rfcvtCheckQSandPBtooDisplay, n); }
// The results are the RF_RULEUPDATE numbers, so "Edit", "Insert" and "Create" give 1, 2 and 3. Any
// other text gives 0, which is none of them.
int rfcvtRuleUpdateDisplayToI(const char *text) { return static_cast<int>(x_XMLToI(s_rfcvtRuleUpdateDisplay, text)); }
uint32_t rfcvtFilterTypeXMLToI(const char *word) { return x_XMLToI(s_rfcvtFilterTypeXML, word); }
const char *rfcvtFilterTypeIToXML(uint32_t type) { return x_IToXML(s_rfcvtFilterTypeXML, type); }
// The argument is a display index, though its neighbours take a type, and both are plain uint32_t,
// so the compiler can't catch a mix-up. Passing type 3 (HTTPMETHOD) would return "Header", the
// name at display index 3.
const char *rfcvtFilterTypeIToDisplay(uint32_t displayIndex)
{
    return x_IToDisplay(s_rfcvtFilterTypeDisplayName, displayIndex);
}
const char *rfcvtFilterRuleNameIToXML(uint32_t type) { return x_IToXML(s_rfcvtFilterRuleNameXML, type); }
const char *rfcvtFilterStatsRuleGroupIToXML(uint32_t type) { return x_IToXML(s_rfcvtFilterStatsRuleGroupXML, type); }
uint32_t rfcvtFilterStatsRuleGroupXMLToI(const char *word) { return x_XMLToI(s_rfcvtFilterStatsRuleGroupXML, word); }
const char *rfcvtFilterStatsLearnedRuleGroupIToXML(uint32_t type)
{
    return x_IToXML(s_rfcvtFilterStatsLearnedRuleGroupXML, type);
}
uint32_t rfcvtFilterStatsLearnedRuleGroupXMLToI(const char *word)
{
    // "N/A" marks the filters that learn nothing; it names no group.
    if (word && strcmp(word, "N/A") == 0) return 0;
    // Without the test above, "N/A" would match slot 1 and come back as the super-IP type, because
    // this table repeats the placeholder beyond slot 0.
    return x_XMLToI(s_rfcvtFilterStatsLearnedRuleGroupXML, word);
}

int rfhtmEnabledOptions(uint32_t current, ACGI_SB *sb)
{
    x_Radios(sb, "enabled", s_rfcvtEnabledXML, kYesNoLabel, current);
    return 1;
}
int rfhtmCheckQSandPBtooOptions(uint32_t current, ACGI_SB *sb)
{
    x_Radios(sb, "checkqs", s_rfcvtCheckQSandPBtooXML, kYesNoLabel, current);
    return 1;
}
int rfhtmMonitorOptions(uint32_t current, ACGI_SB *sb)
{
    x_Radios(sb, "monitor", s_rfcvtMonitorXML, kYesNoLabel, current);
    return 1;
}

// Draws the choice of a rule's action from what the filter permits: a radio pair when both actions
// are possible, otherwise fixed text.
int rfhtmRuleActionOptions(const rfFilterT *filter, uint32_t current, ACGI_SB *sb)
{
    if (!filter->mayAllow || !filter->mayDeny) {
        // With one possible action there is nothing to choose, but the hidden field still posts
        // "ruleaction", so the form carries the same field in both cases. Allow is taken when
        // permitted, Deny otherwise.
        const uint32_t only = filter->mayAllow ? RF_ACTION_ALLOW : RF_ACTION_DENY;
        ACGI_SBAppendFormatString(sb, "%s<input type=hidden name=\"ruleaction\" value=\"%u\">",
                                  s_rfcvtRuleActionDisplay[only], only);
        return 1;
    }
    for (uint32_t i = 1; i <= 2; ++i)
        ACGI_SBAppendFormatString(sb,
                                  "<input type=radio id=\"ruleaction%s\" name=\"ruleaction\" value=\"%u\" %s>&nbsp;\n"
                                  "  <label for=\"ruleaction%s\">%s&nbsp;</label>\n",
                                  s_rfcvtRuleActionXML[i], i, i == current ? "checked" : "", s_rfcvtRuleActionXML[i],
                                  s_rfcvtRuleActionDisplay[i]);
    return 1;
}

int rfhtmDenyActionOptions(const rfFilterT *filter, ACGI_SB *sb)
{
    if (!filter->mayDeny) {
        // A filter that cannot deny posts 0, RF_DENYACTION_NONE, under the same field name as the
        // menu. This is the one way 0 leaves this control, as the menu starts at 1.
        ACGI_SBAppendFormatString(sb, "N/A<input type=hidden name=\"denyaction\" value=\"%d\">", RF_DENYACTION_NONE);
        return 1;
    }
    ACGI_SBAppendString(sb, "<label><select id=\"denyaction\" name=\"denyaction\">\n");
    for (int32_t i = 1; i <= RF_DENYACTION_MAX; ++i)
        ACGI_SBAppendFormatString(sb, "<option value=\"%d\" %s>%s</option>\n", i,
                                  i == filter->denyAction ? "selected" : "", s_rfcvtDenyActionDisplay[i]);
    ACGI_SBAppendString(sb, "</select></label>&nbsp;");
    return 1;
}

int rfhtmAuditLevelOptions(const rfFilterT *filter, ACGI_SB *sb)
{
    ACGI_SBAppendString(sb, "<label><select id=\"auditlevel\" name=\"auditlevel\">\n");
    // Indexed by audit level: Allow needs mayAllow, Deny needs mayDeny, Both needs the two
    // together, and None is offered regardless. A deny-only filter gives 0, 0, 1, 0, 1, so its
    // menu holds Deny and None. Slot 0 is unused, and the list must grow along with RF_AUDIT_MAX.
    const int offered[] = {0, filter->mayAllow != 0, filter->mayDeny != 0, filter->mayAllow && filter->mayDeny, 1};
    // A stored level that is not offered leaves no option selected; the posted numbers keep their
    // meaning because skipped levels are not renumbered.
    for (int32_t i = 1; i <= RF_AUDIT_MAX; ++i)
        if (offered[i])
            ACGI_SBAppendFormatString(sb, "<option value='%d' %s>%s</option>\n", i,
                                      i == filter->auditLevel ? "selected" : "", s_rfcvtAuditLevelDisplay[i]);
    ACGI_SBAppendString(sb, "</select></label>&nbsp;");
    return 1;
}

int rfhtmUrlExpTypeOptions(uint32_t current, ACGI_SB *sb)
{
    x_Select(sb, "urlexptype", s_rfcvtUrlExpTypeDisplay, RF_URLEXP_MAX, current);
    return 1;
}
int rfhtmValExpTypeOptions(uint32_t current, ACGI_SB *sb)
{
    x_Select(sb, "valexptype", s_rfcvtValExpTypeDisplay, RF_VALEXP_MAX, current);
    return 1;
}

// Lists the sites a copy can go to, leaving out the current one. With sites 1 to 3 and current 2
// it writes options 0, 1 and 3 and returns 3; a return of 0 means the menu is empty.
int rfhtmTargetSiteMenu(VezCtx *doc, uint32_t current, ACGI_SB *sb)
{
    int written = 0;
    ACGI_SBAppendString(sb, "<label><select id=\"target_site_id\" name=\"target_site_id\" >\n");
    // Id 0 stands for the undefined sites and is not reached by the loop below, which starts at 1.
    // It is offered only when it is not itself the source.
    if (current != 0) {
        ACGI_SBAppendString(sb, "<option value=\"0\">Undefined Sites</option>\n");
        ++written;
    }
    // The loop has no other end than the first id without a node, so it relies on site ids running
    // from 1 without gaps.
    for (uint32_t n = 1;; ++n) {
        VezNode *site = XMLCfg_GetSiteNodeByID(doc, static_cast<int32_t>(n));
        if (!site) break;
        // This skip has to come after the null test: the current site still takes up its number,
        // and the sites behind it must be reached.
        if (n == current) continue;
        ACGI_SB name;
        ACGI_SBInit(&name);
        (void)CGA_Site_GenName(site, &name);
        ACGI_SBAppendFormatString(sb, "<option value=\"%u\">%s</option>\n", n, encodeString(name.data));
        // The name buffer belongs to one round of the loop, and it is released only after its text
        // has been formatted into the menu.
        ACGI_SBFree(&name);
        ++written;
    }
    ACGI_SBAppendString(sb, "</select></label>&nbsp;");
    return written;
}

}  // namespace marlposta
