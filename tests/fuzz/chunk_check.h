// The check both chunked-body fuzz targets share: a plain reading of the
// chunked transfer coding (RFC 9112, section 7.1) over the whole input at
// once, written apart from the decoder, that a reader fed the same bytes
// in pieces must agree with: the same outcome, the same data, and for a
// complete body the same end.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace chunkcheck {
enum Outcome { kMore, kDone, kBad };

struct Reading {
    Outcome     outcome = kMore;
    std::string data;
    size_t      end = 0;    // kDone: the bytes the body took
};

inline bool Hex(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline uint64_t HexVal(unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
inline bool Ctl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }
inline bool TChar(unsigned char c)
{
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
           (c && std::string("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string::npos);
}

// A size line without its CR LF: digits up to 0x7fffffff, then nothing,
// or blanks, ';' and no control byte but HTAB.
inline bool SizeLine(const std::string &l, uint64_t *size)
{
    size_t i = 0;
    uint64_t v = 0;
    for (; i < l.size() && Hex(static_cast<unsigned char>(l[i])); ++i) {
        v = v * 16 + HexVal(static_cast<unsigned char>(l[i]));
        if (v > 0x7fffffffu) return false;
    }
    if (i == 0) return false;
    if (i < l.size()) {
        while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
        if (i == l.size() || l[i] != ';') return false;
        for (; i < l.size(); ++i)
            if (Ctl(static_cast<unsigned char>(l[i]))) return false;
    }
    *size = v;
    return true;
}

// Whether t can begin a trailer field line (name ':' value CR), the LF
// not included: 2 it is a whole one, 1 a proper beginning of one, 0 not.
inline int FieldLine(const std::string &t)
{
    size_t i = 0;
    while (i < t.size() && TChar(static_cast<unsigned char>(t[i]))) ++i;
    if (i == t.size()) return 1;
    if (i == 0 || t[i] != ':') return 0;
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\r') return i + 1 == t.size() ? 2 : 0;
        if (Ctl(static_cast<unsigned char>(t[i]))) return 0;
    }
    return 1;
}

// The whole input, read at once; the trailer section may take trailerMax
// bytes.
inline Reading Read(const std::string &in, size_t trailerMax)
{
    Reading r;
    size_t p = 0;
    for (;;) {
        // A size line with its CR LF stays under 256 bytes.
        const size_t lf = in.find('\n', p);
        const size_t lineLen = (lf == std::string::npos ? in.size() : lf) - p;
        if (lineLen > 254) return {kBad, r.data, 0};
        if (lf == std::string::npos) return r;
        if (lineLen == 0 || in[lf - 1] != '\r') return {kBad, r.data, 0};
        uint64_t size = 0;
        if (!SizeLine(in.substr(p, lineLen - 1), &size)) return {kBad, r.data, 0};
        p = lf + 1;
        if (size == 0) break;
        if (in.size() - p < size) {
            r.data.append(in, p, std::string::npos);
            return r;
        }
        r.data.append(in, p, size);
        p += size;
        if (p == in.size()) return r;
        if (in[p] != '\r') return {kBad, r.data, 0};
        if (p + 1 == in.size()) return r;
        if (in[p + 1] != '\n') return {kBad, r.data, 0};
        p += 2;
    }
    // The trailer section: field lines to the empty line, within its bound.
    const size_t start = p;
    for (;;) {
        const size_t lf = in.find('\n', p);
        const std::string t = in.substr(p, lf == std::string::npos ? std::string::npos : lf - p);
        if (lf == std::string::npos) {
            const bool begins = t.empty() || t == "\r" || FieldLine(t) > 0;
            if (!begins || in.size() - start > trailerMax) return {kBad, r.data, 0};
            return r;
        }
        if (lf + 1 - start > trailerMax) return {kBad, r.data, 0};
        if (t == "\r") return {kDone, r.data, lf + 1};
        if (FieldLine(t) != 2) return {kBad, r.data, 0};
        p = lf + 1;
    }
}

// A reader's result against the plain reading: data is compared unless
// the body was refused (a reader may have passed on data before it).
inline void Expect(const Reading &want, Outcome got, const std::string &data, size_t end)
{
    if (got != want.outcome) abort();
    if (got != kBad && data != want.data) abort();
    if (got == kDone && end != want.end) abort();
}
}  // namespace chunkcheck
