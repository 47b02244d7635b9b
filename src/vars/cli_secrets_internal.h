#pragma once

#include "vars/cli_secrets.h"
#include "vars/internal_store.h"

// The switch over a given internal store; the public functions pass the
// process-wide one.
namespace quoll::cli_secrets {

[[nodiscard]] std::expected<Switch, std::string> read(secrets::istore::InternalStore& store);
[[nodiscard]] std::expected<void, std::string> set_enabled(secrets::istore::InternalStore& store, Switch state);

}
