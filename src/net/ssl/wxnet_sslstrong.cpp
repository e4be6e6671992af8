// The one list of strong cipher suites.  It stands alone so that a
// program linking it pulls in nothing else of the SSL layer.
#include "net/wxnet.h"

const uint32_t wxnetsslStrongSet[wxnetsslStrongSetCnt] = {
    0x1301, 0x1302, 0x1303,    // TLS 1.3: AES-128-GCM, AES-256-GCM, ChaCha20-Poly1305
    0xC02B, 0xC02C, 0xCCA9,    // ECDHE-ECDSA: AES-128-GCM, AES-256-GCM, ChaCha20-Poly1305
    0xC02F, 0xC030, 0xCCA8,    // ECDHE-RSA: AES-128-GCM, AES-256-GCM, ChaCha20-Poly1305
    0x009E, 0x009F, 0xCCAA};   // DHE-RSA: AES-128-GCM, AES-256-GCM, ChaCha20-Poly1305

int wxnetsslIsStrongSuite(uint32_t suite)
{
    for (uint32_t s : wxnetsslStrongSet)
        if (s == suite) return 1;
    return 0;
}
