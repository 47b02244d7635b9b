// The tools that look at the workspace without changing it.

#include "codec/codec.h"
#include "mcp_server/quoll_mcp.h"
#include "model/masking.h"
#include "model/redaction.h"
#include "store/files/history_file.h"
#include "store/files/stored_request.h"
#include "store/files/yaml_file.h"
#include "util/utf8.h"
#include "util/white_space.h"

#include <algorithm>

namespace quoll::mcp_server {

using nlohmann::json;
namespace fs = std::filesystem;

// Without a limit, this many history entries are shown.
static constexpr uint64_t DEFAULT_HISTORY_LIMIT = 20;
// A path filter looks at no more than this many of the newest entries (or
// the limit, when larger), which bounds the work on a long history.
static constexpr uint64_t HISTORY_FILTER_WINDOW = 500;

// Opens the workspace again on every call and keeps nothing between calls, so a failed open is
// returned as the tool's error with no partial tree. The active environment comes from this
// server's own setting, not from the workspace just opened.
ToolOutcome QuollMcp::list_workspace() const
{
    auto workspace = open();
    if (!workspace)
        return std::unexpected(workspace.error());
    json tree = json::array();
    for (const auto& node : workspace->nodes)
        tree.push_back(node_json(node, m_root));
    // Names only: the variables of each environment are left to `list_environments`, which passes
    // them through `vars_json`.
    json environments = json::array();
    for (const auto& environment : workspace->environments)
        environments.push_back(environment.name);
    return json_result(json { { "activeEnvironment", optional_text(m_environment) },
        { "environments", std::move(environments) }, { "name", workspace->name }, { "tree", std::move(tree) } });
}

ToolOutcome QuollMcp::list_environments() const
{
    auto workspace = open();
    if (!workspace)
        return std::unexpected(workspace.error());
    json environments = json::array();
    for (const auto& environment : workspace->environments)
        environments.push_back(json { { "name", environment.name }, { "variables", vars_json(environment.variables) } });
    return json_result(json { { "active", optional_text(m_environment) }, { "environments", std::move(environments) },
        { "globals", vars_json(workspace->globals) } });
}

// Keys and the enabled flag stay visible even for a masked header, so the agent can still see that
// the header exists and whether it is switched on.
static json header_views(const model::KeyValues& headers)
{
    json views = json::array();
    for (const auto& header : headers) {
        // An empty value of a sensitive header is shown as empty, not as the mask: the agent can
        // then tell a header that was never filled in from one whose value is hidden.
        bool masked = model::is_sensitive_header(header.key) && !header.value.empty();
        views.push_back(json { { "enabled", header.enabled }, { "key", header.key },
            { "value", masked ? std::string(scrub::MASK) : header.value } });
    }
    return views;
}

// Reads the one request file directly, without opening the workspace. The path is checked before
// the file is touched, and a file that can't be read or parsed counts as a bad argument, since the
// agent chose the path.
ToolOutcome QuollMcp::get_request(const PathArgs& args) const
{
    auto path = abs_in_workspace(args.path);
    if (!path)
        return std::unexpected(path.error());
    auto request = store::read_yaml<store::StoredRequest>(*path);
    if (!request)
        return std::unexpected(invalid_params(request.error().message()));
    // The auth block goes through `model::redacted` before it is turned into JSON, and the headers
    // through `header_views`; a new field that can hold a credential needs the same treatment
    // here. The scripts appear only as two flags, and a script of nothing but white space counts
    // as none.
    return json_result(json {
        { "auth", codec::to_json_value(model::redacted(request->auth)) },
        { "body", body_json(request->body) },
        { "hasPostScript", !white_space::is_blank(request->post_script) },
        { "hasPreScript", !white_space::is_blank(request->pre_script) },
        { "headers", header_views(request->headers) },
        { "method", request->method },
        { "name", request->name },
        { "path", args.path },
        { "protocol", request->protocol },
        { "query", codec::to_json_value(request->query) },
        // Agents never run scripts, whatever the request holds.
        { "scriptsWillRun", false },
        { "url", request->url },
        { "variables", vars_json(request->variables) },
    });
}

ToolOutcome QuollMcp::get_history(const HistoryArgs& args) const
{
    uint64_t limit = args.limit.value_or(DEFAULT_HISTORY_LIMIT);
    // Filtering happens after loading, so a filtered call must load more than it shows. A limit of
    // 5 loads 5 entries without a path but 500 with one; a limit of 800 loads 800 either way.
    // Matches beyond the loaded entries are not found.
    uint64_t to_load = args.path ? std::max(limit, HISTORY_FILTER_WINDOW) : limit;
    auto entries = store::load_history(m_root, static_cast<size_t>(std::min<uint64_t>(to_load, SIZE_MAX)));
    if (!entries)
        return std::unexpected(internal_error(entries.error().message()));
    // Stays empty without a path argument, and then the loop below lets each loaded entry through.
    std::optional<std::string> wanted;
    if (args.path) {
        auto path = abs_in_workspace(*args.path);
        if (!path)
            return std::unexpected(path.error());
        // Compared as text, byte for byte: the filter does not normalise.
        wanted = utf8::to_valid(path->native());
    }
    json summaries = json::array();
    for (const auto& entry : *entries) {
        // Counts the entries kept, not the ones looked at, so skipped entries don't use up the
        // limit. It is tested before adding, which makes a limit of 0 give an empty list.
        if (summaries.size() >= limit)
            break;
        if (wanted && entry.source_path != wanted)
            continue;
        summaries.push_back(json { { "method", entry.method }, { "name", entry.name }, { "status", entry.status },
            { "timingMs", entry.timing_ms }, { "ts", entry.ts }, { "url", entry.url } });
    }
    return json_result(json { { "entries", std::move(summaries) } });
}

}
