// Base64, the byte-string hash and the number helpers.  The hash and the
// pseudo-prime search are checked against reference versions written here
// from the rules they follow, over random inputs.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "string/wxstr.h"
#include "utl/wxut.h"

namespace {

struct EncCase {
    std::string in;
    const char *out;
};

TEST(Base64, EncodeTable)
{
    const EncCase cases[] = {
        {"", ""},         {"a", "YQ=="},   {"ab", "YWI="},       {"abc", "YWJj"},
        {"abcd", "YWJjZA=="}, {"\xff\xfe\xfd", "//79"}, {std::string("\0\0\0", 3), "AAAA"},
        {"user:secret", "dXNlcjpzZWNyZXQ="},
    };
    for (const EncCase &c : cases) {
        char out[64];
        memset(out, 'X', sizeof out);
        wxtx in{(uint32_t)c.in.size(), const_cast<char *>(c.in.data())};
        ASSERT_EQ(Util_EncodeBase64Wxtx(out, &in, sizeof out), 1) << c.out;
        EXPECT_STREQ(out, c.out);
        if (c.in.find('\0') == std::string::npos) {
            char out2[64];
            ASSERT_EQ(Util_EncodeBase64(out2, c.in.c_str(), sizeof out2), 1);
            EXPECT_STREQ(out2, c.out);
        }
    }
}

TEST(Base64, EncodeNeedsRoomForEveryCharacterAndTheNul)
{
    char out[8];
    EXPECT_EQ(Util_EncodeBase64(out, "a", 4), 0);   // "YQ==" and NUL need 5
    EXPECT_EQ(Util_EncodeBase64(out, "a", 5), 1);
    EXPECT_STREQ(out, "YQ==");
    EXPECT_EQ(Util_EncodeBase64(out, "abc", 4), 0);
    EXPECT_EQ(Util_EncodeBase64(out, "", 1), 1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(Util_EncodeBase64(out, "", 0), 0);
}

TEST(Base64, DecodeTable)
{
    struct DecCase {
        const char *in;
        int         rc;
        std::string out;
    } cases[] = {
        {"YWJj", 1, "abc"},
        {"YQ==", 1, std::string("a\0\0", 3)},   // padding gives zero bytes
        {"YWI=", 1, std::string("ab\0", 3)},
        {"dXNlcjpzZWNyZXQ=", 1, std::string("user:secret\0", 12)},
        {"YWJ", 1, "ab"},
        {"", 1, ""},
        {"YW!j", 0, ""},
        {"YWJ{", 0, ""},
        {"YW J", 0, ""},
        {"//79", 1, "\xff\xfe\xfd"},
    };
    for (const DecCase &c : cases) {
        char out[64];
        memset(out, 'X', sizeof out);
        EXPECT_EQ(Util_DecodeBase64(out, c.in, sizeof out), c.rc) << c.in;
        if (c.rc == 1) {
            EXPECT_EQ(std::string(out, c.out.size()), c.out) << c.in;
            EXPECT_EQ(out[c.out.size()], '\0') << c.in;
        }
    }
    char out[4];
    EXPECT_EQ(Util_DecodeBase64(out, "YWJj", 3), 0);   // no room for the NUL
    EXPECT_EQ(Util_DecodeBase64(out, "YWJj", 2), 0);   // no room for the bytes
    EXPECT_EQ(Util_DecodeBase64(out, "YWJj", 4), 1);
    wxtx in{4, const_cast<char *>("YWJjZZZZ")};
    char o2[8];
    EXPECT_EQ(Util_DecodeBase64Wxtx(o2, &in, sizeof o2), 1);
    EXPECT_STREQ(o2, "abc");
}

// SuperFastHash's steps on a 64-bit accumulator that starts at the seed.
uint64_t RefHash(const std::vector<uint8_t> &d, uint64_t seed)
{
    auto get16 = [&](size_t i) -> uint64_t { return (uint64_t)d[i] + ((uint64_t)d[i + 1] << 8); };
    uint64_t h = seed;
    if (d.empty())
        return h;
    size_t groups = d.size() / 4, rem = d.size() % 4, i = 0;
    for (size_t g = 0; g < groups; g++, i += 4) {
        h = h + get16(i);
        uint32_t shifted = (uint32_t)get16(i + 2) << 11;
        uint64_t tmp = shifted ^ h;
        h = (h << 16) ^ tmp;
        h = h + (h >> 11);
    }
    if (rem == 3) {
        h = h + get16(i);
        h = h ^ (h << 16);
        h = h ^ ((uint64_t)d[i + 2] << 18);
        h = h + (h >> 11);
    } else if (rem == 2) {
        h = h + get16(i);
        h = h ^ (h << 11);
        h = h + (h >> 17);
    } else if (rem == 1) {
        h = h + d[i];
        h = h ^ (h << 10);
        h = h + (h >> 1);
    }
    h = h ^ (h << 3);
    h = h + (h >> 5);
    h = h ^ (h << 4);
    h = h + (h >> 17);
    h = h ^ (h << 25);
    h = h + (h >> 6);
    return h;
}

TEST(Hash, FastHashMatchesTheReferenceOnRandomKeysAndSeeds)
{
    std::mt19937_64 rng(20261215);
    for (int n = 0; n < 1000; n++) {
        size_t len = rng() % 70;
        std::vector<uint8_t> d(len);
        for (auto &b : d)
            b = (uint8_t)rng();
        uint64_t seed = (n % 3 == 0) ? 0 : rng();
        ASSERT_EQ(Utl_FastHash((int32_t)len, d.data(), seed), RefHash(d, seed)) << n;
        ASSERT_EQ(Utl_Hash((int32_t)len, d.data(), seed), RefHash(d, seed)) << n;
    }
    EXPECT_EQ(Utl_Hash(0, "abc", 1234), 1234u);
    EXPECT_EQ(Utl_Hash(-5, "abc", 99), 99u);
    // Running hashes chain: the seed carries the previous value.
    uint64_t h1 = Utl_Hash(3, "abc", 0);
    EXPECT_EQ(Utl_Hash(3, "def", h1), RefHash({'d', 'e', 'f'}, RefHash({'a', 'b', 'c'}, 0)));
}

// The pseudo-prime rule: the first odd candidate from n on that no prime of
// the table (3..1999) up to its square root divides.
uint32_t RefPseudoPrime(uint32_t n, const std::vector<uint32_t> &primes)
{
    uint64_t c = n | 1u;
    for (;; c += 2) {
        uint64_t r = (uint64_t)std::sqrt((double)c);
        while (r * r > c)
            r--;
        while ((r + 1) * (r + 1) <= c)
            r++;
        bool ok = true;
        for (uint32_t p : primes) {
            if (p > r)
                break;
            if (c % p == 0) {
                ok = false;
                break;
            }
        }
        if (ok)
            return (uint32_t)c;
    }
}

TEST(Numbers, PseudoPrimes)
{
    std::vector<uint32_t> primes;
    std::vector<bool> sieve(2000, true);
    for (uint32_t i = 2; i < 2000; i++) {
        if (!sieve[i])
            continue;
        if (i > 2)
            primes.push_back(i);
        for (uint32_t j = i * i; j < 2000; j += i)
            sieve[j] = false;
    }
    ASSERT_EQ(primes.size(), 302u);
    const uint32_t fixed[][2] = {{0, 1}, {1, 1}, {2, 3}, {3, 3}, {4, 5}, {9, 11}, {100, 101},
                                 {1020, 1021}};
    for (auto &f : fixed)
        EXPECT_EQ(Util_FindNearestPseudoPrime(f[0]), f[1]) << f[0];
    // 2003 × 2011 has no divisor in the table: accepted although composite;
    // 1999 squared is divided by the table's last prime and is passed over.
    EXPECT_EQ(Util_FindNearestPseudoPrime(2003u * 2011u), 2003u * 2011u);
    EXPECT_NE(Util_FindNearestPseudoPrime(1999u * 1999u), 1999u * 1999u);
    std::mt19937 rng(7);
    for (int i = 0; i < 1000; i++) {
        uint32_t n = (i % 2) ? rng() % 100000 : rng() % 4000000000u;
        ASSERT_EQ(Util_FindNearestPseudoPrime(n), RefPseudoPrime(n, primes)) << n;
    }
}

TEST(Numbers, PowersOfTwoAndHexDigits)
{
    const uint32_t cases[][2] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {1000, 1024}, {1024, 1024},
                                 {1025, 2048}, {0x80000000u, 0x80000000u}};
    for (auto &c : cases)
        EXPECT_EQ(Util_PowerOf2(c[0]), c[1]) << c[0];
    EXPECT_EQ(Util_NibbleToChar(0x1A), 'a');
    EXPECT_EQ(Util_NibbleToChar(9), '9');
    EXPECT_EQ(Util_NibbleToChar(0xFF), 'f');
}

}  // namespace
