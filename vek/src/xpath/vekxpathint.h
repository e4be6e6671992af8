// What only XPath's own files share: its nesting bound, the names of the
// binding records, the function library and the evaluator's axis walks.
// The rest of the toolkit, and the tree outside it, include XPath's face,
// vekxpath.h.
#ifndef VEKXPATHINT_H
#define VEKXPATHINT_H

#include "vekxpath.h"

// ---- Keyword cache ----------------------------------------------------------------------
// Nesting bound of expressions: the height of a compiled tree, and with
// it the recursion of the parser, the evaluator and the tree's release.
enum : uint32_t { VXP_MAX_DEPTH = 512 };

// ---- XSLT context ------------------------------------------------------------------------
// The stylesheet's processor knows the binding records by these names.
typedef VxpsVarbindingRec  VezXslVarBinding;
typedef VxpsVarbindingsRec VezXslVarBindings;

// ---- XPath values, node sets and contexts (vxpxp.cpp) -----------------------------------------
// The function library (vxpfn.cpp).  Each takes over its arguments: the
// first converted in place and returned, or a new object; NULL for an
// argument the call left out.
VezXPathObject *vxpxplast(VezXPathCtx *xp);
VezXPathObject *vxpxpposition(VezXPathCtx *xp);
VezXPathObject *vxpxpcount(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxpid(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxplocalname(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxpnamespaceuri(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxpname(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxpconcat(VezXPathCtx *xp, uint32_t count, VezXPathObject **args);
VezXPathObject *vxpxpstartswith(VezXPathCtx *xp, VezXPathObject *a, VezXPathObject *b);
VezXPathObject *vxpxpcontains(VezXPathCtx *xp, VezXPathObject *a, VezXPathObject *b);
VezXPathObject *vxpxpsubstringbefore(VezXPathCtx *xp, VezXPathObject *a, VezXPathObject *b);
VezXPathObject *vxpxpsubstringafter(VezXPathCtx *xp, VezXPathObject *a, VezXPathObject *b);
VezXPathObject *vxpxpsubstring(VezXPathCtx *xp, VezXPathObject *s, VezXPathObject *start, VezXPathObject *len);
VezXPathObject *vxpxpstringlength(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxpnormalizespace(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxptranslate(VezXPathCtx *xp, VezXPathObject *s, VezXPathObject *from, VezXPathObject *to);
VezXPathObject *vxpxpnot(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxptrue(VezXPathCtx *xp);
VezXPathObject *vxpxpfalse(VezXPathCtx *xp);
VezXPathObject *vxpxplang(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxpsum(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxpfloor(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxpceiling(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxpround(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxpcurrent(VezXPathCtx *xp);
VezXPathObject *vxpxpgenerateid(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxpkey(VezXPathCtx *xp, VezXPathObject *name, VezXPathObject *value);
VezXPathObject *vxpxpunparsedentityuri(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxpdocument(VezXPathCtx *xp, VezXPathObject *obj, VezXPathObject *base);
VezXPathObject *vxpxpformatnum(VezXPathCtx *xp, VezXPathObject *num, VezXPathObject *pattern, VezXPathObject *name);
VezXPathObject *vxpxpsysprop(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxpfuncavail(VezXPathCtx *xp, VezXPathObject *obj);
VezXPathObject *vxpxpelemavail(VezXPathCtx *xp, VezXPathObject *obj);

// ---- Evaluator (vxpeval.cpp) and location paths (vxplp.cpp) -----------------------------------
// The child axis walked sibling by sibling, the descendant axes child by
// child, and every child and attribute without a node test.
VezNodeSet *_vxplpaxchild(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out);
VezNodeSet *_vxplpaxdescendant(VezXPathCtx *xp, VezXPathStep *step, uint32_t orself, VezNodeSet *out);
VezNodeSet *vxplpaxnone(VezXPathCtx *xp, VezXPathStep *step, VezNodeSet *out);

#endif  // VEKXPATHINT_H
