// Text pools, case-insensitive comparisons, unescaping and address texts.
#include "io/admutil.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "memmgr/wxmm.h"

namespace marlposta {

int TextPool_Init(TextPool *pool, uint32_t bytes)
{
    if (bytes < 16) bytes = 16;
    pool->data = static_cast<char *>(wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(bytes), &initValZero_wxmmg,
                                                 WXMM_COMMENT));
    pool->used = 1;   // the reserved empty string at offset 0
    pool->capacity = bytes;
    return 1;
}

uint32_t TextPool_AddString(TextPool *pool, const char *text)
{
    if (!text) return 0;
    if (!pool->data && !TextPool_Init(pool, 256)) return 0;
    const size_t n = strlen(text) + 1;
    if (n > 0x7fffffffu - pool->used) return 0;
    if (pool->used + n > pool->capacity) {
        uint64_t size = pool->capacity;
        while (size < pool->used + n) size *= 2;
        if (size > 0x7fffffffu) return 0;
        char *grown = static_cast<char *>(
            wxmmMallocF(pLifetimeCtx_wxmmg, static_cast<int32_t>(size), &initValZero_wxmmg, WXMM_COMMENT));
        memcpy(grown, pool->data, pool->used);
        wxmmFreeF(pool->data, WXMM_COMMENT);
        pool->data = grown;
        pool->capacity = static_cast<uint32_t>(size);
    }
    const uint32_t at = pool->used;
    memcpy(pool->data + at, text, n);
    pool->used += static_cast<uint32_t>(n);
    return at;
}

uint32_t TextPool_AddStringRecycle(TextPool *pool, const char *text)
{
    if (!text) return 0;
    const uint32_t n = static_cast<uint32_t>(strlen(text)) + 1;
    if (pool->data && pool->used + n > pool->capacity) {
        // A gap is a run of recycled bytes between two NULs (or the end).
        for (uint32_t at = 1; at < pool->used;) {
            if (pool->data[at] != 1) {
                at += static_cast<uint32_t>(strlen(pool->data + at)) + 1;
                continue;
            }
            uint32_t end = at;
            while (end < pool->used && pool->data[end] == 1) ++end;
            if (end - at == n) {
                memcpy(pool->data + at, text, n);
                return at;
            }
            at = end;
        }
    }
    return TextPool_AddString(pool, text);
}

void TextPool_RecycleString(TextPool *pool, uint32_t offset)
{
    if (!pool->data || offset == 0 || offset >= pool->used) return;
    const size_t n = strlen(pool->data + offset) + 1;
    memset(pool->data + offset, 1, n);
}

void TextPool_Dispose(TextPool *pool)
{
    if (pool->data) wxmmFreeF(pool->data, WXMM_COMMENT);
    pool->data = nullptr;
    pool->used = pool->capacity = 0;
}

int wxanetAddrSockAddrtoN(const struct sockaddr *sa, wxanetAddr *out)
{
    if (!sa || !out) return 2;
    memset(out, 0, sizeof *out);
    if (sa->sa_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(sa);
        out->family = AF_INET;
        memcpy(out->addr + 12, &a->sin_addr, 4);
        return 0;
    }
    if (sa->sa_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(sa);
        out->family = AF_INET6;
        memcpy(out->addr, &a->sin6_addr, 16);
        out->scopeId = a->sin6_scope_id;
        return 0;
    }
    return 2;
}

int wxanetAddrNtoP(const wxanetAddr *addr, char *buf, size_t size)
{
    if (!addr || !buf || size == 0) return 2;
    char text[INET6_ADDRSTRLEN + 16];
    if (addr->family == AF_INET) {
        if (!inet_ntop(AF_INET, addr->addr + 12, text, sizeof text)) return 2;
    } else if (addr->family == AF_INET6) {
        static const uint8_t kZero[16] = {0};
        if (memcmp(addr->addr, kZero, 16) == 0 && addr->scopeId == 0) {
            snprintf(text, sizeof text, "::");
        } else {
            sockaddr_in6 s{};
            s.sin6_family = AF_INET6;
            memcpy(&s.sin6_addr, addr->addr, 16);
            s.sin6_scope_id = addr->scopeId;
            if (getnameinfo(reinterpret_cast<sockaddr *>(&s), sizeof s, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
                return 2;
        }
    } else {
        return 2;
    }
    snprintf(buf, size, "%s", text);
    return 0;
}

}  // namespace marlposta
