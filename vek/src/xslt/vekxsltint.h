// What only the XSLT processor's own files share: steps of its driver and
// instructions, and the streamed output's writers.  The tree outside the
// toolkit includes the XSLT processor's face, vekxslt.h.
#ifndef VEKXSLTINT_H
#define VEKXSLTINT_H

#include "vekxslt.h"

// ---- Stylesheet processor ---------------------------------------------------------------------
extern const VezMemType vxps_mt_node, vxps_mt_qn, vxps_mt_key, vxps_mt_docentry, vxps_mt_output, vxps_mt_decform,
    vxps_mt_wildcard, vxps_mt_varbinding;
// Keys (vxpske.cpp).
VezXslKey *vxpsKeyCreate(VezXslCtx *xsl, VezNode *keyelem);
VxputArrayRec *vxpsKeyGetMatchingNodes(VezXslCtx *xsl, VezXslKey *key, const void *value);
void       vxpsKeyTransformKey(VezXslCtx *xsl, VezXslKey *key, VezNode *root);
void       vxpsKeyUpdateHashtable(VezXslCtx *xsl, VezXslKey *key, VezXPathCtx *xp, VezNode *node);
void       vxpsKeyAddToTable(VezXslCtx *xsl, VezXslKey *key, const void *value, VezNode *node);
void       vxpsKeyDropTables(VezXslCtx *xsl);
// An attribute of a stylesheet element by its ASCII name (NULL: absent).
const void *VxpsutAttr(VezXslCtx *xsl, VezNode *element, VxpsKw name);
// 1 when the text is missing, empty or only XML white space.
uint32_t    VxpsutIsSpaces(VezXslCtx *xsl, const void *text);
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
// Output settings, decimal formats, aliases and white space (vxpssp.cpp).
void        vxpsSSProcessOutput(VezXslCtx *xsl, VezNode *element);
// Documents and document order (vez3.cpp).
void        vxpssPrepareXMLDoc(VezXslCtx *xsl, VezCtx *doc, VezNode **root, VezXslDocEntry *entry);
VxputArrayRec *vxpsSSGetDocumentOrderList(VezXslCtx *xsl);
VezNode    *vxpsSSGetDocRoot(VezXslCtx *xsl, VezCtx *doc, VezNode *node);
VezNode    *vxpsSSGetIDElement(VezXslCtx *xsl, const void *id);
void        vxpsSSAddToDocOrderList(VezXslCtx *xsl, VezCtx *doc, VezNode *node);
void        vxpsSSEndDocuments(VezXslCtx *xsl);

#endif  // VEKXSLTINT_H
