// The administration server's decoders of outside text: URL unescaping,
// %-unescaping into a bounded buffer, Base64 and address/mask texts.  Each must stay inside
// the buffer it is given (AddressSanitizer checks the exact sizes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/admutil.h"
#include "memmgr/wxmm.h"
#include "utl/admutl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const uint32_t bound = data[0];
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    const int32_t n = static_cast<int32_t>(size - 1);

    std::vector<char> url(static_cast<size_t>(n) + 1);
    int32_t len = 0;
    if (char *r = Utl_URLDecodeString(url.data(), &len, text.data(), n, bound & 1))
        if (static_cast<size_t>(len) >= url.size() || r[len] != '\0') abort();
    if (char *r = Utl_URLDecodeStringEncodeSpace(url.data(), &len, text.data(), n))
        if (static_cast<size_t>(len) >= url.size() || r[len] != '\0') abort();

    if (bound > 0) {
        std::vector<char> out(bound);
        const uint32_t got = Str_UnescapeString(out.data(), text.data(), bound);
        if (got >= bound && got != 0) abort();
        std::vector<char> b64(bound);
        if (Util_DecodeBase64(b64.data(), text.data(), bound) == 1 && !memchr(b64.data(), '\0', bound))
            abort();
    }
    marlposta::wxanetAddr addr, mask;
    (void)marlposta::wxanetAddrParseAddrMaskPair(text.data(), bound & 1, &addr, &mask);
    return 0;
}
