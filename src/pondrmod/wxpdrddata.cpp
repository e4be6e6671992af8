// The conferencing redirect library's fixed texts: the names it looks
// for in a hand-off request URI and the texts of its result codes.
#include <cstdio>

#include "wxpd.h"

// Supplies the fixed names that rdpa_uni_req_uri_parse searches for and turns a hand-over result
// code into a sentence. The parser steps past each name by its sizeof, so they must stay arrays: a
// pointer's size would give the wrong offset.
const char sg_uni_req_prefix[] = "/kwint/redirect/";
const char sg_uni_req_cpIndex[] = "cpIndex";
const char sg_uni_req_opaque[] = "opaque";

const char *perror_pass_descriptor(int32_t code, char *buf, uint32_t size)
{
    // Position decides the meaning: the text of code -n stands at index n - 1, so a text inserted
    // or removed in the middle shifts all that follow.
    static const char *const texts[21] = {
        "pass_descriptor can't create redirect socket, redirect failed",
        "pass_descriptor can't bind redirect socket, redirect failed",
        "pass_descriptor can't connect to comm. proc, redirect failed",
        "pass_descriptor can't send WINCONN_REDIR_REQ packet",
        "pass_descriptor can't get WINCONN_REDIR_PID packet from comm. proc",
        "pass_descriptor can't pack socket to WSAPROTOCOL_INFO structure",
        "pass_descriptor can't send WINCONN_REDIR_WSAINFO packet",
        "pass_descriptor can't get WINCONN_REDIR_DONE packet from comm. proc",
        "pass_descriptor received unsuccesful status code from comm. proc, redirect failed",
        "pass_descriptor received too much data to send together with descriptor",
        "pass_descriptor can't send socket descriptor to comm. proc, redirect failed",
        "pass_descriptor failed for mismatched comm. proc IDs",
        "pass_descriptor can't get the ID of the comm. proc, redirect failed",
        "pass_descriptor can't send data length, redirect failed",
        "pass_descriptor can't send data, redirect failed",
        "handover_socket failed: out of memory",
        "handover_socket failed: null redirect path or out of memory",
        "handover_socket failed: no comm. proc is found under redirect path",
        "handover_socket failed: bad request string, no /kwint/redirect/",
        "handover_socket failed: no match among all comm. procs",
        "handover_socket failed: bad request string, no comm pool name",
    };
    // Code -1 gives index 0 and -21 gives index 20; zero, positive codes and those below -21 get
    // the numbered text. Only that case writes buf, so callers must use the returned pointer.
    if (code <= -1 && code >= -21) return texts[-code - 1];
    snprintf(buf, size, "unknown error code %d", code);
    return buf;
}
