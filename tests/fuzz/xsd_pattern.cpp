// The pattern compiler and matcher on outside input: the input is a
// pattern and a value separated by the first NUL byte (a value of its
// own pattern when there is none), compiled and matched as UTF-16 units.
// A compile must end with a program or an error number, a match with 0
// or 1, and the same program must answer the same twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vekschema.h"

namespace {

void x_Quiet(void *, const char *, uint32_t, uint32_t) {}

DezCtx *x_Schema()
{
    uint32_t err = 0;
    XmlCtx *x = XmlCreateNew(&err, "fuzz", nullptr, 0, nullptr, "data_encoding", "UTF-16", "error_handler",
                             reinterpret_cast<void *>(&x_Quiet), nullptr);
    if (!x) abort();
    if (!x->kw) VekInit(x, nullptr);
    VezCtx *ctx = VezCreateCtx(x, 0);
    DezCtx *sc = DezInitializeFlags(ctx, &err, DEZ_INIT_NO_GRAMMAR);
    if (!sc) abort();
    return sc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static DezCtx *sc = x_Schema();
    if (size > 4096) return 0;
    const uint8_t *nul = static_cast<const uint8_t *>(memchr(data, 0, size));
    size_t plen = nul ? static_cast<size_t>(nul - data) : size;
    // Bytes as Latin-1 units; two bytes after a 0xFF give one unit.
    auto units = [](const uint8_t *p, size_t n) {
        std::vector<uint16_t> u;
        for (size_t i = 0; i < n; ++i) {
            if (p[i] == 0xFF && i + 2 < n) {
                uint16_t v = static_cast<uint16_t>(p[i + 1] << 8 | p[i + 2]);
                u.push_back(v ? v : 1);
                i += 2;
            } else {
                u.push_back(p[i] ? p[i] : 1);
            }
        }
        u.push_back(0);
        return u;
    };
    std::vector<uint16_t> pattern = units(data, plen);
    std::vector<uint16_t> value = nul ? units(nul + 1, size - plen - 1) : pattern;
    VxscProg *p = nullptr;
    uint32_t rc = VxscCompile(sc, pattern.data(), &p);
    if (rc && p) abort();
    if (p) {
        int a = VxsvmPatternMatchU(sc, p, value.data(), value.size() - 1);
        int b = VxsvmPatternMatchU(sc, p, value.data(), value.size() - 1);
        if ((a != 0 && a != 1) || a != b) abort();
        VxscFreeProg(p);
    }
    sc->errCount = 0;
    return 0;
}
