// The overview pages of the rule associations: for one kind of policy
// each, which caching rules carry it, as the cache server reads them, with
// the button that opens the association window.  They only read the
// document.
#include "admin/cgi/acgi.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "memmgr/wxmm.h"
#include "vek.h"

namespace marlposta {

namespace {
constexpr auto x_Attr = &CGA_RuleAttr;
constexpr auto x_Is = &CGA_RuleAttrIs;
constexpr auto x_Html = &CGA_RuleHtml;
enum : int32_t { kQuickHashRoom = 32, kQuickHashSegment = 4096 };

char *x_Copy(wxmmCtx *pool, const char *text)
{
    const size_t n = strlen(text);
    char *c = static_cast<char *>(wxmmMallocF(pool, wxmmRequestLen(uint64_t{n} + 1), nullptr, WXMM_COMMENT));
    if (c) memcpy(c, text, n + 1);
    return c;
}

// Appends the rule's display name and "<br>": 1, or 0 after the page the
// name's builder printed.
int x_AddName(VezCtx *doc, VezNode *rule, ACGI_SB *name, ACGI_SB *list)
{
    if (!GetSelectorStringOfRule(doc, rule, name)) return 0;
    ACGI_SBAppendString(list, x_Html(name->data));
    ACGI_SBAppendString(list, "<br>");
    return 1;
}

// The rules whose attribute is "YES" (with carried set) or is not "NO"
// (carried clear: the attribute's default applies the policy), as a list
// of names.
int x_RulesWith(VezCtx *doc, const char *attribute, ACGI_SB *list, int carried = 1)
{
    VezList *rules = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "CACHEABILITYRULE", &rules);
    ACGI_SB name;
    ACGI_SBInit(&name);
    int ok = 1;
    for (uint32_t i = 0; ok && i < n; ++i) {
        VezNode *rule = VezGetChildNode(rules, i);
        if (carried ? x_Is(rule, attribute, "YES") : !x_Is(rule, attribute, "NO")) ok = x_AddName(doc, rule, &name, list);
    }
    ACGI_SBFree(&name);
    return ok;
}
// Whether an HTTPCODE of the rule before this one names the code: a rule
// that caches a code twice is listed once under it.
int x_CodeSeen(VezNode *first, VezNode *here, const char *code)
{
    for (VezNode *e = first; e; e = VezGetNextElementSibling(e, "HTTPERRORCACHINGRULE"))
        for (VezNode *c = VezGetFirstElementChild(e, "HTTPCODE"); c; c = VezGetNextElementSibling(c, "HTTPCODE")) {
            if (c == here) return 0;
            if (x_Is(c, "NUM", code)) return 1;
        }
    return 0;
}
}  // namespace

int QuickHash_Init(QuickHash *table, int32_t room)
{
    memset(table, 0, sizeof *table);
    if (room < 1) room = 1;
    table->pool = wxmmCreatePoolCtxF(wxmmUsageTemporary, kQuickHashSegment, nullptr, WXMM_COMMENT);
    if (!table->pool) return 0;
    table->entries = static_cast<QuickHashEntry *>(
        wxmmMallocF(table->pool, wxmmRequestLen(uint64_t{sizeof(QuickHashEntry)} * static_cast<uint64_t>(room)), nullptr,
                    WXMM_COMMENT));
    if (!table->entries) {
        QuickHash_Free(table);
        return 0;
    }
    table->capacity = room;
    return 1;
}

int QuickHash_Add(QuickHash *table, const char *key, const char *value)
{
    QuickHashEntry *e = nullptr;
    for (int32_t i = 0; i < table->size && !e; ++i)
        if (strcmp(table->entries[i].key, key) == 0) e = &table->entries[i];
    if (!e) {
        if (table->size == table->capacity) {
            const int32_t room = table->capacity * 2;
            auto *grown = static_cast<QuickHashEntry *>(
                wxmmMallocF(table->pool, wxmmRequestLen(uint64_t{sizeof(QuickHashEntry)} * static_cast<uint64_t>(room)),
                            nullptr, WXMM_COMMENT));
            if (!grown) return 0;
            memcpy(grown, table->entries, sizeof(QuickHashEntry) * static_cast<size_t>(table->size));
            table->entries = grown;
            table->capacity = room;
        }
        e = &table->entries[table->size];
        e->key = x_Copy(table->pool, key);
        e->values = nullptr;
        if (!e->key) return 0;
        ++table->size;
    }
    auto *v = static_cast<QuickHashValue *>(wxmmMallocF(table->pool, wxmmRequestLen(sizeof(QuickHashValue)), nullptr,
                                                        WXMM_COMMENT));
    if (!v || !(v->value = x_Copy(table->pool, value))) return 0;
    v->next = e->values;
    e->values = v;
    return 1;
}

int32_t QuickHash_GetSize(const QuickHash *table) { return table->size; }

QuickHashEntry *QuickHash_FindEntryByIndex(QuickHash *table, int32_t position)
{
    return position >= 0 && position < table->size ? &table->entries[position] : nullptr;
}

void QuickHash_Free(QuickHash *table)
{
    if (table->pool) wxmmFreeCtxF(table->pool, 0, WXMM_COMMENT);
    memset(table, 0, sizeof *table);
}

int CGA_Site_CacheRules_Compression_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    ACGI_SB list, row;
    ACGI_SBInit(&list);
    ACGI_SBInit(&row);
    // A rule compresses unless it says "NO": the default compresses, as
    // the rule list shows and the cache server applies it.
    const int ok = x_RulesWith(doc, "COMPRESS", &list, 0);
    if (ok) {
        ACGI_SBAppendTemplate<"CGA.Site.CacheRules.Compression_Row.html">(&row, list.length ? list.data : "&nbsp");
        ACGI_PrintTemplate<"CGA.Site.CacheRules.Compression.html">(row.data);
    }
    ACGI_SBFree(&list);
    ACGI_SBFree(&row);
    return ok;
}

int CGA_Site_CacheRules_ESI_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    ACGI_SB list;
    ACGI_SBInit(&list);
    const int ok = x_RulesWith(doc, "CANOUTPUTESI", &list);
    if (ok)
        ACGI_PrintTemplate<"CGA.Site.CacheRules.ESI.html">(
            list.length ? "Marlpost will be permitted to output ESI content for objects matching the following selectors:"
                        : "Tavrin Marlpost will not be permitted to output ESI content for any objects.",
            list.data);
    ACGI_SBFree(&list);
    return ok;
}

int CGA_Site_CacheRules_SSLONLY_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    ACGI_SB list;
    ACGI_SBInit(&list);
    const int ok = x_RulesWith(doc, "SSLONLY", &list);
    if (ok)
        ACGI_PrintTemplate<"CGA.Site.CacheRules.SSLONLY.html">(
            list.length ? "The following objects are restricted to HTTPS connections only:"
                        : "No objects are restricted to HTTPS connections only.",
            list.data);
    ACGI_SBFree(&list);
    return ok;
}

// Every code a rule caches lists the rule, whichever of its
// HTTPERRORCACHINGRULE elements names it: the page shows what the cache
// server would do with each.
int CGA_Site_CacheRules_HTTPErrorCaching_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    QuickHash table;
    if (!QuickHash_Init(&table, kQuickHashRoom)) {
        ACGI_PrintTemplate<"CGA.Error-NoClose.html">("Error creating hash table for http error caching rules");
        return 0;
    }
    VezList *rules = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "CACHEABILITYRULE", &rules);
    ACGI_SB name, rows, list;
    for (ACGI_SB *s : {&name, &rows, &list}) ACGI_SBInit(s);
    int ok = 1;
    for (uint32_t i = 0; ok && i < n; ++i) {
        VezNode *rule = VezGetChildNode(rules, i);
        VezNode *e = VezGetFirstElementChild(rule, "HTTPERRORCACHINGRULE");
        if (!e) continue;
        if (!GetSelectorStringOfRule(doc, rule, &name)) {
            ok = 0;
            break;
        }
        for (VezNode *first = e; ok && e; e = VezGetNextElementSibling(e, "HTTPERRORCACHINGRULE"))
            for (VezNode *c = VezGetFirstElementChild(e, "HTTPCODE"); ok && c; c = VezGetNextElementSibling(c, "HTTPCODE"))
                if (const char *code = x_Attr(c, "NUM");
                    code && !x_CodeSeen(first, c, code) && !QuickHash_Add(&table, code, name.data)) {
                    ACGI_PrintTemplate<"CGA.Error-NoClose.html">("Error creating hash table for http error caching rules");
                    ok = 0;
                }
    }
    for (int32_t i = 0; ok && i < QuickHash_GetSize(&table); ++i) {
        QuickHashEntry *entry = QuickHash_FindEntryByIndex(&table, i);
        ACGI_SBResetString(&list);
        for (QuickHashValue *v = entry->values; v; v = v->next) {
            ACGI_SBAppendString(&list, x_Html(v->value));
            ACGI_SBAppendString(&list, "<br>");
        }
        const char *code = x_Html(entry->key);
        ACGI_SBAppendTemplate<"CGA.Site.CacheRules.HTTPErrorCaching_Row.html">(&rows, code, code, list.data, code, code);
    }
    if (ok) ACGI_PrintTemplate<"CGA.Site.CacheRules.HTTPErrorCaching.html">(rows.data);
    for (ACGI_SB *s : {&name, &rows, &list}) ACGI_SBFree(s);
    QuickHash_Free(&table);
    return ok;
}

// A rule is listed under each of the five headers it varies on; header
// names compare without case, as HTTP compares them and as the cache
// server matches them.
int CGA_Site_CacheRules_MVHeaders_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezList *rules = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "CACHEABILITYRULE", &rules);
    ACGI_SB name, lists[5];
    ACGI_SBInit(&name);
    for (ACGI_SB &l : lists) ACGI_SBInit(&l);
    int ok = 1;
    for (uint32_t i = 0; ok && i < n; ++i) {
        VezNode *rule = VezGetChildNode(rules, i);
        VezNode *e = VezGetFirstElementChild(rule, "MULTIVERSIONHEADERSRULE");
        if (!e || VezGetNextElementSibling(e, "MULTIVERSIONHEADERSRULE")) continue;
        int named[5] = {0, 0, 0, 0, 0}, any = 0;
        for (VezNode *h = VezGetFirstElementChild(e, "HTTPHEADER"); h; h = VezGetNextElementSibling(h, "HTTPHEADER"))
            for (int k = 0; k < 5; ++k)
                if (const char *v = x_Attr(h, "NAME"); v && strcasecmp(v, kCGA_MVHeaderNames[k]) == 0) named[k] = any = 1;
        if (!any) continue;
        if (!GetSelectorStringOfRule(doc, rule, &name)) {
            ok = 0;
            break;
        }
        for (int k = 0; k < 5; ++k)
            if (named[k]) {
                ACGI_SBAppendString(&lists[k], x_Html(name.data));
                ACGI_SBAppendString(&lists[k], "<br>");
            }
    }
    const auto shown = [&lists](int k) { return lists[k].length ? static_cast<const char *>(lists[k].data) : "&nbsp;"; };
    // The first header some rule varies on is the one chosen; with none in
    // use no row is, so the page claims no association.
    int first = -1;
    for (int k = 0; k < 5 && first < 0; ++k)
        if (lists[k].length) first = k;
    const auto mark = [first](int k) { return k == first ? " checked" : ""; };
    if (ok)
        ACGI_PrintTemplate<"CGA.Site.CacheRules.MVHeaders.html">(mark(0), shown(0), mark(1), shown(1), mark(2), shown(2),
                                                                  mark(3), shown(3), mark(4), shown(4));
    ACGI_SBFree(&name);
    for (ACGI_SB &l : lists) ACGI_SBFree(&l);
    return ok;
}

// One row per PARSEHREFS value: a rule whose element says "NO" keeps its
// URLs as they are and is listed under "NO", not under "YES".
int CGA_Site_CacheRules_PersonalizedPages_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)pairs;
    (void)count;
    VezList *rules = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, "CACHEABILITYRULE", &rules);
    static const char *const kValues[] = {"YES", "NO"};
    ACGI_SB name, rows, lists[2];
    ACGI_SBInit(&name);
    ACGI_SBInit(&rows);
    for (ACGI_SB &l : lists) ACGI_SBInit(&l);
    int ok = 1;
    for (uint32_t i = 0; ok && i < n; ++i) {
        VezNode *rule = VezGetChildNode(rules, i);
        const char *value = CGA_ParseHrefsOfRule(rule);
        for (int k = 0; ok && k < 2; ++k)
            if (strcmp(value, kValues[k]) == 0) ok = x_AddName(doc, rule, &name, &lists[k]);
    }
    // The first value a rule takes is the one chosen; with none no row is.
    const int first = lists[0].length ? 0 : lists[1].length ? 1 : -1;
    for (int k = 0; ok && k < 2; ++k)
        ACGI_SBAppendTemplate<"CGA.Site.CacheRules.PersonalizedPages_Row.html">(
            &rows, kValues[k], kValues[k], k == first ? "checked" : "", lists[k].length ? lists[k].data : "&nbsp",
            kValues[k], kValues[k]);
    if (ok) ACGI_PrintTemplate<"CGA.Site.CacheRules.PersonalizedPages.html">(rows.data);
    ACGI_SBFree(&name);
    ACGI_SBFree(&rows);
    for (ACGI_SB &l : lists) ACGI_SBFree(&l);
    return ok;
}

}  // namespace marlposta
