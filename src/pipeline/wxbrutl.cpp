// Diagnosis of brigades: text dumps of every brigade record, the debug
// trace file, the bucket contents file, slot counts and the brigade check.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wxbr_int.h"

#include "config/xmlcfg.h"
#include "utl/wxut.h"

namespace {
// Each dump adds 2 after its title and takes them off before its closing line, so a record's title
// and closing line stand in the same column and nested records move right.
int32_t x_Indent = 0;        // blanks in front of every dump line
int32_t x_BrigadeDepth = 0;  // brigades being dumped inside one another

void x_Line(FILE *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void x_Line(FILE *out, const char *fmt, ...)
{
    // Pads an empty string to x_Indent characters, which prints just the blanks.
    fprintf(out, "%*s", x_Indent, "");
    va_list ap;
    va_start(ap, fmt);
    vfprintf(out, fmt, ap);
    va_end(ap);
}

// Passed to x_Line as the format itself, so it must not contain a percent sign.
const char kClose[] = "----------------------------\n";

struct x_FlagName {
    uint32_t    value;
    const char *name;
};

// Prints one line for each named bit that is set, or noneName when none of them is. Bits without a
// name do not appear here; they show up only in the hexadecimal Flags line that the callers print
// first.
void x_FlagBlock(FILE *out, const char *type, int32_t index, uint32_t flags, const x_FlagName *names, uint32_t n,
                 const char *noneName, const char *guardName, int guard)
{
    x_Line(out, "---------- Flags_%s[%d] ----------\n", type, index);
    bool any = false;
    for (uint32_t i = 0; i < n; i++)
        if (flags & names[i].value) {
            x_Line(out, "%s(0x%x)\n", names[i].name, names[i].value);
            any = true;
        }
    if (!any) x_Line(out, "%s(0x%x)\n", noneName, 0u);
    x_Line(out, "%s=%d\n", guardName, guard);
    x_Line(out, kClose);
}

// The callers pass the length of these tables as a plain number, so adding a flag also means
// raising that number in the matching dump.
const x_FlagName kBrigadeFlags[] = {{WXBR_BRIGADE_FLAG_EXPORTED, "WXBR_BRIGADE_FLAG_EXPORTED"}};
const x_FlagName kVecFlags[] = {{WXBR_BKTVEC_FLAG_DELETED, "WXBR_BKTVEC_FLAG_DELETED"},
                                {WXBR_BKTVEC_FLAG_SEQUENTIAL, "WXBR_BKTVEC_FLAG_SEQUENTIAL"}};
const x_FlagName kBucketFlags[] = {{WXBR_BUCKET_FLAG_CONSTANT, "WXBR_BUCKET_FLAG_CONSTANT"},
                                   {WXBR_BUCKET_FLAG_DELETED, "WXBR_BUCKET_FLAG_DELETED"}};
const x_FlagName kBufDefFlags[] = {{WXBR_BUFDEF_FLAG_DELETED, "WXBR_BUFDEF_FLAG_DELETED"},
                                   {WXBR_BUFDEF_FLAG_EXTERNBUF, "WXBR_BUFDEF_FLAG_EXTERNBUF"},
                                   {WXBR_BUFDEF_FLAG_TEMPBUF, "WXBR_BUFDEF_FLAG_TEMPBUF"}};

FILE *x_Out(FILE *out) { return out ? out : stdout; }

// ---- the trace file ---------------------------------------------------------
char  x_TracePath[256];
// A failed composition is remembered as -1 and never tried again, while a failed open leaves 1, so
// the open is repeated at the next trace.
int   x_TracePathState = 0;   // 0 not composed, 1 composed, -1 no usable path
FILE *x_TraceFile = nullptr;

// Opens the trace file on first use and then returns the same stream until wxbrDebugCloseFile.
// Null means that there is nothing to trace to, and the callers then return silently.
FILE *x_Trace(void)
{
    if (x_TraceFile) return x_TraceFile;
    if (x_TracePathState == 0) {
        const char *dir = Env_GetQuenvarLogsDir();
        // snprintf returns the length the whole path needs, even when it was cut. A path of 255
        // characters fits the 256 bytes with its terminator; one of 256 does not.
        int n = dir ? snprintf(x_TracePath, sizeof x_TracePath, "%s/wxpl_trace.out", dir) : -1;
        // A path that does not fit means no trace, not a cut-off name.
        x_TracePathState = (n > 0 && static_cast<size_t>(n) < sizeof x_TracePath) ? 1 : -1;
    }
    if (x_TracePathState < 0) return nullptr;
    // Only a file someone created on purpose is written to, never a link.
    int fd = open(x_TracePath, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    // The open descriptor is examined, not the path, so the answer holds for the very file that
    // will be written. Directories, devices and pipes are turned down.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    x_TraceFile = fdopen(fd, "a");
    // After a successful fdopen the stream owns the descriptor and fclose closes it; after a
    // failure it still has to be closed here.
    if (!x_TraceFile) close(fd);
    return x_TraceFile;
}

// Tells the record's type by its first 32 bits, so nMagic must stay the first field of these
// records. The unit varies: bytes for most types, but the number of slots for a bucket vector.
// Unknown types give 0.
long x_RecordSize(void *record)
{
    if (!record) return 0;
    switch (*static_cast<uint32_t *>(record)) {
    case WXBR_MAGIC_BUFDEF: return static_cast<wxbrBufDefT *>(record)->nBufferLen;
    case WXBR_MAGIC_BUCKET: return static_cast<wxbrBucketT *>(record)->nDataLen;
    case WXBR_MAGIC_BKTVEC: return static_cast<wxbrBktVecT *>(record)->nBucketsAlloc;
    case WXBR_MAGIC_CTX: return static_cast<wxbrCtxT *>(record)->nDataLen;
    case WXBR_MAGIC_BRIGADE: return static_cast<wxbrBrigadeT *>(record)->nDataLen;
    default: return 0;
    }
}
}  // namespace

// ---------------------------------------------------------------------------
// Dumps

void wxbrDumpBufDef(FILE *out, wxbrBufDefT *d, int32_t index)
{
    if (!d) return;
    out = x_Out(out);
    x_Line(out, "---------- wxbrBufDefT[%d] ----------\n", index);
    x_Indent += 2;
    x_Line(out, "@BufDef:%p\n", static_cast<void *>(d));
    x_Line(out, "nMagic_wxbrBufDef:0x%x\n", d->nMagic);
    x_Line(out, "nBufferLen_wxbrBufDef:%u\n", d->nBufferLen);
    x_Line(out, "nDataLen_wxbrBufDef:%u\n", d->nDataLen);
    x_Line(out, "nRefCnt_wxbrBufDef:%d\n", d->nRefCnt);
    x_Line(out, "Flags_wxbrBufDef:0x%x\n", d->Flags);
    x_FlagBlock(out, "wxbrBufDef", index, d->Flags, kBufDefFlags, 3, "WXBR_BUFDEF_FLAG_NONE",
                "WXBR_BUFDEF_FLAG_GUARD", 5);
    x_Line(out, "fpFree_wxbrBufDef:%p\n", reinterpret_cast<void *>(d->fpFree));
    x_Line(out, "pBuffer_wxbrBufDef:%p\n", static_cast<void *>(d->pBuffer));
    x_Line(out, "pFree_wxbrBufDef:%p\n", d->pFree);
    // Taken back before the closing line, so that this line is level with the title. Every way out
    // after the increase must pass here, or all later dumps stay shifted.
    x_Indent -= 2;
    x_Line(out, kClose);
}

void wxbrDumpBucket(FILE *out, wxbrBucketT *k, int32_t index)
{
    if (!k) return;
    out = x_Out(out);
    x_Line(out, "---------- wxbrBucketT[%d] ----------\n", index);
    x_Indent += 2;
    x_Line(out, "@Bucket:%p\n", static_cast<void *>(k));
    x_Line(out, "nMagic_wxbrBucket:0x%x\n", k->nMagic);
    x_Line(out, "qNext_wxbrBucket:%d\n", k->qNext);
    x_Line(out, "qPrev_wxbrBucket:%d\n", k->qPrev);
    x_Line(out, "qCurr_wxbrBucket:%d\n", k->qCurr);
    x_Line(out, "nDataOffset_wxbrBucket:%u\n", k->nDataOffset);
    x_Line(out, "nDataLen_wxbrBucket:%u\n", k->nDataLen);
    x_Line(out, "nHandle_wxbrBucket:%u\n", k->nHandle);
    x_Line(out, "Flags_wxbrBucket:0x%x\n", k->Flags);
    x_FlagBlock(out, "wxbrBucket", index, k->Flags, kBucketFlags, 2, "WXBR_BUCKET_FLAG_NONE",
                "WXBR_BUCKET_FLAG_GUARD", 3);
    x_Line(out, "pData_wxbrBucket:%p\n", static_cast<void *>(k->pData));
    // A free slot's bytes may be gone: only buckets in use show theirs.
    if (k->pData && !(k->Flags & WXBR_BUCKET_FLAG_DELETED)) {
        // Writes exactly nDataLen raw bytes, as bucket data has no terminator to stop at. The
        // [EOB] mark shows where they end, even if they contain line breaks.
        fwrite(k->pData, 1, k->nDataLen, out);
        fputs("[EOB]\n", out);
    }
    x_Line(out, "pBufDef_wxbrBucket:%p\n", static_cast<void *>(k->pBufDef));
    // The buffer record of a free slot is not followed either; its address above is all that is
    // shown.
    if (!(k->Flags & WXBR_BUCKET_FLAG_DELETED)) wxbrDumpBufDef(out, k->pBufDef, 0);
    for (int i = 0; i < 5; i++) x_Line(out, "pad_wxbrBucket[%d]:%u\n", i, k->pad[i]);
    x_Indent -= 2;
    x_Line(out, kClose);
}

void wxbrDumpBktVec(FILE *out, wxbrBktVecT *v, int32_t index)
{
    if (!v) return;
    out = x_Out(out);
    x_Line(out, "---------- wxbrBktVecT[%d] ----------\n", index);
    x_Indent += 2;
    x_Line(out, "@BktVec:%p\n", static_cast<void *>(v));
    x_Line(out, "nMagic_wxbrBktVec:0x%x\n", v->nMagic);
    x_Line(out, "qHead_wxbrBktVec:%d\n", v->qHead);
    x_Line(out, "qTail_wxbrBktVec:%d\n", v->qTail);
    x_Line(out, "nBucketsAlloc_wxbrBktVec:%u\n", v->nBucketsAlloc);
    x_Line(out, "nBucketsUsed_wxbrBktVec:%u\n", v->nBucketsUsed);
    x_Line(out, "nNumTempBuckets_wxbrBktVec:%u\n", v->nNumTempBuckets);
    x_Line(out, "nDataLen_wxbrBktVec:%u\n", v->nDataLen);
    x_Line(out, "nNumActvBuckets_wxbrBktVec:%u\n", v->nNumActvBuckets);
    x_Line(out, "nHandle_wxbrBktVec:%u\n", v->nHandle);
    x_Line(out, "Flags_wxbrBktVec:0x%x\n", v->Flags);
    x_FlagBlock(out, "wxbrBktVec", index, v->Flags, kVecFlags, 2, "WXBR_BKTVEC_FLAG_NONE",
                "WXBR_BKTVEC_FLAG_GUARD", 3);
    x_Line(out, "pNext_wxbrBktVec:%p\n", static_cast<void *>(v->pNext));
    x_Line(out, "pBrigade_wxbrBktVec:%p\n", static_cast<void *>(v->pBrigade));
    x_Line(out, "@Buckets_wxbrBktVec:%p\n", static_cast<void *>(wxbrVecSlot(v, 0)));
    // Runs over all allocated slots in storage order, including free ones. The order of the data
    // is that of the queue, which a reader of the dump follows from qHead through the qNext
    // values.
    for (uint32_t i = 0; i < v->nBucketsAlloc; i++)
        wxbrDumpBucket(out, wxbrVecSlot(v, static_cast<int32_t>(i)), static_cast<int32_t>(i));
    x_Indent -= 2;
    x_Line(out, kClose);
}

void wxbrDumpBrigade(FILE *out, wxbrBrigadeT *b, int32_t index)
{
    if (!b) return;
    out = x_Out(out);
    // Brigades name one another (queues, forward and backward links): one
    // level of nesting shows the neighbours without walking a cycle.
    bool nested = x_BrigadeDepth > 0;
    // Raised only after nested was read, so the outermost brigade sees 0 and its neighbours see 1.
    // If A and B point to each other, dumping A prints B in full, while B shows its link to A as
    // an address.
    x_BrigadeDepth++;
    x_Line(out, "---------- wxbrBrigadeT[%d] ----------\n", index);
    x_Indent += 2;
    x_Line(out, "@Brigade:%p\n", static_cast<void *>(b));
    x_Line(out, "nMagic_wxbrBrigade:0x%x\n", b->nMagic);
    x_Line(out, "nDataLen_wxbrBrigade:%u\n", b->nDataLen);
    x_Line(out, "nNumActvBuckets_wxbrBrigade:%u\n", b->nNumActvBuckets);
    x_Line(out, "nNumTempBuckets_wxbrBrigade:%u\n", b->nNumTempBuckets);
    x_Line(out, "Flags_wxbrBrigade:0x%x\n", b->Flags);
    x_FlagBlock(out, "wxbrBrigade", index, b->Flags, kBrigadeFlags, 1, "WXBR_BRIGADE_FLAG_NONE",
                "WXBR_BRIGADE_FLAG_GUARD", 2);
    x_Line(out, "pLastBucket_wxbrBrigade:%p\n", static_cast<void *>(b->pLastBucket));
    // The last bucket is dumped for nested brigades too, since a bucket leads only to its buffer
    // record and not back to a brigade.
    wxbrDumpBucket(out, b->pLastBucket, 0);
    x_Line(out, "pMemCtx_wxbrBrigade:%p\n", static_cast<void *>(b->pMemCtx));
    x_Line(out, "pBktVec_wxbrBrigade:%p\n", static_cast<void *>(b->pBktVec));
    x_Line(out, "pHandleBktVec_wxbrBrigade:%p\n", static_cast<void *>(b->pHandleBktVec));
    if (!nested) wxbrDumpBktVec(out, b->pHandleBktVec, 0);
    x_Line(out, "pNext_wxbrBrigade:%p\n", static_cast<void *>(b->pNext));
    if (!nested) wxbrDumpBrigade(out, b->pNext, 0);
    x_Line(out, "pFlink_wxbrBrigade:%p\n", static_cast<void *>(b->pFlink));
    if (!nested) wxbrDumpBrigade(out, b->pFlink, 0);
    x_Line(out, "pBlink_wxbrBrigade:%p\n", static_cast<void *>(b->pBlink));
    if (!nested) wxbrDumpBrigade(out, b->pBlink, 0);
    x_Indent -= 2;
    x_Line(out, kClose);
    // The vectors follow after the brigade's closing line, at the brigade's own indent, numbered
    // from 0 along the pNext chain. Neighbour brigades are shown without theirs.
    if (!nested) {
        int32_t i = 0;
        for (wxbrBktVecT *v = b->pBktVec; v; v = v->pNext) wxbrDumpBktVec(out, v, i++);
    }
    // Balances the increase above. The early return for a null brigade comes before that increase,
    // so the count stays even.
    x_BrigadeDepth--;
}

void wxbrDumpCtx(FILE *out, wxbrCtxT *ctx, int32_t index)
{
    if (!ctx) return;
    out = x_Out(out);
    x_Line(out, "---------- wxbrCtxT[%d] ----------\n", index);
    x_Indent += 2;
    x_Line(out, "@Ctx:%p\n", static_cast<void *>(ctx));
    x_Line(out, "nMagic_wxbrCtx:0x%x\n", ctx->nMagic);
    x_Line(out, "nNumActvBrigades_wxbrCtx:%u\n", ctx->nNumActvBrigades);
    x_Line(out, "nDataLen_wxbrCtx:%u\n", ctx->nDataLen);
    x_Line(out, "nHandle_wxbrCtx:%u\n", ctx->nHandle);
    x_Line(out, "nPipeType_wxbrCtx:%u\n", ctx->nPipeType);
    x_Line(out, "Flags_wxbrCtx:0x%x\n", ctx->Flags);
    // The parent is given as an address only and is not dumped.
    x_Line(out, "pParent_wxbrCtx:%p\n", ctx->pParent);
    x_Indent -= 2;
    x_Line(out, kClose);
}

// Chooses the dump by the magic number in the record's first 32 bits, so a caller can pass any of
// these records without naming its type. Null or an unknown number prints nothing.
void wxbrDumpStructs(FILE *out, void *record)
{
    if (!record) return;
    switch (*static_cast<uint32_t *>(record)) {
    case WXBR_MAGIC_BUFDEF: wxbrDumpBufDef(out, static_cast<wxbrBufDefT *>(record), 0); break;
    case WXBR_MAGIC_BUCKET: wxbrDumpBucket(out, static_cast<wxbrBucketT *>(record), 0); break;
    case WXBR_MAGIC_BKTVEC: wxbrDumpBktVec(out, static_cast<wxbrBktVecT *>(record), 0); break;
    case WXBR_MAGIC_BRIGADE: wxbrDumpBrigade(out, static_cast<wxbrBrigadeT *>(record), 0); break;
    case WXPL_MAGIC_PIPEPROC: wxplDumpPipeProcCtx(out, static_cast<wxplPipeProcCtxT *>(record), 0); break;
    case WXPL_MAGIC_PIPECTX: wxplDumpPipeCtx(out, static_cast<wxplCtxT *>(record), 0); break;
    case WXBR_MAGIC_CTX: wxbrDumpCtx(out, static_cast<wxbrCtxT *>(record), 0); break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Traces

void wxbrDebugTraceF(const char *text, void *record, const char *caller)
{
    // Level 0 turns tracing off before any file is touched, level 1 writes one line per call, and
    // level 2 or more adds the full dump of the record.
    uint32_t level = wxplCfg_wxplg.debugTraceLevel;
    if (!level) return;
    FILE *f = x_Trace();
    if (!f) return;
    fprintf(f, "%p %-15s [%ld] By:%s\n", record, text ? text : "", x_RecordSize(record), caller ? caller : "");
    if (level >= 2) wxbrDumpStructs(f, record);
    // Flushed after every entry, so that the trace is complete up to the last call if the process
    // dies.
    fflush(f);
}

void wxbrDebugExecTraceF(const char *procName, uint32_t state, wxbrBrigadeT *brigade, uint32_t flags,
                         uint64_t timeout)
{
    if (!wxplCfg_wxplg.debugTraceLevel) return;
    FILE *f = x_Trace();
    if (!f) return;
    // The timeout is printed as a signed number, so a value with all bits set appears as -1. State
    // and flags are padded to five hexadecimal digits: 0x1 becomes 0x00001.
    fprintf(f, "%p %-15s [0x%05x] 0x%05lx %ld\n", static_cast<void *>(brigade), procName ? procName : "", state,
            static_cast<unsigned long>(flags), static_cast<long>(timeout));
    fflush(f);
}

void wxbrDebugCloseFile(void)
{
    if (x_TraceFile) fclose(x_TraceFile);
    // Clearing the pointer lets the next trace call open the file again; otherwise x_Trace would
    // return a closed stream. The composed path is kept.
    x_TraceFile = nullptr;
}

// ---------------------------------------------------------------------------
// Bucket contents, slot counts, check

int wxbrDumpBucketContents(wxbrBrigadeT *brigade, const char *name)
{
    if (!brigade) return -1;
    // Declared outside the block below because name may point into it until the path is composed.
    char own[64];
    if (!name) {
        static uint32_t seq = 0;
        // The process id and a counter keep the names apart: process 4711 writes
        // bucket.4711.1.dat, then bucket.4711.2.dat.
        snprintf(own, sizeof own, "bucket.%d.%u.dat", static_cast<int>(getpid()), ++seq);
        name = own;
    }
    // A plain name inside the log directory: no separators, no "." or "..".
    if (!name[0] || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return -1;
    const char *dir = Env_GetQuenvarLogsDir();
    if (!dir || !dir[0]) return -1;
    char path[PATH_MAX];
    int n = snprintf(path, sizeof path, "%s/%s", dir, name);
    // A cut-off path would name a different file, so it counts as a failure.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return -1;
    // O_EXCL makes the call fail if the name already exists, so an earlier dump is never
    // overwritten. The new file is readable and writable by its owner alone.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    FILE *f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        return -1;
    }
    // Bucket numbers run on across the vectors instead of starting again at 0 in each.
    int vecNo = 0, bktNo = 0;
    for (wxbrBktVecT *v = brigade->pBktVec; v; v = v->pNext) {
        fprintf(f, "\nBucket Vector %d: %d\n", vecNo++, static_cast<int>(v->nDataLen));
        // Follows the queue, so the buckets appear in data order and free slots are left out,
        // unlike in wxbrDumpBktVec.
        for (wxbrBucketT *k = wxbrQueueFetchHead(v); k; k = wxbrQueueFetchNext(v, k)) {
            fprintf(f, "\nBucket %d: %p %d\n", bktNo++, static_cast<void *>(k->pData), static_cast<int>(k->nDataLen));
            // Goes in steps of at most 80 bytes with no line break between them: 200 bytes are
            // handled as 80, 80 and 40. The precision given to fprintf keeps it from reading past
            // the piece.
            for (uint32_t off = 0; off < k->nDataLen; off += 80) {
                uint32_t m = k->nDataLen - off < 80 ? k->nDataLen - off : 80;
                fprintf(f, "%.*s", static_cast<int>(m), k->pData + off);
            }
        }
    }
    // The error state must be read before fclose, which ends the stream. fclose itself can fail
    // while writing out the last buffered bytes, so its result counts as well.
    int bad = ferror(f);
    if (fclose(f) != 0) bad = 1;
    return bad ? -1 : 0;
}

void wxbrCountBrigade(wxbrBrigadeT *brigade)
{
    if (!brigade) return;
    int vecs = 0, slots = 0, deleted = 0, buffers = 0;
    for (wxbrBktVecT *v = brigade->pBktVec; v; v = v->pNext) {
        vecs++;
        for (uint32_t i = 0; i < v->nBucketsAlloc; i++) {
            wxbrBucketT *k = wxbrVecSlot(v, static_cast<int32_t>(i));
            slots++;
            // Slots from nBucketsUsed on count as deleted without a look at their flags. With 8
            // slots, 5 used and 1 of those flagged, the count is 4.
            if (i >= v->nBucketsUsed || (k->Flags & WXBR_BUCKET_FLAG_DELETED)) deleted++;
            else if (k->nDataOffset == 0) buffers++;
        }
    }
    // The counts go to standard output, not to the trace file, and do not depend on the trace
    // level. Buckets in use with a data offset other than 0 are part of the slot count but of
    // neither the deleted nor the buffer count.
    printf("COALESCE BEFORE: nNumBktVec: %d\n", vecs);
    printf("COALESCE BEFORE: nNumBuckets:%d\n", slots);
    printf("COALESCE BEFORE: nNumDeleted:%d\n", deleted);
    printf("COALESCE BEFORE: nNumBuffers:%d\n", buffers);
}

void wxbrCheckBrigadeF(wxbrCtxT *ctx, wxbrBrigadeT *brigade, wxmmAllocComment c)
{
    (void)ctx;
    if (!brigade || !brigade->nNumActvBuckets) return;
    void *scratch = wxmmMallocF(pDefaultCtx_wxmmg, static_cast<int32_t>(4 * brigade->nNumActvBuckets),
                                &initValZero_wxmmg, c);
    wxmmFreeF(scratch, c);
}
