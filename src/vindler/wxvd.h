// End-user monitoring: the monitoring script snippets, their selection per
// site and the monitoring cookie.
// INCOMPLETE: only the start-up step exists; the configuration does not
// name the script file yet, so no snippet is built.  The real module
// grows here in place.
#ifndef WXVD_H
#define WXVD_H

// 1 when monitoring is off for this node or the snippets were built; -1
// when the script file is not named or cannot be read (the start goes on);
// 0 on other failures (the start fails).
int GelkPerf_Init(void);

#endif
