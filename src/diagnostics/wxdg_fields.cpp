// The line forms of a dumped record that both programs' dumpers write: the
// indentation of a depth, a record's opening and closing lines and its
// field lines.
#include "wxdg.h"

#include "pandro/pandro.h"

namespace {
constexpr int kMaxDepth = 14;
}  // namespace

const char *wxdgIndent(int depth)
{
    static const char spaces[kMaxDepth + 1] = "              ";
    if (depth < 0) depth = 0;
    // Past the 14 blanks the depth is cut to 14 only when the program keeps deep indents;
    // otherwise, or with no program set, such a line starts at the margin.
    if (depth > kMaxDepth) {
        const wxdgProgramT *program = wxdgGetProgram();
        if (!program || !program->deepIndentKept) return "";
        depth = kMaxDepth;
    }
    // Points into the tail of the one blank string, so nothing is built or freed: depth 3 gives
    // spaces + 11, which leaves three blanks before the terminator.
    return spaces + (kMaxDepth - depth);
}

void wxdgField(int depth, const char *name, long long v)
{
    wxdgtioPrintf("%s<%s value = \"%lld\"/>\n", wxdgIndent(depth), name, v);
}
void wxdgFieldU(int depth, const char *name, unsigned long long v)
{
    wxdgtioPrintf("%s<%s value = \"%llu\"/>\n", wxdgIndent(depth), name, v);
}
void wxdgFlag(int depth, const char *name, long long v)
{
    wxdgtioPrintf("%s<%s value = \"%s\"/>\n", wxdgIndent(depth), name, v ? "true" : "false");
}
void wxdgPtr(int depth, const char *name, const void *p)
{
    wxdgtioPrintf("%s<%s value = \"0x%lx\"/>\n", wxdgIndent(depth), name, wxdgAddr(p));
}
// A result of 2 means the element was written already closed, so the caller must write neither
// fields nor wxdgClose. After 0 the element is open and wxdgClose has to follow.
int wxdgOpen(int depth, const char *element, const void *rec, uint32_t size)
{
    if (!rec || pdrac(rec, size) != 0) {
        wxdgtioPrintf("%s<%s MemAddr = \"Not Valid\"/>\n", wxdgIndent(depth), element);
        return 2;
    }
    wxdgtioPrintf("%s<%s MemAddr = \"0x%lx\">\n", wxdgIndent(depth), element, wxdgAddr(rec));
    return 0;
}
void wxdgClose(int depth, const char *element) { wxdgtioPrintf("%s</%s>\n", wxdgIndent(depth), element); }
