// Cache keys: printable forms, the two hashes pinned bit for bit (every
// member of a cluster must place a key in the same bucket and owner slot),
// and the key copy a document keeps.
#include <gtest/gtest.h>

#include <string>

#include "cache_env.h"
#include "memmgr/wxmm.h"

namespace {
// Builds the string from the stored length, so the comparisons don't rely on a terminating zero
// and the result outlives the key's release.
std::string Str(const wxtx *t) { return std::string(t->ptr, t->len); }

struct PrintCase {
    const char *site, *uri, *method, *body, *mv;
    uint32_t    compressed;
    // The basic form leaves out mv and compressed, the full form appends them: ";lang=fr;" with
    // compressed 1 gives "/s/a ;lang=fr;;gp", the doubled semicolon being the end of mv and the
    // start of ";gp".
    const char *basic, *full;
};
// The method match is case-sensitive: "GET" adds nothing after the space, while "get" is spelled
// out like "POST".
const PrintCase kPrint[] = {
    {"s", "/a", "GET", "", "", 0, "/s/a ", "/s/a "},
    {"s", "/a", "POST", "", "", 0, "/s/a POST;;;", "/s/a POST;;;"},
    {"s", "/a", "POST", "x", "", 0, "/s/a POST;;;x;;", "/s/a POST;;;x;;"},
    {"s", "/a", "get", "", "", 0, "/s/a get;;;", "/s/a get;;;"},
    {"s", "/a", "GET", "", ";lang=fr;", 0, "/s/a ", "/s/a ;lang=fr;"},
    {"s", "/a", "GET", "", "", 1, "/s/a ", "/s/a ;gp"},
    {"s", "/a", "GET", "", ";lang=fr;", 1, "/s/a ", "/s/a ;lang=fr;;gp"},
};

TEST(CacheKey, PrintableForms)
{
    for (const PrintCase &c : kPrint) {
        TestKey k(c.site, c.uri, c.method, c.body, c.mv, c.compressed);
        EXPECT_EQ(Str(wxcakeyGetTraditionalBasicKey(&k, 0)), c.basic) << c.method << c.body;
        EXPECT_EQ(Str(wxcakeyGetTraditionalKey(&k, 0)), c.full) << c.method << c.body;
        wxcakeyRelease(&k, 0);
    }
}

TEST(CacheKey, LoggedFormMasksTheBodyButTheStoredKeyKeepsIt)
{
    // The setting is global to the process; the checks below are EXPECTs, so a failing one still
    // reaches the line that restores it.
    const uint32_t saved = cache_settings.enablePostBodyLogging;
    cache_settings.enablePostBodyLogging = 0;
    TestKey k("s", "/a", "POST", "secret=1");
    EXPECT_EQ(Str(wxcakeyGetTraditionalKey(&k, 1)), "/s/a POST;;;...;;");
    // Same key, other flag: the masked text from the call before must not come back here.
    EXPECT_EQ(Str(wxcakeyGetTraditionalKey(&k, 0)), "/s/a POST;;;secret=1;;");
    cache_settings.enablePostBodyLogging = 1;
    EXPECT_EQ(Str(wxcakeyGetTraditionalKey(&k, 1)), "/s/a POST;;;secret=1;;");
    cache_settings.enablePostBodyLogging = saved;
    wxcakeyRelease(&k, 0);
}

struct HashCase {
    const char *site, *uri, *method, *body, *mv;
    uint32_t    compressed;
    uint64_t    basic, full;
    // Each slot is the hash modulo 101, so it lies in 0 to 100.
    uint32_t    basicSlot, fullSlot;
};
// Values of the 64-bit hash computed apart from this code.
const HashCase kHash[] = {
    {"s", "/a", "GET", "", "", 0, 0x6877ba60f86fcf7fULL, 0x6877ba60f86fcf7fULL, 41, 41},
    {"www.example.com:80", "/index.html", "GET", "", "", 0, 0x95757188e9dbcab4ULL, 0x95757188e9dbcab4ULL, 52, 52},
    {"s", "/a", "POST", "x=1", "", 0, 0x9d69ea869fdf12c6ULL, 0x9d69ea869fdf12c6ULL, 89, 89},
    {"s", "/a", "GET", "", ";lang=fr;", 0, 0x6877ba60f86fcf7fULL, 0xc546d0cb758f16edULL, 41, 81},
    {"s", "/a", "GET", "", "", 1, 0x6877ba60f86fcf7fULL, 0x17049a59ea857fedULL, 41, 95},
};

TEST(CacheKey, HashesAndOwnerSlotsArePinned)
{
    for (const HashCase &c : kHash) {
        TestKey k(c.site, c.uri, c.method, c.body, c.mv, c.compressed);
        // Rows differing only in mv or compressed share one basic hash, and so slot 41, but part
        // ways in the full hash.
        EXPECT_EQ(wxcakeyHashBasicKey(&k), c.basic) << c.uri << c.mv;
        EXPECT_EQ(wxcakeyHashKey(&k), c.full) << c.uri << c.mv;
        EXPECT_EQ(wxcakeyHashBasicKey(&k) % 101, c.basicSlot);
        EXPECT_EQ(wxcakeyHashKey(&k) % 101, c.fullSlot);
    }
}

TEST(CacheKey, EqualityIsCaseSensitiveAndCopiesShareOneBuffer)
{
    // c differs from b only in mv and compressed, which the basic comparison ignores and the full
    // one counts.
    TestKey a("s", "/A"), b("s", "/a"), c("s", "/a", "GET", "", ";x=1;", 1);
    EXPECT_FALSE(wxcakeyBasicEqual(&a, &b));
    EXPECT_TRUE(wxcakeyBasicEqual(&b, &c));
    EXPECT_FALSE(wxcakeyFullEqual(&b, &c));

    wxmmCtx *ctx = wxmmCreateCtxF(wxmmUsageTemporary, WXMM_COMMENT);
    wxcaKeyT basic{}, full{};
    // The context has to be set before the copy calls.
    basic.memCtx = full.memCtx = ctx;
    // The last argument 1 copies the basic key alone, dropping mv and compressed; 0 keeps both.
    wxcakeyCopyKeyTraditional(&basic, &c, 1);
    wxcakeyCopyKeyTraditional(&full, &c, 0);
    EXPECT_EQ(basic.MultiVersion.len, 0u);
    EXPECT_EQ(basic.Compressed, 0u);
    EXPECT_EQ(Str(&basic.traditionalKey), "/s/a ");
    EXPECT_EQ(Str(&full.traditionalKey), "/s/a ;x=1;;gp");
    EXPECT_TRUE(wxcakeyFullEqual(&full, &c));
    EXPECT_EQ(wxcakeyHashKey(&full), wxcakeyHashKey(&c));
    // Method points into the key's own struct, so a plain struct assignment would leave the
    // pointer aimed at the source key.
    EXPECT_EQ(full.Method.ptr, full.methodBuf);
    EXPECT_GE(full.URI.ptr, full.traditionalKey.ptr);
    wxmmFreeCtxF(ctx, 0, WXMM_COMMENT);
}
}  // namespace
