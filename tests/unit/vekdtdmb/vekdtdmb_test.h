// Helpers of the multi-byte DTD tests: a document context in a data
// encoding (optionally with a whitelist and SAX callbacks) whose error
// handler keeps the first message number and the line it was reported
// at, UTF-16 input, data-encoding strings as UTF-8, and content models
// printed as text.
#ifndef VEKDTDMB_TEST_H
#define VEKDTDMB_TEST_H

#include "../vek/vektest.h"
#include "vekdtd.h"

#include <string>
#include <vector>

// Runs one parse at a time on a shared context and keeps what the handler heard about it, so a
// test can compare numbers, lines and declarations. Doc hands its Errs member to the context as
// handler state, and its two parse methods replace that state before they start. Lookups and Model
// then read what the parse left in the context, in either character width.
struct Errs {
    VezCtx     *ctx = nullptr;
    uint32_t    first = 0;
    uint32_t    line = 0;
    int         calls = 0;
    std::string all;
    static void Handler(void *c, const char *text, uint32_t number, uint32_t)
    {
        Errs *e = static_cast<Errs *>(c);
        // A zero number doubles as the unset mark, so later messages leave number and line alone
        // and go to the count and text. The line is copied at once because the counter moves on
        // with the input.
        if (!e->first) {
            e->first = number;
            e->line = e->ctx ? e->ctx->line : 0;
        }
        e->calls++;
        e->all += text;
        e->all += "\n";
    }
};

struct Doc {
    Errs    errs;
    VezCtx *ctx = nullptr;
    explicit Doc(const char *dataEnc = nullptr, const char *const *wl = nullptr, uint32_t wlCount = 0,
                 const VezSaxCallbacks *sax = nullptr, void *saxCtx = nullptr)
    {
        UseShippedMessages();
        // The start value differs from 0, so the check below passes only when the call has written
        // its own result.
        uint32_t err = 99;
        ctx = VezInitEncodedNew(&err, nullptr, nullptr, dataEnc, nullptr, nullptr, &Errs::Handler, &errs, sax, saxCtx,
                                nullptr, nullptr, nullptr, wl, wlCount, nullptr);
        EXPECT_NE(ctx, nullptr);
        EXPECT_EQ(err, 0u);
        errs.ctx = ctx;
    }
    ~Doc() { EXPECT_EQ(VezTerminate(ctx), 0u); }
    uint32_t Parse(const std::string &bytes, uint32_t flags = 0)
    {
        errs = Errs();
        errs.ctx = ctx;
        return VezParse(ctx, VEZ_SRC_KIND_BUFFER, bytes.data(), bytes.size(), nullptr, nullptr, nullptr, flags);
    }
    uint32_t ParseDtd(const std::string &bytes, uint32_t flags = 0)
    {
        errs = Errs();
        errs.ctx = ctx;
        return VezDTDParse(ctx, bytes.data(), bytes.size(), nullptr, "d", nullptr, nullptr, flags);
    }
    bool U16() const { return ctx->xctx->unicode != 0; }
    // A string of the data encoding as UTF-8 (ASCII only, others escaped).
    std::string Str(const void *s) const
    {
        if (!s) return "(null)";
        if (!U16()) return static_cast<const char *>(s);
        std::string out;
        for (const uint16_t *p = static_cast<const uint16_t *>(s); *p; ++p) {
            if (*p < 0x80) out += static_cast<char>(*p);
            else out += "\\u" + Hex(p, 2);
        }
        return out;
    }
    // An ASCII text in the data encoding (kept by the context).
    const void *Enc(const char *ascii) { return XmlEncodeString(ctx->xctx, ctx->mem, ascii); }
    VezElementDecl *Element(const char *name) { return VxpmFindElement(ctx, Enc(name)); }
    VezEntity *Entity(const char *name, int pe = 0) { return VxpmFindEntity(ctx, Enc(name), pe); }
    // A content model as text: CPSEQ(CPSEQ(a,b),c) is "SEQ(SEQ(a,b),c)".
    std::string Model(const VezNode *n) const
    {
        if (!n) return "-";
        const VezContentParticle *cp = static_cast<const VezContentParticle *>(n->decl);
        switch (n->type) {
        case VEZ_CPELEM: return Str(n->name);
        case VEZ_CPPCDATA: return "#PCDATA";
        case VEZ_CPSEQ: return "SEQ(" + Model(cp->first) + "," + Model(cp->second) + ")";
        case VEZ_CPCHOICE: return "OR(" + Model(cp->first) + "," + Model(cp->second) + ")";
        case VEZ_CPSTAR: return "STAR(" + Model(cp->first) + ")";
        case VEZ_CPPLUS: return "PLUS(" + Model(cp->first) + ")";
        case VEZ_CPOPT: return "OPT(" + Model(cp->first) + ")";
        default: return "?";
        }
    }
};

// UTF-8 to UTF-16LE with a byte-order mark.
inline std::string ToUtf16(const std::string &in)
{
    // FF FE announces low byte first, the order in which unit writes: U+20AC goes out as AC 20.
    std::string out = "\xFF\xFE";
    auto unit = [&](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (size_t i = 0; i < in.size();) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        uint32_t v;
        int n;
        // The lead byte gives the length and top bits, so the input must be well-formed UTF-8. E2
        // 82 AC starts with v = 2 and n = 3, then becomes 0x82 and 0x20AC.
        if (c < 0x80) { v = c; n = 1; }
        else if (c < 0xE0) { v = c & 0x1F; n = 2; }
        else if (c < 0xF0) { v = c & 0x0F; n = 3; }
        else { v = c & 0x07; n = 4; }
        for (int k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
        i += static_cast<size_t>(n);
        // Values past 16 bits need a surrogate pair. U+1F600 less 0x10000 is 0xF600, giving D83D
        // and DE00; the subtraction leaves the low ten bits unchanged, so v is masked directly.
        if (v >= 0x10000) {
            unit(0xD800 + ((v - 0x10000) >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(v);
        }
    }
    return out;
}

inline std::vector<VezNode *> Kids(const VezNode *n)
{
    std::vector<VezNode *> out;
    // A null node or one without a value gives an empty vector. The node must be of a kind whose
    // value is a child list.
    const VezList *l = n ? static_cast<const VezList *>(n->value) : nullptr;
    for (VezNode *k = l ? static_cast<VezNode *>(l->first) : nullptr; k; k = k->next) out.push_back(k);
    return out;
}

#endif
