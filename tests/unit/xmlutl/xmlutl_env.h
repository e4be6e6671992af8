// Environment of the XML utilities' tests: the memory manager, the event
// log's message file and the toolkit's messages, and a capture of the
// event-log lines (written to standard error while no log file is open).
#ifndef XMLUTL_ENV_H
#define XMLUTL_ENV_H

#include <string>

struct EventCapture {
    int saved = -1;
    int fd = -1;
    char path[4096] = {0};
    void Start();
    std::string Stop();
};

#endif
