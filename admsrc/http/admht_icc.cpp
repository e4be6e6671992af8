// The inter-cache control header as the administration server sees it:
// the message kinds, the request handlers (which answer nothing, since the
// administration server is no cluster member), the answer header, and the
// compression context pool, which is created but never drawn from.
#include "http/admht_int.h"

#include <cstring>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "memmgr/admmm.h"

namespace marlposta {

#define ICC_NAME(s) {sizeof(s) - 1, const_cast<char *>(s)}
const wxtx ICC_FIELDS[ICC_KIND_COUNT + 1] = {
    ICC_NAME(""),      ICC_NAME("H_Req"), ICC_NAME("H_Req_Reg"),   ICC_NAME("H_Res_Ask_Reg"), ICC_NAME("H_Res_Reg"),
    ICC_NAME("H_Inv"), ICC_NAME("C_Req"), ICC_NAME("C_Req_Error"), ICC_NAME("C_Req_Esi"),     ICC_NAME("C_Inv"),
    ICC_NAME("")};
#undef ICC_NAME

uint32_t icc_h_req_process(wxhtreqT *req, const char *value)
{
    (void)req;
    (void)value;
    return ICC_NONE;
}
uint32_t icc_h_req_reg_process(wxhtreqT *req, const char *value)
{
    (void)req;
    (void)value;
    return ICC_NONE;
}
uint32_t icc_h_res_ask_reg_process(wxhtreqT *req, const char *value)
{
    (void)req;
    (void)value;
    return ICC_H_REQ_REG;
}
uint32_t icc_h_res_reg_process(wxhtreqT *req, const char *value)
{
    (void)req;
    (void)value;
    return ICC_H_REQ;
}
uint32_t icc_c_res_process(wxhtreqT *req, const char *value)
{
    (void)req;
    (void)value;
    return ICC_C_REQ_ERROR;
}
uint32_t icc_c_esi_process(wxhtreqT *req, const char *value)
{
    (void)req;
    (void)value;
    return ICC_C_REQ_ESI;
}

// "C_Req" (icc_c_req_process in the cache server) needs the cluster
// tables, which the administration server does
// not build: it has no handler here.
const iccHandlerFn iccFuncs[ICC_KIND_COUNT + 1] = {
    nullptr, icc_h_req_process, icc_h_req_reg_process, icc_h_res_ask_reg_process, icc_h_res_reg_process, nullptr,
    nullptr, icc_c_res_process, icc_c_esi_process,     nullptr,                   nullptr};

namespace {
char x_MsgBuffer[iccMsgBufferSize];
}  // namespace

int iccRequestProcess(wxhtreqT *req, uint32_t *kind)
{
    *kind = ICC_NONE;
    const wxtx *v = wxhtreqGetICCHeader(req);
    if (!v->ptr || !v->len) return 0;
    // The kind is the value's first word.
    uint32_t w = 0;
    while (w < v->len && v->ptr[w] != ',' && v->ptr[w] != ' ' && v->ptr[w] != '\t' && v->ptr[w] != ';') ++w;
    for (uint32_t k = 1; k < ICC_KIND_COUNT; ++k) {
        if (ICC_FIELDS[k].len != w || memcmp(ICC_FIELDS[k].ptr, v->ptr, w) != 0) continue;
        if (!iccFuncs[k]) return 0;
        // The handler gets a NUL-terminated copy.
        const wxtx copy = admhtCopy(req->memCtx, v->ptr, v->len);
        *kind = iccFuncs[k](req, copy.ptr);
        return 0;
    }
    return 0;
}

const char *iccMsgConstruct(uint32_t kind, void *conn)
{
    (void)conn;
    memset(x_MsgBuffer, 0, sizeof x_MsgBuffer);
    // "C_Req" would carry the cluster member's identity; the
    // administration server keeps no member table and never sends it.
    if (kind == ICC_NONE || kind >= ICC_KIND_COUNT || kind == ICC_C_REQ) return nullptr;
    memcpy(x_MsgBuffer, ICC_FIELDS[kind].ptr, ICC_FIELDS[kind].len);
    if (kind == ICC_C_REQ_ERROR) {
        uint32_t n = ICC_FIELDS[kind].len;
        x_MsgBuffer[n++] = ',';
        x_MsgBuffer[n++] = ' ';
        memcpy(x_MsgBuffer + n, ICC_FIELDS[kind].ptr, ICC_FIELDS[kind].len);
    }
    return x_MsgBuffer;
}

int iccResMsgConstruct(wxhtlclT *headers, uint32_t kind, void *conn)
{
    const char *v = iccMsgConstruct(kind, conn);
    if (!v) return 2;
    const wxtx *name = wxhthdrTypeToName(wxhtH_QuenvarControl);
    return wxhtresAddLocalHeader(headers, wxhtH_QuenvarControl, name->ptr, v, name->len,
                                 static_cast<uint32_t>(strlen(v)));
}

int iccRespHeaderAdd(wxhtresT *res, uint32_t kind)
{
    switch (kind) {
    case ICC_H_RES_ASK_REG:
    case ICC_H_RES_REG:
    case ICC_C_REQ_ERROR:
        return wxhtresAddHeader(res, wxhtH_QuenvarControl, &ICC_FIELDS[kind]) == wxhtprOK ? 1 : 0;
    case ICC_C_REQ:
    case ICC_C_REQ_ESI:
        return 1;
    default:
        return 0;
    }
}

// ---- Compression contexts ----------------------------------------------------------

wxGzCompContextList g_wxGzCompContexts;

void wxCompressContextInit(void)
{
    const XMLCfg_InternalT *in = globalCfg.internal;
    const uint32_t n = in && in->misc ? in->misc->numCompressionContext : 0;
    g_wxGzCompContexts.poolCtx = wxmmCreatePoolCtxF(
        wxmmUsageLifetime, static_cast<uint32_t>(wxmmRequestArrayLen(n ? n : 1, wxGzCompContextBytes)),
        &initValZero_wxmmg, WXMM_COMMENT);
    g_wxGzCompContexts.freeList = nullptr;
    g_wxGzCompContexts.count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        auto *node = static_cast<wxGzCompNodeT *>(
            wxmmMallocF(g_wxGzCompContexts.poolCtx, sizeof(wxGzCompNodeT), &initValZero_wxmmg, WXMM_COMMENT));
        node->context = wxmmMallocF(g_wxGzCompContexts.poolCtx, 8, &initValZero_wxmmg, WXMM_COMMENT);
        node->next = g_wxGzCompContexts.freeList;
        g_wxGzCompContexts.freeList = node;
    }
    CondVar_Init(&g_wxGzCompContexts.cond);
}

void wxCompressRelinquishCompressionContext(wxGzCompRecordT *record)
{
    if (!record || !record->node) return;
    wxlgReport_Inform(13703, wxlgModHttp, wxlgSevDebug, 0u);
    record->node->next = g_wxGzCompContexts.freeList;
    g_wxGzCompContexts.freeList = record->node;
    record->node = nullptr;
    CondVar_Signal(&g_wxGzCompContexts.cond);
}

}  // namespace marlposta
