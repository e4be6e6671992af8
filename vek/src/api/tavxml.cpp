// The toolkit's first-release call interface: lower-case names taking a
// document context or a node, each handed to the Vez call of the same
// operation.  The XSLT of XML responses reaches the toolkit through it.
#include "vekparse.h"

// ---- Contexts and parsing ----

VezCtx *xmlinit(uint32_t *err, const char *encoding, XmlErrHandler handler, void *hctx, const VezSaxCallbacks *sax,
                void *saxCtx, const VezMemCallbacks *mem, void *memCtx, const char *lang)
{
    // Four of the null arguments stand for settings this call does not offer. The second of them
    // is the slot that xmlinitenc fills with dataEncoding, so xmlinit behaves as xmlinitenc called
    // with a null dataEncoding.
    return VezInitEncoded(err, encoding, nullptr, nullptr, nullptr, nullptr, handler, hctx, sax, saxCtx, mem, memCtx,
                          lang);
}

VezCtx *xmlinitenc(uint32_t *err, const char *encoding, const char *dataEncoding, XmlErrHandler handler, void *hctx,
                   const VezSaxCallbacks *sax, void *saxCtx, const VezMemCallbacks *mem, void *memCtx,
                   const char *lang)
{
    // dataEncoding goes in as the fourth argument, with a null on each side. The neighbouring
    // parameters also accept a null, so a value put one place off may still compile; count the
    // positions when changing this call.
    return VezInitEncoded(err, encoding, nullptr, dataEncoding, nullptr, nullptr, handler, hctx, sax, saxCtx, mem,
                          memCtx, lang);
}

uint32_t xmlterm(VezCtx *ctx) { return VezTerminate(ctx); }
void xmlclean(VezCtx *ctx) { VezClean(ctx); }

uint32_t xmlparse(VezCtx *ctx, const char *uri, const char *encoding, uint32_t flags)
{
    // The two nulls between encoding and flags are parameters of the Vez call that this interface
    // has no argument for. The file, buffer and stream variants below fill the same two places in
    // the same way.
    return VezURIParse(ctx, uri, encoding, nullptr, nullptr, flags);
}

uint32_t xmlparsebuf(VezCtx *ctx, const void *buffer, size_t length, const char *encoding, uint32_t flags)
{
    return VezBufferParse(ctx, buffer, length, encoding, nullptr, nullptr, flags);
}

uint32_t xmlparsefile(VezCtx *ctx, const char *path, const char *encoding, uint32_t flags)
{
    return VezFileParse(ctx, path, encoding, nullptr, nullptr, flags);
}

// handle is untyped, so any object pointer compiles here, a TavStream included. A TavStream
// belongs in xmlparsetavstream, which reaches a different Vez call.
uint32_t xmlparsestream(VezCtx *ctx, void *handle, const char *encoding, uint32_t flags)
{
    return VezStreamParse(ctx, handle, encoding, nullptr, nullptr, flags);
}

uint32_t xmlparsetavstream(VezCtx *ctx, TavStream *stream, const char *encoding, uint32_t flags)
{
    return VezTavStreamParse(ctx, stream, encoding, nullptr, nullptr, flags);
}

uint32_t xmlparsedtd(VezCtx *ctx, const char *uri, const char *name, const char *encoding, uint32_t flags)
{
    // The order changes on the way: this interface takes name before encoding, VezDTDParse takes
    // encoding before name. Both are const char pointers, so the compiler would not notice them
    // being swapped.
    return VezDTDParse(ctx, uri, 0, encoding, name, nullptr, nullptr, flags);
}

uint32_t xmlaccess(VezCtx *ctx, int32_t kind, VezAccessOpenF open, VezAccessCloseF close, VezAccessReadF read)
{
    // Kinds 0 to 7 are accepted. The check comes before VezAccess, so with a bad kind none of the
    // three callbacks is handed on, and the caller gets the result of VezErrMsg instead. Kind 8 is
    // reported with the arguments 8 and 7, the second being the highest kind allowed; a negative
    // kind is converted to unsigned first, so -1 appears as 4294967295.
    if (kind < 0 || kind > 7) return VezErrMsg(ctx, VEZERR_ACCESS_KIND, static_cast<unsigned>(kind), 7u);
    return VezAccess(ctx, kind, open, close, read);
}

// ---- Document context ----

VezNode *getDocument(VezCtx *ctx) { return VezGetDocument(ctx); }
uint32_t isStandalone(VezCtx *ctx) { return VezIsStandalone(ctx); }
uint32_t isSingleChar(VezCtx *ctx) { return VezIsSingleChar(ctx); }
const char *getEncoding(VezCtx *ctx) { return VezGetEncoding(ctx); }
uint32_t isUnicode(VezCtx *ctx) { return VezIsUnicode(ctx); }
char *saveString(VezCtx *ctx, const char *s) { return VezSaveString(ctx, s); }
uint16_t *saveString2(VezCtx *ctx, const uint16_t *s) { return VezSaveString2(ctx, s); }
uint32_t setDocOrder(VezCtx *ctx, uint32_t first) { return VezSetDocOrder(ctx, first); }
int xmlwhere(VezCtx *ctx, uint32_t *line, const char **path, uint32_t count)
{
    return VezErrWhere(ctx, line, path, count);
}
// The line number is signed here but unsigned in xmlwhere, so one variable cannot serve both calls
// without a cast.
const char *xmlLocation(VezCtx *ctx, int32_t *line, const char **path) { return VezLocation(ctx, line, path); }

// ---- Printing ----

uint64_t printStream(FILE *fp, VezNode *node, uint32_t step, uint32_t level)
{
    return VezPrintStream(fp, node, step, level);
}

uint64_t printBuffer(void *buf, size_t size, VezNode *node, uint32_t step, uint32_t level)
{
    return VezPrintBuffer(buf, size, node, step, level);
}

// Takes the same node, step and level as printBuffer. A size asked for with other values describes
// other output, so pass identical ones to both calls when sizing a buffer.
uint64_t printSize(VezNode *node, uint32_t step, uint32_t level) { return VezPrintSize(node, step, level); }

uint64_t printStreamEnc(FILE *fp, VezNode *node, uint32_t step, uint32_t level, const char *encoding, uint32_t flags)
{
    // The null between encoding and flags is a parameter of the Vez call that is not offered here;
    // the other printing calls that take an encoding pass the same null.
    return VezPrintStreamEnc(fp, node, step, level, encoding, nullptr, flags);
}

uint64_t printTavStream(TavStream *stream, VezNode *node, uint32_t step, uint32_t level, const char *encoding,
                        uint32_t flags)
{
    return VezPrintTavStream(stream, node, step, level, encoding, nullptr, flags);
}

uint64_t printBufferEnc(void *buf, size_t size, VezNode *node, uint32_t step, uint32_t level, const char *encoding,
                        uint32_t flags)
{
    return VezPrintBufferEnc(buf, size, node, step, level, encoding, nullptr, flags);
}

// The counterpart of printBufferEnc: besides step and level, the encoding and flags must match
// too, since the same text can take a different number of bytes in another encoding.
uint64_t printSizeEnc(VezNode *node, uint32_t step, uint32_t level, const char *encoding, uint32_t flags)
{
    return VezPrintSizeEnc(node, step, level, encoding, nullptr, flags);
}

void printCallback(void) {}
uint32_t printCallbackEnc(void) { return 0; }

// ---- Nodes ----

uint32_t getDocOrder(const VezNode *node) { return VezGetDocOrder(node); }
// Names and values come back untyped, here and in the calls below, so the caller has to cast them
// to the character type its context uses.
void *getNodeName(const VezNode *node) { return VezGetNodeName(node); }
void *getNodeQualifiedName(const VezNode *node) { return VezGetNodeQualifiedName(node); }
void *getNodeNamespace(const VezNode *node) { return VezGetNodeNamespace(node); }
void *getNodePrefix(const VezNode *node) { return VezGetNodePrefix(node); }
void *getNodeLocal(const VezNode *node) { return VezGetNodeLocal(node); }
void *getNodeValue(const VezNode *node) { return VezGetNodeValue(node); }
void setNodeValue(VezNode *node, const void *value) { VezSetNodeValue(node, value); }
uint32_t getNodeType(const VezNode *node) { return VezGetNodeType(node); }
VezNode *getParentNode(const VezNode *node) { return VezGetParentNode(node); }
VezList *getChildNodes(const VezNode *node) { return VezGetChildNodes(node); }
VezNode *getFirstChild(const VezNode *node) { return VezGetFirstChild(node); }
VezNode *getLastChild(const VezNode *node) { return VezGetLastChild(node); }
VezNode *getPreviousSibling(const VezNode *node) { return VezGetPreviousSibling(node); }
VezNode *getNextSibling(const VezNode *node) { return VezGetNextSibling(node); }
uint32_t hasAttributes(const VezNode *node) { return VezHasAttributes(node); }
// Works on the list that getAttributes returns, not on the element itself; numChildNodes likewise
// takes the list from getChildNodes.
uint32_t numAttributes(const VezList *map) { return VezNumAttributes(map); }
VezList *getAttributes(const VezNode *node) { return VezGetAttributes(node); }
VezNode *getOwnerDocument(const VezNode *node) { return VezGetOwnerDocument(node); }
VezNode *insertBefore(VezCtx *ctx, VezNode *parent, VezNode *newChild, VezNode *refChild)
{
    return VezInsertBefore(ctx, parent, newChild, refChild);
}
// The old child comes first, the reverse of replaceChild in the W3C DOM. Both arguments have the
// same type, so a swapped call still compiles.
VezNode *replaceChild(VezCtx *ctx, VezNode *oldChild, VezNode *newChild)
{
    return VezReplaceChild(ctx, oldChild, newChild);
}
VezNode *removeChild(VezNode *child) { return VezRemoveChild(child); }
VezNode *appendChild(VezCtx *ctx, VezNode *parent, VezNode *child)
{
    // VezAppendChild returns a status, not a node, with 0 for success. It is turned into the DOM
    // style of result here: the child itself on success, null on failure. The error number is
    // dropped, so a caller that needs it must use the Vez call.
    return VezAppendChild(ctx, parent, child) == 0 ? child : nullptr;
}
uint32_t hasChildNodes(const VezNode *node) { return VezHasChildNodes(node); }
uint32_t numChildNodes(const VezList *list) { return VezNumChildNodes(list); }
VezNode *cloneNode(VezCtx *ctx, VezNode *node, uint32_t deep) { return VezCloneNode(ctx, node, deep); }
void *prefixToURI(const VezNode *node, const void *prefix) { return VezPrefixToURI(node, prefix); }
uint32_t nodeValid(VezCtx *ctx, VezNode *element) { return VezNodeValid(ctx, element); }
void normalize(VezCtx *ctx, VezNode *element) { VezNormalize(ctx, element); }

// The context is accepted for the sake of the signature and never read; the list is released with
// null in the other two places.
void freeElements(VezCtx *, VezList *list) { VxpmListFree(nullptr, list, nullptr); }

void freeNode(VezNode *node)
{
    // A null node is ignored, and so is one flagged VEZ_NF_BLOCK. The flag is tested before
    // anything is unlinked, so such a node also keeps its place in the tree. The caller is not
    // told, as the function returns nothing.
    if (!node || (node->flags & VEZ_NF_BLOCK)) return;
    VezCtx *ctx = node->ctx;
    // The context comes from the node, as the caller passes none. It is checked before its node
    // list and memory calls are used; if the check fails, the node is left untouched.
    if (!VezCtxOk(ctx)) return;
    // A node still in a tree is taken out first, so that no parent keeps
    // a pointer to freed memory.
    if (node->parent) {
        // An attribute's parent is the element that carries it, and it is taken out through the
        // attribute call; every other type of node goes out as a child.
        if (node->type == VEZ_ATTRIBUTE) VezRemoveAttributeNode(node->parent, node);
        else VezRemoveChild(node);
    }
    // The context may also hold the node in a list of its own, which can be absent. The entry goes
    // while the node is still valid, so the list is not left pointing at freed memory.
    if (ctx->nodes) VxpmListDeleteObject(ctx->nodes, node);
    // Must stay last: the steps above read the node's parent and type and pass its address on.
    VezMemFreeNode(ctx, node);
}

// ---- Attributes and elements ----

void *getAttrName(const VezNode *attr) { return VezGetAttrName(attr); }
uint32_t getAttrSpecified(const VezNode *attr) { return VezGetAttrSpecified(attr); }
void *getAttrValue(const VezNode *attr) { return VezGetAttrValue(attr); }
void setAttrValue(VezNode *attr, const void *value) { VezSetAttrValue(attr, value); }
// Attributes are VezNode objects too, so this call and the next three use the general node calls
// and give the same results as getNodeQualifiedName and its neighbours.
void *getAttrQualifiedName(const VezNode *attr) { return VezGetNodeQualifiedName(attr); }
void *getAttrNamespace(const VezNode *attr) { return VezGetNodeNamespace(attr); }
void *getAttrPrefix(const VezNode *attr) { return VezGetNodePrefix(attr); }
void *getAttrLocal(const VezNode *attr) { return VezGetNodeLocal(attr); }
// An attribute map is the same VezList type as a list of children, which is why the child lookup
// serves here.
VezNode *getAttributeIndex(const VezList *map, uint32_t index) { return VezGetChildNode(map, index); }
void *getTagName(const VezNode *node) { return VezGetTagName(node); }
void *getAttribute(const VezNode *element, const void *name) { return VezGetAttribute(element, name); }
VezNode *setAttribute(VezCtx *ctx, VezNode *element, const void *name, const void *value)
{
    return VezSetAttribute(ctx, element, name, value);
}
VezNode *removeAttribute(VezNode *element, const void *name) { return VezRemoveAttribute(element, name); }
VezNode *getAttributeNode(const VezNode *element, const void *name) { return VezGetAttributeNode(element, name); }
uint32_t setAttributeNode(VezCtx *ctx, VezNode *element, VezNode *attr, VezNode **previous)
{
    return VezSetAttributeNode(ctx, element, attr, previous);
}
VezNode *removeAttributeNode(VezNode *element, VezNode *attr) { return VezRemoveAttributeNode(element, attr); }

// ---- XSLT ----

VezXslCtx *xslinit(uint32_t *err, VezCtx *xsl, const void *baseUri) { return VezXSLInitializeCtx(err, xsl, baseUri); }
uint32_t xslprocess(VezCtx *xml, VezCtx *xsl, VezCtx *result, VezNode **fragment)
{
    return VezProcessXSL(xml, xsl, result, fragment);
}
uint32_t xslprocessex(VezCtx *xml, VezCtx *xsl, VezCtx *result, uint32_t count, const void **names,
                      const void **values, const void *baseUri, VezNode **fragment)
{
    // One count covers both arrays, so names and values need the same number of entries, with each
    // name at the index of its value.
    return VezProcessXSLEx(xml, xsl, result, count, names, values, baseUri, fragment);
}
const void *xslgetbaseuri(VezXslCtx *x) { return VezXSLGetBaseURI(x); }
VezCtx *xslgetxslctx(VezXslCtx *x) { return VezXSLGetXSLCtx(x); }
// What this interface calls a parameter is a variable in the Vez names; setting, reading and
// resetting all go to the Var calls.
uint32_t xslsettextparam(VezXslCtx *x, const void *name, const void *value) { return VezXSLSetTextVar(x, name, value); }
const void *xslgettextparam(VezXslCtx *x, const void *name) { return VezXSLGetTextVar(x, name); }
uint32_t xslresetallparams(VezXslCtx *x) { return VezXSLResetAllVars(x); }
uint32_t xslsetoutputmethod(VezXslCtx *x, uint32_t method) { return VezXSLSetOutputMethod(x, method); }
uint32_t xslsetoutputencoding(VezXslCtx *x, const char *encoding) { return VezXSLSetOutputEncoding(x, encoding); }
uint32_t xslsetoutputdomctx(VezXslCtx *x, VezCtx *result) { return VezXSLSetOutputDOMCtx(x, result); }
VezCtx *xslgetoutputdomctx(VezXslCtx *x) { return VezXSLGetOutputDOMCtx(x); }
uint32_t xslsetoutputstream(VezXslCtx *x, VezOutputCallbacks *stream) { return VezXSLSetOutputStream(x, stream); }
uint32_t xslsetoutputtavstream(VezXslCtx *x, TavStream *stream) { return VezXSLSetOutputTavStream(x, stream); }
VezOutputCallbacks *xslgetoutputstream(VezXslCtx *x) { return VezXSLGetOutputStream(x); }
TavStream *xslgetoutputtavstream(VezXslCtx *x) { return VezXSLGetOutputTavStream(x); }
uint32_t xslsetoutputsax(VezXslCtx *x, const VezSaxCallbacks *sax) { return VezXSLSetOutputSAX(x, sax); }
// The callbacks and their context are set by two separate calls here, whereas xmlinit takes both
// at once.
uint32_t xslsetoutputsaxctx(VezXslCtx *x, void *saxCtx) { return VezXSLSetOutputSAXCtx(x, saxCtx); }
const VezSaxCallbacks *xslgetoutputsax(VezXslCtx *x) { return VezXSLGetOutputSAX(x); }
uint32_t xslprocessxml(VezXslCtx *x, VezCtx *source, uint32_t normalize)
{
    return VezXSLProcessXML(x, source, normalize);
}
uint32_t xslprocessxmldocfrag(VezXslCtx *x, VezCtx *source, VezNode *fragment, uint32_t normalize)
{
    return VezXSLProcessXMLDocFrag(x, source, fragment, normalize);
}
VezNode *xslgetresultdocfrag(VezXslCtx *x) { return VezXSLGetResultDocFragment(x); }
uint32_t xslterm(VezXslCtx *x) { return VezXSLTerminateCtx(x); }

// ---- XPath ----

VezXPathCtx *xpmakexpathctx(VezCtx *ctx, VezNode *stylesheet, VezNode *node, const void *baseUri, uint32_t count,
                            VezNode **nodes)
{
    return VezMakeXPathCtx(ctx, stylesheet, node, baseUri, count, nodes);
}
void xpfreexpathctx(VezXPathCtx *xp) { VezFreeXPathCtx(xp); }
VezXPathExpr *xpparsexpathexpr(VezXPathCtx *xp, const void *expr, uint32_t *err)
{
    return VezParseXPathExpr(xp, expr, err);
}
VezXPathObject *xpevalxpathexpr(VezXPathCtx *xp, VezXPathExpr *expr, uint32_t *err)
{
    // The expression comes from xpparsexpathexpr and is evaluated against an XPath context given
    // again here. The result is read with the functions below.
    return VezEvalXPathExpr(xp, expr, err);
}

// Readers of XPath results; like the calls they replace, they check
// nothing.
uint32_t xpgetxpobjtyp(const VezXPathObject *obj) { return obj->type; }
// Nothing compares the object's type with the member being read. Call xpgetxpobjtyp first and use
// only the reader that fits; this holds for the four readers that follow as well.
int32_t xpgetbooleanval(const VezXPathObject *obj) { return obj->value.boolean; }
double xpgetnumval(const VezXPathObject *obj) { return obj->value.number; }
void *xpgetstrval(const VezXPathObject *obj) { return obj->value.string; }
VezNodeSet *xpgetnsetval(const VezXPathObject *obj) { return obj->value.nodeSet; }
// Goes one pointer further than the other readers: it follows fragment to its node, so an object
// without a fragment cannot be passed, while xpgetnsetval merely returns its pointer.
VezNode *xpgetrtfragval(const VezXPathObject *obj) { return obj->value.fragment->node; }
VezNodeSetElem *xpgetfirstnsetelem(const VezNodeSet *set) { return set->first; }
// To walk a set, start with xpgetfirstnsetelem, read each node with xpgetnsetelemnode and step on
// with this call. Each of them dereferences its argument, so test the element pointer for null
// before every use.
VezNodeSetElem *xpgetnextnsetelem(const VezNodeSetElem *elem) { return elem->next; }
VezNode *xpgetnsetelemnode(const VezNodeSetElem *elem) { return elem->node; }
