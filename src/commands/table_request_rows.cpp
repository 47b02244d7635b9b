/*
 * Appends two families to the command table: the history and example commands, then the commands
 * that build, resolve and run requests. The table calls the two functions in that order. Lookup
 * and the text description each sort their own list of pointers, so the order of rows here changes
 * neither.
 */
#include "commands/table_rows_internal.h"

#include "commands/history_commands.h"
#include "commands/request_commands.h"

namespace quoll::commands {

void add_history_rows(std::vector<Row>& rows)
{
    // Every row here is a blocking task, the reads as well as the writes. History is keyed by
    // "workspaceRoot", examples by the "path" they belong to.
    rows.insert(rows.end(), {
        row<&append_history>("append_history", TASK, { "workspaceRoot", "entry" }, BLOCKING),
        row<&clear_history>("clear_history", TASK, { "workspaceRoot" }, BLOCKING),
        row<&delete_example>("delete_example", TASK, { "path", "id" }, BLOCKING),
        row<&delete_history_entry>("delete_history_entry", TASK, { "workspaceRoot", "ts", "url" }, BLOCKING),
        row<&load_example_metas>("load_example_metas", TASK, { "path" }, BLOCKING),
        row<&load_examples>("load_examples", TASK, { "path" }, BLOCKING),
        row<&load_history>("load_history", TASK, { "workspaceRoot", "limit" }, BLOCKING),
        row<&rename_example>("rename_example", TASK, { "path", "id", "newName" }, BLOCKING),
        row<&save_example>("save_example", TASK, { "path", "example" }, BLOCKING),
    });
}

void add_request_rows(std::vector<Row>& rows)
{
    // cancel_request is immediate, so it need not wait behind a running execute_request; both name
    // the request by "requestId". substitute_vars is the one task here without the blocking
    // setting. A name must be unique across all families, because a lookup returns a single row.
    rows.insert(rows.end(), {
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
    });
}

}
