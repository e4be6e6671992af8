// The chunked-body decoder that every reader of a chunked body runs: one
// table of bodies, each fed whole, cut once at every point and byte by
// byte, must give the same result, the same data and the same end.
#include "wxht_env.h"

#include <string>
#include <vector>

#include "exchange/wxxc.h"

namespace {
struct Outcome {
    int         rc;
    std::string data;
    size_t      end;    // with 0: where the body ended
};

// Feeds the pieces as a reader does: each call gets the bytes after what
// the last one took, and a new piece once a piece is used up.
Outcome Decode(const std::string &in, const std::vector<size_t> &cuts, uint32_t trailerMax)
{
    wxhtchkDecT dec;
    wxhtchkInit(&dec, trailerMax);
    Outcome o{wxhtChunkIncomplete, {}, 0};
    std::vector<size_t> ends = cuts;
    ends.push_back(in.size());
    size_t at = 0;
    for (size_t e : ends) {
        // Each piece in a block of its own, so that a read past it is seen.
        std::vector<char> piece(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(e));
        uint32_t off = 0;
        while (off < piece.size()) {
            uint32_t used = 0, dataAt = 0, dataLen = 0;
            o.rc = wxhtchkDecode(&dec, piece.data() + off, static_cast<uint32_t>(piece.size() - off), &used, &dataAt,
                                 &dataLen);
            EXPECT_LE(dataAt + dataLen, used);
            o.data.append(piece.data() + off + dataAt, dataLen);
            off += used;
            if (o.rc != wxhtChunkIncomplete) break;
        }
        if (o.rc != wxhtChunkIncomplete) {
            o.end = at + off;
            return o;
        }
        at = e;
    }
    return o;
}

TEST(WxhtchkDecoder, OneRuleSetAtEverySplit)
{
    const std::string alpha = "abcdefghijklmnopqrstuvwxyz";
    struct Row {
        const char *name;
        std::string in;
        int         rc;
        std::string data;
        uint32_t    trailerMax = wxhtchkTrailerMax;
    } rows[] = {
        {"one chunk", "1a\r\n" + alpha + "\r\n0\r\n\r\n", wxhtOK, alpha},
        {"an extension", "1a;x\r\n" + alpha + "\r\n0\r\n\r\n", wxhtOK, alpha},
        {"extensions with values", "A;name=value; x\r\n0123456789\r\n0;last\r\n\r\n", wxhtOK, "0123456789"},
        {"blanks before an extension", "5 \t;ext\r\nabcde\r\n0\r\n\r\n", wxhtOK, "abcde"},
        {"leading zeros", "000000000000000000005\r\nabcde\r\n0\r\n\r\n", wxhtOK, "abcde"},
        {"upper-case digits", "1A\r\n" + alpha + "\r\n00\r\n\r\n", wxhtOK, alpha},
        {"chunks in a row", "3\r\nabc\r\n1\r\nd\r\n2\r\nef\r\n0\r\n\r\n", wxhtOK, "abcdef"},
        {"trailer read and dropped", "2\r\nab\r\n0\r\nX-T: 1\r\nHost: evil.example\r\n\r\n", wxhtOK, "ab"},
        {"what follows the body is no part of it", "2\r\nab\r\n0\r\n\r\nGET / HTTP/1.1\r\n", wxhtOK, "ab"},
        // Sizes: hexadecimal digits up to the bound, nothing else.
        {"the largest size", "7fffffff\r\nab", wxhtChunkIncomplete, "ab"},
        {"one past the largest size", "80000000\r\n", wxhtChunkNotNumber, ""},
        {"a size overflowing 64 bits", "10000000000000000\r\nabc\r\n0\r\n\r\n", wxhtChunkNotNumber, ""},
        {"no digits", "\r\n", wxhtChunkNotNumber, ""},
        {"not hexadecimal", "zz\r\n\r\n", wxhtChunkNotNumber, ""},
        {"a minus sign", "-1\r\n", wxhtChunkNotNumber, ""},
        {"a plus sign", "+1\r\nx\r\n", wxhtChunkNotNumber, ""},
        {"a blank before the size", " 1\r\nx\r\n", wxhtChunkNotNumber, ""},
        {"a blank after the size", "1 \r\nx\r\n", wxhtChunkNotNumber, ""},
        {"a 0x prefix", "0x5\r\n", wxhtChunkNotNumber, ""},
        {"two numbers", "5 6\r\n", wxhtChunkNotNumber, ""},
        {"a bare LF ending the size line", "3\nabc\r\n0\r\n\r\n", wxhtChunkNotNumber, ""},
        {"a CR inside an extension", "3;a\rb\r\nabc", wxhtChunkNotNumber, ""},
        {"a NUL inside an extension", std::string("3;a\0b\r\nabc", 10), wxhtChunkNotNumber, ""},
        {"a line feed inside an extension", "2;a\nb\r\nab\r\n0\r\n\r\n", wxhtChunkNotNumber, ""},
        // The line bound: with its CR LF a size line stays under 256 bytes.
        {"the longest size line", "1;" + std::string(251, 'a') + "\r\nx\r\n0\r\n\r\n", wxhtOK, "x"},
        {"a size line one byte too long", "1;" + std::string(252, 'a') + "\r\nx\r\n0\r\n\r\n", wxhtChunkTooLong, ""},
        {"no line end in 300 bytes", std::string(300, '1'), wxhtChunkTooLong, ""},
        // The CR LF after each chunk's data.
        {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n", wxhtInvalid, "ab"},
        {"a bare LF after the data", "3\r\nabc\n0\r\n\r\n", wxhtInvalid, "abc"},
        {"a CR without its LF after the data", "3\r\nabc\rX", wxhtInvalid, "abc"},
        // The trailer: field lines, CR LF only, bounded.
        {"a bare LF ending the body", "0\r\n\n", wxhtNonParsable, ""},
        {"a bare LF ending a trailer line", "0\r\nX-T: 1\n\r\n", wxhtNonParsable, ""},
        {"a folded trailer line", "0\r\nX-T: 1\r\n 2\r\n\r\n", wxhtNonParsable, ""},
        {"a trailer line without a colon", "0\r\nno colon\r\n\r\n", wxhtNonParsable, ""},
        {"a trailer line without a name", "0\r\n: v\r\n\r\n", wxhtNonParsable, ""},
        {"a control byte in a trailer value", "0\r\nX: a\x01" "b\r\n\r\n", wxhtNonParsable, ""},
        {"a trailer at its bound", "0\r\nX-L: 123\r\n\r\n", wxhtOK, "", 12},
        {"a trailer over its bound", "0\r\nX-L: 1234\r\n\r\n", wxhtTotalTooLong, "", 12},
        // Undecided until more comes.
        {"nothing yet", "", wxhtChunkIncomplete, ""},
        {"a size without its line end", "1a", wxhtChunkIncomplete, ""},
        {"a size without its LF", "1a\r", wxhtChunkIncomplete, ""},
        {"a chunk cut short", "3\r\nab", wxhtChunkIncomplete, "ab"},
        {"data without its LF", "3\r\nabc\r", wxhtChunkIncomplete, "abc"},
        {"the last chunk without the empty line", "0\r\n", wxhtChunkIncomplete, ""},
        {"a trailer without the empty line", "0\r\nX: 1\r\n", wxhtChunkIncomplete, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const Outcome whole = Decode(r.in, {}, r.trailerMax);
        EXPECT_EQ(whole.rc, r.rc);
        if (r.rc != wxhtChunkIncomplete && r.rc != wxhtOK) continue;
        EXPECT_EQ(whole.data, r.data);
        if (r.rc == wxhtOK) {
            EXPECT_EQ(r.in.substr(whole.end), r.in.find("GET") == std::string::npos ? "" : r.in.substr(r.in.find("GET")));
        }
        for (size_t k = 1; k < r.in.size(); ++k) {
            const Outcome two = Decode(r.in, {k}, r.trailerMax);
            ASSERT_EQ(two.rc, whole.rc) << "cut at " << k;
            ASSERT_EQ(two.data, whole.data) << "cut at " << k;
            ASSERT_EQ(two.end, whole.end) << "cut at " << k;
        }
        std::vector<size_t> bytes;
        for (size_t k = 1; k < r.in.size(); ++k) bytes.push_back(k);
        const Outcome single = Decode(r.in, bytes, r.trailerMax);
        EXPECT_EQ(single.rc, whole.rc);
        EXPECT_EQ(single.data, whole.data);
        EXPECT_EQ(single.end, whole.end);
    }
}

TEST(WxhtchkDecoder, EachSizeIsSeenBeforeItsDataAndARefusalStays)
{
    // A reader refuses a body by its announced size before it takes any
    // of the chunk's data.
    wxhtchkDecT dec;
    wxhtchkInit(&dec, wxhtchkTrailerMax);
    const std::string in = "ffff\r\nabc";
    uint32_t used = 0, dataAt = 0, dataLen = 0;
    EXPECT_EQ(wxhtchkDecode(&dec, in.data(), static_cast<uint32_t>(in.size()), &used, &dataAt, &dataLen),
              wxhtChunkIncomplete);
    EXPECT_EQ(used, 6u);
    EXPECT_EQ(dataLen, 0u);
    EXPECT_EQ(dec.left, 0xffff);
    // Once refused, the decoder takes nothing more.
    const std::string bad = "\r\n";
    wxhtchkInit(&dec, wxhtchkTrailerMax);
    EXPECT_EQ(wxhtchkDecode(&dec, bad.data(), 2, &used, &dataAt, &dataLen), wxhtChunkNotNumber);
    EXPECT_EQ(wxhtchkDecode(&dec, "1\r\nx", 4, &used, &dataAt, &dataLen), wxhtChunkNotNumber);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(dec.state, wxhtchkStBad);
}
}  // namespace
