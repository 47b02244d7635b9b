// The tools that add to the workspace; registered only on a writable server.
// They write through the workspace store, so what they make has the form of
// what the window makes, and they never create or change a secret.

#include "mcp_server/quoll_mcp.h"
#include "store/ops/environment_ops.h"
#include "store/ops/folder_ops.h"
#include "store/ops/names.h"
#include "store/ops/request_ops.h"
#include "util/utf8.h"
#include "vars/secret_access.h"

#include <algorithm>

namespace quoll::mcp_server {

using nlohmann::json;
namespace fs = std::filesystem;

// With an error code passed in, a missing path or a failed lookup gives false instead of an
// exception.
static bool is_folder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

// Turns a tool's folder argument into an existing folder of the workspace. The guard runs before
// the disk is looked at, so a path outside is refused without telling whether it exists. An empty
// argument joins to the root itself.
static std::expected<fs::path, mcp_protocol::ErrorObject> existing_folder(const QuollMcp& server, const std::string& argument)
{
    auto folder = server.abs_in_workspace(argument);
    if (!folder)
        return std::unexpected(folder.error());
    if (!is_folder(*folder))
        return std::unexpected(invalid_params("not a folder: " + argument));
    return *folder;
}

ToolOutcome QuollMcp::create_folder(const CreateFolderArgs& args) const
{
    auto parent = existing_folder(*this, args.parent);
    if (!parent)
        return std::unexpected(parent.error());
    // The guard judged the path with invalid UTF-8 replaced, so the store is given that same form.
    auto created = store::create_folder(fs::path(utf8::to_valid(parent->native())), args.name);
    if (!created)
        return std::unexpected(internal_error(created.error().message()));
    return json_result(json { { "name", args.name }, { "path", rel(m_root, *created) } });
}

ToolOutcome QuollMcp::create_request(const CreateRequestArgs& args) const
{
    auto folder = existing_folder(*this, args.folder);
    if (!folder)
        return std::unexpected(folder.error());
    store::StoredRequest request = store::new_request(args.name);
    // Only the arguments that were given replace what new_request filled in.
    if (args.method)
        request.method = *args.method;
    if (args.url)
        request.url = *args.url;
    // An existing request file is never replaced: the name gets a numbered form.
    auto file = store::unique_request_path(*folder, args.name, std::nullopt);
    if (!file)
        return std::unexpected(internal_error(file.error().message()));
    auto saved = store::save_request(fs::path(utf8::to_valid(file->native())), request, secrets::store_access());
    if (!saved)
        return std::unexpected(internal_error(saved.error().message()));
    // Noted only after the save succeeded, and with the path the store returned.
    m_writes.created_request(fs::path(*saved));
    return json_result(json { { "name", args.name }, { "path", rel(m_root, *saved) } });
}

ToolOutcome QuollMcp::create_environment(const CreateEnvironmentArgs& args) const
{
    auto created = store::create_environment(fs::path(utf8::to_valid(m_root.native())), args.name, secrets::store_access());
    if (!created)
        return std::unexpected(internal_error(created.error().message()));
    // As with a request, a failed creation returns above and is never noted.
    m_writes.created_environment(fs::path(*created));
    return json_result(json { { "name", args.name } });
}

// Changes one variable by rewriting its whole environment: the workspace is opened, the
// environment found by name is copied, the copy edited and then saved. An unknown environment is
// an error, while an unknown key is added. If two environments share the name, the first is used.
ToolOutcome QuollMcp::set_environment_value(const SetEnvValueArgs& args) const
{
    auto workspace = open();
    if (!workspace)
        return std::unexpected(workspace.error());
    auto& environments = workspace->environments;
    auto found = std::ranges::find(environments, args.environment, &store::Environment::name);
    if (found == environments.end())
        return std::unexpected(invalid_params("environment not found: " + args.environment));
    // Environments and their file paths are two lists in the same order, so the position in one
    // finds the entry in the other.
    size_t index = static_cast<size_t>(found - environments.begin());
    // Edits go to a copy, because the untouched original is handed to m_writes below.
    store::Environment environment = *found;

    auto variable = std::ranges::find(environment.variables, args.key, &store::Variable::key);
    if (variable != environment.variables.end()) {
        // Both refusals come before the first write, so a refused call leaves the file as it was.
        if (variable->secret)
            return std::unexpected(invalid_params("`" + args.key + "` is a secret variable \u2014 cannot set it over MCP"));
        // A script-valued variable runs as code in the window: an agent
        // never writes code that the user's window will run.
        if (variable->script)
            return std::unexpected(invalid_params("`" + args.key + "` is a script variable \u2014 cannot set it over MCP"));
        variable->value = args.value;
        // Setting a value also switches a disabled variable back on.
        variable->enabled = true;
    } else {
        environment.variables.push_back(store::Variable { .key = args.key, .value = args.value });
    }
    // The two lists come from the store separately, so the index is checked before it is used on
    // the second.
    if (index >= workspace->environment_paths.size())
        return std::unexpected(internal_error("the environment's file is not known"));
    // Must come before the save and must get the original, not the edited copy: this is the state
    // before the agent's change.
    m_writes.keep_environment(fs::path(workspace->environment_paths[index]), *found);
    auto saved = store::save_environment(fs::path(workspace->environment_paths[index]), environment, secrets::store_access());
    if (!saved)
        return std::unexpected(internal_error(saved.error().message()));
    return json_result(json { { "environment", args.environment }, { "key", args.key } });
}

}
