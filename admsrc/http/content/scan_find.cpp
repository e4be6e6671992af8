// The document data cache with its entity tags, the look-up of request
// paths in the document tree, and the tree's accessors.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "http/content/content.h"
#include "http/content/scan.h"
#include "http/content/scan_int.h"
#include "memmgr/wxmm.h"
#include "security/wxse.h"

namespace marlposta {

namespace {
// Turns a request path into candidate file records and hands out their mapped contents under
// reference counts. Scan_FindMatches walks the directories through x_ParseDir, which rescans those
// that are due, and x_Select then gathers the files of the last name from the tree.
// Scan_GetFileData maps a chosen record and takes a reference; Scan_ReleaseFileData gives it back
// and asks x_ShouldBeCached whether the mapping stays. rwlFileDirScan guards the shared records,
// and where both mutexes are held, mFileCache is taken before mFileRefCount. An entity tag needs a
// record that holds data, so it is made between fetching and releasing.
enum : uint32_t { kCacheKeep = 10 };

// The mapped file is what its path led to under the root: the descriptor
// names the file that is served, whatever the path meant meanwhile.
int x_MappedInsideRoot(const FileMap *map)
{
    char link[64], real[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", map->descriptor);
    // readlink writes no terminator, so one byte is kept back for the NUL set below.
    const ssize_t n = readlink(link, real, sizeof real - 1);
    if (n <= 0) return 0;
    real[n] = '\0';
    const char *root = x_RootRealPath();
    const size_t k = strlen(root);
    // The character after the prefix must be a "/", or the root must itself end in one. With the
    // root "/srv/www", "/srv/www/a" passes, but "/srv/wwwold/a" fails on the "o".
    return strncmp(real, root, k) == 0 && (real[k] == '/' || (k && root[k - 1] == '/'));
}

// Divides the hits when files of different size compete for the cache: 500 bytes weigh 1, 5000
// weigh 2, 50000 weigh 3 and anything from 102400 up weighs 4.
uint32_t x_SizeWeight(int32_t size)
{
    return size < 1024 ? 1 : size < 10240 ? 2 : size < 102400 ? 3 : 4;
}

// Most requested per size class first.
int x_CacheCompare(const void *pa, const void *pb)
{
    const FileScan *a = &pafsFiles[*static_cast<const uint32_t *>(pa)];
    const FileScan *b = &pafsFiles[*static_cast<const uint32_t *>(pb)];
    // Hits per weight are compared by cross-multiplying, in 64 bits so that the products cannot
    // overflow. A file of 50000 bytes with 5 hits against one of 500 bytes with 2 gives 5 * 1 < 2
    // * 3, so the small one sorts first in spite of fewer hits.
    const uint64_t ca = a->hits, cb = b->hits, wa = x_SizeWeight(a->size), wb = x_SizeWeight(b->size);
    if (ca > cb) return b->size <= a->size && ca * wb < cb * wa ? 1 : -1;
    if (ca == cb && a->size == b->size) return 0;
    if (a->size > b->size) return 1;
    return cb * wa <= ca * wb ? -1 : 1;
}

// Whether a record keeps its mapping after its last user (mFileCache
// taken here).
int x_ShouldBeCached(FileScan *f)
{
    wxtdMutex_WaitForLockF(&mFileCache, WXMM_COMMENT);
    int cached = 0;
    if (f->flags & FileScanCached) {
        cached = 1;
    } else if (!g_ContentInfo.fileCaching || (f->flags & (FileScanStale | FileScanRemove)) || !f->data) {
        // A stale or removed record must not enter the cache, since its mapping is to go with its
        // last user.
        cached = 0;
    } else if (static_cast<int64_t>(cbTotalCachedBytes) + f->size >= static_cast<int64_t>(g_ContentInfo.maxFileCacheSize)) {
        // The total has to stay below the limit: with 900 bytes cached and a limit of 1000, a file
        // of 100 bytes is refused and one of 99 is taken.
        cached = 0;
    } else if (nCacheCount < nCacheSpace) {
        panCachedFiles[nCacheCount++] = f->index;
        cbTotalCachedBytes += f->size;
        f->flags |= FileScanCached;
        cached = 1;
    } else {
        // The list is full: only the best kCacheKeep entries stay. The record that caused this is
        // not entered now and gets its chance at a later release, when there is room again.
        qsort(panCachedFiles, nCacheCount, sizeof(uint32_t), x_CacheCompare);
        for (uint32_t i = kCacheKeep; i < nCacheCount; ++i) {
            FileScan *g = &pafsFiles[panCachedFiles[i]];
            wxtdMutex_WaitForLockF(&mFileRefCount, WXMM_COMMENT);
            // A mapping still in use cannot be dropped here, as its readers hold pointers into it.
            // The stale mark makes Scan_ReleaseFileData drop it when the last reference comes
            // back.
            if (g->refCount) g->flags |= FileScanStale;
            else x_DropData(g);
            wxtdMutex_UnlockF(&mFileRefCount, WXMM_COMMENT);
            g->flags &= static_cast<uint8_t>(~FileScanCached);
            cbTotalCachedBytes -= g->size;
        }
        nCacheCount = kCacheKeep;
        wxtdMutex_WaitForLockF(&mFileRefCount, WXMM_COMMENT);
        // Halving every count lets old popularity fade, so that newly requested files can outrank
        // earlier favourites at the next sort.
        for (uint32_t i = 1; i <= nFileCount && i < nFileSpace; ++i) pafsFiles[i].hits /= 2;
        wxtdMutex_UnlockF(&mFileRefCount, WXMM_COMMENT);
    }
    wxtdMutex_UnlockF(&mFileCache, WXMM_COMMENT);
    return cached;
}

// Answers 0 when the pool is full and cannot grow. The list holds pointers into pafsFiles, not
// slots, so it is good only while that array stays where it is.
int x_MatchAdd(FileScanMatch *m, FileScan *f)
{
    if (m->count == m->capacity &&
        !Pool_Grow(reinterpret_cast<void **>(&m->pool), &m->capacity, sizeof(FileScan *), 20))
        return 0;
    m->pool[m->count++] = f;
    return 1;
}

// The comparison is strict: with a last scan at 100 and an interval of 30, the directory is due
// from 131 on. Directories without DirScanReal are never due.
int x_Due(const DirScan *d, int64_t now)
{
    return (d->flags & DirScanReal) && d->lastScan + static_cast<int64_t>(g_ContentInfo.rescanInterval) < now;
}

// The candidates of a decoded name in a directory: the whole chain for a
// root name, else the one file of that name.  0 when the list cannot grow.
int x_Select(uint32_t dir, ScanKey *key, uint32_t nameLength, FileScanMatch *m)
{
    m->count = 0;
    const uint32_t first = Tree_Search(padsDirs[dir].files, x_Compare, key);
    if (!first) return 1;
    // The tree finds a chain by root name. If the whole request is the root name, every variant is
    // a candidate: "index" (5 characters) takes index.html and its siblings, while "index.html"
    // (10) goes on to the exact search below.
    if (nameLength == pafsFiles[first].rootLength) {
        for (uint32_t s = first; s; s = pafsFiles[s].next)
            if (!(pafsFiles[s].flags & FileScanRemove) && !x_MatchAdd(m, &pafsFiles[s])) return 0;
        return 1;
    }
    // No hit is still an answer of 1 with a count of 0; callers tell "nothing there" from "no
    // memory" by the count.
    const uint32_t hit = x_FindInChain(first, key->name);
    if (hit && !(pafsFiles[hit].flags & FileScanRemove) && !x_MatchAdd(m, &pafsFiles[hit])) return 0;
    return 1;
}
}  // namespace

// ---- The data cache -------------------------------------------------------------

const char *Scan_GetFileData(uint32_t file, time_t *mtime, uint32_t *size, int32_t *language, int32_t *charset,
                             int32_t *encoding, int32_t *error)
{
    *error = 0;
    // Slot 0 means no file, so the valid slots run from 1 to nFileCount inclusive.
    if (!file || file > nFileCount || !(pafsFiles[file].flags & FileScanInUse)) {
        *error = -2;
        return nullptr;
    }
    FileScan *f = &pafsFiles[file];
    char path[ScanMaxPath];
    const int32_t pn = x_JoinPath(f->dir, x_Name(f->name), path, sizeof path);
    // Both mutexes are held from the check of the old mapping until the reference is counted.
    // Otherwise an eviction could drop the mapping between the two.
    wxtdMutex_WaitForLockF(&mFileCache, WXMM_COMMENT);
    wxtdMutex_WaitForLockF(&mFileRefCount, WXMM_COMMENT);
    // A mapping nobody uses whose file changed, or whose path now leads to
    // another file, is made again; one in use is handed out as it is.
    if (f->data && f->refCount == 0 &&
        (!FileMap_StillOK(f->data) || pn < 0 || !FileMap_StillAtPath(f->data, path))) {
        // x_Uncache needs mFileCache held. It comes before the drop and before the size is set
        // anew below.
        x_Uncache(f);
        x_DropData(f);
    }
    if (!f->data) {
        if (pn < 0) {
            *error = -99;
        } else {
            int e = 0;
            FileMap *map = FileMap_New(path, &e);
            // The check comes after the mapping is made and goes by its descriptor, so a link
            // changed between look-up and opening cannot lead outside. The caller sees the same
            // error as for a file that does not exist.
            if (map && !x_MappedInsideRoot(map)) {
                FileMap_Delete(map);
                map = nullptr;
                e = FileMap_NotFound;
            }
            if (!map) {
                *error = e;
            } else {
                f->data = map;
                // The record takes size and time from the mapping itself, so that they describe
                // the bytes being served and not the last directory scan.
                f->size = static_cast<int32_t>(map->length);
                f->mtime = map->mtime;
                f->flags &= static_cast<uint8_t>(~FileScanStale);
            }
        }
    }
    const char *data = nullptr;
    // Only a document with a mapping is counted. After an error no reference was taken, so there
    // is none to give back.
    if (f->data) {
        uint32_t length = 0;
        time_t t = 0;
        (void)FileMap_GetInfo(f->data, &t, &length, &data);
        *mtime = t;
        *size = length;
        *language = f->language;
        *charset = f->charset;
        *encoding = f->encoding;
        ++f->hits;
        ++f->refCount;
    }
    wxtdMutex_UnlockF(&mFileRefCount, WXMM_COMMENT);
    wxtdMutex_UnlockF(&mFileCache, WXMM_COMMENT);
    return data;
}

// Takes the lock exclusively because the record may be freed here. A caller must therefore let go
// of its own shared hold first.
void Scan_ReleaseFileData(uint32_t file)
{
    if (!bInitialized || !file) return;
    wxtdRWLock_WriteLockF(&rwlFileDirScan, WXMM_COMMENT);
    if (file <= nFileCount && (pafsFiles[file].flags & FileScanInUse)) {
        FileScan *f = &pafsFiles[file];
        wxtdMutex_WaitForLockF(&mFileRefCount, WXMM_COMMENT);
        // The test keeps the unsigned count from wrapping from 0 to 65535 on a surplus release.
        if (f->refCount) --f->refCount;
        const uint16_t users = f->refCount;
        // mFileRefCount is given up before x_ShouldBeCached, which takes mFileCache and then
        // perhaps mFileRefCount; keeping it would lock it twice and turn the order round.
        wxtdMutex_UnlockF(&mFileRefCount, WXMM_COMMENT);
        const int cached = x_ShouldBeCached(f);
        // With users left nothing is dropped. The last one frees a removed record entirely;
        // otherwise only the mapping goes, when it was not cached or is stale.
        if (!users) {
            if (f->flags & FileScanRemove) x_FreeFile(f);
            else if (!cached || (f->flags & FileScanStale)) x_DropData(f);
        }
    }
    x_Unlock();
}

// An invalid slot answers 0, the same as a document nobody is using.
uint16_t Scan_GetRefCount(uint32_t file)
{
    wxtdMutex_WaitForLockF(&mFileRefCount, WXMM_COMMENT);
    const uint16_t n = file && file <= nFileCount ? pafsFiles[file].refCount : 0;
    wxtdMutex_UnlockF(&mFileRefCount, WXMM_COMMENT);
    return n;
}

// The tag is the MD5 of "path:time:length" in hexadecimal, so it changes when the file's time or
// length does, without its contents being read. On 0 the output is an empty string.
int Scan_ComputeEntityTag(char *out, uint32_t file)
{
    out[0] = '\0';
    if (!file || file > nFileCount) return 0;
    const FileScan *f = &pafsFiles[file];
    char path[ScanMaxPath];
    if (x_JoinPath(f->dir, x_Name(f->name), path, sizeof path) < 0) return 0;
    if (!f->data || !FileMap_StillOK(f->data)) return 0;
    time_t t = 0;
    uint32_t length = 0;
    (void)FileMap_GetInfo(f->data, &t, &length, nullptr);
    char text[ScanMaxPath + 48];
    const int n = snprintf(text, sizeof text, "%s:%d:%d", path, static_cast<int>(t), static_cast<int>(length));
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return 0;
    uint8_t digest[16];
    wxssoMD5(reinterpret_cast<const uint8_t *>(text), static_cast<uint32_t>(n), digest);
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    // A file changed less than two seconds ago gets a weak tag, since times count whole seconds
    // and a second change could leave the same time and length. The longest form, W/ with two
    // quotes and 32 digits, takes 37 bytes with its terminator.
    snprintf(out, 40, "%s\"%s\"", time(nullptr) - t < 2 ? "W/" : "", hex);
    return 1;
}

// ---- The look-up -----------------------------------------------------------------

int32_t x_ParseDir(char *path, uint32_t *dirOut, int scanAllowed)
{
    const int64_t now = time(nullptr);
    uint32_t cur = 0;
    // Allows one scan for each directory on the way; it is cleared when the walk steps down.
    int scannedHere = 0;
    uint32_t pos = 1;
    for (;;) {
        char *slash = strchr(path + pos, '/');
        if (!slash) break;
        *slash = '\0';
        char comp[ScanMaxComponent + 1];
        // The "/" is overwritten only while the component is decoded and is put back before any
        // return, so the caller's offsets still fit its text.
        const uint32_t n = Str_UnescapeString(comp, path + pos, sizeof comp);
        *slash = '/';
        if (n == 0) return 0;
        if (!x_SafeName(comp, n)) return ScanBadPath;
        int32_t child = x_FindChild(cur, comp);
        // Even a known child is checked again when its parent is due, since it may have vanished
        // from the disk. Pinned children are exempt.
        if (child >= 0 && scanAllowed && (padsDirs[child].flags & DirScanReal) &&
            !(padsDirs[child].flags & DirScanPinned) && x_Due(&padsDirs[cur], now) && !scannedHere) {
            int scanned = 0;
            (void)x_ScanDir(cur, now, &scanned);
            scannedHere = 1;
            // The scan may have found the child gone.
            child = x_FindChild(cur, comp);
        }
        if (child < 0) {
            // An unknown child is first tried by itself, which is cheaper than reading the whole
            // directory. An answer of 1 means it was entered, and its index still has to be looked
            // up.
            const int32_t added = x_AddDir(cur, comp);
            if (added == -1) return ScanBadPath;
            if (added == 1) child = x_FindChild(cur, comp);
        }
        if (child < 0) {
            if (!scanAllowed) break;
            // A name with "~" directly under the root does not set off a scan; the walk stops in
            // front of it.
            if (cur == 0 && comp[0] == '~') break;
            if (!x_Due(&padsDirs[cur], now) || scannedHere) break;
            int scanned = 0;
            (void)x_ScanDir(cur, now, &scanned);
            scannedHere = 1;
            if (!scanned) break;
            child = x_FindChild(cur, comp);
            if (child < 0) break;
        }
        cur = static_cast<uint32_t>(child);
        scannedHere = 0;
        pos = static_cast<uint32_t>(slash - path) + 1;
    }
    // The directory reached is refreshed as well, so that the document's name is looked up among
    // current files.
    if (scanAllowed && x_Due(&padsDirs[cur], now) && !scannedHere) {
        int scanned = 0;
        (void)x_ScanDir(cur, now, &scanned);
    }
    *dirOut = cur;
    return static_cast<int32_t>(pos);
}

// The directory and the offset of the rest are set with ScanOK; ScanListing sets only the
// directory. In "/cgi/run.exe/extra" the walk stops at 5, the name is "run.exe" and the rest
// begins at 12.
int32_t Scan_FindMatches(const char *path, ScanProtection *dirProtection, FileScanMatch *match, uint32_t *dirOut,
                         uint32_t maximum, uint32_t *restOffset, uint32_t *count, int listingAllowed)
{
    (void)maximum;
    *count = 0;
    *restOffset = 0;
    if (!bInitialized) return ScanNotFound;
    if (!path || path[0] != '/') return ScanBadPath;
    const size_t length = strlen(path);
    if (length > ScanMaxPath) return ScanTooLong;
    // Written "\" and "/../" never name a document; escaped spellings are
    // refused once decoded, below and in the walk.
    const char *query = strchr(path, '?');
    const size_t upto = query ? static_cast<size_t>(query - path) : length;
    if (memchr(path, '\\', upto)) return ScanNotFound;
    // Moving on by one character also finds overlapping cases such as "/../../". A match inside
    // the query does not count.
    for (const char *p = strstr(path, "/../"); p; p = strstr(p + 1, "/../"))
        if (static_cast<size_t>(p - path) < upto) return ScanNotFound;
    char copy[ScanMaxPath + 1];
    memcpy(copy, path, length + 1);
    uint32_t dir = 0;
    // The walk writes into its text, so it gets a copy; offsets into the copy hold for the
    // original too.
    const int32_t off = x_ParseDir(copy, &dir, 1);
    if (off == 0) return ScanBadPath;
    if (off < 0) return ScanNotFound;
    if (dirProtection) memset(dirProtection, 0, sizeof *dirProtection);
    const char *rest = path + off;
    const size_t restLength = strcspn(rest, "/?");
    char raw[ScanMaxPath + 1];
    memcpy(raw, rest, restLength);
    raw[restLength] = '\0';
    char name[ScanMaxComponent + 1];
    const uint32_t nameLength = Str_UnescapeString(name, raw, sizeof name);
    if (nameLength == 0) return ScanBadPath;
    if (!x_SafeName(name, nameLength)) return ScanNotFound;
    match->count = 0;
    ScanKey key = {name, x_PrefixLength(name), 0, 0, 0, 0, 0, 0};
    if (!x_Select(dir, &key, nameLength, match)) return ScanNoMemory;
    if (match->count == 0) {
        char full[ScanMaxPath];
        DirEntry e;
        // A directory named as the last component is asked for without its
        // "/"; one the walk could not enter names nothing.
        if ((!rest[restLength] || rest[restLength] == '?') && x_JoinPath(dir, name, full, sizeof full) >= 0 &&
            Dir_GetFileInfo(full, &e) == 0 && (e.flags & DirEntryDirectory) && x_InsideRoot(full))
            return ScanDirectory;
        // The file may have appeared since the last scan. Entering it changes the tree, so the
        // search is repeated with the key's parse reset.
        if (x_EnterFileOnDemand(dir, name)) {
            key.parsed = 0;
            if (!x_Select(dir, &key, nameLength, match)) return ScanNoMemory;
        }
    }
    if (match->count) {
        *count = match->count;
        *restOffset = rest[restLength] ? static_cast<uint32_t>(rest + restLength - path) : 0;
        *dirOut = dir;
        return ScanOK;
    }
    // A request for the index file that found no candidate becomes a listing where that is
    // allowed, even if a subdirectory has the same name.
    const int indexName = listingAllowed && g_ContentInfo.indexFile && strcmp(name, g_ContentInfo.indexFile) == 0;
    if (dir == 0 && name[0] == '~' && !rest[restLength]) return ScanDirectory;
    if (x_FindChild(dir, name) >= 0 && !indexName) return ScanDirectory;
    if (indexName) {
        *dirOut = dir;
        return ScanListing;
    }
    return ScanNotFound;
}

// Answers 1 only when everything is certain; each doubt gives 0, which just sends the request
// through the full look-up.
int Scan_IsDocumentHeld(const char *path)
{
    if (!bInitialized || !path || path[0] != '/') return 0;
    const size_t length = strlen(path);
    const char *query = strchr(path, '?');
    const size_t upto = query ? static_cast<size_t>(query - path) : length;
    // A directory's index or listing, and odd spellings, take the full road.
    if (length > ScanMaxPath || upto < 2 || path[upto - 1] == '/' || memchr(path, '\\', upto) ||
        memchr(path, '%', upto))
        return 0;
    char copy[ScanMaxPath + 1];
    memcpy(copy, path, upto);
    copy[upto] = '\0';
    // A directory due for its rescan is read in the draft, unless it was
    // read twice since it last changed and is still unchanged: the draft
    // then only looks at its time, as here.
    const int64_t now = static_cast<int64_t>(time(nullptr));
    // The stored time is compared through a local copy, so the shared record is left unchanged
    // under the shared lock.
    const auto fresh = [now](uint32_t dir) -> int {
        const DirScan *d = &padsDirs[dir];
        if (!x_Due(d, now)) return 1;
        if (d->quietScans <= 1) return 0;
        char at[ScanMaxPath];
        uint32_t stored = d->dirTime;
        int changed = 0;
        return x_DirPath(dir, at, sizeof at) >= 0 && Dir_CheckMod(&changed, &stored, at) == 0 && !changed;
    };
    int held = 0;
    x_Shared();
    uint32_t dir = 0;
    char *name = copy + 1;
    for (char *slash; (slash = strchr(name, '/')) != nullptr; name = slash + 1) {
        *slash = '\0';
        const int32_t child = x_SafeName(name, static_cast<uint32_t>(slash - name)) ? x_FindChild(dir, name) : -1;
        if (child < 0 || !fresh(dir)) {
            // No directory has this index; it marks a failed walk and skips the candidate search
            // below.
            dir = UINT32_MAX;
            break;
        }
        dir = static_cast<uint32_t>(child);
    }
    const uint32_t nameLength = static_cast<uint32_t>(strlen(name));
    if (dir != UINT32_MAX && fresh(dir) && x_SafeName(name, nameLength)) {
        FileScanMatch *m = FileScanMatch_Get();
        ScanKey key = {name, x_PrefixLength(name), 0, 0, 0, 0, 0, 0};
        if (m && x_Select(dir, &key, nameLength, m) && m->count) {
            // Every candidate the choice may take is mapped and kept.
            held = 1;
            wxtdMutex_WaitForLockF(&mFileCache, WXMM_COMMENT);
            for (uint32_t i = 0; held && i < m->count; ++i) {
                const FileScan *f = m->pool[i];
                // Having data is not enough: a mapping that is not cached may go with its last
                // user. CGI programs are excluded whatever their flags.
                held = f->type != FileScanTypeCGI && f->data && (f->flags & FileScanCached) &&
                       !(f->flags & (FileScanStale | FileScanRemove));
            }
            wxtdMutex_UnlockF(&mFileCache, WXMM_COMMENT);
        }
        if (m) FileScanMatch_Return(m);
    }
    x_Unlock();
    return held;
}

// ---- Accessors ---------------------------------------------------------------------

int Scan_GetName(char *buffer, uint32_t slot, uint32_t size, int withPath, int what)
{
    // The limit passed on is one byte below the buffer's size, so a buffer of 10 takes a plain
    // name of at most 8 characters. After an answer of 0 the buffer may hold an unfinished,
    // unterminated path.
    if (!buffer || size < 2) return 0;
    const char *own = nullptr;
    if (what == ScanNameDir) {
        if (slot >= nDirCount) return 0;
        own = x_Name(padsDirs[slot].name);
    } else {
        if (!slot || slot > nFileCount) return 0;
        own = x_Name(pafsFiles[slot].name);
    }
    if (!withPath) {
        if (strlen(own) >= size - 1) return 0;
        memcpy(buffer, own, strlen(own) + 1);
        return 1;
    }
    if (what == ScanNameFile) return x_JoinPath(pafsFiles[slot].dir, own, buffer, size - 1) >= 0;
    if (what == ScanNameDir) {
        // The root has no parent to join its name to, so its own path is used.
        if (padsDirs[slot].parent < 0) return x_DirPath(slot, buffer, size - 1) >= 0;
        return x_JoinPath(static_cast<uint32_t>(padsDirs[slot].parent), own, buffer, size - 1) >= 0;
    }
    // The URL path: the directory names from the root down.
    uint32_t chain[512];
    uint32_t n = 0;
    // Collects directories from the file upwards, leaving out the root (index 0), and the loop
    // below writes them backwards: the chain b, a gives "/a/b/" before the file's name. Names are
    // written decoded, as stored.
    for (int32_t d = static_cast<int32_t>(pafsFiles[slot].dir); d > 0; d = padsDirs[d].parent) {
        if (n == 512) return 0;
        chain[n++] = static_cast<uint32_t>(d);
    }
    size_t len = 0;
    buffer[len++] = '/';
    while (n) {
        const char *dn = x_Name(padsDirs[chain[--n]].name);
        const size_t k = strlen(dn);
        if (len + k + 1 >= size - 1) return 0;
        memcpy(buffer + len, dn, k);
        len += k;
        buffer[len++] = '/';
    }
    const size_t k = strlen(own);
    if (len + k >= size - 1) return 0;
    memcpy(buffer + len, own, k + 1);
    return 1;
}

// File slots start at 1 and include nFileCount, while directory indices start at 0 and end before
// nDirCount. The pointer goes into the shared array and does not tell whether the record is in
// use.
FileScan *Scan_GetFileScanPtr(uint32_t file) { return file && file <= nFileCount ? &pafsFiles[file] : nullptr; }

DirScan *Scan_GetDirScanPtr(uint32_t dir) { return dir < nDirCount ? &padsDirs[dir] : nullptr; }

// Orders an array of directory indices, not of records, by name; the comparison is by bytes and so
// minds case.
int Scan_CompareDirNames(const void *a, const void *b)
{
    const uint32_t x = *static_cast<const uint32_t *>(a), y = *static_cast<const uint32_t *>(b);
    return strcmp(x_Name(padsDirs[x].name), x_Name(padsDirs[y].name));
}

// An invalid slot gives -99, which differs from the CGI type of -2.
int32_t Scan_GetMimeType(uint32_t file) { return file && file <= nFileCount ? pafsFiles[file].type : -99; }

const ScanProtection *Scan_GetProtInfo(uint32_t file, uint32_t kinds)
{
    (void)file;
    (void)kinds;
    // One constant record serves all callers, so it must not be freed or changed.
    static const ScanProtection kNone = {0, nullptr};
    return &kNone;
}

}  // namespace marlposta
