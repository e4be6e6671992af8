// The document tree: records, pools and locks, scans and rescans, the
// removal of what vanished, file-name parsing and the tree order.
#include "http/content/scan.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/admcfg.h"
#include "http/content/content.h"
#include "http/content/scan_int.h"
#include "http/content/type.h"
#include "logging/wxlg.h"
#include "memmgr/wxmm.h"

namespace marlposta {

// Keeps an in-memory tree of the directories and files that can be served, and brings it into line
// with the disk. Directory records link to each other by index, and each holds a search tree keyed
// by root name whose nodes lead to chains of file records sharing that root. A scan clears the
// found marks, reads the directory, marks or enters what it sees, and then the cleaning pass
// removes what stayed unmarked. Lookups run under the shared tree lock; scans, on-demand entry and
// removal give it up and take the exclusive one, so they check the record again after the switch.
// Scan_ReadRootDirectory must succeed before aliases can be added, and Scan_CleanUp takes
// everything down again.
DirScan    *padsDirs = nullptr;
uint32_t    nDirCount = 0, nDirSpace = 0;
// Slot 0 is never handed out, so 0 can mean "no file" in chains, tree values and return codes.
// Directory links use -1 for that instead, because directory 0 is the root.
FileScan   *pafsFiles = nullptr;
uint32_t    nFileCount = 0, nFileSpace = 0;
// Records keep offsets into this pool, not pointers; x_Name turns an offset into text. Offset 0
// stands for "no text", which is how a directory without a path of its own is told apart.
TextPool    tpName;
uint8_t     bInitialized = 0;
uint32_t   *panCachedFiles = nullptr;
uint32_t    nCacheCount = 0, nCacheSpace = 0;
// Sum of the sizes of the records flagged FileScanCached. A record's size must therefore not
// change while that flag is set, or x_Uncache would subtract a different amount than was counted.
int32_t     cbTotalCachedBytes = 0;
wxtdRWLockT rwlFileDirScan;
// Where two of these are held together, mFileCache is taken before mFileRefCount, as in
// x_FileChanged; keep that order in new code.
wxtdMutexT  mFileScanSlot, mFileRefCount, mFileCache;

namespace {
enum : uint32_t {
    kFirstDirs = 50, kFirstFiles = 2000, kMoreSlots = 20, kCacheSlots = 20, kNamePoolBytes = 65504,
    kScanPathBytes = 2048, kMaxSeparators = 8
};

// The real path of the root mapping, to which every served name must lead.
char x_RootReal[PATH_MAX];
}  // namespace

void x_Shared(void) { wxtdRWLock_ReadLockF(&rwlFileDirScan, WXMM_COMMENT); }
void x_Unlock(void) { wxtdRWLock_UnlockF(&rwlFileDirScan, WXMM_COMMENT); }
// The tree's lock cannot be raised in place: the shared hold is given up
// and the exclusive one taken (and back), so callers look again afterwards.
void x_Upgrade(void)
{
    x_Unlock();
    wxtdRWLock_WriteLockF(&rwlFileDirScan, WXMM_COMMENT);
}
// Gives up the exclusive hold before taking the shared one, so here too the tree can change in
// between.
void x_Downgrade(void)
{
    x_Unlock();
    x_Shared();
}

const char *x_Name(uint32_t offset) { return tpName.buffer + offset; }

// The characters before the first "." after the first one: a leading "."
// starts no extension.
uint32_t x_PrefixLength(const char *name)
{
    const char *dot = name[0] ? strchr(name + 1, '.') : nullptr;
    return static_cast<uint32_t>(dot ? dot - name : strlen(name));
}

// Parses the key's name at most once, on first need. The comparisons of a search share the result,
// and x_EnterFile copies the same fields into the new record.
void x_ParseKey(ScanKey *key)
{
    if (key->parsed) return;
    (void)Scan_ParseFilename(key->name, &key->type, &key->language, &key->charset, &key->encoding, &key->rootLength);
    key->parsed = 1;
}

// Finds the child of the directory with exactly the name, -1 when none.
int32_t x_FindChild(uint32_t dir, const char *name)
{
    // Siblings form an unsorted list ended by -1, so this is a linear walk and the comparison is
    // case-sensitive. The caller must hold the tree lock.
    for (int32_t c = padsDirs[dir].firstChild; c >= 0; c = padsDirs[c].nextSibling)
        if (strcmp(x_Name(padsDirs[c].name), name) == 0) return c;
    return -1;
}

namespace {
// Uses an untouched slot first, then a freed one, and grows the array last. The reuse search
// starts at 1 because slot 0 is the root. Growing may move padsDirs, so take DirScan pointers only
// after this call.
int32_t x_NewDirSlot(void)
{
    if (nDirCount < nDirSpace) return static_cast<int32_t>(nDirCount++);
    for (uint32_t i = 1; i < nDirCount; ++i)
        if (!(padsDirs[i].flags & DirScanInUse)) return static_cast<int32_t>(i);
    if (!Pool_Grow(reinterpret_cast<void **>(&padsDirs), &nDirSpace, sizeof(DirScan), kMoreSlots)) return -1;
    return static_cast<int32_t>(nDirCount++);
}

// Returns 0 when no slot can be had. Like directories, files use fresh slots, then freed ones,
// then growth, and pointers into pafsFiles must be taken again afterwards.
uint32_t x_NewFileSlot(void)
{
    wxtdMutex_WaitForLockF(&mFileScanSlot, WXMM_COMMENT);
    uint32_t slot = 0;
    // The count is also the highest slot used, because slot 0 is skipped. With 2000 slots, a count
    // of 1998 still yields slot 1999; at 1999 the test fails and the search for a freed slot
    // begins.
    if (nFileCount + 1 < nFileSpace) {
        slot = ++nFileCount;
    } else {
        for (uint32_t i = 1; i <= nFileCount && !slot; ++i)
            if (!(pafsFiles[i].flags & FileScanInUse)) slot = i;
        if (!slot && Pool_Grow(reinterpret_cast<void **>(&pafsFiles), &nFileSpace, sizeof(FileScan), kMoreSlots))
            slot = ++nFileCount;
    }
    // Marked as taken before the mutex is released, so a second caller cannot pick the same slot.
    if (slot) pafsFiles[slot].flags = FileScanInUse;
    wxtdMutex_UnlockF(&mFileScanSlot, WXMM_COMMENT);
    return slot;
}

}  // namespace

// Takes a record out of the cached list and its size off the total
// (mFileCache held).
void x_Uncache(FileScan *f)
{
    if (!(f->flags & FileScanCached)) return;
    for (uint32_t i = 0; i < nCacheCount; ++i)
        if (panCachedFiles[i] == f->index) {
            // The last entry fills the gap, so the list keeps no order: removing 4 from 4, 9, 7
            // leaves 7, 9.
            panCachedFiles[i] = panCachedFiles[--nCacheCount];
            break;
        }
    cbTotalCachedBytes -= f->size;
    f->flags &= static_cast<uint8_t>(~FileScanCached);
}

// Lets go of the mapping and clears the stale mark, which has no meaning once the old data is
// gone. The caller must know that no user still reads the data.
void x_DropData(FileScan *f)
{
    if (f->data) FileMap_Delete(f->data);
    f->data = nullptr;
    f->flags &= static_cast<uint8_t>(~FileScanStale);
}

// Frees a record that nobody uses (the tree lock held exclusively).
void x_FreeFile(FileScan *f)
{
    // The record leaves the cached list first, while its index and size are still intact; the
    // memset below wipes both.
    wxtdMutex_WaitForLockF(&mFileCache, WXMM_COMMENT);
    x_Uncache(f);
    wxtdMutex_UnlockF(&mFileCache, WXMM_COMMENT);
    x_DropData(f);
    TextPool_RecycleString(&tpName, f->name);
    // x_NewFileSlot reads the in-use flags under this mutex, and zeroing the record is what makes
    // its slot free for reuse.
    wxtdMutex_WaitForLockF(&mFileScanSlot, WXMM_COMMENT);
    memset(f, 0, sizeof *f);
    wxtdMutex_UnlockF(&mFileScanSlot, WXMM_COMMENT);
}

// Removes a record: at once when nobody uses it, else when the last user
// gives it back.
void x_RemoveFile(uint32_t slot)
{
    FileScan *f = &pafsFiles[slot];
    wxtdMutex_WaitForLockF(&mFileRefCount, WXMM_COMMENT);
    // The count is read and the remove mark set under one hold of the mutex, so a user giving the
    // file back cannot slip between the two.
    const uint16_t users = f->refCount;
    if (users) f->flags |= FileScanRemove;
    wxtdMutex_UnlockF(&mFileRefCount, WXMM_COMMENT);
    if (!users) x_FreeFile(f);
}

namespace {
int x_RemoveChain(uint32_t first, void *)
{
    for (uint32_t s = first; s;) {
        // Read before the removal, because a record freed at once is zeroed together with its
        // link.
        const uint32_t next = pafsFiles[s].next;
        x_RemoveFile(s);
        s = next;
    }
    return 1;
}

}  // namespace

// A component or name that no document can have: a file-system path built
// from it would leave its directory or be cut.
int x_SafeName(const char *name, uint32_t length)
{
    // The length must match the real string length, so a name with an early terminator is refused,
    // as are empty and overlong ones.
    if (length == 0 || length > ScanMaxComponent || strlen(name) != length) return 0;
    // Refuses "." and everything that begins with "..", so "..data" is out as well, while
    // ".profile" passes.
    if (name[0] == '.' && (name[1] == '\0' || name[1] == '.')) return 0;
    for (uint32_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return 0;
    }
    return 1;
}

namespace {
void x_InitDir(DirScan *d, uint32_t slot, uint32_t name, int32_t parent, int32_t kind, uint8_t flags)
{
    memset(d, 0, sizeof *d);
    d->index = slot;
    d->name = name;
    (void)Tree_InitTree(&d->files);
    // Zero would point at the root directory, so "no child" and "no sibling" have to be set to -1
    // after the memset.
    d->firstChild = d->nextSibling = -1;
    d->parent = parent;
    d->kind = kind;
    d->flags = static_cast<uint8_t>(flags | DirScanInUse);
}

// A new subdirectory record linked at the head of the parent's children;
// -1 when the name cannot be stored, -2 when no slot is free.
int32_t x_NewChild(uint32_t parent, const char *name)
{
    const uint32_t off = TextPool_AddStringRecycle(&tpName, name);
    if (!off) return -1;
    const int32_t slot = x_NewDirSlot();
    if (slot < 0) {
        TextPool_RecycleString(&tpName, off);
        return -2;
    }
    // Taken only now, since x_NewDirSlot may have moved the array.
    DirScan *p = &padsDirs[parent];
    x_InitDir(&padsDirs[slot], static_cast<uint32_t>(slot), off, static_cast<int32_t>(parent), p->kind,
              static_cast<uint8_t>(DirScanReal | DirScanFound | (p->flags & DirScanRecursive)));
    padsDirs[slot].nextSibling = padsDirs[parent].firstChild;
    padsDirs[parent].firstChild = slot;
    return slot;
}

// Removes a directory with its files and the subdirectories that have no
// path of their own; a pinned one only stops being real.
void x_RemoveDir(uint32_t slot)
{
    DirScan *d = &padsDirs[slot];
    (void)Tree_Kill(&d->files, x_RemoveChain, nullptr);
    int32_t *link = &d->firstChild;
    while (*link >= 0) {
        const int32_t c = *link;
        if (!padsDirs[c].path) x_RemoveDir(static_cast<uint32_t>(c));
        if (!(padsDirs[c].flags & DirScanPinned)) *link = padsDirs[c].nextSibling;
        else link = &padsDirs[c].nextSibling;
    }
    d = &padsDirs[slot];
    d->dirTime = 0;
    if (d->flags & DirScanPinned) {
        d->flags &= static_cast<uint8_t>(~DirScanReal);
        return;
    }
    TextPool_RecycleString(&tpName, d->name);
    if (d->path) TextPool_RecycleString(&tpName, d->path);
    memset(d, 0, sizeof *d);
}

struct x_Collect {
    uint32_t *list;
    uint32_t  count;
    uint32_t  space;
    int       failed;
};

// Called once per tree node with the head of its chain. Returning 0 on a failed growth goes with
// the failed mark, which makes the caller give up before it has removed anything.
int x_CollectChain(uint32_t first, void *arg)
{
    auto *c = static_cast<x_Collect *>(arg);
    if (c->count == c->space && !Pool_Grow(reinterpret_cast<void **>(&c->list), &c->space, sizeof(uint32_t), 16)) {
        c->failed = 1;
        return 0;
    }
    c->list[c->count++] = first;
    return 1;
}

int x_ClearFound(uint32_t first, void *)
{
    for (uint32_t s = first; s; s = pafsFiles[s].next) pafsFiles[s].flags &= static_cast<uint8_t>(~FileScanFound);
    return 1;
}

// The vanished-chain rule: the node goes when no file of its chain
// survives; otherwise it holds the first survivor.
int x_ChainRule(uint32_t *value, void *arg)
{
    const uint32_t keep = *static_cast<uint32_t *>(arg);
    if (!keep) return 1;
    *value = keep;
    return 0;
}

// Removes every file of the directory that the scan did not see, and the
// subdirectories it did not see (the tree lock held exclusively).
int32_t x_ScanDir_Cleaning(uint32_t dir, int failed)
{
    // The chain heads are gathered first, so that nodes are not deleted from the tree while it is
    // being walked.
    x_Collect c = {nullptr, 0, 0, 0};
    if (!Pool_Init(reinterpret_cast<void **>(&c.list), &c.space, &c.count, sizeof(uint32_t), 16)) return -1;
    (void)Tree_Traverse(padsDirs[dir].files, x_CollectChain, &c);
    if (c.failed) {
        Pool_Dispose(reinterpret_cast<void **>(&c.list));
        return -1;
    }
    for (uint32_t i = 0; i < c.count; ++i) {
        const uint32_t first = c.list[i];
        // Splits the chain into survivors and vanished files, both in their old order. With 3, 5,
        // 8 in the chain and only 5 found, keep becomes 5 and gone becomes 3, 8. The tail pointers
        // relink the records as they go, so a chain with no losses comes out unchanged.
        uint32_t keep = 0, *tail = &keep, gone = 0, *goneTail = &gone;
        for (uint32_t s = first; s;) {
            const uint32_t next = pafsFiles[s].next;
            pafsFiles[s].next = 0;
            if (pafsFiles[s].flags & FileScanFound) {
                *tail = s;
                tail = &pafsFiles[s].next;
            } else {
                *goneTail = s;
                goneTail = &pafsFiles[s].next;
            }
            s = next;
        }
        if (!gone) {
            // Nothing vanished: put the chain back as it was.
            continue;
        }
        // The tree node holds the slot of the chain's head, so it needs changing only when that
        // head vanished. This must come before the gone records are removed: x_Compare reads the
        // name of the record the node still refers to.
        if (keep != first) {
            ScanKey key = {x_Name(pafsFiles[first].name), x_PrefixLength(x_Name(pafsFiles[first].name)), 0, 0, 0, 0, 0, 0};
            (void)Tree_Delete(&padsDirs[dir].files, x_Compare, &key, x_ChainRule, &keep);
        }
        (void)x_RemoveChain(gone, nullptr);
    }
    Pool_Dispose(reinterpret_cast<void **>(&c.list));
    if (padsDirs[dir].flags & DirScanRecursive) {
        int32_t *link = &padsDirs[dir].firstChild;
        while (*link >= 0) {
            const int32_t ch = *link;
            if (padsDirs[ch].flags & DirScanFound) {
                // The mark is used up here, so a surviving subdirectory must be seen again by the
                // next scan to be kept.
                padsDirs[ch].flags &= static_cast<uint8_t>(~DirScanFound);
                link = &padsDirs[ch].nextSibling;
                continue;
            }
            // Both values are read before x_RemoveDir, which zeroes an unpinned record. A pinned
            // directory stays linked, since an alias leads to it or through it, and one with its
            // own path is not removed at all.
            const int pinned = padsDirs[ch].flags & DirScanPinned;
            const int32_t next = padsDirs[ch].nextSibling;
            if (!padsDirs[ch].path) x_RemoveDir(static_cast<uint32_t>(ch));
            if (pinned) link = &padsDirs[ch].nextSibling;
            else *link = next;
        }
    }
    return failed ? -1 : 0;
}

}  // namespace

// Whether a path leads, after every symbolic link, to a place under the
// root mapping.
int x_InsideRoot(const char *path)
{
    char real[PATH_MAX];
    if (!realpath(path, real)) return 0;
    const size_t n = strlen(x_RootReal);
    // The character after the common prefix decides. With the root "/srv/docs", "/srv/docs/a"
    // passes and "/srv/docs2" does not. The last test covers the root "/", whose prefix already
    // ends in the slash.
    return strncmp(real, x_RootReal, n) == 0 && (real[n] == '/' || real[n] == '\0' || x_RootReal[n - 1] == '/');
}

const char *x_RootRealPath(void) { return x_RootReal; }

namespace {
// Enters a file of a directory from its entry (the tree lock held
// exclusively): 0 when it was left out, else its slot.
uint32_t x_EnterFile(uint32_t dir, const DirEntry *e, ScanKey *key)
{
    if (!x_SafeName(e->name, static_cast<uint32_t>(strlen(e->name)))) return 0;
    // The key may still be unparsed, because a search in an empty tree makes no comparison, and
    // its fields are copied into the record below.
    x_ParseKey(key);
    const uint32_t name = TextPool_AddStringRecycle(&tpName, e->name);
    if (!name) return 0;
    const uint32_t slot = x_NewFileSlot();
    if (!slot) {
        TextPool_RecycleString(&tpName, name);
        return 0;
    }
    FileScan *f = &pafsFiles[slot];
    const uint8_t flags = f->flags;
    memset(f, 0, sizeof *f);
    f->index = slot;
    f->name = name;
    // Sizes are held in 32 bits, so a file of 3 GiB is recorded as 2147483647 bytes.
    f->size = e->size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(e->size);
    f->mtime = e->mtime;
    f->dir = dir;
    f->flags = static_cast<uint8_t>(flags | FileScanInUse | FileScanFound);
    f->language = key->language;
    f->charset = key->charset;
    f->encoding = key->encoding;
    f->rootLength = key->rootLength;
    // In a CGI directory the extension does not decide the type, though the root, language,
    // charset and encoding still come from the name.
    f->type = padsDirs[dir].kind == DirKindCGI ? FileScanTypeCGI : key->type;
    const uint32_t first = Tree_Search(padsDirs[dir].files, x_Compare, key);
    if (first) {
        // The new file goes in behind the head, so the tree node need not change: 3, 8 with 12
        // added becomes 3, 12, 8.
        f->next = pafsFiles[first].next;
        pafsFiles[first].next = slot;
    } else if (!Tree_Insert(&padsDirs[dir].files, x_Compare, key, slot, nullptr, nullptr)) {
        // The record already owns its name and slot, and x_FreeFile gives both back.
        x_FreeFile(f);
        return 0;
    }
    return slot;
}

}  // namespace

// The file of exactly the name in the chain of its root, 0 when none.
uint32_t x_FindInChain(uint32_t first, const char *name)
{
    for (uint32_t s = first; s; s = pafsFiles[s].next)
        if (strcmp(x_Name(pafsFiles[s].name), name) == 0) return s;
    return 0;
}

namespace {
// A file a scan saw again whose time changed.  Its mapping goes, and the
// cache total loses what the record counted, once.
void x_FileChanged(FileScan *f, const DirEntry *e)
{
    // With no mapping there is nothing to release, so the new size and time are simply taken over.
    if (!f->data) {
        f->size = e->size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(e->size);
        f->mtime = e->mtime;
        return;
    }
    wxtdMutex_WaitForLockF(&mFileCache, WXMM_COMMENT);
    // Done before the size is replaced, because the total was built with the old one.
    x_Uncache(f);
    wxtdMutex_WaitForLockF(&mFileRefCount, WXMM_COMMENT);
    const uint16_t users = f->refCount;
    // Someone still reads the old mapping, so it is only marked stale. The old size and time stay
    // with it, and the recorded time goes on differing from the one on disk.
    if (users) f->flags |= FileScanStale;
    wxtdMutex_UnlockF(&mFileRefCount, WXMM_COMMENT);
    wxtdMutex_UnlockF(&mFileCache, WXMM_COMMENT);
    if (!users) {
        x_DropData(f);
        f->size = e->size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(e->size);
        f->mtime = e->mtime;
    }
}
}  // namespace

// ---- Paths -----------------------------------------------------------------------

int32_t x_DirPath(uint32_t dir, char *buf, uint32_t size)
{
    uint32_t chain[512];
    uint32_t n = 0;
    uint32_t d = dir;
    while (!padsDirs[d].path) {
        if (n == 512 || padsDirs[d].parent < 0) return -1;
        chain[n++] = d;
        d = static_cast<uint32_t>(padsDirs[d].parent);
    }
    const char *base = x_Name(padsDirs[d].path);
    size_t len = strlen(base);
    if (len >= size) return -1;
    memcpy(buf, base, len + 1);
    while (n) {
        const char *name = x_Name(padsDirs[chain[--n]].name);
        const size_t k = strlen(name);
        // Leaves room for the name, its slash and the terminator.
        if (len + k + 1 >= size) return -1;
        memcpy(buf + len, name, k);
        len += k;
        buf[len++] = '/';
        buf[len] = '\0';
    }
    return static_cast<int32_t>(len);
}

int32_t x_JoinPath(uint32_t dir, const char *name, char *buf, uint32_t size)
{
    // x_DirPath ends its result in a slash, so the name is appended directly. The returned length
    // leaves out the terminator.
    const int32_t n = x_DirPath(dir, buf, size);
    if (n < 0) return -1;
    const size_t k = strlen(name);
    if (static_cast<size_t>(n) + k >= size) return -1;
    memcpy(buf + n, name, k + 1);
    return static_cast<int32_t>(static_cast<size_t>(n) + k);
}

// Enters a single file without a full scan. Called and left with the shared lock held. A result of
// 0 also covers a file that another thread entered meanwhile, so 0 does not prove that the file is
// absent from the tree.
uint32_t x_EnterFileOnDemand(uint32_t dir, const char *name)
{
    char path[ScanMaxPath];
    DirEntry e;
    if (x_JoinPath(dir, name, path, sizeof path) < 0 || Dir_GetFileInfo(path, &e) != 0) return 0;
    if (!(e.flags & DirEntryRegular)) return 0;
    // Only programs run from a CGI-program directory.
    if (padsDirs[dir].kind == DirKindCGI && !(e.flags & DirEntryExecutable)) return 0;
    if (!x_InsideRoot(path)) return 0;
    // x_EnterFile stores the name from the entry, so it is set to the one asked for.
    snprintf(e.name, sizeof e.name, "%s", name);
    ScanKey key = {name, x_PrefixLength(name), 0, 0, 0, 0, 0, 0};
    x_Upgrade();
    uint32_t slot = 0;
    const uint32_t first = Tree_Search(padsDirs[dir].files, x_Compare, &key);
    // The disk was checked before the lock changed hands. The directory may since have been
    // removed or the file entered, and a second record of the same name must not arise.
    if ((padsDirs[dir].flags & DirScanInUse) && !(first && x_FindInChain(first, name))) slot = x_EnterFile(dir, &e, &key);
    x_Downgrade();
    return slot;
}

// ---- Set-up ------------------------------------------------------------------------

int32_t Scan_ReadRootDirectory(const char *path, int32_t kind, int recursive)
{
    // Checked before the old tree is taken down, so a path that fails here leaves the present tree
    // in place.
    if (!path || Dir_ValidateDir(path) != 0) return ScanNotReadable;
    if (bInitialized) Scan_CleanUp();
    char root[ScanMaxPath];
    // The extra 2 leaves room for the added slash and the terminator.
    const size_t n = strlen(path);
    // Paths are joined by appending names: the root ends in "/".
    if (n + 2 > sizeof root) return ScanNotReadable;
    snprintf(root, sizeof root, "%s%s", path, n && path[n - 1] == '/' ? "" : "/");
    if (!realpath(root, x_RootReal)) return ScanNotReadable;
    if (!Pool_Init(reinterpret_cast<void **>(&padsDirs), &nDirSpace, &nDirCount, sizeof(DirScan), kFirstDirs) ||
        !Pool_Init(reinterpret_cast<void **>(&pafsFiles), &nFileSpace, &nFileCount, sizeof(FileScan), kFirstFiles) ||
        !Pool_Init(reinterpret_cast<void **>(&panCachedFiles), &nCacheSpace, &nCacheCount, sizeof(uint32_t), kCacheSlots) ||
        !TextPool_Init(&tpName, kNamePoolBytes)) {
        Pool_Dispose(reinterpret_cast<void **>(&padsDirs));
        Pool_Dispose(reinterpret_cast<void **>(&pafsFiles));
        Pool_Dispose(reinterpret_cast<void **>(&panCachedFiles));
        TextPool_Dispose(&tpName);
        return ScanNoMemory;
    }
    cbTotalCachedBytes = 0;
    // The root is slot 0, has no parent and is pinned, so removal cannot free it. Its own path
    // ends the climb in x_DirPath.
    x_InitDir(&padsDirs[0], 0, 0, -1, kind,
              static_cast<uint8_t>(DirScanPinned | DirScanReal | (recursive ? DirScanRecursive : 0)));
    padsDirs[0].path = TextPool_AddString(&tpName, root);
    nDirCount = 1;
    wxtdRWLock_NewF(&rwlFileDirScan, WXMM_COMMENT);
    wxtdMutex_NewF(&mFileCache, WXMM_COMMENT);
    wxtdMutex_NewF(&mFileRefCount, WXMM_COMMENT);
    wxtdMutex_NewF(&mFileScanSlot, WXMM_COMMENT);
    // Set last, so a failed set-up leaves the tree marked as not initialized and alias calls are
    // refused.
    bInitialized = 1;
    return ScanOK;
}

// Walks the alias one component at a time, creating the levels that are missing, and gives the
// last one its own path. "/a/b/" is taken like "/a/b", "/a//b" is a bad alias because of the empty
// component, and "/" reports the alias as taken, since the root is already real.
int32_t Scan_ReadAliasedDirectory(const char *path, const char *alias, int32_t kind, int recursive)
{
    if (!bInitialized) return ScanNotReadable;
    if (!alias || alias[0] != '/') return ScanBadAlias;
    if (!path || Dir_ValidateDir(path) != 0) return ScanNotReadable;
    const size_t pn = strlen(path);
    if (pn + 2 > ScanMaxPath) return ScanNotReadable;
    x_Shared();
    uint32_t cur = 0;
    const char *p = alias + 1;
    int32_t rc = ScanOK;
    while (*p) {
        const char *slash = strchr(p, '/');
        const size_t n = slash ? static_cast<size_t>(slash - p) : strlen(p);
        char name[ScanMaxComponent + 1];
        if (n == 0 || n > ScanMaxComponent) {
            rc = ScanBadAlias;
            break;
        }
        memcpy(name, p, n);
        name[n] = '\0';
        if (!x_SafeName(name, static_cast<uint32_t>(n))) {
            rc = ScanBadAlias;
            break;
        }
        int32_t child = x_FindChild(cur, name);
        if (child < 0) {
            x_Upgrade();
            // Another thread may have added the same level while the lock changed hands.
            child = x_FindChild(cur, name);
            if (child < 0) {
                child = x_NewChild(cur, name);
                // Clears the marks x_NewChild gave it: a level made for an alias stands for no
                // directory on disk until a scan finds one or the alias gives it a path.
                if (child >= 0) padsDirs[child].flags = DirScanInUse;
            }
            x_Downgrade();
            if (child < 0) {
                rc = ScanNoMemory;
                break;
            }
        }
        padsDirs[child].flags |= DirScanPinned;
        cur = static_cast<uint32_t>(child);
        p += n;
        if (*p == '/') ++p;
    }
    if (rc == ScanOK && (padsDirs[cur].flags & DirScanReal)) rc = ScanAliasTaken;
    if (rc == ScanOK) {
        char own[ScanMaxPath];
        snprintf(own, sizeof own, "%s%s", path, pn && path[pn - 1] == '/' ? "" : "/");
        x_Upgrade();
        const uint32_t off = TextPool_AddString(&tpName, own);
        if (!off) {
            rc = ScanNoMemory;
        } else {
            DirScan *d = &padsDirs[cur];
            d->path = off;
            d->kind = kind;
            // Whether the aliased directory is recursive is decided by the argument alone, not by
            // what the record had before.
            d->flags = static_cast<uint8_t>((d->flags | DirScanReal | DirScanPinned) & ~DirScanRecursive);
            if (recursive) d->flags |= DirScanRecursive;
        }
        x_Downgrade();
    }
    x_Unlock();
    return rc;
}

// Takes no lock and deletes the locks at the end, so no other thread may still be using the tree.
// Calling it without a tree does nothing.
void Scan_CleanUp(void)
{
    if (!bInitialized) return;
    // The mappings hang on the file records, so they are released before the array goes. Slot 0
    // holds no file.
    for (uint32_t i = 1; i <= nFileCount && i < nFileSpace; ++i)
        if (pafsFiles[i].data) x_DropData(&pafsFiles[i]);
    for (uint32_t i = 0; i < nDirCount; ++i)
        if (padsDirs[i].flags & DirScanInUse) (void)Tree_Kill(&padsDirs[i].files, nullptr, nullptr);
    Pool_Dispose(reinterpret_cast<void **>(&padsDirs));
    Pool_Dispose(reinterpret_cast<void **>(&pafsFiles));
    Pool_Dispose(reinterpret_cast<void **>(&panCachedFiles));
    nDirCount = nDirSpace = nFileCount = nFileSpace = nCacheCount = nCacheSpace = 0;
    cbTotalCachedBytes = 0;
    TextPool_Dispose(&tpName);
    wxtdRWLock_DeleteF(&rwlFileDirScan, WXMM_COMMENT);
    wxtdMutex_DeleteF(&mFileCache, WXMM_COMMENT);
    wxtdMutex_DeleteF(&mFileRefCount, WXMM_COMMENT);
    wxtdMutex_DeleteF(&mFileScanSlot, WXMM_COMMENT);
    bInitialized = 0;
}

void Scan_Compact(void) {}
void Scan_UncacheFiles(void) {}
void Scan_UnprotectFiles(void) {}

// ---- File names and the tree order ------------------------------------------------

int Scan_ParseFilename(const char *name, int32_t *type, int32_t *language, int32_t *charset, int32_t *encoding,
                       uint32_t *rootLength)
{
    *type = g_ContentInfo.defaultMimeType;
    *language = *charset = *encoding = Type_IdNone;
    const uint32_t len = static_cast<uint32_t>(strlen(name));
    uint32_t sep[kMaxSeparators];
    uint32_t n = 0;
    // Starts at 1, so the dot of ".profile" is not a separator.
    for (uint32_t i = 1; i < len; ++i) {
        if (name[i] != '.') continue;
        if (n == kMaxSeparators) {
            // A name with this many dots has no extensions: its whole name
            // is its root, so it finds only itself.
            *rootLength = len;
            return 0;
        }
        sep[n++] = i;
    }
    *rootLength = len;
    if (n == 0) return 0;
    // The extension after separator k (up to the next one or the end).
    auto ext = [&](uint32_t k, char *out) {
        const uint32_t from = sep[k] + 1, to = k + 1 < n ? sep[k + 1] : len;
        const uint32_t m = to - from;
        // An extension of more than 8 characters is treated as empty and not looked up, which also
        // keeps it within the callers' 16-byte buffers.
        if (m > 8) {
            out[0] = '\0';
            return;
        }
        memcpy(out, name + from, m);
        out[m] = '\0';
    };
    char e[16];
    int32_t id;
    ext(n - 1, e);
    if (n == 1) {
        // With one extension, the type is tried before the encoding. If "html" is a known type,
        // "page.html" has the root "page"; if the extension is unknown, the whole name stays the
        // root.
        if (e[0] && Type_Mime_LookUpExtension(e, &id) == 0) *type = id;
        else if (e[0] && Type_Encoding_LookUpExtension(e, &id) == 0) *encoding = id;
        else return 0;
        *rootLength = sep[0];
        return 1;
    }
    auto language_at = [&](uint32_t k, uint32_t root) {
        char le[16];
        int32_t lang, cs;
        ext(k, le);
        if (!le[0] || Type_Lang_LookUpExtension(le, &lang, &cs) != 0) return;
        *language = lang;
        // The charset that comes with a language is used only for text types, so the type has to
        // be settled before this is called.
        const char *t = Type_GetName(Type_ListMime, *type);
        *charset = t && Str_strnicmp(t, "text/", 5) == 0 ? cs : Type_IdNone;
        *rootLength = root;
    };
    if (e[0] && Type_Mime_LookUpExtension(e, &id) == 0) {
        *type = id;
        *rootLength = sep[1];
        // In "page.en.html" the root is first "page.en". If "en" is a known language, it shrinks
        // to "page", so the variants of a page share one chain.
        language_at(0, sep[0]);
        return 1;
    }
    if (e[0] && Type_Encoding_LookUpExtension(e, &id) == 0) {
        *encoding = id;
        *rootLength = sep[n - 1];
        char me[16];
        // Reads inwards from the encoding. In "page.en.html.gz" the root shrinks from
        // "page.en.html" to "page.en" and then "page", as the type and the language are recognised
        // in turn.
        ext(n - 2, me);
        if (me[0] && Type_Mime_LookUpExtension(me, &id) == 0) {
            *type = id;
            *rootLength = sep[n - 2];
            if (n >= 3) language_at(n - 3, sep[n - 3]);
        }
        return 1;
    }
    return 0;
}

// Root names in byte order, a root that ends first sorting first; the
// answer is the key's place against the record.
int x_Compare(uint32_t file, const void *k)
{
    // The key is changed although the parameter is const: its first comparison parses it.
    auto *key = static_cast<ScanKey *>(const_cast<void *>(k));
    const FileScan *f = &pafsFiles[file];
    const char *name = x_Name(f->name);
    x_ParseKey(key);
    const uint32_t a = key->rootLength, b = f->rootLength;
    // Only the roots count, so with known extensions "index.html" and "index.en.html" compare as
    // equal and land in one chain. "page" against "page2" agrees for 4 bytes and then gives -1 for
    // being shorter.
    const int c = memcmp(key->name, name, a < b ? a : b);
    if (c) return c;
    return a < b ? -1 : a > b ? 1 : 0;
}

// ---- Scans -----------------------------------------------------------------------------

int32_t x_AddDir(uint32_t parent, const char *name)
{
    if (name[0] == '.' && (name[1] == '\0' || name[1] == '.')) return -1;
    x_Upgrade();
    int32_t rc = 0;
    char path[ScanMaxPath];
    DirEntry e;
    // The size is given one short, so the slash added below still fits with its terminator.
    const int32_t n = x_JoinPath(parent, name, path, sizeof path - 1);
    if (n >= 0 && x_SafeName(name, static_cast<uint32_t>(strlen(name))) && (padsDirs[parent].flags & DirScanInUse) &&
        Dir_GetFileInfo(path, &e) == 0 && (e.flags & DirEntryDirectory) && (padsDirs[parent].flags & DirScanRecursive)) {
        const int32_t child = x_FindChild(parent, name);
        if (child >= 0) {
            // Entered meanwhile: the caller looks again.
            rc = 1;
            DirScan *c = &padsDirs[child];
            if (!(c->flags & DirScanFound)) {
                c->flags |= DirScanFound;
                if (!(c->flags & DirScanReal)) {
                    // A level made only for an alias turns out to exist on disk as well, so it
                    // becomes real and takes over the parent's recursion and kind.
                    c->flags = static_cast<uint8_t>((c->flags | DirScanReal | (padsDirs[parent].flags & DirScanRecursive)));
                    c->kind = padsDirs[parent].kind;
                }
            }
        } else {
            path[n] = '/';
            path[n + 1] = '\0';
            if (x_InsideRoot(path) && Dir_ValidateDir(path) == 0 && x_NewChild(parent, name) >= 0) rc = 1;
        }
    }
    x_Downgrade();
    return rc;
}

// Called with the shared lock held and returns with it. The scanned flag is written only when the
// directory is about to be read, so the caller must set it beforehand.
int32_t x_ScanDir(uint32_t dir, int64_t now, int *scanned)
{
    char path[kScanPathBytes];
    if (x_DirPath(dir, path, sizeof path) < 0) return ScanNotReadable;
    uint32_t stored = padsDirs[dir].dirTime;
    int changed = 0;
    if (Dir_CheckMod(&changed, &stored, path) != 0) {
        x_Upgrade();
        const int32_t rc = (padsDirs[dir].flags & DirScanInUse) ? x_ScanDir_Cleaning(dir, 0) : 0;
        x_Downgrade();
        return rc;
    }
    x_Upgrade();
    DirScan *d = &padsDirs[dir];
    // The record may have been removed while the lock changed hands.
    if (!(d->flags & DirScanInUse)) {
        x_Downgrade();
        return 0;
    }
    if (!changed) {
        // An unchanged directory is read again only once the interval since its last scan has
        // passed, and at most twice: quietScans goes from 0 to 1 to 2, and then only a change,
        // which resets it to 0, brings another scan.
        if (now < d->lastScan + static_cast<int64_t>(g_ContentInfo.rescanInterval) || d->quietScans > 1) {
            x_Downgrade();
            return 0;
        }
        ++d->quietScans;
    } else {
        d->quietScans = 0;
    }
    d->dirTime = stored;
    *scanned = 1;
    DirHandle *h = nullptr;
    if (Dir_OpenDir(&h, path) != 0) {
        wxlgReport_Inform(13116, wxlgModConfig, wxlgSevError, path);
        x_Downgrade();
        return ScanNotReadable;
    }
    // From here the found marks start afresh. What the loop below does not mark again counts as
    // vanished.
    d->lastScan = now;
    (void)Tree_Traverse(d->files, x_ClearFound, nullptr);
    for (int32_t c = d->firstChild; c >= 0; c = padsDirs[c].nextSibling)
        padsDirs[c].flags &= static_cast<uint8_t>(~DirScanFound);
    const uint32_t limit = g_ServPrefs.numFilesToScan ? g_ServPrefs.numFilesToScan : 256;
    int failed = 0, dirFailed = 0;
    DirEntry e;
    // Skipped entries and failed reads count too, so the loop ends even if reading keeps failing;
    // -2 ends it at once.
    for (uint32_t counted = 0; counted < limit; ++counted) {
        const int r = Dir_ReadDir(h, &e);
        if (r == -2) break;
        if (r != 0) continue;
        const uint32_t nameLength = static_cast<uint32_t>(strlen(e.name));
        if (!x_SafeName(e.name, nameLength)) continue;
        char full[ScanMaxPath];
        const int32_t fl = x_JoinPath(dir, e.name, full, sizeof full - 1);
        if (fl < 0) continue;
        // A link that leads out of the root is not part of the tree.
        if ((e.flags & DirEntryLink) && !x_InsideRoot(full)) continue;
        if (e.flags & DirEntryRegular) {
            // Files that cannot be executed are left unmarked in a CGI directory, so one that lost
            // its execute right drops out of the tree.
            if (padsDirs[dir].kind == DirKindCGI && !(e.flags & DirEntryExecutable)) continue;
            ScanKey key = {e.name, x_PrefixLength(e.name), 0, 0, 0, 0, 0, 0};
            const uint32_t first = Tree_Search(padsDirs[dir].files, x_Compare, &key);
            const uint32_t hit = first ? x_FindInChain(first, e.name) : 0;
            if (hit) {
                FileScan *f = &pafsFiles[hit];
                f->flags |= FileScanFound;
                // Only the time is compared; a file whose size alone differs is taken as
                // unchanged.
                if (f->mtime != e.mtime) x_FileChanged(f, &e);
            } else {
                (void)x_EnterFile(dir, &e, &key);
            }
        } else if ((e.flags & DirEntryDirectory) && (padsDirs[dir].flags & DirScanRecursive)) {
            const int32_t child = x_FindChild(dir, e.name);
            if (child >= 0) {
                DirScan *c = &padsDirs[child];
                if (!(c->flags & DirScanFound)) {
                    c->flags |= DirScanFound;
                    if (!(c->flags & DirScanReal)) {
                        c->flags = static_cast<uint8_t>(c->flags | DirScanReal | (padsDirs[dir].flags & DirScanRecursive));
                        c->kind = padsDirs[dir].kind;
                    }
                }
            } else if (!dirFailed) {
                full[fl] = '/';
                full[fl + 1] = '\0';
                if (Dir_ValidateDir(full) == 0) {
                    const int32_t made = x_NewChild(dir, e.name);
                    // When a name cannot be stored, no more subdirectories are tried and the scan
                    // reports failure. A missing slot (-2) only leaves this one out.
                    if (made == -1) dirFailed = failed = 1;
                }
            }
        }
    }
    Dir_CloseDir(h);
    // Runs under the same exclusive hold as the marking, so no other thread meets a half-marked
    // directory.
    const int32_t rc = x_ScanDir_Cleaning(dir, failed);
    x_Downgrade();
    return rc;
}

}  // namespace marlposta
