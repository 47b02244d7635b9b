/*
 * Gathers the registration details shown for outside AI hosts, and edits a host's JSON
 * configuration file so that it lists this program as a server. The edit is a fixed chain: find
 * the offered host, read and parse its file, resolve where to write, back up, change the parsed
 * tree, then replace the file. A step that fails ends the chain with a RegistrationError, so the
 * configuration keeps its contents unless the final write is reached. Nothing is cached between
 * calls; the file is read anew each time.
 */
#include "commands/host_registration/host_registration.h"

#include "codec/codec.h"
#include "codec/json_node_writer.h"
#include "codec/json_reader.h"
#include "commands/host_registration/hosts.h"
#include "commands/host_registration/mcp_entry.h"
#include "store/pointer.h"
#include "util/atomic_file.h"
#include "util/os_error.h"
#include "vars/cli_secrets.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quoll::host_registration {

namespace fs = std::filesystem;

// A host configuration file larger than this is not a configuration file.
constexpr std::uintmax_t MAX_CONFIG_BYTES = 16 * 1024 * 1024;
// The member of a host's file that holds its servers, for every host.
constexpr std::string_view SERVERS_KEY = "mcpServers";

McpConnectInfo connect_info(const std::optional<std::string>& root, bool allow_write)
{
    McpConnectInfo info;
    info.binary_path = self_binary_path();
    info.json_config = mcp_json_config(info.binary_path, std::nullopt, allow_write);
    info.cli_command = mcp_cli_command(info.binary_path, std::nullopt, allow_write);
    // Without a root the pinned texts are copies of the unpinned ones, so both sets can always be
    // shown.
    info.pinned_json_config = root ? mcp_json_config(info.binary_path, root, allow_write) : info.json_config;
    info.pinned_cli_command = root ? mcp_cli_command(info.binary_path, root, allow_write) : info.cli_command;
    info.clear_on_exit = pointer::clear_on_exit_enabled();
    auto secrets = cli_secrets::read();
    // A switch that cannot be read counts as off, which keeps this function free of an error path.
    info.cli_secrets = secrets && *secrets == cli_secrets::Switch::On;
    info.detected_hosts = detected_hosts();
    return info;
}

static RegistrationError failure(RegistrationError::Code code, std::string detail, const fs::path& path = {})
{
    return { code, path.string(), std::move(detail) };
}

static std::string os_text(std::error_code error)
{
    return util::os_error_text(error);
}

static std::string errno_text()
{
    return os_text(std::error_code(errno, std::generic_category()));
}

static bool is_blank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The file's contents, empty when it does not exist; whether it exists.
struct ConfigFile {
    bool exists = false;
    std::string contents;
};

static std::expected<ConfigFile, RegistrationError> read_config(const fs::path& config)
{
    // A missing file is a normal result, with `exists` false and no contents. Every other failure,
    // such as denied permission, must stop here: treated as empty, it would lead to the user's
    // settings being overwritten.
    ConfigFile file;
    std::error_code failed = util::read_regular_file(config, MAX_CONFIG_BYTES, file.contents);
    file.exists = failed != std::errc::no_such_file_or_directory;
    if (failed && file.exists)
        return std::unexpected(failure(RegistrationError::Code::Unreadable, os_text(failed), config));
    return file;
}

// Only a missing or blank file is an empty document: anything else that
// cannot be parsed stays exactly as it is.
static std::expected<codec::Node, RegistrationError> parse_document(const fs::path& config, const std::string& contents)
{
    // Starts as an empty object, so blank contents yield a document that can take members at once.
    codec::Node document;
    document.kind = codec::Node::Kind::Mapping;
    if (is_blank(contents))
        return document;
    auto parsed = codec::parse_json_text(contents);
    if (!parsed)
        return std::unexpected(failure(RegistrationError::Code::InvalidJson, parsed.error().message(), config));
    // Valid JSON such as `[]` parses but has no members to set, so it is refused rather than
    // replaced.
    if (parsed->kind != codec::Node::Kind::Mapping)
        return std::unexpected(failure(RegistrationError::Code::NotAnObject, {}, config));
    return std::move(*parsed);
}

// The file a write goes to: the configuration file, or the file its
// symbolic links lead to, so the user's link stays in place.
static std::expected<fs::path, RegistrationError> write_target(const fs::path& config)
{
    // Replacing a link by its own path would put a plain file where the link was, hence the
    // resolved target. When the link check itself fails, the path is used as given.
    std::error_code failed;
    if (!fs::is_symlink(config, failed))
        return config;
    fs::path target = fs::weakly_canonical(config, failed);
    if (failed)
        return std::unexpected(failure(RegistrationError::Code::WriteFailed, os_text(failed)));
    return target;
}

// Copies the file beside itself as the backup, with the original's permission bits.
static std::expected<void, RegistrationError> back_up(const fs::path& config, const std::string& contents, mode_t mode)
{
    // The backup lies beside the configured path, not beside a link's target: `mcp.json` gives
    // `mcp.json.quoll-bak`. Only one backup is kept, so each registration of an existing file
    // replaces the last.
    fs::path backup = fs::path(config).replace_extension("json.quoll-bak");
    std::error_code failed;
    // O_EXCL below refuses an existing name, so the previous backup has to go first. If the
    // removal fails, its error is ignored here and the open reports the problem.
    fs::remove(backup, failed);
    // The mask drops the file type bits that st_mode carries. The umask can also clear bits at
    // creation, so 0664 under umask 022 would become 0644; the fchmod that follows asks for the
    // full mode again.
    int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
    if (fd < 0)
        return std::unexpected(failure(RegistrationError::Code::BackupFailed, errno_text()));
    ::fchmod(fd, mode & 07777);
    std::error_code wrote = util::append_to_open_file(fd, contents);
    // Syncing before success is reported puts the backup on disk ahead of the configuration's
    // replacement. The errno is saved at once because close may change it.
    if (!wrote && ::fsync(fd) != 0)
        wrote = std::error_code(errno, std::generic_category());
    ::close(fd);
    if (wrote)
        return std::unexpected(failure(RegistrationError::Code::BackupFailed, os_text(wrote)));
    return {};
}

static codec::Node string_node(std::string text)
{
    codec::Node node;
    node.kind = codec::Node::Kind::String;
    node.text = std::move(text);
    return node;
}

// Sets `key` of a mapping to `value`, dropping every earlier member of that name.
static void set_member(codec::Node& mapping, std::string_view key, codec::Node value)
{
    // Parsed objects may repeat a key, so all matches are erased, leaving exactly one member of
    // that name, at the end.
    std::erase_if(mapping.entries, [&](const codec::Entry& entry) { return entry.key.text == key; });
    mapping.entries.push_back(codec::Entry { string_node(std::string(key)), std::move(value) });
}

// The servers member with the former identity's entry gone and ours set;
// a servers member that is not an object is replaced.
static void enter_server(codec::Node& document, const FileHost& host, const std::optional<std::string>& workspace,
    bool allow_write)
{
    // Other servers are carried over by copying the existing object. If the key is repeated, the
    // last object found wins, and set_member later drops the rest.
    codec::Node servers;
    servers.kind = codec::Node::Kind::Mapping;
    for (const auto& entry : document.entries)
        if (entry.key.text == SERVERS_KEY && entry.value.kind == codec::Node::Kind::Mapping)
            servers = entry.value;
    std::erase_if(servers.entries, [](const codec::Entry& e) { return e.key.text == FORMER_SERVER_NAME; });
    // `typed` comes from the host's table row, so only hosts that expect a `type` member get one.
    auto entry = codec::node_from_json(codec::to_sorted(server_entry(self_binary_path(), workspace, allow_write, host.typed)));
    assert(entry && "our own entry always converts");
    set_member(servers, SERVER_NAME, std::move(*entry));
    set_member(document, SERVERS_KEY, std::move(servers));
}

std::expected<std::string, RegistrationError> add_to_host(const std::string& host,
    const std::optional<std::string>& workspace, bool allow_write)
{
    // The host is checked again at the time of the write, since it may have vanished after the
    // panel listed it. A host detected only by its program is refused here.
    auto chosen = offered_host(host);
    if (!chosen)
        return std::unexpected(failure(RegistrationError::Code::NotOffered, host));
    const fs::path& config = chosen->config;

    auto file = read_config(config);
    if (!file)
        return std::unexpected(file.error());
    auto document = parse_document(config, file->contents);
    if (!document)
        return std::unexpected(document.error());
    auto target = write_target(config);
    if (!target)
        return std::unexpected(target.error());
    struct stat info {};
    // The 0600 fallback matters only when an existing file cannot be examined; a missing file gets
    // no backup, so its mode goes unused.
    mode_t mode = file->exists && ::stat(target->c_str(), &info) == 0 ? info.st_mode : 0600;
    if (file->exists) {
        if (auto backed = back_up(config, file->contents, mode); !backed)
            return std::unexpected(backed.error());
    }

    enter_server(*document, *chosen, workspace, allow_write);
    std::error_code made;
    fs::create_directories(target->parent_path(), made);
    if (made)
        return std::unexpected(failure(RegistrationError::Code::FolderNotCreated, os_text(made)));
    if (std::error_code wrote = util::write_file_atomically(*target, codec::write_json_sorted_indented(*document)))
        return std::unexpected(failure(RegistrationError::Code::WriteFailed, os_text(wrote)));
    // For Claude Code this reads "Added to Claude Code — start a new session to load the server."
    return "Added to " + std::string(chosen->name) + " \u2014 " + std::string(chosen->hint) + ".";
}

}

QUOLL_CODEC_DEFINE(quoll::host_registration::McpConnectInfo);
