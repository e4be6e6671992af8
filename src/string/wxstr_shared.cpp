// Helpers shared by the URL functions: the user check of the process-wide
// buffers, their growth, and the parameter-name lists.
#include "wxstr_int.h"

#include <cstring>

#include "diagnostics/wxdg.h"
#include "memmgr/wxmm.h"
#include "threading/wxtd.h"

void wxstrCheckBufferUser(int line, const char *file)
{
    if (wxtdThread_bInMainServiceThread()) return;
    // Before the MainService thread starts (and after it ended) only the
    // main thread runs the configuration loader and the clean-up.
    if (!wxtdThread_IsActive(wxtdThread_MainServiceType(), 0)) return;
    wxdgasrt(line, file, wxdgasrtInt, static_cast<int>(wxtdGettid()), wxdgasrtEnd);
}

char *wxstrGrowBuffer(char **buf, uint32_t *size, uint64_t need)
{
    if (*buf != nullptr && *size >= need) return *buf;
    const int32_t len = wxmmRequestLen(need);
    // The optimal size of a block may lie past the largest request; the
    // request itself is what the buffer needs.
    uint32_t opt = wxmmGetOptimalAllocSizeF(pDefaultCtx_wxmmg, len);
    if (opt < static_cast<uint32_t>(len) || opt > wxmmMaxRequestLen) opt = static_cast<uint32_t>(len);
    char *nb = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(opt), nullptr, WXMM_COMMENT));
    if (*buf != nullptr) {
        // A caller may hand back a result that lies in the old buffer.
        memcpy(nb, *buf, *size);
        wxmmFreeF(*buf, WXMM_COMMENT);
    }
    *buf = nb;
    *size = opt;
    return nb;
}

namespace {
int x_inList(const char *name, uint32_t len, const wxstrNameList *l)
{
    if (l == nullptr || l->names == nullptr) return 0;
    for (uint32_t i = 0; i < l->count; ++i) {
        const char *e = l->names[i];
        if (e == nullptr) continue;
        if (strlen(e) == len && memcmp(e, name, len) == 0) return 1;
    }
    return 0;
}
}  // namespace

int wxstrNameInLists(const char *name, uint32_t len, const wxstrNameList *l1, const wxstrNameList *l2,
                     const wxstrNameList *l3, const wxstrNameList *l4)
{
    return x_inList(name, len, l1) || x_inList(name, len, l2) || x_inList(name, len, l3)
           || x_inList(name, len, l4);
}

int wxstrAnyList(const wxstrNameList *l1, const wxstrNameList *l2, const wxstrNameList *l3,
                 const wxstrNameList *l4)
{
    return l1 != nullptr || l2 != nullptr || l3 != nullptr || l4 != nullptr;
}
