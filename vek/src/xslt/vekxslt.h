// Records and calls of the XSLT processor shared by its source files: the
// driver, qualified names, keys, stylesheet nodes, match patterns, the
// compiled stylesheet's look-ups and variables, the instructions, the
// result tree and the streamed output.  The XSLT context itself stands in
// the XPath header (vekxpath.h), which XPath evaluates in.  Not part of
// the toolkit's interface.
#ifndef VEKXSLT_H
#define VEKXSLT_H

#include "vekxpath.h"

// ---- Stylesheet processor ---------------------------------------------------------------------
extern const VezMemType vxps_mt_node, vxps_mt_qn, vxps_mt_key, vxps_mt_docentry, vxps_mt_output, vxps_mt_decform,
    vxps_mt_wildcard, vxps_mt_varbinding;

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

// Keys (vxpske.cpp).
VezXslKey *vxpsKeyCreate(VezXslCtx *xsl, VezNode *keyelem);
VxputArrayRec *vxpsKeyGetMatchingNodes(VezXslCtx *xsl, VezXslKey *key, const void *value);
void       vxpsKeyTransformKey(VezXslCtx *xsl, VezXslKey *key, VezNode *root);
void       vxpsKeyUpdateHashtable(VezXslCtx *xsl, VezXslKey *key, VezXPathCtx *xp, VezNode *node);
void       vxpsKeyAddToTable(VezXslCtx *xsl, VezXslKey *key, const void *value, VezNode *node);
void       vxpsKeyDropTables(VezXslCtx *xsl);

// Stylesheet nodes (vxpsut.cpp).
VezXslNode *VxpsutMakeXSLNode(VezXslCtx *xsl, uint32_t kind, VezNode *element);
VezXslNode *VxpsutMakeXSLVarNode(VezXslCtx *xsl, const void *name, const void *expr);
void        VxpsutFreeXSLVarNode(VezXslCtx *xsl, VezXslNode *node);
void        VxpsutFreeXSLNode(VezXslCtx *xsl, VezXslNode *node);
void        VxpsutAppendXSLChild(VezXslNode *parent, VezXslNode *child);
void        vxpsuthadd(VezXslCtx *xsl, VezHashTable *t, const void *key, void *value);
// An attribute of a stylesheet element by its ASCII name (NULL: absent).
const void *VxpsutAttr(VezXslCtx *xsl, VezNode *element, VxpsKw name);
// 1 when the text is missing, empty or only XML white space.
uint32_t    VxpsutIsSpaces(VezXslCtx *xsl, const void *text);
// Each white-space separated token of text, NUL-terminated in the data
// encoding, handed to each until it answers false; false when one did.
// (A plain function and its argument: the callers' resolvers may raise.)
typedef bool (*VxpsutTokenF)(VezXslCtx *xsl, const void *token, void *arg);
bool        VxpsutEachToken(VezXslCtx *xsl, const void *text, VxpsutTokenF each, void *arg);

// Match patterns and name tests (vxpstp.cpp).
VezXPathExpr **vxppatternparse(VezXPathCtx *xp, const void *text, uint32_t *err);
// 1 when an alternative of a pattern refers to a variable (XSLT 1.0
// refuses that in a template's match: a match cannot depend on a binding).
uint32_t vxppatternhasvariable(VezXPathExpr *const *pattern);
uint32_t vxppatternmatch(VezXPathCtx *xp, VezXPathExpr **pattern, uint32_t wantPriority, double *priority,
                         uint32_t *err);
uint32_t vxppatterndeterminepriority(VezXPathExpr *alt, double *priority);
VxpsWildcardRec *vxpsWCCreate(VezXslCtx *xsl, const void *text, VezNode *ssnode);
uint32_t vxpsWCMatch(VezXslCtx *xsl, VxpsWildcardRec *wc, VezXPathCtx *xp, double best);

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
// The value of a variable-kind node (select or content) on a context
// node, and its binding in the current scope (the binding takes it).
VezXPathObject *vxpsVariableValue(VezXslCtx *xsl, VezXslNode *node, VezNode *context);
void        vxpsVariableBind(VezXslCtx *xsl, VezXslNode *node, VezXPathObject *value);

// Template application and selection (vxpstpl.cpp).
void vxpsTPLProcessAction(VezXslCtx *xsl, VezXslNode *rule, VezNode *context, VezNode *parent);
void vxpsTPLTransformChildren(VezXslCtx *xsl, VezXslNode *rule);
void VxpsutProcessChildren(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent, uint32_t push);
void VxpsutTransformChildren(VezXslCtx *xsl, VezXslNode *node);
void VxpsutTransformTemplate(VezXslCtx *xsl, VezXslNode *node);
void VxpsutTransformCharTemplate(VezXslCtx *xsl, VezXslNode *node);
void vxpsTPLSetParams(VezXslCtx *xsl, VezNode *context, VxputArrayRec *withParams);
void vxpsTPLResetParams(VezXslCtx *xsl);
void VxpsTPLApplyImports(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent);
void vxpsSelectionProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent);
void vxpsSelectionTransformChildren(VezXslCtx *xsl, VezXslNode *node);
void vxpsCaTProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent);
void VxpsNumberProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent);
void VxpsAttrProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent);
void vxpsASProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent);
void VxpsCondProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent);
void VxpsCopyProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent);

// Attribute sets and xsl:attribute (vxpsattr.cpp).  A set keeps its
// members (the children of all its xsl:attribute-set elements, each
// declaration with use-attribute-sets standing before its own) in list,
// its xsl:attribute instructions and the uses of each declaration as
// children; an instruction that names sets keeps their QName records in
// params (NULL: it names none).
void vxpsASMerge(VezXslCtx *xsl, VezXslNode *set, VezNode *element);
void vxpsASTransformChildren(VezXslCtx *xsl, VezXslNode *set);
void vxpsASProcessUseAttrSets(VezXslCtx *xsl, VezXslNode *node, uint32_t inXslt);
void vxpsASProcessAttrSets(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *element);
void VxpsAttrTransformChildren(VezXslCtx *xsl, VezXslNode *node);
// The URI a prefix is bound to at a result element, by the declaration
// attributes of the result tree (NULL: none).
const void *vxpsASBoundURI(VezXslCtx *xsl, VezNode *element, const void *prefix);

// Call-template and conditions (vxpscond.cpp), copies (vxpscopy.cpp).
void     vxpsCaTTransformChildren(VezXslCtx *xsl, VezXslNode *node);
uint32_t VxpsCondTestCondition(VezXslCtx *xsl, VezXslNode *node, VezNode *context);
void     VxpsCondTransformChildren(VezXslCtx *xsl, VezXslNode *node);
void     VxpsCopyTransformChildren(VezXslCtx *xsl, VezXslNode *node);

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
// The channel: mode 0 opens it, 1 writes a text through an escape table
// (an entry of xsl->esc) or unchanged, 2 closes it; nothing happens
// without a stream target.
int64_t VxpsutStreamIt(VezXslCtx *xsl, uint32_t mode, const void *const *table, const void *text);
void    VxpsutStreamFlush(VezXslCtx *xsl);
// The caller stream's own operations; a non-zero result of the caller's
// function ends the run with that error number.
void    vxpsutWrite(VezXslCtx *xsl, VezOutputCallbacks *stream, uint64_t count, const void *bytes);
int32_t VxpsutOpen(VezXslCtx *xsl, VezOutputCallbacks *stream);
int32_t VxpsutClose(VezXslCtx *xsl, VezOutputCallbacks *stream);
void    VxpsutStreamXMLDecl(VezXslCtx *xsl);
// One result node in mode 1 (start tag), 2 (end tag, or the node whole) or 0.
void    VxpsutStreamCont(VezXslCtx *xsl, VezNode *node, uint32_t levelFlag, uint32_t depth, uint32_t mode,
                         uint32_t noIndent);
void    VxpsutStreamItCData(VezXslCtx *xsl, const void *text);
void    VxpsutStreamItHtml(VezXslCtx *xsl, const void *const *table, const void *text);
void    VxpsutStreamDocTypeDecl(VezXslCtx *xsl, const void *name);
int     VxpsutIsHTML(VezXslCtx *xsl, const void *name);
int     VxpsutIsNonEscapingHtmlElem(VezXslCtx *xsl, VezNode *element);
int     VxpsutIsEmptyHtmlElem(VezXslCtx *xsl, VezNode *element);
int     VxpsutIsCDATAelem(VezXslCtx *xsl, VezNode *element);
// Text added to a streamed parent, escaped as the method and the parent ask.
void    VxpsutWriteText(VezXslCtx *xsl, VezNode *parent, const void *text, uint32_t noEscape);
// Whether a node belongs to the result of the streamed run under way; the
// streaming of a run (open with the result root, complete and close);
// before content goes into a streamed parent its start tag is written and
// its earlier children completed and freed; an appended child is adopted.
bool    VxpsutIsStreamed(VezXslCtx *xsl, VezNode *node);
void    VxpsutStreamBegin(VezXslCtx *xsl, VezNode *root);
void    VxpsutStreamEnd(VezXslCtx *xsl, VezNode *root);
void    VxpsutStreamAbandon(VezXslCtx *xsl);
void    VxpsutStreamBeforeContent(VezXslCtx *xsl, VezNode *parent);
void    VxpsutStreamAdopt(VezXslCtx *xsl, VezNode *parent, VezNode *child);
uint32_t VxpsTextGetXSLWSPreseverence(VezXslCtx *xsl, VezXslNode *inst);
void     VxpsTextProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *parent);
void     vxpsVOProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent);
void     VxpsElemProcessAction(VezXslCtx *xsl, VezXslNode *node, VezNode *context, VezNode *parent);

// Extension-function namespaces and the further calls of the interface
// (xslt.cpp).
uint32_t VezXSLResetTextVar(VezXslCtx *xsl, const void *name);
uint32_t VezXSLProcessXMLEx(VezXslCtx *xsl, VezCtx *source, uint32_t count, const void **names, const void **values,
                            uint32_t normalize);

// Output settings, decimal formats, aliases and white space (vxpssp.cpp).
void        vxpsSSProcessOutput(VezXslCtx *xsl, VezNode *element);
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

// Documents and document order (vez3.cpp).
void        vxpssPrepareXMLDoc(VezXslCtx *xsl, VezCtx *doc, VezNode **root, VezXslDocEntry *entry);
VxputArrayRec *vxpsSSGetDocumentOrderList(VezXslCtx *xsl);
VezNode    *vxpsSSGetDocRoot(VezXslCtx *xsl, VezCtx *doc, VezNode *node);
VezNode    *vxpsSSGetIDElement(VezXslCtx *xsl, const void *id);
void        vxpsSSAddToDocOrderList(VezXslCtx *xsl, VezCtx *doc, VezNode *node);
void        vxpsSSEndDocuments(VezXslCtx *xsl);

#endif
