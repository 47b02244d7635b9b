#pragma once

#include <expected>
#include <string>

// Whether the command line may use secrets: a switch kept in the internal
// store, off unless the user turned it on.
namespace quoll::cli_secrets {

enum class Switch {
    Off,
    On,
};

// Fails with the secret store's text when the keyring cannot be read.
[[nodiscard]] std::expected<Switch, std::string> read();

// Fails with "can't save the command-line secrets setting: " and the secret
// store's text.
[[nodiscard]] std::expected<void, std::string> set_enabled(Switch state);

}
