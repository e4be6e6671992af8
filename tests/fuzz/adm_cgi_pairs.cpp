// libFuzzer target of the administration interface's request splitting:
// the bytes, cut at their first NUL into a form text and a cookie text,
// become the request's pairs, whose values then go through every checked
// getter, whose refusals quote them escaped in the error page.  Nothing
// may read past a pair's text, and the input leaves no context behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "admin/cgi/acgi.h"
#include "fuzz_contexts.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "utl/wxut.h"

using namespace marlposta;

namespace {
void x_Init()
{
    static int done = 0;
    if (done) return;
    done = 1;
    wxmmInit();
    wxstrInit();
}

void x_One(const uint8_t *data, size_t size)
{
    if (size > 65536) return;
    const std::string all(reinterpret_cast<const char *>(data), size);
    const size_t nul = all.find('\0');
    std::string form = all.substr(0, nul);
    std::string cookies = nul == std::string::npos ? "" : all.substr(nul + 1);
    cookies = cookies.substr(0, cookies.find('\0'));
    ADTArray array;
    ACGI_CreateNVPairArray(&array);
    (void)ACGI_QueryString2NVPairs_x(form.data(), &array);
    (void)ACGI_AppendCookies2NVPairs_x(cookies.data(), &array);
    struct {
        ACGI_NVPair *pairs;
        int count;
    } a = {static_cast<ACGI_NVPair *>(ADTA_GetActualArray(&array)), static_cast<int>(ADTA_GetNumPopulated(&array))};
    if (form[0] != '\0' || cookies[0] != '\0') abort();
    ACGI_SBInit(&ACGI_sb_Response);
    for (int i = 0; i < a.count; ++i) {
        const char *name = a.pairs[i].name;
        uint32_t n = 0;
        (void)ACGI_GetParamString(name, a.pairs, a.count, name);
        (void)ACGI_GetParamInteger(name, a.pairs, a.count, name);
        (void)ACGI_GetParamIntegerInRange(name, a.pairs, a.count, name, -5, 70000);
        (void)ACGI_GetParamFilename(name, a.pairs, a.count, name);
        (void)ACGI_GetParamID(name, a.pairs, a.count, name);
        (void)ACGI_GetParamMappingUrlPrefix(name, a.pairs, a.count, name);
        (void)ACGI_GetParamPortNumberOrWildCard(name, a.pairs, a.count, name);
        (void)ACGI_GetParamSelectedRow(name, a.pairs, a.count, name, &n);
        (void)ACGI_GetParamYesOrNo(name, a.pairs, a.count, name, &n);
        (void)ACGI_FindAdminFunc(name, ACGI_GetParamValue(name, a.pairs, a.count));
    }
    ACGI_SBFree(&ACGI_sb_Response);
    ACGI_FreeNVPairs(a.pairs, a.count);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    x_Init();
    return FuzzWithoutLostContexts([&] { x_One(data, size); });
}
