// The request-filter layer between the configuration document and the
// screens: one filter of one site read into a filter record with its rule
// records, and such a record (or one rule of it) written back, creating,
// ordering and removing the elements exactly as the cache server's filter
// reader expects them.  The document goes to the pending file in the
// screens, never here.  Every failure prints the error page and returns
// 0; the caller stops.
#include <cstdio>
#include <cstring>

#include "admin/cgi/acgi.h"
#include "config/admxmlcfg.h"
#include "memmgr/wxmm.h"
#include "vek.h"

namespace marlposta {

namespace {
// The fixed columns of one filter.
struct x_FilterRow {
    // Zero in the placeholder row at the top of kRows. In the other rows it is the number the
    // rfcvt converters turn into element names, and it also decides the order of the filters in
    // the document.
    uint32_t    type;
    const char *nameLabel;
    const char *valueLabel;
    // Each is 0 or 1 and is copied unchanged into the filter record. hasCatchAll has an effect in
    // this layer as well: it decides whether a catch-all rule is read or made up by default.
    uint32_t    hasCatchAll, mayAllow, mayDeny, hasLearned, hasValueExp, hasUrlExp;
};
// Row i describes display index i, because x_FilterTableInit copies row i into entry i. Rows must
// therefore stay in the order of the display indexes; moving one would give a screen the labels
// and type of another filter.
const x_FilterRow kRows[RF_DISPLAY_COUNT] = {
    {0, nullptr, nullptr, 0, 0, 0, 0, 0, 0},
    {RF_TYPE_SUPERIP, "Privileged IP", nullptr, 0, 1, 0, 0, 0, 0},
    {RF_TYPE_CLIENTIP, "IP Address", nullptr, 1, 1, 1, 0, 0, 1},
    {RF_TYPE_HEADERS, "Header Name", "Header Value", 0, 0, 1, 0, 1, 1},
    {RF_TYPE_HTTPMETHOD, "Method", nullptr, 1, 1, 1, 1, 0, 1},
    {RF_TYPE_URL, nullptr, nullptr, 1, 1, 1, 1, 0, 1},
    {RF_TYPE_QUERYSTRING, nullptr, nullptr, 0, 0, 1, 0, 1, 1},
    {RF_TYPE_FORMAT, "Format", nullptr, 0, 0, 1, 0, 0, 0},
};

// One record per filter for the whole request. rfFindFilter hands out pointers into this array, so
// the pointers stay good while rfFreeFilterTable empties what they point to.
rfFilterT s_filterArr[RF_DISPLAY_COUNT];

// Every rule record of the request, released together.
struct x_RuleBlock {
    // Callers hold the address of this member, so a rule is never freed by itself; it goes when
    // its block goes.
    rfRuleT      rule;
    x_RuleBlock *nextBlock;
};
// Head of the chain, newest block first. A rule is on it whether or not it ever joined a filter's
// list.
x_RuleBlock *s_ruleBlocks = nullptr;

const char kYes[] = "YES";
const char kNo[] = "NO";

// The result is always 0, so a caller can print and stop in one statement with return x_Fail(...).
int x_Fail(const char *message)
{
    ACGI_PrintTemplate<"CGA.Error.html">(message);
    return 0;
}

// A missing node reads as an empty tag, which lets x_Is and the ordering loops compare without a
// test of their own.
const char *x_Tag(const VezNode *n) { return n ? static_cast<const char *>(VezGetTagName(n)) : ""; }
int x_Is(const VezNode *n, const char *tag) { return n && strcmp(x_Tag(n), tag) == 0; }
// The records keep the pointer that comes back from here and make no copy.
const char *x_Attr(const VezNode *n, const char *name)
{
    return n ? static_cast<const char *>(VezGetAttribute(n, name)) : nullptr;
}
// The null name asks for an element of any name; the tag tests are left to the callers.
VezNode *x_FirstElement(const VezNode *n) { return VezGetFirstElementChild(n, nullptr); }
VezNode *x_NextElement(const VezNode *n) { return VezGetNextElementSibling(n, nullptr); }
VezNode *x_Child(const VezNode *parent, const char *tag)
{
    // Only direct children are searched, and the first match wins.
    for (VezNode *c = x_FirstElement(parent); c; c = x_NextElement(c))
        if (x_Is(c, tag)) return c;
    return nullptr;
}

// The child of that name, created and appended when there is none.
VezNode *x_FindOrAppend(VezCtx *doc, VezNode *parent, const char *tag)
{
    // An existing child is returned where it stands, but a new one goes to the end. The order in
    // which the writers call this therefore becomes the order of new elements.
    if (VezNode *c = x_Child(parent, tag)) return c;
    VezNode *c = VezCreateElement(doc, tag);
    // Failure to create and failure to attach both come back as null, so callers have one test to
    // make.
    if (!c || VezAppendChild(doc, parent, c) != 0) return nullptr;
    return c;
}

// For values taken from the rule record, which pass through VezSaveString first. Words from the
// converters and the YES and NO constants are set directly instead.
void x_Set(VezCtx *doc, VezNode *e, const char *name, const char *value)
{
    (void)VezSetAttribute(doc, e, name, VezSaveString(doc, value));
}

// The site's REQUEST_FILTERS and the filter's element, created where they
// belong when missing.
int x_EnsureFilterElement(VezCtx *doc, rfFilterT *f)
{
    // Repeated calls cost nothing once the element is known, so each writer may call this without
    // checking first.
    if (f->filterNode) return 1;
    if (!f->filtersNode) {
        if (!f->siteNode) return x_Fail("Missing site node");
        // Looked up again because writing another filter of the same site may have created
        // REQUEST_FILTERS since this record was read; without this a second one would be added.
        f->filtersNode = x_Child(f->siteNode, "REQUEST_FILTERS");
    }
    if (!f->filtersNode) {
        VezNode *e = VezCreateElement(doc, "REQUEST_FILTERS");
        // The new element goes behind the leading ALIAS and ERRORPAGES elements and in front of
        // whatever follows. With ALIAS, ALIAS, ERRORPAGES and then some other element, the loop
        // stops at that fourth one; if nothing else follows, the element is appended.
        VezNode *before = x_FirstElement(f->siteNode);
        while (before && (x_Is(before, "ALIAS") || x_Is(before, "ERRORPAGES"))) before = x_NextElement(before);
        if (before) {
            // The two library calls report in opposite ways: VezInsertBefore gives null on
            // failure, VezAppendChild gives a nonzero code. The same pair of tests recurs in the
            // rule writers below.
            if (!e || !VezInsertBefore(doc, f->siteNode, e, before))
                return x_Fail("Problem inserting request filters node");
        } else if (!e || VezAppendChild(doc, f->siteNode, e) != 0) {
            return x_Fail("Problem appending request filters node");
        }
        // Recorded only once the element is attached, so a failure leaves the record without a
        // node.
        f->filtersNode = e;
    }
    const char *tag = rfcvtFilterTypeIToXML(f->type);
    VezNode *e = VezCreateElement(doc, tag);
    // Filters stand in ascending order of type number. If types 1, 2 and 5 are present and 4 is
    // added, the loop passes 1 and 2, stops at 5 and inserts in front of it.
    VezNode *before = x_FirstElement(f->filtersNode);
    while (before && rfcvtFilterTypeXMLToI(x_Tag(before)) < f->type) before = x_NextElement(before);
    if (before) {
        if (!e || !VezInsertBefore(doc, f->filtersNode, e, before)) return x_Fail("Problem inserting filter node");
    } else if (!e || VezAppendChild(doc, f->filtersNode, e) != 0) {
        return x_Fail("Problem appending filter node");
    }
    f->filterNode = e;
    return 1;
}

int x_WriteCommonType(VezCtx *doc, rfFilterT *f)
{
    // This must come first, since it is what gives a new filter the node that RF_COMMON_TYPE is
    // hung on.
    if (!x_EnsureFilterElement(doc, f)) return 0;
    const char *audit = rfcvtAuditLevelIToXML(static_cast<uint32_t>(f->auditLevel));
    const char *enabled = rfcvtEnabledIToXML(f->enabled);
    // No deny action is written as the apology page, the one word that
    // the privileged-IP filter reads back as none.
    const char *deny = f->denyAction == RF_DENYACTION_NONE
                           ? rfcvtDenyActionIToXML(RF_DENYACTION_200)
                           : rfcvtDenyActionIToXML(static_cast<uint32_t>(f->denyAction));
    // The level is signed in the record but the converter takes an unsigned number, so a negative
    // value is refused by its sign as well as by a missing word. The deny action is treated the
    // same way.
    if (f->auditLevel < 0 || !audit) return x_Fail("Bad AUDITLEVEL value");
    if (!enabled) return x_Fail("Bad ENABLED value");
    if (f->denyAction < 0 || !deny) return x_Fail("Bad DENYACTION value");
    if (!f->filterNode) {
        char text[160];
        snprintf(text, sizeof text, "Missing parent %s element", rfcvtFilterTypeIToXML(f->type));
        return x_Fail(text);
    }
    // For a new filter this runs before any rule is attached, which puts RF_COMMON_TYPE ahead of
    // the rules.
    VezNode *common = x_FindOrAppend(doc, f->filterNode, "RF_COMMON_TYPE");
    if (!common) return x_Fail("Problem inserting child element");
    (void)VezSetAttribute(doc, common, "AUDITLEVEL", audit);
    (void)VezSetAttribute(doc, common, "ENABLED", enabled);
    (void)VezSetAttribute(doc, common, "DENYACTION", deny);
    return 1;
}

// ---------------------------------------------------------------------------
// Reading

int x_ReadUrlExp(VezNode *e, rfRuleT *r)
{
    // x_Is is false for a null node too, so an absent element and a wrong one give the same
    // refusal.
    if (!x_Is(e, "URLEXP")) return x_Fail("Can't locate URLEXP element");
    r->urlExp = x_Attr(e, "EXP");
    if (!r->urlExp) return x_Fail("Bad URL Expression value");
    // Zero from a converter means the word was not recognised. The readers depend on this
    // throughout, so no valid code may be zero.
    r->urlExpType = rfcvtUrlExpTypeXMLToI(x_Attr(e, "TYPE"));
    if (!r->urlExpType) return x_Fail("Bad URL Expression Type value");
    const char *ci = x_Attr(e, "ISCASEINSEN");
    // A missing attribute, or any word but YES, means that case matters.
    r->urlCaseInsensitive = ci && strcmp(ci, kYes) == 0;
    return 1;
}

int x_ReadValueExp(VezNode *e, rfRuleT *r)
{
    r->valueExp = x_Attr(e, "EXP");
    if (!r->valueExp) return x_Fail("Bad EXP value");
    // Two attributes, TYPE and MATCHIFFOUND, fold into one number here; x_WriteRuleBody splits the
    // number into the two words again.
    r->valueExpType = rfcvtValExpTypeXMLToI(x_Attr(e, "TYPE"), x_Attr(e, "MATCHIFFOUND"));
    if (!r->valueExpType) return x_Fail("Bad Expression TYPE value");
    const char *ci = x_Attr(e, "ISCASEINSEN");
    r->valueCaseInsensitive = ci && strcmp(ci, kYes) == 0;
    return 1;
}

// Fills the rule from its element (an ordinary rule or the catch-all).
int x_ReadRuleElement(VezNode *node, int isCatchAll, rfFilterT *f, rfRuleT *r)
{
    // The catch-all carries ACTION and MONITOR on its own element and has no RF_COMMON_RULE child.
    // It has no ENABLED word either, so it counts as enabled.
    if (isCatchAll) {
        if (!x_Is(node, "RF_CATCHALL_RULE")) return x_Fail("Can't locate catchall rule element");
        r->enabled = RF_ENABLED_YES;
        if (!(r->action = rfcvtRuleActionXMLToI(x_Attr(node, "ACTION")))) return x_Fail("Bad ACTION value");
        if (!(r->monitor = rfcvtMonitorXMLToI(x_Attr(node, "MONITOR")))) return x_Fail("Bad MONITOR value");
        // Set last, after every attribute has been accepted. A null node therefore means that the
        // record has no element in the document.
        r->node = node;
        return 1;
    }
    if (!x_Is(node, rfcvtFilterRuleNameIToXML(f->type)))
        return x_Fail("Can't locate specific request filtering rule element");
    // Children are read by position: RF_COMMON_RULE first, then the element special to the type,
    // then perhaps a URLEXP. An element out of place fails the read, which is why the writers take
    // care where they insert.
    VezNode *common = x_FirstElement(node);
    if (!common) return x_Fail("Required Common Rule element is missing");
    if (!x_Is(common, "RF_COMMON_RULE")) return x_Fail("Can't locate common rule element");
    if (!(r->enabled = rfcvtEnabledXMLToI(x_Attr(common, "ENABLED")))) return x_Fail("Bad ENABLED value");
    if (!(r->action = rfcvtRuleActionXMLToI(x_Attr(common, "ACTION")))) return x_Fail("Bad ACTION value");
    if (!(r->monitor = rfcvtMonitorXMLToI(x_Attr(common, "MONITOR")))) return x_Fail("Bad MONITOR value");
    VezNode *second = x_NextElement(common);
    // A format rule keeps its data in attributes of the rule element, so it alone may end after
    // RF_COMMON_RULE.
    if (f->type != RF_TYPE_FORMAT && !second) return x_Fail("Required request filter rule element is missing");
    VezNode *after = nullptr;   // where an optional URLEXP may stand
    switch (f->type) {
    case RF_TYPE_SUPERIP:
    case RF_TYPE_CLIENTIP:
        if (!x_Is(second, "IP")) return x_Fail("Can't locate IP element");
        if (!(r->name = x_Attr(second, "ADDR"))) return x_Fail("Bad IP ADDR value");
        // For the privileged-IP type the variable stays null, so nothing behind its IP element is
        // looked at.
        if (f->type == RF_TYPE_CLIENTIP) after = x_NextElement(second);
        break;
    case RF_TYPE_HTTPMETHOD:
        if (!x_Is(second, "HTTPMETHOD")) return x_Fail("Can't locate HTTPMETHOD element");
        if (!(r->name = x_Attr(second, "NAME"))) return x_Fail("Bad Method NAME value");
        after = x_NextElement(second);
        break;
    case RF_TYPE_URL:
        // Here the URL expression is the rule itself and so is required; the optional one read at
        // the end does not apply.
        if (!x_ReadUrlExp(second, r)) return 0;
        break;
    case RF_TYPE_HEADERS: {
        if (!x_Is(second, "HEADERNAME")) return x_Fail("Can't locate HEADERNAME element");
        if (!(r->name = x_Attr(second, "NAME"))) return x_Fail("Bad Header NAME value");
        // The header type needs three elements in a row, name, expression and optional URLEXP, so
        // the search for the last one starts behind HEADEREXP.
        VezNode *exp = x_NextElement(second);
        if (!x_Is(exp, "HEADEREXP")) return x_Fail("Unable to locate HEADEREXP element");
        if (!x_ReadValueExp(exp, r)) return 0;
        after = x_NextElement(exp);
        break;
    }
    case RF_TYPE_QUERYSTRING:
        if (!x_Is(second, "QUERYSTRINGEXP")) return x_Fail("Unable to locate QUERYSTRINGEXP element");
        if (!x_ReadValueExp(second, r)) return 0;
        after = x_NextElement(second);
        break;
    case RF_TYPE_FORMAT:
        // This replaces the name that rfxmlReadRule derived from the rule's number. The name is
        // the display text, and x_WriteRuleBody turns that text back into the stored word.
        r->name = rfcvtFormatTypeIToDisplay(rfcvtFormatTypeXMLToI(x_Attr(node, "TYPE")));
        if (!(r->checkQsAndPb = rfcvtCheckQSandPBtooXMLToI(x_Attr(node, "CHECK_QS_AND_PB"))))
            return x_Fail("Bad CHECK_QS_AND_PB value");
        break;
    default:
        break;
    }
    // Whatever follows the type's own element must be a URLEXP; anything else there is an error,
    // not skipped.
    if (after && !x_ReadUrlExp(after, r)) return 0;
    r->node = node;
    return 1;
}

// The catch-all counts in the total and in the deny and monitor figures, but not as a numbered or
// disabled rule. Three deny rules, one of them disabled, plus an allowing catch-all give
// ruleCountAll 4, ruleCount 3, disabledCount 1 and denyCount 3.
void x_CountRule(rfFilterT *f, const rfRuleT *r)
{
    ++f->ruleCountAll;
    if (!r->isCatchAll) {
        ++f->ruleCount;
        if (r->enabled == RF_ENABLED_NO) ++f->disabledCount;
    }
    if (r->action == RF_ACTION_DENY) ++f->denyCount;
    if (r->monitor == RF_MONITOR_ON) ++f->monitorCount;
}

int x_ReadFilterElement(rfFilterT *f)
{
    const char *ruleName = rfcvtFilterRuleNameIToXML(f->type);
    // The children may come in any order here, though ordinary rules join the list in document
    // order, and that order gives them their numbers.
    for (VezNode *c = x_FirstElement(f->filterNode); c; c = x_NextElement(c)) {
        if (x_Is(c, "RF_COMMON_TYPE")) {
            if (!(f->enabled = rfcvtEnabledXMLToI(x_Attr(c, "ENABLED")))) return x_Fail("Bad ENABLED value");
            if (!(f->denyAction = static_cast<int32_t>(rfcvtDenyActionXMLToI(x_Attr(c, "DENYACTION")))))
                return x_Fail("Bad DENYACTION value");
            if (!(f->auditLevel = static_cast<int32_t>(rfcvtAuditLevelXMLToI(x_Attr(c, "AUDITLEVEL")))))
                return x_Fail("Bad AUDITLEVEL value");
        } else if (x_Is(c, "RF_CATCHALL_RULE")) {
            // A filter type with no catch-all passes over such an element instead of failing on
            // it.
            if (!f->hasCatchAll) continue;
            rfRuleT *r = nullptr;
            if (!rfxmlReadRule(c, 1, f, &r)) return 0;
            x_CountRule(f, r);
            f->catchAll = r;
        } else if (x_Is(c, ruleName)) {
            rfRuleT *r = nullptr;
            if (!rfxmlReadRule(c, 0, f, &r)) return 0;
            // Counting must follow each read before the next one starts, because rfxmlReadRule
            // numbers a rule from ruleCount.
            x_CountRule(f, r);
            rfAppendRule(f, r);
        } else {
            // An element of another filter type's rule ends up here as well, since only this
            // type's rule name is accepted.
            return x_Fail("Unknown child element for request filter");
        }
    }
    // The deny action doubles as the sign that RF_COMMON_TYPE was seen: the record starts out
    // cleared, and reading that element either sets an action or fails.
    if (f->denyAction == RF_DENYACTION_NONE) return x_Fail("Cannot locate common type element");
    // The privileged-IP filter has no deny action, so the stored word is dropped. This has to come
    // after the test above, which would otherwise refuse each such filter.
    if (f->type == RF_TYPE_SUPERIP) f->denyAction = RF_DENYACTION_NONE;
    return 1;
}

// Gives a filter that has no element a usable record without touching the document. The elements
// come into being only when rfxmlWriteFilter is called for it.
void x_BuildDefaults(rfFilterT *f)
{
    const int privileged = f->type == RF_TYPE_SUPERIP;
    f->enabled = RF_ENABLED_NO;
    f->denyAction = privileged ? RF_DENYACTION_NONE : RF_DENYACTION_403;
    f->auditLevel = privileged ? RF_AUDIT_ALLOW : RF_AUDIT_DENY;
    if (f->type == RF_TYPE_FORMAT) {
        // The loop variable only sets how many rules are made. The number and name of each come
        // from ruleCount: the first rule gets 1, x_CountRule raises the count, the next gets 2.
        // Leaving out the count would give them all the same format.
        for (uint32_t t = RF_FORMAT_NULL_BYTE; t <= RF_FORMAT_MAX; ++t) {
            rfRuleT *r = nullptr;
            (void)rfxmlReadRule(nullptr, 0, f, &r);
            x_CountRule(f, r);
            rfAppendRule(f, r);
        }
    }
    // The catch-all is kept in its own field and never joins the rules list.
    if (f->hasCatchAll) {
        rfRuleT *r = nullptr;
        (void)rfxmlReadRule(nullptr, 1, f, &r);
        x_CountRule(f, r);
        f->catchAll = r;
    }
}

// Steps of a rule write that fill its element; the element is created
// (not attached) when the rule has none.
int x_WriteRuleBody(VezCtx *doc, rfRuleT *r)
{
    rfFilterT *f = r->filter;
    if (r->isCatchAll) {
        // Unlike an ordinary rule, a new catch-all is attached at once, at the end of the filter.
        // The filter's element must exist by now.
        VezNode *e = r->node ? r->node : x_FindOrAppend(doc, f->filterNode, "RF_CATCHALL_RULE");
        if (!e) return x_Fail("Problem inserting child element");
        const char *action = rfcvtRuleActionIToXML(r->action), *monitor = rfcvtMonitorIToXML(r->monitor);
        if (!action) return x_Fail("Bad ACTION value");
        if (!monitor) return x_Fail("Bad MONITOR value");
        (void)VezSetAttribute(doc, e, "ACTION", action);
        (void)VezSetAttribute(doc, e, "MONITOR", monitor);
        r->node = e;
        return 1;
    }
    // All three words are looked up and checked before the element is made, so a bad code leaves
    // no half-filled rule behind.
    const char *enabled = rfcvtEnabledIToXML(r->enabled), *action = rfcvtRuleActionIToXML(r->action),
               *monitor = rfcvtMonitorIToXML(r->monitor);
    if (!enabled) return x_Fail("Bad ENABLED value");
    if (!action) return x_Fail("Bad ACTION value");
    if (!monitor) return x_Fail("Bad MONITOR value");
    if (!r->node) {
        // The new element belongs to no parent yet. rfxmlWriteFilter attaches it through
        // x_AttachAtEnd, and for a single new rule the caller goes on to rfxmlInsertRule.
        r->node = VezCreateElement(doc, rfcvtFilterRuleNameIToXML(f->type));
        if (!r->node) return x_Fail("Missing rule node");
    }
    VezNode *common = x_Child(r->node, "RF_COMMON_RULE");
    if (!common) {
        common = VezCreateElement(doc, "RF_COMMON_RULE");
        // RF_COMMON_RULE has to be the first child, because x_ReadRuleElement takes the first
        // child for it. With other children present it goes in front of them.
        VezNode *first = x_FirstElement(r->node);
        if (!common || (first ? !VezInsertBefore(doc, r->node, common, first) : VezAppendChild(doc, r->node, common) != 0))
            return x_Fail("Problem inserting child element");
    }
    (void)VezSetAttribute(doc, common, "ENABLED", enabled);
    (void)VezSetAttribute(doc, common, "ACTION", action);
    (void)VezSetAttribute(doc, common, "MONITOR", monitor);

    const uint32_t t = f->type;
    if (t == RF_TYPE_SUPERIP || t == RF_TYPE_CLIENTIP) {
        if (!r->name || !*r->name) return x_Fail("Missing required IP address");
        wxanetAddr address{}, mask{};
        // Only the verdict is used; the parsed address and mask are dropped and the text is stored
        // as it was entered.
        if (!IsValidIPAddressMask(r->name, &address, &mask)) return x_Fail("Illegal IP format");
        VezNode *ip = x_FindOrAppend(doc, r->node, "IP");
        if (!ip) return x_Fail("Problem inserting child element");
        x_Set(doc, ip, "ADDR", r->name);
    } else if (t == RF_TYPE_HTTPMETHOD || t == RF_TYPE_HEADERS) {
        const int method = t == RF_TYPE_HTTPMETHOD;
        if (!r->name || !*r->name) return x_Fail(method ? "Missing required HTTP Method" : "Missing required Header name");
        VezNode *n = x_FindOrAppend(doc, r->node, method ? "HTTPMETHOD" : "HEADERNAME");
        if (!n) return x_Fail("Problem inserting child element");
        x_Set(doc, n, "NAME", r->name);
    }
    if (t == RF_TYPE_HEADERS || t == RF_TYPE_QUERYSTRING) {
        const char *tag = t == RF_TYPE_HEADERS ? "HEADEREXP" : "QUERYSTRINGEXP";
        if (!r->valueExp || !*r->valueExp) {
            if (VezNode *old = x_Child(r->node, tag); old && !VezRemoveChild(old))
                return x_Fail("Trouble removing value expression element");
            return x_Fail("Cannot have an empty expression");
        }
        // One type number yields both words, TYPE and MATCHIFFOUND, and both must exist before the
        // element is touched.
        const char *type = rfcvtValExpTypeIToXML(r->valueExpType);
        const char *found = rfcvtValExpTypeMatchIfFoundIToXML(r->valueExpType);
        if (!type || !found) return x_Fail("Bad Expression TYPE value");
        VezNode *v = x_Child(r->node, tag);
        if (!v) {
            // In front of a URL expression, as the schema orders them.
            v = VezCreateElement(doc, tag);
            VezNode *url = x_Child(r->node, "URLEXP");
            if (!v || (url ? !VezInsertBefore(doc, r->node, v, url) : VezAppendChild(doc, r->node, v) != 0))
                return x_Fail("Problem inserting child element");
        }
        x_Set(doc, v, "EXP", r->valueExp);
        (void)VezSetAttribute(doc, v, "TYPE", type);
        (void)VezSetAttribute(doc, v, "MATCHIFFOUND", found);
        (void)VezSetAttribute(doc, v, "ISCASEINSEN", r->valueCaseInsensitive ? kYes : kNo);
    }
    // The range relies on the numeric order of the type constants. It takes in client IP, headers,
    // method, URL and query string, the rows with hasUrlExp set; a new type numbered between them
    // would get a URL expression too.
    if (t >= RF_TYPE_CLIENTIP && t <= RF_TYPE_QUERYSTRING) {
        VezNode *u = x_Child(r->node, "URLEXP");
        if (r->urlExp && *r->urlExp) {
            const char *type = rfcvtUrlExpTypeIToXML(r->urlExpType);
            if (!type) return x_Fail("Bad URL Expression Type value");
            // Appended last, behind the type's own element, which is where the reader looks for an
            // optional URLEXP.
            if (!u && !(u = x_FindOrAppend(doc, r->node, "URLEXP"))) return x_Fail("Problem inserting child element");
            x_Set(doc, u, "EXP", r->urlExp);
            (void)VezSetAttribute(doc, u, "TYPE", type);
            (void)VezSetAttribute(doc, u, "ISCASEINSEN", r->urlCaseInsensitive ? kYes : kNo);
            (void)VezSetAttribute(doc, u, "MATCHALL_OVERRIDE", kNo);
        } else if (t == RF_TYPE_URL) {
            // Tested ahead of the removal below, so a URL rule with an empty expression is refused
            // and keeps the element it had. For the other types an empty expression means that the
            // element goes.
            return x_Fail("Missing required URL expression");
        } else if (u && !VezRemoveChild(u)) {
            return x_Fail("Trouble removing URLEXP element");
        }
    }
    if (t == RF_TYPE_FORMAT) {
        // A name that is no format's display name has no word to write: a
        // refusal, never an attribute without a value.
        const char *type = rfcvtFormatTypeIToXML(rfcvtFormatTypeDisplayToI(r->name));
        const char *check = rfcvtCheckQSandPBtooIToXML(r->checkQsAndPb);
        if (!type) return x_Fail("Bad format TYPE value");
        if (!check) return x_Fail("Bad CHECK_QS_AND_PB value");
        (void)VezSetAttribute(doc, r->node, "TYPE", type);
        (void)VezSetAttribute(doc, r->node, "CHECK_QS_AND_PB", check);
    }
    return 1;
}

// Attaches an element in front of the catch-all rule's, or at the end.
int x_AttachAtEnd(VezCtx *doc, rfRuleT *r)
{
    rfFilterT *f = r->filter;
    // The catch-all stays behind all other rules. While a new filter is being written it has no
    // node yet, so the rules are appended and the catch-all follows them.
    if (!r->isCatchAll && f->catchAll && f->catchAll->node) {
        if (!VezInsertBefore(doc, f->filterNode, r->node, f->catchAll->node))
            return x_Fail("Problem inserting rule in front of filter's catchall rule");
        return 1;
    }
    if (VezAppendChild(doc, f->filterNode, r->node) != 0) return x_Fail("Problem inserting rule at end of filter's list");
    return 1;
}
}  // namespace

// Clears every record and then puts back the fixed columns. It frees nothing: rule pointers in the
// old records are simply forgotten.
void x_FilterTableInit(void)
{
    for (uint32_t i = 0; i < RF_DISPLAY_COUNT; ++i) {
        rfFilterT &f = s_filterArr[i];
        // Clearing filterNode matters most, since that is what makes the next rfxmlReadFilter read
        // the document again.
        f = rfFilterT{};
        const x_FilterRow &row = kRows[i];
        f.displayIndex = i;
        f.type = row.type;
        f.nameLabel = row.nameLabel;
        f.valueLabel = row.valueLabel;
        f.hasCatchAll = row.hasCatchAll;
        f.mayAllow = row.mayAllow;
        f.mayDeny = row.mayDeny;
        f.hasLearned = row.hasLearned;
        f.hasValueExp = row.hasValueExp;
        f.hasUrlExp = row.hasUrlExp;
    }
}

// Every rule pointer handed out during the request is dead after this. The table is reset in the
// same call so that no filter record still points at a freed rule.
void rfFreeFilterTable(void)
{
    while (s_ruleBlocks) {
        // Taken before the block is freed, as the link lives inside it.
        x_RuleBlock *b = s_ruleBlocks->nextBlock;
        wxmmFreeF(s_ruleBlocks, WXMM_COMMENT);
        s_ruleBlocks = b;
    }
    rfstatsReleaseReply();
    x_FilterTableInit();
}

int rfFindFilter(uint32_t displayIndex, rfFilterT **filter)
{
    *filter = nullptr;
    // The placeholder row in front of the privileged-IP one is refused like any other unknown
    // index, and the caller's pointer is already null by then.
    if (displayIndex < RF_DISPLAY_SUPERIP || displayIndex > RF_DISPLAY_FORMAT) return x_Fail("Unknown filter type");
    *filter = &s_filterArr[displayIndex];
    return 1;
}

// Only links the rule at the tail. The counts are kept by x_CountRule, and the document is not
// changed.
void rfAppendRule(rfFilterT *filter, rfRuleT *rule)
{
    rule->next = nullptr;
    if (filter->rulesTail) filter->rulesTail->next = rule;
    else filter->rules = rule;
    filter->rulesTail = rule;
}

int rfxmlReadRule(VezNode *node, int isCatchAll, rfFilterT *filter, rfRuleT **rule)
{
    auto *b = static_cast<x_RuleBlock *>(
        wxmmMallocF(pDefaultCtx_wxmmg, wxmmRequestLen(sizeof(x_RuleBlock)), nullptr, WXMM_COMMENT));
    *b = x_RuleBlock{};
    // The block joins the chain before anything can be refused, so a rule whose element fails to
    // read is still released with the rest.
    b->nextBlock = s_ruleBlocks;
    s_ruleBlocks = b;
    rfRuleT *r = &b->rule;
    *rule = r;
    r->filter = filter;
    r->isCatchAll = isCatchAll ? 1 : 0;
    // The catch-all is number 0; an ordinary rule gets the next free number, so with four rules
    // counted the new one is 5.
    r->number = isCatchAll ? 0 : filter->ruleCount + 1;
    // From here on these are the defaults of a new rule. Reading an element overwrites them;
    // without one they stand.
    r->enabled = RF_ENABLED_YES;
    r->monitor = RF_MONITOR_OFF;
    r->action = filter->type == RF_TYPE_SUPERIP ? RF_ACTION_ALLOW : RF_ACTION_DENY;
    r->checkQsAndPb = filter->type == RF_TYPE_FORMAT ? RF_CHECKQS_YES : RF_CHECKQS_NO;
    // Takes the rule's own number as the format code, so the caller's count must be up to date.
    if (!isCatchAll && filter->type == RF_TYPE_FORMAT) r->name = rfcvtFormatTypeIToDisplay(static_cast<uint32_t>(r->number));
    // No element means a fresh rule with defaults and a null node, and this path cannot refuse.
    if (!node) return 1;
    return x_ReadRuleElement(node, isCatchAll, filter, r);
}

int rfxmlReadFilter(VezCtx *doc, uint32_t siteIndex, VezNode *site, rfFilterT *filter)
{
    // A record that already has its element is taken as read, so its rules are not added twice. To
    // read another site the table must first be emptied with rfFreeFilterTable.
    if (filter->filterNode) return 1;
    filter->siteIndex = siteIndex;
    filter->siteNode = site;
    filter->filtersNode = ACGI_GetSingleDescendantElementOfParent(doc, site, "REQUEST_FILTERS");
    filter->filterNode = filter->filtersNode ? x_Child(filter->filtersNode, rfcvtFilterTypeIToXML(filter->type)) : nullptr;
    if (filter->filterNode) return x_ReadFilterElement(filter);
    // Absence from the document is not an error; the screen gets the default record instead.
    x_BuildDefaults(filter);
    return 1;
}

int rfxmlWriteFilter(VezCtx *doc, rfFilterT *filter)
{
    // Must be noted before x_WriteCommonType, which creates the element and so would make every
    // filter look as if it had existed.
    const int existed = filter->filterNode != nullptr;
    if (!x_WriteCommonType(doc, filter)) return 0;
    // The rules of an existing filter already have their elements, so only the common settings are
    // written.
    if (existed) return 1;
    for (rfRuleT *r = filter->rules; r; r = r->next) {
        // Learned rules stay out of the document when the filter is first written.
        if (r->learned) continue;
        if (!x_WriteRuleBody(doc, r) || !x_AttachAtEnd(doc, r)) return 0;
    }
    // Written last so that it ends up behind the rules. The filter has its element by now, so
    // rfxmlWriteRule does not call back into this function.
    return filter->catchAll ? rfxmlWriteRule(doc, filter->catchAll) : 1;
}

int rfxmlWriteRule(VezCtx *doc, rfRuleT *rule)
{
    // The first write to a default filter puts the whole filter in the document, default rules
    // included, so that the rule has a parent to go into.
    if (!rule->filter->filterNode && !rfxmlWriteFilter(doc, rule->filter)) return 0;
    // Updates the element in place when there is one. A new ordinary rule is left unattached until
    // rfxmlInsertRule places it.
    return x_WriteRuleBody(doc, rule);
}

// Places an element that rfxmlWriteRule has already made. Only the document changes; the rules
// list and the numbers in the records stay as they were.
int rfxmlInsertRule(VezCtx *doc, rfRuleT *relative, int above, rfRuleT *rule)
{
    rfFilterT *f = rule->filter;
    if (!f->filterNode && !rfxmlWriteFilter(doc, f)) return 0;
    if (above) {
        if (!relative || !relative->node) return x_Fail("Missing relative rule for insertion point");
        if (!VezInsertBefore(doc, f->filterNode, rule->node, relative->node))
            return x_Fail("Problem inserting rule in front of selected rule");
        return 1;
    }
    // Below a rule means in front of its successor. With rules A, B and C, below A goes in front
    // of B; below C, or with no relative rule, it goes to the end but ahead of the catch-all.
    if (relative && relative->next && relative->next->node) {
        if (!VezInsertBefore(doc, f->filterNode, rule->node, relative->next->node))
            return x_Fail("Problem inserting rule in front of selected rule");
        return 1;
    }
    return x_AttachAtEnd(doc, rule);
}

int rfxmlDeleteRule(VezCtx *doc, rfRuleT *rule)
{
    // A rule of a default filter has no element yet. Writing the filter first gives it one, and
    // the other default rules then remain in the document.
    if (!rule->filter->filterNode && !rfxmlWriteFilter(doc, rule->filter)) return 0;
    if (!rule->node) return x_Fail("Rule doesn't exist in config file");
    if (!VezRemoveChild(rule->node)) return x_Fail("Rule doesn't exist in config file");
    // The record stays in the filter's list and counts; the null node shows that it is no longer
    // in the document.
    rule->node = nullptr;
    return 1;
}

int rfxmlDeleteFilter(VezCtx *doc, rfFilterT *filter)
{
    // A filter that exists only as defaults gets an empty element first, so there is something to
    // remove and the call succeeds. A REQUEST_FILTERS made on the way stays.
    if (!filter->filterNode && !x_EnsureFilterElement(doc, filter)) return 0;
    VezNode *gone = VezRemoveChild(filter->filterNode);
    filter->filterNode = nullptr;
    if (!gone) return x_Fail("Problem removing existing request filter information");
    return 1;
}

}  // namespace marlposta
