// The face of the XSLT processor to the tree outside the toolkit (what
// only its own files share is in vekxsltint.h): the records and calls of
// its driver, qualified names, keys, stylesheet nodes, match patterns, the
// compiled stylesheet's look-ups and variables, the instructions, the
// result tree, sorting, xsl:number, the text utilities only the processor
// calls, and the streamed output.  The XSLT context itself stands in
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

// ---- Sorting and xsl:number ----------------------------------------------------------------------
// Sorting (vxpsso.cpp).  A sort key is an xsl:sort node: parsed is its
// select expression, list the next key of the chain, params its language
// record (NULL: order by code values), valuetext the lang text.
struct VxpsSounitRec {
    const void *key;
    double      value;
};
struct VxpsSortLangRec {
    pdnlLid  room;
    pdnlLid *lid;
    char     tag[32];           // the language as ICU names it ("fr", "fr_CA")
};
extern const VezMemType vxps_mt_sounit, vxps_mt_solang;
VezNodeSet *vxpsSortNodes(VezXslCtx *xsl, VezXslNode *key, VezNode *context, VezNodeSet *list);
void        vxpsSortAddKey(VezXslCtx *xsl, VezXslNode *first, VezXslNode *key);
void        vxpsseInitSortLangid(VezXslCtx *xsl, VezXslNode *key);
void        vxpsSortAsText(VezXslCtx *xsl, VezXslNode *key, VezNode *context, VxputArrayRec *keys);
void        vxpsSortAsNumber(VezXslCtx *xsl, VezXslNode *key, VezNode *context, VxputArrayRec *keys);
int         vxpssotextcompare(VezXslCtx *xsl, VezXslNode *key, const void *a, const void *b);
int         vxpssonumbercompare(VezXslNode *key, const VxpsSounitRec *a, const VxpsSounitRec *b);
int         vxpssonumbercomparefn(VezXslNode *key, const VxpsSounitRec *a, const VxpsSounitRec *b);

// xsl:number: counting (vxpsnumc.cpp), number-list formatting
// (vxpsnumf.cpp) and roman numerals (vxpsnumr.cpp).  Counts are unsigned
// 64-bit; a number below 1 is written in plain decimal by every token.
uint64_t VxpsNumberAny(VezXslCtx *xsl, VezNode *current, VezXPathExpr **count, VezXPathExpr **from, VezNode *ssnode);
uint32_t VxpsNumberMultiple(VezXslCtx *xsl, VezNode *current, VezXPathExpr **count, VezXPathExpr **from,
                            VezNode *ssnode, VxputArrayRec *out);
void    *VxpsNumberFormat(VezXslCtx *xsl, uint64_t number, const void *format, const void *gsep, int32_t gsize,
                          uint32_t traditional);
void    *VxpsNumberListFormat(VezXslCtx *xsl, const uint64_t *numbers, uint32_t count, const void *format,
                              const void *gsep, int32_t gsize, uint32_t traditional);
// The token readers of a number format: a decimal token's value, its
// leading zeros counted and skipped; an alphabetic token's value in
// bijective base 26 (a 1, z 26, aa 27).  Each moves the cursor past what
// it read.
uint64_t VxpsNumberParseDecimal(VezXslCtx *xsl, VezXPathCursor *c, uint32_t *zeros);
uint64_t VxpsNumberParseAlpha(VezXslCtx *xsl, VezXPathCursor *c);
void     VxpsNumberFormatDecimal(VezXslCtx *xsl, uint64_t value, uint32_t width, uint32_t gsep, int32_t gsize);
uint32_t VxpsNumberConvertRoman(VezXslCtx *xsl, uint32_t c);
// 0 when the number has no roman numeral here (0, or 4,000,000 and up).
uint32_t VxpsNumberFormatRoman(VezXslCtx *xsl, uint64_t number, uint32_t lower);

// ---- Text utilities of the processor (vxpsut.cpp) ----------------------------------------------------
// The parts of vxpsut.cpp that only the processor calls; the rest,
// which XPath evaluates with, are in vekxpath.h.
// The open string buffer (in the working document context's memory).
uint32_t VxpsutStrStart(VezXslCtx *xsl);
void    *VxpsutGrowOpenBuf(VezXslCtx *xsl);
void     VxpsutStrPutChar(VezXslCtx *xsl, uint32_t c);
void    *VxpsutStrEnd(VezXslCtx *xsl);
// The string value of a node with text, CDATA, processing-instruction and
// comment values below it, in the memory of ctx; *allocated tells a copy.
void    *VxpsutGetText(VezXslCtx *xsl, VezCtx *ctx, VezNode *node, uint32_t *allocated, uint32_t docsel);
void     VxpsutGetAttributeTemplateValue(VezXslCtx *xsl, const void *tmpl, VezNode *node, VezNode *ssnode,
                                         void **out);
struct VezXslCurrentCtx;
VezXPathCtx *VxpsutMakeXPathCtx(VezXslCtx *xsl, VezXPathCtx *xp, VezNode *node, const VezXslCurrentCtx *cur,
                                VezNode *ssnode, uint32_t memsel);
VezXPathCtx *VxpsutInitXPathCtx(VezXslCtx *xsl, VezXPathCtx *xp, VezNode *nsnode, uint32_t run);
// The element and HTML keyword tables of the stylesheet state (built once).
void     VxpsutMakeElemHTable(VezXslCtx *xsl);
void     VxpsutMakeHtmlHTable(VezXslCtx *xsl);

// ---- Streamed output (vxpsutout.cpp) ------------------------------------------------------------

// Extension-function namespaces and the further calls of the interface
// (xslt.cpp).
uint32_t VezXSLResetTextVar(VezXslCtx *xsl, const void *name);
uint32_t VezXSLProcessXMLEx(VezXslCtx *xsl, VezCtx *source, uint32_t count, const void **names, const void **values,
                            uint32_t normalize);

// 1 when two character sets count as one encoding (either may be NULL):
// both UTF-16, or the same set; two NULL handles are the same, one is not.
uint32_t    VxpssIsSameEncoding(VezXslCtx *xsl, const pdnlLid *a, const pdnlLid *b);
// Whether a version attribute's value puts what it covers in
// forwards-compatible mode: any value but 1.0.
bool        vxpsSSForwardsVersion(VezXslCtx *xsl, const void *version);
void        vxpsSSProcessDecimalFormat(VezXslCtx *xsl, VezNode *element);
void        vxpsSSProcessNSAlias(VezXslCtx *xsl, VezNode *element);
const void *vxpsSSGetNSAlias(VezXslCtx *xsl, const void *uri);
bool        vxpsSSNSAliasToDefault(VezXslCtx *xsl, const void *uri);
void       *vxpsSSGetNewNamespacePrefix(VezXslCtx *xsl);
VezXslNode *vxpsSSGetMatchingSE(VezXslCtx *xsl, VezNode *element);
VxpsWildcardRec *vxpsSpaceElemMatchWildCard(VezXslCtx *xsl, VezXslNode *rule, VezXPathCtx *xp, double best);
uint32_t    vxpsSSXMLWS(VezXslCtx *xsl, VezNode *text);

#endif
