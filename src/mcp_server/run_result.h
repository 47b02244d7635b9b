#pragma once

// The one result an agent sees of a run: every text from the response
// scrubbed of the request's credentials, of every credential that went out
// with it (sensitive headers, cookies) and of the values just captured,
// only the shape of a response whose values are hidden, the body cut to the
// limit, and the captured values saved where the run allows it.

#include "mcp_server/quoll_mcp.h"
#include "model/agent_output.h"
#include "model/response.h"
#include "util/scrubber.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quoll::mcp_server {

// Without `max_body_bytes`, at most this much body text is returned.
inline constexpr uint64_t DEFAULT_BODY_LIMIT = 65'536;
// However much an agent asks for, a body never returns more than 1 MiB.
inline constexpr uint64_t MAX_BODY_LIMIT = 1'048'576;

// What the run carries into the result besides the response.
struct RunFacts {
    std::optional<std::string> write_decision;
    std::vector<model::Capture> captures;
    bool hidden = false;
    std::optional<std::string> capture_refusal;
    bool save_captures = false;
    std::vector<std::string> secrets_withheld;
    std::vector<std::string> secrets_sent;
    bool needs_approval = false;
    std::vector<std::string> redacted_vars;
    bool redacted_auth = false;
    bool redacted_tls = false;
    std::vector<std::string> credentials; // the values that seed the scrubber
    std::vector<std::string> notes;
    std::string method;
};

// The scrubber of everything an agent sees of a run: the values with every
// encoded form the scrubber knows, the forms the URL Standard's serializers
// write, and, for a value holding "+", the value as a form-decoding server
// echoes it back, with each "+" read as a space.
[[nodiscard]] scrub::Scrubber agent_scrubber(const std::vector<std::string>& values);

// The longest prefix of `text` of at most `limit` bytes that ends on a
// UTF-8 character boundary.
[[nodiscard]] std::string_view cut_on_boundary(std::string_view text, uint64_t limit);

[[nodiscard]] ToolOutcome render_run(const QuollMcp& server, const model::HttpResponseData& response, RunFacts run,
    const std::optional<std::string>& environment, std::optional<uint64_t> max_body_bytes);

}
