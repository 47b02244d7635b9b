#pragma once

// PyNaCl (the system's Python, which carries it) as an independent
// implementation of the vault file format.

#include "support/process.h"
#include "vars/vault.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace quoll::test {

inline std::string hex(const vault::Key& key)
{
    std::string text;
    char pair[3];
    for (auto byte : key) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

inline std::string run_python(const std::string& script, const std::vector<std::string>& args)
{
    std::string command = "/usr/bin/python3 -c " + shell_quote(script);
    for (const auto& arg : args)
        command += " " + shell_quote(arg);
    auto result = run_command(command);
    return result.status == 0 ? result.output : "<oracle failed>" + result.output;
}

// Opens a vault file the way the format says, printing the plaintext.
inline std::string oracle_open(const std::filesystem::path& path, const vault::Key& key)
{
    static const char* SCRIPT = R"(
import sys
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt as open_
data = open(sys.argv[1], "rb").read()
assert data[:5] == b"LKSV\x01", data[:5]
sys.stdout.buffer.write(open_(data[29:], data[:5], data[5:29], bytes.fromhex(sys.argv[2])))
)";
    return run_python(SCRIPT, { path.string(), hex(key) });
}

// Writes a vault file holding `plaintext`, with `header_hex` as magic and version.
inline void oracle_seal(const std::filesystem::path& path, const vault::Key& key, const std::string& plaintext,
    const std::string& header_hex)
{
    static const char* SCRIPT = R"(
import sys, os
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_encrypt as seal
header = bytes.fromhex(sys.argv[4])
nonce = os.urandom(24)
open(sys.argv[1], "wb").write(header + nonce + seal(sys.argv[3].encode(), header, nonce, bytes.fromhex(sys.argv[2])))
)";
    ASSERT_EQ(run_python(SCRIPT, { path.string(), hex(key), plaintext, header_hex }), "");
}

}
