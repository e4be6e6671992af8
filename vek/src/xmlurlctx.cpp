// The URL-access context of a toolkit context: memory, limits, time-outs
// and the caller streams installed per access kind.
#include "vekint.h"

#include <cstring>

// INCOMPLETE: the proxy settings, connections and the built-in file, HTTP
// and FTP access join this context with the URL connections.
XmlUrlCtx *XmlUrlInit(TavMemCtx *mem, uint32_t openTimeout, uint32_t readTimeout, uint32_t maxRedirects,
                      uint32_t *err)
{
    uint32_t dummy;
    if (!err) err = &dummy;
    bool own = false;
    // Without a caller's memory context one is made here, and ownsMem makes XmlUrlTerm end it too.
    if (!mem) {
        mem = TavMemInit(nullptr, nullptr, nullptr);
        if (!mem) {
            *err = 12;
            return nullptr;
        }
        own = true;
    }
    // XmlUrlTerm reads the stream slots and proxyHost, which are not set below, so this block has
    // to start zeroed.
    XmlUrlCtx *uc = static_cast<XmlUrlCtx *>(TavMemCalloc(mem, 1, sizeof(XmlUrlCtx)));
    if (!uc) {
        if (own) TavMemTerm(mem);
        *err = 12;
        return nullptr;
    }
    uc->magic = XML_URLCTX_MAGIC;
    uc->mem = mem;
    uc->ownsMem = own ? 1 : 0;
    uc->openTimeout = openTimeout;
    uc->readTimeout = readTimeout;
    // Zero selects 5 redirects. Larger values are capped before the cast, which would otherwise
    // turn 70000 into 4464.
    uc->maxRedirects = static_cast<uint16_t>(maxRedirects ? (maxRedirects > 0xFFFF ? 0xFFFF : maxRedirects) : 5);
    *err = 0;
    return uc;
}

void XmlUrlTerm(XmlUrlCtx *uc)
{
    if (!uc || uc->magic != XML_URLCTX_MAGIC) return;
    for (int k = 0; k < 7; ++k)
        if (uc->streamOwned[k] && uc->streams[k]) TavStreamTerm(uc->streams[k]);
    if (uc->proxyHost) TavMemFree(uc->mem, uc->proxyHost);
    // Both values are copied out because uc itself lies in this memory and is freed before the
    // context ends.
    TavMemCtx *mem = uc->mem;
    bool own = uc->ownsMem != 0;
    uc->magic = 0xDEADBEEFu;
    TavMemFree(mem, uc);
    if (own) TavMemTerm(mem);
}

// Returns 0 on success, 2 for a bad context, 6 for a kind above 6 and 1 for a missing stream.
uint32_t XmlUrlSetStream(XmlUrlCtx *uc, uint32_t kind, TavStream *stream)
{
    if (!uc || uc->magic != XML_URLCTX_MAGIC) return 2;
    if (kind > 6) return 6;
    if (!stream) return 1;
    // An owned stream is ended when another replaces it, but not when the same one is installed
    // again.
    if (uc->streamOwned[kind] && uc->streams[kind] && uc->streams[kind] != stream) TavStreamTerm(uc->streams[kind]);
    // The installed stream stays the caller's: XmlUrlTerm will not end it.
    uc->streamOwned[kind] = 0;
    uc->streams[kind] = stream;
    return 0;
}

TavStream *XmlUrlGetStream(XmlUrlCtx *uc, uint32_t kind)
{
    if (!uc || uc->magic != XML_URLCTX_MAGIC || kind > 6) return nullptr;
    return uc->streams[kind];
}

uint32_t ppusets(XmlUrlCtx *uc, uint32_t kind, TavStream *stream) { return XmlUrlSetStream(uc, kind, stream); }
