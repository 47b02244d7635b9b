/*
 * Appends the agent family to the command table, pairing each body with its public name, its mode
 * and the keys its arguments are read by. The finished table is built once, on first use, and then
 * serves both lookup by name and the text description.
 */
#include "commands/table_rows_internal.h"

#include "commands/agent_commands.h"

namespace quoll::commands {

void add_agent_rows(std::vector<Row>& rows)
{
    // All of these are immediate and give no run setting. Names must be 1 to 48 bytes long:
    // agent_set_write_settings has 24, so a lookup compares it only with other names of 24 bytes.
    rows.insert(rows.end(), {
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
    });
}

}
