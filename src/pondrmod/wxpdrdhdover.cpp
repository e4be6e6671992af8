// The conferencing redirect library's hand-over: the registration
// directory read, the process chosen for the request URI, and the client
// socket passed to it (or to another process of its pool).  Runs on a
// Dispatch thread and blocks.
#include <cstring>

#include "memmgr/wxmm.h"
#include "wxpd.h"

// Passes a client socket to the process a request URI names and, if that fails, to the others of
// its pool in turn. rdhd_handover_socket lists the processes, parses the URI and picks one;
// rdhd_proc_handover_socket then builds its path and runs pass_descriptor. The list must outlive
// the last attempt, because the processes are read from it.
int32_t rdhd_proc_handover_socket(rd_commPoolClassT *t, int32_t fd, const char *data, uint32_t len,
                                  wxpdHandoffReqT *rec, const rd_commPoolProcT *p)
{
    char *path = cplist_get_filename(t, p);
    if (!path) return 1;
    const int32_t rc = pass_descriptor(path, fd, data, len, rec);
    wxmmFreeF(path, WXMM_COMMENT);
    return rc;
}

int32_t rdhd_handover_socket(const char *dir, int32_t fd, const char *uri, uint32_t uriLen, wxpdHandoffReqT *rec)
{
    // 1.
    rd_commPoolClassT *t = cplist_get_comm_pools(dir, nullptr);
    // Stays the answer when there is no list, no process or no match; the other outcomes overwrite
    // it.
    rec->status = 503;
    if (!t) return RD_ERR_NOPATH;
    int32_t rc = 0;
    if (t->allCnt == 0) {
        rd_commPoolClass_destroy(t);
        return RD_ERR_NOPROC;
    }
    // 2.
    char *copy = static_cast<char *>(
        wxmmMallocF(t->mem, wxmmRequestLen(static_cast<uint64_t>(uriLen) + 1), &initValZero_wxmmg, WXMM_COMMENT));
    // The parser writes terminators and the marker into its text, so it gets a copy.
    memcpy(copy, uri, uriLen);
    rdpaUriPartsT parts;
    const int32_t pr = rdpa_uni_req_uri_parse(copy, &parts, 'c');
    if (pr != 0) {
        rec->status = 400;
        rd_commPoolClass_destroy(t);
        return pr == 1 ? RD_ERR_NOPREFIX : RD_ERR_NOPOOL;
    }
    // 3.
    const char *data = parts.opaque ? parts.opaque : "c";
    // Never zero: "opaque=abc" gives "cabc", length 4, and a request without opaque gives "c",
    // length 1.
    const uint32_t dataLen = static_cast<uint32_t>(strlen(data));
    // 4.
    rd_commPoolProcT *p = rd_commPool_proc_find(t, parts.pool, parts.cpIndex);
    if (!p && parts.cpIndex) p = rd_commPool_proc_find(t, parts.pool, nullptr);
    if (!p) {
        rd_commPoolClass_destroy(t);
        return RD_ERR_NOMATCH;
    }
    // 5.
    rc = rdhd_proc_handover_socket(t, fd, data, dataLen, rec, p);
    // Any failure, even a missing path, moves on to the next process; rc ends as the result of the
    // last one tried.
    if (rc != 0 && p->pool->procCount > 1) {
        for (rd_commPoolProcT *o = p->pool->procs; o && rc != 0; o = o->next) {
            if (o == p) continue;
            rc = rdhd_proc_handover_socket(t, fd, data, dataLen, rec, o);
        }
    }
    // 6.
    if (rc == 0) {
        rec->status = 200;
    } else {
        rec->status = 500;
        // The 1 for a missing path is internal to these two functions and must not reach the
        // caller.
        if (rc == 1) rc = RD_ERR_NOMEM;
    }
    // 7.
    rd_commPoolClass_destroy(t);
    return rc;
}
