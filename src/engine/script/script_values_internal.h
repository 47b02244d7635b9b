#pragma once

// Moving values between the engine and our texts, and rendering a thrown value.

#include <optional>
#include <string>

#include <quickjs.h>

namespace quoll::scripting {

// The text of a JavaScript string, as valid UTF-8 (a lone surrogate becomes
// U+FFFD). Nothing, with an exception pending, when `value` is not a string
// and its conversion throws.
[[nodiscard]] std::optional<std::string> to_text(JSContext* context, JSValueConst value);

// Takes the pending exception and renders it: an error object as "Error:",
// its message and its stack; any other value in a debug form; no value at all
// as the engine's own text.
[[nodiscard]] std::string render_exception(JSContext* context);

}
