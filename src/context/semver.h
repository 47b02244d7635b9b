#pragma once

// Semantic Versioning 2.0.0: parsing and precedence.

#include "context/context_error.h"

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::context {

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    // Equality of every part, build metadata included.
    bool operator==(const Version&) const = default;
    [[nodiscard]] std::string text() const;
};

// semver.org §11: precedence ignores build metadata; a pre-release sorts
// before its release; numeric identifiers compare as numbers and below
// alphanumeric ones.
[[nodiscard]] std::strong_ordering compare_precedence(const Version& a, const Version& b);

// The error names what is wrong, e.g. "unexpected character 'x' at 3".
[[nodiscard]] std::expected<Version, ContextError> parse_version(std::string_view text);

}
