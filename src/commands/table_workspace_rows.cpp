/*
 * Appends the command table's rows for the workspace and import commands. Each row ties a handler
 * to the name it is called by, a TASK or IMMEDIATE mode and the names of its arguments. A
 * handler's services, such as the workspace guard, are not among those names. Both functions only
 * append, so rows from other callers can share the same vector.
 */
#include "commands/table_rows_internal.h"

#include "commands/workspace_commands.h"
#include "commands/import_commands.h"

namespace quoll::commands {

// The argument names stand in the order of the handler's own parameters once the services are left
// out: move_item takes a guard, source, target and into, and its row lists srcPath, targetPath and
// into. Reordering a handler's parameters therefore means reordering its row.
void add_workspace_rows(std::vector<Row>& rows)
{
    // Rows go in at the end, so those already in the vector keep their order.
    rows.insert(rows.end(), {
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
    });
}

void add_import_rows(std::vector<Row>& rows)
{
    rows.insert(rows.end(), {
        row<&import_file_auto>("import_file_auto", TASK, { "workspaceRoot", "targetDir", "filePath" }, BLOCKING),
    });
}

}
