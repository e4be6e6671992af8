// Small helpers the configuration walkers share: zeroed records in the
// configuration memory, attribute reads, element counts.  Internal to the
// configuration module.
#ifndef XMLCFG_WALK_H
#define XMLCFG_WALK_H

#include <cstring>

#include "xmlcfg.h"
#include "memmgr/wxmm.h"
#include "vek.h"

template <typename T> inline T *x_New(wxmmCtx *mctx)
{
    return static_cast<T *>(wxmmMallocF(mctx, static_cast<int32_t>(sizeof(T)), &initValZero_wxmmg, WXMM_COMMENT));
}

template <typename T> inline T *x_NewArray(wxmmCtx *mctx, int32_t n)
{
    if (n <= 0) return nullptr;
    return static_cast<T *>(
        wxmmMallocF(mctx, static_cast<int32_t>(sizeof(T)) * n, &initValZero_wxmmg, WXMM_COMMENT));
}

inline const char *x_Attr(VezNode *e, const char *name)
{
    return static_cast<const char *>(VezGetAttribute(e, name));
}

inline int x_Is(const char *a, const char *b) { return a && strcmp(a, b) == 0; }

// Child elements of parent with the name.
inline int x_Count(VezNode *parent, const char *name)
{
    int n = 0;
    for (VezNode *c = XMLCfg_FirstChildElement(parent, name); c; c = XMLCfg_NextSiblingElement(c, name)) ++n;
    return n;
}

// A yes/no attribute: absent keeps the given default; a word that is
// neither keeps it too.
inline uint32_t x_YesNo(VezNode *e, const char *name, uint32_t dflt)
{
    uint32_t v = dflt;
    IsValidYesOrNo(x_Attr(e, name), &v);
    return v;
}

// A numeric attribute with a schema default (the default applies when the
// document was not schema-checked).
inline uint32_t x_Num(pdehCtx *ex, VezNode *e, const char *name, const char *dflt)
{
    const char *t = x_Attr(e, name);
    return GetUnsignedInteger(ex, t ? t : dflt, e, name);
}

#endif
