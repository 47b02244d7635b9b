#include "mcp_server/run_result.h"

#include "agent/agent_capture.h"
#include "model/masking.h"
#include "util/ascii.h"
#include "util/white_space.h"
#include "model/redaction.h"
#include "util/scrubber.h"

#include <algorithm>

namespace quoll::mcp_server {

using nlohmann::json;

scrub::Scrubber agent_scrubber(const std::vector<std::string>& values)
{
    std::vector<std::string> seeds;
    for (const auto& value : values) {
        seeds.push_back(value);
        // A "+" that went out unencoded in a query or form body comes back
        // from the server as a space.
        if (value.find('+') != std::string::npos && value.size() >= scrub::MIN_CHARACTERS_FOR_ENCODED_FORMS) {
            std::string decoded = value;
            std::ranges::replace(decoded, '+', ' ');
            seeds.push_back(std::move(decoded));
        }
    }
    return model::redaction_scrubber(seeds);
}

std::string_view cut_on_boundary(std::string_view text, uint64_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t end = static_cast<size_t>(limit);
    // Step back over continuation bytes (10xxxxxx) to the start of the
    // character that straddles the limit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// A cookie value shorter than this is masked only together with its name:
// short values ("1", "en") turn up by chance in any text, and masking each of
// them would garble the answer.
static constexpr size_t MIN_COOKIE_VALUE_CHARACTERS = 6;

static void add_cookie(std::vector<std::string>& seeds, std::string_view name, std::string_view value)
{
    if (value.empty())
        return;
    seeds.push_back(std::string(name) + "=" + std::string(value));
    if (value.size() >= MIN_COOKIE_VALUE_CHARACTERS)
        seeds.push_back(std::string(value));
}

// What went out that a server may echo: every sensitive header as sent,
// inherited ones and the jar's Cookie line included, with an authorization's
// credentials also on their own and each cookie on its own; and every cookie
// of the connection's jar, which a redirect's later hops may have carried.
static void add_sent_credentials(std::vector<std::string>& seeds, const model::HttpResponseData& response,
    const cookies::Jar& jar)
{
    if (response.sent_request) {
        for (const auto& header : response.sent_request->headers) {
            if (header.value.empty() || !model::is_sensitive_header(header.key))
                continue;
            seeds.push_back(header.value);
            std::string name = ascii::lowered(header.key);
            if (name == "authorization" || name == "proxy-authorization") {
                // RFC 9110 §11.4: a scheme, a space, then the credentials.
                if (auto space = header.value.find(' '); space != std::string::npos)
                    seeds.push_back(std::string(white_space::trim(std::string_view(header.value).substr(space + 1))));
            } else if (name == "cookie") {
                // RFC 6265 §4.2.1: pairs separated by "; ".
                std::string_view rest = header.value;
                while (!rest.empty()) {
                    size_t end = std::min(rest.find(';'), rest.size());
                    std::string_view pair = white_space::trim(rest.substr(0, end));
                    size_t equals = pair.find('=');
                    if (equals != std::string_view::npos)
                        add_cookie(seeds, pair.substr(0, equals), pair.substr(equals + 1));
                    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
                }
            }
        }
    }
    for (const auto& cookie : jar.list())
        add_cookie(seeds, cookie.name, cookie.value);
}

ToolOutcome render_run(const QuollMcp& server, const model::HttpResponseData& response, RunFacts run,
    const std::optional<std::string>& environment, std::optional<uint64_t> max_body_bytes)
{
    std::vector<std::optional<std::string>> found;
    for (const auto& capture : run.captures)
        found.push_back(agent_capture::extract(response, capture));
    // A captured value is as invisible to the agent as a credential.
    std::vector<std::string> seeds = run.credentials;
    add_sent_credentials(seeds, response, *server.cookies());
    for (const auto& value : found)
        if (value)
            seeds.push_back(*value);
    scrub::Scrubber scrubber = agent_scrubber(seeds);

    std::vector<std::string> captured;
    bool any_found = false;
    for (size_t i = 0; i < run.captures.size(); ++i) {
        std::string label = run.captures[i].label();
        if (!found[i]) {
            run.notes.push_back("Nothing to save for " + label + ": it wasn't in the response.");
            continue;
        }
        any_found = true;
        if (!run.save_captures)
            continue;
        auto stored = agent_capture::store(server.root(), environment, run.captures[i], *found[i]);
        if (stored)
            captured.push_back(label);
        else
            run.notes.push_back("Couldn't save " + label + ": " + stored.error().message() + ".");
    }
    if (run.capture_refusal && any_found)
        run.notes.push_back("Values from the response weren't saved: " + *run.capture_refusal + ".");
    if (run.hidden)
        run.notes.push_back("This request's response values are hidden from agents: you get its status and shape "
                            "(JSON keys and value types, header names) only.");

    uint64_t limit = std::min(max_body_bytes.value_or(DEFAULT_BODY_LIMIT), MAX_BODY_LIMIT);
    std::string body;
    bool truncated = false;
    if (run.hidden) {
        body = scrubber.apply_deep(agent_capture::shape_only_body(response.body, response.content_type, response.size_bytes));
    } else if (response.body_base64) {
        run.notes.push_back("Binary body omitted (" + std::to_string(response.size_bytes) + " bytes"
            + (response.content_type ? ", " + scrubber.apply(*response.content_type) : std::string()) + ").");
    } else {
        std::string scrubbed = scrubber.apply_deep(response.body);
        std::string_view kept = cut_on_boundary(scrubbed, limit);
        truncated = kept.size() < scrubbed.size();
        body = std::string(kept);
    }

    json headers = json::array();
    for (const auto& header : response.headers) {
        std::string value;
        if (model::is_sensitive_header(header.key) && !header.value.empty())
            value = std::string(scrub::MASK);
        else if (run.hidden)
            value = scrubber.apply(agent_capture::shape_only_header(header.key, header.value));
        else
            value = scrubber.apply_deep(header.value);
        headers.push_back(json { { "key", scrubber.apply(header.key) }, { "value", std::move(value) } });
    }

    return json_result(json {
        { "body", std::move(body) },
        { "bodyBase64", nullptr },
        { "bodyTruncated", truncated },
        { "captured", captured },
        { "contentType", response.content_type ? json(scrubber.apply(*response.content_type)) : json(nullptr) },
        { "finalUrl", scrubber.apply(response.final_url) },
        { "headers", std::move(headers) },
        { "httpVersion", response.http_version },
        { "method", run.method },
        { "needsApproval", run.needs_approval },
        { "notes", run.notes },
        { "outputHidden", run.hidden },
        { "redactedAuth", run.redacted_auth },
        { "redactedTls", run.redacted_tls },
        { "redactedVars", run.redacted_vars },
        { "secretsSent", run.secrets_sent },
        { "secretsWithheld", run.secrets_withheld },
        { "sizeBytes", response.size_bytes },
        { "status", response.status },
        // A reason phrase can carry anything a server chose to echo.
        { "statusText", scrubber.apply(response.status_text) },
        { "timingMs", response.timing_ms },
        { "writeDecision", optional_text(run.write_decision) },
    });
}

}
