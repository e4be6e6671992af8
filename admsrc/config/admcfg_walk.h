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
}  // namespace cfgwalk

}  // namespace marlposta

#endif
