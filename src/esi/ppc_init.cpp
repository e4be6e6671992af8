// Start-up of page assembly.
#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "ppc.h"

int PPC_Init(void)
{
    // Every environment entry is found by its hash modulo the table size,
    // so a table of no chains cannot hold one.
    if (globalCfg.internal && globalCfg.internal->ppc && globalCfg.internal->ppc->environmentHashTableSize == 0) {
        wxlgReport_Inform(11977, wxlgModEsi, wxlgSevError);
        return 1;
    }
    return PPC_LoadPartialPages();
}
