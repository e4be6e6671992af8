// Parser contexts of the server's XML documents (configuration,
// invalidation messages, the statistics protocol and repository): memory
// from a memory context, errors into the event log, the built-in documents
// reachable.
#include <cstdio>
#include <cstring>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "vek.h"
#include "wxxmlint.h"

namespace {

// Builds parser contexts and runs parses on them, from a path or from bytes in memory.
// XMLUTL_NewContext and both parse functions end up in XMLUTL_NewContextIn, which installs the
// memory, error and access callbacks. A parse that succeeds returns the context holding the
// document, which the caller later ends with XMLUTL_TerminateXMLParser; one that fails is logged
// and returns null. In schema mode a second context is built on the parsed one and validates its
// root element.
enum : int32_t { DefaultBufferSize = 8000, MaxBufferSize = 262144 };
enum : uint32_t { MaxReportedText = 4000 };

const uint32_t kParseFlags = VEZ_DISCARD_WHITESPACE | VEZ_STOP_ON_WARNING;

// Schema mode adds no flag here: XMLUTL_ParseXML does that check itself once the tree exists.
uint32_t x_flags(int mode) { return kParseFlags | (mode == XMLUTL_ModeValidate ? VEZ_VALIDATE : 0u); }

}  // namespace

void *wxxmlAllocMemCB(void *ctx, size_t size)
{
    // The memory manager counts lengths in 31 bits; larger asks are refused.
    if (size > 0x7FFFFFFFu) return nullptr;
    return wxmmMallocF(static_cast<wxmmCtx *>(ctx), static_cast<int32_t>(size), nullptr, WXMM_COMMENT);
}

void wxxmlFreeMemCB(void *, void *block)
{
    if (block) wxmmFreeF(block, WXMM_COMMENT);
}

// The extern declaration in wxxmlint.h gives this const table external linkage; without that
// include it would be local to this file.
const VezMemCallbacks vezMemCallbacks_wxxmlparse = {wxxmlAllocMemCB, wxxmlFreeMemCB};

// The name is the pointer given when the context was created, so that string must stay valid for
// as long as the context can report.
void wxxmlReportVezErrorCb(void *name, const char *message, uint32_t errNo, uint32_t)
{
    wxlgReport_Inform(13109, wxlgModConfig, wxlgSevAlert, name ? static_cast<const char *>(name) : "N/A",
                      static_cast<int>(errNo), message ? message : "N/A");
}

VezCtx *XMLUTL_NewContext(wxmmCtx *mctx, int32_t bufSize, const char *name)
{
    return XMLUTL_NewContextIn(mctx, bufSize, name, nullptr);
}

VezCtx *XMLUTL_NewContextIn(wxmmCtx *mctx, int32_t bufSize, const char *name, const char *dataEncoding)
{
    uint32_t err = 0;
    VezCtx *ctx = dataEncoding
                      ? VezInitEncoded(&err, nullptr, nullptr, dataEncoding, nullptr, nullptr, wxxmlReportVezErrorCb,
                                       const_cast<char *>(name), nullptr, nullptr, &vezMemCallbacks_wxxmlparse, mctx,
                                       nullptr)
                      : VezInitialize(&err, nullptr, nullptr, nullptr, wxxmlReportVezErrorCb, const_cast<char *>(name),
                                      nullptr, nullptr, &vezMemCallbacks_wxxmlparse, mctx, nullptr);
    if (!ctx) {
        wxlgReport_Inform(13110, wxlgModConfig, wxlgSevError, static_cast<int>(err));
        return nullptr;
    }
    // One set of callbacks answers all three access kinds, so the permission set by
    // wxxmlAllowDocumentFile governs file names however they are reached.
    static const int32_t kinds[] = {VEZ_ACC_OTHER, VEZ_ACC_HTTP, VEZ_ACC_FILE};
    for (int32_t kind : kinds) {
        err = VezAccess(ctx, kind, XMLCfg_OpenInternal, XMLCfg_CloseInternal, XMLCfg_ReadInternal);
        if (err) {
            wxlgReport_Inform(13110, wxlgModConfig, wxlgSevError, static_cast<int>(err));
            // A context with only some of its callbacks registered is ended, never returned.
            VezTerminate(ctx);
            return nullptr;
        }
    }
    // Sizes outside 1 to 262144 fall back to the default rather than to the nearest bound: 0 and
    // 300000 both become 8000.
    if (bufSize < 1 || bufSize > MaxBufferSize) bufSize = DefaultBufferSize;
    VezSetBufferSize(ctx, wxmmGetOptimalAllocSizeF(mctx, bufSize));
    return ctx;
}

// Takes over ctx on failure: it is already terminated when null comes back, so the caller must
// neither use it nor end it again.
DezCtx *XMLUTL_NewSchemaContext(VezCtx *ctx)
{
    uint32_t err = 0;
    DezCtx *sc = DezInitialize(ctx, &err);
    if (sc) return sc;
    wxlgReport_Inform(13127, wxlgModConfig, wxlgSevError, "");
    VezTerminate(ctx);
    return nullptr;
}

VezCtx *XMLUTL_ParseXML(wxmmCtx *mctx, const char *path, int mode, DezCtx **schema)
{
    // Cleared first, so that every failure below leaves the caller with a null schema.
    if (schema) *schema = nullptr;
    if (!path) {
        wxlgReport_Inform(13111, wxlgModConfig, wxlgSevAlert, "N/A", static_cast<int>(VEZERR_NULL_ARG));
        return nullptr;
    }
    VezCtx *ctx = XMLUTL_NewContext(mctx, DefaultBufferSize, path);
    if (!ctx) return nullptr;

    // The document itself is the one file the access callbacks may open.
    wxxmlAllowDocumentFile(true);
    uint32_t rc = VezURIParse(ctx, path, nullptr, nullptr, nullptr, x_flags(mode));
    // Withdrawn whatever the result: a parse of a built-in document leaves the permission unused,
    // and it would otherwise pass to the next name asked for on this thread.
    wxxmlAllowDocumentFile(false);
    if (rc) {
        wxlgReport_Inform(13111, wxlgModConfig, wxlgSevAlert, path, static_cast<int>(rc));
        // Where to look: why the file could not be read, or the line on
        // which the parse stopped.
        if (const int e = wxxmlDocumentOpenErrno())
            wxlgReport_Inform(13135, wxlgModConfig, wxlgSevAlert, path, strerror(e));
        else if (const uint32_t line = VezErrDocumentLine(ctx))
            wxlgReport_Inform(13136, wxlgModConfig, wxlgSevAlert, line, path);
        // Ended only now because the line number above is read from the context.
        VezTerminate(ctx);
        return nullptr;
    }
    if (mode != XMLUTL_ModeSchema) return ctx;

    DezCtx *sc = XMLUTL_NewSchemaContext(ctx);
    // No VezTerminate here, since XMLUTL_NewSchemaContext has already ended ctx.
    if (!sc) return nullptr;
    rc = DezValidate(sc, VezGetDocumentElement(ctx));
    if (rc) {
        char text[64];
        snprintf(text, sizeof text, ". Error no: %d", static_cast<int>(rc));
        wxlgReport_Inform(13128, wxlgModConfig, wxlgSevError, path, text);
        DezTerminate(sc);
        VezTerminate(ctx);
        return nullptr;
    }
    // A caller that passes schema owns the schema context and ends it with
    // XMLUTL_TerminateXMLSchema; for the others it has served its purpose.
    if (schema) *schema = sc;
    else DezTerminate(sc);
    return ctx;
}

// With a null ctx a context is made here and, on success, handed to the caller. A ctx passed in
// stays the caller's even on failure, when it is only cleaned.
VezCtx *XMLUTL_ParseXMLBuffer(VezCtx *ctx, const char *text, uint32_t len, int mode)
{
    bool own = ctx == nullptr;
    if (own) {
        ctx = XMLUTL_NewContext(pDefaultCtx_wxmmg, DefaultBufferSize, "buffer");
        if (!ctx) return nullptr;
    }
    // A null text becomes an error code, so it takes the same reporting and clean-up path as a
    // failed parse.
    uint32_t rc = text ? VezBufferParse(ctx, text, len, nullptr, nullptr, nullptr, x_flags(mode)) : VEZERR_NULL_ARG;
    if (!rc) return ctx;

    wxlgReport_Inform(13112, wxlgModConfig, wxlgSevError, static_cast<int>(rc));
    // The text need not be terminated: the report gets a terminated copy
    // of what an event-log line can show.
    uint32_t shown = text ? (len < MaxReportedText ? len : MaxReportedText) : 0;
    // A text of 10000 bytes is cut to 4000 and takes 4001 with its terminator; a null text gives
    // an empty string.
    char *copy = static_cast<char *>(wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(shown) + 1, nullptr,
                                                 WXMM_COMMENT));
    if (shown) memcpy(copy, text, shown);
    copy[shown] = '\0';
    wxlgReport_Inform(2, wxlgModConfig, wxlgSevDebug, copy);
    wxmmFreeF(copy, WXMM_COMMENT);
    if (own) VezTerminate(ctx);
    else VezClean(ctx);
    return nullptr;
}

void XMLUTL_ResetXMLParser(VezCtx *ctx) { VezClean(ctx); }

void XMLUTL_TerminateXMLParser(VezCtx *ctx) { VezTerminate(ctx); }

void XMLUTL_TerminateXMLSchema(DezCtx *schema) { DezTerminate(schema); }
