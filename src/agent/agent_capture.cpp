/*
 * Pulls a value out of an HTTP response, saves it into a secret variable, and builds the reduced
 * views that replace hidden bodies and headers. The text extract() finds is in the form store()
 * takes as its value and result_scrubber() takes for masking. Both extract() and shape_only_body()
 * read bodies through parse_json(), whose depth limit also bounds the recursion of what is later
 * written out. Nothing is kept between calls: store() opens the workspace afresh each time.
 */
#include "agent/agent_capture.h"

#include "codec/limits.h"
#include "store/ops/environment_ops.h"
#include "store/scan/open_workspace.h"
#include "util/white_space.h"
#include "vars/secret_access.h"
#include "util/ascii.h"

#include <algorithm>

namespace quoll::agent_capture {

std::string CaptureError::message() const
{
    switch (code) {
    case Code::NoEnvironment:
        return "no environment is selected, so there's nowhere to save it";
    case Code::Store:
        return detail;
    case Code::EnvironmentNotFound:
        return "environment " + environment + " not found";
    case Code::EnvironmentFileNotFound:
        return "environment file not found";
    case Code::NoSuchVariable:
        return "{{" + variable + "}} isn't a variable in the " + environment + " environment";
    case Code::NotSecret:
        return "{{" + variable + "}} isn't a secret variable in " + environment
            + "; mark it secret so the value goes to the vault";
    }
    std::unreachable();
}

namespace {

// Thrown from the parse callback to abandon a document at once; returning false there would only
// drop the value and go on parsing.
struct TooDeep { };

}

// A response body is untrusted: one that is not JSON, not UTF-8, or nested
// deeper than the codec's limit (writing a captured value back out recurses
// over its depth) counts as not JSON.
static std::optional<nlohmann::json> parse_json(std::string_view text)
{
    auto refuse_deep = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > static_cast<int>(codec::MAX_NESTING_DEPTH))
            throw TooDeep {};
        return true;
    };
    try {
        // The last argument turns the library's own exceptions off, so a syntax error or invalid
        // UTF-8 comes back as a discarded value, while TooDeep still passes through.
        auto value = nlohmann::json::parse(text, refuse_deep, false);
        if (value.is_discarded())
            return std::nullopt;
        return value;
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

// RFC 6901; a pointer that does not parse or leads nowhere is no value.
static std::optional<nlohmann::json> at_pointer(const nlohmann::json& document, const std::string& pointer)
{
    try {
        // The constructor throws on bad syntax, such as a non-empty pointer without a leading
        // slash. An empty pointer is valid and names the whole document.
        nlohmann::json::json_pointer parsed(pointer);
        if (!document.contains(parsed))
            return std::nullopt;
        return document.at(parsed);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

static std::optional<std::string> from_body(const std::string& body, const std::string& pointer)
{
    auto document = parse_json(body);
    if (!document)
        return std::nullopt;
    auto value = at_pointer(*document, pointer);
    if (!value || value->is_null())
        return std::nullopt;
    // Taken as raw text, since dump() would keep the quotes and escapes: the JSON string "abc"
    // gives abc. Other values do go through dump(), so 42 gives 42 and {"b":1,"a":2} gives
    // {"a":2,"b":1}.
    if (value->is_string())
        return value->get<std::string>();
    return value->dump();
}

std::optional<std::string> extract(const model::HttpResponseData& response, const model::Capture& capture)
{
    std::string path(white_space::trim(capture.path));
    std::optional<std::string> found;
    switch (capture.from) {
    case model::CaptureSource::Header: {
        auto header = std::ranges::find_if(response.headers,
            [&](const model::KeyValue& candidate) { return ascii::equals_ignoring_case(candidate.key, path); });
        if (header != response.headers.end())
            found = header->value;
        break;
    }
    case model::CaptureSource::Body:
        found = from_body(response.body, path);
        break;
    }
    // Checked once for both sources, because a header value and a JSON string can each be empty.
    if (found && found->empty())
        return std::nullopt;
    return found;
}

std::expected<void, CaptureError> store(const std::filesystem::path& root,
    const std::optional<std::string>& environment, const model::Capture& capture, const std::string& value)
{
    if (!environment)
        return std::unexpected(CaptureError { CaptureError::Code::NoEnvironment, {}, {}, {} });
    auto workspace = store::open_workspace(root);
    if (!workspace)
        return std::unexpected(CaptureError { CaptureError::Code::Store, {}, {}, workspace.error().message() });
    auto& environments = workspace->environments;
    auto found = std::ranges::find(environments, *environment, &store::Environment::name);
    if (found == environments.end())
        return std::unexpected(CaptureError { CaptureError::Code::EnvironmentNotFound, *environment, {}, {} });
    // Paths are matched to environments by position, so the index is checked against the path list
    // before use; an empty path counts as no file.
    size_t index = static_cast<size_t>(found - environments.begin());
    if (index >= workspace->environment_paths.size() || workspace->environment_paths[index].empty())
        return std::unexpected(CaptureError { CaptureError::Code::EnvironmentFileNotFound, *environment, {}, {} });
    // The edit is made on a copy, so a failed check below leaves the opened workspace's
    // environment as it was.
    store::Environment changed = *found;
    auto variable = std::ranges::find(changed.variables, capture.into, &store::Variable::key);
    if (variable == changed.variables.end())
        return std::unexpected(CaptureError { CaptureError::Code::NoSuchVariable, *environment, capture.into, {} });
    // Only a secret's value goes to the vault; anything else would be written
    // into the environment file in clear, or run as a script.
    if (!variable->secret || variable->script)
        return std::unexpected(CaptureError { CaptureError::Code::NotSecret, *environment, capture.into, {} });
    variable->value = value;
    // Storing a value also switches on a variable that was disabled.
    variable->enabled = true;
    auto saved = store::save_environment(workspace->environment_paths[index], changed, secrets::store_access());
    if (!saved)
        return std::unexpected(CaptureError { CaptureError::Code::Store, {}, {}, saved.error().message() });
    return {};
}

nlohmann::ordered_json shape(const nlohmann::json& value, size_t depth)
{
    // Tested before the type, so even a plain number at the limit becomes the ellipsis. With a
    // limit of 8, depths 0 to 7 show their type.
    if (depth >= SHAPE_MAX_DEPTH)
        return "<\u2026>";
    switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
        return nullptr;
    case nlohmann::json::value_t::boolean:
        return "<boolean>";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        return "<number>";
    case nlohmann::json::value_t::string:
    case nlohmann::json::value_t::binary:
        return "<string>";
    case nlohmann::json::value_t::array: {
        auto shown = nlohmann::ordered_json::array();
        // An array of 25 elements gives 20 shapes and then "<5 more>"; one of exactly 20 gets no
        // such line.
        size_t count = std::min(value.size(), SHAPE_MAX_ELEMENTS);
        for (size_t i = 0; i < count; ++i)
            shown.push_back(shape(value[i], depth + 1));
        if (value.size() > SHAPE_MAX_ELEMENTS)
            shown.push_back("<" + std::to_string(value.size() - SHAPE_MAX_ELEMENTS) + " more>");
        return shown;
    }
    case nlohmann::json::value_t::object: {
        // nlohmann::json keeps object keys in byte order.
        auto shown = nlohmann::ordered_json::object();
        // Keys appear as they are and without a limit on their number; only the member values are
        // replaced.
        for (const auto& [key, member] : value.items())
            shown[key] = shape(member, depth + 1);
        return shown;
    }
    }
    std::unreachable();
}

std::string shape_only_body(std::string_view body, const std::optional<std::string>& content_type, uint64_t size_bytes)
{
    if (auto document = parse_json(body)) {
        try {
            return shape(*document, 0).dump(2);
        } catch (const nlohmann::json::exception&) {
            return {};
        }
    }
    // An empty text is not valid JSON, so it arrives here and would otherwise be described by its
    // byte count.
    if (body.empty())
        return {};
    // The count is the caller's `size_bytes`, not the length of `body`: 5120 with image/png reads
    // "<5120 bytes of image/png>".
    return "<" + std::to_string(size_bytes) + " bytes of " + content_type.value_or("text") + ">";
}

std::string shape_only_header(std::string_view name, std::string_view value)
{
    if (ascii::equals_ignoring_case(name, "content-type") || ascii::equals_ignoring_case(name, "content-length"))
        return std::string(value);
    return "<hidden>";
}

scrub::Scrubber result_scrubber(std::vector<std::string> credential_values,
    const std::vector<std::optional<std::string>>& captured)
{
    // Captures that found nothing are skipped; the list is this function's own copy, so the
    // caller's credentials are not extended.
    for (const auto& value : captured)
        if (value)
            credential_values.push_back(*value);
    return scrub::Scrubber(credential_values);
}

}
