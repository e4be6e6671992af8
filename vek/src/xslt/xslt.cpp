// The XSLT call interface: contexts compiled from a stylesheet, their
// output settings and targets, and the one-shot transform.
#include "vekxsltint.h"

namespace {
// Runs XSLT transforms in two ways: in one call that builds a context, processes and tears it
// down, or through a context the caller keeps, gives an output target and runs on one source after
// another. Both ways end in VezProcess, and the kept context reaches it through x_run. Parameter
// values live as nodes in the stylesheet's globalVars array, where a caller's node stands in the
// slot of the stylesheet's own node and remembers it for a later reset. The context holds one
// output target at a time, and the XML-processing entry points return 321 until one is set.
const uint32_t NoRun = 314;
}

uint32_t VezProcessXSL(VezCtx *src, VezCtx *ss, VezCtx *result, VezNode **fragment)
{
    return VezProcessXSLEx(src, ss, result, 0, nullptr, nullptr, nullptr, fragment);
}

uint32_t VezProcessXSLEx(VezCtx *src, VezCtx *ss, VezCtx *result, uint32_t count, const void **names,
                         const void **values, const void *baseUri, VezNode **fragment)
{
    // Cleared before the first check, so an early error return leaves the caller with null and not
    // an old pointer.
    if (fragment) *fragment = nullptr;
    if (!result) return VEZERR_NULL_ARG;
    uint32_t err = 0;
    // No resolver: a one-shot transform loads no module and no document
    // until its caller names what it may load.
    VezXslCtx *xsl = VezPrInitXSLCtx(src, ss, result, baseUri, nullptr, &err);
    if (!xsl) return NoRun;
    // Each value becomes a node appended to the stylesheet's globals before processing starts. A
    // nonzero count with a null names or values array ends in NoRun, and the context is torn down
    // on that path too.
    for (uint32_t i = 0; i < count; ++i) {
        VezXslNode *v = names && values ? VxpsutMakeXSLVarNode(xsl, names[i], values[i]) : nullptr;
        if (!v) {
            VezPrTerminate(xsl);
            return NoRun;
        }
        VxputAppendArray(xsl->ownctx, xsl->ss->globalVars, v);
    }
    uint32_t rc = VezProcess(xsl, fragment);
    VezPrTerminate(xsl);
    return rc;
}

// The context starts with no source and no result, so a target must be set before a run. A failure
// is reported as NoRun whatever code the initialiser gave, and err may be null.
VezXslCtx *VezXSLInitializeCtx(uint32_t *err, VezCtx *ss, const void *baseUri)
{
    uint32_t rc = 0;
    VezXslCtx *xsl = VezPrInitXSLCtx(nullptr, ss, nullptr, baseUri, nullptr, &rc);
    if (err) *err = xsl ? 0 : NoRun;
    if (xsl) xsl->precisioncheck = 0;
    return xsl;
}

uint32_t VezXSLTerminateCtx(VezXslCtx *x)
{
    VezPrTerminate(x);
    return 0;
}

const void *VezXSLGetBaseURI(VezXslCtx *x) { return x && x->ss ? x->ss->baseUri : nullptr; }
VezCtx *VezXSLGetXSLCtx(VezXslCtx *x) { return x ? x->ssctx : nullptr; }

// Sets, replaces or, with a null value, withdraws the caller's value for a name. Setting p to "b"
// and then "c" over a stylesheet default "a" frees the "b" node and hangs the default under the
// "c" node, so overrides never stack and a null value brings "a" back at once.
uint32_t VezXSLSetTextVar(VezXslCtx *x, const void *name, const void *value)
{
    if (!x || !name || !x->ss || !x->ss->globalVars) return VEZERR_NULL_ARG;
    VxputArrayRec *g = x->ss->globalVars;
    bool matched = false;
    for (uint64_t i = 0; i < g->count; ++i) {
        VezXslNode *n = static_cast<VezXslNode *>(g->items[i]);
        if (!n->qname || !VxpsutTextEq(x, n->qname->name, name)) continue;
        // Marked before the variable test below, so a name held by a stylesheet variable is not
        // appended as a new entry: the call returns 0 and changes nothing.
        matched = true;
        // Only parameters take values from outside; a variable keeps its own.
        if (n->flags & XSLNODE_TOPVAR) continue;
        // For an override this is the stylesheet node it replaced, or null if the name had no
        // entry. It must be read before the override is freed on the next line.
        VezXslNode *displaced = n->flags & XSLNODE_CALLERVAR ? static_cast<VezXslNode *>(n->list) : n;
        if (n->flags & XSLNODE_CALLERVAR) VxpsutFreeXSLVarNode(x, n);
        if (value) {
            VezXslNode *v = VxpsutMakeXSLVarNode(x, name, value);
            if (!v) return NoRun;
            v->list = displaced;
            g->items[i] = v;
        } else if (displaced) {
            g->items[i] = displaced;
        } else {
            // Nothing lies underneath, so the slot goes. Stepping back makes the loop look at the
            // same index again; at index 0 the unsigned counter wraps and the loop's increment
            // brings it back to 0.
            VxputDeleteArray(g, i--);
        }
    }
    // A name the stylesheet does not declare still gets an entry. A null value for such a name has
    // nothing to withdraw and counts as success.
    if (!matched && value) {
        VezXslNode *v = VxpsutMakeXSLVarNode(x, name, value);
        if (!v) return NoRun;
        VxputAppendArray(x->ownctx, g, v);
    }
    return 0;
}

// An override sits in the slot of the node it displaced, so the first match gives the value now in
// force. The pointer is the node's own field, not a copy, and setting or resetting the name can
// free that node.
const void *VezXSLGetTextVar(VezXslCtx *x, const void *name)
{
    if (!x || !name || !x->ss || !x->ss->globalVars) return nullptr;
    VxputArrayRec *g = x->ss->globalVars;
    for (uint64_t i = 0; i < g->count; ++i) {
        VezXslNode *n = static_cast<VezXslNode *>(g->items[i]);
        if (n->qname && VxpsutTextEq(x, n->qname->name, name)) return n->valuetext;
    }
    return nullptr;
}

// Withdraws each caller override, putting back the displaced stylesheet node or removing the slot
// if there was none. Nodes without the override flag are left alone.
uint32_t VezXSLResetAllVars(VezXslCtx *x)
{
    if (!x || !x->ss || !x->ss->globalVars) return VEZERR_NULL_ARG;
    VxputArrayRec *g = x->ss->globalVars;
    for (uint64_t i = 0; i < g->count; ++i) {
        VezXslNode *n = static_cast<VezXslNode *>(g->items[i]);
        if (!(n->flags & XSLNODE_CALLERVAR)) continue;
        VezXslNode *displaced = static_cast<VezXslNode *>(n->list);
        VxpsutFreeXSLVarNode(x, n);
        if (displaced) g->items[i] = displaced;
        else VxputDeleteArray(g, i--);
    }
    return 0;
}

uint32_t VezXSLSetOutputMethod(VezXslCtx *x, uint32_t method)
{
    if (!x || !x->ownctx || !x->ss) return VEZERR_NULL_ARG;
    // The output record is made on first use from the context's own memory. It hangs on the
    // stylesheet record, so later calls find it and change only the method.
    if (!x->ss->output) x->ss->output = static_cast<VezXslOutput *>(VezMemAlloc(x->ownctx->mem, &vxps_mt_output, 1, 1));
    x->ss->output->method = method;
    return 0;
}

uint32_t VezXSLSetOutputEncoding(VezXslCtx *x, const char *encoding)
{
    if (!x) return NoRun;
    // A null name returns 201 and leaves the earlier encoding in force, unlike an unknown name,
    // which clears it.
    if (!encoding) return 201;
    pdnlLid room;
    XmlCtx *xc = VxpsX(x);
    pdnlLid *lid = XmlEncoding2Lid(encoding, &room, xc->nlsGlobal);
    if (!lid) {
        // Whatever was set before is forgotten: the run writes UTF-8.
        x->outenc = 0;
        x->outencset = 0;
        return VEZERR_BAD_ENCODING;
    }
    // Only the numeric id is kept, so nothing refers to the local room after the return.
    x->outenc = lid->csid;
    x->outencset = 1;
    return 0;
}

// Makes a document context the sole target by clearing the other kinds. The stream setters do the
// same for theirs, so the last target set wins. A null result leaves no target at all.
uint32_t VezXSLSetOutputDOMCtx(VezXslCtx *x, VezCtx *result)
{
    if (!x) return VEZERR_NULL_ARG;
    x->resctx = result;
    x->saxctx = nullptr;
    x->sax = nullptr;
    x->stream = nullptr;
    x->tavstream = nullptr;
    return 0;
}
VezCtx *VezXSLGetOutputDOMCtx(VezXslCtx *x) { return x ? x->resctx : nullptr; }

uint32_t VezXSLSetOutputStream(VezXslCtx *x, VezOutputCallbacks *stream)
{
    if (!x) return VEZERR_NULL_ARG;
    x->stream = stream;
    x->resctx = nullptr;
    x->saxctx = nullptr;
    x->sax = nullptr;
    x->tavstream = nullptr;
    return 0;
}

uint32_t VezXSLSetOutputTavStream(VezXslCtx *x, TavStream *stream)
{
    if (!x) return VEZERR_NULL_ARG;
    x->tavstream = stream;
    x->resctx = nullptr;
    x->saxctx = nullptr;
    x->sax = nullptr;
    x->stream = nullptr;
    return 0;
}
VezOutputCallbacks *VezXSLGetOutputStream(VezXslCtx *x) { return x ? x->stream : nullptr; }
TavStream *VezXSLGetOutputTavStream(VezXslCtx *x) { return x ? x->tavstream : nullptr; }

// The callback context is left as it is, so it may be set before or after the callbacks. The DOM
// and stream setters do clear it, so choosing SAX again after one of them means setting both.
uint32_t VezXSLSetOutputSAX(VezXslCtx *x, const VezSaxCallbacks *sax)
{
    if (!x) return VEZERR_NULL_ARG;
    x->sax = sax;
    x->resctx = nullptr;
    x->stream = nullptr;
    x->tavstream = nullptr;
    return 0;
}

uint32_t VezXSLSetOutputSAXCtx(VezXslCtx *x, void *saxCtx)
{
    if (!x) return VEZERR_NULL_ARG;
    x->saxctx = saxCtx;
    return 0;
}
const VezSaxCallbacks *VezXSLGetOutputSAX(VezXslCtx *x) { return x ? x->sax : nullptr; }

namespace {

// Shared last step of the runs on a kept context. With normalize set, the caller's source document
// is itself normalized first, and a failure there returns before the source or result fields
// change.
uint32_t x_run(VezXslCtx *x, VezCtx *source, VezNode *fragment, uint32_t normalize)
{
    if (normalize && source->document) {
        XmlCtx *xc = source->xctx;
        volatile uint32_t failed = 0;
        pdehFrame frame;
        pdehpinf(&xc->exc, &frame);
        // An error raised while normalizing lands in the else branch. The code is forced to be
        // nonzero, since zero would read as success, and the frame is taken off the handler stack
        // on both paths.
        if (PDEH_ARM(frame) == 0) {
            if (VezNode *e = VezGetDocumentElement(source)) VezNormalize(source, e);
        } else {
            failed = xc->lastError ? xc->lastError : static_cast<uint32_t>(VEZERR_INTERNAL);
        }
        pdehptrf(&xc->exc, &frame);
        if (failed) return failed;
    }
    x->srcctx = source;
    x->srcfrag = fragment;
    x->resfrag = nullptr;
    uint32_t rc = VezProcess(x, &x->resfrag);
    // The source fragment belongs to one run only, so the next whole-document run does not start
    // from it. The result fragment stays for VezXSLGetResultDocFragment.
    x->srcfrag = nullptr;
    return rc;
}

// A SAX callback context alone does not count as a target; the callbacks must be set.
bool x_hasTarget(VezXslCtx *x) { return x->resctx || x->stream || x->tavstream || x->sax; }

}  // namespace

uint32_t VezXSLProcessXML(VezXslCtx *x, VezCtx *source, uint32_t normalize)
{
    if (!x || !source) return VEZERR_NULL_ARG;
    if (!x_hasTarget(x)) return 321;
    return x_run(x, source, nullptr, normalize);
}

uint32_t VezXSLProcessXMLDocFrag(VezXslCtx *x, VezCtx *source, VezNode *fragment, uint32_t normalize)
{
    if (!x || !source || !fragment) return VEZERR_NULL_ARG;
    if (!x_hasTarget(x)) return 321;
    if (VezGetNodeType(fragment) != VEZ_FRAGMENT) return 319;
    return x_run(x, source, fragment, normalize);
}

uint32_t VezXSLProcessXMLEx(VezXslCtx *x, VezCtx *source, uint32_t count, const void **names, const void **values,
                            uint32_t normalize)
{
    if (!x || !source) return VEZERR_NULL_ARG;
    if (!x_hasTarget(x)) return 321;
    if (count) {
        if (!names || !values) return VEZERR_NULL_ARG;
        // A nonzero count starts from the stylesheet's own values, so overrides from earlier calls
        // do not leak in. With count 0 they stay in force. The values set here also outlast the
        // run.
        VezXSLResetAllVars(x);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t rc = VezXSLSetTextVar(x, names[i], values[i]);
            if (rc) return rc;
        }
    }
    return x_run(x, source, nullptr, normalize);
}

// Withdraws the override for one name. A name that is known but has no override still returns 0;
// NoRun means that no entry has the name, or that an argument or the globals are missing.
uint32_t VezXSLResetTextVar(VezXslCtx *x, const void *name)
{
    if (!x || !name || !x->ss || !x->ss->globalVars) return NoRun;
    VxputArrayRec *g = x->ss->globalVars;
    bool matched = false;
    for (uint64_t i = 0; i < g->count; ++i) {
        VezXslNode *n = static_cast<VezXslNode *>(g->items[i]);
        if (!n->qname || !VxpsutTextEq(x, n->qname->name, name)) continue;
        matched = true;
        // Only parameters take values from outside; a variable keeps its own.
        if (n->flags & XSLNODE_TOPVAR) continue;
        if (!(n->flags & XSLNODE_CALLERVAR)) continue;
        VezXslNode *displaced = static_cast<VezXslNode *>(n->list);
        VxpsutFreeXSLVarNode(x, n);
        if (displaced) g->items[i] = displaced;
        else VxputDeleteArray(g, i--);
    }
    return matched ? 0 : NoRun;
}

// Registers one extension namespace whose calls go to func. Each signature reads as return type,
// name, then argument types, with a trailing "?" for an optional argument, as in "number f(string,
// number?)".
uint32_t VezXSLSetNSFunction(VezXslCtx *x, const char *uri, VezXslExtFuncF func, uint32_t count,
                             const char **signatures)
{
    if (!x || !x->ss || !uri || (count && !signatures)) return NoRun;
    VezXslStylesheet *ss = x->ss;
    if (ss->extNsCount >= VXPS_MAX_EXT_NS) return NoRun;
    // A URI or a signature that does not fit its record is refused whole,
    // never cut or written past the record's room.
    if (strlen(uri) >= VXPS_EXT_URI) return NoRun;
    VezXslExtNs *ns = &ss->extNs[ss->extNsCount++];
    memset(ns, 0, sizeof *ns);
    memcpy(ns->uri, uri, strlen(uri) + 1);
    ns->uriData = VxpsutAsciiText(x, x->ownctx->mem, uri, strlen(uri));
    ns->func = func;
    ns->table = VezHashMake(VxpsX(x), x->ownctx->mem, 101);
    static const char *const kTypes[] = {"boolean", "number", "string", "nodeset"};
    for (uint32_t s = 0; s < count; ++s) {
        const char *text = signatures[s];
        if (!text || strlen(text) >= 192) return NoRun;
        char buf[192];
        memcpy(buf, text, strlen(text) + 1);
        // A text of at most 191 characters holds at most 96 tokens, one character each with single
        // separators, so the array fits the worst case.
        char *tokens[96];
        uint32_t nt = 0;
        char *p = buf;
        while (*p && nt < 96) {
            while (*p && (*p == '(' || *p == ')' || *p == ',' || (static_cast<unsigned char>(*p) >= 1 &&
                                                                  static_cast<unsigned char>(*p) <= 32)))
                *p++ = 0;
            if (!*p) break;
            tokens[nt++] = p;
            while (*p && !(*p == '(' || *p == ')' || *p == ',' ||
                           (static_cast<unsigned char>(*p) >= 1 && static_cast<unsigned char>(*p) <= 32)))
                ++p;
        }
        if (nt < 2) return NoRun;
        // Return type, two counts and one byte per argument.
        if (ns->sigUsed + 3 + static_cast<int32_t>(nt - 2) > static_cast<int32_t>(VXPS_EXT_SIG)) return NoRun;
        // The index in kTypes is the code stored in the signature bytes: boolean 0, number 1,
        // string 2, nodeset 3. An unknown word gives -1.
        auto typeOf = [&](char *w) -> int {
            for (int t = 0; t < 4; ++t)
                if (strcmp(w, kTypes[t]) == 0) return t;
            return -1;
        };
        int rt = typeOf(tokens[0]);
        if (rt < 0) return NoRun;
        size_t nameLen = strlen(tokens[1]);
        if (nameLen + static_cast<size_t>(ns->namesUsed) + 1 >= VXPS_EXT_NAMES) continue;
        ns->sig[ns->sigUsed++] = static_cast<uint8_t>(rt);
        char *stored = ns->names + ns->namesUsed;
        memcpy(stored, tokens[1], nameLen + 1);
        ns->namesUsed += static_cast<int32_t>(nameLen + 1);
        // Marks the count bytes, just after the return type: required count at this offset, total
        // count at the next, then the argument types. "number f(string, number?)" as the first
        // signature gives bytes 1, 1, 2, 2, 1, with the offset 1 and the table value 2.
        int32_t at = ns->sigUsed;
        // Calls name the function in the data encoding.
        vxpsuthadd(x, ns->table, VxpsutAsciiText(x, x->ownctx->mem, stored, nameLen),
                   reinterpret_cast<void *>(static_cast<intptr_t>(at + 1)));
        ns->sig[ns->sigUsed++] = 0;
        ns->sig[ns->sigUsed++] = 0;
        for (uint32_t t = 2; t < nt; ++t) {
            char *w = tokens[t];
            size_t wl = strlen(w);
            bool optional = wl && w[wl - 1] == '?';
            if (optional) w[wl - 1] = 0;
            int ty = typeOf(w);
            if (ty < 0) return NoRun;
            ns->sig[at + 1]++;
            if (!optional) ns->sig[at]++;
            ns->sig[ns->sigUsed++] = static_cast<uint8_t>(ty);
        }
    }
    return 0;
}

VezNode *VezXSLGetResultDocFragment(VezXslCtx *x) { return x ? x->resfrag : nullptr; }

namespace {

// Ties a plain write function to the stream callback interface. The callbacks' data pointer leads
// back to this record, which is how x_toWriter finds the function and its argument.
struct WriterStream {
    VezOutputCallbacks s;
    VezXslWriteF  write;
    void         *arg;
};

int32_t x_toWriter(VezOutputCallbacks *s, uint64_t count, const void *bytes, size_t *written, int)
{
    WriterStream *w = static_cast<WriterStream *>(s->data);
    int rc = w->write(w->arg, bytes, count);
    // The writer takes the whole block or fails: on 0 the full count is reported, and on another
    // code that code is returned and written is left untouched.
    if (!rc) *written = count;
    return rc;
}

}  // namespace

// Runs once into a write function without losing the target set before. The five target fields are
// saved because setting the stream clears the others, and they are put back whether or not the run
// succeeds. The adapter lives on this call's stack, so the context must not keep pointing at it.
uint32_t VezXSLTransformTo(VezXslCtx *x, VezCtx *source, VezXslWriteF write, void *arg)
{
    if (!x || !source || !write) return VEZERR_NULL_ARG;
    WriterStream w = {{nullptr, x_toWriter, nullptr, nullptr}, write, arg};
    w.s.data = &w;
    VezCtx *res = x->resctx;
    VezOutputCallbacks *stream = x->stream;
    TavStream *tav = x->tavstream;
    const VezSaxCallbacks *sax = x->sax;
    void *saxctx = x->saxctx;
    VezXSLSetOutputStream(x, &w.s);
    uint32_t rc = x_run(x, source, nullptr, 0);
    x->stream = stream;
    x->resctx = res;
    x->tavstream = tav;
    x->sax = sax;
    x->saxctx = saxctx;
    return rc;
}
