// The face of the XSLT processor to the tree outside the toolkit (what
// only its own files share is in vekxsltint.h): the records and calls of
// its driver, qualified names, keys, stylesheet nodes, match patterns, the
// compiled stylesheet's look-ups and variables, the instructions, the
// result tree and the streamed output.  The XSLT context itself stands in
// the XPath header (vekxpath.h), which XPath evaluates in.  Not part of
// the toolkit's interface.
#ifndef VEKXSLT_H
#define VEKXSLT_H

#include "vekxpath.h"

// ---- Stylesheet processor ---------------------------------------------------------------------

// The driver (vxppr.cpp): a context compiled from a stylesheet (NULL when
// it cannot be made, with the number in *err), one run's set-up and
// clean-up around body (the run's number back), and the clean-up of the
// documents of a context.
VezXslCtx *VezPrInitXSLCtx(VezCtx *src, VezCtx *ss, VezCtx *res, const void *baseUri, const VezXslResolver *resolver,
                           uint32_t *err);
typedef void (*VezPrRunF)(VezXslCtx *xsl, void *arg);
uint32_t   VezPrRun(VezXslCtx *xsl, VezCtx *src, VezPrRunF body, void *arg);
uint32_t   VezPrCleanXSLCtx(VezXslCtx *xsl);
// One transformation over srcctx (or srcfrag) into resctx, a stream or
// SAX callbacks; *fragment receives the result fragment.
uint32_t   VezProcess(VezXslCtx *xsl, VezNode **fragment);
void       VezPrTerminate(VezXslCtx *xsl);

// Qualified names (vxpsqn.cpp).
VezXslQName *vxpsQNameCreate(VezXslCtx *xsl, VezCtx *doc, VezNode *node, const void *name, VezMemCtx *m);
void         vxpsQNameFree(VezXslCtx *xsl, VezXslQName *qn, VezMemCtx *m);

// Stylesheet nodes (vxpsut.cpp).
VezXslNode *VxpsutMakeXSLNode(VezXslCtx *xsl, uint32_t kind, VezNode *element);
VezXslNode *VxpsutMakeXSLVarNode(VezXslCtx *xsl, const void *name, const void *expr);
void        VxpsutFreeXSLVarNode(VezXslCtx *xsl, VezXslNode *node);
void        VxpsutFreeXSLNode(VezXslCtx *xsl, VezXslNode *node);
void        VxpsutAppendXSLChild(VezXslNode *parent, VezXslNode *child);
void        vxpsuthadd(VezXslCtx *xsl, VezHashTable *t, const void *key, void *value);
// Each white-space separated token of text, NUL-terminated in the data
// encoding, handed to each until it answers false; false when one did.
// (A plain function and its argument: the callers' resolvers may raise.)
typedef bool (*VxpsutTokenF)(VezXslCtx *xsl, const void *token, void *arg);
bool        VxpsutEachToken(VezXslCtx *xsl, const void *text, VxpsutTokenF each, void *arg);

// Compilation, look-up and variables (vxpss.cpp).
void        vxpsSSInit(VezXslCtx *xsl);
void        vxpsSSComposeUri(VezXslCtx *xsl, const void *ref, const char *base, char *out);
VezXslDocEntry *vxpsSSReadAndParseXMLDoc(VezXslCtx *xsl, const char *uri, uint32_t module);
void        vxpsSSProcessVariables(VezXslCtx *xsl);
VezXslNode *vxpsSSGetMatchingTemplate(VezXslCtx *xsl, VezNode *node, VezXslQName *mode, VezXslNode *current);
VezXslNode *vxpsSSGetNamedTemplate(VezXslCtx *xsl, const void *expanded);
void        vxpsSSPushVariableSet(VezXslCtx *xsl);
void        vxpsSSPopVariableSet(VezXslCtx *xsl);
void        vxpsSSPushCurrentCtx(VezXslCtx *xsl, VezXslCurrentCtx *cur);
void        vxpsSSPopCurrentCtx(VezXslCtx *xsl);
VezXslCurrentCtx *vxpsSSGetCurrentCtx(VezXslCtx *xsl);
VxpsVarbindingsRec *vxpsVariableInsureBinding(VezXslCtx *xsl, VezXslNode *node);
void        vxpsVariableProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context);
void        vxpsSSResetRun(VezXslCtx *xsl);

// The result tree and the instructions that write it (vxpsres.cpp).
VezNode *VxpsutMakeXMLNode(VezXslCtx *xsl, const void *qname, const void *value, uint32_t type, const void *prefix,
                           const void *local, const void *uri);
VezNode *VxpsutCloneNode(VezXslCtx *xsl, VezNode *node);
void     VxpsutAppendChild(VezXslCtx *xsl, VezNode *src, VezNode *ssnode, VezNode *parent, VezNode *child);
void     VxpsutAddText(VezXslCtx *xsl, VezNode *parent, const void *text, uint32_t noescape);
void     VxpsutKickPreviousSiblings(VezXslCtx *xsl, VezNode *node);
void     VxpsutMakeAttrsUnacceptable(VezXslCtx *xsl, VezNode *element);
uint32_t VxpsutSetAttributeNode(VezXslCtx *xsl, VezXslNode *ssnode, VezNode *src, VezNode *element, VezNode *attr);
uint32_t vxpsutCheckNS(VezXslCtx *xsl, VezNode *element, const void *name, const void *uri, uint32_t prefixFlag);
uint32_t vxpsutXmlnsAttrExist(VezXslCtx *xsl, VezNode *element, VezNode *attr);

// ---- Streamed output (vxpsutout.cpp) ------------------------------------------------------------

// Extension-function namespaces and the further calls of the interface
// (xslt.cpp).
uint32_t VezXSLResetTextVar(VezXslCtx *xsl, const void *name);
uint32_t VezXSLProcessXMLEx(VezXslCtx *xsl, VezCtx *source, uint32_t count, const void **names, const void **values,
                            uint32_t normalize);

// 1 when two character sets count as one encoding (either may be NULL):
// both UTF-16, or the same set; two NULL handles are the same, one is not.
uint32_t    VxpssIsSameEncoding(VezXslCtx *xsl, const pdnlLid *a, const pdnlLid *b);
void        vxpsSSProcessDecimalFormat(VezXslCtx *xsl, VezNode *element);
void        vxpsSSProcessNSAlias(VezXslCtx *xsl, VezNode *element);
const void *vxpsSSGetNSAlias(VezXslCtx *xsl, const void *uri);
bool        vxpsSSNSAliasToDefault(VezXslCtx *xsl, const void *uri);
void       *vxpsSSGetNewNamespacePrefix(VezXslCtx *xsl);
VezXslNode *vxpsSSGetMatchingSE(VezXslCtx *xsl, VezNode *element);
VxpsWildcardRec *vxpsSpaceElemMatchWildCard(VezXslCtx *xsl, VezXslNode *rule, VezXPathCtx *xp, double best);
uint32_t    vxpsSSXMLWS(VezXslCtx *xsl, VezNode *text);

#endif
