#pragma once

#include <string>
#include <utility>

// The secret store's failure. It is declared beside the workspace store
// because store operations move secrets through an interface the secret store
// implements, and the store must be able to carry this error whole.
namespace quoll::secrets {

struct SecretError {
    enum class Code {
        Keychain,    // the keyring client's own text
        Vault,       // the vault's own message, unchanged
        Unavailable, // why secrets cannot be used at all
        Reserved,    // a reference in the internal store's own namespace
    };

    Code code;
    std::string detail;

    static SecretError keychain(std::string text) { return { Code::Keychain, std::move(text) }; }
    static SecretError vault(std::string text) { return { Code::Vault, std::move(text) }; }
    static SecretError unavailable(std::string text) { return { Code::Unavailable, std::move(text) }; }
    static SecretError reserved() { return { Code::Reserved, {} }; }

    std::string message() const;
};

}
