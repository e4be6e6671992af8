// libFuzzer target of the toolkit's judgement of a file's bytes, which
// decides what the administration server's file service hands out: any
// bytes give one of the three kinds, the same one each time, and bytes
// followed by a private key's PEM block are never certificates.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quesk/quesk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint32_t kind = qktContentKind(data, size);
    if (kind != QK_CONTENT_OTHER && kind != QK_CONTENT_CERTS && kind != QK_CONTENT_KEY) abort();
    if (qktContentKind(data, size) != kind) abort();
    // A key block of any content after the bytes: never certificates.
    std::string withKey(reinterpret_cast<const char *>(data), size);
    withKey += "\n-----BEGIN PRIVATE KEY-----\nMAA=\n-----END PRIVATE KEY-----\n";
    if (qktContentKind(withKey.data(), withKey.size()) == QK_CONTENT_CERTS) abort();
    return 0;
}
