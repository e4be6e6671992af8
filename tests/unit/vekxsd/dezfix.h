// Helpers of the schema foundation tests: a schema context on a document
// context in one of the three roads (single-byte data, UTF-16 data, and
// UTF-8 data through the UTF-16 working clone), built-in schema documents
// served from memory, strings of the working data encoding made from
// ASCII and read back, and documents parsed in the working context.
#ifndef DEZFIX_H
#define DEZFIX_H

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>

#include "../vek/vektest.h"
#include "vekschema.h"

namespace dezfix {

// The served documents, by file name.
inline std::map<std::string, std::string> &Docs()
{
    static std::map<std::string, std::string> docs;
    return docs;
}

struct Served { std::string text; size_t pos = 0; };

inline int Open(void *, const char *, XmlUrlParts *parts, uint64_t *length, void **handle)
{
    const char *file = parts && parts->file ? parts->file : "";
    auto it = Docs().find(file);
    if (it == Docs().end()) return 202;
    Served *s = new Served{it->second, 0};
    *length = s->text.size();
    *handle = s;
    return 0;
}

inline int Read(void *, const char *, void **handle, uint8_t *buf, size_t size, int64_t *count, int *eoi)
{
    Served *s = static_cast<Served *>(*handle);
    size_t n = std::min(size, s->text.size() - s->pos);
    memcpy(buf, s->text.data() + s->pos, n);
    s->pos += n;
    *count = static_cast<int64_t>(n);
    *eoi = s->pos == s->text.size();
    return 0;
}

inline int Close(void *, void **handle)
{
    delete static_cast<Served *>(*handle);
    *handle = nullptr;
    return 0;
}

// The data encodings of the roads; the UTF-8 road works in its clone.
struct Road { const char *name; const char *enc; };
inline const Road kRoads[] = {{"SingleByte", "WE8ISO8859P1"}, {"Utf16", "UTF-16"}, {"Utf8Clone", "UTF8"}};

struct SchemaCtx {
    Collected col;
    XmlCtx *x = nullptr;
    VezCtx *ctx = nullptr;
    DezCtx *sc = nullptr;
    uint32_t err = 99;
    std::deque<std::u16string> u16;
    std::deque<std::string> u8;
    std::deque<VezCtx *> parsed;

    // handler: errors go to col; without it to the standard error stream.
    // mem: every block of the toolkit's memory is counted there.
    explicit SchemaCtx(const char *enc, uint32_t flags = 0, bool handler = true, CountingAlloc *mem = nullptr)
    {
        UseShippedMessages();
        const char kSchema[] = "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
                               "<xs:element name='A' type='xs:string'/></xs:schema>";
        // The two built-in documents share no namespace: their global
        // names must differ.
        const char kSecond[] = "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
                               "<xs:element name='B' type='xs:string'/></xs:schema>";
        Docs()["marlpost.xsd"] = kSchema;
        Docs()["mqstatsrepos.xsd"] = kSecond;
        x = MakeCtx(enc, mem, handler ? &col : nullptr);
        EXPECT_NE(x, nullptr) << enc;
        if (!x) return;
        if (!x->kw) VekInit(x, nullptr);
        ctx = VezCreateCtx(x, 0);
        for (int32_t kind : {VEZ_ACC_OTHER, VEZ_ACC_HTTP, VEZ_ACC_FILE})
            EXPECT_EQ(VezAccess(ctx, kind, &Open, &Close, &Read), 0u);
        sc = DezInitializeFlags(ctx, &err, flags);
        EXPECT_NE(sc, nullptr) << enc << " " << err << " " << col.all;
    }
    ~SchemaCtx()
    {
        for (VezCtx *d : parsed) VezTerminate(d);
        DezTerminate(sc);
        VezTerminate(ctx);
        if (x) VekDestroy(x);
    }
    SchemaCtx(const SchemaCtx &) = delete;
    SchemaCtx &operator=(const SchemaCtx &) = delete;

    bool U16() const { return sc->isUtf16 != 0; }

    // An ASCII text in the working data encoding (lives with the fixture).
    const void *S(const std::string &ascii)
    {
        if (!U16()) {
            u8.push_back(ascii);
            return u8.back().c_str();
        }
        std::u16string out;
        for (unsigned char c : ascii) out += static_cast<char16_t>(c);
        u16.push_back(out);
        return u16.back().c_str();
    }
    // Room for a text of n units in the working data encoding.
    void *Buf(size_t n)
    {
        if (!U16()) {
            u8.push_back(std::string(n + 1, '\0'));
            return &u8.back()[0];
        }
        u16.push_back(std::u16string(n + 1, u'\0'));
        return &u16.back()[0];
    }
    // A text of the working data encoding as ASCII ("(null)" for NULL).
    std::string A(const void *s) const
    {
        if (!s) return "(null)";
        std::string out;
        if (U16()) {
            for (const uint16_t *p = static_cast<const uint16_t *>(s); *p; ++p)
                out += *p < 0x80 ? static_cast<char>(*p) : '?';
        } else {
            out = static_cast<const char *>(s);
        }
        return out;
    }
    // A document served as name and parsed in the working toolkit context;
    // a document given to a schema record is the schema context's to free.
    VezCtx *Parse(const std::string &name, const std::string &text, bool schemaOwned = false)
    {
        Docs()[name] = text;
        VezCtx *d = VezCreateCtx(sc->work->xctx, 0);
        for (int32_t kind : {VEZ_ACC_OTHER, VEZ_ACC_HTTP, VEZ_ACC_FILE}) VezAccess(d, kind, &Open, &Close, &Read);
        uint32_t rc = VezURIParse(d, name.c_str(), nullptr, nullptr, nullptr, VEZ_DISCARD_WHITESPACE);
        EXPECT_EQ(rc, 0u) << col.all;
        if (!schemaOwned) parsed.push_back(d);
        return d;
    }
};

inline std::string RoadName(const ::testing::TestParamInfo<Road> &info) { return info.param.name; }

}  // namespace dezfix

#endif
