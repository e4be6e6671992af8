// Invalidation results: the per-object entries, the answer documents of
// the URL format and of VIZ-1.0 and VIZ-1.1, the preview answer and the
// page of a failed one.  Every attribute text of an answer is
// XML-escaped.  The HTTP answer is drafted by the port (wxiv_param.cpp):
// the administration server links the cache store, and these documents
// with it, without the cache server's front end.
#include <cstdio>
#include <cstring>

#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "wxiv_int.h"

namespace {
// The system identifier of the object format's DTD in every answer.
const char kDtdId[] = "http://www.tavrin.com/marlpost/90400/MQSinvalidation.dtd";

// Fixed text with no values put into it, so nothing in it needs escaping. wxivDirectivesPage()
// hands out this very array.
const char kDirectivesPage[] = "<HTML><BODY><H1>Invalidation Not Successful</H1><HR>Tavrin Marlpost could not process "
                               "one or more directives in the invalidation message.</HTML>";

// The selector text of one entry is kept below this many bytes.
enum : uint32_t { kSelectorMax = 10240 };

// Falls back to the host name when there is no node for this cache or its name is null or empty.
// The name is returned raw, so both answer builders escape it as they write it.
const char *x_CacheName(void)
{
    const XMLCfg_CacheNodeT *c = globalCfg.thisCache;
    if (c && c->name && *c->name) return c->name;
    return globalCfg.cacheHostName;
}

// The head must bring the attribute's name, the equals sign and the opening quote; the closing
// quote and a space are added here. A null or empty value writes nothing at all, so the attribute
// is absent rather than empty. The head itself is not escaped and has to be a literal.
void x_Attr(wxivTextT *t, const char *fmtHead, const char *value)
{
    if (!value || !*value) return;
    wxivTextAddZ(t, fmtHead);
    wxivTextAddEscaped(t, value);
    wxivTextAddZ(t, "\" ");
}

// The conditions of one kind in message order (the list holds them in
// reverse).
void VIZ_append_body_entry_attr_x(wxivTextT *sel, Invalidate_AttributeT *list, const char *element, int withType)
{
    // Pointers are collected from the head of the list and then walked backwards, which restores
    // message order without changing the list. The array bounds the output: of 300 conditions the
    // list gives 300 down to 45, and the entry shows 45 to 300.
    Invalidate_AttributeT *items[256];
    int32_t n = 0;
    for (Invalidate_AttributeT *c = list; c && n < 256; c = c->next) items[n++] = c;
    for (int32_t i = n - 1; i >= 0; --i) {
        const Invalidate_AttributeT *c = items[i];
        wxivTextAddF(sel, "      <%s ", element);
        if (withType) x_Attr(sel, " TYPE=\"", c->type);
        x_Attr(sel, " NAME=\"", c->name);
        x_Attr(sel, " VALUE=\"", c->value);
        wxivTextAddZ(sel, " />\n");
    }
}

// The basic form can express a host and a path and nothing more, so a prefix, a condition or an
// expression rules it out. An object without a host also takes the advanced form, because the
// basic one writes the host straight after the scheme.
int x_IsBasic(const wxivInvObject *o)
{
    return !o->prefix && o->host && o->host[0] && !o->cookies.first && !o->headers.first && !o->others.first &&
           !(o->uriExp && *o->uriExp) && !(o->method && *o->method) && !(o->bodyExp && *o->bodyExp);
}
}  // namespace

// Adds one object's result to the entries, which VIZ_append_body_x later wraps into the whole
// document. The status goes in through a plain format without escaping, so callers must pass a
// word that is valid inside an attribute.
void VIZ_append_body_entry_x(wxivInvParamsT *params, int32_t version, wxivTextT *entries, const wxivInvObject *obj,
                             int32_t id, const char *status, int32_t count)
{
    // The URL format knows only the path: host, conditions and info text do not appear in it. It
    // returns before the selector buffer exists, so there is nothing to free.
    if (version == 0) {
        wxivTextAddZ(entries, "<URL EXPR=\"");
        wxivTextAddEscaped(entries, obj->path);
        wxivTextAddF(entries, "\" ID=\"%d\" STATUS=\"%s\" NUMINV=\"%d\"/>\n", id, status, count);
        return;
    }
    // The selector gets a buffer of its own so that its length can be limited without touching the
    // entries gathered before it. It is freed at the end of the function.
    wxivTextT sel;
    wxivTextInit(&sel, params->memCtx);
    if (x_IsBasic(obj)) {
        wxivTextAddZ(&sel, "<BASICSELECTOR URI=\"http://");
        wxivTextAddEscaped(&sel, obj->host);
        wxivTextAddEscaped(&sel, obj->path);
        wxivTextAddZ(&sel, "\" />\n");
    } else {
        wxivTextAddZ(&sel, "<ADVANCEDSELECTOR URIPREFIX=\"");
        wxivTextAddEscaped(&sel, obj->path);
        wxivTextAddZ(&sel, "\" ");
        x_Attr(&sel, " HOST=\"", obj->host);
        x_Attr(&sel, " URIEXP=\"", obj->uriExp);
        x_Attr(&sel, " METHOD=\"", obj->method);
        x_Attr(&sel, " BODYEXP=\"", obj->bodyExp);
        wxivTextAddZ(&sel, ">\n");
        VIZ_append_body_entry_attr_x(&sel, obj->cookies.first, "COOKIE", 0);
        VIZ_append_body_entry_attr_x(&sel, obj->headers.first, "HEADER", 0);
        VIZ_append_body_entry_attr_x(&sel, obj->others.first, "OTHER", 1);
        wxivTextAddZ(&sel, "    </ADVANCEDSELECTOR>\n");
    }
    // The length counts escaped text and markup together. A selector of 10240 bytes or more is cut
    // to 10239, and the terminator then takes index 10239, inside the text already written.
    if (sel.len >= kSelectorMax) {
        sel.len = kSelectorMax - 1;
        sel.ptr[sel.len] = '\0';
    }
    wxivTextAddZ(entries, "  <OBJECTRESULT>\n    ");
    wxivTextAdd(entries, sel.ptr, sel.len);
    wxivTextAddF(entries, "    <RESULT ID=\"%d\" STATUS=\"%s\" NUMINV=\"%d\"/>\n", id, status, count);
    // The info text goes to two places: escaped into the answer, and as it stands into the event
    // log.
    if (obj->info) {
        wxivTextAddZ(entries, "    <INFO VALUE=\"");
        wxivTextAddEscaped(entries, obj->info);
        wxivTextAddZ(entries, "\" />\n");
        wxlgReport_Inform(11748, wxlgModInvalidation, wxlgSevNotification, obj->info, status, count);
    }
    wxivTextAddZ(entries, "  </OBJECTRESULT>\n");
    wxivTextFree(&sel);
}

// Wraps finished entries, which are inserted as they are and must already be escaped. The total
// appears only in the two VIZ formats; version 0 carries its DTD inline and ignores it. Entries
// that are null or have no buffer give a document with an empty list.
void VIZ_append_body_x(int32_t version, int32_t total, wxivTextT *doc, const wxivTextT *entries)
{
    const char *e = entries && entries->ptr ? entries->ptr : "";
    if (version == 0) {
        wxivTextAddZ(doc, "<?xml version=\"1.0\"?> \n"
                          "   <!DOCTYPE INVALIDATIONRESULT [ \n"
                          "        <!ELEMENT INVALIDATIONRESULT (URL+)> \n"
                          "        <!ELEMENT URL   EMPTY> \n"
                          "        <!ATTLIST URL \n"
                          "                  EXPR          CDATA   #REQUIRED \n"
                          "                  ID            CDATA   #REQUIRED \n"
                          "                  STATUS        CDATA   #REQUIRED \n"
                          "                  NUMINV        CDATA   #REQUIRED \n"
                          "        > \n"
                          "   ]> \n"
                          "   <INVALIDATIONRESULT>\n"
                          "   ");
        wxivTextAddZ(doc, e);
        wxivTextAddZ(doc, "   </INVALIDATIONRESULT>\n");
        return;
    }
    wxivTextAddZ(doc, "<?xml version=\"1.0\"?> \n");
    wxivTextAddF(doc, "<!DOCTYPE INVALIDATIONRESULT SYSTEM \"%s\">\n", kDtdId);
    // Version 0 has returned above, so any value other than 1 is announced as VIZ-1.1.
    wxivTextAddF(doc, "<INVALIDATIONRESULT VERSION=\"%s\">\n", version == 1 ? "VIZ-1.0" : "VIZ-1.1");
    wxivTextAddZ(doc, "  <SYSTEM>\n    <SYSTEMINFO NAME=\"VIZ_CACHE_NAME\" VALUE=\"");
    wxivTextAddEscaped(doc, x_CacheName());
    wxivTextAddZ(doc, "\"/>\n");
    wxivTextAddF(doc, "    <SYSTEMINFO NAME=\"VIZ_NUM_OBJECT\" VALUE=\"%d\"/>\n", total);
    wxivTextAddZ(doc, "  </SYSTEM>\n");
    wxivTextAddZ(doc, e);
    wxivTextAddZ(doc, "</INVALIDATIONRESULT>\n");
}

// Builds the preview from the window that the first object asks for. The selected URLs are
// gathered in the entries text and appended after the header, so that text should be empty on
// entry.
void VIZ11PreviewAppendResult_x(wxivInvParamsT *params)
{
    wxivTextT *doc = params->answerDoc;
    wxivTextT *urls = params->answerEntries;
    const wxivInvObject *obj = params->keyList->numObjects ? params->keyList->objects[0] : nullptr;
    const int32_t total = params->previewKeys ? params->previewKeys->count : 0;
    const int32_t start = obj ? obj->previewStart : 0;
    // The sum is made in 64 bits, so a large start plus a large maximum cannot overflow before it
    // is limited to the total.
    const int64_t endWanted = int64_t{start} + (obj ? obj->previewMax : 0);
    const int32_t end = static_cast<int32_t>(endWanted < total ? endWanted : total);
    // With 25 keys, start 20 and maximum 10, the wanted end 30 becomes 25 and 5 URLs are reported.
    // With start 30 the end is still 25, the number is 0 and the loop does not run, while the
    // total still says 25.
    const int32_t num = end > start ? end - start : 0;
    for (int32_t i = start; i < end; ++i) {
        wxivTextAddZ(urls, "<SELECTEDURL VALUE=\"");
        // Each key is shown as its first 1024 bytes, escaped.
        char cut[1025];
        wxivCopyCut(cut, sizeof cut, static_cast<const char *>(params->previewKeys->ppArray[i]));
        wxivTextAddEscaped(urls, cut);
        wxivTextAddZ(urls, "\"/>\n");
    }
    wxivTextAddZ(doc, "<?xml version=\"1.0\"?>\n<!DOCTYPE INVALIDATIONPREVIEWRESULT SYSTEM \n");
    wxivTextAddF(doc, "          \"%s\">\n", kDtdId);
    wxivTextAddF(doc, "<INVALIDATIONPREVIEWRESULT VERSION=\"VIZ-1.1\" STATUS=\"%s\" \n",
                 params->previewStatus ? params->previewStatus : "");
    wxivTextAddF(doc, "                           STARTNUM=\"%d\" NUMURLS=\"%d\" \n", start, num);
    wxivTextAddF(doc, "                           TOTALNUMURLS=\"%d\">\n", total);
    wxivTextAddZ(doc, "<SYSTEM>\n  <SYSTEMINFO NAME=\"VIZ_CACHE_NAME\" VALUE=\"");
    wxivTextAddEscaped(doc, x_CacheName());
    wxivTextAddZ(doc, "\"/>\n</SYSTEM>\n");
    if (urls->ptr) wxivTextAdd(doc, urls->ptr, urls->len);
    wxivTextAddZ(doc, "</INVALIDATIONPREVIEWRESULT>\n");
}

// Accepts null, and leaves a key array alone when it has no pointer table.
void VIZ11PreviewFreeKeyArray(PA_PointerArray *keys)
{
    if (keys && keys->ppArray) PA_FreePointerArray(keys);
}

const char *wxivDirectivesPage(void) { return kDirectivesPage; }

const char *wxivResultDtdId(void) { return kDtdId; }
