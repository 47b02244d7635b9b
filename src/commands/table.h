#pragma once

// The command table as data: for each command its name, its mode, its keyed
// arguments in reading order with their types, and the shared objects it is
// handed. The front end's typed bridge and the table's golden list are made
// from this description.

#include <string>

namespace quoll::commands {

// One line per command, sorted by name:
// "<name> <immediate|task>[ <key>: <type>[, <key>: <type>...]][ | <shared>[, <shared>...]]"
[[nodiscard]] std::string describe_table();

}
