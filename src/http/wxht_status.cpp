// The HTTP status table: the known codes in ascending order with their
// reason phrases, walked by the statistics rows of origin status codes.
#include "wxht.h"

namespace {
struct x_Code {
    uint32_t    code;
    const char *phrase;
};
constexpr x_Code wxhtstsCode[] = {
#define S(c, p) {c, p},
#include "wxht_status.tbl"
#undef S
};
constexpr uint32_t kCount = sizeof wxhtstsCode / sizeof wxhtstsCode[0];

constexpr bool x_Ascending()
{
    for (uint32_t i = 1; i < kCount; ++i)
        if (wxhtstsCode[i - 1].code >= wxhtstsCode[i].code) return false;
    return true;
}
constexpr uint32_t x_At(uint32_t i) { return wxhtstsCode[i].code; }
// The statistics rows are numbered by this order: it must not drift.
static_assert(kCount == 41, "41 status codes");
static_assert(x_Ascending(), "codes in ascending order");
static_assert(x_At(0) == 100 && x_At(2) == 200 && x_At(8) == 206 && x_At(9) == 300 && x_At(16) == 307 &&
                  x_At(17) == 400 && x_At(34) == 417 && x_At(35) == 500 && x_At(40) == 505,
              "pinned codes");

int32_t x_Index(uint32_t code)
{
    uint32_t lo = 0, hi = kCount;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (wxhtstsCode[mid].code == code) return static_cast<int32_t>(mid);
        if (wxhtstsCode[mid].code < code) lo = mid + 1;
        else hi = mid;
    }
    return -1;
}
}  // namespace

uint32_t wxhtstsGetCount(void) { return kCount; }
uint32_t wxhtstsGetFirst(void) { return wxhtstsCode[0].code; }

uint32_t wxhtstsGetNext(uint32_t code)
{
    int32_t i = x_Index(code);
    if (i < 0 || static_cast<uint32_t>(i) + 1 >= kCount) return 0;
    return wxhtstsCode[i + 1].code;
}

const char *wxhtstsDescription(uint32_t code)
{
    int32_t i = x_Index(code);
    return i < 0 ? nullptr : wxhtstsCode[i].phrase;
}
