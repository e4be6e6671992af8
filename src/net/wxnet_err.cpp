// Texts of network errors and the network statistics group's callbacks.
#include <cstdio>
#include <cstring>

#include "utl/wxut.h"
#include "wxnet_int.h"

const char *const wxnetCmdName[WXNET_CMD_COUNT] = {
    "initialization", "receive", "send",      "connect", "answer", "open",   "close", "abort",
    "listen",         "handshake", "resolve", "event",   "cancel", "create", "other"};

namespace {
// Each thread has its own buffer per kind: a text stays valid until the
// same thread's next lookup of that kind.
constexpr size_t kTextSize = 257;
thread_local char x_GenText[kTextSize];
thread_local char x_OsdText[kTextSize];

void x_Set(wxtx *out, const char *text)
{
    if (!out) return;
    if (!text) {
        out->len = 0;
        out->ptr = nullptr;
        return;
    }
    out->len = static_cast<uint32_t>(strlen(text));
    out->ptr = const_cast<char *>(text);
}

void x_Number(wxtx *out, char *buf, uint32_t n)
{
    snprintf(buf, kTextSize, "%u", n);
    x_Set(out, buf);
}
}  // namespace

void wxnetErrGetCmdMsg(const wxnetErrT *err, wxtx *out)
{
    // A command outside the table has no name.
    x_Set(out, (err && err->cmd < WXNET_CMD_COUNT) ? wxnetCmdName[err->cmd] : nullptr);
}

void wxnetErrGetPriMsg(const wxnetErrT *err, wxtx *out)
{
    x_Set(out, err ? wxstatusToString(static_cast<int32_t>(err->pri)) : nullptr);
}

void wxnetErrGetGenMsg(const wxnetErrT *err, wxtx *out)
{
    if (!err) {
        x_Set(out, nullptr);
        return;
    }
    const uint32_t gen = err->gen;
    const char *st = gen <= 0x7fffffffu ? wxstatusToString(static_cast<int32_t>(gen)) : nullptr;
    if (st) {
        x_Set(out, st);
        return;
    }
    if ((gen >= 28750 && gen <= 29249) || (gen >= 43000 && gen <= 43499)) {
        wxnetErrGetNzMsg(gen, out);
        return;
    }
    x_Number(out, x_GenText, gen);
}

void swxnetErrGetOsdMsg(uint32_t ose, wxtx *out)
{
    const int32_t e = static_cast<int32_t>(ose);
    if (e >= 0) {
        char tmp[kTextSize];
        // The GNU form: the text may be a static one rather than tmp.
        const char *t = strerror_r(e, tmp, sizeof tmp);
        if (t && *t) {
            snprintf(x_OsdText, kTextSize, "%s", t);
            x_Set(out, x_OsdText);
            return;
        }
    }
    x_Number(out, x_OsdText, ose);
}

void wxnetErrGetOsdMsg(const wxnetErrT *err, wxtx *out)
{
    if (!err) {
        x_Set(out, nullptr);
        return;
    }
    swxnetErrGetOsdMsg(err->ose, out);
}

void wxnetErrGetNzMsg(uint32_t sslErr, wxtx *out)
{
    // The table is sorted by number and closed by a row with number 0.
    const qkErrMsgT *row = qkErrMsg;
    while (row->number != 0 && row->number < sslErr) ++row;
    x_Set(out, (row->number != 0 && row->number == sslErr) ? row->text : nullptr);
}

uint32_t wxnetStatsYCnt(uint32_t) { return 1; }

int WxnetStatsYStateDsp(GStatsT *, char *out, uint32_t size, const char *, uint64_t value)
{
    if (!out || size == 0) return 0;
    const wxtx name = wxnetfpStateName(value <= 8 ? static_cast<int32_t>(value) : 8);
    uint32_t n = name.len < size - 1 ? name.len : size - 1;
    if (n && name.ptr) memcpy(out, name.ptr, n);
    out[n] = '\0';
    return static_cast<int>(n);
}
