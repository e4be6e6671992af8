// The statistics port's roll-over requests.
#include "wxdyn.h"

#include <cstring>

#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "statistics/wxsm.h"
#include "utl/wxut.h"

namespace {
// These page texts are static and x_Page hands out their address, so a caller may keep the pointer
// but must not free it.
const char kRollOk[] = "<HTML><BODY>Rollover was successful.</HTML>";
const char kRollExists[] = "<HTML>Rollover was not performed, since the rollover file already exists. </HTML>";
const char kEventRollFailed[] =
    "<HTML>Rollover was not successful. Creation of the event log file may have failed at start up time. </HTML>";
const char kAccessNoName[] =
    "<HTML>Rollover was not successful.No filename was specified in the access log rollover request.</HTML>";
const char kAccessNoFile[] =
    "<HTML>Rollover was not successful.The file does not exist.This condition would arise when cache server "
    "configuration is not in sync with the admin configuration.Please Apply Changes and restart the cache "
    "server</HTML>";
const char kAccessPartial[] =
    "<HTML>Rollover of specified access log was successful. But accompanying ESI fragment access log file was "
    "not rolled over. </HTML>";
// Upper limit on calls for one request; the attempts follow each other without a pause.
constexpr int kEventRollAttempts = 5;

// The length put in len leaves out the terminating zero byte; a null len just skips it.
const char *x_Page(const char *text, uint32_t *len)
{
    if (len) *len = static_cast<uint32_t>(strlen(text));
    return text;
}
}  // namespace

// Both handlers turn a logging result code into one logged message and one fixed page; the request
// itself is not read.
const char *wxdynEventLogRollOver(wxstStatsReqT *req, uint32_t *len)
{
    (void)req;
    int rc = 2;
    for (int i = 0; i < kEventRollAttempts; ++i) {
        rc = wxlgeRollOverNow();
        // Any nonzero code is tried again, WXSTATUS_LG_NOTROLLED_OVER included, and only the last
        // code picks the page: results 2, 2, 0 end the loop at the third call and give kRollOk.
        if (rc == 0) break;
    }
    switch (rc) {
    case 0:
        wxlgReport_Inform(12804, wxlgModDynamic, wxlgSevTrace);
        return x_Page(kRollOk, len);
    case WXSTATUS_LG_NOTROLLED_OVER:
        wxlgReport_Inform(12807, wxlgModDynamic, wxlgSevTrace);
        return x_Page(kRollExists, len);
    case 2:
        wxlgReport_Inform(12811, wxlgModDynamic, wxlgSevAlert);
        return x_Page(kEventRollFailed, len);
    // An unexpected code goes to wxdgasrt with its value; if that returns, the client gets the
    // same answer as for code 2.
    default:
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, rc, wxdgasrtEnd);
        wxlgReport_Inform(12811, wxlgModDynamic, wxlgSevAlert);
        return x_Page(kEventRollFailed, len);
    }
}

const char *wxdynAccessLogRollOver(wxstStatsReqT *req, uint32_t *len, const char *fileName)
{
    (void)req;
    // Null and empty names end here, so the roll-over call and the messages below have a nonempty
    // name.
    if (!fileName || !*fileName) {
        wxlgReport_Inform(12813, wxlgModDynamic, wxlgSevNotification);
        return x_Page(kAccessNoName, len);
    }
    // Only a configured access log is rolled over: the name selects one,
    // it is never used as a path of its own.
    const int rc = wxlgaRollOverNow(fileName);
    // Unlike the event log, this roll-over is attempted once, so its first code decides.
    switch (rc) {
    case 0:
        wxlgReport_Inform(12805, wxlgModDynamic, wxlgSevNotification, fileName);
        return x_Page(kRollOk, len);
    case 2:
        wxlgReport_Inform(12806, wxlgModDynamic, wxlgSevNotification, fileName);
        return x_Page(kAccessNoFile, len);
    case WXSTATUS_LG_NOTROLLED_OVER:
        wxlgReport_Inform(12808, wxlgModDynamic, wxlgSevNotification, fileName);
        return x_Page(kRollExists, len);
    // The named log was rolled over here, so the page reports success with a reservation.
    case WXSTATUS_LG_PARTIAL_ROLLOVER:
        wxlgReport_Inform(12810, wxlgModDynamic, wxlgSevNotification, fileName);
        return x_Page(kAccessPartial, len);
    // Message 12806 and its page are shared with code 2; only the wxdgasrt call carries the actual
    // code.
    default:
        wxdgasrt(__LINE__, __FILE__, wxdgasrtInt, rc, wxdgasrtEnd);
        wxlgReport_Inform(12806, wxlgModDynamic, wxlgSevNotification, fileName);
        return x_Page(kAccessNoFile, len);
    }
}
