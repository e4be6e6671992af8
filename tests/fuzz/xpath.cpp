// The XPath tokenizer, parser and evaluator over expression text from
// outside, in the three data encodings.  The first byte picks the data
// encoding (its value modulo 3: a single-byte set, UTF-8, UTF-16) and
// the road (bit 2: the text is an attribute value template instead of
// an expression; bit 3: the extended syntax; bit 4: the text is an
// XPointer); the rest, up to a NUL, is the text in UTF-8, converted into
// the data encoding as the vekxpath tool does.  Expressions run on a
// fixed small document with every node kind (elements, attributes, text,
// CDATA, comments, processing instructions) and namespaces (default,
// prefixed, redeclared, undeclared), so that paths on every axis and the
// function library are fuzzed too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_contexts.h"
#include "service_stack.h"
#include "vekxpath.h"
#include "vekxslt.h"

namespace {

void x_Quiet(void *, const char *, uint32_t, uint32_t) {}

const char kDoc[] = "<?xml version='1.0'?><!DOCTYPE r [<!ATTLIST x id ID #IMPLIED>"
                    "<!NOTATION n SYSTEM 'n'><!ENTITY e SYSTEM 'e.bin' NDATA n>]>"
                    "<r xmlns='urn:d' xmlns:p='urn:p' a='1' xml:lang='en-GB'> t <x id='i1'>a</x>"
                    "<x p:b='2' id='i2'>b<![CDATA[<c>]]></x><y>7</y><!--c--><?pi d?>"
                    "<z xmlns:p='urn:p2' xmlns:q='urn:q'><x>3</x><w xmlns=''><v>0.5</v></w></z></r>";
const char *const kEncodings[] = {"WE8ISO8859P1", "UTF8", "UTF16"};

struct Run {
    VezXPathCtx *xp;
    const void  *text;
    int          avt;
};

void x_avt(void *arg)
{
    Run *r = static_cast<Run *>(arg);
    void *out = nullptr;
    VxpsutGetAttributeTemplateValue(r->xp->xsl, r->text, r->xp->node, r->xp->ssnode, &out);
}

void x_pointer(void *arg)
{
    Run *r = static_cast<Run *>(arg);
    XmlXPtrLocSet *set = XmlXPointerEval(r->xp->node, r->text);
    for (uint32_t i = 1; i <= XmlXPtrLocSetGetLength(set); ++i) XmlXPtrLocToString(XmlXPtrLocSetGetItem(set, i));
    VezCtx *ctx = r->xp->xsl->ownctx;
    XmlXPtrLocSet *ranges = XmlXppRange(ctx, set);
    XmlXPtrLocSetFree(XmlXppEndPoint(ctx, ranges));
    XmlXPtrLocSetFree(ranges);
    XmlXPtrLocSetFree(set);
}

void x_string(void *arg)
{
    Run *r = static_cast<Run *>(arg);
    uint32_t err = 0;
    VezXPathExpr *e = VezParseXPathExpr(r->xp, r->text, &err);
    if (!e) return;
    VezXPathObject *v = VezEvalXPathExpr(r->xp, e, &err);
    if (v) vxpxpfreexobj(r->xp, vxpxpstring(r->xp, v));
    vxpparsefreeexpr(r->xp, e);
}

// Runs fn in a protected region of the context: the calls inside raise.
void x_guard(XmlCtx *x, void (*fn)(void *), void *arg)
{
    pdehFrame frame;
    pdehpinf(&x->exc, &frame);
    if (PDEH_ARM(frame) == 0) fn(arg);
    pdehptrf(&x->exc, &frame);
}

void x_one(uint8_t mode, const uint8_t *data, size_t size)
{
    uint32_t err = 0;
    VezCtx *ctx = VezInitEncoded(&err, nullptr, nullptr, kEncodings[mode % 3], nullptr, nullptr, x_Quiet, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!ctx) abort();  // the context itself takes no outside input
    if (VezParse(ctx, VEZ_SRC_KIND_BUFFER, kDoc, sizeof kDoc - 1, nullptr, nullptr, nullptr, 0) != 0) abort();
    VezSetDocOrder(ctx, 1);
    XmlCtx *x = ctx->xctx;
    VezXPathCtx *xp = VezMakeXPathCtx(ctx, VezGetDocumentElement(ctx), ctx->document, nullptr, 0, nullptr);
    if (!xp) abort();
    if (mode & 8) xp->extended = 1;
    size_t len = strnlen(reinterpret_cast<const char *>(data), size);
    uint8_t *text = static_cast<uint8_t *>(malloc(4 * len + 8));
    pdnlGlobal g = *x->nlsGlobal;
    long n;
    if (x->unicode) {
        n = pdnlgt2u(reinterpret_cast<uint16_t *>(text), 0, 2 * len + 2, data, PDNL_CSID_UTF8, len, &g);
        n = n < 0 ? 0 : 2 * n;
    } else {
        n = pdnlgcnv(text, x->dataLid->csid, 4 * len + 4, data, PDNL_CSID_UTF8, len, &g);
        if (n < 0) n = 0;
    }
    memset(text + n, 0, 4);
    Run run{xp, text, (mode & 4) != 0};
    x_guard(x, (mode & 16) ? x_pointer : run.avt ? x_avt : x_string, &run);
    free(text);
    VezFreeXPathCtx(xp);
    if (VezTerminate(ctx) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    unsetenv("TAVRIN_HOME");
    setenv("TAV_XML_MESG", MARLPOST_HOME "/vek/mesg", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    return FuzzWithoutLostContexts([&] { RunOnServiceStack([&] { x_one(data[0], data + 1, size - 1); }); });
}
