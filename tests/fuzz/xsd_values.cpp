// The schema processor's readers of simple values, which instance values
// and schema attributes from outside reach: durations, dates, times and
// g-types, float and double literals, integers, decimals in the decimal
// order, booleans and derivation sets.  The first byte picks the road
// (bit 0: UTF-16 data, the rest as pairs of bytes per unit; else
// single-byte data) and the value kind; the rest is the text.  A value
// that reads must survive its canonical text: the canonical text reads
// again to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vekschema.h"

namespace {

// The two built-in documents the context loads share no namespace, so
// their global names differ.
const char kSchema[] = "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
                       "<xs:element name='A' type='xs:string'/></xs:schema>";
const char kSecond[] = "<?xml version='1.0'?><xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
                       "<xs:element name='B' type='xs:string'/></xs:schema>";

// A read cursor over one of the two constant texts. The text is borrowed; the cursor itself is
// allocated by x_Open and freed by x_Close, and pos never passes len.
struct Served {
    const char *text;
    size_t len;
    size_t pos = 0;
};

int x_Open(void *, const char *, XmlUrlParts *parts, uint64_t *length, void **handle)
{
    // A null parts or file name, like any name without this substring, selects the first document.
    const bool second = parts && parts->file && strstr(parts->file, "mqstatsrepos") != nullptr;
    // The minus 1 keeps the array's closing NUL out of the document length.
    Served *s = second ? new Served{kSecond, sizeof kSecond - 1} : new Served{kSchema, sizeof kSchema - 1};
    *length = s->len;
    *handle = s;
    return 0;
}

int x_Read(void *, const char *, void **handle, uint8_t *buf, size_t size, int64_t *count, int *eoi)
{
    Served *s = static_cast<Served *>(*handle);
    // At the end of the text this gives 0 bytes, and the end flag below is set again.
    size_t n = std::min(size, s->len - s->pos);
    memcpy(buf, s->text + s->pos, n);
    s->pos += n;
    *count = static_cast<int64_t>(n);
    *eoi = s->pos == s->len;
    return 0;
}

int x_Close(void *, void **handle)
{
    delete static_cast<Served *>(*handle);
    *handle = nullptr;
    return 0;
}

// Rejected values are the normal case here, so error reports are dropped.
void x_Quiet(void *, const char *, uint32_t, uint32_t) {}

DezCtx *x_Schema(const char *enc)
{
    uint32_t err = 0;
    XmlCtx *x = XmlCreateNew(&err, "fuzz", nullptr, 0, nullptr, "data_encoding", enc, "error_handler",
                             reinterpret_cast<void *>(&x_Quiet), nullptr);
    if (!x) abort();
    if (!x->kw) VekInit(x, nullptr);
    VezCtx *ctx = VezCreateCtx(x, 0);
    // The callbacks must be in place before DezInitialize, which loads its built-in documents
    // through them. All three access kinds lead to the in-memory texts.
    for (int32_t kind : {VEZ_ACC_OTHER, VEZ_ACC_HTTP, VEZ_ACC_FILE}) VezAccess(ctx, kind, x_Open, x_Close, x_Read);
    DezCtx *sc = DezInitialize(ctx, &err);
    if (!sc) abort();
    return sc;
}

// Indexed by the road number less one, so the eight entries must stay in step with cases 1 to 8 of
// the switch below.
const uint32_t kDateTypes[] = {DEZ_BT_DATE,      DEZ_BT_DATETIME, DEZ_BT_GDAY,       DEZ_BT_GMONTH,
                               DEZ_BT_GMONTHDAY, DEZ_BT_GYEAR,    DEZ_BT_GYEARMONTH, DEZ_BT_TIME};

void x_Date(DezCtx *sc, const void *text, uint32_t type)
{
    DezDateTime dt;
    int ok = sc->isUtf16 ? VxsuUDateTime(sc, text, type, &dt) : VxsuDateTime(sc, text, type, &dt);
    // Text that does not read as this type is an ordinary outcome; only a value that was accepted
    // goes on to the round trip.
    if (!ok) return;
    DezValRec v{};
    v.type = type;
    v.v.dt = dt;
    // One buffer serves both encodings: 80 units are 160 bytes for single-byte text. Clearing it
    // leaves a zero after the canonical text in either width.
    uint16_t canon[64 + 16];
    memset(canon, 0, sizeof canon);
    if (sc->isUtf16) VxsuUNormDateTime(sc, &v, canon);
    else VxsuNormDateTime(sc, &v, canon);
    DezDateTime again;
    ok = sc->isUtf16 ? VxsuUDateTime(sc, canon, type, &again) : VxsuDateTime(sc, canon, type, &again);
    if (!ok || VxsuCompareDTs(&dt, &again) != 0) abort();
    DezDateTime sum;
    // A duration of one day, added to exercise the date arithmetic; the sum is not checked.
    DezDateTime day{};
    day.duration = 1;
    day.day = 1;
    VxsuAddDur2DT(&sum, &dt, &day);
}

void x_Duration(DezCtx *sc, const void *text)
{
    DezDateTime d;
    int ok = sc->isUtf16 ? VxsuUTimeDuration(sc, text, &d) : VxsuTimeDuration(sc, text, &d);
    // A duration that reads must compare equal to itself; there is no canonical round trip for
    // this kind.
    if (ok && VxsuCompareDTs(&d, &d) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // libFuzzer calls this once before the first input, so the environment is set before the
    // static contexts below are created.
    unsetenv("TAVRIN_HOME");
    setenv("TAV_XML_MESG", MARLPOST_HOME "/vek/mesg", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    // Both contexts are built on the first non-empty input, whichever road it takes, and reused
    // for the life of the process.
    static DezCtx *const single = x_Schema("WE8ISO8859P1");
    static DezCtx *const wide = x_Schema("UTF-16");
    const uint8_t mode = data[0];
    DezCtx *sc = (mode & 1) ? wide : single;
    std::vector<uint16_t> units;
    std::string bytes;
    if (sc->isUtf16) {
        // Units are little-endian: bytes 41 00 give 0x0041. An odd last byte is ignored and a zero
        // unit ends the text.
        for (size_t i = 1; i + 1 < size; i += 2) {
            uint16_t u = static_cast<uint16_t>(data[i] | (data[i + 1] << 8));
            if (!u) break;
            units.push_back(u);
        }
        // The terminator also makes data() point at a valid empty string when no unit was read.
        units.push_back(0);
    } else {
        for (size_t i = 1; i < size && data[i]; ++i) bytes += static_cast<char>(data[i]);
    }
    const void *text = sc->isUtf16 ? static_cast<const void *>(units.data()) : bytes.c_str();
    // Bits 1 to 7 choose the kind: mode 0x07 is UTF-16 with road 3, hence kDateTypes[2],
    // DEZ_BT_GDAY.
    switch ((mode >> 1) % 12) {
    case 0: x_Duration(sc, text); break;
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8:
        x_Date(sc, text, kDateTypes[(mode >> 1) % 12 - 1]);
        break;
    case 9: {
        DezValRec v{};
        // The double literal is read from single-byte text only, while the integer reader below
        // gets both encodings.
        if (!sc->isUtf16) VxsuAToF(DEZ_BT_DOUBLE, bytes.c_str(), &v);
        int32_t n = 0;
        VxsuA2L(sc, text, &n);
        break;
    }
    case 10: {
        uint32_t set = 0, value = 0;
        if (sc->isUtf16) VxsuUDerivationSet(sc, text, &set);
        else VxsuDerivationSet(sc, text, &set);
        VxsuTF(sc, text, &value);
        break;
    }
    default: {
        // The fixed right-hand operand must be in the same encoding as the text; the order
        // returned is ignored.
        static const char16_t kTen[] = u"10.50";
        const void *ten = sc->isUtf16 ? static_cast<const void *>(kTen) : "10.50";
        if (sc->isUtf16) VxsuUDecCmp(sc->work, text, ten);
        else VxsuDecCmp(sc->work, text, ten);
        break;
    }
    }
    return 0;
}
