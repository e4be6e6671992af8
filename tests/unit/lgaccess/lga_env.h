// Shared set-up of the access-log tests: memory manager, thread table,
// message file, dates, file layer, scheduler and timed fibers, the policy
// lock, a private log directory and a capture file for the event log.
// Configuration records are built by hand for each test.
#ifndef LGA_ENV_H
#define LGA_ENV_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/wxca.h"
#include "config/xmlcfg.h"
#include "frontend/wxfe.h"
#include "http/wxht.h"
#include "logging/wxlg.h"
#include "proc.h"

const std::string &LgaDir();
// The access-log directory of the test program (globalCfg.accessLogDir).
std::string LogDir();
// A fresh, empty access-log directory for one test.
void ResetLogDir();
std::string EventText();
void ClearEvents();

// Holds a record of a test until the process ends (so that the leak
// checker sees it as live); returns it.
void *KeepAlive(void *p);

// A format, a policy and an ACCESSLOG record (never freed; the logs built
// from them live until the process ends).
XMLCfg_XLFFormatT *MakeFormat(const std::vector<std::string> &fields, bool tab, bool directives);
XMLCfg_RollOverT *MakePolicy(uint32_t frequency, const std::vector<std::vector<uint32_t>> &schedule,
                             uint32_t maxLogSize, bool gmt);
XMLCfg_AccessLogT *MakeAccessLog(const std::string &file, XMLCfg_XLFFormatT *fmt, XMLCfg_RollOverT *pol,
                                 bool fragment = false, bool enabled = true, bool gmt = true);

// A request with its connection context (the request's memory context
// lives until the process ends).
struct TestRequest {
    wxfeCtxT ctx;
    wxhtreqT *hr;
    wxcaDocBufListT list;
};
TestRequest *MakeRequest(const char *method, const char *uri, int major = 1, int minor = 1);
void SetResponse(TestRequest *t, uint32_t status, const std::vector<std::pair<std::string, std::string>> &hdrs);

// The lines of a file that are not directives.
std::vector<std::string> DataLines(const std::string &text);
std::vector<std::string> Lines(const std::string &text);
// Names in the directory (no "." entries), sorted.
std::vector<std::string> DirNames(const std::string &dir);

#endif
