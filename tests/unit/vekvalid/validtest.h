// Helpers of the validation tests: a document context in a data encoding
// with its DTD, content models written as text and built into particle
// trees, attribute declarations, and DOM elements made by hand.
#ifndef VALIDTEST_H
#define VALIDTEST_H

#include "../vek/vektest.h"
#include "vekdtd.h"

#include <string>
#include <vector>

struct Dtd {
    XmlCtx *x = nullptr;
    VezCtx d = {};
    Collected col;
    VezNode doc = {};
    std::vector<uint32_t> reported;

    explicit Dtd(const char *enc = "UTF8", bool validate = true)
    {
        UseShippedMessages();
        uint32_t err = 0;
        x = XmlCreateNew(&err, "test", nullptr, 0, nullptr, "data_encoding", enc, "error_handler",
                         reinterpret_cast<void *>(&Collected::Handler), "error_context", &col, nullptr);
        EXPECT_NE(x, nullptr) << err;
        if (x && !x->kw) VekInit(x, nullptr);
        d.magic = VEZ_CTX_MAGIC;
        d.xctx = x;
        d.mem = VezMemInit(x, &d, 0, 0);
        d.inputBufferSize = 262144;
        d.validate = validate ? 1 : 0;
        doc.type = VEZ_DOCUMENT;
        doc.ctx = &d;
        d.document = &doc;
        VxpmDTDInit(&d, nullptr, S("doc"));
    }
    ~Dtd()
    {
        VezMemFreeDTD(&d, &d.dtd);
        if (d.idTable) {
            if (x->unicode) VezHashFree2(d.idTable, nullptr);
            else VezHashFree(d.idTable, nullptr);
        }
        VezMemTerm(d.mem);
        if (x && x->ops == &vekcb) VekDestroy(x);
        else XmlDestroyCtx(x);
    }
    bool U16() const { return x->unicode != 0; }
    // An ASCII text in the data encoding.
    // (a copy: for ASCII data the encoder hands back the text itself).
    void *S(const char *ascii)
    {
        void *e = XmlEncodeString(x, d.mem, ascii);
        if (U16() || !e) return e;
        return VezMemStr0(d.mem, static_cast<const char *>(e), strlen(static_cast<const char *>(e)));
    }
    // A string of the data encoding as ASCII.
    std::string A(const void *s) const
    {
        if (!s) return "(null)";
        if (!U16()) {
            std::string out;
            char buf[512];
            long n = pdnlgcnv(buf, PDNL_CSID_US7ASCII, sizeof buf - 1, s, x->dataLid->csid,
                              strlen(static_cast<const char *>(s)), x->nlsGlobal);
            if (n > 0) out.assign(buf, static_cast<size_t>(n));
            return out;
        }
        std::string out;
        for (const uint16_t *p = static_cast<const uint16_t *>(s); *p; ++p) out += static_cast<char>(*p);
        return out;
    }

    // Runs f under an exception frame: its result, or the raised number.
    template <typename F> uint32_t Guard(F f)
    {
        pdehFrame frame;
        pdehpinf(&x->exc, &frame);
        volatile uint32_t rc = 0;
        if (PDEH_ARM(frame) == 0) {
            rc = f();
        } else {
            rc = x->lastError ? x->lastError : 0xFFFFu;
        }
        pdehptrf(&x->exc, &frame);
        return rc;
    }

    // ---- Content models as text: names, #PCDATA, groups with , or |, and
    // the modifiers ? * +.  Groups chain to the left as the DTD
    // productions build them.
    VezNode *Node(uint8_t type, const char *name = nullptr)
    {
        VezNode *n = VezMemTakeNode(d.mem);
        n->ctx = &d;
        n->type = type;
        n->decl = VezMemAlloc(d.mem, VEZ_MT(CPARTICLE), 1, 1);
        if (name) n->name = S(name);
        return n;
    }
    static VezContentParticle *R(VezNode *n) { return static_cast<VezContentParticle *>(n->decl); }
    VezNode *Pair(uint8_t type, VezNode *a, VezNode *b)
    {
        VezNode *n = Node(type);
        R(n)->first = a;
        R(n)->second = b;
        return n;
    }
    VezNode *Wrap(uint8_t type, VezNode *a)
    {
        VezNode *n = Node(type);
        R(n)->first = a;
        return n;
    }
    const char *p = nullptr;
    void Ws() { while (*p == ' ') ++p; }
    VezNode *Mod(VezNode *n)
    {
        if (*p == '?') { ++p; return Wrap(VEZ_CPOPT, n); }
        if (*p == '*') { ++p; return Wrap(VEZ_CPSTAR, n); }
        if (*p == '+') { ++p; return Wrap(VEZ_CPPLUS, n); }
        return n;
    }
    VezNode *Cp()
    {
        Ws();
        VezNode *n;
        if (*p == '(') {
            ++p;
            n = Cp();
            Ws();
            char sep = 0;
            while (*p == ',' || *p == '|') {
                sep = *p++;
                VezNode *b = Cp();
                n = Pair(sep == ',' ? VEZ_CPSEQ : VEZ_CPCHOICE, n, b);
                Ws();
            }
            EXPECT_EQ(*p, ')');
            ++p;
        } else if (strncmp(p, "#PCDATA", 7) == 0) {
            p += 7;
            return Node(VEZ_CPPCDATA);
        } else {
            std::string name;
            while (*p && !strchr(" ,|()?*+", *p)) name += *p++;
            n = Node(VEZ_CPELEM, name.c_str());
        }
        return Mod(n);
    }
    VezNode *Model(const char *text)
    {
        p = text;
        return Cp();
    }
    // Declares an element: "EMPTY", "ANY", a mixed model "(#PCDATA...)" or
    // a children model; the result of VxpmAddElement (or the raised number).
    uint32_t Element(const char *name, const char *modelText)
    {
        uint32_t kind;
        VezNode *m = nullptr;
        if (!strcmp(modelText, "EMPTY")) kind = 0;
        else if (!strcmp(modelText, "ANY")) kind = 1;
        else {
            kind = strstr(modelText, "#PCDATA") ? 2 : 3;
            m = Model(modelText);
            // (#PCDATA) alone is a starred #PCDATA, as the productions build it.
            if (kind == 2 && m->type != VEZ_CPSTAR) m = Wrap(VEZ_CPSTAR, m);
        }
        void *n = S(name);
        return Guard([&]() { return VxpmAddElement(&d, n, kind, m); });
    }
    VezElementDecl *Decl(const char *name) { return VxpmFindElement(&d, S(name)); }

    // Runs the automaton of an element over children written as names,
    // "#" standing for character data: 0 when accepted, else the 1-based
    // position of the child without a transition, or -1 when the end is
    // not accepting.
    int Run(const char *element, const char *children)
    {
        VezElementDecl *e = Decl(element);
        EXPECT_NE(e, nullptr);
        if (!e) return -2;
        VezDfaState *s = VxpvDfaStart(e);
        if (!s) return -3;
        int i = 0;
        std::string c = children;
        size_t at = 0;
        while (at < c.size()) {
            size_t sp = c.find(' ', at);
            if (sp == std::string::npos) sp = c.size();
            std::string tok = c.substr(at, sp - at);
            at = sp + 1;
            if (tok.empty()) continue;
            ++i;
            s = VxpvDfaMove(&d, s, tok == "#" ? nullptr : S(tok.c_str()));
            if (!s) return i;
        }
        return s->accepting ? 0 : -1;
    }

    // Attribute declarations: type and default kind as numbers; tokens
    // of an enumeration or notation type separated by blanks.
    uint32_t Attr(const char *element, const char *name, uint32_t type, uint32_t defKind,
                  const char *defValue = nullptr, const char *tokens = nullptr)
    {
        VezList *values = nullptr;
        if (tokens) {
            values = VxpmListMake(d.mem);
            std::string t = tokens;
            size_t at = 0;
            while (at <= t.size()) {
                size_t sp = t.find(' ', at);
                if (sp == std::string::npos) sp = t.size();
                VxpmListAppendObject(values, S(t.substr(at, sp - at).c_str()));
                at = sp + 1;
            }
        }
        VezElementDecl *e = Decl(element);
        EXPECT_NE(e, nullptr) << element;
        return VxpmAddAttrDecl(&d, &e->attrs, S(element), S(name), type, values, defKind,
                               defValue ? S(defValue) : nullptr);
    }

    // ---- DOM elements made by hand.
    VezNode *Elem(const char *name, VezNode *parent = nullptr)
    {
        VezNode *n = VezMemTakeNode(d.mem);
        n->ctx = &d;
        n->type = VEZ_ELEMENT;
        n->name = S(name);
        n->decl = VxpmFindElement(&d, n->name);
        Append(parent ? parent : &doc, n);
        return n;
    }
    VezNode *Leaf(VezNode *parent, uint8_t type, const char *value, uint16_t flags = 0)
    {
        VezNode *n = VezMemTakeNode(d.mem);
        n->ctx = &d;
        n->type = type;
        n->value = S(value);
        n->flags |= flags;
        Append(parent, n);
        return n;
    }
    void Append(VezNode *parent, VezNode *n)
    {
        if (!parent->value) parent->value = VxpmListMake(d.mem);
        n->parent = parent;
        VxpmListAppend(static_cast<VezList *>(parent->value), n);
    }
    // An attribute list of name=value pairs.
    VezList *Attrs(std::initializer_list<std::pair<const char *, const char *>> kv)
    {
        VezList *l = VxpmListMake(d.mem);
        for (auto &p2 : kv) {
            VezNode *a = VezMemTakeNode(d.mem);
            a->ctx = &d;
            a->type = VEZ_ATTRIBUTE;
            a->name = S(p2.first);
            a->value = S(p2.second);
            VxpmListAppend(l, a);
        }
        return l;
    }
};

#endif
