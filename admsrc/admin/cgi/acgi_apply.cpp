// Apply and cancel of the pending configuration, the classification of a
// pending change as dynamic or needing a restart, the running cache
// server's reread, and the restart decisions the status pages show.
#include "admin/cgi/acgi.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "admin/server/wxad.h"
#include "admin/server/wxadshm.h"
#include "config/admcfg.h"
#include "config/admxmlcfg.h"
#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "utl/admxml.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
enum : uint32_t { kElementNode = 1, kTextNode = 3, kCDataNode = 4, kCommentNode = 8, kPINode = 7 };
enum : size_t { kPathRoom = 4096 };
const char kDeclaration[] = "<?xml version=\"1.0\" encoding='UTF-8'?>\n";
const char kUnresolvedListener[] = "A listener address of this cache is neither a numeric address, ANY, nor a host "
                                   "name that resolves: see the event log.";

const char kStatsQuery[] =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE MQSTATS SYSTEM \"internal:///mqstats.dtd\">\n"
    "<MQSTATS DTD_VERSION=\"1.0\"><GROUP NAME=\"CLUSTERS\"><ENTRY NAME=\"CONFIG_CHECKSUM\"/></GROUP>"
    "<GROUP NAME=\"101\"><ENTRY NAME=\"CACHE_START_TIME\"/><ENTRY NAME=\"LAST_MODIFIED_TIME\"/></GROUP></MQSTATS>";

const char *x_Tag(const VezNode *n) { return static_cast<const char *>(VezGetTagName(n)); }
const char *x_Attr(const VezNode *e, const char *name)
{
    return e ? static_cast<const char *>(VezGetAttribute(e, name)) : nullptr;
}

// The segment's status word, when this process has the segment.
wxadshmSegment *x_Segment(void) { return wxadshmId() >= 0 ? swxadshmGet() : nullptr; }
uint32_t x_Word(void)
{
    wxadshmSegment *s = x_Segment();
    return s ? __atomic_load_n(&s->status, __ATOMIC_RELAXED) : wxadshmStatusCurrent;
}
void x_SetWord(uint32_t value) { wxadshmWriteValue(x_Segment(), value); }

// A text node that holds only white space: the layout between elements.
int x_IsLayout(VezNode *n)
{
    if (VezGetNodeType(n) != kTextNode) return 0;
    const char *v = static_cast<const char *>(VezGetNodeValue(n));
    return !v || v[strspn(v, " \t\r\n")] == '\0';
}

int x_HasElementChild(VezNode *e) { return VezGetFirstElementChild(e, nullptr) != nullptr; }

// Copies the attribute (or its absence) onto the other element.
void x_CopyAttr(VezCtx *to, VezNode *from, VezNode *into, const char *name)
{
    if (!from || !into) return;
    const char *v = x_Attr(from, name);
    if (v) (void)VezSetAttribute(to, into, name, VezSaveString(to, v));
    else (void)VezRemoveAttribute(into, name);
}

// The elements of that tag anywhere in the document, in document order.
std::vector<VezNode *> x_All(VezCtx *doc, const char *tag)
{
    VezList *list = nullptr;
    const uint32_t n = ACGI_GetList(doc, nullptr, tag, &list);
    std::vector<VezNode *> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(VezGetChildNode(list, i));
    return v;
}

// Moves the live element's request filters into the pending one, in the
// place the schema gives them.  0 when the document refused.
int x_CarryFilters(VezCtx *pending, VezNode *live, VezNode *into, int isSite)
{
    (void)ACGI_RemoveAllNamedChildren(pending, into, "REQUEST_FILTERS");
    VezNode *filters = VezGetFirstElementChild(live, "REQUEST_FILTERS");
    if (!filters) return 1;
    VezNode *copy = nullptr;
    if (VezImportNode(pending, filters, 1, &copy) != 0 || !copy) return 0;
    VezNode *before = VezGetFirstElementChild(into, nullptr);
    while (isSite && before && (strcmp(x_Tag(before), "ALIAS") == 0 || strcmp(x_Tag(before), "ERRORPAGES") == 0))
        before = VezGetNextElementSibling(before, nullptr);
    if (before) return VezInsertBefore(pending, into, copy, before) != nullptr;
    return VezAppendChild(pending, into, copy) == 0;
}

// The reply's value of the group's entry, 0 when absent.
uint64_t x_EntryValue(VezNode *entry)
{
    const char *v = x_Attr(entry, "VALUE");
    return v ? strtoull(v, nullptr, 10) : 0;
}
}  // namespace

int x_PrintNode(VezNode *element, FILE *fp)
{
    const char *name = x_Tag(element);
    if (fprintf(fp, "<%s", name) < 0) return 0;
    VezList *attrs = VezGetAttributes(element);
    const uint32_t n = attrs ? VezNumAttributes(attrs) : 0;
    std::vector<VezNode *> sorted;
    for (uint32_t i = 0; i < n; ++i) sorted.push_back(VezGetChildNode(attrs, i));
    std::stable_sort(sorted.begin(), sorted.end(), [](VezNode *a, VezNode *b) {
        return strcmp(static_cast<const char *>(VezGetAttrName(a)), static_cast<const char *>(VezGetAttrName(b))) < 0;
    });
    for (VezNode *a : sorted) {
        const char *v = static_cast<const char *>(VezGetAttrValue(a));
        if (fprintf(fp, " %s=\"%s\"", static_cast<const char *>(VezGetAttrName(a)), v ? v : "") < 0) return 0;
    }
    VezNode *first = VezGetFirstChild(element);
    if (!first) return fputs("/>\n", fp) >= 0;
    // The layout between child elements is not content: an element whose
    // children are elements prints them, whatever white space stands
    // before the first.
    const uint32_t kind = VezGetNodeType(first);
    if ((kind == kTextNode || kind == kCDataNode) && !(x_IsLayout(first) && x_HasElementChild(element))) {
        const char *t = static_cast<const char *>(VezGetNodeValue(first));
        return fprintf(fp, ">%s</%s>\n", t ? t : "", name) >= 0;
    }
    if (fputs(">\n", fp) < 0) return 0;
    for (VezNode *c = first; c; c = VezGetNextSibling(c)) {
        const uint32_t k = VezGetNodeType(c);
        if (k == kCommentNode || k == kPINode || x_IsLayout(c)) continue;
        if (k != kElementNode) {
            ACGI_PrintTemplate<"CGA.Error.html">("Unexpected configuration entry found");
            return 0;
        }
        if (!x_PrintNode(c, fp)) return 0;
    }
    return fprintf(fp, "</%s>\n", name) >= 0;
}

uint32_t x_ChecksumCtxInTmpFile(VezCtx *doc, const char *path)
{
    // The canonical text holds the password hashes as the live file does:
    // a file of this request's own, made with the owner's bits only, and
    // gone again once its checksum is known.  A copy left under the old
    // fixed name by an earlier version goes too.
    char tmp[kPathRoom];
    if (snprintf(tmp, sizeof tmp, "%s.tmp2", path) >= static_cast<int>(sizeof tmp)) return 0;
    (void)unlink(tmp);
    if (snprintf(tmp, sizeof tmp, "%s.tmp2.XXXXXX", path) >= static_cast<int>(sizeof tmp)) return 0;
    const int fd = mkstemp(tmp);
    FILE *fp = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!fp) {
        LogSysError(tmp);
        if (fd >= 0) {
            close(fd);
            (void)unlink(tmp);
        }
        return 0;
    }
    int ok = fputs(kDeclaration, fp) >= 0;
    for (VezNode *n = VezGetFirstChild(VezGetDocument(doc)); n && ok; n = VezGetNextSibling(n))
        if (VezGetNodeType(n) == kElementNode) ok = x_PrintNode(n, fp);
    if (fclose(fp) != 0) ok = 0;
    const uint32_t sum = ok ? XMLCfg_ChecksumFile(tmp) : 0;
    (void)unlink(tmp);
    if (!ok) {
        if (ACGI_sb_Response.length == 0) ACGI_PrintTemplate<"CGA.Error.html">("Problem parsing element for comparison");
        return 0;
    }
    return sum;
}

int x_DynamicSiteParams(VezCtx *live, VezCtx *pending)
{
    const std::vector<VezNode *> a = x_All(live, "SITE"), b = x_All(pending, "SITE");
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (!x_CarryFilters(pending, a[i], b[i], 1)) {
            AdminReportBug(__LINE__, __FILE__);
            return 0;
        }
    // A side without the element has nothing to carry: the comparison
    // shows the difference, if there is one.
    VezNode *la = ACGI_GetSingleDescendantElement(live, "ALL_OTHER_SITES");
    VezNode *pa = ACGI_GetSingleDescendantElement(pending, "ALL_OTHER_SITES");
    if (la && pa && !x_CarryFilters(pending, la, pa, 0)) {
        AdminReportBug(__LINE__, __FILE__);
        return 0;
    }
    return 1;
}

namespace {
// 1 when a change of the row's setting alone is taken on a re-read, so
// that Apply may ask for one.
int x_Dynamic(const XMLCfg_SettingT &s) { return s.way == XMLCfg_TakenOnReread; }

// Copies every attribute the cache server re-reads from the live document
// onto the pending one, pairing the elements of each name in document
// order, and carries the whole elements the re-read takes (the request
// filters of each site); 0 when the two hold different numbers of them, a
// change of structure that needs a restart.
int x_CarryDynamicSettings(VezCtx *live, VezCtx *pending)
{
    for (const XMLCfg_SettingT &d : kXMLCfg_Settings) {
        if (!x_Dynamic(d)) continue;
        if (!d.attribute) {
            // The one whole element the re-read takes: the request filters
            // of each site, which have a place of their own in it.
            if (d.step != XMLCfg_RereadRequestFilters || !x_DynamicSiteParams(live, pending)) return 0;
            continue;
        }
        const std::vector<VezNode *> a = x_All(live, d.element), b = x_All(pending, d.element);
        if (a.size() != b.size()) return 0;
        for (size_t i = 0; i < a.size(); ++i) x_CopyAttr(pending, a[i], b[i], d.attribute);
    }
    return 1;
}

// The re-read row for that element (and attribute, or the whole element
// when null), or null.
const XMLCfg_SettingT *x_DynamicRow(const char *element, const char *attribute)
{
    for (const XMLCfg_SettingT &d : kXMLCfg_Settings)
        if (x_Dynamic(d) && strcmp(d.element, element) == 0 &&
            (d.attribute ? attribute && strcmp(d.attribute, attribute) == 0 : true))
            return &d;
    return nullptr;
}

// The changes between the live and the pending file, one table row each,
// in document order.
struct x_Report {
    ACGI_SB rows;
    int reread;
    int restart;
};

// An element's place for the report: the path of tags, each with its
// NAME when it has one.
void x_Place(char *out, size_t room, const char *at, VezNode *e)
{
    const char *name = x_Attr(e, "NAME");
    if (name) snprintf(out, room, "%s%s%s \"%s\"", at, *at ? " / " : "", x_Tag(e), name);
    else snprintf(out, room, "%s%s%s", at, *at ? " / " : "", x_Tag(e));
}

void x_Row(x_Report *r, const char *place, const char *attribute, const char *change,
           const XMLCfg_SettingT *dynamic)
{
    if (dynamic) ++r->reread;
    else ++r->restart;
    char label[256] = "";
    if (dynamic) snprintf(label, sizeof label, " (%s)", dynamic->label);
    ACGI_SBAppendFormatString(&r->rows, "<tr class=\"%s\"><td>%s%s%s</td><td>%s</td><td>%s%s</td></tr>\n",
                              dynamic ? "reread" : "restart", encodeString(place), attribute && *place ? " " : "",
                              attribute ? encodeString(attribute) : "", change,
                              dynamic ? "re-read" : "restart", label);
}

const char *x_Shown(const char *attribute, const char *value, char *room, size_t size)
{
    if (!value) return "(none)";
    if (strstr(attribute, "PASSWORD")) return "(set)";
    snprintf(room, size, "\"%s\"", value);
    return room;
}

int x_HasAttr(VezNode *e, const char *name) { return x_Attr(e, name) != nullptr; }

void x_Compare(VezNode *a, VezNode *b, const char *at, const XMLCfg_SettingT *within, x_Report *r)
{
    // The root element is the file itself and takes no place of its own.
    char place[1024] = "";
    if (at) x_Place(place, sizeof place, at, b);
    const XMLCfg_SettingT *whole = within ? within : x_DynamicRow(x_Tag(b), nullptr);
    // The attributes of either side, the live one's first.
    for (int side = 0; side < 2; ++side) {
        VezNode *e = side ? b : a;
        VezList *attrs = VezGetAttributes(e);
        const uint32_t n = attrs ? VezNumAttributes(attrs) : 0;
        for (uint32_t i = 0; i < n; ++i) {
            const char *name = static_cast<const char *>(VezGetAttrName(VezGetChildNode(attrs, i)));
            if (side && x_HasAttr(a, name)) continue;
            const char *va = x_Attr(a, name), *vb = x_Attr(b, name);
            if (va && vb && strcmp(va, vb) == 0) continue;
            char ra[512], rb[512], change[1200];
            snprintf(change, sizeof change, "%s to %s", encodeString(x_Shown(name, va, ra, sizeof ra)),
                     encodeString(x_Shown(name, vb, rb, sizeof rb)));
            x_Row(r, place, name, change, whole ? whole : x_DynamicRow(x_Tag(b), name));
        }
    }
    // The child elements of each name, paired in order.
    std::vector<VezNode *> ca, cb;
    for (VezNode *c = VezGetFirstElementChild(a, nullptr); c; c = VezGetNextElementSibling(c, nullptr)) ca.push_back(c);
    for (VezNode *c = VezGetFirstElementChild(b, nullptr); c; c = VezGetNextElementSibling(c, nullptr)) cb.push_back(c);
    std::vector<char> used(cb.size(), 0);
    for (size_t i = 0; i < ca.size(); ++i) {
        size_t j = 0;
        for (; j < cb.size(); ++j) {
            if (used[j] || strcmp(x_Tag(ca[i]), x_Tag(cb[j])) != 0) continue;
            // The same NAME first, when the element has one.
            const char *na = x_Attr(ca[i], "NAME"), *nb = x_Attr(cb[j], "NAME");
            if (na && nb && strcmp(na, nb) != 0) {
                size_t k = j + 1;
                while (k < cb.size() && (used[k] || strcmp(x_Tag(cb[k]), x_Tag(ca[i])) != 0 ||
                                         !x_Attr(cb[k], "NAME") || strcmp(x_Attr(cb[k], "NAME"), na) != 0))
                    ++k;
                if (k < cb.size()) j = k;
            }
            break;
        }
        if (j < cb.size()) {
            used[j] = 1;
            x_Compare(ca[i], cb[j], place, whole, r);
        } else {
            char gone[1024];
            x_Place(gone, sizeof gone, place, ca[i]);
            x_Row(r, gone, nullptr, "removed", whole ? whole : x_DynamicRow(x_Tag(ca[i]), nullptr));
        }
    }
    for (size_t j = 0; j < cb.size(); ++j) {
        if (used[j]) continue;
        char added[1024];
        x_Place(added, sizeof added, place, cb[j]);
        x_Row(r, added, nullptr, "added", whole ? whole : x_DynamicRow(x_Tag(cb[j]), nullptr));
    }
    // The text of an element that holds no elements.
    if (ca.empty() && cb.empty()) {
        VezNode *ta = VezGetFirstChild(a), *tb = VezGetFirstChild(b);
        const char *va = ta && VezGetNodeType(ta) == kTextNode ? static_cast<const char *>(VezGetNodeValue(ta)) : "";
        const char *vb = tb && VezGetNodeType(tb) == kTextNode ? static_cast<const char *>(VezGetNodeValue(tb)) : "";
        if (strcmp(va ? va : "", vb ? vb : "") != 0) x_Row(r, place, nullptr, "text changed", whole);
    }
}
}  // namespace

// The table of the pending changes for Apply's result page, each named
// with the way the cache server takes it; empty when the files cannot be
// read or do not differ.
void ACGI_DescribeConfigChanges(const char *livePath, const char *pendingPath, int type, ACGI_SB *out)
{
    VezCtx *live = __XMLUTL_ParseXML(livePath, XMLUTL_TypeSchema, nullptr);
    VezCtx *pending = __XMLUTL_ParseXML(pendingPath, XMLUTL_TypeSchema, nullptr);
    VezNode *a = live ? VezGetDocumentElement(live) : nullptr, *b = pending ? VezGetDocumentElement(pending) : nullptr;
    if (a && b) {
        x_Report r{};
        ACGI_SBInit(&r.rows);
        x_Compare(a, b, nullptr, nullptr, &r);
        if (r.reread + r.restart > 0) {
            if (type == ACGI_ChangeDynamic)
                ACGI_SBAppendString(out, "<p id=\"way\">The cache server takes every change below on a re-read of "
                                         "its configuration, without a restart.</p>\n");
            else
                ACGI_SBAppendString(out, "<p id=\"way\">The changes marked restart take effect only when the cache "
                                         "server is restarted (Cache Operations); the restart takes the others as "
                                         "well.</p>\n");
            ACGI_SBAppendString(out, "<table id=\"changes\">\n<tr><th>Setting</th><th>Change</th><th>Taken on"
                                     "</th></tr>\n");
            ACGI_SBAppendString(out, static_cast<const char *>(r.rows.data));
            ACGI_SBAppendString(out, "</table>\n");
        }
        ACGI_SBFree(&r.rows);
    }
    if (live) XMLUTL_TerminateXMLParser(live);
    if (pending) XMLUTL_TerminateXMLParser(pending);
}

int Determine_TypeOfConfigChange(void) { return ACGI_TypeOfConfigChangeOf(ACGI_GetTmpFileFullPath()); }

int ACGI_TypeOfConfigChangeOf(const char *candidate)
{
    const char *livePath = ACGI_GetQuenvarXMLFullPath();
    const char *pendingPath = candidate;
    if (XMLCfg_ChecksumFile(livePath) == XMLCfg_ChecksumFile(pendingPath)) return ACGI_ChangeNone;
    VezCtx *live = __XMLUTL_ParseXML(livePath, XMLUTL_TypeSchema, nullptr);
    VezCtx *pending = __XMLUTL_ParseXML(pendingPath, XMLUTL_TypeSchema, nullptr);
    // Whatever cannot be compared needs a restart to be safe.
    int type = ACGI_ChangeRestart;
    if (live && pending) {
        const uint32_t liveSum = x_ChecksumCtxInTmpFile(live, livePath);
        int comparable = liveSum != 0;
        comparable = comparable && VezGetFirstElementChild(VezGetDocumentElement(live), "CACHE") != nullptr;
        if (comparable && x_CarryDynamicSettings(live, pending)) {
            const uint32_t pendingSum = x_ChecksumCtxInTmpFile(pending, pendingPath);
            if (pendingSum != 0 && pendingSum == liveSum) type = ACGI_ChangeDynamic;
        }
    }
    if (live) XMLUTL_TerminateXMLParser(live);
    if (pending) XMLUTL_TerminateXMLParser(pending);
    return type;
}

int ACGI_NeedsRestart(VezCtx *doc, int32_t *age, uint32_t *liveChecksum)
{
    *age = -1;
    *liveChecksum = XMLCfg_ChecksumFile(ACGI_GetQuenvarXMLFullPath());
    if (!Aserv_IsQuenvarRunning(nullptr)) return ACGI_ConfigCacheDown;
    uint32_t id = 0;
    if (*liveChecksum == 0 || !::XMLCfg_GetMyCacheNode(doc, &id)) return ACGI_ConfigUnknown;
    const char *host = nullptr, *ssl = nullptr, *wallet = nullptr, *password = nullptr;
    int port = 0;
    if (!ACGI_GetPortConnectInfo(doc, nullptr, ACGI_PortStatistics, &host, &port, &ssl, &wallet, &password))
        return ACGI_ConfigUnknown;
    ACGI_SB body;
    ACGI_SBInit(&body);
    uint64_t cacheSum = 0;
    if (MakeHttpPost(host, port, "/", kStatsQuery, &body, ssl, wallet, password) == HTTPReq_OK) {
        VezCtx *reply =
            XMLUTL_ParseXMLBuffer(nullptr, body.data, static_cast<uint32_t>(body.length), XMLUTL_ModeValidate);
        VezNode *root = reply ? VezGetDocumentElement(reply) : nullptr;
        uint64_t start = 0, modified = 0;
        for (VezNode *g = VezGetFirstElementChild(root, "GROUP"); g; g = VezGetNextElementSibling(g, "GROUP")) {
            const char *name = x_Attr(g, "NAME");
            if (!name) continue;
            if (strcmp(name, "CLUSTERS") == 0) {
                cacheSum = x_EntryValue(VezGetFirstElementChild(g, "ENTRY"));
            } else if (strcmp(name, "101") == 0) {
                VezNode *e = VezGetFirstElementChild(g, "ENTRY");
                for (int i = 0; i < 2 && e; ++i, e = VezGetNextElementSibling(e, "ENTRY")) {
                    const char *n = x_Attr(e, "NAME");
                    (n && strcasecmp(n, "CACHE_START_TIME") == 0 ? start : modified) = x_EntryValue(e);
                }
            }
        }
        if (start && modified && modified >= start) *age = static_cast<int32_t>(modified - start);
        if (reply) XMLUTL_TerminateXMLParser(reply);
    }
    ACGI_SBFree(&body);
    if (cacheSum == 0) return ACGI_ConfigUnknown;
    if (cacheSum == *liveChecksum) return ACGI_ConfigCurrent;
    return x_Word() == wxadshmStatusApplied ? ACGI_ConfigAppliedDynamically : ACGI_ConfigRestartNeeded;
}

namespace {
// The records the restart decision reads from the live document with the
// server's own readers, in a context of their own.
struct x_AdminRecords {
    VezNode              *subnet;
    VezNode              *multiPort;
    wxmmCtx              *mctx;
    XMLCfg_SecureSubnetT *subnets;
    XMLCfg_ListenerListT *listeners;
};

void x_ReadAdminRecords(pdehCtx *ex, void *arg)
{
    auto *r = static_cast<x_AdminRecords *>(arg);
    r->subnets = XMLCfg_AdminSubnet(::XMLCfg_Process_SecureSubnet(ex, r->subnet, r->mctx), r->mctx);
    if (r->multiPort) r->listeners = ::XMLCfg_Process_MultiPort(ex, r->multiPort, r->mctx);
}

template <class T> T x_SegField(const uint8_t *at, size_t offset)
{
    T v;
    memcpy(&v, at + offset, sizeof v);
    return v;
}

// The segment's address at that place equals the record's.
int x_SegAddressIs(const uint8_t *at, const wxanetAddr &a)
{
    wxanetAddr recorded;
    memcpy(&recorded, at, sizeof recorded);
    return wxanetAddrSame(&recorded, &a) ? 1 : 0;
}

// 1 when the trusted subnets differ from what the server started with:
// their kind, and for a list the rows in their order.
int x_SubnetsDiffer(const wxadshmSegment *seg, const XMLCfg_SecureSubnetT *s)
{
    const uint8_t *base = reinterpret_cast<const uint8_t *>(seg);
    if (!s || s->allow != x_SegField<uint32_t>(seg->subnetHeader, 0)) return 1;
    if (s->allow != XMLCfg_AllowListOfIps) return 0;
    if (s->count != x_SegField<uint32_t>(seg->subnetHeader, 16)) return 1;
    const uint8_t *row = base + seg->subnetRowsOffset;
    for (uint32_t i = 0; i < s->count; ++i, row += wxadshmSubnetRowSize)
        if (!x_SegAddressIs(row, s->entries[i].address) || !x_SegAddressIs(row + wxadshmAddrSize, s->entries[i].mask))
            return 1;
    return 0;
}

// 1 when the first ADMINISTRATION listener differs from the one the
// server listens on (the wallet is not compared).  A document without
// one cannot be what the server runs.
int x_ListenerDiffers(const wxadshmSegment *seg, const XMLCfg_ListenerListT *list)
{
    const XMLCfg_ListenerT *l = list ? list->firstAdministration : nullptr;
    const uint8_t *rec = seg->adminListener;
    if (!l) return 1;
    wxanetAddr address;
    wxanetAddrFromBin(&l->address, &address);
    if (!x_SegAddressIs(rec + wxadshmLsnAddress, address) || l->port != x_SegField<uint16_t>(rec, wxadshmLsnPort) ||
        static_cast<uint32_t>(l->sslType) != x_SegField<uint32_t>(rec, wxadshmLsnSslType))
        return 1;
    if (l->sslType == XMLCfg_SSLNone) return 0;
    return l->clientCert != x_SegField<uint32_t>(rec, wxadshmLsnClientCert) ||
           l->strongCryptoOnly != x_SegField<uint32_t>(rec, wxadshmLsnStrongCrypto);
}
}  // namespace

int ACGI_NeedsAdminRestart(VezCtx *doc)
{
    wxadshmSegment *seg = x_Segment();
    if (!seg) return 0;
    const char *base = reinterpret_cast<const char *>(seg);
    VezNode *security = ACGI_GetSingleDescendantElement(doc, "SECURITY");
    for (VezNode *u = VezGetFirstElementChild(security, "USER"); u; u = VezGetNextElementSibling(u, "USER")) {
        const char *type = x_Attr(u, "TYPE");
        if (!type || strcmp(type, "MONITORING") != 0) continue;
        const char *hash = x_Attr(u, "PASSWORDHASH");
        // A hash too long for the segment's field was not recorded:
        // nothing to compare with.
        if (seg->passwordHash[0] && (!hash || strncmp(hash, seg->passwordHash, sizeof seg->passwordHash) != 0))
            return 1;
        break;
    }
    uint32_t id = 0;
    VezNode *cache = ::XMLCfg_GetMyCacheNode(doc, &id);
    VezNode *subnet = VezGetFirstElementChild(security, "SECURESUBNET");
    if (!cache || !subnet) return 0;
    VezNode *multi = VezGetFirstElementChild(cache, "MULTIPORT");
    x_AdminRecords r = {subnet, multi, wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT), nullptr, nullptr};
    pdehCtx ex;
    ZizInitialize(&ex, nullptr, nullptr, nullptr);
    // A live document the readers refuse cannot be what the server runs.
    const int raised = XMLCfg_GuardedCall(&ex, x_ReadAdminRecords, &r, nullptr, nullptr);
    ZizTerminate(&ex);
    int answer = -1;
    if (!raised && multi && !r.listeners) {
        // A listener whose address does not resolve (13007 names it) is
        // none the server listens on; the page says why it cannot go on.
        ACGI_PrintTemplate<"CGA.Error.html">(kUnresolvedListener);
        answer = 1;
    } else if (raised || x_SubnetsDiffer(seg, r.subnets)) {
        answer = 1;
    } else if (!multi) {
        answer = 0;
    } else if (x_ListenerDiffers(seg, r.listeners)) {
        answer = 1;
    }
    wxmmFreeCtxF(r.mctx, 0, WXMM_COMMENT);
    if (answer >= 0) return answer;
    VezNode *events = ACGI_GetSingleDescendantElementOfParent(doc, cache, "EVENTLOGDIR");
    if (!events) return 0;
    const char *dir = x_Attr(events, "LOGDIR");
    if (!dir || strcmp(dir, base + seg->logDirOffset) != 0) return 1;
    VezNode *identity = VezGetFirstElementChild(cache, "IDENTITY");
    if (!identity) return 0;
    const char *user = x_Attr(identity, "USERID"), *group = x_Attr(identity, "GROUPID");
    if (user && *user && strcmp(user, base + seg->userOffset) != 0) return 1;
    if (group && *group && strcmp(group, base + seg->groupOffset) != 0) return 1;
    return 0;
}

int ACGI_DynamicLoadCfg(VezCtx *doc, ACGI_NVPair *pairs, int count, ACGI_SB *text)
{
    (void)pairs;
    (void)count;
    const char *host = nullptr, *ssl = nullptr, *wallet = nullptr, *password = nullptr;
    int port = 0;
    if (ACGI_GetPortConnectInfo(doc, nullptr, ACGI_PortStatistics, &host, &port, &ssl, &wallet, &password)) {
        ACGI_SB reply;
        ACGI_SBInit(&reply);
        const int r = MakeHttpRequest(host, port, "/config_reread", &reply, ssl, wallet, password);
        int failed = 0;
        const char *shown = r == HTTPReq_OK && reply.length > 0
                                ? wxstRereadAnswerText(reply.data, static_cast<size_t>(reply.length), &failed)
                                : nullptr;
        if (shown) {
            ACGI_SBAppendString(text, shown);
            ACGI_SBFree(&reply);
            return !failed;
        }
        ACGI_SBFree(&reply);
    }
    ACGI_SBAppendFormatString(text,
                              "Failure connecting to cache server:&nbsp;&nbsp;%s\n<br>\nPlease check that the cache "
                              "server is up and running.",
                              host ? host : "(unknown host)");
    return 0;
}

int ACGI_SetKRAVAutoRestart(void) { return 1; }

int CGA_ConfigTree_Apply(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    const char *pending = ACGI_GetTmpFileFullPath();
    const char *live = ACGI_GetQuenvarXMLFullPath();
    const char *bak = ACGI_GetQuenvarXMLBakFullPath();
    if (!Platform_IsAFile(pending)) {
        ACGI_PrintTemplate<"CGA.Error.html">("There is no temporary change to apply to Tavrin Marlpost.");
        return 0;
    }
    const uint32_t word = x_Word();
    int reload = 0;
    const int type = Determine_TypeOfConfigChange();
    ACGI_SB changes;
    ACGI_SBInit(&changes);
    ACGI_DescribeConfigChanges(live, pending, type, &changes);
    switch (type) {
    case ACGI_ChangeDynamic:
        if (word != wxadshmStatusRestart) {
            x_SetWord(wxadshmStatusApplied);
            reload = 1;
        }
        break;
    case ACGI_ChangeRestart: x_SetWord(wxadshmStatusCurrent); break;
    default: break;
    }
    (void)Platform_MoveFile(live, bak);
    if (!Platform_MoveFile(pending, live)) {
        ACGI_PrintTemplate<"CGA.Error.html">("Could not move temporary changes to Tavrin Marlpost configuration.");
        (void)Platform_MoveFile(bak, live);
        x_SetWord(word);
        ACGI_SBFree(&changes);
        return 0;
    }
    if (g_ServPrefs.flags & ServPrefsFlagKrav) (void)ACGI_SetKRAVAutoRestart();
    const char *list = changes.data ? static_cast<const char *>(changes.data) : "";
    if (!reload) {
        ACGI_PrintTemplate<"CGA.Success_and_Propagate.html">(list);
        ACGI_SBFree(&changes);
        return 1;
    }
    ACGI_SB text;
    ACGI_SBInit(&text);
    if (!ACGI_DynamicLoadCfg(doc, pairs, count, &text)) x_SetWord(wxadshmStatusCurrent);
    ACGI_PrintTemplate<"CGA.DynamicStatus.html">(static_cast<const char *>(text.data), list);
    ACGI_SBFree(&text);
    ACGI_SBFree(&changes);
    return 1;
}

int CGA_ConfigTree_Cancel(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    (void)doc;
    (void)pairs;
    (void)count;
    errno = 0;
    if (Platform_DeleteFile(ACGI_GetTmpFileFullPath())) {
        ACGI_PrintTemplate<"CGA.Success.html">();
        return 1;
    }
    ACGI_PrintTemplate<"CGA.Error.html">(errno == ENOENT ? "There are no temporary changes to cancel."
                                                         : "Could not remove temporary config file.");
    return 0;
}

}  // namespace marlposta
