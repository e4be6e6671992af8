// libFuzzer target of the administration server's readers of what a
// client sends into its checks and its event log: the Basic credential
// decoder over an Authorization value, and the escaping of client text
// for the event log.  The decoder must stay inside its 128-byte output,
// hand back a password inside it after the user name, and refuse every
// value of 128 bytes or more; the escaped text must hold no control byte
// and fit its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "logging/admlg.h"
#include "population/admpop.h"

using namespace marlposta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *value = reinterpret_cast<const char *>(data);
    std::vector<char> out(SecurityBasicMax);
    const char *password = nullptr;
    const uint32_t kind = wxSecurityDecodeBasic(value, static_cast<uint32_t>(size), out.data(), &password);
    if (size >= SecurityBasicMax && kind != SecurityAuthMissing) abort();
    if (kind == 0) {
        if (!password || password <= out.data() || password >= out.data() + out.size()) abort();
        if (!memchr(out.data(), '\0', out.size())) abort();
        if (!memchr(password, '\0', static_cast<size_t>(out.data() + out.size() - password))) abort();
    } else if (password) {
        abort();
    }

    const uint32_t room = size ? data[0] % 64 + 1 : 1;
    std::vector<char> escaped(room);
    const uint32_t n = wxlgelEscape(escaped.data(), room, value, static_cast<uint32_t>(size));
    if (n >= room || escaped[n] != '\0') abort();
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(escaped[i]);
        if (c < 0x20 || c == 0x7f) abort();
    }
    return 0;
}
