// libFuzzer target of the caching-rule list's reading of a cache server's
// statistics reply: the bytes are parsed as the reply (well-formedness
// only, so that documents the statistics format would refuse come through
// too) and read for the rule rows of three lists.  The live file is
// missing here, so its checksum is 0 and replies that say so reach the
// rows.  No input may crash, read a missing entry's text or leave a
// context behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "admin/cgi/acgi.h"
#include "fuzz_contexts.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"
#include "vek.h"

using namespace marlposta;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    unsetenv("TAVRIN_HOME");
    setenv("TAV_XML_MESG", MARLPOST_HOME "/vek/mesg", 1);
    if (!pLifetimeCtx_wxmmg) wxmmInit();
    wxstrInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536) return 0;
    return FuzzWithoutLostContexts([&] {
        VezCtx *reply = XMLUTL_ParseXMLBuffer(nullptr, reinterpret_cast<const char *>(data), static_cast<uint32_t>(size),
                                              XMLUTL_ModeParse);
        if (!reply) return;
        for (int32_t site = 0; site < 3; ++site) {
            CGA_RuleStatsRows rows{};
            const int read = x_GetPerSiteReqStats(reply, site, &rows);
            if ((!read && rows.count) || rows.count < 0) abort();
            for (int32_t i = 0; i < rows.count; ++i)
                if (!rows.rows[i].matched || !rows.rows[i].hits || !rows.rows[i].misses || rows.rows[i].ruleNo == 0)
                    abort();
            CGA_FreeRuleStatsRows(&rows);
        }
        XMLUTL_TerminateXMLParser(reply);
    });
}
