// The pipeline engine's tables: the processor rows, the pipeline type
// names and the settings.
#include "wxbr.h"

wxplProcEntryT wxplProcEntries[wxplProcEntryCount] = {
    {0, 0x2, "WXPL Guard Processor", WXPL_PROC_STATE_INIT, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {1, WXPL_ENTRY_FLAG_INPUT | WXPL_ENTRY_FLAG_OUTPUT, "Root Processor", WXPL_PROC_STATE_INIT, 0, nullptr, nullptr,
     nullptr, wxplRootProcExec, nullptr},
    {0, 0x9, "WXPL Guard Processor", WXPL_PROC_STATE_INIT, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char *const wxplPipelineName[wxplPipeTypeCount] = {"WXPL Guard Pipeline", "WXPL Root Pipeline"};

// The defaults, which hold until the configuration is loaded.
wxplCfgT wxplCfg_wxplg = {0, 0, 1024, 8, 512};
