#pragma once

// The script API: the JavaScript that builds `pm` (also published as `ql` and
// `lk`), `console` and the value functions on top of the sandbox's natives.
// Both texts are evaluated in strict mode, as global code, before the user's.

#include <string_view>

namespace quoll::scripting {

// Run before every pre-request and post-response script. Creates only the
// globals `console`, `pm`, `ql` and `lk`.
[[nodiscard]] std::string_view script_prelude();

// Run before every value expression. Declares `guid`, `datetime`,
// `timestamp`, `randomInt`, `randomBetween` and a `pm`/`lk`/`ql` holding only
// `variables.get`.
[[nodiscard]] std::string_view value_prelude();

}
