#include "commands/host_registration/hosts.h"

#include <cstdlib>
#include <initializer_list>

namespace quoll::host_registration {

namespace fs = std::filesystem;

static std::optional<fs::path> env_folder(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] == '\0')
        return std::nullopt;
    return fs::path(value);
}

static std::optional<fs::path> under_home(const char* relative)
{
    auto home = env_folder("HOME");
    if (!home)
        return std::nullopt;
    return *home / relative;
}

std::optional<fs::path> claude_code_config()
{
    if (auto home = env_folder("HOME"))
        return *home / ".claude.json";
    if (auto profile = env_folder("USERPROFILE"))
        return *profile / ".claude.json";
    return std::nullopt;
}

static std::optional<fs::path> desktop_config()
{
    return under_home(".config/Claude/claude_desktop_config.json");
}

static std::optional<fs::path> cursor_folder()
{
    return under_home(".cursor");
}

static std::optional<fs::path> cursor_config()
{
    return under_home(".cursor/mcp.json");
}

namespace {

// One row a host.
struct Host {
    std::string_view name;
    std::optional<fs::path> (*config)();
    // What must exist for the host to be offered: its configuration file, or
    // for Cursor its folder (the file itself is created).
    std::optional<fs::path> (*marker)();
    // A program on the search path that also shows the host is here; it is
    // not enough for a one-click registration, which needs the file.
    std::string_view program;
    std::string_view hint;
    bool typed;
};

}

static constexpr Host HOSTS[] = {
    { "Claude Desktop", desktop_config, desktop_config, {}, "restart it to load the server", false },
    { "Claude Code", claude_code_config, claude_code_config, "claude", "start a new session to load the server", true },
    { "Cursor", cursor_config, cursor_folder, {}, "restart it to load the server", false },
};

static bool exists_at(const std::optional<fs::path>& path)
{
    std::error_code failed;
    return path && fs::exists(*path, failed);
}

// Whether a folder of the search path holds a regular file of that name,
// bare or with the suffixes other systems give programs.
static bool on_search_path(std::string_view name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string_view folders(path);
    while (true) {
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

static bool is_offered(const Host& host)
{
    return exists_at(host.marker()) && host.config();
}

std::vector<std::string> detected_hosts()
{
    std::vector<std::string> found;
    for (const Host& host : HOSTS)
        if (is_offered(host) || (!host.program.empty() && on_search_path(host.program)))
            found.emplace_back(host.name);
    return found;
}

std::optional<FileHost> offered_host(std::string_view name)
{
    for (const Host& host : HOSTS)
        if (host.name == name && is_offered(host))
            return FileHost { host.name, *host.config(), host.hint, host.typed };
    return std::nullopt;
}

}
