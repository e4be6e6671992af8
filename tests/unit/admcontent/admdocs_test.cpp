// The document tree in-process over a temporary directory: file-name
// roots, the removal of every vanished file of a chain and of a vanished
// directory with its records and mappings, and a cache total that a
// changed file in use does not count twice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "http/content/content.h"
#include "http/content/scan.h"
#include "http/content/scan_int.h"
#include "http/content/type.h"
#include "proc.h"
#include "utl/wxut.h"

namespace marlposta {

namespace {
class DocTree : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override
    {
        int32_t id;
        for (const char *e : {"html", "txt", "css"}) {
            if (Type_Mime_LookUpExtension(e, &id) == 0) continue;
            const char *t = strcmp(e, "html") == 0 ? "text/html" : strcmp(e, "txt") == 0 ? "text/plain" : "text/css";
            ASSERT_EQ(Type_Mime_AddExtension(e, Type_LookUpName(Type_ListMime, t)), 0);
        }
        if (Type_Encoding_LookUpExtension("gz", &id) != 0) {
            ASSERT_EQ(Type_Encoding_AddExtension("gz", Type_LookUpName(Type_ListEncoding, "gzip")), 0);
        }
        Content_Configure();
        ASSERT_TRUE(Tree_Init());
        Content_Init();
    }
    void TearDown() override { Scan_CleanUp(); }
    void Put(const std::string &name, const std::string &text) { WriteFile(dir.File(name), text); }
    void Start() { ASSERT_EQ(Scan_ReadRootDirectory(dir.path.c_str(), DirKindNormal, 1), 0); }
    // The candidates of a path, with the tree's read lock taken around it.
    int32_t Find(const char *path, uint32_t *count)
    {
        FileScanMatch *m = FileScanMatch_Get();
        uint32_t d = 0, rest = 0;
        x_Shared();
        const int32_t rc = Scan_FindMatches(path, nullptr, m, &d, 128, &rest, count, 0);
        x_Unlock();
        FileScanMatch_Return(m);
        return rc;
    }
    uint32_t Slot(const char *path)
    {
        FileScanMatch *m = FileScanMatch_Get();
        uint32_t d = 0, rest = 0, count = 0;
        x_Shared();
        const int32_t rc = Scan_FindMatches(path, nullptr, m, &d, 128, &rest, &count, 0);
        const uint32_t slot = rc == 0 && count == 1 ? m->pool[0]->index : 0;
        x_Unlock();
        FileScanMatch_Return(m);
        return slot;
    }
    // Takes a reference to the document's data; its size.
    uint32_t Take(uint32_t slot)
    {
        time_t t;
        uint32_t size = 0;
        int32_t l, c, e, err;
        x_Shared();
        EXPECT_NE(Scan_GetFileData(slot, &t, &size, &l, &c, &e, &err), nullptr);
        x_Unlock();
        return size;
    }
    // The next walk scans the root again.
    void MakeDue() { padsDirs[0].lastScan = 0; }
};
}  // namespace

TEST_F(DocTree, FileNameRoots)
{
    struct {
        const char *name;
        uint32_t    root;
        int         known;
    } rows[] = {
        {"a.html", 1, 1}, {"a.b.html", 3, 1}, {"a.b.c.html", 3, 1}, {"a.html.gz", 1, 1}, {"README", 6, 0},
        {"A.HTML", 6, 0}, {".hidden", 7, 0},  {".x.html", 2, 1},    {"n.1.2.3.4.5.6.7.8.9", 19, 0},
    };
    for (const auto &r : rows) {
        int32_t type, lang, cs, enc;
        uint32_t root = 0;
        EXPECT_EQ(Scan_ParseFilename(r.name, &type, &lang, &cs, &enc, &root), r.known) << r.name;
        EXPECT_EQ(root, r.root) << r.name;
        if (!r.known) {
            EXPECT_EQ(type, g_ContentInfo.defaultMimeType) << r.name;
        }
    }
}

// Every vanished file of a chain goes, not only its first; a vanished
// directory takes its records and their mappings with it, and the cache
// total with them.
TEST_F(DocTree, VanishedFilesAndDirectories)
{
    Put("doc.html", "h");
    Put("doc.txt", "tt");
    Put("doc.css", "ccc");
    mkdir(dir.File("sub").c_str(), 0755);
    Put("sub/s.html", "sub file");
    Start();
    uint32_t count = 0;
    ASSERT_EQ(Find("/doc", &count), 0);
    EXPECT_EQ(count, 3u);
    const uint32_t txt = Slot("/doc.txt"), css = Slot("/doc.css"), sub = Slot("/sub/s.html");
    ASSERT_TRUE(txt && css && sub);
    EXPECT_EQ(Take(sub), 8u);
    Scan_ReleaseFileData(sub);
    EXPECT_EQ(cbTotalCachedBytes, 8);
    ASSERT_NE(pafsFiles[sub].data, nullptr);

    unlink(dir.File("doc.txt").c_str());
    unlink(dir.File("doc.css").c_str());
    unlink(dir.File("sub/s.html").c_str());
    rmdir(dir.File("sub").c_str());
    MakeDue();
    ASSERT_EQ(Find("/doc", &count), 0);
    EXPECT_EQ(count, 1u);
    for (uint32_t s : {txt, css, sub}) {
        EXPECT_EQ(pafsFiles[s].flags, 0) << s;
        EXPECT_EQ(pafsFiles[s].data, nullptr) << s;
    }
    EXPECT_EQ(cbTotalCachedBytes, 0);
    EXPECT_EQ(nCacheCount, 0u);
    EXPECT_EQ(Find("/sub/s.html", &count), ScanNotFound);
}

// A cached document that changes while in use is taken off the total once,
// however often it is rescanned; its next take maps the new file.
TEST_F(DocTree, CacheTotalOfAChangedFileInUse)
{
    Put("c.txt", "four");
    Start();
    const uint32_t c = Slot("/c.txt");
    ASSERT_TRUE(c);
    EXPECT_EQ(Take(c), 4u);
    Scan_ReleaseFileData(c);
    EXPECT_EQ(cbTotalCachedBytes, 4);
    EXPECT_EQ(Take(c), 4u);
    Put("c.txt", "now nine!");
    struct timeval tv[2] = {{time(nullptr) - 50, 0}, {time(nullptr) - 50, 0}};
    ASSERT_EQ(utimes(dir.File("c.txt").c_str(), tv), 0);
    for (int i = 0; i < 3; ++i) {
        MakeDue();
        uint32_t count = 0;
        ASSERT_EQ(Find("/c.txt", &count), 0);
        EXPECT_EQ(cbTotalCachedBytes, 0) << i;
    }
    EXPECT_TRUE(pafsFiles[c].flags & FileScanStale);
    Scan_ReleaseFileData(c);
    EXPECT_EQ(pafsFiles[c].data, nullptr);
    EXPECT_EQ(Take(c), 9u);
    Scan_ReleaseFileData(c);
    EXPECT_EQ(cbTotalCachedBytes, 9);
}

}  // namespace marlposta
