// The XML toolkit's parser over a document in memory, the road every
// configuration file and every XML body from outside takes.  The first
// byte of an input picks the road: the multi-byte (UTF-8 data) or the
// single-byte (US-ASCII data) layer, the tree or the SAX events, and
// validation; the rest is the document.  The toolkit context has no
// whitelist, so external subsets and entities open nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_contexts.h"
#include "vek.h"

namespace {

void x_Quiet(void *, const char *, uint32_t, uint32_t) {}

int x_Event(void *) { return 0; }

const VezSaxCallbacks *x_Sax()
{
    static VezSaxCallbacks sax = {};
    sax.startDocument = x_Event;
    sax.endDocument = x_Event;
    return &sax;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    unsetenv("TAVRIN_HOME");
    setenv("TAV_XML_MESG", MARLPOST_HOME "/vek/mesg", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const char *dataEnc = (mode & 1) ? "US7ASCII" : nullptr;
    const VezSaxCallbacks *sax = (mode & 2) ? x_Sax() : nullptr;
    const uint32_t flags = (mode & 4) ? VEZ_VALIDATE : 0;
    return FuzzWithoutLostContexts([&] {
        uint32_t err = 0;
        VezCtx *ctx = VezInitEncoded(&err, nullptr, nullptr, dataEnc, nullptr, nullptr, x_Quiet, nullptr, sax, nullptr,
                                     nullptr, nullptr, nullptr);
        if (!ctx) abort();  // the context itself takes no outside input
        (void)VezParse(ctx, VEZ_SRC_KIND_BUFFER, data + 1, size - 1, nullptr, nullptr, nullptr, flags);
        if (VezTerminate(ctx) != 0) abort();
    });
}
