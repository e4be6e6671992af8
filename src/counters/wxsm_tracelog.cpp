// The in-memory trace log: four categories, each a fixed ring of recent
// entries (0 generic, 1 memory manager, 2 statistics, 3 event log), and
// the rows of its pages.  An entry keeps up to ten arguments of its
// printf-style format, parsed here: in the immediate categories (0, 2)
// every argument becomes text at once, in the deferred ones (1, 3) the
// numbers are kept and formatted only when a page shows them.
//
// A writer fills its entry on its own stack and copies it into the ring
// under the category's mutex; a page copies an entry out under the same
// mutex, so it never meets one half written.  The rings live until the
// process ends: a writer that fetched the table just before the clean-up
// still writes into valid memory.
#include "wxsmctr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/xmlcfg.h"
#include "memmgr/wxmm.h"
#include "string/wxstr.h"
#include "threading/wxtd.h"
#include "utl/wxut.h"

namespace {

// Blocks kept until exit; the default context before the memory manager
// has made the lifetime one.
wxmmCtx *x_LifetimeCtx(void) { return pLifetimeCtx_wxmmg ? pLifetimeCtx_wxmmg : pDefaultCtx_wxmmg; }

constexpr uint32_t x_MaxArgs = 10;
constexpr uint32_t x_TextMax = 80;     // bytes kept of a string, format or argument text
constexpr uint32_t x_ConvMax = 24;     // a deferred number's conversion text

// What an argument slot holds; a counted text is kept as a string.
enum wxmlPargKind : uint32_t {
    x_KindChar = 1, x_KindInt = 2, x_KindFloat = 3, x_KindPointer = 4, x_KindString = 5, x_KindText = 7
};
// The log's categories, numbered as the pages show them.
enum wxmlCategory : uint32_t { wxmlCatGeneric = 0, wxmlCatMemory = 1, wxmlCatStatistics = 2, wxmlCatEventLog = 3 };
enum : uint32_t { x_ModNone = 0, x_ModH = 1, x_ModL = 2, x_ModLL = 3, x_ModLD = 4, x_ModZ = 5 };

struct wxmlPargT {
    uint32_t kind;              // wxmlPargKind: a string once turned into text
    uint32_t distance;          // 0 none, 1 far ('F'), 2 near ('N')
    uint32_t modifier;          // x_Mod* of a deferred number
    uint32_t base;              // 0 none, 1 decimal, 2 octal, 3 hexadecimal, 4 unsigned
    uint32_t stars;             // widths taken from the argument list (0 to 2)
    int32_t  star[2];
    union {
        int64_t i;
        double  d;
    } v;
    char     conv[x_ConvMax];   // the conversion of a deferred number
    uint32_t len;               // of text
    char     text[x_TextMax + 1];
};

struct wxmlEntryT {
    uint32_t seq;               // 0: never written
    uint32_t mainService;
    int64_t  time;
    uint32_t argc;
    wxmlPargT   arg[x_MaxArgs];
    char     fmt[x_TextMax + 1];  // category 0: the format with "%s" for each argument
};

struct wxmlCatLogT {
    uint32_t   deferred;
    wxmlCategory category;
    uint32_t   count;
    uint32_t   seq;             // last sequence number given out
    uint32_t   next;            // the slot the next entry takes
    wxmlEntryT  *entries;
    wxtdMutexT mutex;
};

struct x_LogT {
    wxmlCatLogT *cat[4];
};

std::atomic<x_LogT *> wxmlLogFile_x{nullptr};
std::atomic<x_LogT *> wxmlSavedCtx_x{nullptr};

const char *const MemLogCatNames_x[4] = {"Generic Trace Log", "Memory Manager Trace Log", "Statistics Trace Log",
                                         "Event Log Trace"};

x_LogT *x_Shown(void)
{
    x_LogT *t = wxmlLogFile_x.load(std::memory_order_acquire);
    return t ? t : wxmlSavedCtx_x.load(std::memory_order_acquire);
}

void x_KeepText(wxmlPargT *a, const char *s, size_t max)
{
    if (!s) s = "(null)";
    size_t n = strnlen(s, max < x_TextMax ? max : x_TextMax);
    memcpy(a->text, s, n);
    a->text[n] = '\0';
    a->len = static_cast<uint32_t>(n);
    a->kind = x_KindString;
}

// Bounded formatting: at most size - 1 characters and a terminator; the
// count written.
int wxmlFormat(char *buf, uint32_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = wxsmVsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

// A number turned into text with its conversion.
void x_FormatNumber(wxmlPargT *a, const char *conv, char *out, uint32_t size)
{
    const int s0 = a->star[0], s1 = a->star[1];
#define X_NUM(v)                                                                   \
    (a->stars == 0   ? wxmlFormat(out, size, conv, v)                               \
     : a->stars == 1 ? wxmlFormat(out, size, conv, s0, v)                           \
                     : wxmlFormat(out, size, conv, s0, s1, v))
    switch (a->kind) {
    case x_KindChar: X_NUM(static_cast<int>(a->v.i)); break;
    case x_KindFloat: X_NUM(a->v.d); break;
    case x_KindInt:
        switch (a->modifier) {
        case x_ModL: X_NUM(static_cast<long>(a->v.i)); break;
        case x_ModLL: X_NUM(static_cast<long long>(a->v.i)); break;
        case x_ModZ: X_NUM(static_cast<size_t>(a->v.i)); break;
        default: X_NUM(static_cast<int>(a->v.i)); break;
        }
        break;
    default: wxmlFormat(out, size, "%s", a->text); break;
    }
#undef X_NUM
}

void wxmlParseError(const char *fmt, const char *msg, long value)
{
    // Only program texts reach the scanner: a bad format is reported and
    // the rest of its arguments are not taken.
    fprintf(stderr, "fmt='%s'\n", fmt);
    fprintf(stderr, msg, value);
    fputc('\n', stderr);
}

// Captures the next argument of the list as the slot argc names, with its
// kind and conversion text, and advances argc; nothing once ten are
// captured.  Numbers of an immediate category (or with a conversion too
// long to keep) are made text at once.
void wxmlDefineParg(const wxmlCatLogT *cat, wxmlEntryT *e, uint32_t *argc, const char *conv, uint32_t kind,
                    uint32_t distance, uint32_t modifier, uint32_t base, uint32_t stars, va_list *ap)
{
    if (*argc >= x_MaxArgs) return;
    wxmlPargT *a = &e->arg[*argc];
    memset(a, 0, sizeof *a);
    a->distance = distance;
    a->base = base;
    a->stars = stars;
    for (uint32_t s = 0; s < stars; ++s) a->star[s] = va_arg(*ap, int);
    const size_t cl = strlen(conv);
    bool number = true;
    switch (kind) {
    case x_KindInt:
        a->kind = x_KindInt;
        a->modifier = modifier;
        if (modifier == x_ModLL) a->v.i = va_arg(*ap, long long);
        else if (modifier == x_ModL) a->v.i = va_arg(*ap, long);
        else if (modifier == x_ModZ) a->v.i = static_cast<int64_t>(va_arg(*ap, size_t));
        else a->v.i = va_arg(*ap, int);
        break;
    case x_KindChar:
        a->kind = x_KindChar;
        a->v.i = va_arg(*ap, int);
        break;
    case x_KindFloat:
        a->kind = x_KindFloat;
        a->v.d = modifier == x_ModLD ? static_cast<double>(va_arg(*ap, long double)) : va_arg(*ap, double);
        break;
    case x_KindPointer: {
        // A pointer is text at once in every category.
        void *ptr = va_arg(*ap, void *);
        char t[x_TextMax + 1];
        const int n = wxmlFormat(t, sizeof t, "%p", ptr);
        memcpy(a->text, t, static_cast<size_t>(n) + 1);
        a->len = static_cast<uint32_t>(n);
        a->kind = x_KindString;
        number = false;
        break;
    }
    case x_KindString: {
        const char *s = va_arg(*ap, const char *);
        // With a precision the bytes need not be terminated.
        int prec = -1;
        if (const char *dot = strchr(conv, '.')) prec = dot[1] == '*' ? a->star[stars - 1] : atoi(dot + 1);
        x_KeepText(a, s, prec >= 0 ? static_cast<size_t>(prec) : x_TextMax);
        number = false;
        break;
    }
    default: {   // a counted text
        const wxtx *t = va_arg(*ap, const wxtx *);
        if (!t || !t->ptr) {
            x_KeepText(a, "", 0);
        } else {
            const uint32_t n = t->len < x_TextMax ? t->len : x_TextMax;
            memcpy(a->text, t->ptr, n);
            a->text[n] = '\0';
            a->len = n;
            a->kind = x_KindString;
        }
        number = false;
        break;
    }
    }
    if (number) {
        if (!cat->deferred || cl >= x_ConvMax) {
            char t[x_TextMax + 1];
            x_FormatNumber(a, conv, t, x_TextMax);
            x_KeepText(a, t, x_TextMax);
        } else {
            memcpy(a->conv, conv, cl + 1);
        }
    }
    ++*argc;
}

// Scans fmt, taking one argument per conversion (at most ten); writes the
// rewritten format ("%s" per argument kept, backslash-n pairs dropped)
// into e->fmt.  Returns the arguments kept.
uint32_t wxmlParseFormat(const wxmlCatLogT *cat, wxmlEntryT *e, const char *fmt, va_list ap)
{
    va_list args;
    va_copy(args, ap);
    uint32_t argc = 0, w = 0;
    bool stopped = false;
    auto put = [&](const char *s, uint32_t n) {
        if (w + n > x_TextMax) return;
        memcpy(e->fmt + w, s, n);
        w += n;
    };
    for (const char *p = fmt; *p;) {
        if (*p == '\\') {
            if (p[1] == 'n') { p += 2; continue; }     // dropped
            if (p[1] == '\\') { put("\\", 1); p += 2; continue; }
            put("\\", 1);
            ++p;
            continue;
        }
        if (*p != '%') { put(p, 1); ++p; continue; }
        if (p[1] == '%') { put("%%", 2); p += 2; continue; }
        // %[digits$][flags][width][.precision][F|N][size]conversion
        ++p;
        char conv[x_TextMax + 1];
        uint32_t cl = 0;
        uint32_t stars = 0;
        uint32_t modifier = x_ModNone;
        conv[cl++] = '%';
        auto keep = [&](char c) { if (cl < x_TextMax) conv[cl++] = c; };
        const char *q = p;
        while (*q >= '0' && *q <= '9') ++q;
        if (*q == '$' && q != p) p = q + 1;  // positions make no sense here: dropped
        while (*p && strchr("-+ #0", *p)) keep(*p++);
        if (*p == '*') { ++stars; keep(*p++); }
        while (*p >= '0' && *p <= '9') keep(*p++);
        if (*p == '.') {
            keep(*p++);
            if (*p == '*') { ++stars; keep(*p++); }
            while (*p >= '0' && *p <= '9') keep(*p++);
        }
        uint32_t distance = 0;
        if (*p == 'F' || *p == 'N') {
            // Far and near addresses: a flag of old formats.
            if (p[1] && strchr("hlLIjzt", p[1])) distance = *p++ == 'F' ? 1 : 2;
        }
        if (*p == 'h') { keep(*p++); modifier = x_ModH; if (*p == 'h') keep(*p++); }
        else if (*p == 'l') { keep(*p++); modifier = x_ModL; if (*p == 'l') { keep(*p++); modifier = x_ModLL; } }
        else if (*p == 'L') { ++p; modifier = x_ModLD; }
        else if (*p == 'j' || *p == 'q') { ++p; keep('l'); keep('l'); modifier = x_ModLL; }
        else if (*p == 'z' || *p == 't') { keep(*p++); modifier = x_ModZ; }
        else if (*p == 'I') {
            ++p;
            if (p[0] == '6' && p[1] == '4') { p += 2; keep('l'); keep('l'); modifier = x_ModLL; }
            else if (p[0] == '3' && p[1] == '2') { p += 2; }
            else { keep('l'); keep('l'); modifier = x_ModLL; }
        }
        const char c = *p;
        if (!c) break;
        ++p;
        keep(c);
        conv[cl] = '\0';
        if (stopped || argc >= x_MaxArgs) continue;   // no argument, nothing written
        uint32_t kind = 0, base = 0;
        switch (c) {
        case 'd': case 'i': kind = x_KindInt; base = 1; break;
        case 'o': kind = x_KindInt; base = 2; break;
        case 'x': case 'X': kind = x_KindInt; base = 3; break;
        case 'u': kind = x_KindInt; base = 4; break;
        case 'c': case 'b': kind = x_KindChar; if (c == 'b') conv[cl - 1] = 'c'; break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': kind = x_KindFloat; break;
        case 'p': kind = x_KindPointer; break;
        case 's': kind = x_KindString; break;
        case 'T': kind = x_KindText; break;
        case 'n':
            // Never written through: the pointer is taken and dropped.
            (void)va_arg(args, void *);
            continue;
        default:
            wxmlParseError(fmt, "Unknown conversion:%ld", c);
            stopped = true;
            continue;
        }
        wxmlDefineParg(cat, e, &argc, conv, kind, distance, modifier, base, stars, &args);
        put("%s", 2);
    }
    e->fmt[w] = '\0';
    va_end(args);
    return argc;
}

int64_t x_Now(void)
{
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    return root ? std::atomic_ref<int64_t>(root->tNow).load(std::memory_order_relaxed) : wxdtGetTime();
}

wxmlCatLogT *x_NewCat(uint32_t category, uint32_t count)
{
    wxmlCatLogT *c = static_cast<wxmlCatLogT *>(
        wxmmMallocF(x_LifetimeCtx(), static_cast<int32_t>(sizeof(wxmlCatLogT)), &initValZero_wxmmg, WXMM_COMMENT));
    c->category = static_cast<wxmlCategory>(category);
    c->count = count;
    c->deferred = category == 1 || category == 3 ? 1 : 0;
    c->entries = static_cast<wxmlEntryT *>(wxmmMallocF(x_LifetimeCtx(), static_cast<int32_t>(sizeof(wxmlEntryT) * count),
                                                      &initValZero_wxmmg, WXMM_COMMENT));
    wxtdMutex_NewF(&c->mutex, WXMM_COMMENT);
    return c;
}

// Appends text with markup characters escaped; the position stays below size.
void x_Escaped(char *out, uint32_t size, uint32_t *pos, const char *s)
{
    for (; *s && *pos + 1 < size; ++s) {
        const char *rep = nullptr;
        switch (*s) {
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '&': rep = "&amp;"; break;
        case '"': rep = "&quot;"; break;
        case '\'': rep = "&#39;"; break;
        default: break;
        }
        if (!rep) {
            out[(*pos)++] = *s;
            continue;
        }
        const uint32_t n = static_cast<uint32_t>(strlen(rep));
        if (*pos + n >= size) break;
        memcpy(out + *pos, rep, n);
        *pos += n;
    }
    out[*pos] = '\0';
}

void x_Raw(char *out, uint32_t size, uint32_t *pos, const char *s)
{
    const uint32_t n = static_cast<uint32_t>(strlen(s));
    if (*pos + n >= size) return;
    memcpy(out + *pos, s, n + 1);
    *pos += n;
}

// The text of an argument as a page shows it.
void x_ArgText(wxmlPargT *a, char *out, uint32_t size)
{
    if (a->kind == x_KindString) wxsmSnprintf(out, size, "%s", a->text);
    else x_FormatNumber(a, a->conv, out, size);
}

void x_Row(const wxmlCatLogT *cat, uint32_t slot, wxmlEntryT *e, char *out, uint32_t size)
{
    uint32_t pos = 0;
    out[0] = '\0';
    char t[x_TextMax + 1];
    if (cat->category == wxmlCatGeneric) {
        char when[x_TextMax + 1];
        if (wxdtFormatTime(e->time, when, x_TextMax) <= 0) when[0] = '\0';
        char head[256];
        wxsmSnprintf(head, sizeof head, "<TR ALIGN=LEFT><TD ALIGN=RIGHT>%u</TD><TD ALIGN=RIGHT>%u</TD><TD>%s</TD><TD>%s</TD><TD>",
                     slot, e->seq, e->mainService ? "MAIN" : "OTHER", when);
        x_Raw(out, size, &pos, head);
        // The message: the format with each "%s" filled with its argument.
        char msg[1024];
        uint32_t m = 0, k = 0;
        for (const char *p = e->fmt; *p && m + 1 < sizeof msg; ++p) {
            if (p[0] == '%' && p[1] == 's' && k < e->argc) {
                x_ArgText(&e->arg[k++], t, sizeof t);
                for (const char *q = t; *q && m + 1 < sizeof msg; ++q) msg[m++] = *q;
                ++p;
            } else if (p[0] == '%' && p[1] == '%') {
                msg[m++] = '%';
                ++p;
            } else {
                msg[m++] = *p;
            }
        }
        msg[m] = '\0';
        x_Escaped(out, size, &pos, msg);
        x_Raw(out, size, &pos, "</TD></TR>");
        return;
    }
    // The memory manager's cells carry the text around the conversion
    // that the writer's format has: the length's "b", the addresses' "@0x".
    static const char *const memPrefix[9] = {"", "", "", "@0x", "@0x", "", "", "", ""};
    static const char *const memSuffix[9] = {"", "", "b", "", "", "", "", "", ""};
    // The statistics category always has its six columns.
    const uint32_t cells = cat->category == wxmlCatStatistics ? 6 : e->argc;
    x_Raw(out, size, &pos, "<TR ALIGN=LEFT>");
    for (uint32_t k = 0; k < cells; ++k) {
        if (k < e->argc) x_ArgText(&e->arg[k], t, sizeof t);
        else t[0] = '\0';
        x_Raw(out, size, &pos, "<TD>");
        if (t[0] && cat->category == wxmlCatMemory && k < 9) x_Raw(out, size, &pos, memPrefix[k]);
        if (t[0]) x_Escaped(out, size, &pos, t);
        else x_Raw(out, size, &pos, "&nbsp;");
        if (t[0] && cat->category == wxmlCatMemory && k < 9) x_Raw(out, size, &pos, memSuffix[k]);
        x_Raw(out, size, &pos, "</TD>");
    }
    x_Raw(out, size, &pos, "</TR>");
}

}  // namespace

uint32_t wxmlRowsFor(uint32_t setting)
{
    if (setting == 0) return 0;
    return setting >= 80 && setting <= 1024 ? setting : 80;
}

void wxmlInitWithConfig(void)
{
    if (wxmlLogFile_x.load(std::memory_order_acquire) || wxmlSavedCtx_x.load(std::memory_order_acquire)) return;
    const XMLCfg_MiscT *misc = globalCfg.internal ? globalCfg.internal->misc : nullptr;
    const uint32_t rows = wxmlRowsFor(misc ? misc->memLogRows : 0);
    if (!rows) return;
    x_LogT *t = static_cast<x_LogT *>(
        wxmmMallocF(x_LifetimeCtx(), static_cast<int32_t>(sizeof(x_LogT)), &initValZero_wxmmg, WXMM_COMMENT));
    for (uint32_t c = 0; c < 4; ++c) t->cat[c] = x_NewCat(c, rows);
    wxmlLogFile_x.store(t, std::memory_order_release);
}

void wxmlCleanUp(void)
{
    // The memory stays until exit: a writer may hold the table still.
    wxmlLogFile_x.store(nullptr, std::memory_order_release);
}

void wxmlSuspendLog(void)
{
    x_LogT *t = wxmlLogFile_x.exchange(nullptr, std::memory_order_acq_rel);
    if (t) wxmlSavedCtx_x.store(t, std::memory_order_release);
}

void wxmlResumeLog(void)
{
    x_LogT *t = wxmlSavedCtx_x.exchange(nullptr, std::memory_order_acq_rel);
    if (t) wxmlLogFile_x.store(t, std::memory_order_release);
}

uint32_t wxmlCategoryRows(uint32_t category)
{
    x_LogT *t = x_Shown();
    return t && category < 4 ? t->cat[category]->count : 0;
}

void wxmlMemLogInt(uint32_t category, const char *fmt, va_list ap)
{
    if (category > 3 || !fmt) return;
    x_LogT *t = wxmlLogFile_x.load(std::memory_order_acquire);
    if (!t) return;
    wxmlCatLogT *cat = t->cat[category];
    if (!cat || !cat->count) return;
    wxmlEntryT e;
    memset(&e, 0, sizeof e);
    e.mainService = wxtdThread_bInMainServiceThread() ? 1 : 0;
    e.time = x_Now();
    va_list copy;
    va_copy(copy, ap);
    e.argc = wxmlParseFormat(cat, &e, fmt, copy);
    va_end(copy);
    if (category != 0) e.fmt[0] = '\0';
    wxtdMutex_WaitForLockF(&cat->mutex, WXMM_COMMENT);
    const uint32_t slot = cat->next < cat->count ? cat->next : 0;
    cat->next = slot + 1 >= cat->count ? 0 : slot + 1;
    e.seq = ++cat->seq;
    cat->entries[slot] = e;
    wxtdMutex_UnlockF(&cat->mutex, WXMM_COMMENT);
}

void wxmlMemLog(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    wxmlMemLogInt(0, fmt, ap);
    va_end(ap);
}

void wxmlPrintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    wxmlMemLogInt(0, fmt, ap);
    va_end(ap);
}

void wxmlMemLogCat(uint32_t category, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    wxmlMemLogInt(category, fmt, ap);
    va_end(ap);
}

// ---------------------------------------------------------------------------
// Pages

const char *wxmlStatsGetCategoryName(uint32_t category) { return category < 4 ? MemLogCatNames_x[category] : "Unknown"; }

int32_t wxmlStatsGetCategoryUrlNum(const char *path, uint32_t len)
{
    static const char url[] = "/stats_log";
    const uint32_t n = sizeof url - 1;
    if (!path || len != n + 1 || memcmp(path, url, n) != 0) return -1;
    const char c = path[n];
    return c >= '0' && c <= '3' ? c - '0' : -1;
}

void wxmlStatsFormatInit(wxmlStatsFormatT *f, uint32_t category)
{
    if (!f) return;
    memset(f, 0, sizeof *f);
    f->magic = 0x87654321;
    f->category = category;
    x_LogT *t = x_Shown();
    if (!t || category > 3) return;
    wxmlCatLogT *cat = t->cat[category];
    wxtdMutex_WaitForLockF(&cat->mutex, WXMM_COMMENT);
    const uint32_t n = cat->next;
    wxtdMutex_UnlockF(&cat->mutex, WXMM_COMMENT);
    f->stop = n;
    f->current = n == 0 ? cat->count - 1 : n - 1;
}

int wxmlStatsFormatOutput(wxmlStatsFormatT *f, char *out, uint32_t size)
{
    if (!f || f->magic != 0x87654321 || !out || size == 0) return 1;
    x_LogT *t = x_Shown();
    if (!t || f->category > 3 || f->current == f->stop) return 1;
    wxmlCatLogT *cat = t->cat[f->category];
    wxmlEntryT e;
    wxtdMutex_WaitForLockF(&cat->mutex, WXMM_COMMENT);
    e = cat->entries[f->current];
    wxtdMutex_UnlockF(&cat->mutex, WXMM_COMMENT);
    if (e.seq == 0) return 1;
    const uint32_t slot = f->current;
    f->current = f->current == 0 ? cat->count - 1 : f->current - 1;
    x_Row(cat, slot, &e, out, size);
    return 0;
}

void wxmlStatsFormatComplete(wxmlStatsFormatT *f)
{
    if (f) f->magic = 0;
}
