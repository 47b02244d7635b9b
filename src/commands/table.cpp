#include "commands/table.h"

#include "commands/agent_commands.h"
#include "commands/dialog_commands.h"
#include "commands/git_commands.h"
#include "commands/grpc_commands.h"
#include "commands/history_commands.h"
#include "commands/host_commands.h"
#include "commands/import_commands.h"
#include "commands/live_commands.h"
#include "commands/mcp_commands.h"
#include "commands/request_commands.h"
#include "commands/row_internal.h"
#include "commands/secret_commands.h"
#include "commands/settings_commands.h"
#include "commands/workspace_commands.h"

#include <algorithm>
#include <cstring>

namespace quoll::commands {

// Longest command name the lookup index covers; row names are checked against it.
constexpr size_t MAX_NAME_BYTES = 48;

std::string_view shared_object_name(SharedObject object)
{
    switch (object) {
    case SharedObject::WorkspaceGuard:
        return "WorkspaceGuard";
    case SharedObject::LaunchPath:
        return "LaunchPath";
    case SharedObject::ScriptTrust:
        return "ScriptTrust";
    case SharedObject::ScriptSecrets:
        return "ScriptSecrets";
    case SharedObject::McpTrust:
        return "McpTrust";
    case SharedObject::Terms:
        return "Terms";
    case SharedObject::AppHandle:
        return "application handle";
    }
    std::unreachable();
}

// The table. A command joins it with one row here and its body in the
// family's file; the golden list in the tests grows with it.
static std::vector<Row> make_rows()
{
    constexpr auto IMMEDIATE = Mode::Immediate;
    constexpr auto TASK = Mode::Task;
    constexpr auto BLOCKING = Runs::Blocking;
    constexpr auto KEYRING = Runs::KeyringBounded;
    return {
        // Workspace commands.
        row<&clone_environment>("clone_environment", TASK, { "path" }, BLOCKING),
        row<&clone_folder>("clone_folder", TASK, { "path" }, BLOCKING),
        row<&clone_request>("clone_request", TASK, { "path" }, BLOCKING),
        row<&create_environment>("create_environment", TASK, { "root", "name" }, BLOCKING),
        row<&create_folder>("create_folder", TASK, { "parent", "name" }, BLOCKING),
        row<&create_request>("create_request", TASK, { "dir", "name", "protocol" }, BLOCKING),
        row<&create_workspace>("create_workspace", TASK, { "root", "name", "seedSample" }, BLOCKING),
        row<&delete_item>("delete_item", TASK, { "path" }, BLOCKING),
        row<&load_request>("load_request", TASK, { "path" }, BLOCKING),
        row<&move_item>("move_item", TASK, { "srcPath", "targetPath", "into" }, BLOCKING),
        row<&open_in_file_manager>("open_in_file_manager", TASK, { "path" }, BLOCKING),
        row<&open_workspace>("open_workspace", TASK, { "root" }, BLOCKING),
        row<&rename_dir>("rename_dir", TASK, { "path", "newName" }, BLOCKING),
        row<&rename_environment>("rename_environment", TASK, { "path", "newName" }, BLOCKING),
        row<&rename_request>("rename_request", TASK, { "path", "newName" }, BLOCKING),
        row<&rename_workspace>("rename_workspace", TASK, { "root", "newName" }, BLOCKING),
        row<&reveal_in_file_manager>("reveal_in_file_manager", TASK, { "path" }, BLOCKING),
        row<&save_environment>("save_environment", TASK, { "path", "environment" }, BLOCKING),
        row<&save_folder_settings>("save_folder_settings", TASK, { "path", "settings" }, BLOCKING),
        row<&save_globals>("save_globals", TASK, { "root", "globals" }, BLOCKING),
        row<&save_request>("save_request", TASK, { "path", "request" }, BLOCKING),
        row<&scan_missing_secrets>("scan_missing_secrets", TASK, { "root" }, BLOCKING),
        row<&set_active_workspace>("set_active_workspace", IMMEDIATE, { "root", "environment" }),
        row<&take_launch_path>("take_launch_path", IMMEDIATE, {}),

        // History and example commands.
        row<&append_history>("append_history", TASK, { "workspaceRoot", "entry" }, BLOCKING),
        row<&clear_history>("clear_history", TASK, { "workspaceRoot" }, BLOCKING),
        row<&delete_example>("delete_example", TASK, { "path", "id" }, BLOCKING),
        row<&delete_history_entry>("delete_history_entry", TASK, { "workspaceRoot", "ts", "url" }, BLOCKING),
        row<&load_example_metas>("load_example_metas", TASK, { "path" }, BLOCKING),
        row<&load_examples>("load_examples", TASK, { "path" }, BLOCKING),
        row<&load_history>("load_history", TASK, { "workspaceRoot", "limit" }, BLOCKING),
        row<&rename_example>("rename_example", TASK, { "path", "id", "newName" }, BLOCKING),
        row<&save_example>("save_example", TASK, { "path", "example" }, BLOCKING),

        // Request resolution and execution commands.
        row<&audit_variables>("audit_variables", TASK, { "workspaceRoot", "envId" }, BLOCKING),
        row<&build_spec>("build_spec", TASK, { "root", "path", "request", "env", "globals", "extra" }, BLOCKING),
        row<&cancel_request>("cancel_request", IMMEDIATE, { "requestId" }),
        row<&eval_value>("eval_value", TASK, { "expr", "vars" }, BLOCKING),
        row<&execute_request>("execute_request", TASK, { "spec", "requestId" }, BLOCKING),
        row<&remove_unset_variables>("remove_unset_variables", TASK, { "workspaceRoot", "envId" }, BLOCKING),
        row<&remove_unused_variables>("remove_unused_variables", TASK, { "workspaceRoot", "envId" }, BLOCKING),
        row<&render_request>("render_request", TASK, { "spec" }, BLOCKING),
        row<&resolve_tls>("resolve_tls", TASK, { "root", "path", "target", "tls", "env", "globals", "local" }, BLOCKING),
        row<&resolve_vars>("resolve_vars", TASK, { "scopes" }, BLOCKING),
        row<&substitute_vars>("substitute_vars", TASK, { "texts", "vars" }),

        // Secrets, trust and settings commands.
        row<&cli_set_secrets>("cli_set_secrets", IMMEDIATE, { "enabled" }, KEYRING),
        row<&delete_secret>("delete_secret", TASK, { "reference" }, BLOCKING),
        row<&get_secret>("get_secret", TASK, { "reference" }, BLOCKING),
        row<&mcp_set_clear_on_exit>("mcp_set_clear_on_exit", IMMEDIATE, { "enabled" }),
        row<&oauth_clear_token>("oauth_clear_token", IMMEDIATE, { "tokenRef" }, KEYRING),
        row<&oauth_get_token>("oauth_get_token", TASK, { "config", "tokenRef", "vars" }, BLOCKING),
        row<&oauth_refresh>("oauth_refresh", TASK, { "config", "tokenRef", "vars" }, BLOCKING),
        row<&oauth_token_state>("oauth_token_state", IMMEDIATE, { "tokenRef" }, KEYRING),
        row<&scripts_can_read_secrets>("scripts_can_read_secrets", IMMEDIATE, {}),
        row<&set_scripts_can_read_secrets>("set_scripts_can_read_secrets", TASK, { "allowed" }, BLOCKING),
        row<&set_secret>("set_secret", TASK, { "reference", "value" }, BLOCKING),
        row<&trust_mcp_command>("trust_mcp_command", TASK, { "content" }, BLOCKING),
        row<&trust_scripts>("trust_scripts", TASK, { "scripts" }, BLOCKING),
        row<&untrusted_mcp_command>("untrusted_mcp_command", IMMEDIATE, { "transport" }),
        row<&untrusted_scripts>("untrusted_scripts", IMMEDIATE, { "scripts" }),

        // Version control commands.
        row<&git_add_remote>("git_add_remote", TASK, { "root", "name", "url" }, BLOCKING),
        row<&git_checkout_branch>("git_checkout_branch", TASK, { "root", "name" }, BLOCKING),
        row<&git_clone>("git_clone", TASK, { "url", "parent" }, BLOCKING),
        row<&git_commit>("git_commit", TASK, { "root", "message" }, BLOCKING),
        row<&git_create_branch>("git_create_branch", TASK, { "root", "name" }, BLOCKING),
        row<&git_diff_file>("git_diff_file", TASK, { "root", "path" }, BLOCKING),
        row<&git_fetch>("git_fetch", TASK, { "root" }, BLOCKING),
        row<&git_init>("git_init", TASK, { "root" }, BLOCKING),
        row<&git_installed>("git_installed", IMMEDIATE, {}),
        row<&git_is_repo>("git_is_repo", TASK, { "root" }, BLOCKING),
        row<&git_list_branches>("git_list_branches", TASK, { "root" }, BLOCKING),
        row<&git_pull>("git_pull", TASK, { "root" }, BLOCKING),
        row<&git_push>("git_push", TASK, { "root" }, BLOCKING),
        row<&git_resolve_conflict>("git_resolve_conflict", TASK, { "root", "path", "ours" }, BLOCKING),
        row<&git_status>("git_status", TASK, { "root" }, BLOCKING),

        // Import command.
        row<&import_file_auto>("import_file_auto", TASK, { "workspaceRoot", "targetDir", "filePath" }, BLOCKING),

        // Cookie, certificate, preference and terms commands.
        row<&accept_terms>("accept_terms", TASK, {}, BLOCKING),
        row<&clear_cookies>("clear_cookies", IMMEDIATE, {}),
        row<&cookies_delete>("cookies_delete", IMMEDIATE, { "domain", "path", "name" }),
        row<&cookies_list>("cookies_list", IMMEDIATE, {}),
        row<&cookies_set>("cookies_set", IMMEDIATE, { "domain", "path", "name", "value" }),
        row<&get_app_prefs>("get_app_prefs", IMMEDIATE, {}),
        row<&get_host_certs>("get_host_certs", IMMEDIATE, {}),
        row<&ping>("ping", IMMEDIATE, {}),
        row<&set_app_prefs>("set_app_prefs", IMMEDIATE, { "prefs" }),
        row<&set_host_certs>("set_host_certs", IMMEDIATE, { "certs" }, KEYRING),
        row<&terms_accepted>("terms_accepted", IMMEDIATE, {}),

        // Agent access commands.
        row<&agent_approval_revoke>("agent_approval_revoke", IMMEDIATE, { "root", "hash" }),
        row<&agent_approvals>("agent_approvals", IMMEDIATE, { "root" }),
        row<&agent_binding_remove>("agent_binding_remove", IMMEDIATE, { "reference", "origin" }),
        row<&agent_bindings>("agent_bindings", IMMEDIATE, {}),
        row<&agent_disconnect>("agent_disconnect", IMMEDIATE, { "id" }),
        row<&agent_log>("agent_log", IMMEDIATE, { "limit" }),
        row<&agent_log_clear>("agent_log_clear", IMMEDIATE, {}),
        row<&agent_pending>("agent_pending", IMMEDIATE, {}),
        row<&agent_pending_approve>("agent_pending_approve", IMMEDIATE, { "hash", "acceptRisky" }),
        row<&agent_pending_dismiss>("agent_pending_dismiss", IMMEDIATE, { "hash" }),
        row<&agent_prompt_answer>("agent_prompt_answer", IMMEDIATE, { "id", "answer" }),
        row<&agent_prompts>("agent_prompts", IMMEDIATE, {}),
        row<&agent_set_enabled>("agent_set_enabled", IMMEDIATE, { "enabled" }),
        row<&agent_set_write_settings>("agent_set_write_settings", IMMEDIATE, { "settings" }),
        row<&agent_status>("agent_status", IMMEDIATE, {}),
        row<&agent_write_rule_remove>("agent_write_rule_remove", IMMEDIATE, { "root", "hash" }),
        row<&agent_write_rule_set>("agent_write_rule_set", IMMEDIATE, { "root", "path", "environment", "decision" }),
        row<&agent_write_rules>("agent_write_rules", IMMEDIATE, { "root" }),
        row<&agent_write_settings>("agent_write_settings", IMMEDIATE, {}),

        // AI host registration commands. The connect info reads the
        // command-line secrets switch from the keyring; adding to a host
        // backs up and rewrites its file, off the window's thread.
        row<&mcp_add_to_host>("mcp_add_to_host", TASK, { "host", "pinned", "root", "allowWrite" }, BLOCKING),
        row<&mcp_connect_info>("mcp_connect_info", IMMEDIATE, { "root", "allowWrite" }, KEYRING),

        // File dialog commands. The dialog waits for the user on a blocking
        // thread, never on a worker.
        row<&pick_text_file>("pick_text_file", TASK, { "extensions", "name" }, BLOCKING),
        row<&save_response>("save_response", TASK, { "defaultName", "body", "bodyBase64" }, BLOCKING),

        // Live session commands. Opening waits on the network, with no
        // time-out of its own, so it holds a blocking thread, never a worker.
        row<&grpc_cancel>("grpc_cancel", IMMEDIATE, { "id" }),
        row<&grpc_drop_schema>("grpc_drop_schema", IMMEDIATE, { "schemaId" }),
        row<&grpc_end>("grpc_end", IMMEDIATE, { "id" }),
        row<&grpc_invoke>("grpc_invoke", TASK,
            { "id", "schemaId", "target", "tls", "service", "method", "metadata", "messages" }),
        row<&grpc_load_protos>("grpc_load_protos", TASK, { "files", "includes" }, BLOCKING),
        row<&grpc_reflect>("grpc_reflect", TASK, { "target", "tls" }, BLOCKING),
        row<&grpc_send>("grpc_send", IMMEDIATE, { "id", "message" }),
        row<&mcp_call_tool>("mcp_call_tool", TASK, { "id", "sessionId", "tool", "arguments" }),
        row<&mcp_cancel>("mcp_cancel", IMMEDIATE, { "id" }),
        row<&mcp_connect>("mcp_connect", TASK, { "sessionId", "transport" }, BLOCKING),
        row<&mcp_disconnect>("mcp_disconnect", TASK, { "sessionId" }, BLOCKING),
        row<&sse_close>("sse_close", IMMEDIATE, { "id" }),
        row<&sse_connect>("sse_connect", TASK, { "id", "spec" }, BLOCKING),
        row<&ws_close>("ws_close", IMMEDIATE, { "id" }),
        row<&ws_connect>("ws_connect", TASK, { "id", "url", "headers", "tls" }, BLOCKING),
        row<&ws_send>("ws_send", IMMEDIATE, { "id", "message" }),
    };
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = make_rows();
    return table;
}

namespace {

// The rows ordered by name length, with where each length starts, so a
// lookup compares only names of the called name's length.
struct Index {
    std::vector<const Row*> by_length;
    std::array<uint16_t, MAX_NAME_BYTES + 2> first {};

    Index()
    {
        for (const auto& row : rows()) {
            assert(!row.name.empty() && row.name.size() <= MAX_NAME_BYTES && "row names fit the lookup index");
            by_length.push_back(&row);
        }
        std::sort(by_length.begin(), by_length.end(), [](const Row* a, const Row* b) {
            return a->name.size() != b->name.size() ? a->name.size() < b->name.size() : a->name < b->name;
        });
        size_t at = 0;
        for (size_t length = 0; length <= MAX_NAME_BYTES + 1; ++length) {
            while (at < by_length.size() && by_length[at]->name.size() < length)
                ++at;
            first[length] = static_cast<uint16_t>(at);
        }
    }
};

}

static const Index& index()
{
    static const Index made;
    return made;
}

const Row* find_row(std::string_view name)
{
    if (name.empty() || name.size() > MAX_NAME_BYTES)
        return nullptr;
    const Index& rows_by_length = index();
    for (size_t at = rows_by_length.first[name.size()]; at < rows_by_length.first[name.size() + 1]; ++at) {
        const Row* candidate = rows_by_length.by_length[at];
        if (std::memcmp(candidate->name.data(), name.data(), name.size()) == 0)
            return candidate;
    }
    return nullptr;
}

std::string describe_table()
{
    std::vector<const Row*> sorted;
    for (const auto& row : rows())
        sorted.push_back(&row);
    std::sort(sorted.begin(), sorted.end(), [](const Row* a, const Row* b) { return a->name < b->name; });
    std::string out;
    for (const Row* row : sorted) {
        out += row->name;
        out += row->mode == Mode::Immediate ? " immediate" : " task";
        for (size_t i = 0; i < row->arguments.size(); ++i) {
            out += i == 0 ? " " : ", ";
            out += std::string(row->arguments[i].key) + ": " + row->arguments[i].type;
        }
        for (size_t i = 0; i < row->shared.size(); ++i) {
            out += i == 0 ? " | " : ", ";
            out += shared_object_name(row->shared[i]);
        }
        out += '\n';
    }
    return out;
}

}
