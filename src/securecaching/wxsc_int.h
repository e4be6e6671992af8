// Secure caching's own calls between its files.
#ifndef WXSC_INT_H
#define WXSC_INT_H

#include "wxsc.h"

// A principal's group entries (null-terminated, null until known), its
// name, and the user-group slot of a name.
wxscPrincipalT *const *wxscUGMemberships(const wxscPrincipalT *e);
const char *wxscUGName(const wxscPrincipalT *e);
uint64_t    wxscUGSlot(const char *name);

// The user-group fetch marks and a principal made current again (a
// stale one's groups counted back).
void wxscSetUGVerifierFetch(wxscPrincipalT *e, uint32_t on);

// The repository credential of a site as the Basic scheme sends it, in
// wxscBasicCredential; null when it does not fit.
struct XMLCfg_SiteCfgT;
extern char wxscBasicCredential[360];
const char *wxscGetMarlpostBasicCredential(const XMLCfg_SiteCfgT *site);

// Access-list documents: kept by secure caching itself under the host
// and path of their reference, each with the parsed list and an expiry.
// Find: the document or null.  Make: found or new (expiring after the
// site's ACLDOC_EXPIRATIONTIME once a list is stored); null when memory
// ran out.
wxcaDocT *wxscAclDocFind(const char *host, const char *path);
struct XMLCfg_SiteCfgT;
wxcaDocT *wxscAclDocMake(const char *host, const char *path, const XMLCfg_SiteCfgT *site);
// The host (the protected document's site name, else the reference's own
// host) and path under which a reference's list is kept: 1, or 0 for a
// reference that is no usable URL.
int wxscAclKeyOf(const wxscHrefT *href, const char *siteHost, char *host, size_t hostSize, char *path,
                 size_t pathSize);
// The protected document's site name as text; 0 when there is none.
int wxscDocHost(const wxcaDocT *doc, char *out, size_t size);
// Frees every access-list document (exit).
void wxscAclDocsFree(void);

// The Digest Authorization value (RFC 7616, MD5 or SHA-256, qop auth or
// none) answering the repository's challenge for method and uri with the
// site's repository account, into out: 1, or 0 (out empty) when the
// challenge cannot be answered or the answer does not fit in size bytes.
int wxscfDigestAuthorization(const XMLCfg_SiteCfgT *site, const char *challenge, const char *method, const char *uri,
                             char *out, size_t size);

#endif
