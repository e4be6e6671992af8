// What a whitelisted context opens for the system identifiers of a
// document read from a buffer: relative identifiers follow the
// document's base URI, and a "*" entry admits only its own directory,
// after the URL is resolved, its dot segments and escapes undone and its
// links followed.
#include "../vek/vektest.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "proc.h"

namespace {

// The document saved as text, or "error N" when the load fails.
std::string LoadWith(XmlCtx *x, const std::string &text, const std::string &base)
{
    uint32_t err = 99;
    VezNode *doc = XmlLoadDom(x, &err, "buffer", text.c_str(), "buffer_length", static_cast<unsigned>(text.size()),
                              "base_uri", base.c_str(), nullptr);
    if (!doc) return "error " + std::to_string(err);
    VezNode *root = VezGetDocumentElement(doc->ctx);
    std::vector<char> out(4096);
    size_t n = XmlSaveDom(x, &err, root, "buffer", out.data(), "buffer_length", static_cast<unsigned>(out.size()),
                          nullptr);
    VekFreeDoc(x, doc);
    std::string saved(out.data(), n);
    while (!saved.empty() && saved.back() == '\n') saved.pop_back();
    return saved;
}

}  // namespace

TEST(VekWhiteList, StarAdmitsOnlyItsOwnDirectory)
{
    TempDir t;
    ASSERT_EQ(system(("mkdir -p '" + t.File("ok/sub") + "' '" + t.File("okay") + "'").c_str()), 0);
    WriteFile(t.File("ok/sub/in.ent"), "inside");
    WriteFile(t.File("ok/top.ent"), "top");
    WriteFile(t.File("out.ent"), "outside");
    WriteFile(t.File("okay/x.ent"), "sibling");
    ASSERT_EQ(symlink(t.File("out.ent").c_str(), t.File("ok/link.ent").c_str()), 0);
    ASSERT_EQ(symlink(t.path.c_str(), t.File("ok/up").c_str()), 0);
    std::string wl = "file://" + t.File("ok") + "/*";
    const char *wls[] = {wl.c_str()};
    UseShippedMessages();
    Collected col;
    uint32_t err = 99;
    XmlCtx *x = XmlCreateNew(&err, "wl", wls, 1, nullptr, "error_handler",
                             reinterpret_cast<void *>(&Collected::Handler), "error_context", &col, nullptr);
    ASSERT_NE(x, nullptr) << err;
    const std::string base = "file://" + t.File("ok/doc.xml");
    const std::string dir = "file://" + t.File("");
    struct Row { std::string sysId; const char *want; };
    const Row rows[] = {
        // Relative identifiers follow the base URI, not the working directory.
        {"sub/in.ent", "<r>inside</r>"},
        {"./sub/../top.ent", "<r>top</r>"},
        {"file://" + t.File("ok/sub/in.ent"), "<r>inside</r>"},
        // Outside the entry's directory: refused before anything is read.
        {"file:///etc/hostname", "error 261"},
        {"../out.ent", "error 261"},
        {dir + "ok/../out.ent", "error 261"},
        {dir + "ok/%2e%2e/out.ent", "error 261"},
        {dir + "ok/%2E%2E/out.ent", "error 261"},
        {dir + "okay/x.ent", "error 261"},
        {"http://localhost/x.ent", "error 261"},
        // Links inside the directory that lead out of it.
        {"link.ent", "error 261"},
        {"up/out.ent", "error 261"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.sysId);
        std::string doc = "<!DOCTYPE r [<!ENTITY e SYSTEM '" + r.sysId + "'>]><r>&e;</r>";
        EXPECT_EQ(LoadWith(x, doc, base), r.want) << col.all;
    }
    XmlDestroyCtx(x);
}

namespace {

// The document loaded from its file by path.
std::string LoadFile(XmlCtx *x, const std::string &path)
{
    uint32_t err = 99;
    VezNode *doc = XmlLoadDom(x, &err, "file", path.c_str(), nullptr);
    if (!doc) return "error " + std::to_string(err);
    VezNode *root = VezGetDocumentElement(doc->ctx);
    std::vector<char> out(4096);
    size_t n = XmlSaveDom(x, &err, root, "buffer", out.data(), "buffer_length", static_cast<unsigned>(out.size()),
                          nullptr);
    VekFreeDoc(x, doc);
    std::string saved(out.data(), n);
    while (!saved.empty() && saved.back() == '\n') saved.pop_back();
    return saved;
}

}  // namespace

TEST(VekWhiteList, BufferAndFileRoadsResolveAlike)
{
    // The document stands in ok/sub; "ok/*" is whitelisted.  Dot segments
    // go before the whitelist is asked, and a system identifier follows
    // the base of the entity that declares it, also when an internal
    // entity's text references it from elsewhere.
    TempDir t;
    ASSERT_EQ(system(("mkdir -p '" + t.File("ok/sub/dtd") + "'").c_str()), 0);
    WriteFile(t.File("ok/top.ent"), "top");
    WriteFile(t.File("ok/sub/in.ent"), "inside");
    WriteFile(t.File("ok/sub/x.ent"), "beside the document");
    WriteFile(t.File("ok/sub/dtd/x.ent"), "beside the declaration");
    WriteFile(t.File("ok/sub/dtd/decl.ent"), "<!ENTITY ext SYSTEM 'x.ent'><!ENTITY int '[&ext;]'>");
    WriteFile(t.File("out.ent"), "outside");
    std::string wl = "file://" + t.File("ok") + "/*";
    const char *wls[] = {wl.c_str()};
    UseShippedMessages();
    Collected col;
    uint32_t err = 99;
    XmlCtx *x = XmlCreateNew(&err, "wl", wls, 1, nullptr, "error_handler",
                             reinterpret_cast<void *>(&Collected::Handler), "error_context", &col, nullptr);
    ASSERT_NE(x, nullptr) << err;
    struct Row { std::string subset, body, want; };
    auto ent = [](const std::string &sys) { return "<!ENTITY e SYSTEM '" + sys + "'>"; };
    const Row rows[] = {
        {ent("in.ent"), "&e;", "<r>inside</r>"},
        {ent("../top.ent"), "&e;", "<r>top</r>"},
        {ent("./dtd/../../sub/in.ent"), "&e;", "<r>inside</r>"},
        {ent("../sub/../top.ent"), "&e;", "<r>top</r>"},
        {ent("../../out.ent"), "&e;", "error 261"},
        {ent("../../ok/../out.ent"), "&e;", "error 261"},
        {ent("file://" + t.File("ok/sub/../top.ent")), "&e;", "<r>top</r>"},
        {ent("file://" + t.File("ok/../out.ent")), "&e;", "error 261"},
        {"<!ENTITY % d SYSTEM 'dtd/decl.ent'>%d;", "&int;", "<r>[beside the declaration]</r>"},
        {"<!ENTITY % d SYSTEM 'dtd/decl.ent'>%d;", "&ext;", "<r>beside the declaration</r>"},
        {"<!ENTITY % d SYSTEM 'dtd/decl.ent'>%d;<!ENTITY here SYSTEM 'x.ent'>", "&here;",
         "<r>beside the document</r>"},
    };
    const std::string path = t.File("ok/sub/doc.xml");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.subset + " " + r.body);
        std::string doc = "<!DOCTYPE r [" + r.subset + "]><r>" + r.body + "</r>";
        WriteFile(path, doc);
        col = Collected();
        EXPECT_EQ(LoadWith(x, doc, "file://" + path), r.want) << col.all;
        col = Collected();
        EXPECT_EQ(LoadFile(x, path), r.want) << col.all;
    }
    // A document named by a relative path resolves from the working
    // directory, as its open does.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(t.File("ok").c_str()), 0);
    WriteFile(path, "<!DOCTYPE r [" + ent("../top.ent") + "]><r>&e;</r>");
    EXPECT_EQ(LoadFile(x, "sub/doc.xml"), "<r>top</r>") << col.all;
    ASSERT_EQ(chdir(cwd), 0);
    XmlDestroyCtx(x);
}
