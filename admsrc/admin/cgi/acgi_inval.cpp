// Content invalidation from the administration interface: the basic and
// advanced forms become one VIZ-1.1 invalidation (or preview) message,
// sent to the working cache's invalidation listener, whose XML result is
// shown in the window the form opened.  Every form value is XML-escaped
// into the message, so that no value can add elements or attributes, and
// every text of the reply is HTML-escaped where it is shown.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "admin/cgi/acgi.h"
#include "config/xmlcfg.h"
#include "invalidation/wxiv_int.h"
#include "io/admutil.h"
#include "utl/wxut.h"
#include "vek.h"

namespace marlposta {

namespace {
enum : int { kUriMax = 4096, kTypeMax = 32, kNameMax = 32, kValueMax = 1940, kParamMax = 999, kListMax = 12 };
enum : int { kDefaultMaxSingleHeader = 8152 };
const char kNull[] = "_n_u_l_l_";

struct x_Node {
    char type[kTypeMax * 6 + 1];
    char name[kNameMax * 6 + 1];
    char value[kValueMax + 1];
    int  hasValue;
};
// A selector list; written newest first.
struct x_List {
    x_Node nodes[kListMax];
    int    count;
};

struct x_Request {
    char   uri[kUriMax + 1];   // escaped
    int    prefix;
    int    removalTtl;
    int    previewStart;
    int    previewCount;
    int    preview;
    int    nonBlocking;
    char   host[kUriMax + 1];     // escaped, empty when none
    char   method[kNameMax * 6 + 1];
    x_List cookies, headers, others;
};

struct x_Endpoint {
    const char *host;
    int         port;
    const char *sslType;
};

const char *x_Attr(VezNode *n, const char *name) { return n ? static_cast<const char *>(VezGetAttribute(n, name)) : nullptr; }

void x_Error(const char *message) { ACGI_PrintTemplate<"CGA.Error.html">(message); }

// A form value, absent when it is empty.
const char *_ACGI_GetParamValue(const char *name, ACGI_NVPair *pairs, int count)
{
    const char *v = ACGI_GetParamValue(name, pairs, count);
    return v && *v ? v : nullptr;
}

// Escapes text into out; 0 when it does not fit within limit characters.
int x_Escape(char *out, size_t outSize, const char *text, size_t limit)
{
    if (limit + 1 > outSize) limit = outSize - 1;
    return XMLUTL_ConvertToXML(out, text, static_cast<uint32_t>(limit + 1)) == 0;
}

// Adds a selector node at the front of its list; a name that is absent or
// the form's empty mark adds nothing.  0 when a value does not fit.
int _VIZ_insert_XMLNode(x_List *list, const char *type, const char *name, const char *value)
{
    if (!name || strcmp(name, kNull) == 0 || list->count >= kListMax) return 1;
    for (int i = list->count; i > 0; --i) list->nodes[i] = list->nodes[i - 1];
    x_Node *n = &list->nodes[0];
    *n = x_Node{};
    if (!x_Escape(n->type, sizeof n->type, type ? type : "", sizeof n->type - 1) ||
        !x_Escape(n->name, sizeof n->name, name, sizeof n->name - 1) ||
        !x_Escape(n->value, sizeof n->value, value ? value : "", kValueMax)) {
        for (int i = 0; i < list->count; ++i) list->nodes[i] = list->nodes[i + 1];
        return 0;
    }
    n->hasValue = value && *value;
    ++list->count;
    return 1;
}

int x_Insert(x_List *list, const char *type, const char *name, const char *value)
{
    if (_VIZ_insert_XMLNode(list, type, name, value)) return 1;
    x_Error("A condition of the selection is too long.");
    return 0;
}

// The largest POST body expression: the cache server's own bound on one
// header, as the security settings give it.
size_t x_BodyMax(VezCtx *doc)
{
    size_t limit = kDefaultMaxSingleHeader;
    VezList *l = doc ? VezGetElementsByTagName(doc, VezGetDocumentElement(doc), "SECURITY") : nullptr;
    VezNode *sec = l && VezNumChildNodes(l) ? VezGetChildNode(l, 0) : nullptr;
    if (const char *v = x_Attr(sec, "MAXSINGLEHEADERSIZE"); v && atol(v) > 0) limit = static_cast<size_t>(atol(v));
    return limit < size_t{kUriMax} ? limit : size_t{kUriMax};
}

int _VIZ_get_formdata_CGI(VezCtx *doc, ACGI_NVPair *pairs, int count, x_Request *req)
{
    const char *mode = _ACGI_GetParamValue("_selection_mode", pairs, count);
    const int basic = mode && strcmp(mode, "simple") == 0;
    const char *uri = _ACGI_GetParamValue("_uri", pairs, count);
    if (basic) {
        const char *which = _ACGI_GetParamValue("_all_or_url", pairs, count);
        if (which && strcmp(which, "all") == 0) {
            snprintf(req->uri, sizeof req->uri, "/");
            req->prefix = 1;
        } else if (!uri) {
            x_Error("An exact URL is expected. Please re-enter.");
            return 0;
        } else if (!x_Escape(req->uri, sizeof req->uri, uri, kUriMax)) {
            x_Error("The exact URL is too long.");
            return 0;
        }
    } else {
        if (!uri) {
            x_Error("URL path prefix is expected. Please re-enter.");
            return 0;
        }
        if (!wxivxmlcIsPathPrefix(uri)) {
            x_Error("The URL path prefix has to end with '/'.");
            return 0;
        }
        if (!x_Escape(req->uri, sizeof req->uri, uri, kUriMax)) {
            x_Error("The URL path prefix is too long.");
            return 0;
        }
        req->prefix = 1;
        if (const char *re = _ACGI_GetParamValue("_regex", pairs, count)) {
            char esc[kUriMax + 1];
            if (!x_Escape(esc, sizeof esc, re, kUriMax) || strlen(re) > kValueMax) {
                x_Error("The URL Expression is too long.");
                return 0;
            }
            if (!x_Insert(&req->others, _ACGI_GetParamValue("_type_uri_exp", pairs, count), "URI", re)) return 0;
        }
        if (const char *host = _ACGI_GetParamValue("_host", pairs, count)) {
            if (!x_Escape(req->host, sizeof req->host, host, kUriMax)) {
                x_Error("The host condition is too long.");
                return 0;
            }
        }
        if (const char *site = _ACGI_GetParamValue("_site", pairs, count))
            if (!x_Insert(&req->others, nullptr, "SITE", site)) return 0;
        const char *method = _ACGI_GetParamValue("_method", pairs, count);
        const int get = !method || strcasecmp(method, "GET") == 0;
        if (!get && !x_Escape(req->method, sizeof req->method, method, kNameMax)) {
            x_Error("The method condition is too long.");
            return 0;
        }
        if (const char *body = _ACGI_GetParamValue("_body", pairs, count)) {
            if (get) {
                x_Error("POST body expression requires HTTP-POST method.");
                return 0;
            }
            char esc[kUriMax + 1];
            if (!x_Escape(esc, sizeof esc, body, x_BodyMax(doc)) || strlen(body) > kValueMax) {
                x_Error("The POST body expression expression is too long.");
                return 0;
            }
            if (!x_Insert(&req->others, _ACGI_GetParamValue("_type_body_exp", pairs, count), "BODY", body)) return 0;
        }
        char field[32], field2[32], field3[32];
        for (int i = 1; i <= 4; ++i) {
            snprintf(field, sizeof field, "cookie%d", i);
            snprintf(field2, sizeof field2, "cookiename%d", i);
            snprintf(field3, sizeof field3, "cookievalue%d", i);
            const char *kind = _ACGI_GetParamValue(field, pairs, count);
            const char *name = _ACGI_GetParamValue(field2, pairs, count);
            if (!kind || !name || strcmp(name, kNull) == 0) continue;
            x_List *list = strcmp(kind, "COOKIE") == 0 ? &req->cookies : &req->headers;
            if (!x_Insert(list, nullptr, name, _ACGI_GetParamValue(field3, pairs, count))) return 0;
        }
        for (int i = 1; i <= 4; ++i) {
            snprintf(field, sizeof field, "othervalue%dn", i);
            snprintf(field2, sizeof field2, "othervalue%dv", i);
            snprintf(field3, sizeof field3, "othername%d", i);
            const char *param = _ACGI_GetParamValue(field, pairs, count);
            const char *value = _ACGI_GetParamValue(field2, pairs, count);
            const char *row = _ACGI_GetParamValue(field3, pairs, count);
            if (!param && !value) continue;
            if (!param || !value || !row) {
                x_Error("When an URL Query String Parameter is specified, both name and value is required.");
                return 0;
            }
            char pair[kParamMax + 2];
            if (snprintf(pair, sizeof pair, "%s=%s", param, value) > kParamMax) {
                x_Error("The URL Query String Parameter is too long.");
                return 0;
            }
            snprintf(field, sizeof field, "_type_other%d_exp", i);
            if (!x_Insert(&req->others, _ACGI_GetParamValue(field, pairs, count), row, pair)) return 0;
        }
        for (int i = 5; i <= 8; ++i) {
            snprintf(field, sizeof field, "othername%d", i);
            snprintf(field2, sizeof field2, "othervalue%d", i);
            snprintf(field3, sizeof field3, "_type_other%d_exp", i);
            const char *name = _ACGI_GetParamValue(field, pairs, count);
            const char *value = _ACGI_GetParamValue(field2, pairs, count);
            if (!name || !value) continue;
            if (!x_Insert(&req->others, _ACGI_GetParamValue(field3, pairs, count), name, value)) return 0;
        }
    }
    const char *nb = _ACGI_GetParamValue("nonblocking", pairs, count);
    req->nonBlocking = nb && strcmp(nb, "YES") == 0;

    const char *action = _ACGI_GetParamValue("RemoveOrRefresh", pairs, count);
    req->previewStart = req->previewCount = -1;
    if (!action) {
        x_Error("No selection is made in the 'Action' section. Please re-enter.");
        return 0;
    }
    if (strcasecmp(action, "Preview") == 0) {
        const char *from = ACGI_GetParamInteger("STARTNUM", pairs, count, "object range: from");
        if (!from) return 0;
        const char *to = ACGI_GetParamInteger("ENDNUM", pairs, count, "object range: to");
        if (!to) return 0;
        const long a = atol(from), b = atol(to);
        if (b <= a) {
            x_Error("End number need to be greater than start number. Please re-enter.");
            return 0;
        }
        req->preview = 1;
        req->previewStart = static_cast<int>(a);
        req->previewCount = static_cast<int>(b - a);
    } else if (strcasecmp(action, "Remove") == 0) {
        req->removalTtl = 0;
    } else {
        const char *t = ACGI_GetParamValue("maxTimeInCacheAfterExpiration", pairs, count);
        if (t && *t == '-') {
            x_Error("Refresh time should be positive. Please re-enter in refresh action.");
            return 0;
        }
        if (!ACGI_GetParamInteger("maxTimeInCacheAfterExpiration", pairs, count, "time to remove objects no later than"))
            return 0;
        const char *unit = _ACGI_GetParamValue("timeUnit", pairs, count);
        if (!unit) {
            x_Error("No selection is made for time unit. Please re-enter in the refresh action.");
            return 0;
        }
        const long long factor = strcasecmp(unit, "minutes") == 0 ? 60
                                 : strcasecmp(unit, "hours") == 0 ? 3600
                                 : strcasecmp(unit, "days") == 0  ? 86400
                                                                  : 1;
        // A product beyond what the message carries would wrap into a
        // negative time: it means "as late as possible".
        const long long ttl = atoll(t) * factor;
        req->removalTtl = ttl > INT_MAX ? INT_MAX : static_cast<int>(ttl);
    }
    return 1;
}

int _VIZ_get_invalidation_host_port(VezCtx *doc, ACGI_NVPair *pairs, int count, x_Endpoint *ep)
{
    int number = 0;
    VezNode *cache = ACGI_GetCurrentCacheNode(doc, pairs, count, &number);
    if (!cache) {
        if (ACGI_sb_Response.length == 0)
            ACGI_PrintTemplate<"CGA.Error-NoClose.html">("Invalid cookie context for current cache");
        return 0;
    }
    VezNode *mp = VezGetFirstElementChild(cache, "MULTIPORT");
    if (!mp) {
        AdminReportBug(__LINE__, __FILE__);
        return 0;
    }
    for (VezNode *l = VezGetFirstElementChild(mp, "LISTEN"); l; l = VezGetNextElementSibling(l, "LISTEN")) {
        const char *type = x_Attr(l, "PORTTYPE"), *port = x_Attr(l, "PORT"), *addr = x_Attr(l, "IPADDR");
        if (!type || !port || !addr) {
            x_Error("Tavrin Marlpost Listener Port definition is incomplete");
            return 0;
        }
        if (strcmp(type, "INVALIDATION") != 0) continue;
        const char *ssl = x_Attr(l, "SSLENABLED");
        ep->sslType = ssl && strcmp(ssl, "NONE") != 0 ? ssl : nullptr;
        char *end = nullptr;
        const unsigned long p = strtoul(port, &end, 10);
        if (!*port || *end || p > 65535) {
            x_Error("Tavrin Marlpost Invalidation Listening Port is invalid");
            return 0;
        }
        ep->port = static_cast<int>(p);
        if (strcasecmp(addr, "ANY") == 0) {
            ep->host = x_Attr(cache, "HOSTNAME") ? x_Attr(cache, "HOSTNAME") : "";
        } else {
            wxanetAddr a;
            if (wxanetAddrPtoN(addr, &a) != 0) {
                x_Error("Tavrin Marlpost Invalidation Listening Address is invalid");
                return 0;
            }
            ep->host = addr;
        }
        return 1;
    }
    x_Error("Tavrin Marlpost Invalidation Listening Port not defined");
    return 0;
}

void x_Selector(ACGI_SB *sb, const x_Request *req)
{
    if (!req->prefix) {
        ACGI_SBAppendFormatString(sb, "<BASICSELECTOR URI=\"%s\"/>\n", req->uri);
        return;
    }
    ACGI_SB attrs;
    ACGI_SBInit(&attrs);
    if (*req->host) ACGI_SBAppendFormatString(&attrs, " HOST=\"%s\" ", req->host);
    if (*req->method) ACGI_SBAppendFormatString(&attrs, " METHOD=\"%s\" ", req->method);
    ACGI_SBAppendFormatString(sb, "<ADVANCEDSELECTOR URIPREFIX=\"%s\" %s>\n", req->uri, attrs.data);
    ACGI_SBFree(&attrs);
    const struct {
        const x_List *list;
        const char   *tag;
    } lists[] = {{&req->cookies, "COOKIE"}, {&req->headers, "HEADER"}, {&req->others, "OTHER"}};
    for (const auto &l : lists)
        for (int i = 0; i < l.list->count; ++i) {
            const x_Node &n = l.list->nodes[i];
            ACGI_SB v;
            ACGI_SBInit(&v);
            if (n.hasValue) {
                ACGI_SBAppendFormatString(&v, "VALUE=\"%s\"", n.value);
                if (l.list == &req->others && *n.type && strcmp(n.name, "SEARCHKEY") != 0)
                    ACGI_SBAppendFormatString(&v, " TYPE=\"%s\"", n.type);
            }
            ACGI_SBAppendFormatString(sb, "<%s NAME=\"%s\" %s/>\n", l.tag, n.name, v.data);
            ACGI_SBFree(&v);
        }
    ACGI_SBAppendString(sb, "</ADVANCEDSELECTOR>\n");
}

const char kDoctypeInv[] = "<!DOCTYPE INVALIDATION SYSTEM \"internal:///MQSinvalidation.dtd\">\n";
const char kDoctypePreview[] = "<!DOCTYPE INVALIDATIONPREVIEW SYSTEM \"internal:///MQSinvalidation.dtd\">\n";

void _VIZ_compose_XML_invalidation(ACGI_SB *sb, const x_Request *req)
{
    ACGI_SBAppendString(sb, "<?xml version=\"1.0\" ?>\n");
    ACGI_SBAppendString(sb, kDoctypeInv);
    ACGI_SBAppendString(sb, "<INVALIDATION VERSION=\"VIZ-1.1\">\n");
    if (req->nonBlocking)
        ACGI_SBAppendString(sb, "<SYSTEM>\n  <SYSTEMINFO NAME=\"VIZ_DISCONNECTED_MODE_OK\" VALUE=\"TRUE\"/>\n</SYSTEM>\n");
    else ACGI_SBAppendString(sb, "\n");
    ACGI_SBAppendString(sb, "<OBJECT>\n  ");
    x_Selector(sb, req);
    ACGI_SBAppendFormatString(sb, "  <ACTION REMOVALTTL=\"%d\"/>\n</OBJECT>\n</INVALIDATION>", req->removalTtl);
}

void _VIZ_compose_XML_preview(ACGI_SB *sb, const x_Request *req)
{
    ACGI_SBAppendString(sb, "<?xml version=\"1.0\" ?>\n");
    ACGI_SBAppendString(sb, kDoctypePreview);
    ACGI_SBAppendFormatString(sb, "<INVALIDATIONPREVIEW VERSION=\"VIZ-1.1\" STARTNUM=\"%d\" MAXNUM=\"%d\">\n",
                              req->previewStart, req->previewCount);
    x_Selector(sb, req);
    ACGI_SBAppendString(sb, "</INVALIDATIONPREVIEW>");
}

// The exchange with the invalidation listener; 1 with the whole reply and
// where its body starts, else 0 after an error page.
int _VIZ_send_recv_invalidation(const x_Endpoint *ep, const ACGI_SB *doc, ACGI_SB *reply, const char **body)
{
    if (ep->sslType) {
        x_Error("Configuration Error: SSL type");
        return 0;
    }
    // The request's own credential: the server hands it down through the
    // fork, never through the child's environment.
    const char *auth = ACGI_GetAuthorization();
    if (!auth) {
        x_Error("No authorization header");
        return 0;
    }
    ACGI_SB req;
    ACGI_SBInit(&req);
    ACGI_SBAppendFormatString(&req, "%s\r\nAuthorization:%s\r\nContent-Length: %d\r\n\r\n",
                              "POST /x-tavrin-cache-invalidate HTTP/1.0", auth, doc->length);
    ACGI_SBAppendString(&req, doc->data);
    const int rc = ACGI_RawExchange(ep->host, ep->port, req.data, static_cast<size_t>(req.length), reply);
    ACGI_SBFree(&req);
    switch (rc) {
    case 0: break;
    case 1: x_Error("Internal error: can't create socket"); return 0;
    case 2:
    case 3: x_Error("Internal error: can't connect to Tavrin Marlpost Invalidation Listening Port"); return 0;
    case 5: x_Error("Error in sending data to Tavrin Marlpost Invalidation Listening Port"); return 0;
    default: x_Error("Error in receiving data from Tavrin Marlpost Invalidation Listening Port"); return 0;
    }
    // The earliest blank line ends the head, whichever form it has: a
    // blank line inside the XML body is no end of the head.
    const char *best = nullptr;
    size_t skip = 0;
    for (const char *end : {"\r\n\r\n", "\n\n", "\r\r"}) {
        const char *at = strstr(reply->data, end);
        if (at && (!best || at < best)) best = at, skip = strlen(end);
    }
    if (!best) {
        x_Error("Malformed invalidation response");
        return 0;
    }
    *body = best + skip;
    return 1;
}

// The cache name of a result: the VIZ_CACHE_NAME of its first child when
// that is SYSTEM.
const char *x_CacheName(VezNode *parent)
{
    VezNode *first = VezGetFirstElementChild(parent, nullptr);
    const char *tag = first ? static_cast<const char *>(VezGetNodeName(first)) : nullptr;
    if (!tag || strcasecmp(tag, "SYSTEM") != 0) return "N/A";
    for (VezNode *c = VezGetFirstElementChild(first, nullptr); c; c = VezGetNextElementSibling(c, nullptr)) {
        const char *n = x_Attr(c, "NAME");
        if (n && strcasecmp(n, "VIZ_CACHE_NAME") == 0) return x_Attr(c, "VALUE") ? x_Attr(c, "VALUE") : "N/A";
    }
    return "N/A";
}
const char *x_Or(const char *v) { return encodeString(v ? v : "N/A"); }

const char kPageHead[] = "<!DOCTYPE html>\n<html><head><meta charset=\"UTF-8\"><title>%s</title>"
                         "<link rel=\"stylesheet\" href=\"/admin.css\"><link rel=\"icon\" href=\"/favicon.ico\">"
                         "</head>\n<body>\n<h2>%s</h2>\n";
const char kPageTail[] = "<form action=\"#\" onsubmit=\"window.close(); return false;\"><input type=\"submit\" "
                         "value=\"OK\"></form>\n</body></html>\n";

// Prints a page whose text is made here rather than kept as a template.
void ACGI_PrintTemplateBuffer(const char *text) { ACGI_PrintTemplate<"CGA.Blank.html">(text); }

void x_ResultPage(const char *sections)
{
    ACGI_SB page;
    ACGI_SBInit(&page);
    ACGI_SBAppendFormatString(&page, kPageHead, "Tavrin Marlpost Cleanup", "Cache Cleanup Result");
    ACGI_SBAppendString(&page, sections);
    ACGI_SBAppendString(&page, kPageTail);
    ACGI_PrintTemplateBuffer(page.data);
    ACGI_SBFree(&page);
}

int x_ShowPreview(VezCtx *r)
{
    VezNode *root = VezGetDocumentElement(r);
    ACGI_SB page, rows;
    ACGI_SBInit(&page);
    ACGI_SBInit(&rows);
    VezList *urls = VezGetElementsByTagName(r, root, "SELECTEDURL");
    const uint32_t n = urls ? VezNumChildNodes(urls) : 0;
    for (uint32_t i = 0; i < n; ++i)
        ACGI_SBAppendFormatString(&rows, "<tr bgcolor=\"%s\"><td>%s</td></tr>\n", i % 2 ? "#FFFFFF" : "#b7c4e2",
                                  x_Or(x_Attr(VezGetChildNode(urls, i), "VALUE")));
    ACGI_SBAppendFormatString(&page, kPageHead, "Tavrin Marlpost Invalidation Preview", "Invalidation Preview Results");
    ACGI_SBAppendFormatString(&page,
                              "<p><b>Cache Name: </b>%s</p>\n<p><b>Invalidation Preview Status: </b>%s</p>\n"
                              "<p>The following lists <b>%s</b> matches starting at <b>%s</b> (out of a total of "
                              "<b>%s</b> matches):</p>\n<table id=\"preview\">\n%s</table>\n",
                              encodeString(x_CacheName(root)), x_Or(x_Attr(root, "STATUS")),
                              x_Or(x_Attr(root, "NUMURLS")), x_Or(x_Attr(root, "STARTNUM")),
                              x_Or(x_Attr(root, "TOTALNUMURLS")), rows.data);
    ACGI_SBAppendString(&page, kPageTail);
    ACGI_PrintTemplateBuffer(page.data);
    ACGI_SBFree(&page);
    ACGI_SBFree(&rows);
    return 1;
}

int x_ShowResults(VezCtx *r)
{
    VezList *results = VezGetElementsByTagName(r, VezGetDocumentElement(r), "INVALIDATIONRESULT");
    const uint32_t n = results ? VezNumChildNodes(results) : 0;
    if (n == 0) {
        x_Error("Malformed invalidation response (no INVALIDATIONRESULT elements)");
        return 0;
    }
    ACGI_SB sections;
    ACGI_SBInit(&sections);
    for (uint32_t i = 0; i < n; ++i) {
        VezNode *res = VezGetChildNode(results, i);
        VezList *one = VezGetElementsByTagName(r, res, "RESULT");
        VezNode *result = one && VezNumChildNodes(one) == 1 ? VezGetChildNode(one, 0) : nullptr;
        ACGI_SBAppendFormatString(&sections,
                                  "<p><b>Cache Name: </b>%s</p>\n\n<p><b>Invalidation Status: </b>%s</p>\n\n"
                                  "<p><b>Number of Objects Invalidated: </b>%s</p>\n\n<hr>\n",
                                  encodeString(x_CacheName(res)), x_Or(x_Attr(result, "STATUS")),
                                  x_Or(x_Attr(result, "NUMINV")));
    }
    x_ResultPage(sections.data);
    ACGI_SBFree(&sections);
    return 1;
}

int _VIZ_CGA_CleanUp_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    auto *req = static_cast<x_Request *>(calloc(1, sizeof(x_Request)));
    if (!req) {
        x_Error("Internal error: out of memory.");
        return 0;
    }
    x_Endpoint ep{};
    int ok = 0;
    if (_VIZ_get_formdata_CGI(doc, pairs, count, req) && _VIZ_get_invalidation_host_port(doc, pairs, count, &ep)) {
        ACGI_SB message, reply;
        ACGI_SBInit(&message);
        ACGI_SBInit(&reply);
        if (req->preview) _VIZ_compose_XML_preview(&message, req);
        else _VIZ_compose_XML_invalidation(&message, req);
        const char *body = nullptr;
        if (_VIZ_send_recv_invalidation(&ep, &message, &reply, &body)) {
            if (strstr(reply.data, "Invalidation continues")) {
                x_ResultPage("<p>Invalidation continues in \"disconnected\" mode.</p>\n");
                ok = 1;
            } else if (VezCtx *r = XMLUTL_ParseXMLBuffer(nullptr, body, static_cast<uint32_t>(strlen(body)),
                                                         XMLUTL_ModeParse)) {
                ok = req->preview ? x_ShowPreview(r) : x_ShowResults(r);
                XMLUTL_TerminateXMLParser(r);
            } else {
                x_Error("Error in parsing invalidation response.");
            }
        }
        ACGI_SBFree(&message);
        ACGI_SBFree(&reply);
    }
    free(req);
    return ok;
}

}  // namespace

int CGA_CleanUp_Submit(VezCtx *doc, ACGI_NVPair *pairs, int count) { return _VIZ_CGA_CleanUp_Submit(doc, pairs, count); }

int CGA_Invalidation_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    uint32_t basic = 1;
    if (ACGI_GetParamExists("basic", pairs, count) &&
        !ACGI_GetParamYesOrNo("basic", pairs, count, "basic or advanced", &basic))
        return 0;
    int number = 0;
    if (!ACGI_GetCurrentCacheNode(doc, pairs, count, &number)) return 0;
    ACGI_SB menu, action;
    ACGI_SBInit(&menu);
    ACGI_SBInit(&action);
    ACGI_BuildCacheMenu(doc, number, nullptr, 0, &menu);
    ACGI_SBAppendTemplate<"CGA_Invalidation_Action.html">(&action);
    if (basic) ACGI_PrintTemplate<"CGA_Invalidation_Basic.html">(menu.data, action.data);
    else ACGI_PrintTemplate<"CGA_Invalidation_Advanced.html">(menu.data, action.data);
    ACGI_SBFree(&menu);
    ACGI_SBFree(&action);
    return 1;
}

int CGA_CleanUp_Show(VezCtx *doc, ACGI_NVPair *pairs, int count)
{
    int number = 0;
    if (!ACGI_GetCurrentCacheNode(doc, pairs, count, &number)) return 0;
    ACGI_SB menu;
    ACGI_SBInit(&menu);
    ACGI_BuildCacheMenu(doc, number, nullptr, 0, &menu);
    ACGI_PrintTemplate<"CGA.CleanUp.html">(menu.data, menu.data);
    ACGI_SBFree(&menu);
    return 1;
}

}  // namespace marlposta
