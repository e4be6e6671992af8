// The product's schemas in a schema context: the built-in "internal:///"
// documents (the configuration's marlpost.xsd and the statistics
// repository's mqstatsrepos.xsd) are loaded and assessed when the context is
// made, and every document of the product is then validated against them
// by the full processor.  No other document is ever read for them.
#include <cstdio>
#include <cstring>

#include "vekschemaint.h"

namespace {

const char *const kSchemaFiles[] = {"marlpost.xsd", "mqstatsrepos.xsd"};
const char kInternal[] = "internal:///";

}  // namespace

// The loader of the product's schema documents: the built-in "internal:///"
// documents and nothing else, whatever a document names -- no other
// scheme, no path of the file system, no network.  The built-in schemas'
// own includes and imports resolve among them.
VezNode *DezBuiltinLoader(XmlCtx *x, const char *location, uint32_t *err)
{
    // A refused location is no document to load (15), not one that could
    // not be opened (202, 17).
    *err = VEZERR_BAD_VALUE;
    if (!location || strncmp(location, kInternal, sizeof kInternal - 1) != 0) return nullptr;
    const char *name = location + sizeof kInternal - 1;
    size_t n = strlen(name);
    if (n < 5 || strcmp(name + n - 4, ".xsd") != 0 || strpbrk(name, "/\\%?#:")) return nullptr;
    *err = 0;
    return XmlLoadDom(x, err, "uri", location, "discard_whitespace", 1, nullptr);
}

// Loads and assesses the built-in schema documents; their records stay
// loaded for every later validation of the context.
uint32_t DezStandInLoad(DezCtx *sc, VezCtx *ctx)
{
    sc->x = ctx->xctx;
    for (const char *file : kSchemaFiles) {
        char location[64];
        snprintf(location, sizeof location, "%s%s", kInternal, file);
        sc->file = file;
        DezSchemaRec *s = nullptr;
        uint32_t rc = DezLoadFlags(sc, location, nullptr, DezBuiltinLoader, &s, DEZ_LOAD_ASSESS);
        // A document that is no schema gives no schema record.
        if (!rc && !s) {
            DezErrMsg(sc, DEZERR_NOT_SCHEMA);
            rc = DezErrCheckAndPrint(sc);
        }
        if (rc) return rc;
    }
    sc->file = nullptr;
    sc->flags |= DEZ_CF_PRODUCT;
    return 0;
}

void DezStandInFree(DezCtx *sc) { sc->flags &= ~DEZ_CF_PRODUCT; }
