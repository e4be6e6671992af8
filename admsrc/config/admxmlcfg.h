// What the administration server adds to the shared configuration reader
// (config/xmlcfg.h, whose records in globalCfg it reads like the cache
// server): the rows it gives the reader (XMLCfg_ProgramT), the checks of
// values its screens take, the stored form of proxy passwords, the
// look-ups of CACHE and SITE elements in a document being edited, and the
// trusted subnets and listeners in its own address form.
#ifndef ADMXMLCFG_H
#define ADMXMLCFG_H

#include <cstdint>

#include "io/admutil.h"

struct VezCtx;
struct VezNode;
struct wxlgSettingsT;
struct wxmmCtx;
struct wxnetBinAddrT;
struct XMLCfg_ProgramT;
struct XMLCfg_TweakParamT;
struct XMLCfg_SecureSubnetT;

namespace marlposta {

// ---- The reader's rows of this server -----------------------------------------

// Its own tuning parameters (the document server's and page assembly's
// settings), its event-log module table for the verbosities, a refused
// file answered with 0, no memory-manager allocation trace.
extern const XMLCfg_ProgramT kXMLCfg_AdminProgram;
enum { XMLCfg_AdminTweakCount = 12 };
extern XMLCfg_TweakParamT g_AdminTweakParams[XMLCfg_AdminTweakCount];

// The event log's settings and levels for the shared event log
// (wxlgProgramT): the file is the configured name with "admin_" in front,
// so that this server never writes the cache server's file.
void    XMLCfg_LogSettings(wxlgSettingsT *out);
int32_t XMLCfg_LogLevel(int row);

// ---- Value checks of the screens ----------------------------------------------

// An address with an optional "/" mask (address or bit count), "*"
// wildcards allowed: 1, else 0.
int IsValidIPAddressMask(const char *text, wxanetAddr *address, wxanetAddr *mask);
// With check 1 the password must hold 5 to 30 letters, digits, "_", "#"
// or "$", begin with a letter, hold a digit and not be "varchar2"; then
// (and always with check 0) its 41-byte hash goes to hash: the hash's
// result, else 0.
int IsValidPassword(const char *password, char *hash, int check);

// ---- Proxy passwords ----------------------------------------------------------

// Obscures the first len bytes of password (complemented in place: the
// caller's buffer no longer holds the password) into 2 * len hexadecimal
// characters at out, not terminated; *outLen receives their count.  This
// keeps the password from being read at a glance; it is no encryption.
void wxseprpwEncryptProxyPassword(char *password, uint32_t len, char *out, uint32_t *outLen);
// The obscured text back into out (which may be the text itself),
// terminated: 1, or 0 (out empty) for a text that is not such a form.
int  wxseprpwDecryptProxyPassword(const char *text, char *out);

// ---- Look-ups in a parsed document ----------------------------------------------

// The n-th CACHE element of the root (from 1), or null.
VezNode *XMLCfg_GetCacheNodeByID(VezCtx *doc, int32_t n);
// The n-th SITE element (from 1) of the first SITE's parent, or null.
VezNode *XMLCfg_GetSiteNodeByID(VezCtx *doc, int32_t n);

// ---- Addresses in this server's form --------------------------------------------

// The trusted subnets in this server's address form, for its client check
// (the reader's record is ::XMLCfg_SecureSubnetT).
struct XMLCfg_SubnetEntryT {
    wxanetAddr address;
    wxanetAddr mask;
};
struct XMLCfg_SecureSubnetT {
    uint32_t             allow;    // XMLCfg_Allow* (config/xmlcfg.h)
    XMLCfg_SubnetEntryT *entries;  // LIST_OF_IPS only
    uint32_t             count;
};
// The reader's SECURESUBNET record in that form, in the context (null for
// null).
XMLCfg_SecureSubnetT *XMLCfg_AdminSubnet(const ::XMLCfg_SecureSubnetT *in, wxmmCtx *mctx);
// The loaded configuration's trusted subnets in that form; null without a
// SECURESUBNET element.
const XMLCfg_SecureSubnetT *XMLCfg_AdminSubnets(void);

}  // namespace marlposta

#endif
