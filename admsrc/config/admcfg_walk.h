// What the readers of the configuration's sections share inside the
// configuration module: zeroed records and copies in the configuration
// context, attribute reads and the remembered TWEAKINFO elements.
#ifndef ADMCFG_WALK_H
#define ADMCFG_WALK_H

#include <cstring>

#include "config/admxmlcfg.h"
#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "vek.h"

namespace marlposta {

// The TWEAKINFO elements of GENERAL and of this server's own CACHE
// element, kept until both sections are read.
extern VezNode *s_pGeneralTweakInfoNode;
extern VezNode *s_pCacheTweakInfoNode;

namespace cfgwalk {
template <typename T> inline T *New(wxmmCtx *mctx, int32_t n = 1)
{
    if (n <= 0) return nullptr;
    return static_cast<T *>(wxmmMallocF(mctx, static_cast<int32_t>(sizeof(T)) * n, &initValZero_wxmmg, WXMM_COMMENT));
}
inline const char *Attr(VezNode *e, const char *name) { return static_cast<const char *>(VezGetAttribute(e, name)); }
inline char *Copy(wxmmCtx *mctx, const char *s) { return s ? wxstrzCopyToMemctxF(mctx, s) : nullptr; }
inline int Is(VezNode *e, const char *name) { return strcmp(XMLCfg_NodeName(e), name) == 0; }
// A yes/no word in any case; another word, or none, leaves dflt.
inline uint32_t YesNo(const char *word, uint32_t dflt)
{
    uint32_t v = dflt;
    if (word) ::IsValidYesOrNo(word, &v);
    return v;
}
// 1 only for the upper-case word itself.
inline uint32_t ExactlyYes(const char *word) { return word && strcmp(word, "YES") == 0; }
// Child elements of parent with the name.
inline int Count(VezNode *parent, const char *name)
{
    int n = 0;
    for (VezNode *c = XMLCfg_FirstChildElement(parent, name); c; c = XMLCfg_NextSiblingElement(c, name)) ++n;
    return n;
}
// A URL prefix percent-encoded, then decoded again with blanks kept
// encoded; the encoded form when that fails.  With decoded, also the
// fully decoded form there.
char *NormalisedPrefix(const char *url, wxmmCtx *mctx, char **decoded);
// The four texts one after the other.
char *Join(wxmmCtx *mctx, const char *a, const char *b, const char *c, const char *d);
}  // namespace cfgwalk

}  // namespace marlposta

#endif
