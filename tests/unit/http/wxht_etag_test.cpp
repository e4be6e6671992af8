// Entity-tag lists of the conditional headers against a document's tag,
// as both servers' conditional requests read them.
#include "wxht_env.h"

#include <string>

namespace {
int Matches(const char *list, const char *doc, int weak)
{
    const wxtx l{static_cast<uint32_t>(strlen(list)), const_cast<char *>(list)};
    if (!doc) return wxhtetagListMatches(&l, nullptr, weak);
    const wxtx d{static_cast<uint32_t>(strlen(doc)), const_cast<char *>(doc)};
    return wxhtetagListMatches(&l, &d, weak);
}

TEST(HttpEntityTags, ListsAgainstADocumentsTag)
{
    struct Row {
        const char *list;
        const char *doc;     // the document's ETag value, null for none
        int         weak;    // weak comparison (If-None-Match)
        int         match;
    } rows[] = {
        {"\"t\"", "\"t\"", 0, 1},
        {"\"a\", \"t\"", "\"t\"", 0, 1},
        {"  \"a\" ,\t\"t\"  ", "\"t\"", 0, 1},
        {"\"a\"", "\"t\"", 1, 0},
        {"*", "\"t\"", 0, 1},
        {"*", nullptr, 0, 1},
        {"\"t\"", nullptr, 1, 0},
        // Weak against strong: weak comparison only.
        {"W/\"t\"", "\"t\"", 1, 1},
        {"W/\"t\"", "\"t\"", 0, 0},
        {"\"t\"", "W/\"t\"", 0, 0},
        {"W/\"t\"", "W/\"t\"", 1, 1},
        // A comma belongs to the tag between the quotes.
        {"\"a,t\"", "\"t\"", 1, 0},
        {"\"x\", \"a,t\"", "\"a,t\"", 0, 1},
        // A member without quotes is a strong tag of its text.
        {"t", "\"t\"", 0, 1},
        // A member that is no entity tag ends the list.
        {"\"a\"x, \"t\"", "\"t\"", 1, 0},
        {"\"t", "\"t\"", 1, 0},
        // A document tag that is not one tag matches only "*".
        {"\"t\"", "\"t\", \"u\"", 1, 0},
        {"*", "\"t\", \"u\"", 1, 1},
        {"", "\"t\"", 1, 0},
        // Case counts.
        {"\"T\"", "\"t\"", 1, 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Matches(r.list, r.doc, r.weak), r.match)
            << r.list << " | " << (r.doc ? r.doc : "none") << " weak " << r.weak;
}

TEST(HttpEntityTags, MembersOneByOne)
{
    const std::string list = "W/\"a\", *, b ,\"\"";
    const char *p = list.data(), *e = list.data() + list.size();
    wxhtetagT t{};
    ASSERT_EQ(wxhtetagNext(&p, e, &t), 1);
    EXPECT_EQ(std::string(t.opaque, t.len), "a");
    EXPECT_EQ(t.weak, 1);
    ASSERT_EQ(wxhtetagNext(&p, e, &t), 1);
    EXPECT_EQ(t.star, 1);
    ASSERT_EQ(wxhtetagNext(&p, e, &t), 1);
    EXPECT_EQ(std::string(t.opaque, t.len), "b");
    EXPECT_EQ(t.weak, 0);
    ASSERT_EQ(wxhtetagNext(&p, e, &t), 1);
    EXPECT_EQ(t.len, 0u);
    EXPECT_EQ(wxhtetagNext(&p, e, &t), 0);
}
}  // namespace
