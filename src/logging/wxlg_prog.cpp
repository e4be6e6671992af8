// The program that reports through the event log: its description, given
// at start, and the row of its own module table a report is placed in.
#include "wxlg.h"

#include <atomic>
#include <cstring>

namespace {
const wxlgProgramT kCacheServer = {nullptr, wxModules, wxlgModCount, wxlgModUnknown, nullptr, nullptr, nullptr, wxlgFileShared, nullptr, nullptr};
std::atomic<const wxlgProgramT *> g_program{&kCacheServer};
}  // namespace

void wxlgSetProgram(const wxlgProgramT *program)
{
    g_program.store(program ? program : &kCacheServer, std::memory_order_release);
}

const wxlgProgramT *wxlgProgram(void) { return g_program.load(std::memory_order_acquire); }

int wxlgProgramModuleOf(int module)
{
    const wxlgProgramT *p = wxlgProgram();
    if (module < 0 || module >= wxlgModCount) module = wxlgModUnknown;
    // The shared table names two modules twice (logging, security): it is
    // its own numbering, not one to find by name.
    if (p->modules == wxModules) return module;
    const char *name = wxModules[module];
    for (int i = 0; i < p->moduleCount; ++i)
        if (strcmp(name, p->modules[i]) == 0) return i;
    return p->unknownModule;
}
