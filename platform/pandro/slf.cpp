// Files over stdio.
#include "pandro.h"

#include <cstdio>
#include <cstdlib>

struct SlfFile {
    FILE *fp;
    int   standard;   // one of the standard streams: not closed
    int   error;
};

extern "C" {

SlfFile *SlfFopen(const char *path, const char *mode, int selector)
{
    FILE *fp = nullptr;
    int standard = 0;
    if (path) {
        fp = fopen(path, mode ? mode : "r");
    } else {
        standard = 1;
        switch (selector) {
        case SLF_STDIN: fp = stdin; break;
        case SLF_STDOUT: fp = stdout; break;
        case SLF_STDERR: fp = stderr; break;
        default: break;
        }
    }
    if (!fp) return nullptr;
    SlfFile *f = static_cast<SlfFile *>(malloc(sizeof *f));
    if (!f) {
        if (!standard) fclose(fp);
        return nullptr;
    }
    f->fp = fp;
    f->standard = standard;
    f->error = 0;
    return f;
}

size_t SlfFread(void *buf, size_t size, SlfFile *f)
{
    if (!f || !buf) return 0;
    size_t n = fread(buf, 1, size, f->fp);
    if (n < size && ferror(f->fp)) f->error = 1;
    return n;
}

size_t SlfFwrite(const void *buf, size_t size, SlfFile *f)
{
    if (!f || (!buf && size)) return 0;
    size_t n = size ? fwrite(buf, 1, size, f->fp) : 0;
    if (n < size) f->error = 1;
    return n;
}

int SlfFptc(int ch, SlfFile *f)
{
    if (!f) return -1;
    if (fputc(ch, f->fp) == EOF) { f->error = 1; return -1; }
    return 0;
}

int SlfFflush(SlfFile *f)
{
    if (!f) return -1;
    if (fflush(f->fp) != 0) { f->error = 1; return -1; }
    return 0;
}

int SlfFclose(SlfFile *f)
{
    if (!f) return -1;
    int rc = 0;
    if (f->standard) rc = fflush(f->fp);
    else rc = fclose(f->fp);
    free(f);
    return rc == 0 ? 0 : -1;
}

int SlfFerror(SlfFile *f) { return f ? f->error : 1; }

void *SlfFstdio(SlfFile *f) { return f ? f->fp : nullptr; }

}  // extern "C"
