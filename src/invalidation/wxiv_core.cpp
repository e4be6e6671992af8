// The invalidation core: parses a message, checks it and executes its
// objects one after another in time slices, as a frame on the requester's
// fiber, one execution at a time under invSemaphore.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cache/wxca.h"
#include "cache/wxca_dec.h"
#include "frontend/wxfe.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "statistics/wxsm.h"
#include "wxiv_int.h"

// Takes one message from its raw text to a finished answer. wxivInvalidateCore parses and checks
// the message and sets the counters and the expiry tick, then wxivInvalidateCore2 starts the job,
// either as a fiber frame or as a direct call. The frame, Invalidate_Async_UsingParamList_x, takes
// the semaphore and calls Invalidate_UsingParamList_x once for each slice until that returns
// something other than wxivExecSlice. What must survive between slices is kept in params: the
// object to resume at, the running count, the walk generation and whether the semaphore is held.
// Exact URLs go through the store's hash table, other objects through the index walk.
FiberSemaphore invSemaphore;

namespace {
// One start mark for both the parsing and the job measurement: each start overwrites it, so a stop
// measures from the latest start.
uint64_t x_stopwatchStart = 0;

// Propagation to the members: the answer document and the version go to
// the coordinator, which it pushes as a frame above this one.
void x_PropagateToMembers(wxivInvParamsT *params)
{
    // A document without text is passed on as an empty string, so the coordinator gets no null
    // pointer from here.
    const wxivTextT *doc = params->answerDoc;
    (void)wxvbctInvalidate(params, doc && doc->ptr ? doc->ptr : "", doc ? static_cast<int32_t>(doc->len) : 0,
                           params->keyList->version);
}

// The expiry tick is taken from this counter once per message, so every slice and a second pass
// use the same one. At tick 100 it becomes 99; at 0 it stays 0, because the block walk refuses
// negative ticks.
int64_t x_Now(void) { return static_cast<int64_t>(statistics_timerCount.load()); }

// Replaces the connection's request log with a new one after an object, so that the log of a long
// message does not grow with the number of its objects. Without a connection or a log there is
// nothing to replace.
void x_FlushRequestLog(wxivInvParamsT *params)
{
    wxfeCtxT *conn = params->conn;
    if (!conn || !conn->reqLog) return;
    wxlgReqLogRequestFreeF(conn->reqLog, 0);
    conn->reqLog = wxlgReqLogRequestAlloc();
}

// The first slice sets up the answer builders, the composed key and the
// preview keys.
void x_SetUpBuilders(wxivInvParamsT *params)
{
    // Cleared again before a second pass, which then gets new builders; otherwise its entries
    // would be added to those of the first pass.
    params->buildersReady = 1;
    params->answerDoc = static_cast<wxivTextT *>(
        wxmmMallocF(params->memCtx, static_cast<int32_t>(sizeof(wxivTextT)), &initValZero_wxmmg, WXMM_COMMENT));
    params->answerEntries = static_cast<wxivTextT *>(
        wxmmMallocF(params->memCtx, static_cast<int32_t>(sizeof(wxivTextT)), &initValZero_wxmmg, WXMM_COMMENT));
    wxivTextInit(params->answerDoc, params->memCtx);
    wxivTextInit(params->answerEntries, params->memCtx);
    params->composedKey = static_cast<wxcaKeyT *>(
        wxmmMallocF(params->memCtx, static_cast<int32_t>(sizeof(wxcaKeyT)), &initValZero_wxmmg, WXMM_COMMENT));
    params->composedKey->memCtx = params->memCtx;
    // previewKeys stays null for a real invalidation. The cache functions take the mere presence
    // of this array as the order to list matching keys instead of invalidating the documents.
    if (params->keyList && params->keyList->preview) {
        params->previewKeys = static_cast<PA_PointerArray *>(
            wxmmMallocF(params->memCtx, static_cast<int32_t>(sizeof(PA_PointerArray)), &initValZero_wxmmg, WXMM_COMMENT));
        PA_CreatePointerArray(params->previewKeys, 16);
    }
    params->totalInvalidated = 0;
}

// An entry for a finished object (never for a preview, which keeps the
// status only).
void x_Entry(wxivInvParamsT *params, wxivInvObject *obj, int32_t id, const char *status, int32_t n)
{
    VIZ_append_body_entry_x(params, params->keyList->version, params->answerEntries, obj, id, status, n);
}

// 1 when an exact object's URL is not cacheable under its site's rules.
int x_NotCacheable(wxivInvParamsT *params, wxivInvObject *obj)
{
    const XMLCfg_SiteCfgT *s = obj->site;
    // The site's configured host and port take precedence; the host from the message is used only
    // when there is no site or the site has no such text.
    const char *hostText = s && s->siteHostPort.ptr ? s->siteHostPort.ptr : obj->host;
    const wxtx host{static_cast<uint32_t>(strlen(hostText)), const_cast<char *>(hostText)};
    const wxtx uri{static_cast<uint32_t>(strlen(obj->path)), obj->path};
    const char *m = obj->method ? obj->method : "";
    const wxtx method{static_cast<uint32_t>(strlen(m)), const_cast<char *>(m)};
    wxcaKeyT *key = params->composedKey;
    // The composed key is shared by all exact objects, so it is wiped before each use, which also
    // wipes its memory context. The caller relies on the key left here: the same composedKey goes
    // to wxivcacheInvalidateResolved for the look-up.
    memset(key, 0, sizeof *key);
    key->memCtx = params->memCtx;
    char *scratch = wxivGetBigBuffer(params, 4096);
    const int rc = Population_ComposeBasicKey(nullptr, s ? s->legacy : nullptr, &host, &uri, &method, obj->bodyExp, key,
                                              scratch);
    // A URL for which neither a basic nor a full key can be composed is treated as not cacheable.
    if (rc != wxpoKeyBasicComposed && rc != wxpoKeyFullComposed) return 1;
    const XMLCfg_CacheabilityRuleT *rule = nullptr;
    // Only POST, in any letter case, is matched as POST; a missing method or another one is
    // matched as GET.
    const uint32_t mt = obj->method && strcasecmp(obj->method, "POST") == 0 ? WXHT_M_POST : WXHT_M_GET;
    const wxtx body{obj->bodyExp ? static_cast<uint32_t>(strlen(obj->bodyExp)) : 0, obj->bodyExp};
    return FindMatchingCacheabilityPolicy(const_cast<XMLCfg_SiteCfgT *>(s), obj->path, mt, &body, nullptr, &rule) ==
           wxpoNotCacheable;
}
}  // namespace

void StopWatch_x(int start, const char *label)
{
    if (start) {
        x_stopwatchStart = wxdtGetCurrentMicrosecondCounter();
        return;
    }
    if (!wxivDetailedLogging()) return;
    int backwards = 0;
    const uint64_t us = wxdtGetMicrosecondDifference(x_stopwatchStart, wxdtGetCurrentMicrosecondCounter(), &backwards);
    // The limit is 32 bits of microseconds, about 71 minutes; a longer time is logged as an event
    // without a duration.
    if (us > 4294967295ull) {
        wxlgReport_Inform(11765, wxlgModInvalidation, wxlgSevDebug);
        return;
    }
    // A counter that ran backwards is reported in addition to the duration, not in its place.
    if (backwards) wxlgReport_Inform(11766, wxlgModInvalidation, wxlgSevDebug);
    // Logged as whole seconds and remaining microseconds: 2500000 gives 2 and 500000.
    wxlgReport_Inform(11799, wxlgModInvalidation, wxlgSevDebug, label ? label : "job", static_cast<uint32_t>(us / 1000000),
                      static_cast<uint32_t>(us % 1000000));
}

// Returns 1 when the caller may run, 0 when it was queued and must try again, and 2 when it was
// refused as busy. Without chunking it returns 1 and leaves the semaphore alone.
int Invalidate_Semaphore_Wait_x(void)
{
    if (!wxivSettings()->enableChunking) return 1;
    return Sema_Wait(&invSemaphore);
}

void Invalidate_Semaphore_Post_x(void)
{
    // Tests the same setting as the wait: an execution that took nothing from the semaphore must
    // give nothing back.
    if (!wxivSettings()->enableChunking) return;
    Sema_Post(&invSemaphore);
}

// Returns 1 when the message may be answered before it is executed. A message that needs a
// broadcast does not qualify, because propagation is skipped for accepted messages.
int Invalidate_Release_Connection_x(wxivInvParamsT *params)
{
    if (!params->byInvUri) return 0;
    const char *v = _VIZ_SYSTEMINFO_lookup(params->keyList, "VIZ_DISCONNECTED_MODE_OK");
    if (!v || strcasecmp(v, "TRUE") != 0) return 0;
    if (_VIZ_need_broadcast(params->keyList, params)) return 0;
    if (wxivDetailedLogging()) wxlgReport_Inform(11747, wxlgModInvalidation, wxlgSevDebug);
    return 1;
}

// The return value tells how far the message got. *eventNumber is nonzero only for a message that
// could not be read as a known version.
int32_t wxivInvalidateCore(wxivInvParamsT *params, int32_t *eventNumber)
{
    *eventNumber = 0;
    auto *list = static_cast<wxivInvKeyList *>(
        wxmmMallocF(params->memCtx, static_cast<int32_t>(sizeof(wxivInvKeyList)), &initValZero_wxmmg, WXMM_COMMENT));
    if (!list) return wxivStOutOfMemory;
    Invalidate_InvKeyListInit(list);
    params->keyList = list;
    const int stopwatch = wxivSettings()->enableStopWatch != 0;
    if (stopwatch) StopWatch_x(1, nullptr);
    const int version = Invalidate_ParseInvBuffer(list, params);
    if (stopwatch) StopWatch_x(0, "xml message parsing");
    params->parseEndTime = wxdtGetCurrentMicrosecondCounter();
    if (wxivDetailedLogging() && params->msgText)
        wxlgReport_Inform(11749, wxlgModInvalidation, wxlgSevDebug, params->msgLen, params->msgText);
    if (version == -2) return wxivStUnsupportedVersion;
    // Versions 0 to 2 go on; -1 or 3, for instance, ends as an XML error, while -2 has its own
    // status above.
    if (version < 0 || version > 2) {
        *eventNumber = 11704;
        return wxivStXmlError;
    }
    if (!list->preview) STATISTICS_RECORD_TIMED_x(25, 1, -1, 0);
    // Checked before propagation and before the request is counted as started, so a refused
    // message reaches no other cache from here.
    if (params->hostCheck && gp_request_ip_host_ip_mismatch(list, params)) return wxivStHostMismatch;
    // A failed global propagation is only logged; the local invalidation still goes ahead.
    if (!list->preview && wxivSettings()->enableGlobalPropagation && !wxvbct_gp_Invalidate(params))
        wxlgReport_Inform(11738, wxlgModInvalidation, wxlgSevError);
    wxivStatsRequestStarted(params);
    params->resumeIndex = 0;
    params->runningCount = 0;
    params->examinedCount = 0;
    // Stale from now on: a copy whose expiry is the current tick would
    // still count as fresh for the rest of that tick.
    params->expiryTick = x_Now() > 0 ? x_Now() - 1 : 0;
    params->accepted = 0;
    params->buildersReady = 0;
    // Nothing has been executed at this point: wxivInvalidateCore2 still has to be called for the
    // accepted message.
    if (Invalidate_Release_Connection_x(params)) return wxivStAccepted;
    wxivInvalidateCore2(params);
    // Returned even if the job has already ended inside the call; the outcome is in
    // params->status.
    return wxivStExecuting;
}

void wxivInvalidateCore2(wxivInvParamsT *params)
{
    if (!params) return;
    if (params->keyList && params->keyList->version >= 0) {
        params->status = wxivStExecuting;
        // Slices need a frame that can be entered again. With chunking off, the whole job runs
        // inside the direct call.
        if (wxivSettings()->enableChunking && Async_GetCurrentFiber())
            (void)Async_FiberDoCallWithFreeFunc(Invalidate_Async_UsingParamList_x, params, Async_Func_Null_Free);
        else
            (void)Invalidate_UsingParamList_x(params);
    }
    params->afterReply = params->accepted ? 1 : 0;
}

// State machine of the frame: the value returned is the state it is entered with next time, and
// ASYNC_STATE_DONE ends it.
int32_t Invalidate_Async_UsingParamList_x(int32_t state, void **ppArg)
{
    auto *params = static_cast<wxivInvParamsT *>(*ppArg);
    int32_t next = state;
    switch (state) {
    case wxivExecAcquire: {
        const int w = Invalidate_Semaphore_Wait_x();
        if (w == 0) return wxivExecAcquire;   // queued: woken to try again
        if (w == 2) {
            // Refused as busy: nothing of the running execution is touched.
            params->status = wxivStBusy;
            return ASYNC_STATE_DONE;
        }
        // Records that a post is owed. Each place that posts tests and clears this flag first, so
        // one wait is never followed by two posts.
        params->holdsSemaphore = 1;
        wxivStallBegin(params);
        // Started after the wait, so time spent queued for the semaphore is not part of the job's
        // time.
        if (wxivSettings()->enableStopWatch) StopWatch_x(1, nullptr);
        next = Invalidate_UsingParamList_x(params);
        break;
    }
    case wxivExecSlice:
        if (wxivDetailedLogging())
            wxlgReport_Inform(11745, wxlgModInvalidation, wxlgSevDebug, params->resumeIndex, params->examinedCount);
        next = Invalidate_UsingParamList_x(params);
        break;
    default:
        break;
    }
    // The frame stays, and the semaphore normally stays held between slices; only after the first
    // pass of a two-phased execution has it already been given back.
    if (next == wxivExecSlice) return wxivExecSlice;
    if (next == wxivExecFinished && wxivSettings()->enableStopWatch) StopWatch_x(0, "job");
    // Every end of the frame (finished, or aborted with the connection)
    // gives the semaphore back when the execution still holds it, so that
    // the next execution can run.
    if (params->holdsSemaphore) {
        params->holdsSemaphore = 0;
        Invalidate_Semaphore_Post_x();
    }
    wxivStallEnd(params);
    return ASYNC_STATE_DONE;
}

// Runs objects from resumeIndex on until the deadline passes or the list ends. wxivExecSlice asks
// to be called again; wxivExecFinished and wxivExecBusy end the job, with the reason in
// params->status.
int32_t Invalidate_UsingParamList_x(wxivInvParamsT *params)
{
    // The scratch buffer must exist before the loop, which writes its first byte for each object.
    if (!wxivGetBigBuffer(params, 1)) {
        params->status = wxivStKeyPatternFailed;
        return wxivExecFinished;
    }
    ++params->chunkCount;
    wxivStatsChunk();
    const XMLCfg_InvalidationTuningT *cfg = wxivSettings();
    // The second pass of a two-phased execution runs under the semaphore
    // again, as the first did.
    if (cfg->enableTwoPhasedInv && params->twoPhasePass == 1 && params->resumeIndex == 0 && !params->holdsSemaphore) {
        const int w = Invalidate_Semaphore_Wait_x();
        // Neither resumeIndex nor holdsSemaphore has changed, so the next call comes back to this
        // wait.
        if (w == 0) return wxivExecSlice;   // queued: woken to try again
        if (w == 2) {
            params->status = wxivStBusy;
            return wxivExecBusy;
        }
        params->holdsSemaphore = 1;
        // Keeps the result text of the first propagation, which is put back once the second pass
        // is over.
        params->firstPhaseText = params->resultText;
    }
    if (!params->buildersReady) x_SetUpBuilders(params);
    const int chunking = cfg->enableChunking != 0;
    // One deadline in microseconds for the whole slice, shared by its objects; a chunkSize of 0
    // means 500.
    const uint64_t deadline = chunking ? wxdtGetCurrentMicrosecondCounter() + (cfg->chunkSize ? cfg->chunkSize : 500) : 0;
    wxivInvKeyList *list = params->keyList;
    const int preview = list->preview;
    for (int32_t i = params->resumeIndex; i < list->numObjects; ++i) {
        wxivInvObject *obj = list->objects[i];
        const int32_t id = i + 1;
        params->scratch[0] = '\0';
        // An object without a prefix and with a host names one URL and is looked up directly;
        // anything else needs a pattern and a walk over the index.
        const int exact = !obj->prefix && obj->host && obj->host[0];
        if (exact) {
            // This call also composes the key used by the look-up below, so it has to come first.
            if (x_NotCacheable(params, obj)) {
                if (preview) {
                    params->previewStatus = "URI NOT CACHEABLE";
                } else {
                    wxlgReport_Inform(11708, wxlgModInvalidation, wxlgSevNotification, obj->path);
                    x_Entry(params, obj, id, "URI NOT CACHEABLE", 0);
                }
                x_FlushRequestLog(params);
                continue;
            }
            const int32_t n = wxivcacheInvalidateResolved(params, obj, params->composedKey, params->expiryTick,
                                                          obj->removalTick, preview ? params->previewKeys : nullptr);
            wxivStatsInvalidated(n);
            if (n > 0) {
                if (preview) {
                    params->previewStatus = "SUCCESS";
                } else {
                    wxlgReport_Inform(11707, wxlgModInvalidation, wxlgSevNotification, n, obj->path);
                    params->totalInvalidated += n;
                    obj->invCount += n;
                    x_Entry(params, obj, id, "SUCCESS", n);
                }
            } else if (preview) {
                params->previewStatus = "URI NOT FOUND";
            } else {
                wxlgReport_Inform(11710, wxlgModInvalidation, wxlgSevNotification, obj->path);
                x_Entry(params, obj, id, "URI NOT FOUND", 0);
            }
        } else {
            // The pattern is built once per object and reused by later slices and by a second
            // pass.
            if (!obj->patternTried) {
                obj->patternTried = 1;
                if (!Invalidate_MakeKeyPattern(list->version, obj, &obj->keyPattern, params)) {
                    wxlgReport_Inform(11711, wxlgModInvalidation, wxlgSevError, obj->path);
                    params->status = wxivStKeyPatternFailed;
                    if (params->holdsSemaphore) {
                        params->holdsSemaphore = 0;
                        Invalidate_Semaphore_Post_x();
                    }
                    return wxivExecFinished;
                }
            }
            // runningCount grows over all slices of an object, so only the difference goes to the
            // statistics. With 30 documents in the first slice and 20 in the second, 30 and then
            // 20 are reported, while the object's entry says 50.
            const int32_t before = params->runningCount;
            const int32_t r = wxivcacheInvalidateUnresolved(params, obj->path, obj, obj->prefix, params->expiryTick,
                                                            obj->removalTick, deadline, &params->runningCount,
                                                            preview ? params->previewKeys : nullptr);
            wxivStatsInvalidated(params->runningCount - before);
            if (r == wxivWalkDeadline) {
                // The same object is entered again. runningCount and the walk generation are kept,
                // so blocks already finished are skipped and the count goes on.
                params->resumeIndex = i;
                return wxivExecSlice;
            }
            if (r == wxivWalkTooSlow) {
                // Refused as a pattern that cannot be used: what the
                // message's earlier objects did stays done.
                wxlgReport_Inform(11713, wxlgModInvalidation, wxlgSevError, "the pattern takes too long to match a key");
                wxlgReport_Inform(11711, wxlgModInvalidation, wxlgSevError, obj->path);
                params->status = wxivStKeyPatternFailed;
                if (params->holdsSemaphore) {
                    params->holdsSemaphore = 0;
                    Invalidate_Semaphore_Post_x();
                }
                return wxivExecFinished;
            }
            // Unlike an exact URL, a pattern that matched nothing is still a success, with a count
            // of 0.
            const int32_t n = params->runningCount;
            if (preview) {
                params->previewStatus = "SUCCESS";
            } else {
                wxlgReport_Inform(11706, wxlgModInvalidation, wxlgSevNotification, n, obj->path);
                params->totalInvalidated += n;
                obj->invCount += n;
                x_Entry(params, obj, id, "SUCCESS", n);
            }
            params->runningCount = 0;
        }
        wxivStatsDisjunctDone();
        // The slice ends between objects only if another one follows; after the last object the
        // job goes on to the answer even when it is late.
        if (chunking && i + 1 < list->numObjects && wxdtIsMicrosecondCounterExpired(deadline)) {
            params->runningCount = 0;
            params->examinedCount = 0;
            params->resumeIndex = i + 1;
            if (wxivDetailedLogging()) wxlgReport_Inform(11767, wxlgModInvalidation, wxlgSevDebug, i + 1);
            x_FlushRequestLog(params);
            return wxivExecSlice;
        }
        x_FlushRequestLog(params);
    }
    params->resumeIndex = list->numObjects;
    // Given back before the answer and the propagation, so another execution can run while the
    // coordinator is at work. This is why a second pass has to wait for it again.
    if (params->holdsSemaphore) {
        params->holdsSemaphore = 0;
        Invalidate_Semaphore_Post_x();
    }
    if (preview) {
        VIZ11PreviewAppendResult_x(params);
    } else {
        Invalidate_UpdateStats(params);
        VIZ_append_body_x(list->version, params->totalInvalidated, params->answerDoc, params->answerEntries);
    }
    // The second pass comes through here as well, which is how the answer is propagated again.
    if (!params->accepted && _VIZ_need_broadcast(list, params) && wxivSettings()->enableGlobalPropagation) {
        x_PropagateToMembers(params);
        // Two-phased: once the coordinator (the frame just pushed) has
        // finished, every object runs again against this cache, so that a
        // page a member fetched back from here meanwhile goes too, and the
        // answer propagates once more.  Only a sliced execution on a fiber
        // has a frame to come back to; there is exactly one second pass.
        if (cfg->enableTwoPhasedInv && chunking && Async_GetCurrentFiber()) {
            if (params->twoPhasePass == 0) {
                params->twoPhasePass = 1;
                params->resumeIndex = 0;
                params->runningCount = 0;
                params->examinedCount = 0;
                // Makes the next slice build a new answer document, entry list and key.
                params->buildersReady = 0;
                params->totalInvalidated = 0;
                // The second pass counts afresh; without this, documents of both passes would add
                // up in invCount.
                for (int32_t i = 0; i < list->numObjects; ++i) list->objects[i]->invCount = 0;
                // The frame is entered again with resumeIndex 0 and no semaphore held, which leads
                // to the wait at the top of this function.
                return wxivExecSlice;
            }
            params->resultText = params->firstPhaseText;
        }
    }
    if (wxivDetailedLogging())
        wxlgReport_Inform(11797, wxlgModInvalidation, wxlgSevDebug,
                          params->resultText ? params->resultText : (params->answerDoc->ptr ? params->answerDoc->ptr : ""));
    params->status = wxivStDone;
    return wxivExecFinished;
}
