// XML parse entry points of the administration server over the shared
// document-context set-up.
#include "utl/admxml.h"

#include <atomic>
#include <cstdio>

#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "utl/wxut.h"
#include "utl/xmlutl/wxxmlint.h"
#include "vek.h"
#include "vekschema.h"

namespace marlposta {

namespace {
// The input buffer and its block header fill exactly 32 KB.
const int32_t kInputBufferSize = 32768 - static_cast<int32_t>(sizeof(wxmmGenBlkHdr));

// The kept schema context and the document context that owns it, both in
// the lifetime memory; x_keptBusy marks a validation in progress.
VezCtx          *x_keptHolder = nullptr;
DezCtx          *x_kept = nullptr;
std::atomic<int> x_keptBusy{0};

void x_ReportInvalid(const char *name, uint32_t rc)
{
    char text[64];
    snprintf(text, sizeof text, ". Error no: %d", static_cast<int>(rc));
    wxlgReport_Inform(13128, wxlgModConfig, wxlgSevError, name ? name : "N/A", text);
}

// The kept context, made at the first call; null when it cannot be.
DezCtx *x_Kept(void)
{
    if (x_kept) return x_kept;
    if (!x_keptHolder) x_keptHolder = XMLUTL_NewContext(pLifetimeCtx_wxmmg, 0, "schema");
    if (!x_keptHolder) return nullptr;
    uint32_t err = 0;
    x_kept = DezInitialize(x_keptHolder, &err);
    return x_kept;
}

int x_Mode(int32_t type)
{
    if (type == XMLUTL_TypeDTD) return XMLUTL_ModeValidate;
    if (type == XMLUTL_TypeSchema) return XMLUTL_ModeSchema;
    return XMLUTL_ModeParse;
}


// The file parsed into a new context whose texts are held in
// dataEncoding (null: the default), or null after 13110 or 13111.
VezCtx *x_Parse(const char *path, int32_t type, const char *dataEncoding)
{
    VezCtx *ctx = XMLUTL_NewContextIn(pDefaultCtx_wxmmg, kInputBufferSize, path, dataEncoding);
    if (!ctx) return nullptr;
    // The document itself is the one file the access callbacks may open.
    wxxmlAllowDocumentFile(true);
    const uint32_t flags = VEZ_DISCARD_WHITESPACE | VEZ_STOP_ON_WARNING | (type == XMLUTL_TypeDTD ? VEZ_VALIDATE : 0u);
    const uint32_t rc = VezURIParse(ctx, path, nullptr, nullptr, nullptr, flags);
    wxxmlAllowDocumentFile(false);
    if (rc) {
        wxlgReport_Inform(13111, wxlgModConfig, wxlgSevAlert, path, static_cast<int>(rc));
        VezTerminate(ctx);
        return nullptr;
    }
    return ctx;
}
}  // namespace

VezCtx *__XMLUTL_ParseXML(const char *path, int32_t type, DezCtx **schema)
{
    if (schema) *schema = nullptr;
    if (!path) return ::XMLUTL_ParseXML(pDefaultCtx_wxmmg, path, x_Mode(type), schema);
    VezCtx *ctx = x_Parse(path, type, nullptr);
    if (!ctx) return nullptr;
    if (type != XMLUTL_TypeSchema) return ctx;
    if (!schema) {
        if (XMLUTL_ValidateKept(ctx, path)) return ctx;
        VezTerminate(ctx);
        return nullptr;
    }
    DezCtx *sc = ::XMLUTL_NewSchemaContext(ctx);
    if (!sc) return nullptr;
    if (const uint32_t rc = DezValidate(sc, VezGetDocumentElement(ctx)); rc != 0) {
        x_ReportInvalid(path, rc);
        DezTerminate(sc);
        VezTerminate(ctx);
        return nullptr;
    }
    *schema = sc;
    return ctx;
}

namespace {
// One pass of the schema code over a document element with the context
// this process keeps.
typedef uint32_t (*x_SchemaPass)(DezCtx *sc, VezNode *element);

// The schema context for one pass: the kept one when no other pass holds
// it (*kept set), else one of the pass's own (*own, freed by
// x_ReleaseSchemaCtx); null when none could be made.
DezCtx *x_TakeSchemaCtx(VezCtx *doc, int *kept, DezCtx **own)
{
    *own = nullptr;
    *kept = x_keptBusy.exchange(1, std::memory_order_acquire) == 0;
    DezCtx *sc = *kept ? x_Kept() : nullptr;
    if (!sc) {
        uint32_t err = 0;
        sc = *own = DezInitialize(doc, &err);
    }
    return sc;
}

void x_ReleaseSchemaCtx(int kept, DezCtx *own)
{
    if (own) DezTerminate(own);
    if (kept) x_keptBusy.store(0, std::memory_order_release);
}

int x_WithKept(VezCtx *doc, const char *name, x_SchemaPass pass)
{
    VezNode *root = doc ? VezGetDocumentElement(doc) : nullptr;
    if (!root) {
        x_ReportInvalid(name, 0);
        return 0;
    }
    // One pass at a time uses the kept context; another thread's call
    // meanwhile pays for a context of its own rather than wait.
    int kept = 0;
    DezCtx *own = nullptr;
    DezCtx *sc = x_TakeSchemaCtx(doc, &kept, &own);
    int done = 0;
    if (!sc) {
        wxlgReport_Inform(13127, wxlgModConfig, wxlgSevError, "");
    } else if (const uint32_t rc = pass(sc, root); rc != 0) {
        x_ReportInvalid(name, rc);
    } else {
        done = 1;
    }
    x_ReleaseSchemaCtx(kept, own);
    return done;
}
}  // namespace

int XMLUTL_ValidateKept(VezCtx *doc, const char *name)
{
    return x_WithKept(doc, name, static_cast<uint32_t (*)(DezCtx *, VezNode *)>(&DezValidate));
}

int XMLUTL_FillDefaultsKept(VezCtx *doc, const char *name) { return x_WithKept(doc, name, &DezFillDefaults); }

namespace {
// The parser's messages about the text being checked: reported as a parse
// of the file reports them, the last number kept for the closing report.
struct x_ReadWatch {
    const char *path;
    uint32_t    number;
};

void x_WatchRead(void *hctx, const char *message, uint32_t errNo, uint32_t level)
{
    auto *w = static_cast<x_ReadWatch *>(hctx);
    w->number = errNo;
    wxxmlReportVezErrorCb(const_cast<char *>(w->path), message, errNo, level);
}

// The schema code's messages about the element that failed, delivered as a
// validation of a tree delivers them: to the schema context's own handler.
void x_PrintSchemaErrors(DezCtx *sc)
{
    VxsevValidCtx *stream = sc->evValidator;
    sc->evValidator = nullptr;
    DezErrPrint(sc);
    sc->evValidator = stream;
}

// The rest of the text read to its end: true when all of it is well formed.
bool x_ReadsToEnd(XmlEvCtx *ev)
{
    for (;;) {
        const int32_t event = XmlEvDispatch2(ev, XMLEV_SLOT_Next + 1);
        if (event == VEZ_EV_END_DOC) return true;
        if (event < 0) return false;
    }
}

// The verdict of the stream road: 1 valid, 0 after its reports.  A text
// is checked as a parse with validation checks it: a text that is not
// well formed is reported as such even when an element before its fault
// breaks the schema, and an invalid one with the schema code's messages.
int x_CheckStream(VezCtx *holder, XmlEvCtx *ev, x_ReadWatch *watch, XMLUTL_InvalidT *why)
{
    int kept = 0;
    DezCtx *own = nullptr;
    DezCtx *sc = x_TakeSchemaCtx(holder, &kept, &own);
    int valid = 0;
    uint32_t err = 0;
    VxsevCtx *v = sc ? VxsevCreateCtx(holder->xctx, ev, sc, &err) : nullptr;
    if (!v) {
        wxlgReport_Inform(13127, wxlgModConfig, wxlgSevError, "");
    } else {
        int32_t event = 0;
        do event = VxsevValidateTopDriver(v);
        while (event != VEZ_EV_END_DOC && event != 28 && event != VEZ_EV_ERROR);
        const bool wellFormed = event == VEZ_EV_END_DOC || (event == 28 && x_ReadsToEnd(ev));
        if (!wellFormed) {
            wxlgReport_Inform(13111, wxlgModConfig, wxlgSevAlert, watch->path,
                              static_cast<int>(watch->number ? watch->number : VEZERR_INTERNAL));
        } else if (event == 28) {
            const uint32_t rc = sc->errCount ? sc->errs[0].number : DEZERR_INTERNAL;
            if (why && sc->errCount) {
                const DezErrEntry &e = sc->errs[0];
                why->number = e.number;
                snprintf(why->element, sizeof why->element, "%s", e.element);
                snprintf(why->attribute, sizeof why->attribute, "%s", e.attribute);
                snprintf(why->limit, sizeof why->limit, "%s", e.limit);
                why->limitExclusive = e.limitExclusive;
            }
            x_PrintSchemaErrors(sc);
            x_ReportInvalid(watch->path, rc);
        } else {
            valid = 1;
        }
        VxsevDestroyCtx(nullptr, v);
    }
    x_ReleaseSchemaCtx(kept, own);
    return valid;
}
}  // namespace

int XMLUTL_FileValidatesKept(const char *path) { return XMLUTL_FileValidatesKeptWhy(path, nullptr); }

int XMLUTL_FileValidatesKeptWhy(const char *path, XMLUTL_InvalidT *why)
{
    if (why) *why = XMLUTL_InvalidT{0, {0}, {0}, {0}, 0};
    if (!path) return 0;
    // The text is checked while it is read, as a stream of parser events:
    // no tree is built for it and no default is added to one.  The schema
    // code compares its names and values in UTF-16 (the default data
    // encoding is a multi-byte one): events in UTF-16 are read without
    // converting every name and value of them.
    VezCtx *holder = XMLUTL_NewContextIn(pDefaultCtx_wxmmg, kInputBufferSize, path, "UTF-16");
    if (!holder) return 0;
    XmlCtx *x = holder->xctx;
    uint32_t err = 0;
    // White space stays in the stream: a blank value of a string is data,
    // and the validator passes over it in element-only content.
    XmlEvCtx *ev = XmlEvCreatePPCtx(x, &err, "stop_on_warning", 1, nullptr);
    VezCtx *source = ev ? static_cast<VezCtx *>(ev->cbctx) : nullptr;
    // The source reads through the same access callbacks as a parse of
    // the file: the document itself and the built-in documents only.
    static const int32_t kinds[] = {VEZ_ACC_OTHER, VEZ_ACC_HTTP, VEZ_ACC_FILE};
    for (int32_t kind : kinds)
        if (!err && source) err = VezAccess(source, kind, XMLCfg_OpenInternal, XMLCfg_CloseInternal, XMLCfg_ReadInternal);
    if (!source || err) {
        wxlgReport_Inform(13110, wxlgModConfig, wxlgSevError, static_cast<int>(err));
        if (ev) XmlEvDestroyPPCtx(x, ev);
        VezTerminate(holder);
        return 0;
    }
    (void)VezSetBufferSize(source, wxmmGetOptimalAllocSizeF(pDefaultCtx_wxmmg, kInputBufferSize));
    x_ReadWatch watch = {path, 0};
    XmlErrSetHandler(x, &x_WatchRead, &watch);
    wxxmlAllowDocumentFile(true);
    const uint32_t rc = XmlEvLoadPPDoc(x, ev, "uri", path, 0, nullptr);
    wxxmlAllowDocumentFile(false);
    int valid = 0;
    if (rc) wxlgReport_Inform(13111, wxlgModConfig, wxlgSevAlert, path, static_cast<int>(rc));
    else valid = x_CheckStream(holder, ev, &watch, why);
    XmlEvDestroyPPCtx(x, ev);
    VezTerminate(holder);
    return valid;
}

VezCtx *__XMLUTL_ParseXMLBuffer(VezCtx *ctx, const char *buffer, int32_t length, int32_t type)
{
    VezCtx *own = nullptr;
    if (!ctx) {
        own = ctx = XMLUTL_NewContext(pDefaultCtx_wxmmg, kInputBufferSize, "buffer");
        if (!ctx) return nullptr;
    }
    const uint32_t len = length > 0 ? static_cast<uint32_t>(length) : 0;
    // Schema validation is the file entry's step; here only type 1
    // changes how the text is parsed.
    VezCtx *got = ::XMLUTL_ParseXMLBuffer(ctx, buffer, len, type == XMLUTL_TypeDTD ? XMLUTL_ModeValidate
                                                                                  : XMLUTL_ModeParse);
    // A context made here for a failed parse is nobody's: it is freed.
    if (!got && own) VezTerminate(own);
    return got;
}

void ReportVezError_x(void *name, const char *message, uint32_t errNo)
{
    wxxmlReportVezErrorCb(name, message, errNo, 0);
}

}  // namespace marlposta
