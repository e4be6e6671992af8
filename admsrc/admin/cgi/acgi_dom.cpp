// Document helpers of the configuration screens: look-ups by tag name,
// fresh identifiers, insertion in the schema's order, duplicate caching
// rules and wallet locations.
#include "admin/cgi/acgi.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

#include "memmgr/wxmm.h"
#include "vek.h"

namespace marlposta {

namespace {
enum : size_t { kRuleTextRoom = 5000, kIdRoom = 64 };

const char *x_Tag(const VezNode *n) { return static_cast<const char *>(VezGetTagName(n)); }

// The key of a caching rule: its text from "CANOUTPUTESI" on.
void x_RuleKey(VezNode *rule, char *out, size_t size)
{
    out[0] = '\0';
    (void)VezPrintBuffer(out, size - 2, rule, 2, 0);
    out[size - 1] = '\0';
    if (const char *p = strstr(out, "CANOUTPUTESI")) memmove(out, p, strlen(p) + 1);
}

VezNode *x_Insert(VezCtx *doc, VezNode *parent, VezNode *element, int count, va_list ap, int anyDepth)
{
    const char *tag = x_Tag(element);
    VezNode *same = anyDepth ? nullptr : ACGI_GetLastChildByNameOfParent(doc, parent, tag);
    if (anyDepth) {
        VezList *list = nullptr;
        const uint32_t n = ACGI_GetList(doc, parent, tag, &list);
        if (n) same = VezGetChildNode(list, n - 1);
    }
    if (same) {
        VezNode *next = VezGetNextSibling(same);
        if (next) return VezInsertBefore(doc, parent, element, next);
        return VezAppendChild(doc, parent, element) == 0 ? element : nullptr;
    }
    for (int i = 0; i < count; ++i) {
        const char *name = va_arg(ap, const char *);
        VezNode *before = nullptr;
        if (anyDepth) {
            VezList *list = nullptr;
            if (ACGI_GetList(doc, parent, name, &list)) before = VezGetChildNode(list, 0);
        } else {
            before = ACGI_GetFirstChildByNameOfParent(doc, parent, name);
        }
        if (before) return VezInsertBefore(doc, parent, element, before);
    }
    return VezAppendChild(doc, parent, element) == 0 ? element : nullptr;
}

// The wallet checks shared by the wallet edits.
int x_WalletCheck(const char *path, int check)
{
    if (!check) return ACGI_WalletDone;
    if (path && *path) return CheckIfFileExists(path) ? ACGI_WalletDone : ACGI_WalletNoPath;
    return CheckIfFileExists(GetDefaultWalletLocation()) ? ACGI_WalletDone : ACGI_WalletNoDefault;
}
}  // namespace

uint32_t ACGI_GetList(VezCtx *doc, VezNode *start, const char *tag, VezList **list)
{
    *list = VezGetElementsByTagName(doc, start ? start : VezGetDocumentElement(doc), tag);
    return *list ? VezNumChildNodes(*list) : 0;
}

VezNode *ACGI_GetSingleDescendantElement(VezCtx *doc, const char *tag)
{
    VezList *list = nullptr;
    return ACGI_GetList(doc, nullptr, tag, &list) ? VezGetChildNode(list, 0) : nullptr;
}

VezNode *ACGI_GetSingleDescendantElementOfParent(VezCtx *doc, VezNode *parent, const char *tag)
{
    if (!parent) return nullptr;
    VezList *list = nullptr;
    return ACGI_GetList(doc, parent, tag, &list) ? VezGetChildNode(list, 0) : nullptr;
}

VezNode *ACGI_GetFirstChildByNameOfParent(VezCtx *doc, VezNode *parent, const char *tag)
{
    if (!parent) return nullptr;
    VezList *list = nullptr;
    const uint32_t n = ACGI_GetList(doc, parent, tag, &list);
    for (uint32_t i = 0; i < n; ++i)
        if (VezNode *e = VezGetChildNode(list, i); VezGetParentNode(e) == parent) return e;
    return nullptr;
}

VezNode *ACGI_GetLastChildByNameOfParent(VezCtx *doc, VezNode *parent, const char *tag)
{
    if (!parent) return nullptr;
    VezList *list = nullptr;
    for (uint32_t i = ACGI_GetList(doc, parent, tag, &list); i > 0; --i)
        if (VezNode *e = VezGetChildNode(list, i - 1); VezGetParentNode(e) == parent) return e;
    return nullptr;
}

VezNode *ACGI_GetRequiredFirstChildByNameOfParent(VezCtx *doc, VezNode *parent, const char *tag)
{
    VezNode *e = ACGI_GetFirstChildByNameOfParent(doc, parent, tag);
    if (e) return e;
    ACGI_SB sb;
    ACGI_SBInit(&sb);
    ACGI_SBAppendFormatString(&sb, "Missing required child element %s of element %s in configuration file", tag,
                              parent ? x_Tag(parent) : "");
    ACGI_PrintTemplate<"CGA.Error-NoClose.html">(encodeString(sb.data));
    ACGI_SBFree(&sb);
    return nullptr;
}

VezNode *ACGI_SearchListWithID(VezList *list, const char *attribute, const char *value)
{
    const uint32_t n = list ? VezNumChildNodes(list) : 0;
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *e = VezGetChildNode(list, i);
        const char *v = static_cast<const char *>(VezGetAttribute(e, attribute));
        if (v && value && strcmp(v, value) == 0) return e;
    }
    return nullptr;
}

char *ACGI_GenerateNewID(VezCtx *doc, VezNode *scope, const char *element, const char *attribute, const char *prefix)
{
    VezList *list = nullptr;
    const uint32_t n = ACGI_GetList(doc, scope, element, &list);
    const size_t plen = strlen(prefix);
    int id = 0;
    for (int again = 1; again;) {
        again = 0;
        for (uint32_t i = 0; i < n && !again; ++i) {
            const char *v = static_cast<const char *>(VezGetAttribute(VezGetChildNode(list, i), attribute));
            // The prefix literally, a full stop, then a decimal number.
            if (!v || strncmp(v, prefix, plen) != 0 || v[plen] != '.') continue;
            int number = 0;
            if (sscanf(v + plen + 1, "%d", &number) == 1 && number == id) {
                ++id;
                again = 1;
            }
        }
    }
    const size_t size = plen + kIdRoom;
    char *out = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(size), nullptr, WXMM_COMMENT));
    snprintf(out, size, "%s.%d", prefix, id);
    return out;
}

VezNode *ACGI_InsertAfterChildOfSameName(VezCtx *doc, VezNode *parent, VezNode *element, int count, ...)
{
    va_list ap;
    va_start(ap, count);
    VezNode *r = x_Insert(doc, parent, element, count, ap, 0);
    va_end(ap);
    return r;
}

VezNode *ACGI_InsertAfterNodesOfSameName(VezCtx *doc, VezNode *parent, VezNode *element, int count, ...)
{
    va_list ap;
    va_start(ap, count);
    VezNode *r = x_Insert(doc, parent, element, count, ap, 1);
    va_end(ap);
    return r;
}

int ACGI_RemoveAllNamedChildren(VezCtx *doc, VezNode *element, const char *tag)
{
    VezList *list = nullptr;
    const uint32_t n = ACGI_GetList(doc, element, tag, &list);
    // The list is a snapshot: collect first, then detach.
    int removed = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (VezRemoveChild(VezGetChildNode(list, i))) ++removed;
    return removed;
}

int isDuplicateRule(VezCtx *doc, VezNode *rule, VezNode *scope)
{
    static char key[kRuleTextRoom], other[kRuleTextRoom];
    x_RuleKey(rule, key, sizeof key);
    VezList *list = nullptr;
    const uint32_t n = ACGI_GetList(doc, scope, "CACHEABILITYRULE", &list);
    int same = 0;
    for (uint32_t i = 0; i < n; ++i) {
        x_RuleKey(VezGetChildNode(list, i), other, sizeof other);
        if (strcmp(key, other) == 0) ++same;
    }
    return same >= 2;
}

int GetWalletLocation_x(VezNode *wallet, const char **text)
{
    VezNode *child = VezGetFirstChild(wallet);
    *text = child ? static_cast<const char *>(VezGetNodeValue(child)) : nullptr;
    return child != nullptr;
}

int CheckIfFileExists(const char *path) { return path && access(path, R_OK) == 0; }

int ModifyWalletLocation_x(VezCtx *doc, VezNode *wallet, const char *path, int check)
{
    (void)doc;
    if (const int c = x_WalletCheck(path, check)) return c;
    VezNode *child = VezGetFirstChild(wallet);
    if (!child) return ACGI_WalletNotChanged;
    VezSetNodeValue(child, path ? path : "");
    return ACGI_WalletDone;
}

int AddPortWalletLocation_x(VezCtx *doc, VezNode *listen, const char *path, int check)
{
    if (const int c = x_WalletCheck(path, check)) return c;
    VezNode *w = VezCreateElement(doc, "WALLET");
    VezNode *t = VezCreateTextNode(doc, path ? path : "");
    if (!w || !t || VezAppendChild(doc, w, t) != 0 || VezAppendChild(doc, listen, w) != 0)
        return ACGI_WalletNotChanged;
    return ACGI_WalletDone;
}

int RemoveWalletLocation_x(VezCtx *doc, VezNode *wallet, int check)
{
    (void)doc;
    if (check && !CheckIfFileExists(GetDefaultWalletLocation())) return 1;
    return VezRemoveChild(wallet) ? 0 : 2;
}

}  // namespace marlposta
