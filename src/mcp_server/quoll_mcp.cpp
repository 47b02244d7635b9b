/*
 * Builds the MCP server for one workspace and carries each tool call from the access check to the
 * log. call_tool asks the access switch, notes the client, takes one of a bounded number of places
 * and passes the call to route, which reads the arguments into the tool's own record and runs the
 * tool. The outcome, good or bad, is logged before it is returned. Calls may overlap, so the
 * client name sits behind a mutex and running calls are counted atomically. The root must be
 * settled before construction, since path joining and the guard both start from it.
 */
#include "mcp_server/quoll_mcp.h"

#include "agent/access.h"
#include "codec/codec.h"
#include "mcp_server/bounded_slot_internal.h"
#include "mcp_server/tool_table.h"
#include "store/files/ensure_workspace.h"
#include "store/pointer.h"
#include "util/utf8.h"

#include <chrono>

namespace quoll::mcp_server {

using nlohmann::json;
namespace fs = std::filesystem;

std::shared_ptr<QuollMcp> QuollMcp::create(fs::path root, std::optional<std::string> environment, bool read_only)
{
    return std::shared_ptr<QuollMcp>(new QuollMcp(std::move(root), std::move(environment), read_only));
}

QuollMcp::QuollMcp(fs::path root, std::optional<std::string> environment, bool read_only)
    : m_root(std::move(root))
    , m_environment(std::move(environment))
    , m_access_path(agent_access::access_path())
    , m_cookies(cookies::Jar::isolated())
    , m_read_only(read_only)
{
    // Uses the member, because the parameter of nearly the same name has already been moved from.
    m_guard.set(m_root);
}

// A workspace named by the caller comes without an environment; only the stored pointer supplies
// both. The folder is made ready before the server exists, so a failure there yields no server.
std::expected<std::shared_ptr<QuollMcp>, ServeError> server_for(const std::optional<std::string>& workspace, bool read_only)
{
    fs::path root;
    std::optional<std::string> environment;
    if (workspace) {
        root = *workspace;
    } else {
        auto pointer = pointer::read();
        if (!pointer)
            return std::unexpected(ServeError { ServeError::Code::NoWorkspace, {} });
        root = pointer->root;
        environment = pointer->environment;
    }
    // Tool paths are joined to the root and checked by the guard, which
    // judges absolute paths only: a root typed as a relative folder is taken
    // from the folder the command started in.
    std::error_code error;
    fs::path absolute = fs::absolute(root, error);
    // If the absolute form cannot be worked out, the root stays as it was given.
    if (!error)
        root = absolute;
    if (auto ensured = store::ensure_workspace(root); !ensured)
        return std::unexpected(ServeError { ServeError::Code::Workspace, {}, ensured.error() });
    return QuollMcp::create(std::move(root), std::move(environment), read_only);
}

mcp_protocol::ServerInfo QuollMcp::info() const
{
    return { std::string(SERVER_NAME), std::string(SERVER_VERSION), instructions(m_read_only) };
}

std::vector<mcp_protocol::ToolDescription> QuollMcp::list_tools() const
{
    return listed_tools(m_read_only);
}

// Looks in the table chosen by the read-only flag, so the same name can be known to one server and
// unknown to another.
bool QuollMcp::has_tool(std::string_view name) const
{
    for (const auto& tool : registered_tools(m_read_only))
        if (tool.name == name)
            return true;
    return false;
}

// Returns a copy taken under the lock. With overlapping calls it is the client of the latest one
// that passed the access check.
std::string QuollMcp::client() const
{
    std::lock_guard lock(m_client_mutex);
    return m_client;
}

// Joining alone confines nothing: an absolute argument replaces the root, so /ws joined with
// /etc/x is /etc/x. The guard's check is what keeps the result inside, so tools must take their
// paths from here.
std::expected<fs::path, mcp_protocol::ErrorObject> QuollMcp::abs_in_workspace(std::string_view argument) const
{
    fs::path joined = m_root / fs::path(argument);
    if (!m_guard.ensure_inside(fs::path(utf8::to_valid(joined.native()))))
        return std::unexpected(invalid_params("path escapes the workspace: " + std::string(argument)));
    return joined;
}

// The server keeps no opened workspace; each caller asks the store anew.
std::expected<store::Workspace, mcp_protocol::ErrorObject> QuollMcp::open() const
{
    auto workspace = store::open_workspace(fs::path(utf8::to_valid(m_root.native())));
    if (!workspace)
        return std::unexpected(internal_error(workspace.error().message()));
    // The store's result has another error type and cannot be returned as it is, so the value is
    // moved out of it.
    return std::move(*workspace);
}

// Missing and null arguments are read as an empty mapping. A tool whose arguments are all optional
// can thus be called without any, and one with required fields gets the codec's usual error.
template <class T>
static std::expected<T, mcp_protocol::ErrorObject> read_args(const std::optional<codec::Node>& arguments)
{
    codec::Node empty;
    empty.kind = codec::Node::Kind::Mapping;
    bool absent = !arguments || arguments->kind == codec::Node::Kind::Null;
    auto record = codec::from_node<T>(absent ? empty : *arguments);
    if (!record)
        return std::unexpected(invalid_params("failed to deserialize parameters: " + record.error().message()));
    return std::move(*record);
}

ToolOutcome QuollMcp::route(const mcp_protocol::ToolCall& call)
{
    // A name outside this server's tools, including an authoring tool of a
    // read-only server, is unknown.
    if (!has_tool(call.name))
        return std::unexpected(invalid_params("tool not found"));
    const std::string& name = call.name;
    if (name == "list_workspace")
        return list_workspace();
    if (name == "list_environments")
        return list_environments();
    if (name == "get_request") {
        auto args = read_args<PathArgs>(call.arguments);
        return args ? get_request(*args) : std::unexpected(args.error());
    }
    if (name == "get_history") {
        auto args = read_args<HistoryArgs>(call.arguments);
        return args ? get_history(*args) : std::unexpected(args.error());
    }
    if (name == "run_request") {
        auto args = read_args<RunRequestArgs>(call.arguments);
        // Only this tool is handed the call's stop; the others run to their end.
        return args ? run_request(*args, call.stop) : std::unexpected(args.error());
    }
    if (name == "create_folder") {
        auto args = read_args<CreateFolderArgs>(call.arguments);
        return args ? create_folder(*args) : std::unexpected(args.error());
    }
    if (name == "create_request") {
        auto args = read_args<CreateRequestArgs>(call.arguments);
        return args ? create_request(*args) : std::unexpected(args.error());
    }
    if (name == "create_environment") {
        auto args = read_args<CreateEnvironmentArgs>(call.arguments);
        return args ? create_environment(*args) : std::unexpected(args.error());
    }
    // No name is tested here: whatever passed has_tool and matched nothing above is taken for the
    // last tool. A tool added to the table needs its own branch before this point.
    auto args = read_args<SetEnvValueArgs>(call.arguments);
    return args ? set_environment_value(*args) : std::unexpected(args.error());
}

ToolOutcome QuollMcp::route_within_bound(const mcp_protocol::ToolCall& call)
{
    // Refused at once rather than queued: a waiting call would hold its
    // thread all the same.
    BoundedSlot slot(m_calls_in_flight, MAX_CALLS_IN_FLIGHT);
    // The place is held by the named local until this function returns, by whatever way. With a
    // bound of 2 and two calls running, a third is refused, and the next one after either finishes
    // gets in.
    if (!slot.held())
        return std::unexpected(mcp_protocol::ErrorObject { mcp_protocol::INVALID_REQUEST,
            "Quoll is already running " + std::to_string(MAX_CALLS_IN_FLIGHT)
                + " calls for this agent; wait for one of them to finish, then try again.",
            std::nullopt });
    return route(call);
}

// A missing member and one that is not text both give null. This serves the log only; a wrongly
// typed argument is reported later by read_args.
static const codec::Node* text_member(const std::optional<codec::Node>& arguments, std::string_view key)
{
    const codec::Node* found = mcp_protocol::params_member(arguments, key);
    return found && found->kind == codec::Node::Kind::String ? found : nullptr;
}

ToolOutcome QuollMcp::call_tool(const mcp_protocol::ToolCall& call, const std::optional<std::string>& client_name)
{
    // Started before the access check so that the logged duration covers the whole call; a steady
    // clock is not disturbed by changes of the system time.
    auto started = std::chrono::steady_clock::now();
    std::string client = client_name.value_or("unknown");

    // Read on every call, never cached: switching access off refuses the next call.
    if (!agent_access::Switch { m_access_path }.enabled()) {
        // A denied call is logged on its own path and ends here: it takes no place and does not
        // change the remembered client.
        agent_log::record_denied(m_transport, client, call.name);
        return std::unexpected(mcp_protocol::ErrorObject { mcp_protocol::INVALID_REQUEST, std::string(ACCESS_OFF_MESSAGE), std::nullopt });
    }

    std::optional<std::string> path;
    if (const codec::Node* member = text_member(call.arguments, "path"))
        path = member->text;
    // The server's own environment stands unless the call names another; it reaches the log only
    // for run_request.
    std::optional<std::string> log_environment = m_environment;
    if (const codec::Node* member = text_member(call.arguments, "environment"))
        log_environment = member->text;
    {
        // The block releases the lock before the tool runs, so a long call does not hold up
        // client().
        std::lock_guard lock(m_client_mutex);
        m_client = client;
    }

    ToolOutcome outcome = route_within_bound(call);

    // Starts out as a success and is lowered below if the outcome says otherwise.
    auto entry = agent_log::new_entry(m_transport, client, call.name, agent_log::Outcome::Ok);
    entry.path = path;
    if (call.name == "run_request")
        entry.environment = log_environment;
    entry.duration_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    if (!outcome) {
        entry.outcome = agent_log::Outcome::Error;
        entry.error = outcome.error().message;
        const auto& data = outcome.error().data;
        // A refused write arrives as an error marked in its data and is logged as denied, not as
        // failed. The object test must come first, because value() throws on other kinds of JSON.
        if (data && data->is_object() && data->value("writeRefused", json()) == json(true)) {
            entry.outcome = agent_log::Outcome::Denied;
            auto decision = data->find("writeDecision");
            if (decision != data->end() && decision->is_string())
                entry.write_decision = decision->get<std::string>();
        }
    } else {
        // A tool can answer normally and still flag a failure in its result. Such a run is logged
        // as an error, yet its details are filled in all the same.
        if (outcome->value("isError", false))
            entry.outcome = agent_log::Outcome::Error;
        if (call.name == "run_request")
            fill_run_details(entry, *outcome);
    }
    agent_log::record(entry);
    return outcome;
}

// Recovers a run's details from the tool's own answer: the first content item holds the run as
// printed JSON, which is parsed again here. If that item is not text or not a JSON object, the
// entry is left as it was.
void fill_run_details(agent_log::AgentLogEntry& entry, const json& result)
{
    const json* first = nullptr;
    auto content = result.find("content");
    if (content != result.end() && content->is_array() && !content->empty())
        first = &content->front();
    if (!first || first->value("type", "") != "text" || !first->contains("text") || !(*first)["text"].is_string())
        return;
    // With exceptions off, bad JSON gives a discarded value, which fails the object test below.
    json run = json::parse((*first)["text"].get<std::string>(), nullptr, false);
    if (!run.is_object())
        return;
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        auto found = run.find(key);
        if (found == run.end() || !found->is_string())
            return std::nullopt;
        return found->get<std::string>();
    };
    // A missing key or a value of another type counts as false.
    auto bool_of = [&](const char* key) {
        auto found = run.find(key);
        return found != run.end() && found->is_boolean() && found->get<bool>();
    };
    // Items that are not text are skipped, and a missing list gives an empty one.
    auto texts_of = [&](const char* key) {
        std::vector<std::string> texts;
        auto found = run.find(key);
        if (found != run.end() && found->is_array())
            for (const auto& item : *found)
                if (item.is_string())
                    texts.push_back(item.get<std::string>());
        return texts;
    };
    entry.method = text_of("method");
    entry.status.reset();
    // The range test protects the narrowing to 16 bits: 200 is kept, while 70000, -1 or a null
    // leaves the status empty.
    if (auto status = run.find("status"); status != run.end() && status->is_number_unsigned() && status->get<uint64_t>() < 65'536)
        entry.status = static_cast<uint16_t>(status->get<uint64_t>());
    entry.url = text_of("finalUrl");
    auto redacted = run.find("redactedVars");
    // Only the number of redacted variables is logged, not the list itself.
    entry.redacted_vars = redacted != run.end() && redacted->is_array() ? redacted->size() : 0;
    entry.redacted_auth = bool_of("redactedAuth");
    entry.redacted_tls = bool_of("redactedTls");
    entry.secrets_sent = texts_of("secretsSent");
    entry.needs_approval = bool_of("needsApproval");
    entry.write_decision = text_of("writeDecision");
    entry.captured = texts_of("captured");
}

}
