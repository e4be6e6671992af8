// Shared set-up of the file-layer tests: memory manager, thread table,
// message file, dates, the scheduler and timed fibers, a private logs
// directory (where the failure records go) and a capture file that stands
// in for the event log.
#ifndef IO_ENV_H
#define IO_ENV_H

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "io/wxio.h"
#include "logging/wxlg.h"
#include "proc.h"

// The test program's own directory (logs under "<dir>/logs").
const std::string &IoDir();
std::string LogsDir();
// The failure-record file of this process, as text.
std::string FailureRecords();
// What the event log received since the last ClearEvents().
std::string EventText();
void ClearEvents();

inline wxtx Tx(const std::string &s) { return wxtx{static_cast<uint32_t>(s.size()), const_cast<char *>(s.data())}; }

inline wxioFile *OpenFile(const std::string &path, uint32_t type, uint32_t flags, int *rc = nullptr)
{
    wxtx name = Tx(path);
    wxioFile *f = nullptr;
    int r = wxioFileOpen(&name, type, flags, nullptr, nullptr, &f);
    if (rc) *rc = r;
    return f;
}

inline int WriteText(wxioFile *f, const std::string &text)
{
    wxioVector v;
    v.entries[0].iov_base = const_cast<char *>(text.data());
    v.entries[0].iov_len = text.size();
    v.count = 1;
    return wxioFileWrite(f, &v);
}

inline std::string FirstLine(const std::string &text)
{
    size_t nl = text.find('\n');
    return nl == std::string::npos ? text : text.substr(0, nl + 1);
}

inline mode_t FileMode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A small pattern match over the whole text: '*' is any run of characters
// other than a newline, '@' one digit, everything else stands for itself.
inline bool Glob(const char *t, const char *p)
{
    for (; *p; ++p, ++t) {
        if (*p == '*') {
            for (const char *s = t;; ++s) {
                if (Glob(s, p + 1)) return true;
                if (!*s || *s == '\n') return false;
            }
        }
        if (!*t) return false;
        if (*p == '@' ? (*t < '0' || *t > '9') : *p != *t) return false;
    }
    return *t == '\0';
}
inline bool Glob(const std::string &t, const std::string &p) { return Glob(t.c_str(), p.c_str()); }
// Some line of the text matches the pattern (without its newline).
inline bool AnyLineGlob(const std::string &text, const std::string &p)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (Glob(line, p)) return true;
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return false;
}

// The dated part "-YYYYMMDDHHMM" of the current GMT minute.
std::string StampNow();

#endif
