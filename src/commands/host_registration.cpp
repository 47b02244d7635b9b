/*
 * Builds the command and JSON entry that start this program as an MCP server, reports which AI
 * hosts are present, and writes the entry into a chosen host's configuration file. The write reads
 * and parses the whole file, backs it up, changes only the server list in the parsed tree, then
 * prints the tree and replaces the file in one step. The tree is made of `codec::Node` and not of
 * nlohmann values, so numbers keep their written form. Any failure before the final write leaves
 * the configuration as it was.
 */
#include "commands/host_registration.h"

#include "codec/json_reader.h"
#include "store/pointer.h"
#include "util/atomic_file.h"
#include "util/os_error.h"
#include "util/utf8.h"
#include "vars/cli_secrets.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace quoll::commands {

namespace fs = std::filesystem;
using nlohmann::json;

// A host configuration file larger than this is not a configuration file.
constexpr std::uintmax_t MAX_CONFIG_BYTES = 16 * 1024 * 1024;

namespace {

// A host whose JSON configuration file can take the server entry.
struct FileHost {
    fs::path config;
    std::string_view name;
    std::string_view hint;
    bool typed; // the entry carries `type` "stdio"
};

}

// A variable set to the empty string counts as unset; otherwise paths such as ".claude.json" would
// be resolved against the current folder.
static std::optional<fs::path> env_folder(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] == '\0')
        return std::nullopt;
    return fs::path(value);
}

std::string self_binary_path()
{
    // Inside an AppImage, /proc/self/exe points into a mount that goes away when the program
    // exits, so the image file's own path has to come first.
    if (auto image = env_folder("APPIMAGE"))
        return utf8::to_valid(image->string());
    std::error_code failed;
    fs::path self = fs::read_symlink("/proc/self/exe", failed);
    // Without a readable link the bare name is used, which leaves whoever starts the server to
    // find it on the search path.
    if (failed)
        return "quoll";
    return utf8::to_valid(self.string());
}

// Write access with the workspace "/w" gives mcp, --allow-write, --workspace, /w. Each item is a
// separate argument, so nothing is quoted here; `mcp_cli_command` spells the same arguments as
// shell text and must be kept in step.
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
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || std::string_view("/._-:=,+").find(c) != std::string_view::npos;
}

std::string shell_arg(std::string_view text)
{
    // Empty text has to be quoted, or the argument would vanish from the command line. Plain paths
    // stay bare, while a space, `$` or `~` forces quotes.
    if (!text.empty() && std::all_of(text.begin(), text.end(), is_shell_safe))
        return std::string(text);
    // POSIX single quotes keep every character but the quote itself, which
    // closes, is escaped and reopens.
    std::string quoted = "'";
    // For example, it's becomes 'it'\''s'.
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
    // The lone `--` ends the options of the host's own command, so the flags after it belong to
    // the server being registered.
    std::string command = "claude mcp add " + std::string(SERVER_NAME) + " --scope user -- " + shell_arg(binary) + " mcp";
    if (allow_write)
        command += " --allow-write";
    if (workspace)
        command += " --workspace " + shell_arg(*workspace);
    return command;
}

static json server_entry(const std::string& binary, const std::optional<std::string>& workspace, bool allow_write,
    bool typed)
{
    json entry { { "args", mcp_args(workspace, allow_write) }, { "command", binary } };
    if (typed)
        entry["type"] = "stdio";
    return entry;
}

std::string mcp_json_config(const std::string& binary, const std::optional<std::string>& workspace, bool allow_write)
{
    // The doubled braces round the name and its entry make an object with one member; with a
    // single pair nlohmann would build a two-element array.
    json config { { "mcpServers", { { std::string(SERVER_NAME), server_entry(binary, workspace, allow_write, false) } } } };
    return config.dump(2);
}

// Gives the place where the file would be, whether or not it exists; callers test that themselves.
std::optional<fs::path> claude_code_config()
{
    if (auto home = env_folder("HOME"))
        return *home / ".claude.json";
    if (auto profile = env_folder("USERPROFILE"))
        return *profile / ".claude.json";
    return std::nullopt;
}

static bool exists_at(const fs::path& path)
{
    // The error-code overload turns a failed lookup, such as a folder that may not be read, into
    // false instead of an exception.
    std::error_code failed;
    return fs::exists(path, failed);
}

// Whether a folder of the search path holds a regular file of that name.
static bool on_search_path(std::string_view name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string_view folders(path);
    while (true) {
        // In the last folder no colon is found, and `substr` with `npos` takes all that remains.
        // "/usr/bin::/opt/b" gives "/usr/bin", an empty entry and "/opt/b"; the empty one is
        // skipped, so the current folder is not searched.
        size_t colon = folders.find(':');
        fs::path folder(std::string(folders.substr(0, colon)));
        for (std::string_view suffix : { "", ".exe", ".cmd" }) {
            std::error_code failed;
            if (!folder.empty() && fs::is_regular_file(folder / (std::string(name) + std::string(suffix)), failed))
                return true;
        }
        if (colon == std::string_view::npos)
            return false;
        folders.remove_prefix(colon + 1);
    }
}

static std::optional<fs::path> desktop_config()
{
    auto home = env_folder("HOME");
    if (!home)
        return std::nullopt;
    return *home / ".config/Claude/claude_desktop_config.json";
}

McpConnectInfo mcp_connect_info(std::optional<std::string> root, std::optional<bool> allow_write)
{
    bool writes = allow_write.value_or(false);
    McpConnectInfo info;
    info.binary_path = self_binary_path();
    info.json_config = mcp_json_config(info.binary_path, std::nullopt, writes);
    info.cli_command = mcp_cli_command(info.binary_path, std::nullopt, writes);
    // Without a root the pinned forms equal the unpinned ones, so both are filled in either way.
    info.pinned_json_config = root ? mcp_json_config(info.binary_path, root, writes) : info.json_config;
    info.pinned_cli_command = root ? mcp_cli_command(info.binary_path, root, writes) : info.cli_command;
    info.clear_on_exit = pointer::clear_on_exit_enabled();
    auto secrets = cli_secrets::read();
    // Counts as on only when the switch could be read and is on; a failed read shows as off.
    info.cli_secrets = secrets && *secrets == cli_secrets::Switch::On;
    if (auto desktop = desktop_config(); desktop && exists_at(*desktop))
        info.detected_hosts.push_back("Claude Desktop");
    auto code = claude_code_config();
    // The program on the search path is enough to be detected, whereas `offered_hosts` also needs
    // the configuration file, so a host can be listed here and still be refused by
    // `mcp_add_to_host`.
    if (on_search_path("claude") || (code && exists_at(*code)))
        info.detected_hosts.push_back("Claude Code");
    if (auto home = env_folder("HOME"); home && exists_at(*home / ".cursor"))
        info.detected_hosts.push_back("Cursor");
    return info;
}

// The names are matched exactly by `mcp_add_to_host` and must stay equal to those in
// `detected_hosts`. For the last host the folder is enough: its mcp.json may be missing and is
// then created.
static std::vector<FileHost> offered_hosts()
{
    std::vector<FileHost> hosts;
    if (auto desktop = desktop_config(); desktop && exists_at(*desktop))
        hosts.push_back({ *desktop, "Claude Desktop", "restart it to load the server", false });
    if (auto code = claude_code_config(); code && exists_at(*code))
        hosts.push_back({ *code, "Claude Code", "start a new session to load the server", true });
    if (auto home = env_folder("HOME"); home && exists_at(*home / ".cursor"))
        hosts.push_back({ *home / ".cursor" / "mcp.json", "Cursor", "restart it to load the server", false });
    return hosts;
}

// ---- The document, rewritten with its numbers exactly as written.

static void write_node(const codec::Node& node, std::string& out, size_t depth);

static void write_indent(std::string& out, size_t depth)
{
    out += '\n';
    out.append(depth * 2, ' ');
}

// Keys in ascending byte order; of a key given twice, the last value counts,
// as JSON readers commonly take it.
static void write_object(const codec::Node& node, std::string& out, size_t depth)
{
    // Holds pointers into `node`, so the tree must not change while it is written. Assigning
    // through the key lets a later duplicate win: {"b":1,"a":2,"b":3} is written with a as 2 and b
    // as 3.
    std::map<std::string, const codec::Node*> members;
    for (const auto& entry : node.entries)
        members[entry.key.text] = &entry.value;
    if (members.empty()) {
        out += "{}";
        return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first)
            out += ',';
        first = false;
        write_indent(out, depth + 1);
        // Dumping the key as a JSON value adds the quotes and escapes.
        out += json(key).dump();
        out += ": ";
        write_node(*value, out, depth + 1);
    }
    write_indent(out, depth);
    out += '}';
}

static void write_node(const codec::Node& node, std::string& out, size_t depth)
{
    switch (node.kind) {
    case codec::Node::Kind::Null:
        out += "null";
        return;
    case codec::Node::Kind::Bool:
        out += node.boolean ? "true" : "false";
        return;
    case codec::Node::Kind::Integer:
        // The sign is stored apart from the magnitude: -5 is `negative` with magnitude 5.
        if (node.negative)
            out += '-';
        out += std::to_string(node.magnitude);
        return;
    case codec::Node::Kind::Float:
        out += node.text; // as written: 1.50 stays 1.50, 1e400 stays 1e400
        return;
    case codec::Node::Kind::String:
    case codec::Node::Kind::Scalar:
        out += json(node.text).dump();
        return;
    case codec::Node::Kind::Sequence:
        if (node.items.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (size_t i = 0; i < node.items.size(); ++i) {
            if (i > 0)
                out += ',';
            write_indent(out, depth + 1);
            write_node(node.items[i], out, depth + 1);
        }
        write_indent(out, depth);
        out += ']';
        return;
    case codec::Node::Kind::Mapping:
        write_object(node, out, depth);
        return;
    }
    std::unreachable();
}

static codec::Node string_node(std::string text)
{
    codec::Node node;
    node.kind = codec::Node::Kind::String;
    node.text = std::move(text);
    return node;
}

static codec::Node json_node(const json& value)
{
    auto node = codec::node_from_json(value);
    assert(node && "our own entry always converts");
    return std::move(*node);
}

// Sets `key` of a mapping to `value`, dropping every earlier member of that name.
static void set_member(codec::Node& mapping, std::string_view key, codec::Node value)
{
    // Erasing first leaves exactly one member of that name, even if the file held several. The new
    // one lands at the end, which does not show, since `write_object` sorts by key.
    std::erase_if(mapping.entries, [&](const codec::Entry& entry) { return entry.key.text == key; });
    mapping.entries.push_back(codec::Entry { string_node(std::string(key)), std::move(value) });
}

static bool is_blank(std::string_view text)
{
    // These four are the whitespace characters of JSON; empty text is blank too.
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The file a write goes to: the configuration file, or the file its
// symbolic links lead to, so the user's link stays in place.
static std::expected<fs::path, std::string> write_target(const fs::path& config)
{
    std::error_code failed;
    if (!fs::is_symlink(config, failed))
        return config;
    // Writing to the link's own path would put a plain file in place of the link. The weak form
    // also accepts a path whose last parts do not exist.
    fs::path target = fs::weakly_canonical(config, failed);
    if (failed)
        return std::unexpected("write failed: " + util::os_error_text(failed));
    return target;
}

static fs::path with_suffix(fs::path path, std::string_view extension)
{
    // `replace_extension` swaps the last extension and adds the dot: ".claude.json" becomes
    // ".claude.json.quoll-bak". The path is taken by value, so the caller's stays as it is.
    return path.replace_extension(extension);
}

// Copies the file beside itself as the backup, with the original's permission bits.
static std::expected<void, std::string> back_up(const fs::path& config, const std::string& contents, mode_t mode)
{
    fs::path backup = with_suffix(config, "json.quoll-bak");
    std::error_code failed;
    // Only one backup is kept. A failed removal is not reported here, because the exclusive open
    // below then fails on the file still there.
    fs::remove(backup, failed);
    // `O_EXCL` and `O_NOFOLLOW` make sure a new file is created and no link is written through.
    // The mask drops the file-type bits, and the `fchmod` that follows restores what the umask
    // removed: 0664 under umask 022 opens as 0644.
    int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
    if (fd < 0)
        return std::unexpected("backup failed: " + util::os_error_text(std::error_code(errno, std::generic_category())));
    ::fchmod(fd, mode & 07777);
    std::error_code wrote = util::append_to_open_file(fd, contents);
    // The backup has to be on disk before the original is replaced. `errno` is saved at once,
    // since `close` may change it.
    if (!wrote && ::fsync(fd) != 0)
        wrote = std::error_code(errno, std::generic_category());
    ::close(fd);
    if (wrote)
        return std::unexpected("backup failed: " + util::os_error_text(wrote));
    return {};
}

std::expected<std::string, std::string> mcp_add_to_host(std::string host, bool pinned, std::optional<std::string> root,
    std::optional<bool> allow_write)
{
    auto hosts = offered_hosts();
    auto chosen = std::find_if(hosts.begin(), hosts.end(), [&](const FileHost& h) { return h.name == host; });
    if (chosen == hosts.end())
        return std::unexpected("no one-click support for " + host + " \u2014 copy the config instead");
    // Refers into `hosts`, which must stay unchanged for the rest of the function.
    const fs::path& config = chosen->config;

    // Only a missing or blank file is empty: anything else that cannot be
    // read or parsed stays exactly as it is.
    std::string contents;
    std::error_code read_failed = util::read_regular_file(config, MAX_CONFIG_BYTES, contents);
    // True for every outcome but "no such file", a successful read included. So a file that exists
    // but cannot be read is an error, and only a missing one goes on with empty contents.
    bool exists = read_failed != std::errc::no_such_file_or_directory;
    if (read_failed && exists)
        return std::unexpected("can't read " + config.string() + ": " + util::os_error_text(read_failed));
    // Starts as an empty object, which is what a missing or blank file is taken to be.
    codec::Node document;
    document.kind = codec::Node::Kind::Mapping;
    if (!is_blank(contents)) {
        auto parsed = codec::parse_json_text(contents);
        if (!parsed)
            return std::unexpected(config.string() + " isn't valid JSON: " + parsed.error().message());
        if (parsed->kind != codec::Node::Kind::Mapping)
            return std::unexpected(config.string() + " isn't a JSON object");
        document = std::move(*parsed);
    }

    auto target = write_target(config);
    if (!target)
        return std::unexpected(target.error());
    struct stat info {};
    // Used for the backup alone; 0600 stands in when the permissions cannot be read, so that the
    // copy is private to its owner.
    mode_t mode = exists && ::stat(target->c_str(), &info) == 0 ? info.st_mode : 0600;
    if (exists) {
        // Saves the bytes that were parsed above, and stops the whole registration if that fails:
        // no change is made without a backup.
        if (auto backed = back_up(config, contents, mode); !backed)
            return std::unexpected(backed.error());
    }

    codec::Node servers;
    servers.kind = codec::Node::Kind::Mapping;
    // Takes the last `mcpServers` that is an object, so a value such as null leaves the list empty
    // or as an earlier duplicate set it. This is a copy, which lets `set_member` erase the
    // originals later.
    for (const auto& entry : document.entries)
        if (entry.key.text == "mcpServers")
            servers = entry.value.kind == codec::Node::Kind::Mapping ? entry.value : servers;
    // Drops the entry under the former name, so the host does not start the same server twice.
    std::erase_if(servers.entries, [](const codec::Entry& e) { return e.key.text == FORMER_SERVER_NAME; });
    auto workspace = pinned ? root : std::nullopt;
    // Replaces an existing entry of this name as a whole, so registering again updates the path,
    // pin and write access; other servers are kept.
    set_member(servers, SERVER_NAME, json_node(server_entry(self_binary_path(), workspace, allow_write.value_or(false), chosen->typed)));
    set_member(document, "mcpServers", std::move(servers));

    std::error_code made;
    fs::create_directories(target->parent_path(), made);
    if (made)
        return std::unexpected(util::os_error_text(made));
    std::string text;
    // The full text is built in memory first, so the file is touched only once the document is
    // complete. Indentation and key order are the writer's, not those of the original file.
    write_node(document, text, 0);
    if (std::error_code wrote = util::write_file_atomically(*target, text))
        return std::unexpected("write failed: " + util::os_error_text(wrote));
    return "Added to " + host + " \u2014 " + std::string(chosen->hint) + ".";
}

}
