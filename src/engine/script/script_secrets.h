#pragma once

// The user's switch that lets scripts read the values of secret variables:
// off unless turned on, kept as the JSON literal true or false. Nothing here
// reports a failure: an unreadable or malformed file reads as off, and a
// failed write leaves the switch in memory holding the new value.

#include <filesystem>
#include <mutex>
#include <string_view>

namespace quoll::script_secrets {

// The file name in the data folder, and the bare name the shell falls back to
// when the data folder cannot be determined.
constexpr std::string_view SCRIPT_SECRETS_FILE = "script-secrets.json";
constexpr std::string_view FALLBACK_SCRIPT_SECRETS_FILE = "quoll-script-secrets.json";

class ScriptSecrets {
public:
    // The path is kept either way, so the next change writes the file.
    [[nodiscard]] static ScriptSecrets load(std::filesystem::path path);

    // For handing a freshly loaded switch to its owner; not while it is shared.
    ScriptSecrets(ScriptSecrets&& other) noexcept;
    ScriptSecrets& operator=(ScriptSecrets&&) = delete;

    [[nodiscard]] bool is_allowed() const;
    // Sets the switch and writes the file, also when the value is unchanged.
    void set_allowed(bool allowed);

private:
    ScriptSecrets(std::filesystem::path path, bool allowed);

    mutable std::mutex m_allowed_mutex;
    bool m_allowed = false;
    mutable std::mutex m_path_mutex;
    std::filesystem::path m_path;
    // Serialises writers only, so the file ends up holding the value set last
    // while readers of the switch never wait on the disk.
    std::mutex m_write_mutex;
};

}
