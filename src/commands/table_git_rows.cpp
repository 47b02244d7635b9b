/*
 * Appends the git family to the command table, binding each body to its name, mode and argument
 * keys.
 */
#include "commands/table_rows_internal.h"

#include "commands/git_commands.h"

namespace quoll::commands {

void add_git_rows(std::vector<Row>& rows)
{
    // Everything that works on a repository is a blocking task; only git_installed, which takes no
    // arguments, is immediate. Keys follow the order of the body's parameters, so swapping "root"
    // and "name" would hand each value to the wrong one. git_clone has no "root" and takes "url"
    // and "parent" instead.
    rows.insert(rows.end(), {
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
    });
}

}
