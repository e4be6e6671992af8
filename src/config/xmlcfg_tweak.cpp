// Tuning parameters: the table of the 129 known TWEAKPARAM names with the
// values given, the report of accepted, invalid and unknown parameters,
// and the internal settings built from them after the document walk.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "xmlcfg.h"

#include "diagnostics/wxdg.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"
#include "pipeline/wxbr.h"
#include "utl/wxut.h"
#include "vek.h"

// The one list of the parameters, in table (and report) order.
#define XMLCFG_TWEAK_PARAMS(P) XMLCFG_TWEAK_SHARED_PARAMS(P) P(129, NETWORKUSERTHREADS) P(130, CLIENTHEADER_TIMEOUT)

namespace {
// The T_ constants carry the numbers written in the list and are used directly as indexes into
// g_TweakParams, whose rows are filled by position. A new entry therefore needs the number of its
// place in the list, or reads would hit another parameter's row.
enum x_Tp : int {
#define XTP_ENUM(n, name) T_##name = n,
    XMLCFG_TWEAK_PARAMS(XTP_ENUM)
#undef XTP_ENUM
};
// Turns each list entry into "+1", so three entries expand to 0 +1 +1 +1, which is 3. The sum must
// match the count that sizes the table and bounds its loops.
#define XTP_COUNT(n, name) +1
static_assert(0 XMLCFG_TWEAK_PARAMS(XTP_COUNT) == XMLCfg_TweakParamCount, "130 tuning parameters");
#undef XTP_COUNT
// Spot checks that three entries still carry their numbers after the list is edited.
static_assert(T_IOLOGGERBUFFERSIZE == 128 && T_CONNECTIONPOOLCTXSEGSIZE == 31 && T_MSG12104VERBOSITY == 70,
              "table numbers");

const uint8_t kZero = 0;

// A parameter name the tables do not know, queued for the report. Node and name are allocated in
// the same context, so freeing that context releases the whole list.
struct x_MsgNode {
    char      *name;
    x_MsgNode *next;
};
}  // namespace

// Row 0 and the last row have no name. Real rows start at 1, which lets x_Find return 0 for "not
// found" and leaves row 0 to take the invalid mark of an unknown name. The entry
// NETWORKUSERTHREADS becomes a row holding that text, with no value and no mark.
XMLCfg_TweakParamT g_TweakParams[XMLCfg_TweakParamCount + 2] = {
    {0, nullptr, nullptr},
#define XTP_ROW(n, name) {0, nullptr, #name},
    XMLCFG_TWEAK_PARAMS(XTP_ROW)
#undef XTP_ROW
    {0, nullptr, nullptr},
};

// Created with the first unknown name and non-null just as long as the list exists. Context, head
// and tail are always reset together, because the nodes die with the context.
static wxmmCtx   *s_tweakMsgMemCtx;
static x_MsgNode *s_tweakMsgHead;
static x_MsgNode *s_tweakMsgTail;

namespace {
// Exact, case-sensitive search. It gives an index from 1 upwards, or 0 for a null or unknown name.
int x_Find(const char *name)
{
    if (!name) return 0;
    for (int i = 1; i <= XMLCfg_TweakParamCount; ++i)
        if (strcmp(g_TweakParams[i].name, name) == 0) return i;
    return 0;
}

// The row of a name: the shared table's, else the program's own.
XMLCfg_TweakParamT *x_Row(const char *name)
{
    // The shared table is searched first, so a program row with the same name as a shared one is
    // never reached.
    if (const int i = x_Find(name)) return &g_TweakParams[i];
    const XMLCfg_ProgramT *p = XMLCfg_Program();
    // x_Find gives 0 for a null name as well, so name is tested again here before strcmp.
    for (uint32_t i = 0; name && i < p->tweakCount; ++i)
        if (strcmp(p->tweaks[i].name, name) == 0) return &p->tweaks[i];
    return nullptr;
}

// Every row in report order: the shared table's, then the program's.
template <typename F> void x_EachRow(F f)
{
    // Starts at 1 because row 0 has no name, and the reporting callbacks pass p.name on as text.
    for (int i = 1; i <= XMLCfg_TweakParamCount; ++i) f(g_TweakParams[i]);
    const XMLCfg_ProgramT *p = XMLCfg_Program();
    for (uint32_t i = 0; i < p->tweakCount; ++i) f(p->tweaks[i]);
}
}  // namespace

// Queues an unknown name for XMLCfg_TweakLog. The name is copied, so the caller's string may go
// away. Repeats are not merged: a name given twice is reported twice.
void XMLCFG_TweakMsg(const char *name)
{
    if (!s_tweakMsgMemCtx) s_tweakMsgMemCtx = wxmmCreateCtxF(40, WXMM_COMMENT);
    auto *n = static_cast<x_MsgNode *>(wxmmMallocF(s_tweakMsgMemCtx, sizeof(x_MsgNode), &kZero, WXMM_COMMENT));
    n->name = wxstrzCopyToMemctxF(s_tweakMsgMemCtx, name);
    // Appending at the tail keeps the report in the order the names came. The new node's next is
    // not set here; it relies on the zeroed block to end the list.
    if (s_tweakMsgTail) s_tweakMsgTail->next = n;
    else s_tweakMsgHead = n;
    s_tweakMsgTail = n;
}

// Stores a copy of the value without checking it; checks happen later, when the setting is read. A
// repeated name replaces the earlier value, so the last one given wins. A null name or value is
// ignored, and an unknown name goes to the report list.
void XMLCfg_TweakFindAndSaveValue(const char *name, const char *value, wxmmCtx *mctx)
{
    if (!name || !value) return;
    XMLCfg_TweakParamT *row = x_Row(name);
    if (!row) {
        XMLCFG_TweakMsg(name);
        return;
    }
    // The old value must still be live memory here. That is why XMLCfg_TweakReset has to drop the
    // references whenever the configuration context is freed, before new values are saved.
    if (row->value) wxmmFreeF(row->value, WXMM_COMMENT);
    row->value = wxstrzCopyToMemctxF(mctx, value);
    // The mark belonged to the replaced value; the new one counts as good until a read refuses it.
    row->invalid = 0;
}

// Returns the stored string itself, not a copy, so the pointer ends with the next save of that
// name or with the configuration context. Null means either an unknown name or a parameter that
// was not given.
const char *XMLCfg_TweakGetValue(const char *name)
{
    const XMLCfg_TweakParamT *row = x_Row(name);
    return row ? row->value : nullptr;
}

void XMLCfg_TweakSetInvalidValue(const char *name)
{
    // An unknown name marks the table's empty row 0.
    XMLCfg_TweakParamT *row = x_Row(name);
    (row ? *row : g_TweakParams[0]).invalid = 1;
}

void XMLCfg_TweakReset(void)
{
    // The values live in the configuration context, which the caller
    // frees; only the references are dropped here.
    for (auto &p : g_TweakParams) {
        // This loop also covers row 0, whose mark XMLCfg_TweakSetInvalidValue may have set and
        // which x_EachRow never visits.
        p.value = nullptr;
        p.invalid = 0;
    }
    // Needed for the program's own rows; the shared ones are simply cleared a second time.
    x_EachRow([](XMLCfg_TweakParamT &p) {
        p.value = nullptr;
        p.invalid = 0;
    });
    // Unknown names that were queued but not yet reported are dropped too.
    if (s_tweakMsgMemCtx) wxmmFreeCtxF(s_tweakMsgMemCtx, 0, WXMM_COMMENT);
    s_tweakMsgMemCtx = nullptr;
    s_tweakMsgHead = s_tweakMsgTail = nullptr;
}

// Only collects values. Nothing is judged here, so a malformed number passes through and is marked
// later by the function that reads the setting.
void XMLCfg_Process_TweakInfo(pdehCtx *ex, VezNode *tweakInfo, wxmmCtx *mctx)
{
    for (VezNode *c = VezGetFirstChild(tweakInfo); c; c = VezGetNextSibling(c)) {
        // The node type is tested first, so text and comments between the elements are skipped
        // before a name is asked for.
        if (VezGetNodeType(c) != 1 || strcmp(XMLCfg_NodeName(c), "TWEAKPARAM") != 0) continue;
        const char *name = XMLCfg_GetRequiredAttribute(ex, c, "NAME");
        const char *value = XMLCfg_GetRequiredAttribute(ex, c, "VALUE");
        XMLCfg_TweakFindAndSaveValue(name, value, mctx);
    }
}

// Reports accepted values, then invalid ones, then unknown names, each group in table or arrival
// order. The invalid marks are set while settings are read, so this belongs after
// XMLCfg_ProcessHiddenConfig; called earlier, it would list unchecked values as accepted.
void XMLCfg_TweakLog(void)
{
    x_EachRow([](const XMLCfg_TweakParamT &p) {
        if (p.value && !p.invalid) wxlgReport_Inform(13129, wxlgModConfig, wxlgSevNotification, p.name, p.value);
    });
    x_EachRow([](const XMLCfg_TweakParamT &p) {
        if (p.value && p.invalid) wxlgReport_Inform(13130, wxlgModConfig, wxlgSevWarning, p.name, p.value);
    });
    // The unknown names are used up by the report: a second call repeats the table rows but not
    // these.
    if (s_tweakMsgMemCtx) {
        for (x_MsgNode *n = s_tweakMsgHead; n; n = n->next)
            wxlgReport_Inform(13131, wxlgModConfig, wxlgSevWarning, n->name);
        wxmmFreeCtxF(s_tweakMsgMemCtx, 0, WXMM_COMMENT);
        s_tweakMsgMemCtx = nullptr;
        s_tweakMsgHead = s_tweakMsgTail = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Reading one setting: no value takes the default; a value that fails its
// check marks the parameter invalid and takes the default.
// ---------------------------------------------------------------------------

namespace {
// Null means the parameter was not given. The index is a T_ constant, so the program's own rows
// are not reached this way.
const char *x_Val(int p) { return g_TweakParams[p].value; }
// Sets the mark but keeps the value, because the report of invalid parameters still has to show
// it.
void        x_Bad(int p) { g_TweakParams[p].invalid = 1; }

// Strict decimal: optional blanks, an optional "-" when neg is allowed,
// digits, optional blanks; nothing past [lo, hi].  1 with the value.
int x_ParseInt(const char *t, int64_t lo, int64_t hi, int64_t *out)
{
    if (!t) return 0;
    while (*t == ' ' || *t == '\t') ++t;
    // The sign is accepted whatever the range is; the bounds decide at the end. With lo 0, "-5"
    // fails there while "-0" passes as 0.
    int neg = 0;
    if (*t == '-') {
        neg = 1;
        ++t;
    }
    uint64_t v = 0;
    int digits = 0;
    for (; *t >= '0' && *t <= '9'; ++t, ++digits) {
        // Checked before multiplying: up to this limit, v * 10 + 9 still fits in 64 bits, so the
        // sum cannot wrap round to a small number that looks valid.
        if (v > (UINT64_MAX - 9) / 10) return 0;
        v = v * 10 + static_cast<uint64_t>(*t - '0');
        // Keeping v within INT64_MAX makes the signed cast and the negation below well defined.
        if (v > static_cast<uint64_t>(INT64_MAX)) return 0;
    }
    while (*t == ' ' || *t == '\t') ++t;
    // At least one digit must have been read and nothing may be left over: " 12 " gives 12, while
    // "12k", "+5", "- 5" and a lone "-" are refused.
    if (!digits || *t) return 0;
    const int64_t s = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    // On refusal *out is left unwritten, so callers use it only after a result of 1.
    if (s < lo || s > hi) return 0;
    *out = s;
    return 1;
}

// uint: a whole number 0 to 4294967295 (larger values are refused rather
// than cut to their low 32 bits).
uint32_t x_Uint(int p, uint32_t dflt)
{
    // For example, "4294967295" is returned as it is, while "4294967296" marks the parameter and
    // gives the default.
    int64_t v;
    if (!x_Val(p)) return dflt;
    if (x_ParseInt(x_Val(p), 0, UINT32_MAX, &v)) return static_cast<uint32_t>(v);
    x_Bad(p);
    return dflt;
}

// The default is not held to lo and hi, so it can stand for "not given". With default 0 and range
// 1 to 8, an absent value gives 0, but a written "0" is refused and marked before the same 0 is
// returned.
uint32_t x_Range(int p, uint32_t dflt, uint32_t lo, uint32_t hi)
{
    int64_t v;
    if (!x_Val(p)) return dflt;
    if (x_ParseInt(x_Val(p), lo, hi, &v)) return static_cast<uint32_t>(v);
    x_Bad(p);
    return dflt;
}

// int: -1 to 2147483647.
int32_t x_Int(int p, int32_t dflt)
{
    // "-1" passes and "-2" is refused.
    int64_t v;
    if (!x_Val(p)) return dflt;
    if (x_ParseInt(x_Val(p), -1, INT32_MAX, &v)) return static_cast<int32_t>(v);
    x_Bad(p);
    return dflt;
}

// Upper and lower case are equal here, unlike in x_Word. For another word it returns 0 and leaves
// *out unchanged.
int x_YesNoWord(const char *w, uint32_t *out)
{
    if (w && strcasecmp(w, "YES") == 0) *out = 1;
    else if (w && strcasecmp(w, "NO") == 0) *out = 0;
    else return 0;
    return 1;
}

// Returns 1 for YES and 0 for NO. An unusable value is marked and falls through to the default
// word, the same path as an absent value.
uint32_t x_YesNo(int p, const char *dfltWord)
{
    uint32_t v = 0;
    if (x_Val(p)) {
        if (x_YesNoWord(x_Val(p), &v)) return v;
        x_Bad(p);
    }
    // The default word comes from the code, not from the configuration, so a wrong one is a
    // programming error and trips the assertion.
    if (!x_YesNoWord(dfltWord, &v)) wxdgasrt(__LINE__, __FILE__, wxdgasrtStr, dfltWord, wxdgasrtEnd);
    return v;
}

// Settings this server keeps no behaviour for: a value other than the
// default is refused (message 13130) rather than accepted and ignored.
template <typename T>
T x_DefaultOnly(int p, T got, T dflt)
{
    // got has already been parsed, so the comparison is by value: with default 512, "0512" is
    // accepted and "600" is marked and gives 512. A malformed value arrives here as the default,
    // already marked by the inner read.
    if (got == dflt) return got;
    x_Bad(p);
    return dflt;
}

// The text and list forms, whose default is no value: any value is
// refused.
char *x_TextNone(int p)
{
    if (x_Val(p)) x_Bad(p);
    return nullptr;
}

// The 0 returned serves as an item count for a list that takes no items.
uint32_t x_None(int p)
{
    if (x_Val(p)) x_Bad(p);
    return 0;
}

double x_Real(int p, double dflt)
{
    const char *t = x_Val(p);
    if (!t) return dflt;
    // strtod reports a range error only by setting errno and does not clear it on success, so an
    // error left by an earlier call would otherwise spoil a good value.
    errno = 0;
    char *end = nullptr;
    const double d = strtod(t, &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    // Trailing text, as in "0.1x", is refused. The finite test is needed because strtod also reads
    // words such as "inf" and "nan", and the errno test catches numbers too large for a double,
    // such as "1e999".
    if (end != t && end && !*end && errno == 0 && std::isfinite(d)) return d;
    x_Bad(p);
    return dflt;
}

// The smallest power of two not below v (at least 2); 0 when there is
// none in 32 bits, and for 0, which asks for no size at all.
uint32_t x_Pow2(uint32_t v)
{
    // 0x80000000 is the largest power of two in 32 bits, so a larger v has none to round up to.
    // 5000 gives 8192, and 4294967295 gives 0.
    if (v == 0 || v > 0x80000000u) return 0;
    return Util_PowerOf2(v);
}

// uint, pow2: a value without a 32-bit power of two is unusable.
uint32_t x_UintPow2(int p, uint32_t dflt)
{
    uint32_t v = x_Uint(p, dflt);
    uint32_t r = x_Pow2(v);
    // Reached for a written 0 or a value above 2147483648, both of which x_Uint lets through. The
    // default is rounded as well: 10000 gives 16384, and "0" with default 8192 gives 8192.
    if (!r) {
        x_Bad(p);
        r = x_Pow2(dflt);
    }
    return r;
}

// uint, pow2 - 40: the rounded size must leave room after the general
// block header.
uint32_t x_UintPow2Less40(int p, uint32_t dflt)
{
    uint32_t v = x_Uint(p, dflt);
    uint32_t r = x_Pow2(v);
    // The test also catches the 0 that x_Pow2 returns for an unusable value. Without it the
    // unsigned subtraction below could wrap to a huge size. With a header of 40, 9000 rounds to
    // 16384 and yields 16344.
    if (r <= genCtxHdrSize_wxmmg) {
        x_Bad(p);
        r = x_Pow2(dflt);
    }
    return r - genCtxHdrSize_wxmmg;
}

// The result is a copy in mctx, or null when there is neither a value nor a default. An empty
// value counts as given and is kept.
char *x_Text(int p, wxmmCtx *mctx, const char *dflt)
{
    const char *v = x_Val(p);
    if (!v) v = dflt;
    return v ? wxstrzCopyToMemctxF(mctx, v) : nullptr;
}

// A text that must not be empty.
char *x_NonEmpty(int p, wxmmCtx *mctx, const char *dflt)
{
    const char *v = x_Val(p);
    // Only a zero-length text is refused; a single blank passes. The default must not be null,
    // because it is copied without a further test.
    if (v && !*v) {
        x_Bad(p);
        v = nullptr;
    }
    return wxstrzCopyToMemctxF(mctx, v ? v : dflt);
}

// A word setting: the code of the value (or of the default word); another
// word gives other and marks the parameter invalid, so that it is not
// reported as accepted.
struct x_WordCode {
    const char *word;
    uint32_t    code;
};
// The comparison is case-sensitive. The default word is looked up in the same table, so its code
// comes from there and not from other; other is returned only when nothing matches.
uint32_t x_Word(int p, const char *dfltWord, const x_WordCode *t, size_t n, uint32_t other)
{
    const char *w = x_Val(p) ? x_Val(p) : dfltWord;
    for (size_t i = 0; i < n; ++i)
        if (strcmp(t[i].word, w) == 0) return t[i].code;
    if (x_Val(p)) x_Bad(p);
    return other;
}

// Items of a comma-separated value, empty items skipped.
uint32_t x_Items(const char *v, wxmmCtx *mctx, char ***items, uint32_t **lens)
{
    *items = nullptr;
    // Set before the first return, so a caller that gets 0 items never sees stale pointers. lens
    // may be null when lengths are not wanted.
    if (lens) *lens = nullptr;
    if (!v) return 0;
    uint32_t n = 0;
    // First pass, counting only. "80,,443" has an empty item in the middle and gives 2.
    for (const char *s = v; *s;) {
        const char *e = strchr(s, ',');
        const size_t len = e ? static_cast<size_t>(e - s) : strlen(s);
        if (len) ++n;
        // Steps over a comma only if there was one; after the last item s stops on the terminating
        // zero and the loop ends.
        s += len + (e ? 1 : 0);
    }
    if (!n) return 0;
    *items = static_cast<char **>(wxmmMallocF(mctx, static_cast<int32_t>(n * sizeof(char *)), &kZero, WXMM_COMMENT));
    if (lens)
        *lens = static_cast<uint32_t *>(wxmmMallocF(mctx, static_cast<int32_t>(n * sizeof(uint32_t)), &kZero,
                                                    WXMM_COMMENT));
    uint32_t k = 0;
    // The same walk as the counting pass, so k ends at n and stays within both arrays. Change the
    // two loops together.
    for (const char *s = v; *s;) {
        const char *e = strchr(s, ',');
        const size_t len = e ? static_cast<size_t>(e - s) : strlen(s);
        if (len) {
            // Only len bytes are copied; the item's terminating zero is the last byte of the
            // zeroed block. Blanks around an item are kept.
            char *c = static_cast<char *>(wxmmMallocF(mctx, static_cast<int32_t>(len + 1), &kZero, WXMM_COMMENT));
            memcpy(c, s, len);
            if (lens) (*lens)[k] = static_cast<uint32_t>(len);
            (*items)[k++] = c;
        }
        s += len + (e ? 1 : 0);
    }
    return n;
}

// Runs no constructor, so it suits plain records for which all zero bytes are a valid start.
template <typename T> T *x_New(wxmmCtx *mctx)
{
    return static_cast<T *>(wxmmMallocF(mctx, sizeof(T), &kZero, WXMM_COMMENT));
}

// Only the expiration age and the LM factor can be tuned; the other figures are fixed here.
XMLCfg_HeuristicsT *XMLCfg_Process_HeuristicsInternal(wxmmCtx *mctx)
{
    auto *h = x_New<XMLCfg_HeuristicsT>(mctx);
    h->timeShiftBits = 20;
    h->expirationScale = 1.57407e-5;
    h->popularityScale = 0.1;
    h->thresholdScale = 10;
    h->thresholdBase = 1;
    h->expirationAge = x_Int(T_EXPIRATIONAGE, 86400);
    h->lmFactor = x_Real(T_CATELMFACTOR, 0);
    h->ownershipPreference = 0.5;
    h->validityFunctionId = 1;    // "LINEAR"
    h->propensityFunctionId = 1;  // "V_OVER_P"
    h->thresholdFunctionId = 0;   // "LINEAR"
    return h;
}

XMLCfg_CacheTuningT *XMLCfg_Process_Cache(wxmmCtx *mctx)
{
    auto *c = x_New<XMLCfg_CacheTuningT>(mctx);
    c->docBufferSize = x_UintPow2Less40(T_DOCBUFFERSIZE, 8192);
    // Fixed sizes are reduced by the header in the same way as the tunable docBufferSize, so
    // header and data together fill a whole power of two.
    c->docHeaderBufferSize = Util_PowerOf2(4096) - genCtxHdrSize_wxmmg;
    c->averageDocumentSize = 7168;
    c->smallDocPercentage = 80;
    c->docMetadataPoolCtxSegSize = x_UintPow2(T_DOCMETADATAPOOLCTXSEGSIZE, 8192);
    c->ncmResourcePercentage = x_Uint(T_NCMRESOURCEPERCENTAGE, 5);
    // Derived, not a setting of its own: giving 0 percent is how the feature is switched off.
    c->ncmEnabled = c->ncmResourcePercentage != 0;
    c->smallDocBufferSize = Util_PowerOf2(2048) - genCtxHdrSize_wxmmg;
    c->vgcMaxHttpRequestCount = x_Uint(T_VGC_MAX_HTTP_REQUEST_COUNT, 30);
    c->vgcSleepTimeInSec = x_Uint(T_VGC_SLEEP_TIME_IN_SEC, 600);
    c->vgcScanLength = x_Uint(T_VGC_SCAN_LENGTH, 200);
    c->fgcDocPoolSize = x_Uint(T_FGC_DOC_POOL_SIZE, 400);
    c->fgcMinNumStubToDelete = x_Uint(T_FGC_MIN_NUM_STUB_TO_DELETE, 40);
    // Parsed in full first, so a malformed value and a well-formed value other than 80 are both
    // marked, and both end as 80.
    const uint32_t hdrDelete = x_Uint(T_FGC_MIN_NUM_DOCHEADERBUFFER_TO_DELETE, 80);
    c->fgcMinNumDocHeaderBufferToDelete = x_DefaultOnly(T_FGC_MIN_NUM_DOCHEADERBUFFER_TO_DELETE, hdrDelete, 80u);
    c->fgcScanLength = x_Uint(T_FGC_SCAN_LENGTH, 800);
    return c;
}

XMLCfg_InvalidationTuningT *XMLCfg_Process_INV(wxmmCtx *mctx)
{
    auto *v = x_New<XMLCfg_InvalidationTuningT>(mctx);
    v->enableGlobalPropagation = x_YesNo(T_INV_ENABLEGLOBALPROPAGATION, "YES");
    v->enableDetailedLogging = x_YesNo(T_INV_ENABLEDETAILEDLOGGING, "NO");
    v->enableStopWatch = x_YesNo(T_INV_ENABLESTOPWATCH, "YES");
    v->enableGpIpChecking = x_YesNo(T_INV_ENABLEGPIPCHECKING, "YES");
    v->maxGpConnectionRetries = x_Uint(T_INV_MAXGPCONNECTIONRETRIES, 0);
    v->regexCaseSensitive = x_YesNo(T_INV_REGEXCASESENSITIVE, "NO");
    v->enableChunking = x_YesNo(T_INV_ENABLECHUNKING, "YES");
    v->chunkSize = x_Uint(T_INV_CHUNKSIZE, 500);
    // A written 0 passes x_Uint, so it is replaced here; chunkSize never leaves this function as
    // 0.
    if (v->chunkSize == 0) v->chunkSize = 500;
    v->requireGpIpCheckingWithPasswd = x_YesNo(T_INV_REQUIREGPIPCHECKINGWITHPASSWD, "NO");
    v->maxFiberQueue = x_Uint(T_INV_MAXFIBERQUEUE, 0);
    v->skipDtdValidation = x_YesNo(T_INV_SKIPDTDVALIDATION, "NO");
    v->enableInlineInv = x_YesNo(T_INV_ENABLEINLINEINV, "YES");
    v->enableTwoPhasedInv = x_YesNo(T_INV_ENABLETWOPHASEDINV, "NO");
    return v;
}

// Writes to the global pipeline settings instead of returning a record, so nothing of it appears
// in XMLCfg_InternalT.
void XMLCfg_Process_Pipeline(void)
{
    wxplCfg_wxplg.enableDebugTrace = x_YesNo(T_PIPELINE_ENABLEDEBUGTRACE, "NO");
    wxplCfg_wxplg.debugTraceLevel = x_Uint(T_PIPELINE_DEBUGTRACELEVEL, 0);
    // Nothing sizes pools from these yet: only the defaults are accepted.
    wxplCfg_wxplg.bufDefPoolSize = x_DefaultOnly(T_BUFDEFPOOLSIZE, x_Uint(T_BUFDEFPOOLSIZE, 1024), 1024u);
    wxplCfg_wxplg.bktVecPoolSize = x_DefaultOnly(T_BKTVECPOOLSIZE, x_Uint(T_BKTVECPOOLSIZE, 8), 8u);
    wxplCfg_wxplg.bucketPoolSize = x_DefaultOnly(T_BUCKETPOOLSIZE, x_Uint(T_BUCKETPOOLSIZE, 512), 512u);
}

}  // namespace

void XMLCfg_Process_MemMgr(void)
{
    // The results go into the memory manager's global settings; this function returns nothing and
    // allocates nothing.
    wxmmCfgT &m = wxmmCfg_wxmmg;
    // A program that keeps no allocation trace leaves the setting unread.
    m.enableDebugTrace = XMLCfg_Program()->memDebugTrace ? x_YesNo(T_MEMORYMANAGER_ENABLEDEBUGTRACE, "NO") : 0;
    m.scrubMemoryOnFree = x_YesNo(T_SCRUBMEMORYONFREE, "NO");
    m.pctCacheSizeActionLimit = x_Range(T_PCTCACHESIZEACTIONLIMIT, 95, 0, 100);
    m.pctMaxConnectionsPreallocated = x_Range(T_PCTMAXCONNECTIONSPREALLOCATED, 60, 0, 100);
    // Tells a percentage the site chose from the default. It must follow the x_Range call above,
    // which sets the mark it tests: "60" gives 60 with the flag 1, while "150" gives 60 with the
    // flag 0.
    m.pctMaxConnectionsPreallocatedSet =
        x_Val(T_PCTMAXCONNECTIONSPREALLOCATED) && !g_TweakParams[T_PCTMAXCONNECTIONSPREALLOCATED].invalid ? 1 : 0;
    m.connectionPoolCtxSegSize = x_UintPow2(T_CONNECTIONPOOLCTXSEGSIZE, 16384);
    m.requestPoolCtxSegSize = x_UintPow2(T_REQUESTPOOLCTXSEGSIZE, 16384);
    m.freeQueMaxSize = x_UintPow2(T_FREEQUEMAXSIZE, 65536);
    m.popQueDocBufferInitCnt = x_DefaultOnly(T_POPQUEDOCBUFFERINITCNT, x_Uint(T_POPQUEDOCBUFFERINITCNT, 512), 512u);
    m.popQueDocBufferIncrCnt = x_Uint(T_POPQUEDOCBUFFERINCRCNT, 128);
    m.popQueMallocIncrCnt = x_Uint(T_POPQUEMALLOCINCRCNT, 32);
    m.popQueMallocMinBlkSize = x_UintPow2(T_POPQUEMALLOCMINBLKSIZE, 8192);
    m.popQueMallocMaxBlkSize = x_UintPow2(T_POPQUEMALLOCMAXBLKSIZE, 4194304);
    // For these counts, values outside 2 to 128 are marked and give the default; they are not
    // moved to the nearest bound.
    m.popQueCoalesceDiffCnt = x_Range(T_POPQUECOALESCEDIFFCNT, 16, 2, 128);
    m.popQueSplitMaxCnt = x_Range(T_POPQUESPLITMAXCNT, 4, 2, 128);
    m.popQueGCMinQualBlkCnt = x_Range(T_POPQUEGCMINQUALBLKCNT, 4, 2, 128);
}

namespace {

XMLCfg_MiscT *XMLCfg_Process_Miscellaneous(wxmmCtx *mctx)
{
    auto *m = x_New<XMLCfg_MiscT>(mctx);
    m->osRequestLimit = x_DefaultOnly(T_OSREQUESTLIMIT, x_Int(T_OSREQUESTLIMIT, 30), 30);
    m->osQueueLimit = x_DefaultOnly(T_OSQUEUELIMIT, x_Int(T_OSQUEUELIMIT, 30), 30);
    m->statsTimerInterval = x_Int(T_STATSTIMERINTERVAL, 100000);
    m->errorLogCacheBufferSize = x_Int(T_ERRORLOGCACHEBUFFERSIZE, 20480);
    m->dynamicOsLoadLimit = x_Uint(T_DYNAMICOSLOADLIMIT, 100);
    m->arcadyValidationCaching = x_YesNo(T_ARCADYVALIDATIONCACHING, "NO");
    m->xTavrinExpiresHeader = x_YesNo(T_XTAVRINEXPIRESHEADER, "NO");
    m->clusterIgnoreChecksum = x_YesNo(T_CLUSTER_IGNORE_CHECKSUM, "NO");
    m->accessLogIgnorePeerRequest = x_YesNo(T_ACCESSLOGIGNOREPEERREQUEST, "YES");
    // The default is YES, so here "NO" is the value that is refused.
    m->passthruIfModifiedSince = x_DefaultOnly(T_PASSTHRU_IFMODIFIEDSINCE, x_YesNo(T_PASSTHRU_IFMODIFIEDSINCE, "YES"), 1u);
    m->shutdownTimeout = x_Uint(T_SHUTDOWNTIMEOUT, 15);
    m->maxUriSize = x_Int(T_MAXURISIZE, 3072);
    m->logMsgCacheKeyPostBodyMaxSize = x_Int(T_LOGMSGCACHEKEYPOSTBODYMAXSIZE, 0);
    // Request bodies carry passwords and personal data: they reach the event
    // log and the pages only when the site asks for it.
    m->enablePostBodyLogging = x_YesNo(T_ENABLEPOSTBODYLOGGING, "NO");
    m->clientCertChainHeader = x_YesNo(T_CLIENTCERTCHAINHEADER, "YES");
    m->sslClientCertExpand = x_YesNo(T_SSLCLIENTCERT_EXPAND, "NO");
    m->memoryCostPerRequest = x_Uint(T_MEMORYCOSTPERREQUEST, 49152);
    m->msg12104Verbosity = x_Range(T_MSG12104VERBOSITY, 3, 0, 6);
    // Nothing reads the CPU timers or the host-header list yet.
    m->pageFaultDelta = x_Uint(T_PAGEFAULTDELTA, 10);
    m->cpuTimers = x_DefaultOnly(T_CPUTIMERS, x_YesNo(T_CPUTIMERS, "NO"), 0u);
    // Count and list stay in step: the count is 0 whatever was given, and the list is null.
    m->ieHostHeaderBugCount = x_None(T_IEHOSTHEADERBUG);
    m->ieHostHeaderBugItems = nullptr;
    (void)x_None(T_IEHOSTHEADERBUG_PORT);
    m->httpClientClZeroFix = x_YesNo(T_HTTPCLIENTCLZEROFIX, "NO");
    // May be null, as there is no default; XMLCfg_ProcessHiddenConfig tests for that before
    // copying the text.
    m->pdDbgcPathName = x_Text(T_PDDBGCPATHNAME, mctx, nullptr);
    m->memLogRows = x_Uint(T_MEMLOGROWS, 0);
    m->debugMessageId = x_DefaultOnly(T_DEBUGMESSAGEID, x_Uint(T_DEBUGMESSAGEID, 0), 0u);
    m->statsMgrQevEnable = x_YesNo(T_STATSMGRQEVENABLE, "YES");
    static const x_WordCode kLogMode[] = {{"DISABLE", 0}, {"OUTPUT", 1}, {"INPUT", 2}};
    m->statsMgrLogMode = x_Word(T_STATSMGRLOGMODE, "DISABLE", kLogMode, 3, 0);
    // The interval is taken only in OUTPUT mode, so the mode has to be read first.
    if (m->statsMgrLogMode == 1) {
        m->statsMgrLogInterval = x_Uint(T_STATSMGRLOGINTERVAL, 5);
    } else {
        // Not used in this mode, but a malformed value is still not
        // reported as accepted.
        (void)x_Uint(T_STATSMGRLOGINTERVAL, 0);
        m->statsMgrLogInterval = 0;
    }
    m->statsMgrTiledOutput = x_YesNo(T_STATSMGRTILEDOUTPUT, "YES");
    m->statsMgrReportSize = x_Uint(T_STATSMGRREPORTSIZE, 65536);
    // A written 0 is replaced by the default, so the report size is never 0.
    if (m->statsMgrReportSize == 0) m->statsMgrReportSize = 65536;
    m->statsMgrStallMsgs = x_Uint(T_STATSMGRSTALLMSGS, 80);
    m->statsMgrActiveMsgs = x_Uint(T_STATSMGRACTIVEMSGS, 256);
    m->popReqUriColWidth = x_DefaultOnly(T_POPREQURICOLWIDTH, x_Uint(T_POPREQURICOLWIDTH, 40), 40u);
    m->networkMinLearningTime = x_Int(T_NETWORKMINLEARNINGTIME, 10);
    m->networkMaxLearningTime = x_Int(T_NETWORKMAXLEARNINGTIME, 60);
    // 0: not given, the network layer chooses from the processors.
    m->networkUserThreads = x_Range(T_NETWORKUSERTHREADS, 0, 1, 8);
    // A client's whole request head, from its first byte: long enough for
    // a slow mobile link, short enough that a byte now and then cannot
    // hold a connection.
    m->clientHeaderTimeout = x_Range(T_CLIENTHEADER_TIMEOUT, 30, 1, 3600);
    m->connectionCloseLingerTime = x_Int(T_CONNECTIONCLOSELINGERTIME, 10000);
    m->cpuIdEnabled = x_YesNo(T_CPUIDENABLED, "YES");
    // YES gives 2 and NO gives 1, so unlike the other switches this field is never 0.
    m->legacyEcidEnabled = x_YesNo(T_LEGACYECIDENABLED, "NO") ? 2 : 1;
    m->osThrottling = x_YesNo(T_OSTHROTTLING, "YES");
    // Widened to 64 bits before multiplying. 4194304 KB is 4294967296 bytes, which in 32 bits
    // would wrap to 0, the same as the default.
    m->osThrottleLimit = static_cast<uint64_t>(x_Uint(T_OSTHROTTLELIMIT_KB, 0)) * 1024u;
    // A pool without contexts would leave every fiber that needs one
    // waiting for ever: 0 is refused and the default taken.
    m->numCompressionContext = x_Range(T_NUMCOMPRESSIONCONTEXT, 10, 1, UINT32_MAX);
    // For these four lists an empty value is refused, so the fields always hold a text, at the
    // least the word DEFAULT.
    m->compressionAlwaysList = x_NonEmpty(T_COMPRESSION_ALWAYS_LIST, mctx, "DEFAULT");
    m->compressionNeverList = x_NonEmpty(T_COMPRESSION_NEVER_LIST, mctx, "DEFAULT");
    m->compressionFileExtAlwaysList = x_NonEmpty(T_COMPRESSION_FILEEXT_ALWAYS_LIST, mctx, "DEFAULT");
    m->compressionFileExtNeverList = x_NonEmpty(T_COMPRESSION_FILEEXT_NEVER_LIST, mctx, "DEFAULT");
    // Codes are written out, so the order of the words does not matter. An unknown mode is marked
    // and gives 0, the same as AUTO.
    static const x_WordCode kCompMode[] = {{"R10", 1}, {"AUTO", 0}};
    m->compressionMode = x_Word(T_COMPRESSION_MODE, "AUTO", kCompMode, 2, 0);
    // No behaviour of this server reads it.
    m->kibaGit = x_DefaultOnly(T_KIBA_GIT, x_YesNo(T_KIBA_GIT, "NO"), decltype(m->kibaGit){0});
    m->builtinPingUrl = x_Text(T_BUILTINPINGURL, mctx, "/_tavrin_http_server_marlpost_static_.html");
    m->enableTimestampEventLogging =
        x_DefaultOnly(T_ENABLETIMESTAMPEVENTLOGGING, x_YesNo(T_ENABLETIMESTAMPEVENTLOGGING, "NO"), 0u);
    m->enableTransparentRetry = x_YesNo(T_ENABLETRANSPARENTRETRY, "NO");
    m->killAllThreads = x_DefaultOnly(T_KILLALLTHREADS, x_YesNo(T_KILLALLTHREADS, "YES"), 1u);
    return m;
}

XMLCfg_PpcT *XMLCfg_Process_PPC(wxmmCtx *mctx)
{
    auto *p = x_New<XMLCfg_PpcT>(mctx);
    // Two defaults below grow with the include depth, so globalCfg.maxEsiIncludeDepth must be set
    // before this runs. A depth of 3 gives a stack size of 24 and a frame array of 12; a value
    // given in the configuration is used unscaled.
    const uint32_t depth = globalCfg.maxEsiIncludeDepth;
    p->ppcVarSize = x_Uint(T_PPCVARSIZE, 64);
    p->stackSize = x_Uint(T_STACKSIZE, depth << 3);
    p->treeFrameArraySize = x_Uint(T_TREEFRAMEARRAYSIZE, depth << 2);
    p->environmentHashTableSize = x_Uint(T_ENVIRONMENTHASHTABLESIZE, 251);
    p->enableInternalRedirect = x_YesNo(T_ENABLEINTERNALREDIRECT, "YES");
    p->useTemplateAsReferer = x_YesNo(T_USETEMPLATEASREFERER, "YES");
    p->maxParallelPoolSize = x_Uint(T_MAXPARALLELPOOLSIZE, 20);
    // Page assembly writes no diagnostics of its own yet.
    p->enableEsiDiags = x_DefaultOnly(T_ENABLE_ESI_DIAGS, x_YesNo(T_ENABLE_ESI_DIAGS, "NO"), 0u);
    p->enableEsiNoCache = x_YesNo(T_ENABLE_ESI_NOCACHE, "NO");
    p->enableEsiUseCacheControl = x_YesNo(T_ENABLE_ESI_USE_CACHE_CONTROL, "NO");
    return p;
}

XMLCfg_ArcadyT *XMLCfg_Process_Arcady(wxmmCtx *mctx)
{
    auto *a = x_New<XMLCfg_ArcadyT>(mctx);
    a->arcadyOn = x_YesNo(T_ARCADY_ON, "NO");
    return a;
}

XMLCfg_GelkPerfToolT *XMLCfg_Process_GelkPerfTool(wxmmCtx *mctx)
{
    auto *g = x_New<XMLCfg_GelkPerfToolT>(mctx);
    // A given name is used as it stands; only the default name is turned into a full path.
    g->fileName = x_Val(T_GELKPERFFILE) ? wxstrzCopyToMemctxF(mctx, x_Val(T_GELKPERFFILE))
                                        : XMLCfg_MakeFullPath(mctx, "files", "tavrin_smp_vindler_include.html");
    return g;
}

XMLCfg_EnvT *XMLCfg_Process_ENV(wxmmCtx *mctx)
{
    auto *env = x_New<XMLCfg_EnvT>(mctx);
    // Nothing starts a script interpreter with these yet.
    env->perl = x_TextNone(T_PERL);
    env->perlHome = x_TextNone(T_PERLHOME);
    env->perl5Lib = x_TextNone(T_PERL5LIB);
    return env;
}

// Reads no tuning parameter; both table sizes are fixed.
XMLCfg_AuthCacheT *XMLCfg_Process_AuthCacheConfig(wxmmCtx *mctx)
{
    auto *ac = x_New<XMLCfg_AuthCacheT>(mctx);
    ac->fixed0 = 0;
    ac->authTableSize = 4096;
    ac->userGroupTableSize = 4096;
    return ac;
}

// A pid-file path: the file of the value's name in the temporary
// directory, or of the default name when the value is absent or names no
// file.  A pid file is written at start and removed at stop, by a server
// that may still be root: the setting chooses its name, never its folder.
char *x_PidPath(int p, wxmmCtx *mctx, const char *file)
{
    const char *v = x_Val(p);
    const char *slash = v ? strrchr(v, '/') : nullptr;
    // Keeps what follows the last slash: "/var/run/a.pid" gives "a.pid", and a value without a
    // slash is the name itself.
    const char *base = slash ? slash + 1 : v;
    // A value ending in a slash leaves an empty name, and "." or ".." would name a folder, so
    // these take the default file name.
    const int named = base && *base && strcmp(base, ".") != 0 && strcmp(base, "..") != 0;
    char *path = XMLCfg_MakeFullTmpPath(mctx, "", named ? base : file);
    // A plain usable name, or an absent or empty value, is silent. A message is considered only
    // when a folder was dropped or the name could not be used.
    if (v && *v && (slash || !named)) {
        char *dir = XMLCfg_MakeFullTmpPath(mctx, "", v);
        // The value in the temporary folder itself says nothing new.
        if (strcmp(v, path) != 0 && strcmp(dir, path) != 0)
            wxlgReport_Inform(9541, wxlgModConfig, wxlgSevWarning, g_TweakParams[p].name, v, path);
        // dir served only the comparison and is released at once; path is the result and stays in
        // mctx.
        wxmmFreeF(dir, WXMM_COMMENT);
    }
    return path;
}
}  // namespace

// Builds the record of internal settings from the table. Reading marks bad values as a side
// effect, so this has to run before the report. The pipeline and memory manager steps fill global
// settings and leave no pointer in the record.
XMLCfg_InternalT *XMLCfg_Process_QuenvarInternal(wxmmCtx *mctx)
{
    auto *in = x_New<XMLCfg_InternalT>(mctx);
    in->heuristics = XMLCfg_Process_HeuristicsInternal(mctx);
    in->cacheTuning = XMLCfg_Process_Cache(mctx);
    in->invalidation = XMLCfg_Process_INV(mctx);
    XMLCfg_Process_Pipeline();
    XMLCfg_Process_MemMgr();
    in->misc = XMLCfg_Process_Miscellaneous(mctx);
    in->arcady = XMLCfg_Process_Arcady(mctx);
    in->gelkPerfTool = XMLCfg_Process_GelkPerfTool(mctx);
    in->ppc = XMLCfg_Process_PPC(mctx);
    in->env = XMLCfg_Process_ENV(mctx);
    in->authCache = XMLCfg_Process_AuthCacheConfig(mctx);
    return in;
}

namespace {
XMLCfg_DirMappingT *XMLCfg_Process_DirMapping(wxmmCtx *mctx)
{
    XMLCfg_DirMappingT *dm = x_New<XMLCfg_DirMappingT>(mctx);
    dm->physical = x_Val(T_MAPPING_PHYSICAL) ? wxstrzCopyToMemctxF(mctx, x_Val(T_MAPPING_PHYSICAL))
                                             : XMLCfg_MakeFullPath(mctx, "docs", "");
    dm->virtualPath = x_Text(T_MAPPING_VIRTUAL, mctx, "/");
    const char *mt = x_Val(T_MAPPING_TYPE);
    // No value or exactly NORMAL gives 0; another word, including "normal", gives 1.
    dm->type = (!mt || strcmp(mt, "NORMAL") == 0) ? 0 : 1;
    dm->recursive = x_YesNo(T_MAPPING_RECURSIVE, "YES");
    return dm;
}

XMLCfg_DirMapListT *XMLCfg_Process_DirMaps(wxmmCtx *mctx)
{
    auto *maps = x_New<XMLCfg_DirMapListT>(mctx);
    // Allocates room for a single pointer, which matches the count of 1. A second mapping needs a
    // larger array first.
    maps->items = x_New<XMLCfg_DirMappingT *>(mctx);
    maps->items[0] = XMLCfg_Process_DirMapping(mctx);
    maps->count = 1;
    return maps;
}

// Nothing is read for this record; it stays as the zeroed block, and so does the MIME type list
// below.
XMLCfg_BuiltinServerT *XMLCfg_Process_Server(wxmmCtx *mctx) { return x_New<XMLCfg_BuiltinServerT>(mctx); }

XMLCfg_MimeTypeListT *XMLCfg_Process_MimeTypes(wxmmCtx *mctx) { return x_New<XMLCfg_MimeTypeListT>(mctx); }

XMLCfg_BuiltinNetInfoT *XMLCfg_Process_NetInfo(wxmmCtx *mctx)
{
    XMLCfg_BuiltinNetInfoT *ni = x_New<XMLCfg_BuiltinNetInfoT>(mctx);
    // Nothing bounds the built-in listener's connections by this yet.
    ni->maxConnectCount = x_DefaultOnly(T_MAXCONNECTCOUNT, x_Int(T_MAXCONNECTCOUNT, 5000), 5000);
    const char *dns = x_Val(T_DNSRESOLUTION) ? x_Val(T_DNSRESOLUTION) : "NEVER";
    // NEVER gives 0, ALWAYS gives 1, and another word gives 2. The words are case-sensitive.
    ni->dnsResolution = strcmp(dns, "NEVER") == 0 ? 0 : strcmp(dns, "ALWAYS") == 0 ? 1 : 2;
    ni->serverPidFile = x_PidPath(T_SERVERPID, mctx, "marlpost.pid");
    ni->adminServerPidFile = x_PidPath(T_ADMINSERVERPID, mctx, "marlpostadmin.pid");
    ni->watchdogPidFile = x_PidPath(T_WATCHDOGPID, mctx, "marlpostmon.pid");
    return ni;
}
}  // namespace

// Builds the built-in listener's four parts in mctx. The net info part can write log messages,
// because it settles the pid-file paths.
XMLCfg_BuiltinListenerT *XMLCfg_Process_Listener(wxmmCtx *mctx)
{
    auto *bl = x_New<XMLCfg_BuiltinListenerT>(mctx);
    bl->dirMaps = XMLCfg_Process_DirMaps(mctx);
    bl->server = XMLCfg_Process_Server(mctx);
    bl->mimeTypes = XMLCfg_Process_MimeTypes(mctx);
    bl->netInfo = XMLCfg_Process_NetInfo(mctx);
    return bl;
}

namespace {
struct x_OpBit {
    const char *word;
    uint32_t    bit;
};
// Each word has a bit of its own, so operations combine by OR. The bits are not derived from the
// position: ABORT is 0x2000 and ADVANCE, next in the list, is 0x10000.
const x_OpBit kOps[] = {{"OPEN", 0x2},      {"CLOSE", 0x4},         {"SEND", 0x8},      {"RECEIVE", 0x10},
                        {"SSL_SEND", 0x20}, {"SSL_RECEIVE", 0x40},  {"SSL_HANDSHAKE", 0x80},
                        {"CONNECT", 0x100}, {"SUSPEND", 0x200},     {"RESUME", 0x400},  {"SWITCH", 0x800},
                        {"TIMER", 0x1000},  {"ABORT", 0x2000},      {"ADVANCE", 0x10000}};

// IOLOGGEREXCLUDESITE: each item names the all-other-sites record or a
// site (searched from the last); an unknown name is reported and skipped.
void x_ExcludeSites(XMLCfg_GlobalT &cfg, const char *v, XMLCfg_IOLoggerFiltersT *f)
{
    if (!v) return;
    for (const char *s = v; *s;) {
        const char *e = strchr(s, ',');
        const size_t len = e ? static_cast<size_t>(e - s) : strlen(s);
        if (len) {
            int found = 0;
            // The items are not zero-terminated, so the length is compared first; a longer site
            // name that merely begins with this word is not mistaken for it.
            if (len == 15 && strncmp(s, "ALL_OTHER_SITES", 15) == 0) {
                // The exclusion is noted in the filters even when there is no such record to
                // switch off.
                if (cfg.allOtherSites) cfg.allOtherSites->ioLogEnabled = 0;
                f->sitesExcluded = 1;
                found = 1;
            }
            // Skipped when the item was the all-other-sites word. The index is lowered before use,
            // so 3 sites are visited as 2, 1, 0, and with no site array the count is 0.
            for (int32_t i = cfg.siteCfgs ? cfg.numSites : 0; !found && i-- > 0;) {
                XMLCfg_SiteCfgT *site = cfg.siteCfgs[i];
                if (site && site->siteName.ptr && site->siteName.len == len && memcmp(site->siteName.ptr, s, len) == 0) {
                    // Changes the site's own record, so the sites must be built before this runs.
                    // The search ends at the first match, so a same-named site earlier in the
                    // array stays unchanged.
                    site->ioLogEnabled = 0;
                    f->sitesExcluded = 1;
                    found = 1;
                }
            }
            if (!found) {
                wxlgReport_Inform(13011, wxlgModConfig, wxlgSevAlert, "IOLOGGEREXCLUDESITE", "", s);
                // Marks the whole parameter, although sites matched by other items in the list
                // stay switched off.
                x_Bad(T_IOLOGGEREXCLUDESITE);
            }
        }
        s += len + (e ? 1 : 0);
    }
}

uint32_t x_ExcludeOperations(void)
{
    const char *v = x_Val(T_IOLOGGEREXCLUDEOPERATION);
    // Without a value the list is treated as NONE, which gives 0.
    if (!v) v = "NONE";
    uint32_t bits = 0;
    for (const char *s = v; *s;) {
        const char *e = strchr(s, ',');
        const size_t len = e ? static_cast<size_t>(e - s) : strlen(s);
        if (len) {
            int known = 0;
            if (len == 4 && strncmp(s, "NONE", 4) == 0) {
                // NONE clears what came before it but not what follows: "SEND,NONE,CLOSE" gives
                // 0x4, while "SEND,RECEIVE" gives 0x18.
                bits = 0;
                known = 1;
            }
            for (const auto &o : kOps)
                if (!known && strlen(o.word) == len && strncmp(o.word, s, len) == 0) {
                    bits |= o.bit;
                    known = 1;
                }
            if (!known) {
                wxlgReport_Inform(13011, wxlgModConfig, wxlgSevAlert, "IOLOGGEREXCLUDEOPERATION", "", s);
                x_Bad(T_IOLOGGEREXCLUDEOPERATION);
            }
        }
        s += len + (e ? 1 : 0);
    }
    return bits;
}
}  // namespace

// Needs the site records in globalCfg, since excluded sites are switched off there directly; the
// other filters are stored in the returned record.
XMLCfg_IOLoggerFiltersT *XMLCfg_Process_IOLoggerFiltering(wxmmCtx *mctx)
{
    auto *f = x_New<XMLCfg_IOLoggerFiltersT>(mctx);
    x_ExcludeSites(globalCfg, x_Val(T_IOLOGGEREXCLUDESITE), f);

    char    **items;
    uint32_t *lens;
    // Ports are kept as text with their lengths and are not checked for being numbers.
    f->numExcludedPorts = x_Items(x_Val(T_IOLOGGEREXCLUDEPORT), mctx, &items, &lens);
    if (f->numExcludedPorts) {
        f->excludedPorts = static_cast<XMLCfg_ExcludedPortT *>(wxmmMallocF(
            mctx, static_cast<int32_t>(f->numExcludedPorts * sizeof(XMLCfg_ExcludedPortT)), &kZero, WXMM_COMMENT));
        // Takes over the item pointers without copying the strings, which therefore have to live
        // as long as the filters; both are in mctx.
        for (uint32_t i = 0; i < f->numExcludedPorts; ++i) f->excludedPorts[i] = XMLCfg_ExcludedPortT{lens[i], items[i]};
    }
    static const x_WordCode kType[] = {{"FRONTEND", 1}, {"BACKEND", 2}, {"LISTENER", 3}, {"NONE", 0}};
    f->excludeType = x_Word(T_IOLOGGEREXCLUDETYPE, "NONE", kType, 4, 0);
    f->excludeOperations = x_ExcludeOperations();
    const char *fmt = x_Val(T_IOLOGGERFORMAT) ? x_Val(T_IOLOGGERFORMAT) : "TEXT";
    // TEXT is 0, the value format already has from the zeroed block, so only RAW stores something.
    // An unknown word is reported and marked, and the format stays TEXT.
    if (strcmp(fmt, "RAW") == 0) {
        f->format = 1;
    } else if (strcmp(fmt, "TEXT") != 0) {
        wxlgReport_Inform(13011, wxlgModConfig, wxlgSevAlert, "IOLOGGERFORMAT", "", fmt);
        x_Bad(T_IOLOGGERFORMAT);
    }
    f->lineSize = x_Uint(T_IOLOGGERLINESIZE, 0);
    f->bufferSize = x_Uint(T_IOLOGGERBUFFERSIZE, 0);
    return f;
}

// Turns the collected parameters into settings after the document walk. The sites, the diagnostics
// and the ESI include depth must already be in place, because the steps below read them. It always
// returns 1; bad values show only as marks and log messages.
int XMLCfg_ProcessHiddenConfig(wxmmCtx *mctx, XMLCfg_GlobalT *cfg)
{
    // Cleared first, so that no pointer from an earlier configuration is visible while the new
    // records are built.
    cfg->internal = nullptr;
    cfg->builtinListener = nullptr;
    cfg->ioLoggerFilters = nullptr;
    cfg->internal = XMLCfg_Process_QuenvarInternal(mctx);
    cfg->builtinListener = XMLCfg_Process_Listener(mctx);
    if (cfg->diagnostics && cfg->diagnostics->ioLogger) {
        cfg->ioLoggerFilters = XMLCfg_Process_IOLoggerFiltering(mctx);
    } else {
        // Without an I/O logger nothing reads these; a malformed number or
        // word is still not reported as accepted.
        (void)x_Uint(T_IOLOGGERLINESIZE, 0);
        (void)x_Uint(T_IOLOGGERBUFFERSIZE, 0);
        // The words must match those accepted in XMLCfg_Process_IOLoggerFiltering, or the same
        // value would be judged differently with and without a logger. The codes are discarded
        // here.
        static const x_WordCode kType[] = {{"FRONTEND", 1}, {"BACKEND", 2}, {"LISTENER", 3}, {"NONE", 0}};
        (void)x_Word(T_IOLOGGEREXCLUDETYPE, "NONE", kType, 4, 0);
        static const x_WordCode kFmt[] = {{"TEXT", 0}, {"RAW", 1}};
        (void)x_Word(T_IOLOGGERFORMAT, "TEXT", kFmt, 2, 0);
    }

    // The flat copies older readers use.
    XMLCfg_InternalT *in = cfg->internal;
    // These are copies taken once; a later change to the records in internal does not reach them.
    cfg->docBufferSize = in->cacheTuning->docBufferSize;
    cfg->smallDocBufferSize = in->cacheTuning->smallDocBufferSize;
    cfg->docMetadataPoolCtxSegSize = in->cacheTuning->docMetadataPoolCtxSegSize;
    cfg->cpuidEnabled = in->misc->cpuIdEnabled;
    // The resource-usage sampler flags a rise in major faults past this.
    wxutRusagePageFaultDelta = in->misc->pageFaultDelta;
    // snprintf cuts a text that is too long for its array and still terminates it. The path may be
    // null, which must not be passed for %s.
    snprintf(cfg->pddbgcPathName, sizeof cfg->pddbgcPathName, "%s",
             in->misc->pdDbgcPathName ? in->misc->pdDbgcPathName : "");
    snprintf(cfg->builtinPingUrl, sizeof cfg->builtinPingUrl, "%s", in->misc->builtinPingUrl);
    snprintf(cfg->gelkPerfFile, sizeof cfg->gelkPerfFile, "%s", in->gelkPerfTool->fileName);
    snprintf(cfg->watchdogPidPath, sizeof cfg->watchdogPidPath, "%s", cfg->builtinListener->netInfo->watchdogPidFile);
    return 1;
}

// ---------------------------------------------------------------------------
// Statistics rows
// ---------------------------------------------------------------------------

XMLCfg_TweakStatsRowT tweakStatsXRows[129];
uint32_t              tweakStatsXRowCount;

// Gives the fixed size of the row array, not the number of rows in use, which is
// tweakStatsXRowCount.
uint32_t tweakStatsXCnt(void) { return 129; }

// qsort passes the addresses of the array's elements, and these are pointers themselves, hence the
// double indirection. The names must not be null; tweakStatsXInit filters such rows out.
int tweakStatsXCmp(const void *a, const void *b)
{
    const XMLCfg_TweakParamT *x = *static_cast<XMLCfg_TweakParamT *const *>(a);
    const XMLCfg_TweakParamT *y = *static_cast<XMLCfg_TweakParamT *const *>(b);
    const int c = strcmp(x->name, y->name);   // unsigned bytes; a prefix sorts first
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Takes a snapshot of the accepted parameters sorted by name. The rows point at the table's own
// strings, so the snapshot has to be rebuilt after values are replaced or reset. Settings must
// have been read first, or bad values would not be marked yet. The program's own rows are not
// included.
void tweakStatsXInit(void)
{
    auto **work = static_cast<XMLCfg_TweakParamT **>(
        wxmmMallocF(pDefaultCtx_wxmmg, 129 * sizeof(XMLCfg_TweakParamT *), &kZero, WXMM_COMMENT));
    uint32_t n = 0;
    for (int i = 0; i <= XMLCfg_TweakParamCount; ++i)
        if (!g_TweakParams[i].invalid && g_TweakParams[i].name && g_TweakParams[i].value) work[n++] = &g_TweakParams[i];
    // Sorts pointers, not rows, because the T_ constants depend on the order of the table itself.
    if (n >= 2) qsort(work, n, sizeof work[0], tweakStatsXCmp);
    // Clears rows left by an earlier call, which would otherwise remain after the new last one.
    memset(tweakStatsXRows, 0, sizeof tweakStatsXRows);
    for (uint32_t k = 0; k < n; ++k) tweakStatsXRows[k] = XMLCfg_TweakStatsRowT{work[k]->name, work[k]->value};
    tweakStatsXRowCount = n;
    // Only the pointer array is released; the rows refer to the table's strings and not to it.
    wxmmFreeF(work, WXMM_COMMENT);
}
