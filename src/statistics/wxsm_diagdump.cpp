// Debugging aids of the statistics manager: the structure dumps (one
// indented block of text lines per kind of statistics structure, nested
// for the structures a block holds) into a caller's stream or appended to
// "wxsm.dat" of the logs directory; the group-header trace of the list
// layout; and the event-log dump of every numeric statistic.
//
// The dump file is only ever written inside the logs directory: without
// one, or with one too long for the whole name, the dump is refused.  It
// is created 0600 and never opened through a link.  The structure dumps
// share a process-wide indentation and nesting counters and are meant for
// one caller at a time.
#include "wxsm.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "config/xmlcfg.h"
#include "logging/wxlg.h"
#include "utl/wxut.h"

// Prints statistics structures as indented text and reports numeric values to the event log. A
// structure dump runs its lines between x_Begin and x_End, and hands its own stream to the dumps
// of nested structures, so one outer call with a null stream opens the file once and the nested
// blocks land in it. wxsmDumpIndent carries the depth between those calls, so an x_Begin that
// succeeded must be matched by an x_End. wxsmDumpStatsEventLog uses none of this: it goes from
// group definitions to context copies to rows and reports through wxlgReport_Inform.
int32_t wxsmDumpIndent = 0;

namespace {

// Nesting depths, not running numbers: a dump prints its count in the title, raises it for the
// blocks inside and lowers it before closing. The statistics of one vector therefore all show the
// same number.
int32_t x_NumCnt = 0, x_AdvCnt = 0, x_VecCnt = 0, x_RingCnt = 0;

// Tied to the 512-byte name buffer in x_Begin: wxsmBuildFileName gets a bare pointer and relies on
// this limit alone to stay inside it, so the two must change together.
constexpr uint32_t x_NameMax = 511;

// Returns null on any failure. The mode applies just when the file is created; an existing file
// keeps its own. O_APPEND adds the dump to what is there, and O_CLOEXEC keeps the descriptor out
// of programs the process executes.
FILE *x_OpenDump(const char *path)
{
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE *fp = fdopen(fd, "a");
    // Until fdopen succeeds the descriptor has no other owner and must be closed here; afterwards
    // fclose in x_End closes it along with the stream.
    if (!fp) close(fd);
    return fp;
}

// The frame of every block: the stream (the dump file when none is
// given, with its separator line), the indentation and the closing line.
struct x_FrameT {
    FILE *fp;
    // Set to 1 when x_Begin opened the stream itself. A caller's stream stays open, which nested
    // blocks depend on, since their parent goes on writing to it.
    int   own;
    // The width is copied at the start, so lines written after a nested block still line up with
    // this block. It is used with "%*c" and a space: a width of 4 prints four blanks.
    int   w;
};

// On false nothing is left open and the indentation is unchanged, so the caller must return
// without calling x_End. On true the outermost block gets width 2, a block inside it 4, and so on.
bool x_Begin(x_FrameT *f, FILE *fp)
{
    f->own = 0;
    if (!fp) {
        char name[512];
        if (!wxsmBuildFileName(name)) return false;
        fp = x_OpenDump(name);
        if (!fp) return false;
        f->own = 1;
        fputs("=============================================\n", fp);
    }
    f->fp = fp;
    wxsmDumpIndent += 2;
    f->w = wxsmDumpIndent;
    return true;
}

// The result depends on who owns the stream: for a caller's stream it is the character count of
// the closing line, for the dump file it is fclose's result, 0 on success. Negative means failure
// in both cases.
int x_End(x_FrameT *f)
{
    int r = fprintf(f->fp, "%*c----------------------------\n", f->w, ' ');
    wxsmDumpIndent -= 2;
    if (f->own) r = fclose(f->fp);
    return r;
}

// A time's number line, then its text without a line feed when it is set.
void x_Time(x_FrameT *f, const char *name, int64_t t)
{
    fprintf(f->fp, "%*c%s:%d\n", f->w, ' ', name, static_cast<int32_t>(t));
    if (!t) return;
    char text[128];
    if (wxdtFormatTime(t, text, sizeof text) <= 0) text[0] = '\0';
    fprintf(f->fp, "%*c%s:%s", f->w, ' ', name, text);
}

// Refuses null, an empty length and the all-ones pointer, which is not an address to read from.
// Callers print with an explicit length, so the text needs no terminating zero.
bool x_Shown(const char *p, uint64_t len) { return p && len && p != reinterpret_cast<const char *>(~uintptr_t{0}); }

struct x_FlagNameT {
    uint32_t    bit;
    const char *name;
};
// A bit without an entry, such as 0x10000, gets no name in the dump and shows up just in the whole
// word that x_FlagBlock prints last.
const x_FlagNameT x_DefFlags[] = {
    {0x1, "WXSM_DEF_FLAG_AGGREGATE"},   {0x2, "WXSM_DEF_FLAG_TIMED"},       {0x4, "WXSM_DEF_FLAG_RECENT"},
    {0x8, "WXSM_DEF_FLAG_RPS"},         {0x10, "WXSM_DEF_FLAG_DATETIME"},   {0x20, "WXSM_DEF_FLAG_SPARE"},
    {0x40, "WXSM_DEF_FLAG_HIDDEN"},     {0x80, "WXSM_DEF_FLAG_SIMPLE"},     {0x100, "WXSM_DEF_FLAG_NOFIRST"},
    {0x200, "WXSM_DEF_FLAG_NOLAST"},    {0x400, "WXSM_DEF_FLAG_MSGBYREF"},  {0x800, "WXSM_DEF_FLAG_IFACTIVE"},
    {0x1000, "WXSM_DEF_FLAG_HIWATER"},  {0x2000, "WXSM_DEF_FLAG_LOWATER"},  {0x4000, "WXSM_DEF_FLAG_SUMMATE"},
    {0x8000, "WXSM_DEF_FLAG_TIMESTAMP"}, {0x20000, "WXSM_DEF_FLAG_NORESET"}, {0x40000, "WXSM_DEF_FLAG_ALIGNLEFT"},
    {0x80000, "WXSM_DEF_FLAG_PUBLISHED"}, {0x100000, "WXSM_DEF_FLAG_NSEC"}, {0x200000, "WXSM_DEF_FLAG_NSEC"},
    {0x400000, "WXSM_DEF_FLAG_SUMMARIZE"}, {0x1000000, "WXSM_DEF_FLAG_VERTICAL"},
    {0x2000000, "WXSM_DEF_FLAG_NOROOTDSP"}, {0x4000000, "WXSM_DEF_FLAG_PERSIST"},
    {0x8000000, "WXSM_DEF_FLAG_GENERIC"}, {0x10000000, "WXSM_DEF_FLAG_DERIVED"},
    {0x20000000, "WXSM_DEF_FLAG_DYNAMIC"}, {0x40000000, "WXSM_DEF_FLAG_INTERNAL"},
};
const x_FlagNameT x_OptFlags[] = {
    {0x2, "WXSM_OPT_FLAG_NOTIFIED"}, {0x4, "WXSM_OPT_FLAG_REENTRANT"}, {0x8, "WXSM_OPT_FLAG_SYNCED"},
    {0x10, "WXSM_OPT_FLAG_CONTEXT"}};

// Opens a nested block of its own, one step further in than the structure the word belongs to. A
// zero word prints the "none" name in place of the list.
void x_FlagBlock(FILE *fp, uint32_t word, const char *title, const char *none, const char *whole,
                 const x_FlagNameT *names, size_t count)
{
    x_FrameT f;
    if (!x_Begin(&f, fp)) return;
    fprintf(f.fp, "%*c---------- %s[%d] ----------\n", f.w, ' ', title, 0);
    if (!word) {
        fprintf(f.fp, "%*c%s(0x%x)\n", f.w, ' ', none, 0u);
    } else {
        // The names follow one another on a single line, and the whole word ends it. For flags 0x6
        // that is WXSM_DEF_FLAG_TIMED(0x2), WXSM_DEF_FLAG_RECENT(0x4), then Flags:0x6.
        for (size_t i = 0; i < count; ++i)
            if (word & names[i].bit) fprintf(f.fp, "%*c%s(0x%x)", f.w, ' ', names[i].name, names[i].bit);
        fprintf(f.fp, "%*c%s:0x%x\n", f.w, ' ', whole, word);
    }
    (void)x_End(&f);
}

// Shared body of wxsmDumpWXSB and wxsmDumpWXSN, which differ in the title and the label of the
// buffer line. Returns -1 for a null structure or a refused dump file, otherwise what x_End
// returns.
int x_Text(FILE *fp, GTextT *t, const char *kind, const char *bufferLine)
{
    x_FrameT f;
    // The null test has to come first: x_Begin opens the file and raises the indentation, and
    // returning after that without x_End would leave both behind. The other dumps keep the same
    // order.
    if (!t || !x_Begin(&f, fp)) return -1;
    fprintf(f.fp, "%*c---------- %s[%d] ----------\n", f.w, ' ', kind, 0);
    fprintf(f.fp, "%*csizeof(GTextT):%d\n", f.w, ' ', static_cast<int>(sizeof(GTextT)));
    fprintf(f.fp, "%*c@pText:%p\n", f.w, ' ', static_cast<void *>(t));
    fprintf(f.fp, "%*cpGrpHdr:%p\n", f.w, ' ', static_cast<void *>(t->pGrpHdr));
    fprintf(f.fp, "%*cDescrip:%p\n", f.w, ' ', static_cast<const void *>(t->Descrip));
    if (t->Descrip) fprintf(f.fp, "%*cDescrip:'%s'\n", f.w, ' ', t->Descrip);
    fprintf(f.fp, "%*c%s:%p\n", f.w, ' ', bufferLine, static_cast<void *>(t->Buffer));
    if (x_Shown(t->Buffer, t->nBufferLen))
        fprintf(f.fp, "%*cBuffer:'%.*s'\n", f.w, ' ', static_cast<int>(t->nBufferLen), t->Buffer);
    fprintf(f.fp, "%*cnBufferSize:%d\n", f.w, ' ', static_cast<int>(t->nBufferSize));
    fprintf(f.fp, "%*cOperations:0x%x\n", f.w, ' ', t->Operations);
    wxsmDumpOperations(f.fp, t->Operations);
    fprintf(f.fp, "%*cwxsb_clbk:%p\n", f.w, ' ', reinterpret_cast<void *>(t->wxsb_clbk));
    return x_End(&f);
}
}  // namespace

// Writes the path into buf, which must hold at least 511 bytes, and returns 1 when it is complete.
// On 0 the buffer can still hold text, for instance "/wxsm.dat" when there is no logs directory,
// so callers must go by the result and not by the contents.
int wxsmBuildFileName(char *buf)
{
    if (!buf) return 0;
    const char *logs = Env_GetQuenvarLogsDir();
    uint32_t p = 0;
    buf[0] = '\0';
    // The scan is bounded: an overlong directory stops at 512, which fails the range test below
    // and counts as no directory.
    const size_t n = logs ? strnlen(logs, x_NameMax + 1) : 0;
    const bool haveDir = n > 0 && n < x_NameMax;
    if (haveDir) {
        memcpy(buf, logs, n);
        p = static_cast<uint32_t>(n);
        buf[p] = '\0';
    }
    if (p + 1 < x_NameMax) {
        buf[p++] = '/';
        buf[p] = '\0';
    }
    bool named = false;
    // The longest directory that fits has 501 characters: the slash makes p 502, 502 + 8 is below
    // 511, and the terminating zero lands at index 510. With 502 characters the name is left off
    // and the result is 0.
    if (p + 8 < x_NameMax) {
        memcpy(buf + p, "wxsm.dat", 9);
        p += 8;
        named = true;
    }
    // The dump goes into the logs directory or nowhere: never a file of
    // the root directory, never the directory's own path.
    return haveDir && named ? 1 : 0;
}

void wxsmDumpFlags(FILE *fp, uint32_t flags)
{
    x_FlagBlock(fp, flags, "Flags", "WXSM_DEF_FLAG_NONE", "Flags", x_DefFlags, std::size(x_DefFlags));
}

void wxsmDumpOperations(FILE *fp, uint32_t ops)
{
    x_FlagBlock(fp, ops, "Operations", "WXSM_OPT_FLAG_NONE", "Operations", x_OptFlags, std::size(x_OptFlags));
}

void wxsmDumpWXSM(FILE *fp, GStatsT *s)
{
    x_FrameT f;
    if (!s || !x_Begin(&f, fp)) return;
    fprintf(f.fp, "%*c---------- WXSM[%d] ----------\n", f.w, ' ', x_NumCnt);
    ++x_NumCnt;
    fprintf(f.fp, "%*csizeof(GStatsT):%d\n", f.w, ' ', static_cast<int>(sizeof(GStatsT)));
    fprintf(f.fp, "%*c@GStatsT:%p\n", f.w, ' ', static_cast<void *>(s));
    fprintf(f.fp, "%*ccurSinceStart:%lld\n", f.w, ' ', static_cast<long long>(wxsmStatGet(s->curSinceStart)));
    fprintf(f.fp, "%*ccurSinceReset:%lld\n", f.w, ' ', static_cast<long long>(wxsmStatGet(s->curSinceReset)));
    fprintf(f.fp, "%*cnumStartup:%lld\n", f.w, ' ', static_cast<long long>(wxsmStatGet(s->numStartup)));
    fprintf(f.fp, "%*cDescrip:%p\n", f.w, ' ', static_cast<const void *>(s->Descrip));
    if (s->Descrip) fprintf(f.fp, "%*cDescrip:'%s'\n", f.w, ' ', s->Descrip);
    fprintf(f.fp, "%*cFlags:0x%x\n", f.w, ' ', s->Flags);
    wxsmDumpFlags(f.fp, s->Flags);
    fprintf(f.fp, "%*cOperations:0x%x\n", f.w, ' ', s->Operations);
    wxsmDumpOperations(f.fp, s->Operations);
    fprintf(f.fp, "%*cpQevState:%p\n", f.w, ' ', s->pQevState);
    fprintf(f.fp, "%*cpStatName:%p\n", f.w, ' ', static_cast<const void *>(s->pStatName));
    if (s->pStatName) fprintf(f.fp, "%*cpStatName:%s\n", f.w, ' ', s->pStatName);
    fprintf(f.fp, "%*cpGrpHdr:%p\n", f.w, ' ', static_cast<void *>(s->pGrpHdr));
    fprintf(f.fp, "%*cpAstat:%p\n", f.w, ' ', static_cast<void *>(s->pAstat));
    // Nested blocks get f.fp, not fp: fp may be null here, and passing it on would open the dump
    // file a second time.
    if (s->pAstat) wxsmDumpAdvanced(f.fp, s->pAstat);
    --x_NumCnt;
    (void)x_End(&f);
}

void wxsmDumpAdvanced(FILE *fp, AStatsT *a)
{
    x_FrameT f;
    if (!a || !x_Begin(&f, fp)) return;
    fprintf(f.fp, "%*c---------- WXSM[%d] ----------\n", f.w, ' ', x_AdvCnt);
    ++x_AdvCnt;
    fprintf(f.fp, "%*csizeof(AStatsT):%d\n", f.w, ' ', static_cast<int>(sizeof(AStatsT)));
    fprintf(f.fp, "%*c@AStatsT:%p\n", f.w, ' ', static_cast<void *>(a));
    // Derived, Parent and Timed are printed as addresses and not followed, so links between
    // statistics cannot make the dump recurse.
    fprintf(f.fp, "%*cDerived:%p\n", f.w, ' ', static_cast<void *>(a->Derived));
    fprintf(f.fp, "%*cParent:%p\n", f.w, ' ', static_cast<void *>(a->Parent));
    fprintf(f.fp, "%*cTimed:%p\n", f.w, ' ', static_cast<void *>(a->Timed));
    fprintf(f.fp, "%*cwxsa_clbk:%p\n", f.w, ' ', reinterpret_cast<void *>(a->wxsa_clbk));
    fprintf(f.fp, "%*cnumLastReset:%lld\n", f.w, ' ', static_cast<long long>(wxsmStatGet(a->numLastReset)));
    fprintf(f.fp, "%*cmavValue:%lld\n", f.w, ' ', static_cast<long long>(wxsmStatGet(a->mavValue)));
    x_Time(&f, "tadSinceStart", a->tadSinceStart);
    x_Time(&f, "tadSinceReset", a->tadSinceReset);
    x_Time(&f, "tadStartup", a->tadStartup);
    --x_AdvCnt;
    (void)x_End(&f);
}

int wxsmDumpWXSV(FILE *fp, VStatsT *v)
{
    x_FrameT f;
    if (!v || !x_Begin(&f, fp)) return -1;
    fprintf(f.fp, "%*c---------- WXSV[%d] ----------\n", f.w, ' ', x_VecCnt);
    ++x_VecCnt;
    fprintf(f.fp, "%*csizeof(VStatsT):%d\n", f.w, ' ', static_cast<int>(sizeof(VStatsT)));
    fprintf(f.fp, "%*c@VStatsT:%p\n", f.w, ' ', static_cast<void *>(v));
    fprintf(f.fp, "%*ceMagic:0x%x\n", f.w, ' ', v->eMagic);
    fprintf(f.fp, "%*cnCount:%d\n", f.w, ' ', v->nCount);
    fprintf(f.fp, "%*cpStats:%p\n", f.w, ' ', static_cast<void *>(v->pStats));
    // A null array or a count of zero or less gives no nested blocks; the block itself is still
    // completed.
    for (int32_t i = 0; v->pStats && i < v->nCount; ++i) wxsmDumpWXSM(f.fp, &v->pStats[i]);
    fprintf(f.fp, "%*cnPrefixLen:%d\n", f.w, ' ', v->nPrefixLen);
    fprintf(f.fp, "%*cpPrefix:%p\n", f.w, ' ', static_cast<const void *>(v->pPrefix));
    if (v->pPrefix) fprintf(f.fp, "%*cpPrefix:'%s'\n", f.w, ' ', v->pPrefix);
    fprintf(f.fp, "%*cwxsa_clbk:%p\n", f.w, ' ', reinterpret_cast<void *>(v->wxsa_clbk));
    --x_VecCnt;
    return x_End(&f);
}

void wxsmDumpMSG(FILE *fp, wxsmCircQMsgT *m)
{
    x_FrameT f;
    if (!m || !x_Begin(&f, fp)) return;
    fprintf(f.fp, "%*c---------- MSG[%d] ----------\n", f.w, ' ', 0);
    fprintf(f.fp, "%*csizeof(wxsmCircQMsgT):%d\n", f.w, ' ', 80);
    fprintf(f.fp, "%*c@pMsg:%p\n", f.w, ' ', static_cast<void *>(m));
    x_Time(&f, "nMsgDat", m->nMsgDat);
    fprintf(f.fp, "%*cnMsgNum:%d\n", f.w, ' ', m->nMsgNum);
    fprintf(f.fp, "%*cnBufLen:%d\n", f.w, ' ', m->nBufLen);
    fprintf(f.fp, "%*cpBuf:%p\n", f.w, ' ', static_cast<void *>(m->pBuf));
    // A negative length is turned into 0 because printf treats a negative precision as none at all
    // and would read on to a terminating zero.
    if (m->pBuf) fprintf(f.fp, "%*cpBuf:'%.*s'\n", f.w, ' ', m->nBufLen > 0 ? m->nBufLen : 0, m->pBuf);
    fprintf(f.fp, "%*cpQevState:%p\n", f.w, ' ', m->pQevState);
    fprintf(f.fp, "%*cpCircQ:%p\n", f.w, ' ', static_cast<void *>(m->pCircQ));
    (void)x_End(&f);
}

int wxsmDumpWXSQ(FILE *fp, wxsmCircQT *q)
{
    x_FrameT f;
    if (!q || !x_Begin(&f, fp)) return -1;
    fprintf(f.fp, "%*c---------- WXSQ[%d] ----------\n", f.w, ' ', x_RingCnt);
    ++x_RingCnt;
    fprintf(f.fp, "%*csizeof(wxsmCircQT):%d\n", f.w, ' ', static_cast<int>(sizeof(wxsmCircQT)));
    fprintf(f.fp, "%*c@pCircQ:%p\n", f.w, ' ', static_cast<void *>(q));
    fprintf(f.fp, "%*ceMagic:0x%x\n", f.w, ' ', q->eMagic);
    fprintf(f.fp, "%*cFlags:0x%x\n", f.w, ' ', q->Flags);
    wxsmDumpFlags(f.fp, q->Flags);
    fprintf(f.fp, "%*cnCount:%d\n", f.w, ' ', static_cast<int>(q->nCount));
    fprintf(f.fp, "%*cnSize:%d\n", f.w, ' ', static_cast<int>(q->nSize));
    fprintf(f.fp, "%*cnIndex:%d\n", f.w, ' ', static_cast<int>(q->nIndex));
    fprintf(f.fp, "%*cnMsgNo:%d\n", f.w, ' ', static_cast<int>(q->nMsgNo));
    fprintf(f.fp, "%*cpDescrip:%p\n", f.w, ' ', static_cast<const void *>(q->pDescrip));
    if (q->pDescrip) fprintf(f.fp, "%*cpDescrip:'%s'\n", f.w, ' ', q->pDescrip);
    fprintf(f.fp, "%*cpMsgRunTime:%p\n", f.w, ' ', static_cast<void *>(q->pMsgRunTime));
    // Entries appear in storage order from slot 0, not in ring order from nIndex, and nCount
    // bounds both this array and the startup one.
    for (uint32_t i = 0; q->pMsgRunTime && i < q->nCount; ++i) wxsmDumpMSG(f.fp, &q->pMsgRunTime[i]);
    fprintf(f.fp, "%*cpMsgStartup:%p\n", f.w, ' ', static_cast<void *>(q->pMsgStartup));
    for (uint32_t i = 0; q->pMsgStartup && i < q->nCount; ++i) wxsmDumpMSG(f.fp, &q->pMsgStartup[i]);
    fprintf(f.fp, "%*cwxsq_clbk:%p\n", f.w, ' ', reinterpret_cast<void *>(q->wxsq_clbk));
    --x_RingCnt;
    return x_End(&f);
}

// Prints the address alone and does not read through it, so a null context is accepted, unlike in
// the other dumps.
int wxsmDumpWXSC(FILE *fp, void *ctx)
{
    x_FrameT f;
    if (!x_Begin(&f, fp)) return -1;
    fprintf(f.fp, "%*c---------- WXSC[%d] ----------\n", f.w, ' ', 0);
    fprintf(f.fp, "%*cpCtx:%p\n", f.w, ' ', ctx);
    return x_End(&f);
}

int wxsmDumpWXSB(FILE *fp, GTextT *t) { return x_Text(fp, t, "WXSB", "Buffer"); }
int wxsmDumpWXSN(FILE *fp, GTextT *t) { return x_Text(fp, t, "WXSN", "Buffer_dsc"); }

int wxsmDumpHDR(FILE *fp, wxsmGrpHdrT *h)
{
    x_FrameT f;
    if (!h || !x_Begin(&f, fp)) return -1;
    fprintf(f.fp, "%*c---------- HDR[%d] ----------\n", f.w, ' ', 0);
    fprintf(f.fp, "%*csizeof(wxsmGrpHdrT):%d\n", f.w, ' ', static_cast<int>(sizeof(wxsmGrpHdrT)));
    fprintf(f.fp, "%*c@pHdr:%p\n", f.w, ' ', static_cast<void *>(h));
    fprintf(f.fp, "%*cCtxp:%p\n", f.w, ' ', static_cast<void *>(wxsmCtxNext(h)));
    const struct {
        const char    *name;
        const wxsmTxT *t;
    } texts[] = {{"GrpName", &h->GrpName}, {"Descrip", &h->Descrip}, {"Explain", &h->Explain}};
    for (const auto &t : texts) {
        fprintf(f.fp, "%*c%s:%p\n", f.w, ' ', t.name, static_cast<const void *>(t.t->ptr));
        if (x_Shown(t.t->ptr, t.t->len))
            fprintf(f.fp, "%*c%s:'%.*s'\n", f.w, ' ', t.name, static_cast<int>(t.t->len), t.t->ptr);
    }
    fprintf(f.fp, "%*cClientCtx:%p\n", f.w, ' ', h->ClientCtx);
    fprintf(f.fp, "%*cpQevGrpType:%p\n", f.w, ' ', h->pQevGrpType);
    fprintf(f.fp, "%*cpQevCtxType:%p\n", f.w, ' ', h->pQevCtxType);
    fprintf(f.fp, "%*cReferenced:%d\n", f.w, ' ', h->Referenced);
    fprintf(f.fp, "%*cFlags:0x%x\n", f.w, ' ', h->Flags);
    fprintf(f.fp, "%*cNelem:%d\n", f.w, ' ', static_cast<int>(h->Nelem));
    fprintf(f.fp, "%*cSelem:%d\n", f.w, ' ', static_cast<int>(h->Selem));
    fprintf(f.fp, "%*cnCtxIndex:%d\n", f.w, ' ', static_cast<int>(h->nCtxIndex));
    fprintf(f.fp, "%*cnCtxCount:%d\n", f.w, ' ', h->nCtxCount);
    fprintf(f.fp, "%*cnCtxRowIndex:%d\n", f.w, ' ', static_cast<int>(h->nCtxRowIndex));
    fprintf(f.fp, "%*ceGrpType:%d\n", f.w, ' ', static_cast<int>(h->eGrpType));
    fprintf(f.fp, "%*cnXmlIndex:%d\n", f.w, ' ', h->nXmlIndex);
    return x_End(&f);
}

// The first three arguments are just logged; the walk starts at pRootHdr and follows the context
// links. The links are read between wxsmWalkBegin and wxsmWalkEnd, so a return added inside the
// loop would skip the closing call.
void wxsmDumpGroupHdr(void *ctx, void *pGroupName, wxsmGrpHdrT *pGroupHdr, wxsmGrpHdrT *pRootHdr)
{
    wxmlPrintf("Dumping ctx 0x%p pGroupName 0x%p pGroupHdr 0x%p pRootHdr 0x%p", ctx, pGroupName,
               static_cast<void *>(pGroupHdr), static_cast<void *>(pRootHdr));
    wxsmWalkBegin();
    for (wxsmGrpHdrT *h = pRootHdr; h; h = wxsmCtxNext(h))
        wxmlPrintf("Group 0x%p next 0x%p", static_cast<void *>(h), static_cast<void *>(wxsmCtxNext(h)));
    wxsmWalkEnd();
}

// ---------------------------------------------------------------------------
// The event-log dump

namespace {

// These are the kinds whose entries the event-log dump reads as GStatsT; entries of other kinds
// must be skipped before the cast.
bool x_Numeric(uint32_t kind) { return kind == wxsmKindWXSM || kind == wxsmKindWXSR || kind == wxsmKindWXSS; }

const char *x_Desc(const wxsmEntryDefT &e) { return wxsmDescTable[e.descDsc].ptr ? wxsmDescTable[e.descDsc].ptr : ""; }

// The group's first row: inline, GenericStats' block or the row array.
char *x_FirstRow(wxsmRootBlkT *root, const wxsmGroupDefT *d)
{
    // The generic block and the row array can be null, which the caller treats as a group with
    // nothing to report.
    if (d->layout == wxsmKindWXSG) return reinterpret_cast<char *>(root->pGenericStats);
    if (d->layout == wxsmKindWXSH) return reinterpret_cast<char *>(root) + d->rootOffset;
    return static_cast<char *>(root->pRowArray[d->slot]);
}

// The row must start with its group header, and text must have room for 64 bytes, the size the
// display function is told.
void x_DumpRow(const wxsmGroupDefT *d, const char *grpName, char *row, uint32_t pos, char *text)
{
    const wxsmGrpHdrT *h = reinterpret_cast<const wxsmGrpHdrT *>(row);
    for (uint32_t i = 0; i < d->entryCount; ++i) {
        const wxsmEntryDefT &e = wxsmEntryDefs[d->firstEntry + i];
        if (!x_Numeric(e.kind)) continue;
        GStatsT *s = reinterpret_cast<GStatsT *>(row + e.offset);
        // The statistic's display function, as the pages show it.
        if (wxsm_clbk fn = wxsmDisplayClbk(e.member)) {
            // Numbers the row across the context copies: index 2 with 5 rows per copy and row
            // index 3 gives 13. The log entry itself carries pos, the row within its copy.
            const uint32_t across = h->nCtxIndex * h->Nelem + h->nCtxRowIndex;
            int n = fn(d->number, text, 64, across, s);
            // Only what the function wrote: its length, within its buffer.
            if (n < 0) n = 0;
            // A returned length of 80 becomes 63, so the terminating zero goes into the last of
            // the 64 bytes.
            if (n > 63) n = 63;
            text[n] = '\0';
            wxlgReport_Inform(9401, wxlgModStats, wxlgSevDebug, grpName, pos, x_Desc(e), n, text);
        } else {
            wxlgReport_Inform(9402, wxlgModStats, wxlgSevDebug, grpName, pos, x_Desc(e),
                              static_cast<long long>(wxsmStatGet(s->curSinceReset)));
        }
    }
}
}  // namespace

void wxsmDumpStatsEventLog(void)
{
    XMLCfg_EventLogT *el = globalCfg.eventLog;
    wxsmRootBlkT *root = wxsmRootBlk_p.load(std::memory_order_acquire);
    if (!el || !root) return;
    std::atomic_ref<uint32_t> ecid(el->ecid);
    const uint32_t saved = ecid.load(std::memory_order_relaxed);
    // The event log's ecid is 0 for the whole dump, also for anyone else reading it meanwhile. The
    // code from here to the restore at the end has no return, and one added in between would leave
    // it at 0.
    ecid.store(0, std::memory_order_relaxed);
    wxlgReport_Inform(9400, wxlgModStats, wxlgSevDebug, "Begin");

    // Generic statistics are reported under their own names at position 0 and as plain numbers,
    // without a display function. The other groups are reported under the group's name.
    const wxsmGroupDefT *g0 = wxsmGroupDef(wxsmGrp_GenericStats);
    if (g0 && root->pGenericStats) {
        char *row = reinterpret_cast<char *>(root->pGenericStats);
        for (uint32_t i = 0; i < g0->entryCount; ++i) {
            const wxsmEntryDefT &e = wxsmEntryDefs[g0->firstEntry + i];
            if (!x_Numeric(e.kind)) continue;
            const GStatsT *s = reinterpret_cast<const GStatsT *>(row + e.offset);
            const char *name = wxsmDescTable[e.nameDsc].ptr ? wxsmDescTable[e.nameDsc].ptr : "";
            wxlgReport_Inform(9402, wxlgModStats, wxlgSevDebug, name, 0u, x_Desc(e),
                              static_cast<long long>(wxsmStatGet(s->curSinceReset)));
        }
    }

    char text[512];
    memset(text, 0, sizeof text);
    for (uint32_t g = 1; g < wxsmGroupCount; ++g) {
        const wxsmGroupDefT *d = wxsmGroupDef(g);
        if (!d) continue;
        bool numeric = false;
        for (uint32_t i = 0; i < d->entryCount && !numeric; ++i) numeric = x_Numeric(wxsmEntryDefs[d->firstEntry + i].kind);
        if (!numeric) continue;
        // Groups of the wxsmKindWXSD layout are asked for their row count through cnt, others have
        // it fixed in the definition. A missing cnt counts as 0 rows and the group is skipped.
        const uint32_t n = d->layout == wxsmKindWXSD ? (d->cnt ? d->cnt(g) : 0) : d->inlineRows;
        char *first = x_FirstRow(root, d);
        if (!first || n == 0) continue;
        const char *grpName = wxsmGetGroupGrpName(g);
        const uint32_t selem = reinterpret_cast<wxsmGrpHdrT *>(first)->Selem;
        wxsmWalkBegin();
        for (wxsmGrpHdrT *copy = reinterpret_cast<wxsmGrpHdrT *>(first); copy; copy = wxsmCtxNext(copy)) {
            // A copy holds the rows it was made with: never more are read.
            if (copy->Selem != selem || selem != d->rowSize) continue;
            // With 10 rows defined and a copy made with 4, rows 0 to 3 are read.
            const uint32_t rows = n < copy->Nelem ? n : copy->Nelem;
            for (uint32_t r = 0; r < rows; ++r)
                x_DumpRow(d, grpName, reinterpret_cast<char *>(copy) + static_cast<size_t>(r) * selem, r, text);
        }
        wxsmWalkEnd();
    }

    // Reported before ecid is restored, so the "Begin" and "Complete" entries are written under
    // the same value as the rows between them.
    wxlgReport_Inform(9400, wxlgModStats, wxlgSevDebug, "Complete");
    ecid.store(saved, std::memory_order_relaxed);
}
