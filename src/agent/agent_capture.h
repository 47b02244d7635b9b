#pragma once

// Less than the whole response for agents: values captured from a response
// and saved into a secret variable of the active environment (so an agent
// can chain requests without seeing them), and the shape that stands in for
// a response whose values are hidden from agents.

#include "model/agent_output.h"
#include "model/response.h"
#include "util/scrubber.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::agent_capture {

// Values this deep (the top value is depth 0) show as "<…>", and arrays show
// this many elements: a shape tells the structure, not the data.
inline constexpr size_t SHAPE_MAX_DEPTH = 8;
inline constexpr size_t SHAPE_MAX_ELEMENTS = 20;

struct CaptureError {
    enum class Code {
        NoEnvironment,       // the request ran without an environment
        Store,               // the workspace could not be opened or the environment saved: `detail`
        EnvironmentNotFound, // `environment`
        EnvironmentFileNotFound,
        NoSuchVariable, // `variable` in `environment`
        NotSecret,      // `variable` in `environment` is not a secret, or is a script
    };

    Code code;
    std::string environment;
    std::string variable;
    std::string detail;

    [[nodiscard]] std::string message() const;
};

// The captured text, or nothing. The path is trimmed. A header capture takes
// the first header whose name matches, ignoring ASCII case. A body capture
// reads the body as JSON and the path as a JSON Pointer (RFC 6901): a string
// gives its text, null nothing, anything else its compact JSON (keys in
// byte order). A miss, or an empty text, is nothing.
[[nodiscard]] std::optional<std::string> extract(const model::HttpResponseData& response, const model::Capture& capture);

// Saves `value` into the capture's variable of the named environment of the
// workspace at `root`. The variable must exist and be a secret that is not a
// script, so that the value goes to the vault and never into the file.
// Nothing is written unless every check passed.
[[nodiscard]] std::expected<void, CaptureError> store(const std::filesystem::path& root,
    const std::optional<std::string>& environment, const model::Capture& capture, const std::string& value);

// The JSON value's shape: leaves become type names ("<string>", ...), null
// stays null, arrays keep their first SHAPE_MAX_ELEMENTS elements and add
// "<N more>", and every value at SHAPE_MAX_DEPTH or deeper is "<…>".
[[nodiscard]] nlohmann::ordered_json shape(const nlohmann::json& value, size_t depth);

// The text shown instead of a hidden body: the pretty JSON of its shape, the
// empty text for an empty body, else "<N bytes of TYPE>" ("text" when there
// is no content type).
[[nodiscard]] std::string shape_only_body(std::string_view body, const std::optional<std::string>& content_type,
    uint64_t size_bytes);

// The text shown instead of a hidden header value: the value itself for
// content-type and content-length, "<hidden>" for every other header.
[[nodiscard]] std::string shape_only_header(std::string_view name, std::string_view value);

// The scrubber for what an agent sees of a run: the request's credentials
// and every value a capture found, so a captured value is as invisible to
// the agent as a credential.
[[nodiscard]] scrub::Scrubber result_scrubber(std::vector<std::string> credential_values,
    const std::vector<std::optional<std::string>>& captured);

}
