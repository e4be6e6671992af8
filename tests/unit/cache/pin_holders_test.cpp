// A document's pin count belongs to the cache store: every other module
// takes and gives back its pins through wxcaPinDocument and
// wxcaUnpinDocument, whose check stops a pin given back that nobody took.
// A count changed by hand elsewhere (an unpin guarded by "if the count is
// not 0") would hide exactly that fault, so no source outside the store
// names the count.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(CachePinHolders, OnlyTheStoreTouchesThePinCount)
{
    namespace fs = std::filesystem;
    const fs::path root(MARLPOST_SOURCE_DIR);
    std::vector<std::string> found;
    size_t scanned = 0;
    for (const char *top : {"src", "admsrc"}) {
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(root / top)) {
            if (!e.is_regular_file()) continue;
            const std::string ext = e.path().extension().string();
            if (ext != ".cpp" && ext != ".h") continue;
            const fs::path rel = fs::relative(e.path(), root);
            if (rel.begin()->string() == "src" && std::next(rel.begin())->string() == "cache") continue;
            ++scanned;
            std::ifstream in(e.path());
            std::string line;
            for (int n = 1; std::getline(in, line); ++n) {
                // Code, not what a comment says about the count, nor a
                // quoted text that names it (the trace dump's element).
                std::string code = line.substr(0, line.find("//"));
                for (size_t q = code.find('"'); q != std::string::npos; q = code.find('"', q)) {
                    size_t end = code.find('"', q + 1);
                    while (end != std::string::npos && code[end - 1] == '\\') end = code.find('"', end + 1);
                    if (end == std::string::npos) break;
                    code.erase(q, end + 1 - q);
                }
                if (code.find("numReaders") != std::string::npos) found.push_back(rel.string() + ":" + std::to_string(n));
            }
        }
    }
    EXPECT_GT(scanned, 100u) << "the sources were not found under " << root;
    std::ostringstream list;
    for (const std::string &f : found) list << "\n  " << f;
    EXPECT_TRUE(found.empty()) << "pin count used outside the cache store:" << list.str();
}

}  // namespace
