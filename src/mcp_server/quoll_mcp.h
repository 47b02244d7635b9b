#pragma once

// The MCP server that offers one workspace to one AI agent. A fresh server
// is built for every agent connection, with its own path guard, cookie jar,
// session allowances and agent name, so that two connections share nothing.
// Every tool call passes one gate: the access switch is read afresh, and the
// call is written to the activity log whatever its outcome.

#include "agent/agent_log.h"
#include "agent/policy/evaluate.h"
#include "agent/policy/session_writes.h"
#include "engine/http/cookies.h"
#include "mcp_protocol/server_session.h"
#include "mcp_server/json_views.h"
#include "mcp_server/serve_error.h"
#include "mcp_server/tool_args.h"
#include "store/scan/open_workspace.h"
#include "store/workspace_guard.h"

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace quoll::mcp_server {

inline constexpr std::string_view ACCESS_OFF_MESSAGE
    = "Agent access is turned off in Quoll. Turn it on under Connect MCP to let an AI connect.";
inline constexpr std::string_view NO_WORKSPACE_MESSAGE = "no workspace \u2014 open one in Quoll, or pass --workspace <dir>";

// Tool calls one agent connection may have running at once: agents work
// through a handful of requests at a time, and every call holds a thread of
// the process's blocking pool, which the window's own commands share.
inline constexpr size_t MAX_CALLS_IN_FLIGHT = 16;
// Prompts one agent connection may have open at once: each is a question
// the user must answer, and a flood of them would bury everyone else's.
inline constexpr size_t MAX_OPEN_PROMPTS = 4;

class QuollMcp final : public mcp_protocol::ServerHandler {
public:
    // Only `server_for` builds servers.
    [[nodiscard]] static std::shared_ptr<QuollMcp> create(std::filesystem::path root,
        std::optional<std::string> environment, bool read_only);

    [[nodiscard]] mcp_protocol::ServerInfo info() const override;
    [[nodiscard]] std::vector<mcp_protocol::ToolDescription> list_tools() const override;
    [[nodiscard]] ToolOutcome call_tool(const mcp_protocol::ToolCall& call,
        const std::optional<std::string>& client_name) override;

    // The joined path when it lies inside the workspace; else the invalid-
    // params error "path escapes the workspace: {}" with the argument as given.
    [[nodiscard]] std::expected<std::filesystem::path, mcp_protocol::ErrorObject> abs_in_workspace(
        std::string_view argument) const;
    // The workspace at the root; the store's failure as an internal error.
    [[nodiscard]] std::expected<store::Workspace, mcp_protocol::ErrorObject> open() const;

    [[nodiscard]] const std::filesystem::path& root() const { return m_root; }
    [[nodiscard]] const std::optional<std::string>& environment() const { return m_environment; }
    [[nodiscard]] bool read_only() const { return m_read_only; }
    [[nodiscard]] agent_log::Transport transport() const { return m_transport; }
    void set_transport(agent_log::Transport transport) { m_transport = transport; }
    [[nodiscard]] const std::optional<std::filesystem::path>& access_path() const { return m_access_path; }
    [[nodiscard]] const std::shared_ptr<cookies::Jar>& cookies() const { return m_cookies; }
    [[nodiscard]] std::string client() const;

    // The tools, reachable for their own tests.
    [[nodiscard]] ToolOutcome list_workspace() const;
    [[nodiscard]] ToolOutcome list_environments() const;
    [[nodiscard]] ToolOutcome get_request(const PathArgs& args) const;
    [[nodiscard]] ToolOutcome get_history(const HistoryArgs& args) const;
    [[nodiscard]] ToolOutcome run_request(const RunRequestArgs& args, std::stop_token stop);
    [[nodiscard]] ToolOutcome create_folder(const CreateFolderArgs& args) const;
    [[nodiscard]] ToolOutcome create_request(const CreateRequestArgs& args) const;
    [[nodiscard]] ToolOutcome create_environment(const CreateEnvironmentArgs& args) const;
    [[nodiscard]] ToolOutcome set_environment_value(const SetEnvValueArgs& args) const;

    // The step of run_request between an evaluated request and its sending:
    // no decision for a read, the decision text of an allowed write, or the
    // refusal reply; asks the user only where someone can answer.
    [[nodiscard]] std::expected<std::optional<std::string>, mcp_protocol::ErrorObject> write_gate(
        const agent_policy::Evaluation& evaluation, const std::filesystem::path& request_path,
        const std::optional<std::string>& environment, const std::map<std::string, std::string>& overrides,
        const agent_policy::AgentPolicy& policy, std::stop_token stop);
    // When this connection's writes moved the request away from where the
    // user's saved form sends it, takes the typed-in credentials out of
    // `spec` and gives the reason the agent is told.
    [[nodiscard]] std::optional<std::string> drop_moved_credentials(const std::filesystem::path& request_path,
        const std::optional<std::string>& environment, const std::optional<std::string>& origin,
        model::HttpRequestSpec& spec) const;
    // Puts the request in the pending approvals; whether it is now waiting there.
    bool queue_for_approval(const std::filesystem::path& request_path, const std::optional<std::string>& environment,
        const agent_policy::Evaluation& evaluation, const agent_policy::AgentPolicy& policy) const;

private:
    QuollMcp(std::filesystem::path root, std::optional<std::string> environment, bool read_only);
    [[nodiscard]] ToolOutcome route(const mcp_protocol::ToolCall& call);
    [[nodiscard]] ToolOutcome route_within_bound(const mcp_protocol::ToolCall& call);
    [[nodiscard]] bool has_tool(std::string_view name) const;

    std::filesystem::path m_root;
    std::optional<std::string> m_environment;
    std::optional<std::filesystem::path> m_access_path;
    workspace::WorkspaceGuard m_guard;
    std::shared_ptr<cookies::Jar> m_cookies;
    mutable std::mutex m_session_mutex;
    std::set<std::string> m_session_allowed; // shapes the user allowed for this connection
    mutable std::mutex m_client_mutex;
    std::string m_client;
    bool m_read_only;
    agent_log::Transport m_transport = agent_log::Transport::Headless;
    std::atomic<size_t> m_calls_in_flight { 0 };
    std::atomic<size_t> m_open_prompts { 0 };
    // What this connection's authoring tools changed, for judging its runs.
    mutable agent_policy::SessionWrites m_writes;
};

// The server for a workspace folder, or, without one, for the workspace and
// environment of a fresh active-workspace pointer. A legacy workspace is
// brought up to date first; its failure is the error.
[[nodiscard]] std::expected<std::shared_ptr<QuollMcp>, ServeError> server_for(
    const std::optional<std::string>& workspace, bool read_only);

// Copies the run's details from a `run_request` result into its log entry.
void fill_run_details(agent_log::AgentLogEntry& entry, const nlohmann::json& result);

}
