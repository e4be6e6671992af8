// End-user monitoring: the monitoring script snippets, their selection per
// site and the monitoring cookie.
// The snippets are built by the front end's monitoring code
// (frontend/wxfe_eum.h); this is the start-up step that calls it.
#ifndef WXVD_H
#define WXVD_H

// 1 when monitoring is off for this node or the snippets were built; -1
// when the script file is not named or cannot be read (the start goes on);
// 0 on other failures (the start fails).
int GelkPerf_Init(void);

#endif
