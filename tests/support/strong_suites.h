// What a listener with STRONG_CRYPTO_ONLY="YES" answers openssl s_client,
// the same for the cache server's client ports and the administration
// server's port, which keep one list of strong suites: a suite with
// forward secrecy and authenticated encryption is taken over TLS 1.2 and
// TLS 1.3, and a client that offers only RSA key exchange or CBC modes
// (an old client's AES128-SHA) gets no connection.
#ifndef MARLPOST_TEST_STRONG_SUITES_H
#define MARLPOST_TEST_STRONG_SUITES_H

#include <gtest/gtest.h>

#include <string>

#include "proc.h"

// openssl s_client on the loopback port with the arguments, closing once
// the handshake is over; what it printed.
inline std::string SuiteSClient(int port, const std::string &args)
{
    const std::string cmd = "printf 'Q\\n' | /usr/bin/openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                            " " + args + " 2>&1";
    return RunProcess({"/bin/sh", "-c", cmd}, {}, 150000).out;
}

// 1 when the handshake with only the suite offered agreed on it.
inline bool SuiteTaken(int port, const std::string &args, const std::string &suite)
{
    return SuiteSClient(port, args).find("Cipher is " + suite + "\n") != std::string::npos;
}

inline void ExpectStrongSuitesOnly(int port)
{
    const struct {
        const char *args;
        const char *suite;   // the one the handshake agrees on, or null: no connection
    } rows[] = {
        {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
        {"-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
        {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
        {"-tls1_3 -ciphersuites TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256"},
        {"-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256"},
        // RSA key exchange with CBC and SHA-1, the whole offer of an old
        // client.
        {"-tls1_2 -cipher AES128-SHA", nullptr},
        {"-tls1_2 -cipher AES128-SHA:AES256-SHA:DES-CBC3-SHA", nullptr},
        // Authenticated encryption without forward secrecy, and forward
        // secrecy with CBC.
        {"-tls1_2 -cipher AES128-GCM-SHA256", nullptr},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA", nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.args);
        const std::string out = SuiteSClient(port, r.args);
        if (r.suite) {
            EXPECT_NE(out.find(std::string("Cipher is ") + r.suite + "\n"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find("Cipher is (NONE)"), std::string::npos) << out;
            EXPECT_EQ(out.find("BEGIN CERTIFICATE"), std::string::npos) << out;
        }
    }
}

#endif
