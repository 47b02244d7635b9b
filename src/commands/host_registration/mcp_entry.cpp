/*
 * Builds the command and JSON forms of the server registration from one binary path, an optional
 * workspace and the write permission. The JSON text wraps the same entry that is written into a
 * host's file, while the shell command spells out its arguments itself, so a change to the
 * arguments has to be made in both places.
 */
#include "commands/host_registration/mcp_entry.h"

#include "codec/codec.h"
#include "util/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace quoll::host_registration {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

std::string self_binary_path()
{
    // Inside an AppImage the running executable lies on a temporary mount that ends with the
    // process, so the image's own path is the one that can be registered.
    if (const char* image = std::getenv("APPIMAGE"); image && image[0] != '\0')
        return utf8::to_valid(image);
    std::error_code failed;
    fs::path self = fs::read_symlink("/proc/self/exe", failed);
    if (failed)
        return "quoll";
    return utf8::to_valid(self.string());
}

std::vector<std::string> mcp_args(const std::optional<std::string>& workspace, bool allow_write)
{
    std::vector<std::string> args { "mcp" };
    if (allow_write)
        args.push_back("--allow-write");
    if (workspace) {
        args.push_back("--workspace");
        args.push_back(*workspace);
    }
    return args;
}

static bool is_shell_safe(char c)
{
    // Explicit ASCII ranges keep the test independent of the locale; bytes outside ASCII, spaces
    // and `~` all lead to quoting.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || std::string_view("/._-:=,+").find(c) != std::string_view::npos;
}

std::string shell_arg(std::string_view text)
{
    // An empty text must become `''`, or the shell would drop the argument. As an example of
    // quoting, `it's` becomes `'it'\''s'`.
    if (!text.empty() && std::all_of(text.begin(), text.end(), is_shell_safe))
        return std::string(text);
    // POSIX single quotes keep every character but the quote itself, which
    // closes, is escaped and reopens.
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string mcp_cli_command(const std::string& binary, const std::optional<std::string>& workspace, bool allow_write)
{
    // The `--` ends the options of `claude` itself, so the flags after it go to the server.
    std::string command = "claude mcp add " + std::string(SERVER_NAME) + " --scope user -- " + shell_arg(binary) + " mcp";
    if (allow_write)
        command += " --allow-write";
    if (workspace)
        command += " --workspace " + shell_arg(*workspace);
    return command;
}

ordered_json server_entry(const std::string& binary, const std::optional<std::string>& workspace, bool allow_write,
    bool typed)
{
    // Members in sorted key order, as the hosts' files keep them.
    ordered_json entry { { "args", mcp_args(workspace, allow_write) }, { "command", binary } };
    // ordered_json keeps insertion order, so adding `type` last leaves the keys sorted.
    if (typed)
        entry["type"] = "stdio";
    return entry;
}

std::string mcp_json_config(const std::string& binary, const std::optional<std::string>& workspace, bool allow_write)
{
    ordered_json servers { { std::string(SERVER_NAME), server_entry(binary, workspace, allow_write, false) } };
    return codec::dump_indented(ordered_json { { "mcpServers", std::move(servers) } });
}

}
