#pragma once

// The request method as the engine sends and shows it.

#include <string>
#include <string_view>

namespace quoll::engine {

// Full Unicode upper-casing (root locale), so the preview and the wire agree
// on methods typed in any case.
[[nodiscard]] std::string upper_case_method(std::string_view method);

// RFC 9110 §9.1: a method is a token; extension methods are accepted.
[[nodiscard]] bool is_method_token(std::string_view method);

}
