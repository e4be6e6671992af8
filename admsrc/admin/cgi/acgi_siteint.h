// Small document helpers shared by the site, error-page, mapping and
// origin-server screens; internal to the administration interface.
#ifndef ACGI_SITEINT_H
#define ACGI_SITEINT_H

#include <cstdint>
#include <cstring>

#include "admin/cgi/acgi.h"
#include "vek.h"

namespace marlposta {

// The attribute's text, or "" when the element or the attribute is absent.
inline const char *ACGI_AttrOrEmpty(const VezNode *e, const char *name)
{
    const char *v = e ? static_cast<const char *>(VezGetAttribute(e, name)) : nullptr;
    return v ? v : "";
}
// The attribute's text, or the format's default when absent.
inline const char *ACGI_AttrOr(const VezNode *e, const char *name, const char *absent)
{
    const char *v = e ? static_cast<const char *>(VezGetAttribute(e, name)) : nullptr;
    return v ? v : absent;
}
inline int ACGI_AttrIs(const VezNode *e, const char *name, const char *value)
{
    const char *v = e ? static_cast<const char *>(VezGetAttribute(e, name)) : nullptr;
    return v && strcmp(v, value) == 0;
}
// Sets the attribute to a copy the document keeps (the document holds on
// to the text it is given); 1 when set.
inline int ACGI_SetAttrCopy(VezCtx *doc, VezNode *e, const char *name, const char *value)
{
    return VezSetAttribute(doc, e, name, VezSaveString(doc, value ? value : "")) != nullptr;
}
// The n-th (from 0) element of a tag list, or null past its end.
inline VezNode *ACGI_ListItem(VezList *list, uint32_t count, uint32_t n)
{
    return n < count ? VezGetChildNode(list, n) : nullptr;
}
// The direct children of the element with that tag, in document order.
inline uint32_t ACGI_CountChildren(VezNode *parent, const char *tag)
{
    uint32_t n = 0;
    for (VezNode *c = parent ? VezGetFirstElementChild(parent, tag) : nullptr; c; c = VezGetNextElementSibling(c, tag))
        ++n;
    return n;
}
inline VezNode *ACGI_NthChild(VezNode *parent, const char *tag, uint32_t n)
{
    for (VezNode *c = parent ? VezGetFirstElementChild(parent, tag) : nullptr; c; c = VezGetNextElementSibling(c, tag))
        if (n-- == 0) return c;
    return nullptr;
}
// Prints a message of these screens on the error page, escaped.
inline int ACGI_SiteError(const char *message)
{
    ACGI_PrintTemplate<"CGA.Error.html">(encodeString(message));
    return 0;
}
// Writes the pending file and answers with the success page.
inline int ACGI_SiteWriteAndSucceed(VezCtx *doc)
{
    if (!ACGI_WriteXMLFile(doc)) return 0;
    ACGI_PrintTemplate<"CGA.Success.html">();
    return 1;
}
// A path prefix field through its getter; an absent field counts as
// empty.  Null after the getter's error page.
inline const char *ACGI_PrefixOrEmpty(const char *(*getter)(const char *, ACGI_NVPair *, int, const char *),
                                      const char *name, ACGI_NVPair *pairs, int count, const char *label)
{
    if (!ACGI_GetParamExists(name, pairs, count)) return "";
    return getter(name, pairs, count, label);
}

// Places a new child of a site by the schema's order of its children:
// after the site's last child of the same tag, else in front of the
// first child named from on (one of REQUEST_FILTERS, COMPRESSION, ESI,
// SESSIONS, CACHEABILITY, ACCESSLOG, VINDLERINSTRUMENTATION,
// VHOSTMAPREF), else at the end.  A site written by hand often lacks the
// usual neighbours (SESSIONS, CACHEABILITY), and the new child must not
// land behind its VHOSTMAPREF.  The element, or null when refused.
VezNode *ACGI_InsertInSite(VezCtx *doc, VezNode *site, VezNode *element, const char *from);

// The internal-error page of a refused document change.
#define ACGI_SITE_BUG() (AdminReportBug(__LINE__, __FILE__), 0)

}  // namespace marlposta

#endif
