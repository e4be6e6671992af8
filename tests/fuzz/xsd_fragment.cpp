// Fragment validation on a stream from outside: the fuzzer's bytes are the
// path of one fragment and the fragment itself, validated by the event
// validator against a fixed schema.  The first byte: bit 0 UTF-16 data
// (else single-byte), bit 1 the whole path is walked (else all but its
// last component), bits 2-3 the number of path components.  Each component
// follows as a line "local" or "local uri"; the rest is the fragment.  The
// validator must never ask the source for an event after the fragment's
// top element has ended.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "vekschema.h"

namespace {

const char kSchema[] =
    "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:t' xmlns:t='urn:t'>"
    "<xs:element name='R'><xs:complexType><xs:sequence><xs:element name='x' minOccurs='0'/>"
    "<xs:choice maxOccurs='2'><xs:element name='a' type='xs:int'/><xs:group ref='t:G'/></xs:choice>"
    "</xs:sequence><xs:attribute name='id' type='xs:ID'/></xs:complexType></xs:element>"
    "<xs:group name='G'><xs:sequence><xs:element name='b'><xs:complexType><xs:sequence>"
    "<xs:element name='c' type='xs:date' maxOccurs='unbounded'/></xs:sequence></xs:complexType></xs:element>"
    "</xs:sequence></xs:group><xs:element name='g' type='xs:int'/></xs:schema>";

struct Served { size_t pos = 0; };

int x_Open(void *, const char *, XmlUrlParts *, uint64_t *length, void **handle)
{
    *length = sizeof kSchema - 1;
    *handle = new Served;
    return 0;
}

int x_Read(void *, const char *, void **handle, uint8_t *buf, size_t size, int64_t *count, int *eoi)
{
    Served *s = static_cast<Served *>(*handle);
    size_t n = std::min(size, sizeof kSchema - 1 - s->pos);
    memcpy(buf, kSchema + s->pos, n);
    s->pos += n;
    *count = static_cast<int64_t>(n);
    *eoi = s->pos == sizeof kSchema - 1;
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
    return XmlLoadDom(x, err, "uri", location, "discard_whitespace", 1, nullptr);
}

// The source layer that answers the fragment's path.
struct Path {
    struct Comp { std::string local, uri; };
    std::vector<Comp> comps;
    std::deque<std::u16string> wide;   // stays where it is as it grows
    bool unicode = false;
    XmlEvCtx *below = nullptr;
    int depth = 0;
    bool ended = false;

    const void *Text(const std::string &s, uint32_t *bytes)
    {
        if (!unicode) {
            *bytes = static_cast<uint32_t>(s.size());
            return s.c_str();
        }
        std::u16string w;
        for (unsigned char ch : s) w.push_back(ch);
        wide.push_back(w);
        *bytes = static_cast<uint32_t>(2 * wide.back().size());
        return wide.back().c_str();
    }
    static int32_t Next(void *c)
    {
        Path *p = static_cast<Path *>(c);
        if (p->ended) abort();   // read past the fragment
        int32_t ev = XmlEvDispatch2(p->below, XMLEV_SLOT_Next + 1);
        if (ev == 10) ++p->depth;
        if (ev == 11 && --p->depth <= 0) p->ended = true;
        return ev;
    }
    static void *Comps(void *c, void *, void *room, void *count, void *cap)
    {
        Path *p = static_cast<Path *>(c);
        if (p->comps.empty()) return nullptr;
        size_t n = std::min(p->comps.size(), static_cast<size_t>(reinterpret_cast<uintptr_t>(cap)));
        for (size_t i = 0; i < n; ++i) static_cast<void **>(room)[i] = &p->comps[i];
        *static_cast<uint32_t *>(count) = static_cast<uint32_t>(n);
        return room;
    }
    static void *Local(void *c, void *id, void *ns, void *bytes, void *)
    {
        Path *p = static_cast<Path *>(c);
        Comp *k = static_cast<Comp *>(id);
        *static_cast<uint32_t *>(ns) = k->uri.empty() ? 7u : static_cast<uint32_t>(k - p->comps.data()) + 100;
        return const_cast<void *>(p->Text(k->local, static_cast<uint32_t *>(bytes)));
    }
    static void *Uri(void *c, void *ns, void *bytes)
    {
        Path *p = static_cast<Path *>(c);
        size_t at = reinterpret_cast<uintptr_t>(ns) - 100;
        if (at >= p->comps.size()) return nullptr;
        return const_cast<void *>(p->Text(p->comps[at].uri, static_cast<uint32_t *>(bytes)));
    }
};

DezCtx *x_Schema(XmlCtx *x, VezCtx **doc)
{
    *doc = VezCreateCtx(x, 0);
    if (!*doc) abort();
    for (int32_t kind : {VEZ_ACC_OTHER, VEZ_ACC_HTTP, VEZ_ACC_FILE}) VezAccess(*doc, kind, x_Open, x_Close, x_Read);
    uint32_t err = 0;
    DezCtx *sc = DezInitializeFlags(*doc, &err, DEZ_INIT_NO_GRAMMAR);
    if (!sc) abort();
    if (DezLoadFlags(sc, "file:///fuzz/fragment.xsd", nullptr, x_Loader, nullptr, DEZ_LOAD_ASSESS) ||
        VxsvMapSchemas(sc))
        abort();
    return sc;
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
    static VezCtx *docs[2] = {nullptr, nullptr};
    static DezCtx *schemas[2] = {x_Schema(roads[0], &docs[0]), x_Schema(roads[1], &docs[1])};
    if (size < 1) return 0;
    const uint32_t road = data[0] & 1, options = (data[0] >> 1) & 1, n = (data[0] >> 2) & 3;
    Path path;
    path.unicode = road == 1;
    size_t at = 1;
    for (uint32_t i = 0; i < n && at < size; ++i) {
        const uint8_t *end = static_cast<const uint8_t *>(memchr(data + at, '\n', size - at));
        size_t len = end ? static_cast<size_t>(end - (data + at)) : size - at;
        std::string line(reinterpret_cast<const char *>(data + at), len);
        at += len + (end ? 1 : 0);
        size_t sp = line.find(' ');
        path.comps.push_back({line.substr(0, sp), sp == std::string::npos ? std::string() : line.substr(sp + 1)});
    }
    XmlCtx *x = roads[road];
    DezCtx *sc = schemas[road];
    uint32_t err = 0;
    XmlEvCtx *ev = XmlEvCreatePPCtx(x, &err, nullptr);
    if (!ev) return 0;
    if (!XmlEvLoadPPDoc(x, ev, "buffer", data + at, size - at, nullptr)) {
        path.below = ev;
        XmlEventCb cbs{};
        cbs.Next = &Path::Next;
        cbs.GetPathCompsFromId = &Path::Comps;
        cbs.GetLocalFromId = &Path::Local;
        cbs.GetUriFromId = &Path::Uri;
        XmlEvCtx layer{&path, &cbs, XML_EVCTX_MAGIC, 0, ev};
        VxsevCtx *v = VxsevCreateCtx(x, &layer, sc, &err);
        if (v) {
            char buf[DEZ_ERR_TEXT] = {0};
            char *msg = buf;
            (void)VxsevSchemaValidateFrag(v, &path, &msg, options);
            VxsevDestroyCtx(nullptr, v);
        }
    }
    XmlEvDestroyPPCtx(x, ev);
    return 0;
}
