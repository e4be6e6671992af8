// Instance validation on a document from outside: the fuzzer's bytes are an
// instance, validated against a fixed set of schemas.  The first byte picks
// the road and the schema: bit 0 UTF-16 data (else single-byte), bits 1-2
// the schema: 0 the configuration's built-in schemas (single-byte), 1 a
// schema of content models (sequences, choices, all groups, wildcards,
// substitution groups with abstract and blocked members beside locals of
// their names, defaults, mixed content with a fixed value), 2 one of
// attributes and identity constraints, 3 one of a target namespace with
// qualified locals and a QName enumeration.  The
// rest is the document, validated as a tree and as a stream of pull-parser
// events.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vekschema.h"
#include "utl/wxut.h"

namespace {

const char *const kSchemas[] = {
    "",
    "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
    "<xs:element name='R'><xs:complexType><xs:sequence maxOccurs='unbounded'>"
    "<xs:element name='a' type='xs:int' minOccurs='0' maxOccurs='3'/>"
    "<xs:choice minOccurs='0' maxOccurs='2'><xs:element ref='H'/><xs:element name='b' type='xs:boolean'/>"
    "<xs:element ref='P'/><xs:element name='N' type='xs:int'/><xs:element name='Q' type='xs:int'/></xs:choice>"
    "<xs:element name='c' minOccurs='0'><xs:complexType><xs:all><xs:element name='x' default='5' type='xs:int'/>"
    "<xs:element name='y' minOccurs='0' nillable='true' type='xs:date'/></xs:all></xs:complexType></xs:element>"
    "<xs:any namespace='##other' processContents='lax' minOccurs='0'/>"
    "<xs:element name='m' minOccurs='0'><xs:complexType mixed='true'><xs:sequence>"
    "<xs:any processContents='skip' minOccurs='0' maxOccurs='unbounded'/></xs:sequence></xs:complexType></xs:element>"
    "<xs:element name='f' fixed='ab' minOccurs='0'><xs:complexType mixed='true'><xs:sequence>"
    "<xs:element name='g' minOccurs='0'/></xs:sequence></xs:complexType></xs:element>"
    "</xs:sequence></xs:complexType></xs:element>"
    "<xs:element name='H' type='xs:string'/><xs:element name='M' substitutionGroup='H'/>"
    "<xs:element name='N' abstract='true' substitutionGroup='H'/>"
    "<xs:complexType name='B'/><xs:complexType name='BM' block='extension'><xs:complexContent><xs:extension base='B'/>"
    "</xs:complexContent></xs:complexType><xs:complexType name='BD'><xs:complexContent><xs:extension base='BM'/>"
    "</xs:complexContent></xs:complexType><xs:element name='P' type='B'/><xs:element name='Q' type='BD' substitutionGroup='P'/>"
    "</xs:schema>",
    "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
    "<xs:element name='E'><xs:complexType><xs:sequence>"
    "<xs:element name='item' minOccurs='0' maxOccurs='unbounded'><xs:complexType><xs:sequence>"
    "<xs:element name='v' type='xs:decimal' minOccurs='0' maxOccurs='unbounded'/><xs:element ref='E' minOccurs='0'/>"
    "</xs:sequence><xs:attribute name='id' type='xs:int' use='required'/><xs:attribute name='a' default='d'/>"
    "<xs:attribute name='f' type='xs:token' fixed='x y'/><xs:anyAttribute namespace='##other' processContents='lax'/>"
    "</xs:complexType></xs:element>"
    "<xs:element name='ref' minOccurs='0' maxOccurs='unbounded'><xs:complexType>"
    "<xs:attribute name='to' type='xs:int'/><xs:attribute name='no' use='prohibited'/></xs:complexType></xs:element>"
    "</xs:sequence></xs:complexType>"
    "<xs:key name='K'><xs:selector xpath='item'/><xs:field xpath='@id'/></xs:key>"
    "<xs:unique name='U'><xs:selector xpath='.//item'/><xs:field xpath='@a'/><xs:field xpath='v'/></xs:unique>"
    "<xs:keyref name='R' refer='K'><xs:selector xpath='ref'/><xs:field xpath='@to'/></xs:keyref>"
    "</xs:element></xs:schema>",
    "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:t' xmlns:t='urn:t' "
    "elementFormDefault='qualified'>"
    "<xs:complexType name='B'><xs:sequence><xs:element name='a' minOccurs='0' type='xs:string'/></xs:sequence>"
    "<xs:attribute name='q'><xs:simpleType><xs:restriction base='xs:QName'><xs:enumeration value='t:a'/>"
    "</xs:restriction></xs:simpleType></xs:attribute></xs:complexType><xs:complexType name='X'><xs:complexContent><xs:extension base='t:B'><xs:sequence>"
    "<xs:element name='e' type='xs:NMTOKENS'/></xs:sequence></xs:extension></xs:complexContent></xs:complexType>"
    "<xs:element name='R' type='t:B' block='restriction'/></xs:schema>",
};

std::string g_schema;

struct Served { size_t pos = 0; };

int x_Open(void *, const char *, XmlUrlParts *, uint64_t *length, void **handle)
{
    *length = g_schema.size();
    *handle = new Served;
    return 0;
}

int x_Read(void *, const char *, void **handle, uint8_t *buf, size_t size, int64_t *count, int *eoi)
{
    Served *s = static_cast<Served *>(*handle);
    size_t n = std::min(size, g_schema.size() - s->pos);
    memcpy(buf, g_schema.data() + s->pos, n);
    s->pos += n;
    *count = static_cast<int64_t>(n);
    *eoi = s->pos == g_schema.size();
    return 0;
}

int x_Close(void *, void **handle)
{
    delete static_cast<Served *>(*handle);
    *handle = nullptr;
    return 0;
}

void x_Quiet(void *, const char *, uint32_t, uint32_t) {}

XmlCtx *x_Toolkit(const char *enc)
{
    uint32_t err = 0;
    XmlCtx *x = XmlCreateNew(&err, "fuzz", nullptr, 0, nullptr, "data_encoding", enc, "error_handler",
                             reinterpret_cast<void *>(&x_Quiet), nullptr);
    if (!x) abort();
    if (!x->kw) VekInit(x, nullptr);
    return x;
}

VezNode *x_Loader(XmlCtx *x, const char *location, uint32_t *err)
{
    *err = 202;
    if (!location || strncmp(location, "file:", 5) != 0) return nullptr;
    *err = 0;
    return XmlLoadDom(x, err, "uri", location, "discard_whitespace", 1, nullptr);
}

// The configuration's schemas stay loaded in one context for every input.
DezCtx *x_Product(XmlCtx *x, VezCtx **ctx)
{
    *ctx = VezCreateCtx(x, 0);
    if (!*ctx) abort();
    for (int32_t kind : {VEZ_ACC_OTHER, VEZ_ACC_HTTP, VEZ_ACC_FILE})
        VezAccess(*ctx, kind, XMLCfg_OpenInternal, XMLCfg_CloseInternal, XMLCfg_ReadInternal);
    uint32_t err = 0;
    DezCtx *sc = DezInitialize(*ctx, &err);
    if (!sc) abort();
    return sc;
}

// The same bytes through the event-stream validator, driven to the end and
// on after every error event.
void x_Stream(DezCtx *sc, const uint8_t *data, size_t size)
{
    XmlCtx *x = sc->work->xctx;
    uint32_t err = 0;
    XmlEvCtx *ev = XmlEvCreatePPCtx(x, &err, nullptr);
    if (!ev) return;
    if (!XmlEvLoadPPDoc(x, ev, "buffer", data, size, nullptr)) {
        VxsevCtx *v = VxsevCreateCtx(x, ev, sc, &err);
        if (v) {
            for (int i = 0; i < 100000; ++i) {
                int32_t e = VxsevValidateTopDriver(v);
                if (e == 27 || e == -1) break;
            }
            VxsevDestroyCtx(nullptr, v);
        }
    }
    XmlEvDestroyPPCtx(x, ev);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TAVRIN_HOME", MARLPOST_HOME, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static XmlCtx *roads[2] = {x_Toolkit("WE8ISO8859P1"), x_Toolkit("UTF-16")};
    static VezCtx *productCtx = nullptr;
    static DezCtx *product = x_Product(roads[0], &productCtx);
    if (size < 1) return 0;
    uint32_t pick = (data[0] >> 1) & 3;
    XmlCtx *x = roads[pick ? data[0] & 1 : 0];
    VezCtx *doc = pick ? VezCreateCtx(x, 0) : productCtx;
    if (!doc) abort();
    if (VezBufferParse(doc, data + 1, size - 1, nullptr, nullptr, nullptr, VEZ_DISCARD_WHITESPACE)) {
        if (doc != productCtx) VezTerminate(doc);
        else VezClean(doc);
        return 0;
    }
    VezNode *el = VezGetDocumentElement(doc);
    if (!pick) {
        if (el) (void)DezValidate(product, el);
        VezClean(doc);
        x_Stream(product, data + 1, size - 1);
        return 0;
    }
    g_schema = kSchemas[pick];
    for (int32_t kind : {VEZ_ACC_OTHER, VEZ_ACC_HTTP, VEZ_ACC_FILE}) VezAccess(doc, kind, x_Open, x_Close, x_Read);
    uint32_t err = 0;
    DezCtx *sc = DezInitializeFlags(doc, &err, DEZ_INIT_NO_GRAMMAR);
    if (!sc) abort();
    if (!DezLoadFlags(sc, "file:///fuzz/schema.xsd", nullptr, x_Loader, nullptr, DEZ_LOAD_ASSESS) &&
        !VxsvMapSchemas(sc) && el) {
        (void)DezValidate(sc, el, nullptr);
        // A second run over the same tree finds its added defaults.
        (void)DezValidate(sc, el, nullptr);
        x_Stream(sc, data + 1, size - 1);
    }
    DezTerminate(sc);
    VezTerminate(doc);
    return 0;
}
