// Message files as POSIX message catalogues, one set (1) per file, the
// message number as the message id.
#include "pandro.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nl_types.h>
#include <sys/stat.h>

extern "C" {

void pdmsaicmt(pdmsHandle *h, const char *dir, const char *product,
               const char *fileBase, int, void *)
{
    h->cat = reinterpret_cast<void *>(-1);
    h->status = 1;
    h->path[0] = '\0';
    char base[900];
    if (dir && *dir) {
        snprintf(base, sizeof base, "%s", dir);
    } else {
        const char *home = getenv("TAVRIN_HOME");
        if (!home || !*home) return;
        snprintf(base, sizeof base, "%s/%s/mesg", home, product ? product : "marlpost");
    }
    snprintf(h->path, sizeof h->path, "%s/%s.cat", base, fileBase);
    struct stat st;
    if (stat(h->path, &st) != 0 || !S_ISREG(st.st_mode)) return;
    nl_catd cd = catopen(h->path, 0);
    if (cd == reinterpret_cast<nl_catd>(-1)) return;
    h->cat = cd;
    h->status = 0;
}

int pdmsagbcmt(pdmsHandle *h, int number, char *buf, size_t size)
{
    if (!h || h->status != 0 || size == 0) return -1;
    static const char kMissing[] = "\x01";
    const char *s = catgets(static_cast<nl_catd>(h->cat), 1, number, kMissing);
    if (!s || s == kMissing) { buf[0] = '\0'; return -1; }
    size_t n = strlen(s);
    if (n >= size) n = size - 1;
    memcpy(buf, s, n);
    buf[n] = '\0';
    return static_cast<int>(n);
}

void pdmsatrm(pdmsHandle *h)
{
    if (h && h->status == 0 && h->cat != reinterpret_cast<void *>(-1))
        catclose(static_cast<nl_catd>(h->cat));
    if (h) { h->cat = reinterpret_cast<void *>(-1); h->status = 1; }
}

}  // extern "C"
