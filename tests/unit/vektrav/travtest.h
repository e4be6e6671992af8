// Helpers of the traversal and range tests: a document parsed from text in
// a data encoding, lookup of nodes by name or text, strings of the data
// encoding from ASCII, and a compact picture of a subtree.
#ifndef TRAVTEST_H
#define TRAVTEST_H

#include "../vek/vektest.h"

#include <deque>
#include <string>

struct Doc {
    Collected col;
    XmlCtx *x = nullptr;
    VezCtx *ctx = nullptr;
    VezNode *doc = nullptr;
    std::deque<std::u16string> u16;
    std::deque<std::string> u8;

    explicit Doc(const std::string &text, const char *enc = "UTF8")
    {
        UseShippedMessages();
        uint32_t err = 99;
        x = XmlCreateNew(&err, "trav", nullptr, 0, nullptr, "data_encoding", enc, "error_handler",
                         reinterpret_cast<void *>(&Collected::Handler), "error_context", &col, nullptr);
        EXPECT_NE(x, nullptr) << err;
        ctx = VezCreateCtx(x, 0);
        EXPECT_NE(ctx, nullptr);
        if (text.empty()) {
            doc = VezCreateDocument(ctx);
        } else {
            EXPECT_EQ(VezParse(ctx, VEZ_SRC_KIND_BUFFER, text.data(), text.size(), nullptr, nullptr, nullptr, 0), 0u)
                << col.all;
            doc = VezGetDocument(ctx);
        }
        EXPECT_NE(doc, nullptr);
    }
    ~Doc()
    {
        VezTerminate(ctx);
        if (x && x->ops == &vekcb) VekDestroy(x);
        else XmlDestroyCtx(x);
    }
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;

    bool U16() const { return x->unicode != 0; }

    // An ASCII text in the data encoding, living as long as the fixture.
    void *S(const std::string &ascii)
    {
        if (!U16()) {
            u8.push_back(ascii);
            return const_cast<char *>(u8.back().c_str());
        }
        u16.push_back(std::u16string(ascii.begin(), ascii.end()));
        return const_cast<char16_t *>(u16.back().c_str());
    }

    std::string Str(const void *s) const
    {
        if (!s) return "(null)";
        if (!U16()) return static_cast<const char *>(s);
        std::string out;
        for (const uint16_t *p = static_cast<const uint16_t *>(s); *p; ++p) out += static_cast<char>(*p);
        return out;
    }

    // The first node in document order whose name (elements, PIs) or
    // value (text, CDATA, comments) is key.
    VezNode *Find(const std::string &key, VezNode *from = nullptr) const
    {
        VezNode *top = from ? from : doc;
        return FindIn(top, key);
    }
    VezNode *FindIn(VezNode *n, const std::string &key) const
    {
        if (!n) return nullptr;
        uint32_t t = VezGetNodeType(n);
        const void *s = (t == VEZ_TEXT || t == VEZ_CDATA || t == VEZ_COMMENT) ? n->value : n->name;
        if ((t == VEZ_ELEMENT || t == VEZ_TEXT || t == VEZ_CDATA || t == VEZ_COMMENT || t == VEZ_PI) &&
            Str(s) == key)
            return n;
        for (VezNode *k = VezGetFirstChild(n); k; k = k->next)
            if (VezNode *f = FindIn(k, key)) return f;
        return nullptr;
    }

    // A subtree as text: elements as name(children), text as 'value',
    // CDATA as [value], comments as !value, fragments as #(children).
    std::string Pic(const VezNode *n) const
    {
        if (!n) return "(null)";
        switch (VezGetNodeType(n)) {
        case VEZ_TEXT: return "'" + Str(n->value) + "'";
        case VEZ_CDATA: return "[" + Str(n->value) + "]";
        case VEZ_COMMENT: return "!" + Str(n->value);
        default: break;
        }
        std::string s = VezGetNodeType(n) == VEZ_FRAGMENT ? "#" : VezGetNodeType(n) == VEZ_DOCUMENT ? "/" : Str(n->name);
        if (!VezGetFirstChild(n)) return s;
        s += "(";
        bool first = true;
        for (VezNode *k = VezGetFirstChild(n); k; k = k->next) {
            if (!first) s += ",";
            first = false;
            s += Pic(k);
        }
        return s + ")";
    }
};

#endif
