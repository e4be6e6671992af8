// Helpers of the document-model tests: a document context in a data
// encoding (with or without copying of DOM strings), strings of the data
// encoding made from UTF-8 literals, and a check that a tree's links are
// sound (parents, siblings and counts agree, no cycles).
#ifndef DOMTEST_H
#define DOMTEST_H

#include "../vek/vektest.h"
#include "vekdom.h"

#include <deque>
#include <set>
#include <string>
#include <vector>

struct Dom {
    Collected col;
    XmlCtx *x = nullptr;
    VezCtx *ctx = nullptr;
    std::deque<std::u16string> u16;
    std::deque<std::string> u8;

    explicit Dom(const char *enc = "UTF8", bool copy = false)
    {
        UseShippedMessages();
        uint32_t err = 99;
        if (copy)
            x = XmlCreateNew(&err, "dom", nullptr, 0, nullptr, "data_encoding", enc, "copy_dom_data",
                             static_cast<void *>(nullptr), "error_handler",
                             reinterpret_cast<void *>(&Collected::Handler), "error_context", &col, nullptr);
        else
            x = XmlCreateNew(&err, "dom", nullptr, 0, nullptr, "data_encoding", enc, "error_handler",
                             reinterpret_cast<void *>(&Collected::Handler), "error_context", &col, nullptr);
        EXPECT_NE(x, nullptr) << err;
        if (x && !x->kw) VekInit(x, nullptr);
        ctx = VezCreateCtx(x, 0);
        EXPECT_NE(ctx, nullptr);
    }
    ~Dom()
    {
        VezTerminate(ctx);
        if (x && x->ops == &vekcb) VekDestroy(x);
        else XmlDestroyCtx(x);
    }
    Dom(const Dom &) = delete;
    Dom &operator=(const Dom &) = delete;

    bool U16() const { return x->unicode != 0; }

    // A string of the data encoding from UTF-8 text (UTF-8, ASCII or
    // UTF-16 data; the string lives as long as the fixture).
    void *S(const std::string &utf8)
    {
        if (!U16()) {
            u8.push_back(utf8);
            return const_cast<char *>(u8.back().c_str());
        }
        std::u16string out;
        for (size_t i = 0; i < utf8.size();) {
            unsigned char c = static_cast<unsigned char>(utf8[i]);
            uint32_t v;
            int n;
            if (c < 0x80) { v = c; n = 1; }
            else if (c < 0xE0) { v = c & 0x1F; n = 2; }
            else if (c < 0xF0) { v = c & 0x0F; n = 3; }
            else { v = c & 0x07; n = 4; }
            for (int k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
            i += n;
            if (v >= 0x10000) {
                v -= 0x10000;
                out += static_cast<char16_t>(0xD800 + (v >> 10));
                out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
            } else {
                out += static_cast<char16_t>(v);
            }
        }
        u16.push_back(out);
        return const_cast<char16_t *>(u16.back().c_str());
    }

    // A string of the data encoding as UTF-8 ("(null)" for NULL).
    std::string Str(const void *s) const
    {
        if (!s) return "(null)";
        if (!U16()) return static_cast<const char *>(s);
        std::string out;
        const uint16_t *p = static_cast<const uint16_t *>(s);
        for (; *p; ++p) {
            uint32_t v = *p;
            if (v >= 0xD800 && v < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
                v = 0x10000 + ((v - 0xD800) << 10) + (p[1] - 0xDC00);
                ++p;
            }
            if (v < 0x80) out += static_cast<char>(v);
            else if (v < 0x800) { out += static_cast<char>(0xC0 | (v >> 6)); out += static_cast<char>(0x80 | (v & 0x3F)); }
            else if (v < 0x10000) {
                out += static_cast<char>(0xE0 | (v >> 12));
                out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (v & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (v >> 18));
                out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (v & 0x3F));
            }
        }
        return out;
    }

    uint32_t Parse(const std::string &bytes, uint32_t flags = 0)
    {
        col = Collected();
        return VezParse(ctx, VEZ_SRC_KIND_BUFFER, bytes.data(), bytes.size(), nullptr, nullptr, nullptr, flags);
    }

    VezNode *Elem(const char *name) { return VezCreateElement(ctx, S(name)); }
    VezNode *Text(const char *text) { return VezCreateTextNode(ctx, S(text)); }
};

inline std::vector<VezNode *> Kids(const VezNode *n)
{
    std::vector<VezNode *> out;
    for (VezNode *k = VezGetFirstChild(n); k; k = k->next) out.push_back(k);
    return out;
}

// The names (or, for text, the values) of the children, joined by ",".
inline std::string KidNames(const Dom &d, const VezNode *n)
{
    std::string s;
    for (VezNode *k : Kids(n)) {
        if (!s.empty()) s += ",";
        s += d.Str(k->type == VEZ_TEXT || k->type == VEZ_CDATA ? k->value : k->name);
    }
    return s;
}

// The links below root agree: every child names its parent, the
// siblings point at each other, the count is right, and no node turns up
// twice (no cycle).
inline ::testing::AssertionResult TreeSound(const VezNode *root)
{
    std::set<const VezNode *> seen;
    std::vector<const VezNode *> todo{root};
    while (!todo.empty()) {
        const VezNode *n = todo.back();
        todo.pop_back();
        if (!seen.insert(n).second) return ::testing::AssertionFailure() << "node met twice: a cycle";
        const VezList *l = VezGetChildNodes(n);
        if (!l) continue;
        uint32_t count = 0;
        const VezNode *prev = nullptr;
        for (const VezNode *k = static_cast<const VezNode *>(l->first); k; k = k->next) {
            if (++count > 100000) return ::testing::AssertionFailure() << "endless sibling chain";
            if (k->parent != n) return ::testing::AssertionFailure() << "child with another parent";
            if (k->prev != prev) return ::testing::AssertionFailure() << "broken previous link";
            prev = k;
            todo.push_back(k);
        }
        if (l->last != prev) return ::testing::AssertionFailure() << "wrong last child";
        if (VxpmListCount(l) != count)
            return ::testing::AssertionFailure() << "count " << VxpmListCount(l) << " for " << count << " children";
    }
    return ::testing::AssertionSuccess();
}

#endif
