// An ASCII text in the byte forms an XML body may come in, so that tests
// can send the same document in encodings a byte scan for ASCII misses.
#ifndef XML_BYTES_H
#define XML_BYTES_H

#include <string>

// As UTF-16LE with its byte order mark.
inline std::string Utf16le(const std::string &ascii)
{
    std::string out = "\xff\xfe";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// As EBCDIC code page 1047 (printable ASCII and the line feed only).
inline std::string Ebcdic1047(const std::string &ascii)
{
    static const char kPrintable[] =
        "\x40\x5a\x7f\x7b\x5b\x6c\x50\x7d\x4d\x5d\x5c\x4e\x6b\x60\x4b\x61\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7"
        "\xf8\xf9\x7a\x5e\x4c\x7e\x6e\x6f\x7c\xc1\xc2\xc3\xc4\xc5\xc6\xc7\xc8\xc9\xd1\xd2\xd3\xd4\xd5\xd6"
        "\xd7\xd8\xd9\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xad\xe0\xbd\x5f\x6d\x79\x81\x82\x83\x84\x85\x86\x87"
        "\x88\x89\x91\x92\x93\x94\x95\x96\x97\x98\x99\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9\xc0\x4f\xd0\xa1";
    std::string out;
    for (char c : ascii) out += c == '\n' ? '\x25' : c >= 0x20 && c < 0x7f ? kPrintable[c - 0x20] : '\x6f';
    return out;
}

#endif
