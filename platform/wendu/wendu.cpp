// The audit-service stand-in (see wendu.h).
#include "wendu.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {
// Keeps an audit log: named events are built up as text and appended line by line to a store file
// that an XML configuration chooses. wdauinit reads the configuration into filters and a store
// path, opens the store and hands out a context that the later calls need. A caller asks
// wdauIsEnabled, creates an event, adds attributes, logs it and frees it; logging itself does not
// look at the filters. The filters and the store are shared between threads under the context's
// lock, while an event has no lock and belongs to one thread at a time.
struct x_Filter {
    std::string category;    // empty: any
    std::string event;       // empty: any
    int         status;      // 0 all, 1 success, 2 failure
};
}  // namespace

// The lock guards filters, storePath and store, which a reload can replace. The callbacks, cbArg
// and dir are set once in wdauinit and are read without it.
struct wdauCtx {
    wdauMallocCb           mallocCb;
    wdauFreeCb             freeCb;
    wdauReallocCb          reallocCb;
    void                  *cbArg;
    std::mutex             lock;       // configuration and store
    std::string            dir;
    std::string            storePath;
    std::vector<x_Filter>  filters;
    FILE                  *store;
};

// An event: its attributes as one text of name="value" pairs, grown
// through the caller's callbacks.
struct wdauEvent {
    // Null until the first append, then ended by a NUL that len leaves out and cap counts.
    char   *text;
    size_t  len;
    size_t  cap;
};

namespace {
// A variable that is set but empty counts as unset and the next one is tried. The empty result
// means no directory is known; x_ReadConfig turns it into WDAU_ERR_CONFIG and wdauConfigFile into
// 0.
std::string x_AuditDir(void)
{
    const char *d = getenv("WENDU_AUDIT_DIR");
    if (d && *d) return d;
    const char *inst = getenv("TAVRIN_INSTANCE");
    if (inst && *inst) return std::string(inst) + "/auditlogs";
    const char *home = getenv("TAVRIN_HOME");
    if (home && *home) return std::string(home) + "/marlpost/auditlogs";
    return "";
}

// The value of attribute name inside one tag's text; 1 when present.
int x_Attr(const std::string &tag, const char *name, std::string *out)
{
    size_t nl = strlen(name);
    for (size_t i = 0; i + nl < tag.size(); ++i) {
        // The name must start the tag or follow white space, so that "event" is not found at the
        // end of a longer attribute name. What follows it is checked below: without an '=' the
        // search goes on.
        if ((i == 0 || tag[i - 1] == ' ' || tag[i - 1] == '\t' || tag[i - 1] == '\n' || tag[i - 1] == '\r') &&
            tag.compare(i, nl, name) == 0) {
            size_t j = i + nl;
            while (j < tag.size() && (tag[j] == ' ' || tag[j] == '\t')) ++j;
            if (j >= tag.size() || tag[j] != '=') continue;
            ++j;
            while (j < tag.size() && (tag[j] == ' ' || tag[j] == '\t')) ++j;
            if (j >= tag.size() || (tag[j] != '"' && tag[j] != '\'')) return 0;
            char q = tag[j++];
            // The value ends at the same kind of quote that opened it, so the other kind may stand
            // inside.
            size_t e = tag.find(q, j);
            if (e == std::string::npos) return 0;
            std::string raw = tag.substr(j, e - j), v;
            for (size_t k = 0; k < raw.size(); ++k) {
                if (raw[k] == '&') {
                    static const struct { const char *ent; char c; } ents[] = {
                        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
                    bool done = false;
                    for (const auto &en : ents) {
                        size_t el = strlen(en.ent);
                        if (raw.compare(k, el, en.ent) == 0) {
                            v += en.c;
                            // The loop's own ++k takes the last step. Decoded text is not looked
                            // at again: "&amp;lt;" gives "&lt;" and not "<".
                            k += el - 1;
                            done = true;
                            break;
                        }
                    }
                    // An ampersand that starts none of the five entities is kept as it stands.
                    if (!done) v += '&';
                } else {
                    v += raw[k];
                }
            }
            *out = v;
            return 1;
        }
    }
    return 0;
}

// 1 when the store's folder, every link resolved, is the audit directory
// or lies below it, and its name is a name in that folder: the records
// go nowhere else on the host, whatever the configuration names.
// WDAU_SUCCESS, WDAU_ERR_PLACE, or WDAU_ERR_STORE when a folder does not
// resolve.
int x_InAuditDir(const std::string &dir, const std::string &store)
{
    const size_t slash = store.rfind('/');
    if (slash == std::string::npos) return WDAU_ERR_PLACE;
    const std::string name = store.substr(slash + 1);
    // Only the folder is resolved below, so a name that itself means a folder would slip past that
    // comparison.
    if (name.empty() || name == "." || name == "..") return WDAU_ERR_PLACE;
    char real[PATH_MAX], folder[PATH_MAX];
    // Only the folder must exist; the store may still have to be created. A slash at position 0
    // means the root folder, which the empty substring could not name.
    if (!realpath(dir.c_str(), real) || !realpath(slash ? store.substr(0, slash).c_str() : "/", folder))
        return WDAU_ERR_STORE;
    const size_t n = strlen(real);
    // A shared prefix is not enough: with real "/a/audit" (n = 8) the folder "/a/audit2" matches 8
    // characters, but folder[8] is '2', so it is refused. The root needs its own case because its
    // one character is already the slash.
    const int under = strncmp(folder, real, n) == 0 && (folder[n] == '\0' || folder[n] == '/' || strcmp(real, "/") == 0);
    return under ? WDAU_SUCCESS : WDAU_ERR_PLACE;
}

// Reads dir/auditconfig.xml into the filters and the store path.
int x_ReadConfig(const std::string &dir, std::vector<x_Filter> *filters, std::string *storePath)
{
    if (dir.empty()) return WDAU_ERR_CONFIG;
    std::string path = dir + "/auditconfig.xml";
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return WDAU_ERR_CONFIG;
    std::string doc;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) doc.append(buf, n);
    fclose(f);
    if (doc.find("<auditconfig") == std::string::npos) return WDAU_ERR_CONFIG;

    // From here a failure can leave the filters half filled, so callers pass a local vector and
    // take it over only on success.
    filters->clear();
    std::string store = "audit.log";
    size_t pos = 0;
    while ((pos = doc.find('<', pos)) != std::string::npos) {
        // Comments are skipped whole, so a filter inside one has no effect. One that never ends
        // fails the whole configuration.
        if (doc.compare(pos, 4, "<!--") == 0) {
            size_t e = doc.find("-->", pos + 4);
            if (e == std::string::npos) return WDAU_ERR_CONFIG;
            pos = e + 3;
            continue;
        }
        size_t e = doc.find('>', pos);
        if (e == std::string::npos) return WDAU_ERR_CONFIG;
        std::string tag = doc.substr(pos + 1, e - pos - 1);
        pos = e + 1;
        // The character after the name is part of the test, so that a longer element name starting
        // with "store" is not taken for it. When several elements name a file, the last one wins.
        if (tag.compare(0, 6, "store ") == 0 || tag.compare(0, 6, "store/") == 0) {
            std::string v;
            if (x_Attr(tag, "file", &v) && !v.empty()) store = v;
        } else if (tag.compare(0, 7, "filter ") == 0 || tag.compare(0, 7, "filter/") == 0) {
            x_Filter flt{};
            std::string v;
            // An absent attribute and "*" both leave the field empty, which wdauIsEnabled takes as
            // a match. A filter with category="*" alone therefore keeps everything.
            if (x_Attr(tag, "category", &v) && v != "*") flt.category = v;
            if (x_Attr(tag, "event", &v) && v != "*") flt.event = v;
            flt.status = 0;
            // An unknown status fails the whole configuration instead of dropping this one filter.
            if (x_Attr(tag, "status", &v)) {
                if (v == "success") flt.status = 1;
                else if (v == "failure") flt.status = 2;
                else if (v != "all") return WDAU_ERR_CONFIG;
            }
            filters->push_back(flt);
        }
    }
    *storePath = store[0] == '/' ? store : dir + "/" + store;
    return x_InAuditDir(dir, *storePath);
}

// Appends bytes to the event text through the callbacks.
int x_Append(wdauCtx *h, wdauEvent *evt, const char *p, size_t n)
{
    // The extra 1 is the NUL. The room doubles from 256: a first text of 300 bytes needs 301, so
    // 512 are asked for.
    if (evt->len + n + 1 > evt->cap) {
        size_t cap = evt->cap ? evt->cap : 256;
        while (evt->len + n + 1 > cap) cap *= 2;
        // The result goes to a variable of its own, so the event does not lose its text pointer
        // when the callback gives null.
        void *nb = h->reallocCb(h->cbArg, evt->text, cap);
        if (!nb) return WDAU_ERR_NOMEM;
        evt->text = static_cast<char *>(nb);
        evt->cap = cap;
    }
    memcpy(evt->text + evt->len, p, n);
    evt->len += n;
    evt->text[evt->len] = '\0';
    return WDAU_SUCCESS;
}

// Builds the whole pair before appending it, so a failed append leaves no half pair in the event.
// CR and LF are written as escapes because a line break in a value would split the event's single
// line in the store.
int x_AddPair(wdauCtx *h, wdauEvent *evt, const char *name, const char *value)
{
    std::string s;
    if (evt->len) s += ' ';
    s += name;
    s += "=\"";
    for (const char *p = value; *p; ++p) {
        switch (*p) {
        case '"': s += "\\\""; break;
        case '\\': s += "\\\\"; break;
        case '\r': s += "\\r"; break;
        case '\n': s += "\\n"; break;
        default: s += *p;
        }
    }
    s += '"';
    return x_Append(h, evt, s.data(), s.size());
}
// The store for appending: its records name who logged in, from where
// and with which outcome, so only the server's own user may read it.
// A link in the store's place is not followed, and what is there must be
// a plain file (a pipe with no reader fails at once rather than waiting).
FILE *x_OpenStore(const std::string &path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    // Setting the flags to O_APPEND alone drops O_NONBLOCK, which was wanted only for the open.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, O_APPEND) != 0) {
        close(fd);
        return nullptr;
    }
    (void)fchmod(fd, 0600);
    FILE *f = fdopen(fd, "a");
    // Once fdopen succeeds the stream owns the descriptor, and fclose closes both; only on failure
    // is it closed here.
    if (!f) close(fd);
    return f;
}
}  // namespace

// Does the steps that report an error before it creates the context, so *handle is written only on
// success.
int wdauinit(wdauMallocCb mallocCb, wdauFreeCb freeCb, wdauReallocCb reallocCb, void *cbArg, wdauCtx **handle)
{
    if (!mallocCb || !freeCb || !reallocCb || !handle) return WDAU_ERR_ARG;
    std::vector<x_Filter> filters;
    std::string storePath, dir = x_AuditDir();
    int rc = x_ReadConfig(dir, &filters, &storePath);
    if (rc != WDAU_SUCCESS) return rc;
    FILE *store = x_OpenStore(storePath);
    if (!store) return WDAU_ERR_STORE;
    wdauCtx *h = new wdauCtx;
    h->mallocCb = mallocCb;
    h->freeCb = freeCb;
    h->reallocCb = reallocCb;
    h->cbArg = cbArg;
    h->dir = dir;
    h->storePath = storePath;
    h->filters = filters;
    h->store = store;
    *handle = h;
    return WDAU_SUCCESS;
}

// The first filter that matches decides. With one filter of status "failure" (2), a call with
// success = 1 skips it and returns 0. A missing argument also gives 0.
int wdauIsEnabled(wdauCtx *h, const char *eventName, const char *category, int success)
{
    if (!h || !eventName || !category) return 0;
    std::lock_guard<std::mutex> g(h->lock);
    for (const x_Filter &f : h->filters) {
        if (!f.category.empty() && f.category != category) continue;
        if (!f.event.empty() && f.event != eventName) continue;
        if (f.status == 1 && !success) continue;
        if (f.status == 2 && success) continue;
        return 1;
    }
    return 0;
}

int wdauCreateEvent(wdauCtx *h, const char *eventName, const char *category, wdauEvent **evt)
{
    if (!h || !eventName || !category || !evt) return WDAU_ERR_ARG;
    auto *e = static_cast<wdauEvent *>(h->mallocCb(h->cbArg, sizeof(wdauEvent)));
    if (!e) return WDAU_ERR_NOMEM;
    // The block comes raw from the callback and no constructor runs, so the fields are set by
    // hand; x_Append relies on the zero len and cap.
    e->text = nullptr;
    e->len = e->cap = 0;
    if (x_AddPair(h, e, "EventName", eventName) != WDAU_SUCCESS ||
        x_AddPair(h, e, "EventCategory", category) != WDAU_SUCCESS) {
        // The first pair may have got its memory before the second failed, so the text is freed as
        // well.
        if (e->text) h->freeCb(h->cbArg, e->text);
        h->freeCb(h->cbArg, e);
        return WDAU_ERR_NOMEM;
    }
    *evt = e;
    return WDAU_SUCCESS;
}

// A null value is written as an empty one, while a null name is refused.
int wdauAddSTR(wdauCtx *h, wdauEvent *evt, const char *name, const char *value)
{
    if (!h || !evt || !name) return WDAU_ERR_ARG;
    return x_AddPair(h, evt, name, value ? value : "");
}

int wdauAddBOOL(wdauCtx *h, wdauEvent *evt, const char *name, int value)
{
    if (!h || !evt || !name) return WDAU_ERR_ARG;
    return x_AddPair(h, evt, name, value ? "true" : "false");
}

// The write and the flush happen under one lock, so lines of several threads do not mix. The event
// stays the caller's and must still go to wdauFreeEvt.
int wdaulog(wdauCtx *h, wdauEvent *evt)
{
    if (!h || !evt || !evt->text) return WDAU_ERR_ARG;
    std::lock_guard<std::mutex> g(h->lock);
    if (!h->store) return WDAU_ERR_STORE;
    if (fwrite(evt->text, 1, evt->len, h->store) != evt->len || fputc('\n', h->store) == EOF ||
        fflush(h->store) != 0)
        return WDAU_ERR_STORE;
    return WDAU_SUCCESS;
}

int wdauFreeEvt(wdauCtx *h, wdauEvent *evt)
{
    if (!h || !evt) return WDAU_ERR_ARG;
    // The text goes first, since its pointer lives in the block freed next.
    if (evt->text) h->freeCb(h->cbArg, evt->text);
    h->freeCb(h->cbArg, evt);
    return WDAU_SUCCESS;
}

int wdaureloadConfig(wdauCtx *h)
{
    if (!h) return WDAU_ERR_ARG;
    std::vector<x_Filter> filters;
    std::string storePath;
    // Reads into locals and without the lock, so logging can go on meanwhile and a bad
    // configuration changes nothing.
    int rc = x_ReadConfig(h->dir, &filters, &storePath);
    if (rc != WDAU_SUCCESS) return rc;
    std::lock_guard<std::mutex> g(h->lock);
    if (storePath != h->storePath) {
        // The new store is opened before the old one is closed, so a failure leaves the old store
        // and filters in use. With an unchanged path the open stream is kept.
        FILE *store = x_OpenStore(storePath);
        if (!store) return WDAU_ERR_STORE;
        if (h->store) fclose(h->store);
        h->store = store;
        h->storePath = storePath;
    }
    h->filters = filters;
    return WDAU_SUCCESS;
}

// Takes no lock, so no other call may still be using the handle. Events not yet freed must be
// freed before this, because wdauFreeEvt needs the context's callback.
int wdaufreeAudit(wdauCtx *h)
{
    if (!h) return WDAU_ERR_ARG;
    if (h->store) fclose(h->store);
    delete h;
    return WDAU_SUCCESS;
}

int wdauConfigFile(char *out, size_t size)
{
    const std::string dir = x_AuditDir();
    if (!out || size == 0 || dir.empty()) return 0;
    const int n = snprintf(out, size, "%s/auditconfig.xml", dir.c_str());
    // snprintf returns the length the whole path needs without its NUL, so n equal to size already
    // means it was cut.
    return n > 0 && static_cast<size_t>(n) < size;
}
