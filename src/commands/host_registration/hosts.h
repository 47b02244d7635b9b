#pragma once

// The AI hosts the program knows: where each keeps its configuration file,
// how it is recognised on this machine, and whether a one-click registration
// can write into its file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::host_registration {

// A host whose configuration file can take the server entry.
struct FileHost {
    std::string_view name;
    std::filesystem::path config;
    std::string_view hint; // ends the success message
    bool typed;            // the entry carries `type` "stdio"
};

// ".claude.json" under HOME, or under USERPROFILE when HOME is not set.
[[nodiscard]] std::optional<std::filesystem::path> claude_code_config();

// The names of the hosts found here, in the table's order: a host is found
// when it is offered, or when its program lies on the search path.
[[nodiscard]] std::vector<std::string> detected_hosts();

// The host named exactly `name`, when a one-click registration is offered
// for it here.
[[nodiscard]] std::optional<FileHost> offered_host(std::string_view name);

}
